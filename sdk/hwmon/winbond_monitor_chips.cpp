// The stand-alone Winbond monitor chips, reached on the SMBus or at the ISA
// monitor ports: W83781D (also W83782D, and Asus's AS99127F and ASB100,
// which read the same way), W83783S, W83791D, W83792D and W83793.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "sdk/core/sensor.h"
#include "sdk/hwmon/monitor_args.h"
#include "sdk/hwmon/winbond.h"

namespace {

using namespace winbond;

// 2-bit exponents of the W83781D layout.
constexpr ExponentField kClassicExponents[] = {
    // reg  shift width (no top bit)
    {0x47, 4, 2, 0, 0},
    {0x47, 6, 2, 0, 0},
    {0x4B, 6, 2, 0, 0},
};

// ------------------------------------------------------------------ label tables

using label::kSensorEnd;
using label::kVoltageEnd;

// The negative rails of the W83781D go through inverting resistor pairs
// (mode 1 with a negative ratio); the later chips lift them over the 3.6 V
// reference instead (mode 3).
constexpr VoltageLabelEntry kW83781DVoltages[] = {
    // label       code             mode p1     p2
    WINBOND_POSITIVE_RAILS,
    {"-12V", label::Volt(5, 6), 1, -210, 60.4f},
    {"-5V", label::Volt(6, 5), 1, -90.9f, 60.4f},
    kVoltageEnd,
};
constexpr VoltageLabelEntry kAS99127FVoltages[] = {
    // label       code             mode p1     p2
    WINBOND_POSITIVE_RAILS,
    {"-12V", label::Volt(5, 6), 1, -240, 60},
    {"-5V", label::Volt(6, 5), 1, -90.9f, 60.4f},
    kVoltageEnd,
};
constexpr VoltageLabelEntry kW83792DVoltages[] = {
    // label       code             mode p1  p2
    {"CPU VCore", label::Volt(0, 1), 1, 1, 1},
    {"AUX", label::Volt(1), 1, 1, 1},
    {"VIN2", label::Volt(2), 1, 1, 1},
    {"VIN3", label::Volt(3), 1, 1, 1},
    {"VIN4", label::Volt(4), 1, 1, 1},
    {"VIN5", label::Volt(5), 1, 1, 1},
    {"+5VCC", label::Volt(6), 2, 34, 50},
    kVoltageEnd,
};
constexpr VoltageLabelEntry kW83793Voltages[] = {
    // label       code             mode p1   p2
    {"CPU VCore", label::Volt(0, 1), 1, 1, 2},
    {"AUX", label::Volt(1), 1, 1, 1},
    {"VIN2", label::Volt(2), 1, 1, 1},
    {"VIN3", label::Volt(3), 1, 1, 1},
    {"-12V", label::Volt(4, 6), 3, 232, 56},
    {"VIN5", label::Volt(5), 1, 1, 1},
    {"+3.3V", label::Volt(6, 2), 1, 1, 1},
    {"+12V", label::Volt(7, 4), 2, 28, 10},
    {"+5V", label::Volt(8, 3), 2, 34, 50},
    {"+5VSB", label::Volt(9), 2, 34, 50},
    {"VBAT", label::Volt(10), 1, 1, 1},
    kVoltageEnd,
};

constexpr SensorLabelEntry kOneTemperature[] = {
    {"TMPIN0", label::Temp(0), 1},
    kSensorEnd,
};
constexpr SensorLabelEntry kW83793Temperatures[] = {
    {"TMPIN0", label::Temp(0), 1}, {"TMPIN1", label::Temp(1), 1}, {"TMPIN2", label::Temp(2), 1},
    {"TMPIN3", label::Temp(3), 1}, {"TMPIN4", label::Temp(4), 1}, kSensorEnd,
};

// ------------------------------------------------------------------ W83781D layout

// Where the second and third temperatures of a W83781D-layout chip are.
enum class ExtraTemps : uint8_t {
    None,    // W83783S: only the first
    Banked,  // 0x50/0x51 of banks 1 and 2, half degree in bit 7 of the low register
    Paired,  // 0xC0/0xC1 and 0xC8/0xC9, half degree read from bit 0 of the low register
};

struct ClassicChip {
    int monitorId;
    const char* name;
    const VoltageLabelEntry* voltages;
    const SensorLabelEntry* temperatures;
    bool vin7;  // an eighth input at 0xB2
    ExtraTemps extra;
};

constexpr ClassicChip kW83781D = {0x5CA30010, "Winbond W83781D", kW83781DVoltages, kThreeTemperatures, false,
                                  ExtraTemps::Banked};
constexpr ClassicChip kAS99127F = {0x12C30031, "Asus AS99127F", kAS99127FVoltages, kThreeTemperatures, false,
                                   ExtraTemps::Banked};
// The ASB100 answers chip id 0x31 as well but with Asus's other vendor id
// (0x0694); it reads the same way and keeps the AS99127F's monitor id.
constexpr ClassicChip kASB100 = {0x12C30031, "Asus ASB100", kAS99127FVoltages, kThreeTemperatures, false,
                                 ExtraTemps::Banked};
constexpr int kASB100Vendor = 0x0694;
constexpr ClassicChip kW83783S = {0x5CA30040, "Winbond W83783S", kW83781DVoltages, kOneTemperature, false,
                                  ExtraTemps::None};
constexpr ClassicChip kW83791D = {0x5CA30071, "Winbond W83791D", kReferenceRailVoltages, kThreeTemperatures, true,
                                  ExtraTemps::Paired};

constexpr uint8_t kPairHigh[] = {0, 0xC0, 0xC8};

// W83781D, W83782D, AS99127F, W83783S and W83791D: seven inputs at
// 0x20-0x26 (and 0xB2), the first temperature at 0x27, three 8-bit fans.
class ClassicWinbond : public CWinbondMonitor {
public:
    explicit ClassicWinbond(const ClassicChip& chip) : CWinbondMonitor(chip.monitorId, chip.name), chip_(chip) {
        voltageLabels = chip.voltages;
        temperatureLabels = chip.temperatures;
        fanLabels = kChannelFans;
    }

    int Init() override {
        SetBankRegister(0);
        uint8_t b;
        for (int i = 0; i < Inputs(); ++i)
            if (!voltages_[i] && Read(InputRegister(i), &b) && ValidVoltage(b)) voltages_[i] = NewVoltage(i);
        if (!temps_[0] && Read(0x27, &b) && ValidTemperature(b)) temps_[0] = NewTemperature(0);
        int exponents[3] = {1, 1, 1};
        for (int i = 0; i < 3; ++i) ReadExponent(kClassicExponents[i], &exponents[i]);
        for (int i = 0; i < 3; ++i)
            if (!fans_[i] && Read(0x28 + i, &b) && ValidFan(b)) fans_[i] = NewFan(i, exponents[i]);
        for (int t = 1; t <= 2 && chip_.extra != ExtraTemps::None; ++t) {
            if (temps_[t]) continue;
            uint8_t high, low;
            if (chip_.extra == ExtraTemps::Banked) {
                SetBankRegister(t);
                if (Read(0x50, &high)) {
                    Read(0x51, &low);
                    if (Temp9(high, low) != 0x1FF) temps_[t] = NewTemperature(t);
                }
            } else if (Read(kPairHigh[t], &high) && !(high & 0x40)) {
                temps_[t] = NewTemperature(t);
            }
        }
        if (chip_.extra == ExtraTemps::Banked) SetBankRegister(0);
        ApplyLabelTables();
        return 1;
    }

    int ReadSensors() override {
        SetBankRegister(0);
        uint8_t b;
        for (int i = 0; i < Inputs(); ++i)
            if (voltages_[i] && Read(InputRegister(i), &b)) StoreVoltage(voltages_[i], b, kVolts16);
        if (temps_[0] && Read(0x27, &b)) temps_[0]->raw = b;
        for (int i = 0; i < 3; ++i)
            if (fans_[i] && Read(0x28 + i, &b)) fans_[i]->raw = FanRaw(b);
        for (int t = 1; t <= 2 && chip_.extra != ExtraTemps::None; ++t) {
            uint8_t high, low;
            if (chip_.extra == ExtraTemps::Banked) {
                SetBankRegister(t);
                if (temps_[t] && Read(0x50, &high) && Read(0x51, &low)) temps_[t]->raw = Temp9(high, low);
            } else if (temps_[t] && Read(kPairHigh[t], &high) && Read(kPairHigh[t] + 1, &low)) {
                temps_[t]->raw = Temp9Bit0(high, low);
            }
        }
        if (chip_.extra == ExtraTemps::Banked) SetBankRegister(0);
        ConvertRawValues();
        return 1;
    }

private:
    int Inputs() const { return chip_.vin7 ? 8 : 7; }
    static int InputRegister(int i) { return i < 7 ? 0x20 + i : 0xB2; }

    const ClassicChip& chip_;
    CSensor* voltages_[8] = {};
    CSensor* temps_[3] = {};
    CSensor* fans_[3] = {};
};

// ------------------------------------------------------------------ W83792D

// 3-bit exponents, and the count registers of the seven fans.
constexpr ExponentField kW83792DExponents[] = {
    // reg  shift width (no top bit)
    {0x47, 0, 3, 0, 0}, {0x47, 4, 3, 0, 0}, {0x5B, 0, 3, 0, 0}, {0x5B, 4, 3, 0, 0},
    {0x5C, 0, 3, 0, 0}, {0x5C, 4, 3, 0, 0}, {0x9E, 0, 3, 0, 0},
};
constexpr uint8_t kW83792DFanCounts[] = {0x28, 0x29, 0x2A, 0xB8, 0xB9, 0xBA, 0xBE};

// Boards whose firmware sets the chip's core inputs 0 and 1 to ten bits:
// the two low bits of each are in register 0x3E, 2 mV per count.
constexpr uint32_t kTenBitCoreBoards[] = {
    0x00BF45CE, 0x17ECC888, 0x4705AB38, 0x68E0C4A4, 0x7E68E090, 0x7E8C17D0, 0x9A3830F6, 0xD184FC60,
};

class W83792D : public CWinbondMonitor {
public:
    W83792D() : CWinbondMonitor(0x5CA3007A, "Winbond W83792D") {
        voltageLabels = kW83792DVoltages;
        temperatureLabels = kThreeTemperatures;
        fanLabels = kChannelFans;
    }

    int Init() override {
        SetBankRegister(0);
        uint8_t b;
        for (int i = 0; i < 7; ++i)
            if (!voltages_[i] && Read(0x20 + i, &b) && ValidVoltage(b)) voltages_[i] = NewVoltage(i);
        if (!temps_[0] && Read(0x27, &b) && ValidTemperature(b)) temps_[0] = NewTemperature(0);
        for (int i = 0; i < 7; ++i) ReadExponent(kW83792DExponents[i], &exponents_[i]);
        for (int i = 0; i < 7; ++i)
            if (!fans_[i] && Read(kW83792DFanCounts[i], &b) && ValidFan(b)) fans_[i] = NewFan(i, exponents_[i]);
        // The two diode inputs are always there.
        for (int t = 1; t <= 2; ++t)
            if (!temps_[t]) temps_[t] = NewTemperature(t);
        SetBankRegister(0);
        ApplyLabelTables();
        return 1;
    }

    int ReadSensors() override {
        SetBankRegister(0);
        uint8_t b;
        for (int i = 0; i < 7; ++i)
            if (voltages_[i] && Read(0x20 + i, &b)) StoreVoltage(voltages_[i], b, kVolts16);
        if (voltages_[0] && voltages_[1] && TenBitCore()) ReadTenBitCore();
        if (temps_[0] && Read(0x27, &b)) temps_[0]->raw = b;
        for (int i = 0; i < 7; ++i) PassFan(fans_[i], i, kW83792DFanCounts[i], exponents_[i], false);
        for (int t = 1; t <= 2; ++t) {
            uint8_t high, low;
            if (temps_[t] && Read(kPairHigh[t], &high) && Read(kPairHigh[t] + 1, &low)) temps_[t]->raw = Temp9Bit0(high, low);
        }
        SetBankRegister(0);
        ConvertRawValues();
        return 1;
    }

private:
    bool TenBitCore() const {
        return std::find(std::begin(kTenBitCoreBoards), std::end(kTenBitCoreBoards),
                         static_cast<uint32_t>(boardKey)) != std::end(kTenBitCoreBoards);
    }
    // Inputs 0 and 1 with their low bits from 0x3E (bits 0-1 and 2-3); a
    // failed read of either register leaves the sensor as it was.
    void ReadTenBitCore() {
        uint8_t low;
        if (!Read(0x3E, &low)) return;
        for (int i = 0; i < 2; ++i) {
            uint8_t b;
            if (!Read(0x20 + i, &b)) continue;
            const int raw = b << 2 | (low >> (2 * i) & 3);
            voltages_[i]->raw = raw;
            voltages_[i]->input = static_cast<float>(raw * 2 / 1000.0);
        }
    }

    CSensor* voltages_[7] = {};
    CSensor* temps_[3] = {};
    CSensor* fans_[7] = {};
    int exponents_[7] = {1, 1, 1, 1, 1, 1, 1};
};

// ------------------------------------------------------------------ W83793

// Eleven inputs at 0x10-0x1A, five temperatures at 0x1C-0x20 and ten
// 16-bit fan counts from 0x23 (high byte first); no bank selection.
class W83793 : public CWinbondMonitor {
public:
    W83793() : CWinbondMonitor(0x5CA3007B, "Winbond W83793") {
        voltageLabels = kW83793Voltages;
        temperatureLabels = kW83793Temperatures;
        fanLabels = kChannelFans;
    }

    int Init() override {
        uint8_t b;
        for (int i = 0; i < 11; ++i)
            if (!voltages_[i] && Read(0x10 + i, &b) && ValidVoltage(b)) voltages_[i] = NewVoltage(i);
        for (int i = 0; i < 5; ++i)
            if (!temps_[i] && Read(0x1C + i, &b) && ValidTemperature(b)) temps_[i] = NewTemperature(i);
        for (int i = 0; i < 10; ++i) {
            int count;
            if (!fans_[i] && ReadCount(i, &count) && count != 0 && count != kCountOverflow) fans_[i] = NewFan(i, 0);
        }
        ApplyLabelTables();
        return 1;
    }

    int ReadSensors() override {
        uint8_t b;
        for (int i = 0; i < 11; ++i)
            if (voltages_[i] && Read(0x10 + i, &b)) StoreVoltage(voltages_[i], b, kVolts16);
        for (int i = 0; i < 5; ++i)
            if (temps_[i] && Read(0x1C + i, &b)) temps_[i]->raw = b;
        for (int i = 0; i < 10; ++i) {
            int count;
            if (fans_[i] && ReadCount(i, &count)) fans_[i]->raw = count == kCountOverflow ? 0 : count;
        }
        ConvertRawValues();
        return 1;
    }

private:
    // The 12-bit counter's overflow: a stopped or absent fan.
    static constexpr int kCountOverflow = 0x0FFF;

    bool ReadCount(int fan, int* count) {
        uint8_t high, low;
        if (!Read(0x23 + 2 * fan, &high) || !Read(0x24 + 2 * fan, &low)) return false;
        *count = high << 8 | low;
        return true;
    }

    CSensor* voltages_[11] = {};
    CSensor* temps_[5] = {};
    CSensor* fans_[10] = {};
};

}  // namespace

CHardwareMonitor* NewWinbondW83781D(const MonitorArgs&) { return new ClassicWinbond(kW83781D); }
CHardwareMonitor* NewAsusAS99127F(const MonitorArgs& args) {
    return new ClassicWinbond(args.vendorCode == kASB100Vendor ? kASB100 : kAS99127F);
}
CHardwareMonitor* NewWinbondW83783S(const MonitorArgs&) { return new ClassicWinbond(kW83783S); }
CHardwareMonitor* NewWinbondW83791D(const MonitorArgs&) { return new ClassicWinbond(kW83791D); }
CHardwareMonitor* NewWinbondW83792D(const MonitorArgs&) { return new W83792D; }
CHardwareMonitor* NewWinbondW83793(const MonitorArgs&) { return new W83793; }
