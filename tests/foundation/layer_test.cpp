// The layer's threads, time, system facts, modules and security records.
#include <atomic>
#include <chrono>
#include <fstream>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/win32/windows.h"
#include "tests/foundation/machine_scope.h"

using foundation::MachineScope;

namespace {

// Runs of Count over the whole process, so a test that looks at it sets it to zero first. It is
// atomic because the created thread writes it while the test's thread reads it.
std::atomic<int> g_ran{0};

// The parameter comes back as the exit code: 42 passed as a pointer ends the thread with code 42,
// which shows both that it ran and that its argument arrived.
DWORD Count(LPVOID parameter) {
    ++g_ran;
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter));
}

// Writes through a pointer to the caller's own int, so the caller must keep that int alive and
// read it only after waiting for the thread.
DWORD WhereAmI(LPVOID parameter) {
    *static_cast<int*>(parameter) = win32::CurrentLogicalProcessor();
    return 0;
}

// Four logical processors, from four identification blocks.
std::string FourProcessors() {
    std::string dump;
    // The blocks are alike but for the number in the heading. Given to a MachineScope as cpuid.txt
    // they make a machine with processors 0 to 3, whose full mask is 0xF.
    for (int i = 0; i < 4; ++i)
        dump += "------[ CPUID Registers / Logical CPU #" + std::to_string(i) +
                " ]------\nCPUID 00000000: 0000000D-756E6547-6C65746E-49656E69\n"
                "CPUID 00000001: 000306A9-00100800-7FBAE3FF-BFEBFBFF\n";
    return dump;
}

// Leaves through ExitThread with the mutex still held, so the code 7 comes from that call and not
// from a return. The wait does not block, so the mutex must be free when the thread starts.
DWORD TakeAndExit(LPVOID mutex) {
    WaitForSingleObject(static_cast<HANDLE>(mutex), 0);
    ExitThread(7);
}

}  // namespace

TEST(Threads, SuspendedStartExitCodeAndWait) {
    MachineScope m;
    g_ran = 0;
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, Count, reinterpret_cast<LPVOID>(42), CREATE_SUSPENDED, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    // A suspended thread must neither signal its handle nor run any of its routine, so this short
    // wait has to run out and the counter has to stay at zero.
    EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
    EXPECT_EQ(g_ran, 0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // The answer is the suspend count before the call: 1 for a thread created suspended. After its
    // end the same call answers 0, and on the closed handle it answers -1, so failure cannot be
    // taken for a count.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(g_ran, 1);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(ResumeThread(t), 0u);
    EXPECT_TRUE(CloseHandle(t));
    EXPECT_EQ(ResumeThread(t), static_cast<DWORD>(-1));
    // Without a start routine no thread is made, and the failure shows as a null handle.
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

TEST(Threads, AffinityBindsTheThreadToItsLowestProcessor) {
    MachineScope m("", {{"cpuid.txt", FourProcessors()}});
    ASSERT_NE(m.Get(), nullptr) << m.Error();
    EXPECT_EQ(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), 4u);
    EXPECT_EQ(GetActiveProcessorGroupCount(), 1);
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    EXPECT_EQ(system, 0xFu);

    int where = -1;
    // Created suspended so that the mask is in place before WhereAmI asks for its processor; a
    // running thread could have answered too early.
    HANDLE t = CreateThread(nullptr, 0, WhereAmI, &where, CREATE_SUSPENDED, nullptr);
    // 0xC is binary 1100, processors 2 and 3. The thread is bound to the lower one, which is why
    // it reports 2 once it runs.
    EXPECT_EQ(SetThreadAffinityMask(t, 0xC), 0xFu);  // answers the previous mask
    EXPECT_EQ(SetThreadAffinityMask(t, 0x10), 0u);   // no fifth processor
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(SetThreadAffinityMask(t, 0), 0u);
    GROUP_AFFINITY g{};
    // The two refused masks, 0x10 and 0, must have left the thread's affinity alone, so the last
    // accepted mask is still read back.
    EXPECT_TRUE(GetThreadGroupAffinity(t, &g));
    EXPECT_EQ(g.Mask, 0xCu);
    EXPECT_EQ(g.Group, 0);
    ResumeThread(t);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    EXPECT_EQ(where, 2);

    // The calling thread itself, through the group call; group 1 does not exist.
    std::thread([] {
        // Done on a short-lived thread so that the binding does not stay on the thread that runs
        // the tests. Mask 0x8 is bit 3, hence processor 3, and the refused call for group 1 must
        // not move it.
        GROUP_AFFINITY one{};
        one.Mask = 0x8;
        EXPECT_TRUE(SetThreadGroupAffinity(GetCurrentThread(), &one, nullptr));
        EXPECT_EQ(win32::CurrentLogicalProcessor(), 3);
        one.Group = 1;
        EXPECT_FALSE(SetThreadGroupAffinity(GetCurrentThread(), &one, nullptr));
        EXPECT_EQ(win32::CurrentLogicalProcessor(), 3);
    }).join();
}

TEST(Threads, ExitThreadEndsWithItsCodeAndAbandonsWhatItHeld) {
    MachineScope m;
    // Created without an owner, so the thread can take it with a wait of zero.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, TakeAndExit, mutex, 0, nullptr);
    // The exit code and the state of the mutex mean something only once the thread has ended, so a
    // failed wait stops the test here.
    ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 7u);
    // Abandoned on the thread's way out, before its handle was signalled.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
    // A wait that answers WAIT_ABANDONED still gives the mutex to the waiter, so this thread owns
    // it now and has to release it.
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    CloseHandle(t);
}

// A thread blocked in a call that waits for a peer (the open of a named
// pipe without a writer) is let go: the call fails as interrupted. A thread
// that has ended has nothing to cancel.
TEST(Threads, CancelSynchronousIoInterruptsABlockedOpen) {
    MachineScope m;
    char pattern[] = "/tmp/kelo-cancel-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // Static because the thread routine below must convert to a plain function pointer: its lambda
    // can capture nothing and reaches only names of static storage.
    static std::string pipe;
    pipe = std::string(pattern) + "/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    static std::atomic<int> opened{0}, failure{0};
    // The statics keep their values if the test is repeated in the same process, so both start
    // afresh each time.
    opened = 0;
    failure = 0;
    HANDLE t = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
        // Set just before the open, not inside it. An interruption sent between the two finds
        // nothing to interrupt, so one request alone would not be enough.
        opened = 1;
        const int fd = open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
        // The error number is kept at once, on the thread that made the call, since errno belongs
        // to each thread.
        failure = fd < 0 ? errno : 0;
        if (fd >= 0) close(fd);
        return 0;
    }, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    // Real time: the thread waits in the kernel, not on the machine's clock.
    // The interruption is sent again until it lands inside the open.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The zero wait only asks whether the thread has ended; the pause between rounds is real time
    // too. After 30 s the loop gives up, so a cancellation that never works cannot hang the test
    // here.
    while (WaitForSingleObject(t, 0) == WAIT_TIMEOUT && std::chrono::steady_clock::now() < until) {
        if (opened) CancelSynchronousIo(t);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WaitForSingleObject(t, 0) == WAIT_TIMEOUT) {
        // Opening a named pipe for reading blocks until a writer comes, so this open is the
        // missing peer. The descriptor stays open until the thread has ended, and the failure is
        // already recorded by then.
        const int writer = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);  // lets the thread go
        ADD_FAILURE() << "the open was not interrupted";
        WaitForSingleObject(t, INFINITE);
        close(writer);
    }
    EXPECT_EQ(failure, EINTR);
    EXPECT_FALSE(CancelSynchronousIo(t));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    CloseHandle(t);
    // The pipe goes first, because rmdir removes only an empty directory.
    unlink(pipe.c_str());
    rmdir(pattern);
}

TEST(Threads, PriorityAndDescription) {
    MachineScope m;
    HANDLE self = GetCurrentThread();
    EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(self, THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_HIGHEST);
    // 7 is not among the accepted priorities. The call must fail and not round it to the nearest
    // one.
    EXPECT_FALSE(SetThreadPriority(self, 7));
    // The thread that runs the tests goes on after this one, so its priority is put back, as is
    // the priority class further down.
    EXPECT_TRUE(SetThreadPriority(self, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(SetThreadDescription(self, u"CPU 0"), 0);
    // A value that is no thread handle must give the special error value, as zero would read as
    // the normal priority.
    EXPECT_EQ(GetThreadPriority(reinterpret_cast<HANDLE>(0x5)), THREAD_PRIORITY_ERROR_RETURN);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), NORMAL_PRIORITY_CLASS);
    EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS));
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), REALTIME_PRIORITY_CLASS);
    EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 3));
    EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS));
    EXPECT_NE(GetCurrentThreadId(), 0u);
}

TEST(Time, EveryCounterFollowsTheMachineClock) {
    MachineScope m;  // virtual, 1000 times real time
    LARGE_INTEGER f{}, c0{}, c1{};
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 10000000);
    DWORD t0 = GetTickCount();
    ULONGLONG t64 = GetTickCount64();
    DWORD mm = timeGetTime();
    QueryPerformanceCounter(&c0);
    auto real = std::chrono::steady_clock::now();
    Sleep(15000);
    // Measured on the real clock: 15 s at 1000 times real time take about 15 ms. The bound of 5 s
    // allows for a busy host and is still well below a sleep in real time.
    auto realMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - real).count();
    QueryPerformanceCounter(&c1);
    EXPECT_LT(realMs, 5000);
    // A fresh machine's clock starts at zero and each read moves it 1 us:
    // the counters are exact.
    EXPECT_EQ(t0, 0u);
    // The few reads in between move the clock by microseconds only, far less than one millisecond,
    // so the millisecond counters still differ by exactly 15000.
    EXPECT_EQ(GetTickCount() - t0, 15000u);
    EXPECT_EQ(GetTickCount64() - t64, 15000u);
    EXPECT_EQ(timeGetTime() - mm, 15000u);
    // At 10 MHz a millisecond is 10000 ticks, so the sleep gives 150000000. The 10 more are the
    // microsecond by which a read itself moves the clock.
    EXPECT_EQ(c1.QuadPart - c0.QuadPart, 15000LL * 10000 + 10);
}

TEST(SystemFacts, VersionRecordsOfEachSystem) {
    // One profile and what a program must read on it. The two rows for version 4.0 differ only in
    // the service pack, which alone decides whether the longer record is accepted.
    struct VersionCase {
        const char* environment;
        DWORD platform, major, minor;
        bool extended;  // the 156-byte record is accepted
    };
    const VersionCase cases[] = {
        // environment                                                       platform major minor extended
        {R"({})", 2, 10, 0, true},
        {R"({"platform": "9x", "major": 4, "minor": 10, "build": 2222})", 1, 4, 10, false},
        {R"({"major": 4, "minor": 0, "service_pack": "Service Pack 3"})", 2, 4, 0, false},
        {R"({"major": 4, "minor": 0, "service_pack": "Service Pack 6"})", 2, 4, 0, true},
        {R"({"major": 6, "minor": 1, "service_pack": "Service Pack 1"})", 2, 6, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        MachineScope m(std::string(R"({"environment": )") + c.environment + "}");
        ASSERT_NE(m.Get(), nullptr) << m.Error();
        OSVERSIONINFOEXA ex{};
        // The caller states by this size which record it passes: 156 bytes for the extended one,
        // 148 for the plain one. The plain one must work on every system listed, as it is what a
        // program falls back to.
        ex.dwOSVersionInfoSize = sizeof ex;
        EXPECT_EQ(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)) != 0, c.extended);
        OSVERSIONINFOA plain{};
        plain.dwOSVersionInfoSize = sizeof plain;
        ASSERT_TRUE(GetVersionExA(&plain));
        EXPECT_EQ(plain.dwPlatformId, c.platform);
        EXPECT_EQ(plain.dwMajorVersion, c.major);
        EXPECT_EQ(plain.dwMinorVersion, c.minor);
        if (c.extended) {
            // Looked at only where the extended call succeeded, since a refused call has filled in
            // nothing to compare.
            EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
        }
    }
    MachineScope m;
    OSVERSIONINFOA wrong{};
    // 100 is the size of neither record, so the call is refused whatever the system.
    wrong.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExA(&wrong));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SystemFacts, ProcessorViewUnderWow64) {
    // Sets what the process is told against what the hardware is. The two differ only for a 32-bit
    // process on a 64-bit system; a process machine of 0 means that it runs natively, without
    // Wow64.
    struct ArchCase {
        const char* environment;
        WORD seen, native;
        BOOL wow64;
        USHORT processMachine, nativeMachine;
    };
    const ArchCase cases[] = {
        // environment                         seen by the process             native                          wow64  process  native
        {R"({"arch": "x64"})", PROCESSOR_ARCHITECTURE_INTEL, PROCESSOR_ARCHITECTURE_AMD64, TRUE, 0x14C, 0x8664},
        {R"({"arch": "x86"})", PROCESSOR_ARCHITECTURE_INTEL, PROCESSOR_ARCHITECTURE_INTEL, FALSE, 0, 0x14C},
        {R"({"arch": "ia64"})", PROCESSOR_ARCHITECTURE_INTEL, PROCESSOR_ARCHITECTURE_IA64, TRUE, 0x14C, 0x200},
        {R"({"arch": "x64", "wow64": false})", PROCESSOR_ARCHITECTURE_AMD64, PROCESSOR_ARCHITECTURE_AMD64, FALSE, 0, 0x8664},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        MachineScope m(std::string(R"({"environment": )") + c.environment + "}");
        ASSERT_NE(m.Get(), nullptr) << m.Error();
        SYSTEM_INFO seen{}, native{};
        GetSystemInfo(&seen);
        GetNativeSystemInfo(&native);
        EXPECT_EQ(seen.u.s.wProcessorArchitecture, c.seen);
        EXPECT_EQ(native.u.s.wProcessorArchitecture, c.native);
        EXPECT_EQ(seen.dwNumberOfProcessors, 1u);  // no identification dump: one processor
        // Starts as neither TRUE nor FALSE, so the comparison also fails if the call succeeds
        // without writing its answer. The two machine values below start at 1, which no row
        // expects, for the same reason.
        BOOL wow64 = -1;
        EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
        EXPECT_EQ(wow64, c.wow64);
        USHORT process = 1, nativeMachine = 1;
        EXPECT_TRUE(IsWow64Process2(GetCurrentProcess(), &process, &nativeMachine));
        EXPECT_EQ(process, c.processMachine);
        EXPECT_EQ(nativeMachine, c.nativeMachine);
    }
}

TEST(SystemFacts, MemoryComputerNameAndTemporaryDirectory) {
    MachineScope m(R"({"environment": {"memory_mb": 16384, "memory_avail_mb": 4096, "computer_name": "bench-pc.lab"}})");
    MEMORYSTATUSEX ex{};
    ex.dwLength = sizeof ex;
    ASSERT_TRUE(GlobalMemoryStatusEx(&ex));
    EXPECT_EQ(ex.ullTotalPhys, 16384ull << 20);
    EXPECT_EQ(ex.ullAvailPhys, 4096ull << 20);
    // The share in use: (16384 - 4096) / 16384 is 75 percent.
    EXPECT_EQ(ex.dwMemoryLoad, 75u);
    // The length must be that of the record, 64 bytes; any other is refused before anything is
    // filled in.
    ex.dwLength = 60;
    EXPECT_FALSE(GlobalMemoryStatusEx(&ex));
    MEMORYSTATUS old{};
    GlobalMemoryStatus(&old);
    EXPECT_EQ(old.dwTotalPhys, 0xFFFFFFFFu);  // the 32-bit record cannot say 16 GiB

    char name[16] = {};
    // Size goes in as the room and comes out as the length. The name is cut at its dot and put in
    // capitals, BENCH-PC: too little room answers 9, with the terminator, while success answers 8,
    // without it.
    DWORD size = 4;
    EXPECT_FALSE(GetComputerNameA(name, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, 9u);
    size = sizeof name;
    EXPECT_TRUE(GetComputerNameA(name, &size));
    EXPECT_STREQ(name, "BENCH-PC");
    EXPECT_EQ(size, 8u);

    // The profile names none: this user's own directory, 0700, with a trailing separator.
    char temp[MAX_PATH] = {};
    DWORD n = GetTempPathA(sizeof temp, temp);
    // Must hold before the last character is looked at, because with a length of 0 the index n - 1
    // would lie outside the buffer.
    ASSERT_GT(n, 1u);
    EXPECT_EQ(n, std::strlen(temp));
    EXPECT_EQ(temp[n - 1], '/');
    struct stat st {};
    ASSERT_EQ(stat(temp, &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_uid, geteuid());
    // On success the length leaves out the terminator, but the size needed counts it, hence one
    // more than before.
    EXPECT_EQ(GetTempPathA(2, temp), n + 1);  // too small: the size needed
}

TEST(SystemFacts, TemporaryDirectoryOfTheProfileMustBePrivate) {
    char pattern[] = "/tmp/kelo-temp-XXXXXX";
    std::string base = mkdtemp(pattern);
    {
        MachineScope m(R"({"temp_dir": ")" + base + R"(/new"})");
        char temp[MAX_PATH] = {};
        // The 5 are the characters of "/new/", with the separator that the layer adds. The test
        // itself makes only the base directory and leaves the one below it to the layer.
        EXPECT_EQ(GetTempPathA(sizeof temp, temp), base.size() + 5);
        EXPECT_EQ(std::string(temp), base + "/new/");
    }
    // Done between the two machines: the first found no directory there, the second finds one that
    // is open to everybody and must not use it.
    chmod((base + "/new").c_str(), 0777);
    {
        MachineScope m(R"({"temp_dir": ")" + base + R"(/new"})");
        char temp[MAX_PATH] = {};
        EXPECT_EQ(GetTempPathA(sizeof temp, temp), 0u);  // others may write there: refused
    }
    rmdir((base + "/new").c_str());
    rmdir(base.c_str());
}

TEST(Modules, ByNameWithoutCaseOrExtension) {
    MachineScope m;
    HMODULE k = LoadLibraryA("kernel32.dll");
    ASSERT_NE(k, nullptr);
    // One module has one handle however it is spelled: in capitals, without its extension or with
    // a path in front.
    EXPECT_EQ(LoadLibraryA("KERNEL32"), k);
    EXPECT_EQ(GetModuleHandleA("C:\\Windows\\System32\\Kernel32.DLL"), k);
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
    EXPECT_EQ(LoadLibraryA("atiadlxx.dll"), nullptr);  // not a library of this layer
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    using GetTickCountFn = DWORD (*)();
    auto tick = reinterpret_cast<GetTickCountFn>(GetProcAddress(k, "GetTickCount"));
    ASSERT_NE(tick, nullptr);
    // Calls the entry through the pointer. It reads the same machine clock as the direct call, so
    // the direct read that follows can be no smaller.
    DWORD through = tick();
    EXPECT_LE(through, GetTickCount());
    EXPECT_EQ(GetProcAddress(k, "gettickcount"), nullptr);  // entry names keep their case
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // A small number in place of the name is how Windows programs ask for an entry by ordinal. It
    // must be recognised as such and never read as a string.
    EXPECT_EQ(GetProcAddress(k, reinterpret_cast<LPCSTR>(1)), nullptr);  // no ordinals
    EXPECT_NE(GetProcAddress(LoadLibraryA("advapi32"), "AllocateAndInitializeSid"), nullptr);
    EXPECT_NE(GetProcAddress(LoadLibraryA("winmm"), "timeGetTime"), nullptr);
    EXPECT_TRUE(FreeLibrary(k));
}

TEST(Modules, EntryPointsExistFromTheirSystemOn) {
    // Each flag tells whether GetProcAddress finds that entry on the system of the profile.
    // Programs decide by this what they may call, so an entry that shows up too early would send
    // them down a path the real system lacks.
    struct SinceCase {
        const char* environment;
        bool searchMode, groups, wow64Process2, isWow64;
    };
    const SinceCase cases[] = {
        // environment                                          safe search  groups  IsWow64Process2  IsWow64Process
        {R"({"platform": "9x", "major": 4, "minor": 10})", false, false, false, false},
        {R"({"major": 5, "minor": 1, "arch": "x86"})", false, false, false, true},
        {R"({"major": 6, "minor": 0})", false, false, false, true},
        {R"({"major": 6, "minor": 1})", true, true, false, true},
        {R"({"major": 10, "minor": 0})", true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        MachineScope m(std::string(R"({"environment": )") + c.environment + "}");
        HMODULE k = GetModuleHandleA("kernel32");
        EXPECT_EQ(GetProcAddress(k, "SetSearchPathMode") != nullptr, c.searchMode);
        EXPECT_EQ(GetProcAddress(k, "GetActiveProcessorGroupCount") != nullptr, c.groups);
        // Shares its flag with the entry above, as both first exist in version 6.1.
        EXPECT_EQ(GetProcAddress(k, "SetThreadGroupAffinity") != nullptr, c.groups);
        EXPECT_EQ(GetProcAddress(k, "IsWow64Process2") != nullptr, c.wow64Process2);
        EXPECT_EQ(GetProcAddress(k, "IsWow64Process") != nullptr, c.isWow64);
        // Present in every row, so a null pointer above means a missing entry and not a module
        // that was not found.
        EXPECT_NE(GetProcAddress(k, "CreateMutexA"), nullptr);
    }
}

TEST(Modules, TestsCanHideAModuleOrOneEntry) {
    MachineScope m;
    HMODULE advapi = LoadLibraryA("advapi32");
    // The name is matched without regard to case or extension, so this also reaches the handle
    // that was loaded as "advapi32". The other entries of the module stay visible.
    win32::testing::HideExport("ADVAPI32.DLL", "AddAce");
    EXPECT_EQ(GetProcAddress(advapi, "AddAce"), nullptr);
    EXPECT_NE(GetProcAddress(advapi, "FreeSid"), nullptr);
    win32::testing::HideModule("advapi32");
    EXPECT_EQ(LoadLibraryA("advapi32.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleA("advapi32"), nullptr);
    EXPECT_EQ(GetProcAddress(advapi, "FreeSid"), nullptr);  // also through a handle taken before
    // Takes back both the hidden entry and the hidden module: the old handle is given out again
    // and AddAce is found through it.
    win32::testing::ResetModules();
    EXPECT_EQ(LoadLibraryA("advapi32"), advapi);
    EXPECT_NE(GetProcAddress(advapi, "AddAce"), nullptr);
}

TEST(Security, RecordsAreTheWindowsByteLayouts) {
    PSID everyone = nullptr;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    const BYTE sid[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};  // S-1-1-0
    // A SID takes 8 bytes and 4 more for each sub-authority, so one with a single sub-authority
    // has 12.
    ASSERT_EQ(GetLengthSid(everyone), sizeof sid);
    EXPECT_EQ(std::memcmp(everyone, sid, sizeof sid), 0);

    alignas(4) BYTE buffer[40];
    // The fill makes bytes that are never written stand out: the zeros expected below must have
    // been put there by the calls and not be left over by chance.
    std::memset(buffer, 0xCC, sizeof buffer);
    auto* acl = reinterpret_cast<PACL>(buffer);
    ASSERT_TRUE(InitializeAcl(acl, 32, ACL_REVISION));  // SID length + 20, as the library sizes it
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 0x1F0001, everyone));
    const BYTE expected[] = {
        2, 0, 32, 0, 1, 0, 0, 0,                   // revision, size 32, one ACE
        0, 0, 20, 0, 0x01, 0x00, 0x1F, 0x00,       // allowed, flags 0, size 20, mask 0x1F0001
        1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,        // S-1-1-0
    };
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
    // A second ACE does not fit into what is left.
    EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, 0x1F0001, everyone));

    SECURITY_DESCRIPTOR sd{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    SECURITY_ATTRIBUTES sa{12, &sd, FALSE};
    // The attributes point to the descriptor, so each change to its DACL below is seen through the
    // same record.
    EXPECT_FALSE(win32::GrantsEveryone(&sa));  // no DACL: the default, the creator only
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
    EXPECT_TRUE(win32::GrantsEveryone(&sa));  // a null DACL lets everybody in
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    EXPECT_TRUE(win32::GrantsEveryone(&sa));

    // Administrators only: not every account.
    PSID admins = nullptr;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &admins));
    // Room to spare: with two sub-authorities the SID has 16 bytes, its entry 24, and the list
    // with its header 32.
    alignas(4) BYTE adminBuffer[64];
    auto* adminAcl = reinterpret_cast<PACL>(adminBuffer);
    ASSERT_TRUE(InitializeAcl(adminAcl, sizeof adminBuffer, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(adminAcl, ACL_REVISION, 0x1F0001, admins));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, adminAcl, FALSE));
    EXPECT_FALSE(win32::GrantsEveryone(&sa));
    // The entry holds the SID's bytes themselves, as the comparison above shows, so the list does
    // not depend on this allocation. A null answer means that it was freed.
    EXPECT_EQ(FreeSid(everyone), nullptr);
    FreeSid(admins);
}

TEST(SystemFacts, ProcessorRelationshipsAsThe32BitProgramReadsThem) {
    MachineScope m("", {{"cpuid.txt", FourProcessors()}});
    ASSERT_NE(m.Get(), nullptr) << m.Error();
    // Enough for the group record alone but not for both, so the first call must fail and only
    // report the length needed.
    std::vector<BYTE> buffer(76);
    DWORD length = static_cast<DWORD>(buffer.size());
    ASSERT_FALSE(GetLogicalProcessorInformationEx(RelationAll, buffer.data(), &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_EQ(length, 120u);  // one NUMA node (44) and the group record (76)
    buffer.resize(length);
    ASSERT_TRUE(GetLogicalProcessorInformationEx(RelationAll, buffer.data(), &length));
    // Puts the value together from single bytes, lowest first, at the offsets of the 32-bit
    // layout, so the check does not lean on how this build lays out the structures.
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(buffer[at] | buffer[at + 1] << 8 | buffer[at + 2] << 16 | buffer[at + 3] << 24);
    };
    EXPECT_EQ(u32(0), 1u);    // NUMA node
    EXPECT_EQ(u32(4), 44u);
    // Each record starts with 8 bytes of relationship and size; the node's number and reserved
    // bytes take 24 more, which puts the mask at 32.
    EXPECT_EQ(u32(32), 0xFu);  // its group's mask
    // The second record starts where the first one's size says it ends, at 44, which is how a
    // reader walks the list.
    EXPECT_EQ(u32(44), 4u);    // group relationship
    EXPECT_EQ(u32(48), 76u);
    // Within the second record 8 bytes of header and 24 of group counts come before the entry of
    // group 0; its first byte is the maximum count and the next the active one.
    EXPECT_EQ(buffer[44 + 32 + 1], 4);  // active processors of group 0
    // No buffer and a length of zero is the way to ask for the size. Only the NUMA node is wanted
    // here, so 44 comes back and not 120.
    length = 0;
    EXPECT_FALSE(GetLogicalProcessorInformationEx(RelationNumaNode, nullptr, &length));
    EXPECT_EQ(length, 44u);
}

TEST(SystemFacts, ProcessorTimesPerProcessor) {
    // Asks twice, as programs do: without a buffer for the size, then with exactly that much room.
    // The vector's length therefore tells how many 48-byte records there are.
    auto times = [](std::vector<BYTE>* out) {
        ULONG needed = 0;
        EXPECT_EQ(NtQuerySystemInformation(SystemProcessorPerformanceInformation, nullptr, 0, &needed),
                  STATUS_INFO_LENGTH_MISMATCH);
        out->assign(needed, 0);
        return NtQuerySystemInformation(SystemProcessorPerformanceInformation, out->data(), needed, &needed);
    };
    auto u64 = [](const std::vector<BYTE>& b, size_t at) {
        uint64_t v = 0;
        // The lowest byte comes first in the record, so the loop starts at the highest and shifts
        // each one in.
        for (int i = 7; i >= 0; --i) v = v << 8 | b[at + i];
        return v;
    };
    std::vector<BYTE> b;
    {
        MachineScope m("", {{"cpuid.txt", FourProcessors()}});
        Sleep(1000);
        ASSERT_EQ(times(&b), STATUS_SUCCESS);
        ASSERT_EQ(b.size(), 4u * 48);
        // The last of the four records starts at 3 * 48 = 144. Times count in units of 100 ns, so
        // the second slept on the machine's clock is 1000 * 10000 units.
        EXPECT_GE(u64(b, 48 * 3), 1000u * 10000);       // idle all the time
        EXPECT_EQ(u64(b, 48 * 3 + 8), u64(b, 48 * 3));  // kernel time includes idle
        EXPECT_EQ(NtQuerySystemInformation(2, b.data(), 48, nullptr), STATUS_INVALID_INFO_CLASS);
    }
    // The block above has ended, so its virtual machine is gone before the host takes its place.
    machine::SetCurrent(machine::MakeHost());
    ASSERT_EQ(times(&b), STATUS_SUCCESS);
    EXPECT_EQ(b.size(), 48u * GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    EXPECT_GE(u64(b, 8), u64(b, 0));  // kernel >= idle on the host too
    EXPECT_GT(u64(b, 8) + u64(b, 16), 0u);
    // The host was set by hand and no scope removes it, so it is taken away here before another
    // test runs.
    machine::SetCurrent(nullptr);
}

TEST(Modules, EveryEntryTheLibraryLoadsByNameIsThereOnWindows10) {
    MachineScope m;
    struct Entry {
        const char* module;
        const char* name;
    };
    const Entry entries[] = {
        // module     name
        {"kernel32", "SetSearchPathMode"},
        {"kernel32", "GetNativeSystemInfo"},
        {"kernel32", "GetLogicalProcessorInformationEx"},
        {"kernel32", "GetActiveProcessorGroupCount"},
        {"kernel32", "GetActiveProcessorCount"},
        {"kernel32", "GetThreadGroupAffinity"},
        {"kernel32", "SetThreadGroupAffinity"},
        {"kernel32", "SetThreadDescription"},
        {"kernel32", "IsWow64Process"},
        {"kernel32", "IsWow64Process2"},
        {"kernel32", "SetProcessAffinityMask"},
        {"kernel32", "GetProcessAffinityMask"},
        {"kernel32", "GlobalMemoryStatusEx"},
        {"ntdll", "NtQuerySystemInformation"},
        {"advapi32", "AllocateAndInitializeSid"},
        {"advapi32", "FreeSid"},
        {"advapi32", "GetLengthSid"},
        {"advapi32", "InitializeAcl"},
        {"advapi32", "InitializeSecurityDescriptor"},
        {"advapi32", "SetSecurityDescriptorDacl"},
        {"advapi32", "AddAce"},
        {"kernel32", "GetSystemFirmwareTable"},
        {"setupapi", "SetupDiGetClassDevsA"},
        {"setupapi", "SetupDiEnumDeviceInfo"},
        {"setupapi", "SetupDiGetDeviceRegistryPropertyA"},
        {"setupapi", "SetupDiDestroyDeviceInfoList"},
        {"wininet", "InternetOpenA"},
        {"wininet", "InternetConnectA"},
        {"wininet", "HttpOpenRequestA"},
        {"wininet", "HttpSendRequestA"},
        {"wininet", "InternetReadFile"},
        {"wininet", "InternetCloseHandle"},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        HMODULE module = LoadLibraryA(e.module);
        // A missing module ends the test at once, while a missing entry is only noted, so that one
        // run can name several. The trace gives the entry's name in both cases.
        ASSERT_NE(module, nullptr);
        EXPECT_NE(GetProcAddress(module, e.name), nullptr);
    }
}
