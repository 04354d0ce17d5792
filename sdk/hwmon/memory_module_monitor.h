// Memory-module temperatures: the advanced memory buffer of each FB-DIMM,
// read in the chipset's AMB window, and the thermal sensor of a module
// whose SPD scan found one.
#pragma once

#include "sdk/hwmon/hardware_monitor.h"

class CIOSpace;
class CSensor;

class CMemoryModuleHardwareMonitor : public CHardwareMonitor {
public:
    // "FB-DIMM" with the AMB window, the AMB's channel and position; "DIMM"
    // without a window (0, 0).
    CMemoryModuleHardwareMonitor(const char* name, CIOSpace* window, int channel, int dimm);
    // FB-DIMM form: makes the "core" sensor and gives it to the FB-DDR2
    // module of the channel's record index. DIMM form: nothing to make.
    int Init() override;
    // FB-DIMM form: the AMB's temperature register in half degrees; the
    // DIMM form reads nothing (0), the scan's sensor is read by the scan.
    int ReadSensors() override;
    // Lists a sensor that is already the root's.
    virtual void AttachSensor(CSensor* s);

    CSensor* sensor = nullptr;
    CIOSpace* window;  // the root's
    int channel;
    int dimm;
};
