// What the platform monitors share: the ACPI embedded-controller protocol on
// ports 0x62 (data) and 0x66 (status and command), and the named access
// mutex a platform monitor holds for a whole pass.
#pragma once

#include <cstdint>

#include "platform/win32/windows.h"

// Up to 10 status polls, 10 ms apart, for ((status & mask) != 0) == expected.
int ECWaitStatus(int mask, int expected);
// The ACPI read (0x80) and write (0x81) commands on one register. Each
// answers nonzero on success and 0 when a poll times out or without the
// kernel-driver client; the read presets `out` to 0xFF.
int ECReadByte(int index, uint8_t* out);
int ECWriteByte(int index, int value);
// Two reads 10 ms apart that must agree; on any disagreement or failure a
// further 50 ms pass before it answers 0, so a controller in the middle of
// an update is given time to settle.
int ECReadByteStable(int index, uint8_t* out);

// A platform monitor's access mutex: the root's record of `id`, opened on
// first use. Take answers true only when the wait returns WAIT_OBJECT_0: an
// abandoned mutex means another tool died in the middle of a sequence, so
// the controller's state is unknown and the pass is skipped.
class CPlatformMutex {
public:
    explicit CPlatformMutex(int id);
    bool Take(DWORD timeoutMs);
    void Give();
    HANDLE handle;
};

// Holds a platform mutex for a scope once Take succeeded.
class CPlatformMutexHold {
public:
    CPlatformMutexHold(CPlatformMutex& mutex, DWORD timeoutMs) : mutex_(mutex), held_(mutex.Take(timeoutMs)) {}
    ~CPlatformMutexHold() {
        if (held_) mutex_.Give();
    }
    CPlatformMutexHold(const CPlatformMutexHold&) = delete;
    CPlatformMutexHold& operator=(const CPlatformMutexHold&) = delete;
    explicit operator bool() const { return held_; }

private:
    CPlatformMutex& mutex_;
    bool held_;
};
