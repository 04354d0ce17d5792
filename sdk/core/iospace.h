// Raw windows on hardware address ranges: I/O ports or physical memory.
// Every access goes through the driver client; nothing is cached and no lock
// is taken. Offsets are added to the base in 32-bit arithmetic and never
// compared with the size. A read writes its output only on success.
#pragma once

#include <cstdint>

#include "sdk/core/codes.h"

class CIOSpace {
public:
    CIOSpace(int kind, uint32_t addressHigh, uint32_t base, uint32_t size)
        : kind(kind), addressHigh(addressHigh), base(base), size(size) {}
    virtual ~CIOSpace() {}
    virtual uint32_t GetAddressHigh() { return addressHigh; }
    virtual uint32_t GetBase() { return base; }
    virtual uint32_t GetSize() { return size; }
    virtual int Read8(uint32_t offset, uint8_t* out) = 0;
    virtual int Read16(uint32_t offset, uint16_t* out) = 0;
    virtual int Read32(uint32_t offset, uint32_t* out) = 0;
    // High dword to the first output, low dword to the second.
    virtual int Read64(uint32_t offset, uint32_t* high, uint32_t* low) = 0;
    virtual int Write8(uint32_t offset, uint8_t value) = 0;
    virtual int Write16(uint32_t offset, uint16_t value) = 0;
    virtual int Write32(uint32_t offset, uint32_t value) = 0;

    int GetKind() const { return kind; }

    int kind;              // IOSPACE_KIND
    uint32_t addressHigh;  // high dword of a physical base (0 for ports)
    uint32_t base;         // first port, or low dword of the physical base
    uint32_t size;         // as the creator gave it (0xFFFFFFFF: open-ended)
};

// Processor I/O ports base .. base + size - 1; no 64-bit read.
class CPortIOSpace : public CIOSpace {
public:
    CPortIOSpace(uint32_t basePort, uint32_t size) : CIOSpace(IOSPACE_PORT, 0, basePort, size) {}
    int Read8(uint32_t offset, uint8_t* out) override;
    int Read16(uint32_t offset, uint16_t* out) override;
    int Read32(uint32_t offset, uint32_t* out) override;
    int Read64(uint32_t offset, uint32_t* high, uint32_t* low) override;  // always 0
    int Write8(uint32_t offset, uint8_t value) override;
    int Write16(uint32_t offset, uint16_t value) override;
    int Write32(uint32_t offset, uint32_t value) override;
};

// Physical memory, read-only for the library: 8-, 32- and 64-bit reads; the
// 16-bit read and every write answer 0.
class CMemoryIOSpace : public CIOSpace {
public:
    CMemoryIOSpace(uint32_t addressHigh, uint32_t base, uint32_t size)
        : CIOSpace(IOSPACE_MEMORY, addressHigh, base, size) {}
    int Read8(uint32_t offset, uint8_t* out) override;
    int Read16(uint32_t offset, uint16_t* out) override;  // always 0
    int Read32(uint32_t offset, uint32_t* out) override;
    int Read64(uint32_t offset, uint32_t* high, uint32_t* low) override;
    int Write8(uint32_t offset, uint8_t value) override;    // always 0
    int Write16(uint32_t offset, uint16_t value) override;  // always 0
    int Write32(uint32_t offset, uint32_t value) override;  // always 0
};
