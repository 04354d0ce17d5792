// The Haswell and Broadwell family object on real dumps (identification, the
// registers the dumps carry, the overclocking mailbox's replies) and on
// simulated machines whose energy counters and fixed counters run on the
// virtual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/cpu.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/intel_haswell.h"
#include "tests/cpu/bound.h"
#include "tests/support/sim_machine.h"

namespace {

std::string Instlat(const char* file) { return simtest::TestData(std::string("cpuid/instlatx64/GenuineIntel/") + file); }
std::string Libcpuid(const char* file) {
    return simtest::TestData(std::string("cpuid/libcpuid/intel/x86-64/haswell/") + file);
}

struct NamingCase {
    std::string path;
    const char* machineJson;
    const char* name;
    CPU_CLASS classCode;  // 0: not compared
    const char* codeName;
    const char* revision;
    int packageCode;
    int stockClock;       // -1: not compared
};

// Model 0x3C's package by the platform id of MSR 0x17 bits 52:50.
TEST(IntelHaswell, PackageByPlatformId) {
    struct Case {
        const char* msr17;
        int packageCode;
        int mobile;
    } cases[] = {
        {"0x0004000000000000", 0x10040, 0},  // 1: 1150 LGA
        {"0x0010000000000000", 0x10041, 1},  // 4: 947 rPGA
        {"0x0014000000000000", 0x10047, 1},  // 5: 1364 BGA
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msr17);
        const std::string json = std::string(R"({"cpu": {"msr": {"0x17": ")") + c.msr17 + R"("}}})";
        simtest::SimMachine sim(json, {{"cpuid.txt", simtest::FromFile(Libcpuid("intel-core-i7-4770-cpu.test"))}});
        cputest::OnFamily<Intel_Haswell_Infos>(sim, [&](CCPUThread& r, Intel_Haswell_Infos&) {
            EXPECT_EQ(r.packageCode, c.packageCode);
            EXPECT_EQ(r.mobile, c.mobile);
        });
    }
}

TEST(IntelHaswell, NamesTheDumps) {
    // The "msr" values: platform id 1 in MSR 0x17 bits 52:50; turbo enabled
    // (bit 38 of 0x1A0 clear).
    const char* kDesktop = R"({"cpu": {"msr": {"0x17": "0x0004000000000000", "0x1A0": "0x850089"}}})";
    const char* kPlatformOnly = R"({"cpu": {"msr": {"0x17": "0x0004000000000000"}}})";
    const NamingCase cases[] = {
        // dump                                                     machine       name                        class      code name       revision  package  stock
        {Instlat("GenuineIntel00306C3_HaswellXeon_CPUID.txt"),      "{}",         "Intel Xeon E3 1245 v3",    0x1020203, "Haswell-WS",   "C0",     0x10040, 3400},
        {Instlat("GenuineIntel00306F2_HaswellE2_CPUID.txt"),        "{}",         "Intel Core i7 5820K",      0x1020201, "Haswell-E/EP", "R2",     0x1002E, 3300},
        {Instlat("GenuineIntel00306D4_Broadwell_CPUID3.txt"),       "{}",         "Intel Core i7 5500U",      0x1020201, "Broadwell-U",  "E0/F0",  0x10048, -1},
        {Instlat("GenuineIntel0040671_BroadwellH_CPUID.txt"),       "{}",         "Intel Core i7 5775C",      0,         "Broadwell",    "E0/G0",  0x10040, 3300},
        // The E5-2696 v4 has the E5-2699 v4's counts and clock: its own
        // number comes from the brand string; 22 cores are the large die's.
        {Instlat("GenuineIntel00406F1_BroadwellE_CPUID2.txt"),      "{}",         "Intel Xeon E5-2696 v4",    0x1020203, "Broadwell-E/EP", "B0",   0x1002E, -1},
        {Instlat("GenuineIntel0050664_BroadwellDE_CPUID4.txt"),     "{}",         "Intel Xeon D-1559",        0x1020203, "Broadwell-DE", "Y0",     0x10052, -1},
        // No MSRs: no platform id, so no package; the brand class and the
        // brand's number.
        {Instlat("GenuineIntel0040651_HaswellULT_CPUID.txt"),       "{}",         "Intel Core i7 4500U",      0x1020201, "Haswell ULT",  "C0/D0",   -1,      1800},
        {Libcpuid("intel-core-i7-4770-cpu.test"),                   "{}",         "Intel Core i7 4770",       0x1020201, "Haswell",      "C0",     -1,      3400},
        {Libcpuid("intel-core-i7-4770-cpu.test"),                   kDesktop,     "Intel Core i7 4770",       0x1020201, "Haswell",      "C0",     0x10040, 3400},
        // Four threads: the turbo flag alone parts the Core i3 and i5 lists.
        // Read as set, the i5 list names the i3 4130 an i5 4670 by its
        // clock; the brand's series and number stand, the class code stays
        // the list's.
        {Libcpuid("intel-core-i3-4130-cpu.test"),                   kDesktop,     "Intel Core i3 4130",       0x1020204, "Haswell",      nullptr,  0x10040, 3400},
        {Libcpuid("intel-core-i3-4130-cpu.test"),                   kPlatformOnly, "Intel Core i3 4130",      0x1020205, "Haswell",      nullptr,  0x10040, 3400},
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.path + " " + c.machineJson);
        simtest::SimMachine sim(c.machineJson, {{"cpuid.txt", "@" + c.path}});
        cputest::OnFamily<Intel_Haswell_Infos>(sim, [&](CCPUThread& r, Intel_Haswell_Infos&) {
            EXPECT_STREQ(r.name, c.name);
            if (c.classCode) {
                EXPECT_EQ(r.classCode, c.classCode);
            }
            EXPECT_STREQ(r.codeName, c.codeName);
            if (c.revision) {
                EXPECT_STREQ(r.revision, c.revision);
            }
            EXPECT_EQ(r.packageCode, c.packageCode);
            if (c.stockClock != -1) {
                EXPECT_EQ(r.stockClock, c.stockClock);
            }
            EXPECT_EQ(r.ratedBusClock, 100);
        });
    }
}

TEST(IntelHaswell, DecodesTheRegistersAsTheDumpsSummariesSay) {
    {
        simtest::SimMachine sim("{}", {{"cpuid.txt", simtest::FromFile(Instlat("GenuineIntel00306F2_HaswellE2_CPUID.txt"))}});
        cputest::OnFamily<Intel_Haswell_Infos>(sim, [](CCPUThread& r, Intel_Haswell_Infos& f) {
            EXPECT_EQ(r.UpdateTemperatures(), 94.0f - 0x3F);
            EXPECT_EQ(r.tjMax, 94.0f);
            EXPECT_EQ(r.tdp, 140.0f);
            const int turbo[6] = {36, 36, 34, 34, 34, 34};
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(f.power.ratioLimits[i].ratio, turbo[i]) << i;
                EXPECT_EQ(f.power.ratioLimits[i].activeCores, i + 1);
            }
            EXPECT_EQ(r.maxTurboRatio, 36.0f);
            ASSERT_NE(f.power.tdpLevels, nullptr);
            ASSERT_EQ(f.power.tdpLevels->GetCount(), 2);
            CTListIterator<stTDPLevelEntry> it(f.power.tdpLevels);
            stTDPLevelEntry* e = it.First();
            EXPECT_EQ(e->ratio, 33);
            EXPECT_EQ(e->tdp, 140.0f);
            e = it.Next();
            EXPECT_EQ(e->ratio, 30);
            EXPECT_EQ(e->tdp, 140.0f);
            // 0x641 faults: no GT sensor, and so no GT term in the uncore.
            EXPECT_EQ(r.PackageSensor(kSlotGTPower), nullptr);
            EXPECT_NE(r.PackageSensor(kSlotPackagePower), nullptr);
            EXPECT_NE(r.PackageSensor(kSlotUncorePower), nullptr);
        });
    }
    {
        simtest::SimMachine sim("{}", {{"cpuid.txt", simtest::FromFile(Instlat("GenuineIntel0040671_BroadwellH_CPUID.txt"))}});
        cputest::OnFamily<Intel_Haswell_Infos>(sim, [](CCPUThread& r, Intel_Haswell_Infos& f) {
            r.UpdateTemperatures();
            EXPECT_EQ(r.tjMax, 96.0f);
            EXPECT_EQ(r.tdp, 65.0f);
            const int turbo[4] = {37, 37, 36, 36};
            for (int i = 0; i < 4; ++i) EXPECT_EQ(f.power.ratioLimits[i].ratio, turbo[i]) << i;
            r.UpdatePower();
            CSensor* ia = r.PackageSensor(kSlotFirstDomainVoltage);
            CSensor* ring = r.PackageSensor(kSlotFirstDomainVoltage + 2);
            ASSERT_NE(ia, nullptr);
            ASSERT_NE(ring, nullptr);
            EXPECT_STREQ(ia->GetName(), "IA Offset");
            EXPECT_FLOAT_EQ(ia->GetValue(), 0.0f);
            EXPECT_STREQ(ring->GetName(), "LLC/Ring Offset");
            EXPECT_FLOAT_EQ(ring->GetValue(), 0.102f);
            EXPECT_EQ(f.power.domains[2].offset, 102);
        });
    }
}

// A Haswell whose counters run on the virtual clock: time-stamp and
// reference clocks at 3400 MHz, the core at 3900 MHz (ratio 39 in 0x198),
// maximum non-turbo ratio 34; the package counter starts just below its wrap.
std::string Running(const char* platformId, bool acpiTimer) {
    return std::string(R"({)") + (acpiTimer ? R"("ports": {"acpi_pm_timer": "0x808"}, )" : "") +
           R"("cpu": {"tsc_mhz": 3400, "core_mhz": 3900,
    "energy_watts": {"0x611": 60, "0x639": 35, "0x641": 5, "0x619": 4},
    "msr": {"0x17": ")" + platformId + R"(", "0x1A0": "0x850089", "0xCE": "0x80838F0012200",
            "0x198": "0x00001F0000002700", "0x606": "0xA0E03",
            "0x611": "0xFFFFFF00", "0x639": 0, "0x641": 0, "0x619": 0,
            "0x38D": "0xB000", "0x38F": "0x3"}}})";
}
constexpr const char* kDesktopPlatform = "0x0004000000000000";  // platform id 1
constexpr const char* kMobilePlatform = "0x0010000000000000";   // platform id 4: socket 947, mobile

TEST(IntelHaswell, SamplesPowerOnTheVirtualClock) {
    simtest::SimMachine sim(Running(kDesktopPlatform, false), {{"cpuid.txt", simtest::FromFile(Libcpuid("intel-core-i7-4770-cpu.test"))}});
    ZARVOSDK::GetInstance()->GetTimers()->Add(new CWin32PerformanceTimer);
    cputest::OnFamily<Intel_Haswell_Infos>(sim, [&](CCPUThread& r, Intel_Haswell_Infos&) {
        sim.Machine().clock->SleepNs(1'000'000'000);
        r.UpdatePower();
        auto value = [&](int slot) { return r.PackageSensor(slot) ? r.PackageSensor(slot)->GetValue() : -1.0f; };
        // The package counter wrapped past 2^32 in that second.
        EXPECT_NEAR(value(kSlotPackagePower), 60.0f, 0.1f);
        EXPECT_NEAR(value(kSlotIAPower), 35.0f, 0.1f);
        EXPECT_NEAR(value(kSlotGTPower), 5.0f, 0.1f);
        EXPECT_NEAR(value(kSlotDRAMPower), 4.0f, 0.1f);
        EXPECT_NEAR(value(kSlotUncorePower), 16.0f, 0.2f);
        EXPECT_NEAR(r.PackageSensor(kSlotVID)->GetValue(), 0x1F00 / 8192.0f, 1e-6);
    });
}

TEST(IntelHaswell, ClocksFromTheFixedCountersPutTheCountersBack) {
    struct Case {
        const char* what;
        const char* platformId;
        bool acpiTimer;
        float bus;  // MHz
    };
    const Case cases[] = {
        // what                               platform id        ACPI timer  bus
        {"desktop, ACPI timer",               kDesktopPlatform,  true,       100.0f},  // core clock / ratio 39
        {"desktop, performance timer only",   kDesktopPlatform,  false,      -1.0f},   // the ratio window needs the ACPI timer
        {"mobile",                            kMobilePlatform,   false,      100.0f},  // TSC / maximum non-turbo ratio 34
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simtest::SimMachine sim(Running(c.platformId, c.acpiTimer),
                                {{"cpuid.txt", simtest::FromFile(Libcpuid("intel-core-i7-4770-cpu.test"))}});
        ZARVOSDK::GetInstance()->GetTimers()->Add(new CWin32PerformanceTimer);
        if (c.acpiTimer) ZARVOSDK::GetInstance()->GetTimers()->Add(new CACPITimer(0x808));
        auto& cpu = *dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
        cputest::OnFamily<Intel_Haswell_Infos>(sim, [&](CCPUThread& r, Intel_Haswell_Infos&) {
            EXPECT_EQ(r.GetMultiplier(), 39.0f);
            cpu.SetLogging(true);
            EXPECT_NEAR(r.MeasureCoreClock(), 3900.0f, 5.0f);
            std::vector<machine::sim::MsrWrite> log = cpu.TakeLog();
            ASSERT_EQ(log.size(), 4u);
            // Only the fixed counters' own bits change; both registers go
            // back, the control first.
            EXPECT_EQ(log[0].index, 0x38Fu);
            EXPECT_EQ(log[0].value, 0x700000003ull);
            EXPECT_EQ(log[1].index, 0x38Du);
            EXPECT_EQ(log[1].value, 0xB333ull);
            EXPECT_EQ(log[2].index, 0x38Du);
            EXPECT_EQ(log[2].value, 0xB000ull);
            EXPECT_EQ(log[3].index, 0x38Fu);
            EXPECT_EQ(log[3].value, 0x3ull);
            float bus = r.MeasureBusClock();
            if (c.bus < 0) {
                EXPECT_EQ(bus, -1.0f);
            } else {
                EXPECT_NEAR(bus, c.bus, 0.5f);
            }
            std::vector<machine::sim::MsrWrite> after = cpu.TakeLog();
            if (!after.empty()) {
                EXPECT_EQ(after.back().index, 0x38Fu) << "restored last";
            }
        });
    }
}

TEST(IntelHaswell, FailedEnergyReadsAreSkipped) {
    simtest::SimMachine sim(Running(kDesktopPlatform, false), {{"cpuid.txt", simtest::FromFile(Libcpuid("intel-core-i7-4770-cpu.test"))}});
    ZARVOSDK::GetInstance()->GetTimers()->Add(new CWin32PerformanceTimer);
    cputest::OnFamily<Intel_Haswell_Infos>(sim, [&](CCPUThread& r, Intel_Haswell_Infos& f) {
        CSensor* package = r.PackageSensor(kSlotPackagePower);
        ASSERT_NE(package, nullptr);
        sim.Machine().clock->SleepNs(500'000'000);
        EXPECT_NEAR(f.power.SampleEnergy(&r, kSlotPackagePower, 0x611), 60.0f, 0.2f);
        // A read that fails (all ones) is skipped, not taken as a count.
        EXPECT_EQ(f.power.SampleEnergy(&r, kSlotPackagePower, 0x612), -1.0f);
        sim.Machine().clock->SleepNs(500'000'000);
        EXPECT_NEAR(f.power.SampleEnergy(&r, kSlotPackagePower, 0x611), 60.0f, 0.2f);
    });
}

TEST(IntelHaswell, ThermalSensorsWaitForAValidReadingAndTheLogIsCleared) {
    simtest::SimMachine sim(Running(kDesktopPlatform, false),
                            {{"cpuid.txt", simtest::FromFile(Libcpuid("intel-core-i7-4770-cpu.test"))}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    auto& cpu = *dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
    cpu.SetMsr(-1, 0x19C, 0x00280000);  // readout 40 below TjMax, reading not valid yet
    cputest::OnFamily<Intel_Haswell_Infos>(sim, [&](CCPUThread& r, Intel_Haswell_Infos& f) {
        EXPECT_EQ(r.UpdateTemperatures(), -1.0f);
        EXPECT_EQ(r.coreTemperatureSensor, nullptr);
        EXPECT_EQ(r.tjMax, 100.0f) << "MSR 0x1A2 cannot be read";
        cpu.SetMsr(-1, 0x19C, 0x88280003);  // valid; throttling now, and logged
        EXPECT_EQ(r.UpdateTemperatures(), 60.0f);
        ASSERT_NE(r.coreTemperatureSensor, nullptr);
        EXPECT_EQ(r.coreTemperatureSensor->flags & SENSOR_FLAG_ALARM, SENSOR_FLAG_ALARM);
        EXPECT_EQ(r.coreThermalStatus, 1);
        EXPECT_EQ(r.coreThermalLog, 1);
        cpu.SetLogging(true);
        EXPECT_EQ(f.ClearThermalLog(), 1);
        std::vector<machine::sim::MsrWrite> log = cpu.TakeLog();
        ASSERT_EQ(log.size(), 1u) << "0x1B1 cannot be read: nothing written to it";
        EXPECT_EQ(log[0].index, 0x19Cu);
        EXPECT_EQ(log[0].value, 0x88280001ull);
        EXPECT_EQ(f.ClearThermalLog(), 1);
        EXPECT_TRUE(cpu.TakeLog().empty()) << "a clear log is not written";
    });
}

// On a host without the MSR device (a virtual machine, no msr module) the
// energy counter cannot be read, and the read says so instead of answering
// a value.
TEST(IntelHaswell, HostEnergyReadFailsCleanlyWithoutTheMsrDevice) {
    machine::SetCurrent(nullptr);
    if (machine::Current().IsSimulated()) GTEST_SKIP() << "KELO_MACHINE selects a simulated machine";
    if (std::ifstream("/dev/cpu/0/msr")) GTEST_SKIP() << "this host has the MSR device";
    uint64_t value = 0;
    EXPECT_FALSE(machine::Current().cpu->ReadMsr(0, 0x611, &value));
}

}  // namespace
