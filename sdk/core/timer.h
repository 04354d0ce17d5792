// Reference time sources, read as 64-bit counts. All are owned by the root's
// timer list and found there by type.
#pragma once

#include <cstdint>

#include "sdk/core/codes.h"

class CIOSpace;

class CTimer {
public:
    explicit CTimer(int type) : type(type) {}
    virtual ~CTimer() {}
    // The count; also stored as lastValue. -1 (all ones) when it cannot be read.
    virtual int64_t Read();

    int GetType() const { return type; }
    int64_t GetFrequency() const { return frequency; }

    int type;                 // TIMER_TYPE
    int64_t frequency = -1;   // counts per second, -1 unknown
    int64_t counterMask = -1; // largest raw count; -1 for a full 64-bit counter
    int64_t lastValue = -1;   // result of the latest Read, -1 after a failure
};

// The ACPI power-management timer: a 24-bit counter at 3,579,545 Hz in an I/O
// port, extended to a monotonic 64-bit count across its wraps (read it at
// least once per 4.69 s period).
class CACPITimer : public CTimer {
public:
    static constexpr int64_t kFrequency = 3579545;
    // Finds or creates (and registers with the root) the port window at `port`.
    explicit CACPITimer(uint32_t port);
    int64_t Read() override;

    CIOSpace* GetPortWindow() const { return portWindow; }
    // The timer port, for measurements that the driver makes itself.
    uint32_t GetPort() const;

    CIOSpace* portWindow = nullptr;  // not owned
    int64_t previousValue = -1;      // extended count of the previous good read
};

// The millisecond system timer (timeGetTime, no extension past 32 bits).
class CWin32SystemTimer : public CTimer {
public:
    CWin32SystemTimer();
    int64_t Read() override;
};

// The performance counter; frequency stays -1 when it cannot be queried.
class CWin32PerformanceTimer : public CTimer {
public:
    CWin32PerformanceTimer();
    int64_t Read() override;
};

// The time-stamp counter of the calling thread's processor; the processor
// code sets the frequency from its measured clock.
class CTSCCounter : public CTimer {
public:
    CTSCCounter();
    int64_t Read() override;
};
