// The Zen family objects (AMD families 17h and 19h, the Hygon Dhyana) on
// the public dumps, on hand-made records for the parts no dump holds, and on
// this machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/core/utils.h"
#include "sdk/cpu/amd_zen.h"
#include "sdk/cpu/cpu_thread.h"
#include "tests/cpu/bound.h"
#include "tests/cpu/libcpuid_expected.h"
#include "tests/support/sim_machine.h"

namespace {

// Holds a by-value snapshot of one identification. The texts are std::string copies, so a test can
// compare them after the callback that was handed the record has returned. A default-constructed
// Named means nothing was identified: empty texts, zen false, numbers at -1 or 0.
struct Named {
    std::string name, codeName, revision;
    CPU_CLASS classCode = 0;
    int packageCode = -1, cores = -1, logical = -1, nodes = -1;
    int engineeringSample = 0, unknownModel = 0;
    // Both fields start at -1. For a Zen part without an offset the rows below expect 0, so -1 in
    // tctlOffset shows that no Zen object filled it.
    float tdp = -1, tctlOffset = -1;
    double energyUnit = -1;
    bool zen = false;
};

// Flattens the record and its family object into one Named. The shared fields are copied for any
// processor; the three Zen fields depend on the cast below.
Named Fill(CCPUThread& record) {
    Named n;
    n.name = record.name;
    n.codeName = record.codeName;
    n.revision = record.revision;
    n.classCode = record.classCode;
    n.packageCode = record.packageCode;
    n.cores = record.GetCoreCount();
    n.logical = record.GetLogicalCount();
    n.nodes = record.nodesPerProcessor;
    n.engineeringSample = record.engineeringSample;
    n.unknownModel = record.unknownModel;
    n.tdp = record.tdp;
    // dynamic_cast gives null both for a null pointer and for an object of another class. In
    // either case zen stays false and tctlOffset and energyUnit keep their -1.
    if (auto* z = dynamic_cast<CZenInfos*>(record.GetFamilyInfos())) {
        n.zen = true;
        n.tctlOffset = z->tctlOffset;
        n.energyUnit = z->energyUnit;
    }
    return n;
}

// Identifies processor 0 of the current machine; what an AMD or Hygon
// processor was named, nothing for another vendor's.
Named IdentifyHere() {
    Named n;
    // Whether the callback ran is not checked here. If it did not, n is still the default Named
    // with zen false; the dump table and host tests assert on that flag, and the collection sweep
    // skips such a dump.
    cputest::OnIdentified(0, [&](CCPUThread& record) {
        const std::string vendor = record.vendorString;
        // The vendor text was put into a std::string above so that == compares characters; two
        // plain char pointers would be compared by address. For any other vendor n is left as
        // constructed.
        if (vendor == "AuthenticAMD" || vendor == "HygonGenuine") n = Fill(record);
    });
    return n;
}

// Simulates a machine from the dump alone, with an empty "{}" profile and without starting the
// driver, so the results come from CPUID data and the tables. The machine is a local that has to
// live until IdentifyHere has returned, because that function works on the current machine; the
// Named it yields owns its texts and survives the machine.
Named IdentifyDump(const std::string& path) {
    simtest::SimMachine sim("{}", {{"cpuid.txt", "@" + path}});
    // The ASSERT_ macros return without a value and cannot be used in a function that returns a
    // Named. The failure is therefore recorded with EXPECT_TRUE, and the next line leaves by hand
    // with a default Named.
    EXPECT_TRUE(sim.Loaded()) << sim.Error();
    if (!sim.Loaded()) return {};
    return IdentifyHere();
}

// Equal to the -1 defaults of Named. For packageCode it is a real expectation, compared like any
// other value; for nodes it switches the comparison off.
constexpr int kNone = -1;

// One dump and what identification must make of it. Core and logical counts have no column, since
// they are compared with the expected results stored in the libcpuid dumps themselves.
struct DumpRow {
    const char* file;  // under cpuid; a bare name is in instlatx64/AuthenticAMD
    const char* name;
    CPU_CLASS classCode;
    const char* codeName;
    const char* revision;
    int packageCode;  // kNone: left unknown
    float tdp;        // -1: none from the table
    float offset;     // 0: none
    int nodes;        // kNone: not checked
    int engineeringSample, unknownModel;
};

const DumpRow kDumpRows[] = {
    // file                                                                  name                               class      code name           revision  package  TDP  offset nodes ES unknown
    {"libcpuid/amd/zen/amd-ryzen-7-1800x-eight-core-processor.test",         "AMD Ryzen 7 1800X",               0x2100002, "Summit Ridge",     "ZP-B1",  0x10056, 95,  20,    kNone, 0, 0},
    // The maker rates the 2950X at 180 W; its Tctl reads 27 degrees high.
    {"libcpuid/amd/zen+/amd-ryzen-threadripper-2950x-16-core-processor.test", "AMD Ryzen Threadripper 2950X",    0x2100005, "Colfax",           "PiR-B2",  0x1005F, 180, 27,    2,     0, 0},
    {"libcpuid/amd/zen2/amd-ryzen-9-pro-3900-12-core-processor.test",        "AMD Ryzen 9 PRO 3900",            0x210000C, "Matisse",          "MTS-B0", 0x10056, 65,  0,     kNone, 0, 0},
    {"AuthenticAMD0800F11_K17_Zen_CPUID15_TR.txt",                           "AMD Ryzen Threadripper 1950X",    0x2100005, "Whitehaven",       "ZP-B1",  0x1005F, 180, 27,    2,     0, 0},
    // An engineering sample of eight cores: the package (AM4) names it.
    {"AuthenticAMD0800F00_K17_Zen_CPUID3.txt",                               "AMD Ryzen",                       0x2100001, "Summit Ridge",     "ZP-A0",  0x10056, -1,  0,     kNone, 1, 0},
    {"AuthenticAMD0810F10_K17_GreatHornedOwl_CPUID.txt",                     "AMD Ryzen Embedded V1605B",       0x2100007, "Great Horned Owl", "RV-B0",  0x1005A, -1,  0,     kNone, 0, 0},
    // The Ryzen 7 4800H: Renoir's mobile parts sit in Socket FP6.
    {"AuthenticAMD0860F01_K17_Renoir_CPUID2.txt",                            "AMD Ryzen 7 4800H",               0x2100008, "Renoir",           "A1",     0x1006E, -1,  0,     kNone, 0, 0},
    // The Fenghuang die of a console; its brand string is a part code whose
    // "2S" marks a sample.
    {"AuthenticAMD0850F00_K17_Zen_CPUID2.txt",                               "AMD Ryzen",                       0x2100001, "Fenghuang",        "",       kNone,   -1,  0,     kNone, 1, 0},
    {"AuthenticAMD0A20F10_K19_Vermeer_CPUID2.txt",                           "AMD Ryzen 9 5900X",               0x210000C, "Vermeer",          "B0",     0x10056, -1,  0,     kNone, 0, 0},
    // A number matches whole: "5800X" is not the 5800X3D's, and each X3D
    // part has its own.
    {"libcpuid/amd/zen3/amd-ryzen-7-5800x3d-8-core-processor.test",         "AMD Ryzen 7 5800X3D",             0x2100002, "Vermeer",          "B2",     0x10056, -1,  0,     kNone, 0, 0},
    {"libcpuid/amd/zen3/amd-ryzen-7-5700x3d-8-core-processor.test",         "AMD Ryzen 7 5700X3D",             0x2100002, "Vermeer",          "B2",     0x10056, -1,  0,     kNone, 0, 0},
    {"libcpuid/amd/zen3/amd-ryzen-5-5600x3d-6-core-processor.test",         "AMD Ryzen 5 5600X3D",             0x2100003, "Vermeer",          "B2",     0x10056, -1,  0,     kNone, 0, 0},
    {"libcpuid/amd/zen3/amd-ryzen-9-5950x-16-core-processor.test",          "AMD Ryzen 9 5950X",               0x210000C, "Vermeer",          "B0",     0x10056, -1,  0,     kNone, 0, 0},
    {"AuthenticAMD0A00F11_K19_Milan_02_CPUID.txt",                           "AMD EPYC 7763",                   0x2100006, "Milan",            "B1",     0x10058,   -1,  0,     kNone, 0, 0},
    {"instlatx64/HygonGenuine/HygonGenuine0900F02_Hygon_CPUID.txt",          "Hygon C86 3185",                  0x84000100,"Dhyana",           "A2",     kNone,   120, 0,     kNone, 0, 0},
    {"libcpuid/hygon/dhyana/hygon-c86-7185-32-core-processor.test",          "Hygon C86 7185",                  0x84000100,"Dhyana Plus",      "A1",     0x10058, -1,  0,     kNone, 0, 0},
};

// Dumps whose logical count the collection has wrong.
const char* const kMiscounted[] = {
    // leaf 1 and leaf 0xB give 16 logical processors; the collection lists 48
    "amd-ryzen-7-5800x3d-8-core-processor.test",
};

// Runs each row through a simulated machine of its own. SCOPED_TRACE adds the row's file to a
// failure message, which would otherwise point at the same source line for each row.
TEST(ZenDumps, NameClassCodeNameRevisionPackageAndTheTablesValues) {
    for (const DumpRow& row : kDumpRows) {
        SCOPED_TRACE(row.file);
        // AuthenticAMD0A20F10_K19_Vermeer_CPUID2.txt has no slash and becomes
        // instlatx64/AuthenticAMD/AuthenticAMD0A20F10_K19_Vermeer_CPUID2.txt, while a name
        // starting with libcpuid/ stays as it is. The explicit std::string is needed because two
        // char pointers cannot be added. The result is kept in rel, as its prefix is tested again
        // further down.
        std::string rel = std::strchr(row.file, '/') ? row.file : std::string("instlatx64/AuthenticAMD/") + row.file;
        const std::string path = simtest::TestData("cpuid/" + rel);
        Named n = IdentifyDump(path);
        // An ASSERT in the loop ends the whole test, so the rows after a part without a Zen object
        // are not run. The EXPECT checks below only record a failure and go on to the next field
        // or row.
        ASSERT_TRUE(n.zen);
        EXPECT_EQ(n.name, row.name);
        // std::hex affects only the number streamed into the failure message, where it matches the
        // way the table writes class codes.
        EXPECT_EQ(n.classCode, row.classCode) << std::hex << n.classCode;
        EXPECT_EQ(n.codeName, row.codeName);
        EXPECT_EQ(n.revision, row.revision);
        EXPECT_EQ(n.packageCode, row.packageCode) << std::hex << n.packageCode;
        EXPECT_FLOAT_EQ(n.tdp, row.tdp);
        EXPECT_FLOAT_EQ(n.tctlOffset, row.offset);
        // Only the two Threadripper rows give a node count, 2 each; the other rows hold kNone and
        // say nothing about nodes.
        if (row.nodes != kNone) {
            EXPECT_EQ(n.nodes, row.nodes);
        }
        EXPECT_EQ(n.engineeringSample, row.engineeringSample);
        EXPECT_EQ(n.unknownModel, row.unknownModel);
        // No driver here: the energy unit stays the one every Zen part has.
        EXPECT_DOUBLE_EQ(n.energyUnit, 1.0 / 65536.0);
        // The expected counts are read from the same file as the dump, and only for the libcpuid
        // rows. For the instlatx64 rows the core and logical counts go unchecked here.
        if (rel.starts_with("libcpuid/")) {
            cputest::LibcpuidExpected e = cputest::ReadLibcpuidExpected(path);
            ASSERT_TRUE(e.ok);
            EXPECT_EQ(n.cores, e.cores);
            bool miscounted = false;
            // The list holds bare file names while path is complete, hence ends_with. The |= keeps
            // an earlier match when later names of the list do not fit. A listed dump loses only
            // its logical comparison; its cores have already been compared above.
            for (const char* file : kMiscounted) miscounted |= path.ends_with(file);
            if (!miscounted) {
                EXPECT_EQ(n.logical, e.logical);
            }
        }
    }
}

// Every Zen dump of the collection: cores and logical processors per
// package agree with the collection, and every part is named.
TEST(ZenDumps, EveryZenDumpCountsItsCoresAndThreads) {
    // Counts the dumps that reached the end of the loop body, not the files found, so that skipped
    // files cannot make the test look busy.
    int checked = 0;
    for (const char* dir : {"cpuid/libcpuid/amd/zen", "cpuid/libcpuid/amd/zen2", "cpuid/libcpuid/amd/zen3",
                            "cpuid/libcpuid/hygon"}) {
        for (const std::string& path : simtest::TestDataFiles(dir, ".test")) {
            SCOPED_TRACE(path);
            bool hybrid = false;
            // The call must stay on the left of ||: it sets hybrid through the pointer, and the
            // right side reads it afterwards. A dump with a block shorter than 30, or one marked
            // hybrid, is passed over before any machine is simulated for it.
            if (cputest::ExpectedBlock(path, &hybrid).size() < 30 || hybrid) continue;
            cputest::LibcpuidExpected e = cputest::ReadLibcpuidExpected(path);
            // Without a positive core count there is nothing to compare with, so such a dump is
            // skipped and does not fail.
            if (!e.ok || e.cores <= 0) continue;
            Named n = IdentifyDump(path);
            if (!n.zen) continue;  // a later family
            EXPECT_EQ(n.cores, e.cores);
            bool miscounted = false;
            for (const char* file : kMiscounted) miscounted |= path.ends_with(file);
            if (!miscounted) {
                EXPECT_EQ(n.logical, e.logical);
            }
            EXPECT_FALSE(n.name.empty());
            ++checked;
        }
    }
    // If the directories were missing or the filters above skipped everything, the loop would pass
    // without testing anything. At least 21 dumps have to be checked for this test to succeed.
    EXPECT_GT(checked, 20);
}

// ------------------------------------------------------------ hand-made records

struct NamingCase {
    // One hand-made processor: the inputs from family to presetOffset, then the results Identify
    // must leave behind. The what text is used only as the trace of a failure.
    const char* what;
    int family, model, stepping, cores, packageType;
    const char* brand;
    float presetTdp, presetOffset;  // what the SMU gave (-1, 0: nothing)
    const char* name;
    CPU_CLASS classCode;
    const char* codeName;
    const char* revision;
    // Here -1 stands for an unknown TDP or TjMax, but a missing offset is 0. A TjMax is expected
    // in two rows only, 95 for the desktop 3400G and for the 4750G.
    float tdp, offset, tjMax;
    int unknownModel;
};

// Several rows differ in one input to show what decides a result. The 3400G brand with package
// type 2 gives the full name, 65 W and a TjMax of 95; with type 1 the same brand gives just "AMD
// Ryzen 5" and -1 for both. The "X before Y" rows use a brand containing a shorter number as well,
// so a table that tried 1700 ahead of 1700X would give the wrong name.
const NamingCase kNamingCases[] = {
    // what                          fam   model stp cores type brand                                            SMU TDP offset  name                                  class      code name      revision  TDP  offset TjMax unknown
    {"Naples top part",               0x17, 0x01, 2, 32, 4, "AMD EPYC 7601 32-Core Processor",                  -1, 0,   "AMD EPYC 7601",                      0x2100006, "Naples",      "ZP-B2",  180, 0,  -1, 0},
    {"7551P before 7551",             0x17, 0x01, 2, 32, 4, "AMD EPYC 7551P 32-Core Processor",                 -1, 0,   "AMD EPYC 7551P",                     0x2100006, "Naples",      "ZP-B2",  180, 0,  -1, 0},
    {"Naples without a table number", 0x17, 0x01, 2, 16, 4, "AMD EPYC 7301 16-Core Processor",                  -1, 0,   "AMD EPYC",                           0x2100006, "Naples",      "ZP-B2",  -1,  0,  -1, 0},
    {"1500X before 1500",             0x17, 0x01, 1, 4,  2, "AMD Ryzen 5 1500X Quad-Core Processor",            -1, 0,   "AMD Ryzen 5 1500X",                  0x2100003, "Summit Ridge","ZP-B1",  65,  0,  -1, 0},
    {"1700X before 1700",             0x17, 0x01, 1, 8,  2, "AMD Ryzen 7 1700X Eight-Core Processor",           -1, 0,   "AMD Ryzen 7 1700X",                  0x2100002, "Summit Ridge","ZP-B1",  95,  20, -1, 0},
    {"eight cores, no brand: AM4",    0x17, 0x01, 1, 8,  2, "AMD Eng Sample",                                   -1, 0,   "AMD Ryzen",                          0x2100001, "Summit Ridge","ZP-B1",  -1,  0,  -1, 0},
    {"eight cores, no brand, no type",0x17, 0x01, 1, 8,  0, "AMD Eng Sample",                                   -1, 0,   "AMD Ryzen",                          0x2100001, "",            "ZP-B1",  -1,  0,  -1, 0},
    // A sample whose count and brand name no die: its package type does.
    {"a sample in SP4",               0x17, 0x01, 2, 16, 1, "AMD Eng Sample",                                   -1, 0,   "AMD Ryzen",                          0x2100001, "Snowy Owl",   "ZP-B2",  -1,  0,  -1, 0},
    {"a sample in SP3",               0x17, 0x01, 2, 16, 4, "AMD Eng Sample",                                   -1, 0,   "AMD Ryzen",                          0x2100001, "Naples",      "ZP-B2",  -1,  0,  -1, 0},
    {"a sample in SP3r2",             0x17, 0x01, 1, 16, 7, "AMD Eng Sample",                                   -1, 0,   "AMD Ryzen",                          0x2100001, "Whitehaven",  "ZP-B1",  -1,  0,  -1, 0},
    {"SMU values win",                0x17, 0x01, 1, 16, 7, "AMD Ryzen Threadripper 1950X 16-Core Processor",   150, 30, "AMD Ryzen Threadripper 1950X",       0x2100005, "Whitehaven",  "ZP-B1",  150, 30, -1, 0},
    {"Picasso on a desktop socket",   0x17, 0x18, 1, 4,  2, "AMD Ryzen 5 3400G with Radeon Vega Graphics",      -1, 0,   "AMD Ryzen 5 3400G",                  0x2100003, "Picasso",     "B1",     65,  0,  95, 0},
    {"Picasso on another socket",     0x17, 0x18, 1, 4,  1, "AMD Ryzen 5 3400G with Radeon Vega Graphics",      -1, 0,   "AMD Ryzen 5",                        0x2100003, "Picasso",     "B1",     -1,  0,  -1, 0},
    {"dual-core Picasso is Dali",     0x17, 0x18, 1, 2,  2, "AMD Athlon Silver 3000G with Radeon Graphics",     -1, 0,   "AMD Athlon 3000G",                   0x210000B, "Dali",        "B1",     -1,  0,  -1, 0},
    {"Renoir 4750G tries on",         0x17, 0x60, 1, 8,  2, "AMD Ryzen 7 PRO 4750G with Radeon Graphics",       -1, 0,   "AMD Ryzen 7 PRO 4750G",              0x2100002, "Renoir",      "A1",     65,  0,  95, 0},
    {"Renoir Ryzen 9 mobile",         0x17, 0x60, 1, 8,  0, "AMD Ryzen 9 4900HS with Radeon Graphics",          -1, 0,   "AMD Ryzen 9 4900HS",                 0x210000D, "Renoir",      "A1",     35,  0,  -1, 0},
    {"Castle Peak with 28 cores",     0x17, 0x31, 0, 28, 7, "AMD Ryzen Threadripper 28-Core Processor",         -1, 0,   "AMD Ryzen Threadripper",             0x2100005, "Castle Peak", "SSP-B0", -1,  0,  -1, 0},
    {"Castle Peak PRO by cores",      0x17, 0x31, 0, 64, 7, "AMD Ryzen Threadripper PRO 3995WX 64-Cores",       -1, 0,   "AMD Ryzen Threadripper PRO 3995WX",  0x2100005, "Castle Peak", "SSP-B0", -1,  0,  -1, 0},
    {"Rome",                          0x17, 0x31, 0, 24, 4, "AMD EPYC 7402 24-Core Processor",                  -1, 0,   "AMD EPYC 7402",                      0x2100006, "Rome",        "SSP-B0", 180, 0,  -1, 0},
    {"Matisse XT before X",           0x17, 0x71, 0, 12, 2, "AMD Ryzen 9 3900XT 12-Core Processor",             -1, 0,   "AMD Ryzen 9 3900XT",                 0x210000C, "Matisse",     "MTS-B0", 105, 0,  -1, 0},
    {"Pinnacle Ridge",                0x17, 0x08, 2, 8,  2, "AMD Ryzen 7 2700X Eight-Core Processor",           -1, 0,   "AMD Ryzen 7 2700X",                  0x2100002, "Pinnacle Ridge","PiR-B2",105, 0, -1, 0},
    {"Colfax",                        0x17, 0x08, 2, 32, 7, "AMD Ryzen Threadripper 2990WX 32-Core Processor",  -1, 0,   "AMD Ryzen Threadripper 2990WX",      0x2100005, "Colfax",      "PiR-B2", 250, 27, -1, 0},
    {"unknown group 0xB0",            0x17, 0xB0, 0, 4,  2, "AMD Ryzen 5 Something",                            -1, 0,   "AMD Ryzen 5",                        0x2100003, "",            "",       -1,  0,  -1, 1},
    {"Cezanne",                       0x19, 0x50, 0, 8,  0, "AMD Ryzen 7 5800H with Radeon Graphics",           -1, 0,   "AMD Ryzen 7",                        0x2100002, "Cezanne",     "A0",     -1,  0,  -1, 0},
    // A number followed by more letters is another part.
    {"5800XT is not the 5800X",       0x19, 0x21, 0, 8,  2, "AMD Ryzen 7 5800XT 8-Core Processor",              -1, 0,   "AMD Ryzen 7",                        0x2100002, "Vermeer",     "B0",     -1,  0,  -1, 0},
    {"5800X at the brand's end",      0x19, 0x21, 0, 8,  2, "AMD Ryzen 7 5800X",                                -1, 0,   "AMD Ryzen 7 5800X",                  0x2100002, "Vermeer",     "B0",     -1,  0,  -1, 0},
};

// Calls Identify directly on a record filled by hand, without a simulated machine. Whatever
// Identify reads has to be set first: the record's numbers and brand, then the package type and
// offset of the Zen object.
TEST(ZenNaming, TheModelTablesFirstMatchAndTheSMUsValues) {
    for (const NamingCase& c : kNamingCases) {
        SCOPED_TRACE(c.what);
        // Record and Zen object are both created anew for each case, so no name, TDP or offset
        // carries over from the previous row.
        CCPUThread t;
        t.family = c.family;
        t.model = c.model;
        t.stepping = c.stepping;
        t.coresPerPackage = c.cores;
        t.SetBrandString(c.brand);
        // A TDP or offset present before Identify must survive it. The 1950X shows this: its dump
        // above ends with 180 W and 27 from the table, whereas the case preset to 150 W and 30
        // must still hold 150 and 30 afterwards. A preset of -1 and 0 leaves room for the table's
        // values.
        t.tdp = c.presetTdp;
        // The same class serves the rows of family 0x17 and those of family 0x19, such as Cezanne
        // and Vermeer.
        AMD_K17_Infos zen;
        zen.packageType = c.packageType;
        zen.tctlOffset = c.presetOffset;
        zen.Identify(&t);
        EXPECT_STREQ(t.name, c.name);
        EXPECT_EQ(t.classCode, c.classCode) << std::hex << t.classCode;
        // EXPECT_STREQ treats a null pointer and "" as different, so a part without a code name
        // must hold an empty text and not null.
        EXPECT_STREQ(t.codeName, c.codeName);
        EXPECT_STREQ(t.revision, c.revision);
        EXPECT_FLOAT_EQ(t.tdp, c.tdp);
        EXPECT_FLOAT_EQ(zen.tctlOffset, c.offset);
        EXPECT_FLOAT_EQ(t.tjMax, c.tjMax);
        // An unknown model is still named as far as its brand allows: the 0xB0 case sets this
        // flag, yet expects "AMD Ryzen 5" and its class, with an empty code name and revision.
        EXPECT_EQ(t.unknownModel, c.unknownModel);
    }
}

// Every model of the family is a Dhyana; the first model alone has its
// process, dies, numbers and steppings in the tables.
TEST(ZenNaming, HygonOnlyModelZeroGetsProcessAndNumber) {
    // Identifies the same record twice with the same object, changing only the model and the TDP
    // in between. The brand says 3185 both times, so the differences in name and revision come
    // from the model number alone.
    CCPUThread t;
    t.family = 0x18;
    t.model = 1;
    t.stepping = 2;
    t.coresPerPackage = 8;
    t.SetBrandString("Hygon C86 3185  8-core Processor");
    Hygon_C86_Infos hygon;
    hygon.Identify(&t);
    // Model 1 gets no number although the brand contains 3185, and the TDP stays at -1 although
    // the 3185 dump above ends with 120 W.
    EXPECT_STREQ(t.name, "Hygon C86");
    EXPECT_STREQ(t.codeName, "Dhyana");
    EXPECT_STREQ(t.revision, "");
    EXPECT_FLOAT_EQ(t.tdp, -1);
    EXPECT_FLOAT_EQ(t.technology, -1);

    // The second run must replace what the first one left: the name gains its number, and the
    // revision goes from empty to "A2" with the stepping still at 2.
    t.model = 0;
    t.tdp = 110;  // the SMU's
    hygon.Identify(&t);
    EXPECT_STREQ(t.name, "Hygon C86 3185");
    EXPECT_STREQ(t.codeName, "Dhyana");
    EXPECT_STREQ(t.revision, "A2");
    // The preset 110 must win over the 120 W that the dump of the same part gets when nothing is
    // preset.
    EXPECT_FLOAT_EQ(t.tdp, 110);
    EXPECT_EQ(t.classCode, CPU_CLASS_HYGON_C86);
}

// ------------------------------------------------------------ this machine

// What this machine's own leaves name, for the Zen server parts these
// tests meet as hosts (a cloud moves its machines between generations);
// other hosts are not checked. -1: any model or stepping.
struct HostRow {
    int family, model, stepping;
    const char* name;
    CPU_CLASS classCode;
    const char* codeName;
    const char* revision;  // null: not checked
    int packageCode;
};
// The first matching row wins, so an exact stepping has to stand before the -1 row of its model. A
// Milan of stepping 1 takes the first row and has its revision checked; one of stepping 0 falls
// through to the second, where the revision is null. Naples has no such fallback, so its other
// steppings are not checked.
const HostRow kHosts[] = {
    // family model stepping name        class      code name revision  package
    {  0x19,  0x01, 1,       "AMD EPYC", 0x2100006, "Milan",  "B1",     0x10058},
    {  0x19,  0x01, -1,      "AMD EPYC", 0x2100006, "Milan",  nullptr,  0x10058},
    {  0x19,  0x11, 1,       "AMD EPYC", 0x2100006, "Genoa",  "B1",     0x10074},
    {  0x19,  0x11, -1,      "AMD EPYC", 0x2100006, "Genoa",  nullptr,  0x10074},
    {  0x17,  0x01, 2,       "AMD EPYC", 0x2100006, "Naples", "ZP-B2",  0x10058},
    {  0x1A,  0x02, 1,       "AMD EPYC", 0x2100006, "Turin",  "C1",     0x10074},
    {  0x1A,  0x02, -1,      "AMD EPYC", 0x2100006, "Turin",  nullptr,  0x10074},
};

// Decodes the processor's identity here with its own arithmetic and compares the SDK's naming
// against the row it selects, so the expectation does not depend on the code under test for
// family, model and stepping.
TEST(ZenHost, ThisMachineIsNamedFromItsOwnLeaves) {
    IdentificationRegisters r;
    // The vendor text is 12 characters from three registers; the zeroed 13th byte ends the string
    // for strcmp.
    char vendor[13] = {};
    QueryIdentificationLeaf(&r, 0);
    // CPUID leaf 0 spreads the vendor text over EBX, EDX and ECX in that order, not
    // alphabetically. It must be copied out before the next query, which reuses r for leaf 1.
    std::memcpy(vendor, &r.ebx, 4);
    std::memcpy(vendor + 4, &r.edx, 4);
    std::memcpy(vendor + 8, &r.ecx, 4);
    QueryIdentificationLeaf(&r, 1);
    // The extended family is added to the base family, while the extended model becomes the high
    // digit of the model. For EAX 0x00A10F11 this gives 0xF + 0xA = 0x19, model 0x10 | 0x1 = 0x11
    // and stepping 1, the Genoa row.
    const int family = static_cast<int>(((r.eax >> 8) & 0xF) + ((r.eax >> 20) & 0xFF));
    const int model = static_cast<int>(((r.eax >> 12) & 0xF0) | ((r.eax >> 4) & 0xF));
    const int stepping = static_cast<int>(r.eax & 0xF);
    // The brand string of the CPUID leaves is 48 bytes long, plus one for the terminator.
    char brand[49];
    CCPUInfos::ReadBrandString(brand);
    const HostRow* host = nullptr;
    // The !host condition keeps the first match, since the loop itself runs on to the end of the
    // table.
    for (const HostRow& row : kHosts)
        if (!host && row.family == family && (row.model == -1 || row.model == model) &&
            (row.stepping == -1 || row.stepping == stepping))
            host = &row;
    // Family and model alone do not make a server part: the Ryzen 7 1700X and the Threadripper
    // 1950X share family 0x17, model 0x01 with Naples. The brand must therefore say EPYC too.
    // GTEST_SKIP returns from the test, so host is not null below.
    if (std::strcmp(vendor, "AuthenticAMD") != 0 || !host || !std::strstr(brand, "EPYC"))
        GTEST_SKIP() << vendor << " " << std::hex << r.eax << " " << brand;
    Named n = IdentifyHere();
    ASSERT_TRUE(n.zen);
    EXPECT_EQ(n.name, host->name);
    EXPECT_EQ(n.classCode, host->classCode) << std::hex << n.classCode;
    EXPECT_EQ(n.codeName, host->codeName);
    // The null test has to come first, because comparing a std::string with a null char pointer is
    // undefined behaviour.
    if (host->revision) {
        EXPECT_EQ(n.revision, host->revision);
    }
    EXPECT_EQ(n.packageCode, host->packageCode);
    // The number of cores depends on the host, so only a lower bound can be asked for; it still
    // catches a count left at the -1 default.
    EXPECT_GE(n.cores, 1);
}

}  // namespace
