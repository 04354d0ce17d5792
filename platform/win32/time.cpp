/*
 * Answers the Windows time calls from one nanosecond reading of the current machine's clock:
 * divided down to milliseconds for the tick counts and to 100 ns steps for the performance
 * counter, so all of them share one origin. Sleep hands its wait to that same clock, and Time
 * enters the functions in the export table under their module names.
 */
#include "platform/win32/time.h"

#include <thread>

#include "platform/machine/machine.h"
#include "platform/win32/errors.h"
#include "platform/win32/modules.h"

namespace {

constexpr uint64_t kPerformanceFrequency = 10000000;  // 100 ns ticks, as Windows 10 reports

uint64_t NowNs() { return machine::Current().clock->NowNs(); }

}  // namespace

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    // The cast comes before the multiplication because 5000 ms is already 5,000,000,000 ns, too
    // much for 32 bits. INFINITE is mapped by itself, else it would end after about 49.7 days.
    machine::Current().clock->SleepNs(milliseconds == INFINITE ? machine::Clock::kForever
                                                               : static_cast<uint64_t>(milliseconds) * 1000000ull);
}

ULONGLONG GetTickCount64() { return NowNs() / 1000000ull; }
// Keeps the low 32 bits, so this count starts again at 0 after 2^32 ms while GetTickCount64 goes
// on.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
DWORD timeGetTime() { return GetTickCount(); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    // 1000000000 / 10000000 gives 100 ns per tick: a reading of 12345 ns counts as 123, the rest
    // is dropped.
    count->QuadPart = static_cast<LONGLONG>(NowNs() / (1000000000ull / kPerformanceFrequency));
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    frequency->QuadPart = static_cast<LONGLONG>(kPerformanceFrequency);
    return TRUE;
}

namespace win32::exports {
void Time(ExportTable& t) {
    //           module      name                          function                               since
    t.push_back({"kernel32", "Sleep", KELO_PROC(Sleep)});
    t.push_back({"kernel32", "GetTickCount", KELO_PROC(GetTickCount)});
    t.push_back({"kernel32", "GetTickCount64", KELO_PROC(GetTickCount64), {6, 0}, false});
    t.push_back({"kernel32", "QueryPerformanceCounter", KELO_PROC(QueryPerformanceCounter)});
    t.push_back({"kernel32", "QueryPerformanceFrequency", KELO_PROC(QueryPerformanceFrequency)});
    t.push_back({"winmm", "timeGetTime", KELO_PROC(timeGetTime)});
}
}  // namespace win32::exports
