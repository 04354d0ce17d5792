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

// Package code, mobile flag and code name by model, platform id and brand;
// the first row that applies counts, other combinations change nothing.
// The brand's rows need no platform id, which only MSR 0x17 gives: where
// the signature and the brand fix the socket, a part names it without one.
struct PackageRow {
    int models[6];
    uint32_t platforms;
    X299 x299;
    int packageCode;
    int mobile;
    const char* codeName;  // null keeps the code name
    // '/'-separated texts, one of which the brand string holds (case
    // ignored); null: any brand.
    const char* brands = nullptr;
    // When set, a text must be followed by the model number's digits and
    // then one of these '/'-separated letter suffixes up to the word's end
    // (an empty entry: no letters).
    const char* suffixes = nullptr;
};
#define LATER_CORES {0x7E, 0x8E, 0x9E, 0xA5, 0xA6, 0xA7}
#define CORE "i3-/i5-/i7-/i9-"
#define ULTRA "Ultra 5 /Ultra 7 /Ultra 9 "
// The desktop parts' suffixes; the mobile ones (H, HQ, HK, HX, U, Y, M, G7)
// are never among them.
#define DESKTOP "/K/KF/KS/F/T/TE/E/P"
const PackageRow kPackages[] = {
    // models                 platform ids     X299          package                      mobile  code name  brands                                   suffixes
    // The brand before the platform id, where the board rule would name a
    // socket the part never sits in: every part of model 0x55 is Xeon
    // Scalable (LGA 3647, the 9200 series on a BGA without a name), a Core X
    // or Xeon W-2100/2200 (LGA 2066), or a Xeon D of no socket.
    {{0x55},                  kAnyPlatform,    X299::Any,     -1,      /* BGA 5903 */      0,      nullptr,   "Platinum 92"},
    {{0x55},                  kAnyPlatform,    X299::Any,     0x1005E, /* 3647 LGA */      0,      nullptr,   "Platinum/Gold/Silver/Bronze/W-31/W-32"},
    {{0x55},                  kAnyPlatform,    X299::Any,     0x1005D, /* 2066 LGA */      0,      nullptr,   "Core/W-21/W-22"},
    {{0x9E},                  kAnyPlatform,    X299::Any,     0x1005D, /* 2066 LGA */      0,      nullptr,   CORE,                                    "X"},
    {{0x4E},                  Platforms(6, 7), X299::Any,     0x10055, /* 1356 FCBGA */    1,      nullptr},
    {{0x55},                  Platforms(0, 7), X299::Any,     0x1005E, /* 3647 LGA */      0,      nullptr},
    {{0x55, 0x5E},            Platforms(1),    X299::Present, 0x1005D, /* 2066 LGA */      0,      nullptr},
    {{0x55, 0x5E},            Platforms(1),    X299::Absent,  0x10053, /* 1151 LGA */      0,      nullptr},
    {{0x55},                  Platforms(2),    X299::Any,     0x1005D, /* 2066 LGA */      0,      nullptr},
    {{0x5E},                  Platforms(4, 5), X299::Any,     0x10054, /* 1440 FCBGA */    1,      nullptr},
    {{0x8C, 0x8D},            Platforms(1),    X299::Any,     0x10070, /* 1787 FCBGA */    0,      nullptr},
    {{0x8C, 0x8D},            Platforms(7),    X299::Any,     0x1006F, /* 1449 FCBGA */    1,      nullptr},
    // The HX parts are the desktop die in a BGA package.
    {{0x97, 0xB7, 0xBF},      kAnyPlatform,    X299::Any,     0x1007D, /* 1964 FCBGA */    1,      nullptr,   "HX"},
    {{0x97, 0xB7, 0xBF},      kAnyPlatform,    X299::Any,     0x10071, /* 1700 LGA */      0,      nullptr},
    {{0xC6},                  kAnyPlatform,    X299::Any,     0x1007E, /* 2114 FCBGA */    1,      nullptr,   "HX"},
    {{0xC6},                  kAnyPlatform,    X299::Any,     0x10078, /* 1851 LGA */      0,      nullptr},
    {{0x9A},                  kAnyPlatform,    X299::Any,     0x10072, /* 1744 FCBGA */    0,      nullptr},
    {LATER_CORES,             Platforms(1),    X299::Present, 0x1005D, /* 2066 LGA */      0,      nullptr},
    {{0xA5, 0xA7},            Platforms(1),    X299::Any,     0x1006D, /* 1200 LGA */      0,      nullptr},
    {LATER_CORES,             Platforms(1),    X299::Any,     0x10053, /* 1151 LGA */      0,      nullptr},
    {LATER_CORES,             Platforms(2),    X299::Any,     0x10061, /* 1528 FCBGA */    1,      "Comet Lake-U/Y"},
    {LATER_CORES,             Platforms(3),    X299::Any,     0x10060, /* 2270 BGA */      1,      nullptr},
    {LATER_CORES,             Platforms(4, 5), X299::Any,     0x10054, /* 1440 FCBGA */    1,      nullptr},
    {LATER_CORES,             Platforms(6),    X299::Any,     0x10061, /* 1528 FCBGA */    1,      "Coffee Lake-U/Y"},
    {{0x7E, 0xA6},            Platforms(7),    X299::Any,     0x1006C, /* 1526 FCBGA */    1,      nullptr},
    {LATER_CORES,             Platforms(7),    X299::Any,     0x10055, /* 1356 FCBGA */    1,      "Kaby Lake-R"},
    // Without a platform id (or with one no row above knows): the
    // signature, and the brand where the signature has parts of several
    // packages.
    {{0x5E, 0x9E},            kAnyPlatform,    X299::Any,     0x10053, /* 1151 LGA */      0,      nullptr,   CORE,                                    DESKTOP},
    {{0x5E, 0x9E},            kAnyPlatform,    X299::Any,     0x10053, /* 1151 LGA */      0,      nullptr,   "E3-12/E-21/E-22",                       "/G/L"},
    {{0x5E, 0x9E, 0xA5},      kAnyPlatform,    X299::Any,     0x10054, /* 1440 FCBGA */    1,      nullptr,   CORE,                                    "H/HQ/HK"},
    {{0xA5},                  kAnyPlatform,    X299::Any,     0x1006D, /* 1200 LGA */      0,      nullptr,   CORE,                                    DESKTOP},
    {{0xA5},                  kAnyPlatform,    X299::Any,     0x1006D, /* 1200 LGA */      0,      nullptr,   "W-12",                                  "/P/T/E/TE"},
    {{0xA7},                  kAnyPlatform,    X299::Any,     0x1006D, /* 1200 LGA */      0,      nullptr},
    {{0x6A},                  kAnyPlatform,    X299::Any,     0x1007A, /* 4189 LGA */      0,      nullptr},
    {{0x8F, 0xCF},            kAnyPlatform,    X299::Any,     0x10079, /* 4677 LGA */      0,      nullptr},
    // Xeon 6: the 6900 series on LGA 7529, the others (and the Xeon 600
    // workstation parts) on LGA 4710; only the brand tells them apart.
    {{0xAD},                  kAnyPlatform,    X299::Any,     0x1007C, /* 7529 LGA */      0,      nullptr,   "Xeon(R) 69",                            "P"},
    {{0xAD},                  kAnyPlatform,    X299::Any,     0x1007B, /* 4710 LGA */      0,      nullptr,   "Xeon"},
    {{0xAF},                  kAnyPlatform,    X299::Any,     0x1007C, /* 7529 LGA */      0,      nullptr,   "Xeon(R) 69",                            "E"},
    {{0xAF},                  kAnyPlatform,    X299::Any,     0x1007B, /* 4710 LGA */      0,      nullptr,   "Xeon(R) 67",                            "E"},
    // The mobile dies by the brand's mobile suffix: their edge parts may
    // sit in another package.
    {{0xBA},                  kAnyPlatform,    X299::Any,     0x10072, /* 1744 FCBGA */    1,      nullptr,   CORE,                                    "H/HK/P/U"},
    {{0xAA, 0xB5, 0xC5},      kAnyPlatform,    X299::Any,     0x1007F, /* 2049 FCBGA */    1,      nullptr,   ULTRA,                                   "H/U"},
    {{0xBD},                  kAnyPlatform,    X299::Any,     0x10080, /* 2833 FCBGA */    1,      nullptr,   ULTRA,                                   "V"},
};
#undef ULTRA
#undef DESKTOP
#undef CORE
#undef LATER_CORES

char Folded(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Alnum(char c) { return Digit(c) || (Folded(c) >= 'a' && Folded(c) <= 'z'); }

// Whether `list` ('/'-separated) holds the `n` characters at `text`, case
// ignored; an empty entry stands for no characters.
bool ListHolds(const char* list, const char* text, size_t n) {
    for (const char* entry = list;; ++entry) {
        const char* end = std::strchr(entry, '/');
        const size_t len = end ? static_cast<size_t>(end - entry) : std::strlen(entry);
        bool same = len == n;
        for (size_t i = 0; same && i < n; ++i) same = Folded(entry[i]) == Folded(text[i]);
        if (same) return true;
        if (!end) return false;
        entry = end;
    }
}

// Whether the `n` characters at `mark` stand in the brand (case ignored),
// followed, when `suffixes` is set, by digits and one of the suffixes.
bool MarkHolds(const char* brand, const char* mark, size_t n, const char* suffixes) {
    for (const char* at = brand; *at; ++at) {
        size_t i = 0;
        while (i < n && at[i] && Folded(at[i]) == Folded(mark[i])) ++i;
        if (i < n) continue;
        if (!suffixes) return true;
        const char* p = at + n;
        if (!Digit(*p)) continue;
        while (Digit(*p)) ++p;
        const char* letters = p;
        while (Alnum(*p)) ++p;
        if (ListHolds(suffixes, letters, static_cast<size_t>(p - letters))) return true;
    }
    return false;
}

bool BrandHolds(const char* brand, const char* marks, const char* suffixes) {
    for (const char* mark = marks;; ++mark) {
        const char* end = std::strchr(mark, '/');
        const size_t n = end ? static_cast<size_t>(end - mark) : std::strlen(mark);
        if (n && MarkHolds(brand, mark, n, suffixes)) return true;
        if (!end) return false;
        mark = end;
    }
}

bool Applies(const PackageRow& row, int model, int platformId, bool x299, const char* brand) {
    if (row.brands && !BrandHolds(brand, row.brands, row.suffixes)) return false;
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
    ReadIntelPlatformInfo(thread);
    SetPackageCode(thread);
}

void Intel_Skylake_Infos::SetPackageCode(CCPUThread* thread) {
    const bool x299 = OnX299Board();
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
