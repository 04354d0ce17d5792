/*
 * Passes register and firmware requests from small objects to the kernel driver and keeps the
 * answers in those objects. The bit operations build on Read and Write: each starts with a fresh
 * read, and a failed read ends it before anything is written or reported. The counter for
 * cumulative times stands apart and needs no driver.
 */
#include "sdk/cpu/msr.h"

#include <cstring>

#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

CKMDriver* Driver() { return ZARVOSDK::GetInstance()->GetDriver(); }

// Bit n of a register split into dwords.
uint32_t* WordOf(int n, uint32_t* high, uint32_t* low) { return n >= 32 ? high : low; }
int BitOf(int n) { return n >= 32 ? n - 32 : n; }
// Keeps the shift counts from BitOf within 0 to 31, since a wider or negative shift of a dword is
// undefined. Bit 35 becomes bit 3 of the high dword.
bool ValidBit(int n) { return n >= 0 && n < 64; }

}  // namespace

MSR_Register::MSR_Register(int index) : index(index), high(kAllOnes), low(kAllOnes) {}
MSR_Register::~MSR_Register() {}

int MSR_Register::Read() {
    // Preset, so a failed read leaves the unknown value, not a stale one.
    high = low = kAllOnes;
    CKMDriver* driver = Driver();
    if (!driver || index == -1) return 0;
    return driver->ReadMSR(static_cast<DWORD>(index), &high, &low);
}

int MSR_Register::Write(uint32_t newHigh, uint32_t newLow) {
    CKMDriver* driver = Driver();
    if (!driver || index == -1) return 0;
    return driver->WriteMSR(static_cast<DWORD>(index), newHigh, newLow);
}

int MSR_Register::SetBit(int n, int value) {
    // Without this exit a failed read would send the all-ones preset, with one bit changed, to the
    // register.
    if (!ValidBit(n) || !Read()) return 0;
    uint32_t h = high, l = low;
    uint32_t* word = WordOf(n, &h, &l);
    if (value)
        *word |= 1u << BitOf(n);
    else
        *word &= ~(1u << BitOf(n));
    return Write(h, l);
}

int MSR_Register::TestBit(int n, int* out) {
    // On failure *out is not touched, so callers must check the return value first.
    if (!ValidBit(n) || !Read()) return 0;
    uint32_t h = high, l = low;
    *out = static_cast<int>((*WordOf(n, &h, &l) >> BitOf(n)) & 1);
    return 1;
}

PAL_Procedure::PAL_Procedure(uint32_t a0Low, uint32_t a0High, uint32_t a1Low, uint32_t a1High, uint32_t a2Low,
                             uint32_t a2High, uint32_t a3Low, uint32_t a3High)
    : PAL_Procedure(static_cast<uint64_t>(a0High) << 32 | a0Low, static_cast<uint64_t>(a1High) << 32 | a1Low,
                    static_cast<uint64_t>(a2High) << 32 | a2Low, static_cast<uint64_t>(a3High) << 32 | a3Low) {}

PAL_Procedure::PAL_Procedure(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3)
    : arguments{a0, a1, a2, a3}, results{~0ull, ~0ull, ~0ull, ~0ull} {}

PAL_Procedure::~PAL_Procedure() {}

int PAL_Procedure::Call() {
    CKMDriver* driver = Driver();
    if (!driver) return 0;
    // Four 64-bit arguments, then four results the driver fills in place;
    // an array of 64-bit values keeps the record 8-byte aligned.
    uint64_t record[8] = {arguments[0], arguments[1], arguments[2], arguments[3], 0, 0, 0, 0};
    // A refused call leaves results as they were: all ones at first, or the values of an earlier
    // call.
    if (!driver->CallPAL(record)) return 0;
    std::memcpy(results, record + 4, sizeof results);
    return results[0] == 0;
}

uint64_t PAL_Procedure::GetArgument(int n) const { return n >= 0 && n < 4 ? arguments[n] : ~0ull; }
uint64_t PAL_Procedure::GetResult(int n) const { return n >= 0 && n < 4 ? results[n] : ~0ull; }

CCounter::CCounter() : current(-1.0), previous(-1.0), delta(-1.0f) {}
CCounter::~CCounter() {}

void CCounter::Update(double x) {
    current = x;
    // Times 10.0 and then 12.5 give a delta of 2.5. The first call has no predecessor and leaves
    // delta alone.
    if (previous > 0) delta = static_cast<float>(x - previous);
    previous = x;
}
