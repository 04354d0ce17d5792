// The family objects of Intel's first generations with the identification
// instruction: the i486 (family 4), Pentium and Pentium MMX (family 5) and
// the P6 line from the Pentium Pro to the Pentium III (family 6 up to model
// 11). These parts name themselves by model and stepping alone, their
// multipliers are fixed or strapped at reset, and their first-level caches
// are facts of the model.
#pragma once

#include <cstdint>

#include "sdk/cpu/cpu_infos.h"
#include "sdk/cpu/intel_naming.h"

// A text a model gives some of its steppings (a revision, a name).
struct IntelSteppingText {
    int model;
    uint32_t steppings;  // Steppings(...)
    const char* text;
};

// The text of the first row of `model` whose steppings hold `stepping`, or
// null.
const char* FindIntelSteppingText(const IntelSteppingText* rows, int count, int model, int stepping);
template <int N>
const char* FindIntelSteppingText(const IntelSteppingText (&rows)[N], int model, int stepping) {
    return FindIntelSteppingText(rows, N, model, stepping);
}

// The i486 generation; the class keeps the family's old code name.
class Intel_P4_Infos : public CCPUInfos {
public:
    Intel_P4_Infos();
    void ReadCaches(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;
};

class Intel_P5_Infos : public CCPUInfos {
public:
    Intel_P5_Infos();
    void ReadCaches(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;
};

class Intel_P6_Infos : public CCPUInfos {
public:
    Intel_P6_Infos();
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    // The ratio strapped at reset (MSR 0x2A bits 25:22 and 27), by model.
    float GetMultiplier(CCPUThread* thread) override;

    int xeon = 0;  // bit 1 of the platform id

private:
    void ReadPlatformId(CCPUThread* thread);
    void ReadBusClock(CCPUThread* thread);
    // Stock clock := multiplier x the exact rated bus clock, when both are known.
    void SetStockClock(CCPUThread* thread);
    // The package of a socketed or mobile part from the platform id; `socket`
    // is the model's desktop socket (platform id bit 2).
    void ApplyPackageRule(CCPUThread* thread, int socket) const;
    void IdentifyDeschutes(CCPUThread* thread);
    void IdentifyMendocino(CCPUThread* thread);
    void IdentifyKatmai(CCPUThread* thread);
    void IdentifyCoppermine(CCPUThread* thread);
    void IdentifyTualatin(CCPUThread* thread);
};
