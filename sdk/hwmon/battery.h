// Batteries: a CBattery device per battery in the root's device list, and
// the monitors that fill its sensors. A system battery is read through the
// battery class I/O controls of its device interface, on a fresh handle for
// every pass.
#pragma once

#include "sdk/core/device.h"
#include "sdk/hwmon/hardware_monitor.h"

class CCapacitySensor;
class CVoltageSensor;
class CLevelSensor;
class CCounterSensor;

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
