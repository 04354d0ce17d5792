// The tests' bounded command runs and their wait for a lone thread: a tool
// that hangs fails the test within its bound, saying what it was doing, and
// nothing of its pipeline outlives it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/bounded_command.h"
#include "tests/support/case_rerun.h"

namespace {

// Whether a process is gone or has ended and waits to be reaped.
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return !stat || close == std::string::npos || text.compare(close + 1, 3, " Z ") == 0;
}

TEST(BoundedCommand, AnswersTheOutputAndTheExitCode) {
    const testsupport::BoundedRun run = testsupport::RunBounded("printf 'a\\nb'; read x; echo \"[$x]\"; exit 3");
    EXPECT_EQ(run.out, "a\nb[]\n") << "the standard input is empty";
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(testsupport::RunBounded("kill -9 $$").status, 128 + SIGKILL);
    EXPECT_EQ(testsupport::RunBounded("/no/such/tool 2>/dev/null").status, 127);
}

// The whole pipeline hangs: the run fails the test at its bound with each
// member's state, and every member is gone after it.
TEST(BoundedCommand, AHungPipelineFailsAtItsBoundSayingWhatItDid) {
    testsupport::BoundedRun run;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NONFATAL_FAILURE(
        run = testsupport::RunBounded("sleep 300 | cat; echo never", std::chrono::seconds(1)),
        "did not end within 1000 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.error.find(" sleep: state "), std::string::npos) << "the hung member is described: " << run.error;
    EXPECT_NE(run.error.find(" cat: state "), std::string::npos) << run.error;
    // The members' ids, from the description's "process N (" lines.
    for (size_t at = 0; (at = run.error.find("process ", at)) != std::string::npos; at += 8) {
        const pid_t pid = std::atoi(run.error.c_str() + at + 8);
        if (pid <= 0) continue;
        // Killed: gone, or a zombie until whoever inherited it reaps it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Ended(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(Ended(pid)) << "process " << pid << " outlived the run";
    }
}

// A joined thread may still be listed a moment after the join: the wait
// sees it in its exit and waits for it to go, also once it outlived a bound.
TEST(AwaitOneThread, WaitsForAnEndedThreadAndNamesALiveOne) {
    // Threads that earlier cases left (a whole run) would be counted too.
    std::string why;
    ASSERT_TRUE(testsupport::OneThreadForTheCase(&why)) << why;
    std::thread([] {}).join();
    EXPECT_TRUE(testsupport::AwaitOneThread());
    EXPECT_EQ(testsupport::ThreadCount(), 1);

    std::atomic<bool> stop{false};
    std::thread live([&] {
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::string what;
    EXPECT_FALSE(testsupport::AwaitOneThread(std::chrono::milliseconds(100), &what));
    EXPECT_NE(what.find("2 threads"), std::string::npos) << what;
    // It outlived a bound: the next call does not wait it out again.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(testsupport::AwaitOneThread(std::chrono::seconds(60)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    stop = true;
    live.join();
    EXPECT_TRUE(testsupport::AwaitOneThread());
}

}  // namespace
