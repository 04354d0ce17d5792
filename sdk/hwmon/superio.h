// Super-I/O chips on the LPC bus: the vendors' configuration modes, the
// record of one identified chip and the vendor probes that find them at the
// configuration ports 0x2E and 0x4E. CConfigMode and the Winbond mode are
// declared with the LPC bus (sdk/bus/lpc_config_modes.h).
#pragma once

#include <cstdint>

#include "sdk/core/device.h"
#include "sdk/hwmon/hwmon_interface.h"

class CRegisterSpace;
class CLPCRegisterSpace;

// A mode whose configuration registers are the index/data pair of its LPC
// space, entered by a key written to the index port.
class CLPCConfigMode : public CConfigMode {
public:
    CLPCConfigMode(CLPCRegisterSpace* space, uint8_t monitorDevice);
    int ReadConfig(int index, uint8_t* out) override;
    int WriteConfig(int index, int value) override;

protected:
    // 0 when the first byte cannot be written, else the last write's result.
    int WriteKey(const uint8_t* key, int count);
    CLPCRegisterSpace* Lpc() const;
};

// ITE chips at 0x2E: 0x87 0x01 0x55 0x55; left by setting bit 1 of
// configuration register 2. The hardware monitor is logical device 4.
class ITE_LPCIO_ConfigMode : public CLPCConfigMode {
public:
    explicit ITE_LPCIO_ConfigMode(CLPCRegisterSpace* space) : CLPCConfigMode(space, 4) {}
    int Enter() override;
    void Exit() override;

protected:
    // The last key byte tells the chips at the two ports apart.
    virtual uint8_t LastKeyByte() const { return 0x55; }
};

// ITE chips at 0x4E: the key ends with 0xAA.
class ITE_LPCIO_ConfigMode_2 : public ITE_LPCIO_ConfigMode {
public:
    explicit ITE_LPCIO_ConfigMode_2(CLPCRegisterSpace* space) : ITE_LPCIO_ConfigMode(space) {}

protected:
    uint8_t LastKeyByte() const override { return 0xAA; }
};

// Fintek chips: the Winbond key; monitor device 4 (2 on the F71858 parts).
class Fintek_LPCIO_ConfigMode : public CLPCConfigMode {
public:
    explicit Fintek_LPCIO_ConfigMode(CLPCRegisterSpace* space) : CLPCConfigMode(space, 4) {}
    int Enter() override;
    void Exit() override;
};

// SMSC chips: 0x55 to enter, 0xAA to leave; monitor device 8 (0x0C when the
// monitor is reached through the runtime registers).
class SMSC_LPCIO_ConfigMode : public CLPCConfigMode {
public:
    explicit SMSC_LPCIO_ConfigMode(CLPCRegisterSpace* space) : CLPCConfigMode(space, 8) {}
    int Enter() override;
    void Exit() override;
};

// National Semiconductor chips have no key: their registers are always open.
class NS_LPCIO_ConfigMode : public CLPCConfigMode {
public:
    explicit NS_LPCIO_ConfigMode(CLPCRegisterSpace* space) : CLPCConfigMode(space, 9) {}
};

// CHIP_VENDOR codes of super-I/O records.
enum : int {
    CHIP_VENDOR_SMSC = 0x55,
    CHIP_VENDOR_ITE = 0x90,
    CHIP_VENDOR_VIA = 0x1106,
    CHIP_VENDOR_FINTEK = 0x1934,
    CHIP_VENDOR_WINBOND = 0x5CA3,
    CHIP_VENDOR_NS = 0xFF02,
};

// One identified super-I/O chip, a device of the root's device list.
class CLPCIO : public CDevice {
public:
    CLPCIO();
    ~CLPCIO() override;  // deletes the mode; the spaces belong to the root
    CLPCIO(const CLPCIO&) = delete;
    CLPCIO& operator=(const CLPCIO&) = delete;

    // Both names from vendorCode, chipId and revision; an unknown vendor
    // leaves both empty, an unknown chip the model.
    void UpdateNames();

    char vendorName[256] = {};
    char modelName[256] = {};
    int32_t vendorCode = -1;  // CHIP_VENDOR
    int32_t chipId = -1;
    int32_t revision = -1;  // -1 when the probe reads none
    CConfigMode* configMode = nullptr;
    CRegisterSpace* monitorSpace = nullptr;
    CRegisterSpace* pmioSpace = nullptr;
    CRegisterSpace* extraSpace = nullptr;  // the PC87366 temperature block
};

// The vendor probes on the configuration space of one port. Each returns
// nonzero when it identified a chip of its vendor; a record it makes joins
// the root's device list, spaces it makes the root's register-space list.
// Every probe leaves the chip's logical-device register as it found it and
// its configuration mode exited.
int ProbeNSSuperIO(CLPCRegisterSpace* space);
int ProbeSMSCSuperIO(CLPCRegisterSpace* space);
int ProbeFintekSuperIO(CLPCRegisterSpace* space);
int ProbeWinbondSuperIO(CLPCRegisterSpace* space);
// The mode by the port: 0x2E or 0x4E; any other port finds nothing.
int ProbeITESuperIO(CLPCRegisterSpace* space, int port);
