// The simulated uGuru of abit boards behind 0xE0 (data) and 0xE4 (command
// and status). Status bit 1 (busy) is set after each byte the program
// writes and clears after "busy_reads" status reads; bit 0 (ready) comes
// after "ready_reads" status reads once the chip has a byte to give, and
// goes with the byte.
//
//   first generation: the bank is written to 0xE4, the index to 0xE0, then
//     one byte is read from 0xE0;
//   second generation: 0x1A to 0xE4, then bank, index and count to 0xE0,
//     then count bytes from index on are read from 0xE0.
// A bank that "values" does not list never gets ready; an index of a listed
// bank that is not listed reads 0.
//
// machine.json "chips" entry:
//   "kind": "uguru", "generation": 1 or 2 (default 1),
//   "values": {"bank": {"index": value}},
//   "busy_reads": N, "ready_reads": N (default 0 each),
//   "ready_stops_after": k   the ready bit never comes again after the
//                            k-th byte a block read has given
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "platform/machine/sim/json.h"

#include "platform/machine/sim/chips.h"

namespace machine::sim {

class UGuruChip : public PortChip {
public:
    // `path` names the chip in an error ("chips[0]").
    UGuruChip(const sim::Json& cfg, const std::string& path);
    bool Claims(uint16_t port) const override { return port == kData || port == kCommand; }
    uint8_t ReadByte(uint16_t port) override;
    void WriteByte(uint16_t port, uint8_t value) override;

    static constexpr uint16_t kData = 0xE0;
    static constexpr uint16_t kCommand = 0xE4;

private:
    bool Listed(int bank) const { return values_.count(bank) != 0; }
    uint8_t Value(int bank, int index) const;
    // The chip has a byte to give from now on.
    void Offer();
    enum class Phase { Idle, Bank, Index, Count, Data } phase_ = Phase::Idle;
    int generation_;
    std::map<int, std::map<int, uint8_t>> values_;
    int busyReads_, readyReads_;
    int readyStopsAfter_ = -1;
    int busyLeft_ = 0;
    int readyIn_ = -1;  // status reads until ready, -1: nothing to give
    int bank_ = 0, index_ = 0, count_ = 0, given_ = 0;
};

std::unique_ptr<PortChip> MakeUGuruChip(const sim::Json& cfg, const std::string& path);

}  // namespace machine::sim
