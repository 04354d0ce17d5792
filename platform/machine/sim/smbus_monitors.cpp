#include "platform/machine/sim/smbus_monitors.h"

#include <stdexcept>
#include <string>

namespace machine::sim {

using nlohmann::json;

RegisterSlave::RegisterSlave(uint8_t address, const json& cfg) : address_(address), file_(cfg) {
    for (const json& index : cfg.value("unreadable", json::array())) unreadable.insert(static_cast<uint8_t>(ChipNumber(index)));
}

bool RegisterSlave::Start(uint8_t, bool read) {
    if (read && unreadable.count(pointer_)) return false;
    pointerNext_ = !read;
    return true;
}

bool RegisterSlave::Receive(uint8_t, uint8_t byte) {
    if (pointerNext_) {
        pointer_ = byte;
        pointerNext_ = false;
        return true;
    }
    file_.Write(pointer_, byte);
    written.emplace_back(pointer_, byte);
    pointer_ = static_cast<uint8_t>(pointer_ + 1);
    return true;
}

uint8_t RegisterSlave::Send(uint8_t) {
    uint8_t v = file_.Read(pointer_);
    pointer_ = static_cast<uint8_t>(pointer_ + 1);
    return v;
}

namespace {
const json* SlaveList(const Profile& profile) {
    if (!profile.json.contains("smbus") || !profile.json["smbus"].is_object()) return nullptr;
    const json& smbus = profile.json["smbus"];
    if (!smbus.contains("slaves")) return nullptr;
    if (!smbus["slaves"].is_array()) throw std::runtime_error("machine.json: smbus.slaves must be an array");
    return &smbus["slaves"];
}
}  // namespace

bool HasRegisterSlaves(const Profile& profile) {
    const json* list = SlaveList(profile);
    return list && !list->empty();
}

std::vector<std::unique_ptr<SmbusSlave>> MakeRegisterSlaves(const Profile& profile) {
    std::vector<std::unique_ptr<SmbusSlave>> out;
    const json* list = SlaveList(profile);
    if (!list) return out;
    for (const json& s : *list) {
        try {
            uint64_t address = ChipNumber(s.at("address"));
            if (address > 0x7F) throw std::runtime_error("machine.json: smbus slave address out of range");
            json file = s;
            if (s.contains("grid")) {
                const json grid = LoadIsaDumpGrid(ProfileFile(profile, s["grid"]));
                if (!file.contains("registers")) file["registers"] = json::object();
                for (auto& [k, v] : grid.items())
                    if (!file["registers"].contains(k)) file["registers"][k] = v;
            }
            out.push_back(std::make_unique<RegisterSlave>(static_cast<uint8_t>(address), file));
        } catch (const json::exception& e) {
            throw std::runtime_error(std::string("machine.json: smbus slave: ") + e.what());
        }
    }
    return out;
}

}  // namespace machine::sim
