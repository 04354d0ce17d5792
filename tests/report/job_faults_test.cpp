// The faults a job meets on a user's machine: a job killed at any moment, two
// jobs at once, a full temporary folder, an upload service that dies in the
// middle of a request, and hostile answers. Each ends with one line and a
// non-zero status, or with the report, and none stops the next job.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <glob.h>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "platform/upload/upload_service.h"
#include "platform/win32/internet.h"
#include "platform/win32/lock_folder.h"
#include "platform/win32/windows.h"
#include "tests/report/fake_query.h"
#include "tests/support/child_process.h"
#include "tests/support/intruder.h"
#include "tests/support/kernel_namespace.h"
#include "tests/support/scoped_env.h"
#include "tests/support/service_process.h"
#include "tests/support/smbios_dumps.h"

namespace fs = std::filesystem;

namespace {

const char* const kKey = "5772156649015328";

std::string Reporter() { return std::string(KELO_BINARY_DIR) + "/bin/kelo-reporter"; }

struct Job {
    pid_t pid = -1;
    int out = -1;  // the read end of its standard output and error
};

// The environment of a job: this process's without a display or upload
// settings, and the job's own. Made before a fork, so that the child only
// makes system calls until it runs the program.
class JobEnvironment {
public:
    // Without a machine the job reads the host it runs on.
    JobEnvironment(const fs::path& machine, int port) {
        texts_ = testsupport::ChildEnvironment({"DISPLAY=", "WAYLAND_DISPLAY=", "KELO_", "XDG_RUNTIME_DIR="},
                                               {"KELO_UPLOAD_HOST=127.0.0.1", "KELO_UPLOAD_PORT=" + std::to_string(port),
                                                std::string("KELO_REPORT_KEY=") + kKey,
                                                "KELO_RESULTS_HOST=results.test"});
        if (!machine.empty()) texts_.push_back("KELO_MACHINE=" + machine.string());
        for (std::string& t : texts_) pointers_.push_back(t.data());
        pointers_.push_back(nullptr);
    }
    char* const* Get() { return pointers_.data(); }
    const std::vector<std::string>& Texts() const { return texts_; }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// Starts the reporter headless, with no terminal on its input, on the
// machine, uploading to the port.
Job StartJob(const fs::path& machine, int port) {
    Job job;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return job;
    const std::string program = Reporter();
    JobEnvironment env(machine, port);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    job.pid = fork();
    if (job.pid == 0) {
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing >= 0) dup2(nothing, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execve(program.c_str(), argv, env.Get());
        _exit(127);
    }
    close(fds[1]);
    job.out = fds[0];
    return job;
}

struct Ended {
    int status = -1;  // the exit status, 128 + the signal
    std::string out;
};

// A job takes one to a few seconds, ten on a machine made busy; the bounds
// of a case's jobs add up below ctest's limit.
constexpr std::chrono::seconds kJobBound{50};

// Collects the job's output until it ends; kills it at the deadline, which
// only a hung job reaches, saying what it was doing.
Ended Finish(Job job, std::chrono::steady_clock::time_point deadline) {
    Ended e;
    std::string what;
    const bool ended = testsupport::ReadToEnd(
        job.out,
        std::max(std::chrono::milliseconds(0),
                 std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())),
        &e.out);
    close(job.out);
    if (!ended) e.out += "\n[killed at the time limit: " + testsupport::DescribeProcess(job.pid) + "]";
    // A job that closed its output lives on only if it hangs.
    int status = 0;
    if (!testsupport::WaitChild(job.pid, ended ? std::chrono::seconds(10) : std::chrono::seconds(0), &status, &what) &&
        ended)
        e.out += "\n[" + what + "]";
    e.status = testsupport::ExitCode(status);
    return e;
}

Ended Finish(Job job) { return Finish(job, std::chrono::steady_clock::now() + kJobBound); }

Ended RunJob(const fs::path& machine, int port) { return Finish(StartJob(machine, port)); }

std::vector<std::string> ReporterLines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        if (line.rfind("kelo-reporter: ", 0) == 0) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    return out;
}

// A simulated machine from the public dumps, with its temporary folder
// inside the test's own.
class JobFaults : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelo-faults-XXXXXX";
        work = mkdtemp(pattern);
        temp = work / "temp";
        machine = MakeMachine(work / "machine", temp);
        // The service is a process of its own: this one keeps one thread,
        // so that its children may run code.
        service = std::make_unique<testsupport::ServiceProcess>((work / "store").string(),
                                                                (work / "service.log").string(), kKey);
        ASSERT_NE(service->Port(), 0) << service->Error();
    }
    void TearDown() override {
        service.reset();
        std::error_code ec;
        fs::remove_all(work, ec);
    }

    static fs::path MakeMachine(const fs::path& dir, const fs::path& tempDir) {
        const fs::path data(KELO_TESTDATA_DIR);
        fs::create_directories(dir / "spd");
        std::ofstream(dir / "machine.json") << "{\"temp_dir\": \"" << tempDir.string() << "\"}\n";
        fs::copy_file(data / "smbios" / "dmidecode-rs_abc.dat", dir / "smbios.bin");
        fs::copy_file(data / "cpuid" / "instlatx64" / "GenuineIntel" / "GenuineIntel00306F2_HaswellE2_CPUID.txt",
                      dir / "cpuid.txt");
        return dir;
    }

    // The reports stored so far, by scan id.
    std::map<std::string, std::string> Stored() const { return service->Stored(); }

    // The report of one more job, which must succeed.
    std::string NormalJob() {
        const auto before = Stored();
        const Ended e = RunJob(machine, service->Port());
        EXPECT_EQ(e.status, 0) << e.out;
        for (const auto& [id, text] : Stored())
            if (!before.count(id)) return text;
        ADD_FAILURE() << "no report was stored: " << e.out;
        return "";
    }

    // A job on a full temporary folder, then one with room (below).
    // With `inodes` the file system has bytes left but no inode: the
    // driver's file cannot be created at all.
    void FullFolderJob(bool jobFolder, bool inodes = false);

    fs::path work, temp, machine;
    std::unique_ptr<testsupport::ServiceProcess> service;
};

// A job killed at any moment (before, during and after the scan, in the
// upload) leaves nothing that changes or stops the next one: the next job
// gives the same report, finds its temporary folder as a job leaves it, and
// the killed job's simulated objects are gone.
TEST_F(JobFaults, AJobKilledAtAnyMomentLeavesTheNextOneItsReport) {
    const auto started = std::chrono::steady_clock::now();
    const std::string first = NormalJob();
    const auto normal = std::chrono::steady_clock::now() - started;
    const std::vector<std::string> tempAfterJob = Entries(temp);
    // Moments spread over a whole job's time, a little beyond it too.
    std::mt19937 random(20261224);
    std::uniform_int_distribution<long> moment(0, std::chrono::duration_cast<std::chrono::milliseconds>(normal).count() * 5 / 4);
    for (int round = 0; round < 4; ++round) {
        const long ms = moment(random);
        SCOPED_TRACE("killed after " + std::to_string(ms) + " ms");
        Job killed = StartJob(machine, service->Port());
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        kill(killed.pid, SIGKILL);
        Finish(killed);
        EXPECT_EQ(NormalJob(), first);
        EXPECT_EQ(Entries(temp), tempAfterJob);
        glob_t g{};
        const std::string pattern = win32::LockFolderPath() + "/kelos" + std::to_string(killed.pid) + "n*";
        EXPECT_EQ(glob(pattern.c_str(), 0, nullptr, &g), GLOB_NOMATCH) << g.gl_pathv[0];
        globfree(&g);
    }
}

// Two jobs on one machine's dumps at once: both give the report. On the
// host two jobs take turns at the driver's lock; the named objects of a
// simulated machine are its process's own, so here the two run side by
// side, and each has a temporary folder of its own as two machines would.
TEST_F(JobFaults, TwoJobsAtOnceBothGiveTheReport) {
    const std::string first = NormalJob();
    const fs::path other = MakeMachine(work / "machine-b", work / "temp-b");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto before = Stored();
        Job a = StartJob(machine, service->Port());
        Job b = StartJob(other, service->Port());
        // The two run side by side: one bound for both, a wider one, as two
        // jobs at once on a machine made busy take longer (one job and three
        // such rounds stay below ctest's limit).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(80);
        const Ended ea = Finish(a, deadline), eb = Finish(b, deadline);
        EXPECT_EQ(ea.status, 0) << ea.out;
        EXPECT_EQ(eb.status, 0) << eb.out;
        int added = 0;
        for (const auto& [id, text] : Stored()) {
            if (before.count(id)) continue;
            ++added;
            EXPECT_EQ(text, first);
        }
        EXPECT_EQ(added, 2);
    }
}

// A temporary folder with no room (a small file system of its own, full)
// stops the job with one line and a non-zero status; once there is room the
// next job runs. The file system is mounted in a private mount name space of
// a child, so nothing outside the test's folder sees it.
void JobFaults::FullFolderJob(bool jobFolder, bool inodes) {
    const fs::path tiny = work / "tiny";
    fs::create_directories(tiny);
    const fs::path tinyTemp = tiny / "temp";
    const fs::path tinyMachine = MakeMachine(work / "tiny-machine", tinyTemp);
    // The job's own folder is made in TMPDIR, the tiny file system itself.
    if (jobFolder) std::ofstream(tinyMachine / "machine.json") << "{}\n";
    const std::string filler = (tiny / "filler").string();
    // The child runs the job with the folder full, then once more with room;
    // each job's output and status go to files beside the mount.
    const std::string script = "\"$0\" > \"$1/full.out\" 2>&1; echo $? > \"$1/full.status\"; rm -f \"$2\" \"$2\".*; "
                               "\"$0\" > \"$1/room.out\" 2>&1; echo $? > \"$1/room.status\"";
    const std::string program = Reporter(), dir = work.string(), shell = "/bin/sh";
    JobEnvironment env(tinyMachine, service->Port());
    std::vector<std::string> texts;
    for (const std::string& t : env.Texts())
        if (t.rfind("TMPDIR=", 0) != 0 && t.rfind("XDG_RUNTIME_DIR=", 0) != 0) texts.push_back(t);
    if (jobFolder) texts.push_back("TMPDIR=" + tiny.string());
    std::vector<char> block(4096, 'x');
    const char* options = inodes ? "size=1m,nr_inodes=16,mode=0700" : "size=64k,mode=0700";
    // filler.0 to filler.99: the names of the files that take every inode.
    std::vector<char> names(filler.size() + 8, '\0');
    std::copy(filler.begin(), filler.end(), names.begin());
    names[filler.size()] = '.';
    // Only system calls before the shell runs.
    testsupport::Child child = testsupport::Child::ForkExec(
        {shell, "-c", script, program, dir, filler}, &texts, [&] {
            // 126: no private mount name space here (no right to make one).
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("kelo-full", tiny.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
                _exit(126);
            mkdir(tinyTemp.c_str(), 0700);
            // Every inode taken.
            for (int i = 0; inodes && i < 100; ++i) {
                names[filler.size() + 1] = char('0' + i / 10);
                names[filler.size() + 2] = char('0' + i % 10);
                const int taken = open(names.data(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (taken < 0) break;
                close(taken);
            }
            // Filled to the last byte.
            const int fd = inodes ? -1 : open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
            }
            while (fd >= 0 && write(fd, block.data(), 1) > 0) {
            }
            if (fd >= 0) close(fd);
            const int nothing = open("/dev/null", O_RDONLY);
            if (nothing >= 0) dup2(nothing, 0);
        });
    int code = -1, status = 0;
    // Two jobs, each far below its bound.
    ASSERT_TRUE(child.Wait(std::chrono::seconds(120), &code, &status)) << child.Error();
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 126) GTEST_SKIP() << "no private mount name space for a small file system";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    auto read = [&](const char* name) {
        std::ifstream in(work / name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string full = read("full.out");
    EXPECT_NE(read("full.status"), "0\n") << full;
    // The line says what failed and where: no room in the folder.
    const auto said = ReporterLines(full);
    ASSERT_EQ(said.size(), 1u) << full;
    // Without an inode in TMPDIR the job's folder itself cannot be made.
    const std::string line =
        jobFolder && inodes
            ? "kelo-reporter: the hardware driver has no folder: " + tiny.string() + "/kelo-" +
                  std::to_string(geteuid()) + "-XXXXXX cannot be made: No space left on device; nothing was scanned or "
                                              "uploaded"
            : "kelo-reporter: the hardware scan failed: the hardware driver's file could not be written: no space "
              "left in " + (jobFolder ? tiny : tinyTemp).string();
    EXPECT_EQ(said[0], line) << full;
    EXPECT_EQ(read("room.status"), "0\n") << read("room.out");
    // Nothing was stored from the full run, one report from the one with room.
    EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(JobFaults, AFullTemporaryFolderStopsTheJobWithOneLine) { FullFolderJob(false); }

// As on the host: with no temporary folder of the machine's own, the job
// makes a folder of its own in TMPDIR. The line names TMPDIR, where room
// must be made, and not the job's folder, which is gone when the line is
// read.
TEST_F(JobFaults, AFullTemporaryFolderNamesTheFolderTheJobsFolderWasMadeIn) { FullFolderJob(true); }

// A temporary folder whose file system has no inode left: the driver's file
// cannot even be created, which says the same line as a file that cannot
// be written.
TEST_F(JobFaults, ATemporaryFolderWithoutInodesStopsTheJobWithOneLine) { FullFolderJob(false, true); }

// With no inode left in TMPDIR the job's own folder cannot be made: the
// line names the folder it was to be made in and why.
TEST_F(JobFaults, ATmpdirWithoutInodesStopsTheJobWithOneLine) { FullFolderJob(true, true); }

// A simulated driver that a setting of machine.json keeps from starting, or
// makes answer another version, is named by that setting in the job's one
// line; nothing is uploaded.
TEST_F(JobFaults, ADriverThatASettingStopsIsNamedByTheSetting) {
    struct Case {
        const char* json;
        const char* line;
    };
    const Case cases[] = {
        {R"("environment": {"major": 0})",
         "the hardware driver did not start: this system refuses the image of it that the program chose "
         "(machine.json: environment.major 0)"},
        {R"("environment": {"major": 4, "minor": 0})",
         "the hardware driver did not start: this system refuses the image of it that the program chose "
         "(machine.json: environment.major 4, environment.minor 0)"},
        {R"("driver": {"version": 0})",
         "the hardware driver answers another version than this program's 336 (machine.json: driver.version 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::ofstream(machine / "machine.json") << "{\"temp_dir\": \"" << temp.string() << "\", " << c.json << "}\n";
        const Ended e = RunJob(machine, service->Port());
        EXPECT_EQ(e.status, 1) << e.out;
        const auto said = ReporterLines(e.out);
        ASSERT_EQ(said.size(), 1u) << e.out;
        EXPECT_EQ(said[0], std::string("kelo-reporter: the hardware scan failed: ") + c.line);
    }
    EXPECT_TRUE(Stored().empty());
}

// Puts a named pipe or a folder where the kernel serves the file at `path`.
// A file of a folder of ours (laid out in the name space) is replaced; a
// folder of the kernel's own (procfs, the processors' sysfs folder) is
// covered by one of ours in which every other entry links to the folder,
// bound aside below `aside`.
void PutInPlaceOf(const std::string& path, bool pipe, const std::string& aside) {
    auto make = [&] {
        if ((pipe ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0700)) != 0)
            throw std::runtime_error("cannot make " + path + ": " + strerror(errno));
    };
    if (unlink(path.c_str()) == 0) return make();
    const std::string parent = path.substr(0, path.rfind('/')), name = path.substr(path.rfind('/') + 1);
    const std::string moved = aside + parent;
    fs::create_directories(moved);
    if (mount(parent.c_str(), moved.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        mount("none", parent.c_str(), "tmpfs", 0, "mode=0755") != 0)
        throw std::runtime_error("cannot cover " + parent + ": " + strerror(errno));
    for (const auto& e : fs::directory_iterator(moved)) {
        const std::string entry = e.path().filename().string();
        if (entry != name && symlink(e.path().c_str(), (parent + "/" + entry).c_str()) != 0)
            throw std::runtime_error("cannot link " + entry + ": " + strerror(errno));
    }
    make();
}

struct HostJob {
    std::string status;  // the exit status, or "signal N"
    double seconds = 0;  // from its start, or from `meanwhile`'s end
    bool killed = false;  // at the bound
    std::string what;     // what it was doing then
    std::string out;
};

// Inside a name space of the kernel's files: runs the host's job, headless,
// uploading to `port`, its output in a file of `beside`. `meanwhile` (may be
// null) runs once the job has started; the time counts from its end. A job
// that outlives `bound` is killed.
HostJob RunHostJob(int port, const std::string& beside, std::chrono::seconds bound,
                   const std::function<void(pid_t)>& meanwhile) {
    const std::string log = beside + "/job.out";
    const std::string program = Reporter();
    JobEnvironment env(fs::path(), port);
    // Where /proc is covered (PutInPlaceOf), the job's own folder of it is
    // linked in too, for what reads /proc/PID rather than /proc/self (the
    // sanitizers' leak check).
    const std::string movedProc = beside + "/aside/proc/";
    const bool procMoved = access(movedProc.c_str(), F_OK) == 0;
    char own[64] = "/proc/", moved[4096];
    snprintf(moved, sizeof moved, "%s", movedProc.c_str());
    const size_t ownAt = strlen(own), movedAt = strlen(moved);
    auto started = std::chrono::steady_clock::now();
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int written = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Between fork and exec only system calls: the child's pid is written
    // out digit by digit.
    testsupport::Child child = testsupport::Child::ForkExec({program}, &env.Texts(), [&] {
        char digits[16];
        int n = 0;
        for (unsigned v = unsigned(getpid()); v != 0 || n == 0; v /= 10) digits[n++] = char('0' + v % 10);
        for (int i = 0; i < n; ++i) own[ownAt + size_t(i)] = moved[movedAt + size_t(i)] = digits[n - 1 - i];
        own[ownAt + size_t(n)] = moved[movedAt + size_t(n)] = '\0';
        // Left unlinked: only the leak check misses it.
        if (procMoved && symlink(moved, own) != 0) {
        }
        if (nothing >= 0) dup2(nothing, 0);
        if (written >= 0) dup2(written, 1), dup2(written, 2);
    });
    if (nothing >= 0) close(nothing);
    if (written >= 0) close(written);
    const pid_t pid = child.Pid();
    HostJob job;
    if (meanwhile && pid > 0) {
        meanwhile(pid);
        started = std::chrono::steady_clock::now();
    }
    int code = -1, status = 0;
    if (!child.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(bound), &code, &status)) {
        job.killed = true;
        job.what = child.Error();
    }
    job.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    job.status = WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "signal " + std::to_string(WTERMSIG(status));
    std::ifstream in(log);
    job.out = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return job;
}

// True once a thread of process `pid` waits in the open of a named pipe for
// its writer (the kernel's wait channel says so); false after a minute.
bool BlockedOnAPipe(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        std::error_code ec;
        for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::ifstream wchan(t.path() / "wchan");
            std::string where;
            if (std::getline(wchan, where) && where == "wait_for_partner") return true;
        }
        if (ec) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The host's job with a named pipe or a folder where the kernel serves one
// of the files it reads (the processors' and the memory's texts, the
// online processors, a function's configuration space, the SMBIOS table, a
// monitor's EDID): the file is absent to it, and the job ends as usual with
// its report. Each job runs in a private mount name space laid out as the
// kernel lays out a PC; with the pipe the job would otherwise wait for a
// writer for ever, with the folder it aborted on an exception.
struct PlacedFile {
    const char* path;
    bool pipe;
};

void PrintTo(const PlacedFile& f, std::ostream* os) { *os << (f.pipe ? "a named pipe at " : "a folder at ") << f.path; }

class JobFaultsHostFile : public JobFaults, public ::testing::WithParamInterface<PlacedFile> {};

// One case per file and kind, so that each job's bound stands alone.
TEST_P(JobFaultsHostFile, IsAbsentToTheJob) {
    const std::string why = testsupport::KernelNamespaceUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string lspci = testsupport::TestDataBytes("pci/tree-asus-p6t6");
    const std::string edid = testsupport::TestDataBytes("edid/ACR0422-D1E304FFEA5E.bin");
    const std::string blob = testsupport::TestDataBytes("smbios/dmidecode-rs_abc.dat");
    ASSERT_GT(blob.size(), 8u);
    const smbios_test::Dump d = smbios_test::DumpOfRawBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
    // Far above a host job's time, far below a job that waits for ever.
    constexpr auto kBound = std::chrono::seconds(60);
    const int port = service->Port();
    const std::string path = GetParam().path;
    const bool pipe = GetParam().pipe;
    const size_t before = Stored().size();
    testsupport::Answers a;
    std::string error;
    ASSERT_TRUE(testsupport::InKernelNamespace(
        [&](const testsupport::KernelTree& tree, testsupport::Answers& out) {
            testsupport::LayLspciDump(tree, lspci);
            smbios_test::LayKernelTables(tree, d);
            tree.Write("/sys/class/drm/card0-DP-1/status", "connected\n");
            tree.Write("/sys/class/drm/card0-DP-1/edid", edid);
            const std::string beside = fs::path(tree.TempDir()).parent_path().string();
            PutInPlaceOf(path, pipe, beside + "/aside");
            const HostJob job = RunHostJob(port, beside, kBound, nullptr);
            out["status"] = job.status;
            out["seconds"] = std::to_string(job.seconds);
            out["out"] = job.out;
            if (job.killed) out["killed"] = "at the bound: " + job.what;
        },
        &a, &error, kBound + std::chrono::seconds(30)))
        << error;
    EXPECT_EQ(a["status"], "0") << a["out"];
    EXPECT_EQ(a.count("killed"), 0u) << a["killed"] << "\n" << a["out"];
    EXPECT_TRUE(ReporterLines(a["out"]).empty()) << a["out"];
    EXPECT_EQ(Stored().size(), before + 1) << a["out"];
    std::printf("%s at %s: status %s after %s s\n", pipe ? "pipe" : "folder", path.c_str(), a["status"].c_str(),
                a["seconds"].c_str());
}

// The processors' and the memory's texts, the online processors, a
// function's configuration space, the SMBIOS table, a monitor's EDID.
const PlacedFile kPlacedFiles[] = {
    {"/proc/cpuinfo", true},
    {"/proc/cpuinfo", false},
    {"/proc/meminfo", true},
    {"/proc/meminfo", false},
    {"/sys/devices/system/cpu/online", true},
    {"/sys/devices/system/cpu/online", false},
    {"/sys/bus/pci/devices/0000:00:00.0/config", true},
    {"/sys/bus/pci/devices/0000:00:00.0/config", false},
    {"/sys/firmware/dmi/tables/DMI", true},
    {"/sys/firmware/dmi/tables/DMI", false},
    {"/sys/class/drm/card0-DP-1/edid", true},
    {"/sys/class/drm/card0-DP-1/edid", false},
};

INSTANTIATE_TEST_SUITE_P(Placed, JobFaultsHostFile, ::testing::ValuesIn(kPlacedFiles),
                         [](const ::testing::TestParamInfo<PlacedFile>& info) {
                             std::string name = std::string(info.param.pipe ? "Pipe" : "Folder") + "At";
                             for (const char* c = info.param.path; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// What another account plants under /dev/shm/kelo-0 (a file, a named pipe,
// a folder, a link, each open to all) stops none of root's host jobs (their
// locks in /run/kelo, /run a tmpfs of root's) nor of an account's simulated
// jobs (in its own runtime folder, found through its own /dev/shm folder):
// 5 of 5 jobs of each kind end 0 with their report. (A plant under the
// account's own /dev/shm name stops its jobs with a line: JobEnd.)
// One case per kind of entry, so that each case's bounds stand alone.
class JobFaultsPlantedLockFolder : public JobFaults, public ::testing::WithParamInterface<const char*> {};

TEST_P(JobFaultsPlantedLockFolder, StopsNoJob) {
    const std::string why = testsupport::KernelNamespaceUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    if (!testsupport::IntruderUnavailable().empty()) GTEST_SKIP() << testsupport::IntruderUnavailable();
    constexpr uid_t kUser = 54324;
    // A job takes a second or two; five of them stay below ctest's limit.
    constexpr std::chrono::seconds kJobBound{30};
    const std::string runtime = "/run/user/54324", own = "/run/kelo-account";
    const std::string lspci = testsupport::TestDataBytes("pci/tree-asus-p6t6");
    const std::string blob = testsupport::TestDataBytes("smbios/dmidecode-rs_abc.dat");
    const smbios_test::Dump d = smbios_test::DumpOfRawBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
    const int port = service->Port();
    const size_t before = Stored().size();
    using Plant = std::function<bool(const std::string&)>;
    const std::pair<const char*, Plant> plants[] = {
        {"file", [](const std::string& at) { return close(open(at.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666)) == 0; }},
        {"pipe", [](const std::string& at) { return mkfifo(at.c_str(), 0666) == 0; }},
        {"folder", [](const std::string& at) { return mkdir(at.c_str(), 0777) == 0 && chmod(at.c_str(), 0777) == 0; }},
        {"link", [](const std::string& at) { return symlink("/tmp", at.c_str()) == 0; }},
    };
    testsupport::Answers a;
    std::string error;
    ASSERT_TRUE(testsupport::InKernelNamespace(
        [&](const testsupport::KernelTree& tree, testsupport::Answers& out) {
            testsupport::LayLspciDump(tree, lspci);
            smbios_test::LayKernelTables(tree, d);
            if (!testsupport::CoverRun(true) || mkdir("/run/user", 0755) != 0 || mkdir(runtime.c_str(), 0700) != 0 ||
                chown(runtime.c_str(), kUser, kUser) != 0 || mkdir(own.c_str(), 0755) != 0 ||
                chown(own.c_str(), kUser, kUser) != 0)
                throw std::runtime_error(std::string("no private /run: ") + strerror(errno));
            const fs::path accountMachine = MakeMachine(own + "/machine", own + "/temp");
            JobEnvironment env(accountMachine, port);
            std::vector<std::string> accountEnv = env.Texts();
            accountEnv.push_back("XDG_RUNTIME_DIR=" + runtime);
            const std::string beside = fs::path(tree.TempDir()).parent_path().string();
            int ended = 0, jobs = 0;
            for (const auto& entry : plants) {
                const char* const kind = entry.first;
                if (std::string(kind) != GetParam()) continue;
                const Plant& plant = entry.second;  // a plain name: lambdas capture no structured binding
                for (const std::string at : {"/dev/shm/kelo-0", "/dev/shm/kelo-54324"}) {
                    std::error_code ec;
                    fs::remove_all(at, ec);
                }
                testsupport::Intruder planter([&](int told, int) {
                    const bool planted = plant("/dev/shm/kelo-0");
                    testsupport::Tell(told, planted ? "planted" : "not planted");
                });
                planter.Stop();
                if (planter.Said() != "planted") throw std::runtime_error(std::string(kind) + ": " + planter.Said());
                for (int i = 0; i < 5; ++i, ++jobs) {
                    std::string status, said;
                    if (i % 2 == 0) {
                        const HostJob job = RunHostJob(port, beside, kJobBound, nullptr);
                        status = job.status;
                        said = job.out + job.what;
                    } else {
                        int fds[2];
                        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
                        testsupport::Child job = testsupport::Child::ForkExec({Reporter()}, &accountEnv, [&] {
                            dup2(fds[1], 1);
                            dup2(fds[1], 2);
                            if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(126);
                        });
                        close(fds[1]);
                        testsupport::ReadToEnd(fds[0], kJobBound, &said);
                        close(fds[0]);
                        int code = -1;
                        if (!job.Wait(std::chrono::seconds(5), &code)) said += job.Error();
                        status = std::to_string(code);
                    }
                    if (status == "0") ++ended;
                    else out["job " + std::to_string(jobs) + " (" + kind + ")"] = status + ": " + said;
                }
            }
            out["ended"] = std::to_string(ended) + " of " + std::to_string(jobs);
        },
        &a, &error, 5 * (kJobBound + std::chrono::seconds(5)) + std::chrono::seconds(60)))
        << error;
    std::string failed;
    for (const auto& [k, v] : a)
        if (k != "ended") failed += k + ": " + v + "\n";
    EXPECT_EQ(a["ended"], "5 of 5") << failed;
    EXPECT_EQ(Stored().size(), before + 5);
    std::printf("planted lock folder names (%s): %s jobs ended 0\n", GetParam(), a["ended"].c_str());
}

INSTANTIATE_TEST_SUITE_P(Kinds, JobFaultsPlantedLockFolder, ::testing::Values("file", "pipe", "folder", "link"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// SIGTERM ends a job whose scan is blocked in a call that never returns
// (the processor's register device is a named pipe without a writer: a
// processor's identification thread waits in its open, and the job's thread
// waits for that one): with 143, the driver stopped and its file and folder
// gone, and well before the 3 s after which a job leaves a call that nothing
// interrupts: the blocked open is cut short.
TEST_F(JobFaults, AnEndSignalEndsAJobBlockedInARead) {
    const std::string why = testsupport::KernelNamespaceUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    const int port = service->Port();
    testsupport::Answers a;
    std::string error;
    ASSERT_TRUE(testsupport::InKernelNamespace(
        [&](const testsupport::KernelTree& tree, testsupport::Answers& out) {
            tree.MakeDirs("/dev/cpu/0");
            if (mkfifo("/dev/cpu/0/msr", 0600) != 0) throw std::runtime_error("mkfifo failed");
            const std::string beside = fs::path(tree.TempDir()).parent_path().string();
            const HostJob job = RunHostJob(port, beside, std::chrono::seconds(30), [&](pid_t pid) {
                out["blocked"] = BlockedOnAPipe(pid) ? "yes" : "no";
                kill(pid, SIGTERM);
            });
            out["status"] = job.status;
            out["seconds"] = std::to_string(job.seconds);
            out["out"] = job.out;
            out["left"] = "";
            for (const auto& e : fs::recursive_directory_iterator(tree.TempDir()))
                out["left"] += e.path().string() + " ";
            if (job.killed) out["killed"] = job.what;
        },
        &a, &error, std::chrono::seconds(120)))
        << error;
    EXPECT_EQ(a["blocked"], "yes") << a["out"];
    EXPECT_EQ(a["status"], "143") << a["out"];
    // From the signal to the exit: an interrupted open lets the job end at
    // once; 1.5 s is half the leaving path's 3 s, which a job whose open
    // nothing interrupts takes.
    EXPECT_LT(std::stod(a["seconds"]), 1.5) << "the blocked open was not interrupted\n" << a["out"];
    EXPECT_EQ(a["left"], "") << a["out"];
    EXPECT_TRUE(ReporterLines(a["out"]).empty()) << a["out"];
    std::printf("SIGTERM to a job blocked in a read: status %s after %s s\n", a["status"].c_str(), a["seconds"].c_str());
}

// A peer on loopback that reads the request and then does what the test
// says with the connection, in a thread of the test.
class Peer {
public:
    using Act = std::function<void(int fd, const std::atomic<bool>& stop)>;
    explicit Peer(Act act) : act_(std::move(act)) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_, 4);
        socklen_t n = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~Peer() {
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    int Port() const { return port_; }

    // Reads until the request's head and body are in, or the client goes.
    static void ReadRequest(int fd, const std::atomic<bool>& stop) {
        std::string data;
        size_t expected = std::string::npos;
        char buffer[4096];
        while (!stop && (expected == std::string::npos || data.size() < expected)) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            data.append(buffer, size_t(n));
            const size_t split = data.find("\r\n\r\n");
            if (split != std::string::npos && expected == std::string::npos) {
                const size_t at = data.find("Content-Length:");
                expected = split + 4 + (at < split ? std::strtoul(data.c_str() + at + 15, nullptr, 10) : 0);
            }
        }
    }

private:
    void Run() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            act_(fd, stop_);
            close(fd);
        }
    }
    Act act_;
    int listen_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool Send(int fd, const std::string& s) { return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }

// The upload service dies in the middle of a request: a child that takes the
// connection, reads part of the request and is killed. The job ends at once
// with one line, exit 1; the next job, against the live service, runs.
TEST_F(JobFaults, AnUploadServiceKilledMidRequestEndsTheJobWithOneLine) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(s, 4), 0);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    const int port = ntohs(a.sin_port);
    testsupport::Child dying = testsupport::Child::ForkBody([s] {
        const int fd = accept(s, nullptr, nullptr);
        char head[64];
        ssize_t got = 0;
        while (fd >= 0 && got < ssize_t(sizeof head)) {
            const ssize_t r = recv(fd, head + got, sizeof head - size_t(got), 0);
            if (r <= 0) break;
            got += r;
        }
        raise(SIGKILL);
        return 1;
    });
    ASSERT_TRUE(dying.Started()) << dying.Error();
    close(s);
    const Ended e = RunJob(machine, port);
    int code = -1;
    EXPECT_TRUE(dying.Wait(std::chrono::seconds(30), &code)) << dying.Error();
    EXPECT_EQ(code, 128 + SIGKILL);
    EXPECT_EQ(e.status, 1) << e.out;
    const auto lines = ReporterLines(e.out);
    ASSERT_EQ(lines.size(), 1u) << e.out;
    EXPECT_NE(lines[0].find("upload failed: "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(":" + std::to_string(port) + "/"), std::string::npos) << lines[0];
    EXPECT_FALSE(NormalJob().empty());
}

// Hostile answers, in the job itself with short time-outs (a real socket on
// a real clock: the peers that trickle are cut off by the bounds, which are
// short here): each ends the job within its bounds with one line and a
// failed job, and no page is opened.
class HostileAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        win32::SetShellLaunchHook([this](const win32::ShellLaunch&) {
            ++launches;
            return 42;
        });
        win32::InternetTimeouts t;
        t.connectMs = t.sendMs = t.receiveMs = 300;
        win32::SetInternetTimeouts(t);
        char pattern[] = "/tmp/kelo-hostile-XXXXXX";
        work = mkdtemp(pattern);
    }
    void TearDown() override {
        win32::SetShellLaunchHook(nullptr);
        win32::SetInternetTimeouts(win32::InternetTimeouts{});
        win32::testing::ResetModules();
        std::error_code ec;
        fs::remove_all(work, ec);
    }

    struct Result {
        int jobResult = 0;
        std::vector<std::string> lines;
        double seconds = 0;
    };

    // Runs the job against the port with standard error caught in a file.
    Result Job(int port) {
        testsupport::ScopedEnv host("KELO_UPLOAD_HOST", "127.0.0.1");
        testsupport::ScopedEnv portVar("KELO_UPLOAD_PORT", std::to_string(port));
        testsupport::ScopedEnv key("KELO_REPORT_KEY", kKey);
        testsupport::ScopedEnv results("KELO_RESULTS_HOST", "results.test");
        const std::string errPath = (work / "stderr").string();
        std::fflush(stderr);
        const int saved = dup(2);
        const int file = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(file, 2);
        close(file);
        Result r;
        const auto start = std::chrono::steady_clock::now();
        {
            FakeQuery q;
            q.memoryType = 10;
            CKeloReporterApp app;
            app.m_pInfoParser = &q;
            app.RunReport();
            app.m_pInfoParser = nullptr;
            r.jobResult = app.m_nJobResult.load();
        }
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::ifstream in(errPath);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("kelo-reporter: ", 0) == 0) r.lines.push_back(line);
        return r;
    }

    fs::path work;
    int launches = 0;
};

TEST_F(HostileAnswers, EndWithinTheBoundsWithOneLine) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
    auto answer = [](std::string text) {
        return [text](int fd, const std::atomic<bool>& stop) {
            Peer::ReadRequest(fd, stop);
            Send(fd, text);
        };
    };
    std::string binary;
    std::mt19937 random(7);
    for (int i = 0; i < 4096; ++i) binary.push_back(char(random()));
    struct Case {
        const char* what;
        Peer::Act act;
        const char* says;  // in the one line
    };
    const Case cases[] = {
        {"huge body", [&](int fd, const std::atomic<bool>& stop) {
             Peer::ReadRequest(fd, stop);
             Send(fd, ok + "Content-Length: 268435456\r\n\r\n0 http://a.example/r 1 ");
             const std::string chunk(65536, 'A');
             for (int i = 0; i < 4096 && !stop && Send(fd, chunk); ++i) {
             }
         }, "upload failed"},
        {"endless header", [&](int fd, const std::atomic<bool>& stop) {
             Peer::ReadRequest(fd, stop);
             Send(fd, "HTTP/1.1 200 OK\r\nX-Long: ");
             const std::string chunk(65536, 'h');
             for (int i = 0; i < 4096 && !stop && Send(fd, chunk); ++i) {
             }
         }, "upload failed"},
        {"binary body", answer(ok + "Content-Length: 4096\r\n\r\n" + binary), "upload failed"},
        {"binary instead of HTTP", answer(binary), "upload failed"},
        {"slow head", [&](int fd, const std::atomic<bool>& stop) {
             Peer::ReadRequest(fd, stop);
             const std::string head = ok + "Content-Length: 24\r\n\r\n0 http://a.example/r 1234";
             for (size_t i = 0; i < head.size() && !stop && Send(fd, head.substr(i, 1)); ++i)
                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
         }, "upload failed"},
        {"slow body", [&](int fd, const std::atomic<bool>& stop) {
             Peer::ReadRequest(fd, stop);
             Send(fd, ok + "Content-Length: 100000\r\n\r\n0 ");
             for (int i = 0; i < 100000 && !stop && Send(fd, "x"); ++i)
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
         }, "upload failed"},
        {"status line without HTTP", answer("HTTX/1.1 200 OK\r\n\r\n0 http://a.example/r 1"), "upload failed"},
        {"status line of another protocol", answer("SSH-2.0-x\r\n\r\n"), "upload failed"},
        {"status without a number", answer("HTTP/1.1 OK\r\nContent-Length: 1\r\n\r\nx"), "upload failed"},
        {"server error with a page", answer("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 14\r\n\r\n<h1>oops</h1>\n"),
         "upload failed"},
        {"status line only", answer("HTTP/1.1 200 OK\r\n"), "upload failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer(c.act);
        launches = 0;
        const Result r = Job(peer.Port());
        EXPECT_EQ(r.jobResult, 1);
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_NE(r.lines[0].find(c.says), std::string::npos) << r.lines[0];
        EXPECT_EQ(launches, 0);
        // The three bounds of 300 ms, with room for a busy machine: never a
        // wait for the peer to give up.
        EXPECT_LT(r.seconds, 30.0);
    }
}

}  // namespace
