// The family object of the Intel cores from Skylake on (family 6 models
// 0x4E, 0x55, 0x5E, 0x66, 0x67, 0x6A, 0x6C, 0x7D, 0x7E, 0x8A, 0x8C to 0x8F,
// 0x97, 0x9A, 0x9E, 0xA5 to 0xA8, 0xAA, 0xAC, 0xAD, 0xB5, 0xB7, 0xBA, 0xBD,
// 0xBF, 0xC5, 0xC6, 0xCF, 0xD5): the package and its platform, the stock clock, the
// embedded-DRAM cache, the names, and the ratios, temperatures, power,
// voltages and clocks through the shared Intel mechanisms.
#pragma once

#include "sdk/cpu/intel_power.h"

class Intel_Skylake_Infos : public CIntelCoreInfos {
public:
    Intel_Skylake_Infos();

    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;  // the naming room

    // Engineering-sample flag, platform id, package code, mobile flag and,
    // for some platforms, the code name.
    void ReadPackageCode(CCPUThread* thread);
    // Its last step alone: the first package row for the record's model,
    // platform id and brand. The E-core Xeons of the Goldmont room share the
    // Xeon 6 platform's sockets, and so these rows.
    static void SetPackageCode(CCPUThread* thread);
    // The rated bus clock, the stock and maximum clocks (leaf 0x16, else the
    // brand string, else the non-turbo ratio).
    void ReadStockClock(CCPUThread* thread);
    // The level-4 record of the embedded DRAM when MSR 0xCE reports one.
    static void AddEmbeddedDram(CCPUThread* thread);
    // True when the PCI scan found the X299 chipset (8086:A2D2 or A2D3),
    // whose boards take the 2066-land socket.
    static bool OnX299Board();
};
