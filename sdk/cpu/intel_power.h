// The power, thermal and clock mechanisms of the Intel core generations from
// Sandy Bridge on: the RAPL energy counters, the fixed-function performance
// counters, the digital thermal sensors, the turbo-ratio-limit and
// power-information registers, the configurable-TDP registers and the
// overclocking mailbox. They are written once here; the generations differ
// in a few details that are data (IntelPowerGeneration). The family objects
// derive from CIntelCoreInfos, which owns one IntelPowerMechanics and hands
// it their monitoring slots.
//
// Every operation runs on a thread bound to the record's processor, so each
// register it reads or writes is that processor's.
#pragma once

#include <cstdint>

#include "platform/win32/windows.h"
#include "sdk/core/list.h"
#include "sdk/cpu/cpu_infos.h"

class CCPUThread;
class CKMDriver;
class CSensor;

// Where the records' package-sensor slots hold these mechanisms' sensors.
enum IntelPackageSensorSlot {
    kSlotPackageTemperature = 1,
    kSlotPackagePower = 5,
    kSlotIAPower = 6,
    kSlotGTPower = 7,
    kSlotUncorePower = 8,
    kSlotDRAMPower = 9,
    kSlotVID = 10,
    kSlotFirstDomainVoltage = 11,  // 11 to 14: IA, GT, LLC/Ring, System Agent
};

// How a generation measures its bus clock.
enum class IntelBusClock {
    MobileOnly,            // mobile: TSC rate / maximum non-turbo ratio; otherwise unknown
    MobileOrCounters,      // mobile as above; otherwise the fixed counters against the ratio
    MailboxThenCounters,   // the mailbox's bus clock, else the fixed counters
};

// How a generation reads its thermal design power (MSR 0x614).
enum class IntelTdpUnits {
    EighthWatts,  // bits 14:0 x 1/8 W; minimum and maximum as whole watts (bits 30:19, 46:35)
    PowerUnit,    // each field x the power unit of MSR 0x606
};

// The difference table: one row per generation.
struct IntelPowerGeneration {
    const char* name;
    bool clearsThermalLog;      // slot 1 clears the sticky log bits
    bool coreClockNeedsAcpi;    // no performance-timer fallback for the core clock
    int coreClockTicks;         // window in ACPI ticks; 0: 1/600 s of the timer used
    IntelBusClock busClock;
    bool thermalFlags;          // thermal status and log bits into the record and the sensors
    bool thermalOffset;         // TjMax offset (MSR 0x1A2 bits 29:24) into the record
    bool dramPower;             // a DRAM sampler and sensor
    bool mailboxVoltages;       // the four voltage domains of the mailbox
    bool hardwarePStates;       // the HWP flag from MSRs 0x770 and 0x774
    int ratioLimitRegisters;    // 1: MSR 0x1AD only; 3: 0x1AD to 0x1AF
    bool turboAlwaysFromLimits; // maximum turbo ratio := bits 7:0 of 0x1AD even when lower
    bool readsPackageThermal;   // MSR 0x1B1 among the register-cache reads
    int mailboxTurbo;           // 0 none; 1 after the RAPL units; 2 at the end of Initialize
    IntelTdpUnits tdpUnits;
    int gtRole;                 // sensor role of the GT power sensor (0 none)
    bool tdpLevelsInBase;       // the configurable-TDP levels in the base object's list
};

extern const IntelPowerGeneration kIntelSandyBridgePower;
extern const IntelPowerGeneration kIntelHaswellPower;
extern const IntelPowerGeneration kIntelSkylakePower;

// The effective core clock in MHz from the fixed counters 1 and 2 over the
// generation's window, against the time-stamp clock; -1.0 without the
// driver, the timer the generation needs or a good reading. The Nehalem
// family measures with the Sandy Bridge row.
float MeasureIntelCoreClock(CCPUThread* thread, const IntelPowerGeneration& generation);

// One turbo ratio limit: the ratio allowed with `activeCores` active cores.
struct IntelRatioLimit {
    int ratio = -1;
    int activeCores = -1;
};

// The last mailbox reading of one voltage domain.
struct IntelDomainSetting {
    int mode = -1;
    int target = -1;   // mV, signed
    int offset = -1;   // mV, signed
};

// The fixed counters 1 (core clocks) and 2 (reference clocks) switched on
// for one measurement. Only their own enable and control bits change: the
// global enables of the fixed counters (MSR 0x38F bits 34:32) are set and,
// in the fixed-counter control (0x38D), `controlMask` is cleared and
// `controlBits` set; the general-purpose enables stay as read, since other
// software may count with them. Both registers are put back, the control
// first, whatever the measurement's outcome.
class IntelFixedCounters {
public:
    explicit IntelFixedCounters(CKMDriver* driver, uint32_t controlMask = 0xFFF, uint32_t controlBits = 0x333);
    ~IntelFixedCounters();
    IntelFixedCounters(const IntelFixedCounters&) = delete;
    IntelFixedCounters& operator=(const IntelFixedCounters&) = delete;
    bool Running() const { return fixedSaved_; }
    // Both counters; false when either read fails.
    bool Read(uint64_t* core, uint64_t* reference) const;

private:
    CKMDriver* driver_;
    DWORD globalHigh_ = 0, globalLow_ = 0, fixedHigh_ = 0, fixedLow_ = 0;
    bool globalSaved_ = false, fixedSaved_ = false;
};

// The core (MSR 0x19C) and package (0x1B1) digital thermal sensors: TjMax
// from MSR 0x1A2 bits 23:16 (100 when it cannot be read) unless the record
// has one; each sensor made on the first valid reading (bit 31) when the
// vendor object reports the sensor, then offset - bits 22:16. With
// `thermalFlags` the status and log bits go into the record and the alarm
// bits; with `thermalOffset` MSR 0x1A2 bits 29:24 into the record. Answers
// the core value, -1.0 without one.
float UpdateIntelThermalSensors(CCPUThread* thread, bool thermalFlags, bool thermalOffset);

// Clears the sticky log bits (bit 1) of the core and package thermal status
// registers (MSRs 0x19C, 0x1B1) where they are set; 1.
int ClearIntelThermalLog();

class IntelPowerMechanics {
public:
    explicit IntelPowerMechanics(const IntelPowerGeneration& generation);
    ~IntelPowerMechanics();
    IntelPowerMechanics(const IntelPowerMechanics&) = delete;
    IntelPowerMechanics& operator=(const IntelPowerMechanics&) = delete;

    // Initialize, the part before the family's identification: the turbo
    // flags, the multiplier control and the "VID" sensor.
    void InitializeControl(CCPUInfos* owner, CCPUThread* thread);
    // Initialize, the part after it: ratios, limits, RAPL units, the mailbox
    // turbo ratio, the power sensors, TDP and the configurable-TDP levels.
    // `lastRegisterStep`, when given, runs after the other register steps
    // and before a mailbox turbo ratio read at the end.
    void InitializeRegisters(CCPUInfos* owner, CCPUThread* thread, void (*lastRegisterStep)(CCPUThread*) = nullptr);

    int ClearThermalLog();
    float GetMultiplier(CCPUInfos* owner, CCPUThread* thread);
    float UpdateTemperatures(CCPUThread* thread);
    float UpdatePower(CCPUThread* thread);
    float MeasureCoreClock(CCPUThread* thread);
    float MeasureBusClock(CCPUInfos* owner, CCPUThread* thread);

    // The energy sampler of one RAPL domain: watts since the previous
    // sample, -1.0 while none can be computed.
    float SampleEnergy(CCPUThread* thread, int slot, uint32_t msr);
    // The fixed counters over 500 ACPI ticks against the current ratio;
    // -1.0 when the ratio changed or a reading failed.
    float MeasureBusClockWithCounters(CCPUInfos* owner, CCPUThread* thread);

    // One mailbox transaction under the mailbox mutex (the caller holds it).
    bool Mailbox(uint32_t command, uint32_t* replyCommand, uint32_t* replyData);
    // Waits for the mailbox mutex; true when this thread now holds it. An
    // abandoned mutex is released at once and counts as not obtained.
    bool LockMailbox(DWORD timeoutMs);
    void UnlockMailbox();

    const IntelPowerGeneration& generation;
    double energyUnit = -1.0;   // joules per count
    double powerUnit = -1.0;    // watts per count
    int ratioLimitsProgrammable = 0;
    int turboSupported = 0;
    int turboEnabled = 0;
    int overclockingBins = -1;
    int maximumPower = -1;      // W
    int minimumPower = -1;      // W
    int maxNonTurboRatio = -1;
    int maxTurboRatio = -1;
    int minimumRatio = -1;
    int hardwarePStates = -1;
    IntelRatioLimit ratioLimits[24];
    CTList<stTDPLevelEntry>* tdpLevels = nullptr;  // owned with its entries
    IntelDomainSetting domains[4];
    HANDLE mailboxMutex = nullptr;                 // the root's

private:
    void ReadRatioLimits(CCPUThread* thread);
    void ReadTdp(CCPUInfos* owner, CCPUThread* thread);
    void ReadMailboxTurbo(CCPUThread* thread);
    void ReadDomainVoltages(CCPUThread* thread);
    CSensor* AddPowerSensor(CCPUThread* thread, int slot, int channel, int role, const char* name, uint32_t msr);
};

// The common base of the Sandy Bridge, Haswell and Skylake family objects:
// the mechanics in the form of the family's generation row, and the slots
// that are theirs alone. Each family adds its Initialize (its package code,
// stock clock and own register steps around the mechanics') and Identify.
class CIntelCoreInfos : public CCPUInfos {
public:
    CIntelCoreInfos(CPU_CLASS classCode, const IntelPowerGeneration& generation);

    // The mechanics' log clearing where the generation has that slot; the
    // base answer (0) otherwise.
    int ClearThermalLog() override;
    void ReadCaches(CCPUThread* thread) override;  // the vendor object's
    float GetMultiplier(CCPUThread* thread) override;
    float UpdateTemperatures(CCPUThread* thread) override;
    float UpdatePower(CCPUThread* thread) override;
    float MeasureCoreClock(CCPUThread* thread) override;
    float MeasureBusClock(CCPUThread* thread) override;

    IntelPowerMechanics power;
};
