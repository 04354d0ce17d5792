// Physical memory of a simulated machine: only what the profile describes
// exists; a read or write that touches anything else fails, as the driver's
// read of an unmapped range does.
//
// machine.json keys (all optional):
//   "memory": {
//     "regions": [                       byte ranges, later ones over earlier ones and over
//                                        the SMBIOS area below
//       { "base": "0xC0000", "file": "vbios.bin" },     the file's bytes at base
//       { "base": 983040, "hex": "5F 44 4D 49 5F" },    hex bytes (spaces optional)
//       { "base": "0xFED10000", "size": 4096 }           zero-filled
//     ],
//     "smbios_entry_point": "32" | "64",
//                                        places an entry point for the profile's SMBIOS table
//                                        (firmware.smbios, see sim/firmware.cpp) in the BIOS area
//                                        0xF0000-0xFFFFF, which then exists as 64 KiB of zeros:
//                                        "32" the 31-byte "_SM_" point with its "_DMI_" part,
//                                        "64" the 24-byte "_SM3_" point.
//     "smbios": "other.bin",             the table for memory alone (same layout), default
//                                        firmware.smbios
//     "smbios_entry_address": "0xF0A40", where the point goes (16-byte aligned, inside the area)
//     "smbios_table_address": "0x7FFE0000"
//                                        where the table goes; default 0x7FFE0000 for "32" and
//                                        0x123450000 (above 4 GiB) for "64".
//     "acpi_tables": true,               places the profile's ACPI tables (firmware.acpi, see
//                                        sim/firmware.cpp) in memory as the firmware does: a
//                                        root pointer "RSD PTR " (revision 0) naming an RSDT
//                                        that lists every table but the FACS and the DSDT, the
//                                        tables one after another from "acpi_tables_address"
//                                        (default 0x7FF00000), and the FACS at the FADT's
//                                        FIRMWARE_CTRL.
//     "acpi_rsdp_address": "0xF6A10",    where the root pointer goes (16-byte aligned, in
//                                        0-0x3FF or 0xE0000-0xFFFFF; default 0xF6A10); that
//                                        whole range exists, as zeros where nothing else is.
//     "acpi_facs": true                  only the FACS at the FADT's FIRMWARE_CTRL (the global
//                                        lock's home) without a root pointer.
//     "acpi_global_lock_foreign": true   the FACS's global lock is held by another agent that
//                                        never releases it.
//   }
// Numbers are JSON numbers or "0x" hex texts.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <tuple>

#include "platform/machine/sim/sim.h"

namespace machine::sim {
namespace {

struct Region {
    uint64_t base;
    std::vector<uint8_t> bytes;
};

// A region the profile fills with zeros is allocated whole: no firmware
// area a scan reads comes near this, and a typo must not take the host's
// memory.
constexpr uint64_t kMaxZeroRegionBytes = 256ull << 20;

uint64_t Number(const sim::Json& v, const std::string& what, uint64_t max = UINT64_MAX) {
    return ProfileNumber(v, "memory." + what, max);
}


std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t' || c == ',') continue;
        if (!isxdigit(static_cast<unsigned char>(c))) throw std::runtime_error("machine.json: memory: bad hex text");
        digits += c;
    }
    if (digits.size() % 2) throw std::runtime_error("machine.json: memory: odd number of hex digits");
    for (size_t i = 0; i < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v), Put16(p + 2, v >> 16); }
void Put64(uint8_t* p, uint64_t v) { Put32(p, uint32_t(v)), Put32(p + 4, uint32_t(v >> 32)); }
uint8_t Checksum(const uint8_t* p, size_t n) {
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = uint8_t(sum + p[i]);
    return uint8_t(-sum);
}

int CountStructures(const std::vector<uint8_t>& t) {
    int count = 0;
    size_t at = 0;
    while (at + 4 <= t.size()) {
        size_t length = t[at + 1];
        if (length < 4) break;
        size_t i = at + length;
        while (i + 1 < t.size() && (t[i] || t[i + 1])) ++i;
        if (i + 1 >= t.size()) break;
        ++count;
        at = i + 2;
    }
    return count;
}

class SimMemory : public MemoryFacility {
public:
    std::vector<Region> regions;

    bool Read(uint64_t address, void* buffer, size_t length) override {
        return Access(address, length, [&](Region& r, uint64_t from, uint64_t n, uint64_t at) {
            memcpy(static_cast<uint8_t*>(buffer) + at, &r.bytes[from - r.base], n);
        });
    }
    bool Write(uint64_t address, const void* buffer, size_t length) override {
        return Access(address, length, [&](Region& r, uint64_t from, uint64_t n, uint64_t at) {
            memcpy(&r.bytes[from - r.base], static_cast<const uint8_t*>(buffer) + at, n);
        });
    }

private:
    // Every byte of the range must exist; the later region wins where they
    // overlap. Nothing is copied unless the whole range exists.
    template <class Copy>
    bool Access(uint64_t address, size_t length, Copy copy) {
        if (length == 0 || address + length < address) return false;
        std::vector<std::tuple<Region*, uint64_t, uint64_t>> pieces;
        uint64_t at = address, end = address + length;
        while (at < end) {
            Region* hit = nullptr;
            for (auto it = regions.rbegin(); it != regions.rend(); ++it)
                if (at >= it->base && at < it->base + it->bytes.size()) {
                    hit = &*it;
                    break;
                }
            if (!hit) return false;
            uint64_t n = std::min(end, hit->base + hit->bytes.size()) - at;
            // A later region may start inside this piece and take over there.
            for (const auto& r : regions)
                if (&r > hit && r.base > at && r.base < at + n) n = r.base - at;
            pieces.emplace_back(hit, at, n);
            at += n;
        }
        for (auto& [r, from, n] : pieces) copy(*r, from, n, from - address);
        return true;
    }
};

void PlaceSmbios(const Profile& profile, const sim::Json& cfg, SimMemory* memory) {
    const std::string kind = ProfileText(cfg["smbios_entry_point"], "memory.smbios_entry_point");
    if (kind != "32" && kind != "64") throw std::runtime_error("machine.json: memory.smbios_entry_point must be \"32\" or \"64\"");
    sim::Json fw = profile.json.value("firmware", sim::Json::object());
    std::optional<std::string> file;
    if (cfg.contains("smbios")) file = ProfileName(cfg["smbios"], "memory.smbios");
    else if (fw.contains("smbios")) file = ProfileName(fw["smbios"], "firmware.smbios");
    const std::optional<std::vector<uint8_t>> found = LoadSmbiosTable(profile, file);
    if (!found) throw std::runtime_error("machine.json: memory.smbios_entry_point: the machine has no SMBIOS table");
    const std::vector<uint8_t>& blob = *found;
    std::vector<uint8_t> table(blob.begin() + 8, blob.end());
    uint8_t major = blob[1], minor = blob[2], revision = blob[3];

    uint64_t entry = cfg.contains("smbios_entry_address") ? Number(cfg["smbios_entry_address"], "smbios_entry_address") : 0xF0A40;
    uint64_t tableAt = cfg.contains("smbios_table_address") ? Number(cfg["smbios_table_address"], "smbios_table_address")
                                                            : (kind == "32" ? 0x7FFE0000ull : 0x123450000ull);
    if (entry < 0xF0000 || entry + 32 > 0x100000 || entry % 16)
        throw std::runtime_error("machine.json: memory.smbios_entry_address must be 16-byte aligned in 0xF0000-0xFFFFF");
    if (kind == "32" && (tableAt + table.size() > 0x100000000ull || table.size() > 0xFFFF))
        throw std::runtime_error("machine.json: a 32-bit entry point cannot describe this table");

    Region area{0xF0000, std::vector<uint8_t>(0x10000, 0)};
    uint8_t* p = &area.bytes[entry - 0xF0000];
    if (kind == "32") {
        memcpy(p, "_SM_", 4);
        p[5] = 0x1F;  // entry point length
        p[6] = major, p[7] = minor;
        Put16(p + 8, 0);  // largest structure: unused by readers here
        memcpy(p + 0x10, "_DMI_", 5);
        Put16(p + 0x16, uint32_t(table.size()));
        Put32(p + 0x18, uint32_t(tableAt));
        Put16(p + 0x1C, uint32_t(CountStructures(table)));
        p[0x1E] = uint8_t((major & 0x0F) << 4 | (minor & 0x0F));
        p[0x15] = Checksum(p + 0x10, 0x0F);
        p[4] = Checksum(p, 0x1F);
    } else {
        memcpy(p, "_SM3_", 5);
        p[6] = 0x18;
        p[7] = major, p[8] = minor, p[9] = revision;
        p[10] = 1;  // entry point revision
        Put32(p + 12, uint32_t(table.size()));
        Put64(p + 16, tableAt);
        p[5] = Checksum(p, 0x18);
    }
    memory->regions.push_back(std::move(area));
    memory->regions.push_back(Region{tableAt, std::move(table)});
}

const std::vector<uint8_t>* FindTable(const std::vector<std::vector<uint8_t>>& tables, const char* signature) {
    for (const auto& t : tables)
        if (t.size() >= 36 && memcmp(t.data(), signature, 4) == 0) return &t;
    return nullptr;
}

// Writes bytes at an address: into the region that answers reads there,
// else as a new region.
void Place(SimMemory* memory, uint64_t address, const std::vector<uint8_t>& bytes) {
    for (auto r = memory->regions.rbegin(); r != memory->regions.rend(); ++r)
        if (address >= r->base && address + bytes.size() <= r->base + r->bytes.size()) {
            memcpy(&r->bytes[address - r->base], bytes.data(), bytes.size());
            return;
        }
    memory->regions.push_back(Region{address, bytes});
}

// The FACS at the FADT's FIRMWARE_CTRL. With `foreignOwner` the global
// lock (the dword at offset 16, bit 1 owned) is held by another agent, the
// firmware or a tool of its own, which never lets it go.
void PlaceFacs(const std::vector<std::vector<uint8_t>>& tables, SimMemory* memory, bool foreignOwner = false) {
    const auto* fadt = FindTable(tables, "FACP");
    const auto* facs = FindTable(tables, "FACS");
    if (!fadt || fadt->size() < 40 || !facs) return;
    uint32_t at = (*fadt)[36] | (*fadt)[37] << 8 | (*fadt)[38] << 16 | uint32_t((*fadt)[39]) << 24;
    if (!at) return;
    std::vector<uint8_t> bytes = *facs;
    if (foreignOwner && bytes.size() >= 20) bytes[16] |= 2;
    memory->regions.push_back(Region{at, std::move(bytes)});
}

void PlaceAcpi(const Profile& profile, const sim::Json& cfg, SimMemory* memory) {
    std::vector<std::vector<uint8_t>> tables = AcpiTables(profile);
    if (tables.empty()) throw std::runtime_error("machine.json: memory.acpi_tables: the profile has no ACPI tables");
    uint64_t rsdpAt = cfg.contains("acpi_rsdp_address") ? Number(cfg["acpi_rsdp_address"], "acpi_rsdp_address") : 0xF6A10;
    uint64_t tablesAt = cfg.contains("acpi_tables_address") ? Number(cfg["acpi_tables_address"], "acpi_tables_address")
                                                            : 0x7FF00000;
    bool low = rsdpAt + 20 <= 0x400;
    if (rsdpAt % 16 || !(low || (rsdpAt >= 0xE0000 && rsdpAt + 20 <= 0x100000)))
        throw std::runtime_error("machine.json: memory.acpi_rsdp_address must be 16-byte aligned in 0-0x3FF or 0xE0000-0xFFFFF");

    std::vector<const std::vector<uint8_t>*> listed;
    for (const auto& t : tables)
        if (memcmp(t.data(), "FACS", 4) != 0 && memcmp(t.data(), "DSDT", 4) != 0) listed.push_back(&t);
    std::vector<uint8_t> rsdt(36 + 4 * listed.size(), 0);
    memcpy(rsdt.data(), "RSDT", 4);
    Put32(&rsdt[4], uint32_t(rsdt.size()));
    rsdt[8] = 1;
    memcpy(&rsdt[10], "KELSIM", 6);
    // One stretch of memory from the RSDT on, the tables 16-byte aligned
    // in it, so reads past a table's end find memory as they would.
    size_t at = (rsdt.size() + 15) & ~size_t(15);
    std::vector<size_t> offsets;
    for (const auto* t : listed) {
        offsets.push_back(at);
        at = (at + t->size() + 15) & ~size_t(15);
    }
    std::vector<uint8_t> area(at + 4096, 0);
    for (size_t i = 0; i < listed.size(); ++i) {
        Put32(&rsdt[36 + 4 * i], uint32_t(tablesAt + offsets[i]));
        memcpy(&area[offsets[i]], listed[i]->data(), listed[i]->size());
    }
    rsdt[9] = Checksum(rsdt.data(), rsdt.size());
    memcpy(area.data(), rsdt.data(), rsdt.size());
    memory->regions.push_back(Region{tablesAt, std::move(area)});

    std::vector<uint8_t> rsdp(20, 0);
    memcpy(rsdp.data(), "RSD PTR ", 8);
    memcpy(&rsdp[9], "KELSIM", 6);
    Put32(&rsdp[16], uint32_t(tablesAt));
    rsdp[8] = Checksum(rsdp.data(), 20);
    // The whole search area exists, under whatever the profile put there.
    uint64_t blockBase = low ? 0 : 0xE0000;
    size_t blockSize = low ? 0x400 : 0x20000;
    memory->regions.insert(memory->regions.begin(), Region{blockBase, std::vector<uint8_t>(blockSize, 0)});
    Place(memory, rsdpAt, rsdp);
    PlaceFacs(tables, memory, ProfileField(cfg, "acpi_global_lock_foreign", "memory", false));
}

}  // namespace

std::unique_ptr<MemoryFacility> MakeMemory(const Profile& profile) {
    if (!profile.json.contains("memory")) return nullptr;
    const sim::Json& cfg = profile.json["memory"];
    if (!cfg.is_object()) throw std::runtime_error("machine.json: memory must be an object");
    auto memory = std::make_unique<SimMemory>();
    // The regions go over the BIOS area, so a profile can add bytes there.
    if (cfg.contains("smbios_entry_point")) PlaceSmbios(profile, cfg, memory.get());
    if (ProfileField(cfg, "acpi_tables", "memory", false))
        PlaceAcpi(profile, cfg, memory.get());
    else if (ProfileField(cfg, "acpi_facs", "memory", false))
        PlaceFacs(AcpiTables(profile), memory.get(), ProfileField(cfg, "acpi_global_lock_foreign", "memory", false));
    const sim::Json& regions = cfg.contains("regions") ? ProfileList(cfg["regions"], "memory.regions") : sim::Json::array();
    for (size_t i = 0; i < regions.size(); ++i) {
        const sim::Json& r = regions[i];
        const std::string at = "regions[" + std::to_string(i) + "]";
        if (!r.is_object() || !r.contains("base"))
            throw std::runtime_error("machine.json: memory.regions: a region needs a base");
        Region region{Number(r["base"], at + ".base"), {}};
        if (r.contains("file"))
            region.bytes = ReadProfileBytes(profile, ProfileName(r["file"], "memory." + at + ".file"));
        else if (r.contains("hex"))
            region.bytes = Hex(ProfileText(r["hex"], "memory." + at + ".hex"));
        else if (r.contains("size"))
            region.bytes.assign(Number(r["size"], at + ".size", kMaxZeroRegionBytes), 0);
        if (region.bytes.empty()) continue;
        if (region.bytes.size() > UINT64_MAX - region.base)
            throw std::runtime_error("machine.json: memory.regions: a region runs past the end of the address space");
        memory->regions.push_back(std::move(region));
    }
    if (memory->regions.empty()) return nullptr;
    return memory;
}

}  // namespace machine::sim
