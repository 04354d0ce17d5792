/*
 * Fills a thread and its CZenInfos for Zen processors from CPUID leaves and model-specific
 * registers, with tables that turn family, model, package type and brand text into a package code.
 * Initialize runs the steps once in a fixed order: leaves, platform spaces, registers, power
 * sensors, SMU. ReadZenRegisters leaves behind a FID/VID control and, when a voltage was read, a
 * VID sensor in a package slot. GetMultiplier later re-reads that control and refreshes the same
 * sensor. The two reading functions take the infos object as a parameter, and ReadZenLeaves takes
 * its tables the same way, so neither is tied to AMD_K17_Infos.
 */
#include "sdk/cpu/amd_zen.h"

#include <cstdio>
#include <cstring>

#include "sdk/bus/amd_node_access.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cpu_families.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid.h"
#include "sdk/cpu/fidvid_amd.h"
#include "sdk/cpu/msr.h"

namespace {

constexpr int Bits(uint32_t word, int high, int low) { return RegisterField(word, high, low); }

// These register numbers exceed the largest positive int, so they are kept unsigned and cast at
// each GetMSR call.
constexpr uint32_t kPStateStatus = 0xC0010063;
constexpr uint32_t kPStateDefinition0 = 0xC0010064;
constexpr uint32_t kHardwarePStateStatus = 0xC0010293;
constexpr uint32_t kRAPLPowerUnit = 0xC0010299;

constexpr int kVIDSlot = 10;          // the record's package sensor slot (1 to 16)
constexpr int kRoleProcessorVID = 14;  // sensor role
// The Zen clock measurements wait this many ACPI timer ticks, not the
// common 15000.
constexpr int kZenClockWindowTicks = 2500;

// 2^-16 J: the RAPL energy unit of every Zen part when the unit register
// cannot be read.
constexpr double kDefaultEnergyUnit = 1.0 / 65536.0;

// Package codes by package type (leaf 0x80000001 EBX bits 31:28).
constexpr int kSP4 = 0x10059, kAM4 = 0x10056, kSP3 = 0x10058, kSP3r2 = 0x1005F, kFP5 = 0x1005A;
constexpr int kSTRX4 = 0x10066, kFP6 = 0x1006E;
constexpr int kAM5 = 0x10073, kSP5 = 0x10074, kSP6 = 0x10075, kSTR5 = 0x10076, kSWRX8 = 0x10077;
constexpr int kFT6 = 0x10081, kFP8 = 0x10082, kFP11 = 0x10083, kFL1 = 0x10084;

// Each family and model range defines its own values; a model is listed
// only where its values are known, and a value only for the packages the
// model comes in.
constexpr ZenPackageRow kK17Packages[] = {
    // family models                    type 0  1     2     3  4      5  6  7
    {  0x17, {0x00, 0x01, 0x08, -1},   {0,     kSP4, kAM4, 0, kSP3,  0, 0, kSP3r2}},
    {  0x17, {0x10, 0x11, 0x18, -1},   {kFP5,  0,    kAM4, 0, 0,     0, 0, 0}},
    {  0x17, {0x60, 0x68, -1, -1},     {kFP6,  0,    kAM4, 0, 0,     0, 0, 0}},
    {  0x17, {0x30, 0x31, -1, -1},     {0,     0,    0,    0, kSP3,  0, 0, kSTRX4}},
    {  0x17, {0x70, 0x71, -1, -1},     {0,     0,    kAM4, 0, 0,     0, 0, 0}},
    {  0x17, {0xA0, -1, -1, -1},       {0,     kFT6, 0,    0, 0,     0, 0, 0}},
    {  0x19, {0x00, 0x01, -1, -1},     {0,     0,    0,    0, kSP3,  0, 0, 0}},
    {  0x19, {0x10, 0x11, -1, -1},     {0,     0,    0,    0, kSP5,  0, 0, 0}},
    {  0x19, {0x20, 0x21, 0x50, 0x51}, {kFP6,  0,    kAM4, 0, 0,     0, 0, 0}},
    {  0x19, {0x61, 0x74, 0x75, -1},   {kAM5,  0,    0,    0, 0,     0, 0, 0}},
    {  0x1A, {0x00, 0x02, 0x10, 0x11}, {0,     0,    0,    0, kSP5,  0, 0, 0}},
    {  0x1A, {0x24, 0x60, -1, -1},     {0,     kFP8, 0,    0, 0,     0, 0, 0}},
    {  0x1A, {0x44, -1, -1, -1},       {kAM5,  0,    0,    0, 0,     0, 0, 0}},
    {  0x1A, {0x70, -1, -1, -1},       {0,     kFP11, 0,   0, 0,     0, 0, 0}},
};

// Where one package type stands for two sockets, or the models' values are
// not known, the brand names the socket: the workstation Threadrippers sit
// in sWRX8 or sTR5 where the type reads as the server's, Zen 4c's EPYC
// 9004 (SP5) and 8004 (SP6) share a model, and the HX parts of the desktop
// dies are a BGA (FL1). The first row whose text the brand string holds
// counts, before the package type.
constexpr ZenBrandPackageRow kK17BrandPackages[] = {
    // family models                    brand text           package
    {  0x17, {0x31, -1, -1, -1},       "Threadripper PRO",  kSWRX8},
    {  0x19, {0x08, -1, -1, -1},       "Threadripper PRO",  kSWRX8},
    {  0x19, {0x18, -1, -1, -1},       "Threadripper",      kSTR5},
    {  0x19, {0x61, -1, -1, -1},       "HX",                kFL1},
    {  0x19, {0xA0, -1, -1, -1},       "EPYC 9",            kSP5},
    {  0x19, {0xA0, -1, -1, -1},       "EPYC 8",            kSP6},
    {  0x1A, {0x08, -1, -1, -1},       "Threadripper",      kSTR5},
    {  0x1A, {0x44, -1, -1, -1},       "HX",                kFL1},
};

const ZenSmuRow kK17Smu[] = {
    // family group mailbox          messages
    {  0x17,  0x00, &SMU_MAILBOX_1, {0x2, 0x36, 0x3A, 0x47, 0}},
    {  0x17,  0x10, &SMU_MAILBOX_2, {0x2, 0,    0,    0,    0}},
    {  0x17,  0x60, &SMU_MAILBOX_2, {0x2, 0,    0,    0,    0}},
    {  0x17,  0x30, &SMU_MAILBOX_3, {0x2, 0x23, 0,    0,    0}},
    {  0x17,  0x70, &SMU_MAILBOX_3, {0x2, 0x23, 0,    0,    0}},
    {  0x19,  0x20, &SMU_MAILBOX_3, {0x2, 0x23, 0,    0,    0}},
};

// The row counts come from the array sizes, so a row added to either table needs no change here.
const ZenPlatformRules kK17Platform = {
    0x1022, kAmdRootComplexes, static_cast<int>(sizeof kAmdRootComplexes / sizeof *kAmdRootComplexes),
    true, kK17Smu, static_cast<int>(sizeof kK17Smu / sizeof *kK17Smu), true, true,
};

// APIC id 0x0D gives complex 1 on family 0x17 (13 >> 3) and complex 0 on the later families (13 >>
// 4).
int K17ComplexShift(const CCPUThread* thread) { return thread->family == 0x17 ? 3 : 4; }

const char* const kEngineeringMarks[] = {"Eng Sample", "1D", "2D", "ZD", "1S", "2S", "ZS", "1M", "2M", "ZM"};

// Unused slots hold -1, which no real model number equals; all four are compared, so the padding
// does not end the search.
bool Lists(const int (&models)[4], int model) {
    for (int m : models)
        if (m == model) return true;
    return false;
}

// Returns 0 when nothing is known, either because no row fits or because the row holds 0 for that
// type. Family 0x19 model 0x61 with "HX" in its brand gives kFL1, though package type 0 alone
// would give kAM5.
int PackageCodeFor(const ZenLeafRules& rules, int family, int model, int type, const char* brand) {
    for (int i = 0; i < rules.brandPackageCount; ++i) {
        const ZenBrandPackageRow& row = rules.brandPackages[i];
        if (row.family == family && Lists(row.models, model) && std::strstr(brand, row.text)) return row.packageCode;
    }
    // The type is a four-bit field, but the rows have eight columns; 8 to 15 must be turned away
    // before the indexing below.
    if (type < 0 || type > 7) return 0;
    for (int i = 0; i < rules.packageCount; ++i) {
        const ZenPackageRow& row = rules.packages[i];
        if (row.family == family && Lists(row.models, model)) return row.byType[type];
    }
    return 0;
}

}  // namespace

CCPUInfos* NewAMDK17Infos() { return new AMD_K17_Infos; }

AMD_K17_Infos::AMD_K17_Infos() : CZenInfos(CPU_CLASS_ZEN, kK17Platform) {}
AMD_K17_Infos::~AMD_K17_Infos() {}

// A mark counts anywhere in the brand string, and the comparison is case-sensitive.
bool IsZenEngineeringSample(const char* brand) {
    for (const char* mark : kEngineeringMarks)
        if (std::strstr(brand, mark)) return true;
    return false;
}

// Family, model, brand string and highest extended leaf must already be set in the thread, as they
// choose the table rows and the leaves to query. Fields of a leaf that is not available keep their
// earlier values, apart from nodeId, which is reset to 0.
void ReadZenLeaves(CCPUThread* thread, CZenInfos* infos, const ZenLeafRules& rules) {
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, 1);
    thread->apicId = Bits(r.ebx, 31, 24);
    thread->nodeId = 0;
    // Only two bits are kept, so the number runs from 0 to 3 and wraps above that: on family 0x17,
    // APIC id 0x25 gives 4 and then 0.
    thread->complexId = (thread->apicId >> rules.complexShift(thread)) & 3;
    thread->hyperThreading = Bits(r.edx, 28, 28);
    if (thread->hyperThreading) thread->logicalPerPackage = Bits(r.ebx, 23, 16);

    if (thread->maxExtendedLeaf >= 0x80000001u) {
        QueryIdentificationLeaf(&r, static_cast<int>(0x80000001u));
        infos->packageType = Bits(r.ebx, 31, 28);
        infos->brandPartialModel = Bits(r.ebx, 10, 4);
        infos->brandString1 = Bits(r.ebx, 14, 11);
        infos->brandString2 = Bits(r.ebx, 3, 0);
        infos->brandPage = Bits(r.ebx, 15, 15);
        // This field overlaps brandPartialModel and brandString1: they are different readings of
        // the same word, not separate parts of it.
        thread->brandId = Bits(r.ebx, 13, 9);
        const int code =
            PackageCodeFor(rules, thread->family, thread->model, infos->packageType, thread->brandString);
        // An unknown package must not overwrite a code the thread already has.
        if (code) thread->packageCode = code;
        if (IsZenEngineeringSample(thread->brandString)) thread->engineeringSample = 1;
    }

    // This one test also covers leaf 0x80000008, which has the lower number.
    if (thread->maxExtendedLeaf >= 0x8000001Eu) {
        QueryIdentificationLeaf(&r, static_cast<int>(0x80000008u));
        thread->apicPackageShift = Bits(r.ecx, 15, 12);
        const int nc = Bits(r.ecx, 7, 0);
        QueryIdentificationLeaf(&r, static_cast<int>(0x8000001Eu));
        thread->nodeId = Bits(r.ecx, 7, 0);
        thread->nodesPerProcessor = Bits(r.ecx, 10, 8) + 1;
        // The leaf gives the thread count and the threads per core each less one. With nc = 15 and
        // a field of 1, 16 / 2 passes 8 cores to HardwareCount.
        thread->coresPerPackage = HardwareCount((nc + 1) / (Bits(r.ebx, 9, 8) + 1));
    }

}

// From family 0x1A on no FID/VID control is created, so GetMultiplier returns -1 there.
bool ZenDecodesPowerStates(const CCPUThread* thread) { return thread->family < 0x1A; }

void ReadZenRegisters(CCPUThread* thread, CZenInfos* infos) {
    // Deleting first lets the function run again without leaking the old control, and the null
    // pointer is what GetMultiplier tests for.
    delete infos->fidvidControl;
    infos->fidvidControl = nullptr;
    if (ZenDecodesPowerStates(thread)) {
        infos->fidvidControl = new K17_FIDVID_Control;
        infos->fidvidControl->ReadState();
    }
    const float v = infos->fidvidControl ? infos->fidvidControl->GetCurrentVoltage() : -1.0f;
    // A filled slot means the sensor exists, so a further call does not add a second one. The -1
    // used without a control also ends here.
    if (v > 0 && !thread->PackageSensor(kVIDSlot)) {
        auto* vid = new CVoltageSensor(0);
        vid->code |= static_cast<uint32_t>(kRoleProcessorVID) << SENSOR_ROLE_SHIFT;
        std::snprintf(vid->name, sizeof vid->name, "%s", "VID");
        vid->SetValue(v, 1);
        ZARVOSDK::GetInstance()->AddSensor(vid);
        // The slot and the root refer to the same sensor object, so values set through the slot
        // show up in the root's sensor too.
        thread->PackageSensor(kVIDSlot) = vid;
    }

    thread->GetMSR(static_cast<int>(kPStateStatus));
    thread->GetMSR(static_cast<int>(kHardwarePStateStatus));
    // The eight definitions have consecutive numbers, 0xC0010064 to 0xC001006B.
    for (uint32_t i = 0; i < 8; ++i) thread->GetMSR(static_cast<int>(kPStateDefinition0 + i));
    // The default is set first and stays if the register cannot be read. A field of 16 gives the
    // same 1/65536 J; five bits limit the shift to 31, which fits the unsigned 1.
    infos->energyUnit = kDefaultEnergyUnit;
    if (MSR_Register* unit = thread->GetMSR(static_cast<int>(kRAPLPowerUnit)))
        infos->energyUnit = 1.0 / static_cast<double>(1u << Bits(unit->low, 12, 8));
}

void AMD_K17_Infos::Initialize(CCPUThread* thread) {
    static constexpr ZenLeafRules kRules = {
        K17ComplexShift, kK17Packages, static_cast<int>(sizeof kK17Packages / sizeof *kK17Packages),
        kK17BrandPackages, static_cast<int>(sizeof kK17BrandPackages / sizeof *kK17BrandPackages)};
    ReadZenLeaves(thread, this, kRules);
    FindPlatformSpaces(thread);
    ReadZenRegisters(thread, this);
    // By this point ReadZenRegisters has set energyUnit; keep that order when adding steps.
    CreatePowerSensors(thread);
    QuerySMU(thread);
}

// One ReadState serves both values, so multiplier and voltage come from the same reading. Polling
// the multiplier is also what keeps the VID sensor current; a voltage that is not positive leaves
// its last value.
float CZenInfos::GetMultiplier(CCPUThread* thread) {
    if (!fidvidControl || !fidvidControl->ReadState()) return -1.0f;
    const float m = fidvidControl->GetCurrentMultiplier();
    const float v = fidvidControl->GetCurrentVoltage();
    if (v > 0 && thread->PackageSensor(kVIDSlot)) thread->PackageSensor(kVIDSlot)->SetValue(v, 1);
    return m;
}

// At the ACPI timer's 3.579545 MHz, 2500 ticks last about 0.7 ms, against about 4.2 ms for 15000.
float CZenInfos::MeasureCoreClock(CCPUThread* thread) { return MeasureClockFromAPERF(thread, kZenClockWindowTicks); }
