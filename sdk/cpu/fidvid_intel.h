// The Intel multiplier and voltage controls: each decodes the fields of
// IA32_PERF_STATUS (MSR 0x198) of its generation and, where it has writes,
// changes IA32_PERF_CTL (MSR 0x199).
#pragma once

#include "sdk/cpu/fidvid.h"

// The status and control registers every Intel, VIA and Zhaoxin control uses.
class PerfStatus_FIDVID_Control : public FIDVID_Control {
protected:
    PerfStatus_FIDVID_Control();
};

// Pentium 4: ratio and VID in whole steps, the low limits fixed.
class Netburst_FIDVID_Control : public PerfStatus_FIDVID_Control {
public:
    float GetMultiplier(int code) override;
    float GetVoltage(int vid) override;  // 16-mV steps from 0.7 V
    int ReadState() override;
    int SetVID(int vid) override;
    int SetFID(int code) override;
};

// Pentium M.
class Mobile_FIDVID_Control : public Netburst_FIDVID_Control {
public:
    int ReadState() override;
};

// Core Solo and Core Duo.
class Core_FIDVID_Control : public PerfStatus_FIDVID_Control {
public:
    float GetMultiplier(int code) override;
    float GetVoltage(int vid) override;  // 12.5-mV steps from 0.7125 V
    int ReadState() override;
    int SetVID(int vid) override;
    int SetFID(int code) override;
};

// Core 2: codes are twice the ratio (bit 14 adds the half step). Mode 0
// selects the VID table that starts at 0.825 V.
class Core_2_FIDVID_Control : public PerfStatus_FIDVID_Control {
public:
    explicit Core_2_FIDVID_Control(int mode);
    float GetMultiplier(int code) override;
    float GetVoltage(int vid) override;
    int Prepare(int) override;
    int ReadState() override;
    int SetMultiplier(float multiplier) override;
    int SetVID(int vid) override;
    int SetFID(int code) override;

    int mode;

private:
    // Status bits 13:12 say a transition is under way.
    bool WaitWhileChanging();
};

// Nehalem and Westmere: the ratio alone.
class Nehalem_FIDVID_Control : public PerfStatus_FIDVID_Control {
public:
    float GetMultiplier(int code) override;
    float GetVoltage(int vid) override;
    int ReadState() override;
    int SetFID(int code) override;
};

// Sandy Bridge and later: the voltage in units of 1/8192 V.
class Sandy_Bridge_FIDVID_Control : public PerfStatus_FIDVID_Control {
public:
    float GetMultiplier(int code) override;
    float GetVoltage(int vid) override;
    int ReadState() override;
};

// Silvermont-class Atoms: the VID in centivolts.
class Silvermont_FIDVID_Control : public PerfStatus_FIDVID_Control {
public:
    float GetMultiplier(int code) override;
    float GetVoltage(int vid) override;
    int ReadState() override;
};
