// Time: every counter comes from the current machine's one clock (real on
// the host, a discrete-event clock on a simulated machine; see
// platform/machine/clock.h), so measurements of one counter against another
// are exact there and a Sleep costs no real time.
#pragma once

#include "platform/win32/types.h"

void Sleep(DWORD milliseconds);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
DWORD timeGetTime();
// The performance counter runs at 10 MHz.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
