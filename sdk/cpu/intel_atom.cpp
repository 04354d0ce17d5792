/*
 * Sets up and samples the Atom generations: clocks, turbo ratios, package, power and temperature.
 * Silvermont and Goldmont run the same code, and an IntelAtomGeneration table selects units, clock
 * sources and sensors where they differ; Bonnell has its own simpler path, and Knights Landing
 * only requests a list of registers. Initialize runs first, creating the multiplier control where
 * there is one and the sensors, whose pointers are kept in the thread. The Update methods then
 * sample those sensors, while the Measure methods compare counters over a short wait and return -1
 * when a clock cannot be had.
 */
#include "sdk/cpu/intel_atom.h"

#include <cmath>

#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cpu_families.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid_intel.h"
#include "sdk/cpu/intel_infos.h"
#include "sdk/cpu/intel_naming.h"
#include "sdk/cpu/intel_power.h"
#include "sdk/cpu/intel_skylake.h"
#include "sdk/cpu/msr.h"
#include "sdk/driver/kmdriver.h"

namespace {

constexpr int kThermStatus = 0x19C;
constexpr int kMiscEnable = 0x1A0;
constexpr int kTemperatureTarget = 0x1A2;
constexpr int kPackageThermStatus = 0x1B1;
constexpr int kPlatformId = 0x17;
constexpr int kPlatformInfo = 0xCE;
constexpr int kBusFrequency = 0xCD;
constexpr int kRaplUnits = 0x606;
constexpr int kPackageEnergy = 0x611;
constexpr int kPackagePowerInfo = 0x614;
constexpr int kIAEnergy = 0x639;
constexpr int kGTEnergy = 0x641;
constexpr int kTurboRatioLimit = 0x66C;
constexpr int kAperf = 0xE8;
constexpr int kMperf = 0xE7;
constexpr DWORD kTimeStampCounter = 0x10;

constexpr int kSensorRolePackagePower = 1;
constexpr int kSensorRolePackageTemperature = 6;
constexpr int kSensorRoleCoreTemperature = 7;

// The message port of the host bridge: a command written to 0xD0 (opcode
// 0x10 read, port 0x04 the power unit, register 0xB1, no byte enables)
// puts the power unit's graphics thermal readout into 0xD4.
constexpr int kMessageControl = 0xD0;
constexpr int kMessageData = 0xD4;
constexpr uint32_t kGTThermalCommand = 0x1004B100u;
constexpr uint32_t kIntelVendor = 0x8086;

// Extracts bits high to low, both included: Bits(0x1400, 15, 8) is 0x14. The field must be
// narrower than 64 bits, because a shift by 64 is undefined.
uint64_t Bits(uint64_t v, int high, int low) { return (v >> low) & ((1ull << (high - low + 1)) - 1); }

// Returns false when the thread has no object for the register. *value is then not written, so
// callers must test the result before using it.
bool ReadCached(CCPUThread* thread, int index, uint64_t* value) {
    MSR_Register* r = thread->GetMSR(index);
    if (!r) return false;
    *value = r->Value();
    return true;
}

// Calls GetMSR for its effect on the thread and drops the result, so a register that yields null
// is simply passed over.
void Keep(CCPUThread* thread, std::initializer_list<int> registers) {
    for (int r : registers) thread->GetMSR(r);
}

bool DigitalThermalSensor(CCPUThread* thread) {
    // The cast gives null when the vendor object is missing or of another type, and the answer is
    // then no sensor.
    auto* vendor = dynamic_cast<Intel_CPU_Infos*>(thread->GetVendorInfos());
    return vendor && vendor->digitalThermalSensor;
}

void SetRole(CSensor* sensor, int role) {
    // The role is ORed in without clearing an earlier one, so this suits a fresh sensor. The mask
    // keeps the role from spilling into the other bits of code.
    sensor->code |= (static_cast<uint32_t>(role) << SENSOR_ROLE_SHIFT) & SENSOR_ROLE_MASK;
}

// A temperature sensor on a digital thermal sensor whose reading is valid
// (bit 31); null otherwise.
CSensor* AddTemperatureSensor(CCPUThread* thread, int statusMsr, int channel, int role, const char* name,
                              float offset) {
    uint64_t v;
    // The validity bit is tested once, at creation. A part whose reading is invalid at that moment
    // gets no sensor, and the caller stores null.
    if (!ReadCached(thread, statusMsr, &v) || !Bits(v, 31, 31)) return nullptr;
    auto* s = new CTemperatureSensor(channel);
    SetRole(s, role);
    if (name) FormatString(s->name, sizeof s->name, "%s", name);
    // The offset is only stored here, with no temperature computed yet; the caller passes TjMax or
    // a default in its place.
    s->offset = offset;
    ZARVOSDK::GetInstance()->AddSensor(s);
    return s;
}

// The stock clock from the rated bus clock and the maximum non-turbo ratio;
// without a ratio the control's highest multiplier becomes the ratio.
void StockClockFromRatio(CCPUThread* thread, FIDVID_Control* control) {
    const float bus = thread->GetExactRatedBusClock();
    // A ratio that is already known wins over the control, even when the bus clock is missing and
    // no stock clock can be computed.
    if (thread->maxNonTurboRatio > 0) {
        if (bus > 0) thread->stockClock = static_cast<int>(bus * thread->maxNonTurboRatio);
        return;
    }
    // The control may be null, as on a Bonnell without enhanced SpeedStep; -1 then fails the test
    // below and nothing changes.
    const float top = control ? control->GetMaxMultiplier() : -1.0f;
    if (!(top > 0)) return;
    thread->maxNonTurboRatio = top;
    // A bus of 100 MHz and a top ratio of 20 give 2000 MHz; fractions of a megahertz are cut off.
    if (bus > 0) thread->stockClock = static_cast<int>(bus * top);
}

// The rated bus clock by the code of MSR 0xCD bits 2:0; a code without a
// row leaves the clock as it is.
struct BusCodeRow {
    int code;
    int mhz;
};
const BusCodeRow kSilvermontBusCodes[] = {
    // code  MHz
    {0,      83},
    {1,      100},
    {2,      133},
    {3,      116},
    {4,      80},
};

// N is deduced from the array, so the loop covers the table without a separate count.
template <int N>
void ReadRatedBusClock(CCPUThread* thread, const BusCodeRow (&rows)[N]) {
    uint64_t v;
    if (!ReadCached(thread, kBusFrequency, &v)) return;
    // The field can hold 0 to 7. In kSilvermontBusCodes 1 selects 100 MHz, while 5 to 7 match
    // nothing and leave ratedBusClock alone.
    for (const BusCodeRow& row : rows)
        if (row.code == static_cast<int>(Bits(v, 2, 0))) thread->ratedBusClock = row.mhz;
}

// Package code by model and platform id.
constexpr uint32_t kOtherPlatforms = 0xFEu;  // platform ids 1 to 7
// Bit n stands for platform id n: 0xFE leaves out id 0, and 0xFF accepts all eight ids.
constexpr uint32_t kAllPlatforms = 0xFFu;
// Model 76 needs two rows because id 0 has a different package from ids 1 to 7. Combinations
// without a row, such as model 92 with id 1, are left to the fallback in ReadPlatform.
const IntelPackageRow kAtomPackages[] = {
    // model  platforms           package
    {55,      Platforms(0, 2, 3), 0x10049, /* 1170 BGA */    0},
    {55,      Platforms(1),       0x1004A, /* 1380 BGA */    0},
    {76,      Platforms(0),       0x10049, /* 1170 BGA */    0},
    {76,      kOtherPlatforms,    0x1004D, /* 1283 FCBGA */  0},
    {77,      kAllPlatforms,      0x1004D, /* 1283 FCBGA */  0},  // every Avoton and Rangeley
    {92,      Platforms(0),       0x1005C, /* 1296 FCBGA */  0},
    {122,     Platforms(0),       0x10062, /* 1090 FCBGA */  0},
};

// Candidate clocks in MHz for the search in the brand string. SetStockClock prefers a match to the
// product of bus clock and ratio.
const int kSilvermontBrandClocks[] = {2400, 2166, 2133, 2000, 1910, 1866, 1833, 1760, 1750,
                                      1600, 1580, 1500, 1466, 1440, 1333, 1280, 1040};
const int kGoldmontBrandClocks[] = {2000, 1600, 1500};

const uint32_t kSilvermontKept[] = {0x1A0};
const uint32_t kGoldmontKept[] = {0x31,  0x35,  0x39,  0xC1,  0xC2,  0xC3,  0xC4,  0x186,
                                  0x187, 0x1A0, 0x194, 0x19A, 0x1A4, 0x1FC};

// Takes the array by reference, so passing a pointer fails to compile instead of giving a wrong
// count.
template <class T, int N>
constexpr int Count(const T (&)[N]) {
    return N;
}

}  // namespace

// name, 0x1AD kept, registers kept, energy unit, TDP units, GT power, bus clock, brand clocks,
// core offset default, thermal flags, GT temperature, TSC source, core clock window
const IntelAtomGeneration kIntelSilvermontAtom = {
    "Silvermont", false, kSilvermontKept, Count(kSilvermontKept), AtomEnergyUnit::Microjoules,
    AtomTdpUnits::EighthWatts, false, 0, kSilvermontBrandClocks, Count(kSilvermontBrandClocks),
    90, true, true, AtomTscSource::Measured, 0};
// The initialisers are positional and must follow the member order of IntelAtomGeneration. The bus
// clock of 100 skips MSR 0xCD, and the last value is a window in microseconds; the zeros in the
// Silvermont entry select the register and a fixed number of timer ticks instead.
const IntelAtomGeneration kIntelGoldmontAtom = {
    "Goldmont", true, kGoldmontKept, Count(kGoldmontKept), AtomEnergyUnit::Binary,
    AtomTdpUnits::PowerDivisor, true, 100, kGoldmontBrandClocks, Count(kGoldmontBrandClocks),
    100, false, false, AtomTscSource::Driver, 5000};

// ------------------------------------------------------------ Silvermont, Goldmont

Intel_Silvermont_Infos::Intel_Silvermont_Infos() : Intel_Silvermont_Infos(CPU_CLASS_SILVERMONT, kIntelSilvermontAtom) {}

Intel_Silvermont_Infos::Intel_Silvermont_Infos(CPU_CLASS classCode, const IntelAtomGeneration& generation)
    : CCPUInfos(LEVEL_FAMILY, classCode), generation(generation) {
    // Entry i holds the limit for i + 1 active cores; ReadTurbo later fills in only the ratios.
    for (int i = 0; i < 8; ++i) turboRatios[i].activeCores = i + 1;
}

int Intel_Silvermont_Infos::ClearThermalLog() { return ClearIntelThermalLog(); }
void Intel_Silvermont_Infos::ReadCaches(CCPUThread* thread) { ReadCachesFromVendor(thread); }

void Intel_Silvermont_Infos::Initialize(CCPUThread* thread) {
    ReadTurbo(thread);
    // The control has to exist before ReadPlatform and SetStockClock, which both consult it for
    // ratios.
    fidvidControl = new Silvermont_FIDVID_Control();
    fidvidControl->ReadState();
    ReadPlatform(thread);
    SetStockClock(thread);
    for (int i = 0; i < generation.keptCount; ++i) thread->GetMSR(static_cast<int>(generation.keptRegisters[i]));
    // The units come before the sensors and the power limits: AddPowerSensors takes its first
    // samples with energyUnit, and ReadPowerInfo may divide by powerDivisor.
    ReadPowerUnits(thread);
    Keep(thread, {0x601, 0x602, 0x606, 0x610});
    AddPowerSensors(thread);
    ReadPowerInfo(thread);
    AddTemperatureSensors(thread);
}

void Intel_Silvermont_Infos::ReadTurbo(CCPUThread* thread) {
    // Leaf 6 reports turbo only while MSR 0x1A0 enables it: the part has
    // turbo when both say the same, enabled or switched off.
    int leafBit = 0;
    // Asking for a leaf above the highest supported one returns data of another leaf on Intel
    // parts, so leaf 6 is queried only if it exists.
    if (thread->maxStandardLeaf >= 6) {
        IdentificationRegisters r;
        QueryIdentificationLeaf(&r, 6);
        leafBit = static_cast<int>((r.eax >> 1) & 1);
    }
    uint64_t v;
    // Bit 38 is a disable bit: turbo counts as enabled when it is clear. If the register cannot be
    // read, turboEnabled is not changed.
    if (ReadCached(thread, kMiscEnable, &v) && !Bits(v, 38, 38)) turboEnabled = 1;
    if (leafBit == turboEnabled) turboCapable = 1;

    if (generation.readsRatioLimits) thread->GetMSR(0x1AD);
    if (!ReadCached(thread, kTurboRatioLimit, &v)) return;
    singleCoreTurboRatio = static_cast<int>(Bits(v, 7, 0));
    thread->maxTurboRatio = static_cast<float>(singleCoreTurboRatio);
    // Each byte is one limit: for n = 2, bits 23:16 hold the ratio with three active cores. Byte 0
    // is the same value as singleCoreTurboRatio.
    for (int n = 0; n < 8; ++n) turboRatios[n].ratio = static_cast<int>(Bits(v, 8 * n + 7, 8 * n));
}

void Intel_Silvermont_Infos::ReadPlatform(CCPUThread* thread) {
    ReadIntelPackageCode(thread, kAtomPackages);
    // Still -1 means that the table gave no package, so the Skylake lookup gets a try.
    if (thread->packageCode == -1) Intel_Skylake_Infos::SetPackageCode(thread);
    uint64_t v;
    if (ReadCached(thread, kPlatformId, &v) && Bits(v, 28, 28)) thread->mobile = 1;
    if (ReadCached(thread, kPlatformInfo, &v)) maxNonTurboRatio = static_cast<int>(Bits(v, 15, 8));
    if (fidvidControl && fidvidControl->ReadState()) thread->minRatio = fidvidControl->GetMinMultiplier();
}

void Intel_Silvermont_Infos::SetStockClock(CCPUThread* thread) {
    // The bus clock is settled first, ahead of the ratio fallback below, which multiplies by the
    // thread's rated bus clock.
    if (generation.ratedBusClock) thread->ratedBusClock = generation.ratedBusClock;
    else ReadRatedBusClock(thread, kSilvermontBusCodes);
    // The clock in the brand string has priority; a result of zero or less sends the choice to the
    // ratio.
    const int clock = IntelStockClockFromBrand(thread->brandString, generation.brandClocks, generation.brandClockCount);
    if (clock > 0) thread->stockClock = clock;
    else StockClockFromRatio(thread, fidvidControl);
}

void Intel_Silvermont_Infos::ReadPowerUnits(CCPUThread* thread) {
    uint64_t v;
    const bool units = ReadCached(thread, kRaplUnits, &v);
    const int energyBits = units ? static_cast<int>(Bits(v, 12, 8)) : 0;
    if (generation.energyUnit == AtomEnergyUnit::Microjoules) {
        // The exponent counts upwards in microjoules here: 5 gives 2^5 = 32 microjoules, the same
        // as the fallback for an unreadable register.
        energyUnit = units ? std::ldexp(1.0, energyBits) / 1e6 : 32e-6;
    } else {
        // Here the exponent is negative: 16 gives 1/65536 J, again equal to the fallback. The same
        // field therefore means very different energies in the two branches.
        energyUnit = units ? std::ldexp(1.0, -energyBits) : 1.0 / 65536.0;
        // A field of 3 gives 2^3 = 8, so power values count in eighths of a watt. The other branch
        // leaves powerDivisor alone, as ReadPowerInfo does not use it with EighthWatts.
        powerDivisor = units ? std::ldexp(1.0, static_cast<int>(Bits(v, 3, 0))) : 8.0;
    }
}

void Intel_Silvermont_Infos::AddPowerSensors(CCPUThread* thread) {
    struct Domain {
        int slot, msr, channel, role;
        const char* name;
        bool wanted;
    };
    const Domain domains[] = {
        // slot            MSR             channel  role                      name        wanted
        {kSlotPackagePower, kPackageEnergy, 0,      kSensorRolePackagePower,  "Package",  true},
        {kSlotIAPower,      kIAEnergy,      1,      0,                        "IA Cores", true},
        {kSlotGTPower,      kGTEnergy,      2,      0,                        "GT",       generation.gtPower},
    };
    for (const Domain& d : domains) {
        uint64_t v;
        // A slot that is already filled keeps its sensor, so a repeated call adds no duplicate. A
        // domain whose register is not available leaves its slot empty.
        if (!d.wanted || thread->PackageSensor(d.slot) || !ReadCached(thread, d.msr, &v)) continue;
        auto* s = new CPowerSensor(d.channel);
        if (d.role) SetRole(s, d.role);
        FormatString(s->name, sizeof s->name, "%s", d.name);
        // PackageSensor returns a reference to the slot, so this assignment is what lets the
        // Update methods find the sensor.
        thread->PackageSensor(d.slot) = s;
        ZARVOSDK::GetInstance()->AddSensor(s);
        // The first sample only stores the readings.
        SampleEnergyCounter(s, static_cast<uint32_t>(d.msr), energyUnit);
    }
}

void Intel_Silvermont_Infos::ReadPowerInfo(CCPUThread* thread) {
    uint64_t v;
    if (!ReadCached(thread, kPackagePowerInfo, &v)) return;
    if (generation.tdpUnits == AtomTdpUnits::EighthWatts) {
        // A raw value of 80 is 10 W.
        thread->tdp = static_cast<float>(Bits(v, 14, 0)) / 8.0f;
        // The test looks at the whole field, but the value starts three bits higher, which divides
        // by 8 and drops the fraction: raw 20 gives 2 W. A field of zero leaves minimumPower as it
        // was.
        if (Bits(v, 30, 16)) minimumPower = static_cast<int>(Bits(v, 30, 19));
        if (Bits(v, 46, 32)) maximumPower = static_cast<int>(Bits(v, 46, 35));
        return;
    }
    // Protects the divisions below from a divisor that is zero or was never set to a positive
    // value.
    if (!(powerDivisor > 0)) return;
    thread->tdp = static_cast<float>(static_cast<double>(Bits(v, 14, 0)) / powerDivisor);
    // With a divisor of 8, raw 20 is 2.5 W and is stored as 2, since the cast cuts off the
    // fraction.
    if (Bits(v, 30, 16)) minimumPower = static_cast<int>(static_cast<double>(Bits(v, 30, 16)) / powerDivisor);
    if (Bits(v, 46, 32)) maximumPower = static_cast<int>(static_cast<double>(Bits(v, 46, 32)) / powerDivisor);
}

void Intel_Silvermont_Infos::AddTemperatureSensors(CCPUThread* thread) {
    if (!DigitalThermalSensor(thread)) return;
    uint64_t v;
    const bool target = ReadCached(thread, kTemperatureTarget, &v);
    // TjMax in degrees. When the register is missing, the core sensor takes the generation's
    // default (90 or 100) and the package sensor takes 100.
    const float tjMax = target ? static_cast<float>(Bits(v, 23, 16)) : -1.0f;
    if (!thread->coreTemperatureSensor)
        thread->coreTemperatureSensor =
            AddTemperatureSensor(thread, kThermStatus, 0, kSensorRoleCoreTemperature, nullptr,
                                 target ? tjMax : static_cast<float>(generation.coreOffsetDefault));
    // A reference to the slot itself, so the assignment below stores the new sensor in the thread.
    // A null result leaves the slot empty.
    CSensor*& package = thread->PackageSensor(kSlotPackageTemperature);
    if (!package)
        package = AddTemperatureSensor(thread, kPackageThermStatus, 1, kSensorRolePackageTemperature, "Package",
                                       target ? tjMax : 100.0f);
}

float Intel_Silvermont_Infos::GetMultiplier(CCPUThread*) { return GetMultiplierFromControl(); }

float Intel_Silvermont_Infos::UpdateTemperatures(CCPUThread* thread) {
    float core = UpdateIntelThermalSensors(thread, generation.thermalFlags, false);
    // The flag keeps the message port exchange to generations that have it; the graphics reading
    // goes to its own sensor and does not affect the returned core temperature.
    if (generation.gtTemperature) UpdateGTTemperature(thread);
    return core;
}

void Intel_Silvermont_Infos::UpdateGTTemperature(CCPUThread* thread) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!pci) return;
    // The message port is the Intel host bridge's: on another bridge 0xD0
    // is some other register, and the write must not reach it.
    uint32_t id = 0;
    // The first dword of configuration space carries the vendor id in its low 16 bits.
    if (!pci->ReadConfigDword(0, 0, 0, 0, &id) || (id & 0xFFFF) != kIntelVendor) return;
    // Command and answer are one exchange: no other configuration sequence
    // may come between them.
    uint32_t value = 0;
    // Without the lock this sample is skipped, and an existing sensor keeps its last value.
    if (!pci->Lock(100)) return;
    // The read is attempted only after a successful write. The outcome is held in a variable so
    // that Unlock runs on success and failure alike.
    const bool read = pci->WriteConfigDword(0, 0, 0, kMessageControl, kGTThermalCommand) &&
                      pci->ReadConfigDword(0, 0, 0, kMessageData, &value);
    pci->Unlock();
    // A zero answer counts as no reading, so it neither creates the sensor nor updates it.
    if (!read || value == 0) return;
    CSensor*& slot = thread->PackageSensor(kSlotGTTemperature);
    // The sensor is created on the first usable readout, not in Initialize, so a part that never
    // answers shows no graphics temperature.
    if (!slot) {
        auto* s = new CTemperatureSensor(2);
        FormatString(s->name, sizeof s->name, "GT");
        s->offset = thread->tjMax;
        ZARVOSDK::GetInstance()->AddSensor(s);
        slot = s;
    }
    auto* s = static_cast<CTemperatureSensor*>(slot);
    // The readout counts down from 127 degrees below the offset.
    s->raw = static_cast<int>(value & 0xFF);
    // A raw value of 127 equals the offset, and each further count is one degree less: with an
    // offset of 90, raw 167 gives 90 - 167 + 127 = 50 degrees.
    s->SetValue(s->offset - static_cast<float>(s->raw) + 127.0f, 1);
}

float Intel_Silvermont_Infos::UpdatePackagePower(CCPUThread* thread) {
    return SampleEnergyCounter(static_cast<CPowerSensor*>(thread->PackageSensor(kSlotPackagePower)), kPackageEnergy,
                               energyUnit);
}

float Intel_Silvermont_Infos::UpdateIACoresPower(CCPUThread* thread) {
    return SampleEnergyCounter(static_cast<CPowerSensor*>(thread->PackageSensor(kSlotIAPower)), kIAEnergy, energyUnit);
}

float Intel_Silvermont_Infos::UpdateGTPower(CCPUThread* thread) {
    return SampleEnergyCounter(static_cast<CPowerSensor*>(thread->PackageSensor(kSlotGTPower)), kGTEnergy, energyUnit);
}

float Intel_Silvermont_Infos::UpdatePower(CCPUThread* thread) {
    UpdatePackagePower(thread);
    // The result is that of the last domain sampled: the IA cores, or GT on a generation that has
    // it. The package value is not returned.
    float result = UpdateIACoresPower(thread);
    if (generation.gtPower) result = UpdateGTPower(thread);
    return result;
}

float Intel_Silvermont_Infos::MeasureCoreClock(CCPUThread* thread) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CKMDriver* driver = root->GetDriver();
    CTimer* timer = root->FindPerformanceTimer();
    // The frequency is tested along with the pointers because the window below is computed from
    // it.
    if (!driver || !timer || timer->GetFrequency() <= 0) return -1.0f;
    IntelFixedCounters counters(driver);
    if (!counters.Running()) return -1.0f;
    const double tsc = generation.tscSource == AtomTscSource::Driver ? driver->GetClockFrequency(kTimeStampCounter)
                                                                      : thread->MeasureTSCClock();
    // Converts microseconds to timer ticks, multiplying first so that the integer division loses
    // little: at 10 MHz, 5000 microseconds are 50000 ticks. Without a configured window the wait
    // is 25000 ticks, whatever the timer's frequency.
    const int64_t window = generation.coreClockWindowUs
                               ? timer->GetFrequency() * generation.coreClockWindowUs / 1000000
                               : 25000;
    uint64_t core0, ref0, core1, ref1;
    // The window can round down to zero on a very slow timer, and no clock could be derived from
    // it. The first counter pair is read last, right before the wait.
    if (!(tsc > 0) || window <= 0 || !counters.Read(&core0, &ref0)) return -1.0f;
    if (!WaitTimerTicks(timer, timer->Read(), window) || !counters.Read(&core1, &ref1)) return -1.0f;
    return ClockFromCounters(core0, ref0, core1, ref1, tsc);
}

Intel_Goldmont_Infos::Intel_Goldmont_Infos() : Intel_Silvermont_Infos(CPU_CLASS_GOLDMONT, kIntelGoldmontAtom) {}

// Goes past the Silvermont override to the base class, so ClearIntelThermalLog is not called for
// Goldmont.
int Intel_Goldmont_Infos::ClearThermalLog() { return CCPUInfos::ClearThermalLog(); }

// Derives the bus clock as the core clock over a 10 ms window divided by the current ratio, which
// must be the same before and after the wait. Initialize must have created fidvidControl.
float Intel_Goldmont_Infos::MeasureBusClock(CCPUThread* thread) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CKMDriver* driver = root->GetDriver();
    CTimer* timer = root->FindPerformanceTimer();
    if (!driver || !timer || timer->GetFrequency() <= 0 || !fidvidControl) return -1.0f;
    const double tsc = driver->GetClockFrequency(kTimeStampCounter);
    uint64_t aperf0, mperf0, aperf1, mperf1;
    if (!(tsc > 0) || !ReadCached(thread, kAperf, &aperf0) || !ReadCached(thread, kMperf, &mperf0) ||
        !fidvidControl->ReadState())
        return -1.0f;
    const float ratio0 = fidvidControl->GetCurrentMultiplier();
    // A hundredth of the timer's frequency is 10 ms of ticks.
    if (!WaitTimerTicks(timer, timer->Read(), timer->GetFrequency() * 10 / 1000)) return -1.0f;
    if (!ReadCached(thread, kAperf, &aperf1) || !ReadCached(thread, kMperf, &mperf1) || !fidvidControl->ReadState())
        return -1.0f;
    const float ratio1 = fidvidControl->GetCurrentMultiplier();
    // A ratio that changed in the window gives no bus clock.
    if (!(ratio0 > 0) || std::fabs(ratio0 - ratio1) >= 1e-6f) return -1.0f;
    const float clock = ClockFromCounters(aperf0, mperf0, aperf1, mperf1, tsc);
    // A core clock of 1600 MHz at ratio 16 gives a bus clock of 100 MHz.
    return clock > 0 ? clock / ratio0 : -1.0f;
}

// ------------------------------------------------------------ Bonnell

Intel_Bonnell_Infos::Intel_Bonnell_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_BONNELL) {}

void Intel_Bonnell_Infos::ReadCaches(CCPUThread* thread) { ReadCachesFromVendor(thread); }

void Intel_Bonnell_Infos::Initialize(CCPUThread* thread) {
    auto* vendor = dynamic_cast<Intel_CPU_Infos*>(thread->GetVendorInfos());
    // Without enhanced SpeedStep there is no control, so fidvidControl stays unset and its users
    // must test it. Mode 1 selects the VID table that starts at 0.7125 V.
    if (vendor && vendor->enhancedSpeedStep) fidvidControl = new Core_2_FIDVID_Control(1);
    if (fidvidControl) fidvidControl->ReadState();
    ReadPlatform(thread);
    SetStockClock(thread);
    thread->GetMSR(0x3F);
    uint64_t v;
    if (ReadCached(thread, kPlatformInfo, &v)) noRatioStockClock = static_cast<int>(Bits(v, 63, 63));
    Keep(thread, {0x1A0, 0xEE, 0x11E});
    // Depends on ReadPlatform having run, since that is where xe is read from the status register.
    if (xe) thread->GetMSR(0x194);
    // The first Atoms report no TjMax in MSR 0x1A2: the Silverthorne and
    // Diamondville dies (model 28) run to 105 degrees, the later ones to 100.
    if (DigitalThermalSensor(thread)) AddDigitalThermalSensor(thread, thread->model == 28 ? 105.0f : 100.0f);
}

void Intel_Bonnell_Infos::ReadPlatform(CCPUThread* thread) {
    uint64_t v;
    if (ReadCached(thread, kPlatformId, &v)) {
        thread->platformId = static_cast<int>(Bits(v, 52, 50));
        if (Bits(v, 28, 28)) thread->mobile = 1;
        // Bit 27 is considered only on a single-core part; with more cores it is ignored.
        if (thread->GetCoreCount() == 1 && Bits(v, 27, 27)) thread->engineeringSample = 1;
        thread->maxNonTurboRatio = static_cast<float>(Bits(v, 12, 8));
        // A provisional minimum, replaced below when the control can report the real one.
        thread->minRatio = 6.0f;
    }
    if (fidvidControl && fidvidControl->ReadState()) {
        // Uses the register contents left by the ReadState call in the condition, so the two must
        // stay in this order.
        xe = static_cast<int>(Bits(fidvidControl->statusRegister->low, 31, 31));
        thread->minRatio = fidvidControl->GetMinMultiplier();
    }
}

void Intel_Bonnell_Infos::SetStockClock(CCPUThread* thread) {
    ReadIntelFsbClock(thread);
    // A stock clock of -1 is still unset after the bus clock lookup; only then is it computed from
    // the ratio.
    if (thread->stockClock == -1) StockClockFromRatio(thread, fidvidControl);
}

float Intel_Bonnell_Infos::GetMultiplier(CCPUThread* thread) {
    if (fidvidControl && fidvidControl->ReadState()) {
        const float m = fidvidControl->GetCurrentMultiplier();
        // An unknown (-1) or zero multiplier is not returned but falls through to the register
        // below.
        if (m > 0) return m;
    }
    uint64_t v;
    // This field holds whole ratios only, without the half steps the control can report.
    if (ReadCached(thread, 0x2A, &v)) return static_cast<float>(Bits(v, 26, 22));
    return -1.0f;
}

float Intel_Bonnell_Infos::UpdateTemperatures(CCPUThread* thread) { return UpdateDigitalThermalSensor(thread); }

float Intel_Bonnell_Infos::MeasureCoreClock(CCPUThread*) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CKMDriver* driver = root->GetDriver();
    // The ACPI timer is required by type, because MeasureClock needs its port as well as its
    // frequency.
    auto* acpi = dynamic_cast<CACPITimer*>(root->FindACPITimer());
    if (!driver || !acpi) return -1.0f;
    // Fixed counters 1 and 2 in both privilege levels; counter 0 and the
    // interrupt bits stay as they are.
    IntelFixedCounters counters(driver, 0x330, 0x330);
    if (!counters.Running()) return -1.0f;
    const double tsc = driver->MeasureClock(static_cast<double>(acpi->GetFrequency()), acpi->GetPort(), kTimeStampCounter);
    uint64_t core0, ref0, core1, ref1;
    if (!(tsc > 0) || !counters.Read(&core0, &ref0)) return -1.0f;
    // At the ACPI timer's 3.579545 MHz, 15000 ticks are about 4.2 ms.
    if (!WaitTimerTicks(acpi, acpi->Read(), 15000) || !counters.Read(&core1, &ref1)) return -1.0f;
    return ClockFromCounters(core0, ref0, core1, ref1, tsc);
}

// ------------------------------------------------------------ Knights Landing

Intel_KNL_Infos::Intel_KNL_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_KNL) {}

void Intel_KNL_Infos::Initialize(CCPUThread* thread) {
    // Only requests the registers: no control, sensor or clock is set up here for this family.
    Keep(thread, {0x17, 0xCE, 0x1A0, 0x35, 0x39, 0x194, 0x19A, 0x1A4, 0x1FC, 0x606, 0x601, 0x602, 0x610, 0x611,
                  0x639, 0x641, 0x614, 0x19C, 0x1B1});
}

CCPUInfos* NewIntelBonnellInfos() { return new Intel_Bonnell_Infos(); }
CCPUInfos* NewIntelSilvermontInfos() { return new Intel_Silvermont_Infos(); }
CCPUInfos* NewIntelGoldmontInfos() { return new Intel_Goldmont_Infos(); }
CCPUInfos* NewIntelKNLInfos() { return new Intel_KNL_Infos(); }
