// The identification instruction through the layer, per logical processor:
// on this machine against what `cpuid -r` prints, on simulated machines
// against the public dumps they are built from.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/cpu.h"
#include "platform/win32/windows.h"
#include "tests/support/bounded_command.h"
#include "tests/support/processor_dumps.h"
#include "tests/support/sim_machine.h"

namespace {

using Regs = std::array<uint32_t, 4>;
using Key = std::pair<uint32_t, uint32_t>;  // leaf, subleaf
using CpuLeaves = std::map<Key, Regs>;

// The layer's answer on a thread bound to logical processor `cpu`.
std::map<Key, Regs> AskBound(int cpu, const std::vector<Key>& keys) {
    // Stays empty when the binding fails, so callers can compare its size with the number of keys
    // asked to tell a failed binding from wrong answers.
    std::map<Key, Regs> out;
    // A thread of its own takes the binding, so the affinity of the thread running the tests is
    // left alone. The join below ends it before the captured references go out of scope.
    std::thread t([&] {
        if (cpu < 64)
            SetThreadAffinityMask(GetCurrentThread(), static_cast<DWORD_PTR>(1) << cpu);
        else {
            // A plain affinity mask has 64 bits, so higher processors need a group and a bit
            // within it: processor 70 becomes group 1, bit 6.
            GROUP_AFFINITY a{};
            a.Group = static_cast<WORD>(cpu / 64);
            a.Mask = static_cast<KAFFINITY>(1) << (cpu % 64);
            SetThreadGroupAffinity(GetCurrentThread(), &a, nullptr);
        }
        // CPUID answers for the processor it runs on. If the thread did not land on the requested
        // one, its answers would belong to another processor, so none are recorded.
        if (win32::CurrentLogicalProcessor() != cpu) return;
        for (const Key& k : keys) {
            int r[4];
            CpuidEx(r, static_cast<int>(k.first), static_cast<int>(k.second));
            out[k] = {static_cast<uint32_t>(r[0]), static_cast<uint32_t>(r[1]), static_cast<uint32_t>(r[2]),
                      static_cast<uint32_t>(r[3])};
        }
    });
    t.join();
    return out;
}

std::vector<Key> Keys(const CpuLeaves& leaves) {
    std::vector<Key> keys;
    for (const auto& [k, v] : leaves) keys.push_back(k);
    return keys;
}

// ------------------------------------------------------------- host

// `cpuid -r`: "CPU n:" then "   0x00000004 0x01: eax=0x... ebx=0x... ecx=0x... edx=0x...".
std::vector<CpuLeaves> RunCpuidTool() {
    std::vector<CpuLeaves> cpus;
    std::istringstream out(testsupport::RunBounded("cpuid -r 2>/dev/null").out);
    for (std::string text; std::getline(out, text);) {
        const char* line = text.c_str();
        unsigned n, leaf, sub, a, b, c, d;
        // The vector is sized by the printed number, which makes the index the processor number:
        // "CPU 3:" gives four entries. A number the tool skipped would leave an empty entry, which
        // the test rejects.
        if (std::sscanf(line, "CPU %u:", &n) == 1) {
            cpus.resize(n + 1);
            continue;
        }
        // Rows before the first "CPU n:" header have no processor to go to and are dropped. All
        // six fields must parse, so headings and other text fall through.
        if (!cpus.empty() &&
            std::sscanf(line, " 0x%x 0x%x: eax=0x%x ebx=0x%x ecx=0x%x edx=0x%x", &leaf, &sub, &a, &b, &c, &d) == 6)
            cpus.back()[{leaf, sub}] = {a, b, c, d};
    }
    return cpus;
}

TEST(Identification, HostAnswersEqualTheCpuidTool) {
    machine::SetCurrent(nullptr);
    // Even after the reset the current machine can be a simulated one, and then there is no
    // hardware answer to compare with the tool's.
    if (machine::Current().IsSimulated()) GTEST_SKIP() << "KELO_MACHINE selects a simulated machine";
    std::vector<CpuLeaves> tool = RunCpuidTool();
    if (tool.empty()) GTEST_SKIP() << "the cpuid tool is not installed (scripts/setup.sh installs it)";
    // The loop below uses the tool's index as the processor number to bind to, so both sides must
    // first agree on how many processors there are.
    ASSERT_EQ(static_cast<int>(tool.size()), win32::LogicalProcessorCount());
    for (size_t cpu = 0; cpu < tool.size(); ++cpu) {
        SCOPED_TRACE("CPU " + std::to_string(cpu));
        ASSERT_FALSE(tool[cpu].empty());
        auto ours = AskBound(static_cast<int>(cpu), Keys(tool[cpu]));
        // Checked before the registers, because ours[k] would insert zeros for a missing key and
        // report a binding failure as a wrong answer for each leaf.
        ASSERT_EQ(ours.size(), tool[cpu].size()) << "the thread could not be bound";
        for (const auto& [k, regs] : tool[cpu]) EXPECT_EQ(ours[k], regs) << std::hex << "leaf " << k.first << " subleaf " << k.second;
    }
}

TEST(Identification, HostCountersAndExtendedControlRegister) {
    machine::SetCurrent(nullptr);
    if (machine::Current().IsSimulated()) GTEST_SKIP() << "KELO_MACHINE selects a simulated machine";
    uint64_t first = 0, second = 0, xcr0 = 0;
    int regs[4] = {0, 0, 0, 0};
    std::thread t([&] {
        // Both readings must come from the same processor, since counters of different processors
        // need not agree and the second could then appear to be the earlier one.
        SetThreadAffinityMask(GetCurrentThread(), 1);
        first = ReadTimeStampCounter();
        second = ReadTimeStampCounter();
        CpuidEx(regs, 1, 0);
        xcr0 = ReadExtendedControlRegister(0);
    });
    t.join();
    EXPECT_GT(first, 0u);
    EXPECT_GT(second, first);
    // regs[2] is ECX of leaf 1, whose bit 27 (OSXSAVE) says that the operating system has enabled
    // XGETBV. Without that bit the instruction faults, so the layer is expected to answer 0
    // instead of executing it.
    if (regs[2] & (1 << 27))
        EXPECT_EQ(xcr0 & 1, 1u) << "x87 state is always enabled";
    else
        EXPECT_EQ(xcr0, 0u);
}

// Only XCR0, and XCR1 where the processor reports it, exist; asking the
// host for any other register must answer zero, not fault the program.
TEST(Identification, HostExtendedControlRegistersThatDoNotExist) {
    machine::SetCurrent(nullptr);
    if (machine::Current().IsSimulated()) GTEST_SKIP() << "KELO_MACHINE selects a simulated machine";
    // Starts at 1 so that a zero at the end has to come from the calls and not from the initial
    // value.
    uint64_t values[3] = {1, 1, 1};
    std::thread t([&] {
        SetThreadAffinityMask(GetCurrentThread(), 1);
        int regs[4] = {0, 0, 0, 0};
        CpuidEx(regs, 0xD, 1);
        // Bit 2 of EAX in leaf 0xD, subleaf 1 reports that XGETBV accepts index 1. On such a
        // processor XCR1 may hold a nonzero value, so the check is replaced by a plain 0.
        values[0] = (regs[0] & 4) ? 0 : ReadExtendedControlRegister(1);
        values[1] = ReadExtendedControlRegister(2);
        values[2] = ReadExtendedControlRegister(0x80000000u);
    });
    t.join();
    for (uint64_t v : values) EXPECT_EQ(v, 0u);
}

// ------------------------------------------------------------- dumps

bool Starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Section headers such as "------[ Logical CPU #0 ]------" also begin with dashes but contain
// other characters, so they do not count as the closing line.
bool IsDashLine(const std::string& line) {
    return line.size() >= 80 && line.find_first_not_of('-') == std::string::npos;
}

// A straightforward reading of the explicit dump layout: per processor
// section, "CPUID llllllll: a-b-c-d [SL ss]"; untagged repeats count up.
std::vector<CpuLeaves> ReadExplicitDump(const std::string& path) {
    std::vector<CpuLeaves> cpus;
    std::ifstream in(path);
    std::string line;
    // Counts the untagged rows of each leaf within one processor. It is cleared at each processor
    // header; otherwise the second processor's first row of leaf 4 would continue the numbering of
    // the first.
    std::map<uint32_t, int> repeats;
    // True from the start so that a dump without headers is read as a single processor, whose
    // entry is created when its first row arrives.
    bool inCpu = true;
    while (std::getline(in, line)) {
        if (IsDashLine(line)) break;
        bool cpuHeader = (Starts(line, "------[ Logical CPU #") || Starts(line, "------[ CPUID Registers / Logical CPU #") ||
                          Starts(line, "CPUID Registers (CPU #") || Starts(line, "CPU#"));
        if (cpuHeader) {
            cpus.emplace_back();
            repeats.clear();
            inCpu = true;
            continue;
        }
        // Any other bracketed section suspends reading until the next processor header. This test
        // has to follow the header test above, because two of the processor headers begin with the
        // same characters.
        if (Starts(line, "------[")) {
            inCpu = false;
            continue;
        }
        unsigned leaf, a, b, c, d, sub;
        char sep[4];
        // The scanset requires a separator right after the leaf digits, and a line without one is
        // skipped. The width of 1 plus the terminator fits in sep.
        if (!inCpu || std::sscanf(line.c_str(), "CPUID %8x%1[: \t]", &leaf, sep) != 2) continue;
        // "CPUID " takes 6 characters and the leaf 8, so offset 14 is the first separator. The
        // loop then skips however many blanks and colons follow.
        const char* regs = line.c_str() + 14;
        while (*regs == ' ' || *regs == '\t' || *regs == ':') ++regs;
        if (std::sscanf(regs, "%8x-%8x-%8x-%8x", &a, &b, &c, &d) != 4) continue;
        if (cpus.empty()) cpus.emplace_back();
        size_t tag = line.find("[SL ");
        // The tag is hexadecimal. Without a readable tag the row takes the leaf's running count,
        // so three untagged rows of leaf 4 become subleaves 0, 1 and 2. Tagged rows leave the
        // count unchanged.
        if (tag == std::string::npos || std::sscanf(line.c_str() + tag, "[SL %x]", &sub) != 1)
            sub = static_cast<uint32_t>(repeats[leaf]++);
        cpus.back()[{leaf, sub}] = {a, b, c, d};
    }
    return cpus;
}

// The collection's native form: basic_cpuid[n] / ext_cpuid[n] up to the
// maximum leaf, the subleaf arrays of leaves 4, 0xB and 0x8000001D.
std::vector<CpuLeaves> ReadNativeDump(const std::string& path) {
    std::vector<CpuLeaves> cpus;
    std::ifstream in(path);
    std::string line;
    static const std::map<std::string, uint32_t> subleafArrays = {
        {"intel_fn4", 4}, {"intel_fn11", 0xB}, {"intel_fn12h", 0x12}, {"intel_fn14h", 0x14}, {"amd_fn8000001dh", 0x8000001D}};
    // Rows of the processor being read, by array name and then index. They are held back until the
    // processor is complete because the maximum leaf in entry 0 decides which of them count.
    std::map<std::string, std::map<uint32_t, Regs>> arrays;
    auto flush = [&] {
        // A separator ahead of the first row, or two in a row, must not add a processor without
        // leaves.
        if (arrays.empty()) return;
        CpuLeaves leaves;
        for (auto [name, base] : {std::pair<std::string, uint32_t>{"basic_cpuid", 0}, {"ext_cpuid", 0x80000000}}) {
            auto& a = arrays[name];
            // Entry 0 holds the maximum leaf of its range. Without it there is no telling data
            // from padding, so the whole range is left out.
            if (!a.count(0)) continue;
            // EAX of entry 0 is the limit: with basic_cpuid[0] starting 00000004, entries 0 to 4
            // are kept and 5 and up dropped. For ext_cpuid the base is added first, so a maximum
            // of 0x80000001 keeps entries 0 and 1.
            for (auto& [n, r] : a)
                if (base + n <= a[0][0]) leaves[{base + n, 0}] = r;
        }
        // Runs after the main arrays, since a subleaf array is taken only if its leaf survived the
        // maximum check. Its entry 0 replaces the row already stored for subleaf 0.
        for (auto& [name, leaf] : subleafArrays)
            if (arrays.count(name) && leaves.count({leaf, 0}))
                for (auto& [n, r] : arrays[name]) leaves[{leaf, n}] = r;
        cpus.push_back(leaves);
        arrays.clear();
    };
    while (std::getline(in, line)) {
        if (IsDashLine(line)) break;
        if (Starts(line, "____")) flush();
        char name[32];
        unsigned n, a, b, c, d;
        // The array index is decimal while the registers are hexadecimal. The width 31 leaves room
        // for the terminator in name[32].
        if (std::sscanf(line.c_str(), "%31[a-z_0-9][%u]=%8x %8x %8x %8x", name, &n, &a, &b, &c, &d) != 6) continue;
        arrays[name][n] = {a, b, c, d};
    }
    // The last processor has no separator after it, so its rows are still pending here.
    flush();
    return cpus;
}

// An empty or unreadable file yields an empty string, which makes the caller choose the explicit
// reader.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(Identification, SimulatedMachinesAnswerTheirDumps) {
    std::vector<std::string> files;
    for (const char* suffix : {".txt", ".test"}) {
        cputest::ListFiles(simtest::TestData("cpuid/instlatx64"), suffix, &files);
        cputest::ListFiles(simtest::TestData("cpuid/libcpuid"), suffix, &files);
    }
    // Stops the test when the data directories are missing or nearly empty; the loop below would
    // otherwise have little or nothing to compare.
    ASSERT_GT(files.size(), 400u);
    int compared = 0;
    for (const std::string& path : files) {
        bool native = FirstLine(path).rfind("basic_cpuid", 0) == 0 || FirstLine(path).rfind("____", 0) == 0;
        std::vector<CpuLeaves> dump = native ? ReadNativeDump(path) : ReadExplicitDump(path);
        // Files in which the reader finds no leaves for the first processor are passed over
        // without a failure. The count checked at the end keeps this from hiding a reader that
        // rejects too much.
        if (dump.empty() || dump[0].empty()) continue;
        SCOPED_TRACE(path);
        simtest::SimMachine sim("{}", {{"cpuid.txt", "@" + path}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        // The dump's index serves as the processor number below, so the simulated machine must
        // have split the file into the same number of processors as the reader here.
        ASSERT_EQ(sim.Machine().cpu->LogicalCount(), static_cast<int>(dump.size()));
        // Every processor of small dumps, the first and the last of big ones.
        for (size_t cpu = 0; cpu < dump.size(); ++cpu) {
            if (dump.size() > 8 && cpu != 0 && cpu != dump.size() - 1) continue;
            auto ours = AskBound(static_cast<int>(cpu), Keys(dump[cpu]));
            ASSERT_EQ(ours.size(), dump[cpu].size()) << "CPU " << cpu << " could not be bound";
            for (const auto& [k, regs] : dump[cpu])
                ASSERT_EQ(ours[k], regs) << "CPU " << cpu << std::hex << " leaf " << k.first << " subleaf " << k.second;
        }
        ++compared;
    }
    EXPECT_GT(compared, 550);
}

// ------------------------------------------------------------- rules

constexpr const char* kIntelDump =
    "------[ Logical CPU #0 ]------\n"
    "CPUID 00000000: 0000000B-756E6547-6C65746E-49656E69 [GenuineIntel]\n"
    "CPUID 00000001: 000306A9-00100800-7F9AE3BF-BFEBFBFF\n"
    "CPUID 00000004: 1C004121-01C0003F-0000003F-00000000 [SL 00]\n"
    "CPUID 00000004: 1C03C163-03C0003F-00001FFF-00000006 [SL 01]\n"
    "CPUID 0000000B: 00000001-00000002-00000100-00000000 [SL 00]\n"
    "CPUID 0000000B: 00000004-00000008-00000201-00000000 [SL 01]\n"
    "CPUID 80000000: 80000008-00000000-00000000-00000000\n"
    "CPUID 80000001: 00000000-00000000-00000001-28100800\n"
    "MSR 000000CE: 0000-0000-8008-1000\n"
    "MSR 0000019C: < FAILED >\n";

// Has no section header, so the text as a whole describes one processor. Its maxima are 0xD and
// 0x8000001F; the rules ask for 0xE and 0x80000020, one past each.
constexpr const char* kAmdDump =
    "CPUID 00000000: 0000000D-68747541-444D4163-69746E65\n"
    "CPUID 00000001: 00800F11-00100800-7ED8320B-178BFBFF\n"
    "CPUID 80000000: 8000001F-68747541-444D4163-69746E65\n"
    "CPUID 8000001E: 00000000-00000100-00000000-00000000\n";

// One question to a machine built from the given dump. The expected registers are in the order
// EAX, EBX, ECX, EDX.
struct RuleCase {
    const char* name;
    const char* dump;
    uint32_t leaf, subleaf;
    Regs expected;
};

// kIntelDump has 0xB as its highest basic leaf. Out-of-range questions are answered from that leaf
// with the subleaf that was asked: 0xC with subleaf 1 gets row [SL 01] of leaf 0xB, and 0x80000009
// with subleaf 0 gets row [SL 00]. A gap below the maximum, such as leaf 6, gives zeros instead.
const RuleCase kRules[] = {
    // case                                  dump       leaf        sub  answer
    {"listed leaf",                          kIntelDump, 0x1,        0,   {0x000306A9, 0x00100800, 0x7F9AE3BF, 0xBFEBFBFF}},
    {"untagged leaf ignores the subleaf",    kIntelDump, 0x1,        7,   {0x000306A9, 0x00100800, 0x7F9AE3BF, 0xBFEBFBFF}},
    {"tagged subleaf",                       kIntelDump, 0x4,        1,   {0x1C03C163, 0x03C0003F, 0x00001FFF, 0x00000006}},
    {"unknown subleaf is zeros",             kIntelDump, 0x4,        2,   {0, 0, 0, 0}},
    {"unlisted leaf below the maximum",      kIntelDump, 0x6,        0,   {0, 0, 0, 0}},
    {"Intel beyond basic max: highest leaf", kIntelDump, 0xC,        1,   {0x00000004, 0x00000008, 0x00000201, 0x00000000}},
    {"Intel beyond extended max",            kIntelDump, 0x80000009, 0,   {0x00000001, 0x00000002, 0x00000100, 0x00000000}},
    {"Intel, range without a head leaf",     kIntelDump, 0x40000000, 0,   {0x00000001, 0x00000002, 0x00000100, 0x00000000}},
    {"AMD beyond basic max: zeros",          kAmdDump,   0xE,        0,   {0, 0, 0, 0}},
    {"AMD beyond extended max: zeros",       kAmdDump,   0x80000020, 0,   {0, 0, 0, 0}},
};

TEST(Identification, VendorRulesForLeavesOutsideTheDump) {
    for (const auto& c : kRules) {
        SCOPED_TRACE(c.name);
        simtest::SimMachine sim("{}", {{"cpuid.txt", c.dump}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        // The map is a temporary, so the registers are copied out of it; a reference would dangle
        // after this statement.
        Regs answer = AskBound(0, {Key(c.leaf, c.subleaf)})[Key(c.leaf, c.subleaf)];
        EXPECT_EQ(answer, c.expected);
    }
}

TEST(Identification, OneProcessorIsClonedWithItsApicIdPatched) {
    // The dump describes one processor and the configuration asks for four, so the machine has to
    // repeat it, changing just the fields that identify a processor.
    simtest::SimMachine sim(R"({"cpu": {"logical_processors": 4}})", {{"cpuid.txt", kIntelDump}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ASSERT_EQ(sim.Machine().cpu->LogicalCount(), 4);
    for (int cpu = 0; cpu < 4; ++cpu) {
        SCOPED_TRACE(cpu);
        auto r = AskBound(cpu, {{1, 0}, {0xB, 0}, {0xB, 1}, {4, 0}});
        // Bits 31 to 24 of EBX in leaf 1 hold the initial APIC ID. Processor 3 therefore reads
        // 0x03100800 where the dump has 0x00100800.
        EXPECT_EQ(r[Key(1, 0)][1] >> 24, static_cast<uint32_t>(cpu));
        EXPECT_EQ(r[Key(1, 0)][1] & 0xFFFFFF, 0x100800u);  // the rest of EBX stays
        // Leaf 0xB repeats the processor's own ID in EDX of each subleaf, so both rows are
        // patched, while the counts in EBX and all of leaf 4 stay as dumped.
        EXPECT_EQ(r[Key(0xB, 0)][3], static_cast<uint32_t>(cpu));
        EXPECT_EQ(r[Key(0xB, 1)][3], static_cast<uint32_t>(cpu));
        EXPECT_EQ(r[Key(0xB, 1)][1], 8u);
        EXPECT_EQ(r[Key(4, 0)][0], 0x1C004121u);
    }
    // With an explicit list the ID differs from the processor number: processor 3 has ID 17, so an
    // implementation that patched in the index would fail here.
    simtest::SimMachine amd(R"({"cpu": {"logical_processors": 4, "apic_ids": [0, 1, 16, 17]}})", {{"cpuid.txt", kAmdDump}});
    ASSERT_TRUE(amd.Loaded()) << amd.Error();
    auto r = AskBound(3, {{0x8000001E, 0}, {1, 0}});
    EXPECT_EQ(r[Key(0x8000001E, 0)][0], 17u);
    // Two threads share a core, so the core number is the ID halved: 17 >> 1 is 8, and EBX becomes
    // 0x108. The 0x100 is the dump's own thread count field, which must survive.
    EXPECT_EQ(r[Key(0x8000001E, 0)][1], 0x100u | (17u >> 1));  // two threads per core
    EXPECT_EQ(r[Key(1, 0)][1] >> 24, 17u);
}

TEST(Identification, NativeDumpFormIsRead) {
    const std::string dump =
        "basic_cpuid[0]=00000004 756e6547 6c65746e 49656e69\n"
        "basic_cpuid[1]=000306a9 00100800 7f9ae3bf bfebfbff\n"
        "basic_cpuid[4]=1c004121 01c0003f 0000003f 00000000\n"
        "basic_cpuid[5]=00000000 00000000 00000000 00000000\n"
        "basic_cpuid[9]=00000000 00000000 00000000 00000000\n"
        "ext_cpuid[0]=80000001 00000000 00000000 00000000\n"
        "ext_cpuid[1]=00000000 00000000 00000001 28100800\n"
        "intel_fn4[0]=1c004121 01c0003f 0000003f 00000000\n"
        "intel_fn4[1]=1c004122 01c0003f 0000003f 00000000\n";
    simtest::SimMachine sim("{}", {{"cpuid.txt", dump}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    // Leaf 1 has no subleaf array, so asking subleaf 3 still returns its single row. Leaf 4 has
    // one with entries 0 and 1, so subleaf 1 gives the second row and subleaf 2 gives zeros.
    auto r = AskBound(0, {{1, 3}, {4, 1}, {4, 2}, {0x80000001, 0}, {9, 0}});
    EXPECT_EQ(r[Key(1, 3)], (Regs{{0x000306A9, 0x00100800, 0x7F9AE3BF, 0xBFEBFBFF}}));
    EXPECT_EQ(r[Key(4, 1)][0], 0x1C004122u);
    EXPECT_EQ(r[Key(4, 2)], (Regs{{0, 0, 0, 0}}));
    EXPECT_EQ(r[Key(0x80000001, 0)][3], 0x28100800u);
    // Padding beyond the maximum is not data: the vendor rule answers.
    EXPECT_EQ(r[Key(9, 0)][0], 0x1C004121u);
}

TEST(Identification, MsrsAndCountersOfTheSimulatedProcessor) {
    // "msr" applies to both processors and "msr_per_cpu" overrides it by position. The first
    // object is empty, so processor 0 keeps 0x640000 for register 0x1A2, while processor 1 gets 5.
    simtest::SimMachine sim(R"({"cpu": {"logical_processors": 2, "tsc_mhz": 3500, "core_mhz": 4200,
                              "msr": {"0x1A2": "0x640000"}, "msr_per_cpu": [{}, {"0x1A2": 5}]}})",
                            {{"cpuid.txt", kIntelDump}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    machine::CpuFacility& cpu = *sim.Machine().cpu;
    uint64_t v = 0;
    EXPECT_TRUE(cpu.ReadMsr(0, 0xCE, &v));
    EXPECT_EQ(v, 0x80081000ull);  // from the dump, shared by all processors
    EXPECT_TRUE(cpu.ReadMsr(1, 0xCE, &v));
    EXPECT_FALSE(cpu.ReadMsr(0, 0x19C, &v));  // the dump's read faulted
    EXPECT_FALSE(cpu.ReadMsr(0, 0x1234, &v)); // not implemented
    EXPECT_TRUE(cpu.ReadMsr(0, 0x1A2, &v));
    EXPECT_EQ(v, 0x640000u);
    EXPECT_TRUE(cpu.ReadMsr(1, 0x1A2, &v));
    EXPECT_EQ(v, 5u);
    EXPECT_TRUE(cpu.WriteMsr(0, 0x1A2, 7));
    EXPECT_TRUE(cpu.ReadMsr(0, 0x1A2, &v));
    EXPECT_EQ(v, 7u);

    // Counters against the machine's clock: each is the clock's time at its
    // rate, exactly. Between the two readings of each counter lie 100 ms of
    // sleep and the three reads of the other counters, one microsecond each.
    machine::Clock& clock = *sim.Machine().clock;
    uint64_t tsc0, aperf0, mperf0, tsc1, aperf1, mperf1;
    // Both rounds read the counters in the same order, so each counter sees the same span between
    // its two readings. Registers 0xE8 and 0xE7 are APERF, which runs at the core clock, and
    // MPERF, which runs at the TSC rate here.
    ASSERT_TRUE(cpu.ReadTsc(0, &tsc0) && cpu.ReadMsr(0, 0xE8, &aperf0) && cpu.ReadMsr(0, 0xE7, &mperf0));
    clock.SleepNs(100'000'000);
    ASSERT_TRUE(cpu.ReadTsc(0, &tsc1) && cpu.ReadMsr(0, 0xE8, &aperf1) && cpu.ReadMsr(0, 0xE7, &mperf1));
    // A rate in MHz is a number of ticks per microsecond, so the products below are exact: the TSC
    // advances by 3500 * 100003 = 350010500.
    constexpr uint64_t kMicroseconds = 100'000 + 3;
    EXPECT_EQ(tsc1 - tsc0, 3500 * kMicroseconds);
    EXPECT_EQ(aperf1 - aperf0, 4200 * kMicroseconds);
    EXPECT_EQ(mperf1 - mperf0, 3500 * kMicroseconds);
    // A write sets the counter's current value; the write's own read of the
    // clock comes one step before the next read.
    EXPECT_TRUE(cpu.WriteMsr(1, 0x10, 0));
    // Register 0x10 is the time-stamp counter itself, so the value written there shows up in
    // ReadTsc. Zero plus one microsecond at 3500 MHz gives 3500.
    EXPECT_TRUE(cpu.ReadTsc(1, &v));
    EXPECT_EQ(v, 3500u);

    // Writes are logged for tests; a test may change a register meanwhile.
    auto* sim_cpu = dynamic_cast<machine::sim::SimCpuFacility*>(&cpu);
    ASSERT_NE(sim_cpu, nullptr);
    // Switched on after the writes above, so that the log holds just the two that follow.
    sim_cpu->SetLogging(true);
    EXPECT_TRUE(cpu.WriteMsr(1, 0x199, 0x2A00));
    EXPECT_FALSE(cpu.WriteMsr(0, 0x19C, 1)) << "a register whose read faults also refuses writes";
    auto log = sim_cpu->TakeLog();
    // The refused write is logged as well, which is why there are two entries although one call
    // returned false.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].cpu, 1);
    EXPECT_EQ(log[0].index, 0x199u);
    EXPECT_EQ(log[0].value, 0x2A00u);
    // With -1 for the processor the value reaches processor 0 too, and setting it makes a register
    // readable whose read faulted before.
    sim_cpu->SetMsr(-1, 0x19C, 0x88410000);
    EXPECT_TRUE(cpu.ReadMsr(0, 0x19C, &v));
    EXPECT_EQ(v, 0x88410000u);
}

TEST(Identification, XgetbvNeedsOsxsave) {
    simtest::SimMachine sim(R"({"cpu": {"xcr0": 7}})", {{"cpuid.txt", kIntelDump}});  // OSXSAVE set in leaf 1 ECX
    ASSERT_TRUE(sim.Loaded());
    uint64_t v = 0;
    EXPECT_TRUE(sim.Machine().cpu->Xgetbv(0, 0, &v));
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(ReadExtendedControlRegister(0), 7u);
    // ECX of leaf 1 is zero in this dump, so OSXSAVE is clear: the facility refuses the read and
    // the public function turns the refusal into 0.
    simtest::SimMachine old("{}", {{"cpuid.txt", "CPUID 00000000: 00000001-756E6547-6C65746E-49656E69\n"
                                                 "CPUID 00000001: 00000633-00000000-00000000-0183FBFF\n"}});
    ASSERT_TRUE(old.Loaded());
    EXPECT_FALSE(old.Machine().cpu->Xgetbv(0, 0, &v));
    EXPECT_EQ(ReadExtendedControlRegister(0), 0u);
}

}  // namespace
