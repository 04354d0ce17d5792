// The Zen family object's RAPL power sensors and reference clock on a
// simulated Threadripper whose counters run on the virtual clock, and on
// this machine, where nothing of it can be read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine/sim/cpu.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/amd_zen.h"
#include "sdk/cpu/cpu_thread.h"
#include "tests/cpu/bound.h"
#include "tests/support/pci_machine.h"
#include "tests/support/sim_machine.h"

namespace {

const char* const kThreadripper = "cpuid/instlatx64/AuthenticAMD/AuthenticAMD0800F11_K17_Zen_CPUID15_TR.txt";

// The record's package sensor slots of the two power sensors.
constexpr int kPackageSlot = 5;
constexpr int kCoresSlot = 6;
constexpr uint32_t kPackageEnergy = 0xC001029B;
constexpr uint32_t kHardwarePStateStatus = 0xC0010293;
// Hardware P-state status words: VID 0x38 with FID 0x90 / divisor 8 (ratio
// 36) and with FID 0x78 / divisor 8 (ratio 30).
constexpr uint64_t kRatio36 = 0xE0890;
constexpr uint64_t kRatio30 = 0xE0878;

// The dump's own unit register (0xC0010299 = 0xA1003: 2^-16 J). The package
// counter starts 2^20 counts below its 32-bit wrap, which 95 W in that unit
// pass in about 0.17 s; the core counter at 0. The time-stamp counter and
// MPERF run at 3400 MHz, APERF at 3600 MHz: ratio 36 over a 100 MHz
// reference clock.
const char* const kRunning = R"({"ports": {"acpi_pm_timer": "0x808"},
  "cpu": {"tsc_mhz": 3400, "core_mhz": 3600,
    "energy_watts": {"0xC001029B": 95, "0xC001029A": 60},
    "msr": {"0xC0010064": "0x80000000000E0890", "0xC0010293": "0xE0890",
            "0xC001029B": "0xFFF00000", "0xC001029A": 0}}})";

// Runs `work` on processor 0 with the Zen object installed on a record of
// the simulated Threadripper, the driver started and the given timers.
void OnThreadripper(simtest::SimMachine& sim, bool driver, const std::vector<CTimer*>& timers,
                    const std::function<void(CCPUThread&, CZenInfos&)>& work) {
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    if (driver) {
        ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    }
    for (CTimer* t : timers) ZARVOSDK::GetInstance()->GetTimers()->Add(t);
    ASSERT_TRUE(cputest::OnIdentified(0, [&](CCPUThread& record) {
        auto* zen = dynamic_cast<CZenInfos*>(record.GetFamilyInfos());
        ASSERT_NE(zen, nullptr);
        work(record, *zen);
    }));
}

machine::sim::SimCpuFacility& SimCpu(simtest::SimMachine& sim) {
    return *dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
}

TEST(ZenPower, PackageAndCoresSensorsAcrossTheCounterWrap) {
    simtest::SimMachine sim(kRunning, {{"cpuid.txt", simtest::FromFile(simtest::TestData(kThreadripper))}});
    OnThreadripper(sim, true, {new CWin32PerformanceTimer}, [&](CCPUThread& r, CZenInfos& zen) {
        EXPECT_DOUBLE_EQ(zen.energyUnit, 1.0 / 65536.0);
        struct Expected {
            int slot;
            const char* name;
            uint32_t channel, role;
        };
        for (const Expected& e : {Expected{kPackageSlot, "Package", 0, 1}, Expected{kCoresSlot, "Cores", 1, 2}}) {
            CSensor* s = r.PackageSensor(e.slot);
            ASSERT_NE(s, nullptr) << e.name;
            EXPECT_STREQ(s->GetName(), e.name);
            EXPECT_EQ(s->GetCode() & 0xFF, e.channel) << e.name;
            EXPECT_EQ(s->GetCode() >> SENSOR_ROLE_SHIFT & 0x3F, e.role) << e.name;
            EXPECT_EQ(s->GetValue(), -1.0f) << "the first sample only keeps its readings";
        }
        auto* package = static_cast<CPowerSensor*>(r.PackageSensor(kPackageSlot));
        EXPECT_GT(package->previousEnergy, 4293918720.0 - 1) << "primed before the wrap";

        sim.Machine().clock->SleepNs(1'000'000'000);
        // The system's first processor reads the package last.
        EXPECT_NEAR(r.UpdatePower(), 95.0f, 0.1f);
        EXPECT_LT(package->previousEnergy, 4293918720.0) << "the counter wrapped in that second";
        EXPECT_NEAR(package->GetValue(), 95.0f, 0.1f);
        EXPECT_NEAR(r.PackageSensor(kCoresSlot)->GetValue(), 60.0f, 0.1f);

        // Any other processor reads only its cores.
        r.coreNumber = 1;
        sim.Machine().clock->SleepNs(500'000'000);
        EXPECT_NEAR(r.UpdatePower(), 60.0f, 0.1f);
    });
}

TEST(ZenPower, AFailedCounterReadIsSkipped) {
    simtest::SimMachine sim(kRunning, {{"cpuid.txt", simtest::FromFile(simtest::TestData(kThreadripper))}});
    OnThreadripper(sim, true, {new CWin32PerformanceTimer}, [&](CCPUThread& r, CZenInfos& zen) {
        auto* package = static_cast<CPowerSensor*>(r.PackageSensor(kPackageSlot));
        ASSERT_NE(package, nullptr);
        sim.Machine().clock->SleepNs(500'000'000);
        EXPECT_NEAR(zen.ReadPackagePower(&r), 95.0f, 0.1f);
        const double energy = package->previousEnergy, time = package->previousTime;
        // A read that faults (all ones) is no count: nothing of it is kept.
        EXPECT_EQ(CCPUInfos::SampleEnergyCounter(package, kPackageEnergy + 1, zen.energyUnit), -1.0f);
        EXPECT_EQ(package->previousEnergy, energy);
        EXPECT_EQ(package->previousTime, time);
        EXPECT_NEAR(package->GetValue(), 95.0f, 0.1f);
        sim.Machine().clock->SleepNs(500'000'000);
        EXPECT_NEAR(zen.ReadPackagePower(&r), 95.0f, 0.1f);
    });
}

TEST(ZenClocks, CoreAndBusClocksAreTheProfilesOnTheVirtualClock) {
    simtest::SimMachine sim(kRunning, {{"cpuid.txt", simtest::FromFile(simtest::TestData(kThreadripper))}});
    OnThreadripper(sim, true, {new CWin32PerformanceTimer, new CACPITimer(0x808)}, [&](CCPUThread& r, CZenInfos&) {
        EXPECT_EQ(r.GetMultiplier(), 36.0f);
        EXPECT_NEAR(r.MeasureCoreClock(), 3600.0f, 0.01f);
        EXPECT_NEAR(r.MeasureBusClock(), 100.0f, 0.05f);
        // The ratio reads 36 at the window's start and 30 at its end.
        SimCpu(sim).QueueMsrReads(0, kHardwarePStateStatus, {kRatio36, kRatio30});
        EXPECT_EQ(r.MeasureBusClock(), -1.0f);
        EXPECT_NEAR(r.MeasureBusClock(), 120.0f, 0.06f) << "a steady ratio of 30";
    });
}

// A timer whose count stands still, or whose reads fail.
class StuckTimer : public CACPITimer {
public:
    StuckTimer(uint32_t port, int64_t answer) : CACPITimer(port), answer_(answer) {}
    int64_t Read() override { return lastValue = answer_; }

private:
    int64_t answer_;
};

TEST(ZenClocks, FailedOrStandingReadingsGiveTheUnknownClock) {
    struct Case {
        const char* what;
        int64_t stuckTimer;   // -2: the real timer; else the count a stuck timer answers
        bool performanceTimer;
        uint32_t standingCounter;  // 0 none; else both samples read 5000
    };
    const Case cases[] = {
        // what                           timer  performance  counter
        {"timer stands still",            1000,  true,        0},
        {"timer reads fail",              -1,    true,        0},
        {"no performance timer",          -2,    false,       0},
        {"APERF does not advance",        -2,    true,        0xE8},
        {"MPERF does not advance",        -2,    true,        0xE7},
        {"APERF copy does not advance",   -2,    true,        0xC00000E8},
        {"MPERF copy does not advance",   -2,    true,        0xC00000E7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simtest::SimMachine sim(kRunning, {{"cpuid.txt", simtest::FromFile(simtest::TestData(kThreadripper))}});
        std::vector<CTimer*> timers;
        timers.push_back(c.stuckTimer == -2 ? new CACPITimer(0x808) : new StuckTimer(0x808, c.stuckTimer));
        if (c.performanceTimer) timers.push_back(new CWin32PerformanceTimer);
        OnThreadripper(sim, true, timers, [&](CCPUThread& r, CZenInfos& zen) {
            const bool copy = c.standingCounter > 0xFF;
            const bool coreClockFails = c.stuckTimer != -2 || (c.standingCounter && !copy);
            const bool busClockFails = c.stuckTimer != -2 || !c.performanceTimer || copy;
            // Only one of the two measurements reads the standing counter.
            if (c.standingCounter) SimCpu(sim).QueueMsrReads(0, c.standingCounter, {5000, 5000});
            const float core = zen.MeasureCoreClock(&r);
            const float bus = zen.MeasureBusClock(&r);
            EXPECT_NEAR(core, coreClockFails ? -1.0f : 3600.0f, 0.01f) << "core clock";
            EXPECT_NEAR(bus, busClockFails ? -1.0f : 100.0f, busClockFails ? 0.0f : 0.05f) << "bus clock";
        });
    }
}

TEST(ZenPower, WithoutTheDriverNoSensorAndEverySlotUnknown) {
    simtest::SimMachine sim(kRunning, {{"cpuid.txt", simtest::FromFile(simtest::TestData(kThreadripper))}});
    OnThreadripper(sim, false, {new CWin32PerformanceTimer, new CACPITimer(0x808)}, [&](CCPUThread& r, CZenInfos&) {
        EXPECT_EQ(r.PackageSensor(kPackageSlot), nullptr);
        EXPECT_EQ(r.PackageSensor(kCoresSlot), nullptr);
        EXPECT_EQ(r.UpdatePower(), -1.0f);
        EXPECT_EQ(r.MeasureBusClock(), -1.0f);
    });
}

// This machine: where its processor is a Zen part and its registers cannot
// be read (a virtual machine without the MSR device), slots 7 to 11 answer
// the unknown value and no power sensor appears.
TEST(ZenHost, WithoutReadableRegistersEverySlotIsUnknown) {
    machine::SetCurrent(machine::MakeHost());
    ZARVOSDK::DeleteInstance();
    std::string error;
    CKMDriver* driver = pcitest::StartDriver(&error);
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    if (driver) root->SetDriver(driver);
    root->GetTimers()->Add(new CWin32PerformanceTimer);
    bool zen = false, readable = false;
    ASSERT_TRUE(cputest::OnIdentified(0, [&](CCPUThread& record) {
        if (std::strcmp(record.vendorString, "AuthenticAMD") != 0) return;
        if (!dynamic_cast<CZenInfos*>(record.GetFamilyInfos())) return;
        zen = true;
        // The time-stamp counter reads without the MSR device; the model's
        // own registers do not.
        readable = record.GetMSR(static_cast<int>(kHardwarePStateStatus)) != nullptr ||
                   record.GetMSR(static_cast<int>(kPackageEnergy)) != nullptr;
        if (readable) return;
        EXPECT_EQ(record.PackageSensor(kPackageSlot), nullptr);
        EXPECT_EQ(record.PackageSensor(kCoresSlot), nullptr);
        EXPECT_EQ(record.GetMultiplier(), -1.0f);
        EXPECT_EQ(record.UpdateTemperatures(), -1.0f);
        EXPECT_EQ(record.UpdatePower(), -1.0f);
        EXPECT_EQ(record.MeasureCoreClock(), -1.0f);
        EXPECT_EQ(record.MeasureBusClock(), -1.0f);
    }));
    root->Close();
    ZARVOSDK::DeleteInstance();
    if (driver) pcitest::StopDriver(driver);
    machine::SetCurrent(nullptr);
    if (!zen || readable) GTEST_SKIP() << "not a Zen processor without readable registers";
}

}  // namespace
