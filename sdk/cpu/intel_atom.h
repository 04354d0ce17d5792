// The family objects of Intel's low-power and many-core lines: the first
// Atom cores (Bonnell: Silverthorne and Diamondville to Cedarview and
// Cloverview), Silvermont and Airmont (Bay Trail, Avoton, Cherry Trail,
// Braswell, Spreadtrum's SC9853I), Goldmont and Goldmont Plus (Apollo Lake,
// Denverton, Gemini Lake), the later small cores on the Goldmont object
// (Tremont: Snow Ridge, Elkhart Lake, Jasper Lake; Gracemont: Alder Lake-N)
// and Knights Landing. Silvermont is the full object; Goldmont differs from
// it in a few details that are data (IntelAtomGeneration) and adds a bus
// clock measurement. The naming rooms are intel_atom_naming.cpp.
#pragma once

#include <cstdint>

#include "sdk/cpu/cpu_infos.h"

class CCPUThread;

// The package-sensor slot of the graphics temperature.
constexpr int kSlotGTTemperature = 2;

// How a generation turns the RAPL unit register (MSR 0x606) into joules.
enum class AtomEnergyUnit {
    Microjoules,  // 2^(bits 12:8) microjoules; 32 uJ without the register
    Binary,       // 1 / 2^(bits 12:8) J; 2^-16 J without the register
};

// How a generation reads its package power information (MSR 0x614).
enum class AtomTdpUnits {
    EighthWatts,   // TDP bits 14:0 / 8 W; minimum and maximum whole watts (bits 30:19, 46:35)
    PowerDivisor,  // each field / 2^(0x606 bits 3:0) W (a divisor of 8 without the register)
};

// Where the time-stamp clock of the core-clock measurement comes from.
enum class AtomTscSource {
    Measured,  // the record's measurement of the time-stamp clock
    Driver,    // the driver's known clock of MSR 0x10
};

// The difference table of the Silvermont and Goldmont objects: one row per
// generation.
struct IntelAtomGeneration {
    const char* name;
    bool readsRatioLimits;           // MSR 0x1AD read and kept before 0x66C
    const uint32_t* keptRegisters;   // read and kept after the stock clock
    int keptCount;
    AtomEnergyUnit energyUnit;
    AtomTdpUnits tdpUnits;
    bool gtPower;                    // a "GT" power sensor on MSR 0x641
    int ratedBusClock;               // MHz; 0: from MSR 0xCD bits 2:0
    const int* brandClocks;          // "N.NNGHz" texts of the brand string, in the order tested
    int brandClockCount;
    int coreOffsetDefault;           // core sensor offset without MSR 0x1A2
    bool thermalFlags;               // status and log bits into the record and the alarm bits
    bool gtTemperature;              // the graphics temperature through the host bridge
    AtomTscSource tscSource;
    int coreClockWindowUs;           // 0: 25000 ticks of the performance timer
};

extern const IntelAtomGeneration kIntelSilvermontAtom;
extern const IntelAtomGeneration kIntelGoldmontAtom;

// One turbo ratio: the ratio allowed with `activeCores` active cores.
struct AtomTurboRatio {
    int ratio = -1;
    int activeCores = -1;
};

class Intel_Silvermont_Infos : public CCPUInfos {
public:
    Intel_Silvermont_Infos();

    int ClearThermalLog() override;
    void ReadCaches(CCPUThread* thread) override;  // the vendor object's
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;    // the naming room
    float GetMultiplier(CCPUThread* thread) override;
    float UpdateTemperatures(CCPUThread* thread) override;
    float UpdatePower(CCPUThread* thread) override;
    float MeasureCoreClock(CCPUThread* thread) override;

    // Initialize's steps: platform id, mobile and engineering-sample flags,
    // ratios and the package code; the rated bus clock and the stock clock.
    void ReadPlatform(CCPUThread* thread);
    void SetStockClock(CCPUThread* thread);
    // The energy samplers of the package (MSR 0x611), the cores (0x639) and
    // the graphics (0x641): watts since the previous sample, -1.0 while none
    // can be computed.
    float UpdatePackagePower(CCPUThread* thread);
    float UpdateIACoresPower(CCPUThread* thread);
    float UpdateGTPower(CCPUThread* thread);

    const IntelAtomGeneration& generation;
    double energyUnit = -1.0;   // joules per count
    double powerDivisor = -1.0; // counts per watt of MSR 0x614
    int maximumPower = -1;      // W
    int minimumPower = -1;      // W
    int turboCapable = 0;
    int turboEnabled = 0;
    int maxNonTurboRatio = -1;
    int singleCoreTurboRatio = -1;
    AtomTurboRatio turboRatios[8];

protected:
    Intel_Silvermont_Infos(CPU_CLASS classCode, const IntelAtomGeneration& generation);

private:
    void ReadTurbo(CCPUThread* thread);
    void ReadPowerUnits(CCPUThread* thread);
    void AddPowerSensors(CCPUThread* thread);
    void ReadPowerInfo(CCPUThread* thread);
    void AddTemperatureSensors(CCPUThread* thread);
    // The graphics temperature through the message registers of the host
    // bridge; nothing on a board without an Intel host bridge.
    void UpdateGTTemperature(CCPUThread* thread);
};

class Intel_Goldmont_Infos : public Intel_Silvermont_Infos {
public:
    Intel_Goldmont_Infos();

    int ClearThermalLog() override;  // the base answer: no log clearing
    void Identify(CCPUThread* thread) override;
    // The bus clock from APERF and MPERF over 10 ms against the ratio;
    // -1.0 when the ratio changed or a reading failed.
    float MeasureBusClock(CCPUThread* thread) override;
};

class Intel_Bonnell_Infos : public CCPUInfos {
public:
    Intel_Bonnell_Infos();

    void ReadCaches(CCPUThread* thread) override;  // the vendor object's
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;
    float UpdateTemperatures(CCPUThread* thread) override;  // the shared digital thermal sensor
    float MeasureCoreClock(CCPUThread* thread) override;

    void ReadPlatform(CCPUThread* thread);
    void SetStockClock(CCPUThread* thread);

    int xe = 0;                  // MSR 0x198 bit 31 as the control read it
    int noRatioStockClock = 0;   // MSR 0xCE bit 63
};

class Intel_KNL_Infos : public CCPUInfos {
public:
    Intel_KNL_Infos();

    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
};
