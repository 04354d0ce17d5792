// What every Winbond-layout monitor shares: the register tests, bank
// selection through register 0x4E, the 9-bit temperature, and the creators
// the monitor factory calls for the Winbond chip classes.
#pragma once

#include <cstdint>

#include "sdk/hwmon/hardware_monitor.h"

struct MonitorArgs;
class CSensor;

namespace winbond {

// Volts per count of the 8-bit inputs: 16 mV on the older chips, 8 mV on
// the W83627EHF family.
constexpr float kVolts16 = 0.016f;
constexpr float kVolts8 = 0.008f;

// A voltage byte of 0 or 0xFF is an unconnected input.
inline bool ValidVoltage(uint8_t b) { return b != 0 && b != 0xFF; }
// The first temperature (0x27): 0 and 0x7F are open diodes, bit 7 a fault.
inline bool ValidTemperature(uint8_t b) { return b != 0 && b != 0x7F && !(b & 0x80); }
// An 8-bit fan count of 0xFF is a stopped (or absent) fan, 0 an overflow.
inline bool ValidFan(uint8_t b) { return b != 0 && b != 0xFF; }
// The half-degree temperature of a register pair: the low register's bit 7
// is the half degree (bit 0 on the W83791D and W83792D).
inline int Temp9(uint8_t high, uint8_t low) { return high << 1 | low >> 7; }
inline int Temp9Bit0(uint8_t high, uint8_t low) { return high << 1 | (low & 1); }
// Volts of a byte: the product in double precision, stored as a float.
inline float Volts(uint8_t b, float perCount) {
    return static_cast<float>(static_cast<double>(b) * static_cast<double>(perCount));
}

// Label codes with a role.
constexpr uint32_t Role(uint32_t role) { return role << 22; }
constexpr uint32_t VoltCode(int channel, uint32_t role = 0) { return 0x1000u + channel + Role(role); }
constexpr uint32_t TempCode(int channel, uint32_t role = 0) { return 0x2000u + channel + Role(role); }
constexpr uint32_t FanCode(int channel, uint32_t role = 0) { return 0x3000u + channel + Role(role); }

// A Winbond-layout monitor: the shared helpers on top of the base.
class CWinbondMonitor : public CHardwareMonitor {
public:
    CWinbondMonitor(int monitorId, const char* chipName);

protected:
    // Selects a bank of the banked registers 0x50-0x5F (bank & 7 into
    // 0x4E) and gives the chip time to switch: 10 ms, 20 ms for the slow
    // ones. A failed write is ignored.
    void SetBankRegister(int bank);
    void SetBankRegisterSlow(int bank);

    // New sensors, named "VIN%d" / "TMPIN%d" / "FANIN%d" and registered.
    CSensor* NewVoltage(int channel);
    CSensor* NewTemperature(int channel);
    CSensor* NewFan(int channel, int exponent);
    // The sensor's raw byte and its volts.
    static void StoreVoltage(CSensor* s, uint8_t b, float perCount);
    // Reads a register; true when the read succeeded (out keeps 0xFF otherwise).
    bool Read(int reg, uint8_t* out) {
        *out = 0xFF;
        return ReadByte(reg, out) != 0;
    }
};

}  // namespace winbond

// The factory's creators of the Winbond classes.
CHardwareMonitor* NewWinbondW83627EHF(const MonitorArgs&);
CHardwareMonitor* NewWinbondW83627DHG(const MonitorArgs&);
// The stand-alone monitor chips (winbond_monitor_chips.cpp).
CHardwareMonitor* NewWinbondW83781D(const MonitorArgs&);
CHardwareMonitor* NewAsusAS99127F(const MonitorArgs&);
CHardwareMonitor* NewWinbondW83783S(const MonitorArgs&);
CHardwareMonitor* NewWinbondW83791D(const MonitorArgs&);
CHardwareMonitor* NewWinbondW83792D(const MonitorArgs&);
CHardwareMonitor* NewWinbondW83793(const MonitorArgs&);
