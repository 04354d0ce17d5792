// Register spaces: the register file of one device as the library reaches it,
// on a parent I/O space (or none), with the access mutex and time-out that its
// type prescribes. Execute runs one request exclusively against other threads
// and other programs; Lock/Unlock bracket a multi-step sequence.
#pragma once

#include <cstdint>

#include "platform/win32/windows.h"
#include "sdk/core/codes.h"
#include "sdk/core/request.h"

class CIOSpace;

class CRegisterSpace {
public:
    // The access mutex is the root's: FindAccessMutex(id), else
    // OpenAccessMutex(id); id 0 gives none.
    CRegisterSpace(CIOSpace* parent, int type, int accessMutexId, int timeoutMs);
    virtual ~CRegisterSpace() {}
    CRegisterSpace(const CRegisterSpace&) = delete;
    CRegisterSpace& operator=(const CRegisterSpace&) = delete;

    // Performs one request without locking; 0 for every code not handled.
    virtual int Process(CIORequest* request);
    // The parent window's address high, base and size; -1 without a parent.
    virtual int GetAddressHigh();
    virtual int GetBase();
    virtual int GetSize();
    virtual void Dump() {}

    // Process under the access mutex; 0 when it could not be taken in time.
    // A signalled and an abandoned wait both count as acquired.
    int Execute(CIORequest* request);
    // 1 when acquired or when the space has no mutex, else 0.
    int Lock();
    void Unlock();

    // A byte request (0x11 / 0x12) at index & 0xFF through Execute; the read
    // writes `out` only on success.
    int ReadByte(int index, uint8_t* out);
    int WriteByte(int index, int value);

    int GetType() const { return type; }
    CIOSpace* GetParent() const { return parent; }
    HANDLE GetAccessMutex() const { return accessMutex; }
    int GetTimeout() const { return timeout; }

    int type;                      // REGSPACE_TYPE
    CIOSpace* parent;              // not owned
    HANDLE accessMutex = nullptr;  // not owned (the root closes it)
    int timeout;                   // ms of waiting for the access mutex
};

// Index/data byte registers of a super-I/O chip (type REGSPACE_LPC, access
// mutex "Access_ISABUS.HTP.Method", 2000 ms).
class CLPCRegisterSpace : public CRegisterSpace {
public:
    CLPCRegisterSpace(CIOSpace* parent, int indexOffset, int dataOffset);
    // Any read code reads one byte at index & 0xFF; any write code writes one.
    int Process(CIORequest* request) override;
    // The driver writes the index to the index port and reads (writes) the
    // data port as one operation.
    virtual int ReadIndexed(int index, uint8_t* out);
    virtual int WriteIndexed(int index, uint8_t value);

    // The base port itself, without an index and without the mutex (the key
    // sequences that enter and leave a chip's configuration mode).
    int ReadBasePort(uint8_t* out);
    int WriteBasePort(uint8_t value);
    int ReadBasePort(int /*unused*/, uint8_t* out) { return ReadBasePort(out); }
    int WriteBasePort(int /*unused*/, int value) { return WriteBasePort(static_cast<uint8_t>(value)); }

    int GetIndexPort() const { return basePort + indexOffset; }
    int GetDataPort() const { return basePort + dataOffset; }

    int basePort;  // the parent's base, -1 without a parent
    int indexOffset;
    int dataOffset;
};

// Byte registers of a power-management I/O block (type REGSPACE_PMIO, no mutex).
class PMIO_RegisterSpace : public CRegisterSpace {
public:
    explicit PMIO_RegisterSpace(CIOSpace* parent);
    int Process(CIORequest* request) override;
    virtual int ReadRegister(int index, uint8_t* out);
    virtual int WriteRegister(int index, int value);
};

// Byte registers in banks chosen by the low nibble of a bank-select register
// (type REGSPACE_BANKED_PMIO, no mutex). A bank of -1 (as a signed byte, so
// also 0xFF) leaves the selection as it is. Process is not supported.
class Banked_PMIO_RegisterSpace : public CRegisterSpace {
public:
    Banked_PMIO_RegisterSpace(CIOSpace* parent, int bankRegisterOffset);
    virtual int ReadRegister(int bank, int index, uint8_t* out);
    virtual int WriteRegister(int bank, int index, uint8_t value);
    int ReadBanked(int bank, int index, uint8_t* out) { return ReadRegister(bank, index, out); }
    int WriteBanked(int bank, int index, int value) { return WriteRegister(bank, index, static_cast<uint8_t>(value)); }

    int bankRegisterOffset;

private:
    int SelectBank(int bank);
};
