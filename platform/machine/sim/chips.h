// Generic chip models of the simulated port space: byte register files that
// the register spaces of the library act on. Two shapes cover the index/data
// chips (super-I/O configuration ports, hardware-monitor index/data pairs)
// and the power-management style blocks of byte registers at consecutive
// ports, each with optional banks chosen by a bank-select register.
//
// machine.json "chips": [ ... ], each object one chip (numbers may be JSON
// numbers or strings, "0x.." hex):
//   "kind"          "indexed" (index/data ports) or "block" (consecutive ports);
//                   "gated_indexed" see sim/chips_legacy_bridges.cpp
//   indexed:
//     "index_port"  the index port; "data_port" the data port (default index + 1)
//     "unlock"      [bytes] key sequence written to the index port that opens
//                   the register file (none: always open); until then data
//                   reads give the default and data writes are dropped
//     "lock"        [bytes] key sequence written to the index port that closes it
//   block:
//     "base"        first port; "size" number of ports (default 256)
//   both:
//     "registers"   {"index": value} the register file (bank-independent part)
//     "bank_register" index (offset) of the bank-select register
//     "bank_mask"   bits of the bank-select value that choose the bank (default 0x0F)
//     "banked"      [[first, last], ...] the banked indices (default: all but
//                   the bank-select register)
//     "banks"       {"bank": {"index": value}} the banked registers
//     "read_only"   [indices] writes to these are dropped
//     "default"     value of a register that is not listed (default 0xFF)
// Written values are kept, so a test reads back what the program wrote.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/sim/json.h"

#include "platform/machine/machine.h"

namespace machine::sim {

// One access of the simulated port space, as the program made it.
struct PortAccess {
    uint16_t port;
    int size;       // 1, 2 or 4
    bool write;
    uint32_t value;  // written, or answered
};

class PortChip;

// The simulated port space (sim/ports.cpp) as tests see it: every access can
// be logged, so a test asserts what the program wrote and that it put back
// what it changed.
class SimPortSpace : public PortFacility {
public:
    virtual void SetLogging(bool on) = 0;
    // The accesses since logging was switched on or last taken, in order.
    virtual std::vector<PortAccess> TakeLog() = 0;
    // The chip model that decodes the port, or null (tests reach the
    // models behind the ports through it).
    virtual PortChip* ChipAt(uint16_t) { return nullptr; }
};

// A number from machine.json at key: a JSON number or a string in C
// notation, refused above max (a register or port of the profile is never
// cut to fit its width); the refusal names the key ("chips[0].registers.0x2F").
uint64_t ChipNumber(const sim::Json& v, uint64_t max, const std::string& key);

class PortChip {
public:
    virtual ~PortChip() = default;
    virtual bool Claims(uint16_t port) const = 0;
    virtual uint8_t ReadByte(uint16_t port) = 0;
    virtual void WriteByte(uint16_t port, uint8_t value) = 0;
};

// A byte register file with optional banks.
class RegisterFile {
public:
    // `path` names the chip in an error ("chips[0]").
    RegisterFile(const sim::Json& cfg, const std::string& path);
    uint8_t Read(uint32_t index) const;
    void Write(uint32_t index, uint8_t value);
    // The register as `bank` holds it, whichever bank is selected (a shared
    // register reads the same in every bank).
    uint8_t ReadInBank(uint32_t bank, uint32_t index) const;

private:
    bool Banked(uint32_t index) const;
    uint32_t Bank() const;

    std::map<uint32_t, uint8_t> shared_;
    std::map<uint32_t, std::map<uint32_t, uint8_t>> banks_;
    std::vector<std::pair<uint32_t, uint32_t>> bankedRanges_;
    std::set<uint32_t> readOnly_;
    bool hasBankRegister_ = false;
    uint32_t bankRegister_ = 0;
    uint32_t bankMask_ = 0x0F;
    uint8_t default_ = 0xFF;
};

class IndexedChip : public PortChip {
public:
    IndexedChip(const sim::Json& cfg, const std::string& path);
    bool Claims(uint16_t port) const override { return port == indexPort_ || port == dataPort_; }
    uint8_t ReadByte(uint16_t port) override;
    void WriteByte(uint16_t port, uint8_t value) override;
    bool Unlocked() const { return unlocked_; }

private:
    static void Advance(const std::vector<uint8_t>& key, size_t* progress, uint8_t value);

    uint16_t indexPort_, dataPort_;
    std::vector<uint8_t> unlockKey_, lockKey_;
    size_t unlockProgress_ = 0, lockProgress_ = 0;
    bool unlocked_ = true;
    uint8_t index_ = 0;
    uint8_t default_ = 0xFF;
    RegisterFile file_;
};

class BlockChip : public PortChip {
public:
    BlockChip(const sim::Json& cfg, const std::string& path);
    bool Claims(uint16_t port) const override { return port >= base_ && port - base_ < size_; }
    uint8_t ReadByte(uint16_t port) override { return file_.Read(static_cast<uint32_t>(port - base_)); }
    void WriteByte(uint16_t port, uint8_t value) override { file_.Write(static_cast<uint32_t>(port - base_), value); }

private:
    uint32_t base_, size_;
    RegisterFile file_;
};

// An index/data chip whose registers partly answer only behind a gate
// register (sim/chips_legacy_bridges.cpp: "kind": "gated_indexed").
std::unique_ptr<PortChip> MakeLegacyBridgeChip(const sim::Json& cfg, const std::string& path);

// The chips of a "chips" array; throws std::runtime_error on a bad entry.
std::vector<std::unique_ptr<PortChip>> MakeChips(const sim::Json& chips);

}  // namespace machine::sim
