// The factory's creators of the Analog Devices, Maxim and Andigilog chips
// on the SMBus (sdk/hwmon/adi_maxim.cpp).
#pragma once

// Each creator ignores its argument and returns a heap-allocated monitor for the caller to own;
// its sensors first appear when Init probes the chip.
class CHardwareMonitor;
struct MonitorArgs;

CHardwareMonitor* NewAnalogDeviceADM1021(const MonitorArgs&);
CHardwareMonitor* NewAnalogDeviceADT7461(const MonitorArgs&);
CHardwareMonitor* NewAnalogDeviceADM1026(const MonitorArgs&);
CHardwareMonitor* NewAnalogDeviceADM1027(const MonitorArgs&);
CHardwareMonitor* NewAnalogDeviceADM1031(const MonitorArgs&);
CHardwareMonitor* NewAnalogDeviceADM1033(const MonitorArgs&);
// Unlike the other table-driven fan controllers, this one gets a subclass that can also set PWM
// duty.
CHardwareMonitor* NewAnalogDeviceADT7475(const MonitorArgs&);
CHardwareMonitor* NewAnalogDeviceADT7490(const MonitorArgs&);
CHardwareMonitor* NewAnalogDeviceADT7467(const MonitorArgs&);
CHardwareMonitor* NewMaximMAX1617(const MonitorArgs&);
// Shares the MAX1617's class; only the monitor id differs.
CHardwareMonitor* NewMaximMAX6648(const MonitorArgs&);
CHardwareMonitor* NewAndigilogASC7621(const MonitorArgs&);
