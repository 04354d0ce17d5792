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

uint8_t Byte(const json& v, const std::string& key) { return static_cast<uint8_t>(ChipNumber(v, 0xFF, key)); }

// The test of one segment's switch; `path` names the segment ("smbus.segments[0]").
std::function<bool()> Switch(const json& segment, const std::vector<std::unique_ptr<PortChip>>& chips,
                             const std::string& path) {
    if (segment.contains("gpio")) {
        const json& g = segment["gpio"];
        const std::string at = path + ".gpio";
        const uint16_t port = static_cast<uint16_t>(ChipNumber(g.at("port"), 0xFFFF, at + ".port"));
        const uint8_t mask = Byte(g.at("mask"), at + ".mask"), value = Byte(g.at("value"), at + ".value");
        PortChip* chip = ChipAt(chips, port);
        if (!chip) throw std::runtime_error("machine.json: smbus: segments: no chip at the GPIO port");
        // A block chip's read has no side effect.
        return [chip, port, mask, value] { return (chip->ReadByte(port) & mask) == value; };
    }
    if (segment.contains("superio")) {
        const json& g = segment["superio"];
        const std::string at = path + ".superio";
        auto* chip = dynamic_cast<SuperIoChip*>(ChipAt(chips, static_cast<uint16_t>(ChipNumber(g.at("port"), 0xFFFF, at + ".port"))));
        if (!chip) throw std::runtime_error("machine.json: smbus: segments: no super-I/O chip at the port");
        const uint8_t device = Byte(g.at("device"), at + ".device");
        const uint8_t reg = Byte(g.at("register"), at + ".register");
        const uint8_t mask = Byte(g.at("mask"), at + ".mask"), value = Byte(g.at("value"), at + ".value");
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
        std::function<bool()> selected = Switch(segment, chips, path);
        std::vector<SpdModule> modules;
        if (segment.contains("modules"))
            for (const auto& [address, file] : Entries(segment["modules"])) {
                const uint64_t a = ChipNumber(json(address), 0x7F, path + ".modules");
                modules.push_back({static_cast<uint8_t>(a), LoadSpdImage(profile, ProfileName(file, path + ".modules." + address), "segments")});
            }
        for (auto& slave : ModuleSlaves(std::move(modules), celsius))
            out.push_back(std::make_unique<SwitchedSlave>(std::move(slave), selected));
    }
    return out;
}

}  // namespace machine::sim
