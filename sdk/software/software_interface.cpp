/*
 * Collects facts about the running Windows system: its name and build, the default browser and
 * user agent, the firewall setting, administrator rights, the DirectX version and the presence of
 * two virtual machine monitors. Scan calls one reader after another and succeeds whatever they
 * find, so a failed reader shows only in its own result: a text left empty, a zero or a -1. The
 * system name grows in osName, where FormatString starts the text afresh and AppendFormatString
 * adds to it, so the order of those steps decides the final wording. System functions that some
 * Windows releases lack are looked up by name at run time.
 */
#include "sdk/software/software_interface.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "platform/win32/windows.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"

namespace {

using GetProductInfoFn = BOOL (*)(DWORD, DWORD, DWORD, DWORD, PDWORD);
using GetNativeSystemInfoFn = void (*)(LPSYSTEM_INFO);
using GetHostOperatingSystemFn = BOOL (*)(LPSTR, DWORD, LPSTR, DWORD);

// Looks a function up at run time, so the program still starts where the DLL does not export it;
// callers must test for null. A module loaded here is not freed, which keeps the returned pointer
// usable.
template <typename Fn>
Fn Resolve(const char* module, const char* name) {
    HMODULE m = GetModuleHandleA(module);
    if (!m) m = LoadLibraryA(module);
    return m ? reinterpret_cast<Fn>(GetProcAddress(m, name)) : nullptr;
}

// The editions GetProductInfo names.
struct EditionRow {
    uint32_t productType;
    // Ends in a space, because the next part of the name is appended straight after it.
    const char* text;
};

// A type that is not listed is shown by its number instead, so a gap costs only the readable name.
constexpr EditionRow kEditions[] = {
    // type  text
    {1, "Ultimate Edition "},
    {28, "Ultimate Edition "},
    {2, "Home Basic Edition "},
    {5, "Home Basic Edition "},
    {3, "Home Premium Edition "},
    {4, "Enterprise Edition "},
    {6, "Business Edition "},
    {16, "Business Edition "},
    {7, "Server Standard "},
    {8, "Datacenter Edition (Full) "},
    {10, "Enterprise Edition (Full) "},
    {11, "Starter Edition "},
    {12, "Datacenter Edition (Server Core) "},
    {14, "Enterprise Edition (Server Core) "},
    {15, "Enterprise Edition (Itanium) "},
    {17, "Web Server Edition "},
    {20, "Storage Server Express Edition "},
    {21, "Storage Server Standard Edition "},
    {22, "Storage Server Workgroup Edition "},
    {23, "Storage Server Enterprise Edition "},
    {27, "Enterprise N "},
    {48, "Professional "},
    {49, "Professional "},
    {70, "Enterprise E "},
    {72, "Enterprise (evaluation) "},
    {80, "Server Datacenter (evaluation) "},
    {84, "Enterprise N (evaluation) "},
    {98, "Home N "},
    {99, "Home China "},
    {100, "Home Single Language "},
    {101, "Home "},
    {104, "Mobile "},
    {121, "Education "},
    {122, "Education N "},
    {125, "Enterprise LTSB "},
    {126, "Enterprise LTSB N "},
    {129, "Enterprise LTSB (evaluation) "},
    {130, "Enterprise LTSB N (evaluation) "},
    {133, "Mobile Enterprise "},
    {161, "Pro for Workstations "},
    {162, "Pro for Workstations N "},
};

// Names of NT 6.x by minor version: workstation, then server. The
// workstation texts carry the major and minor numbers.
struct Nt6Row {
    int minor;
    const char* workstation;
    const char* server;
};

// Each text is used as a format string with major and minor as arguments. Texts without %d ignore
// them, and a new text may hold at most those two integers.
constexpr Nt6Row kNt6Names[] = {
    // minor  workstation                      server
    {0, "Microsoft Windows Vista (%d.%d) ", "Microsoft Windows Server 2008 "},
    {1, "Microsoft Windows 7 (%d.%d) ", "Microsoft Windows Server 2008 R2 "},
    {2, "Microsoft Windows 8 (%d.%d) ", "Microsoft Windows Server 2012 R2 "},
    {3, "Microsoft Windows 8.1 (%d.%d) ", "Microsoft Windows Server 2012 R2 "},
    {4, "Microsoft Windows 10 (%d.%d) ", "Microsoft Windows Server (%d.%d) "},
};

bool EqualsIgnoringCase(const char* a, const char* b) {
    // The casts matter because tolower is undefined for negative values, which a plain char above
    // 127 can be.
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    // The loop stops at the end of the shorter text, so this holds only if both ended together:
    // "Service Pack 6" does not equal "Service Pack 6a".
    return *a == *b;
}

}  // namespace

// The trailing () zeroes the buffers, so a text that no reader fills is an empty string.
CSoftwareInterface::CSoftwareInterface()
    : CInterface(INTERFACE_SOFTWARE),
      osName(new char[kOSNameSize]()),
      buildText(new char[kBuildTextSize]()),
      userAgent(new char[1024]()),
      browserName(new char[512]()),
      browserVersion(new CFileVersionInfo),
      applications(new CTList<CApplication>) {}

CSoftwareInterface::~CSoftwareInterface() {
    delete[] osName;
    delete[] buildText;
    delete[] userAgent;
    delete[] browserName;
    delete browserVersion;
    // The entries go first, while the list can still reach them.
    applications->DeleteAll();
    delete applications;
}

int CSoftwareInterface::Scan() {
    ReadOSVersion();
    ReadBrowser();
    firewall = ReadFirewall();
    administrator = IsAdministrator();
    ReadDirectX();
    // The second probe runs only if the first found nothing.
    vmType = IsVirtualPC() ? VM_VIRTUALPC : IsVMware() ? VM_VMWARE : VM_NONE;
    // Non-zero makes CreateInterface keep the object; 0 would have it deleted.
    return 1;
}

// Returns null for an unlisted type, which AppendProductType then prints as a hexadecimal number.
const char* CSoftwareInterface::EditionText(uint32_t productType) {
    for (const auto& row : kEditions)
        if (row.productType == productType) return row.text;
    return nullptr;
}

void CSoftwareInterface::ReadOSVersion() {
    SYSTEM_INFO si{};
    GetSystemInfo(&si);
    // Needed only for version 5.2 on a workstation, to tell the IA64 edition from the x64 one.
    int architecture = si.u.s.wProcessorArchitecture;

    OSVERSIONINFOEXA v{};
    // GetVersionExA recognises the record by this size, so it must be set before each call.
    v.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    bool extended = GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&v)) != FALSE;
    // Second try with the shorter record. Clearing it first leaves the service-pack numbers, which
    // the short form does not fill, at zero.
    if (!extended) {
        std::memset(&v, 0, sizeof v);
        v.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        // With both forms refused, the name, the build text and the version fields stay as they
        // were.
        if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&v))) return;
    }
    // The service-pack text is the system's; it is used only within its
    // record, terminated or not.
    char csd[sizeof v.szCSDVersion + 1] = {};
    // The copy is one byte longer than the source, so its last byte stays zero and ends the text.
    std::memcpy(csd, v.szCSDVersion, sizeof v.szCSDVersion);

    platformId = int(v.dwPlatformId);
    osMajorVersion = int(v.dwMajorVersion);
    osMinorVersion = int(v.dwMinorVersion);
    servicePackMajor = v.wServicePackMajor;
    servicePackMinor = v.wServicePackMinor;
    int major = osMajorVersion, minor = osMinorVersion;
    int build = int(v.dwBuildNumber);
    // Without the extended record the product type is 0, which is neither workstation, server nor
    // domain controller, so no suite text is added below.
    int productType = extended ? v.wProductType : 0;
    int suite = extended ? v.wSuiteMask : 0;

    if (platformId == VER_PLATFORM_WIN32s) {
        FormatString(osName, kOSNameSize, "Microsoft Win32s");
        return;
    }
    if (platformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (major != 4)
            FormatString(osName, kOSNameSize, "Microsoft Windows 9x ");
        else if (minor == 0) {
            FormatString(osName, kOSNameSize, "Microsoft Windows 95");
            // On this platform the text is a space followed by a letter, such as " B", hence index
            // 1.
            if (csd[1] == 'C' || csd[1] == 'B') AppendFormatString(osName, kOSNameSize, " OSR2 ");
        } else if (minor == 10) {
            FormatString(osName, kOSNameSize, "Microsoft Windows 98");
            if (csd[1] == 'A') AppendFormatString(osName, kOSNameSize, " SE ");
        } else if (minor == 90) {
            FormatString(osName, kOSNameSize, "Microsoft Windows Millennium Edition ");
        }
        // This platform leaves buildText empty, since it is written only further down.
        return;
    }
    if (platformId != VER_PLATFORM_WIN32_NT) return;

    const bool workstation = productType == VER_NT_WORKSTATION;
    // A general name that stands when no branch below knows the version: 6.5 has no row in
    // kNt6Names and keeps "Microsoft Windows NT6.5 ".
    FormatString(osName, kOSNameSize, "Microsoft Windows NT%d.%d ", major, minor);
    if (major <= 4) {
        // The numbers are dropped here because the suite text brings them: with "Workstation 4.0 "
        // added, the name reads "Microsoft Windows NT Workstation 4.0 ".
        FormatString(osName, kOSNameSize, "Microsoft Windows NT ");
    } else if (major == 5) {
        if (minor == 0) {
            FormatString(osName, kOSNameSize, "Microsoft Windows 2000 ");
        } else if (minor == 1) {
            FormatString(osName, kOSNameSize, "Microsoft Windows XP ");
            // Both metrics are tested on their own, so a system that reports both gets both texts.
            if (GetSystemMetrics(SM_MEDIACENTER)) AppendFormatString(osName, kOSNameSize, "Media Center Edition ");
            if (GetSystemMetrics(SM_TABLETPC)) AppendFormatString(osName, kOSNameSize, "Tablet PC Edition ");
        } else if (minor == 2) {
            // Version 5.2 is shared by Server 2003 and the 64-bit editions of XP, so the product
            // type has to decide.
            if (!workstation)
                FormatString(osName, kOSNameSize, "Microsoft Windows Server 2003 ");
            else if (architecture == PROCESSOR_ARCHITECTURE_IA64)
                FormatString(osName, kOSNameSize, "Microsoft Windows XP IA64 ");
            else
                FormatString(osName, kOSNameSize, "Microsoft Windows XP x64 ");
        }
    } else if (major == 6) {
        // Windows 8.1 and later tell a program that does not declare them
        // that they are 6.2; the kernel's own numbers are the truth.
        if (CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver()) {
            int kMajor = -1, kMinor = -1, kBuild = -1;
            // Without a driver, or when its query fails, minor and build stay as GetVersionExA
            // gave them.
            if (driver->GetKernelVersion(&kMajor, &kMinor, &kBuild)) {
                minor = kMinor;
                build = kBuild;
            }
        }
        // Minor numbers are unique in the table, so at most one row writes the name. Minor 1 on a
        // workstation gives "Microsoft Windows 7 (6.1) ".
        for (const auto& row : kNt6Names)
            if (row.minor == minor) FormatString(osName, kOSNameSize, workstation ? row.workstation : row.server, major, minor);
        // Must follow the naming above: it appends, and a later FormatString would wipe its text.
        AppendProductType(major, minor, servicePackMajor, servicePackMinor);
    } else if (major == 10) {
        FormatString(osName, kOSNameSize,
                     workstation ? "Microsoft Windows 10 (%d.%d) " : "Microsoft Windows Server (%d.%d) ", major, minor);
        AppendProductType(major, minor, servicePackMajor, servicePackMinor);
    }

    // Suite texts.
    if (workstation) {
        // Majors 6 and 10 get nothing here, as AppendProductType has already added their edition.
        if (major == 4)
            AppendFormatString(osName, kOSNameSize, "Workstation 4.0 ");
        else if (major == 5)
            AppendFormatString(osName, kOSNameSize, (suite & VER_SUITE_PERSONAL) ? "Home Edition " : "Professional ");
    } else if (productType == VER_NT_SERVER || productType == VER_NT_DOMAIN_CONTROLLER) {
        // Stays null for versions without a suite text, and nothing is appended then. The
        // datacenter bit is tested before the enterprise bit, so a mask holding both is named for
        // the datacenter edition.
        const char* text = nullptr;
        if (major <= 4)
            text = (suite & VER_SUITE_ENTERPRISE) ? "Server 4.0, Enterprise Edition " : "Server 4.0 ";
        else if (major == 5 && minor == 2)
            text = (suite & VER_SUITE_DATACENTER)   ? "Datacenter Edition "
                   : (suite & VER_SUITE_ENTERPRISE) ? "Enterprise Edition "
                   : suite == VER_SUITE_BLADE       ? "Web Edition "
                   : suite == 1                     ? "Small Business Edition "
                                                    : "Standard Edition ";
        else if (major == 5 && minor == 0)
            text = (suite & VER_SUITE_DATACENTER)   ? "Datacenter Server "
                   : (suite & VER_SUITE_ENTERPRISE) ? "Advanced Server "
                                                    : "Server ";
        if (text) AppendFormatString(osName, kOSNameSize, "%s", text);
    }

    // Service pack and build. NT 4 SP6 was reissued as 6a; the hotfix key
    // tells them apart.
    HKEY hotfix = nullptr;
    // The registry is asked only on version 4 with exactly this service pack. The key's existence
    // is the whole answer, so it is closed at once without reading a value.
    if (major == 4 && EqualsIgnoringCase(csd, "Service Pack 6") &&
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\Q246009", 0,
                      KEY_QUERY_VALUE, &hotfix) == ERROR_SUCCESS) {
        RegCloseKey(hotfix);
        FormatString(buildText, kBuildTextSize, "Service Pack 6a (Build %d) ", build & 0xFFFF);
    } else {
        // The mask keeps the low word, where the build number is. "Service Pack 1" with build 7601
        // gives "Service Pack 1 (Build 7601) "; without a service pack the text starts with a
        // space.
        FormatString(buildText, kBuildTextSize, "%s (Build %d) ", csd, build & 0xFFFF);
    }

    // Emulated on another operating system: the names the user knows are
    // that system's own.
    if (auto host = Resolve<GetHostOperatingSystemFn>("kernel32", "GetHostOperatingSystemA")) {
        char name[256] = {}, release[256] = {};
        // This comes last because it replaces both texts completely. If the call fails, the
        // Windows names built above stand.
        if (host(name, sizeof name, release, sizeof release)) {
            FormatString(osName, kOSNameSize, "%s ", name);
            FormatString(buildText, kBuildTextSize, "%s ", release);
        }
    }
}

// Appends edition and word size to a name already in osName. Type 48 on an x64 system turns
// "Microsoft Windows 10 (10.0) " into "Microsoft Windows 10 (10.0) Professional 64-bit "; an
// unlisted type 0xAB would appear as "(0xAB) ".
void CSoftwareInterface::AppendProductType(int major, int minor, int spMajor, int spMinor) {
    if (auto getProductInfo = Resolve<GetProductInfoFn>("kernel32", "GetProductInfo")) {
        DWORD type = 0;
        if (getProductInfo(DWORD(major), DWORD(minor), DWORD(spMajor), DWORD(spMinor), &type)) {
            if (const char* text = EditionText(type))
                AppendFormatString(osName, kOSNameSize, "%s", text);
            else
                AppendFormatString(osName, kOSNameSize, "(0x%X) ", unsigned(type));
        }
    }
    // GetNativeSystemInfo names the real processor even to a 32-bit program on 64-bit Windows,
    // where GetSystemInfo would report x86. Other architectures add no text.
    if (auto nativeInfo = Resolve<GetNativeSystemInfoFn>("kernel32", "GetNativeSystemInfo")) {
        SYSTEM_INFO si{};
        nativeInfo(&si);
        if (si.u.s.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL)
            AppendFormatString(osName, kOSNameSize, "32-bit ");
        else if (si.u.s.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
            AppendFormatString(osName, kOSNameSize, "64-bit ");
    }
}

namespace {

// The first of the two spellings in the text, or null.
const char* FindEither(const char* text, const char* a, const char* b) {
    // The first spelling wins wherever it stands, even after the second. Mixed case such as
    // "Firefox" matches neither "FIREFOX" nor "firefox".
    const char* at = std::strstr(text, a);
    return at ? at : std::strstr(text, b);
}

}  // namespace

// Takes the command registered for opening http links as the default browser, reads the version
// from the program file named in it and derives the browser's name from its text. The user agent
// is read even when no command was found.
void CSoftwareInterface::ReadBrowser() {
    // The registry's text is copied into a buffer that always ends in a zero,
    // whatever the value's stored length.
    char command[513] = {};
    HKEY key = nullptr;
    bool have = false;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "HTTP\\shell\\open\\command", 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        // One byte less than the buffer, leaving room for the final zero. A longer value makes the
        // query fail, and the command then counts as absent.
        DWORD type = 0, size = 512;
        have = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(command), &size) ==
                   ERROR_SUCCESS &&
               type == REG_SZ;
        RegCloseKey(key);
    }
    if (have) {
        // The registry does not guarantee that a stored string ends in a zero.
        command[512] = 0;
        const char* ext = FindEither(command, ".exe", ".EXE");
        if (ext) {
            // Back from the extension to the drive letter before ":\".
            const char* start = command;
            // The match nearest the extension wins. In "C:\Apps\web.exe" with a leading quote at
            // index 0, p stops at index 3, the backslash after the colon, and start becomes 1, the
            // drive letter, which leaves the quote out. Stopping above command + 1 keeps p - 2
            // inside the buffer. Without a drive the path starts where the command does.
            for (const char* p = ext; p > command + 1; --p)
                if (p[-1] == ':' && p[0] == '\\') {
                    start = p - 2;
                    break;
                }
            char path[513] = {};
            // The 4 takes in the extension itself: with the dot at index 12 and start at 1 the
            // length is 15, just "C:\Apps\web.exe" without quotes or arguments.
            size_t length = size_t(ext + 4 - start);
            std::memcpy(path, start, length < 512 ? length : 512);
            ZARVOSDK::GetFileVersion(path, browserVersion);
        }
        // The whole command is searched, folders included. Firefox comes before Mozilla so that
        // "c:\mozilla\firefox.exe", which holds both words, is named Firefox.
        if (FindEither(command, "IEXPLORE", "iexplore"))
            FormatString(browserName, 512, "Internet Explorer");
        else if (FindEither(command, "FIREFOX", "firefox"))
            FormatString(browserName, 512, "Firefox");
        else if (FindEither(command, "MOZILLA", "mozilla"))
            FormatString(browserName, 512, "Mozilla");
        else if (ext) {
            // For other browsers the name is the file name without its extension: walking back
            // from the dot to the last backslash gives "web" for "C:\Apps\web.exe".
            const char* name = ext;
            while (name > command && name[-1] != '\\') --name;
            FormatString(browserName, 512, "%.*s", int(ext - name), name);
        }
    }
    ReadUserAgent();
}

void CSoftwareInterface::ReadUserAgent() {
    using ObtainUserAgentStringFn = LONG (*)(DWORD, LPSTR, DWORD*);
    // The library is held only for this one call; when it or the function is missing, userAgent
    // stays empty.
    HMODULE urlmon = LoadLibraryA("urlmon.dll");
    if (!urlmon) return;
    if (auto obtain = reinterpret_cast<ObtainUserAgentStringFn>(GetProcAddress(urlmon, "ObtainUserAgentString"))) {
        char text[260] = {};
        // One less than the buffer, so the last byte is free for the zero set after the call.
        DWORD size = 259;
        if (obtain(0, text, &size) == 0) {
            text[259] = 0;
            // The source holds at most 259 characters, so its final zero is always copied along.
            std::strncpy(userAgent, text, 511);
        }
    }
    FreeLibrary(urlmon);
}

// Returns the stored EnableFirewall number, or -1 for unknown: no key, no value, or a value that
// is not a full DWORD. Callers must not take -1 for "on".
int CSoftwareInterface::ReadFirewall() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                      "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\StandardProfile",
                      0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return -1;
    DWORD type = 0, value = 0, size = sizeof value;
    LONG status = RegQueryValueExA(key, "EnableFirewall", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    // Closed before the status is judged, so success and failure both release the key.
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value ? int(value) : -1;
}
// Whether the user may act as an administrator: an access check against a
// descriptor that grants only the Administrators group, made with the
// thread's own copy of the process token. Every path gives back what it took.
int CSoftwareInterface::IsAdministrator() {
    // These two access bits have meaning only within this check: the entry, the mapping and the
    // request must all use the same ones.
    constexpr DWORD kAccessRead = 1, kAccessWrite = 2;
    // AccessCheck accepts only an impersonation token, which this call gives the thread as a copy
    // of the process token. Failure counts as no administrator.
    if (!ImpersonateSelf(SecurityImpersonation)) return 0;
    int result = 0;
    HANDLE token = nullptr;
    // TRUE has the open itself checked against the process's rights and not the impersonated ones.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        // Only a thread without a token falls back to the process token; after another error the
        // token is null and the result stays 0.
        if (GetLastError() != ERROR_NO_TOKEN || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            token = nullptr;
    }
    PSID admins = nullptr;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    if (token && AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                          0, &admins)) {
        // Room for the list header, one entry and its SID. The 8 is the entry's header and access
        // mask, before the SID. The Administrators SID has two sub-authorities and takes 16 bytes,
        // so the total is 8 + 8 + 16 = 32.
        DWORD aclSize = DWORD(sizeof(ACL) + 8 + GetLengthSid(admins));
        std::vector<uint8_t> aclBytes(aclSize, 0);
        auto* acl = reinterpret_cast<PACL>(aclBytes.data());
        SECURITY_DESCRIPTOR sd{};
        // The descriptor only points at the list and the SID, so both must outlive the AccessCheck
        // call. Owner and group are set because AccessCheck rejects a descriptor without them.
        if (InitializeAcl(acl, aclSize, ACL_REVISION) &&
            AddAccessAllowedAce(acl, ACL_REVISION, kAccessRead | kAccessWrite, admins) &&
            InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
            SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) && SetSecurityDescriptorOwner(&sd, admins, FALSE) &&
            SetSecurityDescriptorGroup(&sd, admins, FALSE)) {
            GENERIC_MAPPING mapping{kAccessRead, kAccessWrite, 0, kAccessRead | kAccessWrite};
            PRIVILEGE_SET privileges{};
            DWORD privilegesLength = sizeof privileges, granted = 0;
            BOOL status = FALSE;
            // The return value says that the check ran; status holds the verdict. An administrator
            // running without elevation has the group for denial only, so the verdict is no.
            if (AccessCheck(&sd, token, kAccessRead, &mapping, &privileges, &privilegesLength, &granted, &status))
                result = status ? 1 : 0;
        }
        FreeSid(admins);
    }
    if (token) CloseHandle(token);
    // Ends the impersonation begun above; otherwise the thread would go on running under the
    // copied token.
    RevertToSelf();
    return result;
}

// The monitor's private opcode: it completes, leaving EBX at 0, only under
// that monitor; elsewhere it is an undefined instruction.
bool CSoftwareInterface::IsVirtualPC() {
    // Starts non-zero, so a probe that leaves the register alone is not taken for a hit.
    DWORD ebx = 0xFFFFFFFF;
    return ExecuteVirtualPCProbe(&ebx) && ebx == 0;
}

// The backdoor port answers its magic in EBX to the "get version" command
// (10) only inside that monitor.
bool CSoftwareInterface::IsVMware() {
    constexpr DWORD kMagic = 0x564D5868;
    // Starts at a value other than the magic, so only a real answer can match.
    DWORD ebx = 0;
    return ExecuteBackdoorInput(kMagic, 0, 10, 0x5658, &ebx) && ebx == kMagic;
}
namespace {

constexpr uint64_t PackVersion(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    return a << 48 | (b & 0xFFFF) << 32 | c << 16 | (d & 0xFFFF);
}

// Compares and does not subtract, because a 64-bit difference would not fit the int result.
int CompareVersion64(uint64_t a, uint64_t b) { return a > b ? 1 : a < b ? -1 : 0; }

// The fixed file version of a file, high and low words as one number.
HRESULT GetFileVersion64(const char* path, uint64_t* out) {
    if (!path || !out) return E_INVALIDARG;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    // Zero covers both a missing file and one without version data; the DirectX search then skips
    // the row.
    if (size == 0) return E_FAIL;
    std::vector<uint8_t> block(size);
    LPVOID fixed = nullptr;
    UINT length = 0;
    // The path "\\" asks for the fixed part of the version data. The pointer it returns lies
    // inside block, so it is valid only as long as block is.
    if (!GetFileVersionInfoA(path, handle, size, block.data()) ||
        !VerQueryValueA(block.data(), "\\", &fixed, &length) || length < sizeof(VS_FIXEDFILEINFO))
        return E_FAIL;
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    *out = uint64_t(info->dwFileVersionMS) << 32 | info->dwFileVersionLS;
    return S_OK;
}

// The DirectX release that first shipped a file of at least this version.
// Rows with a second version apply it to files whose first part is 5 or
// more (the releases built into Windows XP and later); "any" rows pass for every file
// that has a version. A later passing row overrides an earlier one.
struct DirectXFileRow {
    const char* file;
    uint64_t atLeast;    // for first part 4 (or any, when anyVersion)
    uint64_t atLeast5;   // for first part 5; 0: the row has one version only
    bool anyVersion;
    int major, minor;
    // A space means that the release has no letter.
    char letter;
};

// Order matters: rows run from the oldest release to the newest, and the last one that passes
// wins. A new row belongs after those it should override.
constexpr DirectXFileRow kDirectXFiles[] = {
    // file           at least                        first part 5                      any    result
    {"ddraw.dll", PackVersion(4, 2, 0, 95), 0, false, 1, 0, ' '},
    {"ddraw.dll", PackVersion(4, 3, 0, 1096), 0, false, 2, 0, ' '},
    {"ddraw.dll", PackVersion(4, 4, 0, 68), 0, false, 3, 0, ' '},
    {"d3drg8x.dll", PackVersion(4, 4, 0, 70), 0, false, 3, 0, 'a'},
    {"ddraw.dll", PackVersion(4, 5, 0, 155), 0, false, 5, 0, ' '},
    {"ddraw.dll", PackVersion(4, 6, 0, 318), 0, false, 6, 0, ' '},
    {"ddraw.dll", PackVersion(4, 6, 0, 436), 0, false, 6, 1, ' '},
    {"dplayx.dll", PackVersion(4, 6, 3, 518), 0, false, 6, 1, 'a'},
    {"ddraw.dll", PackVersion(4, 7, 0, 700), 0, false, 7, 0, ' '},
    {"dinput.dll", PackVersion(4, 7, 0, 716), 0, false, 7, 0, 'a'},
    {"ddraw.dll", PackVersion(4, 8, 0, 400), PackVersion(5, 1, 2258, 400), false, 8, 0, ' '},
    {"d3d8.dll", PackVersion(4, 8, 1, 881), PackVersion(5, 1, 2600, 881), false, 8, 1, ' '},
    {"d3d8.dll", PackVersion(4, 8, 1, 901), PackVersion(5, 1, 2600, 901), false, 8, 1, 'a'},
    {"mpg2splt.ax", PackVersion(6, 3, 1, 885), 0, false, 8, 1, 'b'},
    {"dpnet.dll", PackVersion(4, 9, 0, 134), PackVersion(5, 2, 3677, 134), false, 8, 2, ' '},
    {"d3d9.dll", 0, 0, true, 9, 0, ' '},
    {"d3d10.dll", 0, 0, true, 10, 0, ' '},
    {"d3d11.dll", 0, 0, true, 11, 0, ' '},
};

// The diagnostics provider is a COM server this system does not have, so
// the version comes from the DirectX files.
bool ReadDirectXFromFiles(int* major, int* minor, char* letter) {
    char dir[260] = {};
    UINT n = GetSystemDirectoryA(dir, sizeof dir);
    // A result as large as the buffer or larger means the path did not fit. The outputs then keep
    // the caller's values.
    if (n == 0 || n >= sizeof dir) return true;
    for (const auto& row : kDirectXFiles) {
        char path[300];
        FormatString(path, sizeof path, "%s\\%s", dir, row.file);
        uint64_t version = 0;
        if (FAILED(GetFileVersion64(path, &version))) continue;
        // Versions from 5 up would pass every 4.x limit, so rows with a second limit switch to it:
        // d3d8.dll 5.1.2600.881 is measured against 5.1.2600.881 and gives 8.1, but falls short of
        // the 901 needed for 8.1a.
        uint64_t atLeast = row.atLeast5 && (version >> 48) >= 5 ? row.atLeast5 : row.atLeast;
        if (row.anyVersion || CompareVersion64(version, atLeast) >= 0) {
            *major = row.major;
            *minor = row.minor;
            *letter = row.letter;
        }
    }
    return true;
}

}  // namespace

// Delivers the version as a sortable number and as text. 8.1a becomes (8 * 256 + 1) * 256 + 1 =
// 0x080101, just above plain 8.1 at 0x080100. With no passing row the number is 0 and the text
// "0.0".
int CSoftwareInterface::GetDirectXVersion(int* number, char* text, int textSize) {
    int major = 0, minor = 0;
    char letter = ' ';
    ReadDirectXFromFiles(&major, &minor, &letter);
    char lower = char(std::tolower(static_cast<unsigned char>(letter)));
    // Letters count from 1, so 0 is left to mean none.
    int letterNumber = lower >= 'a' && lower <= 'z' ? lower - 'a' + 1 : 0;
    *number = (major * 256 + minor) * 256 + letterNumber;
    if (letter == ' ')
        FormatString(text, textSize, "%d.%d", major, minor);
    else
        FormatString(text, textSize, "%d.%d%c", major, minor, letter);
    return 1;
}

void CSoftwareInterface::ReadDirectX() {
    int number = 0;
    char text[10] = {};
    // The call itself returns 1 in every case, so the number is what tells that no DirectX file
    // was recognised; both fields are then left alone.
    if (GetDirectXVersion(&number, text, sizeof text) && number != 0) {
        FormatString(directXText, sizeof directXText, "%s", text);
        directXVersion = number;
    }
}
