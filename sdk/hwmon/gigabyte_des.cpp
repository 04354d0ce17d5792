// The processor supply of Gigabyte boards whose firmware describes it in an
// "ESDT" block: a current and a voltage register behind an index/data
// window, each with its factor, and the power they make together.
#include "sdk/core/codes.h"
#include "sdk/core/regspace.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/hwmon/firmware_monitors.h"
#include "sdk/hwmon/platform_monitors.h"

namespace {

// Offsets into the 48-byte block.
constexpr int kVoltageRegister = 30;  // 8 bits
constexpr int kVoltageFactor = 32;    // 16 bits, millivolts per count
constexpr int kCurrentRegister = 34;  // 8 bits
constexpr int kCurrentFactor = 36;    // 32 bits, 1/100000 A per count

uint32_t Field(const uint8_t* block, int at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | block[at + i];
    return v;
}

// A register that reads 0 or all ones has nothing behind it.
bool Reading(uint8_t b) { return b != 0 && b != 0xFF; }

// Every sensor of the monitor is channel 0 and named "CPU".
template <class T>
CSensor* Ensure(CHardwareMonitor* m, CSensor*& slot) {
    if (!slot) slot = AddPlatformSensor(m, new T(0), "CPU");
    return slot;
}

}  // namespace

Gigabyte_DES_HardwareMonitor::Gigabyte_DES_HardwareMonitor(const uint8_t* esdt)
    : CHardwareMonitor(MONITOR_MAINBOARD, 0x1458400A), esdt(esdt) {
    FormatString(name, sizeof name, "Gigabyte DES");
    updateDivider = 2;
}

int Gigabyte_DES_HardwareMonitor::Init() {
    ReadSensors();
    ApplyLabelTables();
    return 1;
}

int Gigabyte_DES_HardwareMonitor::ReadSensors() {
    if (!esdt) return 0;
    // Each byte is one request on the index/data window, under the LPC
    // access mutex.
    double amperes = -1.0;
    uint8_t b = 0xFF;
    if (space && space->ReadByte(esdt[kCurrentRegister], &b) && Reading(b)) {
        const double factor = Field(esdt, kCurrentFactor, 4);
        // Products outside this range are a factor the firmware left unset
        // or a register that does not hold the current.
        const double d = static_cast<float>(factor * b);
        if (d > 10000 && d < 100000000) {
            CSensor* s = Ensure<CCurrentSensor>(this, current);
            s->raw = b;
            amperes = factor * b / 100000;
            s->SetValue(static_cast<float>(amperes), 1);
        }
    }
    uint8_t v = 0xFF;
    if (space && space->ReadByte(esdt[kVoltageRegister], &v) && Reading(v)) {
        CSensor* s = Ensure<CVoltageSensor>(this, voltage);
        s->raw = v;
        s->input = static_cast<float>(Field(esdt, kVoltageFactor, 2) * v / 1000.0);
        if (s->input > 0 && amperes > 0) {
            CSensor* p = Ensure<CPowerSensor>(this, power);
            p->SetValue(static_cast<float>(s->input * amperes), 1);
        }
    }
    ConvertRawValues();
    return 1;
}
