// The AMD family objects 10h to 16h on the public dumps (their P-state and
// COFVID registers come with the instlatx64 dumps), on simulated nodes whose
// north-bridge registers follow AMD's public BIOS and kernel developer's
// guides of these families, and on hand-made records for the naming rules
// no dump reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/cpu.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/cpu/amd_k10.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/processor.h"
#include "tests/cpu/amd_node_machine.h"
#include "tests/cpu/bound.h"
#include "tests/support/processor_dumps.h"
#include "tests/cpu/libcpuid_expected.h"
#include "tests/cpu/one_package.h"
#include "tests/support/sim_machine.h"

namespace {

using amdnodetest::Dwords;
using amdnodetest::Layout;
using amdnodetest::Node;
using amdnodetest::NodeMachine;

// F3xE8 for a core count: bits 13:12 count cores - 1; six cores are bit 15
// with 1 (family 10h models above 7).
uint32_t CoresE8(int cores) { return cores == 6 ? (1u << 15 | 1u << 12) : static_cast<uint32_t>(cores - 1) << 12; }

struct Found {
    std::string name, codeName, revision;
    CPU_CLASS classCode = 0;
    int stock = -1, engineeringSample = -1, unlocked = -1, packageCode = -1, cores = -1, bus = -1;
    float top = -1, nominal = -1;
    bool family = false;
};

// Identifies processor 0 of the machine.
Found IdentifyFirst() {
    Found f;
    cputest::OnIdentified(0, [&](CCPUThread& r) {
        auto* k = dynamic_cast<CK10Infos*>(r.GetFamilyInfos());
        f.family = k != nullptr;
        f.name = r.name;
        f.codeName = r.codeName;
        f.revision = r.revision;
        f.classCode = r.classCode;
        f.stock = r.stockClock;
        f.engineeringSample = r.engineeringSample;
        f.packageCode = r.packageCode;
        f.cores = r.GetCoreCount();
        f.bus = r.ratedBusClock;
        if (k) {
            f.top = k->topMultiplier;
            f.nominal = k->nominalMultiplier;
        }
        if (auto* k10 = dynamic_cast<AMD_K10_Infos*>(k)) f.unlocked = k10->unlocked;
    });
    return f;
}

// The node functions of a family with the registers the dump's processor
// has: F3xE8 (cores) and F4x15C (boost states).
Layout WithNode(const std::string& dump, int firstId, int functions, int cores, int boostStates) {
    Layout l;
    l.cpuid = dump;
    if (firstId) {
        Node n{0, firstId, functions};
        if (cores > 0) n.regs[3][0xE8] = CoresE8(cores);
        if (boostStates >= 0) n.regs[4][0x15C] = static_cast<uint32_t>(boostStates) << 2;
        l.nodes = {n};
    }
    return l;
}

constexpr int kAny = -2;  // not checked

struct DumpRow {
    const char* file;  // under cpuid/; a bare name is in instlatx64/AuthenticAMD
    int nodeId;        // function 0 of the simulated node; 0: none
    int functions, cores, boostStates;
    const char* name;
    CPU_CLASS classCode;
    const char* codeName;
    const char* revision;
    int stock;  // kAny: not checked
    int engineeringSample, unlocked;
};

const DumpRow kDumpRows[] = {
    // file                                                   node    fn cores boost name                        class      code name        revision  stock  ES unlocked
    {"AuthenticAMD0100F21_K10_Barcelona_CPUID.txt",           0x1200, 5, 4,   -1, "AMD Opteron 2347 HE",        0x2004004, "Barcelona",     "DR-B1",  1900,  0, 0},
    {"AuthenticAMD0100F42_K10_Deneb_CPUID.txt",               0x1200, 5, 4,   -1, "AMD Phenom II X4 940",       0x2004009, "Deneb",         "RB-C2",  3000,  0, 1},
    {"AuthenticAMD0100F52_K10_Propus_CPUID_C3.txt",           0,      0, 0,   -1, "AMD K10",                    0x2004000, "",              "BL-C2",  kAny,  1, kAny},
    {"AuthenticAMD0100F62_K10_Sargas_CPUID.txt",              0,      0, 0,   -1, "AMD Sempron 140",            0x2004008, "Sargas",        "DA-C2",  2700,  0, kAny},
    {"AuthenticAMD0100F80_K10_Istanbul_CPUID.txt",            0x1200, 5, 6,   -1, "AMD Opteron 2431",           0x2004004, "Istanbul",      "HY-D0",  2400,  0, kAny},
    // Core performance boost: the COFVID ceiling is 3300 MHz, the nominal state 2800.
    {"AuthenticAMD0100FA0_K10_Thuban_CPUID.txt",              0x1200, 5, 6,   1,  "AMD Phenom II X6 1055T",     0x2004010, "Thuban",        "PH-E0",  2800,  0, kAny},
    // Without F4x15C (no node to read it from): the boost flag still puts
    // the 3300 MHz boost state first.
    {"AuthenticAMD0100FA0_K10_Thuban_CPUID.txt",              0,      0, 0,   -1, "AMD Phenom II X6 1055T",     0x2004010, "Thuban",        "PH-E0",  2800,  0, kAny},
    {"AuthenticAMD0300F10_K12_Llano_CPUID.txt",               0x1700, 5, 0,   0,  "AMD A8-3850",                0x2010000, "Llano",         "LN1-B0", 2900,  0, kAny},
    {"AuthenticAMD0500F10_K14_Bobcat_CPUID.txt",              0,      0, 0,   -1, "AMD E-350",                  0x2020000, "Zacate",        "ON-B0",  1600,  0, kAny},
    {"AuthenticAMD0600F01_K15_Bulldozer_CPUID.txt",           0,      0, 0,   -1, "AMD FX",                     0x2040001, "Zambezi",       "OR-A1",  kAny,  1, kAny},
    {"AuthenticAMD0600F12_K15_Interlagos_CPUID2.txt",         0,      0, 0,   -1, "AMD Opteron 6238",           0x2040002, "Interlagos",    "OR-B2",  kAny,  0, kAny},
    {"AuthenticAMD0600F20_K15_AbuDhabi_CPUID1.txt",           0,      0, 0,   -1, "AMD Opteron 6344",           0x2040002, "",              "OR-C0",  kAny,  0, kAny},
    {"AuthenticAMD0610F01_K15_Piledriver_CPUID2.txt",         0x1400, 6, 0,   2,  "AMD A10-5800K",              0x2040003, "Trinity",       "TN-A1",  3800,  0, kAny},
    {"AuthenticAMD0610F31_K15_Richland_CPUID.txt",            0x1400, 6, 0,   3,  "AMD A10-6800K",              0x2040009, "Richland",      "RL-A1",  4100,  0, kAny},
    {"AuthenticAMD0630F01_K15_BaldEagle_CPUID.txt",           0x141A, 6, 0,   3,  "AMD RX-427BB",               0x2040015, "Bald Eagle",    "KV-A1",  2700,  0, kAny},
    {"AuthenticAMD0630F81_K15_Godavari_CPUID.txt",            0,      0, 0,   -1, "AMD A8-7670K",               0x204000A, "Godavari",      "GV-A1",  kAny,  0, kAny},
    {"AuthenticAMD0660F01_K15_Carrizo_CPUID2.txt",            0,      0, 0,   -1, "AMD Opteron X3216",          0x2040000, "Carrizo",       "CZ-A1",  kAny,  0, kAny},
    {"AuthenticAMD0670F00_K15_StoneyRidge_CPUID.txt",         0,      0, 0,   -1, "AMD A9-9410",                0x2040017, "Stoney Ridge",  "ST-A0",  kAny,  0, kAny},
    {"AuthenticAMD0700F01_K16_Kabini2_CPUID.txt",             0,      0, 0,   -1, "AMD Athlon 5350",            0x2080006, "Kabini",        "KB-A1",  2050,  0, kAny},
    // The two-core GX-2 parts are Steppe Eagle, as the collections call them.
    // No node functions: the boost flag puts the 1400 MHz boost state first
    // and the stock clock on the 1200 MHz base state.
    {"AuthenticAMD0730F01_K16_SteppeEagle_CPUID.txt",         0,      0, 0,   -1, "AMD GX-212JC",               0x208000C, "Steppe Eagle",  "ML-A1",  1200,  0, kAny},
    {"libcpuid/amd/jaguar/amd-gx-212jc-soc-with-radeon-r2e-graphics.test", 0, 0, 0, -1, "AMD GX-212JC",         0x208000C, "Steppe Eagle",  "ML-A1",  kAny,  0, kAny},
    {"libcpuid/amd/jaguar/amd-gx-218gl-soc-with-radeon-r1e-graphics.test", 0, 0, 0, -1, "AMD GX-218GL",         0x208000C, "Steppe Eagle",  "ML-A1",  kAny,  0, kAny},
    {"libcpuid/amd/k10/amd-phenom-9850-quad-core-processor.test", 0,  0, 0,   -1, "AMD Phenom X4 9850",         0x2004001, "Agena",         "DR-B3",  kAny,  0, 0},
    {"libcpuid/amd/k10/amd-athlon-7750-dual-core-processor.test", 0,  0, 0,   -1, "AMD Athlon 7750",            0x2004007, "Kuma",          "DR-B3",  kAny,  0, kAny},
    {"libcpuid/amd/k10/amd-athlon-ii-x2-245-processor.test",  0,      0, 0,   -1, "AMD Athlon II X2 245",       0x200400B, "Regor",         "DA-C2",  kAny,  0, kAny},
    {"libcpuid/amd/k10/amd-phenom-ii-x3-710-processor.test",  0,      0, 0,   -1, "AMD Phenom II X3 710",       0x2004009, "Heka",          "RB-C2",  kAny,  0, kAny},
    {"libcpuid/amd/k10/amd-athlon-ii-x4-620-processor.test",  0,      0, 0,   -1, "AMD Athlon II X4 620",       0x200400C, "Propus",        "BL-C2",  kAny,  0, kAny},
    {"libcpuid/amd/k10/amd-opteron-processor-6168.test",      0,      0, 0,   -1, "AMD Opteron 6168",           0x2004004, "Magny-Cours",   "HY-D1",  kAny,  0, kAny},
    {"libcpuid/amd/k10/amd-e2-3000m-apu-with-radeon-hd-graphics.test", 0, 0, 0, -1, "AMD E2-3000M",             0x2010000, "Llano",         "LN1-B0", kAny,  0, kAny},
    {"libcpuid/amd/bobcat/amd-e-450-apu-with-radeon-hd-graphics.test", 0, 0, 0, -1, "AMD E-450",                0x2020000, "Zacate",        "ON-C0",  kAny,  0, kAny},
    {"libcpuid/amd/bobcat/amd-g-t56n-processor.test",         0,      0, 0,   -1, "AMD G-T56N",                 0x2020000, "Zacate",        "ON-B0",  kAny,  0, kAny},
    {"libcpuid/amd/jaguar/amd-a4-5000-apu-with-radeon-hd-graphics.test", 0, 0, 0, -1, "AMD A4-5000",            0x2080002, "Kabini",        "KB-A1",  kAny,  0, kAny},
    {"libcpuid/amd/jaguar/amd-a6-6310-apu-with-amd-radeon-r4-graphics.test", 0, 0, 0, -1, "AMD A6-6310",        0x2080001, "Mullins",       "ML-A1",  kAny,  0, kAny},
    {"libcpuid/amd/bulldozer/amd-fx-8350-eight-core-processor.test", 0, 0, 0, -1, "AMD FX-8350",                0x2040008, "Vishera",       "OR-C0",  kAny,  0, kAny},
};

TEST(K10Dumps, NameClassCodeNameRevisionAndStockClock) {
    for (const DumpRow& row : kDumpRows) {
        SCOPED_TRACE(row.file);
        NodeMachine m(WithNode(cputest::AmdDumpPath(row.file), row.nodeId, row.functions, row.cores, row.boostStates));
        ASSERT_TRUE(m.ready);
        const Found f = IdentifyFirst();
        ASSERT_TRUE(f.family);
        EXPECT_EQ(f.name, row.name);
        EXPECT_EQ(f.classCode, row.classCode) << std::hex << f.classCode;
        EXPECT_EQ(f.codeName, row.codeName);
        EXPECT_EQ(f.revision, row.revision);
        if (row.stock != kAny) {
            EXPECT_EQ(f.stock, row.stock);
        }
        EXPECT_EQ(f.engineeringSample, row.engineeringSample);
        if (row.unlocked != kAny) {
            EXPECT_EQ(f.unlocked, row.unlocked);
        }
    }
}

// The boost ceiling in COFVID is no stock clock, and the top and nominal
// multipliers count on the 100 MHz reference of the APU groups twice.
TEST(K10Dumps, TopAndNominalMultipliersAndTheBusClock) {
    struct Case {
        const char* file;
        int nodeId, functions, boostStates;
        float top, nominal;
        int bus;
    };
    const Case cases[] = {
        // file                                              node    fn boost top   nominal bus
        {"AuthenticAMD0100FA0_K10_Thuban_CPUID.txt",         0x1200, 5, 1,    16.5, 14,     200},
        // Core performance boost without a node: Pb0 first, P1 nominal.
        {"AuthenticAMD0100FA0_K10_Thuban_CPUID.txt",         0,      0, -1,   16.5, 14,     200},
        // A node whose F4x15C reads no boost state keeps P0 nominal.
        {"AuthenticAMD0100FA0_K10_Thuban_CPUID.txt",         0x1200, 5, 0,    16.5, 16.5,   200},
        {"AuthenticAMD0610F01_K15_Piledriver_CPUID2.txt",    0x1400, 6, 2,    42,   38,     100},
        {"AuthenticAMD0700F01_K16_Kabini2_CPUID.txt",        0,      0, -1,   20.5, 20.5,   100},
        // Core performance boost without a readable F4x15C: Pb0 first; a
        // node that says no boost state keeps P0 nominal.
        {"AuthenticAMD0730F01_K16_SteppeEagle_CPUID.txt",    0,      0, -1,   14,   12,     100},
        {"AuthenticAMD0730F01_K16_SteppeEagle_CPUID.txt",    0x1580, 6, 0,    14,   14,     100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.nodeId ? " with node" : " without node"));
        NodeMachine m(WithNode(simtest::TestData(std::string("cpuid/instlatx64/AuthenticAMD/") + c.file), c.nodeId,
                               c.functions, 0, c.boostStates));
        ASSERT_TRUE(m.ready);
        const Found f = IdentifyFirst();
        EXPECT_FLOAT_EQ(f.top, c.top);
        EXPECT_FLOAT_EQ(f.nominal, c.nominal);
        EXPECT_EQ(f.bus, c.bus);
    }
}

// A one-socket dump is one package with its cores and threads, through the
// processor interface as the scan runs it.
TEST(K10Dumps, OneSocketIsOnePackage) {
    std::vector<std::string> files;
    for (const char* d : {"cpuid/libcpuid/amd/k10", "cpuid/libcpuid/amd/bobcat", "cpuid/libcpuid/amd/jaguar",
                          "cpuid/libcpuid/amd/bulldozer"})
        cputest::ListFiles(simtest::TestData(d), ".test", &files);
    ASSERT_GT(files.size(), 40u);
    int checked = 0;
    for (const std::string& path : files) {
        const std::string name = path.substr(path.rfind('/') + 1);
        // Two packages: named so, or (2344 HE) known to be.
        if (name.find("-dual") != std::string::npos || name == "quad-core-amd-opteron-processor-2344-he.test") continue;
        SCOPED_TRACE(name);
        cputest::ExpectOnePackage(path);
        ++checked;
    }
    EXPECT_GT(checked, 30);
}

// Every family 10h to 16h dump of the libcpuid collection: the model number
// of the name is the one the brand string carries, and the code name is the
// collection's. The parts where they part are listed with the reason.
struct Disagreement {
    const char* file;
    bool name, codeName;  // which of the two is not compared
    const char* why;
};
constexpr Disagreement kDisagreements[] = {
    {"amd-c-50-processor.test",                             false, true,  "the netbook die (Ontario) is told by its graphics, which the dump's machine lacks"},
    {"amd-a10-8750-radeon-r7-12-compute-cores-4c+8g.test",  true,  false, "the Godavari rows have no A10-8750"},
    {"amd-a10-pro-7350b-r6-10-compute-cores-4c+6g.test",    false, true,  "package type 0 is taken for the embedded Bald Eagle; this is a mobile Kaveri"},
    {"amd-opteron-processor-6344-dual.test",                true,  true,  "the rows give the Abu Dhabi Opterons neither number nor code name"},
    {"amd-opteron-processor-6380.test",                     true,  true,  "the rows give the Abu Dhabi Opterons neither number nor code name"},
    {"amd-opteron-x3216-apu.test",                          true,  true,  "no row for the Toronto Opteron X3000"},
    {"amd-pro-a12-8870-r7-12-compute-cores-4c+8g.test",     false, true,  "AMD lists the PRO A12-8870 as Bristol Ridge; the collection says Carrizo"},
    {"amd-a6-6310-apu-with-amd-radeon-r4-graphics.test",    false, true,  "the rows do not tell the Beema parts of the die from Mullins"},
    {"amd-a8-6410-apu-with-amd-radeon-r5-graphics.test",    false, true,  "the rows do not tell the Beema parts of the die from Mullins"},
    {"amd-athlon-5350-apu-with-radeon-r3.test",             true,  false, "the AM1 parts are named by their stock clock, which the dump lacks"},
    {"amd-athlon-5370-apu-with-radeon-r3.test",             true,  false, "the AM1 parts are named by their stock clock, which the dump lacks"},
    {"amd-athlon-ii-p320-dual-core-processor.test",         true,  true,  "no row for the mobile Athlon II P320"},
    {"amd-opteron-processor-4176-he-dual.test",             true,  true,  "no row for the Lisbon Opteron 4100"},
    {"amd-phenom-ii-42-twkr-black-edition.test",            true,  false, "the TWKR part carries no model number; its brand fields read as an Opteron's"},
    {"amd-processor-model-unknown.test",                    true,  false, "the firmware's brand string names no model"},
};

TEST(K10Dumps, NamesAgreeWithTheBrandStringAndTheCollection) {
    std::vector<std::string> files;
    for (const char* d : {"cpuid/libcpuid/amd/k10", "cpuid/libcpuid/amd/bobcat", "cpuid/libcpuid/amd/jaguar",
                          "cpuid/libcpuid/amd/bulldozer"})
        cputest::ListFiles(simtest::TestData(d), ".test", &files);
    ASSERT_GT(files.size(), 60u);
    int names = 0, codeNames = 0;
    for (const std::string& path : files) {
        const std::string file = path.substr(path.rfind('/') + 1);
        SCOPED_TRACE(file);
        const Disagreement* known = nullptr;
        for (const Disagreement& d : kDisagreements)
            if (file == d.file) known = &d;
        NodeMachine m(WithNode(path, 0, 0, 0, -1));
        ASSERT_TRUE(m.ready);
        std::string brand;
        cputest::OnIdentified(0, [&](CCPUThread& r) { brand = cputest::Lower(r.brandString); });
        // "AMD FX(tm)-8350": the trade mark does not part the number.
        for (size_t tm; (tm = brand.find("(tm)")) != std::string::npos;) brand.erase(tm, 4);
        const Found f = IdentifyFirst();
        ASSERT_TRUE(f.family);
        if (!known || !known->name) {
            // The last word of the name with a digit in it: the model number.
            std::string number;
            size_t at = 0;
            while (at < f.name.size()) {
                const size_t end = std::min(f.name.find(' ', at), f.name.size());
                const std::string word = f.name.substr(at, end - at);
                if (word.find_first_of("0123456789") != std::string::npos) number = word;
                at = end + 1;
            }
            EXPECT_FALSE(number.empty()) << f.name;
            EXPECT_NE(brand.find(cputest::Lower(number)), std::string::npos) << f.name << " / " << brand;
            ++names;
        }
        if (!known || !known->codeName) {
            const std::string collection = cputest::ReadLibcpuidName(path).codeName;
            // "Agena/512K": the collection adds the cache to the code name.
            EXPECT_EQ(f.codeName, collection.substr(0, collection.find('/')));
            ++codeNames;
        }
    }
    EXPECT_GT(names, 45);
    EXPECT_GT(codeNames, 45);
}

}  // namespace
