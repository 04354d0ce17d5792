/*
 * Names a processor by walking tables of rows and taking the first row that fits.
 * IntelNamingFactsOf copies the record's values into a facts struct, the caller may add family
 * facts, and ApplyIntelNaming tests the rows against that snapshot and writes the winner's texts
 * and codes back to the thread. The remaining functions fill the record from the brand string and
 * from model-specific registers, so clocks, platform id and package data must be read before the
 * facts are taken.
 */
#include "sdk/cpu/intel_naming.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/intel_infos.h"
#include "sdk/cpu/intel_power.h"
#include "sdk/cpu/msr.h"

namespace {

// Case-sensitive substring test. A null brand or null text counts as not found, so callers need no
// null checks of their own.
bool Holds(const char* brand, const char* text) { return brand && text && std::strstr(brand, text); }

// All columns must agree; one at its neutral value is skipped. An exact column fails when the fact
// still holds a different "unknown" default, so a row asking for 1600 MHz does not match a clock
// of -1.
bool Matches(const IntelNamingRow& r, const IntelNamingFacts& f) {
    if (r.model != kNamingAny && r.model != f.model) return false;
    if (r.platforms) {
        // The range check comes first because shifting by a negative count or by 32 and more is
        // undefined. Platforms(5) is 0x20, which platform id 5 passes and id 7 fails.
        if (f.platformId < 0 || f.platformId > 31 || !(r.platforms & (1u << f.platformId))) return false;
    }
    // The mark bit 30 makes a set larger than any plain count, so one comparison separates the two
    // forms. Threads(4, 8) sets bits 4, 8 and 30: counts 4 and 8 match, 6 does not. Counts from 30
    // up are refused so that none can hit the mark bit itself.
    if (r.logical != kNamingAny && r.logical >= kNamingLogicalSet) {
        if (f.logical < 0 || f.logical >= 30 || !(r.logical & (1 << f.logical))) return false;
    } else if (r.logical != kNamingAny && r.logical != f.logical) {
        return false;
    }
    if (r.cores != kNamingAny && r.cores != f.cores) return false;
    if (r.l3 != kNamingAny && r.l3 != f.l3) return false;
    if (r.turbo != kNamingAny && r.turbo != f.turbo) return false;
    if (r.holds && !Holds(f.brand, r.holds)) return false;
    if (r.clock != kNamingAny && r.clock != f.clock) return false;
    if (r.steppings) {
        if (f.stepping < 0 || f.stepping > 31 || !(r.steppings & (1u << f.stepping))) return false;
    }
    if (r.smt == kSmtOff && f.logical != f.cores) return false;
    if (r.smt == kSmtOn && f.logical == f.cores) return false;
    if (r.also && !Holds(f.brand, r.also)) return false;
    if (r.tdp != kNamingAny && r.tdp != f.tdp) return false;
    if (r.maxTurbo != kNamingAny && r.maxTurbo != f.maxTurbo) return false;
    if (r.unlocked != kNamingAny && r.unlocked != f.unlocked) return false;
    if (r.maxTurboClock != kNamingAny && r.maxTurboClock != f.maxTurboClock) return false;
    if (r.busMultiplier != kNamingAny && r.busMultiplier != f.busMultiplier) return false;
    if (r.uncore != kNamingAny && r.uncore != f.uncore) return false;
    if (r.minLogical != kNamingAny && f.logical < r.minLogical) return false;
    if (r.minL3 != kNamingAny && f.l3 < r.minL3) return false;
    if (r.mobile != kNamingAny && r.mobile != f.mobile) return false;
    if (r.l2 != kNamingAny && r.l2 != f.l2) return false;
    if (r.bus != kNamingAny && r.bus != f.bus) return false;
    if (r.vendorCores != kNamingAny && r.vendorCores != f.vendorCores) return false;
    if (r.brandId != kNamingAny && r.brandId != f.brandId) return false;
    // Every bit of flagsSet is needed, while a single bit of flagsClear is enough to refuse. Extra
    // facts do no harm: flags 5 against flagsSet 4 gives 4 and passes, so a row asking for fewer
    // bits must stand after the more specific one.
    if ((f.flags & r.flagsSet) != r.flagsSet || (f.flags & r.flagsClear)) return false;
    return true;
}

bool SteppingMatches(const IntelNamingRow& r, const IntelNamingFacts& f) {
    return f.stepping >= 0 && f.stepping <= 31 && (r.revisionSteppings & (1u << f.stepping));
}

// The first '/'-separated test the brand string holds; empty for none.
std::string FirstFound(const char* tests, const char* brand) {
    // The order of the tests decides, not the position in the brand string. Null or empty tests
    // skip the loop, and empty pieces between slashes are passed over, since an empty text would
    // be found in any brand.
    std::string all = tests ? tests : "";
    size_t start = 0;
    while (start <= all.size() && !all.empty()) {
        size_t end = all.find('/', start);
        std::string test = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!test.empty() && Holds(brand, test.c_str())) return test;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

}  // namespace

IntelNamingFacts IntelNamingFactsOf(CCPUThread* thread, const IntelPowerMechanics& power) {
    IntelNamingFacts facts = IntelNamingFactsOf(thread);
    facts.turbo = power.turboSupported;
    facts.maxTurbo = power.maxTurboRatio;
    return facts;
}

// The brand is kept as a pointer, so the facts must not outlive the thread's string. Later changes
// to the record do not reach the facts; fields not set here keep their defaults until the caller
// fills them.
IntelNamingFacts IntelNamingFactsOf(CCPUThread* thread) {
    IntelNamingFacts facts;
    facts.model = thread->model;
    facts.platformId = thread->platformId;
    facts.stepping = thread->stepping;
    facts.logical = thread->GetLogicalCount();
    facts.cores = thread->GetCoreCount();
    facts.l3 = thread->GetL3CacheSize();
    facts.clock = thread->stockClock;
    facts.brand = thread->brandString;
    facts.tdp = static_cast<int>(thread->tdp);
    facts.busMultiplier = thread->busMultiplier;
    facts.mobile = thread->mobile;
    facts.l2 = thread->GetL2CacheSize();
    facts.bus = thread->ratedBusClock;
    facts.brandId = thread->brandId;
    if (auto* vendor = dynamic_cast<Intel_CPU_Infos*>(thread->GetVendorInfos())) facts.vendorCores = vendor->coresPerPackage;
    return facts;
}

void ApplyIntelDieRevision(const IntelDieRow* rows, int count, const IntelNamingFacts& facts, CCPUThread* thread) {
    for (int i = 0; i < count; ++i) {
        const IntelDieRow& r = rows[i];
        if (r.model != facts.model || r.stepping != facts.stepping) continue;
        // A row's limits are upper bounds, so smaller dies must be listed first. With rows of 2
        // and then 4 cores, a 2-core part takes the first and a 3-core part the second.
        if (r.cores != kNamingAny && (facts.cores <= 0 || facts.cores > r.cores)) continue;
        if (r.l3 != kNamingAny && (facts.l3 <= 0 || facts.l3 > r.l3)) continue;
        if (r.brands && FirstFound(r.brands, facts.brand).empty()) continue;
        thread->SetRevision(r.revision);
        return;
    }
}

const IntelNamingRow* ApplyIntelNaming(const IntelNamingRow* rows, int count, const IntelNamingFacts& facts,
                                       CCPUThread* thread) {
    for (int i = 0; i < count; ++i) {
        const IntelNamingRow& r = rows[i];
        if (!Matches(r, facts)) continue;
        // Without a name of its own the row extends the current one, which lets a second table add
        // a number: "Intel Core Duo" with otherwise "T2400" becomes "Intel Core Duo T2400". The
        // copy also keeps the old text intact while SetName replaces it.
        std::string name = r.name ? r.name : thread->name;
        std::string suffix = FirstFound(r.tests, facts.brand);
        if (suffix.empty() && r.otherwise) suffix = r.otherwise;
        if (!suffix.empty()) name += " " + suffix;
        // No space is inserted here, unlike before the suffix; the trailer brings its own.
        if (r.trailer) name += r.trailer;
        thread->SetName(name.c_str());
        if (r.classCode) thread->classCode = r.classCode;
        if (r.codeName) thread->SetCodeName(r.codeName);
        if (r.packageCode) thread->packageCode = r.packageCode;
        if (r.marks & kIntelMarkNamingFlag) thread->namingFlag = 1;
        if (r.revision && (!r.revisionSteppings || SteppingMatches(r, facts))) thread->SetRevision(r.revision);
        // The row lies in the caller's table, from which the caller can read columns not applied
        // here, such as number.
        return &r;
    }
    return nullptr;
}

void ApplyIntelBrandClass(CCPUThread* thread, CPU_CLASS family) {
    static const IntelBrandClass kBrands[] = {
        // text       name               variant
        {"i7",        "Intel Core i7",   0x01},
        {"i5",        "Intel Core i5",   0x05},
        {"i3",        "Intel Core i3",   0x04},
        {"Core M",    "Intel Core M",    0x09},
        {"Pentium",   "Intel Pentium",   0x07},
        {"Celeron",   "Intel Celeron",   0x08},
        {"Xeon",      "Intel Xeon",      0x03},
    };
    ApplyIntelBrandClass(thread, family, kBrands, static_cast<int>(sizeof kBrands / sizeof kBrands[0]));
}

void ApplyIntelBrandClass(CCPUThread* thread, CPU_CLASS family, const IntelBrandClass* brands, int count) {
    for (int i = 0; i < count; ++i) {
        const IntelBrandClass& b = brands[i];
        if (Holds(thread->brandString, b.text)) {
            thread->SetName(b.name);
            thread->classCode = family | b.variant;
            return;
        }
    }
    thread->SetName("Intel Core");
    thread->classCode = family;
}

int IntelStockClockFromBrand(const char* brand, const int* clocks, int count) {
    if (!brand || !*brand) return -1;
    for (int i = 0; i < count; ++i) {
        char text[16];
        // Integer division truncates to two decimals: 2666 gives 2 and 666 / 10 = 66, hence
        // "2.66GHz". A brand that rounds to "2.67GHz" is not found through this entry.
        std::snprintf(text, sizeof text, "%d.%02dGHz", clocks[i] / 1000, clocks[i] % 1000 / 10);
        if (std::strstr(brand, text)) return clocks[i];
    }
    return -1;
}

// Later rows override earlier ones, so a text contained in another must come first: "1800MHz" also
// holds "800MHz", and 1800 wins only if its row follows. This is the reverse of the order the
// first-match variant needs.
int IntelStockClockFromBrandTexts(const char* brand, const IntelBrandClockText* rows, int count) {
    if (!brand || !*brand) return -1;
    int clock = -1;
    for (int i = 0; i < count; ++i)
        if (Holds(brand, rows[i].megahertz) || Holds(brand, rows[i].gigahertz)) clock = rows[i].mhz;
    return clock;
}

int IntelFirstStockClockFromBrandTexts(const char* brand, const IntelBrandClockText* rows, int count) {
    if (!brand || !*brand) return -1;
    for (int i = 0; i < count; ++i)
        if (Holds(brand, rows[i].megahertz) || Holds(brand, rows[i].gigahertz)) return rows[i].mhz;
    return -1;
}

void ReadIntelStockClock(CCPUThread* thread, const int* clocks, int count) {
    thread->ratedBusClock = 100;
    int clock = IntelStockClockFromBrand(thread->brandString, clocks, count);
    if (clock > 0) thread->stockClock = clock;
    ReadIntelStockClockFromRatio(thread);
}

void ReadIntelStockClockFromRatio(CCPUThread* thread) {
    // A clock already found in the brand string ends the step before the register is read, so
    // maxNonTurboRatio is left untouched in that case.
    if (thread->stockClock != -1) return;
    if (MSR_Register* r = thread->GetMSR(0xCE)) {
        // Bits 15:8 hold the ratio: a low dword of 0x1C00 gives 28, which at a 100 MHz bus makes
        // 2800 MHz.
        int ratio = static_cast<int>((r->low >> 8) & 0xFF);
        thread->maxNonTurboRatio = static_cast<float>(ratio);
        // A ratio of 0 (a hypervisor's register, a part that reports none)
        // is no clock: the stock clock stays unknown rather than 0 MHz.
        const float bus = thread->GetExactRatedBusClock();
        if (bus > 0 && ratio > 0) thread->stockClock = static_cast<int>(bus * static_cast<float>(ratio));
    }
}

void ReadIntelPlatformInfo(CCPUThread* thread) {
    if (MSR_Register* r = thread->GetMSR(0xCE)) {
        if (r->low & (1u << 27)) thread->engineeringSample = 1;
        thread->maxNonTurboRatio = static_cast<float>((r->low >> 8) & 0xFF);
    }
    // Bits 52:50 of the 64-bit register are bits 20:18 of its high half, hence the shift by 18.
    if (MSR_Register* r = thread->GetMSR(0x17)) thread->platformId = static_cast<int>((r->high >> 18) & 0x7);
}

void ReadIntelPackageCode(CCPUThread* thread, const IntelPackageRow* rows, int count) {
    ReadIntelPlatformInfo(thread);
    SetIntelPackageCode(thread, rows, count);
}

void SetIntelPackageCode(CCPUThread* thread, const IntelPackageRow* rows, int count) {
    if (thread->platformId < 0 || thread->platformId > 31) return;
    for (int i = 0; i < count; ++i) {
        const IntelPackageRow& p = rows[i];
        if (p.model != thread->model || !(p.platforms & (1u << thread->platformId))) continue;
        thread->packageCode = p.packageCode;
        // The flag is only ever raised; a row with 0 leaves a mobile flag set earlier, for example
        // from the platform id, as it was.
        if (p.mobile) thread->mobile = 1;
        return;
    }
}

void ReadIntelFsbClock(CCPUThread* thread) {
    struct BusCodeRow {
        int code;
        int mhz;
    };
    static const BusCodeRow kFsbCodes[] = {
        // code  MHz
        {0,      266},
        {1,      133},
        {2,      200},
        {3,      166},
        {4,      333},
        {5,      100},
        {6,      400},
    };
    MSR_Register* r = thread->GetMSR(0xCD);
    if (!r) return;
    // Run this before deriving a stock clock from bus and ratio. The codes are unique, so at most
    // one row applies: low bits 3 set 166 MHz.
    for (const BusCodeRow& row : kFsbCodes)
        if (row.code == static_cast<int>(r->low & 0x7)) thread->ratedBusClock = row.mhz;
}
