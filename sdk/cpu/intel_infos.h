// The Intel vendor-level object: reads the Intel identification leaves once
// (family and model numbers, counts, brand string, caches, power-management
// flags, microcode revision), then installs the family object of the
// generation. The family objects read the flags it keeps.
#pragma once

#include "sdk/cpu/cpu_infos.h"

class Intel_CPU_Infos : public CCPUInfos {
public:
    Intel_CPU_Infos();
    ~Intel_CPU_Infos() override;

    int GetCoreCount() override;     // from leaf 0xB; -1 without it
    int GetLogicalCount() override;  // from leaf 0xB, else the leaf-1 count; -1 unknown
    void ReadCaches(CCPUThread* thread) override;  // the leaf-2 descriptors
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;    // the family dispatch

    int processorType = -1;        // leaf 1 EAX bits 13:12
    int enhancedSpeedStep = 0;     // leaf 1 ECX bit 7
    int digitalThermalSensor = 0;  // leaf 6 EAX bit 0
    int aperfMperf = 0;            // leaf 6 ECX bit 0
    int saferMode = 0;             // leaf 1 ECX bit 6
    int coresPerPackage = -1;
    int logicalPerPackage = -1;

private:
    void ReadCoreCount(CCPUThread* thread);
    void ReadTopologyLeaf();
};

// One leaf-2 descriptor byte as the published descriptor table gives it.
struct IntelCacheDescriptorRow {
    int code;
    int level;
    int type;     // 1 data, 2 instruction, 3 unified, 4 trace
    int size;     // KB; a trace cache's in thousands of micro-operations
    int ways;
    int lineSize; // bytes; -1 for a trace cache
};

// The row of a descriptor byte, or null for a code that describes no cache
// (TLBs, prefetch hints, the pointer to leaf 4).
const IntelCacheDescriptorRow* FindIntelCacheDescriptor(int code);
