// The Netburst family object: the public dumps of both collections (checked
// against the dumps' own summaries and libcpuid's code names), the naming
// trees and processor numbers on made-up records, and on simulated machines
// the bus and ratio registers, the caches by byte position, the thermal
// sensor, the bus clock from the driver's clock and registers that fault.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/sim/cpu.h"
#include "sdk/core/sensor.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid.h"
#include "sdk/cpu/intel_netburst.h"
#include "sdk/cpu/legacy_probes.h"
#include "tests/cpu/bound.h"
#include "tests/support/processor_dumps.h"
#include "tests/cpu/made_dump.h"
#include "tests/support/sim_machine.h"

namespace {

using cputest::CpuidLine;

std::string Instlat(const std::string& file) {
    return simtest::TestData("cpuid/instlatx64/GenuineIntel/GenuineIntel" + file + "_CPUID.txt");
}
std::string Libcpuid(const std::string& file) {
    return simtest::TestData("cpuid/libcpuid/intel/x86-64/netburst/" + file + ".test");
}
std::string Msr(const std::string& values) { return R"({"cpu": {"msr": {)" + values + "}}}"; }

template <class Work>
void OnMachine(const std::string& json, const std::map<std::string, std::string>& files, Work work) {
    simtest::SimMachine sim(json, files);
    cputest::OnFamily<Intel_Netburst_Infos>(sim, work);
}

struct DumpCase {
    const char* file;
    const char* name;
    CPU_CLASS classCode;
    const char* codeName;
    const char* revision;
    int packageCode;
    int ratedBus, stockClock;
    int engineeringSample;
};

TEST(IntelNetburst, NamesTheInstlatDumps) {
    const DumpCase cases[] = {
        // dump                      name                    class      code name     rev   package  bus  stock  ES
        // No platform register and no ratio strap in the dump.
        {"0000F0A_P4_Willamette",    "Intel Pentium 4",      0x1001001, "Willamette", "C1", -1,      100, -1,    0},
        {"0000F24_P4_Northwood",     "Intel Pentium 4",      0x1001001, "Northwood",  "B0", 0x10017, 100, 1600,  0},
        // 256 KB of level 2 and x86-64 at 19 x 133.34: the Celeron D 326.
        {"0000F41_P4_Prescott",      "Intel Celeron 326",    0x1001006, "Prescott",   "E0", 0x1001C, 133, 2533,  0},
        {"0000F44_P4_Smithfield",    "Intel Pentium D 820",  0x1001008, "SmithField", "A0", 0x1001C, 200, 2800,  0},
        // Platform 1 is the MP socket; bit 49 clear marks a sample. The
        // stock clock is the control's highest ratio (18) x 166.67.
        {"0000F66_P4_Tulsa",         "Intel Xeon MP 7120N",  0x1001007, "Tulsa",      "A0", 0x1001B, 166, 3000,  1},
    };
    for (const DumpCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string dump = Instlat(c.file);
        OnMachine("{}", {{"cpuid.txt", "@" + dump}}, [&](CCPUThread& r, Intel_Netburst_Infos&) {
            EXPECT_STREQ(r.name, c.name);
            EXPECT_EQ(r.classCode, c.classCode);
            EXPECT_STREQ(r.codeName, c.codeName);
            EXPECT_STREQ(r.revision, c.revision);
            EXPECT_EQ(r.packageCode, c.packageCode);
            EXPECT_EQ(r.ratedBusClock, c.ratedBus);
            EXPECT_EQ(r.stockClock, c.stockClock);
            EXPECT_EQ(r.engineeringSample, c.engineeringSample);
            EXPECT_EQ(r.busMultiplier, 4);
            // None of these dumps has a valid thermal reading.
            EXPECT_EQ(r.coreTemperatureSensor, nullptr);
            EXPECT_EQ(r.UpdateTemperatures(), -1.0f);
            // The dump's own summary, where it has one, agrees.
            const std::string alias = cputest::InstlatSummary(dump, "CPU Alias"),
                              stepping = cputest::InstlatSummary(dump, "CPU Stepping"),
                              type = cputest::InstlatSummary(dump, "CPU Type");
            if (!alias.empty()) {
                EXPECT_NE(cputest::Lower(alias).find(cputest::Lower(r.codeName)), std::string::npos) << alias;
            }
            if (!stepping.empty()) {
                EXPECT_NE(stepping.find(r.revision), std::string::npos) << stepping;
            }
            if (!type.empty()) {
                EXPECT_NE(type.find(std::to_string(r.stockClock) + " MHz"), std::string::npos) << type;
            }
        });
    }
}

// Northwood's leaf 2 puts its caches at fixed bytes: EAX byte 3 the data
// cache, EDX bytes 1, 2 and 0 the trace, level-2 and level-3 caches; 0x40
// (no level 3) adds nothing.
TEST(IntelNetburst, CachesByBytePosition) {
    OnMachine("{}", {{"cpuid.txt", simtest::FromFile(Instlat("0000F24_P4_Northwood"))}}, [](CCPUThread& r, Intel_Netburst_Infos&) {
        struct Want {
            int level, type, size, ways, line, code;
        };
        const Want want[] = {
            // level type  size  ways  line  code
            {  1,    1,    8,    4,    64,   0x66},
            {  1,    4,    12,   8,    -1,   0x70},
            {  2,    3,    512,  8,    64,   0x7B},
        };
        for (const Want& w : want) {
            CCacheDescriptor* c = r.FindCache(w.level, w.type);
            ASSERT_NE(c, nullptr) << w.code;
            EXPECT_EQ(c->size, w.size) << w.code;
            EXPECT_EQ(c->ways, w.ways) << w.code;
            EXPECT_EQ(c->lineSize, w.line) << w.code;
            EXPECT_EQ(c->descriptorCode, w.code);
            EXPECT_EQ(c->sharingCount, 1) << w.code;
        }
        EXPECT_EQ(r.FindCache(3, 3), nullptr);
        EXPECT_EQ(r.GetMultiplier(), 16.0f) << "MSR 0x2C bits 31:24";
    });
}

std::string LibcpuidCodeName(const std::string& path) {
    const std::vector<std::string> block = cputest::ExpectedBlock(path);
    if (block.size() < 33) return {};
    const std::string& line = block[31];
    const size_t open = line.find(" (");
    return open == std::string::npos ? "" : line.substr(open + 2, line.size() - open - 3);
}

TEST(IntelNetburst, NamesTheLibcpuidDumps) {
    struct Case {
        const char* file;
        std::string msr;  // the dumps carry none
        const char* name;
        CPU_CLASS classCode;
        const char* revision;
        int stockClock;
    };
    // Platform 4 (the 775 socket) and 2, bit 49 set on production parts;
    // 16 x 200 MHz and 23 x 133.34 MHz.
    const std::string p4 = R"("0x17": "0x0012000000000000")", p2 = R"("0x17": "0x000A000000000000")";
    const Case cases[] = {
        // file                                MSRs                                      name                              class      rev   stock
        // The Extreme Edition's stock clock is its brand's 3.46 GHz, which has no number.
        {"intel-pentium-extreme-edition-955",  "",                                       "Intel Pentium Extreme Edition",  0x1001009, "B1", 3466},
        // 2 MB of level 2 at 3200 MHz: 540 + 100.
        {"intel-pentium-4-640",                p4 + R"(, "0x2C": "0x10020010")",         "Intel Pentium 4 640",            0x1001003, "N0", 3200},
        {"intel-celeron-d-347",                p2 + R"(, "0x2C": "0x17010017")",         "Intel Celeron D 347",            0x1001006, "D0", 3066},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = Libcpuid(c.file);
        OnMachine(Msr(c.msr), {{"cpuid.txt", "@" + path}}, [&](CCPUThread& r, Intel_Netburst_Infos&) {
            EXPECT_STREQ(r.name, c.name);
            EXPECT_EQ(r.classCode, c.classCode);
            EXPECT_EQ(r.codeName, LibcpuidCodeName(path));
            EXPECT_STREQ(r.revision, c.revision);
            EXPECT_EQ(r.stockClock, c.stockClock);
        });
    }
}

// ------------------------------------------------------------ naming trees

struct NamingCase {
    const char* what;
    int model, stepping, platformId, cores, logical, l2, l3, clock, bus;
    int vt, x64, mobile, xeon, celeron;
    const char* brand;
    const char* name;
    CPU_CLASS classCode;
    const char* codeName;
    int packageCode;
    int logicalAfter;
};

// A record with these facts, named by a family object whose flags
// Initialize would have set.
void Name(const NamingCase& c, CCPUThread* r) {
    r->model = c.model;
    r->stepping = c.stepping;
    r->platformId = c.platformId;
    r->coresPerPackage = c.cores;
    r->logicalPerPackage = c.logical;
    if (c.l2) r->FindOrAddCache(2, 3)->size = c.l2;
    if (c.l3) r->FindOrAddCache(3, 3)->size = c.l3;
    r->stockClock = c.clock;
    r->ratedBusClock = c.bus;
    r->virtualisation = c.vt;
    r->featureFlags[FeatureOfId(CPU_FEATURE_X86_64).flag - 1] = c.x64;
    r->mobile = c.mobile;
    r->SetBrandString(c.brand);
    Intel_Netburst_Infos f;
    f.hyperThreading = c.logical > c.cores;
    f.xeon = c.xeon;
    f.celeron = c.celeron;
    f.Identify(r);
}

TEST(IntelNetburst, NamingTrees) {
    const char* E = "";
    const NamingCase cases[] = {
        // what                                    mod st P   C  L  L2    L3    MHz   bus VT 64 mob Xe Ce brand                                       name                                 class      code name      package  logical
        {"652: 2 MB, VT, two threads made",        4,  3, 4,  1, 1, 2048, 0,    3400, 200, 1, 1, 0,  0, 0, E,                                           "Intel Pentium 4 652",               0x1001003, "Prescott",    0x1001C, 2},
        {"650 without VT",                         4,  3, 4,  1, 1, 2048, 0,    3400, 200, 0, 1, 0,  0, 0, E,                                           "Intel Pentium 4 650",               0x1001003, "Prescott",    0x1001C, 2},
        {"552: x86-64, HT on the 133 MHz bus",     4,  3, 4,  1, 2, 1024, 0,    3400, 133, 0, 1, 0,  0, 0, E,                                           "Intel Pentium 4 552",               0x1001003, "Prescott",    0x1001C, 2},
        {"551: x86-64 on the 200 MHz bus",         4,  3, 4,  1, 2, 1024, 0,    3400, 200, 0, 1, 0,  0, 0, E,                                           "Intel Pentium 4 551",               0x1001003, "Prescott",    0x1001C, 2},
        {"519K: the 3066 text",                    4,  3, 4,  1, 1, 1024, 0,    3066, 133, 0, 1, 0,  0, 0, E,                                           "Intel Pentium 4 519K",              0x1001001, "Prescott",    0x1001C, 1},
        {"desktop numbers need the 775 socket",    4,  3, 2,  1, 1, 1024, 0,    3400, 200, 0, 1, 0,  0, 0, E,                                           "Intel Pentium 4",                   0x1001001, "Prescott",    0x10017, 1},
        {"Celeron D 355 stays 355 with x86-64",    4,  1, 4,  1, 1, 256,  0,    3333, 133, 0, 1, 0,  0, 0, E,                                           "Intel Celeron 355",                 0x1001006, "Prescott",    0x1001C, 1},
        {"Celeron D 350 becomes 351",              4,  1, 4,  1, 1, 256,  0,    3200, 133, 0, 1, 0,  0, 0, E,                                           "Intel Celeron 351",                 0x1001006, "Prescott",    0x1001C, 1},
        {"266 MHz bus: Extreme Edition",           4,  3, 4,  1, 2, 2048, 0,    3733, 266, 0, 1, 0,  0, 0, E,                                           "Intel Pentium 4 Extreme Edition",   0x1001004, "Prescott",    0x1001C, 2},
        {"mobile Prescott 552",                    3,  4, 3,  1, 2, 1024, 0,    3466, 133, 0, 0, 1,  0, 0, E,                                           "Intel Pentium 4 552",               0x1001002, "Prescott",    0x10017, 2},
        {"model 3: 520 on the 200 MHz bus",        3,  4, 4,  1, 2, 1024, 0,    2800, 200, 0, 0, 0,  0, 0, E,                                           "Intel Pentium 4 520",               0x1001003, "Prescott",    0x1001C, 2},
        {"model 3: 524 with two threads",          3,  4, 4,  1, 2, 1024, 0,    3066, 133, 0, 0, 0,  0, 0, E,                                           "Intel Pentium 4 524",               0x1001003, "Prescott",    0x1001C, 2},
        {"model 3 platform 0: Nocona",             3,  4, 0,  1, 2, 1024, 0,    3600, 200, 0, 1, 0,  0, 0, E,                                           "Intel Xeon",                        0x1001007, "Nocona",      0x1001B, 2},
        {"an unknown stock clock: no number",      3,  4, 4,  1, 1, 256,  0,    -1,   133, 0, 0, 0,  0, 0, E,                                           "Intel Celeron",                     0x1001006, "Prescott",    0x1001C, 1},
        {"Pentium D 930 with VT",                  6,  4, 2,  2, 2, 2048, 0,    3000, 200, 1, 1, 0,  0, 0, E,                                           "Intel Pentium D 930",               0x1001008, "Presler",     0x1001C, 2},
        {"Pentium D 925 without",                  6,  4, 2,  2, 2, 2048, 0,    3000, 200, 0, 1, 0,  0, 0, E,                                           "Intel Pentium D 925",               0x1001008, "Presler",     0x1001C, 2},
        {"Cedar Mill 651",                         6,  5, 2,  1, 2, 2048, 0,    3400, 200, 1, 1, 0,  0, 0, E,                                           "Intel Pentium 4 651",               0x1001003, "Cedar Mill",  0x1001C, 2},
        {"Dempsey 5070",                           6,  4, 0,  2, 4, 2048, 0,    3466, 266, 1, 1, 0,  0, 0, E,                                           "Intel Xeon DP 5070",                0x1001007, "Dempsey",     0x1001D, 4},
        {"Tulsa 7120M on the 200 MHz bus",         6,  8, 5,  2, 4, 1024, 8192, 3000, 200, 1, 1, 0,  0, 0, E,                                           "Intel Xeon MP 7120M",               0x1001007, "Tulsa",       0x1001B, 4},
        {"Paxville 7041",                          4,  8, 1,  2, 4, 2048, 0,    3000, 200, 1, 1, 0,  0, 0, E,                                           "Intel Xeon 7041",                   0x1001007, "Paxville",    0x1001B, 4},
        {"Irwindale by its 2 MB",                  4,  3, 0,  1, 2, 2048, 0,    3600, 200, 0, 1, 0,  0, 0, E,                                           "Intel Xeon",                        0x1001007, "Irwindale",   0x1001B, 2},
        {"Cranford on platform 5",                 4,  1, 5,  1, 2, 1024, 0,    3600, 166, 0, 1, 0,  0, 0, E,                                           "Intel Xeon",                        0x1001007, "Cranford",    0x1001B, 2},
        {"Potomac by its level 3",                 4,  1, 1,  1, 2, 1024, 8192, 3333, 166, 0, 1, 0,  0, 0, E,                                           "Intel Xeon",                        0x1001007, "Potomac",     0x1001B, 2},
        // The Extreme Edition's stock clock comes from its brand string.
        {"Smithfield Extreme Edition 840",         4,  7, 4,  2, 4, 1024, 0,    2800, 200, 0, 1, 0,  0, 0, "Intel(R) Pentium(R) CPU 3.20GHz",           "Intel Pentium Extreme Edition 840", 0x1001009, "SmithField",  0x1001C, 4},
        {"Northwood with 2 MB of level 3: EE",     2,  5, 2,  1, 2, 512,  2048, 3200, 200, 0, 0, 0,  0, 0, E,                                           "Intel Pentium 4 Extreme Edition",   0x1001004, "Gallatin",    0x10017, 2},
        {"Xeon Northwood with level 3: Gallatin",  2,  5, 2,  1, 2, 512,  1024, 2800, 133, 0, 0, 0,  1, 0, E,                                           "Intel Xeon",                        0x1001007, "Gallatin",    0x1001B, 2},
        {"Xeon Northwood without: Prestonia",      2,  7, 2,  1, 2, 512,  0,    2800, 133, 0, 0, 0,  1, 0, E,                                           "Intel Xeon",                        0x1001007, "Prestonia",   0x1001B, 2},
        {"model 0, platform 2: Socket 478",        0,  10, 2, 1, 1, 256,  0,    -1,   100, 0, 0, 0,  0, 0, E,                                           "Intel Pentium 4",                   0x1001001, "Willamette",  0x10017, 1},
        {"model 0, platform 0: Socket 423",        0,  10, 0, 1, 1, 256,  0,    -1,   100, 0, 0, 0,  0, 0, E,                                           "Intel Pentium 4",                   0x1001001, "Willamette",  0x10016, 1},
        {"Foster",                                 1,  2, 0,  1, 1, 256,  0,    -1,   100, 0, 0, 0,  1, 0, E,                                           "Intel Xeon",                        0x1001007, "Foster",      0x1001A, 1},
        {"brand-id Celeron on model 1",            1,  3, 0,  1, 1, 128,  0,    -1,   100, 0, 0, 0,  0, 1, E,                                           "Intel Celeron",                     0x1001005, "Willamette",  0x10016, 1},
        {"model 5 names nothing more",             5,  0, 4,  1, 1, 1024, 0,    3000, 200, 0, 0, 0,  0, 0, E,                                           "Intel Pentium 4",                   0x1001001, "",            -1,      1},
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.what);
        CCPUThread r;
        Name(c, &r);
        EXPECT_STREQ(r.name, c.name);
        EXPECT_EQ(r.classCode, c.classCode);
        EXPECT_STREQ(r.codeName, c.codeName);
        EXPECT_EQ(r.packageCode, c.packageCode);
        EXPECT_EQ(r.logicalPerPackage, c.logicalAfter);
    }
}

// ------------------------------------------------------------ registers

const std::string kVendor = CpuidLine(0, 6, 0x756E6547, 0x6C65746E, 0x49656E69);

// A Netburst part: leaf 1 with the signature, leaf 2 with Northwood's
// caches, leaf 6 with the digital thermal sensor.
std::string Part(uint32_t signature, uint32_t ecx = 0) {
    return kVendor + CpuidLine(1, signature, 0x00010800, ecx, 0xBFEBFBFF) + CpuidLine(2, 0x665B5001, 0, 0, 0x007B7040) +
           CpuidLine(6, 1, 0, 0, 0);
}

// The first cores have no bus register: a 100 MHz bus, and the ratio strap
// of MSR 0x2A bits 11:8 (0 is 16, 1 to 7 are 17 to 23, 8 to 15 themselves).
TEST(IntelNetburst, EarlyRatioStraps) {
    struct Case {
        int code;
        float multiplier;
        int stock;
    };
    const Case cases[] = {
        // code  multiplier  stock
        {0,      16.0f,      1600},
        {1,      17.0f,      1700},
        {7,      23.0f,      2300},
        {8,      8.0f,       800},
        {15,     15.0f,      1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        OnMachine(Msr(R"("0x2A": ")" + std::to_string(c.code << 8) + "\""), {{"cpuid.txt", Part(0xF12)}},
                  [&](CCPUThread& r, Intel_Netburst_Infos&) {
                      EXPECT_EQ(r.GetMultiplier(), c.multiplier);
                      EXPECT_EQ(r.ratedBusClock, 100);
                      EXPECT_EQ(r.stockClock, c.stock);
                  });
    }
}

// MSR 0x2C: the bus code (bits 17:16, code 0 meaning 266 MHz from model 4
// on), the maximum ratio and the distance to the minimum; with enhanced
// SpeedStep the control's highest ratio gives the stock clock.
TEST(IntelNetburst, BusAndRatiosFromTheFrequencyRegister) {
    struct Case {
        const char* what;
        uint32_t signature, ecx;
        const char* msr;
        int bus, stock;
        float maximum, minimum;
    };
    const Case cases[] = {
        // what                                  leaf 1  ECX    MSRs                                              bus  stock  max   min
        {"code 0 on model 2: 100 MHz",           0xF24,  0,     R"("0x2C": "0x10100010")",                        100, 1600,  16,   -1},
        {"code 0 on model 4: 266 MHz",           0xF43,  0,     R"("0x2C": "0x0E00080E")",                        266, 3733,  14,   6},
        {"code 3: 166 MHz",                      0xF65,  0,     R"("0x2C": "0x12030412")",                        166, 3000,  18,   14},
        {"the control's highest ratio counts",   0xF65,  0x80,  R"("0x2C": "0x12030412", "0x198": "0x0000130000001200")", 166, 3166,  18,   14},
        {"ratio 0 gives no stock clock",         0xF43,  0,     R"("0x2C": "0x00020000")",                        200, -1,    0,    -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnMachine(Msr(c.msr), {{"cpuid.txt", Part(c.signature, c.ecx)}}, [&](CCPUThread& r, Intel_Netburst_Infos& f) {
            EXPECT_EQ(r.ratedBusClock, c.bus);
            EXPECT_EQ(r.stockClock, c.stock);
            EXPECT_EQ(r.maxNonTurboRatio, c.maximum);
            EXPECT_EQ(r.minRatio, c.minimum);
            EXPECT_EQ(f.fidvidControl != nullptr, c.ecx != 0);
        });
    }
}

// The platform register: the platform id, the mobile bit below model 6, the
// sample bit from model 2 on; and the brand ids that make Xeons and
// Celerons.
TEST(IntelNetburst, PlatformAndBrand) {
    struct Case {
        const char* what;
        uint32_t signature;
        int brandId;
        const char* msr17;
        int platformId, mobile, sample, xeon, mp, celeron;
    };
    const Case cases[] = {
        // what                               leaf 1  brand  MSR 0x17              P   mob ES Xe MP Ce
        {"mobile bit on model 2",             0xF24,  0,     "0x0006000000000000", 1,  1,  0, 0, 0, 0},
        {"sample: bit 49 clear",              0xF24,  0,     "0x0004000000000000", 1,  1,  1, 0, 0, 0},
        // Platform 1 on model 6 is the MP socket: Identify makes it a Xeon.
        {"no mobile bit from model 6",        0xF65,  0,     "0x0006000000000000", 1,  0,  0, 1, 1, 0},
        {"model 1 has no sample bit",         0xF12,  0,     "0x0000000000000000", 0,  0,  0, 0, 0, 0},
        {"brand 11 before 0xF13: MP Xeon",    0xF12,  11,    "0x0000000000000000", 0,  0,  0, 1, 1, 0},
        {"brand 11 from 0xF13: DP Xeon",      0xF24,  11,    "0x0002000000000000", 0,  0,  0, 1, 0, 0},
        {"brand 12: MP Xeon",                 0xF24,  12,    "0x0002000000000000", 0,  0,  0, 1, 1, 0},
        {"brand 14 before 0xF13: Xeon",       0xF12,  14,    "0x0000000000000000", 0,  0,  0, 1, 0, 0},
        {"brand 14 from 0xF13: none",         0xF24,  14,    "0x0002000000000000", 0,  0,  0, 0, 0, 0},
        {"brand 15: Celeron",                 0xF24,  15,    "0x0002000000000000", 0,  0,  0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cpuid = kVendor + CpuidLine(1, c.signature, 0x00010800u | static_cast<uint32_t>(c.brandId), 0, 0xBFEBFBFF);
        OnMachine(Msr(std::string(R"("0x17": ")") + c.msr17 + "\""), {{"cpuid.txt", cpuid}}, [&](CCPUThread& r, Intel_Netburst_Infos& f) {
            EXPECT_EQ(r.platformId, c.platformId);
            EXPECT_EQ(r.mobile, c.mobile);
            EXPECT_EQ(r.engineeringSample, c.sample);
            EXPECT_EQ(f.xeon, c.xeon);
            EXPECT_EQ(f.multiprocessorXeon, c.mp);
            EXPECT_EQ(f.celeron, c.celeron);
        });
    }
}

// The digital thermal sensor counts down from 100 degrees; a reading without
// bit 31 makes no sensor.
TEST(IntelNetburst, ThermalSensor) {
    OnMachine(Msr(R"("0x19C": "0x80280000")"), {{"cpuid.txt", Part(0xF65)}}, [](CCPUThread& r, Intel_Netburst_Infos&) {
        ASSERT_NE(r.coreTemperatureSensor, nullptr);
        EXPECT_EQ(r.UpdateTemperatures(), 100.0f - 0x28);
    });
    OnMachine(Msr(R"("0x19C": "0x00280000")"), {{"cpuid.txt", Part(0xF65)}}, [](CCPUThread& r, Intel_Netburst_Infos&) {
        EXPECT_EQ(r.coreTemperatureSensor, nullptr);
        EXPECT_EQ(r.UpdateTemperatures(), -1.0f);
    });
}

// The bus clock is the driver's time-stamp clock over the maximum ratio.
TEST(IntelNetburst, BusClockFromTheDriversClock) {
    OnMachine(R"({"cpu": {"tsc_mhz": 2800, "msr": {"0x2C": "0x0E02000E"}}})", {{"cpuid.txt", Part(0xF44)}},
              [](CCPUThread& r, Intel_Netburst_Infos&) { EXPECT_NEAR(r.MeasureBusClock(), 200.0f, 0.5f); });
}

// A part whose registers all fault names itself from the identification
// alone; a leaf-2 byte without meaning adds no cache and changes none.
TEST(IntelNetburst, FaultingRegistersAndMeaninglessBytes) {
    const std::string cpuid = kVendor + CpuidLine(1, 0xF43, 0x00020800, 0x80, 0xBFEBFBFF) +
                              CpuidLine(2, 0xFF5B5001, 0x0000007D, 0, 0x00FE7040) + CpuidLine(6, 1, 0, 0, 0);
    OnMachine("{}", {{"cpuid.txt", cpuid}}, [](CCPUThread& r, Intel_Netburst_Infos& f) {
        EXPECT_STREQ(r.name, "Intel Pentium 4");
        EXPECT_EQ(r.platformId, -1);
        EXPECT_EQ(r.packageCode, -1);
        EXPECT_EQ(r.ratedBusClock, -1);
        EXPECT_EQ(r.stockClock, -1);
        EXPECT_EQ(r.GetMultiplier(), -1.0f);
        EXPECT_EQ(r.MeasureBusClock(), -1.0f);
        EXPECT_EQ(r.UpdateTemperatures(), -1.0f);
        EXPECT_NE(f.fidvidControl, nullptr);
        EXPECT_EQ(r.FindCache(1, 1), nullptr) << "0xFF";
        // The vendor object's level 2 (0x7D in EBX) keeps its values.
        ASSERT_NE(r.FindCache(2, 3), nullptr);
        EXPECT_EQ(r.FindCache(2, 3)->size, 2048) << "0xFE";
        EXPECT_EQ(r.FindCache(3, 3), nullptr) << "0x00";
        ASSERT_NE(r.FindCache(1, 4), nullptr);
        EXPECT_EQ(r.FindCache(1, 4)->size, 12);
    });
}

// The host: only an Intel family-15 processor gets the object.
TEST(IntelNetburst, TheHostGetsTheObjectOnlyOfItsGeneration) {
    ASSERT_TRUE(cputest::OnIdentified(0, [](CCPUThread& r) {
        const bool netburst = std::string(r.vendorString) == "GenuineIntel" && r.family == 15;
        EXPECT_EQ(dynamic_cast<Intel_Netburst_Infos*>(r.GetFamilyInfos()) != nullptr, netburst);
    }));
}

}  // namespace
