// ITE IT87xx / IT86xx environment controllers: the per-chip rows, the
// default label tables, one reading pass and the three fan-control
// operations.
#include "sdk/hwmon/ite_it87.h"

#include <cstring>

#include "platform/win32/windows.h"
#include "sdk/core/codes.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/hwmon_interface.h"

// The environment controller's registers.
namespace reg {
constexpr uint8_t kBank = 0x06;          // bits 5-7: the register bank, on the banked chips
constexpr uint8_t kFanDivisors = 0x0B;   // bits 0-2 and 3-5: fans 0 and 1, bit 6: fan 2
constexpr uint8_t kFanEnable = 0x0C;     // bits 0-2: 16-bit counts of fans 0-2, bits 4-5: fans 3 and 4
constexpr uint8_t kFanCount = 0x0D;      // fans 0-2, the low bytes
constexpr uint8_t kFanControl = 0x13;    // bits 4-6: fans 0-2 counting
constexpr uint8_t kDuty = 0x15;          // the three PWM duties; bit 7 automatic
constexpr uint8_t kFanCountHigh = 0x18;  // fans 0-2, the high bytes
constexpr uint8_t kVoltage = 0x20;       // inputs 0-7 and the battery at 0x28
constexpr uint8_t kTemperature = 0x29;   // inputs 0-2
constexpr uint8_t kTemperature3 = 0x2C;  // inputs 3-5 of the six-input chips
constexpr uint8_t kVariant = 0x50;       // 0xFA on the IT8758
constexpr uint8_t kExtraFans[2][2] = {{0x80, 0x81}, {0x82, 0x83}};  // fans 3 and 4: low, high
}  // namespace reg

namespace {

using namespace label;

// Roles: 1 core, 2 +3.3V, 3 +5V, 4 +12V, 5 -5V, 6 -12V.
constexpr VoltageLabelEntry kClassicVoltages[] = {
    // label       code         mode p1    p2
    {"CPU VCORE", Volt(0, 1), 1, 1, 1},
    {"VIN1", Volt(1), 1, 1, 1},
    {"+3.3V", Volt(2, 2), 1, 1, 1},
    {"+5V", Volt(3, 3), 2, 68, 100},
    {"+12V", Volt(4, 4), 2, 30, 10},
    {"-12V", Volt(5, 6), 1, -240, 60},
    {"-5V", Volt(6, 5), 1, -240, 60},
    {"+5V VCCH", Volt(7), 2, 68, 100},
    {"VBAT", Volt(8), 1, 1, 1},
    kVoltageEnd,
};
constexpr VoltageLabelEntry kGenericVoltages[] = {
    // label       code         mode p1 p2
    {"CPU VCORE", Volt(0, 1), 1, 1, 1},
    {"VIN1", Volt(1), 1, 1, 1},
    {"VIN2", Volt(2), 1, 1, 1},
    {"VIN3", Volt(3), 1, 1, 1},
    {"VIN4", Volt(4), 1, 1, 1},
    {"VIN5", Volt(5), 1, 1, 1},
    {"VIN6", Volt(6), 1, 1, 1},
    {"VIN7", Volt(7), 1, 1, 1},
    {"VIN8", Volt(8), 1, 1, 1},
    kVoltageEnd,
};
constexpr VoltageLabelEntry kIT8721Voltages[] = {
    // label       code         mode p1     p2
    {"+12V", Volt(0, 4), 1, 1069, 249},
    {"+5V", Volt(1, 3), 1, 268, 150},
    {"CPU VCORE", Volt(2, 1), 1, 1, 1},
    {"VIN3", Volt(3), 1, 1, 1},
    {"VIN4", Volt(4), 1, 1, 1},
    {"+3.3V", Volt(5, 2), 2, 2.49f, 10},
    {"VIN6", Volt(6), 1, 1, 1},
    {"VIN7", Volt(7), 1, 1, 1},
    {"VIN8", Volt(8), 1, 1, 1},
    kVoltageEnd,
};
// Input 0 of the IT8758 is not wired to a rail: no entry, no labelled sensor.
constexpr VoltageLabelEntry kIT8758Voltages[] = {
    // label       code         mode p1    p2
    {"VIN1", Volt(1), 2, 7.5f, 10},
    {"VIN2", Volt(2), 1, 1, 1},
    {"VIN3", Volt(3), 1, 1, 1},
    {"VIN4", Volt(4), 1, 1, 1},
    {"CPU VCORE", Volt(5, 1), 1, 1, 1},
    {"VIN6", Volt(6), 1, 1, 1},
    {"VIN7", Volt(7), 1, 1, 1},
    {"VIN8", Volt(8), 1, 1, 1},
    kVoltageEnd,
};
constexpr SensorLabelEntry kThreeTemperatures[] = {
    // label    code     mode
    {"TMPIN0", Temp(0), 1},
    {"TMPIN1", Temp(1), 1},
    {"TMPIN2", Temp(2), 1},
    kSensorEnd,
};
constexpr SensorLabelEntry kSixTemperatures[] = {
    {"TMPIN0", Temp(0), 1}, {"TMPIN1", Temp(1), 1}, {"TMPIN2", Temp(2), 1},
    {"TMPIN3", Temp(3), 1}, {"TMPIN4", Temp(4), 1}, {"TMPIN5", Temp(5), 1},
    kSensorEnd,
};
constexpr SensorLabelEntry kIT8721Temperatures[] = {
    {"CPU", Temp(0, 1), 1},
    {"Mainboard", Temp(1), 1},
    {"TMPIN2", Temp(2), 1},
    kSensorEnd,
};
constexpr SensorLabelEntry kStandardFans[] = {
    {"CPU", Fan(0, 1), 1}, {"FANIN1", Fan(1), 1}, {"FANIN2", Fan(2), 1},
    {"FANIN3", Fan(3), 1}, {"FANIN4", Fan(4), 1},
    kSensorEnd,
};

// What a chip does beyond its rows of registers, by the board it sits on or
// by a register of its own.
enum class Quirk : uint8_t {
    None,
    AsusConfigF3,   // on ASUS boards logical device 4's register 0xF3 bit 2 is cleared while a pass reads
    GigabyteNoise,  // on Gigabyte boards voltage input 3 carries a noise level
    IT8758Variant,  // register 0x50 reads 0xFA on the IT8758, which answers with the IT8721's code
};

// How Init finds the divisors of fans 0-2.
enum class Divisors : uint8_t {
    Register,  // register 0x0B: bits 0-2 and 3-5 the exponents of fans 0 and 1, bit 6 fan 2's 8
    Fixed,     // 2 for all three: the 16-bit counters need none
    Ranged,    // as Register, widened while a fan's count is stuck at 0xFF
};

// Where a chip's registers differ from the common set.
enum Feature : uint8_t {
    kCommon = 0,
    kNoPwm = 1 << 0,         // no duty registers 0x15-0x17
    kBanked = 1 << 1,        // register bank in bits 5-7 of register 0x06
    kEightBitFans = 1 << 2,  // fans 0-2 count in 8 bits unless register 0x0C enables 16
};

}  // namespace

struct IteChipRow {
    int codes[4];  // 0 ends the list
    const char* name;
    float voltsPerCount;
    const VoltageLabelEntry* voltages;
    // The default labels, one entry per temperature input the chip has:
    // three at 0x29-0x2B, six with 0x2C-0x2E.
    const SensorLabelEntry* temperatures;
    Divisors divisors = Divisors::Fixed;
    uint8_t features = kCommon;  // Feature bits
    Quirk quirk = Quirk::None;

    bool Has(Feature f) const { return (features & f) != 0; }
};

namespace {

constexpr IteChipRow kChips[] = {
    // chip codes              name         V/count  voltages  temperatures  then: divisors, features, quirk
    {{0x8603}, "ITE IT8603", 0.012f, kGenericVoltages, kThreeTemperatures},
    {{0x8606, 0x8607}, "ITE IT8606", 0.012f, kGenericVoltages, kThreeTemperatures},
    {{0x8613, 0x8625}, "ITE IT8625", 0.011f, kGenericVoltages, kThreeTemperatures},
    {{0x8620, 0x8623, 0x8628}, "ITE IT8620", 0.012f, kGenericVoltages, kThreeTemperatures},
    {{0x8637, 0x8638}, "ITE IT8637", 0.0109f, kGenericVoltages, kThreeTemperatures},
    {{0x8655}, "ITE IT8655", 0.0109f, kGenericVoltages, kThreeTemperatures, Divisors::Fixed, kBanked},
    {{0x8665}, "ITE IT8665", 0.0109f, kGenericVoltages, kThreeTemperatures, Divisors::Fixed, kBanked,
     Quirk::AsusConfigF3},
    {{0x8686}, "ITE IT8686", 0.012f, kGenericVoltages, kSixTemperatures},
    {{0x8688}, "ITE IT8688", 0.012f, kGenericVoltages, kSixTemperatures},
    {{0x8689}, "ITE IT8688", 0.012f, kGenericVoltages, kSixTemperatures, Divisors::Fixed, kNoPwm},
    // The second controller of the boards that pair it with an IT8689: three
    // temperature inputs, like the IT8792E before it; 0x2C-0x2E are no readings.
    {{0x8695}, "ITE IT8695", 0.011f, kGenericVoltages, kThreeTemperatures, Divisors::Fixed, kNoPwm},
    {{0x8705, 0x8712}, "ITE IT87", 0.016f, kClassicVoltages, kThreeTemperatures, Divisors::Ranged, kEightBitFans},
    {{0x8716}, "ITE IT87", 0.016f, kClassicVoltages, kThreeTemperatures, Divisors::Register, kEightBitFans},
    {{0x8718, 0x8720}, "ITE IT87", 0.016f, kClassicVoltages, kThreeTemperatures},
    {{0x8721}, "ITE IT8721", 0.012f, kIT8721Voltages, kIT8721Temperatures, Divisors::Fixed, kCommon,
     Quirk::IT8758Variant},
    {{0x8728}, "ITE IT8728", 0.012f, kGenericVoltages, kThreeTemperatures},
    {{0x8732, 0x8738, 0x8739}, "ITE IT8732", 0.0109f, kClassicVoltages, kThreeTemperatures},
    {{0x8733}, "ITE IT8732", 0.0109f, kClassicVoltages, kThreeTemperatures, Divisors::Fixed, kCommon,
     Quirk::GigabyteNoise},
    {{0x8771, 0x8772}, "ITE IT8772", 0.012f, kClassicVoltages, kThreeTemperatures},
};
constexpr IteChipRow kOtherChip = {{0}, "ITE IT87", 0.016f, kClassicVoltages, kThreeTemperatures, Divisors::Register};

const IteChipRow& RowOf(int chip) {
    for (const IteChipRow& row : kChips)
        for (int code : row.codes)
            if (code == chip) return row;
    return kOtherChip;
}

constexpr int EntryCount(const SensorLabelEntry* table) {
    int n = 0;
    while (table[n].code != SENSOR_CODE_END) ++n;
    return n;
}

// Noise level by the voltage on the noise input: the first level whose
// bound the voltage lies below; 90 from 1.73 V on.
struct NoiseStep {
    float bound;
    int level;
};
constexpr NoiseStep kNoise[] = {
    // below V  level
    {0.1f, 0},   {0.27f, 30}, {0.30f, 33}, {0.32f, 38}, {0.34f, 40}, {0.36f, 44}, {0.38f, 47},
    {0.40f, 50}, {0.43f, 53}, {0.46f, 56}, {0.5f, 60},  {0.54f, 62}, {0.58f, 65}, {0.62f, 68},
    {0.67f, 70}, {0.73f, 71}, {0.79f, 72}, {0.86f, 73}, {0.94f, 74}, {1.04f, 75}, {1.14f, 76},
    {1.23f, 77}, {1.28f, 78}, {1.33f, 79}, {1.38f, 80}, {1.43f, 81}, {1.49f, 82}, {1.54f, 83},
    {1.60f, 84}, {1.62f, 85}, {1.65f, 86}, {1.68f, 87}, {1.71f, 88}, {1.73f, 89},
};

const char* BaseboardMaker() {
    CDMIInterface* dmi = ZARVOSDK::GetInstance()->GetDMIInterface();
    CDMIStructure* s = dmi ? dmi->FindStructure(2) : nullptr;
    return s ? static_cast<CDMI_Baseboard*>(s)->manufacturer : "";
}

// The sensor of a channel, created, named ("PREFIX<channel>", or the
// prefix alone with channel -1 in the name) and registered the first time.
template <class T>
T* Ensure(CHardwareMonitor* monitor, T*& field, int channel, const char* prefix, bool numbered = true) {
    if (!field) {
        field = new T(channel);
        if (numbered)
            FormatString(field->name, sizeof field->name, "%s%d", prefix, channel);
        else
            FormatString(field->name, sizeof field->name, "%s", prefix);
        monitor->RegisterSensor(field);
        monitor->ApplyLabelTables();
    }
    return field;
}

}  // namespace

int ITE_IT87_HardwareMonitor::NoiseLevel(float x) {
    for (const NoiseStep& step : kNoise)
        if (x < step.bound) return step.level;
    return 90;
}

ITE_IT87_HardwareMonitor::ITE_IT87_HardwareMonitor(CConfigMode* mode, int chip)
    : CHardwareMonitor(MONITOR_MAINBOARD, 0x00900012), configMode(mode), chipCode(chip), row(RowOf(chip)) {
    FormatString(name, sizeof name, "%s", row.name);
    voltsPerCount = row.voltsPerCount;
    voltageLabels = row.voltages;
    temperatureLabels = row.temperatures;
    fanLabels = kStandardFans;
}

int ITE_IT87_HardwareMonitor::GetBank() {
    if (!row.Has(kBanked)) return 0;
    uint8_t v = 0xFF;
    if (!ReadByteUnlocked(reg::kBank, &v)) return 0;
    return v >> 5;
}

int ITE_IT87_HardwareMonitor::SelectBank(int bank) {
    if (row.Has(kBanked)) {
        uint8_t v = 0xFF;
        // Without the register's other bits nothing is written back.
        if (!ReadByteUnlocked(reg::kBank, &v)) return 0;
        WriteByteUnlocked(reg::kBank, (v & 0x1F) + (bank << 5));
        Sleep(1);
    }
    return GetBank() == bank;
}

void ITE_IT87_HardwareMonitor::RangeDivisor(uint8_t divisorRegister, int fan, int shift, int countRegister) {
    int d = (divisorRegister >> shift) & 7;
    uint8_t count = 0xFF;
    ReadByteUnlocked(countRegister, &count);
    uint8_t divisors = divisorRegister;
    // A count stuck at 0xFF is a fan too slow for the divisor: widen it.
    while (d < 7 && count == 0xFF) {
        ++d;
        divisors = static_cast<uint8_t>((divisors & ~(7 << shift)) | (d << shift));
        WriteByteUnlocked(reg::kFanDivisors, divisors);
        Sleep(100);
        count = 0xFF;
        ReadByteUnlocked(countRegister, &count);
    }
    fanDivisor[fan] = 1 << d;
}

int ITE_IT87_HardwareMonitor::Init() {
    if (Lock()) {
        if (row.quirk == Quirk::IT8758Variant) {
            uint8_t v = 0xFF;
            ReadByteUnlocked(reg::kVariant, &v);
            const bool it8758 = v == 0xFA;
            FormatString(name, sizeof name, "%s", it8758 ? "ITE IT8758" : row.name);
            voltageLabels = it8758 ? kIT8758Voltages : row.voltages;
            temperatureLabels = row.temperatures;
            fanLabels = kStandardFans;
        }
        if (row.quirk == Quirk::AsusConfigF3 && std::strstr(BaseboardMaker(), "ASUSTeK COMPUTER INC.")) asusFlag = 1;
        if (row.quirk == Quirk::GigabyteNoise && std::strstr(BaseboardMaker(), "Gigabyte Technology Co. Ltd."))
            noiseFlag = 1;

        if (row.divisors == Divisors::Fixed) {
            fanDivisor[0] = fanDivisor[1] = fanDivisor[2] = 2;
        } else {
            uint8_t divisors = 0xFF;
            ReadByteUnlocked(reg::kFanDivisors, &divisors);
            if (row.divisors == Divisors::Ranged) {
                RangeDivisor(divisors, 0, 0, reg::kFanCount);
                uint8_t now = divisors;
                ReadByteUnlocked(reg::kFanDivisors, &now);
                RangeDivisor(now, 1, 3, reg::kFanCount + 1);
            } else {
                fanDivisor[0] = 1 << (divisors & 7);
                fanDivisor[1] = 1 << ((divisors >> 3) & 7);
            }
            fanDivisor[2] = (divisors & 0x40) ? 8 : 2;
        }
        Unlock();
    }
    ApplyLabelTables();
    return 1;
}

void ITE_IT87_HardwareMonitor::AsusStep(int value) {
    if (!configMode->Enter()) return;
    uint8_t device = 0xFF;
    const int saved = configMode->ReadConfig(0x07, &device);
    configMode->WriteConfig(0x07, 4);
    uint8_t f3 = 0xFF;
    if (value < 0) {
        if (configMode->ReadConfig(0xF3, &f3)) {
            asusF3 = f3;
            configMode->WriteConfig(0xF3, f3 & ~0x04);
        }
    } else {
        configMode->WriteConfig(0xF3, value);
    }
    Sleep(5);
    configMode->ReadConfig(0xF3, &f3);
    if (saved) configMode->WriteConfig(0x07, device);
    configMode->Exit();
}

void ITE_IT87_HardwareMonitor::Fans() {
    uint8_t enable = 0, control = 0;
    ReadByteUnlocked(reg::kFanEnable, &enable);
    ReadByteUnlocked(reg::kFanControl, &control);
    const bool eightBitChip = row.Has(kEightBitFans);
    for (int n = 0; n < 3; ++n) {
        uint8_t low = 0xFF, high = 0xFF;
        if (!(control & (1 << (n + 4))) || !ReadByteUnlocked(reg::kFanCount + n, &low)) continue;
        ReadByteUnlocked(reg::kFanCountHigh + n, &high);
        int count;
        bool valid;
        if (eightBitChip && !(enable & (1 << n))) {
            count = low;
            valid = count != 0xFF;
        } else {
            count = (high << 8) + low;
            valid = count != 0xFFFF;
        }
        if (!valid || count < 1) {
            if (fans[n]) fans[n]->raw = 0;
            continue;
        }
        if (!fans[n]) Ensure(this, fans[n], n, "FANIN")->divisor = fanDivisor[n];
        fans[n]->raw = count;
    }
    // Fans 3 and 4: 16-bit counts (low, high) behind their enable bits 4 and 5.
    for (int k = 0; k < 2; ++k) {
        const int n = 3 + k;
        if (!(enable & (1 << (4 + k)))) continue;
        uint8_t low = 0xFF, high = 0xFF;
        ReadByteUnlocked(reg::kExtraFans[k][0], &low);
        ReadByteUnlocked(reg::kExtraFans[k][1], &high);
        const int count = (high << 8) + low;
        if (count == 0xFFFF) continue;
        Ensure(this, fans[n], n, "FANIN")->raw = count;
    }
}

int ITE_IT87_HardwareMonitor::ReadSensors() {
    if (!Lock()) {
        ConvertRawValues();
        return 1;
    }
    const bool asus = asusFlag && configMode;
    asusF3 = -1;
    if (asus) AsusStep(-1);

    const int bank = GetBank();
    if (SelectBank(0)) {
        for (int n = 0; n < 9; ++n) {
            uint8_t v = 0xFF;
            if (!ReadByteUnlocked(reg::kVoltage + n, &v) || v == 0xFF || v <= 1) continue;
            if (noiseFlag && n == 3) {
                Ensure(this, noise, 0, "Noise", false)->raw = v;
                noise->SetValue(static_cast<float>(NoiseLevel(voltsPerCount * v)), 1);
                continue;
            }
            CVoltageSensor* s = Ensure(this, voltages[n], n, n < 8 ? "VIN" : "VBAT", n < 8);
            s->raw = v;
            s->input = voltsPerCount * v;
        }

        const int temperatureCount = EntryCount(row.temperatures);
        for (int n = 0; n < temperatureCount; ++n) {
            uint8_t v = 0xFF;
            const int address = n < 3 ? reg::kTemperature + n : reg::kTemperature3 + (n - 3);
            if (!ReadByteUnlocked(address, &v) || (v & 0x80) || v == 0x7F) continue;
            Ensure(this, temperatures[n], n, "TMPIN")->raw = v;
        }

        Fans();

        if (!row.Has(kNoPwm)) {
            for (int n = 0; n < 3; ++n) {
                uint8_t v = 0xFF;
                if (!ReadByteUnlocked(reg::kDuty + n, &v)) continue;
                // In automatic mode bits 0-1 name the temperature input driving the channel.
                if (!pwms[n] && (v & 0x80)) Ensure(this, pwms[n], n, "FANPWM")->parameter = v & 3;
                CFanPwmSensor* s = Ensure(this, pwms[n], n, "FANPWM");
                s->raw = (v & 0x80) ? 0 : (v & 0x7F);
                s->SetValue(static_cast<float>(s->raw) * 100.0f / 128.0f, 1);
            }
        }
    }
    SelectBank(bank);

    if (asus && asusF3 >= 0) AsusStep(asusF3);
    Unlock();
    ConvertRawValues();
    return 1;
}

int ITE_IT87_HardwareMonitor::DutyRegister(int index, int sensorClass) const {
    if (sensorClass != SENSOR_FAN_PWM) return -1;
    CSensor* s = GetSensor(sensorClass, index);
    if (!s) return -1;
    for (int n = 0; n < 3; ++n)
        if (s == pwms[n]) return reg::kDuty + n;
    return -1;
}

int ITE_IT87_HardwareMonitor::SetControlValue(int index, int sensorClass, float value) {
    const int duty = DutyRegister(index, sensorClass);
    if (duty < 0) return 0;
    int value128 = RoundToNearest(value * 128.0f / 100.0f);
    if (value128 < 0) value128 = 0;
    if (value128 > 0x7F) value128 = 0x7F;
    // Bit 7 clear: the channel is in manual mode from now on.
    return WriteByte(duty, value128) ? 1 : 0;
}

int ITE_IT87_HardwareMonitor::GetFanControlMode(int index, int sensorClass, int* mode) {
    const int duty = DutyRegister(index, sensorClass);
    uint8_t v = 0xFF;
    if (duty < 0 || !ReadByte(duty, &v)) return 0;
    if (mode) *mode = (v & 0x80) ? FAN_CONTROL_AUTOMATIC : FAN_CONTROL_MANUAL;
    return 1;
}

int ITE_IT87_HardwareMonitor::SetFanControlMode(int index, int sensorClass, int mode) {
    const int duty = DutyRegister(index, sensorClass);
    if (duty < 0 || (mode != FAN_CONTROL_AUTOMATIC && mode != FAN_CONTROL_MANUAL)) return 0;
    uint8_t v = 0xFF;
    if (!ReadByte(duty, &v)) return 0;
    const bool automatic = (v & 0x80) != 0;
    if (mode == FAN_CONTROL_AUTOMATIC) {
        if (automatic) return 1;
        const CFanPwmSensor* s = pwms[duty - reg::kDuty];
        return WriteByte(duty, (s->parameter & 3) | 0x80) ? 1 : 0;
    }
    if (!automatic) return 1;
    return WriteByte(duty, 0x7F) ? 1 : 0;
}

CHardwareMonitor* NewITE_IT87(CConfigMode* mode, int chipCode) {
    return new ITE_IT87_HardwareMonitor(mode, chipCode);
}
