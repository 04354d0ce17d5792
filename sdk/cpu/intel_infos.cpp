#include "sdk/cpu/intel_infos.h"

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

constexpr int kCoreThreadCount = 0x35;
constexpr int kMiscEnable = 0x1A0;
// IA32_MISC_ENABLE bit 22: the firmware limits leaf 0 to a maximum of 2 for
// old operating systems; the real leaves come back while it is clear.
constexpr int kLimitMaxLeaf = 22;

constexpr int Bits(uint32_t word, int high, int low) { return RegisterField(word, high, low); }

// The leaf-2 descriptors that describe a cache.
constexpr IntelCacheDescriptorRow kCacheDescriptors[] = {
    // code  level type  size   ways  line
    {  0x06, 1,    2,    8,     4,    32 },
    {  0x08, 1,    2,    16,    4,    32 },
    {  0x09, 1,    2,    32,    4,    64 },
    {  0x0A, 1,    1,    8,     2,    32 },
    {  0x0C, 1,    1,    16,    4,    32 },
    {  0x21, 2,    3,    256,   8,    64 },
    {  0x22, 3,    3,    512,   4,    64 },
    {  0x23, 3,    3,    1024,  8,    64 },
    {  0x25, 3,    3,    2048,  8,    64 },
    {  0x29, 3,    3,    4096,  8,    64 },
    {  0x2C, 1,    1,    32,    8,    64 },
    {  0x30, 1,    2,    32,    8,    64 },
    {  0x39, 2,    3,    128,   4,    64 },
    {  0x3A, 2,    3,    192,   6,    64 },
    {  0x3B, 2,    3,    128,   2,    64 },
    {  0x3C, 2,    3,    256,   4,    64 },
    {  0x3D, 2,    3,    384,   6,    64 },
    {  0x3E, 2,    3,    512,   4,    64 },
    {  0x41, 2,    3,    128,   4,    32 },
    {  0x42, 2,    3,    256,   4,    32 },
    {  0x43, 2,    3,    512,   4,    32 },
    {  0x44, 2,    3,    1024,  4,    32 },
    {  0x45, 2,    3,    2048,  4,    32 },
    {  0x46, 3,    3,    4096,  4,    64 },
    {  0x47, 3,    3,    8192,  8,    64 },
    // 0x49 is a level-3 cache on one Xeon MP model and level 2 elsewhere;
    // it is always taken as level 2.
    {  0x49, 2,    3,    4096,  16,   64 },
    {  0x4A, 3,    3,    6144,  12,   64 },
    {  0x4B, 3,    3,    8192,  16,   64 },
    {  0x4C, 3,    3,    12288, 12,   64 },
    {  0x4D, 3,    3,    16384, 16,   64 },
    {  0x4E, 2,    3,    6144,  24,   64 },
    {  0x60, 1,    1,    16,    8,    64 },
    {  0x66, 1,    1,    8,     4,    64 },
    {  0x67, 1,    1,    16,    4,    64 },
    {  0x68, 1,    1,    32,    4,    64 },
    {  0x70, 1,    4,    12,    8,    -1 },
    {  0x71, 1,    4,    16,    8,    -1 },
    {  0x72, 1,    4,    32,    8,    -1 },
    {  0x73, 1,    4,    64,    8,    -1 },
    {  0x78, 2,    3,    1024,  4,    64 },
    {  0x79, 2,    3,    128,   8,    64 },
    {  0x7A, 2,    3,    256,   8,    64 },
    {  0x7B, 2,    3,    512,   8,    64 },
    {  0x7C, 2,    3,    1024,  8,    64 },
    {  0x7D, 2,    3,    2048,  8,    64 },
    {  0x7F, 2,    3,    512,   2,    64 },
    {  0x82, 2,    3,    256,   8,    32 },
    {  0x83, 2,    3,    512,   8,    32 },
    {  0x84, 2,    3,    1024,  8,    32 },
    {  0x85, 2,    3,    2048,  8,    32 },
    {  0x86, 2,    3,    512,   4,    64 },
    {  0x87, 2,    3,    1024,  8,    64 },
};

// The family dispatch: the first row whose family matches and whose model
// list is empty (any model) or holds the combined model names the processor
// and creates its family object. A row without a class code leaves the code
// to the family object's install; a row without a creator installs nothing.
struct IntelFamilyRow {
    int family;
    int models[9];  // 0-terminated; empty: any model
    const char* name;
    const char* codeName;
    CPU_CLASS classCode;
    CCPUInfos* (*create)();
};

constexpr IntelFamilyRow kIntelFamilies[] = {
    // family models                                             name                     code name  class code         creator
    {  3,     {},                                                "Intel i386",            nullptr,   CPU_CLASS_I386,     nullptr },
    {  4,     {},                                                "Intel i486",            "P4",      0,                  NewIntelP4Infos },
    {  5,     {},                                                "Intel P5",              nullptr,   CPU_CLASS_P5,       NewIntelP5Infos },
    {  6,     {0x01, 0x03, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x0B},  "Intel P6",              nullptr,   0,                  NewIntelP6Infos },
    {  6,     {0x09, 0x0D},                                      "Intel Mobile",          nullptr,   0,                  NewIntelMobileInfos },
    {  6,     {0x0E},                                            "Intel Core",            nullptr,   0,                  NewIntelCoreInfos },
    {  6,     {0x0F, 0x15, 0x16, 0x17, 0x1D},                    "Intel Core 2",          nullptr,   0,                  NewIntelCore2Infos },
    {  6,     {0x1A, 0x1E, 0x1F, 0x25, 0x2C, 0x2E, 0x2F},        "Intel Nehalem",         nullptr,   0,                  NewIntelNehalemInfos },
    {  6,     {0x1C, 0x26, 0x35, 0x36},                          "Intel Atom",            nullptr,   0,                  NewIntelBonnellInfos },
    {  6,     {0x2A, 0x2D, 0x3A, 0x3E},                          "Intel Sandy Bridge",    nullptr,   0,                  NewIntelSandyBridgeInfos },
    {  6,     {0x37, 0x4A, 0x4D},                                "Intel Silvermont",      nullptr,   0,                  NewIntelSilvermontInfos },
    {  6,     {0x4C},                                            "Intel Braswell",        nullptr,   0,                  NewIntelSilvermontInfos },
    {  6,     {0x3C, 0x3D, 0x3F, 0x45, 0x46, 0x47, 0x4F, 0x56},  "Intel Haswell",         nullptr,   0,                  NewIntelHaswellInfos },
    {  6,     {0x4E, 0x55, 0x5E},                                "Intel Skylake",         nullptr,   0,                  NewIntelSkylakeInfos },
    {  6,     {0x57},                                            "Intel Knights Landing", nullptr,   0,                  NewIntelKNLInfos },
    {  6,     {0x5C},                                            "Intel Goldmont",        nullptr,   0,                  NewIntelGoldmontInfos },
    {  6,     {0x5F},                                            "Intel Denverton",       nullptr,   0,                  NewIntelGoldmontInfos },
    {  6,     {0x7A},                                            "Intel Gemini Lake",     nullptr,   0,                  NewIntelGoldmontInfos },
    // the later small cores (Tremont, Gracemont) on the Goldmont object
    {  6,     {0x86},                                            "Intel Snow Ridge",      nullptr,   0,                  NewIntelGoldmontInfos },
    {  6,     {0x96},                                            "Intel Elkhart Lake",    nullptr,   0,                  NewIntelGoldmontInfos },
    {  6,     {0x9C},                                            "Intel Jasper Lake",     nullptr,   0,                  NewIntelGoldmontInfos },
    {  6,     {0xBE},                                            "Intel Alder Lake-N",    nullptr,   0,                  NewIntelGoldmontInfos },
    // the E-core-only servers on it too, as Snow Ridge is
    {  6,     {0xAF},                                            "Intel Sierra Forest",   nullptr,   0,                  NewIntelGoldmontInfos },
    {  6,     {0xB6},                                            "Intel Grand Ridge",     nullptr,   0,                  NewIntelGoldmontInfos },
    {  6,     {0xDD},                                            "Intel Clearwater Forest", nullptr, 0,                  NewIntelGoldmontInfos },
    {  6,     {0x75},                                            "Intel Airmont",         nullptr,   0,                  NewIntelSilvermontInfos },
    {  6,     {0x66, 0x67},                                      "Intel Cannon Lake",     nullptr,   0,                  NewIntelSkylakeInfos },
    {  6,     {0x6A, 0x6C, 0x7D, 0x7E},                          "Intel Ice Lake",        nullptr,   0,                  NewIntelSkylakeInfos },
    {  6,     {0x8A},                                            "Intel Lakefield",       nullptr,   0,                  NewIntelSkylakeInfos },
    {  6,     {0x8C, 0x8D},                                      "Intel Tiger Lake",      nullptr,   0,                  NewIntelSkylakeInfos },
    {  6,     {0x8E, 0x9E},                                      "Intel Kaby Lake",       nullptr,   0,                  NewIntelSkylakeInfos },
    {  6,     {0x8F},                                            "Intel Sapphire Rapids", nullptr,   0,                  NewIntelSkylakeInfos },
    {  6,     {0x97, 0x9A},                                      "Intel Alder Lake",      nullptr,   0,                  NewIntelSkylakeInfos },
    {  6,     {0xA5, 0xA6},                                      "Intel Comet Lake",      nullptr,   0,                  NewIntelSkylakeInfos },
    {  6,     {0xA7, 0xA8},                                      "Intel Rocket Lake",     nullptr,   0,                  NewIntelSkylakeInfos },
    {  6,     {0xAA, 0xAC},                                      "Intel Meteor Lake",     nullptr,   0,                  NewIntelSkylakeInfos },
    {  6,     {0xAD, 0xAE},                                      "Intel Granite Rapids",  nullptr,   0,                  NewIntelSkylakeInfos },
    {  6,     {0xB5, 0xC5, 0xC6},                                "Intel Arrow Lake",      nullptr,   0,                  NewIntelSkylakeInfos },
    {  6,     {0xB7, 0xBA, 0xBF},                                "Intel Raptor Lake",     nullptr,   0,                  NewIntelSkylakeInfos },
    {  6,     {0xBD},                                            "Intel Lunar Lake",      nullptr,   0,                  NewIntelSkylakeInfos },
    {  6,     {0xCF},                                            "Intel Emerald Rapids",  nullptr,   0,                  NewIntelSkylakeInfos },
    {  6,     {0xCC},                                            "Intel Panther Lake",    nullptr,   0,                  NewIntelSkylakeInfos },
    {  6,     {0xD5},                                            "Intel Wildcat Lake",    nullptr,   0,                  NewIntelSkylakeInfos },
    {  11,    {},                                                "Intel Knights Corner",  nullptr,   0,                  nullptr },
    {  15,    {},                                                "Intel Netburst",        nullptr,   CPU_CLASS_NETBURST, NewIntelNetburstInfos },
};

bool RowMatches(const IntelFamilyRow& row, int family, int model) {
    if (row.family != family) return false;
    if (row.models[0] == 0) return true;
    for (int m : row.models) {
        if (m == 0) break;
        if (m == model) return true;
    }
    return false;
}

}  // namespace

const IntelCacheDescriptorRow* FindIntelCacheDescriptor(int code) {
    for (const IntelCacheDescriptorRow& row : kCacheDescriptors)
        if (row.code == code) return &row;
    return nullptr;
}

CCPUInfos* NewIntelCPUInfos() { return new Intel_CPU_Infos; }

Intel_CPU_Infos::Intel_CPU_Infos() : CCPUInfos(LEVEL_VENDOR, CPU_CLASS_INTEL) {}
Intel_CPU_Infos::~Intel_CPU_Infos() {}

int Intel_CPU_Infos::GetCoreCount() { return coresPerPackage; }
int Intel_CPU_Infos::GetLogicalCount() { return logicalPerPackage; }

void Intel_CPU_Infos::Initialize(CCPUThread* thread) {
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, 1);
    processorType = Bits(r.eax, 13, 12);
    enhancedSpeedStep = Bits(r.ecx, 7, 7);
    saferMode = Bits(r.ecx, 6, 6);
    // Extended family times 16 plus the base family: the extended field is
    // 0 on every part this dispatch knows, so the sum and this agree there.
    thread->family = Bits(r.eax, 27, 20) * 16 + thread->baseFamily;
    thread->model = Bits(r.eax, 19, 16) * 16 + thread->baseModel;
    thread->brandId = Bits(r.ebx, 7, 0);
    thread->virtualisation = Bits(r.ecx, 5, 5);
    thread->hyperThreading = Bits(r.edx, 28, 28);
    if (thread->hyperThreading) {
        thread->logicalPerPackage = Bits(r.ebx, 23, 16);
        thread->apicId = Bits(r.ebx, 31, 24);
    }

    ReadCoreCount(thread);

    if (thread->maxStandardLeaf >= 6) {
        QueryIdentificationLeaf(&r, 6);
        digitalThermalSensor = Bits(r.eax, 0, 0);
        aperfMperf = Bits(r.ecx, 0, 0);
    }
    if (thread->maxStandardLeaf >= 0x0B) ReadTopologyLeaf();

    if (thread->maxExtendedLeaf >= 0x80000004u) {
        char brand[49];
        ReadBrandString(brand);
        // Intel pads the string on the left; the stored text carries no '%'.
        char clean[49] = {};
        int n = 0;
        const char* p = brand;
        while (*p == ' ') ++p;
        for (; *p; ++p)
            if (*p != '%') clean[n++] = *p;
        thread->SetBrandString(clean);
    }

    if (thread->maxExtendedLeaf >= 0x80000006u && !thread->FindCache(2, 3)) {
        if (CCacheDescriptor* c = ReadExtendedL2Cache(thread, kL2WaysCommon))
            c->sharingCount = HardwareCount(thread->logicalPerPackage) / HardwareCount(thread->coresPerPackage);
    }

    ReadMicrocodeRevision(thread);
}

void Intel_CPU_Infos::ReadCoreCount(CCPUThread* thread) {
    IdentificationRegisters r;
    if (thread->maxStandardLeaf >= 4) {
        QueryIdentificationSubleaf(&r, 4, 0);
        if (r.eax != 0) {
            thread->coresPerPackage = Bits(r.eax, 31, 26) + 1;
            ReadDeterministicCaches(thread);
        } else if (thread->family == 6 && thread->model >= 0x1A) {
            // Some hypervisors hide leaf 4; the core count is then in
            // CORE_THREAD_COUNT bits 31:16.
            MSR_Register counts(kCoreThreadCount);
            if (counts.Read()) thread->coresPerPackage = Bits(counts.low, 31, 16);
        }
        logicalPerPackage = thread->logicalPerPackage;
        return;
    }

    // Firmware may limit leaf 0 for old operating systems; on the parts
    // that have leaf 4 the limit is lifted while it is read.
    const bool netburst = thread->baseFamily == 15 && thread->family == 15 && thread->baseModel >= 4;
    const bool p6 = thread->baseFamily == 6 && thread->family == 6 && thread->model >= 0x0E;
    if (!netburst && !p6) return;
    MSR_Register misc(kMiscEnable);
    int limited = 0;
    if (!misc.TestBit(kLimitMaxLeaf, &limited) || !limited || !misc.SetBit(kLimitMaxLeaf, 0)) return;
    const uint32_t limit = thread->maxStandardLeaf;
    uint32_t maxLeaf = static_cast<uint32_t>(QueryIdentificationLeaf(&r, 0));
    if (maxLeaf >= 4) {
        QueryIdentificationSubleaf(&r, 4, 0);
        if (r.eax != 0) thread->coresPerPackage = Bits(r.eax, 31, 26) + 1;
        // The reader asks only leaves below the record's maximum.
        thread->maxStandardLeaf = maxLeaf;
        ReadDeterministicCaches(thread);
        thread->maxStandardLeaf = limit;
    }
    misc.SetBit(kLimitMaxLeaf, 1);
}

void Intel_CPU_Infos::ReadTopologyLeaf() {
    IdentificationRegisters r;
    QueryIdentificationSubleaf(&r, 0x0B, 0);
    if (r.ebx == 0) return;
    int threadsPerCore = 0, packageCount = 0;
    for (int subleaf = 0; subleaf < kMaxSubleaves; ++subleaf) {
        QueryIdentificationSubleaf(&r, 0x0B, subleaf);
        if (r.ebx == 0) break;
        const int type = Bits(r.ecx, 15, 8);
        if (type == 1) threadsPerCore = Bits(r.ebx, 15, 0);
        if (type == 2) packageCount = Bits(r.ebx, 15, 0);
    }
    if (packageCount <= 0) return;
    logicalPerPackage = packageCount;
    if (threadsPerCore > 0) coresPerPackage = packageCount / threadsPerCore;
}

void Intel_CPU_Infos::ReadCaches(CCPUThread* thread) {
    if (thread->maxStandardLeaf < 2) return;
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, 2);
    // The low byte says how often the leaf must run before all its
    // descriptors were given; the last run's registers are used.
    for (int runs = static_cast<int>(r.eax & 0xFF); runs > 1; --runs) QueryIdentificationLeaf(&r, 2);
    for (uint32_t word : {r.ebx, r.ecx, r.edx}) {
        if (word & 0x80000000u) continue;  // the register holds no descriptors
        for (int shift = 24; shift >= 0; shift -= 8) {
            const IntelCacheDescriptorRow* row = FindIntelCacheDescriptor(static_cast<int>((word >> shift) & 0xFF));
            if (!row || thread->FindCache(row->level, row->type)) continue;
            CCacheDescriptor* c = thread->FindOrAddCache(row->level, row->type);
            c->descriptorCode = row->code;
            c->size = row->size;
            c->ways = row->ways;
            c->lineSize = row->lineSize;
        }
    }
}

namespace {

// The letter the Core i7, i5 and i3 brands of Arrandale, Clarksfield and
// Gulftown write apart before the number. On the mobile parts it is the
// class (Q quad, X extreme, L low and U ultra-low voltage) and the M of
// mobile follows, except where the class is M itself; the six-core desktop
// Extreme parts (980X, 990X) write their X alone.
constexpr BrandLetterRow kNehalemLetterRows[] = {
    // letter  before  behind  below
    {  'M',    "",     "M"          },
    {  'Q',    "",     "QM"         },
    {  'L',    "",     "LM"         },
    {  'U',    "",     "UM"         },
    {  'X',    "",     "XM",   960  },  // 920XM, 940XM
    {  'X',    "",     "X"          },
};
constexpr BrandLetters kNehalemLetters = Letters(kNehalemLetterRows);

// The first Core 2 strings drop the E of the desktop parts ("Core(TM)2 CPU
// 6300" is the E6300) and keep the others' (T5600, X6800).
constexpr BrandLetterRow kConroeLetterRows[] = {
    // letter  before  behind
    {  0,      "E",    ""     },
};
constexpr BrandLetters kConroeLetters = Letters(kConroeLetterRows);

// The series Intel's brand strings write before the model number, the
// longer texts first; the name holds the series and the number (see
// sdk/cpu/brand_number.h). "" keeps the family's name as the series: the
// brand string names the number alone.
constexpr BrandSeriesRow kIntelSeries[] = {
    // brand text           the name's series         number starts  letters
    {  "Genuine Intel",      "" },
    {  "Core Ultra X9",      "Intel Core Ultra X9" },
    {  "Core Ultra X7",      "Intel Core Ultra X7" },
    {  "Core Ultra 9",       "Intel Core Ultra 9" },
    {  "Core Ultra 7",       "Intel Core Ultra 7" },
    {  "Core Ultra 5",       "Intel Core Ultra 5" },
    {  "Core Ultra 3",       "Intel Core Ultra 3" },
    {  "i9",                 "Intel Core i9" },
    {  "i7",                 "Intel Core i7",           nullptr,       &kNehalemLetters },
    {  "i5",                 "Intel Core i5",           nullptr,       &kNehalemLetters },
    {  "i3",                 "Intel Core i3",           nullptr,       &kNehalemLetters },
    {  "m7",                 "Intel Core m7" },
    {  "m5",                 "Intel Core m5" },
    {  "m3",                 "Intel Core m3" },
    {  "Core 9",             "Intel Core 9" },
    {  "Core 7",             "Intel Core 7" },
    {  "Core 5",             "Intel Core 5" },
    {  "Core 3",             "Intel Core 3" },
    {  "Core2 Duo",          "Intel Core 2 Duo" },
    {  "Core2 Quad",         "Intel Core 2 Quad" },
    {  "Core2 Extreme",      "Intel Core 2 Extreme" },
    {  "Core2 Solo",         "Intel Core 2 Solo" },
    {  "Core2 CPU",          "Intel Core 2 Extreme",    "X" },                                    // the first Core 2 strings
    {  "Core2 CPU",          "Intel Core 2 Duo",        nullptr,       &kConroeLetters },
    {  "Core Duo",           "Intel Core Duo" },
    {  "Core Solo",          "Intel Core Solo" },
    {  "Core",               "",                        nullptr,       &kNehalemLetters },        // "Core(TM) CPU Q 820": the family knows the class
    {  "Xeon Phi",           "Intel Xeon Phi" },
    {  "Xeon Platinum",      "Intel Xeon Platinum" },
    {  "Xeon Gold",          "Intel Xeon Gold" },
    {  "Xeon Silver",        "Intel Xeon Silver" },
    {  "Xeon Bronze",        "Intel Xeon Bronze" },
    {  "Xeon CPU Max",       "Intel Xeon Max" },
    {  "Xeon",               "Intel Xeon" },
    {  "Atom",               "Intel Atom" },
    {  "Celeron M",          "Intel Celeron M" },
    {  "Celeron D",          "Intel Celeron D" },
    {  "Celeron",            "Intel Celeron" },
    {  "Pentium Gold",       "Intel Pentium Gold" },
    {  "Pentium Silver",     "Intel Pentium Silver" },
    {  "Pentium Dual-Core",  "Intel Pentium" },
    {  "Pentium Dual",       "Intel Pentium" },
    {  "Pentium M",          "Intel Pentium M" },
    {  "Pentium D",          "Intel Pentium D" },
    {  "Pentium 4",          "Intel Pentium 4" },
    {  "Pentium",            "Intel Pentium" },
    {  "Spreadtrum",         "Spreadtrum" },                                                      // a licensee's part with Intel's vendor string
    {  "Processor",          "Intel Core M",            "5Y" },                                   // "Intel(R) Processor 5Y70": Broadwell's Core M
    {  "Intel",              "Intel" },                                                           // "Intel(R) N95", "Intel(R) CC150": the maker alone names the series
};

}  // namespace

void Intel_CPU_Infos::Identify(CCPUThread* thread) {
    for (const IntelFamilyRow& row : kIntelFamilies) {
        if (!RowMatches(row, thread->family, thread->model)) continue;
        thread->SetName(row.name);
        if (row.codeName) thread->SetCodeName(row.codeName);
        if (row.classCode) thread->classCode = row.classCode;
        InstallFamily(thread, row.create);
        break;
    }
    ApplyBrandNumber(thread, kIntelSeries);
}
