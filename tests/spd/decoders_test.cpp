// The decoders' rules on small fixtures: the values the library gives where
// it departs from JEDEC on purpose, and corrupt SPD contents.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "sdk/chipset/spd_interface.h"
#include "sdk/core/codes.h"
#include "sdk/core/device.h"
#include "tests/spd/spd_support.h"

namespace {

std::vector<uint8_t> Image(size_t size, uint8_t type, std::initializer_list<std::pair<int, uint8_t>> bytes) {
    std::vector<uint8_t> v(size, 0);
    v[2] = type;
    for (const auto& b : bytes) v[static_cast<size_t>(b.first)] = b.second;
    return v;
}

CModuleInfo* Decode(CSPDInterface* spd, const std::vector<uint8_t>& bytes) {
    spdtest::Load(spd, 0, bytes);
    spd->DecodeAll(nullptr);
    return &spd->modules[0];
}

TEST(SPDDecoders, DDR3RatingAndSpeedBin) {
    CSPDInterface spd;
    CModuleInfo* m = Decode(&spd, Image(256, 11, {{10, 1}, {11, 8}, {12, 10}, {16, 90}, {14, 0xFF}}));
    EXPECT_EQ(m->maxFrequency, 800u);
    EXPECT_EQ(m->pcRating, 12800u);
    EXPECT_STREQ(m->specText, "PC3-12800H");
    EXPECT_EQ(m->memoryType, MEMORY_DDR3);
    // Rows run at 1000 / (tAA / L), never above the module clock.
    CAS_Table* first = m->GetCASEntry(0);
    ASSERT_TRUE(first);
    EXPECT_FLOAT_EQ(first->casLatency, 4.0f);
    EXPECT_NEAR(first->frequency, 1000.0 / (11.25 / 4), 0.01);
    EXPECT_FLOAT_EQ(m->GetCASEntry(7)->frequency, 800.0f);
}

TEST(SPDDecoders, RatingIsRoundedToTheNearestHundred) {
    // DDR3-1866: tCK 9 x 0.125 ns less the 54 ps of byte 34 on the 1-ps fine
    // time base is 1.071 ns, 933.7 MHz, 14939 MB/s: PC3-14900.
    CSPDInterface spd;
    CModuleInfo* m = Decode(&spd, Image(256, 11, {{9, 0x11}, {10, 1}, {11, 8}, {12, 9}, {34, 0xCA}}));
    EXPECT_EQ(m->maxFrequency, 934u);
    EXPECT_EQ(m->pcRating, 14900u);
    EXPECT_STREQ(m->specText, "PC3-14900");
    // Without a fine time base (byte 9 = 0) byte 34 corrects nothing.
    CSPDInterface plain;
    m = Decode(&plain, Image(256, 11, {{10, 1}, {11, 8}, {12, 9}, {34, 0xCA}}));
    EXPECT_EQ(m->maxFrequency, 889u);
    EXPECT_STREQ(m->specText, "PC3-14200");
}

TEST(SPDDecoders, DDR3KeepsItsLowestVoltage) {
    struct Case {
        uint8_t byte6;  // bit 1: 1.35 V operable; bit 2: 1.25 V operable
        const char* type;
        float volts;
    } cases[] = {{0, "DDR3", 1.5f}, {2, "DDR3L", 1.35f}, {4, "DDR3U", 1.25f}, {6, "DDR3U", 1.25f}};
    for (const Case& c : cases) {
        CSPDInterface spd;
        CModuleInfo* m = Decode(&spd, Image(256, 11, {{6, c.byte6}}));
        EXPECT_STREQ(m->typeText, c.type) << int(c.byte6);
        EXPECT_FLOAT_EQ(m->voltage, c.volts) << int(c.byte6);
    }
}

TEST(SPDDecoders, DDR4SmallOutlinesAreSixtyNinePointSixWide) {
    // JEDEC's DDR4 SO-DIMM outline is 69.6 mm, 2 mm wider than DDR3's.
    for (uint8_t form : {3, 9, 12, 13}) {
        CSPDInterface spd;
        CModuleInfo* m = Decode(&spd, Image(512, 12, {{3, form}}));
        EXPECT_FLOAT_EQ(m->widthMM, 69.6f) << m->formText;
    }
}

TEST(SPDDecoders, DDR4TextIsTruncated) {
    // tCK 0.938 ns: the text is the truncated double clock, "DDR4-2132".
    CSPDInterface spd;
    CModuleInfo* m = Decode(&spd, Image(512, 12, {{0, 0x23}, {18, 8}, {125, 0xC2}}));
    EXPECT_STREQ(m->specText, "DDR4-2132");
    EXPECT_EQ(m->maxFrequency, 1066u);
    EXPECT_EQ(m->dataRate, -1);
}

TEST(SPDDecoders, DDR2FormLaterBitWins) {
    CSPDInterface spd;
    CModuleInfo* m = Decode(&spd, Image(256, 8, {{20, 0x06}}));
    EXPECT_STREQ(m->formText, "SO-DIMM");
    EXPECT_FLOAT_EQ(m->widthMM, 67.6f);
    EXPECT_EQ(m->formCode, 0x20003);
}

TEST(SPDDecoders, DDR2MakerFromPartNumber) {
    auto bytes = Image(256, 8, {{64, 0xCE}});
    memcpy(&bytes[73], "XKllisreX", 9);
    CSPDInterface spd;
    EXPECT_STREQ(Decode(&spd, bytes)->moduleMaker, "Kllisre");
}

TEST(SPDDecoders, BanksAreWhatTheReportCallsRanks) {
    // SDRAM and DDR keep the physical banks of byte 5; DDR2 and DDR3 keep the
    // DRAM's internal banks and their ranks apart.
    CSPDInterface ddr;
    CModuleInfo* m = Decode(&ddr, Image(256, 7, {{5, 2}, {17, 4}}));
    EXPECT_EQ(m->banks, 2u);
    EXPECT_EQ(m->ranks, -1);
    CSPDInterface ddr3;
    m = Decode(&ddr3, Image(256, 11, {{4, 0x03}, {7, 0x09}, {8, 0x03}}));
    EXPECT_EQ(m->banks, 8u);
    EXPECT_EQ(m->ranks, 2);
    EXPECT_EQ(m->sizeMB, 4096u);
}

TEST(SPDDecoders, AcceptedTypeWithoutDecoder) {
    // LPDDR3 (15) passes the scan's gate; only the profile decoders see it.
    CSPDInterface spd;
    CModuleInfo* m = Decode(&spd, Image(256, 15, {{3, 0x05}, {12, 0x0A}}));
    EXPECT_EQ(m->memoryType, -1);
    EXPECT_STREQ(m->typeText, "");
    EXPECT_EQ(m->sizeMB, 0u);
    EXPECT_EQ(m->casTable->GetCount(), 0);
}

TEST(SPDDecoders, DevicesAreNamedAndLit) {
    struct Case {
        const char* part;
        bool lighting;
        const char* name;
        int kind;
    };
    const Case cases[] = {
        // part                lighting  name                           kind
        {"CMW32GX4M2", true, "Corsair CMW32GX4M2", 2},
        {"CMWCMR16", true, "Corsair CMWCMR16", 1},
        {"CMR16", false, "Corsair CMR16", -1},
        {"", false, "Corsair DDR4-2132", -1},
        {"%s%n%s%n", true, "Corsair %s%n%s%n", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        auto bytes = Image(512, 12, {{0, 0x23}, {18, 8}, {125, 0xC2}, {320, 2}, {321, 0x9E}});
        memcpy(&bytes[329], c.part, strlen(c.part));
        CSPDInterface spd;
        CMemoryModule device("Memory Module");
        device.spdRecord = &spd.modules[0];
        if (c.lighting) device.lightingDevice = reinterpret_cast<CSMBusDevice*>(&device);  // only tested for null
        spd.moduleDevices = new CTList<CMemoryModule>();
        spd.moduleDevices->Add(&device);
        Decode(&spd, bytes);
        EXPECT_STREQ(device.name, c.name);
        EXPECT_EQ(device.lightingKind, c.kind);
    }
}

TEST(SPDDecoders, ModuleThermalSensorSign) {
    struct Case {
        uint16_t raw;
        float celsius;
    };
    const Case cases[] = {
        // raw     degrees
        {0x0190, 25.0f},   // 400 sixteenths
        {0xE190, 25.0f},   // alarm flags are no part of the reading
        {0x1FF0, -1.0f},   // sign bit: below zero
        {0x1E70, -25.0f},
        {0x0000, 0.0f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(ModuleThermalCelsius(c.raw), c.celsius) << c.raw;
}

// Corrupt contents that once divided by zero, read past the buffer or
// overflowed a size: each decodes to unknown values.
TEST(SPDDecoders, BadDataGivesUnknownValues) {
    struct Case {
        const char* fault;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"DDR3 zero MTB divisor", Image(256, 11, {{10, 1}, {11, 0}, {12, 10}, {16, 90}, {14, 0xFF}})},
        {"DDR3 zero clock byte", Image(256, 11, {{10, 1}, {11, 8}, {12, 0}, {14, 0xFF}})},
        {"FB-DIMM zero time base", Image(256, 9, {{9, 1}, {10, 0}, {11, 10}})},
        {"FB-DIMM zero clock", Image(256, 9, {{9, 1}, {10, 8}, {11, 0}})},
        {"DDR4 zero clock with fine correction", Image(512, 12, {{0, 0x23}, {18, 0}, {125, 0}, {20, 0xFF}})},
        {"DDR4 negative clock", Image(512, 12, {{0, 0x23}, {18, 0}, {125, 0x80}})},
        {"DDR5 zero clock", Image(1024, 18, {{20, 0}, {21, 0}, {24, 0xFF}})},
        {"SDRAM zero clock", Image(256, 4, {{9, 0}, {18, 0x1F}})},
        {"DDR2 clock 0xFF", Image(256, 8, {{9, 0xFF}, {18, 0xFC}})},
        {"short DDR4 EEPROM", Image(256, 12, {{0, 0x23}})},
        {"short DDR5 EEPROM", Image(16, 18, {})},
        {"two bytes", Image(3, 11, {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        CSPDInterface spd;
        CModuleInfo* m = Decode(&spd, c.bytes);
        EXPECT_EQ(m->maxFrequency, 0u);
        EXPECT_EQ(m->pcRating, 0u);
        EXPECT_EQ(m->dataRate, -1);
        for (int i = 0; CAS_Table* row = m->GetCASEntry(i); ++i) EXPECT_FALSE(std::isinf(row->frequency));
        EXPECT_STREQ(m->moduleMaker, "");
    }
}

TEST(SPDDecoders, SizesComputedInSixtyFourBits) {
    // The largest geometries overflow 32-bit intermediate products: an
    // FB-DIMM of 2^19 rows, 2^16 columns, 32 banks and 7 ranks counts 2^46
    // bits; a DDR5 module of 64 Gbit x4 dies, 16 dies, 8 package ranks and
    // two 64-bit sub-channels holds 32 TB.
    CSPDInterface fb;
    EXPECT_EQ(Decode(&fb, Image(256, 9, {{4, 0xFF}, {7, 0x38}}))->sizeMB, 7u << 23);
    CSPDInterface ddr5;
    EXPECT_EQ(Decode(&ddr5, Image(1024, 18, {{4, 0xA8}, {6, 0x00}, {234, 0x38}, {235, 0x23}}))->sizeMB, 33554432u);
}

TEST(SPDDecoders, RandomBytesNeverCrash) {
    std::mt19937 rng(21);
    const uint8_t types[] = {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 18, 19, 20};
    const size_t sizes[] = {0, 1, 16, 128, 256, 511, 512, 1024};
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bytes(sizes[static_cast<size_t>(round) % 8]);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        if (bytes.size() > 2) bytes[2] = types[rng() % 16];
        CSPDInterface spd;
        CModuleInfo* m = Decode(&spd, bytes);
        EXPECT_LT(strnlen(m->partNumber, sizeof m->partNumber), sizeof m->partNumber);
        EXPECT_LT(strnlen(m->specText, sizeof m->specText), sizeof m->specText);
    }
}

TEST(SPDDecoders, ProgressOncePerModule) {
    static int calls;
    calls = 0;
    CSPDInterface spd;
    for (int i = 0; i < 3; ++i) spdtest::Load(&spd, i, Image(256, 11, {}));
    spd.DecodeAll([](int step) { calls += step == -1; return 0; });
    EXPECT_EQ(calls, 3);
}

}  // namespace

namespace {

TEST(SPDDecoders, BadChecksumDecodesAsTheBytesSay) {
    // The decoders do not judge the CRC (decode-dimms decodes such modules
    // too, with a warning): a broken CRC changes nothing else.
    auto image = spdtest::ReadFile(std::string(KELO_TESTDATA_DIR) + "/spd/memtest86plus_DDR3-M378B5173DB0-CK0.bin");
    ASSERT_EQ(image.size(), 256u);
    CSPDInterface good, bad;
    CModuleInfo* a = Decode(&good, image);
    image[126] ^= 0xFF;
    image[127] ^= 0x55;
    CModuleInfo* b = Decode(&bad, image);
    EXPECT_EQ(a->sizeMB, b->sizeMB);
    EXPECT_STREQ(a->specText, b->specText);
    EXPECT_STREQ(a->partNumber, b->partNumber);
    EXPECT_EQ(b->sizeMB, 4096u);
}

}  // namespace
