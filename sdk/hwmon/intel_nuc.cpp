// The Intel NUC boards' sensor block: bytes the embedded controller keeps in
// a memory window of the platform controller hub, one layout per board.
#include "sdk/core/iospace.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/hwmon/platform_monitors.h"

namespace {

// One reading: its offset (a temperature) or its high and low offsets.
struct NucReading {
    int high, low;  // low -1: a single byte
    const char* name;
};
constexpr int kMaxReadings = 5;
struct NucLayout {
    int variant;
    NucReading temperatures[4];
    NucReading voltages[kMaxReadings];  // millivolts
    NucReading fans[2];
};
constexpr NucLayout kNucLayouts[] = {
    // variant temperatures (offset), voltages and fans (high, low offsets); name null ends
    {0x2070,
     {{0x413, -1, "CPU"}, {0x414, -1, "PCH"}, {0x41C, -1, "Memory"}, {0x41D, -1, "Mainboard"}},
     {{0x408, 0x409, "CPU"}, {0x40A, 0x40B, "DIMM"}, {0x40C, 0x40D, "DC Input"}},
     {{0x411, 0x412, "Fan"}}},
    {0x2072,
     {{0x504, -1, "VR"}, {0x505, -1, "DIMM"}, {0x506, -1, "Mainboard"}},
     {{0x510, 0x511, "DC Input"}, {0x512, 0x513, "VCore"}, {0x514, 0x515, "DIMM"}, {0x516, 0x517, "+3.3V"},
      {0x518, 0x519, "+5.0V"}},
     {{0x508, 0x509, "CPU"}}},
    {0x2073,
     {{0x416, -1, "CPU"}, {0x417, -1, "PCH"}, {0x418, -1, "Memory"}, {0x419, -1, "Mainboard"}},
     {{0x406, 0x407, "CPU"}, {0x408, 0x409, "DIMM"}, {0x40A, 0x40B, "DC Input"}},
     {{0x412, 0x413, "Fan 1"}, {0x414, 0x415, "Fan 2"}}},
};

}  // namespace

Intel_NUC_HardwareMonitor::Intel_NUC_HardwareMonitor(CIOSpace* window, int variant)
    : CHardwareMonitor(MONITOR_MAINBOARD, static_cast<int>(0x80863B00u)), window(window), variant(variant) {
    FormatString(name, sizeof name, "%s", "Intel NUC");
}

namespace {
// A byte of the block is the low byte of the dword read at its offset.
bool NucByte(CIOSpace* window, int offset, int* out) {
    uint32_t d = 0xFFFFFFFF;
    if (!window || !window->Read32(static_cast<uint32_t>(offset), &d)) return false;
    *out = static_cast<int>(d & 0xFF);
    return true;
}
bool NucWord(CIOSpace* window, const NucReading& r, int* out) {
    int high, low;
    if (!NucByte(window, r.high, &high) || !NucByte(window, r.low, &low)) return false;
    *out = high << 8 | low;
    return true;
}
}  // namespace

int Intel_NUC_HardwareMonitor::Init() {
    const int result = ReadSensors();
    if (result) ApplyLabelTables();
    return result;
}

int Intel_NUC_HardwareMonitor::ReadSensors() {
    const NucLayout* layout = nullptr;
    for (const NucLayout& l : kNucLayouts)
        if (l.variant == variant) layout = &l;
    if (!layout) return 1;
    for (int i = 0; i < 4 && layout->temperatures[i].name; ++i) {
        int b;
        if (!NucByte(window, layout->temperatures[i].high, &b)) continue;
        if (!temperature[i]) {
            temperature[i] = AddPlatformSensor(this, new CTemperatureSensor(i), layout->temperatures[i].name);
            ApplyLabelTables();
        }
        temperature[i]->raw = b;
        temperature[i]->SetValue(static_cast<float>(b), 1);
    }
    for (int i = 0; i < kMaxReadings && layout->voltages[i].name; ++i) {
        int mv;
        if (!NucWord(window, layout->voltages[i], &mv)) continue;
        if (!voltage[i]) voltage[i] = AddPlatformSensor(this, new CVoltageSensor(i), layout->voltages[i].name);
        voltage[i]->raw = mv;
        voltage[i]->input = static_cast<float>(mv / 1000.0);
    }
    for (int i = 0; i < 2 && layout->fans[i].name; ++i) {
        int rpm;
        if (!NucWord(window, layout->fans[i], &rpm)) continue;
        if (!fan[i]) fan[i] = AddPlatformSensor(this, new CFanSensor(i), layout->fans[i].name);
        fan[i]->raw = rpm;
        fan[i]->SetValue(static_cast<float>(rpm), 1);
    }
    ConvertRawValues();
    return 1;
}
