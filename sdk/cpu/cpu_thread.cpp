#include "sdk/cpu/cpu_thread.h"

#include <initializer_list>

#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_infos.h"
#include "sdk/cpu/msr.h"

namespace {

void CopyText(char* dest, int size, const char* text) { FormatString(dest, size, "%s", text ? text : ""); }

}  // namespace

CCPUThread::CCPUThread()
    : msrCache(new CTList<MSR_Register>),
      cacheList(new CTList<CCacheDescriptor>),
      idleCounter(new CCounter),
      kernelCounter(new CCounter),
      userCounter(new CCounter) {
    CopyText(name, sizeof name, "Unknown Processor");
}

CCPUThread::~CCPUThread() {
    cacheList->DeleteAll();
    delete cacheList;
    msrCache->DeleteAll();
    delete msrCache;
    delete vendorInfos;
    delete familyInfos;
    delete thirdInfos;
    delete idleCounter;
    delete kernelCounter;
    delete userCounter;
}

void CCPUThread::Release() {
    if (vendorInfos) vendorInfos->Release();
    if (familyInfos) familyInfos->Release();
    if (thirdInfos) thirdInfos->Release();
}

int CCPUThread::Install(CCPUInfos* infos, int level, CCPUInfos** slot) {
    if (!infos || infos->level != level) return 0;
    classCode = infos->classCode;
    // The same object is never installed twice; were it, deleting "the one
    // before" would delete the object being installed.
    if (*slot != infos) delete *slot;
    *slot = infos;
    infos->Initialize(this);
    infos->ReadCaches(this);
    infos->Identify(this);
    return 1;
}

int CCPUThread::InstallVendorInfos(CCPUInfos* infos) { return Install(infos, CCPUInfos::LEVEL_VENDOR, &vendorInfos); }
int CCPUThread::InstallFamilyInfos(CCPUInfos* infos) { return Install(infos, CCPUInfos::LEVEL_FAMILY, &familyInfos); }

int CCPUThread::Levels(CCPUInfos* out[3]) const {
    int n = 0;
    for (CCPUInfos* level : {thirdInfos, familyInfos, vendorInfos})
        if (level) out[n++] = level;
    return n;
}

template <class Query>
float CCPUThread::FirstAboveZero(Query query) {
    CCPUInfos* levels[3];
    int n = Levels(levels);
    float answer = -1.0f;
    for (int i = 0; i < n; ++i) {
        answer = query(levels[i]);
        if (answer > 0) return answer;
    }
    return answer;
}

float CCPUThread::GetMultiplier() {
    return FirstAboveZero([this](CCPUInfos* l) { return l->GetMultiplier(this); });
}
float CCPUThread::UpdateTemperatures() {
    return FirstAboveZero([this](CCPUInfos* l) { return l->UpdateTemperatures(this); });
}
float CCPUThread::UpdatePower() {
    return FirstAboveZero([this](CCPUInfos* l) { return l->UpdatePower(this); });
}
float CCPUThread::MeasureCoreClock() {
    return FirstAboveZero([this](CCPUInfos* l) { return l->MeasureCoreClock(this); });
}
float CCPUThread::MeasureBusClock() {
    return FirstAboveZero([this](CCPUInfos* l) { return l->MeasureBusClock(this); });
}

int CCPUThread::UpdateMisc() {
    CCPUInfos* levels[3];
    int n = Levels(levels);
    for (int i = 0; i < n; ++i)
        if (levels[i]->UpdateMisc(this)) return 1;
    return 0;
}

int CCPUThread::GetCoreCount() {
    CCPUInfos* levels[3];
    int n = Levels(levels);
    for (int i = 0; i < n; ++i) {
        int count = levels[i]->GetCoreCount();
        if (count != -1) return HardwareCount(count);
    }
    return HardwareCount(coresPerPackage);
}

int CCPUThread::GetLogicalCount() {
    CCPUInfos* levels[3];
    int n = Levels(levels);
    for (int i = 0; i < n; ++i) {
        int count = levels[i]->GetLogicalCount();
        if (count != -1) return HardwareCount(count);
    }
    return HardwareCount(logicalPerPackage);
}

FIDVID_Control* CCPUThread::GetFIDVIDControl() {
    CCPUInfos* levels[3];
    int n = Levels(levels);
    for (int i = 0; i < n; ++i)
        if (levels[i]->fidvidControl) return levels[i]->fidvidControl;
    return nullptr;
}

int CCPUThread::AddMultiplierHistory(float value) {
    int old = historyPosition;
    if (historyPosition < 10) multiplierHistory[historyPosition] = value;
    historyPosition = historyPosition >= 9 ? 0 : historyPosition + 1;
    return old;
}

CCacheDescriptor* CCPUThread::FindCache(int level, int type) const {
    CTListIterator<CCacheDescriptor> it(cacheList);
    for (CCacheDescriptor* c = it.First(); c; c = it.Next())
        if (c->level == level && c->type == type) return c;
    return nullptr;
}

CCacheDescriptor* CCPUThread::FindCacheByLevel(int level) const {
    CTListIterator<CCacheDescriptor> it(cacheList);
    for (CCacheDescriptor* c = it.First(); c; c = it.Next())
        if (c->level == level) return c;
    return nullptr;
}

CCacheDescriptor* CCPUThread::FindOrAddCache(int level, int type) {
    CCacheDescriptor* c = FindCache(level, type);
    if (c) return c;
    c = new CCacheDescriptor;
    c->level = level;
    c->type = type;
    cacheList->Add(c);
    return c;
}

int CCPUThread::GetL2CacheSize() const {
    CCacheDescriptor* c = FindCacheByLevel(2);
    return c ? c->size : 0;
}

int CCPUThread::GetL3CacheSize() const {
    CCacheDescriptor* c = FindCacheByLevel(3);
    return c ? c->size : 0;
}

MSR_Register* CCPUThread::FindMSR(int index) const {
    CTListIterator<MSR_Register> it(msrCache);
    for (MSR_Register* r = it.First(); r; r = it.Next())
        if (r->index == index) return r;
    return nullptr;
}

MSR_Register* CCPUThread::GetMSR(int index) {
    if (MSR_Register* cached = FindMSR(index)) return cached->Read() ? cached : nullptr;
    auto* r = new MSR_Register(index);
    if (!r->Read()) {
        delete r;
        return nullptr;
    }
    msrCache->Add(r);
    return r;
}

void CCPUThread::SetName(const char* text) { CopyText(name, sizeof name, text); }
void CCPUThread::SetBrandString(const char* text) { CopyText(brandString, sizeof brandString, text); }
void CCPUThread::SetCodeName(const char* text) { CopyText(codeName, sizeof codeName, text); }
void CCPUThread::SetRevision(const char* text) { CopyText(revision, sizeof revision, text); }

CCPUThread_IA64::CCPUThread_IA64() : palCache(new CTList<PAL_Procedure>) {}

CCPUThread_IA64::~CCPUThread_IA64() {
    palCache->DeleteAll();
    delete palCache;
}

PAL_Procedure* CCPUThread_IA64::FindPAL(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3) const {
    CTListIterator<PAL_Procedure> it(palCache);
    for (PAL_Procedure* p = it.First(); p; p = it.Next())
        if (p->arguments[0] == a0 && p->arguments[1] == a1 && p->arguments[2] == a2 && p->arguments[3] == a3)
            return p;
    return nullptr;
}

PAL_Procedure* CCPUThread_IA64::CallPAL(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3) {
    if (PAL_Procedure* cached = FindPAL(a0, a1, a2, a3)) return cached->Call() ? cached : nullptr;
    auto* p = new PAL_Procedure(a0, a1, a2, a3);
    if (!p->Call()) {
        delete p;
        return nullptr;
    }
    palCache->Add(p);
    return p;
}
