// Asus monitors that are no standard monitor chip: the eeePC's embedded
// controller behind its index window, the ROG board chips read under the
// ACPI global lock, and the embedded controller of a few boards on the ACPI
// EC ports. (The AS99127F reads as a W83781D: winbond_monitor_chips.cpp.)
#include <cstdint>

#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/driver/kmdriver.h"
#include "sdk/firmware/acpi_interface.h"
#include "sdk/hwmon/asus_rog_labels.h"
#include "sdk/hwmon/monitor_args.h"
#include "sdk/hwmon/platform_monitors.h"

namespace {

using label::Fan;
using label::Role;
using label::Volt;

constexpr DWORD kPassWaitMs = 1000;
constexpr DWORD kRogWaitMs = 50;            // the ROG chip's other users hold it briefly
constexpr int kGlobalLockWaitMs = 10000;

// ------------------------------------------------------------------ eeePC

// The window's ports and the controller's registers.
constexpr DWORD kEeeAddressHigh = 0x381;
constexpr DWORD kEeeAddressLow = 0x382;
constexpr DWORD kEeeData = 0x383;
constexpr uint16_t kEeeTemperature = 0xF451;
constexpr uint16_t kEeeFanHigh = 0xF466;
constexpr uint16_t kEeeFanLow = 0xF467;
constexpr uint16_t kEeeFanDuty = 0xF463;
constexpr uint16_t kEeeFanControl = 0xF4D3;  // bit 1: the duty is ours, not the firmware's
constexpr uint8_t kEeeManualBit = 0x02;

// ------------------------------------------------------------------ Asus EC

// Which registers of bank 0 a board's controller fills, and its tables.
struct AsusEcInput {
    int channel = -1;  // -1: an unused slot of the row
    int reg = 0;
};
constexpr int kMaxEcInputs = 7;
struct AsusEcBoard {
    uint32_t boardKey;
    AsusEcInput voltages[kMaxEcInputs];  // channel -1 ends
    AsusEcInput fans[3];
    const VoltageLabelEntry* voltageLabels;
    const SensorLabelEntry* fanLabels;
};

// Every voltage mode 1 with 1/1: the class sets the volts itself and the
// tables only name and order.
constexpr VoltageLabelEntry kEcVoltagesX79[] = {
    // label        code              mode p1 p2
    {"PCH 1.1V", Volt(0, 13), 1, 1, 1},  {"DRAM C/D", Volt(1, 8), 1, 1, 1}, {"DRAM A/B", Volt(2), 1, 1, 1},
    {"CPU VTT", Volt(3, 9), 1, 1, 1},    {"CPU PLL", Volt(4, 12), 1, 1, 1}, {"CPU VCCSA", Volt(5), 1, 1, 1},
    {"PCH 1.5V", Volt(6, 13), 1, 1, 1},  label::kVoltageEnd,
};
constexpr SensorLabelEntry kEcFansX79[] = {
    {"Chassis #2", Fan(0), 2}, {"Chassis #3", Fan(1), 2}, {"Chassis #4", Fan(2), 2}, label::kSensorEnd,
};
constexpr VoltageLabelEntry kEcVoltages0C56EBF1[] = {
    {"PCH I/O", Volt(0, 13), 1, 1, 1}, {"DRAM C/D", Volt(1, 8), 1, 1, 1},  {"DRAM A/B", Volt(2), 1, 1, 1},
    {"CPU VTT", Volt(3, 9), 1, 1, 1},  {"CPU VCCSA", Volt(4, 12), 1, 1, 1}, {"PCH Core", Volt(5), 1, 1, 1},
    label::kVoltageEnd,
};
constexpr SensorLabelEntry kEcFans5A8D1E50[] = {{"Water Pump", Fan(0), 2}, label::kSensorEnd};

constexpr AsusEcBoard kAsusEcBoards[] = {
    // board key   voltages (channel, register)                                                fans                         tables
    {0x0002F310u, {{0, 0x90}, {1, 0x92}, {2, 0x94}, {3, 0x96}, {4, 0x98}, {5, 0x9A}, {6, 0xA0}}, {{0, 0xB8}, {1, 0xBA}, {2, 0xBC}},
     kEcVoltagesX79, kEcFansX79},
    {0x02F3364Cu, {{0, 0x90}, {1, 0x92}, {2, 0x94}, {3, 0x96}, {4, 0x98}, {5, 0x9A}, {6, 0xA0}}, {{0, 0xB8}, {1, 0xBA}, {2, 0xBC}},
     kEcVoltagesX79, kEcFansX79},
    {0x0C56EBF1u, {{0, 0x90}, {1, 0x92}, {2, 0x94}, {3, 0x96}, {4, 0x98}, {5, 0x9A}}, {}, kEcVoltages0C56EBF1, nullptr},
    {0x5A8D1E50u, {}, {{0, 0xBC}}, nullptr, kEcFans5A8D1E50},
};

const AsusEcBoard* FindAsusEcBoard(int32_t boardKey) {
    for (const AsusEcBoard& b : kAsusEcBoards)
        if (b.boardKey == static_cast<uint32_t>(boardKey)) return &b;
    return nullptr;
}

constexpr int kEcBankRegister = 0xFF;
constexpr float kEcVoltsPerCount = 0.003125f;
constexpr uint8_t kEcNoFan = 0x8F;  // the high byte of a header without a fan

CKMDriver* Driver() { return ZARVOSDK::GetInstance()->GetDriver(); }

}  // namespace

// ------------------------------------------------------------------ eeePC

Asus_eeePC_HardwareMonitor::Asus_eeePC_HardwareMonitor()
    : CHardwareMonitor(MONITOR_MAINBOARD, 0x12C300EE), mutex(ACCESS_MUTEX_ASUS_EEEPC) {
    FormatString(name, sizeof name, "%s", "Asus eeePC");
    updateDivider = 2;
}

int Asus_eeePC_HardwareMonitor::ReadIndexed(uint16_t address, uint8_t* out) {
    *out = 0xFF;
    CKMDriver* driver = Driver();
    if (!driver || !driver->WritePortByte(kEeeAddressHigh, static_cast<BYTE>(address >> 8)) ||
        !driver->WritePortByte(kEeeAddressLow, static_cast<BYTE>(address)))
        return 0;
    BYTE v = 0xFF;
    if (!driver->ReadPortByte(kEeeData, &v)) return 0;
    *out = v;
    return 1;
}

int Asus_eeePC_HardwareMonitor::WriteIndexed(uint16_t address, uint8_t value) {
    CKMDriver* driver = Driver();
    return driver && driver->WritePortByte(kEeeAddressHigh, static_cast<BYTE>(address >> 8)) &&
                   driver->WritePortByte(kEeeAddressLow, static_cast<BYTE>(address)) &&
                   driver->WritePortByte(kEeeData, value)
               ? 1
               : 0;
}

int Asus_eeePC_HardwareMonitor::Init() {
    CPlatformMutexHold hold(mutex, kPassWaitMs);
    if (!hold) return 0;
    uint8_t b;
    if (!temperature && ReadIndexed(kEeeTemperature, &b)) {
        temperature = AddPlatformSensor(this, new CTemperatureSensor(0), "CPU");
        temperature->code |= Role(1);
    }
    uint8_t high, low;
    if (!fan && ReadIndexed(kEeeFanHigh, &high) && ReadIndexed(kEeeFanLow, &low)) {
        fan = AddPlatformSensor(this, new CFanSensor(0), "CPU");
        fan->code |= Role(1);
    }
    if (!fanPwm && ReadIndexed(kEeeFanDuty, &b)) fanPwm = AddPlatformSensor(this, new CFanPwmSensor(0), "CPU");
    ApplyLabelTables();
    return 1;
}

int Asus_eeePC_HardwareMonitor::ReadSensors() {
    CPlatformMutexHold hold(mutex, kPassWaitMs);
    if (!hold) return 0;
    uint8_t b, high, low;
    if (temperature && ReadIndexed(kEeeTemperature, &b)) {
        temperature->raw = b;
        temperature->SetValue(b, 1);
    }
    if (fan && ReadIndexed(kEeeFanHigh, &high) && ReadIndexed(kEeeFanLow, &low)) {
        fan->raw = high << 8 | low;
        fan->SetValue(static_cast<float>(fan->raw), 1);
    }
    if (fanPwm && ReadIndexed(kEeeFanDuty, &b)) {
        fanPwm->raw = b;
        fanPwm->SetValue(b, 1);
    }
    ConvertRawValues();
    return 1;
}

bool Asus_eeePC_HardwareMonitor::IsPwm(int index, int sensorClass) const {
    return fanPwm && sensorClass == static_cast<int>(SENSOR_FAN_PWM) && GetSensor(sensorClass, index) == fanPwm;
}

int Asus_eeePC_HardwareMonitor::SetControlValue(int index, int sensorClass, float value) {
    // Fan control waits like a reading pass: another tool that holds the
    // controller for good must not hang the program.
    CPlatformMutexHold hold(mutex, kPassWaitMs);
    if (!hold || !IsPwm(index, sensorClass)) return 0;
    int duty = RoundToNearest(value);
    if (duty > 100) duty = 100;
    if (duty < 0) duty = 0;
    return WriteIndexed(kEeeFanDuty, static_cast<uint8_t>(duty));
}

int Asus_eeePC_HardwareMonitor::GetFanControlMode(int index, int sensorClass, int* mode) {
    CPlatformMutexHold hold(mutex, kPassWaitMs);
    uint8_t b;
    if (!hold || !IsPwm(index, sensorClass) || !ReadIndexed(kEeeFanControl, &b)) return 0;
    *mode = b & kEeeManualBit ? FAN_CONTROL_MANUAL : FAN_CONTROL_AUTOMATIC;
    return 1;
}

int Asus_eeePC_HardwareMonitor::SetFanControlMode(int index, int sensorClass, int mode) {
    CPlatformMutexHold hold(mutex, kPassWaitMs);
    uint8_t b;
    if (!hold || !IsPwm(index, sensorClass) || !ReadIndexed(kEeeFanControl, &b)) return 0;
    uint8_t wanted = b;
    if (mode == FAN_CONTROL_AUTOMATIC) wanted = static_cast<uint8_t>(b & ~kEeeManualBit);
    if (mode == FAN_CONTROL_MANUAL) wanted = static_cast<uint8_t>(b | kEeeManualBit);
    if (wanted != b) WriteIndexed(kEeeFanControl, wanted);
    return 1;
}

// ------------------------------------------------------------------ ROG family

Asus_ROG_HardwareMonitor::Asus_ROG_HardwareMonitor(const char* chipName)
    : CHardwareMonitor(MONITOR_MAINBOARD, 0x12C30038), mutex(ACCESS_MUTEX_ASUS_ROG) {
    FormatString(name, sizeof name, "%s", chipName);
    updateDivider = 2;
}

int Asus_ROG_HardwareMonitor::Init() {
    ReadSensors();
    ApplyLabelTables();
    return 1;
}

int Asus_ROG_HardwareMonitor::ReadSensors() {
    if (!mutex.Take(kRogWaitMs)) return 0;
    // The firmware reads the same chip from its ACPI methods; the global
    // lock keeps it out for the pass.
    CACPIInterface* acpi = ZARVOSDK::GetInstance()->GetACPIInterface();
    if (acpi && !acpi->AcquireGlobalLock(kGlobalLockWaitMs)) {
        mutex.Give();
        return 0;
    }
    ReadChip();
    ConvertRawValues();
    mutex.Give();
    if (acpi) acpi->ReleaseGlobalLock();
    return 1;
}

bool Asus_ROG_HardwareMonitor::ReadPair(int lowRegister, int* value) {
    uint8_t low, high;
    if (!ReadByte(lowRegister, &low) || !ReadByte(lowRegister + 1, &high)) return false;
    *value = high << 8 | low;
    return true;
}

namespace {
// 0 and the counter's top values are no reading.
bool RogValid(int v) { return v >= 1 && v <= 0xFFFD; }
}  // namespace

void Asus_ROG_HardwareMonitor::ReadFan(CSensor*& slot, int channel, int lowRegister) {
    int v;
    if (!ReadPair(lowRegister, &v)) return;
    if (!RogValid(v)) {
        if (slot) slot->raw = 0;
        return;
    }
    if (!slot) {
        slot = AddChannelSensor(this, new CFanSensor(channel), "FANIN", channel);
        ApplyLabelTables();
    }
    slot->raw = v;
    slot->SetValue(static_cast<float>(v), 1);
}

// The boards that wire the chip otherwise get their tables from the factory
// by board key, before Init.
Asus_ROG_38_HardwareMonitor::Asus_ROG_38_HardwareMonitor() : Asus_ROG_HardwareMonitor("Asus IROG 01") {
    voltageLabels = asus_rog::kVoltagesDefault;
    fanLabels = asus_rog::kFansDefault;
}

int Asus_ROG_38_HardwareMonitor::ReadChip() {
    for (int i = 0; i < 8; ++i) {
        int v;
        if (!ReadPair(0x90 + 2 * i, &v) || !RogValid(v)) continue;
        if (!voltage[i]) {
            voltage[i] = AddChannelSensor(this, new CVoltageSensor(i), "VIN", i);
            ApplyLabelTables();
        }
        voltage[i]->raw = v;
        voltage[i]->input = static_cast<float>(v);
    }
    for (int i = 0; i < 4; ++i) ReadFan(fan[i], i, 0xA0 + 2 * i);
    return 1;
}

namespace {
struct RogTemperature {
    int reg;
    const char* name;
};
constexpr RogTemperature kRog40Temperatures[] = {
    // register name (the channel is the row's position)
    {0xC1, "SB"}, {0xC2, "NB"}, {0xC4, "OPT3"}, {0xC5, "OPT2"}, {0xC6, "OPT1"},
};
constexpr SensorLabelEntry kRog40Fans[] = {
    {"Fan #1", Fan(0), 2}, {"Fan #2", Fan(1), 2}, {"Fan #3", Fan(2), 2}, {"Chassis #3", Fan(3), 2}, label::kSensorEnd,
};
}  // namespace

Asus_ROG_40_HardwareMonitor::Asus_ROG_40_HardwareMonitor() : Asus_ROG_HardwareMonitor("Asus IROG 02") {
    fanLabels = kRog40Fans;
}

int Asus_ROG_40_HardwareMonitor::ReadChip() {
    for (int i = 0; i < 5; ++i) {
        uint8_t b;
        // 0 and 0x7F are open inputs; bit 7 is no temperature of this chip.
        if (!ReadByte(kRog40Temperatures[i].reg, &b) || b == 0 || b == 0x7F || b >= 0x80) continue;
        if (!temperature[i]) {
            temperature[i] = AddPlatformSensor(this, new CTemperatureSensor(i), kRog40Temperatures[i].name);
            ApplyLabelTables();
        }
        temperature[i]->raw = b;
        temperature[i]->SetValue(b, 1);
    }
    for (int i = 0; i < 4; ++i) ReadFan(fan[i], i, 0x90 + 2 * i);
    return 1;
}

CHardwareMonitor* NewAsusROG38(const MonitorArgs&) { return new Asus_ROG_38_HardwareMonitor; }
CHardwareMonitor* NewAsusROG40(const MonitorArgs&) { return new Asus_ROG_40_HardwareMonitor; }

// ------------------------------------------------------------------ Asus EC

Asus_EC_HardwareMonitor::Asus_EC_HardwareMonitor()
    : CHardwareMonitor(MONITOR_MAINBOARD, 0x12C300EC), mutex(ACCESS_MUTEX_EC) {
    FormatString(name, sizeof name, "%s", "Asus EC");
    updateDivider = 2;
}

int Asus_EC_HardwareMonitor::GetBank() {
    uint8_t b;
    if (!ECReadByte(kEcBankRegister, &b) || b == 0xFF) return 0xFF;
    return b & 7;
}

int Asus_EC_HardwareMonitor::SetBank(int bank) {
    const int ok = ECWriteByte(kEcBankRegister, bank & 7);
    Sleep(10);  // the controller switches its register window
    return ok;
}

void Asus_EC_HardwareMonitor::ReadVoltage(int channel, int reg) {
    uint8_t b, c;
    if (!ECReadByte(reg, &b) || !ECReadByte(reg + 1, &c)) return;
    // Ten bits: eight in the first register, two at the top of the second.
    const int v = b << 2 | c >> 6;
    if (v == 0) return;
    if (!voltage[channel]) {
        voltage[channel] = AddChannelSensor(this, new CVoltageSensor(channel), "VIN", channel);
        ApplyLabelTables();
    }
    voltage[channel]->raw = v;
    voltage[channel]->SetValue(static_cast<float>(v * static_cast<double>(kEcVoltsPerCount)), 1);
}

void Asus_EC_HardwareMonitor::ReadFan(int channel, int reg) {
    uint8_t h, l;
    if (!ECReadByte(reg, &h) || !ECReadByte(reg + 1, &l) || h == kEcNoFan) return;
    const int v = h * 256 + l;
    if (v == 0) return;
    if (!fan[channel]) {
        fan[channel] = AddChannelSensor(this, new CFanSensor(channel), "FANIN", channel);
        ApplyLabelTables();
    }
    fan[channel]->raw = v;
    fan[channel]->SetValue(static_cast<float>(v), 1);
}

int Asus_EC_HardwareMonitor::ReadSensors() {
    // One hold for the whole pass: no other tool may switch the bank
    // between the save and the restore.
    CPlatformMutexHold hold(mutex, kPassWaitMs);
    if (!hold) return 0;
    const int saved = GetBank();
    if (saved == 0xFF) return 1;
    SetBank(0);
    if (const AsusEcBoard* board = FindAsusEcBoard(boardKey)) {
        for (const AsusEcInput& in : board->voltages)
            if (in.channel >= 0) ReadVoltage(in.channel, in.reg);
        for (const AsusEcInput& in : board->fans)
            if (in.channel >= 0) ReadFan(in.channel, in.reg);
    }
    SetBank(saved);
    return 1;
}

int Asus_EC_HardwareMonitor::Init() {
    if (const AsusEcBoard* board = FindAsusEcBoard(boardKey)) {
        voltageLabels = board->voltageLabels;
        fanLabels = board->fanLabels;
    }
    ReadSensors();
    ApplyLabelTables();
    return 1;
}
