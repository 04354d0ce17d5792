// Firmware tables of a simulated machine.
//
// machine.json keys (all optional):
//   "firmware": {
//     "smbios": "smbios.bin",     the SMBIOS table as the firmware-table call returns it for
//                                 'RSMB': 8-byte header (calling method, major, minor, DMI
//                                 revision, u32 table length) then the table. Default
//                                 "smbios.bin" when that file exists.
//     "smbios_sources": ["firmware_table", "wmi"]
//                                 which operating-system sources hold that table:
//                                 "firmware_table" (GetSystemFirmwareTable 'RSMB') and "wmi"
//                                 (the raw SMBIOS class). Default ["firmware_table"]; [] leaves
//                                 only the entry point in physical memory (see sim/memory.cpp).
//     "wmi_smbios": "other.bin"   another table (same layout) for the WMI class alone, so
//                                 a profile can tell the sources apart.
//     "acpi": "acpi"              directory of ACPI tables, one binary table per NAME.dat file as
//                                 acpixtract writes them; each is served under the signature in
//                                 its first four bytes, files in name order. Default "acpi".
//   }
#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

#include "platform/machine/sim/sim.h"

namespace machine::sim {
namespace {

constexpr uint32_t kRSMB = 0x52534D42;
constexpr uint32_t kACPI = 0x41435049;
// The private source behind the WMI stand-in's raw SMBIOS class: the table
// without its header.
constexpr uint32_t kWmiRawSmbios = 0x574D4953;  // 'WMIS'

// Anything at all at the path: what is there is then read, or refused.
bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}


uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

class SimFirmware : public FirmwareFacility {
public:
    std::vector<uint8_t> rsmb;  // with header; empty when the firmware-table call lacks it
    std::vector<uint8_t> wmi;   // table only; empty when the class has no instance
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> acpi;

    std::vector<uint32_t> Enumerate(uint32_t provider) override {
        std::vector<uint32_t> ids;
        if (provider == kRSMB && !rsmb.empty()) ids.push_back(0);
        if (provider == kACPI)
            for (const auto& t : acpi) ids.push_back(t.first);
        return ids;
    }

    bool Get(uint32_t provider, uint32_t id, std::vector<uint8_t>* table) override {
        // The SMBIOS provider has one table; Windows answers it whatever the id.
        if (provider == kRSMB && !rsmb.empty()) return *table = rsmb, true;
        if (provider == kWmiRawSmbios && !wmi.empty()) return *table = wmi, true;
        if (provider == kACPI)
            for (const auto& t : acpi)
                if (t.first == id) return *table = t.second, true;
        return false;
    }
};

}  // namespace

std::vector<std::vector<uint8_t>> AcpiTables(const Profile& profile) {
    nlohmann::json cfg = profile.json.value("firmware", nlohmann::json::object());
    const std::string acpiName = cfg.value("acpi", std::string("acpi"));
    const std::string acpiDir = profile.Path(acpiName);
    std::vector<std::vector<uint8_t>> tables;
    if (DIR* dir = opendir(acpiDir.c_str())) {
        std::vector<std::string> names;
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dat") == 0) names.push_back(name);
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            std::vector<uint8_t> table = ReadProfileBytes(profile, acpiName + "/" + name);
            if (table.size() < 4) throw std::runtime_error(acpiDir + "/" + name + ": not an ACPI table");
            tables.push_back(std::move(table));
        }
    }
    return tables;
}

std::unique_ptr<FirmwareFacility> MakeFirmware(const Profile& profile) {
    auto firmware = std::make_unique<SimFirmware>();
    nlohmann::json cfg = profile.json.value("firmware", nlohmann::json::object());

    std::string smbiosName = cfg.value("smbios", std::string("smbios.bin"));
    std::string smbiosPath = profile.Path(smbiosName);
    if (cfg.contains("smbios") || FileExists(smbiosPath)) {
        std::vector<uint8_t> blob = ReadProfileBytes(profile, smbiosName);
        if (blob.size() < 8) throw std::runtime_error(smbiosPath + ": shorter than the 8-byte header");
        std::vector<std::string> sources = cfg.value("smbios_sources", std::vector<std::string>{"firmware_table"});
        for (const auto& s : sources) {
            if (s == "firmware_table") {
                firmware->rsmb = blob;
            } else if (s == "wmi") {
                std::vector<uint8_t> own;
                if (cfg.contains("wmi_smbios")) {
                    own = ReadProfileBytes(profile, cfg["wmi_smbios"].get<std::string>());
                    if (own.size() < 8) throw std::runtime_error("wmi_smbios: shorter than the 8-byte header");
                }
                const std::vector<uint8_t>& b = own.empty() ? blob : own;
                // The class carries the table as the header's length gives it,
                // within what the file holds.
                size_t length = std::min<size_t>(Le32(&b[4]), b.size() - 8);
                firmware->wmi.assign(b.begin() + 8, b.begin() + 8 + static_cast<std::ptrdiff_t>(length));
            } else {
                throw std::runtime_error("machine.json: firmware.smbios_sources: unknown source \"" + s + "\"");
            }
        }
    }

    for (auto& table : AcpiTables(profile)) {
        uint32_t id = Le32(table.data());
        firmware->acpi.emplace_back(id, std::move(table));
    }

    if (firmware->rsmb.empty() && firmware->wmi.empty() && firmware->acpi.empty()) return nullptr;
    return firmware;
}

}  // namespace machine::sim
