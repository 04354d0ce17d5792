// AMD's families before the K8 on the public dumps (the instlatx64 ones
// carry the K7's hardware configuration 0xC0010015 and the K6-III+'s
// PowerNow status 0xC0000087), and the naming and multiplier rules no dump
// reaches on records and simulated registers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "sdk/cpu/amd_legacy.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_thread.h"
#include "tests/cpu/bound.h"
#include "tests/support/processor_dumps.h"
#include "tests/cpu/made_dump.h"
#include "tests/support/sim_machine.h"

namespace {

constexpr int kAny = -2;  // not checked

struct DumpRow {
    const char* file;  // under cpuid/; a bare name is in instlatx64/AuthenticAMD
    const char* name;
    CPU_CLASS classCode;
    const char* codeName;
    const char* revision;
    float multiplier;  // kAny: not checked
    int stock;         // kAny: not checked
    int bus, rating;
};

const DumpRow kDumps[] = {
    // file                                                   name               class      code name      revision multiplier stock bus   rating
    {"AuthenticAMD0000500_K5_CPUID.txt",                      "AMD K5",          0x2000401, "SSA/5",       "",      1.5f,      kAny, -1,   -1},
    {"AuthenticAMD0000534_K5_CPUID.txt",                      "AMD K5",          0x2000401, "5k86",        "",      2.0f,      kAny, -1,   -1},
    {"libcpuid/amd/k5/amd-k5-pr166.test",                     "AMD K5",          0x2000401, "5k86",        "",      1.75f,     kAny, -1,   -1},
    {"AuthenticAMD00005D0_K63Plus_CPUID.txt",                 "AMD K6-III+",     0x2000803, "Sharptooth",  "",      5.5f,      kAny, -1,   -1},
    {"libcpuid/amd/k6/amd-k6-2-chomper.test",                 "AMD K6-2",        0x2000802, "Chomper",     "",      -1.0f,     kAny, -1,   -1},
    {"libcpuid/amd/k6/amd-k6-2-chomper-extended.test",        "AMD K6-2",        0x2000802, "Chomper",     "CXT",   kAny,      kAny, -1,   -1},
    {"libcpuid/amd/k6/amd-k6-iii-sharptooth.test",            "AMD K6-III",      0x2000803, "Sharptooth",  "",      kAny,      kAny, -1,   -1},
    {"AuthenticAMD0000622_K7_Pluto_CPUID.txt",                "AMD Athlon",      0x2001001, "Pluto",       "A2",    7.5f,      750,  100,  -1},
    // The desktop Barton names its rating; its bus is not known, so neither is its stock clock.
    {"AuthenticAMD00006A0_K7_Barton_CPUID.txt",               "AMD Athlon XP 3200+", 0x2001002, "Barton",      "A2",    kAny,      -1,   -1,   3200},
    {"libcpuid/amd/k7/amd-k7-processor.test",                 "AMD Athlon",      0x2001001, "Argon",       "C2",      kAny,      kAny, 100,  -1},
    {"libcpuid/amd/k7/amd-duron-spitfire.test",               "AMD Duron",       0x2001004, "Spitfire",    "A0",    kAny,      kAny, 100,  -1},
    {"libcpuid/amd/k7/amd-duron-processor-applebred.test",    "AMD Duron",       0x2001004, "Applebred",   "B0",    kAny,      kAny, 133,  -1},
    // The desktop Sempron 3000+ (Barton, 166 MHz bus by the maker's data)
    // reports PowerNow's FID and VID bits as the mobile parts do.
    {"libcpuid/amd/k7/amd-sempron-3000+.test",                "AMD Sempron 3000+", 0x2001005, "Barton",      "A2",      kAny,      kAny, 166,  3000},
};

TEST(AmdLegacyDumps, NameCodeNameRevisionMultiplierAndClock) {
    for (const DumpRow& row : kDumps) {
        SCOPED_TRACE(row.file);
        simtest::SimMachine sim("{}", {{"cpuid.txt", simtest::FromFile(cputest::AmdDumpPath(row.file))}});
        cputest::OnFamily<CCPUInfos>(sim, [&](CCPUThread& r, CCPUInfos& k) {
            EXPECT_STREQ(r.name, row.name);
            EXPECT_EQ(r.classCode, row.classCode) << std::hex << r.classCode;
            EXPECT_STREQ(r.codeName, row.codeName);
            EXPECT_STREQ(r.revision, row.revision);
            if (row.multiplier != kAny) {
                EXPECT_FLOAT_EQ(k.GetMultiplier(&r), row.multiplier);
            }
            if (row.stock != kAny) {
                EXPECT_EQ(r.stockClock, row.stock);
            }
            EXPECT_EQ(r.ratedBusClock, row.bus);
            EXPECT_EQ(r.performanceRating, row.rating);
            EXPECT_EQ(r.mobile, 0) << "every dump is of a desktop part";
        });
    }
}

// A K7 is mobile when its brand string says so, whatever leaf 0x80000007
// reports: the Barton Sempron of the dump above, with the MP bit cleared
// and the brand string of a mobile Athlon XP-M 2500+ (133 MHz bus).
TEST(AmdLegacyDumps, K7MobilityComesFromTheBrandString) {
    std::string dump = cputest::CpuidLine(0, 1, 0x68747541, 0x444D4163, 0x69746E65) +
                       cputest::CpuidLine(1, 0x6A0, 0, 0, 0x0383FBFF);
    struct Case {
        const char* brand;
        const char* name;
        int mobile, bus, rating;
    };
    const Case cases[] = {
        {"mobile AMD Athlon(tm) XP-M 2500+", "AMD Athlon XP-M 2500+", 1, 133, 2500},
        // The desktop Barton's bus is not told by any of its words.
        {"AMD Athlon(tm) XP 2500+",          "AMD Athlon XP 2500+",   0, -1,  2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brand);
        std::string text = dump + cputest::BrandLines(c.brand);
        text.replace(text.find("CPUID 80000000: 80000004"), 24, "CPUID 80000000: 80000007");
        text += cputest::CpuidLine(0x80000001u, 0x7A0, 0, 0, 0xC1C3FBFF) +
                cputest::CpuidLine(0x80000007u, 0, 0, 0, 0x7);
        simtest::SimMachine sim("{}", {{"cpuid.txt", text}});
        cputest::OnFamily<CCPUInfos>(sim, [&](CCPUThread& r, CCPUInfos&) {
            EXPECT_STREQ(r.name, c.name);
            EXPECT_EQ(r.mobile, c.mobile);
            EXPECT_EQ(r.ratedBusClock, c.bus);
            EXPECT_EQ(r.performanceRating, c.rating);
        });
    }
}

// PowerNow (leaf 0x80000007's FID and VID control) makes a Palomino or a
// Morgan mobile, whatever its brand string says: only their mobile parts have
// it. A later desktop part with it (a Thoroughbred) stays a desktop part.
TEST(AmdLegacyDumps, K7MobilityComesFromPowerNowOnThePalominoAndTheMorgan) {
    struct Case {
        const char* what;
        uint32_t signature, l2Ecx, powerNow;
        const char* brand;
        const char* name;
        int mobile;
    };
    const Case cases[] = {
        // what                          leaf 1  0x80000006 ECX  0x80000007 EDX  brand string               name                mobile
        {"Palomino with PowerNow",       0x662,  0x01008140,     0x6,            "AMD Athlon(tm) Processor", "AMD Athlon 4",     1},
        {"Morgan with PowerNow",         0x671,  0x00408140,     0x6,            "AMD Duron(tm) Processor",  "Mobile AMD Duron", 1},
        {"Morgan without PowerNow",      0x671,  0x00408140,     0x0,            "AMD Duron(tm) Processor",  "AMD Duron",        0},
        {"Thoroughbred with PowerNow",   0x681,  0x01008140,     0x6,            "AMD Athlon(tm) XP 2400+",  "AMD Athlon XP 2400+", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = cputest::CpuidLine(0, 1, 0x68747541, 0x444D4163, 0x69746E65) +
                           cputest::CpuidLine(1, c.signature, 0, 0, 0x0383FBFF) + cputest::BrandLines(c.brand);
        text.replace(text.find("CPUID 80000000: 80000004"), 24, "CPUID 80000000: 80000007");
        text += cputest::CpuidLine(0x80000001u, c.signature + 0x100, 0, 0, 0xC1C3FBFF) +
                cputest::CpuidLine(0x80000006u, 0, 0, c.l2Ecx, 0) + cputest::CpuidLine(0x80000007u, 0, 0, 0, c.powerNow);
        simtest::SimMachine sim("{}", {{"cpuid.txt", text}});
        cputest::OnFamily<CCPUInfos>(sim, [&](CCPUThread& r, CCPUInfos&) {
            EXPECT_STREQ(r.name, c.name);
            EXPECT_EQ(r.mobile, c.mobile);
        });
    }
}

// The K7 rules by model, flags, rating and brand id on records.
TEST(AmdLegacyNaming, K7ByModelFlagsRatingAndBrandId) {
    struct Case {
        const char* what;
        int model, l2, rating, brandId, nn, mp, mobile;
        const char* brand;
        const char* name;
        CPU_CLASS classCode;
        const char* codeName;
        int bus, ratingAfter;
    };
    const Case cases[] = {
        // what                                 model l2   rating brand nn  mp mob brand string                 name                        class      code name       bus  rating
        {"2700+ Thoroughbred: 166 MHz",         8,    256, 2700,  0,    -1, 0, 0,  "",                          "AMD Athlon XP",            0x2001002, "Thoroughbred", 166, 2700},
        {"2600+: the bus is not known",         8,    256, 2600,  0,    -1, 0, 0,  "",                          "AMD Athlon XP",            0x2001002, "Thoroughbred", -1,  2600},
        {"2400+: 133 MHz",                      8,    256, 2400,  0,    -1, 0, 0,  "",                          "AMD Athlon XP",            0x2001002, "Thoroughbred", 133, 2400},
        {"model 8, 64 KB: Applebred Duron",     8,    64,  -1,    0,    -1, 0, 0,  "",                          "AMD Duron",                0x2001004, "Applebred",    133, -1},
        {"model 8 MP with Sempron brand",       8,    256, -1,    0,    -1, 1, 0,  "AMD Sempron(tm)",           "AMD Sempron",              0x2001005, "Thoroughbred", 166, -1},
        {"Palomino MP",                         6,    256, -1,    0,    -1, 1, 0,  "AMD Athlon(tm) MP",         "AMD Athlon MP",            0x2001003, "Palomino",     133, -1},
        {"Palomino MP-capable, sold as XP",     6,    256, -1,    0,    -1, 1, 0,  "AMD Athlon(tm) XP 1800+",   "AMD Athlon XP",            0x2001002, "Palomino",     133, -1},
        {"Palomino with PowerNow: Athlon 4",    6,    256, -1,    0,    -1, 0, 1,  "",                          "AMD Athlon 4",             0x2001001, "Palomino",     133, -1},
        {"Barton mobile",                       10,   512, -1,    0,    -1, 0, 1,  "",                          "AMD Athlon XP-M",          0x2001002, "Barton",       133, -1},
        {"Thorton by its cache",                10,   256, -1,    0,    -1, 0, 0,  "",                          "AMD Athlon XP",            0x2001002, "Thorton",      -1,  -1},
        {"Morgan mobile",                       7,    64,  -1,    0,    -1, 0, 1,  "",                          "Mobile AMD Duron",         0x2001004, "Morgan",       100, -1},
        {"brand id 34, NN 6: Sempron 3000+",    8,    256, -1,    34,   6,  0, 0,  "",                          "AMD Sempron 3000+",        0x2001005, "Thoroughbred", -1,  3000},
        {"brand id 29: mobile XP-M",            10,   512, -1,    29,   4,  0, 0,  "",                          "Mobile AMD Athlon XP-M 2600+", 0x2001002, "Barton",   -1,  2600},
        {"brand id 33: Mobile Sempron",         10,   256, -1,    33,   4,  0, 0,  "",                          "Mobile AMD Sempron 2800+", 0x2001006, "Thorton",      -1,  2800},
        {"model without a row keeps the name",  5,    256, -1,    0,    -1, 0, 0,  "",                          "AMD K7",                   0x2001000, "",             -1,  -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AMD_K7_Infos k;
        CCPUThread t;
        t.family = 7, t.model = c.model, t.stepping = 0;
        t.SetName("AMD K7");
        t.classCode = k.classCode;
        t.FindOrAddCache(2, 3)->size = c.l2;
        t.performanceRating = c.rating;
        t.brandId = c.brandId;
        t.mobile = c.mobile;
        t.SetBrandString(c.brand);
        k.brandNumber = c.nn;
        k.mpCapable = c.mp;
        k.Identify(&t);
        EXPECT_STREQ(t.name, c.name);
        EXPECT_EQ(t.classCode, c.classCode) << std::hex << t.classCode;
        EXPECT_STREQ(t.codeName, c.codeName);
        EXPECT_EQ(t.ratedBusClock, c.bus);
        EXPECT_EQ(t.performanceRating, c.ratingAfter);
        EXPECT_EQ(t.busMultiplier, 2);
        EXPECT_EQ(t.stockClock, -1) << "no driver: no multiplier";
    }
}

// The K6 and K5 names and the Am486 process by its cache, on records.
TEST(AmdLegacyNaming, K6K5AndAm486) {
    struct Case {
        const char* what;
        int family, baseModel, model, stepping, l1, l2;
        const char* name;
        CPU_CLASS classCode;
        const char* revision;
        float technology;
    };
    const Case cases[] = {
        // what                              fam base model step l1  l2   name                class      revision technology
        {"K6-2 stepping 7: no revision",     6,  8,   8,    7,   0,  0,   "AMD K6-2",         0x2000802, "",      0.25f},
        {"K6-2 stepping 8: CXT",             6,  8,   8,    8,   0,  0,   "AMD K6-2",         0x2000802, "CXT",   0.25f},
        {"K6-2+ by its 128 KB",              6,  13,  13,   0,   0,  128, "AMD K6-2+",        0x2000804, "",      0.18f},
        {"K6-III+ by its 256 KB",            6,  13,  13,   0,   0,  256, "AMD K6-III+",      0x2000803, "",      0.18f},
        {"K5 without a combined model",      5,  2,   -1,   0,   0,  0,   "AMD K5",           0x2000401, "",      0.35f},
        {"Geode LX",                         5,  10,  10,   2,   0,  0,   "AMD Geode LX",     0x2000402, "",      0.13f},
        {"Am486DX4, 16 KB: 350 nm",          4,  8,   -1,   0,   16, 0,   "AMD Am486DX4",     0x2000205, "",      0.35f},
        {"Am486DX4, 8 KB: 500 nm",           4,  8,   -1,   0,   8,  0,   "AMD Am486DX4",     0x2000205, "",      0.5f},
        {"Am486DX4-WB without a cache",      4,  9,   -1,   0,   0,  0,   "AMD Am486DX4-WB",  0x2000205, "",      -1.0f},
        {"Am486 model without a row",        4,  4,   -1,   0,   0,  0,   "AMD Am486",        0x2000200, "",      -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CCPUInfos> k;
        if (c.family == 6) k = std::make_unique<AMD_K6_Infos>();
        else if (c.family == 5) k = std::make_unique<AMD_K5_Infos>();
        else k = std::make_unique<AMD_AM486_Infos>();
        CCPUThread t;
        t.baseFamily = c.family, t.baseModel = c.baseModel, t.model = c.model, t.stepping = c.stepping;
        t.family = c.model == -1 ? -1 : c.family;
        if (c.l1) t.FindOrAddCache(1, 3)->size = c.l1;
        if (c.l2) t.FindOrAddCache(2, 3)->size = c.l2;
        k->Identify(&t);
        EXPECT_STREQ(t.name, c.name);
        EXPECT_EQ(t.classCode, c.classCode) << std::hex << t.classCode;
        EXPECT_STREQ(t.revision, c.revision);
        EXPECT_FLOAT_EQ(t.technology, c.technology);
    }
}

// Multipliers from the registers: the K7's 0xC0010015 (bits 27:24 and
// bit 19), the K6's PowerNow status 0xC0000087 and the Geode LX's clock
// configuration 0x4C000014, and from the model alone (K5, Am486).
TEST(AmdLegacyMultiplier, FromRegistersAndModels) {
    struct Case {
        const char* what;
        int family, baseModel, model, stepping;
        const char* msr;  // "0xINDEX": value, or empty
        float multiplier;
    };
    const Case cases[] = {
        // what                                     fam base model step msr                                 multiplier
        {"Thunderbird code 3 counts from 13x",      7,  4,   4,    2,   R"("0xC0010015": "0x03000000")",    13.0f},
        {"Thunderbird code 4",                      7,  4,   4,    2,   R"("0xC0010015": "0x04000000")",    14.0f},
        {"other models: code 3 is 12.5x",           7,  6,   6,    2,   R"("0xC0010015": "0x03000000")",    12.5f},
        {"bit 19 set: code 0 is 25x",               7,  6,   6,    2,   R"("0xC0010015": "0x00080000")",    25.0f},
        {"bit 19 set: code 15 is 24.5x",            7,  6,   6,    2,   R"("0xC0010015": "0x0F080000")",    24.5f},
        {"K7 register unreadable",                  7,  6,   6,    2,   R"("0xC0010015": "fails")",         -1.0f},
        {"K6-2 stepping 7 has no status",           6,  8,   8,    7,   R"("0xC0000087": "0x3")",           -1.0f},
        {"K6-2 stepping 8: code 3",                 6,  8,   8,    8,   R"("0xC0000087": "0x3")",           5.5f},
        {"K6-III: code 4 is 2.5x",                  6,  9,   9,    1,   R"("0xC0000087": "0x4")",           2.5f},
        {"model 10: code 4 is 2.0x",                6,  10,  10,   1,   R"("0xC0000087": "0x4")",           2.0f},
        {"status marked invalid (bit 3)",           6,  13,  13,   0,   R"("0xC0000087": "0xB")",           -1.0f},
        {"K6 status unreadable",                    6,  13,  13,   0,   R"("0xC0000087": "fails")",         -1.0f},
        {"Geode LX: bits 37:33 + 1",                5,  10,  10,   2,   R"("0x4C000014": "0x0000000A00000000")", 6.0f},
        {"K5 model 2",                              5,  2,   -1,   0,   "",                                 1.75f},
        {"Am5x86",                                  4,  14,  -1,   0,   "",                                 4.0f},
        {"Am486DX",                                 4,  1,   -1,   0,   "",                                 -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simtest::SimMachine sim(std::string(R"({"cpu": {"msr": {)") + c.msr + "}}}",
                                {{"cpuid.txt", simtest::FromFile(cputest::AmdDumpPath("AuthenticAMD0000622_K7_Pluto_CPUID.txt"))}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        ASSERT_TRUE(sim.StartDriver()) << sim.Error();
        ASSERT_TRUE(cputest::OnProcessor(0, [&] {
            std::unique_ptr<CCPUInfos> k;
            if (c.family == 7) k = std::make_unique<AMD_K7_Infos>();
            else if (c.family == 6) k = std::make_unique<AMD_K6_Infos>();
            else if (c.family == 5) k = std::make_unique<AMD_K5_Infos>();
            else k = std::make_unique<AMD_AM486_Infos>();
            CCPUThread t;
            t.baseFamily = c.family, t.baseModel = c.baseModel, t.model = c.model, t.stepping = c.stepping;
            EXPECT_FLOAT_EQ(k->GetMultiplier(&t), c.multiplier);
        }));
    }
}

// The multiplier straps of the K7's hardware configuration (bits 27:24,
// bit 19 above them) follow the FID table of the K7 data sheets, as Linux's
// PowerNow driver lists it in tenths (fid_codes). Codes where the two
// tables part (bit 19 with 0, 2, 9, 14 and 15, which the driver gives as
// 3x, 4x, 22.5x and none) are checked in the case list above or left out.
TEST(AmdLegacyMultiplier, K7StrapsFollowTheFidTable) {
    const int fidCodes[32] = {110, 115, 120, 125, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100, 105,
                              30, 190, 40, 200, 130, 135, 140, 210, 150, 225, 160, 165, 170, 180, -1, -1};
    int checked = 0;
    for (int fid = 0; fid < 32; ++fid) {
        if (fid == 16 || fid == 18 || fid == 25 || fid >= 30) continue;
        SCOPED_TRACE(fid);
        const uint32_t low = static_cast<uint32_t>(fid & 15) << 24 | static_cast<uint32_t>(fid >> 4) << 19;
        char value[16];
        std::snprintf(value, sizeof value, "0x%08X", low);
        simtest::SimMachine sim(std::string(R"({"cpu": {"msr": {"0xC0010015": ")") + value + "\"}}}",
                                {{"cpuid.txt", simtest::FromFile(cputest::AmdDumpPath("AuthenticAMD0000622_K7_Pluto_CPUID.txt"))}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        ASSERT_TRUE(sim.StartDriver()) << sim.Error();
        ASSERT_TRUE(cputest::OnProcessor(0, [&] {
            AMD_K7_Infos k;
            CCPUThread t;
            t.baseFamily = 7, t.baseModel = 10, t.model = 10, t.stepping = 0;
            EXPECT_FLOAT_EQ(k.GetMultiplier(&t), static_cast<float>(fidCodes[fid]) / 10.0f) << value;
        }));
        ++checked;
    }
    EXPECT_EQ(checked, 27);
}

// The cache-size probe answers only under Windows 9x: on this system the
// Am486 keeps what its leaves described and adds no cache. The first K5
// gets its first-level caches.
TEST(AmdLegacyCaches, Am486ProbeAndTheFirstK5) {
    simtest::SimMachine sim("{}", {{"cpuid.txt", simtest::FromFile(cputest::AmdDumpPath("AuthenticAMD0000500_K5_CPUID.txt"))}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    AMD_AM486_Infos am486;
    CCPUThread t;
    am486.ReadCaches(&t);
    EXPECT_EQ(t.FindCache(1, 3), nullptr);

    AMD_K5_Infos k5;
    CCPUThread first;
    first.model = 0;
    k5.ReadCaches(&first);
    ASSERT_NE(first.FindCache(1, 2), nullptr);
    ASSERT_NE(first.FindCache(1, 1), nullptr);
    EXPECT_EQ(first.FindCache(1, 2)->size, 16);
    EXPECT_EQ(first.FindCache(1, 1)->size, 8);
    EXPECT_EQ(first.FindCache(1, 1)->ways, 4);
    EXPECT_EQ(first.FindCache(1, 1)->lineSize, 32);
    CCPUThread later;
    later.model = 1;
    k5.ReadCaches(&later);
    EXPECT_EQ(later.FindCache(1, 1), nullptr);
}

}  // namespace
