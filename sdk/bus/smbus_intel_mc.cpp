// The SMBus engines of Intel server memory controllers, driven through the
// configuration registers of a memory-controller function.
#include "platform/win32/time.h"
#include "sdk/bus/pci_regspace.h"
#include "sdk/bus/smbus_engines.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"

namespace {

// Drives SMBus transfers by reading and writing the command and status registers that a
// memory-controller function keeps in PCI configuration space. A Host call checks the slave and
// command and, on the Haswell-EP and Skylake-SP engines, has PageFor settle the SPD page first;
// the transfer routines below it then write a command word, poll the status and pick out the data.
// All register traffic passes through ReadConfig and WriteConfig, which turn functionAddress into
// bus, device and function. The Sandy Bridge-EP and Skylake-SP transfers run from here save a
// register before changing it and write it back afterwards, on failure too.
int Bus(uint32_t address) { return static_cast<int>((address >> 16) & 0xFF); }
int Device(uint32_t address) { return static_cast<int>((address >> 11) & 0x1F); }
int Function(uint32_t address) { return static_cast<int>((address >> 8) & 7); }

// SMBus device types (slave bits 6:3) that the engines with typed slaves
// serve. The SPD page-select addresses 0x36/0x37 (type 0x6) are reached
// only by the engines' own page selects.
constexpr uint32_t kTypeThermal = 0x3, kTypeEeprom = 0xA, kTypeB = 0xB;
// Splits a 7-bit slave address: 0x53 gives type 0xA here and number 3 from NumberOf, while 0x36
// gives type 0x6, which Served turns down.
uint32_t TypeOf(uint8_t slave) { return (slave >> 3) & 0xF; }
uint32_t NumberOf(uint8_t slave) { return slave & 7u; }
bool Served(uint8_t slave) {
    const uint32_t t = TypeOf(slave);
    return t == kTypeThermal || t == kTypeEeprom || t == kTypeB;
}

// The module number of the 5000X and E8500 engines; the SPD device type
// (0xA) is implied.
constexpr uint8_t kMaxModule = 7;

// The 5000X and E8500 status bits.
constexpr uint16_t kBusy = 1u << 12, kError = 1u << 13, kWriteDone = 1u << 14, kReadValid = 1u << 15;
// Bit 27 lies between the module number in bits 26:24 and the type bits above it, so setting or
// clearing it leaves the rest of a command word as it was.
constexpr uint32_t kStartBit = 1u << 27;

// Sandy Bridge-EP: status, command and configuration bits.
constexpr uint32_t kSnbDone = 1u << 31, kSnbWriteDone = 1u << 30, kSnbError = 1u << 29, kSnbBusy = 1u << 28;
constexpr uint32_t kSnbClockOverride = 1u << 27;
// These count register reads, not time. kRecoveryPolls bounds both the clock toggles and the
// status polls that follow a restart.
constexpr int kReadPolls = 100000, kWritePolls = 10000, kRecoveryPolls = 1000;

// Skylake-SP: status and command bits.
constexpr uint32_t kSkxBusy = 1u << 0, kSkxError = 1u << 1, kSkxReadValid = 1u << 2, kSkxWriteDone = 1u << 3;
// A Skylake-SP command word holds the offset in bits 7:0 and the whole 7-bit slave address in bits
// 14:8, with the write flag directly above it in bit 15.
constexpr uint32_t kSkxClockOverride = 1u << 29, kSkxKept = 1u << 20, kSkxStart = 1u << 19, kSkxWord = 1u << 17,
                   kSkxWrite = 1u << 15;

}  // namespace

// ---------------------------------------------------------------- configuration access

bool CIntelMCSMBusRegisterSpace::ReadConfig(int reg, uint32_t* value) {
    *value = 0xFFFFFFFFu;
    // The all-ones value stored first is what a caller sees if it ignores a failure at this point.
    if (!configSpace) return false;
    // The masks drop bit 31 and the low byte, so 0x80809B00 gives bus 128, device 19, function 3.
    const int b = Bus(functionAddress), d = Device(functionAddress), f = Function(functionAddress);
    // The type decides the cast, because the two configuration spaces are separate classes, each
    // with its own dword access.
    if (configSpace->GetType() == REGSPACE_PCI)
        return static_cast<CPCIRegisterSpace*>(configSpace)->ReadConfigDword(b, d, f, reg, value) != 0;
    if (configSpace->GetType() == REGSPACE_PCIE)
        return static_cast<CPCIExpressRegisterSpace*>(configSpace)->ReadConfigDword(b, d, f, reg, value) != 0;
    // A space of any other type cannot reach configuration registers, so the access counts as
    // failed.
    return false;
}

// Picks the space the same way as ReadConfig. False means the write was not carried out, and
// callers end the transfer on it, except where they are only putting a register back.
bool CIntelMCSMBusRegisterSpace::WriteConfig(int reg, uint32_t value) {
    if (!configSpace) return false;
    const int b = Bus(functionAddress), d = Device(functionAddress), f = Function(functionAddress);
    if (configSpace->GetType() == REGSPACE_PCI)
        return static_cast<CPCIRegisterSpace*>(configSpace)->WriteConfigDword(b, d, f, reg, value) != 0;
    if (configSpace->GetType() == REGSPACE_PCIE)
        return static_cast<CPCIExpressRegisterSpace*>(configSpace)->WriteConfigDword(b, d, f, reg, value) != 0;
    return false;
}

// ---------------------------------------------------------------- 5000X, E8500

uint16_t Intel_5000X_SMBusRegisterSpace::Status() {
    uint32_t v = 0;
    // A failed read becomes 0xFFFF, which has busy and error set: a wait for idle runs on to its
    // limit, and a final check sees an error.
    return ReadConfig(statusRegister, &v) ? static_cast<uint16_t>(v) : 0xFFFF;
}

// Returns true once a whileSet bit has dropped or an untilAny bit has risen, and false when
// pollCount runs out. With untilAny at 0 it simply waits for idle. True says only that the wait
// ended, so callers still test for errors.
bool Intel_5000X_SMBusRegisterSpace::Poll(uint16_t whileSet, uint16_t untilAny, int sleepMs, uint16_t* status) {
    for (int i = 0; i < pollCount; ++i) {
        *status = Status();
        if ((*status & whileSet) != whileSet || (*status & untilAny)) return true;
        Sleep(static_cast<DWORD>(sleepMs));
    }
    return false;
}

// Raises the start bit over the command already in the register and checks that the engine took
// it. The caller must have written the command word beforehand.
bool Intel_5000X_SMBusRegisterSpace::Start(uint16_t refused) {
    for (int i = 0; i < pollCount; ++i) {
        uint32_t v = 0;
        if (!ReadConfig(commandRegister, &v) || !WriteConfig(commandRegister, v | kStartBit)) return false;
        ReadConfig(commandRegister, &v);
        const uint16_t s = Status();
        // Taken means busy without an error and without the completion bit in refused, which is
        // read valid for a read and write done for a write. A completion bit seen here would
        // otherwise pass for the end of the new transfer.
        if ((s & kBusy) && !(s & (kError | refused))) return true;
        // Not taken: the start bit goes down again before the next try, so
        // the engine sees a fresh edge.
        WriteConfig(commandRegister, v & ~kStartBit);
    }
    return false;
}

int Intel_5000X_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    *out = 0;
    // The slave is a module number from 0 to 7, not a bus address: 0x50 is refused, and module 0
    // stands for it.
    if (command > 0xFF || slave > kMaxModule) return 0;
    // Module 2 at offset 0x10 gives 0xA2100000; Start later turns that into 0xAA100000.
    const uint32_t value = (0xA0u | slave) << 24 | command << 16;
    // With a separate start the command can be loaded before the engine is idle, since only the
    // start bit sets it going. Otherwise the command write itself begins the transfer, so the wait
    // for idle has to come first.
    if (separateStart) {
        uint16_t s = 0;
        if (!WriteConfig(commandRegister, value) || !Poll(kBusy, 0, 0, &s) || !Start(kReadValid)) return 0;
    } else {
        uint16_t s = 0;
        if (!Poll(kBusy, 0, 0, &s) || !WriteConfig(commandRegister, value)) return 0;
    }
    uint16_t s = 0;
    if (!Poll(kBusy, kReadValid, 0, &s)) return 0;
    // The poll may end on busy dropping in a word that does not show read valid yet. A fresh
    // status supplies both the verdict and the data byte in its low eight bits.
    s = Status();
    if (!(s & kReadValid) || (s & kError)) return 0;
    *out = static_cast<uint8_t>(s);
    return 1;
}

int Intel_5000X_SMBusRegisterSpace::HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) {
    // A command beyond 8 bits would run into the module and type fields.
    if (command > 0xFF || slave > kMaxModule) return 0;
    // Bit 0 sets a write apart from a read. Module 1, offset 0x20, value 0x5A gives 0xA1205A01.
    const uint32_t word = (0xA0u | slave) << 24 | command << 16 | static_cast<uint32_t>(value) << 8 | 1u;
    uint16_t s = 0;
    if (separateStart) {
        if (!WriteConfig(commandRegister, word) || !Poll(kBusy, 0, writeSleepMs, &s) || !Start(kWriteDone)) return 0;
    } else {
        if (!Poll(kBusy, 0, writeSleepMs, &s) || !WriteConfig(commandRegister, word)) return 0;
    }
    // Ends on idle or write done, pausing writeSleepMs between polls; the status read after it
    // decides whether the byte was written.
    if (!Poll(kBusy, kWriteDone, writeSleepMs, &s)) return 0;
    s = Status();
    if (s & kError) return 0;
    return (s & kWriteDone) ? 1 : 0;
}

// ---------------------------------------------------------------- Sandy Bridge-EP

// A failed read of the status ends the operation: polling on would only
// repeat the driver's refusal, up to 100000 times for every byte.
int Intel_SNBE_SMBusRegisterSpace::WaitRead(int limit, uint32_t* status) {
    // Returns 1 when the transfer has ended, with data or with an error, 0 when the limit runs out
    // and -1 when the status cannot be read. Callers must look at the done and error bits
    // themselves after a 1.
    for (int i = 0; i < limit; ++i) {
        if (!ReadConfig(block, status)) return -1;
        if (!(*status & kSnbBusy) && (*status & (kSnbDone | kSnbError))) return 1;
    }
    return 0;
}

bool Intel_SNBE_SMBusRegisterSpace::RunRead(uint32_t commandValue, uint32_t* status) {
    // The engine's registers sit together: status at block, command at block + 4, configuration at
    // block + 8. The caller must already have put the device type into the configuration register.
    if (!WriteConfig(block + 4, commandValue)) return false;
    const int ended = WaitRead(kReadPolls, status);
    // Without a readable status the recovery below could not tell whether the engine restarted, so
    // it is not tried.
    if (ended < 0) return false;
    if (ended && (*status & kSnbDone) && !(*status & kSnbError)) return true;
    // The transfer ended without data or never ended: toggling the clock
    // override frees a slave that holds the bus, and the engine runs the
    // command again.
    bool restarted = false;
    for (int i = 0; i < kRecoveryPolls && !restarted; ++i) {
        uint32_t config = 0;
        // The register is read anew in each round, so the override alternates. Callers set it
        // beforehand, which makes the first round clear it.
        if (!ReadConfig(block + 8, &config) || !WriteConfig(block + 8, config ^ kSnbClockOverride)) return false;
        uint32_t s = 0;
        if (!ReadConfig(block, &s)) return false;
        // Busy with neither done nor error shows a new run; old result bits would otherwise be
        // taken for its outcome.
        restarted = (s & kSnbBusy) && !(s & (kSnbError | kSnbDone));
    }
    if (!restarted) return false;
    return WaitRead(kRecoveryPolls, status) == 1 && (*status & kSnbDone) && !(*status & kSnbError);
}

int Intel_SNBE_SMBusRegisterSpace::EngineReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    uint32_t saved = 0;
    if (!ReadConfig(block + 8, &saved)) return 0;
    uint32_t status = 0;
    // The type goes to bits 31:28 of the configuration and the number to bits 26:24 of the
    // command. Slave 0x53 at offset 2 writes 0xA8000000 and then 0x83020000.
    bool ok = WriteConfig(block + 8, TypeOf(slave) << 28 | kSnbClockOverride) &&
              RunRead((0x80u | NumberOf(slave)) << 24 | command << 16, &status);
    // Restored before the result is looked at, so that a failed read also gives the register back.
    WriteConfig(block + 8, saved);
    if (!ok) return 0;
    *out = static_cast<uint8_t>(status);
    return 1;
}

int Intel_SNBE_SMBusRegisterSpace::ReadByteAt(uint8_t slave, uint32_t command, uint8_t* out) {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (!driver) return 0;
    BYTE b = 0xFF;
    const int answer = driver->SMBusSNBERead(functionAddress, static_cast<DWORD>(block), TypeOf(slave),
                                             NumberOf(slave), command, &b);
    // An answer of 2 hands the read back to be done here, register by register; 0 is a failure and
    // anything else means b holds the byte.
    if (answer == 2) return EngineReadByte(slave, command, out);
    if (!answer) return 0;
    *out = b;
    return 1;
}

// The word read and the write set the device type in the configuration
// register and put the register back afterwards, as the byte read does: a
// type left behind would send the next agent's transfer to another device.
int Intel_SNBE_SMBusRegisterSpace::ReadWordAt(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) {
    uint32_t saved = 0;
    if (!ReadConfig(block + 8, &saved)) return 0;
    uint32_t status = 0;
    // Bit 29 of the command, the 0x20 in 0xA0, asks for a word. The low eight bits of the saved
    // configuration are carried over into the temporary value.
    bool ok = WriteConfig(block + 8, TypeOf(slave) << 28 | (saved & 0xFF) | kSnbClockOverride) &&
              RunRead((0xA0u | NumberOf(slave)) << 24 | command << 16, &status);
    WriteConfig(block + 8, saved);
    // A data field of 0x1234 comes out as low 0x12 and high 0x34.
    if (!ok) return 0;
    // The first byte on the bus is the high byte of the data field.
    *low = static_cast<uint8_t>(status >> 8);
    *high = static_cast<uint8_t>(status);
    return 1;
}

int Intel_SNBE_SMBusRegisterSpace::WriteByteAt(uint8_t slave, uint32_t command, uint8_t value) {
    uint32_t saved = 0;
    if (!ReadConfig(block + 8, &saved)) return 0;
    bool ended = false;
    if (WriteConfig(block + 8, TypeOf(slave) << 28 | (saved & 0xFF) | kSnbClockOverride) &&
        WriteConfig(block + 4, (0x88u | NumberOf(slave)) << 24 | command << 16 | value)) {
        // A write ends with write done or an error; both count, since some
        // EEPROMs take a page select without acknowledging it.
        for (int i = 0; i < kWritePolls && !ended; ++i) {
            uint32_t s = 0;
            // An unreadable status leaves the loop rather than the method, so the configuration
            // register is still restored.
            if (!ReadConfig(block, &s)) break;
            ended = !(s & kSnbBusy) && (s & (kSnbError | kSnbWriteDone));
        }
    }
    WriteConfig(block + 8, saved);
    // 1 means that the transfer ended, not that the device acknowledged the byte.
    return ended ? 1 : 0;
}

int Intel_SNBE_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    *out = 0;
    // There is no page handling on this engine, so offsets stop at 0xFF. Served also keeps callers
    // away from the page-select addresses.
    if (command > 0xFF || !Served(slave)) return 0;
    return ReadByteAt(slave, command, out);
}

int Intel_SNBE_SMBusRegisterSpace::HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) {
    *low = *high = 0;
    if (command > 0xFF || !Served(slave)) return 0;
    return ReadWordAt(slave, command, low, high);
}

int Intel_SNBE_SMBusRegisterSpace::HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) {
    if (command > 0xFF || !Served(slave)) return 0;
    return WriteByteAt(slave, command, value);
}

// ---------------------------------------------------------------- Haswell-EP

bool Intel_HSWE_SMBusRegisterSpace::PageFor(uint8_t slave, uint32_t command, int span, uint32_t* reduced) {
    // The callbacks use the transfer routines directly. The Host methods would refuse 0x36 and
    // 0x37 through Served, and would call PageFor again.
    return PlanSPDAccess(
        pages, slave, command, span, reduced,
        [this](uint8_t s, uint32_t c, uint8_t* lo, uint8_t* hi) { return ReadWordAt(s, c, lo, hi); },
        [this](uint8_t s, uint32_t c, uint8_t v) { return WriteByteAt(s, c, v); }, true);
}

int Intel_HSWE_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    *out = 0;
    uint32_t reduced = 0;
    // Offsets above 0xFF are let through to PageFor, which supplies the reduced command that goes
    // out on the bus. If it fails, nothing is read.
    if (!Served(slave) || !PageFor(slave, command, 1, &reduced)) return 0;
    const int ok = ReadByteAt(slave, reduced, out);
    // Only a byte that was really read is reported to the page state, together with whether the
    // caller's offset lay beyond 0xFF.
    if (ok) pages.Observe(slave, reduced, command > 0xFF, *out);
    return ok;
}

int Intel_HSWE_SMBusRegisterSpace::HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) {
    *low = *high = 0;
    uint32_t reduced = 0;
    // The span of 2 tells the plan that the access covers two offsets, not one.
    if (!Served(slave) || !PageFor(slave, command, 2, &reduced)) return 0;
    return ReadWordAt(slave, reduced, low, high);
}

int Intel_HSWE_SMBusRegisterSpace::HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) {
    uint32_t reduced = 0;
    if (!Served(slave) || !PageFor(slave, command, 1, &reduced)) return 0;
    return WriteByteAt(slave, reduced, value);
}

// ---------------------------------------------------------------- Skylake-SP

// As on Sandy Bridge-EP, a failed read of the status ends the poll.
bool Intel_SKLX_SMBusRegisterSpace::WaitStatus(int limit, uint32_t doneBits, uint32_t* status) {
    // A timeout and an unreadable status both give false. True means idle with at least one of
    // doneBits set, which may be the error bit.
    for (int i = 0; i < limit; ++i) {
        if (!ReadConfig(statusRegister, status)) return false;
        if (!(*status & kSkxBusy) && (*status & doneBits)) return true;
    }
    return false;
}

int Intel_SKLX_SMBusRegisterSpace::EngineRead(uint8_t slave, uint32_t command, bool word, uint32_t* data) {
    uint32_t saved = 0;
    if (!ReadConfig(commandRegister, &saved)) return 0;
    // A word read of slave 0x50 at offset 0x10 gives 0x200A5010, a byte read 0x20085010. The
    // address goes in whole, so no separate type register has to be set.
    const uint32_t start = kSkxClockOverride | kSkxStart | (word ? kSkxWord : 0u) | uint32_t(slave) << 8 | command;
    uint32_t s = 0;
    bool ok = WriteConfig(commandRegister, start) && WaitStatus(kReadPolls, kSkxError | kSkxReadValid, &s);
    // Recovery is for a transfer that ended in an error, also when read valid is set beside it. A
    // timeout or a failed status read leaves ok false and skips it.
    if (ok && (s & (kSkxError | kSkxReadValid)) != kSkxReadValid) {
        // An error: the clock override toggled frees the bus and the engine
        // runs the command again.
        bool restarted = false;
        for (int i = 0; i < kRecoveryPolls && !restarted; ++i) {
            uint32_t c = 0;
            // The override shares a register with the command, so each toggle writes the command
            // back along with it.
            if (!ReadConfig(commandRegister, &c) || !WriteConfig(commandRegister, c ^ kSkxClockOverride)) break;
            if (!ReadConfig(statusRegister, &s)) break;
            restarted = (s & 7u) == kSkxBusy;
        }
        ok = restarted && WaitStatus(kRecoveryPolls, kSkxError | kSkxReadValid, &s) &&
             (s & (kSkxError | kSkxReadValid)) == kSkxReadValid;
    }
    // The data has a register of its own here and is fetched only after a good status, before the
    // command register is put back.
    if (ok) ok = ReadConfig(dataRegister, data);
    WriteConfig(commandRegister, saved);
    return ok ? 1 : 0;
}

int Intel_SKLX_SMBusRegisterSpace::ReadByteAt(uint8_t slave, uint32_t command, uint8_t* out) {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (!driver) return 0;
    BYTE b = 0xFF;
    const int answer = driver->SMBusSKLXRead(functionAddress, static_cast<DWORD>(statusRegister),
                                             static_cast<DWORD>(commandRegister), static_cast<DWORD>(dataRegister),
                                             TypeOf(slave), NumberOf(slave), command, &b);
    // As on Sandy Bridge-EP, 2 means the driver leaves the read to this code.
    if (answer == 2) {
        uint32_t data = 0;
        if (!EngineRead(slave, command, false, &data)) return 0;
        *out = static_cast<uint8_t>(data);
        return 1;
    }
    if (!answer) return 0;
    *out = b;
    return 1;
}

// The value goes into bits 23:16 of the data register before the command sets the start bit, or
// the engine would send what was there before. Writing 0x5A to slave 0x50 at offset 0x10 loads
// 0x005A0000, then 0x2008D010, plus bit 20 if it was set in the saved command.
int Intel_SKLX_SMBusRegisterSpace::WriteByteAt(uint8_t slave, uint32_t command, uint8_t value) {
    uint32_t saved = 0;
    if (!ReadConfig(commandRegister, &saved)) return 0;
    uint32_t s = 0;
    // As on Sandy Bridge-EP, an error ends a write as well as write done.
    const bool ended =
        WriteConfig(dataRegister, static_cast<uint32_t>(value) << 16) &&
        WriteConfig(commandRegister, kSkxClockOverride | kSkxStart | kSkxWrite | uint32_t(slave) << 8 | command |
                                         (saved & kSkxKept)) &&
        WaitStatus(kWritePolls, kSkxError | kSkxWriteDone, &s);
    WriteConfig(commandRegister, saved);
    return ended ? 1 : 0;
}

bool Intel_SKLX_SMBusRegisterSpace::PageFor(uint8_t slave, uint32_t command, int span, uint32_t* reduced) {
    return PlanSPDAccess(
        pages, slave, command, span, reduced,
        [this](uint8_t s, uint32_t c, uint8_t* lo, uint8_t* hi) {
            uint32_t data = 0;
            // The word is split as in HostReadWord, first bus byte from the upper half, and a
            // failed read leaves both outputs untouched.
            if (!EngineRead(s, c, true, &data)) return 0;
            *lo = static_cast<uint8_t>(data >> 8);
            *hi = static_cast<uint8_t>(data);
            return 1;
        },
        [this](uint8_t s, uint32_t c, uint8_t v) { return WriteByteAt(s, c, v); }, true);
}

int Intel_SKLX_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    *out = 0;
    uint32_t reduced = 0;
    if (!Served(slave) || !PageFor(slave, command, 1, &reduced)) return 0;
    const int ok = ReadByteAt(slave, reduced, out);
    if (ok) pages.Observe(slave, reduced, command > 0xFF, *out);
    return ok;
}

int Intel_SKLX_SMBusRegisterSpace::HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) {
    *low = *high = 0;
    uint32_t reduced = 0, data = 0;
    // The order of the tests matters: the page has to be settled before EngineRead sends the
    // reduced offset, and a failure at any step leaves both bytes at 0.
    if (!Served(slave) || !PageFor(slave, command, 2, &reduced) || !EngineRead(slave, reduced, true, &data)) return 0;
    *low = static_cast<uint8_t>(data >> 8);
    *high = static_cast<uint8_t>(data);
    return 1;
}

int Intel_SKLX_SMBusRegisterSpace::HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) {
    uint32_t reduced = 0;
    // A write passes through the page plan like a read, since the reduced offset alone does not
    // say which page it falls in.
    if (!Served(slave) || !PageFor(slave, command, 1, &reduced)) return 0;
    return WriteByteAt(slave, reduced, value);
}
