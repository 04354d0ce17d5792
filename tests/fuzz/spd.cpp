// SPD contents as a module's EEPROM holds them: every memory type's decoder
// (byte 2 picks it), the overclocking profiles (EPP, XMP for DDR3 and DDR4,
// AMP) and the JEDEC manufacturer codes. The input is the EEPROM's bytes
// (any length, as a short or failed read leaves them).
#include "sdk/chipset/spd_interface.h"
#include "sdk/chipset/spd_profiles.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

template <size_t N>
void CheckText(const char (&text)[N]) {
    if (strnlen(text, N) == N) fuzz::FuzzFail("a module text is not terminated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    CSPDInterface spd;
    CModuleInfo* m = &spd.modules[0];
    // As the scan stores a module: its bytes in an owned buffer of their length.
    delete[] m->spdData;
    m->spdData = new uint8_t[size ? size : 1]();
    if (size) std::memcpy(m->spdData, data, size);
    m->spdLength = static_cast<int>(size);
    m->index = 0;
    spd.moduleCount = 1;
    spd.DecodeAll(nullptr);
    // A second decode replaces the profile lists: the first ones are deleted
    // with their profiles, once.
    spd.DecodeAll(nullptr);

    CheckText(m->typeText);
    CheckText(m->specText);
    CheckText(m->moduleMaker);
    CheckText(m->dramMaker);
    CheckText(m->partNumber);
    CheckText(m->serialText);
    CheckText(m->formText);
    for (int i = 0; m->GetCASEntry(i); ++i) {
        if (i > 64) fuzz::FuzzFail("more CAS rows than latency bits");
    }
    if (m->xmpProfiles) {
        if (m->xmpProfiles->GetCount() != m->xmpCount) fuzz::FuzzFail("XMP count and list differ");
        CTListIterator<CXMP_Profile> it(m->xmpProfiles);
        for (CXMP_Profile* p = it.First(); p; p = it.Next()) {
            CheckText(p->specText);
            if (!(p->tCK > 0.0f) || p->frequency < 1) fuzz::FuzzFail("an XMP profile without a clock was kept");
        }
    }
    if (m->eppProfiles) {
        CTListIterator<CEPP_Profile> it(m->eppProfiles);
        for (CEPP_Profile* p = it.First(); p; p = it.Next())
            if (p->kind != CEPP_AbbreviatedProfile::kKind && p->kind != CEPP_FullProfile::kKind)
                fuzz::FuzzFail("an EPP profile of no known form");
    }
    if (m->ampProfiles) {
        CTListIterator<CAMP_Profile> it(m->ampProfiles);
        for (CAMP_Profile* p = it.First(); p; p = it.Next()) CheckText(p->specText);
    }

    uint8_t id[13] = {};
    std::memcpy(id, data, std::min<size_t>(size, sizeof id));
    char name[256] = {};
    DecodeJEDECManufacturer(id, name);
    CheckText(name);
    return 0;
}
