// The chipset interface with its bridge records and the memory-controller
// record. Init finds the PCI host bridges and the first ISA/LPC bridge, has
// each host bridge named by its vendor's identification routine (which also
// runs the chipset's memory-controller reader on the one shared record) and
// works out the DRAM clock from the record and the processor clocks.
#pragma once

#include <cstdint>

#include "sdk/core/interface.h"
#include "sdk/core/list.h"

class CPCIDevice;
class CCacheDescriptor;
class CCPUInterface;

// One PCI host bridge. The texts start as the raw ids ("ID%04X", "%02X") so
// that an unrecognised bridge still shows what it is; empty without a device.
class CNorthBridge {
public:
    explicit CNorthBridge(CPCIDevice* device = nullptr);
    virtual ~CNorthBridge() {}

    // The ids of the configuration header: 0xFFFF (revision 0xFF) without a
    // device, which no identification table matches.
    int GetVendorID() const;
    int GetDeviceID() const;
    int GetRevisionID() const;
    // The 32 bits from byte offset `reg` on, low byte first, whatever the
    // alignment; 0xFFFFFFFF on failure or without a device. A reader that
    // wants the byte at 0x57 reads offset 0x57 and uses bits 7:0.
    uint32_t ReadConfig(int reg) const;
    // Writes all 32 bits at the offset, so a single bit is changed by
    // reading the dword first. 0 on failure or without a device.
    int WriteConfig(int reg, uint32_t value) const;

    CPCIDevice* device;  // owned by the root
    char vendor[64] = {};
    char model[64] = {};
    char revision[16] = {};
    int eccReported = 0;     // 1 once a reader decoded the error-checking mode
    int hostClockCode = -1;  // the host-bus clock code a reader decoded (its own meaning)
    int eccCapable = -1;     // integrated controllers: 1 when ECC can be used
};

// The ISA/LPC bridge.
class CSouthBridge {
public:
    explicit CSouthBridge(CPCIDevice* device = nullptr);
    virtual ~CSouthBridge() {}

    // As CNorthBridge::ReadConfig, through the PCI interface at the device's
    // location. The south bridge is never written.
    uint32_t ReadConfig(int reg) const;

    CPCIDevice* device;  // owned by the root
    char vendor[64] = {};
    char model[64] = {};
    char revision[16] = {};
    int ioBase = -1;  // power-management I/O base, where a routine finds one
};

// The memory controller's settings: every integer -1, every float -1.0,
// both texts empty and both flags 0 until a reader decodes them. Readers
// write only what they decode, and nothing clears the record between
// identifications.
class CMemoryInfo {
public:
    CMemoryInfo() {}
    virtual ~CMemoryInfo() {}

    // The DRAM clock in MHz from the reader's own clock, or from the bus
    // clock by the first clock input a reader set: ratio, offset, core
    // divisor. -1.0 when the inputs allow no rule.
    float ComputeDRAMClock(float busClock, float coreMultiplier) const;

    int memoryType = -1;            // MEMORY_TYPE
    int memorySize = -1;            // MB; written by the application after the scan
    float dramBusRatio = -1.0f;     // DRAM clock = bus clock x this
    float dramBusOffset = -1.0f;    // DRAM clock = bus clock + this (MHz, either sign)
    int coreClockDivisor = -1;      // DRAM clock = bus clock x core multiplier / this
    float casLatency = -1.0f;       // clocks; halves occur
    int rcd = -1;
    int rp = -1;
    int ras = -1;
    int rc = -1;
    int rfc = -1;
    int rdramTiming = -1;
    int rdramDelay = -1;
    int idleTimer = -1;             // clocks of idleness before open pages close
    int commandRate = -1;           // 1T, 2T, 3T
    int auxTiming1 = -1;
    int auxTiming2 = -1;
    int auxTiming3 = -1;
    int auxTiming4 = -1;
    int readBurst = -1;             // decimal digits: 444 is x-4-4-4, 3222 is 3-2-2-2
    int writeBurst = -1;
    float dramClock = -1.0f;        // MHz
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
    int dramClockDirect = 0;        // nonzero: dramClock is the reader's own value
};

class CChipsetInterface : public CInterface {
public:
    explicit CChipsetInterface(int flags);
    ~CChipsetInterface() override;
    // Finds and identifies the bridges and computes the DRAM clock; 1 in
    // every case, also without a PCI interface, so the factory keeps it.
    int Init() override;
    // Puts back the one register change identification makes (the i865/i875
    // memory-controller device).
    void Close() override;

    // With CHIPSET_FLAG_REFRESH: identifies every host bridge again and
    // recomputes the DRAM clock; without it nothing. 1.
    int Refresh();

    // Names one host bridge by its PCI vendor id (the north-bridge dispatch).
    void IdentifyNorthBridge(CNorthBridge* bridge);
    // Runs the close step of the bridge's vendor, which puts back what its
    // identification changed for the run.
    void CloseNorthBridge(CNorthBridge* bridge);
    // Names the ISA/LPC bridge by its vendor's device table (vendor, model
    // and, for some parts, the stepping text); once, from Init.
    void IdentifySouthBridge(CSouthBridge* bridge);

    // 1 when the main host bridge is an Intel i440FX, i440LX or i440BX and
    // processor 0 is a NetBurst or later processor (or of another vendor):
    // such a board runs a processor newer than its chipset.
    int IsI440HostWithNewerCPU(CCPUInterface* cpu) const;

    // The measured bus clock (MHz) of the processor interface, -1.0 without one.
    static float GetBusClock(CCPUInterface* cpu);
    // The current multiplier of core 0 of processor 0, -1.0 when unknown.
    static float GetCoreMultiplier(CCPUInterface* cpu);

    CNorthBridge* GetMainNorthBridge() const { return mainNorthBridge; }
    CSouthBridge* GetSouthBridge() const { return southBridge; }
    CMemoryInfo* GetMemoryInfo() const { return memoryInfo; }
    CCacheDescriptor* GetExternalCache() const { return externalCache; }
    // Takes ownership; replaces (and deletes) a descriptor kept before.
    void SetExternalCache(CCacheDescriptor* cache);

    int flags;
    CTList<CNorthBridge>* northBridges;  // owned with its elements, identification order
    CNorthBridge* mainNorthBridge = nullptr;  // an element of northBridges
    CSouthBridge* southBridge = nullptr;  // owned
    CMemoryInfo* memoryInfo;              // owned
    // The board-level cache an early chipset reader found; owned, null when
    // none was found.
    CCacheDescriptor* externalCache = nullptr;
    // Whether the i865/i875 memory-controller device was enabled when this
    // interface first identified the bridge (1 or 0), -1 until then; Close
    // puts that state back.
    int i865Device6State = -1;

private:
    void UpdateDRAMClock();
};
