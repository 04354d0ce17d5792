// Devices: "\\.\NAME" opened with CreateFileA, driven with DeviceIoControl
// and closed with CloseHandle. A device exists while some room of the layer
// has made it appear: the service manager does for a started kernel driver
// (the hardware-access driver's inner side is compiled in, platform/qerd),
// other rooms may add devices of their own (drives, batteries ...).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/win32/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/types.h"

// overlapped must be null (synchronous I/O only). The answer's length is
// written to bytesReturned.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD bytesReturned, LPVOID overlapped);

// SetupAPI, as far as the program uses it: the device-information set of
// an enumerator or a class. The machine's devices known here are the ACPI
// hardware abstraction layer ("ACPI_HAL", NT only), whose physical-device-
// object name the driver takes to find the ACPI namespace, the present
// monitors (their class, display.h), whose hardware keys hold their EDID,
// and the devices behind the battery and display-adapter interfaces.
using HDEVINFO = HANDLE;
#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_DEVICEINTERFACE 0x00000010u
#define SPDRP_DEVICEDESC 0x00000000u
#define SPDRP_PHYSICAL_DEVICE_OBJECT_NAME 0x0000000Eu
#define REG_SZ 1u
#define DICS_FLAG_GLOBAL 0x00000001u
#define DICS_FLAG_CONFIGSPECIFIC 0x00000002u
#define DIREG_DEV 0x00000001u
#define DIREG_DRV 0x00000002u
constexpr DWORD kDeviceInfoDataSize32 = 28;

// deviceInfoData is an SP_DEVINFO_DATA whose first dword (cbSize) is 28
// (the 32-bit record) or 32 (the 64-bit one); the layer writes the class
// GUID at offset 4 and the device instance at offset 20.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, LPVOID deviceInfoData);
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, LPVOID deviceInfoData, DWORD property, PDWORD type,
                                       LPBYTE buffer, DWORD size, PDWORD required);
// The device's hardware key (DIREG_DEV); INVALID_HANDLE_VALUE with
// ERROR_KEY_DOES_NOT_EXIST when it has none.
HKEY SetupDiOpenDevRegKey(HDEVINFO set, LPVOID deviceInfoData, DWORD scope, DWORD profile, DWORD keyType,
                          DWORD desired);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// Device interfaces of a set made with DIGCF_DEVICEINTERFACE. The interface
// record (SP_DEVICE_INTERFACE_DATA) starts with its cbSize, 28 (32-bit) or
// 32 (64-bit); the detail record (SP_DEVICE_INTERFACE_DETAIL_DATA_A) with
// cbSize 5 (32-bit) or 8 (64-bit), the path at offset 4. The detail call
// also gives the interface's device (deviceInfoData, may be null), even
// when the detail does not fit.
constexpr DWORD kDeviceInterfaceDataSize32 = 28;
constexpr DWORD kDeviceInterfaceDetailSize32 = 5;
constexpr DWORD kDeviceInterfaceDetailPathOffset = 4;
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, LPVOID deviceInfoData, const GUID* interfaceGuid, DWORD index,
                                 LPVOID interfaceData);
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, LPVOID interfaceData, LPVOID detail, DWORD detailSize,
                                      PDWORD required, LPVOID deviceInfoData);

namespace win32 {

// One open handle of a device.
class DeviceObject : public KernelObject {
public:
    DeviceObject* AsDevice() override { return this; }
    // Handles one I/O control: on success answers true with the answer's
    // length in *returned; on failure false with the Windows error in *error.
    virtual bool IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                           DWORD* returned, DWORD* error) = 0;
};

// A device that moves data with ReadFile and WriteFile. A synchronous
// transfer (overlapped null) runs to its end; an overlapped one ends at once
// or stays pending on the record's event until it ends or is cancelled.
// Answers as ReadFile does, with the error set.
class TransferDevice : public DeviceObject {
public:
    virtual BOOL Transfer(bool read, void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) = 0;
    virtual void CancelPending() = 0;
};

// Opens one handle of a device. Answers null with a Windows error in *error
// to refuse the open (ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND ...).
// access, share and flags are CreateFileA's.
struct DeviceOpenRequest {
    DWORD access = 0, share = 0, disposition = 0, flags = 0;
};
using DeviceOpener = std::function<std::shared_ptr<DeviceObject>(const DeviceOpenRequest& request, DWORD* error)>;

// Makes the device NAME appear (names compare without case); replaces an
// earlier opener of that name.
void AddDevice(const std::string& name, DeviceOpener opener);
// Makes it disappear: later opens fail with ERROR_FILE_NOT_FOUND; open
// handles keep working until closed.
void RemoveDevice(const std::string& name);
bool DeviceExists(const std::string& name);

// The drive devices "PhysicalDriveN" and "SCSIn:" of the machine's drive
// facility (drives.cpp): false when the name is neither; else *object is
// the open device, or null with the reason in *error.
bool OpenDriveDevice(const std::string& name, std::shared_ptr<DeviceObject>* object, DWORD* error);
// The Boot Camp driver device "MacHALDriver" when the machine has its SMC
// keys (mac_hal.cpp); false otherwise.
bool OpenMacHalDevice(const std::string& name, std::shared_ptr<DeviceObject>* object, DWORD* error);

// CreateFileA's device branch (name without the "\\.\" prefix).
HANDLE OpenDevice(const std::string& name, const DeviceOpenRequest& request);

}  // namespace win32
