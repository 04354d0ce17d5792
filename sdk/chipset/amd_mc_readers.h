// The memory-controller readers of the ATI and AMD host bridges and of the
// AMD-derived Hygon and the Zhaoxin bridges. Each follows the reader frame
// of NorthBridgeReader (sdk/chipset/northbridge.h); the chipset readers live
// with their identification (northbridge_ati_amd.cpp), the
// processor-integrated controllers in amd_mc_integrated.cpp.
#pragma once

#include <cstdint>

class CNorthBridge;
class CMemoryInfo;
class CCacheDescriptor;
class CCPUInterface;

// ATI integrated-graphics bridges and the first Athlon chipsets.
void ATI_RS200_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ATI_RS400_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ATI_RS600_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void AMD_751_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void AMD_76x_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
// Rewrites the bridge's revision text from its revision id ("A", "A0"-"A7").
void AMD_76x_RevisionText(CNorthBridge* bridge);

// Processor-integrated controllers, K8 to the Zen system-on-chip.
void AMD_K8_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void AMD_K8_DDR2_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void AMD_K10_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void AMD_K11_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void AMD_K14_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void AMD_K15_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void AMD_K16_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void AMD_K17_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);

// The Zen controller procedure that the Ryzen and the Hygon readers share:
// the channel scan over the host bridges with `vendorId` and the bridge's
// device id, then the decode of the remembered channel.
void ReadZenMemoryControllers(CNorthBridge* bridge, CMemoryInfo* record, int vendorId);

// The K8 revision class of a processor: 1 (B), 8 (C0), 10 (CG), 16 (D),
// 32 (E), 64 (F), 96 (G) from the family, model and stepping of a family
// 0Fh part; -1 for any other processor or when unknown.
int K8RevisionClass(int family, int model, int stepping);

// Zhaoxin and Hygon (northbridge_zhaoxin_hygon.cpp).
void Zhaoxin_KX5000_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void Zhaoxin_KX6000_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void Hygon_C86_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);

// One rung of a register code's table: the code, the multiplier and its
// text (bus clocks before the colon, DRAM clocks after it).
struct RatioRow {
    int code;
    float ratio;
    const char* text;
};
// Writes the row's multiplier and text for `code`; false (nothing written)
// for a code without a row.
bool ApplyRatio(const RatioRow* rows, int count, int code, CMemoryInfo* record);
template <int N>
bool ApplyRatio(const RatioRow (&rows)[N], int code, CMemoryInfo* record) {
    return ApplyRatio(rows, N, code, record);
}

// Bits hi:lo of a register value.
constexpr uint32_t Bits(uint32_t value, int hi, int lo) {
    return (value >> lo) & ((hi - lo >= 31) ? 0xFFFFFFFFu : ((1u << (hi - lo + 1)) - 1));
}
