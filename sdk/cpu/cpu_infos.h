// The information objects of a logical processor. A vendor-level object
// (level 1) is chosen from the vendor string; it reads the vendor's
// identification data and installs a family-level object (level 2), which
// knows one generation in depth: names, clocks, multipliers, temperatures,
// power. Every vendor and family class derives from CCPUInfos (directly, or
// through the base its generations share) and overrides only what it knows;
// the base answers the unknown value.
//
// The thread argument is the record (CCPUThread) that owns the object; all
// operations run on a thread bound to that record's processor.
#pragma once

#include <cstdint>

#include "sdk/core/diagnostic_writer.h"
#include "sdk/core/list.h"
#include "sdk/cpu/cpu_class.h"

class CCacheDescriptor;
class CCPUThread;
class CDevice;
class CPowerSensor;
class CSensor;
class CTimer;
class FIDVID_Control;

// One configurable-TDP level: a plain record, freed with plain delete.
struct stTDPLevelEntry {
    int ratio = -1;
    float tdp = -1.0f;  // watts
};

// The vendors' private identification leaves are written to a diagnostic
// report; the older name stays for the code that uses it.
using CLeafWriter = CDiagnosticWriter;

// The associativity codes of leaf 0x80000006 ECX bits 15:12.
struct L2WaysRow {
    int code;
    int ways;  // 255: fully associative
};

constexpr L2WaysRow kL2WaysCommon[] = {
    // code  ways
    {  1,    1   },
    {  2,    2   },
    {  4,    4   },
    {  6,    8   },
    {  8,    16  },
    {  15,   255 },
};

// The VIA parts give code 8 to a 32-way cache.
constexpr L2WaysRow kL2WaysVIA[] = {
    // code  ways
    {  1,    1   },
    {  2,    2   },
    {  4,    4   },
    {  6,    8   },
    {  8,    32  },
    {  15,   255 },
};

class CCPUInfos {
public:
    static constexpr int LEVEL_VENDOR = 1;
    static constexpr int LEVEL_FAMILY = 2;

    CCPUInfos(int level, CPU_CLASS classCode);
    // Deletes the FIDVID control, the device list object (not the devices)
    // and the TDP-level entries with their list, in that order.
    virtual ~CCPUInfos();

    // Only the AMD family-10h class enables cores; nothing calls it.
    virtual int SetActiveCoreMask(int mask);
    // Clears the sticky thermal-event log bits; nothing calls it.
    virtual int ClearThermalLog();
    // Cores and logical processors per package; -1 unknown.
    virtual int GetCoreCount();
    virtual int GetLogicalCount();
    // Adds or completes the thread's cache descriptors.
    virtual void ReadCaches(CCPUThread* thread);
    // Reads the identification words and fills the thread's counts and
    // facts; creates the FIDVID control, sensors and device list it needs.
    virtual void Initialize(CCPUThread* thread);
    // Names the processor; a vendor object installs its family object here,
    // as its last step.
    virtual void Identify(CCPUThread* thread);
    virtual float GetMultiplier(CCPUThread* thread);
    // Degrees Celsius of this core.
    virtual float UpdateTemperatures(CCPUThread* thread);
    virtual float UpdatePower(CCPUThread* thread);
    virtual float MeasureCoreClock(CCPUThread* thread);  // MHz
    virtual float MeasureBusClock(CCPUThread* thread);   // MHz
    virtual int UpdateMisc(CCPUThread* thread);
    // Run when a monitoring thread of the processor ends.
    virtual void Release();
    virtual void Reserved15(CCPUThread* thread);
    virtual void DumpLeaves(CDiagnosticWriter* writer);
    virtual void Reserved17(CCPUThread* thread);

    // ---------------------------------------------------- shared slot bodies
    // ReadCaches of the thread's vendor-level object, when there is one.
    void ReadCachesFromVendor(CCPUThread* thread);
    // The multiplier of the control's current ratio code after a successful
    // ReadState; -1.0 otherwise.
    float GetMultiplierFromControl();
    // The effective clock in MHz from APERF and MPERF over `windowTicks`
    // ticks of the ACPI power-management timer, against the time-stamp clock
    // the driver measures; -1.0 without the driver, the timer or a good read.
    // 15000 ticks of the 3.579545 MHz timer are about 4.2 ms.
    float MeasureClockFromAPERF(CCPUThread* thread, int windowTicks = 15000);
    // The Intel digital thermal sensor of the core (IA32_THERM_STATUS, MSR
    // 0x19C): the record's core temperature sensor := its offset (TjMax) -
    // the readout of bits 22:16, with minimum and maximum tracked. Answers
    // the sensor's value; -1.0 without a core sensor or a readable register.
    // The family creates the sensor with the offset it knows.
    static float UpdateDigitalThermalSensor(CCPUThread* thread);
    // The record's core temperature sensor on that register: made once, on
    // the first reading that is valid (bit 31), with role 7 (processor core),
    // no name and `tjMax` as its offset, and handed to the root. Answers the
    // record's sensor, null while there is none.
    static CSensor* AddDigitalThermalSensor(CCPUThread* thread, float tjMax);
    // Busy-reads the timer until `ticks` have passed since `start` (a
    // reading below `start` has the timer's counter mask added). False when
    // the timer fails, or when a second of the layer's clock passes first:
    // a timer that stands still must not hold the thread.
    static bool WaitTimerTicks(CTimer* timer, int64_t start, int64_t ticks);
    // core counts x `tsc` / reference counts in MHz; -1.0 for counters that
    // did not advance (or went back), or a result that is no positive number.
    static float ClockFromCounters(uint64_t core0, uint64_t ref0, uint64_t core1, uint64_t ref1, double tsc);
    // One sample of a 32-bit RAPL energy counter against the performance
    // timer: watts since the sensor's previous sample (a counter below the
    // previous one wrapped once), stored in the sensor when above 0. The
    // first sample only keeps the readings; a failed read keeps nothing.
    // -1.0 while no power can be computed.
    static float SampleEnergyCounter(CPowerSensor* sensor, uint32_t msr, double energyUnit);
    // The microcode revision into the thread, by the update-signature
    // protocol; stays -1 when it cannot be read.
    static void ReadMicrocodeRevision(CCPUThread* thread);

    // ---------------------------------------------------- shared cache readers
    // The readers ask a leaf only when the record's maximum standard or
    // extended leaf reaches it: beyond the maximum an Intel part answers its
    // highest leaf, which is no cache description.
    // Leaf 4, subleaf by subleaf until one reports no cache.
    static void ReadDeterministicCaches(CCPUThread* thread);
    // Leaf 0x8000001D, AMD's copy of leaf 4, walked the same way.
    static void ReadExtendedDeterministicCaches(CCPUThread* thread);
    // Leaf 0x80000005: level-1 instruction (EDX) and data (ECX) caches.
    // With `keepExisting` a cache the record already describes is left as
    // it is.
    static void ReadExtendedL1Caches(CCPUThread* thread, bool keepExisting = false);
    // Leaf 0x80000006 ECX: the level-2 cache, associativity by `ways` (a
    // code without a row leaves the ways unknown). Answers the descriptor,
    // or null when the leaf reports no cache (size 0).
    template <int N>
    static CCacheDescriptor* ReadExtendedL2Cache(CCPUThread* thread, const L2WaysRow (&ways)[N]) {
        return ReadExtendedL2Cache(thread, ways, N);
    }
    static CCacheDescriptor* ReadExtendedL2Cache(CCPUThread* thread, const L2WaysRow* ways, int count);

    // ---------------------------------------------------- shared vendor steps
    // The 48 bytes of leaves 0x80000002 to 0x80000004, terminated.
    static void ReadBrandString(char (&out)[49]);
    // Creates the family object with `create` (none without one, or when it
    // answers null) and installs it; an object the record refuses is deleted.
    static void InstallFamily(CCPUThread* thread, CCPUInfos* (*create)());
    // One line per identification leaf from `base` to `highest`, with the
    // four registers. A vendor range whose top lies below its base is
    // missing and writes nothing; a corrupt top stops after 64 leaves.
    static void DumpLeafRange(CDiagnosticWriter* writer, uint32_t base, uint32_t highest);

    CPU_CLASS classCode;
    int level;
    CTList<CDevice>* deviceList;           // owned list of root-owned devices; null until needed
    FIDVID_Control* fidvidControl;         // owned; null until Initialize makes one
    CTList<stTDPLevelEntry>* tdpLevels;    // owned with its entries; null until filled
};

// Subleaf walks stop here even when the processor never reports the end:
// a corrupt dump or a hypervisor's answer must not spin the walk.
constexpr int kMaxSubleaves = 64;

// A count read from the hardware used as a divisor or a loop bound: a
// processor (or hypervisor) that reports 0 is taken as 1.
constexpr int HardwareCount(int n) { return n < 1 ? 1 : n; }
