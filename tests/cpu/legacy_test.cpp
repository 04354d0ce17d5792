// The probes for processors without the identification instruction, the
// feature tests with their id map, and the identification instruction on
// threads bound to each processor (host and simulated, groups of 64).
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/windows.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_infos.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/legacy_probes.h"
#include "tests/cpu/bound.h"
#include "tests/support/bounded_command.h"
#include "tests/support/sim_machine.h"

namespace {

using cputest::OnProcessor;

// Runs the processor probes and feature tests on simulated machines, described by a JSON profile
// and identification dump text, and on the host, and compares the answers with fixed tables, a
// dump collection, the cpuid tool and the kernel's cache files. The machine under test is
// process-wide state that SetCurrent replaces, so the host tests first reset it. Checks that
// depend on the processor run inside OnProcessor, on a thread bound to it, and pass their results
// out through captured locals that are read once the call returns. Tests whose comparison could
// run over nothing also check that there was something to compare.
struct ProbeCase {
    const char* name;
    // Pasted in as the value of "cpu", so it has to be a complete JSON object; {} leaves every
    // setting at the simulator's default.
    const char* cpu;  // the profile's "cpu" object
    // ibmCount is needed beside ibm, because ibm 0 has two forms in the table: count 0 when the
    // very first register read ends the probe, and count 3 when three reads in a row are refused
    // as privileged. With ibm 1 the count gives the refusals before the read that ran, such as 2
    // for register 0x1003.
    int identification, generation, fpu, nexgen, cyrix, ibm, ibmCount;
};

// Rows without a "generation" expect 486 once the instruction is switched off. The two
// "keeps-flags" rows answer 1 to both division probes, so only the generation, 386 or 486, tells
// them apart.
const ProbeCase kProbes[] = {
    // case                        cpu profile                                                             id  gen  fpu nexg cyr ibm count
    {"a processor of today",       R"({})",                                                                1,  586, 1,  0,   0,  0,  3},
    {"386 without the instruction", R"({"identification_instruction": false, "generation": 386})",         0,  386, 1,  0,   0,  0,  0},
    {"NexGen 386: flags kept",     R"({"identification_instruction": false, "generation": 386,
                                      "division": "keeps-flags"})",                                        0,  386, 1,  1,   1,  0,  0},
    {"486 without a unit",         R"({"identification_instruction": false, "fpu": "none"})",              0,  486, 0,  0,   0,  0,  0},
    {"486 with emulated floating point", R"({"identification_instruction": false, "fpu": "emulated"})",    0,  486, 3,  0,   0,  0,  0},
    {"Cyrix 486",                  R"({"identification_instruction": false, "division": "keeps-flags"})",  0,  486, 1,  1,   1,  0,  0},
    {"IBM 486: first register",    R"({"identification_instruction": false,
                                      "user_msr": {"default": "privileged", "0x1000": "runs"}})",          0,  486, 1,  0,   0,  1,  0},
    {"IBM 486: third register",    R"({"identification_instruction": false,
                                      "user_msr": {"default": "privileged", "0x1003": "runs"}})",          0,  486, 1,  0,   0,  1,  2},
    {"486 that knows RDMSR",       R"({"identification_instruction": false, "user_msr": "privileged"})",   0,  486, 1,  0,   0,  0,  3},
};

TEST(LegacyProbes, SortTheOldProcessors) {
    for (const auto& c : kProbes) {
        SCOPED_TRACE(c.name);
        // The closing brace completes the outer object: the first row becomes {"cpu": {}}.
        simtest::SimMachine sim(std::string(R"({"cpu": )") + c.cpu + "}");
        // A failed ASSERT returns from the whole test, so the rows after it do not run; a failed
        // EXPECT lets the table go on.
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        ASSERT_TRUE(OnProcessor(0, [&] {
            EXPECT_EQ(HasIdentificationInstruction(), c.identification);
            EXPECT_EQ(ProbeProcessorGeneration(), c.generation);
            EXPECT_EQ(ProbeFPU(), c.fpu);
            EXPECT_EQ(ProbeNexGenDivision(), c.nexgen);
            EXPECT_EQ(ProbeCyrixDivision(), c.cyrix);
            // No row expects -1, so a probe that leaves the count unwritten fails in every row.
            int count = -1;
            EXPECT_EQ(ProbeIBMRegisters(&count), c.ibm);
            EXPECT_EQ(count, c.ibmCount);
        }));
    }
}

// A 386 whose flags writes are recorded: the ID bit is never written other
// than it was read.
struct Recording386 : machine::CpuFacility {
    // In call order; the first entry is the reference for the ID bit in the others.
    std::vector<uint32_t> writes;
    int LogicalCount() const override { return 1; }
    bool HasCpuid(int) override { return false; }
    bool Cpuid(int, uint32_t, uint32_t, machine::CpuidRegs*) override { return false; }
    bool ReadTsc(int, uint64_t*) override { return false; }
    bool Xgetbv(int, uint32_t, uint64_t*) override { return false; }
    bool ReadMsr(int, uint32_t, uint64_t*) override { return false; }
    bool WriteMsr(int, uint32_t, uint64_t) override { return false; }
    // Bits 18 (alignment check) and 21 (ID) do not stick on a 386, and bit 1 always reads as set.
    // Writing 0x240202 therefore reads back 0x202. A probe recognises the 386 by bit 18 coming
    // back clear after it was written as set.
    uint32_t WriteReadFlags(int, uint32_t value) override {
        writes.push_back(value);
        return (value & ~((1u << 18) | (1u << 21))) | 0x2;
    }
};

struct RecordingMachine : machine::Machine {
    bool IsSimulated() const override { return true; }
};

TEST(LegacyProbes, A386IsNeverAskedForTheIdFlag) {
    auto m = std::make_unique<RecordingMachine>();
    auto cpu = std::make_unique<Recording386>();
    // The raw pointer is taken before ownership moves into the machine. It is good only while that
    // machine stays installed, so all reads of the recorder come before the final SetCurrent.
    Recording386* recorder = cpu.get();
    m->cpu = std::move(cpu);
    machine::SetCurrent(std::move(m));
    EXPECT_EQ(ProbeProcessorGeneration(), 386);
    // With no writes front() would be undefined, and the loop would have nothing to compare.
    ASSERT_FALSE(recorder->writes.empty());
    const uint32_t first = recorder->writes.front();
    for (uint32_t w : recorder->writes) EXPECT_EQ(w & (1u << 21), first & (1u << 21));
    // Takes the recording machine out again, so that later tests do not run against it; recorder
    // must not be used from here on.
    machine::SetCurrent(nullptr);
}

// ------------------------------------------------------------ feature tests

TEST(FeatureTests, LeavesBeyondTheMaximumAnswerNothing) {
    // Leaf 7 reports everything, but the maximum standard leaf is 6; POPCNT
    // is set in leaf 1 but has no feature id.
    simtest::SimMachine sim("{}", {{"cpuid.txt",
                                    "CPUID 00000000: 00000006-756E6547-6C65746E-49656E69\n"
                                    "CPUID 00000001: 000206A7-00100800-1FBAE3FF-BFEBFBFF\n"
                                    "CPUID 00000007: 00000000-FFFFFFFF-00000000-00000000\n"
                                    "CPUID 80000000: 80000008-00000000-00000000-00000000\n"
                                    "CPUID 80000001: 00000000-00000000-00000001-28100800\n"}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    CCPUThread record;
    // The limits come from the record and not from leaf 0 of the dump: the second half of the test
    // raises only this field, with the dump unchanged, and leaf 7 begins to count.
    record.maxStandardLeaf = 6;
    record.maxExtendedLeaf = 0x80000008;
    record.noExecute = 1;
    ASSERT_TRUE(OnProcessor(0, [&] { record.RunFeatureTests(); }));
    // Flags are numbered from 1 and the array from 0. These eight are the ones read from leaf 7;
    // 22 and 23 are left out of the run because fma3 and fma4 come from leaves 1 and 0x80000001.
    for (int flag : {17, 18, 19, 20, 21, 24, 25, 26}) EXPECT_EQ(record.featureFlags[flag - 1], 0) << "flag " << flag;
    EXPECT_EQ(record.leaf7Ebx, 0u);
    EXPECT_EQ(record.featureFlags[14 - 1], 1) << "POPCNT is tested";
    EXPECT_EQ(record.IsInstructionSetSupported(CPU_FEATURE_AVX2), 0);
    EXPECT_EQ(record.IsInstructionSetSupported(CPU_FEATURE_AVX), 1);
    EXPECT_EQ(record.IsInstructionSetSupported(CPU_FEATURE_X86_64), 1);
    EXPECT_EQ(record.IsInstructionSetSupported(CPU_FEATURE_NX), 1);
    // Feature ids are not flag numbers. Flag 15 is aes, whose bit 25 is set in ECX of leaf 1 here,
    // yet id 15 answers 0.
    for (int id : {0, 10, 11, 15, 31, -1}) EXPECT_EQ(record.IsInstructionSetSupported(id), 0) << "id " << id;

    // With the maximum at 7 the same leaf counts, and its EBX is kept.
    record.maxStandardLeaf = 7;
    // The same record is tested a second time, so the run has to overwrite the zeros that the
    // first one left.
    ASSERT_TRUE(OnProcessor(0, [&] { record.RunFeatureTests(); }));
    EXPECT_EQ(record.IsInstructionSetSupported(CPU_FEATURE_AVX512VL), 1);
    EXPECT_EQ(record.leaf7Ebx, 0xFFFFFFFFu);
}

// Every feature test row against the flag names the collection's expected
// values list for the same dump.
const std::map<int, const char*> kCollectionNames = {
    {1, "mmx"},      {2, "mmxext"},   {3, "3dnow"},     {4, "3dnowext"},  {5, "sse"},       {6, "sse2"},
    {7, "pni"},      {8, "ssse3"},    {9, "sse4_1"},    {10, "sse4_2"},   {11, "sse4a"},    {12, "xop"},
    {13, "lm"},      {14, "popcnt"},  {15, "aes"},      {16, "avx"},      {17, "avx2"},     {18, "avx512f"},
    {19, "avx512dq"}, {20, "avx512bw"}, {21, "avx512vl"}, {22, "fma3"},   {23, "fma4"},     {24, "rtm"},
    {25, "hle"},     {26, "sha_ni"},
};

// Appends to out and descends into subdirectories, in whatever order the file system lists the
// entries. A directory that cannot be opened adds nothing and reports nothing; the caller's check
// on the number of files catches that.
void ListTests(const std::string& dir, std::vector<std::string>* out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Following these two entries would make the recursion visit the same directories again
        // without end.
        if (name == "." || name == "..") continue;
        if (e->d_type == DT_DIR)
            ListTests(dir + "/" + name, out);
        else if (name.ends_with(".test"))
            out->push_back(dir + "/" + name);
    }
    closedir(d);
}

// The flag list: line 34 of the first expected block.
std::set<std::string> CollectionFlags(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    // block counts the dash lines passed, so 0 means still inside the dump; n counts the lines
    // after the first dash line, starting at 1.
    int block = 0, n = 0;
    while (std::getline(in, line)) {
        // With the carriage return of a CRLF file kept, a dash line would be 81 characters long
        // and the test for 80 would miss it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() == 80 && line.find_first_not_of('-') == std::string::npos) {
            if (++block > 1) break;
            continue;
        }
        // The order of the two conditions matters: n grows only while block is 1, so the dump's
        // own lines are not counted.
        if (block == 1 && ++n == 34) {
            std::set<std::string> flags;
            std::istringstream words(line);
            for (std::string w; words >> w;) flags.insert(w);
            return flags;
        }
    }
    // Reached when the file cannot be read or its first block has fewer than 34 lines. The caller
    // takes an empty set as "no list to compare" and passes over the file.
    return {};
}

// The collection decodes the AMD-defined bits of leaf 0x80000001 for AMD
// parts only: a VIA C3 that reports 3DNow! there (as it has it) is listed
// without it. Those rows are not compared for Centaur parts.
bool CollectionSkips(bool centaur, const FeatureTestRow& row) {
    // Flag 13, long mode, is still compared for Centaur parts although it comes from the same
    // leaf.
    return centaur && row.leaf == 0x80000001u && row.flag != 13;
}

TEST(FeatureTests, AgreeWithTheCollectionsFlagLists) {
    std::vector<std::string> files;
    ListTests(simtest::TestData("cpuid/libcpuid"), &files);
    // Without this a missing or incomplete collection would let the test pass with little or
    // nothing compared.
    ASSERT_GT(files.size(), 400u);
    int compared = 0;
    // Counts, for each flag, the dumps that list it. Adding 0 also creates the entry, so a flag
    // that is compared but never listed shows up in the last loop.
    std::map<int, int> seen;
    for (const std::string& path : files) {
        std::set<std::string> flags = CollectionFlags(path);
        if (flags.empty()) continue;
        SCOPED_TRACE(path);
        // The leading @ hands over the path of a dump, where other tests give the dump text
        // itself.
        simtest::SimMachine sim("{}", {{"cpuid.txt", "@" + path}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        CCPUThread record;
        bool centaur = false;
        ASSERT_TRUE(OnProcessor(0, [&] {
            IdentificationRegisters r;
            record.maxStandardLeaf = static_cast<uint32_t>(QueryIdentificationLeaf(&r, 0));
            // The first four vendor letters as a little-endian number: 43 65 6E 74 are C, e, n, t.
            // This must come before the next query, which reuses r.
            centaur = r.ebx == 0x746E6543;  // "Cent"
            uint32_t ext = static_cast<uint32_t>(QueryIdentificationLeaf(&r, static_cast<int>(0x80000000u)));
            // A processor without extended leaves may answer with unrelated data, so only a value
            // in the extended range counts as a maximum: 0x80000008 is kept, 0x00000001 becomes 0.
            record.maxExtendedLeaf = ext >= 0x80000000u && ext <= 0x8000FFFFu ? ext : 0;
            record.RunFeatureTests();
        }));
        for (const auto& [flag, name] : kCollectionNames) {
            // Relies on the rows of kFeatureTests standing in flag order, with flag 1 at index 0.
            if (CollectionSkips(centaur, kFeatureTests[flag - 1])) continue;
            int expected = flags.count(name) ? 1 : 0;
            EXPECT_EQ(record.featureFlags[flag - 1], expected) << name;
            seen[flag] += expected;
        }
        ++compared;
    }
    EXPECT_GT(compared, 400);
    for (const auto& [flag, count] : seen) EXPECT_GT(count, 0) << "no dump has flag " << flag;
}

// ------------------------------------------------------------ bound threads

// `cpuid -r`: "CPU n:" then "   0x00000001 0x00: eax=0x... ebx=0x... ecx=0x... edx=0x...".
std::map<int, std::map<std::pair<unsigned, unsigned>, std::vector<unsigned>>> RunCpuidTool() {
    std::map<int, std::map<std::pair<unsigned, unsigned>, std::vector<unsigned>>> cpus;
    // Error text is discarded, so a tool that is not installed gives empty output, an empty map,
    // and a skipped test.
    std::istringstream out(testsupport::RunBounded("cpuid -r 2>/dev/null").out);
    int cpu = -1;
    for (std::string text; std::getline(out, text);) {
        const char* line = text.c_str();
        unsigned n, leaf, sub, a, b, c, d;
        if (std::sscanf(line, "CPU %u:", &n) == 1) {
            cpu = static_cast<int>(n);
            continue;
        }
        // Register lines before the first "CPU n:" header belong to no processor and are dropped.
        // All six numbers must be converted, so other text is ignored too.
        if (cpu >= 0 &&
            std::sscanf(line, " 0x%x 0x%x: eax=0x%x ebx=0x%x ecx=0x%x edx=0x%x", &leaf, &sub, &a, &b, &c, &d) == 6)
            cpus[cpu][{leaf, sub}] = {a, b, c, d};
    }
    return cpus;
}

TEST(BoundThreads, HostProcessorsAnswerForThemselves) {
    // Drops a machine an earlier test may have installed, so that Current() makes its own choice
    // again.
    machine::SetCurrent(nullptr);
    if (machine::Current().IsSimulated()) GTEST_SKIP() << "KELO_MACHINE selects a simulated machine";
    auto tool = RunCpuidTool();
    if (tool.empty()) GTEST_SKIP() << "the cpuid tool is not installed (scripts/setup.sh installs it)";
    const int n = win32::LogicalProcessorCount();
    ASSERT_EQ(static_cast<int>(tool.size()), n);
    std::set<unsigned> apicIds;
    for (int cpu = 0; cpu < n; ++cpu) {
        SCOPED_TRACE("CPU " + std::to_string(cpu));
        unsigned apic = 0;
        CCPUThread record;
        ASSERT_TRUE(OnProcessor(cpu, [&] {
            IdentificationRegisters r;
            record.maxStandardLeaf = static_cast<uint32_t>(QueryIdentificationLeaf(&r, 0));
            QueryIdentificationLeaf(&r, 1);
            // The top byte of EBX in leaf 1 is the initial APIC id: 0x05100800 gives 5.
            apic = r.ebx >> 24;
            CCPUInfos::ReadDeterministicCaches(&record);
        })) << "the thread could not be bound";
        // The tool runs the instruction on each processor itself.
        EXPECT_EQ(apic, tool[cpu][std::make_pair(1u, 0u)][1] >> 24);
        // The set merges equal ids, so if two of the threads had run on the same processor it
        // would end up smaller than n.
        apicIds.insert(apic);
        // The caches as the kernel describes them for this processor.
        for (int index = 0; index < 8; ++index) {
            // The directory needs the kernel's processor number, which need not equal the index
            // used by the loop.
            std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(win32::HostProcessorOf(cpu)) +
                              "/cache/index" + std::to_string(index) + "/";
            std::ifstream levelFile(dir + "level"), typeFile(dir + "type"), sizeFile(dir + "size"),
                waysFile(dir + "ways_of_associativity"), lineFile(dir + "coherency_line_size");
            int level = 0, ways = 0, lineSize = 0;
            std::string type, size;
            // The first index without readable files ends the list; 8 is only an upper bound.
            if (!(levelFile >> level) || !(typeFile >> type) || !(sizeFile >> size)) break;
            waysFile >> ways;
            lineFile >> lineSize;
            // The numbers are the cache types of leaf 4: 1 data, 2 instruction, 3 unified.
            // FindCache needs the type as well, because L1 has both a data and an instruction
            // cache.
            int t = type == "Data" ? 1 : type == "Instruction" ? 2 : 3;
            CCacheDescriptor* c = record.FindCache(level, t);
            if (record.maxStandardLeaf < 4 || !c) continue;  // a processor that does not use leaf 4
            SCOPED_TRACE(testing::Message() << "L" << level << " " << type);
            // The kernel writes the size as text in kilobytes, so a descriptor size of 32 is
            // compared as "32K".
            EXPECT_EQ(std::to_string(c->size) + "K", size);
            if (c->ways != 255) {
                EXPECT_EQ(c->ways, ways);
            }
            EXPECT_EQ(c->lineSize, lineSize);
        }
    }
    EXPECT_EQ(static_cast<int>(apicIds.size()), n) << "every processor answered with its own APIC id";
}

TEST(BoundThreads, SimulatedGroupsOf64) {
    // 130 processors: groups 0 and 1 of 64, group 2 of 2.
    simtest::SimMachine sim(R"({"cpu": {"logical_processors": 130}})",
                            {{"cpuid.txt", "CPUID 00000000: 0000000B-756E6547-6C65746E-49656E69\n"
                                           "CPUID 00000001: 000306A9-00100800-7F9AE3BF-BFEBFBFF\n"
                                           "CPUID 0000000B: 00000001-00000002-00000100-00000000 [SL 00]\n"}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    EXPECT_EQ(GetActiveProcessorGroupCount(), 3);
    EXPECT_EQ(GetActiveProcessorCount(0), 64u);
    EXPECT_EQ(GetActiveProcessorCount(2), 2u);
    EXPECT_EQ(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), 130u);
    // Both ends of groups 0 and 1, and the last processor of the short group 2, where a wrong
    // split into group and bit would show.
    for (int cpu : {0, 63, 64, 127, 129}) {
        SCOPED_TRACE(cpu);
        uint32_t x2apic = 0;
        ULONG records = 0;
        ASSERT_TRUE(OnProcessor(cpu, [&] {
            IdentificationRegisters r;
            QueryIdentificationSubleaf(&r, 0xB, 0);
            x2apic = r.edx;
            // The processor times a thread sees are those of its group.
            NtQuerySystemInformation(SystemProcessorPerformanceInformation, nullptr, 0, &records);
        }));
        // EDX of leaf 0xB is 0 in the dump, so the simulator has to put in each processor's own
        // number: 129 on processor 129.
        EXPECT_EQ(x2apic, static_cast<uint32_t>(cpu));
        // One record takes 48 bytes, and the call with no buffer returns only the length needed:
        // 64 * 48 = 3072 in a full group, 2 * 48 = 96 in group 2.
        EXPECT_EQ(records / 48, cpu >= 128 ? 2u : 64u);
    }
    // A mask outside the group's processors is refused.
    GROUP_AFFINITY beyond{};
    beyond.Group = 2;
    // Bit 2 names a third processor, but group 2 has only bits 0 and 1.
    beyond.Mask = 0x4;
    // Tried on a thread of its own, so that the affinity of the test's thread is not at stake; the
    // join keeps beyond alive for as long as the thread uses it.
    std::thread t([&] { EXPECT_FALSE(SetThreadGroupAffinity(GetCurrentThread(), &beyond, nullptr)); });
    t.join();
}

}  // namespace

namespace {

// The host runs the harmless probe instructions itself: a processor of
// today with a unit the system uses, whose RDMSR faults in user mode.
TEST(LegacyProbes, HostAnswersAsAProcessorOfToday) {
    machine::SetCurrent(nullptr);
    if (machine::Current().IsSimulated()) GTEST_SKIP() << "KELO_MACHINE selects a simulated machine";
    ASSERT_TRUE(OnProcessor(0, [] {
        EXPECT_EQ(HasIdentificationInstruction(), 1);
        EXPECT_EQ(ProbeProcessorGeneration(), 586);
        EXPECT_EQ(ProbeFPU(), 1);
        // A result of 0 with count 3 means that all three register reads were refused as
        // privileged and none of them ran.
        int count = -1;
        EXPECT_EQ(ProbeIBMRegisters(&count), 0);
        EXPECT_EQ(count, 3);
        // The flags are as they were: alignment checking stays off.
        EXPECT_EQ(ReadFlagsRegister() & 0x40000u, 0u);
    }));
}

}  // namespace
