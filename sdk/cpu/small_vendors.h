// The smaller x86 makers, each named from family, model and a few probes,
// and the generic 386- and 486-class processors found without the
// identification instruction. Processors without a time-stamp counter get
// the cycle count of one AAM instruction, which their clock measurement
// divides by.
#pragma once

#include <cstdint>

#include "sdk/cpu/cpu_infos.h"

class Transmeta_CPU_Infos : public CCPUInfos {
public:
    Transmeta_CPU_Infos();
    void ReadCaches(CCPUThread* thread) override;
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    void DumpLeaves(CDiagnosticWriter* writer) override;

    int hardwareRevision = -1;         // EBX of leaf 0x80860001
    uint32_t highestTransmetaLeaf = 0;  // EAX of leaf 0x80860000; 0 without the range
};

class UMC_CPU_Infos : public CCPUInfos {
public:
    UMC_CPU_Infos();
    void ReadCaches(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
};

class NexGen_CPU_Infos : public CCPUInfos {
public:
    explicit NexGen_CPU_Infos(int fpu);
    void ReadCaches(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;

    int fpu;  // the coprocessor probe's answer; 1: present
};

class Rise_CPU_Infos : public CCPUInfos {
public:
    Rise_CPU_Infos();
    void ReadCaches(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
};

class DMP_CPU_Infos : public CCPUInfos {
public:
    DMP_CPU_Infos();
    void ReadCaches(CCPUThread* thread) override;
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    float MeasureBusClock(CCPUThread* thread) override;
};

class IBM_CPU_Infos : public CCPUInfos {
public:
    IBM_CPU_Infos(int generation, int probe);
    void ReadCaches(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;

    int generation;  // 386 or 486
    int probe;       // how many of the IBM registers faulted as privileged
};

class CCPUInfos_386 : public CCPUInfos {
public:
    explicit CCPUInfos_386(int fpu);
    void Identify(CCPUThread* thread) override;

    int generation = 386;
    int fpu;
};

class CCPUInfos_486 : public CCPUInfos {
public:
    explicit CCPUInfos_486(int fpu);
    void ReadCaches(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;

    int generation = 486;
    int fpu;
};
