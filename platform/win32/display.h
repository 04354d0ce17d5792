// Display devices: user32's enumeration of the machine's display adapters
// (the Machine's display devices, platform/machine/machine.h), and gdi32's
// kernel-mode display thunks over the Machine's display-adapter interfaces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/privileges.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/types.h"

// The device-interface class of display adapters,
// {1CA05180-A699-450A-9A0C-DE4FBE3DDD89}.
constexpr GUID GUID_DISPLAY_DEVICE_ARRIVAL = {0x1CA05180, 0xA699, 0x450A, {0x9A, 0x0C, 0xDE, 0x4F, 0xBE, 0x3D, 0xDD, 0x89}};
// The device class of monitors, {4D36E96E-E325-11CE-BFC1-08002BE10318}.
constexpr GUID GUID_DEVCLASS_MONITOR = {0x4D36E96E, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

#define DISPLAY_DEVICE_ATTACHED_TO_DESKTOP 0x00000001u
#define DISPLAY_DEVICE_PRIMARY_DEVICE 0x00000004u
#define DISPLAY_DEVICE_MIRRORING_DRIVER 0x00000008u

// The 424-byte record; cb must hold its size before the call. Every text
// comes back terminated within its field.
struct DISPLAY_DEVICEA {
    DWORD cb;
    CHAR DeviceName[32];
    CHAR DeviceString[128];
    DWORD StateFlags;
    CHAR DeviceID[128];
    CHAR DeviceKey[128];
};
static_assert(sizeof(DISPLAY_DEVICEA) == 424);
using PDISPLAY_DEVICEA = DISPLAY_DEVICEA*;

// With a null device: the index-th display adapter. FALSE past the last one
// and for a record whose cb is too small; the monitors of one adapter
// (device given) are not modelled and answer FALSE.
BOOL EnumDisplayDevicesA(LPCSTR device, DWORD index, PDISPLAY_DEVICEA out, DWORD flags);

// ---------------------------------------------------------------- display thunks
// An adapter opened by the thunks is a 32-bit handle of their own, not a
// kernel object; the statistics are asked by the adapter's LUID.
using D3DKMT_HANDLE = UINT;

#define STATUS_INVALID_PARAMETER (static_cast<NTSTATUS>(0xC000000D))
#define STATUS_OBJECT_NAME_NOT_FOUND (static_cast<NTSTATUS>(0xC0000034))
#define STATUS_DEVICE_REMOVED (static_cast<NTSTATUS>(0xC00002B6))
#define STATUS_NOT_SUPPORTED (static_cast<NTSTATUS>(0xC00000BB))

struct D3DKMT_OPENADAPTERFROMDEVICENAME {
    LPCWSTR pDeviceName;  // the interface path
    D3DKMT_HANDLE hAdapter;
    LUID AdapterLuid;
};
struct D3DKMT_CLOSEADAPTER {
    D3DKMT_HANDLE hAdapter;
};
// Adapter information: the buffer must have exactly the size of its type.
#define KMTQAITYPE_ADAPTERADDRESS 6u       // 12 bytes: bus, device, function
#define KMTQAITYPE_DRIVERVERSION 13u       // 4 bytes: the display driver model's version
#define KMTQAITYPE_UMDRIVERVERSION 18u     // 8 bytes: the driver's file version
struct D3DKMT_QUERYADAPTERINFO {
    D3DKMT_HANDLE hAdapter;
    UINT Type;
    PVOID pPrivateDriverData;
    UINT PrivateDriverDataSize;
};
// The statistics query is one 800-byte record of the 32-bit program; the
// codecs below read and write its fields.
struct D3DKMT_QUERYSTATISTICS {
    BYTE raw[800];
};

NTSTATUS D3DKMTOpenAdapterFromDeviceName(D3DKMT_OPENADAPTERFROMDEVICENAME* open);
NTSTATUS D3DKMTCloseAdapter(const D3DKMT_CLOSEADAPTER* close);
NTSTATUS D3DKMTQueryAdapterInfo(const D3DKMT_QUERYADAPTERINFO* query);
NTSTATUS D3DKMTQueryStatistics(D3DKMT_QUERYSTATISTICS* query);

namespace d3dkmt {

constexpr size_t kStatisticsSize = sizeof(D3DKMT_QUERYSTATISTICS);
static_assert(kStatisticsSize == 800);

enum StatisticsType : uint32_t {
    kStatisticsAdapter = 0,
    kStatisticsSegment = 3,
    kStatisticsNode = 5,
};

// The request: type at 0, the adapter's LUID at 4 and 8, the process
// handle at 12, the segment or node id at 792. Encode zeroes the record
// first, result area included.
struct StatisticsQuery {
    uint32_t type = 0, luidLow = 0, luidHigh = 0, process = 0, argument = 0;
    void Encode(uint8_t* record) const;
    static StatisticsQuery Decode(const uint8_t* record);
};

// The answers, in the result area from 16.
struct AdapterStatistics {  // type 0
    uint32_t segmentCount = 0, nodeCount = 0;
    void Encode(uint8_t* record) const;
    static AdapterStatistics Decode(const uint8_t* record);
};
// Type 3. Windows 8 (6.2) and later: the commit limit at 16, the resident
// bytes at 32 (64 bits each), the aperture flag at 56; before: 32 bits each
// at 16 and 24, the flag at 48.
struct SegmentStatistics {
    uint64_t commitLimit = 0, resident = 0;
    uint32_t aperture = 0;
    void Encode(uint8_t* record, bool windows8Layout) const;
    static SegmentStatistics Decode(const uint8_t* record, bool windows8Layout);
};
struct NodeStatistics {  // type 5: the running time in 100 ns units at 16
    uint64_t runningTime = 0;
    void Encode(uint8_t* record) const;
    static NodeStatistics Decode(const uint8_t* record);
};

// Adapter information records.
struct AdapterAddress {  // type 6
    static constexpr size_t kSize = 12;
    uint32_t bus = 0, device = 0, function = 0;
    void Encode(uint8_t* out) const;
    static AdapterAddress Decode(const uint8_t* in);
};

}  // namespace d3dkmt
