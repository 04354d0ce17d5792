// The temperature sensors and fan controllers of Analog Devices, Maxim and
// Andigilog on the SMBus. The fan controllers of the ADM1027 line (ADM1026,
// ADM1027, ADT7467, ADT7475, ADT7490, aSC7621) share one register layout
// and differ in where their inputs are and how they are tested: they are
// rows of one table. The remote-diode sensors (ADM1021, ADT7461, ADM1031,
// ADM1033, MAX1617, MAX6648) are small classes of their own.
#include "sdk/hwmon/adi_maxim.h"

#include "sdk/core/codes.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/hwmon/monitor_args.h"
#include "sdk/hwmon/ns_via.h"

namespace {

using namespace winbond;
using label::kSensorEnd;
using label::kVoltageEnd;
using label::Temp;
using label::Volt;

// ------------------------------------------------------------------ label tables

constexpr SensorLabelEntry kLocalRemote1[] = {
    // label       code     mode
    {"Local", Temp(0), 1},
    {"Remote 1", Temp(1), 1},
    kSensorEnd,
};
// The ADT7461's readings are set by the class (the offset of the extended range).
constexpr SensorLabelEntry kADT7461Temperatures[] = {
    // label       code     mode
    {"Local", Temp(0), -1},
    {"External", Temp(1), -1},
    kSensorEnd,
};
constexpr SensorLabelEntry kADM1031Temperatures[] = {
    // label       code     mode
    {"Local", Temp(0), 1},
    {"Remote 1", Temp(1), 1},
    {"Remote 2", Temp(2), 1},
    kSensorEnd,
};
constexpr SensorLabelEntry kMaximTemperatures[] = {
    // label     code     mode
    {"Local", Temp(0), 3},
    {"Remote", Temp(1), 3},
    kSensorEnd,
};

// The -12 V input is offset against the chip's reference: 0 counts are
// -16 V and each 192 counts 13.875 V more, so -12 V reads 55 counts.
constexpr VoltageLabelEntry kADM1026Voltages[] = {
    // label          code        mode p1               p2
    {"+3.3V STDBY", Volt(0), 1, 4.38f, 255},
    {"+3.3V", Volt(1, 2), 1, 4.38f, 255},
    {"ATX +5V", Volt(2, 3), 1, 6.63f, 255},
    {"CPU VCORE", Volt(3, 1), 1, 3, 255},
    {"ATX +12V", Volt(4, 4), 1, 16, 255},
    {"ATX -12V", Volt(5, 6), 4, 13.875f / 192, -16},
    kVoltageEnd,
};
constexpr VoltageLabelEntry kADM1027Voltages[] = {
    // label        code        mode p1     p2
    {"+1.5V", Volt(0), 1, 3.32f, 255},
    {"CPU VCORE", Volt(1, 1), 1, 3, 255},
    {"ATX +3.3V", Volt(2, 2), 1, 4.38f, 255},
    {"ATX +5V", Volt(3, 3), 1, 6.63f, 255},
    {"ATX +12V", Volt(4, 4), 1, 16, 255},
    kVoltageEnd,
};
constexpr VoltageLabelEntry kADT7490Voltages[] = {
    // label        code        mode p1     p2
    {"+2.5V", Volt(0), 1, 3.32f, 255},
    {"CPU VCORE", Volt(1, 1), 1, 3, 255},
    {"ATX +3.3V", Volt(2, 2), 1, 4.38f, 255},
    {"ATX +5V", Volt(3, 3), 1, 6.64f, 255},
    {"ATX +12V", Volt(4, 4), 1, 16, 255},
    kVoltageEnd,
};
// The ten-bit inputs of the ADT7467 and ADT7475 are converted by the class.
constexpr VoltageLabelEntry kADT7475Voltages[] = {
    // label        code        mode p1 p2
    {"CPU VCORE", Volt(0, 1), 1, 1, 1},
    {"+3.3V", Volt(1, 2), 1, 1, 1},
    kVoltageEnd,
};
constexpr VoltageLabelEntry kASC7621Voltages[] = {
    // label        code        mode p1     p2
    {"+2.5V", Volt(0), 1, 2.5f, 192},
    {"CPU VCORE", Volt(1, 1), 1, 2.25f, 192},
    {"ATX +3.3V", Volt(2, 2), 1, 3.3f, 192},
    {"ATX +5V", Volt(3, 3), 1, 5, 192},
    {"ATX +12V", Volt(4, 4), 1, 12, 192},
    kVoltageEnd,
};

constexpr SensorLabelEntry kCpuAuxSystem[] = {
    // label     code        mode
    {"CPU", Temp(0, 1), 3},
    {"AUX", Temp(1), 3},
    {"System", Temp(2), 3},
    kSensorEnd,
};
// Mode -1: the class sets the configured 8-bit reading itself.
constexpr SensorLabelEntry kADT7475Temperatures[] = {
    // label       code     mode
    {"Remote 1", Temp(0), -1},
    {"Local", Temp(1), -1},
    {"Remote 2", Temp(2), -1},
    kSensorEnd,
};
constexpr SensorLabelEntry kADT7490Temperatures[] = {
    // label       code     mode
    {"Remote 1", Temp(0), -1}, {"Local", Temp(1), -1}, {"Remote 2", Temp(2), -1}, {"PECI0", Temp(3), -1},
    {"PECI1", Temp(4), -1},    {"PECI2", Temp(5), -1}, {"PECI3", Temp(6), -1},    kSensorEnd,
};
constexpr SensorLabelEntry kADT7467Temperatures[] = {
    // label       code     mode
    {"Remote 1", Temp(0), 3},
    {"Local", Temp(1), 3},
    {"Remote 2", Temp(2), 3},
    kSensorEnd,
};
constexpr SensorLabelEntry kZoneTemperatures[] = {
    // label     code     mode
    {"Zone 1", Temp(0), 1},
    {"Zone 2", Temp(1), 1},
    {"Zone 3", Temp(2), 1},
    {"Zone 4", Temp(3), 1},
    kSensorEnd,
};

// ------------------------------------------------------------------ the fan controllers

// Which readings of a channel mean a connected input.
enum class Test : uint8_t {
    NonZero,
    NotZeroOrFF,
    Not80,        // 0x80: the diode is open
    NotZeroOr80,
    Zone,         // not 0, not 0x80 and below 0xF0 (the aSC7621's fault codes)
    NotFFFF,      // a 16-bit count: all ones is a stopped or missing fan
    NotZeroOrFFFF,
};
bool Passes(Test t, int v) {
    switch (t) {
        case Test::NonZero: return v != 0;
        case Test::NotZeroOrFF: return v != 0 && v != 0xFF;
        case Test::Not80: return v != 0x80;
        case Test::NotZeroOr80: return v != 0 && v != 0x80;
        case Test::Zone: return v != 0 && v != 0x80 && v < 0xF0;
        case Test::NotFFFF: return v != 0xFFFF;
        case Test::NotZeroOrFFFF: return v != 0 && v != 0xFFFF;
    }
    return false;
}

// How a temperature byte becomes a reading.
enum class TempRule : uint8_t {
    Raw,                 // the label table converts the raw byte
    Configured,          // offset-binary or two's complement by bit 0 of 0x7C, set by the class
    ConfiguredThen7Bit,  // the same, then the label table's 7-bit rule with an offset of -64
};
// Where a fan's divisor comes from.
enum class FanDivisor : uint8_t { One, Two, Register7B };

constexpr int kMaxInputs = 6;
struct VoltageInputs {
    uint8_t regs[kMaxInputs];
    uint8_t count;
    Test test;
    // 0: the byte is the reading; else the input has ten bits (byte << 2)
    // and this many volts per count, by channel.
    float perCount[2];
};
struct TemperatureInputs {
    uint8_t regs[4];
    uint8_t count;
    Test test;
    TempRule rule;
};
struct FanInputs {
    uint8_t first;  // the first count register
    uint8_t count;
    bool word;      // 16-bit counts (low byte first, at first + 2k), else bytes at first + k
    Test test;
    FanDivisor divisor;
};

struct FanController {
    int monitorId;
    const char* name;
    float fanNumerator;
    VoltageInputs volts;
    TemperatureInputs temps;
    FanInputs fans;
    const VoltageLabelEntry* voltageLabels;
    const SensorLabelEntry* temperatureLabels;
    uint8_t pwms = 0;          // duty registers from 0x30
    bool passCreates = false;  // a pass also creates the voltages and PWM outputs that appear
};

constexpr FanController kADM1026 = {
    0x410045, "Analog Device ADM1026", 1350000,
    {{0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F}, 6, Test::NonZero, {0, 0}},
    {{0x1F, 0x28, 0x29}, 3, Test::Not80, TempRule::Raw},
    {0x38, 2, false, Test::NotZeroOrFF, FanDivisor::Two},
    kADM1026Voltages, kCpuAuxSystem};
constexpr FanController kADM1027 = {
    0x410027, "Analog Device ADM1027", 5400000,
    {{0x20, 0x21, 0x22, 0x23, 0x24}, 5, Test::NonZero, {0, 0}},
    {{0x25, 0x26, 0x27}, 3, Test::Not80, TempRule::Raw},
    {0x28, 3, true, Test::NotZeroOrFFFF, FanDivisor::One},
    kADM1027Voltages, kCpuAuxSystem};
constexpr FanController kADT7475 = {
    0x410075, "Analog Device ADT7475", 5400000,
    {{0x21, 0x22}, 2, Test::NotZeroOrFF, {0.003f, 0.0043f}},
    {{0x25, 0x26, 0x27}, 3, Test::NotZeroOrFF, TempRule::Configured},
    {0x28, 4, true, Test::NotFFFF, FanDivisor::One},
    kADT7475Voltages, kADT7475Temperatures, 3, true};
constexpr FanController kADT7490 = {
    0x41006E, "Analog Device ADT7490", 10800000,
    {{0x20, 0x21, 0x22, 0x23, 0x24}, 5, Test::NonZero, {0, 0}},
    {{0x25, 0x26, 0x27}, 3, Test::NotZeroOr80, TempRule::Configured},
    {0x28, 4, true, Test::NotZeroOrFFFF, FanDivisor::Register7B},
    kADT7490Voltages, kADT7490Temperatures};
constexpr FanController kADT7467 = {
    0x410068, "Analog Device ADT7467", 5400000,
    {{0x21, 0x22}, 2, Test::NonZero, {0.003f, 0.0043f}},
    {{0x25, 0x26, 0x27}, 3, Test::NotZeroOr80, TempRule::ConfiguredThen7Bit},
    {0x28, 4, true, Test::NotFFFF, FanDivisor::Register7B},
    kADT7475Voltages, kADT7467Temperatures};
constexpr FanController kASC7621 = {
    0x61006C, "Andigilog aSC7621", 5400000,
    {{0x20, 0x21, 0x22, 0x23, 0x24}, 5, Test::NonZero, {0, 0}},
    {{0x25, 0x26, 0x27, 0x33}, 4, Test::Zone, TempRule::Raw},
    {0x28, 4, true, Test::NotZeroOrFFFF, FanDivisor::One},
    kASC7621Voltages, kZoneTemperatures};

// Bit 0 of configuration register 0x7C: temperatures in two's complement,
// else offset binary (byte - 64, the extended range).
constexpr int kTemperatureFormat = 0x7C;
float ConfiguredTemperature(uint8_t b, uint8_t format) {
    return format & 1 ? CHardwareMonitor::TempSigned8(b, 0.0f) : static_cast<float>(b - 64);
}

class CFanControllerMonitor : public CWinbondMonitor {
public:
    explicit CFanControllerMonitor(const FanController& chip) : CWinbondMonitor(chip.monitorId, chip.name), chip_(chip) {
        fanNumerator = chip.fanNumerator;
        voltageLabels = chip.voltageLabels;
        temperatureLabels = chip.temperatureLabels;
        fanLabels = kChannelFans;
    }

    int Init() override {
        int exponents[4] = {0, 0, 0, 0};
        DivisorExponents(exponents);
        uint8_t b;
        for (int i = 0; i < chip_.volts.count; ++i)
            if (!volts_[i] && Read(chip_.volts.regs[i], &b) && Passes(chip_.volts.test, b)) volts_[i] = NewVoltage(i);
        for (int j = 0; j < chip_.temps.count; ++j) {
            if (temps_[j] || !Read(chip_.temps.regs[j], &b) || !Passes(chip_.temps.test, b)) continue;
            temps_[j] = NewTemperature(j);
            if (chip_.temps.rule == TempRule::ConfiguredThen7Bit) static_cast<CTemperatureSensor*>(temps_[j])->offset = -64;
        }
        for (int k = 0; k < chip_.fans.count; ++k) {
            int count;
            if (!fans_[k] && ReadCount(k, &count) && Passes(chip_.fans.test, count)) fans_[k] = NewFan(k, exponents[k]);
        }
        for (int p = 0; p < chip_.pwms; ++p)
            if (!pwms_[p] && Read(kDutyRegister + p, &b)) pwms_[p] = NewPwm(p);
        ApplyLabelTables();
        return 1;
    }

    int ReadSensors() override {
        bool created = false;
        uint8_t b;
        for (int i = 0; i < chip_.volts.count; ++i) {
            if ((!volts_[i] && !chip_.passCreates) || !Read(chip_.volts.regs[i], &b)) continue;
            if (!volts_[i]) {
                if (!Passes(chip_.volts.test, b)) continue;
                volts_[i] = NewVoltage(i);
                created = true;
            }
            StoreInput(i, b);
        }
        ReadTemperatures();
        for (int k = 0; k < chip_.fans.count; ++k) {
            int count;
            if (fans_[k] && ReadCount(k, &count)) fans_[k]->raw = count;
        }
        for (int p = 0; p < chip_.pwms; ++p) {
            if ((!pwms_[p] && !chip_.passCreates) || !Read(kDutyRegister + p, &b)) continue;
            if (!pwms_[p]) {
                pwms_[p] = NewPwm(p);
                created = true;
            }
            pwms_[p]->raw = b;
            pwms_[p]->SetValue(b * 100.0f / 255.0f, 1);
        }
        if (created) ApplyLabelTables();
        ConvertRawValues();
        return 1;
    }

protected:
    static constexpr int kDutyRegister = 0x30;
    // The PWM output of a duty-cycle sensor, -1 for any other sensor.
    int PwmChannel(int index, int sensorClass) const {
        if (sensorClass != static_cast<int>(SENSOR_FAN_PWM)) return -1;
        CSensor* s = GetSensor(sensorClass, index);
        for (int p = 0; s && p < chip_.pwms; ++p)
            if (pwms_[p] == s) return p;
        return -1;
    }

private:
    // Fan divisors as exponents; the ADT7467 and ADT7490 keep two bits per
    // fan in 0x7B (divisor 2 when it cannot be read).
    void DivisorExponents(int* exponents) {
        int fixed = chip_.fans.divisor == FanDivisor::One ? 0 : 1;
        for (int k = 0; k < 4; ++k) exponents[k] = fixed;
        uint8_t b;
        if (chip_.fans.divisor == FanDivisor::Register7B && Read(0x7B, &b))
            for (int k = 0; k < 4; ++k) exponents[k] = b >> (2 * k) & 3;
    }

    // A fan's count; a 16-bit count only when both of its bytes were read.
    bool ReadCount(int k, int* count) {
        uint8_t low, high;
        if (!chip_.fans.word) {
            if (!Read(chip_.fans.first + k, &low)) return false;
            *count = low;
            return true;
        }
        if (!Read(chip_.fans.first + 2 * k, &low) || !Read(chip_.fans.first + 2 * k + 1, &high)) return false;
        *count = high << 8 | low;
        return true;
    }

    void StoreInput(int i, uint8_t b) {
        const float perCount = chip_.volts.perCount[i < 2 ? i : 1];
        if (perCount == 0.0f) {
            StoreVoltage(volts_[i], b, 1.0f);
            return;
        }
        volts_[i]->raw = b << 2;
        volts_[i]->input = static_cast<float>(volts_[i]->raw) * perCount;
    }

    // The temperature format is read once per pass, before the readings; a
    // pass that cannot read it leaves the configured readings as they were.
    void ReadTemperatures() {
        uint8_t format = 0;
        const bool configured = chip_.temps.rule != TempRule::Raw;
        const bool formatKnown = configured && Read(kTemperatureFormat, &format);
        uint8_t b;
        for (int j = 0; j < chip_.temps.count; ++j) {
            if (!temps_[j] || (configured && !formatKnown) || !Read(chip_.temps.regs[j], &b)) continue;
            temps_[j]->raw = b;
            if (configured) temps_[j]->SetValue(ConfiguredTemperature(b, format), 1);
        }
    }

    CSensor* NewPwm(int p) {
        auto* s = new CFanPwmSensor(p);
        FormatString(s->name, sizeof s->name, "PWM%d", p + 1);
        RegisterSensor(s);
        return s;
    }

    const FanController& chip_;
    CSensor* volts_[kMaxInputs] = {};
    CSensor* temps_[4] = {};
    CSensor* fans_[4] = {};
    CSensor* pwms_[3] = {};
};

// The ADT7475 also sets its fans' duty cycles and control modes. Each
// answers 1 only when it wrote (or read) the chip.
class AnalogDevice_ADT7475_HardwareMonitor : public CFanControllerMonitor {
public:
    AnalogDevice_ADT7475_HardwareMonitor() : CFanControllerMonitor(kADT7475) {}

    int SetControlValue(int index, int sensorClass, float value) override {
        const int p = PwmChannel(index, sensorClass);
        if (p < 0) return 0;
        int duty = RoundToNearest(value * 255.0f / 100.0f);
        if (duty > 255) duty = 255;
        if (duty < 0) duty = 0;
        return WriteByte(kDutyRegister + p, duty);
    }

    // Bits 5-7 of the PWM configuration register all set: the duty cycle
    // is the one written; any other behaviour follows a temperature zone.
    int GetFanControlMode(int index, int sensorClass, int* mode) override {
        const int p = PwmChannel(index, sensorClass);
        uint8_t b;
        if (p < 0 || !mode || !Read(kPwmConfiguration + p, &b)) return 0;
        *mode = (b & 0xE0) == 0xE0 ? FAN_CONTROL_MANUAL : FAN_CONTROL_AUTOMATIC;
        return 1;
    }

    // Automatic hands the output to the remote-1 zone (behaviour 001).
    int SetFanControlMode(int index, int sensorClass, int mode) override {
        const int p = PwmChannel(index, sensorClass);
        uint8_t b;
        if (p < 0 || (mode != FAN_CONTROL_AUTOMATIC && mode != FAN_CONTROL_MANUAL) || !Read(kPwmConfiguration + p, &b))
            return 0;
        const int value = mode == FAN_CONTROL_AUTOMATIC ? (b & 0x1F) | 0x20 : b | 0xE0;
        return WriteByte(kPwmConfiguration + p, value);
    }

private:
    static constexpr int kPwmConfiguration = 0x5C;
};

// ------------------------------------------------------------------ the diode sensors

// The ADM1021 reads like the LM63 without its tachometer.
class AnalogDevice_ADM1021_HardwareMonitor : public NS_LM63_HardwareMonitor {
public:
    AnalogDevice_ADM1021_HardwareMonitor() : NS_LM63_HardwareMonitor(0x410042, "Analog Device ADM1021", false) {
        temperatureLabels = kLocalRemote1;
    }
};

// ADT7461: local at 0x00, remote at 0x01. With bit 2 of the configuration
// register (0x03) set the chip reports its extended range, offset binary
// (byte - 64), on both channels.
class AnalogDevice_ADT7461_HardwareMonitor : public CWinbondMonitor {
public:
    AnalogDevice_ADT7461_HardwareMonitor() : CWinbondMonitor(0x410051, "Analog Device ADT7461") {
        temperatureLabels = kADT7461Temperatures;
    }
    int Init() override {
        uint8_t local, remote, fraction;
        if (!temps_[0] && Read(0x00, &local) && local != 0) temps_[0] = NewTemperature(0);
        // The remote channel's presence also counts its fraction byte (0x10).
        const bool remoteRead = Read(0x01, &remote);
        if (!temps_[1] && Read(0x10, &fraction) && ((remoteRead && remote != 0) || fraction != 0))
            temps_[1] = NewTemperature(1);
        ApplyLabelTables();
        return 1;
    }
    int ReadSensors() override {
        uint8_t config;
        if (Read(0x03, &config)) extended_ = (config & 0x04) != 0;
        uint8_t b;
        for (int i = 0; i < 2; ++i) {
            if (!temps_[i] || !Read(i, &b)) continue;
            temps_[i]->raw = b;
            temps_[i]->SetValue(extended_ ? static_cast<float>(b - 64) : TempSigned8(b, 0.0f), 1);
        }
        ConvertRawValues();
        return 1;
    }

private:
    bool extended_ = false;
    CSensor* temps_[2] = {};
};

// ADM1031: three temperatures (0x0A-0x0C) and two fans, each fan's divisor
// in bits 6-7 of its characteristics register (0x20, 0x21). A count pegged
// at 0xFF is a fan that stands (as under automatic control below its start
// temperature): 0 rpm, not the slowest count.
class AnalogDevice_ADM1031_HardwareMonitor : public CWinbondMonitor {
public:
    AnalogDevice_ADM1031_HardwareMonitor() : CWinbondMonitor(0x410031, "Analog Device ADM1031") {
        fanNumerator = 675000.0f;
        temperatureLabels = kADM1031Temperatures;
        fanLabels = kChannelFans;
    }
    int Init() override {
        ReadTemperatures(false);
        uint8_t b;
        for (int j = 0; j < 2; ++j)
            if (!fans_[j] && Read(0x20 + j, &b)) fans_[j] = NewFan(j, b >> 6);
        ApplyLabelTables();
        return 1;
    }
    int ReadSensors() override {
        bool created = ReadTemperatures(true);
        uint8_t b;
        for (int j = 0; j < 2; ++j) {
            if (!Read(0x08 + j, &b)) continue;
            if (!fans_[j]) {
                uint8_t characteristics;
                fans_[j] = NewFan(j, Read(0x20 + j, &characteristics) ? characteristics >> 6 : 1);
                created = true;
            }
            fans_[j]->raw = FanRaw(b);
        }
        if (created) ApplyLabelTables();
        ConvertRawValues();
        return 1;
    }

private:
    // True when a sensor was created.
    bool ReadTemperatures(bool relabel) {
        bool created = false;
        uint8_t b;
        for (int i = 0; i < 3; ++i) {
            if (!Read(0x0A + i, &b) || b == 0) continue;
            if (!temps_[i]) {
                temps_[i] = NewTemperature(i);
                created = relabel;
            }
            temps_[i]->raw = b;
        }
        return created;
    }

    CSensor* temps_[3] = {};
    CSensor* fans_[2] = {};
};

// ADM1033: the high bytes of the local (0x41) and remote (0x43)
// temperatures, offset binary.
class AnalogDevice_ADM1033_HardwareMonitor : public CWinbondMonitor {
public:
    AnalogDevice_ADM1033_HardwareMonitor() : CWinbondMonitor(0x410033, "Analog Device ADM1033") {
        temperatureLabels = kLocalRemoteTemperatures;
    }
    int Init() override {
        Pass(false);
        ApplyLabelTables();
        return 1;
    }
    int ReadSensors() override {
        if (Pass(true)) ApplyLabelTables();
        ConvertRawValues();
        return 1;
    }

private:
    static constexpr uint8_t kRegisters[2] = {0x41, 0x43};
    bool Pass(bool relabel) {
        bool created = false;
        uint8_t b;
        for (int i = 0; i < 2; ++i) {
            if (!Read(kRegisters[i], &b) || b == 0) continue;
            if (!temps_[i]) {
                temps_[i] = NewTemperature(i);
                created = relabel;
            }
            temps_[i]->raw = b - 64;
        }
        return created;
    }
    CSensor* temps_[2] = {};
};

// MAX1617 and MAX6648: local at 0x00, remote at 0x01; a zero byte is no
// reading.
class Maxim_MAX1617_HardwareMonitor : public CWinbondMonitor {
public:
    // Both carry the MAX6648's name.
    explicit Maxim_MAX1617_HardwareMonitor(int monitorId = 0x4D0016) : CWinbondMonitor(monitorId, "Maxim MAX6648") {
        temperatureLabels = kMaximTemperatures;
    }
    int Init() override {
        uint8_t b;
        for (int i = 0; i < 2; ++i)
            if (!temps_[i] && Read(i, &b) && b != 0) temps_[i] = NewTemperature(i);
        ApplyLabelTables();
        return 1;
    }
    int ReadSensors() override {
        uint8_t b;
        for (int i = 0; i < 2; ++i)
            if (temps_[i] && Read(i, &b) && b != 0) temps_[i]->raw = b;
        ConvertRawValues();
        return 1;
    }

private:
    CSensor* temps_[2] = {};
};

}  // namespace

CHardwareMonitor* NewAnalogDeviceADM1021(const MonitorArgs&) { return new AnalogDevice_ADM1021_HardwareMonitor; }
CHardwareMonitor* NewAnalogDeviceADT7461(const MonitorArgs&) { return new AnalogDevice_ADT7461_HardwareMonitor; }
CHardwareMonitor* NewAnalogDeviceADM1026(const MonitorArgs&) { return new CFanControllerMonitor(kADM1026); }
CHardwareMonitor* NewAnalogDeviceADM1027(const MonitorArgs&) { return new CFanControllerMonitor(kADM1027); }
CHardwareMonitor* NewAnalogDeviceADM1031(const MonitorArgs&) { return new AnalogDevice_ADM1031_HardwareMonitor; }
CHardwareMonitor* NewAnalogDeviceADM1033(const MonitorArgs&) { return new AnalogDevice_ADM1033_HardwareMonitor; }
CHardwareMonitor* NewAnalogDeviceADT7475(const MonitorArgs&) { return new AnalogDevice_ADT7475_HardwareMonitor; }
CHardwareMonitor* NewAnalogDeviceADT7490(const MonitorArgs&) { return new CFanControllerMonitor(kADT7490); }
CHardwareMonitor* NewAnalogDeviceADT7467(const MonitorArgs&) { return new CFanControllerMonitor(kADT7467); }
CHardwareMonitor* NewMaximMAX1617(const MonitorArgs&) { return new Maxim_MAX1617_HardwareMonitor(0x4D0016); }
CHardwareMonitor* NewMaximMAX6648(const MonitorArgs&) { return new Maxim_MAX1617_HardwareMonitor(0x4D0059); }
CHardwareMonitor* NewAndigilogASC7621(const MonitorArgs&) { return new CFanControllerMonitor(kASC7621); }
