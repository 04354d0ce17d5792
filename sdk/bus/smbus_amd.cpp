// ATI and AMD south bridges (SB600 on, and the FCH of the later AMD and
// Hygon platforms): the ICH protocol with the status-clear value 0x1E. The
// FCH engine also selects memory-module SPD pages.
#include "platform/win32/time.h"
#include "sdk/bus/smbus_engines.h"
#include "sdk/core/iospace.h"

int AMD_FCH_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    return Protocol().PagedReadByte(pages, slave, command, out);
}
int AMD_FCH_SMBusRegisterSpace::HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) {
    return Protocol().PagedReadWord(pages, slave, command, low, high);
}
int AMD_FCH_SMBusRegisterSpace::HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) {
    return Protocol().PagedWriteByte(pages, slave, command, value);
}
int AMD_FCH_SMBusRegisterSpace::HostWriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high) {
    return Protocol().PagedWriteWord(pages, slave, command, low, high);
}

// ---------------------------------------------------------------- AMD-756 family

namespace {
// Status: 1 collision, 2 protocol error (no acknowledge), 3 host busy,
// 4 cycle done, 5 time-out, 11 bus busy. Control: the cycle type in bits
// 0-2 (2: byte data), 3 start, 5 abort.
constexpr uint16_t kAm755Busy = 0x0808, kAm755HostBusy = 0x0008, kAm755Errors = 0x0026, kAm755Clear = 0x37;
}  // namespace

int AMD_AM755_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    *out = 0;
    if (command > 0xFF || !parent) return 0;
    auto status = [&] {
        uint16_t v = 0xFFFF;
        parent->Read16(0, &v);
        return v;
    };
    auto poll = [&](uint16_t bits) {
        uint16_t s = status();
        for (int i = 0; i < pollCount && (s & bits); ++i) {
            Sleep(0);
            s = status();
        }
        return !(s & bits);
    };
    parent->Write16(4, static_cast<uint16_t>(slave << 1 | 1));
    parent->Write8(8, static_cast<uint8_t>(command));
    bool ran = poll(kAm755Busy);
    if (ran) {
        uint16_t control = 0;
        parent->Read16(2, &control);
        parent->Write16(2, static_cast<uint16_t>(control | 0x0A));
        ran = poll(kAm755HostBusy);
    }
    if (!ran) {
        // Abort the cycle that does not end.
        status();
        uint16_t control = 0;
        parent->Read16(2, &control);
        parent->Write16(2, static_cast<uint16_t>(control | 0x20));
        parent->Write16(0, kAm755Clear);
        return 0;
    }
    bool ok = !(status() & kAm755Errors);
    parent->Write16(0, kAm755Clear);
    if (!ok) return 0;
    uint16_t data = 0;
    parent->Read16(6, &data);
    *out = static_cast<uint8_t>(data);
    return 1;
}
