// The per-family decoder of the processor's frequency-ratio code (FID) and
// voltage code (VID). An information object makes the subclass of its
// family in Initialize and calls ReadState whenever it needs the current
// multiplier or voltage; the subclass reads the family's status (and
// P-state) registers, keeps the codes it found and turns codes into
// multipliers and volts. The base answers the unknown value everywhere.
#pragma once

#include <cstdint>

class MSR_Register;

// Bits high:low of a register dword, as a code.
constexpr int RegisterField(uint32_t word, int high, int low) {
    return static_cast<int>((word >> low) & (high - low >= 31 ? 0xFFFFFFFFu : (1u << (high - low + 1)) - 1));
}

// One P-state: frequency (MHz, family 14h only, else -1), ratio code, VID
// code, extra value (the state's current in amperes on AMD families 10h to
// 16h, -1 otherwise).
struct stPStateEntry {
    int frequency = -1;
    int ratioCode = -1;
    int vidCode = -1;
    int extra = -1;
};

class FIDVID_Control {
public:
    FIDVID_Control();
    // Deletes the status and control register objects and the P-state table.
    virtual ~FIDVID_Control();
    FIDVID_Control(const FIDVID_Control&) = delete;
    FIDVID_Control& operator=(const FIDVID_Control&) = delete;

    // Multiplier of a ratio code, volts of a VID code of this family.
    virtual float GetMultiplier(int code);
    virtual float GetVoltage(int vid);
    virtual void Reserved2(int);
    // Makes the processor accept ratio changes.
    virtual int Prepare(int);
    // Reads the status (and P-state) registers into the fields; nonzero on
    // success. A failed read leaves the fields as they were.
    virtual int ReadState();
    // Writes to the control register: a ratio (with the maximum VID code), a
    // VID code, a ratio code. Nothing in the system calls them.
    virtual int SetMultiplier(float multiplier);
    virtual int SetVID(int vid);
    virtual int SetFID(int code);

    // GetMultiplier of the current, maximum or minimum ratio code; -1.0
    // while that code is -1.
    float GetCurrentMultiplier();
    float GetMaxMultiplier();
    float GetMinMultiplier();
    float GetCurrentVoltage();
    // 0 without a table or for an index at or beyond the count.
    int GetPState(int index, int* code, int* vid, int* extra) const;
    // Highest multiplier first; entries whose code is -1 go last.
    void SortPStates();
    // Replaces the table with `count` fresh entries (codes -1).
    void ResizePStates(int count);
    // The K7 and K8 table from the BIOS: entry i gets FID byte 2i and VID
    // byte 2i + 1 of `pairs` as its codes; the table is not sorted.
    void SetPStatesFromPairs(const unsigned char* pairs, int count);

    // The common pattern of the control-register writes: read the control
    // register (0 when that fails or `code` is -1), replace the bits of
    // `mask` with code << shift in the copy read, write both dwords back,
    // wait 10 ms and answer the write's result. `high` selects the dword.
    int WriteControlField(int code, unsigned mask, int shift, bool high);

    int currentCode = -1;
    int minCode = -1;
    int maxCode = -1;
    int startCode = -1;
    int targetCode = -1;
    int currentVid = -1;
    int minVid = -1;
    int maxVid = -1;
    int startVid = -1;
    int pstateCount = 0;
    stPStateEntry* pstates = nullptr;  // owned, pstateCount entries
    MSR_Register* statusRegister = nullptr;   // owned
    MSR_Register* controlRegister = nullptr;  // owned

protected:
    // The multiplier of a code, -1.0 for -1.
    float MultiplierOrUnknown(int code);
};
