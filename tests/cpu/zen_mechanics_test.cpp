// The Zen family object's registers on a simulated Threadripper: the
// P-state control's multiplier and VID, the RAPL energy unit, and the
// effective clock against the profile's rates on the virtual clock.
#include <gtest/gtest.h>

#include <string>

#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/amd_zen.h"
#include "sdk/cpu/cpu_thread.h"
#include "tests/cpu/bound.h"
#include "tests/support/sim_machine.h"

namespace {

const char* const kThreadripper = "cpuid/instlatx64/AuthenticAMD/AuthenticAMD0800F11_K17_Zen_CPUID15_TR.txt";

// P-state 0 enabled (bit 63) with FID 0x90, divisor 8 (ratio 36) and VID
// 0x38 (1.55 V - 56 x 6.25 mV = 1.20 V); the hardware status reports it.
// The RAPL unit register gives 2^-14 J per count.
const char* const kRegisters = R"({"ports": {"acpi_pm_timer": "0x808"},
  "cpu": {"tsc_mhz": 3400, "core_mhz": 3900, "msr": {
    "0xC0010064": "0x80000000000E0890", "0xC0010293": "0x00000000000E0890", "0xC0010299": "0x000A0E03"}}})";

struct Installed {
    CCPUThread record;
    CZenInfos* zen = nullptr;
};

void Install(Installed* in) {
    cputest::Identify(0, &in->record);
    in->zen = dynamic_cast<CZenInfos*>(in->record.GetFamilyInfos());
    ASSERT_NE(in->zen, nullptr);
}

TEST(ZenRegisters, MultiplierVIDSensorAndEnergyUnitFromTheMSRs) {
    simtest::SimMachine sim(kRegisters, {{"cpuid.txt", simtest::FromFile(simtest::TestData(kThreadripper))}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    Installed in;
    ASSERT_TRUE(cputest::OnProcessor(0, [&] {
        Install(&in);
        if (!in.zen) return;
        EXPECT_DOUBLE_EQ(in.zen->energyUnit, 1.0 / 16384.0);
        CSensor* vid = in.record.PackageSensor(10);
        ASSERT_NE(vid, nullptr);
        EXPECT_STREQ(vid->GetName(), "VID");
        EXPECT_EQ(vid->GetCode() >> SENSOR_ROLE_SHIFT & 0x3F, 14u) << "processor VID role";
        EXPECT_NEAR(vid->GetValue(), 1.20f, 1e-5);
        EXPECT_FLOAT_EQ(in.record.GetMultiplier(), 36.0f);
    }));
}

TEST(ZenRegisters, WithoutTheDriverNothingReadsAndTheClocksAreUnknown) {
    simtest::SimMachine sim(kRegisters, {{"cpuid.txt", simtest::FromFile(simtest::TestData(kThreadripper))}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    Installed in;
    ASSERT_TRUE(cputest::OnProcessor(0, [&] {
        Install(&in);
        if (!in.zen) return;
        EXPECT_DOUBLE_EQ(in.zen->energyUnit, 1.0 / 65536.0);
        EXPECT_EQ(in.record.PackageSensor(10), nullptr);
        EXPECT_EQ(in.record.GetMultiplier(), -1.0f);
        EXPECT_EQ(in.zen->MeasureCoreClock(&in.record), -1.0f);
    }));
}

// APERF counts at the core clock, MPERF at the base clock: the effective
// clock comes out exact on the virtual clock.
TEST(ZenRegisters, EffectiveClockIsTheProfilesCoreClock) {
    simtest::SimMachine sim(kRegisters, {{"cpuid.txt", simtest::FromFile(simtest::TestData(kThreadripper))}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    ZARVOSDK::GetInstance()->GetTimers()->Add(new CACPITimer(0x808));
    Installed in;
    ASSERT_TRUE(cputest::OnProcessor(0, [&] {
        Install(&in);
        if (!in.zen) return;
        EXPECT_EQ(in.record.MeasureCoreClock(), 3900.0f);
    }));
}

}  // namespace
