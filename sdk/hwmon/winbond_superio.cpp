// The hardware-monitor part of the Winbond super-I/O chips: W83627HF,
// W83637HF, W83697HF, W83627THF, W83627EHF and W83627DHG (also W83667HG
// and, on some boards, the W83677 part).
#include <cstdint>

#include "platform/win32/windows.h"
#include "sdk/core/codes.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/hwmon/monitor_args.h"
#include "sdk/hwmon/winbond.h"

namespace {

using namespace winbond;

bool InKeys(const uint32_t* keys, int n, int32_t key) {
    for (int i = 0; i < n; ++i)
        if (keys[i] == static_cast<uint32_t>(key)) return true;
    return false;
}
template <int N>
bool InKeys(const uint32_t (&keys)[N], int32_t key) {
    return InKeys(keys, N, key);
}

// Where a fan's count (in `bank`) and divisor exponent (read and written in
// bank 0) live.
struct FanField {
    uint8_t count;
    uint8_t bank;
    ExponentField exponent;
};
constexpr FanField kFans[] = {
    // count bank  exponent: reg shift width top  topBit
    {0x28, 0, {0x47, 4, 2, 0x5D, 5}},
    {0x29, 0, {0x47, 6, 2, 0x5D, 6}},
    {0x2A, 0, {0x4B, 6, 2, 0x5D, 7}},
    {0x3F, 0, {0x59, 0, 2, 0x4C, 7}},
    {0x53, 5, {0x59, 2, 2, 0x59, 7}},
};

// The W83627HF also reads 0x7F and 0xFE from an input without a fan.
bool ValidHFFan(uint8_t b, int) { return ValidFan(b) && b != 0x7F && b != 0xFE; }
// On the W83627THF a count at or below 135 / divisor (over 10000 rpm) is
// noise on an open input, not a fan.
bool ValidTHFFan(uint8_t b, int exponent) { return ValidFan(b) && b > 135 / (1 << exponent); }

// The fans of the super-I/O chips and their exponents.
class CWinbondSuperIO : public CWinbondMonitor {
public:
    using CWinbondMonitor::CWinbondMonitor;

protected:
    void PassFan(int i, bool failedStops, FanTest valid = ValidAnyFan) {
        CWinbondMonitor::PassFan(fans_[i], i, kFans[i].count, exponents[i], failedStops, valid);
    }
    void ReadExponents(int fans) {
        for (int i = 0; i < fans; ++i) ReadExponent(kFans[i].exponent, &exponents[i]);
    }

    CSensor* voltages[8] = {};
    CSensor* temps[3] = {};
    CSensor* fans_[5] = {};
    int exponents[5] = {1, 1, 1, 1, 1};
};

// ------------------------------------------------------------------ W83627HF family

constexpr VoltageLabelEntry kTHFVoltages[] = {
    // label       code            mode p1  p2
    {"CPU VCore", label::Volt(0, 1), 1, 1, 1},
    {"VIN1", label::Volt(1), 1, 1, 1},
    {"+3.3V", label::Volt(2, 2), 1, 1, 1},
    {"+5V", label::Volt(3, 3), 2, 34, 51},
    {"+12V", label::Volt(4, 4), 2, 28, 10},
    {nullptr, SENSOR_CODE_END, 0, 0, 0},
};
constexpr SensorLabelEntry kTHFTemperatures[] = {
    // label    code           mode
    {"SYSTIN", label::Temp(0), 1},
    {"CPUTIN", label::Temp(1, 1), 2},
    {"VTIN", label::Temp(2), 2},
    {nullptr, SENSOR_CODE_END, 0},
};

// When a bank temperature (pair 0x50/0x51 of banks 1 and 2) is an input.
enum class BankTest {
    None,   // always
    Byte,   // the high byte passes the first temperature's test
    Pair9,  // the 9-bit value is neither 0 nor 0x1FF
};

// The chips whose Init creates the sensors and whose passes fill them.
struct HFFamilyChip {
    int32_t monitorId;
    const char* name;
    uint8_t voltages[5];  // registers of inputs 0-4
    int fans;             // fans 0 .. fans - 1 at 0x28 on
    int bankTemps;        // temperatures 1 .. bankTemps in banks 1 .. bankTemps
    BankTest bankTest;
    bool thf;  // input 0 in the VRM mode of the strap, and the THF fan test
    const VoltageLabelEntry* voltageLabels;
    const SensorLabelEntry* temperatureLabels;
};
// id, name; voltage registers; fans, bank temperatures, their test, THF; labels
constexpr HFFamilyChip kW83637HF = {
    0x5CA30080, "Winbond W83637HF", {0x20, 0x21, 0x22, 0x23, 0x24}, 3, 2, BankTest::None, false,
    kReferenceRailVoltages, kThreeTemperatures};
constexpr HFFamilyChip kW83697HF = {
    0x5CA30060, "Winbond W83697HF", {0x20, 0x22, 0x23, 0x24, 0x25}, 2, 1, BankTest::Byte, false,
    kReferenceRailVoltages, kThreeTemperatures};
constexpr HFFamilyChip kW83627THF = {
    0x5CA30090, "Winbond W83627THF", {0x20, 0x21, 0x22, 0x23, 0x24}, 3, 2, BankTest::Pair9, true,
    kTHFVoltages, kTHFTemperatures};

class HFFamily : public CWinbondSuperIO {
public:
    explicit HFFamily(const HFFamilyChip& chip) : CWinbondSuperIO(chip.monitorId, chip.name), chip(chip) {
        voltageLabels = chip.voltageLabels;
        temperatureLabels = chip.temperatureLabels;
        fanLabels = kChannelFans;
    }

    const HFFamilyChip& chip;
    // Input 0 of the W83627THF follows the processor's VRM: 16 mV per count
    // for VRM 8 and 4.88 mV from 0.69 V for VRM 9, strapped in bit 0 of 0x18.
    int vrmMode = 9;

    int Init() override {
        SetBankRegister(0);
        uint8_t b;
        if (chip.thf) vrmMode = Read(0x18, &b) && (b & 1) ? 9 : 8;
        for (int i = 0; i < 5; ++i)
            if (Read(chip.voltages[i], &b) && ValidVoltage(b)) voltages[i] = NewVoltage(i);
        if (Read(0x27, &b) && ValidTemperature(b)) temps[0] = NewTemperature(0);
        ReadExponents(chip.fans);
        for (int i = 0; i < chip.fans; ++i)
            if (Read(kFans[i].count, &b) && FanValid(i, b)) fans_[i] = NewFan(i, exponents[i]);
        for (int bank = 1; bank <= chip.bankTemps; ++bank) {
            SetBankRegister(bank);
            if (BankTemperatureExists()) temps[bank] = NewTemperature(bank);
        }
        SetBankRegister(0);
        ApplyLabelTables();
        return 1;
    }

    int ReadSensors() override {
        SetBankRegister(0);
        uint8_t b, low;
        for (int i = 0; i < 5; ++i)
            if (voltages[i] && Read(chip.voltages[i], &b)) {
                StoreVoltage(voltages[i], b, kVolts16);
                if (i == 0 && chip.thf && vrmMode == 9) voltages[0]->input = Vrm9Volts(b);
            }
        if (temps[0] && Read(0x27, &b)) temps[0]->raw = b;
        // A stopped fan reads 0xFF: shown as 0 rpm, not as the slowest count.
        for (int i = 0; i < chip.fans; ++i)
            if (fans_[i] && Read(kFans[i].count, &b)) fans_[i]->raw = FanValid(i, b) ? b : 0;
        for (int bank = 1; bank <= chip.bankTemps; ++bank) {
            SetBankRegister(bank);
            if (temps[bank] && Read(0x50, &b) && Read(0x51, &low)) temps[bank]->raw = Temp9(b, low);
        }
        SetBankRegister(0);
        ConvertRawValues();
        return 1;
    }

    static float Vrm9Volts(uint8_t b) { return static_cast<float>(b * 0.00488 + 0.69); }

private:
    bool FanValid(int i, uint8_t b) const { return (chip.thf ? ValidTHFFan : ValidAnyFan)(b, exponents[i]); }

    bool BankTemperatureExists() {
        uint8_t high, low;
        switch (chip.bankTest) {
            case BankTest::None: return true;
            case BankTest::Byte: return Read(0x50, &high) && ValidTemperature(high);
            case BankTest::Pair9:
                if (!Read(0x50, &high) || !Read(0x51, &low)) return false;
                return Temp9(high, low) != 0 && Temp9(high, low) != 0x1FF;
        }
        return false;
    }
};

// ------------------------------------------------------------------ W83627HF

// Bits 4-6 of bank-0 register 0x59 choose the diode type of the three
// temperature inputs; this board needs them set and its firmware leaves
// them clear.
constexpr int32_t kHFDiodeBoard = static_cast<int32_t>(0xBCF432E0u);

class W83627HF : public CWinbondSuperIO {
public:
    W83627HF() : CWinbondSuperIO(0x5CA30021, "Winbond W83627HF") {
        voltageLabels = kReferenceRailVoltages;
        temperatureLabels = kThreeTemperatures;
        fanLabels = kChannelFans;
    }

    // This chip needs 20 ms after a bank switch.
    int Init() override {
        SetBankRegisterSlow(0);
        uint8_t b;
        if (boardKey == kHFDiodeBoard && Read(0x59, &b)) WriteByte(0x59, b | 0x70);
        ReadExponents(3);
        ReadSensors();
        ApplyLabelTables();
        return 1;
    }

    // Every sensor is made by the pass that first reads it valid.
    int ReadSensors() override {
        SetBankRegisterSlow(0);
        uint8_t b, low;
        for (int i = 0; i < 7; ++i)
            if (Read(0x20 + i, &b) && ValidVoltage(b)) StoreVoltage(Ensure(voltages[i], SENSOR_VOLTAGE, i), b, kVolts16);
        if (Read(0x27, &b) && ValidTemperature(b)) Ensure(temps[0], SENSOR_TEMPERATURE, 0)->raw = b;
        for (int i = 0; i < 3; ++i) PassFan(i, true, ValidHFFan);
        for (int n = 0; n < 2; ++n)
            if (Read(kDutyRegisters[n], &b)) {
                if (!pwms[n]) {
                    pwms[n] = new CFanPwmSensor(n);
                    FormatString(pwms[n]->name, sizeof pwms[n]->name, "PWM%d", n + 1);
                    RegisterSensor(pwms[n]);
                }
                pwms[n]->raw = b;
                pwms[n]->SetValue(static_cast<float>(b) * 100.0f / 255.0f, 1);
            }
        for (int bank = 1; bank <= 2; ++bank) {
            SetBankRegisterSlow(bank);
            // Without the low register the half degree would be the failed
            // read's all-ones preset.
            if (Read(0x50, &b) && ValidTemperature(b) && Read(0x51, &low))
                Ensure(temps[bank], SENSOR_TEMPERATURE, bank)->raw = Temp9(b, low);
        }
        SetBankRegisterSlow(0);
        ConvertRawValues();
        return 1;
    }

    // Sets the duty of "PWM1" or "PWM2" in per cent; 1 when it was written.
    // The chip's fan-control mode is left as it is.
    int SetControlValue(int index, int sensorClass, float value) override {
        if (sensorClass != static_cast<int>(SENSOR_FAN_PWM)) return 0;
        CSensor* s = GetSensor(sensorClass, index);
        for (int n = 0; n < 2; ++n)
            if (s && s == pwms[n]) {
                const float percent = value > 100.0f ? 100.0f : value >= 0.0f ? value : 0.0f;
                return WriteByte(kDutyRegisters[n], RoundToNearest(percent * 255.0f / 100.0f)) ? 1 : 0;
            }
        return 0;
    }

private:
    static constexpr uint8_t kDutyRegisters[2] = {0x5A, 0x5B};

    // The sensor of a slot, made (and the labels applied) when missing.
    CSensor* Ensure(CSensor*& slot, uint32_t sensorClass, int channel) {
        if (!slot) {
            slot = sensorClass == SENSOR_VOLTAGE ? NewVoltage(channel) : NewTemperature(channel);
            ApplyLabelTables();
        }
        return slot;
    }

    CSensor* pwms[2] = {};
};

// ------------------------------------------------------------------ W83627EHF

constexpr VoltageLabelEntry kEHFVoltages[] = {
    // label       code             mode p1  p2
    {"CPU VCORE", label::Volt(0, 1), 1, 1, 1},
    {"VIN0", label::Volt(1), 1, 1, 1},
    {"AVCC", label::Volt(2), 2, 34, 34},
    {"+3.3V", label::Volt(3, 2), 2, 34, 34},
    {"VIN1", label::Volt(4), 1, 1, 1},
    {"VIN2", label::Volt(5), 1, 1, 1},
    {"VIN3", label::Volt(6), 1, 1, 1},
    {"VIN4", label::Volt(7), 1, 1, 1},
    {nullptr, SENSOR_CODE_END, 0, 0, 0},
};
constexpr SensorLabelEntry kEHFFans[] = {
    // label       code        mode
    {"SYSFANIN", label::Fan(0), 1},
    {"CPUFANIN0", label::Fan(1), 1},
    {"AUXFANIN0", label::Fan(2), 1},
    {"CPUFANIN1", label::Fan(3), 1},
    {"AUXFANIN1", label::Fan(4), 1},
    {nullptr, SENSOR_CODE_END, 0},
};
constexpr SensorLabelEntry kEHFTemperatures[] = {
    // label    code           mode
    {"SYSTIN", label::Temp(0), 1},
    {"CPUTIN", label::Temp(1, 1), 2},
    {"AUXTIN", label::Temp(2), 2},
    {nullptr, SENSOR_CODE_END, 0},
};

class W83627EHF : public CWinbondSuperIO {
public:
    W83627EHF() : CWinbondSuperIO(0x5CA300A1, "Winbond W83627EHF") {
        negativeRailReference = 2.048f;
        voltageLabels = kEHFVoltages;
        temperatureLabels = kEHFTemperatures;
        fanLabels = kEHFFans;
    }

    int Init() override {
        SetBankRegister(0);
        uint8_t b;
        for (int i = 0; i < 7; ++i)
            if (Read(0x20 + i, &b) && ValidVoltage(b)) voltages[i] = NewVoltage(i);
        // The three temperature inputs always exist on this chip.
        temps[0] = NewTemperature(0);
        ReadExponents(5);
        for (int i = 0; i < 4; ++i)
            if (Read(kFans[i].count, &b) && ValidFan(b)) fans_[i] = NewFan(i, exponents[i]);
        SetBankRegister(1);
        temps[1] = NewTemperature(1);
        SetBankRegister(2);
        temps[2] = NewTemperature(2);
        SetBankRegister(5);
        if (Read(0x52, &b) && ValidVoltage(b)) voltages[7] = NewVoltage(7);
        if (Read(kFans[4].count, &b) && ValidFan(b)) fans_[4] = NewFan(4, exponents[4]);
        SetBankRegister(0);
        ApplyLabelTables();
        return 1;
    }

    int ReadSensors() override {
        SetBankRegister(0);
        uint8_t b, low;
        for (int i = 0; i < 7; ++i)
            if (voltages[i] && Read(0x20 + i, &b)) StoreVoltage(voltages[i], b, kVolts8);
        if (Read(0x27, &b)) temps[0]->raw = b;
        for (int i = 0; i < 4; ++i) PassFan(i, true);
        for (int bank = 1; bank <= 2; ++bank) {
            SetBankRegister(bank);
            if (Read(0x50, &b) && Read(0x51, &low)) temps[bank]->raw = Temp9(b, low);
        }
        SetBankRegister(5);
        if (voltages[7] && Read(0x52, &b)) StoreVoltage(voltages[7], b, kVolts8);
        PassFan(4, true);
        SetBankRegister(0);
        ConvertRawValues();
        return 1;
    }
};

// ------------------------------------------------------------------ W83627DHG

// Boards whose chip is the W83677 part whatever its id says.
constexpr uint32_t kW83677Boards[] = {
    0x00545B80, 0x00571AE0, 0x00571B2C, 0x00571CA0, 0x00572040, 0x00572180, 0x00573E20, 0x005748E0, 0x00574CA0,
    0x00577D80, 0x00577EC0, 0x00577F80, 0x00578680, 0x0057C240, 0x005B7C20, 0x005B7CE0, 0x005B80A0, 0x005BE1A0,
    0x005C0400, 0x005FFF20, 0x00600040, 0x006001E0, 0x00608C60, 0x00609040, 0x0060BEC0, 0x00A8B7EA, 0x00AE36AA,
    0x00AE3A2A, 0x00AE416A, 0x00AE43EA, 0x00AE92AA, 0x00AEFAAA, 0x00AEFBEA, 0x00AEFE6A, 0x00AEFFEA, 0x00AF0DEA,
    0x00B6F92A, 0x00B7022A, 0x00B808EA, 0x182D0138, 0x182F6178, 0x1831A958, 0x183749F8,
};
// Boards that wire the fifth fan input (bank 5, register 0x53).
constexpr uint32_t kFan4Boards[] = {
    0x005BE1A0, 0x055C9C2E, 0x16AE40B8, 0x2C39AEE8, 0x35432E66, 0x3E4CCCAC,
    0x48BB1AF2, 0x737EC7E1, 0xC922E784, 0xF279AEE8, 0xF37EC7E1, 0xF3837805,
};

// Inputs 2 and 3 are the chip's own supplies, AVCC and 3VCC, halved inside it.
constexpr VoltageLabelEntry kDHGVoltages[] = {
    // label       code             mode p1   p2
    {"CPU VCORE", label::Volt(0, 1), 1, 1, 1},
    {"VIN1", label::Volt(1), 1, 1, 1},
    {"AVCC", label::Volt(2), 2, 34, 34},
    {"+3.3V", label::Volt(3, 2), 2, 34, 34},
    {"+12V", label::Volt(4, 4), 2, 597, 100},
    {"VIN5", label::Volt(5), 1, 1, 1},
    {"VIN6", label::Volt(6), 1, 1, 1},
    {nullptr, SENSOR_CODE_END, 0, 0, 0},
};
constexpr SensorLabelEntry kDHGFans[] = {
    // label       code          mode
    {"SYSFANIN", label::Fan(0), 1},
    {"CPUFANIN0", label::Fan(1, 1), 1},
    {"AUXFANIN0", label::Fan(2), 1},
    {"AUXFANIN1", label::Fan(3), 1},
    {"AUXFANIN2", label::Fan(4), 1},
    {nullptr, SENSOR_CODE_END, 0},
};

class W83627DHG : public CWinbondSuperIO {
public:
    explicit W83627DHG(int chipCode)
        : CWinbondSuperIO(0x5CA300C1, IsW83667HG(chipCode) ? "Winbond W83667HG" : "Winbond W83627DHG"),
          chipCode(chipCode) {
        negativeRailReference = 2.048f;
        voltageLabels = kDHGVoltages;
        temperatureLabels = kEHFTemperatures;
        fanLabels = kDHGFans;
    }

    const int chipCode;

    int Init() override {
        if (InKeys(kW83677Boards, boardKey)) FormatString(name, sizeof name, "%s", "Nuvoton W83677");
        const bool vin6 = Vin6Wired();
        SetBankRegister(0);
        uint8_t b;
        for (int i = 0; i < 7; ++i)
            if ((i != 6 || vin6) && Read(0x20 + i, &b) && ValidVoltage(b)) voltages[i] = NewVoltage(i);
        if (Read(0x27, &b) && ValidTemperature(b)) temps[0] = NewTemperature(0);
        InitFanDivisors();
        for (int bank = 1; bank <= 2; ++bank) {
            SetBankRegister(bank);
            int raw;
            if (ReadBankTemperature(&raw)) temps[bank] = NewTemperature(bank);
        }
        SetBankRegister(0);
        ApplyLabelTables();
        return 1;
    }

    int ReadSensors() override {
        SetBankRegister(0);
        uint8_t b;
        for (int i = 0; i < 7; ++i)
            if (voltages[i] && Read(0x20 + i, &b) && ValidVoltage(b)) StoreVoltage(voltages[i], b, kVolts8);
        if (temps[0] && Read(0x27, &b) && ValidTemperature(b)) temps[0]->raw = b;
        UpdateFans();
        for (int bank = 1; bank <= 2; ++bank) {
            SetBankRegister(bank);
            int raw;
            if (!ReadBankTemperature(&raw)) continue;
            if (!temps[bank]) {
                temps[bank] = NewTemperature(bank);
                ApplyLabelTables();
            }
            temps[bank]->raw = raw;
        }
        SetBankRegister(0);
        ConvertRawValues();
        return 1;
    }

private:
    bool Fan4Board() const { return InKeys(kFan4Boards, boardKey); }
    static bool IsW83667HG(int chipCode) { return (chipCode & 0xFFFF) == 0xA5 || (chipCode & 0xFFFF) == 0xB3; }

    // The W83667HG's VIN6 shares its pin with AUXTIN: bit 0 of bank 2's
    // 0x52 set stops the temperature and gives the pin to VIN6; clear, or
    // unreadable, the pin is AUXTIN's and input 6 reads nothing of its own.
    bool Vin6Wired() {
        if (!IsW83667HG(chipCode)) return true;
        SetBankRegister(2);
        uint8_t b;
        return Read(0x52, &b) && (b & 1) != 0;
    }

    // The pair 0x50/0x51 of the selected bank; 0, 0x7F and 0x80 in the
    // high byte and the 9-bit values 0 and 0x1FF are open inputs. False
    // also when either register cannot be read.
    bool ReadBankTemperature(int* raw) {
        uint8_t high, low;
        if (!Read(0x50, &high) || high == 0 || high == 0x7F || high == 0x80) return false;
        if (!Read(0x51, &low)) return false;
        *raw = Temp9(high, low);
        return *raw != 0 && *raw != 0x1FF;
    }

    // The exponent into the fan's divisor field, which is in bank 0.
    bool WriteFanExponent(const FanField& f, int e) {
        if (f.bank != 0) SetBankRegister(0);
        const bool written = WriteExponent(f.exponent, e);
        if (f.bank != 0) SetBankRegister(f.bank);
        return written;
    }

    // A stopped count (0xFF, also what a failed read leaves) may be a slow
    // fan: the divisor is doubled until the count fits or the divisor is
    // 128. The fan gets its sensor on the next pass. A step that cannot be
    // written ends the ranging on the divisor the chip has.
    void InitFanDivisors() {
        const int fans = Fan4Board() ? 5 : 4;
        ReadExponents(fans);
        for (int i = 0; i < fans; ++i) {
            const FanField& f = kFans[i];
            if (f.bank != 0) SetBankRegister(f.bank);
            uint8_t count;
            Read(f.count, &count);
            if (ValidFan(count)) {
                fans_[i] = NewFan(i, exponents[i]);
            } else if (count == 0xFF && i != 3) {
                while (exponents[i] < 7 && count == 0xFF) {
                    if (!WriteFanExponent(f, exponents[i] + 1)) break;
                    ++exponents[i];
                    Sleep(100);
                    Read(f.count, &count);
                }
            }
        }
        if (Fan4Board()) SetBankRegister(0);
    }

    // A failed read leaves the fan as it was.
    void UpdateFans() {
        const int fans = Fan4Board() ? 5 : 4;
        for (int i = 0; i < fans; ++i) {
            if (kFans[i].bank != 0) SetBankRegister(kFans[i].bank);
            PassFan(i, false);
        }
    }

};

}  // namespace

CHardwareMonitor* NewWinbondW83627HF(const MonitorArgs&) { return new W83627HF; }
CHardwareMonitor* NewWinbondW83637HF(const MonitorArgs&) { return new HFFamily(kW83637HF); }
CHardwareMonitor* NewWinbondW83697HF(const MonitorArgs&) { return new HFFamily(kW83697HF); }
CHardwareMonitor* NewWinbondW83627THF(const MonitorArgs&) { return new HFFamily(kW83627THF); }
CHardwareMonitor* NewWinbondW83627EHF(const MonitorArgs&) { return new W83627EHF; }
CHardwareMonitor* NewWinbondW83627DHG(const MonitorArgs& args) { return new W83627DHG(args.chipCode); }
