// The names of the Intel cores from Skylake on: the brand class, the code
// name and technology by model, the naming rows by platform, counts, clock
// and stepping, and the revision by stepping.
#include "sdk/cpu/intel_skylake.h"

#include <cstring>

#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/intel_naming.h"

namespace {

// Short alias so the wide tables stay aligned. In the count, cache, turbo and clock columns it
// leaves that column out of the match. Since the first row that applies names the processor, a row
// with this in the clock column has to stand below the rows with a fixed clock. For model 0x4E the
// "i7" rows for 2200 to 2800 come first and the "i7" row for any clock closes the group, giving
// the family name and class without a model number. Moved to the top, it would hide the numbered
// rows.
constexpr int A = kNamingAny;
// Its meaning depends on the column. In the brand column it accepts any brand string, which is why
// such rows follow the ones that name a text: for model 0x55 the "Xeon" rows come before the rows
// without a text. In the name and code name columns it keeps what an earlier step set. The macro
// is undefined right after the last table, so the functions below can't use it.
#define N nullptr
// Base value of the class codes below, each of which ORs a variant from 0x01 to 0x12 into it. The
// codes stay distinct only while the low five bits of CPU_CLASS_SKYLAKE are clear. This value is
// also what Identify hands to the brand-class step, so a processor whose brand string holds none
// of the texts in kBrands stays on the bare base.
constexpr CPU_CLASS C0 = CPU_CLASS_SKYLAKE;  // no brand matched
// The variants are plain numbers, not flags: 0x01 | 0x02 is 0x03, so a mask test for a Xeon would
// also catch an i5. Compare whole codes with ==, as HighEndDesktopClass does. The low numbers must
// agree with the variant column of kBrands, because the brand step builds a class from that column
// while the naming rows write these constants. "i7" has to be 0x02 in both places, or a
// processor's class would depend on which table touched it last.
constexpr CPU_CLASS XE = C0 | 0x01, I7 = C0 | 0x02, I5 = C0 | 0x03, I3 = C0 | 0x04, PE = C0 | 0x05, CE = C0 | 0x06;
// Written by the model 0x4E rows of kNames and given by the brand step through variants 0x07 to
// 0x09. The m3 rows of model 0x8E carry class 0 instead, which keeps the code the brand step
// already gave, 0x09 for an m3.
constexpr CPU_CLASS M7 = C0 | 0x07, M5 = C0 | 0x08, M3 = C0 | 0x09;
// No text in kBrands leads to this variant; it comes only from kNames, in the 36-thread rows of
// model 0x55 and in the 28-thread "9990XE" row. Identify checks for a high-end desktop class
// before kNames runs, so this code can't be present at that check and HighEndDesktopClass doesn't
// list it.
constexpr CPU_CLASS X9 = C0 | 0x0A;  // Core i9 Extreme: the 18-core high-end desktop parts
// The same 0x0B that kBrands gives for "i9", so an i9 of any model carries it, the mainstream ones
// of 0x9E and 0xA5 included. By itself it doesn't prove a high-end desktop part, and Identify
// therefore tests it only together with model 0x55.
constexpr CPU_CLASS I9 = C0 | 0x0B;
// Kept apart from I7 and I5 because the brand string says just "i7" or "i5" on both platforms.
// kClasses moves a Core processor of model 0x55 from 0x02 to 0x0C or from 0x03 to 0x0D. The Kaby
// Lake-X rows of kNames do the same for model 0x9E on platform 1: an i7 with eight threads, SMT on
// and 4300 MHz becomes 0x0C, and an i5 at 4000 MHz becomes 0x0D.
constexpr CPU_CLASS H7 = C0 | 0x0C, H5 = C0 | 0x0D;  // Core i7 and i5 of the high-end desktop platform
// The brand step knows only "Xeon" and gives 0x01; the tier rows of kNames replace that with one
// of these. Those rows ask for model 0x55 on platform id 0 or 7. A Xeon Gold with another platform
// id, or with none, falls through to the later row that keeps the name, and so stays on 0x01.
constexpr CPU_CLASS XB = C0 | 0x0E, XS = C0 | 0x0F, XG = C0 | 0x10, XP = C0 | 0x11;  // Xeon Bronze to Platinum
// Given by the Pentium rows of kNames that also ask for "G5" on model 0x9E or "G6" on model 0xA5,
// both on platform 1. The Pentium rows of model 0xA5 on platform 2 write the Pentium Gold name
// with class 0, so those processors keep 0x05 from the brand step. The name and the class code can
// therefore disagree about Gold, and neither should be derived from the other.
constexpr CPU_CLASS PG = C0 | 0x12;  // Pentium Gold
// Bits 4 to 7, which is 0x10 | 0x20 | 0x40 | 0x80 = 0xF0, with bit n standing for platform id n as
// in the package rows. Used by the rows for models 0x8E and 0x7E, where these ids share one set of
// names. In the naming rows a platform mask of 0 stands for any platform, unlike the package
// table, which uses 0xFFFFFFFF for that; a mask copied from one table to the other needs
// translating.
constexpr uint32_t kPlatforms4To7 = Platforms(4, 5, 6) | Platforms(7);

// Maps a text in the brand string to the family name and the variant that is ORed into the class.
// The variants must match the constants above, since HighEndDesktopClass later compares the
// result: "i9" gives 0x0B, which is I9. Texts are spelled as the processors spell them, which is
// why Xeon appears twice with the same name and variant. Variants missing here, such as 0x0A, 0x0C
// to 0x11 and 0x12, need more than the brand word and are given by kClasses or kNames.
const IntelBrandClass kBrands[] = {
    // text       name               variant
    {"i9",        "Intel Core i9",   0x0B},
    {"i7",        "Intel Core i7",   0x02},
    {"i5",        "Intel Core i5",   0x03},
    {"i3",        "Intel Core i3",   0x04},
    {"Pentium",   "Intel Pentium",   0x05},
    {"Celeron",   "Intel Celeron",   0x06},
    {"Xeon",      "Intel Xeon",      0x01},
    {"m7",        "Intel Core m7",   0x07},
    {"m5",        "Intel Core m5",   0x08},
    {"m3",        "Intel Core m3",   0x09},
    {"XEON",      "Intel Xeon",      0x01},  // the Emerald Rapids brand strings are upper case
};

// One stepping and the revision text it stands for. ModelRow holds a fixed array of these, and
// slots a row leaves out are zero-filled by aggregate initialization, so they read as stepping 0
// with a null text. The null text is what marks them as unused; the stepping can't, because 0 is
// also a real stepping, as in the rows for 0x8C and 0x97.
struct Revision {
    // Compared for equality with the thread's stepping, so a stepping between two listed ones gets
    // no text. For model 0x55, steppings 7 and 11 are listed; stepping 8 would leave the revision
    // as it was.
    int stepping;
    // Where one stepping serves several dies, the text lists the letters of all of them, such as
    // "D0/K1" for model 0x4E stepping 3. Identify applies kDies after this list to narrow such a
    // text down where the brand or the counts allow it.
    const char* text;  // null ends the list
};

// Technology, code name and revision by model.
struct ModelRow {
    // Key of the row. Identify walks the whole table without stopping at a match, so if a model
    // were listed twice the lower row would win. Each model stands here once; keep it so, because
    // the fields of two rows are not merged.
    int model;
    // Written as a fraction of a micrometre: 0.014 is 14 nm and 0.0018 is 1.8 nm. Identify copies
    // it only when it is above 0, so a new row without a known value can hold 0 and leave the
    // thread's field untouched.
    float technology;         // micrometres; 0 none
    // A text here overrides a name from the package step, so the package table's names survive
    // only where this is null. For example, a model 0x9E processor on platform 6 arrives as
    // "Coffee Lake-U/Y" and leaves this step as "Kaby Lake" or, from stepping 10 to 13, as "Coffee
    // Lake". Null is used for 0x55, whose name comes from kCodeNames, for 0x5E, which keeps
    // "Skylake" below stepping 8, and for 0x8E, whose name depends on the package or on
    // kUnnamedCodeNames.
    const char* codeName;     // null keeps the code name
    // One bit per stepping, so only steppings 0 to 31 can be expressed; 0 means that no stepping
    // differs. Model 0x9E sets bits 10 to 13, which is 0x3C00: stepping 9 stays "Kaby Lake" and
    // steppings 10 to 13 become "Coffee Lake". The mask names exact steppings and isn't a lower
    // bound: for 0x8E just bit 11 is set, so stepping 12 is not covered and gets its name
    // elsewhere.
    uint32_t laterSteppings;  // steppings that take `laterCodeName`
    // Must be set whenever the mask above is nonzero, since Identify passes it on without a null
    // check. The rows for 0x4E, 0x5E, 0x8E and 0x9E have both; in the other rows both are empty.
    const char* laterCodeName;
    // Set for the two Cannon Lake models, 0x66 and 0x67. kNames and kReplacements have no rows for
    // these models, so this text is the final name there. For a model that does have such rows, a
    // row with a name of its own would replace it again.
    const char* name;         // replaces the brand-class name; null keeps it
    // Set for models 0x97, 0x9A and 0xA7. A 0 doesn't clear the flag in the record, it just leaves
    // it alone, so a flag raised by another step survives this one.
    int unknownModel;         // the record's unknown-model flag := 1
    // Seven slots, because model 0x55 lists seven steppings; an eighth entry would not compile
    // until the size is raised. The 0x55 row has no null entry left to end it, so the loop in
    // Identify relies on the array's own bounds as well as on the null text. Entries must be
    // contiguous from the first slot, since the search stops at the first null text. An empty list
    // leaves the revision to kDies or unset.
    Revision revisions[7];
    // Set to 4 for model 0x55 and to -1 in the other rows. A kNames row with kIntelMarkM tells
    // Identify that the processor is one of the later parts sharing that signature; at any other
    // stepping the mark has no effect on the revision. A model that gains such rows needs a real
    // stepping and text here, because with -1 the mark would be dropped without notice.
    int markedStepping;       // the stepping whose revision a kIntelMarkM row changes
    // Replaces the text found in the stepping list. For model 0x55 stepping 4 the list gives
    // "H0/U0", and a marked row such as the one for "9900X" turns that into "M0". Null in the rows
    // whose marked stepping is -1.
    const char* markedRevision;
};
// Reached through a linear search by model, so the order of rows is free. A processor whose model
// is missing here gets no technology, no model number and no revision from Identify, even if
// kNames had rows for it, because the method returns early. As an example, model 0x9E with
// stepping 13 takes 0.014, the later code name "Coffee Lake" since bit 13 is set, and revision
// "R0"; with stepping 9 it takes "Kaby Lake" and "B0/H0", which kDies then refines by brand.
const ModelRow kModels[] = {
    // model tech    code name        later steppings       later code name  name                 unknown  revisions by stepping                                                    marked
    {0x4E, 0.014f, "Skylake-U/Y",  Steppings(8),          "Kaby Lake",     N,                   0, {{2, "C0"}, {3, "D0/K1"}, {8, "G0"}},                                        -1, N},
    {0x55, 0.014f, N,              0,                     N,               N,                   0, {{2, "B0/L0"}, {3, "B1"}, {4, "H0/U0"}, {5, "A0"}, {6, "B0"}, {7, "B1/L1"}, {11, "A1"}}, 4, "M0"},
    {0x5E, 0.014f, N,              Steppings(8),          "Kaby Lake",     N,                   0, {{0, "A0"}, {1, "Q0"}, {3, "N0/R0/S0"}, {8, "A0"}},                          -1, N},
    {0x66, 0.010f, "Cannon Lake",  0,                     N,               "Intel Cannon Lake", 0, {{3, "D0"}},                                                                 -1, N},
    {0x67, 0.010f, "Cannon Lake",  0,                     N,               "Intel Cannon Lake", 0, {},                                                                          -1, N},
    {0x6A, 0.010f, "Ice Lake-SP",  0,                     N,               N,                   0, {{5, "C0"}, {6, "D2/M1"}},                                                   -1, N},
    {0x6C, 0.010f, "Ice Lake-D",   0,                     N,               N,                   0, {{1, "B0"}},                                                                 -1, N},
    {0x7D, 0.010f, "Ice Lake",     0,                     N,               N,                   0, {},                                                                          -1, N},
    {0x7E, 0.010f, "Ice Lake",     0,                     N,               N,                   0, {{5, "D1"}},                                                                 -1, N},
    {0x8A, 0.010f, "Lakefield",    0,                     N,               N,                   0, {{1, "B2/B3"}},                                                              -1, N},
    {0x8C, 0.010f, "Tiger Lake-U", 0,                     N,               N,                   0, {{0, "A0/A1"}, {1, "B1"}, {2, "C0"}},                                        -1, N},
    {0x8D, 0.010f, "Tiger Lake",   0,                     N,               N,                   0, {{0, "P0"}, {1, "R0"}},                                                      -1, N},
    {0x8E, 0.014f, N,              Steppings(11),         "Whiskey Lake",  N,                   0, {{9, "H0/J1"}, {10, "D0/Y0"}, {11, "W0"}, {12, "V0/V1"}, {13, "V0"}},       -1, N},
    {0x8F, 0.010f, "Sapphire Rapids", 0,                  N,               N,                   0, {{4, "E0"}, {5, "E2"}, {6, "E3"}, {7, "E4/S2"}, {8, "E5/S3"}},               -1, N},
    {0x97, 0.010f, "Alder Lake",   0,                     N,               N,                   1, {{0, "A0"}, {1, "B0"}, {2, "C0"}, {4, "G0"}, {5, "C0/H0"}},                  -1, N},
    {0x9A, 0.010f, "Alder Lake",   0,                     N,               N,                   1, {{0, "J0"}, {1, "Q0"}, {2, "K0"}, {3, "L0"}, {4, "A0/L0/R0"}},               -1, N},
    {0x9E, 0.014f, "Kaby Lake",    Steppings(10, 11, 12) | Steppings(13), "Coffee Lake", N,     0, {{9, "B0/H0"}, {10, "U0"}, {11, "B0"}, {12, "P0"}, {13, "R0"}},              -1, N},
    {0xA5, 0.014f, "Comet Lake",   0,                     N,               N,                   0, {{0, "G0"}, {1, "P0"}, {2, "R1"}, {3, "G1"}, {4, "P1"}, {5, "Q0"}},           -1, N},
    {0xA6, 0.014f, "Comet Lake",   0,                     N,               N,                   0, {{0, "A0"}, {1, "K0/K1"}},                                                   -1, N},
    {0xA7, 0.014f, "Rocket Lake",  0,                     N,               N,                   1, {{0, "A0"}, {1, "B0"}},                                                      -1, N},
    {0xA8, 0.014f, "Rocket Lake",  0,                     N,               N,                   0, {},                                                                          -1, N},
    {0xAA, 0.007f, "Meteor Lake",  0,                     N,               N,                   0, {{4, "C0"}},                                                                 -1, N},
    {0xAC, 0.007f, "Meteor Lake",  0,                     N,               N,                   0, {},                                                                          -1, N},
    {0xAD, 0.003f, "Granite Rapids", 0,                   N,               N,                   0, {{1, "B0/H0/L0"}},                                                           -1, N},
    {0xAE, 0.003f, "Granite Rapids-D", 0,                 N,               N,                   0, {{1, "B0/B1"}},                                                              -1, N},
    {0xB5, 0.003f, "Arrow Lake-U", 0,                     N,               N,                   0, {{0, "A1"}},                                                                 -1, N},
    {0xB7, 0.010f, "Raptor Lake",  0,                     N,               N,                   0, {{1, "B0/S0"}},                                                              -1, N},
    {0xBA, 0.010f, "Raptor Lake",  0,                     N,               N,                   0, {{2, "J0"}, {3, "Q0"}},                                                      -1, N},
    {0xBD, 0.003f, "Lunar Lake",   0,                     N,               N,                   0, {{1, "B0"}},                                                                 -1, N},
    // The Alder Lake-S die sold as 13th generation under a model of its own
    {0xBF, 0.010f, "Raptor Lake",  0,                     N,               N,                   0, {{2, "C0"}, {5, "C0/H0"}},                                                   -1, N},
    {0xC5, 0.003f, "Arrow Lake-H", 0,                     N,               N,                   0, {{2, "A1"}},                                                                 -1, N},
    {0xC6, 0.003f, "Arrow Lake",   0,                     N,               N,                   0, {{2, "B0"}},                                                                 -1, N},
    {0xCC, 0.0018f, "Panther Lake", 0,                    N,               N,                   0, {},                                                                          -1, N},
    {0xCF, 0.010f, "Emerald Rapids", 0,                   N,               N,                   0, {{1, "A0"}, {2, "A1"}},                                                      -1, N},
    {0xD5, 0.0018f, "Wildcat Lake", 0,                    N,               N,                   0, {},                                                                          -1, N},
};

// The code names that depend on more than the model.
const IntelNamingRow kCodeNames[] = {
    // model platforms       logical cores l3    turbo holds        clock  name                       class code name         tests                    otherwise       trailer  steppings            smt      also    package   marks
    // Skylake-SP and Cascade Lake, the workstation parts, the high-end desktop
    {0x55,  Platforms(0, 7),  A,  A,  A,     A, "Xeon",       A,     N,                          0,   "Skylake-SP",   N,                        N,               N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  A,  A,  A,     A, "Xeon",       A,     N,                          0,   "Cascade Lake", N,                        N,               N,       SteppingsFrom(5)},
    {0x55,  Platforms(1),     A,  A,  A,     A, "Xeon",       A,     N,                          0,   "Skylake-W",    N,                        N,               N,       SteppingsBelow(5)},
    {0x55,  Platforms(1),     A,  A,  A,     A, "Xeon",       A,     N,                          0,   "Cascade Lake-W", N,                        N,               N,       SteppingsFrom(5)},
    {0x55,  0,                A,  A,  A,     A, "Xeon",       A,     N,                          0,   N,              N,                        N,               N},
    {0x55,  0,                A,  A,  A,     A, N,            A,     N,                          0,   "Skylake-X",    N,                        N,               N,       SteppingsBelow(5)},
    {0x55,  0,                A,  A,  A,     A, N,            A,     N,                          0,   "Cascade Lake-X", N,                        N,               N,       SteppingsFrom(5)},
    // One die sold as two generations: the brand string decides
    {0x97,  0,                A,  A,  A,     A, "13th Gen",   A,     N,                          0,   "Raptor Lake",  N,                        N,               N},
    {0x97,  0,                A,  A,  A,     A, "-14",        A,     N,                          0,   "Raptor Lake",  N,                        N,               N},
    {0x9A,  0,                A,  A,  A,     A, "13th Gen",   A,     N,                          0,   "Raptor Lake",  N,                        N,               N},
    {0xBF,  0,                A,  A,  A,     A, "12th Gen",   A,     N,                          0,   "Alder Lake",   N,                        N,               N},
};

// Revisions where one signature serves several dies.
const IntelDieRow kDies[] = {
    // model  stepping  cores  l3 KB   revision    brand holds
    // Skylake-U/Y 406E3, Kaby Lake-U/Y 806E9 and Kaby Lake-R 806EA: the U
    // parts with the large graphics and their own memory (Iris) are of a
    // die of their own, K1, J1 and D0; the Y parts are of the die with the
    // small graphics, D0 and H0. The other U parts have the cores and cache
    // of both dies and keep both letters.
    {0x4E,    3,        A,     A,      "K1",       "6167U/6260U/6267U/6287U/6360U/6560U/6567U/6650U/6660U"},
    {0x4E,    3,        A,     A,      "D0",       "6Y30/6Y54/6Y57/6Y75/4405Y"},
    {0x8E,    9,        A,     A,      "J1",       "7167U/7260U/7267U/7287U/7360U/7560U/7567U/7660U"},
    {0x8E,    9,        A,     A,      "H0",       "7Y30/7Y32/7Y54/7Y57/7Y75/3965Y/4410Y/4415Y/4425Y/8100Y/8200Y/8210Y/8310Y/8500Y"},
    {0x8E,    10,       A,     A,      "D0",       "8109U/8257U/8259U/8269U/8279U/8557U/8559U/8569U"},
    // Skylake-S/H 506E3: S0 the 2-core die, R0 and N0 the 4-core dies; the
    // 2-core parts are cut from the 4-core dies too
    {0x5E,    3,        2,     4096,   "N0/R0/S0"},
    {0x5E,    3,        4,     8192,   "N0/R0"},
    // Kaby Lake-G and -X 906E9 come from a die of their own besides B0
    {0x9E,    9,        A,     A,      "B0/H0",    "8305G/8705G/8706G/8709G/8809G/7640X/7740X"},
    {0x9E,    9,        A,     A,      "B0",       "Core/Pentium/Celeron/Xeon"},
    // Alder Lake-S 90675 and its 13th generation model BF-05: H0 the die
    // of six large cores (18 MB), C0 the die of eight large and eight small
    {0x97,    5,        6,     18432,  "H0"},
    {0x97,    5,        16,    30720,  "C0"},
    {0xBF,    5,        6,     18432,  "H0"},
    {0xBF,    5,        16,    30720,  "C0"},
    // Alder Lake-P 906A4: R0 the die of two large and eight small cores
    // (12 MB), L0 that of six and eight (24 MB); the Atom C1100 is A0 or R0
    {0x9A,    4,        A,     A,      "A0/R0",    "Atom"},
    {0x9A,    4,        10,    12288,  "R0"},
    {0x9A,    4,        14,    24576,  "L0"},
    // Ice Lake-SP: D2 the 40-core die, M1 the 26-core die; a part the
    // smaller die can carry may be either
    {0x6A,    6,        26,    39936,  "D2/M1"},
    {0x6A,    6,        40,    61440,  "D2"},
    // Sapphire Rapids: E the 60-core die, S the 32-core die; the Xeon Max
    // parts are the die with its own high-bandwidth memory, B3
    {0x8F,    7,        32,    61440,  "E4/S2"},
    {0x8F,    7,        60,    115200, "E4"},
    {0x8F,    8,        A,     A,      "B3",       "Max 9"},
    {0x8F,    8,        32,    61440,  "E5/S3"},
    {0x8F,    8,        60,    115200, "E5"},
    // Raptor Lake-P: J0 the die of six large cores, Q0 the die of two with
    // its 12 MB of level-3 cache; the hybrid parts' core counts do not
    // tell them apart
    {0xBA,    2,        A,     12288,  "J0/Q0"},
    // Granite Rapids: L the 16-core die, H the 48-core die, B the compute
    // die of the 86- and 128-core packages (two and three of them)
    {0xAD,    1,        16,    73728,  "B0/H0/L0"},
    {0xAD,    1,        48,    196608, "B0/H0"},
    {0xAD,    1,        128,   516096, "B0"},
};

// Code names by stepping and brand where the package step named none (no
// platform id): the mobile dies of model 0x8E.
const IntelNamingRow kUnnamedCodeNames[] = {
    // model platforms       logical cores l3    turbo holds        clock  name                       class code name         tests                    otherwise       trailer  steppings
    {0x8E,  0,                A,  A,  A,     A, "-8",         A,     N,                          0,   "Amber Lake-Y", N,                        N,               N,       Steppings(9)},
    {0x8E,  0,                A,  A,  A,     A, N,            A,     N,                          0,   "Kaby Lake",    N,                        N,               N,       Steppings(9)},
    {0x8E,  0,                A,  A,  A,     A, N,            A,     N,                          0,   "Kaby Lake-R",  N,                        N,               N,       Steppings(10)},
    {0x8E,  0,                A,  A,  A,     A, "-8",         A,     N,                          0,   "Whiskey Lake", N,                        N,               N,       Steppings(12)},
    {0x8E,  0,                A,  A,  A,     A, N,            A,     N,                          0,   "Comet Lake-U/Y", N,                      N,               N,       Steppings(12)},
};

// Code names that the names' rows must not decide: the four-thread
// Pentium of stepping 9 is a Kaby Lake part (4415U, 4415Y), not Whiskey
// Lake, except the 4425Y of the Amber Lake-Y line.
const IntelNamingRow kLateCodeNames[] = {
    // model platforms       logical cores l3    turbo holds        clock  name                       class code name         tests                    otherwise       trailer  steppings
    {0x8E,  0,                A,  A,  A,     A, "4425Y",      A,     N,                          0,   "Amber Lake-Y", N,                        N,               N,       Steppings(9)},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, "Pentium",    A,     N,                          0,   "Kaby Lake",    N,                        N,               N,       Steppings(9)},
};

// Brand classes of a model branch, set before its names.
const IntelNamingRow kClasses[] = {
    // model platforms       logical cores l3    turbo holds        clock  name                       class code name         tests                    otherwise       trailer  steppings            smt      also    package   marks
    // Skylake desktop Xeons are E3 parts
    {0x5E,  0,                A,  A,  A,     A, "Xeon",       A,     "Intel Xeon E3",            XE,  N,              N,                        N,               N},
    // the high-end desktop: its own class codes; a Xeon keeps its own
    {0x55,  0,                A,  A,  A,     A, "Xeon",       A,     N,                          0,   N,              N,                        N,               N},
    {0x55,  0,                A,  A,  A,     A, "i9",         A,     "Intel Core i9",            I9,  N,              N,                        N,               N},
    {0x55,  0,                A,  A,  A,     A, "i7",         A,     "Intel Core i7",            H7,  N,              N,                        N,               N},
    {0x55,  0,                A,  A,  A,     A, "i5",         A,     "Intel Core i5",            H5,  N,              N,                        N,               N},
};

// Names: the first row that applies names the processor.
const IntelNamingRow kNames[] = {
    // model platforms       logical cores l3    turbo holds        clock  name                       class code name         tests                    otherwise       trailer  steppings            smt      also    package   marks
    // Skylake U and Y, by the brand class
    {0x4E,  0,                A,  A,  A,     A, "i7",         2200,  "Intel Core i7",            I7,  N,              "6650U/6560U",            N,               N},
    {0x4E,  0,                A,  A,  A,     A, "i7",         2400,  "Intel Core i7",            I7,  N,              N,                        "6660U",         N},
    {0x4E,  0,                A,  A,  A,     A, "i7",         2500,  "Intel Core i7",            I7,  N,              N,                        "6500U",         N},
    {0x4E,  0,                A,  A,  A,     A, "i7",         2600,  "Intel Core i7",            I7,  N,              "6600U/6500U",            N,               N},
    {0x4E,  0,                A,  A,  A,     A, "i7",         2800,  "Intel Core i7",            I7,  N,              "6600U/6500U",            N,               N},
    {0x4E,  0,                A,  A,  A,     A, "i7",         A,     "Intel Core i7",            I7,  N,              N,                        N,               N},
    {0x4E,  0,                A,  A,  A,     A, "i5",         1800,  "Intel Core i5",            I5,  N,              N,                        "6260U",         N},
    {0x4E,  0,                A,  A,  A,     A, "i5",         2300,  "Intel Core i5",            I5,  N,              N,                        "6200U",         N},
    {0x4E,  0,                A,  A,  A,     A, "i5",         A,     "Intel Core i5",            I5,  N,              N,                        N,               N},
    {0x4E,  0,                A,  A,  A,     A, "i3",         2000,  "Intel Core i3",            I3,  N,              N,                        "6006U",         N},
    {0x4E,  0,                A,  A,  A,     A, "i3",         2300,  "Intel Core i3",            I3,  N,              N,                        "6100U",         N},
    {0x4E,  0,                A,  A,  A,     A, "i3",         A,     "Intel Core i3",            I3,  N,              N,                        N,               N},
    {0x4E,  0,                A,  A,  A,     A, "m7",         1200,  "Intel Core m7",            M7,  N,              N,                        "6Y75",          N},
    {0x4E,  0,                A,  A,  A,     A, "m7",         A,     "Intel Core m7",            M7,  N,              N,                        N,               N},
    {0x4E,  0,                A,  A,  A,     A, "m5",         1500,  "Intel Core m5",            M5,  N,              N,                        "6Y54",          N},
    {0x4E,  0,                A,  A,  A,     A, "m5",         A,     "Intel Core m5",            M5,  N,              N,                        N,               N},
    {0x4E,  0,                A,  A,  A,     A, "m3",         900,   "Intel Core m3",            M3,  N,              N,                        "6Y30",          N},
    {0x4E,  0,                A,  A,  A,     A, "m3",         A,     "Intel Core m3",            M3,  N,              N,                        N,               N},
    {0x4E,  0,                A,  A,  A,     A, "Pentium",    2100,  N,                          0,   N,              N,                        "4405U",         N},
    {0x4E,  0,                A,  A,  A,     A, "Pentium",    2300,  N,                          0,   N,              N,                        "4415U",         N},
    // Skylake-SP and Cascade Lake by tier, then threads and clock
    {0x55,  Platforms(0, 7),  12, A,  A,     A, "Bronze",     1900,  "Intel Xeon Bronze",        XB,  N,              N,                        "3204",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  12, A,  A,     A, "Bronze",     1700,  "Intel Xeon Bronze",        XB,  N,              N,                        "3104",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  16, A,  A,     A, "Bronze",     1700,  "Intel Xeon Bronze",        XB,  N,              N,                        "3106",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  A,  A,  A,     A, "Bronze",     A,     "Intel Xeon Bronze",        XB,  N,              N,                        N,               N},
    {0x55,  Platforms(0, 7),  8,  A,  A,     A, "Silver",     A,     "Intel Xeon Silver",        XS,  N,              N,                        "4112",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  16, A,  A,     A, "Silver",     2100,  "Intel Xeon Silver",        XS,  N,              N,                        "4208",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  16, A,  A,     A, "Silver",     2200,  "Intel Xeon Silver",        XS,  N,              N,                        "4209T",         N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  16, A,  A,     A, "Silver",     2500,  "Intel Xeon Silver",        XS,  N,              N,                        "4215",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  16, A,  A,     A, "Silver",     1800,  "Intel Xeon Silver",        XS,  N,              N,                        "4108",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  16, A,  A,     A, "Silver",     2000,  "Intel Xeon Silver",        XS,  N,              "4109T",                  "4109",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  16, A,  A,     A, "Silver",     2100,  "Intel Xeon Silver",        XS,  N,              N,                        "4110",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  20, A,  A,     A, "Silver",     2200,  "Intel Xeon Silver",        XS,  N,              N,                        "4210",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  20, A,  A,     A, "Silver",     2200,  "Intel Xeon Silver",        XS,  N,              "4114T",                  "4114",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  24, A,  A,     A, "Silver",     2200,  "Intel Xeon Silver",        XS,  N,              "4214Y",                  "4214",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  24, A,  A,     A, "Silver",     2100,  "Intel Xeon Silver",        XS,  N,              N,                        "4116",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  32, A,  A,     A, "Silver",     2100,  "Intel Xeon Silver",        XS,  N,              N,                        "4216",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  A,  A,  A,     A, "Silver",     A,     "Intel Xeon Silver",        XS,  N,              N,                        N,               N},
    {0x55,  Platforms(0, 7),  8,  A,  A,     A, "Gold",       3800,  "Intel Xeon Gold",          XG,  N,              N,                        "5222",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  8,  A,  A,     A, "Gold",       3600,  "Intel Xeon Gold",          XG,  N,              N,                        "5122",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  12, A,  A,     A, "Gold",       3400,  "Intel Xeon Gold",          XG,  N,              N,                        "6128",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  16, A,  A,     A, "Gold",       3000,  "Intel Xeon Gold",          XG,  N,              N,                        "5217",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  16, A,  A,     A, "Gold",       3300,  "Intel Xeon Gold",          XG,  N,              N,                        "6234",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  16, A,  A,     A, "Gold",       3600,  "Intel Xeon Gold",          XG,  N,              N,                        "6244",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  16, A,  A,     A, "Gold",       3200,  "Intel Xeon Gold",          XG,  N,              N,                        "6134",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  16, A,  A,     A, "Gold",       3500,  "Intel Xeon Gold",          XG,  N,              N,                        "6144",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  20, A,  A,     A, "Gold",       2500,  "Intel Xeon Gold",          XG,  N,              "5215M/5215L",            "5215",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  20, A,  A,     A, "Gold",       A,     "Intel Xeon Gold",          XG,  N,              N,                        "5115",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  24, A,  A,     A, "Gold",       2700,  "Intel Xeon Gold",          XG,  N,              N,                        "6226",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  24, A,  A,     A, "Gold",       3300,  "Intel Xeon Gold",          XG,  N,              N,                        "6246",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  24, A,  A,     A, "Gold",       2300,  "Intel Xeon Gold",          XG,  N,              N,                        "5118",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  24, A,  A,     A, "Gold",       2600,  "Intel Xeon Gold",          XG,  N,              N,                        "6126",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  24, A,  A,     A, "Gold",       3000,  "Intel Xeon Gold",          XG,  N,              N,                        "6136",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  24, A,  A,     A, "Gold",       3200,  "Intel Xeon Gold",          XG,  N,              N,                        "6146",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  28, A,  A,     A, "Gold",       1900,  "Intel Xeon Gold",          XG,  N,              N,                        "5119T",         N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  28, A,  A,     A, "Gold",       2000,  "Intel Xeon Gold",          XG,  N,              N,                        "5117",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  28, A,  A,     A, "Gold",       2200,  "Intel Xeon Gold",          XG,  N,              N,                        "5120",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  28, A,  A,     A, "Gold",       2600,  "Intel Xeon Gold",          XG,  N,              N,                        "6132",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  32, A,  A,     A, "Gold",       2100,  "Intel Xeon Gold",          XG,  N,              N,                        "5218T",         N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  32, A,  A,     A, "Gold",       2300,  "Intel Xeon Gold",          XG,  N,              "5218N/5218B",            "5218",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  32, A,  A,     A, "Gold",       2800,  "Intel Xeon Gold",          XG,  N,              N,                        "6242",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  32, A,  A,     A, "Gold",       2100,  "Intel Xeon Gold",          XG,  N,              N,                        "6130",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  32, A,  A,     A, "Gold",       2600,  "Intel Xeon Gold",          XG,  N,              N,                        "6142",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  36, A,  A,     A, "Gold",       1900,  "Intel Xeon Gold",          XG,  N,              N,                        "5220T",         N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  36, A,  A,     A, "Gold",       2600,  "Intel Xeon Gold",          XG,  N,              "6240M/6240L/6240Y/6240/5220T/5220", N,               N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  36, A,  A,     A, "Gold",       2700,  "Intel Xeon Gold",          XG,  N,              N,                        "5220S",         N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  36, A,  A,     A, "Gold",       3100,  "Intel Xeon Gold",          XG,  N,              N,                        "6254",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  36, A,  A,     A, "Gold",       2300,  "Intel Xeon Gold",          XG,  N,              N,                        "6140",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  36, A,  A,     A, "Gold",       2700,  "Intel Xeon Gold",          XG,  N,              N,                        "6150",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  36, A,  A,     A, "Gold",       3000,  "Intel Xeon Gold",          XG,  N,              N,                        "6154",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  40, A,  A,     A, "Gold",       1800,  "Intel Xeon Gold",          XG,  N,              N,                        "6222V",         N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  40, A,  A,     A, "Gold",       2100,  "Intel Xeon Gold",          XG,  N,              "6230T",                  "6230",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  40, A,  A,     A, "Gold",       2300,  "Intel Xeon Gold",          XG,  N,              N,                        "6230N",         N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  40, A,  A,     A, "Gold",       2500,  "Intel Xeon Gold",          XG,  N,              N,                        "6248",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  40, A,  A,     A, "Gold",       2000,  "Intel Xeon Gold",          XG,  N,              N,                        "6138",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  40, A,  A,     A, "Gold",       2400,  "Intel Xeon Gold",          XG,  N,              N,                        "6148",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  44, A,  A,     A, "Gold",       1900,  "Intel Xeon Gold",          XG,  N,              N,                        "6238T",         N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  44, A,  A,     A, "Gold",       2100,  "Intel Xeon Gold",          XG,  N,              "6238M/6238L",            "6238",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  44, A,  A,     A, "Gold",       A,     "Intel Xeon Gold",          XG,  N,              N,                        "6152",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  48, A,  A,     A, "Gold",       1900,  "Intel Xeon Gold",          XG,  N,              N,                        "6262V",         N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  48, A,  A,     A, "Gold",       2100,  "Intel Xeon Gold",          XG,  N,              N,                        "6252",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  48, A,  A,     A, "Gold",       2300,  "Intel Xeon Gold",          XG,  N,              N,                        "6252N",         N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  A,  A,  A,     A, "Gold",       A,     "Intel Xeon Gold",          XG,  N,              N,                        N,               N},
    {0x55,  Platforms(0, 7),  8,  A,  A,     A, "Platinum",   3800,  "Intel Xeon Platinum",      XP,  N,              N,                        "8256",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  8,  A,  A,     A, "Platinum",   3600,  "Intel Xeon Platinum",      XP,  N,              N,                        "8156",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  24, A,  A,     A, "Platinum",   3000,  "Intel Xeon Platinum",      XP,  N,              N,                        "8158",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  32, A,  A,     A, "Platinum",   2200,  "Intel Xeon Platinum",      XP,  N,              N,                        "8253",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  32, A,  A,     A, "Platinum",   2000,  "Intel Xeon Platinum",      XP,  N,              N,                        "8153",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  48, A,  A,     A, "Platinum",   2400,  "Intel Xeon Platinum",      XP,  N,              "8260M/8260L/8260Y",      "8260",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  48, A,  A,     A, "Platinum",   2900,  "Intel Xeon Platinum",      XP,  N,              N,                        "8268",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  48, A,  A,     A, "Platinum",   2100,  "Intel Xeon Platinum",      XP,  N,              N,                        "8160",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  48, A,  A,     A, "Platinum",   2500,  "Intel Xeon Platinum",      XP,  N,              N,                        "8175M",         N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  48, A,  A,     A, "Platinum",   2700,  "Intel Xeon Platinum",      XP,  N,              N,                        "8168",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  52, A,  A,     A, "Platinum",   2700,  "Intel Xeon Platinum",      XP,  N,              N,                        "8270",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  52, A,  A,     A, "Platinum",   2000,  "Intel Xeon Platinum",      XP,  N,              N,                        "8164",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  52, A,  A,     A, "Platinum",   2100,  "Intel Xeon Platinum",      XP,  N,              N,                        "8170",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  56, A,  A,     A, "Platinum",   2200,  "Intel Xeon Platinum",      XP,  N,              "8276M/8276L",            "8276",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  56, A,  A,     A, "Platinum",   2700,  "Intel Xeon Platinum",      XP,  N,              "8280M/8280L",            "8280",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  56, A,  A,     A, "Platinum",   2100,  "Intel Xeon Platinum",      XP,  N,              N,                        "8176",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  56, A,  A,     A, "Platinum",   2500,  "Intel Xeon Platinum",      XP,  N,              N,                        "8180",          N,       SteppingsBelow(5)},
    {0x55,  Platforms(0, 7),  56, A,  A,     A, "8176",       A,     "Intel Xeon Platinum",      XP,  N,              N,                        "8176",          N,       SteppingsBelow(5),   kSmtAny, "Xeon"},
    {0x55,  Platforms(0, 7),  96, A,  A,     A, "Platinum",   2300,  "Intel Xeon Platinum",      XP,  N,              N,                        "9242",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  112, A,  A,     A, "Platinum",   2600,  "Intel Xeon Platinum",      XP,  N,              N,                        "9282",          N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  A,  A,  A,     A, "Platinum",   A,     "Intel Xeon Platinum",      XP,  N,              N,                        N,               N},
    // no tier word: the workstation parts keep the brand-class name
    {0x55,  Platforms(0, 7),  16, A,  A,     A, "Xeon",       3500,  N,                          0,   N,              N,                        "W-3223",        N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  16, A,  A,     A, "Xeon",       3700,  N,                          0,   N,              N,                        "W-3225",        N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  24, A,  A,     A, "Xeon",       3300,  N,                          0,   N,              N,                        "W-3235",        N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  32, A,  A,     A, "3245M",      3200,  N,                          0,   N,              N,                        "W-3245M",       N,       SteppingsFrom(5),    kSmtAny, "Xeon"},
    {0x55,  Platforms(0, 7),  32, A,  A,     A, "Xeon",       3200,  N,                          0,   N,              N,                        "W-3245",        N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  48, A,  A,     A, "3265M",      2700,  N,                          0,   N,              N,                        "W-3265M",       N,       SteppingsFrom(5),    kSmtAny, "Xeon"},
    {0x55,  Platforms(0, 7),  48, A,  A,     A, "Xeon",       2700,  N,                          0,   N,              N,                        "W-3265",        N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  56, A,  A,     A, "3275M",      2500,  N,                          0,   N,              N,                        "W-3275M",       N,       SteppingsFrom(5),    kSmtAny, "Xeon"},
    {0x55,  Platforms(0, 7),  56, A,  A,     A, "Xeon",       2500,  N,                          0,   N,              N,                        "W-3275",        N,       SteppingsFrom(5)},
    {0x55,  Platforms(0, 7),  56, A,  A,     A, "Xeon",       3100,  N,                          0,   N,              N,                        "W-3175X",       N,       SteppingsBelow(5)},
    // Skylake-W and Cascade Lake-W
    {0x55,  Platforms(1),     4,  A,  A,     A, "Xeon",       2900,  "Intel Xeon W",             0,   N,              N,                        "2102",          N},
    {0x55,  Platforms(1),     4,  A,  A,     A, "Xeon",       3200,  "Intel Xeon W",             0,   N,              N,                        "2104",          N},
    {0x55,  Platforms(1),     8,  A,  A,     A, "Xeon",       3600,  "Intel Xeon W",             0,   N,              "2223",                   "2123",          N},
    {0x55,  Platforms(1),     8,  A,  A,     A, "Xeon",       4000,  "Intel Xeon W",             0,   N,              N,                        "2125",          N},
    {0x55,  Platforms(1),     8,  A,  A,     A, "Xeon",       4100,  "Intel Xeon W",             0,   N,              N,                        "2225",          N},
    {0x55,  Platforms(1),     12, A,  A,     A, "Xeon",       3600,  "Intel Xeon W",             0,   N,              N,                        "2133",          N},
    {0x55,  Platforms(1),     12, A,  A,     A, "Xeon",       3700,  "Intel Xeon W",             0,   N,              N,                        "2135",          N},
    {0x55,  Platforms(1),     12, A,  A,     A, "Xeon",       3800,  "Intel Xeon W",             0,   N,              N,                        "2235",          N},
    {0x55,  Platforms(1),     16, A,  A,     A, "Xeon",       3700,  "Intel Xeon W",             0,   N,              N,                        "2145",          N},
    {0x55,  Platforms(1),     16, A,  A,     A, "Xeon",       3900,  "Intel Xeon W",             0,   N,              N,                        "2245",          N},
    {0x55,  Platforms(1),     20, A,  A,     A, "Xeon",       3300,  "Intel Xeon W",             0,   N,              N,                        "2155",          N},
    {0x55,  Platforms(1),     20, A,  A,     A, "Xeon",       3700,  "Intel Xeon W",             0,   N,              N,                        "2255",          N},
    {0x55,  Platforms(1),     28, A,  A,     A, "Xeon",       2500,  "Intel Xeon W",             0,   N,              N,                        "2175",          N},
    {0x55,  Platforms(1),     28, A,  A,     A, "Xeon",       3300,  "Intel Xeon W",             0,   N,              N,                        "2275",          N},
    {0x55,  Platforms(1),     36, A,  A,     A, "Xeon",       2300,  "Intel Xeon W",             0,   N,              N,                        "2195",          N},
    {0x55,  Platforms(1),     36, A,  A,     A, "Xeon",       3000,  "Intel Xeon W",             0,   N,              N,                        "2295",          N},
    {0x55,  Platforms(1),     A,  A,  A,     A, "Xeon",       A,     "Intel Xeon W",             0,   N,              N,                        N,               N},
    // a Xeon on any other platform keeps its name
    {0x55,  0,                A,  A,  A,     A, "Xeon",       A,     N,                          0,   N,              N,                        N,               N},
    // Skylake-X and Cascade Lake-X (only with a high-end desktop class); "M" marks the later parts
    {0x55,  0,                12, A,  A,     A, N,            A,     N,                          0,   N,              N,                        "7800X",         N},
    {0x55,  0,                16, A,  A,     A, "7820X",      A,     N,                          0,   N,              N,                        "7820X",         N},
    {0x55,  0,                16, A,  A,     A, "9800X",      A,     N,                          0,   N,              N,                        "9800X",         N,       0,                   kSmtAny, N,       0,        kIntelMarkM},
    {0x55,  0,                16, A,  A,     A, N,            3600,  N,                          0,   N,              N,                        "7820X",         N},
    {0x55,  0,                16, A,  A,     A, N,            3800,  N,                          0,   N,              N,                        "9800X",         N,       0,                   kSmtAny, N,       0,        kIntelMarkM},
    {0x55,  0,                20, A,  A,     A, N,            A,     "Intel Core i9 10900X",     I9,  N,              N,                        N,               N,       SteppingsFrom(5)},
    {0x55,  0,                20, A,  A,     A, "7900X",      A,     "Intel Core i9 7900X",      I9,  N,              N,                        N,               N,       SteppingsBelow(5)},
    {0x55,  0,                20, A,  A,     A, "9900X",      A,     "Intel Core i9 9900X",      I9,  N,              N,                        N,               N,       SteppingsBelow(5),   kSmtAny, N,       0,        kIntelMarkM},
    {0x55,  0,                20, A,  A,     A, "9820X",      A,     "Intel Core i9 9820X",      I9,  N,              N,                        N,               N,       SteppingsBelow(5),   kSmtAny, N,       0,        kIntelMarkM},
    {0x55,  0,                20, A,  A,     A, N,            3300,  N,                          I9,  N,              N,                        "7900X",         N,       SteppingsBelow(5)},
    {0x55,  0,                20, A,  A,     A, N,            3500,  N,                          I9,  N,              N,                        "9900X",         N,       SteppingsBelow(5),   kSmtAny, N,       0,        kIntelMarkM},
    {0x55,  0,                20, A,  A,     A, N,            A,     N,                          I9,  N,              N,                        N,               N},
    {0x55,  0,                24, A,  A,     A, N,            A,     "Intel Core i9 10920X",     I9,  N,              N,                        N,               N,       SteppingsFrom(5)},
    {0x55,  0,                24, A,  A,     A, "7920X",      A,     "Intel Core i9 7920X",      I9,  N,              N,                        N,               N,       SteppingsBelow(5)},
    {0x55,  0,                24, A,  A,     A, "9920X",      A,     "Intel Core i9 9920X",      I9,  N,              N,                        N,               N,       SteppingsBelow(5),   kSmtAny, N,       0,        kIntelMarkM},
    {0x55,  0,                24, A,  A,     A, N,            2900,  N,                          I9,  N,              N,                        "7920X",         N,       SteppingsBelow(5)},
    {0x55,  0,                24, A,  A,     A, N,            3500,  N,                          I9,  N,              N,                        "9920X",         N,       SteppingsBelow(5),   kSmtAny, N,       0,        kIntelMarkM},
    {0x55,  0,                24, A,  A,     A, N,            A,     N,                          I9,  N,              N,                        N,               N},
    {0x55,  0,                28, A,  A,     A, "9990XE",     A,     "Intel Core i9 9990XE",     X9,  N,              N,                        N,               N,       0,                   kSmtAny, N,       0,        kIntelMarkM},
    {0x55,  0,                28, A,  A,     A, N,            A,     "Intel Core i9 10940X",     I9,  N,              N,                        N,               N,       SteppingsFrom(5)},
    {0x55,  0,                28, A,  A,     A, "7940X",      A,     "Intel Core i9 7940X",      I9,  N,              N,                        N,               N,       SteppingsBelow(5)},
    {0x55,  0,                28, A,  A,     A, "9940X",      A,     "Intel Core i9 9940X",      I9,  N,              N,                        N,               N,       SteppingsBelow(5),   kSmtAny, N,       0,        kIntelMarkM},
    {0x55,  0,                28, A,  A,     A, N,            3100,  N,                          I9,  N,              N,                        "7940X",         N,       SteppingsBelow(5)},
    {0x55,  0,                28, A,  A,     A, N,            3300,  N,                          I9,  N,              N,                        "9940X",         N,       SteppingsBelow(5),   kSmtAny, N,       0,        kIntelMarkM},
    {0x55,  0,                28, A,  A,     A, N,            A,     N,                          I9,  N,              N,                        N,               N},
    {0x55,  0,                32, A,  A,     A, N,            A,     "Intel Core i9 10960X",     I9,  N,              N,                        N,               N,       SteppingsFrom(5)},
    {0x55,  0,                32, A,  A,     A, "7960X",      A,     "Intel Core i9 7960X",      I9,  N,              N,                        N,               N,       SteppingsBelow(5)},
    {0x55,  0,                32, A,  A,     A, "9960X",      A,     "Intel Core i9 9960X",      I9,  N,              N,                        N,               N,       SteppingsBelow(5),   kSmtAny, N,       0,        kIntelMarkM},
    {0x55,  0,                32, A,  A,     A, N,            2800,  N,                          I9,  N,              N,                        "7960X",         N,       SteppingsBelow(5)},
    {0x55,  0,                32, A,  A,     A, N,            3100,  N,                          I9,  N,              N,                        "9960X",         N,       SteppingsBelow(5),   kSmtAny, N,       0,        kIntelMarkM},
    {0x55,  0,                32, A,  A,     A, N,            A,     N,                          I9,  N,              N,                        N,               N},
    {0x55,  0,                36, A,  A,     A, N,            A,     N,                          X9,  N,              N,                        "10980XE",       N,       SteppingsFrom(5)},
    {0x55,  0,                36, A,  A,     A, "7980XE",     A,     N,                          X9,  N,              N,                        "7980XE",        N,       SteppingsBelow(5)},
    {0x55,  0,                36, A,  A,     A, "9980XE",     A,     N,                          X9,  N,              N,                        "9980XE",        N,       SteppingsBelow(5),   kSmtAny, N,       0,        kIntelMarkM},
    {0x55,  0,                36, A,  A,     A, N,            2600,  N,                          X9,  N,              N,                        "7980XE",        N,       SteppingsBelow(5)},
    {0x55,  0,                36, A,  A,     A, N,            3000,  N,                          X9,  N,              N,                        "9980XE",        N,       SteppingsBelow(5),   kSmtAny, N,       0,        kIntelMarkM},
    {0x55,  0,                36, A,  A,     A, N,            A,     N,                          X9,  N,              N,                        N,               N},
    // Skylake desktop
    {0x5E,  Platforms(1),     2,  A,  A,     A, "i3",         2700,  "Intel Core i3",            I3,  N,              "6100TE/6100H/6100E/6167U", N,               N},
    {0x5E,  Platforms(1),     2,  A,  A,     A, "i3",         3300,  "Intel Core i3",            I3,  N,              N,                        "6300T",         N},
    {0x5E,  Platforms(1),     2,  A,  A,     A, "i3",         3700,  "Intel Core i3",            I3,  N,              N,                        "6100",          N},
    {0x5E,  Platforms(1),     2,  A,  A,     A, "i3",         3800,  "Intel Core i3",            I3,  N,              N,                        "6300",          N},
    {0x5E,  Platforms(1),     2,  A,  A,     A, "i3",         3900,  "Intel Core i3",            I3,  N,              N,                        "6320",          N},
    {0x5E,  Platforms(1),     2,  A,  A,     A, "i3",         A,     "Intel Core i3",            I3,  N,              N,                        N,               N},
    {0x5E,  Platforms(1),     2,  A,  A,     A, "Pentium",    2400,  "Intel Pentium",            PE,  N,              N,                        "G4400TE",       N},
    {0x5E,  Platforms(1),     2,  A,  A,     A, "Pentium",    2900,  "Intel Pentium",            PE,  N,              N,                        "G4400T",        N},
    {0x5E,  Platforms(1),     2,  A,  A,     A, "Pentium",    3000,  "Intel Pentium",            PE,  N,              N,                        "G4500T",        N},
    {0x5E,  Platforms(1),     2,  A,  A,     A, "Pentium",    3300,  "Intel Pentium",            PE,  N,              N,                        "G4400",         N},
    {0x5E,  Platforms(1),     2,  A,  A,     A, "Pentium",    3500,  "Intel Pentium",            PE,  N,              N,                        "G4500",         N},
    {0x5E,  Platforms(1),     2,  A,  A,     A, "Pentium",    3600,  "Intel Pentium",            PE,  N,              N,                        "G4520",         N},
    {0x5E,  Platforms(1),     2,  A,  A,     A, "Pentium",    A,     "Intel Pentium",            PE,  N,              N,                        N,               N},
    {0x5E,  Platforms(1),     2,  A,  A,     A, "Celeron",    2600,  "Intel Celeron",            CE,  N,              N,                        "G3900T",        N},
    {0x5E,  Platforms(1),     2,  A,  A,     A, "Celeron",    2800,  "Intel Celeron",            CE,  N,              N,                        "G3900",         N},
    {0x5E,  Platforms(1),     2,  A,  A,     A, "Celeron",    2900,  "Intel Celeron",            CE,  N,              N,                        "G3920",         N},
    {0x5E,  Platforms(1),     2,  A,  A,     A, "Celeron",    A,     "Intel Celeron",            CE,  N,              N,                        N,               N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "Xeon",       2000,  N,                          0,   N,              N,                        "1235L",         N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "Xeon",       2100,  N,                          0,   N,              N,                        "1240L",         N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "Xeon",       2900,  N,                          0,   N,              N,                        "1260L",         N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "Xeon",       3000,  N,                          0,   N,              N,                        "1220",          N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "Xeon",       3300,  N,                          0,   N,              N,                        "1225",          N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "Xeon",       3400,  N,                          0,   N,              N,                        "1230",          N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "Xeon",       3500,  N,                          0,   N,              "1245",                   "1240",          N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "Xeon",       3600,  N,                          0,   N,              "1275",                   "1270",          N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "Xeon",       3700,  N,                          0,   N,              N,                        "1280",          N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "Xeon",       A,     N,                          0,   N,              N,                        N,               N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i7",         2200,  N,                          0,   N,              N,                        "6400T",         N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i7",         2700,  N,                          0,   N,              N,                        "6600T",         N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i7",         2800,  N,                          0,   N,              N,                        "6700T",         N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i7",         3400,  N,                          0,   N,              N,                        "6700",          N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i7",         4000,  N,                          0,   N,              N,                        "6700K",         N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i7",         A,     N,                          0,   N,              N,                        N,               N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i5",         2500,  N,                          0,   N,              N,                        "6500T",         N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i5",         2700,  N,                          0,   N,              "6600T/6400",             N,               N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i5",         2800,  N,                          0,   N,              N,                        "6402P",         N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i5",         3200,  N,                          0,   N,              N,                        "6500",          N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i5",         3300,  N,                          0,   N,              N,                        "6600",          N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i5",         3500,  N,                          0,   N,              N,                        "6600K",         N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i5",         A,     N,                          0,   N,              N,                        N,               N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i3",         2700,  N,                          0,   N,              N,                        "6100TE",        N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i3",         3200,  N,                          0,   N,              N,                        "6100T",         N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i3",         3600,  N,                          0,   N,              N,                        "6098P",         N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i3",         3700,  N,                          0,   N,              N,                        "6100",          N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i3",         3800,  N,                          0,   N,              N,                        "6300",          N},
    {0x5E,  Platforms(1),     Threads(4, 8), A,  A,     A, "i3",         3900,  N,                          0,   N,              N,                        "6320",          N},
    // Skylake mobile
    {0x5E,  Platforms(4, 5),  8,  A,  A,     A, "Xeon",       2800,  N,                          0,   N,              N,                        "1505M",         " v5"},
    {0x5E,  Platforms(4, 5),  8,  A,  A,     A, "Xeon",       A,     N,                          0,   N,              N,                        N,               " v5"},
    {0x5E,  Platforms(4, 5),  8,  A,  A,     A, N,            2600,  "Intel Core i7",            I7,  N,              N,                        "6700HQ",        N},
    {0x5E,  Platforms(4, 5),  8,  A,  A,     A, N,            2700,  "Intel Core i7",            I7,  N,              "6820HK",                 "6820HQ",        N},
    {0x5E,  Platforms(4, 5),  8,  A,  A,     A, N,            2900,  "Intel Core i7",            I7,  N,              N,                        "6920HQ",        N},
    {0x5E,  Platforms(4, 5),  4,  A,  A,     A, "Xeon",       A,     N,                          0,   N,              N,                        N,               N},
    {0x5E,  Platforms(4, 5),  4,  A,  A,     A, N,            2000,  N,                          0,   N,              N,                        "6360U",         N},
    {0x5E,  Platforms(4, 5),  4,  A,  A,     A, N,            2300,  N,                          0,   N,              "6350HQ/6300HQ/6100U",    N,               N},
    {0x5E,  Platforms(4, 5),  4,  A,  A,     A, N,            2400,  N,                          0,   N,              N,                        "6300U",         N},
    {0x5E,  Platforms(4, 5),  4,  A,  A,     A, N,            2700,  N,                          0,   N,              "6167U/6100H",            N,               N},
    // Kaby Lake and later mobile: Comet Lake-U on platform id 2
    {0x8E,  Platforms(2),     12, A,  A,     A, N,            1100,  N,                          0,   N,              N,                        "10710U",        N},
    {0x8E,  Platforms(2),     8,  A,  6144,  A, N,            1600,  N,                          0,   N,              N,                        "10210U",        N},
    {0x8E,  Platforms(2),     8,  A,  6144,  A, N,            1700,  N,                          0,   N,              N,                        "10310U",        N},
    {0x8E,  Platforms(2),     8,  A,  6144,  A, N,            2200,  N,                          0,   N,              N,                        "10310U",        N},
    {0x8E,  Platforms(2),     8,  A,  8192,  A, N,            1200,  N,                          0,   N,              N,                        "10510Y",        N},
    {0x8E,  Platforms(2),     8,  A,  8192,  A, N,            1800,  N,                          0,   N,              N,                        "10510U",        N},
    {0x8E,  Platforms(2),     4,  A,  A,     A, "G1",         1100,  N,                          0,   N,              N,                        "1000G1",        N},
    {0x8E,  Platforms(2),     4,  A,  A,     A, N,            1100,  N,                          0,   N,              N,                        "1000G4",        N},
    {0x8E,  Platforms(2),     4,  A,  A,     A, N,            1200,  N,                          0,   N,              N,                        "1005G1",        N},
    {0x8E,  Platforms(2),     4,  A,  A,     A, N,            2100,  N,                          0,   N,              N,                        "10110U",        N},
    {0x8E,  Platforms(2),     4,  A,  A,     A, N,            2600,  N,                          0,   N,              N,                        "10110U",        N},
    // Kaby Lake-R, Whiskey Lake, Amber Lake on platform ids 4 to 7
    {0x8E,  kPlatforms4To7,   8,  A,  A,     A, N,            1800,  N,                          0,   N,              "8265U/8250U",            N,               N,       Steppings(10, 11)},
    {0x8E,  kPlatforms4To7,   8,  A,  A,     A, N,            1900,  N,                          0,   N,              N,                        "8665U",         N,       Steppings(12)},
    {0x8E,  kPlatforms4To7,   8,  A,  A,     A, N,            2300,  N,                          0,   N,              N,                        "8259U",         N,       Steppings(10, 11)},
    {0x8E,  kPlatforms4To7,   8,  A,  A,     A, N,            2700,  N,                          0,   N,              N,                        "8559U",         N},
    // four threads: the package is the 1515-ball one
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, "m3",         1200,  N,                          0,   N,              N,                        "7Y32",          N,       0,                   kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, "m3",         1600,  N,                          0,   "Amber Lake-Y", N,                        "8100Y",         N,       0,                   kSmtAny, "8100",  0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, "m3",         1600,  N,                          0,   N,              N,                        "7Y30",          N,       0,                   kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, "m3",         A,     N,                          0,   N,              N,                        N,               N,       0,                   kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, "Pentium",    2300,  N,                          0,   "Whiskey Lake-U", N,                        "Gold 5405U",    N,       0,                   kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, "Pentium",    A,     N,                          0,   "Whiskey Lake-U", N,                        N,               N,       0,                   kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, N,            1200,  N,                          0,   N,              "7Y54",                   "7Y57",          N,       0,                   kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, N,            1300,  N,                          0,   N,              N,                        "7Y75",          N,       0,                   kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, N,            1600,  N,                          0,   N,              "8265U/8250U",            N,               N,       Steppings(10, 11),   kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, N,            1800,  N,                          0,   N,              "8265U/8250U",            N,               N,       Steppings(10, 11),   kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, N,            1900,  N,                          0,   N,              "8145U/8650U",            N,               N,       Steppings(10, 11),   kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, N,            2100,  N,                          0,   N,              "8145U/8650U",            N,               N,       Steppings(10, 11),   kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, N,            2300,  N,                          0,   N,              N,                        "7020U",         N,       Steppings(10),       kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, "8145U",      2300,  N,                          0,   N,              N,                        "8145U",         N,       Steppings(12),       kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, N,            2400,  N,                          0,   N,              N,                        "7100U",         N,       0,                   kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, N,            2500,  N,                          0,   N,              N,                        "7200U",         N,       0,                   kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, N,            2700,  N,                          0,   N,              "7600U/7500U/7300U/7200U", N,               N,       0,                   kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, N,            2800,  N,                          0,   N,              N,                        "7600U",         N,       0,                   kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, N,            2900,  N,                          0,   N,              "7600U/7500U/7300U/7200U", N,               N,       0,                   kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, N,            3000,  N,                          0,   N,              N,                        "8109U",         N,       Steppings(10, 11),   kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   4,  A,  A,     A, N,            A,     N,                          0,   N,              N,                        N,               N,       0,                   kSmtAny, N,       0x1006B},
    {0x8E,  kPlatforms4To7,   2,  A,  A,     A, "Celeron",    1800,  N,                          0,   N,              N,                        "3865U",         N},
    {0x8E,  kPlatforms4To7,   2,  A,  A,     A, "Celeron",    2200,  N,                          0,   N,              N,                        "3965U",         N},
    // Ice Lake
    {0x7E,  kPlatforms4To7,   8,  A,  A,     A, N,            700,   N,                          0,   N,              N,                        "1030G4",        N},
    {0x7E,  kPlatforms4To7,   8,  A,  A,     A, N,            800,   N,                          0,   N,              N,                        "1030G7",        N},
    {0x7E,  kPlatforms4To7,   8,  A,  6144,  A, N,            1000,  N,                          0,   N,              N,                        "1035G1",        N},
    {0x7E,  kPlatforms4To7,   8,  A,  8192,  A, N,            1000,  N,                          0,   N,              N,                        "1060G7",        N},
    {0x7E,  kPlatforms4To7,   8,  A,  A,     A, N,            1100,  N,                          0,   N,              N,                        "1035G4",        N},
    {0x7E,  kPlatforms4To7,   8,  A,  A,     A, "G1",         1200,  N,                          0,   N,              N,                        "1035G1",        N},
    {0x7E,  kPlatforms4To7,   8,  A,  A,     A, N,            1200,  N,                          0,   N,              N,                        "1035G7",        N},
    {0x7E,  kPlatforms4To7,   8,  A,  A,     A, "G1",         1500,  N,                          0,   N,              N,                        "1035G1",        N},
    {0x7E,  kPlatforms4To7,   8,  A,  A,     A, N,            1500,  N,                          0,   N,              N,                        "1035G7",        N},
    {0x7E,  kPlatforms4To7,   8,  A,  A,     A, N,            1300,  N,                          0,   N,              N,                        "1065G7",        N},
    {0x7E,  kPlatforms4To7,   4,  A,  A,     A, "G1",         1100,  N,                          0,   N,              N,                        "1000G1",        N},
    {0x7E,  kPlatforms4To7,   4,  A,  A,     A, N,            1100,  N,                          0,   N,              N,                        "1000G4",        N},
    {0x7E,  kPlatforms4To7,   4,  A,  A,     A, N,            1200,  N,                          0,   N,              N,                        "1005G1",        N},
    // Tiger Lake-U
    {0x8C,  0,                8,  A,  A,     A, N,            2100,  N,                          0,   N,              N,                        "1160G7",        N},
    {0x8C,  0,                8,  A,  A,     A, N,            2800,  N,                          0,   N,              N,                        "1165G7",        N},
    {0x8C,  0,                8,  A,  A,     A, N,            3000,  N,                          0,   N,              N,                        "1185G7",        N},
    // Kaby Lake and Coffee Lake desktop
    {0x9E,  Platforms(1),     2,  A,  A,     A, "Pentium",    2900,  N,                          0,   N,              N,                        "G3930",         N},
    {0x9E,  Platforms(1),     2,  A,  A,     A, "Pentium",    3000,  N,                          0,   N,              N,                        "G3950",         N},
    {0x9E,  Platforms(1),     2,  A,  A,     A, "Pentium",    3500,  N,                          0,   N,              N,                        "G4560",         N},
    {0x9E,  Platforms(1),     2,  A,  A,     A, "Pentium",    A,     N,                          0,   N,              N,                        N,               N},
    {0x9E,  Platforms(1),     2,  A,  A,     A, "Celeron",    2800,  N,                          0,   N,              N,                        "G3900",         N},
    {0x9E,  Platforms(1),     2,  A,  A,     A, "Celeron",    2900,  N,                          0,   N,              "G4900T/G3930",           "G3920",         N},
    {0x9E,  Platforms(1),     2,  A,  A,     A, "Celeron",    3000,  N,                          0,   N,              N,                        "G3950",         N},
    {0x9E,  Platforms(1),     2,  A,  A,     A, "Celeron",    3100,  N,                          0,   N,              N,                        "G4900",         N},
    {0x9E,  Platforms(1),     2,  A,  A,     A, "Celeron",    3200,  N,                          0,   N,              N,                        "G4920",         N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "Xeon",       3300,  N,                          0,   N,              N,                        "E-2124",        N,       0,                   kSmtAny, "E-"},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "Xeon",       3400,  N,                          0,   N,              N,                        "E-2124G",       N,       0,                   kSmtAny, "E-"},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "Xeon",       3500,  N,                          0,   N,              N,                        "E-2224G",       N,       0,                   kSmtAny, "E-"},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "Xeon",       3600,  N,                          0,   N,              N,                        "E-2234G",       N,       0,                   kSmtAny, "E-"},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "Xeon",       3800,  N,                          0,   N,              N,                        "E-2244G",       N,       0,                   kSmtAny, "E-"},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "Xeon",       4000,  N,                          0,   N,              N,                        "E-2274G",       N,       0,                   kSmtAny, "E-"},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i5",         2400,  N,                          0,   N,              N,                        "7400T",         N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i5",         2700,  N,                          0,   N,              N,                        "7500T",         N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i5",         2800,  N,                          0,   N,              N,                        "7600T",         N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i5",         3000,  N,                          0,   N,              N,                        "7400",          N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i5",         3400,  N,                          0,   N,              N,                        "7500",          N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i5",         3500,  N,                          0,   N,              N,                        "7600",          N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i5",         3800,  N,                          0,   N,              N,                        "7600K",         N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i5",         4000,  N,                          H5,  "Kaby Lake-X",  N,                        "7640X",         N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i5",         A,     N,                          0,   N,              N,                        N,               N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i3",         3100,  N,                          0,   N,              N,                        "8100T",         N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i3",         3200,  N,                          0,   N,              "9000T",                  "8300T",         N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i3",         3400,  N,                          0,   N,              N,                        "7310T",         N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i3",         3600,  N,                          0,   N,              "9100F/9100",             "8100",          N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i3",         3700,  N,                          0,   N,              "9100F/9100/9000",        "8300",          N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i3",         3900,  N,                          0,   N,              "7320",                   "7100",          N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i3",         4000,  N,                          0,   N,              "9350K/8350K/8300/7350K", "7300",          N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i3",         4100,  N,                          0,   N,              N,                        "7320",          N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i3",         4200,  N,                          0,   N,              N,                        "7350K",         N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "i3",         A,     N,                          0,   N,              N,                        N,               N},
    {0x9E,  Platforms(1),     4,  A,  2048,  A, "Pentium",    3500,  "Intel Pentium Gold",       PG,  N,              N,                        "G4560",         N,       0,                   kSmtAny, "G5"},
    {0x9E,  Platforms(1),     4,  A,  2048,  A, "Pentium",    3600,  "Intel Pentium Gold",       PG,  N,              N,                        "G4600",         N,       0,                   kSmtAny, "G5"},
    {0x9E,  Platforms(1),     4,  A,  2048,  A, "Pentium",    3700,  "Intel Pentium Gold",       PG,  N,              N,                        "G4620",         N,       0,                   kSmtAny, "G5"},
    {0x9E,  Platforms(1),     4,  A,  3072,  A, "Pentium",    3500,  "Intel Pentium Gold",       PG,  N,              N,                        "G4560",         N,       0,                   kSmtAny, "G5"},
    {0x9E,  Platforms(1),     4,  A,  3072,  A, "Pentium",    3600,  "Intel Pentium Gold",       PG,  N,              N,                        "G4600",         N,       0,                   kSmtAny, "G5"},
    {0x9E,  Platforms(1),     4,  A,  3072,  A, "Pentium",    3700,  "Intel Pentium Gold",       PG,  N,              N,                        "G4620",         N,       0,                   kSmtAny, "G5"},
    {0x9E,  Platforms(1),     4,  A,  4096,  A, "Pentium",    3100,  "Intel Pentium Gold",       PG,  N,              N,                        "G5400T",        N,       0,                   kSmtAny, "G5"},
    {0x9E,  Platforms(1),     4,  A,  4096,  A, "Pentium",    3200,  "Intel Pentium Gold",       PG,  N,              N,                        "G5500T",        N,       0,                   kSmtAny, "G5"},
    {0x9E,  Platforms(1),     4,  A,  4096,  A, "Pentium",    3700,  "Intel Pentium Gold",       PG,  N,              N,                        "G5400",         N,       0,                   kSmtAny, "G5"},
    {0x9E,  Platforms(1),     4,  A,  4096,  A, "Pentium",    3800,  "Intel Pentium Gold",       PG,  N,              N,                        "G5500",         N,       0,                   kSmtAny, "G5"},
    {0x9E,  Platforms(1),     4,  A,  4096,  A, "Pentium",    3900,  "Intel Pentium Gold",       PG,  N,              N,                        "G5600",         N,       0,                   kSmtAny, "G5"},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "Pentium",    A,     "Intel Pentium Gold",       PG,  N,              N,                        N,               N,       0,                   kSmtAny, "G5"},
    {0x9E,  Platforms(1),     4,  A,  2048,  A, "Pentium",    3500,  N,                          0,   N,              N,                        "G4560",         N},
    {0x9E,  Platforms(1),     4,  A,  2048,  A, "Pentium",    3600,  N,                          0,   N,              N,                        "G4600",         N},
    {0x9E,  Platforms(1),     4,  A,  2048,  A, "Pentium",    3700,  N,                          0,   N,              N,                        "G4620",         N},
    {0x9E,  Platforms(1),     4,  A,  3072,  A, "Pentium",    3500,  N,                          0,   N,              N,                        "G4560",         N},
    {0x9E,  Platforms(1),     4,  A,  3072,  A, "Pentium",    3600,  N,                          0,   N,              N,                        "G4600",         N},
    {0x9E,  Platforms(1),     4,  A,  3072,  A, "Pentium",    3700,  N,                          0,   N,              N,                        "G4620",         N},
    {0x9E,  Platforms(1),     4,  A,  4096,  A, "Pentium",    3100,  N,                          0,   N,              N,                        "G5400T",        N},
    {0x9E,  Platforms(1),     4,  A,  4096,  A, "Pentium",    3200,  N,                          0,   N,              N,                        "G5500T",        N},
    {0x9E,  Platforms(1),     4,  A,  4096,  A, "Pentium",    3700,  N,                          0,   N,              N,                        "G5400",         N},
    {0x9E,  Platforms(1),     4,  A,  4096,  A, "Pentium",    3800,  N,                          0,   N,              N,                        "G5500",         N},
    {0x9E,  Platforms(1),     4,  A,  4096,  A, "Pentium",    3900,  N,                          0,   N,              N,                        "G5600",         N},
    {0x9E,  Platforms(1),     4,  A,  A,     A, "Pentium",    A,     N,                          0,   N,              N,                        N,               N},
    {0x9E,  Platforms(1),     6,  A,  A,     A, "Xeon",       3300,  N,                          0,   N,              N,                        "E-2126G",       N,       0,                   kSmtAny, "E-"},
    {0x9E,  Platforms(1),     6,  A,  A,     A, "i5",         1700,  N,                          0,   N,              N,                        "8400T",         N},
    {0x9E,  Platforms(1),     6,  A,  A,     A, "i5",         1800,  N,                          0,   N,              N,                        "9400T",         N},
    {0x9E,  Platforms(1),     6,  A,  A,     A, "i5",         2100,  N,                          0,   N,              N,                        "8500T",         N},
    {0x9E,  Platforms(1),     6,  A,  A,     A, "i5",         2300,  N,                          0,   N,              N,                        "8600T",         N},
    {0x9E,  Platforms(1),     6,  A,  A,     A, "i5",         2800,  N,                          0,   N,              N,                        "8400",          N},
    {0x9E,  Platforms(1),     6,  A,  A,     A, "i5",         2900,  N,                          0,   N,              "9400F",                  "9400",          N},
    {0x9E,  Platforms(1),     6,  A,  A,     A, "i5",         3000,  N,                          0,   N,              "9500",                   "8500",          N},
    {0x9E,  Platforms(1),     6,  A,  A,     A, "i5",         3100,  N,                          0,   N,              "9600",                   "8600",          N},
    {0x9E,  Platforms(1),     6,  A,  A,     A, "i5",         3600,  N,                          0,   N,              N,                        "8600K",         N},
    {0x9E,  Platforms(1),     6,  A,  A,     A, "i5",         3700,  N,                          0,   N,              "9600KF",                 "9600K",         N},
    // eight threads on four cores
    {0x9E,  Platforms(1),     8,  A,  A,     A, "Xeon",       3000,  N,                          0,   N,              "E3-1205",                "E3-1220",       " v6",   0,                   kSmtOn,  "E3-"},
    {0x9E,  Platforms(1),     8,  A,  A,     A, "Xeon",       3300,  N,                          0,   N,              N,                        "E3-1225",       " v6",   0,                   kSmtOn,  "E3-"},
    {0x9E,  Platforms(1),     8,  A,  A,     A, "Xeon",       3500,  N,                          0,   N,              N,                        "E3-1230",       " v6",   0,                   kSmtOn,  "E3-"},
    {0x9E,  Platforms(1),     8,  A,  A,     A, "Xeon",       3700,  N,                          0,   N,              "E3-1245",                "E3-1240",       " v6",   0,                   kSmtOn,  "E3-"},
    {0x9E,  Platforms(1),     8,  A,  A,     A, "Xeon",       3800,  N,                          0,   N,              "E3-1275",                "E3-1270",       " v6",   0,                   kSmtOn,  "E3-"},
    {0x9E,  Platforms(1),     8,  A,  A,     A, "Xeon",       3900,  N,                          0,   N,              N,                        "E3-1280",       " v6",   0,                   kSmtOn,  "E3-"},
    {0x9E,  Platforms(1),     8,  A,  A,     A, "Xeon",       A,     N,                          0,   N,              N,                        N,               " v6",   0,                   kSmtOn,  "E3-"},
    {0x9E,  Platforms(1),     8,  A,  A,     A, "Xeon",       3500,  N,                          0,   N,              N,                        "E-2134",        N,       0,                   kSmtOn,  "E-"},
    {0x9E,  Platforms(1),     8,  A,  A,     A, "Xeon",       3600,  N,                          0,   N,              N,                        "E-2144G",       N,       0,                   kSmtOn,  "E-"},
    {0x9E,  Platforms(1),     8,  A,  A,     A, "Xeon",       3800,  N,                          0,   N,              N,                        "E-2174G",       N,       0,                   kSmtOn,  "E-"},
    {0x9E,  Platforms(1),     8,  A,  A,     A, "i7",         2900,  N,                          0,   N,              N,                        "7700T",         N,       0,                   kSmtOn},
    {0x9E,  Platforms(1),     8,  A,  A,     A, "i7",         3600,  N,                          0,   N,              N,                        "7700",          N,       0,                   kSmtOn},
    {0x9E,  Platforms(1),     8,  A,  A,     A, "i7",         4200,  N,                          0,   N,              N,                        "7700K",         N,       0,                   kSmtOn},
    {0x9E,  Platforms(1),     8,  A,  A,     A, "i7",         4300,  N,                          H7,  "Kaby Lake-X",  N,                        "7740X",         N,       0,                   kSmtOn},
    {0x9E,  Platforms(1),     8,  A,  A,     A, "i7",         A,     N,                          0,   N,              N,                        N,               N,       0,                   kSmtOn},
    {0x9E,  Platforms(1),     8,  A,  A,     A, "i5",         4000,  N,                          H5,  "Kaby Lake-X",  N,                        "7640X",         N,       0,                   kSmtOn},
    // eight cores without a second thread
    {0x9E,  Platforms(1),     8,  A,  A,     A, "i7",         2000,  N,                          0,   N,              N,                        "9700T",         N,       0,                   kSmtOff},
    {0x9E,  Platforms(1),     8,  A,  A,     A, "i7",         3000,  N,                          0,   N,              "9700F",                  "9700",          N,       0,                   kSmtOff},
    {0x9E,  Platforms(1),     8,  A,  A,     A, "i7",         3600,  N,                          0,   N,              "9700KF",                 "9700K",         N,       0,                   kSmtOff},
    {0x9E,  Platforms(1),     12, A,  A,     A, "Xeon",       3300,  N,                          0,   N,              N,                        "E-2136",        N,       0,                   kSmtAny, "E-"},
    {0x9E,  Platforms(1),     12, A,  A,     A, "Xeon",       3500,  N,                          0,   N,              N,                        "E-2146G",       N,       0,                   kSmtAny, "E-"},
    {0x9E,  Platforms(1),     12, A,  A,     A, "Xeon",       3700,  N,                          0,   N,              N,                        "E-2176G",       N,       0,                   kSmtAny, "E-"},
    {0x9E,  Platforms(1),     12, A,  A,     A, "Xeon",       3800,  N,                          0,   N,              N,                        "E-2186G",       N,       0,                   kSmtAny, "E-"},
    {0x9E,  Platforms(1),     12, A,  A,     A, "Xeon",       4000,  N,                          0,   N,              N,                        "E-2286G",       N,       0,                   kSmtAny, "E-"},
    {0x9E,  Platforms(1),     12, A,  A,     A, "i7",         2400,  N,                          0,   N,              N,                        "8700T",         N},
    {0x9E,  Platforms(1),     12, A,  A,     A, "i7",         3200,  N,                          0,   N,              N,                        "8700",          N},
    {0x9E,  Platforms(1),     12, A,  A,     A, "i7",         3700,  N,                          0,   N,              N,                        "8700K",         N},
    {0x9E,  Platforms(1),     12, A,  A,     A, "i7",         4000,  N,                          0,   N,              N,                        "8086K",         N,       0,                   kSmtAny, N,       0,        kIntelMarkNamingFlag},
    {0x9E,  Platforms(1),     16, A,  A,     A, "Xeon",       2000,  N,                          0,   N,              N,                        "E-2278GEL",     N,       0,                   kSmtAny, "E-"},
    {0x9E,  Platforms(1),     16, A,  A,     A, "Xeon",       2400,  N,                          0,   N,              N,                        "E-2286M",       N,       0,                   kSmtAny, "E-"},
    {0x9E,  Platforms(1),     16, A,  A,     A, "Xeon",       3300,  N,                          0,   N,              N,                        "E-2278GE",      N,       0,                   kSmtAny, "E-"},
    {0x9E,  Platforms(1),     16, A,  A,     A, "Xeon",       3400,  N,                          0,   N,              N,                        "E-2278G",       N,       0,                   kSmtAny, "E-"},
    {0x9E,  Platforms(1),     16, A,  A,     A, "Xeon",       3700,  N,                          0,   N,              N,                        "E-2288G",       N,       0,                   kSmtAny, "E-"},
    {0x9E,  Platforms(1),     16, A,  A,     A, "i9",         2100,  N,                          0,   N,              N,                        "9900T",         N},
    {0x9E,  Platforms(1),     16, A,  A,     A, "i9",         3600,  N,                          0,   N,              "9900KF",                 "9900K",         N},
    {0x9E,  Platforms(1),     16, A,  A,     A, "i9",         4000,  N,                          0,   N,              N,                        "9900KS",        N},
    // Kaby Lake-G
    {0x9E,  Platforms(3),     A,  A,  A,     A, N,            2800,  N,                          0,   "Kaby Lake-G",  N,                        "8305G",         N},
    {0x9E,  Platforms(3),     A,  A,  A,     A, N,            3100,  N,                          0,   "Kaby Lake-G",  "8809G/8709G/8706G/8705G", N,               N},
    {0x9E,  Platforms(3),     A,  A,  A,     A, N,            A,     N,                          0,   "Kaby Lake-G",  N,                        N,               N},
    // Kaby Lake and Coffee Lake mobile
    {0x9E,  Platforms(4, 5),  16, A,  A,     A, "i9",         2300,  N,                          0,   N,              N,                        "9880H",         N},
    {0x9E,  Platforms(4, 5),  16, A,  A,     A, "i9",         2400,  N,                          0,   N,              N,                        "9980HK",        N},
    {0x9E,  Platforms(4, 5),  12, A,  A,     A, "i9",         2900,  N,                          0,   N,              N,                        "8950HK",        N},
    {0x9E,  Platforms(4, 5),  12, A,  A,     A, "i7",         2200,  N,                          0,   N,              N,                        "8750H",         N},
    {0x9E,  Platforms(4, 5),  12, A,  A,     A, "i7",         2600,  N,                          0,   N,              "9850H/9750HF/9750H",     "8850H",         N},
    {0x9E,  Platforms(4, 5),  8,  A,  A,     A, "Xeon",       3000,  N,                          0,   N,              N,                        "E3-1505M",      " v6"},
    {0x9E,  Platforms(4, 5),  8,  A,  A,     A, "Xeon",       3100,  N,                          0,   N,              N,                        "E3-1535M",      " v6"},
    {0x9E,  Platforms(4, 5),  8,  A,  A,     A, "Xeon",       A,     N,                          0,   N,              N,                        N,               " v6"},
    {0x9E,  Platforms(4, 5),  8,  A,  A,     A, "i7",         2800,  N,                          0,   N,              N,                        "7700HQ",        N},
    {0x9E,  Platforms(4, 5),  8,  A,  A,     A, "i7",         2900,  N,                          0,   N,              N,                        "7820HQ",        N,       0,                   kSmtAny, "HQ"},
    {0x9E,  Platforms(4, 5),  8,  A,  A,     A, "i7",         2900,  N,                          0,   N,              N,                        "7820HK",        N},
    {0x9E,  Platforms(4, 5),  8,  A,  A,     A, "i7",         3100,  N,                          0,   N,              N,                        "7920HQ",        N},
    {0x9E,  Platforms(4, 5),  8,  A,  A,     A, "i5",         2300,  N,                          0,   N,              N,                        "8300H",         N},
    {0x9E,  Platforms(4, 5),  8,  A,  A,     A, "i5",         2400,  N,                          0,   N,              N,                        "9300H",         N},
    {0x9E,  Platforms(4, 5),  8,  A,  A,     A, "i5",         2500,  N,                          0,   N,              "9400H",                  "8400H",         N},
    {0x9E,  Platforms(4, 5),  4,  A,  A,     A, "i5",         2500,  N,                          0,   N,              N,                        "7300HQ",        N},
    {0x9E,  Platforms(4, 5),  4,  A,  A,     A, "i5",         2800,  N,                          0,   N,              N,                        "7440HQ",        N},
    // Comet Lake desktop
    {0xA5,  Platforms(1),     4,  A,  A,     A, "Pentium",    4200,  "Intel Pentium Gold",       PG,  N,              N,                        "G6600",         N,       0,                   kSmtAny, "G6"},
    {0xA5,  Platforms(1),     4,  A,  A,     A, "Pentium",    A,     "Intel Pentium Gold",       PG,  N,              N,                        N,               N,       0,                   kSmtAny, "G6"},
    {0xA5,  Platforms(1),     4,  A,  A,     A, "Pentium",    4200,  N,                          0,   N,              N,                        "G6600",         N},
    {0xA5,  Platforms(1),     8,  A,  A,     A, "i3",         3600,  N,                          0,   N,              N,                        "10100",         N},
    {0xA5,  Platforms(1),     8,  A,  A,     A, "i3",         3700,  N,                          0,   N,              N,                        "10300",         N},
    {0xA5,  Platforms(1),     8,  A,  A,     A, "i3",         3800,  N,                          0,   N,              N,                        "10320",         N},
    {0xA5,  Platforms(1),     8,  A,  A,     A, "i3",         4100,  N,                          0,   N,              N,                        "10350K",        N},
    {0xA5,  Platforms(1),     12, A,  A,     A, "i5",         2000,  N,                          0,   N,              N,                        "10400T",        N},
    {0xA5,  Platforms(1),     12, A,  A,     A, "i5",         2900,  N,                          0,   N,              "10400F",                 "10400",         N},
    {0xA5,  Platforms(1),     12, A,  A,     A, "i5",         3100,  N,                          0,   N,              N,                        "10500",         N},
    {0xA5,  Platforms(1),     12, A,  A,     A, "i5",         3300,  N,                          0,   N,              N,                        "10600",         N},
    {0xA5,  Platforms(1),     12, A,  A,     A, "i5",         4100,  N,                          0,   N,              N,                        "10600K",        N},
    {0xA5,  Platforms(1),     16, A,  A,     A, "i7",         2900,  N,                          0,   N,              "10700F",                 "10700",         N},
    {0xA5,  Platforms(1),     16, A,  A,     A, "i7",         3800,  N,                          0,   N,              "10700KF",                "10700K",        N},
    {0xA5,  Platforms(1),     20, A,  A,     A, "i9",         2800,  N,                          0,   N,              N,                        "10900",         N},
    {0xA5,  Platforms(1),     20, A,  A,     A, "i9",         3600,  N,                          0,   N,              "10850KF",                "10850K",        N},
    {0xA5,  Platforms(1),     20, A,  A,     A, "i9",         3700,  N,                          0,   N,              "10900KF",                "10900K",        N},
    // Comet Lake-U
    {0xA5,  Platforms(2),     12, A,  A,     A, "i7",         1100,  N,                          0,   N,              N,                        "10710U",        N},
    {0xA5,  Platforms(2),     8,  A,  A,     A, "i7",         1800,  N,                          0,   N,              N,                        "10510U",        N},
    {0xA5,  Platforms(2),     8,  A,  A,     A, "i5",         1600,  N,                          0,   N,              N,                        "10210U",        N},
    {0xA5,  Platforms(2),     4,  A,  A,     A, "i3",         2100,  N,                          0,   N,              N,                        "10110U",        N},
    {0xA5,  Platforms(2),     4,  A,  A,     A, "Pentium",    2400,  "Intel Pentium Gold",       0,   N,              N,                        "6405U",         N},
    {0xA5,  Platforms(2),     4,  A,  A,     A, "Pentium",    A,     "Intel Pentium Gold",       0,   N,              N,                        N,               N},
    {0xA5,  Platforms(2),     4,  A,  A,     A, "Celeron",    1900,  N,                          0,   N,              N,                        "5205U",         N},
    // Comet Lake-H
    {0xA5,  Platforms(4, 5),  16, A,  A,     A, "Xeon",       2400,  N,                          0,   N,              N,                        "W-10885M",      N},
    {0xA5,  Platforms(4, 5),  16, A,  A,     A, "Xeon",       A,     N,                          0,   N,              N,                        N,               N},
    {0xA5,  Platforms(4, 5),  16, A,  A,     A, "i9",         3100,  N,                          0,   N,              N,                        "10980HK",       N},
    {0xA5,  Platforms(4, 5),  16, A,  A,     A, "i7",         2300,  N,                          0,   N,              N,                        "10875H",        N},
    {0xA5,  Platforms(4, 5),  12, A,  A,     A, "Xeon",       2800,  N,                          0,   N,              N,                        "W-10855M",      N},
    {0xA5,  Platforms(4, 5),  12, A,  A,     A, "Xeon",       A,     N,                          0,   N,              N,                        N,               N},
    {0xA5,  Platforms(4, 5),  12, A,  A,     A, "i7",         2600,  N,                          0,   N,              N,                        "10750H",        N},
    {0xA5,  Platforms(4, 5),  12, A,  A,     A, "i7",         2700,  N,                          0,   N,              N,                        "10850H",        N},
    {0xA5,  Platforms(4, 5),  8,  A,  A,     A, "i5",         2500,  N,                          0,   N,              N,                        "10300H",        N},
    {0xA5,  Platforms(4, 5),  8,  A,  A,     A, "i5",         2600,  N,                          0,   N,              N,                        "10400H",        N},
    // Comet Lake mobile on the 1526-ball package, Rocket Lake
    {0xA6,  Platforms(7),     12, A,  A,     A, "i7",         1100,  N,                          0,   N,              N,                        "10710U",        N},
    {0xA6,  Platforms(7),     12, A,  A,     A, "i7",         1600,  N,                          0,   N,              N,                        "10710U",        N},
    {0xA7,  0,                12, A,  A,     A, "i5",         2700,  N,                          0,   N,              N,                        "11500",         N},
};

// Names the brand string gives outright, after the rows above.
const IntelNamingRow kReplacements[] = {
    // model platforms       logical cores l3    turbo holds        clock  name                       class code name         tests                    otherwise       trailer  steppings            smt      also    package   marks
    // Skylake U: the brand string names the part outright
    {0x4E,  0,                A,  A,  A,     A, "i7",         A,     "Intel Core i7 6500U",      I7,  N,              N,                        N,               N,       0,                   kSmtAny, "6500U"},
    {0x4E,  0,                A,  A,  A,     A, "i7",         A,     N,                          0,   N,              N,                        N,               N},
    {0x4E,  0,                A,  A,  A,     A, "i5",         A,     "Intel Core i5 6300U",      I5,  N,              N,                        N,               N,       0,                   kSmtAny, "6300U"},
    {0x4E,  0,                A,  A,  A,     A, "i5",         A,     "Intel Core i5 6200U",      I5,  N,              N,                        N,               N,       0,                   kSmtAny, "6200U"},
    // Kaby Lake-R and Whiskey Lake with eight threads
    {0x8E,  kPlatforms4To7,   8,  A,  A,     A, "8650U",      A,     "Intel Core i7 8650U",      I7,  N,              N,                        N,               N},
    {0x8E,  kPlatforms4To7,   8,  A,  A,     A, "8550U",      A,     "Intel Core i7 8550U",      I7,  N,              N,                        N,               N},
    {0x8E,  kPlatforms4To7,   8,  A,  A,     A, "8350U",      A,     "Intel Core i5 8350U",      I5,  N,              N,                        N,               N},
    {0x8E,  kPlatforms4To7,   8,  A,  A,     A, "8265U",      A,     "Intel Core i5 8265U",      I5,  N,              N,                        N,               N},
    {0x8E,  kPlatforms4To7,   8,  A,  A,     A, "8250U",      A,     "Intel Core i5 8250U",      I5,  N,              N,                        N,               N},

};

#undef N

// Tells whether kClasses recognized a Core processor of model 0x55. It is meant to be asked after
// kClasses and before kNames: earlier, an i7 would still carry the ordinary 0x02 and be refused;
// later, a 36-thread part would carry X9, which isn't listed here, and be refused too. It looks at
// the class alone, so a mainstream i9 passes as well, and the caller has to check the model.
bool HighEndDesktopClass(CPU_CLASS c) { return c == I9 || c == H7 || c == H5; }

}  // namespace

// Builds the identity in layers, each free to overwrite the one before, so the order of the calls
// is the order of precedence. The brand gives family and class, the model row gives technology and
// code name, and the row tables then refine code name, class and name; revisions come last. Moving
// a general step below a specific one would undo it. It reads what Initialize found: the platform
// id and package code name from the package step, the clocks, and this object's power data.
void Intel_Skylake_Infos::Identify(CCPUThread* thread) {
    // Has to come first, because many later rows leave the name or the class empty to keep what is
    // set here. The Xeon rows for the W-3200 parts in kNames, for instance, add a number to the
    // name from this step. The class also feeds the high-end desktop check further down. The row
    // count is taken from the array itself, so adding a brand needs no second change.
    ApplyIntelBrandClass(thread, CPU_CLASS_SKYLAKE, kBrands, static_cast<int>(sizeof kBrands / sizeof kBrands[0]));
    // The package step may have named the platform already.
    const bool packageNamed = thread->codeName[0] != 0;
    // The flag is taken before this line because afterwards the code name is no longer empty and
    // couldn't tell the two cases apart; it is needed again for kUnnamedCodeNames. "Skylake" is
    // the fallback for whatever no later step names: a model 0x5E processor below stepping 8 keeps
    // it, as does a processor whose model isn't in kModels. A name from the package step, such as
    // "Kaby Lake-R", is left in place here.
    if (!packageNamed) thread->SetCodeName("Skylake");
    // Stays null when the model isn't listed, which the check after the loop turns into an early
    // return. Everything below that check may dereference it freely.
    const ModelRow* model = nullptr;
    // The row is bound by reference on purpose: its address is kept past the loop, and the address
    // of a loop copy would dangle. The loop runs to the end instead of stopping at a match, which
    // costs nothing that matters for a table this small and is harmless while each model is listed
    // once.
    for (const ModelRow& m : kModels)
        if (m.model == thread->model) model = &m;
    // For an unlisted model the brand-class name and the code name set above are final: "Skylake",
    // or the package step's name if there was one. None of the row tables is tried, so giving a
    // new model names in kNames has no effect until it also has a row in kModels.
    if (!model) return;

    // A technology of 0 in the row means that none is given, and the value already in the record
    // stays. The comparison keeps such a row from erasing it.
    if (model->technology > 0) thread->technology = model->technology;
    // The range check must come before the shift, because shifting a 32-bit value by a negative
    // count or by 32 and more is undefined; a stepping outside 0 to 31 simply counts as not later.
    // The shift binds tighter than the &, so the expression reads (mask >> stepping) & 1. For
    // model 0x5E the mask is 0x100: stepping 8 gives 1 and "Kaby Lake", stepping 3 gives 0x20,
    // whose lowest bit is 0, and keeps the earlier name.
    const bool later = thread->stepping >= 0 && thread->stepping < 32 && (model->laterSteppings >> thread->stepping & 1);
    // A later stepping takes precedence over both the model's ordinary code name and the one from
    // the package step. For model 0x8E stepping 11 on platform 7, the package step says "Kaby
    // Lake-R" and this line makes it "Whiskey Lake". When the stepping isn't later and the row has
    // no code name, neither branch runs and the name set so far remains.
    if (later) thread->SetCodeName(model->laterCodeName);
    else if (model->codeName) thread->SetCodeName(model->codeName);
    // Comes after the brand-class step, whose name it replaces, and before the row tables, which
    // may replace it in turn. The class code isn't touched, so a Cannon Lake processor keeps the
    // class of its brand, for instance 0x04 for an i3.
    if (model->name) thread->SetName(model->name);

    // Gathered once and shared by the calls below, so the tables judge the same processor by the
    // same facts. The facts come from the thread and from this object's power member, which
    // Initialize sets up; calling Identify on an object that hasn't been through Initialize would
    // match rows against unset data. Taking them here, past the early return, also spares the work
    // for models without a row.
    const IntelNamingFacts facts = IntelNamingFactsOf(thread, power);
    // Used only when nothing more certain named the processor: the package step knows the platform
    // id, and a later stepping is decided by the model row. Without the check on the package step,
    // a model 0x8E processor of stepping 10 named "Coffee Lake-U/Y" for platform 6 would turn into
    // "Kaby Lake-R". The rows cover model 0x8E alone. At stepping 9 a brand string with "-8", as
    // in an i7-8500Y, gives "Amber Lake-Y", and any other brand gives "Kaby Lake".
    if (!packageNamed && !later) ApplyIntelNaming(kUnnamedCodeNames, facts, thread);
    // Runs in every case and may overrule the model row. Model 0x97 starts as "Alder Lake" and
    // becomes "Raptor Lake" when the brand holds "13th Gen" or "-14"; model 0xBF goes the other
    // way on "12th Gen". For model 0x55 a Xeon on platform 0 with stepping 7 becomes "Cascade
    // Lake". A Xeon on a platform without a row stops at the "Xeon" row without a code name, which
    // keeps it from falling through to "Skylake-X" or "Cascade Lake-X".
    ApplyIntelNaming(kCodeNames, facts, thread);
    // Has to run before the high-end desktop check below, which looks for the classes set here. A
    // Core i7 of model 0x55 comes from the brand step with 0x02 and leaves with 0x0C; without this
    // call it would fail the check and get no model number. The "Xeon" row for that model stands
    // first and changes nothing, so a Xeon keeps 0x01. For model 0x5E this call also sets the name
    // "Intel Xeon E3", which the Xeon rows in kNames then build on.
    ApplyIntelNaming(kClasses, facts, thread);
    // The high-end desktop parts are numbered only under one of their own
    // brand classes.
    const bool desktopWithoutClass = thread->model == 0x55 && !std::strstr(thread->brandString, "Xeon") &&
                                     !HighEndDesktopClass(thread->classCode);
    // Starts at 0 so that the revision step below sees no mark when the names are skipped or when
    // no row of kNames applies.
    int marks = 0;
    // Many model 0x55 rows in kNames match on the thread count alone; the 12-thread one gives
    // "7800X" to any brand. A processor whose brand string holds neither "Xeon" nor i9, i7 or i5
    // would be given the number of a product it isn't, so it keeps the brand-class name instead.
    // For other models the condition is false and the names are tried. The search for "Xeon" is
    // case-sensitive, as is usual for strstr.
    if (!desktopWithoutClass) {
        // The call does the naming; the returned row, null if none applied, is needed just for its
        // marks. Specific rows stand above general ones: a 20-thread model 0x55 processor of
        // stepping 4 is matched first by the texts "7900X", "9900X" and "9820X", then by 3300 or
        // 3500 MHz, and last by a row without a number. Of the marks, this method tests
        // kIntelMarkM and no other bit, so the kIntelMarkNamingFlag on the "8086K" row has no
        // effect on the steps below.
        if (const IntelNamingRow* row = ApplyIntelNaming(kNames, facts, thread)) marks = row->marks;
        // Comes after kNames so that a number found in the brand string beats one deduced from
        // threads and clock. An eight-thread model 0x8E processor on platform 4 to 7 whose brand
        // holds "8550U" ends up as "Intel Core i7 8550U", whatever kNames chose for its clock. The
        // returned row is ignored, so marks placed on these rows would do nothing. The call shares
        // the check above, though none of its rows is for model 0x55.
        ApplyIntelNaming(kReplacements, facts, thread);
    }
    // Must follow kNames, because the four-thread Pentium rows there write "Whiskey Lake-U" as a
    // side effect of naming, whatever the stepping. A Pentium 4415U of model 0x8E, stepping 9, on
    // platform 7 gets that name first and is put back to "Kaby Lake" here. The "4425Y" row stands
    // above the general Pentium row, since that text would otherwise also be caught by "Pentium".
    // Placed before kNames, this call would be overwritten.
    ApplyIntelNaming(kLateCodeNames, facts, thread);

    // Gives the revision by stepping alone, as the base that the marked revision and kDies may
    // replace below. If the stepping isn't listed, the record's revision stays as it was.
    for (const Revision& r : model->revisions) {
        // The null test has to come before the stepping is compared. Unused slots are zero-filled
        // and so look like stepping 0: for model 0x4E, which lists 2, 3 and 8, a processor
        // reporting stepping 0 would otherwise match the fourth slot and hand a null text to
        // SetRevision.
        if (!r.text) break;
        // Only an exact match counts, with no fallback to the nearest lower stepping, so an
        // unlisted stepping isn't given a revision that may be wrong. The loop goes on after a
        // match; a stepping entered twice would take the lower entry.
        if (r.stepping == thread->stepping) thread->SetRevision(r.text);
    }
    // Placed after the stepping list because it corrects it: a Core i9-9980XE of stepping 4 first
    // gets "H0/U0" and then "M0" through the kIntelMarkM on its row. Both conditions are needed,
    // since the mark says which product it is and the stepping says whether the shared signature
    // is the ambiguous one. The mark appears on model 0x55 rows alone, and that model has a text
    // here, so the null in the other rows isn't reached.
    if ((marks & kIntelMarkM) && thread->stepping == model->markedStepping) thread->SetRevision(model->markedRevision);
    // Last word on the revision, for steppings that serve several dies. A model 0x4E processor of
    // stepping 3 has "D0/K1" from the stepping list, and a brand with "6560U" narrows it to "K1";
    // for model 0x5E stepping 3, four cores with 8192 KB of level-3 cache narrow "N0/R0/S0" to
    // "N0/R0". Run before the stepping list, its result would be overwritten. kDies has no rows
    // for model 0x55, so a marked "M0" isn't disturbed.
    ApplyIntelDieRevision(kDies, facts, thread);
    // Raises the flag without ever lowering it, so the result doesn't depend on whether another
    // step raised it earlier. A model without a row in kModels has already returned above and
    // doesn't reach this line, so the flag isn't set here for it, despite the field's name.
    if (model->unknownModel) thread->unknownModel = 1;
}
