// Per-processor times on the host belong to the processors the program may
// run on. Under a cpuset (a container, a taskset) logical processor 0 is the
// first processor of the set, not the machine's first; its times must be
// that processor's. The check runs in a fresh copy of this test program
// started on one processor only, so the layer learns its processors there.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/windows.h"
#include "tests/support/child_process.h"

extern char** environ;

namespace {

constexpr const char* kProbe = "KELO_TIMES_PROBE_CPU";

// Idle plus I/O wait of /proc/stat's line for `cpu`, in clock ticks; -1 if absent.
long long IdleTicks(int cpu) {
    std::ifstream stat("/proc/stat");
    std::string prefix = "cpu" + std::to_string(cpu) + " ";
    for (std::string line; std::getline(stat, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        unsigned long long user, nice, system, idle, iowait;
        if (std::sscanf(line.c_str() + prefix.size(), "%llu %llu %llu %llu %llu", &user, &nice, &system, &idle,
                        &iowait) == 5)
            return static_cast<long long>(idle + iowait);
    }
    return -1;
}

uint64_t U64(const std::vector<BYTE>& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

}  // namespace

TEST(SystemFacts, HostProcessorTimesAreThoseOfTheProcessorsInUse) {
    if (const char* probe = std::getenv(kProbe)) {
        // The copy on one processor.
        int cpu = std::atoi(probe);
        machine::SetCurrent(machine::MakeHost());
        ASSERT_EQ(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), 1u);
        long hz = sysconf(_SC_CLK_TCK);
        uint64_t unit = 10000000ull / static_cast<uint64_t>(hz > 0 ? hz : 100);
        long long before = IdleTicks(cpu);
        std::vector<BYTE> b(48);
        ULONG needed = 0;
        ASSERT_EQ(NtQuerySystemInformation(SystemProcessorPerformanceInformation, b.data(), 48, &needed),
                  STATUS_SUCCESS);
        long long after = IdleTicks(cpu);
        ASSERT_GE(before, 0);
        EXPECT_GE(U64(b, 0), static_cast<uint64_t>(before) * unit);
        EXPECT_LE(U64(b, 0), static_cast<uint64_t>(after) * unit);
        machine::SetCurrent(nullptr);
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int last = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) last = c;
    if (last <= 0 || IdleTicks(last) < 0) GTEST_SKIP() << "needs a second processor";
    // Made here: the child only sets its processors and executes the copy.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(last, &one);
    const std::vector<std::string> environment =
        testsupport::ChildEnvironment({"KELO_MACHINE="}, {std::string(kProbe) + "=" + std::to_string(last)});
    testsupport::Child child = testsupport::Child::ForkExec(
        {"/proc/self/exe", "--gtest_filter=SystemFacts.HostProcessorTimesAreThoseOfTheProcessorsInUse"}, &environment,
        [&] { sched_setaffinity(0, sizeof one, &one); });
    ASSERT_TRUE(child.Started()) << child.Error();
    int code = -1;
    ASSERT_TRUE(child.Wait(testsupport::kChildBound, &code)) << child.Error();
    EXPECT_EQ(code, 0) << "the times of logical processor 0 are not those of processor " << last;
}
