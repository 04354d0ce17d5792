// The battery device class: its device interfaces (SetupAPI), the device
// paths they name, and the battery I/O controls with the records they
// carry. Each record is a little-endian byte layout; the library builds its
// requests with these codecs and the layer reads them with the same ones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/devices.h"
#include "platform/win32/types.h"

#define IOCTL_BATTERY_QUERY_TAG 0x00294040u
#define IOCTL_BATTERY_QUERY_INFORMATION 0x00294044u
#define IOCTL_BATTERY_QUERY_STATUS 0x0029404Cu

// Capabilities of BATTERY_INFORMATION.
#define BATTERY_SYSTEM_BATTERY 0x80000000u
#define BATTERY_CAPACITY_RELATIVE 0x40000000u
#define BATTERY_IS_SHORT_TERM 0x20000000u

// PowerState of BATTERY_STATUS.
#define BATTERY_POWER_ON_LINE 0x00000001u
#define BATTERY_DISCHARGING 0x00000002u
#define BATTERY_CHARGING 0x00000004u

#define BATTERY_UNKNOWN_CAPACITY 0xFFFFFFFFu
#define BATTERY_UNKNOWN_VOLTAGE 0xFFFFFFFFu
#define BATTERY_UNKNOWN_RATE 0x80000000u

// Information levels of IOCTL_BATTERY_QUERY_INFORMATION.
#define BatteryInformation 0u
#define BatteryDeviceName 4u
#define BatteryManufactureName 6u
#define BatteryUniqueID 7u
#define BatterySerialNumber 8u

// {72631E54-78A4-11D0-BCF7-00AA00B7B32A}
constexpr GUID GUID_DEVCLASS_BATTERY = {0x72631E54, 0x78A4, 0x11D0, {0xBC, 0xF7, 0x00, 0xAA, 0x00, 0xB7, 0xB3, 0x2A}};

namespace battery {

// BATTERY_QUERY_INFORMATION: tag, level, at-rate.
struct QueryInformation {
    static constexpr size_t kSize = 12;
    uint32_t tag = 0, level = 0, atRate = 0;
    void Encode(uint8_t* out) const;
    static bool Decode(const void* in, size_t size, QueryInformation* out);
};

// BATTERY_INFORMATION.
struct Information {
    static constexpr size_t kSize = 36;
    uint32_t capabilities = 0;
    uint8_t technology = 0;  // 1 rechargeable
    char chemistry[4] = {};
    uint32_t designedCapacity = 0, fullChargedCapacity = 0;
    uint32_t defaultAlert1 = 0, defaultAlert2 = 0, criticalBias = 0, cycleCount = 0;
    void Encode(uint8_t* out) const;
    static bool Decode(const void* in, size_t size, Information* out);
};

// BATTERY_WAIT_STATUS.
struct WaitStatus {
    static constexpr size_t kSize = 20;
    uint32_t tag = 0, timeout = 0, powerState = 0, lowCapacity = 0, highCapacity = 0;
    void Encode(uint8_t* out) const;
    static bool Decode(const void* in, size_t size, WaitStatus* out);
};

// BATTERY_STATUS: capacity in mWh (percent for a relative battery), voltage in mV.
struct Status {
    static constexpr size_t kSize = 16;
    uint32_t powerState = 0, capacity = 0, voltage = 0;
    int32_t rate = 0;
    void Encode(uint8_t* out) const;
    static bool Decode(const void* in, size_t size, Status* out);
};

}  // namespace battery

namespace win32 {

// UTF-8 into UTF-16LE with a terminating NUL, as the battery and HID
// classes hand out device texts; a malformed byte becomes U+FFFD.
std::vector<uint8_t> Utf16le(const std::string& text);

// The device-interface paths of the machine's system batteries, in order.
std::vector<std::string> BatteryInterfacePaths();
// The battery devices, by the path without its "\\?\" prefix: false when the
// name is no battery's; else *object is the open device, or null with the
// reason in *error.
bool OpenBatteryDevice(const std::string& name, std::shared_ptr<DeviceObject>* object, DWORD* error);

}  // namespace win32
