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
class CCPUThread;
class CPowerSensor;
class CSensor;

// The smallest power of two not below n; 0 for 0.
int NextPowerOfTwo(int n);

// One core of a package: its records and the clock the refresh computes.
class CCPUCore {
public:
    explicit CCPUCore(int coreId = -1);
    virtual ~CCPUCore();
    CCPUCore(const CCPUCore&) = delete;
    CCPUCore& operator=(const CCPUCore&) = delete;

    CCPUThread* GetFirstThread() const;
    // Multiplier, clock and temperature from the first record.
    void Update(int flags);
    // The clock from bus clock and multiplier, else from the record's
    // clocks with a multiplier derived from them.
    void UpdateClock(CCPUThread* record);

    static constexpr int FLAG_BIG = 1;  // a big core of a hybrid processor

    int coreId;
    int flags = 0;
    CTList<CCPUThread>* threadList;  // references
    float clock = -1.0f;       // MHz
    float multiplier = -1.0f;
    float busClock = -1.0f;    // MHz
    float temperature = -1.0f; // degrees Celsius
    int historyPosition = 0;
    float clockHistory[10] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
};

// A core complex (cores sharing a level-3 cache) within a node.
class CCPUComplex {
public:
    explicit CCPUComplex(int id);
    virtual ~CCPUComplex();
    CCPUComplex(const CCPUComplex&) = delete;
    CCPUComplex& operator=(const CCPUComplex&) = delete;
    CCPUCore* FindCore(int coreId) const;

    int id;
    CTList<CCPUCore>* coreList;  // references
};

// A node (a die with its own memory controller) within a package.
class CCPUNode {
public:
    explicit CCPUNode(int id);
    virtual ~CCPUNode();  // deletes its complexes
    CCPUNode(const CCPUNode&) = delete;
    CCPUNode& operator=(const CCPUNode&) = delete;
    CCPUComplex* FindComplex(int complexId) const;

    int id;
    CTList<CCPUComplex>* complexList;  // owned
};

class CProcessor : public CCompositeDevice {
public:
    // processorIndex: the order in which the package was met (the key of
    // CCPUInterface::GetProcessor); packageId: -1 until known.
    explicit CProcessor(int processorIndex = 0, int packageId = -1);
    // Deletes the nodes and the reference lists (the records own the cache
    // descriptors, the interface the cores and records).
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
    // The first record, looked up once and kept; null without one.
    virtual CCPUThread* GetFirstThread();
    CCPUCore* FindCore(int coreId) const;
    CCPUCore* GetCore(int n) const;  // 0-based
    CCPUNode* FindNode(int id) const;
    // The number of big cores (a hybrid's cores of the higher turbo ratio),
    // appended to `out` when given.
    int CountBigCores(CTList<CCPUCore>* out);
    // 1 when every bit of `mask` is set in the first record's class code.
    virtual int MatchClassCode(int mask);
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
    CTList<CCPUNode>* nodeList = nullptr;  // owned with its nodes; null until a record has a node
    CTList<CCPUCore>* coreList;            // references
    CTList<CCPUThread>* threadList;        // references
    CCPUThread* firstThread = nullptr;
    // One entry per cache instance, so a descriptor shared by two cores of
    // a four-core package is listed twice. References.
    CTList<CCacheDescriptor>* cacheList;
    char specification[256] = {};
    char packageName[128] = {};
    float measuredBusClock = -1.0f;
    float busClock = -1.0f;
    CSensor* utilisationSensor = nullptr;  // "Processor"; root-owned
    CSensor* coresPowerSensor = nullptr;   // "Cores"; root-owned

private:
    CCPUThread* First();
};
