// CKMDriver's typed operations: one I/O control each (or a short fixed
// sequence of them), byte-exact little-endian records (sdk/driver/ioctl.h).
//
// Common rules: a closed device fails at once and leaves the outputs alone
// (the few helpers that preset first say so); outputs are then preset to all
// ones; a failing DeviceIoControl is a failure whose Windows error is not
// kept; a platform that is neither Windows 9x nor NT fails.
#include <cstring>

#include "sdk/driver/kmdriver.h"

namespace {

using kmd::GetDword;
using kmd::PointerHigh;
using kmd::PointerLow;
using kmd::Record;

constexpr uint32_t kAllOnes = 0xFFFFFFFF;
constexpr uint16_t kCf8 = 0xCF8, kCfc = 0xCFC, kCfa = 0xCFA;
// The last register configuration mechanism 1 can address.
constexpr int kLastPortRegister = 0xFF;

// Builds the mechanism 1 address with the enable bit on top. Bus 0, device 31, function 3,
// register 0x40 gives 0x8000FB40. Each field is masked, so a value that is too large wraps instead
// of spilling into its neighbour: register 0x100 would become 0, which is why callers compare
// against kLastPortRegister first.
uint32_t ConfigAddress(int bus, int device, int function, int reg) {
    return 0x80000000u | uint32_t(bus & 0xFF) << 16 | uint32_t(device & 0x1F) << 11 |
           uint32_t(function & 0x7) << 8 | uint32_t(reg & 0xFF);
}

// Copies the bit pattern without converting the number, so 0x3F800000 becomes 1.0. memcpy avoids
// the aliasing problem of a pointer cast.
float FloatFromBits(uint32_t bits) {
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

// Every request in this class goes through here. The call passes no OVERLAPPED, so Windows
// requires the address of a byte count; the count is then dropped, and callers learn only whether
// the request succeeded.
bool CKMDriver::Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) {
    DWORD returned = 0;
    return DeviceIoControl(device, code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr) != FALSE;
}

// ---------------------------------------------------------------- versions

int CKMDriver::GetDriverVersion(int* version) {
    if (!IsOpen()) return 0;
    if (Is9x()) {
        // The virtual device has no version request; it is the one we carry.
        *version = kmd::kDriverVersion;
        // The member is refreshed only on success, so a failed query leaves the last known version
        // in it.
        driverVersion = *version;
        return 1;
    }
    *version = -1;
    if (!IsNT()) return 0;
    Record<1> out;
    if (!Control(IOCTL_KMD_GET_VERSION, nullptr, 0, out.data(), out.size())) return 0;
    *version = int(out[0]);
    driverVersion = *version;
    return 1;
}

int CKMDriver::GetKernelVersion(int* majorVersion, int* minorVersion, int* build) {
    if (!IsOpen()) return 0;
    *majorVersion = *minorVersion = *build = -1;
    // On Windows 9x this is a failure too, with the three outputs left at -1.
    if (!IsNT()) return 0;
    Record<3> out;
    if (!Control(IOCTL_KMD_GET_OS_VERSION, nullptr, 0, out.data(), out.size())) return 0;
    *majorVersion = int(out[0]);
    *minorVersion = int(out[1]);
    *build = int(out[2]);
    return 1;
}

// ---------------------------------------------------------------- model-specific registers

int CKMDriver::ReadMSR(DWORD index, DWORD* high, DWORD* low) {
    if (!IsOpen()) return 0;
    *high = *low = kAllOnes;
    Record<1> in(index);
    if (IsNT()) {
        Record<2> out;
        if (!Control(IOCTL_KMD_READ_MSR, in.data(), in.size(), out.data(), out.size())) return 0;
        *low = out[0];
        *high = out[1];
    } else if (Is9x()) {
        // The virtual device's answer record is ten dwords long, of which the first two are used,
        // in the same low-then-high order as on NT.
        Record<10> out;
        if (!Control(kmd::kVxdReadMsr, in.data(), in.size(), out.data(), out.size())) return 0;
        *low = out[0];
        *high = out[1];
    } else {
        return 0;
    }
    // A register that reads as all ones could not be read.
    return !(*low == kAllOnes && *high == kAllOnes);
}

int CKMDriver::WriteMSR(DWORD index, DWORD high, DWORD low) {
    if (!IsOpen()) return 0;
    // The high dword goes first here, while the read answers the low dword first; swapping them
    // would write the halves the wrong way round.
    Record<3> in(index, high, low);
    if (IsNT()) {
        Record<2> out;
        if (!Control(IOCTL_KMD_WRITE_MSR, in.data(), in.size(), out.data(), out.size())) return 0;
        // On NT a first answer dword of all ones marks a write that the driver did not carry out,
        // although the request itself succeeded. On 9x the request's own result is all there is to
        // go by.
        return out[0] != kAllOnes;
    }
    if (Is9x()) {
        Record<10> out;
        return Control(kmd::kVxdWriteMsr, in.data(), in.size(), out.data(), out.size());
    }
    return 0;
}

int CKMDriver::OCMailboxCommand(DWORD command, DWORD data, DWORD* outCommand, DWORD* outData) {
    *outCommand = *outData = kAllOnes;
    // The outputs are preset before this test, so here even a closed device leaves them at all
    // ones.
    if (!IsOpen()) return 0;
    if (IsNT()) {
        Record<2> in(command, data), out;
        if (!Control(IOCTL_KMD_OC_MAILBOX, in.data(), in.size(), out.data(), out.size())) return 0;
        *outCommand = out[0];
        *outData = out[1];
        // One all-ones dword is still a valid reply; only both together count as a failure.
        return *outCommand != kAllOnes || *outData != kAllOnes;
    }
    if (!Is9x()) return 0;
    // The mailbox is MSR 0x150: the command in the high dword with its run
    // bit 31, the data in the low dword; the firmware clears the run bit
    // when the reply is in place.
    constexpr DWORD kMailbox = 0x150;
    DWORD high, low;
    // This first read is a probe: if the register cannot be read, nothing is written. Its value is
    // not used.
    if (!ReadMSR(kMailbox, &high, &low)) return 0;
    // The command is written as given, so the caller must already have set the run bit in it.
    if (!WriteMSR(kMailbox, command, data)) return 0;
    bool done = false;
    // Polls at most 1000 times, with no pause beyond the cost of each request. A high dword of
    // 0x80000010 is still busy, and 0x00000010 is finished.
    for (int i = 0; i < 1000; ++i) {
        if (!ReadMSR(kMailbox, &high, &low)) return 0;
        if (!(high & 0x80000000u)) {
            done = true;
            break;
        }
    }
    // On a timeout the outputs keep their all-ones preset, because the last reading goes to locals
    // and not to the caller.
    if (!done) return 0;
    *outCommand = high;
    *outData = low;
    return *outCommand != kAllOnes || *outData != kAllOnes;
}

// ---------------------------------------------------------------- ports

int CKMDriver::ReadPortVxd(DWORD code, DWORD port, DWORD* value) {
    Record<1> in(port);
    Record<10> out;
    if (!Control(code, in.data(), in.size(), out.data(), out.size())) return 0;
    *value = out[0];
    return 1;
}

// Picks the request code for the platform. It does not check for an open device, which is left to
// the public readers, and it leaves the value alone on failure.
int CKMDriver::ReadPort(DWORD ntCode, DWORD vxdCode, DWORD port, DWORD* value) {
    if (IsNT()) {
        Record<1> in(port);
        Record<2> out;
        if (!Control(ntCode, in.data(), in.size(), out.data(), out.size())) return 0;
        *value = out[0];
        return 1;
    }
    return Is9x() && ReadPortVxd(vxdCode, port, value);
}

// The answer record is needed for the request but its contents are not examined; the result says
// only whether the request went through.
int CKMDriver::WritePort(DWORD ntCode, DWORD vxdCode, DWORD port, DWORD value) {
    Record<2> in(port, value);
    if (IsNT()) {
        Record<2> out;
        return Control(ntCode, in.data(), in.size(), out.data(), out.size());
    }
    if (Is9x()) {
        Record<10> out;
        return Control(vxdCode, in.data(), in.size(), out.data(), out.size());
    }
    return 0;
}

int CKMDriver::ReadPortByte(DWORD port, BYTE* value) {
    if (!IsOpen()) return 0;
    *value = 0xFF;
    // ReadPort stores a whole dword, so it needs a local of that size; the caller's single byte
    // would be overrun. Only the low byte is kept: 0x123456AB gives 0xAB.
    DWORD v = 0;
    if (!ReadPort(IOCTL_KMD_READ_PORT_BYTE, kmd::kVxdReadPortByte, port, &v)) return 0;
    *value = BYTE(v);
    return 1;
}

int CKMDriver::ReadPortWord(DWORD port, WORD* value) {
    if (!IsOpen()) return 0;
    *value = 0xFFFF;
    // Same detour through a dword as for the byte read, keeping the low 16 bits.
    DWORD v = 0;
    if (!ReadPort(IOCTL_KMD_READ_PORT_WORD, kmd::kVxdReadPortWord, port, &v)) return 0;
    *value = WORD(v);
    return 1;
}

int CKMDriver::ReadPortDword(DWORD port, DWORD* value) {
    if (!IsOpen()) return 0;
    *value = kAllOnes;
    // Reading into a local keeps the preset in the caller's value until the read has succeeded.
    DWORD v = 0;
    if (!ReadPort(IOCTL_KMD_READ_PORT_DWORD, kmd::kVxdReadPortDword, port, &v)) return 0;
    *value = v;
    return 1;
}

int CKMDriver::WritePortByte(DWORD port, BYTE value) {
    if (!IsOpen()) return 0;
    return WritePort(IOCTL_KMD_WRITE_PORT_BYTE, kmd::kVxdWritePortByte, port, value);
}

int CKMDriver::WritePortWord(DWORD port, WORD value) {
    if (!IsOpen()) return 0;
    return WritePort(IOCTL_KMD_WRITE_PORT_WORD, kmd::kVxdWritePortWord, port, value);
}

int CKMDriver::WritePortDword(DWORD port, DWORD value) {
    if (!IsOpen()) return 0;
    return WritePort(IOCTL_KMD_WRITE_PORT_DWORD, kmd::kVxdWritePortDword, port, value);
}

int CKMDriver::ReadIndexedByte(DWORD indexPort, DWORD dataPort, DWORD index, BYTE* value) {
    if (!IsOpen()) return 0;
    *value = 0xFF;
    if (!IsNT()) return 0;
    // Both ports and the index travel in one request, so selecting the index and reading the data
    // take a single call to the driver.
    Record<3> in(indexPort, dataPort, index);
    Record<1> out;
    if (!Control(IOCTL_KMD_READ_INDEXED_BYTE, in.data(), in.size(), out.data(), out.size())) return 0;
    *value = BYTE(out[0]);
    return 1;
}

int CKMDriver::WriteIndexedByte(DWORD indexPort, DWORD dataPort, DWORD index, BYTE value) {
    if (!IsOpen() || !IsNT()) return 0;
    Record<4> in(indexPort, dataPort, index, value);
    Record<1> out;
    return Control(IOCTL_KMD_WRITE_INDEXED_BYTE, in.data(), in.size(), out.data(), out.size());
}

// ---------------------------------------------------------------- physical memory and windows

int CKMDriver::ReadPhysicalMemory(DWORD addressHigh, DWORD addressLow, DWORD size, void* destination) {
    // A zero size is refused rather than treated as an empty success.
    if (!IsOpen() || size == 0 || !destination) return 0;
    Record<2> out;
    if (IsNT()) {
        // The bytes arrive through the destination address in the record, not in the answer, so
        // the destination must have room for all `size` bytes while the request runs.
        Record<5> in(addressHigh, addressLow, size, PointerHigh(destination), PointerLow(destination));
        return Control(IOCTL_KMD_READ_PHYSICAL, in.data(), in.size(), out.data(), out.size());
    }
    if (Is9x()) {
        // The virtual device reaches the low 4 GiB only.
        if (addressHigh) return 0;
        // The high address dword is known to be zero by now and has no place in this shorter
        // record.
        Record<4> in(addressLow, size, PointerHigh(destination), PointerLow(destination));
        return Control(kmd::kVxdReadPhysical, in.data(), in.size(), out.data(), out.size());
    }
    return 0;
}

int CKMDriver::ReadPhysicalByte(DWORD addressHigh, DWORD base, DWORD offset, BYTE* value) {
    *value = 0xFF;
    // Four bytes are read even though one is wanted, so the local must hold all four.
    BYTE bytes[4];
    if (!ReadPhysicalMemory(addressHigh, base + offset, 4, bytes)) return 0;
    *value = bytes[0];
    return 1;
}

int CKMDriver::ReadPhysicalDword(DWORD addressHigh, DWORD base, DWORD offset, DWORD* value) {
    *value = kAllOnes;
    BYTE bytes[4];
    // The bytes are put together as little-endian, low byte first.
    if (!ReadPhysicalMemory(addressHigh, base + offset, 4, bytes)) return 0;
    *value = GetDword(bytes, 0);
    return 1;
}

int CKMDriver::ReadPhysicalQword(DWORD addressHigh, DWORD base, DWORD offset, DWORD* low, DWORD* high) {
    *low = *high = kAllOnes;
    // Dword 0 of these eight bytes is the low half and dword 1 the high half.
    BYTE bytes[8];
    if (!ReadPhysicalMemory(addressHigh, base + offset, 8, bytes)) return 0;
    *low = GetDword(bytes, 0);
    *high = GetDword(bytes, 1);
    return 1;
}

int CKMDriver::ReadBarMemory(DWORD pciAddress, DWORD barRegister, DWORD mask, DWORD offset, DWORD* high,
                             DWORD* low) {
    // Unlike most readers here, this one does not preset its outputs, so after a failure they hold
    // whatever the caller put there.
    if (!IsOpen() || !IsNT()) return 0;
    Record<4> in(pciAddress, barRegister, mask, offset);
    Record<2> out;
    if (!Control(IOCTL_KMD_READ_BAR_MEMORY, in.data(), in.size(), out.data(), out.size())) return 0;
    *low = out[0];
    *high = out[1];
    return 1;
}

int CKMDriver::ReadBarMemoryDword(DWORD pciAddress, DWORD barRegister, DWORD mask, DWORD offset, DWORD* value) {
    DWORD high, low;
    // The BAR read returns 64 bits; the high half is dropped, and the value stays untouched on
    // failure.
    if (!ReadBarMemory(pciAddress, barRegister, mask, offset, &high, &low)) return 0;
    *value = low;
    return 1;
}

int CKMDriver::ReadRCBADword(DWORD pciAddress, DWORD offset, DWORD* value) {
    if (!IsOpen()) return 0;
    *value = kAllOnes;
    if (!IsNT()) return 0;
    Record<2> in(pciAddress, offset);
    Record<1> out;
    if (!Control(IOCTL_KMD_READ_RCBA_DWORD, in.data(), in.size(), out.data(), out.size())) return 0;
    *value = out[0];
    return 1;
}

int CKMDriver::WriteRCBADword(DWORD pciAddress, DWORD offset, DWORD value) {
    if (!IsOpen() || !IsNT()) return 0;
    Record<3> in(pciAddress, offset, value);
    Record<1> out;
    return Control(IOCTL_KMD_WRITE_RCBA_DWORD, in.data(), in.size(), out.data(), out.size());
}

// Sends `zero` ahead of the address, so the record order differs from the parameter order. The
// answer pointer may be null when only success or failure matters; otherwise it must have room for
// two dwords.
int CKMDriver::QueryPhysicalRange(DWORD address, DWORD zero, DWORD length, DWORD* answer) {
    if (!IsOpen() || !IsNT() || length == 0) return 0;
    Record<3> in(zero, address, length);
    Record<2> out;
    if (!Control(IOCTL_KMD_QUERY_PHYSICAL, in.data(), in.size(), out.data(), out.size())) return 0;
    if (answer) {
        answer[0] = out[0];
        answer[1] = out[1];
    }
    return 1;
}

int CKMDriver::ReadSMN(DWORD pciAddress, DWORD zero, DWORD smnRegister, DWORD* value) {
    if (!IsOpen() || !IsNT()) return 0;
    Record<3> in(pciAddress, zero, smnRegister);
    Record<1> out;
    if (!Control(IOCTL_KMD_READ_SMN, in.data(), in.size(), out.data(), out.size())) return 0;
    DWORD v = out[0];
    // The driver reports some failures as special data values inside a successful request. A
    // register that really held one of them would also be reported as failed, with the value left
    // untouched.
    if (v == kmd::kSmnFailA || v == kmd::kSmnFailB || v == kmd::kSmnFailC) return 0;
    *value = v;
    return 1;
}

// ---------------------------------------------------------------- ACPI global lock

int CKMDriver::EvaluateACPIMethod(DWORD a0, DWORD a1, DWORD a2, DWORD a3, DWORD a4, DWORD a5) {
    if (!IsOpen() || !IsNT()) return 0;
    // The arguments are reordered and two are packed into one dword, a5 in the upper half and the
    // low 16 bits of a0 in the lower: a5 = 2 and a0 = 0x10005 give 0x00020005. An a3 of all ones
    // is sent as 0.
    Record<5> in(a1, a2, a3 == kAllOnes ? 0u : a3, a5 << 16 | (a0 & 0xFFFF), a4);
    Record<2> out;
    if (!Control(IOCTL_KMD_ACPI_EVALUATE, in.data(), in.size(), out.data(), out.size())) return 0;
    // The request can succeed while the first answer dword is 0, and that counts as a failure.
    return out[0] != 0;
}

// ---------------------------------------------------------------- clocks

float CKMDriver::MeasureClockWithPMTimer(double timerHz, DWORD pmTimerPort, DWORD counterMsr) {
    if (!IsOpen() || !IsNT()) return -1.0f;
    // The second answer dword holds the bits of a float, not an integer, and is decoded below.
    Record<2> in(pmTimerPort, counterMsr), out;
    if (!Control(IOCTL_KMD_MEASURE_CLOCK_PMTIMER, in.data(), in.size(), out.data(), out.size())) return -1.0f;
    // The ratio assumes the nominal 3.579545 MHz timer; the caller's
    // measured timer frequency corrects it.
    double r = FloatFromBits(out[1]);
    // With a driver result of 3000 and a timer measured at 3,580,000 Hz, this gives about 3000.38.
    // A timer at exactly the nominal rate leaves the result unchanged.
    return float(r / 3.579545 * (timerHz / 1e6));
}

float CKMDriver::GetClockFrequency(DWORD counterMsr) {
    if (!IsOpen() || !IsNT()) return -1.0f;
    Record<1> in(counterMsr);
    Record<2> out;
    if (!Control(IOCTL_KMD_MEASURE_CLOCK, in.data(), in.size(), out.data(), out.size())) return -1.0f;
    // This answer has the high dword first, the reverse of the MSR read. Dwords 0 and
    // 3,000,000,000 are a rate of 3 GHz, returned as 3000.
    int64_t rate = int64_t(uint64_t(out[0]) << 32 | out[1]);
    return float(double(rate) / 1e6);
}

float CKMDriver::MeasureClock(double timerHz, DWORD pmTimerPort, DWORD counterMsr) {
    float mhz = GetClockFrequency(counterMsr);
    // Failure is -1, so only a negative result leads to the second method; a rate of 0 is returned
    // as it is.
    if (mhz < 0) mhz = MeasureClockWithPMTimer(timerHz, pmTimerPort, counterMsr);
    return mhz;
}

float CKMDriver::MeasureAPICTimer(double timerHz, DWORD pmTimerPort, DWORD apicBase) {
    if (!IsOpen() || !IsNT()) return -1.0f;
    Record<2> in(pmTimerPort, apicBase);
    Record<4> out;
    if (!Control(IOCTL_KMD_MEASURE_APIC, in.data(), in.size(), out.data(), out.size())) return -1.0f;
    // The first answer dword is in hundredths and is scaled by the timer frequency in MHz: 2800
    // with a 3.579545 MHz timer gives about 100.23.
    return float(double(out[0]) / 100.0 * (timerHz / 1e6));
}

float CKMDriver::MeasureX2APICTimer(double timerHz, DWORD pmTimerPort) {
    if (!IsOpen() || !IsNT()) return -1.0f;
    // The record has no base address, unlike the request above; the scaling of the answer is the
    // same.
    Record<1> in(pmTimerPort);
    Record<4> out;
    if (!Control(IOCTL_KMD_MEASURE_X2APIC, in.data(), in.size(), out.data(), out.size())) return -1.0f;
    return float(double(out[0]) / 100.0 * (timerHz / 1e6));
}

float CKMDriver::MeasureClockWithPIT(float factor, DWORD period) {
    if (!IsOpen() || !Is9x()) return -1.0f;
    Record<1> in(period);
    Record<2> out;
    if (!Control(kmd::kVxdMeasurePit, in.data(), in.size(), out.data(), out.size())) return -1.0f;
    // The answer is the count of processor cycles over the period; no
    // count means no measurement (and no division by zero).
    if (out[0] == 0) return -1.0f;
    // Converting factor to double first makes the whole product double, so precision is lost only
    // in the final conversion to float.
    return float(double(factor) * period * 1000.0 * 1.1931816 / out[0]);
}

int CKMDriver::MeasureCacheSize() {
    if (!IsOpen() || !Is9x()) return -1;
    // The request takes one input dword, sent as 0. Failure is -1 here, which keeps it apart from
    // an answer of 0.
    Record<1> in(0);
    Record<2> out;
    if (!Control(kmd::kVxdMeasureCache, in.data(), in.size(), out.data(), out.size())) return -1;
    return int(out[0]);
}

int CKMDriver::MeasureBusWidth() {
    if (!IsOpen() || !Is9x()) return -1;
    Record<1> in(0);
    Record<2> out;
    if (!Control(kmd::kVxdMeasureBusWidth, in.data(), in.size(), out.data(), out.size())) return -1;
    return int(out[0]);
}

// ---------------------------------------------------------------- SMBus
// Answer 2 means "not done by the driver": the engine then drives the
// controller's registers itself. A closed device answers 0.

int CKMDriver::SMBusICHReadByte(DWORD base, DWORD slave, DWORD command, DWORD clear, BYTE* data) {
    if (!IsOpen()) return 0;
    if (!IsNT()) return 2;
    Record<4> in(base, slave, command, clear), out;
    // A request that fails is reported as 2, like a platform without the request, so the engine
    // falls back to driving the controller itself.
    if (!Control(IOCTL_KMD_SMBUS_ICH_READ_BYTE, in.data(), in.size(), out.data(), out.size())) return 2;
    // A nonzero first dword is the status and is returned as it is, with the data byte in the
    // second dword. Otherwise the third dword decides between two kinds of failure: 0x42 gives 4,
    // while 0x62 gives 0.
    if (out[0]) {
        *data = BYTE(out[1]);
        return int(out[0]);
    }
    *data = 0xFF;
    // INUSE_STS set alone: another agent owns the controller.
    return (out[2] & 0xF0) == 0x40 ? 4 : 0;
}

int CKMDriver::SMBusICHWriteByte(DWORD base, DWORD slave, DWORD command, DWORD clear, BYTE value) {
    if (!IsOpen()) return 0;
    if (!IsNT()) return 2;
    Record<5> in(base, slave, command, clear, value);
    Record<2> out;
    if (!Control(IOCTL_KMD_SMBUS_ICH_WRITE_BYTE, in.data(), in.size(), out.data(), out.size())) return 2;
    // The driver's status is passed on unchanged; the busy answer 4 is not derived here as it is
    // in the read.
    return int(out[0]);
}

int CKMDriver::SMBusSNBERead(DWORD a0, DWORD a1, DWORD a2, DWORD a3, DWORD a4, BYTE* data) {
    if (!IsOpen()) return 0;
    if (!IsNT()) return 2;
    Record<5> in(a0, a1, a2, a3, a4);
    Record<4> out;
    // When the result is 2, the data byte has not been touched. Once the driver has answered, a
    // status of 0 sets it to 0xFF.
    if (!Control(IOCTL_KMD_SMBUS_SNBE_READ, in.data(), in.size(), out.data(), out.size())) return 2;
    *data = out[0] ? BYTE(out[1]) : 0xFF;
    return int(out[0]);
}

int CKMDriver::SMBusSKLXRead(DWORD a0, DWORD a1, DWORD a2, DWORD a3, DWORD a4, DWORD a5, DWORD a6, BYTE* data) {
    if (!IsOpen()) return 0;
    if (!IsNT()) return 2;
    Record<7> in(a0, a1, a2, a3, a4, a5, a6);
    Record<4> out;
    // Follows the same pattern as the SNBE read: 2 leaves the data alone, and a status of 0 stores
    // 0xFF.
    if (!Control(IOCTL_KMD_SMBUS_SKLX_READ, in.data(), in.size(), out.data(), out.size())) return 2;
    *data = out[0] ? BYTE(out[1]) : 0xFF;
    return int(out[0]);
}

int CKMDriver::SMBusNVIDIAReadByte(DWORD base, DWORD slave, DWORD command, BYTE* data) {
    if (!IsOpen()) return 0;
    if (!IsNT()) return 2;
    Record<3> in(base, slave, command);
    Record<4> out;
    // The byte from the answer is stored whatever the status, so callers must look at the result
    // before using it.
    if (!Control(IOCTL_KMD_SMBUS_NVIDIA_READ_BYTE, in.data(), in.size(), out.data(), out.size())) return 2;
    *data = BYTE(out[1]);
    return int(out[0]);
}

// ---------------------------------------------------------------- SMI

int CKMDriver::CallSMI(DWORD registers[4]) {
    // The array is both input and output and must hold four dwords.
    if (!IsOpen() || !IsNT()) return 0;
    Record<4> in(registers[0], registers[1], registers[2], registers[3]), out;
    if (!Control(IOCTL_KMD_CALL_SMI, in.data(), in.size(), out.data(), out.size())) return 0;
    if (out[0] == 0xFFFF) return 0;
    bool changed = false;
    // Compares the answer with what was sent. A call that leaves all four registers as they were
    // therefore looks the same as one that nobody handled.
    for (int i = 0; i < 4; ++i) changed |= out[i] != registers[i];
    if (!changed) return 0;  // nobody answered the call
    // Copying comes after both tests, so a failed call leaves the caller's registers as they were
    // and a different call can be tried with them.
    for (int i = 0; i < 4; ++i) registers[i] = out[i];
    return 1;
}

// ---------------------------------------------------------------- PCI configuration

int CKMDriver::ReadPCIConfig(int bus, int dev, int function, int offset, int size, void* buffer) {
    if (!IsOpen() || size <= 0 || !buffer) return 0;
    if (IsNT()) {
        // The driver transfers the data through the buffer address; the single answer dword holds
        // only the outcome.
        Record<7> in(bus, dev, function, offset, size, PointerHigh(buffer), PointerLow(buffer));
        Record<1> out;
        if (!Control(IOCTL_KMD_READ_PCI_CONFIG, in.data(), in.size(), out.data(), out.size())) return 0;
        DWORD answer = out[0];
        // The driver answers the bytes it read; 2 also means "no such
        // function", so a read of 2 bytes is taken as done before that test
        // (the driver fills the buffer with 0xFF for an absent function).
        if (answer == DWORD(size)) return 1;
        // An absent function counts as a successful read of 0xFF bytes, which is also what the
        // hardware returns for one. With a size of 4 and an answer of 2, the buffer is filled here
        // and the result is 1.
        if (answer == kmd::kPciAnswerNoDevice) {
            memset(buffer, 0xFF, size_t(size));
            return 1;
        }
        return 0;
    }
    if (Is9x()) {
        BYTE* dest = static_cast<BYTE*>(buffer);
        // Reads whole dwords and copies what is needed. Six bytes from 0xFC take register 0xFC in
        // full, then two bytes of 0xFF, because 0x100 is past the limit.
        for (int done = 0; done < size; done += 4) {
            // Declared inside the loop so that each step starts at all ones; a failed port read
            // leaves it that way, and those bytes come out as 0xFF.
            DWORD v = kAllOnes;
            // The configuration address holds 8 register bits: a register
            // past 0xFF would wrap to the start of the space.
            if (offset + done <= kLastPortRegister) ReadPCIConfigByPorts(bus, dev, function, offset + done, &v);
            BYTE bytes[4];
            kmd::PutDword(bytes, 0, v);
            // The last step may need fewer than four bytes; copying all four would run past the
            // end of the caller's buffer.
            memcpy(dest + done, bytes, size_t(size - done < 4 ? size - done : 4));
        }
        return 1;
    }
    return 0;
}

int CKMDriver::WritePCIConfig(int bus, int dev, int function, int offset, int size, const void* buffer) {
    if (!IsOpen() || size <= 0 || !buffer) return 0;
    if (IsNT()) {
        Record<7> in(bus, dev, function, offset, size, PointerHigh(buffer), PointerLow(buffer));
        Record<1> out;
        if (!Control(IOCTL_KMD_WRITE_PCI_CONFIG, in.data(), in.size(), out.data(), out.size())) return 0;
        // Any nonzero answer is a success, whereas the PCI Express write further down accepts only
        // 1.
        return out[0] != 0;
    }
    if (Is9x()) {
        const BYTE* src = static_cast<const BYTE*>(buffer);
        for (int done = 0; done < size; done += 4) {
            BYTE bytes[4];
            int n = size - done < 4 ? size - done : 4;
            // With six bytes for 0x40, the first dword is written whole; register 0x44 is then
            // read, its two low bytes are replaced and the result is written back.
            if (n < 4 && offset + done <= kLastPortRegister) {
                // A partial last dword keeps the register's other bytes.
                DWORD old = kAllOnes;
                ReadPCIConfigByPorts(bus, dev, function, offset + done, &old);
                kmd::PutDword(bytes, 0, old);
            }
            // Must follow the read of the old value, since it lays the new bytes over it.
            memcpy(bytes, src + done, size_t(n));
            if (offset + done <= kLastPortRegister)
                WritePCIConfigByPorts(bus, dev, function, offset + done, GetDword(bytes, 0));
        }
        return 1;
    }
    return 0;
}

int CKMDriver::ReadPCIExpressDword(DWORD address, DWORD id, DWORD* value) {
    if (!IsOpen()) return 0;
    *value = kAllOnes;
    if (!IsNT()) return 0;
    Record<2> in(address, id);
    Record<1> out;
    if (!Control(IOCTL_KMD_READ_PCIE_CONFIG, in.data(), in.size(), out.data(), out.size())) return 0;
    *value = out[0];
    return 1;
}

int CKMDriver::WritePCIExpressDword(DWORD address, DWORD id, DWORD value) {
    if (!IsOpen() || !IsNT()) return 0;
    Record<3> in(address, id, value);
    Record<1> out;
    if (!Control(IOCTL_KMD_WRITE_PCIE_CONFIG, in.data(), in.size(), out.data(), out.size())) return 0;
    // The request may succeed without the write having been done; only an answer of exactly 1
    // confirms it.
    return out[0] == 1;
}

int CKMDriver::ReadConfigAddressDword(DWORD address, DWORD* value) {
    *value = kAllOnes;
    DWORD saved, v;
    // Port 0xCF8 is one address register shared by the whole machine, so its contents are saved
    // before it is changed and put back afterwards.
    if (!ReadPortDword(kCf8, &saved)) return 0;
    if (!WritePortDword(kCf8, address & ~3u)) return 0;
    // The result is kept instead of returned at once, so that the address register is restored
    // even when the data read fails.
    bool read = ReadPortDword(kCfc, &v);
    bool restored = WritePortDword(kCf8, saved);
    // Both steps must have worked, or the value stays at all ones. The low two address bits then
    // shift the dword down to the requested byte: with an offset of 2, 0xAABBCCDD becomes
    // 0x0000AABB.
    if (!read || !restored) return 0;
    *value = v >> ((address & 3) * 8);
    return 1;
}

int CKMDriver::WriteConfigAddressDword(DWORD address, DWORD value) {
    // Only whole, aligned dwords can be written this way; other addresses are refused before any
    // port is touched.
    if (address & 3) return 0;
    DWORD saved;
    if (!ReadPortDword(kCf8, &saved)) return 0;
    if (!WritePortDword(kCf8, address)) return 0;
    bool written = WritePortDword(kCfc, value);
    // Runs whether or not the data write succeeded, so the previous address is put back in either
    // case.
    bool restored = WritePortDword(kCf8, saved);
    return written && restored;
}

int CKMDriver::ReadPCIConfigByPorts(int bus, int dev, int function, int reg, DWORD* value) {
    // Register numbers above 0xFF are cut off while the address is built, so callers must check
    // the range themselves.
    return ReadConfigAddressDword(ConfigAddress(bus, dev, function, reg), value);
}

int CKMDriver::WritePCIConfigByPorts(int bus, int dev, int function, int reg, DWORD value) {
    return WriteConfigAddressDword(ConfigAddress(bus, dev, function, reg), value);
}

int CKMDriver::ReadPCIConfigMech2(int bus, int dev, int function, int reg, DWORD* value) {
    if (!IsOpen()) return 0;
    *value = kAllOnes;
    // 0xCF8 bit 7..4 = 0xF enables the configuration window at 0xC000 for
    // the function in bits 3..1, 0xCFA selects the bus.
    if (!WritePortByte(kCf8, BYTE(0xF0 | (function & 7) << 1))) return 0;
    if (!WritePortByte(kCfa, BYTE(bus))) {
        // The window was opened by the previous write, so it has to be closed on this way out as
        // well.
        WritePortByte(kCf8, 0);
        return 0;
    }
    // Device 3, register 0x10 gives port 0xC310; this mechanism has room for 16 devices. The
    // result is not tested: a failed read leaves the value at all ones and the method still
    // returns 1.
    ReadPortDword(0xC000u | DWORD(dev & 0xF) << 8 | DWORD(reg & 0xFF), value);
    // Leave the window closed: while it is open the ports 0xC000-0xCFFF
    // decode as configuration space, not as the devices behind them.
    WritePortByte(kCf8, 0);
    return 1;
}

// ---------------------------------------------------------------- IA-64

int CKMDriver::ReadIA64ProcessorId(void* buffer, int* count) {
    if (!IsOpen() || !IsNT() || !buffer) return 0;
    Record<2> in(PointerHigh(buffer), PointerLow(buffer)), out;
    // The identification data goes to the caller's buffer by address. The count set afterwards is
    // a fixed number derived from a constant, not something the driver reports, and it is
    // untouched on failure.
    if (!Control(IOCTL_KMD_IA64_PROCESSOR_ID, in.data(), in.size(), out.data(), out.size())) return 0;
    *count = kmd::kIa64IdRegisters - 1;
    return 1;
}

int CKMDriver::CallPAL(void* record) {
    if (!IsOpen() || !IsNT() || !record) return 0;
    // Only the record's address is sent, so the record must stay valid during the request. The
    // result says that the request went through, not what the PAL call returned.
    Record<2> in(PointerHigh(record), PointerLow(record)), out;
    return Control(IOCTL_KMD_IA64_PAL, in.data(), in.size(), out.data(), out.size());
}
