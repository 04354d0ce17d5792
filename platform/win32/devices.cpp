// Devices opened by name and driven with I/O controls.
#include "platform/win32/devices.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/qerd/qerd.h"
#include "platform/win32/battery.h"
#include "platform/win32/display.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/hid.h"
#include "platform/win32/modules.h"
#include "platform/win32/registry.h"
#include "platform/win32/services.h"
#include "platform/win32/storage.h"
#include "platform/win32/sysinfo.h"

namespace win32 {
namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(tolower(c)); });
    return s;
}

// `lock` guards `devices`. The keys are lower-cased names, so a lookup has to go through Lower as
// well.
struct DeviceTable {
    std::mutex lock;
    std::map<std::string, DeviceOpener> devices;
};
// Allocated once and never freed, so code that runs during process exit can still use the table.
DeviceTable& Devices() {
    static DeviceTable* t = new DeviceTable();
    return *t;
}

bool EndsWith(const std::string& s, const char* suffix) {
    size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Windows 9x loads a dynamic virtual device named "\\.\NAME.VXD" from a file
// of that name; the layer looks in the current, the temporary and the
// Windows directory, in that order. The file must be a descriptor of the
// compiled-in driver for this platform, which then serves the handle.
HANDLE OpenVirtualDevice(const std::string& name) {
    std::vector<std::string> dirs;
    char buffer[4096];
    // Each call returns the length without the NUL, 0 on failure, or the size needed when the
    // buffer is too small; the comparison with sizeof buffer drops that last case.
    if (DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer); n && n < sizeof buffer) dirs.emplace_back(buffer, n);
    if (DWORD n = GetTempPathA(sizeof buffer, buffer); n && n < sizeof buffer) dirs.emplace_back(buffer, n);
    if (UINT n = GetWindowsDirectoryA(buffer, sizeof buffer); n && n < sizeof buffer) dirs.emplace_back(buffer, n);
    for (const std::string& dir : dirs) {
        std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        // The first directory that has the file decides: if the check refuses it, the open fails
        // with that error and later directories are not tried.
        DWORD error = CheckDriverImage(path, true);
        if (error) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        return NewHandle(qerd::NewDeviceHandle(qerd::Flavor::Vxd));
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

void AddDevice(const std::string& name, DeviceOpener opener) {
    DeviceTable& t = Devices();
    std::lock_guard<std::mutex> guard(t.lock);
    t.devices[Lower(name)] = std::move(opener);
}

void RemoveDevice(const std::string& name) {
    DeviceTable& t = Devices();
    std::lock_guard<std::mutex> guard(t.lock);
    t.devices.erase(Lower(name));
}

// Looks only in the table; a drive, battery, HID device or .vxd file that OpenDevice finds by
// other means is not reported unless it was added here too.
bool DeviceExists(const std::string& name) {
    DeviceTable& t = Devices();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.devices.count(Lower(name)) != 0;
}

// Tries the table first, then the built-in device classes, then, on Windows 9x, a .vxd file. A
// table entry that refuses the open ends the search, so an added device hides a built-in one of
// the same name.
HANDLE OpenDevice(const std::string& name, const DeviceOpenRequest& request) {
    DeviceOpener opener;
    {
        // The opener is copied out and called after the lock is released. Run under the lock, an
        // opener that called AddDevice or RemoveDevice would deadlock, and a slow one would hold
        // up other threads.
        DeviceTable& t = Devices();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.devices.find(Lower(name));
        if (it != t.devices.end()) opener = it->second;
    }
    if (!opener) {
        std::shared_ptr<DeviceObject> drive;
        DWORD driveError = ERROR_FILE_NOT_FOUND;
        // Each function returns false for a name it does not claim, and || passes the name to the
        // next. True with a null drive means claimed but refused, so the search stops with that
        // error.
        if (OpenDriveDevice(name, &drive, &driveError) || OpenBatteryDevice(name, &drive, &driveError) ||
            OpenMacHalDevice(name, &drive, &driveError) || OpenHidDevice(name, request, &drive, &driveError)) {
            if (!drive) {
                SetLastError(driveError);
                return INVALID_HANDLE_VALUE;
            }
            SetLastError(ERROR_SUCCESS);
            return NewHandle(std::move(drive));
        }
        if (machine::Current().env.platform == machine::Platform::Win9x && EndsWith(Lower(name), ".vxd"))
            return OpenVirtualDevice(name);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Preset so that an opener that returns null without giving a reason still yields a meaningful
    // error.
    DWORD error = ERROR_FILE_NOT_FOUND;
    std::shared_ptr<DeviceObject> object = opener(request, &error);
    if (!object) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return NewHandle(std::move(object));
}

}  // namespace win32

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD bytesReturned, LPVOID overlapped) {
    if (bytesReturned) *bytesReturned = 0;
    const std::shared_ptr<win32::KernelObject> handle = win32::LookupHandle(device);  // held through the call
    win32::DeviceObject* object = handle ? handle->AsDevice() : nullptr;
    if (!object) {
        SetLastError(handle ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD returned = 0, error = 0;
    if (!object->IoControl(code, in, inSize, out, outSize, &returned, &error)) {
        // A device that fails without giving a reason is reported as ERROR_GEN_FAILURE, because
        // passing on 0 would read as ERROR_SUCCESS.
        SetLastError(error ? error : ERROR_GEN_FAILURE);
        return FALSE;
    }
    if (bytesReturned) *bytesReturned = returned;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace win32 {
namespace {

// One device of a SetupAPI set: its description and object name, and the
// values of its hardware registry key (none: the device has no such key).
struct SetupDevice {
    std::string description;
    std::string objectName;
    // Null and empty differ: with null, SetupDiOpenDevRegKey answers ERROR_KEY_DOES_NOT_EXIST;
    // with an empty map, as for a monitor that has a key but no EDID, it opens a key without
    // values.
    std::shared_ptr<const std::map<std::string, RegistryValue>> hardwareKey;
};

// SetupDiGetClassDevsA fills a set before its handle exists and the other calls only read it. So
// the positions in `devices` and `interfacePaths`, which callers' records hold plus one, stay
// valid.
class DeviceInfoSet : public KernelObject {
public:
    std::vector<SetupDevice> devices;
    // Device interfaces (DIGCF_DEVICEINTERFACE): their class and paths, and
    // the device of each (an index into `devices`, -1: none listed).
    GUID interfaceClass{};
    std::vector<std::string> interfacePaths;
    // Filled in step with interfacePaths for display adapters but left empty for batteries and HID
    // devices, so its size must be checked before indexing.
    std::vector<int> interfaceDevices;
};

// The present monitors, each with the "EDID" value of its hardware key.
void ListMonitors(DeviceInfoSet* set) {
    machine::MonitorFacility* monitors = machine::Current().monitors.get();
    if (!monitors) return;
    for (machine::Monitor& m : monitors->Present()) {
        SetupDevice d;
        d.description = m.description;
        if (m.hasKey) {
            auto values = std::make_shared<std::map<std::string, RegistryValue>>();
            if (m.hasEdid) (*values)["EDID"] = RegistryValue{REG_BINARY, std::move(m.edid)};
            d.hardwareKey = std::move(values);
        }
        set->devices.push_back(std::move(d));
    }
}

// The display adapters' interfaces, each with its adapter as a device.
void ListDisplayAdapterInterfaces(DeviceInfoSet* set) {
    for (const machine::DisplayAdapterInterface& a : machine::Current().displayAdapters) {
        // Taken before the push_back below, so it names the device about to be added: 0 for the
        // first adapter of an empty set, 1 if the ACPI_HAL device is already there.
        set->interfaceDevices.push_back(static_cast<int>(set->devices.size()));
        set->interfacePaths.push_back(a.path);
        set->devices.push_back({a.description, "", nullptr});
    }
}

// Writes the device instance (from 1) of a device-information record whose
// cbSize is 28 or 32; false for another size.
bool PutDeviceInstance(BYTE* data, DWORD instance) {
    // The top byte is widened to uint32_t because shifting a promoted int of 128 or more left by
    // 24 would overflow. Null data gives 0 and fails the size test.
    const DWORD cb = data ? DWORD(data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24) : 0;
    if (cb != 28 && cb != 32) return false;
    memset(data + 4, 0, cb - 4);
    // Little-endian at offset 20: instance 258 (0x102) is stored as 02 01 00 00, and DeviceOf
    // reads it back the same way.
    for (int i = 0; i < 4; ++i) data[20 + i] = BYTE(instance >> (8 * i));
    return true;
}

// The device of a device-information record, or null.
const SetupDevice* DeviceOf(const DeviceInfoSet& set, const void* deviceInfoData) {
    // Undoes PutDeviceInstance: instance 1 is devices[0], and 0, as in a zeroed record, is no
    // device. cbSize is not checked, so the record must reach at least to byte 23. The result
    // points into the set, which the caller must keep alive while using it.
    auto* data = static_cast<const BYTE*>(deviceInfoData);
    if (!data) return nullptr;
    const DWORD instance = DWORD(data[20] | data[21] << 8 | data[22] << 16 | uint32_t(data[23]) << 24);
    if (instance == 0 || instance > set.devices.size()) return nullptr;
    return &set.devices[instance - 1];
}

bool SameGuid(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 && memcmp(a.Data4, b.Data4, 8) == 0;
}

DWORD Dword(const BYTE* p) { return DWORD(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

}  // namespace
}  // namespace win32

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent, DWORD flags) {
    if (!classGuid && !(flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // A request that matches nothing still succeeds, with an empty set whose enumeration ends at
    // once with ERROR_NO_MORE_ITEMS.
    auto set = std::make_shared<win32::DeviceInfoSet>();
    // The hardware abstraction layer is the first device object of an ACPI
    // system; its name is that of the first device the kernel created.
    if (enumerator && strcasecmp(enumerator, "ACPI_HAL") == 0 &&
        machine::Current().env.platform == machine::Platform::NT)
        set->devices.push_back({"ACPI x64-based PC", "\\Device\\00000001"});
    // Interfaces are listed for one class: the battery, HID and
    // display-adapter classes have some here.
    if ((flags & DIGCF_DEVICEINTERFACE) && classGuid) {
        set->interfaceClass = *classGuid;
        // Battery and HID sets get paths only, while ListDisplayAdapterInterfaces also adds a
        // device for each path.
        if (win32::SameGuid(*classGuid, GUID_DEVCLASS_BATTERY)) set->interfacePaths = win32::BatteryInterfacePaths();
        if (win32::SameGuid(*classGuid, GUID_DEVINTERFACE_HID)) set->interfacePaths = win32::HidInterfacePaths();
        if (win32::SameGuid(*classGuid, GUID_DISPLAY_DEVICE_ARRIVAL)) win32::ListDisplayAdapterInterfaces(set.get());
    } else if (classGuid && win32::SameGuid(*classGuid, GUID_DEVCLASS_MONITOR)) {
        // Reached only without DIGCF_DEVICEINTERFACE; with that flag the monitor class lists no
        // monitors.
        win32::ListMonitors(set.get());
    }
    return win32::NewHandle(set);
}

// Callers count index up from 0 until ERROR_NO_MORE_ITEMS. The record receives index + 1, by which
// the other calls find the device again, so it must be passed on unchanged.
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, LPVOID deviceInfoData) {
    auto s = win32::LookupHandleAs<win32::DeviceInfoSet>(set);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto* data = static_cast<BYTE*>(deviceInfoData);
    DWORD cb = data ? DWORD(data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24) : 0;
    if (cb != 28 && cb != 32) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (index >= s->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    win32::PutDeviceInstance(data, index + 1);
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, LPVOID deviceInfoData, DWORD property, PDWORD type,
                                       LPBYTE buffer, DWORD size, PDWORD required) {
    auto s = win32::LookupHandleAs<win32::DeviceInfoSet>(set);
    if (!s || !deviceInfoData) {
        SetLastError(s ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const win32::SetupDevice* device = win32::DeviceOf(*s, deviceInfoData);
    if (!device) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    const win32::SetupDevice& d = *device;
    std::string value;
    if (property == SPDRP_PHYSICAL_DEVICE_OBJECT_NAME)
        value = d.objectName;
    else if (property == SPDRP_DEVICEDESC)
        value = d.description;
    else {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // The count includes the NUL: "\Device\00000001" has 16 characters and needs 17 bytes. It goes
    // to *required even when the buffer is null or too small, so a caller can ask for the size
    // first.
    DWORD needed = DWORD(value.size() + 1);
    if (required) *required = needed;
    if (type) *type = REG_SZ;
    if (!buffer || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(buffer, value.c_str(), needed);
    return TRUE;
}

HKEY SetupDiOpenDevRegKey(HDEVINFO set, LPVOID deviceInfoData, DWORD scope, DWORD profile, DWORD keyType,
                          DWORD desired) {
    // Failure is INVALID_HANDLE_VALUE, not null, so testing the result against zero would miss it.
    const HKEY failed = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
    auto s = win32::LookupHandleAs<win32::DeviceInfoSet>(set);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return failed;
    }
    const win32::SetupDevice* d = win32::DeviceOf(*s, deviceInfoData);
    if (!d || (scope != DICS_FLAG_GLOBAL && scope != DICS_FLAG_CONFIGSPECIFIC) ||
        (keyType != DIREG_DEV && keyType != DIREG_DRV)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return failed;
    }
    // Only the hardware key of a device is modelled.
    if (keyType != DIREG_DEV || !d->hardwareKey) {
        SetLastError(ERROR_KEY_DOES_NOT_EXIST);
        return failed;
    }
    return win32::NewValueKey(*d->hardwareKey);
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    // The type is checked before the release, so a handle of another kind is left open instead of
    // being closed by mistake.
    if (!win32::LookupHandleAs<win32::DeviceInfoSet>(set) || !win32::ReleaseHandle(set)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, LPVOID deviceInfoData, const GUID* interfaceGuid, DWORD index,
                                 LPVOID interfaceData) {
    auto s = win32::LookupHandleAs<win32::DeviceInfoSet>(set);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto* data = static_cast<BYTE*>(interfaceData);
    const DWORD cb = data ? win32::Dword(data) : 0;
    // Interfaces are listed by class only, so deviceInfoData, which would narrow the list to one
    // device, must be null.
    if (deviceInfoData || !interfaceGuid || (cb != 28 && cb != 32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Another class and an index past the end look alike to the caller: both end the enumeration.
    // So does a set made without DIGCF_DEVICEINTERFACE, which has no paths.
    if (!win32::SameGuid(*interfaceGuid, s->interfaceClass) || index >= s->interfacePaths.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    // cbSize, the interface class, flags (1: active) and the reserved
    // field, which here holds the interface's number from 1.
    memset(data + 4, 0, cb - 4);
    const GUID& g = *interfaceGuid;
    // The GUID is written field by field in little-endian order. With Data1 0x72631E54, bytes 4 to
    // 7 become 54 1E 63 72; Data4 is a byte array and is copied as it is.
    for (int i = 0; i < 4; ++i) data[4 + i] = BYTE(g.Data1 >> (8 * i));
    data[8] = BYTE(g.Data2);
    data[9] = BYTE(g.Data2 >> 8);
    data[10] = BYTE(g.Data3);
    data[11] = BYTE(g.Data3 >> 8);
    memcpy(data + 12, g.Data4, 8);
    data[20] = 1;
    // Counted from 1 so that a zeroed record is not taken for the first interface. At offset 24 it
    // fits both record sizes, and SetupDiGetDeviceInterfaceDetailA reads it there.
    const DWORD number = index + 1;
    for (int i = 0; i < 4; ++i) data[24 + i] = BYTE(number >> (8 * i));
    return TRUE;
}

// Meant to be called twice: first with a null detail, which fails with ERROR_INSUFFICIENT_BUFFER
// but sets *required, then with a buffer of that size whose cbSize is filled in.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, LPVOID interfaceData, LPVOID detail, DWORD detailSize,
                                      PDWORD required, LPVOID deviceInfoData) {
    auto s = win32::LookupHandleAs<win32::DeviceInfoSet>(set);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const auto* data = static_cast<const BYTE*>(interfaceData);
    const DWORD cb = data ? win32::Dword(data) : 0;
    if (cb != 28 && cb != 32) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD number = win32::Dword(data + 24);
    if (number == 0 || number > s->interfacePaths.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The interface's device, also when the detail does not fit (a first
    // call that asks the size).
    if (deviceInfoData) {
        // Batteries and HID devices have no entry here, so device is -1 and the call fails; for
        // their interfaces deviceInfoData must be null.
        const int device = number <= s->interfaceDevices.size() ? s->interfaceDevices[number - 1] : -1;
        if (device < 0 || !win32::PutDeviceInstance(static_cast<BYTE*>(deviceInfoData), DWORD(device + 1))) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    const std::string& path = s->interfacePaths[number - 1];
    // A path of 20 characters needs 4 + 20 + 1 = 25 bytes. The record's cbSize stays 5 or 8
    // whatever the length of the path.
    const DWORD needed = DWORD(kDeviceInterfaceDetailPathOffset + path.size() + 1);
    if (required) *required = needed;
    if (!detail) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* out = static_cast<BYTE*>(detail);
    // cbSize is read only if the buffer holds 4 bytes; a shorter buffer counts as 0 and ends in
    // ERROR_INVALID_USER_BUFFER.
    const DWORD detailCb = detailSize >= 4 ? win32::Dword(out) : 0;
    if (detailCb != kDeviceInterfaceDetailSize32 && detailCb != 8) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (detailSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(out + kDeviceInterfaceDetailPathOffset, path.c_str(), path.size() + 1);
    return TRUE;
}

namespace win32::exports {
// Appends its rows and keeps those already in the table; each pairs a module and function name
// with the function that serves it.
void Devices(ExportTable& t) {
    //           module      name                                   function
    t.push_back({"kernel32", "DeviceIoControl", KELO_PROC(DeviceIoControl)});
    t.push_back({"kernel32", "GetDevicePowerState", KELO_PROC(GetDevicePowerState), {5, 0}, false});
    t.push_back({"setupapi", "SetupDiGetClassDevsA", KELO_PROC(SetupDiGetClassDevsA)});
    t.push_back({"setupapi", "SetupDiEnumDeviceInfo", KELO_PROC(SetupDiEnumDeviceInfo)});
    t.push_back({"setupapi", "SetupDiGetDeviceRegistryPropertyA", KELO_PROC(SetupDiGetDeviceRegistryPropertyA)});
    t.push_back({"setupapi", "SetupDiDestroyDeviceInfoList", KELO_PROC(SetupDiDestroyDeviceInfoList)});
    t.push_back({"setupapi", "SetupDiOpenDevRegKey", KELO_PROC(SetupDiOpenDevRegKey)});
    t.push_back({"setupapi", "SetupDiEnumDeviceInterfaces", KELO_PROC(SetupDiEnumDeviceInterfaces)});
    t.push_back({"setupapi", "SetupDiGetDeviceInterfaceDetailA", KELO_PROC(SetupDiGetDeviceInterfaceDetailA)});
}
}  // namespace win32::exports
