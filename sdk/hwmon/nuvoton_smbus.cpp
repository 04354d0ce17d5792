// Nuvoton monitor chips on the SMBus: the W83795G, the NCT7718 temperature
// sensor, the NCT7802 (and the form MSI boards hide behind slave 0x29), the
// NCT7904 and the monitor face of the NCT6797 behind its own SMBus master.
//
// Several inputs are split over two registers: a high byte and low bits
// latched in a shared register (0x0F, 0x13) or the next one. A reading is
// taken only when every register of it was read: a high byte combined with
// the all-ones preset of a failed low read would show a value the chip never
// measured.
#include <cstring>

#include "platform/win32/windows.h"
#include "sdk/bus/smbus_regspace.h"
#include "sdk/core/codes.h"
#include "sdk/core/regspace.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/hwmon/monitor_args.h"
#include "sdk/hwmon/nuvoton.h"

namespace {

using namespace nuvoton;
using label::Fan;
using label::Temp;
using label::Volt;

// The register tests of these chips: an input byte of 0 or 0xFF is an open
// input or a stopped fan; a temperature of 0 or 0x7F an open diode.
bool ValidByte(uint8_t b) { return b != 0 && b != 0xFF; }
bool ValidDiode(uint8_t b) { return b != 0 && b != 0x7F; }

// Volts of a count: the product in double precision, stored as a float.
float Volts(int raw, float perCount) {
    return static_cast<float>(static_cast<double>(raw) * static_cast<double>(perCount));
}

// 2 mV per count of the NCT7802's and NCT7904's 10- and 11-bit inputs.
constexpr float kVolts2mV = 0.002f;

// The shared reading steps of the chips that read one register at a time.
class CNuvotonSMBusMonitor : public CNuvotonMonitor {
public:
    using CNuvotonMonitor::CNuvotonMonitor;

protected:
    bool Read(int reg, uint8_t* out) {
        *out = 0xFF;
        return ReadByte(reg, out) != 0;
    }
    // Temperatures 0-2 at 0x01-0x03 of the NCT7802 layout: whole degrees;
    // 0xC0 and above is the chip's fault code.
    void DiodeTemperatures() {
        for (int n = 0; n < 3; ++n) {
            uint8_t b;
            if (Read(0x01 + n, &b) && ValidDiode(b) && b < 0xC0) Temperature(n)->raw = b;
        }
    }
    // Fans 0-2 at 0x10-0x12 with five low bits latched in bits 3-7 of 0x13.
    void LatchedFans() {
        for (int n = 0; n < 3; ++n) {
            uint8_t high, low;
            if (!Read(0x10 + n, &high) || !ValidByte(high)) {
                StopFan(n);
                continue;
            }
            if (Read(0x13, &low)) Fan(n)->raw = high << 5 | low >> 3;
        }
    }
};

// ------------------------------------------------------------------ W83795G

constexpr VoltageLabelEntry kW83795GVoltages[] = {
    // label       code          mode p1 p2
    {"CPU VCore", Volt(0, 1), 1, 1, 1},
    {"VIN1", Volt(1), 1, 1, 1},
    {"VIN2", Volt(2), 1, 1, 1},
    {"VIN3", Volt(3), 1, 1, 1},
    {"VIN4", Volt(4), 1, 1, 1},
    {"VIN5", Volt(5), 1, 1, 1},
    {"VIN6", Volt(6), 1, 1, 1},
    {"VIN7", Volt(7), 1, 1, 1},
    {"VIN8", Volt(8), 1, 1, 1},
    {"VIN9", Volt(9), 1, 1, 1},
    {"VIN10", Volt(10), 1, 1, 1},
    {"VTT", Volt(11), 1, 1, 1},
    {"3VDD", Volt(12), 1, 3, 1},
    {"3VSB", Volt(13), 1, 3, 1},
    {"VBAT", Volt(14), 1, 3, 1},
    kVoltageEnd,
};
constexpr SensorLabelEntry kW83795GTemperatures[] = {
    // label    code     mode
    {"TMPIN0", Temp(0), 1}, {"TMPIN1", Temp(1), 1}, {"TMPIN2", Temp(2), 1},
    {"TMPIN3", Temp(3), 1}, {"TMPIN4", Temp(4), 1}, {"DTS1", Temp(5), 1},
    {"DTS2", Temp(6), 1},   {"DTS3", Temp(7), 1},   {"DTS4", Temp(8), 1},
    {"DTS5", Temp(9), 1},   {"DTS6", Temp(10), 1},  {"DTS7", Temp(11), 1},
    {"DTS8", Temp(12), 1},  kSensorEnd,
};
// The digital temperatures the processors report over PECI or SB-TSI, in
// whole degrees at 0x26-0x2D, while bit 5 of 0x04 turns them on; a socket
// without a processor reads 0. They are channels 5-12.
constexpr int kW83795GTemperatureControl = 0x04, kW83795GDtsEnable = 0x20, kW83795GDts = 0x26;
constexpr SensorLabelEntry kW83795GFans[] = {
    // label     code     mode
    {"FANIN0", Fan(0), 1},   {"FANIN1", Fan(1), 1},   {"FANIN2", Fan(2), 1},   {"FANIN3", Fan(3), 1},
    {"FANIN4", Fan(4), 1},   {"FANIN5", Fan(5), 1},   {"FANIN6", Fan(6), 1},   {"FANIN7", Fan(7), 1},
    {"FANIN8", Fan(8), 1},   {"FANIN9", Fan(9), 1},   {"FANIN10", Fan(10), 1}, {"FANIN11", Fan(11), 1},
    {"FANIN12", Fan(12), 1}, {"FANIN13", Fan(13), 1}, kSensorEnd,
};
// The names of the last four inputs where a board's table leaves them.
constexpr const char* kW83795GRailNames[] = {"VTT", "3VDD", "3VSB", "VBAT"};

class Nuvoton_W83795G_HardwareMonitor : public CNuvotonSMBusMonitor {
public:
    Nuvoton_W83795G_HardwareMonitor() : CNuvotonSMBusMonitor(0x5CA30079, "Nuvoton W83795G") {
        voltageLabels = kW83795GVoltages;
        temperatureLabels = kW83795GTemperatures;
        fanLabels = kW83795GFans;
    }

    int ReadSensors() override {
        // Register 0 selects the bank of the whole file (bits 0-1); the
        // readings are in bank 0, where the pass leaves the chip.
        WriteByte(0x00, 0 & 3);
        Sleep(10);
        for (int n = 0; n < 15; ++n) {
            uint8_t b;
            if (!Read(0x10 + n, &b) || !ValidByte(b)) continue;
            const bool created = voltages[n] == nullptr;
            CSensor* s = Voltage(n);
            if (created && n >= 11 && std::strncmp(s->name, "VIN", 3) == 0)
                FormatString(s->name, sizeof s->name, "%s", kW83795GRailNames[n - 11]);
            s->raw = b;
            s->input = Volts(b, kVoltsPerCount);
        }
        for (int n = 0; n < 4; ++n) {
            uint8_t b;
            if (Read(0x21 + n, &b) && ValidDiode(b) && !(b & 0x80)) Temperature(n)->raw = b;
        }
        uint8_t control;
        const bool dts = Read(kW83795GTemperatureControl, &control) && (control & kW83795GDtsEnable);
        for (int n = 0; dts && n < 8; ++n) {
            uint8_t b;
            if (Read(kW83795GDts + n, &b) && ValidDiode(b) && !(b & 0x80)) Temperature(5 + n)->raw = b;
        }
        for (int n = 0; n < 14; ++n) {
            uint8_t b;
            if (Read(0x2E + n, &b) && ValidByte(b))
                Fan(n)->raw = b << 4;
            else
                StopFan(n);
        }
        ConvertRawValues();
        return 1;
    }
};

// ------------------------------------------------------------------ NCT7718

constexpr SensorLabelEntry kNCT7718Temperatures[] = {
    // label    code     mode
    {"TMPIN0", Temp(0), 1},
    {"TMPIN1", Temp(1), 2},
    kSensorEnd,
};

class Nuvoton_NCT7718_HardwareMonitor : public CNuvotonSMBusMonitor {
public:
    Nuvoton_NCT7718_HardwareMonitor() : CNuvotonSMBusMonitor(0x5CA30050, "Nuvoton NCT7718") {
        temperatureLabels = kNCT7718Temperatures;
    }

    // Both registers are whole degrees; the value is set here and no table
    // conversion runs (the table's half-degree mode for the remote diode is
    // never applied).
    int ReadSensors() override {
        for (int n = 0; n < 2; ++n) {
            uint8_t b;
            if (!Read(n, &b) || b == 0) continue;
            CSensor* s = Temperature(n);
            s->raw = b;
            s->SetValue(b, 1);
        }
        return 1;
    }
};

// ------------------------------------------------------------------ NCT7802

// The chip's own 3.3 V supply (VCC) is halved inside it: 4 mV per count.
constexpr VoltageLabelEntry kNCT7802Voltages[] = {
    // label   code     mode p1 p2
    {"VCC", Volt(0), 1, 2, 1},  {"VCORE", Volt(1), 1, 1, 1}, {"VIN2", Volt(2), 1, 1, 1},
    {"VIN3", Volt(3), 1, 1, 1}, {"VIN4", Volt(4), 1, 1, 1},  kVoltageEnd,
};
constexpr SensorLabelEntry kNCT7802Temperatures[] = {
    // label    code     mode
    {"TMPIN0", Temp(0), 1},
    {"TMPIN1", Temp(1), 2},
    {"TMPIN2", Temp(2), 2},
    {"Local", Temp(3), 1},
    kSensorEnd,
};
// The chip's own diode, whole degrees beside the remote ones.
constexpr int kNCT7802LocalTemperature = 0x04;
constexpr SensorLabelEntry kThreeFans[] = {
    // label    code    mode
    {"FANIN0", Fan(0), 1},
    {"FANIN1", Fan(1), 1},
    {"FANIN2", Fan(2), 1},
    kSensorEnd,
};

// The high bytes of the five inputs; their two low bits are latched in
// bits 6-7 of register 0x0F.
constexpr uint8_t kNCT7802VoltageRegisters[] = {0x09, 0x0A, 0x0C, 0x0D, 0x0E};

// Each of the three remote pins RD1-RD3 is one thing at a time, as the two
// bits of register 0x22 for it say (RD1 in bits 0-1): a diode (1), a
// thermistor (2) or the voltage input VSEN1-3 (3). Pin n's voltage (input
// 2 + n) is read only in voltage mode, its temperature (0x01 + n) only in
// the modes that measure one; RD3 takes no diode.
constexpr int kNCT7802ModeRegister = 0x22;
constexpr int kVoltageMode = 3;
constexpr uint8_t kNCT7802TemperatureModes[3] = {
    // a bit per mode, by pin
    1 << 1 | 1 << 2,
    1 << 1 | 1 << 2,
    1 << 2,
};

class Nuvoton_NCT7802_HardwareMonitor : public CNuvotonSMBusMonitor {
public:
    Nuvoton_NCT7802_HardwareMonitor() : CNuvotonSMBusMonitor(0x5CA300C1, "Nuvoton NCT7802") {
        voltageLabels = kNCT7802Voltages;
        temperatureLabels = kNCT7802Temperatures;
        fanLabels = kThreeFans;
        fanNumerator = 1350000.0f;
    }

    int ReadSensors() override {
        // Without the mode register no pin is known to be anything.
        uint8_t mode;
        const bool modeRead = Read(kNCT7802ModeRegister, &mode);
        auto pinMode = [&](int pin) { return modeRead ? mode >> (2 * pin) & 3 : -1; };
        for (int n = 0; n < 5; ++n) {
            if (n >= 2 && pinMode(n - 2) != kVoltageMode) continue;
            uint8_t high, low;
            if (!Read(kNCT7802VoltageRegisters[n], &high) || !ValidByte(high) || !Read(0x0F, &low)) continue;
            CSensor* s = Voltage(n);
            s->raw = high << 2 | low >> 6;
            s->input = Volts(s->raw, kVolts2mV);
        }
        LatchedFans();
        uint8_t b;
        for (int n = 0; n < 3; ++n) {
            const int m = pinMode(n);
            if (m < 0 || !(kNCT7802TemperatureModes[n] >> m & 1)) continue;
            if (Read(0x01 + n, &b) && ValidDiode(b) && b < 0xC0) Temperature(n)->raw = b;
        }
        if (Read(kNCT7802LocalTemperature, &b) && ValidDiode(b) && b < 0xC0) Temperature(3)->raw = b;
        ConvertRawValues();
        return 1;
    }
};

// ------------------------------------------------------------------ the MSI form

constexpr SensorLabelEntry kMSINCT7802Fans[] = {
    // label       code    mode
    {"Sys Fan 5", Fan(0), 1},
    {"Sys Fan 6", Fan(1), 1},
    {"Sys Fan 7", Fan(2), 1},
    kSensorEnd,
};

// On these MSI boards the chip answers at slave 0x29 only through a block
// window: 0xA0 written to command 0xF7 opens it, and a block read of 0xFE
// gives the four fan counts as (high, low) byte pairs.
class MSI_Nuvoton_NCT7802_HardwareMonitor : public CNuvotonSMBusMonitor {
public:
    MSI_Nuvoton_NCT7802_HardwareMonitor() : CNuvotonSMBusMonitor(0x005001C3, "Nuvoton NCT7802") {
        fanLabels = kMSINCT7802Fans;
    }

    int ReadSensors() override {
        auto* smbus = space && space->GetType() == REGSPACE_SMBUS ? dynamic_cast<CSMBusRegisterSpace*>(space) : nullptr;
        if (smbus) {
            uint8_t block[64] = {};
            if (smbus->WriteByte(kSlave, 0xF7, 0xA0) && smbus->ReadBlock(kSlave, 0xFE, block) >= 9) {
                for (int n = 0; n < 4; ++n) {
                    const int high = block[2 * n], low = block[2 * n + 1];
                    const int count = (high << 5) + (low >> 3);
                    if (high == 0xFF || count == 0x1FFF)
                        StopFan(n);
                    else
                        Fan(n)->raw = count;
                }
            }
        }
        ConvertRawValues();
        return 1;
    }

private:
    static constexpr uint8_t kSlave = 0x29;
};

// ------------------------------------------------------------------ NCT7904

constexpr VoltageLabelEntry kNCT7904Voltages[] = {
    // label   code      mode p1 p2
    {"VIN0", Volt(0), 1, 1, 1},   {"VIN1", Volt(1), 1, 1, 1},   {"VIN2", Volt(2), 1, 1, 1},
    {"VIN3", Volt(3), 1, 1, 1},   {"VIN4", Volt(4), 1, 1, 1},   {"VIN5", Volt(5), 1, 1, 1},
    {"VIN6", Volt(6), 1, 1, 1},   {"VIN7", Volt(7), 1, 1, 1},   {"VIN8", Volt(8), 1, 1, 1},
    {"VIN9", Volt(9), 1, 1, 1},   {"VIN10", Volt(10), 1, 1, 1}, {"VIN11", Volt(11), 1, 1, 1},
    {"VIN12", Volt(12), 1, 1, 1}, {"VIN13", Volt(13), 1, 1, 1}, {"3VDD", Volt(14), 1, 3, 1},
    {"VBAT", Volt(15), 1, 3, 1},  {"3VSB", Volt(16), 1, 3, 1},  kVoltageEnd,
};
// Channels 8-31 are the module sensors the chip reads over its own bus:
// module d (0-2) of memory channel k (0-3) of processor c (0-1) is
// channel 8 + 12c + 3k + d.
#define NCT7904_DIMMS(cpu, ch)                                                       \
    {"DIMM0 (CPU" #cpu "/ch" #ch ")", Temp(8 + 12 * (cpu) + 3 * (ch) + 0), 3},       \
        {"DIMM1 (CPU" #cpu "/ch" #ch ")", Temp(8 + 12 * (cpu) + 3 * (ch) + 1), 3},   \
        {"DIMM2 (CPU" #cpu "/ch" #ch ")", Temp(8 + 12 * (cpu) + 3 * (ch) + 2), 3}
constexpr SensorLabelEntry kNCT7904Temperatures[] = {
    // label  code                                  mode
    {"CPU0", Temp(0, 1), 1},
    {"CPU1", Temp(1, 1) | SENSOR_SECOND_CPU, 1},
    {"CPU2", Temp(2), 1},
    {"CPU3", Temp(3), 1},
    {"CPU4", Temp(4), 1},
    {"CPU5", Temp(5), 1},
    {"CPU6", Temp(6), 1},
    {"CPU7", Temp(7), 1},
    NCT7904_DIMMS(0, 0),
    NCT7904_DIMMS(0, 1),
    NCT7904_DIMMS(0, 2),
    NCT7904_DIMMS(0, 3),
    NCT7904_DIMMS(1, 0),
    NCT7904_DIMMS(1, 1),
    NCT7904_DIMMS(1, 2),
    NCT7904_DIMMS(1, 3),
    kSensorEnd,
};
#undef NCT7904_DIMMS
constexpr SensorLabelEntry kNCT7904Fans[] = {
    // label     code     mode
    {"FANIN0", Fan(0), 1}, {"FANIN1", Fan(1), 1}, {"FANIN2", Fan(2), 1},   {"FANIN3", Fan(3), 1},
    {"FANIN4", Fan(4), 1}, {"FANIN5", Fan(5), 1}, {"FANIN6", Fan(6), 1},   {"FANIN7", Fan(7), 1},
    {"FANIN8", Fan(8), 1}, {"FANIN9", Fan(9), 1}, {"FANIN10", Fan(10), 1}, {"FANIN11", Fan(11), 1},
    kSensorEnd,
};

// Register 0xFF selects the bank (bits 0-2) of every other register, so a
// pass holds the bus for its whole length: another tool's access in
// between would land in the wrong bank. The bank found is put back.
class Nuvoton_NCT7904_HardwareMonitor : public CNuvotonMonitor {
public:
    Nuvoton_NCT7904_HardwareMonitor() : CNuvotonMonitor(0x5CA300C5, "Nuvoton NCT7904") {
        voltageLabels = kNCT7904Voltages;
        temperatureLabels = kNCT7904Temperatures;
        fanLabels = kNCT7904Fans;
        fanNumerator = 1350000.0f;
    }

    int ReadSensors() override {
        if (Lock()) {
            const int bank = GetBank();
            if (SelectBank(0)) BankZero();
            if (SelectBank(2)) ModuleSensors();
            SelectBank(bank == 0xFF ? 0 : bank);
            Unlock();
        }
        ConvertRawValues();
        return 1;
    }

private:
    static constexpr int kBankRegister = 0xFF;

    bool Read(int reg, uint8_t* out) {
        *out = 0xFF;
        return ReadByteUnlocked(reg, out) != 0;
    }
    int GetBank() {
        uint8_t b;
        if (!Read(kBankRegister, &b) || b == 0xFF) return 0xFF;
        return b & 7;
    }
    int SelectBank(int bank) {
        uint8_t b;
        Read(kBankRegister, &b);
        const int ok = WriteByteUnlocked(kBankRegister, (b & ~7) | (bank & 7));
        Sleep(10);
        return ok;
    }
    // The inputs the chip converts, a bit per input (VSEN1 in bit 0):
    // registers 0x20, 0x21 and 0x22 of bank 0 enable them, and register
    // 0x2E takes inputs away from the four temperature pin pairs (VSEN2/3,
    // VSEN4/5, VSEN6/7, VSEN8/9; two bits a pair): a diode (1) or the
    // reserved mode (2) takes both inputs, a thermistor (3) the first, and
    // voltage mode (0) leaves both. An unreadable enable register enables
    // nothing.
    uint32_t EnabledInputs() {
        uint32_t mask = 0;
        for (int n = 0; n < 3; ++n) {
            uint8_t b;
            if (Read(0x20 + n, &b)) mask |= static_cast<uint32_t>(b) << (8 * n);
        }
        uint8_t md;
        if (!Read(0x2E, &md)) return mask;
        for (int pair = 0; pair < 4; ++pair) {
            const int mode = md >> (2 * pair) & 3;
            if (mode == 3)
                mask &= ~(0x02u << (2 * pair));
            else if (mode != 0)
                mask &= ~(0x06u << (2 * pair));  // a diode, or a mode the chip reserves
        }
        return mask;
    }
    // Voltages as 11-bit pairs (high, low bits 0-2), fans as 13-bit pairs
    // (high, low bits 0-4), the processor temperatures in whole degrees.
    void BankZero() {
        const uint32_t enabled = EnabledInputs();
        for (int n = 0; n < 17; ++n) {
            if (!(enabled >> n & 1)) continue;
            uint8_t high, low;
            if (!Read(0x40 + 2 * n, &high) || !Read(0x41 + 2 * n, &low)) continue;
            // An input the chip does not convert reads 0: it makes no sensor.
            const int raw = high << 3 | (low & 7);
            if (raw == 0 && !voltages[n]) continue;
            CSensor* s = Voltage(n);
            s->raw = raw;
            s->input = Volts(s->raw, kVolts2mV);
        }
        for (int n = 0; n < 12; ++n) {
            uint8_t high, low;
            if (!Read(0x80 + 2 * n, &high) || high == 0xFF) {
                StopFan(n);
                continue;
            }
            if (!Read(0x81 + 2 * n, &low)) continue;
            const int count = (high << 5) + (low & 0x1F);
            if (count)
                Fan(n)->raw = count;
            else
                StopFan(n);
        }
        for (int n = 0; n < 8; ++n) {
            uint8_t b, fraction;
            if (!Read(0xA0 + 2 * n, &b) || !ValidByte(b)) continue;
            Temperature(n)->raw = b;
            Read(0xA1 + 2 * n, &fraction);  // the fraction register; the reading is whole degrees
        }
    }
    // Bank 2: eight groups of three module readings, each group with a
    // mask of the modules the chip polls.
    void ModuleSensors() {
        for (int g = 0; g < 8; ++g) {
            uint8_t mask;
            if (!Read(0xD3 + 4 * g, &mask)) continue;
            for (int b = 0; b < 3; ++b) {
                uint8_t t;
                if ((mask >> b & 1) && Read(0xD0 + 4 * g + b, &t) && t) Temperature(8 + 3 * g + b)->raw = t;
            }
        }
    }
};

// ------------------------------------------------------------------ NCT6797

constexpr SensorLabelEntry kNCT6797Temperatures[] = {
    // label    code     mode
    {"TMPIN0", Temp(0), 3},
    {"TMPIN1", Temp(1), 3},
    {"TMPIN2", Temp(2), 3},
    kSensorEnd,
};
// The counts of this face are the speed itself.
constexpr SensorLabelEntry kNCT6797Fans[] = {
    // label    code    mode
    {"FANIN0", Fan(0), 2},
    {"FANIN1", Fan(1), 2},
    {"FANIN2", Fan(2), 2},
    kSensorEnd,
};

class Nuvoton_NCT6797_HardwareMonitor : public CNuvotonSMBusMonitor {
public:
    // The name stays the base's: the chips behind this master are not
    // identified.
    Nuvoton_NCT6797_HardwareMonitor() : CNuvotonSMBusMonitor(0x5CA300C1, nullptr) {
        temperatureLabels = kNCT6797Temperatures;
        fanLabels = kNCT6797Fans;
    }

    int ReadSensors() override {
        DiodeTemperatures();
        LatchedFans();
        ConvertRawValues();
        return 1;
    }
};

}  // namespace

CHardwareMonitor* NewNuvotonW83795G(const MonitorArgs&) { return new Nuvoton_W83795G_HardwareMonitor(); }
CHardwareMonitor* NewNuvotonNCT7718(const MonitorArgs&) { return new Nuvoton_NCT7718_HardwareMonitor(); }
CHardwareMonitor* NewNuvotonNCT7802(const MonitorArgs&) { return new Nuvoton_NCT7802_HardwareMonitor(); }
CHardwareMonitor* NewMSINuvotonNCT7802(const MonitorArgs&) { return new MSI_Nuvoton_NCT7802_HardwareMonitor(); }
CHardwareMonitor* NewNuvotonNCT7904(const MonitorArgs&) { return new Nuvoton_NCT7904_HardwareMonitor(); }
CHardwareMonitor* NewNuvotonNCT6797(const MonitorArgs&) { return new Nuvoton_NCT6797_HardwareMonitor(); }
