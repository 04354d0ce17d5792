// The rules the Winbond-layout monitors share.
#include "sdk/hwmon/winbond.h"

#include "platform/win32/windows.h"
#include "sdk/core/codes.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"

namespace winbond {

CWinbondMonitor::CWinbondMonitor(int monitorId, const char* chipName) : CHardwareMonitor(MONITOR_MAINBOARD, monitorId) {
    if (chipName) FormatString(name, sizeof name, "%s", chipName);
}

// The whole of 0x4E is written, so bits 3-7 become 0. The bank stays selected until the next call.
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
    // The exponent is a power of two: 3 gives a divisor of 8.
    s->divisor = 1 << exponent;
    FormatString(s->name, sizeof s->name, "FANIN%d", channel);
    RegisterSensor(s);
    return s;
}

// The top bit lands just above the low field: with width 2 and shift 4, a low byte of 0x20 gives
// 2, and a set top bit makes it 2 | 1 << 2 = 6.
bool CWinbondMonitor::ReadExponent(const ExponentField& f, int* exponent) {
    uint8_t low, top = 0;
    if (!Read(f.reg, &low) || (f.top && !Read(f.top, &top))) return false;
    *exponent = (low >> f.shift & ((1 << f.width) - 1)) | (f.top ? (top >> f.topBit & 1) << f.width : 0);
    return true;
}

bool CWinbondMonitor::WriteExponent(const ExponentField& f, int e) {
    uint8_t low, top = 0;
    if (!Read(f.reg, &low) || (f.top && !Read(f.top, &top))) return false;
    const int mask = (1 << f.width) - 1;
    // With the same field, exponent 6 puts 6 & 3 = 2 here, and its bit 2 goes to the top register
    // below.
    low = static_cast<uint8_t>((low & ~(mask << f.shift)) | (e & mask) << f.shift);
    if (!WriteByte(f.reg, low)) return false;
    if (!f.top) return true;
    // Both pieces may share one register.
    if (f.top == f.reg) top = low;
    // In a shared register, the byte read at the start still holds the old low bits and would undo
    // the first write.
    top = static_cast<uint8_t>((top & ~(1 << f.topBit)) | (e >> f.width & 1) << f.topBit);
    return WriteByte(f.top, top) != 0;
}

void CWinbondMonitor::PassFan(CSensor*& slot, int channel, int reg, int exponent, bool failedStops, FanTest valid) {
    uint8_t count;
    const bool ok = Read(reg, &count);
    // A failed read without failedStops leaves the last count in place.
    if (ok && valid(count, exponent)) {
        if (!slot) {
            // The divisor is set only on creation; for an existing sensor the exponent serves the
            // test alone.
            slot = NewFan(channel, exponent);
            ApplyLabelTables();
        }
        slot->raw = count;
    } else if (slot && (ok || failedStops)) {
        slot->raw = 0;
    }
}

void CWinbondMonitor::StoreVoltage(CSensor* s, uint8_t b, float perCount) {
    // A count of 75 at 16 mV is 1.2 V.
    s->raw = b;
    s->input = Volts(b, perCount);
}

}  // namespace winbond
