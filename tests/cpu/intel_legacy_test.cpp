// The i486, Pentium and P6 family objects: the public dumps of both
// collections (checked against the dumps' own summaries and libcpuid's code
// names), then made-up parts for the model, stepping, strap and platform
// rules no dump shows, and registers that fault.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/sim/cpu.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/intel_legacy.h"
#include "tests/cpu/bound.h"
#include "tests/support/processor_dumps.h"
#include "tests/cpu/made_dump.h"
#include "tests/support/sim_machine.h"

namespace {

using cputest::CpuidLine;

std::string Instlat(const std::string& file) {
    return simtest::TestData("cpuid/instlatx64/GenuineIntel/GenuineIntel" + file + "_CPUID.txt");
}

using cputest::OnCpuid;
using cputest::OnDump;

struct Cache {
    int size, ways, line;
};
Cache CacheOf(const CCPUThread& r, int level, int type) {
    CCacheDescriptor* c = r.FindCache(level, type);
    return c ? Cache{c->size, c->ways, c->lineSize} : Cache{-1, -1, -1};
}

struct InstlatCase {
    const char* file;
    const char* name;
    CPU_CLASS classCode;
    const char* codeName;
    const char* revision;
    int packageCode;
    float technology;
    float multiplier;
    int ratedBus, stockClock;
    Cache l1d, l1i, l1u;
};

TEST(IntelLegacy, NamesTheInstlatDumps) {
    const Cache none{-1, -1, -1};
    const InstlatCase cases[] = {
        // dump                   name                          class      code name    rev     package  tech   mult   bus  stock  L1 data       L1 instruction  L1 unified
        {"0000480_486",           "Intel DX4",                  0x1000205, "P24C",      "A",    0x1002A, 0.6f,  -1.0f, -1,  -1,    none,         none,           {16, 4, -1}},
        {"0000517_P5",            "Intel Pentium",              0x1000401, "P5",        "D1",   0x10001, 0.8f,  1.0f,  -1,  -1,    {8, 2, 32},   {8, 2, 32},     none},
        {"0000525_P54C",          "Intel Pentium",              0x1000401, "P54C",      "C2",   0x10002, 0.6f,  -1.0f, -1,  -1,    {8, 2, 32},   {8, 2, 32},     none},
        // Model 9, the Quark core: the vendor object's name stays.
        {"0000590_Clanton_03",    "Intel P5",                   0x1000400, "",          "",     -1,      -1.0f, -1.0f, -1,  -1,    none,         none,           none},
        // MSR 0x2A strap code 1 on a 66 MHz bus: 3 x 66.67.
        {"0000617_P6",            "Intel Pentium Pro",          0x1000801, "P6",        "sA1",  0x10005, 0.35f, 3.0f,  66,  200,   {8, 2, 32},   {8, 4, 32},     none},
        {"0000632_P2OD",          "Intel Pentium II Overdrive", 0x1000802, "Deschutes", "tdB0", 0x10005, 0.25f, -1.0f, -1,  -1,    {16, 4, 32},  {16, 4, 32},    none},
        // Platform id 2 (the Xeon bit), 5.5 x 100 MHz, 1 MB of level 2.
        {"0000673_P3_Tanner",     "Intel Pentium III Xeon",     0x100080A, "Tanner",    "kC0",  0x20004, 0.25f, 5.5f,  100, 550,   {16, 4, 32},  {16, 4, 32},    none},
        {"00006A4_P3_Cascades",   "Intel Pentium III Xeon",     0x100080A, "Cascades",  "B0",   0x20004, 0.18f, -1.0f, -1,  -1,    {16, 4, 32},  {16, 4, 32},    none},
    };
    for (const InstlatCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string dump = Instlat(c.file);
        OnDump(dump, "{}", [&](CCPUThread& r, CCPUInfos&) {
            cputest::ExpectPart(r, {c.name, c.classCode, c.codeName, c.revision, c.packageCode, c.stockClock, c.ratedBus},
                                dump, cputest::kTypeGivesTheClock | cputest::kAliasAndStepping);
            EXPECT_FLOAT_EQ(r.technology, c.technology);
            EXPECT_EQ(r.GetMultiplier(), c.multiplier);
            const Cache got[3] = {CacheOf(r, 1, 1), CacheOf(r, 1, 2), CacheOf(r, 1, 3)};
            const Cache want[3] = {c.l1d, c.l1i, c.l1u};
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(got[i].size, want[i].size) << i;
                EXPECT_EQ(got[i].ways, want[i].ways) << i;
                EXPECT_EQ(got[i].line, want[i].line) << i;
            }
        });
    }
}

// The code name libcpuid gives in parentheses ("Pentium III (Katmai)").
std::string LibcpuidCodeName(const std::string& path) {
    const std::vector<std::string> block = cputest::ExpectedBlock(path);
    if (block.size() < 33) return {};
    const std::string& line = block[31];
    const size_t open = line.find(" (");
    return open == std::string::npos ? "" : line.substr(open + 2, line.size() - open - 3);
}

TEST(IntelLegacy, NamesTheLibcpuidP6Dumps) {
    struct Case {
        const char* file;
        const char* name;
        CPU_CLASS classCode;
        const char* revision;
        int ratedBus;
    };
    const Case cases[] = {
        // file                                     name                       class      revision  bus
        // No registers: a Katmai runs a 100 MHz bus.
        {"intel-pentium-iii-katmai",                "Intel Pentium III",       0x1000806, "kC0",    100},
        {"intel-pentium-iii-coppermine",            "Intel Pentium III E",     0x1000806, "cD0",    -1},
        {"intel-celeron-coppermine",                "Intel Celeron",           0x1000809, "cD0",    -1},
        // 256 KB on the die: the Mobile Pentium II, not the Mobile Celeron.
        {"intel-pentium-ii-dixon",                  "Intel Mobile Pentium II", 0x1000803, "dmmA0",  -1},
        {"intel-pentium-iii-cpu-family-1266mhz",    "Intel Pentium III-S",     0x1000808, "tA1",    -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = simtest::TestData(std::string("cpuid/libcpuid/intel/ia-32/p6/") + c.file + ".test");
        OnDump(path, "{}", [&](CCPUThread& r, CCPUInfos&) {
            EXPECT_STREQ(r.name, c.name);
            EXPECT_EQ(r.classCode, c.classCode);
            EXPECT_EQ(r.codeName, LibcpuidCodeName(path));
            EXPECT_STREQ(r.revision, c.revision);
            EXPECT_EQ(r.ratedBusClock, c.ratedBus);
            EXPECT_EQ(r.packageCode, -1) << "no platform id";
        });
    }
}

// ------------------------------------------------------------ made-up parts

const std::string kVendor1 = CpuidLine(0, 1, 0x756E6547, 0x6C65746E, 0x49656E69);
const std::string kVendor2 = CpuidLine(0, 2, 0x756E6547, 0x6C65746E, 0x49656E69);

// An i486 or Pentium: leaf 1 alone, with TSC and MSRs.
std::string Early(uint32_t signature) { return kVendor1 + CpuidLine(1, signature, 0, 0, 0x1BF); }

TEST(IntelLegacy, I486AndPentiumRows) {
    struct Case {
        uint32_t signature;  // leaf 1 EAX: type 13:12, model 7:4, stepping 3:0
        const char* name;
        CPU_CLASS classCode;
        const char* codeName;
        const char* revision;
        int packageCode;
        float multiplier;
        int cacheKB;  // the unified (i486) or each split (P5) level-1 cache
    };
    const Case cases[] = {
        // leaf 1   name                              class      code name   revision    package  mult   L1 KB
        {0x0414,    "Intel i486DX-S",                 0x1000203, "P4",       "aA0/aA1",  0x1002A, 1.0f,  8},
        {0x0421,    "Intel i487SX",                   0x1000201, "P23",      "B0",       0x1002A, 1.0f,  8},
        {0x042A,    "Intel i486SX-J",                 0x1000201, "P23",      "aA0/aA1",  0x1002A, 1.0f,  8},
        {0x0435,    "Intel i486DX2-S",                0x1000204, "P24",      "aB0/aC0",  0x1002A, 2.0f,  8},
        {0x0470,    "Intel i486DX2-WB",               0x1000204, "P24D",     "A",        0x1002A, 2.0f,  8},
        {0x0490,    "Intel DX4-WB",                   0x1000205, "P24C",     "",         0x1002A, -1.0f, 16},
        // Model 6 keeps the generation's name, and has no cache row.
        {0x0460,    "Intel i486",                     0x1000200, "P4",       "",         0x1002A, -1.0f, -1},
        // The OverDrive bit (type 1): a suffix, no package, twice the board.
        {0x1525,    "Intel Pentium OverDrive",        0x1000401, "P54C",     "C2",       -1,      2.0f,  8},
        {0x0525,    "Intel Pentium",                  0x1000401, "P54C",     "C2",       0x10002, -1.0f, 8},
        {0x1543,    "Intel Pentium MMX OverDrive",    0x1000402, "P55C",     "MXB1",     0x10004, -1.0f, 16},
        {0x0581,    "Intel Mobile Pentium MMX",       0x1000402, "Tillamook", "MYA0",    0x10003, -1.0f, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnCpuid(Early(c.signature), "{}", [&](CCPUThread& r, CCPUInfos&) {
            EXPECT_STREQ(r.name, c.name);
            EXPECT_EQ(r.classCode, c.classCode);
            EXPECT_STREQ(r.codeName, c.codeName);
            EXPECT_STREQ(r.revision, c.revision);
            EXPECT_EQ(r.packageCode, c.packageCode);
            EXPECT_EQ(r.GetMultiplier(), c.multiplier);
            const bool i486 = (c.signature >> 8 & 0xF) == 4;
            EXPECT_EQ(CacheOf(r, 1, i486 ? 3 : 1).size, c.cacheKB);
            if (i486) {
                EXPECT_EQ(r.cyclesPerAAM, 15.0f);
            } else {
                EXPECT_EQ(r.mobile, (c.signature >> 4 & 0xF) >= 7);
            }
        });
    }
}

// The P24T runs at 2.5 times its board from 42 MHz on, by the clock the
// record measures on the virtual clock.
TEST(IntelLegacy, P24TMultiplierFromTheMeasuredClock) {
    struct Case {
        int mhz;
        float multiplier;
    };
    const Case cases[] = {
        // MHz  multiplier
        {63,    2.5f},
        {42,    2.5f},
        {33,    1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mhz);
        OnCpuid(Early(0x1531), R"({"cpu": {"tsc_mhz": )" + std::to_string(c.mhz) + "}}", [&](CCPUThread& r, CCPUInfos&) {
            EXPECT_STREQ(r.name, "Intel Pentium Overdrive");
            EXPECT_EQ(r.packageCode, 0x10067);
            EXPECT_EQ(r.GetMultiplier(), c.multiplier);
        });
    }
}

// A P6 part: leaf 1 (signature, brand id), leaf 2 with a level-2 code, and
// the registers the family reads.
std::string P6(uint32_t signature, int brandId, int l2Code) {
    return kVendor2 + CpuidLine(1, signature, static_cast<uint32_t>(brandId), 0, 0x0387FBFF) +
           CpuidLine(2, 0x03020101, 0, 0, 0x0C040800u | static_cast<uint32_t>(l2Code));
}
std::string Msr(const std::string& values) { return R"({"cpu": {"msr": {)" + values + "}}}"; }
// MSR 0x17 with platform id `id` in bits 52:50.
std::string PlatformId(int id) {
    char text[48];
    std::snprintf(text, sizeof text, "\"0x17\": \"0x%llX\"", static_cast<unsigned long long>(id) << 50);
    return text;
}
// MSR 0x2A with strap code `code` (bits 25:22), bit 27 and the bus code (bits 19:18).
std::string Strap(int code, int bit27, int bus) {
    char text[48];
    std::snprintf(text, sizeof text, "\"0x2A\": \"0x%X\"", code << 22 | bit27 << 27 | bus << 18);
    return text;
}

TEST(IntelLegacy, P6Rules) {
    struct Case {
        const char* what;
        uint32_t signature;
        int brandId, l2Code;
        std::string msr;
        const char* name;
        CPU_CLASS classCode;
        const char* codeName;
        const char* revision;
        int packageCode;
        float multiplier;
        int ratedBus, stockClock;
    };
    const Case cases[] = {
        // what                                      leaf 1  brand L2    MSRs                                            name                         class      code name     rev    package  mult  bus  stock
        {"Coppermine E at 133: 7 x 133.34 = 933",    0x0683, 2,    0x82, Strap(9, 0, 1),                                 "Intel Pentium III EB",      0x1000806, "Coppermine", "cB0", -1,      7.0f, 133, 933},
        {"Coppermine stepping 1 reads T1",           0x0681, 0,    0x82, Strap(3, 0, 2),                                 "Intel Pentium III",         0x1000806, "",           "cA2", -1,      5.0f, 100, 500},
        {"Coppermine stepping 2 reads T0",           0x0682, 0,    0x82, Strap(3, 0, 2),                                 "Intel Pentium III",         0x1000806, "",           "",    -1,      2.0f, 100, 200},
        {"Coppermine with bit 27: T2",               0x0686, 0,    0x82, Strap(1, 1, 2),                                 "Intel Pentium III",         0x1000806, "",           "cC0", -1,      11.0f, 100, 1100},
        // The brand ids 2 and 3 strap 66 for their 100 MHz bus.
        {"brand id 3: Cascades on a 100 MHz bus",    0x068A, 3,    0x82, Strap(11, 0, 0),                                "Intel Pentium III Xeon",    0x100080A, "Cascades",   "cD0", -1,      6.0f, 100, 600},
        {"Tualatin, bit 27 set: T5",                 0x06B1, 4,    0x83, Strap(0, 1, 1),                                 "Intel Pentium III-S",       0x1000808, "Tualatin",   "tA1", -1,      9.0f, 133, 1200},
        {"Tualatin, bit 27 clear: T4",               0x06B4, 6,    0x83, Strap(0, 0, 1),                                 "Intel Pentium III-M",       0x1000807, "Tualatin",   "tB1", -1,      12.0f, 133, 1600},
        {"Cascades 2 MB, bit 27: T3",                0x06A1, 0,    0x45, Strap(2, 1, 2),                                 "Intel Pentium III Xeon",    0x100080A, "Cascades",   "A1",  0x20004, 4.0f, 100, 400},
        // The strap says 66; Identify makes it 100, and the stock clock
        // follows (5 x 100, not 5 x 66.67).
        {"Katmai on a 66 strap",                     0x0672, 0,    0x43, Strap(0, 0, 0),                                 "Intel Pentium III",         0x1000806, "Katmai",     "kB0", -1,      5.0f, 100, 500},
        {"Katmai kC0 on a 66 strap",                 0x0673, 0,    0x43, Strap(4, 0, 0),                                 "Intel Pentium III",         0x1000806, "Katmai",     "kC0", -1,      5.5f, 100, 550},
        {"Katmai B on a 133 MHz bus",                0x0673, 0,    0x43, Strap(4, 0, 1) + ", " + PlatformId(4),          "Intel Pentium III B",       0x1000806, "Katmai",     "kC0", 0x1000E, 5.5f, 133, 733},
        {"mobile Coppermine, platform bit 2",        0x0686, 0,    0x82, PlatformId(5),                                  "Intel Pentium III",         0x1000806, "",           "cC0", 0x10014, -1.0f, -1, -1},
        {"desktop Coppermine, platform bit 2",       0x0686, 0,    0x82, PlatformId(4),                                  "Intel Pentium III",         0x1000806, "",           "cC0", 0x1000F, -1.0f, -1, -1},
        {"desktop Coppermine, platform 0",           0x0686, 0,    0x82, PlatformId(0),                                  "Intel Pentium III",         0x1000806, "",           "cC0", 0x20002, -1.0f, -1, -1},
        {"Xeon Coppermine, platform 2",              0x0686, 0,    0x82, PlatformId(2),                                  "Intel Pentium III",         0x1000806, "",           "cC0", 0x20004, -1.0f, -1, -1},
        {"512 KB Deschutes",                         0x0652, 0,    0x43, PlatformId(0),                                  "Intel Pentium II",          0x1000802, "Deschutes",  "dB0", 0x20001, -1.0f, -1, -1},
        {"2 MB Deschutes: Drake",                    0x0652, 0,    0x45, PlatformId(2),                                  "Intel Pentium II Xeon",     0x1000805, "Drake",      "dB0", 0x20004, -1.0f, -1, -1},
        {"Deschutes without the cache: Covington",   0x0652, 0,    0x40, R"("0x11E": "0x800000")",                       "Intel Celeron",             0x1000804, "Covington",  "dB0", 0x20003, -1.0f, -1, -1},
        // dA1 has no platform register: the Slot 1 package of the row stays.
        {"dA1 without the platform register",        0x0651, 0,    0x43, PlatformId(1),                                  "Intel Pentium II",          0x1000802, "Deschutes",  "dA1", 0x20001, -1.0f, -1, -1},
        {"mobile Deschutes: Tonga",                  0x0652, 0,    0x42, PlatformId(1),                                  "Intel Mobile Pentium II",   0x1000802, "Tonga",      "dB0", 0x20005, -1.0f, -1, -1},
        {"Mendocino mB0, PPGA",                      0x0665, 0,    0x41, PlatformId(4),                                  "Intel Celeron",             0x1000804, "Mendocino",  "mB0", 0x1000E, -1.0f, -1, -1},
        {"Dixon with 128 KB: Mobile Celeron",        0x066A, 0,    0x41, "",                                             "Intel Mobile Celeron",      0x1000804, "Dixon",      "dpcA0", 0x10014, -1.0f, -1, -1},
        {"Tualatin tA0 is a sample",                 0x06B0, 7,    0x83, "",                                             "Mobile Celeron",            0x1000809, "Tualatin",   "tA0", -1,      -1.0f, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnCpuid(P6(c.signature, c.brandId, c.l2Code), Msr(c.msr), [&](CCPUThread& r, CCPUInfos& f) {
            ASSERT_NE(dynamic_cast<Intel_P6_Infos*>(&f), nullptr);
            EXPECT_STREQ(r.name, c.name);
            EXPECT_EQ(r.classCode, c.classCode);
            EXPECT_STREQ(r.codeName, c.codeName);
            EXPECT_STREQ(r.revision, c.revision);
            EXPECT_EQ(r.packageCode, c.packageCode);
            EXPECT_EQ(r.GetMultiplier(), c.multiplier);
            EXPECT_EQ(r.ratedBusClock, c.ratedBus);
            EXPECT_EQ(r.stockClock, c.stockClock);
            EXPECT_EQ(r.engineeringSample, c.signature == 0x06B0 ? 1 : 0);
        });
    }
}

// Every strap code of every table, at the models and steppings that choose
// them: the tables are the published ones, read back through the registers.
TEST(IntelLegacy, P6StrapTablesByModel) {
    struct Case {
        uint32_t signature;
        int bit27;
        float ratios[16];
    };
    const Case cases[] = {
        // leaf 1  bit 27  ratios of codes 0 to 15
        {0x0673,   0,      {5, 3, 4, 2, 5.5f, 3.5f, 4.5f, 2.5f, 3.5f, 7, 8, 6, 2, 7.5f, 1.5f, 6.5f}},
        {0x0673,   1,      {5, 3, 4, 2, 5.5f, 3.5f, 4.5f, 2.5f, 3.5f, 7, 8, 6, 2, 7.5f, 1.5f, 6.5f}},
        {0x0680,   1,      {5, 3, 4, 5, 5.5f, 3.5f, 4.5f, 5.5f, 6, 7, 8, 6, 6.5f, 7.5f, 1.5f, 6.5f}},
        {0x0683,   1,      {9, 11, 12, 2, 9.5f, 11.5f, 8.5f, 2.5f, 3.5f, 7, 8, 10, 2, 7.5f, 1.5f, 10.5f}},
        {0x06A0,   1,      {9, 11, 4, 2, 9.5f, 11.5f, 8.5f, 2.5f, 3.5f, 7, 8, 10, 2, 7.5f, 1.5f, 10.5f}},
        {0x06B1,   0,      {12, 3.5f, 3.5f, 4, 5.5f, 3.5f, 11.5f, 3.5f, 16, 7, 8, 6, 4, 7.5f, 3.5f, 6.5f}},
        {0x06B1,   1,      {9, 11, 12, 3.5f, 9.5f, 3.5f, 8.5f, 3.5f, 3.5f, 3.5f, 13, 10, 14, 3.5f, 15, 10.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.signature) + " bit 27 " + std::to_string(c.bit27));
        simtest::SimMachine sim(Msr(Strap(0, c.bit27, 2)), {{"cpuid.txt", P6(c.signature, 0, 0x82)}});
        auto& cpu = *dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
        cputest::OnFamily<Intel_P6_Infos>(sim, [&](CCPUThread& r, Intel_P6_Infos&) {
            std::vector<uint64_t> straps;
            for (int code = 0; code < 16; ++code) straps.push_back(static_cast<uint64_t>(code << 22 | c.bit27 << 27));
            cpu.QueueMsrReads(0, 0x2A, straps);
            for (int code = 0; code < 16; ++code) EXPECT_EQ(r.GetMultiplier(), c.ratios[code]) << "code " << code;
        });
    }
}

// Without any of its registers a P6 part names itself from the identification
// alone: no platform id and package, no multiplier, bus or stock clock, and
// the Deschutes decision by the cache size.
TEST(IntelLegacy, P6WithoutRegisters) {
    OnCpuid(P6(0x0652, 0, 0x45), "{}", [](CCPUThread& r, CCPUInfos&) {
        EXPECT_STREQ(r.name, "Intel Pentium II Xeon");
        EXPECT_STREQ(r.codeName, "Drake");
        EXPECT_EQ(r.platformId, -1);
        EXPECT_EQ(r.packageCode, -1);
        EXPECT_EQ(r.GetMultiplier(), -1.0f);
        EXPECT_EQ(r.ratedBusClock, -1);
        EXPECT_EQ(r.stockClock, -1);
    });
    // Model 9 is a Pentium M, not a P6 row: the family object is not made.
    simtest::SimMachine sim("{}", {{"cpuid.txt", P6(0x0695, 0, 0x82)}});
    ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    ASSERT_TRUE(cputest::OnIdentified(0, [](CCPUThread& r) {
        EXPECT_EQ(dynamic_cast<Intel_P6_Infos*>(r.GetFamilyInfos()), nullptr);
    }));
}

// The host: only an Intel processor of these generations gets one of these
// objects; any other machine (this one is an AMD guest) gets none, and
// identifying it reads none of their registers.
TEST(IntelLegacy, TheHostGetsTheObjectOnlyOfItsGeneration) {
    ASSERT_TRUE(cputest::OnIdentified(0, [](CCPUThread& r) {
        const bool intel = std::string(r.vendorString) == "GenuineIntel";
        const bool p6 = r.family == 6 && r.model >= 1 && r.model <= 11 && r.model != 2 && r.model != 4 &&
                        r.model != 9;
        CCPUInfos* f = r.GetFamilyInfos();
        EXPECT_EQ(dynamic_cast<Intel_P4_Infos*>(f) != nullptr, intel && r.family == 4);
        EXPECT_EQ(dynamic_cast<Intel_P5_Infos*>(f) != nullptr, intel && r.family == 5);
        EXPECT_EQ(dynamic_cast<Intel_P6_Infos*>(f) != nullptr, intel && p6);
    }));
}

}  // namespace
