// The drive devices: "\\.\PhysicalDriveN" for the machine's drive N,
// "\\.\SCSIn:" for host adapter n and "\\.\c:" for volume c, answering the storage I/O controls over
// the machine's drive facility. Each control is read from the caller's
// buffer with the storage codecs, run as one request of the facility and
// answered in the caller's layout.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/devices.h"
#include "platform/win32/errors.h"
#include "platform/win32/modules.h"
#include "platform/win32/storage.h"

#define ERROR_IO_DEVICE 1117L

namespace win32 {
namespace {

using storage::Get32;

// The decimal number that makes up all of `text`, or -1.
int NumberOf(const char* text) {
    if (!*text) return -1;
    long n = 0;
    for (const char* p = text; *p; ++p) {
        // The limit is tested before the multiplication, so n stays at or below 1,000,009 and
        // cannot overflow. "12" gives 12; "12a", "-1" and "1000010" give -1.
        if (*p < '0' || *p > '9' || n > 100000) return -1;
        n = n * 10 + (*p - '0');
    }
    return int(n);
}

// The "NvmeMini" miniport pass-through to host adapter `port`.
bool MiniportIoControl(machine::DriveFacility& drives, int port, const std::vector<uint8_t>& input, void* out,
                       DWORD outSize, DWORD* returned, DWORD* error) {
    storage::NvmeMini m;
    // Decode has to succeed before the fields mean anything. A malformed header is a parameter
    // error, while a well-formed one with another signature or control code is "not supported".
    if (!storage::NvmeMini::Decode(input.data(), input.size(), &m) || m.headerLength != 28) {
        *error = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (!m.SignatureIs("NvmeMini") || m.controlCode != storage::NvmeMini::kControlCode) {
        *error = ERROR_NOT_SUPPORTED;
        return false;
    }
    // The length is capped at 65536 before it is added to the header size, which bounds both the
    // sum and the allocation below. The output needs room for the header and the full data length.
    // It is tested for null here because PortDevice passes it on unchecked.
    if (m.direction != 2 || m.queueId != 0 || m.dataLength > 0x10000 ||
        outSize < storage::NvmeMini::kHeaderSize + m.dataLength || !out) {
        *error = ERROR_INVALID_PARAMETER;
        return false;
    }
    std::vector<uint8_t> data(m.dataLength);
    uint32_t completion[4] = {};
    if (!drives.MiniportNvme(port, m.command, data.data(), data.size(), completion)) {
        *error = ERROR_IO_DEVICE;
        return false;
    }
    // The completion words go back to the caller unexamined. A command that ran but completed with
    // an error status still returns true, unlike in QueryProperty, so the caller has to look at
    // them.
    memcpy(m.completion, completion, sizeof completion);
    auto* o = static_cast<uint8_t*>(out);
    // The decoded request is written back with its completion filled in, and the data follows
    // directly behind the header.
    m.Encode(o);
    memcpy(o + storage::NvmeMini::kHeaderSize, data.data(), data.size());
    *returned = DWORD(storage::NvmeMini::kHeaderSize + data.size());
    return true;
}

// Shared by drives and volumes. It does no size check: the caller must already have made sure that
// out holds DeviceNumber::kSize bytes.
bool AnswerNumber(const machine::StorageNumber& n, uint8_t* out, DWORD* returned) {
    storage::DeviceNumber r;
    r.deviceType = n.deviceType;
    r.number = n.number;
    r.partition = n.partition;
    r.Encode(out);
    *returned = storage::DeviceNumber::kSize;
    return true;
}

// One open physical drive. It keeps just the index and a name, and each control fetches the
// facility afresh, so two objects for the same drive work on the same facility state. The handlers
// share one contract: true with *returned set, or false with *error set and *returned untouched.
class DriveDevice : public DeviceObject {
public:
    // The name labels this device's entries in the facility's record of requests.
    explicit DriveDevice(int index) : index_(index), name_("PhysicalDrive" + std::to_string(index)) {}

    bool IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                   DWORD* error) override {
        // The caller often passes one buffer as input and output: keep the
        // input before the answer overwrites it.
        std::vector<uint8_t> input(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + (in ? inSize : 0));
        machine::DriveFacility* drives = machine::Current().drives.get();
        if (!drives) return Fail(error, ERROR_INVALID_FUNCTION);
        // Recorded before the code is looked at, so unsupported and failing requests are in the
        // record too.
        drives->Record({name_, code, input});
        auto* o = static_cast<uint8_t*>(out);
        // A null output counts as zero bytes, so the fixed-size answers below (device number,
        // geometry, address) refuse it through their length check.
        if (!o) outSize = 0;
        switch (code) {
        case IOCTL_STORAGE_QUERY_PROPERTY: return QueryProperty(*drives, input, o, outSize, returned, error);
        case IOCTL_ATA_PASS_THROUGH: return AtaPassThrough(*drives, input, o, outSize, returned, error);
        case SMART_RCV_DRIVE_DATA: return SmartReceive(*drives, input, o, outSize, returned, error);
        case IOCTL_SCSI_PASS_THROUGH: return ScsiPassThrough(*drives, input, o, outSize, returned, error);
        case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
            machine::StorageNumber n;
            // Size comes before the lookup: a short buffer is reported as such even for a drive
            // that has no number.
            if (outSize < storage::DeviceNumber::kSize) return Fail(error, ERROR_INSUFFICIENT_BUFFER);
            if (!drives->DeviceNumber(index_, &n)) return Fail(error, ERROR_INVALID_FUNCTION);
            return AnswerNumber(n, o, returned);
        }
        case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
            machine::DriveGeometry g;
            if (outSize < storage::DiskGeometry::kSize) return Fail(error, ERROR_INSUFFICIENT_BUFFER);
            if (!drives->Geometry(index_, &g)) return Fail(error, ERROR_INVALID_FUNCTION);
            storage::DiskGeometry r;
            r.cylinders = g.cylinders;
            r.mediaType = g.mediaType;
            r.tracksPerCylinder = g.tracksPerCylinder;
            r.sectorsPerTrack = g.sectorsPerTrack;
            r.bytesPerSector = g.bytesPerSector;
            r.Encode(o);
            *returned = storage::DiskGeometry::kSize;
            return true;
        }
        case IOCTL_SCSI_MINIPORT: {
            // Sent to the drive itself, the request goes to the adapter it hangs on.
            int port = 0;
            if (!drives->ScsiPort(index_, &port)) return Fail(error, ERROR_INVALID_FUNCTION);
            return MiniportIoControl(*drives, port, input, out, outSize, returned, error);
        }
        case IOCTL_SCSI_GET_ADDRESS: {
            int port = 0;
            if (outSize < storage::ScsiAddress::kSize) return Fail(error, ERROR_INSUFFICIENT_BUFFER);
            if (!drives->ScsiPort(index_, &port)) return Fail(error, ERROR_INVALID_FUNCTION);
            storage::ScsiAddress a;
            // Just the port is filled in, cut to one byte; the other address fields keep their
            // defaults.
            a.port = uint8_t(port);
            a.Encode(o);
            *returned = storage::ScsiAddress::kSize;
            return true;
        }
        default: return Fail(error, ERROR_INVALID_FUNCTION);
        }
    }

    // Lets GetDevicePowerState ask the facility about the drive behind a handle.
    int Index() const { return index_; }

private:
    // Returns false so that a handler can set the error and leave in one statement.
    static bool Fail(DWORD* error, DWORD code) {
        *error = code;
        return false;
    }

    bool QueryProperty(machine::DriveFacility& drives, const std::vector<uint8_t>& in, uint8_t* out, DWORD outSize,
                       DWORD* returned, DWORD* error) {
        // The input is decoded in two steps: first as the general query, which selects the
        // property, and again as a ProtocolQuery once the protocol-specific property is asked for.
        storage::PropertyQuery q;
        if (!storage::PropertyQuery::Decode(in.data(), in.size(), &q)) return Fail(error, ERROR_INVALID_PARAMETER);
        if (q.queryType != PropertyStandardQuery) return Fail(error, ERROR_INVALID_FUNCTION);
        if (q.propertyId == StorageDeviceProperty) {
            // Any room from 8 bytes up is accepted. The encoder is told outSize, and the count it
            // returns becomes *returned.
            if (outSize < 8) return Fail(error, ERROR_INSUFFICIENT_BUFFER);
            machine::DriveDescription d;
            if (!drives.Describe(index_, &d)) return Fail(error, ERROR_INVALID_FUNCTION);
            *returned = DWORD(storage::DeviceDescriptor::Encode(out, outSize, d.busType, d.removable, d.vendor,
                                                                d.product, d.revision, d.serial));
            return true;
        }
        if (q.propertyId != StorageAdapterProtocolSpecificProperty) return Fail(error, ERROR_INVALID_FUNCTION);
        storage::ProtocolQuery p;
        if (!storage::ProtocolQuery::Decode(in.data(), in.size(), &p)) return Fail(error, ERROR_INVALID_PARAMETER);
        if (p.protocolType != ProtocolTypeNvme) return Fail(error, ERROR_NOT_SUPPORTED);
        // The caller's offset counts from the protocol-specific part, not from the start of the
        // buffer, so the base is added: offset 40 puts the data at kSpecificBase + 40.
        size_t begin = storage::ProtocolQuery::kSpecificBase + size_t(p.dataOffset);
        // Here outSize has to reach the end of the data, and a length of zero is refused, as is
        // one above 65536.
        if (p.dataOffset < 40 || p.dataLength == 0 || p.dataLength > 0x10000 || begin + p.dataLength > outSize)
            return Fail(error, ERROR_INVALID_PARAMETER);
        // The sixteen dwords of an NVMe admin command, where command[n] is command dword n. Those
        // not set below stay zero.
        uint32_t command[16] = {};
        if (p.dataType == NVMeDataTypeIdentify) {
            command[0] = 0x06;             // Identify
            command[1] = p.requestSubValue;  // namespace
            command[10] = p.requestValue;    // CNS
        } else if (p.dataType == NVMeDataTypeLogPage) {
            command[0] = 0x02;  // Get Log Page
            // All ones addresses the log to the whole controller instead of one namespace.
            command[1] = 0xFFFFFFFFu;
            // The low byte is the log page, and the upper half is the number of dwords less one.
            // Page 2 with 512 bytes gives 512 / 4 - 1 = 127, so 0x007F0002. The largest length,
            // 65536, gives 16383 and still fits its 16 bits.
            command[10] = (p.requestValue & 0xFF) | ((p.dataLength / 4 - 1) & 0xFFFF) << 16;
            command[12] = p.requestSubValue;  // offset, low dword
        } else {
            return Fail(error, ERROR_NOT_SUPPORTED);
        }
        std::vector<uint8_t> data(p.dataLength);
        uint32_t status = 0;
        // A command that could not run and one the drive answered with a nonzero status look alike
        // to the caller, and in both cases the output is left untouched.
        if (!drives.NvmeAdmin(index_, command, data.data(), data.size(), &status)) return Fail(error, ERROR_IO_DEVICE);
        if (status != 0) return Fail(error, ERROR_IO_DEVICE);
        // Clears everything ahead of the data, so a gap between header and data holds no old
        // bytes. It has to come before Encode, which fills part of that range.
        memset(out, 0, begin);
        p.Encode(out);
        memcpy(out + begin, data.data(), data.size());
        *returned = DWORD(begin + data.size());
        return true;
    }

    bool AtaPassThrough(machine::DriveFacility& drives, const std::vector<uint8_t>& in, uint8_t* out, DWORD outSize,
                        DWORD* returned, DWORD* error) {
        storage::AtaPassThrough a;
        // The length field must equal the codec's own size, so a caller with another layout of the
        // structure is refused.
        if (!storage::AtaPassThrough::Decode(in.data(), in.size(), &a) || a.length != storage::AtaPassThrough::kSize)
            return Fail(error, ERROR_INVALID_PARAMETER);
        bool dataIn = a.flags & ATA_FLAGS_DATA_IN;
        if (!dataIn && a.dataLength) return Fail(error, ERROR_NOT_SUPPORTED);  // only reads pass
        // A read must have room up to the end of its data: offset 48 with 512 bytes needs 560. A
        // command without data needs just the structure.
        size_t need = dataIn ? size_t(a.dataOffset) + a.dataLength : storage::AtaPassThrough::kSize;
        // Data may not start inside the structure, or copying it out would overwrite the registers
        // returned there.
        if ((dataIn && a.dataOffset < storage::AtaPassThrough::kSize) || a.dataLength > 0x10000 || outSize < need)
            return Fail(error, ERROR_INVALID_PARAMETER);
        machine::AtaRegisters regs;
        // The slot order is feature, count, the three LBA bytes, device, command. The registers
        // are read back below in the same order, so the two lists must change together.
        const uint8_t r[7] = {a.current.feature, a.current.count,  a.current.lbaLow, a.current.lbaMid,
                              a.current.lbaHigh, a.current.device, a.current.command};
        memcpy(regs.r, r, 7);
        std::vector<uint8_t> data(dataIn ? a.dataLength : 0);
        if (!drives.AtaCommand(index_, &regs, data.data(), data.size())) return Fail(error, ERROR_IO_DEVICE);
        // The caller gets the registers as the command left them, in place of the ones sent. The
        // last field has no register behind it and is zero.
        a.current = storage::TaskFile{regs.r[0], regs.r[1], regs.r[2], regs.r[3], regs.r[4], regs.r[5], regs.r[6], 0};
        memset(out, 0, need);
        a.Encode(out);
        if (dataIn) memcpy(out + a.dataOffset, data.data(), data.size());
        *returned = DWORD(need);
        return true;
    }

    bool SmartReceive(machine::DriveFacility& drives, const std::vector<uint8_t>& in, uint8_t* out, DWORD outSize,
                      DWORD* returned, DWORD* error) {
        storage::SendCmdIn c;
        if (!storage::SendCmdIn::Decode(in.data(), in.size(), &c)) return Fail(error, ERROR_INVALID_PARAMETER);
        // A request above 65536 bytes gets the same error as an output that is too small.
        if (c.bufferSize > 0x10000 || outSize < storage::SendCmdOut::kHeaderSize + c.bufferSize)
            return Fail(error, ERROR_INSUFFICIENT_BUFFER);
        machine::AtaRegisters regs;
        const uint8_t r[7] = {c.regs.feature, c.regs.count,  c.regs.lbaLow, c.regs.lbaMid,
                              c.regs.lbaHigh, c.regs.device, c.regs.command};
        memcpy(regs.r, r, 7);
        std::vector<uint8_t> data(c.bufferSize);
        size_t got = 0;
        if (!drives.SmartReceive(index_, regs, data.data(), data.size(), &got)) return Fail(error, ERROR_IO_DEVICE);
        // Keeps the copy below inside data even if the facility reports more than it was given
        // room for: 600 reported for a 512-byte buffer counts as 512.
        if (got > data.size()) got = data.size();
        storage::SendCmdOut answer;
        // The answer states the bytes received, not the size asked for, and *returned shrinks with
        // it.
        answer.bufferSize = uint32_t(got);
        answer.Encode(out);
        memcpy(out + storage::SendCmdOut::kHeaderSize, data.data(), got);
        *returned = DWORD(storage::SendCmdOut::kHeaderSize + got);
        return true;
    }

    bool ScsiPassThrough(machine::DriveFacility& drives, const std::vector<uint8_t>& in, uint8_t* out, DWORD outSize,
                         DWORD* returned, DWORD* error) {
        storage::ScsiPassThrough s;
        if (!storage::ScsiPassThrough::Decode(in.data(), in.size(), &s) || s.length != storage::ScsiPassThrough::kSize ||
            s.cdbLength == 0 || s.cdbLength > 16 || s.dataLength > 0x10000)
            return Fail(error, ERROR_INVALID_PARAMETER);
        // Exactly 1 means a read; every other value takes the path that sends data to the drive.
        bool dataIn = s.dataIn == 1;
        // Offsets count from the start of the structure, so this is where the data ends in the
        // caller's buffer.
        size_t end = size_t(s.dataOffset) + s.dataLength;
        if (s.dataLength && s.dataOffset < storage::ScsiPassThrough::kSize) return Fail(error, ERROR_INVALID_PARAMETER);
        // A read is measured against the output. A write must have its data inside the input and
        // needs output room just for the returned structure.
        if (dataIn ? outSize < end : (in.size() < end || outSize < storage::ScsiPassThrough::kSize))
            return Fail(error, ERROR_INVALID_PARAMETER);
        std::vector<uint8_t> data(s.dataLength);
        // Taken from the copied input, so it stays intact when the answer is written over a shared
        // buffer.
        if (!dataIn && s.dataLength) memcpy(data.data(), in.data() + s.dataOffset, s.dataLength);
        size_t got = 0;
        uint8_t status = 0;
        if (!drives.ScsiCommand(index_, s.cdb, s.cdbLength, dataIn, data.data(), data.size(), &got, &status))
            return Fail(error, ERROR_IO_DEVICE);
        if (got > data.size()) got = data.size();
        // A command the drive rejected still returns true, with the SCSI status in the structure.
        // ERROR_IO_DEVICE is kept for a command the facility could not run.
        s.scsiStatus = status;
        s.dataLength = uint32_t(got);
        // Counts the bytes received, not those asked for: offset 48 with 36 of 96 bytes returned
        // answers 84, and dataLength says 36. A write returns the structure alone.
        size_t answer = dataIn ? size_t(s.dataOffset) + got : storage::ScsiPassThrough::kSize;
        memset(out, 0, answer);
        s.Encode(out);
        if (dataIn) memcpy(out + s.dataOffset, data.data(), got);
        *returned = DWORD(answer);
        return true;
    }

    int index_;
    std::string name_;
};

// A host adapter: only the NVMe miniport pass-through.
class PortDevice : public DeviceObject {
public:
    explicit PortDevice(int port) : port_(port), name_("SCSI" + std::to_string(port) + ":") {}

    bool IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                   DWORD* error) override {
        // A null input counts as empty whatever inSize says, so the decoder is given a length of
        // zero.
        std::vector<uint8_t> input(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + (in ? inSize : 0));
        machine::DriveFacility* drives = machine::Current().drives.get();
        if (!drives) return Fail(error, ERROR_INVALID_FUNCTION);
        drives->Record({name_, code, input});
        if (code != IOCTL_SCSI_MINIPORT) return Fail(error, ERROR_INVALID_FUNCTION);
        return MiniportIoControl(*drives, port_, input, out, outSize, returned, error);
    }

private:
    static bool Fail(DWORD* error, DWORD code) {
        *error = code;
        return false;
    }
    int port_;
    std::string name_;
};

// A volume ("c:"): its storage device number and whether a file system is mounted.
class VolumeDevice : public DeviceObject {
public:
    explicit VolumeDevice(char letter) : letter_(letter), name_(std::string(1, letter) + ":") {}

    bool IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                   DWORD* error) override {
        std::vector<uint8_t> input(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + (in ? inSize : 0));
        machine::DriveFacility* drives = machine::Current().drives.get();
        if (!drives) return Fail(error, ERROR_INVALID_FUNCTION);
        drives->Record({name_, code, input});
        if (code == FSCTL_IS_VOLUME_MOUNTED) {
            // The answer is the result itself: success means mounted, ERROR_NOT_READY means not.
            // No data is written, so the output buffer is not looked at.
            if (!drives->VolumeMounted(letter_)) return Fail(error, ERROR_NOT_READY);
            *returned = 0;
            return true;
        }
        if (code != IOCTL_STORAGE_GET_DEVICE_NUMBER) return Fail(error, ERROR_INVALID_FUNCTION);
        machine::StorageNumber n;
        // The output needs its own null test here, since outSize is not reduced to zero for a null
        // pointer as DriveDevice does.
        if (!out || outSize < storage::DeviceNumber::kSize) return Fail(error, ERROR_INSUFFICIENT_BUFFER);
        if (!drives->VolumeNumber(letter_, &n)) return Fail(error, ERROR_INVALID_FUNCTION);
        return AnswerNumber(n, static_cast<uint8_t*>(out), returned);
    }

private:
    static bool Fail(DWORD* error, DWORD code) {
        *error = code;
        return false;
    }
    char letter_;
    std::string name_;
};

// The lower-case letter of "x:" (a volume) or "x:\" (its root), or 0.
char VolumeLetter(const std::string& name, bool root) {
    // The length is compared first, which keeps name[1] and name[2] within the text.
    if (name.size() != (root ? 3u : 2u) || name[1] != ':' || (root && name[2] != '\\')) return 0;
    // Setting bit 0x20 turns an ASCII capital into its small letter: 'C' (0x43) becomes 'c'
    // (0x63). It also changes some other characters, so the range is tested afterwards: '['
    // becomes '{' and gives 0.
    char c = char(name[0] | 0x20);
    return c >= 'a' && c <= 'z' ? c : 0;
}

}  // namespace

// Opens "PhysicalDriveN" or "SCSIn:" (name without "\\.\") when the
// machine has that drive or adapter; false when the name is neither.
bool OpenDriveDevice(const std::string& name, std::shared_ptr<DeviceObject>* object, DWORD* error) {
    // sizeof counts the terminator, hence the - 1: 13 and 4 characters.
    constexpr size_t kDrive = sizeof "PhysicalDrive" - 1, kPort = sizeof "SCSI" - 1;
    machine::DriveFacility* drives = machine::Current().drives.get();
    if (name.size() > kDrive && strncasecmp(name.c_str(), "PhysicalDrive", kDrive) == 0) {
        int index = NumberOf(name.c_str() + kDrive);
        // False means the name is not one of these devices. True with *object left alone means it
        // names one that could not be opened, with the reason in *error.
        if (index < 0) return false;
        machine::DriveOpen result = drives ? drives->Open(index) : machine::DriveOpen::Missing;
        // *error is written below even after a successful open, so success has to be read from
        // *object.
        if (result == machine::DriveOpen::Ok) *object = std::make_shared<DriveDevice>(index);
        *error = result == machine::DriveOpen::Denied ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        return true;
    }
    if (name.size() > kPort + 1 && strncasecmp(name.c_str(), "SCSI", kPort) == 0 && name.back() == ':') {
        // Strips the prefix and the colon: "SCSI12:" has 7 characters, and 7 - 4 - 1 leaves the
        // two of "12". The length test above ensures at least one character between them.
        int port = NumberOf(name.substr(kPort, name.size() - kPort - 1).c_str());
        if (port < 0) return false;
        if (drives && drives->PortExists(port)) *object = std::make_shared<PortDevice>(port);
        *error = ERROR_FILE_NOT_FOUND;
        return true;
    }
    // Takes the bare "c:" form; a name with a trailing backslash is not a volume device and ends
    // in false.
    if (char letter = VolumeLetter(name, false)) {
        machine::DriveOpen result = drives ? drives->OpenVolume(letter) : machine::DriveOpen::Missing;
        if (result == machine::DriveOpen::Ok) *object = std::make_shared<VolumeDevice>(letter);
        *error = result == machine::DriveOpen::Denied ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        return true;
    }
    return false;
}

}  // namespace win32

BOOL GetDiskFreeSpaceA(const char* root, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                       DWORD* totalClusters) {
    machine::DriveFacility* drives = machine::Current().drives.get();
    // A root must be written in full as "c:\"; null and every other form give 0.
    char letter = root ? win32::VolumeLetter(root, true) : 0;
    machine::VolumeSpace space;
    if (!letter || !drives || drives->OpenVolume(letter) != machine::DriveOpen::Ok) {
        // A malformed root is an invalid name. A well-formed one whose volume is missing or
        // denied, or a machine without drives, is a path not found.
        SetLastError(letter ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
        return FALSE;
    }
    if (!drives->FreeSpace(letter, &space)) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    // Each result pointer may be null and is then skipped. None is written before all checks have
    // passed.
    if (sectorsPerCluster) *sectorsPerCluster = space.sectorsPerCluster;
    if (bytesPerSector) *bytesPerSector = space.bytesPerSector;
    if (freeClusters) *freeClusters = space.freeClusters;
    if (totalClusters) *totalClusters = space.totalClusters;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetDevicePowerState(HANDLE device, BOOL* on) {
    auto drive = win32::LookupHandleAs<win32::DriveDevice>(device);
    machine::DriveFacility* drives = machine::Current().drives.get();
    bool working = true;
    if (!drive || !on || !drives) {
        // The handle is judged first: without a drive behind it the error is ERROR_INVALID_HANDLE,
        // even if on is null too. With a drive, a null on or a missing facility is a parameter
        // error.
        SetLastError(drive ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // *on is written only after this succeeds, so a failed query leaves the caller's value alone.
    if (!drives->PowerState(drive->Index(), &working)) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    *on = working ? TRUE : FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
