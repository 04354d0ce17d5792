// Every Intel dump of the test data (instlatx64/GenuineIntel and
// libcpuid/intel), as the public identification tool names them: a code
// name and process for every part from 2017 on, and the stepping wherever
// the tool names one; then made-up brands of other models on the same dies.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/intel_atom.h"
#include "sdk/cpu/intel_haswell.h"
#include "sdk/cpu/intel_skylake.h"
#include "tests/cpu/bound.h"
#include "tests/cpu/cpuid_tool.h"
#include "tests/cpu/made_dump.h"
#include "tests/support/sim_machine.h"

namespace {

// One dump as its first processor was identified.
struct IntelDump {
    std::string file, name, brand, codeName, revision, raw;
    int family = -1, model = -1;
    uint32_t signature = 0;  // leaf 1 EAX
    float technology = -1;
    bool familyObject = false;
    const char* object = "";  // "Skylake", "Goldmont" or "" for another family object
};

// Identifies the first processor of a dump given as a file path ("@...")
// or as its text.
IntelDump Identified(const std::string& file, const std::string& cpuid) {
    IntelDump d;
    d.file = file;
    simtest::SimMachine sim("{}", {{"cpuid.txt", cpuid}});
    if (!sim.Loaded() || !sim.StartDriver()) {
        ADD_FAILURE() << file << ": " << sim.Error();
        return d;
    }
    EXPECT_TRUE(cputest::OnProcessor(0, [&] {
        CCPUThread r;
        r.processorNumber = 0;
        r.Identify();
        d.name = r.name;
        d.brand = r.brandString;
        d.codeName = r.codeName;
        d.revision = r.revision;
        d.family = r.family;
        d.model = r.model;
        d.technology = r.technology;
        d.familyObject = r.GetFamilyInfos() != nullptr;
        if (dynamic_cast<Intel_Skylake_Infos*>(r.GetFamilyInfos())) d.object = "Skylake";
        if (dynamic_cast<Intel_Goldmont_Infos*>(r.GetFamilyInfos())) d.object = "Goldmont";
    })) << file;
    machine::CpuidRegs leaf1;
    if (sim.Machine().cpu->Cpuid(0, 1, 0, &leaf1)) d.signature = leaf1.eax;
    d.raw = cputest::RawLeaves(*sim.Machine().cpu);
    return d;
}

const std::vector<IntelDump>& IntelDumps() {
    static const std::vector<IntelDump> dumps = [] {
        std::vector<std::string> files = simtest::TestDataFiles("cpuid/libcpuid/intel", ".test");
        for (const std::string& f : simtest::TestDataFiles("cpuid/instlatx64/GenuineIntel", ".txt")) files.push_back(f);
        std::vector<IntelDump> all;
        for (const std::string& path : files)
            all.push_back(Identified(path.substr(path.find("cpuid/") + 6), simtest::FromFile(path)));
        return all;
    }();
    return dumps;
}

// The tool's names of the dumps, in their order; empty without the tool.
std::vector<cputest::CpuidNames> ToolNames(const std::vector<IntelDump>& dumps) {
    std::vector<std::string> raws;
    for (const IntelDump& d : dumps) raws.push_back(d.raw);
    std::vector<cputest::CpuidNames> names;
    std::string error;
    if (!cputest::RunCpuidTool(raws, &names, &error)) ADD_FAILURE() << error;
    return names;
}

bool From2017On(const IntelDump& d) { return d.family == 6 && d.model >= 0x66; }

// The generation the tool names: the text of the synthesized name's last
// round bracket ("Raptor Lake-S/HX B0"), none for "(unknown type)" alone.
std::string ToolGeneration(const std::string& synth) {
    const size_t close = synth.rfind(')');
    const size_t open = close == std::string::npos ? std::string::npos : synth.rfind('(', close);
    if (open == std::string::npos) return "";
    const std::string inner = synth.substr(open + 1, close - open - 1);
    return inner.rfind("unknown", 0) == 0 ? "" : inner;
}

std::string FirstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

// Intel's specification updates of the P6 cores write the stepping after the
// core's letters (kC0 Katmai, cD0 Coppermine, tA1 Tualatin, dmmA0 Dixon);
// the tool writes the stepping alone.
std::string WithoutCoreLetters(const std::string& revision) {
    std::string out;
    for (const std::string& a : cputest::Alternatives(revision)) {
        size_t i = 0;
        while (i < a.size() && std::islower(static_cast<unsigned char>(a[i]))) ++i;
        out += (out.empty() ? "" : "/") + a.substr(i);
    }
    return out;
}

TEST(IntelGenerations, EveryPartFrom2017OnHasACodeNameAndProcess) {
    int parts = 0, named = 0;
    for (const IntelDump& d : IntelDumps()) {
        if (!From2017On(d)) continue;
        SCOPED_TRACE(d.file);
        ++parts;
        EXPECT_TRUE(d.familyObject);
        EXPECT_FALSE(d.codeName.empty());
        // "Skylake" is the family object's code name for a model it has no row for.
        EXPECT_NE(d.codeName, "Skylake");
        EXPECT_GT(d.technology, 0.0f);
        EXPECT_LE(d.technology, 0.014f);
        named += d.familyObject && !d.codeName.empty() && d.codeName != "Skylake" && d.technology > 0.0f;
    }
    std::printf("Intel parts from 2017 on with a code name and process: %d of %d\n", named, parts);
    EXPECT_GT(parts, 100);
}

// Where a name of ours stands against the tool's: leaf 1 EAX, a text of the
// brand (null: any brand) and why.
struct ToolDiffer {
    uint32_t signature;
    const char* brand;
    const char* why;
};

// The row of `rows` for the dump; null for none.
template <int N>
const ToolDiffer* DifferFor(const ToolDiffer (&rows)[N], const IntelDump& d) {
    for (const ToolDiffer& c : rows)
        if (c.signature == d.signature && (!c.brand || d.brand.find(c.brand) != std::string::npos)) return &c;
    return nullptr;
}

// Code names.
const ToolDiffer kDiffer[] = {
    {0xB0650, nullptr, "the maker's product pages name the Core Ultra 200U Arrow Lake; the tool, older than they are, "
                       "takes the Meteor Lake die they are made of for Meteor Lake"},
    {0x806E9, "4425Y", "the maker's product page puts the Pentium Gold 4425Y in the Amber Lake-Y line; the tool goes "
                       "by the signature, which the Kaby Lake parts share"},
};

// The generation the tool names for a part from 2017 on begins with the
// word ours does ("Raptor Lake" and "Raptor Lake-S/HX B0").
TEST(IntelGenerations, CodeNamesAgreeWithTheIdentificationTool) {
    if (!cputest::CpuidToolInstalled()) GTEST_SKIP() << "cpuid is not installed";
    const std::vector<IntelDump>& dumps = IntelDumps();
    const std::vector<cputest::CpuidNames> names = ToolNames(dumps);
    ASSERT_EQ(names.size(), dumps.size());
    int compared = 0;
    for (size_t i = 0; i < dumps.size(); ++i) {
        const IntelDump& d = dumps[i];
        const std::string theirs = ToolGeneration(names[i].synth);
        if (!From2017On(d) || theirs.empty()) continue;
        SCOPED_TRACE(d.file + ": ours \"" + d.codeName + "\", the tool's \"" + theirs + "\"");
        ++compared;
        EXPECT_NE(FirstWord(d.codeName) == FirstWord(theirs), DifferFor(kDiffer, d) != nullptr);
    }
    EXPECT_GT(compared, 90);
}

// Steppings, with the maker's document that names ours.
const ToolDiffer kSteppingDiffers[] = {
    {0x806C1, nullptr, "Tiger Lake-U: the maker's microcode release notes and the 11th generation specification "
                       "update name B1; the tool says B0"},
    {0x30661, nullptr, "Cedarview: the maker's Atom D2000 and N2000 specification update names B2 and B3 (and the "
                       "engineering B0); the tool says B1"},
    {0xB06E0, nullptr, "Alder Lake-N and Twin Lake: the maker's N-series datasheet names N0, as the microcode release "
                       "notes do for the parts of platform ids 0x11 and 0x19; the tool says A0, the stepping before it"},
    {0x40661, nullptr, "Crystal Well: the maker's microcode release notes name C0 for 06-46-01 (HSW-H); the tool says "
                       "C1"},
    {0x206A7, "G540", "Sandy Bridge, two cores: the maker's microcode release notes name D2/G1/Q0 for 06-2a-07, D2 "
                      "the four-core die; a two-core part is G1 or Q0, which only the graphics tell apart; the tool "
                      "says D2/J1/Q0"},
};

// Differences whose maker's document was not at hand: the row is left as it
// was, and the difference is named here rather than passed over.
const std::map<uint32_t, const char*> kNotExamined = {
    {0x00F25, "Netburst Xeon: ours M0, the stepping of the level-3 parts on this signature; the tool says "
              "Prestonia B1"},
};

// Every Intel dump of the test data has the stepping that the tool names
// for the same leaves (cpuid 20230120, `cpuid -f` over their raw form): one
// name's alternatives among the other's ("D0" within "D0/K1"); where the
// tool names one, we name one too. Where the die decides (406F1, 606A6),
// both decide it from the dump's counts.
TEST(IntelGenerations, SteppingsAgreeWithTheIdentificationTool) {
    if (!cputest::CpuidToolInstalled()) GTEST_SKIP() << "cpuid is not installed";
    const std::vector<IntelDump>& dumps = IntelDumps();
    ASSERT_GT(dumps.size(), 300u);
    const std::vector<cputest::CpuidNames> names = ToolNames(dumps);
    ASSERT_EQ(names.size(), dumps.size());
    int compared = 0, none = 0, other = 0;
    std::set<const ToolDiffer*> differing;
    std::set<uint32_t> signatures;
    for (size_t i = 0; i < dumps.size(); ++i) {
        const IntelDump& d = dumps[i];
        const std::string theirs = cputest::CpuidStepping(names[i].synth);
        if (theirs.empty()) continue;
        SCOPED_TRACE(d.file + ": ours \"" + d.revision + "\", the tool's \"" + theirs + "\"");
        ++compared;
        const ToolDiffer* differ = DifferFor(kSteppingDiffers, d);
        const bool known = differ || kNotExamined.count(d.signature);
        const bool agree = !d.revision.empty() && cputest::SteppingsAgree(WithoutCoreLetters(d.revision), theirs);
        if (!agree) {
            signatures.insert(d.signature);
            differing.insert(differ);
        }
        none += d.revision.empty();
        other += !agree && !d.revision.empty();
        if (!known) {
            EXPECT_TRUE(agree);
        }
        if (differ) {
            EXPECT_FALSE(agree);
        }
    }
    std::printf("Intel dumps the tool gives a stepping: %d; we report none for %d, another for %d (%zu signatures)\n",
                compared, none, other, signatures.size());
    for (const ToolDiffer& c : kSteppingDiffers)
        EXPECT_EQ(differing.count(&c), 1u) << std::hex << c.signature << ": " << c.why;
    EXPECT_GT(compared, 250);
}

// The steppings the maker's microcode release notes name where the tool
// names none: every dump of the signature has it.
TEST(IntelGenerations, SteppingsTheToolLeavesOut) {
    const struct {
        uint32_t signature;
        const char* revision;
    } cases[] = {
        // leaf 1 EAX  revision
        {0xB0650,      "A1"},  // Arrow Lake-U
        {0xC0652,      "A1"},  // Arrow Lake-H
    };
    for (const auto& c : cases) {
        int dumps = 0;
        for (const IntelDump& d : IntelDumps()) {
            if (d.signature != c.signature) continue;
            ++dumps;
            EXPECT_EQ(d.revision, c.revision) << d.file;
        }
        EXPECT_GE(dumps, 2) << std::hex << c.signature;
    }
}

// ------------------------------------------------------------ made-up dumps

// A dump's text with, in every processor's block, leaf 1 EAX set to
// `signature`, the cores per package to `cores` (the core level of leaves
// 0xB and 0x1F, two threads a core), the level-3 cache to `l3` KB (the sets
// of its leaf-4 line) and the brand string to `brand`; 0 or null keeps what
// the dump says.
std::string Patched(const std::string& path, uint32_t signature, int cores, int l3, const char* brand) {
    std::ifstream in(simtest::TestData(path));
    std::string text, line;
    const std::string lines = brand ? cputest::BrandLines(brand) : "";
    const std::string brandLeaves = brand ? lines.substr(lines.find('\n') + 1) : "";
    while (std::getline(in, line)) {
        if (brand && (line.rfind("CPUID 80000002:", 0) == 0 || line.rfind("CPUID 80000003:", 0) == 0 ||
                      line.rfind("CPUID 80000004:", 0) == 0))
            continue;
        unsigned leaf = 0, r[4] = {};
        if (std::sscanf(line.c_str(), "CPUID %8x: %8x-%8x-%8x-%8x", &leaf, &r[0], &r[1], &r[2], &r[3]) == 5) {
            const std::string rest = line.substr(std::min<size_t>(line.size(), 51));
            if (leaf == 1 && signature) r[0] = signature;
            if ((leaf == 0xB || leaf == 0x1F) && cores > 0 && (r[2] >> 8 & 0xFF) == 2) r[1] = 2u * cores;
            if (leaf == 4 && l3 > 0 && (r[0] & 0xFF) == 0x63) {
                const unsigned setBytes = ((r[1] >> 22) + 1) * ((r[1] >> 12 & 0x3FF) + 1) * ((r[1] & 0xFFF) + 1);
                EXPECT_EQ(l3 * 1024u % setBytes, 0u) << path << ": " << l3 << " KB is no whole count of sets";
                r[2] = l3 * 1024u / setBytes - 1;
            }
            char regs[64];
            std::snprintf(regs, sizeof regs, "CPUID %08X: %08X-%08X-%08X-%08X", leaf, r[0], r[1], r[2], r[3]);
            line = regs + rest;
        }
        text += line + "\n";
        if (brand && line.rfind("CPUID 80000000:", 0) == 0) text += brandLeaves;
    }
    return text;
}

std::string WithBrand(const std::string& path, const std::string& brand) { return Patched(path, 0, 0, 0, brand.c_str()); }

const std::string kInstlat = "cpuid/instlatx64/GenuineIntel/";

// ------------------------------------------------------------ the die

// One signature of several dies: the smallest die that carries the part's
// cores and level-3 cache names the stepping; where a smaller die could
// carry it but a larger one also does, or where no die carries them, the
// combined label stays; a brand of a die's own line decides before the
// counts.
TEST(IntelGenerations, TheDieDecidesTheSteppingFromTheCounts) {
    const std::string kBroadwellEP = kInstlat + "GenuineIntel00406F1_BroadwellE_CPUID2.txt";
    const std::string kIceLakeSP = kInstlat + "GenuineIntel00606A6_ICX_CPUID3.txt";
    const std::string kSapphireRapids = kInstlat + "GenuineIntel00806F8_SapphireRapids_05_CPUID.txt";
    const std::string kGraniteRapids = kInstlat + "GenuineIntel00A06D1_GraniteRapids_03_CPUID.txt";
    const std::string kRaptorLakeP = kInstlat + "GenuineIntel00B06A2_RaptorLakeP_03_CPUID.txt";
    const std::string kSandyBridge = kInstlat + "GenuineIntel00206A7_SandyBridge2_CPUID.txt";
    const std::string kSandyBridgeEP = kInstlat + "GenuineIntel00206D5_SandyBridgeEP_CPUID.txt";
    const std::string kHaswellE = kInstlat + "GenuineIntel00306F2_HaswellE2_CPUID.txt";
    const std::string kSkylakeS = kInstlat + "GenuineIntel00506E3_SkyLake_01_CPUID.txt";
    const std::string kSkylakeU = kInstlat + "GenuineIntel00406E3_Skylake_CPUID.txt";
    const std::string kAmberLakeY = kInstlat + "GenuineIntel00806E9_AmberLakeY_02_CPUID.txt";
    const std::string kKabyLakeS = kInstlat + "GenuineIntel00906E9_Kabylake_CPUID4.txt";
    const std::string kAlderLakeS = kInstlat + "GenuineIntel0090672_AlderLake_03_CPUID.txt";
    const std::string kAlderLakeP = kInstlat + "GenuineIntel00906A2_AlderLakeP_01_CPUID.txt";
    const std::string kRaptorLakeS = kInstlat + "GenuineIntel00B06F2_RaptorLakeS_02_CPUID.txt";
    const char* const N = nullptr;
    const struct {
        std::string dump;
        uint32_t signature;  // 0: the dump's
        int cores, l3;       // l3 KB; 0: the dump's
        const char* brand;   // null: the dump's
        const char* revision;
    } cases[] = {
        // dump           signature cores l3      brand                                    revision
        {kBroadwellEP,    0,        6,    15360,  N,                                       "R0"},        // i7-6800K
        {kBroadwellEP,    0,        10,   25600,  N,                                       "R0"},        // i7-6950X: the 10-core die whole
        {kBroadwellEP,    0,        10,   30720,  N,                                       "M0"},        // more cache than the small die has
        {kBroadwellEP,    0,        14,   35840,  N,                                       "M0"},
        {kBroadwellEP,    0,        22,   56320,  N,                                       "B0"},        // E5-2696 v4
        {kBroadwellEP,    0,        28,   71680,  N,                                       "R0/M0/B0"},  // no die carries it
        {kBroadwellEP,    0x406F0,  22,   56320,  N,                                       "B0"},        // the stepping's own row
        {kIceLakeSP,      0,        24,   36864,  N,                                       "D2/M1"},
        {kIceLakeSP,      0,        26,   39936,  N,                                       "D2/M1"},     // the 26-core die whole
        {kIceLakeSP,      0,        36,   55296,  N,                                       "D2"},
        {kIceLakeSP,      0x606A5,  36,   55296,  N,                                       "C0"},
        // Sapphire Rapids: the 32-core die whole is still either die
        {kSapphireRapids, 0,        0,    0,      N,                                       "E5/S3"},     // the dump's w7-2475X, 20 cores
        {kSapphireRapids, 0,        32,   61440,  N,                                       "E5/S3"},
        {kSapphireRapids, 0,        33,   61440,  N,                                       "E5"},
        {kSapphireRapids, 0,        56,   107520, "Intel(R) Xeon(R) Platinum 8480+",       "E5"},
        {kSapphireRapids, 0,        56,   115200, "Intel(R) Xeon(R) CPU Max 9480",         "B3"},
        {kSapphireRapids, 0,        32,   61440,  "Intel(R) Xeon(R) CPU Max 9462",         "B3"},
        {kSapphireRapids, 0x806F7,  32,   61440,  N,                                       "E4/S2"},
        {kSapphireRapids, 0x806F7,  56,   107520, N,                                       "E4"},
        {kSapphireRapids, 0x806F6,  56,   107520, N,                                       "E3"},
        // Granite Rapids: the 16-core die, the 48-core die, the compute dies
        {kGraniteRapids,  0,        0,    0,      N,                                       "B0/H0"},     // the dump's 658X, 24 cores
        {kGraniteRapids,  0,        8,    49152,  "Intel(R) Xeon(R) 6507P",                "B0/H0/L0"},
        {kGraniteRapids,  0,        16,   73728,  N,                                       "B0/H0/L0"},
        {kGraniteRapids,  0,        16,   98304,  N,                                       "B0/H0"},     // more cache than the small die has
        {kGraniteRapids,  0,        17,   73728,  N,                                       "B0/H0"},
        {kGraniteRapids,  0,        48,   196608, N,                                       "B0/H0"},
        {kGraniteRapids,  0,        48,   294912, "Intel(R) Xeon(R) 6747P",                "B0"},
        {kGraniteRapids,  0,        86,   344064, "Intel(R) Xeon(R) 6787P",                "B0"},
        {kGraniteRapids,  0,        128,  516096, "Intel(R) Xeon(R) 6980P",                "B0"},
        {kGraniteRapids,  0,        144,  516096, N,                                       "B0/H0/L0"},  // no die carries it
        // Raptor Lake-P: the two-core die's cache
        {kRaptorLakeP,    0,        0,    0,      N,                                       "J0"},        // the dump's i7-1370P
        {kRaptorLakeP,    0,        0,    12288,  "13th Gen Intel(R) Core(TM) i5-1335U",   "J0/Q0"},
        // Sandy Bridge: the 4-core die, and the two 2-core dies of 4 MB
        {kSandyBridge,    0,        0,    0,      N,                                       "D2"},        // the dump's i7-2600
        {kSandyBridge,    0,        2,    3072,   "Intel(R) Core(TM) i3-2100 CPU @ 3.10GHz", "G1/Q0"},
        {kSandyBridge,    0,        2,    4096,   "Intel(R) Core(TM) i7-2620M CPU @ 2.70GHz", "G1/Q0"},
        {kSandyBridge,    0,        2,    6144,   N,                                       "D2"},        // more cache than the small dies have
        {kSandyBridge,    0,        6,    8192,   N,                                       "D2/G1/Q0"},  // no die carries it
        // Sandy Bridge-E/EP: the 4-core die (10 MB) and the 8-core die
        {kSandyBridgeEP,  0x206D7,  0,    0,      N,                                       "C2"},        // the dump's 8 cores
        {kSandyBridgeEP,  0x206D7,  4,    10240,  "Intel(R) Core(TM) i7-3820 CPU @ 3.60GHz", "M1"},
        {kSandyBridgeEP,  0x206D6,  4,    10240,  N,                                       "M0"},
        {kSandyBridgeEP,  0x206D6,  6,    15360,  "Intel(R) Core(TM) i7-3960X CPU @ 3.30GHz", "C1"},
        {kSandyBridgeEP,  0x206D6,  10,   20480,  N,                                       "C1/M0"},
        // Haswell-E/EP: the 8-, 12- and 18-core dies
        {kHaswellE,       0,        0,    0,      N,                                       "R2"},        // the dump's i7-5820K
        {kHaswellE,       0,        8,    20480,  N,                                       "R2"},
        {kHaswellE,       0,        10,   25600,  N,                                       "M1"},
        {kHaswellE,       0,        12,   30720,  N,                                       "M1"},
        {kHaswellE,       0,        18,   46080,  "Intel(R) Xeon(R) CPU E5-2699 v3 @ 2.30GHz", "Cx"},
        {kHaswellE,       0,        20,   51200,  N,                                       "R2/M1/Cx"},
        // Skylake-S/H: the 2-core parts may be of any die, the 4-core ones
        // of either 4-core die
        {kSkylakeS,       0,        0,    0,      N,                                       "N0/R0"},     // the dump's i7-6700K
        {kSkylakeS,       0,        2,    4096,   "Intel(R) Core(TM) i3-6100 CPU @ 3.70GHz", "N0/R0/S0"},
        {kSkylakeS,       0,        2,    3072,   "Intel(R) Pentium(R) CPU G4400 @ 3.30GHz", "N0/R0/S0"},
        // Skylake-U/Y, Kaby Lake-U/Y and Kaby Lake-R: the brand of a part
        // with the large graphics, or of a Y part, names its die
        {kSkylakeU,       0,        0,    0,      N,                                       "D0/K1"},     // the dump's i7-6500U
        {kSkylakeU,       0,        0,    0,      "Intel(R) Core(TM) i5-6260U CPU @ 1.80GHz", "K1"},
        {kSkylakeU,       0,        0,    0,      "Intel(R) Core(TM) m3-6Y30 CPU @ 0.90GHz", "D0"},
        {kAmberLakeY,     0,        0,    0,      N,                                       "H0"},        // the dump's 4425Y
        {kAmberLakeY,     0,        0,    0,      "Intel(R) Core(TM) i7-7500U CPU @ 2.70GHz", "H0/J1"},
        {kAmberLakeY,     0,        0,    0,      "Intel(R) Core(TM) i5-7360U CPU @ 2.30GHz", "J1"},
        {kAmberLakeY,     0x806EA,  0,    0,      "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", "D0/Y0"},
        {kAmberLakeY,     0x806EA,  0,    0,      "Intel(R) Core(TM) i7-8559U CPU @ 2.70GHz", "D0"},
        // Kaby Lake-G and -X may be of either die
        {kKabyLakeS,      0,        0,    0,      N,                                       "B0"},        // the dump's G4600
        {kKabyLakeS,      0,        0,    0,      "Intel(R) Core(TM) i7-8705G CPU @ 3.10GHz", "B0/H0"},
        {kKabyLakeS,      0,        0,    0,      "Intel(R) Core(TM) i7-7740X CPU @ 4.30GHz", "B0/H0"},
        // Alder Lake-S and its 13th generation model: H0 the die of six
        // large cores, C0 that of eight large and eight small
        {kAlderLakeS,     0x90675,  0,    0,      N,                                       "C0"},        // the dump's 16 cores
        {kAlderLakeS,     0x90675,  6,    15360,  "12th Gen Intel(R) Core(TM) i5-12400",   "H0"},
        {kAlderLakeS,     0x90675,  6,    20480,  N,                                       "C0"},        // more cache than the small die has
        {kRaptorLakeS,    0xB06F5,  0,    0,      N,                                       "C0"},        // the dump's 13500, 14 cores
        {kRaptorLakeS,    0xB06F5,  6,    18432,  "13th Gen Intel(R) Core(TM) i5-13400",   "H0"},
        {kRaptorLakeS,    0xB06F5,  20,   30720,  N,                                       "C0/H0"},     // no die carries it
        // Alder Lake-P 906A4: R0 the die of two large and eight small cores
        {kAlderLakeP,     0x906A4,  0,    0,      N,                                       "L0"},        // the dump's 14 cores
        {kAlderLakeP,     0x906A4,  10,   12288,  "12th Gen Intel(R) Core(TM) i3-1220P",   "R0"},
        {kAlderLakeP,     0x906A4,  10,   12288,  "Intel(R) Atom(TM) C1100",               "A0/R0"},
        {kAlderLakeP,     0x906A4,  16,   24576,  N,                                       "A0/L0/R0"},  // no die carries it
    };
    for (const auto& c : cases) {
        const std::string what = c.dump.substr(kInstlat.size()) + " with " + std::to_string(c.cores) + " cores, " +
                                 std::to_string(c.l3) + " KB" + (c.brand ? std::string(", ") + c.brand : "");
        const IntelDump d = Identified(what, Patched(c.dump, c.signature, c.cores, c.l3, c.brand));
        EXPECT_EQ(d.revision, c.revision) << what;
    }
}

// Where the counts are unknown only a row without limits applies.
TEST(IntelGenerations, UnknownCountsKeepTheCombinedStepping) {
    CCPUThread r;
    r.family = 6;
    r.model = 0x4F;
    r.stepping = 1;
    r.SetBrandString("Intel(R) Xeon(R) CPU");
    Intel_Haswell_Infos().Identify(&r);
    EXPECT_STREQ(r.revision, "R0/M0/B0");
}

// ------------------------------------------------------------ made-up brands

// Other models on the dies the dumps hold, which no dump carries: the brand
// decides the generation of a die sold as two, the die its stepping; the
// tool, over the same leaves, names the same stepping.
TEST(IntelGenerations, BrandsOfOtherModelsOnTheSameDies) {
    const std::string kAlderLakeS = "cpuid/instlatx64/GenuineIntel/GenuineIntel0090672_AlderLake_03_CPUID.txt";
    const std::string kAlderLakeP = "cpuid/instlatx64/GenuineIntel/GenuineIntel00906A2_AlderLakeP_01_CPUID.txt";
    const std::string kRaptorLakeS = "cpuid/instlatx64/GenuineIntel/GenuineIntel00B06F2_RaptorLakeS_02_CPUID.txt";
    const std::string kRaptorLake = "cpuid/instlatx64/GenuineIntel/GenuineIntel00B0671_RaptorLake_02_CPUID.txt";
    const std::string kBroadwellEP = "cpuid/instlatx64/GenuineIntel/GenuineIntel00406F1_BroadwellE_CPUID2.txt";
    const std::string kIceLakeSP = "cpuid/instlatx64/GenuineIntel/GenuineIntel00606A6_ICX_CPUID3.txt";
    const std::string kAmberLakeY = "cpuid/instlatx64/GenuineIntel/GenuineIntel00806E9_AmberLakeY_02_CPUID.txt";
    const std::string kAmberLakeY2 = "cpuid/libcpuid/intel/x86-64/skylake/intel-pentium-cpu-4425y.test";
    const struct {
        std::string dump;
        const char* brand;
        const char* codeName;
        const char* revision;
    } cases[] = {
        // dump        brand                                              code name         revision
        {kAlderLakeS,  "13th Gen Intel(R) Core(TM) i5-13400",             "Raptor Lake",    "C0"},
        {kAlderLakeS,  "Intel(R) Core(TM) i5-14400F",                     "Raptor Lake",    "C0"},
        {kAlderLakeS,  "12th Gen Intel(R) Core(TM) i5-12600K",            "Alder Lake",     "C0"},
        {kAlderLakeP,  "13th Gen Intel(R) Core(TM) i5-13420H",            "Raptor Lake",    "K0"},
        {kAlderLakeP,  "12th Gen Intel(R) Core(TM) i7-1280P",             "Alder Lake",     "K0"},
        {kRaptorLakeS, "12th Gen Intel(R) Core(TM) i5-12490F",            "Alder Lake",     "C0"},
        {kRaptorLakeS, "Intel(R) Core(TM) i5-14400",                      "Raptor Lake",    "C0"},
        {kRaptorLake,  "Intel(R) Core(TM) i9-14900HX",                    "Raptor Lake",    "B0/S0"},
        // The 4425Y of the same signature is Amber Lake-Y, the 4415Y Kaby Lake.
        {kAmberLakeY,  "Intel(R) Pentium(R) CPU 4415Y @ 1.60GHz",         "Kaby Lake",      "H0"},
        {kAmberLakeY2, "Intel(R) Pentium(R) CPU 4415Y @ 1.60GHz",         "Kaby Lake",      "H0"},
        // The die, not the brand, decides these.
        {kBroadwellEP, "Intel(R) Xeon(R) CPU E5-2699 v4 @ 2.20GHz",       "Broadwell-E/EP", "B0"},
        {kIceLakeSP,   "Intel(R) Xeon(R) Platinum 8360Y CPU @ 2.40GHz",   "Ice Lake-SP",    "D2"},
    };
    std::vector<IntelDump> made;
    for (const auto& c : cases) made.push_back(Identified(c.dump + " as " + c.brand, WithBrand(c.dump, c.brand)));
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(made[i].file);
        EXPECT_EQ(made[i].codeName, cases[i].codeName);
        EXPECT_EQ(made[i].revision, cases[i].revision);
    }
    if (!cputest::CpuidToolInstalled()) GTEST_SKIP() << "cpuid is not installed";
    const std::vector<cputest::CpuidNames> names = ToolNames(made);
    ASSERT_EQ(names.size(), made.size());
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(made[i].file + ": the tool's " + names[i].synth);
        EXPECT_TRUE(cputest::SteppingsAgree(made[i].revision, cputest::CpuidStepping(names[i].synth)));
    }
}

// ------------------------------------------------------------ later models

// The Intel models no public dump carries yet, on the dump of their nearest
// sibling with the signature (and the brand, where the sibling's would name
// another part) changed: the hybrid and P-core parts on the Skylake family
// object, the E-core-only servers on the Goldmont object as Snow Ridge is.
// Where the tool names the generation, its first word is ours.
TEST(IntelGenerations, LaterModelsOnTheirSiblingsDumps) {
    const std::string kWildcatLake = kInstlat + "GenuineIntel00D0651_WildcatLake_02_CPUID.txt";
    const std::string kGraniteRapids = kInstlat + "GenuineIntel00A06D1_GraniteRapids_03_CPUID.txt";
    const std::string kAlderLakeN = kInstlat + "GenuineIntel00B06E0_AlderLakeN_02_CPUID.txt";
    const struct {
        std::string dump;
        uint32_t signature;
        const char* brand;
        const char* object;
        const char* name;  // null: not compared
        const char* codeName;
        float technology;  // micrometres
        const char* revision;
    } cases[] = {
        // dump          signature brand                              object      name                 code name            process  revision
        {kWildcatLake,   0xC06C1,  "Intel(R) Core(TM) Ultra X9 388H", "Skylake",  "Intel Core Ultra X9 388H", "Panther Lake", 0.0018f, ""},
        {kGraniteRapids, 0xA06E1,  "Intel(R) Xeon(R) 6716P-B",        "Skylake",  "Intel Xeon 6716P-B", "Granite Rapids-D", 0.003f,  "B0/B1"},
        {kGraniteRapids, 0xA06F3,  "Intel(R) Xeon(R) 6780E",          "Goldmont", "Intel Xeon 6780E",  "Sierra Forest",     0.003f,  "C0"},
        {kGraniteRapids, 0xD06D0,  "Intel(R) Xeon(R)",                "Goldmont", "Intel Xeon",        "Clearwater Forest", 0.0018f, ""},
        {kAlderLakeN,    0xB0660,  "Intel(R) Atom(TM) C5310",         "Goldmont", "Intel Atom C5310",  "Grand Ridge",       0.010f,  ""},
    };
    std::vector<IntelDump> made;
    for (const auto& c : cases) {
        const std::string what = c.dump.substr(kInstlat.size()) + " as " + c.brand;
        made.push_back(Identified(what, Patched(c.dump, c.signature, 0, 0, c.brand)));
        const IntelDump& d = made.back();
        SCOPED_TRACE(d.file + ": " + d.name);
        EXPECT_EQ(d.signature, c.signature);
        EXPECT_STREQ(d.object, c.object);
        if (c.name) {
            EXPECT_EQ(d.name, c.name);
        }
        EXPECT_EQ(d.codeName, c.codeName);
        EXPECT_FLOAT_EQ(d.technology, c.technology);
        EXPECT_EQ(d.revision, c.revision);
    }
    if (!cputest::CpuidToolInstalled()) GTEST_SKIP() << "cpuid is not installed";
    const std::vector<cputest::CpuidNames> names = ToolNames(made);
    ASSERT_EQ(names.size(), made.size());
    int compared = 0;
    for (size_t i = 0; i < made.size(); ++i) {
        const std::string theirs = ToolGeneration(names[i].synth);
        if (theirs.empty()) continue;
        SCOPED_TRACE(made[i].file + ": the tool's " + names[i].synth);
        ++compared;
        EXPECT_EQ(FirstWord(made[i].codeName), FirstWord(theirs));
    }
    EXPECT_GE(compared, 3);
}

}  // namespace
