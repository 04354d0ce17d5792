/*
 * Finds the logical processors of a Windows machine, describes them by running code on each one,
 * and can keep their readings fresh from background threads. Init makes one record per processor,
 * identifies the records one at a time on bound threads, has the topology built from them and,
 * when the flags ask for it, creates the monitoring threads. Those threads share the records, the
 * handle tables and a process-wide stop flag and event; passes that touch the hardware hold the
 * library lock and then the driver lock. Close must end the threads before the object is
 * destroyed, since the destructor frees the records they use.
 */
#include "sdk/cpu/cpu_interface.h"

#include <cstring>

#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/fidvid.h"
#include "sdk/cpu/msr.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/processor.h"
#include "sdk/driver/kmdriver.h"

// Shared by all instances, because the thread procedures and the free helper functions test it
// without an object. The constructor clears it and RequestStop sets it.
std::atomic<int> CCPUInterface::stopFlag{0};
HANDLE CCPUInterface::stopEvent = nullptr;

namespace {

using GetNativeSystemInfoFn = void (*)(LPSYSTEM_INFO);
using GetLogicalProcessorInformationExFn = BOOL (*)(LOGICAL_PROCESSOR_RELATIONSHIP, PVOID, PDWORD);
using GetActiveProcessorGroupCountFn = WORD (*)();
using GetActiveProcessorCountFn = DWORD (*)(WORD);
using GetThreadGroupAffinityFn = BOOL (*)(HANDLE, PGROUP_AFFINITY);
using SetThreadGroupAffinityFn = BOOL (*)(HANDLE, const GROUP_AFFINITY*, PGROUP_AFFINITY);
using SetThreadDescriptionFn = HRESULT (*)(HANDLE, LPCWSTR);
using IsWow64Process2Fn = BOOL (*)(HANDLE, USHORT*, USHORT*);
using GetProcessAffinityMaskFn = BOOL (*)(HANDLE, DWORD_PTR*, DWORD_PTR*);
using SetProcessAffinityMaskFn = BOOL (*)(HANDLE, DWORD_PTR);

// Answers null when the module did not load or lacks the export, so callers test the pointer
// rather than a Windows version.
template <class Fn>
Fn Lookup(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Fn>(GetProcAddress(module, name)) : nullptr;
}

// The optional entry points of kernel32 that Init uses.
struct SystemFunctions {
    GetNativeSystemInfoFn getNativeSystemInfo = nullptr;
    GetLogicalProcessorInformationExFn getLogicalProcessorInformationEx = nullptr;
    GetActiveProcessorGroupCountFn getActiveProcessorGroupCount = nullptr;
    GetActiveProcessorCountFn getActiveProcessorCount = nullptr;
    GetThreadGroupAffinityFn getThreadGroupAffinity = nullptr;
    SetThreadGroupAffinityFn setThreadGroupAffinity = nullptr;
    SetThreadDescriptionFn setThreadDescription = nullptr;
    IsWow64Process2Fn isWow64Process2 = nullptr;
    GetProcessAffinityMaskFn getProcessAffinityMask = nullptr;
    SetProcessAffinityMaskFn setProcessAffinityMask = nullptr;

    // Both functions are required, because BindToGroup calls them without a test of its own. Call
    // it only after this answers true.
    bool GroupAffinity() const { return getThreadGroupAffinity && setThreadGroupAffinity; }

    // Names a thread for debuggers and does nothing where the system lacks the function. The text
    // is widened byte by byte, which is right for the plain ASCII names used here, and is cut at
    // 255 characters to leave room for the terminator.
    void Describe(HANDLE thread, const char* format, int n) const {
        if (!setThreadDescription || !thread) return;
        char text[256];
        FormatString(text, sizeof text, format, n);
        WCHAR wide[256];
        int i = 0;
        for (; text[i] && i < 255; ++i) wide[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
        wide[i] = 0;
        setThreadDescription(thread, wide);
    }

    // Binds to `mask` in `group` (failures ignored); true when it reads back.
    bool BindToGroup(HANDLE thread, WORD group, KAFFINITY mask) const {
        // The first read probes whether the thread's affinity can be queried at all. The result
        // tells that the second read worked; it does not compare what was read with `want`.
        GROUP_AFFINITY a{};
        if (!getThreadGroupAffinity(thread, &a)) return false;
        GROUP_AFFINITY want{};
        want.Mask = mask;
        want.Group = group;
        setThreadGroupAffinity(thread, &want, nullptr);
        return getThreadGroupAffinity(thread, &a) != FALSE;
    }
};

// The monitoring periods are fixed (500 ms for a processor, 1000 ms for the
// bus clock and the utilisation). Each loop sleeps its period on the stop
// event, and its lock waits include it, so that Close, which waits for every
// thread, waits only for the pass that runs.
void SleepUnlessStopped(DWORD ms) {
    // The event is manual-reset, so once it is set this returns at once for every waiting thread.
    // Without an event a stop is noticed only after the running Sleep has ended.
    if (CCPUInterface::stopEvent)
        WaitForSingleObject(CCPUInterface::stopEvent, ms);
    else if (!CCPUInterface::stopFlag)
        Sleep(ms);
}

// The library lock, then the driver lock: true with both held.
bool LockBoth(ZARVOSDK* root, int driverTimeoutMs) {
    // The order is fixed, library before driver, and UnlockBoth undoes it in reverse. A driver
    // lock that cannot be had gives the library lock back, so false means that nothing is held and
    // the caller must not unlock. The stop event goes into both waits.
    int result = 0;
    HANDLE stop = CCPUInterface::stopEvent;
    if (!root || !root->Lock(&result, 100, stop)) return false;
    CKMDriver* driver = root->GetDriver();
    int error = 0;
    if (!driver || !driver->Lock(&error, static_cast<DWORD>(driverTimeoutMs), stop)) {
        root->Unlock();
        return false;
    }
    return true;
}

// Call only after LockBoth answered true: the driver pointer is used here without a test.
void UnlockBoth(ZARVOSDK* root) {
    root->GetDriver()->Unlock();
    root->Unlock();
}

// Values of wProcessorArchitecture in the Windows SYSTEM_INFO structure.
constexpr int kArchitectureARM = 5;
constexpr int kArchitectureIA64 = 6;
constexpr int kArchitectureARM64 = 12;

}  // namespace

// The handle tables get their full size here and are filled with null, so a slot's index has a
// fixed meaning and a null slot means no thread. In serviceHandles slot 0 is the "System" thread
// and slot g + 1 the thread of group g.
CCPUInterface::CCPUInterface(int flags)
    : CInterface(INTERFACE_CPU),
      flags(flags),
      identifyHandles(kMaxLogical, nullptr),
      monitorHandles(kMaxLogical, nullptr),
      serviceHandles(kMaxGroups + 1, nullptr),
      processorList(new CTList<CDevice>),
      coreList(new CTList<CCPUCore>),
      threadList(new CTList<CCPUThread>) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    apicMutex = root->FindAccessMutex(ACCESS_MUTEX_APIC_CLK_MEASURE);
    if (!apicMutex) apicMutex = root->OpenAccessMutex(ACCESS_MUTEX_APIC_CLK_MEASURE);
    // A Close of an earlier object leaves the flag and the event set. Both are reset here, or the
    // threads of this object would end before their first pass.
    stopFlag = 0;
    // Made once for the process, as the flag; a manual-reset event, so that
    // every thread sees it once it is set.
    if (!stopEvent) stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent) ResetEvent(stopEvent);
}

CCPUInterface::~CCPUInterface() {
    // The group lists hold the same records as threadList, so only the list objects go here; the
    // records are deleted once, through threadList. The processors were also handed to the root by
    // AddProcessor, so processorList too is deleted without its entries.
    for (int g = 0; g < groupCount; ++g) delete groups[g].threadList;
    delete[] groups;
    threadList->DeleteAll();
    delete threadList;
    coreList->DeleteAll();
    delete coreList;
    delete processorList;
    delete[] powerNowHeader;
    delete[] powerNowPairs;
}

// Makes the record type that fits the architecture code; the caller takes ownership. An unlisted
// code gives null, and Init then leaves that processor without a record.
CCPUThread* CCPUInterface::CreateThreadObject(int architecture) {
    CCPUThread* r = nullptr;
    switch (architecture) {
    case 0: case 2: case 7: case 9: case 10: r = new CCPUThread; break;
    case kArchitectureARM: case kArchitectureARM64: r = new CCPUThread_ARM; break;
    case kArchitectureIA64: r = new CCPUThread_IA64; break;
    default: return nullptr;
    }
    // The thread procedures receive just the record, so it carries its own copy of the flags.
    r->flagsCopy = flags;
    return r;
}

int CCPUInterface::Init() {
    // This module reference is kept, unlike the one on kernel32 below, because UpdateUtilisation
    // calls the function as long as the group threads run.
    HMODULE ntdll = LoadLibraryA("NtDll.dll");
    ntQuerySystemInformation = Lookup<NtQuerySystemInformationFn>(ntdll, "NtQuerySystemInformation");

    SystemFunctions fn;
    HMODULE kernel = LoadLibraryA("kernel32.dll");
    fn.getNativeSystemInfo = Lookup<GetNativeSystemInfoFn>(kernel, "GetNativeSystemInfo");
    fn.getLogicalProcessorInformationEx =
        Lookup<GetLogicalProcessorInformationExFn>(kernel, "GetLogicalProcessorInformationEx");
    fn.getActiveProcessorGroupCount = Lookup<GetActiveProcessorGroupCountFn>(kernel, "GetActiveProcessorGroupCount");
    fn.getActiveProcessorCount = Lookup<GetActiveProcessorCountFn>(kernel, "GetActiveProcessorCount");
    fn.getThreadGroupAffinity = Lookup<GetThreadGroupAffinityFn>(kernel, "GetThreadGroupAffinity");
    fn.setThreadGroupAffinity = Lookup<SetThreadGroupAffinityFn>(kernel, "SetThreadGroupAffinity");
    fn.setThreadDescription = Lookup<SetThreadDescriptionFn>(kernel, "SetThreadDescription");
    fn.isWow64Process2 = Lookup<IsWow64Process2Fn>(kernel, "IsWow64Process2");
    fn.getProcessAffinityMask = Lookup<GetProcessAffinityMaskFn>(kernel, "GetProcessAffinityMask");
    fn.setProcessAffinityMask = Lookup<SetProcessAffinityMaskFn>(kernel, "SetProcessAffinityMask");
    // This only drops the reference taken above. kernel32 stays loaded for the life of a Windows
    // process, so the looked-up pointers remain valid.
    if (kernel) FreeLibrary(kernel);
    fn.Describe(GetCurrentThread(), "Main", 0);

    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    // A 32-bit process on a 64-bit system gets an emulated description from GetSystemInfo; the
    // native call overwrites it with that of the real machine where it exists.
    if (fn.getNativeSystemInfo) fn.getNativeSystemInfo(&info);
    logicalCount = static_cast<int>(info.dwNumberOfProcessors);
    int architecture = info.u.s.wProcessorArchitecture;
    // An emulated process on an ARM64 machine can still be told of an x86 or x64 processor, so the
    // native machine type has the last word on which record class is made.
    if (fn.isWow64Process2) {
        USHORT process = 0, native = 0;
        if (fn.isWow64Process2(GetCurrentProcess(), &process, &native) && native == IMAGE_FILE_MACHINE_ARM64)
            architecture = kArchitectureARM64;
    }

    // Processor groups.
    delete[] groups;
    if (fn.getActiveProcessorGroupCount && fn.getActiveProcessorCount) {
        groupCount = fn.getActiveProcessorGroupCount();
        // serviceHandles has kMaxGroups + 1 slots and is indexed by g + 1, so more groups than
        // this would run past its end.
        if (groupCount > kMaxGroups) groupCount = kMaxGroups;
        groups = new CCPUGroup[groupCount > 0 ? groupCount : 1];
        for (int g = 0; g < groupCount; ++g) {
            groups[g].threadList = new CTList<CCPUThread>;
            groups[g].activeCount = static_cast<int>(fn.getActiveProcessorCount(static_cast<WORD>(g)));
            groups[g].number = g;
            groups[g].owner = this;
        }
    } else {
        groupCount = 1;
        groups = new CCPUGroup[1];
        groups[0].threadList = new CTList<CCPUThread>;
        groups[0].activeCount = logicalCount;
        groups[0].mask = 0xFFFF;
        groups[0].owner = this;
    }
    if (fn.getLogicalProcessorInformationEx) {
        DWORD length = 76;
        std::vector<uint8_t> buffer(length);
        BOOL ok = fn.getLogicalProcessorInformationEx(RelationAll, buffer.data(), &length);
        // A size that keeps growing is the system's fault; a few rounds are
        // enough for any honest answer.
        for (int round = 0; !ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER && round < 8; ++round) {
            // The failed call has written the size it needs into `length`; the buffer grows to
            // that before the next try.
            buffer.assign(length, 0);
            ok = fn.getLogicalProcessorInformationEx(RelationAll, buffer.data(), &length);
        }
        if (ok) {
            for (DWORD at = 0; at + 8 <= length && at + 8 <= buffer.size();) {
                uint32_t relationship = 0, size = 0;
                std::memcpy(&relationship, &buffer[at], 4);
                std::memcpy(&size, &buffer[at + 4], 4);
                // The records vary in size and each one states its own. A size below 8 could not
                // even hold the two header fields, and 0 would keep the loop in place; a record
                // that runs past the answer ends the walk as well.
                if (size < 8 || at + size > length) break;
                // NUMA node: node number (4), reserved (18), group count
                // (2), then mask (4) and group (2).
                if (relationship == RelationNumaNode && size >= 8 + 24 + 6) {
                    uint32_t mask = 0;
                    uint16_t group = 0;
                    std::memcpy(&mask, &buffer[at + 8 + 24], 4);
                    std::memcpy(&group, &buffer[at + 8 + 28], 2);
                    if (group < groupCount) groups[group].mask = mask;
                }
                at += size;
            }
        }
    }

    ZARVOSDK* root = ZARVOSDK::GetInstance();
    root->GetTimers()->Add(new CWin32PerformanceTimer);
    root->GetTimers()->Add(new CWin32SystemTimer);

    // Identification threads, one per processor, bound to it.
    const bool groupSupport = groupCount > 0 && fn.GroupAffinity();
    int count = 0;
    if (groupSupport) {
        for (int g = 0; g < groupCount; ++g) {
            // The affinity mask of a group has one bit per processor, hence the limit of 64.
            // `count` runs on across the groups and is the index into identifyHandles, which
            // kMaxLogical bounds.
            for (int k = 0; k < groups[g].activeCount && k < 64 && count < kMaxLogical; ++k, ++count) {
                CCPUThread* r = CreateThreadObject(architecture);
                if (!r) continue;
                // Created suspended, so that the thread can be named and bound before it runs an
                // instruction of Identify; otherwise it could describe a different processor. When
                // creation fails the record still joins the lists, unidentified.
                HANDLE h = CreateThread(nullptr, 0, IdentifyThreadProc, r, CREATE_SUSPENDED, nullptr);
                identifyHandles[count] = h;
                if (h) {
                    fn.Describe(h, "InitThread %d", count);
                    // The number is the position within the group, not within the machine, and is
                    // stored only when the binding could be read back.
                    if (fn.BindToGroup(h, static_cast<WORD>(g), static_cast<KAFFINITY>(1) << k))
                        r->processorNumber = k;
                    SetThreadPriority(h, THREAD_PRIORITY_NORMAL);
                }
                threadList->Add(r);
                groups[g].threadList->Add(r);
            }
        }
        // GetSystemInfo counts the processors of one group only, so the total over the groups
        // replaces it. Two groups of 40 give 80, if kMaxLogical allows as many.
        logicalCount = count;
    } else {
        DWORD_PTR processMask = 0, systemMask = 0;
        // A thread can be bound only to processors in its process's mask, so that mask is first
        // widened to all the processors of the system.
        if (fn.getProcessAffinityMask && fn.setProcessAffinityMask &&
            fn.getProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask))
            fn.setProcessAffinityMask(GetCurrentProcess(), systemMask);
        // Here a processor is one bit of a single affinity mask, so the count is capped before the
        // shifts by `i` below.
        if (logicalCount > kMaxLogicalWithoutGroups) logicalCount = kMaxLogicalWithoutGroups;
        for (int i = 0; i < logicalCount; ++i) {
            CCPUThread* r = CreateThreadObject(architecture);
            if (!r) continue;
            r->processorNumber = i;
            r->apicId = i;
            HANDLE h = CreateThread(nullptr, 0, IdentifyThreadProc, r, CREATE_SUSPENDED, nullptr);
            identifyHandles[i] = h;
            if (h) {
                SetThreadAffinityMask(h, static_cast<DWORD_PTR>(1) << i);
                SetThreadPriority(h, THREAD_PRIORITY_NORMAL);
            }
            threadList->Add(r);
            groups[0].threadList->Add(r);
        }
    }
    // Strictly one after another: only one processor is identified and
    // measured at a time.
    for (HANDLE& h : identifyHandles) {
        if (!h) continue;
        ResumeThread(h);
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
        h = nullptr;
    }

    // Runs once the last identification thread has ended, so the records are no longer changing,
    // and before GetProcessor searches the processor list.
    BuildTopology();

    if (CProcessor* p = GetProcessor(0)) {
        // Clearing the low byte lets each class code that differs from CPU_CLASS_K7 or
        // CPU_CLASS_K8 only in that byte match.
        const uint32_t group = static_cast<uint32_t>(p->GetClassCode()) & 0xFFFFFF00u;
        if (group == CPU_CLASS_K7 || group == CPU_CLASS_K8) {
            ReadPowerNowTable();
            if (powerNowHeader) {
                CTListIterator<CCPUThread> it(threadList);
                for (CCPUThread* r = it.First(); r; r = it.Next()) {
                    FIDVID_Control* control = r->GetFIDVIDControl();
                    if (!control) continue;
                    // Byte 23 of the header counts the pairs. Each control gets its own copy,
                    // since it deletes its array separately from the others: with 3 states, bytes
                    // 0, 2 and 4 of the pairs become ratio codes and bytes 1, 3 and 5 voltage
                    // codes. A count of 0 still allocates one entry but sets pstateCount to 0.
                    const int states = powerNowHeader[23];
                    delete[] control->pstates;
                    control->pstates = new stPStateEntry[states > 0 ? states : 1];
                    control->pstateCount = states;
                    for (int i = 0; i < states; ++i) {
                        control->pstates[i].ratioCode = powerNowPairs[2 * i];
                        control->pstates[i].vidCode = powerNowPairs[2 * i + 1];
                        control->pstates[i].extra = -1;
                    }
                }
            }
        }
    }

    if (flags & CPU_FLAG_MONITOR_THREADS) {
        HANDLE system = CreateThread(nullptr, 0, SystemMonitorThreadProc, this, CREATE_SUSPENDED, nullptr);
        if (system) {
            serviceHandles[0] = system;
            fn.Describe(system, "System", 0);
            if (groupCount >= 1 && fn.GroupAffinity())
                fn.BindToGroup(system, 0, 1);
            else
                SetThreadAffinityMask(system, 1);
            // The bus-clock measurement runs on this thread; at this priority it is unlikely to be
            // preempted in the middle of it.
            SetThreadPriority(system, THREAD_PRIORITY_TIME_CRITICAL);
            serviceThreadCount = 1;
        }
        int n = 0;
        for (int g = 0; g < groupCount; ++g) {
            HANDLE h = CreateThread(nullptr, 0, GroupMonitorThreadProc, &groups[g], CREATE_SUSPENDED, nullptr);
            if (h) {
                // Slots after a failed "System" thread still line up: the
                // count only says how many slots to look at.
                serviceHandles[g + 1] = h;
                fn.Describe(h, "Group %d", g);
                if (fn.GroupAffinity())
                    fn.BindToGroup(h, static_cast<WORD>(g), groups[g].mask ? groups[g].mask : 1);
                else
                    SetThreadAffinityMask(h, 1);
                SetThreadPriority(h, THREAD_PRIORITY_NORMAL);
                // With two groups, success for the second sets 3, so slots 0 to 2 are visited even
                // if slot 1 is null.
                serviceThreadCount = g + 2;
            }
            CTListIterator<CCPUThread> it(groups[g].threadList);
            int k = 0;
            // `k` restarts with each group and gives the affinity bit, while `n` runs on and gives
            // the handle slot. With two groups of 8, the third record of the second group has k =
            // 2 and n = 10. The lists were filled in the same order, so the bit is the one the
            // record was identified on.
            for (CCPUThread* r = it.First(); r; r = it.Next(), ++k, ++n) {
                if (n >= kMaxLogical) break;
                HANDLE m = CreateThread(nullptr, 0, ProcessorMonitorThreadProc, r, CREATE_SUSPENDED, nullptr);
                monitorHandles[n] = m;
                if (!m) continue;
                fn.Describe(m, "CPU %d", n);
                if (fn.GroupAffinity())
                    fn.BindToGroup(m, static_cast<WORD>(g), static_cast<KAFFINITY>(1) << k);
                else
                    SetThreadAffinityMask(m, static_cast<DWORD_PTR>(1) << n);
                SetThreadPriority(m, THREAD_PRIORITY_NORMAL);
            }
        }
        // Made during the scan, which holds the library lock: each pass
        // needs it, so they start when the scan lets it go. The processors'
        // passes start after the first bus-clock pass (the "System" thread
        // starts them): that pass has the one chance to count the APIC timer
        // before the application's refresh turns the measurement off, and a
        // processor pass that measures its clock holds the lock for a whole
        // measurement window, longer than the bus-clock pass waits for it.
        // Started together, which of them took the lock first would be the
        // scheduler's choice.
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        for (int i = 0; i < serviceThreadCount; ++i) root->StartAfterUnlock(serviceHandles[i]);
        // Without a "System" thread nobody would resume the processors' threads, so they are
        // queued here directly.
        if (!serviceHandles[0])
            for (int i = 0; i < logicalCount && i < kMaxLogical; ++i) root->StartAfterUnlock(monitorHandles[i]);
    }
    return 1;
}

// The flag ends the loops and the event cuts their waits short; the flag is set first, so a thread
// woken by the event already sees it. This only asks: Close does the waiting.
void CCPUInterface::RequestStop() {
    stopFlag = 1;
    if (stopEvent) SetEvent(stopEvent);
}

void CCPUInterface::Close() {
    RequestStop();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    // The root was given these handles by StartAfterUnlock, so it is told to drop them before they
    // are closed below.
    for (int i = 0; i < serviceThreadCount; ++i)
        if (serviceHandles[i]) root->ForgetStart(serviceHandles[i]);
    for (int i = 0; i < logicalCount && i < kMaxLogical; ++i)
        if (monitorHandles[i]) root->ForgetStart(monitorHandles[i]);
    // The service threads must end first. The "System" thread may still have to resume the
    // processors' threads through monitorHandles, and a thread left suspended would never finish
    // its wait here. Handles are set to null once closed, so a second Close skips them.
    for (int i = 0; i < serviceThreadCount; ++i) {
        if (!serviceHandles[i]) continue;
        WaitForSingleObject(serviceHandles[i], INFINITE);
        CloseHandle(serviceHandles[i]);
        serviceHandles[i] = nullptr;
    }
    for (int i = 0; i < logicalCount && i < kMaxLogical; ++i) {
        if (!monitorHandles[i]) continue;
        WaitForSingleObject(monitorHandles[i], INFINITE);
        CloseHandle(monitorHandles[i]);
        monitorHandles[i] = nullptr;
    }
}

// Fills one record on its own processor. Identify comes first because the readings depend on the
// objects it installs. No lock is taken: Init waits for this thread while the scan holds the
// library lock, so LockBoth would fail here.
DWORD CCPUInterface::IdentifyThreadProc(LPVOID p) {
    auto* r = static_cast<CCPUThread*>(p);
    r->Identify();
    r->familyClock = r->MeasureCoreClock();
    r->multiplier = r->GetMultiplier();
    r->measuredClock = r->MeasureTSCClock();
    r->Update();
    if (r->flagsCopy & CPU_FLAG_EXTENDED_QUERIES) {
        r->temperature = r->UpdateTemperatures();
        r->UpdatePower();
        r->UpdateMisc();
    }
    return 0;
}

DWORD CCPUInterface::ProcessorMonitorThreadProc(LPVOID p) {
    auto* r = static_cast<CCPUThread*>(p);
    while (!stopFlag) {
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        // When the locks cannot be had the whole pass is dropped and the record keeps its previous
        // values until the next period.
        if (LockBoth(root, 50)) {
            const float m = r->GetMultiplier();
            r->multiplier = m;
            r->AddMultiplierHistory(m);
            if (m > r->highestMultiplier) r->highestMultiplier = m;
            // A multiplier of 0 or less means unknown, and only then is the costlier clock
            // measurement run. If GetMultiplier and MeasureCoreClock both answer -1, the
            // time-stamp clock is tried last.
            if (m <= 0) {
                r->familyClock = r->MeasureCoreClock();
                if (r->familyClock <= 0) {
                    // A failed measurement keeps the clock measured before.
                    const float measured = r->MeasureTSCClock();
                    if (measured > 0) r->measuredClock = measured;
                }
            }
            if (r->flagsCopy & CPU_FLAG_EXTENDED_QUERIES) {
                r->temperature = r->UpdateTemperatures();
                r->UpdatePower();
                r->UpdateMisc();
            }
            UnlockBoth(root);
        }
        SleepUnlessStopped(500);
    }
    // Reached even when the stop came before the first pass, and run after the locks of the last
    // pass were given back.
    r->Release();
    return 0;
}

DWORD CCPUInterface::SystemMonitorThreadProc(LPVOID p) {
    auto* self = static_cast<CCPUInterface*>(p);
    // The processors' passes wait for this thread's first pass (Init); they
    // are started however this thread ends, since Close waits for them.
    bool processorsStarted = false;
    auto startProcessors = [&] {
        for (int i = 0; i < self->logicalCount && i < kMaxLogical; ++i)
            if (self->monitorHandles[i]) ResumeThread(self->monitorHandles[i]);
        processorsStarted = true;
    };
    while (!stopFlag) {
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        // The driver lock may take up to 2000 ms here, against 50 ms in a processor's pass: a
        // missed bus-clock pass costs more, because the processors wait for the first one.
        if (LockBoth(root, 2000)) {
            self->UpdateBusClock();
            UnlockBoth(root);
        }
        // Done even when the locks could not be had, so a busy library delays the processors by
        // one attempt at most.
        if (!processorsStarted) startProcessors();
        SleepUnlessStopped(1000);
    }
    if (!processorsStarted) startProcessors();
    return 0;
}

DWORD CCPUInterface::GroupMonitorThreadProc(LPVOID p) {
    auto* group = static_cast<CCPUGroup*>(p);
    while (!stopFlag) {
        if (group->owner) group->owner->UpdateUtilisation(group);
        SleepUnlessStopped(1000);
    }
    return 0;
}

// Turns the system's running idle, kernel and user times into a load percentage for each record of
// the group. Answers 0 when the flags exclude extended queries and 1 otherwise, also when nothing
// could be read.
int CCPUInterface::UpdateUtilisation(CCPUGroup* group) {
    if (!(flags & CPU_FLAG_EXTENDED_QUERIES)) return 0;
    if (!ntQuerySystemInformation) return 1;
    const int n = threadList->GetCount();
    if (n <= 0) return 1;
    // Windows writes one 48-byte entry per processor, with idle, kernel and user time at offsets
    // 0, 8 and 16. The buffer is sized for the records of all groups, which is enough for any one
    // of them.
    std::vector<uint8_t> buffer(static_cast<size_t>(n) * 48, 0);
    if (ntQuerySystemInformation(SystemProcessorPerformanceInformation, buffer.data(),
                                 static_cast<ULONG>(buffer.size()), nullptr) == STATUS_SUCCESS) {
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        CTListIterator<CCPUThread> it(group->threadList);
        int i = 0;
        for (CCPUThread* r = it.First(); r && i < n; r = it.Next(), ++i) {
            int64_t idle = 0, kernel = 0, user = 0;
            std::memcpy(&idle, &buffer[i * 48 + 0], 8);
            std::memcpy(&kernel, &buffer[i * 48 + 8], 8);
            std::memcpy(&user, &buffer[i * 48 + 16], 8);
            // The counters are updated before the sensor is looked at, so a pass that fails to
            // register the sensor still leaves the right starting point for the next difference.
            r->idleCounter->Update(static_cast<double>(idle));
            r->kernelCounter->Update(static_cast<double>(kernel));
            r->userCounter->Update(static_cast<double>(user));
            if (!r->utilisationSensor) {
                // This thread takes no lock for its pass; the root's sensor
                // list is shared, so the registration takes the library lock
                // and waits for a later pass when it cannot have it.
                int result = 0;
                if (!root->Lock(&result, 100, stopEvent)) continue;
                r->utilisationSensor = new CUtilizationSensor(0);
                root->AddSensor(r->utilisationSensor);
                root->Unlock();
            }
            const float di = r->idleCounter->delta, dk = r->kernelCounter->delta, du = r->userCounter->delta;
            float u = 0.0f;
            // Windows counts idle time within kernel time, so busy time is kernel + user - idle.
            // Differences of idle 60, kernel 70 and user 30 give 40 of 100, about 40 %. The 0.001
            // avoids a division by zero when no time has passed; a counter that went back gives 0.
            if (di >= 0 && dk >= 0 && du >= 0) u = (dk + du - di) * 100.0f / (dk + du + 0.001f);
            if (u < 0) u = 0;
            if (u > 100) u = 100;
            r->utilisationSensor->SetValue(u, 1);
        }
    }
    return 1;
}

// Searches physical memory from 0xC0000 to 0xFFFFF, in four blocks of 64 KB, for the table the
// firmware leaves there. Answers 0 only without a driver; 1 does not mean that a table was found,
// so Init tests powerNowHeader instead.
int CCPUInterface::ReadPowerNowTable() {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (!driver) return 0;
    std::vector<uint8_t> block(0x10000);
    static const char kSignature[] = "AMDK7PNOW!";
    for (uint32_t base = 0xC0000; base <= 0xF0000; base += 0x10000) {
        if (!driver->ReadPhysicalMemory(0, base, 0x10000, block.data())) continue;
        // The signature is looked for at 16-byte steps, and the 24-byte header must fit in the
        // block, so the last position tried is 0xFFE0.
        for (size_t at = 0; at + 24 <= block.size(); at += 16) {
            if (std::memcmp(&block[at], kSignature, 10) != 0) continue;
            // The old table is freed only once a new one is found; a search without a match leaves
            // it in place.
            delete[] powerNowHeader;
            delete[] powerNowPairs;
            powerNowHeader = new uint8_t[24];
            std::memcpy(powerNowHeader, &block[at], 24);
            // The pairs must lie within the block that was read; a count
            // that runs past it is cut to what is there.
            size_t pairs = powerNowHeader[23];
            // A header at 0xFFE0 leaves 8 bytes, room for 4 pairs. A stated count of 10 is then
            // cut to 4, and the header is corrected too, because Init takes its loop bound from
            // it.
            const size_t room = (block.size() - (at + 24)) / 2;
            if (pairs > room) {
                pairs = room;
                powerNowHeader[23] = static_cast<uint8_t>(pairs);
            }
            powerNowPairs = new uint8_t[pairs * 2 + 2];
            std::memcpy(powerNowPairs, &block[at + 24], pairs * 2);
            return 1;
        }
    }
    return 1;
}

// Matches the processor's own index, not its position in the list. Entries that are no CProcessor
// are passed over; null when none matches.
CProcessor* CCPUInterface::GetProcessor(int index) {
    CTListIterator<CDevice> it(processorList);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* p = dynamic_cast<CProcessor*>(d);
        if (p && p->processorIndex == index) return p;
    }
    return nullptr;
}

CProcessor* CCPUInterface::GetProcessorByPackage(int packageId) {
    CTListIterator<CDevice> it(processorList);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* p = dynamic_cast<CProcessor*>(d);
        if (p && p->packageId == packageId) return p;
    }
    return nullptr;
}

// The processor goes into both lists: this object's for its lookups and updates, and the root's
// device list, which keeps it after this object is gone.
void CCPUInterface::AddProcessor(CProcessor* processor) {
    processorList->Add(processor);
    ZARVOSDK::GetInstance()->AddDevice(processor);
}

// 0 selects the measured bus clock and 1 the other stored one; any other selector answers -1.0,
// the unknown value.
float CCPUInterface::GetBusClock(int which) const {
    if (which == 0) return measuredBusClock;
    if (which == 1) return busClock;
    return -1.0f;
}

void CCPUInterface::UpdateProcessors() {
    CTListIterator<CDevice> it(processorList);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* p = dynamic_cast<CProcessor*>(d);
        if (!p) continue;
        // Both clocks are copied before Update, so that it works with the current bus clock rather
        // than that of the previous round.
        p->measuredBusClock = measuredBusClock;
        p->busClock = busClock;
        p->Update(flags);
    }
}
