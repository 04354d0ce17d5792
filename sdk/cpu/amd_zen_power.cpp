// The Zen cores' RAPL energy counters and reference clock, shared by the
// AMD and Hygon family objects.
#include <cmath>
#include <cstdio>

#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/amd_zen.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid.h"
#include "sdk/cpu/msr.h"
#include "sdk/driver/kmdriver.h"

namespace {

// 32-bit energy counters in the unit of 0xC0010299, per package and per core.
constexpr uint32_t kCoreEnergy = 0xC001029A;
constexpr uint32_t kPackageEnergy = 0xC001029B;
// The read-only copies of MPERF and APERF: other software may write (and
// so restart) the writable pair inside the window, never these.
constexpr int kMperfReadOnly = static_cast<int>(0xC00000E7u);
constexpr int kAperfReadOnly = static_cast<int>(0xC00000E8u);
constexpr int kTimeStampCounter = 0x10;
// The bus-clock window, as the core clock's: about 0.7 ms.
constexpr int kBusClockWindowTicks = 2500;

struct PowerSensorRow {
    int slot;       // package sensor slot of the record, 1 to 16
    int channel;
    int role;       // sensor role: 1 processor package, 2 processor cores
    const char* name;
    uint32_t msr;   // energy counter
};
const PowerSensorRow kPowerSensors[] = {
    // slot channel role name       energy counter
    {  5,   0,      1,   "Package", kPackageEnergy},
    {  6,   1,      2,   "Cores",   kCoreEnergy},
};
const PowerSensorRow& kPackageRow = kPowerSensors[0];
const PowerSensorRow& kCoresRow = kPowerSensors[1];

float SampleRow(CCPUThread* thread, const PowerSensorRow& row, double energyUnit) {
    return CCPUInfos::SampleEnergyCounter(static_cast<CPowerSensor*>(thread->PackageSensor(row.slot)), row.msr,
                                          energyUnit);
}

// One sample of the counter and the reference clocks at the same moment.
struct ClockSample {
    uint64_t aperf = 0, mperf = 0;
    float ratio = -1.0f;
    int64_t pmTicks = -1, performanceTicks = -1;
};

bool Sample(CCPUThread* thread, FIDVID_Control* control, CTimer* pm, CTimer* performance, ClockSample* s) {
    MSR_Register* a = thread->GetMSR(kAperfReadOnly);
    if (!a) return false;
    s->aperf = a->Value();
    MSR_Register* m = thread->GetMSR(kMperfReadOnly);
    if (!m) return false;
    s->mperf = m->Value();
    if (!control->ReadState()) return false;
    s->ratio = control->GetCurrentMultiplier();
    s->pmTicks = pm->Read();
    s->performanceTicks = performance->Read();
    return s->ratio > 0 && s->pmTicks >= 0 && s->performanceTicks >= 0;
}

}  // namespace

void CZenInfos::CreatePowerSensors(CCPUThread* thread) {
    for (const PowerSensorRow& row : kPowerSensors) {
        CSensor*& slot = thread->PackageSensor(row.slot);
        if (slot || !thread->GetMSR(static_cast<int>(row.msr))) continue;
        auto* sensor = new CPowerSensor(row.channel);
        sensor->code |= static_cast<uint32_t>(row.role) << SENSOR_ROLE_SHIFT;
        std::snprintf(sensor->name, sizeof sensor->name, "%s", row.name);
        ZARVOSDK::GetInstance()->AddSensor(sensor);
        slot = sensor;
        SampleEnergyCounter(sensor, row.msr, energyUnit);  // the first sample only keeps the readings
    }
}

float CZenInfos::ReadPackagePower(CCPUThread* thread) { return SampleRow(thread, kPackageRow, energyUnit); }
float CZenInfos::ReadCorePower(CCPUThread* thread) { return SampleRow(thread, kCoresRow, energyUnit); }

float CZenInfos::UpdatePower(CCPUThread* thread) {
    float power = ReadCorePower(thread);
    if (thread->smtId == 0 && thread->coreNumber == 0) power = ReadPackagePower(thread);
    return power;
}

float CZenInfos::MeasureBusClock(CCPUThread* thread) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CKMDriver* driver = root->GetDriver();
    auto* pm = static_cast<CACPITimer*>(root->FindACPITimer());
    CTimer* performance = root->FindPerformanceTimer();
    if (!driver || !pm || !performance || !fidvidControl || !thread) return -1.0f;
    if (pm->GetFrequency() <= 0 || performance->GetFrequency() <= 0) return -1.0f;
    const double tsc = driver->MeasureClock(static_cast<double>(pm->GetFrequency()), pm->GetPort(), kTimeStampCounter);
    if (!(tsc > 0)) return -1.0f;

    ClockSample first, second;
    if (!Sample(thread, fidvidControl, pm, performance, &first)) return -1.0f;
    if (!WaitTimerTicks(pm, first.pmTicks, kBusClockWindowTicks)) return -1.0f;
    if (!Sample(thread, fidvidControl, pm, performance, &second)) return -1.0f;
    // A ratio change inside the window mixes two clocks.
    if (std::fabs(first.ratio - second.ratio) >= 0.000001f) return -1.0f;
    // The ACPI timer's drift against the performance timer over the window.
    const int64_t pmElapsed = second.pmTicks - first.pmTicks;
    const int64_t performanceElapsed = second.performanceTicks - first.performanceTicks;
    if (pmElapsed <= 0 || performanceElapsed <= 0) return -1.0f;
    const double drift = static_cast<double>(performanceElapsed) * static_cast<double>(pm->GetFrequency()) /
                         (static_cast<double>(pmElapsed) * static_cast<double>(performance->GetFrequency()));
    const float clock = ClockFromCounters(first.aperf, first.mperf, second.aperf, second.mperf, tsc);
    if (!(clock > 0)) return -1.0f;
    return static_cast<float>(drift * clock / first.ratio);
}
