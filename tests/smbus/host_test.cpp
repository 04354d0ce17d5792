// The SMBus interface on this PC: it initialises whatever controllers the
// machine has, and probes end (with hits or none) without touching a
// controller it may not drive.
#include <gtest/gtest.h>

#include "platform/machine/machine.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/smbus_interface.h"
#include "sdk/core/root.h"
#include "tests/support/pci_machine.h"

namespace {

TEST(SMBusHost, InterfaceAndProbesEndCleanly) {
    machine::SetCurrent(machine::MakeHost());
    ZARVOSDK::DeleteInstance();
    std::string error;
    CKMDriver* driver = pcitest::StartDriver(&error);
    if (!driver) {
        machine::SetCurrent(nullptr);
        GTEST_SKIP() << "no driver here: " << error;
    }
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    root->SetDriver(driver);
    if (root->CreatePCIInterface()) {
        root->GetPCIInterface()->ScanBus();
        ASSERT_EQ(root->CreateSMBusInterface(0, 0), 1);
        CSMBusInterface* smbus = root->GetSMBusInterface();
        CTList<CDevice> found;
        for (int address = 0x50; address <= 0x57; ++address) {
            int hits = smbus->ProbeAddress(static_cast<uint8_t>(address), &found, 0, 0, 0);
            EXPECT_EQ(hits, found.GetCount());
        }
    }
    root->Close();
    ZARVOSDK::DeleteInstance();
    pcitest::StopDriver(driver);
    machine::SetCurrent(nullptr);
}

}  // namespace
