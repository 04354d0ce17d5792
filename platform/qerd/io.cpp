// The driver's port, physical-memory and window operations, and the
// system-management call.
#include <cstring>
#include <vector>

#include "platform/qerd/handlers.h"

namespace qerd::detail {
namespace {

// Larger single reads are refused: no caller needs more, and the size comes
// from the request.
constexpr uint32_t kMaxPhysicalRead = 1u << 20;

bool ReadPort(Call& c, int size) {
    uint32_t port = c.In(0), v;
    if (port > 0xFFFF) return c.Fail(kBadParameter);
    if (!c.m.ports) return c.Fail(kNotSupported);
    if (!PortRead(c.m, uint16_t(port), size, &v)) return c.Fail(kIoFailed);
    c.Out(0, v);
    return true;
}

bool WritePort(Call& c, int size) {
    uint32_t port = c.In(0);
    if (port > 0xFFFF) return c.Fail(kBadParameter);
    if (!c.m.ports) return c.Fail(kNotSupported);
    uint32_t mask = size == 1 ? 0xFF : size == 2 ? 0xFFFF : 0xFFFFFFFF;
    if (!PortWrite(c.m, uint16_t(port), size, c.In(1) & mask)) return c.Fail(c.m.rawWritesAllowed ? kIoFailed : kAccessDenied);
    return true;
}

bool ReadMemory(Call& c, uint64_t address, void* buffer, size_t n) {
    return c.m.memory && c.m.memory->Read(address, buffer, n);
}

// The memory window a function's base-address register points at.
bool BarBase(Call& c, uint32_t pciAddress, uint32_t barRegister, uint32_t mask, uint64_t* base) {
    uint32_t bus = (pciAddress >> 16) & 0xFF, dev = (pciAddress >> 11) & 0x1F, fn = (pciAddress >> 8) & 7;
    uint8_t b[4];
    if (barRegister > 0xFC || !PciRead(c.m, bus, dev, fn, barRegister, b, 4)) return false;
    uint32_t bar = kmd::GetDword(b, 0);
    if (bar == 0xFFFFFFFF) return false;
    uint64_t high = 0;
    // A 64-bit memory BAR continues in the next register.
    if ((bar & 1) == 0 && ((bar >> 1) & 3) == 2 && barRegister + 4 <= 0xFC &&
        PciRead(c.m, bus, dev, fn, barRegister + 4, b, 4))
        high = kmd::GetDword(b, 0);
    *base = high << 32 | (bar & mask);
    return *base != 0;
}

// The root-complex register block: the LPC bridge's RCBA register (0xF0),
// enable bit 0, base in bits 31:14.
bool RcbaBase(Call& c, uint32_t pciAddress, uint64_t* base) {
    uint32_t bus = (pciAddress >> 16) & 0xFF, dev = (pciAddress >> 11) & 0x1F, fn = (pciAddress >> 8) & 7;
    uint8_t b[4];
    if (!PciRead(c.m, bus, dev, fn, 0xF0, b, 4)) return false;
    uint32_t rcba = kmd::GetDword(b, 0);
    if (rcba == 0xFFFFFFFF || !(rcba & 1)) return false;
    *base = rcba & 0xFFFFC000u;
    return *base != 0;
}

}  // namespace

bool ReadPortByte(Call& c) { return ReadPort(c, 1); }
bool ReadPortWord(Call& c) { return ReadPort(c, 2); }
bool ReadPortDword(Call& c) { return ReadPort(c, 4); }
bool WritePortByte(Call& c) { return WritePort(c, 1); }
bool WritePortWord(Call& c) { return WritePort(c, 2); }
bool WritePortDword(Call& c) { return WritePort(c, 4); }

// Index register then data register, as one access for the caller.
bool ReadIndexedByte(Call& c) {
    uint32_t indexPort = c.In(0), dataPort = c.In(1), v;
    if (indexPort > 0xFFFF || dataPort > 0xFFFF) return c.Fail(kBadParameter);
    if (!c.m.ports) return c.Fail(kNotSupported);
    if (!PortWrite(c.m, uint16_t(indexPort), 1, c.In(2) & 0xFF)) return c.Fail(kAccessDenied);
    if (!PortRead(c.m, uint16_t(dataPort), 1, &v)) return c.Fail(kIoFailed);
    c.Out(0, v & 0xFF);
    return true;
}

bool WriteIndexedByte(Call& c) {
    uint32_t indexPort = c.In(0), dataPort = c.In(1);
    if (indexPort > 0xFFFF || dataPort > 0xFFFF) return c.Fail(kBadParameter);
    if (!c.m.ports) return c.Fail(kNotSupported);
    if (!PortWrite(c.m, uint16_t(indexPort), 1, c.In(2) & 0xFF) ||
        !PortWrite(c.m, uint16_t(dataPort), 1, c.In(3) & 0xFF))
        return c.Fail(kAccessDenied);
    return true;
}

namespace {
bool CopyPhysical(Call& c, uint64_t address, uint32_t size, uint32_t destHigh, uint32_t destLow) {
    if (size == 0 || size > kMaxPhysicalRead) return c.Fail(kBadParameter);
    void* dest = kmd::PointerFrom(destHigh, destLow);
    if (!dest) return c.Fail(kBadParameter);
    if (!c.m.memory) return c.Fail(kNotSupported);
    std::vector<uint8_t> bytes(size);
    if (!ReadMemory(c, address, bytes.data(), size)) return c.Fail(kIoFailed);
    memcpy(dest, bytes.data(), size);
    return true;
}
}  // namespace

bool ReadPhysical(Call& c) {
    uint64_t address = uint64_t(c.In(0)) << 32 | c.In(1);
    return CopyPhysical(c, address, c.In(2), c.In(3), c.In(4));
}

bool VxdReadPhysical(Call& c) { return CopyPhysical(c, c.In(0), c.In(1), c.In(2), c.In(3)); }

bool ReadBarMemory(Call& c) {
    uint64_t base;
    if (!c.m.pci || !c.m.memory) return c.Fail(kNotSupported);
    if (!BarBase(c, c.In(0), c.In(1), c.In(2), &base)) return c.Fail(kIoFailed);
    uint8_t b[8];
    if (!ReadMemory(c, base + c.In(3), b, 8)) return c.Fail(kIoFailed);
    c.Out(0, kmd::GetDword(b, 0));
    c.Out(1, kmd::GetDword(b, 1));
    return true;
}

bool ReadRcbaDword(Call& c) {
    uint64_t base;
    if (!c.m.pci || !c.m.memory) return c.Fail(kNotSupported);
    if (c.In(1) > 0x3FFC || !RcbaBase(c, c.In(0), &base)) return c.Fail(kIoFailed);
    uint8_t b[4];
    if (!ReadMemory(c, base + c.In(1), b, 4)) return c.Fail(kIoFailed);
    c.Out(0, kmd::GetDword(b, 0));
    return true;
}

bool WriteRcbaDword(Call& c) {
    uint64_t base;
    if (!c.m.pci || !c.m.memory) return c.Fail(kNotSupported);
    if (!c.m.rawWritesAllowed) return c.Fail(kAccessDenied);
    if (c.In(1) > 0x3FFC || !RcbaBase(c, c.In(0), &base)) return c.Fail(kIoFailed);
    uint8_t b[4];
    kmd::PutDword(b, 0, c.In(2));
    return c.m.memory->Write(base + c.In(1), b, 4) ? true : c.Fail(kIoFailed);
}

// The range is noted; every later read checks its own bounds anyway. The
// answer echoes the range.
bool QueryPhysical(Call& c) {
    if (c.In(2) == 0) return c.Fail(kBadParameter);
    if (c.m.memory) c.m.memory->NoteQueriedRange(c.In(1) | uint64_t(c.In(0)) << 32, c.In(2));
    c.Out(0, c.In(1));
    c.Out(1, c.In(2));
    return true;
}

// The machine's handler answers in the same four registers; without one
// (or when it does not answer) they come back unchanged, which the client
// reads as "no answer".
bool CallSmi(Call& c) {
    uint32_t registers[4];
    for (size_t i = 0; i < 4; ++i) registers[i] = c.In(i);
    if (c.m.smi) c.m.smi->Call(registers);
    for (size_t i = 0; i < 4; ++i) c.Out(i, registers[i]);
    return true;
}

}  // namespace qerd::detail
