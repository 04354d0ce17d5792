// Prepares a record the way the logical processor's identification does
// before its vendor choice: maximum leaves, vendor string, the words of leaf
// 1 with base family, model, stepping and signature, and the words of leaf
// 0x80000001. Run it on a thread bound to the record's processor, then
// install the vendor object.
#pragma once

#include <cstring>

#include "sdk/core/utils.h"
#include "sdk/cpu/cpu_thread.h"

namespace cputest {

inline void PrepareIdentifiedRecord(CCPUThread* t) {
    IdentificationRegisters r;
    t->maxStandardLeaf = static_cast<uint32_t>(QueryIdentificationLeaf(&r, 0));
    char vendor[13] = {};
    std::memcpy(vendor, &r.ebx, 4);
    std::memcpy(vendor + 4, &r.edx, 4);
    std::memcpy(vendor + 8, &r.ecx, 4);
    std::memcpy(t->vendorString, vendor, sizeof vendor);
    if (t->maxStandardLeaf >= 1) {
        QueryIdentificationLeaf(&r, 1);
        t->baseFamily = static_cast<int>((r.eax >> 8) & 0xF);
        t->baseModel = static_cast<int>((r.eax >> 4) & 0xF);
        t->stepping = static_cast<int>(r.eax & 0xF);
        t->signature = static_cast<int>(r.eax & 0xFFF);
        t->leaf1Ebx = r.ebx;
        t->leaf1Ecx = r.ecx;
        t->leaf1Edx = r.edx;
    }
    t->maxExtendedLeaf = static_cast<uint32_t>(QueryIdentificationLeaf(&r, static_cast<int>(0x80000000u)));
    if (t->maxExtendedLeaf < 0x80000000u || t->maxExtendedLeaf > 0x8000FFFFu) t->maxExtendedLeaf = 0;
    if (t->maxExtendedLeaf >= 0x80000001u) {
        QueryIdentificationLeaf(&r, static_cast<int>(0x80000001u));
        t->extLeaf1Ebx = r.ebx;
        t->extLeaf1Ecx = r.ecx;
        t->extLeaf1Edx = r.edx;
    }
}

}  // namespace cputest
