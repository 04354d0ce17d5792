#include "sdk/cpu/intel_skylake.h"

#include <cstring>

#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_families.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/intel_naming.h"
#include "sdk/cpu/msr.h"

namespace {

constexpr int kNoModel = 0;  // pads a row's model list
constexpr uint32_t kAnyPlatform = 0xFFFFFFFFu;  // also none read

// Whether a row needs the X299 chipset, its absence, or neither.
enum class X299 { Any, Present, Absent };

// Package code, mobile flag and code name by model and platform id; the
// first row that applies counts, other combinations change nothing.
struct PackageRow {
    int models[6];
    uint32_t platforms;
    X299 x299;
    int packageCode;
    int mobile;
    const char* codeName;  // null keeps the code name
    const char* brandMark = nullptr;  // when set, the brand string must hold it
};
#define LATER_CORES {0x7E, 0x8E, 0x9E, 0xA5, 0xA6, 0xA7}
const PackageRow kPackages[] = {
    // models                                 platform ids     X299          package                      mobile  code name brand
    {{0x4E},                                  Platforms(6, 7), X299::Any,     0x10055, /* 1356 FCBGA */    1,      nullptr},
    {{0x55},                                  Platforms(0, 7), X299::Any,     0x1005E, /* 3647 LGA */      0,      nullptr},
    {{0x55, 0x5E},                            Platforms(1),    X299::Present, 0x1005D, /* 2066 LGA */      0,      nullptr},
    {{0x55, 0x5E},                            Platforms(1),    X299::Absent,  0x10053, /* 1151 LGA */      0,      nullptr},
    {{0x55},                                  Platforms(2),    X299::Any,     0x1005D, /* 2066 LGA */      0,      nullptr},
    {{0x5E},                                  Platforms(4, 5), X299::Any,     0x10054, /* 1440 FCBGA */    1,      nullptr},
    {{0x8C, 0x8D},                            Platforms(1),    X299::Any,     0x10070, /* 1787 FCBGA */    0,      nullptr},
    {{0x8C, 0x8D},                            Platforms(7),    X299::Any,     0x1006F, /* 1449 FCBGA */    1,      nullptr},
    // The HX parts are the desktop die in a BGA 1964 package, which has no
    // name among the packages: the package stays unknown.
    {{0x97},                                  kAnyPlatform,    X299::Any,     -1,      /* BGA 1964 */      1,      nullptr,  "HX"},
    {{0x97},                                  kAnyPlatform,    X299::Any,     0x10071, /* 1700 LGA */      0,      nullptr},
    {{0x9A},                                  kAnyPlatform,    X299::Any,     0x10072, /* 1744 FCBGA */    0,      nullptr},
    {LATER_CORES,                             Platforms(1),    X299::Present, 0x1005D, /* 2066 LGA */      0,      nullptr},
    {{0xA5, 0xA7},                            Platforms(1),    X299::Any,     0x1006D, /* 1200 LGA */      0,      nullptr},
    {LATER_CORES,                             Platforms(1),    X299::Any,     0x10053, /* 1151 LGA */      0,      nullptr},
    {LATER_CORES,                             Platforms(2),    X299::Any,     0x10061, /* 1528 FCBGA */    1,      "Comet Lake-U/Y"},
    {LATER_CORES,                             Platforms(3),    X299::Any,     0x10060, /* 2270 BGA */      1,      nullptr},
    {LATER_CORES,                             Platforms(4, 5), X299::Any,     0x10054, /* 1440 FCBGA */    1,      nullptr},
    {LATER_CORES,                             Platforms(6),    X299::Any,     0x10061, /* 1528 FCBGA */    1,      "Coffee Lake-U/Y"},
    {{0x7E, 0xA6},                            Platforms(7),    X299::Any,     0x1006C, /* 1526 FCBGA */    1,      nullptr},
    {LATER_CORES,                             Platforms(7),    X299::Any,     0x10055, /* 1356 FCBGA */    1,      "Kaby Lake-R"},
};
#undef LATER_CORES

bool Applies(const PackageRow& row, int model, int platformId, bool x299, const char* brand) {
    if (row.brandMark && !std::strstr(brand, row.brandMark)) return false;
    bool listed = false;
    for (int m : row.models)
        if (m != kNoModel && m == model) listed = true;
    if (!listed) return false;
    if (row.platforms != kAnyPlatform &&
        (platformId < 0 || platformId > 31 || !(row.platforms & (1u << platformId))))
        return false;
    if (row.x299 == X299::Present && !x299) return false;
    if (row.x299 == X299::Absent && x299) return false;
    return true;
}

// The brand string's clocks, in the order tested (4.10, 2.90 and 1.70 GHz
// are not among them).
const int kBrandClocks[] = {4500, 4400, 4300, 4200, 4000, 3900, 3800, 3700, 3600, 3500, 3400, 3300,
                            3200, 3100, 3000, 2800, 2700, 2600, 2500, 2400, 2300, 2200, 2100, 2000,
                            1900, 1800, 1600, 1500, 1400, 1300, 1200, 1100, 1000, 900,  800,  600};

// Size of the embedded DRAM by model; -1 where the size is not known.
struct EmbeddedDramRow {
    int model;
    int sizeKB;
};
const EmbeddedDramRow kEmbeddedDram[] = {
    // model  KB
    {0x4E,    65536},
    {0x5E,    131072},
    {0x8E,    131072},
    {0x9E,    131072},
};

constexpr int kCacheUnified = 3;

}  // namespace

Intel_Skylake_Infos::Intel_Skylake_Infos() : CIntelCoreInfos(CPU_CLASS_SKYLAKE, kIntelSkylakePower) {
    power.hardwarePStates = 0;
}

void Intel_Skylake_Infos::Initialize(CCPUThread* thread) {
    power.InitializeControl(this, thread);
    ReadPackageCode(thread);
    ReadStockClock(thread);
    power.InitializeRegisters(this, thread, &Intel_Skylake_Infos::AddEmbeddedDram);
}

bool Intel_Skylake_Infos::OnX299Board() {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!pci) return false;
    return pci->FindDevicesByID(0x8086, 0xA2D2, nullptr) > 0 || pci->FindDevicesByID(0x8086, 0xA2D3, nullptr) > 0;
}

void Intel_Skylake_Infos::ReadPackageCode(CCPUThread* thread) {
    const bool x299 = OnX299Board();
    ReadIntelPlatformInfo(thread);
    for (const PackageRow& p : kPackages) {
        if (!Applies(p, thread->model, thread->platformId, x299, thread->brandString)) continue;
        thread->packageCode = p.packageCode;
        if (p.mobile) thread->mobile = 1;
        if (p.codeName) thread->SetCodeName(p.codeName);
        break;
    }
}

void Intel_Skylake_Infos::ReadStockClock(CCPUThread* thread) {
    thread->ratedBusClock = 100;
    if (thread->maxStandardLeaf >= 0x16) {
        // A field counts only when it is nonzero: some processors report the
        // leaf with every field 0, and a bus clock of 0 would make the clock
        // derived from the ratio 0 or below.
        IdentificationRegisters r;
        QueryIdentificationLeaf(&r, 0x16);
        if (r.eax & 0xFFFF) thread->stockClock = static_cast<int>(r.eax & 0xFFFF);
        if (r.ebx & 0xFFFF) thread->maximumClock = static_cast<int>(r.ebx & 0xFFFF);
        if (r.ecx & 0xFFFF) thread->ratedBusClock = static_cast<int>(r.ecx & 0xFFFF);
    }
    if (thread->stockClock <= 0) {
        int clock = IntelStockClockFromBrand(thread->brandString, kBrandClocks,
                                             static_cast<int>(sizeof kBrandClocks / sizeof kBrandClocks[0]));
        if (clock > 0) thread->stockClock = clock;
    }
    ReadIntelStockClockFromRatio(thread);
}

void Intel_Skylake_Infos::AddEmbeddedDram(CCPUThread* thread) {
    MSR_Register* r = thread->GetMSR(0xCE);
    if (!r || !(r->high & (1u << (57 - 32)))) return;
    if (thread->FindCache(4, kCacheUnified)) return;
    auto* cache = new CCacheDescriptor();
    cache->level = 4;
    cache->type = kCacheUnified;
    cache->sharingCount = thread->GetCoreCount();
    cache->size = -1;
    for (const EmbeddedDramRow& e : kEmbeddedDram)
        if (e.model == thread->model) cache->size = e.sizeKB;
    thread->cacheList->Add(cache);
}

CCPUInfos* NewIntelSkylakeInfos() { return new Intel_Skylake_Infos(); }
