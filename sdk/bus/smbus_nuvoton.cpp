// The SMBus master inside the Nuvoton NCT6797 super-I/O: the chip reaches
// monitor chips on a bus of its own, which no south-bridge controller sees.
#include "platform/win32/windows.h"
#include "sdk/bus/smbus_engines.h"
#include "sdk/core/iospace.h"

namespace {

enum Register : uint32_t {
    kData = 0x00,
    kClear = 0x02,
    kCommand = 0x03,
    kControl = 0x04,
    kAddress = 0x05,
    kProtocol = 0x06,
    kStatus = 0x09,
    kState = 0x0E,
};
constexpr uint8_t kStart = 0x80;
constexpr uint8_t kReadByte = 7;
constexpr uint8_t kReady = 0x01;
// The master needs this long before its data register holds the byte.
constexpr DWORD kTransactionMs = 5;

}  // namespace

// The condition, read once and then again after each 1-ms sleep; false when
// it still fails after the poll limit's worth of polls.
template <class Condition>
bool Nuvoton_6797_SMBusRegisterSpace::Poll(Condition holds) {
    if (holds()) return true;
    for (int polls = 1; polls <= pollLimit; ++polls) {
        Sleep(1);
        if (holds()) return true;
    }
    return false;
}

int Nuvoton_6797_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    CIOSpace* io = GetParent();
    if (!io || command > 0xFF) return 0;
    auto in = [io](uint32_t reg, uint8_t* v) {
        *v = 0xFF;
        return io->Read8(reg, v) != 0;
    };
    // A master that never shows ready (or cannot be read) is busy with
    // another agent's transfer, or absent.
    uint8_t state;
    if (!Poll([&] { return in(kState, &state) && (state & kReady); })) return 0;
    // A write that does not reach the master (a port the system does not
    // let us write) starts no transaction: the data and the status left by
    // an earlier one must not pass for this slave's answer.
    const bool started = io->Write8(kStatus, 0xFF) && io->Write8(kProtocol, kReadByte) && io->Write8(kAddress, slave) &&
                         io->Write8(kClear, 0) && io->Write8(kCommand, static_cast<uint8_t>(command)) &&
                         io->Write8(kControl, kStart);
    if (!started) return 0;
    Sleep(kTransactionMs);
    uint8_t data, status;
    in(kData, &data);
    // A status that does not clear is a transfer that failed (no answer
    // from the slave) or never ended: the byte read is not the slave's.
    if (!Poll([&] { return in(kStatus, &status) && status == 0; })) return 0;
    *out = data;
    return 1;
}
