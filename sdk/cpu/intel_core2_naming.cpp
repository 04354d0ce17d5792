// The naming tree of the Core 2 generation as rows. One table walks the
// branches in the order they are decided (model, cores, mobile, server,
// brand, level-2 size); within a branch the rows for the listed clocks come
// first and a row without a clock closes the branch. Where a branch takes
// its number from a table of its own (Merom, Penryn, Kentsfield,
// Yorkfield), its rows carry a mark that names that table, walked next.
#include <cstring>

#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid.h"
#include "sdk/cpu/intel_core2.h"
#include "sdk/cpu/intel_infos.h"
#include "sdk/cpu/intel_naming.h"
#include "sdk/cpu/msr.h"

namespace {

// Stands in the number columns of the rows for a value that is not tested, such as the clock of a
// row that closes a branch. The revision rows further down use it too, for a level-2 size that
// does not matter. It is an int, so text columns take N instead.
constexpr int A = kNamingAny;
// Fills the text columns that hold nothing: no brand text to look for, or no name, code name or
// number to give. As a macro it replaces the bare word N from here to the end of the file, so
// nothing below may use N as an identifier. The headers are included above it and stay untouched.
#define N nullptr

// The facts of this family, one bit each (IntelNamingFacts::flags).
enum Core2Fact : uint32_t {
    // Comes from serverPlatform, which ReadPlatform sets when the package is socket 771 or 604.
    // Model 15 with platform id 3, for example, has package 0x1001B and so gets this bit. A Xeon
    // on a desktop socket does not have it and is found by its brand string instead.
    kSv = 1u << 0,       // server platform
    // Comes from xe, which Initialize fills only when the FID/VID control exists and its state
    // could be read. Otherwise the bit stays clear and the part takes the ordinary row: a
    // Yorkfield at 3000 MHz is then Q9650 rather than QX9650.
    kXE = 1u << 1,       // MSR 0x198 bit 31
    // Separates parts that agree in clock and cache: a Merom at 1833 MHz is T5600 with it and
    // T5550 without. The row that asks for the bit has to stand first, because the other row would
    // match both.
    kV = 1u << 2,        // virtualisation (leaf 1 ECX bit 5)
    // Decides between Pentium and Celeron for two-core mobile Penryns with 1024 KB. At 2000 MHz
    // the part is a Pentium T4200 with the bit and a Celeron T3300 without it.
    kEist = 1u << 3,     // enhanced SpeedStep
    // Asked for in both directions: the E6550 row needs it set, while the E8190 row needs it
    // clear. It is also clear when there is no vendor object to read it from, which is why the
    // E8190 row asks for kVendor as well.
    kSmx = 1u << 4,      // safer-mode extensions
    // Used by one row, the Woodcrest 5148 at 2333 MHz, which stands before the 5140 of the same
    // clock. A part whose maximum VID is unknown therefore becomes a 5140.
    kLowVid = 1u << 5,   // the control's maximum VID code is known and at most 32
    // Tested by the Yorkfield rows ahead of kXE, so a part with both bits is named here. At 3200
    // MHz it becomes the QX9775 with the 771 package; at another clock it gets the code name but
    // no number.
    kEE0 = 1u << 6,      // MSR 0xEE bit 0: the dual-socket Extreme (QX9775)
    // Picks the two-core Tigertons where a clock is shared: at 2933 MHz the part is E7220 with the
    // bit and X7350 without. Identify uses the same bit afterwards to correct the core counts.
    kDual = 1u << 7,     // MSR 0xEE bits 2:1 = 1: a Tigerton with two cores
    // Lets a row tell "the feature is absent" from "nobody could say". A Wolfdale with 6144 KB at
    // 2666 MHz and no safer mode is an E8190 only if the vendor object was there to report it;
    // without that object it falls to the E8200 row.
    kVendor = 1u << 8,   // the vendor object is there
    // Wider than kXE, since the brand text alone is enough. Only Kentsfield rows ask for it; the
    // Yorkfield rows rely on kXE.
    kQX = 1u << 9,       // a Kentsfield Extreme: "QX" in the brand string, or XE
};

// Marks of the branch rows: what Identify does after the row.
enum Core2Mark : int {
    // Carried by the rows that recognise a Xeon by its brand text on a part without kSv. It
    // changes the family object and not the facts, so it cannot influence the walk that found the
    // row.
    kMarkServer = 1 << 8,       // the object's server-platform flag := 1
    // Set on the mobile model 15 rows named Mobile Core 2 Duo. The Merom Celeron and Pentium rows
    // carry their numbers themselves and need no second walk.
    kMarkMerom = 1 << 9,        // the number from the Merom table
    // Set on every mobile model 23 row without kSv. The row at 2933 MHz has the mark although it
    // already gives T9800; the Penryn table lists no 2933 MHz part, so that number has no rival
    // there.
    kMarkPenryn = 1 << 10,      // the Penryn table
    // Set on the last two model 15 rows, which are reached only after the server and Xeon rows
    // have failed. A Xeon of this die therefore keeps its X32xx number.
    kMarkKentsfield = 1 << 11,  // the Kentsfield table
    // Set on the last two Yorkfield rows. The Xeon and kEE0 rows stand above them and have no such
    // mark, so those parts are not looked up in the Yorkfield table.
    kMarkYorkfield = 1 << 12,   // the Yorkfield table
};

// The bare family class, which Identify assigns before any row is consulted. The codes below add a
// low number to it for the kind of product, so a part that no row classifies still counts as a
// Core 2.
constexpr CPU_CLASS kCore2 = CPU_CLASS_CORE_2;
// Each code is the family value with one small number or-ed in, which works as long as the family
// value leaves those low bits zero. The numbers are codes and not flags: kXeon ends in 3, which is
// not "Duo and Extreme".
constexpr CPU_CLASS kDuo = kCore2 | 0x01, kExtreme = kCore2 | 0x02, kXeon = kCore2 | 0x03;
// In kCore2Names kCeleron1 stands on one-core rows and kCeleron2 on two-core rows. The Penryn
// table departs from this with the SU2300, a two-core part that gets kCeleron1, so the class is no
// proof of the core count.
constexpr CPU_CLASS kCeleron1 = kCore2 | 0x04, kQuad = kCore2 | 0x05, kPentium = kCore2 | 0x06;
// kSolo is used by a single row, the one-core mobile Penryn. Some rows of the Penryn table then
// replace it with a Celeron or Pentium class, for instance the Celeron 723 at 1200 MHz with 1024
// KB.
constexpr CPU_CLASS kCeleron2 = kCore2 | 0x07, kSolo = kCore2 | 0x08;

// Platform ids with bit 0 set: the four-socket Tigerton.
constexpr uint32_t kOddPlatforms = 0xAAu;
// Steppings 0 to 15 without 1, for the E6320 and E6420 rows. A 4096 KB part at 1866 MHz with
// stepping 6 is an E6320; with stepping 1 it fails that row and the next one makes it an E6300.
// The two rows must keep this order, as the E6300 row tests no stepping.
constexpr uint32_t kNotStepping1 = 0xFFFFu & ~Steppings(1);

// Brand names without a model number, which has its own column so that a later table can supply
// it. Where a row spells out the whole text, such as "Intel Pentium E2210", its number column is
// N; filling both would give the number twice.
#define DUO "Intel Core 2 Duo"
// Every row with this name carries the Merom or Penryn mark, so the number normally comes from the
// second walk. If that walk finds no row, the part keeps the name without a number, apart from the
// T9800.
#define MDUO "Intel Mobile Core 2 Duo"
// Rows with this name either need kSv, look for "Xeon" in the brand string, or belong to model 29,
// where no other name occurs.
#define XEON "Intel Xeon"
// The name does not settle the class: the Conroe-L rows pair it with kCeleron1, the Conroe and
// Wolfdale rows with kCeleron2. A new row has to choose both.
#define CELERON "Intel Celeron"
// The two-core mobile Penryn row without SpeedStep gives this name first; matching Penryn rows,
// such as the T3300 at 2000 MHz, then change it to the plain Celeron name.
#define CELERON_M "Intel Celeron M"
// Cache size alone does not separate this name from Celeron. Among the mobile two-core Meroms with
// 1024 KB, 1666 MHz is a Celeron T1600 and 1733 MHz a Pentium T2370, so each clock needs its own
// row.
#define PENTIUM "Intel Pentium"
// How an Extreme is recognised depends on the die: Conroe by "X6" in the brand string, Kentsfield
// by kQX, Yorkfield and Penryn by kXE. In each case the Extreme row stands above the ordinary row
// of the same clock, where there is one.
#define EXTREME "Intel Core 2 Extreme"
// Desktop quads only. The mobile one is written out in its single row, and its Extreme versions
// are renamed by the Penryn table.
#define QUAD "Intel Core 2 Quad"

// Every column of the rows of this family.
#define RX(model, platforms, cores, vendorCores, mo, set, clear, l2, l3, bus, clock, steppings, tdp, holds, name, cls, \
           code, tests, number, trailer, package, marks)                                                           \
    {model, platforms, A, cores, l3, A, holds, clock, name, cls, code, tests, number, trailer, steppings, kSmtAny, N,  \
     package, marks, tdp, A, N, 0, A, A, A, A, A, A, mo, l2, bus, vendorCores, A, set, clear}
// The columns most rows use.
#define R(model, cores, mo, set, clear, l2, bus, clock, holds, name, cls, code, tests, number, marks) \
    RX(model, 0, cores, A, mo, set, clear, l2, A, bus, clock, 0, A, holds, name, cls, code, tests, number, N, 0, marks)

// Model 15 (Merom, Conroe, Woodcrest, Kentsfield, Clovertown, Tigerton).
// A branch's rows: cores, mobile, flags, level-2 size, bus, clock, brand
// text, then what they name.
#define M15(cores, mo, set, clear, l2, bus, clock, holds, name, cls, code, number, marks) \
    R(15, cores, mo, set, clear, l2, bus, clock, holds, name, cls, code, N, number, marks)
// Model 22 (Conroe-L).
#define M22(cores, mo, l2, bus, clock, name, cls, code, number) \
    R(22, cores, mo, 0, 0, l2, bus, clock, N, name, cls, code, N, number, 0)
// Model 23 (Penryn, Wolfdale, Yorkfield, Harpertown).
#define M23(cores, mo, set, clear, l2, bus, clock, holds, name, cls, code, tests, number, marks) \
    R(23, cores, mo, set, clear, l2, bus, clock, holds, name, cls, code, tests, number, marks)

// Order decides the result, so a narrow row has to stand above any wider row that also fits. Take
// model 15 with two desktop cores, 4096 KB, 2400 MHz, no kSv and neither "Xeon" nor "X6" in the
// brand: the server, brand, 512 KB and 1024 KB rows fail, then both 2048 KB rows at 2400 MHz, and
// the 4096 KB row gives E6600. A row with name N and class 0 leaves the defaults that Identify
// set.
const IntelNamingRow kCore2Names[] = {
    // ---------------------------------------------------------------- model 15, one core
    //  cores mo flags set     clear l2    bus clock holds   name       class      code name    number   marks
    M15(1,    0, 0,            0,    A,    A,  A,    N,      N,         0,         N,           N,       0),
    M15(1,    1, 0,            0,    512,  A,  1600, N,      CELERON_M, kCeleron1, "Merom",     "520",   0),
    M15(1,    1, 0,            0,    512,  A,  1733, N,      CELERON_M, kCeleron1, "Merom",     "530",   0),
    M15(1,    1, 0,            0,    512,  A,  2166, N,      CELERON_M, kCeleron1, "Merom",     "585",   0),
    M15(1,    1, 0,            0,    512,  A,  A,    N,      CELERON_M, kCeleron1, "Merom",     N,       0),
    M15(1,    1, 0,            0,    1024, A,  1600, N,      CELERON_M, kCeleron1, "Merom",     "520",   0),
    M15(1,    1, 0,            0,    1024, A,  1733, N,      CELERON_M, kCeleron1, "Merom",     "530",   0),
    M15(1,    1, 0,            0,    1024, A,  2166, N,      CELERON_M, kCeleron1, "Merom",     "585",   0),
    M15(1,    1, 0,            0,    1024, A,  A,    N,      CELERON_M, kCeleron1, "Merom",     N,       0),
    M15(1,    1, 0,            0,    A,    A,  A,    N,      MDUO,      kDuo,      "Merom",     N,       kMarkMerom),
    // ---------------------------------------------------------------- model 15, two mobile cores
    M15(2,    1, 0,            0,    512,  A,  1733, N,      CELERON,   kCeleron2, "Merom",     "T1400", 0),
    M15(2,    1, 0,            0,    512,  A,  1866, N,      CELERON,   kCeleron2, "Merom",     "T1500", 0),
    M15(2,    1, 0,            0,    512,  A,  A,    N,      CELERON,   kCeleron2, "Merom",     N,       0),
    M15(2,    1, 0,            0,    1024, A,  1466, N,      PENTIUM,   kPentium,  "Merom",     "T2310", 0),
    M15(2,    1, 0,            0,    1024, A,  1600, N,      PENTIUM,   kPentium,  "Merom",     "T2330", 0),
    M15(2,    1, 0,            0,    1024, A,  1666, N,      CELERON,   kCeleron2, "Merom",     "T1600", 0),
    M15(2,    1, 0,            0,    1024, A,  1733, N,      PENTIUM,   kPentium,  "Merom",     "T2370", 0),
    M15(2,    1, 0,            0,    1024, A,  1833, N,      CELERON,   kCeleron2, "Merom",     "T1700", 0),
    M15(2,    1, 0,            0,    1024, A,  1866, N,      PENTIUM,   kPentium,  "Merom",     "T2390", 0),
    M15(2,    1, 0,            0,    1024, A,  2000, N,      PENTIUM,   kPentium,  "Merom",     "T3200", 0),
    M15(2,    1, 0,            0,    1024, A,  2166, N,      PENTIUM,   kPentium,  "Merom",     "T3400", 0),
    M15(2,    1, 0,            0,    1024, A,  A,    N,      PENTIUM,   kPentium,  "Merom",     N,       0),
    M15(2,    1, 0,            0,    2048, A,  A,    N,      MDUO,      kDuo,      "Merom",     N,       kMarkMerom),
    M15(2,    1, 0,            0,    4096, A,  A,    N,      MDUO,      kDuo,      "Merom",     N,       kMarkMerom),
    M15(2,    1, 0,            0,    A,    A,  A,    N,      N,         0,         N,           N,       0),
    // ---------------------------------------------------------------- model 15, two desktop or server cores
    M15(2,    0, kSv,          0,    A,    A,  1600, N,      XEON,      kXeon,     "Woodcrest", "5110",  0),
    M15(2,    0, kSv,          0,    A,    A,  1866, N,      XEON,      kXeon,     "Woodcrest", "5120",  0),
    M15(2,    0, kSv,          0,    A,    A,  2000, N,      XEON,      kXeon,     "Woodcrest", "5130",  0),
    M15(2,    0, kSv | kLowVid, 0,   A,    A,  2333, N,      XEON,      kXeon,     "Woodcrest", "5148",  0),
    M15(2,    0, kSv,          0,    A,    A,  2333, N,      XEON,      kXeon,     "Woodcrest", "5140",  0),
    M15(2,    0, kSv,          0,    A,    A,  2666, N,      XEON,      kXeon,     "Woodcrest", "5150",  0),
    M15(2,    0, kSv,          0,    A,    A,  3000, N,      XEON,      kXeon,     "Woodcrest", "5160",  0),
    M15(2,    0, kSv,          0,    A,    A,  A,    N,      XEON,      kXeon,     "Woodcrest", N,       0),
    M15(2,    0, 0,            0,    A,    A,  1866, "Xeon", XEON,      kXeon,     "Conroe",    "3040",  kMarkServer),
    M15(2,    0, 0,            0,    A,    A,  2133, "Xeon", XEON,      kXeon,     "Conroe",    "3050",  kMarkServer),
    M15(2,    0, 0,            0,    A,    A,  2400, "Xeon", XEON,      kXeon,     "Conroe",    "3060",  kMarkServer),
    M15(2,    0, 0,            0,    A,    266, 2666, "Xeon", XEON,     kXeon,     "Conroe",    "3070",  kMarkServer),
    M15(2,    0, 0,            0,    A,    333, 2666, "Xeon", XEON,     kXeon,     "Conroe",    "3075",  kMarkServer),
    M15(2,    0, 0,            0,    A,    A,  A,    "Xeon", XEON,      kXeon,     "Conroe",    N,       kMarkServer),
    M15(2,    0, 0,            0,    A,    A,  2933, "X6",   EXTREME,   kExtreme,  "Conroe",    "X6800", 0),
    M15(2,    0, 0,            0,    A,    A,  3200, "X6",   EXTREME,   kExtreme,  "Conroe",    "X6900", 0),
    M15(2,    0, 0,            0,    A,    A,  A,    "X6",   EXTREME,   kExtreme,  "Conroe",    N,       0),
    M15(2,    0, 0,            0,    512,  A,  1600, N,      CELERON,   kCeleron2, "Conroe",    "E1200", 0),
    M15(2,    0, 0,            0,    512,  A,  2000, N,      CELERON,   kCeleron2, "Conroe",    "E1400", 0),
    M15(2,    0, 0,            0,    512,  A,  2200, N,      CELERON,   kCeleron2, "Conroe",    "E1500", 0),
    M15(2,    0, 0,            0,    512,  A,  2400, N,      CELERON,   kCeleron2, "Conroe",    "E1600", 0),
    M15(2,    0, 0,            0,    512,  A,  A,    N,      CELERON,   kCeleron2, "Conroe",    N,       0),
    M15(2,    0, 0,            0,    1024, 166, 1600, N,     CELERON,   kCeleron2, "Conroe",    "T1600", 0),
    M15(2,    0, 0,            0,    1024, 166, 1833, N,     CELERON,   kCeleron2, "Conroe",    "T1700", 0),
    M15(2,    0, 0,            0,    1024, 166, A,   N,      CELERON,   kCeleron2, "Conroe",    N,       0),
    M15(2,    0, 0,            0,    1024, 133, 1600, N,     PENTIUM,   kPentium,  "Conroe",    "T2060", 0),
    M15(2,    0, 0,            0,    1024, 200, 1600, N,     PENTIUM,   kPentium,  "Conroe",    "E2140", 0),
    M15(2,    0, 0,            0,    1024, A,  1733, N,      PENTIUM,   kPentium,  "Conroe",    "T2080", 0),
    M15(2,    0, 0,            0,    1024, A,  1800, N,      PENTIUM,   kPentium,  "Conroe",    "E2160", 0),
    M15(2,    0, 0,            0,    1024, A,  1866, N,      PENTIUM,   kPentium,  "Conroe",    "T2130", 0),
    M15(2,    0, 0,            0,    1024, A,  2000, N,      PENTIUM,   kPentium,  "Conroe",    "E2180", 0),
    M15(2,    0, 0,            0,    1024, A,  2200, N,      PENTIUM,   kPentium,  "Conroe",    "E2200", 0),
    M15(2,    0, 0,            0,    1024, A,  2400, N,      PENTIUM,   kPentium,  "Conroe",    "E2220", 0),
    M15(2,    0, 0,            0,    1024, A,  A,    N,      PENTIUM,   kPentium,  "Conroe",    N,       0),
    // The 2 and 4 MB parts (the only other sizes model 15 comes with).
    M15(2,    0, 0,            0,    A,    200, 1600, N,     DUO,       kDuo,      "Conroe",    "E4200", 0),
    M15(2,    0, 0,            0,    A,    266, 1600, N,     DUO,       kDuo,      "Conroe",    "E6200", 0),
    M15(2,    0, 0,            0,    2048, 200, 1800, N,     DUO,       kDuo,      "Conroe",    "E4300", 0),
    M15(2,    0, 0,            0,    2048, 200, 2000, N,     DUO,       kDuo,      "Conroe",    "E4400", 0),
    M15(2,    0, 0,            0,    2048, 200, 2200, N,     DUO,       kDuo,      "Conroe",    "E4500", 0),
    M15(2,    0, 0,            0,    2048, 200, 2600, N,     DUO,       kDuo,      "Conroe",    "E4700", 0),
    RX(15, 0, 2, A, 0, 0, 0, 4096, A, A, 1866, kNotStepping1, A, N, DUO, kDuo, "Conroe", N, "E6320", N, 0, 0),
    M15(2,    0, 0,            0,    A,    A,  1866, N,      DUO,       kDuo,      "Conroe",    "E6300", 0),
    RX(15, 0, 2, A, 0, 0, 0, 4096, A, A, 2133, kNotStepping1, A, N, DUO, kDuo, "Conroe", N, "E6420", N, 0, 0),
    M15(2,    0, 0,            0,    A,    A,  2133, N,      DUO,       kDuo,      "Conroe",    "E6400", 0),
    M15(2,    0, kSmx,         0,    A,    A,  2333, N,      DUO,       kDuo,      "Conroe",    "E6550", 0),
    M15(2,    0, 0,            0,    A,    A,  2333, N,      DUO,       kDuo,      "Conroe",    "E6540", 0),
    M15(2,    0, 0,            0,    2048, 200, 2400, N,     DUO,       kDuo,      "Conroe",    "E4600", 0),
    M15(2,    0, 0,            0,    2048, A,  2400, N,      DUO,       kDuo,      "Conroe",    "E6500", 0),
    M15(2,    0, 0,            0,    4096, A,  2400, N,      DUO,       kDuo,      "Conroe",    "E6600", 0),
    M15(2,    0, 0,            0,    A,    266, 2666, N,     DUO,       kDuo,      "Conroe",    "E6700", 0),
    M15(2,    0, 0,            0,    A,    333, 2666, N,     DUO,       kDuo,      "Conroe",    "E6750", 0),
    M15(2,    0, 0,            0,    A,    A,  2933, N,      DUO,       kDuo,      "Conroe",    "E6800", 0),
    M15(2,    0, 0,            0,    A,    A,  3000, N,      DUO,       kDuo,      "Conroe",    "E6850", 0),
    M15(2,    0, 0,            0,    A,    A,  3200, N,      DUO,       kDuo,      "Conroe",    "E6900", 0),
    M15(2,    0, 0,            0,    A,    A,  A,    N,      DUO,       kDuo,      "Conroe",    N,       0),
    // ---------------------------------------------------------------- model 15, four cores
    // The four-socket Tigerton (odd platform ids); a dual-core one reports 1 in MSR 0xEE bits 2:1.
    //  model plat          cores K  mo set          clear l2    l3 bus clock steppings tdp holds name  class  code name   tests number   trailer package marks
    RX(15,    kOddPlatforms, 4,   A, 0, kSv,         0,    A,    A, A,  1600, 0,        A,  N,    XEON, kXeon, "Tigerton", N,    "E7310", N,      0,      0),
    RX(15,    kOddPlatforms, 4,   A, 0, kSv,         0,    A,    A, A,  1866, 0,        A,  N,    XEON, kXeon, "Tigerton", N,    "L7345", N,      0,      0),
    RX(15,    kOddPlatforms, 4,   A, 0, kSv,         0,    A,    A, A,  2133, 0,        A,  N,    XEON, kXeon, "Tigerton", N,    "E7320", N,      0,      0),
    RX(15,    kOddPlatforms, 4,   A, 0, kSv | kDual, 0,    A,    A, A,  2400, 0,        A,  N,    XEON, kXeon, "Tigerton", N,    "E7210", N,      0,      0),
    RX(15,    kOddPlatforms, 4,   A, 0, kSv,         0,    3072, A, A,  2400, 0,        A,  N,    XEON, kXeon, "Tigerton", N,    "E7330", N,      0,      0),
    RX(15,    kOddPlatforms, 4,   A, 0, kSv,         0,    4096, A, A,  2400, 0,        A,  N,    XEON, kXeon, "Tigerton", N,    "E7340", N,      0,      0),
    RX(15,    kOddPlatforms, 4,   A, 0, kSv | kDual, 0,    A,    A, A,  2933, 0,        A,  N,    XEON, kXeon, "Tigerton", N,    "E7220", N,      0,      0),
    RX(15,    kOddPlatforms, 4,   A, 0, kSv,         0,    A,    A, A,  2933, 0,        A,  N,    XEON, kXeon, "Tigerton", N,    "X7350", N,      0,      0),
    RX(15,    kOddPlatforms, 4,   A, 0, kSv,         0,    A,    A, A,  A,    0,        A,  N,    XEON, kXeon, "Tigerton", N,    N,       N,      0,      0),
    //  cores mo flags set     clear l2    bus clock holds   name       class      code name     number   marks
    M15(4,    0, kSv,          0,    A,    A,  1600, N,      XEON,      kXeon,     "Clovertown", "E5310", 0),
    M15(4,    0, kSv,          0,    A,    A,  1866, N,      XEON,      kXeon,     "Clovertown", "E5320", 0),
    M15(4,    0, kSv,          0,    A,    A,  2000, N,      XEON,      kXeon,     "Clovertown", "E5335", 0),
    M15(4,    0, kSv,          0,    A,    A,  2133, N,      XEON,      kXeon,     "Clovertown", "E5330", 0),
    M15(4,    0, kSv,          0,    A,    A,  2333, N,      XEON,      kXeon,     "Clovertown", "E5345", 0),
    M15(4,    0, kSv,          0,    A,    A,  2400, N,      XEON,      kXeon,     "Clovertown", "X5340", 0),
    M15(4,    0, kSv,          0,    A,    266, 2666, N,     XEON,      kXeon,     "Clovertown", "X5350", 0),
    M15(4,    0, kSv,          0,    A,    333, 2666, N,     XEON,      kXeon,     "Clovertown", "X5355", 0),
    M15(4,    0, kSv,          0,    A,    A,  3000, N,      XEON,      kXeon,     "Clovertown", "X5365", 0),
    M15(4,    0, kSv,          0,    A,    A,  A,    N,      XEON,      kXeon,     "Clovertown", N,       0),
    M15(4,    0, 0,            0,    A,    A,  2133, "Xeon", XEON,      kXeon,     "Kentsfield", "X3210", kMarkServer),
    M15(4,    0, 0,            0,    A,    A,  2400, "Xeon", XEON,      kXeon,     "Kentsfield", "X3220", kMarkServer),
    M15(4,    0, 0,            0,    A,    A,  2666, "Xeon", XEON,      kXeon,     "Kentsfield", "X3230", kMarkServer),
    M15(4,    0, 0,            0,    A,    A,  A,    "Xeon", XEON,      kXeon,     "Kentsfield", N,       kMarkServer),
    M15(4,    0, kQX,          0,    A,    A,  A,    N,      EXTREME,   kExtreme,  "Kentsfield", N,       kMarkKentsfield),
    M15(4,    0, 0,            0,    A,    A,  A,    N,      QUAD,      kQuad,     "Kentsfield", N,       kMarkKentsfield),
    // ---------------------------------------------------------------- model 21
    R(21, A, A, 0, 0, A, A, A, N, "Intel LE80578", kCore2, "Vermillion", N, N, 0),
    // ---------------------------------------------------------------- model 22 (Conroe-L)
    //  cores mo l2    bus  clock name       class      code name   number
    M22(1,    A, 512,  A,   1200, CELERON,   kCeleron1, "Conroe-L", "220"),
    M22(1,    A, 512,  A,   1600, CELERON,   kCeleron1, "Conroe-L", "420"),
    M22(1,    A, 512,  A,   1800, CELERON,   kCeleron1, "Conroe-L", "430"),
    M22(1,    A, 512,  A,   2000, CELERON,   kCeleron1, "Conroe-L", "440"),
    M22(1,    A, 512,  A,   2200, CELERON,   kCeleron1, "Conroe-L", "450"),
    M22(1,    A, 512,  A,   2400, CELERON,   kCeleron1, "Conroe-L", "460"),
    M22(1,    A, 512,  A,   A,    CELERON,   kCeleron1, "Conroe-L", N),
    M22(1,    1, 1024, A,   1600, CELERON_M, kCeleron1, "Conroe-L", "520"),
    M22(1,    1, 1024, A,   1733, CELERON_M, kCeleron1, "Conroe-L", "530"),
    M22(1,    1, 1024, A,   1866, CELERON_M, kCeleron1, "Conroe-L", "540"),
    M22(1,    1, 1024, A,   2000, CELERON_M, kCeleron1, "Conroe-L", "550"),
    M22(1,    1, 1024, A,   2133, CELERON_M, kCeleron1, "Conroe-L", "560"),
    M22(1,    1, 1024, A,   A,    CELERON_M, kCeleron1, "Conroe-L", N),
    M22(1,    0, 1024, A,   A,    CELERON,   kCeleron1, "Conroe-L", N),
    M22(2,    1, 1024, A,   1466, PENTIUM,   kPentium,  "Conroe-L", "T2310"),
    M22(2,    1, 1024, A,   1600, PENTIUM,   kPentium,  "Conroe-L", "T2330"),
    M22(2,    1, 1024, A,   1733, PENTIUM,   kPentium,  "Conroe-L", "T2370"),
    M22(2,    1, 1024, A,   A,    PENTIUM,   kPentium,  "Conroe-L", N),
    M22(2,    0, 1024, 133, 1600, PENTIUM,   kPentium,  "Conroe-L", "T2060"),
    M22(2,    0, 1024, 200, 1600, PENTIUM,   kPentium,  "Conroe-L", "E2140"),
    M22(2,    0, 1024, A,   1733, PENTIUM,   kPentium,  "Conroe-L", "T2080"),
    M22(2,    0, 1024, A,   1800, PENTIUM,   kPentium,  "Conroe-L", "E2160"),
    M22(2,    0, 1024, A,   1866, PENTIUM,   kPentium,  "Conroe-L", "T2130"),
    M22(2,    0, 1024, A,   2000, PENTIUM,   kPentium,  "Conroe-L", "E2180"),
    M22(2,    0, 1024, A,   2400, PENTIUM,   kPentium,  "Conroe-L", "E2220"),
    M22(2,    0, 1024, A,   A,    PENTIUM,   kPentium,  "Conroe-L", N),
    M22(2,    A, 2048, A,   A,    N,         0,         "Conroe",   N),
    // ---------------------------------------------------------------- model 23, server
    //  cores mo flags set     clear l2    bus clock holds    name       class      code name      tests    number   marks
    M23(2,    A, kSv,          0,    A,    A,  1866, N,       XEON,      kXeon,     "Wolfdale-DP", N,       "E5205", 0),
    M23(2,    A, kSv,          0,    A,    A,  3333, N,       XEON,      kXeon,     "Wolfdale-DP", N,       "X5260", 0),
    M23(2,    A, kSv,          0,    A,    A,  3400, N,       XEON,      kXeon,     "Wolfdale-DP", N,       "E5272", 0),
    M23(2,    A, kSv,          0,    A,    A,  3500, N,       XEON,      kXeon,     "Wolfdale-DP", N,       "X5270", 0),
    M23(2,    A, kSv,          0,    A,    A,  A,    N,       XEON,      kXeon,     "Wolfdale-DP", N,       N,       0),
    M23(4,    A, kSv,          0,    A,    A,  2000, N,       XEON,      kXeon,     "Harpertown",  N,       "E5405", 0),
    M23(4,    A, kSv,          0,    A,    A,  2333, N,       XEON,      kXeon,     "Harpertown",  "L5410", "E5410", 0),
    M23(4,    A, kSv,          0,    A,    A,  2500, N,       XEON,      kXeon,     "Harpertown",  "L5420", "E5420", 0),
    M23(4,    A, kSv,          0,    A,    A,  2666, N,       XEON,      kXeon,     "Harpertown",  "L5430", "E5430", 0),
    M23(4,    A, kSv,          0,    A,    A,  2800, N,       XEON,      kXeon,     "Harpertown",  N,       "E5462", 0),
    M23(4,    A, kSv,          0,    A,    A,  2833, "X3363", XEON,      kXeon,     "Yorkfield",   N,       "X3363", 0),
    M23(4,    A, kSv,          0,    A,    A,  2833, N,       XEON,      kXeon,     "Harpertown",  N,       "E5440", 0),
    M23(4,    A, kSv,          0,    A,    333, 3000, N,      XEON,      kXeon,     "Harpertown",  N,       "E5450", 0),
    M23(4,    A, kSv,          0,    A,    400, 3000, N,      XEON,      kXeon,     "Harpertown",  N,       "E5472", 0),
    M23(4,    A, kSv,          0,    A,    A,  3166, N,       XEON,      kXeon,     "Harpertown",  N,       "X5460", 0),
    M23(4,    A, kSv,          0,    A,    A,  3333, N,       XEON,      kXeon,     "Harpertown",  N,       "X5470", 0),
    M23(4,    A, kSv,          0,    A,    A,  A,    N,       XEON,      kXeon,     "Harpertown",  N,       N,       0),
    M23(A,    A, kSv,          0,    A,    A,  A,    N,       XEON,      kXeon,     N,             N,       N,       0),
    // ---------------------------------------------------------------- model 23, mobile: the name by cores, the number from the Penryn table
    M23(4,    1, 0,            0,    A,    A,  A,    N,       "Intel Mobile Core 2 Quad", kQuad, "Penryn", N, N,       kMarkPenryn),
    M23(2,    1, kEist,        0,    1024, A,  A,    N,       PENTIUM,   kPentium,  "Penryn",      N,       N,       kMarkPenryn),
    M23(2,    1, 0,            0,    1024, A,  A,    N,       CELERON_M, kCeleron2, "Penryn",      N,       N,       kMarkPenryn),
    M23(2,    1, 0,            0,    A,    A,  2933, N,       MDUO,      kDuo,      "Penryn",      N,       "T9800", kMarkPenryn),
    M23(2,    1, 0,            0,    A,    A,  A,    N,       MDUO,      kDuo,      "Penryn",      N,       N,       kMarkPenryn),
    M23(1,    1, 0,            0,    A,    A,  A,    N,       "Intel Mobile Core 2 Solo", kSolo, "Penryn", N, N,       kMarkPenryn),
    M23(A,    1, 0,            0,    A,    A,  A,    N,       N,         0,         "Penryn",      N,       N,       kMarkPenryn),
    // ---------------------------------------------------------------- model 23, a Xeon brand on a desktop socket
    M23(2,    0, 0,            0,    A,    A,  3000, "Xeon",  XEON,      kXeon,     "Wolfdale",    N,       "E3110", kMarkServer),
    M23(2,    0, 0,            0,    A,    A,  3166, "Xeon",  XEON,      kXeon,     "Wolfdale",    N,       "E3120", kMarkServer),
    M23(2,    0, 0,            0,    A,    A,  A,    "Xeon",  XEON,      kXeon,     "Wolfdale",    N,       N,       kMarkServer),
    M23(4,    0, 0,            0,    A,    A,  2500, "Xeon",  XEON,      kXeon,     "Yorkfield",   N,       "X3320", kMarkServer),
    M23(4,    0, 0,            0,    3072, A,  2666, "Xeon",  XEON,      kXeon,     "Yorkfield",   N,       "X3330", kMarkServer),
    M23(4,    0, 0,            0,    6144, A,  2666, "Xeon",  XEON,      kXeon,     "Yorkfield",   N,       "X3350", kMarkServer),
    M23(4,    0, 0,            0,    A,    A,  2833, "Xeon",  XEON,      kXeon,     "Yorkfield",   N,       "X3360", kMarkServer),
    M23(4,    0, 0,            0,    A,    A,  3000, "Xeon",  XEON,      kXeon,     "Yorkfield",   N,       "X3370", kMarkServer),
    M23(4,    0, 0,            0,    A,    A,  A,    "Xeon",  XEON,      kXeon,     "Yorkfield",   N,       N,       kMarkServer),
    M23(A,    0, 0,            0,    A,    A,  A,    "Xeon",  XEON,      kXeon,     N,             N,       N,       kMarkServer),
    // ---------------------------------------------------------------- model 23, desktop: Wolfdale
    M23(2,    0, 0,            0,    1024, A,  2200, N,       "Intel Pentium E2210", kPentium, "Wolfdale", N, N,       0),
    M23(2,    0, 0,            0,    1024, A,  2400, N,       CELERON,   kCeleron2, "Wolfdale",    N,       "E3200", 0),
    M23(2,    0, 0,            0,    1024, A,  2500, N,       CELERON,   kCeleron2, "Wolfdale",    N,       "E3300", 0),
    M23(2,    0, 0,            0,    1024, A,  2600, N,       CELERON,   kCeleron2, "Wolfdale",    N,       "E3400", 0),
    M23(2,    0, 0,            0,    1024, A,  2700, N,       CELERON,   kCeleron2, "Wolfdale",    N,       "E3500", 0),
    M23(2,    0, 0,            0,    1024, A,  3400, N,       CELERON,   kCeleron2, "Wolfdale",    N,       "E3900", 0),
    M23(2,    0, 0,            0,    1024, A,  A,    N,       CELERON,   kCeleron2, "Wolfdale",    N,       N,       0),
    M23(2,    0, 0,            0,    2048, A,  2500, N,       PENTIUM,   kPentium,  "Wolfdale",    N,       "E5200", 0),
    M23(2,    0, 0,            0,    2048, A,  2600, N,       PENTIUM,   kPentium,  "Wolfdale",    N,       "E5300", 0),
    M23(2,    0, 0,            0,    2048, A,  2700, N,       PENTIUM,   kPentium,  "Wolfdale",    N,       "E5400", 0),
    M23(2,    0, 0,            0,    2048, 200, 2800, N,      PENTIUM,   kPentium,  "Wolfdale",    N,       "E5500", 0),
    M23(2,    0, 0,            0,    2048, 266, 2800, N,      PENTIUM,   kPentium,  "Wolfdale",    N,       "E6300", 0),
    RX(23, 0, 2, A, 0, kXE, 0, 2048, A, A, 2933, 0, A, N, PENTIUM, kPentium, "Wolfdale", N, "E6500", "K", 0, 0),
    M23(2,    0, 0,            0,    2048, A,  2933, N,       PENTIUM,   kPentium,  "Wolfdale",    N,       "E6500", 0),
    M23(2,    0, 0,            0,    2048, 200, 3000, N,      PENTIUM,   kPentium,  "Wolfdale",    N,       "E5700", 0),
    M23(2,    0, 0,            0,    2048, A,  3066, N,       PENTIUM,   kPentium,  "Wolfdale",    N,       "E6600", 0),
    M23(2,    0, 0,            0,    2048, 200, 3200, N,      PENTIUM,   kPentium,  "Wolfdale",    N,       "E5800", 0),
    M23(2,    0, 0,            0,    2048, 266, 3200, N,      PENTIUM,   kPentium,  "Wolfdale",    N,       "E6700", 0),
    M23(2,    0, 0,            0,    2048, A,  3333, N,       PENTIUM,   kPentium,  "Wolfdale",    N,       "E6800", 0),
    M23(2,    0, 0,            0,    2048, A,  3400, N,       PENTIUM,   kPentium,  "Wolfdale",    N,       "E6900", 0),
    M23(2,    0, 0,            0,    2048, A,  A,    N,       PENTIUM,   kPentium,  "Wolfdale",    N,       N,       0),
    M23(2,    0, 0,            0,    3072, A,  2000, N,       DUO,       kDuo,      "Wolfdale",    N,       "P7350", 0),
    M23(2,    0, 0,            0,    6144, A,  2333, N,       DUO,       kDuo,      "Wolfdale",    N,       "E8100", 0),
    M23(2,    0, 0,            0,    3072, A,  2533, N,       DUO,       kDuo,      "Wolfdale",    N,       "E7200", 0),
    M23(2,    0, 0,            0,    3072, A,  2666, N,       DUO,       kDuo,      "Wolfdale",    N,       "E7300", 0),
    M23(2,    0, kVendor,      kSmx, 6144, A,  2666, N,       DUO,       kDuo,      "Wolfdale",    N,       "E8190", 0),
    M23(2,    0, 0,            0,    6144, A,  2666, N,       DUO,       kDuo,      "Wolfdale",    N,       "E8200", 0),
    M23(2,    0, 0,            0,    3072, A,  2800, N,       DUO,       kDuo,      "Wolfdale",    N,       "E7400", 0),
    M23(2,    0, 0,            0,    A,    A,  2833, N,       DUO,       kDuo,      "Wolfdale",    N,       "E8300", 0),
    M23(2,    0, 0,            0,    3072, A,  2933, N,       DUO,       kDuo,      "Wolfdale",    N,       "E7500", 0),
    M23(2,    0, 0,            0,    A,    A,  3000, N,       DUO,       kDuo,      "Wolfdale",    N,       "E8400", 0),
    M23(2,    0, 0,            0,    3072, A,  3066, N,       DUO,       kDuo,      "Wolfdale",    N,       "E7600", 0),
    M23(2,    0, 0,            0,    6144, A,  3066, N,       DUO,       kDuo,      "Wolfdale",    N,       "E8435", 0),
    M23(2,    0, 0,            0,    A,    A,  3166, N,       DUO,       kDuo,      "Wolfdale",    N,       "E8500", 0),
    M23(2,    0, 0,            0,    A,    A,  3333, N,       DUO,       kDuo,      "Wolfdale",    N,       "E8600", 0),
    M23(2,    0, 0,            0,    A,    A,  3500, N,       DUO,       kDuo,      "Wolfdale",    N,       "E8700", 0),
    M23(2,    0, 0,            0,    A,    A,  A,    N,       DUO,       kDuo,      "Wolfdale",    N,       N,       0),
    // ---------------------------------------------------------------- model 23, desktop: Yorkfield
    RX(23, 0, 4, A, 0, kEE0, 0, A, A, A, 3200, 0, A, N, "Intel Core 2 Extreme QX9775", kExtreme, "Yorkfield", N, N, N, 0x1001D /* 771 LGA */, 0),
    M23(4,    0, kEE0,         0,    A,    A,  A,    N,       N,         0,         "Yorkfield",   N,       N,       0),
    M23(4,    0, kXE,          0,    A,    A,  A,    N,       EXTREME,   kExtreme,  "Yorkfield",   N,       N,       kMarkYorkfield),
    M23(4,    0, 0,            0,    A,    A,  A,    N,       QUAD,      kQuad,     "Yorkfield",   N,       N,       kMarkYorkfield),
    // ---------------------------------------------------------------- model 29 (Dunnington): by the vendor object's core count and the level-3 size
    //  model plat cores K  mo set clear l2 l3     bus clock steppings tdp holds name  class  code name     tests number   trailer package marks
    RX(29,    0,   A,    4, A, 0,  0,    A, 8192,  A,  2133, 0,        A,  N,    XEON, kXeon, "Dunnington", N,    "E7420", N,      0,      0),
    RX(29,    0,   A,    4, A, 0,  0,    A, 12288, A,  2133, 0,        A,  N,    XEON, kXeon, "Dunnington", N,    "E7430", N,      0,      0),
    RX(29,    0,   A,    6, A, 0,  0,    A, 12288, A,  2133, 0,        A,  N,    XEON, kXeon, "Dunnington", N,    "L7455", N,      0,      0),
    RX(29,    0,   A,    4, A, 0,  0,    A, 16384, A,  2400, 0,        A,  N,    XEON, kXeon, "Dunnington", N,    "E7440", N,      0,      0),
    RX(29,    0,   A,    6, A, 0,  0,    A, 12288, A,  2400, 0,        A,  N,    XEON, kXeon, "Dunnington", N,    "E7450", N,      0,      0),
    RX(29,    0,   A,    6, A, 0,  0,    A, 16384, A,  2666, 0,        A,  N,    XEON, kXeon, "Dunnington", N,    "X7460", N,      0,      0),
    RX(29,    0,   A,    A, A, 0,  0,    A, A,     A,  A,    0,        A,  N,    XEON, kXeon, "Dunnington", N,    N,       N,      0,      0),
};

// The Merom numbers of the Mobile Core 2 Duo (model 15). The single-core
// branch knows no 1066, 1200, 1333 or 1500 MHz part: those rows need two cores.
#define MEROM(cores, set, l2, bus, clock, tests, number) \
    R(15, cores, A, set, 0, l2, bus, clock, N, N, 0, N, tests, number, 0)
// Unlike MEROM, these rows also give a class and a code name, so an X7800 becomes kExtreme and
// "Merom XE" while the name from the first walk stays. At 2600 MHz the row must precede the T7800
// row, which does not test kXE. The T7600G also needs kXE but uses MEROM, and so keeps the Duo
// class.
#define MEROM_XE(clock, number) R(15, A, A, kXE, 0, A, A, clock, N, N, kExtreme, "Merom XE", N, number, 0)
// Walked after a row marked kMarkMerom has given name and code name; the rows here mainly add the
// number. Where clock and cache are not enough, the bus decides: at 1600 MHz a 133 MHz bus means
// T5200, while a 200 MHz bus means T5470 with 2048 KB and L7500 with 4096 KB.
const IntelNamingRow kMeromNumbers[] = {
    //    cores set  l2    bus  clock tests          number
    MEROM(2,    0,   2048, A,   1066, N,             "U7500"),
    MEROM(2,    0,   2048, A,   1200, N,             "U7600"),
    MEROM(2,    0,   4096, A,   1200, N,             "L7100"),
    MEROM(2,    0,   2048, A,   1333, N,             "U7700"),
    MEROM(2,    0,   4096, A,   1333, N,             "L7200"),
    MEROM(A,    0,   2048, A,   1400, N,             "T5270"),
    MEROM(A,    0,   4096, A,   1400, N,             "L7300"),
    MEROM(2,    0,   2048, A,   1500, N,             "T5250"),
    MEROM(2,    0,   4096, A,   1500, N,             "L7400"),
    MEROM(A,    0,   A,    133, 1600, N,             "T5200"),
    MEROM(A,    0,   2048, 200, 1600, N,             "T5470"),
    MEROM(A,    0,   4096, 200, 1600, N,             "L7500"),
    MEROM(A,    0,   2048, A,   1666, N,             "T5500"),
    MEROM(A,    0,   4096, A,   1666, N,             "T5500P"),
    MEROM(A,    0,   A,    A,   1800, "T7100",       "T5670"),
    MEROM(A,    kV,  A,    A,   1833, N,             "T5600"),
    MEROM(A,    0,   A,    A,   1833, N,             "T5550"),
    MEROM(A,    0,   2048, 166, 2000, N,             "T5750"),
    MEROM(A,    0,   4096, 166, 2000, N,             "T7200"),
    MEROM(A,    0,   2048, 200, 2000, "T5870/T5800", "T7250"),
    MEROM(A,    0,   4096, 200, 2000, N,             "T7300"),
    MEROM(A,    0,   2048, A,   2166, N,             "T5850"),
    MEROM(A,    0,   4096, A,   2166, N,             "T7400"),
    MEROM(A,    0,   A,    A,   2200, N,             "T7500"),
    MEROM(A,    kXE, A,    A,   2333, N,             "T7600G"),
    MEROM(A,    0,   A,    A,   2333, N,             "T7600"),
    MEROM(A,    0,   A,    A,   2400, N,             "T7700"),
    MEROM_XE(2600, "X7800"),
    MEROM(A,    0,   A,    A,   2600, N,             "T7800"),
    MEROM_XE(2800, "X7900"),
};

// The Penryn numbers (model 23 with the mobile flag); a row that names the
// part anew replaces the name and class the core count gave.
#define PENRYN(cores, set, clear, l2, bus, clock, holds, name, cls, tests, number) \
    R(23, cores, 1, set, clear, l2, bus, clock, holds, name, cls, N, tests, number, 0)
// Rows with a brand text or a flag stand above the plain row of the same clock and cache. With
// 3072 KB at 2266 MHz, "P75" in the brand gives P7570 with virtualisation and P7550 without;
// lacking that text, the part is a P8400. Moving the P8400 row up would hide the other two.
const IntelNamingRow kPenrynNumbers[] = {
    //     cores set   clear l2    bus  clock holds  name                    class      tests          number
    PENRYN(1,    0,    0,    1024, A,   1200, N,     "Intel Celeron 723",    kCeleron1, N,             N),
    PENRYN(1,    0,    0,    3072, A,   1200, N,     N,                      0,         N,             "SU3300"),
    PENRYN(2,    0,    0,    1024, A,   1200, N,     "Intel Celeron SU2300", kCeleron1, N,             N),
    PENRYN(2,    0,    0,    3072, A,   1200, N,     N,                      0,         N,             "SU9300"),
    PENRYN(1,    0,    0,    1024, A,   1300, N,     "Intel Celeron 743",    kCeleron1, N,             N),
    PENRYN(1,    0,    0,    2048, A,   1300, N,     PENTIUM,                kPentium,  N,             "SU2700"),
    PENRYN(2,    0,    0,    2048, A,   1300, N,     PENTIUM,                kPentium,  N,             "SU4100"),
    PENRYN(2,    0,    0,    3072, A,   1300, N,     N,                      0,         N,             "SU7300"),
    PENRYN(1,    0,    0,    A,    A,   1400, N,     N,                      0,         N,             "SU3500"),
    PENRYN(2,    0,    0,    2048, A,   1400, N,     PENTIUM,                kPentium,  N,             "SU2800"),
    PENRYN(2,    0,    0,    3072, A,   1400, N,     N,                      0,         N,             "SU9400"),
    PENRYN(A,    0,    0,    3072, A,   1600, N,     N,                      0,         N,             "SU9600"),
    PENRYN(A,    0,    0,    6144, A,   1600, N,     N,                      0,         N,             "SL9300"),
    PENRYN(A,    0,    0,    A,    A,   1733, N,     N,                      0,         N,             "T7400"),
    PENRYN(A,    0,    0,    A,    A,   1800, N,     CELERON,                kCeleron2, N,             "T3000"),
    PENRYN(A,    0,    0,    A,    A,   1866, N,     N,                      0,         N,             "SL9400"),
    PENRYN(A,    0,    0,    A,    A,   1900, N,     CELERON,                kCeleron2, N,             "T3100"),
    PENRYN(4,    0,    0,    A,    A,   2000, N,     N,                      0,         N,             "Q9000"),
    PENRYN(A,    kEist, 0,   1024, A,   2000, N,     PENTIUM,                kPentium,  N,             "T4200"),
    PENRYN(A,    0,    0,    1024, A,   2000, N,     CELERON,                kCeleron2, N,             "T3300"),
    PENRYN(A,    0,    0,    2048, A,   2000, N,     N,                      0,         N,             "T6400"),
    PENRYN(A,    0,    0,    3072, A,   2000, N,     N,                      0,         N,             "P7350"),
    PENRYN(2,    kEist, 0,   1024, A,   2100, N,     PENTIUM,                kPentium,  N,             "T4300"),
    PENRYN(2,    0,    0,    1024, A,   2100, N,     CELERON,                kCeleron2, N,             "T3500"),
    PENRYN(2,    0,    0,    2048, A,   2100, N,     N,                      0,         "T6500",       "T6570"),
    PENRYN(2,    0,    0,    3072, A,   2100, N,     N,                      0,         N,             "T8100"),
    PENRYN(2,    0,    0,    3072, A,   2133, N,     N,                      0,         N,             "P7450"),
    PENRYN(1,    0,    0,    1024, A,   2200, N,     CELERON,                kCeleron1, N,             "900"),
    PENRYN(2,    0,    0,    1024, A,   2200, N,     PENTIUM,                kPentium,  N,             "T4400"),
    PENRYN(2,    0,    0,    2048, A,   2200, N,     N,                      0,         "T6600",       "T6670"),
    PENRYN(4,    kXE,  0,    A,    A,   2266, N,     EXTREME,                kExtreme,  N,             "QX9100"),
    PENRYN(4,    0,    0,    A,    A,   2266, N,     N,                      0,         N,             "Q9100"),
    PENRYN(A,    kV,   0,    3072, A,   2266, "P75", N,                      0,         N,             "P7570"),
    PENRYN(A,    0,    0,    3072, A,   2266, "P75", N,                      0,         N,             "P7550"),
    PENRYN(A,    0,    0,    3072, A,   2266, N,     N,                      0,         N,             "P8400"),
    PENRYN(A,    0,    0,    6144, A,   2266, N,     N,                      0,         N,             "SP9300"),
    PENRYN(1,    0,    0,    1024, A,   2300, N,     "Intel Celeron 925",    kCeleron1, N,             N),
    PENRYN(2,    0,    0,    1024, A,   2300, N,     PENTIUM,                kPentium,  N,             "T4500"),
    PENRYN(2,    0,    0,    2048, A,   2300, N,     N,                      0,         N,             "T6700"),
    PENRYN(4,    kXE,  0,    A,    A,   2400, N,     EXTREME,                kExtreme,  N,             "QX9200"),
    PENRYN(4,    0,    0,    A,    A,   2400, N,     N,                      0,         N,             "QX9200"),
    PENRYN(A,    kV,   0,    2048, A,   2400, N,     N,                      0,         N,             "T6870"),
    PENRYN(A,    0,    0,    2048, A,   2400, N,     N,                      0,         N,             "T6800"),
    PENRYN(A,    kV,   0,    3072, A,   2400, "P76", N,                      0,         N,             "P7670"),
    PENRYN(A,    0,    0,    3072, A,   2400, "P76", N,                      0,         N,             "P7650"),
    PENRYN(A,    0,    0,    3072, 200, 2400, N,     N,                      0,         N,             "T8300"),
    PENRYN(A,    0,    0,    3072, 266, 2400, N,     N,                      0,         N,             "P8600"),
    PENRYN(A,    0,    0,    6144, A,   2400, N,     N,                      0,         N,             "SP9400"),
    PENRYN(A,    kV,   0,    2048, A,   2500, N,     N,                      0,         N,             "T6970"),
    PENRYN(A,    0,    0,    2048, A,   2500, N,     N,                      0,         N,             "T6900"),
    PENRYN(A,    0,    0,    6144, A,   2500, N,     N,                      0,         N,             "T9300"),
    PENRYN(4,    kXE,  0,    A,    A,   2533, N,     EXTREME,                kExtreme,  N,             "QX9300"),
    PENRYN(4,    0,    0,    A,    A,   2533, N,     N,                      0,         N,             "QX9300"),
    PENRYN(A,    0,    0,    3072, A,   2533, N,     N,                      0,         N,             "P8700"),
    PENRYN(A,    0,    0,    6144, A,   2533, N,     N,                      0,         "P9500/SP9600", "T9400"),
    PENRYN(A,    0,    0,    A,    A,   2600, N,     N,                      0,         N,             "T9500"),
    PENRYN(A,    0,    0,    3072, A,   2666, N,     N,                      0,         N,             "P8800"),
    PENRYN(A,    0,    kXE,  6144, A,   2666, N,     N,                      0,         "P9600/E8135", "T9550"),
    PENRYN(A,    kXE,  0,    A,    A,   2800, N,     EXTREME,                kExtreme,  N,             "X9000"),
    PENRYN(A,    0,    0,    A,    A,   2800, N,     N,                      0,         "P9700/E8235", "T9600"),
    PENRYN(A,    kXE,  0,    A,    A,   3066, N,     EXTREME,                kExtreme,  N,             "X9100"),
    PENRYN(A,    0,    0,    A,    A,   3066, N,     N,                      0,         N,             "T9900"),
};

// The Kentsfield numbers: an Extreme part is told apart at 2666 and 3000 MHz.
#define KENTSFIELD(set, clock, number) R(15, 4, 0, set, 0, A, A, clock, N, N, 0, N, N, number, 0)
// The facts are the same as in the first walk, so kQX means XE or "QX" in the brand here too. At
// 2666 MHz that separates QX6700 from Q6700. At 2933 and 3200 MHz there is one row each, so the
// number is a QX one whatever the flag says.
const IntelNamingRow kKentsfieldNumbers[] = {
    //         set  clock number
    KENTSFIELD(0,   1600, "Q6200"),
    KENTSFIELD(0,   1866, "Q6300"),
    KENTSFIELD(0,   2133, "Q6400"),
    KENTSFIELD(0,   2400, "Q6600"),
    KENTSFIELD(kQX, 2666, "QX6700"),
    KENTSFIELD(0,   2666, "Q6700"),
    KENTSFIELD(0,   2933, "QX6800"),
    KENTSFIELD(kQX, 3000, "QX6850"),
    KENTSFIELD(0,   3000, "Q6850"),
    KENTSFIELD(0,   3200, "QX6900"),
};

// The Yorkfield numbers; a 65 W part of 2333, 2666 or 2833 MHz adds "S".
#define YORKFIELD(set, l2, clock, holds, number, tdp, trailer) \
    RX(23, 0, 4, A, 0, set, 0, l2, A, A, clock, 0, tdp, holds, N, 0, N, N, number, trailer, 0, 0)
// Each 65 W row has to precede its twin that accepts any power, or the "S" would never be given.
// For model 23 Core2Tdp yields 65 when only bit 58 of the platform register is set: 30 + 35. A
// part that reports no power gets -1 there and lands on the twin without the trailer.
const IntelNamingRow kYorkfieldNumbers[] = {
    //        set  l2    clock holds    number    tdp trailer
    YORKFIELD(0,   2048, 2333, N,       "Q8200",  65, "S"),
    YORKFIELD(0,   2048, 2333, N,       "Q8200",  A,  N),
    YORKFIELD(0,   3072, 2333, N,       "Q9100",  65, "S"),
    YORKFIELD(0,   3072, 2333, N,       "Q9100",  A,  N),
    YORKFIELD(0,   2048, 2500, N,       "Q8300",  A,  N),
    YORKFIELD(0,   3072, 2500, N,       "Q9300",  A,  N),
    YORKFIELD(0,   2048, 2666, N,       "Q8400",  65, "S"),
    YORKFIELD(0,   2048, 2666, N,       "Q8400",  A,  N),
    YORKFIELD(0,   3072, 2666, N,       "Q9400",  65, "S"),
    YORKFIELD(0,   3072, 2666, N,       "Q9400",  A,  N),
    YORKFIELD(0,   6144, 2666, N,       "Q9450",  65, "S"),
    YORKFIELD(0,   6144, 2666, N,       "Q9450",  A,  N),
    YORKFIELD(0,   1024, 2700, N,       "Q7600",  A,  N),
    YORKFIELD(0,   3072, 2833, "Q9505", "Q9505",  65, "S"),
    YORKFIELD(0,   3072, 2833, "Q9505", "Q9505",  A,  N),
    YORKFIELD(0,   3072, 2833, N,       "Q9500",  65, "S"),
    YORKFIELD(0,   3072, 2833, N,       "Q9500",  A,  N),
    YORKFIELD(0,   6144, 2833, N,       "Q9550",  65, "S"),
    YORKFIELD(0,   6144, 2833, N,       "Q9550",  A,  N),
    YORKFIELD(kXE, A,    3000, N,       "QX9650", A,  N),
    YORKFIELD(0,   A,    3000, N,       "Q9650",  A,  N),
    YORKFIELD(kXE, A,    3200, N,       "QX9770", A,  N),
};

// The model's technology in micrometres; model 21 has none.
struct Core2Technology {
    // Compared for equality with the thread's model, the same number the naming rows use: 23, for
    // instance, is the 45 nm Penryn line.
    int model;
    // Stored as a fraction of a micrometre, so 0.065 is 65 nm; a value written in nanometres would
    // be a thousand times too large.
    float technology;
};
// The process follows from the model alone, whatever the stepping or brand. A model without a row
// keeps the technology value the thread already had. List each model once: the loop in Identify
// does not stop at a match, so a later duplicate would win.
const Core2Technology kCore2Technologies[] = {
    // model  technology
    {15,      0.065f},
    {22,      0.065f},
    {23,      0.045f},
    {29,      0.045f},
};

// Revision rows: model, stepping, level-2 size (the 45 nm dies of one
// stepping differ by it) and the text.
struct Core2RevisionRow {
    // Needed beside the stepping because stepping numbers repeat between models: stepping 1 is
    // "A1" for models 15, 22 and 29, but stepping 0 is "B0" for model 21 and "A0" for model 22.
    int model;
    // Matched as one exact number, not as a mask like the steppings column of the naming rows. A
    // stepping that shares its text with another needs a row of its own.
    int stepping;
    // Compared exactly with the level-2 size in the naming facts, so an unlisted size matches
    // nothing. Model 23 with stepping 6 and 1024 KB finds no row and gets no revision here.
    int l2;  // KB; kNamingAny any
    // Points to a string literal, which lives as long as the program, so the pointer handed to
    // SetRevision stays valid.
    const char* revision;
};
// Model 23 is where the size matters: stepping 10 is "E0" with 6144 KB but "R0" with 1024, 2048 or
// 3072 KB. The search stops at the first match, so a row for any size must come after the sized
// rows of the same model and stepping. Steppings that are not listed, such as 8 of model 15, leave
// the revision unset by this table.
const Core2RevisionRow kCore2Revisions[] = {
    // model  stepping l2    revision
    {15,      1,       A,    "A1"},
    {15,      2,       A,    "L2"},
    {15,      4,       A,    "B0"},
    {15,      5,       A,    "B1"},
    {15,      6,       A,    "B2"},
    {15,      7,       A,    "B3"},
    {15,      9,       A,    "E0"},
    {15,      10,      A,    "E1"},
    {15,      11,      A,    "G0"},
    {15,      13,      A,    "M0"},
    {21,      0,       A,    "B0"},
    {22,      0,       A,    "A0"},
    {22,      1,       A,    "A1"},
    {23,      4,       A,    "B1"},
    {23,      6,       2048, "M0"},
    {23,      6,       3072, "M0"},
    {23,      6,       6144, "C0"},
    {23,      7,       2048, "M1"},
    {23,      7,       3072, "M1"},
    {23,      7,       6144, "C1"},
    {23,      10,      1024, "R0"},
    {23,      10,      2048, "R0"},
    {23,      10,      3072, "R0"},
    {23,      10,      6144, "E0"},
    {29,      0,       A,    "A0"},
    {29,      1,       A,    "A1"},
};

// Tests whether a field of an MSR holds an exact value, for facts that come from a register rather
// than from the thread. The value must lie inside the mask, or the comparison can never succeed.
// For mask 0x6 and value 0x2, a low dword ending in binary 010 or 011 matches, while 110 does not.
bool MsrBits(CCPUThread* thread, int index, uint32_t mask, uint32_t value) {
    // Null means the register could not be had; the test then answers false, so a missing register
    // reads as "fact absent" and the ordinary rows apply.
    MSR_Register* r = thread->GetMSR(index);
    // Only the low dword is looked at, so a field in bits 63:32 cannot be tested with this helper.
    // The parentheses matter, because == binds tighter than & in C++.
    return r && (r->low & mask) == value;
}

}  // namespace

// Names the part in two walks: the first over kCore2Names finds the branch, the second, chosen by
// that row's mark, finds the number. Core counts and revision follow. It has to run after
// Initialize, which fills what the facts are built from: serverPlatform, xe, the FID/VID control
// and the power value. Before that, a server or Extreme part would be taken for an ordinary one.
void Intel_Core_2_Infos::Identify(CCPUThread* thread) {
    // A fallback, set before the walks so that a row with a name can replace it. It remains for a
    // part that matches no row, or a row whose name is N, such as a one-core model 15 without the
    // mobile flag.
    thread->SetName("Intel Core 2");
    // The matching fallback for the class; rows with class 0 rely on it having been set first.
    thread->classCode = kCore2;
    // The bus column of the rows holds the clock before this factor: a row with 200 describes a
    // part whose rated bus is 800, and 266 one of 1066.
    thread->busMultiplier = 4;  // the quad-pumped bus
    // Runs through the whole table without a break, which is harmless while each model occurs
    // once.
    for (const Core2Technology& t : kCore2Technologies)
        if (t.model == thread->model) thread->technology = t.technology;

    // Null when the thread has no vendor object or one of another type, so each use below checks
    // it first. The SpeedStep and safer-mode facts are then false, and kVendor records why.
    auto* vendor = dynamic_cast<Intel_CPU_Infos*>(thread->GetVendorInfos());
    // A snapshot taken once and shared by both walks. Changes made to the thread later, by a row
    // or by the core count correction, do not reach it, so the second walk judges the same part as
    // the first.
    IntelNamingFacts facts = IntelNamingFactsOf(thread);
    // The cores column means cores per package, so that count is put in here. The Dunnington rows
    // leave the column open and test the vendor object's own count through a separate one.
    facts.cores = thread->coresPerPackage;
    // Initialize creates the control only for parts with enhanced SpeedStep; for the rest, -1
    // marks the value as unknown.
    const int maxVid = fidvidControl ? fidvidControl->maxVid : -1;
    // Catches a Kentsfield Extreme whose XE bit is clear or was not read. It feeds kQX only, so
    // the text has no effect on rows that ask for kXE.
    const bool extremeBrand = std::strstr(thread->brandString, "QX") != nullptr;
    // A maximum VID the control could not read is no low-voltage part.
    const struct {
        // Evaluated when the array is built, before any row is applied, so a serverPlatform set by
        // kMarkServer further down is not seen in this call.
        bool fact;
        // The Core2Fact bit that stands for the condition. Each of the ten facts has one entry
        // here; a new fact without one would stay clear, and rows requiring it would not match.
        uint32_t bit;
    } flags[] = {
        {serverPlatform != 0, kSv},
        {xe != 0, kXE},
        {thread->virtualisation != 0, kV},
        {vendor && vendor->enhancedSpeedStep, kEist},
        {vendor && vendor->saferMode, kSmx},
        {maxVid >= 0 && maxVid <= 32, kLowVid},
        {MsrBits(thread, 0xEE, 0x1, 0x1), kEE0},
        {MsrBits(thread, 0xEE, 0x6, 0x2), kDual},
        {vendor != nullptr, kVendor},
        {xe != 0 || extremeBrand, kQX},
    };
    // Bits are only added, so a false condition never clears one and the order of the entries does
    // not matter. kQX and kXE, for example, are both set for a part with XE.
    for (const auto& f : flags)
        if (f.fact) facts.flags |= f.bit;

    // Returns the matching row, or null when none fits, as for model 22 with four cores. The row
    // belongs to the static table, so the pointer is still good for the Tigerton test below.
    const IntelNamingRow* row = ApplyIntelNaming(kCore2Names, facts, thread);
    // Without a row there are no marks, so all the follow-up steps are skipped and the fallback
    // name stands.
    const int marks = row ? row->marks : 0;
    // Makes the family object agree with the brand: the package code alone had not shown a server
    // part. A Conroe 3060, for example, sits in socket 775 and is known as a Xeon only through its
    // row.
    if (marks & kMarkServer) serverPlatform = 1;
    // Must follow the first walk, because the table supplies the number for a name already given
    // and, for X7800 and X7900, replaces the class and code name.
    if (marks & kMarkMerom) ApplyIntelNaming(kMeromNumbers, facts, thread);
    // This table can overrule the first walk's name as well as add a number. A four-core part at
    // 2266 MHz with XE is first a Mobile Core 2 Quad and then becomes a Core 2 Extreme QX9100, so
    // the two walks cannot be swapped.
    if (marks & kMarkPenryn) ApplyIntelNaming(kPenrynNumbers, facts, thread);
    // The first walk has already split Extreme from Quad by kQX; this one uses the same flag
    // again, so name and number agree at 2666 and 3000 MHz.
    if (marks & kMarkKentsfield) ApplyIntelNaming(kKentsfieldNumbers, facts, thread);
    // The only table here that tests the power value, which ReadPlatform sets for model 23. At
    // 2333 MHz with 2048 KB, 65 W gives Q8200 with "S" and another value plain Q8200.
    if (marks & kMarkYorkfield) ApplyIntelNaming(kYorkfieldNumbers, facts, thread);

    // A Tigerton with two cores fuses off half of each die pair: the
    // package holds two cores, not the four its identification reports.
    if (row && row->platforms == kOddPlatforms && (facts.flags & kDual)) {
        // Done only now because the Tigerton rows ask for four cores; halving earlier would keep
        // an E7210 or E7220 from being found. The check for 4 means a count that is already 2 is
        // not halved again.
        if (thread->coresPerPackage == 4) thread->coresPerPackage = 2;
        // Corrected separately from the cores, and only from 4, so the two counts agree
        // afterwards. Any other value is left as it was read.
        if (thread->logicalPerPackage == 4) thread->logicalPerPackage = 2;
    }

    // The size comes from the facts, the same value the naming rows were tested against. Models
    // without a sized row match on A whatever cache was reported.
    for (const Core2RevisionRow& r : kCore2Revisions)
        if (r.model == thread->model && r.stepping == thread->stepping && (r.l2 == A || r.l2 == facts.l2)) {
            // Reached at most once per call; when no row fits, the revision is left as it was.
            thread->SetRevision(r.revision);
            // The first match is final, so rows further down cannot replace its text.
            break;
        }
}
