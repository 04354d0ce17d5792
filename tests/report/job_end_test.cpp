// How the reporter's job ends: on a signal as at its normal end (nothing left
// behind, exit 128 + the signal), on an argument or a setting it does not take
// before anything starts, and on a temporary folder it cannot trust without
// writing anything anywhere; what other local accounts plant in the shared
// temporary folder or in /dev/shm stops none of root's jobs, and a full
// /dev/shm ends one with a line; an account's job is told who took its lock
// folder's name; a connect or a listen without a free local port says so.
// scripts/run.sh's stand-in service ends with the script, however the script
// ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/lock_folder.h"
#include "tests/report/raw_server.h"
#include "tests/support/child_process.h"
#include "tests/support/intruder.h"
#include "tests/support/kernel_namespace.h"
#include "tests/support/shell_command.h"

namespace fs = std::filesystem;

namespace {

const char* const kKey = "3141592653589793";
// How long a job may take from an end signal to its exit: a bound far
// above what a busy machine takes to end a job, far below the time-outs
// of an upload or a lock that a job which ignored the signal would wait out.
constexpr std::chrono::seconds kSignalToExit{10};
// How long a job waits after an end signal for its worker to end (app/app.cpp):
// a worker that outlives it (a busy machine) is left with the library, and
// the job's lock pages stay as a killed job's do, for the next job to take
// away.
constexpr std::chrono::seconds kWorkerAfterSignal{3};
const uid_t kNobody = 65534;

std::string Reporter() { return std::string(KELO_BINARY_DIR) + "/bin/kelo-reporter"; }

// A child process with its output on a pipe, standard input on /dev/null,
// no display, no runtime folder and no KELO_ upload settings but `env`.
// Its arguments and environment are made before the fork: the child only
// makes system calls until it runs the program.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        const std::vector<std::string> environment = testsupport::ChildEnvironment(
            {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=", "KELO_UPLOAD_HOST=", "KELO_UPLOAD_PORT=",
             "KELO_MACHINE=", "KELO_RAW_HARDWARE="},
            env);
        child_ = testsupport::Child::ForkExec(argv, &environment, [&] {
            const int nothing = open("/dev/null", O_RDONLY);
            if (nothing >= 0) dup2(nothing, 0);
            dup2(fds[1], 1);
            dup2(fds[1], 2);
        });
        pid_ = child_.Pid();
        close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (out_ >= 0) close(out_);
    }
    pid_t Pid() const { return pid_; }

    // True once the process has blocked `mask` (a /proc look, bounded):
    // its main has run that far.
    bool WaitUntilBlocked(unsigned long mask) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            std::string line;
            while (std::getline(status, line))
                if (line.rfind("SigBlk:", 0) == 0 && (std::stoul(line.substr(7), nullptr, 16) & mask) == mask) return true;
            if (!status.is_open()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Waits within `limit` for the process to end, its output read to the
    // end, without reaping it: while it is not reaped its id is not another
    // process's, so what it left under its id can be looked at. False past
    // the limit.
    bool AwaitEnd(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        if (out_ >= 0) {
            testsupport::ReadToEnd(out_, limit, &output_);
            close(out_);
            out_ = -1;
        }
        for (;;) {
            siginfo_t info{};
            if (pid_ > 0 && waitid(P_PID, pid_, &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == pid_)
                return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The exit status, 256 + the signal for a process that a signal killed
    // (not one that exited 128 + it); -1 after the time limit.
    int Wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        if (out_ >= 0) {
            testsupport::ReadToEnd(out_, limit, &output_);
            close(out_);
            out_ = -1;
        }
        const auto left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                      deadline - std::chrono::steady_clock::now()));
        int code = -1, status = 0;
        waited_ = true;
        if (!child_.Wait(left, &code, &status)) {
            output_ += "\n[" + child_.Error() + "]";
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
    }
    const std::string& Output() const { return output_; }

private:
    testsupport::Child child_;
    pid_t pid_ = -1;
    int out_ = -1;
    bool waited_ = false;
    std::string output_;
};

// A private working folder under /tmp with a simulated machine and a
// temporary folder that the job's TMPDIR names.
class Work {
public:
    Work() {
        char pattern[] = "/tmp/kelo-jobend-XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(Machine());
        std::ofstream(Machine() / "machine.json") << "{}\n";
        fs::create_symlink(fs::path(KELO_TESTDATA_DIR) / "smbios" / "dmidecode-rs_abc.dat", Machine() / "smbios.bin");
        fs::create_directories(Temp());
    }
    ~Work() { fs::remove_all(root_); }
    fs::path Machine() const { return root_ / "machine"; }
    fs::path Temp() const { return root_ / "tmp"; }
    const fs::path& Root() const { return root_; }
    std::vector<std::string> Env(int port) const {
        return {"KELO_MACHINE=" + Machine().string(), "TMPDIR=" + Temp().string(), "KELO_UPLOAD_HOST=127.0.0.1",
                "KELO_UPLOAD_PORT=" + std::to_string(port), std::string("KELO_REPORT_KEY=") + kKey};
    }

private:
    fs::path root_;
};

std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) out.push_back(e.path().string());
    return out;
}

// Whether each of `pages` (paths and their files' inodes, as found) is gone:
// removed, or its name a fresh file's.
bool Gone(const std::vector<std::pair<std::string, ino_t>>& pages) {
    for (const auto& [path, inode] : pages) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && st.st_ino == inode) return false;
    }
    return true;
}

// The named objects of a simulated machine made by process `pid`, in the
// account's folder.
std::vector<std::string> SharedPagesOf(pid_t pid) {
    std::vector<std::string> out;
    const std::string prefix = "kelos" + std::to_string(pid) + "n";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(win32::LockFolderPath(), ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
    return out;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
        start = end + 1;
    }
    return out;
}

// SIGINT, SIGTERM and SIGHUP at moments spread over the job (start-up, scan,
// the upload that a silent service never answers): each ends the job as its
// normal end does, with 128 + the signal, no failure line, the driver's file
// and folders gone and the machine's shared pages closed (or, where the job
// had to leave its worker, taken away by the next job).
TEST(JobEnd, SignalsEndTheJobAsItsNormalEnd) {
    Work work;
    RawServer silent(RawServer::Mode::Stall, "", RawServer::In::Process);
    std::mt19937 random(71);
    // From 10 us to 500 ms after main has blocked the signals, evenly on a
    // logarithmic scale: start-up, the scan and the upload all get theirs.
    std::uniform_real_distribution<double> logDelay(1.0, 5.7);
    const int signals[] = {SIGINT, SIGTERM};
    int ended[3] = {0, 0, 0};
    const int runs = 22;
    std::vector<std::pair<std::string, ino_t>> left;  // the pages of jobs that left their worker
    for (int i = 0; i < runs; ++i) {
        // Two hang-ups after the twenty interrupts and terminations.
        const int signal = i >= 20 ? SIGHUP : signals[i % 2];
        const int delay = static_cast<int>(std::pow(10.0, logDelay(random)));
        SCOPED_TRACE("run " + std::to_string(i) + ", signal " + std::to_string(signal) + " after " +
                     std::to_string(delay) + " us");
        Child job({Reporter()}, work.Env(silent.Port()));
        ASSERT_TRUE(job.WaitUntilBlocked((1ul << (SIGINT - 1)) | (1ul << (SIGTERM - 1)) | (1ul << (SIGHUP - 1))));
        // The job cannot end by itself before the signal: its upload waits
        // on a peer that never answers. Any moment is as good as another.
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        const auto signalled = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(job.Pid(), signal), 0);
        // From the signal the job has seconds, not the upload's time-out
        // (30 s for each of its steps): -1 when it outlives the bound.
        const bool over = job.AwaitEnd(kSignalToExit);
        // Its pages are looked for before it is reaped: once it is, another
        // process may get its id and make pages of its own under it.
        const std::vector<std::string> pages = SharedPagesOf(job.Pid());
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
        const int status = job.Wait(over ? kSignalToExit : std::chrono::seconds(0));
        EXPECT_EQ(status, 128 + signal) << job.Output();
        EXPECT_TRUE(LinesStartingWith(job.Output(), "kelo-reporter: ").empty()) << job.Output();
        EXPECT_TRUE(Entries(work.Temp()).empty()) << job.Output();
        if (took < kWorkerAfterSignal) {
            EXPECT_TRUE(pages.empty()) << pages.front() << ", the job ended " << took.count() << " ms after the signal";
        }
        for (const std::string& page : pages) {
            struct stat st {};
            if (stat(page.c_str(), &st) == 0) left.emplace_back(page, st.st_ino);
        }
        if (status == 128 + signal) ++ended[signal == SIGINT ? 0 : signal == SIGTERM ? 1 : 2];
    }
    if (!left.empty() && !Gone(left)) {
        // One more job takes them away before it makes a page of its own:
        // that page is the event waited for.
        Child next({Reporter()}, work.Env(silent.Port()));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (SharedPagesOf(next.Pid()).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(Gone(left)) << left.front().first << " outlived the next job's start";
        kill(next.Pid(), SIGTERM);
        EXPECT_EQ(next.Wait(kSignalToExit), 128 + SIGTERM) << next.Output();
    }
    std::printf("%d runs: %d exited 130, %d exited 143, %d exited 129; %zu reached the upload first; %zu pages "
                "left with a worker\n",
                runs, ended[0], ended[1], ended[2], silent.Requests().size(), left.size());
}

// --help says what the job does, the settings it reads and where the report
// goes; any other argument is refused with one line. Neither scans nor
// uploads, and neither leaves anything in the temporary folder.
TEST(JobEnd, ArgumentsNeitherScanNorUpload) {
    Work work;
    RawServer listener(RawServer::Mode::Answer, "0 http://127.0.0.1/results 1", RawServer::In::Process);
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"--help"}, 0}, {{"--scan"}, 2}, {{"-h"}, 2}, {{"--help", "x"}, 2}, {{""}, 2}, {{kKey}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = {Reporter()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child job(argv, work.Env(listener.Port()));
        EXPECT_EQ(job.Wait(), c.status) << job.Output();
        if (c.status == 0) {
            for (const char* word : {"KELO_UPLOAD_HOST", "KELO_UPLOAD_PORT", "KELO_RESULTS_HOST", "KELO_REPORT_KEY",
                                     "KELO_MACHINE", "KELO_RAW_HARDWARE", "/zarvo//reportergen.php", "root"})
                EXPECT_NE(job.Output().find(word), std::string::npos) << word;
        } else {
            EXPECT_EQ(LinesStartingWith(job.Output(), "").size(), 1u) << job.Output();
            EXPECT_EQ(job.Output().rfind("kelo-reporter: ", 0), 0u) << job.Output();
        }
        EXPECT_EQ(job.Output().find(kKey), std::string::npos);
    }
    EXPECT_TRUE(listener.Requests().empty());
    EXPECT_TRUE(Entries(work.Temp()).empty());
}

TEST(JobEnd, RawHardwareTakesOneOrZero) {
    Work work;
    RawServer listener(RawServer::Mode::Answer, "0 http://127.0.0.1/results 1", RawServer::In::Process);
    for (const char* value : {"yes", "2", "", " 1", "true"}) {
        SCOPED_TRACE(std::string("'") + value + "'");
        std::vector<std::string> env = work.Env(listener.Port());
        env.push_back(std::string("KELO_RAW_HARDWARE=") + value);
        Child job({Reporter()}, env);
        EXPECT_EQ(job.Wait(), 2) << job.Output();
        EXPECT_EQ(LinesStartingWith(job.Output(), "").size(), 1u) << job.Output();
        EXPECT_EQ(job.Output().rfind("kelo-reporter: KELO_RAW_HARDWARE must be 1", 0), 0u) << job.Output();
    }
    EXPECT_TRUE(listener.Requests().empty());
    for (const char* value : {"0", "1"}) {
        SCOPED_TRACE(value);
        std::vector<std::string> env = work.Env(listener.Port());
        env.push_back(std::string("KELO_RAW_HARDWARE=") + value);
        Child job({Reporter()}, env);
        EXPECT_EQ(job.Wait(), 0) << job.Output();
    }
    EXPECT_TRUE(Entries(work.Temp()).empty());
}

// Runs `action` in a child that has dropped root for the unprivileged
// account; true when the child did it.
template <class Action>
bool AsNobody(Action action) {
    testsupport::Child child = testsupport::Child::ForkBody([&] {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return 126;
        return action() ? 0 : 1;
    });
    int code = -1;
    EXPECT_TRUE(child.Wait(testsupport::kChildBound, &code)) << child.Error();
    return code == 0;
}

// The job's folder in the temporary folder is made fresh for each job, so
// what another account puts in a shared temporary folder first, under the
// name a job once used or under a job's name pattern (a file, a folder open
// to all, a symbolic link), changes nothing: the job runs, leaves the entry
// as it was and writes nothing in it or where it points.
TEST(JobEnd, PlantedTemporaryNamesChangeNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "the planted entries are made by another account than the job's";
    Work work;
    // A shared temporary folder as /tmp is: anyone may make entries in it.
    fs::permissions(work.Root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(work.Temp(), fs::perms::all | fs::perms::sticky_bit);
    const fs::path old = work.Temp() / "kelo-0";
    const fs::path pattern = work.Temp() / "kelo-0-AbCdEf";
    const fs::path elsewhere = work.Root() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms::all);
    RawServer listener(RawServer::Mode::Answer, "0 http://127.0.0.1/results 1", RawServer::In::Process);
    struct Case {
        const char* what;
        std::function<bool()> plant;  // as the other account
        fs::path planted;
    };
    const Case cases[] = {
        {"a file", [&] { return close(open(old.c_str(), O_CREAT | O_WRONLY, 0666)) == 0; }, old},
        {"a folder open to all", [&] { return mkdir(old.c_str(), 0777) == 0 && chmod(old.c_str(), 0777) == 0; }, old},
        {"a symbolic link to a folder open to all", [&] { return symlink(elsewhere.c_str(), old.c_str()) == 0; }, old},
        {"a folder named as a job names its own",
         [&] { return mkdir(pattern.c_str(), 0777) == 0 && chmod(pattern.c_str(), 0777) == 0; }, pattern},
        {"a link named as a job names its folder", [&] { return symlink(elsewhere.c_str(), pattern.c_str()) == 0; },
         pattern},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(AsNobody(c.plant));
        Child job({Reporter()}, work.Env(listener.Port()));
        EXPECT_EQ(job.Wait(), 0) << job.Output();
        EXPECT_TRUE(LinesStartingWith(job.Output(), "kelo-reporter: ").empty()) << job.Output();
        EXPECT_EQ(Entries(work.Temp()), std::vector<std::string>{c.planted.string()});
        EXPECT_TRUE(Entries(elsewhere).empty());
        fs::remove(c.planted);
    }
    EXPECT_EQ(listener.Requests().size(), std::size(cases));
}

// A temporary folder the job cannot trust (another account's, or one that
// others may write without the sticky bit: they could move the job's folder
// away and put their own in its place) or cannot use at all: the job stops
// with one line naming it, status 1, before it writes anything, and writes
// nowhere else instead.
TEST(JobEnd, UntrustedTemporaryFolderStopsTheJob) {
    if (geteuid() != 0) GTEST_SKIP() << "the untrusted folder is another account's";
    Work work;
    fs::permissions(work.Root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    RawServer listener(RawServer::Mode::Answer, "0 http://127.0.0.1/results 1", RawServer::In::Process);
    const fs::path theirs = work.Root() / "theirs", open = work.Root() / "open", missing = work.Root() / "missing";
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(theirs.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    struct Case {
        fs::path temp;
        const char* says;
    };
    const Case cases[] = {
        {theirs, " is owned by uid 65534"},
        {open, " has mode 0777"},
        {missing, "/kelo-0-XXXXXX cannot be made: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.temp.string());
        std::vector<std::string> env = work.Env(listener.Port());
        env.push_back("TMPDIR=" + c.temp.string());
        Child job({Reporter()}, env);
        EXPECT_EQ(job.Wait(), 1) << job.Output();
        const auto said = LinesStartingWith(job.Output(), "kelo-reporter: ");
        ASSERT_EQ(said.size(), 1u) << job.Output();
        EXPECT_NE(said[0].find(c.temp.string() + c.says), std::string::npos) << said[0];
        EXPECT_TRUE(Entries(c.temp).empty());
        EXPECT_TRUE(Entries(work.Temp()).empty());
    }
    EXPECT_TRUE(listener.Requests().empty());
}

// A job killed while it has its folder leaves it; the next job removes it
// (and its own at its end), but never the folder of a job that is still
// running.
TEST(JobEnd, AKilledJobsFolderGoesWithTheNextJob) {
    Work work;
    RawServer silent(RawServer::Mode::Stall, "", RawServer::In::Process);
    RawServer listener(RawServer::Mode::Answer, "0 http://127.0.0.1/results 1", RawServer::In::Process);
    // A job that waits on its upload for good, its folder made.
    auto stalled = [&] {
        auto job = std::make_unique<Child>(std::vector<std::string>{Reporter()}, work.Env(silent.Port()));
        const size_t before = silent.Requests().size();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (silent.Requests().size() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return job;
    };
    auto killed = stalled();
    const std::vector<std::string> left = Entries(work.Temp());
    ASSERT_FALSE(left.empty());
    kill(killed->Pid(), SIGKILL);
    killed->Wait();
    EXPECT_EQ(Entries(work.Temp()), left);  // what SIGKILL leaves

    auto running = stalled();
    std::vector<std::string> live;
    for (const std::string& e : Entries(work.Temp()))
        if (std::find(left.begin(), left.end(), e) == left.end()) live.push_back(e);
    ASSERT_FALSE(live.empty());
    Child next({Reporter()}, work.Env(listener.Port()));
    EXPECT_EQ(next.Wait(), 0) << next.Output();
    EXPECT_EQ(Entries(work.Temp()), live);  // the dead job's gone, the running one's kept
    running.reset();                        // killed
    Child last({Reporter()}, work.Env(listener.Port()));
    EXPECT_EQ(last.Wait(), 0) << last.Output();
    EXPECT_TRUE(Entries(work.Temp()).empty());
}

// Another account's processes that re-plant the name of root's lock folder
// in a loop (a named pipe, a symbolic link, a folder of their own, each
// removed and made again at once), while the name is free before each of
// root's jobs: each job takes the name back in one step and runs, and none
// of them can put anything in root's folder. In a private mount name space,
// with /dev/shm a file system of its own.
TEST(JobEnd, ReplantedLockFolderStopsNoneOfRootsJobs) {
    if (geteuid() != 0) GTEST_SKIP() << "the planters are another account than the job's";
    Work work;
    fs::permissions(work.Root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    RawServer listener(RawServer::Mode::Answer, "0 http://127.0.0.1/results 1", RawServer::In::Process);
    constexpr int kPlanters = 12, kJobs = 20;
    // A job takes a tenth of a second; the bounds add up below ctest's limit.
    constexpr std::chrono::seconds kJobBound{10};
    const auto run = testsupport::InPrivateShm("", [&](std::string& said) {
        // /run no place for root's pages: they stay in /dev/shm.
        if (!testsupport::CoverRun(false)) return said = "no private /run", 1;
        static const char* const kFolder = "/dev/shm/kelo-0";
        std::vector<pid_t> planters;
        const pid_t parent = getpid();
        for (int i = 0; i < kPlanters; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                // Not the holder of the result pipe, and gone with the name
                // space's process whatever ends it.
                close_range(3, ~0U, 0);
                if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
                if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
                for (unsigned round = 0;; ++round) {
                    switch ((i + round) % 3) {
                        case 0:
                            if (mkfifo(kFolder, 0666) == 0) unlink(kFolder);
                            break;
                        case 1:
                            if (symlink("/tmp", kFolder) == 0) unlink(kFolder);
                            break;
                        default:
                            if (mkdir(kFolder, 0777) == 0) rmdir(kFolder);
                            break;
                    }
                    // A name inside root's folder: never.
                    const int folder = open(kFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    struct stat st {};
                    if (folder >= 0 && mkfifoat(folder, "kelo.g._ZARVOSDK", 0666) == 0) {
                        if (fstat(folder, &st) == 0 && st.st_uid == 0) _exit(1);
                        unlinkat(folder, "kelo.g._ZARVOSDK", 0);
                    }
                    if (folder >= 0) close(folder);
                }
            }
            planters.push_back(pid);
        }
        int stopped = 0;
        for (int j = 0; j < kJobs; ++j) {
            std::error_code ec;
            struct stat st {};
            if (lstat(kFolder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0) fs::remove_all(kFolder, ec);
            Child job({Reporter()}, work.Env(listener.Port()));
            if (job.Wait(kJobBound) != 0) {
                ++stopped;
                said += "job " + std::to_string(j) + ": " + job.Output();
            }
        }
        int planted = 0;
        for (pid_t pid : planters) {
            kill(pid, SIGKILL);
            int status = 0;
            std::string what;
            if (!testsupport::WaitChild(pid, testsupport::kChildBound, &status, &what)) said += what + "\n";
            if (WIFEXITED(status)) ++planted;  // a planter got in, or never ran
        }
        said += std::to_string(stopped) + " of " + std::to_string(kJobs) + " jobs stopped; " + std::to_string(planted) +
                " planters got into root's folder";
        return stopped == 0 && planted == 0 ? 0 : 1;
    }, kJobs * kJobBound + std::chrono::seconds(30));
    if (run.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
    EXPECT_EQ(run.status, 0) << run.said;
    std::printf("%d re-planting processes: %s\n", kPlanters, run.said.c_str());
    EXPECT_EQ(listener.Requests().size(), static_cast<size_t>(kJobs));
}

// A /dev/shm without room (any account can fill the real one: its space or
// its inodes) for the job's lock folder or pages: the job ends with one line
// naming the folder and the fault, never as a lock another program holds,
// status 1, never a signal, and uploads nothing.
TEST(JobEnd, AFullDevShmEndsTheJobWithOneLine) {
    if (geteuid() != 0) GTEST_SKIP() << "a private mount name space needs root";
    // The driver's lock is made as it starts, the scan's as the scan does.
    const std::string started = "kelo-reporter: the hardware scan failed: the hardware driver did not start: ";
    const std::string scan = "kelo-reporter: the hardware scan failed: the hardware lock could not be taken: ";
    const std::string full = "/dev/shm/kelo-0 cannot hold a new lock page: No space left on device";
    struct Case {
        const char* options;  // of the tmpfs on /dev/shm
        std::string line;     // the whole line, or its start when `whole` is false
        bool whole;
    };
    const Case cases[] = {
        // One page: room for the driver's lock, not for the scan's.
        {"size=4k", scan + full, true},
        // The tmpfs's root takes an inode, the lock folder one, each page
        // one: no inode for the folder, for its first page, for its second.
        {"nr_inodes=1", started + "/dev/shm/kelo-0 ", false},
        {"nr_inodes=2", started + full, true},
        {"nr_inodes=3", scan + full, true},
    };
    Work work;
    RawServer listener(RawServer::Mode::Answer, "0 http://127.0.0.1/results 1", RawServer::In::Process);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const auto run = testsupport::InPrivateShm(c.options, [&](std::string& said) {
            // /run no place for root's pages: they stay in /dev/shm.
            if (!testsupport::CoverRun(false)) return said = "no private /run", 1;
            Child job({Reporter()}, work.Env(listener.Port()));
            const int status = job.Wait(std::chrono::seconds(20));
            said = job.Output();
            return status;
        });
        if (run.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
        EXPECT_EQ(run.status, 1) << run.said;
        const auto said = LinesStartingWith(run.said, "");
        ASSERT_EQ(said.size(), 1u) << run.said;
        if (c.whole) {
            EXPECT_EQ(said[0], c.line);
        } else {
            EXPECT_EQ(said[0].rfind(c.line, 0), 0u) << said[0];
            EXPECT_NE(said[0].find(": No space left on device"), std::string::npos) << said[0];
        }
        EXPECT_EQ(said[0].find("another program"), std::string::npos) << said[0];
        EXPECT_TRUE(Entries(work.Temp()).empty());
    }
    EXPECT_TRUE(listener.Requests().empty());
}

// scripts/run.sh on a terminal: the address it prints last is the results
// page with its scan id, and that page answers. A SIGKILL of the script
// then ends its stand-in service, and the service's store goes with it.
TEST(JobEnd, RunScriptServiceEndsWithTheScript) {
    if (geteuid() != 0) GTEST_SKIP() << "run.sh starts the reporter through sudo when not root";
    Work work;
    // The script's environment, made before the fork: the child only execs.
    const std::vector<std::string> env = testsupport::ChildEnvironment(
        {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=", "KELO_UPLOAD_HOST=", "KELO_UPLOAD_PORT="},
        {"KELO_RUN_PROGRAMS=" + std::string(KELO_BINARY_DIR) + "/bin", "KELO_MACHINE=" + work.Machine().string(),
         "TMPDIR=" + work.Temp().string(), std::string("KELO_REPORT_KEY=") + kKey,
         // No browser: the reporter prints its address too.
         "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "BROWSER=/nonexistent"});
    testsupport::ExecVector envp(env);
    testsupport::ExecVector argv({std::string(KELO_SOURCE_DIR) + "/scripts/run.sh"});
    int master = -1;
    const pid_t script = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(script, 0);
    if (script == 0) {
        execve(argv.Get()[0], argv.Get(), envp.Get());
        _exit(127);
    }
    // A failed assertion below leaves no script running.
    struct EndsWithTheTest {
        pid_t pid;
        ~EndsWithTheTest() {
            if (pid <= 0) return;
            kill(pid, SIGKILL);
            int status = 0;
            testsupport::WaitChild(pid, testsupport::kChildBound, &status, nullptr);
        }
    } scriptGuard{script};
    // Read the terminal until the script says it serves the page.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const std::string served = "The results page is served at ";
    while (seen.find("press Ctrl-C") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_NE(seen.find("press Ctrl-C"), std::string::npos) << seen;
    std::smatch address;
    const std::regex any(R"(http://[^ ;\r\n]+)");
    std::string last;
    for (auto it = std::sregex_iterator(seen.begin(), seen.end(), any); it != std::sregex_iterator(); ++it) last = it->str();
    EXPECT_TRUE(std::regex_match(last, std::regex(R"(http://127\.0\.0\.1:\d+/results\?scanid=[0-9a-f]+)"))) << seen;
    const std::string code =
        RunCommand("curl -s -o /dev/null -w '%{http_code}' --noproxy 127.0.0.1 '" + last + "'").out;
    EXPECT_EQ(code, "200") << last;

    // The service is the script's child; find it before the script goes.
    pid_t service = -1;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream stat(e.path() / "stat");
        std::string pid, name, state;
        long parent = 0;
        if (stat >> pid >> name >> state >> parent && parent == script && name == "(kelo-upload-ser)")
            service = static_cast<pid_t>(std::stol(pid));
    }
    ASSERT_GT(service, 0);
    const int watch = static_cast<int>(syscall(SYS_pidfd_open, service, 0));
    ASSERT_GE(watch, 0);
    ASSERT_EQ(kill(script, SIGKILL), 0);
    int status = 0;
    std::string what;
    EXPECT_TRUE(testsupport::WaitChild(script, testsupport::kChildBound, &status, &what)) << what;
    scriptGuard.pid = -1;
    // The service's end is the event: its pidfd becomes readable.
    pollfd p{watch, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 30000), 1) << "the service outlived the script";
    close(watch);
    close(master);
    EXPECT_TRUE(Entries(work.Temp()).empty());
}

// Through run.sh a malformed setting ends as the reporter's own end: its
// one line and status 2, nothing started.
TEST(JobEnd, RunScriptMalformedSettingIsTheReportersLine) {
    if (geteuid() != 0) GTEST_SKIP() << "run.sh starts the reporter through sudo when not root";
    Work work;
    const std::string script = std::string(KELO_SOURCE_DIR) + "/scripts/run.sh";
    const std::string programs = "KELO_RUN_PROGRAMS=" + std::string(KELO_BINARY_DIR) + "/bin";
    struct Case {
        const char* setting;
        const char* says;
    };
    const Case cases[] = {
        {"KELO_REPORT_KEY=12", "kelo-reporter: KELO_REPORT_KEY must be"},
        {"KELO_RESULTS_HOST=a/b", "kelo-reporter: KELO_RESULTS_HOST must be"},
        {"KELO_RAW_HARDWARE=yes", "kelo-reporter: KELO_RAW_HARDWARE must be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        Child run({script}, {programs, "KELO_MACHINE=" + work.Machine().string(), "TMPDIR=" + work.Temp().string(),
                             c.setting});
        EXPECT_EQ(run.Wait(), 2) << run.Output();
        // The reporter's line, last and alone of its kind; the script adds
        // none of its own (a service that reads no such setting may have
        // said that it listens).
        const auto said = LinesStartingWith(run.Output(), "kelo-reporter: ");
        ASSERT_EQ(said.size(), 1u) << run.Output();
        EXPECT_EQ(said[0].rfind(c.says, 0), 0u) << said[0];
        EXPECT_NE(run.Output().find(said[0] + "\n"), std::string::npos);
        EXPECT_EQ(run.Output().find(said[0] + "\n") + said[0].size() + 1, run.Output().size()) << run.Output();
        EXPECT_TRUE(LinesStartingWith(run.Output(), "run.sh: ").empty()) << run.Output();
        EXPECT_TRUE(LinesStartingWith(run.Output(), "kelo-upload-service: KELO_").empty()) << run.Output();
        EXPECT_TRUE(Entries(work.Temp()).empty());
    }
}

}  // namespace

namespace {

// A job run as `uid` (its own group, no others) with `env` beside the
// test's environment (no runtime folder unless `env` names one): its exit
// status (256 + a signal) and its output, standard error with it.
struct AccountRun {
    int status = -1;
    std::string out;
};
AccountRun RunAs(uid_t uid, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const std::vector<std::string> environment =
        testsupport::ChildEnvironment({"XDG_RUNTIME_DIR=", "KELO_", "DISPLAY=", "WAYLAND_DISPLAY="}, env);
    AccountRun run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return run;
    const gid_t gid = uid;
    testsupport::Child child = testsupport::Child::ForkExec(argv, &environment, [&] {
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing >= 0) dup2(nothing, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    });
    close(fds[1]);
    testsupport::ReadToEnd(fds[0], std::chrono::seconds(120), &run.out);
    close(fds[0]);
    int code = -1, status = 0;
    if (!child.Wait(std::chrono::seconds(60), &code, &status)) run.out += "\n[" + child.Error() + "]";
    run.status = code;
    return run;
}

// The account nobody makes `plant` happen in a name space of its own: empty
// when it did, else what went wrong.
std::string PlantAsNobody(const std::function<bool()>& plant) {
    testsupport::Intruder intruder([&](int out, int) {
        testsupport::Tell(out, plant() ? std::string("planted") : std::string("not planted: ") + std::strerror(errno));
    });
    const int status = intruder.Stop();
    return status == 0 && intruder.Said() == "planted" ? std::string() : intruder.Said();
}

}  // namespace

// An ordinary account's host job, whose lock folder's name in /dev/shm
// another account took first: the job is told that the scan needs root
// (root's lock folder is another, which the plant does not reach), with the
// entry and its owner named, with a runtime folder of its own too (its jobs
// learn in /dev/shm where the others hold their locks); without the plant
// it is told that the scan needs root alone. A runtime folder that is set
// but unfit is named in the line, with why it was passed over.
TEST(JobEnd, AnAccountsJobIsToldWhoTookItsLockFolderAndThatItNeedsRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "the planter and the job are other accounts than the test's";
    const std::string why = testsupport::IntruderUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    constexpr uid_t kUser = 54323;
    const std::string runtime = "/run/user/54323";
    const std::string folder = "/dev/shm/kelo-54323";
    const std::string needsRoot =
        "kelo-reporter: the hardware scan needs root: only root may start the hardware driver; run it again with sudo";
    struct Case {
        const char* what;
        bool planted;
        mode_t runtimeFolder;  // its mode; 0: none
        std::string says;
    };
    const std::string taken =
        folder + " is a named pipe of nobody that is not this program's, and it cannot be taken away: Operation not "
                 "permitted";
    const Case cases[] = {
        {"planted, no runtime folder", true, 0, needsRoot + " (" + taken + ")"},
        {"planted, a runtime folder of its own", true, 0700, needsRoot + " (" + taken + ")"},
        {"nothing planted, no runtime folder", false, 0, needsRoot},
        {"planted, a runtime folder that others may enter", true, 0755,
         needsRoot + " (" + taken + "; $XDG_RUNTIME_DIR (" + runtime + ") was not used: " + runtime +
             " has mode 0755: others may use it (it must be 0700))"},
    };
    RawServer listener(RawServer::Mode::Answer, "0 http://127.0.0.1/results 1", RawServer::In::Process);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = testsupport::InPrivateShm("", [&](std::string& said) {
            if (!testsupport::CoverRun(true)) return said = "no private /run", 1;
            const std::string temp = "/run/kelo-test-temp";
            if (mkdir("/run/user", 0755) != 0 || mkdir(runtime.c_str(), 0700) != 0 ||
                chmod(runtime.c_str(), c.runtimeFolder ? c.runtimeFolder : 0700) != 0 ||
                chown(runtime.c_str(), kUser, kUser) != 0 || mkdir(temp.c_str(), 0700) != 0 ||
                chown(temp.c_str(), kUser, kUser) != 0)
                return said = "no folders", 1;
            if (c.planted) {
                said = PlantAsNobody([&] { return mkfifo(folder.c_str(), 0666) == 0; });
                if (!said.empty()) return 1;
            }
            std::vector<std::string> env = {"TMPDIR=" + temp, "HOME=" + temp, "KELO_UPLOAD_HOST=127.0.0.1",
                                            "KELO_UPLOAD_PORT=" + std::to_string(listener.Port()),
                                            std::string("KELO_REPORT_KEY=") + kKey};
            if (c.runtimeFolder != 0) env.push_back("XDG_RUNTIME_DIR=" + runtime);
            const AccountRun job = RunAs(kUser, {Reporter()}, env);
            said = job.out;
            return job.status;
        });
        if (run.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
        EXPECT_EQ(run.status, 1) << run.said;
        const auto said = LinesStartingWith(run.said, "kelo-reporter: ");
        ASSERT_EQ(said.size(), 1u) << run.said;
        EXPECT_EQ(said[0], c.says);
    }
    EXPECT_TRUE(listener.Requests().empty());
}

namespace {

// Inside a child of its own: a network name space whose loopback is up and
// whose local ports are the ten from 40000. False with errno when not.
bool PrivateNetworkOfTenPorts() { return testsupport::PrivateNetwork("ipv4/ip_local_port_range", "40000 40009"); }

}  // namespace

// Another account that takes every local port (it binds them all) leaves
// no program a port to connect from or to listen on. The reporter's line
// says that no local port was free, not that the service refused; run.sh's
// says why its service did not start. With the ports free the refused
// connect says so.
TEST(JobEnd, AConnectOrAListenWithoutAFreeLocalPortSaysSo) {
    if (geteuid() != 0) GTEST_SKIP() << "the ports are taken by another account in a network name space of root's";
    const std::string why = testsupport::IntruderUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    Work work;
    const std::string script = std::string(KELO_SOURCE_DIR) + "/scripts/run.sh";
    const std::string programs = "KELO_RUN_PROGRAMS=" + std::string(KELO_BINARY_DIR) + "/bin";
    const std::vector<std::string> upload = {"KELO_MACHINE=" + work.Machine().string(), "TMPDIR=" + work.Temp().string(),
                                             "KELO_UPLOAD_HOST=127.0.0.1", "KELO_UPLOAD_PORT=9",
                                             std::string("KELO_REPORT_KEY=") + kKey};
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    testsupport::Child child = testsupport::Child::ForkBody([&] {
        close(fds[0]);
        if (!PrivateNetworkOfTenPorts()) return testsupport::Tell(fds[1], std::string("no network name space: ") +
                                                                                  std::strerror(errno)),
                                              125;
        std::string said;
        const AccountRun free = RunAs(0, {Reporter()}, upload);
        said += "free: " + free.out;
        // nobody binds every local port and keeps them until told to stop.
        testsupport::Intruder taker([](int out, int stop) {
            std::vector<int> held;
            for (int port = 40000; port <= 40009; ++port) {
                const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<uint16_t>(port));
                a.sin_addr.s_addr = htonl(INADDR_ANY);
                if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                    testsupport::Tell(out, "port " + std::to_string(port) + ": " + std::strerror(errno));
                    return;
                }
                held.push_back(s);
            }
            testsupport::Tell(out, "taken\n");
            pollfd p{stop, POLLIN, 0};
            poll(&p, 1, 120000);
        });
        const std::string taken = taker.WaitFor(6, std::chrono::seconds(30));
        if (taken != "taken\n") return testsupport::Tell(fds[1], "the ports were not taken: " + taken), 1;
        const AccountRun none = RunAs(0, {Reporter()}, upload);
        said += "none: " + none.out;
        const AccountRun script = RunAs(0, {std::string(KELO_SOURCE_DIR) + "/scripts/run.sh"},
                                        {programs, "KELO_MACHINE=" + work.Machine().string(),
                                         "TMPDIR=" + work.Temp().string()});
        said += "run.sh: " + script.out;
        taker.Stop();
        testsupport::Tell(fds[1], said);
        return free.status == 1 && none.status == 1 && script.status == 1 ? 0 : 1;
    });
    close(fds[1]);
    std::string said;
    testsupport::ReadToEnd(fds[0], std::chrono::seconds(240), &said);
    close(fds[0]);
    int code = -1;
    ASSERT_TRUE(child.Wait(std::chrono::seconds(60), &code)) << child.Error();
    if (code == 125) GTEST_SKIP() << said;
    EXPECT_EQ(code, 0) << said;
    const std::string address = "http://127.0.0.1:9/zarvo//reportergen.php";
    EXPECT_NE(said.find("free: kelo-reporter: upload failed: connect to " + address +
                        ": refused or unreachable (Connection refused)\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("none: kelo-reporter: upload failed: connect to " + address +
                        ": no local port is free to connect from: Cannot assign requested address\n"),
              std::string::npos)
        << said;
    // The service's line is said once, in run.sh's own.
    EXPECT_EQ(said.find("kelo-upload-service: cannot listen"), std::string::npos) << said;
    EXPECT_NE(said.find("run.sh: the upload service did not start (cannot listen on 127.0.0.1:0: no local port is "
                        "free: Address already in use); nothing was uploaded\n"),
              std::string::npos)
        << said;
}
