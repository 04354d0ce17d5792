// The simulated Apple System Management Controller: a key store loaded from
// a key dump (the format of tests/data/smc: "[KEY] type [ty  ] HEXTYPE len [ n]
// attr [AA] -> HEXBYTES", or "-> NOT READABLE" for a key that refuses to be
// read; a key without a line is absent), answered on the SMC's port
// protocol and, optionally, through the Boot Camp driver device.
//
// Port protocol (data 0x300, command and status 0x304): a command byte (0x10
// read, 0x11 write, 0x12 key by index, 0x13 key information) sets the status
// to 0x0C; each of the four key (or index) bytes written to the data port
// sets it to 0x04; then the count: a read with data to give sets 0x05 and
// keeps it there until the last byte is read (then 0x00); a key that is
// absent or not readable leaves 0x00, so the handshake for 0x05 never
// completes; a write takes count bytes, 0x04 after each, and stores them
// when the last one arrives.
//
// machine.json "apple_smc": {
//   "keys": "FILE"        the key dump, relative to the profile (none: no keys)
//   "values": {"KEY": "HEX"}  keys added or replaced after the dump
//   "ports": bool         the SMC answers on 0x300/0x304 (default true)
//   "hal_device": bool    "\\.\MacHALDriver" exists and answers from the
//                         same keys (default false)
//   "never_ready": bool   the status port always reads 0x00
//   "stop_key": "KEY", "stop_after": N
//                         a read of that key stops giving bytes after N: the
//                         status drops to 0x00 in the middle of the transfer
// }
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/chips.h"
#include "platform/machine/sim/sim.h"

namespace machine::sim {

class SmcKeys : public SmcKeyFacility {
public:
    struct Key {
        std::string type;  // four characters
        std::vector<uint8_t> value;
        bool readable = true;
    };
    bool ReadKey(const char key[4], uint8_t* out, size_t count) override;
    bool WriteKey(const char key[4], const uint8_t* data, size_t count) override;
    // Keys in name order, as the index command counts them.
    std::map<std::string, Key> keys;
    // Every write that reached a key, in order: (key, bytes).
    std::vector<std::pair<std::string, std::vector<uint8_t>>> written;
    std::mutex lock;
};

// Parses a key dump; throws std::runtime_error on a line it cannot read.
void LoadSmcKeyDump(const std::string& text, SmcKeys* keys);

class AppleSmcChip : public PortChip {
public:
    AppleSmcChip(std::shared_ptr<SmcKeys> keys, const sim::Json& cfg);
    bool Claims(uint16_t port) const override { return port == kData || port == kCommand; }
    uint8_t ReadByte(uint16_t port) override;
    void WriteByte(uint16_t port, uint8_t value) override;
    const std::shared_ptr<SmcKeys>& Keys() const { return keys_; }

    static constexpr uint16_t kData = 0x300;
    static constexpr uint16_t kCommand = 0x304;

private:
    void Start();  // the count has arrived: what the command answers
    enum class Phase { Idle, Key, Count, Reading, Writing } phase_ = Phase::Idle;
    std::shared_ptr<SmcKeys> keys_;
    bool neverReady_;
    std::string stopKey_;
    size_t stopAfter_ = 0;
    uint8_t command_ = 0, status_ = 0;
    uint8_t key_[4] = {};
    size_t keyBytes_ = 0, count_ = 0, done_ = 0;
    std::vector<uint8_t> data_;
};

// The SMC on the ports of "apple_smc" (none without it or with "ports":
// false).
std::vector<std::unique_ptr<PortChip>> MakeAppleSmcChips(const Profile& profile);
// The driver device's keys with "hal_device": those of the SMC on the
// ports when there is one, else loaded on their own; null otherwise.
std::shared_ptr<SmcKeyFacility> MakeMacHal(const Profile& profile, PortFacility* ports);

}  // namespace machine::sim
