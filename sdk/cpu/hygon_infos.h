// The Hygon vendor-level object: the AMD identification leaves, its caches
// from leaf 0x8000001D alone, and the family dispatch of the Dhyana.
#pragma once

#include "sdk/cpu/cpu_infos.h"

class Hygon_CPU_Infos : public CCPUInfos {
public:
    Hygon_CPU_Infos();
    ~Hygon_CPU_Infos() override;

    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
};
