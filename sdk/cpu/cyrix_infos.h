// The Cyrix line, also made by National Semiconductor, Texas Instruments and
// VIA: told apart by the device identification registers DIR0 and DIR1 of
// the configuration-register pair at ports 0x22 (index) and 0x23 (data).
#pragma once

#include <cstdint>

#include "sdk/cpu/cpu_infos.h"

class CLPCRequest;
class CRegisterSpace;

class Cyrix_CPU_Infos : public CCPUInfos {
public:
    // DIR0 of a part without identification registers: CCR2 is not
    // writable (a Cx486SLC/DLC or a Ti486SXL) or it is (a Cx486S).
    static constexpr uint8_t kNoDirFixedCCR2 = 0xFD;
    static constexpr uint8_t kNoDirWritableCCR2 = 0xFE;
    static constexpr uint8_t kUnread = 0xFF;

    Cyrix_CPU_Infos();
    ~Cyrix_CPU_Infos() override;

    void ReadCaches(CCPUThread* thread) override;
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;

    // Reads DIR0 and DIR1 once, or tells the parts without them apart by
    // which configuration register can be written; on a part with the
    // identification instruction a CCR3 that keeps no write leaves DIR0
    // unread.
    void ReadDeviceId();

    uint8_t dir0 = kUnread;
    uint8_t dir1 = kUnread;
    int ccr0 = 0;             // the last value read from CCR0
    int texasInstruments = 0;
    // The part answers the identification instruction, which no part of
    // the generations without DIR0 and DIR1 has.
    bool identificationInstruction = false;
    CRegisterSpace* space = nullptr;  // root-owned
    CLPCRequest* request = nullptr;   // owned

private:
    enum class Change { Fixed, Taken, Unknown };
    bool idProbed = false;  // the registers are probed once, whatever they answered
    bool Read(int index, uint8_t* out);
    bool Write(int index, uint8_t value);
    // Inverts `bit` of register `index`, reads CCR0 so the bus forgets the
    // value, and tells whether the register took the change; the saved
    // value goes back whenever it did (or the read-back failed). Unknown
    // when the write itself failed.
    Change Writable(int index, uint8_t saved, uint8_t bit);
    void IdentifyWithoutDir(CCPUThread* thread);
};
