// Monitor EDID records: every public EDID as a monitor of a simulated
// machine, compared with what edid-decode reads from the same bytes; the
// cases that the dumps do not have, built by hand; and what a monitor's
// registry value can do wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "sdk/core/root.h"
#include "sdk/display/display_interface.h"
#include "sdk/display/edid_infos.h"
#include "tests/display/edid_decode.h"
#include "tests/support/smbios_dumps.h"
#include "tests/support/sim_machine.h"

namespace {

using namespace edidtest;

// The established-timing bits as VESA numbers them (rates of the DMT modes,
// rounded: 640x480 at 72.809 Hz is "73"): byte 0x23 from bit 7
// down, then byte 0x24, then the one manufacturer's mode of byte 0x25.
constexpr const char* kEstablishedModes[17] = {
    "720x400@70",  "720x400@88",  "640x480@60",   "640x480@67",  "640x480@73",  "640x480@75",
    "800x600@56",  "800x600@60",  "800x600@72",   "800x600@75",  "832x624@75",  "1024x768i@87",
    "1024x768@60", "1024x768@70", "1024x768@75",  "1280x1024@75", "1152x870@75",
};

std::set<std::string> EstablishedModes(int byte23, int byte24, int byte25) {
    const int bits = byte23 << 9 | byte24 << 1 | (byte25 >> 7);
    std::set<std::string> out;
    for (int i = 0; i < 17; ++i)
        if (bits & (1 << (16 - i))) out.insert(kEstablishedModes[i]);
    return out;
}

std::string RightTrim(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

// The makers of the dumps and the names the table gives them (the codes that
// it does not list have none).
const std::map<std::string, std::string> kMakerNames = {
    {"AOC", "AOC International"}, {"HWP", "Hewlett Packard"},  {"APP", "Apple Computer"},
    {"MAX", "Maxdata Computer"},  {"DEL", "Dell Computer"},    {"SAM", "Samsung"},
    {"GSM", "LG Electronics (GoldStar)"}, {"ADI", "ADI Systems"},
    {"ACR", ""}, {"ELO", ""}, {"AUS", ""}, {"ATV", ""}, {"BOE", ""},
};

// The display interface of a simulated machine whose monitors are `monitors`
// (the "monitors" array of machine.json), after one Init.
class MonitorMachine {
public:
    explicit MonitorMachine(const std::string& monitors)
        : sim_("{\"monitors\": [" + monitors + "]}") {}
    bool Loaded() const { return sim_.Loaded(); }
    std::string Error() const { return sim_.Error(); }
    CDisplayInterface* Display() {
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        if (!root->GetDisplayInterface() && !root->CreateDisplayInterface(0)) return nullptr;
        return root->GetDisplayInterface();
    }
    std::vector<_EDID_INFOS*> Records() {
        std::vector<_EDID_INFOS*> out;
        CTListIterator<_EDID_INFOS> it(Display()->edids);
        for (_EDID_INFOS* r = it.First(); r; r = it.Next()) out.push_back(r);
        return out;
    }

private:
    simtest::SimMachine sim_;
};

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[3];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, "%02x", v);
        out += b;
    }
    return out;
}

// Every field of the record against edid-decode's reading of the same
// bytes: all 27 but the maker's name, which the tool does not give (it is
// checked against the names of the dumps' makers instead).
constexpr int kFieldsCompared = 26;

void ExpectAsTool(const std::vector<uint8_t>& edid, const _EDID_INFOS& r, const ToolFacts& tool) {
    EXPECT_EQ(r.version, tool.version);
    char id[16];
    snprintf(id, sizeof id, "%s%04lX", tool.maker.c_str(), tool.model);
    EXPECT_STREQ(r.monitorId, id);
    if (kMakerNames.count(tool.maker)) {
        EXPECT_EQ(r.makerName, kMakerNames.at(tool.maker));
    }

    EXPECT_EQ(r.week, tool.week);
    EXPECT_EQ(r.year, tool.year);
    EXPECT_EQ(r.videoInput, tool.videoInput);
    // A size only where the tool gives one (not an aspect ratio, not "variable").
    EXPECT_EQ(r.maxWidthCm, tool.widthCm);
    EXPECT_EQ(r.maxHeightCm, tool.heightCm);
    EXPECT_NEAR(r.diagonalInches, std::hypot(tool.widthCm, tool.heightCm) / 2.54, 0.01);
    if (tool.gamma > 0)
        EXPECT_NEAR(r.gamma, tool.gamma, 0.005);
    else
        EXPECT_EQ(r.gamma, 0.0f);  // given in an extension block
    EXPECT_EQ(r.dpmsStandby, int(tool.dpms.count("Standby")));
    EXPECT_EQ(r.dpmsSuspend, int(tool.dpms.count("Suspend")));
    EXPECT_EQ(r.dpmsActiveOff, int(tool.dpms.count("Off")));
    // Both established-timing bytes, as the modes they name.
    EXPECT_EQ(EstablishedModes(r.establishedTimings1, r.establishedTimings2, edid[0x25]), tool.established);

    EXPECT_EQ(r.minVerticalHz, tool.minV);
    EXPECT_EQ(r.maxVerticalHz, tool.maxV);
    EXPECT_EQ(r.minHorizontalKHz, tool.minH);
    EXPECT_EQ(r.maxHorizontalKHz, tool.maxH);
    EXPECT_EQ(r.maxPixelClockMHz, tool.clockMHz);

    EXPECT_EQ(RightTrim(r.monitorName), tool.name);
    if (edid[0x13] < 2) {
        // The 32-bit serial number, written in its byte order.
        const unsigned long sn = static_cast<unsigned long>(tool.serialNumber);
        char hex[16];
        snprintf(hex, sizeof hex, "%02lX%02lX%02lX%02lX", sn & 0xFF, sn >> 8 & 0xFF, sn >> 16 & 0xFF, sn >> 24 & 0xFF);
        EXPECT_STREQ(r.serialNumber, hex);
    } else {
        EXPECT_EQ(RightTrim(r.serialNumber), tool.serialText);
    }

    // The preferred mode is the first descriptor when that is a timing: in
    // EDID 1.4 always, before only where feature bit 1 says so.
    if ((edid[0x13] >= 4 || (edid[0x18] & 0x02)) && tool.dtdWidth) {
        EXPECT_EQ(r.preferredWidth, tool.dtdWidth);
        EXPECT_EQ(r.preferredHeight, tool.dtdHeight);
        EXPECT_EQ(r.preferredRefreshHz, static_cast<int>(tool.dtdHz));
    } else {
        EXPECT_EQ(r.preferredWidth, 0);
        EXPECT_EQ(r.preferredHeight, 0);
        EXPECT_EQ(r.preferredRefreshHz, 0);
    }
}

TEST(MonitorEdid, EveryPublicEdidReadsAsEdidDecodeReadsIt) {
    const std::vector<std::string> files = simtest::TestDataFiles("edid", ".bin");
    ASSERT_EQ(files.size(), 15u);
    std::string monitors;
    for (const std::string& f : files) monitors += (monitors.empty() ? "" : ", ") + std::string("{\"edid\": \"") + f + "\"}";
    MonitorMachine machine(monitors);
    ASSERT_TRUE(machine.Loaded()) << machine.Error();
    ASSERT_NE(machine.Display(), nullptr);
    const std::vector<_EDID_INFOS*> records = machine.Records();
    ASSERT_EQ(records.size(), files.size());

    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        SCOPED_TRACE(file);
        const std::vector<uint8_t> edid = FileBytes(file);
        ASSERT_GE(edid.size(), 128u);
        const ToolFacts tool = ParseTool(EdidDecode(file));
        ASSERT_FALSE(tool.version.empty()) << "edid-decode gave no base block";
        const _EDID_INFOS& r = *records[i];
        const std::string base = file.substr(file.rfind('/') + 1);
        EXPECT_EQ(base.substr(0, base.find('-')), r.monitorId);  // the file's MODEL
        ASSERT_TRUE(kMakerNames.count(tool.maker)) << tool.maker;
        ExpectAsTool(edid, r, tool);
    }
    printf("%zu EDIDs x %d fields compared with edid-decode\n", files.size(), kFieldsCompared);
}

// The base-block cases that no public dump has, each a variant of a real
// EDID 1.3 block (ACR0422) written out and read by edid-decode here.
struct VariantCase {
    const char* what;
    std::map<int, uint8_t> bytes;  // offset, value; the checksum is made again
    int week, year, width, height;
    float gamma;
    int preferredWidth;
};
const VariantCase kVariants[] = {
    // what                                        bytes                               week year width height gamma preferred
    {"week 255 flags a model year (1.3)", {{0x10, 0xFF}, {0x11, 20}}, 0, 2010, 44, 24, 2.2f, 1920},
    {"week 255 flags a model year (1.4)", {{0x10, 0xFF}, {0x11, 20}, {0x13, 4}}, 0, 2010, 44, 24, 2.2f, 1920},
    {"height 0: width byte is a landscape ratio", {{0x13, 4}, {0x15, 0x4F}, {0x16, 0}}, 45, 2016, 0, 0, 2.2f, 1920},
    {"width 0: height byte is a portrait ratio", {{0x13, 4}, {0x15, 0}, {0x16, 0x4F}}, 45, 2016, 0, 0, 2.2f, 1920},
    {"one size byte 0 before 1.4: no size", {{0x15, 61}, {0x16, 0}}, 45, 2016, 0, 0, 2.2f, 1920},
    {"gamma 0xFF: given in an extension", {{0x17, 0xFF}}, 45, 2016, 44, 24, 0.0f, 1920},
    {"1.4, bit 1 clear: the first timing is preferred", {{0x13, 4}, {0x18, 0x28}}, 45, 2016, 44, 24, 2.2f, 1920},
    {"1.3, bit 1 clear: no preferred mode", {{0x18, 0x28}}, 45, 2016, 44, 24, 2.2f, 0},
};

TEST(MonitorEdid, BaseBlockFlagsReadAsEdidDecodeReadsThem) {
    if (access("/usr/bin/edid-decode", X_OK) != 0) GTEST_SKIP() << "edid-decode is not installed";
    const std::vector<uint8_t> source = FileBytes(simtest::TestData("edid/ACR0422-D1E304FFEA5E.bin"));
    ASSERT_EQ(source.size(), 128u);
    const smbios_test::TempDir folder;
    const std::string path = folder.Path() + "/variant.bin";
    for (const VariantCase& c : kVariants) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> edid = source;
        for (const auto& [offset, value] : c.bytes) edid[size_t(offset)] = value;
        uint8_t sum = 0;
        for (size_t i = 0; i < 127; ++i) sum = uint8_t(sum + edid[i]);
        edid[127] = uint8_t(-sum);
        folder.Write("variant.bin", edid);
        _EDID_INFOS r;
        ASSERT_EQ(CDisplayInterface::DecodeEDID(edid.data(), edid.size(), &r), 1);
        EXPECT_EQ(r.week, c.week);
        EXPECT_EQ(r.year, c.year);
        EXPECT_EQ(r.maxWidthCm, c.width);
        EXPECT_EQ(r.maxHeightCm, c.height);
        EXPECT_NEAR(r.gamma, c.gamma, 1e-5);
        EXPECT_EQ(r.preferredWidth, c.preferredWidth);
        if (!c.width) {
            EXPECT_EQ(r.diagonalInches, 0.0f);
        }
        ExpectAsTool(edid, r, ParseTool(EdidDecode(path)));
    }
}

// Where the record knowingly says something else than the monitor means,
// and the mends: each row one dump.
struct PinnedCase {
    const char* dump;
    const char* what;
    float gamma;        // -1: not pinned
    int year;           // 0: not pinned
    int preferred[3];   // width, height, refresh
    int vertical[2], horizontal[2];  // -1: not pinned
};
constexpr PinnedCase kPinned[] = {
    // dump                           what                                                 gamma  year  preferred      vertical   horizontal
    {"ATV0000-34DFBAD735ED", "1.4, bit 1 clear: DTD 1 preferred; gamma 0xFF: none",     0.0f,  0,    {1360, 768, 59}, {-1, -1}, {-1, -1}},
    {"BOE0025-07913B0234A7", "year byte 158 is 2148",                                    -1,    2148, {1366, 768, 59}, {-1, -1}, {-1, -1}},
    {"ELO020B-81CED63BC3A3", "feature bit set, first descriptor a name: no mode",         -1,    0,    {0, 0, 0},     {-1, -1}, {-1, -1}},
    {"ADI217A-247CE976FD30", "a timing, but feature bit 1 clear: no preferred mode",      -1,    0,    {0, 0, 0},     {-1, -1}, {-1, -1}},
    {"AUS278F-19E1CA6F129B", "EDID 1.4 offset flag: maximum vertical 15 + 255",          -1,    0,    {1920, 1080, 270}, {48, 270}, {255, 255}},
    {"AOC2702-CDC5D4AAD6DA", "EDID 1.4 offset flags: both horizontal rates 25 + 255",    -1,    0,    {2560, 1440, 60}, {-1, -1}, {280, 280}},
};

TEST(MonitorEdid, PinnedDifferencesAndMendsOfTheDumps) {
    for (const PinnedCase& c : kPinned) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> edid = FileBytes(simtest::TestData(std::string("edid/") + c.dump + ".bin"));
        _EDID_INFOS r;
        ASSERT_EQ(CDisplayInterface::DecodeEDID(edid.data(), edid.size(), &r), 1);
        if (c.gamma >= 0) {
            EXPECT_FLOAT_EQ(r.gamma, c.gamma);
        }
        if (c.year) {
            EXPECT_EQ(r.year, c.year);
        }
        EXPECT_EQ(r.preferredWidth, c.preferred[0]);
        EXPECT_EQ(r.preferredHeight, c.preferred[1]);
        EXPECT_EQ(r.preferredRefreshHz, c.preferred[2]);
        if (c.vertical[0] >= 0) {
            EXPECT_EQ(r.minVerticalHz, c.vertical[0]);
        }
        if (c.vertical[1] >= 0) {
            EXPECT_EQ(r.maxVerticalHz, c.vertical[1]);
        }
        if (c.horizontal[0] >= 0) {
            EXPECT_EQ(r.minHorizontalKHz, c.horizontal[0]);
        }
        if (c.horizontal[1] >= 0) {
            EXPECT_EQ(r.maxHorizontalKHz, c.horizontal[1]);
        }
    }
}

// ---------------------------------------------------------------- built by hand

// An EDID 1.3 base block of a made-up monitor: maker word 0x10AC ("DEL"),
// product 0xA07A, week 12 of 2010, 52 x 32 cm, gamma 2.20, standby and off,
// no descriptors.
std::vector<uint8_t> Block() {
    std::vector<uint8_t> b(128, 0);
    const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(header, header + 8, b.begin());
    b[0x08] = 0x10, b[0x09] = 0xAC, b[0x0A] = 0x7A, b[0x0B] = 0xA0;
    b[0x0C] = 0x4C, b[0x0D] = 0x4C, b[0x0E] = 0x31, b[0x0F] = 0x4A;
    b[0x10] = 12, b[0x11] = 20, b[0x12] = 1, b[0x13] = 3;
    b[0x14] = 0x80, b[0x15] = 52, b[0x16] = 32, b[0x17] = 120, b[0x18] = 0xA0;
    return b;
}

// A display descriptor with this tag and text (bytes 5 to 17, as given).
void Descriptor(std::vector<uint8_t>* b, int slot, uint8_t tag, const std::string& text, uint8_t byte4 = 0) {
    uint8_t* d = b->data() + 0x36 + 18 * slot;
    std::fill(d, d + 18, 0x20);
    d[0] = d[1] = d[2] = 0;
    d[3] = tag;
    d[4] = byte4;
    for (size_t i = 0; i < text.size() && i < 13; ++i) d[5 + i] = static_cast<uint8_t>(text[i]);
}

_EDID_INFOS Decode(const std::vector<uint8_t>& b) {
    _EDID_INFOS r;
    EXPECT_EQ(CDisplayInterface::DecodeEDID(b.data(), b.size(), &r), 1);
    return r;
}

TEST(MonitorEdid, MakerWordsOfAllZeroAndAllOneBits) {
    struct Case {
        uint16_t word;
        const char* id;
        const char* maker;
    };
    constexpr Case kCases[] = {
        // maker word  monitor id  maker name
        {0x0000, "@@@A07A", "Nissei Sangyo"},
        {0xFFFF, "___A07A", "Targa"},
        {0x7FFF, "___A07A", "Targa"},  // bit 15 is no part of the code
        {0x10AC, "DELA07A", "Dell Computer"},
        {0x0472, "ACRA07A", ""},
    };
    for (const Case& c : kCases) {
        std::vector<uint8_t> b = Block();
        b[0x08] = uint8_t(c.word >> 8);
        b[0x09] = uint8_t(c.word);
        const _EDID_INFOS r = Decode(b);
        EXPECT_STREQ(r.monitorId, c.id);
        EXPECT_STREQ(r.makerName, c.maker);
    }
}

TEST(MonitorEdid, DescriptorTextsEndAtTheLineFeedOrAfterThirteenCharacters) {
    std::vector<uint8_t> b = Block();
    Descriptor(&b, 0, 0xFF, "SN-123\n      ");
    Descriptor(&b, 1, 0xFC, "ABCDEFGH\n    ");
    Descriptor(&b, 2, 0xFC, "second name");
    _EDID_INFOS r = Decode(b);
    EXPECT_STREQ(r.monitorName, "ABCDEFGH");  // the first name descriptor
    EXPECT_STREQ(r.serialNumber, "SN-123");   // revision 3: the serial descriptor
    Descriptor(&b, 1, 0xFC, "ABCDEFGHIJKLM");
    r = Decode(b);
    EXPECT_STREQ(r.monitorName, "ABCDEFGHIJKLM");
    // Revision 1: the serial is the number, whatever descriptor there is.
    b[0x13] = 1;
    EXPECT_STREQ(Decode(b).serialNumber, "4C4C314A");
}

// A timing descriptor whose bytes spell a tag and text is a timing, not a
// name; a display descriptor needs its first three bytes zero.
TEST(MonitorEdid, NameTextInATimingSlotIsNoName) {
    std::vector<uint8_t> b = Block();
    Descriptor(&b, 0, 0xFC, "NOT A NAME");
    b[0x36] = 0x01;  // a pixel clock: the slot is a timing
    Descriptor(&b, 1, 0xFD, "", 0);
    b[0x36 + 18 + 2] = 0x01;  // reserved byte 2 set: no display descriptor either
    const _EDID_INFOS r = Decode(b);
    EXPECT_STREQ(r.monitorName, "");
    EXPECT_EQ(r.maxPixelClockMHz, 0);
}

TEST(MonitorEdid, RangeLimitOffsetsCountFromEdid14On) {
    struct Case {
        int revision;
        uint8_t flags;  // byte 4
        int minV, maxV, minH, maxH;
    };
    constexpr Case kCases[] = {
        // revision flags  vertical   horizontal   (bytes 40, 60, 30, 80)
        {4, 0x00, 40, 60, 30, 80},
        {4, 0x02, 40, 315, 30, 80},
        {4, 0x03, 295, 315, 30, 80},
        {4, 0x01, 40, 60, 30, 80},  // reserved: the minimum alone is never offset
        {4, 0x08, 40, 60, 30, 335},
        {4, 0x0C, 40, 60, 285, 335},
        {3, 0x0F, 40, 60, 30, 80},  // byte 4 is reserved before 1.4
    };
    for (const Case& c : kCases) {
        std::vector<uint8_t> b = Block();
        b[0x13] = uint8_t(c.revision);
        Descriptor(&b, 3, 0xFD, "", c.flags);
        uint8_t* d = b.data() + 0x36 + 18 * 3;
        d[5] = 40, d[6] = 60, d[7] = 30, d[8] = 80, d[9] = 17;
        const _EDID_INFOS r = Decode(b);
        EXPECT_EQ(r.minVerticalHz, c.minV) << int(c.flags);
        EXPECT_EQ(r.maxVerticalHz, c.maxV) << int(c.flags);
        EXPECT_EQ(r.minHorizontalKHz, c.minH) << int(c.flags);
        EXPECT_EQ(r.maxHorizontalKHz, c.maxH) << int(c.flags);
        EXPECT_EQ(r.maxPixelClockMHz, 170);
    }
}

TEST(MonitorEdid, ABlockShorterThan128BytesIsNotDecoded) {
    const std::vector<uint8_t> b = Block();
    _EDID_INFOS r;
    r.week = 77;
    EXPECT_EQ(CDisplayInterface::DecodeEDID(b.data(), 127, &r), 0);
    EXPECT_EQ(r.week, 77);
    EXPECT_EQ(CDisplayInterface::DecodeEDID(nullptr, 128, &r), 0);
}

// What a monitor's registry value can be: only a whole base block, and no
// more than an EDID's 256 blocks, makes a record.
TEST(MonitorEdid, ShortMissingAndOversizedValuesAreSkipped) {
    const std::vector<uint8_t> b = Block();
    std::vector<uint8_t> longest = b, oversized = b;
    longest.resize(256 * 128, 0x5A);
    oversized.resize(256 * 128 + 1, 0x5A);
    std::vector<uint8_t> shortValue(b.begin(), b.begin() + 127);
    const std::string monitors = "{\"key\": false}, {\"value\": false}, {}, {\"hex\": \"" + Hex(shortValue) +
                                 "\"}, {\"hex\": \"" + Hex(oversized) + "\"}, {\"hex\": \"" + Hex(b) +
                                 "\"}, {\"hex\": \"" + Hex(longest) + "\"}";
    MonitorMachine machine(monitors);
    ASSERT_TRUE(machine.Loaded()) << machine.Error();
    ASSERT_NE(machine.Display(), nullptr);
    const std::vector<_EDID_INFOS*> records = machine.Records();
    ASSERT_EQ(records.size(), 2u);
    for (const _EDID_INFOS* r : records) EXPECT_STREQ(r->monitorId, "DELA07A");
}

TEST(MonitorEdid, ASecondInitAppendsTheMonitorsAgain) {
    MonitorMachine machine("{\"hex\": \"" + Hex(Block()) + "\"}");
    ASSERT_TRUE(machine.Loaded()) << machine.Error();
    CDisplayInterface* display = machine.Display();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->edids->GetCount(), 1);
    ASSERT_EQ(display->Init(), 1);
    EXPECT_EQ(display->edids->GetCount(), 2);
}

}  // namespace
