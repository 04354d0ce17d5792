// The rules the Winbond-layout monitors share.
#include "sdk/hwmon/winbond.h"

#include "platform/win32/windows.h"
#include "sdk/core/codes.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"

namespace winbond {

CWinbondMonitor::CWinbondMonitor(int monitorId, const char* chipName) : CHardwareMonitor(MONITOR_MAINBOARD, monitorId) {
    FormatString(name, sizeof name, "%s", chipName);
}

void CWinbondMonitor::SetBankRegister(int bank) {
    WriteByte(0x4E, bank & 7);
    Sleep(10);
}

void CWinbondMonitor::SetBankRegisterSlow(int bank) {
    WriteByte(0x4E, bank & 7);
    Sleep(20);
}

CSensor* CWinbondMonitor::NewVoltage(int channel) {
    auto* s = new CVoltageSensor(channel);
    FormatString(s->name, sizeof s->name, "VIN%d", channel);
    RegisterSensor(s);
    return s;
}

CSensor* CWinbondMonitor::NewTemperature(int channel) {
    auto* s = new CTemperatureSensor(channel);
    FormatString(s->name, sizeof s->name, "TMPIN%d", channel);
    RegisterSensor(s);
    return s;
}

CSensor* CWinbondMonitor::NewFan(int channel, int exponent) {
    auto* s = new CFanSensor(channel);
    s->divisor = 1 << exponent;
    FormatString(s->name, sizeof s->name, "FANIN%d", channel);
    RegisterSensor(s);
    return s;
}

void CWinbondMonitor::StoreVoltage(CSensor* s, uint8_t b, float perCount) {
    s->raw = b;
    s->input = Volts(b, perCount);
}

}  // namespace winbond
