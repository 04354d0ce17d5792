// Chip models in the configuration space of host bridges and processor
// nodes, as AMD and ATI parts have them. machine.json's "pci" object may add:
//   "registers": {"00:18.2": {"0x194": "0x00000000", ...}}
//       dwords set in a function's space at load (a register above 0xFF
//       widens the space to 4096 bytes);
//   "index_data": [{"function": "00:00.0", "index": "0x60", "data": "0x64",
//                   "values": {"0x50DF0": "0x0", ...}}]
//       a register file behind an index/data pair (an Intel host bridge's
//       message port 0xD0/0xD4 too): the data register answers the value
//       listed for the dword last written to the index register and keeps
//       what is written to it; an index without a value answers nothing
//       (the access fails, on the ports as all ones);
//       "unreadable": ["0x3B10598", ...] in the pair's object: indexes whose
//       data reads fail even after a write (a register that takes writes but
//       does not answer);
//       "smu": [{"message": "0x3B10528", "response": "0x3B10564", "arguments": "0x3B10598",
//                "answers": {"0x2": {"busy": 3, "response": "0x1", "words": ["0x2E3400"]},
//                            "0x3A": {"response": "0xFE"}, "0x36": {"never": true}}}]
//       in the pair's object: mailboxes of the system management unit in
//       that file. A message written to the message register is answered in
//       the response register after `busy` reads that answer 0 (busy), with
//       `words` put into the argument registers first; `never` keeps it busy;
//       a message without an answer is refused (0xFE);
//   "banked": [{"function": "00:18.2", "select": "00:18.1", "register": "0x10C",
//               "mask": "0x7", "banks": {"1": {"0x94": "0x...", ...}}}]
//       registers of a function that the dword at `register` of `select`
//       banks: selection 0 is the function's own bytes; any other selection
//       answers only its listed dwords (others read as all ones) and keeps
//       what is written; a select register inside the banked function
//       itself stays the function's own;
//   "thermal_select": [{"function": "00:18.3", "register": "0xE4",
//                       "readings": {"0x0": "0x1E5", "0x4": "0x1D0", ...}}]
//       a K8 thermal trip status register: the core and sensor selects it
//       holds (bits 2 and 6) choose which reading its temperature field
//       (bits 23:14) answers; a selection without a reading answers 0
//       there. Writes keep the function's own bytes; "unreadable": true
//       makes its reads fail (a node whose function 3 does not answer);
//   "extended_gate": ["00:18", ...]
//       processor nodes whose registers above 0xFF answer configuration
//       cycles on the ports only while bit 14 of register 0x8C of the
//       node's function 3 is set (enhanced-window and driver accesses are
//       not gated).
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/sim/chips.h"
#include "platform/machine/sim/pci.h"
#include "platform/machine/sim/sim.h"

namespace machine::sim {
namespace {

PciAddress Location(const std::string& text, bool withFunction) {
    unsigned bus = 0, device = 0, function = 0;
    char tail = 0;
    const int n = withFunction ? std::sscanf(text.c_str(), "%x:%x.%x%c", &bus, &device, &function, &tail)
                               : std::sscanf(text.c_str(), "%x:%x%c", &bus, &device, &tail);
    if (n != (withFunction ? 3 : 2) || bus > 0xFF || device > 0x1F || function > 7)
        throw std::runtime_error("machine.json: pci: bad location \"" + text + "\"");
    PciAddress at;
    at.bus = static_cast<uint8_t>(bus);
    at.device = static_cast<uint8_t>(device);
    at.function = static_cast<uint8_t>(function);
    return at;
}

PciAddress Location(const sim::Json& v, const std::string& key, bool withFunction = true) {
    return Location(ProfileText(v, key), withFunction);
}

// The key of an entry of a list under "pci" ("pci.banked[1]").
std::string Entry(const char* list, size_t i) { return std::string("pci.") + list + "[" + std::to_string(i) + "]"; }

uint32_t Number32(const sim::Json& v, const std::string& key) { return static_cast<uint32_t>(ChipNumber(v, 0xFFFFFFFFu, key)); }

bool Same(const PciAddress& a, const PciAddress& b) {
    return a.segment == b.segment && a.bus == b.bus && a.device == b.device && a.function == b.function;
}

// `path` names the list in an error ("pci.registers.00:18.3").
std::map<uint32_t, uint32_t> Dwords(const sim::Json& v, const std::string& path) {
    if (!v.is_object()) throw std::runtime_error("machine.json: pci: a register list is not an object");
    std::map<uint32_t, uint32_t> out;
    for (const auto& [key, value] : Entries(v)) out[Number32(key, path)] = Number32(value, path + "." + key);
    return out;
}

// The bytes of [offset, offset + length) that fall into the dwords of a
// register file; false when any byte has no dword.
bool ReadDwords(const std::map<uint32_t, uint32_t>& file, uint32_t base, uint32_t offset, uint8_t* buffer,
                size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const uint32_t at = offset + static_cast<uint32_t>(i);
        auto it = file.find(base + ((at - base) & ~3u));
        if (it == file.end()) return false;
        buffer[i] = static_cast<uint8_t>(it->second >> (((at - base) & 3u) * 8));
    }
    return true;
}

void WriteDwords(std::map<uint32_t, uint32_t>* file, uint32_t base, uint32_t offset, const uint8_t* buffer,
                 size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const uint32_t at = offset + static_cast<uint32_t>(i);
        uint32_t& dword = (*file)[base + ((at - base) & ~3u)];
        const int shift = static_cast<int>(((at - base) & 3u) * 8);
        dword = (dword & ~(0xFFu << shift)) | static_cast<uint32_t>(buffer[i]) << shift;
    }
}

bool Overlaps(uint32_t offset, size_t length, uint32_t reg) { return offset < reg + 4 && offset + length > reg; }

// An SMU mailbox behind an index/data pair: the message register starts a
// request, reads of the response register run it.
struct SmuAnswer {
    int busy = 0;  // reads that answer busy; -1: never answers
    uint32_t response = 0xFE;
    std::vector<uint32_t> words;
};

struct SmuMailbox {
    uint32_t message = 0, response = 0, arguments = 0;
    std::map<uint32_t, SmuAnswer> answers;
    bool pending = false;
    SmuAnswer current;

    explicit SmuMailbox(const sim::Json& cfg, const std::string& path)
        : message(Number32(cfg.at("message"), path + ".message")), response(Number32(cfg.at("response"), path + ".response")),
          arguments(Number32(cfg.at("arguments"), path + ".arguments")) {
        if (!cfg.contains("answers")) return;
        for (const auto& [key, a] : Entries(cfg["answers"])) {
            SmuAnswer answer;
            if (ProfileField(a, "never", path + ".answers." + key, false)) answer.busy = -1;
            const std::string at = path + ".answers." + key;
            if (a.contains("busy")) answer.busy = static_cast<int>(Number32(a["busy"], at + ".busy"));
            answer.response = a.contains("response") ? Number32(a["response"], at + ".response") : 1;
            if (a.contains("words"))
                for (const auto& w : ProfileList(a["words"], at + ".words")) answer.words.push_back(Number32(w, at + ".words"));
            if (answer.words.size() > 6) throw std::runtime_error("machine.json: pci: smu: more than six words");
            answers[Number32(key, path + ".answers")] = answer;
        }
    }
};

class IndexDataPair : public ConfigModel {
public:
    IndexDataPair(const sim::Json& cfg, const std::string& path)
        : at_(Location(cfg.at("function"), path + ".function")),
          index_(Number32(cfg.at("index"), path + ".index")),
          data_(Number32(cfg.at("data"), path + ".data")),
          values_(cfg.contains("values") ? Dwords(cfg["values"], path + ".values") : std::map<uint32_t, uint32_t>{}) {
        if (cfg.contains("smu")) {
            const auto& list = ProfileList(cfg["smu"], path + ".smu");
            for (size_t i = 0; i < list.size(); ++i) mailboxes_.emplace_back(list[i], path + ".smu[" + std::to_string(i) + "]");
        }
        if (cfg.contains("unreadable"))
            for (const auto& u : ProfileList(cfg["unreadable"], path + ".unreadable"))
                unreadable_.insert(Number32(u, path + ".unreadable"));
    }

    Result Access(SimPci& pci, const PciAddress& at, uint32_t offset, uint8_t* buffer, size_t length, bool write,
                  PciRoute) override {
        if (!Same(at, at_) || !Overlaps(offset, length, data_)) return Result::Pass;
        // Only whole accesses of the data register reach the file.
        if (offset != data_ || length != 4) return Result::Pass;
        uint8_t raw[4];
        if (!pci.Peek(at_, index_, raw, 4)) return Result::Fail;
        const uint32_t key = raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24;
        if (write) {
            const uint32_t value = buffer[0] | buffer[1] << 8 | buffer[2] << 16 | static_cast<uint32_t>(buffer[3]) << 24;
            values_[key] = value;
            for (SmuMailbox& m : mailboxes_) {
                if (key != m.message) continue;
                auto a = m.answers.find(value);
                m.current = a != m.answers.end() ? a->second : SmuAnswer{};
                m.pending = true;
            }
            return Result::Done;
        }
        for (SmuMailbox& m : mailboxes_) {
            if (key != m.response || !m.pending) continue;
            if (m.current.busy != 0) {
                if (m.current.busy > 0) --m.current.busy;
                std::memset(buffer, 0, 4);
                return Result::Done;
            }
            for (size_t i = 0; i < m.current.words.size(); ++i)
                values_[m.arguments + 4 * static_cast<uint32_t>(i)] = m.current.words[i];
            values_[m.response] = m.current.response;
            m.pending = false;
        }
        auto it = values_.find(key);
        if (it == values_.end() || unreadable_.count(key)) return Result::Fail;
        for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(it->second >> (8 * i));
        return Result::Done;
    }

private:
    PciAddress at_;
    uint32_t index_, data_;
    std::map<uint32_t, uint32_t> values_;
    std::vector<SmuMailbox> mailboxes_;
    std::set<uint32_t> unreadable_;
};

class BankedFunction : public ConfigModel {
public:
    BankedFunction(const sim::Json& cfg, const std::string& path)
        : at_(Location(cfg.at("function"), path + ".function")),
          select_(Location(cfg.at("select"), path + ".select")),
          register_(Number32(cfg.at("register"), path + ".register")),
          mask_(cfg.contains("mask") ? Number32(cfg["mask"], path + ".mask") : 0xFFFFFFFFu) {
        if (cfg.contains("banks"))
            for (const auto& [bank, regs] : Entries(cfg["banks"]))
                banks_[Number32(bank, path + ".banks")] = Dwords(regs, path + ".banks." + bank);
    }

    Result Access(SimPci& pci, const PciAddress& at, uint32_t offset, uint8_t* buffer, size_t length, bool write,
                  PciRoute) override {
        if (!Same(at, at_)) return Result::Pass;
        // A select register in the banked function itself (F3x1E8 choosing
        // what F3x1EC shows) is not behind its own bank.
        if (Same(select_, at_) && Overlaps(offset, length, register_)) return Result::Pass;
        uint8_t raw[4];
        if (!pci.Peek(select_, register_, raw, 4)) return Result::Pass;
        const uint32_t bank = (raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24) & mask_;
        if (bank == 0 || offset < 0x40) return Result::Pass;  // the header is not banked
        auto& file = banks_[bank];
        if (write) {
            WriteDwords(&file, 0, offset, buffer, length);
            return Result::Done;
        }
        if (!ReadDwords(file, 0, offset, buffer, length)) std::memset(buffer, 0xFF, length);
        return Result::Done;
    }

private:
    PciAddress at_, select_;
    uint32_t register_, mask_;
    std::map<uint32_t, std::map<uint32_t, uint32_t>> banks_;
};

class ThermalSelect : public ConfigModel {
public:
    ThermalSelect(const sim::Json& cfg, const std::string& path)
        : at_(Location(cfg.at("function"), path + ".function")),
          register_(Number32(cfg.at("register"), path + ".register")),
          readings_(cfg.contains("readings") ? Dwords(cfg["readings"], path + ".readings") : std::map<uint32_t, uint32_t>{}),
          unreadable_(ProfileField(cfg, "unreadable", path, false)) {}

    Result Access(SimPci& pci, const PciAddress& at, uint32_t offset, uint8_t* buffer, size_t length, bool write,
                  PciRoute) override {
        if (!Same(at, at_) || write || !Overlaps(offset, length, register_)) return Result::Pass;
        if (unreadable_) return Result::Fail;
        if (offset != register_ || length != 4) return Result::Pass;
        uint8_t raw[4];
        if (!pci.Peek(at_, register_, raw, 4)) return Result::Fail;
        uint32_t v = raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24;
        auto it = readings_.find(v & kSelects);
        const uint32_t reading = it != readings_.end() ? it->second & 0x3FFu : 0;
        v = (v & ~kTemperatureField) | reading << 14;
        for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(v >> (8 * i));
        return Result::Done;
    }

private:
    static constexpr uint32_t kSelects = 0x44;  // bit 6 sensor, bit 2 core
    static constexpr uint32_t kTemperatureField = 0x3FFu << 14;
    PciAddress at_;
    uint32_t register_;
    std::map<uint32_t, uint32_t> readings_;
    bool unreadable_;
};

class ExtendedGate : public ConfigModel {
public:
    ExtendedGate(const sim::Json& node, const std::string& key) : node_(Location(node, key, false)) {}

    Result Access(SimPci& pci, const PciAddress& at, uint32_t offset, uint8_t*, size_t, bool, PciRoute route) override {
        if (route != PciRoute::Ports || offset < 0x100 || at.bus != node_.bus || at.device != node_.device)
            return Result::Pass;
        PciAddress misc = node_;
        misc.function = 3;
        uint8_t control[4];
        // Bit 14 of F3x8C: extended configuration cycles through CF8.
        if (pci.Peek(misc, 0x8C, control, 4) && (control[1] & 0x40)) return Result::Pass;
        return Result::Fail;
    }

private:
    PciAddress node_;
};

}  // namespace

PciAddress ProfileLocation(const sim::Json& v, const std::string& key) { return Location(v, key); }

void AddBridgeModels(SimPci* pci, const sim::Json& j) {
    if (!j.is_object()) return;
    if (j.contains("registers")) {
        for (const auto& [location, regs] : Entries(j["registers"])) {
            const PciAddress at = Location(location, true);
            for (const auto& [reg, value] : Dwords(regs, "pci.registers." + location)) {
                const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
                if (!pci->Poke(at, reg, bytes, 4))
                    throw std::runtime_error("machine.json: pci: registers: no function " + location);
            }
        }
    }
    if (j.contains("extended_gate")) {
        const auto& list = ProfileList(j["extended_gate"], "pci.extended_gate");
        for (size_t i = 0; i < list.size(); ++i) pci->AddModel(std::make_unique<ExtendedGate>(list[i], Entry("extended_gate", i)));
    }
    if (j.contains("banked")) {
        const auto& list = ProfileList(j["banked"], "pci.banked");
        for (size_t i = 0; i < list.size(); ++i) pci->AddModel(std::make_unique<BankedFunction>(list[i], Entry("banked", i)));
    }
    if (j.contains("thermal_select")) {
        const auto& list = ProfileList(j["thermal_select"], "pci.thermal_select");
        for (size_t i = 0; i < list.size(); ++i) pci->AddModel(std::make_unique<ThermalSelect>(list[i], Entry("thermal_select", i)));
    }
    if (j.contains("index_data")) {
        const auto& list = ProfileList(j["index_data"], "pci.index_data");
        for (size_t i = 0; i < list.size(); ++i) pci->AddModel(std::make_unique<IndexDataPair>(list[i], Entry("index_data", i)));
    }
}

}  // namespace machine::sim
