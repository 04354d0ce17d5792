// The family objects of the Zen generation: AMD families 17h, 19h and 1Ah and
// the Hygon Dhyana (family 18h), which is the same core with Hygon's own
// PCI vendor id and naming. Initialize reads the topology, brand and
// package words of the extended identification leaves; Identify names the
// processor from its brand string, model group, core count and package.
#pragma once

#include <cstdint>

#include "sdk/core/list.h"
#include "sdk/cpu/cpu_infos.h"

class CRegisterSpace;
struct ZenRootComplexRow;

// One mailbox of the system management unit on the SMN: the message
// register, the response register and the first of six argument registers
// (the others follow at steps of 4).
struct SMUMailbox {
    uint32_t message;
    uint32_t response;
    uint32_t arguments;
};

extern const SMUMailbox SMU_MAILBOX_1;
extern const SMUMailbox SMU_MAILBOX_2;
extern const SMUMailbox SMU_MAILBOX_3;

// The SMU requests Initialize sends for a model group (model & 0xF0): the
// messages in order, 0 ending the list. Message 2 answers the SMU version,
// 0x36 and 0x23 the limits (TDP in bits 31:16, temperature limit in 15:0),
// 0x3A the temperature offset, 0x47 two words kept for others.
struct ZenSmuRow {
    int family;      // -1: any
    int modelGroup;
    const SMUMailbox* mailbox;
    uint32_t messages[5];
};

// How the two classes differ on the platform side.
struct ZenPlatformRules {
    int pciVendor;                            // of the data fabric's functions
    const ZenRootComplexRow* rootComplexes;   // searched in order for the temperature pass
    int rootComplexCount;
    bool portCD0Space;                        // the index/data space at ports 0xCD0/0xCD1
    const ZenSmuRow* smu;
    int smuCount;
    // AMD reads the SVI2 core plane that bits 0/1 of the control word name
    // and compares node temperatures with TjMax; the Dhyana always reads
    // the first plane, wants a nonzero current byte and raises no flag.
    bool svi2PlaneSelect;
    bool thermalFlag;
};

// The fields both Zen classes keep after the base's.
class CZenInfos : public CCPUInfos {
public:
    CZenInfos(CPU_CLASS classCode, const ZenPlatformRules& rules);
    ~CZenInfos() override;

    // One SMN register through the index/data pair of the host bridge 0:0.0;
    // nonzero on success.
    int ReadSMNRegister(uint32_t address, uint32_t* value);
    int WriteSMNRegister(uint32_t address, uint32_t value);
    // One SMU request: args carry the six argument words in and, on
    // success, the six answer words out. A mailbox that stayed busy through
    // its 100 polls is not asked again by the records of this package.
    int SendSMUMessage(const SMUMailbox& mailbox, uint32_t message, uint32_t args[6]);
    // The data-fabric functions (0 to 7) of the thread's node, filled once.
    CTList<CDevice>* GetNodeDevices(CCPUThread* thread);

    // Node temperatures (Tctl) and the core rail's SVI2 telemetry, read by
    // the first logical processor of the system only.
    float UpdateTemperatures(CCPUThread* thread) override;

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
    CRegisterSpace* dataFabricSpace = nullptr;  // root-owned
    CRegisterSpace* portCD0Space = nullptr;     // root-owned; AMD only

protected:
    // Initialize's platform steps: the enhanced configuration space from
    // MSR 0xC0010058, the port 0xCD0 space and the node's data-fabric space.
    void FindPlatformSpaces(CCPUThread* thread);
    // Initialize's SMU queries and the use of their answers.
    void QuerySMU(CCPUThread* thread);

private:
    void ReadCoreRail(CCPUThread* thread, uint32_t bridge);
    bool MailboxSilent(const SMUMailbox& mailbox);

    const ZenPlatformRules& rules_;
    int package_ = -1;                       // the package the SMU queries ran for
    uint32_t silentMailboxes_[3] = {0, 0, 0};  // argument registers of mailboxes that never answered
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

// A package the brand names for a list of models of a family: the brand
// string holds `text`.
struct ZenBrandPackageRow {
    int family;
    int models[4];     // -1 pads
    const char* text;
    int packageCode;
};

// How the two classes differ in reading the leaves.
struct ZenLeafRules {
    // Bits the complex id is shifted by: 3 on family 17h and on the Dhyana,
    // 4 on later AMD families (eight cores per complex).
    int (*complexShift)(const CCPUThread* thread);
    const ZenPackageRow* packages;
    int packageCount;
    // Tested before the package type; none where null.
    const ZenBrandPackageRow* brandPackages = nullptr;
    int brandPackageCount = 0;
};

// Initialize's reading of leaves 1, 0x80000001, 0x80000008 and 0x8000001E
// into the record and the object.
void ReadZenLeaves(CCPUThread* thread, CZenInfos* infos, const ZenLeafRules& rules);
// Initialize's registers: the P-state control with the VID sensor (package
// sensor slot 10, created when a voltage reads), the P-state registers into
// the record's cache, and the RAPL energy unit.
void ReadZenRegisters(CCPUThread* thread, CZenInfos* infos);

// Whether the family states its P-states and its core rail in the layout
// this object decodes (a ratio of frequency id and divisor, SVI2 telemetry
// on the SMN). From family 1Ah a P-state gives its clock in 5-MHz steps
// without a divisor and the core rail is on SVI3: the ratio, the VID and
// the core rail are left unknown there rather than read wrong.
bool ZenDecodesPowerStates(const CCPUThread* thread);

// The engineering-sample marks of a brand string.
bool IsZenEngineeringSample(const char* brand);

// ---------------------------------------------------- shared naming
// A model number: when the brand string holds `substring` as a whole word
// (no letter or digit right before or after it), `suffix`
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

// The first row whose number the brand holds whole, applied; false when none.
bool ApplyZenNumber(CCPUThread* thread, CZenInfos* infos, const ZenNumberRow* rows, int count);
template <int N>
bool ApplyZenNumber(CCPUThread* thread, CZenInfos* infos, const ZenNumberRow (&rows)[N]) {
    return ApplyZenNumber(thread, infos, rows, N);
}

// Appends text to the record's name, bounded.
void AppendZenName(CCPUThread* thread, const char* text);
