#include "sdk/cpu/hygon_infos.h"

#include "sdk/cpu/amd_infos.h"
#include "sdk/cpu/brand_number.h"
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

// The series of Hygon's brand strings before the model number (see
// sdk/cpu/brand_number.h): "Hygon C86 3185  8-core Processor", and the
// fourth generation's "Hygon C86-4G (OPN:3450)".
constexpr BrandSeriesRow kHygonSeries[] = {
    // brand text        the name's series
    {  "C86-4G (OPN:",   "Hygon C86-4G" },
    {  "C86",            "Hygon C86"    },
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
        break;
    }
    ApplyBrandNumber(thread, kHygonSeries);
}
