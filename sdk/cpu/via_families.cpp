// The VIA C7, the VIA Nano and its successors, and the Zhaoxin family-7
// parts: named mostly from the brand string, with the bus and ratios from
// the Centaur leaves or the model-specific registers.
#include <cmath>
#include <cstring>

#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid_via.h"
#include "sdk/cpu/msr.h"
#include "sdk/cpu/via_infos.h"
#include "sdk/driver/kmdriver.h"

namespace {

constexpr int Field(uint32_t word, int high, int low) { return RegisterField(word, high, low); }
constexpr uint32_t kCentaurTopology = 0xC0000002u;  // C7: bus, ratios, core number
constexpr uint32_t kCentaurTemperature = 0xC0000004u;
constexpr int kTemperatureRoleCore = 7;

bool BrandHas(const CCPUThread* t, const char* text) { return text && std::strstr(t->brandString, text); }

void SetTemperature(CCPUThread* thread, int degrees) {
    auto* sensor = thread->coreTemperatureSensor;
    sensor->raw = degrees;
    sensor->SetValue(static_cast<float>(degrees), 1);
}

// ------------------------------------------------------------ C7 tables

// The C7-M numbers by stock clock; bus 0 means any rated bus clock.
struct C7NumberRow {
    int stock, bus, number;
};
constexpr C7NumberRow kC7MNumbers[] = {
    // stock  bus  number
    {  1500,  0,   754 },
    {  1600,  100, 764 },
    {  1600,  133, 765 },
    {  1800,  0,   784 },
    {  1866,  0,   785 },
    {  2000,  100, 794 },
    {  2000,  133, 795 },
};

struct C7BrandRow {
    int brandId;
    const char* name;
    CPU_CLASS classCode;
};
constexpr C7BrandRow kC7Brands[] = {
    // brand id  name        class
    {  0,        "VIA C7-M", 0x8001002 },
    {  1,        "VIA C7",   0x8001001 },
    {  2,        "VIA Eden", 0x8001003 },
    {  3,        "VIA C7-D", 0x8001004 },
};

// ------------------------------------------------------------ Nano tables

struct NanoSuffix {
    const char* text;  // appended with a blank when the brand string has it
    float watts;       // -1: no power value
};

// By stepping: the generation's code name and technology (-1: only the
// named rows set one), and its revision texts.
struct NanoGeneration {
    int first, last;
    const char* codeName;
    const char* codeNameOfFour;  // with 4 logical processors, or null
    float technology;
};
constexpr NanoGeneration kNanoGenerations[] = {
    // steppings  code name  with four  technology
    {  0,  7,     "CN",      nullptr,   0.065f },
    {  8,  10,    "CN",      nullptr,   0.065f },
    {  11, 13,    "CNQ",     "CNC",     -1.0f  },
    {  14, 15,    "CNR",     nullptr,   0.028f },
};

struct SteppingText {
    int stepping;
    const char* text;
};
constexpr SteppingText kNanoRevisions[] = {{2, "A2"}, {3, "A3"}, {8, "A1"}, {10, "A2"}, {12, "A1"}, {13, "A2"}};

// The Zhaoxin ZX-C is another die on the signature of the last Nano
// stepping: the brand decides.
struct NanoDieByBrand {
    const char* brand;
    const char* codeName;
    float technology;
};
constexpr NanoDieByBrand kNanoDiesByBrand[] = {
    // brand      code name     technology
    {  "ZHAOXIN", "ZhangJiang", 0.028f },
};

// The first row whose steppings, logical count and brand text match names
// the part; then the first of its suffixes found in the brand string is
// appended.
struct NanoRow {
    int first, last;
    int logical;        // -1: any count
    const char* brand;  // null: any brand string
    const char* name;
    CPU_CLASS classCode = 0;   // 0: the family's
    float watts = -1.0f;       // the named part's power, -1 none
    float technology = -1.0f;  // -1: the generation's
    NanoSuffix suffixes[4] = {};
};
const NanoRow kNanoRows[] = {
    // steppings logical brand       name                   class      watts  tech    suffixes
    {0,  7,  -1, "L2007",    "VIA Nano L2007",      0,         25},
    {0,  7,  -1, nullptr,    "VIA Nano 1000/2000"},
    {8,  10, -1, "U3300",    "VIA Nano U3300",      0,         7},
    {8,  10, -1, "U3100",    "VIA Nano U3100",      0,         9},
    {8,  10, -1, "L3050",    "VIA Nano L3050",      0,         20},
    {8,  10, -1, nullptr,    "VIA Nano 3000"},
    {11, 13, 4,  "Eden",     "VIA Eden X2",         0x8002002, -1,    0.04f,  {{"U4100", 6}, {"U4200", 9}}},
    {11, 13, 4,  nullptr,    "VIA Nano X2",         0x8002001, -1,    0.04f,
     {{"L4350", 27}, {"U4300", 13}, {"U4025", -1}, {"L4050", 27}}},
    {11, 13, 6,  nullptr,    "VIA Nano X3",         0x8002003, -1,    0.04f,  {{"L4500", 60}}},
    {11, 13, 8,  "X3",       "VIA Nano X3",         0x8002003, -1,    0.04f,  {{"L4500", 60}}},
    {11, 13, 8,  nullptr,    "VIA QuadCore",        0x8002005, -1,    0.04f,
     {{"L4800", 45}, {"L4700", 27}, {"L4650", 18}, {"L4600", 60}}},
    {14, 15, -1, "Eden X4",  "VIA Eden X4",         0x8002004, -1,    -1.0f,  {{"C4450", 9}, {"C4250", 6}}},
    {14, 15, -1, "Eden X1",  "VIA Eden X1",         0,         2},
    {14, 15, -1, "QuadCore", "VIA QuadCore",        0x8002005, -1,    -1.0f,  {{"C4650", 18}}},
};

// ------------------------------------------------------------ Zhaoxin tables

struct ZhaoxinGeneration {
    int model;
    const char* name;
    const char* codeName;
    float technology;
};
// A technology of -1 is a process the maker has not stated.
constexpr ZhaoxinGeneration kZhaoxinGenerations[] = {
    // model  name                code name         technology
    {  0x1B,  "Zhaoxin KX-5000",  "WuDaoKou",       0.028f },
    {  0x3B,  "Zhaoxin KX-6000",  "LuJiaZui",       0.016f },
    {  0x5B,  "Zhaoxin KH-40000", "YongFeng",       0.016f },
    {  0x6B,  "Zhaoxin KX-7000",  "Century Avenue", -1.0f  },
};

constexpr int kHFCBGA1367 = 0x10063, kHFCBGA1670 = 0x10064, kHFCBGA1548 = 0x10065;

struct ZhaoxinStepping {
    int model, stepping;
    const char* name;
    int package;
};
constexpr ZhaoxinStepping kZhaoxinSteppings[] = {
    // model  stepping  name                   package
    {  0x1B,  0,        "Zhaoxin KaiXian KX",  kHFCBGA1367 },
    {  0x1B,  1,        "Zhaoxin KaiXian KX",  kHFCBGA1367 },
    {  0x1B,  14,       "Zhaoxin KaiSheng KH", kHFCBGA1670 },
    {  0x3B,  0,        "Zhaoxin KaiXian KX",  kHFCBGA1548 },
    {  0x3B,  1,        "Zhaoxin KaiXian KX",  kHFCBGA1548 },
    {  0x3B,  14,       "Zhaoxin KaiSheng KH", kHFCBGA1548 },
};

// The model suffix by stock clock: `withText` when the brand string has
// `brand` (or when `brand` is null), else `withoutText`.
struct ZhaoxinNumber {
    int model, stepping, stock;
    const char* brand;
    const char* withText;
    float withWatts;
    const char* withoutText = nullptr;
    float withoutWatts = -1.0f;
};
const ZhaoxinNumber kZhaoxinNumbers[] = {
    // model stepping stock brand     with        watts   without     watts
    {0x1B, 0,  1800, nullptr,  "-5540",    35},
    {0x1B, 0,  2000, nullptr,  "-5640",    56},
    {0x1B, 1,  1800, "U5580W", "-U5580W",  56,     "-U5580",   56},
    {0x1B, 1,  2000, nullptr,  "-U5680",   75},
    {0x1B, 14, 1600, nullptr,  "-24800",   40},
    {0x1B, 14, 1800, nullptr,  "-25800",   56},
    {0x1B, 14, 2000, nullptr,  "-26800",   75},
    {0x3B, 0,  2200, nullptr,  "-6640MA",  25},
    {0x3B, 0,  2600, "6640MA", "-6640MA",  25,     "-6640A",   35},
    {0x3B, 0,  2700, nullptr,  "-6740A",   -1},
    {0x3B, 1,  2700, "U6780A", "-U6780A",  70,     "-U6780",   70},
    {0x3B, 1,  3000, nullptr,  "-U6880A",  -1},
    {0x3B, 14, 2700, "37800D", "-37800D",  70,     "-37800",   70},
    {0x3B, 14, 3000, "38800D", "-38800D",  -1,     "-38800",   -1},
};

// The first clock text of the brand string gives the stock clock when the
// bus and ratio do not. A "+" before the unit marks a base clock that turbo
// exceeds ("KX-6640MA@2.2+GHz"): the text is the stock clock all the same.
struct BrandClock {
    const char* gigahertz;
    int mhz;
};
constexpr BrandClock kZhaoxinBrandClocks[] = {
    {"3.0", 3000}, {"2.7", 2700}, {"2.6", 2600}, {"2.2", 2200},
    {"2.0", 2000}, {"1.8", 1800}, {"1.6", 1600},
};

bool BrandStatesClock(const CCPUThread* t, const BrandClock& c) {
    char text[16];
    FormatString(text, sizeof text, "%sGHz", c.gigahertz);
    if (BrandHas(t, text)) return true;
    FormatString(text, sizeof text, "%s+GHz", c.gigahertz);
    return BrandHas(t, text);
}

// The C7's bus clocks, by the code of leaf 0xC0000002 EDX bits 19:18.
constexpr int kC7BusClocks[4] = {100, 133, 200, 166};

// The clock a C7 brand string ends with ("VIA C7-M Processor 1200MHz"),
// -1 without one.
int BrandMegahertz(const char* brand) {
    const char* unit = std::strstr(brand, "MHz");
    if (!unit) return -1;
    const char* first = unit;
    while (first > brand && first[-1] >= '0' && first[-1] <= '9') --first;
    if (first == unit || unit - first > 5) return -1;
    int mhz = 0;
    for (const char* c = first; c < unit; ++c) mhz = mhz * 10 + (*c - '0');
    return mhz;
}

}  // namespace

// ------------------------------------------------------------ VIA C7

VIA_C7_Infos::VIA_C7_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_C7) {}
VIA_C7_Infos::~VIA_C7_Infos() {}

void VIA_C7_Infos::Initialize(CCPUThread* thread) {
    highestCentaurLeaf = ReadHighestCentaurLeaf();
    IdentificationRegisters r;
    if (highestCentaurLeaf > 0xC0000001u) {
        QueryIdentificationLeaf(&r, static_cast<int>(kCentaurTopology));
        thread->apicId = Field(r.edx, 21, 20);
    }
    if (MSR_Register* a = thread->GetMSR(0x1153)) brandIdA = Field(a->low, 19, 18) ^ Field(a->low, 21, 20);
    if (MSR_Register* d = thread->GetMSR(0x1154)) brandIdD = Field(d->low, 3, 2) ^ Field(d->low, 5, 4);
    if (highestCentaurLeaf < kCentaurTopology) return;
    QueryIdentificationLeaf(&r, static_cast<int>(kCentaurTopology));
    thread->ratedBusClock = kC7BusClocks[Field(r.edx, 19, 18)];
    thread->maxNonTurboRatio = static_cast<float>(Field(r.ecx, 15, 8));
    thread->minRatio = static_cast<float>(Field(r.ecx, 31, 24));
    // The bus code does not hold for every part (a C7-M of 12 x 100 MHz
    // reports code 1): the clock its brand string states is the stock
    // clock, and the bus clock nearest to it over the ratio is the rated one.
    const int stated = BrandMegahertz(thread->brandString);
    if (stated > 0 && thread->maxNonTurboRatio > 0) {
        const float perRatio = static_cast<float>(stated) / thread->maxNonTurboRatio;
        int nearest = kC7BusClocks[0];
        for (int mhz : kC7BusClocks)
            if (std::fabs(static_cast<float>(mhz) - perRatio) < std::fabs(static_cast<float>(nearest) - perRatio))
                nearest = mhz;
        thread->ratedBusClock = nearest;
        thread->stockClock = stated;
        return;
    }
    const float bus = thread->GetExactRatedBusClock();
    if (bus > 0) thread->stockClock = static_cast<int>(bus * thread->maxNonTurboRatio);
}

float VIA_C7_Infos::GetMultiplier(CCPUThread*) {
    if (highestCentaurLeaf < kCentaurTopology) return -1.0f;
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, static_cast<int>(kCentaurTopology));
    return static_cast<float>(Field(r.ebx, 15, 8));
}

void VIA_C7_Infos::ReadCaches(CCPUThread* thread) {
    if (CCacheDescriptor* l2 = thread->FindCache(2, 3)) l2->ways = 32;
}

void VIA_C7_Infos::Identify(CCPUThread* thread) {
    thread->SetName("VIA C7");
    thread->SetCodeName("Esther");
    thread->technology = 0.09f;
    thread->classCode = 0x8001001;
    thread->packageCode = 0x10014;
    thread->busMultiplier = 4;
    const int brandId = thread->baseModel == 10 ? brandIdA : thread->baseModel == 13 ? brandIdD : 1;
    for (const C7BrandRow& row : kC7Brands) {
        if (row.brandId != brandId) continue;
        thread->SetName(row.name);
        thread->classCode = row.classCode;
    }
    if (brandId != 0) return;
    thread->mobile = 1;
    for (const C7NumberRow& row : kC7MNumbers)
        if (row.stock == thread->stockClock && (row.bus == 0 || row.bus == thread->ratedBusClock)) {
            AppendFormatString(thread->name, sizeof thread->name, " %d", row.number);
            break;
        }
}

void VIA_C7_Infos::DumpLeaves(CDiagnosticWriter* writer) {
    if (!writer) return;
    writer->Line("\tVIA Brand ID (A)", "\t", "%d", brandIdA);
    writer->Line("\tVIA Brand ID (D)", "\t", "%d", brandIdD);
    DumpLeafRange(writer, kCentaurLeafBase, highestCentaurLeaf);
}

// ------------------------------------------------------------ VIA Nano

VIA_CNA_Infos::VIA_CNA_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_NANO) {}
VIA_CNA_Infos::~VIA_CNA_Infos() {}

void VIA_CNA_Infos::Initialize(CCPUThread* thread) {
    ReadCentaurCounts(thread);
    highestCentaurLeaf = ReadHighestCentaurLeaf();
    fidvidControl = new CNA_FIDVID_Control;
    fidvidControl->ReadState();
    thread->maxNonTurboRatio = fidvidControl->GetMaxMultiplier();
    ReadCentaurBusClock(thread);
    if (!thread->coreTemperatureSensor) {
        thread->coreTemperatureSensor = new CTemperatureSensor(0);
        ZARVOSDK::GetInstance()->AddSensor(thread->coreTemperatureSensor);
    }
}

void VIA_CNA_Infos::ReadCaches(CCPUThread* thread) { ReadCachesFromVendor(thread); }
float VIA_CNA_Infos::GetMultiplier(CCPUThread*) { return GetMultiplierFromControl(); }

float VIA_CNA_Infos::UpdateTemperatures(CCPUThread* thread) {
    // Without the leaf the processor answers another leaf's words, which
    // are no temperature.
    if (!thread->coreTemperatureSensor || highestCentaurLeaf < kCentaurTemperature) return -1.0f;
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, static_cast<int>(kCentaurTemperature));
    SetTemperature(thread, static_cast<int>(r.eax));
    return thread->coreTemperatureSensor->GetValue();
}

float VIA_CNA_Infos::MeasureBusClock(CCPUThread* thread) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CKMDriver* driver = root->GetDriver();
    auto* timer = dynamic_cast<CACPITimer*>(root->FindACPITimer());
    if (!driver || !timer) return -1.0f;
    const float clock = driver->MeasureClock(static_cast<double>(timer->GetFrequency()), timer->GetPort(), 0x10);
    if (!(clock > 0) || !(thread->maxNonTurboRatio > 0)) return -1.0f;
    return clock / thread->maxNonTurboRatio;
}

void VIA_CNA_Infos::Identify(CCPUThread* thread) {
    thread->classCode = CPU_CLASS_NANO;
    thread->packageCode = 0x10014;
    thread->busMultiplier = 4;
    thread->SetCodeName("CN");
    const int stepping = thread->stepping, logical = thread->logicalPerPackage;
    for (const NanoGeneration& g : kNanoGenerations) {
        if (stepping < g.first || stepping > g.last) continue;
        thread->SetCodeName(g.codeNameOfFour && logical == 4 ? g.codeNameOfFour : g.codeName);
        if (g.technology > 0) thread->technology = g.technology;
    }
    for (const NanoDieByBrand& d : kNanoDiesByBrand)
        if (stepping >= 14 && BrandHas(thread, d.brand)) {
            thread->SetCodeName(d.codeName);
            thread->technology = d.technology;
        }
    for (const SteppingText& r : kNanoRevisions)
        if (r.stepping == stepping) thread->SetRevision(r.text);
    for (const NanoRow& row : kNanoRows) {
        if (stepping < row.first || stepping > row.last) continue;
        if ((row.logical != -1 && row.logical != logical) || (row.brand && !BrandHas(thread, row.brand))) continue;
        thread->SetName(row.name);
        if (row.classCode) thread->classCode = row.classCode;
        if (row.watts > 0) thread->tdp = row.watts;
        if (row.technology > 0) thread->technology = row.technology;
        for (const NanoSuffix& s : row.suffixes) {
            if (!s.text || !BrandHas(thread, s.text)) continue;
            AppendFormatString(thread->name, sizeof thread->name, " %s", s.text);
            if (s.watts > 0) thread->tdp = s.watts;
            break;
        }
        return;
    }
}

// ------------------------------------------------------------ Zhaoxin KX

Zhaoxin_KX_Infos::Zhaoxin_KX_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_ZHAOXIN_KX) {}
Zhaoxin_KX_Infos::~Zhaoxin_KX_Infos() {}

void Zhaoxin_KX_Infos::Initialize(CCPUThread* thread) {
    ReadCentaurCounts(thread);
    highestCentaurLeaf = ReadHighestCentaurLeaf();
    fidvidControl = new ZX_FIDVID_Control;
    fidvidControl->ReadState();
    thread->maxNonTurboRatio = fidvidControl->GetMaxMultiplier();
    ReadCentaurBusClock(thread);
    const float bus = thread->GetExactRatedBusClock();
    if (bus > 0 && thread->maxNonTurboRatio > 0) thread->stockClock = static_cast<int>(bus * thread->maxNonTurboRatio);
    for (const BrandClock& c : kZhaoxinBrandClocks)
        if (BrandStatesClock(thread, c)) {
            thread->stockClock = c.mhz;
            break;
        }
    ReadMicrocodeRevision(thread);
}

float Zhaoxin_KX_Infos::GetMultiplier(CCPUThread*) { return GetMultiplierFromControl(); }

float Zhaoxin_KX_Infos::UpdateTemperatures(CCPUThread* thread) {
    if (highestCentaurLeaf < kCentaurTemperature) return -1.0f;
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, static_cast<int>(kCentaurTemperature));
    const int degrees = Field(r.eax, 7, 0);
    if (degrees == 0) return -1.0f;
    if (!thread->coreTemperatureSensor) {
        auto* sensor = new CTemperatureSensor(0);
        sensor->code |= (static_cast<uint32_t>(kTemperatureRoleCore) << SENSOR_ROLE_SHIFT) & SENSOR_ROLE_MASK;
        thread->coreTemperatureSensor = sensor;
        ZARVOSDK::GetInstance()->AddSensor(sensor);
    }
    SetTemperature(thread, degrees);
    return thread->coreTemperatureSensor->GetValue();
}

void Zhaoxin_KX_Infos::Identify(CCPUThread* thread) {
    if (thread->baseFamily != 7) return;
    thread->classCode = CPU_CLASS_ZHAOXIN_KX;
    const int model = thread->model, stepping = thread->stepping;
    for (const ZhaoxinGeneration& g : kZhaoxinGenerations) {
        if (g.model != model) continue;
        thread->SetName(g.name);
        thread->SetCodeName(g.codeName);
        thread->technology = g.technology;
    }
    for (const ZhaoxinStepping& s : kZhaoxinSteppings) {
        if (s.model != model || s.stepping != stepping) continue;
        thread->SetName(s.name);
        thread->packageCode = s.package;
    }
    for (const ZhaoxinNumber& n : kZhaoxinNumbers) {
        if (n.model != model || n.stepping != stepping || n.stock != thread->stockClock) continue;
        const bool with = !n.brand || BrandHas(thread, n.brand);
        AppendFormatString(thread->name, sizeof thread->name, "%s", with ? n.withText : n.withoutText);
        const float watts = with ? n.withWatts : n.withoutWatts;
        if (watts > 0) thread->tdp = watts;
        break;
    }
}
