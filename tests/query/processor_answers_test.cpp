// The processor answers against a processor interface filled by hand with
// stand-in packages: which package and getter answers each query, the index
// lookup, the cache instance counts, the bus clock, the refresh's handing
// over of the bus clocks, and the unknown values without an interface or a
// package.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/chipset/chipset_interface.h"
#include "sdk/core/codes.h"
#include "sdk/core/root.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/processor.h"
#include "tests/query/query_parser.h"
#include "tests/support/sim_machine.h"

namespace {

// Sentinel text that a TextBuffer holds before a query. A getter that answers 0 must leave it
// standing, so finding it afterwards shows that nothing was written, not even an empty string.
constexpr char kUntouched[] = "untouched";
// The one feature number that FakeProcessor answers from its x64 field. Other numbers give 0,
// which the "other feature" row checks with feature 3.
constexpr int kFeatureX64 = 16;

// Output buffer of the size the getters expect. The constructor fills only the sentinel and its
// terminator, so the bytes behind it are undefined and the buffer must be compared as a C string.
struct TextBuffer {
    char text[CInfoParser::kInfoTextSize];
    TextBuffer() { strcpy(text, kUntouched); }
};

// A package that answers what a test wrote into it.
class FakeProcessor : public CProcessor {
public:
    // The index goes to both base arguments. It is what a query's cpu argument is matched against,
    // whatever place the package has in the interface's list.
    explicit FakeProcessor(int index) : CProcessor(index, index) {}

    // The text getters hand out pointers into the string members, valid until the member is
    // assigned again. A field the test left empty comes back as "" and not as null, so the query
    // has to treat empty text as no answer.
    const char* GetName() override { return name.c_str(); }
    const char* GetCodeName() override { return codeName.c_str(); }
    const char* GetCoreStepping() override { return coreStepping.c_str(); }
    const char* GetSpecification() override { return brandText.c_str(); }
    const char* GetPackage() override { return package.c_str(); }
    int GetClassCode() override { return classCode; }
    int IsEngineeringSample() override { return engineeringSample; }
    float GetTechnology() override { return technology; }
    int GetBrandId() override { return brandId; }
    int GetBaseFamily() override { return baseFamily; }
    int GetBaseModel() override { return baseModel; }
    int GetStepping() override { return stepping; }
    int GetFamily() override { return family; }
    int GetModel() override { return model; }
    int IsInstructionSetSupported(int feature) override { return feature == kFeatureX64 ? x64 : 0; }
    // The core count follows from the clocks a test wrote: four entries in coreClocks make a
    // four-core package. A test that sets no clocks therefore gets 0 cores.
    int GetCoreCount() override { return static_cast<int>(coreClocks.size()); }
    int GetThreadCount() override { return threads; }
    float GetCoreFrequency(int core) override { return PerCore(coreClocks, core); }
    float GetCoreMultiplier(int core) override { return PerCore(multipliers, core); }
    // Minimum and maximum are one value for the whole package, given for each core that exists.
    // With a maximum of 39 and four cores, core 2 answers 39; on a package with one core the same
    // question answers -1.
    float GetCoreMinMultiplier(int core) override { return core >= 0 && core < GetCoreCount() ? minMultiplier : -1.0f; }
    float GetCoreMaxMultiplier(int core) override { return core >= 0 && core < GetCoreCount() ? maxMultiplier : -1.0f; }
    float GetRatedBusFrequency() override { return ratedBus; }
    int GetStockCoreFrequency() override { return stock; }
    // Records the call in place of measuring anything. The two clocks are copied at the moment of
    // the call, so a test can tell whether they were set before Update ran; reading the members
    // later could not show that order.
    void Update(int flags) override {
        updates.push_back({flags, measuredBusClock, busClock});
    }

    std::string name, codeName, coreStepping, brandText, package;
    // Fields start at the value that stands for unknown, mostly -1, so a test writes just what its
    // package should know. The second package of TwoPackages relies on this for its multiplier
    // limits.
    int classCode = -1, engineeringSample = 0, brandId = -1;
    float technology = -1.0f;
    int baseFamily = -1, baseModel = -1, stepping = -1, family = -1, model = -1;
    int x64 = 0, threads = 0, stock = -1;
    // Both are indexed by core number. Each is checked against its own length, so multipliers may
    // be shorter than coreClocks and the missing cores then answer -1.
    std::vector<float> coreClocks, multipliers;
    float minMultiplier = -1.0f, maxMultiplier = -1.0f, ratedBus = -1.0f;

    struct UpdateSeen {
        int flags;
        float measuredBusClock, busClock;
    };
    // One entry per Update call, in call order, so the size tells how often the package was
    // updated.
    std::vector<UpdateSeen> updates;

private:
    // Checks the range for the per-core getters. The size is cast to int to keep the comparison
    // signed, and the negative test comes first. With one stored clock, core 0 gives that clock
    // while cores 3 and -1 give -1.
    static float PerCore(const std::vector<float>& v, int core) {
        return core >= 0 && core < static_cast<int>(v.size()) ? v[core] : -1.0f;
    }
};

// A processor interface whose packages a test adds; it keeps them, as the
// root would in the program.
class FakeCPUInterface : public CCPUInterface {
public:
    // Two flags are passed in so that the interface does not start from 0; the refresh test later
    // expects its flags to be 0.
    FakeCPUInterface() : CCPUInterface(CPU_FLAG_MEASURE_BUS_CLOCK | CPU_FLAG_MONITOR_THREADS) {}
    template <class P>
    P* AddPackage(std::unique_ptr<P> p) {
        // Taken before the move below, which leaves p null. The raw pointer goes into the list and
        // back to the caller, and both only borrow the package.
        P* raw = p.get();
        processorList->Add(raw);
        // The count is separate from the list, so the two have to be changed together for each
        // package.
        ++packageCount;
        // Moving the unique_ptr does not move the package itself, and neither does a later growth
        // of the vector, so the pointers already handed out stay valid for as long as this
        // interface lives.
        owned_.push_back(std::move(p));
        return raw;
    }

private:
    std::vector<std::unique_ptr<CProcessor>> owned_;
};

// Two packages, listed in the opposite order of their indices: the answers
// must follow the index, not the list position.
struct TwoPackages {
    // Owns both packages; first and second below are borrowed from it and last as long as this
    // struct. They are named after their indices, 0 and 1, not after the order in which they are
    // added.
    FakeCPUInterface cpu;
    FakeProcessor* first;
    FakeProcessor* second;

    TwoPackages() {
        // Index 1 is added before index 0. A query that used the list position would answer the
        // name for cpu 0 with the Pentium III and fail in nearly every row.
        second = cpu.AddPackage(std::make_unique<FakeProcessor>(1));
        first = cpu.AddPackage(std::make_unique<FakeProcessor>(0));
        first->name = "Intel Core i7-4770K";
        first->codeName = "Haswell";
        first->coreStepping = "C0";
        first->brandText = "Intel(R) Core(TM) i7-4770K CPU @ 3.50GHz";
        first->package = "Socket 1150 LGA";
        first->classCode = 0x1008800;
        first->technology = 0.022f;
        first->brandId = 0;
        first->baseFamily = 6;
        first->baseModel = 0xC;
        first->stepping = 3;
        first->family = 6;
        first->model = 0x3C;
        first->x64 = 1;
        first->threads = 8;
        first->stock = 3500;
        // Each core has its own clock and multiplier, so a query that mixed up cores would show:
        // core 3 must give 3600 MHz, and multiplier 1 must give 38.
        first->coreClocks = {3900.0f, 3800.0f, 3700.0f, 3600.0f};
        first->multipliers = {39.0f, 38.0f, 37.0f, 36.0f};
        first->minMultiplier = 8.0f;
        first->maxMultiplier = 39.0f;
        first->ratedBus = 100.0f;

        // An old package: a rated front-side bus, an engineering sample, no
        // code name, and a name with a percent sign that must not be read as
        // a format.
        second->name = "Pentium III 100% %s";
        // Empty like the code name and the core stepping, which are not set at all. These three
        // are the null entries for cpu1 in kTextCases.
        second->brandText = "";
        second->package = "Slot 1 SECC2";
        second->classCode = 0x100080A;
        second->engineeringSample = 1;
        second->technology = 0.18f;
        second->brandId = 2;
        second->baseFamily = 6;
        second->baseModel = 8;
        second->stepping = 6;
        second->family = 6;
        second->model = 8;
        second->threads = 1;
        second->stock = 733;
        // A single core, so the rows that ask for core 1, 2 or 3 get -1 from this package although
        // the package itself exists.
        second->coreClocks = {733.0f};
        second->multipliers = {5.5f};
        second->ratedBus = 533.3f;
    }
};

using Value = std::function<double(CInfoParser&, int cpu)>;

// One row per numeric getter. Integer and float answers are both widened to double so that a
// single table holds them, and EXPECT_FLOAT_EQ narrows both sides to float again, which lets
// 0.022f match exactly.
struct ValueCase {
    const char* name;
    Value value;
    double cpu0, cpu1;  // the answers for packages 0 and 1
    // Depends on the getter: the core and thread counts fall back to 1, the engineering sample and
    // feature questions to 0, and the rest to -1.
    double unknown;     // without the interface and for an index without a package
};

// The table is built on the first call and then kept for the whole run, so the returned reference
// stays valid and the tests share one copy.
const std::vector<ValueCase>& ValueCases() {
    static const std::vector<ValueCase> cases = {
        {"index",         [](CInfoParser& q, int c) { return q.GetProcessorIndex(c); },             0,      1,      -1},
        {"cores",         [](CInfoParser& q, int c) { return q.GetCoreCount(c); },                  4,      1,      1},
        {"threads",       [](CInfoParser& q, int c) { return q.GetThreadCount(c); },                8,      1,      1},
        {"brand id",      [](CInfoParser& q, int c) { return q.GetProcessorBrandId(c); },           0,      2,      -1},
        {"technology",    [](CInfoParser& q, int c) { return q.GetProcessorTechnology(c); },        0.022f, 0.18f,  -1},
        {"stock clock",   [](CInfoParser& q, int c) { return q.GetProcessorStockFrequency(c); },    3500,   733,    -1},
        {"rated bus",     [](CInfoParser& q, int c) { return q.GetProcessorRatedBusFrequency(c); }, 100,    533.3f, -1},
        {"sample",        [](CInfoParser& q, int c) { return q.IsProcessorEngineeringSample(c); },  0,      1,      0},
        {"base family",   [](CInfoParser& q, int c) { return q.GetProcessorBaseFamily(c); },        6,      6,      -1},
        {"base model",    [](CInfoParser& q, int c) { return q.GetProcessorBaseModel(c); },         0xC,    8,      -1},
        {"stepping",      [](CInfoParser& q, int c) { return q.GetProcessorStepping(c); },          3,      6,      -1},
        {"family",        [](CInfoParser& q, int c) { return q.GetProcessorFamily(c); },            6,      6,      -1},
        {"model",         [](CInfoParser& q, int c) { return q.GetProcessorModel(c); },             0x3C,   8,      -1},
        {"x86-64",        [](CInfoParser& q, int c) { return q.IsInstructionSetSupported(c, kFeatureX64); }, 1, 0, 0},
        {"other feature", [](CInfoParser& q, int c) { return q.IsInstructionSetSupported(c, 3); },  0,      0,      0},
        {"class code",    [](CInfoParser& q, int c) { return q.GetProcessorClassCode(c); },         0x1008800, 0x100080A, -1},
        {"clock core 0",  [](CInfoParser& q, int c) { return q.GetCoreFrequency(c, 0); },           3900,   733,    -1},
        {"clock core 3",  [](CInfoParser& q, int c) { return q.GetCoreFrequency(c, 3); },           3600,   -1,     -1},
        {"multiplier 1",  [](CInfoParser& q, int c) { return q.GetCoreMultiplier(c, 1); },          38,     -1,     -1},
        {"multiplier 0",  [](CInfoParser& q, int c) { return q.GetCoreMultiplier(c, 0); },          39,     5.5f,   -1},
        {"min multiplier", [](CInfoParser& q, int c) { return q.GetCoreMinMultiplier(c, 0); },      8,      -1,     -1},
        {"max multiplier", [](CInfoParser& q, int c) { return q.GetCoreMaxMultiplier(c, 2); },      39,     -1,     -1},
    };
    return cases;
}

using Text = int (CInfoParser::*)(int, char*);

// One row per text getter. The member pointer is taken from CInfoParser, and the call through it
// still reaches the parser's own override because the getters dispatch virtually.
struct TextCase {
    const char* name;
    Text getter;
    const char* cpu0;
    const char* cpu1;  // null: answers 0 and leaves the buffer
};

const TextCase kTextCases[] = {
    {"name",          &CInfoParser::GetProcessorName,          "Intel Core i7-4770K", "Pentium III 100% %s"},
    {"code name",     &CInfoParser::GetProcessorCodeName,      "Haswell",             nullptr},
    {"core stepping", &CInfoParser::GetProcessorCoreStepping,  "C0",                  nullptr},
    {"specification", &CInfoParser::GetProcessorSpecification, "Intel(R) Core(TM) i7-4770K CPU @ 3.50GHz", nullptr},
    {"package",       &CInfoParser::GetProcessorPackage,       "Socket 1150 LGA",     "Slot 1 SECC2"},
};

// Runs both tables against packages 0 and 1. Since the list order is reversed, a row passes for
// both columns only if the package was found by its index.
TEST(QueryProcessors, EachAnswerComesFromThePackageOfThatIndex) {
    TwoPackages packages;
    QueryParser q;
    q.m_cpu = &packages.cpu;
    // The member pointers and the lambdas take the base class, so the queries go through the same
    // interface that a report would use.
    CInfoParser& query = q;
    EXPECT_EQ(query.GetProcessorCount(), 2);
    for (const auto& c : ValueCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(c.value(query, 0), c.cpu0);
        EXPECT_FLOAT_EQ(c.value(query, 1), c.cpu1);
    }
    for (const auto& c : kTextCases) {
        SCOPED_TRACE(c.name);
        // New buffers for every row; text left over from an earlier getter could otherwise hide
        // one that wrote nothing.
        TextBuffer zero, one;
        EXPECT_EQ((query.*c.getter)(0, zero.text), 1);
        EXPECT_STREQ(zero.text, c.cpu0);
        EXPECT_EQ((query.*c.getter)(1, one.text), c.cpu1 ? 1 : 0);
        EXPECT_STREQ(one.text, c.cpu1 ? c.cpu1 : kUntouched);
    }
    // The parser borrowed the interface. It is detached here so that the parser's destructor runs
    // without a pointer to the test's object.
    q.m_cpu = nullptr;
}

// Four ways of having no package to ask must look the same to the caller: each getter gives its
// unknown value and leaves the output alone. Only the processor count still tells them apart,
// being 2 when just the index is wrong.
TEST(QueryProcessors, UnknownWithoutInterfaceOrPackage) {
    TwoPackages packages;
    struct Setup {
        const char* name;
        CCPUInterface* cpu;
        int index;
        int count;
    };
    FakeCPUInterface empty;  // an interface that found no package
    const Setup setups[] = {
        {"no interface",           nullptr,        0,  0},
        {"no package",             &empty,         0,  0},
        {"index beyond the count", &packages.cpu,  2,  2},
        {"negative index",         &packages.cpu,  -1, 2},
    };
    for (const auto& s : setups) {
        SCOPED_TRACE(s.name);
        QueryParser q;
        q.m_cpu = s.cpu;
        CInfoParser& query = q;
        EXPECT_EQ(query.GetProcessorCount(), s.count);
        for (const auto& c : ValueCases()) {
            SCOPED_TRACE(c.name);
            EXPECT_FLOAT_EQ(c.value(query, s.index), c.unknown);
        }
        for (const auto& c : kTextCases) {
            SCOPED_TRACE(c.name);
            TextBuffer out;
            EXPECT_EQ((query.*c.getter)(s.index, out.text), 0);
            EXPECT_STREQ(out.text, kUntouched);
        }
        // Three different sentinels, so a write to any of them is noticed. The answer is -1
        // because there is no package; a package that merely lacks such a cache answers 0 instead.
        int size = 55, line = 66, ways = 77;
        EXPECT_EQ(query.GetCacheSize(s.index, 2, 3, &size), -1);
        EXPECT_EQ(query.GetCacheGeometry(s.index, 2, 3, &line, &ways), -1);
        EXPECT_EQ(size, 55);
        EXPECT_EQ(line, 66);
        EXPECT_EQ(ways, 77);
        q.m_cpu = nullptr;
    }
}

// A package that was found but carries no logical-processor record answers
// the package defaults, which differ from the query's own unknown values for
// the core and thread counts.
TEST(QueryProcessors, PackageWithoutRecordsAnswersItsDefaults) {
    FakeCPUInterface cpu;
    // The real class, not the fake, because its own defaults are what is tested here.
    cpu.AddPackage(std::make_unique<CProcessor>(0));
    QueryParser q;
    q.m_cpu = &cpu;
    EXPECT_EQ(q.GetProcessorCount(), 1);
    EXPECT_EQ(q.GetProcessorIndex(0), 0);
    // A package without records reports 0 cores and 0 threads, whereas a missing package is
    // reported as 1 of each. Code that divides by these counts has to expect the 0.
    EXPECT_EQ(q.GetCoreCount(0), 0);
    EXPECT_EQ(q.GetThreadCount(0), 0);
    EXPECT_EQ(q.GetProcessorClassCode(0), -1);
    EXPECT_EQ(q.GetProcessorBrandId(0), -1);
    EXPECT_FLOAT_EQ(q.GetCoreFrequency(0, 0), -1.0f);
    EXPECT_EQ(q.IsInstructionSetSupported(0, kFeatureX64), 0);
    TextBuffer out;
    EXPECT_EQ(q.GetProcessorName(0, out.text), 0);
    EXPECT_EQ(q.GetProcessorSpecification(0, out.text), 0);
    EXPECT_EQ(q.GetProcessorPackage(0, out.text), 0);
    EXPECT_STREQ(out.text, kUntouched);
    int size = 55;
    // The package exists but lists no cache, so the instance count is 0 and the size is left as it
    // was.
    EXPECT_EQ(q.GetCacheSize(0, 1, 1, &size), 0);
    EXPECT_EQ(size, 55);
    q.m_cpu = nullptr;
}

// ---------------------------------------------------------------- caches

TEST(QueryProcessorCaches, InstanceCountAndTheFirstDescriptorOfLevelAndType) {
    // A four-core package with two threads per core: private level-1 and
    // level-2 caches are listed once per core, the shared level 3 once.
    CCacheDescriptor l1d, l1i, l2, l3;
    l1d.level = 1, l1d.type = 1, l1d.size = 32, l1d.lineSize = 64, l1d.ways = 8, l1d.sharingCount = 2;
    l1i.level = 1, l1i.type = 2, l1i.size = 32, l1i.lineSize = 64, l1i.ways = 8;
    l2.level = 2, l2.type = 3, l2.size = 256, l2.lineSize = 64, l2.ways = 8;
    l3.level = 3, l3.type = 3, l3.size = 8192, l3.lineSize = 64, l3.ways = 16, l3.sharingCount = 8;
    FakeCPUInterface cpu;
    CProcessor* p = cpu.AddPackage(std::make_unique<CProcessor>(0));
    // The same descriptor is added four times, once per core. The query counts matching list
    // entries, which is how level 1 data comes to 4 instances and the shared level 3 to 1.
    for (int core = 0; core < 4; ++core) {
        p->cacheList->Add(&l1d);
        p->cacheList->Add(&l1i);
        p->cacheList->Add(&l2);
    }
    p->cacheList->Add(&l3);
    QueryParser q;
    q.m_cpu = &cpu;
    struct Case {
        int level, type;
        int count, size, line, ways;  // size, line, ways 0: left as they were
    };
    const Case cases[] = {
        // level type  count size  line ways
        {1,     1,     4,    32,   64,  8},
        {1,     2,     4,    32,   64,  8},
        {2,     3,     4,    256,  64,  8},
        {3,     3,     1,    8192, 64,  16},
        {1,     3,     0,    0,    0,   0},  // no unified level 1
        {4,     3,     0,    0,    0,   0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + "/" + std::to_string(c.type));
        // Starting from 0 lets one comparison serve both outcomes: a match overwrites the zeros,
        // and a level and type without an entry leaves them, as the rows with count 0 expect.
        int size = 0, line = 0, ways = 0;
        EXPECT_EQ(q.GetCacheSize(0, c.level, c.type, &size), c.count);
        EXPECT_EQ(q.GetCacheGeometry(0, c.level, c.type, &line, &ways), c.count);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(ways, c.ways);
    }
    q.m_cpu = nullptr;
}

// Walks through four states, from no interface to a known size. The return value is -1 in all of
// them, so a caller can learn the result only from whether size was written.
TEST(QueryProcessorCaches, BoardLevelCacheOfTheChipset) {
    QueryParser q;
    int size = 55;
    EXPECT_EQ(q.GetChipsetCacheSize(&size), -1);  // no chipset interface
    EXPECT_EQ(size, 55);
    CChipsetInterface chipset(0x100000);
    q.m_chipset = &chipset;
    EXPECT_EQ(q.GetChipsetCacheSize(&size), -1);  // no board-level cache
    EXPECT_EQ(size, 55);
    chipset.externalCache = new CCacheDescriptor;  // owned by the chipset from here on
    EXPECT_EQ(q.GetChipsetCacheSize(&size), -1);  // size unknown
    EXPECT_EQ(size, 55);
    chipset.externalCache->size = 512;
    EXPECT_EQ(q.GetChipsetCacheSize(&size), -1);  // the answer stays -1
    EXPECT_EQ(size, 512);
    // The chipset was declared after the parser and is destroyed before it, so the pointer must be
    // cleared here or the parser would be left with a dangling one.
    q.m_chipset = nullptr;
}

// ---------------------------------------------------------------- bus clock and refresh

TEST(QueryProcessorClocks, BusFrequencyIsTheMeasuredBusClock) {
    QueryParser q;
    EXPECT_FLOAT_EQ(q.GetBusFrequency(), -1.0f);
    FakeCPUInterface cpu;
    q.m_cpu = &cpu;
    EXPECT_FLOAT_EQ(q.GetBusFrequency(), -1.0f);  // not measured yet
    // The two clocks differ on purpose: 99.8 shows that the query reads the measured clock, while
    // GetBusClock(1) returns the other field, 100.
    cpu.measuredBusClock = 99.8f;
    cpu.busClock = 100.0f;
    EXPECT_FLOAT_EQ(q.GetBusFrequency(), 99.8f);
    EXPECT_FLOAT_EQ(cpu.GetBusClock(1), 100.0f);
    EXPECT_FLOAT_EQ(cpu.GetBusClock(2), -1.0f);
    EXPECT_FLOAT_EQ(cpu.GetBusClock(-1), -1.0f);
    q.m_cpu = nullptr;
}

// The refresh stops the monitoring threads' own measurements (flags 0) before
// it hands the interface's bus clocks to every package and updates it.
TEST(QueryProcessorClocks, RefreshHandsTheBusClocksToEveryPackage) {
    // A machine of its own: the refresh takes the library lock with a short
    // time-out, which on the host's name space another program could hold.
    simtest::SimMachine machine("{}");
    // Drops any root left by an earlier test, so that GetInstance below creates a new one while
    // the simulated machine is in place.
    ZARVOSDK::DeleteInstance();
    TwoPackages packages;
    // Slightly different values, so that handing the same clock to both fields, or swapping them,
    // would fail the comparison below.
    packages.cpu.measuredBusClock = 133.2f;
    packages.cpu.busClock = 133.3f;
    QueryParser q;
    q.m_root = ZARVOSDK::GetInstance();
    q.m_cpu = &packages.cpu;
    ASSERT_EQ(q.Refresh(), 1);
    EXPECT_EQ(packages.cpu.flags, 0);
    for (FakeProcessor* p : {packages.first, packages.second}) {
        SCOPED_TRACE(p->processorIndex);
        // An ASSERT, because the lines after it read the first entry, which does not exist if
        // Update was not called. It also rules out a second update.
        ASSERT_EQ(p->updates.size(), 1u);
        EXPECT_EQ(p->updates[0].flags, 0);
        EXPECT_FLOAT_EQ(p->updates[0].measuredBusClock, 133.2f);
        EXPECT_FLOAT_EQ(p->updates[0].busClock, 133.3f);
    }
    // Both borrowed pointers are cleared before the root is deleted, so the parser is not left
    // pointing at a destroyed object.
    q.m_cpu = nullptr;
    q.m_root = nullptr;
    ZARVOSDK::DeleteInstance();
}

// ---------------------------------------------------------------- the scan's slot rule

// The scan's four-slot rule asks processor 0 of the processor interface.
class ClassCodeParser : public QueryParser {
public:
    // Gives the test access to the lookup. The qualified name calls CLocalInfoParser's version
    // directly, without virtual dispatch.
    int ProcessorZeroClass() { return CLocalInfoParser::FirstProcessorClassCode(); }
};

TEST(QueryProcessors, ScanReadsTheClassCodeOfProcessorZero) {
    ClassCodeParser q;
    EXPECT_EQ(q.ProcessorZeroClass(), -1);  // no interface
    FakeCPUInterface cpu;
    q.m_cpu = &cpu;
    EXPECT_EQ(q.ProcessorZeroClass(), -1);  // no package
    // Package 1 now stands first in the list. The answer has to stay -1, which shows that the scan
    // looks for index 0 and does not take the first entry.
    auto* other = cpu.AddPackage(std::make_unique<FakeProcessor>(1));
    other->classCode = 0x1000805;
    EXPECT_EQ(q.ProcessorZeroClass(), -1);  // only package 1
    auto* zero = cpu.AddPackage(std::make_unique<FakeProcessor>(0));
    zero->classCode = 0x100080A;
    EXPECT_EQ(q.ProcessorZeroClass(), 0x100080A);
    q.m_cpu = nullptr;
}

}  // namespace
