// The Centaur line: IDT WinChip, the VIA C3 generations and the Centaur CHA
// at the vendor level; the VIA C7, the VIA Nano and its successors and the
// Zhaoxin family-7 parts at the family level. Their private identification
// leaves start at 0xC0000000.
#pragma once

#include <cstdint>

#include "sdk/cpu/cpu_infos.h"

// The Centaur leaves' range base. A processor without them answers leaf
// 0xC0000000 with something below it (or 0).
constexpr uint32_t kCentaurLeafBase = 0xC0000000u;

class VIA_CPU_Infos : public CCPUInfos {
public:
    VIA_CPU_Infos();
    ~VIA_CPU_Infos() override;

    void ReadCaches(CCPUThread* thread) override;
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;

private:
    // The C3 generations that describe their level-2 cache in the old
    // layout of leaf 0x80000006 (size in bits 31:24 or 31:20).
    void CorrectC3SecondLevel(CCPUThread* thread);
};

class VIA_C7_Infos : public CCPUInfos {
public:
    VIA_C7_Infos();
    ~VIA_C7_Infos() override;

    void ReadCaches(CCPUThread* thread) override;
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;
    void DumpLeaves(CDiagnosticWriter* writer) override;

    int brandIdA = 1;  // MSR 0x1153, the model-10 parts
    int brandIdD = 1;  // MSR 0x1154, the model-13 parts
    uint32_t highestCentaurLeaf = 0;  // 0: none
};

class VIA_CNA_Infos : public CCPUInfos {
public:
    VIA_CNA_Infos();
    ~VIA_CNA_Infos() override;

    void ReadCaches(CCPUThread* thread) override;
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;
    float UpdateTemperatures(CCPUThread* thread) override;
    float MeasureBusClock(CCPUThread* thread) override;

    uint32_t highestCentaurLeaf = 0;
};

class Zhaoxin_KX_Infos : public CCPUInfos {
public:
    Zhaoxin_KX_Infos();
    ~Zhaoxin_KX_Infos() override;

    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;
    float UpdateTemperatures(CCPUThread* thread) override;

    uint32_t highestCentaurLeaf = 0;
};

// Shared steps of the Centaur classes.
// Leaf 1: cores and logical processors per package and the APIC id.
void ReadCentaurCounts(CCPUThread* thread);
// Leaf 0xC0000000: the highest Centaur leaf, 0 when the range is missing.
uint32_t ReadHighestCentaurLeaf();
// The rated bus clock of MSR 0xCD bits 2:0 (code 7 and a failed read leave
// it as it was).
void ReadCentaurBusClock(CCPUThread* thread);
