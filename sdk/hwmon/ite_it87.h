// The environment controller of ITE IT87xx / IT86xx super-I/O chips: eight
// voltage inputs and the battery, three or six temperatures, five fan
// tachometers and three PWM outputs (automatic or manual), and on one board
// family a noise level wired to voltage input 3.
#pragma once

#include "sdk/hwmon/hardware_monitor.h"

class CConfigMode;
class CVoltageSensor;
class CTemperatureSensor;
class CFanPwmSensor;
class CFanSensor;
class CNoiseSensor;
struct IteChipRow;

class ITE_IT87_HardwareMonitor : public CHardwareMonitor {
public:
    // mode: the super-I/O chip's configuration mode (not owned, may be null).
    ITE_IT87_HardwareMonitor(CConfigMode* mode, int chipCode);
    ~ITE_IT87_HardwareMonitor() override {}

    int ReadSensors() override;
    int Init() override;
    int SetControlValue(int index, int sensorClass, float value) override;
    int GetFanControlMode(int index, int sensorClass, int* mode) override;
    int SetFanControlMode(int index, int sensorClass, int mode) override;

    // The noise level of a reading of x volts on the noise input.
    static int NoiseLevel(float x);

    CConfigMode* configMode;
    int asusFlag = 0;
    int noiseFlag = 0;
    int fanDivisor[3] = {2, 2, 2};
    int chipCode;
    const IteChipRow& row;  // the chip's registers and default labels
    float voltsPerCount;
    CVoltageSensor* voltages[9] = {};
    CTemperatureSensor* temperatures[6] = {};
    CFanSensor* fans[5] = {};
    CFanPwmSensor* pwms[3] = {};
    CNoiseSensor* noise = nullptr;

private:
    int GetBank();
    int SelectBank(int bank);
    // The duty register (0x15-0x17) of the index-th sensor of the class when
    // it is one of the three PWM sensors, else -1.
    int DutyRegister(int index, int sensorClass) const;
    // Logical device 4's register 0xF3 through the configuration mode:
    // value < 0 keeps the register in asusF3 and clears its bit 2, else
    // writes `value` back.
    void AsusStep(int value);
    void Fans();
    void RangeDivisor(uint8_t divisorRegister, int fan, int shift, int countRegister);
    int asusF3 = -1;
};

CHardwareMonitor* NewITE_IT87(CConfigMode* mode, int chipCode);
