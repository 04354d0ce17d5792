#include "sdk/cpu/via_infos.h"

#include <initializer_list>

#include "sdk/core/utils.h"
#include "sdk/cpu/brand_number.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/cpu_vendors.h"
#include "sdk/cpu/fidvid_via.h"
#include "sdk/cpu/msr.h"

namespace {

constexpr int kWinChipRatio = 0x10A;   // WinChip 2 and 3: the bus-to-core ratio
constexpr int kWinChipNumerator = 0x147;
constexpr int kEBLCrPowerOn = 0x2A;    // C3: ratio and bus straps
constexpr int kCHA = 0x47;

constexpr int Field(uint32_t word, int high, int low) { return RegisterField(word, high, low); }

CCPUInfos* NewC7() { return new VIA_C7_Infos; }
CCPUInfos* NewCNA() { return new VIA_CNA_Infos; }
CCPUInfos* NewKX() { return new Zhaoxin_KX_Infos; }

// The C3 ratio straps of MSR 0x2A bits 25:22 (bit 27 extends them to five
// bits on the Ezra-T and Nehemiah); -1 marks a code without a ratio.
constexpr float kC3RatiosA[16] = {5, -1, 4, 10, 5.5f, 3.5f, 4.5f, 11, 9, 7, 8, 6, 12, 7.5f, 13, 6.5f};
constexpr float kC3RatiosC[32] = {5,  3,  4,     10,    5.5f,  3.5f, 4.5f, 9.5f,  9,     7,  8,
                                  6,  12, 7.5f,  8.5f,  6.5f,  -1,   11,   12,    -1,    13.5f, 11.5f,
                                  12.5f, 10.5f, 13, 15, 16, 14, -1, 15.5f, -1, 14.5f};

// What a row applies to the record; every row that matches applies its
// fields in order, so a later row refines an earlier one. Unset columns
// (null, 0, -1) leave the record's value.
struct CentaurRow {
    int family, model;                // model -1: any
    int firstStepping, lastStepping;  // inclusive
    const char* name;
    const char* codeName = nullptr;
    const char* revision = nullptr;
    CPU_CLASS classCode = 0;
    float technology = -1.0f;
    int package = -1;
    CCPUInfos* (*create)() = nullptr;  // the family object, installed last
};

constexpr int kSocket7 = 0x10004, kSocket370 = 0x1000D, kSocket479 = 0x10019;

const CentaurRow kCentaurRows[] = {
    // fam model steppings name                 code name     revision class        tech    package     family
    {5,  -1,  0,  4,  "IDT Winchip",           nullptr,      nullptr, 0x8000400,   0.35f,  kSocket7},
    {5,  -1,  5,  15, "IDT Winchip",           nullptr,      nullptr, 0x8000400,   0.25f,  kSocket7},
    {5,  4,   0,  15, "IDT WinChip C6"},
    {5,  8,   0,  6,  "IDT WinChip 2"},
    {5,  8,   7,  9,  "IDT WinChip 2A"},
    {5,  8,   10, 15, "IDT WinChip 2B"},
    {5,  9,   0,  15, "IDT WinChip 3"},
    {6,  -1,  0,  15, "VIA Processor",         nullptr,      nullptr, 0x8000000},
    {6,  6,   0,  15, "VIA C3",                "Samuel",     "C5A",   0x8000801,   0.18f,  kSocket370},
    {6,  7,   0,  7,  "VIA C3",                "Samuel 2",   "C5B",   0x8000801,   0.15f,  kSocket370},
    {6,  7,   8,  15, "VIA C3",                "Ezra",       "C5C",   0x8000801,   0.13f,  kSocket370},
    {6,  8,   0,  15, "VIA C3",                "Ezra-T",     "C5N",   0x8000801,   0.13f,  kSocket370},
    {6,  9,   0,  7,  "VIA C3",                "Nehemiah",   "C5XL",  0x8000801,   0.13f,  kSocket370},
    {6,  9,   8,  15, "VIA C3-M",              "Nehemiah",   "C5P",   0x8000801,   0.13f,  kSocket479},
    {6,  10,  0,  15, "VIA C7",                nullptr,      "C5J",   0,           -1.0f,  -1,         NewC7},
    {6,  13,  0,  15, "VIA C7",                nullptr,      "C5J",   0,           -1.0f,  -1,         NewC7},  // the C5J core's model D
    {6,  15,  0,  15, "VIA Nano",              "Isaiah",     nullptr, 0,           -1.0f,  -1,         NewCNA},
    {6,  kCHA, 0, 15, "Centaur Processor",     "CHA",        nullptr, 0x8004000,   0.016f},
    {7,  -1,  0,  15, nullptr,                 nullptr,      nullptr, 0,           -1.0f,  -1,         NewKX},
};

bool Applies(const CentaurRow& row, const CCPUThread* t) {
    return row.family == t->family && (row.model == -1 || row.model == t->model) && t->stepping >= row.firstStepping &&
           t->stepping <= row.lastStepping;
}

// The Samuel and the first Samuel 2 steppings strap their ratios by table
// A; the later ones by the first half of table C.
float C3Ratio(const MSR_Register* r, int stepping, int model) {
    const int code = Field(r->low, 25, 22);
    if (model == 8 || model == 9) return kC3RatiosC[Field(r->low, 27, 27) * 16 + code];
    return stepping <= 7 ? kC3RatiosA[code] : kC3RatiosC[code];
}

}  // namespace

CCPUInfos* NewVIACPUInfos() { return new VIA_CPU_Infos; }

// ------------------------------------------------------------ shared steps

void ReadCentaurCounts(CCPUThread* thread) {
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, 1);
    // EBX bits 23:16 count logical processors only when EDX bit 28 says
    // the part has several; the single-core C3 leaves other bits there
    // (the Samuel reports 0xC1704000, which read as 112 processors).
    const int count = (r.edx & (1u << 28)) ? Field(r.ebx, 23, 16) : 1;
    thread->coresPerPackage = thread->logicalPerPackage = HardwareCount(count);
    thread->apicId = Field(r.ebx, 31, 24);
}

uint32_t ReadHighestCentaurLeaf() {
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, static_cast<int>(kCentaurLeafBase));
    return r.eax >= kCentaurLeafBase ? r.eax : 0;
}

void ReadCentaurBusClock(CCPUThread* thread) {
    static constexpr int kBusClocks[7] = {266, 133, 200, 166, 333, 100, 400};
    MSR_Register* r = thread->GetMSR(0xCD);
    if (!r) return;
    const int code = Field(r->low, 2, 0);
    if (code < 7) thread->ratedBusClock = kBusClocks[code];
}

// ------------------------------------------------------------ vendor object

VIA_CPU_Infos::VIA_CPU_Infos() : CCPUInfos(LEVEL_VENDOR, CPU_CLASS_CENTAUR) {}
VIA_CPU_Infos::~VIA_CPU_Infos() {}

void VIA_CPU_Infos::Initialize(CCPUThread* thread) {
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, 1);
    ReadCentaurCounts(thread);
    thread->model = Field(r.eax, 19, 16) * 16 + thread->baseModel;
    thread->family = Field(r.eax, 27, 20) * 16 + thread->baseFamily;
    thread->virtualisation = Field(r.ecx, 5, 5);

    if ((thread->family == 5 || thread->family == 6) && thread->maxExtendedLeaf >= 0x80000001u) {
        // The WinChip and C3 repeat their signature in the extended leaf;
        // the later parts leave it 0.
        IdentificationRegisters e;
        QueryIdentificationLeaf(&e, static_cast<int>(0x80000001u));
        if (e.eax != 0) {
            thread->family = Field(e.eax, 11, 8);
            thread->model = Field(e.eax, 7, 4);
        }
    } else if (thread->family == 7) {
        thread->family = Field(r.eax, 27, 20) + Field(r.eax, 11, 8);
        thread->model = Field(r.eax, 19, 16) * 16 + Field(r.eax, 7, 4);
    }

    if (thread->family == 6 && thread->model == kCHA) {
        fidvidControl = new ZX_FIDVID_Control;
        fidvidControl->ReadState();
        thread->maxNonTurboRatio = fidvidControl->GetMaxMultiplier();
    }

    if (thread->maxExtendedLeaf >= 0x80000004u) {
        char brand[49];
        ReadBrandString(brand);
        thread->SetBrandString(brand);
    }

    if (thread->family == 6 && thread->model >= 6 && thread->model <= 9) {
        if (MSR_Register* straps = thread->GetMSR(kEBLCrPowerOn)) {
            const int bus = Field(straps->low, 19, 18);
            if (bus == 1) thread->ratedBusClock = 133;
            if (bus == 2) thread->ratedBusClock = 100;
        }
        const float multiplier = GetMultiplier(thread);
        const float bus = thread->GetExactRatedBusClock();
        if (multiplier > 0 && bus > 0) thread->stockClock = static_cast<int>(multiplier * bus);
    }
}

float VIA_CPU_Infos::GetMultiplier(CCPUThread* thread) {
    const int family = thread->family, model = thread->model, stepping = thread->stepping;
    if (family == 5 && (model == 8 || model == 9)) {
        MSR_Register* ratio = thread->GetMSR(kWinChipRatio);
        if (!ratio) return -1.0f;
        const int denominator = Field(ratio->low, 1, 0);
        if (model == 8 && stepping < 7) return static_cast<float>(denominator + 2);
        MSR_Register* numerator = thread->GetMSR(kWinChipNumerator);
        if (!numerator) return -1.0f;
        return static_cast<float>(Field(numerator->low, 26, 23) + 2) / static_cast<float>(denominator + 2);
    }
    if (family == 6 && model >= 6 && model <= 9) {
        MSR_Register* straps = thread->GetMSR(kEBLCrPowerOn);
        if (!straps) return -1.0f;
        const float m = C3Ratio(straps, stepping, model);
        return m > 0 ? m : -1.0f;
    }
    if (family == 6 && model == kCHA) return GetMultiplierFromControl();
    return -1.0f;
}

void VIA_CPU_Infos::ReadCaches(CCPUThread* thread) {
    if (thread->maxStandardLeaf >= 4) {
        ReadDeterministicCaches(thread);
        return;
    }
    if (thread->maxExtendedLeaf < 0x80000005u) {
        // The WinChip C6 has no cache leaves.
        if (thread->family != 5 || thread->model != 4) return;
        for (int type : {2, 1}) {
            CCacheDescriptor* c = thread->FindOrAddCache(1, type);
            c->size = 32;
            c->ways = 2;
            c->lineSize = 32;
        }
        return;
    }
    ReadExtendedL1Caches(thread);
    ReadExtendedL2Cache(thread, kL2WaysVIA);
}

void VIA_CPU_Infos::CorrectC3SecondLevel(CCPUThread* thread) {
    if (thread->family != 6 || thread->maxExtendedLeaf < 0x80000006u) return;
    const int model = thread->model;
    // The Samuel 2, Ezra and Ezra-T give the size in KB in bits 31:24 (the
    // common reading of bits 31:16 makes 16388 KB of their 64 KB); the
    // Nehemiah counts 16-KB units in bits 31:20.
    if (model != 7 && model != 8 && model != 9) return;
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, static_cast<int>(0x80000006u));
    const int size = model == 9 ? Field(r.ecx, 31, 20) * 16 : Field(r.ecx, 31, 24);
    if (size <= 0) return;
    CCacheDescriptor* c = thread->FindOrAddCache(2, 3);
    c->size = size;
    c->lineSize = Field(r.ecx, 7, 0);
    const int code = Field(r.ecx, 15, 12);
    for (const L2WaysRow& row : kL2WaysCommon)
        if (row.code == code) c->ways = row.ways;
    // The early Nehemiah steppings report a code that is not their cache's.
    if (model == 9 && thread->stepping <= 7) c->ways = 16;
}

namespace {

// The series of the VIA and Zhaoxin brand strings before the model number
// (see sdk/cpu/brand_number.h): "VIA Nano processor L2200@1600MHz",
// "ZHAOXIN KaiXian KX-U6780A@2.7GHz". The C3 and C7 strings name none.
constexpr BrandSeriesRow kCentaurSeries[] = {
    // brand text          the name's series
    {  "KaiXian ZX-C+",    "Zhaoxin KaiXian ZX-C+" },
    {  "KaiXian",          "Zhaoxin KaiXian"       },
    {  "KaiSheng",         "Zhaoxin KaiSheng"      },
    {  "Nano",             "VIA Nano"              },
    {  "Eden",             "VIA Eden"              },
    {  "QuadCore",         "VIA QuadCore"          },
};

}  // namespace

void VIA_CPU_Infos::Identify(CCPUThread* thread) {
    CCPUInfos* (*family)() = nullptr;
    for (const CentaurRow& row : kCentaurRows) {
        if (!Applies(row, thread)) continue;
        if (row.name) thread->SetName(row.name);
        if (row.codeName) thread->SetCodeName(row.codeName);
        if (row.revision) thread->SetRevision(row.revision);
        if (row.classCode) thread->classCode = row.classCode;
        if (row.technology > 0) thread->technology = row.technology;
        if (row.package != -1) thread->packageCode = row.package;
        if (row.create) family = row.create;
    }
    CorrectC3SecondLevel(thread);
    InstallFamily(thread, family);
    ApplyBrandNumber(thread, kCentaurSeries);
}
