// The AMD multiplier and voltage controls, K7 to family 17h. Each class
// fixes its status and control registers, the fields it reads and the
// ratio and voltage formulas of its family. From family 10h on a ratio code
// packs a divisor field in bits 15:8 and a frequency field in bits 7:0, and
// the P-state registers give a table of the states the firmware enabled.
#pragma once

#include "sdk/cpu/fidvid.h"

// Athlon and Duron: FIDVID_STATUS 0xC0010042, FIDVID_CTL 0xC0010041.
class K7_FIDVID_Control : public FIDVID_Control {
public:
    K7_FIDVID_Control();
    float GetMultiplier(int code) override;
    float GetVoltage(int vid) override;
    int ReadState() override;
    int SetVID(int vid) override;
    int SetFID(int code) override;
};

// Family 0Fh before the AM2 socket: 5-bit VIDs of 25 mV.
class K8_FIDVID_Control : public FIDVID_Control {
public:
    K8_FIDVID_Control();
    float GetMultiplier(int code) override;
    float GetVoltage(int vid) override;
    int ReadState() override;
    int SetVID(int vid) override;
    int SetFID(int code) override;

protected:
    // The VID fields' width: 5 bits before AM2, 6 bits on AM2.
    explicit K8_FIDVID_Control(int vidBits);
    // Reads the status register until no change is pending; false when a
    // read fails or the change never settles.
    bool WaitWhilePending();
    int WriteChange(int value, int shift);

    int vidBits_;
};

// Family 0Fh on AM2 and later sockets: 6-bit VIDs, two slopes.
class K8_AM2_FIDVID_Control : public K8_FIDVID_Control {
public:
    K8_AM2_FIDVID_Control();
    float GetVoltage(int vid) override;
};

// The P-state machinery shared from family 10h to 16h: COFVID_STATUS
// 0xC0010071, COFVID_CTL 0xC0010070, P-state definitions from 0xC0010064,
// P-state status 0xC0010063 and control 0xC0010062.
class AMD_PState_FIDVID_Control : public FIDVID_Control {
public:
    ~AMD_PState_FIDVID_Control() override;
    // 1.55 V - 12.5 mV per step; codes 124 and above switch the rail off.
    float GetVoltage(int vid) override;

    int northBridgeVid = -1;
    MSR_Register* pstateRegisters[8] = {};  // owned
    MSR_Register* pstateStatus = nullptr;   // owned
    MSR_Register* pstateControl = nullptr;  // owned

protected:
    explicit AMD_PState_FIDVID_Control(int pstates);
    // The ratio code of a P-state or status low dword in this family's packing.
    virtual int PackCode(uint32_t low) const = 0;
    // Reads the P-state definitions and the P-state status register and,
    // while there is no table, builds it from the enabled states. Answers the
    // lowest-multiplier code among them (-1 when none was built now).
    int ReadPStateTable(bool sort);
    // Reads the status register's codes (current VID and ratio, north-bridge
    // VID, VID limits); false when it cannot be read.
    bool ReadStatus();

    int pstateCount_;
};

// Family 10h.
class K10_FIDVID_Control : public AMD_PState_FIDVID_Control {
public:
    K10_FIDVID_Control();
    float GetMultiplier(int code) override;
    int ReadState() override;
    int SetMultiplier(float multiplier) override;
    int SetVID(int vid) override;
    int SetFID(int code) override;
    // The ratio code of a multiplier given twice (a = 2m); -1 when none fits.
    virtual int EncodeMultiplier(int a);

    int northBridgeDivisor = -1;

protected:
    int PackCode(uint32_t low) const override;
    // Writes the field with the change strobe (bits 18:16) set, then clears
    // the strobe with a second write, whose result is the answer.
    int WriteStrobed(uint32_t mask, uint32_t bits);
    // The frequency base the FID is counted from: 16 on family 10h, 8 on 11h.
    int fidBase_ = 16;
};

// Family 11h: the FID counts from 8.
class K11_FIDVID_Control : public K10_FIDVID_Control {
public:
    K11_FIDVID_Control();
    float GetMultiplier(int code) override;
};

// Family 12h: a divisor table and eight P-states.
class K12_FIDVID_Control : public AMD_PState_FIDVID_Control {
public:
    K12_FIDVID_Control();
    float GetMultiplier(int code) override;
    int ReadState() override;

protected:
    int PackCode(uint32_t low) const override;
};

// Family 14h: the core clock divides the main PLL.
class K14_FIDVID_Control : public AMD_PState_FIDVID_Control {
public:
    K14_FIDVID_Control();
    float GetMultiplier(int code) override;
    int ReadState() override;

    int mainPll = 4000;  // MHz

protected:
    int PackCode(uint32_t low) const override;
};

// Family 15h; mode 1 selects the 6.25-mV VID steps of the SVI2 parts.
class K15_FIDVID_Control : public AMD_PState_FIDVID_Control {
public:
    explicit K15_FIDVID_Control(int mode);
    float GetMultiplier(int code) override;
    float GetVoltage(int vid) override;
    int ReadState() override;

    int mode;

protected:
    int PackCode(uint32_t low) const override;
};

// Family 16h: the same registers as 15h, the ratio without the half step.
class K16_FIDVID_Control : public K15_FIDVID_Control {
public:
    explicit K16_FIDVID_Control(int mode);
    float GetMultiplier(int code) override;
};

// Family 17h and later: P-state definitions 0xC0010064 to 0xC001006B and the
// hardware P-state status 0xC0010293; no control register.
class K17_FIDVID_Control : public FIDVID_Control {
public:
    K17_FIDVID_Control();
    ~K17_FIDVID_Control() override;
    float GetMultiplier(int code) override;
    float GetVoltage(int vid) override;
    int ReadState() override;

    MSR_Register* pstateRegisters[8] = {};  // owned
};
