// Firmware tables of a simulated machine.
//
// machine.json keys (all optional):
//   "firmware": {
//     "smbios": "smbios.bin",     the SMBIOS table, default "smbios.bin" when that file
//                                 exists, in one of two layouts told apart by the first bytes:
//                                 the firmware-table call's for 'RSMB' (8-byte header: calling
//                                 method, major, minor, DMI revision, u32 table length; then
//                                 the table), or a decoder's binary dump (an "_SM3_", "_SM_" or
//                                 "_DMI_" entry point at 0, the table at the offset it names).
//                                 Without either file, the kernel's pair from
//                                 /sys/firmware/dmi/tables: "smbios_entry_point" and "DMI" in
//                                 the machine's folder. A length that disagrees with the file
//                                 is refused.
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
#include <optional>
#include <string>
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


uint32_t Le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t Le64(const uint8_t* p) { return Le32(p) | uint64_t(Le32(p + 4)) << 32; }

bool StartsWith(const std::vector<uint8_t>& b, const char* anchor) {
    const size_t n = std::char_traits<char>::length(anchor);
    return b.size() >= n && std::equal(anchor, anchor + n, b.begin());
}

// What an entry point says of its table: the version and where the table
// lies and how long it is (a 64-bit point's length is the table's most).
struct EntryPoint {
    uint8_t major = 0, minor = 0, revision = 0;
    uint64_t address = 0;
    uint32_t length = 0;
    bool lengthIsMost = false;
};

std::optional<EntryPoint> ReadEntryPoint(const std::vector<uint8_t>& b, const std::string& file) {
    EntryPoint e;
    if (StartsWith(b, "_SM3_")) {
        if (b.size() < 0x18 || b[6] < 0x18) throw std::runtime_error(file + ": an _SM3_ entry point shorter than 24 bytes");
        e.major = b[7], e.minor = b[8], e.revision = b[9];
        e.length = Le32(&b[12]);
        e.address = Le64(&b[16]);
        e.lengthIsMost = true;
    } else if (StartsWith(b, "_SM_")) {
        if (b.size() < 0x1F || b[5] < 0x1E) throw std::runtime_error(file + ": an _SM_ entry point shorter than 31 bytes");
        e.major = b[6], e.minor = b[7], e.revision = b[0x1E];
        e.length = Le16(&b[0x16]);
        e.address = Le32(&b[0x18]);
    } else if (StartsWith(b, "_DMI_")) {
        // A legacy point alone: its revision is the version in BCD.
        if (b.size() < 0x0F) throw std::runtime_error(file + ": a _DMI_ entry point shorter than 15 bytes");
        e.major = b[0x0E] >> 4, e.minor = b[0x0E] & 0x0F, e.revision = b[0x0E];
        e.length = Le16(&b[6]);
        e.address = Le32(&b[8]);
    } else {
        return std::nullopt;
    }
    return e;
}

std::vector<uint8_t> WithHeader(const EntryPoint& e, const uint8_t* table, size_t size) {
    std::vector<uint8_t> blob(8 + size);
    blob[1] = e.major, blob[2] = e.minor, blob[3] = e.revision;
    for (int k = 0; k < 4; ++k) blob[size_t(4 + k)] = static_cast<uint8_t>(size >> (8 * k));
    std::copy(table, table + size, blob.begin() + 8);
    return blob;
}

// A table of `size` bytes where the entry point says `e.length`.
bool LengthAgrees(const EntryPoint& e, uint64_t size) {
    return e.lengthIsMost ? size <= e.length : size == e.length;
}

}  // namespace

std::optional<std::vector<uint8_t>> LoadSmbiosTable(const Profile& profile, const std::optional<std::string>& named) {
    const std::string name = named.value_or("smbios.bin");
    if (named || FileExists(profile.Path(name))) {
        std::vector<uint8_t> b = ReadProfileBytes(profile, name);
        if (const std::optional<EntryPoint> e = ReadEntryPoint(b, name)) {
            // A decoder's dump: the table at the offset the point names, to
            // the end of the file.
            if (e->address >= b.size() || e->address < 0x0F || !LengthAgrees(*e, b.size() - e->address))
                throw std::runtime_error(name + ": the entry point's table (" + std::to_string(e->length) + " bytes at " +
                                         std::to_string(e->address) + ") disagrees with the file's " +
                                         std::to_string(b.size()) + " bytes");
            return WithHeader(*e, b.data() + e->address, b.size() - e->address);
        }
        if (b.size() < 8) throw std::runtime_error(name + ": shorter than the 8-byte header");
        if (Le32(&b[4]) != b.size() - 8)
            throw std::runtime_error(name + ": the header's table length " + std::to_string(Le32(&b[4])) +
                                     " disagrees with the " + std::to_string(b.size() - 8) + " bytes after it");
        return b;
    }
    const bool point = FileExists(profile.Path("smbios_entry_point")), dmi = FileExists(profile.Path("DMI"));
    if (!point && !dmi) return std::nullopt;
    if (!point) throw std::runtime_error("DMI: the table without its smbios_entry_point");
    if (!dmi) throw std::runtime_error("smbios_entry_point: the entry point without its table DMI");
    const std::vector<uint8_t> p = ReadProfileBytes(profile, "smbios_entry_point");
    const std::optional<EntryPoint> e = ReadEntryPoint(p, "smbios_entry_point");
    if (!e) throw std::runtime_error("smbios_entry_point: no _SM3_, _SM_ or _DMI_ anchor");
    const std::vector<uint8_t> table = ReadProfileBytes(profile, "DMI");
    if (!LengthAgrees(*e, table.size()))
        throw std::runtime_error("DMI: " + std::to_string(table.size()) + " bytes where smbios_entry_point says " +
                                 std::to_string(e->length));
    return WithHeader(*e, table.data(), table.size());
}

namespace {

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

// machine.json's "firmware", an empty object when it is absent.
sim::Json FirmwareConfig(const Profile& profile) {
    sim::Json cfg = profile.json.value("firmware", sim::Json::object());
    if (!cfg.is_object()) throw std::runtime_error("machine.json: firmware must be an object");
    return cfg;
}

}  // namespace

std::vector<std::vector<uint8_t>> AcpiTables(const Profile& profile) {
    const sim::Json cfg = FirmwareConfig(profile);
    const std::string acpiName = ProfileField(cfg, "acpi", "firmware", "acpi");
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
            const std::string file = acpiName + "/" + name;
            if (table.size() < 8) throw std::runtime_error(file + ": not an ACPI table");
            if (Le32(&table[4]) > table.size())
                throw std::runtime_error(file + ": " + std::to_string(table.size()) +
                                         " bytes, shorter than the table's own length " + std::to_string(Le32(&table[4])));
            tables.push_back(std::move(table));
        }
    }
    return tables;
}

std::unique_ptr<FirmwareFacility> MakeFirmware(const Profile& profile) {
    auto firmware = std::make_unique<SimFirmware>();
    const sim::Json cfg = FirmwareConfig(profile);

    std::optional<std::string> smbiosName;
    if (cfg.contains("smbios")) smbiosName = ProfileName(cfg["smbios"], "firmware.smbios");
    // Read whatever the sources: a machine may keep a WMI table it does not serve.
    std::optional<std::string> wmiName;
    if (cfg.contains("wmi_smbios")) wmiName = ProfileName(cfg["wmi_smbios"], "firmware.wmi_smbios");
    std::vector<std::string> sources{"firmware_table"};
    if (cfg.contains("smbios_sources")) {
        const sim::Json& list = ProfileList(cfg["smbios_sources"], "firmware.smbios_sources");
        sources.clear();
        for (size_t i = 0; i < list.size(); ++i)
            sources.push_back(ProfileText(list[i], "firmware.smbios_sources[" + std::to_string(i) + "]"));
    }
    for (const auto& s : sources)
        if (s != "firmware_table" && s != "wmi")
            throw std::runtime_error("machine.json: firmware.smbios_sources: unknown source \"" + s + "\"");
    if (std::optional<std::vector<uint8_t>> blob = LoadSmbiosTable(profile, smbiosName)) {
        for (const auto& s : sources) {
            if (s == "firmware_table") {
                firmware->rsmb = *blob;
            } else if (s == "wmi") {
                std::optional<std::vector<uint8_t>> own;
                if (wmiName) own = LoadSmbiosTable(profile, wmiName);
                const std::vector<uint8_t>& b = own ? *own : *blob;
                firmware->wmi.assign(b.begin() + 8, b.end());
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
