// The Sandy Bridge and Ivy Bridge family object (family 6 models 0x2A,
// 0x2D, 0x3A, 0x3E): the package from the platform id and the host bridge's
// capability registers, the stock clock, the QPI agents' bus multiplier of
// the server parts, and the name by model, platform id, counts, TDP and
// stock clock. Ratios, temperatures, power and clocks come from the shared
// Intel mechanisms in their Sandy Bridge form.
#pragma once

#include "sdk/cpu/intel_naming.h"
#include "sdk/cpu/intel_power.h"

class Intel_Sandy_Bridge_Infos : public CIntelCoreInfos {
public:
    Intel_Sandy_Bridge_Infos();

    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;

    // Engineering-sample flag, platform id, package code and mobile flag.
    void ReadPackageCode(CCPUThread* thread);
    // The rated bus clock and the stock clock (brand string, else ratio).
    void ReadStockClock(CCPUThread* thread);
    // The server parts' bus multiplier from their QPI link agents.
    void ReadServerBusMultiplier(CCPUThread* thread);
};

// The naming rows of the four models, walked first match.
extern const IntelNamingRow kSandyBridgeNames[];
extern const int kSandyBridgeNameCount;
