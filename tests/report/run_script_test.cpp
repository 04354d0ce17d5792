// scripts/run.sh beside another local account: an unprivileged child of the
// test in a private mount namespace uploads forged reports to the script's
// stand-in while the script runs, or a child watches every command line and
// environment. The script shows the report its own reporter uploaded and no
// other, puts no scan id and no key on a command line, gives the key to the
// reporter alone, draws each run's key from all ten digits, and on a
// terminal shows each of the service's lines on a line of its own.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "tests/support/child_process.h"
#include "tests/support/http_client.h"
#include "tests/support/intruder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A private folder with a simulated machine, the job's temporary folder and
// the programs run.sh runs: this tree's service, and its reporter behind a
// gate. The gate keeps the run's key it was given (in `keys`), says the port
// the reporter was given, waits until the test opens it, and keeps a copy of
// what the reporter prints (its address line names the scan id it was
// answered). The gate stands for the reporter: its helpers (sleep, mv, tee)
// are not given the key. With `keyOnly` the gate keeps the key and ends
// there, and the script stops for want of a stored report.
class Work {
public:
    explicit Work(bool keyOnly = false) {
        char pattern[] = "/tmp/kelo-runsh-XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ / "machine");
        std::ofstream(root_ / "machine" / "machine.json") << "{}\n";
        fs::create_symlink(fs::path(KELO_TESTDATA_DIR) / "smbios" / "dmidecode-rs_abc.dat",
                           root_ / "machine" / "smbios.bin");
        fs::create_directories(root_ / "tmp");
        fs::create_directories(root_ / "bin");
        fs::create_symlink(std::string(KELO_BINARY_DIR) + "/bin/kelo-upload-service",
                           root_ / "bin" / "kelo-upload-service");
        const std::string r = root_.string();
        std::ofstream(root_ / "bin" / "kelo-reporter")
            << "#!/bin/bash\n"
               "export -n KELO_REPORT_KEY\n"
               "printf '%s\\n' \"$KELO_REPORT_KEY\" >>" << r << "/keys\n"
            << (keyOnly ? "exit 0\n" : "")
            << "printf '%s\\n' \"$KELO_UPLOAD_PORT\" >" << r << "/port.part && mv " << r << "/port.part " << r
            << "/port\n"
               "for _ in $(seq 1 12000); do [ -e " << r << "/go ] && break; sleep 0.01; done\n"
               "export KELO_REPORT_KEY\n"
               "exec " << KELO_BINARY_DIR << "/bin/kelo-reporter > >(unset KELO_REPORT_KEY; exec tee " << r
            << "/reporter.out)\n";
        fs::permissions(root_ / "bin" / "kelo-reporter", fs::perms::owner_all);
    }
    ~Work() { fs::remove_all(root_); }
    const fs::path& Root() const { return root_; }

private:
    fs::path root_;
};

struct ScriptRun {
    int status = -1;
    std::string out;       // what the script printed, standard error included
    std::string reporter;  // what its reporter printed on its standard output
    std::string key;       // the key its reporter was given
};

// Runs run.sh once, on a terminal or with none. `beforeUpload` runs with
// the port of the script's stand-in once it listens, before the reporter
// scans. On a terminal the script is ended with SIGTERM once it serves the
// page. `account`, when given, runs the script as that account, with
// `path` before the system's folders on its PATH.
ScriptRun RunScript(const Work& work, bool terminal, const std::function<void(int port)>& beforeUpload,
                    uid_t account = static_cast<uid_t>(-1), const std::string& path = "") {
    ScriptRun run;
    for (const char* f : {"port", "go", "reporter.out", "keys"}) fs::remove(work.Root() / f);
    // The script's environment, made before the fork: the child only makes
    // system calls until it runs the script.
    const bool asAccount = account != static_cast<uid_t>(-1);
    std::vector<std::string> set = {"KELO_RUN_PROGRAMS=" + (work.Root() / "bin").string(),
                                    "KELO_MACHINE=" + (work.Root() / "machine").string(),
                                    "TMPDIR=" + (work.Root() / "tmp").string(),
                                    // No browser: the reporter prints its address.
                                    "PATH=" + path + "/usr/sbin:/usr/bin:/sbin:/bin", "BROWSER=/nonexistent"};
    if (asAccount) set.push_back("HOME=" + work.Root().string());
    const std::vector<std::string> env = testsupport::ChildEnvironment(
        {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=", "KELO_UPLOAD_HOST=", "KELO_UPLOAD_PORT=",
         "KELO_REPORT_KEY=", "KELO_RAW_HARDWARE="},
        set);
    testsupport::ExecVector envp(env);
    testsupport::ExecVector argv({std::string(KELO_SOURCE_DIR) + "/scripts/run.sh"});
    int out = -1;
    pid_t pid = -1;
    int pipeFds[2] = {-1, -1};
    if (terminal) {
        pid = forkpty(&out, nullptr, nullptr, nullptr);
    } else {
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return run;
        pid = fork();
    }
    if (pid < 0) return run;
    if (pid == 0) {
        if (!terminal) {
            const int nothing = open("/dev/null", O_RDONLY);
            dup2(nothing, 0);
            dup2(pipeFds[1], 1);
            dup2(pipeFds[1], 2);
        }
        if (asAccount && (setgroups(0, nullptr) != 0 || setgid(account) != 0 || setuid(account) != 0)) _exit(126);
        execve(argv.Get()[0], argv.Get(), envp.Get());
        _exit(127);
    }
    if (!terminal) {
        close(pipeFds[1]);
        out = pipeFds[0];
    }
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    bool gateOpen = false;
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!gateOpen && fs::exists(work.Root() / "port")) {
            beforeUpload(std::stoi(ReadFile(work.Root() / "port")));
            std::ofstream(work.Root() / "go") << "\n";
            gateOpen = true;
        }
        if (terminal && !ended && run.out.find("press Ctrl-C") != std::string::npos) {
            kill(pid, SIGTERM);
            ended = true;
        }
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(out, buffer, sizeof buffer);
        if (n <= 0) break;  // the end, or EIO once the terminal is gone
        run.out.append(buffer, static_cast<size_t>(n));
    }
    close(out);
    if (std::chrono::steady_clock::now() >= deadline) run.out += "\n[the script ran past its 120 s]";
    int status = 0;
    std::string what;
    if (!testsupport::WaitChild(pid, std::chrono::steady_clock::now() >= deadline ? 0s : 30s, &status, &what))
        run.out += "\n[" + what + "]";
    run.status = testsupport::ExitCode(status);
    run.reporter = ReadFile(work.Root() / "reporter.out");
    run.key = ReadFile(work.Root() / "keys");
    if (!run.key.empty() && run.key.back() == '\n') run.key.pop_back();
    return run;
}

// The scan id in the reporter's own address line, or in the script's
// "Scan ID, N fields" line.
std::string ReportersScanId(const ScriptRun& run) {
    std::smatch m;
    return std::regex_search(run.reporter, m, std::regex(R"(/results\?scanid=([0-9a-f]+))")) ? m[1].str() : "";
}
std::string ShownScanId(const ScriptRun& run) {
    std::smatch m;
    if (std::regex_search(run.out, m, std::regex(R"(\nScan ([0-9a-f]+), \d+ fields\n)"))) return m[1].str();
    if (std::regex_search(run.out, m, std::regex(R"(served at http://127\.0\.0\.1:\d+/results\?scanid=([0-9a-f]+);)")))
        return m[1].str();
    return "";
}

// Forged reports, encrypted with the built-in key, one upload after the
// other until stopped: says 'A' for each one the service took and 'R' for
// each it refused.
testsupport::Intruder::Body Forger(int port) {
    return [port](int out, int stop) {
        const std::string request = testsupport::PostRequest(
            "/zarvo//reportergen.php",
            testsupport::EncryptedReport(kelo::kDefaultReportKey,
                                         "KELOReporter_version-equal-1.0.5.1-amp-SystemManufacturer-equal-FORGED-amp-"
                                         "SystemSerialNumber-equal-FORGED-amp-"));
        while (!testsupport::StopAsked(stop)) {
            const std::string body = testsupport::BodyOf(testsupport::Exchange(port, request, 10s));
            if (body.empty()) continue;
            if (!testsupport::Tell(out, body.rfind("0 ", 0) == 0 ? "A" : "R")) return;
        }
    };
}

// Twenty runs, every fourth on a terminal: before the reporter scans,
// another account has uploaded forged reports to the script's stand-in,
// and goes on while the reporter uploads. Every forged report is refused,
// and the report the script shows is the one of the scan id its reporter
// was answered.
TEST(RunScript, ShowsItsOwnReportWhileForgedUploadsArrive) {
    const std::string unavailable = testsupport::IntruderUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    Work work;
    int own = 0;
    for (int i = 0; i < 20; ++i) {
        const bool terminal = i % 4 == 3;
        SCOPED_TRACE("run " + std::to_string(i) + (terminal ? " on a terminal" : " without a terminal"));
        std::unique_ptr<testsupport::Intruder> forger;
        const ScriptRun run = RunScript(work, terminal, [&](int port) {
            forger = std::make_unique<testsupport::Intruder>(Forger(port));
            // Ten forged uploads answered before the reporter scans.
            forger->WaitFor(10, 60s);
        });
        ASSERT_TRUE(forger) << "the reporter never started: " << run.out;
        EXPECT_EQ(forger->Stop(), 0);
        const std::string& forged = forger->Said();
        EXPECT_GE(forged.size(), 10u);
        EXPECT_EQ(forged.find('A'), std::string::npos) << "forged reports taken: " << forged;

        EXPECT_EQ(run.status, terminal ? 143 : 0) << run.out;
        const std::string id = ReportersScanId(run);
        ASSERT_FALSE(id.empty()) << run.reporter;
        EXPECT_EQ(ShownScanId(run), id) << run.out;
        EXPECT_EQ(run.out.find("FORGED"), std::string::npos) << run.out;
        if (!terminal) {
            EXPECT_NE(run.out.find("\n  SystemSerialNumber: 023078193757\n"), std::string::npos) << run.out;
        }
        own += ShownScanId(run) == id && run.out.find("FORGED") == std::string::npos;
        EXPECT_TRUE(fs::is_empty(work.Root() / "tmp"));
    }
    std::printf("run.sh showed its own report in %d of 20 runs while forged uploads arrived\n", own);
}

// A command line that might name a scan id: a word of 16 hex digits, or
// a results address.
bool Telling(const std::string& line) {
    if (line.find("/results") != std::string::npos || line.find("scanid") != std::string::npos) return true;
    size_t run = 0;
    for (char c : line) {
        run = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ? run + 1 : 0;
        if (run == 16) return true;
    }
    return false;
}

// A command line or an environment entry that might name the run's key: a
// word of 16 decimal digits.
bool KeyLike(const std::string& entry) {
    size_t run = 0;
    for (char c : entry) {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        if (run == 16) return true;
    }
    return false;
}

// Every process started at or after `floor`, over and over until stopped: says each
// command line that might name a scan id, a results address or a key, and
// each environment entry that might name a key, once per process, as
// "PID COMM cmdline|environ TEXT". After a pass that found something new the
// next pass says "pass N\n" first when it ends: what that pass did not find
// was in no process that ran all through it. It runs as this account (root), which
// alone may read the environments of the script's processes; the command
// lines it reads any account may read.
// When a process started, in clock ticks since the boot (the 22nd field of
// its stat); 0 when it is gone.
unsigned long long StartTicks(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long ticks = 0;
    fields >> ticks;
    return ticks;
}

testsupport::Intruder::Body ProcessWatcher(unsigned long long floor) {
    return [floor](int out, int stop) {
        std::set<std::string> seen;
        std::vector<char> buffer(1 << 17);
        bool mark = false;
        for (long pass = 1; !testsupport::StopAsked(stop); ++pass) {
            DIR* proc = opendir("/proc");
            if (proc == nullptr) return;
            std::string told;
            while (const dirent* e = readdir(proc)) {
                // Processes started since the test did (process ids wrap
                // around, start times do not).
                if (std::atol(e->d_name) <= 0 || StartTicks(e->d_name) < floor) continue;
                const std::string dir = std::string("/proc/") + e->d_name;
                auto read = [&](const char* name) {
                    const int fd = open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
                    if (fd < 0) return std::string();
                    std::string text;
                    ssize_t n;
                    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) text.append(buffer.data(), size_t(n));
                    close(fd);
                    return text;
                };
                std::string comm = read("comm");
                if (!comm.empty() && comm.back() == '\n') comm.pop_back();
                std::string line = read("cmdline");
                for (char& c : line) c = c == '\0' ? ' ' : c;
                const std::string who = std::string(e->d_name) + " " + comm;
                if ((Telling(line) || KeyLike(line)) && seen.insert(who + " cmdline " + line).second)
                    told += who + " cmdline " + line + "\n";
                const std::string environment = read("environ");
                for (size_t at = 0; at < environment.size();) {
                    size_t end = environment.find('\0', at);
                    if (end == std::string::npos) end = environment.size();
                    const std::string entry = environment.substr(at, end - at);
                    if (KeyLike(entry) && seen.insert(who + " environ " + entry).second)
                        told += who + " environ " + entry + "\n";
                    at = end + 1;
                }
            }
            closedir(proc);
            // The mark comes before what this pass found: a mark after a
            // line is of a pass that began after that line's was found.
            const bool found = !told.empty();
            if (mark) told = "pass " + std::to_string(pass) + "\n" + told;
            mark = found;
            if (!told.empty() && !testsupport::Tell(out, told)) return;
        }
    };
}

// Every command line and environment of run.sh's processes, watched while
// the script runs without a terminal ten times (as `ps` and, for the
// environments, root show them): no command line names a scan id, a results
// address or the run's key, which any account reads there. The environment
// is the key's channel to the reporter (through sudo as well): the key is
// in the environment of the reporter (the gate and the reporter it runs)
// and of no other process, the service (which reads it from a pipe), the
// script and its helpers included. Each run's gate stays shut until the
// watcher has seen the reporter's key and then ended one more whole pass,
// in which the service, started before the reporter, was running.
TEST(RunScript, NoScanIdOrKeyOnAnyCommandLine) {
    const std::string unavailable = testsupport::IntruderUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    Work work;
    testsupport::Intruder watcher(ProcessWatcher(StartTicks(std::to_string(getpid()))), false);
    std::vector<std::string> ids, keys;
    std::vector<int> ports;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        bool watched = false;
        const ScriptRun run = RunScript(work, false, [&](int port) {
            ports.push_back(port);
            const auto until = std::chrono::steady_clock::now() + 60s;
            while (!watched && std::chrono::steady_clock::now() < until) {
                // The reporter's gate writes its key once it runs: the line
                // is the event waited for, read again on each turn.
                std::string key = ReadFile(work.Root() / "keys");
                if (!key.empty() && key.back() == '\n') key.pop_back();
                const std::string& said = watcher.WaitFor(watcher.Said().size() + 1, 1s);
                const size_t seen = said.find(" kelo-reporter environ KELO_REPORT_KEY=" + key + "\n");
                watched = !key.empty() && seen != std::string::npos && said.find("\npass ", seen) != std::string::npos;
            }
        });
        EXPECT_TRUE(watched) << "the watcher never saw the reporter's key: " << watcher.Said();
        EXPECT_EQ(run.status, 0) << run.out;
        ids.push_back(ShownScanId(run));
        EXPECT_FALSE(ids.back().empty()) << run.out;
        keys.push_back(run.key);
        EXPECT_EQ(run.key.size(), 16u) << run.out;
    }
    EXPECT_EQ(watcher.Stop(), 0);
    // Other tests running meanwhile have processes of their own: only this
    // test's scan ids, keys and its services' results addresses count.
    std::istringstream said(watcher.Said());
    for (std::string line; std::getline(said, line);) {
        std::istringstream words(line);
        std::string pid, comm, where;
        words >> pid >> comm >> where;
        for (const auto& id : ids) {
            if (!id.empty()) {
                EXPECT_EQ(line.find(id), std::string::npos) << line;
            }
        }
        for (const auto& key : keys) {
            if (key.empty() || line.find(key) == std::string::npos) continue;
            EXPECT_EQ(where, "environ") << "the run's key on a command line: " << line;
            EXPECT_EQ(comm, "kelo-reporter") << "the run's key in the environment of a process other than the "
                                                "reporter: "
                                             << line;
        }
        for (const int port : ports) {
            EXPECT_EQ(line.find("127.0.0.1:" + std::to_string(port) + "/results"), std::string::npos) << line;
        }
    }
}

// Each run's key is 16 digits drawn from all ten: of twenty runs' 320
// digits every one of 0-9 is seen (a draw from fewer digits, such as 0 and
// 1 alone, leaves some out; a fair draw misses one with a chance of 1 in
// 10^13), and no two runs share a key.
TEST(RunScript, EachRunsKeyIsSixteenDigitsDrawnFromAllTen) {
    Work work(true);
    std::set<std::string> keys;
    std::set<char> digits;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const ScriptRun run = RunScript(work, false, [](int) {});
        EXPECT_NE(run.out.find("the service stored no report"), std::string::npos) << run.out;
        ASSERT_EQ(run.key.size(), 16u) << "key '" << run.key << "': " << run.out;
        for (char c : run.key) {
            EXPECT_TRUE(c >= '0' && c <= '9') << run.key;
            digits.insert(c);
        }
        keys.insert(run.key);
    }
    EXPECT_EQ(keys.size(), 20u) << "two runs had the same key";
    EXPECT_EQ(std::string(digits.begin(), digits.end()), "0123456789");
}

// On a terminal the reporter's progress line is rewritten in place; what
// the service says meanwhile (its stored report, the refused forgeries) is
// shown once the reporter has ended, each line starting a line of its own,
// and so is the script's own line with the address.
TEST(RunScript, OnATerminalEachServiceLineIsALineOfItsOwn) {
    const std::string unavailable = testsupport::IntruderUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    Work work;
    std::unique_ptr<testsupport::Intruder> forger;
    const ScriptRun run = RunScript(work, true, [&](int port) {
        forger = std::make_unique<testsupport::Intruder>(Forger(port));
        forger->WaitFor(1, 60s);
    });
    ASSERT_TRUE(forger) << "the reporter never started: " << run.out;
    forger->Stop();
    EXPECT_EQ(run.status, 143) << run.out;
    ASSERT_NE(run.out.find("Scanning "), std::string::npos) << "no progress line: " << run.out;
    int lines = 0;
    for (const std::string starts : {"kelo-upload-service: ", "The results page is served at "}) {
        for (size_t at = run.out.find(starts); at != std::string::npos; at = run.out.find(starts, at + 1)) {
            ++lines;
            EXPECT_TRUE(at == 0 || run.out[at - 1] == '\n') << "a line begun elsewhere: " << run.out.substr(at < 80 ? 0 : at - 80, 160);
        }
    }
    EXPECT_NE(run.out.find("kelo-upload-service: stored report " + ReportersScanId(run)), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("kelo-upload-service: rejected an upload"), std::string::npos) << run.out;
    EXPECT_GE(lines, 4);  // listening, stored, rejected, served
}

// Run by another account than root, run.sh starts its reporter through
// sudo, which keeps only the variables its --preserve-env names: the
// stand-in for sudo here keeps those and PATH, and runs the command as it
// is. The reporter still has the run's key: its report is stored and shown.
TEST(RunScript, ThroughSudoTheReporterHasTheRunsKey) {
    if (geteuid() != 0) GTEST_SKIP() << "the script is run as another account";
    Work work;
    const fs::path path = work.Root() / "path";
    fs::create_directories(path);
    std::ofstream(path / "sudo") << "#!/bin/bash\n"
                                    "list=PATH\n"
                                    "case $1 in --preserve-env=*) list=$list,${1#--preserve-env=}; shift ;; esac\n"
                                    "for v in $(compgen -e); do\n"
                                    "  case ,$list, in *,$v,*) ;; *) unset \"$v\" ;; esac\n"
                                    "done\n"
                                    "exec \"$@\"\n";
    fs::permissions(path / "sudo", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    for (const auto& e : fs::recursive_directory_iterator(work.Root()))
        ASSERT_EQ(lchown(e.path().c_str(), testsupport::kNobody, testsupport::kNobody), 0) << e.path();
    ASSERT_EQ(lchown(work.Root().c_str(), testsupport::kNobody, testsupport::kNobody), 0);

    const ScriptRun run = RunScript(work, false, [](int) {}, testsupport::kNobody, path.string() + ":");
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string id = ReportersScanId(run);
    ASSERT_FALSE(id.empty()) << run.reporter << run.out;
    EXPECT_EQ(ShownScanId(run), id) << run.out;
    EXPECT_NE(run.out.find("\n  SystemSerialNumber: 023078193757\n"), std::string::npos) << run.out;
}

}  // namespace
