/*
 * Decodes the ratio and voltage fields of MSR 0x198 for several Intel generations and passes new
 * values to MSR 0x199. In each control ReadState reads the status register once or more and stores
 * raw field codes; GetMultiplier and GetVoltage then turn a code into a ratio or volts without
 * touching hardware. The setters hand a code, its mask and its shift to WriteControlField, using
 * the same bit positions that ReadState decodes. A code of -1 means unknown and converts to -1,
 * and a failed status read returns 0 and leaves the stored codes as they were.
 */
#include "sdk/cpu/fidvid_intel.h"

#include "platform/win32/windows.h"
#include "sdk/cpu/msr.h"

namespace {

constexpr int kPerfStatus = 0x198;
constexpr int kPerfControl = 0x199;
constexpr int kMiscEnable = 0x1A0;
// Bounds the polling in WaitWhileChanging by number of reads, not by time, so a transition that
// never ends cannot hang the caller.
constexpr int kChangingReads = 200;

constexpr int Field(uint32_t word, int high, int low) { return RegisterField(word, high, low); }

constexpr float Same(int code) { return code == -1 ? -1.0f : static_cast<float>(code); }
// The test for -1 comes before the scaling, or an unknown code would come out as -0.5. Code 17
// gives 8.5.
constexpr float Half(int code) { return code == -1 ? -1.0f : static_cast<float>(code) * 0.5f; }

}  // namespace

PerfStatus_FIDVID_Control::PerfStatus_FIDVID_Control() {
    statusRegister = new MSR_Register(kPerfStatus);
    controlRegister = new MSR_Register(kPerfControl);
}

// ------------------------------------------------------------------ Netburst, Mobile

float Netburst_FIDVID_Control::GetMultiplier(int code) { return Same(code); }

float Netburst_FIDVID_Control::GetVoltage(int vid) {
    // VID 40 gives (40 * 16 + 700) / 1000 = 1.34 V.
    return vid == -1 ? -1.0f : (static_cast<float>(vid) * 16.0f + 700.0f) / 1000.0f;
}

int Netburst_FIDVID_Control::ReadState() {
    if (!statusRegister->Read()) return 0;
    // Both halves come from one read, so the current values (low) and the maximum values (high)
    // belong together.
    uint32_t l = statusRegister->low, h = statusRegister->high;
    currentCode = Field(l, 15, 8);
    maxCode = Field(h, 15, 8);
    minCode = 14;
    currentVid = Field(l, 7, 0);
    maxVid = Field(h, 7, 0);
    minVid = 26;
    return 1;
}

int Netburst_FIDVID_Control::SetVID(int vid) { return WriteControlField(vid, 0xFFu, 0, false); }
int Netburst_FIDVID_Control::SetFID(int code) { return WriteControlField(code, 0xFF00u, 8, false); }

int Mobile_FIDVID_Control::ReadState() {
    if (!statusRegister->Read()) return 0;
    uint32_t l = statusRegister->low, h = statusRegister->high;
    currentCode = Field(l, 15, 8);
    maxCode = Field(h, 15, 8);
    minCode = 6;  // the lowest ratio every Pentium M runs at
    currentVid = Field(l, 7, 0);
    maxVid = Field(h, 7, 0);
    return 1;
}

// ------------------------------------------------------------------ Core

float Core_FIDVID_Control::GetMultiplier(int code) { return Same(code); }

float Core_FIDVID_Control::GetVoltage(int vid) {
    // VID 40 gives (40 * 12.5 + 712.5) / 1000 = 1.2125 V.
    return vid == -1 ? -1.0f : (static_cast<float>(vid) * 12.5f + 712.5f) / 1000.0f;
}

int Core_FIDVID_Control::ReadState() {
    if (!statusRegister->Read()) return 0;
    uint32_t l = statusRegister->low, h = statusRegister->high;
    currentCode = Field(l, 12, 8);
    // The lowest ratio sits in the top byte of the low half, so unlike the two controls above this
    // one needs no fixed limit.
    minCode = Field(l, 28, 24);
    maxCode = Field(h, 12, 8);
    currentVid = Field(l, 5, 0);
    maxVid = Field(h, 5, 0);
    return 1;
}

int Core_FIDVID_Control::SetVID(int vid) { return WriteControlField(vid, 0x3Fu, 0, false); }
int Core_FIDVID_Control::SetFID(int code) { return WriteControlField(code, 0x1F00u, 8, false); }

// ------------------------------------------------------------------ Core 2

namespace {

// A ratio code (twice the ratio) as the ratio field and the half-step bit.
constexpr uint32_t kRatioMask = 0x1F00u | 0x4000u;
// Code 17 is ratio 8.5: 17 >> 1 = 8 goes to bits 12:8 (0x800) and the odd bit to bit 14 (0x4000),
// together 0x4800. Ratios above 31 lose their upper bits in the mask.
constexpr uint32_t RatioBits(int code) {
    return (static_cast<uint32_t>(code >> 1) & 0x1Fu) << 8 | (static_cast<uint32_t>(code) & 1u) << 14;
}
// The inverse of RatioBits for a field at a given position: 0x4800 with 8 and 14 gives 8 * 2 + 1 =
// 17.
constexpr int RatioCode(uint32_t word, int ratioLow, int halfBit) {
    return Field(word, ratioLow + 4, ratioLow) * 2 + Field(word, halfBit, halfBit);
}

}  // namespace

Core_2_FIDVID_Control::Core_2_FIDVID_Control(int mode) : mode(mode) {}

float Core_2_FIDVID_Control::GetMultiplier(int code) { return Half(code); }

float Core_2_FIDVID_Control::GetVoltage(int vid) {
    if (vid == -1) return -1.0f;
    return (static_cast<float>(vid) * 12.5f + (mode != 0 ? 712.5f : 825.0f)) / 1000.0f;
}

// On success the last read stays in statusRegister, and ReadState decodes that value without
// reading again.
bool Core_2_FIDVID_Control::WaitWhileChanging() {
    for (int i = 0; i < kChangingReads; ++i) {
        if (!statusRegister->Read()) return false;
        if (!(statusRegister->low & 0x3000u)) return true;
    }
    return false;
}

int Core_2_FIDVID_Control::ReadState() {
    if (!WaitWhileChanging()) return 0;
    uint32_t l = statusRegister->low, h = statusRegister->high;
    currentCode = RatioCode(l, 8, 14);
    minCode = RatioCode(l, 24, 30);
    maxCode = RatioCode(h, 8, 14);
    currentVid = Field(l, 5, 0);
    maxVid = Field(h, 5, 0);
    // The target is optional: if the control register cannot be read, targetCode keeps its value
    // and the call still succeeds.
    if (controlRegister->Read()) targetCode = RatioCode(controlRegister->low, 8, 14);
    return 1;
}

int Core_2_FIDVID_Control::Prepare(int) {
    // Bit 25 of IA32_MISC_ENABLE locks the ratio; clearing it lets the
    // control register take a new one.
    MSR_Register misc(kMiscEnable);
    if (misc.Read() && (misc.low & (1u << 25))) {
        // Only bit 25 changes; the high half and the other low bits are written back as read.
        misc.Write(misc.high, misc.low & ~(1u << 25));
        Sleep(10);
    }
    return 1;
}

int Core_2_FIDVID_Control::SetMultiplier(float multiplier) {
    // Without a known maximum VID the write would program the all-ones
    // code: refuse it.
    if (maxVid == -1 || !(multiplier > 0) || !WaitWhileChanging()) return 0;
    // Truncates to the half step below: 8.7 becomes code 17, ratio 8.5.
    int e = static_cast<int>(multiplier * 2.0f);
    // Ratio and highest voltage go out in one write, so the new ratio is never requested with a
    // lower VID. Code 17 with maxVid 0x28 gives 0x4828.
    uint32_t bits = RatioBits(e) | (static_cast<uint32_t>(maxVid) & 0x3Fu);
    return WriteControlField(static_cast<int>(bits), kRatioMask | 0x3Fu, 0, false);
}

int Core_2_FIDVID_Control::SetVID(int vid) {
    if (vid == -1 || !WaitWhileChanging()) return 0;
    return WriteControlField(vid, 0x3Fu, 0, false);
}

int Core_2_FIDVID_Control::SetFID(int code) {
    if (code == -1 || !WaitWhileChanging()) return 0;
    // The shift is 0 because RatioBits has already put the bits in place.
    return WriteControlField(static_cast<int>(RatioBits(code)), kRatioMask, 0, false);
}

// ------------------------------------------------------------------ Nehalem

float Nehalem_FIDVID_Control::GetMultiplier(int code) { return Same(code); }

float Nehalem_FIDVID_Control::GetVoltage(int vid) {
    // The scale runs downwards, a higher VID meaning less voltage: 100 gives 1.6125 - 0.625 =
    // 0.9875 V.
    return vid == -1 ? -1.0f : 1.6125f - static_cast<float>(vid) * 0.00625f;
}

int Nehalem_FIDVID_Control::ReadState() {
    if (!statusRegister->Read()) return 0;
    currentCode = Field(statusRegister->low, 15, 0);
    return 1;
}

int Nehalem_FIDVID_Control::SetFID(int code) { return WriteControlField(code, 0xFFFFu, 0, false); }

// ------------------------------------------------------------------ Sandy Bridge

float Sandy_Bridge_FIDVID_Control::GetMultiplier(int code) { return Same(code); }

float Sandy_Bridge_FIDVID_Control::GetVoltage(int vid) {
    return vid == -1 ? -1.0f : static_cast<float>(vid) / 8192.0f;
}

int Sandy_Bridge_FIDVID_Control::ReadState() {
    if (!statusRegister->Read()) return 0;
    currentCode = Field(statusRegister->low, 15, 8);
    // The voltage is in the high half here, bits 47:32 of the whole register; 10240 stands for
    // 1.25 V.
    currentVid = Field(statusRegister->high, 15, 0);
    return 1;
}

// ------------------------------------------------------------------ Silvermont

float Silvermont_FIDVID_Control::GetMultiplier(int code) { return Same(code); }

float Silvermont_FIDVID_Control::GetVoltage(int vid) { return vid == -1 ? -1.0f : static_cast<float>(vid) / 100.0f; }

int Silvermont_FIDVID_Control::ReadState() {
    if (!statusRegister->Read()) return 0;
    currentCode = Field(statusRegister->low, 13, 8);
    currentVid = Field(statusRegister->low, 7, 0);
    return 1;
}
