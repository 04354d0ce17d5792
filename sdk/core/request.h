// Access requests: one transaction handed to a register space. A request is
// created per transaction, run with CRegisterSpace::Execute and deleted (a
// caller may also keep one and run it several times).
#pragma once

#include <cstdint>

#include "sdk/core/codes.h"

enum REQUEST_KIND : int {
    REQUEST_KIND_LPC = 1,
    REQUEST_KIND_PMIO = 2,
    REQUEST_KIND_PCI = 3,
    REQUEST_KIND_SMBUS = 5,
    REQUEST_KIND_UGURU = 6,
};

// Bits of a REQUEST_CODE (sdk/core/codes.h): size class | operation.
constexpr int REQUEST_OPERATION_MASK = 0xF;
constexpr int REQUEST_SIZE_MASK = 0xFF0;

class CIORequest {
public:
    explicit CIORequest(int kind) : kind(kind) {}
    virtual ~CIORequest() {}

    int GetKind() const { return kind; }
    int GetOperation() const { return code & REQUEST_OPERATION_MASK; }

    int kind;                  // REQUEST_KIND
    int code = -1;             // REQUEST_CODE
    int index = -1;            // register index, SMBus command or configuration register
    int value = 0;             // value written or read; byte counts for 0x81/0x82/0x101/0x102
    uint8_t* data = nullptr;   // caller's buffer for consecutive-byte and block transfers
};

class CLPCRequest : public CIORequest {
public:
    CLPCRequest() : CIORequest(REQUEST_KIND_LPC) {}
};

class CPMIORequest : public CIORequest {
public:
    CPMIORequest() : CIORequest(REQUEST_KIND_PMIO) {}
};

class CPCIRequest : public CIORequest {
public:
    CPCIRequest(int bus, int device, int function)
        : CIORequest(REQUEST_KIND_PCI), bus(bus), device(device), function(function) {}
    int bus;
    int device;
    int function;
};

class CSMBusRequest : public CIORequest {
public:
    CSMBusRequest() : CIORequest(REQUEST_KIND_SMBUS) {}
    CSMBusRequest(uint8_t channel, uint8_t address)
        : CIORequest(REQUEST_KIND_SMBUS), channel(channel), address(address) {}
    uint8_t channel = 0xFF;  // multiplexer channel, 0xFF none
    uint8_t address = 0xFF;  // the byte the engine writes to its address register
};

// A uGuru transaction; the meaning of bank and sensor belongs to the uGuru spaces.
class UGuru_Request : public CIORequest {
public:
    UGuru_Request(uint8_t bank, int sensor) : CIORequest(REQUEST_KIND_UGURU), sensor(sensor), bank(bank) {}
    int sensor;
    uint8_t bank;
};
