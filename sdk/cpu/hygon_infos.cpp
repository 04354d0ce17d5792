#include "sdk/cpu/hygon_infos.h"

#include "sdk/cpu/amd_infos.h"
#include "sdk/cpu/cpu_families.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/cpu_vendors.h"

namespace {

// The family dispatch on the family of leaf 0x80000001.
struct HygonFamilyRow {
    int family;
    const char* name;
    CCPUInfos* (*create)();
};

constexpr HygonFamilyRow kHygonFamilies[] = {
    // family name            creator
    {  0x18,  "Hygon Dhyana", NewHygonC86Infos },
};

}  // namespace

CCPUInfos* NewHygonCPUInfos() { return new Hygon_CPU_Infos; }

Hygon_CPU_Infos::Hygon_CPU_Infos() : CCPUInfos(LEVEL_VENDOR, CPU_CLASS_HYGON) {}
Hygon_CPU_Infos::~Hygon_CPU_Infos() {}

void Hygon_CPU_Infos::Initialize(CCPUThread* thread) { ReadAMDIdentification(thread); }

void Hygon_CPU_Infos::Identify(CCPUThread* thread) {
    for (const HygonFamilyRow& row : kHygonFamilies) {
        if (row.family != thread->family) continue;
        thread->SetName(row.name);
        InstallFamily(thread, row.create);
        return;
    }
}
