// One processor package as a device of the root's device list. The
// application, the chipset code and the hardware monitors read a package
// through these getters; each answers from the package's first
// logical-processor record or from its n-th core, and gives its default
// (empty text, -1, -1.0 or 0) while the package has no record.
//
// The getters and Update are virtual so that a stand-in package can answer
// in place of a detected one, as the query tests do.
#pragma once

#include "sdk/core/device.h"
#include "sdk/core/list.h"

class CCacheDescriptor;

class CProcessor : public CCompositeDevice {
public:
    // processorIndex: the order in which the package was met (the key of
    // CCPUInterface::GetProcessor); packageId: -1 until known.
    explicit CProcessor(int processorIndex = 0, int packageId = -1);
    // Deletes the cache list (items only: the records own the descriptors).
    ~CProcessor() override;

    // ---------------------------------------------------------- identity
    const char* GetName() override;  // "" without a record
    virtual const char* GetCodeName();
    virtual const char* GetCoreStepping();
    // The package's own copy of the brand string, taken on first use.
    virtual const char* GetSpecification();
    // The socket or slot name of the package code; "" for an unknown code.
    virtual const char* GetPackage();
    virtual int GetClassCode();  // CPU_CLASS, -1 without a record
    virtual int IsEngineeringSample();
    virtual float GetTechnology();  // micrometres, -1.0 unknown
    virtual int GetBrandId();
    virtual int GetBaseFamily();
    virtual int GetBaseModel();
    virtual int GetStepping();
    virtual int GetFamily();  // combined family
    virtual int GetModel();   // combined model
    // The first record's flag for a CPU_FEATURE id (16 is x86-64); 0 for an
    // id without a flag.
    virtual int IsInstructionSetSupported(int feature);

    // ---------------------------------------------------------- structure
    virtual int GetCoreCount();    // 0 without cores
    virtual int GetThreadCount();  // logical-processor records
    // The first entry of the cache list with that level and type, or null.
    CCacheDescriptor* FindCache(int level, int type) const;
    // The number of instances of that cache in the package.
    int CountCaches(int level, int type) const;

    // ---------------------------------------------------------- clocks (MHz)
    virtual float GetCoreFrequency(int core);
    virtual float GetCoreMultiplier(int core);
    virtual float GetCoreMinMultiplier(int core);
    virtual float GetCoreMaxMultiplier(int core);
    // The bus clock times the first record's bus multiplier.
    virtual float GetRatedBusFrequency();
    virtual int GetStockCoreFrequency();

    // Brings the cores' clocks and the package sensors up to date; run by
    // CCPUInterface::UpdateProcessors after it handed over the bus clocks.
    virtual void Update(int flags);

    int processorIndex;
    int packageId;
    // One entry per cache instance, so a descriptor shared by two cores of
    // a four-core package is listed twice. References.
    CTList<CCacheDescriptor>* cacheList;
    char specification[256] = {};
    char packageName[128] = {};
    float measuredBusClock = -1.0f;
    float busClock = -1.0f;
};
