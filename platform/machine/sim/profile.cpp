// The simulated machine: a profile directory of dumps plus an optional
// machine.json. A directory without machine.json, or with `{}`, is a valid
// machine with these defaults:
//   Windows NT 10.0 (build 19045) on x64, this program under WOW64;
//   8 GiB of memory, 6 GiB of it available; computer name "SIMULATED";
//   one logical processor per block of cpuid.txt (one when there is none);
//   no PCI, SMBus, firmware tables, ports or memory beyond what dumps give
//   (a profile of memory modules alone, spd/, gets a default chipset);
//   the administrator's rights (the driver may be loaded);
//   a discrete-event clock (platform/machine/clock.h) that runs at most 1000
//   times faster than real time while the machine waits on another process.
// machine.json keys of the whole machine (each optional):
//   "time_scale": number (1: the real clock instead of the simulated one);
//   "temp_dir": text;
//   "environment": { "platform": "NT" | "9x", "major", "minor", "build",
//     "service_pack", "arch": "x86" | "x64" | "ia64" | "arm64", "wow64",
//     "memory_mb", "memory_avail_mb", "computer_name", "os_name",
//     "os_version", "root", "temp_dir", "terminal_server" (NT 4 only: the
//     "Global\" name space exists) };
//   "driver": { "version": number (the version the running driver answers;
//     default the program's own, 336), "smbus": bool (false: the driver
//     leaves SMBus transactions to the library; default true) }.
// The facilities read their own keys (sim/cpu.cpp, sim/pci.cpp, ...).
#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine/sim/pci.h"
#include "platform/machine/sim/sim.h"
#include "platform/machine/sim/smbus.h"

namespace machine {
namespace {

class SimulatedMachine : public Machine {
public:
    bool IsSimulated() const override { return true; }
};

}  // namespace

std::unique_ptr<Machine> LoadProfile(const std::string& dir, std::string* error) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error) *error = "not a directory";
        return nullptr;
    }
    sim::Profile profile;
    profile.dir = dir;
    profile.json = nlohmann::json::object();
    std::ifstream in(profile.Path("machine.json"));
    if (in) {
        try {
            in >> profile.json;
        } catch (const std::exception& e) {
            if (error) *error = std::string("machine.json: ") + e.what();
            return nullptr;
        }
        if (!profile.json.is_object()) {
            if (error) *error = "machine.json: not an object";
            return nullptr;
        }
    }
    try {
        auto m = std::make_unique<SimulatedMachine>();
        m->profileDir = dir;
        // Named objects of a simulated machine are its own: shared with the
        // processes this one forks, never with another test or the host.
        static std::atomic<unsigned> serial{0};
        m->objectNamespace = "s" + std::to_string(getpid()) + "n" + std::to_string(serial++);
        m->rawWritesAllowed = true;
        const auto& j = profile.json;
        m->clock = std::make_unique<Clock>(j.value("time_scale", 1000.0));
        Environment& e = m->env;
        e.tempDir = j.value("temp_dir", std::string());
        e.isRoot = true;
        if (j.contains("environment")) {
            const auto& v = j["environment"];
            if (!v.is_object()) throw std::runtime_error("machine.json: \"environment\" is not an object");
            std::string platform = v.value("platform", std::string("NT"));
            if (platform != "9x" && platform != "NT")
                throw std::runtime_error("machine.json: unknown platform \"" + platform + "\"");
            e.platform = platform == "9x" ? Platform::Win9x : Platform::NT;
            e.major = v.value("major", e.major);
            e.minor = v.value("minor", e.minor);
            e.build = v.value("build", e.build);
            e.servicePack = v.value("service_pack", e.servicePack);
            std::string arch = v.value("arch", std::string("x64"));
            if (arch != "x86" && arch != "x64" && arch != "ia64" && arch != "arm64")
                throw std::runtime_error("machine.json: unknown arch \"" + arch + "\"");
            e.arch = arch == "x86" ? Arch::X86 : arch == "ia64" ? Arch::IA64 : arch == "arm64" ? Arch::ARM64 : Arch::X64;
            e.wow64 = v.value("wow64", e.arch != Arch::X86);
            e.memoryBytes = v.value("memory_mb", e.memoryBytes >> 20) << 20;
            e.memoryAvailBytes = v.value("memory_avail_mb", (e.memoryBytes >> 20) * 3 / 4) << 20;
            e.computerName = v.value("computer_name", e.computerName);
            e.osName = v.value("os_name", e.osName);
            e.osVersion = v.value("os_version", e.osVersion);
            e.isRoot = v.value("root", e.isRoot);
            if (v.contains("temp_dir")) e.tempDir = v["temp_dir"].get<std::string>();
            e.terminalServer = v.value("terminal_server", e.terminalServer);
        }
        if (j.contains("driver")) {
            const auto& v = j["driver"];
            if (!v.is_object()) throw std::runtime_error("machine.json: \"driver\" is not an object");
            if (v.contains("version")) {
                const auto& version = v["version"];
                if (!version.is_number_unsigned() || version.get<uint64_t>() > 0xFFFFFFFFu)
                    throw std::runtime_error("machine.json: \"driver\": \"version\" is not a 32-bit number");
                m->driverVersion = version.get<uint32_t>();
            }
            if (v.contains("smbus")) {
                if (!v["smbus"].is_boolean()) throw std::runtime_error("machine.json: \"driver\": \"smbus\" is not a boolean");
                m->driverRunsSmbus = v["smbus"].get<bool>();
            }
        }
        m->pci = sim::MakePci(profile);
        if (!m->pci) m->pci = sim::MakeDefaultChipset(profile);
        m->cpu = sim::MakeCpu(profile, *m->clock);
        m->memory = sim::MakeMemory(profile);
        // With "ecam_base" the enhanced configuration window lies in physical
        // memory, so whatever reads memory there reaches configuration space.
        m->memory = sim::WithEcamWindow(std::move(m->memory), dynamic_cast<sim::SimPci*>(m->pci.get()));
        m->firmware = sim::MakeFirmware(profile);
        m->smbus = sim::MakeSmbus(profile);
        m->drives = sim::MakeDrives(profile);
        m->ports = sim::MakePorts(profile, *m->clock, m->pci.get());
        return m;
    } catch (const std::exception& ex) {
        if (error) *error = ex.what();
        return nullptr;
    }
}

}  // namespace machine
