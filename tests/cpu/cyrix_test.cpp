// The Cyrix line through its configuration registers at ports 0x22/0x23:
// a simulated register file with DIR0 and DIR1 (or without them, CCR3 and
// perhaps CCR2 fixed), as the Cyrix, National Semiconductor and Texas
// Instruments data sheets describe it; the public dumps of the processors
// that have the identification instruction.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/sim/chips.h"
#include "sdk/core/regspace.h"
#include "sdk/core/root.h"
#include "sdk/core/request.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/cyrix_infos.h"
#include "tests/cpu/bound.h"
#include "tests/cpu/cpuid_tool.h"
#include "tests/cpu/identified.h"
#include "tests/cpu/made_dump.h"
#include "tests/support/sim_machine.h"

namespace {

using cputest::CpuidLine;

// The register file at 0x22/0x23: CCR0, CCR2, CCR3 and, when `dir0` is
// not negative, DIR0 and DIR1; `fixed` lists the indices that take no
// write. CCR3's MAPEN bits open the extended registers, of which nothing
// here needs one.
std::string Registers(int ccr0, int dir0, int dir1, const char* fixed) {
    char text[512];
    std::string dirs;
    if (dir0 >= 0) {
        char d[64];
        std::snprintf(d, sizeof d, R"(, "0xFE": "%d", "0xFF": "%d")", dir0, dir1);
        dirs = d;
    }
    std::snprintf(text, sizeof text,
                  R"("chips": [{"kind": "gated_indexed", "index_port": "0x22", "data_port": "0x23",
                      "gate": {"index": "0xC3", "mask": "0x10", "value": "0x10"},
                      "registers": {"0xC0": "%d", "0xC2": "0x12", "0xC3": "0x02"%s}, "read_only": [%s]}])",
                  ccr0, dirs.c_str(), fixed);
    return text;
}

std::string CyrixLeaves(uint32_t signature) {
    return CpuidLine(0, 1, 0x69727943, 0x64616574, 0x736E4978) + CpuidLine(1, signature, 0, 0, 0x00000001);
}

struct Seen : cputest::Identified {
    int dir0 = -1;
};

machine::sim::SimPortSpace* Ports(simtest::SimMachine& sim) {
    return dynamic_cast<machine::sim::SimPortSpace*>(sim.Machine().ports.get());
}

Seen Identify(simtest::SimMachine& sim) {
    Seen s;
    int dir0 = -1;
    static_cast<cputest::Identified&>(s) = cputest::IdentifyFirst(sim, [&](CCPUThread& r) {
        if (auto* c = dynamic_cast<Cyrix_CPU_Infos*>(r.GetVendorInfos())) dir0 = c->dir0;
    });
    s.dir0 = dir0;
    return s;
}

Seen IdentifyCpuid(const std::string& cpuid, const std::string& chips) {
    simtest::SimMachine sim("{" + chips + "}", {{"cpuid.txt", cpuid}});
    return Identify(sim);
}

TEST(CyrixParts, NamedByTheirIdentificationRegisters) {
    struct Case {
        int dir0, dir1;
        const char* name;
        const char* codeName;
        const char* revision;
        CPU_CLASS classCode;
        float technology, multiplier;
        int package, l1;
    };
    const Case cases[] = {
        // DIR0 DIR1  name                          code    rev     class      tech   mult  package  L1
        {0x1B, 0x36, "Cyrix Cx486DX4",              "M7",   "v4.6", 0x4000404, 0.65f, 2.0f, 0x1002A, 8},
        {0x1B, 0xB6, "Texas Instruments Ti486DX4",  "M7",   "v4.6", 0x4000407, 0.65f, 2.0f, 0x1002A, 8},
        {0x1B, 0x32, "Cyrix Cx486DX2",              "M7",   "v4.2", 0x4000403, 0.65f, 2.0f, 0x1002A, 8},
        {0x1F, 0x31, "Cyrix Cx486DX4",              "M7",   "v4.1", 0x4000404, 0.65f, 3.0f, 0x1002A, 8},
        {0x1A, 0x80, "Texas Instruments Ti486DX",   "M6",   "",     0x4000405, 0.65f, 1.0f, 0x1002A, 8},
        {0x05, 0x00, "Cyrix Cx486DRx",              "",     "",     0x4000400, 1.0f,  1.0f, 0x10068, 1},
        {0x14, 0x00, "Cyrix Cx486Se",               "M5",   "B",    0x4000401, -1.0f, 1.0f, 0x1002A, 2},
        {0x2B, 0x00, "Cyrix 5x86-P",                "M1sc", "",     0x4000500, 0.65f, 2.0f, 0x1002A, 16},
        {0x31, 0x22, "Cyrix 6x86L",                 "M1L",  "v4.0", 0x4000601, 0.35f, 2.0f, 0x10004, 16},
        {0x35, 0x15, "Cyrix 6x86",                  "M1",   "v2.5", 0x4000600, 0.65f, 3.0f, 0x10004, 16},
        {0x45, 0x53, "Cyrix MediaGX GXm",           "GX",   "",     0x4000602, 0.35f, 5.0f, -1,      -1},
        {0x44, 0x84, "Cyrix MediaGX GX1",           "GX",   "",     0x4000602, 0.18f, 9.0f, 0x10004, -1},
        {0x52, 0x08, "Cyrix MII",                   "M2",   "",     0x4000604, 0.35f, 2.5f, 0x10004, 64},
        {0x53, 0x05, "Cyrix 6x86MX",                "M2",   "",     0x4000603, 0.35f, 3.0f, 0x10004, 64},
        {0x85, 0x00, "VIA Cyrix III",               "",     "",     0x8000800, 0.18f, -1.0f, -1,     -1},
        // A DIR0 without a row names nothing beyond the vendor.
        {0x60, 0x00, "Cyrix Processor",             "",     "",     0x4000000, -1.0f, -1.0f, -1,     -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen s = IdentifyCpuid(CyrixLeaves(0x520), Registers(0, c.dir0, c.dir1, ""));
        EXPECT_EQ(s.dir0, c.dir0);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.codeName, c.codeName);
        EXPECT_EQ(s.revision, c.revision);
        EXPECT_EQ(s.classCode, c.classCode) << std::hex << s.classCode;
        EXPECT_FLOAT_EQ(s.technology, c.technology);
        EXPECT_FLOAT_EQ(s.multiplier, c.multiplier);
        EXPECT_EQ(s.package, c.package);
        EXPECT_EQ(s.l1.size, c.l1);
    }
}

// Index and data writes and reads at 0x22/0x23 as (write, index, value).
struct Step {
    bool write;
    int index, value;
    bool operator==(const Step& o) const { return write == o.write && index == o.index && value == o.value; }
};
std::ostream& operator<<(std::ostream& o, const Step& s) {
    return o << (s.write ? "W" : "R") << std::hex << s.index << "=" << s.value;
}
std::vector<Step> Steps(const std::vector<machine::sim::PortAccess>& log) {
    std::vector<Step> out;
    int index = -1;
    for (const auto& a : log) {
        if (a.port == 0x22 && a.write) index = static_cast<int>(a.value & 0xFF);
        if (a.port == 0x23) out.push_back({a.write, index, static_cast<int>(a.value & 0xFF)});
    }
    return out;
}

// Each probe puts back what it changed: CCR3 on a part with identification
// registers, CCR2 on one without them. A part with the identification
// instruction is never of the generations without DIR0: a CCR3 that keeps
// no write ends its probe before CCR2 is touched.
TEST(CyrixParts, ProbesRestoreCCR3AndCCR2) {
    const std::string noCpuid = R"("cpu": {"identification_instruction": false, "division": "keeps-flags"}, )";
    struct Case {
        const char* what;
        bool cpuid;
        int dir0;
        const char* fixed;
        std::vector<Step> expected;
    };
    const Case cases[] = {
        {"identification registers", true, 0x31, "",
         {{false, 0xC3, 0x02}, {true, 0xC3, 0x82}, {false, 0xC0, 0x00}, {false, 0xC3, 0x82}, {true, 0xC3, 0x02},
          {false, 0xFE, 0x31}, {false, 0xFF, 0x22}}},
        {"no registers, CCR2 writable", false, -1, R"("0xC3")",
         {{false, 0xC3, 0x02}, {true, 0xC3, 0x82}, {false, 0xC0, 0x00}, {false, 0xC3, 0x02}, {false, 0xC2, 0x12},
          {true, 0xC2, 0x16}, {false, 0xC0, 0x00}, {false, 0xC2, 0x16}, {true, 0xC2, 0x12}}},
        {"no registers, CCR2 fixed", false, -1, R"("0xC3", "0xC2")",
         {{false, 0xC3, 0x02}, {true, 0xC3, 0x82}, {false, 0xC0, 0x00}, {false, 0xC3, 0x02}, {false, 0xC2, 0x12},
          {true, 0xC2, 0x16}, {false, 0xC0, 0x00}, {false, 0xC2, 0x12}}},
        {"identification instruction, CCR3 and CCR2 fixed", true, -1, R"("0xC3", "0xC2")",
         {{false, 0xC3, 0x02}, {true, 0xC3, 0x82}, {false, 0xC0, 0x00}, {false, 0xC3, 0x02}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string registers = Registers(0, c.dir0, 0x22, c.fixed);
        std::map<std::string, std::string> files;
        if (c.cpuid) files["cpuid.txt"] = CyrixLeaves(0x520);
        simtest::SimMachine sim("{" + (c.cpuid ? std::string() : noCpuid) + registers + "}", files);
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        ASSERT_TRUE(sim.StartDriver()) << sim.Error();
        Ports(sim)->SetLogging(true);
        ASSERT_TRUE(cputest::OnIdentified(0, [](CCPUThread&) {}));
        EXPECT_EQ(Steps(Ports(sim)->TakeLog()), c.expected) << "one probe for the identification and the caches";
        for (int index : {0xC2, 0xC3}) {
            uint32_t v = 0;
            ASSERT_TRUE(Ports(sim)->Write(0x22, 1, static_cast<uint32_t>(index)));
            ASSERT_TRUE(Ports(sim)->Read(0x23, 1, &v));
            EXPECT_EQ(v, index == 0xC3 ? 0x02u : 0x12u);
        }
    }
}

// The index port's register space with a fault: every read of
// `failIndex` after the first `failAfter` fails (-1: every read of every
// index), and writes to `dropIndex` are taken and dropped (-2: every write
// is refused).
class FaultySpace : public CRegisterSpace {
public:
    FaultySpace() : CRegisterSpace(nullptr, REGSPACE_LPC, 0, 0) {}
    int GetAddressHigh() override { return 0; }
    int GetBase() override { return 0x22; }
    int Process(CIORequest* r) override {
        const int i = r->index & 0xFF;
        if (r->code == REQUEST_WRITE_BYTE) {
            if (dropIndex == -2) return 0;
            writes.push_back({true, i, r->value & 0xFF});
            if (i != dropIndex) registers[i] = static_cast<uint8_t>(r->value);
            return 1;
        }
        if (failIndex == -1 || (i == failIndex && ++reads[i] > failAfter)) return 0;
        r->value = registers[i];
        return 1;
    }
    int failIndex = -2, failAfter = 0, dropIndex = -1;
    uint8_t registers[256] = {};
    int reads[256] = {};
    std::vector<Step> writes;
};

// ReadDeviceId on a space of our own.
struct Probe {
    FaultySpace space;
    Cyrix_CPU_Infos infos;
    Probe() {
        infos.space = &space;
        infos.request = new CLPCRequest;
    }
    ~Probe() { infos.space = nullptr; }
};

TEST(CyrixParts, AFailedReadBackCountsAsWritableAndIsPutBack) {
    Probe dir;
    dir.space.registers[0xC3] = 0x02;
    dir.space.registers[0xFE] = 0x31;
    dir.space.registers[0xFF] = 0x22;
    dir.space.failIndex = 0xC3;
    dir.space.failAfter = 1;  // the read-back after the inverting write fails
    dir.infos.ReadDeviceId();
    EXPECT_EQ(dir.infos.dir0, 0x31);
    EXPECT_EQ(dir.infos.dir1, 0x22);
    const std::vector<Step> back = {{true, 0xC3, 0x82}, {true, 0xC3, 0x02}};
    EXPECT_EQ(dir.space.writes, back);
    EXPECT_EQ(dir.space.registers[0xC3], 0x02);

    // The same for CCR2 on a part without identification registers.
    Probe noDir;
    noDir.space.registers[0xC2] = 0x12;
    noDir.space.dropIndex = 0xC3;
    noDir.space.failIndex = 0xC2;
    noDir.space.failAfter = 1;
    noDir.infos.ReadDeviceId();
    EXPECT_EQ(noDir.infos.dir0, Cyrix_CPU_Infos::kNoDirWritableCCR2);
    EXPECT_EQ(noDir.space.writes.back(), (Step{true, 0xC2, 0x12}));
    EXPECT_EQ(noDir.space.registers[0xC2], 0x12);
}

TEST(CyrixParts, RefusedWritesAndFailedReadsLeaveThePartUnread) {
    Probe refused;
    refused.space.dropIndex = -2;
    refused.infos.ReadDeviceId();
    EXPECT_EQ(refused.infos.dir0, Cyrix_CPU_Infos::kUnread) << "a refused write tells nothing";
    Probe failed;
    failed.space.failIndex = -1;
    failed.infos.ReadDeviceId();
    EXPECT_EQ(failed.infos.dir0, Cyrix_CPU_Infos::kUnread);
    EXPECT_TRUE(failed.space.writes.empty());
}

// A machine whose index port fails every access: the part is named by its
// family and model.
Seen IdentifyWithFailingPorts(const std::string& cpuid) {
    Seen s;
    simtest::SimMachine sim("{}", {{"cpuid.txt", cpuid}});
    EXPECT_TRUE(sim.Loaded()) << sim.Error();
    if (!sim.Loaded()) return s;
    auto* space = new FaultySpace;
    space->failIndex = -1;
    space->dropIndex = -2;
    ZARVOSDK::GetInstance()->GetRegisterSpaces()->Add(space);  // the root owns it
    return Identify(sim);
}

// The parts without the identification instruction: a 486 whose division
// keeps the flags, on Windows 98, whose driver probes the bus width and the
// cache size.
TEST(CyrixParts, WithoutIdentificationRegistersByCCR2CacheAndBus) {
    char dir[] = "/tmp/kelo-cyrix-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    auto profile = [&](int ccr0, const char* fixed, const char* probes) {
        return std::string(R"({"environment": {"platform": "9x", "major": 4, "minor": 10, "arch": "x86", "temp_dir": ")") +
               dir + R"("}, "cpu": {"identification_instruction": false, "division": "keeps-flags", )" + probes + "}, " +
               Registers(ccr0, -1, 0, fixed) + "}";
    };
    struct Case {
        const char* what;
        int ccr0;
        const char* fixed;
        const char* probes;
        const char* name;
        const char* revision;
        CPU_CLASS classCode;
        int package, l1, l1Ways;
        float multiplier;
    };
    const Case cases[] = {
        {"CCR2 writable", 0, R"("0xC3")", R"("bus_width": 32)", "Cyrix Cx486S", "A", 0x4000401, 0x1002A, 2, 2, 1.0f},
        {"8 KB, 32-bit bus, doubled", 0x40, R"("0xC3", "0xC2")", R"("bus_width": 32, "cache_kb": 8)",
         "Texas Instruments Ti486SXL2", "", 0x4000405, 0x10068, 8, 2, 2.0f},
        {"8 KB, 16-bit bus", 0, R"("0xC3", "0xC2")", R"("bus_width": 16, "cache_kb": 8)", "Texas Instruments Ti486SXLC", "",
         0x4000405, -1, 8, 2, 1.0f},
        {"8 KB, no bus answer", 0x40, R"("0xC3", "0xC2")", R"("cache_kb": 8)", "Texas Instruments Ti486SXL2/SXLC2", "",
         0x4000405, -1, 8, 2, 2.0f},
        {"1 KB, 32-bit bus", 0x40, R"("0xC3", "0xC2")", R"("bus_width": 32, "cache_kb": 1)", "Cyrix Cx486DLC", "", 0x4000400,
         0x10068, 1, 1, 1.0f},
        {"no probe answers", 0, R"("0xC3", "0xC2")", R"("fpu": "present")", "Cyrix Cx486SLC/DLC", "", 0x4000400, -1, 1, 2,
         1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simtest::SimMachine sim(profile(c.ccr0, c.fixed, c.probes));
        Seen s = Identify(sim);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.revision, c.revision);
        EXPECT_EQ(s.classCode, c.classCode) << std::hex << s.classCode;
        EXPECT_EQ(s.package, c.package);
        EXPECT_EQ(s.l1.size, c.l1);
        EXPECT_EQ(s.l1.ways, c.l1Ways);
        EXPECT_FLOAT_EQ(s.multiplier, c.multiplier);
        EXPECT_FLOAT_EQ(s.aam, 17.0f);
    }
    std::filesystem::remove_all(dir);
}

// The public dumps, with the registers each part's data sheet gives it.
TEST(CyrixDumps, NamedFromLeavesAndRegisters) {
    struct Case {
        const char* file;  // under cpuid/instlatx64
        int dir0, dir1;
        const char* name;
        float multiplier;
        int l1;
    };
    const Case cases[] = {
        {"CyrixInstead/CyrixInstead0000540_MediaGXm_CPUID.txt", 0x44, 0x42, "Cyrix MediaGX", 7.0f, 16},
        {"CyrixInstead/CyrixInstead0000600_MII_CPUID.txt", 0x53, 0x08, "Cyrix MII", 3.0f, 64},
        {"CyrixInstead/CyrixInstead0000601_MII_CPUID.txt", 0x53, 0x08, "Cyrix MII", 3.0f, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string dump = simtest::FromFile(simtest::TestData(std::string("cpuid/instlatx64/") + c.file));
        Seen s = IdentifyCpuid(dump, Registers(0, c.dir0, c.dir1, ""));
        EXPECT_EQ(s.name, c.name);
        EXPECT_FLOAT_EQ(s.multiplier, c.multiplier);
        EXPECT_EQ(s.l1.size, c.l1);
    }
}

// The words of a name, split at blanks and slashes.
std::set<std::string> Words(const std::string& name) {
    std::set<std::string> out;
    std::string word;
    for (char ch : name + " ") {
        if (ch != ' ' && ch != '/') {
            word += ch;
        } else if (!word.empty()) {
            out.insert(word);
            word.clear();
        }
    }
    return out;
}

// Each dump alone, where the configuration registers do not answer: on a
// machine with nothing at 0x22/0x23 (reads all ones, writes kept nowhere)
// and behind an index port that fails every access. Every one of these
// parts has the identification instruction, which the generations without
// DIR0 lack, so the vendor string and the signature name it; no cache is
// made up from a DIR0 that was never read.
TEST(CyrixDumps, WithoutAnsweringRegistersNamedBySignature) {
    struct Case {
        const char* file;  // under cpuid/instlatx64
        const char* name;
        const char* codeName;
        CPU_CLASS classCode;
        int package, l1;
    };
    const Case cases[] = {
        // dump                                                  name                                         code  class      package  L1
        {"CyrixInstead/CyrixInstead0000530_6x86_CPUID.txt",      "Cyrix 6x86",                                "M1", 0x4000600, 0x10002, -1},
        {"CyrixInstead/CyrixInstead0000540_MediaGXm_CPUID.txt",  "Cyrix MediaGX",                             "GX", 0x4000602, 0x10002, 16},
        {"CyrixInstead/CyrixInstead0000600_MII_CPUID.txt",       "Cyrix 6x86MX/MII",                          "M2", 0x4000603, 0x10002, -1},
        {"CyrixInstead/CyrixInstead0000601_MII_CPUID.txt",       "Cyrix 6x86MX/MII",                          "M2", 0x4000603, 0x10002, -1},
        {"Geode_by_NSC/Geode_by_NSC0000540_Geode_GX1_CPUID.txt", "National Semiconductor Geode GX1/GXLV/GXm", "GX", 0x4000602, -1,      16},
        {"Geode_by_NSC/Geode_by_NSC0000552_Geode_GX2_CPUID.txt", "National Semiconductor Geode GX2",          "",   0x4000000, -1,      -1},
    };
    std::vector<std::string> raws;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = simtest::TestData(std::string("cpuid/instlatx64/") + c.file);
        raws.push_back(cputest::RawLeavesOfDump(path));
        const std::string dump = simtest::FromFile(path);
        simtest::SimMachine empty("{}", {{"cpuid.txt", dump}});
        for (const Seen& s : {Identify(empty), IdentifyWithFailingPorts(dump)}) {
            EXPECT_EQ(s.dir0, Cyrix_CPU_Infos::kUnread);
            EXPECT_EQ(s.name, c.name);
            EXPECT_EQ(s.codeName, c.codeName);
            EXPECT_EQ(s.classCode, c.classCode) << std::hex << s.classCode;
            EXPECT_EQ(s.package, c.package);
            EXPECT_EQ(s.l1.size, c.l1);
            EXPECT_FLOAT_EQ(s.multiplier, -1.0f);
        }
    }

    // The public identification tool's names: every word after its maker's
    // is our code name or a word of our name, but where the signature does
    // not fix what the tool names.
    struct Difference {
        const char* file;
        const char* word;  // the tool's
        const char* why;
    };
    const Difference differences[] = {
        {"CyrixInstead/CyrixInstead0000540_MediaGXm_CPUID.txt", "MediaGXm",
         "the GXm, GXLV and GX1 share 05-04; only DIR1 tells them apart"},
    };
    if (!cputest::CpuidToolInstalled()) GTEST_SKIP() << "cpuid is not installed";
    std::vector<cputest::CpuidNames> names;
    std::string error;
    ASSERT_TRUE(cputest::RunCpuidTool(raws, &names, &error)) << error;
    std::vector<bool> used(std::size(differences));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.file) + ": cpuid's \"" + names[i].synth + "\"");
        const std::string theirs = names[i].synth;
        const std::string maker = theirs.substr(0, theirs.find(' '));
        EXPECT_EQ(std::string(c.name).rfind(maker == "NSC" ? "National Semiconductor " : maker + " ", 0), 0u);
        std::set<std::string> ours = Words(c.name);
        ours.insert(c.codeName);
        for (const std::string& word : Words(theirs.substr(maker.size()))) {
            if (ours.count(word)) continue;
            bool named = false;
            for (size_t d = 0; d < std::size(differences); ++d)
                if (differences[d].file == std::string(c.file) && differences[d].word == word) named = used[d] = true;
            EXPECT_TRUE(named) << word << " is not in \"" << c.name << "\"";
        }
    }
    for (size_t d = 0; d < std::size(differences); ++d) EXPECT_TRUE(used[d]) << differences[d].file << ": no longer differs";
}

}  // namespace
