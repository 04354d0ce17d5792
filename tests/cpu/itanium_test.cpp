// The Itanium objects on simulated Itaniums: no dump of one exists, so the
// profiles answer the identification registers and the firmware (PAL)
// procedures with values laid out as the Itanium architecture and PAL
// documents define them (PAL_LOGICAL_TO_PHYSICAL, PAL_CACHE_SUMMARY,
// PAL_CACHE_INFO, PAL_CACHE_SHARED_INFO, PAL_FREQ_RATIOS), and procedures
// that fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/intel_ia64.h"
#include "tests/cpu/bound.h"
#include "tests/support/sim_machine.h"

namespace {

std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "\"0x%llX\"", static_cast<unsigned long long>(v));
    return text;
}

// The identification registers of a "GenuineIntel" Itanium with this
// version register (family 31:24, model 23:16, revision 15:8).
std::string Identification(int family, int model, int stepping) {
    uint64_t vendor[2] = {};
    std::memcpy(vendor, "GenuineIntel", 12);
    const uint64_t version = static_cast<uint64_t>(family) << 24 | static_cast<uint64_t>(model) << 16 |
                             static_cast<uint64_t>(stepping) << 8;
    return R"("ia64_id": [)" + Hex(vendor[0]) + ", " + Hex(vendor[1]) + R"(, 0, )" + Hex(version) + ", 0]";
}

// One PAL answer: a successful status and r9, r10, r11.
std::string Pal(const std::string& key, uint64_t r9, uint64_t r10 = 0, uint64_t r11 = 0) {
    return "\"" + key + "\": [0, " + Hex(r9) + ", " + Hex(r10) + ", " + Hex(r11) + "]";
}

template <class Work>
void OnItanium(const std::string& cpu, Work work) {
    simtest::SimMachine sim(R"({"cpu": {)" + cpu + "}}");
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    ASSERT_TRUE(cputest::OnProcessor(0, [&] {
        CCPUThread_IA64 record;
        cputest::Identify(0, &record);
        work(record);
    }));
}

TEST(Itanium, NamesByFamilyModelAndRevision) {
    struct Case {
        int family, model, stepping;
        const char* name;
        CPU_CLASS classCode;
        const char* codeName;
        const char* revision;
        float technology;
        int packageCode;
    };
    const Case cases[] = {
        // fam  model step  name                          class       code name    rev   tech   package
        {7,     0,    4,    "Intel Itanium",              0x1100000,  "Merced",    "B3", 0.18f, 0x10020},
        {7,     0,    9,    "Intel Itanium",              0x1100000,  "Merced",    "",   0.18f, 0x10020},
        {7,     1,    0,    "Intel Itanium",              0x1100000,  "",          "",   -1.0f, 0x10020},
        {0x1F,  0,    7,    "Intel Itanium 2",            0x1100100,  "McKinley",  "B3", 0.18f, 0x10021},
        // Madison stepping 3 has no revision text.
        {0x1F,  1,    3,    "Intel Itanium 2",            0x1100100,  "Madison",   "",   0.13f, 0x10021},
        {0x1F,  2,    2,    "Intel Itanium 2",            0x1100100,  "Madison",   "A2", 0.13f, 0x10021},
        {0x20,  0,    7,    "Intel Dual-Core Itanium 2",  0x1100100,  "Montecito", "C2", 0.09f, 0x10021},
        {0x20,  1,    1,    "Intel Dual-Core Itanium 2",  0x1100100,  "Montvale",  "A1", 0.09f, 0x10021},
        // The family name is written before the model is looked at.
        {0x20,  2,    0,    "Intel Dual-Core Itanium 2",  0x1100100,  "",          "",   -1.0f, 0x10021},
        {0x1F,  5,    0,    "Intel Itanium 2",            0x1100100,  "",          "",   -1.0f, 0x10021},
        // A family the vendor object does not know keeps the record's name.
        {0x21,  0,    0,    "Intel Processor",            0x1000000,  "",          "",   -1.0f, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.family) + "/" + std::to_string(c.model));
        OnItanium(Identification(c.family, c.model, c.stepping), [&](CCPUThread_IA64& r) {
            ASSERT_NE(dynamic_cast<Intel_IA64_CPU_Infos*>(r.GetVendorInfos()), nullptr);
            EXPECT_STREQ(r.name, c.name);
            EXPECT_EQ(r.classCode, c.classCode);
            EXPECT_STREQ(r.codeName, c.codeName);
            EXPECT_STREQ(r.revision, c.revision);
            EXPECT_FLOAT_EQ(r.technology, c.technology);
            EXPECT_EQ(r.packageCode, c.packageCode);
            EXPECT_EQ(r.baseFamily, c.family);
            EXPECT_EQ(r.stepping, c.stepping);
        });
    }
}

// PAL_LOGICAL_TO_PHYSICAL: r9 threads per core (23:16), cores (39:32) and
// the physical id (55:48); r10 the thread id (7:0) and core id (39:32).
TEST(Itanium, TopologyFromTheFirmware) {
    struct Case {
        const char* what;
        uint64_t r9, r10;
        int cores, logical, apicId;
    };
    const Case cases[] = {
        // what                                       r9                     r10                   cores logical APIC
        {"2 threads, 2 cores, package 1, core 1",     1ull << 48 | 2ull << 32 | 2ull << 16, 1ull << 32,    2,    4,      6},
        {"package 3, core 0, thread 1",               3ull << 48 | 2ull << 32 | 2ull << 16, 1,             2,    4,      13},
        {"one thread and one core: the package id",   5ull << 48 | 1ull << 32 | 1ull << 16, 0,             1,    1,      5},
        // Threads and cores of unequal count: the core id moves by the
        // thread field's width, the package id by the whole package's.
        {"4 cores of 2 threads: package 1, core 3, thread 1", 1ull << 48 | 4ull << 32 | 2ull << 16, 3ull << 32 | 1, 4, 8, 15},
        {"4 cores of 1 thread: package 2, core 3",    2ull << 48 | 4ull << 32 | 1ull << 16, 3ull << 32,    4,    4,      11},
        {"1 core of 2 threads: package 1, thread 1",  1ull << 48 | 1ull << 32 | 2ull << 16, 1,             1,    2,      3},
        // A firmware reporting no threads or cores counts one of each.
        {"zero counts",                               2ull << 48,                           0,             1,    1,      2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnItanium(Identification(0x20, 0, 7) + R"(, "pal": {)" + Pal("0x2A", c.r9, c.r10) + "}", [&](CCPUThread_IA64& r) {
            EXPECT_EQ(r.coresPerPackage, c.cores);
            EXPECT_EQ(r.logicalPerPackage, c.logical);
            EXPECT_EQ(r.apicId, c.apicId);
            const PAL_Procedure* p = r.FindPAL(42, ~0ull, 0, 0);
            ASSERT_NE(p, nullptr) << "asked for the calling processor (-1)";
        });
    }
}

// PAL_CACHE_INFO config word: bit 0 unified, ways 15:8 (0: fully
// associative), line size exponent 23:16; size in r10 bits 31:0.
constexpr uint64_t Config(int unified, int ways, int lineExponent) {
    return static_cast<uint64_t>(unified) | static_cast<uint64_t>(ways) << 8 | static_cast<uint64_t>(lineExponent) << 16;
}

TEST(Itanium, CachesFromTheFirmware) {
    const std::string pal = R"("pal": {)" + Pal("0x4", 3) +
                            // level 1: instruction 16 KB 4-way, data 16 KB fully associative
                            ", " + Pal("0x2/0/1", Config(0, 4, 6), 16384) + ", " + Pal("0x2B/0/1", 1) + ", " +
                            Pal("0x2/0/2", Config(0, 0, 6), 16384) +
                            // level 2: no instruction cache; 256 KB unified, 8-way, 128-byte lines, 2 sharers
                            ", " + Pal("0x2/1/2", Config(1, 8, 7), 262144) + ", " + Pal("0x2B/1/2", 2) +
                            // level 3: a line exponent beyond any cache
                            ", " + Pal("0x2/2/2", Config(1, 12, 31), 12ull << 20) + "}";
    OnItanium(Identification(0x1F, 2, 1) + ", " + pal, [](CCPUThread_IA64& r) {
        struct Want {
            int level, type, size, ways, line, sharing;
        };
        const Want want[] = {
            // level type size    ways  line  sharing
            {  1,    2,   16,     4,    64,   1},
            {  1,    1,   16,     255,  64,   1},
            {  2,    3,   256,    8,    128,  2},
            {  3,    3,   12288,  12,   -1,   1},
        };
        for (const Want& w : want) {
            SCOPED_TRACE(std::to_string(w.level) + "/" + std::to_string(w.type));
            CCacheDescriptor* c = r.FindCache(w.level, w.type);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->size, w.size);
            EXPECT_EQ(c->ways, w.ways);
            EXPECT_EQ(c->lineSize, w.line);
            EXPECT_EQ(c->sharingCount, w.sharing);
        }
        EXPECT_EQ(r.FindCache(2, 2), nullptr) << "PAL_CACHE_INFO failed for it";
        EXPECT_EQ(r.cacheList->GetCount(), 4);
    });
}

// PAL_FREQ_RATIOS: the processor ratio in r9, numerator over denominator.
TEST(Itanium, MultiplierFromTheFrequencyRatios) {
    struct Case {
        const char* what;
        std::string pal;
        float multiplier;
    };
    const Case cases[] = {
        // what                   procedure 14                       multiplier
        {"23 / 2",                Pal("0xE", 23ull << 32 | 2),       11.5f},
        {"a zero denominator",    Pal("0xE", 23ull << 32),           -1.0f},
        {"the call fails",        R"("0xE": [-1, 0, 0, 0])",         -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnItanium(Identification(0x1F, 1, 5) + R"(, "pal": {)" + c.pal + "}",
                  [&](CCPUThread_IA64& r) { EXPECT_EQ(r.GetMultiplier(), c.multiplier); });
    }
}

// Every procedure fails: the part is named, and the counts, caches and
// multiplier stay unknown.
TEST(Itanium, FailingProceduresLeaveFieldsUnknown) {
    OnItanium(Identification(0x1F, 0, 7) + R"(, "pal": {})", [](CCPUThread_IA64& r) {
        EXPECT_STREQ(r.name, "Intel Itanium 2");
        EXPECT_STREQ(r.codeName, "McKinley");
        EXPECT_EQ(r.coresPerPackage, 1);
        EXPECT_EQ(r.logicalPerPackage, 1);
        EXPECT_EQ(r.apicId, 0);
        EXPECT_EQ(r.cacheList->GetCount(), 0);
        EXPECT_EQ(r.GetMultiplier(), -1.0f);
        EXPECT_EQ(r.palCache->GetCount(), 0) << "no failed call is kept";
    });
    // A cache summary that claims billions of levels is no loop bound.
    OnItanium(Identification(0x1F, 0, 7) + R"(, "pal": {)" + Pal("0x4", ~0ull) + "}",
              [](CCPUThread_IA64& r) { EXPECT_EQ(r.cacheList->GetCount(), 0); });
}

}  // namespace
