/*
 * Models a processor package and answers questions about it from records that detection code has
 * attached. Identity getters read the first logical-processor record, while clock getters go
 * through the n-th core to that core's first record. A refresh pushes the package's bus clock into
 * each core, lets the core work out its clock and multiplier, and then folds the per-thread
 * sensors into package-wide utilisation and power sensors. The bus clock therefore has to be set
 * before Update runs. Cores, records and caches are only referenced here; nodes and their
 * complexes are owned.
 */
#include "sdk/cpu/processor.h"

#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid.h"

namespace {

// Package names by package code: rows of consecutive codes from `first`.
const char* const kSockets1[] = {
    "Socket 4 (273)", "Socket 5 (320)", "TCP Mobile", "Socket 7 (321)", "Socket 8 (387)", "Socket A (462)",
    "Socket 754", "Socket 939", "Socket 940", "Socket AM2 (940)", "Socket S1 (638)", "Socket Fr4 (1207)",
    "Socket 370 CPGA", "Socket 370 PPGA", "Socket 370 FC-PGA", "Socket 370 FC-PGA2", "Socket 352 BGA",
    "Socket 474 BGA", "Socket 495 BGA", "Socket nanoBGA2", "Socket 479 FCBGA", "Socket 423 mPGA",
    "Socket 478 mPGA", "Socket 479 mPGA", "Socket 479 mBGA", "Socket 603 mPGA", "Socket 604 mPGA",
    "Socket 775 LGA", "Socket 771 LGA", "Socket P (478)", "Socket 481 BGU", "Socket 418 PAC",
    "Socket 611 FC-PGA4", "Socket AM2+ (940)", "Socket G34 (1974)", "Socket AM3 (938)", "Socket 441 FCBGA8",
    "Socket 437 FCBGA8", "Socket 1156 LGA", "Socket 1366 LGA", "Socket 989 rPGA", "Socket 168 PGA",
    "Socket Fr6 (1207)", "Socket 1567 LGA", "Socket 1155 LGA", "Socket 2011 LGA", "Socket FCMBA3",
    "Socket C32 (1207)", "Socket ASB2", "Socket 783 BGA", "Socket 592 BGA", "Socket FT1 BGA",
    "Socket 988B rPGA", "Socket AM3+ (942)", "Socket 559 FCBGA8", "Socket FM1 (905)", "Socket FS1 (905)",
};
const char* const kSockets2[] = {
    "Socket 1150 LGA", "Socket 947 rPGA", "Socket FM2 (904)", "Socket FP2 (827)", "Socket 1356 LGA",
    "Socket FT3 (BGA769)", "Socket AM1 (721)", "Socket 1364 BGA", "Socket 1168 BGA", "Socket 1170 BGA",
    "Socket 1380 BGA", "Socket FM2+ (906)", "Socket FP3 (906)", "Socket 1283 FCBGA", "Socket 1023 FCBGA",
    "Socket ASB1 (BGA812)", "Socket 1234 FCBGA", "Socket FP4 (968)", "Socket 1667 FCBGA", "Socket 1151 LGA",
    "Socket 1440 FCBGA", "Socket 1356 FCBGA", "Socket AM4 (1331)", "Socket FT4", "Socket SP3 (4094)",
    "Socket SP4", "Socket FP5", "Socket 720 BGA", "Socket 1296 FCBGA", "Socket 2066 LGA", "Socket 3647 LGA",
    "Socket SP3r2 (4094)", "Socket 2270 BGA", "Socket 1528 FCBGA", "Socket 1090 FCBGA", "Socket 1367 HFCBGA",
    "Socket 1670 HFCBGA", "Socket 1548 HFCBGA", "Socket sTRX4 (4094)", "Socket 237 PGA", "Socket 132 PGA",
    "Socket 463 PGA", "Socket QFP-100", "Socket 1515 FCBGA", "Socket 1526 FCBGA", "Socket 1200 LGA",
    "Socket FP6", "Socket 1449 FCBGA", "Socket 1787 FCBGA", "Socket 1700 LGA", "Socket 1744 FCBGA",
    "Socket AM5 (1718)", "Socket SP5 (6096)", "Socket SP6 (4844)", "Socket sTR5 (4844)", "Socket sWRX8 (4094)",
    "Socket 1851 LGA", "Socket 4677 LGA", "Socket 4189 LGA", "Socket 4710 LGA", "Socket 7529 LGA",
    "Socket 1964 FCBGA", "Socket 2114 FCBGA", "Socket 2049 FCBGA", "Socket 2833 FCBGA", "Socket FT6",
    "Socket FP8", "Socket FP11", "Socket FL1",
};
const char* const kSlots[] = {
    "Slot 1 SECC", "Slot 1 SECC2", "Slot 1 SEPP", "Slot 2 SECC", "MC", "MMC", "Slot A",
};
// Names are found by their distance from the first code, so a name dropped or added in the middle
// would shift the ones after it. The assertion ties the row count to the code range and stops the
// build instead.
static_assert(sizeof kSockets1 / sizeof *kSockets1 == 0x10039 - 0x10001 + 1);
static_assert(sizeof kSockets2 / sizeof *kSockets2 == 0x10084 - 0x10040 + 1);

struct PackageRange {
    int first;  // CPU_PACKAGE code of names[0]
    const char* const* names;
    int count;
};
const PackageRange kPackages[] = {
    // first     names      count
    {0x10001, kSockets1, static_cast<int>(sizeof kSockets1 / sizeof *kSockets1)},
    {0x10040, kSockets2, static_cast<int>(sizeof kSockets2 / sizeof *kSockets2)},
    {0x20001, kSlots,    static_cast<int>(sizeof kSlots / sizeof *kSlots)},
};

// Finds the range holding the code and uses the distance from its first code as the row: 0x10041
// is row 1 of kSockets2, "Socket 947 rPGA". Codes outside the ranges give null, which GetPackage
// turns into empty text.
const char* PackageName(int code) {
    for (const PackageRange& r : kPackages)
        if (code >= r.first && code < r.first + r.count) return r.names[code - r.first];
    return nullptr;
}

// Walks from the head, so the cost grows with n. A negative n, or one at or past the end, gives
// null.
template <class T>
T* Nth(const CTList<T>* list, int n) {
    if (n < 0) return nullptr;
    CTListIterator<T> it(list);
    int i = 0;
    for (T* e = it.First(); e; e = it.Next(), ++i)
        if (i == n) return e;
    return nullptr;
}

// A processor-cores power sensor (class power, role 2) in a package slot.
bool IsCoresPower(const CSensor* s) { return s && (s->code & 0xFFFF000u) == 0x805000u; }

}  // namespace

// Subtracting 1 first keeps exact powers unchanged. The shifts then copy the top set bit into all
// lower positions, and adding 1 carries into the next power: 5 becomes 4 (100b), 7 (111b), then 8,
// while 8 becomes 7, then 8. The result fits an int for n up to 2^30.
int NextPowerOfTwo(int n) {
    if (n <= 0) return 0;
    unsigned v = static_cast<unsigned>(n) - 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return static_cast<int>(v + 1);
}

// ------------------------------------------------------------------ cores

CCPUCore::CCPUCore(int coreId) : coreId(coreId), threadList(new CTList<CCPUThread>) {}
// Frees the list alone; the records in it belong to the interface.
CCPUCore::~CCPUCore() { delete threadList; }

CCPUThread* CCPUCore::GetFirstThread() const {
    return threadList->GetHead() ? threadList->GetHead()->GetElement() : nullptr;
}

// Expects busClock to have been set by CProcessor::Update just before. The multiplier is reloaded
// from the record on each pass, so a value that UpdateClock derived last time does not pass for a
// reported one. A core without records keeps its old values.
void CCPUCore::Update(int) {
    CCPUThread* r = GetFirstThread();
    if (!r) return;
    multiplier = r->multiplier;
    UpdateClock(r);
    temperature = r->temperature;
}

// With both bus clock and multiplier known, the clock is their product: 100 MHz times 36 is 3600
// MHz. Otherwise it starts from a clock stored in the record and, if the bus clock is known, works
// backwards to a multiplier. Only the first route feeds the clock sensor and the history.
void CCPUCore::UpdateClock(CCPUThread* r) {
    if (busClock > 0 && multiplier > 0) {
        clock = busClock * multiplier;
        if (r->clockSensor) {
            r->clockSensor->raw = static_cast<int>(clock);
            r->clockSensor->SetValue(clock, 1);
        }
        if (historyPosition < 10) clockHistory[historyPosition] = clock;
        // historyPosition is the slot to write next and runs from 0 to 9. After slot 9 it returns
        // to 0, so the newest clock replaces the oldest.
        historyPosition = historyPosition >= 9 ? 0 : historyPosition + 1;
        return;
    }
    // The family-specific clock has priority and the measured one stands in when it is not
    // positive. If neither is known, clock ends up non-positive and the next test leaves before
    // dividing.
    clock = r->familyClock;
    if (clock <= 0) clock = r->measuredClock;
    if (multiplier > 0 || busClock <= 0 || clock <= 0) return;
    // Dropping the low byte leaves the generation, so its individual members all compare equal to
    // the group constants.
    const CPU_CLASS group = r->classCode & 0xFFFFFF00u;
    // The cores of these generations run at whole ratios only.
    if (group == CPU_CLASS_NEHALEM || group == CPU_CLASS_SANDY_BRIDGE || group == CPU_CLASS_HASWELL ||
        group == CPU_CLASS_SKYLAKE)
        multiplier = static_cast<float>(RoundToNearest(clock / busClock));
    else
        multiplier = 0.5f * static_cast<float>(static_cast<int>(2.0f * clock / busClock + 0.5f));
    // The clock is snapped to the rounded ratio. At a 100 MHz bus, 1130 MHz gives 11.5 in half
    // steps, and so 1150 MHz. A ratio that rounds to 0 leaves the starting clock in place.
    if (multiplier > 0) {
        clock = busClock * multiplier;
        multiplier = clock / busClock;
    }
}

CCPUComplex::CCPUComplex(int id) : id(id), coreList(new CTList<CCPUCore>) {}
// The cores are shared with the package's own list, so only the list is freed.
CCPUComplex::~CCPUComplex() { delete coreList; }

CCPUCore* CCPUComplex::FindCore(int coreId) const {
    CTListIterator<CCPUCore> it(coreList);
    for (CCPUCore* c = it.First(); c; c = it.Next())
        if (c->coreId == coreId) return c;
    return nullptr;
}

CCPUNode::CCPUNode(int id) : id(id), complexList(new CTList<CCPUComplex>) {}
CCPUNode::~CCPUNode() {
    // The complexes must go while the list can still reach them; deleting the list alone is what
    // the reference lists do, and it leaves elements alive.
    complexList->DeleteAll();
    delete complexList;
}

CCPUComplex* CCPUNode::FindComplex(int complexId) const {
    CTListIterator<CCPUComplex> it(complexList);
    for (CCPUComplex* c = it.First(); c; c = it.Next())
        if (c->id == complexId) return c;
    return nullptr;
}

// ------------------------------------------------------------------ package

CProcessor::CProcessor(int processorIndex, int packageId)
    : CCompositeDevice(DEVICE_PROCESSOR),
      processorIndex(processorIndex),
      packageId(packageId),
      coreList(new CTList<CCPUCore>),
      threadList(new CTList<CCPUThread>),
      cacheList(new CTList<CCacheDescriptor>) {}

CProcessor::~CProcessor() {
    // The list is created only once a record has a node, so it may still be null here.
    if (nodeList) {
        nodeList->DeleteAll();
        delete nodeList;
    }
    delete coreList;
    delete threadList;
    delete cacheList;
}

// Only a found record is cached. While the list is empty each call looks again, so getters used
// early start to answer once the first record is added. After that the pointer stays fixed, even
// if the list head changes.
CCPUThread* CProcessor::First() {
    if (!firstThread && threadList->GetHead()) firstThread = threadList->GetHead()->GetElement();
    return firstThread;
}

// The getters below call First directly, so overriding this method alone does not change what they
// answer.
CCPUThread* CProcessor::GetFirstThread() { return First(); }

const char* CProcessor::GetName() {
    CCPUThread* t = First();
    return t ? t->name : "";
}
const char* CProcessor::GetCodeName() {
    CCPUThread* t = First();
    return t ? t->codeName : "";
}
const char* CProcessor::GetCoreStepping() {
    CCPUThread* t = First();
    return t ? t->revision : "";
}
const char* CProcessor::GetSpecification() {
    CCPUThread* t = First();
    // An empty buffer marks the copy as not yet taken. Once filled, it no longer follows changes
    // to the record's brand string.
    if (t && !specification[0]) FormatString(specification, sizeof specification, "%s", t->brandString);
    return specification;
}
const char* CProcessor::GetPackage() {
    CCPUThread* t = First();
    if (!t) return "";
    const char* known = PackageName(t->packageCode);
    // Leaving before the copy keeps packageName empty for an unknown code, so a code that becomes
    // known later can still be named.
    if (!known) return "";
    if (!packageName[0]) FormatString(packageName, sizeof packageName, "%s", known);
    return packageName;
}
int CProcessor::GetClassCode() {
    CCPUThread* t = First();
    // Class codes with the top bit set, such as 0x80000001, come out negative as int. Callers
    // should compare with -1 and not test for a value below 0.
    return t ? static_cast<int>(t->classCode) : -1;
}
int CProcessor::MatchClassCode(int mask) {
    CCPUThread* t = First();
    const uint32_t m = static_cast<uint32_t>(mask);
    // Tests bits, not equality: class 0x2000102 matches mask 0x2000100, and mask 0 matches
    // whenever there is a record.
    return t && (t->classCode & m) == m ? 1 : 0;
}
int CProcessor::IsEngineeringSample() {
    CCPUThread* t = First();
    return t ? t->engineeringSample : 0;
}
float CProcessor::GetTechnology() {
    CCPUThread* t = First();
    return t ? t->technology : -1.0f;
}
int CProcessor::GetBrandId() {
    CCPUThread* t = First();
    return t ? t->brandId : -1;
}
int CProcessor::GetBaseFamily() {
    CCPUThread* t = First();
    return t ? t->baseFamily : -1;
}
int CProcessor::GetBaseModel() {
    CCPUThread* t = First();
    return t ? t->baseModel : -1;
}
int CProcessor::GetStepping() {
    CCPUThread* t = First();
    return t ? t->stepping : -1;
}
int CProcessor::GetFamily() {
    CCPUThread* t = First();
    return t ? t->family : -1;
}
int CProcessor::GetModel() {
    CCPUThread* t = First();
    return t ? t->model : -1;
}
int CProcessor::IsInstructionSetSupported(int feature) {
    CCPUThread* t = First();
    return t ? t->IsInstructionSetSupported(feature) : 0;
}
int CProcessor::GetCoreCount() { return coreList->GetCount(); }
int CProcessor::GetThreadCount() { return threadList->GetCount(); }

CCPUCore* CProcessor::FindCore(int coreId) const {
    CTListIterator<CCPUCore> it(coreList);
    for (CCPUCore* c = it.First(); c; c = it.Next())
        if (c->coreId == coreId) return c;
    return nullptr;
}
// Counts list positions, not core ids. With ids 0, 4 and 8, GetCore(1) returns the core that
// FindCore(4) finds.
CCPUCore* CProcessor::GetCore(int n) const { return Nth(coreList, n); }

CCPUNode* CProcessor::FindNode(int id) const {
    CTListIterator<CCPUNode> it(nodeList);
    for (CCPUNode* n = it.First(); n; n = it.Next())
        if (n->id == id) return n;
    return nullptr;
}

// The first pass finds the lowest known turbo ratio and the second counts the cores above it.
// Ratios 50, 50 and 38 give 2; equal ratios give 0, so a uniform processor has no big cores. Cores
// without a record or a known ratio are left out of both passes.
int CProcessor::CountBigCores(CTList<CCPUCore>* out) {
    float lowest = 1e35f;
    CTListIterator<CCPUCore> it(coreList);
    for (CCPUCore* c = it.First(); c; c = it.Next()) {
        CCPUThread* r = c->GetFirstThread();
        if (r && r->maxTurboRatio > 0 && r->maxTurboRatio < lowest) lowest = r->maxTurboRatio;
    }
    int n = 0;
    for (CCPUCore* c = it.First(); c; c = it.Next()) {
        CCPUThread* r = c->GetFirstThread();
        if (!r || r->maxTurboRatio <= 0 || r->maxTurboRatio <= lowest) continue;
        ++n;
        if (out) out->Add(c);
    }
    return n;
}

float CProcessor::GetCoreFrequency(int core) {
    CCPUCore* c = GetCore(core);
    return c ? c->clock : -1.0f;
}
float CProcessor::GetCoreMultiplier(int core) {
    CCPUCore* c = GetCore(core);
    return c ? c->multiplier : -1.0f;
}
float CProcessor::GetCoreMaxMultiplier(int core) {
    CCPUCore* c = GetCore(core);
    CCPUThread* r = c ? c->GetFirstThread() : nullptr;
    if (!r) return -1.0f;
    // The turbo limit wins over the non-turbo one, and the frequency control is asked only when
    // the record holds neither.
    if (r->maxTurboRatio > 0) return r->maxTurboRatio;
    if (r->maxNonTurboRatio > 0) return r->maxNonTurboRatio;
    FIDVID_Control* control = r->GetFIDVIDControl();
    return control ? control->GetMaxMultiplier() : -1.0f;
}
float CProcessor::GetCoreMinMultiplier(int core) {
    CCPUCore* c = GetCore(core);
    CCPUThread* r = c ? c->GetFirstThread() : nullptr;
    if (!r) return -1.0f;
    if (r->minRatio > 0) return r->minRatio;
    FIDVID_Control* control = r->GetFIDVIDControl();
    return control ? control->GetMinMultiplier() : -1.0f;
}
float CProcessor::GetRatedBusFrequency() {
    CCPUThread* t = First();
    // Either factor may be unknown, and multiplying its -1 would yield a believable-looking
    // number. A 200 MHz bus with multiplier 4 gives 800 MHz.
    if (!t || t->busMultiplier == -1 || busClock <= 0) return -1.0f;
    return busClock * static_cast<float>(t->busMultiplier);
}
int CProcessor::GetStockCoreFrequency() {
    CCPUThread* t = First();
    return t ? t->stockClock : -1;
}

// The cores come first, each with the current bus clock, because their clocks are computed from
// it. The thread loop then registers sensors it has not met before and gathers the sums, and the
// package values are set at the end from the complete sums.
void CProcessor::Update(int flags) {
    CTListIterator<CCPUCore> cores(coreList);
    for (CCPUCore* c = cores.First(); c; c = cores.Next()) {
        c->busClock = busClock;
        c->Update(flags);
    }
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    float total = 0.0f, power = 0.0f;
    int records = 0;
    CTListIterator<CCPUThread> it(threadList);
    for (CCPUThread* r = it.First(); r; r = it.Next()) {
        ++records;
        // The low 8 bits of the APIC id go into bits 11:4 of the sensor code, above the lowest
        // four bits: id 0x12 gives 0x120.
        const uint32_t perThread = (static_cast<uint32_t>(r->apicId) & 0xFF) << 4;
        if (CSensor* u = r->utilisationSensor) {
            // Created when the first thread with a utilisation sensor turns up, so a package
            // without such sensors shows none. The package and the root both list it, and the root
            // owns it.
            if (!utilisationSensor) {
                utilisationSensor = new CUtilizationSensor(0);
                utilisationSensor->code |= ((static_cast<uint32_t>(packageId) & 0xFF) | 0x40E00u) << 4;
                FormatString(utilisationSensor->name, sizeof utilisationSensor->name, "Processor");
                AddSensor(utilisationSensor);
                root->AddSensor(utilisationSensor);
            }
            // This test limits coding, naming and adding to one pass per sensor. Without it the
            // package would list the same sensor again on each refresh.
            if (!FindSensor(u)) {
                u->code |= perThread;
                FormatString(u->name, sizeof u->name, "CPU #%d", r->threadIndex);
                AddSensor(u);
            }
            total += u->GetValue();
        }
        // Only records with smtId 0 contribute, so the further threads of a core add nothing to
        // the sum.
        if (IsCoresPower(r->PackageSensor(6)) && r->smtId == 0) {
            power += r->PackageSensor(6)->GetValue();
            if (!coresPowerSensor) {
                coresPowerSensor = new CPowerSensor(0);
                coresPowerSensor->code |= ((static_cast<uint32_t>(packageId) & 0xFF) | 0x80500u) << 4;
                FormatString(coresPowerSensor->name, sizeof coresPowerSensor->name, "Cores");
                AddSensor(coresPowerSensor);
                root->AddSensor(coresPowerSensor);
            }
        }
        if (CSensor* e = r->effectiveClockSensor) {
            if (!FindSensor(e)) {
                e->code |= perThread;
                FormatString(e->name, sizeof e->name, "CPU #%d", r->threadIndex);
                AddSensor(e);
            }
            e->raw = static_cast<int>(r->effectiveClock);
            e->SetValue(r->effectiveClock, 1);
        }
    }
    // The divisor counts all records, including those without a utilisation sensor. Two threads at
    // 100 among eight records give 25. The result is held between 0 and 100.
    float utilisation = records > 0 ? total / static_cast<float>(records) : 0.0f;
    if (utilisation < 0) utilisation = 0;
    if (utilisationSensor) utilisationSensor->SetValue(utilisation < 100.0f ? utilisation : 100.0f, 1);
    // A sum of 0 means no reading in this pass, and the sensor keeps its last value.
    if (coresPowerSensor && power > 0) coresPowerSensor->SetValue(power, 1);
}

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
