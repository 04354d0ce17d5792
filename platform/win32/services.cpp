// The service control manager (services.h).
#include "platform/win32/services.h"

#include <strings.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/qerd/image.h"
#include "sdk/driver/ioctl.h"
#include "platform/qerd/qerd.h"
#include "platform/win32/devices.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/modules.h"
#include "platform/win32/privileges.h"
#include "platform/win32/sysinfo.h"

namespace win32 {
namespace {

constexpr DWORD kInvalidImageHash = 577;        // ERROR_INVALID_IMAGE_HASH
constexpr DWORD kDatabaseDoesNotExist = 1065;   // ERROR_DATABASE_DOES_NOT_EXIST
constexpr DWORD kServerUnavailable = 1722;      // RPC_S_SERVER_UNAVAILABLE
// What an account without administrator rights may ask of the manager.
constexpr DWORD kUserManagerRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE |
                                     SC_MANAGER_QUERY_LOCK_STATUS | 0x00020000u /* READ_CONTROL */;

// Makes the table key, so that service names match whatever their case. The lambda takes unsigned
// char because tolower is undefined for negative values other than EOF.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(tolower(c)); });
    return s;
}

// A started driver: its device and the handles open on it.
struct Runtime {
    std::string device;
    std::string imagePath;   // Linux path of the image it holds
    // Counts device handles, not service handles. While it is above zero, a stop request stays
    // pending.
    int openHandles = 0;
};

// One registered service. It leaves the table only when it is marked for deletion, stopped and
// without open service handles, apart from the wholesale clearing in ResetServices.
struct Service {
    std::string name;
    std::string binaryPath;
    DWORD type = 0, startType = 0, state = SERVICE_STOPPED;
    bool markedForDelete = false;
    // Open service handles: CreateServiceA starts it at 1, OpenServiceA adds one and
    // ScObject::OnClose takes one off.
    int handles = 0;
    // Set while the driver is loaded, which includes the time a stop is pending.
    std::shared_ptr<Runtime> runtime;
};

struct Table {
    // Guards the map and the fields of every service in it. It is recursive, so a thread that
    // already holds it can enter again.
    std::recursive_mutex lock;
    std::map<std::string, Service> services;  // by lower-case name
};
Table& Services() {
    // Allocated once and not deleted, so that handles closed during static destruction still find
    // a table.
    static Table* t = new Table();
    return *t;
}

// The object behind both kinds of handle; `manager` tells them apart. A service handle keeps the
// service's key rather than a pointer, so each call looks the service up again and notices when it
// has gone. `access` holds the rights asked for at opening, which later calls are checked against.
class ScObject : public KernelObject {
public:
    ScObject(bool manager, std::string key, DWORD access) : manager(manager), key(std::move(key)), access(access) {}
    void OnClose() override;
    bool manager;
    std::string key;
    DWORD access;
    // Makes sure that one handle lowers the service's count only once.
    bool closed = false;
};

// Deletes a service marked for deletion once it has stopped and nobody
// holds a handle to it. Caller holds the table lock.
void Reap(Table& t, const std::string& key) {
    auto it = t.services.find(key);
    if (it == t.services.end()) return;
    const Service& s = it->second;
    // The erase ends the life of the Service object, so callers must not touch a reference to it
    // afterwards.
    if (s.markedForDelete && s.state == SERVICE_STOPPED && s.handles == 0) t.services.erase(it);
}

// The driver is unloaded: its device goes, its image is free again.
void FinishStop(Table& t, Service& s) {
    // Read before the reset below. It lets the function be called on a service that isn't running,
    // as ResetServices does, without reporting a driver stop that had no start.
    const bool wasRunning = s.runtime != nullptr;
    if (s.runtime) {
        // After a stop request the device has already been removed by ControlService; the other
        // paths remove it here.
        RemoveDevice(s.runtime->device);
        ReleaseFile(s.runtime->imagePath);
    }
    // Drops the service's reference, after which the weak references in the device callbacks
    // expire.
    s.runtime.reset();
    s.state = SERVICE_STOPPED;
    // The kernel modules the driver's start loaded go with it.
    if (wasRunning) machine::Current().DriverStopped();
}

void ScObject::OnClose() {
    // Manager handles are not counted, so there is nothing to give back for them.
    if (closed || manager) return;
    closed = true;
    Table& t = Services();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    auto it = t.services.find(key);
    // The entry can be gone already, since ResetServices clears the table without regard to open
    // handles.
    if (it == t.services.end()) return;
    --it->second.handles;
    Reap(t, key);
}

// The last device handle of a driver that was asked to stop lets it go.
void DeviceClosed(const std::string& key, const std::weak_ptr<Runtime>& weak) {
    Table& t = Services();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    auto runtime = weak.lock();
    // The driver was unloaded while this handle was still open, so its count no longer matters.
    if (!runtime) return;
    --runtime->openHandles;
    auto it = t.services.find(key);
    // Comparing the runtimes keeps a handle from an earlier start from stopping a later start
    // under the same name.
    if (it == t.services.end() || it->second.runtime != runtime) return;
    // A driver nobody asked to stop keeps running with no handles open; only a pending stop is
    // completed here.
    if (it->second.state == SERVICE_STOP_PENDING && runtime->openHandles <= 0) {
        FinishStop(t, it->second);
        Reap(t, key);
    }
}

std::shared_ptr<ScObject> Lookup(SC_HANDLE handle, bool manager) {
    auto object = LookupHandleAs<ScObject>(reinterpret_cast<HANDLE>(handle));
    // A manager handle passed where a service is wanted, or the reverse, counts as invalid. No
    // error is set here; that is left to the callers.
    if (!object || object->manager != manager || object->closed) return nullptr;
    return object;
}

// Doesn't touch the service's handle count: callers raise it first, under the table lock, so that
// the service can't be reaped in between.
SC_HANDLE NewScHandle(bool manager, const std::string& key, DWORD access) {
    return reinterpret_cast<SC_HANDLE>(NewHandle(std::make_shared<ScObject>(manager, key, access)));
}

void Fill(const Service& s, LPSERVICE_STATUS status) {
    if (!status) return;
    memset(status, 0, sizeof *status);
    status->dwServiceType = s.type;
    status->dwCurrentState = s.state;
    // While a stop is pending no controls are reported as accepted, just as when stopped.
    status->dwControlsAccepted = s.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
}

uint32_t ArchitectureCode(machine::Arch arch) {
    switch (arch) {
        case machine::Arch::X86:
            return PROCESSOR_ARCHITECTURE_INTEL;
        case machine::Arch::X64:
            return PROCESSOR_ARCHITECTURE_AMD64;
        case machine::Arch::IA64:
            return PROCESSOR_ARCHITECTURE_IA64;
        case machine::Arch::ARM64:
            return PROCESSOR_ARCHITECTURE_ARM64;
    }
    return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

std::string Narrow(LPCWSTR s) {
    std::string out;
    if (!s) return out;
    // Characters outside ASCII become '?', so different wide names can end up as the same narrow
    // one.
    for (; *s; ++s) out.push_back(*s < 0x80 ? char(*s) : '?');
    return out;
}

// A call on an open service handle: the handle, the table lock held for the
// rest of the call, and the service the handle names.
struct ServiceCall {
    std::shared_ptr<ScObject> handle;
    std::unique_lock<std::recursive_mutex> lock;
    Service* service = nullptr;
};

// Looks up a service handle, checks that it grants `access` (0: nothing
// asked), takes the table lock and finds its service. On failure the
// returned call has no service and the error is set.
ServiceCall BeginServiceCall(SC_HANDLE handle, DWORD access) {
    ServiceCall call;
    call.handle = Lookup(handle, false);
    if (!call.handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return call;
    }
    // All the bits asked for must be there, not just one of them. An access of 0 passes for any
    // valid handle.
    if ((call.handle->access & access) != access) {
        SetLastError(ERROR_ACCESS_DENIED);
        return call;
    }
    Table& t = Services();
    // Taken after the checks on the handle, which don't need the table. It moves out with the
    // result and holds until the caller's ServiceCall ends.
    call.lock = std::unique_lock<std::recursive_mutex>(t.lock);
    auto it = t.services.find(call.handle->key);
    if (it == t.services.end()) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return call;
    }
    // The pointer stays good while the lock is held: adding to a std::map doesn't move its
    // entries, and other threads need the lock to erase one.
    call.service = &it->second;
    return call;
}

}  // namespace

// Returns 0 when the file may be loaded on this machine, otherwise a Win32 error code. It doesn't
// set the last error, and deviceName is written only on success.
DWORD CheckDriverImage(const std::string& linuxPath, bool virtualDevice, std::string* deviceName) {
    std::ifstream file(linuxPath, std::ios::binary);
    if (!file) return ERROR_FILE_NOT_FOUND;
    // One byte more than an image holds, so that a longer file yields a different byte count from
    // one of the exact size.
    std::vector<uint8_t> bytes(qerd::kImageSize + 1);
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    qerd::ImageDescriptor image;
    if (!qerd::ParseImage(bytes.data(), size_t(file.gcount()), &image) || image.version != kmd::kDriverVersion)
        return ERROR_BAD_EXE_FORMAT;
    const machine::Environment& env = machine::Current().env;
    if (virtualDevice) {
        // A virtual device needs both a 9x system and a Vxd image; the other branch refuses Vxd
        // images altogether.
        if (env.platform != machine::Platform::Win9x || image.generation != qerd::Generation::Vxd)
            return ERROR_BAD_EXE_FORMAT;
    } else {
        if (image.generation == qerd::Generation::Vxd || image.architecture != ArchitectureCode(env.arch))
            return ERROR_BAD_EXE_FORMAT;
        // True from version 6.2 on: 6.1 gives false, while 6.2, 6.3 and 10.0 give true.
        bool win8 = env.major > 6 || (env.major == 6 && env.minor >= 2);
        // Works in both directions: a Win8 image is refused on an older system, and an older image
        // on 6.2 or later.
        if ((image.generation == qerd::Generation::Win8) != win8) return kInvalidImageHash;
    }
    if (deviceName) *deviceName = image.device;
    return 0;
}

namespace {

std::string SettingsNamed(std::initializer_list<const char*> keys) {
    const auto& set = machine::Current().driverSettings;
    std::string out;
    for (const char* key : keys) {
        auto it = set.find(key);
        if (it == set.end()) continue;
        // The prefix appears once, before the first setting found. With 6 and 1 set, the major and
        // minor keys give "machine.json: environment.major 6, environment.minor 1"; keys that
        // aren't set are left out, and with none set the text is empty.
        out += (out.empty() ? "machine.json: " : ", ") + std::string(key) + " " + it->second;
    }
    return out;
}

}  // namespace

std::string DriverImageSettings() {
    return SettingsNamed({"environment.platform", "environment.major", "environment.minor", "environment.arch",
                          "environment.wow64"});
}

std::string DriverVersionSetting() { return SettingsNamed({"driver.version"}); }

// The same flag decides in OpenSCManagerA whether rights beyond kUserManagerRights are granted.
bool MayLoadDrivers() { return machine::Current().env.isRoot; }

ServiceInfo QueryService(const char* name) {
    Table& t = Services();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    ServiceInfo info;
    // A null name is looked up as an empty one, which CreateServiceA never registers, so it comes
    // back as not existing.
    auto it = t.services.find(Lower(name ? name : ""));
    if (it == t.services.end()) return info;
    info.exists = true;
    // The values are copied under the lock, so the result is a snapshot that may be out of date
    // once the function returns.
    info.binaryPath = it->second.binaryPath;
    info.type = it->second.type;
    info.startType = it->second.startType;
    info.state = it->second.state;
    info.markedForDelete = it->second.markedForDelete;
    return info;
}

bool StopDriversForExit() {
    Table& t = Services();
    std::unique_lock<std::recursive_mutex> guard(t.lock, std::defer_lock);
    // At exit another thread may hold the lock and never let it go, so the wait is bounded: after
    // 50 pauses of 10 ms, about half a second, the function gives up and leaves the drivers as
    // they are.
    for (int tries = 0; !guard.try_lock(); ++tries) {
        if (tries == 50) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (auto& [key, s] : t.services) {
        if (!s.runtime) continue;
        // Copied first because FinishStop drops the runtime that owns the path. FinishStop also
        // releases the hold on the file before it is deleted.
        const std::string image = s.runtime->imagePath;
        FinishStop(t, s);
        ::unlink(image.c_str());
        // The client's own folder for the driver bears the driver's name.
        const std::string folder = image.substr(0, image.rfind('/'));
        // For "/d/foo/foo.sys" the folder is "/d/foo" and its last part "foo", which matches a
        // service keyed "foo". A folder with another name is left alone, and rmdir fails on one
        // that still has files in it. Case is ignored because the key is in lower case.
        if (strcasecmp(folder.substr(folder.rfind('/') + 1).c_str(), key.c_str()) == 0) ::rmdir(folder.c_str());
    }
    return true;
}

namespace testing {
void ResetServices() {
    Table& t = Services();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    // Every driver is stopped before the entries go, so that no device or held file outlives its
    // service.
    for (auto& [key, s] : t.services) FinishStop(t, s);
    t.services.clear();
}
}  // namespace testing

}  // namespace win32

using win32::Lookup;
using win32::Services;

SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR database, DWORD access) {
    const machine::Environment& env = machine::Current().env;
    if (env.platform != machine::Platform::NT) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    // Another machine's manager is out of reach; this one answers to each of its names.
    if (machineName && *machineName && !win32::IsThisComputer(machineName)) {
        SetLastError(win32::kServerUnavailable);
        return nullptr;
    }
    // Null or empty stands for the active database, the only one there is.
    if (database && *database && strcasecmp(database, "ServicesActive") != 0) {
        SetLastError(win32::kDatabaseDoesNotExist);
        return nullptr;
    }
    // A single right outside the user set is enough to refuse the whole request. Creating services
    // is such a right, so the check in CreateServiceA rests on this one.
    if ((access & ~win32::kUserManagerRights) && !env.isRoot) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return win32::NewScHandle(true, "", access);
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR displayName, DWORD access, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCSTR binaryPath, LPCSTR loadOrderGroup,
                         LPDWORD tagId, LPCSTR dependencies, LPCSTR account, LPCSTR password) {
    auto m = Lookup(manager, true);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!(m->access & SC_MANAGER_CREATE_SERVICE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The name may be up to 256 characters long and may contain neither kind of slash.
    if (!name || !*name || strlen(name) > 256 || strchr(name, '/') || strchr(name, '\\')) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // The path is only required to be non-empty; whether a usable image is there is found out in
    // StartServiceA. startType is unsigned, so one upper limit covers its range.
    if (!binaryPath || !*binaryPath || startType > SERVICE_DISABLED) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    win32::Table& t = Services();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    std::string key = win32::Lower(name);
    auto it = t.services.find(key);
    if (it != t.services.end()) {
        // A service marked for deletion still occupies its name until Reap erases it, and gets an
        // error of its own so that the caller can tell the two cases apart.
        SetLastError(it->second.markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    win32::Service s;
    s.name = name;
    s.binaryPath = binaryPath;
    s.type = serviceType;
    s.startType = startType;
    // Counts the handle returned below.
    s.handles = 1;
    t.services[key] = s;
    SetLastError(ERROR_SUCCESS);
    return win32::NewScHandle(false, key, access);
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR displayName, DWORD access, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCWSTR binaryPath, LPCWSTR loadOrderGroup,
                         LPDWORD tagId, LPCWSTR dependencies, LPCWSTR account, LPCWSTR password) {
    std::string n = win32::Narrow(name), d = win32::Narrow(displayName), p = win32::Narrow(binaryPath);
    // Null names and paths are passed on as null, since Narrow would turn them into empty strings.
    // Load order group, dependencies, account and password are not forwarded; CreateServiceA makes
    // no use of them.
    return CreateServiceA(manager, name ? n.c_str() : nullptr, d.c_str(), access, serviceType, startType,
                          errorControl, binaryPath ? p.c_str() : nullptr, nullptr, tagId, nullptr, nullptr, nullptr);
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access) {
    auto m = Lookup(manager, true);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    win32::Table& t = Services();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    std::string key = win32::Lower(name);
    auto it = t.services.find(key);
    if (it == t.services.end()) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    // A service marked for deletion can still be opened, and the new handle then puts off its
    // removal.
    ++it->second.handles;
    SetLastError(ERROR_SUCCESS);
    return win32::NewScHandle(false, key, access);
}

BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv) {
    win32::ServiceCall call = win32::BeginServiceCall(service, SERVICE_START);
    if (!call.service) return FALSE;
    win32::Service& s = *call.service;
    if (s.markedForDelete) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return FALSE;
    }
    // A service whose stop is still pending counts as running here; it can start again only after
    // its last device handle is closed.
    if (s.state != SERVICE_STOPPED) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return FALSE;
    }
    if (s.startType == SERVICE_DISABLED) {
        SetLastError(ERROR_SERVICE_DISABLED);
        return FALSE;
    }
    if (s.type != SERVICE_KERNEL_DRIVER) {
        // Only kernel drivers exist in this layer; their code is compiled in.
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return FALSE;
    }
    if (!win32::IsPrivilegeEnabled(SE_LOAD_DRIVER_NAME)) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    // The registered file decides only whether the driver starts: it must be
    // a descriptor of the compiled-in driver. Nothing of it is ever run.
    std::string path = win32::ToLinuxPath(s.binaryPath.c_str());
    std::string device;
    // The error code is 0 on success, so the body runs only on failure. The false asks for an NT
    // driver image, not a virtual device.
    if (DWORD error = win32::CheckDriverImage(path, false, &device)) {
        SetLastError(error);
        return FALSE;
    }
    // What the driver's reads go through on the host (kernel modules) is
    // there before its first request.
    machine::Current().DriverStarted();
    // All the checks are behind us, so from here on the start has no failure path and nothing
    // needs to be undone.
    auto runtime = std::make_shared<win32::Runtime>();
    runtime->device = device;
    runtime->imagePath = path;
    // Paired with ReleaseFile in FinishStop, which uses the path kept in the runtime.
    win32::HoldFile(path);
    s.runtime = runtime;
    s.state = SERVICE_RUNNING;

    std::string key = call.handle->key;
    // The opener must not own the runtime, or the driver would seem loaded for as long as the
    // device entry exists. The key is copied because the callback outlives this call.
    std::weak_ptr<win32::Runtime> weak = runtime;
    win32::AddDevice(device, [key, weak](const win32::DeviceOpenRequest&, DWORD* error) -> std::shared_ptr<win32::DeviceObject> {
        win32::Table& table = Services();
        std::lock_guard<std::recursive_mutex> lock(table.lock);
        auto r = weak.lock();
        if (!r) {
            *error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        // Counted under the lock, so a stop request either sees this handle or has already made
        // the open fail. DeviceClosed takes it off again when the device handle closes.
        ++r->openHandles;
        return qerd::NewDeviceHandle(qerd::Flavor::NT, [key, weak] { win32::DeviceClosed(key, weak); });
    });
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    // The right needed depends on the control, so it is checked below.
    win32::ServiceCall call = win32::BeginServiceCall(service, 0);
    if (!call.service) return FALSE;
    const auto& h = call.handle;
    win32::Service& s = *call.service;
    switch (control) {
        case SERVICE_CONTROL_INTERROGATE:
            if (!(h->access & SERVICE_INTERROGATE)) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            // The status is filled in before the state is tested, so the caller receives it even
            // when the call fails because the service is stopped.
            win32::Fill(s, status);
            if (s.state == SERVICE_STOPPED) {
                SetLastError(ERROR_SERVICE_NOT_ACTIVE);
                return FALSE;
            }
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        case SERVICE_CONTROL_STOP:
            if (!(h->access & SERVICE_STOP)) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            if (s.state == SERVICE_STOPPED) {
                win32::Fill(s, status);
                SetLastError(ERROR_SERVICE_NOT_ACTIVE);
                return FALSE;
            }
            // No new opens from now on; open handles keep the driver loaded
            // until the last one is closed.
            if (s.runtime) win32::RemoveDevice(s.runtime->device);
            // With handles open, DeviceClosed finishes the stop later; otherwise it is finished
            // now. A second stop request in the meantime succeeds and reports the pending state
            // again.
            if (s.runtime && s.runtime->openHandles > 0)
                s.state = SERVICE_STOP_PENDING;
            else
                win32::FinishStop(Services(), s);
            win32::Fill(s, status);
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        default:
            SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
            return FALSE;
    }
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
    if (!status) {
        // An invalid handle takes precedence over the missing status buffer.
        SetLastError(Lookup(service, false) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    win32::ServiceCall call = win32::BeginServiceCall(service, 0);
    if (!call.service) return FALSE;
    win32::Fill(*call.service, status);
    return TRUE;
}

BOOL DeleteService(SC_HANDLE service) {
    win32::ServiceCall call = win32::BeginServiceCall(service, DELETE);
    if (!call.service) return FALSE;
    if (call.service->markedForDelete) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return FALSE;
    }
    // Only marks the service; the caller's own handle still counts, so it can't go yet. A stopped
    // service with two open handles disappears when the second is closed, and a running one only
    // after it has stopped as well.
    call.service->markedForDelete = true;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    // Looking the handle up by type first keeps other kinds of kernel handle from being released
    // through this call.
    auto object = win32::LookupHandleAs<win32::ScObject>(reinterpret_cast<HANDLE>(handle));
    if (!object || !win32::ReleaseHandle(reinterpret_cast<HANDLE>(handle))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace win32::exports {
// Adds the service calls to the export table under advapi32, each name tied to the function above.
void Services(ExportTable& t) {
    //           module      name                        function
    t.push_back({"advapi32", "OpenSCManagerA", KELO_PROC(OpenSCManagerA)});
    t.push_back({"advapi32", "CreateServiceA", KELO_PROC(CreateServiceA)});
    t.push_back({"advapi32", "CreateServiceW", KELO_PROC(CreateServiceW)});
    t.push_back({"advapi32", "OpenServiceA", KELO_PROC(OpenServiceA)});
    t.push_back({"advapi32", "StartServiceA", KELO_PROC(StartServiceA)});
    t.push_back({"advapi32", "ControlService", KELO_PROC(ControlService)});
    t.push_back({"advapi32", "QueryServiceStatus", KELO_PROC(QueryServiceStatus)});
    t.push_back({"advapi32", "DeleteService", KELO_PROC(DeleteService)});
    t.push_back({"advapi32", "CloseServiceHandle", KELO_PROC(CloseServiceHandle)});
}
}  // namespace win32::exports
