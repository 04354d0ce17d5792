// The hardware-monitor interface: finds every source of live readings once
// (super-I/O chips and the monitor chips behind them, the ISA ports and the
// SMBus, then the platform sources: embedded controllers, firmware,
// batteries, USB HID devices, memory modules, display APIs, drives) and
// reads them again on each refresh, each monitor at its own pace. The
// super-I/O configuration-mode accessors are in sdk/bus/lpc_config_modes.h.
#pragma once

#include <cstdint>

#include "sdk/bus/lpc_config_modes.h"
#include "sdk/core/device.h"
#include "sdk/core/interface.h"
#include "sdk/core/list.h"
#include "sdk/hwmon/battery.h"
#include "sdk/hwmon/hardware_monitor.h"

class CSensor;
class CRegisterSpace;
class CLPCRegisterSpace;
class CIORequest;
class CLPCIO;

// The SMBus scan for monitor chips is skipped.
constexpr int MONITOR_FLAG_NO_SMBUS_SCAN = static_cast<int>(0x80000000u);

class CHardwareMonitorInterface : public CInterface {
public:
    // The board keys are not kept: every step reads them from the root's
    // mainboard.
    CHardwareMonitorInterface(int boardHash, int boardSum, int flags);
    // Deletes every monitor.
    ~CHardwareMonitorInterface() override;
    CHardwareMonitorInterface(const CHardwareMonitorInterface&) = delete;
    CHardwareMonitorInterface& operator=(const CHardwareMonitorInterface&) = delete;

    // 0 for the excluded systems (by the hashes of the SMBIOS system product
    // name and serial number), else runs the detection once and answers 1.
    int Init() override;
    // Releases every monitor, in list order.
    void Close() override;
    // Attaches new drive sensors, updates the "System Memory" load of the
    // mainboard and the monitors' readings (mainboard chips only with
    // MONITOR_FLAG_REFRESH_CHIPS).
    void Refresh();

    // Counts the monitors on `space` of `monitorType` (-1: any); `out`, when
    // given, is emptied and receives them.
    int FindMonitorsOnSpace(CRegisterSpace* space, CTList<CHardwareMonitor>* out, int monitorType);

    // Steps of the detection, in the order Init runs them. Virtual so that
    // a test can watch which ones a board gets.
    // Looks for super-I/O chips at 0x2E and 0x4E (sdk/hwmon/superio_scan.cpp);
    // each one found joins the root's device list as a CLPCIO record.
    // Nonzero when a chip was found.
    virtual int ScanSuperIO();
    virtual int ScanMonitorChips();
    virtual int ScanDeviceMonitors();
    virtual void ApplyOEMVoltageScale();

    // The monitor-chip probes behind one super-I/O record, on the ISA ports
    // and on the SMBus (sdk/hwmon/monitor_probes.cpp).
    int ProbeSuperIOMonitors(CDevice* record);
    int ProbeISAMonitor();
    int ScanSMBusMonitors();
    // The monitors behind the NCT6797's own SMBus master (the scan's last step).
    int ScanNCT6797Master(uint32_t board);

    // The monitor of an identified chip (sdk/hwmon/monitor_factory.cpp):
    // the class by vendor and chip code, its label tables by the owner
    // mainboard's board key; it takes `request`, is appended to `monitors`
    // and returned. Always one monitor: an unknown chip gets a plain one
    // without sensors. Virtual so that a test can watch the probes' calls.
    virtual CHardwareMonitor* CreateMonitor(CDevice* owner, int vendorCode, int chipCode, CRegisterSpace* space,
                                            CIORequest* request, CConfigMode* configMode);

    // The identification probes on one register space and request; each
    // answers nonzero when it recognised a chip. A monitor the probe
    // creates takes the request; otherwise it stays the caller's.
    int ProbeWinbondMonitor(CRegisterSpace* space, CIORequest* request, CConfigMode* configMode, int chipId);
    int ProbeNuvotonPMIO(CRegisterSpace* pmioSpace, CIORequest* request, int chipId);
    int ProbeVIAMonitor(CRegisterSpace* space, CIORequest* request);
    int ProbeNuvotonSMBusMonitor(CRegisterSpace* space, CIORequest* request);
    int ProbeITEMonitor(CRegisterSpace* space, CIORequest* request, CConfigMode* configMode, int chipId);
    int ProbeFintekMonitor(CLPCIO* record, CRegisterSpace* space, CIORequest* request);
    int ProbeAnalogDevicesMonitor(CRegisterSpace* space, CIORequest* request);
    int ProbeMaximMonitor(CRegisterSpace* space, CIORequest* request);
    int ProbeAndigilogMonitor(CRegisterSpace* space, CIORequest* request);
    int ProbeVRMonitor(CRegisterSpace* space, CIORequest* request);
    int ProbeSMSCMonitor(CLPCIO* record, CRegisterSpace* space, CIORequest* request);
    int ProbeNSMonitor(CLPCIO* record, CRegisterSpace* space, CIORequest* request);

    // Platform creators, in detection order; each answers nonzero when it
    // created something.
    int CreateUGuruMonitor();
    int CreateLaptopMonitors();
    int CreateVIA686Monitor();
    int CreateNVIDIAMCPMonitor();
    int CreateAppleSMCMonitor();
    int CreateAsusECMonitor();
    int CreateAMDSB600Monitor();
    int CreateMemoryModuleMonitors();
    int CreateHIDMonitors();
    int CreateFirmwareMonitors();
    int CreateIntelNUCMonitor();
    int CreateBatteryMonitors();
    int CreateDisplayAPIMonitors();
    // Adds each drive's temperature sensors to the drive's own sensor list, once.
    int AttachDriveSensors();

    CTList<CHardwareMonitor>* monitors;  // owned, detection order
    int flags;                           // MONITOR_FLAG_*

private:
    bool detected_ = false;  // the detection ran; a second Init repeats nothing
};
