// The driver's dispatch: one row per I/O control with the sizes its records
// must have, and the device handle object.
#include <cstring>

#include "platform/machine/ec_ports.h"
#include "platform/qerd/handlers.h"
#include "platform/qerd/qerd.h"
#include "platform/win32/threads.h"

namespace qerd {
namespace detail {

// The register helpers below address the processor the calling thread is on at that moment, so a
// client chooses the processor by binding its thread before the call.
int CurrentCpu() { return win32::CurrentLogicalProcessor(); }

// On false the caller must not use the value: ReadMsrCall, for one, sets its answer to all ones
// again after a failed read.
bool ReadMsr(machine::Machine& m, uint32_t index, uint64_t* value) {
    if (!m.cpu) return false;
    // The time-stamp counter is MSR 0x10.
    if (index == 0x10) return m.cpu->ReadTsc(CurrentCpu(), value);
    return m.cpu->ReadMsr(CurrentCpu(), index, value);
}

// The permission is tested before the processor is reached, so with raw writes off no register
// changes; unlike PortWrite, no index is exempt.
bool WriteMsr(machine::Machine& m, uint32_t index, uint64_t value) {
    return m.cpu && m.rawWritesAllowed && m.cpu->WriteMsr(CurrentCpu(), index, value);
}

bool PortRead(machine::Machine& m, uint16_t port, int size, uint32_t* value) {
    return m.ports && m.ports->Read(port, size, value);
}

bool PortWrite(machine::Machine& m, uint16_t port, int size, uint32_t value) {
    if (!m.ports) return false;
    // The configuration address latch is emulated on every machine, and so
    // are the embedded controller's ports (the host's facility turns them
    // into reads of the kernel driver's register file and refuses the write
    // command itself).
    bool latch = port == 0xCF8 && size == 4;
    bool ec = size == 1 && machine::EcPorts::Claims(port);
    // With raw writes off, a 4-byte write to 0xCF8 still passes, because a configuration read
    // through the ports must first latch its address there. A 2-byte write to 0xCF8 or a 4-byte
    // write to 0xCFC is refused.
    if (!m.rawWritesAllowed && !latch && !ec) return false;
    return m.ports->Write(port, size, value);
}

bool PciRead(machine::Machine& m, uint32_t bus, uint32_t dev, uint32_t fn, uint32_t offset, void* buf, size_t n) {
    // The ranges are tested before the casts to uint8_t: bus 256 would otherwise become 0 and
    // address another device. Offset and length are passed on unchecked.
    if (!m.pci || bus > 255 || dev > 31 || fn > 7) return false;
    machine::PciAddress at;
    at.bus = uint8_t(bus);
    at.device = uint8_t(dev);
    at.function = uint8_t(fn);
    return m.pci->ReadConfig(at, offset, buf, n);
}

bool PciWrite(machine::Machine& m, uint32_t bus, uint32_t dev, uint32_t fn, uint32_t offset, const void* buf,
              size_t n) {
    if (!m.pci || !m.rawWritesAllowed || bus > 255 || dev > 31 || fn > 7) return false;
    machine::PciAddress at;
    at.bus = uint8_t(bus);
    at.device = uint8_t(dev);
    at.function = uint8_t(fn);
    return m.pci->WriteConfig(at, offset, buf, n);
}

namespace {

// Both sizes are minimums for the caller's buffers. outBytes is also the exact count that Dispatch
// clears beforehand and reports as returned on success.
struct Row {
    uint32_t code;
    uint32_t inDwords;   // the input record needs at least this many dwords
    uint32_t outBytes;   // and room for an answer of this size
    Handler handler;
};

// A handler that reads a further input dword needs its row's count raised too, since Dispatch
// tests the length against that count alone. WriteMsrCall, for example, reads In(0) to In(2) and
// so has 3. Rows may stand in any order, but of two with the same code only the first would be
// found.
constexpr Row kNtControls[] = {
    //  code                              in  out  handler
    {IOCTL_KMD_GET_VERSION,               0,  4,  GetVersion},
    {IOCTL_KMD_GET_OS_VERSION,            0,  12, GetOsVersion},
    {IOCTL_KMD_READ_MSR,                  1,  8,  ReadMsrCall},
    {IOCTL_KMD_WRITE_MSR,                 3,  8,  WriteMsrCall},
    {IOCTL_KMD_OC_MAILBOX,                2,  8,  OcMailbox},
    {IOCTL_KMD_READ_PORT_BYTE,            1,  8,  ReadPortByte},
    {IOCTL_KMD_READ_PORT_WORD,            1,  8,  ReadPortWord},
    {IOCTL_KMD_READ_PORT_DWORD,           1,  8,  ReadPortDword},
    {IOCTL_KMD_WRITE_PORT_BYTE,           2,  8,  WritePortByte},
    {IOCTL_KMD_WRITE_PORT_WORD,           2,  8,  WritePortWord},
    {IOCTL_KMD_WRITE_PORT_DWORD,          2,  8,  WritePortDword},
    {IOCTL_KMD_READ_INDEXED_BYTE,         3,  4,  ReadIndexedByte},
    {IOCTL_KMD_WRITE_INDEXED_BYTE,        4,  4,  WriteIndexedByte},
    {IOCTL_KMD_READ_PHYSICAL,             5,  8,  ReadPhysical},
    {IOCTL_KMD_READ_BAR_MEMORY,           4,  8,  ReadBarMemory},
    {IOCTL_KMD_READ_RCBA_DWORD,           2,  4,  ReadRcbaDword},
    {IOCTL_KMD_WRITE_RCBA_DWORD,          3,  4,  WriteRcbaDword},
    {IOCTL_KMD_QUERY_PHYSICAL,            3,  8,  QueryPhysical},
    {IOCTL_KMD_READ_SMN,                  3,  4,  ReadSmn},
    {IOCTL_KMD_ACPI_FIRST_NODE,           3,  52, AcpiFirstNode},
    {IOCTL_KMD_ACPI_NEXT_NODE,            3,  44, AcpiNextNode},
    {IOCTL_KMD_ACPI_EVALUATE,             5,  8,  AcpiEvaluate},
    {IOCTL_KMD_ACPI_LIST,                 7,  8,  AcpiList},
    {IOCTL_KMD_MEASURE_CLOCK_PMTIMER,     2,  8,  MeasureClockPmTimer},
    {IOCTL_KMD_MEASURE_CLOCK,             1,  8,  MeasureClock},
    {IOCTL_KMD_MEASURE_APIC,              2,  16, MeasureApic},
    {IOCTL_KMD_MEASURE_X2APIC,            1,  16, MeasureX2Apic},
    {IOCTL_KMD_SMBUS_ICH_READ_BYTE,       4,  16, SmbusIchReadByte},
    {IOCTL_KMD_SMBUS_SNBE_READ,           5,  16, SmbusSnbeRead},
    {IOCTL_KMD_SMBUS_NVIDIA_READ_BYTE,    3,  16, SmbusNvidiaReadByte},
    {IOCTL_KMD_SMBUS_SKLX_READ,           7,  16, SmbusSklxRead},
    {IOCTL_KMD_SMBUS_ICH_WRITE_BYTE,      5,  8,  SmbusIchWriteByte},
    {IOCTL_KMD_CALL_SMI,                  4,  16, CallSmi},
    {IOCTL_KMD_READ_PCI_CONFIG,           7,  4,  ReadPciConfig},
    {IOCTL_KMD_WRITE_PCI_CONFIG,          7,  4,  WritePciConfig},
    {IOCTL_KMD_READ_PCIE_CONFIG,          2,  4,  ReadPcieConfig},
    {IOCTL_KMD_WRITE_PCIE_CONFIG,         3,  4,  WritePcieConfig},
    {IOCTL_KMD_IA64_PROCESSOR_ID,         2,  8,  Ia64ProcessorId},
    {IOCTL_KMD_IA64_PAL,                  2,  8,  Ia64Pal},
};

// The register and port requests answer in the 40-byte record; the memory
// copy and the measurements answer in 8 bytes.
constexpr uint32_t kVxdOut = kmd::kVxdAnswerSize;
// The port handlers are those of the table above, here with a larger answer. Register writes
// differ: VxdWriteMsr fails the request when refused, while WriteMsrCall succeeds and answers all
// ones.
constexpr Row kVxdControls[] = {
    //  code                       in  out      handler
    {kmd::kVxdReadMsr,             1,  kVxdOut, VxdReadMsr},
    {kmd::kVxdReadPhysical,        4,  8,       VxdReadPhysical},
    {kmd::kVxdWriteMsr,            3,  kVxdOut, VxdWriteMsr},
    {kmd::kVxdReadPortByte,        1,  kVxdOut, ReadPortByte},
    {kmd::kVxdReadPortWord,        1,  kVxdOut, ReadPortWord},
    {kmd::kVxdReadPortDword,       1,  kVxdOut, ReadPortDword},
    {kmd::kVxdWritePortByte,       2,  kVxdOut, WritePortByte},
    {kmd::kVxdWritePortWord,       2,  kVxdOut, WritePortWord},
    {kmd::kVxdWritePortDword,      2,  kVxdOut, WritePortDword},
    {kmd::kVxdMeasurePit,          1,  8,       VxdMeasurePit},
    {kmd::kVxdMeasureCache,        1,  8,       VxdMeasureCache},
    {kmd::kVxdMeasureBusWidth,     1,  8,       VxdMeasureBusWidth},
};

// The table's length is deduced from the array, so a new row needs no count changed. The pointer
// returned refers to a constant table and stays valid.
template <size_t N>
const Row* FindRow(const Row (&rows)[N], uint32_t code) {
    for (const Row& r : rows)
        if (r.code == code) return &r;
    return nullptr;
}

class DeviceHandle : public win32::DeviceObject {
public:
    DeviceHandle(Flavor flavor, std::function<void()> onClose) : flavor_(flavor), onClose_(std::move(onClose)) {}
    // Covers a handle dropped without an explicit close; after one, the callback is already empty
    // and nothing runs twice.
    ~DeviceHandle() override { OnClose(); }
    bool IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                   DWORD* error) override {
        return Dispatch(flavor_, code, in, inSize, out, outSize, returned, error);
    }
    void OnClose() override {
        if (onClose_) {
            // The callback is taken out of the member before it runs, so a nested OnClose finds it
            // empty. The explicit nullptr is needed because a moved-from std::function is left in
            // an unspecified state.
            auto f = std::move(onClose_);
            onClose_ = nullptr;
            f();
        }
    }

private:
    Flavor flavor_;
    std::function<void()> onClose_;
};

}  // namespace
}  // namespace detail

std::shared_ptr<win32::DeviceObject> NewDeviceHandle(Flavor flavor, std::function<void()> onClose) {
    return std::make_shared<detail::DeviceHandle>(flavor, std::move(onClose));
}

// On failure the error is set and the returned count stays 0; on success the error is not written.
bool Dispatch(Flavor flavor, uint32_t code, const void* in, size_t inSize, void* out, size_t outSize,
              uint32_t* returned, uint32_t* error) {
    using namespace detail;
    *returned = 0;
    const Row* row = flavor == Flavor::NT ? FindRow(kNtControls, code) : FindRow(kVxdControls, code);
    if (!row) {
        *error = 1;  // ERROR_INVALID_FUNCTION
        return false;
    }
    // A row of 3 dwords needs 12 bytes, so 11 are refused; a row of 0 accepts a null input. This
    // test comes first, so a request with both buffers too small reports kBadParameter.
    if (inSize < row->inDwords * 4u || (row->inDwords && !in)) {
        *error = kBadParameter;
        return false;
    }
    if (outSize < row->outBytes || (row->outBytes && !out)) {
        *error = 122;  // ERROR_INSUFFICIENT_BUFFER
        return false;
    }
    // Parts of the answer a handler leaves unfilled read as zero. The input must not share this
    // memory, as it would be cleared before the handler reads it.
    if (row->outBytes) memset(out, 0, row->outBytes);
    // The handler is given the row's answer size, not the caller's larger one, and the machine
    // current at this request.
    Call call{static_cast<const uint8_t*>(in), inSize, static_cast<uint8_t*>(out), row->outBytes,
              machine::Current()};
    // A handler may return false without setting an error; kIoFailed then stands in.
    if (!row->handler(call)) {
        *error = call.error ? call.error : kIoFailed;
        return false;
    }
    *returned = row->outBytes;
    return true;
}

}  // namespace qerd
