// Mutexes over a lock word in shared memory.
//
// A named mutex is one page of POSIX shared memory per name. The page holds
// the lock and a small table of the processes that have it open, so the
// last CloseHandle (counting only processes still alive) removes the name,
// as the last handle on Windows destroys the object.
//
// Pages of names that every account may open are writable by every account,
// so nothing in them may steer this process: the lock is a plain owner word
// (process and thread id) with a wake-up counter, never a pointer. A page
// written by a hostile process can at worst hold the lock, which a waiter
// sees as a time-out. An owner that ends without releasing is found by its
// waiters (its thread no longer exists), which then own the mutex with
// WAIT_ABANDONED.
#include "platform/win32/sync.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/machine/machine.h"
#include "platform/win32/errors.h"
#include "platform/win32/modules.h"

namespace win32 {
namespace {

constexpr uint32_t kReady = 0x4B4D5459;  // set once the page is initialised (layout 2)
constexpr int kOpeners = 120;
constexpr DWORD kErrorFilenameTooLong = 206;
// How often a waiter looks whether the owner still exists.
constexpr uint64_t kOwnerCheckNs = 10'000'000;

struct Opener {
    int32_t pid;
    uint32_t handles;
};

// One lock in shared memory: the owner as (process id << 32 | thread id),
// 0 when free; the recursion count of the owner; and a counter that every
// release advances, which waiters sleep on.
struct SharedLock {
    std::atomic<uint64_t> owner;
    std::atomic<uint32_t> recursion;
    std::atomic<uint32_t> wakeups;
};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);

struct SharedPage {
    std::atomic<uint32_t> ready;
    uint32_t removed;  // the name was unlinked: openers must start over
    SharedLock meta;   // guards `openers` and `removed`
    SharedLock mutex;  // the mutex itself
    Opener openers[kOpeners];
};
static_assert(sizeof(SharedPage) <= 4096);

uint64_t Self() {
    return (static_cast<uint64_t>(static_cast<uint32_t>(getpid())) << 32) |
           static_cast<uint32_t>(syscall(SYS_gettid));
}

// False only when the owner's thread is known to be gone.
bool OwnerExists(uint64_t owner) {
    auto pid = static_cast<pid_t>(owner >> 32);
    auto tid = static_cast<pid_t>(owner & 0xFFFFFFFFu);
    if (pid <= 0 || tid <= 0) return false;
    // A thread of this process that ran its exit path is gone, even while
    // the kernel has not yet reaped it.
    if (pid == getpid() && machine::ThreadHasEnded(tid)) return false;
    return syscall(SYS_tgkill, pid, tid, 0) == 0 || errno != ESRCH;
}

uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void SleepOnWakeups(SharedLock* lock, uint32_t seen, uint64_t ns) {
    timespec ts{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
    // The word lives in a shared mapping: no private-futex flag.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&lock->wakeups), FUTEX_WAIT, seen, &ts, nullptr, 0);
}

// One attempt: WAIT_OBJECT_0 or WAIT_ABANDONED when the lock is now the
// caller's (recursive for the owner), else WAIT_TIMEOUT with `*outside` set
// when the owner is another process.
DWORD TryAcquire(SharedLock* lock, bool* outside) {
    const uint64_t self = Self();
    uint64_t current = lock->owner.load(std::memory_order_acquire);
    if (current == self) {
        lock->recursion.fetch_add(1, std::memory_order_relaxed);
        return WAIT_OBJECT_0;
    }
    current = 0;
    if (lock->owner.compare_exchange_strong(current, self, std::memory_order_acquire)) {
        lock->recursion.store(1, std::memory_order_relaxed);
        return WAIT_OBJECT_0;
    }
    if (!OwnerExists(current) && lock->owner.compare_exchange_strong(current, self, std::memory_order_acquire)) {
        lock->recursion.store(1, std::memory_order_relaxed);
        return WAIT_ABANDONED;
    }
    if (outside) *outside = static_cast<pid_t>(current >> 32) != getpid();
    return WAIT_TIMEOUT;
}

// The layer's own short waits (the meta lock, a new mutex's first owner), on
// the real clock: WAIT_OBJECT_0, WAIT_ABANDONED or WAIT_TIMEOUT.
DWORD Acquire(SharedLock* lock, uint64_t realTimeoutNs) {
    const bool forever = realTimeoutNs == UINT64_MAX;
    const uint64_t deadline = forever ? 0 : MonotonicNs() + realTimeoutNs;
    for (;;) {
        uint32_t seen = lock->wakeups.load(std::memory_order_acquire);
        DWORD r = TryAcquire(lock, nullptr);
        if (r != WAIT_TIMEOUT) return r;
        uint64_t slice = kOwnerCheckNs;
        if (!forever) {
            uint64_t now = MonotonicNs();
            if (now >= deadline) return WAIT_TIMEOUT;
            slice = std::min(slice, deadline - now);
        }
        SleepOnWakeups(lock, seen, slice);
    }
}

// False when the calling thread does not own the lock.
bool ReleaseLock(SharedLock* lock) {
    if (lock->owner.load(std::memory_order_acquire) != Self()) return false;
    if (lock->recursion.fetch_sub(1, std::memory_order_relaxed) > 1) return true;
    lock->owner.store(0, std::memory_order_release);
    lock->wakeups.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&lock->wakeups), FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
    return true;
}

void LockMeta(SharedPage* page) { Acquire(&page->meta, UINT64_MAX); }
void UnlockMeta(SharedPage* page) { ReleaseLock(&page->meta); }

// A fresh page is all zeros, which is two free locks.
void InitMutexes(SharedPage* page) {
    page->meta.owner.store(0);
    page->meta.recursion.store(0);
    page->mutex.owner.store(0);
    page->mutex.recursion.store(0);
}

bool Alive(int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH); }

// Counts one more handle of this process. Under the meta lock.
void AddOpener(SharedPage* page) {
    int32_t self = getpid();
    int freeSlot = -1;
    for (int i = 0; i < kOpeners; ++i) {
        Opener& o = page->openers[i];
        if (o.pid == self) {
            ++o.handles;
            return;
        }
        if (o.pid != 0 && !Alive(o.pid)) o = Opener{0, 0};  // a process that died with it open
        if (o.pid == 0 && freeSlot < 0) freeSlot = i;
    }
    // With every slot taken the page is simply never removed.
    if (freeSlot >= 0) page->openers[freeSlot] = Opener{self, 1};
}

// Counts one handle less; true when no living process has it open any more.
bool DropOpener(SharedPage* page) {
    int32_t self = getpid();
    bool full = true;
    bool others = false;
    for (Opener& o : page->openers) {
        if (o.pid == self) {
            if (o.handles > 0) --o.handles;
            if (o.handles == 0) o = Opener{0, 0};
        } else if (o.pid != 0) {
            if (Alive(o.pid))
                others = true;
            else
                o = Opener{0, 0};
        }
        if (o.pid == 0) full = false;
        if (o.pid == self) others = true;
    }
    return !others && !full;
}

// Pages mapped by this process, by file identity: several handles of one
// object share one mapping, and no mapping is ever removed (see above).
std::mutex g_mapLock;
std::map<std::pair<dev_t, ino_t>, SharedPage*> g_maps;

class Mutex : public WaitableObject {
public:
    Mutex(SharedPage* page, std::string path) : page_(page), path_(std::move(path)) {}

    DWORD TryWait(bool* outside) override { return TryAcquire(&page_->mutex, outside); }

    std::string Describe() const override {
        uint64_t owner = page_->mutex.owner.load(std::memory_order_relaxed);
        return (path_.empty() ? std::string("an unnamed mutex") : "mutex " + path_) + " owned by thread " +
               std::to_string(owner & 0xFFFFFFFFu) + " of process " + std::to_string(owner >> 32);
    }

    // ReleaseMutex: waiters look again.
    bool Release() {
        if (!ReleaseLock(&page_->mutex)) return false;
        NotifyWaiters();
        return true;
    }
    // Gives back what a wait took a moment ago in the same look.
    void GiveBack() { ReleaseLock(&page_->mutex); }

    // An unnamed mutex has only this object: its page goes with it.
    ~Mutex() override {
        if (path_.empty()) munmap(page_, sizeof(SharedPage));
    }

    void OnClose() override {
        if (path_.empty()) return;
        LockMeta(page_);
        if (DropOpener(page_)) {
            shm_unlink(path_.c_str());
            page_->removed = 1;
        }
        UnlockMeta(page_);
    }

private:
    SharedPage* page_;
    std::string path_;  // the shared-memory name; empty for an unnamed mutex
};

// The shared-memory name of a mutex name, or false with the last error set.
bool ObjectPath(const char* name, std::string* path, bool* local) {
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
    *local = !global;
    return true;
}

SharedPage* MapPage(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return nullptr;
    std::lock_guard<std::mutex> guard(g_mapLock);
    auto key = std::make_pair(st.st_dev, st.st_ino);
    auto it = g_maps.find(key);
    if (it != g_maps.end()) return it->second;
    void* p = mmap(nullptr, sizeof(SharedPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    auto* page = static_cast<SharedPage*>(p);
    g_maps.emplace(key, page);
    return page;
}

// Simulated machines name their objects "/kelos<PID>n<N>...": once the
// process that made the machine is gone, nobody can reach them any more.
// They are swept once per process, as Windows drops a dead session's objects.
void SweepDeadMachines() {
    static std::once_flag once;
    std::call_once(once, [] {
        DIR* dir = opendir("/dev/shm");
        if (!dir) return;
        while (dirent* e = readdir(dir)) {
            int pid = 0;
            if (std::sscanf(e->d_name, "kelos%dn", &pid) == 1 && pid > 0 && !Alive(pid))
                shm_unlink((std::string("/") + e->d_name).c_str());
        }
        closedir(dir);
    });
}

enum class OpenResult { Opened, Created, Failed };

// Opens (and with `create`, creates) the page of `path`.
OpenResult OpenPage(const std::string& path, bool create, bool everyone, bool initialOwner, bool local,
                    SharedPage** out) {
    SweepDeadMachines();
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (create) {
            mode_t mode = everyone ? 0666 : 0600;
            int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
            if (fd >= 0) {
                fchmod(fd, mode);  // not narrowed by the umask
                SharedPage* page = nullptr;
                if (ftruncate(fd, sizeof(SharedPage)) == 0) page = MapPage(fd);
                close(fd);
                if (!page) {
                    shm_unlink(path.c_str());
                    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                    return OpenResult::Failed;
                }
                InitMutexes(page);
                AddOpener(page);
                if (initialOwner) Acquire(&page->mutex, UINT64_MAX);
                page->ready.store(kReady, std::memory_order_release);
                *out = page;
                return OpenResult::Created;
            }
            if (errno == EACCES) {
                SetLastError(ERROR_ACCESS_DENIED);
                return OpenResult::Failed;
            }
            if (errno != EEXIST) {
                SetLastError(ERROR_GEN_FAILURE);
                return OpenResult::Failed;
            }
        }
        int fd = shm_open(path.c_str(), O_RDWR, 0);
        if (fd < 0) {
            if (errno == ENOENT && create) continue;  // removed meanwhile: create it
            SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE);
            return OpenResult::Failed;
        }
        struct stat st {};
        fstat(fd, &st);
        // A session's own names are the user's: a page another account put
        // there is not ours to use.
        if (local && st.st_uid != geteuid()) {
            close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return OpenResult::Failed;
        }
        // The creator may still be sizing and initialising it.
        for (int i = 0; i < 1000 && st.st_size < static_cast<off_t>(sizeof(SharedPage)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            fstat(fd, &st);
        }
        SharedPage* page = st.st_size >= static_cast<off_t>(sizeof(SharedPage)) ? MapPage(fd) : nullptr;
        close(fd);
        if (!page) {
            SetLastError(ERROR_INVALID_HANDLE);
            return OpenResult::Failed;
        }
        for (int i = 0; i < 1000 && page->ready.load(std::memory_order_acquire) != kReady; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (page->ready.load(std::memory_order_acquire) != kReady) {
            SetLastError(ERROR_INVALID_HANDLE);
            return OpenResult::Failed;
        }
        LockMeta(page);
        bool removed = page->removed != 0;
        if (!removed) AddOpener(page);
        UnlockMeta(page);
        if (removed) continue;  // the last handle closed while we opened it
        *out = page;
        return OpenResult::Opened;
    }
    SetLastError(ERROR_GEN_FAILURE);
    return OpenResult::Failed;
}

}  // namespace

void NotifyWaiters() { machine::Current().clock->Notify(); }

// ---------------------------------------------------------------- waits on the machine's clock
// A wait is a series of looks at its objects on the machine's clock, which
// decides when time moves (platform/machine/clock.h). `waitAll` takes every
// object in one look or none of them.
DWORD WaitForObjects(const std::vector<std::shared_ptr<WaitableObject>>& objects, bool waitAll, DWORD milliseconds,
                     const char* call) {
    DWORD result = WAIT_TIMEOUT;
    auto look = [&]() -> machine::Clock::Look {
        bool outside = false;
        bool abandoned = false;
        for (size_t i = 0; i < objects.size(); ++i) {
            bool heldOutside = false;
            DWORD r = objects[i]->TryWait(&heldOutside);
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
                    if (auto* m = dynamic_cast<Mutex*>(objects[j].get())) m->GiveBack();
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
    if (!machine::Current().clock->Wait(timeout, look, describe)) return WAIT_TIMEOUT;
    return result;
}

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
        auto* page = static_cast<win32::SharedPage*>(p);
        win32::InitMutexes(page);
        if (initialOwner) win32::Acquire(&page->mutex, UINT64_MAX);
        page->ready.store(win32::kReady);
        SetLastError(ERROR_SUCCESS);
        return win32::NewHandle(std::make_shared<Mutex>(page, std::string()));
    }
    std::string path;
    bool local = false;
    if (!win32::ObjectPath(name, &path, &local)) return nullptr;
    win32::SharedPage* page = nullptr;
    auto r = win32::OpenPage(path, true, win32::GrantsEveryone(attributes), initialOwner != 0, local, &page);
    if (r == win32::OpenResult::Failed) return nullptr;
    HANDLE h = win32::NewHandle(std::make_shared<Mutex>(page, path));
    SetLastError(r == win32::OpenResult::Opened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path;
    bool local = false;
    if (!win32::ObjectPath(name, &path, &local)) return nullptr;
    win32::SharedPage* page = nullptr;
    if (win32::OpenPage(path, false, false, false, local, &page) == win32::OpenResult::Failed)
        return nullptr;
    return win32::NewHandle(std::make_shared<Mutex>(page, path));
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
