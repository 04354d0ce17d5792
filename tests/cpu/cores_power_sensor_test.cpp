// The package's "Cores" power sensor on a simulated 16-core Threadripper
// whose core energy counters run on the virtual clock: the cores' power is
// the sum over the physical cores of each core's own counter, a core's
// second thread counted no second time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/processor.h"
#include "tests/cpu/bound.h"
#include "tests/support/sim_machine.h"

namespace {

const char* const kThreadripper = "cpuid/instlatx64/AuthenticAMD/AuthenticAMD0800F11_K17_Zen_CPUID15_TR.txt";

// Every core's energy counter (0xC001029A) at 7.5 W, the package's at 95 W,
// in the dump's unit register's 2^-16 J.
const char* const kRunning = R"({"ports": {"acpi_pm_timer": "0x808"},
  "cpu": {"tsc_mhz": 3400, "core_mhz": 3600,
    "energy_watts": {"0xC001029B": 95, "0xC001029A": 7.5},
    "msr": {"0xC0010064": "0x80000000000E0890", "0xC0010293": "0xE0890",
            "0xC001029B": 0, "0xC001029A": 0}}})";

int CountNamed(CTList<CSensor>* sensors, const char* name, CSensor** found) {
    int n = 0;
    CTListIterator<CSensor> it(sensors);
    for (CSensor* s = it.First(); s; s = it.Next())
        if (std::strcmp(s->GetName(), name) == 0) {
            if (found) *found = s;
            ++n;
        }
    return n;
}

TEST(CoresPowerSensor, SumsEachPhysicalCoreOnce) {
    simtest::SimMachine sim(kRunning, {{"cpuid.txt", simtest::FromFile(simtest::TestData(kThreadripper))}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    root->GetTimers()->Add(new CWin32PerformanceTimer);
    root->GetTimers()->Add(new CACPITimer(0x808));
    {
        CCPUInterface cpu(0);
        ASSERT_EQ(cpu.Init(), 1);
        ASSERT_EQ(cpu.GetPackageCount(), 1);
        CProcessor* p = cpu.GetProcessor(0);
        ASSERT_EQ(p->GetCoreCount(), 16);
        ASSERT_EQ(p->GetThreadCount(), 32);

        // Each record samples its counters on its own processor, as the
        // monitoring threads do: primed first, then a second later.
        auto sampleAll = [&] {
            CTListIterator<CCPUThread> it(cpu.threadList);
            for (CCPUThread* r = it.First(); r; r = it.Next())
                ASSERT_TRUE(cputest::OnProcessor(r->processorNumber, [r] { r->UpdatePower(); }));
        };
        sampleAll();
        p->Update(0);
        sim.Machine().clock->SleepNs(1'000'000'000);
        sampleAll();
        p->Update(0);

        CSensor* cores = nullptr;
        ASSERT_EQ(CountNamed(p->GetSensors(), "Cores", &cores), 1);
        EXPECT_NEAR(cores->GetValue(), 16 * 7.5f, 0.5f);
        // One sensor, registered with the root as well.
        p->Update(0);
        EXPECT_EQ(CountNamed(p->GetSensors(), "Cores", nullptr), 1);
        bool inRoot = false;
        CTListIterator<CSensor> all(root->GetSensors());
        for (CSensor* s = all.First(); s; s = all.Next()) inRoot |= s == cores;
        EXPECT_TRUE(inRoot);
    }
    ZARVOSDK::DeleteInstance();
}

}  // namespace
