// The processor interface. Init makes one logical-processor record per
// processor of the machine and identifies each on a thread bound to it, one
// after another; it then builds the packages, nodes, complexes and cores
// (one CProcessor device per package) and, when asked to, starts the
// monitoring threads that keep clocks, multipliers, temperatures,
// utilisation and the bus clock current until Close.
//
// The application reads the packages through GetProcessor and the CProcessor
// getters, and refreshes them through UpdateProcessors.
#pragma once

#include <atomic>
#include <vector>

#include "platform/win32/windows.h"
#include "sdk/core/interface.h"
#include "sdk/core/list.h"

class CCPUCore;
class CCPUInterface;
class CCPUThread;
class CDevice;
class CProcessor;

// One processor group and its records.
struct CCPUGroup {
    CTList<CCPUThread>* threadList = nullptr;  // owned list object, references
    int activeCount = -1;                      // processors of the group, -1 until asked
    KAFFINITY mask = 0;                        // the group's processors, 0 until known
    int number = 0;                            // the group's number
    CCPUInterface* owner = nullptr;
};

class CCPUInterface : public CInterface {
public:
    // Record and group limits of the handle tables.
    static constexpr int kMaxLogical = 512;
    static constexpr int kMaxGroups = 64;
    // Without processor groups a 32-bit affinity mask binds the records.
    static constexpr int kMaxLogicalWithoutGroups = 32;

    explicit CCPUInterface(int flags);
    // Deletes the group lists (not the records), every record, every core
    // and the processor list object; the packages belong to the root.
    ~CCPUInterface() override;
    // Identifies every logical processor, builds the topology and starts the
    // monitoring threads when flagged. 1, even when nothing was identified.
    int Init() override;
    // Stops every monitoring thread and waits until each has ended its
    // current pass.
    void Close() override;
    // Tells the monitoring threads to stop: they start no further pass, and
    // a thread asleep or waiting for a lock returns at once. Close begins so.
    static void RequestStop();

    // The package whose processor index equals `index` (0 is the first
    // package found), walking the processor list; null when none.
    CProcessor* GetProcessor(int index);
    CProcessor* GetProcessorByPackage(int packageId);
    // Appends it to the processor list and registers it with the root.
    void AddProcessor(CProcessor* processor);
    // The number of packages (CProcessor objects) the topology holds.
    int GetPackageCount() const { return packageCount; }
    int GetLogicalCount() const { return logicalCount; }
    // The record for a system information architecture value (x86 and x64
    // kinds, ARM, Itanium); null for any other. Its flags copy is set.
    CCPUThread* CreateThreadObject(int architecture);
    // MHz: `which` 0 the measured bus clock, 1 the bus clock; -1.0 until
    // known and for any other value.
    float GetBusClock(int which) const;
    // For each package in list order: hands over both bus clocks, then
    // CProcessor::Update with the current flags. Run by the application's
    // refresh under the library lock and the driver lock.
    void UpdateProcessors();
    // One utilisation pass of a group's records; 0 without extended queries.
    int UpdateUtilisation(CCPUGroup* group);
    // Looks for the K7 PowerNow table in the BIOS area; 0 without the driver.
    int ReadPowerNowTable();

    // Splits the APIC ids, makes the packages, nodes, complexes and cores,
    // counts the cache instances and attaches the sensors.
    void BuildTopology();
    // The local APIC timer counted against the power-management timer; -1.0
    // when the class or the machine gives no measurement.
    float MeasureBusClock();
    // The measured bus clock and the bus clock, from the APIC timer, the
    // family objects or clock / multiplier; unknown values keep the old ones.
    void UpdateBusClock();

    // Thread procedures.
    static DWORD IdentifyThreadProc(LPVOID record);
    static DWORD ProcessorMonitorThreadProc(LPVOID record);
    static DWORD SystemMonitorThreadProc(LPVOID self);
    static DWORD GroupMonitorThreadProc(LPVOID group);

    HANDLE apicMutex = nullptr;  // "Access_APIC_Clk_Measure"
    int groupCount = 0;
    CCPUGroup* groups = nullptr;  // owned, groupCount entries
    int packageCount = 0;
    int logicalCount = 0;
    // CPU_FLAG_*. The application's refresh clears it on its thread while
    // the monitoring threads read it.
    std::atomic<int> flags;
    int serviceThreadCount = 0;
    std::vector<HANDLE> identifyHandles;  // kMaxLogical
    std::vector<HANDLE> monitorHandles;   // kMaxLogical: "CPU %d"
    std::vector<HANDLE> serviceHandles;   // kMaxGroups + 1: "System", then "Group %d"
    // The packages (CProcessor) in the order they were found; references.
    CTList<CDevice>* processorList;
    CTList<CCPUCore>* coreList;      // every core of every package; owned
    CTList<CCPUThread>* threadList;  // every record in creation order; owned
    uint8_t* powerNowHeader = nullptr;  // owned, 24 bytes
    uint8_t* powerNowPairs = nullptr;   // owned, FID/VID byte pairs
    // Written by the bus-clock monitoring thread while the application's
    // getters read them on the worker thread.
    std::atomic<float> measuredBusClock{-1.0f};
    std::atomic<float> busClock{-1.0f};

    // Process-wide: cleared by every constructor, set by RequestStop; every
    // monitoring loop tests the flag before each pass, sleeps on the event
    // (manual reset) and gives up a lock wait when it is set.
    static std::atomic<int> stopFlag;
    static HANDLE stopEvent;

private:
    using NtQuerySystemInformationFn = NTSTATUS (*)(int, PVOID, ULONG, PULONG);
    NtQuerySystemInformationFn ntQuerySystemInformation = nullptr;
};
