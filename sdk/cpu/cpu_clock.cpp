// Clocks measured without a family object: the time-stamp clock against a
// reference timer, the clock of processors without a time-stamp counter, the
// bus clock from the local APIC timer, and the table of exact bus clocks.
// Every measurement runs on the thread bound to the processor it measures.
#include <cstdint>
#include <initializer_list>

#include "platform/win32/windows.h"
#include "sdk/core/iospace.h"
#include "sdk/core/root.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/driver/kmdriver.h"

namespace {

// The time-stamp counter's MSR, which the driver counts against a timer.
constexpr DWORD kTimeStampCounterMsr = 0x10;

// A polling loop ends after this many reads or this much system time even
// when the reference timer stands still (a broken counter, a suspended VM).
constexpr int64_t kMaxPolls = 200000000;
constexpr ULONGLONG kMaxPollMs = 1000;

// The largest raw count plus one: what a reading below its start has to be
// given; 0 for a counter that does not wrap.
int64_t WrapPeriod(const CTimer* timer) {
    return timer->counterMask > 0 && timer->counterMask < INT64_MAX ? timer->counterMask + 1 : 0;
}

int64_t Since(const CTimer* timer, int64_t start, int64_t now) { return now < start ? now + WrapPeriod(timer) - start : now - start; }

struct ExactBusClockRow {
    int rated;    // MHz as the family objects state it
    float exact;  // MHz
};

const ExactBusClockRow kExactBusClocks[] = {
    // rated  exact
    {25,     25.0f},
    {33,     33.34f},
    {50,     50.0f},
    {66,     66.67f},
    {80,     80.0f},
    {83,     83.34f},
    {100,    100.0f},
    {116,    116.67f},
    {133,    133.34f},
    {166,    166.67f},
    {200,    200.0f},
    {266,    266.67f},
    {333,    333.34f},
    {400,    400.0f},
};

CPU_CLASS Group(CPU_CLASS code) { return code & 0xFFFFFF00u; }

bool OneOf(CPU_CLASS group, std::initializer_list<CPU_CLASS> classes) {
    for (CPU_CLASS c : classes)
        if (group == c) return true;
    return false;
}

// Vendors without a local APIC timer the driver could count.
bool UnmeasuredVendor(CPU_CLASS code) {
    const uint32_t vendor = code >> 24;
    return vendor == (CPU_CLASS_DMP >> 24) || vendor == (CPU_CLASS_NEXGEN >> 24) || vendor == (CPU_CLASS_IBM >> 24);
}

// Classes whose APIC timer is not counted: absent, or its clock is not the
// bus clock.
bool BusClockNotMeasured(CPU_CLASS code) {
    return UnmeasuredVendor(code) ||
           OneOf(Group(code), {CPU_CLASS_I486, CPU_CLASS_P5, CPU_CLASS_P6, CPU_CLASS_PENTIUM_M, CPU_CLASS_AM486,
                               CPU_CLASS_K5, CPU_CLASS_K6, CPU_CLASS_C3, CPU_CLASS_CX6X86, CPU_CLASS_SKYLAKE,
                               CPU_CLASS_GOLDMONT, CPU_CLASS_WINCHIP, CPU_CLASS_C7});
}

// Classes that have no bus-clock source but their multiplier.
bool BusClockFromMultiplier(CPU_CLASS code) {
    return UnmeasuredVendor(code) ||
           OneOf(Group(code), {CPU_CLASS_I486, CPU_CLASS_P5, CPU_CLASS_P6, CPU_CLASS_AM486, CPU_CLASS_K5,
                               CPU_CLASS_K6, CPU_CLASS_K7, CPU_CLASS_C3, CPU_CLASS_CX486, CPU_CLASS_CX5X86,
                               CPU_CLASS_CX6X86, CPU_CLASS_GENERIC_486, CPU_CLASS_WINCHIP, CPU_CLASS_C7});
}

}  // namespace

float CCPUThread::MeasureTSCClock() {
    if (!hasTSC) return MeasureClock();
    if (hasMSR) {
        const float r = MeasureTSCWithDriver();
        if (r >= 0) return r;
    }
    return MeasureTSCWithPerformanceCounter();
}

float CCPUThread::MeasureTSCWithDriver() {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CKMDriver* driver = root->GetDriver();
    if (!driver) return -1.0f;
    auto* acpi = dynamic_cast<CACPITimer*>(root->FindACPITimer());
    if (!acpi) return driver->GetClockFrequency(kTimeStampCounterMsr);
    return driver->MeasureClock(static_cast<double>(acpi->GetFrequency()), acpi->GetPort(), kTimeStampCounterMsr);
}

float CCPUThread::MeasureTSCWithPerformanceCounter() {
    CTimer* perf = ZARVOSDK::GetInstance()->FindPerformanceTimer();
    if (!tscTimer || !perf || perf->GetFrequency() <= 0) return -1.0f;
    const int64_t frequency = perf->GetFrequency();
    // A fixed 10 ms of busy polling on the identification thread bound to
    // this processor: a sleep would let the processor leave its clock.
    const int64_t ticks = frequency * 10 / 1000;
    const int64_t t0 = tscTimer->Read();
    const int64_t p0 = perf->Read();
    if (t0 == -1 || p0 == -1) return -1.0f;
    const ULONGLONG started = GetTickCount64();
    int64_t polls = 0;
    for (;;) {
        const int64_t p = perf->Read();
        if (p != -1 && Since(perf, p0, p) >= ticks) break;
        // Bounded: a counter that stands still or fails gives no clock.
        if (++polls >= kMaxPolls || ((polls & 0xFFF) == 0 && GetTickCount64() - started > kMaxPollMs)) return -1.0f;
    }
    const int64_t t1 = tscTimer->Read();
    const int64_t p1 = perf->Read();
    if (t1 == -1 || p1 == -1) return -1.0f;
    const int64_t elapsed = Since(perf, p0, p1);
    if (elapsed <= 0 || t1 <= t0) return -1.0f;
    const int64_t hz = (t1 - t0) * frequency / elapsed;
    return static_cast<float>(static_cast<double>(hz) / 1000000.0);
}

float CCPUThread::MeasureClock() {
    if (cyclesPerAAM <= 0) return -1.0f;
    if (CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver()) {
        const float r = driver->MeasureClockWithPIT(cyclesPerAAM, 50);
        if (r > 0) return r;
    }
    // The timed instruction loop needs the processor's 32-bit instruction
    // set: a 64-bit process cannot execute it, and without the driver's
    // interval-timer measurement the clock stays unknown.
    return -1.0f;
}

float CCPUThread::GetExactRatedBusClock() const {
    for (const ExactBusClockRow& row : kExactBusClocks)
        if (row.rated == ratedBusClock) return row.exact;
    return -1.0f;
}

float CCPUInterface::MeasureBusClock() {
    CCPUThread* first = (threadList->GetHead() ? threadList->GetHead()->GetElement() : nullptr);
    if (!first) return -1.0f;
    const CPU_CLASS code = first->classCode;
    if (BusClockNotMeasured(code)) return -1.0f;
    if (!apicMutex) return -1.0f;
    const DWORD wait = WaitForSingleObject(apicMutex, 500);
    if (wait != WAIT_OBJECT_0) {
        // An abandoned mutex is owned now; its state is unknown, so this
        // pass does not measure, and the mutex is handed back at once.
        if (wait == WAIT_ABANDONED) ReleaseMutex(apicMutex);
        return -1.0f;
    }
    float result = -1.0f;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CKMDriver* driver = root->GetDriver();
    auto* acpi = dynamic_cast<CACPITimer*>(root->FindACPITimer());
    if (Group(code) == CPU_CLASS_ZEN && driver && acpi) {
        // The fusion controller's timer-source bit: the power-management
        // timer counts at 3 MHz when bit 14 is clear.
        DWORD v = 0;
        if (driver->ReadPhysicalDword(0, 0xFED80E40u, 0, &v)) acpi->frequency = (v & (1u << 14)) ? 3579545 : 3000000;
    }
    if (driver && acpi) {
        const double hz = static_cast<double>(acpi->GetFrequency());
        if (first->x2apicMode)
            result = driver->MeasureX2APICTimer(hz, acpi->GetPort());
        else if (first->apicWindow)
            result = driver->MeasureAPICTimer(hz, acpi->GetPort(), first->apicWindow->base);
    }
    if (result > 0) {
        if (OneOf(Group(code), {CPU_CLASS_K7, CPU_CLASS_K12, CPU_CLASS_K14})) result *= 0.5f;
        if (Group(code) == CPU_CLASS_ZEN && (first->model & 0xF0) == 0x10) result *= 4.0f;
    }
    ReleaseMutex(apicMutex);
    return result;
}

void CCPUInterface::UpdateBusClock() {
    CCPUThread* r = (threadList->GetHead() ? threadList->GetHead()->GetElement() : nullptr);
    if (!r) return;
    const CPU_CLASS code = r->classCode;
    float measured = -1.0f, bus = -1.0f;
    if (flags & CPU_FLAG_MEASURE_BUS_CLOCK) measured = MeasureBusClock();
    const bool measuredOk = measured > 0;
    if (!measuredOk) {
        bus = r->MeasureBusClock();
        measured = bus;
    } else {
        bus = measured;
    }
    if (Group(code) == CPU_CLASS_ZEN && r->model == 8) {
        if (measuredOk)
            bus = r->MeasureBusClock();
        else if (bus <= 0)
            bus = r->MeasureBusClock();
    }
    if (Group(code) == CPU_CLASS_PENTIUM_M && measured <= 0) {
        const float c = r->MeasureCoreClock();
        const float m = r->GetMultiplier();
        if (c > 0 && m > 0) measured = bus = c / m;
    }
    if (BusClockFromMultiplier(code) && measured <= 0) {
        const float c = r->MeasureTSCClock();
        const float m = r->GetMultiplier();
        if (c > 0 && m > 0) measured = bus = c / m;
    }
    if (measured > 0) measuredBusClock = measured;
    if (bus > 0) busClock = bus;
}
