// Named mutexes across processes (fork) and threads, on the layer alone.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <sched.h>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/win32/windows.h"
#include "tests/foundation/machine_scope.h"
#include "tests/support/child_process.h"

using foundation::GlobalMutexFile;
using foundation::MachineScope;
using foundation::UniqueName;

namespace {

using testsupport::Child;
using testsupport::kChildBound;

// Once a child of this test hung, no further one is started: each would
// wait out a bound of its own, and together they could pass the test's
// limit.
bool g_childHung = false;

// Forks a child that runs `body`; not started, the test failed with why,
// when it may not be forked or a child hung before.
Child Fork(const std::function<int()>& body) {
    if (g_childHung) {
        ADD_FAILURE() << "no child started: an earlier child of this test hung";
        return Child();
    }
    Child child = Child::ForkBody(body);
    if (!child.Started()) ADD_FAILURE() << child.Error();
    return child;
}

// Waits for the child's end within the bound: false, the test failed with
// what it was doing, when it had to be killed.
bool Reap(Child& child, int* code) {
    if (!child.Started()) return false;
    if (child.Wait(kChildBound, code)) return true;
    g_childHung = true;
    ADD_FAILURE() << child.Error();
    return false;
}

// Reads the child's one-byte answer on `fd` within the bound; past it the
// test fails with what the child was doing, and the child is killed.
std::string Answer(Child& child, int fd) {
    std::string said;
    if (child.Started() && !testsupport::ReadToEnd(fd, kChildBound, &said, 1)) {
        g_childHung = true;
        ADD_FAILURE() << "the child did not answer: " << testsupport::DescribeProcess(child.Pid());
        child.Kill();
    }
    return said;
}

// Runs `body` in a child process and answers its exit status (or -1, the
// test failed with why).
template <class F>
int InChild(F body) {
    Child child = Fork([&] { return body(); });
    int code = -1;
    return Reap(child, &code) ? code : -1;
}

// A child process that owns the named mutex until Stop.
class Holder {
public:
    explicit Holder(const std::string& name) {
        if (pipe2(ready_, O_CLOEXEC) != 0 || pipe2(release_, O_CLOEXEC) != 0) return;
        child_ = Fork([&] {
            close(ready_[0]);
            close(release_[1]);
            HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
            char c = WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 'y' : 'n';
            (void)!write(ready_[1], &c, 1);
            (void)!read(release_[0], &c, 1);
            ReleaseMutex(h);
            return 0;
        });
        close(ready_[1]);
        close(release_[0]);
        ready_[1] = release_[0] = -1;
        held_ = Answer(child_, ready_[0]) == "y";
    }
    ~Holder() { Stop(); }
    bool Held() const { return held_; }
    void Stop() {
        if (child_.Started()) {
            (void)!write(release_[1], "x", 1);
            int code = -1;
            Reap(child_, &code);
        }
        for (int* fd : {&ready_[0], &ready_[1], &release_[0], &release_[1]}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }

private:
    Child child_;
    int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
    bool held_ = false;
};

int64_t RealMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Whether the calling process may open the file for writing.
bool OpensForWriting(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A child process that runs `body` and then stays until it is killed.
// Answers it once `body` answered true in it, else a child not started (the
// test failed with why).
template <class F>
Child StartChild(F body) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return Child();
    Child child = Fork([&] {
        close(ready[0]);
        char v = body() ? 'y' : 'n';
        (void)!write(ready[1], &v, 1);
        for (;;) pause();
        return 0;
    });
    close(ready[1]);
    if (Answer(child, ready[0]) != "y") child.Kill();
    close(ready[0]);
    return child;
}

// A child process that owns the named mutex until it is killed.
Child StartOwner(const std::string& name) {
    return StartChild([&] {
        HANDLE c = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
        return c && WaitForSingleObject(c, 0) == WAIT_OBJECT_0;
    });
}

// Kills a child with SIGKILL and reaps it: afterwards it is gone for good.
void KillAndReap(Child& child) {
    if (!child.Started()) return;
    kill(child.Pid(), SIGKILL);
    int code = -1;
    Reap(child, &code);
}

// The mapping count of this process.
int MappingCount() {
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);) ++n;
    return n;
}

// The open file descriptors of this process.
int DescriptorCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Runs f on a thread of its own and returns once that thread is gone. A join
// returns when the thread has ended, a moment before the kernel has removed
// it; a waiter that looks in that moment still finds the owner alive. So
// wait for the removal itself.
template <class F>
void OnThreadThatEnds(F f) {
    std::atomic<pid_t> tid{0};
    std::thread([&] {
        f();
        tid = static_cast<pid_t>(syscall(SYS_gettid));
    }).join();
    while (syscall(SYS_tgkill, getpid(), tid.load(), 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST(NamedMutex, OwnerProcessDyingLeavesItAbandonedToTheNextWaiter) {
    MachineScope m;
    std::string name = "Global\\" + UniqueName("abandon");
    HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(h, nullptr);
    int child = InChild([&] {
        HANDLE c = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
        return c && WaitForSingleObject(c, 0) == WAIT_OBJECT_0 ? 0 : 1;  // exits owning it
    });
    ASSERT_EQ(child, 0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_ABANDONED);
    // The waiter owns it now, once.
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_FALSE(ReleaseMutex(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(h));
    CloseHandle(h);
}

TEST(NamedMutex, OwnerThreadEndingLeavesItAbandoned) {
    MachineScope m;
    HANDLE h = CreateMutexA(nullptr, FALSE, UniqueName("thread").c_str());
    OnThreadThatEnds([h] { EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0); });
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(h));
    CloseHandle(h);
}

TEST(NamedMutex, TimeOutOnTheRealClock) {
    MachineScope m(R"({"time_scale": 1})");
    ASSERT_FALSE(m.Get()->clock->IsVirtual());
    std::string name = UniqueName("real");
    Holder holder(name);
    ASSERT_TRUE(holder.Held());
    HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(h, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(h, 150), WAIT_TIMEOUT);
    EXPECT_GE(RealMs(start), 145);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    holder.Stop();
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    ReleaseMutex(h);
    CloseHandle(h);
}

// The holder is another process: the wait runs at most 1000 times faster
// than real time, and 15 s take at least 15 ms.
TEST(NamedMutex, TimeOutOnTheVirtualClockTakesLittleRealTime) {
    MachineScope m;
    ASSERT_TRUE(m.Get()->clock->IsVirtual());
    std::string name = UniqueName("virtual");
    Holder holder(name);
    ASSERT_TRUE(holder.Held());
    HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    auto start = std::chrono::steady_clock::now();
    uint64_t before = m.Get()->clock->NowNs();
    EXPECT_EQ(WaitForSingleObject(h, 15000), WAIT_TIMEOUT);
    // The machine's clock saw the whole time-out, to the nanosecond.
    EXPECT_EQ(m.Get()->clock->NowNs() - before, 15000ull * 1000000 + machine::Clock::kReadStepNs);
    EXPECT_LT(RealMs(start), 5000);
    CloseHandle(h);
}

TEST(NamedMutex, RecursiveForTheOwnerAndReleasedOnlyByIt) {
    MachineScope m;
    std::string name = UniqueName("recursive");
    HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);

    auto otherProcessGetsIt = [&] {
        return InChild([&] {
            HANDLE c = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
            DWORD r = WaitForSingleObject(c, 0);
            if (r == WAIT_OBJECT_0) ReleaseMutex(c);
            return r == WAIT_OBJECT_0 ? 1 : 0;
        });
    };

    // Another thread may not release it, and that changes nothing.
    std::thread([h] {
        EXPECT_FALSE(ReleaseMutex(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    }).join();
    EXPECT_EQ(otherProcessGetsIt(), 0);

    // Three acquisitions need three releases.
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_EQ(otherProcessGetsIt(), 0);
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_FALSE(ReleaseMutex(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_EQ(otherProcessGetsIt(), 1);
    CloseHandle(h);
}

TEST(NamedMutex, NamesAndTheirNameSpaces) {
    MachineScope m;
    std::string base = UniqueName("names");
    // Opening what does not exist.
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, base.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HANDLE a = CreateMutexA(nullptr, FALSE, base.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE b = CreateMutexA(nullptr, TRUE, base.c_str());  // exists: not taken
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(ReleaseMutex(b));

    // A plain name is the session's ("Local\"); "Global\" is another object.
    HANDLE local = OpenMutexA(SYNCHRONIZE, FALSE, ("Local\\" + base).c_str());
    EXPECT_NE(local, nullptr);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, ("Global\\" + base).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // No further level below a name space.
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, ("Global\\x\\" + base).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    // The last handle closed, the name is gone.
    for (HANDLE x : {a, b, local}) EXPECT_TRUE(CloseHandle(x));
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, base.c_str()), nullptr);
    EXPECT_FALSE(CloseHandle(a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A descriptor that lets everyone in and none at all give the same page:
// the account's alone, in the account's folder that no other account may
// enter. Another account finds neither name, and cannot reach the pages.
TEST(NamedMutex, PagesAreTheAccountsAloneWhateverTheDescriptor) {
    MachineScope m;
    auto modeOf = [&](const std::string& name) {
        struct stat st {};
        return stat(GlobalMutexFile(m, name).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    };

    // Everyone (S-1-1-0) allowed every mutex right.
    PSID everyone = nullptr;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    // Freed however the case is left (a failed assertion, its re-run).
    const std::unique_ptr<void, PVOID (*)(PSID)> freed(everyone, FreeSid);
    alignas(8) BYTE aclBuffer[64] = {};
    auto* acl = reinterpret_cast<PACL>(aclBuffer);
    ASSERT_TRUE(InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, MUTEX_ALL_ACCESS, everyone));
    SECURITY_DESCRIPTOR sd{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    SECURITY_ATTRIBUTES sa{12, &sd, FALSE};

    std::string open = UniqueName("open");
    HANDLE h1 = CreateMutexA(&sa, FALSE, ("Global\\" + open).c_str());
    EXPECT_EQ(modeOf(open), 0600);
    std::string mine = UniqueName("mine");
    HANDLE h2 = CreateMutexA(nullptr, FALSE, ("Global\\" + mine).c_str());
    EXPECT_EQ(modeOf(mine), 0600);
    struct stat folder {};
    ASSERT_EQ(lstat(foundation::AccountObjectFolder().c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, geteuid());
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // Another account. (Needs the right to change the user id; skipped
    // without it.)
    if (geteuid() == 0) {
        int verdict = InChild([&] {
            if (setgid(65534) != 0 || setuid(65534) != 0) return 9;
            HANDLE a = OpenMutexA(SYNCHRONIZE, FALSE, ("Global\\" + open).c_str());
            DWORD why = GetLastError();
            const bool reached = OpensForWriting(GlobalMutexFile(m, open)) || OpensForWriting(GlobalMutexFile(m, mine));
            return (a ? 1 : 0) | (why == ERROR_FILE_NOT_FOUND ? 0 : 2) | (reached ? 4 : 0);
        });
        EXPECT_EQ(verdict, 0);
    }
    CloseHandle(h1);
    CloseHandle(h2);
}

TEST(NamedMutex, WaitForMultipleObjects) {
    MachineScope m;
    HANDLE a = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE b = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE ab[] = {a, b};
    HANDLE ba[] = {b, a};
    OnThreadThatEnds([a] { WaitForSingleObject(a, 0); });  // leaves `a` abandoned
    EXPECT_EQ(WaitForMultipleObjects(2, ab, FALSE, 0), WAIT_ABANDONED_0 + 0);  // now ours
    std::thread([&] {
        EXPECT_EQ(WaitForMultipleObjects(2, ab, FALSE, 0), WAIT_OBJECT_0 + 1);
        EXPECT_TRUE(ReleaseMutex(b));
        // All or nothing: `a` stays busy, so `b` taken first is given back.
        EXPECT_EQ(WaitForMultipleObjects(2, ba, TRUE, 10), WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(b));
    }).join();
    EXPECT_EQ(WaitForMultipleObjects(2, ab, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(a));
    EXPECT_TRUE(ReleaseMutex(a));
    EXPECT_TRUE(ReleaseMutex(b));
    HANDLE bogus[] = {a, reinterpret_cast<HANDLE>(0x7)};
    EXPECT_EQ(WaitForMultipleObjects(2, bogus, FALSE, 0), WAIT_FAILED);
    CloseHandle(a);
    CloseHandle(b);
}

// A release hands the mutex to one waiter. Waiters whose wait ends on another
// object as the mutex comes free may have been handed the turn: each passes
// it on, so the one waiter that wants the mutex always gets it, in every
// order the threads run in, on either clock.
DWORD WINAPI LeaveOnStop(LPVOID p) {
    auto** objects = static_cast<HANDLE*>(p);  // the stop event, then the mutex
    const DWORD r = WaitForMultipleObjects(2, objects, FALSE, INFINITE);
    // A look that saw the event still clear may find the mutex free.
    if (r == WAIT_OBJECT_0 + 1) ReleaseMutex(objects[1]);
    return r;
}
DWORD WINAPI TakeAndGiveBack(LPVOID p) {
    const DWORD r = WaitForSingleObject(*static_cast<HANDLE*>(p), 10000);
    if (r == WAIT_OBJECT_0) ReleaseMutex(*static_cast<HANDLE*>(p));
    return r;
}

TEST(NamedMutex, WaitersThatLeaveWithoutItPassTheirTurnOn) {
    for (const char* clock : {"{}", R"({"time_scale": 1})"}) {
        SCOPED_TRACE(clock);
        MachineScope m(clock);
        for (int round = 0; round < 10; ++round) {
            HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
            HANDLE objects[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), mutex};
            std::vector<HANDLE> leavers;
            for (int i = 0; i < 4; ++i) leavers.push_back(CreateThread(nullptr, 0, LeaveOnStop, objects, 0, nullptr));
            HANDLE taker = CreateThread(nullptr, 0, TakeAndGiveBack, &mutex, 0, nullptr);
            Sleep(round % 3);  // the threads may or may not be waiting yet
            const ULONGLONG start = GetTickCount64();
            SetEvent(objects[0]);
            EXPECT_TRUE(ReleaseMutex(mutex));
            for (HANDLE t : leavers) {
                ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
                DWORD code = 0;
                GetExitCodeThread(t, &code);
                EXPECT_TRUE(code == WAIT_OBJECT_0 || code == WAIT_OBJECT_0 + 1) << code;
                CloseHandle(t);
            }
            ASSERT_EQ(WaitForSingleObject(taker, INFINITE), WAIT_OBJECT_0);
            DWORD code = 0;
            GetExitCodeThread(taker, &code);
            EXPECT_EQ(code, WAIT_OBJECT_0) << "round " << round;
            // Not by the last look of its time-out: handed on at once.
            EXPECT_LT(GetTickCount64() - start, 5000u) << "round " << round;
            CloseHandle(taker);
            CloseHandle(objects[0]);
            CloseHandle(mutex);
        }
    }
}

// A mutex lives in a page that every program of the account may write.
// Whatever another process writes there (here: the address of a variable of
// ours, everywhere) must not make this process write anywhere: at worst the
// mutex is held or reads as abandoned.
TEST(NamedMutex, PageWrittenByAnotherProcessCannotSteerThisOne) {
    MachineScope m;
    const std::string stem = UniqueName("hostile");
    SECURITY_DESCRIPTOR sd{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));  // everyone, everything
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    HANDLE h = CreateMutexA(&sa, FALSE, ("Global\\" + stem).c_str());
    ASSERT_NE(h, nullptr);

    std::string page;
    const std::string folder = foundation::AccountObjectFolder();
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::string(e->d_name).find(stem) != std::string::npos) page = folder + "/" + e->d_name;
        }
        closedir(d);
    }
    ASSERT_FALSE(page.empty());
    struct stat st {};
    ASSERT_EQ(stat(page.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    volatile uint64_t canary = 0x1122334455667788ull;
    std::vector<uint64_t> hostile(st.st_size / sizeof(uint64_t), reinterpret_cast<uintptr_t>(&canary));
    int child = InChild([&] {
        int fd = open(page.c_str(), O_RDWR);
        if (fd < 0) return 1;
        bool ok = pwrite(fd, hostile.data(), hostile.size() * sizeof(uint64_t), 0) ==
                  static_cast<ssize_t>(hostile.size() * sizeof(uint64_t));
        close(fd);
        return ok ? 0 : 1;
    });
    ASSERT_EQ(child, 0);

    DWORD r = WaitForSingleObject(h, 50);
    EXPECT_TRUE(r == WAIT_OBJECT_0 || r == WAIT_ABANDONED || r == WAIT_TIMEOUT) << r;
    if (r != WAIT_TIMEOUT) {
        EXPECT_TRUE(ReleaseMutex(h));
    }
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(canary, 0x1122334455667788ull);
}

// ---------------------------------------------------------------- owners that end

namespace {

DWORD TakeAndReturn(LPVOID mutex) { return WaitForSingleObject(static_cast<HANDLE>(mutex), 0); }

DWORD TakeTwiceAndReturn(LPVOID mutex) {
    WaitForSingleObject(static_cast<HANDLE>(mutex), 0);
    return WaitForSingleObject(static_cast<HANDLE>(mutex), 0);
}

DWORD TakeAndExitThread(LPVOID mutex) {
    WaitForSingleObject(static_cast<HANDLE>(mutex), 0);
    ExitThread(0);
}

// Opens its own handle by name, takes the mutex and closes the handle: the
// thread still owns it.
DWORD OpenTakeCloseAndReturn(LPVOID name) {
    HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, static_cast<const char*>(name));
    DWORD r = WaitForSingleObject(h, 0);
    CloseHandle(h);
    return r;
}

// Start time of a process in clock ticks since boot (/proc/PID/stat field
// 22), 0 when unreadable.
uint64_t StartTicks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t p = stat.rfind(')');
    if (p == std::string::npos) return 0;
    std::istringstream fields(stat.substr(p + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return std::stoull(field);
    return 0;
}

uint64_t NowTicks() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    uint64_t hz = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
    return static_cast<uint64_t>(ts.tv_sec) * hz + static_cast<uint64_t>(ts.tv_nsec) * hz / 1000000000ull;
}

constexpr int kNoNameSpace = 77;

// Runs as the first process of a pid name space of its own. A child takes
// the mutex and is killed; the next child is given the dead owner's pid
// (and so its thread id) again. Answers 0 when that child is not taken for
// the owner: it may not release the mutex and finds it abandoned.
int ReusedPidRound(const std::string& name) {
    // A /proc of the name space, so that ids and start times are its own.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return kNoNameSpace;
    Child ownerChild = StartOwner(name);
    if (!ownerChild.Started()) return 2;
    const pid_t owner = ownerChild.Pid();
    uint64_t ownerStart = StartTicks(owner);
    KillAndReap(ownerChild);
    // Start times count clock ticks: let one pass, or no one could tell the
    // two processes apart.
    while (NowTicks() <= ownerStart + 1) usleep(5000);
    {
        std::ofstream last("/proc/sys/kernel/ns_last_pid");
        last << owner - 1;
        if (!last.flush()) return kNoNameSpace;
    }
    Child reuser = Child::ForkBody([&] {
        if (getpid() != owner) return kNoNameSpace;
        HANDLE c = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
        if (!c) return 3;
        int bad = 0;
        if (ReleaseMutex(c) || GetLastError() != static_cast<DWORD>(ERROR_NOT_OWNER)) bad |= 4;
        if (WaitForSingleObject(c, 0) != WAIT_ABANDONED) bad |= 8;
        if (!ReleaseMutex(c)) bad |= 16;
        CloseHandle(c);
        return bad;
    });
    int code = -1;
    return reuser.Wait(kChildBound, &code) ? code : 1;
}

}  // namespace

// However a thread ends owning a mutex (also recursively, also after closing
// its handle), the mutex is abandoned by the time its handle is signalled:
// a wait without any time-out finds it so.
TEST(NamedMutex, ThreadThatEndsOwningItAbandonsItBeforeItsHandleIsSignalled) {
    MachineScope m;
    std::string name = UniqueName("ends");
    HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(h, nullptr);
    struct EndCase {
        const char* what;
        LPTHREAD_START_ROUTINE routine;
        LPVOID parameter;
    };
    const EndCase cases[] = {
        {"returns", TakeAndReturn, h},
        {"returns owning it twice", TakeTwiceAndReturn, h},
        {"calls ExitThread", TakeAndExitThread, h},
        {"closed its handle first", OpenTakeCloseAndReturn, const_cast<char*>(name.c_str())},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE t = CreateThread(nullptr, 0, c.routine, c.parameter, 0, nullptr);
        ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
        CloseHandle(t);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_ABANDONED);
        // Ours now, once.
        EXPECT_TRUE(ReleaseMutex(h));
        EXPECT_FALSE(ReleaseMutex(h));
    }
    EXPECT_TRUE(CloseHandle(h));
}

TEST(NamedMutex, OwnerKilledLeavesItAbandonedEveryRound) {
    MachineScope m;
    std::string name = "Global\\" + UniqueName("killed");
    HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(h, nullptr);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        auto start = std::chrono::steady_clock::now();
        Child child = StartOwner(name);
        ASSERT_TRUE(child.Started());
        KillAndReap(child);
        ASSERT_EQ(WaitForSingleObject(h, 0), WAIT_ABANDONED);
        ASSERT_TRUE(ReleaseMutex(h));
        EXPECT_LT(RealMs(start), 10000);  // a generous bound, not a measurement
    }
    EXPECT_TRUE(CloseHandle(h));
    // The killed processes were counted out: the last handle removed the name.
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// On the host's real clock: a thread that already waits when the owner is
// killed finds it dead by itself, long before its own time-out.
TEST(NamedMutex, WaiterFindsAnOwnerKilledWhileItWaits) {
    machine::SetCurrent(nullptr);
    ASSERT_FALSE(machine::Current().IsSimulated());
    std::string name = "Global\\" + UniqueName("waiting");
    HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(h, nullptr);
    // The host's names are not swept: the handle is closed however the case
    // is left (a failed assertion, its re-run), or its page would stay.
    std::unique_ptr<void, BOOL (*)(HANDLE)> open(h, CloseHandle);
    Child child = StartOwner(name);
    ASSERT_TRUE(child.Started());
    auto start = std::chrono::steady_clock::now();
    DWORD result = 0;
    std::thread waiter([&] {
        result = WaitForSingleObject(h, 120000);
        if (result == WAIT_ABANDONED) ReleaseMutex(h);
    });
    KillAndReap(child);
    waiter.join();
    EXPECT_EQ(result, WAIT_ABANDONED);
    EXPECT_LT(RealMs(start), 60000);
    EXPECT_TRUE(CloseHandle(open.release()));
}

// In a pid name space of its own a killed owner's pid is handed out again at
// once; the process that gets it must not pass for the dead owner.
TEST(NamedMutex, DeadOwnerWhosePidIsReusedStaysDead) {
    MachineScope m;
    std::string name = "Global\\" + UniqueName("reused");
    HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(h, nullptr);
    int verdict = InChild([&] {
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return kNoNameSpace;
        // The first process made here is the name space's first.
        Child init = Child::ForkBody([&] { return ReusedPidRound(name); });
        int code = -1;
        return init.Wait(kChildBound, &code) ? code : 1;
    });
    EXPECT_TRUE(CloseHandle(h));
    if (verdict == kNoNameSpace) GTEST_SKIP() << "a pid name space of its own is not permitted here";
    EXPECT_EQ(verdict, 0);
}

// ---------------------------------------------------------------- pages that are not whole

// A process that loops create, wait, release and close, killed at a random
// moment, never leaves the name broken: the next create makes or opens a
// whole mutex, and its last close removes the name.
TEST(NamedMutex, CreatorKilledAtAnyMomentLeavesTheNameUsable) {
    MachineScope m;
    std::string name = "Global\\" + UniqueName("creator");
    std::mt19937 random(12);
    std::uniform_int_distribution<int> delayUs(0, 3000);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Reports once it is running, then loops in a thread of its own.
        Child child = StartChild([&] {
            std::thread([&] {
                for (;;) {
                    if (HANDLE c = CreateMutexA(nullptr, FALSE, name.c_str())) {
                        if (WaitForSingleObject(c, 0) != WAIT_TIMEOUT) ReleaseMutex(c);
                        CloseHandle(c);
                    }
                }
            }).detach();
            return true;
        });
        ASSERT_TRUE(child.Started());
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        KillAndReap(child);
        HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
        ASSERT_NE(h, nullptr) << GetLastError();
        DWORD r = WaitForSingleObject(h, 0);
        EXPECT_TRUE(r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) << r;
        EXPECT_TRUE(ReleaseMutex(h));
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
}

// A file under a mutex's name that is not a whole page (left by hand or by
// an older program) holds no mutex: an opener removes it, a creator makes a
// whole page in its place that every process shares.
TEST(NamedMutex, FileThatIsNotAWholePageIsReplaced) {
    MachineScope m;
    struct BrokenCase {
        const char* what;
        off_t size;
    };
    const BrokenCase cases[] = {
        //  what                  size
        {"zero length",           0},
        {"short",                 100},
        {"never marked ready",    4096},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = UniqueName("broken");
        std::string global = "Global\\" + name;
        std::string file = GlobalMutexFile(m, name);
        foundation::AccountObjectFolder(true);
        auto plant = [&] {
            int fd = open(file.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
            bool ok = fd >= 0 && ftruncate(fd, c.size) == 0;
            if (fd >= 0) close(fd);
            return ok;
        };
        ASSERT_TRUE(plant());
        EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, global.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_FALSE(FileExists(file));

        ASSERT_TRUE(plant());
        HANDLE h = CreateMutexA(nullptr, TRUE, global.c_str());
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        int other = InChild([&] {
            HANDLE o = OpenMutexA(SYNCHRONIZE, FALSE, global.c_str());
            return o && WaitForSingleObject(o, 0) == WAIT_TIMEOUT ? 0 : 1;  // ours, so busy
        });
        EXPECT_EQ(other, 0);
        EXPECT_TRUE(ReleaseMutex(h));
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_FALSE(FileExists(file));
    }
}

// A page marked removed whose name stayed (its last closer could not unlink
// it) is taken away by the next opener instead of turning every open away;
// a handle still on the old page never removes the new one.
TEST(NamedMutex, RemovedPageLeftUnderItsNameIsReplaced) {
    MachineScope m;
    for (bool create : {false, true}) {
        SCOPED_TRACE(create ? "create" : "open");
        std::string name = UniqueName("removed");
        std::string global = "Global\\" + name;
        std::string file = GlobalMutexFile(m, name);
        HANDLE old = CreateMutexA(nullptr, FALSE, global.c_str());
        ASSERT_NE(old, nullptr);
        ASSERT_TRUE(win32::testing::MarkMutexRemoved(global.c_str()));
        if (!create) {
            EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, global.c_str()), nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
            EXPECT_FALSE(FileExists(file));
            EXPECT_TRUE(CloseHandle(old));
            continue;
        }
        HANDLE h = CreateMutexA(nullptr, FALSE, global.c_str());
        ASSERT_NE(h, nullptr) << GetLastError();
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));  // a fresh page
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(CloseHandle(old));
        EXPECT_TRUE(FileExists(file));
        EXPECT_TRUE(ReleaseMutex(h));
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_FALSE(FileExists(file));
    }
}

TEST(NamedMutex, CreateCloseCyclesKeepTheMappingCountSteady) {
    MachineScope m;
    std::string name = UniqueName("cycles");
    auto cycle = [&] {
        HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
        bool fresh = h && GetLastError() == ERROR_SUCCESS;
        return CloseHandle(h) && fresh;
    };
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(cycle());
    // What a cycle could leave behind is counted, so a few thousand cycles
    // show a leak of even one mapping or descriptor in a thousand.
    const int mappings = MappingCount(), descriptors = DescriptorCount();
    int failed = 0;
    for (int i = 0; i < 5000; ++i)
        if (!cycle()) ++failed;
    EXPECT_EQ(failed, 0);
    EXPECT_LE(MappingCount(), mappings + 2);
    EXPECT_LE(DescriptorCount(), descriptors + 2);
}

// ---------------------------------------------------------------- bounded waits

// A live process holds the guard of the mutex's shared table (as a hostile
// one may, writing its own id there): opens give up with ERROR_TIMEOUT and a
// close still closes, each after its bound; the mutex itself still works.
TEST(NamedMutex, TableGuardHeldByALiveProcessBoundsOpensAndCloses) {
    MachineScope m;
    std::string name = "Global\\" + UniqueName("guard");
    HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(h, nullptr);
    Child child = StartChild([&] { return win32::testing::HoldMutexTableGuard(name.c_str()); });
    ASSERT_TRUE(child.Started());

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_LT(RealMs(start), 60000);  // a generous bound: each call gives up after its own

    // With the holder gone the guard is free again.
    KillAndReap(child);
    HANDLE again = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    EXPECT_NE(again, nullptr);
    CloseHandle(again);
}
