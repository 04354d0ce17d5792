// The NVIDIA chipsets' board monitor: a command mailbox in the port window
// of the system-management function, answered by the board's firmware. The
// window's data area is shared with the firmware's own commands, so a
// command puts back what it found there.
#include <cstring>

#include "sdk/bus/pci_device.h"
#include "sdk/core/iospace.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/hwmon/platform_monitors.h"

namespace {

constexpr DWORD kPassWaitMs = 1000;
// The window's registers.
constexpr uint32_t kTrigger = 0x2E;   // written last: starts the command
constexpr uint32_t kCommand = 0x2F;   // the command; the controller clears it when done
constexpr uint32_t kData = 0x80;      // eight dwords of answer
constexpr uint32_t kDoorbell = 0x9F;  // the trigger value the firmware expects
constexpr uint8_t kDefaultDoorbell = 0x88;
// The function answers only with its I/O decoding or an interrupt line on.
constexpr uint32_t kEnableBits = 0x401;
constexpr int kBoardInfo = 0x25;

constexpr const char* kMakers[] = {
    nullptr,     "NVIDIA",  "Asus",    "MSI",      "abit",    "Chaintech", "Epox",      "Leadtek",   "Shuttle",
    "Gigabyte",  "FIC",     "AOpen",   "Soltek",   "Biostar", "Wistron",   "Mitac",     "DFI",       "Albatron",
    "Jetway",    "Surwin",  "QDI",     "Pine",     "Soyo",    "Arima",     "ECS",       "Foxconn",   "Tyan",
    "TCL",       "TopStar", "Huawei",  "BFG",      "Clevo",   "J&W",       "Jiehe",     "ECS",       "Paradise",
    "Dell",      "HP/Compaq", "Gateway", "WinFast", "EVGA",   "Alienware", "VoodooPC",  "XFX",
};

struct McpSensor {
    int command;
    const char* name;
};
constexpr McpSensor kTemperatures[] = {
    // command name (the channel is the row's position)
    {0x12, "CPU"}, {0x14, "CPU 2"}, {0x13, "Mainboard"}, {0x15, "PSU"},
};
constexpr McpSensor kFans[] = {
    {0x02, "CPU"}, {0x06, "System"}, {0x05, "Chipset"}, {0x0B, "Aux1"}, {0x28, "Aux2"},
};

int Word(const uint8_t* a) { return a[4] | a[5] << 8; }

}  // namespace

NVIDIA_MCP_HardwareMonitor::NVIDIA_MCP_HardwareMonitor(CPCIDevice* device, CIOSpace* window)
    : CHardwareMonitor(MONITOR_MAINBOARD, 0x10DE0002), mutex(ACCESS_MUTEX_NVIDIA_SMI), device(device), window(window) {
    FormatString(name, sizeof name, "%s", "NVIDIA MCP");
    updateDivider = 2;
}

int NVIDIA_MCP_HardwareMonitor::Command(int command, uint8_t answer[32]) {
    uint32_t enable = 0xFFFFFFFF;
    if (!device || !window || !device->ReadConfigDword(4, &enable) || !(enable & kEnableBits)) return 0;
    uint8_t doorbell = 0xFF;
    window->Read8(kDoorbell, &doorbell);
    if (doorbell == 0) {
        window->Write8(kDoorbell, kDefaultDoorbell);
        doorbell = kDefaultDoorbell;
    }
    uint32_t saved[8];
    bool savedOk[8];
    for (int i = 0; i < 8; ++i) savedOk[i] = window->Read32(kData + 4 * i, &saved[i]) != 0;

    window->Write8(kCommand, static_cast<uint8_t>(command));
    window->Write8(kTrigger, doorbell);
    Sleep(10);
    uint8_t status = 0xFF;
    int result = 0;
    if (window->Read8(kCommand, &status) && status == 0) {
        result = 1;
        for (int i = 0; i < 8 && result; ++i) {
            uint32_t d = 0xFFFFFFFF;
            if (!window->Read32(kData + 4 * i, &d)) result = 0;
            for (int k = 0; k < 4; ++k) answer[4 * i + k] = static_cast<uint8_t>(d >> (8 * k));
        }
    }
    // Put the firmware's data back, answered or not.
    for (int i = 0; i < 8; ++i)
        if (savedOk[i]) window->Write32(kData + 4 * i, saved[i]);
    return result;
}

int NVIDIA_MCP_HardwareMonitor::Init() {
    CPlatformMutexHold hold(mutex, kPassWaitMs);
    if (!hold) return 0;
    uint8_t a[32];
    if (Command(kBoardInfo, a)) {
        // Bytes 8-27: five words, each written out from its top byte down.
        // The text ends after them whatever they hold.
        char model[21];
        for (int w = 0; w < 5; ++w)
            for (int k = 0; k < 4; ++k) model[4 * w + k] = static_cast<char>(a[8 + 4 * w + 3 - k]);
        model[20] = '\0';
        const char* maker = a[4] < sizeof kMakers / sizeof kMakers[0] ? kMakers[a[4]] : nullptr;
        if (maker)
            FormatString(name, sizeof name, "%s %s", maker, model);
        else
            FormatString(name, sizeof name, "%s", model);
    }
    for (int i = 0; i < 4; ++i)
        if (!temperature[i] && Command(kTemperatures[i].command, a) && a[4] != 0)
            temperature[i] = AddPlatformSensor(this, new CTemperatureSensor(i), kTemperatures[i].name);
    for (int i = 0; i < 5; ++i)
        if (!fan[i] && Command(kFans[i].command, a) && Word(a) != 0)
            fan[i] = AddPlatformSensor(this, new CFanSensor(i), kFans[i].name);
    ApplyLabelTables();
    return 1;
}

int NVIDIA_MCP_HardwareMonitor::ReadSensors() {
    CPlatformMutexHold hold(mutex, kPassWaitMs);
    if (!hold) return 0;
    uint8_t a[32];
    for (int i = 0; i < 4; ++i)
        if (temperature[i] && Command(kTemperatures[i].command, a)) {
            temperature[i]->raw = a[4];
            temperature[i]->SetValue(a[4], 1);
        }
    for (int i = 0; i < 5; ++i)
        if (fan[i] && Command(kFans[i].command, a)) {
            fan[i]->raw = Word(a);
            fan[i]->SetValue(static_cast<float>(fan[i]->raw), 1);
        }
    ConvertRawValues();
    return 1;
}

int NVIDIA_MCP_HardwareMonitor::Detect() {
    // Bounded like a pass: a tool that holds the mailbox for good must not
    // hang the detection.
    CPlatformMutexHold hold(mutex, kPassWaitMs);
    if (!hold) return 0;
    uint8_t a[32];
    for (const McpSensor& s : kTemperatures)
        if (Command(s.command, a)) return 1;
    for (const McpSensor& s : kFans)
        if (Command(s.command, a)) return 1;
    return 0;
}
