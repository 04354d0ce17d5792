// Threads, processor affinity and processor groups.
//
// Every thread of the program (also one the layer did not start) has an
// affinity mask within one processor group; the lowest processor of that
// mask is the logical processor the thread runs on as far as the machine is
// concerned: the identification instruction, the time-stamp counter and the
// model-specific registers answer for it. On the host the real thread is
// pinned as well when that processor exists. Processors are numbered as the
// machine counts them (64 per group).
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/security.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 259u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

#define ALL_PROCESSOR_GROUPS 0xFFFF

struct GROUP_AFFINITY {
    KAFFINITY Mask;
    WORD Group;
    WORD Reserved[3];
};
using PGROUP_AFFINITY = GROUP_AFFINITY*;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
// The previous suspend count, or (DWORD)-1 on failure.
DWORD ResumeThread(HANDLE thread);
// Pseudo handles: valid in the calling thread only, never closed.
HANDLE GetCurrentThread();
HANDLE GetCurrentProcess();
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// Interrupts the system call that the thread is blocked in, as the system
// cancels its synchronous I/O: a wait the kernel lets a signal end (a read
// or an open that waits for a peer, a sleep) returns as interrupted and the
// call fails; one it does not (a drive's command) goes on. FALSE with
// ERROR_NOT_FOUND when the thread does not run.
BOOL CancelSynchronousIo(HANDLE thread);
// Ends the calling thread with `exitCode`: waits on its handle return and
// mutexes it owns are left abandoned.
[[noreturn]] void ExitThread(DWORD exitCode);

// The previous mask, 0 on failure (a mask outside the process's processors).
DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask);
BOOL GetThreadGroupAffinity(HANDLE thread, PGROUP_AFFINITY affinity);
BOOL SetThreadGroupAffinity(HANDLE thread, const GROUP_AFFINITY* affinity, PGROUP_AFFINITY previous);
WORD GetActiveProcessorGroupCount();
// Processors of one group, or of all of them with ALL_PROCESSOR_GROUPS.
DWORD GetActiveProcessorCount(WORD group);
BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* processMask, DWORD_PTR* systemMask);
BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR mask);

#define IDLE_PRIORITY_CLASS 0x00000040u
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define ABOVE_NORMAL_PRIORITY_CLASS 0x00008000u
#define HIGH_PRIORITY_CLASS 0x00000080u
#define REALTIME_PRIORITY_CLASS 0x00000100u

// Priorities are recorded, not applied: the layer never raises the real
// scheduling priority of the program.
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
DWORD GetPriorityClass(HANDLE process);  // 0 on failure
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
HRESULT SetThreadDescription(HANDLE thread, LPCWSTR description);

namespace win32 {

// The logical processor the calling thread is bound to: group * 64 + the
// lowest bit of its affinity mask.
int CurrentLogicalProcessor();

// The machine's logical processors (at least 1).
int LogicalProcessorCount();

// The host's number of logical processor `logical` (the order the layer
// counts the processors this process may use in), or -1 when there is none.
int HostProcessorOf(int logical);

// CancelSynchronousIo for every running thread that CreateThread started,
// but the calling one: for a process on its way out, whose threads may be
// blocked in calls that the threads waiting for them cannot cut short (a
// processor's identification thread in the open of its register device,
// which the job's thread waits for). The number of threads interrupted.
int CancelSynchronousIoOfEveryThread();

}  // namespace win32
