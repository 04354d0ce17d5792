// Register spaces with a device's own access protocol: the message-bus
// (sideband) index/data pair of Intel SoC host bridges, the ATI RS600
// memory-controller index/data pair, the hardware-monitor block of the VIA
// 686A/B south bridge and the extended configuration space of the AMD
// family 10h north bridge. None has an access mutex; they are used through
// their own operations (Process answers 0).
#pragma once

#include <cstdint>

#include "sdk/core/regspace.h"

class CPCIRegisterSpace;
class CPCIRequest;
class AMD_K10_ECS_Status;

// An index register and a data register in a function's configuration
// space, reached through requests on the PCI register space.
class CSidebandRegisterSpace : public CRegisterSpace {
public:
    // Takes ownership of the request that names the function.
    CSidebandRegisterSpace(CPCIRegisterSpace* pci, CPCIRequest* request, int indexRegister, int dataRegister);
    ~CSidebandRegisterSpace() override;

    int WriteIndex(uint32_t value);
    int ReadData(uint32_t* out);
    // The index, then (only when that worked) the data.
    int ReadRegister(uint32_t index, uint32_t* out);

    int indexRegister, dataRegister;
    CPCIRegisterSpace* pciSpace;  // not owned
    CPCIRequest* request;         // owned

protected:
    CSidebandRegisterSpace(int type, CPCIRegisterSpace* pci, CPCIRequest* request, int indexRegister, int dataRegister);
};

// The RS600 memory controller: index 0xE8, data 0xEC.
class ATI_RS600_MC_RegisterSpace : public CSidebandRegisterSpace {
public:
    ATI_RS600_MC_RegisterSpace(CPCIRegisterSpace* pci, CPCIRequest* request);
};

// The VIA 686A/B hardware monitor on its port window.
class VIA_686AB_HWM_RegisterSpace : public CRegisterSpace {
public:
    explicit VIA_686AB_HWM_RegisterSpace(CIOSpace* parent);
    // Starts monitoring (1 to offset 0x40), then reads the register at
    // index & 0xFF; 0 when that read fails.
    int ReadRegister(int index, int* out);
};

// Configuration registers 0 to 0xFFF of a family 10h north-bridge device,
// through the enhanced window when there is one, else through the ports
// with the register's bits 8-11 in address bits 24-27, which the north
// bridge decodes while its enabling command is applied.
class AMD_K10_ECS_RegisterSpace : public CRegisterSpace {
public:
    AMD_K10_ECS_RegisterSpace(int bus, int device, AMD_K10_ECS_Status* command);
    int ReadConfigDword(int function, int reg, uint32_t* out);
    int WriteConfigDword(int function, int reg, uint32_t value);

    int bus, device;
    AMD_K10_ECS_Status* command;  // not owned

private:
    uint32_t PortAddress(int function, int reg) const;
};
