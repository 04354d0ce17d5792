// The tests' own children: one that runs code is never forked from a process
// with threads, and a child that hangs fails its test within the bound of
// the wait, which says what the child was doing.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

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

    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop) std::this_thread::sleep_for(1ms);
    });
    Child refused = Child::ForkBody([] { return 0; });
    stop = true;
    other.join();
    EXPECT_FALSE(refused.Started());
    EXPECT_NE(refused.Error().find("only from a process of one thread; this one has 2"), std::string::npos)
        << refused.Error();
    // A child that only execs may come from any process.
    Child exec = Child::ForkExec({"/bin/sh", "-c", "exit 3"});
    ASSERT_TRUE(exec.Wait(testsupport::kChildBound, &code)) << exec.Error();
    EXPECT_EQ(code, 3);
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
