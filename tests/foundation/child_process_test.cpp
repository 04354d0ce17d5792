// The tests' own children: one that runs code is never forked from a process
// with threads (a case beside threads that live on runs anew in a process of
// its own), and a child that hangs fails its test within the bound of the
// wait, which says what the child was doing.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/support/bounded_command.h"
#include "tests/support/case_rerun.h"
#include "tests/support/child_process.h"
#include "tests/support/kernel_namespace.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Child;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(TestChildren, ABodyIsForkedOnlyFromAProcessOfOneThread) {
    Child alone = Child::ForkBody([] { return 7; });
    int code = -1;
    ASSERT_TRUE(alone.Wait(testsupport::kChildBound, &code)) << alone.Error();
    EXPECT_EQ(code, 7);

    // A child that only execs may come from any process.
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop) std::this_thread::sleep_for(1ms);
    });
    Child exec = Child::ForkExec({"/bin/sh", "-c", "exit 3"});
    stop = true;
    other.join();
    ASSERT_TRUE(exec.Wait(testsupport::kChildBound, &code)) << exec.Error();
    EXPECT_EQ(code, 3);
}

// What a case that forks beside a thread that lives on does after the fork.
enum class Then { Passes, Fails, Skips, KeepsItsThread };

// Run by the next test, as this binary run whole: a thread that lives on is
// there first (where all cases run, as an earlier case of a whole run leaves
// one; with KeepsItsThread in the case's re-run too), then the case forks.
void ForkBesideALiveThread(Then then) {
    if (!testsupport::InCaseRerun() || then == Then::KeepsItsThread) std::thread([] {
            for (;;) pause();
        }).detach();
    testsupport::AwaitOneThread(1ms);  // it lives on from here: not waited for again
    Child child = Child::ForkBody([] { return 7; });
    if (then == Then::KeepsItsThread) {
        EXPECT_FALSE(child.Started());
        EXPECT_NE(child.Error().find("only from a process of one thread; this one has 2"), std::string::npos)
            << child.Error();
        return;
    }
    std::printf("past the fork in process %d\n", int(getpid()));
    int code = -1;
    ASSERT_TRUE(child.Wait(testsupport::kChildBound, &code)) << child.Error();
    EXPECT_EQ(code, 7);
    if (then == Then::Fails) ADD_FAILURE() << "the re-run's own failure";
    if (then == Then::Skips) GTEST_SKIP() << "the re-run's own skip";
}

class Rerun : public testing::TestWithParam<Then> {};
TEST_P(Rerun, ForksBesideALiveThread) { ForkBesideALiveThread(GetParam()); }
std::string ThenName(const testing::TestParamInfo<Then>& info) {
    const char* const names[] = {"Passes", "Fails", "Skips", "KeepsItsThread"};
    return names[int(info.param)];
}
INSTANTIATE_TEST_SUITE_P(DISABLED_Then, Rerun,
                         testing::Values(Then::Passes, Then::Fails, Then::Skips, Then::KeepsItsThread), ThenName);

template <class T>
class DISABLED_RerunTyped : public testing::Test {};
using OneType = testing::Types<int>;
TYPED_TEST_SUITE(DISABLED_RerunTyped, OneType);
TYPED_TEST(DISABLED_RerunTyped, ForksBesideALiveThread) { ForkBesideALiveThread(Then::Passes); }

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A case that forks beside a thread that lives on runs anew in a process of
// its own, whose pass, failure or skip is the case's, and no further in the
// process that ran it first; a parameterised or a typed case by its full
// name. One whose own thread lives on in the re-run too is refused there.
TEST(TestChildren, ACaseBesideAThreadThatLivesOnRunsAnewAlone) {
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    struct Case {
        const char* name;
        int status;
        const char* summary;  // the re-run's last words and the case's
        size_t pastTheFork;
    };
    const Case cases[] = {
        {"DISABLED_Then/Rerun.ForksBesideALiveThread/Passes", 0, "[  PASSED  ] 1 test.", 1},
        {"DISABLED_Then/Rerun.ForksBesideALiveThread/Fails", 1, "[  FAILED  ] 1 test, listed below:", 1},
        {"DISABLED_Then/Rerun.ForksBesideALiveThread/Skips", 0, "[  SKIPPED ] 1 test, listed below:", 1},
        {"DISABLED_Then/Rerun.ForksBesideALiveThread/KeepsItsThread", 0, "[  PASSED  ] 1 test.", 0},
        {"DISABLED_RerunTyped/0.ForksBesideALiveThread", 0, "[  PASSED  ] 1 test.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::BoundedRun run = testsupport::RunBounded(
            std::string("env -u KELO_TEST_RERUN ") + self + " --gtest_also_run_disabled_tests --gtest_filter=" +
            c.name + " 2>&1");
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_EQ(Count(run.out, std::string("[ RE-RUN   ] ") + c.name + " in a process of its own"), 1u) << run.out;
        EXPECT_EQ(Count(run.out, c.summary), 2u) << run.out;
        EXPECT_EQ(Count(run.out, "past the fork"), c.pastTheFork) << run.out;
    }
}

// A child blocked for ever in a read of a pipe: the wait ends at its bound,
// kills the child and names where it waited.
TEST(TestChildren, AHungChildFailsWithinTheBoundSayingWhereItWaits) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    Child hung = Child::ForkBody([&] {
        char c;
        return read(fds[0], &c, 1) == 1 ? 0 : 1;
    });
    ASSERT_TRUE(hung.Started()) << hung.Error();
    const pid_t pid = hung.Pid();
    const auto start = std::chrono::steady_clock::now();
    int code = 0;
    EXPECT_FALSE(hung.Wait(500ms, &code));
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_EQ(code, -1);
    EXPECT_NE(hung.Error().find("did not end within 500 ms and was killed"), std::string::npos) << hung.Error();
    EXPECT_NE(hung.Error().find("state S, waits in "), std::string::npos) << hung.Error();
    EXPECT_NE(hung.Error().find("pipe_read"), std::string::npos) << hung.Error();
    EXPECT_EQ(kill(pid, 0), -1) << "the child outlived its wait";
    close(fds[0]);
    close(fds[1]);

    // The same through a pipe read: what came is kept, the read ends.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(write(fds[1], "ab", 2), 2);
    std::string got;
    EXPECT_FALSE(testsupport::ReadToEnd(fds[0], 200ms, &got));
    EXPECT_EQ(got, "ab");
    close(fds[0]);
    close(fds[1]);
}

// A name-space body that hangs: the runner fails within its bound, and its
// error shows the child's state.
TEST(TestChildren, AHungNamespaceBodyFailsWithinItsBound) {
    const std::string why = testsupport::KernelNamespaceUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    const auto start = std::chrono::steady_clock::now();
    testsupport::Answers a;
    std::string error;
    EXPECT_FALSE(testsupport::InKernelNamespace(
        [](const testsupport::KernelTree&, testsupport::Answers&) {
            for (;;) pause();
        },
        &a, &error, 1s));
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_NE(error.find("ran past its 1000 ms"), std::string::npos) << error;
    EXPECT_NE(error.find("state S"), std::string::npos) << error;
}

}  // namespace
