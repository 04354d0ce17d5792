// The board SMBus multiplexers: a switch in front of the memory-module bus
// that the board drives with a GPIO level of its LPC bridge or with a
// register of its super-I/O chip. Each class is one board's wiring.
#pragma once

#include <cstdint>

#include "sdk/bus/smbus_interface.h"

class CCommand;
class CPortIOSpace;
class Winbond_LPCIO_ConfigMode;

// A level bit of the GPIO window's second level register (offset 0x38) is
// the channel; the window is the root's.
class Asus_P5W_SMBusMultiplexer : public CMultiplexer {
public:
    explicit Asus_P5W_SMBusMultiplexer(CPortIOSpace* gpio) : Asus_P5W_SMBusMultiplexer(gpio, 0x10438179u, 0) {}
    int Select(uint8_t channel) override;
    int Read(uint8_t* channel) override;
    CPortIOSpace* gpio;  // not owned

protected:
    Asus_P5W_SMBusMultiplexer(CPortIOSpace* gpio, uint32_t id, int bit);
    int bit;
};

class Asus_P5M2_SMBusMultiplexer : public Asus_P5W_SMBusMultiplexer {
public:
    explicit Asus_P5M2_SMBusMultiplexer(CPortIOSpace* gpio) : Asus_P5W_SMBusMultiplexer(gpio, 0x10438190u, 2) {}
};

// Two GPIO levels of the ICH10R's second level register: channel 0 drives
// GPIO 49 high and GPIO 52 low, channel 1 the other way round; read back
// from GPIO 52.
class Intel_S5500BC_SMBusMultiplexer : public CMultiplexer {
public:
    explicit Intel_S5500BC_SMBusMultiplexer(CPortIOSpace* gpio);
    int Select(uint8_t channel) override;
    int Read(uint8_t* channel) override;
    CPortIOSpace* gpio;  // not owned
};

// GPIO 52 and 53 of the ICH10R: both high for channel 0, 53 alone for
// channel 1. The firmware leaves the two pins as inputs; the first read-back
// makes them GPIO outputs through a command that the root's Close reverts.
class EVGA_ICH10R_SMBusMultiplexer : public CMultiplexer {
public:
    explicit EVGA_ICH10R_SMBusMultiplexer(CPortIOSpace* gpio);
    int Select(uint8_t channel) override;
    // A state that is no channel is forced to channel 0.
    int Read(uint8_t* channel) override;
    CPortIOSpace* gpio;  // not owned
    CCommand* outputs = nullptr;  // the pin set-up; the root's once applied
};

// Bit 4 of register 0xF1 of logical device 8 of the board's Winbond
// super-I/O is the channel.
class Asus_ASB100_SMBusMultiplexer_Type_2 : public CMultiplexer {
public:
    // Takes the configuration-mode object.
    explicit Asus_ASB100_SMBusMultiplexer_Type_2(Winbond_LPCIO_ConfigMode* config);
    ~Asus_ASB100_SMBusMultiplexer_Type_2() override;
    int Select(uint8_t channel) override;
    int Read(uint8_t* channel) override;
    Winbond_LPCIO_ConfigMode* config;  // owned

private:
    // Runs `step` inside one configuration session on logical device 8,
    // under one hold of the LPC access mutex; the logical device selected
    // before is selected again before the session ends.
    template <class Step>
    int InSession(Step step);
};
