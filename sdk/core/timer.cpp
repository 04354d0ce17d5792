/*
 * Reads hardware and system counters into signed 64-bit counts, each Read leaving its result in
 * lastValue and returning -1 on failure. Constructors record the frequency where it is known
 * beforehand or can be queried. Only the ACPI timer carries state from one good read to the next,
 * because its raw count wraps.
 */
#include "sdk/core/timer.h"

#include "platform/win32/windows.h"
#include "sdk/core/iospace.h"
#include "sdk/core/root.h"

int64_t CTimer::Read() {
    lastValue = -1;
    return -1;
}

CACPITimer::CACPITimer(uint32_t port) : CTimer(TIMER_ACPI_PM) {
    frequency = kFrequency;
    counterMask = 0xFFFFFF;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    // The timer does not own the window: one already registered at this port is reused, a new one
    // is registered below.
    portWindow = root->FindIOSpace(0, static_cast<int>(port), IOSPACE_PORT);
    if (!portWindow) {
        portWindow = new CPortIOSpace(port, 4);
        root->GetIOSpaces()->Add(portWindow);
    }
}

uint32_t CACPITimer::GetPort() const { return portWindow ? portWindow->GetBase() : 0; }

int64_t CACPITimer::Read() {
    lastValue = -1;
    uint32_t value = 0;
    if (!portWindow || !portWindow->Read32(0, &value)) return -1;
    lastValue = static_cast<int64_t>(value & static_cast<uint32_t>(counterMask));
    if (previousValue != -1 && lastValue < previousValue) {
        // The 24-bit counter wrapped since the previous read: carry the
        // previous read's periods over, and one more when that is not enough.
        const int64_t period = counterMask + 1;
        // With period 16777216, a previous count of 33554416 and a raw value of 16 first give
        // 16777232, still behind, and then 33554448.
        lastValue += previousValue / period * period;
        if (lastValue < previousValue) lastValue += period;
    }
    previousValue = lastValue;
    return lastValue;
}

CWin32SystemTimer::CWin32SystemTimer() : CTimer(TIMER_SYSTEM) { frequency = 1000; }

int64_t CWin32SystemTimer::Read() {
    lastValue = static_cast<int64_t>(static_cast<uint32_t>(timeGetTime()));
    return lastValue;
}

CWin32PerformanceTimer::CWin32PerformanceTimer() : CTimer(TIMER_PERFORMANCE) {
    LARGE_INTEGER f;
    if (QueryPerformanceFrequency(&f) && f.QuadPart > 0) frequency = f.QuadPart;
}

int64_t CWin32PerformanceTimer::Read() {
    lastValue = -1;
    LARGE_INTEGER c;
    if (QueryPerformanceCounter(&c)) lastValue = c.QuadPart;
    return lastValue;
}

CTSCCounter::CTSCCounter() : CTimer(TIMER_TSC) {}

int64_t CTSCCounter::Read() {
    lastValue = static_cast<int64_t>(ReadTimeStampCounter());
    return lastValue;
}
