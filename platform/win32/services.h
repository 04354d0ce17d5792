// The service control manager: a process-wide table of services. Starting a
// kernel-driver service checks the image file at its registered path (it
// exists, is a descriptor of the hardware-access driver of this program's
// version, and fits the machine's architecture and Windows generation) and
// then makes the driver's device appear; the driver itself is compiled in
// (platform/qerd), nothing is loaded from the file. A started driver holds
// its image file until it stops. Opening the manager with rights beyond
// connecting and enumerating needs an administrator (root on Linux); starting
// a kernel driver needs SeLoadDriverPrivilege enabled in the process token.
#pragma once

#include <string>

#include "platform/win32/types.h"

#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_CREATE_SERVICE 0x0002u
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004u
#define SC_MANAGER_LOCK 0x0008u
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010u
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020u
#define SC_MANAGER_ALL_ACCESS 0x000F003Fu

#define SERVICE_QUERY_CONFIG 0x0001u
#define SERVICE_CHANGE_CONFIG 0x0002u
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008u
#define SERVICE_START 0x0010u
#define SERVICE_STOP 0x0020u
#define SERVICE_PAUSE_CONTINUE 0x0040u
#define SERVICE_INTERROGATE 0x0080u
#define SERVICE_USER_DEFINED_CONTROL 0x0100u
#define SERVICE_ALL_ACCESS 0x000F01FFu

#define SERVICE_KERNEL_DRIVER 0x00000001u
#define SERVICE_FILE_SYSTEM_DRIVER 0x00000002u
#define SERVICE_WIN32_OWN_PROCESS 0x00000010u

#define SERVICE_BOOT_START 0u
#define SERVICE_SYSTEM_START 1u
#define SERVICE_AUTO_START 2u
#define SERVICE_DEMAND_START 3u
#define SERVICE_DISABLED 4u

#define SERVICE_ERROR_IGNORE 0u
#define SERVICE_ERROR_NORMAL 1u

#define SERVICE_CONTROL_STOP 1u
#define SERVICE_CONTROL_PAUSE 2u
#define SERVICE_CONTROL_CONTINUE 3u
#define SERVICE_CONTROL_INTERROGATE 4u

#define SERVICE_STOPPED 1u
#define SERVICE_START_PENDING 2u
#define SERVICE_STOP_PENDING 3u
#define SERVICE_RUNNING 4u

#define SERVICE_ACCEPT_STOP 0x00000001u

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;
static_assert(sizeof(SERVICE_STATUS) == 28);

// machine: null, "", or this computer's name (with or without "\\").
SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access);
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR displayName, DWORD access, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCWSTR binaryPath, LPCWSTR loadOrderGroup,
                         LPDWORD tagId, LPCWSTR dependencies, LPCWSTR account, LPCWSTR password);
SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR displayName, DWORD access, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCSTR binaryPath, LPCSTR loadOrderGroup,
                         LPDWORD tagId, LPCSTR dependencies, LPCSTR account, LPCSTR password);
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access);
BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv);
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
// Marks the service for deletion; it goes when it has stopped and its last
// handle is closed.
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

namespace win32 {

// What the table knows about one service (tests and diagnostics).
struct ServiceInfo {
    bool exists = false;
    std::string binaryPath;  // as registered
    DWORD type = 0, startType = 0, state = SERVICE_STOPPED;
    bool markedForDelete = false;
};
ServiceInfo QueryService(const char* name);

// Checks a driver image file (a Linux path): 0 when it is a descriptor of
// the compiled-in driver that fits this machine (a virtual device for
// Windows 9x, else the architecture and Windows generation of the machine),
// else the Windows error that refuses it: ERROR_FILE_NOT_FOUND,
// ERROR_BAD_EXE_FORMAT (not ours, or another architecture),
// ERROR_INVALID_IMAGE_HASH (ours, for another Windows generation).
DWORD CheckDriverImage(const std::string& linuxPath, bool virtualDevice, std::string* deviceName = nullptr);

// The settings of a simulated machine that decide whether a driver image
// fits it (its Windows platform, version and architecture) or that change
// the version its driver answers, as "machine.json: environment.major 0";
// empty on the host and where machine.json sets none of them.
std::string DriverImageSettings();
std::string DriverVersionSetting();

// Whether the job may load drivers at all: root on this PC, or a simulated
// machine whose account is an administrator.
bool MayLoadDrivers();

// For a process that ends while a thread of its job is still inside a call
// (the driver's client cannot run its own end): every running driver is
// stopped (its device gone, the kernel modules its start loaded unloaded)
// and its image file deleted, with the folder named for the driver that
// holds it when that is left empty. Gives up, false, when the service table
// stays taken for half a second.
bool StopDriversForExit();

namespace testing {
// Stops every service (their devices disappear) and empties the table.
void ResetServices();
}  // namespace testing

}  // namespace win32
