// The storage records' byte layouts, and the descriptor texts read only
// from the bytes a query returned.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/storage/drive_machine.h"

namespace {

using storage::Get32;

TEST(StorageRecords, DescriptorTextsEndWithinTheAnswer) {
    uint8_t answer[512];
    size_t n = storage::DeviceDescriptor::Encode(answer, sizeof answer, BusTypeUsb, true, "Vendor", "Product", "1.0", "");
    storage::DeviceDescriptor d;
    ASSERT_TRUE(storage::DeviceDescriptor::Decode(answer, n, &d));
    EXPECT_EQ(d.busType, BusTypeUsb);
    EXPECT_EQ(d.removable, 1);
    EXPECT_EQ(d.size, n);
    EXPECT_EQ(d.vendorOffset, 40u);
    EXPECT_EQ(storage::DeviceDescriptor::Text(answer, n, d.vendorOffset), "Vendor");
    EXPECT_EQ(storage::DeviceDescriptor::Text(answer, n, d.productOffset), "Product");
    EXPECT_EQ(d.serialOffset, 0u);
    // An answer cut short: an offset beyond it gives nothing, a text that
    // runs past its end stops there.
    EXPECT_EQ(storage::DeviceDescriptor::Text(answer, d.productOffset, d.productOffset), "");
    EXPECT_EQ(storage::DeviceDescriptor::Text(answer, d.vendorOffset + 3, d.vendorOffset), "Ven");
    EXPECT_FALSE(storage::DeviceDescriptor::Decode(answer, 31, &d));
}

TEST(StorageRecords, UsbNameIgnoresTextsOutsideTheReturnedBytes) {
    // Size says 543 bytes but the query returns 512: the product text lies
    // beyond the answer and the vendor text is cut at its end.
    const std::string vendor(500, 'V');
    drivetest::DriveMachine m(R"([{"bus": "usb", "bridges": [], "vendor": ")" + vendor + R"(", "product": "P"}])");
    CStorageInterface* s = m.Scan(STORAGE_FLAG_USB_BRIDGES);
    ASSERT_EQ(s->GetDriveCount(), 1);
    std::string model = s->GetDrive(0)->model;
    EXPECT_EQ(model.find_first_not_of('V'), std::string::npos) << model;
    EXPECT_LE(model.size(), 512u - 40u);
}

TEST(StorageRecords, PassThroughHeadersAtTheirOffsets) {
    uint8_t b[64] = {};
    storage::ScsiPassThrough s;
    s.cdbLength = 12;
    s.senseLength = 24;
    s.dataIn = 1;
    s.dataLength = 512;
    s.timeout = 6;
    s.dataOffset = 80;
    s.senseOffset = 48;
    s.cdb[0] = 0xA1;
    s.cdb[11] = 0x5A;
    s.Encode(b);
    const uint8_t expected[44] = {44, 0, 0, 0, 0, 0, 12, 24, 1, 0, 0, 0, 0, 2, 0, 0, 6, 0, 0, 0, 80, 0,
                                  0, 0, 48, 0, 0, 0, 0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5A, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(b, expected, 44), 0);
    storage::ScsiPassThrough back;
    ASSERT_TRUE(storage::ScsiPassThrough::Decode(b, 44, &back));
    EXPECT_EQ(back.dataOffset, 80u);
    EXPECT_FALSE(storage::ScsiPassThrough::Decode(b, 43, &back));

    storage::SendCmdIn c;
    c.bufferSize = 512;
    c.regs = storage::TaskFile{0, 1, 1, 0x4F, 0xC2, 0xB0, 0xEC, 0};
    c.driveNumber = 3;
    c.Encode(b);
    const uint8_t cmd[16] = {0, 2, 0, 0, 0, 1, 1, 0x4F, 0xC2, 0xB0, 0xEC, 0, 3, 0, 0, 0};
    EXPECT_EQ(memcmp(b, cmd, 16), 0);
}

}  // namespace
