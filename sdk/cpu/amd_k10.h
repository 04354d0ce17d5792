// The family objects of AMD families 10h to 16h: K10 (Barcelona to Thuban,
// and the family 11h Griffin), K12 (Llano), K14 (Zacate, Ontario), K15
// (Bulldozer to Stoney Ridge) and K16 (Kabini, Mullins). They share one plan:
// the brand fields of leaf 0x80000001, the node's north bridge reached
// through its extended configuration space, the P-state control, boost
// states, stock clock and TDP. The classes differ in node ids, naming and
// sensors; their tables are in amd_k10.cpp, their naming in
// amd_k1x_naming.cpp.
#pragma once

#include <cstdint>

#include "sdk/core/list.h"
#include "sdk/cpu/amd_nodes.h"
#include "sdk/cpu/cpu_infos.h"

class AMD_K10_ECS_RegisterSpace;
class CSensor;

// One package-code row: for a family, a model range and a package type
// (leaf 0x80000001 EBX bits 31:28), the package code. First match wins.
struct K10PackageRow {
    int family;
    int firstModel, lastModel;
    int packageType;
    int packageCode;
};

// What the plan's steps need to know of a class.
struct K10PlanRules {
    const AmdNodeSearch* nodes;
    int nodeCount;
    int busFunctions[2];     // function-0 ids whose F0x88 gives the HyperTransport multiplier; 0 ends
    int nbFunctions[5];      // function-3 ids that get the north-bridge space; 0 ends
    const K10PackageRow* packages;
    int packageCount;
    bool sampleByBrand;      // "Eng Sample" in the brand string; else NN = 0 marks a sample
    bool sameRatioNoNominal; // P0 to P2 on one ratio: the nominal state is unknown
    int busClock;            // rated bus clock, MHz (K15 differs by group)
};

class CK10Infos : public CCPUInfos {
public:
    CK10Infos(CPU_CLASS classCode, const K10PlanRules& rules);
    ~CK10Infos() override;

    // Initialize's steps in order; the classes fill in the steps that differ.
    void Initialize(CCPUThread* thread) override;
    // The current multiplier of the control, doubled on the APU groups of
    // family 15h.
    float GetMultiplier(CCPUThread* thread) override;
    float MeasureCoreClock(CCPUThread* thread) override;

    // The node's functions, filled once.
    CTList<CDevice>* GetNodeDevices(CCPUThread* thread);
    // Top and nominal multipliers, the stock and rated bus clock.
    virtual void ReadStockClock(CCPUThread* thread);

    // A north-bridge register FnxRRR through the node's extended space.
    int ReadNB(int function, int reg, uint32_t* value);
    int WriteNB(int function, int reg, uint32_t value);
    // One value behind the host bridge's index/data pair D0F0xB8/D0F0xBC,
    // with the index register given back whatever the data read gave. Only
    // on an AMD host bridge: elsewhere 0xB8 is a register of its own.
    static int ReadIndexedNB(uint32_t index, uint32_t* value);

    AMD_K10_ECS_RegisterSpace* northBridge = nullptr;  // root-owned
    int packageType = -1;       // leaf 0x80000001 EBX bits 31:28
    int brandNumber = -1;       // NN, bits 10:4
    int brandString1 = -1;      // bits 14:11
    int brandString2 = -1;      // bits 3:0
    int brandPage = -1;         // bit 15
    int nc = -1;                // leaf 0x80000008 ECX bits 7:0
    int coreIdSpan = -1;        // 2^(ECX bits 15:12) when nonzero
    int cores = -1;             // cores per processor from F3xE8 (K10), else NC + 1
    int tdpCurrentTerm = -1;    // cores x the current of the TDP P-state (K10, K12)
    int tdpLimit = -1;          // W (K15, K16)
    int boostStateCount = -1;   // F4x15C bits 4:2
    float nominalMultiplier = -1.0f;
    float topMultiplier = -1.0f;

protected:
    // The multiplier of the P-state at `index` of the control's table, as
    // this class counts it; -1.0 when there is none.
    float PStateMultiplier(CCPUThread* thread, int index);
    // K15's APU groups count their multipliers twice (100 MHz reference).
    virtual float MultiplierScale(const CCPUThread*) const { return 1.0f; }
    virtual int BusClock(const CCPUThread*) const { return rules_.busClock; }
    // Initialize's steps that differ by class.
    virtual FIDVID_Control* CreateControl(CCPUThread* thread) = 0;
    virtual void ReadLeaves(CCPUThread* thread);
    virtual void ReadBoostStates(CCPUThread* thread);
    virtual void ReadTdp(CCPUThread*) {}
    virtual bool PrimesSensors() const { return true; }
    // The first node function with one of the ids whose register `reg`
    // reads; null when none does.
    CDevice* ReadNodeFunction(CCPUThread* thread, const int* ids, int count, int reg, uint32_t* value);
    // Sets (creating on first use) a package sensor of the thread.
    template <class Sensor>
    CSensor* SetPackageSensor(CCPUThread* thread, int slot, int channel, int role, const char* name, float value,
                              int raw = -1);
    // The family 10h and 12h power: cores x current x voltage of the current
    // P-state into the "Package" power sensor.
    float PStatePower(CCPUThread* thread);
    // F3xA4 bits 31:21 in 1/8 degree of the first north-bridge function
    // that reads, into the thread's core temperature sensor.
    float CoreTemperature(CCPUThread* thread);
    // The TDP from F4x1B8 and F5xE8 and the shared-cache rule of F5x80
    // (families 15h and 16h).
    void ReadApmTdp(CCPUThread* thread);
    // F5x158/F5x15C: the core and uncore rails' SVI telemetry.
    float ReadSviTelemetry(CCPUThread* thread, uint32_t limits);

    const K10PlanRules& rules_;
};

class AMD_K10_Infos : public CK10Infos {
public:
    AMD_K10_Infos();
    ~AMD_K10_Infos() override;

    // Would disable the cores of F3x190 not in the mask; nothing calls it,
    // and a mistaken write takes cores off line until the next reset, so it
    // answers 0 and writes nothing.
    int SetActiveCoreMask(int mask) override;
    void Identify(CCPUThread* thread) override;
    float UpdateTemperatures(CCPUThread* thread) override;
    float UpdatePower(CCPUThread* thread) override;
    float MeasureCoreClock(CCPUThread* thread) override;
    void ReadStockClock(CCPUThread* thread) override;

    // A boost state of F4x1E0-F4x1F0.
    struct BoostState {
        int frequency = -1;
        int ratioCode = -1;
        int vidCode = -1;
        int extra = -1;
    };
    BoostState boostTable[5];
    int boostEntries = 0;
    int unlocked = 0;          // the maximum-COF field of MSR 0xC0010071 is 0
    int maximumCOF = -1;       // its code (plus 8 on family 11h)
    int boostSupported = 0;    // leaf 0x80000007 EDX bit 9
    int aperfAvailable = 0;    // leaf 6 ECX bit 0
    float eventClock = -1.0f;  // MHz, by performance counter 0 in Initialize

protected:
    FIDVID_Control* CreateControl(CCPUThread* thread) override;
    void ReadLeaves(CCPUThread* thread) override;
    void ReadBoostStates(CCPUThread* thread) override;
    void ReadTdp(CCPUThread* thread) override;

private:
    // F4x1E0-F4x1F0 and F4x15C of the node, where its extended space is read.
    void ReadNodeBoostStates(CCPUThread* thread);
};

class AMD_K12_Infos : public CK10Infos {
public:
    AMD_K12_Infos();
    ~AMD_K12_Infos() override;
    void Identify(CCPUThread* thread) override;
    float UpdateTemperatures(CCPUThread* thread) override;
    float UpdatePower(CCPUThread* thread) override;

protected:
    FIDVID_Control* CreateControl(CCPUThread* thread) override;
    void ReadTdp(CCPUThread* thread) override;
};

class AMD_K14_Infos : public CK10Infos {
public:
    AMD_K14_Infos();
    ~AMD_K14_Infos() override;
    void Identify(CCPUThread* thread) override;

protected:
    FIDVID_Control* CreateControl(CCPUThread* thread) override;
    bool PrimesSensors() const override { return false; }
};

class AMD_K15_Infos : public CK10Infos {
public:
    AMD_K15_Infos();
    ~AMD_K15_Infos() override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;
    float UpdateTemperatures(CCPUThread* thread) override;
    float UpdatePower(CCPUThread* thread) override;
    void ReadStockClock(CCPUThread* thread) override;

protected:
    FIDVID_Control* CreateControl(CCPUThread* thread) override;
    float MultiplierScale(const CCPUThread* thread) const override;
    int BusClock(const CCPUThread* thread) const override;
    void ReadTdp(CCPUThread* thread) override { ReadApmTdp(thread); }
};

class AMD_K16_Infos : public CK10Infos {
public:
    AMD_K16_Infos();
    ~AMD_K16_Infos() override;
    void Identify(CCPUThread* thread) override;
    float UpdateTemperatures(CCPUThread* thread) override;
    float UpdatePower(CCPUThread* thread) override;

protected:
    FIDVID_Control* CreateControl(CCPUThread* thread) override;
    void ReadBoostStates(CCPUThread* thread) override;
    void ReadTdp(CCPUThread* thread) override { ReadApmTdp(thread); }
};

// The model groups of family 15h whose reference clock is 100 MHz.
bool IsK15ApuGroup(int model);
