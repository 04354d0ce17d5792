// The Itanium processors. The IA-64 record reads the identification
// registers; everything else comes from the processor's firmware (PAL)
// procedures: the topology, the caches and the clock ratio. The vendor
// object installs the family object that names the part.
#pragma once

#include "sdk/cpu/cpu_infos.h"

class Intel_IA64_CPU_Infos : public CCPUInfos {
public:
    Intel_IA64_CPU_Infos();
    // PAL_CACHE_SUMMARY and PAL_CACHE_INFO for every level.
    void ReadCaches(CCPUThread* thread) override;
    // The version register and PAL_LOGICAL_TO_PHYSICAL.
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    // PAL_FREQ_RATIOS: the core clock over the bus clock.
    float GetMultiplier(CCPUThread* thread) override;
};

class Intel_Itanium_Infos : public CCPUInfos {
public:
    Intel_Itanium_Infos();
    void Identify(CCPUThread* thread) override;
};

class Intel_Itanium_2_Infos : public CCPUInfos {
public:
    Intel_Itanium_2_Infos();
    void Identify(CCPUThread* thread) override;
};
