// Firmware tables of the host, read through the kernel's exports:
//   'RSMB'  /sys/firmware/dmi/tables/smbios_entry_point and DMI, assembled
//           into the layout the firmware-table call returns (8-byte header:
//           calling method, major, minor, DMI revision, u32 table length;
//           then the table);
//   'ACPI'  /sys/firmware/acpi/tables/*, each under the signature of its
//           first four bytes.
// Both directories are readable by root only on most systems; what cannot be
// read, or is no file the kernel serves, is absent. The host has no source
// behind the WMI class.
#include <algorithm>
#include <cstring>
#include <dirent.h>

#include <optional>
#include <string>

#include "platform/machine/host/host.h"
#include "platform/machine/kernel_files.h"

namespace machine::host {
namespace {

constexpr uint32_t kRSMB = 0x52534D42;
constexpr uint32_t kACPI = 0x41435049;
const char kDmiDir[] = "/sys/firmware/dmi/tables";
const char kAcpiDir[] = "/sys/firmware/acpi/tables";

// The kernel's entry point file is the entry point alone: 0x1F bytes at
// most (the 2.1 one), 0x18 for SMBIOS 3.
constexpr size_t kEntryPointBytes = 0x20;

bool ReadFile(const std::string& path, size_t most, std::vector<uint8_t>* out) {
    const std::optional<std::string> bytes = ReadKernelFile(path, most);
    if (!bytes) return false;
    out->assign(bytes->begin(), bytes->end());
    return true;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t Le16(const uint8_t* p) { return p[0] | p[1] << 8; }

class HostFirmware : public FirmwareFacility {
public:
    std::vector<uint32_t> Enumerate(uint32_t provider) override {
        std::vector<uint32_t> ids;
        if (provider == kRSMB) {
            std::vector<uint8_t> t;
            if (Smbios(&t)) ids.push_back(0);
        } else if (provider == kACPI) {
            for (const auto& t : AcpiTables()) ids.push_back(Le32(t.data()));
        }
        return ids;
    }

    bool Get(uint32_t provider, uint32_t id, std::vector<uint8_t>* table) override {
        if (provider == kRSMB) return Smbios(table);
        if (provider == kACPI)
            for (auto& t : AcpiTables())
                if (Le32(t.data()) == id) return *table = std::move(t), true;
        return false;
    }

private:
    static bool Smbios(std::vector<uint8_t>* out) {
        std::vector<uint8_t> entry, table;
        if (!ReadFile(std::string(kDmiDir) + "/smbios_entry_point", kEntryPointBytes, &entry)) return false;
        // The table is as long as its entry point says (the kernel's file is
        // exactly that long; SMBIOS 3 states a maximum): a longer file is no
        // table of this machine's firmware.
        uint8_t major = 0, minor = 0, revision = 0;
        size_t length = 0;  // what the entry point says the table is at most
        if (entry.size() >= 0x1F && memcmp(entry.data(), "_SM_", 4) == 0) {
            major = entry[6], minor = entry[7], revision = entry[0x1E], length = Le16(&entry[0x16]);
        } else if (entry.size() >= 0x18 && memcmp(entry.data(), "_SM3_", 5) == 0) {
            major = entry[7], minor = entry[8], revision = entry[9], length = Le32(&entry[0x0C]);
        } else if (entry.size() >= 0x0F && memcmp(entry.data(), "_DMI_", 5) == 0) {
            major = entry[14] >> 4, minor = entry[14] & 0x0F, revision = 0, length = Le16(&entry[6]);
        } else {
            return false;
        }
        const size_t most = std::min(length, kFirmwareTableBytes);
        if (!ReadFile(std::string(kDmiDir) + "/DMI", most, &table) || table.empty()) return false;
        out->assign(8, 0);
        (*out)[1] = major, (*out)[2] = minor, (*out)[3] = revision;
        const uint32_t read = static_cast<uint32_t>(table.size());
        for (int i = 0; i < 4; ++i) (*out)[4 + i] = static_cast<uint8_t>(read >> (8 * i));
        out->insert(out->end(), table.begin(), table.end());
        return true;
    }

    // The top directory holds one file per table (SSDT1, SSDT2, ... for
    // repeated signatures); the subdirectories hold dynamic tables and data.
    static std::vector<std::vector<uint8_t>> AcpiTables() {
        std::vector<std::vector<uint8_t>> tables;
        DIR* dir = opendir(kAcpiDir);
        if (!dir) return tables;
        std::vector<std::string> names;
        while (dirent* e = readdir(dir)) names.push_back(e->d_name);
        closedir(dir);
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            std::vector<uint8_t> t;
            if (ReadFile(std::string(kAcpiDir) + "/" + name, kFirmwareTableBytes, &t) && t.size() >= 36)
                tables.push_back(std::move(t));
        }
        return tables;
    }
};

}  // namespace

std::unique_ptr<FirmwareFacility> MakeFirmware() { return std::make_unique<HostFirmware>(); }

}  // namespace machine::host
