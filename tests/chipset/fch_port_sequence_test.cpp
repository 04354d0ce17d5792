// The A-series FCH named by the code byte of its power-management block,
// read by the chipset interface through the driver's port calls on a
// simulated machine: the block behind the index/data pair 0xCD6/0xCD7 shows
// the code at index 0xD9 while index 0xD8 holds 0x1E. The firmware and the
// SMBus code share the pair, so everything the sequence changed must read
// back as the firmware left it, the index port included.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/southbridge.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"
#include "tests/pci/fixture.h"
#include "tests/support/pci_machine.h"

namespace {

// The SMBus function (revision 0x16) and the LPC bridge of the FCH.
std::string Dump() {
    return pcitest::DumpText({pcitest::FunctionSpace("00:14.0", 0x780B1022, 0x0C050016, 0x80),
                              pcitest::FunctionSpace("00:14.3", 0x780E1022, 0x06010011, 0x80)});
}

std::string Block(const char* code) {
    return std::string(R"("chips": [{"kind": "indexed", "index_port": "0xCD6", "default": 0,
        "registers": {"0xC8": "0x41", "0xD8": "0x07"},
        "bank_register": "0xD8", "bank_mask": "0xFF", "banked": [["0xD9", "0xD9"]],
        "banks": {"0x1E": {"0xD9": ")") + code + R"("}, "0x07": {"0xD9": "0x5A"}}}])";
}

uint8_t Register(CKMDriver* driver, uint8_t index) {
    BYTE v = 0;
    EXPECT_TRUE(driver->WritePortByte(0xCD6, index));
    EXPECT_TRUE(driver->ReadPortByte(0xCD7, &v));
    return v;
}

TEST(SouthBridgeFCHOnAMachine, CodeByteThroughTheDriverAndEverythingPutBack) {
    struct Case {
        const char* code;
        const char* model;
    };
    const Case kCases[] = {{"0x23", "A88X FCH"}, {"0x0A", "A55 FCH"}, {"0x30", "30 FCH"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.model);
        auto m = pcitest::PciMachine::FromText(Dump(), "", "", Block(c.code));
        ASSERT_TRUE(m && m->Ready()) << (m ? m->Error() : "");
        CKMDriver* driver = m->Driver();
        ASSERT_TRUE(driver->WritePortByte(0xCD6, 0x24));  // where the firmware left the index
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        root->GetPCIInterface()->ScanBus();
        ASSERT_EQ(root->CreateChipsetInterface(0), 1);
        CSouthBridge* south = root->GetChipsetInterface()->GetSouthBridge();
        ASSERT_NE(south, nullptr);
        EXPECT_STREQ(south->model, c.model);
        EXPECT_STREQ(south->revision, "2.6");  // bits 7:3 and 2:0 of the SMBus revision

        BYTE index = 0;
        ASSERT_TRUE(driver->ReadPortByte(0xCD6, &index));
        EXPECT_EQ(index, 0x24);
        EXPECT_EQ(Register(driver, 0xC8), 0x41);
        EXPECT_EQ(Register(driver, 0xD8), 0x07);
        EXPECT_EQ(Register(driver, 0xD9), 0x5A);  // the block the firmware had selected
    }
}

}  // namespace
