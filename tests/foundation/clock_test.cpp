// The simulated machine's discrete-event clock: time stands still while a
// thread of the machine runs, jumps to the earliest deadline when all of them
// wait, steps once per read, and stops the program on a deadlock. Every
// assertion is exact: no load on the host can change what these threads see.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <malloc.h>
#include <mutex>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/windows.h"
#include "tests/foundation/machine_scope.h"
#include "tests/support/child_process.h"

using foundation::MachineScope;
using foundation::UniqueName;

namespace {

// The performance counter counts 100 ns; one read moves the clock 1 us.
constexpr LONGLONG kTicksPerRead = machine::Clock::kReadStepNs / 100;

LONGLONG Qpc() {
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

struct Sleeper {
    DWORD ms;
    LONGLONG wokeAt = 0;
};

DWORD SleepThenRead(LPVOID p) {
    auto* s = static_cast<Sleeper*>(p);
    Sleep(s->ms);
    s->wokeAt = Qpc();
    return 0;
}

struct Reader {
    std::vector<LONGLONG> reads;
};

DWORD ReadMany(LPVOID p) {
    auto* r = static_cast<Reader*>(p);
    for (auto& v : r->reads) v = Qpc();
    return 0;
}

DWORD WaitForever(LPVOID mutex) { return WaitForSingleObject(static_cast<HANDLE>(mutex), INFINITE); }

}  // namespace

TEST(SimulatedClock, JumpsToTheEarliestDeadlineWhenEveryThreadWaits) {
    MachineScope m;
    auto real = std::chrono::steady_clock::now();
    const LONGLONG start = Qpc();
    Sleeper sleepers[] = {{30}, {10}, {20}, {10000}};
    std::vector<HANDLE> threads;
    for (Sleeper& s : sleepers) threads.push_back(CreateThread(nullptr, 0, SleepThenRead, &s, 0, nullptr));
    ASSERT_EQ(WaitForMultipleObjects(4, threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
    for (HANDLE t : threads) CloseHandle(t);
    // Each wakes exactly at its own deadline: no sleep ran short or long
    // because another thread was slow to start or to be scheduled.
    // another thread was slow to start or to be scheduled. All four began
    // at the same instant, one read after the start read.
    for (const Sleeper& s : sleepers) {
        SCOPED_TRACE(s.ms);
        EXPECT_EQ(s.wokeAt - start - kTicksPerRead, LONGLONG(s.ms) * 10000);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - real, std::chrono::seconds(5)) << "ten virtual seconds cost no real time";
}

TEST(SimulatedClock, StandsStillWhileAThreadRunsAndStepsOncePerRead) {
    MachineScope m;
    Reader reader;
    reader.reads.resize(20000);
    Sleeper sleeper{1};
    HANDLE threads[] = {CreateThread(nullptr, 0, SleepThenRead, &sleeper, 0, nullptr),
                        CreateThread(nullptr, 0, ReadMany, &reader, 0, nullptr)};
    ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    for (HANDLE t : threads) CloseHandle(t);
    // However often the reader was preempted, its reads lie one step apart:
    // while it ran, time never jumped to the sleeper's deadline. Only the
    // reads moved the clock, the sleeper's one among them.
    size_t doubles = 0;
    for (size_t i = 1; i < reader.reads.size(); ++i) {
        LONGLONG d = reader.reads[i] - reader.reads[i - 1];
        ASSERT_TRUE(d == kTicksPerRead || d == 2 * kTicksPerRead) << "read " << i << " moved " << d;
        if (d == 2 * kTicksPerRead) ++doubles;
    }
    EXPECT_LE(doubles, 1u) << "at most the sleeper's read came between two of the reader's";
}

TEST(SimulatedClock, APollingLoopEndsAfterOneReadPerStep) {
    MachineScope m;
    // A fresh machine's clock starts at zero.
    DWORD t0 = GetTickCount();
    EXPECT_EQ(t0, 0u);
    int reads = 0;
    while (GetTickCount() - t0 < 5) ++reads;
    EXPECT_EQ(reads, 4999) << "5 ms in steps of 1 us, the first of them the read of t0";
}

// A thread that outlives many machines (a test runner, a fuzzer) keeps
// nothing of the clocks that have ended: each clock's memory goes with the
// next one the thread takes part in.
TEST(SimulatedClock, AThreadKeepsNothingOfTheClocksThatEnded) {
    auto inUse = [] { return mallinfo2().uordblks; };
    auto lifetime = [] {
        machine::Clock clock(1000.0);
        clock.NowNs();  // this thread takes part
    };
    lifetime();
    const size_t before = inUse();
    for (int i = 0; i < 2000; ++i) lifetime();
    // Each clock's core takes some hundred bytes; 2000 of them kept would
    // be most of a megabyte.
    EXPECT_LT(inUse(), before + 64 * 1024);
}

TEST(SimulatedClock, AThreadOutsideTheLayerCountsOnceTheKernelHasItAsleep) {
    MachineScope m;
    // A std::thread joins the machine with its first call; the main thread
    // waits for it in join(), which the clock cannot see: it looks at the
    // thread instead and finds it asleep.
    LONGLONG before = Qpc();
    LONGLONG slept = 0;
    std::thread([&] {
        LONGLONG a = Qpc();
        Sleep(2500);
        slept = Qpc() - a;
    }).join();
    EXPECT_EQ(slept, 2500LL * 10000 + kTicksPerRead);
    EXPECT_GT(Qpc() - before, 2500LL * 10000);
}

// The layer's message loops and cross-thread sends block outside its waits
// and say so: time moves on at once, and the event that ends the block counts
// the thread as running before it returns, so a later deadline (5 s) is not
// reached while it wakes.
TEST(SimulatedClock, AThreadThatSaysItBlocksLetsTimeMoveUntilItsKeyIsNotified) {
    MachineScope m;
    machine::Clock& clock = *m.Get()->clock;
    struct Shared {
        machine::Clock* clock;
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
    } shared{&clock};
    const LONGLONG before = Qpc();
    HANDLE later = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { Sleep(5000); return 0; }, nullptr, 0, nullptr);
    HANDLE waker = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* s = static_cast<Shared*>(p);
            Sleep(2500);
            {
                std::lock_guard<std::mutex> guard(s->lock);
                s->done = true;
            }
            s->cv.notify_all();
            s->clock->Notify(s);
            return 0;
        },
        &shared, 0, nullptr);
    {
        std::unique_lock<std::mutex> guard(shared.lock);
        machine::Clock::Blocked blocked(clock, &shared, "a test's condition variable");
        shared.cv.wait(guard, [&] { return shared.done; });
    }
    EXPECT_EQ(Qpc() - before, 2500LL * 10000 + kTicksPerRead);
    HANDLE threads[] = {later, waker};
    ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    for (HANDLE t : threads) CloseHandle(t);
}

// A wait looks at its object when it begins, after registering, and once per
// Notify of its key: never on a timer, however long it waits.
TEST(SimulatedClock, AWaitLooksOnlyWhenItsKeyIsNotified) {
    MachineScope m;
    machine::Clock& clock = *m.Get()->clock;
    static std::atomic<bool> flag{false};
    flag = false;
    static machine::Clock* c;
    c = &clock;
    // This thread counts as running from here: the setter's sleep cannot end
    // before the wait below has begun.
    clock.Join();
    HANDLE setter = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            Sleep(100);
            flag = true;
            c->Notify(&flag);
            return 0;
        },
        nullptr, 0, nullptr);
    int looks = 0;
    bool ended = clock.Wait(
        machine::Clock::kForever,
        [&](machine::WaitWatch&) {
            ++looks;
            return flag ? machine::Clock::Look::Ready : machine::Clock::Look::Blocked;
        },
        [] { return std::string("the test's flag"); }, {&flag});
    EXPECT_TRUE(ended);
    EXPECT_EQ(looks, 3);  // a running member's first look, the one after registering, the Notify's
    WaitForSingleObject(setter, INFINITE);
    CloseHandle(setter);
}

TEST(SimulatedClock, WaitOnAMutexAnotherProcessHoldsRunsAtTheScaledRealRate) {
    MachineScope m(R"({"time_scale": 200})");
    std::string name = UniqueName("outside");
    int ready[2], release[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    testsupport::Child owner = testsupport::Child::ForkBody([&] {
        HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
        char c = WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        return 0;  // ends owning it
    });
    close(ready[1]);
    close(release[0]);
    ASSERT_TRUE(owner.Started()) << owner.Error();
    std::string said;
    ASSERT_TRUE(testsupport::ReadToEnd(ready[0], testsupport::kChildBound, &said, 1))
        << "the owner did not answer: " << testsupport::DescribeProcess(owner.Pid());
    ASSERT_EQ(said, "y");
    HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(h, nullptr);

    // The owner lives: the time-out comes, but not sooner than 1/200 of it
    // in real time, and the clock stops exactly at the deadline.
    machine::Clock& clock = *m.Get()->clock;
    auto real = std::chrono::steady_clock::now();
    uint64_t t0 = clock.NowNs();
    EXPECT_EQ(WaitForSingleObject(h, 2000), WAIT_TIMEOUT);
    EXPECT_EQ(clock.NowNs() - t0, 2000ull * 1000000 + machine::Clock::kReadStepNs);
    EXPECT_GE(std::chrono::steady_clock::now() - real, std::chrono::milliseconds(10));

    // The owner dies while this process runs: time stands still until the
    // waiter has seen the death, so even a short time-out ends abandoned.
    HANDLE waiter = CreateThread(
        nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(*static_cast<HANDLE*>(p), 100); }, &h, 0,
        nullptr);
    (void)!write(release[1], "x", 1);
    // Running, not sleeping: the machine's clock waits for this thread. The
    // owner is looked at without being reaped, so that its pid stays its own
    // until the wait below.
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kChildBound;
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(owner.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0 &&
           std::chrono::steady_clock::now() < deadline) {
    }
    int code = -1;
    // The bound has passed when the look above gave up.
    EXPECT_TRUE(owner.Wait(std::chrono::milliseconds(0), &code))
        << "the owner did not end within its bound of its release; " << owner.Error();
    ASSERT_EQ(WaitForSingleObject(waiter, INFINITE), WAIT_OBJECT_0);
    DWORD result = 0;
    GetExitCodeThread(waiter, &result);
    EXPECT_EQ(result, WAIT_ABANDONED);
    CloseHandle(waiter);
    CloseHandle(h);
    for (int fd : {ready[0], release[1]}) close(fd);
}

TEST(SimulatedClockDeathTest, EveryThreadWaitingWithoutATimeOutStopsWithTheWaits) {
    MachineScope m;
    EXPECT_DEATH(
        {
            HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
            HANDLE t = CreateThread(nullptr, 0, WaitForever, mutex, 0, nullptr);
            WaitForSingleObject(t, INFINITE);
        },
        "deadlock: every thread of the simulated machine waits with no time-out\n"
        "(.|\n)*WaitForSingleObject\\((thread [0-9]+, INFINITE(.|\n)*WaitForSingleObject\\(an unnamed mutex owned by"
        "|an unnamed mutex owned by(.|\n)*WaitForSingleObject\\(thread [0-9]+, INFINITE)");
    EXPECT_DEATH(Sleep(INFINITE), "deadlock(.|\n)*Sleep\\(INFINITE\\)");
}

// ------------------------------------------------------------ the host's clock

// On the host a wait sleeps in the kernel until what can change its object
// does: a Notify of its key, a move of a watched word in shared memory, or
// the death of a watched process. A look on a timer would show as many looks.
class HostClockWait : public ::testing::Test {
protected:
    static constexpr int kMaxLooks = 4;  // first look, the one after the event, and room for a spurious wake
    machine::Clock clock{1.0};
    int looks = 0;

    bool WaitFor(const std::function<bool(machine::WaitWatch&)>& ready, std::initializer_list<const void*> keys = {}) {
        return clock.Wait(
            5'000'000'000,
            [&](machine::WaitWatch& w) {
                ++looks;
                return ready(w) ? machine::Clock::Look::Ready : machine::Clock::Look::Outside;
            },
            [] { return std::string("host wait"); }, keys);
    }
};

TEST_F(HostClockWait, WokenByTheNotifyOfItsKey) {
    std::atomic<bool> flag{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        flag = true;
        clock.Notify(&flag);
    });
    EXPECT_TRUE(WaitFor([&](machine::WaitWatch&) { return flag.load(); }, {&flag}));
    setter.join();
    EXPECT_LE(looks, kMaxLooks);
}

TEST_F(HostClockWait, WokenByAnotherProcessMovingASharedWord) {
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    auto* word = static_cast<std::atomic<uint32_t>*>(page);
    // The child makes system calls only (and a lock-free add): it may come
    // from a process with threads.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        usleep(100'000);
        word->fetch_add(1);
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
        _exit(0);
    }
    EXPECT_TRUE(WaitFor([&](machine::WaitWatch& w) {
        uint32_t seen = word->load();
        w.Word(word, seen);
        return seen != 0;
    }));
    EXPECT_LE(looks, kMaxLooks);
    int status = 0;
    std::string what;
    EXPECT_TRUE(testsupport::WaitChild(child, testsupport::kChildBound, &status, &what)) << what;
    munmap(page, 4096);
}

TEST_F(HostClockWait, WokenByTheDeathOfTheWatchedProcess) {
    // System calls only in the child.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        usleep(100'000);
        _exit(0);
    }
    EXPECT_TRUE(WaitFor([&](machine::WaitWatch& w) {
        w.Owner(child);
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
    }));
    EXPECT_LE(looks, kMaxLooks);
    int status = 0;
    std::string what;
    EXPECT_TRUE(testsupport::WaitChild(child, testsupport::kChildBound, &status, &what)) << what;
}
