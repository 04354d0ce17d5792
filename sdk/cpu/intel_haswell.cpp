/*
 * Names Intel Haswell and Broadwell processors by matching what is known about a thread against
 * constant tables. Initialize sets up power handling in two stages, with the package code and
 * stock clock read between them. Identify then works from coarse to fine: brand class and a
 * default code name, then technology, code name, processor name and revision, later steps
 * replacing what earlier ones set. The tables carry the knowledge and shared Intel helpers do the
 * matching, so supporting a new part is mostly a matter of adding rows. Row order matters in the
 * naming tables, where specific rows stand above the catch-alls.
 */
#include "sdk/cpu/intel_haswell.h"

#include "sdk/cpu/cpu_families.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/intel_naming.h"

namespace {

// Wildcard for the numeric conditions of a naming row: logical count, cores, level 3 size, turbo
// and clock. The platform column does not use it; a row not tied to platform ids has a plain 0
// there. A row such as 0x3C, P1, 8 logical with A as its clock is the catch-all for that group and
// has to stay below the rows that give a clock, or they would never be reached.
constexpr int A = kNamingAny;
// Generation class without a brand part, the same value that the constructor and Identify pass on.
// As a row's class it differs from 0: the four-thread mobile rows carry 0 next to a null name to
// keep the brand class, while the last 0x46 row carries C0 and so names the plain generation
// class.
constexpr CPU_CLASS C0 = CPU_CLASS_HASWELL;  // no brand matched
// Each brand is a small number or'ed into the low four bits of the generation class. The results
// stay distinct only while those bits are clear in CPU_CLASS_HASWELL: if bit 0 were already set
// there, C0 and I7 would be the same value. X7 is used by the 16-thread Core i7 rows of model
// 0x3F, and the 12-thread rows beside them use I7.
constexpr CPU_CLASS I7 = C0 | 0x01, X7 = C0 | 0x02, XE = C0 | 0x03, I3 = C0 | 0x04, I5 = C0 | 0x05;
// Classes of the Pentium, Celeron and Core M rows, built the same way. The numbering goes from
// 0x05 to 0x07, so the values are not a dense range to loop over or index with.
constexpr CPU_CLASS PE = C0 | 0x07, CE = C0 | 0x08, CM = C0 | 0x09;

// Package code and mobile flag by model and platform id.
const IntelPackageRow kPackages[] = {
    // model  platform ids          package                      mobile
    {0x3C,    Platforms(1),         0x10040, /* 1150 LGA */      0},
    {0x3C,    Platforms(4),         0x10041, /* 947 rPGA */      1},
    {0x3C,    Platforms(5),         0x10047, /* 1364 BGA */      1},
    {0x3D,    Platforms(6),         0x10048, /* 1168 BGA */      1},
    {0x3D,    Platforms(7),         0x10050, /* 1234 FCBGA */    1},
    {0x3F,    Platforms(0, 2, 3),   0x1002E, /* 2011 LGA */      0},
    {0x4F,    Platforms(0, 2, 3),   0x1002E, /* 2011 LGA */      0},
    {0x45,    Platforms(6),         0x10048, /* 1168 BGA */      1},
    {0x46,    Platforms(1),         0x10040, /* 1150 LGA */      0},
    {0x47,    Platforms(1),         0x10040, /* 1150 LGA */      0},
    {0x46,    Platforms(5),         0x10047, /* 1364 BGA */      1},
    {0x47,    Platforms(5),         0x10047, /* 1364 BGA */      1},
    {0x56,    Platforms(4),         0x10052, /* 1667 FCBGA */    0},
};

// The brand string's clocks, in the order tested (2.90, 1.20, 1.00 and
// 0.90 GHz are not among them).
const int kBrandClocks[] = {4000, 3900, 3800, 3700, 3600, 3500, 3400, 3300, 3200, 3100, 3000, 2800, 2700, 2600, 2500,
                            2400, 2300, 2200, 2100, 2000, 1900, 1800, 1700, 1600, 1500, 1400, 1300, 1100, 800};

// Technology and revision by model. Where steppings of several dies share
// a signature and nothing read here tells them apart, the revision names
// them all; the die rows below decide where the counts do.
struct ModelRow {
    // Compared for equality with the thread's model, so it holds the full number including the
    // extended part. Signature 306F2, for example, has extended model 3, model F and stepping 2,
    // which gives 0x3F here and column 2 of the revisions.
    int model;
    // Copied as it stands into the thread's technology, so a new row must keep the unit: 22 nm is
    // written 0.022f and 14 nm is 0.014f.
    float technology;  // micrometres
    // The position is the stepping itself, so a stepping without a known revision needs a nullptr
    // to keep the later ones in place. Steppings above 5 have no slot; a seventh column would also
    // need the bound of 6 in Identify raised. The entries are string literals, which live for the
    // whole run, so the pointers stay valid after Identify returns.
    const char* revisions[6];  // by stepping 0 to 5; null: unchanged
};
// This table decides which models get detailed treatment. Identify returns early for a model that
// has no row here, so rows for a new model in kCodeNames, kNames or kDies have no effect until it
// is listed here too. Each model appears once, so the order of the rows does not matter. An entry
// such as "R0/M0/B0" is the answer for when the signature alone is known; kDies holds the core and
// level 3 counts that narrow it.
const ModelRow kModels[] = {
    // model  technology  stepping 0  1           2           3        4        5
    {0x3C,    0.022f,     {nullptr,   nullptr,    "B0",       "C0",    "C1",    nullptr}},
    {0x3D,    0.014f,     {nullptr,   nullptr,    "C0",       "D0",    "E0/F0", nullptr}},
    {0x3F,    0.022f,     {nullptr,   nullptr,    "R2/M1/Cx", nullptr, "E0",    nullptr}},
    {0x45,    0.022f,     {nullptr,   "C0/D0",    nullptr,    nullptr, nullptr, nullptr}},
    {0x46,    0.022f,     {"B0",      "C0",       nullptr,    nullptr, nullptr, nullptr}},
    {0x47,    0.014f,     {nullptr,   "E0/G0",    nullptr,    nullptr, nullptr, nullptr}},
    {0x4F,    0.014f,     {"B0",      "R0/M0/B0", nullptr,    nullptr, nullptr, nullptr}},
    {0x56,    0.014f,     {nullptr,   nullptr,    "V1",       "V2/V3", "Y0",    "A0/A1"}},
};

// Haswell-E/EP 306F2 and Broadwell-E/EP 406F1 are each one signature of
// three dies. Haswell: R2 the 8-core die (20 MB), M1 the 12-core die
// (30 MB), Cx the 18-core die (45 MB). Broadwell: R0 the 10-core die
// (25 MB), M0 the 15-core die (37.5 MB), B0 the 24-core die (60 MB).
const IntelDieRow kDies[] = {
    // model  stepping  cores  l3 KB   revision
    {0x3F,    2,        8,     20480,  "R2"},
    {0x3F,    2,        12,    30720,  "M1"},
    {0x3F,    2,        18,    46080,  "Cx"},
    {0x4F,    1,        10,    25600,  "R0"},
    {0x4F,    1,        15,    38400,  "M0"},
    {0x4F,    1,        24,    61440,  "B0"},
};

// Code names: rows that only name the generation.
const IntelNamingRow kCodeNames[] = {
    // model platforms     logical cores l3 turbo holds   clock name     class code name
    {0x3C, Platforms(1),   A, A, A, A,   "Xeon",  A,      nullptr, 0,    "Haswell-WS",      nullptr, nullptr, nullptr},
    {0x3C, 0,              A, A, A, A,   nullptr, A,      nullptr, 0,    "Haswell",         nullptr, nullptr, nullptr},
    {0x3D, Platforms(6),   A, A, A, A,   nullptr, A,      nullptr, 0,    "Broadwell-U",     nullptr, nullptr, nullptr},
    {0x3D, Platforms(7),   A, A, A, A,   nullptr, A,      nullptr, 0,    "Broadwell-Y",     nullptr, nullptr, nullptr},
    {0x3D, 0,              A, A, A, A,   nullptr, A,      nullptr, 0,    "Broadwell U/ULT", nullptr, nullptr, nullptr},
    {0x3F, 0,              A, A, A, A,   nullptr, A,      nullptr, 0,    "Haswell-E/EP",    nullptr, nullptr, nullptr},
    {0x45, 0,              A, A, A, A,   nullptr, A,      nullptr, 0,    "Haswell ULT",     nullptr, nullptr, nullptr},
    {0x46, 0,              A, A, A, A,   nullptr, A,      nullptr, 0,    "Crystal Well",    nullptr, nullptr, nullptr},
    {0x47, 0,              A, A, A, A,   nullptr, A,      nullptr, 0,    "Broadwell",       nullptr, nullptr, nullptr},
    {0x4F, 0,              A, A, A, A,   nullptr, A,      nullptr, 0,    "Broadwell-E/EP",  nullptr, nullptr, nullptr},
    {0x56, 0,              A, A, A, A,   "Xeon",  A,      nullptr, 0,    "Broadwell-DE",    nullptr, nullptr, nullptr},
};

// Shorthands that keep the rows of kNames on one line. They are macros, so the namespace does not
// confine them: they apply from here until the matching #undef after the table, and a new one
// needs its own #undef. In kNames, P1 marks the desktop rows of models 0x3C and 0x47. For 0x3C the
// "Xeon" rows come first, because the Core rows after them put no condition on the brand string
// and could otherwise take a Xeon with eight threads.
#define P1 Platforms(1)
// Used by the mobile socket rows of model 0x3C. The eight-thread rows end in a catch-all, but the
// four-thread rows do not: their names depend on the clock, and for 2900 also on whether the brand
// string holds "i7" or "i5". A four-thread part at a clock not listed, 2800 for instance, matches
// none of them and keeps the brand class result.
#define P4 Platforms(4)
// Shared by models 0x3C, 0x46 and 0x47, so the model column is what separates them. Thread count
// then splits Core i7 (8) from Core i5 (4), and each of those groups closes with a row whose clock
// is A.
#define P5 Platforms(5)
// Selects the U rows of model 0x3D and all the platform-bound rows of model 0x45. Several parts
// there share a clock, so the row also asks for the model number in the brand string. Order
// settles the rest: at 1400 MHz the "4260U" row stands above the unconditional 4350U row, and
// swapping them would name a 4260U as a 4350U.
#define P6 Platforms(6)
// Selects the Core M rows of model 0x3D. They are told apart by clock, and a clock other than 800,
// 900, 1100 or 1200 falls to the row that gives "Intel Core M" without a number.
#define P7 Platforms(7)
// The set that holds platform id 0, which is not the same as a bare 0 in the platform column. The
// bare 0 marks a row not tied to an id, as in the last 0x3D row, while P0 limits the Xeon E5 rows
// of model 0x3F to id 0. Writing one for the other changes which processors a row accepts.
#define P0 Platforms(0)
// Separates the Core i7 rows of model 0x3F from its Xeon E5 rows by platform id. Model 0x4F makes
// the same split by brand string instead, which is why its Xeon rows must stay above its Core i7
// rows: the latter test no brand text and would also fit a Xeon with equal cores and clock.
#define P2 Platforms(2)
// What it means depends on the column. Under holds, the row sets no condition on the brand string;
// under name, together with class 0, the brand class result stays; under tests, otherwise and
// trailer, there is no such text. For a 3100 MHz Xeon of model 0x3C the row tests "1285L", has
// "1220" as the other choice and " v3" as the trailer. The macro must come after the includes,
// since a one-letter name like this would also rewrite any N in a header.
#define N nullptr

// Names: the first row that applies names the processor.
const IntelNamingRow kNames[] = {
    // model platforms logical cores l3  turbo holds      clock  name                    class code  tests                   otherwise trailer
    // Haswell desktop and mobile: Xeon E3 workstation parts
    {0x3C, P1,  A, A, A,    A, "Xeon",    1100, "Intel Xeon E3",          XE, N,  N,                      "1220L",  " v3"},
    {0x3C, P1,  A, A, A,    A, "Xeon",    1800, "Intel Xeon E3",          XE, N,  N,                      "1230L",  " v3"},
    {0x3C, P1,  A, A, A,    A, "Xeon",    2000, "Intel Xeon E3",          XE, N,  N,                      "1240L",  " v3"},
    {0x3C, P1,  A, A, A,    A, "Xeon",    2300, "Intel Xeon E3",          XE, N,  N,                      "1268L",  " v3"},
    {0x3C, P1,  A, A, A,    A, "Xeon",    2500, "Intel Xeon E3",          XE, N,  N,                      "1265L",  " v3"},
    {0x3C, P1,  A, A, A,    A, "Xeon",    3100, "Intel Xeon E3",          XE, N,  "1285L",                "1220",   " v3"},
    {0x3C, P1,  A, A, A,    A, "Xeon",    3200, "Intel Xeon E3",          XE, N,  N,                      "1225",   " v3"},
    {0x3C, P1,  A, A, A,    A, "Xeon",    3300, "Intel Xeon E3",          XE, N,  "1230/1226",            N,        " v3"},
    {0x3C, P1,  A, A, A,    A, "Xeon",    3400, "Intel Xeon E3",          XE, N,  "1245/1240/1231",       N,        " v3"},
    {0x3C, P1,  A, A, A,    A, "Xeon",    3500, "Intel Xeon E3",          XE, N,  "1275/1270/1241/1246",  N,        " v3"},
    {0x3C, P1,  A, A, A,    A, "Xeon",    3600, "Intel Xeon E3",          XE, N,  "1285/1280/1271/1276",  N,        " v3"},
    {0x3C, P1,  A, A, A,    A, "Xeon",    3700, "Intel Xeon E3",          XE, N,  "1286/1281",            N,        " v3"},
    {0x3C, P1,  A, A, A,    A, "Xeon",    A,    "Intel Xeon E3",          XE, N,  N,                      N,        " v3"},
    // desktop Core i7
    {0x3C, P1,  8, A, A,    A, N,         2000, "Intel Core i7",          I7, N,  N,                      "4765T",  N},
    {0x3C, P1,  8, A, A,    A, N,         2200, "Intel Core i7",          I7, N,  N,                      "4785T",  N},
    {0x3C, P1,  8, A, A,    A, N,         2500, "Intel Core i7",          I7, N,  N,                      "4770T",  N},
    {0x3C, P1,  8, A, A,    A, N,         2900, "Intel Core i7",          I7, N,  N,                      "4790T",  N},
    {0x3C, P1,  8, A, A,    A, N,         3100, "Intel Core i7",          I7, N,  N,                      "4770S",  N},
    {0x3C, P1,  8, A, A,    A, N,         3200, "Intel Core i7",          I7, N,  N,                      "4790S",  N},
    {0x3C, P1,  8, A, A,    A, N,         3400, "Intel Core i7",          I7, N,  N,                      "4770",   N},
    {0x3C, P1,  8, A, A,    A, N,         3500, "Intel Core i7",          I7, N,  "4771",                 "4770K",  N},
    {0x3C, P1,  8, A, A,    A, N,         3600, "Intel Core i7",          I7, N,  N,                      "4790",   N},
    {0x3C, P1,  8, A, A,    A, N,         4000, "Intel Core i7",          I7, N,  N,                      "4790K",  N},
    {0x3C, P1,  8, A, A,    A, N,         A,    "Intel Core i7",          I7, N,  N,                      N,        N},
    // desktop Core i5: four threads with turbo
    {0x3C, P1,  4, A, A,    1, N,         1900, "Intel Core i5",          I5, N,  N,                      "4460T",  N},
    {0x3C, P1,  4, A, A,    1, N,         2000, "Intel Core i5",          I5, N,  N,                      "4590T",  N},
    {0x3C, P1,  4, A, A,    1, N,         2300, "Intel Core i5",          I5, N,  N,                      "4670T",  N},
    {0x3C, P1,  4, A, A,    1, N,         2500, "Intel Core i5",          I5, N,  N,                      "4690T",  N},
    {0x3C, P1,  4, A, A,    1, N,         2700, "Intel Core i5",          I5, N,  N,                      "4430S",  N},
    {0x3C, P1,  4, A, A,    1, N,         2800, "Intel Core i5",          I5, N,  N,                      "4440S",  N},
    {0x3C, P1,  4, A, A,    1, N,         2900, "Intel Core i5",          I5, N,  "4570S/4570T/4460S",    N,        N},
    {0x3C, P1,  4, A, A,    1, N,         3000, "Intel Core i5",          I5, N,  "4430/4590S",           N,        N},
    {0x3C, P1,  4, A, A,    1, N,         3100, "Intel Core i5",          I5, N,  "4440",                 "4670S",  N},
    {0x3C, P1,  4, A, A,    1, N,         3200, "Intel Core i5",          I5, N,  "4460/4570/4690S",      N,        N},
    {0x3C, P1,  4, A, A,    1, N,         3300, "Intel Core i5",          I5, N,  N,                      "4590",   N},
    {0x3C, P1,  4, A, A,    1, N,         3400, "Intel Core i5",          I5, N,  "4670K",                "4670",   N},
    {0x3C, P1,  4, A, A,    1, N,         3500, "Intel Core i5",          I5, N,  "4690K",                "4690",   N},
    {0x3C, P1,  4, A, A,    1, N,         A,    "Intel Core i5",          I5, N,  N,                      N,        N},
    // desktop Core i3: four threads without turbo
    {0x3C, P1,  4, A, A,    0, N,         2900, "Intel Core i3",          I3, N,  N,                      "4130T",  N},
    {0x3C, P1,  4, A, A,    0, N,         3000, "Intel Core i3",          I3, N,  "4150T",                "4330T",  N},
    {0x3C, P1,  4, A, A,    0, N,         3100, "Intel Core i3",          I3, N,  N,                      "4350T",  N},
    {0x3C, P1,  4, A, A,    0, N,         3400, "Intel Core i3",          I3, N,  N,                      "4130",   N},
    {0x3C, P1,  4, A, A,    0, N,         3500, "Intel Core i3",          I3, N,  "4330",                 "4150",   N},
    {0x3C, P1,  4, A, A,    0, N,         3600, "Intel Core i3",          I3, N,  "4350/4340",            "4160",   N},
    {0x3C, P1,  4, A, A,    0, N,         3700, "Intel Core i3",          I3, N,  "4360",                 "4170",   N},
    {0x3C, P1,  4, A, A,    0, N,         3800, "Intel Core i3",          I3, N,  N,                      "4370",   N},
    {0x3C, P1,  4, A, A,    0, N,         A,    "Intel Core i3",          I3, N,  N,                      N,        N},
    // desktop Pentium (3 MB level 3) and Celeron (2 MB)
    {0x3C, P1,  2, A, 3072, A, N,         2700, "Intel Pentium",          PE, N,  "G3240T/G3420T",        N,        N},
    {0x3C, P1,  2, A, 3072, A, N,         2800, "Intel Pentium",          PE, N,  N,                      "G3440T", N},
    {0x3C, P1,  2, A, 3072, A, N,         3000, "Intel Pentium",          PE, N,  N,                      "G3220",  N},
    {0x3C, P1,  2, A, 3072, A, N,         3100, "Intel Pentium",          PE, N,  N,                      "G3240",  N},
    {0x3C, P1,  2, A, 3072, A, N,         3200, "Intel Pentium",          PE, N,  "G3258/G3250",          "G3420",  N},
    {0x3C, P1,  2, A, 3072, A, N,         3300, "Intel Pentium",          PE, N,  "G3260",                "G3430",  N},
    {0x3C, P1,  2, A, 3072, A, N,         3400, "Intel Pentium",          PE, N,  N,                      "G3450",  N},
    {0x3C, P1,  2, A, 3072, A, N,         3500, "Intel Pentium",          PE, N,  N,                      "G3460",  N},
    {0x3C, P1,  2, A, 3072, A, N,         A,    "Intel Pentium",          PE, N,  N,                      N,        N},
    {0x3C, P1,  2, A, 2048, A, N,         2400, "Intel Celeron",          CE, N,  N,                      "G1820T", N},
    {0x3C, P1,  2, A, 2048, A, N,         2500, "Intel Celeron",          CE, N,  N,                      "G1840T", N},
    {0x3C, P1,  2, A, 2048, A, N,         2700, "Intel Celeron",          CE, N,  N,                      "G1820",  N},
    {0x3C, P1,  2, A, 2048, A, N,         2800, "Intel Celeron",          CE, N,  "G1840",                "G1830",  N},
    {0x3C, P1,  2, A, 2048, A, N,         2900, "Intel Celeron",          CE, N,  N,                      "G1850",  N},
    {0x3C, P1,  2, A, 2048, A, N,         A,    "Intel Celeron",          CE, N,  N,                      N,        N},
    // mobile socket parts
    {0x3C, P4,  8, A, A,    A, N,         2200, "Intel Core i7",          I7, N,  N,                      "4702MQ", N},
    {0x3C, P4,  8, A, A,    A, N,         2300, "Intel Core i7",          I7, N,  N,                      "4712MQ", N},
    {0x3C, P4,  8, A, A,    A, N,         2400, "Intel Core i7",          I7, N,  N,                      "4700MQ", N},
    {0x3C, P4,  8, A, A,    A, N,         2500, "Intel Core i7",          I7, N,  N,                      "4710MQ", N},
    {0x3C, P4,  8, A, A,    A, N,         2700, "Intel Core i7",          I7, N,  N,                      "4800MQ", N},
    {0x3C, P4,  8, A, A,    A, N,         2800, "Intel Core i7",          I7, N,  "4810MQ",               "4900MQ", N},
    {0x3C, P4,  8, A, A,    A, N,         3000, "Intel Core i7",          I7, N,  N,                      "4930MX", N},
    {0x3C, P4,  8, A, A,    A, N,         3100, "Intel Core i7",          I7, N,  N,                      "4940MX", N},
    {0x3C, P4,  8, A, A,    A, N,         A,    "Intel Core i7",          I7, N,  N,                      N,        N},
    // four threads: the brand-class name (i7 or i5) stays
    {0x3C, P4,  4, A, A,    A, N,         1700, N,                        0,  N,  N,                      "4210U",  N},
    {0x3C, P4,  4, A, A,    A, N,         2400, N,                        0,  N,  N,                      "4000M",  N},
    {0x3C, P4,  4, A, A,    A, N,         2500, N,                        0,  N,  N,                      "4200M",  N},
    {0x3C, P4,  4, A, A,    A, N,         2600, N,                        0,  N,  "4300M",                "4210M",  N},
    {0x3C, P4,  4, A, A,    A, "i7",      2900, N,                        0,  N,  N,                      "4600M",  N},
    {0x3C, P4,  4, A, A,    A, "i5",      2900, N,                        0,  N,  N,                      "4340M",  N},
    {0x3C, P4,  4, A, A,    A, "i7",      3000, N,                        0,  N,  N,                      "4610M",  N},
    {0x3C, P5,  8, A, A,    A, N,         2000, "Intel Core i7",          I7, N,  N,                      "4750HQ", N},
    {0x3C, P5,  8, A, A,    A, N,         2200, "Intel Core i7",          I7, N,  N,                      "4702HQ", N},
    {0x3C, P5,  8, A, A,    A, N,         2300, "Intel Core i7",          I7, N,  N,                      "4850HQ", N},
    {0x3C, P5,  8, A, A,    A, N,         2400, "Intel Core i7",          I7, N,  "4950HQ/4722HQ/4700HQ", N,        N},
    {0x3C, P5,  8, A, A,    A, N,         2500, "Intel Core i7",          I7, N,  N,                      "4710HQ", N},
    {0x3C, P5,  8, A, A,    A, N,         2600, "Intel Core i7",          I7, N,  N,                      "4720HQ", N},
    {0x3C, P5,  8, A, A,    A, N,         A,    "Intel Core i7",          I7, N,  N,                      N,        N},
    {0x3C, P5,  4, A, A,    A, N,         2800, "Intel Core i5",          I5, N,  N,                      "4200H",  N},
    {0x3C, P5,  4, A, A,    A, N,         2900, "Intel Core i5",          I5, N,  N,                      "4210H",  N},
    {0x3C, P5,  4, A, A,    A, N,         A,    "Intel Core i5",          I5, N,  N,                      N,        N},

    // Broadwell U (platform id 6) and Y (7)
    {0x3D, P6,  A, A, A,    A, N,         1500, "Intel Celeron 3205U",    CE, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, N,         1600, "Intel Core i5 5250U",    I5, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, "4650U",   1700, "Intel Core i7 4650U",    I7, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, "3755U",   1700, "Intel Celeron 3755U",    CE, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, N,         1800, "Intel Core i5 5350U",    I5, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, "3825U",   1900, "Intel Pentium 3825U",    PE, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, "3805U",   1900, "Intel Pentium 3805U",    PE, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, "5550U",   2000, "Intel Core i7 5550U",    I7, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, "5005U",   2000, "Intel Core i3 5005U",    I3, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, "5015U",   2100, "Intel Core i3 5015U",    I3, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, "5010U",   2100, "Intel Core i3 5010U",    I3, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, "5650U",   2200, "Intel Core i7 5650U",    I7, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, "5200U",   2200, "Intel Core i5 5200U",    I5, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, "5020U",   2200, "Intel Core i3 5020U",    I3, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, N,         2300, "Intel Core i5 5300U",    I5, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, N,         2400, "Intel Core i7 5500U",    I7, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, N,         2500, "Intel Core i3 5157U",    I3, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, N,         2600, "Intel Core i7 5600U",    I7, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, N,         2700, "Intel Core i5 5257U",    I5, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, N,         2900, "Intel Core i5 5287U",    I5, N,  N,                      N,        N},
    {0x3D, P6,  A, A, A,    A, N,         3100, "Intel Core i7 5557U",    I7, N,  N,                      N,        N},
    {0x3D, P7,  A, A, A,    A, N,         800,  "Intel Core M",           CM, N,  "5Y10c/5Y10a",          "5Y10",   N},
    {0x3D, P7,  A, A, A,    A, N,         900,  "Intel Core M",           CM, N,  N,                      "5Y31",   N},
    {0x3D, P7,  A, A, A,    A, N,         1100, "Intel Core M",           CM, N,  "5Y51/5Y70",            N,        N},
    {0x3D, P7,  A, A, A,    A, N,         1200, "Intel Core M",           CM, N,  N,                      "5Y71",   N},
    {0x3D, P7,  A, A, A,    A, N,         A,    "Intel Core M",           CM, N,  N,                      N,        N},
    {0x3D, 0,   A, A, A,    A, N,         A,    "Intel Core",             C0, N,  N,                      N,        N},

    // Haswell-E/EP: Xeon E5 (platform id 0) and Core i7 (2)
    {0x3F, P0,  8, A, A,    A, N,         3500, "Intel Xeon E5",          XE, N,  N,                      "1620",   " v3"},
    {0x3F, P0,  8, A, A,    A, N,         3700, "Intel Xeon E5",          XE, N,  N,                      "1630",   " v3"},
    {0x3F, P0, 12, A, A,    A, N,         2400, "Intel Xeon E5",          XE, N,  N,                      "2620",   " v3"},
    {0x3F, P0, 16, A, A,    A, N,         3000, "Intel Xeon E5",          XE, N,  N,                      "1660",   " v3"},
    {0x3F, P0, 20, A, A,    A, N,         2300, "Intel Xeon E5",          XE, N,  N,                      "2650",   " v3"},
    {0x3F, P0, 20, A, A,    A, N,         2600, "Intel Xeon E5",          XE, N,  N,                      "2660",   " v3"},
    {0x3F, P0, 20, A, A,    A, N,         3100, "Intel Xeon E5",          XE, N,  N,                      "2687W",  " v3"},
    {0x3F, P0, 24, A, A,    A, N,         2300, "Intel Xeon E5",          XE, N,  N,                      "2669",   " v3"},
    {0x3F, P0, 28, A, A,    A, N,         2000, "Intel Xeon E5",          XE, N,  N,                      "2683",   " v3"},
    {0x3F, P0, 28, A, A,    A, N,         2300, "Intel Xeon E5",          XE, N,  N,                      "2695",   " v3"},
    {0x3F, P0, 28, A, A,    A, N,         2600, "Intel Xeon E5",          XE, N,  N,                      "2697",   " v3"},
    {0x3F, P0, 32, A, A,    A, N,         2300, "Intel Xeon E5",          XE, N,  N,                      "2698",   " v3"},
    {0x3F, P0, 36, A, A,    A, N,         2100, "Intel Xeon E5",          XE, N,  N,                      "4669",   " v3"},
    {0x3F, P0, 36, A, A,    A, N,         2300, "Intel Xeon E5",          XE, N,  N,                      "2699",   " v3"},
    {0x3F, P0,  A, A, A,    A, N,         A,    "Intel Xeon E5",          XE, N,  N,                      N,        " v3"},
    {0x3F, P2, 16, A, A,    A, N,         3000, "Intel Core i7",          X7, N,  N,                      "5960X",  N},
    {0x3F, P2, 16, A, A,    A, N,         A,    "Intel Core i7",          X7, N,  N,                      N,        N},
    {0x3F, P2, 12, A, A,    A, N,         3300, "Intel Core i7",          I7, N,  N,                      "5820K",  N},
    {0x3F, P2, 12, A, A,    A, N,         3500, "Intel Core i7",          I7, N,  N,                      "5930K",  N},
    {0x3F, P2,  A, A, A,    A, N,         A,    "Intel Core i7",          I7, N,  N,                      N,        N},

    // Haswell ULT (platform id 6): two-thread Celerons and Pentiums
    {0x45, P6,  2, A, A,    A, "Celeron", 1100, "Intel Celeron",          CE, N,  N,                      "2961Y",  N},
    {0x45, P6,  2, A, A,    A, "Celeron", 1400, "Intel Celeron",          CE, N,  "2957U",                "2955U",  N},
    {0x45, P6,  2, A, A,    A, "Celeron", 1600, "Intel Celeron",          CE, N,  "2981U",                "2980U",  N},
    {0x45, P6,  2, A, A,    A, "Celeron", A,    "Intel Celeron",          CE, N,  N,                      N,        N},
    {0x45, P6,  2, A, A,    A, "Pentium", 1700, "Intel Pentium",          PE, N,  "3556U",                "3558U",  N},
    {0x45, P6,  2, A, A,    A, "Pentium", A,    "Intel Pentium",          PE, N,  N,                      N,        N},
    {0x45, P6,  2, A, A,    A, N,         A,    N,                        0,  N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, N,         1300, "Intel Core i5 4250U",    I5, N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, "4260U",   1400, "Intel Core i5 4260U",    I5, N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, N,         1400, "Intel Core i5 4350U",    I5, N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, "4300Y",   1600, "Intel Core i5 4300Y",    I5, N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, N,         1600, "Intel Core i5 4200U",    I5, N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, "4650U",   1700, "Intel Core i7 4650U",    I7, N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, "4210U",   1700, "Intel Core i5 4210U",    I5, N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, "4010U",   1700, "Intel Core i3 4010U",    I3, N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, "4005U",   1700, "Intel Core i3 4005U",    I3, N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, "4500U",   1800, "Intel Core i7 4500U",    I7, N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, "4100U",   1800, "Intel Core i3 4100U",    I3, N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, "4300U",   1900, "Intel Core i5 4300U",    I5, N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, "4025U",   1900, "Intel Core i3 4025U",    I3, N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, N,         1900, "Intel Core i3 4030U",    I3, N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, "4510U",   2000, "Intel Core i7 4510U",    I7, N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, "4310U",   2000, "Intel Core i5 4310U",    I5, N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, N,         2100, "Intel Core i7 4600U",    I7, N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, "4278U",   2600, "Intel Core i5 4278U",    I5, N,  N,                      N,        N},
    {0x45, P6,  A, A, A,    A, N,         2800, "Intel Core i7 4558U",    I7, N,  N,                      N,        N},

    // Crystal Well (platform id 5)
    {0x46, P5,  8, A, A,    A, N,         2000, "Intel Core i7",          I7, N,  N,                      "4750HQ", N},
    {0x46, P5,  8, A, A,    A, N,         2200, "Intel Core i7",          I7, N,  N,                      "4702HQ", N},
    {0x46, P5,  8, A, A,    A, N,         2300, "Intel Core i7",          I7, N,  N,                      "4850HQ", N},
    {0x46, P5,  8, A, A,    A, N,         2400, "Intel Core i7",          I7, N,  "4950HQ/4722HQ/4700HQ", "4860HQ", N},
    {0x46, P5,  8, A, A,    A, N,         2500, "Intel Core i7",          I7, N,  N,                      "4870HQ", N},
    {0x46, P5,  8, A, A,    A, N,         2600, "Intel Core i7",          I7, N,  N,                      "4720HQ", N},
    {0x46, P5,  8, A, A,    A, N,         3200, "Intel Core i7",          I7, N,  N,                      "4770R",  N},
    {0x46, P5,  8, A, A,    A, N,         A,    "Intel Core i7",          I7, N,  N,                      N,        N},
    {0x46, P5,  4, A, A,    A, N,         2700, "Intel Core i5",          I5, N,  N,                      "4570R",  N},
    {0x46, P5,  4, A, A,    A, N,         3000, "Intel Core i5",          I5, N,  N,                      "4670R",  N},
    {0x46, P5,  4, A, A,    A, N,         A,    "Intel Core i5",          I5, N,  N,                      N,        N},
    {0x46, 0,   A, A, A,    A, N,         A,    N,                        C0, N,  N,                      N,        N},

    // Broadwell desktop: Xeon E3 v4, else Core by platform id
    {0x47, 0,   8, A, A,    A, "Xeon",    2300, "Intel Xeon",             XE, N,  N,                      "E3-1265L", " v4"},
    {0x47, 0,   8, A, A,    A, "Xeon",    3400, "Intel Xeon",             XE, N,  N,                      "E3-1285L", " v4"},
    {0x47, 0,   8, A, A,    A, "Xeon",    3500, "Intel Xeon",             XE, N,  N,                      "E3-1285",  " v4"},
    {0x47, 0,   A, A, A,    A, "Xeon",    A,    "Intel Xeon",             XE, N,  N,                      N,          " v4"},
    {0x47, P1,  8, A, A,    A, N,         3300, "Intel Core i7",          I7, N,  N,                      "5775C",  N},
    {0x47, P1,  8, A, A,    A, N,         A,    "Intel Core i7",          I7, N,  N,                      N,        N},
    {0x47, P1,  4, A, A,    A, N,         3100, "Intel Core i5",          I5, N,  N,                      "5675C",  N},
    {0x47, P1,  4, A, A,    A, N,         A,    "Intel Core i5",          I5, N,  N,                      N,        N},
    {0x47, P5,  8, A, A,    A, N,         2700, "Intel Core i7",          I7, N,  N,                      "5700HQ", N},
    {0x47, P5,  8, A, A,    A, N,         3300, "Intel Core i7",          I7, N,  N,                      "5775R",  N},
    {0x47, P5,  8, A, A,    A, N,         A,    "Intel Core i7",          I7, N,  N,                      N,        N},
    {0x47, P5,  4, A, A,    A, N,         2800, "Intel Core i5",          I5, N,  N,                      "5575R",  N},
    {0x47, P5,  4, A, A,    A, N,         3100, "Intel Core i5",          I5, N,  N,                      "5675R",  N},
    {0x47, P5,  4, A, A,    A, N,         A,    "Intel Core i5",          I5, N,  N,                      N,        N},
    {0x47, 0,   A, A, A,    A, N,         A,    "Intel Core",             C0, N,  N,                      N,        N},

    // Broadwell-E/EP: Xeon by cores per package, else Core i7
    {0x4F, 0,   A,  4, A,   A, "2637",    3500, "Intel Xeon",             XE, N,  N,                      "E5-2637", " v4"},
    {0x4F, 0,   A,  4, A,   A, "Xeon",    3500, "Intel Xeon",             XE, N,  N,                      "E5-1620", " v4"},
    {0x4F, 0,   A,  4, A,   A, "Xeon",    3700, "Intel Xeon",             XE, N,  N,                      "E5-1630", " v4"},
    {0x4F, 0,   A,  6, A,   A, "Xeon",    1700, "Intel Xeon",             XE, N,  N,                      "E5-2603", " v4"},
    {0x4F, 0,   A,  6, A,   A, "Xeon",    3400, "Intel Xeon",             XE, N,  N,                      "E5-2643", " v4"},
    {0x4F, 0,   A,  6, A,   A, "Xeon",    3600, "Intel Xeon",             XE, N,  N,                      "E5-1650", " v4"},
    {0x4F, 0,   A,  8, A,   A, "Xeon",    2100, "Intel Xeon",             XE, N,  N,                      "E5-2620", " v4"},
    {0x4F, 0,   A,  8, A,   A, "Xeon",    3200, "Intel Xeon",             XE, N,  N,                      "E5-1660", " v4"},
    {0x4F, 0,   A,  8, A,   A, "Xeon",    3400, "Intel Xeon",             XE, N,  N,                      "E5-1680", " v4"},
    {0x4F, 0,   A, 12, A,   A, "Xeon",    2300, "Intel Xeon",             XE, N,  N,                      "E5-2670", " v4"},
    {0x4F, 0,   A, 12, A,   A, "Xeon",    3000, "Intel Xeon",             XE, N,  N,                      "E5-2687W", " v4"},
    {0x4F, 0,   A, 14, A,   A, "Xeon",    2000, "Intel Xeon",             XE, N,  N,                      "E5-2660", " v4"},
    {0x4F, 0,   A, 14, A,   A, "Xeon",    2200, "Intel Xeon",             XE, N,  N,                      "E5-4650", " v4"},
    {0x4F, 0,   A, 14, A,   A, "Xeon",    2300, "Intel Xeon",             XE, N,  N,                      "E5-2658", " v4"},
    {0x4F, 0,   A, 14, A,   A, "Xeon",    2400, "Intel Xeon",             XE, N,  N,                      "E5-2680", " v4"},
    {0x4F, 0,   A, 14, A,   A, "Xeon",    2600, "Intel Xeon",             XE, N,  N,                      "E5-2690", " v4"},
    {0x4F, 0,   A, 20, A,   A, "Xeon",    2200, "Intel Xeon",             XE, N,  N,                      "E5-2698", " v4"},
    {0x4F, 0,   A, 22, A,   A, "2696",    2200, "Intel Xeon",             XE, N,  N,                      "E5-2696", " v4"},
    {0x4F, 0,   A, 22, A,   A, "Xeon",    2200, "Intel Xeon",             XE, N,  N,                      "E5-2699", " v4"},
    {0x4F, 0,   A, 24, A,   A, "Xeon",    2200, "Intel Xeon",             XE, N,  N,                      "E7-8890", " v4"},
    {0x4F, 0,   A,  A, A,   A, "Xeon",    A,    "Intel Xeon",             XE, N,  N,                      N,         " v4"},
    {0x4F, 0,   A,  6, A,   A, N,         3400, "Intel Core i7",          I7, N,  N,                      "6800K",  N},
    {0x4F, 0,   A,  6, A,   A, N,         3600, "Intel Core i7",          I7, N,  N,                      "6850K",  N},
    {0x4F, 0,   A,  8, A,   A, N,         3200, "Intel Core i7",          I7, N,  N,                      "6900K",  N},
    {0x4F, 0,   A, 10, A,   A, N,         3000, "Intel Core i7",          I7, N,  N,                      "6950X",  N},
    {0x4F, 0,   A,  A, A,   A, N,         A,    "Intel Core i7",          I7, N,  N,                      N,        N},

    // Broadwell-DE
    {0x56, 0,   A, A, A,    A, "Xeon",    2000, "Intel Xeon D",           XE, N,  N,                      "1540",   N},
    {0x56, 0,   A, A, A,    A, "Xeon",    2200, "Intel Xeon D",           XE, N,  N,                      "1520",   N},
    {0x56, 0,   A, A, A,    A, "Xeon",    A,    "Intel Xeon D",           XE, N,  N,                      N,        N},
};

#undef P0
#undef P1
#undef P2
#undef P4
#undef P5
#undef P6
#undef P7
#undef N

}  // namespace

// Hands the base class the plain generation class and the Haswell power description. The body
// takes no thread and does no detection itself; work on a particular processor starts with
// Initialize and Identify, which are given one.
Intel_Haswell_Infos::Intel_Haswell_Infos() : CIntelCoreInfos(CPU_CLASS_HASWELL, kIntelHaswellPower) {}

// Runs the setup steps for one thread in a fixed order: power control, package code, stock clock,
// power registers. Both power steps receive this object as well as the thread, so they can reach
// it while it is still half set up. Keep that in mind when moving a step or adding one.
void Intel_Haswell_Infos::Initialize(CCPUThread* thread) {
    // Comes before the two reads, so nothing in this step may count on a package code or stock
    // clock from the current pass.
    power.InitializeControl(this, thread);
    // Goes through the member function rather than calling the shared helper directly, which keeps
    // the choice of package table in one place.
    ReadPackageCode(thread);
    // Done before the register stage, so the stock clock has been dealt with by the time that
    // stage runs.
    ReadStockClock(thread);
    // Last on purpose of order: the package and clock reads are finished here, so this stage can
    // use their results. Moving it up would let it run on values not yet read.
    power.InitializeRegisters(this, thread);
}

// Looks up the package by model and platform id together, since neither is enough alone. Model
// 0x3C with platform id 1 is 0x10040 and not mobile, while the same model with id 4 is 0x10041 and
// mobile. Id 4 with model 0x56 is a different package again, 0x10052, and not mobile.
void Intel_Haswell_Infos::ReadPackageCode(CCPUThread* thread) {
    // No count is passed and the table has no end marker, so its length has to come from the array
    // type. Keep kPackages a true array; turned into a pointer it would lose that length.
    ReadIntelPackageCode(thread, kPackages);
}

// Supplies the list of clocks that may appear in a brand string of this generation. The values are
// in MHz, the unit the clock column of the naming rows uses too, so 3.50 GHz is 3500 in both.
void Intel_Haswell_Infos::ReadStockClock(CCPUThread* thread) {
    // The division gives the number of entries, 29 at present, or 116 / 4 with a four-byte int,
    // and follows the table when a clock is added. It works only because kBrandClocks is an array
    // in scope here; applied to a pointer it would divide the pointer's size instead.
    ReadIntelStockClock(thread, kBrandClocks, static_cast<int>(sizeof kBrandClocks / sizeof kBrandClocks[0]));
}

// Fills in the thread's identity in layers, each more exact than the one before. Take model 0x3F,
// stepping 2, platform id 0, with 12 cores, 24 threads, 30720 KB of level 3 and 2300 MHz: the code
// name goes from "Haswell" to "Haswell-E/EP", technology becomes 0.022, the name row is the Xeon
// E5 one with "2669" and " v3", and the revision goes from "R2/M1/Cx" to "M1". Reordering the
// steps would let a general value overwrite a specific one.
void Intel_Haswell_Infos::Identify(CCPUThread* thread) {
    // Has to run before the naming tables, because some of their rows lean on its result. The
    // four-thread rows with platform id 4 in model 0x3C and the last two-thread row of model 0x45
    // have a null name and class 0, which leaves the brand class name standing.
    ApplyIntelBrandClass(thread, CPU_CLASS_HASWELL);
    // Default that remains when the model is not in kModels or no code name row applies. Set after
    // the tables, it would wipe out names such as "Broadwell-U".
    thread->SetCodeName("Haswell");
    // Null stands for a model that is not listed. Otherwise this points into the constant table,
    // so there is nothing to free.
    const ModelRow* model = nullptr;
    // The loop variable must stay a reference: its address is kept after the loop, and the address
    // of a copy would dangle. There is no break, which is harmless while each model has one row;
    // with a duplicate the last one would win, the reverse of the first-row rule in the naming
    // tables.
    for (const ModelRow& m : kModels)
        if (m.model == thread->model) model = &m;
    // An unlisted model leaves here with just the brand class and the default code name.
    // Technology, revision and the table names are not touched, and the lines below can use the
    // pointer without testing it again.
    if (!model) return;

    // Depends on the model alone, so it is set even when the stepping has no revision.
    thread->technology = model->technology;
    // Gathered once and passed to all three table passes, so code name, name and die revision are
    // judged on the same facts. It takes the power object as well as the thread, the same one that
    // Initialize set up, so Identify belongs after Initialize.
    const IntelNamingFacts facts = IntelNamingFactsOf(thread, power);
    // Stands outside the brand string check below, so a part with an empty brand string still gets
    // its code name where the row does not ask for brand text. Model 0x3C with platform id 1 and
    // "Xeon" in the string is "Haswell-WS"; without it, the next row gives "Haswell". The rows of
    // kNames leave their own code name column null, so the name pass brings no second code name.
    ApplyIntelNaming(kCodeNames, facts, thread);
    // An empty brand string names nothing beyond the brand class.
    if (thread->brandString[0]) ApplyIntelNaming(kNames, facts, thread);
    // The range test must come first, since it guards the index into the six revisions; a stepping
    // of 6 or more skips the table. A null entry leaves the revision as it was. Model 0x3C at
    // stepping 3 gives "C0", while stepping 5 is in range but null and sets nothing.
    if (thread->stepping >= 0 && thread->stepping < 6 && model->revisions[thread->stepping])
        thread->SetRevision(model->revisions[thread->stepping]);
    // Runs after the general revision so that it can replace a combined one. Model 0x4F at
    // stepping 1 has just been given "R0/M0/B0"; with 15 cores and 38400 KB of level 3 (37.5 MB x
    // 1024) the die row makes it "M0". Run earlier, its answer would be overwritten by the
    // combined text.
    ApplyIntelDieRevision(kDies, facts, thread);
}

// Each call allocates a new object and keeps no reference to it, so the caller has to delete it.
// It is handed out as the base type, which lets code that creates processor objects work without
// the concrete class.
CCPUInfos* NewIntelHaswellInfos() { return new Intel_Haswell_Infos(); }
