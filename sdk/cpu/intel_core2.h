// The family objects of Intel's front-side-bus cores of family 6 after the
// P6: the Core 2 generation (65 nm Merom, Conroe, Woodcrest, Kentsfield,
// Clovertown, Tigerton, Conroe-L; 45 nm Penryn, Wolfdale, Yorkfield,
// Harpertown, Dunnington; the Vermillion embedded part), and before it the
// Pentium M (Banias, Dothan) and the Core Solo and Core Duo (Yonah). Their
// naming trees are intel_core2_naming.cpp and intel_mobile.cpp.
#pragma once

#include <cstdint>

#include "sdk/cpu/cpu_infos.h"

class CCPUThread;

class Intel_Core_2_Infos : public CCPUInfos {
public:
    Intel_Core_2_Infos();

    void ReadCaches(CCPUThread* thread) override;  // the vendor object's
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;    // intel_core2_naming.cpp
    float GetMultiplier(CCPUThread* thread) override;
    float UpdateTemperatures(CCPUThread* thread) override;
    float MeasureCoreClock(CCPUThread* thread) override;
    float MeasureBusClock(CCPUThread* thread) override;

    // Initialize's steps: platform id, engineering-sample flag, package,
    // TDP; the rated bus clock and the stock clock.
    void ReadPlatform(CCPUThread* thread);
    void SetStockClock(CCPUThread* thread);
    // The TjMax of the core sensor; `initializing` adds the one rule only
    // the first pass knows (the low-voltage Harpertown L5420 at 70).
    float TjMax(CCPUThread* thread, bool initializing) const;

    int serverPlatform = 0;     // a server socket, or a brand string that names a Xeon
    int xe = 0;                 // MSR 0x198 bit 31 as the control read it
    int noRatioStockClock = 0;  // MSR 0xCE bit 63
    int multiplierHidden = 0;   // MSR 0xEE bit 27
};

// Pentium M and Celeron M (Banias, Dothan).
class Intel_Mobile_Infos : public CCPUInfos {
public:
    Intel_Mobile_Infos();

    void ReadCaches(CCPUThread* thread) override;
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;
    float MeasureCoreClock(CCPUThread* thread) override;
};

// Core Solo and Core Duo with their Celeron, Pentium and Xeon LV parts (Yonah).
class Intel_Core_Infos : public CCPUInfos {
public:
    Intel_Core_Infos();

    void ReadCaches(CCPUThread* thread) override;
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;
    float UpdateTemperatures(CCPUThread* thread) override;
    float MeasureBusClock(CCPUThread* thread) override;
};

// The rate in MHz of performance counter 0 (MSR 0xC1) counting the event
// that `eventSelect` (the low dword of event select 0, MSR 0x186, without
// the enable bit) names, against the ACPI power-management timer. Both
// registers are put back whatever the outcome: other software may count
// with them. -1.0 without the driver or the timer, or when the
// measurement fails or counts nothing.
float MeasureIntelEventRate(uint32_t eventSelect);
