#include "sdk/bus/pci_regspace.h"

#include "sdk/core/iospace.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"

namespace {

CKMDriver* Driver() { return ZARVOSDK::GetInstance()->GetDriver(); }

uint32_t LittleDword(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

CPCIRequest* AsPCIRequest(CIORequest* request) {
    if (!request || request->GetKind() != REQUEST_KIND_PCI) return nullptr;
    return static_cast<CPCIRequest*>(request);
}

// Consecutive bytes through a dword read at every byte offset: each read's
// low byte is the byte at that offset. The result is that of the last read.
int ReadBytesByDwords(CPCIRegisterSpace* space, CPCIRequest* r) {
    if (!r->data || r->value <= 0) return 0;
    int result = 0;
    for (int i = 0; i < r->value; ++i) {
        uint32_t v = 0xFFFFFFFF;
        result = space->ReadConfigDword(r->bus, r->device, r->function, r->index + i, &v);
        if (result) r->data[i] = static_cast<uint8_t>(v);
    }
    return result;
}

// A dword through one of the driver's port mechanisms (`read`), on the low
// 256 registers those reach: all ones and 0 without a driver or when the
// read fails.
int ReadByPorts(int (CKMDriver::*read)(int, int, int, int, DWORD*), int bus, int device, int function, int reg,
                uint32_t* out) {
    *out = 0xFFFFFFFF;
    CKMDriver* driver = Driver();
    if (!driver) return 0;
    DWORD v = 0xFFFFFFFF;
    if (!(driver->*read)(bus, device, function, reg & 0xFF, &v)) return 0;
    *out = v;
    return 1;
}

// The function's vendor and device id through the configuration call: the
// driver checks the enhanced window against it. False when the call fails
// or no function answers (vendor all ones): such a function is never
// reached through the window.
bool FunctionId(CKMDriver* driver, int bus, int device, int function, uint32_t* id) {
    uint8_t idBytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    if (!driver->ReadPCIConfig(bus, device, function, 0, 4, idBytes)) return false;
    *id = LittleDword(idBytes);
    return (*id & 0xFFFF) != 0xFFFF;
}

}  // namespace

// ---------------------------------------------------------------- driver configuration call

CPCIRegisterSpace::CPCIRegisterSpace(CIOSpace* parent) : CRegisterSpace(parent, REGSPACE_PCI, 0, 0) {}

int CPCIRegisterSpace::ReadConfigDword(int bus, int device, int function, int reg, uint32_t* out) {
    *out = 0xFFFFFFFF;
    CKMDriver* driver = Driver();
    if (!driver) return 0;
    uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    if (!driver->ReadPCIConfig(bus, device, function, reg, 4, bytes)) return 0;
    *out = LittleDword(bytes);
    return 1;
}

int CPCIRegisterSpace::WriteConfigDword(int bus, int device, int function, int reg, uint32_t value) {
    CKMDriver* driver = Driver();
    if (!driver) return 0;
    uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return driver->WritePCIConfig(bus, device, function, reg, 4, bytes) ? 1 : 0;
}

int CPCIRegisterSpace::Process(CIORequest* request) {
    CPCIRequest* r = AsPCIRequest(request);
    if (!r) return 0;
    switch (r->code) {
    case REQUEST_READ_DWORD: {
        uint32_t v = 0xFFFFFFFF;
        int result = ReadConfigDword(r->bus, r->device, r->function, r->index, &v);
        if (result) r->value = static_cast<int>(v);
        return result;
    }
    case REQUEST_WRITE_DWORD:
        return WriteConfigDword(r->bus, r->device, r->function, r->index, static_cast<uint32_t>(r->value));
    case REQUEST_READ_BLOCK: {
        CKMDriver* driver = Driver();
        if (!driver || !r->data || r->value <= 0) return 0;
        return driver->ReadPCIConfig(r->bus, r->device, r->function, r->index, r->value, r->data) ? 1 : 0;
    }
    case REQUEST_WRITE_BLOCK: {
        CKMDriver* driver = Driver();
        if (!driver || !r->data || r->value <= 0) return 0;
        return driver->WritePCIConfig(r->bus, r->device, r->function, r->index, r->value, r->data) ? 1 : 0;
    }
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- mechanism #1 ports

int CPCIRegisterSpace_2::ReadConfigDword(int bus, int device, int function, int reg, uint32_t* out) {
    // The client keeps the address port's value and writes it back, so that
    // a configuration cycle of the kernel or another tool in flight on the
    // same ports is not redirected.
    return ReadByPorts(&CKMDriver::ReadPCIConfigByPorts, bus, device, function, reg, out);
}

int CPCIRegisterSpace_2::WriteConfigDword(int bus, int device, int function, int reg, uint32_t value) {
    // The data port carries whole dwords: an unaligned write would change
    // the neighbouring registers.
    if (reg & 3) return 0;
    CKMDriver* driver = Driver();
    if (!driver) return 0;
    return driver->WritePCIConfigByPorts(bus, device, function, reg & 0xFF, value) ? 1 : 0;
}

int CPCIRegisterSpace_2::Process(CIORequest* request) {
    CPCIRequest* r = AsPCIRequest(request);
    if (!r) return 0;
    switch (r->code) {
    case REQUEST_READ_DWORD:
    case REQUEST_WRITE_DWORD:
        return CPCIRegisterSpace::Process(request);
    case REQUEST_READ_BLOCK:
        return ReadBytesByDwords(this, r);
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- mechanism #2 ports

int CPCIRegisterSpace_3::ReadConfigDword(int bus, int device, int function, int reg, uint32_t* out) {
    return ReadByPorts(&CKMDriver::ReadPCIConfigMech2, bus, device, function, reg, out);
}

int CPCIRegisterSpace_3::Process(CIORequest* request) {
    CPCIRequest* r = AsPCIRequest(request);
    if (!r) return 0;
    switch (r->code) {
    case REQUEST_READ_DWORD:
        return CPCIRegisterSpace::Process(request);
    case REQUEST_READ_BLOCK:
        return ReadBytesByDwords(this, r);
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- enhanced configuration window

CPCIExpressRegisterSpace::CPCIExpressRegisterSpace(CIOSpace* window)
    : CRegisterSpace(window, REGSPACE_PCIE, 0, 0), m_base(0), m_addressHigh(0) {}

CPCIExpressRegisterSpace::CPCIExpressRegisterSpace(uint32_t base, uint32_t addressHigh)
    : CRegisterSpace(nullptr, REGSPACE_PCIE, 0, 0), m_base(base), m_addressHigh(addressHigh) {}

int CPCIExpressRegisterSpace::GetAddressHigh() {
    if (m_base || m_addressHigh) return static_cast<int>(m_addressHigh);
    return CRegisterSpace::GetAddressHigh();
}

int CPCIExpressRegisterSpace::GetBase() {
    if (m_base || m_addressHigh) return static_cast<int>(m_base);
    return CRegisterSpace::GetBase();
}

uint32_t CPCIExpressRegisterSpace::AddressOf(int bus, int device, int function, int reg) {
    uint32_t base = 0;
    if (m_base || m_addressHigh)
        base = m_base;
    else if (parent)
        base = parent->GetBase();
    uint32_t rel = uint32_t(bus & 0xFF) << 20 | uint32_t(device & 0x1F) << 15 | uint32_t(function & 7) << 12 |
                   uint32_t(reg & 0xFFF);
    return base + rel;
}

int CPCIExpressRegisterSpace::ReadConfigDword(int bus, int device, int function, int reg, uint32_t* out) {
    *out = 0xFFFFFFFF;
    CKMDriver* driver = Driver();
    if (!driver) return 0;
    uint32_t id;
    if (!FunctionId(driver, bus, device, function, &id)) return 0;
    uint32_t address = AddressOf(bus, device, function, reg);
    DWORD v = 0xFFFFFFFF;
    // The window is read in aligned dwords; an unaligned register answers
    // the bytes from that register on.
    if (!driver->ReadPCIExpressDword(address & ~3u, id, &v)) return 0;
    *out = v >> ((address & 3) * 8);
    return 1;
}

int CPCIExpressRegisterSpace::WriteConfigDword(int bus, int device, int function, int reg, uint32_t value) {
    if (reg & 3) return 0;
    CKMDriver* driver = Driver();
    if (!driver) return 0;
    uint32_t id;
    if (!FunctionId(driver, bus, device, function, &id)) return 0;
    return driver->WritePCIExpressDword(AddressOf(bus, device, function, reg), id, value) ? 1 : 0;
}

int CPCIExpressRegisterSpace::Process(CIORequest* request) {
    CPCIRequest* r = AsPCIRequest(request);
    if (!r || r->code != REQUEST_READ_BLOCK) return 0;
    CKMDriver* driver = Driver();
    // One function's window is 4 KB; a longer read would run into the next function.
    if (!driver || !r->data || r->value <= 0 || r->value > 0x1000) return 0;
    uint32_t address = AddressOf(r->bus, r->device, r->function, 0);
    return driver->ReadPhysicalMemory(static_cast<DWORD>(GetAddressHigh() == -1 ? 0 : GetAddressHigh()), address,
                                      static_cast<DWORD>(r->value), r->data)
               ? 1
               : 0;
}
