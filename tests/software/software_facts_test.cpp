// The software facts besides the operating system's name: the
// virtual-machine type, the browser, the firewall and administrator state,
// the DirectX version.
#include <gtest/gtest.h>

#include <string>

#include "platform/machine/machine.h"
#include "sdk/core/root.h"
#include "sdk/software/software_interface.h"
#include "tests/support/sim_machine.h"

namespace {

TEST(SoftwareFacts, VirtualMachineType) {
    struct Case {
        const char* machine;
        int vmType;
    } cases[] = {
        {R"({})", VM_NONE},
        {R"({"virtual_machine": "vmware"})", VM_VMWARE},
        {R"({"virtual_machine": "virtual_pc"})", VM_VIRTUALPC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        simtest::SimMachine sim(c.machine);
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        CSoftwareInterface software;
        software.Scan();
        EXPECT_EQ(software.vmType, c.vmType);
    }
}

// On the host the probes run where their fault cannot end the program: the
// test process survives them. No Virtual PC runs a modern Linux; whether
// this machine is another monitor's guest is the machine's business.
TEST(SoftwareFacts, HostProbesDoNotFaultTheProcess) {
    machine::SetCurrent(machine::MakeHost());
    ZARVOSDK::DeleteInstance();
    EXPECT_FALSE(CSoftwareInterface::IsVirtualPC());
    bool vmware = CSoftwareInterface::IsVMware();
    EXPECT_EQ(CSoftwareInterface::IsVMware(), vmware) << "the answer is stable";
    machine::SetCurrent(nullptr);
}

}  // namespace
