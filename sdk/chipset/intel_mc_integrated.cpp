// Memory-controller readers of desktop and mobile Intel processors whose
// memory controller is part of the processor: the controller's registers in
// the processor's MCHBAR (or, on the first generation, in the uncore's PCI
// functions) and the uncore clock ratio in MSR 0x621.
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/intel_mc_access.h"
#include "sdk/chipset/intel_mc_readers.h"
#include "sdk/core/codes.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/processor.h"

using namespace intel_mc;

namespace {

constexpr unsigned kEnableSettleMs = 50;
// Channel 1's registers lie this far above channel 0's.
constexpr uint32_t kChannelStride = 0x400;
// The reference clock of the DRAM multiplier is 133.34 MHz unless a flag
// selects 100 MHz; the ratio is to the 100-MHz bus clock.
constexpr float k133Reference = 1.3334f;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;


// The DRAM multiplier m on a 133-MHz (flag clear) or 100-MHz reference.
void ApplyReferenceClock(CMemoryInfo* record, uint32_t m, bool reference100) {
    SetMultiplierRatio(record, reference100 ? static_cast<float>(m) : static_cast<float>(m) * k133Reference, "1:%d", m);
}

// Two channels tested apart: both populated gives two channels, else one,
// and the registers of channel 0 when it is populated, else channel 1's.
// Answers the register offset of the chosen channel.
uint32_t ChannelRuleA(bool channel0, bool channel1, CMemoryInfo* record) {
    record->channels = channel0 && channel1 ? 2 : 1;
    return channel0 ? 0 : kChannelStride;
}


// The eDRAM (level-4 cache) clock ratio of the processors that carry one.
void ReadEdramRatio(const IntelMchbar& mchbar) {
    uint32_t v;
    if (!mchbar.ReadDword(0x5E08, &v) || v == 0) return;
    CCPUInterface* cpu = ZARVOSDK::GetInstance()->GetCPUInterface();
    CProcessor* processor = cpu ? cpu->GetProcessor(0) : nullptr;
    CCacheDescriptor* edram = processor ? processor->FindCache(4, 3) : nullptr;
    if (edram) edram->clockMultiplier = static_cast<float>(Field(v, 6, 0));
}

void ReadEccCapability(CNorthBridge* bridge) { bridge->eccCapable = Bit(bridge->ReadConfig(0xE6), 7) ? 0 : 1; }

// Command rate by a two-bit code: 1 is 2T, 2 is 3T, anything else 1T.
int CommandRateCode(uint32_t code) { return code == 1 ? 2 : code == 2 ? 3 : 1; }

// The Skylake-style channel test: each dword of the qword holds a channel's
// rank population. Answers the offset of the chosen channel.
uint32_t TestChannelPair(const IntelMchbar& mchbar, uint32_t offset, uint32_t mask, CMemoryInfo* record) {
    uint32_t low = 0, high = 0;
    // A window that does not answer tells nothing of the channels.
    if (!mchbar.ReadQword(offset, &low, &high)) return kChannelStride;
    return ChannelRuleA((low & mask) != 0, (high & mask) != 0, record);
}

// The DRAM ratio of Ice Lake and later: multiplier bits 9-2 of MCHBAR 0x5918,
// half-multiplier steps, 133-MHz reference unless bit 10 is set.
bool ReadLateRatio(const IntelMchbar& mchbar, float* ratio, uint32_t* m) {
    uint32_t v;
    if (!mchbar.ReadDword(0x5918, &v)) return false;
    *m = Field(v, 9, 2);
    *ratio = static_cast<float>(*m) * 0.5f;
    if (!Bit(v, 10)) *ratio *= k133Reference;
    return true;
}

// Timings of Ice Lake and Rocket Lake, whose registers share one layout;
// a register that reads all ones tells nothing.
void ReadIceLakeTimings(const IntelMchbar& mchbar, uint32_t ch, CMemoryInfo* record) {
    uint32_t v, high;
    if (mchbar.ReadDword(0x4070 + ch, &v) && v != kAllOnes) record->casLatency = static_cast<float>(Field(v, 21, 16));
    if (mchbar.ReadQword(0x4000 + ch, &v, &high) && v != kAllOnes) {
        record->rcd = record->rp = static_cast<int>(Field(v, 5, 0));
        record->ras = static_cast<int>(Field(v, 15, 9));
    }
    if (mchbar.ReadDword(0x423C + ch, &v) && v != kAllOnes) record->rfc = static_cast<int>(Field(v, 25, 16));
    if (mchbar.ReadDword(0x4088 + ch, &v) && v != kAllOnes) record->commandRate = CommandRateCode(Field(v, 4, 3));
}

// The Sandy Bridge and Ivy Bridge timings from the chosen channel.
void ReadSandyBridgeTimings(const IntelMchbar& mchbar, uint32_t ch, CMemoryInfo* record) {
    uint32_t t;
    if (mchbar.ReadDword(0x4000 + ch, &t)) {
        record->casLatency = static_cast<float>(Field(t, 11, 8));
        record->rcd = static_cast<int>(Field(t, 3, 0));
        record->rp = static_cast<int>(Field(t, 7, 4));
        record->ras = static_cast<int>(Field(t, 23, 16));
    }
    if (mchbar.ReadDword(0x4004 + ch, &t)) record->commandRate = Field(t, 31, 30) ? static_cast<int>(Field(t, 31, 30)) : 1;
}

// The Sandy Bridge channel test: the low word of each channel's dword holds
// its DIMM sizes. When neither reads, the count stays unknown.
uint32_t TestChannelDwords(const IntelMchbar& mchbar, uint32_t first, uint32_t second, CMemoryInfo* record) {
    uint32_t a = 0, b = 0;
    const bool readA = mchbar.ReadDword(first, &a), readB = mchbar.ReadDword(second, &b);
    if (!readA && !readB) return kChannelStride;
    return ChannelRuleA(readA && (a & 0xFFFF) != 0, readB && (b & 0xFFFF) != 0, record);
}

}  // namespace

void ReadClarkdaleMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR3;
    const IntelMchbar mchbar(bridge, 0x48);
    // Decoding is switched off again afterwards: the firmware left it off,
    // and an enabled window can cover memory the system uses.
    const IntelMchbarEnable enable(bridge, mchbar, 0x48, 0, kEnableSettleMs);
    if (!enable.Enabled()) return;

    uint32_t v;
    const uint32_t ch = CountRankedChannels(mchbar, 0x260, 0x660, record);
    ReadChannelMode111(mchbar, record);

    uint32_t cl;
    if (mchbar.ReadDword(0x240 + ch, &cl) && Field(cl, 3, 0) != 0)
        record->casLatency = static_cast<float>(Field(cl, 3, 0) + 3);
    else if (mchbar.ReadDword(0x265 + ch, &v))
        record->casLatency = static_cast<float>(static_cast<int>(Field(v, 13, 8)) - 5);
    ReadChannelTimings(mchbar, ch, record);
    if (mchbar.ReadDword(0x2C20, &v)) {
        const uint32_t m = Field(v, 4, 0);
        SetMultiplierRatio(record, static_cast<float>(m) * 0.25f, "4:%d", m);
    }
}

void Read2C61UncoreMultiplier(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    uint32_t v;
    if (ReadPciConfig(BridgeBus(bridge), 0, 0, 0xC0, &v)) record->uncoreMultiplier = static_cast<float>(Field(v, 6, 0));
}

void Read2C1CMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    const int bus = BridgeBus(bridge);
    record->memoryType = MEMORY_DDR3;
    uint32_t v;
    int m = -1;
    if (ReadPciConfig(bus, 3, 4, 0x50, &v)) {
        m = static_cast<int>(Field(v, 4, 0));
        SetMultiplierRatio(record, static_cast<float>(m) * 0.5f, "2:%d", static_cast<uint32_t>(m));
    }
    // The first channel controller (devices 4 to 6) that is in use.
    int channel = -1;
    for (int device = 4; device <= 6 && channel < 0; ++device)
        if (ReadPciConfig(bus, device, 0, 0x80, &v) && v != 0) channel = device;
    if (channel >= 0) {
        if (ReadPciConfig(bus, channel, 0, 0x70, &v) && v != 0) {
            record->casLatency = static_cast<float>(Field(v, 7, 4) + 4);
        } else if (ReadPciConfig(bus, channel, 0, 0x9C, &v)) {
            // The offset of the CAS field grows with the DRAM multiplier.
            // multiplier, offset
            static constexpr FieldCode kOffsets[] = {{6, 5}, {8, 6}, {10, 7}, {12, 8}, {-1, 0}};
            float offset;
            if (m >= 0 && FindFieldCode(kOffsets, static_cast<uint32_t>(m), &offset))
                record->casLatency = static_cast<float>(Field(v, 11, 8)) + offset;
        }
        if (ReadPciConfig(bus, channel, 0, 0x88, &v)) {
            record->rp = static_cast<int>(Field(v, 3, 0));
            record->ras = static_cast<int>(Field(v, 8, 4));
            record->rcd = static_cast<int>(Field(v, 12, 9));
        }
        if (ReadPciConfig(bus, channel, 0, 0x8C, &v)) record->rfc = static_cast<int>(Field(v, 8, 0));
        if (ReadPciConfig(bus, channel, 0, 0xB8, &v)) record->commandRate = Bit(v, 3) ? 2 : 1;
    }
    if (ReadPciConfig(bus, 0, 0, 0xC0, &v)) record->uncoreMultiplier = static_cast<float>(Field(v, 6, 0));
    if (ReadPciConfig(bus, 3, 0, 0x48, &v)) {
        const int n = Bit(v, 8) + Bit(v, 9) + Bit(v, 10);
        if (n > 0) record->channels = n;
    }
}

void ReadSandyBridgeMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR3;
    ReadEccCapability(bridge);
    const IntelMchbar mchbar(bridge, 0x48);
    const uint32_t ch = TestChannelDwords(mchbar, 0x5004, 0x5008, record);
    ReadSandyBridgeTimings(mchbar, ch, record);
    uint32_t v;
    if (mchbar.ReadDword(0x5E04, &v)) {
        const uint32_t m = Field(v, 4, 0);
        SetMultiplierRatio(record, static_cast<float>(m) * k133Reference, "1:%d", m);
    }
}

void ReadIvyBridgeMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR3;
    ReadEccCapability(bridge);
    const IntelMchbar mchbar(bridge, 0x48);
    mchbar.Announce(0x5004, 16);
    const uint32_t ch = TestChannelDwords(mchbar, 0x5004, 0x5008, record);
    mchbar.Announce(0x4000 + ch, 16);
    mchbar.Announce(0x5E00, 16);
    ReadSandyBridgeTimings(mchbar, ch, record);
    uint32_t v;
    if (mchbar.ReadDword(0x5E04, &v)) ApplyReferenceClock(record, Field(v, 4, 0), Bit(v, 8));
}

void ReadHaswellMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR3;
    ReadEccCapability(bridge);
    const IntelMchbar mchbar(bridge, 0x48);
    mchbar.Announce(0, 8);
    uint32_t low, high;
    uint32_t ch = kChannelStride;
    if (mchbar.ReadQword(0x5004, &low, &high))
        ch = ChannelRuleA((low & 0xFFFF) != 0, (high & 0xFFFF) != 0, record);
    mchbar.Announce(0x4000 + ch, 1024);
    mchbar.Announce(0x5E00, 16);

    if (mchbar.ReadQword(0x4000 + ch, &low, &high)) {
        record->rcd = static_cast<int>(Field(low, 4, 0));
        record->rp = static_cast<int>(Field(low, 9, 5));
        record->ras = static_cast<int>(Field(low, 15, 10));
        record->commandRate = Field(high, 31, 30) ? static_cast<int>(Field(high, 31, 30)) : 1;
    }
    uint32_t v;
    if (mchbar.ReadDword(0x4014 + ch, &v)) record->casLatency = static_cast<float>(Field(v, 4, 0));
    if (mchbar.ReadDword(0x4298 + ch, &v)) record->rfc = static_cast<int>(Field(v, 24, 16));
    if (mchbar.ReadQword(0x5E00, &low, &high)) ApplyReferenceClock(record, Field(high, 4, 0), Bit(low, 4));
    ReadUncoreMultiplier(record);
    ReadEdramRatio(mchbar);
}

void ReadSkylakeMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    const IntelMchbar mchbar(bridge, 0x48);
    const uint32_t ch = TestChannelPair(mchbar, 0x500C, 0x3F003F, record);
    uint32_t v, high;
    if (mchbar.ReadDword(0x401C + ch, &v)) {
        record->memoryType = Field(v, 1, 0) != 0 ? MEMORY_DDR3 : MEMORY_DDR4;
        record->commandRate = CommandRateCode(Field(v, 3, 2));
    }
    if (mchbar.ReadDword(0x4070 + ch, &v)) record->casLatency = static_cast<float>(Field(v, 20, 16));
    if (mchbar.ReadQword(0x4000 + ch, &v, &high)) {
        record->rcd = record->rp = static_cast<int>(Field(v, 5, 0));
        record->ras = static_cast<int>(Field(v, 14, 8));
    }
    if (mchbar.ReadDword(0x423C + ch, &v)) record->rfc = static_cast<int>(Field(v, 25, 16));
    if (mchbar.ReadDword(0x5918, &v)) {
        const uint32_t m = Field(v, 6, 0);
        float ratio = static_cast<float>(m) * 0.5f;
        if (!Bit(v, 7)) ratio *= k133Reference;
        SetMultiplierRatio(record, ratio, "1:%d", m);
    }
    ReadUncoreMultiplier(record);
    ReadEdramRatio(mchbar);
}

void ReadIceLakeMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR4;
    const IntelMchbar mchbar(bridge, 0x48);
    const uint32_t ch = TestChannelPair(mchbar, 0x500C, 0x7F007F, record);
    ReadIceLakeTimings(mchbar, ch, record);
    float ratio;
    uint32_t m;
    if (ReadLateRatio(mchbar, &ratio, &m)) SetMultiplierRatio(record, ratio, "1:%d", m);
    ReadUncoreMultiplier(record);
}

namespace {

// Where the two Tiger Lake layouts keep the registers of controller 0,
// channel 0; the selected channel's lie (channel + 64 x controller) x 0x400
// above them.
struct TigerLakeLayout {
    uint32_t channelTest1, channelTest0, cas, timing, rfc, commandRate;
};
// controller 1 test, controller 0 test, CAS, timing qword, tRFC, command rate
constexpr TigerLakeLayout kTigerLakeU = {0x1500C, 0x500C, 0x4070, 0x4000, 0x423C, 0x4088};
constexpr TigerLakeLayout kTigerLakeH = {0x1D80C, 0xD80C, 0xE070, 0xE000, 0xE23C, 0xE088};

void ReadTigerLake(CNorthBridge* bridge, CMemoryInfo* record, const TigerLakeLayout& layout) {
    record->memoryType = MEMORY_DDR4;
    record->channels = 0;
    const IntelMchbar mchbar(bridge, 0x48);
    // Controller 1 first, so that controller 0's channels win the selection.
    int selected = -1;
    const struct {
        int controller;
        uint32_t test;
    } kControllers[] = {{1, layout.channelTest1}, {0, layout.channelTest0}};
    for (const auto& c : kControllers) {
        uint32_t words[2];
        if (!mchbar.ReadQword(c.test, &words[0], &words[1])) continue;
        for (int channel = 0; channel < 2; ++channel)
            if (words[channel] & 0x7F007F) {
                ++record->channels;
                selected = channel + 64 * c.controller;
            }
    }
    if (selected >= 0) {
        const uint32_t at = static_cast<uint32_t>(selected) * kChannelStride;
        uint32_t v, high;
        if (mchbar.ReadDword(layout.cas + at, &v) && v != kAllOnes) record->casLatency = static_cast<float>(Field(v, 22, 16));
        if (mchbar.ReadQword(layout.timing + at, &v, &high) && (v != kAllOnes || high != kAllOnes)) {
            record->rp = static_cast<int>(Field(v, 6, 0));
            record->rcd = static_cast<int>(Field(high, 15, 9));
            record->ras = static_cast<int>(Field(high, 8, 1));
        }
        if (mchbar.ReadDword(layout.rfc + at, &v) && v != kAllOnes) record->rfc = static_cast<int>(Field(v, 28, 17));
        if (mchbar.ReadDword(layout.commandRate + at, &v) && v != kAllOnes) {
            const int rate = static_cast<int>(Field(v, 4, 3)) + 1;
            record->commandRate = rate == 4 ? 1 : rate;
        }
    }
    float ratio;
    uint32_t m;
    if (ReadLateRatio(mchbar, &ratio, &m)) SetMultiplierRatio(record, ratio, "1:%d", m);
}

}  // namespace

void ReadTigerLakeMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    ReadTigerLake(bridge, record, kTigerLakeU);
}

void ReadTigerLakeHMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    ReadTigerLake(bridge, record, kTigerLakeH);
}

void ReadRocketLakeMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR4;
    const IntelMchbar mchbar(bridge, 0x48);
    const uint32_t ch = TestChannelPair(mchbar, 0x500C, 0x7F007F, record);
    ReadIceLakeTimings(mchbar, ch, record);
    float ratio;
    uint32_t m, v;
    if (ReadLateRatio(mchbar, &ratio, &m) && mchbar.ReadDword(0x5E04, &v)) {
        // The controller runs at half the DRAM clock in gear 2 (bit 16).
        record->controllerMultiplier = ratio;
        SetMultiplierRatio(record, Bit(v, 16) ? ratio * 2.0f : ratio, "1:%d", m);
    }
    ReadUncoreMultiplier(record);
    ReadEdramRatio(mchbar);
}

void ReadAlderLakeMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    const IntelMchbar mchbar(bridge, 0x48);
    uint32_t v, high;
    if (mchbar.ReadDword(0xD800, &v)) record->memoryType = Field(v, 1, 0) == 1 || Field(v, 1, 0) == 2 ? MEMORY_DDR5 : MEMORY_DDR4;
    if (mchbar.ReadQword(0xE000, &v, &high)) {
        record->rp = static_cast<int>(Field(v, 7, 0));
        record->ras = static_cast<int>(Field(high, 18, 10));
        record->rcd = static_cast<int>(Field(high, 24, 19));
    }
    if (mchbar.ReadDword(0xE070, &v)) record->casLatency = static_cast<float>(Field(v, 21, 16));
}
