// Mutexes over a lock word in shared memory.
//
// A named mutex is one page of POSIX shared memory per name. The page holds
// the lock and a small table of the processes that have it open, so the
// last CloseHandle (counting only processes still alive) removes the name,
// as the last handle on Windows destroys the object.
//
// A page gets its name only when it is whole: it is made as a nameless file,
// sized, initialised and marked ready, and then linked into place. A file
// under a name that is not whole (zero length, never marked ready: left by
// an older program, or put there by hand) is removed by the next opener,
// which then makes a fresh one.
//
// An account's pages live in a folder of its own (0700; where, and how its
// name is kept, in platform/win32/lock_folder.h), each page 0600: no other
// account can open, plant, re-plant or link a name there. Every program of the account may still write the pages, so
// nothing in them may steer this process: the lock is a plain owner word
// with a wake-up counter, never a pointer, and every wait on the page is
// bounded. A page written by a hostile process can at worst hold the lock,
// which a waiter sees as a time-out, or hold the table's guard, which makes
// opens fail with ERROR_TIMEOUT.
//
// A page's memory is reserved before it is mapped, so a full folder fails
// the open (ERROR_NOT_ENOUGH_MEMORY, the folder and the fault noted for the
// user) instead of killing the process when the page is first touched.
//
// An owner is a thread, named by its id and its start time: an id is reused
// once its thread is gone, the pair is not. A thread that ends owning a
// mutex leaves it abandoned on its way out; a process that dies without that
// (killed) is found by its waiters, which then own the mutex with
// WAIT_ABANDONED.
#include "platform/win32/sync.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <linux/futex.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/errors.h"
#include "platform/win32/lock_folder.h"
#include "platform/win32/modules.h"
#include "platform/win32/sysinfo.h"

namespace win32 {
namespace {

constexpr uint32_t kReady = 0x4B4D5433;  // set before the page gets its name (layout 3)
constexpr int kOpeners = 120;
constexpr DWORD kErrorFilenameTooLong = 206;
// How often a waiter looks whether the owner still exists.
constexpr uint64_t kOwnerCheckNs = 10'000'000;
// The table's guard is held for a scan of the opener table at most; a holder
// beyond this bound is stopped or hostile, and the open or close gives up.
constexpr uint64_t kSharedStateBoundNs = 1'000'000'000;

uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// ---------------------------------------------------------------- tasks

// What /proc/ID/stat says of a task: its id as that /proc counts it, its
// state letter and its start time in clock ticks since boot.
struct TaskStat {
    long id = 0;
    char state = 0;
    uint64_t start = 0;
};

bool ReadTaskStat(const std::string& path, TaskStat* out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    out->id = std::strtol(buf, nullptr, 10);
    // The command name (field 2) may hold blanks and parentheses: count the
    // fields from its last closing parenthesis.
    const char* p = std::strrchr(buf, ')');
    if (!p) return false;
    ++p;
    for (int field = 3; field <= 22; ++field) {
        while (*p == ' ') ++p;
        if (!*p) return false;
        if (field == 3) out->state = *p;
        if (field == 22) {
            out->start = std::strtoull(p, nullptr, 10);
            return true;
        }
        while (*p && *p != ' ') ++p;
    }
    return false;
}

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The start time of the calling process (0 when /proc does not show this
// process under its own id, as after entering a new pid name space without a
// /proc of its own). Kept per process; a forked child reads its own.
uint64_t ProcessStart() {
    static std::atomic<uint64_t> cached{0};
    static std::atomic<pid_t> cachedPid{0};
    pid_t pid = getpid();
    if (cachedPid.load(std::memory_order_acquire) == pid) return cached.load(std::memory_order_relaxed);
    TaskStat st;
    uint64_t start = ReadTaskStat("/proc/self/stat", &st) && st.id == pid ? st.start : 0;
    cached.store(start, std::memory_order_relaxed);
    cachedPid.store(pid, std::memory_order_release);
    return start;
}

// /proc answers for this process's pid name space: only then may the start
// times it shows of other tasks be compared with the recorded ones.
bool ProcTrusted() { return ProcessStart() != 0; }

// False only when the task is known to be gone: it no longer exists, is a
// zombie, or its id now names a task that started at another time. `start`
// 0 (unknown) compares only the id. `startMask` keeps the bits of the start
// time that were recorded.
bool TaskAlive(pid_t id, uint64_t start, uint64_t startMask = ~0ull) {
    if (id <= 0) return false;
    TaskStat st;
    if (start != 0 && ProcTrusted() && ReadTaskStat("/proc/" + std::to_string(id) + "/stat", &st))
        return (st.start & startMask) == start && st.state != 'Z' && st.state != 'X';
    // Without a start time, or where /proc hides the task (another account's
    // under hidepid), only whether the id exists at all.
    return kill(id, 0) == 0 || errno != ESRCH;
}

// ---------------------------------------------------------------- the lock

// The owner word: 0 when free, kAbandoned when free after an owner that
// ended without releasing it, else the owning thread's id (bits 41..62) and
// the low 41 bits of its start time (697 years of 100 Hz ticks). Thread ids
// stay below 2^22 (the kernel's limit), so an owner never reads as a flag.
constexpr uint64_t kAbandoned = 1ull << 63;
constexpr int kStartBits = 41;
constexpr uint64_t kStartMask = (1ull << kStartBits) - 1;
constexpr uint64_t kTidMask = (1ull << 22) - 1;

uint64_t OwnerWord(pid_t tid, uint64_t start) {
    return ((static_cast<uint64_t>(tid) & kTidMask) << kStartBits) | (start & kStartMask);
}

// The calling thread's owner word, read once per thread (and again in a
// forked child, whose thread has another id).
uint64_t Self() {
    thread_local pid_t cachedTid = 0;
    thread_local uint64_t cachedWord = 0;
    pid_t tid = ThreadId();
    if (tid != cachedTid) {
        TaskStat st;
        uint64_t start = 0;
        if (ReadTaskStat("/proc/self/task/" + std::to_string(tid) + "/stat", &st) && st.id == tid) start = st.start;
        cachedWord = OwnerWord(tid, start);
        cachedTid = tid;
    }
    return cachedWord;
}

bool OwnerAlive(uint64_t owner) {
    return TaskAlive(static_cast<pid_t>((owner >> kStartBits) & kTidMask), owner & kStartMask, kStartMask);
}

// The process of the thread an owner word names, whose death a waiter
// watches; the thread's own id when /proc does not tell (a watch on it then
// fails, and the waiter looks again on its own).
pid_t ProcessOf(uint64_t owner) {
    const auto tid = static_cast<pid_t>((owner >> kStartBits) & kTidMask);
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(tid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tid;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return tid;
    buf[n] = 0;
    const char* at = std::strstr(buf, "\nTgid:");
    long tgid = at ? std::strtol(at + 6, nullptr, 10) : 0;
    return tgid > 0 ? static_cast<pid_t>(tgid) : tid;
}

// One lock in shared memory: the owner word; the recursion count of the
// owner; and a counter that every release advances, which waiters sleep on.
struct SharedLock {
    std::atomic<uint64_t> owner;
    std::atomic<uint32_t> recursion;
    std::atomic<uint32_t> wakeups;
};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);

struct Opener {
    int32_t pid;
    uint32_t handles;
    uint64_t start;  // the process's start time, 0 when unknown
};

struct SharedPage {
    std::atomic<uint32_t> ready;
    uint32_t removed;  // the name was unlinked: openers must start over
    SharedLock meta;   // guards `openers` and `removed`
    SharedLock mutex;  // the mutex itself
    Opener openers[kOpeners];
};
static_assert(sizeof(SharedPage) <= 4096);

// Moves the word on and wakes `count` of the threads that sleep on it, in
// any process.
void Wake(SharedLock* lock, int count = INT32_MAX) {
    lock->wakeups.fetch_add(1, std::memory_order_release);
    // The word lives in a shared mapping: no private-futex flag.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&lock->wakeups), FUTEX_WAKE, count, nullptr, nullptr, 0);
}

void SleepOnWakeups(SharedLock* lock, uint32_t seen, uint64_t ns) {
    timespec ts{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&lock->wakeups), FUTEX_WAIT, seen, &ts, nullptr, 0);
}

// The thread an owner word names is one of this process's: only then can a
// thread of this machine release the lock.
bool OwnedHere(uint64_t owner) {
    auto tid = static_cast<pid_t>((owner >> kStartBits) & kTidMask);
    return tid > 0 && syscall(SYS_tgkill, getpid(), tid, 0) == 0;
}

// Whether a look at a taken lock asks if its owner still lives (a read of
// /proc): never; only when the owner is not a thread of this process (one of
// ours that ends leaves its mutexes abandoned on its way out, so only a
// process that dies can leave one taken by nobody); or always.
enum class OwnerCheck { Trust, Outside, Always };

// One look at the lock: WAIT_OBJECT_0 or WAIT_ABANDONED when it is now the
// caller's (recursive for the owner; `recursive`, optional, tells whether the
// thread owned it already), else WAIT_TIMEOUT, with `*outside` (optional) set
// when the owner is not a thread of this process.
DWORD TryAcquire(SharedLock* lock, bool* outside, bool* recursive = nullptr, OwnerCheck check = OwnerCheck::Always) {
    const uint64_t self = Self();
    if (recursive) *recursive = false;
    uint64_t current = lock->owner.load(std::memory_order_acquire);
    if (current == self) {
        lock->recursion.fetch_add(1, std::memory_order_relaxed);
        if (recursive) *recursive = true;
        return WAIT_OBJECT_0;
    }
    uint64_t placed = 0;  // the owner `here` was asked of
    bool here = false;
    for (;;) {
        bool free = current == 0 || current == kAbandoned;
        if (!free && check != OwnerCheck::Trust) {
            if (check == OwnerCheck::Outside && placed != current) {
                placed = current;
                here = OwnedHere(current);
            }
            if (check == OwnerCheck::Always || !here) free = !OwnerAlive(current);
        }
        if (!free) break;
        if (lock->owner.compare_exchange_strong(current, self, std::memory_order_acquire)) {
            lock->recursion.store(1, std::memory_order_relaxed);
            return current == 0 ? WAIT_OBJECT_0 : WAIT_ABANDONED;
        }
        // Somebody else was quicker: `current` is what they wrote.
    }
    if (outside) *outside = placed == current ? !here : !OwnedHere(current);
    return WAIT_TIMEOUT;
}

// The layer's own short waits (the table's guard, a new mutex's first
// owner), on the real clock: WAIT_OBJECT_0, WAIT_ABANDONED or WAIT_TIMEOUT.
// The owner's life is looked up at most every kOwnerCheckNs.
DWORD Acquire(SharedLock* lock, uint64_t realTimeoutNs) {
    const bool forever = realTimeoutNs == UINT64_MAX;
    const uint64_t deadline = forever ? 0 : MonotonicNs() + realTimeoutNs;
    uint64_t checked = 0;    // the owner last looked at
    uint64_t checkAt = 0;    // when to look at it again
    for (;;) {
        uint32_t seen = lock->wakeups.load(std::memory_order_acquire);
        uint64_t current = lock->owner.load(std::memory_order_acquire);
        uint64_t now = MonotonicNs();
        bool check = current != checked || now >= checkAt;
        if (check) {
            checked = current;
            checkAt = now + kOwnerCheckNs;
        }
        DWORD r = TryAcquire(lock, nullptr, nullptr, check ? OwnerCheck::Always : OwnerCheck::Trust);
        if (r != WAIT_TIMEOUT) return r;
        uint64_t slice = kOwnerCheckNs;
        if (!forever) {
            if (now >= deadline) return WAIT_TIMEOUT;
            slice = std::min(slice, deadline - now);
        }
        SleepOnWakeups(lock, seen, slice);
    }
}

// False when the calling thread does not own the lock. `last` (optional)
// tells whether this release freed it; it then wakes `wake` of the threads
// that sleep on the lock's word.
bool ReleaseLock(SharedLock* lock, bool* last = nullptr, int wake = INT32_MAX) {
    if (last) *last = false;
    if (lock->owner.load(std::memory_order_acquire) != Self()) return false;
    if (lock->recursion.fetch_sub(1, std::memory_order_relaxed) > 1) return true;
    lock->owner.store(0, std::memory_order_release);
    if (last) *last = true;
    Wake(lock, wake);
    return true;
}

// Leaves a lock that `owner` holds abandoned and wakes its waiters.
void AbandonLock(SharedLock* lock, uint64_t owner) {
    uint64_t expected = owner;
    if (!lock->owner.compare_exchange_strong(expected, kAbandoned, std::memory_order_release)) return;
    Wake(lock);
}

bool LockMeta(SharedPage* page) {
    DWORD r = Acquire(&page->meta, kSharedStateBoundNs);
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}
void UnlockMeta(SharedPage* page) { ReleaseLock(&page->meta); }

// Counts one more handle of this process. Under the meta lock (or on a page
// that has no name yet).
void AddOpener(SharedPage* page) {
    const int32_t self = getpid();
    const uint64_t start = ProcessStart();
    int freeSlot = -1;
    for (int i = 0; i < kOpeners; ++i) {
        Opener& o = page->openers[i];
        if (o.pid == self && o.start == start) {
            ++o.handles;
            return;
        }
        if (o.pid != 0 && !TaskAlive(o.pid, o.start)) o = Opener{0, 0, 0};  // died with it open
        if (o.pid == 0 && freeSlot < 0) freeSlot = i;
    }
    // With every slot taken the page is simply never removed.
    if (freeSlot >= 0) page->openers[freeSlot] = Opener{self, 1, start};
}

// Counts one handle less; true when no living process has it open any more.
bool DropOpener(SharedPage* page) {
    const int32_t self = getpid();
    const uint64_t start = ProcessStart();
    bool full = true;
    bool others = false;
    for (Opener& o : page->openers) {
        bool mine = o.pid == self && o.start == start;
        if (mine) {
            if (o.handles > 0) --o.handles;
            if (o.handles == 0) o = Opener{0, 0, 0};
        } else if (o.pid != 0) {
            if (TaskAlive(o.pid, o.start))
                others = true;
            else
                o = Opener{0, 0, 0};
        }
        if (o.pid == 0) full = false;
        if (mine && o.pid != 0) others = true;
    }
    return !others && !full;
}

// ---------------------------------------------------------------- mappings

using FileKey = std::pair<dev_t, ino_t>;

// Pages mapped by this process, by file identity: the handles of one object
// share one mapping, which goes with the last of them (and with the last
// thread that owns the mutex). A mapping keeps its file, so a key is never
// reused while its entry lives.
std::mutex& MapLock() {
    static auto* lock = new std::mutex();  // outlives static destructors
    return *lock;
}
class Mapping;
std::map<FileKey, std::weak_ptr<Mapping>>& Maps() {
    static auto* maps = new std::map<FileKey, std::weak_ptr<Mapping>>();
    return *maps;
}

class Mapping {
public:
    Mapping(SharedPage* page, FileKey key, bool named) : page(page), key(key), named(named) {}
    ~Mapping() {
        munmap(page, sizeof(SharedPage));
        if (!named) return;
        std::lock_guard<std::mutex> guard(MapLock());
        auto it = Maps().find(key);
        if (it != Maps().end() && it->second.expired()) Maps().erase(it);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    SharedPage* const page;
    const FileKey key;
    const bool named;
};

std::shared_ptr<Mapping> MapPage(int fd, const struct stat& st) {
    std::lock_guard<std::mutex> guard(MapLock());
    FileKey key{st.st_dev, st.st_ino};
    auto it = Maps().find(key);
    if (it != Maps().end())
        if (auto existing = it->second.lock()) return existing;
    void* p = mmap(nullptr, sizeof(SharedPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    auto mapping = std::make_shared<Mapping>(static_cast<SharedPage*>(p), key, true);
    Maps()[key] = mapping;
    return mapping;
}

// The mutexes the calling thread owns, each with the owner word it took it
// under (a forked child inherits the list but not the ownership). When the
// thread ends, however it ends, they are left abandoned.
struct OwnedMutexes {
    struct Entry {
        std::shared_ptr<Mapping> mapping;
        uint64_t owner;
        std::shared_ptr<machine::Clock> clock;  // whose waits learn of its end
    };
    std::vector<Entry> entries;
    ~OwnedMutexes() { AbandonAll(); }
    void AbandonAll() {
        std::vector<Entry> all;
        all.swap(entries);
        for (const Entry& e : all) {
            AbandonLock(&e.mapping->page->mutex, e.owner);
            e.clock->Notify(e.mapping->page);
        }
    }
};
thread_local OwnedMutexes t_owned;

// The thread takes part in the machine's clock before it first owns a mutex,
// so that it leaves the clock only after its mutexes were left abandoned.
void NoteOwned(const std::shared_ptr<Mapping>& mapping) {
    std::shared_ptr<machine::Clock> clock = machine::Current().clock;
    clock->Join();
    t_owned.entries.push_back({mapping, Self(), std::move(clock)});
}

void NoteReleased(const Mapping* mapping) {
    const uint64_t self = Self();
    auto& v = t_owned.entries;
    auto it = std::find_if(v.begin(), v.end(),
                           [&](const OwnedMutexes::Entry& e) { return e.mapping.get() == mapping && e.owner == self; });
    if (it != v.end()) v.erase(it);
}

class Mutex : public WaitableObject {
public:
    // An unnamed mutex has no folder.
    Mutex(std::shared_ptr<Mapping> mapping, std::shared_ptr<const LockFolder> folder = nullptr, std::string name = "")
        : mapping_(std::move(mapping)), folder_(std::move(folder)), name_(std::move(name)) {}

    DWORD TryWait(bool* outside, machine::WaitWatch* watch) override { return Look(outside, watch, OwnerCheck::Outside); }

    // The last look of a wait that timed out: an owner of this process that
    // is gone is noticed too.
    DWORD FinalLook() { return Look(nullptr, nullptr, OwnerCheck::Always); }

    DWORD Look(bool* outside, machine::WaitWatch* watch, OwnerCheck check) {
        SharedLock* lock = &mapping_->page->mutex;
        // Read before the look: a release after it moves the word on, so a
        // sleep on the value seen here ends at once.
        const uint32_t seen = lock->wakeups.load(std::memory_order_acquire);
        bool recursive = false, heldOutside = false;
        DWORD r = TryAcquire(lock, &heldOutside, &recursive, check);
        if (outside) *outside = heldOutside;
        if ((r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) && !recursive) NoteOwned(mapping_);
        if (r == WAIT_TIMEOUT && watch) {
            watch->Word(&lock->wakeups, seen);
            if (heldOutside) watch->Owner(ProcessOf(lock->owner.load(std::memory_order_acquire)));
        }
        return r;
    }

    const void* Key() const override { return mapping_->page; }

    std::string Describe() const override {
        uint64_t owner = mapping_->page->mutex.owner.load(std::memory_order_relaxed);
        std::string what = !folder_ ? std::string("an unnamed mutex") : "mutex " + folder_->path + "/" + name_;
        if (owner == 0 || owner == kAbandoned) return what;
        return what + " owned by thread " + std::to_string((owner >> kStartBits) & kTidMask);
    }

    // ReleaseMutex: the mutex goes to one waiter, which looks again (one of
    // this process and one that sleeps on the shared word, which may be of
    // another process). A waiter that leaves its wait without it while it is
    // free passes the turn on (PassOn).
    bool Release() {
        bool last = false;
        if (!ReleaseLock(&mapping_->page->mutex, &last, 1)) return false;
        if (!last) return true;
        NoteReleased(mapping_.get());
        machine::Current().clock->NotifyOne(mapping_->page);
        return true;
    }

    // The calling thread's wait ended without the mutex (a time-out, or
    // another of its objects), and it no longer counts among the waiters: a
    // turn it may have been given goes to the next one.
    void PassOn() {
        SharedLock* lock = &mapping_->page->mutex;
        const uint64_t owner = lock->owner.load(std::memory_order_acquire);
        if (owner != 0 && owner != kAbandoned) return;
        Wake(lock, 1);
        machine::Current().clock->NotifyOne(mapping_->page);
    }

    // Gives back what a wait took a moment ago in the same look, abandoned
    // again when it was taken abandoned.
    void GiveBack(DWORD takenAs) {
        SharedLock* lock = &mapping_->page->mutex;
        bool last = false;
        if (!ReleaseLock(lock, &last) || !last) return;
        NoteReleased(mapping_.get());
        uint64_t free = 0;
        if (takenAs == WAIT_ABANDONED) lock->owner.compare_exchange_strong(free, kAbandoned, std::memory_order_release);
    }

    void OnClose() override {
        if (!folder_) return;
        SharedPage* page = mapping_->page;
        // A guard that stays taken (a stopped or hostile process) leaves this
        // process counted as an opener: the name then outlives its handles.
        if (!LockMeta(page)) return;
        if (DropOpener(page)) {
            // Only this page's own name: never one that replaced it.
            struct stat st {};
            if (fstatat(folder_->fd, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                FileKey{st.st_dev, st.st_ino} == mapping_->key)
                unlinkat(folder_->fd, name_.c_str(), 0);
            page->removed = 1;
        }
        UnlockMeta(page);
    }

private:
    std::shared_ptr<Mapping> mapping_;
    std::shared_ptr<const LockFolder> folder_;  // the page's folder; none for an unnamed mutex
    std::string name_;                         // the page's name in it
};

// The name of a mutex name's page in the account's folder ("/kelo.g.NAME",
// "/kelo.uUID.NAME" for a session's name), or false with the last error set.
bool ObjectPath(const char* name, std::string* path) {
    machine::Machine& m = machine::Current();
    std::string n = name;
    bool global;
    if (m.env.platform == machine::Platform::Win9x) {
        global = true;  // one name space, no sessions
    } else {
        // Without sessions (NT 4 outside its terminal-server edition) every
        // name is the machine's.
        bool hasNamespaces = m.env.major >= 5 || m.env.terminalServer;
        global = !hasNamespaces;
        if (hasNamespaces && n.rfind("Global\\", 0) == 0) {
            global = true;
            n = n.substr(7);
        } else if (hasNamespaces && n.rfind("Local\\", 0) == 0) {
            n = n.substr(6);
        }
        // Without the object directories a prefix is just a path that does
        // not exist; with them, no further level may follow.
        if (n.find('\\') != std::string::npos) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
    }
    std::string p = "/kelo";
    for (char c : m.objectNamespace)
        if (isalnum(static_cast<unsigned char>(c))) p += c;
    p += global ? ".g." : ".u" + std::to_string(geteuid()) + ".";
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : n) {
        if (isalnum(c) || c == '_' || c == '-' || c == '.') {
            p += static_cast<char>(c);
        } else {
            p += '%';
            p += hex[c >> 4];
            p += hex[c & 15];
        }
    }
    if (p.size() > 250) {
        SetLastError(kErrorFilenameTooLong);
        return false;
    }
    *path = p;
    return true;
}

// Simulated machines name their objects "kelos<PID>n<N>...": once the
// process that made the machine is gone, nobody can reach them any more.
// They are swept once per process, as Windows drops a dead session's objects.
void SweepDeadMachines(const LockFolder& folder) {
    static std::once_flag once;
    std::call_once(once, [&] {
        const int fd = openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
        if (!dir) {
            if (fd >= 0) close(fd);
            return;
        }
        while (dirent* e = readdir(dir)) {
            int pid = 0;
            if (std::sscanf(e->d_name, "kelos%dn", &pid) == 1 && pid > 0 && !TaskAlive(pid, 0))
                unlinkat(dirfd(dir), e->d_name, 0);
        }
        closedir(dir);
    });
}

enum class OpenResult { Opened, Created, Exists, Failed };

// Makes a whole page aside and links it under `name` in `folder`: Created,
// Exists when another process was quicker, or Failed with the last error
// set.
OpenResult CreatePage(const LockFolder& folder, const std::string& name, bool initialOwner,
                      std::shared_ptr<Mapping>* out) {
    int fd = openat(folder.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        NoteObjectProblem(folder.path + " cannot hold a new lock page: " + std::strerror(error));
        SetLastError(CreateError(error));
        return OpenResult::Failed;
    }
    fchmod(fd, 0600);  // not narrowed by the umask
    // The page's memory is taken now: a file system without room says so
    // here, where touching a page it cannot back would raise SIGBUS.
    if (const int error = posix_fallocate(fd, 0, sizeof(SharedPage))) {
        close(fd);
        NoteObjectProblem(folder.path + " cannot hold a new lock page: " + std::strerror(error));
        SetLastError(CreateError(error));
        return OpenResult::Failed;
    }
    struct stat st {};
    std::shared_ptr<Mapping> mapping;
    if (fstat(fd, &st) == 0) mapping = MapPage(fd, st);
    if (!mapping) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return OpenResult::Failed;
    }
    // A fresh page is all zeros, which is two free locks and an empty table.
    SharedPage* page = mapping->page;
    AddOpener(page);
    if (initialOwner) Acquire(&page->mutex, 0);
    page->ready.store(kReady, std::memory_order_release);
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int linked = linkat(AT_FDCWD, self.c_str(), folder.fd, name.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) linked = linkat(fd, "", folder.fd, name.c_str(), AT_EMPTY_PATH);  // no /proc
    int error = errno;
    close(fd);
    if (linked == 0) {
        *out = std::move(mapping);
        return OpenResult::Created;
    }
    if (error == EEXIST) return OpenResult::Exists;
    SetLastError(CreateError(error));
    return OpenResult::Failed;
}

// Removes the file `fd` that is open under `name` and is not a whole page,
// or is a page that its last closer marked removed.
// Openers that find the same file take turns on its file lock, so that none
// removes a fresh page another has just linked in its place. 0 when the name
// is free to be made again, else the error.
DWORD RemoveBrokenPage(const LockFolder& folder, int fd, const std::string& name, const struct stat& seen) {
    const uint64_t deadline = MonotonicNs() + kSharedStateBoundNs;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return ERROR_GEN_FAILURE;
        if (MonotonicNs() >= deadline) return ERROR_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    struct stat now {};
    if (fstatat(folder.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != seen.st_dev ||
        now.st_ino != seen.st_ino)
        return 0;  // already removed, perhaps replaced: look again
    if (unlinkat(folder.fd, name.c_str(), 0) != 0 && errno != ENOENT) return ERROR_ACCESS_DENIED;
    return 0;
}

// Takes away an entry under one of our names that is not a page of ours (a
// named pipe, a link, a directory that a program of this account, or root,
// put in our folder; a directory is moved aside, never emptied), so that
// the name can be made anew. 0, or the error with the problem noted for the
// user.
DWORD RemovePlanted(const LockFolder& folder, const std::string& name) {
    struct stat st {};
    if (fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : ERROR_GEN_FAILURE;
    int removed;
    if (S_ISDIR(st.st_mode)) {
        const std::string aside = name + ".planted-" + std::to_string(getpid()) + "-" + std::to_string(MonotonicNs());
        removed = renameat(folder.fd, name.c_str(), folder.fd, aside.c_str());
    } else {
        removed = unlinkat(folder.fd, name.c_str(), 0);
    }
    const int error = errno;  // before the account's name is looked up
    if (removed == 0 || error == ENOENT) return 0;
    NoteObjectProblem(folder.path + "/" + name + " is " + KindOf(st.st_mode) + " of " + AccountName(st.st_uid) +
                      " that is not this program's, and it cannot be taken away: " + std::strerror(error));
    return ERROR_ACCESS_DENIED;
}

// A living process that has the page `fd` open by its table of openers, or
// whose thread owns its lock: its id, else 0. The page is read, not mapped:
// one that others may open can be cut short under a mapping.
pid_t LiveOpener(int fd) {
    SharedPage page;
    if (pread(fd, &page, sizeof page, 0) != static_cast<ssize_t>(sizeof page)) return 0;
    if (page.ready.load(std::memory_order_relaxed) != kReady || page.removed != 0) return 0;
    const uint64_t owner = page.mutex.owner.load(std::memory_order_relaxed);
    if (owner != 0 && owner != kAbandoned && OwnerAlive(owner)) return ProcessOf(owner);
    for (const Opener& o : page.openers)
        if (o.pid > 0 && TaskAlive(o.pid, o.start)) return o.pid;
    return 0;
}

// A page that others may open is made anew only once no living process has
// it open: every handle of it is in its table from its open to its close,
// and no opener adds itself to a page that others may open, so one that
// holds the lock, or may yet take it, would hold it beside the job that
// takes the fresh page. Waits for them within a bound: 0 once none has it
// open or the name holds another file (the caller looks again), else
// ERROR_TIMEOUT with the problem noted.
DWORD AwaitOpeners(const LockFolder& folder, int fd, const std::string& name, const struct stat& seen) {
    pid_t who = LiveOpener(fd);
    if (who == 0) return 0;
    LockStep("page waiting");
    const uint64_t deadline = MonotonicNs() + kSharedStateBoundNs;
    for (;;) {
        struct stat now {};
        if (fstatat(folder.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != seen.st_dev ||
            now.st_ino != seen.st_ino)
            return 0;
        who = LiveOpener(fd);
        if (who == 0) return 0;
        if (MonotonicNs() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    NoteObjectProblem(folder.path + "/" + name + " has mode " + ModeText(seen.st_mode) +
                      ": other accounts may open it, and it is not made anew while process " + std::to_string(who) +
                      " has it open (waited " + std::to_string(kSharedStateBoundNs / 1000000000ull) + " s)");
    return ERROR_TIMEOUT;
}

// A page opened: its mapping, the folder it is in and its name there.
struct OpenedPage {
    std::shared_ptr<Mapping> mapping;
    std::shared_ptr<const LockFolder> folder;
    std::string name;
};

// Opens (and with `create`, creates) the page of `path` in the account's
// folder: Opened or Created with the page in `out`, else Failed with the
// last error set. With `initialOwner` a page this call creates is owned by
// the calling thread.
OpenResult OpenPage(const std::string& path, bool create, bool initialOwner, OpenedPage* out) {
    std::shared_ptr<const LockFolder> folder;
    if (DWORD error = OpenLockFolder(create, &folder)) {
        SetLastError(error);
        return OpenResult::Failed;
    }
    SweepDeadMachines(*folder);
    const std::string name = path.substr(1);  // without its "/"
    const std::string file = folder->path + path;
    out->folder = folder;
    out->name = name;
    const uid_t self = geteuid();
    for (int attempt = 0; attempt < 50; ++attempt) {
        // O_NONBLOCK: a named pipe or a device under the name must not hold
        // the open.
        int fd = openat(folder->fd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT && create) {
            OpenResult r = CreatePage(*folder, name, initialOwner, &out->mapping);
            if (r == OpenResult::Exists) continue;  // another process linked its page first
            return r;
        }
        struct stat st {};
        const bool opened = fd >= 0 && fstat(fd, &st) == 0;
        // What is under one of our names and not a page of ours was put there
        // by something else: it is taken away and the object made anew.
        if (create && (fd >= 0 || errno == ELOOP || errno == EISDIR || errno == ENXIO || errno == EACCES) &&
            (!opened || !S_ISREG(st.st_mode) || st.st_uid != self)) {
            if (fd >= 0) close(fd);
            if (DWORD error = RemovePlanted(*folder, name)) {
                SetLastError(error);
                return OpenResult::Failed;
            }
            continue;
        }
        if (fd < 0) {
            SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE);
            return OpenResult::Failed;
        }
        if (!opened || !S_ISREG(st.st_mode)) {
            close(fd);
            SetLastError(ERROR_INVALID_HANDLE);  // the name is something else
            return OpenResult::Failed;
        }
        // A page that another account put under one of our names (root
        // writing in an account's folder) is not ours to use.
        if (st.st_uid != self) {
            close(fd);
            NoteObjectProblem(file + " belongs to " + AccountName(st.st_uid) + ", not to this account");
            SetLastError(ERROR_ACCESS_DENIED);
            return OpenResult::Failed;
        }
        // A page that others may open (left so by hand, or by an older
        // program) is never used, nor narrowed in place: whoever opened it
        // keeps a writable mapping of its lock. Once no living process has
        // it open it is taken away as a broken page is, and made anew.
        const bool open = (st.st_mode & 077) != 0;
        if (open) {
            if (DWORD error = AwaitOpeners(*folder, fd, name, st)) {
                close(fd);
                SetLastError(error);
                return OpenResult::Failed;
            }
        }
        std::shared_ptr<Mapping> mapping;
        if (!open && st.st_size >= static_cast<off_t>(sizeof(SharedPage))) {
            mapping = MapPage(fd, st);
            if (!mapping) {
                close(fd);
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return OpenResult::Failed;
            }
        }
        // Pages are linked whole, so one that is not never will be. A whole
        // page can still be gone: its last handle closed while we opened it,
        // and the closer took the name away first. One still under its name
        // (a closer that could not unlink it) would send every opener round
        // this loop for good. Either is taken away and the name looked at again.
        bool whole = mapping && mapping->page->ready.load(std::memory_order_acquire) == kReady;
        bool removed = false;
        if (whole) {
            SharedPage* page = mapping->page;
            LockStep("page looked");
            if (!LockMeta(page)) {
                close(fd);
                SetLastError(ERROR_TIMEOUT);
                return OpenResult::Failed;
            }
            removed = page->removed != 0;
            if (!removed) AddOpener(page);
            UnlockMeta(page);
            // Opened to others while this open counted itself: a job that
            // waits for the page's openers may have read its table before,
            // and makes it anew. The count goes again, and the name is
            // looked at again.
            struct stat again {};
            if (!removed && (fstat(fd, &again) != 0 || (again.st_mode & 077) != 0)) {
                if (LockMeta(page)) {
                    DropOpener(page);
                    UnlockMeta(page);
                }
                mapping.reset();
                close(fd);
                continue;
            }
        }
        if (!whole || removed) {
            mapping.reset();
            DWORD error = RemoveBrokenPage(*folder, fd, name, st);
            close(fd);
            if (error) {
                SetLastError(error);
                return OpenResult::Failed;
            }
            continue;
        }
        close(fd);
        out->mapping = std::move(mapping);
        return OpenResult::Opened;
    }
    NoteObjectProblem(file + " was replaced by another process on every one of 50 tries" + NowStanding(folder->fd, name));
    SetLastError(ERROR_GEN_FAILURE);
    return OpenResult::Failed;
}

}  // namespace

void NotifyWaiters(const void* key) { machine::Current().clock->Notify(key); }

struct BlockedOutside::Scope {
    Scope(const void* key, std::string what) : clock(machine::Current().clock), blocked(*clock, key, std::move(what)) {}
    std::shared_ptr<machine::Clock> clock;
    machine::Clock::Blocked blocked;
};

BlockedOutside::BlockedOutside(const void* key, std::string what)
    : scope_(std::make_unique<Scope>(key, std::move(what))) {}
BlockedOutside::~BlockedOutside() = default;

// ---------------------------------------------------------------- waits on the machine's clock
// A wait is a series of looks at its objects on the machine's clock, which
// decides when time moves (platform/machine/clock.h). `waitAll` takes every
// object in one look or none of them.
DWORD WaitForObjects(const std::vector<std::shared_ptr<WaitableObject>>& objects, bool waitAll, DWORD milliseconds,
                     const char* call) {
    DWORD result = WAIT_TIMEOUT;
    std::vector<DWORD> taken(objects.size());
    std::vector<const void*> keys;
    keys.reserve(objects.size());
    for (const auto& o : objects) keys.push_back(o->Key());
    auto look = [&](machine::WaitWatch& watch) -> machine::Clock::Look {
        bool outside = false;
        bool abandoned = false;
        for (size_t i = 0; i < objects.size(); ++i) {
            bool heldOutside = false;
            DWORD r = taken[i] = objects[i]->TryWait(&heldOutside, &watch);
            outside = outside || heldOutside;
            if (r == WAIT_FAILED) {
                result = r;
                return machine::Clock::Look::Ready;
            }
            bool signalled = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
            if (!waitAll && signalled) {
                result = r + static_cast<DWORD>(i);
                return machine::Clock::Look::Ready;
            }
            if (waitAll && !signalled) {
                for (size_t j = 0; j < i; ++j)
                    if (auto* m = dynamic_cast<Mutex*>(objects[j].get())) m->GiveBack(taken[j]);
                return outside ? machine::Clock::Look::Outside : machine::Clock::Look::Blocked;
            }
            abandoned = abandoned || r == WAIT_ABANDONED;
        }
        if (!waitAll) return outside ? machine::Clock::Look::Outside : machine::Clock::Look::Blocked;
        result = abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
        return machine::Clock::Look::Ready;
    };
    auto describe = [&] {
        std::string d = std::string(call) + "(";
        for (size_t i = 0; i < objects.size(); ++i) d += (i ? ", " : "") + objects[i]->Describe();
        return d + ", INFINITE)";
    };
    uint64_t timeout = milliseconds == INFINITE ? machine::Clock::kForever : uint64_t(milliseconds) * 1000000ull;
    const bool ended = machine::Current().clock->Wait(timeout, look, describe, keys);
    if (!ended && !waitAll) {
        // The looks trusted an owner of this process to be alive; the last
        // look asks.
        for (size_t i = 0; i < objects.size(); ++i) {
            auto* m = dynamic_cast<Mutex*>(objects[i].get());
            if (!m) continue;
            const DWORD r = m->FinalLook();
            if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
                result = r + static_cast<DWORD>(i);
                for (size_t j = 0; j < objects.size(); ++j)
                    if (auto* other = dynamic_cast<Mutex*>(objects[j].get()); other && j != i) other->PassOn();
                return result;
            }
        }
    }
    // Mutexes this wait did not take.
    for (size_t i = 0; i < objects.size(); ++i) {
        auto* m = dynamic_cast<Mutex*>(objects[i].get());
        if (!m) continue;
        const bool taken = ended && result != WAIT_FAILED &&
                           (waitAll || result == WAIT_OBJECT_0 + i || result == WAIT_ABANDONED_0 + i);
        if (!taken) m->PassOn();
    }
    if (!ended) return WAIT_TIMEOUT;
    return result;
}

void AbandonOwnedMutexes() { t_owned.AbandonAll(); }

namespace testing {
bool HoldMutexTableGuard(const char* name) {
    std::string path;
    OpenedPage opened;
    if (!ObjectPath(name, &path) || OpenPage(path, false, false, &opened) == OpenResult::Failed) return false;
    if (!LockMeta(opened.mapping->page)) return false;
    static auto* kept = new std::vector<std::shared_ptr<Mapping>>();  // mapped while the process lives
    kept->push_back(opened.mapping);
    return true;
}

bool MarkMutexRemoved(const char* name) {
    std::string path;
    OpenedPage opened;
    if (!ObjectPath(name, &path) || OpenPage(path, false, false, &opened) == OpenResult::Failed) return false;
    SharedPage* page = opened.mapping->page;
    if (!LockMeta(page)) return false;
    DropOpener(page);  // the count this open added
    page->removed = 1;
    UnlockMeta(page);
    return true;
}
}  // namespace testing

}  // namespace win32

using win32::Mutex;

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name) {
    if (!name || !*name) {
        // Unnamed: private to the process (and the processes it forks).
        void* p = mmap(nullptr, sizeof(win32::SharedPage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        auto mapping = std::make_shared<win32::Mapping>(static_cast<win32::SharedPage*>(p), win32::FileKey{}, false);
        mapping->page->ready.store(win32::kReady);
        auto mutex = std::make_shared<Mutex>(mapping);
        if (initialOwner) mutex->TryWait(nullptr, nullptr);
        SetLastError(ERROR_SUCCESS);
        return win32::NewHandle(mutex);
    }
    // The page is the account's alone whatever the descriptor grants: no
    // other account reaches the account's folder.
    (void)attributes;
    std::string path;
    if (!win32::ObjectPath(name, &path)) return nullptr;
    win32::OpenedPage page;
    auto r = win32::OpenPage(path, true, initialOwner != 0, &page);
    if (r == win32::OpenResult::Failed) return nullptr;
    if (r == win32::OpenResult::Created && initialOwner) win32::NoteOwned(page.mapping);
    HANDLE h = win32::NewHandle(std::make_shared<Mutex>(page.mapping, page.folder, page.name));
    SetLastError(r == win32::OpenResult::Opened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path;
    if (!win32::ObjectPath(name, &path)) return nullptr;
    win32::OpenedPage page;
    if (win32::OpenPage(path, false, false, &page) == win32::OpenResult::Failed) return nullptr;
    return win32::NewHandle(std::make_shared<Mutex>(page.mapping, page.folder, page.name));
}

BOOL ReleaseMutex(HANDLE handle) {
    auto mutex = win32::LookupHandleAs<Mutex>(handle);
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!mutex->Release()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = win32::LookupHandleAs<win32::WaitableObject>(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    DWORD result = WAIT_FAILED;
    if (auto event = std::dynamic_pointer_cast<win32::EventObject>(object); event && event->WaitPending(milliseconds, &result))
        return result;
    return win32::WaitForObjects({object}, false, milliseconds, "WaitForSingleObject");
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<win32::WaitableObject>> objects;
    for (DWORD i = 0; i < count; ++i) {
        auto o = win32::LookupHandleAs<win32::WaitableObject>(handles[i]);
        if (!o) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(o));
    }
    return win32::WaitForObjects(objects, waitAll != 0, milliseconds, "WaitForMultipleObjects");
}

BOOL CloseHandle(HANDLE handle) {
    // The pseudo handles of the current process and thread are never closed.
    if (handle == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)) ||
        handle == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)))
        return TRUE;
    if (!win32::ReleaseHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace win32::exports {
void Sync(ExportTable& t) {
    //           module      name                      function                          since
    t.push_back({"kernel32", "CreateMutexA", KELO_PROC(CreateMutexA)});
    t.push_back({"kernel32", "OpenMutexA", KELO_PROC(OpenMutexA)});
    t.push_back({"kernel32", "ReleaseMutex", KELO_PROC(ReleaseMutex)});
    t.push_back({"kernel32", "WaitForSingleObject", KELO_PROC(WaitForSingleObject)});
    t.push_back({"kernel32", "WaitForMultipleObjects", KELO_PROC(WaitForMultipleObjects)});
    t.push_back({"kernel32", "CloseHandle", KELO_PROC(CloseHandle)});
}
}  // namespace win32::exports
