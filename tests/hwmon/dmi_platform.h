// A simulated machine with an SMBIOS table for the platform creators that
// key on the firmware's maker and product names: the driver started, the
// DMI interface read, a mainboard of the given board hash and a monitor
// interface whose creators a test calls one by one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/chips.h"
#include "platform/machine/sim/cpu.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/support/dmi_machine.h"
#include "tests/support/dmi_structures.h"

namespace hwmontest {

// A system record (type 1) of that maker and product, a base board record
// (type 2) of that maker, and the end record, as the firmware-table call
// returns them.
inline dmi_test::Bytes SmbiosOf(const char* systemMaker, const char* product, const char* boardMaker) {
    using namespace dmi_test;
    return RawBlob(Concat({Structure(1, {1, 2, 0, 0}, {systemMaker, product}), Baseboard(boardMaker), Structure(127, {})}));
}

class DmiPlatform {
public:
    // `files`: more profile files (name, content).
    DmiPlatform(const std::string& machineJson, const dmi_test::Bytes& smbios,
                const std::vector<std::pair<std::string, dmi_test::Bytes>>& files = {}, uint32_t boardHash = 0x12345678u)
        : sim_(Files(machineJson, smbios, files), true) {
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        if (!root->CreateDMIInterface()) return;
        auto* board = new CMainboard("board");
        board->boardHash = static_cast<int>(boardHash);
        root->SetMainboard(board);
        monitors = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
        ready = true;
    }
    ~DmiPlatform() { monitors.reset(); }

    machine::sim::SimPortSpace* Ports() const {
        return dynamic_cast<machine::sim::SimPortSpace*>(machine::Current().ports.get());
    }
    machine::sim::SimCpuFacility* Cpu() const {
        return dynamic_cast<machine::sim::SimCpuFacility*>(machine::Current().cpu.get());
    }
    template <class Chip>
    Chip* ChipAt(uint16_t port) const {
        return Ports() ? dynamic_cast<Chip*>(Ports()->ChipAt(port)) : nullptr;
    }
    uint64_t NowMs() const { return machine::Current().clock->NowNs() / 1000000; }
    CHardwareMonitor* First() const {
        auto* head = monitors->monitors->GetHead();
        return head ? head->GetElement() : nullptr;
    }
    int MonitorCount() const { return monitors->monitors->GetCount(); }

    bool ready = false;
    std::unique_ptr<CHardwareMonitorInterface> monitors;

private:
    static std::vector<std::pair<std::string, dmi_test::Bytes>> Files(
        const std::string& json, const dmi_test::Bytes& smbios, std::vector<std::pair<std::string, dmi_test::Bytes>> more) {
        more.emplace_back("machine.json", dmi_test::Bytes(json.begin(), json.end()));
        more.emplace_back("smbios.bin", smbios);
        return more;
    }
    smbios_test::SimulatedDmi sim_;
};

}  // namespace hwmontest
