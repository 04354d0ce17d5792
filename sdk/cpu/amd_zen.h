// The family objects of the Zen generation: AMD families 17h and 19h and
// the Hygon Dhyana (family 18h), which is the same core with Hygon's own
// PCI vendor id and naming. Initialize reads the topology, brand and
// package words of the extended identification leaves; Identify names the
// processor from its brand string, model group, core count and package.
#pragma once

#include <cstdint>

#include "sdk/cpu/cpu_infos.h"

// The fields both Zen classes keep after the base's.
class CZenInfos : public CCPUInfos {
public:
    CZenInfos(CPU_CLASS classCode);

    // The current ratio of the P-state control; sets the VID sensor.
    float GetMultiplier(CCPUThread* thread) override;
    // The effective clock from APERF and MPERF over 2500 ticks of the ACPI
    // power-management timer (about 0.7 ms).
    float MeasureCoreClock(CCPUThread* thread) override;

    // ---- package and core power, reference clock (amd_zen_power.cpp)
    // Initialize: the "Package" (package sensor slot 5) and "Cores" (slot 6)
    // power sensors, each created when its RAPL energy counter reads and
    // primed with a first sample.
    void CreatePowerSensors(CCPUThread* thread);
    // Watts of the package (core) energy counter since its previous
    // sample, stored in the sensor; -1.0 while none can be computed.
    float ReadPackagePower(CCPUThread* thread);
    float ReadCorePower(CCPUThread* thread);
    // The cores' power on every processor; the package's instead on the
    // system's first logical processor, its only reader.
    float UpdatePower(CCPUThread* thread) override;
    // The reference clock in MHz: the effective clock of the read-only
    // APERF/MPERF copies over 2500 ACPI timer ticks, divided by the current
    // ratio and corrected by the ACPI timer's drift against the performance
    // timer; -1.0 when a reading fails or the ratio changed meanwhile.
    float MeasureBusClock(CCPUThread* thread) override;

    double energyUnit = -1.0;   // joules per RAPL count; -1 until known
    int packageType = -1;       // leaf 0x80000001 EBX bits 31:28
    int brandPartialModel = -1; // bits 10:4
    int brandString1 = -1;      // bits 14:11
    int brandString2 = -1;      // bits 3:0
    int brandPage = -1;         // bit 15
    float tctlOffset = 0.0f;    // degrees Celsius subtracted from Tctl
    uint32_t smuVersion = 0;
    uint32_t smuLimits = 0;     // bits 31:16 TDP (W), 15:0 temperature limit
    int smuOffsetAnswer = 0;
    uint32_t smuAnswer47[2] = {0, 0};
};

class AMD_K17_Infos : public CZenInfos {
public:
    AMD_K17_Infos();
    ~AMD_K17_Infos() override;

    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
};

class Hygon_C86_Infos : public CZenInfos {
public:
    Hygon_C86_Infos();
    ~Hygon_C86_Infos() override;

    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
};

// ---------------------------------------------------- shared identification
// One package-code row: the package code by package type (0 none) for a
// list of models of a family.
struct ZenPackageRow {
    int family;
    int models[4];     // -1 pads
    int byType[8];     // package code for package type 0..7; 0 leaves it unchanged
};

// How the two classes differ in reading the leaves.
struct ZenLeafRules {
    // Bits the complex id is shifted by: 3 on family 17h and on the Dhyana,
    // 4 on later AMD families (eight cores per complex).
    int (*complexShift)(const CCPUThread* thread);
    const ZenPackageRow* packages;
    int packageCount;
};

// Initialize's reading of leaves 1, 0x80000001, 0x80000008 and 0x8000001E
// into the record and the object.
void ReadZenLeaves(CCPUThread* thread, CZenInfos* infos, const ZenLeafRules& rules);
// Initialize's registers: the P-state control with the VID sensor (package
// sensor slot 10, created when a voltage reads), the P-state registers into
// the record's cache, and the RAPL energy unit.
void ReadZenRegisters(CCPUThread* thread, CZenInfos* infos);

// The engineering-sample marks of a brand string.
bool IsZenEngineeringSample(const char* brand);

// ---------------------------------------------------- shared naming
// A model number: when the brand string contains `substring`, `suffix`
// (a blank and the substring when null) is appended to the name, and the
// values above 0 are set where the record (or the object) holds none yet:
// an SMU answer read by Initialize wins over the table.
struct ZenNumberRow {
    const char* substring;
    const char* suffix;
    float tdp;      // W; 0 none
    float offset;   // Tctl offset, degrees Celsius; 0 none
    float limit;    // TjMax, degrees Celsius; 0 none
};

// The first row whose substring the brand holds, applied; false when none.
bool ApplyZenNumber(CCPUThread* thread, CZenInfos* infos, const ZenNumberRow* rows, int count);
template <int N>
bool ApplyZenNumber(CCPUThread* thread, CZenInfos* infos, const ZenNumberRow (&rows)[N]) {
    return ApplyZenNumber(thread, infos, rows, N);
}

// Appends text to the record's name, bounded.
void AppendZenName(CCPUThread* thread, const char* text);
