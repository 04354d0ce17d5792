/*
 * Builds the port-space models of several platform controllers from their machine.json entries and
 * answers byte accesses to them. Each model keeps its registers in a register file, and the port
 * code turns protocol steps, such as setting an address or firing a trigger, into reads and writes
 * of that file. State carries over between accesses, so the address or command has to be written
 * before the data port or trigger that uses it.
 */
#include "platform/machine/sim/platform_chips.h"
#include "platform/machine/sim/uguru.h"

#include <cctype>
#include <stdexcept>
#include <string>

namespace machine::sim {

using json = sim::Json;

namespace {

// The whole block of `span` ports has to lie below 0x10000: with a span of 3, base 0xFFFD still
// fits, while 0xFFFE throws.
uint16_t Port(const json& cfg, const char* key, const std::string& path, uint16_t fallback, uint32_t span) {
    const uint64_t p = cfg.contains(key) ? ChipNumber(cfg[key], UINT64_MAX, path + "." + key) : fallback;
    if (p + span > 0x10000) throw std::runtime_error(std::string("machine.json: chip ") + key + " out of range");
    return static_cast<uint16_t>(p);
}

std::vector<uint8_t> HexBytes(const std::string& text) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ',') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::runtime_error("machine.json: bad hex text");
        digits += c;
    }
    // Separators are already gone here, so digits pair up across them: "1 23 4" gives 0x12, 0x34.
    // The limit of 64 digits matches the 32-byte data area that a trigger fills.
    if (digits.size() % 2 || digits.size() > 64) throw std::runtime_error("machine.json: a mailbox answer is 1-32 bytes");
    for (size_t i = 0; i < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

// `ports_` gets this object as its backing, so register accesses decoded from the protocol come
// back through the private Read and Write below.
AcpiEcChip::AcpiEcChip(const json& cfg, const std::string& path) : file_(cfg, path), ports_(*this) {
    ports_.neverReady = ProfileField(cfg, "never_ready", path, false);
    ports_.stuckAfterWrites = static_cast<int>(cfg.contains("stuck_after_writes") ? ChipNumber(cfg["stuck_after_writes"], INT32_MAX, path + ".stuck_after_writes") : 0);
}

bool AcpiEcChip::Read(uint8_t index, uint8_t* value) {
    *value = file_.Read(index);
    return true;
}

bool AcpiEcChip::Write(uint8_t index, uint8_t value) {
    file_.Write(index, value);
    written.emplace_back(index, value);
    return true;
}

EeePcEcChip::EeePcEcChip(const json& cfg, const std::string& path)
    : base_(Port(cfg, "base", path, 0x381, 3)), file_(cfg, path) {}

uint8_t EeePcEcChip::ReadByte(uint16_t port) {
    switch (port - base_) {
        case 0: return static_cast<uint8_t>(address_ >> 8);
        case 1: return static_cast<uint8_t>(address_);
        default: return file_.Read(address_);
    }
}

void EeePcEcChip::WriteByte(uint16_t port, uint8_t value) {
    switch (port - base_) {
        // Only the high half changes: 0x1234 becomes 0xAB34 after writing 0xAB. Data accesses
        // leave the address alone, so repeated ones reach the same register.
        case 0: address_ = static_cast<uint16_t>((address_ & 0x00FF) | value << 8); break;
        case 1: address_ = static_cast<uint16_t>((address_ & 0xFF00) | value); break;
        default:
            file_.Write(address_, value);
            written.emplace_back(address_, value);
            break;
    }
}

NvidiaMcpMailbox::NvidiaMcpMailbox(const json& cfg, const std::string& path)
    : base_(Port(cfg, "base", path, 0, 0x100)), file_(cfg, path) {
    if (cfg.contains("answers"))
        for (auto& [k, v] : Entries(cfg["answers"])) {
            const uint64_t command = ChipNumber(json(k), UINT64_MAX, path + ".answers");
            if (command > 0xFF) throw std::runtime_error("machine.json: a mailbox command is a byte");
            answers_[static_cast<uint8_t>(command)] = HexBytes(ProfileText(v, path + ".answers." + k));
        }
}

void NvidiaMcpMailbox::WriteByte(uint16_t port, uint8_t value) {
    const uint32_t offset = port - base_;
    file_.Write(offset, value);
    // Any value written here triggers. As wide writes are split low byte first, a word written at
    // 0x2E fires with the previous command still in 0x2F.
    if (offset != 0x2E) return;
    ++commands;
    auto it = answers_.find(file_.Read(0x2F));
    // A short answer is padded with zeros, so two bytes fill 0x80 and 0x81 and clear 0x82 to 0x9F.
    for (uint32_t i = 0; i < 32; ++i)
        file_.Write(0x80 + i, it == answers_.end() ? 0xEE : i < it->second.size() ? it->second[i] : 0);
    // Command and status share this register, so the command must be written again before the next
    // trigger; otherwise command 0 is looked up.
    if (it != answers_.end()) file_.Write(0x2F, 0);
}

std::unique_ptr<PortChip> MakePlatformChip(const std::string& kind, const json& cfg, const std::string& path) {
    if (kind == "acpi_ec") return std::make_unique<AcpiEcChip>(cfg, path);
    if (kind == "eeepc_ec") return std::make_unique<EeePcEcChip>(cfg, path);
    if (kind == "nvidia_mcp") return std::make_unique<NvidiaMcpMailbox>(cfg, path);
    if (kind == "uguru") return MakeUGuruChip(cfg, path);
    return nullptr;
}

}  // namespace machine::sim
