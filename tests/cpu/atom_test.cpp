// The Atom families and Knights Landing: identification of the public dumps
// (compared with the dumps' own summaries and libcpuid's expected code
// names), the naming trees on made-up records, the registers the dumps
// carry, and on simulated machines the energy samplers, the clock
// measurements on the virtual clock and the graphics temperature behind the
// host bridge's message port.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/cpu.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/intel_atom.h"
#include "sdk/cpu/intel_power.h"
#include "tests/chipset/bridge_machine.h"
#include "tests/cpu/bound.h"
#include "tests/support/processor_dumps.h"
#include "tests/cpu/libcpuid_expected.h"
#include "tests/support/pci_machine.h"
#include "tests/support/sim_machine.h"

namespace {

std::string Instlat(const std::string& file) {
    return simtest::TestData("cpuid/instlatx64/GenuineIntel/GenuineIntel" + file + ".txt");
}
std::string Atom(const std::string& file) { return simtest::TestData("cpuid/libcpuid/intel/x86-atom/" + file + ".test"); }

// machine.json with these MSR values ("0x17": "0x...", ...) for every processor.
std::string Msr(const std::string& values) { return R"({"cpu": {"msr": {)" + values + "}}}"; }

using cputest::OnDump;

struct DumpCase {
    const char* file;
    const char* name;
    CPU_CLASS classCode;
    const char* codeName;
    const char* revision;
    int packageCode;
    int stockClock;
    int ratedBusClock;
    float temperature;  // the core's; -1 none
};

TEST(IntelAtom, NamesTheInstlatDumps) {
    const DumpCase cases[] = {
        // dump                          name                   class      code name          revision    package  stock bus  core °C
        {"00106C2_DiamondvilleDC_CPUID", "Intel Atom 330",      0x1010001, "Diamondville",    "C0",       0x10026, 1600, 133, 105.0f - 63},
        // The D2500 and the C2750 come in 559 and 1283 balls by the makers' data.
        {"0030661_Cedarview2_CPUID",     "Intel Atom D2500",    0x1010001, "Cedarview",       "B0/B2/B3", 0x10037, 1866, 133, 100.0f - 60},
        {"00406D8_Avoton_CPUID2",        "Intel Atom C2750",    0x1010201, "Avoton",          "B0/C0",    0x1004D, 2400, 100, 98.0f - 58},
        {"00506C9_Goldmont_CPUID3",      "Intel Celeron N3450", 0x1010402, "Apollo Lake",     "D0",       0x1005C, 1100, 100, 105.0f - 65},
        // Denverton keeps the brand's name and gets no number or package.
        {"00506F1_Denverton_CPUID",      "Intel Atom C3958",    0x1010401, "Denverton",       "B0",       -1,      2000, 100, 95.0f - 61},
        // Knights Landing reads no clocks and no sensors.
        {"0050671_KnightsLanding_CPUID", "Intel Xeon Phi 7210", 0x1300001, "Knights Landing", "B0",       0x1005E, -1,   -1,  -1.0f},
    };
    for (const DumpCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string dump = Instlat(c.file);
        OnDump(dump, "{}", [&](CCPUThread& r, CCPUInfos&) {
            cputest::ExpectPart(r, {c.name, c.classCode, c.codeName, c.revision, c.packageCode, c.stockClock, c.ratedBusClock},
                                dump, cputest::kTypeNamesThePart | cputest::kTypeGivesTheClock);
            EXPECT_EQ(r.UpdateTemperatures(), c.temperature);
        });
    }
}

TEST(IntelAtom, ReadsTheRegistersTheDumpsCarry) {
    OnDump(Instlat("00106C2_DiamondvilleDC_CPUID"), "{}", [](CCPUThread& r, CCPUInfos& f) {
        EXPECT_NE(dynamic_cast<Intel_Bonnell_Infos*>(&f), nullptr);
        EXPECT_EQ(f.fidvidControl, nullptr);
        EXPECT_EQ(r.GetMultiplier(), 12.0f) << "no enhanced SpeedStep: MSR 0x2A bits 26:22";
        EXPECT_EQ(r.platformId, 3);
        EXPECT_EQ(r.busMultiplier, 4);
        EXPECT_FLOAT_EQ(r.technology, 0.045f);
    });
    OnDump(Instlat("00406D8_Avoton_CPUID2"), "{}", [](CCPUThread& r, CCPUInfos& f) {
        auto& s = dynamic_cast<Intel_Silvermont_Infos&>(f);
        EXPECT_EQ(r.GetCoreCount(), 8);
        ASSERT_NE(r.PackageSensor(kSlotPackagePower), nullptr);
        ASSERT_NE(r.PackageSensor(kSlotIAPower), nullptr);
        EXPECT_STREQ(r.PackageSensor(kSlotPackagePower)->GetName(), "Package");
        EXPECT_STREQ(r.PackageSensor(kSlotIAPower)->GetName(), "IA Cores");
        EXPECT_EQ(r.PackageSensor(kSlotGTPower), nullptr) << "Silvermont has no GT power sensor";
        EXPECT_EQ(r.tdp, -1.0f) << "MSR 0x614 faults";
        r.UpdateTemperatures();
        EXPECT_EQ(r.PackageSensor(kSlotPackageTemperature), nullptr) << "MSR 0x1B1 faults";
        EXPECT_EQ(r.tjMax, 98.0f);
        EXPECT_EQ(s.singleCoreTurboRatio, 26);
        EXPECT_EQ(r.maxTurboRatio, 26.0f);
        EXPECT_EQ(s.turboRatios[3].ratio, 26);
        EXPECT_EQ(s.turboRatios[3].activeCores, 4);
        EXPECT_EQ(s.turboRatios[4].ratio, 0);
        EXPECT_EQ(s.maxNonTurboRatio, 24);
        // 0x606 bits 12:8 are 16: units of 2^16 microjoules.
        EXPECT_DOUBLE_EQ(s.energyUnit, 65536e-6);
        EXPECT_EQ(r.GetMultiplier(), 24.0f) << "0x198 bits 13:8";
    });
    OnDump(Instlat("00506C9_Goldmont_CPUID3"), "{}", [](CCPUThread& r, CCPUInfos& f) {
        auto& g = dynamic_cast<Intel_Goldmont_Infos&>(f);
        EXPECT_EQ(g.powerDivisor, 256.0);
        EXPECT_DOUBLE_EQ(g.energyUnit, 1.0 / 16384);
        EXPECT_EQ(r.tdp, 6.0f);
        r.UpdateTemperatures();
        ASSERT_NE(r.PackageSensor(kSlotPackageTemperature), nullptr);
        EXPECT_EQ(r.PackageSensor(kSlotPackageTemperature)->GetValue(), 105.0f - 63);
        ASSERT_NE(r.PackageSensor(kSlotGTPower), nullptr);
        EXPECT_STREQ(r.PackageSensor(kSlotGTPower)->GetName(), "GT");
        EXPECT_EQ(r.PackageSensor(kSlotGTTemperature), nullptr) << "Goldmont reads no graphics temperature";
    });
    OnDump(Instlat("00506F1_Denverton_CPUID"), "{}", [](CCPUThread& r, CCPUInfos& f) {
        auto& g = dynamic_cast<Intel_Goldmont_Infos&>(f);
        EXPECT_EQ(r.tdp, 31.0f);
        EXPECT_EQ(g.minimumPower, 15);
        EXPECT_EQ(g.maximumPower, 62);
    });
    OnDump(Instlat("0050671_KnightsLanding_CPUID"), "{}", [](CCPUThread& r, CCPUInfos& f) {
        EXPECT_NE(dynamic_cast<Intel_KNL_Infos*>(&f), nullptr);
        EXPECT_EQ(r.GetCoreCount(), 64);
        EXPECT_EQ(r.GetMultiplier(), -1.0f);
        EXPECT_EQ(r.UpdatePower(), -1.0f);
        EXPECT_EQ(r.coreTemperatureSensor, nullptr);
    });
}

// MSR 0x17 with platform id `id` (bits 52:50), the mobile bit 28 and the
// Bonnell ratio in bits 12:8.
std::string PlatformId(int id, bool mobile = false, int ratio = 0) {
    char text[64];
    std::snprintf(text, sizeof text, R"("0x17": "0x%llX")",
                  static_cast<unsigned long long>(id) << 50 | (mobile ? 1ull << 28 : 0) |
                      static_cast<unsigned long long>(ratio) << 8);
    return text;
}

TEST(IntelAtom, NamesTheLibcpuidDumps) {
    struct Case {
        const char* file;
        std::string msr;       // MSR values of the machine (the dumps carry none)
        const char* name;
        const char* codeName;  // null: libcpuid's
        const char* revision;  // null: not compared
        int packageCode;
        int stockClock;
    };
    const std::string bus83 = R"("0xCD": "0x0")", bus100 = R"("0xCD": "0x1")";
    const std::string bus133 = R"("0xCD": "0x1")", ratio11 = R"("0xCE": "0xB00")";  // the FSB parts' code 1
    const Case cases[] = {
        // file                                   MSRs                                        name                    code name     revision  package  stock
        {"silvermont/intel-celeron-cpu-n2820",    "",                                         "Intel Celeron N2820",  nullptr,      nullptr,  -1,      2133},
        // Without a platform id the tablet branch names no number.
        {"silvermont/intel-atom-z3740",           "",                                         "Intel Atom Z3740",     nullptr,      nullptr,  -1,      1333},
        {"silvermont/intel-atom-z3740",           PlatformId(1),                              "Intel Atom Z3740",     nullptr,      nullptr,  0x1004A, 1333},
        // The brand's "1.33GHz" counts, not the ratio of 0xCE.
        {"silvermont/intel-atom-z3740",           PlatformId(1) + ", " + bus100 + R"(, "0xCE": "0x1400")",
                                                                                              "Intel Atom Z3740",     nullptr,      nullptr,  0x1004A, 1333},
        {"silvermont/intel-atom-z3745",           PlatformId(1),                              "Intel Atom Z3745",     nullptr,      "C0",     0x1004A, 1333},
        // "1.99GHz" is not among the brand clocks: 83.34 MHz x 24.
        // Avoton off platform 0: the 1283-ball package.
        {"silvermont/intel-atom-cpu-c2750",       PlatformId(2),                              "Intel Atom C2750",     nullptr,      nullptr,  0x1004D, 2400},
        {"silvermont/intel-atom-cpu-c2750",       PlatformId(0),                              "Intel Atom C2750",     nullptr,      nullptr,  0x1004D, 2400},
        // The C2758 is the communications part (Rangeley) of the same die,
        // count and clock: the brand string gives its number.
        {"silvermont/intel-atom-cpu-c2758",       PlatformId(0),                              "Intel Atom C2758",     "Avoton",     nullptr,  0x1004D, 2400},
        {"silvermont/intel-celeron-cpu-j1900",    bus83 + R"(, "0xCE": "0x1800")",            "Intel Celeron J1900",  nullptr,      nullptr,  -1,      2000},
        {"silvermont/intel-atom-cpu-e3827",       "",                                         "Intel Atom E3827",     nullptr,      nullptr,  -1,      -1},
        {"airmont/intel-atom-x7-z8700-cpu",       "",                                         "Intel Atom x7 Z8700",  nullptr,      nullptr,  0x1004A, 1600},
        {"airmont/intel-celeron-cpu-n3150",       "",                                         "Intel Celeron N3150",  nullptr,      nullptr,  -1,      1600},
        {"goldmont/intel-celeron-cpu-j3455",      "",                                         "Intel Celeron J3455",  nullptr,      "D0",     -1,      1500},
        {"goldmont-plus/intel-celeron-j4105-cpu", "",                                         "Intel Celeron J4105",  nullptr,      "B0",     -1,      1500},
        // 100 MHz x 11 in MSR 0xCE.
        {"goldmont-plus/intel-celeron-n4100-cpu", ratio11,                                    "Intel Celeron N4100",  nullptr,      "B0",     -1,      1100},
        // The refresh (stepping 8) at the clocks of the J4125 and the N5000.
        {"goldmont-plus/intel-pentium-silver-j5040-cpu", "",                                  "Intel Pentium Silver J5040", nullptr,      "R0",     -1,      2000},
        {"goldmont-plus/intel-pentium-silver-n5030-cpu", ratio11,                             "Intel Pentium Silver N5030", nullptr,      "R0",     -1,      1100},
        // Model 38 is no Cedarview: the embedded Tunnel Creek and the
        // tablet Lincroft, both made at 45 nm, numbered by the brand string.
        {"bonnell/intel-atom-cpu-e680",           "",                                         "Intel Atom E680",      nullptr,      "B0/B1",  0x1002F, -1},
        {"bonnell/intel-atom-z670",               "",                                         "Intel Atom Z670",      nullptr,      "B0/B1",  0x1002F, -1},
        // 133 MHz x 14, as the D2500's dump above.
        {"saltwell/intel-atom-cpu-n2800",         PlatformId(0, false, 14) + ", " + bus133,   "Intel Atom N2800",     nullptr,      "B0/B2/B3", 0x10037, 1866},
        // 133 MHz x 12, mobile: the netbook part.
        {"bonnell/intel-atom-cpu-n270",           PlatformId(2, true, 12) + ", " + bus100,    "Intel Atom N270",      nullptr,      "C0",     0x10026, 1600},
        // 200 MHz x 9, two cores, stepping 10; libcpuid says only "Pineview".
        {"bonnell/intel-atom-cpu-d525",           PlatformId(0, false, 9) + R"(, "0xCD": "0x2")",
                                                                                              "Intel Atom D525",      "Pineview-D", "B0",     0x10037, 1800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.msr);
        const std::string path = Atom(c.file);
        const cputest::LibcpuidName expected = cputest::ReadLibcpuidName(path);
        // The Pentium Silver parts are named as the Gemini Lake Pentiums before them.
        std::string brand = expected.brand;
        if (brand == "Pentium Silver") brand = "Pentium";
        // The collection's process line ("45 nm") after the name line.
        const std::vector<std::string> block = cputest::ExpectedBlock(path);
        ASSERT_GT(block.size(), 32u);
        const float technology = std::stof(block[32]) / 1000.0f;
        OnDump(path, Msr(c.msr), [&](CCPUThread& r, CCPUInfos&) {
            EXPECT_STREQ(r.name, c.name);
            EXPECT_NE(std::string(r.name).find(brand), std::string::npos) << brand;
            EXPECT_FLOAT_EQ(r.technology, technology) << block[32];
            EXPECT_EQ(r.codeName, std::string(c.codeName ? c.codeName : expected.codeName.c_str()));
            if (c.revision) {
                EXPECT_STREQ(r.revision, c.revision);
            }
            EXPECT_EQ(r.packageCode, c.packageCode);
            EXPECT_EQ(r.stockClock, c.stockClock);
        });
    }
}

// ------------------------------------------------------------ naming trees

struct NamingCase {
    const char* what;
    char family;  // 'B'onnell, 'S'ilvermont, 'G'oldmont, 'K'nights Landing
    int model, platformId, stepping, cores, logical, clock, mobile, turbo;
    const char* brand;
    const char* name;
    CPU_CLASS classCode;
    const char* codeName;
    const char* revision;
    int packageCode;
};

// Identifies a made-up record with the family's naming alone.
void Name(const NamingCase& c, CCPUThread* r) {
    r->SetName("Intel Knights Landing");  // the dispatch's name, which a part without a brand keeps
    r->model = c.model;
    r->platformId = c.platformId;
    r->stepping = c.stepping;
    r->coresPerPackage = c.cores;
    r->logicalPerPackage = c.logical;
    r->stockClock = c.clock;
    r->mobile = c.mobile;
    r->SetBrandString(c.brand);
    switch (c.family) {
        case 'B': Intel_Bonnell_Infos().Identify(r); break;
        case 'S': {
            Intel_Silvermont_Infos s;
            s.turboCapable = c.turbo;
            s.Identify(r);
            break;
        }
        case 'G': Intel_Goldmont_Infos().Identify(r); break;
        default: Intel_KNL_Infos().Identify(r); break;
    }
}

TEST(IntelAtom, NamingTrees) {
    const NamingCase cases[] = {
        // what                                      fam model P  S   K  L  MHz   mob turbo brand                                           name                     class      code name         revision  package
        {"Diamondville desktop: the number",         'B', 28,  2, 2,  1, 2, 1600, 0,  0, "",                                              "Intel Atom 230",        0x1010001, "Diamondville",   "C0",     0x10026},
        {"Diamondville with the mobile flag",        'B', 28,  2, 2,  1, 2, 1600, 1,  0, "",                                              "Intel Atom N270",       0x1010001, "Diamondville",   "C0",     0x10026},
        {"platform 0 stepping 10: not Silverthorne", 'B', 28,  0, 10, 1, 2, 1666, 0,  0, "",                                              "Intel Atom D410",       0x1010001, "Pineview-D",     "B0",     0x10037},
        {"Silverthorne",                             'B', 28,  0, 2,  1, 2, 1600, 0,  0, "",                                              "Intel Atom Z530",       0x1010001, "Silverthorne",   "C0",     0x10025},
        {"Pineview-N by core count",                 'B', 28,  2, 10, 1, 2, 1833, 0,  0, "",                                              "Intel Atom N470",       0x1010001, "Pineview-N",     "B0",     0x10037},
        {"Cloverview without PCI: both steppings",   'B', 53,  0, 1,  2, 4, 1800, 0,  0, "",                                              "Intel Atom Z2760",      0x1010101, "Cloverview",     "B0/C0",  0x1002F},
        {"Cedarview as model 54",                    'B', 54,  0, 1,  2, 4, 1866, 0,  0, "Intel(R) Atom(TM) CPU N2800   @ 1.86GHz",        "Intel Atom N2800",      0x1010001, "Cedarview",      "B0/B2/B3", 0x10037},
        {"Z3740D is named as such",                  'S', 55,  1, 3,  4, 4, 1333, 0,  0, "Intel(R) Atom(TM) CPU  Z3740D @ 1.33GHz",       "Intel Atom Z3740D",     0x1010201, "Bay Trail-T",    "B3",     -1},
        {"Z3740 without a D",                        'S', 55,  1, 3,  4, 4, 1333, 0,  0, "Intel(R) Atom(TM) CPU  Z3740  @ 1.33GHz",       "Intel Atom Z3740",      0x1010201, "Bay Trail-T",    "B3",     -1},
        {"none of the texts: Z3740",                 'S', 55,  3, 3,  4, 4, 1333, 0,  0, "Intel(R) Atom(TM) CPU @ 1.33GHz",               "Intel Atom Z3740",      0x1010201, "Bay Trail-T",    "B3",     -1},
        {"Z3745D before Z3745",                      'S', 55,  1, 3,  4, 4, 1333, 0,  0, "Intel(R) Atom(TM) CPU  Z3745D @ 1.33GHz",       "Intel Atom Z3745D",     0x1010201, "Bay Trail-T",    "B3",     -1},
        {"Z3735F: the Bay Trail-CR die",             'S', 55,  1, 3,  4, 4, 1333, 0,  0, "Intel(R) Atom(TM) CPU  Z3735F @ 1.33GHz",       "Intel Atom Z3735F",     0x1010201, "Bay Trail-CR",   "B3",     -1},
        {"platform 2: the embedded E3845",           'S', 55,  2, 8,  4, 4, 1910, 0,  0, "Intel(R) Atom(TM) CPU  E3845  @ 1.91GHz",       "Intel Atom E3845",      0x1010201, "Bay Trail-I",    "C0",     -1},
        {"J1800 with turbo",                         'S', 55,  0, 8,  2, 2, 2416, 0,  1, "Intel(R) Celeron(R) CPU  J1800  @ 2.41GHz",     "Intel Celeron J1800",   0x1010202, "Bay Trail-D",    "C0",     -1},
        {"J1750 without",                            'S', 55,  0, 8,  2, 2, 2416, 0,  0, "Intel(R) Celeron(R) CPU  J1750  @ 2.41GHz",     "Intel Celeron J1750",   0x1010202, "Bay Trail-D",    "C0",     -1},
        {"Pentium J2900",                            'S', 55,  0, 8,  4, 4, 2416, 0,  1, "Intel(R) Pentium(R) CPU  J2900  @ 2.41GHz",     "Intel Pentium J2900",   0x1010203, "Bay Trail-D",    "C0",     -1},
        {"Atom x5 Z8350",                            'S', 76,  0, 4,  4, 4, 1440, 0,  0, "Intel(R) Atom(TM) x5-Z8350  CPU @ 1.44GHz",     "Intel Atom x5 Z8350",   0x1010205, "Cherry Trail",   "D0",     0x1004A},
        {"Braswell Pentium J3710",                   'S', 76,  0, 3,  4, 4, 1600, 0,  0, "Intel(R) Pentium(R) CPU  J3710  @ 1.60GHz",     "Intel Pentium J3710",   0x1010203, "Braswell",       "C0",     -1},
        {"Avoton by core count",                     'S', 77,  0, 8,  4, 4, 1700, 0,  0, "Intel(R) Atom(TM) CPU  C2530  @ 1.70GHz",       "Intel Atom C2530",      0x1010201, "Avoton",         "B0/C0",  -1},
        {"model 74 keeps the family name",           'S', 74,  0, 1,  4, 4, 1333, 0,  0, "",                                              "Intel Silvermont",      0x1010200, "",               "",       -1},
        {"Denverton: the brand's name, no number",   'G', 95,  0, 1,  16, 16, 2000, 0, 0, "Intel(R) Atom(TM) CPU C3958 @ 2.00GHz",        "Intel Atom",            0x1010401, "Denverton",      "B0",     -1},
        {"Goldmont without a brand",                 'G', 95,  0, 1,  16, 16, 2000, 0, 0, "",                                             "Intel Goldmont",        0x1010400, "Denverton",      "B0",     -1},
        {"Apollo Lake with two threads",             'G', 92,  0, 9,  2, 2, 1100, 0,  0, "Intel(R) Celeron(R) CPU N3350 @ 1.10GHz",       "Intel Celeron N3350",   0x1010402, "Apollo Lake",    "D0",     -1},
        {"Gemini Lake by core count",                'G', 122, 0, 1,  4, 4, 2000, 0,  0, "Intel(R) Celeron(R) J4125 CPU @ 2.00GHz",       "Intel Celeron J4125",   0x1010402, "Gemini Lake",    "B0",     -1},
        {"Gemini Lake, two cores",                   'G', 122, 0, 1,  2, 2, 2000, 0,  0, "Intel(R) Celeron(R) J4005 CPU @ 2.00GHz",       "Intel Celeron J4005",   0x1010402, "Gemini Lake",    "B0",     -1},
        {"Knights Landing 7250F",                    'K', 87,  0, 1,  68, 272, 1400, 0, 0, "Intel(R) Xeon Phi(TM) CPU 7250F @ 1.40GHz",   "Intel Xeon Phi 7250F",  0x1300001, "Knights Landing", "B0",    0x1005E},
        {"a Knights part without the brand",         'K', 87,  0, 0,  64, 256, -1, 0,  0, "",                                             "Intel Knights Landing", 0,         "Knights Landing", "A0",    0x1005E},
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.what);
        CCPUThread r;
        Name(c, &r);
        EXPECT_STREQ(r.name, c.name);
        EXPECT_EQ(r.classCode, c.classCode);
        EXPECT_STREQ(r.codeName, c.codeName);
        EXPECT_STREQ(r.revision, c.revision);
        EXPECT_EQ(r.packageCode, c.packageCode);
    }
}

// Cloverview B0 and C0 share stepping 1; the host bridge's revision id
// tells them apart, and an id without a row keeps both.
TEST(IntelAtom, CloverviewRevisionFromTheHostBridge) {
    struct Case {
        int bridgeRevision;
        const char* revision;
    };
    const Case cases[] = {
        // bridge revision  revision
        {0x04,              "B0"},
        {0x05,              "C0"},
        {0x15,              "C0"},   // only bits 3:0 count
        {0x03,              "B0/C0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bridgeRevision);
        auto board = pcitest::PciMachine::FromText(bridgetest::Dump({{"00:00.0", 0x8086, 0x08C0, c.bridgeRevision}}));
        ASSERT_TRUE(board->Ready()) << board->Error();
        CCPUThread r;
        Name({"Cloverview", 'B', 53, 0, 1, 2, 4, 1800, 0, 0, "", "", 0, "", "", 0}, &r);
        EXPECT_STREQ(r.revision, c.revision);
    }
}

// ------------------------------------------------------------ the virtual clock

// machine.json of a running processor: counter rates, energy draws, MSRs.
std::string Running(int tscMhz, int coreMhz, const std::string& energy, const std::string& msr, bool acpi = false) {
    return std::string("{") + (acpi ? R"("ports": {"acpi_pm_timer": "0x808"}, )" : "") + R"("cpu": {"tsc_mhz": )" +
           std::to_string(tscMhz) + R"(, "core_mhz": )" + std::to_string(coreMhz) + R"(, "energy_watts": {)" + energy +
           R"(}, "msr": {)" + msr + "}}}";
}

float Watts(CCPUThread& r, int slot) { return r.PackageSensor(slot) ? r.PackageSensor(slot)->GetValue() : -1.0f; }

// The samplers' watts are taken as computed, in the units each generation
// counts in: a Silvermont part draws 12 W, not 0.012 W, and a 4500 W
// reading is not divided by 1000.
TEST(IntelAtom, SamplersGiveTheWattsDrawn) {
    struct Case {
        const char* what;
        const char* dump;
        const char* msr;
        float package, cores, graphics;  // W; graphics -1: no sensor
    };
    const Case cases[] = {
        // what                                       dump                         MSRs                        package cores graphics
        {"Avoton: units of 2^16 microjoules",         "00406D8_Avoton_CPUID2",     "",                         12.0f,  7.0f, -1.0f},
        {"units of 32 microjoules, 4500 W stays",     "00406D8_Avoton_CPUID2",     R"("0x606": "0x505")",      4500.0f, 12.0f, -1.0f},
        {"Goldmont: units of 2^-14 J, graphics too",  "00506C9_Goldmont_CPUID3",   "",                         6.0f,   3.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string energy = R"("0x611": )" + std::to_string(c.package) + R"(, "0x639": )" +
                                   std::to_string(c.cores) + (c.graphics > 0 ? R"(, "0x641": 1)" : "");
        simtest::SimMachine sim(Running(1000, 1000, energy, c.msr), {{"cpuid.txt", simtest::FromFile(Instlat(c.dump))}});
        ZARVOSDK::GetInstance()->GetTimers()->Add(new CWin32PerformanceTimer);
        cputest::OnFamily<Intel_Silvermont_Infos>(sim, [&](CCPUThread& r, Intel_Silvermont_Infos& f) {
            sim.Machine().clock->SleepNs(1'000'000'000);
            const float last = r.UpdatePower();
            EXPECT_NEAR(Watts(r, kSlotPackagePower), c.package, c.package * 0.01f);
            EXPECT_NEAR(Watts(r, kSlotIAPower), c.cores, c.cores * 0.01f);
            if (c.graphics < 0) {
                EXPECT_EQ(r.PackageSensor(kSlotGTPower), nullptr);
                EXPECT_NEAR(last, c.cores, c.cores * 0.01f) << "the cores' sampler runs last";
            } else {
                EXPECT_NEAR(Watts(r, kSlotGTPower), c.graphics, 0.05f);
                EXPECT_NEAR(last, c.graphics, 0.05f) << "the graphics sampler runs last";
            }
            // A sampler of a register that fails keeps nothing.
            EXPECT_EQ(CCPUInfos::SampleEnergyCounter(static_cast<CPowerSensor*>(r.PackageSensor(kSlotPackagePower)),
                                                     0x612, f.energyUnit),
                      -1.0f);
        });
    }
}

// The fixed counters against the time-stamp clock give the core clock the
// profile runs at; only the fixed counters' enables and fields change, and
// the control (0x38D), then the enables (0x38F) are put back.
TEST(IntelAtom, CoreClocksPutTheCountersBack) {
    struct Case {
        const char* what;
        const char* dump;
        int tscMhz, coreMhz;
        bool acpi;
        uint64_t control;  // what 0x38D is written with (it reads 0xB00B)
    };
    const Case cases[] = {
        // what                                          dump                              TSC   core  ACPI   0x38D written
        {"Silvermont: 25000 performance-timer ticks",    "00406D8_Avoton_CPUID2",          2400, 2000, false, 0xB333},
        {"Goldmont: the driver's clock, 5 ms",           "00506C9_Goldmont_CPUID3",        1100, 1800, false, 0xB333},
        {"Bonnell: ACPI timer, counters 1 and 2 only",   "00106C2_DiamondvilleDC_CPUID",   1600, 1200, true,  0xB33B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simtest::SimMachine sim(Running(c.tscMhz, c.coreMhz, "", R"("0x38D": "0xB00B", "0x38F": "0x3")", c.acpi),
                                {{"cpuid.txt", simtest::FromFile(Instlat(c.dump))}});
        if (c.acpi) ZARVOSDK::GetInstance()->GetTimers()->Add(new CACPITimer(0x808));
        else ZARVOSDK::GetInstance()->GetTimers()->Add(new CWin32PerformanceTimer);
        auto& cpu = *dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
        cputest::OnFamily<CCPUInfos>(sim, [&](CCPUThread& r, CCPUInfos&) {
            cpu.SetLogging(true);
            EXPECT_NEAR(r.MeasureCoreClock(), static_cast<float>(c.coreMhz), 2.0f);
            std::vector<machine::sim::MsrWrite> log = cpu.TakeLog();
            ASSERT_EQ(log.size(), 4u);
            EXPECT_EQ(log[0].index, 0x38Fu);
            EXPECT_EQ(log[0].value, 0x700000003ull) << "the general-purpose enables stay";
            EXPECT_EQ(log[1].index, 0x38Du);
            EXPECT_EQ(log[1].value, c.control);
            EXPECT_EQ(log[2].index, 0x38Du);
            EXPECT_EQ(log[2].value, 0xB00Bull);
            EXPECT_EQ(log[3].index, 0x38Fu);
            EXPECT_EQ(log[3].value, 0x3ull);
        });
    }
}

TEST(IntelAtom, CoreClockNeedsTheTimerAndTheCounterControl) {
    // No performance timer: nothing is measured and nothing written.
    simtest::SimMachine sim(Running(2400, 2000, "", R"("0x38D": "0x0", "0x38F": "0x3")"),
                            {{"cpuid.txt", simtest::FromFile(Instlat("00406D8_Avoton_CPUID2"))}});
    auto& cpu = *dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
    cputest::OnFamily<Intel_Silvermont_Infos>(sim, [&](CCPUThread& r, Intel_Silvermont_Infos&) {
        cpu.SetLogging(true);
        EXPECT_EQ(r.MeasureCoreClock(), -1.0f);
        EXPECT_TRUE(cpu.TakeLog().empty());
    });
    // 0x38D cannot be read: 0x38F is put back at once.
    simtest::SimMachine bare(Running(2400, 2000, "", R"("0x38F": "0x3")"),
                             {{"cpuid.txt", simtest::FromFile(Instlat("00406D8_Avoton_CPUID2"))}});
    ZARVOSDK::GetInstance()->GetTimers()->Add(new CWin32PerformanceTimer);
    auto& bareCpu = *dynamic_cast<machine::sim::SimCpuFacility*>(bare.Machine().cpu.get());
    cputest::OnFamily<Intel_Silvermont_Infos>(bare, [&](CCPUThread& r, Intel_Silvermont_Infos&) {
        bareCpu.SetLogging(true);
        EXPECT_EQ(r.MeasureCoreClock(), -1.0f);
        std::vector<machine::sim::MsrWrite> log = bareCpu.TakeLog();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log.back().index, 0x38Fu);
        EXPECT_EQ(log.back().value, 0x3ull);
    });
}

// APERF and MPERF over 10 ms against the ratio: the bus clock, unless the
// ratio moved during the window or is no ratio at all.
TEST(IntelAtom, GoldmontBusClock) {
    struct Case {
        const char* what;
        std::vector<uint64_t> ratioReads;  // 0x198 as the two readings find it
        float bus;
    };
    const Case cases[] = {
        // what                               0x198 reads         bus MHz
        {"a steady ratio of 11",              {0xB00, 0xB00},     100.0f},
        {"the ratio changes in the window",   {0xB00, 0x500},     -1.0f},
        {"ratio 0",                           {0x000, 0x000},     -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simtest::SimMachine sim(Running(1100, 1100, "", R"("0x198": "0xB00")"),
                                {{"cpuid.txt", simtest::FromFile(Instlat("00506C9_Goldmont_CPUID3"))}});
        ZARVOSDK::GetInstance()->GetTimers()->Add(new CWin32PerformanceTimer);
        auto& cpu = *dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
        cputest::OnFamily<Intel_Goldmont_Infos>(sim, [&](CCPUThread& r, Intel_Goldmont_Infos& f) {
            cpu.QueueMsrReads(0, 0x198, c.ratioReads);
            const float bus = f.MeasureBusClock(&r);
            if (c.bus < 0) {
                EXPECT_EQ(bus, -1.0f);
            } else {
                EXPECT_NEAR(bus, c.bus, 0.5f);
            }
        });
    }
}

// ------------------------------------------------------------ graphics temperature

// The power unit's graphics readout behind the host bridge's message port
// (command to 0xD0, answer in 0xD4): the sensor reads TjMax - byte + 127.
// The port is the Intel host bridge's; on any other bridge nothing is
// written and no sensor appears.
TEST(IntelAtom, GraphicsTemperatureThroughTheHostBridge) {
    struct Case {
        const char* what;
        std::string at;      // the bridge's location
        int vendor;
        const char* answer;  // 0xD4 for the command; null: no value
        float value;         // -1: no sensor
        bool written;
    };
    const Case cases[] = {
        // what                            location   vendor  answer   value              written
        {"an Intel host bridge",           "00:00.0", 0x8086, "0x98",  98.0f - 0x98 + 127, true},
        {"the port answers 0",             "00:00.0", 0x8086, "0x0",   -1.0f,              true},
        {"the port does not answer",       "00:00.0", 0x8086, nullptr, -1.0f,              true},
        {"another maker's host bridge",    "00:00.0", 0x1022, "0x98",  -1.0f,              false},
        {"no function at 0:0.0",           "00:1f.0", 0x8086, "0x98",  -1.0f,              false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string pair = R"({"function": ")" + c.at + R"(", "index": "0xD0", "data": "0xD4")";
        if (c.answer) pair += std::string(R"(, "values": {"0x1004B100": ")") + c.answer + "\"}";
        pair += "}";
        auto board = pcitest::PciMachine::FromText(bridgetest::Dump({{c.at, c.vendor, 0x0F00}}),
                                                   R"({"index_data": [)" + pair + "]}", Instlat("00406D8_Avoton_CPUID2"));
        ASSERT_TRUE(board->Ready()) << board->Error();
        ASSERT_TRUE(cputest::OnIdentified(0, [&](CCPUThread& r) {
            ASSERT_NE(dynamic_cast<Intel_Silvermont_Infos*>(r.GetFamilyInfos()), nullptr);
            board->Pci()->SetLogging(true);
            EXPECT_EQ(r.UpdateTemperatures(), 98.0f - 58);
            bool written = false;
            for (const machine::sim::PciAccess& a : board->Pci()->TakeLog())
                if (a.write) {
                    EXPECT_EQ(a.offset, 0xD0u);
                    EXPECT_EQ(a.value, 0x1004B100u);
                    written = true;
                }
            EXPECT_EQ(written, c.written);
            CSensor* gt = r.PackageSensor(kSlotGTTemperature);
            if (c.value < 0) {
                EXPECT_EQ(gt, nullptr);
                return;
            }
            ASSERT_NE(gt, nullptr);
            EXPECT_STREQ(gt->GetName(), "GT");
            EXPECT_EQ(gt->GetValue(), c.value);
        }));
    }
}

// ------------------------------------------------------------ bad input

// A part whose registers all fault (a hypervisor's, or a dump without
// them): names from the identification alone, no sensor, no TDP, and every
// live value unknown.
TEST(IntelAtom, FaultingRegistersLeaveEverythingUnknown) {
    const char* dumps[] = {"silvermont/intel-atom-cpu-c2750", "goldmont/intel-celeron-cpu-j3455",
                           "bonnell/intel-atom-cpu-330"};
    for (const char* dump : dumps) {
        SCOPED_TRACE(dump);
        simtest::SimMachine sim("{}", {{"cpuid.txt", simtest::FromFile(Atom(dump))}});
        ZARVOSDK::GetInstance()->GetTimers()->Add(new CWin32PerformanceTimer);
        ZARVOSDK::GetInstance()->GetTimers()->Add(new CACPITimer(0x808));
        cputest::OnFamily<CCPUInfos>(sim, [&](CCPUThread& r, CCPUInfos&) {
            EXPECT_EQ(r.platformId, -1);
            EXPECT_EQ(r.tdp, -1.0f);
            EXPECT_EQ(r.UpdateTemperatures(), -1.0f);
            EXPECT_EQ(r.coreTemperatureSensor, nullptr);
            for (int slot = 1; slot <= 16; ++slot) EXPECT_EQ(r.PackageSensor(slot), nullptr) << slot;
            EXPECT_EQ(r.UpdatePower(), -1.0f);
            EXPECT_EQ(r.GetMultiplier(), -1.0f);
            EXPECT_EQ(r.MeasureCoreClock(), -1.0f);
            EXPECT_EQ(r.MeasureBusClock(), -1.0f);
        });
    }
}

// With enhanced SpeedStep the Core 2 control reads the ratio (codes are twice
// the ratio); a control that reads 0 leaves MSR 0x2A's ratio to answer.
TEST(IntelAtom, BonnellMultiplierFromTheControlElseMsr2A) {
    struct Case {
        const char* what;
        const char* status;  // MSR 0x198
        float multiplier;
        float minRatio;
        int xe;
    };
    const Case cases[] = {
        // what                                  0x198                   multiplier  minimum  XE
        {"the control's ratio",                  "0x000000000A000A00",   10.0f,      10.0f,   0},
        {"a ratio of 0: MSR 0x2A bits 26:22",    "0x0000000006000000",   12.0f,      6.0f,    0},
        {"the XE bit (31) is kept",              "0x0000000086000C00",   12.0f,      6.0f,    1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string msr = PlatformId(2, true, 12) + R"(, "0xCD": "0x1", "0x2A": "0xC3081400", "0x198": ")" +
                                c.status + "\"";
        OnDump(Atom("bonnell/intel-atom-cpu-n270"), Msr(msr), [&](CCPUThread& r, CCPUInfos& f) {
            ASSERT_NE(f.fidvidControl, nullptr);
            EXPECT_EQ(r.GetMultiplier(), c.multiplier);
            // The control's minimum (bits 28:24 with the half step of bit
            // 30) replaces the platform register's 6.
            EXPECT_EQ(r.minRatio, c.minRatio);
            EXPECT_EQ(dynamic_cast<Intel_Bonnell_Infos&>(f).xe, c.xe);
        });
    }
}

// The Silvermont object clears the sticky log bits of both thermal status
// registers; Goldmont has no such slot and writes nothing.
TEST(IntelAtom, ThermalLogClearing) {
    struct Case {
        const char* dump;
        int result;
        size_t writes;
    };
    const Case cases[] = {
        // dump                         result  writes
        {"00406D8_Avoton_CPUID2",       1,      2},
        {"00506C9_Goldmont_CPUID3",     0,      0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dump);
        simtest::SimMachine sim(Msr(R"("0x19C": "0x883A0003", "0x1B1": "0x883C0002")"),
                                {{"cpuid.txt", simtest::FromFile(Instlat(c.dump))}});
        auto& cpu = *dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
        cputest::OnFamily<CCPUInfos>(sim, [&](CCPUThread&, CCPUInfos& f) {
            cpu.SetLogging(true);
            EXPECT_EQ(f.ClearThermalLog(), c.result);
            std::vector<machine::sim::MsrWrite> log = cpu.TakeLog();
            ASSERT_EQ(log.size(), c.writes);
            if (c.writes) {
                EXPECT_EQ(log[0].index, 0x19Cu);
                EXPECT_EQ(log[0].value, 0x883A0001ull);
                EXPECT_EQ(log[1].index, 0x1B1u);
                EXPECT_EQ(log[1].value, 0x883C0000ull);
            }
        });
    }
}

}  // namespace
