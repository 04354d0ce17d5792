// Version and system information, as the program sees them: on the host
// Windows NT 10.0 x64 with this program as a 32-bit process under WOW64;
// a simulated machine may present any platform, version or architecture.
// Paths in this layer are Linux paths in which '\' reads as '/'.
#pragma once

#include <memory>
#include <string>

#include "platform/win32/types.h"

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 1
#define VER_NT_DOMAIN_CONTROLLER 2
#define VER_NT_SERVER 3

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
static_assert(sizeof(OSVERSIONINFOA) == 148);

struct OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
using LPOSVERSIONINFOEXA = OSVERSIONINFOEXA*;
static_assert(sizeof(OSVERSIONINFOEXA) == 156);

// dwOSVersionInfoSize must be 148 or 156 (ERROR_INVALID_PARAMETER otherwise);
// systems older than Windows 2000 or NT 4 SP6 refuse the 156-byte record.
BOOL GetVersionExA(LPOSVERSIONINFOA info);

#define VER_SUITE_ENTERPRISE 0x0002
#define VER_SUITE_DATACENTER 0x0080
#define VER_SUITE_PERSONAL 0x0200
#define VER_SUITE_BLADE 0x0400

// The edition (product type) of Windows Vista and later; FALSE when the
// system names none.
BOOL GetProductInfo(DWORD osMajor, DWORD osMinor, DWORD spMajor, DWORD spMinor, PDWORD productType);

#define SM_TABLETPC 86
#define SM_MEDIACENTER 87
// Only the edition metrics are answered; every other index gives 0.
int GetSystemMetrics(int index);

// The operating system that hosts this emulated Windows (on a Linux PC the
// distribution's name from /etc/os-release and the kernel release from
// uname): both texts cut to their buffers and terminated. FALSE with
// ERROR_NOT_SUPPORTED on a machine that is Windows itself.
BOOL GetHostOperatingSystemA(LPSTR name, DWORD nameSize, LPSTR release, DWORD releaseSize);

// The Windows system directory without a trailing separator; 0 with
// ERROR_PATH_NOT_FOUND on a machine that has none (a Linux host), else as
// GetTempPathA answers sizes.
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_IA64 6
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF
#define PROCESSOR_INTEL_386 386
#define PROCESSOR_INTEL_486 486
#define PROCESSOR_INTEL_PENTIUM 586
#define PROCESSOR_INTEL_IA64 2200
#define PROCESSOR_AMD_X8664 8664

struct SYSTEM_INFO {
    union {
        DWORD dwOemId;
        struct {
            WORD wProcessorArchitecture;
            WORD wReserved;
        } s;
    } u;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

// What this (32-bit) process sees: under WOW64 an x86 processor.
void GetSystemInfo(LPSYSTEM_INFO info);
// The machine's own architecture.
void GetNativeSystemInfo(LPSYSTEM_INFO info);

#define IMAGE_FILE_MACHINE_UNKNOWN 0
#define IMAGE_FILE_MACHINE_I386 0x014C
#define IMAGE_FILE_MACHINE_IA64 0x0200
#define IMAGE_FILE_MACHINE_AMD64 0x8664
#define IMAGE_FILE_MACHINE_ARM64 0xAA64

BOOL IsWow64Process(HANDLE process, PBOOL wow64);
// processMachine: IMAGE_FILE_MACHINE_UNKNOWN when not under WOW64, else the
// process's own architecture; nativeMachine: the machine's.
BOOL IsWow64Process2(HANDLE process, USHORT* processMachine, USHORT* nativeMachine);

struct MEMORYSTATUSEX {
    DWORD dwLength;  // must be sizeof(MEMORYSTATUSEX), 64
    DWORD dwMemoryLoad;
    ULONGLONG ullTotalPhys;
    ULONGLONG ullAvailPhys;
    ULONGLONG ullTotalPageFile;
    ULONGLONG ullAvailPageFile;
    ULONGLONG ullTotalVirtual;
    ULONGLONG ullAvailVirtual;
    ULONGLONG ullAvailExtendedVirtual;
};
using LPMEMORYSTATUSEX = MEMORYSTATUSEX*;
static_assert(sizeof(MEMORYSTATUSEX) == 64);

// The 32-bit program's record: sizes above 4 GiB read as 0xFFFFFFFF.
struct MEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    SIZE_T dwTotalPhys;
    SIZE_T dwAvailPhys;
    SIZE_T dwTotalPageFile;
    SIZE_T dwAvailPageFile;
    SIZE_T dwTotalVirtual;
    SIZE_T dwAvailVirtual;
};
using LPMEMORYSTATUS = MEMORYSTATUS*;

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status);  // ERROR_INVALID_PARAMETER for a wrong dwLength
void GlobalMemoryStatus(LPMEMORYSTATUS status);

#define MAX_COMPUTERNAME_LENGTH 15
#ifndef ERROR_BUFFER_OVERFLOW
#define ERROR_BUFFER_OVERFLOW 111L
#endif

// The machine's NetBIOS-style name: upper case, at most 15 characters.
// `size` is the buffer's size in; the length without the terminator out, or
// with ERROR_BUFFER_OVERFLOW the size needed including it.
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);

namespace win32 {
// Whether `name` (with or without a leading "\\") names this machine under
// any name the layer gives for it: the full host name, its host part without
// the domain, or the short form GetComputerNameA answers. Case does not count.
bool IsThisComputer(const char* name);
}  // namespace win32

// A directory private to the user, with a trailing separator: the
// simulated machine's temporary directory when it names one (created 0700
// when missing; refused when it belongs to another account or others may
// use it), else the process's own folder kelo-UID-XXXXXX, made fresh (0700)
// in $XDG_RUNTIME_DIR when that is the account's own and private, else in
// $TMPDIR or /tmp (refused when another account owns that, or others may
// write it without the sticky bit). Folders of the account's jobs that are
// gone are removed when a new one is made. The folder is made, swept and
// removed through the descriptor of the folder it is in, however deep that
// lies; one whose path is longer than 256 characters is answered as
// /proc/self/fd/N, its descriptor in this process. Answers the length without the
// terminator, or the size needed including it when the buffer is too small,
// or 0 on failure.
DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer);

// Processor relationships as the 32-bit program receives them (processor
// masks of 32 bits), one record after another, each starting with its
// relationship and its size in bytes:
//   NUMA node (1):  node number (4), reserved (18), group count (2), then
//                   the group affinity: mask (4), group (2), reserved (6).
//   group (4):      maximum and active group counts (2 each), reserved
//                   (20), then per group: maximum and active processor
//                   counts (1 each), reserved (38), active mask (4).
// The machine has one NUMA node per processor group. Other relationships
// give no records.
enum LOGICAL_PROCESSOR_RELATIONSHIP : int {
    RelationProcessorCore = 0,
    RelationNumaNode = 1,
    RelationCache = 2,
    RelationProcessorPackage = 3,
    RelationGroup = 4,
    RelationAll = 0xFFFF,
};
// `length` is the buffer's size in and the bytes written (or needed, with
// ERROR_INSUFFICIENT_BUFFER) out.
BOOL GetLogicalProcessorInformationEx(LOGICAL_PROCESSOR_RELATIONSHIP relationship, PVOID buffer, PDWORD length);

using NTSTATUS = LONG;
#define STATUS_SUCCESS 0
#define STATUS_INFO_LENGTH_MISMATCH (static_cast<NTSTATUS>(0xC0000004))
#define STATUS_INVALID_INFO_CLASS (static_cast<NTSTATUS>(0xC0000003))
#define SystemProcessorPerformanceInformation 8

// Class 8 only: per logical processor of the calling thread's processor
// group (record i is the group's processor i) one 48-byte record of idle, kernel
// (idle included), user, DPC and interrupt time in 100 ns units (8 bytes
// each) and the interrupt count (4 bytes, then 4 of padding). A simulated
// machine's processors are idle all the time.
NTSTATUS NtQuerySystemInformation(int informationClass, PVOID buffer, ULONG length, PULONG returnLength);

namespace win32 {

// Builds the machine this process runs on (this PC, or the simulated one
// that KELO_MACHINE names) before any other call needs it. False with the
// reason when the simulated machine's profile cannot be used; a program
// says so and stops instead of failing in the middle of its job.
bool OpenMachine(std::string& reason);

// The account's runtime folder, $XDG_RUNTIME_DIR, when it names a folder of
// this account's own that nobody else may enter (0700, not a link), reached
// from / through folders that no other account may rearrange: each of them
// root's or the account's own, and writable by no one else unless sticky (a
// link on the way root's or the account's own). The job's folder and the
// account's lock pages go there.
//
// Its place is fixed once per process, and the folder is held open from
// then on: a rename on its way (by root or the account) cannot part the
// process from the pages it has in it.
struct RuntimeFolder {
    RuntimeFolder() = default;
    ~RuntimeFolder();
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

    std::string named;    // $XDG_RUNTIME_DIR, empty when not set
    int fd = -1;          // the folder (O_PATH), -1 when it is not used
    std::string path;     // `named` when it is used, else empty
    std::string problem;  // why a set $XDG_RUNTIME_DIR is not used: "/run/user has mode 0777: ..."
};
std::shared_ptr<const RuntimeFolder> AccountRuntimeFolder();

// The folder `named` walked afresh as AccountRuntimeFolder walks
// $XDG_RUNTIME_DIR (not remembered): its descriptor, or -1 with the problem.
std::shared_ptr<const RuntimeFolder> RuntimeFolderAt(const std::string& named);

// A path for a line: as it is when it is short, else its first and last
// parts with "..." between, so that no line runs past what a terminal shows
// (a folder may lie far deeper than that).
std::string ShownPath(const std::string& path);

// A mode for a line: "0755".
std::string ModeText(unsigned mode);

// The runtime folder's path, empty when there is none to use.
std::string PrivateRuntimeFolder();

// For the end of a line that tells why a folder in its stead did not serve:
// "; $XDG_RUNTIME_DIR (NAMED) was not used: WHY" when it is set and unfit,
// else empty.
std::string RuntimeFolderNote();

// Why GetTempPathA answers no folder: "PATH is owned by uid N", "PATH has
// mode 0755", "PATH cannot be made: REASON", ...; empty while it answers one.
std::string TempDirectoryProblem();

// Where the room of GetTempPathA's folder is: the folder the job's own folder
// was made in, or a simulated machine's temporary folder itself; empty while
// GetTempPathA has answered none.
std::string TempDirectoryRoom();

// Removes the job's folder that GetTempPathA answered (made fresh for this
// process under the temporary folder), with what is in it. A simulated
// machine's temporary folder goes only when this process made it and it is
// empty again; one that was there before, or that holds anything, stays.
void RemoveOwnTempDirectory();

}  // namespace win32
