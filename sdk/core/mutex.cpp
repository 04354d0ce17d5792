// The access-mutex names shared with other hardware tools, and the library's
// named-mutex rules: which name space a name lives in on each system, and
// the descriptor that lets every account open it.
#include "sdk/core/mutex.h"

#include <algorithm>

#include "sdk/core/root.h"
#include "sdk/core/utils.h"

namespace {

struct AccessMutexRow {
    int id;
    const char* name;
};

// Names fixed by the other tools that honour them; ids without a row have none.
constexpr AccessMutexRow kAccessMutexes[] = {
    //  id  name
    {1, "Access_ISABUS.HTP.Method"},
    {2, "Access_SMBUS.HTP.Method"},
    {3, "Access_PCI"},
    {4, "Access_EC"},
    {5, "Access_MUX"},
    {6, "Access_APIC_Clk_Measure"},
    {7, "Access_I2C"},
    {8, "Access_USB_Sensors"},
    {16, "Access_Intel_OC_Mailbox"},
    {17, "Access_ABIT_UGURU"},
    {18, "AC2005_MUTEX"},
    {19, "Access_NV_I2C"},
    {20, "Access_ATI_I2C"},
    {21, "Access_Apple_SMC"},
    {22, "Access_Asus_eeePC"},
    {23, "Asus_ROG"},
    {24, "Access_Compal_EC"},
    {25, "Access_Gigabyte_ODIN"},
    {26, "Access_NVIDIA_SMI"},
    {27, "Access_Thinkpad_EC"},
    {28, "Access_Fujitsu_EC"},
    {29, "CorsairLinkReadWriteGuardMutex"},
};

// Every mutex right: synchronise, modify state and the standard rights.
constexpr DWORD kMutexAllAccess = 0x1F0001;
// What an opener of an existing mutex asks for: wait, read its descriptor, release.
constexpr DWORD kMutexOpenAccess = 0x120001;

template <class F>
F Resolve(HMODULE module, const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module, name));
}

}  // namespace

const char* AccessMutexName(int id) {
    for (const auto& row : kAccessMutexes)
        if (row.id == id) return row.name;
    return nullptr;
}

void MachineMutexName(char* out, int size, const char* name, int ntMajor) {
    FormatString(out, size, "Global\\%s", name);
    if (ntMajor <= 4) {
        // Probe the global name space: a handle or "not found" means it
        // exists; any other failure means it does not, and the plain name is
        // the machine's name.
        HANDLE probe = OpenMutexA(READ_CONTROL, FALSE, out);
        if (probe)
            CloseHandle(probe);
        else if (GetLastError() != ERROR_FILE_NOT_FOUND)
            FormatString(out, size, "%s", name);
    }
}

HANDLE ZARVOSDK::CreateNamedMutex(int initialOwner, const char* name) {
    OSVERSIONINFOEXA version{};
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version))) {
        version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version))) return nullptr;
    }
    if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS)
        return CreateMutexA(nullptr, initialOwner, name);
    if (version.dwPlatformId != VER_PLATFORM_WIN32_NT) return nullptr;

    char full[512];
    MachineMutexName(full, sizeof full, name, int(version.dwMajorVersion));
    return CreateOpenMutex(initialOwner, full);
}

HANDLE ZARVOSDK::CreateOpenMutex(int initialOwner, const char* name) {
    HMODULE advapi = LoadLibraryA("Advapi32.dll");
    if (!advapi) return nullptr;
    auto allocateSid = Resolve<AllocateAndInitializeSidFn>(advapi, "AllocateAndInitializeSid");
    auto freeSid = Resolve<FreeSidFn>(advapi, "FreeSid");
    auto getLengthSid = Resolve<GetLengthSidFn>(advapi, "GetLengthSid");
    auto initializeAcl = Resolve<InitializeAclFn>(advapi, "InitializeAcl");
    auto initializeSd = Resolve<InitializeSecurityDescriptorFn>(advapi, "InitializeSecurityDescriptor");
    auto setDacl = Resolve<SetSecurityDescriptorDaclFn>(advapi, "SetSecurityDescriptorDacl");
    auto addAce = Resolve<AddAceFn>(advapi, "AddAce");
    PSID everyone = nullptr;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    if (!allocateSid || !freeSid || !getLengthSid || !initializeAcl || !initializeSd || !setDacl || !addAce ||
        !allocateSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
        FreeLibrary(advapi);
        return nullptr;
    }

    // One access-allowed ACE granting every mutex right to Everyone: type 0,
    // flags 0, size, mask, then the SID.
    DWORD sidLength = getLengthSid(everyone);
    DWORD aceSize = 8 + sidLength;
    auto* ace = new BYTE[aceSize]();
    ace[0] = ACCESS_ALLOWED_ACE_TYPE;
    ace[1] = 0;
    ace[2] = static_cast<BYTE>(aceSize);
    ace[3] = static_cast<BYTE>(aceSize >> 8);
    for (int i = 0; i < 4; ++i) ace[4 + i] = static_cast<BYTE>(kMutexAllAccess >> (8 * i));
    for (DWORD i = 0; i < sidLength; ++i) ace[8 + i] = static_cast<const BYTE*>(everyone)[i];

    DWORD aclSize = sidLength + 20;
    auto* acl = reinterpret_cast<PACL>(new BYTE[aclSize]());
    auto* descriptor = new BYTE[SECURITY_DESCRIPTOR_MIN_LENGTH]();
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = 12;  // the 32-bit record this code was written for
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    bool built = initializeAcl(acl, aclSize, ACL_REVISION) && addAce(acl, ACL_REVISION, MAXDWORD, ace, aceSize) &&
                 initializeSd(descriptor, SECURITY_DESCRIPTOR_REVISION) && setDacl(descriptor, TRUE, acl, FALSE);

    HANDLE handle = CreateMutexA(built ? &attributes : nullptr, initialOwner, name);
    DWORD error = GetLastError();
    if (!handle) handle = OpenMutexA(kMutexOpenAccess, FALSE, name);

    delete[] ace;
    delete[] reinterpret_cast<BYTE*>(acl);
    delete[] descriptor;
    freeSid(everyone);
    // The caller learns from the creation whether the mutex existed before.
    SetLastError(error);
    FreeLibrary(advapi);
    return handle;
}

HANDLE ZARVOSDK::OpenAccessMutex(int id) {
    const char* name = AccessMutexName(id);
    if (!name) return nullptr;
    HANDLE handle = CreateNamedMutex(FALSE, name);
    if (!handle) return nullptr;
    accessMutexes->Add(new CMutex2(handle, id));
    return handle;
}

HANDLE ZARVOSDK::FindAccessMutex(int id) {
    CTListIterator<CMutex2> it(accessMutexes);
    for (CMutex2* m = it.First(); m; m = it.Next())
        if (m->id == id) return m->handle;
    return nullptr;
}

int ZARVOSDK::Lock(int* result, int timeoutMs, HANDLE stop) {
    DWORD wait;
    if (stop) {
        // The stop event comes first: once it is set the lock is not taken.
        const HANDLE both[2] = {stop, libraryLock};
        wait = WaitForMultipleObjects(2, both, FALSE, static_cast<DWORD>(timeoutMs));
        if (wait == WAIT_OBJECT_0) wait = WAIT_TIMEOUT;
        else if (wait == WAIT_OBJECT_0 + 1) wait = WAIT_OBJECT_0;
        else if (wait == WAIT_ABANDONED_0 + 1) wait = WAIT_ABANDONED;
    } else {
        wait = WaitForSingleObject(libraryLock, static_cast<DWORD>(timeoutMs));
    }
    int outcome = static_cast<int>(wait);
    int acquired = 0;
    switch (wait) {
        case WAIT_OBJECT_0:
            acquired = 1;
            if (lockOwner.load() == GetCurrentThreadId()) {
                ++lockDepth;
            } else {
                lockOwner = GetCurrentThreadId();
                lockDepth = 1;
            }
            break;
        case WAIT_ABANDONED:
            // The previous owner ended inside its pass: what it was doing is
            // unknown, so this attempt fails and the lock is given back.
            ReleaseMutex(libraryLock);
            break;
        case WAIT_TIMEOUT:
            break;
        default:
            outcome = static_cast<int>(GetLastError());
            break;
    }
    if (result) *result = outcome;
    return acquired;
}

void ZARVOSDK::Unlock() {
    const bool last = lockOwner.load() == GetCurrentThreadId() && --lockDepth == 0;
    if (last) lockOwner = 0;
    ReleaseMutex(libraryLock);
    if (!last) return;
    std::vector<HANDLE> start;
    {
        std::lock_guard<std::mutex> guard(startLock);
        start.swap(startAfterUnlock);
    }
    for (HANDLE h : start) ResumeThread(h);
}

void ZARVOSDK::StartAfterUnlock(HANDLE thread) {
    if (!thread) return;
    if (lockOwner.load() == GetCurrentThreadId()) {
        std::lock_guard<std::mutex> guard(startLock);
        startAfterUnlock.push_back(thread);
        return;
    }
    ResumeThread(thread);
}

void ZARVOSDK::ForgetStart(HANDLE thread) {
    bool pending = false;
    {
        std::lock_guard<std::mutex> guard(startLock);
        auto it = std::find(startAfterUnlock.begin(), startAfterUnlock.end(), thread);
        pending = it != startAfterUnlock.end();
        if (pending) startAfterUnlock.erase(it);
    }
    if (pending) ResumeThread(thread);
}
