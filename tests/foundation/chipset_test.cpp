// The chipset interface finds its bridges through the PCI interface and
// keeps their raw identities until the vendor routines name them.
#include <gtest/gtest.h>
#include <string>

#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/core/root.h"
#include "tests/foundation/machine_scope.h"
#include "tests/support/pci_machine.h"

namespace {

// 256 bytes of configuration space in the layout of `lspci -xxx`, with the
// ids, revision and class at their offsets.
std::string Function(const char* location, const char* title, int vendor, int device, int revision, int base, int sub) {
    uint8_t c[256] = {};
    // Both ids are stored low byte first, as configuration space holds them: vendor 0x8086 becomes
    // 86 80 and device 0x0C00 becomes 00 0C.
    c[0] = vendor & 0xFF, c[1] = vendor >> 8, c[2] = device & 0xFF, c[3] = device >> 8;
    // The base class sits above the subclass, so 6 and 4 read back as 04 at 0xA and 06 at 0xB; the
    // byte at 9 stays zero.
    c[8] = static_cast<uint8_t>(revision), c[0xA] = static_cast<uint8_t>(sub), c[0xB] = static_cast<uint8_t>(base);
    std::string out = std::string(location) + " " + title + "\n";
    char line[64];
    for (int row = 0; row < 16; ++row) {
        // The row label is the offset of its first byte in hex, so row 1 gives "10:" and row 15
        // gives "f0:".
        std::snprintf(line, sizeof line, "%02x:", row * 16);
        out += line;
        for (int i = 0; i < 16; ++i) {
            std::snprintf(line, sizeof line, " %02x", c[row * 16 + i]);
            out += line;
        }
        out += "\n";
    }
    // The blank line closes this function's block, so that several results can be joined into one
    // dump.
    return out + "\n";
}

}  // namespace

TEST(Chipset, BridgesWithTheirRawIdentities) {
    // All three share base class 6; only the subclass tells the host bridge (0), the PCI bridge
    // (4) and the ISA bridge (1) apart.
    auto pci = pcitest::PciMachine::FromText(Function("00:00.0", "Host bridge: test", 0x8086, 0x0C00, 6, 6, 0) +
                                             Function("00:1c.0", "PCI bridge: test", 0x8086, 0x8C10, 0xD5, 6, 4) +
                                             Function("00:1f.0", "ISA bridge: test", 0x8086, 0x8C4E, 5, 6, 1));
    ASSERT_TRUE(pci && pci->Ready()) << (pci ? pci->Error() : "no machine");
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    root->GetPCIInterface()->ScanBus();
    ASSERT_EQ(root->CreateChipsetInterface(CHIPSET_FLAG_REFRESH), 1);
    CChipsetInterface* chipset = root->GetChipsetInterface();
    ASSERT_NE(chipset->GetNorthBridge(), nullptr);
    // The PCI bridge at 00:1c.0 must not be counted here.
    EXPECT_EQ(chipset->northBridges->GetCount(), 1);
    // A raw identity is "ID" and four upper-case hex digits; the revision is two digits without
    // the prefix, so 6 reads "06".
    EXPECT_STREQ(chipset->GetNorthBridge()->vendor, "ID8086");
    EXPECT_STREQ(chipset->GetNorthBridge()->model, "ID0C00");
    EXPECT_STREQ(chipset->GetNorthBridge()->revision, "06");
    ASSERT_NE(chipset->GetSouthBridge(), nullptr);
    // The ISA bridge is the south bridge, although the PCI bridge 8C10 stands before it in the
    // dump.
    EXPECT_STREQ(chipset->GetSouthBridge()->model, "ID8C4E");
    EXPECT_STREQ(chipset->GetSouthBridge()->revision, "05");
    EXPECT_EQ(chipset->GetMemoryInfo()->memoryType, -1);
    EXPECT_EQ(chipset->Refresh(), 1);
}

TEST(Chipset, WithoutAPCIInterfaceItStillInitialises) {
    foundation::MachineScope m;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    // Finding no bridge is not a failure: creation still answers 1, and both getters give null.
    ASSERT_EQ(root->CreateChipsetInterface(0), 1);
    EXPECT_EQ(root->GetChipsetInterface()->GetNorthBridge(), nullptr);
    EXPECT_EQ(root->GetChipsetInterface()->GetSouthBridge(), nullptr);
    // The instance goes while the machine scope still stands, since m is destroyed only at the
    // closing brace.
    ZARVOSDK::DeleteInstance();
}
