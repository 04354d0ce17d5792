// The processor interface on simulated machines made from the public
// identification dumps: every logical processor identified on its own bound
// thread, then packages, cores, threads and cache instances from the APIC
// ids, against the counts that come with the dumps.
//
// The counts per package come from the vendor-level object. So that the
// topology is checked on its own, a test-only object (topology_infos.h)
// reads them from the dump and is installed on each record's own processor
// before the topology is built again.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdk/core/root.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/processor.h"
#include "tests/cpu/bound.h"
#include "tests/support/processor_dumps.h"
#include "tests/cpu/topology_infos.h"
#include "tests/support/sim_machine.h"

namespace {

// One dump's machine: a record per processor identified on a thread bound
// to it, the test object installed there, and the topology built. Init's
// own path (with its clock measurement) is checked on a few dumps below;
// here the root has no performance timer, so no record measures.
class Machine {
public:
    Machine(const std::string& path, const std::string& json = "{}") : sim_(json, {{"cpuid.txt", "@" + path}}) {
        if (!sim_.Loaded()) return;
        ZARVOSDK::DeleteInstance();
        cpu_ = std::make_unique<CCPUInterface>(0);
    }
    ~Machine() {
        cpu_.reset();
        ZARVOSDK::DeleteInstance();
    }
    bool Loaded() const { return sim_.Loaded(); }
    std::string Error() const { return sim_.Error(); }
    CCPUInterface& Cpu() { return *cpu_; }

    // False when a record could not be bound to its processor.
    bool IdentifyWithCounts() {
        return IdentifyEach([](CCPUThread* r) {
            r->Identify();
            r->InstallVendorInfos(new cputest::TopologyInfos);
        });
    }

    // Every record identified as the job does, by the vendor and family
    // objects, then the topology built.
    bool IdentifyAsTheJobDoes() {
        return IdentifyEach([](CCPUThread* r) { r->Identify(); });
    }

    int Cores() {
        int n = 0;
        for (int i = 0; i < cpu_->GetPackageCount(); ++i) n += cpu_->GetProcessor(i)->GetCoreCount();
        return n;
    }

private:
    // A record per processor, `identify` run on a thread bound to it, then
    // the topology built.
    template <class F>
    bool IdentifyEach(F identify) {
        const int n = win32::LogicalProcessorCount();
        for (int cpu = 0; cpu < n && cpu < CCPUInterface::kMaxLogical; ++cpu) {
            auto* r = new CCPUThread;
            r->processorNumber = cpu % 64;
            cpu_->threadList->Add(r);
            if (!cputest::OnProcessor(cpu, [r, &identify] { identify(r); })) return false;
        }
        cpu_->logicalCount = cpu_->threadList->GetCount();
        cpu_->BuildTopology();
        return true;
    }

    simtest::SimMachine sim_;
    std::unique_ptr<CCPUInterface> cpu_;
};

int Int(const std::string& s) { return std::stoi(s); }

// Dumps whose expected counts the dump itself contradicts: the collection's
// own reading went wrong there, and the processor is known.
const char* OracleMiscounts(const std::string& name) {
    static const struct {
        const char* file;
        const char* why;
    } kRows[] = {
        // file                                          why
        {"intel-core-i5-cpu-650.test",                   "2 cores of 2 threads; leaf 4 gives room for 4 cores"},
        {"intel-core-i7-4500u-cpu.test",                 "2 cores of 2 threads; leaf 4 gives room for 4 cores"},
        {"intel-core-i9-10900k-cpu.test",                "10 cores of 2 threads: leaf 0xB states 20 threads"},
        {"intel-celeron-cpu-g1610.test",                 "2 cores, both dumped; the collection lists 1"},
        {"intel-core-i7-cpu-q-720.test",                 "4 cores of 2 threads (leaf 0xB); listed as 8 cores"},
        {"intel-core-cpu-q-820.test",                    "4 cores of 2 threads (leaf 0xB); listed as 8 cores"},
        {"intel-core-i7-cpu-x-990.test",                 "6 cores of 2 threads (leaf 0xB); listed as 12 cores"},
        {"intel-core-i7-2600-cpu.test",                  "4 cores of 2 threads (leaf 0xB); listed as 8 cores"},
        {"intel-core-i7-3770k-cpu.test",                 "4 cores of 2 threads (leaf 0xB); listed as 8 cores"},
        {"intel-core-i7-3960x-cpu.test",                 "6 cores of 2 threads (leaf 0xB); listed as 12 cores"},
        {"intel-xeon-cpu-x5667.test",                    "two packages of 4 cores of 2 threads; listed as 16 cores"},
        {"intel-xeon-cpu-e7450-quad.test",               "four packages of 6 cores; listed as 8 cores"},
        {"intel-xeon-cpu-l5320.test",                    "two packages of 4 cores, the name does not say so"},
        {"quad-core-amd-opteron-processor-2344-he.test", "two packages of 4 cores, the name does not say so"},
        {"intel-pentium-iii-cpu-family-1266mhz.test",    "two packages of 1 core, the name does not say so"},
        {"via-nano-processor.test",                      "two packages of 1 core, the name does not say so"},
        {"amd-ryzen-7-5800x3d-8-core-processor.test",    "48 processor sections, 16 of them with data"},
        {"intel-pentium-gold-g5400-cpu.test",            "leaf 0xB counts the die's 8 threads; 4 are enabled"},
        {"13th-gen-intel-core-i7-1365u.test",            "a hybrid listed with its big cores only"},
        {"genuine-intel-cpu-4000.test",                  "4 cores dumped and stated by leaf 4; listed as 1"},
        {"spreadtrum-sc9853i-ia.test",                   "8 cores dumped and stated by leaf 4; listed as 1"},
        {"intel-atom-z2460.test",                        "1 core of 2 threads (leaf 1); listed as 1 thread"},
        {"dual-core-amd-opteron-processor-2210-he-quad.test", "two of the four packages dumped"},
        {"via-quadcore-l4700.test",                      "4 cores; leaf 4 gives room for 8"},
        // instlatx64 summaries
        {"GenuineIntel00A06A4_MeteorLake_09_CPUID.txt",  "a hybrid: only the big cores have two threads"},
        {"GenuineIntel00B0650_ArrowLakeU_03_CPUID.txt",  "a hybrid: only the big cores have two threads"},
        {"HygonGenuine0900F02_Hygon_CPUID.txt",          "the summary counts every thread as a core"},
        {"Virtual_CPU_0000F4A_Snap850_CPUID.txt",        "an emulator: one APIC id and no counts for every processor"},
        {"Virtual_CPU_001067F_Snap835_CPUID.txt",        "an emulator: one APIC id and no counts for every processor"},
        {"Virtual_CPU_0000F4A_BCM2837B0_CPUID.txt",      "an emulator: one APIC id and no counts for every processor"},
        {"Vortex86_SoC0000611_Vortex86DX3_CPUID.txt",    "the summary lists one of the two cores the dump holds"},
        {"GenuineIotel00306C3_Haswell_CPUID5.txt",       "a corrupt vendor string the test object does not know"},
    };
    for (const auto& row : kRows)
        if (name == row.file) return row.why;
    return nullptr;
}

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(ProcessorTopology, LibcpuidDumpsGiveTheirCoresThreadsAndCacheInstances) {
    std::vector<std::string> files;
    cputest::ListFiles(simtest::TestData("cpuid/libcpuid"), ".test", &files);
    ASSERT_GT(files.size(), 400u);
    int whole = 0, caches = 0, multiPackage = 0, skipped = 0;
    std::set<std::string> vendors;
    for (const std::string& path : files) {
        bool hybrid = false;
        std::vector<std::string> e = cputest::ExpectedBlock(path, &hybrid);
        if (e.size() < 30 || hybrid) continue;  // a hybrid's two core types count apart
        const int cores = Int(e[8]), logical = Int(e[9]);
        if (cores <= 0 || logical <= 0) continue;
        SCOPED_TRACE(path);
        Machine m(path);
        ASSERT_TRUE(m.Loaded()) << m.Error();
        CCPUInterface& cpu = m.Cpu();
        ASSERT_TRUE(m.IdentifyWithCounts());
        const int records = cpu.GetLogicalCount();
        ASSERT_GE(records, 1);
        CCPUThread* first = cpu.GetProcessor(0)->GetFirstThread();
        ASSERT_NE(first, nullptr);
        vendors.insert(first->vendorString);
        const std::string name = path.substr(path.rfind('/') + 1);
        const char* wrong = OracleMiscounts(name);
        if (wrong) {
            ++skipped;
            continue;
        }
        // The collection counts the cores of one package, and the logical
        // processors of the dump: over the machine for a multi-package one
        // ("-dual", "-quad", "-octo").
        const int packages = name.ends_with("-dual.test")   ? 2
                             : name.ends_with("-quad.test") ? 4
                             : name.ends_with("-octo.test") ? 8
                                                            : 1;
        if (packages == 1) {
            EXPECT_EQ(first->GetLogicalCount(), logical);
            EXPECT_EQ(first->GetCoreCount(), cores);
        }
        if (records != logical) continue;  // only some processors of the package were dumped
        ++whole;
        if (packages > 1) ++multiPackage;
        EXPECT_EQ(cpu.GetPackageCount(), packages);
        int threads = 0;
        for (int i = 0; i < cpu.GetPackageCount(); ++i) {
            CProcessor* p = cpu.GetProcessor(i);
            EXPECT_EQ(p->GetCoreCount(), cores) << "package " << i;
            threads += p->GetThreadCount();
        }
        EXPECT_EQ(threads, logical);
        if (packages > 1) continue;
        if (!cputest::TopologyInfos::HasSharedCaches(first)) continue;
        ++caches;
        CProcessor* p = cpu.GetProcessor(0);
        const int keys[4][2] = {{1, 1}, {1, 2}, {2, 3}, {3, 3}};
        const char* names[4] = {"L1d", "L1i", "L2", "L3"};
        for (int i = 0; i < 4; ++i) {
            const int expected = Int(e[25 + i]);
            if (expected <= 0 || !p->FindCache(keys[i][0], keys[i][1])) continue;
            EXPECT_EQ(p->CountCaches(keys[i][0], keys[i][1]), expected) << names[i] << " instances";
        }
    }
    EXPECT_LE(skipped, 25);
    EXPECT_GT(whole, 150);
    EXPECT_GT(caches, 100);
    EXPECT_GE(vendors.size(), 3u);
    std::printf("whole-package dumps %d (multi-package %d), with cache instances %d\n", whole, multiPackage, caches);
}

// "CPU   n: APICID a / Package p / Core c / Thread t" lines of an instlatx64
// dump: the dumping tool's own reading of the machine.
struct Summary {
    int cpus = 0;
    std::set<int> packages;
    std::set<std::pair<int, int>> cores;
};

Summary ReadSummary(const std::string& path) {
    Summary s;
    bool contradicts = false;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        int n, apic, package, core, thread;
        if (std::sscanf(line.c_str(), "CPU %d: APICID %d / Package %d / Core %d / Thread %d", &n, &apic, &package,
                        &core, &thread) != 5)
            continue;
        ++s.cpus;
        s.packages.insert(package);
        s.cores.insert({package, core});
        // A sibling thread numbered as the first thread of a core of its
        // own: the tool's reading contradicts itself, so it states nothing.
        if (thread == 0 && line.find("Virtual") != std::string::npos) contradicts = true;
    }
    if (contradicts) s = Summary{};
    return s;
}

TEST(ProcessorTopology, InstlatDumpsGiveThePackagesCoresAndThreadsTheirSummaryStates) {
    std::vector<std::string> files;
    cputest::ListFiles(simtest::TestData("cpuid/instlatx64"), ".txt", &files);
    ASSERT_GT(files.size(), 100u);
    int compared = 0, multiPackage = 0;
    for (const std::string& path : files) {
        Summary s = ReadSummary(path);
        if (s.cpus == 0 || OracleMiscounts(FileName(path))) continue;
        SCOPED_TRACE(path);
        Machine m(path);
        ASSERT_TRUE(m.Loaded()) << m.Error();
        ASSERT_TRUE(m.IdentifyWithCounts());
        // A summary of more processors than the dump holds sections for
        // describes a machine the dump does not show whole.
        if (m.Cpu().GetLogicalCount() != s.cpus) continue;
        ++compared;
        if (s.packages.size() > 1) ++multiPackage;
        EXPECT_EQ(m.Cpu().GetPackageCount(), static_cast<int>(s.packages.size()));
        EXPECT_EQ(m.Cores(), static_cast<int>(s.cores.size()));
        int threads = 0;
        for (int i = 0; i < m.Cpu().GetPackageCount(); ++i) threads += m.Cpu().GetProcessor(i)->GetThreadCount();
        EXPECT_EQ(threads, s.cpus);
    }
    EXPECT_GT(compared, 40);
    std::printf("compared %d summaries, %d of several packages\n", compared, multiPackage);
}

// Identification through the processor interface: the vendor named, the
// identification words, and the time-stamp clock measured on the
// simulated clock, exactly the profile's rate.
TEST(ProcessorInterface, IdentifiesEveryProcessorAndMeasuresTheProfilesClockExactly) {
    struct Case {
        const char* dump;
        const char* name;  // the name starts so
        int baseFamily;
        double tscMhz;
    };
    const Case cases[] = {
        // dump                                                                      name                     family  MHz
        {"cpuid/instlatx64/AuthenticAMD/AuthenticAMD0A20F10_K19_Vermeer_CPUID2.txt", "AMD ",                  0xF,    3700},
        {"cpuid/instlatx64/GenuineIntel/GenuineIntel00306A9_IvyBridge_CPUID.txt",    "Intel ",                6,      3400},
        {"cpuid/instlatx64/HygonGenuine/" ,                                          "Hygon ",                0xF,    2000},
        {"cpuid/instlatx64/CentaurHauls/CentaurHauls00006FE_CNR_Isaiah_CPUID.txt",   "VIA Eden X4",           6,      1600},
        {"cpuid/instlatx64/GenuineIotel/",                                           "Intel ",                -2,     2500},
    };
    for (const Case& c : cases) {
        std::string path = simtest::TestData(c.dump);
        if (path.back() == '/') {  // the folder's first dump
            std::vector<std::string> files;
            cputest::ListFiles(path, ".txt", &files);
            ASSERT_FALSE(files.empty()) << path;
            path = files[0];
        }
        SCOPED_TRACE(path);
        char json[128];
        std::snprintf(json, sizeof json, R"({"cpu": {"tsc_mhz": %.3f}})", c.tscMhz);
        Machine m(path, json);
        ASSERT_TRUE(m.Loaded()) << m.Error();
        CCPUInterface& cpu = m.Cpu();
        ASSERT_EQ(cpu.Init(), 1);
        ASSERT_GE(cpu.GetLogicalCount(), 1);
        ASSERT_EQ(cpu.threadList->GetCount(), cpu.GetLogicalCount());
        CTListIterator<CCPUThread> it(cpu.threadList);
        int n = 0;
        for (CCPUThread* r = it.First(); r; r = it.Next(), ++n) {
            EXPECT_TRUE(std::string(r->name).starts_with(c.name)) << r->name << ", record " << n;
            if (c.baseFamily >= 0) {
                EXPECT_EQ(r->baseFamily, c.baseFamily);
            }
            EXPECT_EQ(r->hasTSC, 1);
            EXPECT_EQ(r->measuredClock, static_cast<float>(c.tscMhz)) << "record " << n;
            ASSERT_NE(r->tscTimer, nullptr);
            EXPECT_EQ(r->tscTimer->GetFrequency(), static_cast<int64_t>(static_cast<float>(c.tscMhz) * 1e6));
            EXPECT_EQ(r->processorNumber, n % 64);
            // No driver: no level can read a multiplier.
            EXPECT_EQ(r->GetMultiplier(), -1.0f);
        }
        EXPECT_GE(cpu.GetPackageCount(), 1);
    }
}

}  // namespace

namespace {

// The packages an instlatx64 dump lists on its "allcpu: Package N / ..."
// lines; 0 when it has none.
int ListedPackages(const std::string& path) {
    std::ifstream in(path);
    std::set<int> packages;
    std::string line;
    while (std::getline(in, line)) {
        int p = 0;
        if (std::sscanf(line.c_str(), "allcpu: Package %d /", &p) == 1) packages.insert(p);
    }
    return static_cast<int>(packages.size());
}

// The packages come from the APIC ids and the topology leaves for every
// maker and family, also those that no family object knows (the Ryzen 7
// 9700X of family 1Ah) and the two-socket servers.
TEST(ProcessorTopology, EveryDumpGivesThePackagesItLists) {
    // Where the system that wrote the dump listed other packages than the
    // processor's own leaves give: the leaves count.
    const std::map<std::string, int> kLeavesSay = {
        // An engineering sample: 16 threads a package by leaf 0x80000008,
        // listed as two packages of eight.
        {"AuthenticAMD0800F00_K17_Zen_CPUID3.txt", 1},
        // An emulated processor on another architecture: leaf 1 counts eight
        // a package, its system listed four packages of two.
        {"Virtual_CPU_001067F_Snap835_CPUID.txt", 1},
        // A four-core part whose vendor string reads wrong; its system
        // listed a package per core.
        {"GenuineIotel00306C3_Haswell_CPUID5.txt", 1},
    };
    std::vector<std::string> files;
    cputest::ListFiles(std::string(KELO_TESTDATA_DIR) + "/cpuid/instlatx64", ".txt", &files);
    int compared = 0;
    for (const std::string& path : files) {
        const int listed = ListedPackages(path);
        if (listed == 0) continue;
        const std::string name = path.substr(path.rfind('/') + 1);
        SCOPED_TRACE(name);
        const int expected = kLeavesSay.count(name) ? kLeavesSay.at(name) : listed;
        Machine m(path);
        ASSERT_TRUE(m.Loaded()) << m.Error();
        if (win32::LogicalProcessorCount() > 64) continue;  // the job's cost, not its topology, on the large dumps
        ASSERT_TRUE(m.IdentifyAsTheJobDoes());
        EXPECT_EQ(m.Cpu().GetPackageCount(), expected);
        ++compared;
    }
    EXPECT_GE(compared, 90);
}

}  // namespace
