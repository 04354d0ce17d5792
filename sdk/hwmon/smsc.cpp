// The SMSC hardware monitors. The SMBus sensor chips and the LPC47B397
// share one register layout family (voltage bytes from 0x20, temperature
// bytes after them, 16-bit tachometer counts low byte first against a
// 90 kHz clock) and are rows of one reader; the EMCT03, the LPC47M10x, the
// LPC47M192 and the SCH56xx controllers each read their own way.
#include "sdk/hwmon/smsc.h"

#include <cstdint>

#include "sdk/core/iospace.h"
#include "sdk/core/mutex.h"
#include "sdk/core/regspace.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/hwmon/monitor_args.h"
#include "sdk/hwmon/superio.h"

namespace {

using namespace winbond;
using label::Fan;
using label::kSensorEnd;
using label::kVoltageEnd;
using label::Temp;
using label::Volt;

// Counts of the 90 kHz tachometer clock per revolution, to rpm.
constexpr float kTachNumerator = 5400000.0f;

ZARVOSDK* Root() { return ZARVOSDK::GetInstance(); }

// ------------------------------------------------------------------ label tables

// The inputs measure up to 3/4 of their full scale at 255 counts.
#define SMSC_ATX_RAILS                                                                                  \
    {"CPU VCORE", Volt(1, 1), 1, 3, 255}, {"ATX +3.3V", Volt(2, 2), 1, 4.38f, 255},                     \
        {"ATX +5V", Volt(3, 3), 1, 6.64f, 255}, {"ATX +12V", Volt(4, 4), 1, 16, 255}
constexpr VoltageLabelEntry kEMC6D10XVoltages[] = {
    // label       code         mode p1     p2
    {"+1.5V", Volt(0), 1, 3.32f, 255},
    SMSC_ATX_RAILS,
    kVoltageEnd,
};
constexpr VoltageLabelEntry kDME1737Voltages[] = {
    {"+5VTR", Volt(0), 1, 6.64f, 255},
    SMSC_ATX_RAILS,
    kVoltageEnd,
};
constexpr VoltageLabelEntry kLPC47M192Voltages[] = {
    {"+2.5V", Volt(0), 1, 3.32f, 255},
    SMSC_ATX_RAILS,
    {"HVCC", Volt(5), 1, 4.38f, 255},
    {"+1.5V", Volt(6), 1, 2, 255},
    {"+1.8V", Volt(7), 1, 2.41f, 255},
    kVoltageEnd,
};
#undef SMSC_ATX_RAILS
// The EMC6W201 has no 12 V input: its inputs 4 and 5 are scaled, like
// input 1, for 1.5 V at 192 counts.
constexpr VoltageLabelEntry kEMC6W201Voltages[] = {
    // label       code         mode p1     p2
    {"AUX", Volt(0), 1, 3.32f, 255},
    {"CPU VCORE", Volt(1, 1), 1, 2, 255},
    {"ATX +3.3V", Volt(2, 2), 1, 4.38f, 255},
    {"ATX +5V", Volt(3, 3), 1, 6.64f, 255},
    {"VIN4", Volt(4), 1, 1.5f, 192},
    {"VIN5", Volt(5), 1, 1.5f, 192},
    kVoltageEnd,
};
constexpr VoltageLabelEntry kSCH5636Voltages[] = {
    // label       code         mode p1    p2
    {"+3.3V", Volt(0, 2), 1, 4.4f, 255},
    {"VREF", Volt(1), 1, 1.5f, 255},
    {"VBAT", Volt(2), 1, 4, 255},
    {"+3.3V AUX", Volt(3), 1, 4.4f, 255},
    {"+12V", Volt(4, 4), 1, 16, 255},
    kVoltageEnd,
};

// The SCH5027's own inputs where the EMC6D10x has +1.5 V, +5 V and +12 V:
// the 5 V standby rail, and two 1.5 V inputs for the board's use.
constexpr VoltageLabelEntry kSCH5027Voltages[] = {
    // label       code         mode p1     p2
    {"+5VTR", Volt(0), 1, 6.64f, 255},
    {"CPU VCORE", Volt(1, 1), 1, 3, 255},
    {"ATX +3.3V", Volt(2, 2), 1, 4.38f, 255},
    {"V2_IN", Volt(3), 1, 1.5f, 255},
    {"V1_IN", Volt(4), 1, 1.5f, 255},
    kVoltageEnd,
};

constexpr SensorLabelEntry kEMC6D10XTemperatures[] = {
    // label      code     mode
    {"Diode 1", Temp(0), 1},
    {"Internal", Temp(1), 1},
    {"Diode 2", Temp(2), 1},
    kSensorEnd,
};
constexpr SensorLabelEntry kEMC6W201Temperatures[] = {
    {"Remote Diode 1", Temp(0), 1}, {"Remote Diode 2", Temp(1), 1}, {"Remote Diode 3", Temp(2), 1},
    {"Remote Diode 4", Temp(3), 1}, {"Remote Diode 5", Temp(4), 1}, {"Ambient", Temp(5), 1},
    kSensorEnd,
};
constexpr SensorLabelEntry kEMCT03Temperatures[] = {
    {"TMPIN0", Temp(0), 1}, {"TMPIN1", Temp(1), 1}, {"TMPIN2", Temp(2), 1},
    {"TMPIN3", Temp(3), 1}, {"TMPIN4", Temp(4), 1}, kSensorEnd,
};
constexpr SensorLabelEntry kLPC47B397Temperatures[] = {
    {"Motherboard", Temp(0), 1}, {"CPU", Temp(1), 1}, {"TMPIN2", Temp(2), 1}, {"TMPIN3", Temp(3), 1}, kSensorEnd,
};
constexpr SensorLabelEntry kLPC47M192Temperatures[] = {
    {"Diode 1", Temp(0), 1},
    {"Ambient", Temp(1), 1},
    {"Diode 2", Temp(2), 1},
    kSensorEnd,
};
constexpr SensorLabelEntry kSCH5636Temperatures[] = {
    // label     code        mode
    {"PECI", Temp(0), 1},    {"SIO", Temp(1), 1},     {"Graphic", Temp(2), 1}, {"PCH", Temp(3), 1},
    {"Memory", Temp(4, 3), 1}, {"VREG", Temp(5, 2), 1}, {"TMPIN6", Temp(6), 1},  {"TMPIN7", Temp(7), 1},
    {"TMPIN8", Temp(8), 1},  {"TMPIN9", Temp(9), 1},  {"TMPIN10", Temp(10), 1}, {"TMPIN11", Temp(11), 1},
    {"TMPIN12", Temp(12), 1}, {"TMPIN13", Temp(13), 1}, {"TMPIN14", Temp(14), 1}, {"TMPIN15", Temp(15), 1},
    kSensorEnd,
};
constexpr SensorLabelEntry kSCH5636Fans[] = {
    // label    code       mode
    {"CPU", Fan(0, 1), 1},  {"FANIN1", Fan(1), 1}, {"FANIN2", Fan(2), 1}, {"FANIN3", Fan(3), 1},
    {"FANIN4", Fan(4), 1},  {"FANIN5", Fan(5), 1}, {"FANIN6", Fan(6), 1}, {"FANIN7", Fan(7), 1},
    kSensorEnd,
};

// ------------------------------------------------------------------ shared helpers

class SMSCMonitor : public CWinbondMonitor {
public:
    SMSCMonitor(int monitorId, const char* chipName, float numerator, const VoltageLabelEntry* v,
                const SensorLabelEntry* t, const SensorLabelEntry* f)
        : CWinbondMonitor(monitorId, chipName) {
        fanNumerator = numerator;
        voltageLabels = v;
        temperatureLabels = t;
        fanLabels = f;
    }

protected:
    // A 16-bit count, low byte first. Both reads must succeed: a failed high
    // read would otherwise count as 0xFF and show a fan at a made-up speed.
    bool ReadCount(int low, int* count) {
        uint8_t l, h;
        if (!Read(low, &l) || !Read(low + 1, &h)) return false;
        *count = h << 8 | l;
        return true;
    }
    // The byte is both the raw and the pre-scaled reading; the label row's
    // ratio makes volts of it.
    static void StoreByte(CSensor* s, uint8_t b) {
        s->raw = b;
        s->input = b;
    }
};

// ------------------------------------------------------------------ EMC6D10x, DME1737, EMC6W201, LPC47B397

// When Init takes an input as present.
enum class Presence : uint8_t {
    Always,       // every channel
    Nonzero,      // the byte reads and is not 0
    Not80,        // the byte reads and is not 0x80 (an open diode)
    Not80Nor0,    // ... nor 0
    NotBothFF,    // the low byte reads and the pair is not 0xFFFF
    ValidCount,   // both bytes read and the count is neither 0 nor 0xFFFF
};

constexpr int kMaxInputs = 6;
struct SMSCChip {
    int monitorId;
    const char* name;
    uint8_t voltages[kMaxInputs], voltageCount;
    Presence voltagePresence;
    uint8_t temps[kMaxInputs], tempCount;
    Presence tempPresence;
    uint8_t fanLow[kMaxInputs], fanCount;  // the high byte follows
    Presence fanPresence;
    bool keep80;  // a pass leaves a temperature reading 0x80 as it was
    const VoltageLabelEntry* voltageLabels;
    const SensorLabelEntry* temperatureLabels;
};

constexpr SMSCChip kEMC6D10X = {
    // id      name
    0x550060, "SMSC EMC6D10X",
    // voltages                    presence
    {0x20, 0x21, 0x22, 0x23, 0x24}, 5, Presence::Always,
    // temperatures                presence
    {0x25, 0x26, 0x27}, 3, Presence::Not80,
    // fans (low)                  presence            keep 0x80
    {0x28, 0x2A, 0x2C, 0x2E}, 4, Presence::NotBothFF, false, kEMC6D10XVoltages, kEMC6D10XTemperatures};
// The DME1737's relative in the EMC6D10x's register layout.
constexpr SMSCChip kSCH5027 = {
    0x555027, "SMSC SCH5027", {0x20, 0x21, 0x22, 0x23, 0x24}, 5, Presence::Nonzero, {0x25, 0x26, 0x27}, 3,
    Presence::Not80, {0x28, 0x2A, 0x2C, 0x2E}, 4, Presence::ValidCount, false, kSCH5027Voltages,
    kEMC6D10XTemperatures};
constexpr SMSCChip kDME1737 = {
    0x55008C, "SMSC DME1737", {0x20, 0x21, 0x22, 0x23, 0x24}, 5, Presence::Nonzero, {0x25, 0x26, 0x27}, 3,
    Presence::Not80Nor0, {0x28, 0x2A, 0x2C, 0x2E}, 4, Presence::ValidCount, false, kDME1737Voltages,
    kEMC6D10XTemperatures};
constexpr SMSCChip kEMC6W201 = {
    0x5500B0, "SMSC EMC6W201", {0x20, 0x21, 0x22, 0x23, 0x24, 0x25}, 6, Presence::Nonzero,
    {0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B}, 6, Presence::Not80Nor0, {0x2C, 0x2E, 0x30, 0x32, 0x34}, 5,
    Presence::NotBothFF, false, kEMC6W201Voltages, kEMC6W201Temperatures};
constexpr SMSCChip kLPC47B397 = {
    0x550002, "SMSC LPC47B397", {}, 0, Presence::Always, {0x25, 0x26, 0x27, 0x80}, 4, Presence::Not80,
    {0x28, 0x2A, 0x2C, 0x2E}, 4, Presence::NotBothFF, true, nullptr, kLPC47B397Temperatures};

class SMSCRegisterMonitor : public SMSCMonitor {
public:
    explicit SMSCRegisterMonitor(const SMSCChip& chip)
        : SMSCMonitor(chip.monitorId, chip.name, kTachNumerator, chip.voltageLabels, chip.temperatureLabels,
                      kChannelFans),
          chip_(chip) {}

    int Init() override {
        uint8_t b;
        for (int i = 0; i < chip_.voltageCount; ++i)
            if (!voltages_[i] && ByteThere(chip_.voltagePresence, chip_.voltages[i], &b)) voltages_[i] = NewVoltage(i);
        for (int i = 0; i < chip_.tempCount; ++i)
            if (!temps_[i] && ByteThere(chip_.tempPresence, chip_.temps[i], &b)) temps_[i] = NewTemperature(i);
        for (int i = 0; i < chip_.fanCount; ++i)
            if (!fans_[i] && FanThere(chip_.fanLow[i])) fans_[i] = NewFan(i, 0);
        ApplyLabelTables();
        return 1;
    }

    int ReadSensors() override {
        uint8_t b;
        for (int i = 0; i < chip_.voltageCount; ++i)
            if (voltages_[i] && Read(chip_.voltages[i], &b)) StoreByte(voltages_[i], b);
        for (int i = 0; i < chip_.tempCount; ++i)
            if (temps_[i] && Read(chip_.temps[i], &b) && !(chip_.keep80 && b == 0x80)) temps_[i]->raw = b;
        for (int i = 0; i < chip_.fanCount; ++i) {
            int count;
            if (fans_[i] && ReadCount(chip_.fanLow[i], &count)) fans_[i]->raw = count;
        }
        ConvertRawValues();
        return 1;
    }

private:
    bool ByteThere(Presence p, int reg, uint8_t* b) {
        if (p == Presence::Always) return true;
        if (!Read(reg, b)) return false;
        switch (p) {
            case Presence::Nonzero: return *b != 0;
            case Presence::Not80: return *b != 0x80;
            case Presence::Not80Nor0: return *b != 0x80 && *b != 0;
            default: return true;
        }
    }
    bool FanThere(int low) {
        if (chip_.fanPresence == Presence::ValidCount) {
            int count;
            return ReadCount(low, &count) && count != 0 && count != 0xFFFF;
        }
        // The high byte's read is not tested here: a fan whose low byte
        // reads shows itself unless both read all ones.
        uint8_t l, h;
        if (!Read(low, &l)) return false;
        Read(low + 1, &h);
        return !(l == 0xFF && h == 0xFF);
    }

    const SMSCChip& chip_;
    CSensor* voltages_[kMaxInputs] = {};
    CSensor* temps_[kMaxInputs] = {};
    CSensor* fans_[kMaxInputs] = {};
};

// ------------------------------------------------------------------ EMCT03

// Three diode channels, each a high byte (whole degrees plus 0x100 while a
// reading is valid) and a low byte; the sensor reads the low byte signed.
struct EMCT03Channel {
    uint8_t high, low;
};
constexpr EMCT03Channel kEMCT03Channels[] = {
    // high  low
    {0x00, 0x23},
    {0x01, 0x10},
    {0xF8, 0xF9},
};

class EMCT03 : public SMSCMonitor {
public:
    EMCT03() : SMSCMonitor(0x550001, "SMSC EMCT03", 1350000.0f, nullptr, kEMCT03Temperatures, nullptr) {}

    int Init() override {
        Pass();
        ApplyLabelTables();
        return 1;
    }
    int ReadSensors() override {
        Pass();
        ConvertRawValues();
        return 1;
    }

private:
    void Pass() {
        for (int i = 0; i < 3; ++i) {
            uint8_t high, low;
            if (!Read(kEMCT03Channels[i].high, &high) || !Read(kEMCT03Channels[i].low, &low)) continue;
            const int reading = high << 8 | low;
            if (reading < 0x100 || low == 0) continue;
            CSensor* s = Ensure(temps_[i], [&] { return NewTemperature(i); });
            s->raw = reading;
            s->SetValue(static_cast<float>(static_cast<int8_t>(low)), 1);
        }
    }

    CSensor* temps_[5] = {};
};

// ------------------------------------------------------------------ LPC47M10x

// Three 8-bit fan counts of the LPC47M192's clock, through a divisor of 1,
// 2, 4 or 8 that the firmware sets: fans 1 and 2 in bits 4-5 and 6-7 of
// 0x58, fan 3 in bits 4-5 of 0x6A. The counter does not start at 0 but at
// the fan's preload byte (0x5B, 0x5C, 0x6C), which the firmware moves to
// set the lowest speed the counter can show: the revolution took the count
// less the preload. A count at or below its preload, or 0xFF, is a stopped
// or missing fan.
struct LPC47M1xxFan {
    uint8_t count, preload;
};
constexpr LPC47M1xxFan kLPC47M10xFans[] = {
    // count  preload
    {0x59, 0x5B},
    {0x5A, 0x5C},
    {0x6B, 0x6C},
};
constexpr float kLPC47M1xxNumerator = 983010.0f;

// The counts of one revolution; 0 for a stopped or missing fan.
int LPC47M1xxFanCount(uint8_t count, uint8_t preload) {
    return count != 0xFF && count > preload ? count - preload : 0;
}

class LPC47M10x : public SMSCMonitor {
public:
    LPC47M10x() : SMSCMonitor(0x550003, "SMSC LPC47M10x", kLPC47M1xxNumerator, nullptr, nullptr, kChannelFans) {}

    int Init() override {
        uint8_t b;
        if (Read(0x58, &b)) {
            divisor_[0] = 1 << ((b >> 4) & 3);
            divisor_[1] = 1 << ((b >> 6) & 3);
        }
        if (Read(0x6A, &b)) divisor_[2] = 1 << ((b >> 4) & 3);
        for (int i = 0; i < 3; ++i) {
            int count = 0;
            if (!fans_[i] && ReadFan(i, &count) && count) {
                fans_[i] = NewDividedFan(i);
                fans_[i]->raw = count;
            }
        }
        ApplyLabelTables();
        return 1;
    }
    int ReadSensors() override {
        for (int i = 0; i < 3; ++i) {
            int count = 0;
            if (!ReadFan(i, &count)) continue;
            if (count)
                Ensure(fans_[i], [&] { return NewDividedFan(i); })->raw = count;
            else if (fans_[i])
                fans_[i]->raw = 0;
        }
        ConvertRawValues();
        return 1;
    }

private:
    // Fan i's count; a preload that does not read counts from 0.
    bool ReadFan(int i, int* count) {
        uint8_t b, preload = 0;
        if (!Read(kLPC47M10xFans[i].count, &b)) return false;
        if (!Read(kLPC47M10xFans[i].preload, &preload)) preload = 0;
        *count = LPC47M1xxFanCount(b, preload);
        return true;
    }
    CSensor* NewDividedFan(int i) {
        CSensor* s = NewFan(i, 0);
        static_cast<CFanSensor*>(s)->divisor = divisor_[i];
        return s;
    }

    int divisor_[3] = {1, 1, 1};
    CSensor* fans_[3] = {};
};

// ------------------------------------------------------------------ LPC47M192

// The monitor is on the SMBus; its fan counters and their divisors are in
// the super-I/O's runtime-register block (logical device 0x0A), found
// through the configuration port 0x2E.
constexpr int kRuntimeDevice = 0x0A;
constexpr int kFanDivisors = 0x58;
constexpr LPC47M1xxFan kLPC47M192Fans[] = {{0x59, 0x5B}, {0x5A, 0x5C}};
constexpr uint8_t kLPC47M192VoltageRegs[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x50, 0x51};
constexpr uint8_t kLPC47M192TempRegs[] = {0x26, 0x27, 0x52};

CIOSpace* FindRuntimeBlock() {
    ZARVOSDK* root = Root();
    auto* config = static_cast<CLPCRegisterSpace*>(root->FindRegisterSpace(0, 0x2E, REGSPACE_LPC));
    if (!config) return nullptr;
    SMSC_LPCIO_ConfigMode mode(config);
    if (!mode.Enter()) return nullptr;
    CIOSpace* window = nullptr;
    uint8_t selected = 0xFF, high = 0xFF, low = 0xFF, active = 0;
    // The logical device the firmware left selected is put back.
    const bool haveSelected = mode.ReadConfig(0x07, &selected) != 0;
    mode.WriteConfig(0x07, kRuntimeDevice);
    if (mode.ReadConfig(0x60, &high) && mode.ReadConfig(0x61, &low)) {
        const int base = high << 8 | low;
        if (base > 0x7F && mode.ReadConfig(0x30, &active) && (active & 1)) {
            const int port = base & ~0x7F;
            window = root->FindIOSpace(0, port, IOSPACE_PORT);
            if (!window) {
                window = new CPortIOSpace(static_cast<uint32_t>(port), 0xFFFFFFFFu);
                root->GetIOSpaces()->Add(window);
            }
        }
    }
    if (haveSelected) mode.WriteConfig(0x07, selected);
    mode.Exit();
    return window;
}

class LPC47M192 : public SMSCMonitor {
public:
    LPC47M192()
        : SMSCMonitor(0x550020, "SMSC LPC47M192", kLPC47M1xxNumerator, kLPC47M192Voltages, kLPC47M192Temperatures,
                      kChannelFans),
          runtime(FindRuntimeBlock()) {}

    int ReadRuntimeRegister(int offset, uint8_t* out) {
        if (!request || !runtime) return 0;
        *out = 0xFF;
        return runtime->Read8(static_cast<uint32_t>(offset), out);
    }

    int Init() override {
        uint8_t b;
        for (int i = 0; i < 8; ++i)
            if (!voltages_[i] && Read(kLPC47M192VoltageRegs[i], &b) && ValidVoltage(b)) voltages_[i] = NewVoltage(i);
        for (int i = 0; i < 3; ++i)
            if (!temps_[i] && Read(kLPC47M192TempRegs[i], &b) && b != 0x80) temps_[i] = NewTemperature(i);
        if (ReadRuntimeRegister(kFanDivisors, &b)) {
            divisor[0] = 1 << ((b >> 4) & 3);
            divisor[1] = 1 << ((b >> 6) & 3);
        }
        Fans();
        ApplyLabelTables();
        return 1;
    }

    int ReadSensors() override {
        uint8_t b;
        for (int i = 0; i < 8; ++i)
            if (voltages_[i] && Read(kLPC47M192VoltageRegs[i], &b) && ValidVoltage(b)) StoreByte(voltages_[i], b);
        for (int i = 0; i < 3; ++i)
            if (temps_[i] && Read(kLPC47M192TempRegs[i], &b)) temps_[i]->raw = b;
        Fans();
        ConvertRawValues();
        return 1;
    }

    CIOSpace* runtime;  // the root's; null without the block
    int divisor[2] = {1, 1};

private:
    // A stopped fan (see LPC47M1xxFanCount): an existing sensor reads 0 rpm.
    void Fans() {
        for (int i = 0; i < 2; ++i) {
            uint8_t b, preload = 0;
            if (!ReadRuntimeRegister(kLPC47M192Fans[i].count, &b)) continue;
            if (!ReadRuntimeRegister(kLPC47M192Fans[i].preload, &preload)) preload = 0;
            const int count = LPC47M1xxFanCount(b, preload);
            if (!count) {
                if (fans_[i]) fans_[i]->raw = 0;
                continue;
            }
            if (!fans_[i]) {
                fans_[i] = NewFan(i, 0);
                static_cast<CFanSensor*>(fans_[i])->divisor = divisor[i];
                ApplyLabelTables();
            }
            fans_[i]->raw = count;
        }
    }

    CSensor* voltages_[8] = {};
    CSensor* temps_[3] = {};
    CSensor* fans_[2] = {};
};

// ------------------------------------------------------------------ SCH5636

// Where the controller keeps its readings.
constexpr uint16_t kSCH5636VoltageAddresses[] = {0x22, 0x23, 0x24, 0x25, 0x189};
constexpr uint16_t kSCH5636TemperatureAddresses[] = {0x2B, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x180, 0x181,
                                             0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C};
constexpr uint16_t kSCH5636TemperatureStatus = 0x790;  // + channel; bit 7: not fitted
constexpr uint16_t kSCH5636FanAddresses[] = {0x2C, 0x2E, 0x30, 0x32, 0x62, 0x64, 0x66, 0x68};
constexpr uint16_t kSCH5636FanStatus = 0x880;  // + channel; bit 7: not fitted
// Read once at start-up: the controller fills its reading registers only
// after these have been asked for.
constexpr uint16_t kSCH5636Wakeup[] = {0x780, 0x781, 0x782, 0x783, 0x784};

// The mailbox registers of the runtime block.
enum MailboxOffset : int {
    MB_START = 0,
    MB_STATUS = 1,
    MB_CONTROL = 2,
    MB_COMMAND = 3,
    MB_DATA = 4,
    MB_COUNT = 5,
    MB_ADDRESS_LOW = 6,
    MB_ADDRESS_HIGH = 7,
    MB_COMPLETION = 8,
};
constexpr int kCompletionPolls = 96;  // 1 ms apart
constexpr int kStatusPolls = 64;

}  // namespace

SMSC_SCH56xx_HardwareMonitor::SMSC_SCH56xx_HardwareMonitor(CRegisterSpace* s, int monitorId, const char* chipName)
    : CWinbondMonitor(monitorId, chipName) {
    space = s;
}

SMSC_SCH5627_HardwareMonitor::SMSC_SCH5627_HardwareMonitor(CRegisterSpace* s)
    : SMSC_SCH56xx_HardwareMonitor(s, 0xA5, "SMSC SCH5627") {}

SMSC_SCH5636_HardwareMonitor::SMSC_SCH5636_HardwareMonitor(CRegisterSpace* s)
    : SMSC_SCH56xx_HardwareMonitor(s, 0xA7, "SMSC SCH5636") {
    fanNumerator = kTachNumerator;
    voltageLabels = kSCH5636Voltages;
    temperatureLabels = kSCH5636Temperatures;
    fanLabels = kSCH5636Fans;
    ZARVOSDK* root = Root();
    mutex = root->FindAccessMutex(ACCESS_MUTEX_FUJITSU_EC);
    if (!mutex) mutex = root->OpenAccessMutex(ACCESS_MUTEX_FUJITSU_EC);
}

bool SMSC_SCH5636_HardwareMonitor::Acquire(DWORD timeoutMs) {
    if (!mutex) return false;
    return Acquired(WaitForSingleObject(mutex, timeoutMs));
}

int SMSC_SCH5636_HardwareMonitor::ReadMailbox(int address, uint8_t* out) {
    auto* pmio = dynamic_cast<PMIO_RegisterSpace*>(space);
    if (!pmio) return 0;
    uint8_t b;
    // Clear what the last transaction left in the status register.
    if (!pmio->ReadRegister(MB_STATUS, &b)) return 0;
    pmio->WriteRegister(MB_STATUS, b);
    // A one-byte read of controller memory at the address.
    pmio->WriteRegister(MB_CONTROL, 0);
    pmio->WriteRegister(MB_COMMAND, 0x80);
    pmio->WriteRegister(MB_DATA, 2);
    pmio->WriteRegister(MB_COUNT, 1);
    pmio->WriteRegister(MB_CONTROL, 4);
    pmio->WriteRegister(MB_ADDRESS_LOW, address & 0xFF);
    pmio->WriteRegister(MB_ADDRESS_HIGH, (address >> 8) & 0xFF);
    pmio->WriteRegister(MB_START, 1);

    bool done = false;
    for (int i = 0; i < kCompletionPolls && !done; ++i) {
        b = 0;
        if (pmio->ReadRegister(MB_COMPLETION, &b) && b) pmio->WriteRegister(MB_COMPLETION, b);
        done = (b & 1) != 0;
        if (!done) Sleep(1);
    }
    if (!done) return 0;
    done = false;
    for (int i = 0; i < kStatusPolls && !done; ++i) {
        b = 0;
        done = pmio->ReadRegister(MB_STATUS, &b) && (b & 1);
    }
    if (!done) return 0;
    *out = 0xFF;
    return pmio->ReadRegister(MB_DATA, out) ? 1 : 0;
}

int SMSC_SCH5636_HardwareMonitor::Init() {
    if (!Acquire(1000)) return 0;
    uint8_t b;
    for (uint16_t address : kSCH5636Wakeup) ReadMailbox(address, &b);
    ReleaseMutex(mutex);
    ReadSensors();
    return 1;
}

// The pass reads everything first and stores only when every transaction
// completed: a controller that stops answering ends the pass at its first
// time-out instead of 96 ms per channel, and leaves the readings as they were.
int SMSC_SCH5636_HardwareMonitor::ReadSensors() {
    if (!Acquire(100)) return 0;
    constexpr int kAbsent = -1;
    int volts[5], temps[16], counts[8];
    bool ok = true;
    uint8_t b, status;
    for (int i = 0; i < 5 && ok; ++i) {
        ok = ReadMailbox(kSCH5636VoltageAddresses[i], &b) != 0;
        volts[i] = ok && b != 0 && b != 0xFF ? b : kAbsent;
    }
    for (int i = 0; i < 16 && ok; ++i) {
        temps[i] = kAbsent;
        ok = ReadMailbox(kSCH5636TemperatureStatus + i, &status) != 0;
        if (!ok || (status & 0x80)) continue;
        ok = ReadMailbox(kSCH5636TemperatureAddresses[i], &b) != 0;
        if (ok && b != 0 && b != 0xFF) temps[i] = b - 64;
    }
    constexpr int kSkipped = -2;
    for (int i = 0; i < 8 && ok; ++i) {
        counts[i] = kSkipped;
        ok = ReadMailbox(kSCH5636FanStatus + i, &status) != 0;
        if (!ok || (status & 0x80)) continue;
        uint8_t low = 0xFF, high = 0xFF;
        ok = ReadMailbox(kSCH5636FanAddresses[i], &low) && ReadMailbox(kSCH5636FanAddresses[i] + 1, &high);
        const int count = high << 8 | low;
        counts[i] = ok && count != 0 && count != 0xFFFF ? count : kAbsent;
    }
    ReleaseMutex(mutex);
    if (!ok) return 0;

    for (int i = 0; i < 5; ++i)
        if (volts[i] != kAbsent) {
            CSensor* s = Ensure(voltages[i], [&] { return NewVoltage(i); });
            s->raw = volts[i];
            s->input = static_cast<float>(volts[i]);
        }
    for (int i = 0; i < 16; ++i)
        if (temps[i] != kAbsent) Ensure(temperatures[i], [&] { return NewTemperature(i); })->raw = temps[i];
    for (int i = 0; i < 8; ++i) {
        if (counts[i] >= 0)
            Ensure(fans[i], [&] { return NewFan(i, 0); })->raw = counts[i];
        else if (counts[i] == kAbsent && fans[i])
            fans[i]->raw = 0;
    }
    ConvertRawValues();
    return 1;
}

CHardwareMonitor* NewSMSCEMC6D10X(const MonitorArgs&) { return new SMSCRegisterMonitor(kEMC6D10X); }
CHardwareMonitor* NewSMSCSCH5027(const MonitorArgs&) { return new SMSCRegisterMonitor(kSCH5027); }
CHardwareMonitor* NewSMSCDME1737(const MonitorArgs&) { return new SMSCRegisterMonitor(kDME1737); }
CHardwareMonitor* NewSMSCEMC6W201(const MonitorArgs&) { return new SMSCRegisterMonitor(kEMC6W201); }
CHardwareMonitor* NewSMSCEMCT03(const MonitorArgs&) { return new EMCT03; }
CHardwareMonitor* NewSMSCLPC47B397(const MonitorArgs&) { return new SMSCRegisterMonitor(kLPC47B397); }
CHardwareMonitor* NewSMSCLPC47M10x(const MonitorArgs&) { return new LPC47M10x; }
CHardwareMonitor* NewSMSCLPC47M192(const MonitorArgs&) { return new LPC47M192; }
CHardwareMonitor* NewSMSCSCH5627(const MonitorArgs& args) { return new SMSC_SCH5627_HardwareMonitor(args.space); }
CHardwareMonitor* NewSMSCSCH5636(const MonitorArgs& args) { return new SMSC_SCH5636_HardwareMonitor(args.space); }
