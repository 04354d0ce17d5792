// The ICH host-controller protocol and the Intel engines (the ServerWorks
// south bridges carry the same controller).
#include "platform/win32/time.h"
#include "sdk/bus/smbus_engines.h"
#include "sdk/core/iospace.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"

namespace {

// Host status bits.
constexpr uint8_t kBusy = 0x01;
constexpr uint8_t kErrors = 0x1C;  // device error, bus collision, failed
constexpr uint8_t kInUse = 0x40;
constexpr uint8_t kByteDone = 0x80;
constexpr uint8_t kStart = 0x40;
constexpr uint8_t kKill = 0x02;  // host control: ends the transfer under way
constexpr uint8_t kLastByte = 0x20;
constexpr uint8_t kBlock = 0x14;
constexpr uint8_t kByteData = 0x08;
constexpr uint8_t kWordData = 0x0C;
constexpr uint8_t kAuxBlockBuffer = 0x02;

// Registers.
enum : int { kStatus = 0, kControl = 2, kCommand = 3, kAddress = 4, kData0 = 5, kData1 = 6, kBlockData = 7, kAux = 0x0D };

// How long another agent may keep the in-use semaphore.
constexpr int kInUsePolls = 500;

}  // namespace

bool CICHProtocol::In(int reg, uint8_t* v) {
    CIOSpace* io = engine->GetParent();
    return io && io->Read8(static_cast<uint32_t>(reg), v);
}

bool CICHProtocol::Out(int reg, uint8_t v) {
    CIOSpace* io = engine->GetParent();
    return io && io->Write8(static_cast<uint32_t>(reg), v);
}

uint8_t CICHProtocol::Status() {
    uint8_t s = 0xFF;
    In(kStatus, &s);
    return s;
}

bool CICHProtocol::Acquire() {
    // Where the controller's ports may be read but not written (raw hardware
    // access refused), the status read below would take the semaphore with
    // no way to give it back. A write to the diagnostic port 0x80, which
    // no device acts on, shows first whether the transfer can run at all;
    // the controller's own registers may belong to another agent now.
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (!driver || !driver->WritePortByte(0x80, 0)) return false;
    // A read that finds the semaphore clear takes it for this transfer.
    uint8_t s = Status();
    for (int i = 0; i < kInUsePolls && (s & kInUse); ++i) {
        Sleep(1);
        s = Status();
    }
    // Still held (or the controller reads all ones): going ahead would run
    // over another agent's transfer and clearing the semaphore would hand
    // it a controller it believes it owns.
    return !(s & kInUse);
}

void CICHProtocol::Finish() {
    // A transfer still under way after its poll ran out (a slave that holds
    // the clock) is killed (control bit 1), or the controller would stay
    // busy and refuse every later transfer; the bit is then cleared, as the
    // controller runs no transfer while it is set.
    if (Status() & kBusy) {
        uint8_t control = 0;
        In(kControl, &control);
        Out(kControl, static_cast<uint8_t>((control & ~kStart) | kKill));
        uint8_t s = 0;
        Poll(kBusy, false, 10, &s);
        Out(kControl, static_cast<uint8_t>(control & ~(kStart | kKill)));
    }
    Out(kStatus, static_cast<uint8_t>(Status() | 0x44));
}

// One look at the status per millisecond, `limit` looks at most: the
// controller's fixed poll interval, which bounds how long a transfer may take.
bool CICHProtocol::Poll(uint8_t bits, bool untilSet, int limit, uint8_t* status, bool sleepFirst) {
    if (sleepFirst) Sleep(1);
    uint8_t s = Status();
    for (int i = 0; i < limit; ++i) {
        if (untilSet ? (s & bits) != 0 : (s & bits) == 0) {
            *status = s;
            return true;
        }
        Sleep(1);
        s = Status();
    }
    *status = s;
    return untilSet ? (s & bits) != 0 : (s & bits) == 0;
}

int CICHProtocol::ReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    *out = 0;
    if (command > 0xFF) return 0;
    if (CKMDriver* driver = engine->PortDriver()) {
        BYTE b = 0;
        int answer = driver->SMBusICHReadByte(engine->GetParent()->GetBase(), slave, command, clear, &b);
        if (answer == 1) {
            *out = b;
            return 1;
        }
        if (answer != 2) return 0;
    }
    if (!Acquire()) return 0;
    Out(kStatus, clear);
    Out(kAddress, static_cast<uint8_t>(slave << 1 | 1));
    Out(kCommand, static_cast<uint8_t>(command));
    uint8_t control = 0;
    In(kControl, &control);
    Out(kControl, static_cast<uint8_t>((control & 0xA8) | kByteData | kStart));
    uint8_t s = 0;
    bool ok = Poll(kBusy, false, 500, &s, true) && !(s & kErrors) && In(kData0, out);
    Finish();
    return ok ? 1 : 0;
}

int CICHProtocol::ReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) {
    *low = *high = 0;
    if (command > 0xFF || !Acquire()) return 0;
    Out(kStatus, clear);
    Out(kAddress, static_cast<uint8_t>(slave << 1 | 1));
    Out(kCommand, static_cast<uint8_t>(command));
    uint8_t control = 0;
    In(kControl, &control);
    Out(kControl, static_cast<uint8_t>((control & 0xEC) | kWordData | kStart));
    uint8_t s = 0;
    bool ok = Poll(kBusy, false, polls, &s, true) && !(s & kErrors) && In(kData0, low) && In(kData1, high);
    Finish();
    return ok ? 1 : 0;
}

int CICHProtocol::WriteByte(uint8_t slave, uint32_t command, uint8_t value) {
    if (command > 0xFF) return 0;
    if (CKMDriver* driver = engine->PortDriver()) {
        int answer = driver->SMBusICHWriteByte(engine->GetParent()->GetBase(), slave, command, clear, value);
        if (answer != 2) return answer ? 1 : 0;
    }
    if (!Acquire()) return 0;
    Out(kStatus, clear);
    Out(kAddress, static_cast<uint8_t>(slave << 1));
    Out(kCommand, static_cast<uint8_t>(command));
    Out(kData0, value);
    uint8_t control = 0;
    In(kControl, &control);
    Out(kControl, kByteData);
    In(kControl, &control);
    Out(kControl, static_cast<uint8_t>(control | kStart));
    uint8_t s = 0;
    bool ok = Poll(kBusy, false, 500, &s) && !(s & kErrors);
    Finish();
    return ok ? 1 : 0;
}

int CICHProtocol::WriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high) {
    if (command > 0xFF || !Acquire()) return 0;
    Out(kStatus, clear);
    Out(kAddress, static_cast<uint8_t>(slave << 1));
    Out(kCommand, static_cast<uint8_t>(command));
    Out(kData0, low);
    Out(kData1, high);
    Out(kControl, kWordData);
    uint8_t s = Status();
    if (s & 0x1F) {
        Out(kStatus, s);
        s = Status();
    }
    uint8_t control = 0;
    In(kControl, &control);
    Out(kControl, static_cast<uint8_t>(control | kStart));
    bool ok = Poll(kBusy, false, polls, &s) && !(s & kErrors);
    s = Status();
    if (s & 0x1F) Out(kStatus, s);
    Finish();
    return ok ? 1 : 0;
}

bool CICHProtocol::PageFor(CSPDPageSelect& pages, uint8_t slave, uint32_t command, int span, uint32_t* reduced) {
    // The page-select write's own answer says nothing about the EEPROMs:
    // not used.
    return PlanSPDAccess(
        pages, slave, command, span, reduced,
        [this](uint8_t s, uint32_t c, uint8_t* lo, uint8_t* hi) { return ReadWord(s, c, lo, hi); },
        [this](uint8_t s, uint32_t c, uint8_t v) { return WriteByte(s, c, v); }, false);
}

int CICHProtocol::PagedReadByte(CSPDPageSelect& pages, uint8_t slave, uint32_t command, uint8_t* out) {
    uint32_t reduced = 0;
    *out = 0;
    if (!PageFor(pages, slave, command, 1, &reduced)) return 0;
    int ok = ReadByte(slave, reduced, out);
    if (ok) pages.Observe(slave, reduced, command > 0xFF, *out);
    return ok;
}

int CICHProtocol::PagedReadWord(CSPDPageSelect& pages, uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) {
    uint32_t reduced = 0;
    *low = *high = 0;
    return PageFor(pages, slave, command, 2, &reduced) ? ReadWord(slave, reduced, low, high) : 0;
}

int CICHProtocol::PagedWriteByte(CSPDPageSelect& pages, uint8_t slave, uint32_t command, uint8_t value) {
    uint32_t reduced = 0;
    return PageFor(pages, slave, command, 1, &reduced) ? WriteByte(slave, reduced, value) : 0;
}

int CICHProtocol::PagedWriteWord(CSPDPageSelect& pages, uint8_t slave, uint32_t command, uint8_t low, uint8_t high) {
    uint32_t reduced = 0;
    return PageFor(pages, slave, command, 2, &reduced) ? WriteWord(slave, reduced, low, high) : 0;
}

// The status check before each block byte: errors of an earlier transfer
// are cleared once; the first byte also treats a busy controller as an error.
namespace {
bool BlockStatusClear(CICHProtocol& p, int i) {
    uint8_t mask = i == 1 ? 0x9F : 0x1E;
    uint8_t s = p.Status();
    if (s & mask) {
        p.Out(kStatus, s);
        s = p.Status();
        if ((s & mask) || i > 1) return false;
    }
    return true;
}
}  // namespace

int CICHProtocol::ReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer) {
    if (command > 0xFF || !Acquire()) return 0;
    Out(kStatus, clear);
    Out(kAddress, static_cast<uint8_t>(slave << 1 | 1));
    Out(kCommand, static_cast<uint8_t>(command));
    int count = kSMBusBlockMax, n = 0;
    for (int i = 1; i <= count; ++i) {
        Out(kControl, i == count ? kBlock | kLastByte : kBlock);
        if (!BlockStatusClear(*this, i)) break;
        if (i == 1) {
            uint8_t control = 0;
            In(kControl, &control);
            Out(kControl, static_cast<uint8_t>(control | kStart));
        }
        uint8_t s = 0;
        if (!Poll(kByteDone, true, polls, &s)) break;
        if (s & kErrors) break;
        if (i == 1) {
            uint8_t c = 0;
            In(kData0, &c);
            count = c > kSMBusBlockMax ? kSMBusBlockMax : c;
            if (count == 0) break;
        }
        In(kBlockData, &buffer[i - 1]);
        ++n;
        if (s & 0x9E) Out(kStatus, s);
        Status();
    }
    Finish();
    return n;
}

int CICHProtocol::WriteBlock(uint8_t slave, uint32_t command, const uint8_t* buffer, int length) {
    if (command > 0xFF || length <= 0 || length > kSMBusBlockMax || !Acquire()) return 0;
    Out(kStatus, clear);
    Out(kAddress, static_cast<uint8_t>(slave << 1));
    Out(kCommand, static_cast<uint8_t>(command));
    Out(kData0, static_cast<uint8_t>(length));
    Out(kBlockData, buffer[0]);
    int n = 0;
    for (int i = 1; i <= length - 1; ++i) {
        Out(kControl, kBlock);
        if (!BlockStatusClear(*this, i)) break;
        if (i == 1) {
            uint8_t control = 0;
            In(kControl, &control);
            Out(kControl, static_cast<uint8_t>(control | kStart));
        }
        uint8_t s = 0;
        if (!Poll(kByteDone, true, polls, &s) || (s & kErrors)) break;
        Out(kBlockData, buffer[i]);
        if (s & 0x9E) Out(kStatus, s);
        Status();
        ++n;
    }
    const int sent = EndBlockWrite(n, length);
    Finish();
    return sent;
}

int CICHProtocol::EndBlockWrite(int acknowledged, int length) {
    if (length == 1) {
        // A single byte: no loop above started the transfer.
        Out(kControl, kBlock);
        if (!BlockStatusClear(*this, 1)) return 0;
        uint8_t control = 0;
        In(kControl, &control);
        Out(kControl, static_cast<uint8_t>(control | kStart));
    }
    // The last byte is on its way once every one before it went: the
    // transfer has sent it when the controller is idle without an error.
    // Bytes that no acknowledgement confirmed are not reported as sent.
    uint8_t s = 0;
    const bool whole = acknowledged == length - 1 && Poll(kBusy, false, polls, &s) && !(s & kErrors);
    return whole ? length : acknowledged;
}

// ---------------------------------------------------------------- ICH1

int Intel_ICH1_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    return CICHProtocol(this, 0xBF, pollCount).ReadByte(slave, command, out);
}
int Intel_ICH1_SMBusRegisterSpace::HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) {
    return CICHProtocol(this, 0xBF, pollCount).ReadWord(slave, command, low, high);
}
int Intel_ICH1_SMBusRegisterSpace::HostReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer) {
    return CICHProtocol(this, 0xBF, pollCount).ReadBlock(slave, command, buffer);
}
int Intel_ICH1_SMBusRegisterSpace::HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) {
    return CICHProtocol(this, 0xBF, pollCount).WriteByte(slave, command, value);
}
int Intel_ICH1_SMBusRegisterSpace::HostWriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high) {
    return CICHProtocol(this, 0xBF, pollCount).WriteWord(slave, command, low, high);
}
int Intel_ICH1_SMBusRegisterSpace::HostWriteBlock(uint8_t slave, uint32_t command, const uint8_t* buffer, int length) {
    return CICHProtocol(this, 0xBF, pollCount).WriteBlock(slave, command, buffer, length);
}

// ---------------------------------------------------------------- the plain ICH protocol

int CICHEngine::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    return Protocol().ReadByte(slave, command, out);
}
int CICHEngine::HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) {
    return Protocol().ReadWord(slave, command, low, high);
}
int CICHEngine::HostReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer) {
    return Protocol().ReadBlock(slave, command, buffer);
}
int CICHEngine::HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) {
    return Protocol().WriteByte(slave, command, value);
}
int CICHEngine::HostWriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high) {
    return Protocol().WriteWord(slave, command, low, high);
}
int CICHEngine::HostWriteBlock(uint8_t slave, uint32_t command, const uint8_t* buffer, int length) {
    return Protocol().WriteBlock(slave, command, buffer, length);
}

// ---------------------------------------------------------------- ICH4

// Byte by byte, with the 32-byte buffer switched off for the transfer.
int Intel_ICH4_SMBusRegisterSpace::HostReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer) {
    CICHProtocol p = Protocol();
    if (command > 0xFF || !p.Acquire()) return 0;
    p.Out(kStatus, 0xBF);
    uint8_t aux = 0;
    p.In(kAux, &aux);
    p.Out(kAux, static_cast<uint8_t>(aux & ~kAuxBlockBuffer));
    p.Out(kAddress, static_cast<uint8_t>(slave << 1 | 1));
    p.Out(kCommand, static_cast<uint8_t>(command));
    int count = kSMBusBlockMax, n = 0;
    uint8_t s = p.Status();
    for (int i = 1; i <= count; ++i) {
        p.Out(kControl, i == count ? kBlock | kLastByte : kBlock);
        if (i == 1 && !p.Poll(kBusy, false, 1000, &s)) break;
        if (s & kErrors) break;
        if (i == 1) {
            uint8_t control = 0;
            p.In(kControl, &control);
            p.Out(kControl, static_cast<uint8_t>(control | kStart));
        }
        if (!p.Poll(0x9C, true, 1000, &s, true) || (s & kErrors)) break;
        if (i == 1) {
            uint8_t c = 0;
            p.In(kData0, &c);
            count = c > kSMBusBlockMax ? kSMBusBlockMax : c;
            if (count == 0) break;
        }
        p.In(kBlockData, &buffer[i - 1]);
        ++n;
        s = p.Status();
        p.Out(kStatus, static_cast<uint8_t>(s & ~(kBusy | kInUse)));
    }
    p.Out(kAux, aux);
    p.Finish();
    return n;
}

int Intel_ICH4_SMBusRegisterSpace::HostWriteBlock(uint8_t slave, uint32_t command, const uint8_t* buffer, int length) {
    CICHProtocol p(this, 0xBF, pollCount);
    if (command > 0xFF || length <= 0 || length > kSMBusBlockMax || !p.Acquire()) return 0;
    uint8_t aux = 0;
    p.In(kAux, &aux);
    p.Out(kAux, static_cast<uint8_t>(aux & ~kAuxBlockBuffer));
    p.Out(kStatus, 0xBF);
    p.Out(kAddress, static_cast<uint8_t>(slave << 1));
    p.Out(kCommand, static_cast<uint8_t>(command));
    p.Out(kData0, static_cast<uint8_t>(length));
    p.Out(kBlockData, buffer[0]);
    int n = 0;
    for (int i = 1; i <= length - 1; ++i) {
        p.Out(kControl, kBlock);
        if (!BlockStatusClear(p, i)) break;
        if (i == 1) {
            uint8_t control = 0;
            p.In(kControl, &control);
            p.Out(kControl, static_cast<uint8_t>(control | kStart));
        }
        uint8_t s = 0;
        if (!p.Poll(kByteDone, true, pollCount, &s) || (s & kErrors)) break;
        p.Out(kBlockData, buffer[i]);
        if (s & 0x9E) p.Out(kStatus, s);
        p.Status();
        ++n;
    }
    const int sent = p.EndBlockWrite(n, length);
    p.Out(kAux, aux);
    p.Finish();
    return sent;
}

// ---------------------------------------------------------------- Z170

int Intel_Z170_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    return Protocol().PagedReadByte(pages, slave, command, out);
}
int Intel_Z170_SMBusRegisterSpace::HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) {
    return Protocol().PagedReadWord(pages, slave, command, low, high);
}
int Intel_Z170_SMBusRegisterSpace::HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) {
    return Protocol().PagedWriteByte(pages, slave, command, value);
}
int Intel_Z170_SMBusRegisterSpace::HostWriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high) {
    return Protocol().PagedWriteWord(pages, slave, command, low, high);
}

// Through the 32-byte buffer: one transaction, then the bytes are read out.
int Intel_Z170_SMBusRegisterSpace::HostReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer) {
    CICHProtocol p(this, 0xBF, pollCount);
    if (command > 0xFF || !p.Acquire()) return 0;
    p.Out(kStatus, 0xBF);
    p.Out(kAddress, static_cast<uint8_t>(slave << 1 | 1));
    p.Out(kCommand, static_cast<uint8_t>(command));
    uint8_t aux = 0;
    p.In(kAux, &aux);
    p.Out(kAux, static_cast<uint8_t>(aux | kAuxBlockBuffer));
    int n = 0;
    uint8_t s = 0;
    p.Out(kControl, kBlock);
    if (p.Poll(kBusy, false, pollCount, &s)) {
        uint8_t control = 0;
        p.In(kControl, &control);
        p.Out(kControl, static_cast<uint8_t>(control | kStart));
        if (p.Poll(kBusy, false, pollCount, &s) && !(s & kErrors)) {
            uint8_t c = 0;
            p.In(kData0, &c);
            int count = c > kSMBusBlockMax ? kSMBusBlockMax : c;
            for (; n < count; ++n) p.In(kBlockData, &buffer[n]);
        }
    }
    p.Out(kAux, aux);
    p.Finish();
    return n;
}

// ---------------------------------------------------------------- SCH

int Intel_SCH_SMBusRegisterSpace::HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    *out = 0;
    if (command > 0xFF || !parent) return 0;
    enum : int { kCtl = 0, kSts = 1, kAddr = 4, kCmd = 5, kData = 6 };
    auto in = [&](int reg) {
        uint8_t v = 0xFF;
        parent->Read8(static_cast<uint32_t>(reg), &v);
        return v;
    };
    auto out8 = [&](int reg, uint8_t v) { parent->Write8(static_cast<uint32_t>(reg), v); };
    uint8_t s = in(kSts);
    for (int i = 0; i < 500 && (s & 0x40); ++i) {
        Sleep(1);
        s = in(kSts);
    }
    // Another agent keeps the controller: leave it alone.
    if (s & 0x40) return 0;
    bool ok = false;
    // Clear what an earlier transfer left in the status. (The control
    // register must not get this value: its bit 4 would start a transfer.)
    out8(kSts, 0xBF);
    s = in(kSts);
    if (!(s & 0x08)) {
        out8(kAddr, static_cast<uint8_t>(slave << 1 | 1));
        out8(kCmd, static_cast<uint8_t>(command));
        out8(kCtl, static_cast<uint8_t>((in(kCtl) & 0xB2) | 0x02));
        s = in(kSts);
        if (s & 0x0F) {
            out8(kSts, static_cast<uint8_t>(s & 0x0F));
            Sleep(1);
            s = in(kSts);
        }
        if (!(s & 0x0F)) {
            out8(kCtl, static_cast<uint8_t>(in(kCtl) | 0x10));
            s = in(kSts);
            int i = 0;
            for (; i < pollCount && (s & 0x08); ++i) {
                Sleep(1);
                s = in(kSts);
            }
            if (!(s & 0x08) && !(s & 0x06) && (s & 0x01)) {
                *out = in(kData);
                ok = true;
            }
        }
    }
    out8(kSts, static_cast<uint8_t>(in(kSts) | 0x40));
    return ok ? 1 : 0;
}
