// The processor subsystem's raw accesses and bookkeeping: one
// model-specific register of the calling thread's processor, one call of an
// IA-64 firmware (PAL) procedure, and a cumulative time turned into a
// per-pass difference.
//
// Every MSR access acts on the processor the calling thread is bound to:
// the driver reads or writes the register of the processor it runs on.
#pragma once

#include <cstdint>

class MSR_Register {
public:
    explicit MSR_Register(int index);
    virtual ~MSR_Register();

    // 0 without the driver client, for index -1 or when the read fails
    // (both halves all ones); high and low then hold all ones.
    int Read();
    // Writes the given value; the object's high and low stay as read.
    int Write(uint32_t newHigh, uint32_t newLow);
    // Bit n of the 64-bit value (n >= 32: bit n - 32 of the high dword).
    // SetBit reads, changes the bit in a copy and writes the copy; the
    // object keeps the value read before the change.
    int SetBit(int n, int value);
    int TestBit(int n, int* out);

    uint64_t Value() const { return static_cast<uint64_t>(high) << 32 | low; }

    int index;      // -1: none
    uint32_t high;  // bits 63:32 of the last read, all ones before it
    uint32_t low;   // bits 31:0
};

class PAL_Procedure {
public:
    // a0 is the procedure index; each argument as low and high dword.
    PAL_Procedure(uint32_t a0Low, uint32_t a0High, uint32_t a1Low, uint32_t a1High, uint32_t a2Low,
                  uint32_t a2High, uint32_t a3Low, uint32_t a3High);
    PAL_Procedure(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3);
    virtual ~PAL_Procedure();

    // 1 when the driver ran the procedure and its status result is 0; the
    // four results are copied back whenever the driver ran it.
    int Call();
    // Argument n for n below 4, else all ones.
    uint64_t GetArgument(int n) const;
    uint64_t GetResult(int n) const;

    uint64_t arguments[4];
    uint64_t results[4];  // results[0] is the status
};

// A cumulative time (idle, kernel or user) whose growth per pass is wanted.
class CCounter {
public:
    CCounter();
    virtual ~CCounter();
    // current := x; delta := x - previous once a previous value above 0
    // exists; previous := x.
    void Update(double x);

    double current;
    double previous;
    float delta;  // -1.0 until there is one
};

// The element of a set of distinct keys.
class CCounterItem {
public:
    explicit CCounterItem(int key) : key(key) {}
    virtual ~CCounterItem() {}
    int key;
};
