/*
 * Simulates a Mac's system management controller as a byte-at-a-time state machine over a key
 * store. The store is filled from a key dump and then from single values in the profile; the chip
 * on the ports and the driver facility can share one store, and their reads and writes take its
 * mutex. A program sends a command, four key bytes and a count, which WriteByte collects; Start
 * then settles the answer, and ReadByte hands it out or WriteByte gathers the data to store.
 * status_ mirrors phase_ for the polling program, so the two have to change together.
 */
#include "platform/machine/sim/apple_smc.h"

#include <cstring>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace machine::sim {
namespace {

using json = sim::Json;

constexpr uint8_t kStatusIdle = 0x00;
constexpr uint8_t kStatusCommandTaken = 0x0C;
constexpr uint8_t kStatusByteTaken = 0x04;
constexpr uint8_t kStatusByteReady = 0x05;

enum : uint8_t { kRead = 0x10, kWrite = 0x11, kByIndex = 0x12, kInfo = 0x13 };

std::vector<uint8_t> Hex(const std::string& text, const std::string& where) {
    std::vector<uint8_t> out;
    if (text.size() % 2) throw std::runtime_error("smc: odd hex value at " + where);
    for (size_t i = 0; i < text.size(); i += 2) {
        size_t used = 0;
        int v = -1;
        try {
            v = std::stoi(text.substr(i, 2), &used, 16);
        } catch (const std::exception&) {
        }
        // stoi stops at the first character that is no hex digit, so "3G" converts with used at 1
        // and is refused here. A conversion that throws leaves v at -1.
        if (used != 2 || v < 0) throw std::runtime_error("smc: bad hex value at " + where);
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// The text between "label [" and the next "]".
std::string Field(const std::string& line, const char* label) {
    const size_t at = line.find(std::string(label) + " [");
    if (at == std::string::npos) return std::string();
    // Skips the label, the space and the bracket: for "type [ui8 ]" found at 0, from is 4 + 2 = 6
    // and the result is "ui8 " with its padding.
    const size_t from = at + std::strlen(label) + 2, to = line.find(']', from);
    return to == std::string::npos ? std::string() : line.substr(from, to - from);
}

std::shared_ptr<SmcKeys> LoadKeys(const Profile& profile, const json& cfg) {
    auto keys = std::make_shared<SmcKeys>();
    if (cfg.contains("keys")) LoadSmcKeyDump(ProfileFile(profile, cfg["keys"], "apple_smc.keys"), keys.get());
    if (cfg.contains("values"))
        for (auto& [k, v] : Entries(cfg["values"])) {
            // The port protocol collects exactly four key bytes, so a name of another length could
            // never be asked for.
            if (k.size() != 4) throw std::runtime_error("apple_smc: key \"" + k + "\" is not four characters");
            // Changes an entry of the dump in place, so its type survives and a key marked NOT
            // READABLE becomes readable. A key new here has an empty type, which the information
            // command pads with spaces.
            SmcKeys::Key& key = keys->keys[k];
            key.value = Hex(ProfileText(v, "apple_smc.values." + k), k);
            key.readable = true;
        }
    return keys;
}

const json* Config(const Profile& profile) {
    if (!profile.json.contains("apple_smc")) return nullptr;
    const json& cfg = profile.json["apple_smc"];
    if (!cfg.is_object()) throw std::runtime_error("machine.json: apple_smc is not an object");
    return &cfg;
}

}  // namespace

void LoadSmcKeyDump(const std::string& text, SmcKeys* keys) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A carriage return left from a CRLF dump would otherwise end up in the hex value and make
        // its length odd.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only lines that open with a four-character name in brackets are entries; headings and
        // blank lines are passed over without an error.
        if (line.size() < 6 || line[0] != '[' || line[5] != ']') continue;
        const std::string where = "line " + std::to_string(number);
        const size_t arrow = line.find("-> ");
        if (arrow == std::string::npos) throw std::runtime_error("smc: no value at " + where);
        SmcKeys::Key key;
        key.type = Field(line, "type");
        const std::string value = line.substr(arrow + 3);
        if (value.rfind("NOT READABLE", 0) == 0)
            key.readable = false;
        else
            key.value = Hex(value, where);
        // A name listed twice keeps its last line, since the assignment replaces the whole entry.
        keys->keys[line.substr(1, 4)] = std::move(key);
    }
}

bool SmcKeys::ReadKey(const char key[4], uint8_t* out, size_t count) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = keys.find(std::string(key, 4));
    if (it == keys.end() || !it->second.readable) return false;
    // A count longer than the value reads zeros past its end.
    for (size_t i = 0; i < count; ++i) out[i] = i < it->second.value.size() ? it->second.value[i] : 0;
    return true;
}

// Replaces the whole value, so its length becomes count. The readable flag is not consulted: an
// unreadable key takes the write and still refuses reads. An absent key is neither created nor
// logged.
bool SmcKeys::WriteKey(const char key[4], const uint8_t* data, size_t count) {
    std::lock_guard<std::mutex> guard(lock);
    const std::string name(key, 4);
    auto it = keys.find(name);
    if (it == keys.end()) return false;
    it->second.value.assign(data, data + count);
    written.emplace_back(name, it->second.value);
    return true;
}

AppleSmcChip::AppleSmcChip(std::shared_ptr<SmcKeys> keys, const json& cfg)
    : keys_(std::move(keys)), neverReady_(ProfileField(cfg, "never_ready", "apple_smc", false)) {
    stopKey_ = ProfileField(cfg, "stop_key", "apple_smc", "");
    if (cfg.contains("stop_after")) stopAfter_ = static_cast<size_t>(ProfileNumber(cfg["stop_after"], "apple_smc.stop_after", 32));
}

uint8_t AppleSmcChip::ReadByte(uint16_t port) {
    // never_ready masks only the status; the state machine behind it runs on as usual.
    if (port == kCommand) return neverReady_ ? kStatusIdle : status_;
    if (phase_ != Phase::Reading || done_ >= data_.size()) return 0xFF;
    const uint8_t b = data_[done_++];
    // Checked after the byte is taken, so with stop_after 2 and a count of 6 the second byte is
    // still delivered, the status then drops to idle and the third read gives 0xFF.
    const bool stopped = !stopKey_.empty() && stopKey_ == std::string(reinterpret_cast<char*>(key_), 4) &&
                         done_ >= stopAfter_;
    if (done_ == data_.size() || stopped) {
        phase_ = Phase::Idle;
        status_ = kStatusIdle;
    }
    return b;
}

void AppleSmcChip::WriteByte(uint16_t port, uint8_t value) {
    if (port == kCommand) {
        command_ = value;
        // A command byte restarts the exchange from any phase, so a half-finished write is dropped
        // without reaching the store.
        keyBytes_ = 0;
        const bool known = value == kRead || value == kWrite || value == kByIndex || value == kInfo;
        phase_ = known ? Phase::Key : Phase::Idle;
        status_ = known ? kStatusCommandTaken : kStatusIdle;
        return;
    }
    switch (phase_) {
        case Phase::Key:
            key_[keyBytes_++] = value;
            status_ = kStatusByteTaken;
            if (keyBytes_ == 4) phase_ = Phase::Count;
            break;
        case Phase::Count:
            count_ = value;
            Start();
            break;
        case Phase::Writing:
            data_.push_back(value);
            status_ = kStatusByteTaken;
            // count_ is at least 1 here because Start never enters Writing for a zero count. The
            // store sees the data in one call, once it is complete.
            if (data_.size() == count_) {
                keys_->WriteKey(reinterpret_cast<char*>(key_), data_.data(), data_.size());
                phase_ = Phase::Idle;
                status_ = kStatusIdle;
            }
            break;
        default: break;
    }
}

// Runs once per command, when the count byte arrives. Each case either fills data_ and sets
// answered, or leaves the program with an idle status.
void AppleSmcChip::Start() {
    data_.clear();
    done_ = 0;
    const char* key = reinterpret_cast<char*>(key_);
    bool answered = false;
    switch (command_) {
        case kRead:
            data_.resize(count_);
            // ReadKey takes the store's lock itself. The mutex is not recursive, so this case must
            // not hold it, unlike the two below that walk the map directly.
            answered = keys_->ReadKey(key, data_.data(), count_);
            // ReadByte can only stop after handing out a byte, so a stop after zero bytes has to
            // be refused before the transfer starts.
            if (stopAfter_ == 0 && stopKey_ == std::string(key, 4)) answered = false;
            break;
        case kWrite:
            phase_ = Phase::Writing;
            status_ = count_ ? kStatusByteTaken : kStatusIdle;
            if (!count_) phase_ = Phase::Idle;
            return;
        case kByIndex: {
            std::lock_guard<std::mutex> guard(keys_->lock);
            // The four key bytes are a big-endian index here: 00 00 00 02 selects the third name
            // in map order.
            const uint32_t index = static_cast<uint32_t>(key_[0]) << 24 | key_[1] << 16 | key_[2] << 8 | key_[3];
            if (index < keys_->keys.size()) {
                auto it = keys_->keys.begin();
                std::advance(it, index);
                data_.assign(it->first.begin(), it->first.end());
                data_.resize(count_);
                answered = true;
            }
            break;
        }
        case kInfo: {
            std::lock_guard<std::mutex> guard(keys_->lock);
            auto it = keys_->keys.find(std::string(key, 4));
            if (it != keys_->keys.end()) {
                data_.push_back(static_cast<uint8_t>(it->second.value.size()));
                std::string type = it->second.type;
                type.resize(4, ' ');
                data_.insert(data_.end(), type.begin(), type.end());
                // The answer is one length byte and four type characters, cut or zero-filled to
                // the count: a count of 6 adds one zero, a count of 1 gives the length alone.
                data_.resize(count_);
                answered = true;
            }
            break;
        }
        default: break;
    }
    // A zero count leaves data_ empty. Entering Reading then would show a ready status that no
    // data read could clear.
    const bool reading = answered && !data_.empty();
    phase_ = reading ? Phase::Reading : Phase::Idle;
    status_ = reading ? kStatusByteReady : kStatusIdle;
}

std::vector<std::unique_ptr<PortChip>> MakeAppleSmcChips(const Profile& profile) {
    std::vector<std::unique_ptr<PortChip>> out;
    const json* cfg = Config(profile);
    if (!cfg) return out;
    // With hal_device set as well, loading is left to MakeMacHal.
    if (!ProfileField(*cfg, "ports", "apple_smc", true)) {
        // Keys that nothing reaches are read all the same: a broken dump
        // is refused whatever the machine's ports.
        if (!ProfileField(*cfg, "hal_device", "apple_smc", false)) LoadKeys(profile, *cfg);
        return out;
    }
    out.push_back(std::make_unique<AppleSmcChip>(LoadKeys(profile, *cfg), *cfg));
    return out;
}

std::shared_ptr<SmcKeyFacility> MakeMacHal(const Profile& profile, PortFacility* ports) {
    const json* cfg = Config(profile);
    if (!cfg || !ProfileField(*cfg, "hal_device", "apple_smc", false)) return nullptr;
    // Sharing the chip's store lets a write through the ports show up in the driver's reads, and
    // the other way round.
    if (auto* space = dynamic_cast<SimPortSpace*>(ports))
        if (auto* chip = dynamic_cast<AppleSmcChip*>(space->ChipAt(AppleSmcChip::kCommand))) return chip->Keys();
    return LoadKeys(profile, *cfg);
}

}  // namespace machine::sim
