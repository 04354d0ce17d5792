// The record of one logical processor: the common store that its
// information objects fill and that the topology, the monitoring threads and
// the package getters read. Live values are asked through the record, which
// asks its information levels in a fixed order (third, family, vendor).
#pragma once

#include <cstdint>

#include "sdk/core/list.h"
#include "sdk/cpu/cpu_class.h"

class CCPUInfos;
class CCacheDescriptor;
class CCounter;
class CIOSpace;
class CSensor;
class CTSCCounter;
class FIDVID_Control;
class MSR_Register;
class PAL_Procedure;

// The feature tests, in the order the record runs them; a flag's number
// is its position (1 first).
constexpr int kFeatureFlagCount = 26;

class CCPUThread {
public:
    CCPUThread();
    // Deletes the cache descriptors, the MSR records, the three information
    // levels and the three counters; sensors, the TSC timer and the APIC
    // window belong to the root.
    virtual ~CCPUThread();
    CCPUThread(const CCPUThread&) = delete;
    CCPUThread& operator=(const CCPUThread&) = delete;

    // Identifies the processor on the calling thread, which is bound to it:
    // the identification words, the feature flags, the local APIC, and the
    // vendor-level object chosen by the vendor string. 1.
    virtual int Identify();
    // Release of every installed level, when a monitoring thread ends.
    virtual void Release();
    // MHz of a processor without a time-stamp counter, by a timed loop of
    // instructions of a known cycle count; -1.0 when it cannot be measured.
    virtual float MeasureClock();
    // A hook run after the first measurements; nothing by default.
    virtual void Update();

    // ---------------------------------------------------- install protocol
    // Refuse (0) an object of the wrong level; otherwise take its class
    // code, delete the object installed before at that level, store it and
    // run its Initialize, ReadCaches and Identify with this record; 1.
    int InstallVendorInfos(CCPUInfos* infos);
    int InstallFamilyInfos(CCPUInfos* infos);
    CCPUInfos* GetVendorInfos() const { return vendorInfos; }
    CCPUInfos* GetFamilyInfos() const { return familyInfos; }

    // ---------------------------------------------------- queries over the levels
    // The first answer above 0; otherwise the last answer obtained; -1.0
    // with no level.
    float GetMultiplier();
    float UpdateTemperatures();
    float UpdatePower();
    float MeasureCoreClock();
    float MeasureBusClock();
    int UpdateMisc();  // 1 as soon as one level answers nonzero
    // The first answer other than -1; otherwise the record's own count. The
    // topology divides by these, so a count the hardware gave as 0 (a
    // hypervisor's leaf, a corrupt dump) answers 1.
    int GetCoreCount();
    int GetLogicalCount();
    FIDVID_Control* GetFIDVIDControl();
    // Package sensor slot `slot`, numbered 1 to 16 as the families and the
    // topology name them; the array holds slot n at index n - 1.
    CSensor*& PackageSensor(int slot) { return packageSensors[slot - 1]; }
    CSensor* PackageSensor(int slot) const { return packageSensors[slot - 1]; }

    // Stores at the history position while it is below 10, then advances it
    // (after 9 back to 0); answers the old position.
    int AddMultiplierHistory(float multiplier);

    // ---------------------------------------------------- clocks (MHz)
    // The time-stamp clock: the driver's measurement when the processor has
    // model-specific registers and it answers, else 10 ms of the
    // performance counter; MeasureClock without a time-stamp counter.
    float MeasureTSCClock();
    float MeasureTSCWithDriver();
    float MeasureTSCWithPerformanceCounter();
    // The exact value of the rated bus clock in whole MHz (133 -> 133.34);
    // -1.0 for a value without a row.
    float GetExactRatedBusClock() const;

    // Finds the local APIC: x2APIC mode, or a 4 KB window on its registers.
    void SetupLocalAPIC();
    void ReadTopologyLeaves();

    // ---------------------------------------------------- caches
    CCacheDescriptor* FindCache(int level, int type) const;
    CCacheDescriptor* FindCacheByLevel(int level) const;
    // The descriptor of that level and type, created and appended when
    // missing.
    CCacheDescriptor* FindOrAddCache(int level, int type);
    int GetL2CacheSize() const;  // KB, 0 without a level-2 descriptor
    int GetL3CacheSize() const;

    // ---------------------------------------------------- model-specific registers
    // A fresh read of the register through the record's cache; null when it
    // cannot be read (nothing new is cached then).
    MSR_Register* GetMSR(int index);
    MSR_Register* FindMSR(int index) const;

    // ---------------------------------------------------- features
    // Runs the 26 feature tests into the feature flags (and leaf 7 EBX).
    void RunFeatureTests();
    // The flag of a CPU_FEATURE id; 0 for an id without one.
    int IsInstructionSetSupported(int feature) const;

    // ---------------------------------------------------- texts
    // Texts from the hardware are copied as text, never read as a format.
    void SetName(const char* text);
    void SetBrandString(const char* text);
    void SetCodeName(const char* text);
    void SetRevision(const char* text);

    // ---------------------------------------------------- fields
    CCPUInfos* vendorInfos = nullptr;  // owned
    CCPUInfos* familyInfos = nullptr;  // owned
    CCPUInfos* thirdInfos = nullptr;   // owned; asked first, filled by nothing
    CIOSpace* apicWindow = nullptr;    // root-owned
    CTList<MSR_Register>* msrCache;    // owned with its elements
    int apicId = 0;
    int processorNumber = -1;
    int packageId = 0;
    int coreId = 0;
    int smtId = 0;
    int reportedCoreId = 0;
    int nodeId = -1;
    int complexId = -1;
    int threadIndex = 0;
    int coreNumber = 0;
    CTList<CCacheDescriptor>* cacheList;  // owned with its elements
    int logicalPerPackage = 1;
    int coresPerPackage = 1;
    int nodesPerProcessor = -1;
    char vendorString[128] = {};
    char name[128] = {};
    char brandString[128] = {};
    char codeName[128] = {};
    char revision[128] = {};
    int namingFlag = -1;
    CPU_CLASS classCode = 0;
    uint32_t maxStandardLeaf = 0;
    uint32_t maxExtendedLeaf = 0;
    int brandId = 0;
    int packageCode = -1;
    int platformId = -1;
    int baseFamily = -1, baseModel = -1, stepping = -1;
    int family = -1, model = -1;  // combined
    int signature = -1;
    int stockClock = -1;    // MHz
    int maximumClock = -1;  // MHz
    int ratedBusClock = -1; // MHz
    uint32_t leaf1Ebx = 0, leaf1Ecx = 0, leaf1Edx = 0;
    uint32_t extLeaf1Ebx = 0, extLeaf1Ecx = 0, extLeaf1Edx = 0;
    uint32_t leaf7Ebx = 0;
    int hasIdentificationInstruction = 0;
    int hasFPU = 0, hasTSC = 0, hasMSR = 0, hasAPIC = 0;
    int x2apicMode = 0;
    int engineeringSample = 0, hyperThreading = 0, mobile = 0, virtualisation = 0;
    int noExecute = 0;
    int unknownModel = 0;
    int performanceRating = -1;
    float technology = -1.0f;  // micrometres
    int busMultiplier = -1;
    int microcodeRevision = -1;
    float currentMultiplier = -1.0f, maxNonTurboRatio = -1.0f, maxTurboRatio = -1.0f, minRatio = -1.0f;
    float highestMultiplier = -1.0f;
    float tdp = -1.0f;    // W
    float tjMax = -1.0f;  // degrees Celsius
    float thermalOffset = 0.0f;
    int apicPackageShift = -1;
    int flagsCopy = 0;
    int featureFlags[kFeatureFlagCount] = {};
    float cyclesPerAAM = -1.0f;
    CTSCCounter* tscTimer = nullptr;  // root-owned
    CCounter* idleCounter;            // owned
    CCounter* kernelCounter;
    CCounter* userCounter;
    CSensor* coreTemperatureSensor = nullptr;  // root-owned
    CSensor* packageSensors[16] = {};          // root-owned; slot n at n - 1 (PackageSensor)
    CSensor* utilisationSensor = nullptr;
    CSensor* clockSensor = nullptr;
    CSensor* effectiveClockSensor = nullptr;
    float multiplier = -1.0f;
    float familyClock = -1.0f;
    float effectiveClock = -1.0f;
    float measuredClock = -1.0f;
    float temperature = -1.0f;
    int historyPosition = 0;
    float multiplierHistory[10] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    int configurableTdpLevel = -1;
    int coreThermalStatus = -1, coreThermalLog = -1, packageThermalStatus = -1, packageThermalLog = -1;

private:
    int Install(CCPUInfos* infos, int level, CCPUInfos** slot);
    // The installed levels in query order.
    int Levels(CCPUInfos* out[3]) const;
    template <class Query>
    float FirstAboveZero(Query query);
};

// The record of an ARM processor: named from the registry's description.
class CCPUThread_ARM : public CCPUThread {
public:
    int Identify() override;
    // The stock clock the registry states; -1.0 when unknown.
    float MeasureClock() override;
};

// The Itanium record: its firmware calls are cached like MSRs.
class CCPUThread_IA64 : public CCPUThread {
public:
    CCPUThread_IA64();
    ~CCPUThread_IA64() override;
    int Identify() override;

    // The n-th identification register; null above the count or when none
    // was read.
    const uint64_t* GetIdentificationRegister(int n) const;

    // The first cached procedure with these arguments, or null.
    PAL_Procedure* FindPAL(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3) const;
    // A cached procedure is called again; a new one is cached only when its
    // call succeeds. Null when the call does not succeed.
    PAL_Procedure* CallPAL(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3);

    CTList<PAL_Procedure>* palCache;  // owned with its elements
    uint64_t* identificationRegisters = nullptr;  // owned; count + 1 entries
    int identificationCount = 0;
};
