// The naming rows of the Intel core generations: each row states when it
// applies (model, platform ids, counts, level-3 size, turbo flag, brand
// texts, the stock clock, the stepping, whether the cores run two threads)
// and what it names (a name, the class code, the code name, a suffix chosen
// by brand tests, a trailer, a package code, marks). One interpreter walks
// the rows of a family and the first row that applies names the processor.
// Columns after `trailer` were added later; rows that leave them out keep
// their neutral meaning (any stepping, any thread count, nothing changed).
#pragma once

#include <cstdint>

#include "sdk/cpu/cpu_class.h"

class CCPUThread;
class IntelPowerMechanics;

constexpr int kNamingAny = -1;

// Bit n stands for platform id n; 0 matches every platform id (also none).
constexpr uint32_t Platforms(int a, int b = -1, int c = -1) {
    return (1u << a) | (b >= 0 ? 1u << b : 0u) | (c >= 0 ? 1u << c : 0u);
}

// A set of logical-processor counts for the `logical` column, for rows that
// differ in that count alone: bit n stands for n logical processors (n below
// 30) under a mark bit no single count reaches.
constexpr int kNamingLogicalSet = 1 << 30;
constexpr int Threads(int a, int b = -1, int c = -1) {
    return kNamingLogicalSet | static_cast<int>(Platforms(a, b, c));
}

// Bit n stands for stepping n; 0 matches every stepping (also none).
constexpr uint32_t Steppings(int a, int b = -1, int c = -1) { return Platforms(a, b, c); }
constexpr uint32_t SteppingsBelow(int n) { return (1u << n) - 1u; }
constexpr uint32_t SteppingsFrom(int n) { return 0xFFFFu & ~SteppingsBelow(n); }

// Whether the cores of the package run two threads each.
enum IntelNamingSmt : int {
    kSmtAny = 0,
    kSmtOff = 1,  // threads per package equal cores per package
    kSmtOn = 2,   // more threads than cores
};

// Marks a row carries for the family's own steps (the revision above all);
// the interpreter acts on kIntelMarkNamingFlag alone.
enum IntelNamingMark : int {
    kIntelMarkNamingFlag = 1 << 0,  // the record's naming flag := 1
    kIntelMarkM = 1 << 1,           // a part of the later high-end desktop stepping ("M0" not "H0/U0")
};

struct IntelNamingRow {
    int model;              // combined model
    uint32_t platforms;     // Platforms(...); 0 any
    int logical;            // logical processors per package, or Threads(...); kNamingAny
    int cores;              // cores per package; kNamingAny
    int l3;                 // KB of the first level-3 cache; kNamingAny
    int turbo;              // turbo-supported flag 0 or 1; kNamingAny
    const char* holds;      // the brand string must hold this; null any
    int clock;              // stock clock in MHz; kNamingAny
    const char* name;       // the processor name; null keeps the name
    CPU_CLASS classCode;    // 0 keeps the class code
    const char* codeName;   // null keeps the code name
    const char* tests;      // "A/B/C": the first found in the brand string is appended
    const char* otherwise;  // appended when no test is found (or without tests)
    const char* trailer;    // appended last, e.g. " v3"
    // A row may end before any of these; what it leaves out keeps its neutral value.
    uint32_t steppings = 0;        // Steppings(...); 0 any
    IntelNamingSmt smt = kSmtAny;  // kSmtAny, kSmtOff, kSmtOn
    const char* also = nullptr;    // a second text the brand string must hold; null any
    int packageCode = 0;           // 0 keeps the package code
    int marks = 0;                 // IntelNamingMark bits
    // Columns added later; a row that leaves them out keeps their neutral value.
    int tdp = kNamingAny;           // the record's TDP truncated to whole watts
    int maxTurbo = kNamingAny;      // the family object's maximum turbo ratio
    const char* revision = nullptr; // revision text the row sets; null keeps it
    uint32_t revisionSteppings = 0; // Steppings(...) the revision text needs; 0 any
    int unlocked = kNamingAny;      // the family's unlocked flag 0 or 1 (ratio or TDP limits programmable)
    int maxTurboClock = kNamingAny; // MHz, the family's single-core turbo clock
    int busMultiplier = kNamingAny; // the record's bus multiplier (the QPI ratio)
    int uncore = kNamingAny;        // the family's uncore variant
    int minLogical = kNamingAny;    // logical processors per package at least; 0: the count is known
    int minL3 = kNamingAny;         // KB of the first level-3 cache at least
    int mobile = kNamingAny;        // the record's mobile flag 0 or 1
    int l2 = kNamingAny;            // KB of the first level-2 cache
    int bus = kNamingAny;           // the record's rated bus clock, MHz
    int vendorCores = kNamingAny;   // the vendor object's cores per package
    int brandId = kNamingAny;       // the record's brand id
    uint32_t flagsSet = 0;          // bits of the family's own facts (IntelNamingFacts::flags) that must be set
    uint32_t flagsClear = 0;        // and those that must be clear
    int number = kNamingAny;        // a processor number the family appends itself; the interpreter ignores it
};

// The facts the rows are matched against.
struct IntelNamingFacts {
    int model = -1;
    int platformId = -1;
    int logical = -1;
    int cores = -1;
    int l3 = 0;
    int turbo = 0;
    int clock = -1;
    int stepping = -1;
    const char* brand = "";
    int tdp = -1;       // W, truncated
    int maxTurbo = -1;
    int unlocked = 0;
    int maxTurboClock = -1;
    int busMultiplier = -1;
    int uncore = -1;
    int mobile = 0;
    int l2 = 0;             // KB
    int bus = -1;           // MHz
    int vendorCores = -1;
    int brandId = -1;
    uint32_t flags = 0;     // the family's own facts, one bit each
};

// The facts of an identified record: the vendor object's counts (or the
// record's own where the vendor object found none), the level-3 size, the
// stock clock, the brand string and TDP, and the family's turbo flag and
// maximum turbo ratio.
IntelNamingFacts IntelNamingFactsOf(CCPUThread* thread, const IntelPowerMechanics& power);
// The same without a family's turbo facts, which the caller adds.
IntelNamingFacts IntelNamingFactsOf(CCPUThread* thread);

// Applies the first row that matches `facts` to the record; answers that
// row, or null when none applies (the record is unchanged).
template <int N>
const IntelNamingRow* ApplyIntelNaming(const IntelNamingRow (&rows)[N], const IntelNamingFacts& facts,
                                       CCPUThread* thread) {
    return ApplyIntelNaming(rows, N, facts, thread);
}
const IntelNamingRow* ApplyIntelNaming(const IntelNamingRow* rows, int count, const IntelNamingFacts& facts,
                                       CCPUThread* thread);

// The revision where one signature serves several dies: the first row of
// the model and stepping whose die holds the part's cores and level-3 cache
// (at most `cores` cores and `l3` KB; kNamingAny for any) names it, so a part
// is taken for the smallest die that can carry it. A part whose counts are
// unknown matches only a row without limits. Where two dies hold the same
// counts, the brand tells them apart: a row with brand texts applies only
// to a brand string that holds one of them.
struct IntelDieRow {
    int model;
    int stepping;
    int cores;             // at most; kNamingAny
    int l3;                // KB at most; kNamingAny
    const char* revision;
    const char* brands = nullptr;  // '/'-separated texts, one of which the brand holds; null: any brand
};
void ApplyIntelDieRevision(const IntelDieRow* rows, int count, const IntelNamingFacts& facts, CCPUThread* thread);
template <int N>
void ApplyIntelDieRevision(const IntelDieRow (&rows)[N], const IntelNamingFacts& facts, CCPUThread* thread) {
    ApplyIntelDieRevision(rows, N, facts, thread);
}

// The brand-class step the core generations share: the first brand text
// found ("i7", "i5", "i3", "Core M", "Pentium", "Celeron", "Xeon") names the
// processor "Intel Core i7" and so on with the family's class code plus the
// brand variant; none gives "Intel Core" and the family's code.
void ApplyIntelBrandClass(CCPUThread* thread, CPU_CLASS family);

// Package code and mobile flag by model and platform id.
struct IntelPackageRow {
    int model;
    uint32_t platforms;  // Platforms(...)
    int packageCode;
    int mobile;          // 1 sets the record's mobile flag
};

// MSR 0xCE: the engineering-sample flag (bit 27) and the record's maximum
// non-turbo ratio (bits 15:8); MSR 0x17: the platform id (bits 52:50).
void ReadIntelPlatformInfo(CCPUThread* thread);
// ReadIntelPlatformInfo, then the first package row for the record's model
// and platform id sets the package code and the mobile flag; without a
// platform id none does.
void ReadIntelPackageCode(CCPUThread* thread, const IntelPackageRow* rows, int count);
template <int N>
void ReadIntelPackageCode(CCPUThread* thread, const IntelPackageRow (&rows)[N]) {
    ReadIntelPackageCode(thread, rows, N);
}
// Its last step alone, for the parts whose MSR 0xCE means something else:
// the first row for the record's model and platform id.
void SetIntelPackageCode(CCPUThread* thread, const IntelPackageRow* rows, int count);
template <int N>
void SetIntelPackageCode(CCPUThread* thread, const IntelPackageRow (&rows)[N]) {
    SetIntelPackageCode(thread, rows, N);
}

// The rated bus clock of the front-side-bus parts from MSR 0xCD bits 2:0
// (266, 133, 200, 166, 333, 100, 400 MHz for codes 0 to 6); code 7 or an
// unreadable register leaves it as it is.
void ReadIntelFsbClock(CCPUThread* thread);

// The rated bus clock (100 MHz) and the stock clock: the brand string's
// clock text (`clocks` as for IntelStockClockFromBrand), else 100 MHz x the
// maximum non-turbo ratio of MSR 0xCE, which then becomes the record's.
void ReadIntelStockClock(CCPUThread* thread, const int* clocks, int count);
// Its last step: while the stock clock is unknown (-1), the rated bus clock
// x the maximum non-turbo ratio of MSR 0xCE, which becomes the record's;
// unknown it stays for a ratio or bus clock of 0.
void ReadIntelStockClockFromRatio(CCPUThread* thread);

// The same with a family's own list of brand texts, tested in order.
struct IntelBrandClass {
    const char* text;
    const char* name;
    CPU_CLASS variant;  // added to the family's class code
};
void ApplyIntelBrandClass(CCPUThread* thread, CPU_CLASS family, const IntelBrandClass* brands, int count);

// The stock clock from the "N.NNGHz" text of the brand string: the first of
// `clocks` (MHz, in the order tested) whose text the string holds; -1 none.
int IntelStockClockFromBrand(const char* brand, const int* clocks, int count);

// A stock clock and the two brand-string texts that state it, in megahertz
// and in gigahertz ("3466MHz", "3.47GHz": rounded, where the older parts'
// texts are truncated).
struct IntelBrandClockText {
    int mhz;
    const char* megahertz;
    const char* gigahertz;
};
// Every row is tested and the last one whose text the brand string holds
// gives the clock; -1 for none or an empty brand string.
int IntelStockClockFromBrandTexts(const char* brand, const IntelBrandClockText* rows, int count);
template <int N>
int IntelStockClockFromBrandTexts(const char* brand, const IntelBrandClockText (&rows)[N]) {
    return IntelStockClockFromBrandTexts(brand, rows, N);
}
// The first row in order whose text the brand string holds: the lists that
// test a longer text before one inside it ("1800MHz" before "800MHz").
int IntelFirstStockClockFromBrandTexts(const char* brand, const IntelBrandClockText* rows, int count);
template <int N>
int IntelFirstStockClockFromBrandTexts(const char* brand, const IntelBrandClockText (&rows)[N]) {
    return IntelFirstStockClockFromBrandTexts(brand, rows, N);
}
