// The naming rows of Nehalem and Westmere. Every name is set by its row:
// within a branch (model, platform id, then brand, counts and caches) the
// rows for the listed clocks come first and a row without a clock closes
// the branch with its name alone; each model ends with the row of the
// parts no branch knows. A branch's rows that test one fact (a Xeon brand,
// the unlocked flag, a thread count with turbo) come before the branch that
// holds without it, which so stands for "otherwise".
#include "sdk/cpu/intel_nehalem.h"

namespace {

// Stands in a number column whose fact the row leaves untested, so such a row takes whatever the
// rows above it let through. The Clarkdale Core i3 rows rely on this in the turbo column: with
// platform id 1, four threads, 3200 MHz and turbo 1, the walk stops at 655K when unlocked is 1 and
// at 650 otherwise, and only with turbo 0 does it get down to 550. Moved above the turbo rows, the
// same i3 row would take the Core i5 parts too. The platform column has its own wildcard, a plain
// 0, and the text columns use N.
constexpr int A = kNamingAny;
// The bare family class, with no product line in its low bits. It is the value the constructor
// hands to CCPUInfos and the one Identify stores in classCode before the rows are walked. Rows
// carry it where the model is known but the branch is not, such as the closing rows of 0x2C, 0x2E
// and 0x2F for other platform ids, and for Havendale. The class cannot be derived from the name
// text: the last Clarksfield row says "Intel Core i7" with C0, while the Clarksfield rows that
// test threads, turbo and level 3 give the same name with I7 or X7.
constexpr CPU_CLASS C0 = CPU_CLASS_NEHALEM;
// The low codes are numbers, not flags: XE is 3, which holds the bits of both I7 (1) and X7 (2),
// and I5 (5) holds those of I3 (4) and I7. A class has to be compared whole, since a bit test for
// I7 would also hit XE and I5. The OR works as an addition only while the low bits of
// CPU_CLASS_NEHALEM are clear. X7 stands only in rows that test unlocked for 1, but the reverse
// does not hold: the unlocked 875K stays I7 and the unlocked 655K stays I5.
constexpr CPU_CLASS I7 = C0 | 0x01, X7 = C0 | 0x02, XE = C0 | 0x03, I3 = C0 | 0x04, I5 = C0 | 0x05;
// Here both classes are reached only with two threads, and the level 3 size in KB decides between
// them: 3072 gives PE, while 2048, or 1024 on Clarksfield, gives CE. The sizes are matched
// exactly, so another size falls through to the row that closes the branch. A Clarkdale of
// platform id 1 with two threads and 4096 KB, for instance, ends as a Core i5 with no number. CE
// needs a fourth low bit, so the product code does not fit a three-bit mask. No class in this
// table uses 0x06.
constexpr CPU_CLASS PE = C0 | 0x07, CE = C0 | 0x08;

// Platform id 0 is a real id and not the same as the plain 0 of the closing rows, which takes any
// id. Written as 0, the Gainestown rows would also catch ids 2 and 4 of model 0x1A, which now go
// on to the "Nehalem" rows. As macros, this name and the ones after it ignore the namespace around
// them: they stay defined past its closing brace to the end of the file and replace every matching
// identifier on the way. Headers therefore have to be included above this point.
#define P0 Platforms(0)
// An id means nothing without the model beside it: id 1 is Bloomfield on 0x1A, Lynnfield on 0x1E,
// Clarkdale on 0x25 and Gulftown on 0x2C. On 0x1A and 0x1E the id covers both Core and Xeon parts,
// so the rows that look for "Xeon" in the brand have to come first. On 0x1A at 2933 MHz, a brand
// with that word gives W3540 and one without it gives 940. With the two groups swapped, the Core
// i7 row without a clock would take every Xeon of this id.
#define P1 Platforms(1)
// Used for Beckton and Westmere-EX, whose closing rows with a plain 0 take the other ids. Model
// 0x1A has no rows for this id although kPackages knows the pair: such a part gets package 0x1002C
// from ReadPlatform, passes over the Bloomfield and Gainestown rows and is named by the "Nehalem"
// rows, as Core i7 Extreme when unlocked is 1 and as Core i7 otherwise. A new branch for it would
// have to go above those two rows, which accept any platform id.
#define P2 Platforms(2)
// The Clarksfield and Arrandale branches. For both pairs kPackages gives package 0x10029 and sets
// the mobile flag, which is why their rows name no socket of their own. Model 0x1A with this id is
// listed there as mobile too, but has no branch here and ends in the "Nehalem" rows. The thread
// and cache tests do not carry over from the id 1 branches: on Arrandale four threads with turbo
// make a Core i7 at 4096 KB of level 3 and a Core i5 at 3072 KB, while on Clarkdale four threads
// with turbo are a Core i5 whatever the cache.
#define P4 Platforms(4)
// Only model 0x25 has rows for this id. The package table treats ids 1 and 7 alike, but the names
// do not: a 0x1E part with id 7 gets package 0x10027 from kPackages, skips the Lynnfield rows,
// which ask for id 1, and is named by the closing row of its model with class C0 and no code name.
// Extending a Clarkdale row to both ids would change results as well. Four threads, turbo and 3333
// MHz give 661 or 660 under id 1, but a Core i5 without a number under id 7.
#define P7 Platforms(7)
// Its meaning depends on the column: no brand text required, no code name, no second text to look
// for, or no model number, which leaves the name alone. The G6950 row shows the last two columns
// filled: a brand that holds G6951 gets that number and any other gets G6950. With N in the first
// of them, the number after it is given without a look at the brand. Such a short macro must stay
// in this source file, because in a header it would turn the "template <int N>" of
// intel_nehalem.cpp into a syntax error.
#define N nullptr
// The stepping, thread, second-text, package and mark columns: no package,
// or the socket these rows name.
#define PLAIN 0, kSmtAny, nullptr, 0, 0
// Fills five columns at once, so a column added to or moved within that stretch of the row type
// means changing PLAIN and both socket macros together, or each later value shifts into the wrong
// column. The rows name the socket themselves because kPackages has no entry for model 0x2C or for
// 0x1A with platform id 0, so Gulftown, Westmere-EP and Gainestown get their package from here.
// For Bloomfield the code is the one kPackages already gives. The TDP column comes directly after,
// as in "LGA1366, 80" for E5507 and E5520 against 60 for L5520.
#define LGA1366 0, kSmtAny, nullptr, 0x10028, 0
// Used by the Havendale row alone, since model 0x1F has no entry in kPackages. Lynnfield and
// Clarkdale sit in the same package code, but receive it in ReadPlatform by model and platform id,
// so their rows use PLAIN or stop before these columns. PLAIN is spelled out only where a later
// column is tested, such as the TDP of 95 or 82 that separates 750 from 750S, because aggregate
// initialisers are positional and none can be skipped.
#define LGA1156 0, kSmtAny, nullptr, 0x10027, 0
// The turbo-ratio and revision columns, which no row here uses, before the
// unlocked, turbo-clock, bus-multiplier, uncore and at-least columns.
#define KEEP A, nullptr, 0

}  // namespace

// Identify passes this table to ApplyIntelNaming with facts that Initialize has to gather first:
// turbo, unlocked, the turbo clock and the uncore variant. Narrow rows go above wide ones. A
// Bloomfield Xeon at 3200 MHz is W3565 with a bus multiplier of 18 and W3570 with any other, so
// swapping the two would make W3565 unreachable. Columns left off the end of a row count as
// untested, which lets W3570 follow with fewer values. In the second-to-last column 0 is a real
// test: a Lynnfield thread count of -1, meaning unknown, fails it and drops from Core i3 to Core
// i7.
const IntelNamingRow kNehalemNames[] = {
    // model platforms logical cores l3 turbo holds clock  name                    class code name      tests         otherwise trailer  package  tdp KEEP  unlocked turbo clock  QPI  uncore  at least logical, l3
    // Bloomfield Xeon: by clock, 3200 MHz by the QPI ratio
    {0x1A, P1, A, A, A,     A, "Xeon",  2666, "Intel Xeon",            XE, "Bloomfield",  N,           "W3520",  N, LGA1366},
    {0x1A, P1, A, A, A,     A, "Xeon",  2800, "Intel Xeon",            XE, "Bloomfield",  N,           "W3530",  N, LGA1366},
    {0x1A, P1, A, A, A,     A, "Xeon",  2933, "Intel Xeon",            XE, "Bloomfield",  N,           "W3540",  N, LGA1366},
    {0x1A, P1, A, A, A,     A, "Xeon",  3066, "Intel Xeon",            XE, "Bloomfield",  N,           "W3550",  N, LGA1366},
    {0x1A, P1, A, A, A,     A, "Xeon",  3200, "Intel Xeon",            XE, "Bloomfield",  N,           "W3565",  N, LGA1366, A, KEEP, A,       A,          18},
    {0x1A, P1, A, A, A,     A, "Xeon",  3200, "Intel Xeon",            XE, "Bloomfield",  N,           "W3570",  N, LGA1366},
    {0x1A, P1, A, A, A,     A, "Xeon",  3333, "Intel Xeon",            XE, "Bloomfield",  N,           "W3580",  N, LGA1366},
    {0x1A, P1, A, A, A,     A, "Xeon",  A,    "Intel Xeon",            XE, "Bloomfield",  N,           N,        N, LGA1366},
    // Bloomfield Core i7: Extreme when unlocked, 965 and 975 then
    {0x1A, P1, A, A, A,     A, N,       2666, "Intel Core i7 Extreme", X7, "Bloomfield",  N,           "920",    N, LGA1366, A, KEEP, 1},
    {0x1A, P1, A, A, A,     A, N,       2800, "Intel Core i7 Extreme", X7, "Bloomfield",  N,           "930",    N, LGA1366, A, KEEP, 1},
    {0x1A, P1, A, A, A,     A, N,       2933, "Intel Core i7 Extreme", X7, "Bloomfield",  N,           "940",    N, LGA1366, A, KEEP, 1},
    {0x1A, P1, A, A, A,     A, N,       3066, "Intel Core i7 Extreme", X7, "Bloomfield",  N,           "950",    N, LGA1366, A, KEEP, 1},
    {0x1A, P1, A, A, A,     A, N,       3200, "Intel Core i7 Extreme", X7, "Bloomfield",  N,           "965",    N, LGA1366, A, KEEP, 1},
    {0x1A, P1, A, A, A,     A, N,       3333, "Intel Core i7 Extreme", X7, "Bloomfield",  N,           "975",    N, LGA1366, A, KEEP, 1},
    {0x1A, P1, A, A, A,     A, N,       A,    "Intel Core i7 Extreme", X7, "Bloomfield",  N,           N,        N, LGA1366, A, KEEP, 1},
    {0x1A, P1, A, A, A,     A, N,       2666, "Intel Core i7",         I7, "Bloomfield",  N,           "920",    N, LGA1366},
    {0x1A, P1, A, A, A,     A, N,       2800, "Intel Core i7",         I7, "Bloomfield",  N,           "930",    N, LGA1366},
    {0x1A, P1, A, A, A,     A, N,       2933, "Intel Core i7",         I7, "Bloomfield",  N,           "940",    N, LGA1366},
    {0x1A, P1, A, A, A,     A, N,       3066, "Intel Core i7",         I7, "Bloomfield",  N,           "950",    N, LGA1366},
    {0x1A, P1, A, A, A,     A, N,       3200, "Intel Core i7",         I7, "Bloomfield",  N,           "960",    N, LGA1366},
    {0x1A, P1, A, A, A,     A, N,       3333, "Intel Core i7",         I7, "Bloomfield",  N,           "970",    N, LGA1366},
    {0x1A, P1, A, A, A,     A, N,       A,    "Intel Core i7",         I7, "Bloomfield",  N,           N,        N, LGA1366},
    // Gainestown: the dual-socket Xeon by clock, threads, level 3 and TDP
    {0x1A, P0, A, A, A,     A, N,       1866, "Intel Xeon",            XE, "Gainestown",  N,           "E5502",  N, LGA1366},
    {0x1A, P0, 2, A, A,     A, N,       2000, "Intel Xeon",            XE, "Gainestown",  N,           "E5503",  N, LGA1366},
    {0x1A, P0, A, A, A,     A, N,       2000, "Intel Xeon",            XE, "Gainestown",  N,           "E5504",  N, LGA1366},
    {0x1A, P0, A, A, 4096,  A, N,       2133, "Intel Xeon",            XE, "Gainestown",  N,           "L5506",  N, LGA1366},
    {0x1A, P0, A, A, 8192,  A, N,       2133, "Intel Xeon",            XE, "Gainestown",  N,           "L5518",  N, LGA1366},
    {0x1A, P0, A, A, 4096,  A, N,       2266, "Intel Xeon",            XE, "Gainestown",  N,           "E5507",  N, LGA1366, 80},
    {0x1A, P0, A, A, 8192,  A, N,       2266, "Intel Xeon",            XE, "Gainestown",  N,           "E5520",  N, LGA1366, 80},
    {0x1A, P0, A, A, A,     A, N,       2266, "Intel Xeon",            XE, "Gainestown",  N,           "L5520",  N, LGA1366, 60},
    {0x1A, P0, A, A, A,     A, N,       2400, "Intel Xeon",            XE, "Gainestown",  N,           "E5530",  N, LGA1366, 80},
    {0x1A, P0, A, A, A,     A, N,       2400, "Intel Xeon",            XE, "Gainestown",  N,           "L5530",  N, LGA1366, 60},
    {0x1A, P0, A, A, A,     A, N,       2533, "Intel Xeon",            XE, "Gainestown",  N,           "E5540",  N, LGA1366},
    {0x1A, P0, A, A, A,     A, N,       2666, "Intel Xeon",            XE, "Gainestown",  N,           "X5550",  N, LGA1366},
    {0x1A, P0, A, A, A,     A, N,       2800, "Intel Xeon",            XE, "Gainestown",  N,           "X5560",  N, LGA1366},
    {0x1A, P0, A, A, A,     A, N,       2933, "Intel Xeon",            XE, "Gainestown",  N,           "X5570",  N, LGA1366},
    {0x1A, P0, A, A, A,     A, N,       3200, "Intel Xeon",            XE, "Gainestown",  N,           "W5580",  N, LGA1366},
    {0x1A, P0, A, A, A,     A, N,       3333, "Intel Xeon",            XE, "Gainestown",  N,           "W5590",  N, LGA1366},
    {0x1A, P0, A, A, A,     A, N,       A,    "Intel Xeon",            XE, "Gainestown",  N,           N,        N, LGA1366},
    // other platform ids
    {0x1A, 0,  A, A, A,     A, N,       A,    "Intel Core i7 Extreme", X7, "Nehalem",     N,           N,        N, PLAIN,   A, KEEP, 1},
    {0x1A, 0,  A, A, A,     A, N,       A,    "Intel Core i7",         I7, "Nehalem",     N,           N,        N},

    // Lynnfield Xeon
    {0x1E, P1, A, A, A,     A, "Xeon",  1866, "Intel Xeon",            XE, "Lynnfield",   N,           "L3426",  N},
    {0x1E, P1, A, A, A,     A, "Xeon",  2400, "Intel Xeon",            XE, "Lynnfield",   N,           "X3430",  N},
    {0x1E, P1, A, A, A,     A, "Xeon",  2533, "Intel Xeon",            XE, "Lynnfield",   N,           "X3440",  N},
    {0x1E, P1, A, A, A,     A, "Xeon",  2666, "Intel Xeon",            XE, "Lynnfield",   N,           "X3450",  N},
    {0x1E, P1, A, A, A,     A, "Xeon",  2800, "Intel Xeon",            XE, "Lynnfield",   N,           "X3460",  N},
    {0x1E, P1, A, A, A,     A, "Xeon",  2933, "Intel Xeon",            XE, "Lynnfield",   N,           "X3470",  N},
    {0x1E, P1, A, A, A,     A, "Xeon",  3066, "Intel Xeon",            XE, "Lynnfield",   N,           "X3480",  N},
    {0x1E, P1, A, A, A,     A, "Xeon",  A,    "Intel Xeon",            XE, "Lynnfield",   N,           N,        N},
    // Lynnfield with eight threads and turbo: the unlocked 875K, else by TDP
    {0x1E, P1, 8, A, A,     1, N,       2933, "Intel Core i7",         I7, "Lynnfield",   N,           "875K",   N, PLAIN,   A,  KEEP, 1},
    {0x1E, P1, 8, A, A,     1, N,       A,    "Intel Core i7",         I7, "Lynnfield",   N,           N,        N, PLAIN,   A,  KEEP, 1},
    {0x1E, P1, 8, A, A,     1, N,       2666, "Intel Core i7",         I7, "Lynnfield",   N,           "850",    N, PLAIN,   95},
    {0x1E, P1, 8, A, A,     1, N,       2800, "Intel Core i7",         I7, "Lynnfield",   N,           "860",    N, PLAIN,   95},
    {0x1E, P1, 8, A, A,     1, N,       2933, "Intel Core i7",         I7, "Lynnfield",   N,           "870",    N, PLAIN,   95},
    {0x1E, P1, 8, A, A,     1, N,       3066, "Intel Core i7",         I7, "Lynnfield",   N,           "880",    N, PLAIN,   95},
    {0x1E, P1, 8, A, A,     1, N,       2533, "Intel Core i7",         I7, "Lynnfield",   N,           "860S",   N, PLAIN,   82},
    {0x1E, P1, 8, A, A,     1, N,       A,    "Intel Core i7",         I7, "Lynnfield",   N,           N,        N},
    // four threads and turbo: Core i5 by TDP
    {0x1E, P1, 4, A, A,     1, N,       2400, "Intel Core i5",         I5, "Lynnfield",   N,           "730",    N, PLAIN,   95},
    {0x1E, P1, 4, A, A,     1, N,       2533, "Intel Core i5",         I5, "Lynnfield",   N,           "740",    N, PLAIN,   95},
    {0x1E, P1, 4, A, A,     1, N,       2666, "Intel Core i5",         I5, "Lynnfield",   N,           "750",    N, PLAIN,   95},
    {0x1E, P1, 4, A, A,     1, N,       2800, "Intel Core i5",         I5, "Lynnfield",   N,           "760",    N, PLAIN,   95},
    {0x1E, P1, 4, A, A,     1, N,       2933, "Intel Core i5",         I5, "Lynnfield",   N,           "770",    N, PLAIN,   95},
    {0x1E, P1, 4, A, A,     1, N,       2400, "Intel Core i5",         I5, "Lynnfield",   N,           "750S",   N, PLAIN,   82},
    {0x1E, P1, 4, A, A,     1, N,       A,    "Intel Core i5",         I5, "Lynnfield",   N,           N,        N},
    // any other known thread count: Core i3; an unknown one: Core i7
    {0x1E, P1, A, A, A,     A, N,       A,    "Intel Core i3",         I3, "Lynnfield",   N,           N,        N, PLAIN,   A,  KEEP, A,       A,          A,   A,      0},
    {0x1E, P1, A, A, A,     A, N,       A,    "Intel Core i7",         I7, "Lynnfield",   N,           N,        N},
    // Clarksfield with four threads or more, turbo and 4 MB level 3 or more: Core i7
    {0x1E, P4, A, A, A,     1, N,       1600, "Intel Core i7",         I7, "Clarksfield", N,           "720QM",  N, PLAIN,   A,  KEEP, A,       A,          A,   A,      4, 4096},
    {0x1E, P4, A, A, 6144,  1, N,       1733, "Intel Core i7",         I7, "Clarksfield", N,           "740QM",  N, PLAIN,   A,  KEEP, A,       A,          A,   A,      4, 4096},
    {0x1E, P4, A, A, 8192,  1, N,       1733, "Intel Core i7",         I7, "Clarksfield", N,           "820QM",  N, PLAIN,   A,  KEEP, A,       A,          A,   A,      4, 4096},
    {0x1E, P4, A, A, 8192,  1, N,       1866, "Intel Core i7",         I7, "Clarksfield", N,           "840QM",  N, PLAIN,   A,  KEEP, A,       A,          A,   A,      4, 4096},
    {0x1E, P4, A, A, A,     1, N,       2000, "Intel Core i7",         X7, "Clarksfield", N,           "920XM",  N, PLAIN,   A,  KEEP, 1,       A,          A,   A,      4, 4096},
    {0x1E, P4, A, A, A,     1, N,       2000, "Intel Core i7",         I7, "Clarksfield", N,           "920QM",  N, PLAIN,   A,  KEEP, A,       A,          A,   A,      4, 4096},
    {0x1E, P4, A, A, A,     1, N,       2133, "Intel Core i7",         X7, "Clarksfield", N,           "940XM",  N, PLAIN,   A,  KEEP, 1,       A,          A,   A,      4, 4096},
    {0x1E, P4, A, A, A,     1, N,       2266, "Intel Core i7",         X7, "Clarksfield", N,           "940XM",  N, PLAIN,   A,  KEEP, 1,       A,          A,   A,      4, 4096},
    {0x1E, P4, A, A, A,     1, N,       2266, "Intel Core i7",         I7, "Clarksfield", N,           "940QM",  N, PLAIN,   A,  KEEP, A,       A,          A,   A,      4, 4096},
    {0x1E, P4, A, A, A,     1, N,       A,    "Intel Core i7",         I7, "Clarksfield", N,           N,        N, PLAIN,   A,  KEEP, A,       A,          A,   A,      4, 4096},
    {0x1E, P4, 4, A, 3072,  1, N,       A,    "Intel Core i5",         I5, "Clarksfield", N,           N,        N},
    {0x1E, P4, 4, A, 3072,  A, N,       A,    "Intel Core i3",         I3, "Clarksfield", N,           N,        N},
    {0x1E, P4, 2, A, 1024,  A, N,       2000, "Intel Celeron",         CE, "Clarksfield", N,           "T3300",  N},
    {0x1E, P4, 2, A, 1024,  A, N,       A,    "Intel Celeron",         CE, "Clarksfield", N,           N,        N},
    {0x1E, P4, A, A, A,     A, N,       A,    "Intel Core i7",         C0, "Clarksfield", N,           N,        N},
    // other platform ids
    {0x1E, 0,  A, A, A,     A, N,       A,    "Intel Core i7",         C0, N,             N,           N,        N},

    // Havendale
    {0x1F, 0,  A, A, A,     A, N,       A,    "Intel Core i7",         C0, "Havendale",   N,           N,        N, LGA1156},

    // Clarkdale with four threads and turbo: Core i5, the unlocked 655K
    {0x25, P1, 4, A, A,     1, N,       3200, "Intel Core i5",         I5, "Clarkdale",   N,           "655K",   N, PLAIN,   A,  KEEP, 1},
    {0x25, P1, 4, A, A,     1, N,       A,    "Intel Core i5",         I5, "Clarkdale",   N,           N,        N, PLAIN,   A,  KEEP, 1},
    {0x25, P1, 4, A, A,     1, N,       3200, "Intel Core i5",         I5, "Clarkdale",   N,           "650",    N},
    {0x25, P1, 4, A, A,     1, N,       3333, "Intel Core i5",         I5, "Clarkdale",   N,           "661",    N, PLAIN,   87},
    {0x25, P1, 4, A, A,     1, N,       3333, "Intel Core i5",         I5, "Clarkdale",   N,           "660",    N},
    {0x25, P1, 4, A, A,     1, N,       3466, "Intel Core i5",         I5, "Clarkdale",   N,           "670",    N},
    {0x25, P1, 4, A, A,     1, N,       3600, "Intel Core i5",         I5, "Clarkdale",   N,           "680",    N},
    {0x25, P1, 4, A, A,     1, N,       A,    "Intel Core i5",         I5, "Clarkdale",   N,           N,        N},
    // four threads without turbo: Core i3
    {0x25, P1, 4, A, A,     A, N,       2933, "Intel Core i3",         I3, "Clarkdale",   N,           "530",    N},
    {0x25, P1, 4, A, A,     A, N,       3066, "Intel Core i3",         I3, "Clarkdale",   N,           "540",    N},
    {0x25, P1, 4, A, A,     A, N,       3200, "Intel Core i3",         I3, "Clarkdale",   N,           "550",    N},
    {0x25, P1, 4, A, A,     A, N,       3333, "Intel Core i3",         I3, "Clarkdale",   N,           "560",    N},
    {0x25, P1, 4, A, A,     A, N,       A,    "Intel Core i3",         I3, "Clarkdale",   N,           N,        N},
    // two threads: Celeron with 2 MB level 3, Pentium with 3 MB
    {0x25, P1, 2, A, 2048,  A, N,       2266, "Intel Celeron",         CE, "Clarkdale",   N,           "G1101",  N},
    {0x25, P1, 2, A, 2048,  A, N,       A,    "Intel Celeron",         CE, "Clarkdale",   N,           N,        N},
    {0x25, P1, 2, A, 3072,  A, N,       2800, "Intel Pentium",         PE, "Clarkdale",   N,           "G6950",  N},
    {0x25, P1, 2, A, 3072,  A, N,       A,    "Intel Pentium",         PE, "Clarkdale",   N,           N,        N},
    {0x25, P1, A, A, A,     A, N,       A,    "Intel Core i5",         I5, "Clarkdale",   N,           N,        N},
    // Arrandale Core i7: four threads, turbo, 4 MB level 3
    {0x25, P4, 4, A, 4096,  1, N,       1066, "Intel Core i7",         I7, "Arrandale",   N,           "620UM",  N},
    {0x25, P4, 4, A, 4096,  1, N,       1200, "Intel Core i7",         I7, "Arrandale",   N,           "640UM",  N},
    {0x25, P4, 4, A, 4096,  1, N,       1466, "Intel Core i7",         I7, "Arrandale",   N,           "680UM",  N},
    {0x25, P4, 4, A, 4096,  1, N,       2000, "Intel Core i7",         I7, "Arrandale",   N,           "620LM",  N},
    {0x25, P4, 4, A, 4096,  1, N,       2133, "Intel Core i7",         I7, "Arrandale",   N,           "640LM",  N},
    {0x25, P4, 4, A, 4096,  1, N,       2266, "Intel Core i7",         I7, "Arrandale",   N,           "660LM",  N},
    {0x25, P4, 4, A, 4096,  1, N,       2666, "Intel Core i7",         I7, "Arrandale",   N,           "620M",   N},
    {0x25, P4, 4, A, 4096,  1, N,       2800, "Intel Core i7",         I7, "Arrandale",   N,           "640M",   N},
    {0x25, P4, 4, A, 4096,  1, N,       A,    "Intel Core i7",         I7, "Arrandale",   N,           N,        N},
    // Core i5 with 3 MB: parts of one clock told apart by the turbo clock, TDP or brand
    {0x25, P4, 4, A, 3072,  1, N,       1066, "Intel Core i5",         I5, "Arrandale",   N,           "520UM",  N},
    {0x25, P4, 4, A, 3072,  1, N,       1200, "Intel Core i5",         I5, "Arrandale",   N,           "430UM",  N, PLAIN,   A,  KEEP, A,       1733},
    {0x25, P4, 4, A, 3072,  1, N,       1200, "Intel Core i5",         I5, "Arrandale",   N,           "540UM",  N, PLAIN,   A,  KEEP, A,       2000},
    {0x25, P4, 4, A, 3072,  1, N,       1333, "Intel Core i5",         I5, "Arrandale",   N,           "470UM",  N, PLAIN,   18, KEEP, A,       1866},
    {0x25, P4, 4, A, 3072,  1, N,       1333, "Intel Core i5",         I5, "Arrandale",   N,           "560UM",  N, PLAIN,   18, KEEP, A,       2133},
    {0x25, P4, 4, A, 3072,  1, "430",   2266, "Intel Core i5",         I5, "Arrandale",   N,           "430M",   N},
    {0x25, P4, 4, A, 3072,  1, "660",   2266, "Intel Core i5",         I5, "Arrandale",   N,           "660LM",  N},
    {0x25, P4, 4, A, 3072,  1, N,       2400, "Intel Core i5",         I5, "Arrandale",   N,           "450M",   N, PLAIN,   A,  KEEP, A,       2666},
    {0x25, P4, 4, A, 3072,  1, N,       2400, "Intel Core i5",         I5, "Arrandale",   N,           "520M",   N, PLAIN,   A,  KEEP, A,       2933},
    {0x25, P4, 4, A, 3072,  1, N,       2533, "Intel Core i5",         I5, "Arrandale",   N,           "460M",   N, PLAIN,   A,  KEEP, A,       2800},
    {0x25, P4, 4, A, 3072,  1, N,       2533, "Intel Core i5",         I5, "Arrandale",   N,           "540M",   N, PLAIN,   A,  KEEP, A,       3066},
    {0x25, P4, 4, A, 3072,  1, N,       2666, "Intel Core i5",         I5, "Arrandale",   N,           "480M",   N, PLAIN,   A,  KEEP, A,       2933},
    {0x25, P4, 4, A, 3072,  1, N,       2666, "Intel Core i5",         I5, "Arrandale",   N,           "560M",   N, PLAIN,   A,  KEEP, A,       3200},
    {0x25, P4, 4, A, 3072,  1, N,       2666, "Intel Core i5",         I5, "Arrandale",   N,           "580M",   N, PLAIN,   A,  KEEP, A,       3333},
    {0x25, P4, 4, A, 3072,  1, N,       A,    "Intel Core i5",         I5, "Arrandale",   N,           N,        N},
    // Core i3: four threads without turbo
    {0x25, P4, 4, A, 3072,  A, N,       1200, "Intel Core i3",         I3, "Arrandale",   N,           "330UM",  N},
    {0x25, P4, 4, A, 3072,  A, N,       1333, "Intel Core i3",         I3, "Arrandale",   N,           "380UM",  N},
    {0x25, P4, 4, A, 3072,  A, N,       2133, "Intel Core i3",         I3, "Arrandale",   N,           "330M",   N},
    {0x25, P4, 4, A, 3072,  A, N,       2266, "Intel Core i3",         I3, "Arrandale",   N,           "350M",   N},
    {0x25, P4, 4, A, 3072,  A, N,       2400, "Intel Core i3",         I3, "Arrandale",   N,           "370M",   N},
    {0x25, P4, 4, A, 3072,  A, N,       2533, "Intel Core i3",         I3, "Arrandale",   N,           "380M",   N},
    {0x25, P4, 4, A, 3072,  A, N,       2666, "Intel Core i3",         I3, "Arrandale",   N,           "390M",   N},
    {0x25, P4, 4, A, 3072,  A, N,       A,    "Intel Core i3",         I3, "Arrandale",   N,           N,        N},
    // two threads: Pentium with 3 MB, Celeron with 2 MB
    {0x25, P4, 2, A, 3072,  A, N,       1866, "Intel Pentium",         PE, "Arrandale",   N,           "P6000",  N},
    {0x25, P4, 2, A, 3072,  A, N,       2000, "Intel Pentium",         PE, "Arrandale",   N,           "P6100",  N},
    {0x25, P4, 2, A, 3072,  A, N,       2133, "Intel Pentium",         PE, "Arrandale",   N,           "P6200",  N},
    {0x25, P4, 2, A, 3072,  A, N,       A,    "Intel Pentium",         PE, "Arrandale",   N,           N,        N},
    {0x25, P4, 2, A, 2048,  A, N,       1866, "Intel Celeron",         CE, "Arrandale",   N,           "P4500",  N},
    {0x25, P4, 2, A, 2048,  A, N,       2000, "Intel Celeron",         CE, "Arrandale",   N,           "P4600",  N},
    {0x25, P4, 2, A, 2048,  A, N,       A,    "Intel Celeron",         CE, "Arrandale",   N,           N,        N},
    {0x25, P4, A, A, A,     A, N,       A,    "Intel Core i5",         I5, "Arrandale",   N,           N,        N},
    // Clarkdale of platform id 7: the Pentium G6950 and G6951
    {0x25, P7, 2, A, 3072,  A, N,       2800, "Intel Pentium",         PE, "Clarkdale",   "G6951",     "G6950",  N},
    {0x25, P7, 2, A, 3072,  A, N,       A,    "Intel Pentium",         PE, "Clarkdale",   N,           N,        N},
    {0x25, P7, A, A, A,     A, N,       A,    "Intel Core i5",         I5, "Clarkdale",   N,           N,        N},
    // other platform ids
    {0x25, 0,  A, A, A,     A, N,       A,    "Intel Core i5",         I5, N,             N,           N,        N},

    // Gulftown: Core i7 Extreme when unlocked
    {0x2C, P1, A, A, A,     A, N,       3333, "Intel Core i7 Extreme", X7, "Gulftown",    N,           "980X",   N, LGA1366, A, KEEP, 1},
    {0x2C, P1, A, A, A,     A, N,       3466, "Intel Core i7 Extreme", X7, "Gulftown",    N,           "990X",   N, LGA1366, A, KEEP, 1},
    {0x2C, P1, A, A, A,     A, N,       3600, "Intel Core i7 Extreme", X7, "Gulftown",    N,           "995X",   N, LGA1366, A, KEEP, 1},
    {0x2C, P1, A, A, A,     A, N,       A,    "Intel Core i7 Extreme", X7, "Gulftown",    N,           N,        N, LGA1366, A, KEEP, 1},
    {0x2C, P1, A, A, A,     A, N,       3200, "Intel Core i7",         I7, "Gulftown",    N,           "970",    N, LGA1366},
    {0x2C, P1, A, A, A,     A, N,       3333, "Intel Core i7",         I7, "Gulftown",    N,           "980",    N, LGA1366},
    {0x2C, P1, A, A, A,     A, N,       3466, "Intel Core i7",         I7, "Gulftown",    N,           "990",    N, LGA1366},
    {0x2C, P1, A, A, A,     A, N,       3600, "Intel Core i7",         I7, "Gulftown",    N,           "995",    N, LGA1366},
    {0x2C, P1, A, A, A,     A, N,       A,    "Intel Core i7",         I7, "Gulftown",    N,           N,        N, LGA1366},
    // Westmere-EP: by clock, threads and brand; the single-socket W36x0
    // (one QPI link) are Westmere-WS
    {0x2C, P0, 12, A, A,    A, N,       2133, "Intel Xeon",            XE, "Westmere-EP", N,           "L5639",  N, LGA1366},
    {0x2C, P0, 8, A, A,     A, N,       2133, "Intel Xeon",            XE, "Westmere-EP", N,           "L5630",  N, LGA1366},
    {0x2C, P0, 4, A, A,     A, N,       2133, "Intel Xeon",            XE, "Westmere-EP", N,           "E5606",  N, LGA1366},
    {0x2C, P0, A, A, A,     A, N,       2266, "Intel Xeon",            XE, "Westmere-EP", N,           "L5640",  N, LGA1366},
    {0x2C, P0, A, A, A,     A, N,       2400, "Intel Xeon",            XE, "Westmere-EP", "E5620",     "E5645",  N, LGA1366},
    {0x2C, P0, 8, A, A,     A, N,       2533, "Intel Xeon",            XE, "Westmere-EP", N,           "E5630",  N, LGA1366},
    {0x2C, P0, 12, A, A,    A, N,       2533, "Intel Xeon",            XE, "Westmere-EP", N,           "E5649",  N, LGA1366},
    {0x2C, P0, 8, A, A,     A, N,       2666, "Intel Xeon",            XE, "Westmere-EP", N,           "E5640",  N, LGA1366},
    {0x2C, P0, 12, A, A,    A, N,       2666, "Intel Xeon",            XE, "Westmere-EP", N,           "X5650",  N, LGA1366},
    {0x2C, P0, A, A, A,     A, N,       2800, "Intel Xeon",            XE, "Westmere-EP", N,           "X5660",  N, LGA1366},
    {0x2C, P0, A, A, A,     A, N,       2933, "Intel Xeon",            XE, "Westmere-EP", N,           "X5670",  N, LGA1366},
    {0x2C, P0, A, A, A,     A, N,       3066, "Intel Xeon",            XE, "Westmere-EP", "X5675",     "X5667",  N, LGA1366},
    {0x2C, P0, A, A, A,     A, "X5679", 3200, "Intel Xeon",            XE, "Westmere-EP", N,           "X5679",  N, LGA1366},
    {0x2C, P0, A, A, A,     A, "W3670", 3200, "Intel Xeon",            XE, "Westmere-WS", N,           "W3670",  N, LGA1366},
    {0x2C, P0, 12, A, A,    A, N,       3333, "Intel Xeon",            XE, "Westmere-WS", N,           "W3680",  N, LGA1366, A, KEEP, A,       A,          A,   1},
    {0x2C, P0, 12, A, A,    A, N,       3333, "Intel Xeon",            XE, "Westmere-EP", N,           "X5680",  N, LGA1366},
    {0x2C, P0, 8, A, A,     A, N,       3466, "Intel Xeon",            XE, "Westmere-EP", N,           "X5677",  N, LGA1366},
    {0x2C, P0, 12, A, A,    A, N,       3466, "Intel Xeon",            XE, "Westmere-WS", N,           "W3690",  N, LGA1366, A, KEEP, A,       A,          A,   1},
    {0x2C, P0, 12, A, A,    A, N,       3466, "Intel Xeon",            XE, "Westmere-EP", N,           "X5690",  N, LGA1366},
    {0x2C, P0, A, A, A,     A, N,       4400, "Intel Xeon",            XE, "Westmere-EP", N,           "X5698",  N, LGA1366},
    {0x2C, P0, A, A, A,     A, N,       A,    "Intel Xeon",            XE, "Westmere-EP", N,           N,        N, LGA1366},
    // other platform ids
    {0x2C, 0,  A, A, A,     A, N,       A,    "Intel Core",            C0, N,             N,           N,        N, LGA1366},

    // Beckton
    {0x2E, P2, A, A, A,     A, N,       1866, "Intel Xeon",            XE, "Beckton",     N,           "E7520",  N},
    {0x2E, P2, A, A, A,     A, N,       A,    "Intel Xeon",            XE, "Beckton",     N,           N,        N},
    {0x2E, 0,  A, A, A,     A, N,       A,    "Intel Core i7",         C0, "Beckton",     N,           N,        N},

    // Westmere-EX: the brand's number where it names one, else by level 3
    {0x2F, P2, A, A, A,     A, N,       1733, "Intel Xeon E7",         XE, "Westmere-EX", N,           "2803",   N},
    {0x2F, P2, A, A, A,     A, N,       1866, "Intel Xeon E7",         XE, "Westmere-EX", N,           "4807",   N},
    {0x2F, P2, A, A, 18432, A, N,       2000, "Intel Xeon E7",         XE, "Westmere-EX", "8850/4850/4820", "2820", N},
    {0x2F, P2, A, A, 24576, A, N,       2000, "Intel Xeon E7",         XE, "Westmere-EX", "8850/4850/4820", "2850", N},
    {0x2F, P2, A, A, A,     A, N,       2000, "Intel Xeon E7",         XE, "Westmere-EX", "8850/4850/4820", N,      N},
    {0x2F, P2, A, A, A,     A, "8867",  2133, "Intel Xeon E7",         XE, "Westmere-EX", N,           "8867L",  N},
    {0x2F, P2, A, A, A,     A, N,       2133, "Intel Xeon E7",         XE, "Westmere-EX", "8830/4830", "2830",   N},
    {0x2F, P2, A, A, A,     A, N,       2266, "Intel Xeon E7",         XE, "Westmere-EX", "8860/4860", "2860",   N},
    {0x2F, P2, A, A, A,     A, N,       2400, "Intel Xeon E7",         XE, "Westmere-EX", "8870/4870", "2870",   N},
    {0x2F, P2, A, A, A,     A, N,       2500, "Intel Xeon E7",         XE, "Westmere-EX", N,           "2870",   N},
    {0x2F, P2, A, A, A,     A, N,       A,    "Intel Xeon E7",         XE, "Westmere-EX", N,           N,        N},
    {0x2F, 0,  A, A, A,     A, N,       A,    "Intel Core i7",         C0, "Eagleton",    N,           N,        N},
};
// The count has to be computed here, where the array's full type is known: the header declares it
// without a bound, so sizeof would not compile in intel_nehalem.cpp, and Identify hands the count
// over beside the pointer. It follows the table by itself when rows are added or removed. Both
// objects stand outside the unnamed namespace and need the header included, because a const at
// namespace scope is private to its source file unless an earlier declaration says extern. Without
// that, the references in Identify would not link.
const int kNehalemNameCount = static_cast<int>(sizeof kNehalemNames / sizeof kNehalemNames[0]);
