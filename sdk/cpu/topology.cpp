// The topology of the identified records: each record's APIC id split into
// package, core and SMT ids; one CProcessor per package, its nodes,
// complexes and cores; the cache instances of each package; the records'
// sensors attached to their package; the big cores of hybrid processors.
#include <set>

#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_infos.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/processor.h"

namespace {

// The number of bits that hold the values 0 .. n - 1 (0 for n <= 1).
int BitsFor(int n) {
    int bits = 0;
    while (bits < 31 && (1 << bits) < n) ++bits;
    return bits;
}

bool IsCoresPower(const CSensor* s) { return s && (s->code & 0xFFFF000u) == 0x805000u; }

void AttachCoreSensor(CProcessor* p, CSensor* s, int coreId, int coreNumber) {
    if (!s) return;
    s->code |= (static_cast<uint32_t>(coreId) & 0xFF) << 4;
    FormatString(s->name, sizeof s->name, "Core #%d", coreNumber);
    p->AddSensor(s);
}

}  // namespace

void CCPUInterface::BuildTopology() {
    // 1. APIC ids must tell the records apart; when they do not (no
    // identification instruction, a hypervisor's copy), they are numbered.
    {
        std::set<int> ids;
        CTListIterator<CCPUThread> it(threadList);
        for (CCPUThread* r = it.First(); r; r = it.Next()) ids.insert(r->apicId);
        if (static_cast<int>(ids.size()) < threadList->GetCount()) {
            int n = 0;
            for (CCPUThread* r = it.First(); r; r = it.Next()) r->apicId = n++;
        }
    }

    // 2. Package, core and SMT ids from the APIC id.
    CTListIterator<CCPUThread> it(threadList);
    for (CCPUThread* r = it.First(); r; r = it.Next()) {
        const int logical = r->GetLogicalCount();
        const int cores = r->GetCoreCount();
        if (r->logicalPerPackage < logical) r->logicalPerPackage = logical;
        int packageBits = BitsFor(r->logicalPerPackage);
        if (r->apicPackageShift > 0 && r->apicPackageShift > packageBits && r->apicPackageShift < 31)
            packageBits = r->apicPackageShift;
        r->packageId = r->apicId >> packageBits;
        const int local = r->apicId & ((1 << packageBits) - 1);
        const int smtBits = BitsFor(logical / cores);
        r->coreId = local >> smtBits;
        r->smtId = local & ((1 << smtBits) - 1);
    }

    // 3. One package device per package id, in the order they are met.
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    {
        CTListIterator<CDevice> old(processorList);
        for (CDevice* d = old.First(); d; d = old.Next())
            if (root->RemoveDevice(d)) delete d;
        processorList->RemoveAll();
    }
    packageCount = 0;
    for (CCPUThread* r = it.First(); r; r = it.Next()) {
        if (GetProcessorByPackage(r->packageId)) continue;
        AddProcessor(new CProcessor(packageCount, r->packageId));
        ++packageCount;
    }

    // 4. Nodes and their complexes.
    for (CCPUThread* r = it.First(); r; r = it.Next()) {
        CProcessor* p = GetProcessorByPackage(r->packageId);
        if (!p || r->nodeId < 0) continue;
        if (!p->nodeList) p->nodeList = new CTList<CCPUNode>;
        if (CCPUNode* node = p->FindNode(r->nodeId)) {
            if (!node->FindComplex(r->complexId)) node->complexList->Add(new CCPUComplex(r->complexId));
        } else {
            node = new CCPUNode(r->nodeId);
            node->complexList->Add(new CCPUComplex(r->complexId));
            p->nodeList->Add(node);
        }
    }

    // 5. Cores, and each core in its complex.
    coreList->DeleteAll();
    int coreNumber = 0, threadIndex = 0;
    for (CCPUThread* r = it.First(); r; r = it.Next(), ++threadIndex) {
        r->threadIndex = threadIndex;
        CProcessor* p = GetProcessorByPackage(r->packageId);
        if (!p) continue;
        CCPUCore* core = p->FindCore(r->coreId);
        if (core) {
            core->threadList->Add(r);
            p->threadList->Add(r);
        } else {
            core = new CCPUCore(r->coreId);
            core->threadList->Add(r);
            p->threadList->Add(r);
            p->coreList->Add(core);
            coreList->Add(core);
            r->coreNumber = coreNumber++;
        }
        CCPUNode* node = p->FindNode(r->nodeId);
        CCPUComplex* complex = node ? node->FindComplex(r->complexId) : nullptr;
        if (complex && !complex->FindCore(core->coreId)) complex->coreList->Add(core);
    }

    // 6. Per package: cache instances, sensors, big cores.
    CTListIterator<CDevice> packages(processorList);
    for (CDevice* d = packages.First(); d; d = packages.Next()) {
        auto* p = static_cast<CProcessor*>(d);
        CCPUThread* first = p->GetFirstThread();
        if (!first) continue;
        CTListIterator<CCPUThread> records(p->threadList);
        CTListIterator<CCacheDescriptor> caches(first->cacheList);
        for (CCacheDescriptor* c = caches.First(); c; c = caches.Next()) {
            // The records that share one instance have the same APIC id
            // above the sharing count's bits.
            const int span = NextPowerOfTwo(HardwareCount(c->sharingCount));
            std::set<int> instances;
            for (CCPUThread* r = records.First(); r; r = records.Next()) instances.insert(r->apicId & ~(span - 1));
            for (size_t i = 0; i < instances.size(); ++i) p->cacheList->Add(c);
        }
        for (int slot = 1; slot <= 16; ++slot) {
            CSensor* s = first->PackageSensor(slot);
            if (!s || ((slot == 5 || slot == 6) && IsCoresPower(s))) continue;
            s->code |= (static_cast<uint32_t>(p->packageId) & 0xFF) << 4;
            p->AddSensor(s);
        }
        CTListIterator<CCPUCore> cores(p->coreList);
        for (CCPUCore* core = cores.First(); core; core = cores.Next()) {
            CCPUThread* r = core->GetFirstThread();
            if (!r) continue;
            AttachCoreSensor(p, r->coreTemperatureSensor, core->coreId, r->coreNumber);
            for (int slot = 5; slot <= 6; ++slot)
                if (IsCoresPower(r->PackageSensor(slot)))
                    AttachCoreSensor(p, r->PackageSensor(slot), core->coreId, r->coreNumber);
            AttachCoreSensor(p, r->clockSensor, core->coreId, r->coreNumber);
        }
        CTList<CCPUCore> big;
        p->CountBigCores(&big);
        CTListIterator<CCPUCore> bigCores(&big);
        for (CCPUCore* core = bigCores.First(); core; core = bigCores.Next()) core->flags |= CCPUCore::FLAG_BIG;
    }
}
