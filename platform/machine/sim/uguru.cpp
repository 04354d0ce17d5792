/*
 * Plays the chip's side of a handshake over a command/status port and a data port. Writes step a
 * phase machine through bank, index and count, then data reads hand out bytes until the count or
 * the configured stop is reached. Delays are counted in status reads, so they pass only while the
 * program polls.
 */
#include "platform/machine/sim/uguru.h"

#include <stdexcept>

namespace machine::sim {
namespace {

using json = sim::Json;

constexpr uint8_t kReady = 0x01;
constexpr uint8_t kBusy = 0x02;
constexpr uint8_t kBlockRead = 0x1A;

int Number(const json& cfg, const char* key, const std::string& path, int fallback) {
    return cfg.contains(key) ? static_cast<int>(ChipNumber(cfg[key], INT32_MAX, path + "." + key)) : fallback;
}

}  // namespace

UGuruChip::UGuruChip(const json& cfg, const std::string& path)
    : generation_(Number(cfg, "generation", path, 1)),
      busyReads_(Number(cfg, "busy_reads", path, 0)),
      readyReads_(Number(cfg, "ready_reads", path, 0)),
      readyStopsAfter_(Number(cfg, "ready_stops_after", path, -1)) {
    if (generation_ != 1 && generation_ != 2) throw std::runtime_error("machine.json: uguru generation must be 1 or 2");
    if (cfg.contains("values"))
        for (auto& [bank, entries] : Entries(cfg["values"])) {
            // The lookup creates the bank even when its entries are empty, so it counts as listed
            // and its indices read 0.
            auto& b = values_[static_cast<int>(ChipNumber(json(bank), INT32_MAX, path + ".values") & 0xFF)];
            for (auto& [index, v] : Entries(entries))
                b[static_cast<int>(ChipNumber(json(index), INT32_MAX, path + ".values." + bank) & 0xFF)] =
                    static_cast<uint8_t>(ChipNumber(v, 0xFF, path + ".values." + bank + "." + index));
        }
}

uint8_t UGuruChip::Value(int bank, int index) const {
    auto b = values_.find(bank);
    if (b == values_.end()) return 0xFF;
    // The index wraps within the bank: from 0xFE, a count of 4 reads 0xFE, 0xFF, 0x00, 0x01.
    auto v = b->second.find(index & 0xFF);
    return v == b->second.end() ? 0 : v->second;
}

void UGuruChip::Offer() { readyIn_ = readyReads_; }

uint8_t UGuruChip::ReadByte(uint16_t port) {
    if (port == kCommand) {
        uint8_t status = 0;
        if (busyLeft_ > 0) {
            status |= kBusy;
            --busyLeft_;
        }
        // With ready_reads 2, two polls count down to 0 and the third shows ready, which stays
        // until a data read or a new command.
        if (readyIn_ == 0)
            status |= kReady;
        else if (readyIn_ > 0)
            --readyIn_;
        return status;
    }
    if (phase_ != Phase::Data) return 0xFF;
    // Readiness is not checked, so a read ahead of the ready bit still consumes the byte.
    const uint8_t b = Value(bank_, index_ + given_);
    ++given_;
    readyIn_ = -1;
    // Tested after counting the byte, so a limit of 0 acts like 1; a negative one disables the
    // stop.
    const bool stopped = readyStopsAfter_ >= 0 && given_ >= readyStopsAfter_;
    if (given_ < count_ && !stopped)
        Offer();
    else
        phase_ = Phase::Idle;
    return b;
}

void UGuruChip::WriteByte(uint16_t port, uint8_t value) {
    busyLeft_ = busyReads_;
    if (port == kCommand) {
        readyIn_ = -1;
        if (generation_ == 1) {
            bank_ = value;
            phase_ = Phase::Index;
        } else {
            phase_ = value == kBlockRead ? Phase::Bank : Phase::Idle;
        }
        return;
    }
    switch (phase_) {
        case Phase::Bank:
            bank_ = value;
            phase_ = Phase::Index;
            return;
        case Phase::Index:
            index_ = value;
            if (generation_ == 2) {
                phase_ = Phase::Count;
                return;
            }
            count_ = 1;
            break;
        case Phase::Count: count_ = value; break;
        default: return;
    }
    given_ = 0;
    if (Listed(bank_) && count_ > 0) {
        phase_ = Phase::Data;
        Offer();
    } else {
        // readyIn_ is still -1 from the command write, so an unlisted bank or a zero count never
        // shows ready.
        phase_ = Phase::Idle;
    }
}

std::unique_ptr<PortChip> MakeUGuruChip(const json& cfg, const std::string& path) {
    return std::make_unique<UGuruChip>(cfg, path);
}

}  // namespace machine::sim
