// The processor interface. Until the processor detection is built, its
// initialisation fails cleanly (0), so the factory deletes it and every
// query about processors answers with the unknown value.
#pragma once

#include <atomic>

#include "sdk/core/interface.h"

class CCPUInterface : public CInterface {
public:
    explicit CCPUInterface(int flags);
    ~CCPUInterface() override;
    int Init() override;  // 0: no processor detection yet
    void Close() override;

    // CPU_FLAG_*. The application's refresh clears it on its thread while
    // the monitoring threads read it.
    std::atomic<int> flags;

    // Process-wide: cleared by every constructor, set by Close; every
    // monitoring loop tests it before each pass.
    static std::atomic<int> stopFlag;
};
