// The driver's PCI configuration operations: the legacy configuration call,
// the enhanced (memory-mapped) configuration space, and the system
// management network of AMD processors behind the host bridge.
#include <cstring>
#include <vector>

#include "platform/qerd/handlers.h"

namespace qerd::detail {
namespace {

constexpr uint32_t kConfigSpaceSize = 4096;

struct Location {
    uint32_t bus, dev, fn, reg;
};

// The enhanced configuration space's windows from the firmware's MCFG
// table: 16-byte entries from offset 44 (base, segment, first bus, last bus).
bool EcamLocation(machine::Machine& m, uint64_t address, Location* at) {
    if (!m.firmware) return false;
    constexpr uint32_t kAcpiProvider = 0x41435049;  // 'ACPI'
    constexpr uint32_t kMcfg = 0x4746434D;          // "MCFG" as the table id reads in memory
    std::vector<uint8_t> t;
    if (!m.firmware->Get(kAcpiProvider, kMcfg, &t) || t.size() < 44 + 16) return false;
    for (size_t off = 44; off + 16 <= t.size() && off + 16 <= kmd::GetDword(t.data(), 1); off += 16) {
        uint64_t base = uint64_t(kmd::GetDword(t.data() + off, 1)) << 32 | kmd::GetDword(t.data() + off, 0);
        uint32_t first = t[off + 10], last = t[off + 11];
        uint64_t start = base + (uint64_t(first) << 20), end = base + (uint64_t(last + 1) << 20);
        if (address < start || address >= end) continue;
        uint64_t rel = address - base;
        *at = {uint32_t(rel >> 20) & 0xFF, uint32_t(rel >> 15) & 0x1F, uint32_t(rel >> 12) & 7, uint32_t(rel & 0xFFF)};
        return true;
    }
    return false;
}

// One dword of the enhanced configuration space: through physical memory
// where the machine maps it, else through the configuration files of the
// function that the MCFG window places there.
bool EcamRead(machine::Machine& m, uint64_t address, uint32_t* value) {
    uint8_t b[4];
    if (m.memory && m.memory->Read(address, b, 4)) {
        *value = kmd::GetDword(b, 0);
        return true;
    }
    Location at;
    if (!EcamLocation(m, address, &at) || !PciRead(m, at.bus, at.dev, at.fn, at.reg, b, 4)) return false;
    *value = kmd::GetDword(b, 0);
    return true;
}

bool EcamWrite(machine::Machine& m, uint64_t address, uint32_t value) {
    if (!m.rawWritesAllowed) return false;
    uint8_t b[4];
    kmd::PutDword(b, 0, value);
    Location at;
    if (EcamLocation(m, address, &at)) return PciWrite(m, at.bus, at.dev, at.fn, at.reg, b, 4);
    return m.memory && m.memory->Write(address, b, 4);
}

// The caller names the function it means by its id dword; an address that
// leads elsewhere is refused.
bool IdMatches(machine::Machine& m, uint32_t address, uint32_t id) {
    uint32_t found;
    return EcamRead(m, address & ~0xFFFu, &found) && found == id;
}

}  // namespace

bool ReadPciConfig(Call& c) {
    uint32_t bus = c.In(0), dev = c.In(1), fn = c.In(2), offset = c.In(3), size = c.In(4);
    void* dest = kmd::PointerFrom(c.In(5), c.In(6));
    if (!dest || size == 0 || offset >= kConfigSpaceSize || size > kConfigSpaceSize - offset)
        return c.Fail(kBadParameter);
    if (!c.m.pci || !c.m.driverConfigCall) return c.Fail(kNotSupported);
    // The bytes land in the caller's buffer only when the whole read
    // succeeded. Most reads are a register or a header: no allocation then.
    uint8_t small[64];
    std::vector<uint8_t> large;
    uint8_t* bytes = small;
    if (size > sizeof small) {
        large.resize(size);
        bytes = large.data();
    }
    if (!PciRead(c.m, bus, dev, fn, offset, bytes, size)) {
        uint8_t id[2];
        if (!PciRead(c.m, bus, dev, fn, 0, id, 2)) {
            // No such function: the caller's bytes read as a bus answering
            // nothing, exactly as many as asked for.
            memset(dest, 0xFF, size);
            c.Out(0, kmd::kPciAnswerNoDevice);
            return true;
        }
        c.Out(0, 0);
        return true;
    }
    memcpy(dest, bytes, size);
    c.Out(0, size);
    return true;
}

bool WritePciConfig(Call& c) {
    uint32_t bus = c.In(0), dev = c.In(1), fn = c.In(2), offset = c.In(3), size = c.In(4);
    const void* src = kmd::PointerFrom(c.In(5), c.In(6));
    if (!src || size == 0 || offset >= kConfigSpaceSize || size > kConfigSpaceSize - offset)
        return c.Fail(kBadParameter);
    if (!c.m.pci || !c.m.driverConfigCall) return c.Fail(kNotSupported);
    if (!c.m.rawWritesAllowed) return c.Fail(kAccessDenied);
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(src), static_cast<const uint8_t*>(src) + size);
    c.Out(0, PciWrite(c.m, bus, dev, fn, offset, bytes.data(), size) ? size : 0);
    return true;
}

bool ReadPcieConfig(Call& c) {
    uint32_t address = c.In(0), id = c.In(1), v;
    if (address & 3) return c.Fail(kBadParameter);
    if (!IdMatches(c.m, address, id) || !EcamRead(c.m, address, &v)) return c.Fail(kIoFailed);
    c.Out(0, v);
    return true;
}

bool WritePcieConfig(Call& c) {
    uint32_t address = c.In(0), id = c.In(1);
    if (address & 3) return c.Fail(kBadParameter);
    if (!c.m.rawWritesAllowed) return c.Fail(kAccessDenied);
    c.Out(0, IdMatches(c.m, address, id) && EcamWrite(c.m, address, c.In(2)) ? 1 : 0);
    return true;
}

// SMN through the host bridge's index/data pair at 0x60/0x64; the index is
// saved first and put back whatever the data access gave.
bool ReadSmn(Call& c) {
    uint32_t a = c.In(0), bus = (a >> 16) & 0xFF, dev = (a >> 11) & 0x1F, fn = (a >> 8) & 7;
    uint8_t saved[4], b[4];
    c.Out(0, kmd::kSmnFailC);
    if (!PciRead(c.m, bus, dev, fn, 0x60, saved, 4)) return true;
    kmd::PutDword(b, 0, c.In(2));
    if (!PciWrite(c.m, bus, dev, fn, 0x60, b, 4)) return true;
    bool read = PciRead(c.m, bus, dev, fn, 0x64, b, 4);
    PciWrite(c.m, bus, dev, fn, 0x60, saved, 4);
    if (read) c.Out(0, kmd::GetDword(b, 0));
    return true;
}

}  // namespace qerd::detail
