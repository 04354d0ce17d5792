// The Pentium M (Banias, Dothan) and the Core Solo and Core Duo (Yonah):
// the stock clock from the brand string, the platform id, the enhanced
// SpeedStep control, and the processor number from the stock clock, the
// brand id, the level-2 size and the core count as rows.
#include <cmath>

#include "sdk/core/root.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/cpu_families.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid_intel.h"
#include "sdk/cpu/intel_core2.h"
#include "sdk/cpu/intel_infos.h"
#include "sdk/cpu/intel_naming.h"
#include "sdk/cpu/msr.h"
#include "sdk/driver/kmdriver.h"

namespace {

constexpr int A = kNamingAny;
#define N nullptr

constexpr int kPlatformId = 0x17;
constexpr int kPowerManagement = 0xEE;
constexpr DWORD kTimeStampCounter = 0x10;

// Unhalted core cycles in user and operating-system modes.
constexpr uint32_t kCoreCycles = 0x00030079u;

Intel_CPU_Infos* VendorOf(CCPUThread* thread) { return dynamic_cast<Intel_CPU_Infos*>(thread->GetVendorInfos()); }

// The platform id of these parts is MSR 0x17 bits 52:50; its bit 0 marks a
// mobile package. Answers the register's low dword, or nothing.
bool ReadPlatformId(CCPUThread* thread, uint32_t* low) {
    MSR_Register* r = thread->GetMSR(kPlatformId);
    if (!r) return false;
    thread->platformId = static_cast<int>((r->high >> 18) & 0x7);
    thread->mobile = thread->platformId & 1;
    *low = r->low;
    return true;
}

// Both classes: the control's current ratio, or without a control the
// ratio the bus-ratio register (MSR 0x2A bits 26:22) was started with.
float MobileMultiplier(FIDVID_Control* control, CCPUThread* thread) {
    if (control) return control->ReadState() ? control->GetCurrentMultiplier() : -1.0f;
    MSR_Register* r = thread->GetMSR(0x2A);
    return r ? static_cast<float>((r->low >> 22) & 0x1F) : -1.0f;
}

// The facts of these two families, one bit each (IntelNamingFacts::flags).
enum MobileFact : uint32_t {
    kV = 1u << 0,            // virtualisation
    kLowVoltage = 1u << 1,   // Dothan: the control's maximum VID code is known and below 32
    kLowVid34 = 1u << 2,     // Yonah: known and at most 34
};

IntelNamingFacts MobileFacts(CCPUThread* thread, FIDVID_Control* control) {
    IntelNamingFacts facts = IntelNamingFactsOf(thread);
    facts.cores = thread->coresPerPackage;
    const int maxVid = control ? control->maxVid : -1;
    if (thread->virtualisation) facts.flags |= kV;
    if (maxVid >= 0 && maxVid < 32) facts.flags |= kLowVoltage;
    if (maxVid >= 0 && maxVid <= 34) facts.flags |= kLowVid34;
    return facts;
}

// The columns these rows use: model, cores, level-2 size, brand id, rated
// bus, stock clock, brand text, the facts set, then what they name.
#define PM(model, cores, l2, brandId, bus, clock, holds, set, name, cls, code, number)                            \
    {model, 0, A, cores, A, A, holds, clock, name, cls, code, N, number, N, 0, kSmtAny, N, 0, 0, A, A, N, 0, A, A, \
     A, A, A, A, A, l2, bus, A, brandId, set, 0}

// ------------------------------------------------------------ Pentium M

constexpr CPU_CLASS kPentiumM = CPU_CLASS_PENTIUM_M | 0x01, kCeleronM = CPU_CLASS_PENTIUM_M | 0x02;

const IntelPackageRow kMobilePackages[] = {
    // model  platforms     package                        mobile
    {9,       Platforms(3), 0x10019, /* 479 mBGA */        0},
    {9,       Platforms(5), 0x10018, /* 479 mPGA */        0},
    {9,       Platforms(7), 0x10015, /* 479 FCBGA */       0},
    {13,      Platforms(3), 0x10019, /* 479 mBGA */        0},
    {13,      Platforms(5), 0x10018, /* 479 mPGA */        0},
    {13,      Platforms(7), 0x10015, /* 479 FCBGA */       0},
};

// The clock texts in the order they are tested: a longer text before one
// that it holds ("1800MHz" before "800MHz").
const IntelBrandClockText kMobileBrandClocks[] = {
    // MHz   megahertz   gigahertz
    {3333,   "3333MHz",  "3.33GHz"},
    {3200,   "3200MHz",  "3.20GHz"},
    {3000,   "3000MHz",  "3.00GHz"},
    {2933,   "2933MHz",  "2.93GHz"},
    {2666,   "2666MHz",  "2.66GHz"},
    {2666,   "2667MHz",  "2.67GHz"},
    {2500,   "2500MHz",  "2.50GHz"},
    {2400,   "2400MHz",  "2.40GHz"},
    {2333,   "2333MHz",  "2.33GHz"},
    {2266,   "2266MHz",  "2.26GHz"},
    {2200,   "2200MHz",  "2.20GHz"},
    {2166,   "2166MHz",  "2.16GHz"},
    {2133,   "2133MHz",  "2.13GHz"},
    {2100,   "2100MHz",  "2.10GHz"},
    {2000,   "2000MHz",  "2.00GHz"},
    {1866,   "1866MHz",  "1.86GHz"},
    {1866,   "1867MHz",  "1.87GHz"},
    {1833,   "1833MHz",  "1.83GHz"},
    {1800,   "1800MHz",  "1.80GHz"},
    {1733,   "1733MHz",  "1.73GHz"},
    {1700,   "1700MHz",  "1.70GHz"},
    {1666,   "1666MHz",  "1.66GHz"},
    {1666,   "1667MHz",  "1.67GHz"},
    {1600,   "1600MHz",  "1.60GHz"},
    {1500,   "1500MHz",  "1.50GHz"},
    {1466,   "1467MHz",  "1.47GHz"},
    {1466,   "1466MHz",  "1.46GHz"},
    {1400,   "1400MHz",  "1.40GHz"},
    {1333,   "1333MHz",  "1.33GHz"},
    {1300,   "1300MHz",  "1.30GHz"},
    {1200,   "1200MHz",  "1.20GHz"},
    {1100,   "1100MHz",  "1.10GHz"},
    {1000,   "1000MHz",  "1.00GHz"},
    {1066,   "1066MHz",  "1.06GHz"},
    {933,    "933MHz",   N},
    {900,    "900MHz",   N},
    {800,    "800MHz",   N},
    {600,    "600MHz",   N},
};

// The front-side-bus clocks a Pentium M is sold at: stock / ratio names
// one of them, or the quotient is no bus clock at all.
constexpr int kMobileBusClocks[] = {100, 133, 166, 200, 266, 333};

#define PENTIUM_M "Intel Pentium M"
#define CELERON_M "Intel Celeron M"
const IntelNamingRow kMobileNames[] = {
    // Banias
    //  model cores l2 brand bus clock holds set          name            class      code name  number
    PM(9,     A,    A, 18,   A,  1300, N,    0,           CELERON_M,      kCeleronM, "Banias",  "320"),
    PM(9,     A,    A, 18,   A,  1400, N,    0,           CELERON_M,      kCeleronM, "Banias",  "330"),
    PM(9,     A,    A, 18,   A,  1500, N,    0,           CELERON_M,      kCeleronM, "Banias",  "340"),
    PM(9,     A,    A, 18,   A,  A,    N,    0,           CELERON_M,      kCeleronM, "Banias",  N),
    PM(9,     A,    A, 22,   A,  1100, N,    0,           PENTIUM_M,      kPentiumM, "Banias",  "713"),
    PM(9,     A,    A, 32,   A,  A,    N,    0,           "Intel Shelton", 0,        "Banias",  N),
    PM(9,     A,    A, A,    A,  A,    N,    0,           PENTIUM_M,      kPentiumM, "Banias",  N),
    // Dothan
    PM(13,    A,    A, 18,   A,  900,  N,    0,           CELERON_M,      kCeleronM, "Dothan",  "353"),
    PM(13,    A,    A, 18,   A,  1000, N,    0,           CELERON_M,      kCeleronM, "Dothan",  "373"),
    PM(13,    A,    A, 18,   A,  1300, N,    0,           CELERON_M,      kCeleronM, "Dothan",  "350"),
    PM(13,    A,    A, 18,   A,  1400, N,    0,           CELERON_M,      kCeleronM, "Dothan",  "360"),
    PM(13,    A,    A, 18,   A,  1500, N,    0,           CELERON_M,      kCeleronM, "Dothan",  "370"),
    PM(13,    A,    A, 18,   A,  1600, N,    0,           CELERON_M,      kCeleronM, "Dothan",  "380"),
    PM(13,    A,    A, 18,   A,  1700, N,    0,           CELERON_M,      kCeleronM, "Dothan",  "390"),
    PM(13,    A,    A, 18,   A,  A,    N,    0,           CELERON_M,      kCeleronM, "Dothan",  N),
    PM(13,    A,    A, 21,   A,  600,  N,    0,           "Intel A100",   0,         "Dothan",  N),
    PM(13,    A,    A, 21,   A,  800,  N,    0,           "Intel A110",   0,         "Dothan",  N),
    PM(13,    A,    A, 21,   A,  A,    N,    0,           "Intel A100/A110", 0,      "Dothan",  N),
    PM(13,    A,    A, 22,   A,  1400, N,    kLowVoltage, PENTIUM_M,      kPentiumM, "Dothan",  "738"),
    PM(13,    A,    A, 22,   A,  1400, N,    0,           PENTIUM_M,      kPentiumM, "Dothan",  "710"),
    PM(13,    A,    A, 22,   A,  1500, N,    kLowVoltage, PENTIUM_M,      kPentiumM, "Dothan",  "758"),
    PM(13,    A,    A, 22,   A,  1500, N,    0,           PENTIUM_M,      kPentiumM, "Dothan",  "715"),
    PM(13,    A,    A, 22,   100, 1600, N,   0,           PENTIUM_M,      kPentiumM, "Dothan",  "725"),
    PM(13,    A,    A, 22,   133, 1600, N,   0,           PENTIUM_M,      kPentiumM, "Dothan",  "730"),
    PM(13,    A,    A, 22,   A,  1700, N,    0,           PENTIUM_M,      kPentiumM, "Dothan",  "735"),
    PM(13,    A,    A, 22,   A,  1733, N,    0,           PENTIUM_M,      kPentiumM, "Dothan",  "740"),
    PM(13,    A,    A, 22,   A,  1800, N,    0,           PENTIUM_M,      kPentiumM, "Dothan",  "745"),
    PM(13,    A,    A, 22,   A,  1866, N,    0,           PENTIUM_M,      kPentiumM, "Dothan",  "750"),
    PM(13,    A,    A, 22,   100, 2000, N,   0,           PENTIUM_M,      kPentiumM, "Dothan",  "755"),
    PM(13,    A,    A, 22,   133, 2000, N,   0,           PENTIUM_M,      kPentiumM, "Dothan",  "760"),
    PM(13,    A,    A, 22,   A,  2100, N,    0,           PENTIUM_M,      kPentiumM, "Dothan",  "765"),
    PM(13,    A,    A, 22,   A,  2133, N,    0,           PENTIUM_M,      kPentiumM, "Dothan",  "770"),
    PM(13,    A,    A, 22,   A,  2266, N,    0,           PENTIUM_M,      kPentiumM, "Dothan",  "780"),
    PM(13,    A,    A, 22,   A,  2400, N,    0,           PENTIUM_M,      kPentiumM, "Dothan",  "790"),
    PM(13,    A,    A, A,    A,  A,    N,    0,           PENTIUM_M,      kPentiumM, "Dothan",  N),
};

// ------------------------------------------------------------ Core Solo, Core Duo

constexpr CPU_CLASS kSolo = CPU_CLASS_CORE | 0x01, kDuo = CPU_CLASS_CORE | 0x02;
constexpr CPU_CLASS kCeleronMYonah = CPU_CLASS_CORE | 0x03, kCeleronYonah = CPU_CLASS_CORE | 0x04;
constexpr CPU_CLASS kXeonLV = CPU_CLASS_CORE_2 | 0x03, kPentiumYonah = CPU_CLASS_CORE_2 | 0x06;

const IntelBrandClockText kCoreBrandClocks[] = {
    // MHz   megahertz   gigahertz
    {2000,   "2000MHz",  "2.00GHz"},
    {1866,   "1866MHz",  "1.86GHz"},
    {1733,   "1733MHz",  "1.73GHz"},
    {1600,   "1600MHz",  "1.60GHz"},
    {1466,   "1466MHz",  "1.46GHz"},
    {1333,   "1333MHz",  "1.33GHz"},
    {1200,   "1200MHz",  "1.20GHz"},
    {1066,   "1066MHz",  "1.06GHz"},
};

// One core: the brand and number by the level-2 size. Two: the brand
// (a Xeon LV brand string, else Core Duo; a 1 MB part is a Pentium),
// then the number from kYonahNumbers.
#define SOLO "Intel Core Solo"
const IntelNamingRow kYonahNames[] = {
    //  model cores l2    brand bus clock holds   set name             class          code name   number
    PM(14,    1,    512,  A,    A,  1333, N,      0,  "Intel Celeron", kCeleronYonah, N,          "215"),
    PM(14,    1,    512,  A,    A,  A,    N,      0,  "Intel Celeron", kCeleronYonah, N,          N),
    PM(14,    1,    1024, A,    A,  1066, N,      0,  CELERON_M,       kCeleronMYonah, N,         "423"),
    PM(14,    1,    1024, A,    A,  1200, N,      0,  CELERON_M,       kCeleronMYonah, N,         "443"),
    PM(14,    1,    1024, A,    A,  1466, N,      0,  CELERON_M,       kCeleronMYonah, N,         "410"),
    PM(14,    1,    1024, A,    A,  1600, N,      0,  CELERON_M,       kCeleronMYonah, N,         "420"),
    PM(14,    1,    1024, A,    A,  1733, N,      0,  CELERON_M,       kCeleronMYonah, N,         "430"),
    PM(14,    1,    1024, A,    A,  1866, N,      0,  CELERON_M,       kCeleronMYonah, N,         "440"),
    PM(14,    1,    1024, A,    A,  2000, N,      0,  CELERON_M,       kCeleronMYonah, N,         "450"),
    PM(14,    1,    1024, A,    A,  2133, N,      0,  CELERON_M,       kCeleronMYonah, N,         "460"),
    PM(14,    1,    1024, A,    A,  A,    N,      0,  CELERON_M,       kCeleronMYonah, N,         N),
    PM(14,    1,    A,    A,    A,  1666, N,      0,  SOLO,            kSolo,         N,          "T1300"),
    PM(14,    1,    A,    A,    A,  1833, N,      0,  SOLO,            kSolo,         N,          "T1400"),
    PM(14,    1,    A,    A,    A,  1866, N,      0,  SOLO,            kSolo,         N,          "T1350"),
    PM(14,    1,    A,    A,    A,  A,    N,      0,  SOLO,            kSolo,         N,          N),
    PM(14,    2,    1024, A,    A,  A,    "Xeon", 0,  "Intel Pentium", kPentiumYonah, "Sossaman", N),
    PM(14,    2,    1024, A,    A,  A,    N,      0,  "Intel Pentium", kPentiumYonah, N,          N),
    PM(14,    2,    A,    A,    A,  A,    "Xeon", 0,  "Intel Xeon LV", kXeonLV,       "Sossaman", N),
    PM(14,    2,    A,    A,    A,  A,    N,      0,  "Intel Core Duo", kDuo,         N,          N),
};

// A low-voltage dual core of 1666 MHz (a known maximum VID code of 34 or
// less) is the L2400; the number is not added to the T2300's.
const IntelNamingRow kYonahNumbers[] = {
    //  model cores l2    brand bus clock holds set        name class code name number
    PM(14,    2,    2048, A,    A,  1600, N,    0,         N,   0,    N,        "T2050"),
    PM(14,    2,    1024, A,    A,  1600, N,    0,         N,   0,    N,        "T2060"),
    PM(14,    2,    A,    A,    A,  1666, N,    kLowVid34, N,   0,    N,        "L2400"),
    PM(14,    2,    A,    A,    A,  1666, N,    kV,        N,   0,    N,        "T2300"),
    PM(14,    2,    A,    A,    A,  1666, N,    0,         N,   0,    N,        "T2300E"),
    PM(14,    2,    1024, A,    A,  1733, N,    0,         N,   0,    N,        "T2080"),
    PM(14,    2,    A,    A,    A,  1733, N,    0,         N,   0,    N,        "T2250"),
    PM(14,    2,    A,    A,    A,  1833, N,    0,         N,   0,    N,        "T2400"),
    PM(14,    2,    1024, A,    A,  1866, N,    0,         N,   0,    N,        "T2130"),
    PM(14,    2,    2048, A,    A,  1866, N,    0,         N,   0,    N,        "T2350"),
    PM(14,    2,    A,    A,    A,  2000, N,    0,         N,   0,    N,        "T2500"),
    PM(14,    2,    A,    A,    A,  2166, N,    0,         N,   0,    N,        "T2600"),
    PM(14,    2,    A,    A,    A,  2333, N,    0,         N,   0,    N,        "T2700"),
};

// Revision texts by model and stepping.
struct MobileRevisionRow {
    int model;
    int stepping;
    const char* revision;
};
const MobileRevisionRow kMobileRevisions[] = {
    // model  stepping revision
    {9,       5,       "B1"},
    {13,      1,       "A1"},
    {13,      2,       "A2"},
    {13,      6,       "B1"},
    {13,      8,       "C0"},
    {14,      8,       "C0"},
    {14,      12,      "D0"},
};

void SetRevision(CCPUThread* thread) {
    for (const MobileRevisionRow& r : kMobileRevisions)
        if (r.model == thread->model && r.stepping == thread->stepping) thread->SetRevision(r.revision);
}

}  // namespace

// ------------------------------------------------------------ Pentium M

Intel_Mobile_Infos::Intel_Mobile_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_PENTIUM_M) {}

void Intel_Mobile_Infos::ReadCaches(CCPUThread* thread) { ReadCachesFromVendor(thread); }

void Intel_Mobile_Infos::Initialize(CCPUThread* thread) {
    Intel_CPU_Infos* vendor = VendorOf(thread);
    if (vendor && vendor->enhancedSpeedStep) {
        fidvidControl = new Mobile_FIDVID_Control();
        fidvidControl->ReadState();
    }
    uint32_t low;
    if (ReadPlatformId(thread, &low)) SetIntelPackageCode(thread, kMobilePackages);
    const int clock = IntelFirstStockClockFromBrandTexts(thread->brandString, kMobileBrandClocks);
    if (clock > 0) thread->stockClock = clock;
    // The rated bus clock is the stock clock over the highest ratio, kept
    // only when it is one of the bus clocks these parts are sold with.
    const float top = fidvidControl ? fidvidControl->GetMaxMultiplier() : -1.0f;
    if (thread->stockClock <= 0 || !(top > 0)) return;
    const int bus = static_cast<int>(static_cast<float>(thread->stockClock) / top);
    for (int known : kMobileBusClocks)
        if (bus == known) thread->ratedBusClock = bus;
}

void Intel_Mobile_Infos::Identify(CCPUThread* thread) {
    if (thread->model == 9 || thread->model == 13) {
        thread->SetName("Intel Pentium M");
        thread->classCode = CPU_CLASS_PENTIUM_M;
        thread->technology = thread->model == 9 ? 0.13f : 0.09f;
        thread->busMultiplier = 4;
    }
    ApplyIntelNaming(kMobileNames, MobileFacts(thread, fidvidControl), thread);
    SetRevision(thread);
}

float Intel_Mobile_Infos::GetMultiplier(CCPUThread* thread) { return MobileMultiplier(fidvidControl, thread); }

float Intel_Mobile_Infos::MeasureCoreClock(CCPUThread*) { return MeasureIntelEventRate(kCoreCycles); }

// ------------------------------------------------------------ Core Solo, Core Duo

Intel_Core_Infos::Intel_Core_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_CORE) {}

void Intel_Core_Infos::ReadCaches(CCPUThread* thread) { ReadCachesFromVendor(thread); }

void Intel_Core_Infos::Initialize(CCPUThread* thread) {
    Intel_CPU_Infos* vendor = VendorOf(thread);
    if (vendor && vendor->enhancedSpeedStep) {
        fidvidControl = new Core_FIDVID_Control();
        fidvidControl->ReadState();
        thread->maxNonTurboRatio = fidvidControl->GetMaxMultiplier();
        thread->minRatio = fidvidControl->GetMinMultiplier();
    }
    uint32_t low;
    if (ReadPlatformId(thread, &low) && !(low & (1u << 27))) thread->engineeringSample = 1;
    ReadIntelFsbClock(thread);
    const int clock = IntelFirstStockClockFromBrandTexts(thread->brandString, kCoreBrandClocks);
    if (clock > 0) thread->stockClock = clock;
    if (thread->stockClock == -1) {
        const float ratio = thread->maxNonTurboRatio > 0 ? thread->maxNonTurboRatio
                            : fidvidControl          ? fidvidControl->GetMaxMultiplier()
                                                     : -1.0f;
        const float bus = thread->GetExactRatedBusClock();
        if (ratio > 0 && bus > 0) thread->stockClock = static_cast<int>(bus * ratio);
    }
    if (vendor && vendor->digitalThermalSensor) {
        // An 85-degree part says so in MSR 0xEE bit 30.
        MSR_Register* pm = thread->GetMSR(kPowerManagement);
        AddDigitalThermalSensor(thread, pm && (pm->low & (1u << 30)) ? 85.0f : 100.0f);
    }
}

void Intel_Core_Infos::Identify(CCPUThread* thread) {
    if (thread->model != 14) return;
    thread->SetName("Intel Core");
    thread->SetCodeName("Yonah");
    thread->technology = 0.065f;
    thread->classCode = CPU_CLASS_CORE;
    thread->packageCode = 0x10018;  // 479 mPGA
    thread->busMultiplier = 4;
    const IntelNamingFacts facts = MobileFacts(thread, fidvidControl);
    ApplyIntelNaming(kYonahNames, facts, thread);
    ApplyIntelNaming(kYonahNumbers, facts, thread);
    SetRevision(thread);
}

float Intel_Core_Infos::GetMultiplier(CCPUThread* thread) { return MobileMultiplier(fidvidControl, thread); }

float Intel_Core_Infos::UpdateTemperatures(CCPUThread* thread) { return UpdateDigitalThermalSensor(thread); }

float Intel_Core_Infos::MeasureBusClock(CCPUThread* thread) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CKMDriver* driver = root->GetDriver();
    auto* acpi = dynamic_cast<CACPITimer*>(root->FindACPITimer());
    if (!driver || !acpi || !(thread->maxNonTurboRatio > 0)) return -1.0f;
    const float tsc = driver->MeasureClock(static_cast<double>(acpi->GetFrequency()), acpi->GetPort(), kTimeStampCounter);
    return std::isfinite(tsc) && tsc > 0 ? tsc / thread->maxNonTurboRatio : -1.0f;
}

CCPUInfos* NewIntelMobileInfos() { return new Intel_Mobile_Infos(); }
CCPUInfos* NewIntelCoreInfos() { return new Intel_Core_Infos(); }
