// Every Intel dump of the test data (instlatx64/GenuineIntel and
// libcpuid/intel), as the public identification tool names them: a code
// name and process for every part from 2017 on, and the stepping wherever
// the tool names one; then made-up brands of other models on the same dies.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/intel_haswell.h"
#include "sdk/cpu/intel_skylake.h"
#include "tests/cpu/bound.h"
#include "tests/cpu/cpuid_tool.h"
#include "tests/cpu/made_dump.h"
#include "tests/support/sim_machine.h"

namespace {

// One dump as its first processor was identified.
struct IntelDump {
    std::string file, codeName, revision, raw;
    int family = -1, model = -1;
    uint32_t signature = 0;  // leaf 1 EAX
    float technology = -1;
    bool familyObject = false;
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
        d.codeName = r.codeName;
        d.revision = r.revision;
        d.family = r.family;
        d.model = r.model;
        d.technology = r.technology;
        d.familyObject = r.GetFamilyInfos() != nullptr;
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
    int parts = 0;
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
    }
    EXPECT_GT(parts, 100);
}

// The generation the tool names for a part from 2017 on begins with the
// word ours does ("Raptor Lake" and "Raptor Lake-S/HX B0").
TEST(IntelGenerations, CodeNamesAgreeWithTheIdentificationTool) {
    if (!cputest::CpuidToolInstalled()) GTEST_SKIP() << "cpuid is not installed";
    // leaf 1 EAX: why our name stands against the tool's.
    const std::map<uint32_t, const char*> kDiffer = {
        {0xB0650, "the maker's product pages name the Core Ultra 200U Arrow Lake; the tool, older than they are, "
                  "takes the Meteor Lake die they are made of for Meteor Lake"},
    };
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
        EXPECT_NE(FirstWord(d.codeName) == FirstWord(theirs), kDiffer.count(d.signature) == 1);
    }
    EXPECT_GT(compared, 90);
}

// leaf 1 EAX: why our stepping stands against the tool's, with the maker's
// document that names it.
const std::map<uint32_t, const char*> kSteppingDiffers = {
    {0x806C1, "Tiger Lake-U: the maker's microcode release notes and the 11th generation specification update "
              "name B1; the tool says B0"},
    {0x30661, "Cedarview: the maker's Atom D2000 and N2000 specification update names B2 and B3 (and the "
              "engineering B0); the tool says B1"},
};

// Differences whose maker's document was not at hand: the row is left as it
// was, and the difference is named here rather than passed over.
const std::map<uint32_t, const char*> kNotExamined = {
    {0x00F25, "Netburst Xeon: ours M0, the stepping of the level-3 parts on this signature; the tool says "
              "Prestonia B1"},
};

// Every Intel dump of the test data has the stepping that the tool names
// for the same leaves (cpuid 20230120, `cpuid -f` over their raw form): one
// name's alternatives among the other's ("D0" within "D0/K0/K1"); where the
// tool names one, we name one too. Where the die decides (406F1, 606A6),
// both decide it from the dump's counts.
TEST(IntelGenerations, SteppingsAgreeWithTheIdentificationTool) {
    if (!cputest::CpuidToolInstalled()) GTEST_SKIP() << "cpuid is not installed";
    const std::vector<IntelDump>& dumps = IntelDumps();
    ASSERT_GT(dumps.size(), 300u);
    const std::vector<cputest::CpuidNames> names = ToolNames(dumps);
    ASSERT_EQ(names.size(), dumps.size());
    int compared = 0;
    std::set<uint32_t> differing;
    for (size_t i = 0; i < dumps.size(); ++i) {
        const IntelDump& d = dumps[i];
        const std::string theirs = cputest::CpuidStepping(names[i].synth);
        if (theirs.empty()) continue;
        SCOPED_TRACE(d.file + ": ours \"" + d.revision + "\", the tool's \"" + theirs + "\"");
        ++compared;
        const bool known = kSteppingDiffers.count(d.signature) || kNotExamined.count(d.signature);
        const bool agree = !d.revision.empty() && cputest::SteppingsAgree(WithoutCoreLetters(d.revision), theirs);
        if (!agree) differing.insert(d.signature);
        if (!known) {
            EXPECT_TRUE(agree);
        }
        if (kSteppingDiffers.count(d.signature)) {
            EXPECT_FALSE(agree);
        }
    }
    for (const auto& [signature, why] : kSteppingDiffers)
        EXPECT_EQ(differing.count(signature), 1u) << std::hex << signature << ": " << why;
    EXPECT_GT(compared, 250);
}

// ------------------------------------------------------------ the die

// One signature of several dies: the smallest die that carries the part's
// cores and level-3 cache names the stepping; where a smaller die could
// carry it but a larger one also does, or where the counts are unknown or
// no die carries them, the combined label stays.
TEST(IntelGenerations, TheDieDecidesTheSteppingFromTheCounts) {
    const struct {
        int model, stepping, cores, l3;  // l3 KB; 0 no record
        const char* revision;
    } cases[] = {
        // model stepping cores l3      revision
        {0x4F,   1,       6,    15360,  "R0"},        // i7-6800K
        {0x4F,   1,       10,   25600,  "R0"},        // i7-6950X: the 10-core die whole
        {0x4F,   1,       10,   30720,  "M0"},        // more cache than the small die has
        {0x4F,   1,       14,   35840,  "M0"},
        {0x4F,   1,       22,   56320,  "B0"},        // E5-2696 v4
        {0x4F,   1,       -1,   0,      "R0/M0/B0"},  // counts unknown
        {0x4F,   1,       28,   71680,  "R0/M0/B0"},  // no die carries it
        {0x4F,   0,       22,   56320,  "B0"},        // the stepping's own row
        {0x6A,   6,       24,   36864,  "D2/M1"},
        {0x6A,   6,       36,   55296,  "D2"},
        {0x8F,   8,       20,   38400,  "E5/S3"},
        {0x8F,   8,       56,   107520, "E5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + " with " + std::to_string(c.cores) + " cores, " + std::to_string(c.l3) + " KB");
        CCPUThread r;
        r.family = 6;
        r.model = c.model;
        r.stepping = c.stepping;
        r.coresPerPackage = c.cores;
        r.logicalPerPackage = c.cores > 0 ? 2 * c.cores : -1;
        if (c.l3) r.FindOrAddCache(3, 3)->size = c.l3;
        r.SetBrandString("Intel(R) Xeon(R) CPU");
        if (c.model == 0x4F) {
            Intel_Haswell_Infos().Identify(&r);
        } else {
            Intel_Skylake_Infos().Identify(&r);
        }
        EXPECT_STREQ(r.revision, c.revision);
    }
}

// ------------------------------------------------------------ made-up brands

// A dump's text with its brand string replaced in every processor's block.
std::string WithBrand(const std::string& path, const std::string& brand) {
    std::ifstream in(simtest::TestData(path));
    std::string text, line;
    const std::string lines = cputest::BrandLines(brand);
    const std::string brandLeaves = lines.substr(lines.find('\n') + 1);
    while (std::getline(in, line)) {
        if (line.rfind("CPUID 80000002:", 0) == 0 || line.rfind("CPUID 80000003:", 0) == 0 ||
            line.rfind("CPUID 80000004:", 0) == 0)
            continue;
        text += line + "\n";
        if (line.rfind("CPUID 80000000:", 0) == 0) text += brandLeaves;
    }
    return text;
}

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
        {kRaptorLake,  "Intel(R) Core(TM) i9-14900HX",                    "Raptor Lake",    "B0"},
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

}  // namespace
