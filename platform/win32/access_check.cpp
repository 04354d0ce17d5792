// The thread's impersonation token and the access check, with the groups
// the account has: everyone's, and Administrators for an account that may
// administer the machine.
#include <cstring>
#include <initializer_list>
#include <memory>

#include "platform/machine/machine.h"
#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/modules.h"
#include "platform/win32/security.h"

namespace win32 {
namespace {

// Keeps a per-thread impersonation flag, hands out token objects while that flag is set, and
// judges a security descriptor's access list against such a token. A caller first impersonates,
// then opens the token, sets the descriptor's owner and group, and passes both to the check, which
// refuses a descriptor lacking either. The token carries one fact, whether the account is an
// administrator, and group membership is worked out from it for each list entry examined. Failures
// return FALSE with the reason left in SetLastError.
class ImpersonationToken : public KernelObject {
public:
    bool administrator = false;
};

thread_local bool tImpersonating = false;

// A SID as bytes: revision, count, authority (6), sub-authorities.
bool SidIs(const BYTE* sid, size_t available, BYTE authority, std::initializer_list<DWORD> subs) {
    // The length test comes first, so the revision and count bytes are read only when the fixed
    // 8-byte head is there.
    if (available < 8 || sid[0] != 1 || sid[1] != subs.size()) return false;
    if (available < 8 + 4 * subs.size()) return false;
    static const BYTE kZero[5] = {};
    if (std::memcmp(sid + 2, kZero, 5) != 0 || sid[7] != authority) return false;
    size_t i = 0;
    for (DWORD s : subs) {
        const BYTE* p = sid + 8 + 4 * i++;
        if ((p[0] | p[1] << 8 | p[2] << 16 | DWORD(p[3]) << 24) != s) return false;
    }
    return true;
}

bool InGroup(const ImpersonationToken& token, const BYTE* sid, size_t available) {
    return SidIs(sid, available, 1, {0}) ||           // Everyone
           SidIs(sid, available, 5, {11}) ||          // Authenticated Users
           SidIs(sid, available, 5, {32, 545}) ||     // Users
           (token.administrator && SidIs(sid, available, 5, {32, 544}));
}

}  // namespace
}  // namespace win32

using namespace win32;

BOOL ImpersonateSelf(int level) {
    if (level < 0 || level > 3) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    tImpersonating = true;
    return TRUE;
}

BOOL RevertToSelf() {
    tImpersonating = false;
    return TRUE;
}

BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL openAsSelf, PHANDLE token) {
    (void)thread, (void)access, (void)openAsSelf;
    if (!token) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!tImpersonating) {
        SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    auto t = std::make_shared<ImpersonationToken>();
    // The right is copied at opening, so a token already held keeps its answer after RevertToSelf.
    t->administrator = machine::Current().env.isRoot;
    *token = NewHandle(t);
    return TRUE;
}

BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL) {
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    // Only the pointer is stored, so the SID must outlive the descriptor's use.
    sd->Owner = owner;
    return TRUE;
}

BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID group, BOOL) {
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    sd->Group = group;
    return TRUE;
}

// TRUE means the check ran, not that access was given: the verdict is in status, and a refusal
// still returns TRUE.
BOOL AccessCheck(PSECURITY_DESCRIPTOR descriptor, HANDLE token, DWORD desired, PGENERIC_MAPPING mapping,
                 PPRIVILEGE_SET privileges, LPDWORD privilegesLength, LPDWORD granted, LPBOOL status) {
    if (!mapping || !privileges || !privilegesLength || !granted || !status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto t = LookupHandleAs<ImpersonationToken>(token);
    if (!t) {
        // A live handle of another kind gets a different error from a handle that names nothing.
        SetLastError(LookupHandle(token) ? ERROR_NO_IMPERSONATION_TOKEN : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION || !sd->Owner || !sd->Group) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    if (*privilegesLength < sizeof(PRIVILEGE_SET)) {
        *privilegesLength = sizeof(PRIVILEGE_SET);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    privileges->PrivilegeCount = 0;
    // Generic bits never reach the comparison; each is replaced by the specific rights the
    // caller's mapping gives it.
    DWORD want = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (desired & GENERIC_READ) want |= mapping->GenericRead;
    if (desired & GENERIC_WRITE) want |= mapping->GenericWrite;
    if (desired & GENERIC_EXECUTE) want |= mapping->GenericExecute;
    if (desired & GENERIC_ALL) want |= mapping->GenericAll;

    DWORD allowed = 0;
    // A missing list differs from an empty one: with a list of no entries the loop adds nothing
    // and access is refused.
    if (!(sd->Control & SE_DACL_PRESENT) || !sd->Dacl) {
        allowed = want;  // no DACL: everything to everybody
    } else {
        const ACL* acl = sd->Dacl;
        const BYTE* at = reinterpret_cast<const BYTE*>(acl) + sizeof(ACL);
        const BYTE* end = reinterpret_cast<const BYTE*>(acl) + acl->AclSize;
        DWORD denied = 0;
        for (WORD i = 0; i < acl->AceCount && at + 8 <= end; ++i) {
            WORD size = WORD(at[2] | at[3] << 8);
            // An entry shorter than its own 8-byte head ends the walk; a size of zero would
            // otherwise keep it on the same entry.
            if (size < 8 || at + size > end) break;
            DWORD mask = at[4] | at[5] << 8 | at[6] << 16 | DWORD(at[7]) << 24;
            if (InGroup(*t, at + 8, size - 8u)) {
                // The first entry to mention a bit decides it. Denying 0x2 and then allowing 0x3
                // leaves allowed at 0x1, so a wish for 0x3 fails.
                if (at[0] == ACCESS_ALLOWED_ACE_TYPE) allowed |= mask & ~denied;
                if (at[0] == ACCESS_DENIED_ACE_TYPE) denied |= mask & ~allowed;
            }
            at += size;
        }
    }
    *granted = want & allowed;
    *status = want != 0 && (want & ~allowed) == 0;
    // The grant is all or nothing, so a partly allowed wish reports no rights.
    if (!*status) *granted = 0;
    return TRUE;
}

