// The monitors whose readings the firmware describes: the ACPI thermal
// zones and embedded-controller objects (acpi_thermal.cpp), and the
// processor current and voltage registers a Gigabyte firmware names in its
// "ESDT" block (gigabyte_des.cpp).
#pragma once

#include <cstdint>

#include "sdk/core/list.h"
#include "sdk/hwmon/hardware_monitor.h"

class CACPIInterface;
class CACPITreeNode;
class CSensor;

// One source of an ACPI monitor: exactly one of the node copies is set.
struct _stACPISensor {
    CSensor* temperature = nullptr;  // root-owned
    CSensor* fan = nullptr;          // root-owned
    CACPITreeNode* zoneObject = nullptr;  // owned: a thermal zone's _TMP
    CACPITreeNode* ecObject = nullptr;    // owned: an embedded-controller temperature object
    CACPITreeNode* atkObject = nullptr;   // owned: "TMPR" under "ATKD"
};

class CACPIHardwareMonitor : public CHardwareMonitor {
public:
    explicit CACPIHardwareMonitor(CACPIInterface* acpi);
    ~CACPIHardwareMonitor() override;
    // Builds the sensors once: 1 when at least one was made (and on a
    // second call), else 0.
    int Init() override;
    // Evaluates every entry's object; always 1.
    int ReadSensors() override;

    CTList<_stACPISensor>* entries = nullptr;  // owned
    CACPIInterface* acpi;                      // not owned
    int initialised = 0;

private:
    _stACPISensor* AddEntry();
    // One temperature entry on a copy of `object`, named `sensorName`.
    void AddTemperature(CACPITreeNode* object, bool zone, int channel, const char* sensorName);
};

// Processor current, voltage and power from two registers of an index/data
// window the firmware's ESDT block names.
class Gigabyte_DES_HardwareMonitor : public CHardwareMonitor {
public:
    explicit Gigabyte_DES_HardwareMonitor(const uint8_t* esdt);
    int Init() override;
    int ReadSensors() override;

    const uint8_t* esdt;  // the ACPI interface's block (48 bytes)
    CSensor* current = nullptr;
    CSensor* voltage = nullptr;
    CSensor* power = nullptr;
};
