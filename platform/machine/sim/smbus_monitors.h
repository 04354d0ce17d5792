// Register-file slaves of the simulated SMBus: hardware-monitor chips,
// temperature sensors and voltage regulators whose registers are bytes
// behind a command byte. A write sets the pointer with its first byte and
// stores the rest from there on; a read sends from the pointer on; both
// advance it, so a word read gives the register and the next one, low byte
// first.
//
// machine.json "smbus": {"slaves": [ ... ]}, each object one slave:
//   "address"   the 7-bit slave address
//   "bank_dump" an i2cdump file of several grids, grid N being bank N of
//               the banked registers (the first also the others)
//   "unreadable" [indices] registers whose reads the slave does not
//               acknowledge (a chip that drops off mid-reading)
//   "words"     {"command": word} commands with a 16-bit answer of their
//               own (PMBus readings): a read there sends the word, low byte
//               first, whatever the neighbouring registers hold
//   "blocks"    [{"command", "bytes", "when": [register, value]}] a read at
//               the command sends the count and the bytes (an SMBus block
//               read), while the register holds the value (always without
//               "when"); otherwise the command is a plain register
//   and the keys of a monitor register file (superio.h: "registers", the
//   banks, "read_only", "sequences", "selectors", "default", "grid", ...).
// They sit on the bus of the machine's first SMBus controller, beside the
// memory modules (smbus.h).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/machine/sim/smbus.h"
#include "platform/machine/sim/superio.h"

namespace machine::sim {

class RegisterSlave : public SmbusSlave {
public:
    // `path` names the slave in an error ("smbus.slaves[0]").
    RegisterSlave(uint8_t address, const sim::Json& cfg, const std::string& path);
    bool Answers(uint8_t address) const override { return address == address_; }
    bool Start(uint8_t address, bool read) override;
    bool Receive(uint8_t address, uint8_t byte) override;
    uint8_t Send(uint8_t address) override;
    MonitorRegisters& Registers() { return file_; }
    // Every register write, (register, value), in order: what a test reads
    // back of the bank selections a pass made.
    std::vector<std::pair<uint8_t, uint8_t>> written;
    // Registers whose read phase is not acknowledged.
    std::set<uint8_t> unreadable;

private:
    struct Block {
        std::vector<uint8_t> bytes;
        int whenRegister = -1;
        uint8_t whenValue = 0;
    };
    const Block* BlockAt(uint8_t command);

    uint8_t address_;
    MonitorRegisters file_;
    uint8_t pointer_ = 0;
    bool pointerNext_ = false;
    std::map<uint8_t, uint16_t> words_;
    std::map<uint8_t, Block> blocks_;
    uint8_t readStart_ = 0;  // the command of the read phase under way
    size_t readSent_ = 0;    // bytes sent in it
};

// The SMBus master of the NCT6797 super-I/O in front of register slaves of
// its own bus: a superio monitor of shape "smbus_master" with the keys
//   "slaves"        [ ... ] register slaves as above
//   "master_ready"  reads of the state register 0x0E that show the master
//                   busy (bit 0 clear) before each transaction may start
//                   (default 0), or "never"
//   "master_done"   reads of the status register 0x09 that show the
//                   transaction running before it ends (default 0), or
//                   "never"
// Registers: 0 data, 2, 3 command, 4 control (0x80 starts a transaction),
// 5 slave address (7 bits), 6 protocol (7: read byte), 9 status (0 done; a
// slave that does not answer leaves 0x04 until 0xFF is written), 0x0E state.
class Nct6797SmbusMaster : public MonitorPortModel {
public:
    Nct6797SmbusMaster(const sim::Json& cfg, const Profile& profile, const std::string& path);
    int Size() const override { return 0x0F; }
    uint8_t Read(int offset) override;
    void Write(int offset, uint8_t value) override;
    SmbusBus& Bus() { return bus_; }
    int stateReads = 0;   // reads of 0x0E
    int statusReads = 0;  // reads of 0x09
    int transactions = 0;

private:
    SmbusBus bus_;
    uint8_t regs_[0x0F] = {};
    int readyPolls_ = 0, donePolls_ = 0;  // -1: never
    int readyLeft_ = 0, doneLeft_ = 0;
};

// One register slave of a slave list entry.
std::unique_ptr<SmbusSlave> MakeRegisterSlave(const Profile& profile, const sim::Json& entry, const std::string& path);

// Whether the profile lists register slaves.
bool HasRegisterSlaves(const Profile& profile);
// The profile's register slaves; throws std::runtime_error on a bad entry.
std::vector<std::unique_ptr<SmbusSlave>> MakeRegisterSlaves(const Profile& profile);

}  // namespace machine::sim
