// On Zen machines the bus-clock measurement first asks the fusion
// controller at which rate the power-management timer counts: bit 14 of the
// dword at 0xFED80E40 set is the usual 3.579545 MHz, clear 3 MHz. The
// simulated timer always counts at 3.579545 MHz, so the rate the program
// takes shows in the bus clock it measures against the timer.
#include <gtest/gtest.h>

#include <string>

#include "sdk/core/root.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/driver/kmdriver.h"
#include "tests/support/sim_machine.h"

namespace {

const char kZen[] = "cpuid/instlatx64/AuthenticAMD/AuthenticAMD0800F11_K17_Zen_CPUID15_TR.txt";
const char kK8[] = "cpuid/instlatx64/AuthenticAMD/AuthenticAMD0020FB1_K8_Manchester_CPUID.txt";

struct Measured {
    int64_t timerHz = -1;
    float bus = -1.0f;
};

// `memory`: the "regions" of the machine's physical memory, or empty.
Measured Measure(const char* dump, double apicTimerMhz, const std::string& memory) {
    std::string json = R"({"ports": {"acpi_pm_timer": "0x808"}, "cpu": {"apic_timer_mhz": )" +
                       std::to_string(apicTimerMhz) + "}";
    if (!memory.empty()) json += R"(, "memory": {"regions": )" + memory + "}";
    json += "}";
    Measured out;
    simtest::SimMachine sim(json, {{"cpuid.txt", simtest::FromFile(simtest::TestData(dump))}});
    EXPECT_TRUE(sim.Loaded()) << sim.Error();
    if (!sim.Loaded() || !sim.StartDriver()) return out;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    auto* acpi = new CACPITimer(0x808);
    root->GetTimers()->Add(acpi);
    int result = 0;
    EXPECT_TRUE(root->Lock(&result, 1000));
    CCPUInterface cpu(CPU_FLAG_MEASURE_BUS_CLOCK);
    EXPECT_EQ(cpu.Init(), 1);
    out.bus = cpu.MeasureBusClock();
    out.timerHz = acpi->GetFrequency();
    root->GetDriver()->Unlock();
    root->Unlock();
    cpu.Close();
    return out;
}

TEST(FchTimerRateCheck, BitFourteenChoosesThePowerManagementTimerRate) {
    struct Case {
        const char* what;
        const char* dump;
        const char* memory;
        int64_t timerHz;
        double busMhz;
    };
    // The Zen part's APIC timer counts at its 100 MHz reference clock.
    const double kTaken3Mhz = 100.0 * 3000000.0 / 3579545.0;
    const Case kCases[] = {
        {"Zen, bit 14 set", kZen, R"([{"base": "0xFED80E40", "hex": "00 40 00 00"}])", 3579545, 100.0},
        {"Zen, bit 14 clear", kZen, R"([{"base": "0xFED80E40", "hex": "FF BF FF FF"}])", 3000000, kTaken3Mhz},
        {"Zen, the register unreadable: the usual rate", kZen, "", 3579545, 100.0},
        {"K8: no fusion controller asked", kK8, R"([{"base": "0xFED80E40", "hex": "00 00 00 00"}])", 3579545, 200.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const Measured m = Measure(c.dump, c.dump == kZen ? 100.0 : 200.0, c.memory);
        EXPECT_EQ(m.timerHz, c.timerHz);
        // The driver's count is in hundredths of a timer tick.
        EXPECT_NEAR(m.bus, c.busMhz, 3.579545 / 100.0);
    }
}

}  // namespace
