// The monitors that read a platform's own sensor interface rather than a
// monitor chip: Asus embedded controllers and board chips, the Dell
// system-management interface, the ThinkPad embedded controller, the
// NVIDIA chipsets' mailbox, the AMD SB6xx/7xx voltage inputs and the Intel
// NUC sensor block. Each class is built in its vendor's room; the interface's
// platform creators (platform_creators.cpp) decide which exist.
#pragma once

#include <cstdint>

#include "sdk/hwmon/embedded_controller.h"
#include "sdk/hwmon/hardware_monitor.h"

class CSensor;
class CPCIDevice;
class CIOSpace;
struct MonitorArgs;

// A new sensor named `name` (cut to the sensor's text field), registered with
// the monitor, the root and the monitor's owner.
CSensor* AddPlatformSensor(CHardwareMonitor* monitor, CSensor* sensor, const char* name);
// The same named by a pattern of its channel ("VIN%d").
CSensor* AddChannelSensor(CHardwareMonitor* monitor, CSensor* sensor, const char* prefix, int channel);

// ------------------------------------------------------------------ Asus (asus_monitors.cpp)

// The embedded controller of the small Asus notebooks, through the 16-bit
// index window at 0x381 (address high), 0x382 (low) and 0x383 (data).
class Asus_eeePC_HardwareMonitor : public CHardwareMonitor {
public:
    Asus_eeePC_HardwareMonitor();
    int Init() override;
    int ReadSensors() override;
    // The fan's duty in percent (0-100); nonzero only when it was written.
    int SetControlValue(int index, int sensorClass, float value) override;
    int GetFanControlMode(int index, int sensorClass, int* mode) override;
    int SetFanControlMode(int index, int sensorClass, int mode) override;
    int ReadIndexed(uint16_t address, uint8_t* out);
    int WriteIndexed(uint16_t address, uint8_t value);

    CSensor* temperature = nullptr;
    CSensor* fan = nullptr;
    CSensor* fanPwm = nullptr;
    CPlatformMutex mutex;

private:
    bool IsPwm(int index, int sensorClass) const;
};

// The ROG board chip, read on the monitor's register space while the ACPI
// global lock keeps the firmware's own accesses out.
class Asus_ROG_HardwareMonitor : public CHardwareMonitor {
public:
    Asus_ROG_HardwareMonitor(const char* chipName = "Asus IROG");
    int Init() override;
    int ReadSensors() override;
    // Reads the chip into the sensors; the base reads nothing.
    virtual int ReadChip() { return 1; }

    CPlatformMutex mutex;

protected:
    // A 16-bit value from two registers (low first); false unless both read.
    bool ReadPair(int lowRegister, int* value);
    // One fan of the family at 0x90/0xA0 + 2i: counts 1-0xFFFD create and set
    // the sensor, any other count stops an existing one.
    void ReadFan(CSensor*& slot, int channel, int lowRegister);
};

class Asus_ROG_38_HardwareMonitor : public Asus_ROG_HardwareMonitor {
public:
    Asus_ROG_38_HardwareMonitor();
    int ReadChip() override;
    CSensor* voltage[8] = {};
    CSensor* fan[4] = {};
};

class Asus_ROG_40_HardwareMonitor : public Asus_ROG_HardwareMonitor {
public:
    Asus_ROG_40_HardwareMonitor();
    int ReadChip() override;
    CSensor* temperature[5] = {};
    CSensor* fan[4] = {};
};

// The embedded controller of a few Asus boards on the ACPI EC ports, its
// monitor registers in bank 0 of the controller's bank register 0xFF.
class Asus_EC_HardwareMonitor : public CHardwareMonitor {
public:
    Asus_EC_HardwareMonitor();
    int Init() override;
    int ReadSensors() override;
    // The selected bank (0-7), 0xFF when it cannot be read.
    int GetBank();
    int SetBank(int bank);
    void ReadVoltage(int channel, int reg);
    void ReadFan(int channel, int reg);

    CSensor* voltage[7] = {};
    CSensor* unused[5] = {};
    CSensor* fan[5] = {};
    CPlatformMutex mutex;
};

// The factory's creators of the ROG classes.
CHardwareMonitor* NewAsusROG38(const MonitorArgs&);
CHardwareMonitor* NewAsusROG40(const MonitorArgs&);

// ------------------------------------------------------------------ Dell (dell_smi.cpp)

// The Dell system-management calls; the first register is the code.
enum DELL_SMI_CALL : uint32_t {
    DELL_SMI_GET_FAN_STATUS = 0x00A3,
    DELL_SMI_SET_FAN = 0x01A3,
    DELL_SMI_GET_FAN_SPEED = 0x02A3,
    DELL_SMI_GET_TEMPERATURE = 0x10A3,
};

class Dell_SMI_HardwareMonitor : public CHardwareMonitor {
public:
    Dell_SMI_HardwareMonitor();
    int Init() override { return ReadSensors(); }
    int ReadSensors() override;
    int SetControlValue(int index, int sensorClass, float value) override;
    // One call: nonzero when the firmware answered; `answer` is the low
    // dword of its first register.
    static int CallSMI(uint32_t code, uint32_t argument, uint32_t* answer);

    CSensor* temperature[4] = {};
    CSensor* fan[4] = {};
    CSensor* fanPwm[4] = {};
};

// ------------------------------------------------------------------ ThinkPad (thinkpad_ec.cpp)

class Thinkpad_T43_HardwareMonitor : public CHardwareMonitor {
public:
    Thinkpad_T43_HardwareMonitor();
    int Init() override;
    int ReadSensors() override;

    CSensor* fan = nullptr;
    CSensor* temperature[12] = {};
    CPlatformMutex mutex;
    int initialised = 0;
};

// ------------------------------------------------------------------ NVIDIA (nvidia_mcp.cpp)

class NVIDIA_MCP_HardwareMonitor : public CHardwareMonitor {
public:
    NVIDIA_MCP_HardwareMonitor(CPCIDevice* device, CIOSpace* window);
    int Init() override;
    int ReadSensors() override;
    // One mailbox command; nonzero when the controller answered, with its
    // 32 data bytes in `answer`. The mailbox's data area is put back in
    // every case.
    int Command(int command, uint8_t answer[32]);
    // Nonzero when any sensor command answers.
    int Detect();

    CSensor* temperature[4] = {};
    CSensor* fan[5] = {};
    CPlatformMutex mutex;
    CPCIDevice* device;  // not owned
    CIOSpace* window;    // the root's
};

// ------------------------------------------------------------------ AMD (amd_sb600.cpp)

class CRegisterSpace;
// Whether the board wires the south bridge's voltage inputs (the boards the
// monitor knows).
bool IsAMDSB600Board(int32_t boardKey);

class AMD_SB600_HardwareMonitor : public CHardwareMonitor {
public:
    AMD_SB600_HardwareMonitor(int boardKey, CRegisterSpace* space);
    int Init() override;
    int ReadSensors() override;

    CRegisterSpace* southBridge;  // the root's
    CSensor* voltage[3] = {};
};

// ------------------------------------------------------------------ Intel (intel_nuc.cpp)

class Intel_NUC_HardwareMonitor : public CHardwareMonitor {
public:
    Intel_NUC_HardwareMonitor(CIOSpace* window, int variant);
    int Init() override;
    int ReadSensors() override;

    CIOSpace* window;  // the root's
    int variant;       // the board's subsystem id: 0x2070, 0x2072 or 0x2073
    CSensor* voltage[5] = {};
    CSensor* temperature[4] = {};
    CSensor* fan[2] = {};
};
