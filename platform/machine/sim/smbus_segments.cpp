// Switched segments of the memory-module bus: on some boards a GPIO level of
// the LPC bridge or a register of the super-I/O chip routes the SMBus to one
// of two groups of slots. A module on a segment answers only while its
// segment is selected. machine.json's "smbus" object may add:
//   "segments": [{
//     "gpio": {"port": "0x53A", "mask": "0x10", "value": "0x10"}
//         the segment is selected while (the byte at the port & mask) ==
//         value; the port belongs to a "block" chip of "chips" (the GPIO
//         window), which keeps the level last written
//     or
//     "superio": {"port": "0x2E", "device": 8, "register": "0xF1", "mask": "0x10", "value": "0x10"}
//         the same test on a logical-device register of a "superio" chip
//     "modules": {"0x50": "file.bin", ...}  SPD images on the segment (a
//         file name is relative to the profile)
//   }, ...]
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/machine/sim/smbus.h"
#include "platform/machine/sim/superio.h"

namespace machine::sim {
namespace {

using json = sim::Json;

class SwitchedSlave : public SmbusSlave {
public:
    SwitchedSlave(std::unique_ptr<SmbusSlave> inner, std::function<bool()> selected)
        : inner_(std::move(inner)), selected_(std::move(selected)) {}
    bool Answers(uint8_t address) const override { return selected_() && inner_->Answers(address); }
    bool Start(uint8_t address, bool read) override { return inner_->Start(address, read); }
    bool Receive(uint8_t address, uint8_t byte) override { return inner_->Receive(address, byte); }
    uint8_t Send(uint8_t address) override { return inner_->Send(address); }
    void Stop(uint8_t address) override { inner_->Stop(address); }

private:
    std::unique_ptr<SmbusSlave> inner_;
    std::function<bool()> selected_;
};

PortChip* ChipAt(const std::vector<std::unique_ptr<PortChip>>& chips, uint16_t port) {
    for (const auto& chip : chips)
        if (chip->Claims(port)) return chip.get();
    return nullptr;
}

uint16_t Port(const json& v) {
    const uint64_t port = ChipNumber(v);
    if (port > 0xFFFF) throw std::runtime_error("machine.json: smbus: segments: a port beyond 16 bits");
    return static_cast<uint16_t>(port);
}

// The test of one segment's switch.
std::function<bool()> Switch(const json& segment, const std::vector<std::unique_ptr<PortChip>>& chips) {
    if (segment.contains("gpio")) {
        const json& g = segment["gpio"];
        const uint16_t port = Port(g.at("port"));
        const uint8_t mask = static_cast<uint8_t>(ChipNumber(g.at("mask"), 0xFF)), value = static_cast<uint8_t>(ChipNumber(g.at("value"), 0xFF));
        PortChip* chip = ChipAt(chips, port);
        if (!chip) throw std::runtime_error("machine.json: smbus: segments: no chip at the GPIO port");
        // A block chip's read has no side effect.
        return [chip, port, mask, value] { return (chip->ReadByte(port) & mask) == value; };
    }
    if (segment.contains("superio")) {
        const json& g = segment["superio"];
        auto* chip = dynamic_cast<SuperIoChip*>(ChipAt(chips, Port(g.at("port"))));
        if (!chip) throw std::runtime_error("machine.json: smbus: segments: no super-I/O chip at the port");
        const uint8_t device = static_cast<uint8_t>(ChipNumber(g.at("device"), 0xFF));
        const uint8_t reg = static_cast<uint8_t>(ChipNumber(g.at("register"), 0xFF));
        const uint8_t mask = static_cast<uint8_t>(ChipNumber(g.at("mask"), 0xFF)), value = static_cast<uint8_t>(ChipNumber(g.at("value"), 0xFF));
        return [chip, device, reg, mask, value] { return (chip->DeviceRegister(device, reg) & mask) == value; };
    }
    throw std::runtime_error("machine.json: smbus: segments: a segment without a switch");
}

const json* Segments(const Profile& profile) {
    if (!profile.json.is_object() || !profile.json.contains("smbus")) return nullptr;
    const json& s = profile.json["smbus"];
    if (!s.is_object() || !s.contains("segments")) return nullptr;
    return &s["segments"];
}

}  // namespace

bool HasSegments(const Profile& profile) { return Segments(profile) != nullptr; }

std::vector<std::unique_ptr<SmbusSlave>> MakeSegmentSlaves(const Profile& profile,
                                                           const std::vector<std::unique_ptr<PortChip>>& chips,
                                                           double celsius) {
    std::vector<std::unique_ptr<SmbusSlave>> out;
    const json* segments = Segments(profile);
    if (!segments) return out;
    const json& list = ProfileList(*segments, "smbus.segments");
    for (size_t i = 0; i < list.size(); ++i) {
        const json& segment = list[i];
        const std::string path = "smbus.segments[" + std::to_string(i) + "]";
        std::function<bool()> selected = Switch(segment, chips);
        std::vector<SpdModule> modules;
        if (segment.contains("modules"))
            for (const auto& [address, file] : Entries(segment["modules"])) {
                const uint64_t a = ChipNumber(json(address));
                if (a > 0x7F) throw std::runtime_error("machine.json: smbus: segments: a module address beyond 7 bits");
                modules.push_back({static_cast<uint8_t>(a), LoadSpdImage(profile, ProfileName(file, path + ".modules." + address), "segments")});
            }
        for (auto& slave : ModuleSlaves(std::move(modules), celsius))
            out.push_back(std::make_unique<SwitchedSlave>(std::move(slave), selected));
    }
    return out;
}

}  // namespace machine::sim
