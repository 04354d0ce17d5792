/*
 * Plays the controller's side of the handshake as a state machine: a command byte picks the state,
 * the data bytes after it move it on, and port reads report or drain the output buffer. Busy time
 * is counted in status reads, not on a clock.
 */
#include "platform/machine/ec_ports.h"

namespace machine {

namespace {
constexpr uint8_t kObf = 0x01;
constexpr uint8_t kIbf = 0x02;
constexpr uint8_t kReadCommand = 0x80;
constexpr uint8_t kWriteCommand = 0x81;
}  // namespace

uint8_t EcPorts::Read(uint16_t port) {
    if (port == kEcCommandPort) {
        uint8_t status = outputFull_ ? kObf : 0;
        if (Stuck()) status |= kIbf;
        // A refused command sets 10: ten status reads show IBF, and the eleventh finds it clear
        // unless the controller is stuck.
        if (busyReads_ > 0) {
            status |= kIbf;
            if (--busyReads_ == 0) state_ = State::Idle;
        }
        return status;
    }
    if (port != kEcDataPort) return 0xFF;
    const uint8_t v = outputFull_ ? output_ : 0xFF;
    outputFull_ = false;
    return v;
}

void EcPorts::Write(uint16_t port, uint8_t value) {
    if (!Claims(port) || Stuck() || busyReads_ > 0) return;  // a full input buffer takes nothing
    // Counted after the check above, so the byte that reaches stuckAfterWrites is still taken.
    ++writes_;
    if (port == kEcCommandPort) {
        outputFull_ = false;
        if (value == kReadCommand) {
            state_ = State::ReadIndex;
        } else if (value == kWriteCommand && backing_.Writable()) {
            state_ = State::WriteIndex;
        } else {
            // An unknown or refused command: the controller is busy with it
            // until the caller's poll gives up.
            state_ = State::Idle;
            busyReads_ = kRefusedBusyReads;
        }
        return;
    }
    switch (state_) {
        case State::ReadIndex: {
            uint8_t v = 0xFF;
            // A failed backing read still fills the buffer, with 0xFF, so a caller waiting for OBF
            // gets an answer.
            output_ = backing_.Read(value, &v) ? v : 0xFF;
            outputFull_ = true;
            state_ = State::Idle;
            break;
        }
        case State::WriteIndex:
            index_ = value;
            state_ = State::WriteValue;
            break;
        case State::WriteValue:
            backing_.Write(index_, value);
            state_ = State::Idle;
            break;
        case State::Idle: break;  // a data byte nobody asked for
    }
}

}  // namespace machine
