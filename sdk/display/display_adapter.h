// One graphics adapter as a device node: its PCI identity, names, kind
// code, the display APIs that serve it, its performance levels and memory
// facts. The root owns the adapter (device list) and its child PCI devices,
// sensors and register windows; the adapter owns its API entries and level
// array.
#pragma once

#include <cstdint>

#include "sdk/core/device.h"
#include "sdk/core/list.h"
#include "sdk/display/display_api.h"

class CPCIDevice;
class CMemoryIOSpace;

// Adapter kind codes: the vendor in bits 24-31; the direct-I/O APIs add the
// chip generation in bits 16-23 and the variant in bits 0-15. A kind of
// the vendor byte alone means the vendor is known and the generation not.
enum ADAPTER_KIND : uint32_t {
    ADAPTER_NVIDIA = 0x01000000u,
    ADAPTER_AMD = 0x02000000u,
    ADAPTER_INTEL = 0x04000000u,
    ADAPTER_MATROX = 0x08000000u,
    ADAPTER_ASPEED = 0x10000000u,
    ADAPTER_INTERGRAPHICS = 0x20000000u,
    ADAPTER_ZHAOXIN = 0x40000000u,
    ADAPTER_S3 = 0x80000000u,
    ADAPTER_3DFX = 0x81000000u,
    ADAPTER_CIRRUS = 0x82000000u,
    ADAPTER_XGI = 0x84000000u,
};

// Graphics memory makers as the APIs report them; other codes have no name.
enum MEMORY_VENDOR : int {
    MEMORY_VENDOR_SAMSUNG = 1,
    MEMORY_VENDOR_QIMONDA = 2,
    MEMORY_VENDOR_ELPIDA = 3,
    MEMORY_VENDOR_ETRON = 4,
    MEMORY_VENDOR_NANYA = 5,
    MEMORY_VENDOR_HYNIX = 6,
    MEMORY_VENDOR_MOSEL = 7,
    MEMORY_VENDOR_WINBOND = 8,
    MEMORY_VENDOR_ESMT = 9,
    MEMORY_VENDOR_MICRON = 10,
};
// The maker's name, or null for a code without one.
const char* MemoryVendorName(int code);
// The card maker of a PCI subsystem vendor id, or null for one not known.
const char* CardVendorName(int subsystemVendor);

// The APIs answer at most this many performance levels; a larger count
// from a library or a chip is cut to it.
constexpr int kMaxPerformanceLevels = 32;

// One serving API and the adapter's index inside it (-1: the API does not
// number adapters).
struct _stAPIEntry {
    CDisplayAPI* api = nullptr;  // reference
    int index = -1;
};

class CDisplayAdapter : public CCompositeDevice {
public:
    CDisplayAdapter();
    ~CDisplayAdapter() override;  // the API entries and the level array

    const char* GetName() override { return name; }
    const char* GetData() override { return nullptr; }
    // A sensor code already listed hands back the listed sensor and adds
    // nothing; else the sensor is appended and returned.
    CSensor* AddSensorOnce(CSensor* sensor);
    void AddSensor(CSensor* sensor) override { AddSensorOnce(sensor); }
    virtual const char* GetCardVendor() { return cardVendor; }
    virtual void Hook(int) {}

    // An API is listed once; its first index stays.
    void AddAPI(CDisplayAPI* api, int index);
    _stAPIEntry* FindAPIEntry(CDisplayAPI* api) const;
    int GetAPIIndex(CDisplayAPI* api) const;

    // The first child device of the PCI kind, or null.
    CPCIDevice* GetPCIDevice() const;
    // The own id when nonzero, else the PCI device's header word, else -1.
    int GetVendorID() const;
    int GetDeviceID() const;
    // The PCI device's revision byte, -1 without one.
    int GetRevisionID() const;
    // The own bus when known, else the PCI device's, else -1.
    int GetBusNumber() const;
    // Adds the PCI devices with the adapter's ids (on its bus when known)
    // as children.
    void AttachPCIDevices();
    // The card maker from the subsystem vendor id.
    void IdentifyCardVendor();
    // Asks every serving API for levels, clocks and memory facts.
    void Update();
    // The register window's 32-bit read at `offset`; 0 without a window.
    int ReadMMIO32(uint32_t offset, uint32_t* out);

    // Copies with truncation into the fixed texts.
    void SetName(const char* text);
    void SetCodeName(const char* text);
    void SetCardVendor(const char* text);
    void SetDisplayDeviceName(const char* text);

    // The level array holds levelCount + 1 entries; the last one carries
    // the current clocks.
    CPerformanceLevel* GetLevel(int index) const;
    CPerformanceLevel* GetCurrentClocksLevel() const { return GetLevel(levelCount); }
    int GetLevelCount() const { return levelCount; }

    char name[256] = {};
    char codeName[256] = {};
    char cardVendor[256] = {};
    char displayDeviceName[32] = {};
    char nvapiText1[32] = {};
    char nvapiText2[32] = {};
    char driverVersion[32] = {};
    char chipIdText[16] = {};
    int chipRevision = -1;
    float process = -1.0f;  // micrometres (0.032 = 32 nm)
    int index = -1;         // position in the interface's adapter list
    int chipId = -1;
    int kind = -1;          // ADAPTER_*
    float thermalDesignPower = -1.0f;
    int renderOutputUnits = -1;
    int shaderUnits = -1;
    int thirdUnits = -1;
    int driverVersionNumber = -1;
    int d3dIndex = 0;
    int d3dSegmentCount = 0;
    int d3dNodeCount = 0;
    uint32_t luidLow = 0, luidHigh = 0;
    int bus = -1, device = -1, function = -1;
    int vendorID = 0, deviceID = 0, revisionID = 0, subsystemVendorID = 0, subsystemID = 0;
    uint64_t dedicatedMemoryBytes = 0;
    uint64_t sharedMemoryBytes = 0;
    uint64_t lastRunningTime = 0, runningTimeDelta = 0, lastCounter = 0, counterDelta = 0, counterFrequency = 0;
    CTList<_stAPIEntry>* apiEntries;
    int temperatureSelector = -1;
    int coreReferenceClock = -1;    // kHz
    int memoryReferenceClock = -1;  // kHz
    int memorySize = -1;            // MB
    int memoryType = -1;
    char memoryVendor[128] = {};
    int memoryBusWidth = -1;        // bits
    float temperatureOffset = -1.0f;
    CPerformanceLevel* levels;      // levelCount + 1 entries
    int levelCount = 1;
    int currentLevel = -1;
    CMemoryIOSpace* registerWindow = nullptr;  // the root owns both windows
    CMemoryIOSpace* secondWindow = nullptr;

private:
    void UpdateFrom(_stAPIEntry* entry);
};
