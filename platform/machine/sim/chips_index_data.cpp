/*
 * Loads index/data register pairs from the profile once, then lays their answers over
 * configuration reads. The current command comes from the stored bytes the caller passes in, so
 * the object keeps no record of writes and a read changes nothing. When no listed command matches,
 * the caller's buffer stays as it was.
 */
#include "platform/machine/sim/chips_index_data.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/machine/sim/sim.h"

namespace machine::sim {
namespace {

uint32_t Number(const nlohmann::json& v, const std::string& key, uint64_t max = 0xFFFFFFFFu) {
    return static_cast<uint32_t>(ProfileNumber(v, "pci.index_data." + key, max));
}

PciAddress Location(const nlohmann::json& v) {
    unsigned bus = 0, device = 0, function = 0;
    char tail = 0;
    // The trailing %c converts only when something follows the function number, making the count
    // 4, so "00:1f.3x" is refused just as "00:1f" is.
    if (!v.is_string() || sscanf(v.get<std::string>().c_str(), "%x:%x.%x%c", &bus, &device, &function, &tail) != 3 ||
        bus > 0xFF || device > 31 || function > 7)
        throw std::runtime_error("machine.json: pci.index_data: bad function location");
    PciAddress at;
    at.bus = static_cast<uint8_t>(bus);
    at.device = static_cast<uint8_t>(device);
    at.function = static_cast<uint8_t>(function);
    return at;
}

uint32_t Dword(const std::vector<uint8_t>& config, uint32_t offset) {
    if (offset + 4 > config.size()) return 0xFFFFFFFFu;
    return config[offset] | config[offset + 1] << 8 | config[offset + 2] << 16 | uint32_t(config[offset + 3]) << 24;
}

}  // namespace

SimIndexDataPairs::SimIndexDataPairs(const nlohmann::json& pairs) {
    if (!pairs.is_array()) throw std::runtime_error("machine.json: pci.index_data is not a list");
    for (const auto& p : pairs) {
        Pair pair;
        pair.at = Location(p.at("function"));
        pair.index = Number(p.at("index"), "index", 0xFFC);
        pair.data = Number(p.at("data"), "data", 0xFFC);
        // A command listed twice keeps its last value.
        if (p.contains("answers"))
            for (const auto& a : p["answers"]) pair.answers[Number(a.at("index"), "index")] = Number(a.at("value"), "value");
        pairs_.push_back(std::move(pair));
    }
}

void SimIndexDataPairs::OverlayRead(const PciAddress& at, uint32_t offset, uint8_t* buffer, size_t length,
                                    const std::vector<uint8_t>& config) const {
    for (const Pair& p : pairs_) {
        if (p.at.bus != at.bus || p.at.device != at.device || p.at.function != at.function) continue;
        // An index register beyond the stored bytes reads as all ones, which selects an answer
        // only if 0xFFFFFFFF is listed.
        const auto answer = p.answers.find(Dword(config, p.index));
        if (answer == p.answers.end()) continue;
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t byte = p.data + i;
            // Testing byte >= offset first keeps the unsigned subtraction from wrapping. With data
            // 0xD4 and answer 0x00005222, a one-byte read at 0xD5 gets 0x52.
            if (byte >= offset && byte - offset < length)
                buffer[byte - offset] = static_cast<uint8_t>(answer->second >> (8 * i));
        }
    }
}

}  // namespace machine::sim
