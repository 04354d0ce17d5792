// Display boards for the tests: a simulated PCI machine from a dump (file or
// text) with its bus scanned, and the display interface created on it
// through the root's factory, with the APIs that Init asked for recorded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "sdk/display/display_adapter.h"
#include "sdk/display/display_api.h"
#include "sdk/display/display_interface.h"
#include "tests/support/pci_machine.h"

namespace displaytest {

// The display API of this id in the interface's list, or null.
inline CDisplayAPI* FindAPI(CDisplayInterface* display, int id) {
    CTListIterator<CDisplayAPI> it(display->GetDisplayAPIs());
    for (CDisplayAPI* api = it.First(); api; api = it.Next())
        if (api->GetID() == id) return api;
    return nullptr;
}

class Board {
public:
    // From a dump file; `moreJson` adds members to machine.json, `cpuidPath`
    // names a processor dump (with its MSR lines) for the simulated processors.
    explicit Board(const std::string& dumpPath, const std::string& pciJson = "", const std::string& moreJson = "",
                   const std::string& cpuidPath = "")
        : pci_(std::make_unique<pcitest::PciMachine>(dumpPath, pciJson, cpuidPath, moreJson)) {
        if (pci_->Ready()) pci_->Interface()->ScanBus();
    }
    static std::unique_ptr<Board> FromText(const std::string& text, const std::string& pciJson = "",
                                           const std::string& moreJson = "", const std::string& cpuidPath = "") {
        std::unique_ptr<Board> b(new Board);
        b->pci_ = pcitest::PciMachine::FromText(text, pciJson, cpuidPath, moreJson);
        if (b->pci_->Ready()) b->pci_->Interface()->ScanBus();
        return b;
    }
    ~Board() { CDisplayInterface::apiInitOverride = nullptr; }

    bool Ready() const { return pci_->Ready(); }
    std::string Error() const { return pci_->Error(); }
    machine::sim::SimPci* Pci() const { return pci_->Pci(); }

    // Creates the display interface. With `vendorAPIsAnswer` the vendor
    // APIs' Init is replaced: each one asked is recorded and answers that
    // value; the adapter-thunk API always answers 0 (the PCI path runs).
    CDisplayInterface* Create(int flags, int vendorAPIsAnswer = -1) {
        if (vendorAPIsAnswer >= 0) {
            CDisplayInterface::apiInitOverride = [this, vendorAPIsAnswer](CDisplayInterface*, CDisplayAPI* api) {
                asked.push_back(api->GetID());
                return api->GetID() == DISPLAYAPI_D3D ? 0 : vendorAPIsAnswer;
            };
        }
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        if (!root->CreateDisplayInterface(flags)) return nullptr;
        return root->GetDisplayInterface();
    }

    std::vector<int> asked;  // API ids in the order Init asked them

private:
    Board() = default;
    std::unique_ptr<pcitest::PciMachine> pci_;
};

}  // namespace displaytest
