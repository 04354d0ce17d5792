// The kernel modules that the driver's reads go through on this PC. The
// kernel's own drivers and interfaces are what the hardware is read through
// here, and most of them exist only once their module is loaded:
//   msr         /dev/cpu/N/msr, the processors' model-specific registers
//   i2c-dev     /dev/i2c-N, the SMBus (memory modules' SPD, monitor chips)
//   the SMBus controller's own driver (i2c-i801, i2c-piix4, ...), without
//               which the controller has no bus for i2c-dev to serve
//   ec_sys      the embedded controller's register file in debugfs, loaded
//               read-only (write_support=0, its default)
// The driver's start loads those the kernel provides and that are not loaded
// yet; its stop unloads exactly those it loaded (and what loading them
// pulled in), never one it found loaded. A kernel without a module tree, or
// a process without root, loads nothing.
//
// The decision is a function of what the kernel has and what is loaded, so
// that it can be made on any machine's lists; only the loader touches the
// kernel.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace machine::host {

// What the kernel offers, from /lib/modules/RELEASE: the loadable modules
// and what each needs (modules.dep), the built-in ones (modules.builtin) and
// the device aliases (modules.alias). Names are canonical: '-' read as '_'.
struct KernelModuleTree {
    bool present = false;  // modules.dep was read
    bool haveAliases = false;
    std::map<std::string, std::vector<std::string>> loadable;  // module -> modules it needs
    std::set<std::string> builtin;
    std::vector<std::pair<std::string, std::string>> aliases;  // pattern -> module
};

// One PCI function as the kernel names it: its ids and its modalias text
// ("pci:v00008086d00001C22sv...bc0Csc05i00").
struct PciModalias {
    uint16_t vendor = 0;
    uint16_t device = 0;
    std::string modalias;
};

// One module to load: its name (always one of this file's table) and the
// parameter it is loaded with, or null.
struct ModuleRequest {
    const char* name;
    const char* parameter;
    bool operator==(const ModuleRequest& o) const;
};

std::string CanonicalModuleName(std::string name);

KernelModuleTree ReadKernelModuleTree(const std::string& dir);
// The loaded modules of /proc/modules (canonical names).
std::set<std::string> ReadLoadedModules(const std::string& procModules);
// The functions under /sys/bus/pci/devices with their modalias files.
std::vector<PciModalias> ReadPciModaliases(const std::string& devicesDir);

// The modules to load, in load order: those of the table that the kernel has
// as loadable modules (not built in) and that are not in `loaded`. The SMBus
// controllers' drivers are chosen by the kernel's aliases for the functions
// present when it has them, else by this program's own table of controllers.
std::vector<ModuleRequest> ModulesToLoad(const std::set<std::string>& loaded, const KernelModuleTree& tree,
                                         const std::vector<PciModalias>& pci);

// What loading `module` put in, in load order: the module and what it needs
// (by the tree) that is in `after` and was not in `before`. A module found
// loaded, or one that came meanwhile and is none of these, is not counted.
std::vector<std::string> LoadedBy(const std::string& module, const KernelModuleTree& tree,
                                  const std::set<std::string>& before, const std::set<std::string>& after);

// The SMBus controllers' drivers by PCI id, for a kernel without aliases.
struct SmbusDriverRow {
    uint16_t vendor;
    uint16_t device;
    const char* module;
};
const std::vector<SmbusDriverRow>& SmbusDriverTable();

// Where the loader meets the kernel: the running kernel's module tree, the
// list of loaded modules, the PCI functions' modaliases, the modprobe to run
// and the call that unloads. The host's own unless a test put stand-ins in
// their place through ReplaceModuleSystem: no setting or environment
// variable chooses them, so nothing another account controls decides what
// root's job runs.
struct ModuleSystem {
    std::string tree;  // empty: /lib/modules/RELEASE of the running kernel
    std::string loadedList = "/proc/modules";
    std::string pciDevices = "/sys/bus/pci/devices";
    std::vector<std::string> modprobe = {"/usr/sbin/modprobe", "/sbin/modprobe"};  // the first executable one
    // How long the modprobes may take, all together: they run side by side,
    // and one still running then (its module waits on hardware that never
    // answers, or the module system hangs) is ended with its process group,
    // and the job goes on without that module.
    int modprobeLimitMs = 10000;
    // The kernel's delete_module (null): 0, or -1 with errno.
    int (*deleteModule)(const char* name, unsigned flags) = nullptr;
};
// The one in use: the host's, or a test's stand-in.
ModuleSystem CurrentModuleSystem();
// Puts `system` (copied) in the host's place; null puts the host's back.
void ReplaceModuleSystem(const ModuleSystem* system);

// The loader: modprobe (argument vector, no shell) for each module to load,
// all of them at once under one bound;
// the kernel's delete_module for each one it loaded, in the reverse order.
class DriverModules {
public:
    // Loads what ModulesToLoad answers for this PC; the names of the modules
    // that were loaded by it (dependencies included), also those that a
    // modprobe which failed halfway had put in.
    const std::vector<std::string>& Load();
    // Unloads them from the system they were loaded into.
    void Unload();
    const std::vector<std::string>& Loaded() const { return loaded_; }

private:
    ModuleSystem system_;
    std::vector<std::string> loaded_;
};

}  // namespace machine::host
