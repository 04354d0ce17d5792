// The VIA Nano and Zhaoxin multiplier and voltage controls, over the same
// IA32_PERF_STATUS and IA32_PERF_CTL registers as the Intel parts.
#pragma once

#include "sdk/cpu/fidvid_intel.h"

class MSR_Register;

// VIA Nano: ratio codes in half steps, no voltage.
class CNA_FIDVID_Control : public PerfStatus_FIDVID_Control {
public:
    float GetMultiplier(int code) override;
    int ReadState() override;
};

// Zhaoxin: register 0x1610 bit 2 says which VID table the voltage regulator
// speaks.
class ZX_FIDVID_Control : public PerfStatus_FIDVID_Control {
public:
    ZX_FIDVID_Control();
    ~ZX_FIDVID_Control() override;
    float GetMultiplier(int code) override;
    float GetVoltage(int vid) override;
    int ReadState() override;

    MSR_Register* vidModeRegister;  // owned, register 0x1610
    int vidMode = -1;
};
