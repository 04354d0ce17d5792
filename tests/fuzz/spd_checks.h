// What a decoded module record must hold whatever its SPD bytes were, for
// the targets that decode modules: terminated texts, a CAS table within the
// latency bits, profile lists that match their counts and keep only
// profiles with a clock and a known form.
#pragma once

#include "sdk/chipset/spd_interface.h"
#include "sdk/chipset/spd_profiles.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

inline void CheckModule(CModuleInfo* m) {
    auto text = [](const auto& t) { CheckTerminated(t, "a module text is not terminated"); };
    text(m->typeText);
    text(m->specText);
    text(m->moduleMaker);
    text(m->dramMaker);
    text(m->partNumber);
    text(m->serialText);
    text(m->formText);
    for (int i = 0; m->GetCASEntry(i); ++i) {
        if (i > 64) fuzz::FuzzFail("more CAS rows than latency bits");
    }
    if (m->xmpProfiles) {
        if (m->xmpProfiles->GetCount() != m->xmpCount) fuzz::FuzzFail("XMP count and list differ");
        CTListIterator<CXMP_Profile> it(m->xmpProfiles);
        for (CXMP_Profile* p = it.First(); p; p = it.Next()) {
            text(p->specText);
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
        for (CAMP_Profile* p = it.First(); p; p = it.Next()) text(p->specText);
    }
}

}  // namespace fuzz
