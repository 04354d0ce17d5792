// The wire protocol between the driver client (CKMDriver) and the
// hardware-access driver behind the device "\\.\qerd150".
//
// Every record is a sequence of little-endian 32-bit words. A byte argument
// travels zero-extended to a dword. A 64-bit address or a caller's buffer
// pointer takes two dwords, the high dword first; a buffer pointer is the
// caller's pointer sign-extended to 64 bits (on a 64-bit process simply its
// value). The answers of the MSR read and of the BAR-memory read come back
// low dword first. Where the driver writes into a caller's buffer, the input
// carries that buffer's address and the output is only a status.
//
// This header is shared by both sides (the client in sdk/driver and the
// driver in platform/qerd) and depends on nothing but the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kmd {

// ---------------------------------------------------------------- codes
// CTL_CODE(0x9C40, function, METHOD_BUFFERED, FILE_ANY_ACCESS).
constexpr uint32_t kDeviceType = 0x9C40;
constexpr uint32_t ControlCode(uint32_t function) { return (kDeviceType << 16) | (function << 2); }
constexpr uint32_t FunctionOf(uint32_t code) { return (code >> 2) & 0xFFF; }

// The version this client and this driver speak.
constexpr int kDriverVersion = 336;

// Service, device and file names.
constexpr const char* kServiceName = "qerd150";     // NT service, device and lock name
constexpr const char* kVxdName = "qerd";            // Windows 9x virtual device
constexpr const char* kVxdFileName = "qerd.vxd";

}  // namespace kmd

//                                                function  in (dwords)                                  out (bytes)
constexpr uint32_t IOCTL_KMD_GET_VERSION             = kmd::ControlCode(0x900);  // -                      4: version
constexpr uint32_t IOCTL_KMD_GET_OS_VERSION          = kmd::ControlCode(0x901);  // -                      12: major, minor, build
constexpr uint32_t IOCTL_KMD_READ_MSR                = kmd::ControlCode(0x910);  // index                  8: low, high
constexpr uint32_t IOCTL_KMD_WRITE_MSR               = kmd::ControlCode(0x911);  // index, high, low       8: status (0xFFFFFFFF fails)
constexpr uint32_t IOCTL_KMD_OC_MAILBOX              = kmd::ControlCode(0x912);  // command, data          8: reply command, reply data
constexpr uint32_t IOCTL_KMD_READ_PORT_BYTE          = kmd::ControlCode(0x920);  // port                   8: value in the first byte
constexpr uint32_t IOCTL_KMD_READ_PORT_WORD          = kmd::ControlCode(0x921);  // port                   8: value in the first word
constexpr uint32_t IOCTL_KMD_READ_PORT_DWORD         = kmd::ControlCode(0x922);  // port                   8: value in the first dword
constexpr uint32_t IOCTL_KMD_WRITE_PORT_BYTE         = kmd::ControlCode(0x930);  // port, value            8: not read
constexpr uint32_t IOCTL_KMD_WRITE_PORT_WORD         = kmd::ControlCode(0x931);  // port, value            8: not read
constexpr uint32_t IOCTL_KMD_WRITE_PORT_DWORD        = kmd::ControlCode(0x932);  // port, value            8: not read
constexpr uint32_t IOCTL_KMD_READ_INDEXED_BYTE       = kmd::ControlCode(0x940);  // index port, data port, index          4: value in the first byte
constexpr uint32_t IOCTL_KMD_WRITE_INDEXED_BYTE      = kmd::ControlCode(0x941);  // index port, data port, index, value   4: not read
constexpr uint32_t IOCTL_KMD_READ_PHYSICAL           = kmd::ControlCode(0x950);  // addr high, addr low, size, dest high, dest low   8: not read
constexpr uint32_t IOCTL_KMD_READ_BAR_MEMORY         = kmd::ControlCode(0x951);  // PCI address, BAR register, mask, offset         8: low, high
constexpr uint32_t IOCTL_KMD_READ_RCBA_DWORD         = kmd::ControlCode(0x952);  // PCI address, offset    4: value
constexpr uint32_t IOCTL_KMD_WRITE_RCBA_DWORD        = kmd::ControlCode(0x953);  // PCI address, offset, value   4: not read
constexpr uint32_t IOCTL_KMD_QUERY_PHYSICAL          = kmd::ControlCode(0x954);  // 0, address, length     8: answer
constexpr uint32_t IOCTL_KMD_READ_SMN                = kmd::ControlCode(0x961);  // PCI address, 0, register      4: value (0xAAAAAAAA/0xBBBBBBBB/0xCCCCCCCC fail)
constexpr uint32_t IOCTL_KMD_ACPI_FIRST_NODE         = kmd::ControlCode(0x970);  // name high, name low, 0x47BB  52: context pair, node (11 dwords)
constexpr uint32_t IOCTL_KMD_ACPI_NEXT_NODE          = kmd::ControlCode(0x971);  // handle low, handle high, direction   44: node (11 dwords)
constexpr uint32_t IOCTL_KMD_ACPI_EVALUATE           = kmd::ControlCode(0x973);  // 0, FACS, PM1a or 0, value << 16 | op, vendor   8: first dword nonzero = done
constexpr uint32_t IOCTL_KMD_ACPI_LIST               = kmd::ControlCode(0x974);  // ctx low, ctx high, handle low, handle high, buf high, buf low, 1024   8: first dword 0 = done
constexpr uint32_t IOCTL_KMD_MEASURE_CLOCK_PMTIMER   = kmd::ControlCode(0x980);  // PM timer port, counter MSR    8: second dword a float ratio
constexpr uint32_t IOCTL_KMD_MEASURE_CLOCK           = kmd::ControlCode(0x982);  // counter MSR            8: signed 64-bit rate in Hz, high dword first
constexpr uint32_t IOCTL_KMD_MEASURE_APIC            = kmd::ControlCode(0x990);  // PM timer port, APIC base      16: APIC ticks per PM-timer tick x 100 (unsigned)
constexpr uint32_t IOCTL_KMD_MEASURE_X2APIC          = kmd::ControlCode(0x992);  // PM timer port         16: as above
constexpr uint32_t IOCTL_KMD_SMBUS_ICH_READ_BYTE     = kmd::ControlCode(0x9A0);  // base, slave, command, clear   16: result, data, status
constexpr uint32_t IOCTL_KMD_SMBUS_SNBE_READ         = kmd::ControlCode(0x9A1);  // five dwords            16: result, data
constexpr uint32_t IOCTL_KMD_SMBUS_NVIDIA_READ_BYTE  = kmd::ControlCode(0x9A2);  // base, slave, command   16: result, data
constexpr uint32_t IOCTL_KMD_SMBUS_SKLX_READ         = kmd::ControlCode(0x9A3);  // seven dwords           16: result, data
constexpr uint32_t IOCTL_KMD_SMBUS_ICH_WRITE_BYTE    = kmd::ControlCode(0x9A4);  // base, slave, command, clear, value   8: result
constexpr uint32_t IOCTL_KMD_CALL_SMI                = kmd::ControlCode(0x9B0);  // four registers         16: four registers
constexpr uint32_t IOCTL_KMD_READ_PCI_CONFIG         = kmd::ControlCode(0x9C0);  // bus, dev, fn, offset, size, buf high, buf low   4: bytes done, or 2 = no device
constexpr uint32_t IOCTL_KMD_WRITE_PCI_CONFIG        = kmd::ControlCode(0x9C1);  // as the read            4: nonzero = done
constexpr uint32_t IOCTL_KMD_READ_PCIE_CONFIG        = kmd::ControlCode(0x9C2);  // physical address, vendor/device id   4: value
constexpr uint32_t IOCTL_KMD_WRITE_PCIE_CONFIG       = kmd::ControlCode(0x9C3);  // address, id, value     4: 1 = done
constexpr uint32_t IOCTL_KMD_IA64_PROCESSOR_ID       = kmd::ControlCode(0x9F0);  // buffer high, buffer low   8: not read
constexpr uint32_t IOCTL_KMD_IA64_PAL                = kmd::ControlCode(0x9F1);  // record high, record low   8: not read

namespace kmd {

// ---------------------------------------------------------------- answers
// ReadPCIConfig's answer for a location where no function responds. The
// driver then fills the caller's buffer with 0xFF itself, so that a 2-byte
// read, whose success answer is also 2, reads the same either way.
constexpr uint32_t kPciAnswerNoDevice = 2;
// ReadSMN's answers that mean the index/data pair could not be used.
constexpr uint32_t kSmnFailA = 0xAAAAAAAA, kSmnFailB = 0xBBBBBBBB, kSmnFailC = 0xCCCCCCCC;
// The name-request tag of the first ACPI node request.
constexpr uint32_t kAcpiFirstNodeTag = 0x47BB;
// Magic at the start of an ACPI evaluation output buffer ("AeoB").
constexpr uint32_t kAcpiOutputSignature = 0x426F6541;
constexpr uint32_t kAcpiListBufferSize = 1024;
// Identification registers written by the IA-64 identification request.
constexpr int kIa64IdRegisters = 5;
// The PAL record: four 64-bit arguments followed by four 64-bit results.
constexpr size_t kPalRecordSize = 64;

// ACPI node record (11 dwords): handle, four links (each low, high), packed name.
constexpr size_t kAcpiNodeDwords = 11;
constexpr size_t kAcpiFirstNodeAnswer = 52;   // context pair + node
constexpr size_t kAcpiNextNodeAnswer = 44;    // node

// ---------------------------------------------------------------- Windows 9x
// The virtual device takes small plain numbers as codes and answers in a
// 40-byte record whose first dwords carry the values.
enum Vxd9xCode : uint32_t {
    kVxdReadMsr = 1,
    kVxdReadPhysical = 2,     // address low, size, destination high, destination low
    kVxdWriteMsr = 3,
    kVxdReadPortByte = 7,
    kVxdReadPortWord = 8,
    kVxdReadPortDword = 9,
    kVxdWritePortByte = 10,
    kVxdWritePortWord = 11,
    kVxdWritePortDword = 12,
    kVxdMeasurePit = 13,      // period -> PIT ticks
    kVxdMeasureCache = 14,
    kVxdMeasureBusWidth = 15,
};
constexpr size_t kVxdAnswerSize = 40;

// ---------------------------------------------------------------- records
// Little-endian dword access at a dword index of a record.
inline uint32_t GetDword(const void* record, size_t index) {
    const uint8_t* p = static_cast<const uint8_t*>(record) + index * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutDword(void* record, size_t index, uint32_t value) {
    uint8_t* p = static_cast<uint8_t*>(record) + index * 4;
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
}

// A caller's buffer pointer as it travels: sign-extended, split high/low.
inline uint32_t PointerHigh(const void* p) {
    return uint32_t(uint64_t(int64_t(intptr_t(p))) >> 32);
}
inline uint32_t PointerLow(const void* p) { return uint32_t(uint64_t(intptr_t(p))); }
inline void* PointerFrom(uint32_t high, uint32_t low) {
    return reinterpret_cast<void*>(intptr_t(int64_t(uint64_t(high) << 32 | low)));
}

// Builds an input record of dwords.
template <size_t N>
struct Record {
    uint8_t bytes[N * 4] = {};
    Record() = default;
    template <class... T>
    explicit Record(T... values) {
        static_assert(sizeof...(T) == N);
        uint32_t v[] = {uint32_t(values)...};
        for (size_t i = 0; i < N; ++i) PutDword(bytes, i, v[i]);
    }
    uint32_t operator[](size_t i) const { return GetDword(bytes, i); }
    void* data() { return bytes; }
    static constexpr uint32_t size() { return uint32_t(N * 4); }
};

}  // namespace kmd
