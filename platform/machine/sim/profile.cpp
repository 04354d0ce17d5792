#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

#include "platform/machine/sim/sim.h"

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
        m->rawWritesAllowed = true;
        const auto& j = profile.json;
        m->clock = std::make_unique<Clock>(j.value("time_scale", 1000.0));
        Environment& e = m->env;
        e.tempDir = j.value("temp_dir", std::string());
        e.isRoot = true;
        if (j.contains("environment")) {
            const auto& v = j["environment"];
            std::string platform = v.value("platform", std::string("NT"));
            e.platform = platform == "9x" ? Platform::Win9x : Platform::NT;
            e.major = v.value("major", e.major);
            e.minor = v.value("minor", e.minor);
            e.build = v.value("build", e.build);
            e.servicePack = v.value("service_pack", e.servicePack);
            std::string arch = v.value("arch", std::string("x64"));
            e.arch = arch == "x86" ? Arch::X86 : arch == "ia64" ? Arch::IA64 : arch == "arm64" ? Arch::ARM64 : Arch::X64;
            e.wow64 = v.value("wow64", e.arch != Arch::X86);
            e.memoryBytes = v.value("memory_mb", e.memoryBytes >> 20) << 20;
            e.memoryAvailBytes = v.value("memory_avail_mb", (e.memoryBytes >> 20) * 3 / 4) << 20;
            e.computerName = v.value("computer_name", e.computerName);
            e.osName = v.value("os_name", e.osName);
            e.osVersion = v.value("os_version", e.osVersion);
            e.isRoot = v.value("root", e.isRoot);
            if (v.contains("temp_dir")) e.tempDir = v["temp_dir"].get<std::string>();
        }
        m->pci = sim::MakePci(profile);
        m->cpu = sim::MakeCpu(profile, *m->clock);
        m->memory = sim::MakeMemory(profile);
        m->firmware = sim::MakeFirmware(profile);
        m->smbus = sim::MakeSmbus(profile);
        m->ports = sim::MakePorts(profile, *m->clock, m->pci.get());
        return m;
    } catch (const std::exception& ex) {
        if (error) *error = ex.what();
        return nullptr;
    }
}

}  // namespace machine
