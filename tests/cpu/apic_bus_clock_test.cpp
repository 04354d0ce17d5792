// The simulated processors' local APIC timer, and the bus clock measured
// with it against the ACPI power-management timer on processors whose APIC
// timer counts at the rate their real part's timer runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/machine/machine.h"
#include "sdk/core/root.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/driver/kmdriver.h"
#include "tests/support/sim_machine.h"

namespace {

// Below tests/data/cpuid.
const char kI7920[] = "libcpuid/intel/x86-64/nehalem/intel-core-i7-cpu-920.test";

// "@PATH": the profile gets a copy of the file.
std::string CpuidDump(const std::string& dump) {
    std::string file = "@";
    file += simtest::TestData("cpuid/" + dump);
    return file;
}

// ------------------------------------------------------------ the simulated timer

// As the architecture describes it: counting down from the initial count at
// the timer clock over the divisor, one-shot to 0 or periodic, in the 4 KiB
// page at the APIC base in xAPIC mode and as MSRs 0x8xx in x2APIC mode, each
// processor its own. The machine's clock moves one microsecond per read.
TEST(SimLocalApic, TimerCountsDownOnTheMachineClockInEitherMode) {
    simtest::SimMachine sim(R"({"cpu": {"logical_processors": 2, "apic_timer_mhz": 100}})",
                            {{"cpuid.txt", CpuidDump(kI7920)}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    machine::CpuFacility& cpu = *sim.Machine().cpu;
    machine::Clock& clock = *sim.Machine().clock;
    constexpr uint64_t kPage = 0xFEE00000;
    // The dump has no IA32_APIC_BASE: the reset value, bootstrap bit on the first.
    uint64_t base = 0;
    ASSERT_TRUE(cpu.ReadMsr(0, 0x1B, &base));
    EXPECT_EQ(base, 0xFEE00900u);
    ASSERT_TRUE(cpu.ReadMsr(1, 0x1B, &base));
    EXPECT_EQ(base, 0xFEE00800u);

    struct Case {
        const char* what;
        uint32_t divide, vector, initial;
        double expected;  // after 1 ms at 100 MHz
    };
    const Case cases[] = {
        // what                   divide  vector    initial       count left
        {"one-shot, by 1",        0xB,    0x10000,  1000000000u,  1000000000.0 - 100000},
        {"one-shot, by 2",        0x0,    0x10000,  1000000000u,  1000000000.0 - 50000},
        {"one-shot, by 16",       0x3,    0x10000,  1000000000u,  1000000000.0 - 6250},
        {"one-shot, run out",     0xB,    0x10000,  1000u,        0.0},
        {"periodic, reloaded",    0xB,    0x30020,  30000u,       30000.0 - 100000 % 30000},
        {"stopped",               0xB,    0x10000,  0u,           0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(cpu.WriteApicPage(0, kPage + 0x3E0, c.divide));
        ASSERT_TRUE(cpu.WriteApicPage(0, kPage + 0x320, c.vector));
        ASSERT_TRUE(cpu.WriteApicPage(0, kPage + 0x380, c.initial));
        clock.SleepNs(1000000);
        uint32_t left = 0;
        ASSERT_TRUE(cpu.ReadApicPage(0, kPage + 0x390, &left));
        EXPECT_NEAR(left, c.expected, 200.0);  // the reads' own microseconds
    }
    // The current count is read-only; the other processor's timer never ran.
    EXPECT_FALSE(cpu.WriteApicPage(0, kPage + 0x390, 5));
    uint32_t v = 1;
    ASSERT_TRUE(cpu.ReadApicPage(1, kPage + 0x390, &v));
    EXPECT_EQ(v, 0u);
    // In xAPIC mode the x2APIC registers fault.
    uint64_t msr = 0;
    EXPECT_FALSE(cpu.ReadMsr(0, 0x839, &msr));

    // Processor 1 in x2APIC mode: the registers are MSRs, the page is gone.
    ASSERT_TRUE(cpu.WriteMsr(1, 0x1B, 0xFEE00C00));
    ASSERT_TRUE(cpu.WriteMsr(1, 0x83E, 0xB));
    ASSERT_TRUE(cpu.WriteMsr(1, 0x838, 1000000000u));
    clock.SleepNs(1000000);
    ASSERT_TRUE(cpu.ReadMsr(1, 0x839, &msr));
    EXPECT_NEAR(static_cast<double>(msr), 1000000000.0 - 100000, 200.0);
    EXPECT_FALSE(cpu.ReadApicPage(1, kPage + 0x390, &v));
    EXPECT_FALSE(cpu.WriteMsr(1, 0x839, 0));

    // A disabled APIC decodes no page.
    ASSERT_TRUE(cpu.WriteMsr(0, 0x1B, 0xFEE00100));
    EXPECT_FALSE(cpu.ReadApicPage(0, kPage + 0x390, &v));
}

// Without the timer's clock there are no timer registers; the base register
// is there all the same, and a dump's own value stays.
TEST(SimLocalApic, NoTimerWithoutItsClockAndTheDumpsBaseStays) {
    simtest::SimMachine sim(R"({"cpu": {"msr": {"0x1B": "0xFEE00D00"}}})",
                            {{"cpuid.txt", CpuidDump(kI7920)}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    machine::CpuFacility& cpu = *sim.Machine().cpu;
    uint64_t v = 0;
    ASSERT_TRUE(cpu.ReadMsr(0, 0x1B, &v));
    EXPECT_EQ(v, 0xFEE00D00u);
    EXPECT_FALSE(cpu.ReadMsr(0, 0x839, &v));
    for (const char* json : {R"({"cpu": {"apic_timer_mhz": 0}})", R"({"cpu": {"apic_timer_mhz": "fast"}})"}) {
        simtest::SimMachine bad(json, {{"cpuid.txt", CpuidDump(kI7920)}});
        EXPECT_FALSE(bad.Loaded()) << json;
        EXPECT_NE(bad.Error().find("apic_timer_mhz"), std::string::npos) << bad.Error();
    }
}

// ------------------------------------------------------------ the measurement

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
    {kI7920,                                                                     400.0 / 3,  1.0,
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

// The processor interface's bus-clock measurement on the machine, with the
// ACPI timer at 0x808 registered when `acpiTimer`; empty when the driver or
// the interface does not start.
std::optional<float> MeasureBusClockOn(simtest::SimMachine& sim, bool acpiTimer) {
    if (!sim.StartDriver()) {
        ADD_FAILURE() << sim.Error();
        return std::nullopt;
    }
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    if (acpiTimer) root->GetTimers()->Add(new CACPITimer(0x808));
    int result = 0;
    if (!root->Lock(&result, 1000)) {
        ADD_FAILURE() << "the library lock";
        return std::nullopt;
    }
    CCPUInterface cpu(CPU_FLAG_MEASURE_BUS_CLOCK);
    std::optional<float> measured;
    if (cpu.Init() == 1) measured = cpu.MeasureBusClock();
    else ADD_FAILURE() << "the processor interface did not start";
    root->GetDriver()->Unlock();
    root->Unlock();
    cpu.Close();
    return measured;
}

TEST(ApicTimerBusClock, TheTimerClockBecomesTheBusClockByTheFamilysFactor) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.dump) + ": " + c.whatRuns);
        simtest::SimMachine sim(R"({"ports": {"acpi_pm_timer": "0x808"}, "cpu": {"apic_timer_mhz": )" +
                                    std::to_string(c.timerMhz) + "}}",
                                {{"cpuid.txt", CpuidDump(c.dump)}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        const std::optional<float> bus = MeasureBusClockOn(sim, true);
        ASSERT_TRUE(bus);
        const float measured = *bus;
        if (c.factor == 0.0) {
            EXPECT_EQ(measured, -1.0f);
            continue;
        }
        EXPECT_NEAR(measured, c.timerMhz * c.factor, kResolutionMhz / 2 * c.factor + 1e-3);
    }
}

// The timer is the operating system's: the measurement leaves its entry,
// divide configuration and initial count as it found them, and measures
// nothing with a timer that counts to a time-stamp deadline (its count
// registers do not run there).
TEST(ApicTimerBusClock, TheSystemsTimerIsLeftAsItWas) {
    constexpr uint64_t kPage = 0xFEE00000;
    struct Case {
        const char* what;
        uint32_t vector, divide, initial;
        bool measured;
    };
    const Case cases[] = {
        {"periodic at vector 0xEF, by 16", 0x200EF, 0x3, 0x12345, true},
        {"one-shot, stopped", 0x000EF, 0x0, 0, true},
        {"masked after reset", 0x10000, 0x0, 0, true},
        {"to a time-stamp deadline", 0x400EF, 0x0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simtest::SimMachine sim(R"({"ports": {"acpi_pm_timer": "0x808"}, "cpu": {"logical_processors": 1, "apic_timer_mhz": 133.3}})",
                                {{"cpuid.txt", CpuidDump(kI7920)}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        machine::CpuFacility& apic = *sim.Machine().cpu;
        ASSERT_TRUE(apic.WriteApicPage(0, kPage + 0x320, c.vector));
        ASSERT_TRUE(apic.WriteApicPage(0, kPage + 0x3E0, c.divide));
        ASSERT_TRUE(apic.WriteApicPage(0, kPage + 0x380, c.initial));
        const std::optional<float> bus = MeasureBusClockOn(sim, true);
        ASSERT_TRUE(bus);
        const float measured = *bus;
        if (c.measured) {
            EXPECT_NEAR(measured, 133.3, kResolutionMhz);
        } else {
            EXPECT_EQ(measured, -1.0f);
        }
        uint32_t vector = 0, divide = 0, initial = 0;
        ASSERT_TRUE(apic.ReadApicPage(0, kPage + 0x320, &vector));
        ASSERT_TRUE(apic.ReadApicPage(0, kPage + 0x3E0, &divide));
        ASSERT_TRUE(apic.ReadApicPage(0, kPage + 0x380, &initial));
        EXPECT_EQ(vector, c.vector);
        EXPECT_EQ(divide, c.divide);
        EXPECT_EQ(initial, c.initial);
    }
}

// Without the timer's clock in the profile the machine has no APIC timer
// to count, and no bus clock is measured; nor without the ACPI timer to
// count it against.
TEST(ApicTimerBusClock, NoMeasurementWithoutEitherTimer) {
    const std::string dump = CpuidDump(kI7920);
    for (const char* json : {R"({"ports": {"acpi_pm_timer": "0x808"}})", R"({"cpu": {"apic_timer_mhz": 133.3}})"}) {
        SCOPED_TRACE(json);
        const bool acpi = std::string(json).find("acpi_pm_timer") != std::string::npos;
        simtest::SimMachine sim(json, {{"cpuid.txt", dump}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        const std::optional<float> bus = MeasureBusClockOn(sim, acpi);
        ASSERT_TRUE(bus);
        EXPECT_EQ(*bus, -1.0f);
    }
}

}  // namespace
