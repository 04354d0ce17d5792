/*
 * Turns a processor's model, stepping, brand id and a few MSR fields into names, classes,
 * packages, revisions, caches and clock multipliers, for Intel families 4, 5 and 6. The two older
 * families answer almost wholly from one table row per base model, which identification, cache
 * reading and the multiplier query each look up again. The P6 object keys on the combined model
 * and works in two stages. Initialize must run first, because it stores the platform id, mobile
 * and xeon flags, bus clock and stock clock on which Identify bases names and packages. A value
 * that cannot be determined is mostly left as it was.
 */
#include "sdk/cpu/intel_legacy.h"

#include <string>

#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_families.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid.h"
#include "sdk/cpu/intel_infos.h"
#include "sdk/cpu/msr.h"

namespace {

// MSR numbers handed to GetMSR. A register may be unavailable, so each reader here tests the
// returned pointer before using it.
constexpr int kPlatformId = 0x17;
constexpr int kPowerOnConfiguration = 0x2A;
constexpr int kL2Control = 0x11E;

// Both bit positions are inclusive and the high one comes first: Bits(word, 19, 18) is a two-bit
// code from 0 to 3.
constexpr int Bits(uint32_t word, int high, int low) { return RegisterField(word, high, low); }

// The Intel vendor object's processor type (leaf 1 EAX bits 13:12): 1 is an
// OverDrive part, 2 the second processor of a dual system.
int ProcessorType(CCPUThread* thread) {
    // The cast gives null when the vendor object is absent or of another class, and the type is
    // then reported as -1, unknown.
    auto* vendor = dynamic_cast<Intel_CPU_Infos*>(thread->GetVendorInfos());
    return vendor ? vendor->processorType : -1;
}
bool OverDrive(CCPUThread* thread) {
    const int type = ProcessorType(thread);
    // The sign test has to come first: -1 has its lowest bit set, so an unknown type would
    // otherwise count as an OverDrive part.
    return type >= 0 && (type & 1);
}

// Fills in the descriptor for this level and type (1 data, 2 instruction, 3 unified). A line size
// of zero or less means unknown and leaves the descriptor's own value in place.
void SetCache(CCPUThread* thread, int level, int type, int size, int ways, int lineSize) {
    CCacheDescriptor* c = thread->FindOrAddCache(level, type);
    c->size = size;
    c->ways = ways;
    if (lineSize > 0) c->lineSize = lineSize;
}

// ------------------------------------------------------------ i486

struct I486ModelRow {
    int model;  // base model
    const char* name;
    const char* codeName;
    CPU_CLASS classCode;
    float technology;  // -1: not stated
    float multiplier;  // the fixed clock multiplier; -1: none known
    int cacheKB;       // the unified level-1 cache, 4 ways
};

// Model 6 and the models above 9 keep what the family's first step set.
constexpr I486ModelRow kI486Models[] = {
    // model  name                 code name  class      tech   multiplier  L1 KB
    {  0,     "Intel i486DX",      "P4",      0x1000203, -1.0f, 1.0f,       8  },
    {  1,     "Intel i486DX",      "P4",      0x1000203, -1.0f, 1.0f,       8  },
    {  2,     "Intel i486SX",      "P23",     0x1000201, -1.0f, 1.0f,       8  },
    {  3,     "Intel i486DX2",     "P24",     0x1000204, 0.8f,  2.0f,       8  },
    {  4,     "Intel i486SL",      "P4S",     0x1000200, 0.8f,  1.0f,       8  },
    {  5,     "Intel i486SX2",     "P24",     0x1000202, 0.8f,  2.0f,       8  },
    {  7,     "Intel i486DX2-WB",  "P24D",    0x1000204, -1.0f, 2.0f,       8  },
    {  8,     "Intel DX4",         "P24C",    0x1000205, 0.6f,  -1.0f,      16 },
    {  9,     "Intel DX4-WB",      "P24C",    0x1000205, 0.6f,  -1.0f,      16 },
};

// The parts sold under another name at some steppings.
constexpr IntelSteppingText kI486SteppingNames[] = {
    // model  steppings            name
    {  1,     Steppings(4, 5),     "Intel i486DX-S"  },
    {  2,     Steppings(1),        "Intel i487SX"    },
    {  2,     Steppings(3, 4, 11), "Intel i486SX-S"  },
    {  2,     Steppings(10),       "Intel i486SX-J"  },
    {  3,     Steppings(4, 5),     "Intel i486DX2-S" },
};

// Steppings with no row here leave the thread's revision untouched, since Identify sets it only
// when the lookup finds a text.
constexpr IntelSteppingText kI486Revisions[] = {
    // model  steppings        revision
    {  0,     Steppings(0),    "A0/A1"   },
    {  0,     Steppings(1),    "B2/B6"   },
    {  0,     Steppings(2),    "C0"      },
    {  0,     Steppings(3),    "C1"      },
    {  0,     Steppings(4),    "D0"      },
    {  0,     Steppings(11),   "cB0"     },
    {  1,     Steppings(0),    "cA2/cA3" },
    {  1,     Steppings(1),    "cB0/cB1" },
    {  1,     Steppings(3),    "cC0"     },
    {  1,     Steppings(4),    "aA0/aA1" },
    {  1,     Steppings(5),    "aB0"     },
    {  2,     Steppings(0),    "A0"      },
    {  2,     Steppings(1, 2), "B0"      },
    {  2,     Steppings(7),    "cA0"     },
    {  2,     Steppings(8),    "cB0"     },
    {  2,     Steppings(10),   "aA0/aA1" },
    {  2,     Steppings(11),   "aB0/aC0" },
    {  3,     Steppings(2),    "A0/A1/A2" },
    {  3,     Steppings(3),    "B1"      },
    {  3,     Steppings(4),    "aA0/aA1" },
    {  3,     Steppings(5),    "aB0/aC0" },
    {  4,     Steppings(0),    "A"       },
    {  5,     Steppings(11),   "aC0"     },
    {  7,     Steppings(0),    "A"       },
    {  8,     Steppings(0),    "A"       },
};

// Null is a normal answer, given for model 6, models above 9 and an unknown model. The callers
// then keep the generic name, report no multiplier or add no cache.
const I486ModelRow* FindI486Model(int model) {
    for (const I486ModelRow& row : kI486Models)
        if (row.model == model) return &row;
    return nullptr;
}

// ------------------------------------------------------------ P5

enum class P5Multiplier {
    // How GetMultiplier finds the ratio of a model. Two of the kinds cannot be answered from the
    // table alone: one needs the processor type, the other a measured clock.
    None,           // -1.0
    One,            // 1.0
    OverDriveTwo,   // 2.0 for an OverDrive part, else -1.0
    MeasuredClock,  // the P24T: 1.0 below 42 MHz, else 2.5
};

// One row serves Identify, GetMultiplier and ReadCaches, so changing a row alters the results of
// all three.
struct P5ModelRow {
    int model;  // base model
    const char* name;
    bool overDriveSuffix;  // " OverDrive" for an OverDrive part
    const char* codeName;
    CPU_CLASS classCode;
    float technology;
    int packageCode;
    bool packageWithoutOverDrive;  // the package only when not an OverDrive part
    int mobile;
    int cacheKB;  // each of the level-1 instruction and data caches, 32-byte lines
    int ways;
    P5Multiplier multiplier;
};

// Models 5 and 6 and those above 8 have no row, so for them Identify changes nothing, no cache is
// added and the multiplier is -1.
constexpr P5ModelRow kP5Models[] = {
    // model  name                        OD     code name    class      tech   package  not OD  mobile  KB  ways  multiplier
    {  0,     "Intel Pentium",            true,  "P5",        0x1000401, 0.8f,  0x10001, false,  0,      8,  2,    P5Multiplier::One           },
    {  1,     "Intel Pentium",            true,  "P5",        0x1000401, 0.8f,  0x10001, false,  0,      8,  2,    P5Multiplier::One           },
    {  2,     "Intel Pentium",            true,  "P54C",      0x1000401, 0.6f,  0x10002, true,   0,      8,  2,    P5Multiplier::OverDriveTwo  },
    {  3,     "Intel Pentium Overdrive",  false, "P24T",      0x1000401, 0.35f, 0x10067, false,  0,      16, 4,    P5Multiplier::MeasuredClock },
    {  4,     "Intel Pentium MMX",        true,  "P55C",      0x1000402, 0.35f, 0x10004, false,  0,      16, 4,    P5Multiplier::None          },
    {  7,     "Intel Mobile Pentium MMX", false, "P55C",      0x1000402, 0.35f, 0x10003, false,  1,      16, 4,    P5Multiplier::None          },
    {  8,     "Intel Mobile Pentium MMX", false, "Tillamook", 0x1000402, 0.25f, 0x10003, false,  1,      16, 4,    P5Multiplier::None          },
};

constexpr IntelSteppingText kP5Revisions[] = {
    // model  steppings       revision
    {  1,     Steppings(3),   "B1"    },
    {  1,     Steppings(5),   "C1"    },
    {  1,     Steppings(7),   "D1"    },
    {  2,     Steppings(1),   "B1"    },
    {  2,     Steppings(2),   "B3"    },
    {  2,     Steppings(4),   "B5"    },
    {  2,     Steppings(5),   "C2"    },
    {  2,     Steppings(6),   "E0"    },
    {  2,     Steppings(11),  "cB1"   },
    {  2,     Steppings(12),  "cC0"   },
    {  3,     Steppings(1),   "B1/B2" },
    {  3,     Steppings(2),   "C0"    },
    {  4,     Steppings(3),   "MXB1"  },
    {  4,     Steppings(4),   "MXA3"  },
    {  7,     Steppings(0),   "mA4"   },
    {  8,     Steppings(1),   "MYA0"  },
    {  8,     Steppings(2),   "MYB2"  },
};

// The pointer refers to the static table, so callers may hold it freely but must handle null for a
// model that is not listed.
const P5ModelRow* FindP5Model(int model) {
    for (const P5ModelRow& row : kP5Models)
        if (row.model == model) return &row;
    return nullptr;
}

// The P24T runs its core at 2.5 times a 25 or 33 MHz board, 1 times below:
// a core measured under 42 MHz runs at the board's clock.
constexpr int kP24TDoubledFrom = 42;

// ------------------------------------------------------------ P6

// MSR 0x2A bits 25:22 by table; the later models give bit 27 a meaning too.
constexpr float kP6Ratios[][16] = {
    // code:  0     1     2     3     4     5     6     7     8     9     10    11    12    13    14    15
    /* T0 */ {5,    3,    4,    2,    5.5f, 3.5f, 4.5f, 2.5f, 3.5f, 7,    8,    6,    2,    7.5f, 1.5f, 6.5f},
    /* T1 */ {5,    3,    4,    5,    5.5f, 3.5f, 4.5f, 5.5f, 6,    7,    8,    6,    6.5f, 7.5f, 1.5f, 6.5f},
    /* T2 */ {9,    11,   12,   2,    9.5f, 11.5f, 8.5f, 2.5f, 3.5f, 7,   8,    10,   2,    7.5f, 1.5f, 10.5f},
    /* T3 */ {9,    11,   4,    2,    9.5f, 11.5f, 8.5f, 2.5f, 3.5f, 7,   8,    10,   2,    7.5f, 1.5f, 10.5f},
    /* T4 */ {12,   3.5f, 3.5f, 4,    5.5f, 3.5f, 11.5f, 3.5f, 16,  7,    8,    6,    4,    7.5f, 3.5f, 6.5f},
    /* T5 */ {9,    11,   12,   3.5f, 9.5f, 3.5f, 8.5f, 3.5f, 3.5f, 3.5f, 13,   10,   14,   3.5f, 15,   10.5f},
};

// Which table a model's strap codes are read with.
struct P6RatioTableRow {
    // The model range is inclusive at both ends. GetMultiplier takes the first row that fits both
    // model and stepping, so rows for one model must divide the steppings between them.
    int firstModel, lastModel;  // combined models
    uint32_t steppings;         // Steppings(...); 0 any
    int withBit27Clear;         // table index; -1 none
    int withBit27Set;
};

// Model 9 is in no range and gets no multiplier. Model 8 is split because its first steppings read
// the codes differently: code 3 is 5 below stepping 2, but 2 from there on.
constexpr P6RatioTableRow kP6RatioTables[] = {
    // models   steppings          bit 27 clear  bit 27 set
    {  0,  7,   0,                 0,            0  },
    {  8,  8,   SteppingsBelow(2), 1,            1  },
    {  8,  8,   SteppingsFrom(2),  0,            2  },
    {  10, 10,  0,                 0,            3  },
    {  11, 12,  0,                 4,            5  },
};

// MSR 0x2A bits 19:18: the front-side bus the part was strapped for.
constexpr int kP6BusClocks[] = {66, 133, 100};

// Model 6 is left out because IdentifyMendocino sets its revisions itself. A row added for it
// would override them, as this table is consulted after the model's own method.
constexpr IntelSteppingText kP6Revisions[] = {
    // model  steppings        revision
    {  1,     Steppings(1),    "B0"   },
    {  1,     Steppings(2),    "C0"   },
    {  1,     Steppings(6),    "sA0"  },
    {  1,     Steppings(7),    "sA1"  },
    {  1,     Steppings(9),    "sB1"  },
    {  3,     Steppings(2),    "tdB0" },
    {  3,     Steppings(3),    "C0"   },
    {  3,     Steppings(4),    "C1"   },
    {  5,     Steppings(0),    "dA0"  },
    {  5,     Steppings(1),    "dA1"  },
    {  5,     Steppings(2),    "dB0"  },
    {  5,     Steppings(3),    "dB1"  },
    {  7,     Steppings(2),    "kB0"  },
    {  7,     Steppings(3),    "kC0"  },
    {  8,     Steppings(1),    "cA2"  },
    {  8,     Steppings(3),    "cB0"  },
    {  8,     Steppings(6),    "cC0"  },
    {  8,     Steppings(10),   "cD0"  },
    {  10,    Steppings(0),    "A0"   },
    {  10,    Steppings(1),    "A1"   },
    {  10,    Steppings(2),    "A2"   },
    {  10,    Steppings(4),    "B0"   },
    {  11,    Steppings(0),    "tA0"  },
    {  11,    Steppings(1),    "tA1"  },
    {  11,    Steppings(4),    "tB1"  },
};

// The Pentium Pro's B and C steppings were made in 500 nm, the later ones
// in 350 nm.
struct P6TechnologyRow {
    int model;
    uint32_t steppings;
    float technology;
};
// Identify scans these rows only within its model 1 case and compares just the steppings. Other
// steppings leave the technology as it was.
constexpr P6TechnologyRow kP6Technologies[] = {
    // model  steppings          technology
    {  1,     Steppings(1, 2),   0.5f  },
    {  1,     Steppings(6, 7, 9), 0.35f },
};

// The brand id (leaf 1 EBX bits 7:0) names the Coppermine and Tualatin parts.
struct P6BrandRow {
    // Each brand id is one bit of the set, so the ids 1 and 3 together are the mask 0xA.
    int model;
    uint32_t brandIds;  // Steppings(...) used as a set of brand ids
    const char* name;
    const char* codeName;  // null keeps it
    CPU_CLASS classCode;   // 0 keeps it
};
constexpr P6BrandRow kP6Brands[] = {
    // model  brand ids        name                      code name     class
    {  8,     Steppings(1),    "Intel Celeron",          "Coppermine", 0x1000809 },
    {  8,     Steppings(2),    "Intel Pentium III E",    "Coppermine", 0         },
    {  8,     Steppings(3),    "Intel Pentium III Xeon", "Cascades",   0x100080A },
    {  11,    Steppings(1, 3), "Intel Celeron",          nullptr,      0x1000809 },
    {  11,    Steppings(2),    "Intel Pentium III EB",   nullptr,      0         },
    {  11,    Steppings(4),    "Intel Pentium III-S",    nullptr,      0x1000808 },
    {  11,    Steppings(6),    "Intel Pentium III-M",    nullptr,      0x1000807 },
    {  11,    Steppings(7),    "Mobile Celeron",         nullptr,      0x1000809 },
};

// Refines the name a model method has already set, so it must be called after that method's
// defaults. With no matching row, those defaults stand.
void ApplyP6Brand(CCPUThread* thread) {
    for (const P6BrandRow& row : kP6Brands) {
        // The range check comes before the shift: an unknown brand id is negative, and shifting by
        // a negative count is undefined.
        if (row.model != thread->model || thread->brandId < 0 || thread->brandId > 15 ||
            !(row.brandIds & (1u << thread->brandId)))
            continue;
        thread->SetName(row.name);
        if (row.codeName) thread->SetCodeName(row.codeName);
        // A zero class keeps the caller's value: model 8 with brand id 2 becomes "Intel Pentium
        // III E" but stays in class 0x1000806.
        if (row.classCode) thread->classCode = row.classCode;
        return;
    }
}

}  // namespace

// ------------------------------------------------------------ shared stepping lookups

const char* FindIntelSteppingText(const IntelSteppingText* rows, int count, int model, int stepping) {
    // An unknown stepping is negative, and a shift by a negative count or by 32 or more is
    // undefined for a 32-bit mask, so both are turned away before the loop.
    if (stepping < 0 || stepping > 31) return nullptr;
    // The first match wins, so where two rows of a model shared a stepping, their order would
    // decide the text.
    for (int i = 0; i < count; ++i)
        if (rows[i].model == model && (rows[i].steppings & (1u << stepping))) return rows[i].text;
    return nullptr;
}

// ------------------------------------------------------------ i486

Intel_P4_Infos::Intel_P4_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_I486) {}

// Works from general to specific: family defaults first, then the model row, then the stepping's
// name. Model 2 stepping 10 is named "Intel i486", then "Intel i486SX", and ends as "Intel
// i486SX-J" with revision "aA0/aA1".
void Intel_P4_Infos::Identify(CCPUThread* thread) {
    thread->SetName("Intel i486");
    thread->SetCodeName("P4");
    // The clock loop's instruction takes 15 cycles on every i486.
    thread->cyclesPerAAM = 15.0f;
    thread->classCode = CPU_CLASS_I486;
    thread->packageCode = 0x1002A;  // Socket 168 PGA
    const I486ModelRow* row = FindI486Model(thread->baseModel);
    if (!row) return;
    thread->SetName(row->name);
    thread->SetCodeName(row->codeName);
    thread->classCode = row->classCode;
    // The table's -1 must not be copied over a technology the thread may already hold.
    if (row->technology > 0) thread->technology = row->technology;
    // This has to follow the row's name, which would otherwise replace the more exact one.
    if (const char* name = FindIntelSteppingText(kI486SteppingNames, thread->baseModel, thread->stepping))
        thread->SetName(name);
    if (const char* revision = FindIntelSteppingText(kI486Revisions, thread->baseModel, thread->stepping))
        thread->SetRevision(revision);
}

// -1 covers both an unlisted model and a listed one whose ratio the table does not know, such as
// models 8 and 9.
float Intel_P4_Infos::GetMultiplier(CCPUThread* thread) {
    const I486ModelRow* row = FindI486Model(thread->baseModel);
    return row ? row->multiplier : -1.0f;
}

// Enters a single unified level-1 cache of 4 ways. The table has no line size, so -1 is passed and
// the descriptor's line size stays as it is.
void Intel_P4_Infos::ReadCaches(CCPUThread* thread) {
    if (const I486ModelRow* row = FindI486Model(thread->baseModel)) SetCache(thread, 1, 3, row->cacheKB, 4, -1);
}

CCPUInfos* NewIntelP4Infos() { return new Intel_P4_Infos(); }

// ------------------------------------------------------------ P5

Intel_P5_Infos::Intel_P5_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_P5) {}

// Depends on the vendor object having read the processor type. Without it the part counts as an
// ordinary one, not as an OverDrive.
void Intel_P5_Infos::Identify(CCPUThread* thread) {
    const P5ModelRow* row = FindP5Model(thread->baseModel);
    if (!row) return;  // the vendor object's "Intel P5" stays
    const bool overDrive = OverDrive(thread);
    thread->SetName(row->name);
    // The suffix is added to the table's name rather than the thread's, so identifying twice does
    // not append it twice.
    if (row->overDriveSuffix && overDrive) thread->SetName((std::string(row->name) + " OverDrive").c_str());
    thread->SetCodeName(row->codeName);
    thread->classCode = row->classCode;
    thread->technology = row->technology;
    // Only model 2 withholds its package from OverDrive parts; for those the thread's package code
    // stays as it was.
    if (!row->packageWithoutOverDrive || !overDrive) thread->packageCode = row->packageCode;
    // The flag is only ever raised here. A row with 0 does not clear a value set elsewhere.
    if (row->mobile) thread->mobile = 1;
    if (const char* revision = FindIntelSteppingText(kP5Revisions, thread->baseModel, thread->stepping))
        thread->SetRevision(revision);
}

// Returns -1 when the ratio is unknown. For model 3 the call may itself measure the clock, so it
// is not always a plain table lookup.
float Intel_P5_Infos::GetMultiplier(CCPUThread* thread) {
    const P5ModelRow* row = FindP5Model(thread->baseModel);
    if (!row) return -1.0f;
    switch (row->multiplier) {
        case P5Multiplier::One: return 1.0f;
        case P5Multiplier::OverDriveTwo: return OverDrive(thread) ? 2.0f : -1.0f;
        case P5Multiplier::MeasuredClock: {
            // The record's clock is measured after the first multiplier
            // query: until then it is measured here. An unknown clock
            // gives no multiplier rather than the board's.
            float mhz = thread->measuredClock;
            // Writing the test as "not greater than zero" also catches a NaN, which would pass a
            // test for zero or less.
            if (!(mhz > 0)) mhz = thread->MeasureTSCClock();
            if (!(mhz > 0)) return -1.0f;
            // The clock is rounded to whole MHz before comparing: 33.3 becomes 33 and gives 1.0,
            // 41.6 becomes 42 and gives 2.5, and so does 83.3.
            return static_cast<int>(mhz + 0.5f) < kP24TDoubledFrom ? 1.0f : 2.5f;
        }
        case P5Multiplier::None: break;
    }
    return -1.0f;
}

void Intel_P5_Infos::ReadCaches(CCPUThread* thread) {
    const P5ModelRow* row = FindP5Model(thread->baseModel);
    if (!row) return;
    // The row's size belongs to each cache, not to the pair: model 4 gets 16 KB for instructions
    // and another 16 KB for data.
    SetCache(thread, 1, 2, row->cacheKB, row->ways, 32);
    SetCache(thread, 1, 1, row->cacheKB, row->ways, 32);
}

CCPUInfos* NewIntelP5Infos() { return new Intel_P5_Infos(); }

// ------------------------------------------------------------ P6

Intel_P6_Infos::Intel_P6_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_P6) {}

// The stock clock comes last because it is the product of the multiplier and the bus clock that
// ReadBusClock stores.
void Intel_P6_Infos::Initialize(CCPUThread* thread) {
    ReadPlatformId(thread);
    ReadBusClock(thread);
    SetStockClock(thread);
}

// Sets the platform id and the mobile and xeon flags derived from it. On an early return the id
// stays as it was, and the package rules take a negative id to mean unknown.
void Intel_P6_Infos::ReadPlatformId(CCPUThread* thread) {
    // The first Deschutes steppings have no platform id register.
    if (thread->model < 5 || (thread->model == 5 && thread->stepping <= 1)) return;
    MSR_Register* r = thread->GetMSR(kPlatformId);
    if (!r) return;
    // The field is bits 52:50 of the whole register, hence 20:18 of its high half. Bit 0 marks a
    // mobile part, bit 1 a Xeon, and bit 2 is tested by the package rules. A value of 3 sets both
    // flags.
    thread->platformId = Bits(r->high, 20, 18);
    thread->mobile = thread->platformId & 1;
    xeon = (thread->platformId >> 1) & 1;
}

void Intel_P6_Infos::ReadBusClock(CCPUThread* thread) {
    MSR_Register* r = thread->GetMSR(kPowerOnConfiguration);
    if (!r) return;
    const int code = Bits(r->low, 19, 18);
    // Two bits can give 3, but the table has three entries. Code 3 therefore leaves the rated bus
    // clock unchanged instead of reading past the end.
    if (code < static_cast<int>(sizeof kP6BusClocks / sizeof kP6BusClocks[0])) thread->ratedBusClock = kP6BusClocks[code];
    // The Coppermine E and Xeon parts strap 66 for a 100 MHz bus.
    if ((thread->brandId == 2 || thread->brandId == 3) && thread->ratedBusClock == 66) thread->ratedBusClock = 100;
}

void Intel_P6_Infos::SetStockClock(CCPUThread* thread) {
    const float multiplier = GetMultiplier(thread);
    const float bus = thread->GetExactRatedBusClock();
    // The product is truncated, not rounded: 5.5 times a bus of 133.33 MHz is 733.3 and is stored
    // as 733. If either factor is unknown, the previous stock clock stays.
    if (multiplier > 0 && bus > 0) thread->stockClock = static_cast<int>(multiplier * bus);
}

// Reads the register at each call and stores nothing. For model 8 stepping 6, code 1 means 3 with
// bit 27 clear (table 0) and 11 with it set (table 2).
float Intel_P6_Infos::GetMultiplier(CCPUThread* thread) {
    MSR_Register* r = thread->GetMSR(kPowerOnConfiguration);
    if (!r) return -1.0f;
    const int code = Bits(r->low, 25, 22);
    const bool bit27 = Bits(r->low, 27, 27);
    for (const P6RatioTableRow& row : kP6RatioTables) {
        if (thread->model < row.firstModel || thread->model > row.lastModel) continue;
        // A zero mask accepts any stepping, even an unknown one. A row with a mask needs a
        // stepping from 0 to 15, so model 8 with an unknown stepping matches neither of its rows
        // and ends at -1.
        if (row.steppings && (thread->stepping < 0 || thread->stepping > 15 || !(row.steppings & (1u << thread->stepping))))
            continue;
        const int table = bit27 ? row.withBit27Set : row.withBit27Clear;
        return table < 0 ? -1.0f : kP6Ratios[table][code];
    }
    return -1.0f;
}

// Relies on the flags ReadPlatformId stored. Mobile is decided first, then bit 2, and xeon matters
// only for the remaining slot parts: id 5 gives 0x10014, id 4 the given socket, id 2 gives 0x20004
// and id 0 gives 0x20002.
void Intel_P6_Infos::ApplyPackageRule(CCPUThread* thread, int socket) const {
    if (thread->platformId < 0) return;
    const bool bit2 = thread->platformId & 4;
    if (thread->mobile) thread->packageCode = bit2 ? 0x10014 /* Socket nanoBGA2 */ : 0x20006;
    else if (bit2) thread->packageCode = socket;
    else thread->packageCode = xeon ? 0x20004 /* Slot 2 SECC */ : 0x20002 /* Slot 1 SECC2 */;
}

// Each case sets complete defaults or hands over to a method of its own. Cases that break share
// the revision lookup at the end, while an unlisted model returns before it.
void Intel_P6_Infos::Identify(CCPUThread* thread) {
    switch (thread->model) {
        case 1:
            thread->SetName("Intel Pentium Pro");
            thread->SetCodeName("P6");
            thread->classCode = 0x1000801;
            thread->packageCode = 0x10005;  // Socket 8 (387)
            for (const P6TechnologyRow& row : kP6Technologies)
                if (thread->stepping >= 0 && thread->stepping < 16 && (row.steppings & (1u << thread->stepping)))
                    thread->technology = row.technology;
            break;
        case 3:
            thread->SetName("Intel Pentium II");
            thread->SetCodeName("Klamath");
            thread->technology = 0.35f;
            thread->classCode = 0x1000802;
            thread->packageCode = 0x20001;  // Slot 1 SECC
            // The OverDrive for Socket 8 carries a Deschutes core.
            if (ProcessorType(thread) == 1) {
                thread->SetName("Intel Pentium II Overdrive");
                thread->SetCodeName("Deschutes");
                thread->technology = 0.25f;
                thread->packageCode = 0x10005;
            }
            break;
        case 5: IdentifyDeschutes(thread); break;
        case 6: IdentifyMendocino(thread); break;
        case 7: IdentifyKatmai(thread); break;
        case 8: IdentifyCoppermine(thread); break;
        case 10:
            thread->SetName("Intel Pentium III Xeon");
            thread->SetCodeName("Cascades");
            thread->technology = 0.18f;
            thread->classCode = 0x100080A;
            thread->packageCode = 0x20004;
            break;
        case 11: IdentifyTualatin(thread); break;
        default: return;  // the vendor object's "Intel P6" stays
    }
    // Runs after the model's method and replaces the revision only when the table has a text for
    // this stepping.
    if (const char* revision = FindIntelSteppingText(kP6Revisions, thread->model, thread->stepping))
        thread->SetRevision(revision);
}

// Tells the variants apart by the level-2 cache first and by the platform flags second. A size
// matching none of the branches keeps the plain Pentium II name and class.
void Intel_P6_Infos::IdentifyDeschutes(CCPUThread* thread) {
    thread->SetName("Intel Pentium II");
    thread->technology = 0.25f;
    thread->classCode = 0x1000802;
    const int l2 = thread->GetL2CacheSize();
    // The register may be unreadable. The absent-cache test is then skipped and the cache size
    // alone picks the branch.
    MSR_Register* l2Control = thread->GetMSR(kL2Control);
    // Bit 23 of the level-2 control says the cache is absent: the first
    // Celeron.
    if (l2Control && Bits(l2Control->low, 23, 23)) {
        thread->SetName("Intel Celeron");
        thread->SetCodeName("Covington");
        thread->classCode = 0x1000804;
        thread->packageCode = 0x20003;  // Slot 1 SEPP
    } else if (l2 == 0 || l2 == 256 || l2 == 512) {
        // These sizes occur in several product lines, so the flags from the platform id settle
        // which one it is; mobile is tested before xeon.
        if (thread->mobile) {
            thread->SetName("Intel Mobile Pentium II");
            thread->SetCodeName("Tonga");
        } else if (xeon) {
            thread->SetName("Intel Pentium II Xeon");
            thread->classCode = 0x1000805;
        } else {
            thread->SetCodeName("Deschutes");
            thread->packageCode = 0x20001;
        }
    } else if (l2 == 1024 || l2 == 2048) {
        thread->SetName("Intel Pentium II Xeon");
        thread->SetCodeName("Drake");
        thread->classCode = 0x1000805;
    }
    // A known platform id has the last word and replaces any package chosen above. Without one,
    // the package from the branch stays.
    if (thread->platformId < 0) return;
    if (thread->mobile) thread->packageCode = xeon ? 0x20006 : 0x20005;  // MC
    else thread->packageCode = xeon ? 0x20004 : 0x20001;
}

// Steppings 0 and 5 and the range 10 to 15 have names of their own; any other stepping keeps the
// Pentium II defaults.
void Intel_P6_Infos::IdentifyMendocino(CCPUThread* thread) {
    thread->SetName("Intel Pentium II");
    thread->technology = 0.25f;
    thread->classCode = 0x1000802;
    const int s = thread->stepping;
    if (s == 0 || s == 5) {
        thread->SetName("Intel Celeron");
        thread->SetCodeName("Mendocino");
        thread->SetRevision(s == 0 ? "mA0" : "mB0");
        thread->classCode = 0x1000804;
    } else if (s >= 10 && s <= 15) {
        // Dixon: the Mobile Pentium II has 256 KB on the die, the Mobile
        // Celeron 128 KB.
        if (thread->GetL2CacheSize() > 128) {
            thread->SetName("Intel Mobile Pentium II");
            thread->SetRevision("dmmA0");
            thread->classCode = 0x1000803;
        } else {
            thread->SetName("Intel Mobile Celeron");
            thread->SetRevision("dpcA0");
            thread->classCode = 0x1000804;
            thread->packageCode = 0x10014;
        }
        thread->SetCodeName("Dixon");
    }
    // As in the Deschutes case, a known id overrides the package set above: id 5 gives 0x10014, id
    // 1 gives 0x20005, id 4 gives 0x1000E and id 0 gives 0x20003.
    if (thread->platformId < 0) return;
    const bool bit2 = thread->platformId & 4;
    if (thread->mobile) thread->packageCode = bit2 ? 0x10014 : 0x20005;
    else thread->packageCode = bit2 ? 0x1000E /* Socket 370 PPGA */ : (xeon ? 0x20004 : 0x20003);
}

void Intel_P6_Infos::IdentifyKatmai(CCPUThread* thread) {
    thread->SetName("Intel Pentium III");
    thread->SetCodeName("Katmai");
    thread->technology = 0.25f;
    thread->classCode = 0x1000806;
    // Either sign is enough: a level-2 cache above 512 KB or the platform flag.
    if (thread->GetL2CacheSize() > 512 || xeon) {
        thread->SetName("Intel Pentium III Xeon");
        thread->SetCodeName("Tanner");
        thread->classCode = 0x100080A;
    }
    // Kept from before the corrections, so that the last step can tell whether the bus clock has
    // changed.
    const int strapped = thread->ratedBusClock;
    // The kC0 parts strap 66 for their 100 MHz bus.
    if (thread->stepping == 3 && thread->ratedBusClock == 66) thread->ratedBusClock = 100;
    ApplyPackageRule(thread, 0x1000E);
    // The suffix goes on the name already chosen. The string is built separately first, so SetName
    // is not handed the thread's own buffer.
    if (thread->ratedBusClock == 133 && !xeon) thread->SetName((std::string(thread->name) + " B").c_str());
    // Every Katmai runs a 100 or 133 MHz bus.
    if (thread->ratedBusClock != 133) thread->ratedBusClock = 100;
    // The stock clock follows the corrected bus clock, which Initialize
    // took from the strap as it stood.
    if (thread->ratedBusClock != strapped) SetStockClock(thread);
}

void Intel_P6_Infos::IdentifyCoppermine(CCPUThread* thread) {
    thread->SetName("Intel Pentium III");
    thread->technology = 0.18f;
    thread->classCode = 0x1000806;
    // The brand has to be applied before the bus suffix, which extends its name: brand id 2 on a
    // 133 MHz bus ends as "Intel Pentium III EB". Only the brand rows set a code name for this
    // model.
    ApplyP6Brand(thread);
    ApplyPackageRule(thread, 0x1000F);  // Socket 370 FC-PGA
    if (thread->ratedBusClock == 133 && !xeon) thread->SetName((std::string(thread->name) + "B").c_str());
}

void Intel_P6_Infos::IdentifyTualatin(CCPUThread* thread) {
    thread->SetName("Intel Pentium III");
    thread->SetCodeName("Tualatin");
    thread->technology = 0.13f;
    thread->classCode = 0x1000806;
    // May replace the name and class set just above. The code name stays "Tualatin", as the model
    // 11 rows carry none.
    ApplyP6Brand(thread);
    if (thread->stepping == 0) thread->engineeringSample = 1;  // tA0 never shipped
    ApplyPackageRule(thread, 0x10010);  // Socket 370 FC-PGA2
}

CCPUInfos* NewIntelP6Infos() { return new Intel_P6_Infos(); }
