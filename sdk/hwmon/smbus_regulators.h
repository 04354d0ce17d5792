// The factory's creators of the voltage regulators and power controllers on
// the SMBus (sdk/hwmon/smbus_regulators.cpp), and the PMBus word decoding
// they share.
#pragma once

#include <cstdint>

class CHardwareMonitor;
struct MonitorArgs;

CHardwareMonitor* NewAnalogDeviceADP3228(const MonitorArgs&);
CHardwareMonitor* NewAnalogDeviceASP0800(const MonitorArgs&);
CHardwareMonitor* NewCHILCHL8266(const MonitorArgs&);
CHardwareMonitor* NewCHILCHL8326(const MonitorArgs&);
CHardwareMonitor* NewVolterraVT1165(const MonitorArgs&);

// A PMBus LINEAR11 word: a five-bit exponent in bits 11-15 over a mantissa
// of `mantissaBits` bits. These regulators' mantissas are taken unsigned;
// a set bit 15 is the negative exponent e - 32.
double DecodeLinear11(uint16_t word, int mantissaBits);
