// Every processor's name holds the model number its brand string names: on
// every dump of both collections, with the dump's MSR lines and without
// them, and on real dumps that carry the brand strings of other models of
// the same die. The number is read by this test's own rule (a word of the
// brand string with digits that is not a clock, a core count, a series
// digit or a maker's family word), not by the library's tables.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/cpu/brand_number.h"
#include "sdk/cpu/cpu_thread.h"
#include "tests/cpu/dump_edits.h"
#include "tests/cpu/identified.h"
#include "tests/support/sim_machine.h"

namespace {

using cputest::EveryDump;
using cputest::ReadDump;
using cputest::WithBrand;
using cputest::WithoutMsrLines;

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool HasDigit(const std::string& w) {
    for (char c : w)
        if (c >= '0' && c <= '9') return true;
    return false;
}

bool Printable(const std::string& w) {
    for (char c : w)
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("-+/._", c)) return false;
    return true;
}

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// What a brand string says of the part, in this test's reading.
struct BrandModel {
    std::string number;  // empty: the brand names no model
    char letter = 0;     // a capital the brand writes apart before it ("M 640")
    std::vector<std::string> words;  // the brand's words up to the clock, marks dropped
    size_t at = 0, end = 0;          // the number's words among them
};

// Words with digits that name no model: series digits and the makers'
// family words.
bool SeriesWord(const std::string& w) {
    const std::string l = Lower(w);
    if (l.size() == 1) return true;                                  // "Ryzen 7", "Pentium 4"
    if (l.size() == 2 && (l[0] == 'x' || l[0] == 'i' || l[0] == 'm')) return true;  // "X4", "i7", "m3"
    if (l.size() <= 3 && l[0] == 'a' && l.find('-') == std::string::npos) return true;  // "A10 PRO-7350B"
    for (const char* f : {"64", "core2", "c86", "c86-4g", "c7", "c7-m", "c3", "3d", "3d+"})
        if (l == f) return true;
    return l.rfind("amd-k", 0) == 0;  // "AMD-K6-III": the generation's name
}

bool ClockWord(const std::string& w) {
    const std::string l = Lower(w);
    if (l.find("hz") != std::string::npos) return true;
    for (size_t i = 1; i + 1 < l.size(); ++i)
        if (l[i] == '.' && std::isdigit(static_cast<unsigned char>(l[i - 1]))) return true;
    return false;
}

bool CountWord(const std::string& w) {
    const std::string l = Lower(w);
    if (l.find("-core") != std::string::npos) return true;
    // "11th" and "12th" Gen; "4C+8G" compute cores.
    if (l.size() > 2 && std::isdigit(static_cast<unsigned char>(l[0])) &&
        (l.ends_with("th") || l.ends_with("st") || l.ends_with("nd") || l.ends_with("rd")))
        return true;
    return l.find("c+") != std::string::npos;
}

BrandModel ModelOf(const std::string& brandString) {
    BrandModel m;
    const std::string lower = Lower(brandString);
    for (const char* none : {"eng sample", "engineering sample", "qemu", "model unknown"})
        if (lower.find(none) != std::string::npos) return m;
    std::string s = brandString.substr(0, brandString.find('@'));  // the clock follows
    for (const char* mark : {"(R)", "(TM)", "(tm)"})
        for (size_t at; (at = s.find(mark)) != std::string::npos;) s.erase(at, std::strlen(mark));
    for (char& c : s)
        if (c == ',' || c == '(' || c == ')' || c == ':') c = ' ';
    std::vector<std::string> words = Split(s);
    for (size_t i = 0; i < words.size(); ++i) {
        std::string w = words[i];
        if (w.rfind("Vortex86", 0) == 0) w.erase(0, 8);
        if (!HasDigit(w) || !Printable(w) || SeriesWord(w) || ClockWord(w) || CountWord(w)) continue;
        if (w.find_first_not_of('0') == std::string::npos || w.size() > 12) continue;  // zeros; a part code
        m.at = i;
        m.end = i + 1;
        if (w.back() == '-' && i + 1 < words.size()) w += words[++m.end - 1];         // "E7- 4870"
        m.number = w;
        m.words = words;
        if (i > 0 && words[i - 1].size() == 1 && std::isupper(static_cast<unsigned char>(words[i - 1][0])))
            m.letter = words[i - 1][0];
        return m;
    }
    return m;
}

std::vector<std::string> Folded(const std::string& s) {
    std::string f = Lower(s);
    for (char& c : f)
        if (c == '-') c = ' ';
    return Split(f);
}

// The name's words hold the number's, hyphens read as blanks; the first
// may carry class letters before it ("QX9650" for "X9650"), the last the
// brand's separate letter behind it ("640M" for "M 640").
bool NameHolds(const std::string& name, const BrandModel& m) {
    const std::vector<std::string> n = Folded(name), want = Folded(m.number);
    if (want.empty()) return true;
    const char letter = static_cast<char>(std::tolower(m.letter));
    for (size_t i = 0; i + want.size() <= n.size(); ++i) {
        bool all = true;
        for (size_t k = 0; k < want.size() && all; ++k) {
            const std::string& w = n[i + k];
            const std::string& x = want[k];
            if (w == x) continue;
            const bool first = k == 0, last = k + 1 == want.size();
            const size_t at = w.find(x);
            const bool lettersBefore = first && std::isalpha(static_cast<unsigned char>(x[0])) && at != std::string::npos &&
                                       at + x.size() == w.size() &&
                                       w.find_first_not_of("abcdefghijklmnopqrstuvwxyz") >= at;
            const bool letterBehind = last && letter && w.rfind(x, 0) == 0 &&
                                      w.find(letter, x.size()) != std::string::npos &&
                                      w.find_first_not_of("abcdefghijklmnopqrstuvwxyz", x.size()) == std::string::npos;
            all = lettersBefore || letterBehind;
        }
        if (all) return true;
    }
    return false;
}

bool IsCapitals(const std::string& w) {
    for (char c : w)
        if (!std::isupper(static_cast<unsigned char>(c))) return false;
    return !w.empty();
}

// The whole name a brand string gives in this test's reading: the maker,
// the series words the brand writes before the number, the number and a
// version or suffix of capitals after it ("v3", "HE", "TWKR"). Words that
// name no series are left out: "CPU", "Processor", core counts and
// generations before the maker ("Dual-Core AMD", "13th Gen Intel"), the
// ordering number's label ("OPN:"), "Mobile Technology" after it. Empty
// where the brand names no number or no series ("Genuine Intel(R) CPU
// 1300"). `maker` is the dump's, for brands that leave it out.
std::string WholeName(const std::string& brand, const std::string& maker) {
    const BrandModel m = ModelOf(brand);
    if (m.number.empty()) return "";
    const std::vector<std::string>& w = m.words;
    std::string name;
    bool makerSeen = false, makerWritten = false;
    const auto isMaker = [](const std::string& l) {
        return l == "intel" || l == "amd" || l == "via" || l == "zhaoxin" || l == "hygon" || l == "spreadtrum" ||
               l == "transmeta";
    };
    for (size_t i = 0; i < m.at; ++i) makerWritten |= isMaker(Lower(w[i]));
    for (size_t i = 0; i < m.at; ++i) {
        std::string l = Lower(w[i]);
        if (l == "genuine") return "";
        if (isMaker(l)) {
            name += (name.empty() ? "" : " ") + w[i];
            makerSeen = true;
            continue;
        }
        if (makerWritten && !makerSeen && l != "mobile") continue;  // "Quad-Core AMD", "11th Gen Intel"
        if (makerSeen && (l == "mobile" || l == "technology")) continue;
        if (l == "cpu" || l == "processor" || l == "opn" || l == "dual" || l.ends_with("-core") ||
            (l == "core" && i > 0 && Lower(w[i - 1]) == "dual"))
            continue;
        if (m.letter && i + 1 == m.at) continue;  // the letter apart goes with the number
        if (l == "core2") l = "core 2";
        name += (name.empty() ? "" : " ") + (l == "core 2" ? l : w[i]);
    }
    if (!makerWritten) name = maker + (name.empty() ? "" : " " + name);
    name += " " + m.number;
    if (m.end < w.size()) {
        const std::string& t = w[m.end];
        const bool version = t.size() >= 2 && (t[0] == 'v' || t[0] == 'V') &&
                             t.find_first_not_of("0123456789", 1) == std::string::npos;
        const bool capitals = t.size() >= 2 && t.size() <= 4 && IsCapitals(t) && t != "CPU" && t != "APU" && t != "SOC";
        if (version || capitals) name += " " + t;
    }
    return name;
}

// The name is the whole name word for word, hyphens read as blanks and case
// ignored; the number's word may carry class letters before it ("QX9650"),
// and a letter the brand writes apart goes behind it, an M of mobile parts
// after it ("720QM" for "Q 720", "640M" for "M 640").
bool IsWholeName(const std::string& name, const std::string& whole, const BrandModel& m) {
    const std::vector<std::string> n = Folded(name), want = Folded(whole), number = Folded(m.number);
    if (n.size() != want.size()) return false;
    size_t numberAt = 0;
    for (size_t i = 0; i + number.size() <= want.size(); ++i)
        if (std::equal(number.begin(), number.end(), want.begin() + static_cast<long>(i))) numberAt = i;
    for (size_t i = 0; i < n.size(); ++i) {
        if (n[i] == want[i]) continue;
        if (i < numberAt || i >= numberAt + number.size()) return false;
        BrandModel one = m;
        one.number = want[i];
        if (i + 1 != numberAt + number.size()) one.letter = 0;
        if (!NameHolds(n[i], one)) return false;
        if (one.letter) {
            const std::string behind = n[i].substr(want[i].size());
            const std::string letter(1, static_cast<char>(std::tolower(one.letter)));
            if (behind != letter && behind != letter + "m") return false;
        }
    }
    return true;
}

TEST(BrandNames, TheTestsReadingOfBrandStrings) {
    const struct {
        const char* brand;
        const char* number;
        char letter;
    } kCases[] = {
        {"13th Gen Intel(R) Core(TM) i9-13900KF", "i9-13900KF", 0},
        {"Intel(R) Core(TM) i7 CPU       M 640  @ 2.80GHz", "640", 'M'},
        {"Intel(R) Xeon(R) CPU E7- 4870  @ 2.40GHz", "E7-4870", 0},
        {"AMD Ryzen AI 9 HX 370 w/ Radeon 890M", "370", 0},
        {"AMD Athlon(tm) 64 X2 Dual Core Processor 3800+", "3800+", 0},
        {"AMD A10 PRO-7350B R6, 10 Compute Cores 4C+6G", "PRO-7350B", 0},
        {"Hygon C86-4G (OPN:3450)", "3450", 0},
        {"ZHAOXIN KaiXian KX-6000G/4@2.6GHz", "KX-6000G/4", 0},
        {"VIA Eden X4 C4250@1.2+GHz", "C4250", 0},
        {"Vortex86DX3", "DX3", 0},
        {"Genuine Intel(R) CPU             0000 @ 2.40GHz", "", 0},
        {"Genuine Intel(R) CPU         @ 728", "", 0},
        {"Intel(R) Pentium(R) 4 CPU 1700MHz", "", 0},
        {"AMD Eng Sample: 2D3151A2M88E4_35/31_N", "", 0},
        {"AMD-K6(tm)-III Processor", "", 0},
        {"DG02SRTBP4MFA", "", 0},
        {"Athlon XP (Palomin\x7f?00+", "", 0},
        {"", "", 0},
    };
    for (const auto& c : kCases) {
        const BrandModel m = ModelOf(c.brand);
        EXPECT_EQ(m.number, c.number) << c.brand;
        EXPECT_EQ(m.letter, c.letter) << c.brand;
    }
    EXPECT_TRUE(NameHolds("Intel Core i7 640M", ModelOf("Intel(R) Core(TM) i7 CPU M 640 @ 2.80GHz")));
    EXPECT_TRUE(NameHolds("Intel Core 2 Extreme QX9650", ModelOf("Intel(R) Core(TM)2 Extreme CPU X9650 @ 3.00GHz")));
    EXPECT_FALSE(NameHolds("Intel Core i7 4770K", ModelOf("Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz")));
    EXPECT_FALSE(NameHolds("Intel Core i5 4770", ModelOf("Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz")));
}

cputest::Identified IdentifyText(const std::string& text) {
    simtest::SimMachine sim("{}", {{"cpuid.txt", text}});
    return cputest::IdentifyFirst(sim);
}

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The maker of a dump whose brand leaves it out ("Pentium(R) Dual-Core CPU
// E5200"), from the collection's folder or file name.
std::string MakerOf(const std::string& path) {
    if (path.find("/intel/") != std::string::npos || FileName(path).rfind("GenuineIntel", 0) == 0) return "Intel";
    if (path.find("/amd/") != std::string::npos || FileName(path).rfind("AuthenticAMD", 0) == 0) return "AMD";
    return "";
}

// The dumps whose name is not the brand's words, on purpose: the family
// knows what the brand leaves out or writes another way.
struct NamedOtherwise {
    const char* file;
    const char* name;
};
constexpr NamedOtherwise kNamedOtherwise[] = {
    // file                                             name                           why
    {"intel-core-cpu-q-820.test",                       "Intel Core i7 820QM"},        // the brand writes no class
    {"intel-core2-cpu-6300.test",                       "Intel Core 2 Duo E6300"},     // the first Core 2 strings drop the E
    {"intel-core2-cpu-6420.test",                       "Intel Core 2 Duo E6420"},
    {"intel-core2-cpu-t5600.test",                      "Intel Core 2 Duo T5600"},     // and the Duo
    {"intel-core2-cpu-x6800.test",                      "Intel Core 2 Extreme X6800"},
    {"intel-processor-5y70-cpu.test",                   "Intel Core M 5Y70"},          // Broadwell's Core M
    {"amd-phenom-9500-quad-core-processor.test",        "AMD Phenom X4 9500"},         // AMD's class words
    {"amd-phenom-9850-quad-core-processor.test",        "AMD Phenom X4 9850"},
    {"amd-athlon-x2-250-processor.test",                "AMD Athlon II X2 250"},
    {"amd-athlon-x4-620-processor.test",                "AMD Athlon II X4 620"},
    {"amd-turion-dual-core-rm-70.test",                 "AMD Turion X2 RM-70"},
    {"Vortex86_SoC0000611_Vortex86DX3_CPUID.txt",       "DM&P Vortex86 DX3"},          // the maker is not in the brand
    {"GenuineIntel00B06A2_RaptorLakeP_03_CPUID.txt",    "Intel Core i7 1370P"},        // "CoreT": the mark cut short
    {"13th-gen-intel-coret-i7-1370p.test",              "Intel Core i7 1370P"},
};

const NamedOtherwise* Otherwise(const std::string& path) {
    for (const NamedOtherwise& n : kNamedOtherwise)
        if (FileName(path) == n.file) return &n;
    return nullptr;
}

struct NameCounts {
    int named = 0, held = 0, derived = 0, whole = 0, otherwise = 0;
};

// Checks one identification's name against the brand: the number always,
// the whole name where this test derives it.
void CheckName(const std::string& path, const cputest::Identified& r, const char* how, NameCounts* counts) {
    const BrandModel m = ModelOf(r.brand);
    if (m.number.empty()) return;
    ++counts->named;
    const NamedOtherwise* otherwise = Otherwise(path);
    // The early Core 2 strings' "6300" is the E6300.
    const bool held = NameHolds(r.name, m) || (otherwise && r.name == otherwise->name);
    counts->held += held;
    EXPECT_TRUE(held) << how << "[" << r.brand << "] named " << r.name;
    const std::string whole = WholeName(r.brand, MakerOf(path));
    if (whole.empty()) return;
    ++counts->derived;
    if (otherwise) {
        EXPECT_EQ(r.name, otherwise->name) << how;
        counts->whole += r.name == otherwise->name;
        ++counts->otherwise;
        return;
    }
    counts->whole += IsWholeName(r.name, whole, m);
    EXPECT_TRUE(IsWholeName(r.name, whole, m)) << how << "[" << r.brand << "] named " << r.name << ", not " << whole;
}

// Each dump alone on a `{}` machine with its driver, as the reporter sees a
// real PC: the dump's MSR lines answer, and once more without them.
TEST(BrandNames, EveryDumpsNameIsItsBrandsSeriesAndNumber) {
    const std::vector<std::string> files = EveryDump();
    ASSERT_GT(files.size(), 580u);
    NameCounts with, without;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const std::string text = ReadDump(path);
        CheckName(path, IdentifyText(text), "", &with);
        bool hadMsr = false;
        const std::string noMsr = WithoutMsrLines(text, &hadMsr);
        if (hadMsr) CheckName(path, IdentifyText(noMsr), "without MSR lines: ", &without);
    }
    std::printf("dumps whose brand names a model number: %d, their names hold it: %d\n", with.named, with.held);
    std::printf("whole names this test derives: %d, the names that are them: %d (%d named otherwise on purpose)\n",
                with.derived, with.whole, with.otherwise);
    std::printf("dumps with MSR lines, without them: %d named, %d hold the number, %d of %d whole names\n",
                without.named, without.held, without.whole, without.derived);
    EXPECT_GT(with.named, 440);
    EXPECT_GT(with.derived, 400);
    for (const NamedOtherwise& n : kNamedOtherwise) {
        bool found = false;
        for (const std::string& path : files) found |= FileName(path) == n.file;
        EXPECT_TRUE(found) << n.file;
    }
}

// A dump of either collection by its file name.
std::string DumpPath(const std::string& file) {
    for (const std::string& path : EveryDump())
        if (FileName(path) == file) return path;
    return "";
}

// The brand strings of other models on the dies the dumps hold, and of
// parts whose brand names no model. The names are the makers' own.
TEST(BrandNames, OtherModelsOfTheSameDie) {
    const struct {
        const char* dump;   // the file, of either collection
        const char* brand;
        const char* name;
    } kCases[] = {
        // dump                                                          brand                                              name
        {"GenuineIntel00B0671_RaptorLake_02_CPUID.txt",                  "13th Gen Intel(R) Core(TM) i5-13400",             "Intel Core i5 13400"},
        {"GenuineIntel00B0671_RaptorLake_02_CPUID.txt",                  "Intel(R) Core(TM) i9-14900K",                     "Intel Core i9 14900K"},
        {"GenuineIntel0090672_AlderLake_03_CPUID.txt",                   "12th Gen Intel(R) Core(TM) i5-12600K",            "Intel Core i5 12600K"},
        {"GenuineIntel00A06A4_MeteorLake_09_CPUID.txt",                  "Intel(R) Core(TM) Ultra 5 135U",                  "Intel Core Ultra 5 135U"},
        {"GenuineIntel00C0652_ArrowLakeH_04_CPUID.txt",                  "Intel(R) Core(TM) Ultra 7 255H",                  "Intel Core Ultra 7 255H"},
        {"GenuineIntel00C0652_ArrowLakeH_04_CPUID.txt",                  "Intel(R) Core(TM) Ultra X7 358H",                 "Intel Core Ultra X7 358H"},
        {"GenuineIntel00B06E0_AlderLakeN_02_CPUID.txt",                  "Intel(R) N100",                                   "Intel N100"},
        {"GenuineIntel00B06E0_AlderLakeN_02_CPUID.txt",                  "Intel(R) Core(TM) i3-N300",                       "Intel Core i3 N300"},
        {"GenuineIntel0090661_ElkhartLake_CPUID01.txt",                  "Intel(R) Celeron(R) J6413 @ 1.80GHz",             "Intel Celeron J6413"},
        {"GenuineIntel00606A6_ICX_CPUID3.txt",                           "Intel(R) Xeon(R) Gold 6330 CPU @ 2.00GHz",        "Intel Xeon Gold 6330"},
        {"GenuineIntel00806F8_SapphireRapids_05_CPUID.txt",              "Intel(R) Xeon(R) w9-3495X",                       "Intel Xeon w9-3495X"},
        {"GenuineIntel00306C3_HaswellXeon_CPUID.txt",                    "Intel(R) Xeon(R) CPU E3-1270 v3 @ 3.50GHz",       "Intel Xeon E3 1270 v3"},  // the row's form
        {"GenuineIntel00306C3_HaswellXeon_CPUID.txt",                    "Intel(R) Core(TM) i5-4590 CPU @ 3.30GHz",         "Intel Core i5 4590"},
        {"GenuineIntel00906E9_Kabylake_CPUID4.txt",                      "Intel(R) Core(TM) i3-7350K CPU @ 4.20GHz",        "Intel Core i3 7350K"},
        {"GenuineIntel00A0652_CometLake_CPUID1.txt",                     "Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz",        "Intel Core i7 10700"},
        {"GenuineIntel00206A7_SandyBridge2_CPUID.txt",                   "Intel(R) Core(TM) i5-2500K CPU @ 3.30GHz",        "Intel Core i5 2500K"},
        {"GenuineIntel00006F4_Conroe_CPUID.txt",                         "Intel(R) Core(TM)2 Duo CPU     E6550  @ 2.33GHz", "Intel Core 2 Duo E6550"},
        {"AuthenticAMD0A60F12_K19_Raphael_01_CPUID.txt",                 "AMD Ryzen 5 7600 6-Core Processor",               "AMD Ryzen 5 7600"},
        {"AuthenticAMD0A60F12_K19_Raphael_01_CPUID.txt",                 "AMD Ryzen 9 7950X 16-Core Processor",             "AMD Ryzen 9 7950X"},
        {"AuthenticAMD0A20F10_K19_Vermeer_CPUID2.txt",                   "AMD Ryzen 7 5800X 8-Core Processor",              "AMD Ryzen 7 5800X"},
        {"AuthenticAMD0A50F00_K19_Barcelo_00_CPUID.txt",                 "AMD Ryzen 5 5600H with Radeon Graphics",          "AMD Ryzen 5 5600H"},
        {"AuthenticAMD0A10F11_K19_Genoa_02_CPUID.txt",                   "AMD EPYC 9354 32-Core Processor",                 "AMD EPYC 9354"},
        {"AuthenticAMD0B40F40_K20_GraniteRidge_03_CPUID.txt",            "AMD Ryzen 5 9600X 6-Core Processor",              "AMD Ryzen 5 9600X"},
        {"AuthenticAMD0B20F40_K20_GorgonPoint_01_CPUID.txt",             "AMD Ryzen AI 9 HX 375 w/ Radeon 890M",            "AMD Ryzen AI 9 HX 375"},
        {"AuthenticAMD0830F10_K17_CastlePeak_CPUID2.txt",                "AMD Ryzen Threadripper 3970X 32-Core Processor",  "AMD Ryzen Threadripper 3970X"},
        {"AuthenticAMD0600F20_K15_AbuDhabi_CPUID1.txt",                  "AMD Opteron(tm) Processor 6376",                  "AMD Opteron 6376"},
        {"HygonGenuine0900F02_Hygon_CPUID.txt",                          "Hygon C86 7285 32-core Processor",                "Hygon C86 7285"},
        {"CentaurHauls00307B0_6640MA_CPUID.txt",                         "ZHAOXIN KaiXian KX-U6580@2.5GHz",                 "Zhaoxin KaiXian KX-U6580"},
        // Where a row matches by the clock or the counts alone, it names the
        // model it knows of that clock; the brand's number stands.
        {"GenuineIntel00506E3_SkyLake_01_CPUID.txt",                     "Intel(R) Core(TM) i7-6700 CPU @ 4.00GHz",         "Intel Core i7 6700"},
        {"GenuineIntel00306C3_HaswellXeon_CPUID.txt",                    "Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz",         "Intel Core i7 4770"},
        {"GenuineIntel00206A7_SandyBridge2_CPUID.txt",                   "Intel(R) Xeon(R) CPU E3-1230 @ 3.20GHz",          "Intel Xeon E3 1230"},  // the row's form
        {"AuthenticAMD0A50F00_K19_Barcelo_00_CPUID.txt",                 "AMD Ryzen 7 5700G with Radeon Graphics",          "AMD Ryzen 7 5700G"},
        {"AuthenticAMD0870F10_K17_Matisse_CPUID3.txt",                   "AMD Ryzen 5 3600 6-Core Processor",               "AMD Ryzen 5 3600"},
        // The mobile Nehalem parts' letters, the first Core 2 strings' E,
        // and series words the family's name leaves out or adds.
        {"intel-core-i7-cpu-q-720.test",                                 "Intel(R) Core(TM) i7 CPU       Q 820  @ 1.73GHz", "Intel Core i7 820QM"},
        {"intel-core-i7-cpu-q-720.test",                                 "Intel(R) Core(TM) i7 CPU       Q 840  @ 1.87GHz", "Intel Core i7 840QM"},
        {"intel-core-i7-cpu-q-720.test",                                 "Intel(R) Core(TM) i7 CPU       X 920  @ 2.00GHz", "Intel Core i7 920XM"},
        {"intel-core-i7-cpu-m-640.test",                                 "Intel(R) Core(TM) i7 CPU       L 620  @ 2.00GHz", "Intel Core i7 620LM"},
        {"intel-core-i5-cpu-m-520.test",                                 "Intel(R) Core(TM) i5 CPU       U 470  @ 1.33GHz", "Intel Core i5 470UM"},
        {"intel-core-i5-cpu-m-520.test",                                 "Intel(R) Core(TM) i5 CPU       M 540  @ 2.53GHz", "Intel Core i5 540M"},
        {"intel-core-i7-cpu-x-980.test",                                 "Intel(R) Core(TM) i7 CPU       X 990  @ 3.47GHz", "Intel Core i7 990X"},
        {"intel-core2-cpu-6300.test",                                    "Intel(R) Core(TM)2 CPU          6600  @ 2.40GHz", "Intel Core 2 Duo E6600"},
        {"intel-processor-5y70-cpu.test",                                "Intel(R) Processor 5Y10 CPU @ 0.80GHz",           "Intel Core M 5Y10"},
        {"intel-pentium-silver-j5040-cpu.test",                          "Intel(R) Pentium(R) Silver J5005 CPU @ 1.50GHz",  "Intel Pentium Silver J5005"},
        {"GenuineIntel00806F8_SapphireRapids_05_CPUID.txt",              "Intel(R) Xeon(R) CPU Max 9480",                   "Intel Xeon Max 9480"},
        {"GenuineIntel00806F8_SapphireRapids_05_CPUID.txt",              "Intel(R) Xeon(R) CPU Max 9460",                   "Intel Xeon Max 9460"},
        {"AuthenticAMD08A0F00_K17_Mendocino_02_CPUID.txt",               "AMD Athlon Gold 7220U with Radeon Graphics",      "AMD Athlon Gold 7220U"},
        {"AuthenticAMD0820F01_K17_Dali_CPUID.txt",                       "AMD Athlon Silver 3050U with Radeon Graphics",    "AMD Athlon Silver 3050U"},
        {"CentaurHauls00607B1_KX7000_05_CPUID.txt",                      "ZHAOXIN KaiXian KX-7000/8@3.2GHz",                "Zhaoxin KaiXian KX-7000/8"},
        {"amd-ryzen-5-2500u-with-radeon-vega-mobile-gfx.test",           "AMD Ryzen 7 2700U with Radeon Vega Mobile Gfx",   "AMD Ryzen 7 2700U"},
        {"amd-ryzen-7-4800h-with-radeon-graphics.test",                  "AMD Ryzen 5 4600H with Radeon Graphics",          "AMD Ryzen 5 4600H"},
        {"amd-opteron-processor-248.test",                               "AMD Opteron(tm) Processor 250",                   "AMD Opteron 250"},
        {"dual-core-amd-opteron-processor-165.test",                     "Dual Core AMD Opteron(tm) Processor 175",         "AMD Opteron 175"},
        // A brand that names its series and a clock: the series is the brand's.
        {"intel-xeon-5060.test",                                         "Intel(R) Xeon(TM) CPU 3.20GHz",                   "Intel Xeon"},
        {"intel-xeon-7140m-dual.test",                                   "Intel(R) Xeon(TM) CPU 3.40GHz",                   "Intel Xeon"},
        {"intel-xeon-cpu-3.20ghz-irwindale.test",                        "Intel(R) Xeon(TM) CPU 3.60GHz",                   "Intel Xeon"},
        {"intel-xeon-cpu-3.40ghz-cranford-dual.test",                    "Intel(R) Xeon(TM) CPU 3.40GHz",                   "Intel Xeon"},
        {"intel-celeron-processor-600mhz.test",                          "Intel(R) Celeron(R) processor            800MHz", "Intel Celeron"},
        // A brand that names no model keeps the name the family gives.
        {"GenuineIntel00B0671_RaptorLake_02_CPUID.txt",                  "Genuine Intel(R) CPU 0000 @ 2.40GHz",             "Intel Core"},
        {"AuthenticAMD0A60F12_K19_Raphael_01_CPUID.txt",                 "AMD Eng Sample: 100-000000593-20_Y",              "AMD Ryzen"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.dump) + ": " + c.brand);
        const std::string path = DumpPath(c.dump);
        ASSERT_FALSE(path.empty());
        const cputest::Identified r = IdentifyText(WithBrand(ReadDump(path), c.brand));
        EXPECT_EQ(r.brand, c.brand);
        EXPECT_EQ(r.name, c.name);
        const BrandModel m = ModelOf(c.brand);
        const bool dropsItsLetter = std::strstr(c.brand, "Core(TM)2 CPU") != nullptr;  // "6600" is the E6600
        EXPECT_TRUE(m.number.empty() || dropsItsLetter || NameHolds(r.name, m)) << r.name;
    }
}

// The interpreter on its own rows: the reading of the number and what a
// name must hold, case by case. The letters are the mobile Nehalem parts'
// as the maker names them (i7-720QM, 920XM, 620LM, 640UM, 640M; the desktop
// 980X).
constexpr BrandLetterRow kLetterRows[] = {
    {'M', "", "M"}, {'Q', "", "QM"}, {'L', "", "LM"}, {'U', "", "UM"}, {'X', "", "XM", 960},
};
constexpr BrandLetters kLetters = Letters(kLetterRows);
constexpr BrandLetterRow kDroppedRows[] = {{0, "E", ""}};  // "Core(TM)2 CPU 6300" is the E6300
constexpr BrandLetters kDropped = Letters(kDroppedRows);

constexpr BrandSeriesRow kRows[] = {
    {"Eng Sample", nullptr},
    {"Xeon", "Intel Xeon"},
    {"i7", "Intel Core i7", nullptr, &kLetters},
    {"Core2 CPU", "Intel Core 2 Extreme", "X"},
    {"Core2 CPU", "Intel Core 2 Duo", nullptr, &kDropped},
    {"Core", "", nullptr, &kLetters},
    {"Celeron D", "Intel Celeron D"},
    {"Opteron", "AMD Opteron"},
    {"Phenom II", "AMD Phenom II"},
    {"AMD", "AMD"},
};

TEST(BrandNames, TheInterpreterCaseByCase) {
    const struct {
        const char* brand;
        const char* name;  // the record's name before
        const char* want;  // after
    } kCases[] = {
        // brand                                          name before                  name after
        {"Intel(R) Core(TM) i7-4770K CPU @ 3.50GHz",      "Intel Core i7",             "Intel Core i7 4770K"},
        {"Intel(R) Core(TM) i7-4770K CPU @ 3.50GHz",      "Intel Core i7 4770K",       "Intel Core i7 4770K"},   // holds it
        {"Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz",       "Intel Core i7 4770K",       "Intel Core i7 4770"},    // another number
        {"Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz",       "Intel Core i5 4770",        "Intel Core i7 4770"},    // another series
        {"Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz",       "Intel Core i7 Extreme 4770", "Intel Core i7 Extreme 4770"}, // the family's word between
        {"Intel(R) Core(TM) i7 CPU       M 640  @ 2.80GHz", "Intel Core i5",           "Intel Core i7 640M"},
        {"Intel(R) Core(TM) i7 CPU       M 620  @ 2.67GHz", "Intel Core i7 620LE",     "Intel Core i7 620M"},    // other letters behind
        {"Intel(R) Core(TM) i7 CPU       M 620  @ 2.67GHz", "Intel Core i7 620LM",     "Intel Core i7 620M"},
        {"Intel(R) Core(TM) i7 CPU       Q 720  @ 1.60GHz", "Intel Core i7",           "Intel Core i7 720QM"},
        {"Intel(R) Core(TM) i7 CPU       Q 720  @ 1.60GHz", "Intel Core i7 720Q",      "Intel Core i7 720QM"},
        {"Intel(R) Core(TM) i7 CPU       X 920  @ 2.00GHz", "Intel Core i7",           "Intel Core i7 920XM"},   // not the desktop 920
        {"Intel(R) Core(TM) i7 CPU       X 980  @ 3.33GHz", "Intel Core i7",           "Intel Core i7 980X"},
        {"Intel(R) Core(TM) i7 CPU       L 620  @ 2.00GHz", "Intel Core i7",           "Intel Core i7 620LM"},
        {"Intel(R) Core(TM) i7 CPU       U 640  @ 1.20GHz", "Intel Core i7",           "Intel Core i7 640UM"},
        {"Intel(R) Core(TM) i7 CPU         920  @ 2.67GHz", "Intel Core i7",           "Intel Core i7 920"},
        {"Intel(R) Core(TM)2 CPU          6300  @ 1.86GHz", "Intel Core 2 Duo",        "Intel Core 2 Duo E6300"},     // the letter it drops
        {"Intel(R) Core(TM)2 CPU         X6800  @ 2.93GHz", "Intel Core 2 Duo",        "Intel Core 2 Extreme X6800"}, // the number picks the row
        {"Intel(R) Core(TM)2 CPU         T5600  @ 1.83GHz", "Intel Core 2 Duo",        "Intel Core 2 Duo T5600"},
        {"Intel(R) Xeon(R) CPU E3-1245 v3 @ 3.40GHz",     "Intel Xeon E3 1245 v3",     "Intel Xeon E3 1245 v3"}, // hyphen as blank
        {"Intel(R) Xeon(R) CPU E3-1245 v3 @ 3.40GHz",     "Intel Xeon E3 1245",        "Intel Xeon E3-1245 v3"}, // the version is the number's
        {"Intel(R) Xeon(R) CPU E3-1240 V2 @ 3.40GHz",     "Intel Xeon E3 1240 v2",     "Intel Xeon E3 1240 v2"},
        {"Intel(R) Xeon(R) CPU E7- 4870  @ 2.40GHz",      "Intel Core i7",             "Intel Xeon E7-4870"},
        {"Intel(R) Core(TM) CPU          Q 820  @ 1.73GHz", "Intel Core i7",           "Intel Core i7 820QM"},   // "" keeps the family's
        {"Intel(R) Core(TM) CPU          Q 820  @ 1.73GHz", "Intel Processor",         "Intel 820QM"},
        {"Intel(R) Core(TM) CPU          Q 820  @ 1.73GHz", "Intel Core 2 Duo E6700",  "Intel 820QM"},           // names a number of its own
        {"AMD Opteron(tm) Processor 4176 HE",             "AMD K10",                   "AMD Opteron 4176 HE"},
        {"AMD Opteron(tm) Processor 248",                 "AMD Opteron 248 (2P)",      "AMD Opteron 248"},       // words behind the number
        {"AMD Phenom(tm) II 42 TWKR Black Edition",       "AMD Opteron 1342",          "AMD Phenom II 42 TWKR"},
        {"AMD Phenom(tm) II 42 TWKR Black Edition",       "AMD Phenom II 42",          "AMD Phenom II 42 TWKR"},
        {"AMD FX(tm)-8350 Eight-Core Processor",          "AMD FX",                    "AMD FX-8350"},
        {"AMD-K6tm w/ multimedia extensions",             "AMD K6",                    "AMD K6"},                // "tm" glued: no number
        {"AMD Eng Sample: 2D3151A2M88E4_35/31_N",         "AMD Ryzen",                 "AMD Ryzen"},
        {"AMD Athlon(tm) Processor",                      "AMD Athlon",                "AMD Athlon"},
        // A brand that names its series and a clock: the series is the brand's.
        {"Intel(R) Xeon(TM) CPU 3.20GHz",                 "Intel Pentium 4",           "Intel Xeon"},
        {"Intel(R) Xeon(TM) CPU 3.20GHz",                 "Intel Pentium Extreme Edition 940", "Intel Xeon"}, // another series' number
        {"Intel(R) Xeon(TM) CPU 3.20GHz",                 "Intel Xeon MP 7120N",       "Intel Xeon MP 7120N"},
        {"Intel(R) Celeron(R) D CPU 3.06GHz",             "Intel Celeron 347",         "Intel Celeron D 347"},   // the family's number stays
        {"Intel(R) Celeron(R) D CPU 3.06GHz",             "Intel Celeron",             "Intel Celeron D"},
        {"Intel(R) Xeon(R) CPU @ 0000 @ 1.87GHz",         "Intel Xeon E5502",          "Intel Xeon E5502"},
        {"Intel(R) Xeon(R) CPU 0000 @ 1.87GHz",           "Intel Core i7",             "Intel Core i7"},         // zeros: no model
        {"AMD Opteron(tm) 8-Core Processor",              "AMD K10",                   "AMD K10"},               // a core count
        {"AMD Athlon XP (Palomin\x7f?00+",                "AMD Athlon XP",             "AMD Athlon XP"},         // bytes no maker writes
        {"",                                              "Intel Processor",           "Intel Processor"},
        {"Xeon",                                          "Intel Xeon",                "Intel Xeon"},
        {"Xeon - -- 8",                                   "Intel Xeon",                "Intel Xeon"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.brand);
        CCPUThread t;
        t.SetBrandString(c.brand);
        t.SetName(c.name);
        ApplyBrandNumber(&t, kRows);
        EXPECT_STREQ(t.name, c.want);
    }
    char out[8];
    constexpr int kCount = static_cast<int>(sizeof kRows / sizeof kRows[0]);
    EXPECT_FALSE(BrandModelNumber(nullptr, kRows, kCount, out, sizeof out));
    EXPECT_STREQ(out, "");
    // The number is cut to the buffer it is copied into.
    EXPECT_TRUE(BrandModelNumber("Intel(R) Xeon(R) CPU E5-2696 v4 @ 2.20GHz", kRows, kCount, out, sizeof out));
    EXPECT_STREQ(out, "E5-2696");
    // A brand string filled to its end with one word of digits.
    const std::string longest = "Intel Xeon " + std::string(116, '7');
    CCPUThread t;
    t.SetBrandString(longest.c_str());
    t.SetName("Intel Xeon");
    ApplyBrandNumber(&t, kRows);
    EXPECT_EQ(std::string(t.name), "Intel Xeon " + std::string(116, '7'));
    // A number that does not fit behind its series leaves the name whole.
    t.SetBrandString(("i7-" + std::string(124, '4')).c_str());
    t.SetName("Intel Core i7");
    ApplyBrandNumber(&t, kRows);
    EXPECT_STREQ(t.name, "Intel Core i7");
}

}  // namespace
