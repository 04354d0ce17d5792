// The hardware monitors of the Fintek super-I/O chips: 8 mV voltage
// inputs, byte temperatures, 16-bit fan periods counted against a 1.5 MHz
// clock and, on the F71882F and F71808E families, PWM duty registers. The
// chips differ in their register map, their counts and in when their
// sensors come into being; each class is one row.
#include "sdk/hwmon/fintek.h"

#include <cstdint>

#include "sdk/core/codes.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/hwmon/monitor_args.h"
#include "sdk/hwmon/winbond.h"

namespace {

using namespace winbond;
using label::kSensorEnd;
using label::kVoltageEnd;
using label::Temp;
using label::Volt;

// The tachometers count a 1.5 MHz clock over one fan revolution.
constexpr float kFanNumerator = 1500000.0f;

// ------------------------------------------------------------------ label tables

// The inputs as the chips' datasheets lay them out, with the dividers of
// the maker's reference wiring: 0x10 is the chip's own 3.3 V, halved inside
// it; on the F71872F 0x19 (standby 3.3 V) and 0x1A (battery) are halved
// inside too. The F71805F has the first nine.
constexpr VoltageLabelEntry kF71805FVoltages[] = {
    // label        code         mode p1   p2
    {"+3.3V", Volt(0, 2), 1, 2, 1},
    {"VIN1", Volt(1), 1, 1, 1},
    {"VIN2", Volt(2), 1, 2, 1},
    {"VIN3", Volt(3), 1, 147, 100},
    {"+5V", Volt(4, 3), 1, 247, 47},
    {"+12V", Volt(5, 4), 1, 220, 20},
    {"VIN6", Volt(6), 1, 1, 1},
    {"CPU VCORE", Volt(7, 1), 1, 1, 1},
    {"5VSB", Volt(8), 1, 247, 47},
    {"VSB3V", Volt(9), 1, 2, 1},
    {"VBAT", Volt(10), 1, 2, 1},
    kVoltageEnd,
};
// Shared by the F71882F and F71808E families.
constexpr VoltageLabelEntry kF71882FVoltages[] = {
    // label        code         mode p1   p2
    {"+3.3V", Volt(0, 2), 1, 2, 1},
    {"CPU VCORE", Volt(1, 1), 1, 1, 1},
    {"VIN2", Volt(2), 1, 2, 1},
    {"VIN3", Volt(3), 1, 147, 100},
    {"+5V", Volt(4, 3), 1, 247, 47},
    {"+12V", Volt(5, 4), 1, 220, 20},
    {"VIN6", Volt(6), 1, 2, 1},
    {"VSB3V", Volt(7), 1, 2, 1},
    {"VBAT", Volt(8), 1, 2, 1},
    kVoltageEnd,
};
constexpr VoltageLabelEntry kF8000Voltages[] = {
    // label   code     mode p1 p2
    {"VIN0", Volt(0), 1, 1, 1},
    {"VIN1", Volt(1), 1, 1, 1},
    {"VIN2", Volt(2), 1, 1, 1},
    kVoltageEnd,
};
constexpr VoltageLabelEntry kF81865FVoltages[] = {
    // label        code         mode p1 p2
    {"+3.3V", Volt(0, 2), 1, 2, 1},
    {"CPU VCORE", Volt(1, 1), 1, 1, 1},
    {"VIN2", Volt(2), 1, 1, 1},
    {"VIN3", Volt(3), 1, 1, 1},
    {"VIN4", Volt(4), 1, 1, 1},
    {"VBAT", Volt(5), 1, 2, 1},
    kVoltageEnd,
};
constexpr VoltageLabelEntry kF71811Voltages[] = {
    // label        code         mode p1 p2
    {"+3.3V", Volt(0, 2), 1, 2, 1},
    {"CPU VCORE", Volt(1, 1), 1, 1, 1},
    {"DRAM", Volt(2, 8), 1, 2, 1},
    {"VIN3", Volt(3), 1, 1, 1},
    {"VIN4", Volt(4), 1, 1, 1},
    {"VIN5", Volt(5), 1, 1, 1},
    {"VIN6", Volt(6), 1, 1, 1},
    {"VSB3V", Volt(7), 1, 2, 1},
    {"VBAT", Volt(8), 1, 2, 1},
    {"5VSB", Volt(9), 1, 3, 1},
    kVoltageEnd,
};

constexpr SensorLabelEntry kChannelTemperatures[] = {
    // label    code     mode
    {"TMPIN0", Temp(0), 1},
    {"TMPIN1", Temp(1), 1},
    {"TMPIN2", Temp(2), 1},
    kSensorEnd,
};
// The F71882F boards whose diode 0 is the north bridge's or the
// processor's, as the firmware's setting in register 0x0A tells.
constexpr SensorLabelEntry kNBTemperatures[] = {
    // label    code        mode
    {"NB", Temp(0), 1},
    {"VREG", Temp(1, 2), 1},
    {"System", Temp(2), 1},
    kSensorEnd,
};
constexpr SensorLabelEntry kCPUTemperatures[] = {
    // label    code        mode
    {"CPU", Temp(0, 1), 1},
    {"VREG", Temp(1, 2), 1},
    {"System", Temp(2), 1},
    kSensorEnd,
};

// ------------------------------------------------------------------ the chips

// When a class's sensors come into being.
enum class Scheme : uint8_t {
    Fixed,     // Init creates the present inputs, unread; a pass stores what the existing ones read
    Stored,    // Init creates the present inputs with their readings; a pass adds late fans and duties
    Unstored,  // as Stored, but Init stores no reading
    Lazy,      // a pass creates each input on its first valid reading
};

constexpr int kMaxFans = 5, kMaxPwms = 4;

struct FintekChip {
    int monitorId;
    const char* name;  // null: the base's "Hardware monitor ID=..." stays
    Scheme scheme;
    // The F71805F and F71872F take a temperature of 0x80 or 0x7F as a
    // reading; the later chips mark open diodes so.
    bool classicTests;
    uint8_t firstVoltage, voltages;
    uint8_t temps[3], tempCount;
    uint8_t fanHigh[kMaxFans], fanCount;  // the low byte follows its high byte
    bool pwm;  // duty registers at each fan's high register + 3
    bool boardRules;
    const VoltageLabelEntry* voltageLabels;
    const SensorLabelEntry* temperatureLabels;
};

constexpr FintekChip kF71805F = {
    // id        name              scheme         classic volts    temperatures              fans (high)
    0x19340406, "Fintek F71805F", Scheme::Fixed, true, 0x10, 9, {0x1B, 0x1C, 0x1D}, 3, {0x20, 0x22, 0x24}, 3,
    false, false, kF71805FVoltages, kChannelTemperatures};
constexpr FintekChip kF71872F = {
    0x19340341, "Fintek F71872F", Scheme::Fixed, true, 0x10, 11, {0x1B, 0x1C, 0x1D}, 3, {0x20, 0x22, 0x24}, 3,
    false, false, kF71805FVoltages, kChannelTemperatures};
// Three fans by default; the chip codes of the four-fan parts add the fourth.
constexpr FintekChip kF71882F = {
    0x19340541, "Fintek F718xx", Scheme::Stored, false, 0x20, 9, {0x72, 0x74, 0x76}, 3, {0xA0, 0xB0, 0xC0, 0xD0}, 3,
    true, true, kF71882FVoltages, kChannelTemperatures};
constexpr FintekChip kF71808E = {
    0x19340901, "Fintek F71808", Scheme::Unstored, false, 0x20, 9, {0x72, 0x74, 0x76}, 3,
    {0xA0, 0xB0, 0xC0, 0xD0}, 4, true, false, kF71882FVoltages, kChannelTemperatures};
constexpr FintekChip kF8000 = {
    0x19340581, "Fintek F8000", Scheme::Lazy, false, 0x20, 3, {0x70, 0x72, 0x74}, 3, {0xA0, 0xB0, 0xC0}, 3,
    false, false, kF8000Voltages, kChannelTemperatures};
constexpr FintekChip kF81865F = {
    0x19340704, "Fintek F81865", Scheme::Stored, false, 0x20, 6, {0x72, 0x74}, 2, {0xA0, 0xB0, 0xC0}, 3,
    false, false, kF81865FVoltages, kChannelTemperatures};
constexpr FintekChip kF71811 = {
    0x19341118, nullptr, Scheme::Lazy, false, 0x20, 10, {0x70, 0x72, 0x74}, 3, {0xA0, 0xB0, 0xC0, 0xD0, 0xE0}, 5,
    false, false, kF71811Voltages, kChannelTemperatures};

// What a chip code changes in the row of the class that reads it: the
// name, the fans and which voltage inputs the part has.
constexpr uint16_t kAllInputs = 0x7FF;
struct FintekCode {
    int chipCode;
    const char* name;
    uint8_t fans;
    uint16_t inputs = kAllInputs;  // bit i: input i exists
};
constexpr FintekCode kFintekCodes[] = {
    // code   name               fans  inputs
    {0x0501, "Fintek F71862F", 3},
    {0x0541, "Fintek F71882F", 4},
    {0x0601, "Fintek F71862FG", 3},
    {0x0723, "Fintek F71889F", 4},
    {0x0814, "Fintek F71869", 3},
    {0x0909, "Fintek F71889ED", 4},
    {0x1005, "Fintek F71889A", 3},
    {0x1007, "Fintek F71869A", 3},
    {0x1106, "Fintek F71868AD", 3},
    // Read by the F8000's class.
    {0x0507, "Fintek F71858DG", 3},
    // Read by the F71808E's class; the F71808A has no inputs 4-6.
    {0x1001, "Fintek F71808", 4, 0x18F},
};

// What Init does on particular F71882F boards.
enum class BoardRule : uint8_t {
    DiodeTable,   // register 0x0A bits 0-1: 0 the north bridge's diode, 1 the processor's
    Register96,   // the firmware leaves register 0x96 set so that readings stall; 0xFF frees them
};
struct F71882FBoard {
    uint32_t boardKey;
    BoardRule rule;
};
constexpr F71882FBoard kF71882FBoards[] = {
    // board key   rule
    {0x047853E0u, BoardRule::DiodeTable}, {0x06A45470u, BoardRule::DiodeTable}, {0x07785400u, BoardRule::DiodeTable},
    {0x087853F0u, BoardRule::DiodeTable}, {0x68BEE680u, BoardRule::DiodeTable}, {0x68BEE6ABu, BoardRule::DiodeTable},
    {0x8A2BB490u, BoardRule::DiodeTable}, {0x938A7FD8u, BoardRule::DiodeTable}, {0x980BF460u, BoardRule::DiodeTable},
    {0xD17DCDECu, BoardRule::DiodeTable}, {0xD17DCDF0u, BoardRule::DiodeTable}, {0x27F0AF90u, BoardRule::Register96},
    {0x47F0AF90u, BoardRule::Register96}, {0x5A9428B4u, BoardRule::Register96},
};

const char* const kPwmNames[kMaxPwms] = {"CPU", "System Fan 1", "System Fan 2", "System Fan 3"};

class FintekMonitor : public CWinbondMonitor {
public:
    FintekMonitor(const FintekChip& chip, const char* name, int fanCount, uint16_t inputs = kAllInputs)
        : CWinbondMonitor(chip.monitorId, name), chip_(chip), fanCount_(fanCount), inputs_(inputs) {
        fanNumerator = kFanNumerator;
        voltageLabels = chip.voltageLabels;
        temperatureLabels = chip.temperatureLabels;
        fanLabels = kChannelFans;
    }

    int Init() override {
        if (chip_.scheme == Scheme::Lazy) {
            ReadSensors();
            ApplyLabelTables();
            return 1;
        }
        if (chip_.boardRules) ApplyBoardRules();
        const bool store = chip_.scheme == Scheme::Stored;
        uint8_t b;
        for (int i = 0; i < chip_.voltages; ++i) {
            if (!HasInput(i) || !Read(chip_.firstVoltage + i, &b) || !ValidVoltage(b)) continue;
            if (!voltages_[i]) voltages_[i] = NewVoltage(i);
            if (store) StoreVoltage(voltages_[i], b, kVolts8);
        }
        for (int i = 0; i < chip_.tempCount; ++i) {
            if (!Read(chip_.temps[i], &b) || !ValidTemp(b)) continue;
            if (!temps_[i]) temps_[i] = NewTemperature(i);
            if (store) temps_[i]->raw = b;
        }
        for (int i = 0; i < fanCount_; ++i) {
            int count;
            if (!ReadCount(i, &count) || !ValidCount(count)) continue;
            if (!fans_[i]) fans_[i] = NewFan(i, 0);
            if (store) fans_[i]->raw = count;
        }
        for (int i = 0; chip_.pwm && i < fanCount_; ++i) {
            if (!Read(DutyRegister(i), &b)) continue;
            if (!pwms_[i]) pwms_[i] = NewPwm(i);
            if (store) StorePwm(pwms_[i], b);
        }
        ApplyLabelTables();
        return 1;
    }

    int ReadSensors() override {
        uint8_t b;
        const bool lazy = chip_.scheme == Scheme::Lazy;
        for (int i = 0; i < chip_.voltages; ++i) {
            if (!HasInput(i) || (!voltages_[i] && !lazy) || !Read(chip_.firstVoltage + i, &b)) continue;
            if (lazy && !ValidVoltage(b)) continue;
            Ensure(voltages_[i], [&] { return NewVoltage(i); });
            StoreVoltage(voltages_[i], b, kVolts8);
        }
        for (int i = 0; i < chip_.tempCount; ++i) {
            if ((!temps_[i] && !lazy) || !Read(chip_.temps[i], &b)) continue;
            if (lazy && !ValidTemp(b)) continue;
            Ensure(temps_[i], [&] { return NewTemperature(i); });
            temps_[i]->raw = b;
        }
        for (int i = 0; i < fanCount_; ++i) {
            int count;
            if (!ReadCount(i, &count)) continue;
            if (chip_.scheme == Scheme::Fixed) {
                // A stopped fan counts 0xFFFF: it is 0 rpm, not the slowest speed.
                if (fans_[i]) fans_[i]->raw = ValidCount(count) ? count : 0;
            } else if (ValidCount(count)) {
                Ensure(fans_[i], [&] { return NewFan(i, 0); })->raw = count;
            } else if (fans_[i]) {
                fans_[i]->raw = 0;
            }
        }
        for (int i = 0; chip_.pwm && i < fanCount_; ++i) {
            if (!Read(DutyRegister(i), &b)) continue;
            StorePwm(Ensure(pwms_[i], [&] { return NewPwm(i); }), b);
        }
        ConvertRawValues();
        return 1;
    }

    // Sets a fan's PWM duty in per cent. No mode register is touched: the
    // duty only sticks while the firmware has the fan in manual mode.
    // Nonzero only when a duty register was written.
    int SetControlValue(int index, int sensorClass, float value) override {
        if (!chip_.pwm || sensorClass != static_cast<int>(SENSOR_FAN_PWM)) return 0;
        CSensor* s = GetSensor(sensorClass, index);
        for (int i = 0; s && i < fanCount_; ++i) {
            if (pwms_[i] != s) continue;
            int duty = RoundToNearest(value * 255.0f / 100.0f);
            duty = duty > 255 ? 255 : duty < 0 ? 0 : duty;
            return WriteByte(DutyRegister(i), duty) ? 1 : 0;
        }
        return 0;
    }

private:
    bool ValidTemp(uint8_t b) const { return b != 0xFF && (chip_.classicTests || (b != 0x80 && b != 0x7F)); }
    bool HasInput(int i) const { return (inputs_ >> i & 1) != 0; }
    // 0xFFFF and, on every chip, 0x0FFF: the counter ran out, the fan is
    // stopped or missing.
    static bool ValidCount(int count) { return count != 0 && count != 0xFFFF && count != 0x0FFF; }
    int DutyRegister(int fan) const { return chip_.fanHigh[fan] + 3; }

    // The fan period: two reads, high byte first. Both must succeed.
    bool ReadCount(int fan, int* count) {
        uint8_t high, low;
        if (!Read(chip_.fanHigh[fan], &high) || !Read(chip_.fanHigh[fan] + 1, &low)) return false;
        *count = high << 8 | low;
        return true;
    }

    CSensor* NewPwm(int channel) {
        auto* s = new CFanPwmSensor(channel);
        FormatString(s->name, sizeof s->name, "%s", kPwmNames[channel]);
        RegisterSensor(s);
        return s;
    }
    static void StorePwm(CSensor* s, uint8_t duty) {
        s->raw = duty;
        s->SetValue(static_cast<float>(duty) * 100.0f / 255.0f, 1);
    }

    void ApplyBoardRules() {
        for (const F71882FBoard& row : kF71882FBoards) {
            if (row.boardKey != static_cast<uint32_t>(boardKey)) continue;
            uint8_t b;
            if (row.rule == BoardRule::DiodeTable) {
                if (!Read(0x0A, &b)) return;
                if ((b & 3) == 0) temperatureLabels = kNBTemperatures;
                if ((b & 3) == 1) temperatureLabels = kCPUTemperatures;
            } else {
                Read(0x96, &b);
                WriteByte(0x96, 0xFF);
            }
            return;
        }
    }

    const FintekChip& chip_;
    int fanCount_;
    uint16_t inputs_;
    CSensor* voltages_[11] = {};
    CSensor* temps_[3] = {};
    CSensor* fans_[kMaxFans] = {};
    CSensor* pwms_[kMaxPwms] = {};
};

CHardwareMonitor* New(const FintekChip& chip) { return new FintekMonitor(chip, chip.name, chip.fanCount); }
// The class's row as the chip code's row changes it.
CHardwareMonitor* NewCoded(const FintekChip& chip, int chipCode) {
    for (const FintekCode& row : kFintekCodes)
        if (row.chipCode == chipCode) return new FintekMonitor(chip, row.name, row.fans, row.inputs);
    return New(chip);
}

}  // namespace

CHardwareMonitor* NewFintekF71805F(const MonitorArgs&) { return New(kF71805F); }
CHardwareMonitor* NewFintekF71872F(const MonitorArgs&) { return New(kF71872F); }
CHardwareMonitor* NewFintekF71882F(const MonitorArgs& args) { return NewCoded(kF71882F, args.chipCode); }
CHardwareMonitor* NewFintekF71808E(const MonitorArgs& args) { return NewCoded(kF71808E, args.chipCode); }
CHardwareMonitor* NewFintekF8000(const MonitorArgs& args) { return NewCoded(kF8000, args.chipCode); }
// The F81866 reads as the F81865; the chip code gives only its name.
CHardwareMonitor* NewFintekF81865F(const MonitorArgs& args) {
    return new FintekMonitor(kF81865F, args.chipCode == 0x1010 ? "Fintek F81866" : kF81865F.name, kF81865F.fanCount);
}
CHardwareMonitor* NewFintekF71811(const MonitorArgs&) { return New(kF71811); }
