// Monitors of USB HID devices other than UPS batteries (battery.h): the
// ESA devices, which describe their sensors in their report descriptor,
// and the Gigabyte ODIN power supply, which answers commands on its
// interrupt pipe.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/core/list.h"
#include "sdk/hwmon/hardware_monitor.h"
#include "sdk/hwmon/hid_api.h"

class CSensor;
class CTemperatureSensor;
class WIN32_HID_RegisterSpace;

// One calibration point of an ESA temperature input: the reading at a
// known temperature.
class CTemperaturePoint {
public:
    virtual ~CTemperaturePoint() {}
    float value = 0.0f;  // degrees Celsius
    int raw = 0;
};

// An ESA temperature input and how its reading becomes degrees: by the
// device's calibration points when it has some, else by its logical and
// physical ranges.
class ESATemperatureSensor {
public:
    virtual ~ESATemperatureSensor();
    // A reading of 768 or more is no reading.
    void SetRaw(int a);

    CTemperatureSensor* sensor = nullptr;     // root-owned
    CTList<CTemperaturePoint>* points = nullptr;  // owned, or null
    float logicalMin = -1.0f, logicalMax = -1.0f, physicalMin = -1.0f, physicalMax = -1.0f;
};

class NVIDIA_ESA_HardwareMonitor : public CHardwareMonitor {
public:
    explicit NVIDIA_ESA_HardwareMonitor(int monitorType);
    ~NVIDIA_ESA_HardwareMonitor() override;
    int Init() override;
    int ReadSensors() override;
    int SetControlValue(int index, int sensorClass, float percent) override;
    void Release() override;

    const hid::ValueCaps* FindFeatureCaps(uint16_t page, uint16_t linkUsage, uint16_t usage) const;
    const hid::ValueCaps* FindOutputCaps(const hid::ValueCaps& input) const;
    const hid::ValueCaps* FindInputCaps(uint32_t sensorCode) const;
    ESATemperatureSensor* FindTemperatureSensor(uint32_t code) const;

    HidApi hidLibrary;
    char devicePath[512] = {};
    hid::Caps caps;
    std::vector<hid::ValueCaps> inputCaps, outputCaps, featureCaps;
    std::vector<uint8_t> outputData;  // the current value of every output data index
    CTList<ESATemperatureSensor>* esaTemperatureSensors;

private:
    bool HasEntryPoints() const;
    bool ReadFeature(HANDLE device, PHIDP_PREPARSED_DATA data, const hid::ValueCaps& entry, uint32_t* out) const;
    void MakeSensors(HANDLE device, PHIDP_PREPARSED_DATA data);
};

// The ODIN commands: the byte after the report id of an output report.
enum ODIN_COMMAND : uint8_t {
    ODIN_VOLTAGES = 1,
    ODIN_CURRENTS = 2,
    ODIN_FANS = 3,
    ODIN_TEMPERATURES = 4,
    ODIN_PSU_TEMPERATURE = 5,
    ODIN_CURRENT_ZERO = 0x12,
    ODIN_CURRENT_FULL_SCALE = 0x13,
};

class Gigabyte_ODIN_HardwareMonitor : public CHardwareMonitor {
public:
    Gigabyte_ODIN_HardwareMonitor();
    int Init() override;
    int ReadSensors() override;
    // The output report, then (when it went out) the answer; 0 without a space.
    int Transact(const uint8_t* output, uint8_t* input);

    CSensor* voltages[8] = {};
    CSensor* currents[6] = {};
    CSensor* temperatures[5] = {};
    CSensor* fans[2] = {};
    CSensor* powers[7] = {};
    float currentZero[6] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    float currentSlope[6] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    HANDLE mutex = nullptr;

private:
    WIN32_HID_RegisterSpace* Space() const;
    // One command; the answer's data bytes (d1 at [1]) in *answer, false
    // when it was not answered whole.
    bool Command(ODIN_COMMAND command, std::vector<uint8_t>* answer);
    bool Take();
};
