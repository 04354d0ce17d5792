/*
 * Turns the profile's "chips" array into port models backed by byte registers. MakeChips picks a
 * model by kind, and the constructors check each number as they parse it, so a bad profile fails
 * at load with the path of the entry. At run time an indexed chip first passes index-port writes
 * through its unlock and lock sequences, then uses the stored index for data-port accesses, while
 * a block chip uses the port's offset from its base. Both end in RegisterFile, which picks the
 * shared or the banked map from the current value of the bank-select register.
 */
#include "platform/machine/sim/chips.h"

#include <stdexcept>

#include "platform/machine/sim/platform_chips.h"
#include "platform/machine/sim/sim.h"

namespace machine::sim {

using json = sim::Json;

namespace {
// `at` names the key in a refusal ("chips[0].registers.0x2F: ").
uint64_t Number(const json& v, const std::string& at) {
    // The unsigned form is tried first, since a number above the signed 64-bit range would look
    // negative through the signed one.
    if (const auto* n = v.get_ptr<const json::number_unsigned_t*>()) return *n;
    if (const auto* n = v.get_ptr<const json::number_integer_t*>()) {
        if (*n < 0) throw std::runtime_error("machine.json: " + at + "not a number from 0 up: " + v.dump());
        return static_cast<uint64_t>(*n);
    }
    if (const auto* text = v.get_ptr<const std::string*>()) {
        const std::string& s = *text;
        size_t used = 0;
        uint64_t n = 0;
        try {
            // Base 0 takes the base from the prefix: "0x2F" is 47, "47" is 47 and "010" is 8.
            n = std::stoull(s, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        // Text left over after the number is refused too: "12zz" stops with used at 2 of 4. A
        // conversion that threw arrives here with used at 0.
        if (used == 0 || used != s.size()) throw std::runtime_error("machine.json: " + at + "not a number: " + s);
        return n;
    }
    throw std::runtime_error("machine.json: " + at + "not a number: " + v.dump());
}
}  // namespace

// Callers cast the result to a narrower type, so max must not exceed what that type holds.
uint64_t ChipNumber(const json& v, uint64_t max, const std::string& key) {
    const uint64_t n = Number(v, key + ": ");
    if (n > max)
        throw std::runtime_error("machine.json: " + key + ": " + v.dump() + " is out of range (at most " + std::to_string(max) + ")");
    return n;
}

namespace {

uint8_t Byte(const json& v, const std::string& key) {
    uint64_t n = Number(v, key + ": ");
    if (n > 0xFF) throw std::runtime_error("machine.json: " + key + ": not a byte: " + v.dump());
    return static_cast<uint8_t>(n);
}

void ReadRegisters(const json& obj, const std::string& path, std::map<uint32_t, uint8_t>* out) {
    if (!obj.is_object()) throw std::runtime_error("machine.json: chip registers must be an object");
    // The object's key is text, wrapped as JSON so that it goes through the same parser. "0x10"
    // and "16" therefore name one register, and the one visited later wins.
    for (auto& [k, v] : Entries(obj))
        (*out)[static_cast<uint32_t>(ChipNumber(json(k), 0xFFFFFFFF, path))] = Byte(v, path + "." + k);
}

// An absent list gives an empty key, which IndexedChip takes to mean that there is no such
// sequence.
std::vector<uint8_t> ReadKey(const json& cfg, const char* name, const std::string& path) {
    std::vector<uint8_t> key;
    if (cfg.contains(name)) {
        const json& list = ProfileList(cfg[name], path + "." + name);
        for (size_t i = 0; i < list.size(); ++i)
            key.push_back(Byte(list[i], path + "." + name + "[" + std::to_string(i) + "]"));
    }
    return key;
}

}  // namespace

RegisterFile::RegisterFile(const json& cfg, const std::string& path) {
    const auto at = [&](const char* key) { return path + "." + key; };
    default_ = cfg.contains("default") ? Byte(cfg["default"], at("default")) : 0xFF;
    if (cfg.contains("registers")) ReadRegisters(cfg["registers"], at("registers"), &shared_);
    // Without a select register Banked() is false for every index, so anything listed under
    // "banks" is loaded but not reached.
    if (cfg.contains("bank_register")) {
        hasBankRegister_ = true;
        bankRegister_ = static_cast<uint32_t>(ChipNumber(cfg["bank_register"], 0xFFFFFFFF, at("bank_register")));
    }
    if (cfg.contains("bank_mask")) bankMask_ = static_cast<uint32_t>(ChipNumber(cfg["bank_mask"], 0xFFFFFFFF, at("bank_mask")));
    if (cfg.contains("banked"))
        for (const json& r : ProfileList(cfg["banked"], at("banked"))) {
            if (!r.is_array() || r.size() != 2) throw std::runtime_error("machine.json: banked ranges are [first, last]");
            // Both ends belong to the range: [0x50, 0x5F] banks sixteen registers.
            bankedRanges_.emplace_back(static_cast<uint32_t>(ChipNumber(r[0], 0xFFFFFFFF, at("banked"))),
                                       static_cast<uint32_t>(ChipNumber(r[1], 0xFFFFFFFF, at("banked"))));
        }
    if (cfg.contains("banks"))
        for (auto& [bank, regs] : Entries(cfg["banks"]))
            ReadRegisters(regs, at("banks") + "." + bank,
                          &banks_[static_cast<uint32_t>(ChipNumber(json(bank), 0xFFFFFFFF, at("banks")))]);
    if (cfg.contains("read_only"))
        for (const json& v : ProfileList(cfg["read_only"], at("read_only")))
            readOnly_.insert(static_cast<uint32_t>(ChipNumber(v, 0xFFFFFFFF, at("read_only"))));
}

bool RegisterFile::Banked(uint32_t index) const {
    // The select register has to stay shared: Bank() looks it up in shared_, and a banked one
    // could not be found without knowing the bank first.
    if (!hasBankRegister_ || index == bankRegister_) return false;
    if (bankedRanges_.empty()) return true;
    for (const auto& [first, last] : bankedRanges_)
        if (index >= first && index <= last) return true;
    return false;
}

uint32_t RegisterFile::Bank() const {
    auto it = shared_.find(bankRegister_);
    // A select register with no stored value means bank 0, not default_. With the default mask
    // 0x0F a stored 0x81 selects bank 1.
    uint32_t select = it != shared_.end() ? it->second : 0;
    return select & bankMask_;
}

uint8_t RegisterFile::Read(uint32_t index) const { return ReadInBank(Bank(), index); }

uint8_t RegisterFile::ReadInBank(uint32_t bankNumber, uint32_t index) const {
    if (Banked(index)) {
        // Uses find and not operator[], so reading an unlisted bank or register gives default_
        // without creating it. Write does create both on demand.
        auto bank = banks_.find(bankNumber);
        if (bank == banks_.end()) return default_;
        auto it = bank->second.find(index);
        return it != bank->second.end() ? it->second : default_;
    }
    auto it = shared_.find(index);
    return it != shared_.end() ? it->second : default_;
}

void RegisterFile::Write(uint32_t index, uint8_t value) {
    // Holds for the index in every bank. A select register listed as read-only keeps the bank
    // fixed.
    if (readOnly_.count(index)) return;
    if (Banked(index))
        banks_[Bank()][index] = value;
    else
        shared_[index] = value;
}

// Members are initialized in the order the class declares them, and this depends on it: dataPort_
// defaults from indexPort_, and unlocked_ starts true only if unlockKey_ came out empty.
IndexedChip::IndexedChip(const json& cfg, const std::string& path)
    : indexPort_(static_cast<uint16_t>(ChipNumber(cfg.at("index_port"), 0xFFFF, path + ".index_port"))),
      dataPort_(static_cast<uint16_t>(cfg.contains("data_port") ? ChipNumber(cfg["data_port"], 0xFFFF, path + ".data_port")
                                                                 : indexPort_ + 1u)),
      unlockKey_(ReadKey(cfg, "unlock", path)),
      lockKey_(ReadKey(cfg, "lock", path)),
      unlocked_(unlockKey_.empty()),
      default_(cfg.contains("default") ? Byte(cfg["default"], path + ".default") : 0xFF),
      file_(cfg, path) {}

// Matches a key one byte at a time. The key must not be empty and *progress must be below its
// size, which is why callers reset it once a key is complete.
void IndexedChip::Advance(const std::vector<uint8_t>& key, size_t* progress, uint8_t value) {
    if (value == key[*progress])
        ++*progress;
    else
        *progress = value == key[0] ? 1 : 0;
}

uint8_t IndexedChip::ReadByte(uint16_t port) {
    if (port == indexPort_) return unlocked_ ? index_ : default_;
    return unlocked_ ? file_.Read(index_) : default_;
}

void IndexedChip::WriteByte(uint16_t port, uint8_t value) {
    // Data-port writes leave the key progress alone, so they may fall between the bytes of a
    // sequence.
    if (port != indexPort_) {
        if (unlocked_) file_.Write(index_, value);
        return;
    }
    // While locked, index-port bytes count only towards the unlock key; index_ keeps its old
    // value, even on the byte that completes the key.
    if (!unlocked_) {
        Advance(unlockKey_, &unlockProgress_, value);
        if (unlockProgress_ == unlockKey_.size()) {
            unlocked_ = true;
            unlockProgress_ = 0;
            lockProgress_ = 0;
        }
        return;
    }
    // An open chip cannot tell a lock byte from an index, so the earlier bytes of the sequence
    // also land in index_. Only the completing byte is kept out.
    if (!lockKey_.empty()) {
        Advance(lockKey_, &lockProgress_, value);
        if (lockProgress_ == lockKey_.size()) {
            // A chip without an unlock key stays open, as there would be no sequence to reopen it
            // and Advance cannot take an empty key.
            unlocked_ = unlockKey_.empty();
            lockProgress_ = 0;
            return;
        }
    }
    index_ = value;
}

// Registers, banks and read-only entries are offsets from base: with base 0x4000, port 0x4005 is
// register 5.
BlockChip::BlockChip(const json& cfg, const std::string& path)
    : base_(static_cast<uint32_t>(ChipNumber(cfg.at("base"), 0xFFFFFFFF, path + ".base"))),
      size_(cfg.contains("size") ? static_cast<uint32_t>(ChipNumber(cfg["size"], 0xFFFFFFFF, path + ".size")) : 256u),
      file_(cfg, path) {
    if (base_ > 0xFFFF || size_ == 0 || base_ + size_ > 0x10000) throw std::runtime_error("machine.json: chip ports out of range");
}

// The result keeps the order of the array, and each chip's position becomes the path used in its
// errors.
std::vector<std::unique_ptr<PortChip>> MakeChips(const json& chips) {
    std::vector<std::unique_ptr<PortChip>> out;
    if (!chips.is_array()) throw std::runtime_error("machine.json: chips must be an array");
    for (size_t i = 0; i < chips.size(); ++i) {
        const json& c = chips[i];
        const std::string path = "chips[" + std::to_string(i) + "]";
        const std::string kind = ProfileField(c, "kind", path, "");
        try {
            if (kind == "indexed")
                out.push_back(std::make_unique<IndexedChip>(c, path));
            else if (kind == "block")
                out.push_back(std::make_unique<BlockChip>(c, path));
            else if (kind == "gated_indexed")
                out.push_back(MakeLegacyBridgeChip(c, path));
            else if (auto chip = MakePlatformChip(kind, c, path))
                out.push_back(std::move(chip));
            else
                throw std::runtime_error("unknown chip kind \"" + kind + "\"");
        } catch (const json::exception& e) {
            // A missing required field such as "index_port" throws the JSON library's own type,
            // turned here into the runtime_error callers are promised. Errors that already are
            // runtime_error pass through unchanged.
            throw std::runtime_error(std::string("machine.json: chip: ") + e.what());
        }
    }
    return out;
}

}  // namespace machine::sim
