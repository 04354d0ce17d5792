// Simulated machines for the host-bridge identification tests: functions
// given by their ids and dword registers (companion devices as bare
// functions of their own), optional board names in smbios.bin, port chips
// and memory regions in machine.json, the driver started and the root's
// PCI (and, with names, DMI) interface created. A processor record with a
// unified level-1 cache can be lent to the root by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/sim/chips.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/pci_regspace.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/core/root.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/processor.h"
#include "tests/support/sim_machine.h"

namespace bridgetest {

struct Fn {
    std::string at;  // "bb:dd.f"
    int vendor, device, revision = 0;
    std::map<int, uint32_t> regs = {};  // dword registers by offset
    int baseClass = 6, subClass = 0;    // a host bridge unless told otherwise
};

inline std::string Dump(const std::vector<Fn>& fns) {
    std::string out;
    for (const Fn& f : fns) {
        uint8_t c[256] = {};
        for (const auto& [reg, v] : f.regs)
            for (int k = 0; k < 4 && reg + k < 256; ++k) c[reg + k] = static_cast<uint8_t>(v >> (8 * k));
        c[0] = f.vendor & 0xFF, c[1] = f.vendor >> 8, c[2] = f.device & 0xFF, c[3] = f.device >> 8;
        c[8] = static_cast<uint8_t>(f.revision);
        c[0xA] = static_cast<uint8_t>(f.subClass), c[0xB] = static_cast<uint8_t>(f.baseClass);
        out += f.at + " Function: test\n";
        char line[64];
        for (int row = 0; row < 16; ++row) {
            std::snprintf(line, sizeof line, "%02x:", row * 16);
            out += line;
            for (int i = 0; i < 16; ++i) {
                std::snprintf(line, sizeof line, " %02x", c[row * 16 + i]);
                out += line;
            }
            out += "\n";
        }
        out += "\n";
    }
    return out;
}

// Bare functions of the given NVIDIA device ids on bus 2, so that they only
// count as present.
inline std::vector<Fn> Companions(const std::vector<int>& ids, int vendor = 0x10DE) {
    std::vector<Fn> out;
    char at[32];
    for (size_t i = 0; i < ids.size(); ++i) {
        std::snprintf(at, sizeof at, "%02x:%02x.0", static_cast<unsigned>(2 + i / 32) & 0xFF, static_cast<unsigned>(i % 32));
        out.push_back({at, vendor, ids[i], 0, {}, 0xFF, 0});
    }
    return out;
}

// An SMBIOS table as the firmware-table call returns it: a system record
// (type 1) and a baseboard record (type 2) with those product names (none
// for an empty name), then the end record.
inline std::string Smbios(const std::string& system, const std::string& board) {
    std::string table;
    auto record = [&](int type, int handle, const std::string& product) {
        const char fixed[] = {static_cast<char>(type), 8, static_cast<char>(handle), 0, 1, 2, 0, 0};
        table.append(fixed, sizeof fixed);
        table += "Maker";
        table += '\0';
        table += product;
        table += '\0';
        table += '\0';
    };
    if (!system.empty()) record(1, 1, system);
    if (!board.empty()) record(2, 2, board);
    const char end[] = {127, 4, 3, 0, 0, 0};
    table.append(end, sizeof end);
    std::string blob = {0, 2, 4, 0};
    const uint32_t n = static_cast<uint32_t>(table.size());
    for (int k = 0; k < 4; ++k) blob += static_cast<char>(n >> (8 * k));
    return blob + table;
}

// machine.json members besides the PCI dump: "pci", "chips", "memory".
class BridgeMachine {
public:
    explicit BridgeMachine(const std::vector<Fn>& fns, const std::string& members = "",
                           const std::string& smbiosBlob = "", uint64_t ecamBase = 0)
        : sim_(Json(members), Files(fns, smbiosBlob)) {
        if (!sim_.Loaded() || !sim_.StartDriver()) return;
        root_ = ZARVOSDK::GetInstance();
        if (!root_->CreatePCIInterface()) return;
        root_->GetPCIInterface()->ScanBus();
        if (!smbiosBlob.empty() && !root_->CreateDMIInterface()) return;
        if (ecamBase && !root_->GetPCIInterface()->GetExpressConfigSpace())
            root_->GetRegisterSpaces()->Add(new CPCIExpressRegisterSpace(static_cast<uint32_t>(ecamBase), 0));
        ready_ = true;
    }
    ~BridgeMachine() {
        if (root_ && cpu_) root_->cpuInterface = nullptr;
    }

    bool Ready() const { return ready_; }
    std::string Error() const { return sim_.Error(); }
    ZARVOSDK* Root() const { return root_; }
    machine::sim::SimPortSpace* Ports() const {
        return dynamic_cast<machine::sim::SimPortSpace*>(sim_.Machine().ports.get());
    }

    // A bridge record of the function at that location (none there: a
    // bridge without a device).
    std::unique_ptr<CNorthBridge> Bridge(int bus = 0, int device = 0, int function = 0) const {
        return std::make_unique<CNorthBridge>(root_->GetPCIInterface()->FindDevice(bus, device, function));
    }

    // Processor 0 with a unified level-1 cache whose mode flag is unknown.
    CCacheDescriptor* LendProcessorWithL1(float coreMultiplier = -1.0f) {
        processor_ = std::make_unique<StandIn>();
        processor_->multiplier = coreMultiplier;
        l1_.level = 1;
        l1_.type = 3;
        processor_->cacheList->Add(&l1_);
        cpu_ = std::make_unique<CCPUInterface>(0);
        cpu_->processorList->Add(processor_.get());
        cpu_->packageCount = 1;
        root_->cpuInterface = cpu_.get();
        return &l1_;
    }

private:
    class StandIn : public CProcessor {
    public:
        ~StandIn() override { cacheList->RemoveAll(); }
        float GetCoreMultiplier(int core) override { return core == 0 ? multiplier : -1.0f; }
        float multiplier = -1.0f;
    };
    static std::string Json(const std::string& members) {
        return "{" + members + "}";
    }
    static std::map<std::string, std::string> Files(const std::vector<Fn>& fns, const std::string& smbiosBlob) {
        std::map<std::string, std::string> files = {{"lspci.txt", Dump(fns)}};
        if (!smbiosBlob.empty()) files["smbios.bin"] = smbiosBlob;
        return files;
    }

    simtest::SimMachine sim_;
    ZARVOSDK* root_ = nullptr;
    bool ready_ = false;
    CCacheDescriptor l1_;
    std::unique_ptr<StandIn> processor_;
    std::unique_ptr<CCPUInterface> cpu_;
};

}  // namespace bridgetest
