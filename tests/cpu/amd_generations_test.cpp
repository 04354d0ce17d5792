// The generations of AMD from family 17h on, of Hygon and of Zhaoxin over
// every dump of theirs in the test data: a code name and process for every
// part, and the code name, process and stepping against the public
// identification tool (`cpuid`, the Debian package) wherever it names them;
// brands of other models on the same dies, which no dump carries, on the
// dumps of those dies; and what a family-1Ah part reads of its registers.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/cpu/amd_zen.h"
#include "sdk/cpu/cpu_thread.h"
#include "tests/cpu/bound.h"
#include "tests/cpu/cpuid_tool.h"
#include "tests/cpu/dump_edits.h"
#include "tests/cpu/made_dump.h"
#include "tests/support/sim_machine.h"

namespace {

// What a dump's first processor was named, with its leaves in the tool's
// raw layout.
struct Part {
    std::string file;  // under cpuid/
    std::string vendor, brand, name, codeName, revision, raw;
    int family = -1, model = -1, stepping = -1;
    uint32_t signature = 0;  // leaf 1 EAX
    float technology = -1;
    bool zhaoxin = false;
    bool since2017 = false;  // AMD and Hygon from family 17h, Zhaoxin from the KX-5000 (family 7)
};

// Identifies the first processor of the machine made of `cpuid` (the dump's
// text, or "@" and its path).
Part IdentifyText(const std::string& cpuid, bool withRaw) {
    Part p;
    simtest::SimMachine sim("{}", {{"cpuid.txt", cpuid}});
    EXPECT_TRUE(sim.Loaded()) << sim.Error();
    if (!sim.Loaded()) return p;
    EXPECT_TRUE(cputest::OnIdentified(0, [&](CCPUThread& r) {
        p.vendor = r.vendorString;
        p.brand = r.brandString;
        p.name = r.name;
        p.codeName = r.codeName;
        p.revision = r.revision;
        p.family = r.family;
        p.model = r.model;
        p.stepping = r.stepping;
        p.technology = r.technology;
    }));
    machine::CpuidRegs leaf1;
    if (sim.Machine().cpu && sim.Machine().cpu->Cpuid(0, 1, 0, &leaf1)) p.signature = leaf1.eax;
    if (withRaw && sim.Machine().cpu) p.raw = cputest::RawLeaves(*sim.Machine().cpu);
    p.zhaoxin = p.vendor == "CentaurHauls" && (p.family == 7 || p.brand.find("ZHAOXIN") != std::string::npos);
    p.since2017 = ((p.vendor == "AuthenticAMD" || p.vendor == "HygonGenuine") && p.family >= 0x17) ||
                  (p.zhaoxin && p.family == 7);
    return p;
}

// Every AMD part from family 17h on, every Hygon part and every Zhaoxin part
// (the ZX-C of family 6 too) among the dumps, identified once.
const std::vector<Part>& Parts() {
    static const std::vector<Part> parts = [] {
        std::vector<Part> out;
        const struct {
            const char* folder;
            const char* suffix;
        } folders[] = {
            {"cpuid/instlatx64/AuthenticAMD", ".txt"}, {"cpuid/instlatx64/HygonGenuine", ".txt"},
            {"cpuid/instlatx64/CentaurHauls", ".txt"}, {"cpuid/libcpuid/amd", ".test"},
            {"cpuid/libcpuid/hygon", ".test"},         {"cpuid/libcpuid/zhaoxin", ".test"},
        };
        const std::string base = simtest::TestData("cpuid/");
        for (const auto& f : folders)
            for (const std::string& path : simtest::TestDataFiles(f.folder, f.suffix)) {
                Part p = IdentifyText("@" + path, true);
                p.file = path.substr(base.size());
                const bool amd = p.vendor == "AuthenticAMD" && p.family >= 0x17;
                if (amd || p.vendor == "HygonGenuine" || p.zhaoxin) out.push_back(p);
            }
        return out;
    }();
    return parts;
}

// Parts whose process no maker's statement at hand gives; their process
// stays unknown rather than guessed.
const char* const kUnknownProcess[] = {
    // signature: part
    "00900F22",  // Hygon C86 3350 (family 18h model 2)
    "00910F00",  // Hygon C86-4G 3450 (family 18h model 10h)
    "000607B1",  // Zhaoxin KaiXian KX-7000 (family 7 model 6Bh)
};

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

bool Listed(const char* const* list, size_t n, const std::string& text) {
    for (size_t i = 0; i < n; ++i)
        if (text == list[i]) return true;
    return false;
}

TEST(ProcessorGenerations, EveryPartHasACodeNameAndAProcess) {
    const std::vector<Part>& parts = Parts();
    int since2017 = 0, named = 0;
    for (const Part& p : parts) {
        SCOPED_TRACE(p.file + " " + Hex(p.signature) + " \"" + p.brand + "\": " + p.name);
        since2017 += p.since2017;
        named += p.since2017 && !p.codeName.empty();
        EXPECT_FALSE(p.codeName.empty());
        const bool unknown = Listed(kUnknownProcess, std::size(kUnknownProcess), Hex(p.signature));
        EXPECT_EQ(p.technology > 0, !unknown) << p.technology;
    }
    std::printf("parts from 2017 on with a code name: %d of %d\n", named, since2017);
    EXPECT_GT(since2017, 100);
}

// ------------------------------------------------------------ against cpuid

// The tool's round bracket ("Matisse B0", "Summit Ridge ZP-B1", "Cezanne/
// Barcelo A0", "A2"): the code name before the stepping, and the stepping
// without the die's prefix ("ZP-B1" is B1). For the Centaur vendor the
// square bracket holds the code name ("[LuJiaZui]").
struct CpuidSaid {
    std::string codeName, stepping;
    int nanometres = -1;  // the process the name ends with (", 7nm"), -1 none
};

std::string WithoutDiePrefix(const std::string& stepping) {
    const size_t dash = stepping.rfind('-');
    return dash == std::string::npos ? stepping : stepping.substr(dash + 1);
}

CpuidSaid ReadCpuid(const std::string& synth, bool centaur) {
    CpuidSaid said;
    const size_t close = synth.rfind(')');
    const size_t open = close == std::string::npos ? std::string::npos : synth.rfind('(', close);
    if (open != std::string::npos) {
        std::string inner = synth.substr(open + 1, close - open - 1);
        const size_t space = inner.rfind(' ');
        const std::string last = inner.substr(space == std::string::npos ? 0 : space + 1);
        said.stepping = cputest::CpuidStepping("(" + WithoutDiePrefix(last) + ")");
        if (!said.stepping.empty()) inner = space == std::string::npos ? "" : inner.substr(0, space);
        if (!inner.starts_with("unknown")) said.codeName = inner;
    }
    const size_t square = synth.find('[');
    if (centaur && said.codeName.empty() && square != std::string::npos)
        said.codeName = synth.substr(square + 1, synth.find(']', square) - square - 1);
    const size_t comma = synth.rfind(", ");
    if (comma != std::string::npos && synth.ends_with("nm")) {
        const std::string digits = synth.substr(comma + 2, synth.size() - comma - 4);
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) said.nanometres = std::stoi(digits);
    }
    return said;
}

// Where a code name differs from the tool's on purpose: the tool's, ours,
// and why ours stands.
struct CodeNameDifference {
    const char* theirs;
    const char* ours;
    const char* why;
};
const CodeNameDifference kCodeNameDifferences[] = {
    {"Fenghuang 15FF", "Fenghuang", "the tool adds the die's part code to the code name"},
    {"Rembrandt", "Rembrandt-R",
     "the maker names the Ryzen 7035 series (7735HS) Rembrandt-R; the tool goes by the signature alone"},
};

// Where a process differs from the tool's on purpose: the code name, the
// tool's and our nanometres, and the maker's statement.
struct ProcessDifference {
    const char* codeName;
    int theirs, ours;
    const char* source;
};
const ProcessDifference kProcessDifferences[] = {
    {"Mendocino", 7, 6, "the maker's product pages of the Ryzen 7020 series state 6 nm"},
    {"Rembrandt", 7, 6, "the maker's product pages of the Ryzen 6000 series state 6 nm"},
    {"Rembrandt-R", 7, 6, "the maker's product pages of the Ryzen 7035 series state 6 nm"},
    {"YongFeng", 7, 16, "the maker states 16 nm for the KH-40000; the tool gives one process for two generations"},
};

// Where a stepping differs from the tool's on purpose: leaf 1 EAX, the
// tool's, ours, and the maker's source.
struct SteppingDifference {
    uint32_t signature;
    const char* theirs;
    const char* ours;
    const char* source;
};
const SteppingDifference kSteppingDifferences[] = {
    {0x810F81, "A1", "B1",
     "the maker's revision guide for family 17h models 10h-2Fh names 00810F81h PCO-B1 (and 00810F80h B0), as the "
     "maker's open firmware for the Picasso die does"},
};

TEST(ProcessorGenerations, CodeNamesProcessesAndSteppingsAgreeWithTheIdentificationTool) {
    const std::vector<Part>& parts = Parts();
    std::vector<std::string> raws;
    for (const Part& p : parts) raws.push_back(p.raw);
    std::vector<cputest::CpuidNames> names;
    std::string error;
    if (!cputest::CpuidToolInstalled()) GTEST_SKIP() << "cpuid is not installed";
    ASSERT_TRUE(cputest::RunCpuidTool(raws, &names, &error)) << error;

    int stepped = 0, none = 0, other = 0, codeNamed = 0, processes = 0;
    std::vector<bool> steppingUsed(std::size(kSteppingDifferences)), codeNameUsed(std::size(kCodeNameDifferences));
    std::vector<bool> processUsed(std::size(kProcessDifferences));
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        const CpuidSaid said = ReadCpuid(names[i].synth, p.vendor == "CentaurHauls");
        SCOPED_TRACE(p.file + " " + Hex(p.signature) + ": ours \"" + p.codeName + "\" \"" + p.revision +
                     "\", cpuid's \"" + names[i].synth + "\"");
        if (!said.codeName.empty()) {
            ++codeNamed;
            const bool agree = p.codeName == said.codeName || cputest::SteppingsAgree(p.codeName, said.codeName);
            size_t kept = std::size(kCodeNameDifferences);
            for (size_t k = 0; k < std::size(kCodeNameDifferences); ++k)
                if (said.codeName == kCodeNameDifferences[k].theirs && p.codeName == kCodeNameDifferences[k].ours) kept = k;
            if (kept < codeNameUsed.size()) codeNameUsed[kept] = true;
            EXPECT_TRUE(agree || kept < codeNameUsed.size());
        }
        if (said.nanometres > 0) {
            ++processes;
            const int ours = static_cast<int>(p.technology * 1000.0f + 0.5f);
            size_t kept = std::size(kProcessDifferences);
            for (size_t k = 0; k < std::size(kProcessDifferences); ++k)
                if (p.codeName == kProcessDifferences[k].codeName && said.nanometres == kProcessDifferences[k].theirs &&
                    ours == kProcessDifferences[k].ours)
                    kept = k;
            if (kept < processUsed.size()) processUsed[kept] = true;
            EXPECT_TRUE(ours == said.nanometres || kept < processUsed.size())
                << ours << " nm where the tool says " << said.nanometres << " nm";
        }
        if (said.stepping.empty()) continue;
        ++stepped;
        const std::string ours = WithoutDiePrefix(p.revision);
        if (ours.empty()) {
            ++none;
            ADD_FAILURE() << "no stepping where the tool names " << said.stepping;
            continue;
        }
        if (cputest::SteppingsAgree(ours, said.stepping)) continue;
        ++other;
        size_t kept = std::size(kSteppingDifferences);
        for (size_t k = 0; k < std::size(kSteppingDifferences); ++k)
            if (kSteppingDifferences[k].signature == p.signature && said.stepping == kSteppingDifferences[k].theirs &&
                ours == kSteppingDifferences[k].ours)
                kept = k;
        if (kept < steppingUsed.size()) steppingUsed[kept] = true;
        EXPECT_LT(kept, steppingUsed.size()) << "another stepping than the tool's " << said.stepping;
    }
    std::printf("dumps the tool gives a stepping: %d; we report none for %d, another for %d; code names compared: %d, "
                "processes: %d\n",
                stepped, none, other, codeNamed, processes);
    for (size_t k = 0; k < steppingUsed.size(); ++k)
        EXPECT_TRUE(steppingUsed[k]) << "no dump shows the listed difference " << Hex(kSteppingDifferences[k].signature);
    for (size_t k = 0; k < codeNameUsed.size(); ++k)
        EXPECT_TRUE(codeNameUsed[k]) << "no dump shows the listed difference " << kCodeNameDifferences[k].ours;
    for (size_t k = 0; k < processUsed.size(); ++k)
        EXPECT_TRUE(processUsed[k]) << "no dump shows the listed difference " << kProcessDifferences[k].codeName;
    EXPECT_GT(stepped, 60);
}

// Where the tool names no stepping, the maker's processor programming
// reference for the family and model does.
TEST(ProcessorGenerations, SteppingsTheToolLeavesOut) {
    const struct {
        const char* file;  // under cpuid/
        const char* revision;
    } cases[] = {
        // dump                                                                    revision
        {"instlatx64/AuthenticAMD/AuthenticAMD0B00F21_K20_Turin_01_CPUID.txt",     "C1"},  // family 1Ah model 02h
        {"instlatx64/AuthenticAMD/AuthenticAMD0B70F00_K20_StrixHalo_01_CPUID.txt", "A0"},  // family 1Ah model 70h
    };
    for (const auto& c : cases) {
        const Part p = IdentifyText("@" + simtest::TestData(std::string("cpuid/") + c.file), false);
        EXPECT_EQ(p.revision, c.revision) << c.file;
    }
}

// ------------------------------------------------------------ other brands

// The dump at `file` (under cpuid/) with the brand string `brand` in every
// logical processor's brand leaves.
std::string WithBrand(const std::string& file, const std::string& brand) {
    const std::string text = cputest::ReadDump(simtest::TestData("cpuid/" + file));
    const std::string edited = cputest::WithBrand(text, brand);
    EXPECT_NE(edited, text) << file << " has no brand leaves";
    return edited;
}

// A brand of another model on a die that a dump holds, which no dump
// carries: the die the maker sells that model on. The stepping stays the
// one of the dump's own brand, the die's.
struct OtherBrand {
    const char* file;  // under cpuid/
    const char* brand;
    const char* codeName;
};
const OtherBrand kOtherBrands[] = {
    // dump                                                                 brand                                              code name
    {"libcpuid/amd/zen/amd-ryzen-7-1800x-eight-core-processor.test",         "AMD Ryzen 5 1600 Six-Core Processor",             "Summit Ridge"},
    {"libcpuid/amd/zen/amd-ryzen-threadripper-1950x-16-core-processor.test", "AMD Ryzen Threadripper 1900X 8-Core Processor",   "Whitehaven"},
    {"libcpuid/amd/zen+/amd-ryzen-7-2700x-eight-core-processor.test",        "AMD Ryzen 5 2600 Six-Core Processor",             "Pinnacle Ridge"},
    {"libcpuid/amd/zen+/amd-ryzen-threadripper-2950x-16-core-processor.test","AMD Ryzen Threadripper 2990WX 32-Core Processor", "Colfax"},
    {"libcpuid/amd/zen2/amd-ryzen-9-3900x-12-core-processor.test",           "AMD Ryzen 5 3600 6-Core Processor",               "Matisse"},
    {"instlatx64/AuthenticAMD/AuthenticAMD0830F10_K17_CastlePeak_CPUID2.txt","AMD EPYC 7742 64-Core Processor",                 "Rome"},
    {"libcpuid/amd/zen2/amd-ryzen-5-5500u-with-radeon-graphics.test",        "AMD Ryzen 3 5300U with Radeon Graphics",          "Lucienne"},
    {"instlatx64/AuthenticAMD/AuthenticAMD0A00F11_K19_Milan_02_CPUID.txt",   "AMD Ryzen Threadripper PRO 5995WX 64-Cores",      "Chagall"},
    {"instlatx64/AuthenticAMD/AuthenticAMD0A00F11_K19_Milan_02_CPUID.txt",   "AMD EPYC 7713 64-Core Processor",                 "Milan"},
    {"instlatx64/AuthenticAMD/AuthenticAMD0A10F11_K19_Genoa_02_CPUID.txt",   "AMD Ryzen Threadripper PRO 7995WX 96-Cores",      "Storm Peak"},
    {"instlatx64/AuthenticAMD/AuthenticAMD0A10F11_K19_Genoa_02_CPUID.txt",   "AMD EPYC 9654 96-Core Processor",                 "Genoa"},
    {"libcpuid/amd/zen3/amd-ryzen-9-5900x-12-core-processor.test",           "AMD Ryzen 7 5800X 8-Core Processor",              "Vermeer"},
    {"libcpuid/amd/zen3+/amd-ryzen-7-6800hs-with-radeon-graphics.test",      "AMD Ryzen 5 7535U with Radeon Graphics",          "Rembrandt-R"},
    {"libcpuid/amd/zen3+/amd-ryzen-7-7735hs-with-radeon-graphics.test",      "AMD Ryzen 7 6800U with Radeon Graphics",          "Rembrandt"},
    {"libcpuid/amd/zen3/amd-ryzen-7-5825u-with-radeon-graphics.test",        "AMD Ryzen 7 5800U with Radeon Graphics",          "Cezanne"},
    {"libcpuid/amd/zen3/amd-ryzen-7-5800h-with-radeon-graphics.test",        "AMD Ryzen 5 5625U with Radeon Graphics",          "Barcelo"},
    {"libcpuid/amd/zen3/amd-ryzen-7-5800h-with-radeon-graphics.test",        "AMD Ryzen 5 7530U with Radeon Graphics",          "Barcelo-R"},
    {"libcpuid/amd/zen4/amd-ryzen-7-7700x-8-core-processor.test",            "AMD Ryzen 5 7600 6-Core Processor",               "Raphael"},
    {"libcpuid/amd/zen4/amd-ryzen-7-7700x-8-core-processor.test",            "AMD Ryzen 9 7945HX 16-Core Processor",            "Dragon Range"},
    {"libcpuid/amd/zen4/amd-ryzen-9-7940h-with-radeon-780m-graphics.test",   "AMD Ryzen 5 7640U w/ Radeon 760M Graphics",       "Phoenix"},
    {"libcpuid/amd/zen4/amd-ryzen-7-8700g-with-radeon-780m-graphics.test",   "AMD Ryzen 7 8840U w/ Radeon 780M Graphics",       "Hawk Point"},
    {"libcpuid/amd/zen4/amd-ryzen-7-8700g-with-radeon-780m-graphics.test",   "AMD Ryzen 5 8600G w/ Radeon 760M Graphics",       "Phoenix"},
    {"instlatx64/AuthenticAMD/AuthenticAMD0AA0F02_K19_Bergamo_04_CPUID.txt", "AMD EPYC 8534P 64-Core Processor",                "Siena"},
    {"instlatx64/AuthenticAMD/AuthenticAMD0B00F21_K20_Turin_01_CPUID.txt",   "AMD Ryzen Threadripper PRO 9995WX 96-Cores",      "Shimada Peak"},
    {"libcpuid/amd/zen5/amd-ryzen-7-9700x-8-core-processor.test",            "AMD Ryzen 5 9600X 6-Core Processor",              "Granite Ridge"},
    {"libcpuid/amd/zen5/amd-ryzen-7-9700x-8-core-processor.test",            "AMD Ryzen 9 9955HX 16-Core Processor",            "Fire Range"},
    {"libcpuid/amd/zen5/amd-ryzen-ai-9-hx-370-with-radeon-890m.test",        "AMD Ryzen AI 9 365 w/ Radeon 880M",               "Strix Point"},
    {"libcpuid/amd/zen5/amd-ryzen-ai-9-hx-370-with-radeon-890m.test",        "AMD Ryzen AI 9 HX 470 w/ Radeon 890M",            "Gorgon Point"},
    {"libcpuid/amd/zen5/amd-ryzen-ai-7-pro-350-with-radeon-860m.test",       "AMD Ryzen AI 5 340 w/ Radeon 840M",               "Krackan Point"},
    {"libcpuid/amd/zen5/amd-ryzen-ai-7-pro-350-with-radeon-860m.test",       "AMD Ryzen AI 5 440 w/ Radeon 840M",               "Gorgon Point"},
    {"instlatx64/HygonGenuine/HygonGenuine0900F02_Hygon_CPUID.txt",          "Hygon C86 3165  8-core Processor",                "Dhyana"},
    {"libcpuid/zhaoxin/lujiazui/zhaoxin-kaixian-kx-6640ma.test",             "ZHAOXIN KaiXian KX-6780A@2.7GHz",                 "LuJiaZui"},
    {"libcpuid/zhaoxin/zhangjiang/zhaoxin-kaixian-zx-c+-c4580.test",         "VIA Eden X4 C4250@1.2+GHz",                       "CNR"},
    {"instlatx64/CentaurHauls/CentaurHauls00006FE_CNR_Isaiah_CPUID.txt",     "ZHAOXIN KaiXian ZX-C C4350AL@1.6GHz",             "ZhangJiang"},
};

TEST(ProcessorGenerations, OtherModelsOnTheSameDies) {
    for (const OtherBrand& c : kOtherBrands) {
        SCOPED_TRACE(std::string(c.file) + " \"" + c.brand + "\"");
        const std::string dump = simtest::TestData(std::string("cpuid/") + c.file);
        const Part own = IdentifyText("@" + dump, false);
        const Part other = IdentifyText(WithBrand(c.file, c.brand), false);
        EXPECT_EQ(other.brand, c.brand);
        EXPECT_EQ(other.codeName, c.codeName);
        EXPECT_GT(other.technology, 0);
        EXPECT_EQ(other.revision, own.revision);
    }
}

// ------------------------------------------------------------ family 1Ah

// The same P-state, power and energy registers on a family-19h and a
// family-1Ah dump: family 1Ah gives the clock of a P-state in 5-MHz steps
// without a divisor, which the ratio of frequency id and divisor would read
// wrong, so its ratio and VID stay unknown; its energy counters read as
// every Zen's do.
TEST(ProcessorGenerations, Family1AhReadsItsPowerButNoRatioOrVID) {
    const char* const json = R"({"cpu": {"msr": {"0xC0010064": "0x80000000000E0890", "0xC0010293": "0xE0890",
        "0xC001029B": "0x1000", "0xC001029A": "0x800"}}})";
    const struct {
        const char* file;
        bool decoded;
    } cases[] = {
        {"instlatx64/AuthenticAMD/AuthenticAMD0A20F10_K19_Vermeer_CPUID2.txt", true},
        {"instlatx64/AuthenticAMD/AuthenticAMD0B40F40_K20_GraniteRidge_03_CPUID.txt", false},
        {"instlatx64/AuthenticAMD/AuthenticAMD0B00F21_K20_Turin_01_CPUID.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        cputest::OnCpuid<CZenInfos>("@" + simtest::TestData(std::string("cpuid/") + c.file), json,
                                    [&](CCPUThread& r, CZenInfos& zen) {
                                        EXPECT_EQ(zen.fidvidControl != nullptr, c.decoded);
                                        EXPECT_FLOAT_EQ(r.GetMultiplier(), c.decoded ? 36.0f : -1.0f);
                                        EXPECT_EQ(r.PackageSensor(10) != nullptr, c.decoded);  // VID
                                        EXPECT_NE(r.PackageSensor(5), nullptr);                 // package power
                                        EXPECT_NE(r.PackageSensor(6), nullptr);                 // core power
                                    });
    }
}

}  // namespace
