// Overclocking profiles: the one real XMP module of the test data, and small
// hand-built EPP, XMP and AMP blocks for the layouts' corner cases and for
// corrupt vendor blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "sdk/chipset/spd_interface.h"
#include "sdk/chipset/spd_profiles.h"
#include "tests/spd/spd_support.h"

namespace {

using Bytes = std::initializer_list<std::pair<int, uint8_t>>;

std::vector<uint8_t> Image(size_t size, uint8_t type, Bytes bytes) {
    std::vector<uint8_t> v(size, 0);
    if (size > 2) v[2] = type;
    for (const auto& b : bytes) v[static_cast<size_t>(b.first)] = b.second;
    return v;
}

CModuleInfo* Decode(CSPDInterface* spd, const std::vector<uint8_t>& bytes) {
    spdtest::Load(spd, 0, bytes);
    spd->DecodeAll(nullptr);
    return &spd->modules[0];
}

template <class T>
std::vector<T*> Items(CTList<T>* list) {
    std::vector<T*> out;
    if (!list) return out;
    CTListIterator<T> it(list);
    for (T* p = it.First(); p; p = it.Next()) out.push_back(p);
    return out;
}

struct CasRow {
    float latency;
    float frequency;
};

std::vector<CasRow> Rows(CXMP_Profile* p) {
    std::vector<CasRow> out;
    for (CAS_Table* row : Items(p->casTable)) out.push_back({row->casLatency, row->frequency});
    return out;
}

// ------------------------------------------------------------------ XMP DDR3

TEST(SPDProfiles, KingstonXmpProfile) {
    // DDR3-1600 9-9-9-27 at 1.65 V by the published XMP 1.x layout, on a
    // module whose JEDEC speed is 667 MHz.
    CSPDInterface spd;
    CModuleInfo* m = Decode(&spd, spdtest::ReadFile(std::string(KELO_TESTDATA_DIR) +
                                                    "/spd/memtest86plus_DDR3-9905403-440.A00LF.bin"));
    EXPECT_EQ(m->maxFrequency, 667u);
    EXPECT_EQ(m->xmpPresent, 1);
    EXPECT_EQ(m->xmpRevision, 0x12);
    ASSERT_EQ(m->xmpCount, 1);  // the second profile is empty
    auto profiles = Items(m->xmpProfiles);
    ASSERT_EQ(profiles.size(), 1u);
    CXMP_Profile* p = profiles[0];
    EXPECT_FLOAT_EQ(p->voltage, 1.65f);
    EXPECT_FLOAT_EQ(p->tCK, 1.25f);
    EXPECT_EQ(p->frequency, 800);
    EXPECT_EQ(p->pcRating, 12800);
    // No speed-bin letter: the letter is chosen from the module's 667 MHz
    // with the profile's tAA byte 90, which names no bin.
    EXPECT_STREQ(p->specText, "PC3-12800");
    auto rows = Rows(p);
    ASSERT_EQ(rows.size(), 4u);
    const float expected[4][2] = {{6, 533.333f}, {7, 622.222f}, {8, 711.111f}, {9, 800.0f}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(rows[i].latency, expected[i][0]);
        EXPECT_NEAR(rows[i].frequency, expected[i][1], 0.01);
    }
    EXPECT_FLOAT_EQ(p->tAA, 11.25f);
    EXPECT_FLOAT_EQ(p->tRCD, 11.25f);
    EXPECT_FLOAT_EQ(p->tRP, 11.25f);
    EXPECT_FLOAT_EQ(p->tRAS, 33.75f);
    EXPECT_FLOAT_EQ(p->tRC, 45.0f);
    EXPECT_FLOAT_EQ(p->tWR, 15.0f);
    EXPECT_FLOAT_EQ(p->tRFC, 160.0f);
    EXPECT_FLOAT_EQ(p->tRTP, 7.5f);
    EXPECT_FLOAT_EQ(p->tRRD, 6.0f);
    // Byte 208 is 0 on this module: the command rate reads 0 clocks.
    EXPECT_EQ(p->commandRate, 0);
    EXPECT_EQ(m->eppPresent, 0);
    EXPECT_EQ(m->ampPresent, 0);
}

TEST(SPDProfiles, NoOtherDumpCarriesAProfile) {
    for (const auto& e : std::filesystem::directory_iterator(std::string(KELO_TESTDATA_DIR) + "/spd")) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".bin" || name == "memtest86plus_DDR3-9905403-440.A00LF.bin") continue;
        SCOPED_TRACE(name);
        CSPDInterface spd;
        CModuleInfo* m = Decode(&spd, spdtest::ReadFile(e.path().string()));
        EXPECT_EQ(m->eppPresent + m->epp2Present + m->xmpPresent + m->ampPresent, 0);
        EXPECT_EQ(m->eppCount + m->xmpCount + m->ampCount, 0);
        EXPECT_EQ(m->xmpRevision, 255);
        EXPECT_EQ(m->ampMarker, 255);
        EXPECT_FALSE(m->eppProfiles || m->xmpProfiles || m->ampProfiles);
    }
}

// A DDR3 module (MTB 1/8 ns, 667 MHz) with an XMP block of `revision`:
// profile 0 DDR3-1600 at tCK byte 10, profile 1 with tCK byte `tck1`.
std::vector<uint8_t> Ddr3Xmp(uint8_t revision, Bytes extra) {
    auto v = Image(256, 11, {{10, 1}, {11, 8}, {12, 12}, {16, 105},
                             {176, 0x0C}, {177, 0x4A}, {178, 0x03}, {179, revision},
                             {180, 1}, {181, 8}, {185, 0x2D}, {186, 10}, {187, 90}, {188, 0x3C}});
    for (const auto& b : extra) v[static_cast<size_t>(b.first)] = b.second;
    return v;
}

TEST(SPDProfiles, XmpDdr3TimeBases) {
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        std::vector<float> tCK;  // of the kept profiles
    };
    const std::vector<Case> cases = {
        // Revision 1.2 has no fine corrections, even with byte 184 set; its
        // second profile takes the second time base (1/16 ns).
        {"1.2, FTB byte set, MTB2", Ddr3Xmp(0x12, {{184, 0x11}, {211, 0xCA}, {182, 1}, {183, 16}, {221, 20}}),
         {1.25f, 1.25f}},
        // From 1.3 on the fine correction applies (-54 ps).
        {"1.3 fine", Ddr3Xmp(0x13, {{184, 0x11}, {211, 0xCA}}), {1.196f}},
        // Before 1.1 both profiles use the first time base.
        {"1.0 ignores MTB2", Ddr3Xmp(0x10, {{182, 1}, {183, 16}, {221, 20}}), {1.25f, 2.5f}},
        // Without a second time base (byte 183 zero) profile 1 uses MTB1.
        {"MTB2 divisor zero", Ddr3Xmp(0x12, {{182, 1}, {221, 20}}), {1.25f, 2.5f}},
        // A zero clock byte: the profile is dropped, the count counts kept ones.
        {"profile 0 empty", Ddr3Xmp(0x12, {{186, 0}, {221, 20}}), {2.5f}},
        // Corrupt blocks: no first time base (byte 181 zero) gives no profile;
        // a fine correction that makes the period negative drops it.
        {"MTB1 divisor zero", Ddr3Xmp(0x12, {{181, 0}, {221, 20}}), {}},
        {"negative period", Ddr3Xmp(0x13, {{184, 0xF1}, {186, 1}, {211, 0x80}}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSPDInterface spd;
        CModuleInfo* m = Decode(&spd, c.image);
        EXPECT_EQ(m->xmpPresent, 1);
        auto profiles = Items(m->xmpProfiles);
        ASSERT_EQ(profiles.size(), c.tCK.size());
        EXPECT_EQ(m->xmpCount, static_cast<int>(c.tCK.size()));
        for (size_t i = 0; i < profiles.size(); ++i) {
            EXPECT_NEAR(profiles[i]->tCK, c.tCK[i], 1e-4);
            EXPECT_EQ(profiles[i]->frequency, static_cast<int>(1000.0 / static_cast<double>(profiles[i]->tCK)));
            EXPECT_GT(profiles[i]->frequency, 0);
        }
    }
}

TEST(SPDProfiles, XmpDdr3SpeedBinLetterFromTheModuleClock) {
    // The module runs at 667 MHz; the profile's tAA byte 96 names bin G there.
    CSPDInterface spd;
    CModuleInfo* m = Decode(&spd, Ddr3Xmp(0x12, {{187, 96}}));
    auto profiles = Items(m->xmpProfiles);
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_STREQ(profiles[0]->specText, "PC3-12800G");
}

// ------------------------------------------------------------------ XMP DDR4

// A DDR4 image of `size` bytes with an XMP 2.0 block: profile 0 DDR4-3200
// (tCK 5 x 1/8 ns), profile 1 empty unless `extra` fills it.
std::vector<uint8_t> Ddr4Xmp(size_t size, Bytes extra) {
    auto v = Image(size, 12, {{0, 0x23}, {384, 0x0C}, {385, 0x4A}, {386, 0x03}, {387, 0x20},
                              // voltage 1.35 V, tCK 0.625 ns, CAS 16 and 22, tAA 13.75 ns
                              {393, 0xA3}, {396, 5}, {398, 0x82}, {401, 110}, {430, 0},
                              {402, 110}, {403, 110}, {404, 0x21}, {405, 0x00}, {406, 0x70},
                              {415, 0x2B}, {426, 0xFB}, {427, 0x00}, {428, 0x00}, {429, 0x00}});
    for (const auto& b : extra) v[static_cast<size_t>(b.first)] = b.second;
    return v;
}

TEST(SPDProfiles, XmpDdr4Profiles) {
    CSPDInterface spd;
    // Profile 1: b(396) 0 with a zero fine byte is no profile.
    CModuleInfo* m = Decode(&spd, Ddr4Xmp(512, {}));
    EXPECT_EQ(m->xmpPresent, 1);
    EXPECT_EQ(m->xmpRevision, 0x20);
    ASSERT_EQ(m->xmpCount, 1);
    CXMP_Profile* p = Items(m->xmpProfiles).at(0);
    EXPECT_FLOAT_EQ(p->voltage, 1.35f);
    EXPECT_FLOAT_EQ(p->tCK, 0.625f);
    EXPECT_EQ(p->frequency, 1600);
    EXPECT_STREQ(p->specText, "DDR4-3200");
    auto rows = Rows(p);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FLOAT_EQ(rows[0].latency, 16.0f);
    EXPECT_NEAR(rows[0].frequency, 1000.0 / (13.75 / 16), 0.01);
    EXPECT_FLOAT_EQ(rows[1].latency, 22.0f);
    EXPECT_FLOAT_EQ(rows[1].frequency, 1600.0f);  // capped at the profile's clock
    EXPECT_FLOAT_EQ(p->tAA, 13.75f);
    EXPECT_FLOAT_EQ(p->tRCD, 13.75f);
    EXPECT_FLOAT_EQ(p->tRP, 13.75f);
    EXPECT_FLOAT_EQ(p->tRAS, 32.0f);
    EXPECT_FLOAT_EQ(p->tRC, (2 * 256 + 0x70) * 0.125f);
    EXPECT_NEAR(p->tRRD, 43 * 0.125 - 0.005, 1e-5);
    // What the DDR4 layout does not carry stays unknown.
    EXPECT_EQ(p->pcRating, -1);
    EXPECT_FLOAT_EQ(p->tWR, -1.0f);
    EXPECT_FLOAT_EQ(p->tRFC, -1.0f);
    EXPECT_FLOAT_EQ(p->tRTP, -1.0f);
    EXPECT_EQ(p->commandRate, -1);

    // Profile 0 empty, profile 1 alone (a fine byte alone makes a period).
    CSPDInterface second;
    m = Decode(&second, Ddr4Xmp(512, {{396, 0}, {443, 0}, {478, 0x7D}}));
    ASSERT_EQ(m->xmpCount, 1);
    EXPECT_NEAR(Items(m->xmpProfiles).at(0)->tCK, 0.125, 1e-6);
    EXPECT_EQ(Items(m->xmpProfiles).at(0)->frequency, 8000);

    // A negative period makes no profile.
    CSPDInterface negative;
    m = Decode(&negative, Ddr4Xmp(512, {{396, 0}, {431, 0x80}}));
    EXPECT_EQ(m->xmpPresent, 1);
    EXPECT_EQ(m->xmpCount, 0);
    EXPECT_TRUE(m->xmpProfiles && m->xmpProfiles->GetCount() == 0);

    // Read short (489 bytes): no XMP at all, though the signature is there.
    CSPDInterface shortRead;
    m = Decode(&shortRead, Ddr4Xmp(489, {}));
    EXPECT_EQ(m->xmpPresent, 0);
    EXPECT_EQ(m->xmpRevision, 255);
    EXPECT_FALSE(m->xmpProfiles);
}

// ------------------------------------------------------------------ EPP

TEST(SPDProfiles, EppAbbreviatedProfiles) {
    // Profiles 0 and 2 enabled of four.
    CSPDInterface spd;
    CModuleInfo* m = Decode(&spd, Image(256, 8, {{99, 0x6D}, {100, 0x56}, {101, 0x4E}, {102, 0xA1}, {103, 0x50},
                                                 // 1.9 V 2T, 2.5 ns (0x25), CL5, 12.5/12.5 ns, 45 ns
                                                 {104, 0x84}, {105, 0x25}, {106, 0x20}, {107, 0x32}, {108, 0x32},
                                                 {109, 45},
                                                 // 1.8 V 1T, 1.875 ns (0x1E), CL4, timings below 1 ns
                                                 {116, 0x00}, {117, 0x1E}, {118, 0x10}, {119, 0x03}, {120, 0x02}}));
    EXPECT_EQ(m->eppPresent, 1);
    ASSERT_EQ(m->eppCount, 2);
    auto profiles = Items(m->eppProfiles);
    ASSERT_EQ(profiles.size(), 2u);
    ASSERT_EQ(profiles[0]->kind, 0xA1);
    auto* a = static_cast<CEPP_AbbreviatedProfile*>(profiles[0]);
    EXPECT_FLOAT_EQ(a->voltage, 1.9f);
    EXPECT_EQ(a->commandRate, 2);
    EXPECT_FLOAT_EQ(a->tCK, 2.5f);
    EXPECT_FLOAT_EQ(a->casLatency, 5.0f);
    EXPECT_FLOAT_EQ(a->tRCD, 12.5f);
    EXPECT_FLOAT_EQ(a->tRP, 12.5f);
    EXPECT_FLOAT_EQ(a->tRAS, 45.0f);
    auto* b = static_cast<CEPP_AbbreviatedProfile*>(profiles[1]);
    EXPECT_FLOAT_EQ(b->voltage, 1.8f);
    EXPECT_EQ(b->commandRate, 1);
    EXPECT_FLOAT_EQ(b->tCK, 1.875f);
    EXPECT_FLOAT_EQ(b->casLatency, 4.0f);
    EXPECT_FLOAT_EQ(b->tRCD, 0.0f);
    EXPECT_FLOAT_EQ(b->tRP, 0.0f);
    EXPECT_FLOAT_EQ(b->tRAS, 0.0f);
}

std::vector<uint8_t> FullEpp(uint8_t q8, uint8_t q10) {
    return Image(256, 8, {{99, 0x6D}, {100, 0x56}, {101, 0x4E}, {102, 0xB1}, {103, 0x20},
                          // profile 1 at byte 116
                          {116, 0x88}, {117, 0xE4}, {118, 0x02}, {119, 0x25}, {120, 0x0A}, {121, 0x3C},
                          {122, 0x08}, {123, 0x30}, {124, q8}, {125, 40}, {126, q10}, {127, 57}});
}

TEST(SPDProfiles, EppFullProfile) {
    CSPDInterface spd;
    CModuleInfo* m = Decode(&spd, FullEpp(0x20, 0x02));
    ASSERT_EQ(m->eppCount, 1);
    CEPP_Profile* base = Items(m->eppProfiles).at(0);
    ASSERT_EQ(base->kind, 0xB1);
    auto* p = static_cast<CEPP_FullProfile*>(base);
    EXPECT_FLOAT_EQ(p->voltage, 2.0f);
    EXPECT_EQ(p->commandRate, 2);
    EXPECT_FLOAT_EQ(p->addressDriveStrength, 1.0f);     // 0xE4: 00
    EXPECT_FLOAT_EQ(p->chipSelectDriveStrength, 1.25f);  // 01
    EXPECT_FLOAT_EQ(p->clockDriveStrength, 1.25f);       // 10
    EXPECT_FLOAT_EQ(p->dataDriveStrength, 1.5f);         // 11
    EXPECT_FLOAT_EQ(p->dqsDriveStrength, 1.25f);
    EXPECT_FLOAT_EQ(p->commandFineDelay, 5.0f);
    EXPECT_FLOAT_EQ(p->commandFineDelayStep, 1.0f);
    EXPECT_FLOAT_EQ(p->commandSetup, 10.0f);
    EXPECT_FLOAT_EQ(p->commandSetupStep, 0.5f);
    EXPECT_FLOAT_EQ(p->tCK, 3.66f);  // 0x3C: 3 and the fraction 0.66
    EXPECT_FLOAT_EQ(p->casLatency, 3.0f);
    EXPECT_FLOAT_EQ(p->tRCD, 12.0f);
    EXPECT_FLOAT_EQ(p->tRAS, 40.0f);
    EXPECT_FLOAT_EQ(p->tRC, 57.0f);
    // Quarter-form bytes of 3 and below are no time.
    EXPECT_FLOAT_EQ(p->tRP, 8.0f);
    EXPECT_FLOAT_EQ(p->tWR, 0.0f);
    CSPDInterface swapped;
    p = static_cast<CEPP_FullProfile*>(Items(Decode(&swapped, FullEpp(0x02, 0x20))->eppProfiles).at(0));
    EXPECT_FLOAT_EQ(p->tRP, 0.0f);
    EXPECT_FLOAT_EQ(p->tWR, 8.0f);
}

TEST(SPDProfiles, EppSignatureFormsAndSecondForm) {
    // All three signature bytes are needed.
    CSPDInterface partial;
    CModuleInfo* m = Decode(&partial, Image(256, 8, {{99, 0x6D}, {102, 0xA1}, {103, 0xF0}}));
    EXPECT_EQ(m->eppPresent, 0);
    EXPECT_FALSE(m->eppProfiles);
    // An unknown form byte: the signature counts, no profile.
    CSPDInterface unknown;
    m = Decode(&unknown, Image(256, 8, {{99, 0x6D}, {100, 0x56}, {101, 0x4E}, {102, 0xC1}, {103, 0xF0}}));
    EXPECT_EQ(m->eppPresent, 1);
    EXPECT_EQ(m->eppCount, 0);
    ASSERT_TRUE(m->eppProfiles);
    EXPECT_EQ(m->eppProfiles->GetCount(), 0);
    // The second form replaces the list (the first form's profiles are
    // deleted with it) and leaves the count of decoded profiles.
    CSPDInterface both;
    auto image = FullEpp(0x20, 0x02);
    image[150] = 0x9F;
    m = Decode(&both, image);
    EXPECT_EQ(m->eppPresent, 1);
    EXPECT_EQ(m->epp2Present, 1);
    EXPECT_EQ(m->eppCount, 1);
    ASSERT_TRUE(m->eppProfiles);
    EXPECT_EQ(m->eppProfiles->GetCount(), 0);
}

// ------------------------------------------------------------------ AMP

TEST(SPDProfiles, AmpProfile) {
    // Any record is looked at: a DDR4 module whose byte 80 is 0xC8. Its
    // bytes 9 to 11 (read as DDR3 time bases) give MTB 1/8, FTB 1 ps.
    CSPDInterface spd;
    CModuleInfo* m = Decode(&spd, Image(512, 12, {{0, 0x23}, {9, 0x11}, {10, 1}, {11, 8}, {80, 0xC8},
                                                  {82, 12}, {83, 0xFB}, {86, 105}, {87, 0x05}, {88, 105},
                                                  {90, 105}, {92, 0x11}, {93, 0x20}, {94, 0x40}, {95, 0xFF},
                                                  {99, 0x00}, {100, 0x04}}));
    EXPECT_EQ(m->ampPresent, 1);
    EXPECT_EQ(m->ampMarker, 0xC8);
    ASSERT_EQ(m->ampCount, 1);
    CAMP_Profile* p = Items(m->ampProfiles).at(0);
    EXPECT_NEAR(p->tCK, 1.495, 1e-5);
    EXPECT_EQ(p->frequency, 668);
    EXPECT_EQ(p->pcRating, 10700);
    EXPECT_STREQ(p->specText, "PC3-10700");
    EXPECT_NEAR(p->tAA, 13.13, 1e-5);
    EXPECT_FLOAT_EQ(p->tRCD, 13.125f);
    EXPECT_FLOAT_EQ(p->tRP, 13.125f);
    EXPECT_FLOAT_EQ(p->tRAS, 0x120 * 0.125f);
    EXPECT_NEAR(p->tRC, 0x140 * 0.125 - 0.001, 1e-5);
    EXPECT_FLOAT_EQ(p->tRFC, 128.0f);
    // Never written by this layout.
    EXPECT_FLOAT_EQ(p->tWR, -1.0f);
    EXPECT_FLOAT_EQ(p->tRTP, -1.0f);
    EXPECT_FLOAT_EQ(p->tRRD, -1.0f);
}

TEST(SPDProfiles, AmpWithoutTimeBaseOrClock) {
    // Byte 11 zero: no time base, the one profile keeps its presets.
    CSPDInterface noBase;
    CModuleInfo* m = Decode(&noBase, Image(256, 11, {{10, 1}, {80, 0xC8}, {82, 12}, {86, 105}}));
    ASSERT_EQ(m->ampCount, 1);
    CAMP_Profile* p = Items(m->ampProfiles).at(0);
    EXPECT_FLOAT_EQ(p->tCK, -1.0f);
    EXPECT_EQ(p->frequency, -1);
    EXPECT_FLOAT_EQ(p->tAA, -1.0f);
    EXPECT_STREQ(p->specText, "");
    // A fine correction that makes the period negative: no clock, rating or text.
    CSPDInterface negative;
    m = Decode(&negative, Image(256, 11, {{9, 0xF1}, {10, 1}, {11, 8}, {80, 0xC8}, {82, 1}, {83, 0x80}}));
    p = Items(m->ampProfiles).at(0);
    EXPECT_FLOAT_EQ(p->tCK, -1.0f);
    EXPECT_EQ(p->frequency, -1);
    EXPECT_EQ(p->pcRating, -1);
    EXPECT_STREQ(p->specText, "");
}

// ------------------------------------------------------------------ lifecycle

TEST(SPDProfiles, SecondDecodeReplacesTheLists) {
    // Every list of the first decode is deleted with its profiles (the
    // sanitizer tree sees a leak or a double delete), and the counts are
    // those of the new lists.
    auto image = Ddr3Xmp(0x12, {{182, 1}, {183, 16}, {221, 20}, {80, 0xC8}, {99, 0x6D}, {100, 0x56}, {101, 0x4E},
                                {102, 0xA1}, {103, 0x30}});
    CSPDInterface spd;
    spdtest::Load(&spd, 0, image);
    spd.DecodeAll(nullptr);
    CModuleInfo* m = &spd.modules[0];
    EXPECT_EQ(m->xmpCount, 2);
    EXPECT_EQ(m->eppCount, 2);
    spd.DecodeAll(nullptr);
    EXPECT_EQ(m->xmpCount, 2);
    EXPECT_EQ(m->xmpProfiles->GetCount(), 2);
    EXPECT_EQ(m->eppCount, 2);
    EXPECT_EQ(m->eppProfiles->GetCount(), 2);
    EXPECT_EQ(m->ampCount, 1);
    EXPECT_EQ(m->ampProfiles->GetCount(), 1);
}

TEST(SPDProfiles, RandomVendorBlocksNeverCrash) {
    // Random bytes behind every signature, on every memory type and size.
    std::mt19937 rng(26);
    const size_t sizes[] = {100, 160, 256, 489, 490, 512, 1024};
    for (int round = 0; round < 600; ++round) {
        std::vector<uint8_t> v(sizes[static_cast<size_t>(round) % 7]);
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        auto put = [&v](size_t at, uint8_t b) {
            if (at < v.size()) v[at] = b;
        };
        put(99, 0x6D), put(100, 0x56), put(101, 0x4E), put(102, rng() & 1 ? 0xA1 : 0xB1);
        if (rng() & 1) put(150, 0x9C);
        put(176, 0x0C), put(177, 0x4A), put(384, 0x0C), put(385, 0x4A), put(80, 0xC8);
        CSPDInterface spd;
        spdtest::Load(&spd, 0, v);
        spd.DecodeAll(nullptr);
        spd.DecodeAll(nullptr);
        CModuleInfo* m = &spd.modules[0];
        EXPECT_EQ(m->xmpCount, m->xmpProfiles ? m->xmpProfiles->GetCount() : 0);
        for (CXMP_Profile* p : Items(m->xmpProfiles)) {
            // A kept profile has a usable period and a clock.
            EXPECT_TRUE(p->tCK > 0.0f && std::isfinite(p->tCK));
            EXPECT_GE(p->frequency, 1);
            EXPECT_LT(strnlen(p->specText, sizeof p->specText), sizeof p->specText);
            for (const CasRow& row : Rows(p)) EXPECT_TRUE(row.frequency == -1.0f || row.frequency <= p->frequency);
        }
        for (CAMP_Profile* p : Items(m->ampProfiles)) {
            EXPECT_EQ(p->tCK > 0.0f, p->specText[0] != 0);
            EXPECT_LT(strnlen(p->specText, sizeof p->specText), sizeof p->specText);
        }
        if (!m->epp2Present) {
            EXPECT_EQ(m->eppCount, m->eppProfiles ? m->eppProfiles->GetCount() : 0);
        }
    }
}

}  // namespace
