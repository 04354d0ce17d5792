// The processor interface. Until the processor detection is built, its
// initialisation fails cleanly (0), so the factory deletes it and every
// query about processors answers with the unknown value.
#pragma once

#include "sdk/core/interface.h"

class CCPUInterface : public CInterface {
public:
    explicit CCPUInterface(int flags);
    ~CCPUInterface() override;
    int Init() override;  // 0: no processor detection yet
    void Close() override;

    int flags;  // CPU_FLAG_*
};
