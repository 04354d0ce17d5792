// The machine's one clock. Every reader of time in the layer (tick count,
// performance counter, time-stamp counter, APERF/MPERF, the ACPI PM timer)
// and every wait with a time-out goes through it.
//
// On the host it is the monotonic clock and waits take real time.
//
// On a simulated machine it is a discrete-event clock, so no amount of load
// or preemption changes what the program measures:
// - virtual time stands still while any thread of the machine can run;
// - when every thread of the machine waits (a sleep, a timed wait, a blocked
//   layer call), time jumps to the earliest deadline among the waits;
// - each read advances time by one fixed step (kReadStepNs), so a loop that
//   polls a clock or counter ends;
// - when every thread waits with no deadline, nothing can ever wake them: the
//   program stops with a message that names the waits.
// The threads of the machine are those that touch its clock: a thread joins
// on its first read or wait (a thread made by CreateThread already when it is
// created) and leaves when it ends.
//
// Two kinds of waiting lie outside what the machine can see:
// - A thread that blocks outside the layer (joining a std::thread, a message
//   loop's poll) is still "running" as far as the clock knows. It counts as
//   waiting once the kernel shows it asleep and it has not run at all over
//   two looks at it. A thread the kernel has runnable (even preempted) keeps
//   time still.
// - A wait on an object only another process can release (a named mutex
//   that another process holds) must not time out before the owner's death
//   could be seen. While such a wait is among the machine's waits, time does
//   not jump: it runs at most `scale` times faster than real time, and the
//   waiter looks at the object (and its owner's life) again every real
//   millisecond, so its time-out is only declared after a look made at or
//   after its deadline.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace machine {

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
    // Looks at the object through `look` until it answers Ready (true) or
    // `timeoutNs` of this clock passed (false); kForever waits with no
    // deadline. `look` runs with the clock's lock held: it may call Notify
    // but no other member of this clock. `describe` names the wait in a
    // deadlock message.
    bool Wait(uint64_t timeoutNs, const std::function<Look()>& look, const std::function<std::string()>& describe);

    // Something a waiter may wait for has changed (a mutex was released, a
    // thread ended or was resumed): every waiter looks again before time
    // moves on. Called after the change.
    void Notify();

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
    bool virtual_;
    double scale_;
    std::shared_ptr<Core> core_;
};

}  // namespace machine
