/*
 * Looks up register codes in tables and reads controller registers for the chipset readers,
 * writing results straight into the caller's record. A table walk ends at a negative code, so a
 * code without a row leaves what the record held before. Register reads go through the driver or
 * the PCI interface, fetched from the root object on each call, and a missing one is answered with
 * false. For the memory window the order matters: build the IntelMchbar, then the
 * IntelMchbarEnable that may set its decode bit, then read while the latter still lives, because
 * its destructor clears the bit again.
 */
#include "sdk/chipset/intel_mc_access.h"

#include "platform/win32/windows.h"
#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/driver/kmdriver.h"

namespace intel_mc {

namespace {

// Keeps bits 31 to 14, so a base is a multiple of 16 KB and flag bits below it drop out.
constexpr uint32_t kMchbarMask = 0xFFFFC000u;

// May answer null, so callers test the result before using it.
CKMDriver* Driver() { return ZARVOSDK::GetInstance()->GetDriver(); }

}  // namespace

bool FindFieldCode(const FieldCode* codes, uint32_t code, float* value) {
    // The sign is tested before the cast: the end code -1 would otherwise turn into 0xFFFFFFFF and
    // could match a register value of all ones.
    for (const FieldCode* c = codes; c->code >= 0; ++c)
        if (static_cast<uint32_t>(c->code) == code) {
            *value = c->value;
            return true;
        }
    return false;
}

void SetFromCode(const FieldCode* codes, uint32_t code, float* field) { FindFieldCode(codes, code, field); }

// Table values are floats, so the value passes through a local and is truncated. A list holding
// 2.5 would store 2 here, so int fields need lists of whole numbers.
void SetFromCode(const FieldCode* codes, uint32_t code, int* field) {
    float v;
    if (FindFieldCode(codes, code, &v)) *field = static_cast<int>(v);
}

void SetRatio(CMemoryInfo* record, float ratio, const char* text) {
    record->dramBusRatio = ratio;
    FormatString(record->ratioText, sizeof record->ratioText, "%s", text);
}

// Both codes must match and the first such row wins. Only a negative busCode ends the walk.
bool ApplyClockRatio(const ClockRatioRow* rows, uint32_t busCode, uint32_t dramCode, CMemoryInfo* record) {
    for (const ClockRatioRow* r = rows; r->busCode >= 0; ++r)
        if (static_cast<uint32_t>(r->busCode) == busCode && static_cast<uint32_t>(r->dramCode) == dramCode) {
            SetRatio(record, r->ratio, r->text);
            return true;
        }
    return false;
}

// The format must take exactly one int, which is why m is cast before it is passed on.
void SetMultiplierRatio(CMemoryInfo* record, float ratio, const char* format, uint32_t m) {
    record->dramBusRatio = ratio;
    FormatString(record->ratioText, sizeof record->ratioText, format, static_cast<int>(m));
}

// The walk does not stop at a match, so with duplicate bus codes the last row would win.
void ApplyClockLimit(const ClockLimitRow* rows, uint32_t busCode, CMemoryInfo* record) {
    for (const ClockLimitRow* r = rows; r->busCode >= 0; ++r)
        if (static_cast<uint32_t>(r->busCode) == busCode) record->maxDRAMClock = r->maxDRAMClock;
}

// Modes 1 and 3 still mark the bridge as reported but leave eccEnabled and the text as they were.
void ApplyEccModeCode(CNorthBridge* bridge, CMemoryInfo* record, uint32_t mode) {
    bridge->eccReported = 1;
    if (mode == 0) {
        record->eccEnabled = 0;
    } else if (mode == 2) {
        record->eccEnabled = 1;
        FormatString(record->eccText, sizeof record->eccText, "ECC");
    }
}

// ---------------------------------------------------------------- MCHBAR

IntelMchbar::IntelMchbar(CNorthBridge* bridge, int barRegister) : bridge_(bridge), barRegister_(barRegister) {
    const CPCIDevice* d = bridge->device;
    const uint32_t bus = d ? d->GetBus() & 0xFF : 0xFF, dev = d ? d->GetDevice() & 0xFF : 0xFF,
                   fn = d ? d->GetFunction() & 0xFF : 0xFF;
    // Bit 31 is set, then come bus, device and function from bits 16, 11 and 8, as in a PCI
    // configuration address. Bus 0, device 1, function 1 gives 0x80000900.
    pciAddress_ = 0x80000000u | bus << 16 | dev << 11 | fn << 8;
}

uint32_t IntelMchbar::Base() const {
    // Read afresh on each call, so a base programmed later is noticed. 0xFED10001 gives
    // 0xFED10000, while all ones, the usual sign of a failed configuration read, equals the mask
    // after masking and becomes 0.
    const uint32_t base = bridge_->ReadConfig(barRegister_) & kMchbarMask;
    return base == kMchbarMask ? 0 : base;
}

bool IntelMchbar::ReadDword(uint32_t offset, uint32_t* value) const {
    CKMDriver* driver = Driver();
    if (!driver || !HasBase()) return false;
    return driver->ReadBarMemoryDword(pciAddress_, barRegister_, kMchbarMask, offset, value) != 0;
}

bool IntelMchbar::ReadQword(uint32_t offset, uint32_t* low, uint32_t* high) const {
    CKMDriver* driver = Driver();
    if (!driver || !HasBase()) return false;
    DWORD h, l;
    // The driver hands out the high dword first. Both results pass through locals, so a failure
    // leaves the caller's values alone.
    if (!driver->ReadBarMemory(pciAddress_, barRegister_, kMchbarMask, offset, &h, &l)) return false;
    *low = l;
    *high = h;
    return true;
}

void IntelMchbar::Announce(uint32_t offset, uint32_t length) const {
    CKMDriver* driver = Driver();
    const uint32_t base = Base();
    if (driver && base) driver->QueryPhysicalRange(base + offset, 0, length, nullptr);
}

IntelMchbarEnable::IntelMchbarEnable(CNorthBridge* bridge, const IntelMchbar& window, int reg, int bit,
                                     unsigned settleMs)
    : bridge_(bridge), reg_(reg), mask_(1u << bit) {
    // Enabling a window without a base would decode the controller's
    // registers over low memory.
    if (!window.HasBase()) return;
    const uint32_t value = bridge->ReadConfig(reg);
    // A bit that is already set belongs to someone else: restore_ stays false and the destructor
    // leaves it on.
    if (value & mask_) {
        enabled_ = true;
        return;
    }
    bridge->WriteConfig(reg, value | mask_);
    // The wait has to come before the read back, or a bit that is slow to appear would be taken
    // for a refused write.
    if (settleMs) Sleep(settleMs);
    // A locked register or a system that forbids the write leaves the bit
    // clear; then the window decodes nothing and is not read.
    enabled_ = (bridge->ReadConfig(reg) & mask_) != 0;
    restore_ = enabled_;
}

IntelMchbarEnable::~IntelMchbarEnable() {
    if (!restore_) return;
    // The register is read again so that changes made to its other bits meanwhile survive. All
    // ones means the read failed, and writing that back would set nearly every bit.
    const uint32_t value = bridge_->ReadConfig(reg_);
    if (value != 0xFFFFFFFFu) bridge_->WriteConfig(reg_, value & ~mask_);
}

// ---------------------------------------------------------------- other paths

bool ReadPciConfig(int bus, int device, int function, int reg, uint32_t* value) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    return pci && pci->ReadConfigDword(bus, device, function, reg, value) != 0;
}

bool WritePciConfig(int bus, int device, int function, int reg, uint32_t value) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    return pci && pci->WriteConfigDword(bus, device, function, reg, value) != 0;
}

int BridgeBus(const CNorthBridge* bridge) { return bridge->device ? bridge->device->GetBus() : 0xFF; }

bool ReadIntelMsr(uint32_t index, uint32_t* high, uint32_t* low) {
    CKMDriver* driver = Driver();
    DWORD h, l;
    if (!driver || !driver->ReadMSR(index, &h, &l)) return false;
    *high = h;
    *low = l;
    return true;
}

void ReadUncoreMultiplier(CMemoryInfo* record) {
    uint32_t high, low;
    if (ReadIntelMsr(0x621, &high, &low)) record->uncoreMultiplier = static_cast<float>(Field(low, 6, 0));
}

uint32_t CountRankedChannels(const IntelMchbar& mchbar, uint32_t channel0, uint32_t channel1, CMemoryInfo* record) {
    uint32_t a = 0, b = 0;
    const bool read0 = mchbar.ReadDword(channel0, &a), read1 = mchbar.ReadDword(channel1, &b);
    a = read0 ? Field(a, 23, 20) : 0;
    b = read1 ? Field(b, 23, 20) : 0;
    // Neither channel answering tells nothing of the channels.
    if (read0 || read1) record->channels = a && b ? 2 : 1;
    // The answer is added to register offsets by ReadChannelTimings. With rank registers at 0x208
    // and 0x608 and channel 0 empty it is 0x400, and it is the same when both channels are empty
    // or unreadable.
    return a ? 0 : channel1 - channel0;
}

void ReadChannelMode111(const IntelMchbar& mchbar, CMemoryInfo* record) {
    uint32_t v;
    // The dword starts at the odd address 0x111, so bit 1 is bit 1 of that very byte.
    if (mchbar.ReadDword(0x111, &v)) record->channelMode = Bit(v, 1) ? 0 : 1;
}

void ReadChannelTimings(const IntelMchbar& mchbar, uint32_t channel, CMemoryInfo* record) {
    uint32_t v;
    if (mchbar.ReadDword(0x25D + channel, &v)) record->ras = static_cast<int>(Field(v, 5, 0));
    // Bit positions count from the byte address given, not from an aligned dword. A value of
    // 0xE06C gives tRP 7 from bits 16-13 and tRFC 108 from bits 8-0.
    if (mchbar.ReadDword(0x252 + channel, &v)) {
        record->rp = static_cast<int>(Field(v, 16, 13));
        record->rfc = static_cast<int>(Field(v, 8, 0));
    }
    if (mchbar.ReadDword(0x258 + channel, &v)) record->rcd = static_cast<int>(Field(v, 20, 17));
    if (mchbar.ReadDword(0x220 + channel, &v)) record->commandRate = Bit(v, 4) ? 2 : 1;
}

}  // namespace intel_mc
