// SiS, ALi, OPTi, UMC and Cyrix host bridges, most of them 486 and
// Pentium-era parts with a board-level cache and fast-page or EDO memory;
// the SiS readers reach up to DDR2. The OPTi 82C822, the ALi M1489 and the
// Cyrix MediaGXm keep their settings behind the index port 0x22, which the
// Cyrix processors also use for their own configuration registers.
#include <cstdint>

#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/bridge_fields.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/northbridge.h"
#include "sdk/chipset/northbridge_sis_ali_opti_umc_cyrix.h"
#include "sdk/core/codes.h"
#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/processor.h"
#include "sdk/driver/kmdriver.h"

namespace {

using bridgefields::Bits;
using bridgefields::Bit;
using bridgefields::Byte;
using bridgefields::Pick;
using bridgefields::SetModel;

// The text and the ratio are stored side by side with no check that they agree. The text reads
// bus:DRAM while the number is DRAM over bus, so "2:3" has to come with 1.5. Passing the text
// through "%s" keeps it from being read as a format.
void SetRatio(CMemoryInfo* r, const char* text, float ratio) {
    FormatString(r->ratioText, sizeof r->ratioText, "%s", text);
    r->dramBusRatio = ratio;
}
void SetRatio11(CMemoryInfo* r) { SetRatio(r, "1:1", 1.0f); }
// Prints the pair as given, without reducing it; the caller works out the matching ratio, right
// over left.
void SetRatioPair(CMemoryInfo* r, int left, int right, float ratio) {
    FormatString(r->ratioText, sizeof r->ratioText, "%d:%d", left, right);
    r->dramBusRatio = ratio;
}

// The board cache's size in KB by a code; -1 leaves it unsized.
template <int N>
void SetCacheSize(CCacheDescriptor* cache, const int (&sizes)[N], int code) {
    // A null cache is accepted, so a reader can run without a board cache to fill in. The callers
    // cut the code to the table's width: eight entries go with a three-bit field, four entries
    // with a two-bit one.
    if (cache) Pick(sizes, code, &cache->size);
}
void SetCacheMode(CCacheDescriptor* cache, bool flag) {
    if (cache) cache->modeFlag = flag ? 1 : 0;
}

// The chipset's cache-mode bit for the processor's own unified level-1
// cache (the 486 generation had one, written through or back by the
// chipset's choice).
void SetProcessorL1Mode(bool flag) {
    // Each lookup may come back null, and the mode is then not recorded anywhere. Only processor 0
    // is updated.
    CCPUInterface* cpu = ZARVOSDK::GetInstance()->GetCPUInterface();
    CProcessor* p = cpu ? cpu->GetProcessor(0) : nullptr;
    CCacheDescriptor* l1 = p ? p->FindCache(1, 3) : nullptr;
    if (l1) l1->modeFlag = flag ? 1 : 0;
}

// ---------------------------------------------------------------- port space at 0x22

// The register space of index port 0x22, shared with every other user; the
// first reader to make it decides where its data port is.
CRegisterSpace* LegacyConfigPorts(int dataOffset) {
    // An existing register space is answered as it is, and `dataOffset` is then not looked at.
    // Otherwise the space is made here and added to the root's list, so the next caller finds it
    // instead of making a second one over the same ports.
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    if (CRegisterSpace* space = root->FindRegisterSpace(0, 0x22, REGSPACE_LPC)) return space;
    // The port window is looked up on its own, because one may exist without a register space on
    // top of it.
    CIOSpace* window = root->FindIOSpace(0, 0x22, IOSPACE_PORT);
    if (!window) {
        // Three ports, 0x22 to 0x24, leave room for both data port positions the readers ask for:
        // offset 1 is 0x23 and offset 2 is 0x24.
        window = new CPortIOSpace(0x22, 3);
        root->GetIOSpaces()->Add(window);
    }
    auto* space = new CLPCRegisterSpace(window, 0, dataOffset);
    root->GetRegisterSpaces()->Add(space);
    return space;
}

// One byte request. `held`: the caller holds the space's mutex for a whole
// sequence, so the request runs without taking it again.
bool PortRead(CRegisterSpace* space, int index, uint8_t* out, bool held = false) {
    // The answer tells whether the request ran. On failure `*out` keeps what the caller put there,
    // so callers decode the byte only after a true answer.
    CLPCRequest request;
    request.code = REQUEST_READ_BYTE;
    request.index = index;
    // Execute is for single requests; Process is for callers between Lock and Unlock of the same
    // space. Passing `held` without having locked would let another user move the index between
    // the two port cycles.
    if (!(held ? space->Process(&request) : space->Execute(&request))) return false;
    *out = static_cast<uint8_t>(request.value & 0xFF);
    return true;
}
// Follows the same `held` rule as PortRead.
bool PortWrite(CRegisterSpace* space, int index, uint8_t value, bool held = false) {
    CLPCRequest request;
    request.code = REQUEST_WRITE_BYTE;
    request.index = index;
    request.value = value;
    return (held ? space->Process(&request) : space->Execute(&request)) != 0;
}

// ---------------------------------------------------------------- tables

// A revision id range that renames the part or names its stepping.
struct LegacyRevisionRule {
    // Both ends belong to the range, so a rule for one revision repeats the value, as in 0x10 to
    // 0x10.
    int first, last;       // first -1 ends a list
    const char* model;     // null: the row's model stays
    const char* revision;  // null: the "%02X" text stays
};

// One device id and what to do for it. ApplyLegacyRows sets the model, lets the revision rules
// refine it, and then runs `firstReader` and `reader` in that order, so a reader may still replace
// the name.
struct LegacyHostRow {
    uint16_t device;
    const char* model;
    NorthBridgeReader reader;            // null: named only
    bool withCache;                      // the reader sizes a board cache
    const LegacyRevisionRule* revisions;  // null: none
    // Sets the bridge's flag to 1; a false here leaves the flag as it was instead of clearing it.
    bool eccReported;
    NorthBridgeReader firstReader;       // runs before `reader`, without the cache
};

// Revision 0x50 still reads "648"; 0x51 and up become "648FX".
constexpr LegacyRevisionRule k648Revisions[] = {{0x51, 0xFF, "648FX", nullptr}, {-1, -1, nullptr, nullptr}};
// Revisions 0x00 and 0x10 keep the name and get a stepping text, while 0x50 and 0x60 get a new
// name and keep their number. A revision between them, such as 0x20, matches no rule and stays a
// plain "655".
constexpr LegacyRevisionRule k655Revisions[] = {
    {0x00, 0x00, nullptr, "A0"},
    {0x10, 0x10, nullptr, "B0"},
    {0x50, 0x50, "655FX", nullptr},
    {0x60, 0x60, "655TX", nullptr},
    {-1, -1, nullptr, nullptr},
};
constexpr LegacyRevisionRule k760Revisions[] = {{0x03, 0x03, "760GX", nullptr}, {-1, -1, nullptr, nullptr}};

// The ids are unique, so the order of rows has no effect on the result. Several parts share a
// reader because their registers are decoded alike: the 655 goes through the 648 reader and the
// 656 through the 649 reader. `withCache` must be true where the reader fills in a cache
// descriptor.
constexpr LegacyHostRow kSiSHostBridges[] = {
    // device  model          reader                  cache  revisions      ecc
    {0x0406, "85C501/2",      SiS_85C501_MemoryReader, true,  nullptr,       false, nullptr},
    {0x0496, "85C496/497",    SiS_85C496_MemoryReader, true,  nullptr,       false, nullptr},
    {0x0530, "530",           nullptr,                 false, nullptr,       false, nullptr},
    {0x0540, "540",           nullptr,                 false, nullptr,       false, nullptr},
    {0x0620, "620",           nullptr,                 false, nullptr,       false, nullptr},
    {0x0630, "630",           nullptr,                 false, nullptr,       false, nullptr},
    {0x0635, "635",           nullptr,                 false, nullptr,       false, nullptr},
    {0x0640, "640",           nullptr,                 false, nullptr,       false, nullptr},
    {0x0645, "645",           SiS_645_MemoryReader,    false, nullptr,       false, nullptr},
    {0x0646, "645DX",         SiS_645_MemoryReader,    false, nullptr,       false, nullptr},
    {0x0648, "648",           SiS_648_MemoryReader,    false, k648Revisions, false, nullptr},
    {0x0649, "649",           SiS_649_MemoryReader,    false, nullptr,       false, nullptr},
    {0x0650, "650",           SiS_645_MemoryReader,    false, nullptr,       false, nullptr},
    {0x0651, "651",           SiS_645_MemoryReader,    false, nullptr,       false, nullptr},
    {0x0655, "655",           SiS_648_MemoryReader,    false, k655Revisions, false, nullptr},
    {0x0656, "656",           SiS_649_MemoryReader,    false, nullptr,       true,  nullptr},
    {0x0658, "R658",          nullptr,                 false, nullptr,       false, nullptr},
    {0x0659, "R659",          nullptr,                 false, nullptr,       false, nullptr},
    {0x0661, "661FX",         nullptr,                 false, nullptr,       false, nullptr},
    {0x0662, "662",           SiS_662_MemoryReader,    false, nullptr,       false, nullptr},
    {0x0671, "671/FX/DX/MX",  SiS_671_MemoryReader,    false, nullptr,       false, nullptr},
    {0x0730, "730",           nullptr,                 false, nullptr,       false, nullptr},
    {0x0735, "735",           SiS_735_MemoryReader,    false, nullptr,       false, nullptr},
    {0x0740, "740",           SiS_735_MemoryReader,    false, nullptr,       false, nullptr},
    {0x0741, "741GX",         SiS_735_MemoryReader,    false, nullptr,       false, nullptr},
    {0x0748, "748",           SiS_735_MemoryReader,    false, nullptr,       false, nullptr},
    {0x0746, "746FX",         nullptr,                 false, nullptr,       false, nullptr},
    {0x0755, "755/755FX",     nullptr,                 false, nullptr,       false, nullptr},
    {0x0756, "756",           nullptr,                 false, nullptr,       false, nullptr},
    {0x0760, "760",           nullptr,                 false, k760Revisions, false, nullptr},
    {0x0761, "761GX",         nullptr,                 false, nullptr,       false, nullptr},
    {0x5511, "5511",          SiS_5511_MemoryReader,   true,  nullptr,       false, nullptr},
    {0x5597, "5597",          nullptr,                 false, nullptr,       false, nullptr},
};

// Only the first four rows have a reader; the others give the bridge its name and nothing more.
// The M1647 reader ignores its cache argument, hence the false in its row.
constexpr LegacyHostRow kALiHostBridges[] = {
    // device  model                     reader                  cache  revisions ecc
    {0x1489, "M1489/M1487",              ALi_M1489_MemoryReader, true,  nullptr, false, nullptr},
    {0x1531, "M1531",                    ALi_M1531_MemoryReader, true,  nullptr, false, nullptr},
    {0x1541, "Aladdin 5",                ALi_M1541_MemoryReader, true,  nullptr, false, nullptr},
    {0x1647, "AliMagiK1",                ALi_M1647_MemoryReader, false, nullptr, false, nullptr},
    {0x1561, "M1561",                    nullptr,                false, nullptr, false, nullptr},
    {0x1621, "Aladdin Pro II",           nullptr,                false, nullptr, false, nullptr},
    {0x1631, "Aladdin Pro III",          nullptr,                false, nullptr, false, nullptr},
    {0x1641, "Aladdin Pro IV",           nullptr,                false, nullptr, false, nullptr},
    {0x1644, "CyberAladdin-T (M1644)",   nullptr,                false, nullptr, false, nullptr},
    {0x1646, "CyberMagiK",               nullptr,                false, nullptr, false, nullptr},
    {0x1651, "Aladdin Pro 5",            nullptr,                false, nullptr, false, nullptr},
    {0x1671, "M1671",                    nullptr,                false, nullptr, false, nullptr},
    {0x1681, "M1681",                    nullptr,                false, nullptr, false, nullptr},
    {0x1683, "M1683",                    nullptr,                false, nullptr, false, nullptr},
    {0x1687, "M1687",                    nullptr,                false, nullptr, false, nullptr},
    {0x1689, "M1689",                    nullptr,                false, nullptr, false, nullptr},
    {0x1695, "M1695",                    nullptr,                false, nullptr, false, nullptr},
    {0x1697, "M1697",                    nullptr,                false, nullptr, false, nullptr},
};

// The 82C822 needs two readers because its settings lie in two places: the processor cache mode in
// PCI configuration space, the board cache and memory timings behind port 0x22.
constexpr LegacyHostRow kOPTiHostBridges[] = {
    // device  model     reader                    cache  revisions ecc    first reader
    {0xC822, "82C822",   OPTi_82C822_MemoryReader, true,  nullptr, false, OPTi_82C822_CacheReader},
    {0xC824, "82C824",   nullptr,                  false, nullptr, false, nullptr},
    {0xC825, "82C825",   nullptr,                  false, nullptr, false, nullptr},
    {0xC832, "82C832",   nullptr,                  false, nullptr, false, nullptr},
};

// The UM8886F is named without reading any memory settings.
constexpr LegacyHostRow kUMCHostBridges[] = {
    {0x8881, "UM8881F", UMC_8881_MemoryReader, true,  nullptr, false, nullptr},
    {0x8886, "UM8886F", nullptr,               false, nullptr, false, nullptr},
};

// A single row, kept as an array because ApplyLegacyRows and LegacyHostBridgeIds both walk arrays
// of rows.
constexpr LegacyHostRow kCyrixHostBridges[] = {
    {0x0001, "MediaGXm MMX", MediaGXm_MemoryReader, false, nullptr, false, nullptr},
};

// Names the bridge by its row and runs the row's readers; 0 when the
// device id has no row.
template <int N>
int ApplyLegacyRows(CChipsetInterface* chipset, CNorthBridge* bridge, const LegacyHostRow (&rows)[N]) {
    // The first row with the device id is the only one applied. Its steps build on each other: the
    // row's model, then the revision rules, then the readers, each able to overwrite what came
    // before.
    const int deviceId = bridge->GetDeviceID(), revision = bridge->GetRevisionID();
    for (const LegacyHostRow& row : rows) {
        if (row.device != deviceId) continue;
        SetModel(bridge, row.model);
        // The loop does not stop at a match, so if two ranges overlapped, the later rule would
        // win. The tables above have no overlapping ranges.
        for (const LegacyRevisionRule* r = row.revisions; r && r->first >= 0; ++r) {
            if (revision < r->first || revision > r->last) continue;
            if (r->model) SetModel(bridge, r->model);
            if (r->revision) FormatString(bridge->revision, sizeof bridge->revision, "%s", r->revision);
        }
        if (row.eccReported) bridge->eccReported = 1;
        // Most rows have no first reader and many have no reader, so RunNorthBridgeReader is
        // called with null here and has to accept it.
        RunNorthBridgeReader(chipset, bridge, row.firstReader, false);
        RunNorthBridgeReader(chipset, bridge, row.reader, row.withCache);
        return 1;
    }
    // No row matched: the bridge's model and revision are left untouched. The SiS routine passes
    // this 0 on to its caller, the others drop it.
    return 0;
}

// The SDRAM/DDR bank-type tables of the SiS 645 and 735 generations.
void ReadSiSSDRAMTimings(CNorthBridge* bridge, CMemoryInfo* r, int bankBits, bool fixedMaxClock) {
    // Each of the low `bankBits` bits of register 0x64 stands for a bank, and the lowest one set
    // decides the type for all of them. With 0x06 the first set bit is 1, so bit 6 of register
    // 0x61 chooses between DDR and SDRAM.
    const uint32_t banks = Byte(bridge, 0x64);
    int type = -1;
    for (int bit = 0; bit < bankBits; ++bit)
        if (Bit(banks, bit)) {
            type = Bit(Byte(bridge, 0x60 + bit), 6) ? MEMORY_DDR : MEMORY_SDRAM;
            break;
        }
    // With no bank bit set this stores -1. Unless the clock is fixed, the maximum clock then also
    // keeps its former value, since neither type matches.
    r->memoryType = type;
    if (fixedMaxClock)
        r->maxDRAMClock = 133.34f;
    else if (type == MEMORY_DDR)
        r->maxDRAMClock = 166.67f;
    else if (type == MEMORY_SDRAM)
        r->maxDRAMClock = 133.34f;

    // One byte holds four timings. For 0x5A the fields are 1, 1, 2 and a set bit 1, which give ras
    // 7, rp 2, rcd 4 and rc = 2 + 7 + 1 = 10.
    const uint32_t t = Byte(bridge, 0x58);
    static const int kRas[] = {6, 7, 5, 4};
    static const int kRpRcd[] = {3, 2, 4, -1};
    Pick(kRas, Bits(t, 7, 6), &r->ras);
    Pick(kRpRcd, Bits(t, 5, 4), &r->rp);
    Pick(kRpRcd, Bits(t, 3, 2), &r->rcd);
    // The row cycle is a sum, so it is formed only when there is a positive precharge time. Code 3
    // in bits 5:4 has no precharge value in the table.
    if (r->rp > 0) r->rc = r->rp + r->ras + (Bit(t, 1) ? 1 : 0);

    // Code 2 stands for 2.5 clocks, which is taken for DDR only; with SDRAM the latency stays
    // unset, as it does for code 0.
    switch (Bits(Byte(bridge, 0x59), 5, 4)) {
        case 1: r->casLatency = 2.0f; break;
        case 2: if (type == MEMORY_DDR) r->casLatency = 2.5f; break;
        case 3: r->casLatency = 3.0f; break;
        default: break;
    }
}

// The DDR/DDR2 type bit and the timings of the 649 generation.
int SiSDDR2Type(CNorthBridge* bridge) { return Bit(Byte(bridge, 0x7C), 0) ? MEMORY_DDR : MEMORY_DDR2; }
void ReadSiSDDR2Timings(CNorthBridge* bridge, CMemoryInfo* r) {
    static const float kDDR[] = {-1.0f, 2.0f, 2.5f, 3.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    static const float kDDR2[] = {-1.0f, 3.0f, 4.0f, 5.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    Pick(r->memoryType == MEMORY_DDR2 ? kDDR2 : kDDR, Bits(Byte(bridge, 0x58), 2, 0), &r->casLatency);
    const uint32_t t = Byte(bridge, 0x59);
    // Codes 0 to 11 give 4 to 15 clocks; higher codes leave `ras` alone. A register value of 0x58
    // gives ras 8 + 4 = 12, rcd 1 + 2 = 3 and rp 1 + 2 = 3.
    if (Bits(t, 3, 0) <= 11) r->ras = Bits(t, 3, 0) + 4;
    r->rcd = Bits(t, 5, 4) + 2;
    r->rp = Bits(t, 7, 6) + 2;
}

// ALi's row registers 0x60-0x6F: the first populated pair names the type
// (by bits 5:4 of its odd register through `types`).
void ScanALiBanks(CNorthBridge* bridge, CMemoryInfo* r, const int (&types)[4]) {
    // Walks eight register pairs and stops at the first one in use. If none qualifies,
    // `memoryType` keeps its former value, and the callers then skip the timings that depend on
    // it.
    for (int reg = 0x60; reg < 0x70; reg += 2) {
        const uint32_t low = bridge->ReadConfig(reg), high = bridge->ReadConfig(reg + 1);
        // A pair is passed over when the 32-bit sum is zero or when bits 7:6 of the odd register
        // are both clear. The shift by 28 lets only the low four bits of `high` into the sum.
        if (static_cast<uint32_t>(low + (high << 28)) == 0 || Bits(high, 7, 6) == 0) continue;
        // The search ends here even when the code's entry is -1; later pairs are not tried for a
        // better answer.
        Pick(types, Bits(high, 5, 4), &r->memoryType);
        return;
    }
}

}  // namespace

// ---------------------------------------------------------------- SiS readers

void SiS_85C501_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor* cache) {
    SetRatio11(r);
    // The board cache is described only when bits 7:6 are both set. For 0xD6 they are, bits 3:1
    // are 3 and so give 512 KB, and bit 4 sets the mode flag.
    const uint32_t c = Byte(bridge, 0x51);
    if (Bits(c, 7, 6) == 3) {
        static const int kSizes[] = {64, 128, 256, 512, 1024, 2048, -1, -1};
        SetCacheSize(cache, kSizes, Bits(c, 3, 1));
        SetCacheMode(cache, Bit(c, 4));
    }
    // In both fields a set bit means one clock less.
    const uint32_t t = Byte(bridge, 0x53);
    r->rp = Bit(t, 1) ? 4 : 5;
    r->rcd = Bit(t, 2) ? 3 : 4;
}

void SiS_85C496_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor* cache) {
    SetRatio11(r);
    // The settings are taken from one dword, so bits 16 and up belong to the registers at 0x42 and
    // 0x43.
    const uint32_t f = bridge->ReadConfig(0x40);
    SetProcessorL1Mode(Bit(f, 5));
    // One two-bit speed code drives the precharge time and both bursts. Code 0 gives rp 5 and, for
    // fast-page memory, a 444 read burst; code 3 gives rp 3 and 222 for reads and writes.
    const int a = Bits(f, 1, 0);
    static const int kRp[] = {5, 4, 3, 3};
    Pick(kRp, a, &r->rp);
    if (Bit(f, 16)) {
        static const int kSizes[] = {-1, 64, 128, 256, 512, 1024, -1, -1};
        SetCacheSize(cache, kSizes, Bits(f, 23, 21));
        SetCacheMode(cache, Bit(f, 24));
    }
    // The type has to be known before the read burst: EDO reads are 222 at every speed code, while
    // fast-page reads follow the code.
    r->memoryType = Byte(bridge, 0x66) != 0 ? MEMORY_EDO : MEMORY_FPM;
    if (r->memoryType == MEMORY_FPM)
        r->readBurst = a == 0 ? 444 : a == 3 ? 222 : 333;
    else
        r->readBurst = 222;
    // Speed code 0 sets no write burst, so the record keeps its former value.
    if (a == 1 || a == 2) r->writeBurst = 333;
    if (a == 3) r->writeBurst = 222;
    r->rcd = Bit(f, 11) ? 2 : 3;
}

void SiS_5511_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor* cache) {
    SetRatio11(r);
    r->memoryType = MEMORY_FPM;
    const uint32_t c = Byte(bridge, 0x50);
    // Bit 6 gates both cache fields. The size steps are uneven: code 0 is 64 KB and code 1 already
    // 256 KB.
    if (Bit(c, 6)) {
        static const int kSizes[] = {64, 256, 512, 1024};
        SetCacheSize(cache, kSizes, Bits(c, 2, 1));
        SetCacheMode(cache, Bit(c, 3));
    }
    r->memoryType = Bit(Byte(bridge, 0x71), 6) ? MEMORY_EDO : MEMORY_FPM;
    const uint32_t t = Byte(bridge, 0x53);
    static const int kRcd[] = {4, 3, 2, -1};
    Pick(kRcd, Bits(t, 7, 6), &r->rcd);
    // The precharge time sits in different bits for the two memory types, so the type must be
    // decided first: bits 5:4 for fast-page, bit 1 for EDO.
    if (r->memoryType == MEMORY_FPM) {
        static const int kRp[] = {5, 4, 3, -1};
        Pick(kRp, Bits(t, 5, 4), &r->rp);
    } else {
        r->rp = Bit(t, 1) ? 4 : 3;
    }
}

void SiS_645_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    // Looks at three banks and lets the maximum clock follow the memory type.
    ReadSiSSDRAMTimings(bridge, r, 3, false);
}

void SiS_735_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    // Looks at four banks, with the maximum clock fixed at 133.34 whatever the type.
    ReadSiSSDRAMTimings(bridge, r, 4, true);
}

void SiS_648_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    r->maxDRAMClock = 166.67f;
    r->memoryType = MEMORY_DDR;
    // The codes have gaps, so the table is searched by code instead of indexed.
    struct Ratio {
        int code;
        const char* text;
        float ratio;
    };
    static const Ratio kRatios[] = {
        // code  text   DRAM/bus
        {0, "1:1", 1.0f},         {1, "1:2", 2.0f},         {2, "2:3", 1.5f},   {4, "3:4", 4.0f / 3.0f},
        {5, "3:5", 5.0f / 3.0f},  {6, "4:5", 1.25f},        {10, "3:2", 2.0f / 3.0f}, {15, "6:5", 5.0f / 6.0f},
    };
    // A register value of 0x18 holds code 6, which gives "4:5" and 1.25. Codes not in the table,
    // such as 3 or 7, leave the ratio unset.
    const int code = Bits(Byte(bridge, 0x76), 5, 2);
    for (const Ratio& ratio : kRatios)
        if (ratio.code == code) SetRatio(r, ratio.text, ratio.ratio);
    static const int kRas[] = {6, 7, 5, 4, 8, 9, -1, -1};
    Pick(kRas, Bits(Byte(bridge, 0x57), 2, 0), &r->ras);
    const uint32_t t = Byte(bridge, 0x58);
    // The first three entries match the 645 table, but code 3 is 5 clocks here where the 645 has
    // no value for it.
    static const int kRpRcd[] = {3, 2, 4, 5};
    Pick(kRpRcd, Bits(t, 3, 2), &r->rcd);
    Pick(kRpRcd, Bits(t, 5, 4), &r->rp);
    static const float kCas[] = {-1.0f, 2.0f, 2.5f, 3.0f};
    Pick(kCas, Bits(Byte(bridge, 0x59), 5, 4), &r->casLatency);
}

// The ratio texts are not reduced: 3:6 stays 3:6.
void SiS_649_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    // The type comes first because ReadSiSDDR2Timings at the end picks its latency table by it.
    r->memoryType = SiSDDR2Type(bridge);
    const uint32_t c = Byte(bridge, 0x40);
    // The high nibble plus one is the bus side, the low nibble plus one, doubled, the DRAM side.
    // With 0x22 that is 3 and 6, so the text is "3:6" and the ratio 2.0. The left side is at least
    // 1, so the division cannot be by zero.
    const int n = Bits(c, 7, 4) + 1, m = Bits(c, 3, 0);
    SetRatioPair(r, n, m * 2 + 2, static_cast<float>((m + 1) * 2) / static_cast<float>(n));
    r->maxDRAMClock = 266.67f;
    ReadSiSDDR2Timings(bridge, r);
}

void SiS_662_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    r->memoryType = SiSDDR2Type(bridge);
    // By the nibble rule of the 649 reader 0x10 would be 2:2, so it is a plain 1:1; other values
    // are resolved through the tables below.
    if (Byte(bridge, 0x40) == 0x10) {
        SetRatio11(r);
    } else {
        struct Ratio {
            const char* text;
            float ratio;
        };
        // By the byte at 0xBA (rows) and bits 2:0 of register 0x41 (columns).
        static const Ratio k29[] = {{"1:1", 1.0f}, {"4:5", 1.25f}, {"2:3", 1.5f}, {"1:2", 2.0f}, {"2:5", 2.5f}, {"1:3", 3.0f}};
        static const Ratio k2D[] = {{"5:4", 0.8f}, {"1:1", 1.0f}, {"5:6", 1.2f}, {"5:8", 1.6f}, {"1:2", 2.0f}, {"5:12", 2.4f}};
        static const Ratio k2F[] = {{"3:2", 2.0f / 3.0f}, {"6:5", 5.0f / 6.0f}, {"1:1", 1.0f},
                                    {"3:4", 4.0f / 3.0f}, {"3:5", 5.0f / 3.0f}, {"1:2", 2.0f}};
        const uint32_t b = Byte(bridge, 0xBA);
        const int col = Bits(Byte(bridge, 0x41), 2, 0);
        // Values 0x2F and 0x30 share a table, and an unlisted value selects none. With 0x2D and
        // column 3 the result is "5:8" and 1.6.
        const Ratio* row = b == 0x29 ? k29 : b == 0x2D ? k2D : (b == 0x2F || b == 0x30) ? k2F : nullptr;
        // The column field reaches 7 but the tables have six entries, so 6 and 7 must be kept out;
        // the ratio then stays unset.
        if (row && col < 6) SetRatio(r, row[col].text, row[col].ratio);
    }
    ReadSiSDDR2Timings(bridge, r);
}

// The 672 differs from the 671 by bit 3 of its graphics bridge's (1:0.0)
// register 0x80.
void SiS_671_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    r->memoryType = MEMORY_DDR2;
    r->channels = 1;
    uint32_t v = 0xFFFFFFFF;
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!pci || !pci->ReadConfigDword(1, 0, 0, 0x80, &v)) v = 0xFFFFFFFF;
    // Replaces the name taken from the device table, which is why the model is final only after
    // this reader has run.
    SetModel(bridge, Bit(v, 3) ? "672" : "671/FX/DX/MX");
    const uint32_t c = Byte(bridge, 0x40);
    // The nibbles are decoded as in the 649 reader, but equal sides print as "1:1": 0x10 gives 2
    // and 2. Other pairs stay unreduced, so 0x11 gives "2:4" with ratio 2.0.
    const int n = Bits(c, 7, 4) + 1, d = Bits(c, 3, 0) * 2 + 2;
    if (n == d)
        SetRatio11(r);
    else
        SetRatioPair(r, n, d, static_cast<float>(d) / static_cast<float>(n));
    static const float kCas[] = {-1.0f, 3.0f, 4.0f, 5.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    Pick(kCas, Bits(Byte(bridge, 0x58), 2, 0), &r->casLatency);
    const uint32_t t = Byte(bridge, 0x59);
    r->rp = Bits(t, 7, 6) + 2;
    r->rcd = Bits(t, 5, 4) + 2;
    // As in the 649 generation, codes above 11 leave `ras` unset.
    if (Bits(t, 3, 0) <= 11) r->ras = Bits(t, 3, 0) + 4;
}

// ---------------------------------------------------------------- ALi readers

void ALi_M1531_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor* cache) {
    SetRatio11(r);
    // Bit 0 of register 0x42 tells whether a board cache is described at all; its size code is in
    // register 0x41.
    if (Bit(Byte(bridge, 0x42), 0)) {
        static const int kSizes[] = {-1, 256, 512, 1024};
        SetCacheSize(cache, kSizes, Bits(Byte(bridge, 0x41), 2, 1));
    }
    static const int kTypes[] = {MEMORY_FPM, MEMORY_EDO, -1, MEMORY_SDRAM};
    // Everything below depends on the type found here. Fast-page and EDO timings come from
    // register 0x44, SDRAM timings from 0x5C; with no recognised type neither branch runs.
    ScanALiBanks(bridge, r, kTypes);
    if (r->memoryType == MEMORY_EDO || r->memoryType == MEMORY_FPM) {
        const uint32_t f = Byte(bridge, 0x44);
        if (r->memoryType == MEMORY_EDO)
            r->readBurst = Bit(f, 4) ? 222 : 333;
        else
            r->readBurst = Bit(f, 1) ? 333 : 444;
        r->rcd = Bit(f, 3) ? 2 : 3;
        r->rp = Bit(f, 2) ? 2 : 3;
        r->writeBurst = Bit(f, 0) ? 222 : 333;
    } else if (r->memoryType == MEMORY_SDRAM) {
        const uint32_t s = Byte(bridge, 0x5C);
        r->casLatency = Bit(s, 4) ? 2.0f : 3.0f;
        r->rcd = Bit(s, 3) ? 2 : 3;
        // One code selects a matched set in which rc equals ras plus rp. The tables have no -1
        // entry, so they are indexed directly. For 0x1A the code is 1: ras 5, rp 3, rc 8, with CAS
        // 2 and rcd 2 from bits 4 and 3.
        static const int kRas[] = {6, 5, 4, 5}, kRc[] = {9, 8, 7, 7}, kRp[] = {3, 3, 3, 2};
        const int code = Bits(s, 2, 1);
        r->ras = kRas[code];
        r->rc = kRc[code];
        r->rp = kRp[code];
    }
}

void ALi_M1541_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor* cache) {
    SetRatio11(r);
    if (Bit(Byte(bridge, 0x42), 0)) {
        // The codes are shifted against the M1531: code 0 is 256 KB here and code 3 has no size.
        static const int kSizes[] = {256, 512, 1024, -1};
        SetCacheSize(cache, kSizes, Bits(Byte(bridge, 0x41), 3, 2));
    }
    static const int kTypes[] = {MEMORY_FPM, MEMORY_EDO, MEMORY_SDRAM, MEMORY_SDRAM};
    ScanALiBanks(bridge, r, kTypes);
    // Only the SDRAM timings are decoded; fast-page and EDO modules get their type and nothing
    // else.
    if (r->memoryType != MEMORY_SDRAM) return;
    const uint32_t s = Byte(bridge, 0x48);
    // Bit 4 sets both the RAS-to-CAS delay and the CAS latency.
    r->rcd = Bit(s, 4) ? 2 : 3;
    r->casLatency = Bit(s, 4) ? 2.0f : 3.0f;
    // The fields count down from the slowest setting. For 0x16 they are 1 and 2, so rp = 5 - 1 =
    // 4, ras = 7 - 2 = 5 and rc = 10 - 2 = 8.
    r->rp = 5 - Bits(s, 3, 2);
    r->ras = 7 - Bits(s, 1, 0);
    r->rc = 10 - Bits(s, 1, 0);
    // Gives 2, 4, 6 or 8.
    r->idleTimer = (Bits(Byte(bridge, 0x53), 7, 6) + 1) * 2;
}

void ALi_M1647_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    SetRatio11(r);
    r->maxDRAMClock = 133.34f;
    r->memoryType = Bit(Byte(bridge, 0x76), 2) ? MEMORY_DDR : MEMORY_SDRAM;
    const uint32_t c = Byte(bridge, 0x79);
    // The latency field depends on the type: SDRAM uses bit 5 alone, DDR uses bits 5:4 together
    // and can also be 2.5.
    if (r->memoryType == MEMORY_SDRAM) {
        r->casLatency = Bit(c, 5) ? 3.0f : 2.0f;
    } else {
        static const float kCas[] = {-1.0f, 2.0f, 2.5f, -1.0f};
        Pick(kCas, Bits(c, 5, 4), &r->casLatency);
    }
    const uint32_t t = Byte(bridge, 0x7A);
    // Larger codes mean fewer clocks. For 0x0E the fields are 6 and 1, so rp = 3 and rcd = 4.
    r->rp = 9 - Bits(t, 2, 0);
    r->rcd = 5 - Bits(t, 4, 3);
}

// The M1489's registers open with 0xC5 in index 0x03. The whole
// unlock-read-restore sequence runs under one hold of the ISA-bus mutex, so
// no other program finds the chip open or closed under it; index 0x03 gets
// back whatever it read (also a real 0xAA) whenever that first read worked.
void ALi_M1489_MemoryReader(CNorthBridge*, CMemoryInfo* r, CCacheDescriptor* cache) {
    SetRatio11(r);
    CRegisterSpace* ports = LegacyConfigPorts(1);
    // Without the mutex nothing is sent to the chip, and only the 1:1 ratio remains in the record.
    // From here on, every path has to reach Unlock, so do not add an early return.
    if (!ports->Lock()) return;
    uint8_t kept = 0xAA, v = 0;
    // Must come before the write of 0xC5, which would otherwise replace the value to be put back.
    // The flag records whether `kept` really came from the chip.
    const bool keptRead = PortRead(ports, 0x03, &kept, true);
    PortWrite(ports, 0x03, 0xC5, true);
    PortRead(ports, 0x10, &v, true);  // read as the chip's own sequence does; the value is not used

    if (PortRead(ports, 0x16, &v, true)) {
        SetProcessorL1Mode(Bit(v, 2));
        uint8_t size = 0;
        // The size register is read only when bit 1 reports a board cache.
        if (Bit(v, 1) && PortRead(ports, 0x17, &size, true)) {
            static const int kSizes[] = {-1, 128, 256, 512};
            SetCacheSize(cache, kSizes, Bits(size, 1, 0));
        }
    }
    // Stays false when register 0x1A cannot be read, so the write burst below then comes from its
    // plain table.
    bool fastWrites = false;
    if (PortRead(ports, 0x1A, &v, true)) {
        r->memoryType = Bits(v, 3, 0) != 0 ? MEMORY_EDO : MEMORY_FPM;
        fastWrites = Bit(v, 4);
    }
    if (PortRead(ports, 0x1B, &v, true)) {
        static const int kWrite[] = {555, 444, 333, 222};
        static const int kRead[] = {444, 333, 222, 111};
        const int w = Bits(v, 3, 2), a = Bits(v, 1, 0);
        // The fast setting matters only for code 3, turning 222 into 111. For 0x0E, w is 3 and a
        // is 2: reads are 222, rp and rcd are both 2, and writes are 222 or 111 depending on the
        // flag.
        r->writeBurst = w == 3 && fastWrites ? 111 : kWrite[w];
        r->readBurst = kRead[a];
        r->rp = a >= 2 ? 2 : 3;
        r->rcd = a == 0 ? 3 : 2;
    }
    // The restore has to come before Unlock, while no other user of the ports can step in.
    if (keptRead) PortWrite(ports, 0x03, kept, true);
    ports->Unlock();
}

// ---------------------------------------------------------------- OPTi, UMC

void OPTi_82C822_CacheReader(CNorthBridge* bridge, CMemoryInfo*, CCacheDescriptor*) {
    // Bit 14 of this dword is bit 6 of the register at 0x41. The result goes to the processor's
    // cache descriptor, not to the arguments.
    SetProcessorL1Mode(Bit(bridge->ReadConfig(0x40), 14));
}

void OPTi_82C822_MemoryReader(CNorthBridge*, CMemoryInfo* r, CCacheDescriptor* cache) {
    r->memoryType = MEMORY_FPM;
    SetRatio11(r);
    // Asks for the data port at 0x24. The reads below are independent of each other, so each takes
    // the mutex by itself instead of holding it across a sequence.
    CRegisterSpace* ports = LegacyConfigPorts(2);
    uint8_t v = 0;
    if (PortRead(ports, 0x21, &v) && Bit(v, 4)) {
        static const int kSizes[] = {64, 128, 256, 512};
        SetCacheSize(cache, kSizes, Bits(v, 3, 2));
    }
    if (PortRead(ports, 0x25, &v)) {
        // These values have four digits because they include the first transfer: 3222 is 3 clocks
        // and then 2 for each of the next three. Codes 1 and 2 give the same burst.
        static const int kRead[] = {3222, 4333, 4333, 5444};
        r->readBurst = kRead[Bits(v, 6, 5)];
        r->writeBurst = Bit(v, 4) ? 4333 : 3222;
    }
}

void UMC_8881_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor* cache) {
    SetRatio11(r);
    const uint32_t f = bridge->ReadConfig(0x50);
    // Bit 7 gates the board cache fields. Size code 4 gives 512 KB, and codes 6 and 7 both give
    // 2048.
    if (Bit(f, 7)) {
        static const int kSizes[] = {-1, 64, 128, 256, 512, 1024, 2048, 2048};
        SetCacheSize(cache, kSizes, Bits(f, 2, 0));
        SetCacheMode(cache, Bit(f, 6));
    }
    // The bit is inverted here, unlike in the other readers: a clear bit 9 sets the mode flag.
    SetProcessorL1Mode(!Bit(f, 9));
}

// ---------------------------------------------------------------- Cyrix

// The MediaGXm's memory controller lies in the processor's register block,
// whose base the GCR (index 0xB8 of the processor's configuration ports)
// gives once MAPEN (bit 4 of CCR3, index 0xC3) is on. The sequence holds the
// ISA-bus mutex from opening to closing CCR3, and does not start when CCR3
// cannot be read (there would be nothing to put back).
void MediaGXm_MemoryReader(CNorthBridge*, CMemoryInfo* r, CCacheDescriptor*) {
    r->memoryType = MEMORY_SDRAM;
    CRegisterSpace* ports = LegacyConfigPorts(1);
    uint32_t base = 0;
    if (ports->Lock()) {
        uint8_t ccr3 = 0, gcr = 0;
        if (PortRead(ports, 0xC3, &ccr3, true)) {
            // Only bit 4 is added; the other bits of CCR3 are written back as they were read.
            PortWrite(ports, 0xC3, static_cast<uint8_t>(ccr3 | 0x10), true);
            // The two low bits of the GCR become address bits 31:30: 1 gives 0x40000000 and 3
            // gives 0xC0000000.
            if (PortRead(ports, 0xB8, &gcr, true)) base = static_cast<uint32_t>(Bits(gcr, 1, 0)) << 30;
            // Runs also when the GCR read failed, so CCR3 gets its former value back either way.
            PortWrite(ports, 0xC3, ccr3, true);
        }
        ports->Unlock();
    }
    // Zero covers several cases at once: the mutex was not obtained, one of the two registers did
    // not read, or the GCR gives no base.
    if (!base) return;
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (!driver) return;
    DWORD v = 0;
    if (driver->ReadPhysicalDword(0, base, 0x8400, &v)) {
        // The memory clock is the core clock divided by 1.5 to 5.0.
        const float divisor = static_cast<float>(Bits(v, 20, 18)) * 0.5f + 1.5f;
        // A field value of 4 gives 4 * 0.5 + 1.5 = 3.5 and the text "CPU/3.5".
        FormatString(r->ratioText, sizeof r->ratioText, "CPU/%.1f", static_cast<double>(divisor));
        const float multiplier = CChipsetInterface::GetCoreMultiplier(ZARVOSDK::GetInstance()->GetCPUInterface());
        // The core clock cancels out: core over bus divided by core over DRAM is DRAM over bus. A
        // multiplier of 7 with divisor 3.5 gives 2.0. Without a known multiplier the text stands
        // alone.
        if (multiplier > 0.0f) r->dramBusRatio = multiplier / divisor;
    }
    // Does not depend on the read before it, so the timings can be filled in even when the divisor
    // is not available.
    if (driver->ReadPhysicalDword(0, base, 0x840C, &v)) {
        r->casLatency = static_cast<float>(Bits(v, 30, 28));
        // The fields hold one less than the clock count, so 5 means 6. The remainder turns the top
        // code 15 into 0 instead of 16.
        r->rc = (Bits(v, 27, 24) + 1) % 16;
        r->ras = (Bits(v, 23, 20) + 1) % 16;
        r->rp = Bits(v, 18, 16);
        r->rcd = Bits(v, 14, 12);
    }
}

// ---------------------------------------------------------------- identification

int IdentifySiSNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "SiS");
    // Unlike the other identification routines here, this one answers 0 for a device id without a
    // row. The vendor name has been set by then and stays.
    return ApplyLegacyRows(chipset, bridge, kSiSHostBridges);
}

// Both ALi vendor ids (0x1025 and 0x10B9) come here.
int IdentifyALiNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "ALI");
    // The result is dropped, so an unlisted ALi device still counts as identified, with a vendor
    // but no model from the table.
    ApplyLegacyRows(chipset, bridge, kALiHostBridges);
    return 1;
}

int IdentifyOPTiNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "Opti");
    ApplyLegacyRows(chipset, bridge, kOPTiHostBridges);
    return 1;
}

int IdentifyUMCNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "UMC");
    ApplyLegacyRows(chipset, bridge, kUMCHostBridges);
    return 1;
}

int IdentifyCyrixNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "Cyrix");
    ApplyLegacyRows(chipset, bridge, kCyrixHostBridges);
    return 1;
}

// Answers the full number of rows, even when `capacity` is smaller or `out` is null, so a caller
// can ask for the count first. For OPTi with room for two ids it writes two and answers 4.
int LegacyHostBridgeIds(int vendor, int* out, int capacity) {
    // Taking the rows as `const auto&` keeps the array's length, which the range loop needs; a
    // pointer would lose it.
    auto copy = [&](const auto& rows) {
        int n = 0;
        for (const LegacyHostRow& row : rows) {
            if (out && n < capacity) out[n] = row.device;
            ++n;
        }
        return n;
    };
    switch (vendor) {
        case 0x1039: return copy(kSiSHostBridges);
        case 0x1025:
        case 0x10B9: return copy(kALiHostBridges);
        case 0x1045: return copy(kOPTiHostBridges);
        case 0x1060: return copy(kUMCHostBridges);
        case 0x1078: return copy(kCyrixHostBridges);
        // A vendor without a table has no ids, and nothing is written to `out`.
        default: return 0;
    }
}
