// The processor interface. Until the processor detection is built, its
// initialisation fails cleanly (0), so the factory deletes it and every
// query about processors answers with the unknown value.
//
// The application reads the packages through GetProcessor and the CProcessor
// getters, and refreshes them through UpdateProcessors.
#pragma once

#include <atomic>

#include "sdk/core/interface.h"
#include "sdk/core/list.h"

class CDevice;
class CProcessor;

class CCPUInterface : public CInterface {
public:
    explicit CCPUInterface(int flags);
    // Deletes the processor list object; the packages belong to the root.
    ~CCPUInterface() override;
    int Init() override;  // 0: no processor detection yet
    void Close() override;

    // The package whose processor index equals `index` (0 is the first
    // package found), walking the processor list; null when none.
    CProcessor* GetProcessor(int index);
    // The number of packages (CProcessor objects) the topology holds.
    int GetPackageCount() const { return packageCount; }
    // MHz: `which` 0 the measured bus clock, 1 the bus clock; -1.0 until
    // known and for any other value.
    float GetBusClock(int which) const;
    // For each package in list order: hands over both bus clocks, then
    // CProcessor::Update with the current flags. Run by the application's
    // refresh under the library lock and the driver lock.
    void UpdateProcessors();

    int packageCount = 0;
    // CPU_FLAG_*. The application's refresh clears it on its thread while
    // the monitoring threads read it.
    std::atomic<int> flags;
    // The packages (CProcessor) in the order they were found; references.
    CTList<CDevice>* processorList;
    // Written by the bus-clock monitoring thread while the application's
    // getters read them on the worker thread.
    std::atomic<float> measuredBusClock{-1.0f};
    std::atomic<float> busClock{-1.0f};

    // Process-wide: cleared by every constructor, set by Close; every
    // monitoring loop tests it before each pass.
    static std::atomic<int> stopFlag;
};
