// The machine's one clock. Every reader of time in the layer (tick count,
// performance counter, time-stamp counter, APERF/MPERF, the ACPI PM timer)
// and every wait with a time-out goes through it.
//
// A wait names what can end it: the keys of its objects, which the thread
// that changes an object passes to Notify, and for an object that another
// process may change, a word in shared memory that the other process moves
// on (and wakes as a futex) and the process whose death would change it.
// Nothing is looked at again on a timer; a look at an object never runs
// under the clock's lock.
//
// On the host it is the monotonic clock and waits take real time: a waiter
// sleeps until a Notify of one of its keys, a move of a watched word, the
// death of a watched process (a pidfd) or its deadline.
//
// On a simulated machine it is a discrete-event clock, so no amount of load
// or preemption changes what the program measures:
// - virtual time stands still while any thread of the machine can run;
// - when every thread of the machine waits (a sleep, a timed wait, a blocked
//   layer call), time jumps to the earliest deadline among the waits, and
//   only the waits due then are woken;
// - each read advances time by one fixed step (kReadStepNs), so a loop that
//   polls a clock or counter ends;
// - when every thread waits with no deadline, nothing can ever wake them: the
//   program stops with a message that names the waits.
// The clock counts the threads that can run as the layer reports them: a
// wait stops counting its thread, the Notify that wakes it counts it again
// before it runs, so an event costs one step per thread it wakes.
// The threads of the machine are those that touch its clock: a thread joins
// on its first read or wait (a thread made by CreateThread already when it is
// created) and leaves when it ends.
//
// Two kinds of waiting lie outside the layer's own waits:
// - A thread that blocks outside the layer says so with a Blocked scope (a
//   message loop's poll, a wait for another thread's answer). Code that
//   blocks without saying so (a test joining a std::thread) holds time still
//   until the kernel has shown the thread asleep, not having run at all, over
//   two looks; those looks are made only while the machine has stood still
//   with none of its threads touching the clock, never per event.
// - A wait on an object only another process can release (a named mutex
//   that another process holds) must not time out before the owner's death
//   could be seen. While such a wait is among the machine's waits, time does
//   not jump: it runs at most `scale` times faster than real time, and the
//   waiter looks at the object (and its owner's life) again every real
//   millisecond, so its time-out is only declared after a look made at or
//   after its deadline.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace machine {

// What, besides a Notify of the wait's keys, can change an object that a
// look found not signalled. A look fills it in; it starts empty.
struct WaitWatch {
    // A futex word in memory shared with other processes that every
    // change of the object moves on; `seen` is its value before the look.
    void Word(const std::atomic<uint32_t>* word, uint32_t seen) { words.push_back({word, seen}); }
    // The process whose death changes the object.
    void Owner(pid_t process) { owner = process; }

    struct Seen {
        const std::atomic<uint32_t>* word;
        uint32_t value;
    };
    std::vector<Seen> words;
    pid_t owner = 0;
};

class Clock {
public:
    // Waits with no deadline.
    static constexpr uint64_t kForever = UINT64_MAX;
    // How far one read of a simulated clock moves it on: one microsecond, a
    // whole number of ticks of every counter that counts in MHz.
    static constexpr uint64_t kReadStepNs = 1000;

    // `scale` 1 is the real clock; any other value a simulated one whose time
    // runs at most `scale` times faster than real time while the machine
    // waits on another process.
    explicit Clock(double scale = 1.0);
    ~Clock();
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    bool IsVirtual() const { return virtual_; }
    double Scale() const { return scale_; }

    // Nanoseconds since the clock started. A read of a simulated clock.
    uint64_t NowNs();
    // Waits `ns` of this clock's time.
    void SleepNs(uint64_t ns);

    // What one look at a waited-for object found.
    enum class Look {
        Ready,    // signalled (and, for a mutex, now owned): the wait ends
        Blocked,  // a thread of this process must act first
        Outside,  // only another process can signal it
    };
    using Watch = WaitWatch;
    // Looks at the objects through `look` until it answers Ready (true) or
    // `timeoutNs` of this clock passed (false); kForever waits with no
    // deadline. `keys` are the objects' keys: a Notify of one of them makes
    // the waiter look again. `look` runs without the clock's lock and may
    // call Notify. `describe` names the wait in a deadlock message.
    bool Wait(uint64_t timeoutNs, const std::function<Look(Watch&)>& look, const std::function<std::string()>& describe,
              std::initializer_list<const void*> keys = {});
    bool Wait(uint64_t timeoutNs, const std::function<Look(Watch&)>& look, const std::function<std::string()>& describe,
              const std::vector<const void*>& keys);

    // The object behind `key` has changed (a mutex was released, a thread
    // ended or was resumed): the waits on it look again before time moves
    // on. Called after the change.
    void Notify(const void* key);
    // As Notify, for a change that only one waiter can use (a mutex came
    // free): one wait on `key` looks again, one that is about to look anyway
    // when there is one. A waiter that leaves without using it calls this
    // again, so the change is never lost.
    void NotifyOne(const void* key);

    // The calling thread blocks outside the layer until the scope ends. A
    // Notify of `key` counts it as running again before it returns, so no
    // time passes between the event that ends the block and its return.
    class Blocked {
    public:
        Blocked(Clock& clock, const void* key, std::string what);
        ~Blocked();
        Blocked(const Blocked&) = delete;
        Blocked& operator=(const Blocked&) = delete;

    private:
        Clock& clock_;
        const void* key_;
        std::string what_;
        std::function<std::string()> describe_;
    };

    // The calling thread takes part in this clock from now on (every read
    // and wait does this too). It leaves when it ends, after the thread-local
    // objects made after this call were destroyed.
    void Join();

    // A thread about to be created by the calling thread counts as running
    // from now until it arrives, so time cannot pass between its creation
    // and its first step. Every Expect is matched by one Arrive (in the new
    // thread) or one Cancel (when it could not be created).
    struct Expected;
    std::shared_ptr<Expected> Expect();
    static void Arrive(const std::shared_ptr<Expected>& ticket);
    static void Cancel(const std::shared_ptr<Expected>& ticket);

    struct Core;

private:
    bool WaitReal(uint64_t timeoutNs, const std::function<Look(Watch&)>& look, const void* const* keys, size_t count);
    bool WaitVirtual(uint64_t timeoutNs, const std::function<Look(Watch&)>& look,
                     const std::function<std::string()>& describe, const void* const* keys, size_t count);

    bool virtual_;
    double scale_;
    std::shared_ptr<Core> core_;
};

}  // namespace machine
