// The family objects of AMD's processors before the K8: the Am486 and
// Am5x86, the K5 (and the Geode LX that shares its family), the K6 line and
// the K7 (Athlon, Duron, Athlon XP and MP, the K7 Sempron). They name the
// processor by model (the K7 also by brand id), give the cycle count of one
// AAM instruction to the clock measurement of parts without a time-stamp
// counter, and decode the multiplier; the K7 drives its PowerNow control and
// measures its core clock with a performance counter.
#pragma once

#include "sdk/cpu/cpu_infos.h"

class AMD_AM486_Infos : public CCPUInfos {
public:
    AMD_AM486_Infos();
    ~AMD_AM486_Infos() override;
    // The unified first-level cache, sized by the driver's probe.
    void ReadCaches(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;
};

class AMD_K5_Infos : public CCPUInfos {
public:
    AMD_K5_Infos();
    ~AMD_K5_Infos() override;
    void ReadCaches(CCPUThread* thread) override;
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;
};

class AMD_K6_Infos : public CCPUInfos {
public:
    AMD_K6_Infos();
    ~AMD_K6_Infos() override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;
};

class AMD_K7_Infos : public CCPUInfos {
public:
    AMD_K7_Infos();
    ~AMD_K7_Infos() override;
    void ReadCaches(CCPUThread* thread) override;
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;
    float MeasureCoreClock(CCPUThread* thread) override;

    // The core clock in MHz by performance counter 0 counting the core's
    // clocks (event 0x76) against the ACPI power-management timer; the K8
    // measures the same way. The event select is put back on every path;
    // -1.0 without the driver or the timer, or for no measurement.
    static float MeasureEventClock(CCPUThread* thread);
    // The brand id of the K7 and the K8 before revision F: the 12 bits of
    // leaf 0x80000001 EBX (index in bits 11:6, NN in 5:0) when they are set,
    // else the 8 bits of leaf 1 EBX (index: bits 7:5 times 4, NN: bits 4:0).
    // False when neither is set (an engineering sample).
    static bool ReadBrandId(const CCPUThread* thread, int* index, int* nn);
    // The performance rating the brand string shows ("1500+" to "3200+").
    static void ReadRating(CCPUThread* thread);

    int fidControl = 0;   // leaf 0x80000007 EDX bit 1
    int vidControl = 0;   // EDX bit 2
    int brandNumber = -1; // NN
    int mpCapable = 0;    // leaf 0x80000001 EDX bit 19
};
