/*
 * Builds composite hardware nodes and answers sensor lookups on them. Adding appends to two lists,
 * each created by its first add; the lookups walk the sensor list in the order of adding, and a
 * list that is still null gives no match. The lists hold plain pointers, so a device or sensor
 * must outlive its use here.
 */
#include "sdk/core/device.h"

#include <cstring>

#include "sdk/core/sensor.h"

namespace {

// strncpy writes no terminator when the text fills its limit, so the last byte is set by hand: a
// 300-character text keeps 255. Null text gives an empty name.
void CopyName(char (&dest)[256], const char* text) {
    dest[0] = '\0';
    if (!text) return;
    std::strncpy(dest, text, sizeof dest - 1);
    dest[sizeof dest - 1] = '\0';
}

}  // namespace

CCompositeDevice::CCompositeDevice(uint32_t type) : CDevice(type | DEVICE_COMPOSITE) {}

CCompositeDevice::~CCompositeDevice() {
    delete children;  // items only: the root owns the devices
    delete sensors;   // and the sensors
}

void CCompositeDevice::AddDevice(CDevice* device) {
    if (!children) children = new CTList<CDevice>;
    children->Add(device);
}

void CCompositeDevice::AddSensor(CSensor* sensor) {
    if (!sensors) sensors = new CTList<CSensor>;
    sensors->Add(sensor);
}

CSensor* CCompositeDevice::GetSensorByClass(int n, int sensorClass) const {
    CTListIterator<CSensor> it(sensors);
    for (CSensor* s = it.First(); s; s = it.Next()) {
        if ((s->code & SENSOR_CLASS_MASK) != static_cast<uint32_t>(sensorClass)) continue;
        // The count drops on matches only: n = 1 passes over the first match and returns the
        // second.
        if (n-- == 0) return s;
    }
    return nullptr;
}

CSensor* CCompositeDevice::FindSensor(CSensor* sensor) const {
    CTListIterator<CSensor> it(sensors);
    for (CSensor* s = it.First(); s; s = it.Next())
        if (s == sensor) return s;
    return nullptr;
}

CSensor* CCompositeDevice::FindSensorByCode(int code) const {
    CTListIterator<CSensor> it(sensors);
    for (CSensor* s = it.First(); s; s = it.Next())
        if (s->code == static_cast<uint32_t>(code)) return s;
    return nullptr;
}

CMainboard::CMainboard(const char* text) : CCompositeDevice(DEVICE_MAINBOARD) { CopyName(name, text); }

CMemoryModule::CMemoryModule(const char* text) : CCompositeDevice(DEVICE_MEMORY_MODULE) { CopyName(name, text); }

CPowerSupplyUnit::CPowerSupplyUnit(const char* text) : CCompositeDevice(DEVICE_POWER_SUPPLY) { CopyName(name, text); }
