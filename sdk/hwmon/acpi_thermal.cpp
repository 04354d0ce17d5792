// The ACPI thermal monitor: the _TMP object of every thermal zone under
// \_TZ, and the temperature objects a few embedded-controller firmwares
// publish ("H8EC", "EC0_", the "TMPR" fan word under "ATKD"). Everything is
// read by evaluating namespace objects through the driver; no register of
// the machine is touched. Also the interface's firmware creator, which makes
// this monitor and the ESDT monitor.
#include <cstring>

#include "sdk/core/codes.h"
#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/driver/kmdriver.h"
#include "sdk/firmware/acpi_interface.h"
#include "sdk/hwmon/firmware_monitors.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/platform_monitors.h"

namespace {

// The embedded-controller objects read as temperatures, by device.
struct EcObject {
    const char* object;
    const char* sensorName;
};
struct EcDevice {
    const char* device;
    EcObject objects[6];  // until a null object
};
constexpr EcDevice kEcDevices[] = {
    // device  objects and their sensor names, in order
    {"H8EC", {{"CTMP", "CTMP"}, {"GTMP", "GTMP"}}},
    {"EC0_", {{"CUTP", "CPU"}, {"PHTP", "PCH"}, {"DIMT", "DIMM"}, {"INLE", "Inlet"}, {"PANT", "Pant"}}},
};

// Tenths of a kelvin above 273.2 °C's zero; firmwares that answer small
// numbers answer degrees Celsius. What lies between is neither and is left.
constexpr uint32_t kKelvinZero = 2732;
constexpr uint32_t kLargestCelsius = 199;

}  // namespace

CACPIHardwareMonitor::CACPIHardwareMonitor(CACPIInterface* acpi) : CHardwareMonitor(MONITOR_ACPI, -1), acpi(acpi) {
    FormatString(name, sizeof name, "ACPI");
    updateDivider = 3;
}

CACPIHardwareMonitor::~CACPIHardwareMonitor() {
    if (!entries) return;
    CTListIterator<_stACPISensor> it(entries);
    for (_stACPISensor* e = it.First(); e; e = it.Next()) {
        delete e->zoneObject;
        delete e->ecObject;
        delete e->atkObject;
    }
    entries->DeleteAllPlain();
    delete entries;
}

_stACPISensor* CACPIHardwareMonitor::AddEntry() {
    if (!entries) entries = new CTList<_stACPISensor>();
    auto* e = new _stACPISensor();
    entries->Add(e);
    return e;
}

void CACPIHardwareMonitor::AddTemperature(CACPITreeNode* object, bool zone, int channel, const char* sensorName) {
    _stACPISensor* e = AddEntry();
    (zone ? e->zoneObject : e->ecObject) = new CACPITreeNode(*object);
    e->temperature = AddPlatformSensor(this, new CTemperatureSensor(channel), sensorName);
}

int CACPIHardwareMonitor::Init() {
    if (initialised) return 1;
    if (!acpi) return 0;
    CTList<CACPITreeNode> tracked;
    int channel = 0;
    CACPITreeNode* root = acpi->GetRootNode();
    if (root) {
        CACPIInterface::TrackNode(root, &tracked);
        // The thermal zones, each named after its zone object.
        if (CACPITreeNode* tz = acpi->FindChildNode(root, "_TZ_", &tracked)) {
            CTList<CACPITreeNode> zones;
            acpi->FindChildNode(tz, nullptr, &zones);
            CTListIterator<CACPITreeNode> it(&zones);
            for (CACPITreeNode* zone = it.First(); zone; zone = it.Next()) {
                CACPITreeNode* t = acpi->FindChildNode(zone, "_TMP", &tracked);
                if (!t) continue;
                char zoneName[16];
                FormatString(zoneName, sizeof zoneName, "TMP%d", channel);
                CACPITreeNode copy(*t);
                if (CACPITreeNode* parent = acpi->GetRelatedNode(&copy, ACPI_RELATION_PARENT)) {
                    CACPIInterface::NameToString(parent->name, zoneName);
                    delete parent;
                }
                AddTemperature(t, true, channel, zoneName);
                ++channel;
            }
            zones.DeleteAll();
        }
        // The embedded-controller objects share the channel after the zones.
        for (const EcDevice& device : kEcDevices) {
            CACPITreeNode* ec = acpi->FindNode(root, device.device, &tracked);
            if (!ec) continue;
            for (const EcObject* o = device.objects; o->object; ++o)
                if (CACPITreeNode* object = acpi->FindChildNode(ec, o->object, &tracked))
                    AddTemperature(object, false, channel, o->sensorName);
        }
        if (CACPITreeNode* atk = acpi->FindNode(root, "ATKD", &tracked))
            if (CACPITreeNode* tmpr = acpi->FindChildNode(atk, "TMPR", &tracked)) {
                _stACPISensor* e = AddEntry();
                e->atkObject = new CACPITreeNode(*tmpr);
                e->temperature = AddPlatformSensor(this, new CTemperatureSensor(channel), "CPU");
                e->fan = AddPlatformSensor(this, new CFanSensor(channel), "CPU");
            }
    }
    tracked.DeleteAll();
    // The interface's root pointer is the node just deleted.
    if (acpi->rootNode == root) acpi->rootNode = nullptr;
    initialised = 1;
    return entries && entries->GetCount() ? 1 : 0;
}

int CACPIHardwareMonitor::ReadSensors() {
    CTListIterator<_stACPISensor> it(entries);
    for (_stACPISensor* e = it.First(); e; e = it.Next()) {
        CACPITreeNode* object = e->zoneObject ? e->zoneObject : e->ecObject ? e->ecObject : e->atkObject;
        CTList<CACPIMethod> results;
        const bool ok = acpi->EvaluateObject(object, &results) && results.GetHead();
        const uint32_t v = ok ? results.GetHead()->GetElement()->value : 0;
        results.DeleteAll();
        if (!ok) continue;
        if (e->atkObject) {
            // Bits 16-23 of the ATK word: the processor fan in hundreds of rpm.
            if (!e->fan) continue;
            e->fan->raw = static_cast<int>((v >> 16 & 0xFF) * 100);
            e->fan->SetValue(static_cast<float>(e->fan->raw), 1);
            continue;
        }
        if (!e->temperature) continue;
        e->temperature->raw = static_cast<int>(v);
        if (v > kKelvinZero)
            e->temperature->SetValue(static_cast<float>((v - kKelvinZero) * 0.1), 1);
        else if (v < kLargestCelsius)
            e->temperature->SetValue(static_cast<float>(v), 1);
    }
    return 1;
}

// ---------------------------------------------------------------- the creator

int CHardwareMonitorInterface::CreateFirmwareMonitors() {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CACPIInterface* acpi = root->GetACPIInterface();
    if (!acpi) return 0;
    int created = 0;
    auto* thermal = new CACPIHardwareMonitor(acpi);
    thermal->SetOwner(root->GetMainboard());
    if (thermal->Init()) {
        monitors->Add(thermal);
        ++created;
    } else {
        delete thermal;
    }
    if (acpi->esdt) {
        // The index port's bits 4-15 are the window, bits 0-3 the index
        // register's offset in it; the data port's bits 0-3 the data's.
        const uint16_t indexPort = static_cast<uint16_t>(acpi->esdt[26] | acpi->esdt[27] << 8);
        const uint16_t dataPort = static_cast<uint16_t>(acpi->esdt[28] | acpi->esdt[29] << 8);
        const uint32_t base = indexPort & 0xFFF0u;
        CRegisterSpace* space = root->FindRegisterSpace(0, static_cast<int>(base), REGSPACE_LPC);
        if (!space) {
            CIOSpace* window = root->FindIOSpace(0, static_cast<int>(base), IOSPACE_PORT);
            if (!window) {
                window = new CPortIOSpace(base, 0xFFFFFFFFu);
                root->GetIOSpaces()->Add(window);
            }
            space = new CLPCRegisterSpace(window, indexPort & 0xF, dataPort & 0xF);
            root->GetRegisterSpaces()->Add(space);
        }
        auto* des = new Gigabyte_DES_HardwareMonitor(acpi->esdt);
        des->space = space;
        des->SetOwner(root->GetMainboard());
        monitors->Add(des);
        ++created;
    }
    return created ? 1 : 0;
}
