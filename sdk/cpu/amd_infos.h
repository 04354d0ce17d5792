// The AMD vendor-level object: reads AMD's extended identification leaves
// (family and model of leaf 0x80000001, brand string, cache leaves,
// compute-unit id, microcode revision) and installs the family object.
#pragma once

#include "sdk/cpu/cpu_infos.h"

class AMD_CPU_Infos : public CCPUInfos {
public:
    AMD_CPU_Infos();
    ~AMD_CPU_Infos() override;

    // Leaves 0x80000005 and 0x80000006, for the caches leaf 0x8000001D did
    // not describe.
    void ReadCaches(CCPUThread* thread) override;
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;  // the family dispatch
};

// The identification both AMD and Hygon processors give: APIC id, family
// and model of leaf 0x80000001, the virtualisation flag, the brand string,
// the caches of leaf 0x8000001D, the compute-unit id, the microcode revision.
void ReadAMDIdentification(CCPUThread* thread);

// The associativity codes of leaves 0x80000006 ECX and EDX bits 15:12 on
// AMD processors.
constexpr L2WaysRow kL2WaysAMD[] = {
    // code  ways
    {  1,    1   },
    {  2,    2   },
    {  4,    4   },
    {  6,    8   },
    {  8,    16  },
    {  10,   32  },
    {  11,   48  },
    {  12,   64  },
    {  13,   96  },
    {  14,   128 },
    {  15,   255 },
};
