// Threads of the layer. Each thread carries the affinity the program gave
// it; the machine answers processor-specific instructions for the lowest
// processor of that mask. On the host the real thread is pinned too.
#include "platform/win32/threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/modules.h"
#include "platform/win32/sync.h"

namespace win32 {
namespace {

// Pseudo handles with the values Windows gives them. They have no entry of their own to look up:
// StateOf compares against kCurrentThread before it goes to the handle table, so the same value
// means a different thread in each caller.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// Thread ids are multiples of 4, as on Windows: 4, 8, 12 and so on, in the order the ThreadState
// objects are made.
std::atomic<DWORD> g_nextThreadId{4};

// The mask of the processors that exist in a group of 64. With 72 processors, group 0 has n = 72
// and gives all ones, group 1 has n = 8 and gives 0xFF, group 2 has n = -56 and gives 0. The full
// group is a case apart because shifting a value by its whole width is undefined.
KAFFINITY GroupMask(int group) {
    int n = LogicalProcessorCount() - 64 * group;
    if (n <= 0) return 0;
    return n >= 64 ? ~KAFFINITY{0} : (KAFFINITY{1} << n) - 1;
}

// Guards g_processMask. SetThreadAffinityMask takes it through ProcessMask while holding a
// thread's lock, so no thread's lock may be taken while this one is held.
std::mutex g_processLock;
KAFFINITY g_processMask = 0;  // 0: not set yet (all of group 0)

// Zero can stand for "not set" because SetProcessAffinityMask refuses an empty mask.
KAFFINITY ProcessMask() {
    std::lock_guard<std::mutex> guard(g_processLock);
    return g_processMask ? g_processMask : GroupMask(0);
}

// Shared by the handle's ThreadObject, the thread's own t_self and the StartBlock, so closing the
// handle does not take the state from a running thread. The id is fixed at construction and read
// without the lock; the fields that change afterwards are guarded by it.
struct ThreadState {
    std::mutex lock;
    std::condition_variable changed;
    DWORD id = g_nextThreadId.fetch_add(4);
    int suspendCount = 0;
    bool finished = false;
    // GetExitCodeThread reports this value until the thread has ended.
    DWORD exitCode = STILL_ACTIVE;
    WORD group = 0;
    // Read once, when the state is made: a later SetProcessAffinityMask reaches threads created
    // after it, not this one.
    KAFFINITY mask = ProcessMask();
    int priority = THREAD_PRIORITY_NORMAL;
    std::u16string description;
    // False both before the new thread has stored its own pthread_t and after it has ended. The
    // threads are detached, so using `native` outside that span could reach a thread that no
    // longer exists.
    bool running = false;  // `native` is valid
    pthread_t native{};
};

// Set by Run for a thread from CreateThread, and by Self on first use for another one, such as the
// main thread.
thread_local std::shared_ptr<ThreadState> t_self;

// The threads CreateThread started, for CancelSynchronousIoOfEveryThread;
// those that are gone are dropped as new ones come.
std::mutex g_startedLock;
// Weak, so that this list does not keep the state of an ended thread alive.
std::vector<std::weak_ptr<ThreadState>> g_started;

void Remember(const std::shared_ptr<ThreadState>& state) {
    std::lock_guard<std::mutex> guard(g_startedLock);
    g_started.erase(std::remove_if(g_started.begin(), g_started.end(),
                                   [](const std::weak_ptr<ThreadState>& w) { return w.expired(); }),
                    g_started.end());
    g_started.push_back(state);
}

// A thread that CreateThread did not start gets its state, and with it its id, at its first call
// here. It is marked running at once because it is the caller itself. It is not put into
// g_started, so CancelSynchronousIoOfEveryThread does not interrupt it.
std::shared_ptr<ThreadState> Self() {
    if (!t_self) {
        t_self = std::make_shared<ThreadState>();
        t_self->running = true;
        t_self->native = pthread_self();
    }
    return t_self;
}

// What a thread handle refers to. Its key is the state and not this object, because Run and
// ExitThread hold only the state and must notify under the same pointer that the waiters gave.
class ThreadObject : public WaitableObject {
public:
    explicit ThreadObject(std::shared_ptr<ThreadState> s) : state(std::move(s)) {}
    // Looks without blocking. A finished thread stays finished, so a successful wait uses nothing
    // up and any number of waiters can succeed.
    DWORD TryWait(bool* outside, machine::WaitWatch* watch) override {
        std::lock_guard<std::mutex> guard(state->lock);
        return state->finished ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    std::string Describe() const override { return "thread " + std::to_string(state->id); }
    const void* Key() const override { return state.get(); }
    std::shared_ptr<ThreadState> state;
};

// Null means an invalid handle with the last error already set, so callers only return their own
// failure value.
std::shared_ptr<ThreadState> StateOf(HANDLE handle) {
    if (handle == kCurrentThread) return Self();
    auto object = LookupHandleAs<ThreadObject>(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object->state;
}

// The host's processors as this process may use them, in the order the
// machine numbers its logical processors.
const std::vector<int>& HostCpus() {
    // Read once, and before Pin first changes anything: sched_getaffinity(0) tells the calling
    // thread's mask, which after a pin would be the narrowed one. If the process may use
    // processors 2, 3, 6 and 7, logical processor 2 is host processor 6. A failed call leaves the
    // list empty.
    static const std::vector<int> cpus = [] {
        std::vector<int> v;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            for (int i = 0; i < CPU_SETSIZE; ++i)
                if (CPU_ISSET(i, &set)) v.push_back(i);
        return v;
    }();
    return cpus;
}

// Pins the real thread to the host processors of its mask. Caller holds the
// state's lock; does nothing on a simulated machine.
void Pin(ThreadState& s) {
    if (!s.running || machine::Current().IsSimulated()) return;
    const auto& cpus = HostCpus();
    cpu_set_t set;
    CPU_ZERO(&set);
    bool any = false;
    // Turns group and bit into an index in the host list: group 1, bit 3 is index 67. Bits beyond
    // the list are skipped, and `any` keeps an empty set, which the system call would refuse, from
    // being passed.
    for (int bit = 0; bit < 64; ++bit) {
        if (!(s.mask & (KAFFINITY{1} << bit))) continue;
        size_t n = static_cast<size_t>(s.group) * 64 + bit;
        if (n < cpus.size()) {
            CPU_SET(cpus[n], &set);
            any = true;
        }
    }
    if (any && pthread_setaffinity_np(s.native, sizeof set, &set) == 0) machine::NoteAffinityChanged();
}

// Linux takes thread names of at most 15 characters plus the terminator and refuses longer ones,
// hence the cut. Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair gives two.
// The caller holds the state's lock.
void NameNative(ThreadState& s) {
    if (!s.running) return;
    std::string ascii;
    for (char16_t c : s.description) {
        if (ascii.size() == 15) break;
        ascii += c < 0x80 ? static_cast<char>(c) : '?';
    }
    pthread_setname_np(s.native, ascii.c_str());
}

struct StartBlock {
    std::shared_ptr<ThreadState> state;
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
    // The machine's clock counts the thread as running from its creation.
    std::shared_ptr<machine::Clock::Expected> ticket;
};

void Run(StartBlock block) {
    // Must come first: otherwise a call to Self in this thread would make a second state with
    // another id than the one CreateThread reported.
    t_self = block.state;
    ThreadState& s = *block.state;
    // Held to the end: once this thread is marked finished its waiter may
    // return and replace the machine before the last notification below.
    std::shared_ptr<machine::Clock> clock = machine::Current().clock;
    // Hands in the ticket that CreateThread took from Expect before this thread existed.
    machine::Clock::Arrive(block.ticket);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Until here, affinity and description set through the handle were only stored, since
        // `running` was false. They are applied now under the same lock, so a change made
        // meanwhile is not lost. Pinning is needed for an unchanged mask too, as a new thread
        // inherits the affinity of its creator.
        s.native = pthread_self();
        s.running = true;
        Pin(s);
        if (!s.description.empty()) NameNative(s);
    }
    // A suspended thread waits on the machine's clock, like any other wait.
    machine::Current().clock->Wait(
        machine::Clock::kForever,
        [&](machine::WaitWatch&) {
            // ResumeThread lowers the count under this lock and then notifies with the state as
            // key, the same key this wait is registered under.
            std::lock_guard<std::mutex> guard(s.lock);
            return s.suspendCount == 0 ? machine::Clock::Look::Ready : machine::Clock::Look::Blocked;
        },
        [&] { return "thread " + std::to_string(s.id) + " created suspended, waiting for ResumeThread"; }, {&s});
    // No lock is held here, so the routine may use its own handle in any call of this layer.
    DWORD code = block.start(block.parameter);
    // As on Windows: whoever waits on the thread finds its mutexes abandoned.
    AbandonOwnedMutexes();
    {
        // Code and flag change together, so whoever sees the thread finished also reads its final
        // exit code. Clearing `running` here stops Pin, NameNative and the cancel calls from using
        // `native` once the thread is going away.
        std::lock_guard<std::mutex> guard(s.lock);
        s.exitCode = code;
        s.finished = true;
        s.running = false;
    }
    s.changed.notify_all();
    // Wakes those waiting on the thread's handle, after the lock is released because TryWait takes
    // it again.
    clock->Notify(&s);
}

// Five adjacent levels and two far ones: with the Windows values, -2 to 2, -15 and 15 pass, while
// 3 is refused.
bool ValidPriority(int p) {
    return (p >= THREAD_PRIORITY_LOWEST && p <= THREAD_PRIORITY_HIGHEST) || p == THREAD_PRIORITY_IDLE ||
           p == THREAD_PRIORITY_TIME_CRITICAL;
}

}  // namespace

// A described processor decides first; without one a simulated machine counts as having one, and
// the host as many as HostCpus lists. The result is at least 1, so group 0 has a processor and
// GroupMask(0) is not empty.
int LogicalProcessorCount() {
    machine::Machine& m = machine::Current();
    if (m.cpu) return std::max(1, m.cpu->LogicalCount());
    if (m.IsSimulated()) return 1;
    return std::max<int>(1, static_cast<int>(HostCpus().size()));
}

// The sign is tested before the cast, which would turn a negative number into a huge index. -1
// means there is no such host processor.
int HostProcessorOf(int logical) {
    const auto& cpus = HostCpus();
    return logical >= 0 && static_cast<size_t>(logical) < cpus.size() ? cpus[static_cast<size_t>(logical)] : -1;
}

// Lowest bit of the mask plus 64 per group: mask 0b1100 in group 1 gives 64 + 2 = 66. An empty
// mask is handled first because counting the trailing zeros of 0 is undefined.
int CurrentLogicalProcessor() {
    auto s = Self();
    std::lock_guard<std::mutex> guard(s->lock);
    if (!s->mask) return s->group * 64;
    return s->group * 64 + __builtin_ctzll(static_cast<unsigned long long>(s->mask));
}

}  // namespace win32

using win32::ThreadState;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto state = std::make_shared<ThreadState>();
    // Set before the thread exists, so Run cannot get past its wait before the count is in place.
    if (creationFlags & CREATE_SUSPENDED) state->suspendCount = 1;
    HANDLE handle = win32::NewHandle(std::make_shared<win32::ThreadObject>(state));
    auto ticket = machine::Current().clock->Expect();
    try {
        std::thread(win32::Run, win32::StartBlock{state, start, parameter, ticket}).detach();
    } catch (const std::exception&) {
        // The thread will not arrive, so its ticket is withdrawn and the handle released. The
        // exception of std::thread ends here, since callers expect a null handle and a last error.
        machine::Clock::Cancel(ticket);
        win32::ReleaseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The thread may already have finished by now; CancelSynchronousIoOfEveryThread checks for
    // that under the state's lock.
    win32::Remember(state);
    if (threadId) *threadId = state->id;
    return handle;
}

// Answers the count before the call: 1 for a thread still suspended from its creation, 0 for one
// that was not suspended, and 0xFFFFFFFF on failure.
DWORD ResumeThread(HANDLE thread) {
    auto s = win32::StateOf(thread);
    if (!s) return static_cast<DWORD>(-1);
    DWORD previous;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        previous = static_cast<DWORD>(s->suspendCount);
        if (s->suspendCount > 0) --s->suspendCount;
    }
    s->changed.notify_all();
    win32::NotifyWaiters(s.get());
    return previous;
}

HANDLE GetCurrentThread() { return win32::kCurrentThread; }
HANDLE GetCurrentProcess() { return win32::kCurrentProcess; }
DWORD GetCurrentThreadId() { return win32::Self()->id; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto s = win32::StateOf(thread);
    // An invalid handle has its error from StateOf already, so only the missing pointer needs one
    // here.
    if (!s || !exitCode) {
        if (s) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(s->lock);
    *exitCode = s->exitCode;
    return TRUE;
}

namespace win32 {
namespace {

// The signal that interrupts a thread's system call. Its handler does
// nothing and is installed without SA_RESTART, so the call the thread is
// blocked in returns EINTR instead of being restarted.
int InterruptSignal() {
    // Installed once, at first use, and before any signal is sent: without a handler a real-time
    // signal would end the whole process. SIGRTMIN is known only at run time with glibc, so the
    // number cannot be a compile-time constant.
    static const int signal = [] {
        const int number = SIGRTMIN + 3;
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(number, &action, nullptr);
        return number;
    }();
    return signal;
}

}  // namespace
}  // namespace win32

BOOL CancelSynchronousIo(HANDLE thread) {
    auto s = win32::StateOf(thread);
    if (!s) return FALSE;
    const int signal = win32::InterruptSignal();
    // Held across pthread_kill: the thread clears `running` under this lock before it ends, so
    // `native` still names a live thread. TRUE means that the signal was sent, not that a call was
    // in fact interrupted.
    std::lock_guard<std::mutex> guard(s->lock);
    if (!s->running || s->finished || pthread_kill(s->native, signal) != 0) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

// Copies the live states first and lets go of the list before taking any thread's lock, so
// CreateThread is not held up and two locks are not nested. The caller is left out, and the result
// counts the threads signalled.
int win32::CancelSynchronousIoOfEveryThread() {
    std::vector<std::shared_ptr<ThreadState>> started;
    {
        std::lock_guard<std::mutex> guard(g_startedLock);
        for (const auto& w : g_started)
            if (auto s = w.lock()) started.push_back(std::move(s));
    }
    const int signal = InterruptSignal();
    const pthread_t self = pthread_self();
    int interrupted = 0;
    for (const auto& s : started) {
        std::lock_guard<std::mutex> guard(s->lock);
        if (s->running && !s->finished && !pthread_equal(s->native, self) && pthread_kill(s->native, signal) == 0)
            ++interrupted;
    }
    return interrupted;
}

DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask) {
    auto s = win32::StateOf(thread);
    if (!s) return 0;
    std::lock_guard<std::mutex> guard(s->lock);
    // In group 0 a thread must stay within the process's mask: with 0x0F allowed, 0x30 is refused
    // because 0x30 & ~0x0F is not zero. In other groups every existing processor is allowed.
    KAFFINITY allowed = s->group == 0 ? win32::ProcessMask() : win32::GroupMask(s->group);
    if (mask == 0 || (mask & ~allowed)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD_PTR previous = s->mask;
    s->mask = mask;
    win32::Pin(*s);
    return previous;
}

BOOL GetThreadGroupAffinity(HANDLE thread, PGROUP_AFFINITY affinity) {
    auto s = win32::StateOf(thread);
    if (!s) return FALSE;
    if (!affinity) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(s->lock);
    *affinity = GROUP_AFFINITY{};
    affinity->Mask = s->mask;
    affinity->Group = s->group;
    return TRUE;
}

BOOL SetThreadGroupAffinity(HANDLE thread, const GROUP_AFFINITY* affinity, PGROUP_AFFINITY previous) {
    auto s = win32::StateOf(thread);
    if (!s) return FALSE;
    // The group is checked before its mask is worked out, and an empty mask is refused. Nothing is
    // written to `previous` or to the thread when any of this fails.
    if (!affinity || affinity->Group >= GetActiveProcessorGroupCount() || affinity->Mask == 0 ||
        (affinity->Mask & ~win32::GroupMask(affinity->Group))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(s->lock);
    if (previous) {
        *previous = GROUP_AFFINITY{};
        previous->Mask = s->mask;
        previous->Group = s->group;
    }
    s->mask = affinity->Mask;
    s->group = affinity->Group;
    win32::Pin(*s);
    return TRUE;
}

// Rounds up: 64 processors make one group, 65 make two.
WORD GetActiveProcessorGroupCount() { return static_cast<WORD>((win32::LogicalProcessorCount() + 63) / 64); }

DWORD GetActiveProcessorCount(WORD group) {
    int n = win32::LogicalProcessorCount();
    if (group == ALL_PROCESSOR_GROUPS) return static_cast<DWORD>(n);
    if (group >= GetActiveProcessorGroupCount()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The last group may be partly filled: of 72 processors, group 0 has 64 and group 1 has 8.
    return static_cast<DWORD>(std::min(64, n - 64 * group));
}

BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* processMask, DWORD_PTR* systemMask) {
    if (!processMask || !systemMask) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *processMask = win32::ProcessMask();
    *systemMask = win32::GroupMask(0);
    return TRUE;
}

BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR mask) {
    // Only processors of group 0 can be named here. Refusing 0 also keeps it free as the "not set"
    // value that ProcessMask looks for.
    if (mask == 0 || (mask & ~win32::GroupMask(0))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(win32::g_processLock);
    win32::g_processMask = mask;
    return TRUE;
}

// Repeats the end of Run in the same order, since pthread_exit leaves the start routine without
// returning to Run. The clock is fetched before the thread is marked finished, for the reason
// given there, and mutexes are abandoned before any waiter can wake.
void ExitThread(DWORD exitCode) {
    auto s = win32::Self();
    std::shared_ptr<machine::Clock> clock = machine::Current().clock;
    win32::AbandonOwnedMutexes();
    {
        std::lock_guard<std::mutex> guard(s->lock);
        s->exitCode = exitCode;
        s->finished = true;
        s->running = false;
    }
    s->changed.notify_all();
    clock->Notify(s.get());
    pthread_exit(nullptr);
}

namespace win32 {
namespace {
// One value for the process, atomic because threads read and write it without a lock.
std::atomic<DWORD> g_priorityClass{NORMAL_PRIORITY_CLASS};
}
}  // namespace win32

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
    // Exactly one class must be given; a combination of two matches no case and is refused.
    switch (priorityClass) {
        case IDLE_PRIORITY_CLASS:
        case BELOW_NORMAL_PRIORITY_CLASS:
        case NORMAL_PRIORITY_CLASS:
        case ABOVE_NORMAL_PRIORITY_CLASS:
        case HIGH_PRIORITY_CLASS:
        case REALTIME_PRIORITY_CLASS:
            win32::g_priorityClass = priorityClass;
            return TRUE;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
}

DWORD GetPriorityClass(HANDLE process) { return win32::g_priorityClass; }

BOOL SetThreadPriority(HANDLE thread, int priority) {
    auto s = win32::StateOf(thread);
    if (!s) return FALSE;
    if (!win32::ValidPriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(s->lock);
    // Recorded for GetThreadPriority only; the scheduling of the real thread is not changed.
    s->priority = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE thread) {
    auto s = win32::StateOf(thread);
    if (!s) return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard<std::mutex> guard(s->lock);
    return s->priority;
}

HRESULT SetThreadDescription(HANDLE thread, LPCWSTR description) {
    auto s = win32::StateOf(thread);
    if (!s) return static_cast<HRESULT>(0x80070006);  // HRESULT of ERROR_INVALID_HANDLE
    std::lock_guard<std::mutex> guard(s->lock);
    // Null clears the description. For a thread that has not begun to run, the text is kept here
    // and Run gives the real thread its name.
    s->description = description ? std::u16string(description) : std::u16string();
    win32::NameNative(*s);
    return 0;
}

namespace win32::exports {
// Appends to the caller's table and leaves the rows already in it alone.
void Threads(ExportTable& t) {
    //           module      name                             function                                   since
    t.push_back({"kernel32", "CreateThread", KELO_PROC(CreateThread)});
    t.push_back({"kernel32", "ResumeThread", KELO_PROC(ResumeThread)});
    t.push_back({"kernel32", "GetCurrentThread", KELO_PROC(GetCurrentThread)});
    t.push_back({"kernel32", "GetCurrentProcess", KELO_PROC(GetCurrentProcess)});
    t.push_back({"kernel32", "GetCurrentThreadId", KELO_PROC(GetCurrentThreadId)});
    t.push_back({"kernel32", "GetCurrentProcessId", KELO_PROC(GetCurrentProcessId)});
    t.push_back({"kernel32", "GetExitCodeThread", KELO_PROC(GetExitCodeThread)});
    t.push_back({"kernel32", "ExitThread", KELO_PROC(ExitThread)});
    t.push_back({"kernel32", "SetPriorityClass", KELO_PROC(SetPriorityClass)});
    t.push_back({"kernel32", "GetPriorityClass", KELO_PROC(GetPriorityClass)});
    t.push_back({"kernel32", "SetThreadAffinityMask", KELO_PROC(SetThreadAffinityMask)});
    t.push_back({"kernel32", "GetProcessAffinityMask", KELO_PROC(GetProcessAffinityMask)});
    // kAnyVersion is written out because the value after it is positional.
    t.push_back({"kernel32", "SetProcessAffinityMask", KELO_PROC(SetProcessAffinityMask), kAnyVersion, false});
    t.push_back({"kernel32", "SetThreadPriority", KELO_PROC(SetThreadPriority)});
    t.push_back({"kernel32", "GetThreadPriority", KELO_PROC(GetThreadPriority)});
    // Processor groups arrived with Windows 7, thread descriptions with Windows 10.
    t.push_back({"kernel32", "GetThreadGroupAffinity", KELO_PROC(GetThreadGroupAffinity), {6, 1}, false});
    t.push_back({"kernel32", "SetThreadGroupAffinity", KELO_PROC(SetThreadGroupAffinity), {6, 1}, false});
    t.push_back({"kernel32", "GetActiveProcessorGroupCount", KELO_PROC(GetActiveProcessorGroupCount), {6, 1}, false});
    t.push_back({"kernel32", "GetActiveProcessorCount", KELO_PROC(GetActiveProcessorCount), {6, 1}, false});
    t.push_back({"kernel32", "SetThreadDescription", KELO_PROC(SetThreadDescription), {10, 0}, false});
}
}  // namespace win32::exports
