// The display interface: graphics adapters and their vendor interfaces.
// Until the adapter enumeration is built it initialises with no adapters.
#pragma once

#include "sdk/core/device.h"
#include "sdk/core/interface.h"
#include "sdk/core/list.h"

class CDisplayInterface : public CInterface {
public:
    explicit CDisplayInterface(int flags);
    ~CDisplayInterface() override;  // frees the adapter list, not the adapters
    int Init() override;  // 1
    void Close() override {}

    // The n-th adapter (from 0), or null.
    CDevice* GetAdapter(int n) const;
    int GetAdapterCount() const { return adapters->GetCount(); }

    CTList<CDevice>* adapters;  // references; the root owns the adapters
    int flags;                  // DISPLAY_FLAG_*
};
