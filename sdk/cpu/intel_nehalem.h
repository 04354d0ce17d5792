// The Nehalem and Westmere family object (family 6 models 0x1A, 0x1E, 0x1F,
// 0x25, 0x2C, 0x2E, 0x2F): turbo, ratio, TDP and TDC facts from the
// model-specific registers, the uncore PCI functions of the package on the
// last buses and the enhanced configuration window that MSR 0x300 states,
// the QPI ratio, and the name by model, platform id, counts, caches, clocks
// and those facts. The monitoring slots give the ratio of IA32_PERF_STATUS,
// the digital thermal sensor and a package power estimated from TDP, TDC
// and the ratio; these parts have no energy counters.
#pragma once

#include "sdk/core/list.h"
#include "sdk/cpu/cpu_infos.h"
#include "sdk/cpu/intel_naming.h"

class CDevice;

class Intel_Nehalem_Infos : public CCPUInfos {
public:
    Intel_Nehalem_Infos();

    void ReadCaches(CCPUThread* thread) override;  // the vendor object's
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    // The ratio of IA32_PERF_STATUS; 0.0 when it is above the maximum
    // non-turbo ratio or that is unknown, so the clock is measured instead.
    float GetMultiplier(CCPUThread* thread) override;
    float UpdateTemperatures(CCPUThread* thread) override;
    // An estimate: the share of TDC x core voltage that scales with the
    // cube of the ratio, plus the rest of the TDP.
    float UpdatePower(CCPUThread* thread) override;
    float MeasureCoreClock(CCPUThread* thread) override;  // the Sandy Bridge fixed-counter measurement
    // The time-stamp rate over the maximum non-turbo ratio.
    float MeasureBusClock(CCPUThread* thread) override;

    // Engineering-sample flag, maximum non-turbo ratio, platform id, package
    // code and mobile flag.
    void ReadPlatform(CCPUThread* thread);
    // The rated bus clock (133 MHz) and the stock clock: the brand string's
    // text, else the maximum non-turbo ratio.
    void SetStockClock(CCPUThread* thread);
    // The uncore functions of this thread's package, found once; the list
    // holds root-owned devices. Null without a PCI interface.
    CTList<CDevice>* GetUncoreDevices(CCPUThread* thread);

    int unlocked = 0;              // MSR 0xCE bit 28 or 29: programmable ratio or TDP limits
    int turboCapable = 0;
    int turboEnabled = 0;          // MSR 0x1A0 bit 38 clear
    int tdcLimit = -1;             // A
    int maxNonTurboRatio = -1;
    int singleCoreTurboRatio = -1;
    int minimumRatio = -1;
    int lastBusNumber = -1;        // the uncore of package p is on bus lastBusNumber - p
    int maxTurboClock = -1;        // MHz
    int uncoreVariant = -1;        // 1 with a Xeon 5600 QPI link 0, 2 with a link 1

private:
    void ReadTurbo(CCPUThread* thread);
    void ReadRatios(CCPUThread* thread);
    void ReadPowerLimits(CCPUThread* thread);
    void MapConfigWindow(CCPUThread* thread);
    void AddCoreTemperatureSensor(CCPUThread* thread);
    void ReadQpiRatio(CCPUThread* thread);
};

// The naming rows of the seven models, walked first match.
extern const IntelNamingRow kNehalemNames[];
extern const int kNehalemNameCount;
