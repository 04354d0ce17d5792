/*
 * Identifies AMD processors at vendor level. Initialize fills the thread from the identification
 * leaves through ReadAMDIdentification. Identify picks a row of kAMDFamilies by the family found
 * there, names the processor, installs the row's family object and then applies the brand table.
 * ReadCaches adds the level-2 and level-3 caches that no earlier pass described. The code relies
 * on maxExtendedLeaf, baseFamily, baseModel and stepping being set in the thread beforehand.
 */
#include "sdk/cpu/amd_infos.h"

#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/brand_number.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_families.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/cpu_vendors.h"
#include "sdk/cpu/fidvid.h"
#include "sdk/cpu/msr.h"

namespace {

constexpr int kPatchLevel = 0x8B;

constexpr int Bits(uint32_t word, int high, int low) { return RegisterField(word, high, low); }

// Translates an associativity code through kL2WaysAMD: 6 gives 8 ways, while 0 or an unlisted code
// such as 9 gives -1, the unknown marker.
int WaysOf(int code) {
    for (const L2WaysRow& row : kL2WaysAMD)
        if (row.code == code) return row.ways;
    return -1;
}

// The family dispatch on the family of leaf 0x80000001, where 6 names the
// K6 and 7 the K7 generation. A row without a creator names the processor
// and installs nothing.
struct AMDFamilyRow {
    int family;
    const char* name;
    CCPUInfos* (*create)();
};

// Families are decimal here and hexadecimal in the family code, so 21 is 15h. Each family has one
// row, so the order does not matter. 17 shares the creator of 16, and 25 and 26 share that of 23.
constexpr AMDFamilyRow kAMDFamilies[] = {
    // family name               creator
    {  4,     "Am486 or Am5x86", NewAMDAM486Infos },
    {  5,     "AMD K5",          NewAMDK5Infos },
    {  6,     "AMD K6",          NewAMDK6Infos },
    {  7,     "AMD K7",          NewAMDK7Infos },
    {  15,    "AMD K8",          NewAMDK8Infos },
    {  16,    "AMD K10",         NewAMDK10Infos },
    {  17,    "AMD K10",         NewAMDK10Infos },
    {  18,    "AMD K12",         NewAMDK12Infos },
    {  20,    "AMD K14",         NewAMDK14Infos },
    {  21,    "AMD K15",         NewAMDK15Infos },
    {  22,    "AMD K16",         NewAMDK16Infos },
    {  23,    "AMD K17",         NewAMDK17Infos },
    {  25,    "AMD K19",         NewAMDK17Infos },
    {  26,    "AMD K1A",         NewAMDK17Infos },
    {  33,    "AMD K21",         nullptr },
};

// The result points into the static table, so it stays valid; it is null for a family without a
// row.
const AMDFamilyRow* FindFamily(int family) {
    for (const AMDFamilyRow& row : kAMDFamilies)
        if (row.family == family) return &row;
    return nullptr;
}

}  // namespace

CCPUInfos* NewAMDCPUInfos() { return new AMD_CPU_Infos; }

AMD_CPU_Infos::AMD_CPU_Infos() : CCPUInfos(LEVEL_VENDOR, CPU_CLASS_AMD) {}
AMD_CPU_Infos::~AMD_CPU_Infos() {}

void ReadAMDIdentification(CCPUThread* thread) {
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, 1);
    thread->apicId = Bits(r.ebx, 31, 24);

    // Without this leaf the family, the model and the virtualisation flag keep what the thread
    // already held.
    if (thread->maxExtendedLeaf >= 0x80000001u) {
        QueryIdentificationLeaf(&r, static_cast<int>(0x80000001u));
        // AMD adds the extended family to the base family.
        thread->family = Bits(r.eax, 27, 20) + Bits(r.eax, 11, 8);
        // EAX 0x00A20F10 gives family 10 + 15 = 25 above and model 2 * 16 + 1 = 33 here.
        thread->model = Bits(r.eax, 19, 16) * 16 + Bits(r.eax, 7, 4);
        thread->virtualisation = Bits(r.ecx, 2, 2);
    }

    // The brand text is spread over leaves 0x80000002 to 0x80000004, 16 characters each, so the
    // last of them must exist. 48 characters and a terminator make the 49 bytes.
    if (thread->maxExtendedLeaf >= 0x80000004u) {
        char brand[49];
        CCPUInfos::ReadBrandString(brand);
        thread->SetBrandString(brand);
    }

    CCPUInfos::ReadExtendedDeterministicCaches(thread);

    if (thread->maxExtendedLeaf >= 0x8000001Eu) {
        QueryIdentificationLeaf(&r, static_cast<int>(0x8000001Eu));
        // CK10Infos::ReadApmTdp uses this number to choose the compute unit's bit in F5x80.
        thread->reportedCoreId = Bits(r.ebx, 7, 0);
    }

    // From the K8 on the patch level reads back directly.
    if (ZARVOSDK::GetInstance()->GetDriver() && thread->family >= 15) {
        // Model-specific registers are reached through the kernel driver, hence the test for it. A
        // failed read or a zero level leaves microcodeRevision as it was.
        MSR_Register patch(kPatchLevel);
        if (patch.Read() && patch.low != 0) thread->microcodeRevision = static_cast<int>(patch.low);
    }
}

void AMD_CPU_Infos::Initialize(CCPUThread* thread) { ReadAMDIdentification(thread); }

void AMD_CPU_Infos::ReadCaches(CCPUThread* thread) {
    // What leaf 0x8000001D described stays as it is.
    ReadExtendedL1Caches(thread, true);

    if (thread->maxExtendedLeaf < 0x80000006u) return;
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, static_cast<int>(0x80000006u));
    // The first Duron stepping reports a 1-KB level-2 cache; it has 64 KB.
    const bool duron = thread->baseFamily == 6 && thread->baseModel == 3 && thread->stepping == 0;
    // The size is ECX bits 31:16 in KB, so 0x50000 is the first value to pass. The Duron's
    // reported 1 KB would not pass, which is why it has its own condition.
    if (r.ecx > 0x4FFFF || duron) {  // 5 KB or more
        CCacheDescriptor* l2 = thread->FindCache(2, 3);
        // A descriptor already present keeps its size, line size and ways; just the Duron
        // correction below still overrides the size.
        if (!l2) {
            l2 = thread->FindOrAddCache(2, 3);
            // ECX 0x02006140 gives 512 KB, 64-byte lines and code 6, which stands for 8 ways.
            l2->size = Bits(r.ecx, 31, 16);
            l2->lineSize = Bits(r.ecx, 7, 0);
            l2->ways = WaysOf(Bits(r.ecx, 15, 12));
        }
        if (duron) l2->size = 64;
    }
    // 0x40000 is bit 18, the lowest bit of the size field, so this asks for at least one unit of
    // 512 KB.
    if (r.edx >= 0x40000 && !thread->FindCacheByLevel(3)) {
        CCacheDescriptor* l3 = thread->FindOrAddCache(3, 3);
        // EDX 0x0030B140 holds 12 units, which make 6144 KB, with 64-byte lines and code 11 for 48
        // ways.
        l3->size = Bits(r.edx, 31, 18) * 512;
        l3->lineSize = Bits(r.edx, 7, 0);
        l3->ways = WaysOf(Bits(r.edx, 15, 12));
    }
}

namespace {

// The series AMD's brand strings write before the model number, the longer
// texts first; the name holds the series and the number (see
// sdk/cpu/brand_number.h). The parts whose number carries its series
// ("A10-5800K", "FX-8350", "E-350") take the maker's word from the last row.
constexpr BrandSeriesRow kAMDSeries[] = {
    // brand text                  the name's series
    {  "Eng Sample",               nullptr                          },
    {  "Engineering Sample",       nullptr                          },
    {  "AMD-K5",                   nullptr                          },  // the name is the generation's
    {  "AMD-K6",                   nullptr                          },
    {  "AMD-K7",                   nullptr                          },
    {  "EPYC",                     "AMD EPYC"                       },
    {  "Ryzen Threadripper PRO",   "AMD Ryzen Threadripper PRO"     },
    {  "Ryzen Threadripper",       "AMD Ryzen Threadripper"         },
    {  "Ryzen AI Max+",            "AMD Ryzen AI Max+"              },
    {  "Ryzen AI Max",             "AMD Ryzen AI Max"               },
    {  "Ryzen AI 9",               "AMD Ryzen AI 9"                 },
    {  "Ryzen AI 7",               "AMD Ryzen AI 7"                 },
    {  "Ryzen AI 5",               "AMD Ryzen AI 5"                 },
    {  "Ryzen 9",                  "AMD Ryzen 9"                    },
    {  "Ryzen 7",                  "AMD Ryzen 7"                    },
    {  "Ryzen 5",                  "AMD Ryzen 5"                    },
    {  "Ryzen 3",                  "AMD Ryzen 3"                    },
    {  "Ryzen Embedded",           "AMD Ryzen Embedded"             },
    {  "Ryzen",                    "AMD Ryzen"                      },
    {  "Custom APU",               "AMD Custom APU"                 },
    {  "Opteron",                  "AMD Opteron"                    },
    {  "Phenom II",                "AMD Phenom II"                  },
    {  "Phenom",                   "AMD Phenom"                     },
    {  "Athlon 64 X2",             "AMD Athlon 64 X2"               },
    {  "Athlon 64 FX",             "AMD Athlon 64 FX"               },
    {  "Athlon 64",                "AMD Athlon 64"                  },
    {  "Athlon II",                "AMD Athlon II"                  },
    {  "Athlon Gold",              "AMD Athlon Gold"                },
    {  "Athlon Silver",            "AMD Athlon Silver"              },
    {  "Athlon XP-M",              "AMD Athlon XP-M"                },
    {  "Athlon XP",                "AMD Athlon XP"                  },
    {  "Athlon MP",                "AMD Athlon MP"                  },
    {  "Athlon",                   "AMD Athlon"                     },
    {  "Sempron",                  "AMD Sempron"                    },
    {  "Turion 64 X2",             "AMD Turion 64 X2"               },
    {  "Turion 64",                "AMD Turion 64"                  },
    {  "Turion X2 Ultra",          "AMD Turion X2 Ultra"            },
    {  "Turion II",                "AMD Turion II"                  },
    {  "Turion",                   "AMD Turion"                     },
    {  "A12 PRO",                  "AMD A12 PRO"                    },  // "AMD A10 PRO-7350B"
    {  "A10 PRO",                  "AMD A10 PRO"                    },
    {  "A8 PRO",                   "AMD A8 PRO"                     },
    {  "A6 PRO",                   "AMD A6 PRO"                     },
    {  "AMD",                      "AMD"                            },
};

}  // namespace

void AMD_CPU_Infos::Identify(CCPUThread* thread) {
    // Depends on thread->family, so ReadAMDIdentification has to run first: the extended family is
    // what tells the later generations apart.
    const AMDFamilyRow* row = FindFamily(thread->family);
    // An unlisted family whose leaf-1 family is 4 or 5 is one of the early
    // parts.
    if (!row && (thread->baseFamily == 4 || thread->baseFamily == 5)) row = FindFamily(thread->baseFamily);
    // With no row at all the processor gets neither a generation name nor a family object, yet the
    // brand table is still applied.
    if (row) {
        thread->SetName(row->name);
        // For family 33 the creator passed on is null: it gets its name and no family object.
        InstallFamily(thread, row->create);
    }
    // Comes after SetName because the series rows with a null name count on the generation's name
    // being in place already.
    ApplyBrandNumber(thread, kAMDSeries);
}
