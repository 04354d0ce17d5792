/*
 * Turns each object of the profile's "via686_hwm" array into a port chip whose registers are held
 * by a MonitorRegisters file. The chip stores no base address: each port claim, read or write
 * works it out again from the bridge's PCI configuration, so a write there moves or silences the
 * block at once. The factory merges a dump grid into the registers before it builds the chip, and
 * reports bad entries as std::runtime_error.
 */
#include "platform/machine/sim/via686.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/machine/sim/pci.h"
#include "platform/machine/sim/superio.h"

namespace machine::sim {
namespace {

using json = sim::Json;

constexpr uint32_t kBaseMask = 0xFF80;
constexpr uint16_t kBlockSize = 0x80;

class Via686Monitor : public PortChip {
public:
    Via686Monitor(const json& cfg, PciFacility* pci, const PciAddress& at, const std::string& path)
        : pci_(pci), sim_(dynamic_cast<SimPci*>(pci)), at_(at), file_(cfg, path) {}

    bool Claims(uint16_t port) const override {
        // The comparison is done in int, so a block at 0xFF80 ends at 0x10000 instead of wrapping
        // to 0.
        const int base = Base();
        return base > 0 && port >= base && port < base + kBlockSize;
    }
    // The port must be one that Claims accepts; the offset is then 0 to 0x7F. With the block off,
    // Base() is -1 and the difference means nothing.
    uint8_t ReadByte(uint16_t port) override { return file_.Read(port - static_cast<uint16_t>(Base())); }
    void WriteByte(uint16_t port, uint8_t value) override { file_.Write(port - static_cast<uint16_t>(Base()), value); }

private:
    // The decoded base, -1 while the block is off or not placed.
    int Base() const {
        uint32_t base = 0, enable = 0;
        if (!Dword(0x70, &base) || !Dword(0x74, &enable) || !(enable & 1)) return -1;
        base &= kBaseMask;
        return base ? static_cast<int>(base) : -1;
    }
    // The bridge's own view of its registers: not logged, not hidden.
    bool Dword(uint32_t offset, uint32_t* out) const {
        // Without a simulated bridge the read goes through the facility; with no facility at all
        // it fails, and the block claims no port.
        if (sim_) return sim_->Peek(at_, offset, out, sizeof *out);
        return pci_ && pci_->ReadConfig(at_, offset, out, sizeof *out);
    }

    PciFacility* pci_;
    SimPci* sim_;
    PciAddress at_;
    MonitorRegisters file_;
};

PciAddress Location(const json& v, const std::string& key) {
    unsigned bus = 0, device = 0, function = 0;
    char tail = 0;
    // The fields are hexadecimal. The extra %c catches trailing text: "00:07.4x" converts four
    // fields, not three, and is refused.
    if (std::sscanf(ProfileText(v, key).c_str(), "%x:%x.%x%c", &bus, &device, &function, &tail) != 3 ||
        bus > 0xFF || device > 0x1F || function > 7)
        throw std::runtime_error("machine.json: via686_hwm: bad function location");
    PciAddress at;
    at.bus = static_cast<uint8_t>(bus);
    at.device = static_cast<uint8_t>(device);
    at.function = static_cast<uint8_t>(function);
    return at;
}

}  // namespace

std::vector<std::unique_ptr<PortChip>> MakeVia686Monitors(const Profile& profile, PciFacility* pci) {
    std::vector<std::unique_ptr<PortChip>> out;
    if (!profile.json.is_object() || !profile.json.contains("via686_hwm")) return out;
    const json& list = profile.json["via686_hwm"];
    if (!list.is_array()) throw std::runtime_error("machine.json: via686_hwm must be an array");
    for (size_t i = 0; i < list.size(); ++i) {
        const json& m = list[i];
        const std::string path = "via686_hwm[" + std::to_string(i) + "]";
        try {
            json file = m;
            if (!file.contains("registers")) file["registers"] = json::object();
            if (m.contains("grid")) {
                const json grid = LoadIsaDumpGrid(profile, m["grid"], path + ".grid");
                // Grid rows fill in just the registers that the entry does not list under the same
                // key.
                for (auto& [k, v] : Entries(grid))
                    if (std::stoul(k, nullptr, 0) < kBlockSize && !file["registers"].contains(k)) file["registers"][k] = v;
            }
            out.push_back(std::make_unique<Via686Monitor>(file, pci, Location(m.value("function", json("00:07.4")), path + ".function"), path));
        } catch (const json::exception& e) {
            // JSON errors are rethrown as the promised type; the runtime_error from Location
            // passes through unchanged.
            throw std::runtime_error(std::string("machine.json: via686_hwm: ") + e.what());
        }
    }
    return out;
}

}  // namespace machine::sim
