/*
 * Identifies one logical processor and answers for its clocks, counts, caches and registers. The
 * common path reads the identification leaves into members, runs the feature tests, picks a vendor
 * object by the vendor string and last widens the package part of the APIC id. Up to three level
 * objects (third, family, vendor) then answer queries, the most specific first, each handed this
 * record so that it can use its members. Identification has to run on the processor being
 * described, since the instruction reports on the one that executes it. The ARM and Itanium
 * variants replace only the identification source, with registry values and driver-read registers.
 */
#include "sdk/cpu/cpu_thread.h"

#include <initializer_list>

#include <cstring>

#include "platform/win32/windows.h"
#include "sdk/core/iospace.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_infos.h"
#include "sdk/cpu/cpu_vendors.h"
#include "sdk/cpu/legacy_probes.h"
#include "sdk/cpu/msr.h"
#include "sdk/driver/kmdriver.h"

namespace {

// The number of bits that hold the values 0 .. n - 1 (0 for n <= 1).
int BitsFor(int n) {
    // Finds the smallest width whose range covers n: for n = 6 it passes 1, 2 and 4 and stops at
    // 8, giving 3; for n = 16 it gives 4. The bound of 31 keeps the shift within a signed int.
    int bits = 0;
    while (bits < 31 && (1 << bits) < n) ++bits;
    return bits;
}

// Null becomes an empty text. The "%s" format keeps a percent sign in the text from being taken as
// a format.
void CopyText(char* dest, int size, const char* text) { FormatString(dest, size, "%s", text ? text : ""); }

// Table creators take no argument, so this wrapper supplies the probed FPU code.
CCPUInfos* NewNexGenWithProbedFPU() { return NewNexGenCPUInfos(ProbeFPU()); }

// The vendor-level object by the vendor string (compared whole). A row
// without a creator names the processor only.
struct VendorRow {
    // Trailing and inner spaces count, because the comparison covers the whole string.
    const char* vendor;  // the 12 characters of leaf 0
    const char* name;
    // Null for a row that only names the processor; the record then has no vendor object.
    CCPUInfos* (*create)();
};

const VendorRow kVendors[] = {
    // vendor           name                                  creator
    {"GenuineIntel",  "Intel Processor",                    NewIntelCPUInfos},
    {"GenuineIotel",  "Intel Processor",                    NewIntelCPUInfos},  // a known corrupt string
    {"AuthenticAMD",  "AMD Processor",                      NewAMDCPUInfos},
    {"HygonGenuine",  "HygonGenuine Processor",             NewHygonCPUInfos},
    {"CyrixInstead",  "Cyrix Processor",                    NewCyrixCPUInfos},
    {"CentaurHauls",  "VIA Processor",                      NewVIACPUInfos},
    {"GenuineTMx86",  "Transmeta Processor",                NewTransmetaCPUInfos},
    {"UMC UMC UMC ",  "UMC Processor",                      NewUMCCPUInfos},
    {"NexGenDriven",  "NexGen Processor",                   NewNexGenWithProbedFPU},
    {"RiseRiseRise",  "Rise Processor",                     NewRiseCPUInfos},
    {"SiS SiS SiS ",  "SiS Processor",                      nullptr},
    {"Geode by NSC",  "National Semiconductor Processor",   NewCyrixCPUInfos},
    {"Vortex86 SoC",  "DM&P Processor",                     NewDMPCPUInfos},
};

// A registry value of at most `size` bytes into `dest` (kept terminated);
// false when it cannot be read, leaving `dest` unchanged.
bool ReadRegistryText(HKEY key, const char* value, char* dest, DWORD size) {
    char buffer[256] = {};
    // One byte of the buffer stays free for the terminator. A value longer than this length makes
    // the query fail instead of being cut.
    DWORD length = size < sizeof buffer ? size : sizeof buffer - 1;
    if (RegQueryValueExA(key, value, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &length) != ERROR_SUCCESS)
        return false;
    // Registry texts may be stored without a terminator, so one is set after the bytes actually
    // returned.
    buffer[length < sizeof buffer ? length : sizeof buffer - 1] = '\0';
    FormatString(dest, static_cast<int>(size), "%s", buffer);
    return true;
}

// A REG_DWORD value; false for any other type or size, so that a text's
// bytes are never taken for a number.
bool ReadRegistryDword(HKEY key, const char* value, uint32_t* out) {
    DWORD v = 0, length = sizeof v, type = REG_NONE;
    // Unlike the text reader, this one asks for the type, which the check below needs.
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(&v), &length) != ERROR_SUCCESS)
        return false;
    if (type != REG_DWORD || length != sizeof v) return false;
    *out = v;
    return true;
}

// A count the system keeps as an environment variable: a decimal text
// (REG_SZ, as the system's environment stores it), or a REG_DWORD.
bool ReadRegistryCount(HKEY key, const char* value, uint32_t* out) {
    // A value stored as text fails the type check here and falls through to the decimal reading.
    if (ReadRegistryDword(key, value, out)) return true;
    char text[16] = {};
    if (!ReadRegistryText(key, value, text, sizeof text)) return false;
    uint32_t n = 0;
    int digits = 0;
    // Stops at the first character that is not a digit; "12" gives 1, then 1 * 10 + 2 = 12. Nine
    // digits at most keep n at or below 999999999, so it cannot overflow 32 bits.
    for (const char* p = text; *p >= '0' && *p <= '9' && digits < 9; ++p, ++digits) n = n * 10 + uint32_t(*p - '0');
    // An empty text, or one that starts with a sign, a space or a letter, is no count; the
    // caller's value stays as it was.
    if (digits == 0) return false;
    *out = n;
    return true;
}

}  // namespace

CCPUThread::CCPUThread()
    : msrCache(new CTList<MSR_Register>),
      cacheList(new CTList<CCacheDescriptor>),
      idleCounter(new CCounter),
      kernelCounter(new CCounter),
      userCounter(new CCounter) {
    CopyText(name, sizeof name, "Unknown Processor");
    clockSensor = new CClockSpeedSensor(0);
    effectiveClockSensor = new CEffectiveClockSensor(0);
    // Both sensors are handed to the root here, and the destructor does not delete them.
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    root->AddSensor(clockSensor);
    root->AddSensor(effectiveClockSensor);
}

CCPUThread::~CCPUThread() {
    // DeleteAll frees the entries and the next line the list object itself; the MSR list below
    // needs the same two steps.
    cacheList->DeleteAll();
    delete cacheList;
    msrCache->DeleteAll();
    delete msrCache;
    delete vendorInfos;
    delete familyInfos;
    delete thirdInfos;
    delete idleCounter;
    delete kernelCounter;
    delete userCounter;
}

// Returns 1 on every path, so the result does not tell whether a vendor was recognised;
// vendorString and the installed levels do.
int CCPUThread::Identify() {
    hasIdentificationInstruction = HasIdentificationInstruction();
    if (!hasIdentificationInstruction) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ,
                          &key) == ERROR_SUCCESS) {
            ReadRegistryText(key, "VendorIdentifier", vendorString, 128);
            RegCloseKey(key);
        }
        // Only the results 386 and 486 lead to level objects; with any other the record keeps its
        // defaults.
        const int generation = ProbeProcessorGeneration();
        const int fpu = ProbeFPU();
        // Codes other than 0, 1 and 3 leave hasFPU at its earlier value, though the raw code still
        // goes to the objects created below.
        if (fpu == 1) hasFPU = 1;
        if (fpu == 0 || fpu == 3) hasFPU = 0;
        int count = 0;
        if (generation == 386) {
            if (ProbeNexGenDivision() == 1) {
                InstallVendorInfos(NewNexGenCPUInfos(fpu));
            } else {
                InstallVendorInfos(new CCPUInfos(CCPUInfos::LEVEL_VENDOR, 0));
                InstallFamilyInfos(NewLegacyFamilyInfos(386, fpu));
            }
        } else if (generation == 486) {
            // The probes run in order and the first that answers 1 decides: the IBM registers are
            // tried only after the Cyrix division test has failed. The count they fill in is
            // passed on to the IBM object.
            if (ProbeCyrixDivision() == 1) {
                InstallVendorInfos(NewCyrixCPUInfos());
            } else if (ProbeIBMRegisters(&count) == 1) {
                InstallVendorInfos(NewIBMCPUInfos(486, count));
            } else {
                // With no maker recognised, a plain vendor-level object holds the slot and the
                // generation alone selects the family object.
                InstallVendorInfos(new CCPUInfos(CCPUInfos::LEVEL_VENDOR, 0));
                InstallFamilyInfos(NewLegacyFamilyInfos(486, fpu));
            }
        }
        return 1;
    }

    IdentificationRegisters r;
    maxStandardLeaf = static_cast<uint32_t>(QueryIdentificationLeaf(&r, 0));
    // The vendor text is spread over EBX, EDX, ECX in that order: "Genu", "ineI", "ntel". Copying
    // in register-name order would scramble it and no table row would match.
    std::memcpy(vendorString, &r.ebx, 4);
    std::memcpy(vendorString + 4, &r.edx, 4);
    std::memcpy(vendorString + 8, &r.ecx, 4);
    vendorString[12] = '\0';

    if (maxStandardLeaf >= 1) {
        QueryIdentificationLeaf(&r, 1);
        hasFPU = r.edx & 1;
        hasTSC = (r.edx >> 4) & 1;
        if (hasTSC) {
            tscTimer = new CTSCCounter;
            // The clock is in MHz and the counter wants ticks per second: 3000.0 becomes
            // 3000000000.
            const float clock = MeasureTSCClock();
            // A failed measurement leaves the counter's rate unknown rather
            // than a negative number of ticks per second.
            if (clock > 0) tscTimer->frequency = static_cast<int64_t>(clock * 1000000.0);
            // The counter is registered even when its rate is unknown; it is not deleted by this
            // class's destructor.
            ZARVOSDK::GetInstance()->GetTimers()->Add(tscTimer);
        }
        // These are the base fields only, without the extended family and model. EAX = 0x000506E3
        // gives family 6, model 14, stepping 3, and the signature below keeps the low 12 bits,
        // 0x6E3.
        baseFamily = static_cast<int>((r.eax >> 8) & 0xF);
        baseModel = static_cast<int>((r.eax >> 4) & 0xF);
        stepping = static_cast<int>(r.eax & 0xF);
        leaf1Ebx = r.ebx;
        leaf1Ecx = r.ecx;
        leaf1Edx = r.edx;
        hasAPIC = (r.edx >> 9) & 1;
        hasMSR = (r.edx >> 5) & 1;
        signature = static_cast<int>(r.eax & 0xFFF);
    }

    // The answer is kept unsigned: as a signed int, extended leaf numbers are negative and the
    // range comparisons would go wrong. A processor without extended leaves returns a value below
    // 0x80000001 and skips the block.
    maxExtendedLeaf = static_cast<uint32_t>(QueryIdentificationLeaf(&r, static_cast<int>(0x80000000u)));
    if (maxExtendedLeaf >= 0x80000001u) {
        QueryIdentificationLeaf(&r, static_cast<int>(0x80000001u));
        extLeaf1Ebx = r.ebx;
        extLeaf1Ecx = r.ecx;
        extLeaf1Edx = r.edx;
        noExecute = (r.edx >> 20) & 1;
    }

    RunFeatureTests();
    // Depends on hasAPIC and baseFamily, so it has to follow the reading of leaf 1.
    SetupLocalAPIC();

    for (const VendorRow& row : kVendors) {
        if (std::strcmp(vendorString, row.vendor) != 0) continue;
        // The general name is set before the object is installed, so a more exact name set during
        // installation is not overwritten.
        SetName(row.name);
        if (row.create) InstallVendorInfos(row.create());
        // Runs after installation because it only raises apicPackageShift above what is already
        // there.
        ReadTopologyLeaves();
        return 1;
    }
    // No level object is installed for an unlisted vendor: the level queries then give -1.0, and
    // the core and logical counts fall back to the record's own members.
    FormatString(name, sizeof name, "%s Processor", vendorString);
    ReadTopologyLeaves();
    return 1;
}

// The APIC id and the width of its below-package part, from the leaves that
// every maker's recent parts answer, whatever object knows the family: the
// extended topology leaves (0x1F, then 0xB: the full 32-bit id and the shift
// of each level, the last one below the package), else AMD's 0x80000008
// (the core-id size, or the core count), else leaf 1's logical count. The
// family objects' own counts stay; a package wider than they say wins.
void CCPUThread::ReadTopologyLeaves() {
    IdentificationRegisters r;
    // -1 means that no source has answered yet; each later source is tried only while it holds.
    int shift = -1;
    for (uint32_t leaf : {0x1Fu, 0xBu}) {
        if (maxStandardLeaf < leaf) continue;
        QueryIdentificationSubleaf(&r, static_cast<int>(leaf), 0);
        // A leaf within the supported range can still be empty: zero EBX or a first level of type
        // 0. Leaf 0x1F then gives way to 0xB.
        if (r.ebx == 0 || ((r.ecx >> 8) & 0xFF) == 0) continue;  // no levels
        // Clearing the top bit keeps the id non-negative in a signed int.
        apicId = static_cast<int>(r.edx & 0x7FFFFFFF);
        // Each valid level overwrites the shift, so the last one stays. With shifts of 1 for
        // threads and 4 for cores the result is 4, and ids 0 to 15 share a package. Type 0 ends
        // the list, and the bound of 8 ends the loop in any case.
        for (int level = 0; level < 8; ++level) {
            QueryIdentificationSubleaf(&r, static_cast<int>(leaf), level);
            if (((r.ecx >> 8) & 0xFF) == 0) break;
            shift = static_cast<int>(r.eax & 0x1F);
        }
        break;
    }
    if (shift < 0 && maxExtendedLeaf >= 0x80000008u && std::strcmp(vendorString, "GenuineIntel") != 0) {
        QueryIdentificationLeaf(&r, static_cast<int>(0x80000008u));
        const int sizeBits = static_cast<int>((r.ecx >> 12) & 0xF);
        // A size field of 4 is used as it is. When it is 0, the core count, stored less one, is
        // used: a field of 5 means 6 cores and so 3 bits.
        shift = sizeBits ? sizeBits : BitsFor(static_cast<int>(r.ecx & 0xFF) + 1);
    }
    // Bit 28 of EDX says that the logical count in EBX bits 16 to 23 is valid; a count of 16 gives
    // 4 bits.
    if (shift < 0 && ((leaf1Edx >> 28) & 1)) shift = BitsFor(static_cast<int>((leaf1Ebx >> 16) & 0xFF));
    // Only ever widens the package part, and the upper limit keeps shifts by this value within a
    // 32-bit id.
    if (shift > apicPackageShift && shift < 31) apicPackageShift = shift;
}

void CCPUThread::SetupLocalAPIC() {
    // Register 0x1B is read only from family 6 upward, on processors that report an APIC.
    if (!hasAPIC || baseFamily <= 5) return;
    MSR_Register* base = GetMSR(0x1B);
    // Bit 11 is the global enable; with the APIC off, or the register unreadable, no window is
    // made.
    if (!base || !(base->low & (1u << 11))) return;
    // In x2APIC mode the registers are reached through MSRs and not through memory, so mapping a
    // window would serve nothing.
    if (base->low & (1u << 10)) {
        x2apicMode = 1;
        return;
    }
    // Drops the flag bits below the page boundary: 0xFEE00900 gives 0xFEE00000.
    const uint32_t address = base->low & 0xFFFFF000u;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    // Processors usually report the same base, so a window the root already holds is reused. A new
    // one is added to the root's list and the destructor here leaves it alone.
    apicWindow = root->FindIOSpace(0, static_cast<int>(address), IOSPACE_MEMORY);
    if (!apicWindow) {
        apicWindow = new CMemoryIOSpace(0, address, 4096);
        root->GetIOSpaces()->Add(apicWindow);
    }
}

void CCPUThread::Update() {}

// Passes Release on to the levels that exist but keeps the objects; the destructor deletes them.
void CCPUThread::Release() {
    if (vendorInfos) vendorInfos->Release();
    if (familyInfos) familyInfos->Release();
    if (thirdInfos) thirdInfos->Release();
}

// Puts an object into its slot, replacing and deleting the one before. A null object or one of the
// wrong level returns 0 with the slot unchanged, and the object is then not taken over.
int CCPUThread::Install(CCPUInfos* infos, int level, CCPUInfos** slot) {
    if (!infos || infos->level != level) return 0;
    // The latest installation sets the class code, so a family object's code replaces that of the
    // vendor object installed before it.
    classCode = infos->classCode;
    // The same object is never installed twice; were it, deleting "the one
    // before" would delete the object being installed.
    if (*slot != infos) delete *slot;
    *slot = infos;
    // The slot is filled before these three calls, so queries the object makes through the record
    // already reach it.
    infos->Initialize(this);
    infos->ReadCaches(this);
    infos->Identify(this);
    return 1;
}

int CCPUThread::InstallVendorInfos(CCPUInfos* infos) { return Install(infos, CCPUInfos::LEVEL_VENDOR, &vendorInfos); }
int CCPUThread::InstallFamilyInfos(CCPUInfos* infos) { return Install(infos, CCPUInfos::LEVEL_FAMILY, &familyInfos); }

// Fills `out` from the most specific level to the most general and skips empty slots; only the
// first n entries are set.
int CCPUThread::Levels(CCPUInfos* out[3]) const {
    int n = 0;
    for (CCPUInfos* level : {thirdInfos, familyInfos, vendorInfos})
        if (level) out[n++] = level;
    return n;
}

// Asks each level in turn until one gives a positive value. With -1.0 from the family object and
// 12.5 from the vendor object the answer is 12.5; with none positive it is the last level's
// answer, and -1.0 when no level is installed.
template <class Query>
float CCPUThread::FirstAboveZero(Query query) {
    CCPUInfos* levels[3];
    int n = Levels(levels);
    float answer = -1.0f;
    for (int i = 0; i < n; ++i) {
        answer = query(levels[i]);
        if (answer > 0) return answer;
    }
    return answer;
}

float CCPUThread::GetMultiplier() {
    return FirstAboveZero([this](CCPUInfos* l) { return l->GetMultiplier(this); });
}
float CCPUThread::UpdateTemperatures() {
    return FirstAboveZero([this](CCPUInfos* l) { return l->UpdateTemperatures(this); });
}
float CCPUThread::UpdatePower() {
    return FirstAboveZero([this](CCPUInfos* l) { return l->UpdatePower(this); });
}
float CCPUThread::MeasureCoreClock() {
    return FirstAboveZero([this](CCPUInfos* l) { return l->MeasureCoreClock(this); });
}
float CCPUThread::MeasureBusClock() {
    return FirstAboveZero([this](CCPUInfos* l) { return l->MeasureBusClock(this); });
}

// The first level that returns nonzero ends the pass, so more general levels are not called after
// it.
int CCPUThread::UpdateMisc() {
    CCPUInfos* levels[3];
    int n = Levels(levels);
    for (int i = 0; i < n; ++i)
        if (levels[i]->UpdateMisc(this)) return 1;
    return 0;
}

int CCPUThread::GetCoreCount() {
    CCPUInfos* levels[3];
    int n = Levels(levels);
    for (int i = 0; i < n; ++i) {
        int count = levels[i]->GetCoreCount();
        // Here only -1 means "not known"; a count of 0 is accepted, unlike in FirstAboveZero.
        if (count != -1) return HardwareCount(count);
    }
    return HardwareCount(coresPerPackage);
}

int CCPUThread::GetLogicalCount() {
    CCPUInfos* levels[3];
    int n = Levels(levels);
    for (int i = 0; i < n; ++i) {
        int count = levels[i]->GetLogicalCount();
        if (count != -1) return HardwareCount(count);
    }
    return HardwareCount(logicalPerPackage);
}

FIDVID_Control* CCPUThread::GetFIDVIDControl() {
    CCPUInfos* levels[3];
    int n = Levels(levels);
    for (int i = 0; i < n; ++i)
        if (levels[i]->fidvidControl) return levels[i]->fidvidControl;
    return nullptr;
}

// Stores into a ring of ten and returns the position before the step: at 9 it fills the last
// entry, returns 9 and goes back to 0. A position beyond the array stores nothing and is reset to
// 0 too.
int CCPUThread::AddMultiplierHistory(float value) {
    int old = historyPosition;
    if (historyPosition < 10) multiplierHistory[historyPosition] = value;
    historyPosition = historyPosition >= 9 ? 0 : historyPosition + 1;
    return old;
}

CCacheDescriptor* CCPUThread::FindCache(int level, int type) const {
    CTListIterator<CCacheDescriptor> it(cacheList);
    for (CCacheDescriptor* c = it.First(); c; c = it.Next())
        if (c->level == level && c->type == type) return c;
    return nullptr;
}

// Ignores the type, so where a level has separate code and data caches the one added first is
// returned.
CCacheDescriptor* CCPUThread::FindCacheByLevel(int level) const {
    CTListIterator<CCacheDescriptor> it(cacheList);
    for (CCacheDescriptor* c = it.First(); c; c = it.Next())
        if (c->level == level) return c;
    return nullptr;
}

// Keeps one descriptor for each level and type when all additions go through here. The new entry
// belongs to the list, and the caller fills in the rest.
CCacheDescriptor* CCPUThread::FindOrAddCache(int level, int type) {
    CCacheDescriptor* c = FindCache(level, type);
    if (c) return c;
    c = new CCacheDescriptor;
    c->level = level;
    c->type = type;
    cacheList->Add(c);
    return c;
}

int CCPUThread::GetL2CacheSize() const {
    CCacheDescriptor* c = FindCacheByLevel(2);
    return c ? c->size : 0;
}

int CCPUThread::GetL3CacheSize() const {
    CCacheDescriptor* c = FindCacheByLevel(3);
    return c ? c->size : 0;
}

// Searches the cached entries only and does not touch the hardware.
MSR_Register* CCPUThread::FindMSR(int index) const {
    CTListIterator<MSR_Register> it(msrCache);
    for (MSR_Register* r = it.First(); r; r = it.Next())
        if (r->index == index) return r;
    return nullptr;
}

// The cache saves the object, not the read: each call reads the register again into the same
// entry. A pointer from an earlier call therefore shows the new value, so copy the old one before
// comparing two readings. If rereading fails the result is null, but the entry stays for the next
// try.
MSR_Register* CCPUThread::GetMSR(int index) {
    if (MSR_Register* cached = FindMSR(index)) return cached->Read() ? cached : nullptr;
    auto* r = new MSR_Register(index);
    if (!r->Read()) {
        delete r;
        return nullptr;
    }
    // Added only after a successful read, so registers the processor refuses do not fill the list.
    msrCache->Add(r);
    return r;
}

void CCPUThread::SetName(const char* text) { CopyText(name, sizeof name, text); }
void CCPUThread::SetBrandString(const char* text) { CopyText(brandString, sizeof brandString, text); }
void CCPUThread::SetCodeName(const char* text) { CopyText(codeName, sizeof codeName, text); }
void CCPUThread::SetRevision(const char* text) { CopyText(revision, sizeof revision, text); }

int CCPUThread_ARM::Identify() {
    SetName("ARM Processor");
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment", 0,
                      KEY_READ, &key) == ERROR_SUCCESS) {
        uint32_t n = 0;
        // The upper bound keeps the conversion to int from turning negative; zero or an unreadable
        // count leaves the members as they were.
        if (ReadRegistryCount(key, "NUMBER_OF_PROCESSORS", &n) && n != 0 && n <= 0x7FFFFFFF) {
            // Both counts get the same number, which treats the machine as one package with one
            // logical processor per core.
            coresPerPackage = static_cast<int>(n);
            logicalPerPackage = static_cast<int>(n);
        }
        RegCloseKey(key);
    }
    char path[256];
    FormatString(path, sizeof path, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\%d", processorNumber);
    // Still reports success without the key; the name set at the start and any count found remain.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 1;
    if (ReadRegistryText(key, "VendorIdentifier", vendorString, 128) && std::strstr(vendorString, "Qualcomm"))
        classCode = CPU_CLASS_ARM;
    // A failed read leaves the target alone, so the general name set above survives.
    ReadRegistryText(key, "ProcessorNameString", name, 128);
    ReadRegistryText(key, "Identifier", brandString, 128);
    uint32_t mhz = 0;
    if (ReadRegistryDword(key, "~MHz", &mhz) && mhz != 0 && mhz <= 0x7FFFFFFF) stockClock = static_cast<int>(mhz);
    RegCloseKey(key);
    return 1;
}

// Takes no measurement: it repeats the clock found in the registry, or -1.0 when there was none.
float CCPUThread_ARM::MeasureClock() { return stockClock > 0 ? static_cast<float>(stockClock) : -1.0f; }

CCPUThread_IA64::CCPUThread_IA64() : palCache(new CTList<PAL_Procedure>) {}

CCPUThread_IA64::~CCPUThread_IA64() {
    palCache->DeleteAll();
    delete palCache;
    delete[] identificationRegisters;
}

int CCPUThread_IA64::Identify() {
    hasTSC = 1;
    tscTimer = new CTSCCounter;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    root->GetTimers()->Add(tscTimer);
    CKMDriver* driver = root->GetDriver();
    // Reading the registers needs the driver; without it the timer is all that is set up.
    if (!driver) return 1;
    uint64_t buffer[16] = {};
    int count = 0;
    // The count is the highest register index, not the number of registers. At least 1 is required
    // because the vendor text takes registers 0 and 1, 16 bytes in all.
    if (driver->ReadIA64ProcessorId(buffer, &count) && count >= 1) {
        // The buffer holds 16 registers: a larger count is the driver's
        // fault and is cut to what was read.
        if (count > 15) count = 15;
        maxStandardLeaf = static_cast<uint32_t>(count);
        // Frees the array of an earlier run, so identifying again does not leak it.
        delete[] identificationRegisters;
        // With a count of 4, five registers are kept, indexes 0 to 4.
        identificationRegisters = new uint64_t[count + 1];
        std::memcpy(identificationRegisters, buffer, sizeof(uint64_t) * static_cast<size_t>(count + 1));
        identificationCount = count;
        std::memcpy(vendorString, buffer, 16);
        vendorString[16] = '\0';
    }
    if (std::strcmp(vendorString, "GenuineIntel") != 0 && std::strcmp(vendorString, "GenuineIotel") != 0) {
        FormatString(name, sizeof name, "%s Processor", vendorString);
        return 1;
    }
    SetName("Intel Processor");
    InstallVendorInfos(NewIntelIA64CPUInfos());
    return 1;
}

const uint64_t* CCPUThread_IA64::GetIdentificationRegister(int n) const {
    // The upper bound is inclusive because identificationCount is the last valid index. The
    // returned pointer lasts until the next Identify or the destructor.
    if (!identificationRegisters || n < 0 || n > identificationCount) return nullptr;
    return &identificationRegisters[n];
}

// All four arguments must match, since the same procedure with other arguments is a separate
// entry.
PAL_Procedure* CCPUThread_IA64::FindPAL(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3) const {
    CTListIterator<PAL_Procedure> it(palCache);
    for (PAL_Procedure* p = it.First(); p; p = it.Next())
        if (p->arguments[0] == a0 && p->arguments[1] == a1 && p->arguments[2] == a2 && p->arguments[3] == a3)
            return p;
    return nullptr;
}

// Works like GetMSR: a known entry is called again, not answered from memory, and a new one is
// kept only if its first call succeeds. The list owns what is returned.
PAL_Procedure* CCPUThread_IA64::CallPAL(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3) {
    if (PAL_Procedure* cached = FindPAL(a0, a1, a2, a3)) return cached->Call() ? cached : nullptr;
    auto* p = new PAL_Procedure(a0, a1, a2, a3);
    if (!p->Call()) {
        delete p;
        return nullptr;
    }
    palCache->Add(p);
    return p;
}
