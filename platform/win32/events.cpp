// Events, and the transfers that hang their completion on one.
#include <cstdint>

#include "platform/win32/errors.h"
#include "platform/win32/modules.h"
#include "platform/win32/sync.h"

namespace win32 {

// Keeps a signalled flag behind the Win32 event calls, together with an optional hung transfer
// whose completion sets the event. Both are guarded by lock_. A wait can run the transfer through
// WaitPending; when that answers false, TryWait takes the signal and clears it unless the event is
// manual-reset, so one signal releases one waiter. The exported calls resolve a handle to its
// object and act on that.
DWORD EventObject::TryWait(bool* outside, machine::WaitWatch*) {
    if (outside) *outside = false;
    std::lock_guard<std::mutex> guard(lock_);
    if (!signalled_) return WAIT_TIMEOUT;
    if (!manual_) signalled_ = false;
    return WAIT_OBJECT_0;
}

void EventObject::Set() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        signalled_ = true;
    }
    // Waiters are notified after the lock is dropped, so a woken thread can enter TryWait without
    // blocking on this one.
    NotifyWaiters(Key());
}

void EventObject::Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    signalled_ = false;
}

void EventObject::Hang(Pending pending) {
    std::lock_guard<std::mutex> guard(lock_);
    pending_ = std::make_shared<Pending>(std::move(pending));
}

void EventObject::Unhang() {
    std::lock_guard<std::mutex> guard(lock_);
    pending_.reset();
}

bool EventObject::WaitPending(DWORD milliseconds, DWORD* result) {
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (signalled_ || !pending_) return false;
        // The shared copy keeps the callback alive outside the lock. It must run unlocked, because
        // setting the event takes lock_ again.
        pending = pending_;
    }
    // Milliseconds become nanoseconds in 64 bits: 5 gives 5000000. INFINITE is mapped to the
    // largest value instead of being multiplied.
    const uint64_t ns = milliseconds == INFINITE ? UINT64_MAX : uint64_t(milliseconds) * 1000000u;
    if ((*pending)(ns)) {
        Unhang();
        return false;  // the transfer set the event: the ordinary wait takes it
    }
    *result = WAIT_TIMEOUT;
    return true;
}

}  // namespace win32

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (name && *name) {  // named events are not needed by the program
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return win32::NewHandle(std::make_shared<win32::EventObject>(manualReset != 0, initialState != 0));
}

BOOL SetEvent(HANDLE event) {
    auto e = win32::LookupHandleAs<win32::EventObject>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto e = win32::LookupHandleAs<win32::EventObject>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->Reset();
    return TRUE;
}

namespace win32::exports {
void Events(ExportTable& t) {
    //           module      name            function
    t.push_back({"kernel32", "CreateEventA", KELO_PROC(CreateEventA)});
    t.push_back({"kernel32", "SetEvent", KELO_PROC(SetEvent)});
    t.push_back({"kernel32", "ResetEvent", KELO_PROC(ResetEvent)});
}
}  // namespace win32::exports
