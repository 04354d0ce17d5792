// The process token's privileges.
#include "platform/win32/privileges.h"

#include <strings.h>

#include <mutex>

#include "platform/machine/machine.h"
#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/modules.h"

namespace win32 {
namespace {

#ifndef ERROR_NO_SUCH_PRIVILEGE
#define ERROR_NO_SUCH_PRIVILEGE 1313L
#endif

// The privileges the layer knows, with the LUIDs Windows gives them. "admin"
// ones are held only by an administrator (root, or CAP_SYS_RAWIO on the host).
struct PrivilegeRow {
    // Both IsPrivilegeEnabled and LookupPrivilegeValueA compare this name without case.
    const char* name;
    DWORD luid;
    bool admin;
};
// A row's position here is also its index in TokenState::enabled. kCount sizes that array from
// this table, so a new row gets its own flag without a second edit.
constexpr PrivilegeRow kPrivileges[] = {
    //  name                              luid  admin only
    {SE_LOAD_DRIVER_NAME, 10, true},
    {"SeSystemProfilePrivilege", 11, true},
    {SE_SHUTDOWN_NAME, 19, false},
    {SE_DEBUG_NAME, 20, true},
    {SE_SYSTEM_ENVIRONMENT_NAME, 22, true},
    {SE_CHANGE_NOTIFY_NAME, 23, false},
    {"SeIncreaseWorkingSetPrivilege", 33, false},
    {"SeTimeZonePrivilege", 34, false},
};
constexpr size_t kCount = sizeof kPrivileges / sizeof kPrivileges[0];

// One set of flags for the whole process: every token handle reads and changes the same ones,
// under the lock.
struct TokenState {
    std::mutex lock;
    bool enabled[kCount] = {};
};
TokenState& Token() {
    // The object is allocated once and never deleted, so code that runs during program exit still
    // finds a usable lock.
    static TokenState* t = new TokenState();
    return *t;
}

// Asks the current machine at each call, so a changed isRoot takes effect at once, even for a flag
// that was set earlier.
bool Held(const PrivilegeRow& row) { return !row.admin || machine::Current().env.isRoot; }

// Turns a LUID into an index for kPrivileges and TokenState::enabled, or -1 when no row has it.
// For example {20, 0} gives 3, the fourth row; a HighPart other than 0 never matches.
int IndexOfLuid(const LUID& luid) {
    for (size_t i = 0; i < kCount; ++i)
        if (luid.HighPart == 0 && luid.LowPart == kPrivileges[i].luid) return int(i);
    return -1;
}

// What a token handle refers to. It carries only the access asked for at opening; the privilege
// flags live in TokenState, so closing a handle does not undo an adjustment.
class TokenObject : public KernelObject {
public:
    explicit TokenObject(DWORD access) : access(access) {}
    DWORD access;
};

}  // namespace

bool IsPrivilegeEnabled(const char* name) {
    TokenState& t = Token();
    std::lock_guard<std::mutex> guard(t.lock);
    // The flag alone is not enough: a privilege enabled as root counts as disabled once the
    // machine no longer reports root. An unknown name answers false.
    for (size_t i = 0; i < kCount; ++i)
        if (strcasecmp(kPrivileges[i].name, name) == 0) return t.enabled[i] && Held(kPrivileges[i]);
    return false;
}

namespace testing {
void ResetPrivileges() {
    TokenState& t = Token();
    std::lock_guard<std::mutex> guard(t.lock);
    for (bool& e : t.enabled) e = false;
}
}  // namespace testing

}  // namespace win32

// Each call makes a new handle with its own access mask. The mask is only stored here;
// AdjustTokenPrivileges tests it later.
BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
    if (!token) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = win32::NewHandle(std::make_shared<win32::TokenObject>(access));
    return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR system, LPCSTR name, PLUID luid) {
    // Null and the empty string both mean the local system.
    if (system && *system) {
        SetLastError(1722);  // RPC_S_SERVER_UNAVAILABLE: no remote systems here
        return FALSE;
    }
    // A null name matches no row and ends in ERROR_NO_SUCH_PRIVILEGE like an unknown one.
    for (const auto& row : win32::kPrivileges) {
        if (name && strcasecmp(row.name, name) == 0) {
            luid->LowPart = row.luid;
            luid->HighPart = 0;
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD bufferLength,
                           PTOKEN_PRIVILEGES previousState, PDWORD returnLength) {
    auto object = win32::LookupHandleAs<win32::TokenObject>(token);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A token opened with TOKEN_QUERY alone (0x0008) stops here, while TOKEN_ALL_ACCESS contains
    // the needed bit 0x0020.
    if (!(object->access & TOKEN_ADJUST_PRIVILEGES)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!disableAll && !newState) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    win32::TokenState& t = win32::Token();
    std::lock_guard<std::mutex> guard(t.lock);
    // The flags as they were on entry, for working out what changed and for taking the change back
    // when the caller's buffer is too small.
    bool before[win32::kCount];
    for (size_t i = 0; i < win32::kCount; ++i) before[i] = t.enabled[i];

    bool notAll = false;
    if (disableAll) {
        for (bool& e : t.enabled) e = false;
    } else {
        for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
            const LUID_AND_ATTRIBUTES& entry = newState->Privileges[i];
            int index = win32::IndexOfLuid(entry.Luid);
            if (index < 0) {
                SetLastError(ERROR_NO_SUCH_PRIVILEGE);
                return FALSE;
            }
            // Only the enabled bit is looked at; an entry without it disables the privilege, which
            // needs no right to hold it.
            bool enable = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
            if (enable && !win32::Held(win32::kPrivileges[index])) {
                notAll = true;  // a privilege the account does not hold cannot be enabled
                continue;
            }
            t.enabled[index] = enable;
        }
    }

    if (previousState) {
        // The previous state of the privileges that changed.
        DWORD changed = 0;
        for (size_t i = 0; i < win32::kCount; ++i) changed += before[i] != t.enabled[i];
        // Room for at least one entry is asked for even when nothing changed: 4 + 12 = 16 bytes
        // for zero or one change, 4 + 2 * 12 = 28 for two.
        DWORD needed = DWORD(sizeof(DWORD) + (changed ? changed : 1) * sizeof(LUID_AND_ATTRIBUTES));
        if (returnLength) *returnLength = needed;
        if (bufferLength < needed) {
            // The caller could not learn the old state, so the adjustment is undone and can be
            // repeated with a buffer of *returnLength bytes.
            for (size_t i = 0; i < win32::kCount; ++i) t.enabled[i] = before[i];
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        // The count doubles as the write position below, so it has to start at zero. Entries after
        // the first lie beyond the declared array, in the room that the size check has confirmed.
        previousState->PrivilegeCount = 0;
        for (size_t i = 0; i < win32::kCount; ++i) {
            if (before[i] == t.enabled[i]) continue;
            LUID_AND_ATTRIBUTES& e = previousState->Privileges[previousState->PrivilegeCount++];
            e.Luid = {win32::kPrivileges[i].luid, 0};
            // The old setting, in the form newState takes, so the caller can pass the structure
            // back to restore it.
            e.Attributes = before[i] ? SE_PRIVILEGE_ENABLED : 0;
        }
    }
    // The last error is set on success too, because TRUE alone does not tell whether some
    // privileges were skipped.
    SetLastError(notAll ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
    return TRUE;
}

namespace win32::exports {
// The rows leave the version and on9x at their defaults, so every simulated system offers these
// functions.
void Privileges(ExportTable& t) {
    //           module      name                          function
    t.push_back({"advapi32", "OpenProcessToken", KELO_PROC(OpenProcessToken)});
    t.push_back({"advapi32", "LookupPrivilegeValueA", KELO_PROC(LookupPrivilegeValueA)});
    t.push_back({"advapi32", "AdjustTokenPrivileges", KELO_PROC(AdjustTokenPrivileges)});
}
}  // namespace win32::exports
