// The Hygon Dhyana (family 18h): the Zen core's leaves with Hygon's
// package codes (model 0 only) and its own names. Every model of the family
// is a Dhyana; the first one's process, its dies by core count, its model
// numbers and its steppings are known.
#include <cstring>

#include "sdk/bus/amd_node_access.h"
#include "sdk/cpu/amd_zen.h"
#include "sdk/cpu/cpu_families.h"
#include "sdk/cpu/cpu_thread.h"

namespace {

constexpr ZenPackageRow kHygonPackages[] = {
    // family models                type 0  1        2        3  4        5  6  7
    {  0x18, {0x00, -1, -1, -1},   {0,     0x10059, 0x10056, 0, 0x10058, 0, 0, 0x1005F}},
};

// The mailbox by model group alone.
const ZenSmuRow kHygonSmu[] = {
    // family group mailbox          messages
    {  -1,    0x00, &SMU_MAILBOX_1, {0x2, 0x36, 0x3A, 0x47, 0}},
    {  -1,    0x10, &SMU_MAILBOX_2, {0x2, 0,    0,    0,    0}},
    {  -1,    0x60, &SMU_MAILBOX_2, {0x2, 0,    0,    0,    0}},
    {  -1,    0x30, &SMU_MAILBOX_3, {0x2, 0x23, 0,    0,    0}},
    {  -1,    0x70, &SMU_MAILBOX_3, {0x2, 0x23, 0,    0,    0}},
};

const ZenPlatformRules kHygonPlatform = {
    0x1D94, kHygonRootComplexes, static_cast<int>(sizeof kHygonRootComplexes / sizeof *kHygonRootComplexes),
    false, kHygonSmu, static_cast<int>(sizeof kHygonSmu / sizeof *kHygonSmu), false, false,
};

// Four cores to a complex on every Dhyana.
int HygonComplexShift(const CCPUThread*) { return 3; }

// Code names of the first model by core count per package.
struct HygonDieRow {
    int cores;
    const char* codeName;
};
const HygonDieRow kHygonDies[] = {
    // cores code name
    {  4,    "Dhyana"},
    {  6,    "Dhyana"},
    {  8,    "Dhyana"},
    {  16,   "Dhyana Plus"},
    {  32,   "Dhyana Plus"},
};

// The steppings of the first model.
struct HygonRevisionRow {
    int stepping;
    const char* revision;
};
const HygonRevisionRow kHygonRevisions[] = {
    // stepping revision
    {  1,       "A1"},
    {  2,       "A2"},
};

const ZenNumberRow kHygonNumbers[] = {
    // substring suffix   TDP  offset limit
    {"3188",     nullptr, 120, 0,     0},
    {"3185",     nullptr, 120, 0,     0},
    {"3168",     nullptr, 120, 0,     0},
    {"3165",     nullptr, 95,  0,     0},
    {"3138",     nullptr, 95,  0,     0},
    {"3135",     nullptr, 95,  0,     0},
    {"3131",     nullptr, 75,  0,     0},
    {"3120",     nullptr, 40,  0,     0},
};

}  // namespace

CCPUInfos* NewHygonC86Infos() { return new Hygon_C86_Infos; }

Hygon_C86_Infos::Hygon_C86_Infos() : CZenInfos(CPU_CLASS_HYGON_C86, kHygonPlatform) {}
Hygon_C86_Infos::~Hygon_C86_Infos() {}

void Hygon_C86_Infos::Initialize(CCPUThread* thread) {
    static constexpr ZenLeafRules kRules = {HygonComplexShift, kHygonPackages,
                                            static_cast<int>(sizeof kHygonPackages / sizeof *kHygonPackages)};
    ReadZenLeaves(thread, this, kRules);
    FindPlatformSpaces(thread);
    ReadZenRegisters(thread, this);
    CreatePowerSensors(thread);
    QuerySMU(thread);
}

void Hygon_C86_Infos::Identify(CCPUThread* t) {
    t->SetName("Hygon C86");
    t->classCode = CPU_CLASS_HYGON_C86;
    if (t->family != 0x18) return;
    t->SetCodeName("Dhyana");
    if (t->model != 0) return;
    t->technology = 0.014f;
    const int cores = t->GetCoreCount();
    for (const HygonDieRow& row : kHygonDies)
        if (row.cores == cores) t->SetCodeName(row.codeName);
    for (const HygonRevisionRow& row : kHygonRevisions)
        if (row.stepping == t->stepping) t->SetRevision(row.revision);
    ApplyZenNumber(t, this, kHygonNumbers);
}
