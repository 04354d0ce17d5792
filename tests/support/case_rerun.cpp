#include "tests/support/case_rerun.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "tests/support/child_process.h"

namespace testsupport {
namespace {

// Names, in a re-run's environment, the case it runs.
const char* const kMark = "KELO_TEST_RERUN";
// The time a re-run may take: what ctest gives one case.
constexpr std::chrono::seconds kRerunBound{300};

// The process that runs the cases, not a child forked from it.
const pid_t g_caseProcess = getpid();

// Unwinds a case that is left for its re-run.
struct LeftForRerun {};

std::string FullName(const testing::TestInfo& info) { return std::string(info.test_suite_name()) + "." + info.name(); }

// This process's arguments as it was started.
std::vector<std::string> OwnArguments() {
    std::ifstream in("/proc/self/cmdline");
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
}

// Whether `arg` sets gtest's flag `name` (--gtest_NAME=... or --gtest_NAME).
bool SetsFlag(const std::string& arg, const std::string& name) {
    const std::string flag = "--gtest_" + name;
    return arg.compare(0, flag.size(), flag) == 0 && (arg.size() == flag.size() || arg[flag.size()] == '=');
}

// What the re-run's report (gtest's JSON) says of the case: "passed",
// "skipped", "failed", or why it says nothing.
std::string Outcome(const std::string& report, const std::string& suiteName, const std::string& caseName) {
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json all = nlohmann::json::parse(text.str(), nullptr, false);
    if (all.is_discarded()) return "no report";
    for (const auto& suite : all.value("testsuites", nlohmann::json::array()))
        if (suite.is_object() && suite.value("name", "") == suiteName)
            for (const auto& one : suite.value("testsuite", nlohmann::json::array()))
                if (one.is_object() && one.value("name", "") == caseName) {
                    if (one.value("status", "") != "RUN") return "not run";
                    if (one.contains("failures")) return "failed";
                    return one.value("result", "") == "SKIPPED" ? "skipped" : "passed";
                }
    return "no such case";
}

// Drops what a case left for its re-run still reports, and runs it anew at
// its end (after its fixture is gone, so that nothing of this process's
// attempt is in the re-run's way).
class Rerun : public testing::EmptyTestEventListener {
public:
    bool Pending() const { return dropper_ != nullptr; }

    void Leave(const testing::TestInfo& info, const std::string& threads) {
        suite_ = info.test_suite_name();
        case_ = info.name();
        name_ = FullName(info);
        threads_ = threads;
        dropped_ = std::make_unique<testing::TestPartResultArray>();
        dropper_ = std::make_unique<testing::ScopedFakeTestPartResultReporter>(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, dropped_.get());
    }

    void OnTestEnd(const testing::TestInfo&) override {
        if (!dropper_) return;
        dropper_.reset();
        dropped_.reset();
        RunAnew();
    }

private:
    void RunAnew() {
        std::printf("[ RE-RUN   ] %s in a process of its own: this one has %s\n", name_.c_str(), threads_.c_str());
        char report[] = "/tmp/kelo-rerun-XXXXXX.json";
        const int fd = mkstemps(report, 5);
        if (fd < 0) {
            ADD_FAILURE() << "no file for the re-run's report of " << name_;
            return;
        }
        close(fd);
        const std::vector<std::string> own = OwnArguments();
        std::vector<std::string> argv = {"/proc/self/exe"};
        for (size_t i = 1; i < own.size(); ++i)
            if (!SetsFlag(own[i], "filter") && !SetsFlag(own[i], "output") && !SetsFlag(own[i], "repeat"))
                argv.push_back(own[i]);
        argv.push_back("--gtest_filter=" + name_);
        argv.push_back(std::string("--gtest_output=json:") + report);
        // Whatever would select other cases, or none, is left out.
        const std::vector<std::string> env =
            ChildEnvironment({"GTEST_FILTER=", "GTEST_REPEAT=", "GTEST_SHARD_INDEX=", "GTEST_TOTAL_SHARDS=",
                              "GTEST_SHARD_STATUS_FILE=", "TEST_PREMATURE_EXIT_FILE="},
                             {std::string(kMark) + "=" + name_});
        Child child = Child::ForkExec(argv, &env);
        int code = -1;
        const bool ended = child.Wait(kRerunBound, &code);
        const std::string outcome = Outcome(report, suite_, case_);
        unlink(report);
        if (!ended)
            ADD_FAILURE() << "the re-run of " << name_ << " in a process of its own: " << child.Error();
        else if (outcome == "skipped" && code == 0)
            [&] { GTEST_SKIP() << "its re-run in a process of its own skipped"; }();
        else if (outcome != "passed" || code != 0)
            ADD_FAILURE() << "the re-run of " << name_ << " in a process of its own " << outcome << " (exit code "
                          << code << "); its output is above";
    }

    std::string suite_, case_, name_, threads_;
    std::unique_ptr<testing::TestPartResultArray> dropped_;
    std::unique_ptr<testing::ScopedFakeTestPartResultReporter> dropper_;
};

Rerun& TheRerun() {
    // gtest owns its listeners.
    static Rerun* rerun = [] {
        auto* r = new Rerun();
        testing::UnitTest::GetInstance()->listeners().Append(r);
        return r;
    }();
    return *rerun;
}

}  // namespace

bool InCaseRerun() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const char* mark = std::getenv(kMark);
    return info && mark && FullName(*info) == mark;
}

bool OneThreadForTheCase(std::string* why) {
    std::string threads;
    if (AwaitOneThread(std::chrono::seconds(5), &threads)) return true;
    if (why) *why = threads;
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    if (!info || getpid() != g_caseProcess || syscall(SYS_gettid) != getpid() || InCaseRerun() ||
        TheRerun().Pending())
        return false;
    TheRerun().Leave(*info, threads);
    throw LeftForRerun();
}

}  // namespace testsupport
