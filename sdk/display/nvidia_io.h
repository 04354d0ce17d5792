// NVIDIA adapters from their PCI ids and the chip's own boot register, with
// no vendor library: the register window on BAR0, the marketing name, chip
// code name, generation kind, process and thermal design power. It answers
// no readings.
#pragma once

#include "sdk/display/display_api.h"

class NVIDIA_DirectIO_DisplayAPI : public CDisplayAPI {
public:
    NVIDIA_DirectIO_DisplayAPI();
    // Identifies every adapter of the display interface; 1 when any is an
    // NVIDIA adapter.
    int Init() override;
    // 1 when the adapter's PCI function is NVIDIA's (the API is then
    // attached and the tables applied), else 0. The vendor library runs
    // the same identification on the adapters it finds itself.
    int Identify(CDisplayAdapter* adapter);
};

// The tables on their own, for their checks: the marketing name of a
// device id (null for none), and the model table's kind, code name,
// process and power written into `adapter` (the process by stepping takes
// the adapter's chip revision).
const char* NvidiaMarketingName(int device, int subsystem);
void ApplyNvidiaModel(CDisplayAdapter* adapter, int device);
