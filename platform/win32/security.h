// Security identifiers, access-control lists and security descriptors.
//
// SIDs, ACLs and ACEs are the Windows byte layouts (little-endian), built by
// these calls in buffers that the caller allocates:
//   SID:  revision (1), sub-authority count (1), identifier authority
//         (6, big-endian), sub-authorities (4 each).
//   ACL:  revision (1), 0 (1), size (2), ACE count (2), 0 (2), then ACEs.
//   ACE:  type (1), flags (1), size (2), access mask (4), SID.
// The security descriptor is the absolute form (revision, control, owner,
// group, SACL, DACL pointers); it never leaves the process.
//
// A mutex created with a descriptor becomes a machine object whose access
// follows the discretionary ACL: an allowed ACE for Everyone (S-1-1-0), a
// present null DACL or Authenticated Users let every account open it (file
// mode 0666); otherwise only the creating account may (0600), as with the
// default descriptor.
#pragma once

#include "platform/win32/types.h"

using PSID = void*;

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};
using PSID_IDENTIFIER_AUTHORITY = SID_IDENTIFIER_AUTHORITY*;

#define SECURITY_WORLD_SID_AUTHORITY {{0, 0, 0, 0, 0, 1}}
#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_WORLD_RID 0x00000000u
#define SECURITY_LOCAL_SYSTEM_RID 0x00000012u
#define SECURITY_AUTHENTICATED_USER_RID 0x0000000Bu
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020u
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220u
#define SID_REVISION 1
#define SID_MAX_SUB_AUTHORITIES 15

// The ACL header; ACEs follow it in the same buffer.
struct ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
};
using PACL = ACL*;
static_assert(sizeof(ACL) == 8);

struct ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
};
static_assert(sizeof(ACE_HEADER) == 4);

#define ACL_REVISION 2
#define ACL_REVISION_DS 4
#define ACCESS_ALLOWED_ACE_TYPE 0
#define ACCESS_DENIED_ACE_TYPE 1
#define MAXDWORD 0xFFFFFFFFu

using SECURITY_DESCRIPTOR_CONTROL = WORD;
#define SE_DACL_PRESENT 0x0004
#define SE_DACL_DEFAULTED 0x0008

struct SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
};
using PSECURITY_DESCRIPTOR = void*;
#define SECURITY_DESCRIPTOR_REVISION 1
#define SECURITY_DESCRIPTOR_MIN_LENGTH (sizeof(SECURITY_DESCRIPTOR))

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Generic and standard access rights.
#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
#define SYNCHRONIZE 0x00100000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define GENERIC_ALL 0x10000000u

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6,
                              DWORD sub7, PSID* sid);
PVOID FreeSid(PSID sid);  // null on success
DWORD GetLengthSid(PSID sid);
BOOL IsValidSid(PSID sid);
BOOL EqualSid(PSID a, PSID b);
BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision);
// Inserts `length` bytes of ACEs before ACE number `startIndex` (MAXDWORD: at the end).
BOOL AddAce(PACL acl, DWORD revision, DWORD startIndex, LPVOID aceList, DWORD length);
BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD accessMask, PSID sid);
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted);

// The types of these entry points as a caller gets them from Advapi32 by
// name (GetProcAddress), for code that must still run where one is missing.
using AllocateAndInitializeSidFn = decltype(&AllocateAndInitializeSid);
using FreeSidFn = decltype(&FreeSid);
using GetLengthSidFn = decltype(&GetLengthSid);
using InitializeAclFn = decltype(&InitializeAcl);
using AddAceFn = decltype(&AddAce);
using InitializeSecurityDescriptorFn = decltype(&InitializeSecurityDescriptor);
using SetSecurityDescriptorDaclFn = decltype(&SetSecurityDescriptorDacl);

namespace win32 {

// Who may open an object created with these attributes: true when the
// descriptor grants every account access (see the file comment). Null
// attributes or a null descriptor give the default (the creator only).
bool GrantsEveryone(const SECURITY_ATTRIBUTES* attributes);

}  // namespace win32

// ---------------------------------------------------------------- access checks
// The thread's own impersonation token and the access check against a
// descriptor. The token holds Everyone, Authenticated Users, Users and,
// for an account that may administer the machine (root on the host),
// Administrators (S-1-5-32-544).
#define SecurityImpersonation 2
#define TOKEN_QUERY 0x0008u
#ifndef ERROR_NO_TOKEN
#define ERROR_NO_TOKEN 1008L
#endif
#ifndef ERROR_NO_IMPERSONATION_TOKEN
#define ERROR_NO_IMPERSONATION_TOKEN 1309L
#endif
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u

struct GENERIC_MAPPING {
    DWORD GenericRead;
    DWORD GenericWrite;
    DWORD GenericExecute;
    DWORD GenericAll;
};
using PGENERIC_MAPPING = GENERIC_MAPPING*;
// Only its size is used here: no privileges are ever needed or reported.
struct PRIVILEGE_SET {
    DWORD PrivilegeCount;
    DWORD Control;
    DWORD Luid[2];
    DWORD Attributes;
};
using PPRIVILEGE_SET = PRIVILEGE_SET*;

// The calling thread takes a copy of the process's token as its own.
BOOL ImpersonateSelf(int level);
BOOL RevertToSelf();
// ERROR_NO_TOKEN when the thread impersonates nobody.
BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL openAsSelf, PHANDLE token);
BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted);
BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID group, BOOL defaulted);
// Maps the generic rights of `desired`, then grants what the DACL's allowed
// entries for the token's groups give (a denied entry first met takes its
// bits away). Needs an impersonation token and a descriptor with owner and
// group (ERROR_INVALID_SECURITY_DESCR otherwise).
BOOL AccessCheck(PSECURITY_DESCRIPTOR descriptor, HANDLE token, DWORD desired, PGENERIC_MAPPING mapping,
                 PPRIVILEGE_SET privileges, LPDWORD privilegesLength, LPDWORD granted, LPBOOL status);
