// The Centaur line (IDT WinChip, VIA C3, C7, Nano, Zhaoxin) on the public
// dumps, with the model-specific registers a simulated machine adds where a
// dump has none, and on made-up records for the parts no dump holds.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/processor.h"
#include "sdk/cpu/via_infos.h"
#include "tests/cpu/bound.h"
#include "tests/cpu/identified.h"
#include "tests/cpu/libcpuid_expected.h"
#include "tests/cpu/made_dump.h"
#include "tests/support/sim_machine.h"

namespace {

using cputest::CpuidLine;

using Seen = cputest::Identified;

// Identifies processor 0 of a machine made of `cpuid` (a path with "@" or
// the dump's text) with the "cpu" members `cpuJson`, the driver started.
Seen Identify(const std::string& cpuid, const std::string& cpuJson = "") {
    simtest::SimMachine sim(R"({"cpu": {)" + cpuJson + "}}", {{"cpuid.txt", cpuid}});
    return cputest::IdentifyFirst(sim);
}

constexpr int kAny = -2;  // not checked

struct DumpRow {
    const char* file;  // under cpuid/
    const char* msr;   // the profile's "msr" object, or empty
    const char* name;
    const char* codeName;
    const char* revision;
    CPU_CLASS classCode;
    int stock;
    float tdp, temperature;
    int l2, l2Ways, l3;  // kAny: not checked
};

// Registers the dumps lack, as the parts' data sheets lay them out:
// MSR 0x2A of the C3 (bits 19:18 the bus, 25:22 and 27 the ratio), 0xCD
// the Zhaoxin bus code, 0x198 the current and highest ratio in half steps.
constexpr const char* kNehemiah1333 = R"("msr": {"0x2A": "0xC40000"})";           // 133 MHz x 10
constexpr const char* kLuJiaZui2600 = R"("msr": {"0xCD": "5", "0x198": "0x0000340000003400"})";  // 100 MHz x 26

const DumpRow kDumps[] = {
    // file                                                             msr            name                           code name    rev     class       stock  TDP  temp  L2     ways  L3
    {"instlatx64/CentaurHauls/CentaurHauls0000541_WinChipC6_CPUID.txt",   "",            "IDT WinChip C6",              "",          "",     0x8000400,  -1,    -1,  -1,   -1,    kAny, kAny},
    {"instlatx64/CentaurHauls/CentaurHauls0000660_C5A_Samuel_CPUID.txt",  "",            "VIA C3",                      "Samuel",    "C5A",  0x8000801,  -1,    -1,  -1,   -1,    kAny, kAny},
    {"instlatx64/CentaurHauls/CentaurHauls0000698_C5P_Nehemiah_CPUID.txt", kNehemiah1333, "VIA C3-M",                   "Nehemiah",  "C5P",  0x8000801,  1333,  -1,  -1,   64,    16,   kAny},
    // Bus code 1 and ratio 12, where the brand string and the dump's own
    // measurement say 1200 MHz. Model 13 is the C5J core as model 10 is (the
    // collection's file name and the identification tool's "Esther C5J
    // Model D" say so).
    {"instlatx64/CentaurHauls/CentaurHauls00006D0_C5J_Esther_CPUID.txt",  "",            "VIA C7",                      "Esther",    "C5J",  0x8001001,  1200,  -1,  -1,   128,   32,   kAny},
    {"libcpuid/via/esther/via-c7-m-processor-1200mhz.test",               "",            "VIA C7",                      "Esther",    "C5J",  0x8001001,  1200,  -1,  -1,   128,   32,   kAny},
    {"libcpuid/via/esther/via-esther-processor-1500mhz.test",             "",            "VIA C7",                      "Esther",    "C5J",  0x8001001,  1500,  -1,  -1,   kAny,  kAny, kAny},
    {"instlatx64/CentaurHauls/CentaurHauls00006FE_CNR_Isaiah_CPUID.txt",  "",            "VIA Eden X4 C4250",           "CNR",       "",     0x8002004,  -1,    6,   61,   2048,  16,   kAny},
    // "@2.2+GHz": 2200 MHz, which turbo exceeds; the registers give the 2600 MHz turbo clock.
    {"instlatx64/CentaurHauls/CentaurHauls00307B0_6640MA_CPUID.txt",      kLuJiaZui2600, "Zhaoxin KaiXian KX-6640MA",   "LuJiaZui",  "",     0x8042000,  2200,  25,  77,   4096,  16,   kAny},
    {"libcpuid/zhaoxin/lujiazui/zhaoxin-kaixian-kx-6640ma.test",          "",            "Zhaoxin KaiXian KX-6640MA",   "LuJiaZui",  "",     0x8042000,  2200,  25,  kAny, 4096,  16,   kAny},
    {"instlatx64/CentaurHauls/CentaurHauls0040672_CNS_04_CPUID.txt",      "",            "Centaur Processor",           "CHA",       "",     0x8004000,  -1,    -1,  -1,   kAny,  kAny, 16384},
    {"instlatx64/CentaurHauls/CentaurHauls00507B3_KX40000_01_CPUID.txt",  "",            "Zhaoxin KaiSheng KH-40000/16", "YongFeng", "",     0x8042000,  2200,  -1,  48,   kAny,  kAny, kAny},
    {"libcpuid/via/isaiah/via-quadcore-l4700.test",                       "",            "VIA QuadCore L4700",          "CNQ",       "A1",   0x8002005,  -1,    27,  kAny, kAny,  kAny, kAny},
    // Stepping 2: the tool's "Isaiah CNA A2".
    {"libcpuid/via/isaiah/via-nano-processor-l2200.test",                 "",            "VIA Nano L2200",              "CN",        "A2",   0x8002000,  -1,    -1,  kAny, kAny,  kAny, kAny},
    {"libcpuid/via/isaiah/via-nano-l3050.test",                           "",            "VIA Nano L3050",              "CN",        "A1",   0x8002000,  -1,    20,  kAny, kAny,  kAny, kAny},
    {"libcpuid/via/isaiah/via-nano-processor.test",                       "",            "VIA Nano 3000",               "CN",        "A2",   0x8002000,  -1,    -1,  kAny, kAny,  kAny, kAny},
    {"libcpuid/via/ezra/via-ezra.test",                                   "",            "VIA C3",                      "Ezra",      "C5C",  0x8000801,  -1,    -1,  -1,   64,    kAny, kAny},
    {"libcpuid/via/ezra/via-c3-ezra.test",                                "",            "VIA C3",                      "Ezra-T",    "C5N",  0x8000801,  -1,    -1,  -1,   64,    kAny, kAny},
    {"libcpuid/via/samuel2/via-samuel-2.test",                            "",            "VIA C3",                      "Samuel 2",  "C5B",  0x8000801,  -1,    -1,  -1,   64,    kAny, kAny},
    {"libcpuid/via/nehemiah/via-nehemiah.test",                           "",            "VIA C3",                      "Nehemiah",  "C5XL", 0x8000801,  -1,    -1,  -1,   64,    16,   kAny},
    {"libcpuid/zhaoxin/lujiazui/zhaoxin-kaixian-kx-u6780a.test",          "",            "Zhaoxin KaiXian KX-U6780A",   "LuJiaZui",  "",     0x8042000,  2700,  70,  kAny, 4096,  16,   kAny},
    {"libcpuid/zhaoxin/lujiazui/zhaoxin-kaixian-kx-6000g.test",           "",            "Zhaoxin KaiXian KX-6000G/4",  "LuJiaZui",  "",     0x8042000,  2600,  -1,  kAny, 4096,  16,   kAny},
};

// Dumps whose counts per package the collection has wrong.
struct Miscount {
    const char* file;
    const char* why;
};
constexpr Miscount kMiscounts[] = {
    {"via-nano-processor.test", "two packages of 1 core: leaf 1 EDX bit 28 is clear"},
    {"via-quadcore-l4700.test", "leaf 1 states 8 logical processors; the collection lists 4"},
};

bool Miscounted(const std::string& path) {
    for (const Miscount& m : kMiscounts)
        if (path.ends_with(m.file)) return true;
    return false;
}

TEST(CentaurDumps, NameCodeNameClassClockPowerTemperatureAndCaches) {
    for (const DumpRow& row : kDumps) {
        SCOPED_TRACE(row.file);
        const std::string path = simtest::TestData(std::string("cpuid/") + row.file);
        Seen s = Identify("@" + path, row.msr);
        ASSERT_TRUE(s.identified);
        EXPECT_EQ(s.name, row.name);
        EXPECT_EQ(s.codeName, row.codeName);
        EXPECT_EQ(s.revision, row.revision);
        EXPECT_EQ(s.classCode, row.classCode) << std::hex << s.classCode;
        EXPECT_EQ(s.stock, row.stock);
        EXPECT_FLOAT_EQ(s.tdp, row.tdp);
        if (row.temperature != kAny) {
            EXPECT_FLOAT_EQ(s.temperature, row.temperature);
        }
        if (row.l2 != kAny) {
            EXPECT_EQ(s.l2.size, row.l2);
        }
        if (row.l2Ways != kAny) {
            EXPECT_EQ(s.l2.ways, row.l2Ways);
        }
        if (row.l3 != kAny) {
            EXPECT_EQ(s.l3.size, row.l3);
        }
        if (std::string(row.file).starts_with("libcpuid/") && !Miscounted(path)) {
            cputest::LibcpuidExpected e = cputest::ReadLibcpuidExpected(path);
            ASSERT_TRUE(e.ok);
            EXPECT_EQ(s.cores, e.cores);
            EXPECT_EQ(s.logical, e.logical);
        }
    }
}

TEST(CentaurDumps, WinChipC6HasItsFixedFirstLevelCaches) {
    Seen s = Identify("@" + simtest::TestData("cpuid/instlatx64/CentaurHauls/CentaurHauls0000541_WinChipC6_CPUID.txt"));
    EXPECT_EQ(s.l1d.size, 32);
    EXPECT_EQ(s.l1d.ways, 2);
    EXPECT_EQ(s.package, 0x10004);
}

// The Samuel's leaf-1 EBX holds 0xC1704000 without the multi-processor
// bit in EDX: one processor, not 0x70.
TEST(CentaurDumps, SamuelCountsOneProcessor) {
    Seen s = Identify("@" + simtest::TestData("cpuid/instlatx64/CentaurHauls/CentaurHauls0000660_C5A_Samuel_CPUID.txt"));
    EXPECT_EQ(s.cores, 1);
    EXPECT_EQ(s.logical, 1);
}

// Every Centaur-vendor dump describes one processor package, whose cores
// hold every logical processor the dump has.
TEST(CentaurDumps, EveryOneSocketDumpIsOnePackage) {
    std::vector<std::string> files = simtest::TestDataFiles("cpuid/instlatx64/CentaurHauls", ".txt");
    for (const char* dir : {"cpuid/libcpuid/via", "cpuid/libcpuid/zhaoxin"})
        for (const std::string& f : simtest::TestDataFiles(dir, ".test")) files.push_back(f);
    ASSERT_GE(files.size(), 25u);
    // Dumps of two single-core packages (their names do not say so, their
    // APIC ids do).
    const char* const kTwoPackages[] = {"via-nano-processor.test"};
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        bool two = false;
        for (const char* f : kTwoPackages) two |= path.ends_with(f);
        simtest::SimMachine sim("{}", {{"cpuid.txt", "@" + path}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        ZARVOSDK::DeleteInstance();
        {
            CCPUInterface cpu(0);
            ASSERT_EQ(cpu.Init(), 1);
            EXPECT_EQ(cpu.GetPackageCount(), two ? 2 : 1);
            int threads = 0;
            for (int i = 0; i < cpu.GetPackageCount(); ++i) threads += cpu.GetProcessor(i)->GetThreadCount();
            EXPECT_EQ(threads, cpu.GetLogicalCount());
            cpu.Close();
        }
        ZARVOSDK::DeleteInstance();
    }
}

// ------------------------------------------------------------ made-up parts

constexpr uint32_t kCentaurEbx = 0x746E6543, kCentaurEdx = 0x48727561, kCentaurEcx = 0x736C7561;

// Leaf 0 and leaf 1 of a Centaur processor of `signature`, one processor.
std::string Leaves(uint32_t signature, uint32_t maxLeaf = 1) {
    return CpuidLine(0, maxLeaf, kCentaurEbx, kCentaurEcx, kCentaurEdx) + CpuidLine(1, signature, 0, 0, 0x00803135);
}

std::string MsrJson(uint32_t index, uint64_t value) {
    char text[96];
    std::snprintf(text, sizeof text, R"("msr": {"0x%X": "0x%llX"})", index, static_cast<unsigned long long>(value));
    return text;
}

struct C3Case {
    const char* what;
    uint32_t signature;
    uint32_t straps;  // MSR 0x2A
    float multiplier;
    int stock;
};
constexpr C3Case kC3Cases[] = {
    // what                                   signature  MSR 0x2A                     multiplier stock
    {"Ezra, code 7 by table B",               0x678,     7u << 22,                    9.5f,      -1  },
    {"Samuel 2, code 7 by table A",           0x673,     7u << 22,                    11.0f,     -1  },
    {"Nehemiah, bit 27 makes code 26",        0x693,     (1u << 27) | (10u << 22),    16.0f,     -1  },
    {"7.5 at 133 MHz is 1000 MHz",            0x698,     (13u << 22) | (1u << 18),    7.5f,      1000},
    {"a code without a ratio",                0x693,     (1u << 27),                  -1.0f,     -1  },
    {"table A code 1 has none",               0x660,     (1u << 22) | (2u << 18),     -1.0f,     -1  },
};

TEST(CentaurParts, C3RatiosAndStockClock) {
    for (const C3Case& c : kC3Cases) {
        SCOPED_TRACE(c.what);
        Seen s = Identify(Leaves(c.signature), MsrJson(0x2A, c.straps));
        EXPECT_FLOAT_EQ(s.multiplier, c.multiplier);
        EXPECT_EQ(s.stock, c.stock);
    }
    // Without the register nothing is known.
    Seen s = Identify(Leaves(0x698));
    EXPECT_EQ(s.multiplier, -1.0f);
    EXPECT_EQ(s.stock, -1);
    EXPECT_EQ(s.ratedBus, -1);
}

TEST(CentaurParts, WinChipNamesAndRatios) {
    struct Case {
        uint32_t signature;
        const char* name;
        float multiplier;  // MSR 0x10A bits 1:0 = 1, 0x147 bits 26:23 = 4
    };
    const Case cases[] = {
        {0x586, "IDT WinChip 2", 3.0f},
        {0x587, "IDT WinChip 2A", 6.0f / 3.0f},
        {0x58A, "IDT WinChip 2B", 6.0f / 3.0f},
        {0x591, "IDT WinChip 3", 6.0f / 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen s = Identify(Leaves(c.signature), R"("msr": {"0x10A": "1", "0x147": ")" + std::to_string(4u << 23) + "\"}");
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.classCode, CPU_CLASS_WINCHIP);
        EXPECT_FLOAT_EQ(s.multiplier, c.multiplier);
    }
}

// Leaf 0x80000006 code 8 of a VIA part without leaf 4 is 32 ways, except on
// the C3 generations that use the old layout.
TEST(CentaurParts, SecondLevelCodeEightIsThirtyTwoWays) {
    const std::string ext = CpuidLine(0x80000000u, 0x80000006u, 0, 0, 0) + CpuidLine(0x80000005u, 0, 0, 0x40040120, 0x40040120) +
                            CpuidLine(0x80000006u, 0, 0, 0x00808140, 0);
    EXPECT_EQ(Identify(Leaves(0x6A9) + ext).l2.ways, 32);   // a C7
    EXPECT_EQ(Identify(Leaves(0x698) + ext).l2.ways, 16);   // a Nehemiah keeps the common meaning
    EXPECT_EQ(Identify(Leaves(0x693) + ext).l2.ways, 16);   // stepping 3: 16 whatever the code
}

// The C7 from leaf 0xC0000002 and MSR 0x1154.
std::string C7(uint32_t signature, uint32_t edxBus, uint32_t ratio) {
    return Leaves(signature) + CpuidLine(0xC0000000u, 0xC0000002u, 0, 0, 0) +
           CpuidLine(0xC0000002u, 0, ratio << 8, ratio << 8, edxBus << 18);
}

// The clock a C7's brand string states is its stock clock, and the bus
// clock nearest to it over the ratio its rated bus: the public dumps' parts
// run 100 MHz with bus codes 1 and 0.
TEST(CentaurDumps, C7StockClockAndBusFromTheStatedClock) {
    struct Case {
        const char* file;
        int stock, bus;
        float multiplier;
    };
    const Case cases[] = {
        {"instlatx64/CentaurHauls/CentaurHauls00006D0_C5J_Esther_CPUID.txt", 1200, 100, 12.0f},
        {"libcpuid/via/esther/via-esther-processor-1500mhz.test",            1500, 100, 15.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = simtest::TestData(std::string("cpuid/") + c.file);
        Seen s = Identify("@" + path);
        EXPECT_EQ(s.stock, c.stock);
        EXPECT_EQ(s.ratedBus, c.bus);
        EXPECT_FLOAT_EQ(s.multiplier, c.multiplier);
        // The instlatx64 dump measured the clock it ran at.
        const std::string type = cputest::InstlatCpuType(path);
        if (!type.empty()) {
            EXPECT_NE(type.find(std::to_string(c.stock) + " MHz"), std::string::npos) << type;
        }
    }
}

TEST(CentaurParts, C7BrandIdAndProcessorNumber) {
    Seen m = Identify(C7(0x6D0, 1, 12), MsrJson(0x1154, 0));
    EXPECT_EQ(m.name, "VIA C7-M 765");
    EXPECT_EQ(m.classCode, 0x8001002u);
    EXPECT_EQ(m.stock, 1600);
    EXPECT_FLOAT_EQ(m.multiplier, 12.0f);
    Seen at100 = Identify(C7(0x6D0, 0, 16), MsrJson(0x1154, 0));
    EXPECT_EQ(at100.name, "VIA C7-M 764");
    // A brand string that states the clock of the same bus: the same number.
    Seen stated = Identify(C7(0x6D0, 1, 12) + cputest::BrandLines("VIA C7-M Processor 1600MHz"), MsrJson(0x1154, 0));
    EXPECT_EQ(stated.name, "VIA C7-M 765");
    EXPECT_EQ(stated.ratedBus, 133);
    // Bus code 1, but 1200 MHz stated over ratio 12: 100 MHz.
    Seen slow = Identify(C7(0x6D0, 1, 12) + cputest::BrandLines("VIA C7-M Processor 1200MHz"), MsrJson(0x1154, 0));
    EXPECT_EQ(slow.name, "VIA C7-M");
    EXPECT_EQ(slow.stock, 1200);
    EXPECT_EQ(slow.ratedBus, 100);
    Seen eden = Identify(C7(0x6D0, 1, 12), MsrJson(0x1154, 2 << 2));
    EXPECT_EQ(eden.name, "VIA Eden");
    // Brand id A of a model-10 part: bits 19:18 xor 21:20.
    Seen d = Identify(C7(0x6A9, 1, 12), MsrJson(0x1153, (1u << 20) | (2u << 18)));
    EXPECT_EQ(d.name, "VIA C7-D");
    // Without the leaf: no bus, ratios, clock or multiplier.
    Seen none = Identify(Leaves(0x6D0));
    EXPECT_EQ(none.name, "VIA C7");
    EXPECT_EQ(none.stock, -1);
    EXPECT_EQ(none.multiplier, -1.0f);
}

std::string Nano(uint32_t signature, uint32_t logical, const std::string& brand) {
    return CpuidLine(0, 0xA, kCentaurEbx, kCentaurEcx, kCentaurEdx) +
           CpuidLine(1, signature, logical << 16, 0, (logical > 1 ? 1u << 28 : 0) | 0x00803135) +
           cputest::BrandLines(brand) + CpuidLine(0xC0000000u, 0xC0000004u, 0, 0, 0) +
           CpuidLine(0xC0000004u, 47, 0, 0, 0);
}

TEST(CentaurParts, NanoNamesByStepping) {
    struct Case {
        uint32_t signature, logical;
        const char* brand;
        const char* name;
        CPU_CLASS classCode;
        float tdp;
        const char* codeName;
    };
    const Case cases[] = {
        {0x6FC, 8, "VIA QuadCore L4700 @ 1.2+GHz", "VIA QuadCore L4700", 0x8002005, 27, "CNQ"},
        {0x6FE, 1, "VIA Eden X1 U4200 @ 1.0GHz",   "VIA Eden X1 U4200",  0x8002000, 2,  "CNR"},
        {0x6FC, 4, "VIA Eden X2 U4200 @ 1.0+GHz",  "VIA Eden X2 U4200",  0x8002002, 9,  "CNC"},
        {0x6FD, 4, "VIA Nano X2 U4025 @ 1.2GHz",   "VIA Nano X2 U4025",  0x8002001, -1, "CNC"},
        {0x6FC, 8, "VIA Nano X3 L4500",            "VIA Nano X3 L4500",  0x8002003, 60, "CNQ"},
        {0x6F3, 1, "VIA Nano L2007@1.6GHz",        "VIA Nano L2007",     0x8002000, 25, "CN"},
        {0x6FE, 4, "VIA QuadCore C4650@2.0GHz",    "VIA QuadCore C4650", 0x8002005, 18, "CNR"},
        {0x6FB, 2, "VIA Nano X2",                  "VIA Nano",           0x8002000, -1, "CNQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen s = Identify(Nano(c.signature, c.logical, c.brand));
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.classCode, c.classCode) << std::hex << s.classCode;
        EXPECT_FLOAT_EQ(s.tdp, c.tdp);
        EXPECT_EQ(s.codeName, c.codeName);
        EXPECT_FLOAT_EQ(s.temperature, 47.0f);
        EXPECT_EQ(s.logical, static_cast<int>(c.logical));
    }
}

std::string Zhaoxin(uint32_t signature, const std::string& brand, uint32_t temperature = 50) {
    return CpuidLine(0, 0xD, kCentaurEbx, kCentaurEcx, kCentaurEdx) + CpuidLine(1, signature, 0, 0, 0x00803135) +
           cputest::BrandLines(brand) + CpuidLine(0xC0000000u, 0xC0000004u, 0, 0, 0) +
           CpuidLine(0xC0000004u, temperature, 0, 0, 0);
}

TEST(CentaurParts, ZhaoxinNumbersBusAndTemperature) {
    // The brand string lacks "U6780A": the suffix without it, and its power.
    Seen u = Identify(Zhaoxin(0x307B1, "ZHAOXIN KaiXian KX-U6780@2.7GHz"));
    EXPECT_EQ(u.name, "Zhaoxin KaiXian KX-U6780");
    EXPECT_FLOAT_EQ(u.tdp, 70);
    EXPECT_EQ(u.package, 0x10065);
    // The bus and ratio registers give the clock; the brand string's text
    // wins when it has one.
    Seen kh = Identify(Zhaoxin(0x107BE, "ZHAOXIN KaiSheng KH-26800"), R"("msr": {"0xCD": "5", "0x198": "0x0000280000002800"})");
    EXPECT_EQ(kh.ratedBus, 100);
    EXPECT_EQ(kh.stock, 2000);
    EXPECT_EQ(kh.name, "Zhaoxin KaiSheng KH-26800");
    EXPECT_EQ(kh.codeName, "WuDaoKou");
    EXPECT_FLOAT_EQ(kh.multiplier, 20.0f);
    // An unknown bus: the brand string's clock, or none.
    Seen brand = Identify(Zhaoxin(0x307B0, "ZHAOXIN KaiXian KX-6640A@2.6GHz"), R"("msr": {"0xCD": "7"})");
    EXPECT_EQ(brand.ratedBus, -1);
    EXPECT_EQ(brand.stock, 2600);
    EXPECT_EQ(brand.name, "Zhaoxin KaiXian KX-6640A");
    EXPECT_FLOAT_EQ(brand.tdp, 35);
    Seen none = Identify(Zhaoxin(0x307B0, "ZHAOXIN KaiXian KX-6640A"));
    EXPECT_EQ(none.stock, -1);
    // Without a clock the table appends no number; the brand's stands.
    EXPECT_EQ(none.name, "Zhaoxin KaiXian KX-6640A");
    // A temperature leaf answering 0 reads nothing and makes no sensor.
    Seen cold = Identify(Zhaoxin(0x307B0, "x", 0));
    EXPECT_EQ(cold.temperature, -1.0f);
    EXPECT_FALSE(cold.sensor);
    Seen warm = Identify(Zhaoxin(0x307B0, "x", 0x153));
    EXPECT_FLOAT_EQ(warm.temperature, 0x53);
    EXPECT_TRUE(warm.sensor);
}

// Missing Centaur leaves leave the temperature and the bus unknown.
TEST(CentaurParts, MissingCentaurLeavesReadNothing) {
    const std::string dump = CpuidLine(0, 0xA, kCentaurEbx, kCentaurEcx, kCentaurEdx) +
                             CpuidLine(1, 0x6FE, 0, 0, 0x00803135) + CpuidLine(0xC0000000u, 0, 0, 0, 0);
    Seen nano = Identify(dump);
    EXPECT_EQ(nano.name, "VIA Nano");
    EXPECT_EQ(nano.temperature, -1.0f);
    EXPECT_EQ(nano.ratedBus, -1);
    Seen kx = Identify(CpuidLine(0, 0xD, kCentaurEbx, kCentaurEcx, kCentaurEdx) + CpuidLine(1, 0x307B0, 0, 0, 0));
    EXPECT_EQ(kx.temperature, -1.0f);
    EXPECT_EQ(kx.name, "Zhaoxin KaiXian KX");
}

// A collector of the vendor leaves' text lines.
struct Lines : CDiagnosticWriter {
    std::vector<std::string> lines;
    void Line(const char* label, const char* separator, const char* format, ...) override {
        char text[256];
        va_list a;
        va_start(a, format);
        std::vsnprintf(text, sizeof text, format, a);
        va_end(a);
        lines.push_back(std::string(label) + separator + text);
    }
};

Lines C7Leaves(const std::string& dump) {
    Lines out;
    simtest::SimMachine sim(R"({})", {{"cpuid.txt", dump}});
    EXPECT_TRUE(sim.Loaded()) << sim.Error();
    cputest::OnIdentified(0, [&](CCPUThread& r) {
        ASSERT_NE(r.GetFamilyInfos(), nullptr);
        r.GetFamilyInfos()->DumpLeaves(&out);
    });
    return out;
}

TEST(CentaurParts, C7DumpsItsBrandIdsAndAtMost64Leaves) {
    Lines esther = C7Leaves("@" + simtest::TestData("cpuid/instlatx64/CentaurHauls/CentaurHauls00006D0_C5J_Esther_CPUID.txt"));
    ASSERT_EQ(esther.lines.size(), 6u);
    EXPECT_EQ(esther.lines[0], "\tVIA Brand ID (A)\t1");
    EXPECT_EQ(esther.lines[3], "\t0xC0000001\t\t0x00000000\t0x00000001\t0x00000000\t0x0000FFCC");
    // A corrupt top leaf stops after 64 leaves.
    Lines corrupt = C7Leaves(Leaves(0x6D0) + CpuidLine(0xC0000000u, 0xC0FFFFFFu, 0, 0, 0));
    EXPECT_EQ(corrupt.lines.size(), 2u + 64u);
}

}  // namespace
