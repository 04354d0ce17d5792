// The driver's SMBus transactions. Where the machine reaches its SMBus
// through an operating-system driver (one controller owned by the kernel),
// the transaction goes there, so nothing races the kernel's own driver on
// the controller's registers; otherwise the driver runs the controller's
// protocol on its ports. Answer 2 tells the engine that the driver did not
// perform the transaction, so that it drives the controller itself.
#include "platform/machine/host/smbus.h"
#include "platform/qerd/handlers.h"

namespace qerd::detail {
namespace {

constexpr uint32_t kNotDone = 2;

// The operating-system bus that serves the controller at `base`: the one
// the facility names for it, else the only one there is.
bool OsBus(Call& c, uint32_t base, int* bus) {
    if (!c.m.smbus) return false;
    if (auto* map = dynamic_cast<const machine::SmbusControllerMap*>(c.m.smbus.get())) {
        *bus = map->BusForController(base);
        if (*bus >= 0) return true;
    }
    if (c.m.smbus->BusCount() != 1) return false;
    *bus = 0;
    return true;
}

struct Ports {
    Call& c;
    uint16_t base;
    bool In(int reg, uint32_t* v) { return PortRead(c.m, uint16_t(base + reg), 1, v); }
    bool Out(int reg, uint32_t v) { return PortWrite(c.m, uint16_t(base + reg), 1, v & 0xFF); }
    void Sleep1ms() { c.m.clock->SleepNs(1'000'000); }
};

// The ICH host controller: 0 status, 2 control, 3 command, 4 slave address,
// 5 data 0. Status bit 0 busy, 1 done, 2-4 errors, 6 in use.
bool IchTransfer(Ports& p, bool read, uint32_t slave, uint32_t command, uint32_t clear, uint32_t* data,
                 uint32_t* status) {
    uint32_t s = 0;
    // Reading the status claims the in-use semaphore when it is free; while
    // another agent holds it, its transaction must not be disturbed, nor its
    // semaphore cleared: after the wait the controller is left alone.
    bool free = false;
    for (int i = 0; i < 500; ++i) {
        if (!p.In(0, &s)) return false;
        if (!(s & 0x40)) {
            free = true;
            break;
        }
        p.Sleep1ms();
    }
    if (!free) {
        *status = s;
        return false;
    }
    if (!p.Out(0, clear) || !p.Out(4, (slave << 1) | (read ? 1 : 0)) || !p.Out(3, command)) return false;
    if (!read && !p.Out(5, *data)) return false;
    uint32_t control = 0;
    if (!p.In(2, &control) || !p.Out(2, (control & 0xA8) | 0x08 | 0x40)) return false;
    bool idle = false;
    for (int i = 0; i < 500; ++i) {
        p.Sleep1ms();
        if (!p.In(0, &s)) return false;
        if (!(s & 1)) {
            idle = true;
            break;
        }
    }
    if (!idle) {
        // A slave that holds the clock: the transfer is killed (control bit
        // 1) so that the controller takes the next one, and the bit cleared.
        p.Out(2, (control & 0xA8) | 0x02);
        for (int i = 0; i < 10 && p.In(0, &s) && (s & 1); ++i) p.Sleep1ms();
        p.Out(2, control & 0xA8);
    }
    *status = s;
    bool ok = idle && !(s & 0x1C);
    if (ok && read) ok = p.In(5, data);
    uint32_t last = 0;
    if (p.In(0, &last)) p.Out(0, last | 0x44);
    return ok;
}

}  // namespace

bool SmbusIchReadByte(Call& c) {
    uint32_t base = c.In(0), slave = c.In(1) & 0x7F, command = c.In(2), clear = c.In(3) & 0xFF;
    if (command > 0xFF || base > 0xFFFF) {
        c.Out(0, 0);
        return true;
    }
    if (!c.m.driverRunsSmbus) {
        c.Out(0, kNotDone);
        return true;
    }
    int bus;
    uint32_t data = 0xFF, status = 0;
    if (OsBus(c, base, &bus)) {
        bool ok = c.m.smbus->Transfer(bus, uint8_t(slave), true, uint8_t(command), 1, &data);
        c.Out(0, ok ? 1 : 0);
        c.Out(1, ok ? data & 0xFF : 0xFF);
        c.Out(2, ok ? 0x02 : 0x04);  // done, or device error (no acknowledge)
        return true;
    }
    if (!c.m.ports || !c.m.rawWritesAllowed) {
        c.Out(0, kNotDone);
        return true;
    }
    Ports p{c, uint16_t(base)};
    bool ok = IchTransfer(p, true, slave, command, clear, &data, &status);
    c.Out(0, ok ? 1 : 0);
    c.Out(1, ok ? data & 0xFF : 0xFF);
    c.Out(2, status & 0xFF);
    return true;
}

bool SmbusIchWriteByte(Call& c) {
    uint32_t base = c.In(0), slave = c.In(1) & 0x7F, command = c.In(2), clear = c.In(3) & 0xFF;
    uint32_t value = c.In(4) & 0xFF, status = 0;
    if (command > 0xFF || base > 0xFFFF) {
        c.Out(0, 0);
        return true;
    }
    if (!c.m.rawWritesAllowed || !c.m.driverRunsSmbus) {
        c.Out(0, kNotDone);
        return true;
    }
    int bus;
    if (OsBus(c, base, &bus)) {
        c.Out(0, c.m.smbus->Transfer(bus, uint8_t(slave), false, uint8_t(command), 1, &value) ? 1 : 0);
        return true;
    }
    if (!c.m.ports) {
        c.Out(0, kNotDone);
        return true;
    }
    Ports p{c, uint16_t(base)};
    c.Out(0, IchTransfer(p, false, slave, command, clear, &value, &status) ? 1 : 0);
    return true;
}

// The memory-controller engines are driven by the library itself.
bool SmbusSnbeRead(Call& c) {
    c.Out(0, kNotDone);
    return true;
}

bool SmbusSklxRead(Call& c) {
    c.Out(0, kNotDone);
    return true;
}

// The NVIDIA controller: 0 protocol (7 = read byte, writing starts it),
// 1 status (bit 7 done, bits 0-4 the outcome), 2 slave address, 3 command, 4 data 0.
bool SmbusNvidiaReadByte(Call& c) {
    uint32_t base = c.In(0), slave = c.In(1) & 0x7F, command = c.In(2);
    if (command > 0xFF || base > 0xFFFF) {
        c.Out(0, 0);
        return true;
    }
    if (!c.m.driverRunsSmbus) {
        c.Out(0, kNotDone);
        return true;
    }
    int bus;
    uint32_t data = 0xFF;
    if (OsBus(c, base, &bus)) {
        bool ok = c.m.smbus->Transfer(bus, uint8_t(slave), true, uint8_t(command), 1, &data);
        c.Out(0, ok ? 1 : 0);
        c.Out(1, ok ? data & 0xFF : 0xFF);
        return true;
    }
    if (!c.m.ports || !c.m.rawWritesAllowed) {
        c.Out(0, kNotDone);
        return true;
    }
    Ports p{c, uint16_t(base)};
    uint32_t status = 0;
    bool ok = p.Out(3, command) && p.Out(2, (slave << 1) | 1) && p.Out(0, 7) && p.In(1, &status);
    if (ok && !(status & 0x80)) {
        c.m.clock->SleepNs(20'000'000);
        ok = p.In(1, &status);
    }
    // Done with a nonzero outcome (bits 0-4): the slave did not acknowledge.
    ok = ok && (status & 0x80) && !(status & 0x1F) && p.In(4, &data);
    c.Out(0, ok ? 1 : 0);
    c.Out(1, ok ? data & 0xFF : 0xFF);
    return true;
}

}  // namespace qerd::detail
