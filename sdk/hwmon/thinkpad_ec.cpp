// The ThinkPad monitor: the fan and up to twelve temperatures in the
// embedded controller's registers, read on the ACPI EC ports.
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/hwmon/platform_monitors.h"

namespace {

constexpr DWORD kPassWaitMs = 1000;
constexpr int kFanLow = 0x84;
constexpr int kFanHigh = 0x85;
// Temperatures 0-7 at 0x78-0x7F, 8-11 at 0xC0-0xC3.
int TemperatureRegister(int channel) { return channel < 8 ? 0x78 + channel : 0xC0 + channel - 8; }
// 0 and 0x80 are sensors the model lacks; 0xFF a register that is not there.
bool ValidTemperature(uint8_t b) { return b != 0 && b != 0x80 && b != 0xFF; }

using label::Fan;
using label::Temp;
constexpr SensorLabelEntry kThinkpadTemperatures[] = {
    // label  code          mode (7 bits plus offset)
    {"CPU", Temp(0, 1), 3}, {"APS", Temp(1), 3},  {"PCM", Temp(2), 3},  {"GPU", Temp(3), 3},
    {"BAT", Temp(4), 3},    {"X7D", Temp(5), 3},  {"BAT", Temp(6), 3},  {"X7F", Temp(7), 3},
    {"BUS", Temp(8), 3},    {"PCI", Temp(9), 3},  {"PWR", Temp(10), 3}, {"XC3", Temp(11), 3},
    label::kSensorEnd,
};
constexpr SensorLabelEntry kThinkpadFans[] = {{"FANIN0", Fan(0), 2}, label::kSensorEnd};

}  // namespace

Thinkpad_T43_HardwareMonitor::Thinkpad_T43_HardwareMonitor()
    : CHardwareMonitor(MONITOR_MAINBOARD, 0x10140043), mutex(ACCESS_MUTEX_THINKPAD_EC) {
    FormatString(name, sizeof name, "%s", "Thinkpad Hardware Monitor");
    temperatureLabels = kThinkpadTemperatures;
    fanLabels = kThinkpadFans;
}

int Thinkpad_T43_HardwareMonitor::Init() {
    if (initialised) return 1;
    CPlatformMutexHold hold(mutex, kPassWaitMs);
    if (!hold) return 0;
    bool any = false;
    uint8_t low, high;
    if (ECReadByteStable(kFanLow, &low) && ECReadByteStable(kFanHigh, &high)) {
        fan = AddPlatformSensor(this, new CFanSensor(0), "FANIN0");
        any = true;
    }
    // Each bank of registers ends at the first that does not answer
    // steadily: the models differ in how many sensors they have.
    for (int first : {0, 8}) {
        for (int ch = first; ch < first + (first == 0 ? 8 : 4); ++ch) {
            uint8_t b;
            if (!ECReadByteStable(TemperatureRegister(ch), &b) || !ValidTemperature(b)) break;
            temperature[ch] = AddChannelSensor(this, new CTemperatureSensor(ch), "TMPIN", ch);
            any = true;
        }
    }
    if (any) ApplyLabelTables();
    initialised = 1;
    return any ? 1 : 0;
}

int Thinkpad_T43_HardwareMonitor::ReadSensors() {
    CPlatformMutexHold hold(mutex, kPassWaitMs);
    if (!hold) return 0;
    uint8_t low, high;
    if (fan && ECReadByteStable(kFanLow, &low) && ECReadByteStable(kFanHigh, &high)) fan->raw = high << 8 | low;
    for (int ch = 0; ch < 12; ++ch) {
        uint8_t b;
        if (temperature[ch] && ECReadByteStable(TemperatureRegister(ch), &b) && ValidTemperature(b))
            temperature[ch]->raw = b;
    }
    ConvertRawValues();
    return 1;
}
