// National Semiconductor LM63, LM87 and PC87366, and the VIA 686A/B
// south-bridge monitor and VT1211 super-I/O.
#include "sdk/hwmon/ns_via.h"

#include <iterator>

#include "sdk/bus/special_regspaces.h"
#include "sdk/core/regspace.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/monitor_args.h"
#include "sdk/hwmon/superio.h"

namespace {

using namespace winbond;
using label::Fan;
using label::kSensorEnd;
using label::kVoltageEnd;
using label::Temp;
using label::Volt;

// ------------------------------------------------------------------ label tables

// The LM87's inputs are scaled on the chip: 192 counts are the input's
// nominal voltage. AIN1 and AIN2 are the fan pins taken as voltage inputs
// (2.5 V full scale); channel 8 is the Vcc input when the chip runs from
// 5 V (kLM87Inputs).
constexpr VoltageLabelEntry kLM87Voltages[] = {
    // label        code        mode p1     p2
    {"+2.5V", Volt(0), 1, 2.5f, 192},
    {"CPU VCORE", Volt(1, 1), 1, 2.7f, 192},
    {"ATX +3.3V", Volt(2, 2), 1, 3.3f, 192},
    {"ATX +5V", Volt(3, 3), 1, 5, 192},
    {"ATX +12V", Volt(4, 4), 1, 12, 192},
    {"VCCP2", Volt(5), 1, 2.7f, 192},
    {"AIN1", Volt(6), 1, 1.875f, 192},
    {"AIN2", Volt(7), 1, 1.875f, 192},
    {"VCC +5V", Volt(8), 1, 5, 192},
    kVoltageEnd,
};
constexpr SensorLabelEntry kLM87Temperatures[] = {
    // label         code     mode
    {"External", Temp(0), 1},
    {"Internal", Temp(1), 1},
    {"External 2", Temp(2), 1},
    kSensorEnd,
};

// The bits of the LM87's channel register (0x16) that say what the board
// wired to the pins of two uses.
constexpr uint8_t kLM87Ain1 = 0x01;         // the FAN1 pin is AIN1
constexpr uint8_t kLM87Ain2 = 0x02;         // the FAN2 pin is AIN2
constexpr uint8_t kLM87SecondDiode = 0x04;  // the +2.5V and VCCP2 pins are D2+ and D2-
constexpr uint8_t kLM87Vcc5V = 0x08;        // the chip runs from 5 V, not 3.3 V

// Where each LM87 reading is and when: a row is read while the channel
// register's bits under `mask` equal `value` (mask 0: always). The second
// diode is read at 0x20; the VCCP2 pin is its return and has no reading
// then.
struct LM87Input {
    uint8_t reg;
    uint32_t code;  // the sensor's class and channel
    uint8_t mask = 0;
    uint8_t value = 0;
};
constexpr LM87Input kLM87Inputs[] = {
    // reg  sensor   mask              value
    {0x20, Volt(0), kLM87SecondDiode, 0},
    {0x20, Temp(2), kLM87SecondDiode, kLM87SecondDiode},
    {0x21, Volt(1)},
    {0x22, Volt(2), kLM87Vcc5V, 0},
    {0x22, Volt(8), kLM87Vcc5V, kLM87Vcc5V},
    {0x23, Volt(3)},
    {0x24, Volt(4)},
    {0x25, Volt(5), kLM87SecondDiode, 0},
    {0x26, Temp(0)},
    {0x27, Temp(1)},
    {0x28, Fan(0), kLM87Ain1, 0},
    {0x28, Volt(6), kLM87Ain1, kLM87Ain1},
    {0x29, Fan(1), kLM87Ain2, 0},
    {0x29, Volt(7), kLM87Ain2, kLM87Ain2},
};

// The PC87366's pre-scaled readings are volts at the pin; the rails behind
// dividers are multiplied back, -12V is lifted linearly. Of the chip's own
// inputs 7, 8 and 10 are halved inside it; the battery (9) is not.
constexpr VoltageLabelEntry kPC87366Voltages[] = {
    // label      code        mode p1  p2
    {"VIN0", Volt(0), 1, 1, 1},
    {"-12V", Volt(1, 6), 4, 16, -52.5f},
    {"+12V", Volt(2, 4), 1, 6, 1},
    {"+5V", Volt(3, 3), 1, 2, 1},
    {"+1.5V", Volt(4), 1, 1, 1},
    {"+1.8V", Volt(5), 1, 1, 1},
    {"CPU VID", Volt(6, 1), 1, 1, 1},
    {"3VSB", Volt(7), 1, 2, 1},  // the chip's standby supply, halved inside it
    {"+3.3V", Volt(8, 2), 1, 2, 1},
    {"VBAT", Volt(9), 1, 1, 1},
    {"VIN10", Volt(10), 1, 2, 1},
    kVoltageEnd,
};
constexpr SensorLabelEntry kPC87366Temperatures[] = {
    // label       code     mode
    {"Remote 1", Temp(0), 1},
    {"Remote 2", Temp(1), 1},
    {"Local", Temp(2), 1},
    kSensorEnd,
};

// The 686A/B converts its inputs itself (the values are the pre-scaled readings).
constexpr VoltageLabelEntry kVIA686Voltages[] = {
    // label       code        mode p1 p2
    {"CPU VCore", Volt(0, 1), 1, 1, 1},
    {"AUX", Volt(1), 1, 1, 1},
    {"+3.3V", Volt(2, 2), 1, 1, 1},
    {"+5V", Volt(3, 3), 1, 1, 1},
    {"+12V", Volt(4, 4), 1, 1, 1},
    kVoltageEnd,
};

// ------------------------------------------------------------------ LM87

class NS_LM87_HardwareMonitor : public CWinbondMonitor {
public:
    NS_LM87_HardwareMonitor() : CWinbondMonitor(0xFF020087, "NS LM87") {
        fanNumerator = 1350000.0f;
        voltageLabels = kLM87Voltages;
        temperatureLabels = kLM87Temperatures;
        fanLabels = kChannelFans;
    }

    int Init() override {
        // Fan divisors: bits 4-5 and 6-7 of the VID/fan divisor register.
        uint8_t b;
        if (Read(0x47, &b)) {
            exponents_[0] = b >> 4 & 3;
            exponents_[1] = b >> 6;
        }
        Pass(false);
        ApplyLabelTables();
        return 1;
    }
    int ReadSensors() override {
        Pass(true);
        ConvertRawValues();
        return 1;
    }

private:
    static bool ValidTemp(uint8_t b) { return b != 0xFF && b != 0 && b != 0x80; }
    static bool Present(uint32_t sensorClass, uint8_t b) {
        switch (sensorClass) {
            case SENSOR_VOLTAGE: return ValidVoltage(b);
            case SENSOR_TEMPERATURE: return ValidTemp(b);
            default: return ValidFan(b);
        }
    }
    // Until the channel register has been read, only the pins of one use are.
    bool Wired(const LM87Input& in) const {
        return in.mask == 0 || (channel_ >= 0 && (channel_ & in.mask) == in.value);
    }
    CSensor* NewSensor(const LM87Input& in) {
        const int channel = static_cast<int>(in.code & SENSOR_CHANNEL_MASK);
        switch (in.code & SENSOR_CLASS_MASK) {
            case SENSOR_VOLTAGE: return NewVoltage(channel);
            case SENSOR_TEMPERATURE: return NewTemperature(channel);
            default: return NewFan(channel, exponents_[channel]);
        }
    }

    // Every input its pin is wired to that passes its test gets a sensor
    // (relabelled at once when a pass creates it) and, in a pass, the
    // reading; a fan that stops reads 0 rpm.
    void Pass(bool store) {
        uint8_t b;
        if (channel_ < 0 && Read(0x16, &b)) channel_ = b;
        bool created = false;
        for (size_t i = 0; i < std::size(kLM87Inputs); ++i) {
            const LM87Input& in = kLM87Inputs[i];
            if (!Wired(in) || !Read(in.reg, &b)) continue;
            CSensor*& s = sensors_[i];
            const uint32_t sensorClass = in.code & SENSOR_CLASS_MASK;
            if (!Present(sensorClass, b)) {
                if (s && store && sensorClass == SENSOR_FAN) s->raw = 0;
                continue;
            }
            if (!s) {
                s = NewSensor(in);
                created = true;
            }
            if (!store) continue;
            if (sensorClass == SENSOR_VOLTAGE)
                StoreVoltage(s, b, 1.0f);
            else
                s->raw = b;
        }
        if (created && store) ApplyLabelTables();
    }

    CSensor* sensors_[std::size(kLM87Inputs)] = {};  // by row of kLM87Inputs
    int channel_ = -1;                               // the channel register, -1 until read
    int exponents_[2] = {0, 0};                      // divisor 1 until the chip says otherwise
};

// ------------------------------------------------------------------ PC87366

// Each block is banked by the register at +9: a voltage or temperature
// channel is a bank, its reading register 0x0B. The fan block needs no bank;
// its three fans sit three registers apart (count at 7, the control with
// the divisor in bits 5-6 at 8).
class NS_PC87366_HardwareMonitor : public CWinbondMonitor {
public:
    NS_PC87366_HardwareMonitor(CRegisterSpace* fanSpace, CRegisterSpace* voltageSpace, CRegisterSpace* temperatureSpace)
        : CWinbondMonitor(0xFF0200E9, "NS PC87366"),
          fanSpace(Banked(fanSpace)),
          voltageSpace(Banked(voltageSpace)),
          temperatureSpace(Banked(temperatureSpace)) {
        fanNumerator = 480000.0f;
        voltageLabels = kPC87366Voltages;
        temperatureLabels = kPC87366Temperatures;
        fanLabels = kChannelFans;
    }

    int Init() override {
        uint8_t b;
        for (int i = 0; i < 11; ++i)
            if (!voltages_[i] && ReadIn(voltageSpace, i, 0x0B, &b) && ValidPC87366Voltage(b)) voltages_[i] = NewVoltage(i);
        for (int j = 0; j < 3; ++j)
            if (!temps_[j] && ReadIn(temperatureSpace, j, 0x0B, &b) && ValidPC87366Temp(b))
                temps_[j] = NewTemperature(j);
        for (int k = 0; k < 3; ++k) {
            if (fans_[k] || !ReadIn(fanSpace, kNoBank, 7 + 3 * k, &b)) continue;
            int exponent = 1;
            if (ReadIn(fanSpace, kNoBank, 8 + 3 * k, &b)) exponent = b >> 5 & 3;
            fans_[k] = NewFan(k, exponent);
        }
        ApplyLabelTables();
        return 1;
    }

    int ReadSensors() override {
        uint8_t b;
        for (int i = 0; i < 11; ++i)
            if (voltages_[i] && ReadIn(voltageSpace, i, 0x0B, &b) && ValidPC87366Voltage(b))
                StoreVoltage(voltages_[i], b, kVoltsPerCount);
        for (int j = 0; j < 3; ++j)
            if (temps_[j] && ReadIn(temperatureSpace, j, 0x0B, &b) && ValidPC87366Temp(b)) temps_[j]->raw = b;
        for (int k = 0; k < 3; ++k)
            if (fans_[k] && ReadIn(fanSpace, kNoBank, 7 + 3 * k, &b)) fans_[k]->raw = b;
        ConvertRawValues();
        return 1;
    }

    Banked_PMIO_RegisterSpace* fanSpace;
    Banked_PMIO_RegisterSpace* voltageSpace;
    Banked_PMIO_RegisterSpace* temperatureSpace;

private:
    // The reference is 3.0257502 V over the 8-bit range.
    static constexpr float kVoltsPerCount = static_cast<float>(3.025750160217285 * 0.00390625);
    // Bank 0xFF leaves the selection alone.
    static constexpr int kNoBank = 0xFF;

    static Banked_PMIO_RegisterSpace* Banked(CRegisterSpace* s) {
        return s && s->GetType() == REGSPACE_BANKED_PMIO ? static_cast<Banked_PMIO_RegisterSpace*>(s) : nullptr;
    }
    // 0 and the two rails of the converter are unconnected inputs.
    static bool ValidPC87366Voltage(uint8_t b) { return b != 0 && b != 0x7F && b != 0xFF; }
    static bool ValidPC87366Temp(uint8_t b) { return b != 0x7F && b != 0; }
    static bool ReadIn(Banked_PMIO_RegisterSpace* s, int bank, int reg, uint8_t* out) {
        *out = 0xFF;
        return s && s->ReadBanked(bank, reg, out);
    }

    CSensor* voltages_[11] = {};
    CSensor* temps_[3] = {};
    CSensor* fans_[3] = {};
};

// ------------------------------------------------------------------ VT1211

// Recognised and named; its readings are not decoded.
class VIA_VT1211_HardwareMonitor : public CWinbondMonitor {
public:
    VIA_VT1211_HardwareMonitor() : CWinbondMonitor(0x11061211, "VIA VT1211") {}
    int Init() override {
        ApplyLabelTables();
        return 1;
    }
    int ReadSensors() override {
        ConvertRawValues();
        return 1;
    }
};

// ------------------------------------------------------------------ 686A/B

// The thermistor curve of the 686A/B's temperature inputs: tenths of a
// degree for each value of the upper eight bits of the 10-bit reading.
constexpr int16_t kVIA686TemperatureTable[256] = {
    -709, -688, -667, -646, -627, -607, -589, -570, -553, -536, -519, -503, -487, -471, -456, -442,
    -428, -414, -400, -387, -375, -362, -350, -339, -327, -316, -305, -295, -285, -275, -265, -255,
    -246, -237, -229, -220, -212, -204, -196, -188, -180, -173, -166, -159, -152, -145, -139, -132,
    -126, -120, -114, -108, -102, -96,  -91,  -85,  -80,  -74,  -69,  -64,  -59,  -54,  -49,  -44,
    -39,  -34,  -29,  -25,  -20,  -15,  -11,  -6,   -2,   3,    7,    12,   16,   20,   25,   29,
    33,   37,   42,   46,   50,   54,   59,   63,   67,   71,   75,   79,   84,   88,   92,   96,
    100,  104,  109,  113,  117,  121,  125,  130,  134,  138,  142,  146,  151,  155,  159,  163,
    168,  172,  176,  181,  185,  189,  193,  198,  202,  206,  211,  215,  219,  224,  228,  232,
    237,  241,  245,  250,  254,  259,  263,  267,  272,  276,  281,  285,  290,  294,  299,  303,
    307,  312,  316,  321,  325,  330,  334,  339,  344,  348,  353,  357,  362,  366,  371,  376,
    380,  385,  390,  395,  399,  404,  409,  414,  419,  423,  428,  433,  438,  443,  449,  454,
    459,  464,  469,  475,  480,  486,  491,  497,  502,  508,  514,  520,  526,  532,  538,  544,
    551,  557,  564,  571,  578,  584,  592,  599,  606,  614,  621,  629,  637,  645,  654,  662,
    671,  680,  689,  698,  708,  718,  728,  738,  749,  759,  770,  782,  793,  805,  818,  830,
    843,  856,  870,  883,  898,  912,  927,  943,  958,  975,  991,  1008, 1026, 1044, 1062, 1081,
    1101, 1121, 1141, 1162, 1184, 1206, 1229, 1252, 1276, 1301, 1326, 1352, 1378, 1406, 1434, 1462,
};

// Where a temperature's ten bits are: the main register, and the register
// and shift of its two low bits.
struct VIA686Temperature {
    uint8_t high, low, shift;
};
constexpr VIA686Temperature kVIA686Temperatures[] = {
    // high  low   shift
    {0x20, 0x4B, 6},
    {0x21, 0x49, 4},
    {0x1F, 0x49, 6},
};
// The chip's transfer: an input reads 25 x raw + 133 mV over its channel's
// factor (the resistor network in front of the converter), so 0x91 on the
// core input is 3758 / 2.1024 = 1787 mV and 0xC6 on the 12 V one 5083 /
// 0.41714 = 12185 mV.
constexpr double kVIA686Factors[] = {2.1024, 2.1024, 1.5737, 1.0108, 0.41714};

}  // namespace

// ------------------------------------------------------------------ LM63 (and ADM1021)

NS_LM63_HardwareMonitor::NS_LM63_HardwareMonitor() : NS_LM63_HardwareMonitor(0xFF020041, "NS LM63", true) {
    fanNumerator = 5400000.0f;
    temperatureLabels = kLocalRemoteTemperatures;
    fanLabels = kChannelFans;
}

NS_LM63_HardwareMonitor::NS_LM63_HardwareMonitor(int monitorId, const char* chipName, bool tachometer)
    : CWinbondMonitor(monitorId, chipName), tachometer_(tachometer) {}

bool NS_LM63_HardwareMonitor::ReadTachometer(int* count) {
    uint8_t low, high;
    if (!Read(0x46, &low) || !Read(0x47, &high)) return false;
    *count = high << 8 | (low & 0xFC);
    return true;
}

int NS_LM63_HardwareMonitor::Init() {
    // Both diodes are always wired on these chips.
    for (int i = 0; i < 2; ++i)
        if (!temps_[i]) temps_[i] = NewTemperature(i);
    int count;
    // The tachometer runs at 90 kHz: rpm = 5400000 / count, divisor 1.
    if (tachometer_ && !fan_ && ReadTachometer(&count) && FanPresent(count)) fan_ = NewFan(0, 0);
    ApplyLabelTables();
    return 1;
}

int NS_LM63_HardwareMonitor::ReadSensors() {
    uint8_t b;
    for (int i = 0; i < 2; ++i)
        if (temps_[i] && Read(i, &b)) temps_[i]->raw = b;
    int count;
    if (tachometer_ && ReadTachometer(&count)) {
        if (!fan_ && FanPresent(count)) {
            fan_ = NewFan(0, 0);
            ApplyLabelTables();
        }
        if (fan_) fan_->raw = count;
    }
    ConvertRawValues();
    return 1;
}

// ------------------------------------------------------------------ 686A/B

VIA_686AB_HardwareMonitor::VIA_686AB_HardwareMonitor() : CWinbondMonitor(0x11060686, "VIA 686A/B") {
    voltageLabels = kVIA686Voltages;
    fanLabels = kChannelFans;
}

bool VIA_686AB_HardwareMonitor::ReadRegister(int reg, uint8_t* out) {
    if (!space || space->GetType() != REGSPACE_VIA_686AB_HWM) return false;
    int v = 0;
    if (!static_cast<VIA_686AB_HWM_RegisterSpace*>(space)->ReadRegister(reg, &v)) return false;
    *out = static_cast<uint8_t>(v);
    return true;
}

int VIA_686AB_HardwareMonitor::TemperatureFromRaw(int raw10) {
    const int n = raw10 >> 2 & 0xFF;
    const int q = raw10 & 3;
    if (q == 0 || n == 255) return kVIA686TemperatureTable[n] * 100;
    return ((4 - q) * kVIA686TemperatureTable[n] + q * kVIA686TemperatureTable[n + 1]) * 25;
}

int VIA_686AB_HardwareMonitor::Init() {
    if (!space) return 1;
    for (int i = 0; i < 3; ++i)
        if (!temps_[i]) temps_[i] = NewTemperature(i);
    uint8_t b;
    for (int n = 0; n < 5; ++n)
        if (!voltages_[n] && ReadRegister(0x22 + n, &b) && b != 0 && b != 0x7F) voltages_[n] = NewVoltage(n);
    // Fan divisors in bits 4-5 and 6-7 of 0x47; 2 when it cannot be read.
    int exponents[2] = {1, 1};
    if (ReadRegister(0x47, &b)) {
        exponents[0] = b >> 4 & 3;
        exponents[1] = b >> 6 & 3;
    }
    for (int k = 0; k < 2; ++k)
        if (!fans_[k]) fans_[k] = NewFan(k, exponents[k]);
    ApplyLabelTables();
    return 1;
}

int VIA_686AB_HardwareMonitor::ReadSensors() {
    if (space) {
        uint8_t high, low;
        for (int i = 0; i < 3; ++i) {
            const VIA686Temperature& t = kVIA686Temperatures[i];
            if (!temps_[i] || !ReadRegister(t.high, &high) || !ReadRegister(t.low, &low)) continue;
            const int raw = high << 2 | (low >> t.shift & 3);
            temps_[i]->raw = raw;
            temps_[i]->SetValue(static_cast<float>(TemperatureFromRaw(raw) * 0.001), 1);
        }
        uint8_t b;
        for (int n = 0; n < 5; ++n) {
            if (!voltages_[n] || !ReadRegister(0x22 + n, &b)) continue;
            voltages_[n]->raw = b;
            voltages_[n]->input = static_cast<float>((25.0 * b + 133.0) / kVIA686Factors[n] / 1000.0);
        }
        for (int k = 0; k < 2; ++k)
            if (fans_[k] && ReadRegister(0x29 + k, &b)) fans_[k]->raw = b;
    }
    ConvertRawValues();
    return 1;
}

// ------------------------------------------------------------------ creators

CHardwareMonitor* NewNSLM63(const MonitorArgs&) { return new NS_LM63_HardwareMonitor; }
CHardwareMonitor* NewNSLM87(const MonitorArgs&) { return new NS_LM87_HardwareMonitor; }
CHardwareMonitor* NewVIAVT1211(const MonitorArgs&) { return new VIA_VT1211_HardwareMonitor; }
CHardwareMonitor* NewNSPC87366(const MonitorArgs& args) {
    CRegisterSpace* voltageSpace = nullptr;
    CRegisterSpace* temperatureSpace = nullptr;
    CTListIterator<CDevice> it(ZARVOSDK::GetInstance()->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* record = dynamic_cast<CLPCIO*>(d);
        if (!record || record->vendorCode != CHIP_VENDOR_NS || record->monitorSpace != args.space) continue;
        voltageSpace = record->pmioSpace;
        temperatureSpace = record->extraSpace;
        break;
    }
    return new NS_PC87366_HardwareMonitor(args.space, voltageSpace, temperatureSpace);
}
