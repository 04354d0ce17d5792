// Intel integrated graphics from the host bridge and the processor, with no
// vendor library: code name, process and kind by graphics device id; the
// graphics clock and temperature from the memory controller's register
// window (MCHBAR) or the SoC's message bus; the stolen-memory size of the
// first graphics core that sat beside the processor in one package.
#pragma once

#include "sdk/display/display_api.h"

class Intel_DirectIO_DisplayAPI : public CDisplayAPI {
public:
    Intel_DirectIO_DisplayAPI();
    // Takes every Intel adapter and reads the processor's TjMax once; 1
    // when any adapter was taken.
    int Init() override;
    // The current clock, whatever the level. For the Clarkdale core the
    // second spare output gets its maximum clock.
    int GetGraphicsClock(CDisplayAdapter* adapter, int level, float* mhz, float* spare1, float* spare2) override;
    // Channel 0 only.
    int GetTemperature(CDisplayAdapter* adapter, int channel, float* celsius) override;
    int GetMemorySize(CDisplayAdapter* adapter, int* megabytes) override;
    // Code name and process (and for two ids the kind) by device id.
    void IdentifyModel(CDisplayAdapter* adapter);

    float tjMax = -1.0f;  // °C, from MSR 0x1A2; -1.0 until read
};

// The graphics device ids of the model, clock and temperature tables, for
// their checks.
int IntelGraphicsTableSize();
int IntelGraphicsTableDevice(int row);
