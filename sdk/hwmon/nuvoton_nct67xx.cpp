// Nuvoton super-I/O monitors reached through the chip's monitor ports: the
// banked NCT6776 family, the NCT6106 and the NCT679x power-management file.
#include <cstring>
#include <initializer_list>

#include "platform/win32/windows.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cpu_class.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/processor.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/monitor_args.h"
#include "sdk/hwmon/nuvoton.h"
#include "sdk/hwmon/superio.h"

namespace nuvoton {

CNuvotonMonitor::CNuvotonMonitor(int monitorId, const char* chipName) : CHardwareMonitor(MONITOR_MAINBOARD, monitorId) {
    if (chipName) FormatString(name, sizeof name, "%s", chipName);
}

int CNuvotonMonitor::Init() {
    ReadSensors();
    ApplyLabelTables();
    return 1;
}

namespace {

template <class T>
CSensor* Ensure(CHardwareMonitor* monitor, CSensor*& slot, int channel, const char* prefix) {
    if (!slot) {
        slot = new T(channel);
        FormatString(slot->name, sizeof slot->name, "%s%d", prefix, channel);
        monitor->RegisterSensor(slot);
        monitor->ApplyLabelTables();
    }
    return slot;
}

}  // namespace

CSensor* CNuvotonMonitor::Voltage(int channel) { return Ensure<CVoltageSensor>(this, voltages[channel], channel, "VIN"); }
CSensor* CNuvotonMonitor::Temperature(int channel) {
    return Ensure<CTemperatureSensor>(this, temperatures[channel], channel, "TMPIN");
}
CSensor* CNuvotonMonitor::Fan(int channel) {
    if (!fans[channel]) {
        Ensure<CFanSensor>(this, fans[channel], channel, "FANIN");
        static_cast<CFanSensor*>(fans[channel])->divisor = 1;
    }
    return fans[channel];
}

void CNuvotonMonitor::StoreVoltage(int channel, uint8_t b) {
    CSensor* s = Voltage(channel);
    s->raw = b;
    s->input = static_cast<float>(static_cast<double>(b) * static_cast<double>(kVoltsPerCount));
}

void CNuvotonMonitor::StopFan(int channel) {
    if (fans[channel]) fans[channel]->raw = 0;
}

void CNuvotonMonitor::StoreFanSpeed(int channel, int count) {
    if (count == 0 || count == 0xA5)
        StopFan(channel);
    else
        Fan(channel)->raw = count;
}

}  // namespace nuvoton

namespace {

using namespace nuvoton;

bool OneOf(int v, std::initializer_list<int> values) {
    for (int x : values)
        if (x == v) return true;
    return false;
}

// ------------------------------------------------------------------ NCT6776 family

// Where a chip keeps its voltage inputs. The NCT6771 and NCT6776 have seven
// in bank 0 (0x20-0x26, in the order of their pins); from the NCT6779 on the
// inputs sit in bank 4 from 0x80 (the NCT6799 adds two at 0x70 and 0x71), in
// the same pin order, and bank 0's registers read all ones.
constexpr uint8_t kBankFourVoltages[18] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
                                           0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x70, 0x71};

// The bank-4 inputs by pin. Each reads 8 mV a count; the chip halves the
// supplies it measures itself (AVSB, 3VCC, 3VSB, VBAT) and, from the NCT6798
// on, also VTT, VIN5, VIN6 and VHIF.
#define NCT6779_PINS(x2)                                                                         \
    {"CPU VCORE", label::Volt(0, 1), 1, 1, 1}, {"VIN1", label::Volt(1), 1, 1, 1},                \
        {"AVSB", label::Volt(2), 1, 2, 1}, {"3VCC", label::Volt(3), 1, 2, 1},                    \
        {"VIN0", label::Volt(4), 1, 1, 1}, {"VIN8", label::Volt(5), 1, 1, 1},                    \
        {"VIN4", label::Volt(6), 1, 1, 1}, {"3VSB", label::Volt(7), 1, 2, 1},                    \
        {"VBAT", label::Volt(8), 1, 2, 1}, {"VTT", label::Volt(9), 1, x2, 1},                    \
        {"VIN5", label::Volt(10), 1, x2, 1}, {"VIN6", label::Volt(11), 1, x2, 1},                \
        {"VIN2", label::Volt(12), 1, 1, 1}, {"VIN3", label::Volt(13), 1, 1, 1},                  \
        {"VIN7", label::Volt(14), 1, 1, 1}, {"VIN9", label::Volt(15), 1, 1, 1},                  \
        {"VHIF", label::Volt(16), 1, 2, 1}, {"VIN10", label::Volt(17), 1, 1, 1}, kVoltageEnd
constexpr VoltageLabelEntry kNCT6779Voltages[] = {
    // label       code            mode p1 p2
    NCT6779_PINS(1),
};
constexpr VoltageLabelEntry kNCT6798Voltages[] = {NCT6779_PINS(2)};
#undef NCT6779_PINS

// What a chip code of the family has: its name, a bank field of 4 bits
// (else 3), its voltage inputs in bank 4 (0: the seven of bank 0) with
// their label table (a chip with bank-4 inputs has its extra temperatures
// there too), its fans in bank 4 (else bank 6). Codes 0x1C3, 0x2C3 and 0x3C3 are what the constructor
// refines 0xD3 and 0xD4 into by the chip's own registers, 0x1D4 and 0x2D4
// what it refines 0xD4 into by the super-I/O revision.
struct ChipRow {
    int code;
    const char* name;
    bool wideBank;
    int bankFourInputs;
    const VoltageLabelEntry* voltages;
    bool bankFourFans;
};
constexpr ChipRow kChips[] = {
    // code  name                      4-bit bank  bank-4 inputs  their labels      bank-4 fans
    {0xB4, "Nuvoton NCT6771", false, 0, nullptr, false},
    {0xC5, "Nuvoton NCT6779", false, 15, kNCT6779Voltages, false},
    {0xC8, "Nuvoton NCT6791", true, 15, kNCT6779Voltages, true},
    {0xC9, "Nuvoton NCT6792", true, 15, kNCT6779Voltages, false},
    {0xD1, "Nuvoton NCT6793", true, 15, kNCT6779Voltages, true},
    {0xD3, "Nuvoton NCT6795", true, 15, kNCT6779Voltages, true},
    {0xD4, "Nuvoton NCT6796", true, 15, kNCT6779Voltages, true},
    {0x1D4, "Nuvoton NCT6797", true, 15, kNCT6779Voltages, true},
    {0x2D4, "Nuvoton NCT6798", true, 15, kNCT6798Voltages, true},
    {0xD8, "Nuvoton NCT6799", true, 18, kNCT6798Voltages, true},
    {0x1C3, "Nuvoton NCT5565", true, 15, kNCT6779Voltages, true},
    {0x2C3, "Nuvoton NCT5566/5567", true, 15, kNCT6779Voltages, true},
    {0x3C3, "Nuvoton NCT5585", true, 15, kNCT6779Voltages, true},
};
constexpr ChipRow kOtherChip = {0, "Nuvoton NCT6776", false, 0, nullptr, false};

const ChipRow& RowOf(int code) {
    for (const ChipRow& row : kChips)
        if (row.code == code) return row;
    return kOtherChip;
}

// Chip id 0xD4 is three chips that the upper five bits of the revision
// tell apart: 0x20-0x27 the NCT6796, 0x28-0x2F the NCT6798, 0x50-0x57 the
// NCT6797. Any other revision keeps the NCT6796.
struct RevisionRow {
    int chipCode;
    int revision;  // bits 3-7
    int refined;
};
constexpr RevisionRow kRevisions[] = {
    // chip  revision  refined
    {0xD4, 0x28, 0x2D4},
    {0xD4, 0x50, 0x1D4},
};

// The revision of the super-I/O chip whose monitor the space reaches; -1
// without one (the ISA ports) or when the probe read none.
int RevisionOf(CRegisterSpace* space) {
    CTListIterator<CDevice> it(ZARVOSDK::GetInstance()->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* record = dynamic_cast<CLPCIO*>(d);
        if (record && space && record->monitorSpace == space) return record->revision;
    }
    return -1;
}

// The bank-0 inputs of the NCT6771 and NCT6776.
constexpr VoltageLabelEntry kNCT6776Voltages[] = {
    // label       code            mode p1 p2
    {"CPU VCORE", label::Volt(0, 1), 1, 1, 1},
    {"VIN1", label::Volt(1), 1, 1, 1},
    {"AVCC", label::Volt(2), 1, 2, 1},
    {"3VCC", label::Volt(3), 1, 2, 1},
    {"VIN4", label::Volt(4), 1, 1, 1},
    {"VIN5", label::Volt(5), 1, 1, 1},
    {"VIN6", label::Volt(6), 1, 1, 1},
    kVoltageEnd,
};
// Bank 4's temperatures 5, 6, 10 and 11 are the CPUTIN, SYSTIN, AUXTIN0 and
// AUXTIN1 diodes read directly, 8 is AUXTIN2; 7 is the processor's own
// reading (register 0x09 of bank 4).
constexpr SensorLabelEntry kNCT6776Temperatures[] = {
    // label    code            mode
    {"SYSTIN", label::Temp(0), 1},
    {"CPUTIN", label::Temp(1, 1), 2},
    {"AUXTIN", label::Temp(2), 2},
    {"TMPIN3", label::Temp(3), 3},
    {"TMPIN4", label::Temp(4), 2},
    {"TMPIN5", label::Temp(5), 3},
    {"TMPIN6", label::Temp(6), 3},
    {"TMPIN7", label::Temp(7), 3},
    {"TMPIN8", label::Temp(8), 3},
    {"AUXTIN0", label::Temp(10), 3},
    {"AUXTIN1", label::Temp(11), 3},
    kSensorEnd,
};
constexpr SensorLabelEntry kNCT6776Fans[] = {
    // label       code          mode
    {"SYSFANIN", label::Fan(0), 2},
    {"CPUFANIN", label::Fan(1, 1), 2},
    {"AUXFANIN0", label::Fan(2), 2},
    {"AUXFANIN1", label::Fan(3), 2},
    {"AUXFANIN2", label::Fan(4), 2},
    {"AUXFANIN3", label::Fan(5), 2},
    {"AUXFANIN4", label::Fan(6), 2},
    kSensorEnd,
};

// Bank 4's temperatures: 5, 6, 8, 10 and 11.
struct TemperatureRegister {
    int channel;
    uint8_t reg;
};
constexpr TemperatureRegister kBankFourTemperatures[] = {
    // channel register
    {5, 0x91}, {6, 0x90}, {8, 0x94}, {10, 0x92}, {11, 0x93},
};
// Fan count pairs (high, low): bank 4 on the newer chips, bank 6 on the others.
struct FanPair {
    uint8_t high, low;
};
constexpr FanPair kBankFourFans[] = {
    {0xC0, 0xC1}, {0xC2, 0xC3}, {0xC4, 0xC5}, {0xC6, 0xC7}, {0xC8, 0xC9}, {0xCA, 0xCB}, {0xCE, 0xCF},
};
constexpr FanPair kBankSixFans[] = {{0x56, 0x57}, {0x58, 0x59}, {0x5A, 0x5B}, {0x5C, 0x5D}, {0x5E, 0x5F}};

// Counts that are a stopped fan, an open input or the counter's overflow.
bool StoppedFan(int count) { return OneOf(count, {0, 0x14, 0xA4, 0x1FF, 0xFFFF}); }

// Boards that wire a Zen processor's diode to temperature input 7.
constexpr uint32_t kZenDiodeBoards[] = {0x43F0E310u, 0x5E6E2890u};

// A half-degree reading of banks 1 and 2: 0 is an open input, above 96
// degrees a fault code.
bool ValidHalfDegree(int c) { return c != 0 && c <= 0xC0; }

}  // namespace

Nuvoton_NCT6776_HardwareMonitor::Nuvoton_NCT6776_HardwareMonitor(CRegisterSpace* regs, CIORequest* req, int code)
    : CNuvotonMonitor(0x5CA300C1, ""), chipCode(code) {
    space = regs;
    request = req;
    voltageLabels = kNCT6776Voltages;
    temperatureLabels = kNCT6776Temperatures;
    fanLabels = kNCT6776Fans;
    RefineChip();
    const ChipRow& row = RowOf(chipCode);
    if (row.voltages) voltageLabels = row.voltages;
    FormatString(name, sizeof name, "%s", row.name);
}

int Nuvoton_NCT6776_HardwareMonitor::GetBank() {
    uint8_t v = 0xFF;
    if (!ReadByteUnlocked(0x4E, &v) || v == 0xFF) return 0xFF;
    return v & (RowOf(chipCode).wideBank ? 0x0F : 0x07);
}

int Nuvoton_NCT6776_HardwareMonitor::SelectBank(int bank) {
    const int mask = RowOf(chipCode).wideBank ? 0x0F : 0x07;
    uint8_t v = 0xFF;
    // Without the register's other bits nothing is written.
    if (!ReadByteUnlocked(0x4E, &v)) return 0;
    Sleep(1);
    WriteByteUnlocked(0x4E, (v & ~mask) | (bank & mask));
    Sleep(10);
    return GetBank() == bank;
}

void Nuvoton_NCT6776_HardwareMonitor::RestoreBank(int bank) {
    // Bank 0 is the power-on bank, which the firmware and other drivers
    // expect when the bank found was unknown (0xFF is no bank).
    SelectBank(bank == 0xFF ? 0 : bank);
}

bool Nuvoton_NCT6776_HardwareMonitor::TestBankZeroBit(int reg, uint8_t bit) {
    uint8_t v = 0;
    return ReadByteUnlocked(reg, &v) && (v & bit);
}

void Nuvoton_NCT6776_HardwareMonitor::RefineChip() {
    if (chipCode != 0xD3 && chipCode != 0xD4) return;
    if (Lock()) {
        const int bank = GetBank();
        if (SelectBank(0)) {
            if (chipCode == 0xD3) {
                if (TestBankZeroBit(0xF9, 0x08)) chipCode = 0x1C3;
            } else {
                // The later test wins.
                const bool f9 = TestBankZeroBit(0xF9, 0x08), fb = TestBankZeroBit(0xFB, 0x80);
                if (f9) chipCode = 0x2C3;
                if (fb) chipCode = 0x3C3;
            }
        }
        RestoreBank(bank);
        Unlock();
    }
    const int revision = RevisionOf(space);
    for (const RevisionRow& row : kRevisions)
        if (row.chipCode == chipCode && revision >= 0 && (revision & 0xF8) == row.revision) chipCode = row.refined;
    if (chipCode == 0xD3 || chipCode == 0x1C3) {
        CDMIInterface* dmi = ZARVOSDK::GetInstance()->GetDMIInterface();
        auto* board = dmi ? static_cast<CDMI_Baseboard*>(dmi->FindStructure(2)) : nullptr;
        if (board && board->product[0] && std::strstr(board->product, "MS-7A74")) chipCode = 0x1C3;
    }
}

float Nuvoton_NCT6776_HardwareMonitor::Temperature7Offset() const {
    bool listed = false;
    for (uint32_t key : kZenDiodeBoards) listed |= key == static_cast<uint32_t>(boardKey);
    if (!listed) return 0.0f;
    CCPUInterface* cpu = ZARVOSDK::GetInstance()->GetCPUInterface();
    CProcessor* processor = cpu ? cpu->GetProcessor(0) : nullptr;
    if (!processor || (static_cast<uint32_t>(processor->GetClassCode()) & ~0xFFu) != static_cast<uint32_t>(CPU_CLASS_ZEN)) return 0.0f;
    const char* brand = processor->GetSpecification();
    for (const char* part : {"1950X", "1920X", "1900X"})
        if (std::strstr(brand, part)) return -27.0f;
    for (const char* part : {"1950", "1920", "1900"})
        if (std::strstr(brand, part)) return -10.0f;
    return 0.0f;
}

void Nuvoton_NCT6776_HardwareMonitor::BankFour() {
    uint8_t v;
    // 0 is an input the chip does not convert (VBAT reads 0 while its
    // monitoring is switched off), all ones an open one.
    for (int n = 0; n < RowOf(chipCode).bankFourInputs; ++n)
        if (ReadByteUnlocked(kBankFourVoltages[n], &v) && v != 0 && v != 0xFF) StoreVoltage(n, v);
    for (const TemperatureRegister& t : kBankFourTemperatures)
        if (ReadByteUnlocked(t.reg, &v) && v != 0xFF) Temperature(t.channel)->raw = v;
    if (ReadByteUnlocked(0x09, &v) && v != 0 && v != 0xFF) {
        if (!temperatures[7]) static_cast<CTemperatureSensor*>(Temperature(7))->offset = Temperature7Offset();
        temperatures[7]->raw = v;
    }
}

void Nuvoton_NCT6776_HardwareMonitor::Fans() {
    const bool bankFour = RowOf(chipCode).bankFourFans;
    if (!SelectBank(bankFour ? 4 : 6)) return;
    const FanPair* pairs = bankFour ? kBankFourFans : kBankSixFans;
    const int count = bankFour ? 7 : 5;
    for (int n = 0; n < count; ++n) {
        uint8_t high, low;
        if (!ReadByteUnlocked(pairs[n].high, &high) || !ReadByteUnlocked(pairs[n].low, &low)) continue;
        const int c = high << 8 | low;
        if (StoppedFan(c))
            StopFan(n);
        else
            Fan(n)->raw = c;
    }
}

int Nuvoton_NCT6776_HardwareMonitor::ReadSensors() {
    if (!Lock()) {
        ConvertRawValues();
        return 1;
    }
    const int bank = GetBank();
    uint8_t v;
    const ChipRow& row = RowOf(chipCode);
    if (SelectBank(0)) {
        for (int n = 0; n < 7 && !row.bankFourInputs; ++n)
            if (ReadByteUnlocked(0x20 + n, &v) && v != 0 && v != 0xFF) StoreVoltage(n, v);
        // 0x7F, bit 7 and bits 4-6 all set are open or faulty diodes.
        if (ReadByteUnlocked(0x27, &v) && v != 0 && !(v & 0x80) && (v & 0x70) != 0x70) Temperature(0)->raw = v;
    }
    for (int b = 1; b <= 2; ++b) {
        uint8_t high, low;
        if (!SelectBank(b) || !ReadByteUnlocked(0x50, &high) || high == 0 || high == 0xFF) continue;
        if (!ReadByteUnlocked(0x51, &low)) continue;
        const int c = high << 1 | low >> 7;
        if (ValidHalfDegree(c)) Temperature(b)->raw = c;
    }
    if (row.bankFourInputs && SelectBank(4)) BankFour();
    if (SelectBank(6) && ReadByteUnlocked(0x20, &v) && v != 0 && v != 0xFF) Temperature(4)->raw = v;
    Fans();
    if (SelectBank(7) && ReadByteUnlocked(0x20, &v) && v != 0 && v != 0xFF) Temperature(3)->raw = v;
    RestoreBank(bank);
    Unlock();
    ConvertRawValues();
    return 1;
}

// ------------------------------------------------------------------ NCT6106

namespace {

constexpr VoltageLabelEntry kNCT6106Voltages[] = {
    // label   code            mode p1   p2
    {"VCORE", label::Volt(0, 1), 1, 1, 1},
    {"+1.5V", label::Volt(1), 2, 10, 20},
    {"AVSB", label::Volt(2), 1, 2, 1},
    {"3VCC", label::Volt(3), 1, 2, 1},
    {"+5V", label::Volt(4, 3), 2, 40, 10},
    {"+12V", label::Volt(5, 4), 2, 110, 10},
    {"3VSB", label::Volt(6), 1, 2, 1},
    {"VBAT", label::Volt(7), 1, 2, 1},
    {"VIN8", label::Volt(8), 1, 1, 1},
    kVoltageEnd,
};
constexpr SensorLabelEntry kNCT6106Temperatures[] = {
    // label    code            mode
    {"System", label::Temp(0), 3},
    {"CPU", label::Temp(1, 1), 3},
    {"AUX", label::Temp(2), 3},
    {"TMPIN3", label::Temp(3), 3},
    {"TMPIN4", label::Temp(4), 3},
    {"TMPIN5", label::Temp(5), 3},
    kSensorEnd,
};
constexpr SensorLabelEntry kNCT6106Fans[] = {
    // label    code           mode
    {"System", label::Fan(0), 2},
    {"CPU", label::Fan(1, 1), 2},
    {"AUX", label::Fan(2), 2},
    {"FANIN3", label::Fan(3), 2},
    {"FANIN4", label::Fan(4), 2},
    kSensorEnd,
};
// Register 0x06 is not a voltage input.
constexpr uint8_t kNCT6106VoltageRegisters[9] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x07, 0x08, 0x09};

}  // namespace

Nuvoton_NCT6106_HardwareMonitor::Nuvoton_NCT6106_HardwareMonitor() : CNuvotonMonitor(0x5CA300C1, "Nuvoton NCT6106") {
    voltageLabels = kNCT6106Voltages;
    temperatureLabels = kNCT6106Temperatures;
    fanLabels = kNCT6106Fans;
}

int Nuvoton_NCT6106_HardwareMonitor::GetBank() {
    uint8_t v = 0xFF;
    if (!ReadByte(0x4E, &v) || v == 0xFF) return 0xFF;
    return v & 0x07;
}

int Nuvoton_NCT6106_HardwareMonitor::SelectBank(int bank) {
    uint8_t v = 0xFF;
    if (!ReadByte(0x4E, &v)) return 0;
    Sleep(1);
    const int written = WriteByte(0x4E, (v & ~0x07) | (bank & 0x07));
    Sleep(10);
    return written;
}

int Nuvoton_NCT6106_HardwareMonitor::ReadSensors() {
    SelectBank(0);
    if (GetBank() == 0) {
        uint8_t v;
        for (int n = 0; n < 9; ++n)
            if (ReadByte(kNCT6106VoltageRegisters[n], &v) && v != 0 && v != 0xFF) StoreVoltage(n, v);
        for (int n = 0; n < 6; ++n)
            if (ReadByte(0x10 + n, &v) && !OneOf(v, {0, 0x1F, 0xF0, 0xFF})) Temperature(n)->raw = v;
        for (int n = 0; n < 5; ++n) {
            // Without the high byte the count is unknown: the fan stays as it was.
            uint8_t high, low;
            if (!ReadByte(0x30 + 2 * n, &high)) continue;
            if (ReadByte(0x31 + 2 * n, &low) && (high << 8 | low) != 0)
                Fan(n)->raw = high << 8 | low;
            else
                StopFan(n);
        }
    }
    SelectBank(0);
    ConvertRawValues();
    return 1;
}

// ------------------------------------------------------------------ NCT6791 power-management file

namespace {

constexpr VoltageLabelEntry kNCT6791Voltages[] = {
    // label   code            mode p1  p2
    {"+5V", label::Volt(0, 3), 1, 5, 1},
    {"+3.3V", label::Volt(1, 2), 1, 2, 1},
    {"+12V", label::Volt(2, 4), 1, 12, 1},
    {"VIN3", label::Volt(3), 1, 1, 1},
    {"VIN4", label::Volt(4), 1, 2, 1},
    {"VCORE", label::Volt(5, 1), 1, 1, 1},
    {"VIN6", label::Volt(6), 1, 1, 1},
    {"VIN7", label::Volt(7), 1, 2, 1},
    kVoltageEnd,
};
constexpr SensorLabelEntry kNCT6791Temperatures[] = {
    // label       code            mode
    {"Mainboard", label::Temp(0), 3},
    {"CPU", label::Temp(1, 1), 3},
    {"TMPIN2", label::Temp(2), 3},
    {"TMPIN3", label::Temp(3), 3},
    {"TMPIN4", label::Temp(4), 3},
    {"TMPIN5", label::Temp(5), 3},
    {"TMPIN6", label::Temp(6), 3},
    {"TMPIN7", label::Temp(7), 3},
    {"TMPIN8", label::Temp(8), 3},
    kSensorEnd,
};
constexpr SensorLabelEntry kNCT6791Fans[] = {
    // label        code           mode
    {"Chassis #1", label::Fan(0), 2},
    {"CPU", label::Fan(1, 1), 2},
    {"Chassis #2", label::Fan(2), 2},
    {"Chassis #3", label::Fan(3), 2},
    {"Chassis #4", label::Fan(4), 2},
    {"Chassis #5", label::Fan(5), 2},
    {"Chassis #6", label::Fan(6), 2},
    kSensorEnd,
};
constexpr uint8_t kNCT6791VoltageRegisters[8] = {0x01, 0x03, 0x04, 0x0B, 0x0E, 0x00, 0x0C, 0x0D};
// The 200-series chipsets' LPC controllers.
constexpr int kIntel200SeriesLpc[] = {0xA2C4, 0xA2C5, 0xA2C6, 0xA2C7, 0xA2C8};

// 0x80 and from 0xC0 on are the diode's fault codes.
bool FaultCode(uint8_t v) { return v == 0 || v == 0x80 || v >= 0xC0; }

}  // namespace

Nuvoton_NCT6791_HardwareMonitor::Nuvoton_NCT6791_HardwareMonitor(int code)
    : CNuvotonMonitor(0x005001C8, "Nuvoton NCT6791D"), chipCode(code) {
    voltageLabels = kNCT6791Voltages;
    temperatureLabels = kNCT6791Temperatures;
    fanLabels = kNCT6791Fans;
    if (CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface())
        for (int device : kIntel200SeriesLpc)
            if (pci->FindDevicesByID(0x8086, device, nullptr) > 0) intelChipset = 1;
}

int Nuvoton_NCT6791_HardwareMonitor::ReadSensors() {
    if (!Lock()) {
        ConvertRawValues();
        return 1;
    }
    uint8_t v;
    for (int n = 0; n < 8; ++n) {
        if (!ReadByteUnlocked(kNCT6791VoltageRegisters[n], &v)) continue;
        if (n == 5 && intelChipset && (v & 0x80)) v = 0;
        if (v != 0 && v != 0xFF) StoreVoltage(n, v);
    }
    if (ReadByteUnlocked(0x20, &v) && !FaultCode(v)) Temperature(0)->raw = v;
    if (ReadByteUnlocked(0x52, &v) && !FaultCode(v)) Temperature(1)->raw = v;
    for (int n = 2; n <= 6; ++n) {
        if (ReadByteUnlocked(0x10 + n - 2, &v) && !FaultCode(v) && v != 0x7F)
            Temperature(n)->raw = v;
        else if (temperatures[n])
            temperatures[n]->raw = 0;
    }
    if (ReadByteUnlocked(0x56, &v) && v != 0 && v != 0xFF) Temperature(7)->raw = v;
    if (ReadByteUnlocked(0x5F, &v) && v != 0 && v != 0xFF) Temperature(8)->raw = v;
    for (int n = 0; n < 7; ++n) {
        uint8_t high, low;
        if (ReadByteUnlocked(0x3A + 2 * n, &high) && ReadByteUnlocked(0x3B + 2 * n, &low)) StoreFanSpeed(n, high << 8 | low);
    }
    Unlock();
    ConvertRawValues();
    return 1;
}

// ------------------------------------------------------------------ creators

CHardwareMonitor* NewNuvotonNCT6776(const MonitorArgs& a) {
    return new Nuvoton_NCT6776_HardwareMonitor(a.space, a.request, a.chipCode & 0xFFFF);
}
CHardwareMonitor* NewNuvotonNCT6106(const MonitorArgs&) { return new Nuvoton_NCT6106_HardwareMonitor; }
CHardwareMonitor* NewNuvotonNCT6791(const MonitorArgs& a) { return new Nuvoton_NCT6791_HardwareMonitor(a.chipCode); }
