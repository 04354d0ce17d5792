// The HID class's report-descriptor parser on hand-worked descriptors:
// capabilities, report lengths, value entries and data indices as worked
// out from HID 1.11 by hand, and the descriptors it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/hid_descriptor.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// A power device: nested collections, three report ids, a pushed state
// around a battery-page usage range, and a button group with padding.
const char kUps[] =
    "05 84 09 04 a1 01"              // Power Device / UPS, application        link 0
    " 09 24 a1 02"                   //   Power Summary, logical                link 1
    "  85 01 09 30 75 10 95 01 15 00 26 ff 7f 55 0e b1 02"  // Voltage: feature 1, bits 0-15, index 0
    "  09 36 b1 02"                  //   Temperature: bits 16-31, index 1
    "  a4 05 85 85 02 75 08 19 66 29 68 95 03 25 64 b1 02"  // range 0x66-0x68 in feature 2, indices 2-4
    "  b4 09 35 b1 02"               //   popped: Percent Load, feature 1 bits 32-47, index 5
    "  09 40 81 02"                  //   input 1, bits 0-15, input index 0
    " c0"
    " 85 03 05 09 19 01 29 08 75 01 95 08 15 00 25 01 81 02"  // buttons 1-8, input 3, indices 1-8
    " 75 08 95 01 81 03"             //   a constant byte of padding
    "c0";

hid::Descriptor Parsed(const std::string& hex) {
    const std::vector<uint8_t> d = Bytes(hex);
    hid::Descriptor out;
    std::string error;
    EXPECT_TRUE(hid::Descriptor::Parse(d.data(), d.size(), &out, &error)) << error;
    return out;
}

TEST(HidDescriptor, CapsOfTheWorkedPowerDevice) {
    const hid::Descriptor d = Parsed(kUps);
    const hid::Caps& c = d.caps;
    EXPECT_EQ(c.usagePage, 0x84);
    EXPECT_EQ(c.usage, 4);
    EXPECT_EQ(c.numberLinkCollectionNodes, 2);
    // Feature 1 holds 48 bits, feature 2 24: the longer one and its id byte.
    EXPECT_EQ(c.featureReportByteLength, 7);
    EXPECT_EQ(c.inputReportByteLength, 3);
    EXPECT_EQ(c.outputReportByteLength, 0);
    EXPECT_EQ(d.ReportBytes(hid::kFeature, 2), 4u);
    EXPECT_EQ(c.numberFeatureValueCaps, 4);
    EXPECT_EQ(c.numberFeatureDataIndices, 6);
    EXPECT_EQ(c.numberFeatureButtonCaps, 0);
    EXPECT_EQ(c.numberInputValueCaps, 1);
    EXPECT_EQ(c.numberInputButtonCaps, 1);
    EXPECT_EQ(c.numberInputDataIndices, 9);
    EXPECT_TRUE(d.numberedReports);
    ASSERT_EQ(d.links.size(), 2u);
    EXPECT_EQ(d.links[1].usage, 0x24);
    EXPECT_EQ(d.links[1].parent, 0);
    EXPECT_EQ(d.links[1].collectionType, 2);
}

TEST(HidDescriptor, ValueEntriesInDescriptorOrder) {
    const hid::Descriptor d = Parsed(kUps);
    const std::vector<hid::ValueCaps> all = d.Values(hid::kFeature, 0, 0, 0);
    struct Row {
        uint16_t page, usageMin, usageMax;
        uint8_t id, isRange;
        uint16_t indexMin, indexMax, count;
        int32_t logicalMax;
        uint32_t unitsExp;
    };
    const Row rows[] = {
        // page  usage range   id range  indices  count  logical max  exponent
        {0x84, 0x30, 0x30, 1, 0, 0, 0, 1, 32767, 0x0E},
        {0x84, 0x36, 0x36, 1, 0, 1, 1, 1, 32767, 0x0E},
        {0x85, 0x66, 0x68, 2, 1, 2, 4, 3, 100, 0x0E},
        {0x84, 0x35, 0x35, 1, 0, 5, 5, 1, 32767, 0x0E},  // the pop restored page, id, size and range
    };
    ASSERT_EQ(all.size(), std::size(rows));
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        const hid::ValueCaps& c = all[i];
        EXPECT_EQ(c.usagePage, rows[i].page);
        EXPECT_EQ(c.usageMin, rows[i].usageMin);
        EXPECT_EQ(c.usageMax, rows[i].usageMax);
        EXPECT_EQ(c.reportId, rows[i].id);
        EXPECT_EQ(c.isRange, rows[i].isRange);
        EXPECT_EQ(c.dataIndexMin, rows[i].indexMin);
        EXPECT_EQ(c.dataIndexMax, rows[i].indexMax);
        EXPECT_EQ(c.reportCount, rows[i].count);
        EXPECT_EQ(c.logicalMax, rows[i].logicalMax);
        EXPECT_EQ(c.unitsExp, rows[i].unitsExp);
        EXPECT_EQ(c.linkCollection, 1);
        EXPECT_EQ(c.linkUsage, 0x24);
        EXPECT_EQ(c.linkUsagePage, 0x84);
    }
    // 0 matches any; a usage inside a range finds the range entry.
    EXPECT_EQ(d.Values(hid::kFeature, 0x85, 0, 0x67).size(), 1u);
    EXPECT_EQ(d.Values(hid::kFeature, 0x84, 1, 0).size(), 3u);
    EXPECT_TRUE(d.Values(hid::kFeature, 0x84, 2, 0).empty());
    EXPECT_TRUE(d.Values(hid::kOutput, 0, 0, 0).empty());
}

TEST(HidDescriptor, UsageValuesOfReports) {
    const hid::Descriptor d = Parsed(kUps);
    const std::vector<uint8_t> one = {0x01, 0x50, 0x05, 0xD7, 0x0B, 0x1B, 0x00};
    const std::vector<uint8_t> two = {0x02, 0x5A, 0x10, 0x20, 0x00, 0x00, 0x00};
    struct Row {
        const std::vector<uint8_t>* report;
        uint16_t page, link, usage;
        size_t length;
        uint32_t status, value;
    };
    const Row rows[] = {
        // report  page  link usage length  status                           value
        {&one, 0x84, 0, 0x30, 7, hid::kStatusSuccess, 1360},
        {&one, 0x84, 1, 0x36, 7, hid::kStatusSuccess, 3031},
        {&one, 0x84, 0, 0x35, 7, hid::kStatusSuccess, 27},
        {&two, 0x85, 0, 0x66, 7, hid::kStatusSuccess, 0x5A},
        {&two, 0x85, 0, 0x68, 7, hid::kStatusSuccess, 0x20},
        {&two, 0x84, 0, 0x30, 7, hid::kStatusIncompatibleReportId, 0},
        {&one, 0x84, 0, 0x99, 7, hid::kStatusUsageNotFound, 0},
        {&one, 0x84, 2, 0x30, 7, hid::kStatusUsageNotFound, 0},
        {&one, 0x84, 0, 0x30, 6, hid::kStatusInvalidReportLength, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.usage);
        uint32_t v = 0;
        EXPECT_EQ(d.UsageValue(hid::kFeature, r.page, r.link, r.usage, r.report->data(), r.length, &v), r.status);
        if (r.status == hid::kStatusSuccess) {
            EXPECT_EQ(v, r.value);
        }
    }
    // Input report 3: buttons 2 and 8 pressed, then the padding byte.
    const std::vector<uint8_t> buttons = {0x03, 0x82, 0xFF};
    std::vector<hid::Data> data;
    ASSERT_EQ(d.ReportData(hid::kInput, buttons.data(), buttons.size(), &data), hid::kStatusSuccess);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].dataIndex, 2);
    EXPECT_EQ(data[1].dataIndex, 8);
}

TEST(HidDescriptor, OrdinalUsagesInsideNestedCollections) {
    // A rail collection per kind; its inputs name the rails by ordinal, two
    // usages over three fields (the last usage takes the rest).
    const hid::Descriptor d = Parsed(
        "06 de ff 09 01 a1 01"
        " 05 84 09 30 a1 02"
        "  05 0a 09 01 09 02 85 01 75 10 95 03 15 00 26 e8 03 35 00 45 64 81 02"
        " c0"
        " 05 84 09 31 a1 02 05 0a 09 01 75 08 95 01 81 02 c0"
        "c0");
    EXPECT_EQ(d.caps.usagePage, 0xFFDE);
    EXPECT_EQ(d.caps.numberLinkCollectionNodes, 3);
    const std::vector<hid::ValueCaps> in = d.Values(hid::kInput, 0, 0, 0);
    ASSERT_EQ(in.size(), 3u);
    EXPECT_EQ(in[0].usagePage, 0x0A);
    EXPECT_EQ(in[0].Usage(), 1);
    EXPECT_EQ(in[0].linkUsage, 0x30);
    EXPECT_EQ(in[0].reportCount, 1);
    EXPECT_EQ(in[1].Usage(), 2);
    EXPECT_EQ(in[1].reportCount, 2);
    EXPECT_EQ(in[1].DataIndex(), 1);
    EXPECT_EQ(in[2].linkUsage, 0x31);
    EXPECT_EQ(in[2].linkCollection, 2);
    EXPECT_EQ(in[2].DataIndex(), 2);
    EXPECT_EQ(in[2].physicalMax, 100);  // globals carry on across collections
    // Report 1: three 16-bit fields and the 8-bit current: 7 data bytes and the id.
    EXPECT_EQ(d.caps.inputReportByteLength, 8);
    const std::vector<uint8_t> report = {0x01, 0xC7, 0x01, 0x10, 0x00, 0x20, 0x00, 0x69};
    uint32_t v = 0;
    ASSERT_EQ(d.UsageValue(hid::kInput, 0x0A, 2, 1, report.data(), report.size(), &v), hid::kStatusSuccess);
    EXPECT_EQ(v, 0x69u);
    ASSERT_EQ(d.UsageValue(hid::kInput, 0x0A, 1, 1, report.data(), report.size(), &v), hid::kStatusSuccess);
    EXPECT_EQ(v, 455u);
}

TEST(HidDescriptor, RecordsRoundTripAtTheirOffsets) {
    hid::ValueCaps c;
    c.usagePage = 0x84;
    c.reportId = 7;
    c.linkUsage = 0x24;
    c.isRange = 1;
    c.bitSize = 16;
    c.unitsExp = 0x0E;
    c.logicalMin = -5;
    c.physicalMax = 100;
    c.usageMin = 0x66;
    c.usageMax = 0x68;
    c.dataIndexMin = 2;
    c.dataIndexMax = 4;
    uint8_t bytes[hid::ValueCaps::kSize];
    c.Encode(bytes);
    EXPECT_EQ(bytes[2], 7);
    EXPECT_EQ(bytes[12], 1);
    EXPECT_EQ(bytes[32], 0x0E);
    EXPECT_EQ(bytes[40], 0xFB);
    EXPECT_EQ(bytes[56], 0x66);
    EXPECT_EQ(bytes[70], 4);
    hid::ValueCaps back;
    ASSERT_TRUE(hid::ValueCaps::Decode(bytes, sizeof bytes, &back));
    EXPECT_EQ(back.logicalMin, -5);
    EXPECT_EQ(back.dataIndexMax, 4);
    EXPECT_FALSE(hid::ValueCaps::Decode(bytes, 71, &back));

    hid::Caps caps;
    caps.featureReportByteLength = 7;
    caps.numberFeatureDataIndices = 6;
    uint8_t cb[hid::Caps::kSize];
    caps.Encode(cb);
    EXPECT_EQ(cb[8], 7);
    EXPECT_EQ(cb[62], 6);
}

TEST(HidDescriptor, RefusesWhatItCannotReadWhole) {
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Row> rows = {
        {"an item cut short", Bytes("05")},
        {"a two-byte item with one byte", Bytes("26 ff")},
        {"a long item past the end", Bytes("fe 05 00 01")},
        {"a collection never ended", Bytes("05 84 09 04 a1 01")},
        {"an end without a collection", Bytes("c0")},
        {"a pop without a push", Bytes("b4")},
        {"a push never popped", Bytes("a4")},
        {"report id 0", Bytes("85 00")},
        {"a range that ends before it starts", Bytes("19 05 29 01 75 08 95 01 81 02")},
        {"a report longer than 4096 bytes", Bytes("75 08 96 00 10 81 02")},
        {"a descriptor above 4096 bytes", std::vector<uint8_t>(4097, 0)},
    };
    for (const Row& r : rows) {
        hid::Descriptor d;
        std::string error;
        EXPECT_FALSE(hid::Descriptor::Parse(r.bytes.data(), r.bytes.size(), &d, &error)) << r.what;
        EXPECT_FALSE(error.empty()) << r.what;
        EXPECT_EQ(d.caps.usagePage, 0) << r.what;
    }
    // The largest of each still fits.
    const std::vector<uint8_t> longest = Bytes("75 08 96 ff 0f 81 02");
    const std::vector<uint8_t> biggest(4096, 0);
    hid::Descriptor d;
    EXPECT_TRUE(hid::Descriptor::Parse(longest.data(), longest.size(), &d, nullptr));
    EXPECT_EQ(d.caps.inputReportByteLength, 4096);
    EXPECT_TRUE(hid::Descriptor::Parse(biggest.data(), biggest.size(), &d, nullptr));
}

}  // namespace
