// The monitor factory's creators of the Fintek hardware-monitor classes
// (super-I/O chips F71805F to F71889, F8000, F81865 and F71811).
#pragma once

#include "sdk/hwmon/hardware_monitor.h"

struct MonitorArgs;

CHardwareMonitor* NewFintekF71805F(const MonitorArgs&);
CHardwareMonitor* NewFintekF71872F(const MonitorArgs&);
// Takes the chip code: it names the chip and counts its fans.
CHardwareMonitor* NewFintekF71882F(const MonitorArgs&);
CHardwareMonitor* NewFintekF71808E(const MonitorArgs&);
CHardwareMonitor* NewFintekF8000(const MonitorArgs&);
CHardwareMonitor* NewFintekF81865F(const MonitorArgs&);
CHardwareMonitor* NewFintekF71811(const MonitorArgs&);
