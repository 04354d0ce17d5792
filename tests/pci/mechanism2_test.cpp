// Configuration mechanism #2 on a machine whose driver has no call of the
// system's for configuration space. The mechanism as the bus specification
// of its time gives it: the enable register at 0xCF8 (bits 7:4 a non-zero
// key, bits 3:1 the function), the forward register at 0xCFA (the bus), and
// while enabled the space of device D (0 to 15) at ports 0xCD00-0xCDFF with
// D in bits 11:8. Only the chipset known to need it is taken, by the id at
// 00:00.0 (Intel's 82434 PCI/memory controller); elsewhere byte writes to
// those ports mean something else and the mechanism is not tried.
#include <gtest/gtest.h>

#include <memory>

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/pci_regspace.h"
#include "sdk/core/root.h"
#include "tests/pci/fixture.h"
#include "tests/support/pci_machine.h"

namespace {

using pcitest::DumpText;
using pcitest::FunctionSpace;
using pcitest::PciMachine;

// A driver without the system's configuration call (as on Windows 9x).
const char* const kNoConfigCall = R"("driver": {"pci": false})";

TEST(PciMechanism2, TakenOnlyForItsChipsetAndReachesSixteenDevices) {
    auto m = PciMachine::FromText(DumpText({
                                      FunctionSpace("00:00.0", 0x04A38086).Set(0x50, 0x11223344),
                                      FunctionSpace("00:02.0", 0x04828086, 0x06010000, 0x80),
                                      // The last device the mechanism reaches, a multi-function one.
                                      FunctionSpace("00:0f.0", 0x12348086, 0x06010000, 0x80),
                                      FunctionSpace("00:0f.1", 0x12345678, 0x01010000),
                                      // Beyond the mechanism's 16 devices.
                                      FunctionSpace("00:11.0", 0x9ABC1106, 0x02000000),
                                  }),
                                  "", "", kNoConfigCall);
    ASSERT_TRUE(m && m->Ready()) << (m ? m->Error() : "");
    CPCIInterface* pci = m->Interface();
    EXPECT_EQ(pci->GetMechanism(), 2);
    EXPECT_NE(dynamic_cast<CPCIRegisterSpace_3*>(pci->GetPrimarySpace()), nullptr);
    uint32_t v = 0;
    ASSERT_EQ(pci->GetPrimarySpace()->ReadConfigDword(0, 0, 0, 0x50, &v), 1);
    EXPECT_EQ(v, 0x11223344u);

    m->Pci()->SetLogging(true);
    pci->ScanBus();
    const auto log = m->Pci()->TakeLog();
    EXPECT_NE(pci->FindDevice(0, 0, 0), nullptr);
    EXPECT_NE(pci->FindDevice(0, 2, 0), nullptr);
    CPCIDevice* disk = pci->FindDevice(0, 0x0F, 1);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->GetVendorID(), 0x5678);
    EXPECT_EQ(disk->GetDeviceID(), 0x1234);
    EXPECT_EQ(pci->FindDevice(0, 0x11, 0), nullptr);
    // Every access went through the ports, and none reached a device above 15.
    ASSERT_FALSE(log.empty());
    for (const auto& a : log) {
        EXPECT_TRUE(a.byPorts);
        EXPECT_LT(a.at.device, 16);
    }
}

TEST(PciMechanism2, NotTriedForAnotherChipset) {
    auto m = PciMachine::FromText(DumpText({FunctionSpace("00:00.0", 0x12378086)}), "", "", kNoConfigCall);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->Ready());
}

}  // namespace
