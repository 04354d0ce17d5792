// The configuration register spaces: the legacy space of a function
// (registers 0 to 255) through the driver's configuration call, through
// configuration mechanism #1 ports or through mechanism #2 ports, and the
// enhanced configuration window (4 KB per function in physical memory).
#pragma once

#include <cstdint>

#include "sdk/core/regspace.h"

class CIOSpace;
class CIORequest;

// Legacy space through the driver's configuration call. No access mutex.
class CPCIRegisterSpace : public CRegisterSpace {
public:
    explicit CPCIRegisterSpace(CIOSpace* parent = nullptr);
    int Process(CIORequest* request) override;
    // `out` is preset to all ones; 0 without a driver or on failure.
    virtual int ReadConfigDword(int bus, int device, int function, int reg, uint32_t* out);
    virtual int WriteConfigDword(int bus, int device, int function, int reg, uint32_t value);
};

// Mechanism #1 through the ports 0xCF8/0xCFC (the address port is given back
// as it was found). Reaches functions the driver's call does not report.
class CPCIRegisterSpace_2 : public CPCIRegisterSpace {
public:
    explicit CPCIRegisterSpace_2(CIOSpace* parent = nullptr) : CPCIRegisterSpace(parent) {}
    int Process(CIORequest* request) override;
    int ReadConfigDword(int bus, int device, int function, int reg, uint32_t* out) override;
    // The register must be a multiple of 4.
    int WriteConfigDword(int bus, int device, int function, int reg, uint32_t value) override;
};

// Mechanism #2: enable byte at 0xCF8, bus at 0xCFA, the function's registers
// in the port range 0xC000-0xCFFF.
class CPCIRegisterSpace_3 : public CPCIRegisterSpace {
public:
    explicit CPCIRegisterSpace_3(CIOSpace* parent = nullptr) : CPCIRegisterSpace(parent) {}
    int Process(CIORequest* request) override;
    int ReadConfigDword(int bus, int device, int function, int reg, uint32_t* out) override;
};

// The enhanced configuration window.
class CPCIExpressRegisterSpace : public CRegisterSpace {
public:
    // On a memory window: the window's base and address high are used.
    explicit CPCIExpressRegisterSpace(CIOSpace* window);
    // At a physical address, without a parent.
    CPCIExpressRegisterSpace(uint32_t base, uint32_t addressHigh);

    int Process(CIORequest* request) override;  // REQUEST_READ_BLOCK only
    int GetAddressHigh() override;
    int GetBase() override;

    // Register 0x000-0xFFF of the function; `out` is preset to all ones. A
    // function the driver's configuration call does not find is not read.
    virtual int ReadConfigDword(int bus, int device, int function, int reg, uint32_t* out);
    // The register must be a multiple of 4.
    virtual int WriteConfigDword(int bus, int device, int function, int reg, uint32_t value);

    // Physical address of a register of a function (low dword; the high dword
    // is GetAddressHigh).
    uint32_t AddressOf(int bus, int device, int function, int reg);

private:
    uint32_t m_base;
    uint32_t m_addressHigh;
};
