// What the Intel memory-controller readers share: register fields, tables
// of register codes and clock ratios with the one routine that walks each,
// and the paths to the controller's registers: the memory window MCHBAR of
// the host bridge (with its enable bit), other PCI functions, and MSRs.
#pragma once

#include <cstdint>

class CNorthBridge;
class CMemoryInfo;

// Kept apart from the other vendors' reader helpers, which may use the
// same short names.
namespace intel_mc {

// Bits high..low of a register value, shifted down.
constexpr uint32_t Field(uint32_t value, int high, int low) {
    return (value >> low) & (high - low >= 31 ? 0xFFFFFFFFu : (1u << (high - low + 1)) - 1);
}
constexpr bool Bit(uint32_t value, int n) { return ((value >> n) & 1) != 0; }

// A register field's code and the value it stands for. Lists end with the
// code -1; a code not listed leaves the record's field as it is.
struct FieldCode {
    int code;
    float value;
};
bool FindFieldCode(const FieldCode* codes, uint32_t code, float* value);
void SetFromCode(const FieldCode* codes, uint32_t code, float* field);
void SetFromCode(const FieldCode* codes, uint32_t code, int* field);

// One bus:DRAM ratio of a clock-select register by its bus-clock code and
// its DRAM-clock code; lists end with bus code -1.
struct ClockRatioRow {
    int busCode;
    int dramCode;
    float ratio;  // DRAM clock / bus clock
    const char* text;
};
// Writes the matching row's ratio and text; false when no row matches.
bool ApplyClockRatio(const ClockRatioRow* rows, uint32_t busCode, uint32_t dramCode, CMemoryInfo* record);
void SetRatio(CMemoryInfo* record, float ratio, const char* text);
// The ratio and a text made from `format` with the multiplier m.
void SetMultiplierRatio(CMemoryInfo* record, float ratio, const char* format, uint32_t m);
// The highest DRAM clock by bus-clock code; lists end with -1.
struct ClockLimitRow {
    int busCode;
    float maxDRAMClock;
};
void ApplyClockLimit(const ClockLimitRow* rows, uint32_t busCode, CMemoryInfo* record);

// Error checking of the early chipsets from a two-bit mode field: 0 none,
// 2 ECC; the bridge then reports that its mode was decoded.
void ApplyEccModeCode(CNorthBridge* bridge, CMemoryInfo* record, uint32_t mode);

// The memory-controller registers in memory behind a host-bridge BAR
// (MCHBAR), read through the driver. A BAR whose base is 0 or all ones
// decodes nothing (or decodes the controller over memory the system uses),
// so no read goes there.
class IntelMchbar {
public:
    IntelMchbar(CNorthBridge* bridge, int barRegister);
    // The masked base, 0 when the BAR holds none.
    uint32_t Base() const;
    bool HasBase() const { return Base() != 0; }
    // The dword at the offset (32 bits from there on, whatever the
    // alignment); false without a base, without the driver or when the
    // read fails, and then *value is untouched.
    bool ReadDword(uint32_t offset, uint32_t* value) const;
    // The dwords at offset and offset + 4 in one request.
    bool ReadQword(uint32_t offset, uint32_t* low, uint32_t* high) const;
    // Tells the driver the physical range about to be read (base + offset).
    void Announce(uint32_t offset, uint32_t length) const;

private:
    CNorthBridge* bridge_;
    int barRegister_;
    uint32_t pciAddress_;
};

// Switches MCHBAR decoding on through one bit of a host-bridge register for
// the life of the object and back off when it was off. `settleMs` is how
// long the chipset takes before the bit reads back. When the bit will not
// set (a locked register, a system that forbids the write) Enabled answers
// false and nothing is put back.
class IntelMchbarEnable {
public:
    IntelMchbarEnable(CNorthBridge* bridge, const IntelMchbar& window, int reg, int bit, unsigned settleMs);
    ~IntelMchbarEnable();
    IntelMchbarEnable(const IntelMchbarEnable&) = delete;
    IntelMchbarEnable& operator=(const IntelMchbarEnable&) = delete;
    bool Enabled() const { return enabled_; }

private:
    CNorthBridge* bridge_;
    int reg_;
    uint32_t mask_;
    bool enabled_ = false;
    bool restore_ = false;
};

// A configuration dword of another function through the PCI interface;
// false when it fails.
bool ReadPciConfig(int bus, int device, int function, int reg, uint32_t* value);
bool WritePciConfig(int bus, int device, int function, int reg, uint32_t value);
// The bridge's bus, 0xFF without a device.
int BridgeBus(const CNorthBridge* bridge);
// An MSR of the processor the call runs on; false without the driver.
bool ReadIntelMsr(uint32_t index, uint32_t* high, uint32_t* low);
// The uncore clock ratio (MSR 0x621, bits 6-0) when the MSR reads.
void ReadUncoreMultiplier(CMemoryInfo* record);

// The 965, 3/4-series and first integrated (Clarkdale) controllers: ranks in
// bits 23-20 of each channel's rank register (a failed read counts as none),
// giving the channel count and the offset of the registers to use (0 when
// channel 0 is populated, channel 1's distance otherwise).
uint32_t CountRankedChannels(const IntelMchbar& mchbar, uint32_t channel0, uint32_t channel1, CMemoryInfo* record);
// Channel mode: bit 1 of MCHBAR 0x111 clear is the symmetric (interleaved) mode.
void ReadChannelMode111(const IntelMchbar& mchbar, CMemoryInfo* record);
// tRAS (0x25D), tRP and tRFC (0x252), tRCD (0x258) and the command rate
// (0x220 bit 4) of the channel at `channel`, of the 3/4-series and Clarkdale
// controllers; a register that does not read leaves its fields.
void ReadChannelTimings(const IntelMchbar& mchbar, uint32_t channel, CMemoryInfo* record);

}  // namespace intel_mc
