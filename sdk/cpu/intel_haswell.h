// The Haswell and Broadwell family object (family 6 models 0x3C, 0x3D,
// 0x3F, 0x45, 0x46, 0x47, 0x4F, 0x56): names the processor by its model,
// platform id, counts and stock clock, and reads its ratios, temperatures,
// power, voltages and clocks through the shared Intel mechanisms.
#pragma once

#include "sdk/cpu/intel_power.h"

class Intel_Haswell_Infos : public CIntelCoreInfos {
public:
    Intel_Haswell_Infos();

    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;

    // Engineering-sample flag, platform id, package code and mobile flag.
    void ReadPackageCode(CCPUThread* thread);
    // The rated bus clock and the stock clock (brand string, else ratio).
    void ReadStockClock(CCPUThread* thread);
};
