// The overclocking mailbox of the Haswell family object: the machine-wide
// mutex that other tools share (held, abandoned), commands that fail or never
// complete, and the mailbox's turbo ratio.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/win32/windows.h"
#include "sdk/core/codes.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/intel_haswell.h"
#include "sdk/cpu/msr.h"
#include "tests/cpu/bound.h"
#include "tests/support/sim_machine.h"

namespace {

std::string Instlat(const char* file) { return simtest::TestData(std::string("cpuid/instlatx64/GenuineIntel/") + file); }
// With this dump and an empty machine description all four domains get a voltage sensor. The
// Haswell-E dump below answers no mailbox command, so its tests supply each reply in the JSON.
const char* kBroadwellH = "GenuineIntel0040671_BroadwellH_CPUID.txt";
const char* kHaswellE = "GenuineIntel00306F2_HaswellE2_CPUID.txt";

// Relies on PackageSensor giving null for a slot without a sensor, so the count, 0 to 4, shows how
// many domains the mailbox answered for.
int VoltageSensors(const CCPUThread& r) {
    int n = 0;
    for (int d = 0; d < 4; ++d) n += r.PackageSensor(kSlotFirstDomainVoltage + d) != nullptr;
    return n;
}

TEST(IntelMailbox, HeldMutexSkipsTheVoltagesUntilItIsFree) {
    simtest::SimMachine sim("{}", {{"cpuid.txt", simtest::FromFile(Instlat(kBroadwellH))}});
    cputest::OnFamily<Intel_Haswell_Infos>(sim, [&](CCPUThread& r, Intel_Haswell_Infos& f) {
        HANDLE mutex = f.power.mailboxMutex;
        ASSERT_NE(mutex, nullptr);
        std::atomic<bool> taken{false};
        // The holder must be another thread: a Win32 mutex is recursive, so its owner could wait
        // on it again and succeed. The flag is set only once the wait returns, which keeps the
        // first update from getting there first.
        std::thread other([&] {
            WaitForSingleObject(mutex, INFINITE);
            taken = true;
            Sleep(60000);  // machine time: passes once everyone else waits too
            ReleaseMutex(mutex);
        });
        while (!taken) std::this_thread::yield();
        r.UpdatePower();
        EXPECT_EQ(VoltageSensors(r), 0) << "another tool holds the mailbox";
        // Joining guarantees the mutex has been released before the second update.
        other.join();
        r.UpdatePower();
        EXPECT_EQ(VoltageSensors(r), 4);
    });
}

TEST(IntelMailbox, AbandonedMutexIsReleasedAtOnce) {
    simtest::SimMachine sim("{}", {{"cpuid.txt", simtest::FromFile(Instlat(kBroadwellH))}});
    cputest::OnFamily<Intel_Haswell_Infos>(sim, [&](CCPUThread& r, Intel_Haswell_Infos& f) {
        HANDLE mutex = f.power.mailboxMutex;
        ASSERT_NE(mutex, nullptr);
        std::thread gone([&] { WaitForSingleObject(mutex, INFINITE); });  // ends owning it
        gone.join();
        // The first wait after the owner's exit reports the mutex abandoned yet still grants
        // ownership, so this update has to release it even though it reads no voltage.
        r.UpdatePower();
        EXPECT_EQ(VoltageSensors(r), 0) << "an abandoned mailbox may be mid-transaction";
        // Starts at a value other than success, so the check below passes only if the probe's wait
        // really succeeded.
        DWORD wait = WAIT_FAILED;
        // Probing from this thread would prove nothing, since a recursive wait succeeds even if
        // the update kept the mutex. The zero timeout makes a held mutex fail at once.
        std::thread probe([&] {
            wait = WaitForSingleObject(mutex, 0);
            // Without this release the probe would end as owner and abandon the mutex again,
            // spoiling the next update.
            if (wait == WAIT_OBJECT_0) ReleaseMutex(mutex);
        });
        probe.join();
        EXPECT_EQ(wait, WAIT_OBJECT_0) << "left held";
        r.UpdatePower();
        EXPECT_EQ(VoltageSensors(r), 4);
    });
}

TEST(IntelMailbox, CommandsThatFailOrNeverCompleteChangeNothing) {
    struct Case {
        const char* json;
        float maxTurbo;    // the record's after Initialize
    };
    // The ratio sits in bits 15:8 of the reply: 0x2A00 gives 0x2A = 42, which replaces the 36 from
    // the limit register.
    const Case cases[] = {
        // The dump's mailbox lists no replies: every command stays busy.
        {"{}",                                              36.0f},
        {R"({"cpu": {"mailbox": {"0x1C": "failed"}}})",     36.0f},
        {R"({"cpu": {"mailbox": {"0x1C": "0x2A00"}}})",     42.0f},
        // Completed with ratio 0: no ratio, the limit register's stands.
        {R"({"cpu": {"mailbox": {"0x1C": "0x0"}}})",        36.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        simtest::SimMachine sim(c.json, {{"cpuid.txt", simtest::FromFile(Instlat(kHaswellE))}});
        cputest::OnFamily<Intel_Haswell_Infos>(sim, [&](CCPUThread& r, Intel_Haswell_Infos&) {
            EXPECT_EQ(r.maxTurboRatio, c.maxTurbo);
            r.UpdatePower();
            // No case lists a reply to a voltage command, so even the successful turbo reply
            // yields no voltage sensor.
            EXPECT_EQ(VoltageSensors(r), 0);
        });
    }
}

TEST(IntelMailbox, DomainTargetsAndOffsetsAreSigned) {
    struct Case {
        const char* data;
        int domain;
        const char* name;
        float volts;
    };
    // Bits 31:21 hold the offset and bits 19:8 the target, both two's complement in millivolts. In
    // 0x0324B000 they are 0x19 = 25 and 0x4B0 = 1200, together 1.225 V.
    const Case cases[] = {
        // data          domain name                   volts
        {"0x00000000",   0,     "IA Offset",           0.0f},
        {"0xFFE00000",   0,     "IA Offset",           -0.001f},   // offset 0x7FF: -1 mV
        {"0x00080000",   0,     "IA",                  -2.048f},   // target bit 19 set: -2048 mV
        {"0x0004B000",   1,     "GT",                  1.200f},    // target 1200 mV
        {"0x000FFF00",   2,     "LLC/Ring Offset",     0.0f},      // target -1 is not above 0
        {"0x0324B000",   3,     "System Agent",        1.225f},    // 1200 mV + 25 mV
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        // The domain number goes in front of the command's two digits: domain 2 gives the key
        // 0x210.
        const std::string json = std::string(R"({"cpu": {"mailbox": {"0x)") + std::to_string(c.domain) + "10\": \"" +
                                 c.data + "\"}}}";
        simtest::SimMachine sim(json, {{"cpuid.txt", simtest::FromFile(Instlat(kHaswellE))}});
        cputest::OnFamily<Intel_Haswell_Infos>(sim, [&](CCPUThread& r, Intel_Haswell_Infos&) {
            r.UpdatePower();
            CSensor* s = r.PackageSensor(kSlotFirstDomainVoltage + c.domain);
            ASSERT_NE(s, nullptr);
            EXPECT_STREQ(s->GetName(), c.name);
            // The tolerance is far below the 1 mV step, so an error of one unit fails.
            EXPECT_NEAR(s->GetValue(), c.volts, 1e-6);
            // Only the domain under test has a reply; the other three must stay without a sensor.
            EXPECT_EQ(VoltageSensors(r), 1);
        });
    }
}

}  // namespace
