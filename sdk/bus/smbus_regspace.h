// SMBus register spaces: the common base of every SMBus host-controller
// engine. A request (CSMBusRequest) runs under the machine-wide SMBus access
// mutex and is mapped onto six transaction primitives that each engine
// implements in its own way, after the engine's preparation hook.
//
// Conventions shared by every engine:
//   - slave: the 7-bit address (0x50 is the first SPD EEPROM);
//   - command: 0..0xFF is the SMBus command byte; 0x100..0x1FF names the
//     upper 256-byte page of an SPD EEPROM at 0x50..0x57 and is accepted
//     only by the engines that select SPD pages (CSPDPageSelect);
//   - a block buffer holds at least 32 bytes; block reads deliver at most 32;
//   - the request wrappers leave the caller's outputs untouched on failure.
#pragma once

#include <cstdint>

#include "sdk/core/regspace.h"

class CKMDriver;

// Upper bound of an SMBus block transfer.
constexpr int kSMBusBlockMax = 32;

class CSMBusRegisterSpace : public CRegisterSpace {
public:
    // Type REGSPACE_SMBUS, access mutex "Access_SMBUS.HTP.Method", 2000 ms.
    explicit CSMBusRegisterSpace(CIOSpace* parent);

    // Dispatch by request code; every accepted code runs Prepare once first.
    int Process(CIORequest* request) override;

    // The primitives (no mutex). The base versions answer 0, and -1 for the
    // block transfers (an engine without block transfers).
    virtual int HostReadByte(uint8_t slave, uint32_t command, uint8_t* out);
    virtual int HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high);
    virtual int HostReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer);
    virtual int HostWriteByte(uint8_t slave, uint32_t command, uint8_t value);
    virtual int HostWriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high);
    virtual int HostWriteBlock(uint8_t slave, uint32_t command, const uint8_t* buffer, int length);
    // Runs before the first primitive of every request.
    virtual void Prepare() {}

    // Request wrappers: one request each, through Execute.
    int ReadByte(uint8_t slave, uint32_t command, uint8_t* out);
    int ReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high);
    // Commands first, first + 1, ...: the number of bytes read (0 when the
    // request fails); a failed byte does not stop the run.
    int ReadBytes(uint8_t slave, uint32_t firstCommand, uint8_t* buffer, int count);
    // The engine's block result (bytes read, -1 without block reads), 0 when
    // the request fails.
    int ReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer);
    int WriteByte(uint8_t slave, uint32_t command, uint8_t value);

    uint32_t GetControllerId() const { return controllerId; }
    void SetControllerId(uint32_t id) { controllerId = id; }

    // The root's driver client when the parent is a port window, else null:
    // the condition of the driver-first transactions.
    CKMDriver* PortDriver() const;

    uint32_t controllerId = 0xFFFFFFFFu;  // (PCI vendor << 16) | device, -1 unset
};

// The SPD page convention of the engines that know memory-module pages.
// EEPROMs of 512 bytes (DDR4 and the LPDDR3/4 types) answer at 0x50..0x57
// and show one 256-byte page at a time; a write to 0x36 selects page 0 for
// every EEPROM of the bus, one to 0x37 page 1.
//
// On the older 256-byte EEPROMs the addresses 0x30..0x37 are write-protect
// commands instead (0x30 | slot sets the permanent protection of the module
// in that slot), so a page select there would damage a module. The
// selector therefore sends page selects only on a bus it knows to carry
// paging EEPROMs: one whose caller asked for an upper page, or on which a
// memory-type byte (SPD byte 2) of a paging type was read.
//
// DDR5 modules carry an SPD hub at 0x50..0x57 instead: its own registers at
// commands 0..0x7F (register 0 and 1 hold its device type 0x51 0x18), and at
// 0x80..0xFF one 128-byte page of its 1024-byte memory, the page chosen by
// bits 2-0 of its register 11 (bit 3 clear: one-byte addressing). At a hub,
// commands 0..0x3FF name the bytes of that memory, so a module is read from
// offset 0 as every other SPD device. A slave is taken for a hub only after
// its first two bytes read as the hub's type: a write to register 11 of an
// EEPROM would overwrite its SPD byte 11.
class CSPDPageSelect {
public:
    // What must happen before a primitive, and the command to send.
    struct Step {
        uint32_t command = 0;
        int eepromPage = -1;  // page to select at 0x36/0x37 first, or -1
        int hubPage = -1;     // page to write into the hub's register 11 first, or -1
    };
    static constexpr uint8_t kHubPageRegister = 11;

    // The SPD slave's kind is not known yet: the engine reads a word at
    // command 0 and hands it to Identify before planning.
    bool NeedsIdentity(uint8_t slave) const;
    void Identify(uint8_t slave, bool ok, uint8_t low, uint8_t high);
    // How a primitive of `span` bytes (1 or 2) on (slave, command) runs:
    // false when it must fail at once (an upper page at a slave that is no
    // SPD device, a command beyond the device, a word across a hub page).
    bool Plan(uint8_t slave, uint32_t command, int span, Step* step);
    // The page is selected (or the attempt made: its result is not known).
    void Selected(int page) { page_ = page; }
    // The hub's page register holds `page` (-1: not known).
    void HubSelected(uint8_t slave, int page);
    // After a successful byte read of (slave, reduced command) on page 0.
    void Observe(uint8_t slave, uint32_t reduced, int page, uint8_t value);
    // Unknown pages: the next SPD access selects its page explicitly. What
    // each slave is stays known.
    void Forget();
    int Page() const { return page_; }
    bool Pages() const { return pages_; }
    bool IsHub(uint8_t slave) const;

private:
    enum class Kind : uint8_t { Unknown, Eeprom, Hub };
    int page_ = -1;       // selected EEPROM page, -1 unknown
    bool pages_ = false;  // the bus carries paging EEPROMs
    Kind kind_[8] = {};   // per SPD address 0x50..0x57
    int hubPage_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

// The SPD page convention around one primitive of `span` bytes on an engine
// whose own transfers are `readWord(slave, command, &low, &high)` and
// `writeByte(slave, command, value)` (primitives, no mutex): identifies an
// SPD slave met for the first time, selects the page when it must (a byte
// write of 0 at command 0 to 0x36 or 0x37, or the page into a DDR5 hub's
// register 11) and gives the command to use; false when the primitive must
// fail at once. An engine whose page-select write reports whether the
// EEPROMs took it passes `selectMustSucceed`: a failed select then fails the
// primitive and leaves the page unknown, so the next access selects again.
template <class ReadWord, class WriteByte>
bool PlanSPDAccess(CSPDPageSelect& pages, uint8_t slave, uint32_t command, int span, uint32_t* reduced,
                   ReadWord readWord, WriteByte writeByte, bool selectMustSucceed) {
    // Beyond every device's range: fails before the bus is touched (a hub
    // has 0x400 bytes, every other slave 0x100).
    const bool spd = slave >= 0x50 && slave <= 0x57;
    if (command > 0x3FF || (!spd && command > 0xFF)) return false;
    if (pages.NeedsIdentity(slave)) {
        // Bytes 0 and 1: an EEPROM's first SPD bytes, or a hub's device type.
        uint8_t low = 0, high = 0;
        bool ok = readWord(slave, 0u, &low, &high) != 0;
        pages.Identify(slave, ok, low, high);
    }
    CSPDPageSelect::Step step;
    if (!pages.Plan(slave, command, span, &step)) return false;
    if (step.eepromPage >= 0) {
        bool ok = writeByte(static_cast<uint8_t>(step.eepromPage ? 0x37 : 0x36), 0u, static_cast<uint8_t>(0)) != 0;
        if (selectMustSucceed && !ok) return false;
        pages.Selected(step.eepromPage);
    }
    if (step.hubPage >= 0) {
        // Without the page in place the bytes would be another page's.
        bool ok = writeByte(slave, static_cast<uint32_t>(CSPDPageSelect::kHubPageRegister),
                            static_cast<uint8_t>(step.hubPage)) != 0;
        pages.HubSelected(slave, ok ? step.hubPage : -1);
        if (!ok) return false;
    }
    *reduced = step.command;
    return true;
}
