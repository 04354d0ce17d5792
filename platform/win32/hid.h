// The HID class: device interfaces of the HID class (SetupAPI), the device
// paths they name, and the HID library (HID.dll) over the machine's raw HID
// devices. Records are little-endian byte layouts (hid_descriptor.h has
// HIDP_CAPS and HIDP_VALUE_CAPS; HIDD_ATTRIBUTES is below).
//
// A handle of a HID device moves reports: HidD_GetFeature, HidD_GetInputReport
// and HidD_SetOutputReport on the control pipe, ReadFile and WriteFile (plain
// or overlapped) on the interrupt pipe, each report with its id in byte 0.
// An answer shorter than its report is no answer: the call fails, and an
// overlapped read ends with an error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/devices.h"
#include "platform/win32/hid_descriptor.h"
#include "platform/win32/types.h"

// {4D1E55B2-F16F-11CF-88CB-001111000030}
constexpr GUID GUID_DEVINTERFACE_HID = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

using BOOLEAN = uint8_t;
using NTSTATUS = LONG;
using PHIDP_PREPARSED_DATA = struct HIDP_PREPARSED_DATA__*;
using HIDP_REPORT_TYPE = int;
#define HidP_Input 0
#define HidP_Output 1
#define HidP_Feature 2
#define HIDP_STATUS_SUCCESS (NTSTATUS(hid::kStatusSuccess))

namespace hid {

// HIDD_ATTRIBUTES: Size (12), vendor, product, version.
struct Attributes {
    static constexpr size_t kSize = 12;
    uint32_t size = kSize;
    uint16_t vendor = 0, product = 0, version = 0;
    void Encode(uint8_t* out) const;
    static bool Decode(const void* in, size_t size, Attributes* out);
};

}  // namespace hid

void HidD_GetHidGuid(GUID* guid);
// attributes: a HIDD_ATTRIBUTES record whose Size the caller set to 12.
BOOLEAN HidD_GetAttributes(HANDLE device, PVOID attributes);
// Strings in UTF-16, `bytes` long at most; terminated only when the
// terminator fits.
BOOLEAN HidD_GetManufacturerString(HANDLE device, PVOID buffer, ULONG bytes);
BOOLEAN HidD_GetProductString(HANDLE device, PVOID buffer, ULONG bytes);
BOOLEAN HidD_GetIndexedString(HANDLE device, ULONG index, PVOID buffer, ULONG bytes);
BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* data);
BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data);
// buffer[0] holds the report id; `length` at least that report's length.
BOOLEAN HidD_GetFeature(HANDLE device, PVOID buffer, ULONG length);
BOOLEAN HidD_GetInputReport(HANDLE device, PVOID buffer, ULONG length);
BOOLEAN HidD_SetOutputReport(HANDLE device, PVOID buffer, ULONG length);

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA data, PVOID caps);
// *length: in, how many 72-byte records valueCaps holds; out, how many were
// written (all that match: HIDP_STATUS_BUFFER_TOO_SMALL when they did not fit).
NTSTATUS HidP_GetValueCaps(HIDP_REPORT_TYPE type, PVOID valueCaps, PUSHORT length, PHIDP_PREPARSED_DATA data);
// Usage page, link collection and usage 0 match any.
NTSTATUS HidP_GetSpecificValueCaps(HIDP_REPORT_TYPE type, USHORT usagePage, USHORT link, USHORT usage, PVOID valueCaps,
                                   PUSHORT length, PHIDP_PREPARSED_DATA data);
// *length: in, how many 8-byte HIDP_DATA records `list` holds; out, how many
// were written.
NTSTATUS HidP_GetData(HIDP_REPORT_TYPE type, PVOID list, PULONG length, PHIDP_PREPARSED_DATA data, PVOID report,
                      ULONG reportLength);
NTSTATUS HidP_GetUsageValue(HIDP_REPORT_TYPE type, USHORT usagePage, USHORT link, USHORT usage, PULONG value,
                            PHIDP_PREPARSED_DATA data, PVOID report, ULONG reportLength);

namespace win32 {

// The interface paths of the machine's HID devices whose descriptor the
// class accepts, in the machine's order.
std::vector<std::string> HidInterfacePaths();
// The HID devices, by the path without its "\\?\" prefix: false when the
// name is no HID device's; else *object is the open device, or null with
// the reason in *error.
bool OpenHidDevice(const std::string& name, const DeviceOpenRequest& request, std::shared_ptr<DeviceObject>* object,
                   DWORD* error);

}  // namespace win32
