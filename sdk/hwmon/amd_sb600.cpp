// The voltage inputs of the AMD SB6xx/7xx south bridges, behind the index
// and data pair at 0xCD0/0xCD1. Which inputs a board wires, and how, is
// board knowledge: only the listed boards are read.
#include "sdk/core/regspace.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/hwmon/platform_monitors.h"

namespace {

using label::Volt;

// The three inputs' register pairs (high, low).
struct Sb600Input {
    int high, low;
};
constexpr Sb600Input kInputs[] = {
    // high low
    {0x5A, 0x59},
    {0x5E, 0x5D},
    {0x62, 0x61},
};

constexpr VoltageLabelEntry kSb600Voltages[] = {
    // label        code         mode p1  p2
    {"CPU VCore", Volt(0, 1), 1, 1, 341},
    {"CPU IO", Volt(1), 1, 1, 181.18f},
    {"+12V", Volt(2, 4), 1, 1, 50.62f},
    label::kVoltageEnd,
};
// Its divider is 64 times the others': the board's table is for the whole
// 16-bit word of the input, not its top ten bits.
constexpr VoltageLabelEntry kSb600Voltages005425F4[] = {
    {"CPU VCore", Volt(0, 1), 1, 1, 21820.67f},
    label::kVoltageEnd,
};
constexpr VoltageLabelEntry kSb600Voltages6EEF158C[] = {
    {"CPU IO", Volt(1), 1, 1, 181.18f},
    {"+12V", Volt(2, 4), 1, 1, 50.62f},
    label::kVoltageEnd,
};

struct Sb600Board {
    uint32_t boardKey;
    const VoltageLabelEntry* voltages;
    uint8_t inputs;  // bit i: input i is wired
    int shift;       // the raw reading is the word shifted right by this
};
constexpr Sb600Board kSb600Boards[] = {
    // board key   table                    inputs shift
    {0x5377CCA0u, kSb600Voltages, 0x7, 6},
    {0x0054A5E5u, kSb600Voltages, 0x7, 6},
    {0x00A955E4u, kSb600Voltages, 0x7, 6},
    {0x02A53A3Cu, kSb600Voltages, 0x7, 6},
    {0x5692F965u, kSb600Voltages, 0x7, 6},
    {0x56D905E0u, kSb600Voltages, 0x7, 6},
    {0x005425F4u, kSb600Voltages005425F4, 0x1, 0},
    {0x6EEF158Cu, kSb600Voltages6EEF158C, 0x6, 6},
};

const Sb600Board* FindBoard(int32_t key) {
    for (const Sb600Board& b : kSb600Boards)
        if (b.boardKey == static_cast<uint32_t>(key)) return &b;
    return nullptr;
}

}  // namespace

bool IsAMDSB600Board(int32_t boardKey) { return FindBoard(boardKey) != nullptr; }

AMD_SB600_HardwareMonitor::AMD_SB600_HardwareMonitor(int key, CRegisterSpace* space)
    : CHardwareMonitor(MONITOR_MAINBOARD, 0x1022A600), southBridge(space) {
    FormatString(name, sizeof name, "%s", "AMD SB6xx/7xx");
    boardKey = key;
    if (const Sb600Board* board = FindBoard(key)) voltageLabels = board->voltages;
}

int AMD_SB600_HardwareMonitor::Init() {
    ReadSensors();
    ApplyLabelTables();
    return 1;
}

int AMD_SB600_HardwareMonitor::ReadSensors() {
    const Sb600Board* board = FindBoard(boardKey);
    for (int i = 0; board && southBridge && i < 3; ++i) {
        if (!(board->inputs & 1 << i)) continue;
        uint8_t high = 0xFF, low = 0xFF;
        if (!southBridge->ReadByte(kInputs[i].high, &high) || !southBridge->ReadByte(kInputs[i].low, &low)) continue;
        const int w = high << 8 | low;
        if (w == 0 || w == 0xFFFF) continue;  // an input the board leaves open, or no answer
        if (!voltage[i]) {
            voltage[i] = AddChannelSensor(this, new CVoltageSensor(i), "VIN", i);
            ApplyLabelTables();
        }
        voltage[i]->raw = w >> board->shift;
    }
    ConvertRawValues();
    return 1;
}
