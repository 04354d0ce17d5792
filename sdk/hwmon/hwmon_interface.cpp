#include "sdk/hwmon/hwmon_interface.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/windows.h"
#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/special_regspaces.h"
#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/ns_via.h"
#include "sdk/storage/storage_interface.h"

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

// How much of the detection a board gets. Boards whose chips or embedded
// controllers misbehave when probed get only the display APIs and drives;
// one board gets nothing at all; one gets the full scan only when its
// platform controller hub is the one that is safe to probe.
enum class ScanGate { Full, DevicesOnly, DevicesUnlessDevice, None };
struct BoardGate {
    uint32_t boardHash;
    ScanGate gate;
    uint16_t vendor, device;  // DevicesUnlessDevice: the PCI device that allows the full scan
};
constexpr BoardGate kBoardGates[] = {
    // board hash   gate                            vendor  device
    {0x00002248u, ScanGate::DevicesOnly, 0, 0},
    {0x00002290u, ScanGate::DevicesOnly, 0, 0},
    {0x00022A00u, ScanGate::DevicesOnly, 0, 0},
    {0x00539AA0u, ScanGate::DevicesOnly, 0, 0},
    {0x0069ED20u, ScanGate::DevicesUnlessDevice, 0x8086, 0xA149},
    {0x79D5D720u, ScanGate::None, 0, 0},
};

// A board whose platform sources must not be probed: the chip scans run,
// the platform creators do not.
constexpr uint32_t kNoPlatformCreatorsBoard = 0x00825704u;

// The platform creators in detection order. A creator whose monitor class
// the library does not have yet creates nothing.
using Creator = int (CHardwareMonitorInterface::*)();
struct CreatorRow {
    const char* name;
    Creator create;
    uint32_t skippedOnBoard;  // a board hash that skips this creator, 0 none
};
constexpr CreatorRow kPlatformCreators[] = {
    // name                         creator                                             skipped on board
    {"uGuru", &CHardwareMonitorInterface::CreateUGuruMonitor, 0},
    {"laptops", &CHardwareMonitorInterface::CreateLaptopMonitors, 0},
    {"VIA 686", &CHardwareMonitorInterface::CreateVIA686Monitor, 0},
    {"NVIDIA MCP", &CHardwareMonitorInterface::CreateNVIDIAMCPMonitor, 0},
    {"Apple SMC", &CHardwareMonitorInterface::CreateAppleSMCMonitor, 0},
    {"Asus EC", &CHardwareMonitorInterface::CreateAsusECMonitor, 0},
    {"AMD SB600", &CHardwareMonitorInterface::CreateAMDSB600Monitor, 0},
    {"memory modules", &CHardwareMonitorInterface::CreateMemoryModuleMonitors, 0},
    {"HID devices", &CHardwareMonitorInterface::CreateHIDMonitors, 0},
    {"firmware", &CHardwareMonitorInterface::CreateFirmwareMonitors, 0x4D21A049u},
    {"Intel NUC", &CHardwareMonitorInterface::CreateIntelNUCMonitor, 0},
    {"batteries", &CHardwareMonitorInterface::CreateBatteryMonitors, 0},
};

// Boards whose processor-core rail is already scaled by the chip class, so
// an OEM scale in the firmware's additional information must not apply.
constexpr uint32_t kOEMScaleExemptBoards[] = {
    0xD1667570u, 0xDD5D38F8u, 0x11667570u, 0x44667570u, 0x533C421Cu, 0x5762D188u,
};
// A board whose package sensor carries the processor's offset, which its
// processor sensor lacks.
constexpr uint32_t kCopyPackageOffsetBoard = 0x429435FCu;

constexpr uint32_t kVoltageRoleCore = 1;
constexpr uint32_t kTemperatureRoleProcessor = 1;
constexpr uint32_t kTemperatureRolePackage = 6;

uint32_t RoleOf(const CSensor* s) { return (s->GetCode() & SENSOR_ROLE_MASK) >> SENSOR_ROLE_SHIFT; }

uint32_t BoardHash() {
    CMainboard* board = ZARVOSDK::GetInstance()->GetMainboard();
    return static_cast<uint32_t>(board ? board->boardHash : -1);
}

// The first temperature sensor of the root's list with that role.
CTemperatureSensor* FindTemperatureByRole(uint32_t role) {
    CTListIterator<CSensor> it(ZARVOSDK::GetInstance()->GetSensors());
    for (CSensor* s = it.First(); s; s = it.Next())
        if (s->GetClass() == SENSOR_TEMPERATURE && RoleOf(s) == role)
            if (auto* t = dynamic_cast<CTemperatureSensor*>(s)) return t;
    return nullptr;
}

// The VIA south bridges with the 686A/B hardware-monitor block in their
// power-management function: the block's I/O base is bits 7-15 of dword
// 0x70, and bit 0 of dword 0x74 switches the block on. On the 686A/B a
// base of 0 means the firmware never placed the block, so it is left off;
// the later bridge is switched on first and its base looked at after.
struct VIA686Bridge {
    uint16_t device;
    bool baseBeforeEnable;
};
constexpr VIA686Bridge kVIA686Bridges[] = {
    // device  base tested before enabling
    {0x3057, true},
    {0x3086, false},
};
constexpr uint32_t kVIA686BaseMask = 0xFF80;
// Boards whose firmware drives the block itself.
constexpr uint32_t kVIA686SkippedBoards[] = {0x00036F80u, 0x00B8D4C2u};
// What the block needs after being switched on before it answers.
constexpr DWORD kVIA686EnableWaitMs = 20;

// Bit 0 of dword 0x74 set, switching it on when clear; false when it stays clear.
bool EnableVIA686Monitor(CPCIDevice* bridge) {
    uint32_t enable;
    if (!bridge->ReadConfigDword(0x74, &enable)) return false;
    if (enable & 1) return true;
    if (!bridge->WriteConfigDword(0x74, enable | 1)) return false;
    Sleep(kVIA686EnableWaitMs);
    return bridge->ReadConfigDword(0x74, &enable) && (enable & 1);
}

}  // namespace

CHardwareMonitorInterface::CHardwareMonitorInterface(int, int, int flags)
    : CInterface(INTERFACE_HARDWARE_MONITOR), monitors(new CTList<CHardwareMonitor>()), flags(flags) {}

CHardwareMonitorInterface::~CHardwareMonitorInterface() {
    monitors->DeleteAll();
    delete monitors;
}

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
    // Every monitor's sensors are registered with the root; running the
    // detection again would create a second set.
    if (detected_) return 1;
    detected_ = true;

    ScanGate gate = ScanGate::Full;
    const BoardGate* row = nullptr;
    const uint32_t board = BoardHash();
    for (const BoardGate& g : kBoardGates)
        if (g.boardHash == board) row = &g;
    if (row) {
        gate = row->gate;
        if (gate == ScanGate::DevicesUnlessDevice) {
            CPCIInterface* pci = root->GetPCIInterface();
            gate = pci && pci->FindDevicesByID(row->vendor, row->device, nullptr) > 0 ? ScanGate::Full
                                                                                       : ScanGate::DevicesOnly;
        }
    }
    switch (gate) {
        case ScanGate::Full:
            ScanSuperIO();
            ScanMonitorChips();
            ScanDeviceMonitors();
            break;
        case ScanGate::DevicesOnly:
        case ScanGate::DevicesUnlessDevice: ScanDeviceMonitors(); break;
        case ScanGate::None: break;
    }

    CTListIterator<CHardwareMonitor> it(monitors);
    for (CHardwareMonitor* m = it.First(); m; m = it.Next()) {
        m->Init();  // a monitor whose Init fails stays, without sensors
        m->Update(1);
    }
    ApplyOEMVoltageScale();
    return 1;
}

void CHardwareMonitorInterface::Close() {
    CTListIterator<CHardwareMonitor> it(monitors);
    for (CHardwareMonitor* m = it.First(); m; m = it.Next()) m->Release();
}

int CHardwareMonitorInterface::FindMonitorsOnSpace(CRegisterSpace* space, CTList<CHardwareMonitor>* out,
                                                   int monitorType) {
    if (out) out->RemoveAll();
    int n = 0;
    CTListIterator<CHardwareMonitor> it(monitors);
    for (CHardwareMonitor* m = it.First(); m; m = it.Next()) {
        if (m->space != space || (monitorType != -1 && m->monitorType != monitorType)) continue;
        ++n;
        if (out) out->Add(m);
    }
    return n;
}

int CHardwareMonitorInterface::ScanMonitorChips() {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CTListIterator<CDevice> devices(root->GetDevices());
    for (CDevice* d = devices.First(); d; d = devices.Next())
        if (d->GetType() & DEVICE_LPCIO) ProbeSuperIOMonitors(d);
    ProbeISAMonitor();
    ScanSMBusMonitors();
    const uint32_t board = BoardHash();
    if (board == kNoPlatformCreatorsBoard) return 0;
    for (const CreatorRow& row : kPlatformCreators) {
        if (row.skippedOnBoard && row.skippedOnBoard == board) continue;
        (this->*row.create)();
    }
    return 1;
}

int CHardwareMonitorInterface::ScanDeviceMonitors() {
    CreateDisplayAPIMonitors();
    AttachDriveSensors();
    return 1;
}

int CHardwareMonitorInterface::AttachDriveSensors() {
    CStorageInterface* storage = ZARVOSDK::GetInstance()->GetStorageInterface();
    if (!storage) return 0;
    for (int i = 0; i < storage->GetDriveCount(); ++i) {
        CDrive* drive = storage->GetDrive(i);
        if (!drive) continue;
        for (CSensor* s : {static_cast<CSensor*>(drive->assemblyTemperature),
                           static_cast<CSensor*>(drive->airFlowTemperature)})
            if (s && !drive->FindSensor(s)) drive->AddSensor(s);
    }
    return 1;
}

void CHardwareMonitorInterface::ApplyOEMVoltageScale() {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    const uint32_t board = BoardHash();
    if (CDMIInterface* dmi = root->GetDMIInterface()) {
        auto* info = static_cast<CDMI_Additional_Information*>(dmi->FindStructure(40));
        bool found = false;
        float scale = 0.0f;
        // A maker that feeds the processor core through a divider says so in
        // the additional information: "Mordor 1.5" (or the tag alone: 2).
        for (int i = 0; info && info->strings && i < info->count; ++i) {
            const char* text = info->strings[i];
            if (!text || (!std::strstr(text, "Mordor") && !std::strstr(text, "MORDOR"))) continue;
            found = true;
            scale = 2.0f;
            float v;
            if (std::sscanf(text, "Mordor %f", &v) == 1 || std::sscanf(text, "MORDOR %f", &v) == 1) scale = v;
        }
        bool exempt = false;
        for (uint32_t b : kOEMScaleExemptBoards) exempt |= b == board;
        if (found && !exempt) {
            CTListIterator<CHardwareMonitor> it(monitors);
            for (CHardwareMonitor* m = it.First(); m; m = it.Next()) {
                if (m->monitorType != MONITOR_MAINBOARD) continue;
                CTListIterator<CSensor> v(m->GetSensorList(SENSOR_VOLTAGE));
                for (CSensor* s = v.First(); s; s = v.Next())
                    if (RoleOf(s) == kVoltageRoleCore) s->scale = scale;
            }
        }
    }
    if (board == kCopyPackageOffsetBoard) {
        CTemperatureSensor* package = FindTemperatureByRole(kTemperatureRolePackage);
        float x = package ? package->offset : 0.0f;
        if (x < -50.0f) x += 49.0f;
        if (CTemperatureSensor* processor = FindTemperatureByRole(kTemperatureRoleProcessor)) processor->offset = x;
    }
}

void CHardwareMonitorInterface::Refresh() {
    AttachDriveSensors();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    if (CMainboard* board = root->GetMainboard()) {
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
    CTListIterator<CHardwareMonitor> it(monitors);
    for (CHardwareMonitor* m = it.First(); m; m = it.Next()) {
        if (m->monitorType == MONITOR_MAINBOARD && !(flags & MONITOR_FLAG_REFRESH_CHIPS)) continue;
        m->Update(0);
    }
}

// ---------------------------------------------------------------- platform creators

int CHardwareMonitorInterface::CreateVIA686Monitor() {
    const uint32_t board = BoardHash();
    for (uint32_t skipped : kVIA686SkippedBoards)
        if (skipped == board) return 0;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CPCIInterface* pci = root->GetPCIInterface();
    if (!pci) return 0;
    int created = 0;
    CTList<CDevice> bridges;
    for (const VIA686Bridge& row : kVIA686Bridges) {
        pci->FindDevicesByID(0x1106, row.device, &bridges);
        CTListIterator<CDevice> it(&bridges);
        for (CDevice* d = it.First(); d; d = it.Next()) {
            auto* bridge = static_cast<CPCIDevice*>(d);
            uint32_t dword;
            if (!bridge->ReadConfigDword(0x70, &dword)) continue;
            const uint32_t base = dword & kVIA686BaseMask;
            if (row.baseBeforeEnable && base == 0) continue;
            if (!EnableVIA686Monitor(bridge) || base == 0) continue;
            auto* window = new CPortIOSpace(base, 0xFFFFFFFFu);
            auto* space = new VIA_686AB_HWM_RegisterSpace(window);
            root->GetIOSpaces()->Add(window);
            root->GetRegisterSpaces()->Add(space);
            auto* monitor = new VIA_686AB_HardwareMonitor();
            monitor->space = space;
            monitor->boardKey = static_cast<int32_t>(board);
            monitors->Add(monitor);
            monitor->SetOwner(root->GetMainboard());
            ++created;
        }
        bridges.RemoveAll();
    }
    return created ? 1 : 0;
}
