// SIDs, ACLs and descriptors as Windows lays them out, built byte by byte.
#include "platform/win32/security.h"

#include <cstdlib>
#include <cstring>

#include "platform/win32/errors.h"
#include "platform/win32/modules.h"
#include "platform/win32/sync.h"

namespace {

// One byte of revision, one of count and six of authority; the sub-authorities start at this
// offset.
constexpr DWORD kSidHeader = 8;
constexpr DWORD kErrorAllottedSpaceExceeded = 1344;
constexpr DWORD kErrorUnknownRevision = 1305;  // revision, count, 6-byte authority

// Writing byte by byte gives the little-endian layout whatever the host's byte order, and p needs
// no alignment: 0x0102 is stored as 02 01.
inline void PutU16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline WORD GetU16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
inline void PutU32(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
inline DWORD GetU32(const BYTE* p) {
    // Each byte is widened to DWORD before the shift; left as int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

// Bytes used by the ACEs of a valid ACL (walking their size fields), or -1.
long UsedAclBytes(const ACL* acl) {
    const BYTE* base = reinterpret_cast<const BYTE*>(acl);
    // The count starts with the header, so an empty ACL has 8 bytes in use, not 0.
    DWORD offset = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        // The header has to lie inside the ACL before its size field may be read.
        if (offset + sizeof(ACE_HEADER) > acl->AclSize) return -1;
        WORD size = GetU16(base + offset + 2);
        // A size below 4 is refused because an ACE of size 0 would leave the walk standing on the
        // same spot. The second test keeps the next offset within AclSize.
        if (size < sizeof(ACE_HEADER) || offset + size > acl->AclSize) return -1;
        offset += size;
    }
    return offset;
}

bool SidIs(const BYTE* sid, DWORD available, const BYTE (&authority)[6], DWORD rid) {
    // Matches only SIDs with a single sub-authority, which take 8 + 4 = 12 bytes. The length is
    // tested first so that nothing beyond `available` is read. Everyone (S-1-1-0), for example, is
    // 01 01, the authority 00 00 00 00 00 01, then four zero bytes.
    if (available < kSidHeader + 4 || sid[0] != SID_REVISION || sid[1] != 1) return false;
    return std::memcmp(sid + 2, authority, 6) == 0 && GetU32(sid + 8) == rid;
}

}  // namespace

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD s0, DWORD s1, DWORD s2,
                              DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* sid) {
    // The eight value parameters set the upper limit here, although a valid SID may hold up to 15
    // sub-authorities.
    if (!authority || !sid || count == 0 || count > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    // The size follows the count: S-1-5-32-544 has two sub-authorities and takes 8 + 2 * 4 = 16
    // bytes. The caller owns the block and gives it back through FreeSid, which matches this
    // calloc.
    auto* p = static_cast<BYTE*>(std::calloc(1, kSidHeader + 4u * count));
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    p[0] = SID_REVISION;
    p[1] = count;
    std::memcpy(p + 2, authority->Value, 6);
    // Only the first `count` values are used; the remaining arguments are ignored.
    for (BYTE i = 0; i < count; ++i) PutU32(p + kSidHeader + 4 * i, subs[i]);
    *sid = p;
    return TRUE;
}

PVOID FreeSid(PSID sid) {
    std::free(sid);
    return nullptr;
}

BOOL IsValidSid(PSID sid) {
    auto* p = static_cast<const BYTE*>(sid);
    // Looks at the first two bytes alone, so the caller must vouch that the buffer really holds as
    // many sub-authorities as the count says. A count of 0 passes.
    return p && p[0] == SID_REVISION && p[1] <= SID_MAX_SUB_AUTHORITIES;
}

DWORD GetLengthSid(PSID sid) {
    // A valid SID is at least 8 bytes long, so a result of 0 can only mean failure;
    // AddAccessAllowedAce relies on that.
    if (!IsValidSid(sid)) {
        SetLastError(ERROR_INVALID_SID);
        return 0;
    }
    return kSidHeader + 4u * static_cast<const BYTE*>(sid)[1];
}

BOOL EqualSid(PSID a, PSID b) {
    if (!IsValidSid(a) || !IsValidSid(b)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    DWORD la = GetLengthSid(a);
    // Equal lengths come first, so the compare stays inside both SIDs. For two valid but different
    // SIDs the result is FALSE and the last error is left as it was.
    return la == GetLengthSid(b) && std::memcmp(a, b, la) == 0;
}

BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision) {
    // AclSize is a 16-bit field, hence the upper limit of 0xFFFF on the length.
    if (!acl || length < sizeof(ACL) || length > 0xFFFF || (revision != ACL_REVISION && revision != ACL_REVISION_DS)) {
        SetLastError(acl && length < sizeof(ACL) ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* p = reinterpret_cast<BYTE*>(acl);
    // Only the header is cleared. With AceCount at 0 the bytes after it are not read until AddAce
    // has written them.
    std::memset(p, 0, sizeof(ACL));
    p[0] = static_cast<BYTE>(revision);
    PutU16(p + 2, static_cast<WORD>(length));
    return TRUE;
}

BOOL AddAce(PACL acl, DWORD revision, DWORD startIndex, LPVOID aceList, DWORD length) {
    if (!acl || !aceList) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Finds the end of the existing entries and at the same time proves that their sizes can be
    // followed, which the insertion below depends on.
    long used = UsedAclBytes(acl);
    if (used < 0) {
        SetLastError(ERROR_INVALID_ACL);
        return FALSE;
    }
    // Count the ACEs in the list and check that their sizes add up.
    auto* list = static_cast<const BYTE*>(aceList);
    DWORD offset = 0;
    WORD added = 0;
    while (offset < length) {
        // Leaving the loop early keeps offset short of length, and the test after the loop turns
        // that into an error. Nothing has been written to the ACL by then.
        if (offset + sizeof(ACE_HEADER) > length) break;
        WORD size = GetU16(list + offset + 2);
        if (size < sizeof(ACE_HEADER) || offset + size > length) break;
        offset += size;
        ++added;
    }
    // The list must be filled exactly by whole ACEs, and an empty list is refused as well.
    if (offset != length || added == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // AclSize is the room in the buffer, not the bytes in use. In a 64-byte ACL holding one
    // 20-byte ACE, 28 bytes are used, so another 20 fit (48), but 40 more would not (68).
    if (static_cast<DWORD>(used) + length > acl->AclSize) {
        SetLastError(kErrorAllottedSpaceExceeded);
        return FALSE;
    }
    // Insert before ACE `startIndex` (or at the end).
    auto* base = reinterpret_cast<BYTE*>(acl);
    DWORD at = sizeof(ACL);
    // Stops at the end of the existing entries when startIndex is past them, so MAXDWORD appends.
    for (WORD i = 0; i < acl->AceCount && i < startIndex; ++i) at += GetU16(base + at + 2);
    // Opens a gap by moving the tail up. The ranges may overlap, which calls for memmove; when
    // appending, the tail is 0 bytes long.
    std::memmove(base + at + length, base + at, static_cast<size_t>(used) - at);
    std::memcpy(base + at, list, length);
    acl->AceCount = static_cast<WORD>(acl->AceCount + added);
    // The revision is raised but never lowered: adding with revision 2 to an ACL of revision 4
    // leaves it at 4.
    if (revision > acl->AclRevision) acl->AclRevision = static_cast<BYTE>(revision);
    return TRUE;
}

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD accessMask, PSID sid) {
    DWORD sidLength = GetLengthSid(sid);
    // GetLengthSid has already set the error.
    if (!sidLength) return FALSE;
    // Room for the largest case: 8 bytes of ACE header and mask plus a SID of 8 + 4 * 15 = 68
    // bytes, 76 in all. An entry for Everyone uses 8 + 12 = 20 of them.
    BYTE ace[8 + kSidHeader + 4 * SID_MAX_SUB_AUTHORITIES] = {};
    DWORD size = 8 + sidLength;
    ace[0] = ACCESS_ALLOWED_ACE_TYPE;
    ace[1] = 0;
    PutU16(ace + 2, static_cast<WORD>(size));
    PutU32(ace + 4, accessMask);
    std::memcpy(ace + 8, sid, sidLength);
    // AddAce copies the bytes into the ACL, so the local buffer may go away. It also checks acl,
    // which this function doesn't.
    return AddAce(acl, revision, MAXDWORD, ace, size);
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
    if (!descriptor || revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(descriptor ? kErrorUnknownRevision : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    // A zeroed Control means that no DACL is present, which GrantsEveryone treats as the default
    // access.
    std::memset(sd, 0, sizeof *sd);
    sd->Revision = static_cast<BYTE>(revision);
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted) {
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    // Both flags are cleared first, so that a repeated call replaces the earlier setting instead
    // of adding to it.
    sd->Control = static_cast<WORD>(sd->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    if (present) {
        sd->Control |= SE_DACL_PRESENT;
        if (defaulted) sd->Control |= SE_DACL_DEFAULTED;
        // Stores the pointer without copying the ACL, so the ACL must outlive the use of the
        // descriptor. Null is kept along with the present flag, and means the opposite of an
        // absent DACL.
        sd->Dacl = dacl;
    } else {
        sd->Dacl = nullptr;
    }
    return TRUE;
}

namespace win32 {

bool GrantsEveryone(const SECURITY_ATTRIBUTES* attributes) {
    if (!attributes || !attributes->lpSecurityDescriptor) return false;
    auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(attributes->lpSecurityDescriptor);
    if (sd->Revision != SECURITY_DESCRIPTOR_REVISION || !(sd->Control & SE_DACL_PRESENT)) return false;
    if (!sd->Dacl) return true;  // a present null DACL grants everything to everybody
    long used = UsedAclBytes(sd->Dacl);
    // An ACL whose sizes don't add up grants nothing, and the loop below can then step through the
    // entries without checking their bounds again.
    if (used < 0) return false;
    static const BYTE kWorld[6] = {0, 0, 0, 0, 0, 1};
    static const BYTE kNt[6] = {0, 0, 0, 0, 0, 5};
    // What an opener needs of a mutex: to wait on it and to release it.
    constexpr DWORD kNeeded = SYNCHRONIZE | MUTEX_MODIFY_STATE;
    const BYTE* base = reinterpret_cast<const BYTE*>(sd->Dacl);
    DWORD offset = sizeof(ACL);
    for (WORD i = 0; i < sd->Dacl->AceCount; ++i) {
        const BYTE* ace = base + offset;
        WORD size = GetU16(ace + 2);
        // Advanced before the tests, so an entry that is skipped still moves the walk on to the
        // next one.
        offset += size;
        // UsedAclBytes guarantees only the 4-byte header; the mask needs 8 bytes.
        if (ace[0] != ACCESS_ALLOWED_ACE_TYPE || size < 8) continue;
        DWORD mask = GetU32(ace + 4);
        // Both rights are needed together, or GENERIC_ALL in their place: an entry with
        // SYNCHRONIZE alone doesn't count.
        if (!(mask & GENERIC_ALL) && (mask & kNeeded) != kNeeded) continue;
        const BYTE* sid = ace + 8;
        // The SID may reach no further than its own ACE; SidIs compares this with the 12 bytes it
        // needs.
        DWORD available = size - 8u;
        if (SidIs(sid, available, kWorld, SECURITY_WORLD_RID) ||
            SidIs(sid, available, kNt, SECURITY_AUTHENTICATED_USER_RID))
            return true;
    }
    return false;
}

namespace exports {
// The final false in each row is the table's "on 9x" column, which sets these calls apart by
// platform.
void Security(ExportTable& t) {
    //          module      name                             function                                    since    on 9x
    t.push_back({"advapi32", "AllocateAndInitializeSid", KELO_PROC(AllocateAndInitializeSid), kAnyVersion, false});
    t.push_back({"advapi32", "FreeSid", KELO_PROC(FreeSid), kAnyVersion, false});
    t.push_back({"advapi32", "GetLengthSid", KELO_PROC(GetLengthSid), kAnyVersion, false});
    t.push_back({"advapi32", "IsValidSid", KELO_PROC(IsValidSid), kAnyVersion, false});
    t.push_back({"advapi32", "EqualSid", KELO_PROC(EqualSid), kAnyVersion, false});
    t.push_back({"advapi32", "InitializeAcl", KELO_PROC(InitializeAcl), kAnyVersion, false});
    t.push_back({"advapi32", "AddAce", KELO_PROC(AddAce), kAnyVersion, false});
    t.push_back({"advapi32", "AddAccessAllowedAce", KELO_PROC(AddAccessAllowedAce), kAnyVersion, false});
    t.push_back({"advapi32", "InitializeSecurityDescriptor", KELO_PROC(InitializeSecurityDescriptor), kAnyVersion, false});
    t.push_back({"advapi32", "SetSecurityDescriptorDacl", KELO_PROC(SetSecurityDescriptorDacl), kAnyVersion, false});
}
}  // namespace exports

}  // namespace win32
