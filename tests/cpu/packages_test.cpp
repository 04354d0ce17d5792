// The package every public dump names, with the dump's MSR lines and
// without them, against a socket rule of this test's own: the makers'
// product pages state the socket of each desktop and server model, and the
// package of a mobile one, by the model number the brand string carries.
// The rule reads only the brand string, never the library's tables.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/core/root.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/intel_skylake.h"
#include "sdk/cpu/processor.h"
#include "tests/cpu/dump_edits.h"
#include "tests/cpu/made_dump.h"
#include "tests/support/processor_runner.h"
#include "tests/support/sim_machine.h"

namespace {

using cputest::EveryDump;
using cputest::ReadDump;
using cputest::WithBrand;
using cputest::WithoutMsrLines;

// ------------------------------------------------------------- the rule

struct Expected {
    enum Kind {
        Unknown,  // the rule states nothing
        Stated,   // a desktop or server part: it names `socket`
        Mobile,   // names `socket` when set, else no desktop or server socket
    } kind = Unknown;
    std::string socket;
};

Expected Stated(const char* socket) { return {Expected::Stated, socket}; }
Expected Mobile(const char* socket = "") { return {Expected::Mobile, socket}; }

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The brand in lower case, the marks dropped and blanks run together.
std::string Clean(const std::string& brand) {
    // Built piece by piece: g++ 12's Release build takes a replace in place
    // for an overlapping copy.
    const std::string lower = Lower(brand);
    std::string s;
    for (size_t at = 0; at < lower.size();) {
        const char* mark = lower.compare(at, 3, "(r)") == 0 ? "(r)" : lower.compare(at, 4, "(tm)") == 0 ? "(tm)" : nullptr;
        if (mark) {
            s += ' ';
            at += std::strlen(mark);
        } else {
            s += lower[at++];
        }
    }
    std::istringstream in(s);
    std::string out;
    for (std::string w; in >> w;) out += (out.empty() ? "" : " ") + w;
    return out;
}

// The word after `mark` ("i7-" gives "8700k"); empty when the brand lacks it.
std::string After(const std::string& s, const std::string& mark) {
    const size_t at = s.find(mark);
    if (at == std::string::npos) return "";
    size_t from = at + mark.size();
    while (from < s.size() && s[from] == ' ') ++from;
    const size_t to = s.find(' ', from);
    return s.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// A model number split into its digits and the letters behind them.
struct Number {
    std::string digits, suffix;
};
Number Split(const std::string& word) {
    Number n;
    size_t i = 0;
    while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) n.digits += word[i++];
    n.suffix = word.substr(i);
    return n;
}

bool OneOf(const std::string& s, std::initializer_list<const char*> set) {
    for (const char* e : set)
        if (s == e) return true;
    return false;
}

Expected AmdRule(const std::string& b) {
    if (b.find("epyc") != std::string::npos) {
        const Number n = Split(After(b, "epyc"));
        if (n.digits.size() != 4) return {};
        switch (n.digits[0]) {
            case '7': return Stated("Socket SP3 (4094)");   // 7001 to 7003
            case '9': return Stated("Socket SP5 (6096)");   // 9004, 9005
            case '8': return Stated("Socket SP6 (4844)");   // 8004
            case '4': return Stated("Socket AM5 (1718)");   // 4004, 4005
        }
        return {};
    }
    if (b.find("threadripper pro") != std::string::npos) {
        const char d = After(b, "threadripper pro")[0];
        if (d == '3' || d == '5') return Stated("Socket sWRX8 (4094)");
        if (d == '7' || d == '9') return Stated("Socket sTR5 (4844)");
        return {};
    }
    if (b.find("threadripper") != std::string::npos) {
        const char d = After(b, "threadripper")[0];
        if (d == '1' || d == '2') return Stated("Socket SP3r2 (4094)");  // TR4
        if (d == '3') return Stated("Socket sTRX4 (4094)");
        if (d == '7' || d == '9') return Stated("Socket sTR5 (4844)");
        return {};
    }
    if (b.find("ryzen ai max") != std::string::npos) return Mobile("Socket FP11");
    if (b.find("ryzen ai") != std::string::npos) return Mobile("Socket FP8");
    if (b.find("ryzen z") != std::string::npos) return Mobile();
    const std::string series = After(b, "ryzen");
    if (!OneOf(series, {"3", "5", "7", "9"})) return {};
    std::string word = After(b, "ryzen " + series);
    if (word == "pro") word = After(b, "pro");
    const Number n = Split(word);
    if (n.digits.size() != 4) return {};
    const char gen = n.digits[0];
    if (OneOf(n.suffix, {"", "x", "xt", "x3d", "g", "ge", "f", "gt", "e"})) {
        if (gen >= '1' && gen <= '5') return Stated("Socket AM4 (1331)");
        if (gen >= '7' && gen <= '9') return Stated("Socket AM5 (1718)");
        return {};
    }
    // Mobile: the HX parts of the desktop dies (Dragon Range, Fire Range)
    // on FL1, Raven Ridge and Picasso on FP5, Renoir to Barcelo on FP6,
    // Mendocino (the 7x20U) on FT6.
    if (gen >= '7' && gen <= '9' && n.suffix.rfind("hx", 0) == 0) return Mobile("Socket FL1");
    if (gen == '2' || gen == '3') return Mobile("Socket FP5");
    if (gen == '4' || gen == '5') return Mobile("Socket FP6");
    if (gen == '7' && n.digits[2] == '2' && n.suffix == "u") return Mobile("Socket FT6");
    return Mobile();
}

Expected CoreRule(const std::string& b) {
    std::string word;
    for (const char* mark : {"i3-", "i5-", "i7-", "i9-"})
        if (word.empty()) word = After(b, mark);
    const Number n = Split(word);
    const bool desktop = OneOf(n.suffix, {"", "k", "kf", "ks", "f", "t", "te", "e", "p"});
    const bool hedt = OneOf(n.suffix, {"x", "xe"});
    if (n.digits.size() == 4 && n.digits[0] >= '6' && n.digits[0] <= '9') {
        // Broadwell-E (6800K to 6950X) is of the generation before: this
        // rule starts at Skylake.
        if (n.digits[0] == '6' && n.digits[1] >= '8' && (desktop || hedt)) return {};
        if (hedt) return Stated("Socket 2066 LGA");
        if (desktop) return Stated("Socket 1151 LGA");
        if (OneOf(n.suffix, {"h", "hq", "hk"})) return Mobile("Socket 1440 FCBGA");
        return Mobile();
    }
    if (n.digits.size() == 5) {
        const int gen = std::stoi(n.digits.substr(0, 2));
        if (gen == 10 && hedt) return Stated("Socket 2066 LGA");
        if (desktop && (gen == 10 || gen == 11)) return Stated("Socket 1200 LGA");
        if (desktop && gen >= 12 && gen <= 14) return Stated("Socket 1700 LGA");
        if (gen == 10 && OneOf(n.suffix, {"h", "hk"})) return Mobile("Socket 1440 FCBGA");
        if (gen >= 12 && gen <= 14 && n.suffix == "hx") return Mobile("Socket 1964 FCBGA");
        if ((gen == 12 || gen == 13) && OneOf(n.suffix, {"h", "hk"})) return Mobile("Socket 1744 FCBGA");
        return gen >= 10 && gen <= 14 ? Mobile() : Expected{};
    }
    if (n.digits.size() == 4 && n.digits[0] == '1') {  // 1065G7, 1260P, 1365U
        const int gen = std::stoi(n.digits.substr(0, 2));
        if ((gen == 12 || gen == 13) && OneOf(n.suffix, {"p", "u"})) return Mobile("Socket 1744 FCBGA");
        return Mobile();
    }
    return {};
}

Expected UltraRule(const std::string& b) {
    const std::string series = After(b, "core ultra");
    const Number n = Split(After(b, "core ultra " + series));
    if (n.digits.size() != 3) return {};
    if (n.digits[0] == '2' && OneOf(n.suffix, {"", "k", "kf", "f", "t"})) return Stated("Socket 1851 LGA");
    if (n.digits[0] == '2' && n.suffix == "hx") return Mobile("Socket 2114 FCBGA");
    if (n.digits[0] == '2' && n.suffix == "v") return Mobile("Socket 2833 FCBGA");
    if (OneOf(n.suffix, {"h", "u"})) return Mobile("Socket 2049 FCBGA");  // 100H/U, 200H/U
    return Mobile();
}

Expected XeonRule(const std::string& b) {
    for (const char* tier : {"platinum", "gold", "silver", "bronze"}) {
        const Number n = Split(After(b, tier));
        if (n.digits.size() != 4) continue;
        if (std::string(tier) == "platinum" && n.digits[1] == '2' && n.digits[0] == '9') return {};  // BGA
        switch (n.digits[1]) {
            case '1':
            case '2': return Stated("Socket 3647 LGA");  // Skylake-SP, Cascade Lake
            case '3': return Stated("Socket 4189 LGA");  // Ice Lake-SP, Cooper Lake
            case '4':
            case '5': return Stated("Socket 4677 LGA");  // Sapphire and Emerald Rapids
        }
        return {};
    }
    if (b.find("xeon cpu max") != std::string::npos) return Stated("Socket 4677 LGA");
    for (const char* w : {"w3-", "w5-", "w7-", "w9-"}) {
        const std::string n = After(b, w);
        if (n.size() >= 4 && OneOf(n.substr(0, 2), {"24", "25", "34", "35"})) return Stated("Socket 4677 LGA");
    }
    const Number w = Split(After(b, "w-"));
    if (w.digits.size() == 4) {
        const std::string two = w.digits.substr(0, 2);
        if (OneOf(two, {"21", "22"})) return Stated("Socket 2066 LGA");
        if (OneOf(two, {"31", "32"})) return Stated("Socket 3647 LGA");
        if (two == "33") return Stated("Socket 4189 LGA");
        if (OneOf(two, {"12", "13"})) return Stated("Socket 1200 LGA");
        return {};
    }
    if (w.digits.size() == 5) return Mobile();  // W-11855M
    const Number e = Split(After(b, "e-"));
    if (e.digits.size() == 4 && e.digits[0] == '2') {
        if (e.suffix == "m") return Mobile();
        if (e.digits[1] == '1' || e.digits[1] == '2') return Stated("Socket 1151 LGA");
        if (e.digits[1] == '3') return Stated("Socket 1200 LGA");
        if (e.digits[1] == '4') return Stated("Socket 1700 LGA");
        return {};
    }
    const Number e3 = Split(After(b, "e3-"));
    if (e3.digits.size() == 4 && e3.digits.substr(0, 2) == "12" &&
        (b.find(" v5") != std::string::npos || b.find(" v6") != std::string::npos))
        return Stated("Socket 1151 LGA");
    // Xeon 6: the 6900 series on LGA 7529, the 6700 and 6500 series and
    // the Xeon 600 workstation parts (three digits) on LGA 4710.
    const Number six = Split(After(b, "xeon"));
    if (six.digits.size() == 4 && six.digits[0] == '6' && OneOf(six.suffix, {"p", "e"}))
        return Stated(six.digits[1] == '9' ? "Socket 7529 LGA" : "Socket 4710 LGA");
    if (six.digits.size() == 3 && six.digits[0] == '6') return Stated("Socket 4710 LGA");
    return {};
}

Expected SocketRule(const std::string& brand) {
    const std::string b = Clean(brand);
    if (b.find("eng sample") != std::string::npos || b.find("engineering sample") != std::string::npos) return {};
    if (b.rfind("amd ", 0) == 0) return AmdRule(b);
    if (b.find("intel") == std::string::npos) return {};
    if (b.find("xeon") != std::string::npos) return XeonRule(b);
    if (b.find("core ultra") != std::string::npos) return UltraRule(b);
    if (b.find("core") != std::string::npos) return CoreRule(b);
    return {};
}

// Every socket the rule states for a desktop or server part.
const std::set<std::string> kDesktopSockets = {
    "Socket AM4 (1331)", "Socket AM5 (1718)", "Socket SP3 (4094)", "Socket SP3r2 (4094)", "Socket sTRX4 (4094)",
    "Socket sWRX8 (4094)", "Socket SP5 (6096)", "Socket SP6 (4844)", "Socket sTR5 (4844)", "Socket 1151 LGA",
    "Socket 1200 LGA", "Socket 1700 LGA", "Socket 1851 LGA", "Socket 2066 LGA",
    "Socket 3647 LGA", "Socket 4189 LGA", "Socket 4677 LGA", "Socket 4710 LGA", "Socket 7529 LGA",
};

TEST(Packages, TheRuleReadsTheMakersModelNumbers) {
    const struct {
        const char* brand;
        Expected::Kind kind;
        const char* socket;
    } kCases[] = {
        {"AMD Ryzen 9 7950X 16-Core Processor",                 Expected::Stated,  "Socket AM5 (1718)"},
        {"AMD Ryzen 7 PRO 4750G with Radeon Graphics",          Expected::Stated,  "Socket AM4 (1331)"},
        {"AMD Ryzen 5 7520U with Radeon Graphics",              Expected::Mobile,  "Socket FT6"},
        {"AMD Ryzen 7 7735HS with Radeon Graphics",             Expected::Mobile,  ""},
        {"AMD Ryzen 9 7945HX 16-Core Processor",                Expected::Mobile,  "Socket FL1"},
        {"AMD EPYC 9654 96-Core Processor",                     Expected::Stated,  "Socket SP5 (6096)"},
        {"AMD EPYC 8534P 64-Core Processor",                    Expected::Stated,  "Socket SP6 (4844)"},
        {"AMD Ryzen Threadripper PRO 3955WX 16-Cores",          Expected::Stated,  "Socket sWRX8 (4094)"},
        {"AMD Ryzen Threadripper 7980X 64-Cores",               Expected::Stated,  "Socket sTR5 (4844)"},
        {"AMD Eng Sample: 100-000000059-17_N",                  Expected::Unknown, ""},
        {"13th Gen Intel(R) Core(TM) i9-13900K",                Expected::Stated,  "Socket 1700 LGA"},
        {"12th Gen Intel(R) Core(TM) i7-12800HX",               Expected::Mobile,  "Socket 1964 FCBGA"},
        {"Intel(R) Core(TM) i7-6850K CPU @ 3.60GHz",            Expected::Unknown, ""},
        {"Intel(R) Core(TM) i7-7740X CPU @ 4.30GHz",            Expected::Stated,  "Socket 2066 LGA"},
        {"Intel(R) Core(TM) i7-1065G7 CPU @ 1.30GHz",           Expected::Mobile,  ""},
        {"Intel(R) Core(TM) Ultra 9 285K",                      Expected::Stated,  "Socket 1851 LGA"},
        {"Intel(R) Xeon(R) Platinum 8351N CPU @ 2.40GHz",       Expected::Stated,  "Socket 4189 LGA"},
        {"INTEL(R) XEON(R) GOLD 5520+",                         Expected::Stated,  "Socket 4677 LGA"},
        {"Intel(R) Xeon(R) Platinum 9282 CPU @ 2.60GHz",        Expected::Unknown, ""},
        {"Intel(R) Xeon(R) 6980P",                              Expected::Stated,  "Socket 7529 LGA"},
        {"Intel(R) Xeon(R) 658X",                               Expected::Stated,  "Socket 4710 LGA"},
        {"Intel(R) Xeon(R) CPU E3-1230 v3 @ 3.30GHz",           Expected::Unknown, ""},
    };
    for (const auto& c : kCases) {
        const Expected e = SocketRule(c.brand);
        EXPECT_EQ(e.kind, c.kind) << c.brand;
        EXPECT_EQ(e.socket, c.socket) << c.brand;
    }
}

// ------------------------------------------------------------ the dumps

// The signature (EAX of leaves 1 and 0x80000001) changed in every
// processor's section, the other registers kept.
std::string WithSignature(const std::string& text, uint32_t signature) {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        unsigned leaf = 0;
        uint32_t r[4];
        if (std::sscanf(line.c_str(), "CPUID %8x: %8x-%8x-%8x-%8x", &leaf, &r[0], &r[1], &r[2], &r[3]) == 5 &&
            (leaf == 1 || leaf == 0x80000001u)) {
            line = cputest::CpuidLine(leaf, signature, r[1], r[2], r[3]);
            line.pop_back();
        }
        out += line + "\n";
    }
    return out;
}

// The package name the scan reports for the first processor of `text`
// alone on a `{}` machine, with the record's brand string.
struct Reported {
    std::string brand, package;
};
Reported ReportPackage(const std::string& text, const std::string& json = "{}") {
    Reported r;
    simtest::SimMachine sim(json, {{"cpuid.txt", text}});
    EXPECT_TRUE(sim.Loaded()) << sim.Error();
    if (!sim.Loaded()) return r;
    // The driver answers the MSR reads.
    EXPECT_TRUE(sim.StartDriver()) << sim.Error();
    {
        CCPUInterface cpu(0);
        EXPECT_EQ(cpu.Init(), 1);
        if (CProcessor* p = cpu.GetProcessor(0)) {
            r.brand = p->GetSpecification();
            r.package = p->GetPackage();
        }
    }
    ZARVOSDK::DeleteInstance();
    return r;
}

// Checks one reading of a dump against the rule; true when the socket or
// package the rule states is named.
bool Judge(const Reported& r, const char* how) {
    const Expected e = SocketRule(r.brand);
    switch (e.kind) {
        case Expected::Stated:
            EXPECT_EQ(r.package, e.socket) << how << ": [" << r.brand << "]";
            return r.package == e.socket;
        case Expected::Mobile:
            if (!e.socket.empty()) {
                EXPECT_EQ(r.package, e.socket) << how << ": [" << r.brand << "]";
                return r.package == e.socket;
            }
            EXPECT_EQ(kDesktopSockets.count(r.package), 0u) << how << ": [" << r.brand << "] " << r.package;
            return false;
        case Expected::Unknown:
            return false;
    }
    return false;
}

TEST(Packages, EveryDumpNamesTheSocketItsMakerStates) {
    const std::vector<std::string> files = EveryDump();
    ASSERT_GT(files.size(), 580u);
    // By kind: the parts, those named with the dumps' MSR lines, without.
    int parts[3] = {}, named[3] = {}, namedBare[3] = {}, withMsr = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const std::string text = ReadDump(path);
        const Reported r = ReportPackage(text);
        bool hasMsr = false;
        const std::string bare = WithoutMsrLines(text, &hasMsr);
        withMsr += hasMsr;
        const Reported b = hasMsr ? ReportPackage(bare) : r;
        const Expected e = SocketRule(r.brand);
        const int kind = e.kind == Expected::Mobile && e.socket.empty() ? Expected::Unknown : e.kind;
        ++parts[kind];
        named[kind] += Judge(r, "with the dump's MSR lines");
        namedBare[kind] += Judge(b, "without MSR lines");
    }
    std::printf("dumps with MSR lines: %d\n", withMsr);
    for (int kind : {Expected::Stated, Expected::Mobile})
        std::printf("%s: %d; named with the dumps' MSR lines: %d, without them: %d\n",
                    kind == Expected::Stated ? "desktop and server parts whose maker states the socket"
                                             : "mobile parts whose maker names the package",
                    parts[kind], named[kind], namedBare[kind]);
    const int stated = parts[Expected::Stated];
    EXPECT_GT(stated, 90);
}

// Sibling brands and signatures on real dumps: the parts the dumps lack,
// and brands that leave the socket open.
TEST(Packages, SiblingsOnRealDumps) {
    const std::string kGenoa = simtest::TestData("cpuid/instlatx64/AuthenticAMD/AuthenticAMD0A10F11_K19_Genoa_02_CPUID.txt");
    const std::string kMilan = simtest::TestData("cpuid/instlatx64/AuthenticAMD/AuthenticAMD0A00F11_K19_Milan_02_CPUID.txt");
    const std::string kGraniteRidge =
        simtest::TestData("cpuid/instlatx64/AuthenticAMD/AuthenticAMD0B40F40_K20_GraniteRidge_03_CPUID.txt");
    const std::string kRaphael = simtest::TestData("cpuid/instlatx64/AuthenticAMD/AuthenticAMD0A60F12_K19_Raphael_01_CPUID.txt");
    const std::string kBergamo = simtest::TestData("cpuid/instlatx64/AuthenticAMD/AuthenticAMD0AA0F02_K19_Bergamo_04_CPUID.txt");
    const std::string kGranite = simtest::TestData("cpuid/instlatx64/GenuineIntel/GenuineIntel00A06D1_GraniteRapids_03_CPUID.txt");
    const std::string kRaptor = simtest::TestData("cpuid/instlatx64/GenuineIntel/GenuineIntel00B0671_RaptorLake_02_CPUID.txt");
    const std::string kMeteor = simtest::TestData("cpuid/instlatx64/GenuineIntel/GenuineIntel00A06A4_MeteorLake_09_CPUID.txt");
    const std::string kSkylakeX = simtest::TestData("cpuid/libcpuid/intel/x86-64/skylake/intel-core-i9-7900x-cpu.test");
    const struct {
        std::string dump;
        uint32_t signature;  // leaf 1 EAX; 0 keeps the dump's
        const char* brand;
        const char* package;
    } kCases[] = {
        // dump    signature    brand                                              package
        {kMilan,   0x00A00F82,  "AMD Ryzen Threadripper PRO 5995WX 64-Cores",      "Socket sWRX8 (4094)"},
        {kGenoa,   0x00A10F81,  "AMD Ryzen Threadripper 7980X 64-Cores",           "Socket sTR5 (4844)"},
        {kGenoa,   0x00A10F81,  "AMD Ryzen Threadripper PRO 7995WX 96-Cores",      "Socket sTR5 (4844)"},
        // A sample of that die: its package type is the server's.
        {kGenoa,   0x00A10F81,  "AMD Eng Sample: 100-000000453-40_Y",              ""},
        {kRaphael, 0,           "AMD Ryzen 9 7945HX 16-Core Processor",            "Socket FL1"},
        {kRaphael, 0,           "AMD Ryzen 5 7600 6-Core Processor",               "Socket AM5 (1718)"},
        {kGraniteRidge, 0,      "AMD Ryzen 9 9955HX 16-Core Processor",            "Socket FL1"},
        {kBergamo, 0,           "AMD EPYC 8534P 64-Core Processor",                "Socket SP6 (4844)"},
        {kBergamo, 0,           "AMD EPYC 9734 112-Core Processor",                "Socket SP5 (6096)"},
        {kBergamo, 0,           "AMD Eng Sample: 100-000000894-04",                ""},
        {kGranite, 0,           "Intel(R) Xeon(R) 6980P",                          "Socket 7529 LGA"},
        {kGranite, 0,           "Intel(R) Xeon(R) 6787P",                          "Socket 4710 LGA"},
        {kGranite, 0,           "Intel(R) Xeon(R) 698X",                           "Socket 4710 LGA"},
        {kGranite, 0,           "Genuine Intel(R) CPU 0000%@",                     ""},
        // Sierra Forest, of the Goldmont room, on the same platform's sockets.
        {kGranite, 0x000A06F3,  "Intel(R) Xeon(R) 6780E",                          "Socket 4710 LGA"},
        {kGranite, 0x000A06F3,  "Intel(R) Xeon(R) 6985E",                          "Socket 7529 LGA"},
        {kRaptor,  0,           "Intel(R) Core(TM) i9-14900HX",                    "Socket 1964 FCBGA"},
        {kMeteor,  0,           "Intel(R) Core(TM) Ultra 5 135U",                  "Socket 2049 FCBGA"},
        {kMeteor,  0,           "Genuine Intel(R) 0000",                           ""},
        {kRaptor,  0x000B06F2,  "13th Gen Intel(R) Core(TM) i5-13400F",            "Socket 1700 LGA"},
        {kSkylakeX, 0,          "Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz",        "Socket 3647 LGA"},
        {kSkylakeX, 0,          "Intel(R) Xeon(R) W-2295 CPU @ 3.00GHz",           "Socket 2066 LGA"},
        {kSkylakeX, 0,          "Intel(R) Xeon(R) Platinum 9282 CPU @ 2.60GHz",    ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.brand);
        std::string text = WithBrand(WithoutMsrLines(ReadDump(c.dump)), c.brand);
        if (c.signature) text = WithSignature(text, c.signature);
        const Reported r = ReportPackage(text);
        EXPECT_EQ(r.package, c.package);
        // With the dump's MSR lines the brand decides alike.
        if (!c.signature) {
            EXPECT_EQ(ReportPackage(WithBrand(ReadDump(c.dump), c.brand)).package, c.package);
        }
    }
}

// A platform id (MSR 0x17 bits 52:50) that the desktop and server dies
// share never outranks the brand: a Core X part off an X299 board (none is
// found on a machine without PCI) is not taken for an LGA 1151 one, nor
// one of platform id 0 for a Xeon Scalable.
TEST(Packages, ThePlatformIdNeverOutranksTheBrand) {
    const std::string kIntel = "cpuid/libcpuid/intel/x86-64/skylake/";
    const struct {
        const char* dump;  // under kIntel
        int platformId;
        const char* package;
    } kCases[] = {
        // dump                              platform id  package
        {"intel-core-i9-7900x-cpu.test",     1,           "Socket 2066 LGA"},
        {"intel-core-i9-7900x-cpu.test",     0,           "Socket 2066 LGA"},
        {"intel-core-i9-10980xe-cpu.test",   1,           "Socket 2066 LGA"},
        {"intel-core-i7-7740x-cpu.test",     1,           "Socket 2066 LGA"},
        {"intel-core-i7-7700k-cpu.test",     1,           "Socket 1151 LGA"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.dump) + " platform id " + std::to_string(c.platformId));
        char json[96];
        std::snprintf(json, sizeof json, R"({"cpu": {"msr": {"0x17": "0x%016llX"}}})",
                      static_cast<unsigned long long>(c.platformId) << 50);
        EXPECT_EQ(ReportPackage(ReadDump(simtest::TestData(kIntel + c.dump)), json).package, c.package);
    }
}

// The Xeon 6 models after Granite Rapids: Sierra Forest (0xAF) by its
// brand, Granite Rapids-D, Clearwater Forest and Grand Ridge of no socket
// the signature or brand fixes. Their package rows are read on the
// Granite Rapids dump with the record's model changed.
TEST(Packages, TheXeonSixModels) {
    const std::string kGranite = simtest::TestData("cpuid/instlatx64/GenuineIntel/GenuineIntel00A06D1_GraniteRapids_03_CPUID.txt");
    const struct {
        int model;
        const char* brand;
        int packageCode;
    } kCases[] = {
        // model brand                                 package
        {0xAF,   "Intel(R) Xeon(R) 6780E",             0x1007B},  // LGA 4710
        {0xAF,   "Intel(R) Xeon(R) 6766E",             0x1007B},
        {0xAF,   "Intel(R) Xeon(R) 6985E",             0x1007C},  // LGA 7529
        {0xAF,   "Genuine Intel(R) CPU 0000%@",        -1},
        {0xAE,   "Intel(R) Xeon(R) 6716P-B",           -1},
        {0xDD,   "Intel(R) Xeon(R) 6+ 6990E",          -1},
        {0xB6,   "Intel Atom(R) P5362 Processor",      -1},
        {0xCC,   "Intel(R) Core(TM) Ultra X9 388H",    -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.brand);
        cputest::OnCpuid<Intel_Skylake_Infos>(WithBrand(ReadDump(kGranite), c.brand), "{}",
                                              [&](CCPUThread& r, Intel_Skylake_Infos& f) {
                                                  r.model = c.model;
                                                  r.packageCode = -1;
                                                  f.ReadPackageCode(&r);
                                                  EXPECT_EQ(r.packageCode, c.packageCode);
                                              });
    }
}

}  // namespace
