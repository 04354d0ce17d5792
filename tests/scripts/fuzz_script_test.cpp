// scripts/fuzz.sh judging how its fuzzing processes ended, on stand-in
// targets: small shell scripts that answer as libFuzzer does (the options,
// the artifact files, the summary line, the status) without fuzzing. The
// script is sourced, so only its functions run: nothing is built.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "tests/support/shell_command.h"

namespace {

namespace fs = std::filesystem;

// Each stand-in's fuzzing run and its run of one input alone, by its name
// (fuzz_KIND). A replay is logged to "replays" in the working folder.
constexpr char kTarget[] = R"sh(#!/bin/sh
kind=${0##*/fuzz_}
prefix=
for a; do case $a in -artifact_prefix=*) prefix=${a#-artifact_prefix=} ;; esac; done
if [ -z "$prefix" ]; then
  for a; do input=$a; done
  echo "$kind ${input##*/}" >> replays
  case $kind in
    hang) echo "==1== ERROR: libFuzzer: timeout after 25 seconds"; echo "SUMMARY: libFuzzer: timeout"; exit 70 ;;
    spin) while :; do :; done ;;
    *) echo "Executed $input in 120 ms"; exit 0 ;;
  esac
fi
! [ -w /dev/shm ] || mkdir "/dev/shm/kelo-fuzz-$$-${PWD##*/}"
echo "#7	DONE   cov: 12 ft: 30 corp: 3/9b"
echo "stat::number_of_executed_units: 7"
case $kind in
  late|hang|spin)
    echo x > "${prefix}timeout-5eed"
    echo "==1== ERROR: libFuzzer: timeout after 26 seconds"; echo "SUMMARY: libFuzzer: timeout"; exit 70 ;;
  unkept)
    echo "SUMMARY: libFuzzer: timeout"; exit 70 ;;
  slowunit)
    echo x > "${prefix}slow-unit-5eed"; exit 0 ;;
  crash)
    echo x > "${prefix}crash-dead"
    echo "==1==ERROR: AddressSanitizer: heap-buffer-overflow"; echo "SUMMARY: AddressSanitizer: heap-buffer-overflow"
    exit 1 ;;
  leak)
    echo x > "${prefix}leak-dead"; echo "SUMMARY: AddressSanitizer: 64 byte(s) leaked in 1 allocation(s)."; exit 1 ;;
  oom)
    echo x > "${prefix}oom-dead"; echo "==1== ERROR: libFuzzer: out-of-memory (used: 2100Mb; exceeds: 2048Mb)"
    echo "SUMMARY: libFuzzer: out-of-memory"; exit 1 ;;
esac
exit 0
)sh";

class FuzzScript : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelo-fuzz-script-XXXXXX";
        m_work = mkdtemp(pattern);
        fs::create_directories(m_work / "build-fuzz" / "bin");
        for (const char* kind : {"late", "hang", "spin", "unkept", "slowunit", "crash", "leak", "oom", "clean"}) {
            const fs::path target = m_work / "build-fuzz" / "bin" / (std::string("fuzz_") + kind);
            std::ofstream(target) << kTarget;
            fs::permissions(target, fs::perms::owner_all);
        }
    }
    void TearDown() override { fs::remove_all(m_work); }

    // Sources the script in the working folder and runs COMMANDS there.
    CommandRun Source(const std::string& commands) const {
        const std::string script = std::string(KELO_SOURCE_DIR) + "/scripts/fuzz.sh";
        return RunCommand("cd '" + m_work.string() + "' && bash -c 'source \"" + script + "\"; seconds=1; " +
                          commands + "' 2>&1");
    }

    bool Kept(const std::string& where, const std::string& name) const {
        return fs::exists(m_work / "build-fuzz" / where / name);
    }
    std::string Replays() const {
        std::ifstream in(m_work / "replays");
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // What this test's stand-in targets left in /dev/shm.
    size_t Scratch() const {
        std::string own = "-";
        own += m_work.filename().string();
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/dev/shm", ec)) {
            const std::string name = e.path().filename().string();
            n += name.rfind("kelo-fuzz-", 0) == 0 && name.size() > own.size() &&
                 name.compare(name.size() - own.size(), own.size(), own) == 0;
        }
        return n;
    }

    fs::path m_work;
};

// An input that was only late under load passes alone: reported with its
// time, moved out of the findings, and the target has no finding.
TEST_F(FuzzScript, LateInputThatPassesAloneIsSlowUnderLoadNotAFinding) {
    for (const std::string kind : {"late", "slowunit"}) {
        SCOPED_TRACE(kind);
        const CommandRun run = Source("run_one " + kind + " 2");
        EXPECT_EQ(run.status, 0) << run.out;
        const std::string input = kind == "late" ? "timeout-5eed" : "slow-unit-5eed";
        EXPECT_NE(run.out.find("slow under load: " + input + " took 0."), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(" s of processor time (the time-out is 25 s)"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("no finding"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out;
        EXPECT_TRUE(Kept("slow/" + kind, input));
        EXPECT_FALSE(Kept("findings/" + kind, input));
        EXPECT_FALSE(fs::exists(m_work / "build-fuzz" / "artifacts" / kind));
        EXPECT_EQ(Replays(), kind + " " + input + "\n") << "the kept input is run once, alone";
        EXPECT_EQ(Scratch(), 0u) << "a fuzzing process's scratch folder outlived it";
        fs::remove(m_work / "replays");
    }
}

// What fails alone too, and everything a sanitizer or libFuzzer itself
// reports besides a time-out, is a finding at once: kept in the findings,
// the target failed, and only time-outs are run again.
TEST_F(FuzzScript, RealFaultsStayFindings) {
    const struct {
        std::string kind, input;
        bool replayed;
    } cases[] = {
        {"hang", "timeout-5eed", true},
        {"spin", "timeout-5eed", true},  // its processor time runs out, however idle the machine
        {"crash", "crash-dead", false},
        {"leak", "leak-dead", false},
        {"oom", "oom-dead", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const CommandRun run = Source("KELO_FUZZ_ARGS=-timeout=1; run_one " + c.kind + " 1");
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find(c.kind + " "), std::string::npos);
        EXPECT_NE(run.out.find("FAILED"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("slow under load"), std::string::npos) << run.out;
        EXPECT_TRUE(Kept("findings/" + c.kind, c.input));
        EXPECT_FALSE(Kept("slow/" + c.kind, c.input));
        EXPECT_EQ(Replays().find(c.kind) != std::string::npos, c.replayed) << Replays();
        EXPECT_EQ(Scratch(), 0u) << "a fuzzing process's scratch folder outlived it";
    }
    EXPECT_TRUE(Kept("findings/hang", "timeout-5eed.replay.log"));

    // A process that gave up on an input and kept none cannot be cleared.
    const CommandRun unkept = Source("run_one unkept 1");
    EXPECT_EQ(unkept.status, 1) << unkept.out;
    EXPECT_NE(unkept.out.find("FAILED"), std::string::npos) << unkept.out;
}

// A campaign fails when one of its targets has a finding, and not for a
// target that was only slow.
TEST_F(FuzzScript, CampaignFailsOnlyOnAFinding) {
    const CommandRun slow = Source("run_all 4 clean late slowunit");
    EXPECT_EQ(slow.status, 0) << slow.out;
    const CommandRun found = Source("run_all 4 clean late crash");
    EXPECT_EQ(found.status, 1) << found.out;
}

// Never more fuzzing processes at once than the bound, however many each
// target asks for; every target still runs. Each stand-in target marks
// itself running for a moment and notes the processes it saw running.
TEST_F(FuzzScript, ProcessesStayWithinTheBound) {
    const CommandRun run = Source(
        "declare -A workers=([a]=3 [b]=2 [c]=1 [d]=2 [e]=5); mkdir running; "
        "run_one() { echo $2 > running/$1; cat running/* | awk \"{ s += \\$1 } END { print s }\" >> seen; "
        "sleep 0.2; rm running/$1; echo $1 >> ran; }; "
        "run_all 3 a b c d e; sort ran | tr \"\\n\" \" \"; echo; sort -n seen | tail -1");
    ASSERT_EQ(run.status, 0) << run.out;
    const size_t at = run.out.find("a b c d e \n");
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_LE(std::stoi(run.out.substr(at + 11)), 3) << run.out;
}

// The bound must be a number of processes; nothing is built otherwise.
TEST(FuzzScriptSettings, MalformedParallelBoundStopsWithOneLine) {
    for (const char* value : {"0", "-3", "many"}) {
        SCOPED_TRACE(value);
        const std::string line = "KELO_FUZZ_PARALLEL='" + std::string(value) + "' " + KELO_SOURCE_DIR +
                                 "/scripts/fuzz.sh 1 2>&1";
        const CommandRun run = RunCommand(line);
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_EQ(run.out, "fuzz.sh: KELO_FUZZ_PARALLEL must be a positive number of processes, not \"" +
                           std::string(value) + "\"\n");
    }
}

}  // namespace
