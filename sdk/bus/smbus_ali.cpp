// The ALi south bridges' SMBus controllers (M1563 family and M7101).
#include "platform/win32/time.h"
#include "sdk/bus/smbus_engines.h"
#include "sdk/core/iospace.h"

// ---------------------------------------------------------------- M1563

namespace {
// Byte offsets within the parent space's registers. kStart and kAuxLast are both 0x40 but belong
// to different registers, control and auxiliary.
enum : int { kStatus = 0, kAux = 1, kControl = 2, kCommand = 3, kAddress = 4, kData0 = 5, kData1 = 6, kBlockData = 7 };
constexpr uint8_t kBusy = 0x01, kErrors = 0x1C, kByteDone = 0x80, kStart = 0x40, kAuxLast = 0x40;
}  // namespace

// Answers 0xFF without a parent, which WaitIdle would take for busy; Single and Block therefore
// refuse a missing parent before any access.
uint8_t ALI_M1563_SMBusRegisterSpace::In(int reg) {
    uint8_t v = 0xFF;
    if (parent) parent->Read8(static_cast<uint32_t>(reg), &v);
    return v;
}

void ALI_M1563_SMBusRegisterSpace::Out(int reg, uint8_t v) {
    if (parent) parent->Write8(static_cast<uint32_t>(reg), v);
}

// Polls up to pollCount times, 1 ms apart, and stores the last status even on a timeout.
bool ALI_M1563_SMBusRegisterSpace::WaitIdle(uint8_t* status) {
    uint8_t s = In(kStatus);
    for (int i = 0; i < pollCount && (s & kBusy); ++i) {
        Sleep(1);
        s = In(kStatus);
    }
    *status = s;
    return !(s & kBusy);
}

// Errors of an earlier transfer are cleared once; false when they persist.
bool ALI_M1563_SMBusRegisterSpace::ClearErrors() {
    uint8_t s = In(kStatus);
    if (!(s & kErrors)) return true;
    // The error bits are acknowledged by writing them back as ones, and the register is read again
    // to see whether they went away.
    Out(kStatus, static_cast<uint8_t>(s | kErrors));
    return !(In(kStatus) & kErrors);
}

// One byte or word transfer; bit 0 of `address` must already agree with `read`. `d1` is touched
// only when `word` is set, so byte callers may pass null. On failure a read leaves `d0` and `d1`
// unchanged.
int ALI_M1563_SMBusRegisterSpace::Single(uint8_t address, uint32_t command, bool word, uint8_t* d0, uint8_t* d1,
                                         bool read) {
    // A command above one byte is refused, as the cast below would turn 0x100 into command 0.
    if (command > 0xFF || !parent) return 0;
    uint8_t s = 0;
    if (!WaitIdle(&s)) return 0;
    Out(kStatus, 0xFF);
    Out(kAddress, address);
    uint8_t control = In(kControl);
    // Both forms clear bit 5 and set bit 4; bit 3 tells word from byte. After a block transfer
    // left 0x28, a byte gives 0x10 and a word 0x18.
    Out(kControl, word ? static_cast<uint8_t>((control & 0xDF) | 0x18) : static_cast<uint8_t>((control & 0xD7) | 0x10));
    Out(kCommand, static_cast<uint8_t>(command));
    if (!read) {
        Out(kData0, *d0);
        if (word) Out(kData1, *d1);
    }
    if (!ClearErrors()) return 0;
    // Start is ORed in last, so the transfer size chosen above stays and address, command and data
    // are already in place.
    Out(kControl, static_cast<uint8_t>(In(kControl) | kStart));
    if (!WaitIdle(&s)) {
        Out(kControl, 4);  // kill the transfer
        // The status is read again after the kill so that the cleanup below acts on the bits it
        // left; the call fails whatever they say.
        s = In(kStatus);
    } else if (!(s & kErrors)) {
        if (read) {
            *d0 = In(kData0);
            if (word) *d1 = In(kData1);
        }
        return 1;
    }
    if (s & 0x08) Out(kAux, 0x80);
    if (s & 0x10) Out(kControl, 0);
    Out(kStatus, 0xFF);  // the next user finds no error of this transfer
    return 0;
}

int ALI_M1563_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    *out = 0;
    // The slave address goes in bits 7 to 1 with bit 0 set for a read: slave 0x50 gives 0xA1 here
    // and 0xA0 in the write calls.
    return Single(static_cast<uint8_t>(slave << 1 | 1), command, false, out, nullptr, true);
}

int ALI_M1563_SMBusRegisterSpace::HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) {
    *low = *high = 0;
    return Single(static_cast<uint8_t>(slave << 1 | 1), command, true, low, high, true);
}

int ALI_M1563_SMBusRegisterSpace::HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) {
    return Single(static_cast<uint8_t>(slave << 1), command, false, &value, nullptr, false);
}

int ALI_M1563_SMBusRegisterSpace::HostWriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high) {
    return Single(static_cast<uint8_t>(slave << 1), command, true, &low, &high, false);
}

// One start per byte: each ends with byte done; the auxiliary register's
// bit 6 tells the last byte of a read.
int ALI_M1563_SMBusRegisterSpace::Block(uint8_t address, uint32_t command, uint8_t* in, const uint8_t* out, int length) {
    bool read = in != nullptr;
    if (command > 0xFF || !parent) return 0;
    uint8_t s = 0;
    if (!WaitIdle(&s)) return 0;
    Out(kAddress, address);
    Out(kControl, 0x28);
    Out(kCommand, static_cast<uint8_t>(command));
    if (!read) Out(kData0, static_cast<uint8_t>(length));
    // A read's length is unknown until the first byte is in, so the loop starts with the maximum
    // and corrects `count` at i == 0.
    int count = read ? kSMBusBlockMax : length, n = 0;
    for (int i = 0; i < count; ++i) {
        if (!ClearErrors()) break;
        // Writes back the previous byte's done flag; if it stayed set, the poll below would end
        // before the new byte was transferred.
        Out(kStatus, static_cast<uint8_t>(In(kStatus) | kByteDone));
        if (!read) Out(kBlockData, out[i]);
        Out(kControl, static_cast<uint8_t>(In(kControl) | kStart));
        s = In(kStatus);
        int polls = 0;
        while (!(s & kByteDone) && polls++ < pollCount) {
            Sleep(1);
            s = In(kStatus);
        }
        if (!(s & kByteDone) || (s & kErrors)) break;
        if (read) {
            if (i == 0) {
                // The slave's length is capped to what `in` must hold. A length of 0 leaves before
                // `n` is raised, so the result is 0.
                count = In(kData0);
                if (count > kSMBusBlockMax) count = kSMBusBlockMax;
                if (count == 0) break;
            }
            in[i] = In(kBlockData);
        }
        ++n;
        // Tested after the increment, so the last byte is counted even when it comes earlier than
        // the announced length.
        if (read && (In(kAux) & kAuxLast)) break;
    }
    // Reached from every exit of the loop, errors included, so the status is acknowledged for the
    // next transfer too.
    Out(kAux, kAuxLast);
    In(kStatus);
    Out(kStatus, 0xFF);
    return n;
}

int ALI_M1563_SMBusRegisterSpace::HostReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer) {
    // `buffer` must be non-null, as Block takes the direction from it, and have room for
    // kSMBusBlockMax bytes.
    return Block(static_cast<uint8_t>(slave << 1 | 1), command, buffer, nullptr, 0);
}

int ALI_M1563_SMBusRegisterSpace::HostWriteBlock(uint8_t slave, uint32_t command, const uint8_t* buffer, int length) {
    if (length <= 0 || length > kSMBusBlockMax) return 0;
    return Block(static_cast<uint8_t>(slave << 1), command, nullptr, buffer, length);
}

// ---------------------------------------------------------------- M7101

namespace {
enum : int { k71Status = 0, k71Protocol = 1, k71Start = 2, k71Address = 3, k71Data = 4, k71Command = 7 };
constexpr uint8_t k71Idle = 0x04, k71Busy = 0x08, k71Ack = 0x10, k71Errors = 0xE0;
}  // namespace

// One byte transfer in either direction: the protocol value is the same for both, and bit 0 of
// `address` carries the direction on the bus.
int ALI_M7101_SMBusRegisterSpace::Transfer(uint8_t address, uint32_t command, uint8_t* data, bool read) {
    if (command > 0xFF || !parent) return 0;
    auto in = [&](int reg) {
        uint8_t v = 0xFF;
        parent->Read8(static_cast<uint32_t>(reg), &v);
        return v;
    };
    auto out = [&](int reg, uint8_t v) { parent->Write8(static_cast<uint32_t>(reg), v); };
    in(k71Status);
    // Old status bits are acknowledged first, then the controller must report idle before any
    // transfer register is written.
    out(k71Status, 0xFF);
    uint8_t s = in(k71Status);
    for (int i = 0; i < pollCount && !(s & k71Idle); ++i) {
        Sleep(1);
        s = in(k71Status);
    }
    if (!(s & k71Idle)) return 0;
    out(k71Address, address);
    out(k71Protocol, 0x20);
    out(k71Command, static_cast<uint8_t>(command));
    if (!read) out(k71Data, *data);
    s = in(k71Status);
    if (s & k71Ack) out(k71Status, s);
    out(k71Start, 0xFF);
    s = in(k71Status);
    // Ends on idle, on busy gone, on an error bit or after pollCount polls. For example, 0x08
    // keeps polling, 0x14 ends as success and 0x48 as failure; a status still busy after the last
    // poll fails as well.
    for (int i = 0; i < pollCount && (s & k71Busy) && !(s & k71Idle) && !(s & k71Errors); ++i) {
        Sleep(1);
        s = in(k71Status);
    }
    // A write that the slave did not acknowledge fails as a read does; the
    // error is acknowledged for the next user.
    if (s & (k71Errors | k71Busy)) {
        out(k71Status, 0xFF);
        return 0;
    }
    if (read) *data = in(k71Data);
    return 1;
}

int ALI_M7101_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    *out = 0;
    // `out` was zeroed first and Transfer stores only on success, so a failed read leaves 0.
    return Transfer(static_cast<uint8_t>(slave << 1 | 1), command, out, true);
}

int ALI_M7101_SMBusRegisterSpace::HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) {
    return Transfer(static_cast<uint8_t>(slave << 1), command, &value, false);
}
