// The memory-module reader: finds the modules' SPD EEPROMs on the SMBus and
// decodes them into one record per module. Not a root interface: the
// application's query object creates, owns and deletes it. Until the SPD
// scan is built, Scan finds nothing.
#pragma once

#include <cstdint>

#include "sdk/core/list.h"

class CSMBusDevice;
class CMemoryModule;

// One decoded memory module; unknown values are -1 (integers), -1.0
// (floats), 0 (sizes and counts) and empty texts.
class CModuleInfo {
public:
    CModuleInfo() {}
    virtual ~CModuleInfo() { delete[] spdData; }
    CModuleInfo(const CModuleInfo&) = delete;
    CModuleInfo& operator=(const CModuleInfo&) = delete;

    CSMBusDevice* smbusDevice = nullptr;
    uint8_t address = 0;
    uint8_t* spdData = nullptr;  // owned
    int spdLength = 0;
    int index = -1;
    int memoryType = -1;  // MEMORY_TYPE
    char typeText[32] = {};
    char specText[32] = {};
    uint8_t moduleMakerId[32] = {};
    uint8_t dramMakerId[32] = {};
    char moduleMaker[256] = {};
    char dramMaker[256] = {};
    char partNumber[32] = {};
    char serialText[32] = {};
    uint32_t sizeMB = 0;
    uint32_t serialNumber = 0;
    char formText[32] = {};
    int formCode = -1;
    float widthMM = -1.0f;
    int heightCode = -1;
    int configType = -1;
    int registered = -1;
    int buffered = -1;
    uint32_t banks = 0;
    int ranks = -1;
    uint32_t dataWidth = 0;
    uint32_t pcRating = 0;
    uint32_t maxFrequency = 0;  // MHz
    int dataRate = -1;
    float tRCD = -1.0f;
    float tRRD = -1.0f;
    float tRP = -1.0f;
    float tRAS = -1.0f;
    float tRC = -1.0f;
    float refreshPeriod = -1.0f;
    float casLatency = -1.0f;
    uint8_t selfRefresh = 0;
    int rdramAccessTime = -1;
    uint8_t manufactureYear = 0;
    uint8_t manufactureWeek = 0;
    float voltage = -1.0f;  // V
    int thermalSensorBit = -1;
};

class CSPDInterface {
public:
    static constexpr int kMaxModules = 64;

    CSPDInterface();
    virtual ~CSPDInterface();
    CSPDInterface(const CSPDInterface&) = delete;
    CSPDInterface& operator=(const CSPDInterface&) = delete;

    // The application's progress step function has this shape; its result
    // is not used.
    using ProgressCallback = int (*)(int);

    // Probes the slots; `progress` (may be null) is called with -1 once per
    // slot probed and once per memory-controller probe group. 1 when at
    // least one module was found.
    int Scan(ProgressCallback progress);
    // Decodes every module found; `progress` is called with -1 per module.
    void DecodeAll(ProgressCallback progress);

    CModuleInfo* GetModule(int n) { return n >= 0 && n < moduleCount ? &modules[n] : nullptr; }

    int moduleCount = 0;
    CModuleInfo* modules;  // kMaxModules records, owned
    int boardKey = -1;
    int slotCount = 8;
    CTList<CMemoryModule>* moduleDevices = nullptr;  // references; the root owns the devices
};
