/*
 * Identifies Intel family 15 (NetBurst) processors and reads their clocks, caches and core
 * temperature from model-specific registers and CPUID leaf 2. Initialize stores the platform id,
 * the brand flags and the bus and stock clocks in the thread, and ReadCaches fills in the cache
 * descriptors. Identify builds on both, so it has to run after them: it branches on the model,
 * picks name, code name, package and class, and looks up the processor number in tables keyed by
 * stock clock, bus clock and feature flags. The object's xeon, celeron and hyperThreading flags
 * are shared state that identification steps can still change for the tests that follow.
 */
#include "sdk/cpu/intel_netburst.h"

#include <initializer_list>

#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_families.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid_intel.h"
#include "sdk/cpu/intel_infos.h"
#include "sdk/cpu/intel_legacy.h"
#include "sdk/cpu/intel_naming.h"
#include "sdk/cpu/legacy_probes.h"
#include "sdk/cpu/msr.h"
#include "sdk/driver/kmdriver.h"

namespace {

// These are MSR numbers. A register is read as two 32-bit halves, so bit 50 of the full value is
// bit 18 of the high word.
constexpr int kPlatformId = 0x17;
constexpr int kPowerOnConfiguration = 0x2A;
constexpr int kBusFrequency = 0x2C;  // MSR_EBC_FREQUENCY_ID
constexpr int kThermStatus = 0x19C;
constexpr DWORD kTimeStampCounter = 0x10;
constexpr int kSensorRoleCoreTemperature = 7;
// The thermal sensor of these parts counts down from 100 degrees.
constexpr float kJunctionReference = 100.0f;

// Both bounds are inclusive: Bits(low, 17, 16) yields a two-bit value from 0 to 3.
constexpr int Bits(uint32_t word, int high, int low) { return RegisterField(word, high, low); }

// The result is null when the thread's vendor object is not an Intel_CPU_Infos, so callers test it
// before reading feature flags from it.
Intel_CPU_Infos* VendorOf(CCPUThread* thread) { return dynamic_cast<Intel_CPU_Infos*>(thread->GetVendorInfos()); }

// MSR 0x2C bits 17:16; code 0 is the 266 MHz bus from model 4 on.
struct BusCodeRow {
    int code;
    // Applies to models 2 and 3, because ReadBusClock deals with models 0 and 1 before it reaches
    // the table.
    int mhz;
    int mhzFromModel4;
};
// The naming tables and the 266 MHz test in IdentifyPrescott2M compare against these exact whole
// numbers. Code 3 must therefore stay 166, not 167, or a 3000 MHz Paxville would no longer match
// its 7040 row.
constexpr BusCodeRow kBusCodes[] = {
    // code  MHz  from model 4
    {  0,    100, 266 },
    {  1,    133, 133 },
    {  2,    200, 200 },
    {  3,    166, 166 },
};

// The Willamette and Foster ratio straps of MSR 0x2A bits 11:8.
constexpr int kEarlyRatios[16] = {16, 17, 18, 19, 20, 21, 22, 23, 8, 9, 10, 11, 12, 13, 14, 15};

// Revision names repeat across models, so the model is part of the key: "C0" is stepping 1 of
// model 1, stepping 6 of model 2 and stepping 3 of model 3.
constexpr IntelSteppingText kRevisions[] = {
    // model  steppings       revision
    {  0,     Steppings(2),   "A2" },
    {  0,     Steppings(7),   "B2" },
    {  0,     Steppings(10),  "C1" },
    {  1,     Steppings(1),   "C0" },
    {  1,     Steppings(2),   "D0" },
    {  1,     Steppings(3),   "E0" },
    {  2,     Steppings(2),   "A0" },
    {  2,     Steppings(4),   "B0" },
    {  2,     Steppings(5),   "M0" },
    {  2,     Steppings(6),   "C0" },
    {  2,     Steppings(7),   "C1" },
    {  2,     Steppings(9),   "D1" },
    {  3,     Steppings(3),   "C0" },
    {  3,     Steppings(4),   "D0" },
    {  4,     Steppings(1),   "E0" },
    {  4,     Steppings(2),   "G0" },
    {  4,     Steppings(3),   "N0" },
    {  4,     Steppings(4, 8), "A0" },
    {  4,     Steppings(7),   "B0" },
    {  4,     Steppings(9),   "G1" },
    {  4,     Steppings(10),  "R0" },
    {  6,     Steppings(2),   "B1" },
    {  6,     Steppings(4),   "C1" },
    {  6,     Steppings(5),   "D0" },
    {  6,     Steppings(6),   "A0" },
    {  6,     Steppings(8),   "B0" },
};

// ------------------------------------------------------------ processor numbers

constexpr int A = kNamingAny;

// The family's own facts the rows test (IntelNamingFacts::flags).
constexpr uint32_t kVirtualisation = 1u << 0;
constexpr uint32_t kX86_64 = 1u << 1;

// A row that names the number a stock clock (and bus clock, virtualisation
// flag, thread count) has; the number is appended after the family's own
// steps.
constexpr IntelNamingRow Number(int model, int clock, int number, int ratedBus = A, int virtualisation = A,
                                IntelNamingSmt smt = kSmtAny) {
    // The row is filled by position, so a field inserted into or moved within IntelNamingRow
    // shifts these values silently. This list and the one in Text have to be changed together with
    // the struct.
    IntelNamingRow r{model, 0, A, A, A, A, nullptr, clock, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, smt,
                     nullptr, 0, 0};
    r.bus = ratedBus;
    // Just the value 1 adds a condition. Any other value leaves the row open to parts with and
    // without virtualisation, so a row that requires it has to stand before the plain row for the
    // same clock.
    if (virtualisation == 1) r.flagsSet = kVirtualisation;
    r.number = number;
    return r;
}
// A row whose text the interpreter appends as it stands: the lettered parts.
constexpr IntelNamingRow Text(int model, int clock, const char* text, int ratedBus = A, IntelNamingSmt smt = kSmtAny,
                              int x86_64 = A) {
    // A text row is given no number here, which is how callers know that nothing is left to append
    // or adjust.
    IntelNamingRow r{model, 0, A, A, A, A, nullptr, clock, nullptr, 0, nullptr, nullptr, nullptr, text, 0, smt,
                     nullptr, 0, 0};
    r.bus = ratedBus;
    if (x86_64 == 1) r.flagsSet = kX86_64;
    return r;
}

// IdentifyPrescott uses these numbers as they stand, while IdentifyPrescott2M adds one for x86-64
// parts. The last two rows are limited to model 4.
constexpr IntelNamingRow kPrescottCeleronNumbers[] = {
    //     model clock number
    Number(A,    2266, 315),
    Number(A,    2400, 320),
    Number(A,    2533, 325),
    Number(A,    2666, 330),
    Number(A,    2800, 335),
    Number(A,    2933, 340),
    Number(A,    3066, 345),
    Number(4,    3200, 350),
    Number(4,    3333, 355),
};

constexpr IntelNamingRow kPrescottMobileNumbers[] = {
    //     model clock number
    Number(A,    2800, 518),
    Number(A,    3066, 532),
    Number(A,    3200, 538),
    Number(A,    3333, 548),
    Number(A,    3466, 552),
    Number(A,    3600, 558),
};

// Row order matters, since the first match wins. For model 4 at 3066 MHz the two-thread row comes
// first, then the x86-64 row, then the unconditional one; moving the last one up would hide the
// others. At 2800 MHz the clock is ambiguous and the bus decides: 133 gives 510 and 200 gives 520.
// NumberPrescott2MDesktop raises these base numbers further.
constexpr IntelNamingRow kPrescottDesktopNumbers[] = {
    // The model-4 3066 MHz parts carry their number as a text: no cache or
    // feature step changes it.
    //     model clock text      bus  threads  x86-64
    Text(  4,    3066, " 524",   A,   kSmtOn),
    Text(  4,    3066, " 519K",  A,   kSmtAny, 1),
    Text(  4,    3066, " 519"),
    //     model clock number    bus
    Number(3,    3066, 524,      A,   A,       kSmtOn),
    Number(3,    3066, 518),
    Number(A,    2666, 505),
    Number(A,    2800, 510,      133),
    Number(A,    2800, 520,      200),
    Number(A,    2933, 515),
    Number(A,    3000, 530),
    Number(A,    3200, 540),
    Number(A,    3400, 550),
    Number(A,    3600, 560),
    Number(A,    3800, 570),
    Number(A,    4000, 580),
    Number(A,    4200, 590),
};

// Two parts share the 3000 MHz clock, so those rows also need the bus: bus code 3 (166) leads to
// 7040 and code 2 (200) to 7041.
constexpr IntelNamingRow kPaxvilleNumbers[] = {
    //     model clock number  bus
    Number(4,    2666, 7020),
    Number(4,    2800, 7030),
    Number(4,    3000, 7040,   166),
    Number(4,    3000, 7041,   200),
};

constexpr IntelNamingRow kSmithfieldNumbers[] = {
    //     model clock number
    Number(4,    2666, 805),
    Number(4,    2800, 820),
    Number(4,    3000, 830),
    Number(4,    3200, 840),
    Number(4,    3400, 850),
    Number(4,    3600, 860),
    Number(4,    3800, 870),
    Number(4,    4000, 880),
    Number(4,    4200, 890),
};

// The numbers end in a letter and so are stored as text with their leading space. The lookup
// itself appends them to the name.
constexpr IntelNamingRow kTulsaNumbers[] = {
    //   model clock text      bus
    Text(6,    2533, " 7110N"),
    Text(6,    2600, " 7110M"),
    Text(6,    3000, " 7120N", 166),
    Text(6,    3000, " 7120M", 200),
    Text(6,    3166, " 7130N"),
    Text(6,    3200, " 7130M"),
    Text(6,    3333, " 7140N"),
    Text(6,    3400, " 7140M"),
};

constexpr IntelNamingRow kDempseyNumbers[] = {
    //     model clock number
    Number(6,    2500, 5020),
    Number(6,    2666, 5030),
    Number(6,    2833, 5040),
    Number(6,    3000, 5050),
    Number(6,    3200, 5060),
    Number(6,    3466, 5070),
    Number(6,    3733, 5080),
};

constexpr IntelNamingRow kCedarMillCeleronNumbers[] = {
    //     model clock number
    Number(6,    3066, 347),
    Number(6,    3200, 352),
    Number(6,    3333, 356),
    Number(6,    3466, 360),
    Number(6,    3600, 365),
};

constexpr IntelNamingRow kCedarMillNumbers[] = {
    //     model clock number
    Number(6,    3000, 631),
    Number(6,    3200, 641),
    Number(6,    3400, 651),
    Number(6,    3600, 661),
    Number(6,    3800, 671),
    Number(6,    4000, 681),
    Number(6,    4200, 691),
};

// Each virtualisation row precedes the plain row of the same clock. A 3000 MHz part with
// virtualisation stops at 930, and one without falls through to 925.
constexpr IntelNamingRow kPreslerNumbers[] = {
    //     model clock number  bus  virtualisation
    Number(6,    2800, 920,    A,   1),
    Number(6,    2800, 915),
    Number(6,    3000, 930,    A,   1),
    Number(6,    3000, 925),
    Number(6,    3200, 940,    A,   1),
    Number(6,    3200, 935),
    Number(6,    3400, 950,    A,   1),
    Number(6,    3400, 945),
    Number(6,    3600, 960),
    Number(6,    3800, 970),
    Number(6,    4000, 980),
    Number(6,    4200, 990),
};

// The Extreme Editions run unlocked: their stock clock is the one their
// brand string states.
constexpr IntelBrandClockText kExtremeClocks[] = {
    // MHz   megahertz   gigahertz
    {  3733, "3733MHz",  "3.73GHz" },
    {  3466, "3466MHz",  "3.46GHz" },
    {  3466, "3467MHz",  "3.47GHz" },
    {  3200, "3200MHz",  "3.20GHz" },
};

// The number of the first row of `rows` that applies (a text row has been
// appended by then); -1 for none.
template <int N>
int NumberOf(const IntelNamingRow (&rows)[N], CCPUThread* thread) {
    // The family's own flags have to be added before the rows are applied, because rows made with
    // virtualisation or x86-64 set test them.
    IntelNamingFacts facts = IntelNamingFactsOf(thread);
    if (thread->virtualisation) facts.flags |= kVirtualisation;
    if (thread->IsInstructionSetSupported(CPU_FEATURE_X86_64)) facts.flags |= kX86_64;
    const IntelNamingRow* row = ApplyIntelNaming(rows, facts, thread);
    return row ? row->number : -1;
}

// Zero and negative numbers append nothing, so a lookup without a match can be passed straight in.
// The length limit comes from sizeof, which is right as long as name is an array and not a
// pointer.
void AppendNumber(CCPUThread* thread, int number) {
    if (number > 0) AppendFormatString(thread->name, sizeof thread->name, " %d", number);
}

// Has to run before the number lookup, which uses the stock clock: a brand string with "3.20GHz"
// sets 3200, which then finds 840 in the Smithfield table. Without a recognised text the clock
// from the registers stays.
void StockClockFromBrand(CCPUThread* thread) {
    const int clock = IntelStockClockFromBrandTexts(thread->brandString, kExtremeClocks);
    if (clock > 0) thread->stockClock = clock;
}

// The package of the socketed parts by the platform id.
void ApplyPackageRule(CCPUThread* thread) {
    if (thread->platformId < 0) return;
    // Masking with 6 drops bit 0, which marks mobile parts on the models that come here. Ids 2 and
    // 3 both give Socket 478, ids 4 and 5 Socket 775, and the rest keep the package code they had.
    switch (thread->platformId & 6) {
        case 2: thread->packageCode = 0x10017; break;  // Socket 478 mPGA
        case 4: thread->packageCode = 0x1001C; break;  // Socket 775 LGA
        default: break;
    }
}

bool OnPlatform(CCPUThread* thread, std::initializer_list<int> ids) {
    for (int id : ids)
        if (thread->platformId == id) return true;
    return false;
}

// The leaf-2 byte `code` into `c`; a code without a row leaves it as it is.
void Decode(CCacheDescriptor* c, int code) {
    // Stored before the lookup, so an unknown code is still recorded while size, ways and line
    // size keep their earlier values.
    c->descriptorCode = code;
    const IntelCacheDescriptorRow* row = FindIntelCacheDescriptor(code);
    if (!row) return;
    c->size = row->size;
    c->ways = row->ways;
    c->lineSize = row->lineSize;
}

}  // namespace

Intel_Netburst_Infos::Intel_Netburst_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_NETBURST) {}

// ------------------------------------------------------------ Initialize

void Intel_Netburst_Infos::Initialize(CCPUThread* thread) {
    Intel_CPU_Infos* vendor = VendorOf(thread);
    // The control object has to exist before ReadBusClock runs, since that method prefers its
    // maximum multiplier to the ratio in the bus register.
    if (vendor && vendor->enhancedSpeedStep) {
        fidvidControl = new Netburst_FIDVID_Control();
        fidvidControl->ReadState();
    }
    // This is an integer division: 4 logical processors on 2 cores give 2, which means two threads
    // per core, while 2 on 2 give 1. The core count must not be zero.
    hyperThreading = thread->GetLogicalCount() / thread->GetCoreCount() > 1;
    ReadBrand(thread);
    ReadBusClock(thread);
    if (vendor && vendor->digitalThermalSensor) AddTemperatureSensor(thread);
}

void Intel_Netburst_Infos::ReadBrand(CCPUThread* thread) {
    if (MSR_Register* r = thread->GetMSR(kPlatformId)) {
        // These are bits 52:50 of the register, a value from 0 to 7. If the register can't be
        // read, platformId keeps its earlier value, and later steps treat a negative one as
        // unknown.
        thread->platformId = Bits(r->high, 20, 18);
        // From model 6 on, bit 0 of the platform id does not mean mobile: IdentifyCedarMill takes
        // ids 1 and 5 for multiprocessor Xeons.
        if (thread->model < 6) thread->mobile = thread->platformId & 1;
        // Bit 49 is set on every production part from Northwood on.
        if (thread->model >= 2 && !Bits(r->high, 17, 17)) thread->engineeringSample = 1;
    }
    // The brand ids below the 0xF13 signature meant other Xeons than later.
    const bool early = thread->signature >= 0 && thread->signature < 0xF13;
    // Signature 0xF12 with brand id 11 is a multiprocessor Xeon, but from 0xF13 on the same id is
    // a plain Xeon and 12 takes over the multiprocessor meaning. Id 14 marks a Xeon on the early
    // parts alone. A negative signature counts as not early.
    switch (thread->brandId) {
        case 10:
        case 15: celeron = 1; break;
        case 11:
            xeon = 1;
            if (early) multiprocessorXeon = 1;
            break;
        case 12: xeon = multiprocessorXeon = 1; break;
        case 14:
            if (early) xeon = 1;
            break;
        default: break;
    }
}

void Intel_Netburst_Infos::ReadBusClock(CCPUThread* thread) {
    if (thread->model < 2) {
        // The first cores have no bus register: all ran a 100 MHz bus.
        thread->ratedBusClock = 100;
        // For these models the multiplier comes from the strap table. Strap code 4 means 20, which
        // on a 100 MHz bus makes 2000 MHz.
        const float multiplier = GetMultiplier(thread);
        const float bus = thread->GetExactRatedBusClock();
        if (multiplier > 0 && bus > 0) thread->stockClock = static_cast<int>(multiplier * bus);
        return;
    }
    MSR_Register* r = thread->GetMSR(kBusFrequency);
    if (!r) return;
    const int code = Bits(r->low, 17, 16);
    // A code that matches no row would leave ratedBusClock untouched. The model picks the column:
    // code 0 is 100 MHz on model 3 and 266 MHz on model 4.
    for (const BusCodeRow& row : kBusCodes)
        if (row.code == code) thread->ratedBusClock = thread->model >= 4 ? row.mhzFromModel4 : row.mhz;
    const int maximum = Bits(r->low, 7, 0);
    thread->maxNonTurboRatio = static_cast<float>(maximum);
    // The field holds a distance below the maximum, not a ratio. With 16 in the low byte and 2
    // here, the minimum ratio is 14; a zero field leaves minRatio as it was.
    if (Bits(r->low, 15, 8)) thread->minRatio = static_cast<float>(maximum - Bits(r->low, 15, 8));
    const float bus = thread->GetExactRatedBusClock();
    // Without a control object, -1 makes the next line fall back to the ratio read from the
    // register.
    const float top = fidvidControl ? fidvidControl->GetMaxMultiplier() : -1.0f;
    const float ratio = top > 0 ? top : thread->maxNonTurboRatio;
    // A ratio of 0 (a register the firmware left empty) gives no clock.
    if (bus > 0 && ratio > 0) thread->stockClock = static_cast<int>(bus * ratio);
}

void Intel_Netburst_Infos::AddTemperatureSensor(CCPUThread* thread) {
    // A null status register, a clear valid bit or a sensor that already exists ends the method,
    // so repeated calls don't register a second sensor for the thread.
    MSR_Register* status = thread->GetMSR(kThermStatus);
    // Bit 31: the reading is valid; without it the sensor never reports.
    if (thread->coreTemperatureSensor || !status || !Bits(status->low, 31, 31)) return;
    auto* s = new CTemperatureSensor(0);
    s->code |= (static_cast<uint32_t>(kSensorRoleCoreTemperature) << SENSOR_ROLE_SHIFT) & SENSOR_ROLE_MASK;
    // The register reports degrees below the reference, so the offset is what turns a reading into
    // a temperature: 40 below means 60 degrees.
    s->offset = kJunctionReference;
    thread->coreTemperatureSensor = s;
    ZARVOSDK::GetInstance()->AddSensor(s);
}

// Returns the current multiplier, or -1 if the register can't be read. From model 2 on it is the
// top byte of the bus register, so 0x0E there means 14. Models 0 and 1 use a four-bit strap code
// as an index, which can't run past the 16 table entries.
float Intel_Netburst_Infos::GetMultiplier(CCPUThread* thread) {
    if (thread->model >= 2) {
        MSR_Register* r = thread->GetMSR(kBusFrequency);
        return r ? static_cast<float>(Bits(r->low, 31, 24)) : -1.0f;
    }
    MSR_Register* r = thread->GetMSR(kPowerOnConfiguration);
    return r ? static_cast<float>(kEarlyRatios[Bits(r->low, 11, 8)]) : -1.0f;
}

float Intel_Netburst_Infos::UpdateTemperatures(CCPUThread* thread) { return UpdateDigitalThermalSensor(thread); }

// The time stamp counter of these parts ticks at the maximum non-turbo ratio times the bus clock,
// so dividing by that ratio gives the bus: 2800 MHz over 14 is 200 MHz. The negated comparison
// also turns away a NaN ratio. A missing driver or a failed measurement gives -1.
float Intel_Netburst_Infos::MeasureBusClock(CCPUThread* thread) {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (!driver || !(thread->maxNonTurboRatio > 0)) return -1.0f;
    const float tsc = driver->GetClockFrequency(kTimeStampCounter);
    return tsc > 0 ? tsc / thread->maxNonTurboRatio : -1.0f;
}

// ------------------------------------------------------------ caches

void Intel_Netburst_Infos::ReadCaches(CCPUThread* thread) {
    // Leaf 2 must exist before it is queried, since CPUID answers an unsupported leaf with data
    // that does not belong to it.
    if (thread->maxStandardLeaf < 2) return;
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, 2);
    // The low byte of EAX says how often the leaf has to be queried. One query is already done, so
    // a count of 1 skips the loop; with more, the registers of the last query are the ones
    // decoded.
    for (int runs = static_cast<int>(r.eax & 0xFF); runs > 1; --runs) QueryIdentificationLeaf(&r, 2);
    // Logical processors per core: 2 logical on 1 core means each cache is shared by 2 threads.
    const int sharing = HardwareCount(thread->GetLogicalCount()) / HardwareCount(thread->GetCoreCount());
    // These parts put each cache's descriptor at a fixed byte, and the
    // level-1 data cache in EAX, which the vendor object does not decode.
    struct Position {
        uint32_t word;
        int shift, level, type;
    };
    // The register values are copied here, so the table has to be built after the last query.
    const Position positions[] = {
        // register  byte  level  type
        {r.eax,      24,   1,     1},  // data
        {r.edx,      8,    1,     4},  // trace
        {r.edx,      16,   2,     3},
        {r.edx,      0,    3,     3},
    };
    for (const Position& p : positions) {
        const int code = static_cast<int>((p.word >> p.shift) & 0xFF);
        CCacheDescriptor* c = thread->FindCache(p.level, p.type);
        // A cache that is already listed gets its geometry refreshed, but a sharing count other
        // than -1 is kept.
        if (c) {
            Decode(c, code);
            if (p.level >= 2 && c->sharingCount == -1) c->sharingCount = sharing;
            continue;
        }
        const IntelCacheDescriptorRow* row = FindIntelCacheDescriptor(code);
        // A new descriptor is added for a known code with a real size and nothing else; otherwise
        // a part without level 3 would gain an empty level-3 entry.
        if (!row || row->size <= 0) continue;
        c = thread->FindOrAddCache(p.level, p.type);
        Decode(c, code);
        if (p.type != 4) c->sharingCount = sharing;
    }
    CCacheDescriptor* trace = thread->FindCache(1, 4);
    CCacheDescriptor* data = thread->FindCache(1, 1);
    // Runs after the loop because the trace entry is handled right after the data entry and the
    // loop sets no sharing count for it.
    if (trace && data) trace->sharingCount = data->sharingCount;
}

// ------------------------------------------------------------ Identify

void Intel_Netburst_Infos::Identify(CCPUThread* thread) {
    // Sets the family defaults that the model-specific methods below may replace. Xeon is tested
    // before Celeron, and on a Pentium 4 the mobile class overrides the one for two threads.
    if (xeon) {
        thread->SetName("Intel Xeon");
        thread->classCode = 0x1001007;
    } else if (celeron) {
        thread->SetName("Intel Celeron");
        thread->classCode = 0x1001005;
    } else {
        thread->SetName("Intel Pentium 4");
        thread->classCode = hyperThreading ? 0x1001003 : 0x1001001;
        if (thread->mobile) thread->classCode = 0x1001002;
    }
    // Four transfers per bus clock.
    thread->busMultiplier = 4;
    switch (thread->model) {
        case 0:
        case 1: IdentifyWillamette(thread); break;
        case 2: IdentifyNorthwood(thread); break;
        case 3: IdentifyPrescott(thread); break;
        case 4: IdentifyPrescott2M(thread); break;
        case 6: IdentifyCedarMill(thread); break;
        // An unlisted model keeps the default name and class but gets no code name or revision.
        default: return;
    }
    if (const char* revision = FindIntelSteppingText(kRevisions, thread->model, thread->stepping))
        thread->SetRevision(revision);
}

// Raises the flag as well as the name, because the callers' later branches test xeon. A Xeon
// recognised by platform id alone thus follows the same path as one recognised by brand id.
void Intel_Netburst_Infos::SetXeon(CCPUThread* thread, const char* name) {
    thread->SetName(name);
    xeon = 1;
    thread->classCode = 0x1001007;
}

void Intel_Netburst_Infos::SetCeleron(CCPUThread* thread) {
    celeron = 1;
    thread->SetName("Intel Celeron");
    thread->classCode = 0x1001006;
}

void Intel_Netburst_Infos::IdentifyWillamette(CCPUThread* thread) {
    thread->technology = 0.18f;
    if (xeon) {
        thread->SetCodeName("Foster");
        thread->packageCode = 0x1001A;  // Socket 603 mPGA
        return;
    }
    thread->SetCodeName("Willamette");
    if (thread->platformId < 0) return;
    // Bit 0 is ignored here too: ids 0 and 1 are Socket 423, ids 2 and 3 Socket 478.
    if ((thread->platformId & 6) == 0) thread->packageCode = 0x10016;  // Socket 423 mPGA
    if ((thread->platformId & 6) == 2) thread->packageCode = 0x10017;
}

void Intel_Netburst_Infos::IdentifyNorthwood(CCPUThread* thread) {
    thread->technology = 0.13f;
    if (xeon) {
        // Level-3 cache is what tells Gallatin from Prestonia. The same core without the Xeon flag
        // becomes the Extreme Edition below, from 1024 KB on.
        thread->SetCodeName(thread->GetL3CacheSize() > 0 ? "Gallatin" : "Prestonia");
        thread->packageCode = 0x1001B;  // Socket 604 mPGA
        return;
    }
    if (thread->GetL3CacheSize() >= 1024) {
        thread->SetName("Intel Pentium 4 Extreme Edition");
        thread->SetCodeName("Gallatin");
        thread->classCode = 0x1001004;
    } else {
        thread->SetCodeName("Northwood");
    }
    ApplyPackageRule(thread);
}

void Intel_Netburst_Infos::IdentifyPrescott(CCPUThread* thread) {
    thread->technology = 0.09f;
    // Platform id 0 is enough to make this a Xeon, even if the brand id did not say so.
    if (thread->platformId == 0) {
        SetXeon(thread, "Intel Xeon");
        thread->SetCodeName("Nocona");
        thread->packageCode = 0x1001B;
        return;
    }
    thread->SetCodeName("Prescott");
    // Has to come before the branches below, since the desktop numbers depend on the Socket 775
    // package code it sets.
    ApplyPackageRule(thread);
    if (thread->GetL2CacheSize() <= 256) {
        SetCeleron(thread);
        AppendNumber(thread, NumberOf(kPrescottCeleronNumbers, thread));
    } else if (thread->mobile) {
        AppendNumber(thread, NumberOf(kPrescottMobileNumbers, thread));
    } else if (thread->packageCode == 0x1001C) {
        AppendNumber(thread, NumberOf(kPrescottDesktopNumbers, thread));
    }
}

void Intel_Netburst_Infos::IdentifyPrescott2M(CCPUThread* thread) {
    thread->technology = 0.09f;
    // These ids become Xeons here whatever the brand id said. The others get their package from
    // the platform id, and a flag already raised by ReadBrand still counts in the branches below.
    if (OnPlatform(thread, {0, 1, 5})) {
        SetXeon(thread, "Intel Xeon");
        thread->packageCode = 0x1001B;
    } else {
        ApplyPackageRule(thread);
    }
    const int cores = thread->GetCoreCount();
    if (cores == 1 && xeon) {
        // The order decides: any level-3 cache means Potomac, then 2 MB of level 2 means
        // Irwindale, and what remains is split by platform id.
        if (thread->GetL3CacheSize() != 0) thread->SetCodeName("Potomac");
        else if (thread->GetL2CacheSize() >= 2048) thread->SetCodeName("Irwindale");
        else if (thread->platformId == 0) thread->SetCodeName("Nocona");
        else if (OnPlatform(thread, {1, 5})) thread->SetCodeName("Cranford");
    } else if (cores == 1) {
        thread->SetCodeName("Prescott");
        if (thread->GetL2CacheSize() <= 256) {
            SetCeleron(thread);
            int number = NumberOf(kPrescottCeleronNumbers, thread);
            // The Celeron D 355 was made with x86-64 only: it has no
            // 64-bit sibling number.
            if (number > 0 && number != 355 && thread->IsInstructionSetSupported(CPU_FEATURE_X86_64)) ++number;
            AppendNumber(thread, number);
        } else if (thread->ratedBusClock == 266) {
            thread->SetName("Intel Pentium 4 Extreme Edition");
            thread->classCode = 0x1001004;
        } else if (thread->mobile) {
            AppendNumber(thread, NumberOf(kPrescottMobileNumbers, thread));
        } else if (thread->packageCode == 0x1001C) {
            NumberPrescott2MDesktop(thread);
        }
    } else if (cores == 2 && xeon) {
        thread->SetCodeName("Paxville");
        AppendNumber(thread, NumberOf(kPaxvilleNumbers, thread));
    } else if (cores == 2) {
        if (hyperThreading) {
            thread->SetName("Intel Pentium Extreme Edition");
            thread->classCode = 0x1001009;
            StockClockFromBrand(thread);
        } else {
            thread->SetName("Intel Pentium D");
            thread->classCode = 0x1001008;
        }
        thread->SetCodeName("SmithField");
        AppendNumber(thread, NumberOf(kSmithfieldNumbers, thread));
    }
}

// Turns the base number for the clock into the one for this variant. A text row or no match gives
// no positive number and ends the method with the name and flags unchanged. At 3000 MHz the base
// is 530: 2 MB of level 2 makes it 630, or 632 with virtualisation, and a smaller cache with
// x86-64 makes it 531.
void Intel_Netburst_Infos::NumberPrescott2MDesktop(CCPUThread* thread) {
    int number = NumberOf(kPrescottDesktopNumbers, thread);
    if (number <= 0) return;
    if (thread->GetL2CacheSize() == 2048) {
        // The 6x0 parts: 2 MB of level 2, two threads, and 6x2 with
        // virtualisation.
        number += thread->virtualisation ? 102 : 100;
        hyperThreading = 1;
        thread->logicalPerPackage = 2;
        thread->classCode = 0x1001003;
    } else if (thread->IsInstructionSetSupported(CPU_FEATURE_X86_64)) {
        // The 5x1 parts, and 5x2 for the ones with two threads on the 133 MHz bus.
        number += 1;
        // A 2933 MHz part on this bus with two threads goes from 515 through 516 to 517.
        if (thread->ratedBusClock == 133 && hyperThreading) number += 1;
    }
    AppendNumber(thread, number);
}

void Intel_Netburst_Infos::IdentifyCedarMill(CCPUThread* thread) {
    thread->technology = 0.065f;
    if (thread->platformId == 0) {
        SetXeon(thread, "Intel Xeon DP");
        thread->packageCode = 0x1001D;  // Socket 771 LGA
    } else if (OnPlatform(thread, {1, 5})) {
        SetXeon(thread, "Intel Xeon MP");
        multiprocessorXeon = 1;
        thread->packageCode = 0x1001B;
    } else if (thread->platformId == 2) {
        thread->packageCode = 0x1001C;
    }
    const int cores = thread->GetCoreCount();
    // Tested after the platform branches, which may have just raised the Xeon flag. Steppings
    // above 5 are Tulsa, the lower ones Dempsey.
    if (xeon && thread->stepping > 5) {
        thread->SetCodeName("Tulsa");
        // The result is dropped on purpose: every Tulsa row is text, which the lookup has already
        // appended to the name.
        NumberOf(kTulsaNumbers, thread);
    } else if (xeon) {
        thread->SetCodeName("Dempsey");
        AppendNumber(thread, NumberOf(kDempseyNumbers, thread));
    } else if (cores == 1) {
        thread->SetCodeName("Cedar Mill");
        if (thread->GetL2CacheSize() <= 512) {
            SetCeleron(thread);
            AppendNumber(thread, NumberOf(kCedarMillCeleronNumbers, thread));
        } else if (thread->packageCode == 0x1001C) {
            AppendNumber(thread, NumberOf(kCedarMillNumbers, thread));
        }
    } else if (cores == 2) {
        if (hyperThreading) {
            thread->SetName("Intel Pentium Extreme Edition");
            thread->classCode = 0x1001009;
            // Replaces the register-derived clock before the Presler table is searched, so the
            // order of these two steps matters.
            StockClockFromBrand(thread);
        } else {
            thread->SetName("Intel Pentium D");
            thread->classCode = 0x1001008;
        }
        thread->SetCodeName("Presler");
        AppendNumber(thread, NumberOf(kPreslerNumbers, thread));
    }
}

CCPUInfos* NewIntelNetburstInfos() { return new Intel_Netburst_Infos(); }
