// Display devices: user32's enumeration of the machine's display adapters
// (the Machine's display devices, platform/machine/machine.h).
#pragma once

#include "platform/win32/types.h"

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
