// Nuvoton NCT6683 / NCT6687 embedded-controller monitors: the page protocol,
// the default label tables and one reading pass of each chip.
#include "sdk/hwmon/nuvoton_nct668x.h"

#include "platform/win32/time.h"
#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/codes.h"
#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/monitor_args.h"

namespace {

// The page register reads 0xFF while no one holds a page. The firmware
// holds one only briefly; 100 polls of 5 ms bound the wait at half a
// second, after which that one read is given up.
constexpr uint8_t kPageFree = 0xFF;
constexpr int kPagePollMs = 5;
constexpr int kPagePolls = 100;
constexpr int kPage = 1;  // the page of temperatures, fans and most voltages

using namespace label;

// Roles: 1 core / CPU, 2 +3.3V, 3 +5V, 4 +12V, 8 DRAM, 13 PCH.
// NCT6683 on an Intel board (host bridge vendor 0x8086).
constexpr VoltageLabelEntry kNCT6683IntelVoltages[] = {
    // label    code          mode p1     p2
    {"+12V", Volt(0, 4), 2, 110, 10},
    {"+5V", Volt(1, 3), 2, 40.2f, 10},
    {"+3.3V", Volt(2, 2), 1, 1, 1},
    {"3VSB", Volt(3), 1, 1, 1},
    {"VCCIN", Volt(4), 1, 1, 1},
    {"PCH", Volt(5, 13), 1, 1, 1},
    {"DRAM", Volt(6, 8), 2, 10, 20},
    {"VIN7", Volt(7), 1, 1, 1},
    {"VIN8", Volt(8), 1, 1, 1},
    {"VIN9", Volt(9), 1, 1, 1},
    {"VIN10", Volt(10), 1, 1, 1},
    kVoltageEnd,
};
constexpr SensorLabelEntry kNCT6683IntelTemperatures[] = {
    // label  code        mode
    {"CPU", Temp(0, 1), 3},
    {"PCH", Temp(1), 3},
    {"eSIO", Temp(2), 3},
    {"DRAM", Temp(3), 3},
    {"VR", Temp(4), 3},
    kSensorEnd,
};
constexpr VoltageLabelEntry kNCT6683Voltages[] = {
    // label   code      mode p1 p2
    {"VIN0", Volt(0), 1, 1, 1}, {"VIN1", Volt(1), 1, 1, 1}, {"VIN2", Volt(2), 1, 1, 1},
    {"VIN3", Volt(3), 1, 1, 1}, {"VIN4", Volt(4), 1, 1, 1}, {"VIN5", Volt(5), 1, 1, 1},
    {"VIN6", Volt(6), 1, 1, 1}, {"VIN7", Volt(7), 1, 1, 1}, {"VIN8", Volt(8), 1, 1, 1},
    {"VIN9", Volt(9), 1, 1, 1}, {"VIN10", Volt(10), 1, 1, 1}, kVoltageEnd,
};
constexpr SensorLabelEntry kNCT6683Temperatures[] = {
    // label     code     mode
    {"TMPIN0", Temp(0), 3}, {"TMPIN1", Temp(1), 3}, {"TMPIN2", Temp(2), 3},
    {"TMPIN3", Temp(3), 3}, {"TMPIN4", Temp(4), 3}, kSensorEnd,
};
constexpr SensorLabelEntry kNCT6683Fans[] = {
    // label    code        mode
    {"CPU", Fan(0, 1), 2},
    {"Front", Fan(1), 2},
    {"Rear", Fan(2), 2},
    kSensorEnd,
};

constexpr VoltageLabelEntry kNCT6687Voltages[] = {
    // label   code      mode p1 p2
    {"VIN0", Volt(0), 1, 1, 1}, {"VIN1", Volt(1), 1, 1, 1}, {"VIN2", Volt(2), 1, 1, 1},
    {"VIN3", Volt(3), 1, 1, 1}, {"VIN4", Volt(4), 1, 1, 1}, {"VIN5", Volt(5), 1, 1, 1},
    {"VIN6", Volt(6), 1, 1, 1}, {"VIN7", Volt(7), 1, 1, 1}, {"VIN8", Volt(8), 1, 1, 1},
    {"VIN9", Volt(9), 1, 1, 1}, kVoltageEnd,
};
constexpr SensorLabelEntry kNCT6687Temperatures[] = {
    // label     code     mode
    {"TMPIN0", Temp(0), 3}, {"TMPIN1", Temp(1), 3}, {"TMPIN2", Temp(2), 3}, {"TMPIN3", Temp(3), 3},
    {"TMPIN4", Temp(4), 3}, {"TMPIN5", Temp(5), 3}, {"TMPIN6", Temp(6), 3}, {"TMPIN7", Temp(7), 3},
    {"TMPIN8", Temp(8), 3}, {"TMPIN9", Temp(9), 3}, kSensorEnd,
};
constexpr SensorLabelEntry kNCT6687Fans[] = {
    // label      code        mode
    {"CPU", Fan(0, 1), 2},  {"FANIN1", Fan(1), 2},   {"FANIN2", Fan(2), 2},   {"FANIN3", Fan(3), 2},
    {"FANIN4", Fan(4), 2},  {"FANIN5", Fan(5), 2},   {"FANIN6", Fan(6), 2},   {"FANIN7", Fan(7), 2},
    {"FANIN8", Fan(8), 2},  {"FANIN9", Fan(9), 2},   {"FANIN10", Fan(10), 2}, {"FANIN11", Fan(11), 2},
    kSensorEnd,
};

// The NCT6683's labels depend on the platform: its Intel boards wire the
// inputs to known rails.
bool IntelHostBridge() {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    CPCIDevice* host = pci ? pci->FindDevice(0, 0, 0) : nullptr;
    return host && host->GetVendorID() == 0x8086;
}

// Volts of a reading: the product formed in double precision, stored as a float.
float Volts(int raw, double perCount) { return static_cast<float>(raw * perCount); }

// Page-1 indexes of the NCT6683's voltage inputs 0-10 (one byte each, 16 mV a count).
constexpr uint8_t kNCT6683VoltageIndex[11] = {0x20, 0x22, 0x24, 0x26, 0x28, 0x2A, 0x2C, 0x2D, 0x2E, 0x2F, 0x30};
constexpr double kNCT6683VoltsPerCount = 0.016f;

// The NCT6687's voltage inputs: page, first index and the reading's layout.
enum class Word : uint8_t {
    Full16,  // high byte x 256 + low byte, 1/16000 V a count
    Ten,     // (first << 2) | (second >> 6), 2 mV a count
};
struct NCT6687Input {
    int channel;
    uint8_t page, index;
    Word word;
};
constexpr NCT6687Input kNCT6687Inputs[] = {
    // channel page index layout
    {0, 1, 0x20, Word::Full16}, {1, 1, 0x22, Word::Full16}, {2, 1, 0x24, Word::Full16},
    {3, 1, 0x28, Word::Full16}, {4, 1, 0x2A, Word::Full16}, {5, 1, 0x2C, Word::Full16},
    {6, 1, 0x30, Word::Full16}, {7, 8, 0x40, Word::Ten},    {8, 8, 0x44, Word::Ten},
    {9, 1, 0x26, Word::Full16},
};

}  // namespace

// ------------------------------------------------------------------ the page protocol

CNuvotonPagedMonitor::CNuvotonPagedMonitor(int monitorId, const char* chipName, CConfigMode* mode)
    : CNuvotonMonitor(monitorId, chipName), configMode(mode) {}

int CNuvotonPagedMonitor::Init() {
    // A second Init keeps the page space of the first.
    if (!pageSpace && space && space->GetType() == REGSPACE_LPC) {
        const int base = static_cast<CLPCRegisterSpace*>(space)->basePort;
        if (base >= 0) {
            ZARVOSDK* root = ZARVOSDK::GetInstance();
            auto* window = new CPortIOSpace(static_cast<uint32_t>(base), 0xFFFFFFFFu);
            root->GetIOSpaces()->Add(window);
            pageSpace = new CLPCRegisterSpace(window, 1, 2);
            root->GetRegisterSpaces()->Add(pageSpace);
        }
    }
    return CNuvotonMonitor::Init();
}

int CNuvotonPagedMonitor::ReadSensors() {
    if (pageSpace && pageSpace->Lock()) {
        ReadPages();
        pageSpace->Unlock();
    }
    ConvertRawValues();
    return 1;
}

int CNuvotonPagedMonitor::BeginPage(int page) {
    uint8_t v = 0;
    if (!pageSpace->ReadBasePort(&v)) return 0;
    // A failed poll keeps the last value read: the page is not taken as free.
    for (int polls = 0; v != kPageFree && polls < kPagePolls; ++polls) {
        Sleep(kPagePollMs);
        pageSpace->ReadBasePort(&v);
    }
    if (v != kPageFree) return 0;
    return pageSpace->WriteBasePort(static_cast<uint8_t>(page));
}

int CNuvotonPagedMonitor::EndPage() {
    const int released = pageSpace->WriteBasePort(kPageFree);
    Sleep(kPagePollMs);
    uint8_t v = 0;
    pageSpace->ReadBasePort(&v);
    return released;
}

int CNuvotonPagedMonitor::ReadPaged(int page, int index, uint8_t* out) {
    if (!BeginPage(page)) return 0;
    // The page space's lock is held for the whole pass: the index/data pair
    // is reached without taking it again.
    uint8_t v = 0;
    const int read = pageSpace->ReadIndexed(index, &v);
    EndPage();
    if (!read) return 0;
    *out = v;
    return 1;
}

int CNuvotonPagedMonitor::ReadPagedPair(int page, int index, uint8_t* high, uint8_t* low) {
    // A busy first byte spares the wait for the second.
    return ReadPaged(page, index, high) && ReadPaged(page, index + 1, low);
}

void CNuvotonPagedMonitor::ReadFan(int channel, int index) {
    uint8_t high = 0, low = 0;
    if (!ReadPagedPair(kPage, index, &high, &low)) return;
    StoreFanSpeed(channel, high << 8 | low);
}

// ------------------------------------------------------------------ NCT6683

Nuvoton_NCT6683_HardwareMonitor::Nuvoton_NCT6683_HardwareMonitor(CConfigMode* mode)
    : CNuvotonPagedMonitor(0x005000C7, "Nuvoton NCT6683", mode) {
    const bool intel = IntelHostBridge();
    voltageLabels = intel ? kNCT6683IntelVoltages : kNCT6683Voltages;
    temperatureLabels = intel ? kNCT6683IntelTemperatures : kNCT6683Temperatures;
    fanLabels = kNCT6683Fans;
}

void Nuvoton_NCT6683_HardwareMonitor::ReadPages() {
    for (int n = 0; n < 11; ++n) {
        uint8_t v = 0;
        if (!ReadPaged(kPage, kNCT6683VoltageIndex[n], &v)) continue;
        CSensor* s = Voltage(n);
        s->raw = v;
        s->input = Volts(v, kNCT6683VoltsPerCount);
    }
    for (int n = 0; n < 5; ++n) {
        uint8_t v = 0;
        // 0 and 0x7F are open diode inputs.
        if (!ReadPaged(kPage, 2 * n, &v) || v == 0 || v == 0x7F) continue;
        Temperature(n)->raw = v;
    }
    for (int n = 0; n < 3; ++n) ReadFan(n, 0x40 + 2 * n);
}

// ------------------------------------------------------------------ NCT6687

Nuvoton_NCT6687_HardwareMonitor::Nuvoton_NCT6687_HardwareMonitor(CConfigMode* mode)
    : CNuvotonPagedMonitor(0x005000D5, "Nuvoton NCT6687", mode) {
    voltageLabels = kNCT6687Voltages;
    temperatureLabels = kNCT6687Temperatures;
    fanLabels = kNCT6687Fans;
}

void Nuvoton_NCT6687_HardwareMonitor::ReadPages() {
    for (const NCT6687Input& in : kNCT6687Inputs) {
        uint8_t first = 0, second = 0;
        if (!ReadPagedPair(in.page, in.index, &first, &second)) continue;
        CSensor* s = Voltage(in.channel);
        if (in.word == Word::Full16) {
            s->raw = first << 8 | second;
            s->input = static_cast<float>(s->raw / 16000.0);
        } else {
            s->raw = first << 2 | second >> 6;
            s->input = Volts(s->raw, 0.002);
        }
    }
    for (int n = 0; n < 10; ++n) {
        uint8_t v = 0;
        if (!ReadPaged(kPage, 2 * n, &v) || v == 0) continue;
        Temperature(n)->raw = v;
    }
    for (int n = 0; n < 10; ++n) ReadFan(n, 0x40 + 2 * n);
}

CHardwareMonitor* NewNuvotonNCT6683(const MonitorArgs& args) { return new Nuvoton_NCT6683_HardwareMonitor(args.configMode); }
CHardwareMonitor* NewNuvotonNCT6687(const MonitorArgs& args) { return new Nuvoton_NCT6687_HardwareMonitor(args.configMode); }
