#include "sdk/hwmon/hwmon_interface.h"

#include <cstring>

#include "platform/win32/windows.h"
#include "sdk/core/regspace.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/firmware/dmi_interface.h"

namespace {

// Systems whose firmware reacts badly to monitor probing, keyed by the board
// hash of one text of their SMBIOS system record. A system with an empty
// product name is never excluded.
struct ExcludedSystem {
    bool bySerial;  // false: the product name; true: the serial number
    uint32_t hash;
};
constexpr ExcludedSystem kExcludedSystems[] = {
    // text     hash
    {false, 0xCA9CD788u},
    {false, 0xF3C54BCDu},
    {true, 0x004B6E71u},
};

}  // namespace

CHardwareMonitorInterface::CHardwareMonitorInterface(int boardHash, int boardSum, int flags)
    : CInterface(INTERFACE_HARDWARE_MONITOR), flags(flags) {}

CHardwareMonitorInterface::~CHardwareMonitorInterface() {}

int CHardwareMonitorInterface::Init() {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    if (CDMIInterface* dmi = root->GetDMIInterface()) {
        auto* system = static_cast<CDMI_System*>(dmi->FindStructure(1));
        if (system && system->productName[0]) {
            uint32_t productHash = static_cast<uint32_t>(ZARVOSDK::BoardNameHash(system->productName));
            uint32_t serialHash = static_cast<uint32_t>(ZARVOSDK::BoardNameHash(system->serialNumber));
            for (const auto& row : kExcludedSystems)
                if ((row.bySerial ? serialHash : productHash) == row.hash) return 0;
        }
    }
    return 1;
}

void CHardwareMonitorInterface::Refresh() {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CMainboard* board = root->GetMainboard();
    if (!board) return;
    if (!board->memoryLoadSensor) {
        auto* sensor = new CUtilizationSensor(0);
        std::strncpy(sensor->name, "System Memory", sizeof sensor->name - 1);
        root->AddSensor(sensor);
        board->AddSensor(sensor);
        board->memoryLoadSensor = sensor;
    }
    MEMORYSTATUS status{};
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    board->memoryLoadSensor->SetValue(static_cast<float>(status.dwMemoryLoad), 1);
}

CBattery::CBattery(const char* text) : CCompositeDevice(DEVICE_BATTERY) {
    name[0] = 0;
    if (text) std::strncat(name, text, sizeof name - 1);
}

int CConfigMode::ReadConfig(int index, uint8_t* out) {
    *out = 0xFF;
    return 0;
}

int CConfigMode::WriteConfig(int index, int value) { return 0; }

int CConfigMode::GetPort() const { return space ? space->GetBase() : -1; }

Winbond_LPCIO_ConfigMode::Winbond_LPCIO_ConfigMode(CLPCRegisterSpace* space) : CConfigMode(space, 0x0B) {}

int Winbond_LPCIO_ConfigMode::ReadConfig(int index, uint8_t* out) {
    *out = 0xFF;
    return space ? space->ReadByte(index, out) : 0;
}

int Winbond_LPCIO_ConfigMode::WriteConfig(int index, int value) { return space ? space->WriteByte(index, value) : 0; }

int Winbond_LPCIO_ConfigMode::Enter() {
    auto* lpc = static_cast<CLPCRegisterSpace*>(space);
    if (!lpc || !lpc->WriteBasePort(0, 0x87)) return 0;
    return lpc->WriteBasePort(0, 0x87) ? 1 : 0;
}

void Winbond_LPCIO_ConfigMode::Exit() {
    if (auto* lpc = static_cast<CLPCRegisterSpace*>(space)) lpc->WriteBasePort(0, 0xAA);
}
