// The driver's start and stop on a PC whose kernel has the modules it reads
// through but has not loaded them: the loader runs against a stand-in
// kernel (a modprobe the test writes, a list of loaded modules it keeps and
// a delete_module that refuses what the kernel would refuse), and the test
// asserts what is loaded, in which order, with which options, and what is
// unloaded: exactly what the start put in, never what was there before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/host/kernel_modules.h"
#include "platform/machine/machine.h"
#include "tests/support/child_process.h"
#include "tests/support/kernel_namespace.h"
#include "tests/support/profile_dir.h"

namespace {

using machine::host::DriverModules;
using machine::host::ModuleSystem;

// A Debian kernel's modules as far as the loader meets them: i2c-i801 needs
// i2c-smbus, and claims the Intel 6-series SMBus function of the PC.
const char* const kDep =
    "kernel/arch/x86/kernel/msr.ko.xz:\n"
    "kernel/drivers/i2c/i2c-dev.ko.xz:\n"
    "kernel/drivers/i2c/i2c-smbus.ko.xz:\n"
    "kernel/drivers/i2c/busses/i2c-i801.ko.xz: kernel/drivers/i2c/i2c-smbus.ko.xz\n"
    "kernel/drivers/acpi/ec_sys.ko.xz:\n";
const char* const kAlias = "alias pci:v00008086d00001C22sv*sd*bc*sc*i* i2c_i801\n";
const char* const kSmbusModalias = "pci:v00008086d00001C22sv00001043sd0000844Dbc0Csc05i00";
// What each module needs, as modprobe loads them: dependencies first.
const std::map<std::string, std::vector<std::string>> kChains = {{"i2c_i801", {"i2c_smbus", "i2c_i801"}}};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

class StandInKernel;
StandInKernel* g_kernel = nullptr;

// The kernel's side of module loading, in a folder: the module tree, the
// list of loaded modules (in /proc/modules' layout), the PCI functions'
// modaliases, a modprobe that loads a module's chain into the list (running
// the module's load hook, a shell line, for each one it adds) and logs its
// arguments, and a delete_module that takes one out when nothing holds it.
class StandInKernel {
public:
    explicit StandInKernel(const std::string& dir = testsupport::MakeProfileDir("kelo-kernel"), bool own = true)
        : dir_(dir), own_(own) {
        std::filesystem::create_directories(dir_ + "/tree");
        std::filesystem::create_directories(dir_ + "/pci/0000:00:1f.3");
        std::ofstream(dir_ + "/tree/modules.dep") << kDep;
        std::ofstream(dir_ + "/tree/modules.builtin") << "";
        std::ofstream(dir_ + "/tree/modules.alias") << kAlias;
        std::ofstream(dir_ + "/pci/0000:00:1f.3/modalias") << kSmbusModalias << "\n";
        std::ofstream(dir_ + "/modules") << "";
        for (const auto& [module, chain] : kChains) {
            std::ofstream out(dir_ + "/chain." + module);
            for (const auto& m : chain) out << m << " ";
        }
        const std::string script = dir_ + "/modprobe";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "d='" << dir_ << "'\n"
                                 "echo \"$*\" >> \"$d/modprobe.log\"\n"
                                 "if [ -f \"$d/hang.$3\" ]; then\n"
                                 // As a modprobe whose `install` line hangs:
                                 // deaf to SIGTERM, with a child of its own.
                                 "  trap '' TERM\n"
                                 "  sleep 900 &\n"
                                 "  echo \"$$ $!\" >> \"$d/hung\"\n"
                                 // Waits to be one of all that hang at once.
                                 "  : > \"$d/hanging.$3\"\n"
                                 "  while [ \"$(ls \"$d\" | grep -c '^hanging[.]')\" -lt \"$(cat \"$d/hangs\")\" ]; do\n"
                                 "    sleep 0.01\n"
                                 "  done\n"
                                 "  echo \"$3\" >> \"$d/met\"\n"
                                 "  exec sleep 900\n"
                                 "fi\n"
                                 "chain=$3\n"
                                 "[ -f \"$d/chain.$3\" ] && chain=$(cat \"$d/chain.$3\")\n"
                                 "for m in $chain; do\n"
                                 "  grep -q \"^$m \" \"$d/modules\" && continue\n"
                                 "  [ -f \"$d/fail.$m\" ] && exit 1\n"
                                 "  echo \"$m 16384 0 - Live 0x0000000000000000\" >> \"$d/modules\"\n"
                                 "  [ -f \"$d/load.$m\" ] && sh \"$d/load.$m\"\n"
                                 "done\n"
                                 "exit 0\n";
        chmod(script.c_str(), 0700);
        g_kernel = this;
        ModuleSystem system;
        system.tree = dir_ + "/tree";
        system.loadedList = dir_ + "/modules";
        system.pciDevices = dir_ + "/pci";
        system.modprobe = {dir_ + "/absent-modprobe", script};
        system.deleteModule = &StandInKernel::DeleteModule;
        machine::host::ReplaceModuleSystem(&system);
    }
    ~StandInKernel() {
        machine::host::ReplaceModuleSystem(nullptr);
        g_kernel = nullptr;
        if (own_) testsupport::RemoveTree(dir_);
    }

    // Modules loaded before the job, as the user left them.
    void Preload(const std::set<std::string>& modules) {
        std::ofstream out(dir_ + "/modules");
        for (const auto& m : modules) out << m << " 16384 0 - Live 0x0000000000000000\n";
    }
    // modprobe fails when it comes to `module`, after what it loaded before.
    void FailLoading(const std::string& module) { std::ofstream(dir_ + "/fail." + module) << ""; }
    // A shell line modprobe runs once `module` is in; `nodes`, the device
    // files it made, go when it is unloaded, and an open one holds it.
    void OnLoad(const std::string& module, const std::string& shell, std::vector<std::string> nodes) {
        std::ofstream(dir_ + "/load." + module) << shell << "\n";
        nodes_[module] = std::move(nodes);
    }
    // modprobe never ends when it is asked for `module`: it ignores SIGTERM,
    // starts a child that would outlive it, and waits until the modprobes
    // for every module that hangs are running at once.
    void HangLoading(const std::string& module) {
        std::ofstream(dir_ + "/hang." + module) << "";
        std::ofstream(dir_ + "/hangs") << ++hangs_ << "\n";
    }
    void NoModuleTree() { std::filesystem::remove(dir_ + "/tree/modules.dep"); }

    std::set<std::string> LoadedModules() const { return machine::host::ReadLoadedModules(dir_ + "/modules"); }
    // The modprobes run side by side: their order is the system's.
    std::vector<std::string> ModprobeCalls() const { return Sorted(Lines(ReadAll(dir_ + "/modprobe.log"))); }
    // The hanging modprobes that met all the others running.
    std::vector<std::string> Met() const { return Sorted(Lines(ReadAll(dir_ + "/met"))); }
    // The process group of each hanging modprobe and its child's pid.
    std::vector<std::pair<pid_t, pid_t>> Hung() const {
        std::vector<std::pair<pid_t, pid_t>> out;
        for (const auto& line : Lines(ReadAll(dir_ + "/hung"))) {
            std::istringstream words(line);
            pid_t group = 0, child = 0;
            if (words >> group >> child) out.emplace_back(group, child);
        }
        return out;
    }
    std::vector<std::string> Unloads() const { return unloads_; }
    std::vector<std::string> Refusals() const { return refusals_; }
    const std::string& Dir() const { return dir_; }

private:
    // As the kernel's: a module that is not loaded, that a loaded one needs
    // or whose device a process holds open is refused.
    static int DeleteModule(const char* name, unsigned flags) {
        StandInKernel& k = *g_kernel;
        const std::string module = name;
        k.unloads_.push_back(module + (flags == O_NONBLOCK ? "" : " flags " + std::to_string(flags)));
        std::set<std::string> loaded = k.LoadedModules();
        auto refuse = [&](const std::string& why, int error) {
            k.refusals_.push_back(module + ": " + why);
            errno = error;
            return -1;
        };
        if (!loaded.count(module)) return refuse("not loaded", ENOENT);
        for (const auto& [user, chain] : kChains)
            if (user != module && loaded.count(user) &&
                std::find(chain.begin(), chain.end(), module) != chain.end())
                return refuse("used by " + user, EWOULDBLOCK);
        for (const auto& node : k.nodes_[module])
            if (HeldOpen(node)) return refuse(node + " is open", EWOULDBLOCK);
        std::string kept;
        for (const auto& line : Lines(ReadAll(k.dir_ + "/modules")))
            if (line.substr(0, line.find(' ')) != module) kept += line + "\n";
        std::ofstream(k.dir_ + "/modules") << kept;
        for (const auto& node : k.nodes_[module]) std::filesystem::remove_all(node);
        return 0;
    }

    static bool HeldOpen(const std::string& node) {
        DIR* fds = opendir("/proc/self/fd");
        if (!fds) return false;
        bool held = false;
        while (dirent* e = readdir(fds)) {
            char target[512];
            const ssize_t n = readlinkat(dirfd(fds), e->d_name, target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = 0;
            if (std::string(target).rfind(node, 0) == 0) held = true;
        }
        closedir(fds);
        return held;
    }

    std::string dir_;
    bool own_;
    std::map<std::string, std::vector<std::string>> nodes_;
    std::vector<std::string> unloads_, refusals_;
    int hangs_ = 0;
};

#define SKIP_WITHOUT_ROOT() \
    if (geteuid() != 0) GTEST_SKIP() << "the loader loads nothing without root"

const std::vector<std::string> kAll = {"msr", "i2c_dev", "i2c_smbus", "i2c_i801", "ec_sys"};
const std::vector<std::string> kAllCalls = Sorted({"-q -- msr", "-q -- i2c_dev", "-q -- i2c_i801",
                                                   "-q -- ec_sys write_support=0"});

TEST(ModuleLoading, LoadsWhatIsMissingAndUnloadsExactlyThat) {
    SKIP_WITHOUT_ROOT();
    struct Case {
        const char* what;
        std::set<std::string> before;
        const char* fails;  // the module whose load fails, or null
        std::vector<std::string> calls, loaded, unloads;
    };
    const Case cases[] = {
        {"nothing loaded", {}, nullptr, kAllCalls, kAll, {"ec_sys", "i2c_i801", "i2c_smbus", "i2c_dev", "msr"}},
        {"the user's own modules stay", {"i2c_dev", "i2c_smbus"}, nullptr,
         {"-q -- msr", "-q -- i2c_i801", "-q -- ec_sys write_support=0"}, {"msr", "i2c_i801", "ec_sys"},
         {"ec_sys", "i2c_i801", "msr"}},
        // modprobe put in i2c-smbus, then failed on i2c-i801: what it put in
        // goes at the stop all the same.
        {"a load that fails halfway", {}, "i2c_i801", kAllCalls, {"msr", "i2c_dev", "i2c_smbus", "ec_sys"},
         {"ec_sys", "i2c_smbus", "i2c_dev", "msr"}},
        {"a load that fails at once", {}, "msr", kAllCalls, {"i2c_dev", "i2c_smbus", "i2c_i801", "ec_sys"},
         {"ec_sys", "i2c_i801", "i2c_smbus", "i2c_dev"}},
        {"everything loaded already", {kAll.begin(), kAll.end()}, nullptr, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandInKernel kernel;
        kernel.Preload(c.before);
        if (c.fails) kernel.FailLoading(c.fails);
        DriverModules modules;
        EXPECT_EQ(modules.Load(), c.loaded);
        EXPECT_EQ(kernel.ModprobeCalls(), Sorted(c.calls));
        modules.Unload();
        EXPECT_EQ(kernel.Unloads(), c.unloads) << "last loaded first, each without waiting";
        EXPECT_EQ(kernel.Refusals(), std::vector<std::string>{});
        EXPECT_EQ(kernel.LoadedModules(), c.before) << "the PC is left as the job found it";
        EXPECT_TRUE(modules.Loaded().empty());
    }
}

// Inside the load's child, which took the orphans of its modprobes' groups
// as their reaper: waits up to `bound` for every child of its own to end and
// be reaped. False when one still runs then (each is killed, and reaped).
bool NoChildLeft(std::chrono::milliseconds bound, const std::vector<std::pair<pid_t, pid_t>>& hung) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(-1, &status, WNOHANG);
        if (got > 0) continue;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;  // ECHILD: none is left
        if (std::chrono::steady_clock::now() >= end) {
            for (const auto& [group, child] : hung) kill(-group, SIGKILL), kill(child, SIGKILL);
            while (waitpid(-1, &status, 0) > 0) {}
            return false;
        }
        usleep(10000);
    }
    // Every process of each hanging modprobe's group is gone, not only
    // reaped here: none of them went to another group or reaper.
    for (const auto& [group, child] : hung)
        if (kill(-group, 0) == 0 || errno != ESRCH) return false;
    return true;
}

// What a load past hanging modprobes did, in a child of its own.
struct HungLoad {
    bool ended = false;     // within the test's bound (else killed; `what` says why)
    int code = -1;          // 0 as expected, 1 loaded otherwise, 2 a process of a modprobe survived
    double seconds = 0;     // the load's and the unload's time
    std::vector<std::string> met;  // the hanging modprobes that met all the others running
    std::string what;
};

// Loads with modprobes that never end for `hanging`, under the limit
// `limitMs` (null: the host's own), expecting `loaded` to load and go.
HungLoad LoadPastHangingModprobes(const std::vector<std::string>& hanging, const int* limitMs,
                                  const std::vector<std::string>& loaded, std::chrono::seconds bound) {
    StandInKernel kernel;
    for (const auto& m : hanging) kernel.HangLoading(m);
    if (limitMs) {
        ModuleSystem system = machine::host::CurrentModuleSystem();
        system.modprobeLimitMs = *limitMs;
        machine::host::ReplaceModuleSystem(&system);
    }
    HungLoad run;
    const auto start = std::chrono::steady_clock::now();
    testsupport::Child child = testsupport::Child::ForkBody([&] {
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 3;
        DriverModules modules;
        const bool asExpected = modules.Load() == loaded && kernel.ModprobeCalls() == kAllCalls;
        modules.Unload();
        if (!NoChildLeft(std::chrono::seconds(10), kernel.Hung())) return 2;
        return asExpected && kernel.LoadedModules().empty() ? 0 : 1;
    });
    if (!child.Started()) {
        run.what = child.Error();
        return run;
    }
    run.ended = child.Wait(bound, &run.code);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!run.ended) run.what = child.Error();
    run.met = kernel.Met();
    return run;
}

// A modprobe that never ends (a module waiting on hardware that does not
// answer, deaf to SIGTERM, with a child of its own) is ended with its child
// after the step's time; the other modules, loaded beside it, load and go
// as ever. The stand-in modprobe sleeps for 900 s (not 600 s: a test beside
// this one looks for a "sleep 600" left behind): the load has a bound of
// its own, far above the 200 ms it is given.
TEST(ModuleLoading, AModprobeThatHangsIsEndedWithItsChildAfterItsTime) {
    SKIP_WITHOUT_ROOT();
    const int limitMs = 200;
    const HungLoad run = LoadPastHangingModprobes({"msr"}, &limitMs, {"i2c_dev", "i2c_smbus", "i2c_i801", "ec_sys"},
                                                  std::chrono::seconds(20));
    ASSERT_TRUE(run.ended) << "the hanging modprobe was not ended: " << run.what;
    EXPECT_EQ(run.code, 0) << (run.code == 2 ? "a process of the modprobe outlived it" : "the other modules did not load and go");
    EXPECT_EQ(run.met, std::vector<std::string>{"msr"});
    EXPECT_GE(run.seconds, 0.2);
}

// A module system that hangs as a whole (a held module lock) holds every
// modprobe: they all run at once under the step's one bound, the host's 10
// s, and are ended with their children then. The test's bound, 30 s, is
// below what a bound for each modprobe in turn would take (40 s).
TEST(ModuleLoading, TheModuleStepHasTenSecondsForAllItsModprobes) {
    SKIP_WITHOUT_ROOT();
    const std::vector<std::string> all = {"ec_sys", "i2c_dev", "i2c_i801", "msr"};
    const HungLoad run = LoadPastHangingModprobes(all, nullptr, {}, std::chrono::seconds(30));
    ASSERT_TRUE(run.ended) << "the hanging modprobes were not ended within 30 s: " << run.what;
    EXPECT_EQ(run.code, 0) << (run.code == 2 ? "a process of a modprobe outlived it" : "something was loaded");
    EXPECT_EQ(run.met, all) << "the modprobes did not run side by side";
    EXPECT_GE(run.seconds, 10.0) << "the modprobes were ended before their 10 s";
    std::printf("four hanging modprobes under the default limit: the load took %.1f s\n", run.seconds);
}

TEST(ModuleLoading, NoModuleTreeOrNoModprobeLoadsNothing) {
    SKIP_WITHOUT_ROOT();
    {
        StandInKernel kernel;
        kernel.NoModuleTree();
        DriverModules modules;
        EXPECT_TRUE(modules.Load().empty());
        EXPECT_EQ(kernel.ModprobeCalls(), std::vector<std::string>{});
        modules.Unload();
        EXPECT_EQ(kernel.Unloads(), std::vector<std::string>{});
    }
    {
        StandInKernel kernel;
        ModuleSystem system = machine::host::CurrentModuleSystem();
        system.modprobe = {kernel.Dir() + "/absent-modprobe"};
        machine::host::ReplaceModuleSystem(&system);
        DriverModules modules;
        EXPECT_TRUE(modules.Load().empty());
        modules.Unload();
        EXPECT_EQ(kernel.Unloads(), std::vector<std::string>{});
        EXPECT_EQ(kernel.LoadedModules(), std::set<std::string>{});
    }
}

// A job killed between its start and its stop leaves its modules loaded;
// the next job finds them loaded, so it loads nothing and unloads none of
// them: it never unloads a module it found loaded, whoever loaded it.
TEST(ModuleLoading, AfterAJobKilledBeforeItsStopTheNextOneLeavesTheModulesAlone) {
    SKIP_WITHOUT_ROOT();
    StandInKernel kernel;
    testsupport::Child job = testsupport::Child::ForkBody([] {
        DriverModules modules;
        modules.Load();
        raise(SIGKILL);
        return 1;
    });
    ASSERT_TRUE(job.Started()) << job.Error();
    int code = -1, status = 0;
    ASSERT_TRUE(job.Wait(testsupport::kChildBound, &code, &status)) << job.Error();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "ended with " << code;
    ASSERT_EQ(kernel.LoadedModules(), std::set<std::string>(kAll.begin(), kAll.end()));
    ASSERT_EQ(kernel.ModprobeCalls(), kAllCalls);

    DriverModules next;
    EXPECT_TRUE(next.Load().empty());
    EXPECT_EQ(kernel.ModprobeCalls(), kAllCalls) << "no modprobe runs for a module that is loaded";
    next.Unload();
    EXPECT_EQ(kernel.Unloads(), std::vector<std::string>{});
    EXPECT_EQ(kernel.LoadedModules(), std::set<std::string>(kAll.begin(), kAll.end()));
}

// The host machine around the loader: once the start loaded the modules, the
// SMBus adapter and the processors' register files they bring are used; at
// the stop every file of theirs is closed before they are unloaded, and the
// machine looks again at what is left.
TEST(ModuleLoading, TheHostUsesTheDevicesTheModulesBringAndClosesThemBeforeTheyGo) {
    SKIP_WITHOUT_ROOT();
    const std::string why = testsupport::KernelNamespaceUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    testsupport::Answers a;
    std::string error;
    ASSERT_TRUE(testsupport::InKernelNamespace(
        [](const testsupport::KernelTree& tree, testsupport::Answers& out) {
            StandInKernel kernel(tree.TempDir() + "/kernel", false);
            kernel.OnLoad("i2c_i801",
                          "mkdir -p /sys/class/i2c-adapter/i2c-0 && "
                          "echo 'SMBus I801 adapter at f040' > /sys/class/i2c-adapter/i2c-0/name",
                          {"/sys/class/i2c-adapter/i2c-0"});
            kernel.OnLoad("i2c_dev", ": > /dev/i2c-0", {"/dev/i2c-0"});
            kernel.OnLoad("msr",
                          "for c in /sys/devices/system/cpu/cpu[0-9]*; do n=${c##*cpu}; mkdir -p /dev/cpu/$n; "
                          "printf 'KELO-MSR' > /dev/cpu/$n/msr; done",
                          {"/dev/cpu"});
            auto host = machine::MakeHost();
            auto state = [&](const char* when) {
                uint64_t v = 0;
                out[std::string(when) + " buses"] = std::to_string(host->smbus ? host->smbus->BusCount() : 0);
                out[std::string(when) + " msr"] =
                    host->cpu && host->cpu->ReadMsr(0, 0, &v) ? std::string(reinterpret_cast<char*>(&v), 8) : "none";
            };
            state("before");
            host->DriverStarted();
            state("started");
            out["calls"] = std::to_string(kernel.ModprobeCalls().size());
            host->DriverStopped();
            state("stopped");
            std::string unloads, refusals;
            for (const auto& u : kernel.Unloads()) unloads += u + " ";
            for (const auto& r : kernel.Refusals()) refusals += r + "; ";
            out["unloads"] = unloads;
            out["refusals"] = refusals;
            out["left"] = std::to_string(kernel.LoadedModules().size());
        },
        &a, &error))
        << error;
    EXPECT_EQ(a["before buses"], "0");
    EXPECT_EQ(a["before msr"], "none");
    EXPECT_EQ(a["calls"], "4");
    EXPECT_EQ(a["started buses"], "1") << "the adapter the modules brought";
    EXPECT_EQ(a["started msr"], "KELO-MSR") << "the register file is opened again once msr is in";
    EXPECT_EQ(a["refusals"], "") << "a file of a module was still open when it was unloaded";
    EXPECT_EQ(a["unloads"], "ec_sys i2c_i801 i2c_smbus i2c_dev msr ");
    EXPECT_EQ(a["left"], "0");
    EXPECT_EQ(a["stopped buses"], "0");
    EXPECT_EQ(a["stopped msr"], "none");
}

}  // namespace
