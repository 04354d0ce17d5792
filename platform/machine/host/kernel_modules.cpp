#include "platform/machine/host/kernel_modules.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/machine/host/child_reap.h"

namespace machine::host {
namespace {

// The modprobes killed past the step's time are reaped within this bound, or
// left: a module's load that holds one in the kernel does not hold the job.
constexpr int kKilledModprobeBoundMs = 2000;

// The modules the driver's reads go through, in load order. The SMBus
// controllers' drivers take the place of the row marked `smbus`.
struct ModuleRow {
    const char* name;
    const char* parameter;
    bool smbus;
};
constexpr ModuleRow kModules[] = {
    // name        parameter            stands for
    {"msr", nullptr, false},
    {"i2c_dev", nullptr, false},
    {nullptr, nullptr, true},  // the SMBus controllers' drivers
    // The register file read-only, as the module loads by default; said
    // here so that a local option cannot make it writable.
    {"ec_sys", "write_support=0", false},
};

// The SMBus controllers' kernel drivers this program loads; a driver is
// chosen only from here, whatever the alias files say.
constexpr const char* kSmbusModules[] = {
    "i2c_i801",  "i2c_piix4",   "i2c_nforce2", "i2c_amd756",  "i2c_amd8111", "i2c_viapro",
    "i2c_sis96x", "i2c_sis630", "i2c_sis5595", "i2c_ali15x3", "i2c_ali1535", "i2c_ali1563",
    "i2c_isch",  "i2c_ismt",
};

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// "kernel/drivers/i2c/busses/i2c-i801.ko.xz" -> "i2c_i801".
std::string ModuleOfPath(const std::string& path) {
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const size_t ko = base.find(".ko");
    if (ko != std::string::npos) base.resize(ko);
    return CanonicalModuleName(base);
}

// A loadable module and, before it, what it needs that is not loaded:
// the order modprobe loads them in.
void NeededChain(const KernelModuleTree& tree, const std::string& module, std::vector<std::string>& out, int depth = 0) {
    if (depth > 32 || std::find(out.begin(), out.end(), module) != out.end()) return;
    auto it = tree.loadable.find(module);
    if (it != tree.loadable.end())
        for (const auto& need : it->second) NeededChain(tree, need, out, depth + 1);
    out.push_back(module);
}

bool HasModule(const KernelModuleTree& tree, const char* name) {
    return tree.loadable.count(name) != 0 && tree.builtin.count(name) == 0;
}

// The first executable modprobe of `candidates`, or null.
const char* FindModprobe(const std::vector<std::string>& candidates) {
    for (const std::string& p : candidates)
        if (access(p.c_str(), X_OK) == 0) return p.c_str();
    return nullptr;
}

// A modprobe started and not yet reaped: its pid leads a process group of
// its own, with its children (what an `install` line of its settings runs).
struct RunningModprobe {
    const ModuleRequest* request;
    pid_t pid;
    int pidfd;
};

// Starts `program` with `args` and no shell, in a process group of its own;
// its environment is a fixed path alone, its signal mask the ordinary one.
// The spawn's child only sets these and execs. -1 when it did not start.
pid_t StartModprobe(const char* program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {path, nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &files, &attr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    return spawned == 0 ? pid : -1;
}

// Reaps every modprobe by `deadline`; those still running then are killed
// with their whole groups at once and reaped within a bound of their own,
// or left.
void EndModprobes(std::vector<RunningModprobe>& running, int64_t deadline) {
    std::vector<RunningModprobe*> late;
    for (RunningModprobe& m : running) {
        int status = 0;
        if (!ReapUntil(m.pid, m.pidfd, deadline, &status)) late.push_back(&m);
    }
    for (RunningModprobe* m : late) KillChild(m->pid, m->pidfd, true);
    const int64_t killedDeadline = MonotonicMs() + kKilledModprobeBoundMs;
    for (RunningModprobe* m : late) {
        int status = 0;
        ReapUntil(m->pid, m->pidfd, killedDeadline, &status);
    }
    for (RunningModprobe& m : running)
        if (m.pidfd >= 0) close(m.pidfd);
}

int DeleteModule(const char* name, unsigned flags) { return int(syscall(SYS_delete_module, name, flags)); }

std::mutex g_systemLock;
std::unique_ptr<ModuleSystem> g_replaced;

}  // namespace

bool ModuleRequest::operator==(const ModuleRequest& o) const {
    return std::strcmp(name, o.name) == 0 &&
           ((parameter == nullptr && o.parameter == nullptr) ||
            (parameter != nullptr && o.parameter != nullptr && std::strcmp(parameter, o.parameter) == 0));
}

std::string CanonicalModuleName(std::string name) {
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

const std::vector<SmbusDriverRow>& SmbusDriverTable() {
    static const std::vector<SmbusDriverRow> table = {
        // vendor device  module
        // Intel: the ICH family and its successors' SMBus function.
        {0x8086, 0x2413, "i2c_i801"},  // 82801AA
        {0x8086, 0x2423, "i2c_i801"},  // 82801AB
        {0x8086, 0x2443, "i2c_i801"},  // 82801BA
        {0x8086, 0x2483, "i2c_i801"},  // 82801CA/CAM
        {0x8086, 0x24C3, "i2c_i801"},  // 82801DB
        {0x8086, 0x24D3, "i2c_i801"},  // 82801EB
        {0x8086, 0x25A4, "i2c_i801"},  // 6300ESB
        {0x8086, 0x266A, "i2c_i801"},  // ICH6
        {0x8086, 0x269B, "i2c_i801"},  // 631xESB/632xESB
        {0x8086, 0x27DA, "i2c_i801"},  // ICH7
        {0x8086, 0x283E, "i2c_i801"},  // ICH8
        {0x8086, 0x2930, "i2c_i801"},  // ICH9
        {0x8086, 0x3A30, "i2c_i801"},  // ICH10
        {0x8086, 0x3A60, "i2c_i801"},  // ICH10
        {0x8086, 0x3B30, "i2c_i801"},  // 5 series / 3400
        {0x8086, 0x5032, "i2c_i801"},  // EP80579
        {0x8086, 0x1C22, "i2c_i801"},  // 6 series (Cougar Point)
        {0x8086, 0x1D22, "i2c_i801"},  // C600 / X79 (Patsburg)
        {0x8086, 0x1E22, "i2c_i801"},  // 7 series (Panther Point)
        {0x8086, 0x2330, "i2c_i801"},  // DH89xxCC
        {0x8086, 0x8C22, "i2c_i801"},  // 8 series (Lynx Point)
        {0x8086, 0x9C22, "i2c_i801"},  // Lynx Point-LP
        {0x8086, 0x8D22, "i2c_i801"},  // C610 / X99 (Wellsburg)
        {0x8086, 0x8CA2, "i2c_i801"},  // 9 series (Wildcat Point)
        {0x8086, 0x9CA2, "i2c_i801"},  // Wildcat Point-LP
        {0x8086, 0x0F12, "i2c_i801"},  // Bay Trail
        {0x8086, 0x2292, "i2c_i801"},  // Braswell
        {0x8086, 0x1F3C, "i2c_i801"},  // Atom C2000 (Avoton)
        {0x8086, 0x23B0, "i2c_i801"},  // Coleto Creek
        {0x8086, 0xA123, "i2c_i801"},  // 100 series (Sunrise Point-H)
        {0x8086, 0x9D23, "i2c_i801"},  // Sunrise Point-LP
        {0x8086, 0xA2A3, "i2c_i801"},  // 200 series (Union Point)
        {0x8086, 0xA323, "i2c_i801"},  // 300 series (Cannon Lake-H)
        {0x8086, 0x9DA3, "i2c_i801"},  // Cannon Lake-LP
        {0x8086, 0x06A3, "i2c_i801"},  // 400 series (Comet Lake)
        {0x8086, 0x02A3, "i2c_i801"},  // Comet Lake-LP
        {0x8086, 0xA0A3, "i2c_i801"},  // Tiger Lake-LP
        {0x8086, 0x43A3, "i2c_i801"},  // 500 series (Tiger Lake-H)
        {0x8086, 0x7AA3, "i2c_i801"},  // 600 series (Alder Lake-S)
        {0x8086, 0x51A3, "i2c_i801"},  // Alder Lake-P
        {0x8086, 0x19DF, "i2c_i801"},  // Atom C3000 (Denverton)
        {0x8086, 0x31D4, "i2c_i801"},  // Gemini Lake
        {0x8086, 0x5AD4, "i2c_i801"},  // Broxton
        {0x8086, 0x8119, "i2c_isch"},  // US15W (Poulsbo)
        {0x8086, 0x1F15, "i2c_ismt"},  // Atom C2000 message transport
        {0x8086, 0x7113, "i2c_piix4"},  // 82371AB PIIX4 power management
        {0x8086, 0x719B, "i2c_piix4"},  // 82443MX
        // ServerWorks, ATI and AMD south bridges: the PIIX4's interface.
        {0x1166, 0x0200, "i2c_piix4"},  // OSB4
        {0x1166, 0x0201, "i2c_piix4"},  // CSB5
        {0x1166, 0x0203, "i2c_piix4"},  // CSB6
        {0x1166, 0x0205, "i2c_piix4"},  // HT-1000
        {0x1002, 0x4353, "i2c_piix4"},  // IXP200
        {0x1002, 0x4363, "i2c_piix4"},  // IXP300
        {0x1002, 0x4372, "i2c_piix4"},  // IXP400
        {0x1002, 0x4385, "i2c_piix4"},  // SB600 to SB900
        {0x1022, 0x780B, "i2c_piix4"},  // Hudson-2
        {0x1022, 0x790B, "i2c_piix4"},  // FCH
        // NVIDIA nForce and MCP.
        {0x10DE, 0x01B4, "i2c_amd756"},  // nForce
        {0x10DE, 0x0064, "i2c_nforce2"},  // nForce2
        {0x10DE, 0x0084, "i2c_nforce2"},  // nForce2 Ultra 400
        {0x10DE, 0x00D4, "i2c_nforce2"},  // nForce3 Pro150
        {0x10DE, 0x00E4, "i2c_nforce2"},  // nForce3 250Gb
        {0x10DE, 0x0052, "i2c_nforce2"},  // nForce4
        {0x10DE, 0x0034, "i2c_nforce2"},  // MCP04
        {0x10DE, 0x0264, "i2c_nforce2"},  // MCP51
        {0x10DE, 0x0368, "i2c_nforce2"},  // MCP55
        {0x10DE, 0x03EB, "i2c_nforce2"},  // MCP61
        {0x10DE, 0x0446, "i2c_nforce2"},  // MCP65
        {0x10DE, 0x0542, "i2c_nforce2"},  // MCP67
        {0x10DE, 0x07D8, "i2c_nforce2"},  // MCP73
        {0x10DE, 0x0752, "i2c_nforce2"},  // MCP78S
        {0x10DE, 0x0AA2, "i2c_nforce2"},  // MCP79
        // AMD's own south bridges.
        {0x1022, 0x740B, "i2c_amd756"},  // AMD-756
        {0x1022, 0x7413, "i2c_amd756"},  // AMD-766
        {0x1022, 0x7443, "i2c_amd756"},  // AMD-768
        {0x1022, 0x746B, "i2c_amd756"},  // AMD-8111 ACPI
        {0x1022, 0x746A, "i2c_amd8111"},  // AMD-8111 SMBus 2.0
        // VIA.
        {0x1106, 0x3050, "i2c_viapro"},  // VT82C596
        {0x1106, 0x3051, "i2c_viapro"},  // VT82C596B
        {0x1106, 0x3057, "i2c_viapro"},  // VT82C686
        {0x1106, 0x3074, "i2c_viapro"},  // VT8233
        {0x1106, 0x3147, "i2c_viapro"},  // VT8233A
        {0x1106, 0x3177, "i2c_viapro"},  // VT8235
        {0x1106, 0x3227, "i2c_viapro"},  // VT8237R
        {0x1106, 0x3337, "i2c_viapro"},  // VT8237A
        {0x1106, 0x3372, "i2c_viapro"},  // VT8237S
        {0x1106, 0x3287, "i2c_viapro"},  // VT8251
        {0x1106, 0x8235, "i2c_viapro"},  // VT8231
        {0x1106, 0x8324, "i2c_viapro"},  // CX700
        {0x1106, 0x8353, "i2c_viapro"},  // VX800
        {0x1106, 0x8409, "i2c_viapro"},  // VX855
        {0x1106, 0x8410, "i2c_viapro"},  // VX900
        // SiS and ALi.
        {0x1039, 0x0016, "i2c_sis96x"},  // SiS961 to SiS966 SMBus
        // The M7101 power-management function (10B9:7101) belongs to the
        // M1533/M1543 and to the M1535, whose drivers differ: only the
        // kernel's own aliases may choose between them.
        {0x10B9, 0x1563, "i2c_ali1563"},  // M1563
    };
    return table;
}

KernelModuleTree ReadKernelModuleTree(const std::string& dir) {
    KernelModuleTree tree;
    std::ifstream dep(dir + "/modules.dep");
    if (!dep) return tree;
    tree.present = true;
    std::string line;
    while (std::getline(dep, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::vector<std::string> needs;
        std::istringstream rest(line.substr(colon + 1));
        std::string path;
        while (rest >> path) needs.push_back(ModuleOfPath(path));
        tree.loadable[ModuleOfPath(line.substr(0, colon))] = needs;
    }
    std::ifstream builtin(dir + "/modules.builtin");
    while (std::getline(builtin, line))
        if (!Trim(line).empty()) tree.builtin.insert(ModuleOfPath(Trim(line)));
    std::ifstream alias(dir + "/modules.alias");
    tree.haveAliases = static_cast<bool>(alias);
    while (std::getline(alias, line)) {
        std::istringstream words(line);
        std::string keyword, pattern, module;
        if (words >> keyword >> pattern >> module && keyword == "alias" && pattern.rfind("pci:", 0) == 0)
            tree.aliases.emplace_back(pattern, CanonicalModuleName(module));
    }
    return tree;
}

std::set<std::string> ReadLoadedModules(const std::string& procModules) {
    std::set<std::string> loaded;
    std::ifstream in(procModules);
    std::string line;
    while (std::getline(in, line)) {
        const std::string name = line.substr(0, line.find(' '));
        if (!name.empty()) loaded.insert(CanonicalModuleName(name));
    }
    return loaded;
}

std::vector<PciModalias> ReadPciModaliases(const std::string& devicesDir) {
    std::vector<PciModalias> out;
    DIR* dir = opendir(devicesDir.c_str());
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream file(devicesDir + "/" + e->d_name + "/modalias");
        PciModalias f;
        if (!std::getline(file, f.modalias)) continue;
        f.modalias = Trim(f.modalias);
        unsigned vendor = 0, device = 0;
        if (std::sscanf(f.modalias.c_str(), "pci:v%8xd%8x", &vendor, &device) != 2) continue;
        f.vendor = static_cast<uint16_t>(vendor);
        f.device = static_cast<uint16_t>(device);
        out.push_back(f);
    }
    closedir(dir);
    std::sort(out.begin(), out.end(), [](const PciModalias& a, const PciModalias& b) { return a.modalias < b.modalias; });
    return out;
}

std::vector<ModuleRequest> ModulesToLoad(const std::set<std::string>& loaded, const KernelModuleTree& tree,
                                         const std::vector<PciModalias>& pci) {
    std::vector<ModuleRequest> out;
    if (!tree.present) return out;
    auto want = [&](const char* name, const char* parameter) {
        if (!HasModule(tree, name) || loaded.count(name) != 0) return;
        const ModuleRequest request{name, parameter};
        if (std::find(out.begin(), out.end(), request) == out.end()) out.push_back(request);
    };
    for (const ModuleRow& row : kModules) {
        if (!row.smbus) {
            want(row.name, row.parameter);
            continue;
        }
        for (const char* module : kSmbusModules) {
            bool claimed = false;
            if (tree.haveAliases) {
                for (const auto& [pattern, owner] : tree.aliases) {
                    if (owner != module) continue;
                    for (const PciModalias& f : pci)
                        if (fnmatch(pattern.c_str(), f.modalias.c_str(), 0) == 0) claimed = true;
                    if (claimed) break;
                }
            } else {
                for (const SmbusDriverRow& r : SmbusDriverTable())
                    for (const PciModalias& f : pci)
                        if (r.vendor == f.vendor && r.device == f.device && std::strcmp(r.module, module) == 0)
                            claimed = true;
            }
            if (claimed) want(module, nullptr);
        }
    }
    return out;
}

std::vector<std::string> LoadedBy(const std::string& module, const KernelModuleTree& tree,
                                  const std::set<std::string>& before, const std::set<std::string>& after) {
    std::vector<std::string> chain, out;
    NeededChain(tree, module, chain);
    for (const auto& m : chain)
        if (after.count(m) && !before.count(m)) out.push_back(m);
    return out;
}

ModuleSystem CurrentModuleSystem() {
    static const ModuleSystem host;
    std::lock_guard<std::mutex> guard(g_systemLock);
    return g_replaced ? *g_replaced : host;
}

void ReplaceModuleSystem(const ModuleSystem* system) {
    std::lock_guard<std::mutex> guard(g_systemLock);
    g_replaced = system ? std::make_unique<ModuleSystem>(*system) : nullptr;
}

const std::vector<std::string>& DriverModules::Load() {
    if (geteuid() != 0 || !loaded_.empty()) return loaded_;
    system_ = CurrentModuleSystem();
    if (system_.tree.empty()) {
        utsname name{};
        if (uname(&name) != 0) return loaded_;
        system_.tree = std::string("/lib/modules/") + name.release;
    }
    const KernelModuleTree tree = ReadKernelModuleTree(system_.tree);
    const std::set<std::string> before = ReadLoadedModules(system_.loadedList);
    const auto requests = ModulesToLoad(before, tree, ReadPciModaliases(system_.pciDevices));
    const char* program = FindModprobe(system_.modprobe);
    if (requests.empty() || program == nullptr) return loaded_;
    // The modprobes run side by side under the step's one bound: a module
    // whose load hangs (on hardware that never answers) keeps no other
    // out, and a module system that hangs as a whole (a held module lock)
    // holds the job no longer than the bound.
    const int64_t deadline = MonotonicMs() + system_.modprobeLimitMs;
    std::vector<RunningModprobe> running;
    for (const ModuleRequest& r : requests) {
        std::vector<std::string> args = {"-q", "--", r.name};
        if (r.parameter) args.push_back(r.parameter);
        const pid_t pid = StartModprobe(program, args);
        if (pid > 0) running.push_back({&r, pid, OpenPidfd(pid)});
    }
    EndModprobes(running, deadline);
    // What each one put in, whatever it answered: a modprobe that fails may
    // have loaded what the module needs.
    const std::set<std::string> after = ReadLoadedModules(system_.loadedList);
    for (const RunningModprobe& r : running)
        for (const auto& m : LoadedBy(r.request->name, tree, before, after))
            if (std::find(loaded_.begin(), loaded_.end(), m) == loaded_.end()) loaded_.push_back(m);
    return loaded_;
}

void DriverModules::Unload() {
    int (*unload)(const char*, unsigned) = system_.deleteModule ? system_.deleteModule : DeleteModule;
    // Last loaded first: a module goes before what it needs.
    for (auto it = loaded_.rbegin(); it != loaded_.rend(); ++it) unload(it->c_str(), O_NONBLOCK);
    loaded_.clear();
}

}  // namespace machine::host
