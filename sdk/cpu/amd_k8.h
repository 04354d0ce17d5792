// The family object of AMD family 0Fh, the K8 (Athlon 64, X2 and FX,
// Opteron, Sempron, Turion 64, Athlon Neo, from the 130 nm ClawHammer to the
// 65 nm Brisbane): the power-management leaf, the core count, the revision
// group, the multiplier control, the node's north-bridge functions (the
// HyperTransport link clock and the thermal sensor of F3xE4), the stock
// clock and the naming from the brand id (amd_k8_naming.cpp). Register
// meanings follow AMD's public BIOS and kernel developer's guide of family
// 0Fh.
#pragma once

#include "sdk/core/list.h"
#include "sdk/cpu/cpu_infos.h"

class AMD_K8_Infos : public CCPUInfos {
public:
    AMD_K8_Infos();
    ~AMD_K8_Infos() override;

    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;
    // The core's temperature from F3xE4 after selecting the core.
    float UpdateTemperatures(CCPUThread* thread) override;
    float MeasureCoreClock(CCPUThread* thread) override;

    // The revision group by model and stepping: 1 (B), 8 (C), 10 (CG),
    // 16 (D), 32 (E), 64 (F) and 96 (G).
    void SetRevisionGroup(CCPUThread* thread);
    // The node's functions 1022:1100 to 1022:1103, filled once.
    CTList<CDevice>* GetNodeDevices(CCPUThread* thread);
    // The naming of revisions B to E (8- and 12-bit brand ids) and of F and
    // G (socket, String1 and power-limit fields).
    void IdentifyRevisionsBToE(CCPUThread* thread);
    void IdentifyRevisionsFToG(CCPUThread* thread);

    int fidControl = 0;     // leaf 0x80000007 EDX bit 1
    int vidControl = 0;     // EDX bit 2
    int revisionGroup = -1;
    int brandNumber = 0;    // NN
    int blackEdition = 0;   // the control's maximum FID code is 42 (25x): an unlocked part
};
