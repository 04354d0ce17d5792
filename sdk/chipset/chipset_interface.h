// The chipset interface with its bridge records and the memory-controller
// record. The bridges are named by the chipset detection; until it is built
// the interface initialises with no bridges and an all-unknown record.
#pragma once

#include "sdk/core/interface.h"
#include "sdk/core/list.h"

class CPCIDevice;
class CCacheDescriptor;

// One PCI host bridge. The texts start as the raw ids ("ID%04X", "%02X") so
// that an unrecognised bridge still shows what it is; empty without a device.
class CNorthBridge {
public:
    explicit CNorthBridge(CPCIDevice* device = nullptr);
    virtual ~CNorthBridge() {}

    CPCIDevice* device;  // owned by the root
    char vendor[64] = {};
    char model[64] = {};
    char revision[16] = {};
    int eccReported = 0;
    int hostClockCode = -1;
    int eccCapable = -1;
};

// The ISA/LPC bridge.
class CSouthBridge {
public:
    explicit CSouthBridge(CPCIDevice* device = nullptr);
    virtual ~CSouthBridge() {}

    CPCIDevice* device;  // owned by the root
    char vendor[64] = {};
    char model[64] = {};
    char revision[16] = {};
    int ioBase = -1;
};

// The memory controller's settings: every integer -1, every float -1.0 and
// both texts empty until a reader decodes them.
class CMemoryInfo {
public:
    CMemoryInfo() {}
    virtual ~CMemoryInfo() {}

    int memoryType = -1;   // MEMORY_TYPE
    int memorySize = -1;   // MB; written by the application after the scan
    float dramBusRatio = -1.0f;
    float dramBusOffset = -1.0f;
    int coreClockDivisor = -1;
    float casLatency = -1.0f;
    int rcd = -1;
    int rp = -1;
    int ras = -1;
    int rc = -1;
    int rfc = -1;
    int rdramTiming = -1;
    int rdramDelay = -1;
    int idleTimer = -1;
    int commandRate = -1;
    int auxTiming1 = -1;
    int auxTiming2 = -1;
    int auxTiming3 = -1;
    int auxTiming4 = -1;
    int readBurst = -1;
    int writeBurst = -1;
    float dramClock = -1.0f;  // MHz
    float uncoreMultiplier = -1.0f;
    float controllerMultiplier = -1.0f;
    int memClockCode = -1;
    int bankInterleave = -1;
    int channels = -1;
    int channelMode = -1;
    char eccText[32] = {};
    char ratioText[32] = {};
    int eccEnabled = 0;
    float maxDRAMClock = -1.0f;
    int dramClockDirect = 0;
};

class CChipsetInterface : public CInterface {
public:
    explicit CChipsetInterface(int flags);
    ~CChipsetInterface() override;
    // Identifies the bridges through the root's PCI interface; 1 in every
    // case, also without a PCI interface, so the factory always keeps it.
    int Init() override;
    void Close() override;

    // With CHIPSET_FLAG_REFRESH: identifies the north bridges again. 1.
    int Refresh();

    CMemoryInfo* GetMemoryInfo() const { return memoryInfo; }
    CNorthBridge* GetNorthBridge() const { return mainNorthBridge; }
    CSouthBridge* GetSouthBridge() const { return southBridge; }
    CCacheDescriptor* GetExternalCache() const { return externalCache; }

    int flags;
    CTList<CNorthBridge>* northBridges;  // owned with its elements
    CNorthBridge* mainNorthBridge = nullptr;
    CSouthBridge* southBridge = nullptr;  // owned
    CMemoryInfo* memoryInfo;              // owned
    // The board-level cache an early chipset reader found; owned, null when
    // none was found.
    CCacheDescriptor* externalCache = nullptr;
};
