// The SMBus interface on this PC: it initialises whatever controllers the
// machine has, and probes end (with hits or none) without touching a
// controller it may not drive.
#include <gtest/gtest.h>

#include "platform/machine/machine.h"
#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/smbus_engines.h"
#include "sdk/bus/smbus_interface.h"
#include "sdk/core/root.h"
#include "tests/support/pci_machine.h"
#include "tests/support/profile_dir.h"

namespace {

TEST(SMBusHost, InterfaceAndProbesEndCleanly) {
    // The driver's files go to a folder of the test's own.
    const std::string temp = testsupport::MakeProfileDir("kelo-smbus-host");
    ASSERT_FALSE(temp.empty());
    auto host = machine::MakeHost();
    host->env.tempDir = temp;
    machine::SetCurrent(std::move(host));
    ZARVOSDK::DeleteInstance();
    std::string error;
    CKMDriver* driver = pcitest::StartDriver(&error);
    if (!driver) {
        machine::SetCurrent(nullptr);
        testsupport::RemoveTree(temp);
        GTEST_SKIP() << "no driver here: " << error;
    }
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    root->SetDriver(driver);
    if (root->CreatePCIInterface()) {
        root->GetPCIInterface()->ScanBus();
        ASSERT_EQ(root->CreateSMBusInterface(0, 0), 1);
        CSMBusInterface* smbus = root->GetSMBusInterface();
        // A memory-controller engine only on an Intel function that is there,
        // a multiplexer only on the boards of the LPC bridges that have one:
        // on a PC without them (this virtual machine), neither.
        CTListIterator<CRegisterSpace> it(root->GetRegisterSpaces());
        for (CRegisterSpace* s = it.First(); s; s = it.Next()) {
            auto* engine = dynamic_cast<CIntelMCSMBusRegisterSpace*>(s);
            if (!engine) continue;
            const uint32_t a = engine->functionAddress;
            CPCIDevice* f = root->GetPCIInterface()->FindDevice((a >> 16) & 0xFF, (a >> 11) & 0x1F, (a >> 8) & 7);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->GetVendorID(), 0x8086);
        }
        const bool switchedBoard = root->GetPCIInterface()->FindDevicesByID(0x8086, 0x27B8, nullptr) ||
                                   root->GetPCIInterface()->FindDevicesByID(0x8086, 0x3A16, nullptr) ||
                                   root->GetPCIInterface()->FindDevicesByID(0x8086, 0x1130, nullptr);
        if (!switchedBoard) {
            EXPECT_EQ(smbus->GetMultiplexers()->GetCount(), 0);
        }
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
    testsupport::RemoveTree(temp);
}

}  // namespace
