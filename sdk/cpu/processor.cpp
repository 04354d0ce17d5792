#include "sdk/cpu/processor.h"

#include "sdk/cpu/cache.h"

CProcessor::CProcessor(int processorIndex, int packageId)
    : CCompositeDevice(DEVICE_PROCESSOR),
      processorIndex(processorIndex),
      packageId(packageId),
      cacheList(new CTList<CCacheDescriptor>) {}

CProcessor::~CProcessor() { delete cacheList; }

// Until the packages carry logical-processor records, every getter answers
// the default of a package without one.
const char* CProcessor::GetName() { return ""; }
const char* CProcessor::GetCodeName() { return ""; }
const char* CProcessor::GetCoreStepping() { return ""; }
const char* CProcessor::GetSpecification() { return specification; }
const char* CProcessor::GetPackage() { return packageName; }
int CProcessor::GetClassCode() { return -1; }
int CProcessor::IsEngineeringSample() { return 0; }
float CProcessor::GetTechnology() { return -1.0f; }
int CProcessor::GetBrandId() { return -1; }
int CProcessor::GetBaseFamily() { return -1; }
int CProcessor::GetBaseModel() { return -1; }
int CProcessor::GetStepping() { return -1; }
int CProcessor::GetFamily() { return -1; }
int CProcessor::GetModel() { return -1; }
int CProcessor::IsInstructionSetSupported(int) { return 0; }
int CProcessor::GetCoreCount() { return 0; }
int CProcessor::GetThreadCount() { return 0; }
float CProcessor::GetCoreFrequency(int) { return -1.0f; }
float CProcessor::GetCoreMultiplier(int) { return -1.0f; }
float CProcessor::GetCoreMinMultiplier(int) { return -1.0f; }
float CProcessor::GetCoreMaxMultiplier(int) { return -1.0f; }
float CProcessor::GetRatedBusFrequency() { return -1.0f; }
int CProcessor::GetStockCoreFrequency() { return -1; }
void CProcessor::Update(int) {}

CCacheDescriptor* CProcessor::FindCache(int level, int type) const {
    CTListIterator<CCacheDescriptor> it(cacheList);
    for (CCacheDescriptor* c = it.First(); c; c = it.Next())
        if (c->level == level && c->type == type) return c;
    return nullptr;
}

int CProcessor::CountCaches(int level, int type) const {
    int n = 0;
    CTListIterator<CCacheDescriptor> it(cacheList);
    for (CCacheDescriptor* c = it.First(); c; c = it.Next())
        if (c->level == level && c->type == type) ++n;
    return n;
}
