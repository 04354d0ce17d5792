#include "sdk/core/iospace.h"

#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"

namespace {

CKMDriver* Driver() { return ZARVOSDK::GetInstance()->GetDriver(); }

}  // namespace

// The driver presets its outputs before it knows whether the access works;
// the windows read into locals so that a failed read leaves the caller's own
// preset in place.

int CPortIOSpace::Read8(uint32_t offset, uint8_t* out) {
    CKMDriver* driver = Driver();
    BYTE v = 0xFF;
    if (!driver || !driver->ReadPortByte(base + offset, &v)) return 0;
    if (out) *out = v;
    return 1;
}

int CPortIOSpace::Read16(uint32_t offset, uint16_t* out) {
    CKMDriver* driver = Driver();
    WORD v = 0xFFFF;
    if (!driver || !driver->ReadPortWord(base + offset, &v)) return 0;
    if (out) *out = v;
    return 1;
}

int CPortIOSpace::Read32(uint32_t offset, uint32_t* out) {
    CKMDriver* driver = Driver();
    DWORD v = 0xFFFFFFFF;
    if (!driver || !driver->ReadPortDword(base + offset, &v)) return 0;
    if (out) *out = v;
    return 1;
}

int CPortIOSpace::Read64(uint32_t, uint32_t*, uint32_t*) { return 0; }

int CPortIOSpace::Write8(uint32_t offset, uint8_t value) {
    CKMDriver* driver = Driver();
    return driver && driver->WritePortByte(base + offset, value) ? 1 : 0;
}

int CPortIOSpace::Write16(uint32_t offset, uint16_t value) {
    CKMDriver* driver = Driver();
    return driver && driver->WritePortWord(base + offset, value) ? 1 : 0;
}

int CPortIOSpace::Write32(uint32_t offset, uint32_t value) {
    CKMDriver* driver = Driver();
    return driver && driver->WritePortDword(base + offset, value) ? 1 : 0;
}

// The address is formed here in 32-bit arithmetic and handed to the driver
// with offset 0, so a window near the top of a 4 GiB page wraps as designed.

int CMemoryIOSpace::Read8(uint32_t offset, uint8_t* out) {
    CKMDriver* driver = Driver();
    BYTE v = 0xFF;
    if (!driver || !driver->ReadPhysicalByte(addressHigh, base + offset, 0, &v)) return 0;
    if (out) *out = v;
    return 1;
}

int CMemoryIOSpace::Read16(uint32_t, uint16_t*) { return 0; }

int CMemoryIOSpace::Read32(uint32_t offset, uint32_t* out) {
    CKMDriver* driver = Driver();
    DWORD v = 0xFFFFFFFF;
    if (!driver || !driver->ReadPhysicalDword(addressHigh, base + offset, 0, &v)) return 0;
    if (out) *out = v;
    return 1;
}

int CMemoryIOSpace::Read64(uint32_t offset, uint32_t* high, uint32_t* low) {
    CKMDriver* driver = Driver();
    DWORD lo = 0xFFFFFFFF, hi = 0xFFFFFFFF;
    if (!driver || !driver->ReadPhysicalQword(addressHigh, base + offset, 0, &lo, &hi)) return 0;
    if (high) *high = hi;
    if (low) *low = lo;
    return 1;
}

int CMemoryIOSpace::Write8(uint32_t, uint8_t) { return 0; }
int CMemoryIOSpace::Write16(uint32_t, uint16_t) { return 0; }
int CMemoryIOSpace::Write32(uint32_t, uint32_t) { return 0; }
