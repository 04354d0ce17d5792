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
#include <map>
#include <mutex>
#include <new>
#include <pthread.h>
#include <set>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace machine {
namespace {

// How often a waiter looks again at threads of the machine that run outside
// the layer, and the least real time between the two looks that find one
// asleep.
constexpr int64_t kThreadLookNs = 200'000;
// How often a wait on an object held by another process looks at it again.
constexpr int64_t kOutsideLookNs = 1'000'000;

int64_t RealNowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

pid_t Tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The clock whose lock this thread holds while it looks at an object.
thread_local Clock::Core* t_looking = nullptr;

uint64_t AddSaturating(uint64_t a, uint64_t b) { return a > Clock::kForever - 1 - b ? Clock::kForever - 1 : a + b; }

}  // namespace

struct Clock::Core {
    std::mutex m;
    std::condition_variable cv;
    int64_t startRealNs = RealNowNs();
    double scale = 1.0;

    // ---- simulated clocks only
    uint64_t now = 0;  // virtual nanoseconds

    struct Member {
        bool waiting = false;
        // Something changed since it last looked: it counts as running
        // until it has looked again.
        bool stale = false;
        bool outside = false;  // it waits on an object another process holds
        uint64_t deadline = kForever;
        const std::function<std::string()>* describe = nullptr;
        // The last look at it while it runs outside the layer.
        bool looked = false;
        uint64_t switches = 0;
        int64_t cpuNs = 0;
        int64_t lookedAtNs = 0;
    };
    std::map<pid_t, Member> members;
    int expected = 0;  // threads created but not yet arrived
    // Threads blocked on `m` on their way into the clock. The kernel shows
    // them asleep, but they are about to act.
    std::atomic<int> entering{0};

    // Takes `m` unless this thread already holds it for a look.
    std::unique_lock<std::mutex> Enter() {
        if (t_looking == this) return std::unique_lock<std::mutex>(m, std::defer_lock);
        entering.fetch_add(1, std::memory_order_relaxed);
        std::unique_lock<std::mutex> guard(m);
        entering.fetch_sub(1, std::memory_order_relaxed);
        return guard;
    }
    // Real time from which an outside wait lets time run at `scale`.
    bool outsidePhase = false;
    int64_t outsideMarkNs = 0;

    void NotifyLocked() {
        for (auto& [tid, m] : members)
            if (m.waiting) m.stale = true;
        outsidePhase = false;
        cv.notify_all();
    }

    // Marks the waits whose deadline has come; true when there was one.
    bool WakeDue() {
        bool any = false;
        for (auto& [tid, m] : members)
            if (m.waiting && !m.stale && m.deadline <= now) m.stale = any = true;
        if (any) cv.notify_all();
        return any;
    }

    Member& Join(const std::shared_ptr<Core>& self);
    int64_t Advance();
    enum class Seen { Awake, Asleep, Gone };
    Seen LookAtThread(pid_t tid, Member& m, int64_t callStartNs);
    void StopOnDeadlock();
};

namespace {

// The clocks a thread takes part in; leaving them is the last thing it does.
struct Membership {
    std::vector<std::weak_ptr<Clock::Core>> cores;
    ~Membership() {
        pid_t tid = Tid();
        for (auto& weak : cores) {
            auto core = weak.lock();
            if (!core) continue;
            auto guard = core->Enter();
            core->members.erase(tid);
            core->NotifyLocked();
        }
    }
};
thread_local Membership t_membership;


// Every simulated clock, so that a fork leaves the child a usable one.
std::mutex g_coresLock;
std::set<Clock::Core*> g_cores;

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
// next call. Nobody waits on the condition variable or enters the clock in
// the child, so those start afresh.
void AfterForkInChild() {
    for (Clock::Core* c : g_cores) {
        c->members.clear();
        c->expected = 0;
        c->entering.store(0);
        c->outsidePhase = false;
        new (&c->cv) std::condition_variable();
        c->m.unlock();
    }
    g_coresLock.unlock();
}

}  // namespace

Clock::Core::Member& Clock::Core::Join(const std::shared_ptr<Core>& self) {
    pid_t tid = Tid();
    auto it = members.find(tid);
    if (it != members.end()) {
        it->second.looked = false;  // it runs in the layer now
        return it->second;
    }
    bool known = false;
    for (auto& weak : t_membership.cores) known = known || weak.lock() == self;
    if (!known) t_membership.cores.push_back(self);
    return members[tid];
}

// A thread the clock counts as running may be blocked outside the layer. It
// is asleep when the kernel has it sleeping now and had it sleeping at a look
// made before this call, with neither a switch nor any processor time in
// between: it did not run at all in that time. (The state alone would not
// do: a thread spinning on a non-blocking system call shows as sleeping for
// part of each call.) Only a thread in interruptible sleep counts: one in
// uninterruptible sleep (disk I/O) or stopped (a debugger) ends that on its
// own, so time waits for it.
Clock::Core::Seen Clock::Core::LookAtThread(pid_t tid, Member& m, int64_t callStartNs) {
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
        m.looked = false;
        return Seen::Awake;
    }
    uint64_t switches = std::strtoull(voluntary, nullptr, 10) + std::strtoull(involuntary, nullptr, 10);
    // The thread's processor clock (the kernel's per-thread CPU clock id).
    timespec cpu{};
    const auto clockId = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    if (clock_gettime(clockId, &cpu) != 0) {
        m.looked = false;
        return Seen::Awake;
    }
    int64_t cpuNs = static_cast<int64_t>(cpu.tv_sec) * 1'000'000'000 + cpu.tv_nsec;
    if (m.looked && m.switches == switches && m.cpuNs == cpuNs && m.lookedAtNs < callStartNs) return Seen::Asleep;
    if (!m.looked || m.switches != switches || m.cpuNs != cpuNs) {
        m.looked = true;
        m.switches = switches;
        m.cpuNs = cpuNs;
        m.lookedAtNs = RealNowNs();
    }
    return Seen::Awake;
}

// Moves time on if every thread of the machine waits. Called by a waiter
// under the lock; answers -1 when time moved (look again), 0 to wait for a
// notification, else the real nanoseconds after which to call again.
int64_t Clock::Core::Advance() {
    const int64_t start = RealNowNs();
    if (expected > 0 || entering.load(std::memory_order_relaxed) > 0) {
        outsidePhase = false;
        return kThreadLookNs;  // a thread about to run
    }
    uint64_t next = kForever;
    bool anyOutside = false, anyAsleep = false;
    for (auto it = members.begin(); it != members.end();) {
        Member& m = it->second;
        if (m.waiting) {
            if (m.stale) {
                outsidePhase = false;
                return kThreadLookNs;  // it looks again first
            }
            next = std::min(next, m.deadline);
            anyOutside = anyOutside || m.outside;
            ++it;
            continue;
        }
        Seen seen = LookAtThread(it->first, m, start);
        if (seen == Seen::Gone) {
            it = members.erase(it);  // ended without its exit path
            continue;
        }
        if (seen == Seen::Awake) {
            outsidePhase = false;
            return kThreadLookNs;
        }
        anyAsleep = true;
        ++it;
    }
    if (next == kForever && !anyOutside) {
        if (!anyAsleep) StopOnDeadlock();
        return 0;
    }
    if (anyOutside) {
        // Another process may still release what is waited for: time runs
        // only as fast as `scale` allows, and every step is followed by a
        // look of each waiter.
        if (!outsidePhase) {
            outsidePhase = true;
            outsideMarkNs = start;
            return kOutsideLookNs;
        }
        double allowed = static_cast<double>(start - outsideMarkNs) * scale;
        outsideMarkNs = start;
        uint64_t step = allowed >= 1e18 ? kForever - 1 : static_cast<uint64_t>(allowed);
        uint64_t target = std::min(next, AddSaturating(now, step));
        if (target <= now) return kOutsideLookNs;
        now = target;
        WakeDue();
        cv.notify_all();
        return -1;
    }
    if (next > now) now = next;
    WakeDue();
    return -1;
}

// Every thread of the machine waits with no deadline, and no thread of the
// process is outside the machine: nothing can wake any of them.
void Clock::Core::StopOnDeadlock() {
    size_t threads = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++threads;
        closedir(d);
    }
    if (threads != members.size()) return;  // another thread may still act
    std::string message = "deadlock: every thread of the simulated machine waits with no time-out\n";
    for (auto& [tid, m] : members)
        message += "  thread " + std::to_string(tid) + ": " + (m.describe ? (*m.describe)() : std::string("?")) + "\n";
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
    c.WakeDue();
    return t;
}

bool Clock::Wait(uint64_t timeoutNs, const std::function<Look()>& look, const std::function<std::string()>& describe) {
    Core& c = *core_;
    auto guard = c.Enter();
    auto lookOnce = [&] {
        t_looking = &c;
        Look l = look();
        t_looking = nullptr;
        return l;
    };
    if (!virtual_) {
        const int64_t start = RealNowNs();
        const int64_t deadline = timeoutNs >= static_cast<uint64_t>(INT64_MAX - start) ? INT64_MAX
                                                                                      : start + static_cast<int64_t>(timeoutNs);
        for (;;) {
            Look l = lookOnce();
            if (l == Look::Ready) return true;
            int64_t now = RealNowNs();
            if (now >= deadline) return false;
            // Looks again at least every millisecond: another process, or a
            // thread's end that notifies nobody, may have changed the object.
            c.cv.wait_for(guard, std::chrono::nanoseconds(std::min(deadline - now, kOutsideLookNs)));
        }
    }
    Core::Member& me = c.Join(core_);
    const uint64_t deadline = timeoutNs == kForever ? kForever : AddSaturating(c.now, timeoutNs);
    struct Leave {
        Core::Member& m;
        ~Leave() {
            m.waiting = false;
            m.stale = false;
            m.describe = nullptr;
        }
    } leave{me};
    for (;;) {
        me.waiting = false;
        me.stale = false;
        Look l = lookOnce();
        if (l == Look::Ready) {
            c.outsidePhase = false;
            return true;
        }
        if (deadline != kForever && c.now >= deadline) return false;
        me.waiting = true;
        me.outside = l == Look::Outside;
        me.deadline = deadline;
        me.describe = &describe;
        me.looked = false;
        int64_t after = c.Advance();
        if (after < 0) continue;
        if (after == 0)
            c.cv.wait(guard);
        else
            c.cv.wait_for(guard, std::chrono::nanoseconds(after));
    }
}

void Clock::SleepNs(uint64_t ns) {
    if (!virtual_) {
        if (ns == kForever)
            for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
        std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
        return;
    }
    Wait(ns, [] { return Look::Blocked; },
         [ns] { return ns == kForever ? std::string("Sleep(INFINITE)") : "Sleep(" + std::to_string(ns / 1000000) + " ms)"; });
}

void Clock::Join() {
    if (!virtual_) return;
    auto guard = core_->Enter();
    core_->Join(core_);
}

void Clock::Notify() {
    Core& c = *core_;
    auto guard = c.Enter();
    if (virtual_)
        c.NotifyLocked();
    else
        c.cv.notify_all();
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
    return ticket;
}

void Clock::Arrive(const std::shared_ptr<Expected>& ticket) {
    if (!ticket || ticket->settled) return;
    ticket->settled = true;
    auto core = ticket->core.lock();
    if (!core) return;
    auto guard = core->Enter();
    --core->expected;
    core->Join(core);
}

void Clock::Cancel(const std::shared_ptr<Expected>& ticket) {
    if (!ticket || ticket->settled) return;
    ticket->settled = true;
    auto core = ticket->core.lock();
    if (!core) return;
    auto guard = core->Enter();
    --core->expected;
    core->NotifyLocked();
}

}  // namespace machine
