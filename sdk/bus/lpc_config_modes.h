// The configuration-mode accessors of the super-I/O chips on the LPC bus:
// each unlocks one chip's configuration space, reads and writes its
// registers and locks it again. The hardware monitors find their chips
// through them, and the SMBus multiplexers of some boards switch through
// them.
#pragma once

#include <cstdint>

class CRegisterSpace;
class CLPCRegisterSpace;

// The unlock-and-access object of one super-I/O chip on its LPC
// configuration space (0x2E/0x2F or 0x4E/0x4F). The base reads nothing,
// writes nothing, and its Enter succeeds without a key.
class CConfigMode {
public:
    CConfigMode(CRegisterSpace* space, uint8_t monitorDevice) : space(space), monitorDevice(monitorDevice) {}
    virtual ~CConfigMode() {}  // the space belongs to the root
    virtual int ReadConfig(int index, uint8_t* out);
    virtual int WriteConfig(int index, int value);
    virtual int Enter() { return 1; }
    virtual void Exit() {}
    virtual void Hook(int) {}

    // The space's base port, -1 without a space.
    int GetPort() const;

    CRegisterSpace* space;  // not owned; may be null
    uint8_t monitorDevice;  // logical device of the hardware monitor
};

// Winbond and Nuvoton chips: 0x87 twice to enter, 0xAA to leave; the
// hardware monitor is logical device 0x0B.
class Winbond_LPCIO_ConfigMode : public CConfigMode {
public:
    explicit Winbond_LPCIO_ConfigMode(CLPCRegisterSpace* space);
    int ReadConfig(int index, uint8_t* out) override;
    int WriteConfig(int index, int value) override;
    int Enter() override;
    void Exit() override;
};
