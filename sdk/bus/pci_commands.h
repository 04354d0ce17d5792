// Reversible commands on PCI functions: each records the state of one
// configuration setting (Save), changes it (Apply) and puts the recorded
// state back when the library is released (Restore). The firmware hides or
// disables some functions the library needs (the SMBus function of several
// south bridges, an LPC bridge's thermal sensor, the extended configuration
// access of the AMD family 10h north bridge); these commands make them
// usable while the library runs. A command never restores on deletion.
#pragma once

#include <cstdint>

#include "sdk/core/command.h"

class CPCIDevice;

// One bit of a 32-bit configuration register that disables a function:
// saved = 1 when the function was disabled; Apply clears the bit and
// rescans the bus so that the function appears; Restore puts the bit back.
class CPCIFunctionDisableBit : public CCommand {
public:
    CPCIFunctionDisableBit(CPCIDevice* device, int reg, int bit) : device(device), reg(reg), bit(bit) {}
    int Save() override;
    int Apply() override;
    int Restore() override;

    CPCIDevice* device;  // not owned
    int reg, bit;
    int saved = 1;
};

// The SMBus function disable of the 82801 LPC bridges: register 0xF0, bit 19.
class Intel_82801_SMBusControllerStatus : public CPCIFunctionDisableBit {
public:
    explicit Intel_82801_SMBusControllerStatus(CPCIDevice* device) : CPCIFunctionDisableBit(device, 0xF0, 19) {}
};

// SiS 96x: register 0x74, bit 28.
class SiS_96x_SMBusControllerStatus : public CPCIFunctionDisableBit {
public:
    explicit SiS_96x_SMBusControllerStatus(CPCIDevice* device) : CPCIFunctionDisableBit(device, 0x74, 28) {}
};

// A function-disable bit in the chipset configuration registers (RCBA
// offset 0x3418), reached through the driver. Without a driver every
// operation answers 0 and nothing changes.
class CRCBAFunctionDisableBit : public CCommand {
public:
    CRCBAFunctionDisableBit(CPCIDevice* device, int bit) : device(device), bit(bit) {}
    int Save() override;
    int Apply() override;
    int Restore() override;

    CPCIDevice* device;  // the LPC bridge; not owned
    int bit;
    int saved = 1;

private:
    uint32_t ConfigAddress() const;
    // The base register as Save found it, when Save had to switch the
    // window on: Restore puts it back.
    bool enabledWindow = false;
    uint32_t foundBase = 0;
};

// The SMBus disable (bit 3) of the 82801FB and later LPC bridges.
class Intel_82801FB_SMBusControllerStatus : public CRCBAFunctionDisableBit {
public:
    explicit Intel_82801FB_SMBusControllerStatus(CPCIDevice* device) : CRCBAFunctionDisableBit(device, 3) {}
};

// The thermal-sensor function disable (bit 24).
class Intel_LPC_ThermalControllerStatus : public CRCBAFunctionDisableBit {
public:
    explicit Intel_LPC_ThermalControllerStatus(CPCIDevice* device) : CRCBAFunctionDisableBit(device, 24) {}
};

// ALi M1533: register 0x5C, bits 14 and 26; the whole register is recorded.
class ALi_M1533_SMBusControllerStatus : public CCommand {
public:
    explicit ALi_M1533_SMBusControllerStatus(CPCIDevice* device) : device(device) {}
    int Save() override;
    int Apply() override;
    int Restore() override;

    CPCIDevice* device;  // not owned
    int64_t saved = -1;  // -1: nothing recorded
};

// AMD family 10h north bridge: register 0x8C, bit 14 enables the extended
// configuration registers (0x100 and above) through the legacy mechanism.
// Apply sets it unconditionally and may be repeated (before every access).
class AMD_K10_ECS_Status : public CCommand {
public:
    explicit AMD_K10_ECS_Status(CPCIDevice* device) : device(device) {}
    int Save() override;
    int Apply() override;
    int Restore() override;

    CPCIDevice* device;  // not owned
    int saved = 1;
};

// A controller setting that the SMBus preparation changes (an I/O enable, a
// host enable): Apply sets and clears the given bits of the register (any
// alignment) and writes only when that changes the register; Restore puts
// the changed bits back as they were.
class CPCIConfigSetting : public CCommand {
public:
    CPCIConfigSetting(CPCIDevice* device, int reg, uint32_t setBits, uint32_t clearBits);
    int Save() override;
    int Apply() override;
    int Restore() override;

    CPCIDevice* device;  // not owned
    int reg;
    uint32_t setBits, clearBits;  // relative to `reg`
    uint32_t original = 0;
    bool saved = false, changed = false;

private:
    int Aligned() const { return reg & ~3; }
    int Shift() const { return (reg & 3) * 8; }
};
