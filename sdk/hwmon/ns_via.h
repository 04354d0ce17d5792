// The National Semiconductor monitors (LM63, LM87 and the PC87366's three
// banked blocks) and the VIA ones (the hardware monitor inside the 686A/B
// south bridge and the VT1211 super-I/O), with the creators the factory and
// the probes call.
#pragma once

#include <cstdint>

#include "sdk/hwmon/winbond.h"

struct MonitorArgs;
class CRegisterSpace;
class CSensor;

// A local and a remote diode, both signed bytes: the LM63's and the ADM1033's.
inline constexpr SensorLabelEntry kLocalRemoteTemperatures[] = {
    // label     code                mode
    {"Local", label::Temp(0), 1},
    {"Remote", label::Temp(1), 1},
    label::kSensorEnd,
};

// The LM63: two temperatures (local at 0x00, remote at 0x01) and a 16-bit
// tachometer count. The ADM1021 and its clones read their two temperatures
// the same way and have no tachometer (tachometer false).
class NS_LM63_HardwareMonitor : public winbond::CWinbondMonitor {
public:
    NS_LM63_HardwareMonitor();
    int Init() override;
    int ReadSensors() override;

protected:
    NS_LM63_HardwareMonitor(int monitorId, const char* chipName, bool tachometer);

private:
    // The tachometer count (0x47 high, 0x46 low with its two alarm bits
    // masked); false unless both bytes were read.
    bool ReadTachometer(int* count);
    // A count of 0 or all ones (0xFFFC once masked) is a missing fan.
    static bool FanPresent(int count) { return count != 0 && count != 0xFFFC; }

    bool tachometer_;
    CSensor* temps_[2] = {};
    CSensor* fan_ = nullptr;
};

// The hardware monitor of the 686A/B south bridge, on its port window.
class VIA_686AB_HardwareMonitor : public winbond::CWinbondMonitor {
public:
    VIA_686AB_HardwareMonitor();
    int Init() override;
    int ReadSensors() override;
    // Thousandths of a degree from the 10-bit reading (8 bits of the main
    // register, two low bits from 0x49 / 0x4B), interpolated in the
    // thermistor table.
    static int TemperatureFromRaw(int raw10);

private:
    // One register of the block; false when the port read failed.
    bool ReadRegister(int reg, uint8_t* out);

    CSensor* voltages_[5] = {};
    CSensor* temps_[3] = {};
    CSensor* fans_[2] = {};
};

// The factory's creators.
CHardwareMonitor* NewNSLM63(const MonitorArgs&);
CHardwareMonitor* NewNSLM87(const MonitorArgs&);
CHardwareMonitor* NewVIAVT1211(const MonitorArgs&);
// The PC87366 on the fan block it is given and the voltage and temperature
// blocks of the super-I/O record that holds it (banked spaces; a block the
// chip does not decode is null and reads nothing).
CHardwareMonitor* NewNSPC87366(const MonitorArgs&);
