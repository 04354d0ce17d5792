#include "platform/machine/clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <map>
#include <mutex>
#include <new>
#include <pthread.h>
#include <set>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace machine {
namespace {

// The first look at a thread of the machine that holds time still without
// touching the clock, and the longest interval the looks back off to while
// it keeps running. Two looks that find it asleep, with no run in between,
// let time move on.
constexpr int64_t kThreadLookNs = 200'000;
constexpr int64_t kThreadLookMaxNs = 5'000'000;
// How often a wait on an object held by another process looks at it again
// on a simulated clock, where time runs at the scaled rate meanwhile.
constexpr int64_t kOutsideLookNs = 1'000'000;

int64_t RealNowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The calling thread's id, asked of the kernel once per thread (and again in
// a forked child, whose one thread has an id of its own).
std::atomic<uint64_t> g_forkGeneration{1};
pid_t Tid() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { g_forkGeneration.fetch_add(1); }); });
    thread_local pid_t tid = 0;
    thread_local uint64_t generation = 0;
    const uint64_t now = g_forkGeneration.load(std::memory_order_relaxed);
    if (generation != now) {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        generation = now;
    }
    return tid;
}

uint64_t AddSaturating(uint64_t a, uint64_t b) { return a > Clock::kForever - 1 - b ? Clock::kForever - 1 : a + b; }

// Helper threads of the clocks (a simulated clock's watcher, the host's
// death watch): they never take part in a machine, so the deadlock check
// does not count them among the process's threads.
std::atomic<int> g_helperThreads{0};

// ---------------------------------------------------------------- futexes

uint32_t* FutexAddress(const std::atomic<uint32_t>* word) {
    return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(word));
}

void WakePrivate(std::atomic<uint32_t>* word) {
    word->fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, FutexAddress(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// One entry of the kernel's multi-word futex wait (a 64-bit value, a 64-bit
// address, 32 bits of flags and 32 reserved).
struct FutexWaitEntry {
    uint64_t value;
    uint64_t address;
    uint32_t flags;
    uint32_t reserved;
};
constexpr uint32_t kFutexSize32 = 2;
constexpr long kSysFutexWaitv = 449;
constexpr size_t kFutexWaitMax = 128;
std::atomic<bool> g_noFutexWaitv{false};

// Sleeps until `own` moves from `seen`, a watched shared word moves from its
// value, or the real clock reaches `deadline` (INT64_MAX: no deadline).
void SleepOnWords(std::atomic<uint32_t>* own, uint32_t seen, const std::vector<Clock::Watch::Seen>& shared,
                  int64_t deadline) {
    timespec abs{};
    if (deadline != INT64_MAX) abs = {static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
    if (!shared.empty() && shared.size() < kFutexWaitMax && !g_noFutexWaitv.load(std::memory_order_relaxed)) {
        FutexWaitEntry entries[kFutexWaitMax];
        entries[0] = {seen, reinterpret_cast<uint64_t>(FutexAddress(own)), kFutexSize32 | FUTEX_PRIVATE_FLAG, 0};
        for (size_t i = 0; i < shared.size(); ++i)
            entries[i + 1] = {shared[i].value, reinterpret_cast<uint64_t>(FutexAddress(shared[i].word)), kFutexSize32, 0};
        long r = syscall(kSysFutexWaitv, entries, static_cast<unsigned>(shared.size() + 1), 0u,
                         deadline == INT64_MAX ? nullptr : &abs, CLOCK_MONOTONIC);
        if (r >= 0 || errno != ENOSYS) return;
        g_noFutexWaitv.store(true, std::memory_order_relaxed);
    }
    // A kernel without the multi-word wait: the shared words are looked at
    // again after at most a millisecond.
    int64_t until = deadline;
    if (!shared.empty()) until = std::min(until, RealNowNs() + 1'000'000);
    if (until == INT64_MAX) {
        syscall(SYS_futex, FutexAddress(own), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
        return;
    }
    int64_t left = until - RealNowNs();
    if (left <= 0) return;
    timespec rel{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    syscall(SYS_futex, FutexAddress(own), FUTEX_WAIT_PRIVATE, seen, &rel, nullptr, 0);
}

// ---------------------------------------------------------------- the death watch

// Watches the processes that own what this process's waits wait for, each
// through a pidfd, and moves the waiter's word on when one dies. One thread,
// made when it is first needed, sleeps in epoll until then.
class DeathWatch {
public:
    static DeathWatch& Get() {
        static auto* watch = [] {
            auto* w = new DeathWatch();  // outlives static destructors
            pthread_atfork([] { Get().m_.lock(); }, [] { Get().m_.unlock(); }, [] { Get().AfterForkInChild(); });
            return w;
        }();
        return *watch;
    }

    // 0 when the process is already gone (look again) or cannot be watched
    // (then `*unwatchable` is set and the waiter bounds its sleep).
    uint64_t Add(pid_t process, std::atomic<uint32_t>* word, bool* unwatchable) {
        *unwatchable = false;
        int fd = static_cast<int>(syscall(SYS_pidfd_open, process, 0));
        if (fd < 0) {
            *unwatchable = errno != ESRCH;
            return 0;
        }
        std::lock_guard<std::mutex> guard(m_);
        if (!Start()) {
            close(fd);
            *unwatchable = true;
            return 0;
        }
        uint64_t id = ++next_;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = id;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            close(fd);
            *unwatchable = true;
            return 0;
        }
        entries_[id] = {fd, word};
        return id;
    }

    void Remove(uint64_t id) {
        if (!id) return;
        std::lock_guard<std::mutex> guard(m_);
        Drop(id);
    }

private:
    struct Entry {
        int fd;
        std::atomic<uint32_t>* word;
    };

    bool Start() {
        if (running_) return true;
        if (epoll_ < 0) epoll_ = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) return false;
        try {
            std::thread([this] { Run(); }).detach();
        } catch (const std::exception&) {
            return false;
        }
        running_ = true;
        return true;
    }

    void Drop(uint64_t id) {
        auto it = entries_.find(id);
        if (it == entries_.end()) return;
        epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
        close(it->second.fd);
        entries_.erase(it);
    }

    void Run() {
        g_helperThreads.fetch_add(1);
        const int epoll = epoll_;
        for (;;) {
            epoll_event events[16];
            int n = epoll_wait(epoll, events, 16, -1);
            if (n < 0 && errno != EINTR) break;
            std::lock_guard<std::mutex> guard(m_);
            for (int i = 0; i < n; ++i) {
                // The kernel's event record is packed: its data word is read
                // by value, never bound to a reference at its odd address.
                const uint64_t id = events[i].data.u64;
                auto it = entries_.find(id);
                if (it == entries_.end()) continue;
                WakePrivate(it->second.word);
                Drop(it->first);
            }
        }
        g_helperThreads.fetch_sub(1);
    }

    // The thread does not live on in a forked child: it starts afresh there.
    void AfterForkInChild() {
        for (auto& [id, e] : entries_) close(e.fd);
        entries_.clear();
        if (epoll_ >= 0) close(epoll_);
        epoll_ = -1;
        running_ = false;
        new (&m_) std::mutex();
        g_helperThreads.store(0);  // none of them lives on in the child
    }

    std::mutex m_;
    int epoll_ = -1;
    bool running_ = false;
    uint64_t next_ = 0;
    std::map<uint64_t, Entry> entries_;
};

}  // namespace

// ---------------------------------------------------------------- the core

struct Clock::Core {
    std::mutex m;
    int64_t startRealNs = RealNowNs();
    double scale = 1.0;

    // ---- the host: the waiters by key
    struct HostWaiter {
        std::atomic<uint32_t> word{0};
    };
    std::unordered_multimap<const void*, HostWaiter*> hostWaiters;

    // ---- simulated clocks only
    uint64_t now = 0;  // virtual nanoseconds

    struct Member {
        // It can run as far as the clock knows: it is not in a wait, or its
        // wait was woken and it has not looked again yet. Read without the
        // lock only by the thread itself.
        std::atomic<bool> counted{true};
        bool inWait = false;    // asleep in a layer wait
        bool woken = false;     // its wait was woken
        bool notified = false;  // a Notify of its keys came while it looked
        bool outside = false;   // its wait is on an object another process holds
        bool blocked = false;   // in a Blocked scope
        bool unseen = false;    // found asleep outside the layer
        std::multimap<uint64_t, Member*>::iterator due;
        bool hasDue = false;
        const std::function<std::string()>* describe = nullptr;
        std::condition_variable cv;
        // The watcher's last look at it while it runs outside the layer.
        bool looked = false;
        uint64_t switches = 0;
        int64_t cpuNs = 0;
        int64_t lookedAtNs = 0;
    };
    std::unordered_map<pid_t, std::unique_ptr<Member>> members;
    std::multimap<uint64_t, Member*> due;  // waits with a deadline, by deadline
    std::unordered_multimap<const void*, Member*> byKey;
    int expected = 0;      // threads created but not yet arrived
    int running = 0;       // counted members and expected threads
    int outsideWaits = 0;  // members whose wait is on another process
    int blockedCount = 0;
    int unseenCount = 0;
    uint64_t activity = 0;  // every entry into the clock
    // Threads blocked on `m` on their way into the clock. They are about to
    // act, so time does not move before they are in.
    std::atomic<int> entering{0};
    // Real time from which an outside wait lets time run at `scale`.
    bool outsidePhase = false;
    int64_t outsideMarkNs = 0;

    // The watcher of threads that block outside the layer without saying so.
    std::condition_variable watcherCv;
    bool watcherRunning = false;
    bool watcherIdle = false;
    bool watcherStop = false;

    std::unique_lock<std::mutex> Enter() {
        entering.fetch_add(1, std::memory_order_relaxed);
        std::unique_lock<std::mutex> guard(m);
        entering.fetch_sub(1, std::memory_order_relaxed);
        ++activity;
        return guard;
    }

    void SetCounted(Member& mem, bool counted) {
        if (mem.counted.load(std::memory_order_relaxed) == counted) return;
        mem.counted.store(counted, std::memory_order_relaxed);
        running += counted ? 1 : -1;
        if (counted) outsidePhase = false;
    }

    void DropDue(Member& mem) {
        if (!mem.hasDue) return;
        due.erase(mem.due);
        mem.hasDue = false;
    }

    // What a Notify of one of its keys does to a member.
    void Wake(Member& mem) {
        if (mem.inWait) {
            if (mem.woken) return;
            mem.woken = true;
            SetCounted(mem, true);
            DropDue(mem);
            mem.cv.notify_one();
        } else if (!mem.counted) {
            SetCounted(mem, true);  // blocked outside: it returns now
        } else {
            mem.notified = true;  // it is looking: it looks again
        }
    }

    void WakeDue() {
        while (!due.empty() && due.begin()->first <= now) Wake(*due.begin()->second);
    }

    bool WantsWatcher() const { return running > expected && (!due.empty() || outsideWaits > 0); }

    void KickWatcher(const std::shared_ptr<Core>& self);
    void Watcher(const std::shared_ptr<Core>& self);
    // Moves time on when no thread of the machine can run.
    void MaybeAdvance(const std::shared_ptr<Core>& self);
    void OutsideTick();
    Member& Join(const std::shared_ptr<Core>& self);
    void Leave(pid_t tid, const std::shared_ptr<Core>& self);
    enum class Seen { Awake, Asleep, Gone };
    Seen LookAtThread(pid_t tid, Member& mem, int64_t callStartNs);
    void StopOnDeadlock();
};

namespace {

// The member record of the calling thread in the clock it used last, so that
// a wait whose object is ready at once needs no entry into the clock.
thread_local Clock::Core* t_lastCore = nullptr;
thread_local Clock::Core::Member* t_lastMember = nullptr;

// The clocks a thread takes part in; leaving them is the last thing it does.
struct Membership {
    std::vector<std::weak_ptr<Clock::Core>> cores;
    ~Membership() {
        pid_t tid = Tid();
        for (auto& weak : cores)
            if (auto core = weak.lock()) core->Leave(tid, core);
    }
};
thread_local Membership t_membership;

// Every simulated clock, so that a fork leaves the child a usable one. The
// set is never destroyed: a clock may end on a layer thread that still lets
// its machine go while the process exits.
std::mutex g_coresLock;
std::set<Clock::Core*>& g_cores = *new std::set<Clock::Core*>;

void BeforeFork() {
    g_coresLock.lock();
    for (Clock::Core* c : g_cores) c->m.lock();
}

void AfterForkInParent() {
    for (Clock::Core* c : g_cores) c->m.unlock();
    g_coresLock.unlock();
}

// Only the forking thread lives on in the child, under a thread id of its
// own: the machine starts there with no threads, and that one joins with its
// next call. Nobody waits on a condition variable or enters the clock in the
// child, so those start afresh; the parent's members are let go unfreed,
// since their condition variables may show waiters that do not exist here.
void AfterForkInChild() {
    for (Clock::Core* c : g_cores) {
        for (auto& [tid, mem] : c->members) (void)mem.release();
        c->members.clear();
        c->due.clear();
        c->byKey.clear();
        c->expected = c->running = c->outsideWaits = c->blockedCount = c->unseenCount = 0;
        c->entering.store(0);
        c->outsidePhase = false;
        c->watcherRunning = c->watcherIdle = c->watcherStop = false;
        new (&c->watcherCv) std::condition_variable();
        c->m.unlock();
    }
    g_coresLock.unlock();
    g_helperThreads.store(0);
    t_lastCore = nullptr;
    t_lastMember = nullptr;
}

}  // namespace

Clock::Core::Member& Clock::Core::Join(const std::shared_ptr<Core>& self) {
    pid_t tid = Tid();
    auto it = members.find(tid);
    if (it != members.end()) {
        Member& mem = *it->second;
        mem.looked = false;  // it runs in the layer now
        if (mem.unseen) {
            mem.unseen = false;
            --unseenCount;
        }
        if (!mem.inWait) SetCounted(mem, true);
        t_lastCore = this;
        t_lastMember = &mem;
        return mem;
    }
    // The clocks that have ended go first: a thread that outlives many
    // machines (a test runner, a fuzzer) would otherwise keep a record of
    // every one, and with it the memory of each clock's core.
    auto& cores = t_membership.cores;
    cores.erase(std::remove_if(cores.begin(), cores.end(), [](const std::weak_ptr<Core>& w) { return w.expired(); }),
                cores.end());
    const bool known = std::any_of(cores.begin(), cores.end(), [&](const std::weak_ptr<Core>& w) {
        return !w.owner_before(self) && !self.owner_before(w);
    });
    if (!known) cores.push_back(self);
    auto& slot = members[tid];
    slot = std::make_unique<Member>();
    ++running;
    outsidePhase = false;
    t_lastCore = this;
    t_lastMember = slot.get();
    return *slot;
}

void Clock::Core::Leave(pid_t tid, const std::shared_ptr<Core>& self) {
    std::lock_guard<std::mutex> guard(m);
    auto it = members.find(tid);
    if (it == members.end()) return;
    Member& mem = *it->second;
    SetCounted(mem, false);
    DropDue(mem);
    if (mem.unseen) --unseenCount;
    if (t_lastMember == &mem) t_lastCore = nullptr, t_lastMember = nullptr;
    members.erase(it);
    MaybeAdvance(self);
}

void Clock::Core::MaybeAdvance(const std::shared_ptr<Core>& self) {
    if (running > 0) {
        if (WantsWatcher()) KickWatcher(self);
        return;
    }
    if (entering.load(std::memory_order_relaxed) > 0) return;  // it moves time once it is in
    if (outsideWaits > 0) {
        // Another process may still release what is waited for: time runs
        // only as fast as `scale` allows, stepped by the outside waiters.
        if (!outsidePhase) {
            outsidePhase = true;
            outsideMarkNs = RealNowNs();
        }
        return;
    }
    if (due.empty()) {
        if (blockedCount == 0 && unseenCount == 0) StopOnDeadlock();
        return;
    }
    if (due.begin()->first > now) now = due.begin()->first;
    WakeDue();
}

// One real millisecond of an outside wait: time moves on by what `scale`
// allows since the last step, up to the earliest deadline.
void Clock::Core::OutsideTick() {
    if (running > 0 || !outsidePhase) return;
    const int64_t real = RealNowNs();
    double allowed = static_cast<double>(real - outsideMarkNs) * scale;
    outsideMarkNs = real;
    uint64_t step = allowed >= 1e18 ? kForever - 1 : static_cast<uint64_t>(allowed);
    uint64_t target = AddSaturating(now, step);
    if (!due.empty()) target = std::min(target, due.begin()->first);
    if (target > now) now = target;
    WakeDue();
}

void Clock::Core::KickWatcher(const std::shared_ptr<Core>& self) {
    if (watcherRunning) {
        if (watcherIdle) watcherCv.notify_one();
        return;
    }
    try {
        std::thread([self] { self->Watcher(self); }).detach();
        watcherRunning = true;
    } catch (const std::exception&) {
        // Without the watcher a thread blocked outside the layer keeps time
        // still until it touches the clock again.
    }
}

// While the machine stands still with a thread counted as running that does
// not touch the clock, that thread may be blocked outside the layer (a test
// joining a std::thread). The watcher looks at such threads then, and only
// then; a thread found asleep over two looks no longer holds time still.
void Clock::Core::Watcher(const std::shared_ptr<Core>& self) {
    g_helperThreads.fetch_add(1);
    std::unique_lock<std::mutex> guard(m);
    int64_t interval = kThreadLookNs;
    while (!watcherStop) {
        if (!WantsWatcher()) {
            watcherIdle = true;
            watcherCv.wait(guard);
            watcherIdle = false;
            interval = kThreadLookNs;
            continue;
        }
        const uint64_t seen = activity;
        watcherCv.wait_for(guard, std::chrono::nanoseconds(interval));
        if (watcherStop) break;
        if (activity != seen) {
            interval = kThreadLookNs;  // a thread acts in the layer
            continue;
        }
        if (!WantsWatcher()) continue;
        const int64_t start = RealNowNs();
        bool allAsleep = true;
        std::vector<Member*> asleep;
        for (auto it = members.begin(); it != members.end();) {
            Member& mem = *it->second;
            if (!mem.counted || mem.inWait) {  // waiting, or woken and about to run
                ++it;
                continue;
            }
            Seen s = LookAtThread(it->first, mem, start);
            if (s == Seen::Gone) {  // ended without its exit path
                SetCounted(mem, false);
                DropDue(mem);
                it = members.erase(it);
                continue;
            }
            if (s == Seen::Awake)
                allAsleep = false;
            else
                asleep.push_back(&mem);
            ++it;
        }
        if (!allAsleep) {
            interval = std::min(interval * 2, kThreadLookMaxNs);
            continue;
        }
        for (Member* mem : asleep) {
            mem->unseen = true;
            ++unseenCount;
            SetCounted(*mem, false);
        }
        interval = kThreadLookNs;
        MaybeAdvance(self);
    }
    watcherRunning = false;
    watcherCv.notify_all();
    g_helperThreads.fetch_sub(1);
}

// A thread the clock counts as running may be blocked outside the layer. It
// is asleep when the kernel has it sleeping now and had it sleeping at a look
// made before this call, with neither a switch nor any processor time in
// between: it did not run at all in that time. (The state alone would not
// do: a thread spinning on a non-blocking system call shows as sleeping for
// part of each call.) Only a thread in interruptible sleep counts: one in
// uninterruptible sleep (disk I/O) or stopped (a debugger) ends that on its
// own, so time waits for it.
Clock::Core::Seen Clock::Core::LookAtThread(pid_t tid, Member& mem, int64_t callStartNs) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(tid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Seen::Gone : Seen::Awake;
    char buffer[2048];
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) return Seen::Awake;
    buffer[n] = 0;
    auto field = [&](const char* name) -> const char* {
        const char* at = std::strstr(buffer, name);
        return at ? at + std::strlen(name) : nullptr;
    };
    const char* state = field("\nState:");
    const char* voluntary = field("\nvoluntary_ctxt_switches:");
    const char* involuntary = field("\nnonvoluntary_ctxt_switches:");
    while (state && (*state == ' ' || *state == '\t')) ++state;
    if (!state || *state != 'S' || !voluntary || !involuntary) {
        mem.looked = false;
        return Seen::Awake;
    }
    uint64_t switches = std::strtoull(voluntary, nullptr, 10) + std::strtoull(involuntary, nullptr, 10);
    // The thread's processor clock (the kernel's per-thread CPU clock id).
    timespec cpu{};
    const auto clockId = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    if (clock_gettime(clockId, &cpu) != 0) {
        mem.looked = false;
        return Seen::Awake;
    }
    int64_t cpuNs = static_cast<int64_t>(cpu.tv_sec) * 1'000'000'000 + cpu.tv_nsec;
    if (mem.looked && mem.switches == switches && mem.cpuNs == cpuNs && mem.lookedAtNs < callStartNs) return Seen::Asleep;
    if (!mem.looked || mem.switches != switches || mem.cpuNs != cpuNs) {
        mem.looked = true;
        mem.switches = switches;
        mem.cpuNs = cpuNs;
        mem.lookedAtNs = RealNowNs();
    }
    return Seen::Awake;
}

// Every thread of the machine waits with no deadline, and no thread of the
// process is outside the machine: nothing can wake any of them.
void Clock::Core::StopOnDeadlock() {
    long threads = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++threads;
        closedir(d);
    }
    if (threads - g_helperThreads.load() != static_cast<long>(members.size())) return;  // another thread may act
    std::string message = "deadlock: every thread of the simulated machine waits with no time-out\n";
    for (auto& [tid, mem] : members)
        message += "  thread " + std::to_string(tid) + ": " + (mem->describe ? (*mem->describe)() : std::string("?")) + "\n";
    std::fputs(message.c_str(), stderr);
    std::fflush(stderr);
    std::abort();
}

struct Clock::Expected {
    std::weak_ptr<Core> core;
    bool settled = false;
};

Clock::Clock(double scale) : virtual_(scale > 0 && scale != 1.0), scale_(scale > 0 ? scale : 1.0),
                             core_(std::make_shared<Core>()) {
    core_->scale = scale_;
    if (!virtual_) return;
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild); });
    std::lock_guard<std::mutex> guard(g_coresLock);
    g_cores.insert(core_.get());
}

Clock::~Clock() {
    if (!virtual_) return;
    {
        std::unique_lock<std::mutex> guard(core_->m);
        core_->watcherStop = true;
        core_->watcherCv.notify_all();
        core_->watcherCv.wait(guard, [&] { return !core_->watcherRunning; });
    }
    std::lock_guard<std::mutex> guard(g_coresLock);
    g_cores.erase(core_.get());
}

uint64_t Clock::NowNs() {
    Core& c = *core_;
    if (!virtual_) {
        int64_t real = RealNowNs() - c.startRealNs;
        return real > 0 ? static_cast<uint64_t>(real) : 0;
    }
    auto guard = c.Enter();
    c.Join(core_);
    uint64_t t = c.now;
    c.now += kReadStepNs;
    if (!c.due.empty() && c.due.begin()->first <= c.now) c.WakeDue();
    return t;
}

bool Clock::Wait(uint64_t timeoutNs, const std::function<Look(Watch&)>& look,
                 const std::function<std::string()>& describe, std::initializer_list<const void*> keys) {
    return virtual_ ? WaitVirtual(timeoutNs, look, describe, keys.begin(), keys.size())
                    : WaitReal(timeoutNs, look, keys.begin(), keys.size());
}

bool Clock::Wait(uint64_t timeoutNs, const std::function<Look(Watch&)>& look,
                 const std::function<std::string()>& describe, const std::vector<const void*>& keys) {
    return virtual_ ? WaitVirtual(timeoutNs, look, describe, keys.data(), keys.size())
                    : WaitReal(timeoutNs, look, keys.data(), keys.size());
}

// A wait on the host sleeps on a word of its own, which a Notify of one of
// its keys or the death of a watched owner moves on, and on the shared words
// its look named. Nothing runs under the clock's lock but the bookkeeping of
// the keys.
bool Clock::WaitReal(uint64_t timeoutNs, const std::function<Look(Watch&)>& look, const void* const* keys,
                     size_t count) {
    Core& c = *core_;
    Core::HostWaiter me;
    if (count) {
        std::lock_guard<std::mutex> guard(c.m);
        for (size_t i = 0; i < count; ++i) c.hostWaiters.emplace(keys[i], &me);
    }
    DeathWatch& deaths = DeathWatch::Get();
    uint64_t token = 0;
    pid_t watched = 0;
    struct Leave {
        Core& c;
        Core::HostWaiter* me;
        DeathWatch& deaths;
        uint64_t& token;
        const void* const* keys;
        size_t count;
        ~Leave() {
            deaths.Remove(token);
            if (!count) return;
            std::lock_guard<std::mutex> guard(c.m);
            for (size_t i = 0; i < count; ++i) {
                auto range = c.hostWaiters.equal_range(keys[i]);
                for (auto it = range.first; it != range.second; ++it)
                    if (it->second == me) {
                        c.hostWaiters.erase(it);
                        break;
                    }
            }
        }
    } leave{c, &me, deaths, token, keys, count};
    const int64_t start = RealNowNs();
    const int64_t deadline = timeoutNs >= static_cast<uint64_t>(INT64_MAX - start) ? INT64_MAX
                                                                                  : start + static_cast<int64_t>(timeoutNs);
    for (;;) {
        const uint32_t seen = me.word.load(std::memory_order_acquire);
        Watch watch;
        if (look(watch) == Look::Ready) return true;
        int64_t now = RealNowNs();
        if (now >= deadline) return false;
        int64_t until = deadline;
        if (watch.owner != watched) {
            deaths.Remove(token);
            token = 0;
            watched = watch.owner;
            if (watched) {
                bool unwatchable = false;
                token = deaths.Add(watched, &me.word, &unwatchable);
                // Looks again now: the owner may have died before the watch
                // began. Without a pidfd, a death is seen within 10 ms.
                if (!unwatchable) continue;
                until = std::min(until, now + 10'000'000);
            }
        }
        SleepOnWords(&me.word, seen, watch.words, until);
    }
}

bool Clock::WaitVirtual(uint64_t timeoutNs, const std::function<Look(Watch&)>& look,
                        const std::function<std::string()>& describe, const void* const* keys, size_t count) {
    Core& c = *core_;
    // A member that the clock counts as running may look at once: if the
    // object is ready, no time can have passed and nothing needs recording.
    if (t_lastCore == &c && t_lastMember->counted.load(std::memory_order_relaxed)) {
        Watch watch;
        if (look(watch) == Look::Ready) return true;
    }
    auto guard = c.Enter();
    Core::Member& me = c.Join(core_);
    std::vector<std::unordered_multimap<const void*, Core::Member*>::iterator> registered;
    registered.reserve(count);
    for (size_t i = 0; i < count; ++i) registered.push_back(c.byKey.emplace(keys[i], &me));
    const uint64_t deadline = timeoutNs == kForever ? kForever : AddSaturating(c.now, timeoutNs);
    bool outside = false;  // counted among the outside waits
    struct Leave {
        Core& c;
        Core::Member& me;
        std::vector<std::unordered_multimap<const void*, Core::Member*>::iterator>& registered;
        bool& outside;
        ~Leave() {  // under the lock
            for (auto it : registered) c.byKey.erase(it);
            if (outside) --c.outsideWaits;
            me.describe = nullptr;
        }
    } leave{c, me, registered, outside};
    me.describe = &describe;
    for (;;) {
        // The look runs without the lock; this thread counts as running
        // meanwhile (unless it re-looks at an outside object while time runs
        // at the scaled rate), and a Notify of its keys marks it to look again.
        me.notified = false;
        guard.unlock();
        Watch watch;
        Look l = look(watch);
        guard.lock();
        ++c.activity;
        if (l == Look::Ready || (deadline != kForever && c.now >= deadline)) {
            c.SetCounted(me, true);
            return l == Look::Ready;
        }
        if (me.notified) continue;
        if ((l == Look::Outside) != outside) {
            outside = !outside;
            c.outsideWaits += outside ? 1 : -1;
        }
        me.inWait = true;
        me.woken = false;
        if (deadline != kForever) {
            me.due = c.due.emplace(deadline, &me);
            me.hasDue = true;
        }
        c.SetCounted(me, false);
        c.MaybeAdvance(core_);
        while (!me.woken) {
            if (!outside) {
                me.cv.wait(guard);
                continue;
            }
            me.cv.wait_for(guard, std::chrono::nanoseconds(kOutsideLookNs));
            if (me.woken) break;
            c.OutsideTick();
            break;  // looks again, woken or not
        }
        me.inWait = false;
        c.DropDue(me);
    }
}

void Clock::SleepNs(uint64_t ns) {
    if (!virtual_) {
        if (ns == kForever)
            for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
        std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
        return;
    }
    if (ns != kForever) {
        // The only thread that can run sleeps, nobody is on the way in and
        // no other wait is due by the sleep's end: the wait below would only
        // make time jump to that end and wake this thread again, so time
        // jumps there at once. (A driver's status poll sleeps a millisecond
        // per look; a scan makes thousands of them.)
        Core& c = *core_;
        auto guard = c.Enter();
        Core::Member& me = c.Join(core_);
        const uint64_t deadline = AddSaturating(c.now, ns);
        if (c.running == 1 && me.counted.load(std::memory_order_relaxed) && !me.blocked && c.outsideWaits == 0 &&
            c.entering.load(std::memory_order_relaxed) == 0 && (c.due.empty() || c.due.begin()->first > deadline)) {
            c.now = deadline;
            return;
        }
    }
    Wait(ns, [](Watch&) { return Look::Blocked; },
         [ns] { return ns == kForever ? std::string("Sleep(INFINITE)") : "Sleep(" + std::to_string(ns / 1000000) + " ms)"; });
}

void Clock::Join() {
    if (!virtual_) return;
    auto guard = core_->Enter();
    core_->Join(core_);
}

void Clock::Notify(const void* key) {
    Core& c = *core_;
    if (!virtual_) {
        std::lock_guard<std::mutex> guard(c.m);
        auto range = c.hostWaiters.equal_range(key);
        for (auto it = range.first; it != range.second; ++it) WakePrivate(&it->second->word);
        return;
    }
    auto guard = c.Enter();
    auto range = c.byKey.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) c.Wake(*it->second);
    if (c.running == 0) c.MaybeAdvance(core_);
}

void Clock::NotifyOne(const void* key) {
    Core& c = *core_;
    if (!virtual_) {
        std::lock_guard<std::mutex> guard(c.m);
        auto it = c.hostWaiters.find(key);
        if (it != c.hostWaiters.end()) WakePrivate(&it->second->word);
        return;
    }
    auto guard = c.Enter();
    auto range = c.byKey.equal_range(key);
    Core::Member* sleeper = nullptr;
    for (auto it = range.first; it != range.second; ++it) {
        Core::Member& mem = *it->second;
        if (mem.blocked) {
            c.Wake(mem);  // a block outside the layer ends on any change
        } else if (mem.inWait && !mem.woken) {
            if (!sleeper) sleeper = &mem;
        } else {
            // Woken already, or looking now (it looks again): it sees the change.
            if (!mem.inWait) mem.notified = true;
            sleeper = nullptr;
            break;
        }
    }
    if (sleeper) c.Wake(*sleeper);
    if (c.running == 0) c.MaybeAdvance(core_);
}

Clock::Blocked::Blocked(Clock& clock, const void* key, std::string what) : clock_(clock), key_(key), what_(std::move(what)) {
    if (!clock_.virtual_) return;
    describe_ = [this] { return what_; };
    Core& c = *clock_.core_;
    auto guard = c.Enter();
    Core::Member& me = c.Join(clock_.core_);
    me.blocked = true;
    me.describe = &describe_;
    ++c.blockedCount;
    if (key_) c.byKey.emplace(key_, &me);
    c.SetCounted(me, false);
    c.MaybeAdvance(clock_.core_);
}

Clock::Blocked::~Blocked() {
    if (!clock_.virtual_) return;
    Core& c = *clock_.core_;
    auto guard = c.Enter();
    auto found = c.members.find(Tid());
    if (found == c.members.end()) return;
    Core::Member& me = *found->second;
    if (key_) {
        auto range = c.byKey.equal_range(key_);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == &me) {
                c.byKey.erase(it);
                break;
            }
    }
    me.blocked = false;
    me.describe = nullptr;
    --c.blockedCount;
    c.SetCounted(me, true);
}

std::shared_ptr<Clock::Expected> Clock::Expect() {
    auto ticket = std::make_shared<Expected>();
    if (!virtual_) {
        ticket->settled = true;
        return ticket;
    }
    ticket->core = core_;
    auto guard = core_->Enter();
    ++core_->expected;
    ++core_->running;
    core_->outsidePhase = false;
    return ticket;
}

void Clock::Arrive(const std::shared_ptr<Expected>& ticket) {
    if (!ticket || ticket->settled) return;
    ticket->settled = true;
    auto core = ticket->core.lock();
    if (!core) return;
    auto guard = core->Enter();
    core->Join(core);
    --core->expected;
    --core->running;
}

void Clock::Cancel(const std::shared_ptr<Expected>& ticket) {
    if (!ticket || ticket->settled) return;
    ticket->settled = true;
    auto core = ticket->core.lock();
    if (!core) return;
    auto guard = core->Enter();
    --core->expected;
    --core->running;
    core->MaybeAdvance(core);
}

}  // namespace machine
