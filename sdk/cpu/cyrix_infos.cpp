#include "sdk/cpu/cyrix_infos.h"

#include <cstring>

#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/cpu_vendors.h"
#include "sdk/driver/kmdriver.h"

namespace {

constexpr int kCCR0 = 0xC0, kCCR2 = 0xC2, kCCR3 = 0xC3, kDIR0 = 0xFE, kDIR1 = 0xFF;
constexpr int kIndexPort = 0x22;

constexpr int kSocket7 = 0x10004, kSocket5 = 0x10002, kSocket168 = 0x1002A, kSocket132 = 0x10068, kQFP100 = 0x1006A;

// How a row's revision text is found.
enum class Revision { None, Dir1Of486, Dir1Of6x86 };

// The parts by DIR0: a row applies to DIR0 values from `first` to `last`
// whose bits under `mask` equal `value`, with DIR1 from `dir1Low` to
// `dir1High`; the first row that applies names the part. The Texas
// Instruments columns replace name and class when DIR1 bit 7 says so.
struct CyrixRow {
    int first, last;
    const char* name;
    const char* codeName = nullptr;
    const char* revision = nullptr;
    CPU_CLASS classCode = 0;
    float technology = -1.0f;
    int package = -1;
    float aam = -1.0f;
    Revision byDir1 = Revision::None;
    const char* tiName = nullptr;
    CPU_CLASS tiClass = 0;
    int mask = 0, value = 0;
    int dir1Low = 0, dir1High = 0xFF;
};

const CyrixRow kCyrixRows[] = {
    // DIR0        name                     code   rev  class      tech   package     AAM  revision by DIR1     TI name / class                                 mask value DIR1
    {0x0C, 0x0F, "Cyrix Cx486",            nullptr, nullptr, 0x4000400, 1.0f,  -1,         17},
    {0x10, 0x10, "Cyrix Cx486S",           "M5",  "B",  0x4000401, -1.0f, kSocket168, 17},
    {0x11, 0x11, "Cyrix Cx486S2",          "M5",  "B",  0x4000401, -1.0f, kSocket168, 17},
    {0x12, 0x17, "Cyrix Cx486Se",          "M5",  "B",  0x4000401, -1.0f, kSocket168, 17, Revision::None, nullptr, 0, 1, 0},
    {0x12, 0x17, "Cyrix Cx486S2e",         "M5",  "B",  0x4000401, -1.0f, kSocket168, 17, Revision::None, nullptr, 0, 1, 1},
    {0x1A, 0x1A, "Cyrix Cx486DX",          "M6",  nullptr, 0x4000402, 0.65f, kSocket168, 17, Revision::None,
     "Texas Instruments Ti486DX", 0x4000405},
    // DIR1 0x36 (any bit 7) marks a DX4 in the DX2's identification.
    {0x1B, 0x1B, "Cyrix Cx486DX4",         "M7",  nullptr, 0x4000404, 0.65f, kSocket168, 17, Revision::Dir1Of486,
     "Texas Instruments Ti486DX4", 0x4000407, 0, 0, 0x36, 0x36},
    {0x1B, 0x1B, "Cyrix Cx486DX4",         "M7",  nullptr, 0x4000404, 0.65f, kSocket168, 17, Revision::Dir1Of486,
     "Texas Instruments Ti486DX4", 0x4000407, 0, 0, 0xB6, 0xB6},
    {0x1B, 0x1B, "Cyrix Cx486DX2",         "M7",  nullptr, 0x4000403, 0.65f, kSocket168, 17, Revision::Dir1Of486,
     "Texas Instruments Ti486DX2", 0x4000406},
    {0x1F, 0x1F, "Cyrix Cx486DX4",         "M7",  nullptr, 0x4000404, 0.65f, kSocket168, 17, Revision::Dir1Of486,
     "Texas Instruments Ti486DX4", 0x4000407},
    {0x10, 0x1F, "Cyrix Cx486",            nullptr, nullptr, 0x4000400, -1.0f, kSocket168, 17},
    {0x28, 0x2F, "Cyrix 5x86-S",           "M1sc", nullptr, 0x4000500, 0.65f, kSocket168, 19, Revision::None, nullptr, 0, 2, 0},
    {0x28, 0x2F, "Cyrix 5x86-P",           "M1sc", nullptr, 0x4000500, 0.65f, kSocket168, 19, Revision::None, nullptr, 0, 2, 2},
    {0x20, 0x27, "Cyrix 5x86",             "M1sc", nullptr, 0x4000500, 0.65f, kSocket168, 19},
    {0x30, 0x3F, "Cyrix 6x86",             "M1",  nullptr, 0x4000600, 0.65f, kSocket7,   13, Revision::Dir1Of6x86, nullptr, 0, 0, 0, 0x00, 0x21},
    {0x30, 0x3F, "Cyrix 6x86L",            "M1L", nullptr, 0x4000601, 0.35f, kSocket7,   13, Revision::Dir1Of6x86, nullptr, 0, 0, 0, 0x22, 0xFF},
    {0x40, 0x4F, "Cyrix MediaGX GXm",      "GX",  nullptr, 0x4000602, 0.35f, -1,         -1, Revision::None, nullptr, 0, 0, 0, 0x30, 0x3F},
    {0x40, 0x4F, "Cyrix MediaGX GXm",      "GX",  nullptr, 0x4000602, 0.35f, -1,         -1, Revision::None, nullptr, 0, 0, 0, 0x50, 0x5F},
    {0x40, 0x4F, "Cyrix MediaGX GXLV",     "GX",  nullptr, 0x4000602, 0.35f, 0x10011,    -1, Revision::None, nullptr, 0, 0, 0, 0x60, 0x6F},
    {0x40, 0x4F, "Cyrix MediaGX GX1",      "GX",  nullptr, 0x4000602, 0.18f, kSocket7,   -1, Revision::None, nullptr, 0, 0, 0, 0x80, 0x8F},
    {0x40, 0x4F, "Cyrix MediaGX",          "GX",  nullptr, 0x4000602},
    {0x50, 0x5F, "Cyrix 6x86MX",           "M2",  nullptr, 0x4000603, 0.35f, kSocket7,   13, Revision::None, nullptr, 0, 0, 0, 0x00, 0x07},
    {0x50, 0x5F, "Cyrix MII",              "M2",  nullptr, 0x4000604, 0.35f, kSocket7,   13, Revision::None, nullptr, 0, 0, 0, 0x08, 0x3F},
    {0x50, 0x5F, "Cyrix MII",              "M2",  nullptr, 0x4000604, 0.25f, kSocket7,   13, Revision::None, nullptr, 0, 0, 0, 0x40, 0xFF},
    {0x80, 0x8F, "VIA Cyrix III",          nullptr, nullptr, 0x8000800, 0.18f},
    {0xFE, 0xFE, "Cyrix Cx486S",           "M5",  "A",  0x4000401, -1.0f, kSocket168, 17},
};

// DIR0 0x00 to 0x0B: the first 486 generation by its identification.
constexpr const char* kFirst486s[12] = {
    "Cyrix Cx486SLC",  "Cyrix Cx486DLC",  "Cyrix Cx486SLC2",  "Cyrix Cx486DLC2",
    "Cyrix Cx486SRx",  "Cyrix Cx486DRx",  "Cyrix Cx486SRx2",  "Cyrix Cx486DRx2",
    "Cyrix Cx486SRu",  "Cyrix Cx486DRu",  "Cyrix Cx486SRu2",  "Cyrix Cx486DRu2",
};

struct RevisionText {
    int dir1;  // bits 6:0
    const char* text;
};
constexpr RevisionText kRevisionsOf486[] = {{0x30, "v4.0"}, {0x31, "v4.1"}, {0x32, "v4.2"}, {0x34, "v4.4"}, {0x36, "v4.6"}};
constexpr RevisionText kRevisionsOf6x86[] = {{0x14, "v2.4"}, {0x15, "v2.5"}, {0x16, "v2.6"}, {0x17, "v2.7"}, {0x22, "v4.0"}};

template <int N>
const char* RevisionOf(const RevisionText (&rows)[N], int dir1) {
    for (const RevisionText& r : rows)
        if (r.dir1 == (dir1 & 0x7F)) return r.text;
    return nullptr;
}

bool Applies(const CyrixRow& row, int dir0, int dir1) {
    return dir0 >= row.first && dir0 <= row.last && (dir0 & row.mask) == row.value && dir1 >= row.dir1Low &&
           dir1 <= row.dir1High;
}

// Without readable identification registers: by the vendor string, the
// family and a model range.
struct FamilyRow {
    const char* vendor;
    int family, firstModel, lastModel;
    const char* name;
    const char* codeName;
    CPU_CLASS classCode;  // 0: the vendor level's
    int package = -1;
};
const FamilyRow kByFamily[] = {
    // vendor         family models  name                                          code name class      package
    {"CyrixInstead",  4,     4, 4,   "Cyrix MediaGX",                              nullptr,  0x4000602},
    {"CyrixInstead",  5,     2, 3,   "Cyrix 6x86",                                 "M1",     0x4000600, kSocket5},
    {"CyrixInstead",  5,     4, 4,   "Cyrix MediaGX",                              "GX",     0x4000602, kSocket5},
    // The MII is the 6x86MX renamed: only DIR1 tells them apart.
    {"CyrixInstead",  6,     0, 0,   "Cyrix 6x86MX/MII",                           "M2",     0x4000603, kSocket5},
    {"Geode by NSC",  5,     4, 4,   "National Semiconductor Geode GX1/GXLV/GXm",  "GX",     0x4000602},
    {"Geode by NSC",  5,     5, 5,   "National Semiconductor Geode GX2",           nullptr,  0},
};

// Multipliers by DIR0 bits 2:0 for the MediaGX (two clock tables, chosen by
// DIR1) and the 6x86MX and MII; -1 where the code has none.
constexpr float kMediaGXEarly[8] = {4, 6, 4, 6, 7, 8, 7, 5};
constexpr float kMediaGXLate[8] = {4, 10, 4, 6, 9, 5, 7, 8};
constexpr float kM2[8] = {-1, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f, -1, -1};
// The 5x86 and 6x86 by DIR0 bits 2:0: 1x, 2x, 4x, 3x in pairs.
constexpr float kM1[8] = {1, 2, 1, 2, 4, 3, 4, 3};

// The 486 generations: the multiplier a DIR0 value (with the bits under
// `mask` equal to `value`) stands for.
struct RatioRow {
    int first, last, mask, value;
    float multiplier;
};
constexpr RatioRow kRatios[] = {
    // DIR0         mask value multiplier
    {0x00, 0x0B,   2,   0,    1.0f},
    {0x00, 0x0B,   2,   2,    2.0f},
    {0x0C, 0x0F,   0,   0,    1.0f},
    {0x10, 0x17,   1,   0,    1.0f},
    {0x10, 0x17,   1,   1,    2.0f},
    {0x1A, 0x1A,   0,   0,    1.0f},
    {0x1B, 0x1B,   0,   0,    2.0f},
    {0x1F, 0x1F,   0,   0,    3.0f},
};

}  // namespace

CCPUInfos* NewCyrixCPUInfos() { return new Cyrix_CPU_Infos; }

Cyrix_CPU_Infos::Cyrix_CPU_Infos() : CCPUInfos(LEVEL_VENDOR, CPU_CLASS_CYRIX) {}
Cyrix_CPU_Infos::~Cyrix_CPU_Infos() { delete request; }

void Cyrix_CPU_Infos::Initialize(CCPUThread* thread) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    space = root->FindRegisterSpace(0, kIndexPort, REGSPACE_LPC);
    if (!space) {
        CIOSpace* window = root->FindIOSpace(0, kIndexPort, IOSPACE_PORT);
        if (!window) {
            window = new CPortIOSpace(kIndexPort, static_cast<uint32_t>(-1));
            root->GetIOSpaces()->Add(window);
        }
        space = new CLPCRegisterSpace(window, 0, 1);
        root->GetRegisterSpaces()->Add(space);
    }
    if (!request) request = new CLPCRequest;
    identificationInstruction = thread->hasIdentificationInstruction != 0;
    if (thread->hasIdentificationInstruction && thread->maxExtendedLeaf >= 0x80000004u) {
        char brand[49];
        ReadBrandString(brand);
        thread->SetBrandString(brand);
    }
}

bool Cyrix_CPU_Infos::Read(int index, uint8_t* out) {
    if (!space || !request) return false;
    request->code = REQUEST_READ_BYTE;
    request->index = index;
    if (!space->Execute(request)) return false;
    *out = static_cast<uint8_t>(request->value & 0xFF);
    return true;
}

bool Cyrix_CPU_Infos::Write(int index, uint8_t value) {
    if (!space || !request) return false;
    request->code = REQUEST_WRITE_BYTE;
    request->index = index;
    request->value = value;
    return space->Execute(request) != 0;
}

Cyrix_CPU_Infos::Change Cyrix_CPU_Infos::Writable(int index, uint8_t saved, uint8_t bit) {
    // A write that was refused (the host allows none without raw access)
    // says nothing about the register.
    if (!Write(index, static_cast<uint8_t>(saved ^ bit))) return Change::Unknown;
    uint8_t v = 0;
    if (Read(kCCR0, &v)) ccr0 = v;
    uint8_t back = 0;
    const bool read = Read(index, &back);
    // A read-back that failed may have left the inverted bit in place: the
    // register counts as writable and gets its value back.
    if (read && back == saved) return Change::Fixed;
    Write(index, saved);
    return Change::Taken;
}

void Cyrix_CPU_Infos::ReadDeviceId() {
    if (idProbed || dir0 != kUnread || !space || !request) return;
    idProbed = true;
    uint8_t saved = 0;
    if (!Read(kCCR3, &saved)) return;
    const Change ccr3 = Writable(kCCR3, saved, 0x80);
    if (ccr3 == Change::Unknown) return;
    if (ccr3 == Change::Taken) {
        uint8_t id = kUnread;
        if (!Read(kDIR0, &id) || id == kUnread) return;
        dir0 = id;
        uint8_t revision = kUnread;
        if (!Read(kDIR1, &revision)) return;
        dir1 = revision;
        texasInstruments = (dir1 >> 7) & 1;
        return;
    }
    // Every part without identification registers predates the
    // identification instruction: on a part that has it, a CCR3 that keeps
    // no write is a pair that does not answer (a bus that reads all ones
    // and keeps nothing), and the signature names the part.
    if (identificationInstruction) return;
    // No identification registers: the Cx486S has a writable CCR2, the
    // SLC/DLC generation does not.
    uint8_t saved2 = 0;
    if (!Read(kCCR2, &saved2)) return;
    const Change ccr2 = Writable(kCCR2, saved2, 0x04);
    if (ccr2 != Change::Unknown) dir0 = ccr2 == Change::Taken ? kNoDirWritableCCR2 : kNoDirFixedCCR2;
}

void Cyrix_CPU_Infos::Identify(CCPUThread* thread) {
    thread->SetName("Cyrix Processor");
    ReadDeviceId();
    if (dir1 != kUnread) texasInstruments = (dir1 >> 7) & 1;
    if (dir0 == kUnread) {
        for (const FamilyRow& row : kByFamily) {
            if (std::strcmp(row.vendor, thread->vendorString) != 0 || row.family != thread->baseFamily ||
                thread->baseModel < row.firstModel || thread->baseModel > row.lastModel)
                continue;
            thread->SetName(row.name);
            if (row.codeName) thread->SetCodeName(row.codeName);
            if (row.classCode) thread->classCode = row.classCode;
            if (row.package != -1) thread->packageCode = row.package;
            break;
        }
        return;
    }
    if (dir0 == kNoDirFixedCCR2) {
        IdentifyWithoutDir(thread);
        return;
    }
    if (dir0 <= 0x0B) {
        thread->SetName(kFirst486s[dir0]);
        thread->classCode = 0x4000400;
        thread->technology = 1.0f;
        thread->packageCode = dir0 & 1 ? kSocket132 : kQFP100;
        thread->cyclesPerAAM = 17.0f;
        return;
    }
    for (const CyrixRow& row : kCyrixRows) {
        if (!Applies(row, dir0, dir1)) continue;
        const bool ti = texasInstruments && row.tiName;
        thread->SetName(ti ? row.tiName : row.name);
        thread->classCode = ti ? row.tiClass : row.classCode;
        if (row.codeName) thread->SetCodeName(row.codeName);
        if (row.revision) thread->SetRevision(row.revision);
        if (row.technology > 0) thread->technology = row.technology;
        if (row.package != -1) thread->packageCode = row.package;
        if (row.aam > 0) thread->cyclesPerAAM = row.aam;
        const char* revision = row.byDir1 == Revision::Dir1Of486    ? RevisionOf(kRevisionsOf486, dir1)
                               : row.byDir1 == Revision::Dir1Of6x86 ? RevisionOf(kRevisionsOf6x86, dir1)
                                                                    : nullptr;
        if (revision) thread->SetRevision(revision);
        return;
    }
}

void Cyrix_CPU_Infos::IdentifyWithoutDir(CCPUThread* thread) {
    thread->SetName("Cyrix Cx486SLC/DLC");
    thread->cyclesPerAAM = 17.0f;
    thread->classCode = 0x4000400;
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    const int width = driver ? driver->MeasureBusWidth() : -1;
    CCacheDescriptor* l1 = thread->FindCache(1, 3);
    if (!l1) return;
    if (l1->size != 8) {
        if (width == 32) {
            thread->SetName("Cyrix Cx486DLC");
            thread->packageCode = kSocket132;
        } else if (width == 16) {
            thread->SetName("Cyrix Cx486SLC");
        }
        return;
    }
    // Only the Texas Instruments parts have 8 KB on this generation; CCR0
    // bit 6 enables their clock doubling.
    const bool doubled = (ccr0 >> 6) & 1;
    if (width == 32) {
        thread->SetName(doubled ? "Texas Instruments Ti486SXL2" : "Texas Instruments Ti486SXL");
        thread->packageCode = kSocket132;
    } else if (width == 16) {
        thread->SetName(doubled ? "Texas Instruments Ti486SXLC2" : "Texas Instruments Ti486SXLC");
    } else {
        thread->SetName(doubled ? "Texas Instruments Ti486SXL2/SXLC2" : "Texas Instruments Ti486SXL/SXLC");
    }
    thread->SetCodeName("Potomac");
    thread->classCode = 0x4000405;
    texasInstruments = 1;
}

float Cyrix_CPU_Infos::GetMultiplier(CCPUThread*) {
    const int low = dir0 & 7;
    for (const RatioRow& row : kRatios)
        if (dir0 >= row.first && dir0 <= row.last && (dir0 & row.mask) == row.value) return row.multiplier;
    if (dir0 >= 0x28 && dir0 <= 0x37) return kM1[low];
    if (dir0 >= 0x40 && dir0 <= 0x4F && dir1 >= 0x30 && dir1 <= 0x4F) return kMediaGXEarly[low];
    if (dir0 >= 0x40 && dir0 <= 0x4F && dir1 >= 0x50 && dir1 != kUnread) return kMediaGXLate[low];
    if (dir0 >= 0x50 && dir0 <= 0x5F) return kM2[low];
    if (dir0 == kNoDirWritableCCR2) return 1.0f;
    if (dir0 != kNoDirFixedCCR2) return -1.0f;
    // The Ti486SXL doubles its clock while CCR0 bit 6 is set.
    uint8_t v = 0;
    if (!texasInstruments || !Read(kCCR0, &v)) return 1.0f;
    ccr0 = v;
    return (v >> 6) & 1 ? 2.0f : 1.0f;
}

void Cyrix_CPU_Infos::ReadCaches(CCPUThread* thread) {
    ReadDeviceId();
    if (thread->hasIdentificationInstruction && thread->maxStandardLeaf >= 2) {
        IdentificationRegisters r;
        QueryIdentificationLeaf(&r, 2);
        // Descriptor 0x80: the 16-KB unified cache of the MediaGX and
        // 6x86MX generations.
        if ((r.edx & 0xFF) == 0x80) {
            CCacheDescriptor* c = thread->FindOrAddCache(1, 3);
            c->size = 16;
            c->ways = 4;
            c->lineSize = 16;
        }
        return;
    }
    const int d = dir0;
    int size = -1, ways = -1;
    if (d <= 0x0B) {
        size = 1;
        ways = !texasInstruments && ((ccr0 >> 6) & 1) ? 1 : 2;
    } else if ((d >= 0x10 && d <= 0x17) || d == kNoDirWritableCCR2) {
        size = 2, ways = 2;
    } else if (d == 0x1A || d == 0x1B || d == 0x1F) {
        size = 8, ways = 4;
    } else if (d >= 0x20 && d <= 0x3F) {
        size = 16, ways = 4;
    } else if (d >= 0x50 && d <= 0x5F) {
        size = 64, ways = 4;
    } else if (d == kNoDirFixedCCR2) {
        CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
        const int probed = driver ? driver->MeasureCacheSize() : -1;
        size = probed < 1 ? 1 : probed > 8 ? 8 : probed;
        ways = size == 1 && ((ccr0 >> 6) & 1) ? 1 : 2;
    }
    if (size < 0) return;
    CCacheDescriptor* c = thread->FindOrAddCache(1, 3);
    c->size = size;
    c->ways = ways;
}
