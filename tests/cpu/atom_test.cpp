// The Atom families and Knights Landing: identification of the public dumps
// (compared with the dumps' own summaries and libcpuid's expected code
// names), the naming trees on made-up records, the registers the dumps
// carry, and on simulated machines the energy samplers, the clock
// measurements on the virtual clock and the graphics temperature behind the
// host bridge's message port.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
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
#include "tests/cpu/dump_files.h"
#include "tests/support/pci_machine.h"
#include "tests/support/sim_machine.h"

namespace {

std::string Instlat(const std::string& file) {
    return simtest::TestData("cpuid/instlatx64/GenuineIntel/GenuineIntel" + file + ".txt");
}
std::string Atom(const std::string& file) { return simtest::TestData("cpuid/libcpuid/intel/x86-atom/" + file + ".test"); }

// machine.json with these MSR values ("0x17": "0x...", ...) for every processor.
std::string Msr(const std::string& values) { return R"({"cpu": {"msr": {)" + values + "}}}"; }

template <class Work>
void OnDump(const std::string& path, const std::string& json, Work work) {
    simtest::SimMachine sim(json, {{"cpuid.txt", "@" + path}});
    cputest::OnFamily<CCPUInfos>(sim, work);
}

// The "CPU Type" line of an instlatx64 dump ("DualCore Intel Atom 330,
// 1600 MHz (12 x 133)"); empty when the dump has none.
std::string CpuTypeLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("CPU Type", 0) == 0) return line;
    return {};
}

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
        {"0030661_Cedarview2_CPUID",     "Intel Atom D2500",    0x1010001, "Cedarview",       "B0/B2/B3", 0x1002F, 1866, 133, 100.0f - 60},
        {"00406D8_Avoton_CPUID2",        "Intel Atom C2750",    0x1010201, "Avoton",          "",         0x10049, 2400, 100, 98.0f - 58},
        {"00506C9_Goldmont_CPUID3",      "Intel Celeron N3450", 0x1010402, "Apollo Lake",     "B0/B1",    0x1005C, 1100, 100, 105.0f - 65},
        // Denverton keeps the brand's name and gets no number or package.
        {"00506F1_Denverton_CPUID",      "Intel Atom",          0x1010401, "Denverton",       "",         -1,      2000, 100, 95.0f - 61},
        // Knights Landing reads no clocks and no sensors.
        {"0050671_KnightsLanding_CPUID", "Intel Xeon Phi 7210", 0x1300001, "Knights Landing", "B0",       0x1005E, -1,   -1,  -1.0f},
    };
    for (const DumpCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string dump = Instlat(c.file);
        OnDump(dump, "{}", [&](CCPUThread& r, CCPUInfos&) {
            EXPECT_STREQ(r.name, c.name);
            EXPECT_EQ(r.classCode, c.classCode);
            EXPECT_STREQ(r.codeName, c.codeName);
            EXPECT_STREQ(r.revision, c.revision);
            EXPECT_EQ(r.packageCode, c.packageCode);
            EXPECT_EQ(r.stockClock, c.stockClock);
            EXPECT_EQ(r.ratedBusClock, c.ratedBusClock);
            EXPECT_EQ(r.UpdateTemperatures(), c.temperature);
            // The dump's own summary names the same part at the same clock.
            const std::string type = CpuTypeLine(dump);
            if (!type.empty()) {
                EXPECT_NE(type.find(c.name), std::string::npos) << type;
                EXPECT_NE(type.find(", " + std::to_string(c.stockClock) + " MHz"), std::string::npos) << type;
            }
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

// The code name libcpuid expects: "Celeron (Bay Trail-D)" in the block's
// code-name line; the brand before it.
struct LibcpuidName {
    std::string brand, codeName;
};
LibcpuidName ExpectedName(const std::string& path) {
    const std::vector<std::string> block = cputest::ExpectedBlock(path);
    if (block.size() < 33) return {};
    const std::string& line = block[31];
    const size_t open = line.find(" (");
    if (open == std::string::npos || line.back() != ')') return {line, ""};
    return {line.substr(0, open), line.substr(open + 2, line.size() - open - 3)};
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
    const Case cases[] = {
        // file                                   MSRs                                        name                    code name     revision  package  stock
        {"silvermont/intel-celeron-cpu-n2820",    "",                                         "Intel Celeron N2820",  nullptr,      nullptr,  -1,      2133},
        // Without a platform id the tablet branch names no number.
        {"silvermont/intel-atom-z3740",           "",                                         "Intel Atom",           nullptr,      nullptr,  -1,      1333},
        {"silvermont/intel-atom-z3740",           PlatformId(1),                              "Intel Atom Z3740",     nullptr,      nullptr,  0x1004A, 1333},
        // The brand's "1.33GHz" counts, not the ratio of 0xCE.
        {"silvermont/intel-atom-z3740",           PlatformId(1) + ", " + bus100 + R"(, "0xCE": "0x1400")",
                                                                                              "Intel Atom Z3740",     nullptr,      nullptr,  0x1004A, 1333},
        {"silvermont/intel-atom-z3745",           PlatformId(1),                              "Intel Atom Z3745",     nullptr,      "C0",     0x1004A, 1333},
        // "1.99GHz" is not among the brand clocks: 83.34 MHz x 24.
        {"silvermont/intel-celeron-cpu-j1900",    bus83 + R"(, "0xCE": "0x1800")",            "Intel Celeron J1900",  nullptr,      nullptr,  -1,      2000},
        {"silvermont/intel-atom-cpu-e3827",       "",                                         "Intel Atom",           nullptr,      nullptr,  -1,      -1},
        {"airmont/intel-atom-x7-z8700-cpu",       "",                                         "Intel Atom x7 Z8700",  nullptr,      nullptr,  0x1004A, 1600},
        {"airmont/intel-celeron-cpu-n3150",       "",                                         "Intel Celeron N3150",  nullptr,      nullptr,  -1,      1600},
        {"goldmont/intel-celeron-cpu-j3455",      "",                                         "Intel Celeron J3455",  nullptr,      "B0/B1",  -1,      1500},
        {"goldmont-plus/intel-celeron-j4105-cpu", "",                                         "Intel Celeron J4105",  nullptr,      "B0",     -1,      1500},
        // 133 MHz x 12, mobile: the netbook part.
        {"bonnell/intel-atom-cpu-n270",           PlatformId(2, true, 12) + ", " + bus100,    "Intel Atom N270",      nullptr,      "C0",     0x10026, 1600},
        // 200 MHz x 9, two cores, stepping 10; libcpuid says only "Pineview".
        {"bonnell/intel-atom-cpu-d525",           PlatformId(0, false, 9) + R"(, "0xCD": "0x2")",
                                                                                              "Intel Atom D525",      "Pineview-D", "B0",     0x10037, 1800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.msr);
        const std::string path = Atom(c.file);
        const LibcpuidName expected = ExpectedName(path);
        OnDump(path, Msr(c.msr), [&](CCPUThread& r, CCPUInfos&) {
            EXPECT_STREQ(r.name, c.name);
            EXPECT_NE(std::string(r.name).find(expected.brand), std::string::npos) << expected.brand;
            EXPECT_EQ(r.codeName, std::string(c.codeName ? c.codeName : expected.codeName.c_str()));
            if (c.revision) {
                EXPECT_STREQ(r.revision, c.revision);
            }
            EXPECT_EQ(r.packageCode, c.packageCode);
            EXPECT_EQ(r.stockClock, c.stockClock);
        });
    }
}

}  // namespace
