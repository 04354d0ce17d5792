// The SiS south bridges' SMBus controllers.
#include "platform/win32/time.h"
#include "sdk/bus/smbus_engines.h"
#include "sdk/core/iospace.h"

namespace {
// Offsets into the port window behind parent. The data registers are not listed: they start at the
// separate member data and run upward from there.
enum : int { kStatus = 0, kBusy = 2, kControl = 3, kAddress = 4, kCommand = 5, kCount = 7 };
enum : uint8_t { kByteData = 0x12, kWordData = 0x13, kBlock = 0x15, kRelease = 0x20 };
// Together these status bits make up 0x1E, the mask Claim uses to clear old results.
constexpr uint8_t kErrors = 0x06, kDone = 0x08, kChunk = 0x10;
constexpr int kChunkSize = 8;
}  // namespace

// Without a parent the answer is 0xFF, which Claim takes for a busy controller and Wait for an
// error, so no transaction can appear to succeed.
uint8_t SiS_SMBusRegisterSpace::In(int reg) {
    uint8_t v = 0xFF;
    if (parent) parent->Read8(static_cast<uint32_t>(reg), &v);
    return v;
}

void SiS_SMBusRegisterSpace::Out(int reg, uint8_t v) {
    if (parent) parent->Write8(static_cast<uint32_t>(reg), v);
}

// Called after the address and command are loaded and just before the protocol write. A busy
// controller gets one release request; if either of its two low busy bits is still set, the
// transaction is given up.
bool SiS_SMBusRegisterSpace::Claim() {
    if (In(kBusy) & 0x03) {
        Out(kControl, kRelease);
        if (In(kBusy) & 0x03) return false;
    }
    if (releaseAtStart) Out(kBusy, kRelease);
    // Writes back whichever result bits are still set. A leftover done bit would end the next Wait
    // before its own transfer had finished.
    Out(kStatus, In(kStatus) & 0x1E);
    return true;
}

// True means that some awaited bit is set, errors included, so callers must still test kErrors.
// The status is checked once before any sleep, then up to pollCount times 10 ms apart: a pollCount
// of 20 gives up after about 200 ms.
bool SiS_SMBusRegisterSpace::Wait(uint8_t* status, bool chunks) {
    uint8_t mask = chunks ? kErrors | kDone | kChunk : kErrors | kDone;
    uint8_t s = In(kStatus);
    for (int i = 0; i < pollCount && !(s & mask); ++i) {
        Sleep(10);
        s = In(kStatus);
    }
    *status = s;
    return (s & mask) != 0;
}

// One byte or word transaction, 1 on success and 0 otherwise. d0 and d1 are inputs for a write and
// outputs for a read; a null d1 makes it a byte transfer.
int SiS_SMBusRegisterSpace::Single(uint8_t address, uint32_t command, uint8_t protocol, uint8_t* d0, uint8_t* d1,
                                   bool read) {
    // Upper-page commands must fail here, since the cast below would turn 0x150 into 0x50 and
    // address the wrong byte.
    if (command > 0xFF || !parent) return 0;
    Out(kAddress, address);
    Out(kCommand, static_cast<uint8_t>(command));
    // The bytes to send have to be in the data registers before the protocol write starts the
    // transfer.
    if (!read) {
        Out(data, *d0);
        if (d1) Out(data + 1, *d1);
    }
    if (!Claim()) return 0;
    Out(kControl, protocol);
    Sleep(10);
    uint8_t s = 0;
    if (!Wait(&s, false)) return 0;
    // Acknowledged before the error test, so that a failed transfer does not leave its bits behind
    // either.
    Out(kStatus, s);
    if (s & kErrors) return 0;
    In(kStatus);
    if (read) {
        *d0 = In(data);
        if (d1) *d1 = In(data + 1);
        Out(kStatus, 0xFF);
    }
    return 1;
}

int SiS_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    *out = 0;
    // Bit 0 of the address byte marks a read: slave 0x50 goes out as 0xA1, and as 0xA0 for a
    // write.
    return Single(static_cast<uint8_t>(slave << 1 | 1), command, kByteData, out, nullptr, true);
}

int SiS_SMBusRegisterSpace::HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) {
    *low = *high = 0;
    return Single(static_cast<uint8_t>(slave << 1 | 1), command, kWordData, low, high, true);
}

int SiS_SMBusRegisterSpace::HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) {
    return Single(static_cast<uint8_t>(slave << 1), command, kByteData, &value, nullptr, false);
}

int SiS_SMBusRegisterSpace::HostWriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high) {
    return Single(static_cast<uint8_t>(slave << 1), command, kWordData, &low, &high, false);
}

// Eight bytes per chunk, each acknowledged.
int SiS_SMBusRegisterSpace::HostReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer) {
    if (command > 0xFF || !parent) return 0;
    Out(kAddress, static_cast<uint8_t>(slave << 1 | 1));
    Out(kCommand, static_cast<uint8_t>(command));
    if (!Claim()) return 0;
    Out(kControl, kBlock);
    Sleep(50);
    int count = 0, n = 0;
    do {
        uint8_t s = 0;
        // A timeout or an error in a later chunk returns the bytes already stored, so a short
        // count can mean a broken transfer.
        if (!Wait(&s, true)) return n;
        if (s & kErrors) {
            Out(kStatus, s);
            return n;
        }
        // The length is read once, with the first chunk. It is capped at 32 to fit the caller's
        // buffer, and a length of 0 leaves the loop with nothing stored.
        if (n == 0) {
            count = In(kCount);
            if (count > kSMBusBlockMax) count = kSMBusBlockMax;
            if (count == 0) break;
        }
        // A block of 20 bytes arrives as 8, 8 and 4.
        for (int i = 0; i < kChunkSize && n < count; ++i) buffer[n++] = In(data + i);
        Out(kStatus, kChunk);
    } while (n < count);
    Out(kStatus, 0xFF);
    return n;
}

int SiS_SMBusRegisterSpace::HostWriteBlock(uint8_t slave, uint32_t command, const uint8_t* buffer, int length) {
    if (command > 0xFF || !parent || length <= 0 || length > kSMBusBlockMax) return 0;
    Out(kAddress, static_cast<uint8_t>(slave << 1));
    Out(kCommand, static_cast<uint8_t>(command));
    Out(kCount, static_cast<uint8_t>(length));
    int n = 0;
    // Only the first chunk is loaded before the start; the loop below supplies the rest.
    for (int i = 0; i < kChunkSize && n < length; ++i) Out(data + i, buffer[n++]);
    if (!Claim()) return 0;
    Out(kControl, kBlock);
    Sleep(10);
    // The bytes of the chunks the controller took; a chunk that failed or
    // timed out counts as not sent.
    int sent = 0;
    for (;;) {
        uint8_t s = 0;
        if (!Wait(&s, true)) return sent;
        if (s & kErrors) {
            Out(kStatus, s);
            return sent;
        }
        // n counts bytes loaded and sent those acknowledged, so sent lags by one chunk: with 20
        // bytes, a timeout on the last chunk returns 16.
        sent = n;
        if (n >= length) {
            Out(kStatus, 0xFF);
            return n;
        }
        for (int i = 0; i < kChunkSize && n < length; ++i) Out(data + i, buffer[n++]);
        // Acknowledged only after the refill, or the controller could go on with the previous
        // chunk's bytes.
        Out(kStatus, kChunk);
    }
}

// The SiS968 moves the whole block through its 32 data registers at once.
int SiS968_SMBusRegisterSpace::HostReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer) {
    if (command > 0xFF || !parent) return 0;
    Out(kAddress, static_cast<uint8_t>(slave << 1 | 1));
    Out(kCommand, static_cast<uint8_t>(command));
    if (!Claim()) return 0;
    Out(kControl, kBlock);
    Sleep(10);
    uint8_t s = 0;
    // The chunk bit is not awaited here, and a failure returns 0 rather than a partial count.
    if (!Wait(&s, false)) return 0;
    if (s & kErrors) {
        Out(kStatus, s);
        return 0;
    }
    int count = In(kCount);
    if (count > kSMBusBlockMax) count = kSMBusBlockMax;
    for (int i = 0; i < count; ++i) buffer[i] = In(data + i);
    Out(kStatus, 0xFF);
    return count;
}

int SiS968_SMBusRegisterSpace::HostWriteBlock(uint8_t slave, uint32_t command, const uint8_t* buffer, int length) {
    if (command > 0xFF || !parent || length <= 0 || length > kSMBusBlockMax) return 0;
    Out(kAddress, static_cast<uint8_t>(slave << 1));
    Out(kCommand, static_cast<uint8_t>(command));
    Out(kCount, static_cast<uint8_t>(length));
    for (int i = 0; i < length; ++i) Out(data + i, buffer[i]);
    if (!Claim()) return 0;
    Out(kControl, kBlock);
    Sleep(10);
    uint8_t s = 0;
    // The result is kept instead of returning at once, so that the status register is cleared
    // after a timeout too.
    bool done = Wait(&s, false);
    // A write that failed or timed out reports nothing sent, never bytes the
    // slave refused.
    Out(kStatus, (s & kErrors) ? s : 0xFF);
    return done && !(s & kErrors) ? length : 0;
}
