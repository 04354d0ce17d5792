// The naming rows of the Atom families and Knights Landing. Each Identify
// starts from the family's name and class code, applies the model's row
// (technology, package, name, code name), then the first naming row that
// applies (brand, code name, model number), then the revision by stepping.
// Within a branch the rows for the listed clocks come first and a row
// without a clock closes the branch.
#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/intel_atom.h"
#include "sdk/cpu/intel_naming.h"

namespace {

constexpr int A = kNamingAny;
#define N nullptr

// The model's own facts, set before the naming rows are walked.
struct AtomModelRow {
    int model;
    float technology;  // micrometres
    int packageCode;   // 0 keeps it
    const char* name;  // null keeps it
    CPU_CLASS classCode;
    const char* codeName;
};

template <int M>
void ApplyAtomModel(CCPUThread* thread, const AtomModelRow (&rows)[M]) {
    for (const AtomModelRow& row : rows) {
        if (row.model != thread->model) continue;
        thread->technology = row.technology;
        if (row.packageCode) thread->packageCode = row.packageCode;
        if (row.name) thread->SetName(row.name);
        if (row.classCode) thread->classCode = row.classCode;
        if (row.codeName) thread->SetCodeName(row.codeName);
        return;
    }
}

IntelNamingFacts AtomFacts(CCPUThread* thread, int turbo) {
    IntelNamingFacts facts = IntelNamingFactsOf(thread);
    facts.turbo = turbo;
    return facts;
}

// The revision rows: model, stepping and the text, in the naming row's
// revision column.
#define REVISION(model, stepping, text) \
    {model, 0, A, A, A, A, N, A, N, 0, N, N, N, N, Steppings(stepping), kSmtAny, N, 0, 0, A, A, text}

// ------------------------------------------------------------ Bonnell

constexpr CPU_CLASS kAtom = CPU_CLASS_BONNELL | 0x01;
constexpr CPU_CLASS kAtom32 = CPU_CLASS_BONNELL_32NM | 0x01;
constexpr int kFcbga559 = 0x10037;
constexpr uint32_t kBelow9 = SteppingsBelow(9);
constexpr uint32_t kFrom9 = SteppingsFrom(9);

const AtomModelRow kBonnellModels[] = {
    // model  technology  package                   name  class    code name
    {28,      0.045f,     0x10026, /* 437 FCBGA8 */ N,    0,       N},
    {38,      0.045f,     0x1002F, /* FCMBA3 */     N,    0,       N},  // Lincroft, Tunnel Creek
    {54,      0.032f,     kFcbga559,                N,    0,       "Cedarview"},
    {53,      0.032f,     0x1002F, /* FCMBA3 */     N,    kAtom32, "Cloverview"},
};

constexpr int kCedarview = 54;

// Columns used: model, platforms, cores, clock, code name, the number
// (tests or otherwise), steppings, package and, last, the mobile flag.
#define M28(platforms, cores, clock, code, number, steppings, package, mobile)                                    \
    {28, platforms, A, cores, A, A, N, clock, N, 0, code, N, number, N, steppings, kSmtAny, N, package, 0, A, A, N, \
     0, A, A, A, A, A, A, mobile}
const IntelNamingRow kBonnellNames[] = {
    //  platforms           cores clock code name        number  steppings package    mobile
    M28(Platforms(0),       A,    800,  "Silverthorne",  "Z500", kBelow9,  0x10025,   A),
    M28(Platforms(0),       A,    1100, "Silverthorne",  "Z510", kBelow9,  0x10025,   A),
    M28(Platforms(0),       A,    1333, "Silverthorne",  "Z520", kBelow9,  0x10025,   A),
    M28(Platforms(0),       A,    1600, "Silverthorne",  "Z530", kBelow9,  0x10025,   A),
    M28(Platforms(0),       A,    1866, "Silverthorne",  "Z540", kBelow9,  0x10025,   A),
    M28(Platforms(0),       A,    2000, "Silverthorne",  "Z550", kBelow9,  0x10025,   A),
    M28(Platforms(0),       A,    A,    "Silverthorne",  N,      kBelow9,  0x10025,   A),
    M28(Platforms(2),       A,    1600, "Diamondville",  "N270", kBelow9,  0,         1),
    M28(Platforms(2),       A,    1666, "Diamondville",  "N280", kBelow9,  0,         1),
    M28(Platforms(2),       A,    A,    "Diamondville",  N,      kBelow9,  0,         1),
    M28(Platforms(2),       A,    800,  "Diamondville",  "200",  kBelow9,  0,         A),
    M28(Platforms(2),       A,    1100, "Diamondville",  "210",  kBelow9,  0,         A),
    M28(Platforms(2),       A,    1333, "Diamondville",  "220",  kBelow9,  0,         A),
    M28(Platforms(2),       A,    1600, "Diamondville",  "230",  kBelow9,  0,         A),
    M28(Platforms(2),       A,    1866, "Diamondville",  "240",  kBelow9,  0,         A),
    M28(Platforms(2),       A,    A,    "Diamondville",  N,      kBelow9,  0,         A),
    M28(Platforms(2),       1,    1666, "Pineview-N",    "N450", kFrom9,   kFcbga559, A),
    M28(Platforms(2),       1,    1833, "Pineview-N",    "N470", kFrom9,   kFcbga559, A),
    M28(Platforms(2),       A,    A,    "Pineview-N",    N,      kFrom9,   kFcbga559, A),
    M28(Platforms(3),       A,    800,  "Diamondville",  "300",  kBelow9,  0,         A),
    M28(Platforms(3),       A,    1100, "Diamondville",  "310",  kBelow9,  0,         A),
    M28(Platforms(3),       A,    1333, "Diamondville",  "320",  kBelow9,  0,         A),
    M28(Platforms(3),       A,    1600, "Diamondville",  "330",  kBelow9,  0,         A),
    M28(Platforms(3),       A,    1866, "Diamondville",  "340",  kBelow9,  0,         A),
    M28(Platforms(3),       A,    A,    "Diamondville",  N,      kBelow9,  0,         A),
    M28(Platforms(0, 3),    1,    1666, "Pineview-D",    "D410", kFrom9,   kFcbga559, A),
    M28(Platforms(0, 3),    1,    1800, "Pineview-D",    "D425", kFrom9,   kFcbga559, A),
    M28(Platforms(0, 3),    2,    1666, "Pineview-D",    "D510", kFrom9,   kFcbga559, A),
    M28(Platforms(0, 3),    2,    1800, "Pineview-D",    "D525", kFrom9,   kFcbga559, A),
    M28(Platforms(0, 3),    A,    A,    "Pineview-D",    N,      kFrom9,   kFcbga559, A),
    M28(Platforms(4),       2,    1500, "Pineview",      "N550", 0,        kFcbga559, A),
    M28(Platforms(4),       A,    A,    "Pineview",      N,      0,        kFcbga559, A),
    // Model 38: the embedded Tunnel Creek (E6xx) and the tablet Lincroft
    // (Z6xx), told apart and numbered by the brand string.
    // model       plat logical cores l3 turbo holds   clock name class code name       tests
    {38,           0,   A,      A,    A, A,    " E6",  A,    N,   0,    "Tunnel Creek",  "E620T/E640T/E660T/E680T/E620/E640/E660/E680"},
    {38,           0,   A,      A,    A, A,    " Z6",  A,    N,   0,    "Lincroft",      "Z600/Z615/Z625/Z650/Z670"},
    // Cedarview: the brand string parts the D and N parts of one clock.
    // model       plat logical cores l3 turbo holds   clock name class code tests otherwise
    {kCedarview,   0,   A,      A,    A, A,    N,      1600, N,   0,    N,   N,    "N2600"},
    {kCedarview,   0,   A,      A,    A, A,    N,      1700, N,   0,    N,   N,    "N2650"},
    {kCedarview,   0,   A,      A,    A, A,    "2500", 1866, N,   0,    N,   N,    "D2500"},
    {kCedarview,   0,   A,      A,    A, A,    "2550", 1866, N,   0,    N,   N,    "D2550"},
    {kCedarview,   0,   A,      A,    A, A,    N,      1866, N,   0,    N,   N,    "N2800"},
    {kCedarview,   0,   A,      A,    A, A,    "2560", 2000, N,   0,    N,   N,    "D2560"},
    {kCedarview,   0,   A,      A,    A, A,    "2850", 2000, N,   0,    N,   N,    "N2850"},
    {kCedarview,   0,   A,      A,    A, A,    N,      2133, N,   0,    N,   N,    "D2700"},
    {53,           0,   A,      A,    A, A,    N,      1800, N,   0,    N,   N,    "Z2760"},
};
#undef M28

const IntelNamingRow kBonnellRevisions[] = {
    REVISION(28, 2, "C0"),
    REVISION(28, 10, "B0"),
    REVISION(38, 1, "B0/B1"),
    REVISION(kCedarview, 1, "B0/B2/B3"),
    REVISION(53, 0, "A0"),
    REVISION(53, 1, "B0/C0"),
};

// The Cloverview steppings B0 and C0 share a stepping number; the host
// bridge's revision id (bits 3:0) tells them apart.
struct BridgeRevisionRow {
    int revisionId;
    const char* revision;
};
const BridgeRevisionRow kCloverviewBridges[] = {
    // revision id  revision
    {4,             "B0"},
    {5,             "C0"},
};

void RefineCloverviewRevision(CCPUThread* thread) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    uint32_t value = 0;
    if (!pci || !pci->ReadConfigDword(0, 0, 0, 8, &value)) return;
    for (const BridgeRevisionRow& row : kCloverviewBridges)
        if (row.revisionId == static_cast<int>(value & 0xF)) thread->SetRevision(row.revision);
}

// ------------------------------------------------------------ Silvermont

constexpr CPU_CLASS kSA = CPU_CLASS_SILVERMONT | 0x01, kSC = CPU_CLASS_SILVERMONT | 0x02;
constexpr CPU_CLASS kSP = CPU_CLASS_SILVERMONT | 0x03, kX7 = CPU_CLASS_SILVERMONT | 0x04;
constexpr CPU_CLASS kX5 = CPU_CLASS_SILVERMONT | 0x05;
constexpr int kBga1380 = 0x1004A;

const AtomModelRow kSilvermontModels[] = {
    // model  technology  package  name          class  code name
    {55,      0.022f,     0,       N,            0,     "Silvermont"},
    {77,      0.022f,     0,       "Intel Atom", kSA,   "Avoton"},
    {76,      0.014f,     0,       "Intel Atom", kSA,   "Cherry Trail"},
    {0x75,    0.014f,     0,       N,            0,     "Airmont"},  // Spreadtrum's SC9853I
};

#define BTI "Bay Trail-I"
#define BTM "Bay Trail-M"
#define BTD "Bay Trail-D"
#define BTT "Bay Trail-T"
#define BTC "Bay Trail-CR"
#define ATOM "Intel Atom"
#define CELERON "Intel Celeron"
#define PENTIUM "Intel Pentium"
#define P02 Platforms(0, 2)
#define P13 Platforms(1, 3)
// The trailer, stepping and thread columns, which no Silvermont row uses,
// before the second brand text and the package.
#define ALSO(text) 0, kSmtAny, text
#define ATOM_PKG(package) 0, kSmtAny, "Atom", package

const IntelNamingRow kSilvermontNames[] = {
    // model plat logical cores l3 turbo holds      clock name     class code name  tests                otherwise
    // Model 55, one core: the embedded Atom
    {55,     0,   A,      1,    A, A,    "Atom",    1466, ATOM,    kSA,  BTI,       N,                   "E3815"},
    {55,     0,   A,      1,    A, A,    "Atom",    A,    ATOM,    kSA,  BTI,       N,                   N},
    // two cores
    {55,     0,   A,      2,    A, A,    "Atom",    1333, ATOM,    kSA,  BTI,       "E3825/E3805",       N},
    {55,     0,   A,      2,    A, A,    "Atom",    1466, ATOM,    kSA,  BTI,       N,                   "E3826"},
    {55,     0,   A,      2,    A, A,    "Atom",    1750, ATOM,    kSA,  BTI,       N,                   "E3827"},
    {55,     0,   A,      2,    A, A,    "Atom",    A,    ATOM,    kSA,  BTI,       N,                   N},
    {55,     0,   A,      2,    A, A,    "Celeron", 1466, CELERON, kSC,  BTM,       N,                   "N2805"},
    {55,     0,   A,      2,    A, A,    "Celeron", 1580, CELERON, kSC,  BTM,       N,                   "N2808"},
    {55,     0,   A,      2,    A, A,    "Celeron", 1600, CELERON, kSC,  BTM,       N,                   "N2806"},
    {55,     0,   A,      2,    A, A,    "Celeron", 2000, CELERON, kSC,  BTM,       N,                   "N2810"},
    {55,     0,   A,      2,    A, A,    "Celeron", 2133, CELERON, kSC,  BTM,       N,                   "N2820"},
    {55,     0,   A,      2,    A, A,    "Celeron", 2166, CELERON, kSC,  BTM,       "N2840/N2830",       N},
    {55,     0,   A,      2,    A, 1,    "Celeron", 2416, CELERON, kSC,  BTD,       N,                   "J1800"},
    {55,     0,   A,      2,    A, A,    "Celeron", 2416, CELERON, kSC,  BTD,       N,                   "J1750"},
    {55,     0,   A,      2,    A, A,    "Celeron", A,    CELERON, kSC,  N,         N,                   N},
    {55,     0,   A,      2,    A, A,    "Pentium", A,    PENTIUM, kSP,  N,         N,                   N},
    // four cores: the embedded and tablet Atoms by platform
    {55,     P02, A,      4,    A, A,    "Atom",    1910, ATOM,    kSA,  BTI,       N,                   "E3845"},
    {55,     P02, A,      4,    A, A,    "Atom",    A,    ATOM,    kSA,  BTI,       N,                   N},
    {55,     P13, A,      4,    A, A,    "Z3735D",  1333, ATOM,    kSA,  BTT,       N,                   "Z3735D", N, ALSO("Atom")},
    {55,     P13, A,      4,    A, A,    "Z3735E",  1333, ATOM,    kSA,  BTT,       N,                   "Z3735E", N, ALSO("Atom")},
    {55,     P13, A,      4,    A, A,    "Z3735F",  1333, ATOM,    kSA,  BTC,       N,                   "Z3735F", N, ALSO("Atom")},
    {55,     P13, A,      4,    A, A,    "Z3735G",  1333, ATOM,    kSA,  BTC,       N,                   "Z3735G", N, ALSO("Atom")},
    {55,     P13, A,      4,    A, A,    "Z3736F",  1333, ATOM,    kSA,  BTC,       N,                   "Z3736F", N, ALSO("Atom")},
    {55,     P13, A,      4,    A, A,    "Z3736G",  1333, ATOM,    kSA,  BTC,       N,                   "Z3736G", N, ALSO("Atom")},
    {55,     P13, A,      4,    A, A,    "Atom",    1333, ATOM,    kSA,  BTT,       "Z3740D/Z3745D/Z3745", "Z3740"},
    {55,     P13, A,      4,    A, A,    "Atom",    1466, ATOM,    kSA,  BTT,       "Z3775",             "Z3770"},
    {55,     P13, A,      4,    A, A,    "Atom",    1500, ATOM,    kSA,  BTT,       "Z3785/Z3775D/Z3770D", "Z3785"},
    {55,     P13, A,      4,    A, A,    "Atom",    1600, ATOM,    kSA,  BTT,       N,                   "Z3795"},
    {55,     0,   A,      4,    A, A,    "Atom",    A,    ATOM,    kSA,  BTT,       N,                   N},
    {55,     0,   A,      4,    A, A,    "Celeron", 1600, CELERON, kSC,  BTM,       N,                   "N2910"},
    {55,     0,   A,      4,    A, A,    "Celeron", 1833, CELERON, kSC,  BTM,       "N2940/N2930",       N},
    {55,     0,   A,      4,    A, A,    "Celeron", 1866, CELERON, kSC,  BTM,       N,                   "N2920"},
    {55,     0,   A,      4,    A, 1,    "Celeron", 2000, CELERON, kSC,  BTD,       N,                   "J1900"},
    {55,     0,   A,      4,    A, A,    "Celeron", 2000, CELERON, kSC,  BTD,       N,                   "J1850"},
    {55,     0,   A,      4,    A, A,    "Celeron", A,    CELERON, kSC,  N,         N,                   N},
    {55,     0,   A,      4,    A, A,    "Pentium", 2000, PENTIUM, kSP,  BTM,       N,                   "N3510"},
    {55,     0,   A,      4,    A, A,    "Pentium", 2166, PENTIUM, kSP,  BTM,       "N3540/N3530/N3520", N},
    {55,     0,   A,      4,    A, A,    "Pentium", 2400, PENTIUM, kSP,  BTD,       N,                   "J2850"},
    {55,     0,   A,      4,    A, A,    "Pentium", 2416, PENTIUM, kSP,  BTD,       N,                   "J2900"},
    {55,     0,   A,      4,    A, A,    "Pentium", A,    PENTIUM, kSP,  N,         N,                   N},
    // Avoton: the server parts by core count; the communications parts
    // (Rangeley) of the same count and clock by the brand string
    {77,     0,   A,      2,    A, A,    N,         1700, N,       0,    N,         "C2358/C2338",       "C2350"},
    {77,     0,   A,      4,    A, A,    N,         1700, N,       0,    N,         "C2518",             "C2530"},
    {77,     0,   A,      4,    A, A,    N,         2400, N,       0,    N,         "C2558/C2538",       "C2550"},
    {77,     0,   A,      8,    A, A,    N,         1700, N,       0,    N,         N,                   "C2730"},
    {77,     0,   A,      8,    A, A,    N,         2400, N,       0,    N,         "C2758/C2738",       "C2750"},
    // Airmont: the Cherry Trail tablet Atoms and the Braswell Celerons and Pentiums
    // model plat logical cores l3 turbo holds      clock name            class code name    tests                otherwise trailer ATOM_PKG(package)
    {76,     0,   A,      A,    A, A,    "x7",      1600, "Intel Atom x7", kX7, N,          N,                   "Z8700",  N, ATOM_PKG(kBga1380)},
    {76,     0,   A,      A,    A, A,    "x7",      A,    "Intel Atom x7", kX7, N,          N,                   N,        N, ATOM_PKG(kBga1380)},
    {76,     0,   A,      A,    A, A,    "x5",      1440, "Intel Atom x5", kX5, N,          "Z8550/Z8500/Z8350/Z8300", N, N, ATOM_PKG(kBga1380)},
    {76,     0,   A,      A,    A, A,    "x5",      A,    "Intel Atom x5", kX5, N,          N,                   N,        N, ATOM_PKG(kBga1380)},
    {76,     0,   A,      A,    A, A,    "Atom",    A,    ATOM,            kSA, N,          N,                   N,        N, 0, kSmtAny, N, kBga1380},
    {76,     0,   A,      2,    A, A,    "Celeron", 1040, CELERON,         kSC, "Braswell", N,                   "N3000"},
    {76,     0,   A,      2,    A, A,    "Celeron", 1600, CELERON,         kSC, "Braswell", "N3060/N3050/J3060", N},
    {76,     0,   A,      4,    A, A,    "Celeron", 1600, CELERON,         kSC, "Braswell", "N3150/J3160",       N},
    {76,     0,   A,      A,    A, A,    "Celeron", A,    CELERON,         kSC, "Braswell", N,                   N},
    {76,     0,   A,      4,    A, A,    "Pentium", 1600, PENTIUM,         kSP, "Braswell", "N3700",             "J3710"},
    {76,     0,   A,      A,    A, A,    "Pentium", A,    PENTIUM,         kSP, "Braswell", N,                   N},
};

const IntelNamingRow kSilvermontRevisions[] = {
    REVISION(55, 1, "B0/B1"),
    REVISION(55, 2, "B2"),
    REVISION(55, 3, "B3"),
    REVISION(55, 8, "C0"),
    REVISION(55, 9, "D0"),
    REVISION(77, 8, "B0/C0"),
    REVISION(76, 3, "C0"),
    REVISION(76, 4, "D0"),
};

// ------------------------------------------------------------ Goldmont

constexpr CPU_CLASS kGA = CPU_CLASS_GOLDMONT | 0x01, kGC = CPU_CLASS_GOLDMONT | 0x02;
constexpr CPU_CLASS kGP = CPU_CLASS_GOLDMONT | 0x03;

const AtomModelRow kGoldmontModels[] = {
    // model  technology  package  name  class  code name
    {92,      0.014f,     0,       N,    0,     "Apollo Lake"},
    {95,      0.014f,     0,       N,    0,     "Denverton"},
    {122,     0.014f,     0,       N,    0,     "Gemini Lake"},
    // the later small cores: Tremont, then Gracemont
    {0x86,    0.010f,     0,       "Intel Snow Ridge",   0, "Snow Ridge"},
    {0x96,    0.010f,     0,       "Intel Elkhart Lake", 0, "Elkhart Lake"},
    {0x9C,    0.010f,     0,       "Intel Jasper Lake",  0, "Jasper Lake"},
    {0xBE,    0.010f,     0,       "Intel Alder Lake-N", 0, "Alder Lake-N"},
    // the E-core-only servers: Crestmont, then Darkmont
    {0xAF,    0.003f,     0,       "Intel Sierra Forest", 0, "Sierra Forest"},
    {0xB6,    0.010f,     0,       "Intel Grand Ridge",  0, "Grand Ridge"},
    {0xDD,    0.0018f,    0,       "Intel Clearwater Forest", 0, "Clearwater Forest"},
};

// The brand text names the processor and its class, whatever the model.
const IntelNamingRow kGoldmontBrands[] = {
    // model plat logical cores l3 turbo holds      clock name     class
    {A,      0,   A,      A,    A, A,    "Atom",    A,    ATOM,    kGA},
    {A,      0,   A,      A,    A, A,    "Pentium", A,    PENTIUM, kGP},
    {A,      0,   A,      A,    A, A,    "Celeron", A,    CELERON, kGC},
    // the E-core-only Xeon parts keep the family's class code
    {A,      0,   A,      A,    A, A,    "Xeon",    A,    "Intel Xeon", 0},
};

const IntelNamingRow kGoldmontNames[] = {
    // model plat logical cores l3 turbo holds      clock name class code tests         otherwise
    {92,     0,   4,      A,    A, A,    "Celeron", 1100, N,   0,    N,   N,            "N3450"},
    {92,     0,   2,      A,    A, A,    "Celeron", 1100, N,   0,    N,   N,            "N3350"},
    {92,     0,   A,      A,    A, A,    "Celeron", 1100, N,   0,    N,   N,            N},
    {92,     0,   A,      A,    A, A,    "Pentium", 1100, N,   0,    N,   N,            "N4200"},
    {92,     0,   A,      A,    A, A,    "Pentium", 1500, N,   0,    N,   N,            "J4205"},
    {92,     0,   A,      A,    A, A,    "Celeron", 1500, N,   0,    N,   N,            "J3455"},
    {92,     0,   A,      A,    A, A,    "Atom",    1600, N,   0,    N,   "E3950/E3940", N},
    {92,     0,   A,      A,    A, A,    N,         2000, N,   0,    N,   N,            "J3355"},
    // Gemini Lake; its refresh (stepping 8) runs the same clocks under new
    // numbers, which the brand string gives
    {122,    0,   4,      A,    A, A,    "Celeron", 1100, N,   0,    N,   "N4120",      "N4100"},
    {122,    0,   2,      A,    A, A,    "Celeron", 1100, N,   0,    N,   "N4020",      "N4000"},
    {122,    0,   A,      A,    A, A,    "Celeron", 1100, N,   0,    N,   N,            N},
    {122,    0,   A,      A,    A, A,    "Pentium", 1100, N,   0,    N,   "N5030",      "N5000"},
    {122,    0,   A,      A,    A, A,    "Pentium", 1500, N,   0,    N,   N,            "J5005"},
    {122,    0,   A,      A,    A, A,    "Celeron", 1500, N,   0,    N,   N,            "J4105"},
    {122,    0,   A,      A,    A, A,    "Pentium", 2000, N,   0,    N,   N,            "J5040"},
    {122,    0,   A,      4,    A, A,    N,         2000, N,   0,    N,   N,            "J4125"},
    {122,    0,   A,      A,    A, A,    N,         2000, N,   0,    N,   "J4025",      "J4005"},
};

const IntelNamingRow kGoldmontRevisions[] = {
    REVISION(92, 9, "D0"),
    REVISION(92, 10, "E0"),
    REVISION(95, 1, "B0"),
    REVISION(122, 1, "B0"),
    REVISION(122, 8, "R0"),
    REVISION(0x96, 1, "B1"),
    REVISION(0x9C, 0, "A0/A1"),
    REVISION(0x86, 4, "B0"),
    REVISION(0x86, 5, "B1"),
    REVISION(0xAF, 3, "C0"),
    REVISION(0xBE, 0, "N0"),
};

// ------------------------------------------------------------ Knights Landing

const AtomModelRow kKnightsModels[] = {
    // model  technology  package                    name  class  code name
    {87,      0.014f,     0x1005E, /* 3647 LGA */    N,    0,     "Knights Landing"},
};

const IntelNamingRow kKnightsBrands[] = {
    // model plat logical cores l3 turbo holds       clock name              class
    {A,      0,   A,      A,    A, A,    "Xeon Phi", A,    "Intel Xeon Phi", CPU_CLASS_KNL | 0x01},
};

const IntelNamingRow kKnightsNames[] = {
    // model plat logical cores l3 turbo holds clock name class code tests
    {87,     0,   A,      72,   A, A,    N,    A,    N,   0,    N,   "7290F/7290"},
    {87,     0,   A,      68,   A, A,    N,    A,    N,   0,    N,   "7250F/7250"},
    {87,     0,   A,      64,   A, A,    N,    A,    N,   0,    N,   "7230F/7230/7210F/7210"},
};

const IntelNamingRow kKnightsRevisions[] = {
    REVISION(87, 0, "A0"),
    REVISION(87, 1, "B0"),
};

}  // namespace

void Intel_Bonnell_Infos::Identify(CCPUThread* thread) {
    thread->SetName("Intel Atom");
    thread->classCode = kAtom;
    thread->busMultiplier = 4;
    ApplyAtomModel(thread, kBonnellModels);
    const IntelNamingFacts facts = AtomFacts(thread, 0);
    ApplyIntelNaming(kBonnellNames, facts, thread);
    ApplyIntelNaming(kBonnellRevisions, facts, thread);
    if (thread->model == 53 && thread->stepping == 1) RefineCloverviewRevision(thread);
}

void Intel_Silvermont_Infos::Identify(CCPUThread* thread) {
    thread->SetName("Intel Silvermont");
    thread->classCode = CPU_CLASS_SILVERMONT;
    ApplyAtomModel(thread, kSilvermontModels);
    const IntelNamingFacts facts = AtomFacts(thread, turboCapable);
    ApplyIntelNaming(kSilvermontNames, facts, thread);
    ApplyIntelNaming(kSilvermontRevisions, facts, thread);
}

void Intel_Goldmont_Infos::Identify(CCPUThread* thread) {
    thread->SetName("Intel Goldmont");
    thread->classCode = CPU_CLASS_GOLDMONT;
    const IntelNamingFacts facts = AtomFacts(thread, turboCapable);
    // A later model's own name comes before the brand's.
    ApplyAtomModel(thread, kGoldmontModels);
    ApplyIntelNaming(kGoldmontBrands, facts, thread);
    ApplyIntelNaming(kGoldmontNames, facts, thread);
    ApplyIntelNaming(kGoldmontRevisions, facts, thread);
}

void Intel_KNL_Infos::Identify(CCPUThread* thread) {
    const IntelNamingFacts facts = AtomFacts(thread, 0);
    ApplyIntelNaming(kKnightsBrands, facts, thread);
    ApplyAtomModel(thread, kKnightsModels);
    ApplyIntelNaming(kKnightsNames, facts, thread);
    ApplyIntelNaming(kKnightsRevisions, facts, thread);
}
