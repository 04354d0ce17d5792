// CKMDriver: platform detection, the driver lock, extraction, installation,
// start, device open, stop and removal. The typed I/O operations are in
// kmdriver_ops.cpp and kmdriver_acpi.cpp.
#include "sdk/driver/kmdriver.h"

#include <cstring>

#include "sdk/core/mutex.h"
#include "sdk/core/utils.h"

namespace {

// Resolved at run time from kernel32, as older systems may lack them.
using GetNativeSystemInfoFn = void (*)(LPSYSTEM_INFO);
using IsWow64ProcessFn = BOOL (*)(HANDLE, PBOOL);
using IsWow64Process2Fn = BOOL (*)(HANDLE, USHORT*, USHORT*);

// The same mask goes into both entries of the lock's access list, so administrators and the system
// account get equal, full rights to the mutex.
constexpr DWORD kMutexAllAccess = 0x1F0001;  // MUTEX_ALL_ACCESS
constexpr DWORD kTokenAccess = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;

// Names of the NT driver file by architecture, tested in this order.
const char* NtFileSuffix(const CKMDriver& d) {
    // Relies on the flags DetectPlatform has set, so Init must call that first. With no flag set
    // the name falls through to the 32-bit one; x64 is tested first and wins if another flag is
    // set as well.
    if (d.x64) return "_x64.sys";
    if (d.ia64) return "_ia64.sys";
    if (d.alpha) return "_a32.sys";
    if (d.arm) return "_arm.sys";
    return "_x32.sys";
}

// Copies at most size - 1 characters and terminates the result: with size 4, "abcdef" gives n = 3
// and leaves "abc". A size of 0 writes nothing, since there is no room even for the terminator.
void CopyText(char* dest, size_t size, const char* src) {
    if (!size) return;
    size_t n = strnlen(src, size - 1);
    memcpy(dest, src, n);
    dest[n] = 0;
}

bool EndsWithSeparator(const char* s) {
    // The test of n comes first so that an empty string never reads s[-1].
    size_t n = strlen(s);
    return n && (s[n - 1] == '\\' || s[n - 1] == '/');
}

}  // namespace

// Starts in the state "nothing known, nothing open". With platform at -1 both Is9x and IsNT are
// false, so no platform branch runs before DetectPlatform has succeeded.
CKMDriver::CKMDriver()
    : device(INVALID_HANDLE_VALUE),
      serviceManager(nullptr),
      extract(0),
      computerName{},
      baseDirectory{},
      driverDirectory{},
      driverFileName{},
      serviceName{},
      platform(-1),
      major(-1),
      minor(-1),
      x64(0),
      ia64(0),
      alpha(0),
      arm(0),
      architecture(-1),
      driverLock(nullptr),
      driverVersion(-1),
      windows8OrLater(1) {
    // -1 marks an image without a resource number; WriteDriverImage turns it into
    // DRIVER_ERROR_RESOURCE if it has to extract that image.
    for (int& r : imageResources) r = -1;
}

CKMDriver::~CKMDriver() {}

void CKMDriver::GetDriverPath(char* path, size_t size) const {
    // With no directory the bare file name is the path; adding a separator here would make it
    // point at the root of the current drive.
    if (!driverDirectory[0]) {
        CopyText(path, size, driverFileName);
        return;
    }
    // The separator is added only when missing, because Init stores the NT extraction directory
    // with a trailing backslash but copies a base directory as given. Both "C:\app" and "C:\app\"
    // therefore give "C:\app\" plus the file name.
    FormatString(path, int(size), "%s%s%s", driverDirectory, EndsWithSeparator(driverDirectory) ? "" : "\\",
                 driverFileName);
}

// ---------------------------------------------------------------- platform

void CKMDriver::DetectPlatform() {
    OSVERSIONINFOEXA info{};
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    // Systems that do not know the extended structure reject its size, so the call is repeated
    // with the older, shorter size. If that fails too, platform stays -1 and Init ends with
    // DRIVER_ERROR_PLATFORM.
    if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info))) {
        info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info))) return;
    }
    platform = int(info.dwPlatformId);
    major = int(info.dwMajorVersion);
    minor = int(info.dwMinorVersion);
    // The flag starts at 1 and is cleared for versions up to 6.1: 6.1 clears it, 6.2 and 10.0 keep
    // it. InstallAndStart picks between the two x86 or x64 images by it.
    if (major < 6 || (major == 6 && minor <= 1)) windows8OrLater = 0;

    SYSTEM_INFO si{};
    GetSystemInfo(&si);
    HMODULE kernel = GetModuleHandleA("kernel32");
    auto native = kernel ? reinterpret_cast<GetNativeSystemInfoFn>(GetProcAddress(kernel, "GetNativeSystemInfo"))
                         : nullptr;
    // Under WOW64 the plain call describes the emulated 32-bit processor. Where the native call
    // exists it overwrites that answer, so the switch below sees the real machine.
    if (native) native(&si);
    architecture = si.u.s.wProcessorArchitecture;
    switch (architecture) {
        case 2:
        case 7:
            alpha = 1;
            break;
        case 5:
        case 12:
            arm = 1;
            break;
        case PROCESSOR_ARCHITECTURE_IA64:
            ia64 = 1;
            break;
        case PROCESSOR_ARCHITECTURE_AMD64: {
            auto isWow64 =
                kernel ? reinterpret_cast<IsWow64ProcessFn>(GetProcAddress(kernel, "IsWow64Process")) : nullptr;
            BOOL wow64 = FALSE;
            // x64 is set for a 32-bit process running under WOW64, as the field's declaration
            // says. If the function is absent or the call fails, the flag stays 0.
            if (isWow64 && isWow64(GetCurrentProcess(), &wow64)) x64 = wow64 ? 1 : 0;
            break;
        }
        default:
            break;
    }
    auto isWow64Two =
        kernel ? reinterpret_cast<IsWow64Process2Fn>(GetProcAddress(kernel, "IsWow64Process2")) : nullptr;
    USHORT processMachine = 0, nativeMachine = 0;
    // Asks for the host machine directly, so an ARM64 host sets arm whatever architecture code the
    // switch above was given.
    if (isWow64Two && isWow64Two(GetCurrentProcess(), &processMachine, &nativeMachine) &&
        nativeMachine == IMAGE_FILE_MACHINE_ARM64)
        arm = 1;
}

// ---------------------------------------------------------------- driver lock

void CKMDriver::CreateDriverLock() {
    // A repeated call replaces the lock, so the old handle is closed first. The early returns
    // below then leave driverLock null, which Lock reports as DRIVER_ERROR_NO_MUTEX.
    if (driverLock) CloseHandle(driverLock);
    driverLock = nullptr;

    // Windows 9x has no security descriptors, so the mutex is made with default attributes and
    // under the plain name.
    if (Is9x()) {
        driverLock = CreateMutexA(nullptr, FALSE, kmd::kServiceName);
        return;
    }
    if (!IsNT()) return;

    char name[512];
    MachineMutexName(name, sizeof name, kmd::kServiceName, major);

    HMODULE advapi = LoadLibraryA("Advapi32.dll");
    if (!advapi) return;
    auto allocateSid =
        reinterpret_cast<AllocateAndInitializeSidFn>(GetProcAddress(advapi, "AllocateAndInitializeSid"));
    auto freeSid = reinterpret_cast<FreeSidFn>(GetProcAddress(advapi, "FreeSid"));
    auto lengthSid = reinterpret_cast<GetLengthSidFn>(GetProcAddress(advapi, "GetLengthSid"));
    auto initAcl = reinterpret_cast<InitializeAclFn>(GetProcAddress(advapi, "InitializeAcl"));
    auto initSd =
        reinterpret_cast<InitializeSecurityDescriptorFn>(GetProcAddress(advapi, "InitializeSecurityDescriptor"));
    auto setDacl = reinterpret_cast<SetSecurityDescriptorDaclFn>(GetProcAddress(advapi, "SetSecurityDescriptorDacl"));
    auto addAce = reinterpret_cast<AddAceFn>(GetProcAddress(advapi, "AddAce"));
    // All seven functions are needed to build the descriptor. If one is missing no mutex is made
    // at all, rather than one with default rights.
    if (!allocateSid || !freeSid || !lengthSid || !initAcl || !initSd || !setDacl || !addAce) {
        FreeLibrary(advapi);
        return;
    }

    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr, system = nullptr;
    // The administrators group is a two-part identifier (built-in domain, then group) and the
    // system account a one-part one, hence the counts 2 and 1. Both identifiers must be given back
    // with freeSid.
    if (!allocateSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                     &admins)) {
        FreeLibrary(advapi);
        return;
    }
    if (!allocateSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) {
        freeSid(admins);
        FreeLibrary(advapi);
        return;
    }

    // Two access-allowed entries (type 0, flags 0, size, mask, SID) laid
    // out back to back and appended to the list in one AddAce.
    DWORD adminLength = lengthSid(admins), systemLength = lengthSid(system);
    // An entry is an 8-byte header and mask followed by its identifier. The administrators'
    // identifier takes 16 bytes and the system's 12, so the entries are 24 and 20 bytes, aceBytes
    // is 44, and with the 8-byte ACL header aclSize is 52.
    DWORD adminAce = 8 + adminLength, systemAce = 8 + systemLength;
    DWORD aceBytes = adminAce + systemAce;
    BYTE* aces = new BYTE[aceBytes]();
    auto putAce = [&](BYTE* p, DWORD size, PSID sid, DWORD sidLength) {
        p[0] = ACCESS_ALLOWED_ACE_TYPE;
        // No inheritance flags: the entry applies to the mutex itself.
        p[1] = 0;
        // The size field is a 16-bit little-endian number covering the whole entry, so 24 is
        // stored as 0x18, 0x00. AddAce walks the block by this field, so it must match the real
        // length.
        p[2] = BYTE(size);
        p[3] = BYTE(size >> 8);
        kmd::PutDword(p + 4, 0, kMutexAllAccess);
        memcpy(p + 8, sid, sidLength);
    };
    putAce(aces, adminAce, admins, adminLength);
    putAce(aces + adminAce, systemAce, system, systemLength);

    DWORD aclSize = DWORD(sizeof(ACL)) + aceBytes;
    BYTE* acl = new BYTE[aclSize]();
    BYTE* descriptor = new BYTE[SECURITY_DESCRIPTOR_MIN_LENGTH]();
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;

    DWORD createError = 0;
    // The order matters: the list must be initialized before entries go in, and the descriptor
    // before the list is attached. The && chain stops at the first failure, whose error code the
    // else branch keeps. MAXDWORD appends at the end of the list.
    if (initAcl(reinterpret_cast<PACL>(acl), aclSize, ACL_REVISION) &&
        addAce(reinterpret_cast<PACL>(acl), ACL_REVISION, MAXDWORD, aces, aceBytes) &&
        initSd(descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        setDacl(descriptor, TRUE, reinterpret_cast<PACL>(acl), FALSE)) {
        // Created unowned, as Lock does the taking. If the mutex already exists this opens it and
        // the descriptor is ignored, so the rights its creator gave decide whether the call
        // succeeds.
        driverLock = CreateMutexA(&attributes, FALSE, name);
        // Saved at once because the clean-up calls below may overwrite the thread's last error; it
        // is restored at the end for Init to read.
        createError = GetLastError();
    } else {
        createError = GetLastError();
    }

    delete[] aces;
    delete[] acl;
    delete[] descriptor;
    freeSid(admins);
    freeSid(system);
    FreeLibrary(advapi);
    SetLastError(createError);
}

// ---------------------------------------------------------------- Init, Lock, Unlock

int CKMDriver::Init(const char* base, int* error, int extractImage) {
    // The platform must be known first: the kind of lock, the service name and the file name all
    // depend on it.
    DetectPlatform();
    CreateDriverLock();
    // Read before any other system call can change it. It is needed further down to tell a lock
    // closed to this user from one that could not be made.
    const DWORD lockError = driverLock ? 0 : GetLastError();
    extract = extractImage;

    if (base)
        CopyText(baseDirectory, sizeof baseDirectory, base);
    else if (!GetCurrentDirectoryA(sizeof baseDirectory, baseDirectory))
        baseDirectory[0] = 0;

    int result = 0;
    int code = 0;
    if (Is9x()) {
        CopyText(serviceName, sizeof serviceName, kmd::kVxdName);
        CopyText(driverFileName, sizeof driverFileName, kmd::kVxdFileName);
        CopyText(driverDirectory, sizeof driverDirectory, baseDirectory);
        // On 9x success means just that the names are set and any requested extraction worked; the
        // device is first opened by a later Lock.
        result = 1;
        if (extract == 1) {
            code = ExtractVxd();
            result = code == 0;
        }
    } else if (IsNT()) {
        CopyText(serviceName, sizeof serviceName, kmd::kServiceName);
        FormatString(driverFileName, sizeof driverFileName, "%s%s", kmd::kServiceName, NtFileSuffix(*this));
        if (extract == 1)
            FormatString(driverDirectory, sizeof driverDirectory, "%s\\%s\\", baseDirectory, kmd::kServiceName);
        else
            CopyText(driverDirectory, sizeof driverDirectory, baseDirectory);
        // Comes before the first Lock, which may have to load the driver. Shutdown turns the
        // privilege off again.
        SetLoadDriverPrivilege(true);
        // A trial run of the whole path: Lock opens the device, and OpenDevice installs and starts
        // the driver if the device is not there.
        result = Lock(&code, 15000);
        // A program that was killed holding the lock leaves it abandoned:
        // the attempt that finds it so gives it back, the next one gets it.
        if (!result && code == static_cast<int>(WAIT_ABANDONED)) result = Lock(&code, 15000);
        // A lock that an administrator's run made is closed to everyone else:
        // that is the caller's missing right, not a missing lock.
        if (!result && code == DRIVER_ERROR_NO_MUTEX && lockError == ERROR_ACCESS_DENIED)
            code = static_cast<int>(ERROR_ACCESS_DENIED);
        // The device is not kept open between uses, so other programs sharing the lock can take
        // their turn.
        if (result) Unlock();
    } else {
        code = DRIVER_ERROR_PLATFORM;
        result = 0;
    }

    if (error) *error = code;
    if (!result) {
        // Undoes whatever part of the set-up was reached. The caller's error code has already been
        // stored, so the clean-up cannot change it.
        Shutdown(1, 1);
        return 0;
    }
    return result;
}

int CKMDriver::Lock(int* error, DWORD timeoutMs, HANDLE stop) {
    int code = 0;
    // Also the state after Shutdown, which sets the handle to null: a late Lock fails here instead
    // of waiting on a closed handle.
    if (!driverLock) {
        if (error) *error = DRIVER_ERROR_NO_MUTEX;
        return 0;
    }
    DWORD wait;
    if (stop) {
        // The stop event comes first: once it is set the lock is not taken.
        const HANDLE both[2] = {stop, driverLock};
        wait = WaitForMultipleObjects(2, both, FALSE, timeoutMs);
        if (wait == WAIT_OBJECT_0) {
            if (error) *error = int(WAIT_TIMEOUT);
            return 0;
        }
        // The index in the array is taken off so that both kinds of wait give the same codes
        // below.
        if (wait == WAIT_OBJECT_0 + 1) wait = WAIT_OBJECT_0;
        else if (wait == WAIT_ABANDONED_0 + 1) wait = WAIT_ABANDONED;
    } else {
        wait = WaitForSingleObject(driverLock, timeoutMs);
    }
    int opened = 0;
    if (wait == WAIT_OBJECT_0) {
        // The lock is recursive for its owner: a nested Lock keeps the
        // device that the outer one opened.
        opened = device != INVALID_HANDLE_VALUE ? 1 : OpenDevice(&code);
    } else if (wait == WAIT_ABANDONED || wait == WAIT_TIMEOUT) {
        code = int(wait);
    } else {
        code = int(GetLastError());
    }
    // Besides the failed waits this covers a wait that succeeded but whose OpenDevice failed. The
    // mutex is ours then and has to be released, or other programs would stay shut out.
    if (!opened) {
        // Also gives up an abandoned mutex that this wait made ours.
        ReleaseMutex(driverLock);
        if (error) *error = code;
        return 0;
    }
    if (error) *error = 0;
    return 1;
}

int CKMDriver::Unlock() {
    // The device is closed before the mutex is released; in the other order another program could
    // take the lock while this one still had the device open.
    if (device != INVALID_HANDLE_VALUE) {
        CloseHandle(device);
        device = INVALID_HANDLE_VALUE;
    }
    if (!ReleaseMutex(driverLock)) return int(GetLastError());
    return 1;
}

int CKMDriver::OpenDevice(int* error) {
    char path[512];
    if (IsNT()) {
        FormatString(path, sizeof path, "\\\\.\\%s", serviceName);
        HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // "File not found" means no driver has made this device name, so the driver is installed
        // and the open tried once more. Other errors, such as access denied, go to the caller
        // without an installation attempt. A driver already running is used as it is.
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
            int code = InstallAndStart();
            if (code) {
                *error = code;
                return 0;
            }
            h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        }
        if (h == INVALID_HANDLE_VALUE) {
            *error = int(GetLastError());
            return 0;
        }
        device = h;
        return 1;
    }
    if (Is9x()) {
        FormatString(path, sizeof path, "\\\\.\\%s.vxd", kmd::kVxdName);
        // On 9x opening the .vxd name loads the virtual device, and the delete-on-close flag has
        // it unloaded when the handle is closed. No service is involved.
        HANDLE h = CreateFileA(path, 0, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
            // The result is not looked at here: the second open decides, and its error is what the
            // caller gets.
            if (extract == 1) ExtractVxd();
            h = CreateFileA(path, 0, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        }
        if (h == INVALID_HANDLE_VALUE) {
            *error = int(GetLastError());
            return 0;
        }
        device = h;
        return 1;
    }
    *error = DRIVER_ERROR_PLATFORM;
    return 0;
}

// ---------------------------------------------------------------- install and start

int CKMDriver::InstallAndStart() {
    DWORD size = sizeof computerName;
    // The name is kept for Shutdown, which opens the service manager with it; left empty, it makes
    // Shutdown use the local machine.
    if (!GetComputerNameA(computerName, &size)) computerName[0] = 0;
    serviceManager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!serviceManager) return int(GetLastError());

    int code = 0;
    if (extract == 1) {
        // Selects the resource by the same flags, and in the same order, as NtFileSuffix, so the
        // image written matches the file name Init built.
        int resource = -1;
        bool haveImage = true;
        if (x64)
            resource = windows8OrLater ? imageResources[DRIVER_IMAGE_X64_WIN8] : imageResources[DRIVER_IMAGE_X64];
        else if (ia64)
            resource = imageResources[DRIVER_IMAGE_IA64];
        else if (alpha || arm)
            haveImage = false;  // no image is carried: the file must already be in place
        else
            resource = windows8OrLater ? imageResources[DRIVER_IMAGE_X86_WIN8] : imageResources[DRIVER_IMAGE_X86];
        if (haveImage) code = ExtractImage(resource);
    }

    if (code == 0) {
        char path[1024];
        // Must follow the extraction, which may have moved driverDirectory to a fall-back; the
        // service has to be registered with the place the file really went to.
        GetDriverPath(path, sizeof path);
        // The names are plain ASCII; the ANSI code page maps them one to one.
        auto widen = [](const char* s, WCHAR* out, size_t n) {
            size_t i = 0;
            // Stops at n - 1 characters to leave room for the terminator, for example 63 for the
            // name. The cast to unsigned char keeps values above 0x7F from being sign-extended.
            for (; s[i] && i + 1 < n; ++i) out[i] = WCHAR(static_cast<unsigned char>(s[i]));
            out[i] = 0;
        };
        WCHAR wideName[64], widePath[1024];
        widen(serviceName, wideName, 64);
        widen(path, widePath, 1024);
        SC_HANDLE service = CreateServiceW(serviceManager, wideName, wideName, SERVICE_ALL_ACCESS,
                                           SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                           widePath, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (service)
            CloseServiceHandle(service);
        else if (GetLastError() != ERROR_SERVICE_EXISTS)
            code = int(GetLastError());

        if (code == 0) {
            // Opened by name so that a service just created and one that already existed take the
            // same path from here.
            service = OpenServiceA(serviceManager, serviceName, SERVICE_ALL_ACCESS);
            if (!service) {
                code = int(GetLastError());
            } else {
                // A driver that is already running counts as success. After any other failure the
                // registration is deleted, so a service that cannot start is not left behind.
                if (!StartServiceA(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
                    // Taken before the deletion, which would set an error code of its own.
                    code = int(GetLastError());
                    ::DeleteService(service);
                }
                CloseServiceHandle(service);
            }
        }
    }

    // Reached from the failed steps above as well, so the member does not keep a handle after the
    // call.
    CloseServiceHandle(serviceManager);
    serviceManager = nullptr;
    return code;
}

// ---------------------------------------------------------------- extraction

namespace {

// Writes the driver image held as resource `resource` to the driver path,
// unless a file is already there: left by an earlier run and still held, it
// is kept; whether it really is our driver is checked when it is loaded.
// When the path cannot be written even after deleting what is there, the
// image goes to the directory `fallback` names, which becomes the driver
// directory.
int WriteDriverImage(CKMDriver& d, int resource, DWORD existingAttributes, bool (*fallback)(char* dir, DWORD size)) {
    char path[1024];
    d.GetDriverPath(path, sizeof path);
    // Opening with OPEN_EXISTING is the test for presence; the handle is closed again without
    // reading.
    HANDLE existing = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, existingAttributes, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        CloseHandle(existing);
        return 0;
    }
    // Tested after the look for an existing file, so a missing resource number does no harm when
    // the file is already in place.
    if (resource == -1) return DRIVER_ERROR_RESOURCE;

    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(WORD(resource)), RT_RCDATA);
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    DWORD size = found ? SizeofResource(nullptr, found) : 0;
    // LockResource and a failed lookup may leave no error code set. A fixed code stands in for 0
    // then, since 0 would read as success.
    if (!bytes || size == 0) {
        DWORD e = GetLastError();
        return e ? int(e) : int(ERROR_RESOURCE_DATA_NOT_FOUND);
    }

    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Removes a file that cannot be overwritten, for example one with the read-only attribute
        // on 9x or with conflicting attributes, and then tries once more.
        DeleteFileA(path);
        file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        char directory[512];
        if (!fallback(directory, sizeof directory)) return int(GetLastError());
        FormatString(path, sizeof path, "%s\\%s", directory, d.driverFileName);
        file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE) return int(GetLastError());
        // From here on GetDriverPath leads to the fall-back copy, so both the service registration
        // and the later deletion use the right file.
        CopyText(d.driverDirectory, sizeof d.driverDirectory, directory);
    }
    DWORD written = 0;
    int code = 0;
    // A short write that reports success leaves no error code of its own.
    if (!WriteFile(file, bytes, size, &written, nullptr)) code = int(GetLastError());
    CloseHandle(file);
    // A partly written image counts as a failure, so InstallAndStart does not go on to register
    // it.
    if (code == 0 && written != size) code = int(ERROR_GEN_FAILURE);
    return code;
}

}  // namespace

int CKMDriver::ExtractImage(int resource) {
    // Clears out an earlier image first, because WriteDriverImage keeps a file it finds. This may
    // remove the sub-directory too, so the directory is created after it and not before.
    DeleteDriverFile();
    // An existing directory is fine. If it cannot be created, the image goes straight into the
    // base directory.
    if (!CreateDirectoryA(driverDirectory, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        CopyText(driverDirectory, sizeof driverDirectory, baseDirectory);
    return WriteDriverImage(*this, resource, FILE_ATTRIBUTE_NORMAL,
                            [](char* dir, DWORD size) { return GetTempPathA(size, dir) != 0; });
}

int CKMDriver::ExtractVxd() {
    // Unlike ExtractImage this deletes nothing first, so a file already in place is kept and used.
    return WriteDriverImage(*this, imageResources[DRIVER_IMAGE_VXD], FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN,
                            [](char* dir, DWORD size) { return GetWindowsDirectoryA(dir, size) != 0; });
}

void CKMDriver::DeleteDriverFile() {
    char path[1024];
    GetDriverPath(path, sizeof path);
    // The result is ignored: the file may never have been extracted, or may still be in use.
    DeleteFileA(path);
    // Only the program's own sub-directory is removed. After a fall-back the
    // driver directory is the temporary (or Windows) directory, which may
    // well have a longer name than the base directory: it is never removed.
    char own[512];
    FormatString(own, sizeof own, "%s\\%s\\", baseDirectory, kmd::kServiceName);
    // Init builds driverDirectory with the same format, so the strings match unless a fall-back
    // replaced it. RemoveDirectoryA also refuses a directory that still has files in it.
    if (extract == 1 && IsNT() && strcmp(own, driverDirectory) == 0) RemoveDirectoryA(driverDirectory);
}

// ---------------------------------------------------------------- stop and remove

void CKMDriver::StopService() {
    // Needs serviceManager open, which Shutdown sees to. A service that is not registered leaves
    // nothing to do.
    SC_HANDLE service = OpenServiceA(serviceManager, serviceName, SERVICE_ALL_ACCESS);
    if (!service) return;
    SERVICE_STATUS status{};
    // The query fails for a service that is not running, so no stop request is sent to one.
    if (ControlService(service, SERVICE_CONTROL_INTERROGATE, &status) && status.dwCurrentState != SERVICE_STOPPED) {
        if (ControlService(service, SERVICE_CONTROL_STOP, &status) && status.dwCurrentState == SERVICE_STOP_PENDING) {
            // An open device handle holds the driver.
            if (device != INVALID_HANDLE_VALUE) {
                CloseHandle(device);
                device = INVALID_HANDLE_VALUE;
            }
            // Asks again now that this program's own handle no longer keeps the driver from
            // unloading.
            ControlService(service, SERVICE_CONTROL_STOP, &status);
        }
    }
    CloseServiceHandle(service);
}

void CKMDriver::DeleteService() {
    // Deletion only marks the service; the system drops it once it has stopped and its last handle
    // is closed. That is why Shutdown calls StopService first and why the handle is closed right
    // away.
    SC_HANDLE service = OpenServiceA(serviceManager, serviceName, SERVICE_ALL_ACCESS);
    if (!service) return;
    ::DeleteService(service);
    CloseServiceHandle(service);
}

void CKMDriver::Shutdown(int stop, int remove) {
    // Waits on the mutex directly, since Lock would open the device and could install the very
    // driver being removed. Without the lock after 10 seconds the service and file are left alone,
    // as another program may be using them, and just the handle is closed.
    if (driverLock && WaitForSingleObject(driverLock, 10000) == WAIT_OBJECT_0) {
        if (Is9x()) {
            if (extract == 1) {
                char path[1024];
                GetDriverPath(path, sizeof path);
                DeleteFileA(path);
            }
        } else if (IsNT()) {
            serviceManager = OpenSCManagerA(computerName[0] ? computerName : nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
            if (serviceManager) {
                // The order is fixed: stop, mark for deletion, close the manager, pause, then
                // delete the file, because a loaded driver holds its image file.
                if (stop) StopService();
                if (remove) DeleteService();
                CloseServiceHandle(serviceManager);
                serviceManager = nullptr;
                // A fixed 200 ms for the stopped driver to let go of its
                // image before the file is deleted.
                Sleep(200);
                // A file that this program was told not to extract belongs to someone else and
                // stays.
                if (extract == 1) DeleteDriverFile();
            }
            SetLoadDriverPrivilege(false);
        }
        ReleaseMutex(driverLock);
    }
    // Done even when the wait failed. Setting the member to null makes a second Shutdown do
    // nothing.
    if (driverLock) CloseHandle(driverLock);
    driverLock = nullptr;
}

int CKMDriver::SetLoadDriverPrivilege(bool enable) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), kTokenAccess, &token)) return 0;
    TOKEN_PRIVILEGES privileges{};
    int ok = 0;
    if (LookupPrivilegeValueA(nullptr, SE_LOAD_DRIVER_NAME, &privileges.Privileges[0].Luid)) {
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
        // AdjustTokenPrivileges reports success even when the account does not hold the privilege;
        // only the last error shows that, so both are tested.
        ok = AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr) &&
             GetLastError() != ERROR_NOT_ALL_ASSIGNED;
    }
    CloseHandle(token);
    return ok;
}
