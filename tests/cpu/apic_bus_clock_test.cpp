// The bus clock measured with the local APIC timer against the ACPI
// power-management timer, on simulated processors whose APIC timer counts
// on the machine's clock at the rate their real part's timer runs.
#include <gtest/gtest.h>

#include <string>

#include "sdk/core/root.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/driver/kmdriver.h"
#include "tests/support/sim_machine.h"

namespace {

// The driver answers the timer's ticks per power-management tick in
// hundredths: a resolution of 3.579545 / 100 MHz, half of it either way,
// before the family's factor.
constexpr double kResolutionMhz = 3.579545 / 100.0;

struct Case {
    const char* dump;      // below tests/data/cpuid
    double timerMhz;       // the clock the part's APIC timer counts at
    double factor;         // bus clock per timer clock; 0: the class is not measured
    const char* whatRuns;  // what the timer's clock is on the real part
};

const Case kCases[] = {
    // dump                                                                     timer MHz  factor
    {"libcpuid/intel/x86-64/nehalem/intel-core-i7-cpu-920.test",                400.0 / 3,  1.0,
     "the 133 MHz base clock; the dump has no IA32_APIC_BASE: the reset value, xAPIC mode"},
    {"instlatx64/GenuineIntel/GenuineIntel00006F4_Conroe_CPUID.txt",            800.0 / 3,  1.0,
     "the 266 MHz front-side bus clock"},
    {"instlatx64/GenuineIntel/GenuineIntel0050671_KnightsLanding_CPUID.txt",    100.0,      1.0,
     "the 100 MHz bus clock, read through the x2APIC registers the dump's mode gives"},
    {"instlatx64/AuthenticAMD/AuthenticAMD0020FB1_K8_Manchester_CPUID.txt",     200.0,      1.0,
     "the 200 MHz reference clock"},
    {"instlatx64/AuthenticAMD/AuthenticAMD00006A0_K7_Barton_CPUID.txt",         1000.0 / 3, 0.5,
     "twice the 166 MHz clock of the double-pumped bus"},
    {"instlatx64/AuthenticAMD/AuthenticAMD0300F10_K12_Llano_CPUID.txt",         200.0,      0.5,
     "twice the 100 MHz reference clock"},
    {"instlatx64/AuthenticAMD/AuthenticAMD0500F10_K14_Bobcat_CPUID.txt",        200.0,      0.5,
     "twice the 100 MHz reference clock"},
    {"instlatx64/AuthenticAMD/AuthenticAMD0800F11_K17_Zen_CPUID15_TR.txt",      100.0,      1.0,
     "the 100 MHz reference clock"},
    {"instlatx64/AuthenticAMD/AuthenticAMD0810F10_K17_GreatHornedOwl_CPUID.txt", 25.0,      4.0,
     "a quarter of the 100 MHz reference clock (models 10h to 1Fh)"},
    {"instlatx64/GenuineIntel/GenuineIntel00506E3_SkyLake_01_CPUID.txt",        24.0,       0.0,
     "the 24 MHz crystal, which is no bus clock: not measured"},
};

TEST(ApicTimerBusClock, TheTimerClockBecomesTheBusClockByTheFamilysFactor) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.dump) + ": " + c.whatRuns);
        simtest::SimMachine sim(R"({"ports": {"acpi_pm_timer": "0x808"}, "cpu": {"apic_timer_mhz": )" +
                                    std::to_string(c.timerMhz) + "}}",
                                {{"cpuid.txt", "@" + simtest::TestData("cpuid/" + std::string(c.dump))}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        ASSERT_TRUE(sim.StartDriver()) << sim.Error();
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        root->GetTimers()->Add(new CACPITimer(0x808));
        int result = 0;
        ASSERT_TRUE(root->Lock(&result, 1000));
        CCPUInterface cpu(CPU_FLAG_MEASURE_BUS_CLOCK);
        ASSERT_EQ(cpu.Init(), 1);
        const float measured = cpu.MeasureBusClock();
        root->GetDriver()->Unlock();
        root->Unlock();
        cpu.Close();
        if (c.factor == 0.0) {
            EXPECT_EQ(measured, -1.0f);
            continue;
        }
        EXPECT_NEAR(measured, c.timerMhz * c.factor, kResolutionMhz / 2 * c.factor + 1e-3);
    }
}

// Without the timer's clock in the profile the machine has no APIC timer
// to count, and no bus clock is measured; nor without the ACPI timer to
// count it against.
TEST(ApicTimerBusClock, NoMeasurementWithoutEitherTimer) {
    const std::string dump = "@" + simtest::TestData("cpuid/" + std::string(kCases[0].dump));
    for (const char* json : {R"({"ports": {"acpi_pm_timer": "0x808"}})", R"({"cpu": {"apic_timer_mhz": 133.3}})"}) {
        SCOPED_TRACE(json);
        const bool acpi = std::string(json).find("acpi_pm_timer") != std::string::npos;
        simtest::SimMachine sim(json, {{"cpuid.txt", dump}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        ASSERT_TRUE(sim.StartDriver()) << sim.Error();
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        if (acpi) root->GetTimers()->Add(new CACPITimer(0x808));
        int result = 0;
        ASSERT_TRUE(root->Lock(&result, 1000));
        CCPUInterface cpu(CPU_FLAG_MEASURE_BUS_CLOCK);
        ASSERT_EQ(cpu.Init(), 1);
        EXPECT_EQ(cpu.MeasureBusClock(), -1.0f);
        root->GetDriver()->Unlock();
        root->Unlock();
        cpu.Close();
    }
}

}  // namespace
