// Named and unnamed mutexes, waits and CloseHandle.
//
// A named mutex is machine-wide: every process of the account that opens the
// same name reaches the same object, as Windows programs and other hardware
// tools expect. "Global\NAME" lives in the machine's name space; a plain name
// or "Local\NAME" in the name space of the calling user's session (here: the
// user id). Both are kept in a folder of the account's own that no other
// account can enter (root's /run/kelo, an account's runtime folder, else
// /dev/shm/kelo-UID: platform/win32/lock_folder.h), so no other account can
// plant, replace or open a name of it. A mutex is recursive for the owning thread; a thread that ends
// (or a process that dies) while owning it leaves it abandoned, and the next
// wait answers WAIT_ABANDONED and owns it. A thread leaves its mutexes
// abandoned on its own way out, before its handle is signalled; a process
// that is killed is found dead by the waiters (by its id and its start
// time, so a reused id never passes for it). ReleaseMutex by a thread that
// does not own it fails with ERROR_NOT_OWNER and changes nothing.
//
// Time-outs run on the machine's clock: on a simulated machine a wait of
// 15000 ms costs no real time once every thread of the machine waits, and a
// wait on a mutex that another process holds runs at most the machine's
// time scale faster than real time (see platform/machine/clock.h).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/types.h"
#include "platform/win32/handles.h"
#include "platform/win32/security.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

// Access rights of a mutex.
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS 0x001F0001u

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED with the
// reason in GetLastError (ERROR_INVALID_HANDLE for an unknown handle).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// waitAll false: WAIT_OBJECT_0 + i or WAIT_ABANDONED_0 + i for the first
// object i that was signalled. waitAll true: all objects at once or none.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Closes any handle of the layer's table; ERROR_INVALID_HANDLE for an
// unknown one. Closing a mutex that the thread owns keeps it owned.
BOOL CloseHandle(HANDLE handle);

// Unnamed events. A manual-reset event stays signalled until ResetEvent;
// an auto-reset one is reset by the wait it ends.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

namespace machine {
struct WaitWatch;
}

namespace win32 {

// An object a wait can be applied to (mutexes, threads). Other areas derive
// from it for their own waitable objects.
class WaitableObject : public KernelObject {
public:
    // One look: WAIT_OBJECT_0 or WAIT_ABANDONED when the object is signalled
    // (a mutex is then the caller's), WAIT_FAILED with the last error set, or
    // WAIT_TIMEOUT when it is not signalled yet, with `*outside` set when
    // only another process can signal it. `watch` (optional) learns what
    // else than a Notify of Key() can signal it.
    virtual DWORD TryWait(bool* outside, machine::WaitWatch* watch = nullptr) = 0;
    // What the waits on the object pass to the clock and its changes to
    // NotifyWaiters.
    virtual const void* Key() const { return this; }
    // The object as a deadlock message names it.
    virtual std::string Describe() const = 0;
};

// An event (CreateEventA). An overlapped transfer of a device may hang its
// completion on it: the layer has no I/O thread of its own, so a pending
// transfer moves on while a thread waits on its event (WaitForSingleObject,
// GetOverlappedResult), for as long as that wait lasts.
class EventObject : public WaitableObject {
public:
    EventObject(bool manualReset, bool signalled) : manual_(manualReset), signalled_(signalled) {}
    DWORD TryWait(bool* outside, machine::WaitWatch* watch) override;
    std::string Describe() const override { return "event"; }
    void Set();
    void Reset();
    // Runs the transfer for up to timeoutNs of the machine's clock; true
    // when it has ended (it then set the event).
    using Pending = std::function<bool(uint64_t timeoutNs)>;
    void Hang(Pending pending);
    void Unhang();
    // A wait of `milliseconds` on the event while a transfer hangs on it:
    // false when none hangs (an ordinary wait follows), else true with the
    // wait's result in *result.
    bool WaitPending(DWORD milliseconds, DWORD* result);

private:
    std::mutex lock_;
    bool manual_, signalled_;
    std::shared_ptr<Pending> pending_;
};

// The object of `key` changed state (a mutex was released, a thread ended or
// was resumed): the waits on it look at their objects again.
void NotifyWaiters(const void* key);

// The calling thread blocks outside the layer's waits (a message loop's
// poll, a wait for another thread's answer) while the scope lives;
// NotifyWaiters(key) counts it as running again.
class BlockedOutside {
public:
    BlockedOutside(const void* key, std::string what);
    ~BlockedOutside();
    BlockedOutside(const BlockedOutside&) = delete;
    BlockedOutside& operator=(const BlockedOutside&) = delete;

private:
    struct Scope;
    std::unique_ptr<Scope> scope_;
};

// Leaves every mutex the calling thread owns abandoned and wakes their
// waiters. The thread's end calls it (also for threads the layer did not
// start); ExitThread and the layer's threads call it before their handle is
// signalled.
void AbandonOwnedMutexes();

// What last stopped the open of a named object, in one line naming the file
// and whose it is ("/dev/shm/kelo-1000 is a named pipe of alice that ...",
// "/run/kelo cannot hold a new lock page: No space left on device"), or
// empty.
std::string LastNamedObjectProblem();

namespace testing {
// Takes the guard of the named mutex's shared table as the calling thread and
// keeps it, as a process that writes a live owner there would. False when
// the name cannot be opened or the guard taken.
bool HoldMutexTableGuard(const char* name);
// Marks the named mutex's page removed and leaves its name in place, as a
// last closer that could not unlink the name would. False when the name
// cannot be opened.
bool MarkMutexRemoved(const char* name);
}  // namespace testing

}  // namespace win32
