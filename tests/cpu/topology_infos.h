// A test-only vendor-level object that reads what the topology needs from
// the identification leaves: the APIC id, the logical processors and cores
// per package, the APIC bits below the package id, and the caches with
// their sharing counts. The library's vendor classes fill the same fields
// of the record; this one lets the topology be checked against dumps on
// its own.
#pragma once

#include <cstring>

#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_infos.h"
#include "sdk/cpu/cpu_thread.h"

namespace cputest {

class TopologyInfos : public CCPUInfos {
public:
    TopologyInfos() : CCPUInfos(LEVEL_VENDOR, 0) {}

    void Initialize(CCPUThread* t) override {
        IdentificationRegisters r;
        const bool amd = std::strcmp(t->vendorString, "AuthenticAMD") == 0 ||
                         std::strcmp(t->vendorString, "HygonGenuine") == 0;
        QueryIdentificationLeaf(&r, 1);
        const int family = static_cast<int>((r.eax >> 8) & 0xF) + ((r.eax >> 8 & 0xF) == 0xF ? static_cast<int>((r.eax >> 20) & 0xFF) : 0);
        t->apicId = static_cast<int>(r.ebx >> 24);
        const bool htt = (r.edx >> 28) & 1;
        const int leaf1Logical = htt ? static_cast<int>((r.ebx >> 16) & 0xFF) : 1;
        if (!amd && t->maxStandardLeaf >= 0xB && ReadExtendedTopology(t)) return;
        if (amd && t->maxExtendedLeaf >= 0x80000008u) {
            QueryIdentificationLeaf(&r, static_cast<int>(0x80000008u));
            int logical = static_cast<int>(r.ecx & 0xFF) + 1;
            const int coreBits = static_cast<int>((r.ecx >> 12) & 0xF);
            if (coreBits > 0) t->apicPackageShift = coreBits;
            // A part without the count (K8 single cores) reports 0.
            if (!htt) logical = 1;
            int perCore = 1;
            if (family >= 0x17 && t->maxExtendedLeaf >= 0x8000001Eu) {
                QueryIdentificationLeaf(&r, static_cast<int>(0x8000001Eu));
                perCore = static_cast<int>((r.ebx >> 8) & 0xFF) + 1;
                t->apicId = static_cast<int>(r.eax);
            }
            t->logicalPerPackage = logical;
            t->coresPerPackage = HardwareCount(logical / perCore);
            return;
        }
        t->logicalPerPackage = HardwareCount(leaf1Logical);
        int cores = 1;
        if (!amd && t->maxStandardLeaf >= 4) {
            IdentificationRegisters c;
            QueryIdentificationLeaf(&c, 4);
            if (c.eax & 0x1F) cores = static_cast<int>(c.eax >> 26) + 1;
        }
        t->coresPerPackage = cores;
    }

    void ReadCaches(CCPUThread* t) override {
        // This reading stands in for the vendor object's: what that one
        // described first would be counted twice.
        t->cacheList->DeleteAll();
        const bool amd = std::strcmp(t->vendorString, "AuthenticAMD") == 0 ||
                         std::strcmp(t->vendorString, "HygonGenuine") == 0;
        if (!amd) {
            ReadDeterministicCaches(t);
            return;
        }
        // The AMD deterministic leaf has the layout of leaf 4.
        if (t->maxExtendedLeaf < 0x8000001Du || !((t->extLeaf1Ecx >> 22) & 1)) return;
        for (int subleaf = 0; subleaf < kMaxSubleaves; ++subleaf) {
            int regs[4];
            CpuidEx(regs, static_cast<int>(0x8000001Du), subleaf);
            const uint32_t eax = static_cast<uint32_t>(regs[0]), ebx = static_cast<uint32_t>(regs[1]);
            const uint32_t ecx = static_cast<uint32_t>(regs[2]);
            const int type = static_cast<int>(eax & 0x1F);
            if (type == 0) break;
            auto* c = new CCacheDescriptor;
            c->level = static_cast<int>((eax >> 5) & 7);
            c->type = type;
            c->sharingCount = static_cast<int>((eax >> 14) & 0xFFF) + 1;
            c->lineSize = static_cast<int>(ebx & 0xFFF) + 1;
            c->ways = static_cast<int>((ebx >> 22) & 0x3FF) + 1;
            c->sets = static_cast<int>(ecx) + 1;
            c->partitions = static_cast<int>((ebx >> 12) & 0x3FF) + 1;
            c->size = static_cast<int>(static_cast<int64_t>(c->lineSize) * c->ways * c->partitions * c->sets / 1024);
            t->cacheList->Add(c);
        }
    }

    // Whether the caches came with sharing counts the package can be
    // counted by.
    static bool HasSharedCaches(CCPUThread* t) {
        CTListIterator<CCacheDescriptor> it(t->cacheList);
        return it.First() != nullptr;
    }

private:
    // Leaf 0xB: the x2APIC id and the counts at the SMT and core levels.
    static bool ReadExtendedTopology(CCPUThread* t) {
        int smt = 0, logical = 0, shift = 0;
        uint32_t x2apic = 0;
        for (int subleaf = 0; subleaf < 8; ++subleaf) {
            int regs[4];
            CpuidEx(regs, 0xB, subleaf);
            const uint32_t eax = static_cast<uint32_t>(regs[0]), ebx = static_cast<uint32_t>(regs[1]);
            const uint32_t ecx = static_cast<uint32_t>(regs[2]);
            const int type = static_cast<int>((ecx >> 8) & 0xFF);
            if (type == 0 || (ebx & 0xFFFF) == 0) break;
            x2apic = static_cast<uint32_t>(regs[3]);
            if (type == 1) smt = static_cast<int>(ebx & 0xFFFF);
            if (type == 2) {
                logical = static_cast<int>(ebx & 0xFFFF);
                shift = static_cast<int>(eax & 0x1F);
            }
        }
        if (logical <= 0) return false;
        t->apicId = static_cast<int>(x2apic);
        t->logicalPerPackage = logical;
        t->coresPerPackage = HardwareCount(logical / HardwareCount(smt));
        if (shift > 0) t->apicPackageShift = shift;
        return true;
    }
};

}  // namespace cputest
