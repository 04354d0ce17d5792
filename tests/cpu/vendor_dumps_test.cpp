// The Intel, AMD and Hygon vendor objects on real dumps: each dump becomes a
// simulated machine, a record bound to its first processor is identified
// and chooses its vendor object, and what it found is compared with the
// values the dump collection lists (stepping, counts, caches) and with the
// names and numbers of the family dispatch.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_infos.h"
#include "sdk/cpu/cpu_thread.h"
#include "tests/cpu/bound.h"
#include "tests/cpu/libcpuid_expected.h"
#include "tests/support/sim_machine.h"

namespace {

using Expected = cputest::LibcpuidExpected;
using cputest::ReadLibcpuidExpected;

struct Found {
    std::string name;
    CPU_CLASS classCode = 0;
    int family = -1, model = -1, stepping = -1, cores = -1, logical = -1;
    int vendorCores = -2;
    int size[4] = {-1, -1, -1, -1}, ways[4] = {-1, -1, -1, -1}, line[4] = {-1, -1, -1, -1};
    std::string brand;
    bool familyObject = false;
};

Found Identify(const std::string& path) {
    Found f;
    simtest::SimMachine sim("{}", {{"cpuid.txt", "@" + path}});
    EXPECT_TRUE(sim.Loaded()) << sim.Error();
    if (!sim.Loaded()) return f;
    cputest::OnIdentified(0, [&](CCPUThread& record) {
        CCPUInfos* infos = record.GetVendorInfos();
        ASSERT_NE(infos, nullptr) << record.vendorString;
        f.name = record.name;
        f.classCode = record.classCode;
        f.family = record.family;
        f.model = record.model;
        f.stepping = record.stepping;
        f.cores = record.GetCoreCount();
        f.logical = record.GetLogicalCount();
        f.vendorCores = infos->GetCoreCount();
        f.brand = record.brandString;
        f.familyObject = record.GetFamilyInfos() != nullptr;
        const int keys[4][2] = {{1, 1}, {1, 2}, {2, 3}, {3, 3}};
        for (int i = 0; i < 4; ++i)
            if (CCacheDescriptor* c = record.FindCache(keys[i][0], keys[i][1])) {
                f.size[i] = c->size;
                f.ways[i] = c->ways;
                f.line[i] = c->lineSize;
            }
    });
    return f;
}

enum class Counts {
    Collection,   // the counts the collection lists
    FamilyLevel,  // AMD parts have theirs from the family objects: the vendor level leaves them unknown
                  // (the family objects from 10h on read them from the leaves)
    Unchecked,    // the collection's counts are a guess (a part it does not know)
};

// One dump per generation the dispatch knows. The combined family is the
// vendor's own (AMD's K6 and K7 count as 6 and 7 in leaf 0x80000001); the
// name is the dispatch's, the class code the vendor's or the row's.
struct DumpCase {
    const char* file;  // under cpuid/libcpuid
    const char* name;
    int family, model;
    CPU_CLASS classCode;
    Counts counts;
    // The first-level caches are the family class's to read (the Netburst
    // data cache and trace cache).
    bool l1FromFamily;
};

const DumpCase kDumps[] = {
    // file                                                              name                   family model  class code          counts       l1 family
    {"intel/ia-32/p6/intel-pentium-iii-coppermine.test",                 "Intel P6",              6,  0x08, CPU_CLASS_INTEL,    Counts::Collection,  false},
    {"intel/ia-32/p6/intel-pentium-m-processor-1.60ghz.test",            "Intel Mobile",          6,  0x0D, CPU_CLASS_INTEL,    Counts::Collection,  false},
    {"intel/ia-32/p6/intel-core-duo-cpu-t2600.test",                     "Intel Core",            6,  0x0E, CPU_CLASS_INTEL,    Counts::Collection,  false},
    {"intel/ia-32/netburst/intel-celeron-cpu-1.70ghz.test",              "Intel Netburst",        15, 0x01, CPU_CLASS_NETBURST, Counts::Collection,  true },
    {"intel/x86-64/netburst/intel-pentium-4-640.test",                   "Intel Netburst",        15, 0x04, CPU_CLASS_NETBURST, Counts::Collection,  true },
    {"intel/x86-64/core/intel-core2-quad-cpu-q6600.test",                "Intel Core 2",          6,  0x0F, CPU_CLASS_INTEL,    Counts::Collection,  false},
    {"intel/x86-64/nehalem/intel-core-i7-cpu-920.test",                  "Intel Nehalem",         6,  0x1A, CPU_CLASS_INTEL,    Counts::Collection,  false},
    {"intel/x86-64/sandy-bridge/intel-core-i3-3220t-cpu.test",           "Intel Sandy Bridge",    6,  0x3A, CPU_CLASS_INTEL,    Counts::Collection,  false},
    {"intel/x86-64/haswell/intel-core-i5-5250u-cpu.test",                "Intel Haswell",         6,  0x3D, CPU_CLASS_INTEL,    Counts::Collection,  false},
    {"intel/x86-64/skylake/intel-core-i3-6100-cpu.test",                 "Intel Skylake",         6,  0x5E, CPU_CLASS_INTEL,    Counts::Collection,  false},
    {"intel/x86-64/skylake/intel-core-i7-8700k-cpu.test",                "Intel Kaby Lake",       6,  0x9E, CPU_CLASS_INTEL,    Counts::Collection,  false},
    {"intel/x86-64/sunny-cove/intel-core-i7-1065g7-cpu.test",            "Intel Ice Lake",        6,  0x7E, CPU_CLASS_INTEL,    Counts::Collection,  false},
    {"intel/x86-64/golden-cove/12th-gen-intel-core-i5-12400.test",       "Intel Alder Lake",      6,  0x97, CPU_CLASS_INTEL,    Counts::Collection,  false},
    {"intel/x86-atom/bonnell/intel-atom-cpu-330.test",                   "Intel Atom",            6,  0x1C, CPU_CLASS_INTEL,    Counts::Collection,  false},
    {"intel/x86-atom/silvermont/intel-atom-cpu-c2758.test",              "Intel Silvermont",      6,  0x4D, CPU_CLASS_INTEL,    Counts::Collection,  false},
    {"intel/x86-atom/goldmont/intel-atom-cpu-c3958.test",                "Intel Denverton",       6,  0x5F, CPU_CLASS_INTEL,    Counts::Collection,  false},
    // A model the dispatch does not know keeps the vendor choice's maker,
    // with the brand's number.
    {"intel/x86-atom/silvermont/genuine-intel-cpu-4000.test",            "Intel 4000",            6,  0x5A, CPU_CLASS_INTEL,    Counts::Unchecked,   false},
    // No extended leaves: the leaf-1 family 5 still names it.
    {"amd/k5/amd-k5-pr100.test",                                         "AMD K5",                -1, -1,   CPU_CLASS_AMD,      Counts::FamilyLevel, false},
    {"amd/k5/amd-k5-pr133.test",                                         "AMD K5",                5,  0x01, CPU_CLASS_AMD,      Counts::FamilyLevel, false},
    {"amd/k6/amd-k6-iii+.test",                                          "AMD K6",                6,  0x0D, CPU_CLASS_AMD,      Counts::FamilyLevel, false},
    {"amd/k7/amd-athlon-xp-2200+.test",                                  "AMD K7",                7,  0x08, CPU_CLASS_AMD,      Counts::FamilyLevel, false},
    {"amd/k8/amd-athlon-64-processor-3000+.test",                        "AMD K8",                15, 0x2C, CPU_CLASS_AMD,      Counts::FamilyLevel, false},
    {"amd/k10/amd-phenom-ii-x4-940-processor.test",                      "AMD K10",               16, 0x04, CPU_CLASS_AMD,      Counts::Collection , false},
    {"amd/k10/amd-a8-3850-apu-with-radeon-hd-graphics.test",             "AMD K12",               18, 0x01, CPU_CLASS_AMD,      Counts::Collection , false},
    {"amd/bobcat/amd-e-350-processor.test",                              "AMD K14",               20, 0x01, CPU_CLASS_AMD,      Counts::Collection , false},
    {"amd/bulldozer/amd-a10-5800k-apu-with-radeon-hd-graphics.test",     "AMD K15",               21, 0x10, CPU_CLASS_AMD,      Counts::Collection , false},
    {"amd/jaguar/amd-a4-5000-apu-with-radeon-hd-graphics.test",          "AMD K16",               22, 0x00, CPU_CLASS_AMD,      Counts::Collection , false},
    {"amd/zen/amd-ryzen-5-1500x-quad-core-processor.test",               "AMD K17",               23, 0x01, CPU_CLASS_AMD,      Counts::Collection , false},
    {"amd/zen2/amd-4800s-8-core-processor-desktop-kit.test",             "AMD K17",               23, 0x84, CPU_CLASS_AMD,      Counts::Collection , false},
    {"amd/zen3/amd-ryzen-7-5800h-with-radeon-graphics.test",             "AMD K19",               25, 0x50, CPU_CLASS_AMD,      Counts::Collection , false},
    {"amd/zen4/amd-ryzen-7-7700x-8-core-processor.test",                 "AMD K19",               25, 0x61, CPU_CLASS_AMD,      Counts::Collection , false},
};

TEST(VendorDumps, NumbersCountsCachesAndDispatch) {
    const char* kCaches[4] = {"L1d", "L1i", "L2", "L3"};
    for (const DumpCase& c : kDumps) {
        SCOPED_TRACE(c.file);
        const std::string path = simtest::TestData(std::string("cpuid/libcpuid/") + c.file);
        Expected e = ReadLibcpuidExpected(path);
        ASSERT_TRUE(e.ok);
        Found f = Identify(path);
        // A family class, once there is one, refines name and class code.
        if (!f.familyObject) {
            EXPECT_EQ(f.name, c.name);
        }
        EXPECT_TRUE(CPUClassMatches(f.classCode, c.classCode)) << std::hex << f.classCode;
        EXPECT_EQ(f.family, c.family);
        EXPECT_EQ(f.model, c.model);
        EXPECT_EQ(f.stepping, e.stepping);
        if (c.counts == Counts::Collection) {
            EXPECT_EQ(f.cores, e.cores);
            EXPECT_EQ(f.logical, e.logical);
        }
        if (c.counts == Counts::FamilyLevel) {
            EXPECT_EQ(f.vendorCores, -1);
            EXPECT_EQ(f.cores, 1) << "the record's own count";
        }
        for (int i = c.l1FromFamily ? 2 : 0; i < 4; ++i) {
            SCOPED_TRACE(kCaches[i]);
            if (e.size[i] == -1) continue;  // the collection could not tell
            if (e.size[i] == 0) {
                EXPECT_EQ(f.size[i], -1) << "a cache the processor does not have";
                continue;
            }
            EXPECT_EQ(f.size[i], e.size[i]);
            EXPECT_EQ(f.ways[i], e.ways[i]);
            EXPECT_EQ(f.line[i], e.line[i]);
        }
    }
}

// The Hygon dump of the other collection, which lists every subleaf of leaf
// 0x8000001D (its annotations give the sizes: 32 KB, 64 KB, 512 KB, 8 MB).
TEST(VendorDumps, HygonCachesComeFromTheExtendedDeterministicLeaf) {
    Found f = Identify(simtest::TestData("cpuid/instlatx64/HygonGenuine/HygonGenuine0900F02_Hygon_CPUID.txt"));
    if (!f.familyObject) {
        EXPECT_EQ(f.name, "Hygon Dhyana");
    }
    EXPECT_EQ(f.family, 0x18);
    EXPECT_EQ(f.model, 0);
    EXPECT_TRUE(CPUClassMatches(f.classCode, CPU_CLASS_HYGON)) << std::hex << f.classCode;
    EXPECT_EQ(f.brand, "Hygon C86 3185  8-core Processor               ") << "copied as it stands";
    const int size[4] = {32, 64, 512, 8192}, ways[4] = {8, 4, 8, 16};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f.size[i], size[i]) << i;
        EXPECT_EQ(f.ways[i], ways[i]) << i;
        EXPECT_EQ(f.line[i], 64) << i;
    }
}

// Dumps whose caches the collection reads from another leaf than the Part.
struct CacheException {
    const char* file;
    const char* why;
};

const CacheException kCacheExceptions[] = {
    {"amd-duron-spitfire.test", "the collection keeps the 1 KB the first Duron reports; it has 64 KB"},
    {"amd-opteron-processor-6274-dual.test", "two dies: leaf 0x8000001D gives one die's L3, leaf 0x80000006 both"},
};

// Every Intel and AMD dump of the collection: the combined family and model
// are the collection's extended numbers (AMD's parts before family 0Fh count
// their generation in leaf 0x80000001 instead), and every cache both
// describe has the collection's size, ways and line size.
TEST(VendorDumps, EveryDumpAgreesOnNumbersAndCaches) {
    std::vector<std::string> files = simtest::TestDataFiles("cpuid/libcpuid/intel", ".test");
    for (const std::string& f : simtest::TestDataFiles("cpuid/libcpuid/amd", ".test")) files.push_back(f);
    ASSERT_GT(files.size(), 390u);
    int compared = 0;
    for (const std::string& path : files) {
        Expected e = ReadLibcpuidExpected(path);
        if (!e.ok) continue;
        SCOPED_TRACE(path);
        Found f = Identify(path);
        const bool amd = path.find("/amd/") != std::string::npos;
        if (!amd || e.family >= 15) {
            EXPECT_EQ(f.family, e.extFamily);
            EXPECT_EQ(f.model, e.extModel);
        }
        EXPECT_EQ(f.stepping, e.stepping);
        bool excepted = false;
        for (const CacheException& x : kCacheExceptions) excepted |= path.ends_with(x.file);
        // The collection lists the Netburst trace cache (thousands of
        // decoded instructions, not bytes) as a 12 KB instruction cache;
        // the code keeps no level-1 instruction cache for it.
        const bool traceCache = path.find("/netburst/") != std::string::npos;
        for (int i = 0; i < 4 && !excepted; ++i) {
            if (e.size[i] <= 0 || (traceCache && i == 1 && f.size[i] == -1)) continue;
            // A cache the collection lists and the code lacks is a fault too.
            EXPECT_NE(f.size[i], -1) << "cache " << i << " missing";
            EXPECT_EQ(f.size[i], e.size[i]) << i;
            EXPECT_EQ(f.ways[i], e.ways[i]) << i;
            EXPECT_EQ(f.line[i], e.line[i]) << i;
            ++compared;
        }
    }
    EXPECT_GT(compared, 1200);
}

}  // namespace
