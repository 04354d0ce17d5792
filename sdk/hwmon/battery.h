// Batteries: a CBattery device per battery in the root's device list, and
// the monitors that fill its sensors. A system battery is read through the
// battery class I/O controls of its device interface, on a fresh handle for
// every pass.
#pragma once

#include <vector>

#include "sdk/core/device.h"
#include "sdk/hwmon/hid_api.h"
#include "sdk/hwmon/hardware_monitor.h"

class CCapacitySensor;
class CVoltageSensor;
class CLevelSensor;
class CCounterSensor;
class CTemperatureSensor;

// One battery; the battery monitor sets the sensors (root-owned), null when absent.
class CBattery : public CCompositeDevice {
public:
    explicit CBattery(const char* name);
    const char* GetName() override { return name; }

    CSensor* designCapacity = nullptr;      // mWh
    CSensor* fullChargeCapacity = nullptr;  // mWh
    CSensor* currentCapacity = nullptr;     // mWh
    CSensor* voltage = nullptr;             // V
    CSensor* wearLevel = nullptr;           // percent
    CSensor* chargeLevel = nullptr;         // percent
    CSensor* cycleCount = nullptr;
    char name[256];
    char serialNumber[256] = {};
    char manufacturer[256] = {};
    char uniqueId[256] = {};
    char chemistry[128] = {};
};

// The common base of battery and UPS monitors; reads nothing itself.
class CBatteryHardwareMonitor : public CHardwareMonitor {
public:
    explicit CBatteryHardwareMonitor(const char* name);
    int Init() override { return 1; }
    int ReadSensors() override { return 1; }
};

// A system battery of the battery device class, reached by its
// device-interface path.
class RemovableBatteryHardwareMonitor : public CBatteryHardwareMonitor {
public:
    explicit RemovableBatteryHardwareMonitor(const char* name);
    // Reads the battery's texts and chemistry into the owner, then the readings.
    int Init() override;
    int ReadSensors() override;

    CCapacitySensor* designCapacity = nullptr;
    CCapacitySensor* fullChargeCapacity = nullptr;
    CCapacitySensor* currentCapacity = nullptr;
    CVoltageSensor* voltage = nullptr;
    CLevelSensor* wearLevel = nullptr;
    CLevelSensor* chargeLevel = nullptr;
    CCounterSensor* cycleCount = nullptr;
    char devicePath[512] = {};

private:
    CBattery* Battery() const;
};

// A UPS that presents itself as a USB HID power device: battery voltage and
// temperature, load and remaining capacity from feature reports of the
// power-device (0x84) and battery-system (0x85) pages, on a fresh handle
// for every pass.
class APC_UPS_BatteryHardwareMonitor : public CBatteryHardwareMonitor {
public:
    explicit APC_UPS_BatteryHardwareMonitor(const char* name);
    int Init() override;
    int ReadSensors() override;
    void Release() override;

    // 10^n for a HID unit exponent: 0-7 as they stand, 8-15 the negative
    // exponents -8 to -1; anything else 1.
    static float UnitExponentFactor(uint32_t n);
    // The first feature entry of that page whose usage or usage range holds
    // the usage, or null.
    const hid::ValueCaps* FindValueCaps(uint16_t usagePage, uint16_t usage) const;
    // The usage's value and its unit-exponent factor; 0 when it cannot be read.
    int ReadUsage(HANDLE device, PHIDP_PREPARSED_DATA data, uint16_t usagePage, uint16_t usage, uint32_t* value,
                  float* factor);

    CVoltageSensor* batteryVoltage = nullptr;
    CTemperatureSensor* batteryTemperature = nullptr;
    CLevelSensor* powerLoad = nullptr;
    CLevelSensor* remainingCapacity = nullptr;
    int nominalPower = -1;
    HidApi hidLibrary;
    std::vector<hid::ValueCaps> valueCaps;
    hid::Caps caps;
    char devicePath[512] = {};

private:
    // Opens the device, reads its caps and feature entries and hands them
    // to `read`; false when any step fails.
    template <class F>
    bool WithDevice(F read);
};
