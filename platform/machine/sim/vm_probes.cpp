// The virtual-machine probes of a simulated machine: the monitor it runs
// under answers its own probe; the other faults, as on real hardware.
//
// machine.json key (optional):
//   "virtual_machine": "none" | "vmware" | "virtual_pc"     default "none"
#include <stdexcept>

#include "platform/machine/sim/sim.h"

namespace machine::sim {
namespace {

constexpr uint32_t kBackdoorMagic = 0x564D5868;  // "VMXh"
constexpr uint16_t kBackdoorPort = 0x5658;

class SimVmProbes : public VmProbeFacility {
public:
    enum class Monitor { None, VMware, VirtualPc } monitor = Monitor::None;

    bool VirtualPcProbe(uint32_t* ebx) override {
        if (monitor != Monitor::VirtualPc) return false;
        *ebx = 0;
        return true;
    }
    bool BackdoorProbe(uint32_t eax, uint32_t ebx, uint32_t, uint16_t port, uint32_t* ebxOut) override {
        if (monitor != Monitor::VMware || port != kBackdoorPort) return false;
        *ebxOut = eax == kBackdoorMagic ? kBackdoorMagic : ebx;
        return true;
    }
};

}  // namespace

std::unique_ptr<VmProbeFacility> MakeVmProbes(const Profile& profile) {
    auto probes = std::make_unique<SimVmProbes>();
    const std::string kind = ProfileField(profile.json, "virtual_machine", "", "none");
    if (kind == "vmware")
        probes->monitor = SimVmProbes::Monitor::VMware;
    else if (kind == "virtual_pc")
        probes->monitor = SimVmProbes::Monitor::VirtualPc;
    else if (kind != "none")
        throw std::runtime_error("machine.json: unknown virtual_machine \"" + kind + "\"");
    return probes;
}

}  // namespace machine::sim
