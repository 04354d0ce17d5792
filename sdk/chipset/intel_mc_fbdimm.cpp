// Memory-controller readers of the Intel FB-DIMM server chipsets 5000, 5400
// and 7300. The DRAM timings live in the advanced memory buffer (AMB) of
// each module; the chipset maps every AMB's registers into one physical
// window (AMBASE in 0:16.0), 0x8000 bytes per channel and 0x800 per module.
#include <cstdint>

#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/intel_mc_access.h"
#include "sdk/chipset/intel_mc_readers.h"
#include "sdk/core/codes.h"
#include "sdk/core/iospace.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"

using namespace intel_mc;

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kWindowMask = kAmbWindowMask;
constexpr uint32_t kChannelStride = kAmbChannelStride;
// The 128-KiB window that the base's alignment leaves holds no more than
// four channels of sixteen AMBs; counts beyond that would read past it.
constexpr uint32_t kMaxChannels = 4, kMaxAmbsPerChannel = 16;

// Bus:DRAM ratio by the code in 0:16.1 register 0x56 (DRAM code column;
// the bus code is unused).
constexpr ClockRatioRow k5000Ratios[] = {
    // bus  code  ratio  text
    {0, 0, 1.0f, "1:1"}, {0, 2, 1.25f, "4:5"}, {0, 3, 0.8f, "5:4"}, {-1, 0, 0, nullptr},
};
constexpr ClockRatioRow k7300Ratios[] = {
    // bus  code  ratio  text
    {0, 0, 1.0f, "1:1"}, {0, 1, 1.0f, "1:1"}, {0, 2, 1.25f, "4:5"}, {0, 3, 0.8f, "5:4"},
    {0, 4, 1.0f, "1:1"}, {0, 7, 0.8f, "5:4"}, {-1, 0, 0, nullptr},
};

// A register of the memory controller; all ones (a failed read, or no
// controller at 0:16) is none.
bool ReadController(int function, int reg, uint32_t* value) {
    return ReadPciConfig(0, 16, function, reg, value) && *value != kAllOnes;
}

// Timings of the first AMB that answers (its first dword is not all ones).
void ReadFirstAmb(CIOSpace* window, uint32_t channels, uint32_t ambsPerChannel, CMemoryInfo* record) {
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t d = 0; d < ambsPerChannel; ++d) {
            const uint32_t amb = c * kChannelStride + d * kAmbStride;
            uint32_t id;
            if (!window->Read32(amb, &id) || id == kAllOnes) continue;
            uint32_t v;
            if (window->Read32(amb + 0x378, &v)) {
                record->rcd = 6 - static_cast<int>(Field(v, 11, 10));
                record->rp = 6 - static_cast<int>(Field(v, 9, 8));
                static constexpr int kRas[] = {18, 15, 12};
                if (Field(v, 30, 29) < 3) record->ras = kRas[Field(v, 30, 29)];
                record->rc = 26 - static_cast<int>(Field(v, 15, 12));
            }
            if (window->Read32(amb + 0x37C, &v)) record->casLatency = static_cast<float>(Field(v, 3, 0));
            return;
        }
}

void ReadFBDIMM(const ClockRatioRow* ratios, int ratioBits, CMemoryInfo* record) {
    record->memoryType = MEMORY_FB_DDR2;
    uint32_t v;
    if (ReadController(1, 0x56, &v)) ApplyClockRatio(ratios, 0, Field(v, ratioBits - 1, 0), record);

    uint32_t counts, enabled, low, high;
    if (!ReadController(0, 0x56, &counts) || !ReadController(0, 0x50, &enabled) || enabled == 0) return;
    if (!ReadController(0, 0x48, &low) || !ReadController(0, 0x4C, &high)) return;
    low &= kWindowMask;
    high &= 0xFF;
    if (low == 0 && high == 0) return;
    uint32_t channels = Field(counts, 7, 0), ambs = Field(counts, 15, 8);
    if (channels > kMaxChannels) channels = kMaxChannels;
    if (ambs > kMaxAmbsPerChannel) ambs = kMaxAmbsPerChannel;
    ReadFirstAmb(AmbWindow(high, low), channels, ambs, record);
}

}  // namespace

CIOSpace* AmbWindow(uint32_t high, uint32_t base) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CIOSpace* window = root->FindIOSpace(static_cast<int>(high), static_cast<int>(base), IOSPACE_MEMORY);
    if (window) return window;
    window = new CMemoryIOSpace(high, base, 0xFFFFFFFFu);
    root->GetIOSpaces()->Add(window);
    return window;
}

void ReadFBDIMMMemoryController(CNorthBridge*, CMemoryInfo* record, CCacheDescriptor*) {
    ReadFBDIMM(k5000Ratios, 2, record);
}

void ReadFBDIMM7300MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    const int device = bridge->GetDeviceID();
    if (device == 0x4001) FormatString(bridge->model, sizeof bridge->model, "5400A");
    if (device == 0x4003) FormatString(bridge->model, sizeof bridge->model, "5400B");
    ReadFBDIMM(k7300Ratios, 3, record);
}
