// Naming of the K8. Revisions B to E carry a brand id in leaf 1 EBX (8 bits)
// or leaf 0x80000001 EBX (12 bits): a brand index that says the line and a
// partial model number NN from which the model number is computed. From
// revision F on leaf 0x80000001 gives the socket (EAX bits 5:4) and a brand
// id of String1 (the line), NN and the power limit PL. Code name, package,
// process and revision then follow from the index or String1, the model and
// the stepping. The numbers shown by the names ("3800+", "248") are counted
// from NN as AMD's revision guides give them.
#include <cstdint>
#include <cstring>

#include "sdk/core/utils.h"
#include "sdk/cpu/amd_k8.h"
#include "sdk/cpu/amd_legacy.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid.h"

namespace {

// Both bit positions are inclusive and the high one comes first, so Bits(r.eax, 5, 4) is a two-bit
// field with values 0 to 3.
constexpr int Bits(uint32_t word, int high, int low) { return RegisterField(word, high, low); }

// A set of small numbers (brand indexes, models, String1 values) as bits.
template <class... N>
constexpr uint64_t Set(N... n) {
    // The fold ORs one bit per argument onto a zero start, so Set(12, 14) is 0x5000 and an empty
    // list gives the empty set. Members must lie in 0 to 63: a larger shift is undefined and does
    // not compile in the constant tables.
    return ((uint64_t{1} << n) | ... | uint64_t{0});
}
// All 64 bits set, so it matches 0 to 63 and no more. In still turns away numbers outside that
// range.
constexpr uint64_t kAnyNumber = ~uint64_t{0};
// The range test comes before the shift, because shifting a 64-bit value by a negative count or by
// 64 and more is undefined. Such numbers simply belong to no set, kAnyNumber included.
constexpr bool In(uint64_t set, int n) { return n >= 0 && n < 64 && ((set >> n) & 1); }

// ------------------------------------------------------------- codes

constexpr CPU_CLASS kAthlon64 = 0x2002001, kMobileAthlon64 = 0x2002002, kAthlon64FX = 0x2002003;
constexpr CPU_CLASS kOpteron = 0x2002004, kTurion64 = 0x2002005, kSempron = 0x2002006, kMobileSempron = 0x2002007;
constexpr CPU_CLASS kAthlon64X2 = 0x2002008, kTurion64X2 = 0x2002009, kAthlonNeo = 0x200200A;
constexpr CPU_CLASS kAthlonXP = 0x2001002;  // brand index 32: a K7 name on a K8

constexpr int k754 = 0x10007, k939 = 0x10008, k940 = 0x10009, kAM2 = 0x1000A, kS1 = 0x1000B, kFr4 = 0x1000C;
constexpr int kASB1 = 0x1004F;

// Must stay equal to the group that SetRevisionGroup gives revision G. IdentifyRevisionsFToG uses
// it to pick between the two group columns of a socket row.
constexpr int kRevisionG = 96;

// ------------------------------------------------------------- revisions B to E

// A revision text by stepping; a stepping without a text leaves it as it is.
struct SteppingText {
    // Compared with the thread's stepping as a whole number. Steppings must not repeat within one
    // rule, since ApplyRevision runs through all slots and the last match would stand.
    int stepping;
    const char* text;
};
struct RevisionRule {
    // Slots a rule does not fill are zeroed: stepping 0 with a null text. ApplyRevision tests the
    // text first, otherwise a part of stepping 0 would match an empty slot.
    SteppingText steps[3];
};

constexpr RevisionRule kR1 = {{{4, "SH7-B0"}, {8, "SH7-C0"}, {10, "SH7-CG"}}};
constexpr RevisionRule kR2 = {{{2, "CH7-CG"}}};
constexpr RevisionRule kR3 = {{{1, "SH7-B3"}, {8, "SH7-C0"}, {10, "SH7-CG"}}};
constexpr RevisionRule kR4 = {{{0, "DH8-D0"}}};
constexpr RevisionRule kR5 = {{{0, "DH-E3"}, {2, "DH-E6"}}};
constexpr RevisionRule kR6 = {{{1, "BH-E4"}, {2, "JH-E6"}}};
constexpr RevisionRule kR7 = {{{1, "E4"}}};
constexpr RevisionRule kR8 = {{{0, "JH9-E1"}, {2, "JH9-E6"}}};
constexpr RevisionRule kR9 = {{{0, "DH7-CG"}}};
constexpr RevisionRule kSanDiego = {{{1, "SH-E4"}}};
constexpr RevisionRule kSanDiegoFX = {{{1, "SH8-E4"}}};
constexpr RevisionRule kManchester = {{{2, "BH-E4"}}};
constexpr RevisionRule kE5 = {{{2, "SH8-E5"}}};
constexpr RevisionRule kPalermo939 = {{{0, "DH8-E3"}, {2, "E6"}}};
constexpr RevisionRule kFirstClawHammer = {{{0, "SH7-B0"}, {8, "SH7-C0"}, {10, "SH7-CG"}}};

// The name by brand index: the format filled with times x NN + plus; the
// power suffix (" HE", " EE") of kPowerSuffixes follows. The first digit
// of an Opteron's number is its socket count; the maker writes no more.
struct BrandNameRow {
    // A set, so one row can serve several brand indexes that share a format and differ only in the
    // suffix of kPowerSuffixes.
    uint64_t indexes;
    const char* format;
    // The number put into the format is times x NN + plus. For an Opteron of index 12 with NN 5
    // this is 2 x 5 + 38 = 48, shown as "AMD Opteron 148"; for the SE line of index 41 with NN 8
    // it is 5 x 8 + 45 = 85, shown as "AMD Opteron 185 SE".
    int times, plus;
    CPU_CLASS classCode;  // 0 keeps
    // With rating set, an Athlon 64 of index 4 and NN 16 shows 38 and stores a rating of 3800.
    // Opteron and FX numbers are model numbers, so their rows leave the stored rating alone.
    bool rating;          // the number x 100 is the performance rating
    // Needed only by lines that stop at kNameOnly and so get no package from a kCodeNames row. For
    // other indexes a matching code-name row writes the package afterwards. 0 keeps the present
    // value.
    int packageCode = 0;
};

// No brand index appears in two rows, so the order of the rows does not matter here. Keep it that
// way when adding one, since the lookup takes the first row that holds the index.
constexpr BrandNameRow kBrandNames[] = {
    // indexes                  format                            times plus class            rating package
    {Set(4),                    "AMD Athlon 64 %2d00+",           1,    22,  kAthlon64,       true},
    {Set(5),                    "AMD Athlon 64 X2 %2d00+",        1,    22,  kAthlon64X2,     true},
    {Set(6, 36),                "AMD Athlon 64 FX-%2d",           1,    24,  kAthlon64FX,     false},
    {Set(8, 9),                 "Mobile AMD Athlon 64 %2d00+",    1,    22,  kMobileAthlon64, true},
    {Set(10),                   "AMD Turion 64 ML-%d",            1,    22,  kTurion64,       true},
    {Set(11),                   "AMD Turion 64 MT-%d",            1,    22,  kTurion64,       true},
    {Set(12, 13, 14, 15),       "AMD Opteron 1%2d",               2,    38,  kOpteron,        false},
    {Set(16, 17, 18, 19),       "AMD Opteron 2%2d",               2,    38,  kOpteron,        false},
    {Set(20, 21, 22, 23),       "AMD Opteron 8%2d",               2,    38,  kOpteron,        false},
    {Set(24),                   "AMD Athlon 64 %2d00+",           1,    9,   kAthlon64,       true},
    {Set(29, 30),               "Mobile AMD Athlon XP-M %2d00+",  1,    22,  0,               true,  k754},
    {Set(32),                   "AMD Athlon XP %2d00+",           1,    22,  kAthlonXP,       true,  k754},
    {Set(33, 35),               "Mobile AMD Sempron %2d00+",      1,    24,  kMobileSempron,  true},
    {Set(34, 38),               "AMD Sempron %2d00+",             1,    24,  kSempron,        true},
    {Set(41),                   "AMD Opteron 1%2d SE",            5,    45,  kOpteron,        false},
    {Set(42),                   "AMD Opteron 2%2d SE",            5,    45,  kOpteron,        false},
    {Set(43),                   "AMD Opteron 8%2d SE",            5,    45,  kOpteron,        false},
    {Set(44, 45, 46, 47, 56),   "AMD Opteron 1%2d",               5,    45,  kOpteron,        false},
    {Set(48, 49, 50, 51, 57),   "AMD Opteron 2%2d",               5,    45,  kOpteron,        false},
    {Set(52, 53, 54, 55, 58),   "AMD Opteron 8%2d",               5,    45,  kOpteron,        false},
};

struct PowerSuffixRow {
    // The suffix is chosen apart from the name row, by the same brand index: index 14 with NN 4
    // gives "AMD Opteron 146" from its name row and then " HE".
    uint64_t indexes;
    // Starts with a space because it is appended directly to the finished name.
    const char* suffix;
};
constexpr PowerSuffixRow kPowerSuffixes[] = {
    // indexes                       suffix
    {Set(14, 18, 22, 46, 50, 54),    " HE"},
    {Set(15, 19, 23, 47, 51, 55),    " EE"},
};

// Brand indexes that name a K7 line or the plain Athlon 64 3000+ of index
// 24: the name is all they give.
constexpr uint64_t kNameOnly = Set(24, 29, 30, 32);

// What a code-name row does besides its columns.
enum class CodeRule {
    // The row's columns are the whole result.
    None,
    ParisByCache,  // Mobile Athlon 64 of model 8: Paris (256 KB), NewCastle (512 KB), else ClawHammer
    TurionMT,      // a Lancaster sold under an Opteron index is a Turion 64 MT
    OpteronOrFX,   // SledgeHammer: Opteron, or Athlon 64 FX at steppings 8 and 10
};

// A row is found by the pair of brand index and combined model. The same model can carry different
// names under different indexes: model 8 is "Paris" for index 4 and "Dublin" for index 33.
struct CodeNameRow {
    uint64_t indexes;  // 0: the indexes without rows of their own
    uint64_t models;
    const char* codeName;
    int packageCode;
    float technology;
    // Points to a rule shared by several rows. A change to one rule therefore changes the revision
    // text of every row that names it.
    const RevisionRule* revision;  // null: none
    CodeRule rule = CodeRule::None;
};

constexpr uint64_t kOpteron1xx = Set(12, 13, 14, 15), kOpteron2xx = Set(16, 17, 18, 19), kOpteron8xx = Set(20, 21, 22, 23);

// The first row that fits both index and model wins, so a row with kAnyNumber must follow the
// special models of its index. For index 41, model 35 must meet the "Toledo" row before the
// "Denmark" row, which would take it too and set package k940 instead of k939.
constexpr CodeNameRow kCodeNames[] = {
    // indexes                          models            code name      package tech   revision
    {Set(4),                            Set(4),           "ClawHammer",   k754,  0.13f, &kR1},
    {Set(4),                            Set(7),           "ClawHammer",   k939,  0.13f, &kR1},
    {Set(4),                            Set(8),           "Paris",        k754,  0.13f, &kR2},
    {Set(4),                            Set(11),          "Paris",        k939,  0.13f, &kR2},
    {Set(4),                            Set(12, 14),      "NewCastle",    k754,  0.13f, &kR9},
    {Set(4),                            Set(15),          "NewCastle",    k939,  0.13f, &kR9},
    {Set(4),                            Set(31),          "Winchester",   k939,  0.09f, &kR4},
    {Set(4),                            Set(39),          "San Diego",    k939,  0.09f, &kSanDiego},
    {Set(4),                            Set(44),          "Venice",       k754,  0.09f, &kR5},
    {Set(4),                            Set(47),          "Venice",       k939,  0.09f, &kR5},
    {Set(4),                            Set(55),          "San Diego",    k939,  0.09f, &kR5},
    {Set(4),                            Set(63),          "Manchester",   k939,  0.09f, &kManchester},
    {Set(5, 6),                         Set(35),          "Toledo",       k939,  0.09f, &kR6},
    {Set(5),                            Set(43),          "Manchester",   k939,  0.09f, &kR6},
    {Set(8, 9),                         Set(4),           "ClawHammer",   k754,  0.13f, &kR1},
    {Set(8, 9),                         Set(8),           "ClawHammer",   k754,  0.13f, &kR2, CodeRule::ParisByCache},
    {Set(8, 9),                         Set(12, 14),      "Odessa",       k754,  0.13f, &kR9},
    {Set(8, 9),                         Set(28, 31),      "Oakville",     k754,  0.09f, &kR4},
    {Set(8, 9),                         Set(36),          "Newark",       k754,  0.09f, &kE5},
    {Set(10, 11),                       kAnyNumber,       "Lancaster",    k754,  0.09f, &kE5},
    {kOpteron1xx | kOpteron2xx | kOpteron8xx, Set(5),     "SledgeHammer", k940,  0.13f, &kR3},
    {kOpteron1xx,                       Set(36),          "Lancaster",    k754,  0.09f, &kE5, CodeRule::TurionMT},
    {kOpteron1xx,                       Set(37),          "Athens",       k940,  0.09f, &kR7},
    {kOpteron1xx,                       Set(39),          "Venus",        k939,  0.09f, &kR7},
    {kOpteron2xx,                       Set(37),          "Troy",         k940,  0.09f, &kR7},
    {kOpteron8xx,                       Set(37),          "Venus",        k940,  0.09f, &kR7},
    {Set(33, 35),                       Set(4),           "Dublin",       k754,  0.13f, &kR1},
    {Set(33, 35),                       Set(8),           "Dublin",       k754,  0.13f, &kR2},
    {Set(33, 35),                       Set(12, 14),      "Paris",        k754,  0.13f, &kR9},
    {Set(33, 35),                       Set(28),          "Sonora",       k754,  0.09f, &kR4},
    {Set(33, 35),                       Set(44),          "Albany",       k754,  0.09f, &kR5},
    {Set(34, 38),                       Set(4),           "Paris",        k754,  0.13f, &kR1},
    {Set(34, 38),                       Set(7),           "Paris",        k939,  0.13f, &kR1},
    {Set(34, 38),                       Set(8),           "Paris",        k754,  0.13f, &kR2},
    {Set(34, 38),                       Set(11),          "Paris",        k939,  0.13f, &kR2},
    {Set(34, 38),                       Set(12, 14),      "Paris",        k754,  0.13f, &kR9},
    {Set(34, 38),                       Set(15),          "Paris",        k939,  0.13f, &kR9},
    {Set(34, 38),                       Set(28),          "Palermo",      k754,  0.09f, &kR4},
    {Set(34, 38),                       Set(31),          "Winchester",   k939,  0.09f, &kR4},
    {Set(34, 38),                       Set(44),          "Palermo",      k754,  0.09f, &kR5},
    {Set(34, 38),                       Set(47),          "Palermo",      k939,  0.09f, &kPalermo939},
    {Set(36),                           Set(5),           "SledgeHammer", k940,  0.13f, &kR3},
    {Set(36),                           Set(7, 11, 15),   "ClawHammer",   k939,  0.13f, &kR3},
    {Set(36),                           Set(39),          "San Diego",    k939,  0.09f, &kSanDiegoFX},
    {Set(41),                           Set(35),          "Toledo",       k939,  0.09f, &kR8},
    {Set(41),                           kAnyNumber,       "Denmark",      k940,  0.09f, &kR8},
    {Set(42, 48, 49, 50, 51, 57),       kAnyNumber,       "Italy",        k940,  0.09f, &kR8},
    {Set(43, 52, 53, 54, 55, 58),       kAnyNumber,       "Egypt",        k940,  0.09f, &kR8},
    {Set(44, 45, 46, 47, 56),           kAnyNumber,       "Denmark",      k939,  0.09f, &kR8},
    // Every index without rows of its own (engineering samples, index 0).
    {0,                                 Set(0),           "ClawHammer",   k754,  0.13f, nullptr},
    {0,                                 Set(4),           "ClawHammer",   k754,  0.13f, &kFirstClawHammer},
    {0,                                 Set(5),           "SledgeHammer", k940,  0.13f, &kR3, CodeRule::OpteronOrFX},
    {0,                                 Set(7),           "ClawHammer",   k939,  0.13f, &kR1},
    {0,                                 Set(8),           "ClawHammer",   k754,  0.13f, &kR2},
    {0,                                 Set(11),          "ClawHammer",   k939,  0.13f, &kR2},
    {0,                                 Set(12, 14),      "NewCastle",    k754,  0.13f, &kR9},
    {0,                                 Set(15),          "NewCastle",    k939,  0.13f, &kR9},
    {0,                                 Set(28),          "Winchester",   k754,  0.09f, &kR4},
    {0,                                 Set(31),          "Winchester",   k939,  0.09f, &kR4},
};

// ------------------------------------------------------------- revisions F and G

// What a revision group adds to a row: technology, code name (by the
// level-2 cache or the base model where those differ) and the revision by
// base model and stepping.
struct CodeBy {
    // The two uses have different units: byCache compares with GetL2CacheSize, byModel with the
    // thread's baseModel. The keys must match exactly; there is no range or nearest match.
    int key;  // KB of level-2 cache, or base model
    const char* codeName;
};
struct BaseRevision {
    // The base model, not the combined model that the tables of revisions B to E use. Both this
    // and the stepping must fit for the text to be set.
    int baseModel;  // -1 any
    int stepping;
    const char* text;
};
// Describes only what a silicon group changes, so several socket rows can share one rule.
// ApplyGroup applies the fields in the order they stand here, and a later code name replaces an
// earlier one.
struct GroupRule {
    float technology;  // 0 keeps
    const char* codeName = nullptr;
    // Unused slots of these three arrays are zeroed and recognized by their null text, not by
    // their key. A real entry may therefore have key or stepping 0.
    CodeBy byCache[2] = {};
    CodeBy byModel[2] = {};
    BaseRevision revisions[6] = {};
    bool blackEdition = false;  // " Black Edition" on an unlocked part
};

// Sets the process and nothing else; the code name and revision stay as they were.
constexpr GroupRule k65nm = {0.065f};
constexpr GroupRule k90nm = {0.09f};
constexpr GroupRule kSantaAna = {0.09f, "Santa Ana", {}, {}, {{3, 2, "JH-F2"}, {3, 3, "JH-F3"}}};
constexpr GroupRule kSantaAnaSE = {0.09f, "Santa Ana", {}, {}, {{3, 2, "JH-F2"}}};
constexpr GroupRule kSparta = {0.065f, "Sparta", {}, {},
                               {{11, 0, "BH-G0"}, {11, 1, "BH-G1"}, {15, 1, "DH-G1"}, {15, 2, "DH-G2"}}};
// The base model is -1, so stepping 3 alone decides the revision.
constexpr GroupRule kOrleansLE = {0.09f, "Orleans", {}, {}, {{-1, 3, "F3"}}};
constexpr GroupRule kBrisbaneG = {0.065f, "Brisbane", {}, {}, {{11, 0, "BH-G0"}, {11, 1, "BH-G1"}, {11, 2, "BH-G2"}}};
// The same steppings as kBrisbaneG, with the Black Edition suffix allowed. The suffix still
// appears only if the control reported the unlocked maximum FID code.
constexpr GroupRule kBrisbaneBE = {0.065f, "Brisbane", {}, {}, {{11, 0, "BH-G0"}, {11, 1, "BH-G1"}, {11, 2, "BH-G2"}},
                                   true};
constexpr GroupRule kWindsor = {0.09f, "Windsor", {}, {}, {{3, 1, "JH-F1"}, {3, 2, "JH-F2"}, {3, 3, "JH-F3"}, {11, 2, "BH-F2"}}};
constexpr GroupRule kOrleans = {0.09f, "Orleans", {}, {}, {{7, 0, "SH-F0"}, {15, 2, "DH-F2"}}};
// No general code name is given. Base model 11 becomes "Brisbane" and 15 becomes "Lima"; another
// base model keeps the code name it had.
constexpr GroupRule kSingleCoreG = {0.065f, nullptr, {}, {{11, "Brisbane"}, {15, "Lima"}}};
constexpr GroupRule kFX = {0.09f, nullptr, {}, {{3, "Windsor"}, {7, "Orleans"}}, {{3, 1, "JH-F1"}, {3, 2, "JH-F2"}, {7, 0, "SH-F0"}}};
constexpr GroupRule kBrisbane = {0.065f, "Brisbane"};
constexpr GroupRule kSherman = {0.065f, "Sherman"};
constexpr GroupRule kShermanG = {0.065f, "Sherman", {}, {}, {{11, 0, "BH-G0"}, {11, 1, "BH-G1"}, {11, 2, "BH-G2"}}};
constexpr GroupRule kManila = {0.09f, "Manila", {}, {}, {{15, 2, "DH-F2"}}};
// The technology of 0 leaves the thread's value untouched, while kDhG below sets 65 nm. Apart from
// that the two rules are the same.
constexpr GroupRule kDhF = {0.0f, nullptr, {}, {}, {{-1, 1, "DH-G1"}, {-1, 2, "DH-G2"}}};
constexpr GroupRule kDhG = {0.065f, nullptr, {}, {}, {{-1, 1, "DH-G1"}, {-1, 2, "DH-G2"}}};
constexpr GroupRule kSantaRosa = {0.09f, "Santa Rosa", {}, {}, {{1, 1, "JH-F1"}, {1, 2, "JH-F2"}, {5, 0, "SH-F0"}}};
constexpr GroupRule kWindsorFX = {0.09f, "Windsor FX", {}, {}, {{-1, 3, "F3"}}};
constexpr GroupRule kRichmond = {0.09f, "Richmond", {}, {}, {{12, 2, "DH-F2"}}};
// Cache size decides the code name: 256 KB gives "Taylor" and 512 KB "Trinidad". With another size
// no code name is set, though the process and the revision still are.
constexpr GroupRule kTaylor = {0.09f, nullptr, {{256, "Taylor"}, {512, "Trinidad"}}, {}, {{8, 2, "BH-F2"}}};
constexpr GroupRule kTyler = {0.065f, "Tyler", {}, {}, {{11, 0, "BH-G0"}, {11, 1, "BH-G1"}}};
constexpr GroupRule kTylerTK = {0.065f, "Tyler"};
constexpr GroupRule kKeene = {0.09f, "Keene", {}, {}, {{4, 0, "SH-F0"}, {12, 2, "DH-F2"}}};

// One String1 row of a socket. NN 0 (an engineering sample) gives the
// plain name, NN above 0 the format filled with NN + plus. First match wins.
struct SocketRow {
    // String1 is a five-bit field, 0 to 31, so it fits a set. Rows may share a String1 value and
    // are then told apart by the conditions further right.
    uint64_t string1;
    int dual;            // 1: two cores, 0: otherwise, -1: either
    // Compared with the four-bit code built in IdentifyRevisionsFToG. It is a code to match
    // exactly and not a figure in watts or an upper bound.
    int powerLimit;      // PL; -1 any
    const char* plain;   // null keeps the name
    const char* format;  // null keeps the name
    // Added to NN before formatting. On AM2 a dual-core part of String1 4 with NN 13 shows 13 + 25
    // = 38, giving "AMD Athlon 64 X2 3800+". It is not applied to the plain name of NN 0.
    int plus;
    CPU_CLASS classCode; // 0 keeps
    // Set only where the printed number times 100 is meant as a rating. A "4850e" is built from 48
    // but leaves performanceRating alone, as its row says false.
    bool rating;         // the number x 100 is the performance rating
    // Used for every revision group except 96. Identify sends only groups from 64 up here, which
    // leaves 64 for this column.
    const GroupRule* revisionF;  // revision group 64; null nothing
    const GroupRule* revisionG;  // revision group 96; null nothing
    // Columns added later; a row that leaves them out keeps their neutral value.
    const char* codeName = nullptr;          // set by the row
    // Written after codeName, so it wins over it when NN is above 0. A group rule with a code name
    // of its own would still replace both.
    const char* numberedCodeName = nullptr;  // set when NN is above 0
    // A case-sensitive search for a part of the processor's brand string. It separates lines that
    // share String1, core count and power limit.
    const char* brandHas = nullptr;          // the brand string must hold it
    int stepping = -1;
    // The bound is exclusive: with 512, a part with 256 KB fits and one with 512 KB does not, and
    // so goes on to the next rows. 0 switches the test off.
    int l2Below = 0;                         // the level-2 cache must be smaller (KB)
    // Tested against NN + plus, not NN itself. The MK row of socket S1 adds 29 and accepts 36 and
    // 38, so NN 7 and 9 fit. NN 0 gives 29, which fails, and a sample is then taken by the ML row,
    // whose plain name is the same.
    uint64_t numbers = 0;                    // the number shown must be one of these; 0 any
    // Written before the group rule, whose own technology can replace it. The TK row sets 0.09
    // here, and on revision G kTylerTK then changes it to 0.065.
    float technology = 0.0f;                 // set whatever the group
    // UpdateTemperatures also reads the thread's package code: its extra correction for revision G
    // applies only to the AM2 code, so a row that sets another package leaves that correction out
    // as well.
    int packageCode = 0;                     // over the socket's
};

// Order is priority. For String1 7 to 9 the rows with a fixed power limit stand before the one
// with -1, and among single-core parts the brand-string test for Sempron comes first, then
// stepping 2 for Athlon Neo, then the plain Athlon 64. Moving the last of these up would hide the
// others.
constexpr SocketRow kSocketAM2[] = {
    // String1     dual PL  plain                       format                               plus class         rating F           G
    {Set(1),       1,   12, "AMD Opteron SE",           "AMD Opteron 12%d SE",               -1,  kOpteron,     false, &kSantaAnaSE, &k65nm},
    {Set(1),       1,   10, "AMD Opteron",              "AMD Opteron 12%d",                  -1,  kOpteron,     false, &kSantaAna,   &k65nm},
    {Set(1),       0,   -1, "AMD Sempron",              "AMD Sempron LE-1%2d0",              -1,  kSempron,     false, nullptr,      &kSparta},
    {Set(2),       1,   -1, "Mobile AMD Athlon 64 X2",  "Mobile AMD Athlon 64 X2 %2d00+",    26,  kAthlon64X2,  true,  &k90nm,      &k65nm},
    {Set(2),       0,   -1, "AMD Athlon 64",            "AMD Athlon 64 LE-1%2d0",            57,  kAthlon64,    false, &kOrleansLE,  nullptr},
    {Set(3),       1,   -1, "AMD Athlon 64 X2",         "AMD Athlon 64 X2 BE-2%2d0",         25,  kAthlon64X2,  false, nullptr,      &kBrisbaneG},
    {Set(4),       1,   -1, "AMD Athlon 64 X2",         "AMD Athlon 64 X2 %2d00+",           25,  kAthlon64X2,  true,  &kWindsor,    &kBrisbaneBE},
    {Set(4),       0,   -1, "AMD Athlon 64",            "AMD Athlon 64 %2d00+",              15,  kAthlon64,    true,  &kOrleans,    &kSingleCoreG},
    {Set(5),       -1,  12, "AMD Athlon 64 FX",         "AMD Athlon 64 FX-%2d",              57,  kAthlon64FX,  false, &kFX,         &kBrisbane},
    {Set(6),       1,   -1, "AMD Sempron",              "AMD Sempron LE-1%2d0",              -1,  kSempron,     false, nullptr,      &kShermanG},
    {Set(6),       0,   -1, "AMD Sempron",              "AMD Sempron %2d00+",                15,  kSempron,     true,  &kManila,     &kSherman},
    {Set(7, 8, 9), 1,   3,  "AMD Athlon 64 X2",         "AMD Athlon 64 X2 %2d50e",           25,  kAthlon64X2,  false, &kDhF,        &kDhG, nullptr, "Brisbane"},
    {Set(7, 8, 9), 1,   6,  "AMD Athlon 64 X2",         "AMD Athlon 64 X2 %2d00B",           25,  kAthlon64X2,  false, &kDhF,        &kDhG, nullptr, "Brisbane"},
    {Set(7, 8, 9), 1,   -1, "AMD Athlon 64 X2",         nullptr,                             25,  kAthlon64X2,  false, &kDhF,        &kDhG, nullptr, "Brisbane"},
    {Set(7, 8, 9), 0,   -1, "AMD Sempron",              "AMD Sempron %2d0U",                 15,  kSempron,     false, &kDhF,        &kDhG, "Huron", nullptr, "Sempron", -1, 0, 0, 0.0f, kASB1},
    {Set(7, 8, 9), 0,   -1, "AMD Athlon Neo",           "AMD Athlon Neo MV-%2d",             15,  kAthlonNeo,   false, &kDhF,        &kDhG, "Huron", nullptr, nullptr, 2},
    {Set(7, 8, 9), 0,   -1, "AMD Athlon 64",            "AMD Athlon 64 %2d50e",              15,  kAthlon64,    false, &kDhF,        &kDhG, "Lima"},
    {Set(7, 8, 9), -1,  -1, nullptr,                    nullptr,                             0,   0,            false, &kDhF,        &kDhG},
};

// String1 and the power limit choose the row here, the core count does not. String1 1 with limit 6
// and NN 13 gives 13 - 1 = 12 and "AMD Opteron 2212 HE". A pair that is not listed keeps the
// table's general name "AMD Opteron".
constexpr SocketRow kSocketFr4[] = {
    // String1     dual PL  plain                       format                               plus class         rating F            G
    {Set(0),       -1,  2,  "AMD Opteron EE",           "AMD Opteron 12%d EE",               -1,  kOpteron,     false, &kSantaRosa,  &k65nm},
    {Set(0),       -1,  6,  "AMD Opteron HE",           "AMD Opteron 12%d HE",               -1,  kOpteron,     false, &kSantaRosa,  &k65nm},
    {Set(1),       -1,  2,  "AMD Opteron EE",           "AMD Opteron 22%d EE",               -1,  kOpteron,     false, &kSantaRosa,  &k65nm},
    {Set(1),       -1,  6,  "AMD Opteron HE",           "AMD Opteron 22%d HE",               -1,  kOpteron,     false, &kSantaRosa,  &k65nm},
    {Set(1),       -1,  10, "AMD Opteron",              "AMD Opteron 22%d",                  -1,  kOpteron,     false, &kSantaRosa,  &k65nm},
    {Set(1),       -1,  12, "AMD Opteron SE",           "AMD Opteron 22%d SE",               -1,  kOpteron,     false, &kSantaRosa,  &k65nm},
    {Set(4),       -1,  2,  "AMD Opteron EE",           "AMD Opteron 82%d EE",               -1,  kOpteron,     false, &kSantaRosa,  &k65nm},
    {Set(4),       -1,  6,  "AMD Opteron HE",           "AMD Opteron 82%d HE",               -1,  kOpteron,     false, &kSantaRosa,  &k65nm},
    {Set(4),       -1,  10, "AMD Opteron",              "AMD Opteron 82%d",                  -1,  kOpteron,     false, &kSantaRosa,  &k65nm},
    {Set(4),       -1,  12, "AMD Opteron SE",           "AMD Opteron 82%d SE",               -1,  kOpteron,     false, &kSantaRosa,  &k65nm},
    {Set(6),       -1,  -1, "AMD Athlon 64 FX",         "AMD Athlon 64 FX-%2d",              57,  kAthlon64FX,  false, &kWindsorFX,  &k65nm},
};

// Several rows differ in one late column only, so their order matters. The MK row with its list of
// numbers must precede the ML row, which takes all the rest, and the Sempron row for caches below
// 512 KB must precede the TK row, which has no cache limit.
constexpr SocketRow kSocketS1[] = {
    // String1     dual PL  plain                       format                               plus class          rating F           G
    {Set(2),       0,   12, "AMD Turion 64 Mobile",     "AMD Turion 64 Mobile MK-%d",        29,  kTurion64,     true,  &kRichmond,  nullptr, nullptr, nullptr, nullptr, -1, 0, Set(36, 38)},
    {Set(2),       0,   12, "AMD Turion 64 Mobile",     "AMD Turion 64 Mobile ML-%d",        29,  kTurion64,     true,  &kRichmond,  nullptr},
    {Set(2),       1,   12, "AMD Turion 64 X2 Mobile",  "AMD Turion 64 X2 Mobile TL-%d",     29,  kTurion64X2,   true,  &kTaylor,    &kTyler},
    {Set(3),       -1,  12, "Mobile AMD Sempron",       "Mobile AMD Sempron %2d00+",         26,  kMobileSempron, true, nullptr,     nullptr, nullptr, nullptr, nullptr, -1, 512, 0, 0.09f},
    {Set(3),       -1,  12, "AMD Turion 64 Mobile",     "AMD Turion 64 Mobile TK-%d",        29,  kTurion64X2,   false, nullptr,     &kTylerTK, nullptr, nullptr, nullptr, -1, 0, 0, 0.09f},
    {Set(3),       -1,  6,  "Mobile AMD Sempron",       "Mobile AMD Sempron %2d00+",         26,  kMobileSempron, true, &kKeene,     &kSherman},
    {Set(3),       0,   1,  "Mobile AMD Sempron",       "Mobile AMD Sempron %2d00+",         15,  kSempron,      true,  nullptr,     &kSherman},
    {Set(7),       0,   -1, nullptr,                    "AMD Athlon L%02d0",                 0,   kAthlon64,     false, nullptr,     nullptr, nullptr, nullptr, nullptr, -1, 0, 0, 0.065f},
};

// The socket field of leaf 0x80000001 EAX bits 5:4.
struct SocketTable {
    // The raw two-bit field value. Each value may appear once, because the search keeps the last
    // table that fits.
    int socket;
    int packageCode;
    const SocketRow* rows;
    // The row arrays differ in length and are held by plain pointers, so the length has to travel
    // with them.
    int count;
    // A fallback name: it stays if no row fits or if the fitting row has no name to give.
    const char* name;  // the name set before the rows; null none
    CPU_CLASS classCode;
};

// Takes the length from the array type at compile time, so adding a row to a socket table needs no
// other change. A plain pointer would not compile here.
template <int N>
constexpr int Count(const SocketRow (&)[N]) { return N; }

// Field value 2 has no entry, and for it the identification ends before any package or name is
// set.
constexpr SocketTable kSockets[] = {
    // socket package rows         count               name           class
    {  3,     kAM2,   kSocketAM2,  Count(kSocketAM2),  nullptr,       0},
    {  1,     kFr4,   kSocketFr4,  Count(kSocketFr4),  "AMD Opteron", kOpteron},
    {  0,     kS1,    kSocketS1,   Count(kSocketS1),   nullptr,       0},
};

// ------------------------------------------------------------- helpers

void Append(CCPUThread* t, const char* text) { AppendFormatString(t->name, sizeof t->name, "%s", text); }

// Replaces the whole name, so suffixes must be appended after this call. The format must hold
// exactly one integer conversion, as the table formats do. Without rating, performanceRating keeps
// its earlier value.
void Numbered(CCPUThread* t, const char* format, int number, bool rating) {
    FormatString(t->name, sizeof t->name, format, number);
    if (rating) t->performanceRating = number * 100;
}

void ApplyRevision(CCPUThread* t, const RevisionRule* rule) {
    // Null stands for a row without revision texts, as in the fallback row for model 0.
    if (!rule) return;
    for (const SteppingText& s : rule->steps)
        if (s.text && s.stepping == t->stepping) t->SetRevision(s.text);
}

// Returns null when no row fits, in which case the caller keeps just the name it has already set.
const CodeNameRow* FindCodeNameRow(int index, int model) {
    bool own = false;
    // The first pass asks only whether the index has rows at all, whatever their model. Fallback
    // rows have an empty set and so never count as own rows.
    for (const CodeNameRow& row : kCodeNames) own = own || In(row.indexes, index);
    for (const CodeNameRow& row : kCodeNames) {
        // An index with rows of its own never falls back. Index 4 with model 5 finds nothing,
        // although the fallback rows list model 5; index 0 with model 5 gets "SledgeHammer".
        const bool indexMatches = own ? In(row.indexes, index) : row.indexes == 0;
        if (indexMatches && In(row.models, model)) return &row;
    }
    return nullptr;
}

// All conditions must hold, and a column at its neutral value is skipped. The function changes
// nothing, so the caller can try row after row.
bool Matches(const SocketRow& row, const CCPUThread* t, int string1, int pl, int dual, int nn) {
    if (!In(row.string1, string1)) return false;
    if (row.dual != -1 && row.dual != dual) return false;
    if (row.powerLimit != -1 && row.powerLimit != pl) return false;
    if (row.brandHas && !std::strstr(t->brandString, row.brandHas)) return false;
    if (row.stepping != -1 && row.stepping != t->stepping) return false;
    if (row.l2Below && t->GetL2CacheSize() >= row.l2Below) return false;
    // For NN 0 the sum is just plus, so a row with a number list can reject engineering samples
    // too.
    if (row.numbers && !In(row.numbers, nn + row.plus)) return false;
    return true;
}

// Runs after the row's own columns and so has the last word on technology and code name. It also
// needs the name to be complete, since the Black Edition suffix goes at its end.
void ApplyGroup(CCPUThread* t, const GroupRule* g, int blackEdition) {
    if (!g) return;
    if (g->technology > 0) t->technology = g->technology;
    if (g->codeName) t->SetCodeName(g->codeName);
    // A cache or model entry replaces the general code name set just before. If none fits, that
    // name, or the one from the socket row, stays.
    for (const CodeBy& c : g->byCache)
        if (c.codeName && c.key == t->GetL2CacheSize()) t->SetCodeName(c.codeName);
    for (const CodeBy& c : g->byModel)
        if (c.codeName && c.key == t->baseModel) t->SetCodeName(c.codeName);
    for (const BaseRevision& r : g->revisions)
        if (r.text && (r.baseModel == -1 || r.baseModel == t->baseModel) && r.stepping == t->stepping)
            t->SetRevision(r.text);
    // Needs both the rule's permission and the flag that Initialize took from the multiplier
    // control. With NN 25 on AM2 the name becomes "AMD Athlon 64 X2 5000+ Black Edition", from 25
    // + 25 = 50.
    if (g->blackEdition && blackEdition) Append(t, " Black Edition");
}

}  // namespace

// Identify also comes here when the revision group is still -1, so models and steppings outside
// the group tables are handled too. The work has two stages: the brand index alone gives the name
// and class, then index and model together give the code name, package, process and revision. The
// second stage may correct the first.
void AMD_K8_Infos::IdentifyRevisionsBToE(CCPUThread* t) {
    int index = 0;
    // NN goes straight into the member brandNumber, which the name below and the Turion MT rule
    // both use. If no brand id can be read, the part is marked as an engineering sample and
    // identification still goes on.
    if (!AMD_K7_Infos::ReadBrandId(t, &index, &brandNumber)) t->engineeringSample = 1;
    t->brandId = index;

    const BrandNameRow* name = nullptr;
    // Keeps the first row that holds the index; the loop runs on but no longer changes the
    // pointer.
    for (const BrandNameRow& row : kBrandNames)
        if (In(row.indexes, index)) name = name ? name : &row;
    if (name) {
        Numbered(t, name->format, name->times * brandNumber + name->plus, name->rating);
        // Must follow Numbered, which rewrites the name from its start.
        for (const PowerSuffixRow& s : kPowerSuffixes)
            if (In(s.indexes, index)) Append(t, s.suffix);
        if (name->classCode) t->classCode = name->classCode;
        if (name->packageCode) t->packageCode = name->packageCode;
    } else {
        // Reached by index 0 and others without a name row. The class code is not touched, and the
        // SledgeHammer fallback below can still replace this name.
        t->SetName("AMD Athlon 64");
    }
    // These lines leave before the code-name lookup. Without this return they would be treated as
    // indexes without rows and get the code name of a fallback row for their model.
    if (In(kNameOnly, index)) return;

    const CodeNameRow* row = FindCodeNameRow(index, t->model);
    if (!row) return;
    t->SetCodeName(row->codeName);
    // Overwrites the package from the name row, because for the remaining indexes the model
    // decides the socket.
    t->packageCode = row->packageCode;
    t->technology = row->technology;
    ApplyRevision(t, row->revision);
    switch (row->rule) {
        case CodeRule::ParisByCache:
            // The row has already set "ClawHammer", which stays for cache sizes other than 256 and
            // 512 KB.
            if (t->GetL2CacheSize() == 256) t->SetCodeName("Paris");
            if (t->GetL2CacheSize() == 512) t->SetCodeName("NewCastle");
            break;
        case CodeRule::TurionMT:
            // Replaces the Opteron name, including any HE or EE suffix already appended. The
            // number is computed afresh from NN, not from the Opteron number: NN 12 gives "AMD
            // Turion 64 MT-34".
            Numbered(t, "AMD Turion 64 MT-%d", brandNumber + 22, false);
            t->classCode = kTurion64;
            break;
        case CodeRule::OpteronOrFX:
            // Only indexes without their own rows arrive here, so the name to be replaced is the
            // plain "AMD Athlon 64". The two steppings are those that kR3 labels C0 and CG; the
            // others, such as B3 at stepping 1, become Opteron.
            if (t->stepping == 8 || t->stepping == 10) {
                t->SetName("AMD Athlon 64 FX");
                t->classCode = kAthlon64FX;
            } else {
                t->SetName("AMD Opteron");
                t->classCode = kOpteron;
            }
            break;
        case CodeRule::None: break;
    }
}

// Relies on Initialize having run: the core count chooses between single and dual rows,
// revisionGroup chooses the group column, and blackEdition allows the suffix. The steps go from
// general to special, first the socket's defaults, then the matching row, then its group rule,
// each able to replace what came before.
void AMD_K8_Infos::IdentifyRevisionsFToG(CCPUThread* t) {
    // Without this leaf there is no socket or brand id to decode, so the thread is left as it is.
    if (t->maxExtendedLeaf < 0x80000001u) return;
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, static_cast<int>(0x80000001u));
    const int socket = Bits(r.eax, 5, 4);
    const int string1 = Bits(r.ebx, 13, 9);
    t->brandId = string1;
    // Bit 15 is the top bit of a seven-bit number, so NN runs from 0 to 127. With bit 15 set and
    // the low field at 5, NN is 64 + 5 = 69.
    brandNumber = Bits(r.ebx, 15, 15) * 64 + Bits(r.ebx, 5, 0);
    // Here the extra bit is the lowest one: bits 8:6 are shifted up by one and bit 14 fills the
    // gap. A field of 6 with bit 14 clear gives 12, and a field of 1 with bit 14 set gives 3. The
    // range is 0 to 15.
    const int pl = Bits(r.ebx, 8, 6) * 2 + Bits(r.ebx, 14, 14);
    // Exactly two cores count as dual; any other count is treated like a single core. The count
    // comes from leaf 0x80000008, read in Initialize.
    const int dual = t->coresPerPackage == 2 ? 1 : 0;

    const SocketTable* table = nullptr;
    for (const SocketTable& s : kSockets)
        if (s.socket == socket) table = &s;
    // The brand id and NN are already stored at this point, but name, class and package remain as
    // they were.
    if (!table) return;
    // Set before the row search so that a part without a fitting row still has its socket. A row
    // with a package of its own replaces it later.
    t->packageCode = table->packageCode;
    if (table->name) t->SetName(table->name);
    if (table->classCode) t->classCode = table->classCode;

    for (int i = 0; i < table->count; ++i) {
        const SocketRow& row = table->rows[i];
        if (!Matches(row, t, string1, pl, dual, brandNumber)) continue;
        // NN 0 means no model number was programmed, so the format is not used; plus alone would
        // otherwise show a number the part does not have.
        if (brandNumber == 0) {
            t->engineeringSample = 1;
            if (row.plain) t->SetName(row.plain);
        } else if (row.format) {
            Numbered(t, row.format, brandNumber + row.plus, row.rating);
        }
        // Zero or null in these columns means no change, so the socket defaults survive. The
        // numbered code name must come after the plain one, and the group rule after both.
        if (row.classCode) t->classCode = row.classCode;
        if (row.packageCode) t->packageCode = row.packageCode;
        if (row.technology > 0) t->technology = row.technology;
        if (row.codeName) t->SetCodeName(row.codeName);
        if (row.numberedCodeName && brandNumber > 0) t->SetCodeName(row.numberedCodeName);
        ApplyGroup(t, revisionGroup == kRevisionG ? row.revisionG : row.revisionF, blackEdition);
        // Ends at the first fitting row, which is what gives the order of the tables its meaning.
        // Going on would let a later, broader row overwrite the result.
        return;
    }
}
