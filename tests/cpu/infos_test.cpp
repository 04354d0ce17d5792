// The information classes: the install protocol, the queries over the
// levels, the class-code table, the shared slot bodies and cache readers,
// the Intel digital thermal sensor, and the multiplier and voltage control
// base.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/machine/sim/cpu.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_infos.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid.h"
#include "sdk/cpu/msr.h"
#include "tests/cpu/bound.h"
#include "tests/support/sim_machine.h"

namespace {

using cputest::OnProcessor;

// A control whose multiplier of a code is the code itself.
class CodeControl : public FIDVID_Control {
public:
    // The default -1 makes ReadState report failure, so one class serves as both the control that
    // cannot be read and the one that can. With 19, ReadState stores 19 as the current code and
    // GetMultiplier turns it into 19.0.
    explicit CodeControl(int readCode = -1) : readCode_(readCode) {}
    float GetMultiplier(int code) override { return static_cast<float>(code); }
    // Returns 0 without touching currentCode when no code was scripted; otherwise it publishes the
    // code through the base field before reporting success.
    int ReadState() override {
        if (readCode_ == -1) return 0;
        currentCode = readCode_;
        return 1;
    }

private:
    int readCode_;
};

// An information object with scripted answers that records its calls.
class ScriptedInfos : public CCPUInfos {
public:
    // The call list is borrowed, not owned, and the destructor writes to it too. It must therefore
    // outlive the object, which is why the tests declare the vector before the record. The
    // defaults of -1 stand for an answer or count this level does not know.
    ScriptedInfos(int level, CPU_CLASS code, std::vector<std::string>* calls, float answer = -1.0f, int count = -1)
        : CCPUInfos(level, code), calls_(calls), answer_(answer), count_(count) {}
    // The null check covers this destructor alone; Initialize, ReadCaches and Identify write to
    // the list without one, so an object that gets installed needs a list.
    ~ScriptedInfos() override {
        if (calls_) calls_->push_back(Tag("deleted"));
    }
    void Initialize(CCPUThread*) override { calls_->push_back(Tag("Initialize")); }
    void ReadCaches(CCPUThread*) override { calls_->push_back(Tag("ReadCaches")); }
    // Logs its own tag before installing the family object, so the nested level 2 calls land after
    // "1 Identify" in the list.
    void Identify(CCPUThread* t) override {
        calls_->push_back(Tag("Identify"));
        if (family_) t->InstallFamilyInfos(family_);
    }
    float GetMultiplier(CCPUThread*) override { return answer_; }
    float MeasureCoreClock(CCPUThread*) override { return answer_; }
    int GetCoreCount() override { return count_; }
    // A scripted 0 counts as no success here just as -1 does, since the comparison asks for a
    // value above zero.
    int UpdateMisc(CCPUThread*) override { return answer_ > 0; }

    CCPUInfos* family_ = nullptr;  // installed by Identify

private:
    // Puts the level in front so that calls of two objects sharing one list can be told apart:
    // level 2 being destroyed gives "2 deleted".
    std::string Tag(const char* what) const { return std::to_string(level) + " " + what; }
    std::vector<std::string>* calls_;
    float answer_;
    int count_;
};

TEST(InstallProtocol, OrderLevelsAndReplacement) {
    std::vector<std::string> calls;
    CCPUThread record;
    // The low byte 0x03 is a brand variant on top of the Haswell group; the checks below need it
    // to survive the install unchanged.
    auto* family = new ScriptedInfos(2, CPU_CLASS_HASWELL | 0x03, &calls);
    auto* vendor = new ScriptedInfos(1, CPU_CLASS_INTEL, &calls);
    vendor->family_ = family;

    // The wrong level is refused and changes nothing.
    EXPECT_EQ(record.InstallVendorInfos(family), 0);
    EXPECT_EQ(record.InstallFamilyInfos(vendor), 0);
    EXPECT_EQ(record.classCode, 0u);
    EXPECT_EQ(record.GetVendorInfos(), nullptr);
    // A refused install neither calls a slot nor deletes the object, as either would have left a
    // tag. That is what allows the same two pointers to be installed properly below.
    EXPECT_TRUE(calls.empty());

    // The family object installs inside the vendor's Identify and sees it
    // all; its class code stands.
    EXPECT_EQ(record.InstallVendorInfos(vendor), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"1 Initialize", "1 ReadCaches", "1 Identify", "2 Initialize",
                                               "2 ReadCaches", "2 Identify"}));
    // The vendor's install call returns last, yet the family's code is the one that remains: the
    // vendor code must not be written again after the vendor's Identify has run.
    EXPECT_EQ(record.classCode, CPU_CLASS_HASWELL | 0x03);
    EXPECT_EQ(record.GetFamilyInfos(), family);

    // A later install at one level deletes the object there.
    calls.clear();
    // The list was cleared first, so its front entry is the first effect of this replacement: the
    // old object goes before the new one's Initialize is logged.
    EXPECT_EQ(record.InstallFamilyInfos(new ScriptedInfos(2, CPU_CLASS_SKYLAKE, &calls)), 1);
    EXPECT_EQ(calls.front(), "2 deleted");
    // The code is replaced as a whole, not merged: nothing of the old Haswell group or its 0x03
    // variant is left.
    EXPECT_EQ(record.classCode, CPU_CLASS_SKYLAKE);
}

// One row scripts a single answer per level, which serves as both the multiplier and the core
// clock. The family answer has no effect when the family flag is false.
struct LevelCase {
    const char* name;
    bool vendor, family;
    float vendorAnswer, familyAnswer;
    float expected;
};

// The family is asked before the vendor and a value must be above zero to win. A family answer of
// -1 therefore falls through to the vendor's 2.5, while 36 hides the vendor's 2. When both levels
// say 0 the result is 0, not the unknown value -1.
const LevelCase kLevels[] = {
    // case                               vendor family  v.answer  f.answer  expected
    {"no level",                          false, false,  0,        0,        -1.0f},
    {"vendor only, unknown",              true,  false,  -1.0f,    0,        -1.0f},
    {"family unknown, vendor knows",      true,  true,   2.5f,     -1.0f,    2.5f},
    {"family first",                      true,  true,   2.0f,     36.0f,    36.0f},
    {"every level 0: the last answer",    true,  true,   0.0f,     0.0f,     0.0f},
};

TEST(LevelQueries, FirstAnswerAboveZero) {
    for (const auto& c : kLevels) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> calls;
        CCPUThread record;
        // The scripted objects are built with their default count of -1, so this 4 is what
        // GetCoreCount has to fall back to in each row.
        record.coresPerPackage = 4;
        if (c.vendor) {
            auto* vendor = new ScriptedInfos(1, CPU_CLASS_INTEL, &calls, c.vendorAnswer);
            // The family object must be attached before the vendor is installed, because the
            // vendor's Identify performs the family install during that call.
            if (c.family) vendor->family_ = new ScriptedInfos(2, CPU_CLASS_CORE_2, &calls, c.familyAnswer);
            record.InstallVendorInfos(vendor);
        }
        EXPECT_EQ(record.GetMultiplier(), c.expected);
        EXPECT_EQ(record.MeasureCoreClock(), c.expected);
        EXPECT_EQ(record.UpdateMisc(), c.expected > 0 ? 1 : 0);
        // The base answers of slots nobody overrode.
        EXPECT_EQ(record.UpdateTemperatures(), -1.0f);
        EXPECT_EQ(record.MeasureBusClock(), -1.0f);
        EXPECT_EQ(record.GetCoreCount(), 4) << "no level knows: the record's own count";
        EXPECT_EQ(record.GetLogicalCount(), 1);
    }
}

// Covers a processor whose vendor is recognised but whose family is not: the vendor's name, code
// and core count must hold, and the remaining queries must say unknown.
TEST(LevelQueries, VendorWithoutFamilyKeepsItsNameAndCode) {
    std::vector<std::string> calls;
    CCPUThread record;
    EXPECT_STREQ(record.name, "Unknown Processor");
    auto* vendor = new ScriptedInfos(1, CPU_CLASS_INTEL, &calls, -1.0f, 6);
    // The name is set before the install, so the check that follows shows that installing a level
    // does not reset it.
    record.SetName("Intel Processor");
    record.InstallVendorInfos(vendor);
    EXPECT_STREQ(record.name, "Intel Processor");
    EXPECT_EQ(record.classCode, CPU_CLASS_INTEL);
    EXPECT_EQ(record.GetCoreCount(), 6);
    EXPECT_EQ(record.GetFIDVIDControl(), nullptr);
    for (float v : {record.GetMultiplier(), record.UpdateTemperatures(), record.UpdatePower(),
                    record.MeasureCoreClock(), record.MeasureBusClock()})
        EXPECT_EQ(v, -1.0f);
    // The control of the first level that has one.
    vendor->fidvidControl = new CodeControl;
    // The control was attached after the install and is still found, so the lookup goes to the
    // level object at the time of the call.
    EXPECT_EQ(record.GetFIDVIDControl(), vendor->fidvidControl);
}

// Callers divide by these counts, so a zero from the record or from a level has to come out as 1.
TEST(LevelQueries, CountsUsedAsDivisorsAreAtLeastOne) {
    std::vector<std::string> calls;
    CCPUThread record;
    record.coresPerPackage = 0;
    record.logicalPerPackage = 0;
    EXPECT_EQ(record.GetCoreCount(), 1);
    EXPECT_EQ(record.GetLogicalCount(), 1);
    // Here both the installed level and the record say 0 cores, so neither source offers a usable
    // count and the lower limit of 1 must apply.
    record.InstallVendorInfos(new ScriptedInfos(1, CPU_CLASS_AMD, &calls, -1.0f, 0));
    EXPECT_EQ(record.GetCoreCount(), 1) << "a level that reports 0 cores";
}

TEST(LevelQueries, TextsFromTheHardwareAreNotFormats) {
    CCPUThread record;
    // The text contains %s and %n on purpose. Were it passed on as a printf format, those would
    // read and write through arguments that do not exist; the stored string must match it
    // character for character.
    record.SetBrandString("Intel(R) Core(TM) %s%n %d%% CPU @ 3.40GHz");
    EXPECT_STREQ(record.brandString, "Intel(R) Core(TM) %s%n %d%% CPU @ 3.40GHz");
    std::string longName(300, 'x');
    record.SetName(longName.c_str());
    // Of 300 characters the first 127 are kept, and the result must still be null-terminated for
    // this comparison to stop in the right place.
    EXPECT_EQ(std::string(record.name), longName.substr(0, 127));
}

TEST(LevelQueries, MultiplierHistoryIsARingOfTen) {
    CCPUThread record;
    // The return value is the slot written. Values 10.0 to 19.0 fill slots 0 to 9; the eleventh,
    // 20.0, wraps to slot 0 and overwrites 10.0, which leaves the next position at 1.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(record.AddMultiplierHistory(10.0f + i), i % 10);
    EXPECT_EQ(record.multiplierHistory[0], 20.0f);
    EXPECT_EQ(record.multiplierHistory[9], 19.0f);
    EXPECT_EQ(record.historyPosition, 1);
}

TEST(ClassCodes, TableIsConsistent) {
    std::set<CPU_CLASS> codes;
    std::set<std::string> names;
    for (int i = 0; i < kCPUClassCount; ++i) {
        const CPUClassRow& row = kCPUClasses[i];
        SCOPED_TRACE(row.name);
        // insert reports false in its second member when the value is already in the set, so a
        // duplicate row fails with its own name in the trace.
        EXPECT_TRUE(codes.insert(row.code).second) << "codes are distinct";
        EXPECT_TRUE(names.insert(row.name).second);
        EXPECT_EQ(row.code & 0xFF, 0u) << "brand variants are added by Identify, never in the table";
        // Every family group belongs to a vendor row (the generic 386 and
        // 486 classes have no vendor).
        CPU_CLASS vendor = row.code & 0xFF000000u;
        if (vendor) {
            EXPECT_NE(FindCPUClass(vendor), nullptr);
        }
        // Comparing addresses, not contents, shows that the lookup returns this very row and no
        // earlier one.
        EXPECT_EQ(FindCPUClass(row.code), &row);
    }
    // The row count is fixed here, so adding or removing a class means changing this number as
    // well.
    EXPECT_EQ(kCPUClassCount, 55);
    // The values other subsystems compare with.
    EXPECT_EQ(CPU_CLASS_C3, 0x8000800u);
    EXPECT_EQ(CPU_CLASS_C7, 0x8001000u);
    // Zen, K7 and K8 all carry 0x02 in the top byte, the vendor part that the loop above masks out
    // with 0xFF000000.
    EXPECT_EQ(CPU_CLASS_ZEN, 0x2100000u);
    EXPECT_EQ(CPU_CLASS_K7, 0x2001000u);
    EXPECT_EQ(CPU_CLASS_K8, 0x2002000u);
    // The table lookup is exact: a code with a brand variant finds no row, even though
    // CPUClassMatches accepts the same code for the Zen group.
    EXPECT_EQ(FindCPUClass(CPU_CLASS_ZEN | 0x05), nullptr);
}

struct MatchCase {
    const char* name;
    CPU_CLASS code, mask;
    int matches;
};

// A match needs the bits of the mask present in the code, not merely some overlap, or another
// family of the same vendor would match too. The NexGen rows show the price of bit tests: one code
// matches both the Intel and the Rise mask, so a vendor match alone does not identify the vendor.
const MatchCase kMatches[] = {
    // case                                     code                          mask                 match
    {"brand variant within its group",          CPU_CLASS_ZEN | 0x05,         CPU_CLASS_ZEN,       1},
    {"vendor level of a family code",           CPU_CLASS_ZEN | 0x05,         CPU_CLASS_AMD,       1},
    {"another family of the vendor",            CPU_CLASS_ZEN,                CPU_CLASS_K10,       0},
    {"Bonnell 32 nm is Bonnell",                CPU_CLASS_BONNELL_32NM,       CPU_CLASS_BONNELL,   1},
    {"Zhaoxin KX carries the Nano group bit",   CPU_CLASS_ZHAOXIN_KX,         CPU_CLASS_NANO,      1},
    {"NexGen shares the Intel vendor bit",      CPU_CLASS_NEXGEN,             CPU_CLASS_INTEL,     1},
    {"and the Rise vendor bit",                 CPU_CLASS_NEXGEN,             CPU_CLASS_RISE,      1},
    {"Hygon shares the Cyrix vendor bit",       CPU_CLASS_HYGON_C86,          CPU_CLASS_CYRIX,     1},
    {"but not the AMD one",                     CPU_CLASS_HYGON_C86,          CPU_CLASS_AMD,       0},
    {"not identified matches nothing",          0,                            CPU_CLASS_INTEL,     0},
};

TEST(ClassCodes, BitTestMatching) {
    for (const auto& c : kMatches) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CPUClassMatches(c.code, c.mask), c.matches);
    }
    // The group is the code without its brand variant: the low byte 0x11 is dropped.
    EXPECT_EQ(CPUClassGroup(CPU_CLASS_HASWELL | 0x11), CPU_CLASS_HASWELL);
}

// Two conventions meet here: actions that cannot be done return 0, and values that are not known
// return -1. The second half then checks sorting, index limits and loading of the P-state table.
TEST(FIDVIDControl, BaseAnswersAndPStates) {
    FIDVID_Control base;
    EXPECT_EQ(base.GetMaxMultiplier(), -1.0f) << "before any ReadState";
    EXPECT_EQ(base.GetCurrentVoltage(), -1.0f);
    EXPECT_EQ(base.ReadState(), 0);
    EXPECT_EQ(base.SetMultiplier(12.0f), 0);
    EXPECT_EQ(base.SetFID(3), 0);
    EXPECT_EQ(base.Prepare(0), 0);
    int code, vid, extra;
    EXPECT_EQ(base.GetPState(0, &code, &vid, &extra), 0) << "no table";

    CodeControl control;
    // The table must be given its size before the entries are written directly below.
    control.ResizePStates(4);
    // Sorting is by falling ratio code, and the unknown entry -1 ends up last: 8, -1, 22, 15
    // becomes 22, 15, 8, -1.
    const int codes[4] = {8, -1, 22, 15};
    for (int i = 0; i < 4; ++i) {
        control.pstates[i].ratioCode = codes[i];
        // The voltage code records the original index. Code 22 starts at index 2, so finding 102
        // beside it after the sort proves that the pair moved together.
        control.pstates[i].vidCode = 100 + i;
    }
    control.SortPStates();
    const int sorted[4] = {22, 15, 8, -1};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(control.GetPState(i, &code, &vid, &extra), 1);
        EXPECT_EQ(code, sorted[i]) << "entry " << i;
        EXPECT_EQ(extra, -1);
    }
    EXPECT_EQ(control.GetPState(0, &code, &vid, &extra), 1);
    EXPECT_EQ(vid, 102) << "entries move whole";
    EXPECT_EQ(control.GetPState(4, &code, &vid, &extra), 0) << "index equal to the count";
    EXPECT_EQ(control.GetPState(-1, &code, &vid, &extra), 0);
    // Set by hand because no ReadState runs on this control. The maximum is then
    // GetMultiplier(22), or 22.0, while the minimum code was not set and stays unknown.
    control.maxCode = 22;
    EXPECT_EQ(control.GetMaxMultiplier(), 22.0f);
    EXPECT_EQ(control.GetMinMultiplier(), -1.0f);

    // The BIOS table of K7 and K8 parts: FID and VID pairs, not sorted.
    const unsigned char pairs[] = {0x0A, 0x02, 0x12, 0x06};
    // Loading pairs replaces the four entries from above with two. The second pair, 0x12 and 0x06,
    // must stay at index 1; a falling sort would have moved it to index 0.
    control.SetPStatesFromPairs(pairs, 2);
    ASSERT_EQ(control.pstateCount, 2);
    ASSERT_EQ(control.GetPState(1, &code, &vid, &extra), 1);
    EXPECT_EQ(code, 0x12);
    EXPECT_EQ(vid, 0x06);
    EXPECT_EQ(extra, -1);
}

// Goes through the three outcomes: no control, a control whose ReadState fails, and one that reads
// code 19. The first two both give -1.
TEST(FIDVIDControl, MultiplierFromTheControl) {
    CCPUInfos none(2, CPU_CLASS_GOLDMONT);
    EXPECT_EQ(none.GetMultiplierFromControl(), -1.0f);
    CCPUInfos failing(2, CPU_CLASS_GOLDMONT);
    failing.fidvidControl = new CodeControl(-1);
    EXPECT_EQ(failing.GetMultiplierFromControl(), -1.0f);
    CCPUInfos reading(2, CPU_CLASS_GOLDMONT);
    reading.fidvidControl = new CodeControl(19);
    EXPECT_EQ(reading.GetMultiplierFromControl(), 19.0f);
}

TEST(FIDVIDControl, ControlRegisterWrite) {
    // Register 0x199 starts with 0x1A in the field to be written, so leftover bits would show, and
    // 0x198 is set up to fail when read.
    simtest::SimMachine sim(R"({"cpu": {"msr": {"0x199": "0x1A00", "0x198": "fails"}}})",
                            {{"cpuid.txt", "CPUID 00000000: 0000000B-756E6547-6C65746E-49656E69\n"}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    ASSERT_TRUE(OnProcessor(0, [] {
        CodeControl control;
        EXPECT_EQ(control.WriteControlField(0x20, 0xFF00, 8, false), 0) << "no control register";
        control.controlRegister = new MSR_Register(0x199);
        // Code -1 means unknown and must be refused even though a register is now present.
        EXPECT_EQ(control.WriteControlField(-1, 0xFF00, 8, false), 0);
        EXPECT_EQ(control.WriteControlField(0x20, 0xFF00, 8, false), 1);
        // Reads back through a second register object, so the check sees what reached the
        // simulated processor and not a value kept in the control's own object.
        MSR_Register check(0x199);
        ASSERT_EQ(check.Read(), 1);
        // 0x20 shifted by 8 is 0x2000, and the mask 0xFF00 clears the old 0x1A00 first. Merging
        // without clearing would give 0x3A00.
        EXPECT_EQ(check.low, 0x2000u);
        // The control holds a plain pointer, so the first register object has to be freed here
        // before the pointer is overwritten.
        delete control.controlRegister;
        control.controlRegister = new MSR_Register(0x198);
        // The write replaces one field and keeps the rest of the register, so without a successful
        // read there is nothing to merge into and it must report failure.
        EXPECT_EQ(control.WriteControlField(0x20, 0xFF00, 8, false), 0) << "the read fails";
    }));
}

// ------------------------------------------------------------ cache readers

struct CacheCase {
    const char* name;
    // Only the cache leaf under test; the test puts kHead in front of it.
    const char* dump;
    // Type 1 is a data cache, 2 an instruction cache and 3 a unified one.
    int level, type;
    // The size is in KB and -1 means unknown. A sharing count of -2 means that the row does not
    // check it.
    int size, ways, lineSize, sharing;
    int descriptors;  // how many the reader made
};

// Announces 4 as the highest standard leaf and 0x80000006 as the highest extended one, which takes
// in the cache leaves used below.
constexpr const char* kHead =
    "CPUID 00000000: 00000004-756E6547-6C65746E-49656E69\n"
    "CPUID 80000000: 80000006-00000000-00000000-00000000\n";

// Leaf 4 stores each factor minus one. In the first row EBX gives 8 ways, 1 partition and 64-byte
// lines and ECX gives 512 sets: 8 x 1 x 64 x 512 is 256 KB. The second has 4 ways and one set, 256
// bytes, hence 0 KB. In the third, EAX bits 25:14 hold 15, so 16 threads share the cache. The
// fourth has no subleaf tag, so the walk meets the same cache again and again and must still make
// one descriptor.
const CacheCase kCaches[] = {
    // case, dump, level, type, size KB, ways, line, sharing, descriptors
    {"set-associative L2: ways x sets x partitions x line",
     "CPUID 00000004: 00000143-01C0003F-000001FF-00000000 [SL 00]\n", 2, 3, 256, 8, 64, 1, 1},
    {"fully associative: 255 ways, size from the reported ways",
     "CPUID 00000004: 00000323-00C0003F-00000000-00000000 [SL 00]\n", 1, 3, 0, 255, 64, 1, 1},
    {"sharing count from EAX 25:14",
     "CPUID 00000004: 0003C163-03C0003F-00001FFF-00000006 [SL 00]\n", 3, 3, 8192, 16, 64, 16, 1},
    {"a subleaf walk that never ends stops at 64",
     "CPUID 00000004: 1C004121-01C0003F-0000003F-00000000\n", 1, 1, 32, 8, 64, 2, 1},
    {"leaf 0x80000005: a word without its size byte is ignored",
     "CPUID 80000005: 00000000-00000000-00FF0140-40020140\n", 1, 2, 64, 2, 64, -2, 1},
    {"leaf 0x80000005: ways 0xFF are fully associative",
     "CPUID 80000005: 00000000-00000000-20FF0140-00000000\n", 1, 1, 32, 255, 64, -2, 1},
    {"leaf 0x80000006: code 6 is 8 ways",
     "CPUID 80000006: 00000000-00000000-02006140-00000000\n", 2, 3, 512, 8, 64, -2, 1},
    {"leaf 0x80000006: code 15 fully associative",
     "CPUID 80000006: 00000000-00000000-0100F140-00000000\n", 2, 3, 256, 255, 64, -2, 1},
    {"leaf 0x80000006: code 3 leaves the ways unknown",
     "CPUID 80000006: 00000000-00000000-01003140-00000000\n", 2, 3, 256, -1, 64, -2, 1},
    {"leaf 0x80000006: no size, no descriptor",
     "CPUID 80000006: 00000000-00000000-00000000-00000000\n", 2, 3, -1, -1, -1, -2, 0},
};

TEST(CacheReaders, EdgeCases) {
    for (const auto& c : kCaches) {
        SCOPED_TRACE(c.name);
        simtest::SimMachine sim("{}", {{"cpuid.txt", std::string(kHead) + c.dump}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        CCPUThread record;
        // This record does not go through Identify, so the leaf limits are filled in by hand with
        // the values kHead announces.
        record.maxStandardLeaf = 4;
        record.maxExtendedLeaf = 0x80000006;
        ASSERT_TRUE(OnProcessor(0, [&] {
            // All three readers run on each dump although a row holds a single cache leaf, so the
            // descriptor count also shows that the other two add nothing.
            CCPUInfos::ReadDeterministicCaches(&record);
            CCPUInfos::ReadExtendedL1Caches(&record);
            CCPUInfos::ReadExtendedL2Cache(&record, kL2WaysCommon);
        }));
        EXPECT_EQ(record.cacheList->GetCount(), c.descriptors);
        CCacheDescriptor* d = record.FindCache(c.level, c.type);
        // A row without descriptors ends here, because there is no object whose fields could be
        // compared.
        if (c.descriptors == 0) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->size, c.size);
        EXPECT_EQ(d->ways, c.ways);
        EXPECT_EQ(d->lineSize, c.lineSize);
        // The extended leaves carry no sharing count, so their rows skip this check.
        if (c.sharing != -2) {
            EXPECT_EQ(d->sharingCount, c.sharing);
        }
    }
}

TEST(CacheReaders, ViaCodeEightIsThirtyTwoWays) {
    simtest::SimMachine sim("{}", {{"cpuid.txt", std::string(kHead) +
                                                     "CPUID 80000006: 00000000-00000000-00408040-00000000\n"}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    CCPUThread common, via;
    common.maxExtendedLeaf = via.maxExtendedLeaf = 0x80000006;
    ASSERT_TRUE(OnProcessor(0, [&] {
        CCPUInfos::ReadExtendedL2Cache(&common, kL2WaysCommon);
        CCPUInfos::ReadExtendedL2Cache(&via, kL2WaysVIA);
    }));
    EXPECT_EQ(common.FindCache(2, 3)->ways, 16);
    EXPECT_EQ(via.FindCache(2, 3)->ways, 32);
    // A descriptor found again is completed, not duplicated.
    ASSERT_TRUE(OnProcessor(0, [&] { CCPUInfos::ReadExtendedL2Cache(&via, kL2WaysVIA); }));
    EXPECT_EQ(via.cacheList->GetCount(), 1);
}

// ------------------------------------------------------------ effective clock

TEST(EffectiveClock, UnknownWithoutTheTimerOrTheDriver) {
    // The machine has a core clock to measure but neither a started driver nor a timer, and the
    // two are then checked one at a time.
    simtest::SimMachine sim(R"({"cpu": {"core_mhz": 4200}})", {{"cpuid.txt", kHead}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    CCPUThread record;
    CCPUInfos infos(2, CPU_CLASS_K15);
    ASSERT_TRUE(OnProcessor(0, [&] { EXPECT_EQ(infos.MeasureClockFromAPERF(&record), -1.0f) << "no driver"; }));
    ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    // Starting the driver is not enough: as long as no ACPI timer has been added, the clock must
    // stay unknown and not be guessed.
    ASSERT_TRUE(OnProcessor(0, [&] { EXPECT_EQ(infos.MeasureClockFromAPERF(&record), -1.0f) << "no ACPI timer"; }));
}

struct EffectiveClockCase {
    const char* name;
    int tscMhz, coreMhz;
};

const EffectiveClockCase kEffectiveClocks[] = {
    // case                          TSC    core (APERF)
    {"boosting above the base",      3000,  4200},
    {"running below the base",       2500,  1200},
    {"at the base",                  3600,  3600},
};

// APERF counts at the core clock, MPERF and the time-stamp counter at the
// base clock; on the simulated clock the effective clock comes out exact.
TEST(EffectiveClock, FromAPERFAndMPERFAgainstTheTimeStampClock) {
    // With a base of 3000 and a core clock of 4200, APERF advances 1.4 times as fast as MPERF, and
    // 1.4 x 3000 gives 4200. The second row checks a ratio below one, the third a ratio of exactly
    // one.
    for (const auto& c : kEffectiveClocks) {
        SCOPED_TRACE(c.name);
        // Two logical processors are needed because the measurement below runs on processor 1.
        simtest::SimMachine sim(R"({"ports": {"acpi_pm_timer": "0x808"}, "cpu": {"logical_processors": 2, "tsc_mhz": )" +
                                    std::to_string(c.tscMhz) + R"(, "core_mhz": )" + std::to_string(c.coreMhz) + "}}",
                                {{"cpuid.txt", kHead}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        ASSERT_TRUE(sim.StartDriver()) << sim.Error();
        // The port must be the one given as acpi_pm_timer in the machine's description, or the
        // timer would read a port that has no counter behind it.
        ZARVOSDK::GetInstance()->GetTimers()->Add(new CACPITimer(0x808));
        CCPUThread record;
        CCPUInfos infos(2, CPU_CLASS_K15);
        float clock = -1.0f;
        ASSERT_TRUE(OnProcessor(1, [&] { clock = infos.MeasureClockFromAPERF(&record); }));
        EXPECT_EQ(clock, static_cast<float>(c.coreMhz));
    }
}

}  // namespace

// ------------------------------------------------------------ digital thermal sensor

// The shared core-temperature body of the Intel families that read MSR
// 0x19C themselves: offset - bits 22:16, minimum and maximum tracked, and
// the unknown value without a sensor or a readable register.
TEST(DigitalThermalSensor, OffsetMinusTheReadout) {
    // Bits 22:16 of 0x88280000 are 0x28, or 40 degrees below the offset, so an offset of 105 gives
    // 65.
    simtest::SimMachine sim(R"({"cpu": {"msr": {"0x19C": "0x88280000"}}})", {{"cpuid.txt", kHead}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    // The concrete simulator type is needed for SetMsr, which changes the register between
    // readings.
    auto& cpu = *dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
    ASSERT_TRUE(OnProcessor(0, [&] {
        CCPUThread record;
        EXPECT_EQ(CCPUInfos::UpdateDigitalThermalSensor(&record), -1.0f) << "no core sensor";
        EXPECT_EQ(CCPUInfos::UpdateDigitalThermalSensor(nullptr), -1.0f);
        auto* sensor = new CTemperatureSensor(0);
        sensor->offset = 105.0f;
        record.coreTemperatureSensor = sensor;
        EXPECT_EQ(CCPUInfos::UpdateDigitalThermalSensor(&record), 105.0f - 0x28);
        EXPECT_EQ(sensor->raw, 0x28);
        cpu.SetMsr(-1, 0x19C, 0x883F0000);  // bit 23 is not part of the readout
        EXPECT_EQ(CCPUInfos::UpdateDigitalThermalSensor(&record), 105.0f - 0x3F);
        // 0xBF is 0x3F with bit 23 set, so the result must stay at 105 - 63 = 42. Taking that bit
        // in would make the readout 191 and the temperature negative.
        cpu.SetMsr(-1, 0x19C, 0x88BF0000);
        EXPECT_EQ(CCPUInfos::UpdateDigitalThermalSensor(&record), 105.0f - 0x3F);
        // The readout counts down from the offset, so the smallest readout gives the maximum: 65
        // from 0x28 and 42 from 0x3F.
        EXPECT_EQ(sensor->maximum, 105.0f - 0x28);
        EXPECT_EQ(sensor->minimum, 105.0f - 0x3F);
        // Detached before it is deleted, so that the record is not destroyed while still pointing
        // at a freed sensor.
        record.coreTemperatureSensor = nullptr;
        delete sensor;
    }));
    // A second machine without any MSR entries, to test the case of a register that cannot be
    // read.
    simtest::SimMachine bare("{}", {{"cpuid.txt", kHead}});
    ASSERT_TRUE(bare.Loaded()) << bare.Error();
    ASSERT_TRUE(bare.StartDriver()) << bare.Error();
    ASSERT_TRUE(OnProcessor(0, [&] {
        CCPUThread record;
        CTemperatureSensor sensor(0);
        sensor.offset = 100.0f;
        // Gives the sensor an earlier reading, so that a failed update that overwrote it would be
        // noticed.
        sensor.SetValue(47.0f, 1);
        record.coreTemperatureSensor = &sensor;
        EXPECT_EQ(CCPUInfos::UpdateDigitalThermalSensor(&record), -1.0f) << "MSR 0x19C cannot be read";
        EXPECT_EQ(sensor.GetValue(), 47.0f) << "the last reading stays";
        // The sensor lives on the stack and is destroyed before the record, which was declared
        // first, so the pointer has to be cleared here.
        record.coreTemperatureSensor = nullptr;
    }));
}
