// The SPD scan: the module EEPROMs at 0x50-0x57 of every SMBus, the thermal
// sensors at 0x18-0x1F and lighting controllers at 0x58-0x5F beside them, and
// the SPD engines of server memory controllers that read the EEPROMs
// themselves.
#include <cstring>

#include "platform/win32/windows.h"
#include "sdk/bus/smbus_interface.h"
#include "sdk/bus/smbus_regspace.h"
#include "sdk/chipset/spd_interface.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"

namespace {

// Boards whose SMBus wiring changes the slots probed.
struct SlotRuleRow {
    int boardKey;
    int first;      // first slot probed
    int slotCount;  // -1: the client's count
};

constexpr SlotRuleRow kSlotRules[] = {
    // board key    first  slots
    {0x20D8, 0, 4},
    {0xAECC64, 2, -1},  // 0x50 and 0x51 are something else there
    {0x047853E0, 0, 7},
    {0x06A45470, 0, 7},
    {0x087853F0, 0, 7},
    {0x68BEE6AB, 0, 7},
    {static_cast<int>(0xD17DCDEC), 0, 7},
    {static_cast<int>(0xD17DCDF0), 0, 7},
};

// What byte 2 (the memory type) must look like for the EEPROM to be taken,
// and how much of it is read.
struct TypeGateRow {
    uint8_t firstType, lastType;
    int testByte;   // -1: always accepted
    uint8_t limit;  // the byte is at most this ...
    bool highNibble2;  // ... or, for DDR4, byte 0 is 0x2X
    int bytes;
};

constexpr TypeGateRow kTypeGates[] = {
    // types     test byte  limit  0x2X   bytes read
    {1, 2, -1, 0, false, 256},
    {4, 8, 8, 6, false, 256},
    {9, 10, 1, 0x20, false, 256},
    {11, 11, 3, 0x10, false, 256},
    {15, 15, 3, 0x10, false, 256},
    {12, 12, 0, 0, true, 512},
    {16, 16, 0, 0, true, 512},
    {18, 20, -1, 0, false, 1024},
};

int GateBytes(const uint8_t* head) {
    for (const auto& g : kTypeGates) {
        if (head[2] < g.firstType || head[2] > g.lastType) continue;
        if (g.highNibble2) return (head[0] >> 4) == 2 ? g.bytes : 0;
        if (g.testByte >= 0 && head[g.testByte] > g.limit) return 0;
        return g.bytes;
    }
    return 0;
}

// Makers of the JEDEC module thermal sensors (register 6).
constexpr uint16_t kThermalMakers[] = {0x001F, 0x004D, 0x0054, 0x00B3, 0x104A, 0x1114,
                                        0x1131, 0x11D4, 0x1B09, 0x1C68, 0x1C85};

// The sensors send the most significant byte first.
bool ReadSensorRegister(CSMBusDevice* device, int reg, uint16_t* value) {
    uint8_t low = 0xFF, high = 0xFF;
    if (!device->ReadWord(static_cast<uint32_t>(reg), &low, &high)) return false;
    *value = static_cast<uint16_t>(low << 8 | high);
    return true;
}

// Server memory controllers whose engine reads the SPD; the engine addresses
// a slot by its number.
struct EngineGroupRow {
    uint32_t controllerId;  // PCI vendor << 16 | device
    int slots;
    int pauseMs;  // after each device examined
};

constexpr EngineGroupRow kEngineGroups[] = {
    // controller   slots  pause
    {0x808625F5, 4, 0},
    {0x808625F6, 4, 30},
    {0x80862621, 8, 0},
    {0x80864035, 8, 0},
    {0x80864036, 8, 0},
    {0x8086360F, 8, 0},
    {0x80863610, 8, 0},
};

}  // namespace

CMemoryModule* CSPDInterface::AddModuleDevice(CModuleInfo* m, CSMBusDevice* spdDevice) {
    auto* module = new CMemoryModule("Memory Module");
    module->spdRecord = m;
    module->AddDevice(spdDevice);
    ZARVOSDK::GetInstance()->AddDevice(module);
    if (!moduleDevices) moduleDevices = new CTList<CMemoryModule>();
    moduleDevices->Add(module);
    return module;
}

void CSPDInterface::AttachThermalSensor(CMemoryModule* module, CSMBusRegisterSpace* space, int slot) {
    CSMBusInterface* smbus = ZARVOSDK::GetInstance()->GetSMBusInterface();
    CTList<CDevice> found;
    if (smbus->ProbeAddressOnSpace(static_cast<uint8_t>(0x18 | (slot & 7)), space, &found, 5, 1, 0) <= 0) return;
    auto* device = static_cast<CSMBusDevice*>(found.GetHead()->GetElement());
    uint16_t maker = 0, reading = 0;
    if (!ReadSensorRegister(device, 6, &maker)) return;
    bool known = false;
    for (uint16_t id : kThermalMakers) known = known || id == maker;
    if (!known || !ReadSensorRegister(device, 5, &reading)) return;
    auto* sensor = new CTemperatureSensor(0);
    FormatString(sensor->name, sizeof sensor->name, "core");
    sensor->raw = reading;
    sensor->SetValue(ModuleThermalCelsius(reading), 1);
    ZARVOSDK::GetInstance()->AddSensor(sensor);
    module->temperatureSensor = sensor;
    module->thermalDevice = device;
    module->AddSensor(sensor);
    module->AddDevice(device);
}

int CSPDInterface::Scan(ProgressCallback progress) {
    ScanSlots(progress);
    return moduleCount > 0 ? 1 : 0;
}

void CSPDInterface::ScanSlots(ProgressCallback progress) {
    moduleCount = 0;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CSMBusInterface* smbus = root->GetSMBusInterface();
    int first = 0;
    for (const auto& rule : kSlotRules)
        if (rule.boardKey == boardKey) {
            first = rule.first;
            if (rule.slotCount != -1) slotCount = rule.slotCount;
        }
    int scanType = -1;
    // The records end at kMaxModules: once they are full nothing more is
    // probed, and the progress steps still come one per slot and group.
    for (int s = first; s < slotCount; ++s) {
        if (progress) progress(-1);
        if (!smbus || moduleCount >= kMaxModules) continue;
        CTList<CDevice> found;
        uint8_t address = static_cast<uint8_t>(0x50 | s);
        int hits = smbus->ProbeAddress(address, &found, 0, 0, 0);
        if (hits == 0) hits = smbus->ProbeAddress(address, &found, 0, 0, 0);
        if (hits <= 0) continue;
        CTListIterator<CDevice> it(&found);
        for (CDevice* d = it.First(); d && moduleCount < kMaxModules; d = it.Next()) {
            auto* device = static_cast<CSMBusDevice*>(d);
            uint8_t head[16] = {};
            device->ReadBytes(0, head, 16);
            // An absent or blank EEPROM reads one value throughout.
            if (head[0] == head[1] && head[1] == head[2] && head[2] == head[3] && head[3] == head[4]) continue;
            int bytes = GateBytes(head);
            if (!bytes) continue;
            // Modules of one machine are of one type; another answer is
            // something else at an SPD address.
            if (scanType == -1) scanType = head[2];
            if (head[2] != scanType) continue;
            CModuleInfo* m = &modules[moduleCount];
            delete[] m->spdData;
            m->smbusDevice = device;
            m->index = moduleCount;
            m->address = address;
            m->spdData = new uint8_t[bytes]();
            m->spdLength = device->ReadBytes(0, m->spdData, bytes);
            CMemoryModule* module = AddModuleDevice(m, device);
            AttachThermalSensor(module, device->registerSpace, s);
            CTList<CDevice> aux;
            if (smbus->ProbeAddressOnSpace(static_cast<uint8_t>(0x58 + s), device->registerSpace, &aux, 0, 0, 0) > 0) {
                auto* lighting = static_cast<CSMBusDevice*>(aux.GetHead()->GetElement());
                module->lightingDevice = lighting;
                module->AddDevice(lighting);
            }
            ++moduleCount;
        }
    }

    for (const auto& group : kEngineGroups) {
        if (progress) progress(-1);
        if (!smbus || moduleCount >= kMaxModules) continue;
        CTList<CRegisterSpace> spaces;
        if (smbus->CollectControllerSpaces(group.controllerId, &spaces) <= 0) continue;
        CTListIterator<CRegisterSpace> sit(&spaces);
        for (CRegisterSpace* space = sit.First(); space; space = sit.Next())
            for (int n = 0; n < group.slots && moduleCount < kMaxModules; ++n) {
                CTList<CDevice> found;
                if (smbus->ProbeAllChannels(static_cast<CSMBusRegisterSpace*>(space), static_cast<uint8_t>(n), &found) <= 0)
                    continue;
                CTListIterator<CDevice> it(&found);
                for (CDevice* d = it.First(); d && moduleCount < kMaxModules; d = it.Next()) {
                    auto* device = static_cast<CSMBusDevice*>(d);
                    uint8_t type = 0xFF;
                    device->ReadByte(2, &type);
                    if (group.pauseMs) Sleep(static_cast<DWORD>(group.pauseMs));
                    if (type != 1 && type != 2 && (type < 4 || type > 12)) continue;
                    CModuleInfo* m = &modules[moduleCount];
                    delete[] m->spdData;
                    m->index = moduleCount;
                    m->address = static_cast<uint8_t>(n);
                    m->spdLength = 256;
                    m->spdData = new uint8_t[256]();
                    device->ReadBytes(0, m->spdData, 256);
                    AddModuleDevice(m, device);
                    ++moduleCount;
                }
            }
    }
}
