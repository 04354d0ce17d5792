// Inside the driver: the decoded call and the handlers, one per I/O control.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/machine/machine.h"
#include "sdk/driver/ioctl.h"

namespace qerd::detail {

struct Call {
    const uint8_t* in;
    size_t inSize;
    uint8_t* out;
    size_t outSize;
    machine::Machine& m;
    uint32_t error = 0;

    uint32_t In(size_t i) const { return (i + 1) * 4 <= inSize ? kmd::GetDword(in, i) : 0; }
    void Out(size_t i, uint32_t v) {
        if ((i + 1) * 4 <= outSize) kmd::PutDword(out, i, v);
    }
    bool Fail(uint32_t e) {
        error = e;
        return false;
    }
};

using Handler = bool (*)(Call&);

// Windows errors the driver answers with.
constexpr uint32_t kNotSupported = 50;   // ERROR_NOT_SUPPORTED: the machine lacks the facility
constexpr uint32_t kAccessDenied = 5;    // ERROR_ACCESS_DENIED: raw writes not allowed
constexpr uint32_t kIoFailed = 1117;     // ERROR_IO_DEVICE: the facility refused the access
constexpr uint32_t kBadParameter = 87;   // ERROR_INVALID_PARAMETER

// The logical processor of the calling thread.
int CurrentCpu();
// The invariant time-stamp rate in Hz that /proc/cpuinfo's text implies: the
// kernel prints its calibrated rate as the first processor's "bogomips"
// (kHz / 500) when the counter drives its delay loop. 0 unless the flags show
// a constant-rate counter and the figure is there.
int64_t TscRateFromCpuinfo(const std::string& text);
// Forgets the host's time-stamp rates kept for the process, so that the
// processors of the next machine are asked afresh (a test's machine).
void ForgetHostTscRates();
bool ReadMsr(machine::Machine& m, uint32_t index, uint64_t* value);
bool WriteMsr(machine::Machine& m, uint32_t index, uint64_t value);
bool PortRead(machine::Machine& m, uint16_t port, int size, uint32_t* value);
bool PortWrite(machine::Machine& m, uint16_t port, int size, uint32_t value);
bool PciRead(machine::Machine& m, uint32_t bus, uint32_t dev, uint32_t fn, uint32_t offset, void* buf, size_t n);
bool PciWrite(machine::Machine& m, uint32_t bus, uint32_t dev, uint32_t fn, uint32_t offset, const void* buf,
              size_t n);

// cpu.cpp
bool GetVersion(Call&);
bool GetOsVersion(Call&);
bool ReadMsrCall(Call&);
bool WriteMsrCall(Call&);
bool OcMailbox(Call&);
bool MeasureClockPmTimer(Call&);
bool MeasureClock(Call&);
bool MeasureApic(Call&);
bool MeasureX2Apic(Call&);
bool Ia64ProcessorId(Call&);
bool Ia64Pal(Call&);
bool VxdReadMsr(Call&);
bool VxdWriteMsr(Call&);
bool VxdMeasurePit(Call&);
bool VxdMeasureCache(Call&);
bool VxdMeasureBusWidth(Call&);
// io.cpp
bool ReadPortByte(Call&);
bool ReadPortWord(Call&);
bool ReadPortDword(Call&);
bool WritePortByte(Call&);
bool WritePortWord(Call&);
bool WritePortDword(Call&);
bool ReadIndexedByte(Call&);
bool WriteIndexedByte(Call&);
bool ReadPhysical(Call&);
bool VxdReadPhysical(Call&);
bool ReadBarMemory(Call&);
bool ReadRcbaDword(Call&);
bool WriteRcbaDword(Call&);
bool QueryPhysical(Call&);
bool CallSmi(Call&);
// pci.cpp
bool ReadPciConfig(Call&);
bool WritePciConfig(Call&);
bool ReadPcieConfig(Call&);
bool WritePcieConfig(Call&);
bool ReadSmn(Call&);
// smbus.cpp
bool SmbusIchReadByte(Call&);
bool SmbusIchWriteByte(Call&);
bool SmbusSnbeRead(Call&);
bool SmbusSklxRead(Call&);
bool SmbusNvidiaReadByte(Call&);
// acpi.cpp
bool AcpiFirstNode(Call&);
bool AcpiNextNode(Call&);
bool AcpiEvaluate(Call&);
bool AcpiList(Call&);

}  // namespace qerd::detail
