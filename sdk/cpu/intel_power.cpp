/*
 * Reads turbo limits, power, temperatures, voltages and clocks of Intel Core processors from
 * model-specific registers and the overclocking mailbox. IntelPowerMechanics does the work,
 * steered by a row of the difference table, while CIntelCoreInfos forwards its slots to it.
 * InitializeRegisters must run before power is sampled, because it sets the energy unit and
 * creates the power sensors that UpdatePower later fills through the thread's slots. Clock
 * measurements borrow the fixed counters through a scoped IntelFixedCounters object, and mailbox
 * exchanges take place between LockMailbox and UnlockMailbox. A clock, multiplier or core
 * temperature that can't be had is returned as -1.
 */
#include "sdk/cpu/intel_power.h"

#include <cmath>
#include <cstdlib>

#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid_intel.h"
#include "sdk/cpu/intel_infos.h"
#include "sdk/cpu/msr.h"
#include "sdk/driver/kmdriver.h"

// The difference table of the three generations.
// clears log, ACPI needed, core window, bus clock, thermal flags, thermal offset, DRAM, mailbox voltages,
// HWP, limit registers, turbo from limits, reads 0x1B1, mailbox turbo, TDP units, GT role, levels in base
const IntelPowerGeneration kIntelSandyBridgePower = {
    "Sandy Bridge", false, true,  15000, IntelBusClock::MobileOnly,          false, false, false, false,
    false,          1,     true,  false, 0, IntelTdpUnits::EighthWatts,      0,     false};
// The core window of 0 makes MeasureIntelCoreClock derive the window from the timer's own
// frequency. This is needed here because the timer may be either the ACPI or the performance
// timer, which tick at different rates.
const IntelPowerGeneration kIntelHaswellPower = {
    "Haswell",      true,  false, 0,     IntelBusClock::MobileOrCounters,    true,  false, true,  true,
    false,          3,     false, true,  1, IntelTdpUnits::PowerUnit,        0,     false};
// The core window counts ACPI timer ticks: 5000 ticks at 3.579545 MHz last about 1.4 ms.
const IntelPowerGeneration kIntelSkylakePower = {
    "Skylake",      true,  true,  5000,  IntelBusClock::MailboxThenCounters, true,  true,  true,  true,
    true,           3,     true,  true,  2, IntelTdpUnits::EighthWatts,      3,     true};

namespace {

constexpr uint32_t kPlatformInfo = 0xCE;
constexpr uint32_t kOcBins = 0x194;
constexpr uint32_t kThermStatus = 0x19C;
constexpr uint32_t kMiscEnable = 0x1A0;
constexpr uint32_t kTemperatureTarget = 0x1A2;
// The next two registers, 0x1AE and 0x1AF, are reached as offsets +1 and +2 from this one.
constexpr uint32_t kTurboRatioLimit = 0x1AD;
constexpr uint32_t kPackageThermStatus = 0x1B1;
constexpr uint32_t kFixedCoreClocks = 0x30A;
constexpr uint32_t kFixedReferenceClocks = 0x30B;
constexpr uint32_t kFixedCounterControl = 0x38D;
constexpr uint32_t kGlobalCounterControl = 0x38F;
constexpr uint32_t kRaplUnits = 0x606;
constexpr uint32_t kPackageEnergy = 0x611;
constexpr uint32_t kPackagePowerInfo = 0x614;
constexpr uint32_t kDramEnergy = 0x619;
constexpr uint32_t kIAEnergy = 0x639;
constexpr uint32_t kGTEnergy = 0x641;
constexpr uint32_t kConfigTdpNominal = 0x648;
constexpr uint32_t kConfigTdpLevel1 = 0x649;
constexpr uint32_t kConfigTdpLevel2 = 0x64A;

// The server models whose 0x1AE holds the active-core counts of the turbo
// ratio entries, not ratios: Skylake-SP, Ice Lake-SP and -D, Sapphire
// Rapids, Granite Rapids and Granite Rapids-D, Emerald Rapids.
constexpr int kCoreCountServers[] = {0x55, 0x6A, 0x6C, 0x8F, 0xAD, 0xAE, 0xCF};
constexpr uint32_t kConfigTdpControl = 0x64B;
constexpr uint32_t kHwpEnable = 0x770;
constexpr uint32_t kHwpRequest = 0x774;
constexpr uint32_t kTimeStampCounter = 0x10;

constexpr int kSensorRolePackageTemperature = 6;
constexpr int kSensorRoleCoreTemperature = 7;
constexpr int kSensorRolePackagePower = 1;
constexpr int kSensorRoleVID = 14;

// On false the value is left untouched. Callers reuse one variable for many registers, so the
// result must be tested before the value is used, or the previous register's bits would be taken
// for this one's.
bool ReadCached(CCPUThread* thread, uint32_t index, uint64_t* value) {
    MSR_Register* r = thread->GetMSR(static_cast<int>(index));
    if (!r) return false;
    *value = r->Value();
    return true;
}

// Both bounds are inclusive: Bits(0x2A00, 15, 8) gives 0x2A, which is 42. The field must be
// narrower than 64 bits for the shift to be defined, and the result is cut to 32 bits.
uint32_t Bits(uint64_t v, int high, int low) {
    return static_cast<uint32_t>((v >> low) & ((1ull << (high - low + 1)) - 1));
}

void Register(CSensor* sensor) { ZARVOSDK::GetInstance()->AddSensor(sensor); }

// The role is OR-ed in without clearing the old role bits, so this suits only a sensor that has no
// role yet.
void SetRole(CSensor* sensor, int role) {
    sensor->code |= (static_cast<uint32_t>(role) << SENSOR_ROLE_SHIFT) & SENSOR_ROLE_MASK;
}

// Null when the thread's vendor object is not an Intel_CPU_Infos, so callers test it before use.
Intel_CPU_Infos* VendorOf(CCPUThread* thread) { return dynamic_cast<Intel_CPU_Infos*>(thread->GetVendorInfos()); }

}  // namespace

// ------------------------------------------------------------ fixed counters

IntelFixedCounters::IntelFixedCounters(CKMDriver* driver, uint32_t controlMask, uint32_t controlBits)
    : driver_(driver) {
    // Each register is saved before it is changed, and its saved flag is set only after the write
    // succeeded. A failure halfway therefore leaves the destructor with exactly the registers it
    // has to restore.
    DWORD h = 0, l = 0;
    if (!driver_ || !driver_->ReadMSR(kGlobalCounterControl, &h, &l)) return;
    globalHigh_ = h;
    globalLow_ = l;
    // The enable bits of the three fixed counters are bits 32 to 34 of the 64-bit register, hence
    // the low three bits of the high half.
    if (!driver_->WriteMSR(kGlobalCounterControl, h | 0x7, l)) return;
    globalSaved_ = true;
    if (!driver_->ReadMSR(kFixedCounterControl, &h, &l)) return;
    fixedHigh_ = h;
    fixedLow_ = l;
    // Only the bits under the mask change, so settings of the other fixed counters survive the
    // measurement.
    if (!driver_->WriteMSR(kFixedCounterControl, h, (l & ~controlMask) | controlBits)) return;
    fixedSaved_ = true;
}

// Restores in the reverse order of the changes: first the counter control, then the global enable.
IntelFixedCounters::~IntelFixedCounters() {
    if (fixedSaved_) driver_->WriteMSR(kFixedCounterControl, fixedHigh_, fixedLow_);
    if (globalSaved_) driver_->WriteMSR(kGlobalCounterControl, globalHigh_, globalLow_);
}

// Needs a driver, which callers ensure by testing Running() first. On false the core count may
// already be stored while the reference count is not, so neither may be used.
bool IntelFixedCounters::Read(uint64_t* core, uint64_t* reference) const {
    DWORD h, l;
    if (!driver_->ReadMSR(kFixedCoreClocks, &h, &l)) return false;
    *core = static_cast<uint64_t>(h) << 32 | l;
    if (!driver_->ReadMSR(kFixedReferenceClocks, &h, &l)) return false;
    *reference = static_cast<uint64_t>(h) << 32 | l;
    return true;
}

IntelPowerMechanics::IntelPowerMechanics(const IntelPowerGeneration& generation) : generation(generation) {
    // By default entry i is the limit for i + 1 active cores. ReadRatioLimits replaces the first
    // eight counts on servers that report their own.
    for (int i = 0; i < 24; ++i) ratioLimits[i].activeCores = i + 1;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    // A mutex that is already open is reused; it is opened here only when none is found. If that
    // fails too, LockMailbox refuses every request.
    mailboxMutex = root->FindAccessMutex(ACCESS_MUTEX_INTEL_OC_MAILBOX);
    if (!mailboxMutex) mailboxMutex = root->OpenAccessMutex(ACCESS_MUTEX_INTEL_OC_MAILBOX);
}

// Frees only the list held here. When the generation keeps its levels in the base object, ReadTdp
// fills the owner's list instead and this pointer is not used.
IntelPowerMechanics::~IntelPowerMechanics() {
    if (tdpLevels) tdpLevels->DeleteAllPlain();
    delete tdpLevels;
}

// ------------------------------------------------------------ Initialize

void IntelPowerMechanics::InitializeControl(CCPUInfos* owner, CCPUThread* thread) {
    // Turbo: leaf 6 reports it only while it is enabled, so a processor
    // whose turbo is switched off in MSR 0x1A0 still has it.
    int leafBit = 0;
    // Intel processors answer a leaf above the maximum with data of another leaf, so the bit would
    // be meaningless without this check.
    if (thread->maxStandardLeaf >= 6) {
        IdentificationRegisters r;
        QueryIdentificationLeaf(&r, 6);
        leafBit = static_cast<int>((r.eax >> 1) & 1);
    }
    uint64_t v;
    // Bit 38 is a disable bit, hence the inversion.
    if (ReadCached(thread, kMiscEnable, &v)) turboEnabled = Bits(v, 38, 38) ? 0 : 1;
    // A clear leaf bit is ambiguous by itself. With turboEnabled 0 it only shows that turbo is
    // switched off, so it counts as supported; with turbo not switched off it means the processor
    // has none.
    if (!leafBit) turboSupported = turboEnabled ? 0 : 1;
    else if (turboEnabled) turboSupported = 1;

    Intel_CPU_Infos* vendor = VendorOf(thread);
    // An existing control is kept, so a repeated call neither replaces it nor adds a second VID
    // sensor.
    if (vendor && vendor->enhancedSpeedStep && !owner->fidvidControl) {
        owner->fidvidControl = new Sandy_Bridge_FIDVID_Control();
        owner->fidvidControl->ReadState();
        float volts = owner->fidvidControl->GetVoltage(owner->fidvidControl->currentVid);
        // GetMultiplier only updates an existing VID sensor, so if no positive voltage is read
        // here, it won't create one later.
        if (volts > 0 && !thread->PackageSensor(kSlotVID)) {
            auto* s = new CVoltageSensor(0);
            SetRole(s, kSensorRoleVID);
            FormatString(s->name, sizeof s->name, "VID");
            s->SetValue(volts, 1);
            thread->PackageSensor(kSlotVID) = s;
            Register(s);
        }
    }
}

void IntelPowerMechanics::ReadRatioLimits(CCPUThread* thread) {
    uint64_t v;
    if (!ReadCached(thread, kTurboRatioLimit, &v)) return;
    int top = static_cast<int>(Bits(v, 7, 0));
    // Sandy Bridge and Skylake take the register's ratio as it is. Haswell only lets it raise the
    // known maximum, so a higher value found earlier stands.
    if (generation.turboAlwaysFromLimits || top > maxTurboRatio) {
        maxTurboRatio = top;
        thread->maxTurboRatio = static_cast<float>(top);
    }
    // Byte k holds the ratio of entry k: a value ending in 0x282A gives 42 for entry 0 and 40 for
    // entry 1.
    for (int k = 0; k < 8; ++k) ratioLimits[k].ratio = static_cast<int>(Bits(v, k * 8 + 7, k * 8));
    // Sandy Bridge has a single limit register and stops here; its entries 8 to 23 keep their
    // initial ratios.
    if (generation.ratioLimitRegisters < 3) return;
    // The servers from Skylake-SP on keep the active-core counts of entries 1
    // to 8 in 0x1AE.
    bool coreCounts = false;
    // The model list is consulted only for the Skylake row, so on Haswell 0x1AE is taken as
    // ratios.
    if (generation.tdpLevelsInBase)
        for (int m : kCoreCountServers) coreCounts |= thread->model == m;
    if (ReadCached(thread, kTurboRatioLimit + 1, &v)) {
        for (int k = 0; k < 8; ++k) {
            int byte = static_cast<int>(Bits(v, k * 8 + 7, k * 8));
            // The same byte is either the core count belonging to ratio k or the ratio of entry 8
            // + k, depending on the model.
            if (coreCounts) ratioLimits[k].activeCores = byte;
            else ratioLimits[8 + k].ratio = byte;
        }
    }
    // On the core-count servers entries 8 to 23 are left alone, as their eight ratios all come
    // from 0x1AD.
    if (!coreCounts && ReadCached(thread, kTurboRatioLimit + 2, &v))
        for (int k = 0; k < 8; ++k) ratioLimits[16 + k].ratio = static_cast<int>(Bits(v, k * 8 + 7, k * 8));
}

// Runs after ReadRatioLimits so that the mailbox answer replaces the register's ratio on the
// thread. A reply of 0x2A00 gives 42. The object's own maxTurboRatio keeps the register value.
void IntelPowerMechanics::ReadMailboxTurbo(CCPUThread* thread) {
    // Initialization can afford to wait four seconds for the mailbox, while the periodic updates
    // give up after 100 ms.
    if (!LockMailbox(4000)) return;
    uint32_t command, data;
    // Some parts complete the command with ratio 0 (a Core i7 6700K whose
    // 0x1AD allows 42): that is no ratio, and the limit read before stands.
    if (Mailbox(0x8000001C, &command, &data) && (command & 0xFF) == 0 && Bits(data, 15, 8) != 0)
        thread->maxTurboRatio = static_cast<float>(Bits(data, 15, 8));
    UnlockMailbox();
}

// Returns the slot's existing sensor, so repeated calls add nothing. An unreadable counter gives
// null and leaves the slot empty. An msr of 0 means the value is computed rather than sampled, as
// for Uncore.
CSensor* IntelPowerMechanics::AddPowerSensor(CCPUThread* thread, int slot, int channel, int role, const char* name,
                                             uint32_t msr) {
    if (thread->PackageSensor(slot)) return thread->PackageSensor(slot);
    if (msr) {
        uint64_t v;
        if (!ReadCached(thread, msr, &v)) return nullptr;
    }
    auto* s = new CPowerSensor(channel);
    if (role) SetRole(s, role);
    FormatString(s->name, sizeof s->name, "%s", name);
    // The slot must be filled before the first sample, because SampleEnergy finds the sensor
    // through it.
    thread->PackageSensor(slot) = s;
    Register(s);
    if (msr) SampleEnergy(thread, slot, msr);  // the first sample only stores the readings
    return s;
}

// Under power units this needs powerUnit from InitializeRegisters; while that is not positive, the
// TDP and the two extra levels are skipped.
void IntelPowerMechanics::ReadTdp(CCPUInfos* owner, CCPUThread* thread) {
    uint64_t v;
    if (ReadCached(thread, kPackagePowerInfo, &v)) {
        if (generation.tdpUnits == IntelTdpUnits::EighthWatts) {
            // The field counts eighths of a watt: 760 gives 95 W.
            thread->tdp = static_cast<float>(Bits(v, 14, 0)) / 8.0f;
            // Starting at bit 19 instead of 16 divides the field by 8 and drops the fraction: a
            // field of 100 gives 12 W. A field of 0 leaves the limit as it was.
            if (Bits(v, 30, 16)) minimumPower = static_cast<int>(Bits(v, 30, 19));
            if (Bits(v, 46, 32)) maximumPower = static_cast<int>(Bits(v, 46, 35));
        } else if (powerUnit > 0) {
            thread->tdp = static_cast<float>(Bits(v, 14, 0) * powerUnit);
            if (Bits(v, 30, 16)) minimumPower = static_cast<int>(Bits(v, 30, 16) * powerUnit);
            if (Bits(v, 46, 32)) maximumPower = static_cast<int>(Bits(v, 46, 32) * powerUnit);
        }
    }
    // A reference to the pointer, so that a list created in append is stored in whichever object
    // holds the levels for this generation.
    CTList<stTDPLevelEntry>*& list = generation.tdpLevelsInBase ? owner->tdpLevels : tdpLevels;
    auto append = [&](int ratio, float watts) {
        if (!list) list = new CTList<stTDPLevelEntry>();
        auto* e = new stTDPLevelEntry();
        e->ratio = ratio;
        e->tdp = watts;
        list->Add(e);  // appended at the tail
    };
    // The nominal level goes first and takes its watts from the TDP read above, so without a TDP
    // it is left out.
    if (ReadCached(thread, kConfigTdpNominal, &v) && thread->tdp > 0)
        append(static_cast<int>(Bits(v, 7, 0)), thread->tdp);
    const double unit = generation.tdpUnits == IntelTdpUnits::EighthWatts ? 0.125 : powerUnit;
    // The two extra levels carry their ratio in bits 23 to 16, unlike the nominal one, and a level
    // with 0 W is treated as absent.
    for (uint32_t level : {kConfigTdpLevel1, kConfigTdpLevel2})
        if (ReadCached(thread, level, &v) && Bits(v, 14, 0) > 0 && unit > 0)
            append(static_cast<int>(Bits(v, 23, 16)), static_cast<float>(Bits(v, 14, 0) * unit));
    ReadCached(thread, kConfigTdpControl, &v);
}

// The order matters: ratio limits come before the mailbox turbo that may override them, and the
// units come before the power sensors and the TDP. The last register step may be null.
void IntelPowerMechanics::InitializeRegisters(CCPUInfos* owner, CCPUThread* thread,
                                              void (*lastRegisterStep)(CCPUThread*)) {
    uint64_t v;
    for (uint32_t r : {0x31u, 0x35u, 0x39u, 0xC1u, 0xC2u, 0xC3u, 0xC4u, 0x186u, 0x187u}) ReadCached(thread, r, &v);

    if (ReadCached(thread, kPlatformInfo, &v)) {
        // -1 marks a ratio not yet known; one that was set earlier is kept.
        if (maxNonTurboRatio == -1) maxNonTurboRatio = static_cast<int>(Bits(v, 15, 8));
        minimumRatio = static_cast<int>(Bits(v, 47, 40));
        thread->minRatio = static_cast<float>(minimumRatio);
        // Either of the two bits is enough to count the limits as programmable.
        ratioLimitsProgrammable = Bits(v, 29, 28) ? 1 : 0;
        ReadRatioLimits(thread);
    }
    if (ReadCached(thread, kOcBins, &v)) overclockingBins = static_cast<int>(Bits(v, 19, 17));
    for (uint32_t r : {0x19Au, 0x1A4u, 0x1B1u, 0x1FCu})
        if (r != kPackageThermStatus || generation.readsPackageThermal) ReadCached(thread, r, &v);

    // Fallback for when the unit register can't be read; it must be set before AddPowerSensor
    // takes the first samples.
    energyUnit = 1.0 / 65536.0;
    if (ReadCached(thread, kRaplUnits, &v)) {
        // Units are negative powers of two: an exponent of 14 gives 1/16384 J, and a power
        // exponent of 3 gives 1/8 W.
        energyUnit = 1.0 / static_cast<double>(1ull << Bits(v, 12, 8));
        powerUnit = 1.0 / static_cast<double>(1ull << Bits(v, 3, 0));
    }
    if (generation.mailboxTurbo == 1) ReadMailboxTurbo(thread);
    for (uint32_t r : {0x601u, 0x602u, 0x606u, 0x610u}) ReadCached(thread, r, &v);

    CSensor* package = AddPowerSensor(thread, kSlotPackagePower, 0, kSensorRolePackagePower, "Package", kPackageEnergy);
    CSensor* ia = AddPowerSensor(thread, kSlotIAPower, 1, 0, "IA Cores", kIAEnergy);
    AddPowerSensor(thread, kSlotGTPower, 2, generation.gtRole, "GT", kGTEnergy);
    // The uncore value is the package less the cores and others, so without those two sensors it
    // could not be computed.
    if (package && ia) AddPowerSensor(thread, kSlotUncorePower, 3, 0, "Uncore", 0);
    if (generation.dramPower) AddPowerSensor(thread, kSlotDRAMPower, 4, 0, "DRAM", kDramEnergy);

    ReadTdp(owner, thread);

    if (generation.hardwarePStates) {
        uint64_t enable, request;
        // Counts as active only when the enable bit is set and the desired-performance field is 0,
        // which leaves the choice of performance to the hardware. A nonzero field means that
        // software asks for a fixed level.
        if (ReadCached(thread, kHwpEnable, &enable) && ReadCached(thread, kHwpRequest, &request))
            hardwarePStates = (enable & 1) && Bits(request, 23, 16) == 0 ? 1 : 0;
    }
    if (lastRegisterStep) lastRegisterStep(thread);
    // Skylake asks the mailbox only after the last register step, whereas Haswell asks before its
    // power sensors are created.
    if (generation.mailboxTurbo == 2) ReadMailboxTurbo(thread);
}

// ------------------------------------------------------------ slots

int IntelPowerMechanics::ClearThermalLog() { return generation.clearsThermalLog ? ClearIntelThermalLog() : 1; }

int ClearIntelThermalLog() {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (!driver) return 1;
    for (uint32_t r : {kThermStatus, kPackageThermStatus}) {
        DWORD h, l;
        // Bit 1 is the sticky log bit, which is cleared by writing 0 to it. The register is
        // written only when the bit is set, and the other bits go back as read.
        if (driver->ReadMSR(r, &h, &l) && (l & 0x2)) driver->WriteMSR(r, h, l & ~0x2u);
    }
    return 1;
}

float IntelPowerMechanics::GetMultiplier(CCPUInfos* owner, CCPUThread* thread) {
    // Reset first, so that a failed read reports unknown instead of the previous multiplier.
    thread->currentMultiplier = -1.0f;
    FIDVID_Control* control = owner->fidvidControl;
    if (control && control->ReadState()) {
        // A code or VID of -1 means unknown and must not be handed to the conversion.
        thread->currentMultiplier = control->currentCode == -1 ? -1.0f : control->GetMultiplier(control->currentCode);
        float volts = control->currentVid == -1 ? -1.0f : control->GetVoltage(control->currentVid);
        if (volts > 0 && thread->PackageSensor(kSlotVID)) thread->PackageSensor(kSlotVID)->SetValue(volts, 1);
    }
    return thread->currentMultiplier;
}

float IntelPowerMechanics::UpdateTemperatures(CCPUThread* thread) {
    return UpdateIntelThermalSensors(thread, generation.thermalFlags, generation.thermalOffset);
}

float UpdateIntelThermalSensors(CCPUThread* thread, bool thermalFlags, bool thermalOffset) {
    uint64_t v;
    // A positive value is kept, so the register is normally read once. A target of 0 leaves the
    // condition true and is read again on the next call.
    if (!(thread->tjMax > 0)) {
        if (ReadCached(thread, kTemperatureTarget, &v)) {
            thread->tjMax = static_cast<float>(Bits(v, 23, 16));
            if (thermalOffset) thread->thermalOffset = static_cast<float>(Bits(v, 29, 24));
        } else {
            thread->tjMax = 100.0f;
        }
    }
    Intel_CPU_Infos* vendor = VendorOf(thread);
    const bool dts = vendor && vendor->digitalThermalSensor;
    float result = -1.0f;
    struct Target {
        uint32_t msr;
        CSensor** sensor;
        int channel, role;
        const char* name;
        int *status, *log;
    };
    // The targets point at the thread's own sensor slots and status fields, so a sensor created in
    // the loop is stored there directly.
    Target targets[2] = {
        {kThermStatus, &thread->coreTemperatureSensor, 0, kSensorRoleCoreTemperature, nullptr,
         &thread->coreThermalStatus, &thread->coreThermalLog},
        {kPackageThermStatus, &thread->PackageSensor(kSlotPackageTemperature), 1, kSensorRolePackageTemperature,
         "Package", &thread->packageThermalStatus, &thread->packageThermalLog},
    };
    for (int i = 0; i < 2; ++i) {
        Target& t = targets[i];
        bool readable = ReadCached(thread, t.msr, &v);
        // Sensors are created on the first update in which bit 31 marks the readout as valid, so
        // they may appear later than the first call.
        if (!*t.sensor && dts && readable && Bits(v, 31, 31)) {
            auto* s = new CTemperatureSensor(t.channel);
            SetRole(s, t.role);
            if (t.name) FormatString(s->name, sizeof s->name, "%s", t.name);
            s->offset = thread->tjMax;
            *t.sensor = s;
            Register(s);
        }
        if (!*t.sensor || !readable) continue;
        auto* s = static_cast<CTemperatureSensor*>(*t.sensor);
        int readout = static_cast<int>(Bits(v, 22, 16));
        s->raw = readout;
        // The readout counts degrees below the maximum: with an offset of 100, a readout of 35
        // gives 65 degrees.
        s->SetValue(s->offset - static_cast<float>(readout), 1);
        // Only the core temperature is returned; the package value goes to its sensor alone.
        if (i == 0) result = s->GetValue();
        if (thermalFlags) {
            *t.status = static_cast<int>(Bits(v, 0, 0));
            *t.log = static_cast<int>(Bits(v, 1, 1));
            // Cleared before it is tested, so the alarm follows the present state, while the log
            // field records past events.
            s->flags &= ~SENSOR_FLAG_ALARM;
            if (Bits(v, 0, 0)) s->flags |= SENSOR_FLAG_ALARM;
        }
    }
    return result;
}

float IntelPowerMechanics::SampleEnergy(CCPUThread* thread, int slot, uint32_t msr) {
    return CCPUInfos::SampleEnergyCounter(static_cast<CPowerSensor*>(thread->PackageSensor(slot)), msr, energyUnit);
}

// UnlockMailbox may be called only after this returned true. An abandoned mutex counts as a
// failure because its last holder ended during its work; it is released, so the next attempt can
// succeed normally.
bool IntelPowerMechanics::LockMailbox(DWORD timeoutMs) {
    if (!mailboxMutex) return false;
    DWORD wait = WaitForSingleObject(mailboxMutex, timeoutMs);
    if (wait == WAIT_ABANDONED) ReleaseMutex(mailboxMutex);  // owned now: never leave it held
    return wait == WAIT_OBJECT_0;
}

void IntelPowerMechanics::UnlockMailbox() {
    if (mailboxMutex) ReleaseMutex(mailboxMutex);
}

// The caller must hold the mailbox mutex. True means that the driver carried out the exchange, and
// on false the reply variables are not set.
bool IntelPowerMechanics::Mailbox(uint32_t command, uint32_t* replyCommand, uint32_t* replyData) {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (!driver) return false;
    DWORD c = 0, d = 0;
    if (!driver->OCMailboxCommand(command, 0, &c, &d)) return false;
    *replyCommand = c;
    *replyData = d;
    return true;
}

void IntelPowerMechanics::ReadDomainVoltages(CCPUThread* thread) {
    static const char* const kDomainNames[4] = {"IA", "GT", "LLC/Ring", "System Agent"};
    if (!ZARVOSDK::GetInstance()->GetDriver() || !LockMailbox(100)) return;
    for (int domain = 0; domain < 4; ++domain) {
        uint32_t command, data;
        // The domain number goes into the second byte: domain 2 gives command 0x80000210. A domain
        // that doesn't answer is skipped and its sensor keeps the last value.
        if (!Mailbox(0x80000010u | static_cast<uint32_t>(domain) << 8, &command, &data)) continue;
        int target = static_cast<int>(Bits(data, 19, 8));
        // 0xFF6 becomes 4086 - 4096 = -10.
        if (target & 0x800) target -= 0x1000;               // signed 12 bits
        // The cast makes the right shift carry the sign: 0xF9C00000 gives -50.
        int offset = static_cast<int32_t>(data) >> 21;      // signed 11 bits
        IntelDomainSetting& d = domains[domain];
        d.target = target;
        d.mode = static_cast<int>(Bits(data, 20, 20));
        d.offset = offset;
        CSensor*& sensor = thread->PackageSensor(kSlotFirstDomainVoltage + domain);
        if (!sensor) {
            // Channels start at 1 because the VID sensor has channel 0.
            sensor = new CVoltageSensor(1 + domain);
            Register(sensor);
        }
        // With an absolute target the sensor shows target plus offset: 1200 and -50 give 1.15 V.
        // Otherwise it shows only the offset, here -0.05 V. Name and flag are set on each pass
        // because a domain can change between the two.
        const bool absolute = domain == 0 ? target != 0 : target > 0;
        float value = static_cast<float>(offset) / 1000.0f;
        if (absolute) {
            value += static_cast<float>(target) / 1000.0f;
            FormatString(sensor->name, sizeof sensor->name, "%s", kDomainNames[domain]);
            sensor->flags &= ~1u;
        } else {
            FormatString(sensor->name, sizeof sensor->name, "%s Offset", kDomainNames[domain]);
            sensor->flags |= 1u;
        }
        sensor->SetValue(value, 1);
    }
    UnlockMailbox();
}

float IntelPowerMechanics::UpdatePower(CCPUThread* thread) {
    // All counters are sampled before the uncore share is computed, so that the difference uses
    // values from the same update.
    SampleEnergy(thread, kSlotPackagePower, kPackageEnergy);
    SampleEnergy(thread, kSlotIAPower, kIAEnergy);
    float result = SampleEnergy(thread, kSlotGTPower, kGTEnergy);
    if (generation.dramPower) result = SampleEnergy(thread, kSlotDRAMPower, kDramEnergy);

    // Uncore: what the package draws beyond the cores, graphics and memory.
    if (CSensor* uncore = thread->PackageSensor(kSlotUncorePower)) {
        CSensor* package = thread->PackageSensor(kSlotPackagePower);
        CSensor* ia = thread->PackageSensor(kSlotIAPower);
        // Both must be positive, since the first energy sample stores readings without giving a
        // power.
        if (package && package->GetValue() > 0 && ia && ia->GetValue() > 0) {
            float rest = package->GetValue() - ia->GetValue();
            for (int slot : {kSlotGTPower, kSlotDRAMPower}) {
                if (slot == kSlotDRAMPower && !generation.dramPower) continue;
                CSensor* s = thread->PackageSensor(slot);
                // Missing or zero parts are not subtracted: 65 W for the package less 40 for the
                // cores, 5 for graphics and 3 for memory leaves 17 W.
                if (s && s->GetValue() > 0) rest -= s->GetValue();
            }
            // Samplers read one after another: a difference below 0 is no power.
            if (rest >= 0) uncore->SetValue(rest, 1);
            result = rest;
        } else {
            result = 0;
        }
    }
    if (generation.mailboxVoltages) ReadDomainVoltages(thread);
    uint64_t v;
    if (ZARVOSDK::GetInstance()->GetDriver() && ReadCached(thread, kConfigTdpControl, &v))
        thread->configurableTdpLevel = static_cast<int>(Bits(v, 1, 0));
    return result;
}

float IntelPowerMechanics::MeasureCoreClock(CCPUThread* thread) { return MeasureIntelCoreClock(thread, generation); }

// Compares the core and reference counters across a short wait and scales by the time-stamp clock.
// The counters object restores the registers on every return path.
float MeasureIntelCoreClock(CCPUThread* thread, const IntelPowerGeneration& generation) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CKMDriver* driver = root->GetDriver();
    auto* acpi = static_cast<CACPITimer*>(root->FindACPITimer());
    // The performance timer stands in only where the generation allows it; otherwise a missing
    // ACPI timer ends the measurement.
    CTimer* performance = generation.coreClockNeedsAcpi ? nullptr : root->FindPerformanceTimer();
    if (!driver || (!acpi && !performance)) return -1.0f;
    IntelFixedCounters counters(driver);
    if (!counters.Running()) return -1.0f;
    CTimer* timer = acpi ? static_cast<CTimer*>(acpi) : performance;
    double tsc;
    if (acpi) tsc = driver->MeasureClock(static_cast<double>(acpi->GetFrequency()), acpi->GetPort(), kTimeStampCounter);
    else tsc = thread->MeasureTSCClock();
    // Multiplying first keeps the integer division accurate: 5/3000 s is 5965 ticks at 3579545 Hz
    // and 16666 at 10 MHz.
    int64_t window = generation.coreClockTicks ? generation.coreClockTicks : timer->GetFrequency() * 5 / 3000;
    if (!(tsc > 0) || window <= 0) return -1.0f;
    uint64_t core0, ref0, core1, ref1;
    if (!counters.Read(&core0, &ref0)) return -1.0f;
    int64_t start = timer->Read();
    // The window's exact length doesn't enter the result, as the calculation receives only the
    // counter values and the time-stamp clock; a slightly long wait does no harm.
    if (start < 0 || !CCPUInfos::WaitTimerTicks(timer, start, window)) return -1.0f;
    if (!counters.Read(&core1, &ref1)) return -1.0f;
    return CCPUInfos::ClockFromCounters(core0, ref0, core1, ref1, tsc);
}

float IntelPowerMechanics::MeasureBusClockWithCounters(CCPUInfos* owner, CCPUThread*) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CKMDriver* driver = root->GetDriver();
    auto* acpi = static_cast<CACPITimer*>(root->FindACPITimer());
    FIDVID_Control* control = owner->fidvidControl;
    if (!driver || !acpi || !control) return -1.0f;
    IntelFixedCounters counters(driver);
    if (!counters.Running()) return -1.0f;
    double tsc = driver->MeasureClock(static_cast<double>(acpi->GetFrequency()), acpi->GetPort(), kTimeStampCounter);
    uint64_t core0, ref0, core1, ref1;
    if (!(tsc > 0) || !counters.Read(&core0, &ref0) || !control->ReadState()) return -1.0f;
    float ratio0 = control->GetCurrentMultiplier();
    int64_t start = acpi->Read();
    // 500 ACPI ticks last about 0.14 ms, which keeps a change of ratio within the window unlikely.
    if (start < 0 || !CCPUInfos::WaitTimerTicks(acpi, start, 500)) return -1.0f;
    if (!counters.Read(&core1, &ref1) || !control->ReadState()) return -1.0f;
    float ratio1 = control->GetCurrentMultiplier();
    // The ratio read before and after must be the same and positive. If it changed, the average
    // clock would belong to no single ratio and the division would give a wrong bus clock.
    if (!(ratio0 > 0) || std::fabs(ratio0 - ratio1) >= 1e-6f) return -1.0f;
    float clock = CCPUInfos::ClockFromCounters(core0, ref0, core1, ref1, tsc);
    // A core clock of 4200 MHz at ratio 42 gives 100 MHz.
    return clock > 0 ? clock / ratio0 : -1.0f;
}

float IntelPowerMechanics::MeasureBusClock(CCPUInfos* owner, CCPUThread* thread) {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (generation.busClock == IntelBusClock::MailboxThenCounters) {
        float mhz = -1.0f;
        if (driver && LockMailbox(100)) {
            uint32_t command, data;
            // The reply is in kHz: 100000 gives 100 MHz. No reply, or a reply of 0, falls through
            // to the counters.
            if (Mailbox(0x80000005, &command, &data)) mhz = static_cast<float>(data) / 1000.0f;
            UnlockMailbox();
        }
        return mhz > 0 ? mhz : MeasureBusClockWithCounters(owner, thread);
    }
    // Without the mailbox, only mobile parts use the time-stamp clock. Other Haswell parts use the
    // counters, and other Sandy Bridge parts report unknown.
    if (!thread->mobile) {
        return generation.busClock == IntelBusClock::MobileOrCounters ? MeasureBusClockWithCounters(owner, thread)
                                                                       : -1.0f;
    }
    if (!driver) return -1.0f;
    float rate = driver->GetClockFrequency(kTimeStampCounter);
    if (!(rate > 0) || !(maxNonTurboRatio > 0)) return -1.0f;
    // The time-stamp counter runs at the maximum non-turbo ratio: 2700 MHz over 27 gives 100 MHz.
    // The ratio comes from InitializeRegisters.
    return rate / static_cast<float>(maxNonTurboRatio);
}

// ------------------------------------------------------------ family base

CIntelCoreInfos::CIntelCoreInfos(CPU_CLASS classCode, const IntelPowerGeneration& generation)
    : CCPUInfos(LEVEL_FAMILY, classCode), power(generation) {}

// Sandy Bridge, whose row doesn't clear the log, falls back to the base class.
int CIntelCoreInfos::ClearThermalLog() {
    return power.generation.clearsThermalLog ? power.ClearThermalLog() : CCPUInfos::ClearThermalLog();
}
void CIntelCoreInfos::ReadCaches(CCPUThread* thread) { ReadCachesFromVendor(thread); }
// Passes itself as the owner, because the FIDVID control belongs to the base object and not to the
// power mechanics.
float CIntelCoreInfos::GetMultiplier(CCPUThread* thread) { return power.GetMultiplier(this, thread); }
float CIntelCoreInfos::UpdateTemperatures(CCPUThread* thread) { return power.UpdateTemperatures(thread); }
float CIntelCoreInfos::UpdatePower(CCPUThread* thread) { return power.UpdatePower(thread); }
float CIntelCoreInfos::MeasureCoreClock(CCPUThread* thread) { return power.MeasureCoreClock(thread); }
float CIntelCoreInfos::MeasureBusClock(CCPUThread* thread) { return power.MeasureBusClock(this, thread); }
