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
// The raw reading a pass stores for an existing fan: an invalid count is
// 0 rpm, not the slowest speed the counter could show.
inline int FanRaw(uint8_t b) { return ValidFan(b) ? b : 0; }
// A fan test of a chip: the count and the fan's divisor exponent.
using FanTest = bool (*)(uint8_t count, int exponent);
inline bool ValidAnyFan(uint8_t b, int) { return ValidFan(b); }
// The half-degree temperature of a register pair: the low register's bit 7
// is the half degree (bit 0 on the W83791D and W83792D).
inline int Temp9(uint8_t high, uint8_t low) { return high << 1 | low >> 7; }
inline int Temp9Bit0(uint8_t high, uint8_t low) { return high << 1 | (low & 1); }
// Volts of a byte: the product in double precision, stored as a float.
inline float Volts(uint8_t b, float perCount) {
    return static_cast<float>(static_cast<double>(b) * static_cast<double>(perCount));
}

using label::Role;

// Where a fan's divisor exponent lives: `width` bits at bit `shift` of
// register `reg`, and for the 3-bit exponents split over two registers
// its top bit at bit `topBit` of register `top` (0: no top bit).
struct ExponentField {
    uint8_t reg, shift, width;
    uint8_t top, topBit;
};

// Label tables several chip classes share; the rows of channels a chip
// lacks never find a sensor.
// The first five inputs of the W83781D layout, which its successors keep.
#define WINBOND_POSITIVE_RAILS                                                                  \
    {"CPU VCore", label::Volt(0, 1), 1, 1, 1}, {"AUX", label::Volt(1), 1, 1, 1},  \
        {"+3.3V", label::Volt(2, 2), 1, 1, 1}, {"+5V", label::Volt(3, 3), 2, 34, 50}, \
        {"+12V", label::Volt(4, 4), 2, 28, 10}
// The W83781D layout with its negative rails lifted over the 3.6 V
// reference (mode 3) and input 7: the W83791D; the W83627HF lacks input
// 7, the W83637HF and W83697HF also inputs 5 and 6.
inline constexpr VoltageLabelEntry kReferenceRailVoltages[] = {
    // label       code             mode p1   p2
    WINBOND_POSITIVE_RAILS,
    {"-12V", label::Volt(5, 6), 3, 232, 56},
    {"-5V", label::Volt(6, 5), 3, 120, 56},
    {"VINR1", label::Volt(7), 1, 1, 1},
    {nullptr, SENSOR_CODE_END, 0, 0, 0},
};
// The first temperature is a signed byte, the others half degrees.
inline constexpr SensorLabelEntry kThreeTemperatures[] = {
    // label    code         mode
    {"TMPIN0", label::Temp(0), 1},
    {"TMPIN1", label::Temp(1), 2},
    {"TMPIN2", label::Temp(2), 2},
    {nullptr, SENSOR_CODE_END, 0},
};
// Fans named by channel.
inline constexpr SensorLabelEntry kChannelFans[] = {
    // label    code        mode
    {"FANIN0", label::Fan(0), 1}, {"FANIN1", label::Fan(1), 1}, {"FANIN2", label::Fan(2), 1}, {"FANIN3", label::Fan(3), 1},
    {"FANIN4", label::Fan(4), 1}, {"FANIN5", label::Fan(5), 1}, {"FANIN6", label::Fan(6), 1}, {"FANIN7", label::Fan(7), 1},
    {"FANIN8", label::Fan(8), 1}, {"FANIN9", label::Fan(9), 1}, {nullptr, SENSOR_CODE_END, 0},
};

// A Winbond-layout monitor: the shared helpers on top of the base (the
// Fintek and SMSC rooms use them too).
class CWinbondMonitor : public CHardwareMonitor {
public:
    // A null chip name keeps the base's "Hardware monitor ID=..." name.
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
    // One pass over a fan whose sensor a pass may create: a valid count
    // creates the sensor when missing (and relabels) and is stored; any
    // other count stops an existing sensor (raw 0), and so does a failed
    // read when `failedStops`.
    void PassFan(CSensor*& slot, int channel, int reg, int exponent, bool failedStops, FanTest valid = ValidAnyFan);
    // The sensor's raw byte and its volts.
    static void StoreVoltage(CSensor* s, uint8_t b, float perCount);
    // A fan's divisor exponent from its field; false, the exponent left as
    // it was, when a register of the field cannot be read.
    bool ReadExponent(const ExponentField& f, int* exponent);
    // Writes an exponent into its field keeping every other bit; nothing is
    // written unless every register of the field reads (the other bits are
    // diode types, VID inputs and the battery monitor, which the all-ones
    // preset of a failed read would change). True when it was written.
    bool WriteExponent(const ExponentField& f, int exponent);
    // The slot's sensor; when missing, made by `make` and the tables applied
    // again, for the passes that add the inputs found late.
    template <class Make>
    CSensor* Ensure(CSensor*& slot, Make make) {
        if (!slot) {
            slot = make();
            ApplyLabelTables();
        }
        return slot;
    }
    // Reads a register; true when the read succeeded (out keeps 0xFF otherwise).
    bool Read(int reg, uint8_t* out) {
        *out = 0xFF;
        return ReadByte(reg, out) != 0;
    }
};

}  // namespace winbond

// The factory's creators of the Winbond classes.
CHardwareMonitor* NewWinbondW83627HF(const MonitorArgs&);
CHardwareMonitor* NewWinbondW83637HF(const MonitorArgs&);
CHardwareMonitor* NewWinbondW83697HF(const MonitorArgs&);
CHardwareMonitor* NewWinbondW83627THF(const MonitorArgs&);
CHardwareMonitor* NewWinbondW83627EHF(const MonitorArgs&);
CHardwareMonitor* NewWinbondW83627DHG(const MonitorArgs&);
// The stand-alone monitor chips (winbond_monitor_chips.cpp).
CHardwareMonitor* NewWinbondW83781D(const MonitorArgs&);
CHardwareMonitor* NewAsusAS99127F(const MonitorArgs&);
CHardwareMonitor* NewWinbondW83783S(const MonitorArgs&);
CHardwareMonitor* NewWinbondW83791D(const MonitorArgs&);
CHardwareMonitor* NewWinbondW83792D(const MonitorArgs&);
CHardwareMonitor* NewWinbondW83793(const MonitorArgs&);
