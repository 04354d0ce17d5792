#include "sdk/cpu/fidvid_via.h"

#include "sdk/cpu/msr.h"

namespace {

constexpr int kZhaoxinVidMode = 0x1610;

constexpr int Field(uint32_t word, int high, int low) { return RegisterField(word, high, low); }

}  // namespace

float CNA_FIDVID_Control::GetMultiplier(int code) { return code == -1 ? -1.0f : static_cast<float>(code) * 0.5f; }

int CNA_FIDVID_Control::ReadState() {
    if (!statusRegister->Read()) return 0;
    uint32_t l = statusRegister->low, h = statusRegister->high;
    currentCode = Field(l, 12, 8);
    minCode = Field(l, 28, 24);
    maxCode = Field(h, 12, 8);
    return 1;
}

ZX_FIDVID_Control::ZX_FIDVID_Control() : vidModeRegister(new MSR_Register(kZhaoxinVidMode)) {}

ZX_FIDVID_Control::~ZX_FIDVID_Control() { delete vidModeRegister; }

float ZX_FIDVID_Control::GetMultiplier(int code) { return code == -1 ? -1.0f : static_cast<float>(code) * 0.5f; }

float ZX_FIDVID_Control::GetVoltage(int vid) {
    if (vid == -1) return -1.0f;
    // The regulator's codes count down from the top of its range: 12.5-mV
    // steps below 1.5 V (7-bit) or 5-mV steps below 1.52 V (8-bit).
    const uint32_t inverse = ~static_cast<uint32_t>(vid);
    if (vidMode == 0) return 1.5f - static_cast<float>(inverse & 0x7Fu) * 0.0125f;
    if (vidMode == 1) return 1.52f - static_cast<float>(inverse & 0xFFu) * 0.005f;
    return -1.0f;
}

int ZX_FIDVID_Control::ReadState() {
    // The mode is asked until it could be read once.
    if (vidMode < 0 && vidModeRegister->Read()) vidMode = Field(vidModeRegister->low, 2, 2);
    if (!statusRegister->Read()) return 0;
    uint32_t l = statusRegister->low, h = statusRegister->high;
    currentCode = Field(l, 15, 8);
    currentVid = Field(l, 7, 0);
    maxCode = Field(h, 15, 8);
    maxVid = Field(h, 7, 0);
    minCode = Field(l, 31, 24);
    minVid = Field(l, 23, 16);
    return 1;
}
