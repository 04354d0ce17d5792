// The sensors of one display API on one graphics adapter: temperatures,
// voltages, fans and fan level, loads, performance-limit flags, power and
// clocks, each created the first time the API answers it and attached to
// the adapter as well. One monitor runs per adapter and serving API.
#pragma once

#include "sdk/hwmon/hardware_monitor.h"

class CDisplayAdapter;
class CDisplayAPI;

// The sensor table's rows (display_api_monitor.cpp), one reference each.
constexpr int kDisplaySensorCount = 29;

class CDisplayAPIHardwareMonitor : public CHardwareMonitor {
public:
    // Reads with DISPLAY_FLAG_LIVE_SENSORS until its creator gives it the
    // display interface's options.
    CDisplayAPIHardwareMonitor(CDisplayAdapter* adapter, CDisplayAPI* api);

    // Reads once; 1 when that reading found anything. Later calls read no more.
    int Init() override;
    // Nothing unless the options carry DISPLAY_FLAG_LIVE_SENSORS.
    int ReadSensors() override;
    // The base report, then the graphics, memory and processor clocks.
    void ReportSensors(CDiagnosticWriter* writer) override;

    CSensor* GetDisplaySensor(int row) const { return row >= 0 && row < kDisplaySensorCount ? readings[row] : nullptr; }

    CDisplayAdapter* adapter;  // also the base owner
    CSensor* readings[kDisplaySensorCount] = {};  // by table row, null until first answered
    CDisplayAPI* api;
    int initState = -1;  // -1 not yet read, 1 sensors found, 0 none

private:
    CSensor* Reading(int row);
    void Store(int row, float value, bool keepRaw = true);
};
