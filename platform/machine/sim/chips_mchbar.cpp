#include "platform/machine/sim/chips_mchbar.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/machine/sim/pci.h"
#include "platform/machine/sim/sim.h"

namespace machine::sim {
namespace {

uint64_t Number(const nlohmann::json& v, const std::string& key, uint64_t max = 0xFFFFFFFFu) {
    return ProfileNumber(v, "pci.mchbar." + key, max);
}

PciAddress Location(const nlohmann::json& v) {
    unsigned bus = 0, device = 0, function = 0;
    char tail = 0;
    if (!v.is_string() || sscanf(v.get<std::string>().c_str(), "%x:%x.%x%c", &bus, &device, &function, &tail) != 3 ||
        bus > 0xFF || device > 31 || function > 7)
        throw std::runtime_error("machine.json: pci.mchbar: bad function location");
    PciAddress at;
    at.bus = static_cast<uint8_t>(bus);
    at.device = static_cast<uint8_t>(device);
    at.function = static_cast<uint8_t>(function);
    return at;
}

// Windows larger than this belong to no memory controller modelled here.
constexpr uint64_t kMaxWindow = 1u << 20;

}  // namespace

SimMchbarMemory::SimMchbarMemory(std::unique_ptr<MemoryFacility> inner, SimPci* pci, const nlohmann::json& windows)
    : inner_(std::move(inner)), pci_(pci) {
    if (!windows.is_array()) throw std::runtime_error("machine.json: pci.mchbar must be an array");
    for (const auto& w : windows) {
        Window win;
        win.at = Location(w.value("function", nlohmann::json("00:00.0")));
        if (w.contains("register")) win.reg = static_cast<uint32_t>(Number(w["register"], "register", 0xFC));
        if (w.contains("mask")) win.mask = static_cast<uint32_t>(Number(w["mask"], "mask"));
        win.enableReg = w.contains("enable_register") ? static_cast<uint32_t>(Number(w["enable_register"], "enable_register", 0xFC))
                                                       : win.reg;
        if (w.contains("enable_bit")) win.enableBit = static_cast<uint32_t>(Number(w["enable_bit"], "enable_bit", 31));
        if (w.contains("size")) win.size = static_cast<uint32_t>(Number(w["size"], "size", kMaxWindow));
        if (win.size < 4) throw std::runtime_error("machine.json: pci.mchbar: a window needs a size");
        win.bytes.assign(win.size, 0);
        for (const auto& d : w.value("dwords", nlohmann::json::array())) {
            if (!d.contains("name") || !d["name"].is_string() || d["name"].get<std::string>().empty())
                throw std::runtime_error("machine.json: pci.mchbar: every dword names its register");
            const uint64_t width = d.contains("width") ? Number(d["width"], "width", 8) : 4;
            if (width != 1 && width != 2 && width != 4 && width != 8)
                throw std::runtime_error("machine.json: pci.mchbar: a register is 1, 2, 4 or 8 bytes wide");
            const uint64_t offset = Number(d.at("offset"), "offset", win.size - width);
            const uint64_t value = Number(d.at("value"), "value", width == 8 ? UINT64_MAX : (1ull << (8 * width)) - 1);
            for (uint64_t i = 0; i < width; ++i) win.bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        }
        windows_.push_back(std::move(win));
    }
}

SimMchbarMemory::Window* SimMchbarMemory::Decoding(uint64_t address, size_t length, uint64_t* offset) {
    for (auto& w : windows_) {
        uint8_t b[4];
        if (!pci_->Peek(w.at, w.enableReg, b, 4)) continue;
        uint32_t enable = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
        if (!((enable >> w.enableBit) & 1)) continue;
        if (!pci_->Peek(w.at, w.reg, b, 4)) continue;
        uint64_t base = (b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24) & w.mask;
        if (base == 0 || address < base || address - base > w.size || length > w.size - (address - base)) continue;
        *offset = address - base;
        return &w;
    }
    return nullptr;
}

bool SimMchbarMemory::Read(uint64_t address, void* buffer, size_t length) {
    uint64_t offset;
    if (Window* w = Decoding(address, length, &offset)) {
        memcpy(buffer, &w->bytes[offset], length);
        return true;
    }
    return inner_ && inner_->Read(address, buffer, length);
}

bool SimMchbarMemory::Write(uint64_t address, const void* buffer, size_t length) {
    uint64_t offset;
    if (Window* w = Decoding(address, length, &offset)) {
        memcpy(&w->bytes[offset], buffer, length);
        return true;
    }
    return inner_ && inner_->Write(address, buffer, length);
}

void SimMchbarMemory::NoteQueriedRange(uint64_t address, uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    queried_.push_back({address, length});
}

std::vector<QueriedRange> SimMchbarMemory::TakeQueriedRanges() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<QueriedRange> out;
    out.swap(queried_);
    return out;
}

std::unique_ptr<MemoryFacility> WithMchbarWindows(std::unique_ptr<MemoryFacility> inner, SimPci* pci,
                                                  const nlohmann::json& profileJson) {
    if (!pci || !profileJson.is_object() || !profileJson.contains("pci") || !profileJson["pci"].contains("mchbar"))
        return inner;
    return std::make_unique<SimMchbarMemory>(std::move(inner), pci, profileJson["pci"]["mchbar"]);
}

}  // namespace machine::sim
