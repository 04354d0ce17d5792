// Device nodes. Every detected piece of hardware is a CDevice owned by the
// root's device list; a composite device additionally refers to child devices
// and to sensors (both owned by the root, never by the composite).
#pragma once

#include <cstdint>

#include "sdk/core/codes.h"
#include "sdk/core/list.h"

class CSensor;
class CTemperatureSensor;
class CSMBusDevice;
class CModuleInfo;

class CDevice {
public:
    explicit CDevice(uint32_t type) : type(type) {}
    virtual ~CDevice() {}
    virtual void Dump() {}
    virtual const char* GetName() { return nullptr; }
    virtual const char* GetData() { return nullptr; }

    // 1 when every bit of `bits` is set in the type (so 0 always matches).
    int HasType(int bits) const {
        uint32_t b = static_cast<uint32_t>(bits);
        return (type & b) == b ? 1 : 0;
    }
    uint32_t GetType() const { return type; }

    uint32_t type;  // DEVICE_TYPE bits
};

class CCompositeDevice : public CDevice {
public:
    // Stores the type with DEVICE_COMPOSITE added.
    explicit CCompositeDevice(uint32_t type);
    // Deletes the two reference lists only; children and sensors belong to the root.
    ~CCompositeDevice() override;
    CCompositeDevice(const CCompositeDevice&) = delete;
    CCompositeDevice& operator=(const CCompositeDevice&) = delete;

    virtual void AddDevice(CDevice* device);
    virtual void AddSensor(CSensor* sensor);

    // The n-th sensor (from 0) whose class bits equal `sensorClass`, or null.
    CSensor* GetSensorByClass(int n, int sensorClass) const;
    // The sensor itself when it is in this device's list, else null.
    CSensor* FindSensor(CSensor* sensor) const;
    // The first sensor whose full code equals `code`, or null.
    CSensor* FindSensorByCode(int code) const;

    CTList<CDevice>* GetChildren() const { return children; }
    CTList<CSensor>* GetSensors() const { return sensors; }

    CTList<CDevice>* children = nullptr;  // null until the first child
    CTList<CSensor>* sensors = nullptr;   // null until the first sensor
};

class CMainboard : public CCompositeDevice {
public:
    explicit CMainboard(const char* name);
    const char* GetName() override { return name; }

    char name[256];
    int boardHash = -1;  // ZARVOSDK::BoardNameHash of the baseboard product, -1 unknown
    int boardSum = -1;   // ZARVOSDK::BoardNameSum of the same text, -1 unknown
    CSensor* memoryLoadSensor = nullptr;  // "System Memory", set by the monitor refresh
};

class CMemoryModule : public CCompositeDevice {
public:
    explicit CMemoryModule(const char* name);
    const char* GetName() override { return name; }
    // The module-type text of the module record ("DDR-SGRAM"), null without one.
    const char* GetData() override;

    char name[256];
    CModuleInfo* spdRecord = nullptr;                // not owned
    CTemperatureSensor* temperatureSensor = nullptr;  // the module's thermal sensor
    CSMBusDevice* thermalDevice = nullptr;
    CSMBusDevice* lightingDevice = nullptr;
    int lightingKind = -1;  // -1 none, 1 or 2
};

class CPowerSupplyUnit : public CCompositeDevice {
public:
    explicit CPowerSupplyUnit(const char* name);
    const char* GetName() override { return name; }

    char name[256];
};

// The board keys, ZARVOSDK::BoardNameHash (const char*) and
// ZARVOSDK::BoardNameSum (const char*), are static members of the root
// (sdk/core/root.h); they are defined in sdk/core/board_identity.cpp.
