#include "sdk/cpu/intel_ia64.h"

#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/cpu_vendors.h"
#include "sdk/cpu/intel_legacy.h"
#include "sdk/cpu/msr.h"

namespace {

// PAL procedure indexes, as the Itanium firmware numbers them.
constexpr uint64_t kPalCacheInfo = 2;
constexpr uint64_t kPalCacheSummary = 4;
constexpr uint64_t kPalFreqRatios = 14;
constexpr uint64_t kPalLogicalToPhysical = 42;
constexpr uint64_t kPalCacheSharedInfo = 43;
// PAL_LOGICAL_TO_PHYSICAL's processor number for the calling processor.
constexpr uint64_t kCallingProcessor = ~0ull;
// PAL_CACHE_INFO's cache types.
constexpr uint64_t kInstructionCache = 1;
constexpr uint64_t kDataCache = 2;
// The version register among the identification registers.
constexpr int kVersionRegister = 3;
// A line of 2^30 bytes is no cache line: a larger exponent is a firmware
// fault, and shifting by it would be undefined.
constexpr uint64_t kLargestLineExponent = 30;

constexpr int Field(uint64_t v, int high, int low) {
    return static_cast<int>((v >> low) & ((1ull << (high - low + 1)) - 1));
}

// The number of doublings of 1 that reach at least n: the width of an
// identifier field that counts n.
int FieldWidth(int n) {
    int width = 0;
    while (n > 1 && (1 << width) < n && width < 31) ++width;
    return width;
}

// r9, r10 and r11 of a successful call; null when the call fails.
PAL_Procedure* Call(CCPUThread* thread, uint64_t index, uint64_t a1 = 0, uint64_t a2 = 0) {
    auto* record = dynamic_cast<CCPUThread_IA64*>(thread);
    return record ? record->CallPAL(index, a1, a2, 0) : nullptr;
}
uint64_t R9(const PAL_Procedure* p) { return p->GetResult(1); }
uint64_t R10(const PAL_Procedure* p) { return p->GetResult(2); }

// One PAL_CACHE_INFO answer into the descriptor of that level and type.
void FillCache(CCPUThread* thread, const PAL_Procedure* info, int level, int type, uint64_t palType, int palLevel) {
    CCacheDescriptor* c = thread->FindOrAddCache(level, type);
    c->size = static_cast<int>((R10(info) & 0xFFFFFFFFull) / 1024);
    const int ways = Field(R9(info), 15, 8);
    c->ways = ways == 0 ? 255 : ways;  // 0: fully associative
    const uint64_t exponent = static_cast<uint64_t>(Field(R9(info), 23, 16));
    c->lineSize = exponent > kLargestLineExponent ? -1 : 1 << exponent;
    PAL_Procedure* shared = Call(thread, kPalCacheSharedInfo, static_cast<uint64_t>(palLevel), palType);
    if (shared && R9(shared) > 0 && R9(shared) <= 0x7FFFFFFF) c->sharingCount = static_cast<int>(R9(shared));
}

// Itanium 2 parts by family and model.
struct Itanium2Row {
    int family, model;
    const char* name;
    const char* codeName;
    float technology;
};
constexpr Itanium2Row kItanium2Models[] = {
    // family  model  name                         code name    technology
    {  0x1F,   0,     "Intel Itanium 2",           "McKinley",  0.18f },
    {  0x1F,   1,     "Intel Itanium 2",           "Madison",   0.13f },
    {  0x1F,   2,     "Intel Itanium 2",           "Madison",   0.13f },
    {  0x20,   0,     "Intel Dual-Core Itanium 2", "Montecito", 0.09f },
    {  0x20,   1,     "Intel Dual-Core Itanium 2", "Montvale",  0.09f },
};

// Revisions by model, the family in the model's upper byte (0x1F00 + model).
constexpr int Key(int family, int model) { return family << 8 | model; }
constexpr IntelSteppingText kItaniumRevisions[] = {
    // family, model    steppings        revision
    {  Key(7, 0),       Steppings(0),    "A0" },
    {  Key(7, 0),       Steppings(1),    "B0" },
    {  Key(7, 0),       Steppings(2),    "B1" },
    {  Key(7, 0),       Steppings(3),    "B2" },
    {  Key(7, 0),       Steppings(4),    "B3" },
    {  Key(7, 0),       Steppings(5),    "B4" },
    {  Key(7, 0),       Steppings(6),    "C0" },
    {  Key(7, 0),       Steppings(7),    "C1" },
    {  Key(7, 0),       Steppings(8),    "C2" },
    {  Key(0x1F, 0),    Steppings(7),    "B3" },
    {  Key(0x1F, 1),    Steppings(5),    "B1" },
    {  Key(0x1F, 2),    Steppings(1),    "A1" },
    {  Key(0x1F, 2),    Steppings(2),    "A2" },
    {  Key(0x20, 0),    Steppings(5),    "C1" },
    {  Key(0x20, 0),    Steppings(7),    "C2" },
    {  Key(0x20, 1),    Steppings(1),    "A1" },
};

void ApplyRevision(CCPUThread* thread) {
    if (thread->baseModel < 0 || thread->baseModel > 0xFF) return;
    if (const char* revision =
            FindIntelSteppingText(kItaniumRevisions, Key(thread->baseFamily, thread->baseModel), thread->stepping))
        thread->SetRevision(revision);
}

CCPUInfos* NewItaniumInfos() { return new Intel_Itanium_Infos(); }
CCPUInfos* NewItanium2Infos() { return new Intel_Itanium_2_Infos(); }

}  // namespace

// ------------------------------------------------------------ vendor level

Intel_IA64_CPU_Infos::Intel_IA64_CPU_Infos() : CCPUInfos(LEVEL_VENDOR, CPU_CLASS_INTEL) {}

void Intel_IA64_CPU_Infos::Initialize(CCPUThread* thread) {
    auto* record = dynamic_cast<CCPUThread_IA64*>(thread);
    if (const uint64_t* version = record ? record->GetIdentificationRegister(kVersionRegister) : nullptr) {
        thread->baseFamily = Field(*version, 31, 24);
        thread->baseModel = Field(*version, 23, 16);
        thread->stepping = Field(*version, 15, 8);
    }
    PAL_Procedure* p = Call(thread, kPalLogicalToPhysical, kCallingProcessor);
    if (!p) return;
    // A firmware that reports no threads or cores counts one of each.
    const int threads = HardwareCount(Field(R9(p), 23, 16));
    const int cores = HardwareCount(Field(R9(p), 39, 32));
    const int package = Field(R9(p), 55, 48);
    const int threadId = Field(R10(p), 7, 0);
    const int coreId = Field(R10(p), 39, 32);
    thread->coresPerPackage = cores;
    thread->logicalPerPackage = cores * threads;
    thread->apicId = (package << FieldWidth(cores * threads)) + (coreId << FieldWidth(threads)) + threadId;
}

void Intel_IA64_CPU_Infos::ReadCaches(CCPUThread* thread) {
    PAL_Procedure* summary = Call(thread, kPalCacheSummary);
    if (!summary) return;
    // A firmware answer is no loop bound: more levels than any part has
    // would hold the processor's thread.
    const uint64_t levels = R9(summary) < static_cast<uint64_t>(kMaxSubleaves) ? R9(summary) : kMaxSubleaves;
    for (int i = 0; i < static_cast<int>(levels); ++i) {
        const uint64_t level = static_cast<uint64_t>(i);
        if (PAL_Procedure* info = Call(thread, kPalCacheInfo, level, kInstructionCache))
            FillCache(thread, info, i + 1, 2, kInstructionCache, i);
        if (PAL_Procedure* info = Call(thread, kPalCacheInfo, level, kDataCache))
            FillCache(thread, info, i + 1, (R9(info) & 1) ? 3 : 1, kDataCache, i);
    }
}

float Intel_IA64_CPU_Infos::GetMultiplier(CCPUThread* thread) {
    PAL_Procedure* p = Call(thread, kPalFreqRatios);
    if (!p) return -1.0f;
    const uint64_t numerator = R9(p) >> 32, denominator = R9(p) & 0xFFFFFFFFull;
    // A ratio over 0 is a firmware fault, not an infinite clock.
    if (denominator == 0) return -1.0f;
    return static_cast<float>(static_cast<double>(numerator) / static_cast<double>(denominator));
}

void Intel_IA64_CPU_Infos::Identify(CCPUThread* thread) {
    switch (thread->baseFamily) {
        case 7:
            thread->SetName("Intel Itanium");
            thread->classCode = CPU_CLASS_ITANIUM;
            InstallFamily(thread, NewItaniumInfos);
            break;
        case 0x1F:
        case 0x20:
            thread->SetName("Intel Itanium 2");
            thread->classCode = CPU_CLASS_ITANIUM_2;
            InstallFamily(thread, NewItanium2Infos);
            break;
        default: break;
    }
}

CCPUInfos* NewIntelIA64CPUInfos() { return new Intel_IA64_CPU_Infos(); }

// ------------------------------------------------------------ Itanium

Intel_Itanium_Infos::Intel_Itanium_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_ITANIUM) {}

void Intel_Itanium_Infos::Identify(CCPUThread* thread) {
    thread->SetName("Intel Itanium");
    thread->classCode = CPU_CLASS_ITANIUM;
    thread->packageCode = 0x10020;  // Socket 418 PAC
    if (thread->baseModel != 0) return;
    thread->SetCodeName("Merced");
    thread->technology = 0.18f;
    ApplyRevision(thread);
}

// ------------------------------------------------------------ Itanium 2

Intel_Itanium_2_Infos::Intel_Itanium_2_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_ITANIUM_2) {}

void Intel_Itanium_2_Infos::Identify(CCPUThread* thread) {
    thread->SetName("Intel Itanium 2");
    thread->classCode = CPU_CLASS_ITANIUM_2;
    thread->packageCode = 0x10021;  // Socket 611 FC-PGA4
    // The dual-core name holds for every model of the family.
    if (thread->baseFamily == 0x20) thread->SetName("Intel Dual-Core Itanium 2");
    for (const Itanium2Row& row : kItanium2Models) {
        if (row.family != thread->baseFamily || row.model != thread->baseModel) continue;
        thread->SetName(row.name);
        thread->SetCodeName(row.codeName);
        thread->technology = row.technology;
        ApplyRevision(thread);
        return;
    }
}
