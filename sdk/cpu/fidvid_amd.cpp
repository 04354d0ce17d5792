/*
 * Reads the AMD ratio and voltage registers, splits their dwords into codes and turns the codes
 * into multipliers and volts. K7 and K8 take everything from one status register, while later
 * families also build a P-state table from the definition registers. That table is built on the
 * first ReadState only; later calls refresh the current codes and keep it. From family 10h to 16h
 * the shared base does the reading and calls back into the subclass for PackCode and
 * GetMultiplier, so a family's packing and its formula must agree on where the divisor and
 * frequency fields sit.
 */
#include "sdk/cpu/fidvid_amd.h"

#include <cmath>
#include <utility>

#include "platform/win32/windows.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/msr.h"

namespace {

constexpr int kFidVidControl = static_cast<int>(0xC0010041u);
constexpr int kFidVidStatus = static_cast<int>(0xC0010042u);
constexpr int kPStateControl = static_cast<int>(0xC0010062u);
constexpr int kPStateStatus = static_cast<int>(0xC0010063u);
constexpr int kPStateDefinition0 = static_cast<int>(0xC0010064u);
constexpr int kCofVidControl = static_cast<int>(0xC0010070u);
constexpr int kCofVidStatus = static_cast<int>(0xC0010071u);
constexpr int kHardwarePStateStatus = static_cast<int>(0xC0010293u);

// A change of FID or VID takes the K8 some microseconds; the status register
// says when it is done. Reads are bounded, so a part that never settles (or a
// simulator that never clears the bit) does not hold the thread.
constexpr int kPendingReads = 200;
constexpr uint32_t kChangePending = 0x80000000u;

// Unsigned form of RegisterField, so that fields can be shifted and joined without sign trouble.
constexpr uint32_t Bits(uint32_t word, int high, int low) { return static_cast<uint32_t>(RegisterField(word, high, low)); }

// A code field the status gives as 0 means the firmware left it unset.
constexpr int ZeroUnknown(uint32_t v) { return v == 0 ? -1 : static_cast<int>(v); }

// FID 0 to 31 of the K7: the ratio table of the FIDVID_STATUS encoding.
constexpr float kK7Multipliers[32] = {
    // FID 0-7
    11.0f, 11.5f, 12.0f, 12.5f, 5.0f, 5.5f, 6.0f, 6.5f,
    // FID 8-15
    7.0f, 7.5f, 8.0f, 8.5f, 9.0f, 9.5f, 10.0f, 10.5f,
    // FID 16-23
    3.0f, 19.0f, 4.0f, 20.0f, 13.0f, 13.5f, 14.0f, 21.0f,
    // FID 24-31
    15.0f, 22.0f, 16.0f, 16.5f, 17.0f, 18.0f, 23.0f, 24.0f,
};

// The family-12h core divisor by its code; codes above 8 are reserved and
// count as 1.
constexpr float kK12Divisors[9] = {
    // D 0   1     2     3     4     5     6     7      8
    1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f, 8.0f, 12.0f, 16.0f,
};

// The P-state current's scale by high bits 9:8 (IddDiv): amperes divided
// by 1, 10, 100 or 1000.
constexpr float kCurrentDivisors[4] = {1.0f, 10.0f, 100.0f, 1000.0f};

MSR_Register* NewRegister(int index) { return new MSR_Register(index); }

}  // namespace

// ------------------------------------------------------------------ K7

K7_FIDVID_Control::K7_FIDVID_Control() {
    statusRegister = NewRegister(kFidVidStatus);
    controlRegister = NewRegister(kFidVidControl);
}

// The table is not monotonic: code 0 gives 11.0 but code 4 gives 5.0. Compare multipliers, never
// raw codes, to find the faster of two states.
float K7_FIDVID_Control::GetMultiplier(int code) { return code >= 0 && code < 32 ? kK7Multipliers[code] : -1.0f; }

float K7_FIDVID_Control::GetVoltage(int vid) {
    // Two ranges: 50-mV steps down from 2.0 V, then 25-mV steps; 15 is "off".
    if (vid >= 0 && vid <= 14) return 2.0f - 0.05f * static_cast<float>(vid);
    // Code 16 gives 1.275 V and code 30 gives 0.925 V. Code 15 falls between the two ranges and
    // ends at the unknown value.
    if (vid >= 16 && vid <= 30) return 1.675f - 0.025f * static_cast<float>(vid);
    return -1.0f;
}

int K7_FIDVID_Control::ReadState() {
    if (!statusRegister->Read()) return 0;
    uint32_t l = statusRegister->low, h = statusRegister->high;
    // The five-bit ratio fields cannot exceed 31, so a code read here always has an entry in the
    // multiplier table.
    currentCode = static_cast<int>(Bits(l, 4, 0));
    startCode = static_cast<int>(Bits(l, 12, 8));
    maxCode = static_cast<int>(Bits(l, 20, 16));
    currentVid = static_cast<int>(Bits(h, 4, 0));
    startVid = static_cast<int>(Bits(h, 12, 8));
    maxVid = static_cast<int>(Bits(h, 20, 16));
    return 1;
}

int K7_FIDVID_Control::SetVID(int vid) { return WriteControlField(vid, 0x1Fu, 0, true); }
int K7_FIDVID_Control::SetFID(int code) { return WriteControlField(code, 0x1Fu, 0, false); }

// ------------------------------------------------------------------ K8

K8_FIDVID_Control::K8_FIDVID_Control() : K8_FIDVID_Control(5) {}

K8_FIDVID_Control::K8_FIDVID_Control(int vidBits) : vidBits_(vidBits) {
    statusRegister = NewRegister(kFidVidStatus);
    controlRegister = NewRegister(kFidVidControl);
}

float K8_FIDVID_Control::GetMultiplier(int code) {
    // 4.0 to 25.0 in half steps.
    return code >= 0 && code <= 42 ? static_cast<float>(code + 8) / 2.0f : -1.0f;
}

float K8_FIDVID_Control::GetVoltage(int vid) {
    return vid >= 0 && vid <= 30 ? 1.55f - 0.025f * static_cast<float>(vid) : -1.0f;
}

// On success statusRegister still holds the settled value, which ReadState decodes without reading
// again. A failed read ends the wait at once instead of using up the remaining tries.
bool K8_FIDVID_Control::WaitWhilePending() {
    for (int i = 0; i < kPendingReads; ++i) {
        if (!statusRegister->Read()) return false;
        if (!(statusRegister->low & kChangePending)) return true;
    }
    return false;
}

int K8_FIDVID_Control::ReadState() {
    if (!WaitWhilePending()) return 0;
    uint32_t l = statusRegister->low, h = statusRegister->high;
    // Highest bit of a VID field counted from its start: 4 for five-bit codes, 5 for six-bit ones.
    // Each field still begins at bit 0, 8 or 16.
    const int top = vidBits_ - 1;
    currentCode = static_cast<int>(Bits(l, 5, 0));
    startCode = static_cast<int>(Bits(l, 13, 8));
    maxCode = static_cast<int>(Bits(l, 21, 16));
    if (vidBits_ == 5) {
        currentVid = static_cast<int>(Bits(h, top, 0));
        startVid = static_cast<int>(Bits(h, 8 + top, 8));
        // In the five-bit layout a zero limit becomes -1, the unknown code. The six-bit branch
        // takes the maximum as it stands and leaves minVid untouched.
        maxVid = ZeroUnknown(Bits(h, 16 + top, 16));
        minVid = ZeroUnknown(Bits(h, 28, 24));
    } else {
        currentVid = static_cast<int>(Bits(h, top, 0));
        startVid = static_cast<int>(Bits(h, 8 + top, 8));
        maxVid = static_cast<int>(Bits(h, 16 + top, 16));
    }
    return 1;
}

int K8_FIDVID_Control::WriteChange(int value, int shift) {
    // Waiting first keeps a new change from starting on top of one in progress. The control
    // register is then read so that the field not being changed goes back with its present value.
    if (value == -1 || !WaitWhilePending() || !controlRegister->Read()) return 0;
    uint32_t l = controlRegister->low;
    // Shift 0 replaces the ratio field and shift 8 the VID field. SetVID(0x12) puts 0x1200 into
    // bits 13:8 and leaves bits 5:0 alone.
    l = (l & ~(0x3Fu << shift)) | ((static_cast<uint32_t>(value) & 0x3Fu) << shift);
    l |= 1u << 16;  // start the transition
    int result = controlRegister->Write(controlRegister->high, l);
    Sleep(10);
    // A write that succeeded still answers 0 when the status read fails or the change does not
    // settle in time.
    return WaitWhilePending() ? result : 0;
}

int K8_FIDVID_Control::SetFID(int code) { return WriteChange(code, 0); }
int K8_FIDVID_Control::SetVID(int vid) { return WriteChange(vid, 8); }

K8_AM2_FIDVID_Control::K8_AM2_FIDVID_Control() : K8_FIDVID_Control(6) {}

float K8_AM2_FIDVID_Control::GetVoltage(int vid) {
    // The slopes join without a gap: code 31 gives 0.775 V, code 32 gives 0.7625 V and code 63
    // gives 0.375 V.
    if (vid >= 0 && vid <= 31) return 1.55f - 0.025f * static_cast<float>(vid);
    if (vid >= 32 && vid <= 63) return 1.1625f - 0.0125f * static_cast<float>(vid);
    return -1.0f;
}

// ------------------------------------------------------------------ families 10h to 16h

AMD_PState_FIDVID_Control::AMD_PState_FIDVID_Control(int pstates) : pstateCount_(pstates) {
    statusRegister = NewRegister(kCofVidStatus);
    controlRegister = NewRegister(kCofVidControl);
    // The definition registers have consecutive indexes. Slots past the family's count stay null,
    // which the destructor's delete accepts.
    for (int i = 0; i < pstateCount_; ++i) pstateRegisters[i] = NewRegister(kPStateDefinition0 + i);
    pstateStatus = NewRegister(kPStateStatus);
    pstateControl = NewRegister(kPStateControl);
}

// Frees only what this class added; the base destructor deletes the status and control registers
// and the table.
AMD_PState_FIDVID_Control::~AMD_PState_FIDVID_Control() {
    for (MSR_Register* r : pstateRegisters) delete r;
    delete pstateStatus;
    delete pstateControl;
}

float AMD_PState_FIDVID_Control::GetVoltage(int vid) {
    if (vid == -1) return -1.0f;
    return vid >= 124 ? 0.0f : 1.55f - 0.0125f * static_cast<float>(vid);
}

int AMD_PState_FIDVID_Control::ReadPStateTable(bool sort) {
    bool readable[8] = {};
    for (int i = 0; i < pstateCount_; ++i) readable[i] = pstateRegisters[i]->Read() != 0;
    pstateStatus->Read();  // read as the firmware's tools do; its value is not used
    // -1 here means that nothing was built now, not that no state exists, so callers must keep the
    // minCode they already have.
    if (pstates) return -1;

    // Entries stay in register order, disabled ones with -1 everywhere; the
    // count says how many states are enabled.
    ResizePStates(pstateCount_);
    // The allocated length is saved because pstateCount restarts at zero and counts enabled states
    // from here on. The loops below must run to `size` to reach each register's entry.
    const int size = pstateCount_;
    pstateCount = 0;
    int lowest = -1;
    for (int i = 0; i < size; ++i) {
        // Bit 31 of the high dword is the state's enable bit. Skipped entries keep the code -1,
        // which the gathering loop relies on.
        if (!readable[i] || !(pstateRegisters[i]->high & 0x80000000u)) continue;
        uint32_t l = pstateRegisters[i]->low, h = pstateRegisters[i]->high;
        stPStateEntry& e = pstates[i];
        e.ratioCode = PackCode(l);
        e.vidCode = static_cast<int>(Bits(l, 15, 9));
        // A raw current of 123 with divisor code 1 is 123 / 10 = 12.3, stored as 12 amperes.
        e.extra = RoundToNearest(static_cast<float>(Bits(h, 7, 0)) / kCurrentDivisors[Bits(h, 9, 8)]);
        ++pstateCount;
        // Multipliers are compared through the family's virtual formula, because a larger divisor
        // field makes the packed code larger but the ratio smaller.
        if (lowest == -1 || GetMultiplier(e.ratioCode) < GetMultiplier(lowest)) lowest = e.ratioCode;
    }
    // The table keeps its room for every register; SortPStates works on the
    // first `pstateCount` entries, so the enabled ones are gathered first.
    int n = 0;
    // `n` never passes `i`, so enabled entries move forward and keep their order. With registers
    // 0, 2 and 3 enabled, entry 2 moves to slot 1 and entry 3 to slot 2.
    for (int i = 0; i < size; ++i)
        if (pstates[i].ratioCode != -1) std::swap(pstates[n++], pstates[i]);
    if (sort) SortPStates();
    return lowest;
}

bool AMD_PState_FIDVID_Control::ReadStatus() {
    if (!statusRegister->Read()) return false;
    uint32_t l = statusRegister->low, h = statusRegister->high;
    currentVid = static_cast<int>(Bits(l, 15, 9));
    currentCode = PackCode(l);
    northBridgeVid = static_cast<int>(Bits(l, 31, 25));
    // A zero limit is stored as -1. For maxVid that matters beyond display: K10's SetMultiplier
    // refuses to write while it is -1.
    minVid = ZeroUnknown(Bits(h, 16, 10));
    maxVid = ZeroUnknown(Bits(h, 9, 3));
    return true;
}

// ------------------------------------------------------------------ K10, K11

K10_FIDVID_Control::K10_FIDVID_Control() : AMD_PState_FIDVID_Control(5) {}

// A low dword of 0x44 has divisor field 1 and frequency field 4, giving code 0x104. GetMultiplier
// turns that into (4 + 16) * 0.5 / 2 = 5.0.
int K10_FIDVID_Control::PackCode(uint32_t low) const { return static_cast<int>(Bits(low, 8, 6) << 8 | Bits(low, 5, 0)); }

float K10_FIDVID_Control::GetMultiplier(int code) {
    if (code == -1) return -1.0f;
    int fid = code & 0xFF, d = (code >> 8) & 0x1F;
    return std::ldexp(static_cast<float>(fid + 16) * 0.5f, -d);
}

int K10_FIDVID_Control::ReadState() {
    int lowest = ReadPStateTable(true);
    if (ReadStatus()) {
        uint32_t l = statusRegister->low, h = statusRegister->high;
        // The single divisor bit is moved to bit 8, where ratio codes keep their divisor field, so
        // the value is 0 or 0x100.
        northBridgeDivisor = static_cast<int>(Bits(l, 22, 22) << 8);
        // The field counts half multipliers, as EncodeMultiplier expects: 32 becomes code 16,
        // which decodes to 16.0. Zero yields -1, an unknown maximum.
        maxCode = EncodeMultiplier(static_cast<int>(Bits(h, 22, 17)));
        if (lowest != -1) minCode = lowest;
    }
    return 1;
}

int K10_FIDVID_Control::EncodeMultiplier(int a) {
    // Zero must be turned away here, since doubling it would never reach the base and the loop
    // below would not end.
    if (a <= 0) return -1;
    int f = a - fidBase_;
    if (f > 63) return -1;
    int d = 0;
    // A ratio below the base needs a divisor: each step doubles the FID side.
    while (f < 0) {
        ++d;
        // Shifts the original `a` each time, not the previous result. For 5.0 on family 10h, a =
        // 10: 10 - 16 is negative, then 20 - 16 = 4 with d = 1, giving code 0x104.
        f = (a << d) - fidBase_;
    }
    return d << 8 | f;
}

int K10_FIDVID_Control::WriteStrobed(uint32_t mask, uint32_t bits) {
    constexpr uint32_t kStrobe = 0x70000u;  // bits 18:16: apply the new state
    if (!controlRegister->Read()) return 0;
    uint32_t h = controlRegister->high;
    uint32_t l = (controlRegister->low & ~mask) | (bits & mask);
    // Of the three strobe bits only bit 16 is raised. Both writes come from the same copy, so the
    // second differs from the first in nothing but the cleared strobe.
    l = (l & ~kStrobe) | 0x10000u;
    controlRegister->Write(h, l);
    Sleep(10);
    return controlRegister->Write(h, l & ~kStrobe);
}

int K10_FIDVID_Control::SetMultiplier(float multiplier) {
    // The cast truncates to the half step below: 5.3 becomes 10 and is programmed as 5.0.
    int code = EncodeMultiplier(static_cast<int>(multiplier * 2.0f));
    // Without a known maximum VID the write would program the rail with the
    // all-ones code: refuse it.
    if (code == -1 || maxVid == -1) return 0;
    // VID goes to bits 15:9, the divisor to 8:6 and the frequency to 5:0, which is why the mask
    // covers the whole low word. Code 0x104 with maxVid 0x20 gives 0x4044.
    uint32_t bits = static_cast<uint32_t>(maxVid) << 9 | static_cast<uint32_t>((code >> 8) & 0x7) << 6 |
                    static_cast<uint32_t>(code & 0x3F);
    return WriteStrobed(0xFFFFu, bits);
}

int K10_FIDVID_Control::SetVID(int vid) {
    if (vid == -1) return 0;
    // WriteStrobed masks the shifted value, so only the low seven bits of the VID reach the
    // register and the ratio fields below stay as read.
    return WriteStrobed(0x7Fu << 9, static_cast<uint32_t>(vid) << 9);
}

int K10_FIDVID_Control::SetFID(int code) {
    if (code == -1) return 0;
    // The code's divisor field goes to bits 8:6, its frequency field to 5:0.
    uint32_t bits = static_cast<uint32_t>((code >> 8) & 0x7) << 6 | static_cast<uint32_t>(code & 0x3F);
    return WriteStrobed(0x1FFu, bits);
}

// The inherited EncodeMultiplier uses this base, and it must match the 8 added in GetMultiplier. A
// ratio of 5.0 then encodes as 10 - 8 = 2 without a divisor.
K11_FIDVID_Control::K11_FIDVID_Control() { fidBase_ = 8; }

float K11_FIDVID_Control::GetMultiplier(int code) {
    if (code == -1) return -1.0f;
    int fid = code & 0xFF, d = (code >> 8) & 0xFF;
    return std::ldexp(static_cast<float>(fid + 8) * 0.5f, -d);
}

// ------------------------------------------------------------------ K12

K12_FIDVID_Control::K12_FIDVID_Control() : AMD_PState_FIDVID_Control(8) {}

// The divisor sits in the lowest four bits here, below the frequency field. A low dword of 0xE3
// packs to 0x30E, which decodes to (14 + 16) / 3 = 10.0.
int K12_FIDVID_Control::PackCode(uint32_t low) const { return static_cast<int>(Bits(low, 3, 0) << 8 | Bits(low, 8, 4)); }

float K12_FIDVID_Control::GetMultiplier(int code) {
    if (code == -1) return -1.0f;
    int fid = code & 0xFF, d = (code >> 8) & 0xFF;
    // The four-bit divisor field can hold up to 15, so the check also keeps the index inside the
    // nine-entry table.
    float divisor = d <= 8 ? kK12Divisors[d] : 1.0f;
    return static_cast<float>(fid + 16) / divisor;
}

int K12_FIDVID_Control::ReadState() {
    int lowest = ReadPStateTable(true);
    if (ReadStatus() && lowest != -1) minCode = lowest;
    return 1;
}

// ------------------------------------------------------------------ K14

K14_FIDVID_Control::K14_FIDVID_Control() : AMD_PState_FIDVID_Control(8) {}

// Same bit positions as family 12h with the roles exchanged: 8:4 is the whole part of the divisor
// and 3:0 the quarters. A low dword of 0x12 packs to 0x102.
int K14_FIDVID_Control::PackCode(uint32_t low) const { return static_cast<int>(Bits(low, 8, 4) << 8 | Bits(low, 3, 0)); }

float K14_FIDVID_Control::GetMultiplier(int code) {
    if (code == -1) return -1.0f;
    // The divisor is D + FID / 4 + 1 (integer part in bits 8:4, quarters in 3:0).
    int fid = code & 0xFF, d = (code >> 8) & 0xFF;
    return (static_cast<float>(mainPll) / 100.0f) / (static_cast<float>(d) + static_cast<float>(fid) * 0.25f + 1.0f);
}

int K14_FIDVID_Control::ReadState() {
    // The status comes first because it supplies mainPll, which the multipliers and the stored
    // frequencies below depend on. A PLL field of 24 gives (24 + 16) * 100 = 4000 MHz; zero keeps
    // the previous value.
    if (ReadStatus()) {
        uint32_t pll = Bits(statusRegister->high, 22, 17);
        if (pll != 0) mainPll = static_cast<int>(pll + 16) * 100;
    }
    int lowest = ReadPStateTable(true);
    if (lowest != -1) {
        minCode = lowest;
        // Runs only on the call that built the table, so the frequencies keep the PLL value of
        // that call. At 4000 MHz, code 0x102 gives 4000 / 2.5 = 1600 MHz.
        for (int i = 0; i < pstateCount; ++i) {
            int d = (pstates[i].ratioCode >> 8) & 0xFF, fid = pstates[i].ratioCode & 0xFF;
            pstates[i].frequency = static_cast<int>(static_cast<float>(mainPll) /
                                                    (static_cast<float>(fid) * 0.25f + static_cast<float>(d) + 1.0f));
        }
    }
    return 1;
}

// ------------------------------------------------------------------ K15, K16

K15_FIDVID_Control::K15_FIDVID_Control(int mode) : AMD_PState_FIDVID_Control(8), mode(mode) {}

int K15_FIDVID_Control::PackCode(uint32_t low) const { return static_cast<int>(Bits(low, 8, 6) << 8 | Bits(low, 5, 0)); }

float K15_FIDVID_Control::GetMultiplier(int code) {
    if (code == -1) return -1.0f;
    int fid = code & 0xFF, d = (code >> 8) & 0x1F;
    return std::ldexp(static_cast<float>(fid + 16) * 0.5f, -d);
}

float K15_FIDVID_Control::GetVoltage(int vid) {
    if (vid == -1) return -1.0f;
    if (vid > 123) return 0.0f;
    // Mode 1: the serial VID interface's finer steps.
    return 1.55f - static_cast<float>(vid) * (mode == 1 ? 0.00625f : 0.0125f);
}

int K15_FIDVID_Control::ReadState() {
    int lowest = ReadPStateTable(true);
    // The lowest code is only reported when the table is built, so later calls refresh the status
    // codes and leave minCode alone.
    if (ReadStatus() && lowest != -1) minCode = lowest;
    return 1;
}

K16_FIDVID_Control::K16_FIDVID_Control(int mode) : K15_FIDVID_Control(mode) {}

float K16_FIDVID_Control::GetMultiplier(int code) {
    if (code == -1) return -1.0f;
    int fid = code & 0xFF, d = (code >> 8) & 0x1F;
    // Code 0x004 gives 20 here, where the family-15h formula gives 10.
    return std::ldexp(static_cast<float>(fid + 16), -d);
}

// ------------------------------------------------------------------ K17

K17_FIDVID_Control::K17_FIDVID_Control() {
    statusRegister = NewRegister(kHardwarePStateStatus);
    for (int i = 0; i < 8; ++i) pstateRegisters[i] = NewRegister(kPStateDefinition0 + i);
}

// This class does not derive from the shared P-state base, so it must free its definition
// registers itself.
K17_FIDVID_Control::~K17_FIDVID_Control() {
    for (MSR_Register* r : pstateRegisters) delete r;
}

float K17_FIDVID_Control::GetMultiplier(int code) {
    if (code == -1) return -1.0f;
    int fid = code & 0xFF, d = (code >> 8) & 0x3F;
    // A divisor of 0 is reserved: the state has no defined clock.
    if (d == 0) return -1.0f;
    // Code 0x890 has frequency 144 and divisor 8, giving 288 / 8 = 36.0.
    return static_cast<float>(fid * 2) / static_cast<float>(d);
}

float K17_FIDVID_Control::GetVoltage(int vid) {
    return vid == -1 ? -1.0f : 1.55f - static_cast<float>(vid) * 0.00625f;
}

int K17_FIDVID_Control::ReadState() {
    bool readable[8];
    for (int i = 0; i < 8; ++i) readable[i] = pstateRegisters[i]->Read() != 0;
    if (!pstates) {
        ResizePStates(8);
        pstateCount = 0;
        for (int i = 0; i < 8; ++i) {
            if (!readable[i] || !(pstateRegisters[i]->high & 0x80000000u)) continue;
            // Enabled states are appended without gaps, so no gathering pass is needed. They stay
            // in register order, since the table is not sorted here.
            stPStateEntry& e = pstates[pstateCount++];
            // Bits 13:0 already hold the divisor from bit 8 up and the frequency in 7:0, so the
            // field serves as the ratio code without repacking. The status register below uses the
            // same layout.
            e.ratioCode = static_cast<int>(Bits(pstateRegisters[i]->low, 13, 0));
            e.vidCode = static_cast<int>(Bits(pstateRegisters[i]->low, 21, 14));
        }
    }
    if (statusRegister->Read()) {
        currentVid = static_cast<int>(Bits(statusRegister->low, 21, 14));
        currentCode = static_cast<int>(Bits(statusRegister->low, 13, 0));
    }
    return 1;
}
