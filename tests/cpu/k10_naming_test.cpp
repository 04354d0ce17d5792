// Naming rules of AMD families 10h to 16h that no public dump reaches, on
// hand-made records: the brand fields (NN, brand strings 1 and 2, page), the
// package type, the core count, the brand string and the stock clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sdk/cpu/amd_k10.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid.h"
#include "tests/cpu/amd_node_machine.h"
#include "tests/cpu/bound.h"
#include "tests/support/sim_machine.h"

namespace {

// One row of the table below. The fields up to unlocked are inputs, copied into a thread record
// and a family object; name, codeName and variant are what Identify has to make of them. The rows
// are filled by position and many neighbouring fields are plain ints, so a field added or moved in
// the middle shifts values in the rows without a compile error.
struct NamingCase {
    const char* what;
    int family, model, stepping;
    // nn, bs1, bs2 and page become brandNumber, brandString1, brandString2 and brandPage of the
    // family object. cores goes to two places, the thread's coresPerPackage and the object's
    // cores, so a row cannot describe a part where the two differ.
    int packageType, nn, bs1, bs2, page, cores;
    const char* brand;
    // stock is in MHz, with -1 in the rows that give no clock. unlocked takes effect only where
    // the family object is an AMD_K10_Infos; elsewhere the test drops it.
    int stock, unlocked;
    const char* name;
    const char* codeName;  // null: not checked
    // The low byte of the thread's class code after Identify. With -1 the check of the class group
    // is skipped too, since both sit in one branch.
    int variant;           // -1: not checked
};

// How the number follows from NN differs by family and model. NN 25 gives K25 on model 10 but K24
// on model 6. In the Llano rows the last two digits are NN - 1, padded: 1 gives 3500M, 31 gives
// 3530MX. The two-core Bobcat takes 46 - 1 = 45 and a final 0, hence E-450. Several neighbours
// differ in one input alone, such as the two locked Phenoms (page 0 or 1) and the two Griffins
// (package type 1 or 2), so a failure points at the rule that broke.
const NamingCase kCases[] = {
    // what                                   fam   model step pt nn  bs1 bs2 pg cores brand                              stock unl  name                                  code name       variant
    {"Phenom 9500B unlocked",                 0x10, 2,    2,   1, 95, 2,  2,  0, 4,    "",                                -1,   1,   "AMD Phenom X4 9500B Black Edition",   "Agena",        0x01},
    {"Phenom 9500 locked",                    0x10, 2,    2,   1, 95, 2,  0,  0, 4,    "",                                -1,   0,   "AMD Phenom X4 9500",                  "Agena",        0x01},
    {"Phenom on brand page 1: no number",     0x10, 2,    2,   1, 95, 2,  0,  1, 4,    "",                                -1,   0,   "AMD Phenom",                          "Agena",        0x01},
    {"Opteron 13xx on the desktop socket",    0x10, 2,    2,   1, 95, 0,  0,  0, 4,    "",                                -1,   0,   "AMD Opteron 1395",                    "Barcelona",    0x04},
    {"Opteron SE",                            0x10, 2,    3,   0, 56, 0,  10, 0, 4,    "",                                -1,   0,   "AMD Opteron 8356 SE",                 "Barcelona",    0x04},
    {"Opteron GF HE on page 1",               0x10, 2,    3,   0, 56, 0,  15, 1, 4,    "",                                -1,   0,   "AMD Opteron GF HE",                   "Barcelona",    0x04},
    {"NN 0 leaves the number out",            0x10, 4,    2,   1, 0,  3,  0,  0, 4,    "",                                -1,   0,   "AMD K10",                             "Propus",       0x00},
    {"Neo on model 10 takes NN",              0x10, 10,   0,   4, 25, 1,  0,  0, 1,    "",                                -1,   0,   "AMD Athlon II Neo K25",               "Sargas",       0x11},
    {"Neo on model 6 takes NN - 1",           0x10, 6,    2,   4, 25, 1,  0,  0, 1,    "",                                -1,   0,   "AMD Athlon II Neo K24",               "Champlain",    0x11},
    {"Turion II Neo, L suffix",               0x10, 6,    2,   4, 26, 1,  2,  0, 2,    "",                                -1,   0,   "AMD Turion II Neo K25L",              "Champlain",    0x05},
    {"Sempron II M1xx counts tens",           0x10, 6,    2,   2, 47, 0,  0,  0, 1,    "",                                -1,   0,   "AMD Sempron II M140",                 "Caspian",      0x08},
    {"Thuban X6 above 3200 MHz",              0x10, 10,   0,   1, 9,  0,  0,  0, 6,    "",                                3300, 0,   "AMD Phenom II X6 1090T",              "Thuban",       0x10},
    {"Thuban 1095T by its brand",             0x10, 10,   0,   1, 9,  0,  0,  0, 6,    "AMD Phenom(tm) II X6 1095T",      3300, 0,   "AMD Phenom II X6 1095T",              "Thuban",       0x10},
    {"Heka 715 on AM2+",                      0x10, 4,    2,   1, 15, 8,  0,  0, 3,    "",                                -1,   0,   "AMD Phenom II X3 715",                "Heka",         0x09},
    {"Griffin on another package: revision",  0x11, 3,    1,   1, 82, 0,  0,  0, 2,    "",                                -1,   0,   "AMD K10",                             "",             -1},
    {"Griffin ZM-82",                         0x11, 3,    1,   2, 82, 0,  0,  0, 2,    "",                                -1,   0,   "AMD Turion X2 Ultra ZM-82",           "Griffin",      0x06},
    {"Llano A8-3550",                         0x12, 1,    0,   2, 51, 1,  0,  0, 4,    "",                                -1,   0,   "AMD A8-3550",                         "Llano",        -1},
    {"Llano mobile A4-3310MX",                0x12, 1,    0,   1, 11, 3,  2,  0, 2,    "",                                -1,   0,   "AMD A4-3310MX",                       "Llano",        -1},
    // The four-core FS1 parts as AMD sold them: A8-3500M, A8-3530MX, A6-3400M.
    {"Llano FS1 A8-3500M",                    0x12, 1,    0,   1, 1,  1,  1,  0, 4,    "",                                -1,   0,   "AMD A8-3500M",                        "Llano",        -1},
    {"Llano FS1 A8-3530MX",                   0x12, 1,    0,   1, 31, 1,  2,  0, 4,    "",                                -1,   0,   "AMD A8-3530MX",                       "Llano",        -1},
    {"Llano FS1 A6-3400M",                    0x12, 1,    0,   1, 1,  3,  1,  0, 4,    "",                                -1,   0,   "AMD A6-3400M",                        "Llano",        -1},
    // The one-core Bobcats (C-30, G-T52R, G-T30L), and code 8 on one core
    // as on the two of the G-T56N dump.
    {"Bobcat one core: C-30",                 0x14, 1,    0,   0, 31, 1,  1,  0, 1,    "",                                -1,   0,   "AMD C-30",                            "Zacate",       -1},
    {"Bobcat one core: G-T52R",               0x14, 1,    0,   0, 53, 4,  9,  0, 1,    "",                                -1,   0,   "AMD G-T52R",                          "Zacate",       -1},
    {"Bobcat one core: G-T30L",               0x14, 1,    0,   0, 31, 4,  7,  0, 1,    "",                                -1,   0,   "AMD G-T30L",                          "Zacate",       -1},
    {"Bobcat one core, code 8: N",            0x14, 1,    0,   0, 57, 4,  8,  0, 1,    "",                                -1,   0,   "AMD G-T56N",                          "Zacate",       -1},
    {"Bobcat two cores, code 9: 0",           0x14, 1,    0,   0, 46, 2,  9,  0, 2,    "",                                -1,   0,   "AMD E-450",                           "Zacate",       -1},
    // String1 5 of four cores on the desktop package; no public list has
    // such a part, so this is the brand table's own row.
    {"Phenom II X4 of String1 5, with L3",    0x10, 4,    2,   1, 10, 5,  0,  0, 4,    "",                                -1,   0,   "AMD Phenom II X4 710",                nullptr,        0x09},
    {"Zacate NN 0, one core",                 0x14, 1,    0,   0, 0,  2,  2,  0, 1,    "",                                -1,   0,   "AMD Processor",                       "Zacate",       -1},
    {"Zacate E-240",                          0x14, 1,    0,   0, 25, 2,  2,  0, 1,    "",                                -1,   0,   "AMD E-240",                           "Zacate",       -1},
    {"Bristol Ridge: one number, 9800E",      0x15, 0x65, 1,   0, 0,  0,  0,  0, 4,    "AMD A12-9800E R7, 12 Compute Cores", -1, 0,  "AMD A12-9800E",                       "Bristol Ridge", 0x14},
    {"Kaveri A4 at 3400 MHz",                 0x15, 0x30, 1,   1, 0,  0,  0,  0, 2,    "AMD A4 APU",                      3400, 0,   "AMD A4-7300",                         "Kaveri",       0x0C},
    {"Kaveri A6-7400K",                       0x15, 0x30, 1,   1, 0,  0,  0,  0, 2,    "AMD A6-7400K Radeon R5",          3500, 0,   "AMD A6-7400K",                        "Kaveri",       0x0B},
    {"FX-8350",                               0x15, 0x02, 0,   1, 0,  0,  0,  0, 8,    "AMD FX(tm)-8350 Eight-Core",      -1,   0,   "AMD FX-8350",                         "Vishera",      0x08},
    {"Richland Sempron X2 250",               0x15, 0x13, 1,   2, 0,  0,  0,  0, 2,    "AMD Sempron(tm) X2 250",          3200, 0,   "AMD Sempron X2 250",                  "Richland",     0x0D},
    {"Mullins GX-2 and Embedded",             0x16, 0x30, 1,   0, 0,  0,  0,  0, 2,    "AMD Embedded GX-210JC SOC",       -1,   0,   "AMD GX-210JC",                        "Steppe Eagle", 0x0C},
    {"Kabini Athlon 5350 by its clock",       0x16, 0x00, 1,   1, 0,  0,  0,  0, 4,    "AMD Athlon(tm) 5350 APU",         2050, 0,   "AMD Athlon 5350",                     "Kabini",       0x06},
    {"Kabini Sempron 2650 by its clock",      0x16, 0x00, 1,   1, 0,  0,  0,  0, 2,    "AMD Sempron(tm) 2650 APU",        1450, 0,   "AMD Sempron 2650",                    "Kabini",       0x07},
};

// Makes the family object for a row; the caller owns it through the common base. The object alone
// does not tell family 10h from 11h, which share a class, so the thread's family has to be set as
// well before Identify.
std::unique_ptr<CK10Infos> Make(int family) {
    switch (family) {
        case 0x10:
        case 0x11: return std::make_unique<AMD_K10_Infos>();
        case 0x12: return std::make_unique<AMD_K12_Infos>();
        case 0x14: return std::make_unique<AMD_K14_Infos>();
        case 0x15: return std::make_unique<AMD_K15_Infos>();
        // Any family not listed ends here, not just 16h: a row with a mistyped family would run
        // against the 16h rules with no error from this function.
        default: return std::make_unique<AMD_K16_Infos>();
    }
}

// Runs each row without a simulated processor: the fields are written straight into the two
// objects, Identify is called once, and the results are read back from the thread. The checks are
// EXPECTs, so a failing row does not keep the later ones from running.
TEST(K10Naming, BrandFieldsPackagesCoresBrandAndClock) {
    for (const NamingCase& c : kCases) {
        SCOPED_TRACE(c.what);
        // Both objects are made anew for each row, so no brand field or name of an earlier row can
        // leak into the next.
        std::unique_ptr<CK10Infos> k = Make(c.family);
        CCPUThread t;
        t.family = c.family;
        t.model = c.model;
        t.stepping = c.stepping;
        t.coresPerPackage = c.cores;
        t.stockClock = c.stock;
        t.SetBrandString(c.brand);
        // Family 11h rows start with a name already in place. The Griffin on package type 1
        // expects exactly this text back, so that row shows that Identify leaves the name alone,
        // while the ZM-82 row shows it being replaced.
        t.SetName(c.family == 0x11 ? "AMD K10" : "");
        // Gives the thread its family's class group before Identify, as the group check further
        // down compares against this same k->classCode.
        t.classCode = k->classCode;
        k->packageType = c.packageType;
        k->brandNumber = c.nn;
        k->brandString1 = c.bs1;
        k->brandString2 = c.bs2;
        k->brandPage = c.page;
        k->cores = c.cores;
        // The cast gives null for an object of another class, and the row's unlocked is then
        // ignored. The one row that sets it is the Phenom 9500B, where together with brand string
        // 2 code 2 it leads to the "Black Edition" name.
        if (auto* k10 = dynamic_cast<AMD_K10_Infos*>(k.get())) k10->unlocked = c.unlocked;
        // Has to come after all the assignments above: the name is worked out from the thread's
        // and the object's fields together, and a field set later would have no part in it.
        k->Identify(&t);
        EXPECT_STREQ(t.name, c.name);
        // Only a null pointer skips the comparison; any string in the row, even an empty one, is
        // compared.
        if (c.codeName) {
            EXPECT_STREQ(t.codeName, c.codeName);
        }
        if (c.variant >= 0) {
            EXPECT_EQ(static_cast<int>(t.classCode & 0xFF), c.variant);
            // Identify may choose the variant in the low byte, but the group above it has to stay
            // the one of the family object.
            EXPECT_EQ(CPUClassGroup(t.classCode), k->classCode);
        }
    }
}

// Family 11h off its own package still has its revision; the Heka 715 on
// NN 15 is an AM2+ part.
TEST(K10Naming, RevisionAndPackageRules) {
    // One family object serves both threads in turn. What is not assigned again before the second
    // call, such as brandPage, keeps its value from the first, so the order of the two halves
    // matters.
    AMD_K10_Infos k;
    CCPUThread t;
    t.family = 0x11, t.model = 3, t.stepping = 1, t.coresPerPackage = 2;
    // The same family, model, stepping and NN as the Griffin ZM-82 of the table, but with package
    // type 1 in place of 2.
    k.packageType = 1, k.brandNumber = 82, k.brandString1 = 0, k.brandPage = 0;
    k.Identify(&t);
    EXPECT_STREQ(t.revision, "LG-B1");

    CCPUThread heka;
    heka.family = 0x10, heka.model = 4, heka.stepping = 2, heka.coresPerPackage = 3;
    // cores is raised to 3 along with the thread's coresPerPackage; these are the inputs of the
    // table's Heka 715 row, checked here for package code and revision, which the table does not
    // look at.
    k.packageType = 1, k.brandNumber = 15, k.brandString1 = 8, k.cores = 3;
    k.Identify(&heka);
    EXPECT_EQ(heka.packageCode, 0x10022);
    EXPECT_STREQ(heka.revision, "RB-C2");
}

// An APU of family 15h counts its multipliers on the 100 MHz reference:
// the control's 19 is 38.
TEST(K10Naming, ApuMultiplierIsDoubled) {
    // This test needs a simulated machine, unlike the others here, because the multiplier comes
    // from the FID/VID control that identification attaches to the object.
    amdnodetest::Layout l;
    l.cpuid = simtest::TestData("cpuid/instlatx64/AuthenticAMD/AuthenticAMD0610F01_K15_Piledriver_CPUID2.txt");
    // COFVID status: FID 22, divisor 0 (19x of the control).
    l.cpuJson = R"("msr": {"0xC0010071": "0x16"})";
    // The layout has to be complete by now, since the machine is built from it in the constructor.
    amdnodetest::NodeMachine m(l);
    ASSERT_TRUE(m.ready);
    // An ASSERT inside the lambda leaves only the lambda, not the test. The outer ASSERT_TRUE
    // covers the other case, that the identification itself did not succeed.
    ASSERT_TRUE(cputest::OnIdentified(0, [&](CCPUThread& r) {
        auto* k = dynamic_cast<AMD_K15_Infos*>(r.GetFamilyInfos());
        ASSERT_NE(k, nullptr);
        ASSERT_NE(k->fidvidControl, nullptr);
        // FID 0x16 is 22, and (22 + 16) / 2 = 19: the control counts in steps of a 200 MHz
        // reference.
        EXPECT_FLOAT_EQ(k->fidvidControl->GetMultiplier(0x16), 19.0f);
        // The family object doubles the control's figure: 38 x 100 MHz is the same 3800 MHz as 19
        // x 200 MHz.
        EXPECT_FLOAT_EQ(k->GetMultiplier(&r), 38.0f);
        // Belongs with the doubled multiplier. If one of the two were changed without the other,
        // the clock computed from them would be off by a factor of two.
        EXPECT_EQ(r.ratedBusClock, 100);
    }));
}

}  // namespace

namespace {

// The rarer parts of families 15h and 16h, named from their brand strings
// as AMD wrote them into the parts, by package type, core count and (AM1)
// stock clock; the expected names and code names are AMD's own.
TEST(K10Naming, RarerFamily15hAnd16hPartsByTheMakersNames) {
    // Smaller than NamingCase: no brand fields and no class variant, because these parts are told
    // apart by brand string, package type, cores and clock.
    struct Case {
        int family, model, packageType, cores, stock;
        const char* brand;
        const char* name;
        const char* codeName;  // null: not checked
    };
    // The expected name is not simply a piece of the brand string. "3250 HE" is joined to 3250HE,
    // and the Opteron 4284 on package type 5 comes out as plain "AMD Opteron". Package type
    // separates the lines of one die: on model 10h with two cores, type 1 goes with the A6-4400M
    // and type 2 with the A6-5400K. The two AM1 rows both have four cores, with 1600 MHz for the
    // Athlon 5150 and 1300 MHz for the Sempron 3850.
    const Case cases[] = {
        // fam  model pt cores MHz   brand string                                         name                    code name
        // Bulldozer and Piledriver Opterons of the desktop socket, and the C32 Opteron
        {0x15, 0x01, 1, 8, -1,   "AMD Opteron(tm) Processor 3280",                    "AMD Opteron 3280",     "Zurich"},
        {0x15, 0x01, 1, 4, -1,   "AMD Opteron(tm) Processor 3250 HE",                 "AMD Opteron 3250HE",   "Zurich"},
        {0x15, 0x01, 1, 4, -1,   "AMD FX(tm)-4100 Quad-Core Processor",               "AMD FX-4100",          "Zambezi"},
        {0x15, 0x01, 5, 8, -1,   "AMD Opteron(tm) Processor 4284",                    "AMD Opteron",          "Valencia"},
        {0x15, 0x02, 1, 8, -1,   "AMD Opteron(tm) Processor 3380",                    "AMD Opteron 3380",     "Delhi"},
        {0x15, 0x02, 1, 8, -1,   "AMD Opteron(tm) Processor 3365",                    "AMD Opteron 3365",     "Delhi"},
        {0x15, 0x02, 1, 4, -1,   "AMD Opteron(tm) Processor 3350 HE",                 "AMD Opteron 3350HE",   "Delhi"},
        // The 3320 is the low-power EE part, not an HE.
        {0x15, 0x02, 1, 4, -1,   "AMD Opteron(tm) Processor 3320 EE",                 "AMD Opteron 3320EE",   "Delhi"},
        {0x15, 0x02, 1, 6, -1,   "AMD FX(tm)-6300 Six-Core Processor",                "AMD FX-6300",          "Vishera"},
        // Trinity: mobile (FS1r2), desktop (FM2)
        {0x15, 0x10, 1, 2, -1,   "AMD A6-4400M APU with Radeon(tm) HD Graphics",      "AMD A6-4400M",         "Trinity"},
        {0x15, 0x10, 1, 2, -1,   "AMD A4-4300M APU with Radeon(tm) HD Graphics",      "AMD A4-4300M",         "Trinity"},
        {0x15, 0x10, 1, 4, -1,   "AMD A8-4500M APU with Radeon(tm) HD Graphics",      "AMD A8-4500M",         "Trinity"},
        {0x15, 0x10, 0, 4, -1,   "AMD A10-4655M APU with Radeon(tm) HD Graphics",     "AMD A10-4655M",        "Trinity"},
        {0x15, 0x10, 2, 2, -1,   "AMD A6-5400K APU with Radeon(tm) HD Graphics",      "AMD A6-5400K",         "Trinity"},
        {0x15, 0x10, 2, 2, -1,   "AMD A4-5300 APU with Radeon(tm) HD Graphics",       "AMD A4-5300",          "Trinity"},
        {0x15, 0x10, 2, 2, -1,   "AMD Athlon(tm) X2 340 Dual Core Processor",         "AMD Athlon X2 340",    "Trinity"},
        {0x15, 0x10, 2, 4, -1,   "AMD A10-5700 APU with Radeon(tm) HD Graphics",      "AMD A10-5700",         "Trinity"},
        {0x15, 0x10, 2, 4, -1,   "AMD A8-5500 APU with Radeon(tm) HD Graphics",       "AMD A8-5500",          "Trinity"},
        {0x15, 0x10, 2, 4, -1,   "AMD Athlon(tm) X4 750K Quad Core Processor",        "AMD Athlon X4 750K",   "Trinity"},
        // Richland
        {0x15, 0x13, 1, 4, -1,   "AMD A8-5550M APU with Radeon(tm) HD Graphics",      "AMD A8-5550M",         "Richland"},
        // The other mobile Richlands get their line without the number.
        {0x15, 0x13, 1, 4, -1,   "AMD A10-5750M APU with Radeon(tm) HD Graphics",     "AMD A10",              "Richland"},
        {0x15, 0x13, 1, 2, -1,   "AMD A6-5350M APU with Radeon(tm) HD Graphics",      "AMD A6",               "Richland"},
        {0x15, 0x13, 1, 2, -1,   "AMD A4-5150M APU with Radeon(tm) HD Graphics",      "AMD A4",               "Richland"},
        {0x15, 0x13, 2, 2, -1,   "AMD A6-6400K APU with Radeon(tm) HD Graphics",      "AMD A6-6400K",         "Richland"},
        {0x15, 0x13, 2, 2, -1,   "AMD A4-6300 APU with Radeon(tm) HD Graphics",       "AMD A4-6300",          "Richland"},
        {0x15, 0x13, 2, 2, -1,   "AMD A4-4000 APU with Radeon(tm) HD Graphics",       "AMD A4-4000",          "Richland"},
        {0x15, 0x13, 2, 4, -1,   "AMD A10-6700 APU with Radeon(tm) HD Graphics",      "AMD A10-6700",         "Richland"},
        {0x15, 0x13, 2, 4, -1,   "AMD A8-6600K APU with Radeon(tm) HD Graphics",      "AMD A8-6600K",         "Richland"},
        {0x15, 0x13, 2, 4, -1,   "AMD Athlon(tm) X4 760K Quad Core Processor",        "AMD Athlon X4 760K",   "Richland"},
        // Kabini: embedded, server, mobile (FT3) and the AM1 parts by clock
        {0x16, 0x00, 0, 4, -1,   "AMD GX-420CA SOC with Radeon(tm) HD Graphics",      "AMD GX-420CA",         "eKabini"},
        {0x16, 0x00, 0, 4, -1,   "AMD Opteron(tm) X2150 APU",                         "AMD Opteron X2150",    "Kyoto"},
        {0x16, 0x00, 0, 2, -1,   "AMD E1-2500 APU with Radeon(TM) HD Graphics",       "AMD E1-2500",          "Kabini"},
        {0x16, 0x00, 0, 2, -1,   "AMD E2-3000 APU with Radeon(TM) HD Graphics",       "AMD E2-3000",          "Kabini"},
        {0x16, 0x00, 0, 4, -1,   "AMD A6-5200 APU with Radeon(TM) HD Graphics",       "AMD A6-5200",          "Kabini"},
        // AMD calls the tablet part of the die Temash; the rows name it by the die.
        {0x16, 0x00, 0, 2, -1,   "AMD A4-1250 APU with Radeon(TM) HD Graphics",       "AMD A4-1250",          nullptr},
        {0x16, 0x00, 1, 4, 1600, "AMD Athlon(tm) 5150 APU with Radeon(tm) R3",        "AMD Athlon 5150",      "Kabini"},
        {0x16, 0x00, 1, 4, 1300, "AMD Sempron(tm) 3850 APU with Radeon(tm) R3",       "AMD Sempron 3850",     "Kabini"},
        // Carrizo-L on FP4 (model 30h, package type 3)
        {0x16, 0x30, 3, 2, -1,   "AMD E1-7010 APU with AMD Radeon R2 Graphics",       "AMD E1-7010",          "Carrizo-L"},
        {0x16, 0x30, 3, 4, -1,   "AMD E2-7110 APU with AMD Radeon R2 Graphics",       "AMD E2-7110",          "Carrizo-L"},
        {0x16, 0x30, 3, 4, -1,   "AMD A8-7410 APU with AMD Radeon R5 Graphics",       "AMD A8-7410",          "Carrizo-L"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brand);
        // The brand number, strings and page are not assigned in this test and keep what the
        // constructor gave them.
        std::unique_ptr<CK10Infos> k = Make(c.family);
        CCPUThread t;
        t.family = c.family;
        t.model = c.model;
        // The same stepping for all rows; the revision, which depends on it, is not checked here.
        t.stepping = 1;
        t.coresPerPackage = c.cores;
        t.stockClock = c.stock;
        t.SetBrandString(c.brand);
        k->packageType = c.packageType;
        k->cores = c.cores;
        k->Identify(&t);
        EXPECT_STREQ(t.name, c.name);
        if (c.codeName) {
            EXPECT_STREQ(t.codeName, c.codeName);
        }
        // The process size in micrometres: 32 nm for family 15h, 28 nm for 16h. Choosing by family
        // alone works because the 15h rows stop at model 13h; a Kaveri row, a 28 nm part, would
        // need a value of its own.
        EXPECT_FLOAT_EQ(t.technology, c.family == 0x15 ? 0.032f : 0.028f);
    }
}

// The family-16h dies named by model alone, with their revisions.
TEST(K10Naming, Family16hDiesByModel) {
    // Only model and stepping vary; cores and package type are fixed in the loop and no brand
    // string is set.
    struct Case {
        int model, stepping;
        const char* codeName;
        const char* revision;
    };
    // In three rows the revision ends in the stepping, as model 02h with stepping 1 gives TE-A1
    // and model 00h with stepping 0 gives KB-A0. Model 04h with stepping 3 has no digit of its own
    // and gives BV-Ax.
    const Case cases[] = {
        {0x02, 1, "Temash",    "TE-A1"},
        {0x04, 3, "Bhavani",   "BV-Ax"},
        {0x60, 1, "Carrizo-L", "NL-A1"},
        {0x00, 0, "Kabini",    "KB-A0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codeName);
        AMD_K16_Infos k;
        CCPUThread t;
        t.family = 0x16, t.model = c.model, t.stepping = c.stepping, t.coresPerPackage = 4;
        // Type 0 is also the package of the embedded and server Kabinis in the table above, which
        // carry their own brand strings; without one, model 00h has to come out as plain "Kabini".
        k.packageType = 0;
        k.Identify(&t);
        EXPECT_STREQ(t.codeName, c.codeName);
        EXPECT_STREQ(t.revision, c.revision);
        // The mask removes the variant byte, so the check holds for whichever variant is chosen.
        // This test never assigns t.classCode, so the group has to come from Identify.
        EXPECT_EQ(t.classCode & 0xFFFFFF00u, 0x2080000u);
    }
}

}  // namespace
