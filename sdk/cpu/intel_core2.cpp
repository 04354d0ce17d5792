#include "sdk/cpu/intel_core2.h"

#include <cmath>
#include <cstring>

#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/cpu_families.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid_intel.h"
#include "sdk/cpu/intel_infos.h"
#include "sdk/cpu/intel_naming.h"
#include "sdk/cpu/intel_power.h"
#include "sdk/cpu/msr.h"
#include "sdk/driver/kmdriver.h"

namespace {

constexpr int kPlatformId = 0x17;
constexpr int kPlatformInfo = 0xCE;
constexpr int kPowerManagement = 0xEE;
constexpr DWORD kEventSelect0 = 0x186;
constexpr DWORD kCounter0 = 0xC1;
constexpr DWORD kFixedCoreClocks = 0x30A;
constexpr uint32_t kEventEnable = 1u << 22;

// Bus cycles: event 0x3C with unit mask 1, user and operating-system modes.
constexpr uint32_t kBusCycles = 0x0003013Cu;

constexpr int kServerSocket771 = 0x1001D;
constexpr int kServerSocket604 = 0x1001B;

uint64_t Bits(uint64_t v, int high, int low) { return (v >> low) & ((1ull << (high - low + 1)) - 1); }

Intel_CPU_Infos* VendorOf(CCPUThread* thread) { return dynamic_cast<Intel_CPU_Infos*>(thread->GetVendorInfos()); }

// Package code and mobile flag by model and platform id (MSR 0x17 bits
// 52:50); a pair without a row changes nothing.
constexpr uint32_t kAnyPlatform = 0xFFu;
const IntelPackageRow kCore2Packages[] = {
    // model  platforms           package                          mobile
    {15,      Platforms(0, 4),    0x1001C, /* 775 LGA */           0},
    {15,      Platforms(2, 6),    0x1001D, /* 771 LGA */           0},
    {15,      Platforms(3),       0x1001B, /* 604 mPGA */          0},
    {15,      Platforms(5),       0x10018, /* 479 mPGA */          1},
    {15,      Platforms(7),       0x1001E, /* P (478) */           1},
    {22,      Platforms(0),       0x1001C, /* 775 LGA */           0},
    {22,      Platforms(1, 3, 7), 0x10018, /* 479 mPGA */          1},
    {22,      Platforms(2),       0x10015, /* 479 FCBGA */         0},
    {23,      Platforms(0, 4),    0x1001C, /* 775 LGA */           0},
    {23,      Platforms(2, 6),    0x1001D, /* 771 LGA */           0},
    {23,      Platforms(5, 7),    0x1001E, /* P (478) */           1},
    {29,      kAnyPlatform,       0x1001B, /* 604 mPGA */          0},
};

// The clock texts of the brand strings, in the order they are tested.
const IntelBrandClockText kCore2BrandClocks[] = {
    // MHz   megahertz   gigahertz
    {3400,   "3400MHz",  "3.40GHz"},
    {3333,   "3333MHz",  "3.33GHz"},
    {3200,   "3200MHz",  "3.20GHz"},
    {3166,   "3166MHz",  "3.16GHz"},
    {3000,   "3000MHz",  "3.00GHz"},
    {2933,   "2933MHz",  "2.93GHz"},
    {2800,   "2800MHz",  "2.80GHz"},
    {2700,   "2700MHz",  "2.70GHz"},
    {2666,   "2667MHz",  "2.66GHz"},
    {2533,   "2533MHz",  "2.53GHz"},
    {2500,   "2500MHz",  "2.50GHz"},
    {2400,   "2400MHz",  "2.40GHz"},
    {2300,   "2300MHz",  "2.30GHz"},
    {2266,   "2266MHz",  "2.26GHz"},
    {2200,   "2200MHz",  "2.20GHz"},
    {2166,   "2166MHz",  "2.16GHz"},
    {2100,   "2100MHz",  "2.10GHz"},
    {2000,   "2000MHz",  "2.00GHz"},
    {1900,   "1900MHz",  "1.90GHz"},
    {1800,   "1800MHz",  "1.80GHz"},
    {1733,   "1733MHz",  "1.73GHz"},
    {1600,   "1600MHz",  "1.60GHz"},
};

// The thermal design power of the 45 nm parts, coded in MSR 0x17 bits
// 59:56 as steps of 5, 10, 30 and 60 W over 35 W; the pattern 1100 stands
// for 130 W, 5 W above its plain sum.
float Core2Tdp(uint64_t platform) {
    const int b0 = static_cast<int>(Bits(platform, 56, 56)), b1 = static_cast<int>(Bits(platform, 57, 57));
    const int b2 = static_cast<int>(Bits(platform, 58, 58)), b3 = static_cast<int>(Bits(platform, 59, 59));
    int sum = 5 * b0 + 10 * b1 + 30 * b2 + 60 * b3;
    if (b3 && b2 && !b1) sum += 5;
    return sum ? static_cast<float>(sum + 35) : -1.0f;
}

}  // namespace

// ------------------------------------------------------------ shared measurement

float MeasureIntelEventRate(uint32_t eventSelect) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CKMDriver* driver = root->GetDriver();
    auto* acpi = dynamic_cast<CACPITimer*>(root->FindACPITimer());
    if (!driver || !acpi) return -1.0f;
    DWORD selectHigh, selectLow, counterHigh, counterLow;
    if (!driver->ReadMSR(kEventSelect0, &selectHigh, &selectLow) ||
        !driver->ReadMSR(kCounter0, &counterHigh, &counterLow))
        return -1.0f;
    float mhz = -1.0f;
    if (driver->WriteMSR(kEventSelect0, 0, eventSelect)) {
        DWORD h, l;
        if (driver->ReadMSR(kEventSelect0, &h, &l) && driver->WriteMSR(kEventSelect0, h, l | kEventEnable))
            mhz = driver->MeasureClock(static_cast<double>(acpi->GetFrequency()), acpi->GetPort(), kCounter0);
        // The event select first, so that the counter stops before it is
        // given its old count back.
        driver->WriteMSR(kEventSelect0, selectHigh, selectLow);
        driver->WriteMSR(kCounter0, counterHigh, counterLow);
    }
    return std::isfinite(mhz) && mhz > 0 ? mhz : -1.0f;
}

// ------------------------------------------------------------ Core 2

Intel_Core_2_Infos::Intel_Core_2_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_CORE_2) {}

void Intel_Core_2_Infos::ReadCaches(CCPUThread* thread) { ReadCachesFromVendor(thread); }

void Intel_Core_2_Infos::Initialize(CCPUThread* thread) {
    ReadPlatform(thread);
    Intel_CPU_Infos* vendor = VendorOf(thread);
    if (vendor && vendor->enhancedSpeedStep) {
        fidvidControl = new Core_2_FIDVID_Control(thread->mobile);
        if (fidvidControl->ReadState()) xe = static_cast<int>(Bits(fidvidControl->statusRegister->low, 31, 31));
        // Both -1 when the control could not be read.
        thread->maxNonTurboRatio = fidvidControl->GetMaxMultiplier();
        thread->minRatio = fidvidControl->GetMinMultiplier();
    }
    thread->GetMSR(0x3F);
    if (MSR_Register* r = thread->GetMSR(kPlatformInfo)) noRatioStockClock = static_cast<int>(Bits(r->Value(), 63, 63));
    thread->GetMSR(0x1A0);
    if (MSR_Register* r = thread->GetMSR(kPowerManagement)) multiplierHidden = static_cast<int>(Bits(r->Value(), 27, 27));
    thread->GetMSR(0x11E);
    if (xe) thread->GetMSR(0x194);
    SetStockClock(thread);
    if (vendor && vendor->digitalThermalSensor) AddDigitalThermalSensor(thread, TjMax(thread, true));
}

void Intel_Core_2_Infos::ReadPlatform(CCPUThread* thread) {
    MSR_Register* r = thread->GetMSR(kPlatformId);
    if (!r) return;
    const uint64_t v = r->Value();
    thread->platformId = static_cast<int>(Bits(v, 52, 50));
    thread->engineeringSample = Bits(v, 27, 27) ? 0 : 1;
    // The first Merom and Conroe steppings set the bit the other way round.
    if (thread->model == 15 && (thread->stepping == 0 || thread->stepping == 1))
        thread->engineeringSample = !thread->engineeringSample;
    thread->minRatio = 6.0f;
    if (thread->model == 23) thread->tdp = Core2Tdp(v);
    SetIntelPackageCode(thread, kCore2Packages);
    if (thread->packageCode == kServerSocket771 || thread->packageCode == kServerSocket604) serverPlatform = 1;
}

void Intel_Core_2_Infos::SetStockClock(CCPUThread* thread) {
    ReadIntelFsbClock(thread);
    const int clock = IntelFirstStockClockFromBrandTexts(thread->brandString, kCore2BrandClocks);
    if (clock > 0) thread->stockClock = clock;
    if (thread->stockClock != -1 || noRatioStockClock) return;
    const float bus = thread->GetExactRatedBusClock();
    if (!(bus > 0)) return;
    if (thread->maxNonTurboRatio > 0) {
        thread->stockClock = static_cast<int>(bus * thread->maxNonTurboRatio);
    } else if (fidvidControl && fidvidControl->GetMaxMultiplier() > 0) {
        thread->stockClock = static_cast<int>(bus * fidvidControl->GetMaxMultiplier());
    }
}

float Intel_Core_2_Infos::TjMax(CCPUThread* thread, bool initializing) const {
    float tjMax = 100.0f;
    const int m = thread->model, s = thread->stepping;
    // The 65 nm mobile dies (Merom of steppings B and later, and the
    // Conroe-L line) report an 85-degree part in MSR 0xEE bit 30.
    const bool mobile65 = (m == 15 && (s == 5 || s == 6 || s == 7 || s == 13)) || m == 22;
    MSR_Register* pm = mobile65 ? thread->GetMSR(kPowerManagement) : nullptr;
    if (pm && Bits(pm->Value(), 30, 30)) tjMax = 85.0f;
    if ((m == 23 || m == 29) && xe) {
        if (thread->stockClock == 3000) tjMax = 95.0f;
        if (thread->stockClock == 3200) tjMax = 85.0f;
    }
    if (initializing && serverPlatform && std::strstr(thread->brandString, "L5420")) tjMax = 70.0f;
    return tjMax;
}

float Intel_Core_2_Infos::GetMultiplier(CCPUThread* thread) {
    thread->currentMultiplier = -1.0f;
    if (fidvidControl && fidvidControl->ReadState()) thread->currentMultiplier = fidvidControl->GetCurrentMultiplier();
    // A part that hides its ratio reports 0 rather than a ratio it does not run.
    return multiplierHidden ? 0.0f : thread->currentMultiplier;
}

float Intel_Core_2_Infos::UpdateTemperatures(CCPUThread* thread) {
    Intel_CPU_Infos* vendor = VendorOf(thread);
    if (vendor && vendor->digitalThermalSensor) AddDigitalThermalSensor(thread, TjMax(thread, false));
    return UpdateDigitalThermalSensor(thread);
}

float Intel_Core_2_Infos::MeasureBusClock(CCPUThread*) { return MeasureIntelEventRate(kBusCycles); }

float Intel_Core_2_Infos::MeasureCoreClock(CCPUThread*) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CKMDriver* driver = root->GetDriver();
    auto* acpi = dynamic_cast<CACPITimer*>(root->FindACPITimer());
    if (!driver || !acpi) return -1.0f;
    // Fixed counter 1 (core clocks) in both privilege levels; the other
    // fixed counters' fields stay as they are. Both registers are put back.
    IntelFixedCounters counters(driver, 0xF0, 0x30);
    if (!counters.Running()) return -1.0f;
    const float mhz = driver->MeasureClock(static_cast<double>(acpi->GetFrequency()), acpi->GetPort(), kFixedCoreClocks);
    return std::isfinite(mhz) && mhz > 0 ? mhz : -1.0f;
}

CCPUInfos* NewIntelCore2Infos() { return new Intel_Core_2_Infos(); }
