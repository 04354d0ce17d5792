// The Dell notebooks' monitor: the firmware's system-management interface,
// one call per reading through the driver's system-management call.
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/driver/kmdriver.h"
#include "sdk/hwmon/platform_monitors.h"

namespace {

// Indexed by the number passed to the firmware, which is also the sensor's channel.
constexpr const char* kTemperatureNames[] = {"CPU", "DIMM", "Aux", "Chipset"};
constexpr const char* kFanNames[] = {"CPU", "Fan 1", "Fan 2", "Fan 3"};
// The firmware gives slow fans in units of 30 rpm and fast ones in rpm.
constexpr uint32_t kCoarseSpeedBelow = 300;
// A reading of 100 becomes 3000 rpm, while 2900 is taken as it stands.
constexpr int kCoarseSpeedUnit = 30;
// Fan levels 0 (off), 1 (low) and 2 (high): 50 % each.
constexpr float kPercentPerLevel = 50.0f;
constexpr int kMaxLevel = 2;

CKMDriver* Driver() { return ZARVOSDK::GetInstance()->GetDriver(); }

}  // namespace

Dell_SMI_HardwareMonitor::Dell_SMI_HardwareMonitor() : CHardwareMonitor(MONITOR_MAINBOARD, 0x10284C4C) {
    FormatString(name, sizeof name, "%s", "Dell Hardware Monitor");
}

// The first register carries the code in and the answer out. On failure `answer` is not written,
// so callers must test the result before they use it.
int Dell_SMI_HardwareMonitor::CallSMI(uint32_t code, uint32_t argument, uint32_t* answer) {
    CKMDriver* driver = Driver();
    DWORD registers[4] = {code, argument, 0, 0};
    if (!driver || !driver->CallSMI(registers)) return 0;
    *answer = registers[0];
    return 1;
}

// Sensors are created at their first successful answer, so an input the firmware does not serve
// never appears. One that fails later keeps its last value.
int Dell_SMI_HardwareMonitor::ReadSensors() {
    if (!Driver()) return 0;
    uint32_t a;
    for (int i = 0; i < 4; ++i) {
        if (!CallSMI(DELL_SMI_GET_TEMPERATURE, static_cast<uint32_t>(i), &a)) continue;
        if (!temperature[i]) temperature[i] = AddPlatformSensor(this, new CTemperatureSensor(i), kTemperatureNames[i]);
        temperature[i]->raw = static_cast<int>(a & 0xFFFF);
        temperature[i]->SetValue(static_cast<float>(temperature[i]->raw), 1);
    }
    for (int i = 0; i < 4; ++i) {
        uint32_t status;
        // The status is asked only as a test that the fan exists; its value is not used here, and
        // the speed call is skipped when it fails.
        if (!CallSMI(DELL_SMI_GET_FAN_STATUS, static_cast<uint32_t>(i), &status) ||
            !CallSMI(DELL_SMI_GET_FAN_SPEED, static_cast<uint32_t>(i), &a))
            continue;
        if (!fan[i]) fan[i] = AddPlatformSensor(this, new CFanSensor(i), kFanNames[i]);
        int raw = static_cast<int>(a & 0xFFFF);
        if (static_cast<uint32_t>(raw) < kCoarseSpeedBelow) raw *= kCoarseSpeedUnit;
        fan[i]->raw = raw;
        fan[i]->SetValue(static_cast<float>(raw), 1);
    }
    for (int i = 0; i < 4; ++i) {
        if (!CallSMI(DELL_SMI_GET_FAN_STATUS, static_cast<uint32_t>(i), &a)) continue;
        if (!fanPwm[i]) fanPwm[i] = AddPlatformSensor(this, new CFanPwmSensor(i), kFanNames[i]);
        fanPwm[i]->raw = static_cast<int>(a & 0xFF);
        // Level 1 shows as 50 % and level 2 as 100 %.
        fanPwm[i]->SetValue(static_cast<float>(fanPwm[i]->raw) * kPercentPerLevel, 1);
    }
    return 1;
}

int Dell_SMI_HardwareMonitor::SetControlValue(int index, int sensorClass, float value) {
    if (!Driver() || sensorClass != static_cast<int>(SENSOR_FAN_PWM)) return 0;
    CSensor* target = GetSensor(sensorClass, index);
    if (!target) return 0;
    // A percentage becomes the nearest level: 60 gives 1.2 and so level 1, 80 gives 1.6 and so
    // level 2. Values outside 0 to 100 are clamped to the end levels.
    int level = RoundToNearest(value * 2.0f / 100.0f);
    if (level < 0) level = 0;
    if (level > kMaxLevel) level = kMaxLevel;
    int fanNumber = 0;
    for (int i = 0; i < 4; ++i)
        if (fanPwm[i] == target) fanNumber = i;
    uint32_t answer;
    // The level goes in the second byte and the fan in the lowest: level 2 for fan 1 is 0x201.
    return CallSMI(DELL_SMI_SET_FAN, static_cast<uint32_t>(level << 8 | fanNumber), &answer);
}
