// AMD's processors before the K8: the Am486 and Am5x86, the K5 and Geode
// LX, the K6 line and the K7. Names, code names, processes and revisions
// are tables by model; the multipliers come from the model (Am486, K5), the
// PowerNow status register 0xC0000087 (K6-2 CXT and later) or the K7's
// hardware configuration register 0xC0010015 and PowerNow control.
#include "sdk/cpu/amd_legacy.h"

#include <cstdio>
#include <cstring>

#include "sdk/core/root.h"
#include "sdk/core/timer.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_families.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid_amd.h"
#include "sdk/cpu/msr.h"
#include "sdk/driver/kmdriver.h"

namespace {

constexpr int Bits(uint32_t word, int high, int low) { return RegisterField(word, high, low); }

constexpr int kSocket5 = 0x10002, kSocket7 = 0x10004, kSocketA = 0x10006, kSlotA = 0x20007;
constexpr int kSocket481 = 0x1001F, kSocket168 = 0x1002A;

// A revision text by stepping; text null ends.
struct SteppingText {
    int stepping;
    const char* text;
};

// ------------------------------------------------------------- Am486, Am5x86

// A technology of 0 in a row is taken from the first-level cache: the 8 KB
// parts are made in 500 nm, the 16 KB parts in 350 nm.
struct Am486Row {
    int baseModel;
    const char* name;
    CPU_CLASS classCode;
    float technology;
    float multiplier;
};
constexpr Am486Row kAm486[] = {
    // model name                 class      technology multiplier
    {  1,    "AMD Am486DX",       0x2000203, 0.7f,      -1.0f},
    {  3,    "AMD Am486DX2",      0x2000204, 0.5f,      2.0f},
    {  7,    "AMD Am486DX2-WB",   0x2000204, 0.0f,      2.0f},
    {  8,    "AMD Am486DX4",      0x2000205, 0.0f,      3.0f},
    {  9,    "AMD Am486DX4-WB",   0x2000205, 0.0f,      3.0f},
    {  14,   "AMD Am5x86-WT",     0x2000206, 0.35f,     4.0f},
    {  15,   "AMD Am5x86-WB",     0x2000206, 0.35f,     4.0f},
};

const Am486Row* FindAm486(int baseModel) {
    for (const Am486Row& row : kAm486)
        if (row.baseModel == baseModel) return &row;
    return nullptr;
}

// ------------------------------------------------------------- K5, Geode LX

constexpr int kGeodeLX = 10;
constexpr int kGeodeClockConfiguration = 0x4C000014;  // bits 37:33: the core multiplier - 1
constexpr int kK5Configuration = 0x83;

struct K5Row {
    int firstModel, lastModel;
    const char* name;
    const char* codeName;
    float technology;  // -1 unknown
    int packageCode;
    CPU_CLASS classCode;
    float multiplier;  // -1: from the clock configuration register
};
constexpr K5Row kK5[] = {
    // models  name            code name technology package     class      multiplier
    {  0, 0,   "AMD K5",       "SSA/5",  -1.0f,     kSocket5,   0x2000401, 1.5f},
    {  1, 1,   "AMD K5",       "5k86",   0.35f,     kSocket7,   0x2000401, 1.5f},
    {  2, 2,   "AMD K5",       "5k86",   0.35f,     kSocket7,   0x2000401, 1.75f},
    {  3, 3,   "AMD K5",       "5k86",   0.35f,     kSocket7,   0x2000401, 2.0f},
    {  10, 10, "AMD Geode LX", "Castle", 0.13f,     kSocket481, 0x2000402, -1.0f},
};

// The K5 without extended leaves has no combined model: its base model says it.
int K5Model(const CCPUThread* t) { return t->model == -1 ? t->baseModel : t->model; }

const K5Row* FindK5(int model) {
    for (const K5Row& row : kK5)
        if (model >= row.firstModel && model <= row.lastModel) return &row;
    return nullptr;
}

// ------------------------------------------------------------- K6

constexpr int kPowerNowStatus = static_cast<int>(0xC0000087u);  // bits 2:0 multiplier code, bit 3 invalid

struct K6Row {
    int model;
    const char* name;
    const char* codeName;  // null none
    float technology;
    CPU_CLASS classCode;
};
constexpr K6Row kK6[] = {
    // model name          code name      technology class
    {  6,    "AMD K6",     nullptr,       0.35f,     0x2000801},
    {  7,    "AMD K6",     "Little Foot", 0.25f,     0x2000801},
    {  8,    "AMD K6-2",   "Chomper",     0.25f,     0x2000802},
    {  9,    "AMD K6-III", "Sharptooth",  0.25f,     0x2000803},
    {  13,   "AMD K6-2+",  "Sharptooth",  0.18f,     0x2000801},
};
// The model-13 parts by their level-2 cache.
struct K6PlusRow {
    int l2;  // KB
    const char* name;
    CPU_CLASS classCode;
};
constexpr K6PlusRow kK6Plus[] = {
    // L2   name            class
    {  128, "AMD K6-2+",    0x2000804},
    {  256, "AMD K6-III+",  0x2000803},
};
// The multiplier by bits 2:0 of the PowerNow status; code 4 is 2.0 on the
// "+" parts (models above 9), 2.5 before.
constexpr float kK6Multipliers[8] = {4.5f, 5.0f, 4.0f, 5.5f, 2.5f, 3.0f, 6.0f, 3.5f};

// ------------------------------------------------------------- K7

constexpr int kHardwareConfiguration = static_cast<int>(0xC0010015u);  // bits 27:24 and 19: the start multiplier
constexpr int kK7Configuration = static_cast<int>(0xC0010011u);
constexpr int kEventSelect0 = static_cast<int>(0xC0010000u), kEventCounter0 = static_cast<int>(0xC0010004u);
constexpr uint32_t kCpuClocksNotHalted = 0x420076;  // event 0x76, operating-system mode, enabled

// Bits 27:24 with bit 19 set; with it clear the code is the PowerNow FID of
// the same value.
constexpr float kK7HighMultipliers[16] = {25.0f, 19.0f, 26.0f, 20.0f, 13.0f, 13.5f, 14.0f, 21.0f,
                                          15.0f, 22.0f, 16.0f, 16.5f, 17.0f, 18.0f, 23.0f, 24.5f};

constexpr CPU_CLASS kAthlon = 0x2001001, kAthlonXP = 0x2001002, kAthlonMP = 0x2001003, kDuron = 0x2001004;
constexpr CPU_CLASS kSempron = 0x2001005, kMobileSempron = 0x2001006;

struct K7Row {
    int model;
    const char* name;
    const char* codeName;
    float technology;
    int packageCode;
    int ratedBusClock;  // 0 keeps
    CPU_CLASS classCode;
    SteppingText revisions[3];
    // Columns added later; a row that leaves them out keeps their neutral value.
    int cacheL2 = 0;                    // a level-2 cache of this size (KB) ...
    const char* cacheCodeName = nullptr;  // ... gives this code name
    const char* mobileName = nullptr;     // the name with the mobile flag
};
constexpr K7Row kK7[] = {
    // model name             code name       tech   package   bus  class      revisions
    {  1,    "AMD Athlon",    "Argon",        0.25f, kSlotA,   100, kAthlon,   {{1, "C1"}, {2, "C2"}}},
    {  2,    "AMD Athlon",    "Pluto",        0.18f, kSlotA,   100, kAthlon,   {{1, "A1"}, {2, "A2"}}},
    {  3,    "AMD Duron",     "Spitfire",     0.18f, kSocketA, 100, kDuron,    {{0, "A0"}, {2, "A2"}}},
    {  4,    "AMD Athlon",    "Thunderbird",  0.18f, kSocketA, 0,   kAthlon,   {{0, "A1"}, {2, "A4"}, {4, "A9"}}},
    {  6,    "AMD Athlon XP", "Palomino",     0.18f, kSocketA, 133, kAthlonXP, {{0, "A0"}, {1, "A1"}, {2, "A5"}}},
    {  7,    "AMD Duron",     "Morgan",       0.18f, kSocketA, 100, kDuron,    {{1, "A1"}}, 0, nullptr, "Mobile AMD Duron"},
    {  8,    "AMD Athlon XP", "Thoroughbred", 0.13f, kSocketA, 0,   kAthlonXP, {{0, "A0"}, {1, "B0"}}, 64, "Applebred"},
    {  10,   "AMD Athlon XP", "Barton",       0.13f, kSocketA, 0,   kAthlonXP, {{0, "A2"}}, 256, "Thorton"},
};

// Names by brand id: the format filled with NN + plus, whatever the model.
struct K7BrandRow {
    int brandIds[2];
    const char* format;
    int plus;
    CPU_CLASS classCode;  // 0 keeps
    bool mobile;
};
constexpr K7BrandRow kK7Brands[] = {
    // brand ids  format                            plus class           mobile
    {  {29, 30},  "Mobile AMD Athlon XP-M %2d00+",  22,  0,              true},
    {  {32, 32},  "AMD Athlon XP %2d00+",           22,  kAthlonXP,      false},
    {  {33, 35},  "Mobile AMD Sempron %2d00+",      24,  kMobileSempron, true},
    {  {34, 34},  "AMD Sempron %2d00+",             24,  kSempron,       false},
};

// The performance ratings the K7 brand strings show.
constexpr int kFirstRating = 1500, kLastRating = 3200;

void SetStockClock(CCPUThread* t, float multiplier) {
    const float bus = t->GetExactRatedBusClock();
    if (multiplier > 0 && bus > 0) t->stockClock = static_cast<int>(bus * multiplier);
}

bool Has(const CCPUThread* t, const char* text) { return std::strstr(t->brandString, text) != nullptr; }

// The firmware names the mobile parts so: "mobile AMD Athlon(tm) XP-M",
// "Mobile AMD Duron(tm)", "Mobile AMD Sempron(tm)".
bool SaysMobile(const CCPUThread* t) { return Has(t, "mobile") || Has(t, "Mobile") || Has(t, "XP-M"); }

}  // namespace

CCPUInfos* NewAMDAM486Infos() { return new AMD_AM486_Infos; }
CCPUInfos* NewAMDK5Infos() { return new AMD_K5_Infos; }
CCPUInfos* NewAMDK6Infos() { return new AMD_K6_Infos; }
CCPUInfos* NewAMDK7Infos() { return new AMD_K7_Infos; }

// ------------------------------------------------------------- Am486, Am5x86

AMD_AM486_Infos::AMD_AM486_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_AM486) {}
AMD_AM486_Infos::~AMD_AM486_Infos() {}

void AMD_AM486_Infos::ReadCaches(CCPUThread* thread) {
    // Only the Windows 9x driver can time a cache probe; elsewhere it
    // answers -1 and the processor keeps what its leaves gave.
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (!driver) return;
    const int size = driver->MeasureCacheSize();
    if (size <= 0) return;
    CCacheDescriptor* l1 = thread->FindOrAddCache(1, 3);
    l1->size = size;
    l1->ways = 4;
}

void AMD_AM486_Infos::Identify(CCPUThread* thread) {
    thread->SetName("AMD Am486");
    thread->cyclesPerAAM = 15.0f;
    thread->classCode = CPU_CLASS_AM486;
    thread->packageCode = kSocket168;
    const Am486Row* row = FindAm486(thread->baseModel);
    if (!row) return;
    thread->SetName(row->name);
    thread->classCode = row->classCode;
    if (row->technology > 0) {
        thread->technology = row->technology;
    } else if (CCacheDescriptor* l1 = thread->FindCache(1, 3)) {
        if (l1->size == 8) thread->technology = 0.5f;
        if (l1->size == 16) thread->technology = 0.35f;
    }
}

float AMD_AM486_Infos::GetMultiplier(CCPUThread* thread) {
    const Am486Row* row = FindAm486(thread->baseModel);
    return row ? row->multiplier : -1.0f;
}

// ------------------------------------------------------------- K5, Geode LX

AMD_K5_Infos::AMD_K5_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_K5) {}
AMD_K5_Infos::~AMD_K5_Infos() {}

void AMD_K5_Infos::Initialize(CCPUThread* thread) {
    if (K5Model(thread) > 0) thread->GetMSR(kK5Configuration);
    thread->cyclesPerAAM = 14.0f;
}

void AMD_K5_Infos::ReadCaches(CCPUThread* thread) {
    // The first K5 (SSA/5) reports no caches; it has 16 KB of instruction
    // and 8 KB of data cache, 4-way with 32-byte lines.
    if (K5Model(thread) != 0) return;
    const int sizes[2][2] = {{2, 16}, {1, 8}};  // type, KB
    for (const auto& s : sizes) {
        if (thread->FindCache(1, s[0])) continue;
        CCacheDescriptor* c = thread->FindOrAddCache(1, s[0]);
        c->size = s[1];
        c->ways = 4;
        c->lineSize = 32;
    }
}

void AMD_K5_Infos::Identify(CCPUThread* thread) {
    const K5Row* row = FindK5(K5Model(thread));
    if (!row) return;
    thread->SetName(row->name);
    thread->SetCodeName(row->codeName);
    if (row->technology > 0) thread->technology = row->technology;
    thread->packageCode = row->packageCode;
    thread->classCode = row->classCode;
    if (K5Model(thread) == kGeodeLX) thread->busMultiplier = 2;
}

float AMD_K5_Infos::GetMultiplier(CCPUThread* thread) {
    const K5Row* row = FindK5(K5Model(thread));
    if (!row) return -1.0f;
    if (row->multiplier > 0) return row->multiplier;
    MSR_Register* clock = thread->GetMSR(kGeodeClockConfiguration);
    return clock ? static_cast<float>(Bits(clock->high, 5, 1) + 1) : -1.0f;
}

// ------------------------------------------------------------- K6

AMD_K6_Infos::AMD_K6_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_K6) {}
AMD_K6_Infos::~AMD_K6_Infos() {}

void AMD_K6_Infos::Identify(CCPUThread* thread) {
    thread->cyclesPerAAM = 11.0f;
    thread->packageCode = kSocket7;
    thread->classCode = 0x2000801;
    thread->busMultiplier = 1;
    for (const K6Row& row : kK6) {
        if (row.model != thread->model) continue;
        thread->SetName(row.name);
        if (row.codeName) thread->SetCodeName(row.codeName);
        thread->technology = row.technology;
        thread->classCode = row.classCode;
    }
    // The K6-2 of stepping 8 on is the CXT core, with the write-combining
    // and PowerNow registers.
    if (thread->model == 8 && thread->stepping >= 8) thread->SetRevision("CXT");
    if (thread->model == 13)
        for (const K6PlusRow& row : kK6Plus)
            if (row.l2 == thread->GetL2CacheSize()) {
                thread->SetName(row.name);
                thread->classCode = row.classCode;
            }
}

float AMD_K6_Infos::GetMultiplier(CCPUThread* thread) {
    // Before the CXT core there is no status register to ask.
    if (thread->model <= 7 || (thread->model == 8 && thread->stepping <= 7)) return -1.0f;
    MSR_Register* status = thread->GetMSR(kPowerNowStatus);
    if (!status || (status->low & 0x8)) return -1.0f;
    const int code = Bits(status->low, 2, 0);
    if (code == 4 && thread->model > 9) return 2.0f;
    return kK6Multipliers[code];
}

// ------------------------------------------------------------- K7

AMD_K7_Infos::AMD_K7_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_K7) {}
AMD_K7_Infos::~AMD_K7_Infos() {}

void AMD_K7_Infos::ReadRating(CCPUThread* thread) {
    for (int rating = kFirstRating; rating <= kLastRating; rating += 100) {
        char text[8];
        std::snprintf(text, sizeof text, "%d+", rating);
        if (Has(thread, text)) {
            thread->performanceRating = rating;
            return;
        }
    }
}

bool AMD_K7_Infos::ReadBrandId(const CCPUThread* thread, int* index, int* nn) {
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, 1);
    const uint32_t leaf1 = r.ebx;
    uint32_t ext = 0;
    if (thread->maxExtendedLeaf > 0x80000000u) {
        QueryIdentificationLeaf(&r, static_cast<int>(0x80000001u));
        ext = r.ebx;
    }
    if (Bits(ext, 11, 0)) {
        *index = Bits(ext, 11, 6);
        *nn = Bits(ext, 5, 0);
        return true;
    }
    if (Bits(leaf1, 7, 0)) {
        *index = static_cast<int>((leaf1 >> 3) & 0x1C);
        *nn = Bits(leaf1, 4, 0);
        return true;
    }
    return false;
}

void AMD_K7_Infos::Initialize(CCPUThread* thread) {
    IdentificationRegisters r;
    if (thread->maxExtendedLeaf > 0x80000000u) {
        QueryIdentificationLeaf(&r, static_cast<int>(0x80000001u));
        mpCapable = Bits(r.edx, 19, 19);
    }
    int index = 0, nn = -1;
    if (ReadBrandId(thread, &index, &nn)) {
        thread->brandId = index;
        brandNumber = nn;
    }
    if (thread->maxExtendedLeaf > 0x80000006u) {
        QueryIdentificationLeaf(&r, static_cast<int>(0x80000007u));
        fidControl = Bits(r.edx, 1, 1);
        vidControl = Bits(r.edx, 2, 2);
        if (fidControl || vidControl) {
            delete fidvidControl;
            fidvidControl = new K7_FIDVID_Control;
            fidvidControl->ReadState();
            // Of the Palomino and Morgan only the mobile parts report
            // PowerNow; the later desktop parts (a Barton Sempron) do too.
            if (thread->model == 6 || thread->model == 7) thread->mobile = 1;
        }
    }
    if (SaysMobile(thread)) thread->mobile = 1;
    ReadRating(thread);
    thread->GetMSR(kHardwareConfiguration);
}

void AMD_K7_Infos::ReadCaches(CCPUThread* thread) {
    if (thread->model == 1 || thread->model == 2) thread->GetMSR(kK7Configuration);
}

float AMD_K7_Infos::GetMultiplier(CCPUThread* thread) {
    if (fidvidControl) return GetMultiplierFromControl();
    MSR_Register* hwcr = thread->GetMSR(kHardwareConfiguration);
    if (!hwcr) return -1.0f;
    const int code = Bits(hwcr->low, 27, 24);
    if (Bits(hwcr->low, 19, 19)) return kK7HighMultipliers[code];
    // The Thunderbird counts codes 3 and 4 from 13x.
    if (thread->model == 4 && (code == 3 || code == 4)) return code == 3 ? 13.0f : 14.0f;
    K7_FIDVID_Control decoder;
    return decoder.GetMultiplier(code);
}

void AMD_K7_Infos::Identify(CCPUThread* thread) {
    thread->busMultiplier = 2;  // double-pumped EV6 bus
    const K7Row* row = nullptr;
    for (const K7Row& r : kK7)
        if (r.model == thread->model) row = &r;
    if (row) {
        thread->SetName(thread->mobile && row->mobileName ? row->mobileName : row->name);
        thread->SetCodeName(row->cacheL2 && thread->GetL2CacheSize() == row->cacheL2 ? row->cacheCodeName
                                                                                     : row->codeName);
        thread->technology = row->technology;
        thread->packageCode = row->packageCode;
        if (row->ratedBusClock) thread->ratedBusClock = row->ratedBusClock;
        thread->classCode = row->classCode;
        for (const SteppingText& s : row->revisions)
            if (s.text && s.stepping == thread->stepping) thread->SetRevision(s.text);
    }

    const bool l2of64 = thread->GetL2CacheSize() == 64;
    auto rename = [thread](const char* name, CPU_CLASS code, int bus) {
        thread->SetName(name);
        thread->classCode = code;
        if (bus) thread->ratedBusClock = bus;
    };
    if (thread->model == 6) {
        if (mpCapable && !Has(thread, " XP ")) rename("AMD Athlon MP", kAthlonMP, 0);
        if (thread->mobile) rename("AMD Athlon 4", kAthlon, 0);
    }
    if (thread->model == 8) {
        // The 2700+ and 2800+ Thoroughbreds run a 166 MHz bus; a 2600+ was
        // sold for both, so it is left unknown.
        const int rating = thread->performanceRating;
        if (rating == 2700) thread->ratedBusClock = 166;
        else if (rating != 2600 && rating != -1) thread->ratedBusClock = 133;
    }
    if (thread->model == 8 || thread->model == 10) {
        if (mpCapable) {
            rename("AMD Athlon MP", kAthlonMP, 133);
            if (Has(thread, "Sempron")) rename("AMD Sempron", kSempron, 166);
        }
        if (thread->mobile) rename("AMD Athlon XP-M", kAthlonXP, 133);
    }
    if (thread->model == 8 && l2of64) rename("AMD Duron", kDuron, 133);

    for (const K7BrandRow& b : kK7Brands) {
        if (b.brandIds[0] != thread->brandId && b.brandIds[1] != thread->brandId) continue;
        const int number = brandNumber + b.plus;
        FormatString(thread->name, sizeof thread->name, b.format, number);
        thread->performanceRating = number * 100;
        if (b.mobile) thread->mobile = 1;
        if (b.classCode) thread->classCode = b.classCode;
    }

    const float top = fidvidControl ? fidvidControl->GetMaxMultiplier() : -1.0f;
    SetStockClock(thread, top > 0 ? top : GetMultiplier(thread));
}

float AMD_K7_Infos::MeasureCoreClock(CCPUThread* thread) { return MeasureEventClock(thread); }

float AMD_K7_Infos::MeasureEventClock(CCPUThread*) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CKMDriver* driver = root->GetDriver();
    auto* timer = static_cast<CACPITimer*>(root->FindACPITimer());
    MSR_Register select(kEventSelect0);
    if (!driver || !timer || !select.Read()) return -1.0f;
    float mhz = -1.0f;
    if (select.Write(0, kCpuClocksNotHalted))
        mhz = driver->MeasureClock(static_cast<double>(timer->GetFrequency()), timer->GetPort(), kEventCounter0);
    // The event select belongs to whoever used it before; it goes back as
    // found whatever the measurement gave.
    select.Write(select.high, select.low);
    return mhz > 0 ? mhz : -1.0f;
}
