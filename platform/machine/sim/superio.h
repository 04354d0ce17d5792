// Simulated super-I/O chips: the configuration ports of one chip (index and
// data at PORT and PORT + 1) behind the vendor's key, with global registers
// and logical devices chosen by register 7, and the hardware-monitor files
// that the chip decodes at the bases its logical devices name.
//
// machine.json "superio": [ ... ], each object one chip (numbers may be JSON
// numbers or strings, "0x.." hex):
//   "port"        0x2E or 0x4E (any port works; the ITE key depends on it)
//   "key"         "winbond" or "fintek" (0x87 0x87), "ite" (0x87 0x01 0x55
//                 0x55 at 0x2E, 0x87 0x01 0x55 0xAA elsewhere), "smsc" (0x55),
//                 "none" (always open), or [bytes]; written to the index port.
//                 Until the key, every read of either port gives 0xFF and
//                 data writes are dropped.
//   "exit"        "aa" (0xAA to the index port), "cr02" (bit 1 of
//                 configuration register 2 written as 1) or "none"; default
//                 "cr02" for the ITE key, "none" without a key, else "aa"
//   "globals"     {"index": value} registers below 0x30 (0x02, 0x07, 0x20-0x2F)
//   "devices"     {"device": {"index": value}} registers from 0x30 on, of
//                 the logical device that register 7 selects
//   "config_grid" an isadump grid of the configuration registers: below 0x30
//                 the globals, from 0x30 on the device its register 7 names
//   "default"     value of an unlisted register of the open chip (default 0)
//   "read_only"   [indices] global registers whose writes are dropped
//   "monitors"    [ ... ] register files decoded at a logical device's base:
//     "device"        the logical device
//     "shape"         "indexed" (index/data at base + 5 / base + 6),
//                     "block" (consecutive ports from the base), "banked"
//                     (a block whose bank-select register is at base + 9) or
//                     "paged" (an embedded controller's page register at the
//                     base, 0xFF while free, index at base + 1 and data at
//                     base + 2; register page << 8 | index of the file),
//                     "smbus_master" (the NCT6797's SMBus master at 0-0x0E,
//                     sim/smbus_monitors.h: its keys "master_ready",
//                     "master_done" and "slaves")
//                     or "mailbox" (an SCH56xx controller's mailbox at
//                     base + 0 to base + 8: the address at 6/7, a start
//                     write of 1 to offset 0, completion in bit 0 of offset
//                     8 and then of offset 1, both cleared by writing the
//                     bits back, the byte at offset 4; the file's registers
//                     are the controller's memory by 16-bit address)
//     "mailbox_polls" reads of offset 8 until a transaction completes
//                     (default 1)
//     "mailbox_fault" "never" (no transaction completes) or "stuck" (the
//                     second phase, bit 0 of offset 1, never comes)
//     "pages"         {"page": {"index": value}} registers of the paged shape
//     "page_busy"     the firmware holds a page: the next N reads of the page
//                     register give "page_holder" whatever was written, or
//                     every read with "stuck"
//     "page_holder"   the page the firmware holds (default 0x00)
//     "base_registers" [high, low] of the base (default [0x60, 0x61])
//     "base_mask"     applied to the base (default 0xFFF8)
//     "needs_active"  decoded only while bit 0 of register 0x30 is set
//                     (default true)
//     "index_offset", "data_offset" of the indexed shape (default 5, 6)
//     "size"          ports of a block (default 16)
//     "dump"          a banked dump (protocol-buffer text, NAME.pb.txt): its
//                     banks behind the bank register 0x4E, its configuration
//                     registers 0x20-0x2F and 0x30 for the chip unless given
//     "grid"          an isadump grid: the file's registers
//     "bank_grids"    {"bank": grid file} banks from isadump grids
//     and the keys of a register file (chips.h: "registers", "bank_register",
//     "bank_mask", "banked", "banks", "read_only", "default"), plus
//     "sequences"     {"index": [values]} reads give the values in turn, then
//                     the last one for ever
//     "selectors"     [{"index", "selector", "mask", "set", "clear"}] the
//                     register reads "set" while (selector & mask) is not 0,
//                     else "clear" (when given); the Winbond vendor register
//                     0x4F gives 0x5C with bit 7 of 0x4E set and 0xA3 without
//     "tachometers"   [{"count", "divisor", "from", "value"}] a fan too slow
//                     for small divisors: register "count" (in whichever
//                     bank) reads 0xFF, the counter overflowing, while the
//                     divisor field is below "from", then "value".
//                     "divisor" lists the field's pieces from its low bits
//                     up, each [register, shift, width] or [register, shift,
//                     width, bank] (the bank the piece lives in, else the
//                     one selected)
// A file name is relative to the profile directory (an absolute name is refused).
//
// Every configuration session (key to exit) is checked: the logical device
// selected on entry must be selected again on exit. CheckSuperIo reports
// what a probe left behind.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/sim/json.h"

#include "platform/machine/sim/chips.h"
#include "platform/machine/sim/sim.h"

namespace machine::sim {

// A block of ports behind a logical device's base whose registers have
// behaviour of their own (a protocol engine rather than a register file).
class MonitorPortModel {
public:
    virtual ~MonitorPortModel() = default;
    virtual int Size() const = 0;  // ports from the base
    virtual uint8_t Read(int offset) = 0;
    virtual void Write(int offset, uint8_t value) = 0;
};

// A register file with read attributes on top of its banks.
class MonitorRegisters {
public:
    // `path` names the monitor in an error ("superio[0].monitors[0]").
    MonitorRegisters(const sim::Json& cfg, const std::string& path);
    uint8_t Read(uint32_t index);
    void Write(uint32_t index, uint8_t value) { file_.Write(index, value); }
    // The stored value, without the read attributes.
    uint8_t Peek(uint32_t index) const { return file_.Read(index); }

private:
    struct Selector {
        uint32_t index, selector;
        uint8_t mask, set;
        int clear;  // -1: the file's own value
    };
    struct FieldPiece {
        uint32_t index;
        int shift, width;
        int bank;  // -1: the selected bank
    };
    struct Tachometer {
        uint32_t count;
        std::vector<FieldPiece> divisor;
        unsigned from;
        uint8_t value;
    };
    unsigned DivisorField(const Tachometer& t) const;

    RegisterFile file_;
    std::map<uint32_t, std::vector<uint8_t>> sequences_;
    std::map<uint32_t, size_t> sequenceNext_;
    std::vector<Selector> selectors_;
    std::vector<Tachometer> tachometers_;
};

class SuperIoChip : public PortChip {
public:
    // `path` names the chip in an error ("superio[0]").
    SuperIoChip(const sim::Json& cfg, const Profile& profile, const std::string& path = "superio");
    bool Claims(uint16_t port) const override;
    uint8_t ReadByte(uint16_t port) override;
    void WriteByte(uint16_t port, uint8_t value) override;

    uint16_t Port() const { return port_; }
    bool Keyed() const { return !key_.empty(); }
    bool Unlocked() const { return unlocked_; }
    uint8_t Global(uint8_t index) const;
    uint8_t DeviceRegister(uint8_t device, uint8_t index) const;
    // The monitor file of a logical device (the first one listed), or null.
    MonitorRegisters* Monitor(uint8_t device);
    // The protocol model at a logical device's base, or null.
    MonitorPortModel* Model(uint8_t device);

    // What was left wrong since the last call: sessions that ended with
    // another logical device selected than on entry, the chip still open,
    // register 7 changed since the last call.
    std::vector<std::string> TakeProblems();
    int Sessions() const { return sessions_; }

private:
    enum class Exit { AA, CR02, None };
    enum class Shape { Indexed, Block, Paged, Mailbox, Model };
    enum class MailboxFault { None, Never, Stuck };
    struct MonitorPort {
        uint8_t device;
        Shape shape;
        uint8_t high, low;
        uint16_t mask;
        bool needsActive;
        uint16_t indexOffset, dataOffset, size;
        std::unique_ptr<MonitorRegisters> file;
        std::unique_ptr<MonitorPortModel> model;  // the Model shape's
        uint8_t index = 0;
        uint8_t page = 0xFF;  // the paged shape's page register as written
        int busyReads = 0;    // -1: held for ever
        uint8_t holder = 0;
        // The mailbox shape: its nine registers and the transaction under way.
        uint8_t mailbox[9] = {};
        int mailboxPolls = 1;
        MailboxFault fault = MailboxFault::None;
        int pollsLeft = -1;  // -1: no transaction pending
    };

    int MonitorBase(const MonitorPort& m) const;  // -1 not decoded
    MonitorPort* MonitorAt(uint16_t port, int* offset);
    const MonitorPort* MonitorAt(uint16_t port, int* offset) const;
    // The page register (offset 0), index (1) and data (2) of the paged shape.
    static uint8_t PagedRead(MonitorPort& m, int offset);
    static void PagedWrite(MonitorPort& m, int offset, uint8_t value);
    static uint8_t MailboxRead(MonitorPort& m, int offset);
    static void MailboxWrite(MonitorPort& m, int offset, uint8_t value);
    uint8_t ConfigRead(uint8_t index) const;
    void ConfigWrite(uint8_t index, uint8_t value);
    void Lock();

    uint16_t port_;
    std::vector<uint8_t> key_;
    Exit exit_;
    size_t keyProgress_ = 0;
    bool unlocked_;
    uint8_t index_ = 0;
    uint8_t default_ = 0;
    std::map<uint8_t, uint8_t> globals_;
    std::map<uint8_t, std::map<uint8_t, uint8_t>> devices_;
    std::vector<uint8_t> readOnly_;
    std::vector<MonitorPort> monitors_;
    uint8_t entryDevice_ = 0;
    uint8_t markedDevice_ = 0;
    int sessions_ = 0;
    std::vector<std::string> problems_;
};

// The NCT6797's SMBus master with its slaves (sim/smbus_monitors.cpp).
std::unique_ptr<MonitorPortModel> MakeNct6797SmbusMaster(const sim::Json& cfg, const Profile& profile,
                                                         const std::string& path);

// The chips of a "superio" array; throws std::runtime_error on a bad entry.
std::vector<std::unique_ptr<PortChip>> MakeSuperIoChips(const Profile& profile);

// The registers of an isadump grid (a header line, then 16 rows
// "00: xx xx ..."; "XX" cells are left out), as a "registers" object.
sim::Json ParseIsaDumpGrid(const std::string& text);
// `key` names the file's key of machine.json in an error ("superio[0].grid").
sim::Json LoadIsaDumpGrid(const Profile& profile, const sim::Json& name, const std::string& key);
sim::Json LoadIsaDumpGrid(const std::string& path);  // a dump of its own, by path

// A banked dump in protocol-buffer text: "registers" (configuration
// registers) and "banks" ({"bank": {"index": value}}), as JSON objects.
struct BankedDump {
    sim::Json registers = sim::Json::object();
    sim::Json banks = sim::Json::object();
};
BankedDump ParseBankedDump(const std::string& text);
BankedDump LoadBankedDump(const Profile& profile, const sim::Json& name, const std::string& key);
BankedDump LoadBankedDump(const std::string& path);

// The port-log checker: the problems of every super-I/O chip at `ports`
// (SuperIoChip::TakeProblems), one line each; empty when every chip was left
// as found.
std::string CheckSuperIo(SimPortSpace& space, const std::vector<uint16_t>& ports = {0x2E, 0x4E});

}  // namespace machine::sim
