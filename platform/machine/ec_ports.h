// The ACPI embedded controller's two ports, as the firmware's controller
// answers them: 0x66 the status (read) and command (write) port, 0x62 the
// data port. Status bit 0 (OBF) says a byte waits in the output buffer,
// bit 1 (IBF) that the controller has not yet taken the last byte written.
// Command 0x80 reads a register: the next data byte is its index, then the
// register's value waits in the output buffer. Command 0x81 writes one: an
// index byte, then the value. The registers behind the protocol are the
// backing's: the simulated controller's register file or, on the host, the
// kernel's debug file of its own embedded-controller driver.
#pragma once

#include <cstdint>

namespace machine {

constexpr uint16_t kEcDataPort = 0x62;
constexpr uint16_t kEcCommandPort = 0x66;

class EcPorts {
public:
    // The controller's 256 registers.
    class Backing {
    public:
        virtual ~Backing() = default;
        virtual bool Read(uint8_t index, uint8_t* value) = 0;
        virtual bool Write(uint8_t index, uint8_t value) = 0;
        // Whether a write command is taken at all; a refused one leaves the
        // input buffer full for one whole status poll of the caller.
        virtual bool Writable() const { return true; }
    };

    explicit EcPorts(Backing& backing) : backing_(backing) {}

    static bool Claims(uint16_t port) { return port == kEcDataPort || port == kEcCommandPort; }
    uint8_t Read(uint16_t port);
    void Write(uint16_t port, uint8_t value);

    // Knobs of a misbehaving controller: the input buffer never empties
    // (neverReady), or never again once `stuckAfterWrites` bytes were
    // written to the controller (0: never stuck).
    bool neverReady = false;
    int stuckAfterWrites = 0;
    // Status reads a refused command keeps the input buffer full: one poll
    // loop of the library (ten reads) gives up on it.
    static constexpr int kRefusedBusyReads = 10;

private:
    enum class State { Idle, ReadIndex, WriteIndex, WriteValue };
    bool Stuck() const { return neverReady || (stuckAfterWrites > 0 && writes_ >= stuckAfterWrites); }

    Backing& backing_;
    State state_ = State::Idle;
    uint8_t index_ = 0;
    uint8_t output_ = 0xFF;
    bool outputFull_ = false;
    int busyReads_ = 0;
    int writes_ = 0;
};

}  // namespace machine
