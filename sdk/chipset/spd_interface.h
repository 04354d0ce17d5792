// The memory-module reader: finds the modules' SPD EEPROMs on the SMBus and
// decodes them into one record per module. Not a root interface: the
// application's query object creates, owns and deletes it.
#pragma once

#include <cstdint>

#include "sdk/core/list.h"

class CSMBusDevice;
class CSMBusRegisterSpace;
class CMemoryModule;
class CEPP_Profile;
class CXMP_Profile;
class CAMP_Profile;

// One row of a module's CAS table: a latency in clocks (halves occur) and the
// highest clock in MHz at which the module runs with it. -1.0 unknown.
class CAS_Table {
public:
    virtual ~CAS_Table() {}
    float casLatency = -1.0f;
    float frequency = -1.0f;
};

// One decoded memory module; unknown values are -1 (integers), -1.0
// (floats), 0 (sizes and counts) and empty texts.
class CModuleInfo {
public:
    CModuleInfo();
    virtual ~CModuleInfo();
    CModuleInfo(const CModuleInfo&) = delete;
    CModuleInfo& operator=(const CModuleInfo&) = delete;

    // The n-th CAS row from 0, or null.
    CAS_Table* GetCASEntry(int n);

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
    int dataRate = -1;          // MT/s
    CTList<CAS_Table>* casTable;  // owned with its rows
    float tRCD = -1.0f;  // ns
    float tRRD = -1.0f;
    float tRP = -1.0f;
    float tRAS = -1.0f;
    float tRC = -1.0f;
    float refreshPeriod = -1.0f;  // microseconds
    float casLatency = -1.0f;
    uint8_t selfRefresh = 0;
    int rdramAccessTime = -1;
    uint8_t manufactureYear = 0;
    uint8_t manufactureWeek = 0;
    float voltage = -1.0f;  // V
    int thermalSensorBit = -1;
    int eppPresent = 0;
    int epp2Present = 0;
    int eppCount = 0;
    CTList<CEPP_Profile>* eppProfiles = nullptr;
    int xmpPresent = 0;
    uint8_t xmpRevision = 255;
    int xmpCount = 0;
    CTList<CXMP_Profile>* xmpProfiles = nullptr;
    int ampPresent = 0;
    uint8_t ampMarker = 255;
    int ampCount = 0;
    CTList<CAMP_Profile>* ampProfiles = nullptr;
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
    // Decodes every module found, runs the profile decoders on each and names
    // the module devices; `progress` is called with -1 per module.
    void DecodeAll(ProgressCallback progress);

    CModuleInfo* GetModule(int n) { return n >= 0 && n < moduleCount ? &modules[n] : nullptr; }

    int moduleCount = 0;
    CModuleInfo* modules;  // kMaxModules records, owned
    int boardKey = -1;
    int slotCount = 8;
    CTList<CMemoryModule>* moduleDevices = nullptr;  // references; the root owns the devices

private:
    // The whole scan: the SMBus slots, then the memory-controller engines.
    void ScanSlots(ProgressCallback progress);
    // A "Memory Module" device for the record, registered with the root.
    CMemoryModule* AddModuleDevice(CModuleInfo* m, CSMBusDevice* spdDevice);
    // The JEDEC thermal sensor beside the SPD EEPROM of `slot`, when one answers.
    void AttachThermalSensor(CMemoryModule* module, CSMBusRegisterSpace* space, int slot);
    void DecodeRDRAM(CModuleInfo* m);
    void DecodeSDRAM(CModuleInfo* m);
    void DecodeDDR(CModuleInfo* m);
    void DecodeDDR2(CModuleInfo* m);
    void DecodeFBDIMM(CModuleInfo* m);
    void DecodeDDR3(CModuleInfo* m);
    void DecodeDDR4(CModuleInfo* m);
    void DecodeDDR5(CModuleInfo* m);
    // Overclocking profiles in the manufacturer areas.
    void DecodeEPP(CModuleInfo* m);
    void DecodeEPP2(CModuleInfo* m);
    void DecodeXMPDDR3(CModuleInfo* m);
    void DecodeXMPDDR4(CModuleInfo* m);
    void DecodeAMP(CModuleInfo* m);
    void NameModuleDevices();
};

// Writes the manufacturer's name for a JEP106 id string (continuation bytes
// 0x7F, then the id byte with its parity bit) into the 256-byte `name`; an
// unknown code leaves `name` as it was. At most the first 13 bytes of `id`
// are read, nothing after the id byte.
void DecodeJEDECManufacturer(const uint8_t* id, char* name);

// Degrees Celsius of a module thermal sensor's temperature register (the
// JEDEC TSE2002 layout: 12-bit two's-complement value in sixteenths of a
// degree, bits 15-13 are alarm flags).
float ModuleThermalCelsius(uint16_t raw);
