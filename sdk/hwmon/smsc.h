// The SMSC hardware monitors: the sensor chips on the SMBus (EMC6D10x,
// DME1737, EMC6W201, EMCT03), the monitors of the LPC47 super-I/O chips and
// the SCH56xx embedded controllers reached through their mailbox.
#pragma once

#include <cstdint>

#include "platform/win32/windows.h"
#include "sdk/hwmon/hardware_monitor.h"
#include "sdk/hwmon/winbond.h"

struct MonitorArgs;
class CIOSpace;
class CRegisterSpace;
class CSensor;

// The SCH56xx controllers: built by the SMSC probe on the super-I/O's
// runtime block, with no reusable request.
class SMSC_SCH56xx_HardwareMonitor : public winbond::CWinbondMonitor {
public:
    SMSC_SCH56xx_HardwareMonitor(CRegisterSpace* space, int monitorId, const char* chipName);
};

// Identified, but nothing of its monitor is read.
class SMSC_SCH5627_HardwareMonitor : public SMSC_SCH56xx_HardwareMonitor {
public:
    explicit SMSC_SCH5627_HardwareMonitor(CRegisterSpace* space);
    int Init() override { return 1; }
    int ReadSensors() override { return 1; }
};

// Its readings sit in the controller's memory behind the mailbox of the
// runtime block; the controller's firmware and other tools share it under
// the Fujitsu embedded-controller mutex.
class SMSC_SCH5636_HardwareMonitor : public SMSC_SCH56xx_HardwareMonitor {
public:
    explicit SMSC_SCH5636_HardwareMonitor(CRegisterSpace* space);
    int Init() override;
    int ReadSensors() override;
    // One byte of the controller's memory; 1 on success, 0 when the space
    // fails or the transaction does not complete.
    int ReadMailbox(int address, uint8_t* out);

    CSensor* voltages[5] = {};
    CSensor* temperatures[16] = {};
    CSensor* fans[8] = {};
    HANDLE mutex = nullptr;  // the root's

private:
    // The mutex for `timeoutMs`; an abandoned one is ours as well.
    bool Acquire(DWORD timeoutMs);
};

// The factory's creators of the SMSC classes.
// The chip code the SMBus probe gives an SCH5027, whose version register
// reads as an EMC6D103's: above the one-byte codes.
constexpr int kSMSCSCH5027Code = 0x5027;

CHardwareMonitor* NewSMSCEMC6D10X(const MonitorArgs&);
CHardwareMonitor* NewSMSCSCH5027(const MonitorArgs&);
CHardwareMonitor* NewSMSCDME1737(const MonitorArgs&);
CHardwareMonitor* NewSMSCEMC6W201(const MonitorArgs&);
CHardwareMonitor* NewSMSCEMCT03(const MonitorArgs&);
CHardwareMonitor* NewSMSCLPC47B397(const MonitorArgs&);
CHardwareMonitor* NewSMSCLPC47M10x(const MonitorArgs&);
// Looks up the chip's runtime-register block through the configuration
// port 0x2E as it is built.
CHardwareMonitor* NewSMSCLPC47M192(const MonitorArgs&);
CHardwareMonitor* NewSMSCSCH5627(const MonitorArgs&);
CHardwareMonitor* NewSMSCSCH5636(const MonitorArgs&);
