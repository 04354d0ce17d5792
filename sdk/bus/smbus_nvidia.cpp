// The nForce SMBus controller: writing the protocol register starts the
// transaction, which ends with the done bit (7) of the status register and
// the outcome in its low five bits (0: acknowledged).
#include "platform/win32/time.h"
#include "sdk/bus/smbus_engines.h"
#include "sdk/core/iospace.h"
#include "sdk/driver/kmdriver.h"

namespace {
enum : int { kProtocol = 0, kStatus = 1, kAddress = 2, kCommand = 3, kData0 = 4, kData1 = 5 };
enum : uint8_t { kReadByte = 7, kReadWord = 9, kWriteByte = 6, kWriteWord = 8 };
constexpr uint8_t kDone = 0x80;
constexpr uint8_t kOutcome = 0x1F;
}  // namespace

int nVidia_SMBusRegisterSpace::Transfer(uint8_t protocol, uint8_t address, uint32_t command, uint8_t* d0,
                                        uint8_t* d1, bool read) {
    if (command > 0xFF || !parent) return 0;
    parent->Write8(kCommand, static_cast<uint8_t>(command));
    if (!read) {
        parent->Write8(kData0, *d0);
        if (d1) parent->Write8(kData1, *d1);
    }
    parent->Write8(kAddress, address);
    parent->Write8(kProtocol, protocol);
    uint8_t s = 0;
    parent->Read8(kStatus, &s);
    if (!(s & kDone)) {
        Sleep(20);
        parent->Read8(kStatus, &s);
    }
    // A slave that does not acknowledge ends the transaction as done with
    // an outcome code: the data registers then hold nothing of it.
    if (!(s & kDone) || (s & kOutcome)) return 0;
    if (read) {
        parent->Read8(kData0, d0);
        if (d1) parent->Read8(kData1, d1);
    }
    return 1;
}

int nVidia_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    if (command > 0xFF) return 0;
    if (CKMDriver* driver = PortDriver()) {
        BYTE b = 0;
        int answer = driver->SMBusNVIDIAReadByte(parent->GetBase(), slave, command, &b);
        if (answer != 2) {
            if (answer) *out = b;
            return answer ? 1 : 0;
        }
    }
    *out = 0;
    return Transfer(kReadByte, static_cast<uint8_t>(slave << 1 | 1), command, out, nullptr, true);
}

int nVidia_SMBusRegisterSpace::HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) {
    *low = *high = 0;
    return Transfer(kReadWord, static_cast<uint8_t>(slave << 1 | 1), command, low, high, true);
}

int nVidia_SMBusRegisterSpace::HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) {
    return Transfer(kWriteByte, static_cast<uint8_t>(slave << 1), command, &value, nullptr, false);
}

int nVidia_SMBusRegisterSpace::HostWriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high) {
    return Transfer(kWriteWord, static_cast<uint8_t>(slave << 1), command, &low, &high, false);
}
