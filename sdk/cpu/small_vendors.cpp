/*
 * Identifies processors of the smaller x86 makers and generic 386 and 486 parts, and fills in
 * their thread records. Factory functions return one object per maker or generation, used through
 * the common CCPUInfos interface. Where a maker has identification leaves, Initialize gathers raw
 * values first; Identify then turns family, model and maker-specific marks into name, class,
 * package and technology, mostly by table. Cache sizes and multipliers are largely fixed per part,
 * since few of these processors report them. The generic 386 and 486 classes also write back to
 * the thread's vendor object when the measured clock points to AMD.
 */
#include "sdk/cpu/small_vendors.h"

#include <cstring>

#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/cpu_vendors.h"
#include "sdk/cpu/fidvid.h"
#include "sdk/cpu/msr.h"
#include "sdk/driver/kmdriver.h"

namespace {

constexpr int Field(uint32_t word, int high, int low) { return RegisterField(word, high, low); }

constexpr int kSocket7 = 0x10004, kSocket168 = 0x1002A, kSocket132 = 0x10068, kQFP100 = 0x1006A;

// Reuses the entry for that level and type if there is one, so a later call overrides the size of
// an earlier one. Ways or line size left at -1 keep whatever the entry holds.
void SetCache(CCPUThread* t, int level, int type, int size, int ways = -1, int line = -1) {
    CCacheDescriptor* c = t->FindOrAddCache(level, type);
    c->size = size;
    if (ways != -1) c->ways = ways;
    if (line != -1) c->lineSize = line;
}

// ------------------------------------------------------------ Transmeta

constexpr uint32_t kTransmetaLeafBase = 0x80860000u;

// Crusoe parts by the revision word (bits 31:16 of the hardware revision);
// l2 0: any level-2 size, else only that size names the part.
struct CrusoeRow {
    int word;
    int middle;  // revision bits 15:8: 1 nonzero, 0 zero, -1 either
    int l2;      // KB
    const char* name;
    float technology;
};
// The first matching row ends the search, so within a revision the rows with a definite level-2
// size must precede the one with -1. That last row catches other sizes: it supplies the technology
// but, having no name, leaves the thread's name alone.
constexpr CrusoeRow kCrusoes[] = {
    // word    bits 15:8  l2   name                        technology
    {  0x0101, -1,        0,   "Transmeta Crusoë TM3200",  0.22f },
    {  0x0102, -1,        0,   "Transmeta Crusoë TM5400",  0.18f },
    {  0x0103, 1,         256, "Transmeta Crusoë TM5400",  0.18f },
    {  0x0103, 1,         512, "Transmeta Crusoë TM5600",  0.18f },
    {  0x0103, 1,         -1,  nullptr,                    0.18f },
    {  0x0103, 0,         256, "Transmeta Crusoë TM5500",  0.13f },
    {  0x0103, 0,         512, "Transmeta Crusoë TM5800",  0.13f },
    {  0x0103, 0,         -1,  nullptr,                    0.13f },
    {  0x0104, -1,        256, "Transmeta Crusoë TM5500",  0.13f },
    {  0x0104, -1,        512, "Transmeta Crusoë TM5800",  0.13f },
    {  0x0104, -1,        -1,  nullptr,                    0.13f },
    {  0x0105, -1,        256, "Transmeta Crusoë TM5500",  0.13f },
    {  0x0105, -1,        512, "Transmeta Crusoë TM5800",  0.13f },
    {  0x0105, -1,        -1,  nullptr,                    0.13f },
};

// ------------------------------------------------------------ Rise, DM&P

struct ModelRow {
    // A null code name, a technology of -1 or a class of 0 makes ApplyModelRows leave that
    // property of the thread untouched.
    int family, model;  // model -1: any
    const char* name;
    const char* codeName = nullptr;
    float technology = -1.0f;
    CPU_CLASS classCode = 0;
};
constexpr ModelRow kRiseModels[] = {
    // fam model  name            code name  tech    class
    {  5,  0,     "Rise mP6",     "Kirin",   0.25f,  0x80000001 },
    {  5,  2,     "Rise mP6",     "Lynx",    0.18f,  0x80000001 },
    {  5,  8,     "Rise mP6-II",  nullptr,   0.25f,  0x80000001 },
    {  5,  9,     "Rise mP6-II",  nullptr,   0.18f,  0x80000001 },
};
// The rows for any model stand before the specific ones, because a later match overrides an
// earlier one. Family 5 model 2 is first named "DM&P Vortex86" and then "DM&P Vortex86 DX".
constexpr ModelRow kVortexModels[] = {
    // fam model  name                  code name  tech    class
    {  5,  -1,    "DM&P Vortex86" },
    {  5,  2,     "DM&P Vortex86 DX" },
    {  5,  8,     "DM&P Vortex86 MX" },
    {  6,  -1,    "DM&P Vortex86" },
    {  6,  1,     "DM&P Vortex86 DX3",  nullptr,   0.04f,  0x20000005 },
};

// Goes through the whole table without stopping at a match, so the last fitting row decides each
// property it sets. With no match the thread stays as the caller prepared it.
template <int N>
void ApplyModelRows(CCPUThread* t, const ModelRow (&rows)[N]) {
    for (const ModelRow& r : rows) {
        if (r.family != t->baseFamily || (r.model != -1 && r.model != t->baseModel)) continue;
        t->SetName(r.name);
        if (r.codeName) t->SetCodeName(r.codeName);
        if (r.technology > 0) t->technology = r.technology;
        if (r.classCode) t->classCode = r.classCode;
    }
}

// The signature the Vortex86 north bridge keeps in register 0x90 of
// 0:0.0: the bytes "DMP" and the generation digit.
constexpr uint32_t kDMP1 = 0x31504D44, kDMP2 = 0x32504D44, kDMP3 = 0x33504D44, kDMP6 = 0x36504D44;
// The signature is compared as a dword with its lowest byte first: 0x31504D44 holds 44, 4D, 50,
// 31, which reads "DMP1".
struct VortexSignature {
    uint32_t signature;
    const char* name;
};
// kDMP6 has no row, so a part with that signature keeps the name from the model table; the
// signature only affects its caches.
constexpr VortexSignature kVortexSignatures[] = {
    {kDMP1, "DM&P Vortex86 SX"},
    {kDMP2, "DM&P Vortex86 DX"},
    {kDMP3, "DM&P Vortex86 MX"},
};

bool IsVortexDX3(const CCPUThread* t) { return t->baseFamily == 6 && t->baseModel == 1; }

// 0 when there is no PCI interface or the read fails.
uint32_t VortexSignatureOf() {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    uint32_t v = 0;
    // The 0 returned here equals none of the signatures, so callers need no separate check for
    // failure.
    if (!pci || !pci->ReadConfigDword(0, 0, 0, 0x90, &v)) return 0;
    return v;
}

// ------------------------------------------------------------ IBM

struct IBMRow {
    int generation;
    int probe;  // -1: any answer
    const char* name;
    CPU_CLASS classCode;
    float technology;
};
// The first match wins. The 486 row that accepts any probe must stay last, or it would hide the
// 486SLC2 and 486BL3.
constexpr IBMRow kIBMParts[] = {
    // gen  probe  name           class       tech
    {  386, -1,    "IBM 386SLC",  0x82000001, 1.2f },
    {  486, 2,     "IBM 486SLC2", 0x82000002, 0.7f },
    {  486, 3,     "IBM 486BL3",  0x82000002, 0.7f },
    {  486, -1,    "IBM 486SLC",  0x82000002, 0.7f },
};

// The clock of a processor without a time-stamp counter, in whole MHz;
// -1 when it cannot be measured.
int RoundedClock(CCPUThread* t) {
    // Adding 0.5 before the cut rounds to the nearest MHz: 39.7 becomes 40. The -1 for a failed
    // measurement lies below the clock limits tested by the 386 and 486 classes.
    const float mhz = t->MeasureTSCClock();
    return mhz > 0 ? static_cast<int>(mhz + 0.5f) : -1;
}

constexpr CPU_CLASS kAMDMark = CPU_CLASS_AMD;  // the AMD clock grades set the vendor byte

}  // namespace

CCPUInfos* NewTransmetaCPUInfos() { return new Transmeta_CPU_Infos; }
CCPUInfos* NewUMCCPUInfos() { return new UMC_CPU_Infos; }
CCPUInfos* NewNexGenCPUInfos(int fpu) { return new NexGen_CPU_Infos(fpu); }
CCPUInfos* NewRiseCPUInfos() { return new Rise_CPU_Infos; }
CCPUInfos* NewDMPCPUInfos() { return new DMP_CPU_Infos; }
CCPUInfos* NewIBMCPUInfos(int generation, int count) { return new IBM_CPU_Infos(generation, count); }

// Only 386 and 486 have a class here, so callers must expect null for other generations.
CCPUInfos* NewLegacyFamilyInfos(int generation, int fpu) {
    if (generation == 386) return new CCPUInfos_386(fpu);
    if (generation == 486) return new CCPUInfos_486(fpu);
    return nullptr;
}

// ------------------------------------------------------------ Transmeta

Transmeta_CPU_Infos::Transmeta_CPU_Infos() : CCPUInfos(LEVEL_VENDOR, CPU_CLASS_TRANSMETA) {}

void Transmeta_CPU_Infos::Initialize(CCPUThread* thread) {
    IdentificationRegisters r;
    // The highest extended leaf is checked before each use, because a leaf beyond it does not
    // return meaningful data.
    if (thread->maxExtendedLeaf >= 0x80000001u) {
        QueryIdentificationLeaf(&r, static_cast<int>(0x80000001u));
        thread->family = Field(r.eax, 11, 8);
        thread->model = Field(r.eax, 7, 4);
        thread->stepping = Field(r.eax, 3, 0);
    }
    if (thread->maxExtendedLeaf >= 0x80000004u) {
        // Three leaves of 16 bytes make 48 characters, and one more byte holds the terminator.
        char brand[49];
        ReadBrandString(brand);
        thread->SetBrandString(brand);
    }
    QueryIdentificationLeaf(&r, static_cast<int>(kTransmetaLeafBase));
    // A processor with this leaf range answers with the highest leaf in it. Anything below the
    // base means the range is absent and is stored as 0, which also skips the revision query that
    // follows.
    highestTransmetaLeaf = r.eax >= kTransmetaLeafBase ? r.eax : 0;
    if (highestTransmetaLeaf > kTransmetaLeafBase) {
        QueryIdentificationLeaf(&r, static_cast<int>(kTransmetaLeafBase + 1));
        hardwareRevision = static_cast<int>(r.ebx);
    }
}

void Transmeta_CPU_Infos::ReadCaches(CCPUThread* thread) {
    ReadExtendedL1Caches(thread);
    ReadExtendedL2Cache(thread, kL2WaysCommon);
}

// Needs hardwareRevision from Initialize and, for most Crusoe rows, the level-2 size. Revision
// 0x01030200 has word 0x0103 and nonzero bits 15:8; with 512 KB that selects the TM5600 at 0.18. A
// family other than 5 or 15 changes nothing.
void Transmeta_CPU_Infos::Identify(CCPUThread* thread) {
    if (thread->baseFamily == 15) {
        thread->SetName("Transmeta Efficeon TM8000");
        thread->SetCodeName("Astro");
        thread->technology = thread->baseModel == 3 ? 0.09f : 0.13f;
        thread->packageCode = 0x10032;
        thread->classCode = 0x10000002;
        return;
    }
    if (thread->baseFamily != 5) return;
    thread->packageCode = 0x10012;
    thread->classCode = 0x10000001;
    // The cast to unsigned comes before the shift so that a set top bit is not spread into the
    // word.
    const int word = static_cast<int>(static_cast<uint32_t>(hardwareRevision) >> 16);
    const int middle = Field(static_cast<uint32_t>(hardwareRevision), 15, 8) != 0 ? 1 : 0;
    const int l2 = thread->GetL2CacheSize();
    for (const CrusoeRow& row : kCrusoes) {
        // A revision of -1 means it was never read. No row may match then, and the package and
        // class set above remain the only result.
        if (hardwareRevision == -1 || row.word != word || (row.middle != -1 && row.middle != middle)) continue;
        // Rows with 0 and rows with -1 both skip the size test; only a positive size must be
        // equal.
        if (row.l2 > 0 && row.l2 != l2) continue;
        if (row.name) thread->SetName(row.name);
        thread->technology = row.technology;
        return;
    }
}

void Transmeta_CPU_Infos::DumpLeaves(CDiagnosticWriter* writer) {
    // When the range is absent the upper end is 0 and so lies below the start.
    DumpLeafRange(writer, kTransmetaLeafBase, highestTransmetaLeaf);
}

// ------------------------------------------------------------ UMC

UMC_CPU_Infos::UMC_CPU_Infos() : CCPUInfos(LEVEL_VENDOR, CPU_CLASS_UMC) {}

void UMC_CPU_Infos::Identify(CCPUThread* thread) {
    // A general name goes in first, so families and models not covered below still have one.
    thread->SetName("UMC Processor");
    if (thread->baseFamily != 4) return;
    thread->cyclesPerAAM = 12.0f;
    thread->packageCode = kSocket168;
    if (thread->baseModel == 2) {
        thread->SetName("UMC U5S");
        thread->classCode = 0x40000001;
        thread->technology = 0.6f;
    } else if (thread->baseModel == 3) {
        thread->SetName("UMC U486DX2");
        thread->classCode = 0x40000002;
        thread->technology = 0.6f;
    }
}

void UMC_CPU_Infos::ReadCaches(CCPUThread* thread) {
    // One level-1 entry of type 3, in contrast to NexGen and Rise, which get separate entries of
    // types 1 and 2.
    if (thread->baseFamily == 4) SetCache(thread, 1, 3, 8, 4);
}

// ------------------------------------------------------------ NexGen

NexGen_CPU_Infos::NexGen_CPU_Infos(int fpu) : CCPUInfos(LEVEL_VENDOR, CPU_CLASS_NEXGEN), fpu(fpu) {}

void NexGen_CPU_Infos::Identify(CCPUThread* thread) {
    if (thread->baseFamily != 5) return;
    // The constructor's fpu value decides the name: exactly 1 adds the Nx587, and other values
    // name the processor alone.
    thread->SetName(fpu == 1 ? "NexGen Nx586 + Nx587" : "NexGen Nx586");
    thread->technology = 0.5f;
    thread->classCode = 0x81000001;
    thread->packageCode = 0x10069;
    thread->cyclesPerAAM = 12.0f;
}

// The ratio is a constant of the family and is not read from the hardware; -1 marks it as unknown
// for other families.
float NexGen_CPU_Infos::GetMultiplier(CCPUThread* thread) { return thread->baseFamily == 5 ? 2.0f : -1.0f; }

void NexGen_CPU_Infos::ReadCaches(CCPUThread* thread) {
    if (thread->baseFamily != 5) return;
    SetCache(thread, 1, 2, 16, 4, 32);
    SetCache(thread, 1, 1, 16, 4, 32);
}

// ------------------------------------------------------------ Rise

Rise_CPU_Infos::Rise_CPU_Infos() : CCPUInfos(LEVEL_VENDOR, CPU_CLASS_RISE) {}

void Rise_CPU_Infos::Identify(CCPUThread* thread) {
    thread->SetName("Rise Processor");
    // The general class is set before the table is applied, because a matching row replaces it
    // with a more exact one. In the other order the exact class would be lost.
    thread->classCode = CPU_CLASS_RISE;
    if (thread->baseFamily != 5) return;
    thread->packageCode = kSocket7;
    ApplyModelRows(thread, kRiseModels);
}

void Rise_CPU_Infos::ReadCaches(CCPUThread* thread) {
    // Only models 0 and 2, the mP6 rows of the table, get cache entries here. Models 8 and 9 pass
    // without any.
    if (thread->baseFamily != 5 || (thread->baseModel != 0 && thread->baseModel != 2)) return;
    SetCache(thread, 1, 2, 8, 2);
    SetCache(thread, 1, 1, 8, 2);
}

// ------------------------------------------------------------ DM&P

DMP_CPU_Infos::DMP_CPU_Infos() : CCPUInfos(LEVEL_VENDOR, CPU_CLASS_DMP) {}

void DMP_CPU_Infos::Initialize(CCPUThread* thread) {
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, 1);
    // Bits 31:24 of EBX in leaf 1 carry the initial APIC id.
    thread->apicId = Field(r.ebx, 31, 24);
    if (thread->maxExtendedLeaf >= 0x80000004u) {
        char brand[49];
        ReadBrandString(brand);
        // Brand strings may be padded with spaces in front, so the text starts at the first other
        // character. The loop stops at the terminator even if the string is all spaces.
        const char* text = brand;
        while (*text == ' ') ++text;
        thread->SetBrandString(text);
    }
    if (IsVortexDX3(thread)) thread->ratedBusClock = 100;
}

// Goes from weak to strong evidence: the model table names the part, then a known north bridge
// signature overrides that name. A family 5 model 2 part with kDMP1 is therefore called SX in the
// end, not DX.
void DMP_CPU_Infos::Identify(CCPUThread* thread) {
    ApplyModelRows(thread, kVortexModels);
    if (IsVortexDX3(thread)) {
        thread->SetRevision("A9126");
        thread->packageCode = 0x1005B;
        // Equal counts describe two cores with one logical processor each.
        thread->coresPerPackage = thread->logicalPerPackage = 2;
    }
    const uint32_t signature = VortexSignatureOf();
    for (const VortexSignature& s : kVortexSignatures)
        if (s.signature == signature) thread->SetName(s.name);
}

// Sets 16 for both level-1 caches as a default and then, for kDMP6, overwrites the same two
// entries with 32 and 8 ways. The order matters, as the defaults would otherwise replace the
// larger sizes. A level-2 entry exists only for kDMP2 and kDMP6.
void DMP_CPU_Infos::ReadCaches(CCPUThread* thread) {
    SetCache(thread, 1, 2, 16);
    SetCache(thread, 1, 1, 16);
    const uint32_t signature = VortexSignatureOf();
    if (signature == kDMP6) {
        SetCache(thread, 1, 2, 32, 8);
        SetCache(thread, 1, 1, 32, 8);
    }
    if (signature == kDMP2 || signature == kDMP6) SetCache(thread, 2, 3, 512, 4);
}

// Nothing is measured: the DX3 gets the same 100 MHz that Initialize stores as its rated bus
// clock, and other parts report -1 for unknown.
float DMP_CPU_Infos::MeasureBusClock(CCPUThread* thread) { return IsVortexDX3(thread) ? 100.0f : -1.0f; }

// ------------------------------------------------------------ IBM

IBM_CPU_Infos::IBM_CPU_Infos(int generation, int probe)
    : CCPUInfos(LEVEL_VENDOR, CPU_CLASS_IBM), generation(generation), probe(probe) {}

// Relies on the generation and probe answer given to the constructor, not on family and model.
// Generation 486 with probe 3 is the 486BL3, and with probe 0 the 486SLC. Without a matching row
// the general name and class stay.
void IBM_CPU_Infos::Identify(CCPUThread* thread) {
    thread->SetName("IBM Processor");
    thread->classCode = CPU_CLASS_IBM;
    for (const IBMRow& row : kIBMParts) {
        if (row.generation != generation || (row.probe != -1 && row.probe != probe)) continue;
        thread->SetName(row.name);
        thread->classCode = row.classCode;
        thread->technology = row.technology;
        thread->cyclesPerAAM = 17.0f;
        return;
    }
}

float IBM_CPU_Infos::GetMultiplier(CCPUThread* thread) {
    // Leaves out the 386SLC and 486SLC, so the register is requested only for probe answers of 2
    // and above.
    if (generation != 486 || probe < 2) return -1.0f;
    // The clock-multiplier field of the 486SLC2 and 486BL3 control register.
    MSR_Register* control = thread->GetMSR(0x1002);
    if (!control) return -1.0f;
    // A low dword of 0x03000000 gives field 3 and so a multiplier of 2. After a failed read the
    // dword is all ones, the field is 7, and the default reports the multiplier as unknown.
    switch (Field(control->low, 26, 24)) {
        case 0: return 1.0f;
        case 3: return 2.0f;
        case 4: return 3.0f;
        default: return -1.0f;
    }
}

void IBM_CPU_Infos::ReadCaches(CCPUThread* thread) { SetCache(thread, 1, 3, generation == 386 ? 8 : 16); }

// ------------------------------------------------------------ 386 and 486 classes

CCPUInfos_386::CCPUInfos_386(int fpu) : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_GENERIC_386), fpu(fpu) {}

void CCPUInfos_386::Identify(CCPUThread* thread) {
    thread->SetName("80386");
    thread->cyclesPerAAM = 17.0f;
    // AMD sold the only 386 parts rated at 40 MHz.
    CCPUInfos* vendor = thread->GetVendorInfos();
    // The limit of 38 leaves room for measuring error below 40 MHz. The mark goes into the vendor
    // object, so code that asks it for the maker later sees AMD as well.
    if (vendor && RoundedClock(thread) >= 38) vendor->classCode = kAMDMark;
    const bool amd = vendor && (vendor->classCode & kAMDMark);
    if (CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver()) {
        // The 386DX has a 32-bit data bus and the 386SX a 16-bit one, which tells them apart
        // without an identification instruction. With no driver or another width, the plain name
        // stays and no package is set.
        const int width = driver->MeasureBusWidth();
        if (width == 32) {
            thread->SetName(amd ? "AMD Am386DX" : "80386DX");
            if (amd) thread->classCode = 0x2000102;
            thread->packageCode = kSocket132;
        } else if (width == 16) {
            thread->SetName(amd ? "AMD Am386SX" : "80386SX");
            if (amd) thread->classCode = 0x2000101;
            thread->packageCode = kQFP100;
        }
    }
    // Must follow the naming above, because it extends whatever name was chosen there.
    if (fpu == 1) AppendFormatString(thread->name, sizeof thread->name, " w/ Coprocessor");
}

CCPUInfos_486::CCPUInfos_486(int fpu) : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_GENERIC_486), fpu(fpu) {}

// Combines two findings: the measured clock tells whether the core is doubled and whether AMD made
// it, and fpu chooses between DX and SX. With a coprocessor, 80 MHz yields "AMD Am486DX2" and 40
// MHz "AMD Am486DX"; 66 MHz without one yields "80486SX2". Without a vendor object no clock is
// taken, and the part counts as not doubled.
void CCPUInfos_486::Identify(CCPUThread* thread) {
    thread->SetName("80486");
    thread->cyclesPerAAM = 15.0f;
    thread->packageCode = kSocket168;
    bool doubled = false;
    if (CCPUInfos* vendor = thread->GetVendorInfos()) {
        // 80 and 40 MHz were AMD's grades; 66 MHz a clock-doubled 33.
        const int mhz = RoundedClock(thread);
        // Each window allows 2 MHz of error around the rated clock. A clock outside all three, or
        // a failed measurement at -1, changes neither the maker nor the doubling.
        if (mhz >= 78 && mhz <= 82) {
            vendor->classCode = kAMDMark;
            doubled = true;
        } else if (mhz >= 64 && mhz <= 68) {
            doubled = true;
        } else if (mhz >= 38 && mhz <= 42) {
            vendor->classCode = kAMDMark;
        }
        // Also true when the vendor object carried the mark before this call, so the AMD name does
        // not depend on the clock alone.
        if (vendor->classCode & kAMDMark) {
            thread->SetName("AMD Am486");
            thread->classCode = 0x2000200;
        }
    }
    const char* suffix = fpu == 1 ? (doubled ? "DX2" : "DX") : (doubled ? "SX2" : "SX");
    // The suffix is appended last, since SetName would replace it together with the base name.
    AppendFormatString(thread->name, sizeof thread->name, "%s", suffix);
}

void CCPUInfos_486::ReadCaches(CCPUThread* thread) { SetCache(thread, 1, 3, 8, 4); }
