// Drives of the host: the whole disks of /sys/block as drive numbers 0 to
// 55 in name order, each opened read-only for one request at a time.
// Only identification, SMART data and the power mode pass
// (drive_commands.h); the security-protocol tunnel, the SCSI address and
// the NVMe miniport have no Linux counterpart and fail. Volumes are the
// mounted file systems of the drives and their partitions, given the
// letters c to y in /proc/self/mountinfo order.
#include "platform/machine/host/drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/machine/drive_commands.h"
#include "platform/machine/host/host.h"
#include "platform/machine/host/ioctl.h"
#include "platform/machine/kernel_files.h"

namespace machine::host {

// NvmeAdmin hands the kernel a raw 72-byte buffer that NvmeAdminRecord fills by fixed offsets, so
// a struct of another size must stop the build rather than reach the ioctl.
static_assert(sizeof(struct nvme_admin_cmd) == 72, "the NVMe admin record is 72 bytes");

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Tests the half-open range [from, to), where `to` must not exceed the string's size. An empty
// range is false, so a name with its number left out, such as "nvmen1", does not count as
// numbered.
bool AllDigits(const std::string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// False when nothing follows `from`, so a bare "sd" is no disk name.
bool AllLetters(const std::string& s, size_t from) {
    if (from >= s.size()) return false;
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] < 'a' || s[i] > 'z') return false;
    return true;
}

// The kind of disk a name stands for (its driver's prefix), or "".
std::string Kind(const std::string& name) {
    // None of these prefixes begins another, so the order of the list does not affect the result.
    // Only the prefix is tested: "sda1" also yields "sd", and IsWholeDisk judges the rest of the
    // name.
    for (const char* kind : {"xvd", "sd", "hd", "vd", "nvme", "mmcblk"})
        if (StartsWith(name, kind)) return kind;
    return std::string();
}

// First line of a sysfs attribute without its trailing blanks. An unreadable attribute and an
// empty one both give "", which callers treat as "not there".
std::string ReadLine(const std::string& path) {
    const std::string text = ReadKernelFile(path, kSysfsAttributeBytes).value_or(std::string());
    // Without a newline find gives npos, and substr then keeps the whole text.
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// Writes the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Serves requests from two lists fixed at construction: a drive number is an index into disks_,
// and each volume's disk field refers to the same index, so the order of disks_ must not change.
// Disks or mounts that appear later are not seen by this object. Drive requests that need the
// device go through OpenDisk and close the descriptor before returning, so no handle is kept
// between calls.
class HostDrives : public DriveFacility {
public:
    HostDrives(std::vector<std::string> disks, std::vector<HostVolume> volumes)
        : disks_(std::move(disks)), volumes_(std::move(volumes)) {}

    bool DeviceNumber(int index, StorageNumber* out) override {
        if (!Name(index)) return false;
        *out = StorageNumber{7, uint32_t(index), 0};
        return true;
    }

    bool Geometry(int index, DriveGeometry* out) override {
        int fd = OpenDisk(index);
        if (fd < 0) return false;
        uint64_t bytes = 0;
        int sectorSize = 0;
        // BLKGETSIZE64 gives the size in bytes and BLKSSZGET the logical sector size; the sector
        // size must be positive because it becomes part of a divisor in GeometryOfSize.
        bool ok = Ioctl(fd, BLKGETSIZE64, &bytes) == 0 && Ioctl(fd, BLKSSZGET, &sectorSize) == 0 && sectorSize > 0;
        close(fd);
        // Name cannot return null here, since OpenDisk has already succeeded for this index.
        if (ok) *out = GeometryOfSize(bytes, uint32_t(sectorSize), ReadLine("/sys/block/" + *Name(index) + "/removable") == "1");
        return ok;
    }

    // Only looks the letter up and opens nothing, so the answer is never Denied.
    DriveOpen OpenVolume(char letter) override { return Volume(letter) ? DriveOpen::Ok : DriveOpen::Missing; }

    bool VolumeNumber(char letter, StorageNumber* out) override {
        const HostVolume* v = Volume(letter);
        if (!v) return false;
        *out = StorageNumber{7, v->disk, v->partition};
        return true;
    }

    // Answers from the list taken at construction, not from the current mount table.
    bool VolumeMounted(char letter) override { return Volume(letter) != nullptr; }

    bool FreeSpace(char letter, VolumeSpace* out) override {
        const HostVolume* v = Volume(letter);
        struct statvfs st;
        // statvfs works on the mount point's path, so free space needs no access to the disk's
        // device node.
        if (!v || statvfs(v->mountPoint.c_str(), &st) != 0 || st.f_frsize == 0) return false;
        *out = SpaceOfStatvfs(st.f_frsize, st.f_blocks, st.f_bavail);
        return true;
    }

    DriveOpen Open(int index) override {
        int fd = OpenDisk(index);
        // errno still comes from OpenDisk, which sets ENOENT itself for a drive number out of
        // range; such a number is therefore Missing and not Denied.
        if (fd < 0) return errno == EACCES || errno == EPERM ? DriveOpen::Denied : DriveOpen::Missing;
        close(fd);
        return DriveOpen::Ok;
    }

    bool Describe(int index, DriveDescription* out) override {
        const std::string* name = Name(index);
        if (!name) return false;
        std::string sys = "/sys/block/" + *name;
        char link[PATH_MAX];
        // The entry in /sys/block is a link whose target runs through the buses the disk hangs on.
        // readlink adds no terminator, so one byte is held back for the zero written below.
        ssize_t n = readlink(sys.c_str(), link, sizeof link - 1);
        if (n <= 0) return false;
        link[n] = 0;
        out->busType = BusTypeOfPath(*name, link);
        out->removable = ReadLine(sys + "/removable") == "1";
        out->vendor = ReadLine(sys + "/device/vendor");
        out->product = ReadLine(sys + "/device/model");
        out->revision = ReadLine(sys + "/device/rev");
        // SCSI disks publish "rev" and NVMe controllers "firmware_rev"; whichever exists is used,
        // and with neither the revision stays empty.
        if (out->revision.empty()) out->revision = ReadLine(sys + "/device/firmware_rev");
        out->serial = ReadLine(sys + "/device/serial");
        return true;
    }

    // Sends an ATA command wrapped in a SCSI pass-through and replaces *regs with the resulting
    // registers. When it returns false, *regs still holds the request. Any data is read from the
    // drive; size 0 selects the non-data form.
    bool AtaCommand(int index, AtaRegisters* regs, uint8_t* data, size_t size) override {
        if (!AtaCommandPasses(*regs) || size > 0x10000) return false;
        uint8_t cdb[16];
        SatCdb16(*regs, size > 0, cdb);
        uint8_t sense[32] = {};
        uint8_t status = 0;
        size_t got = 0;
        if (!SgIo(index, cdb, sizeof cdb, true, data, size, &got, &status, sense, sizeof sense)) return false;
        AtaRegisters back;
        // The sense data must be looked at before the status: a command sent with CK_COND returns
        // its registers together with a CHECK CONDITION status even when it succeeded.
        if (SatSenseRegisters(sense, sizeof sense, &back)) {
            *regs = back;
            return true;
        }
        // Without returned registers, a zero SCSI status is the only sign of success. The error
        // and status registers are then filled in to say so, and the others keep the request's
        // values.
        if (status != 0) return false;
        regs->r[0] = 0;
        regs->r[6] = 0x50;  // ready, seek complete
        return true;
    }

    // Reads one 512-byte block through the older IDE ioctls. Only IDENTIFY DEVICE (0xEC) and SMART
    // (0xB0) have a branch; another command that passes the filter still returns false, with
    // *returned untouched.
    bool SmartReceive(int index, const AtaRegisters& regs, uint8_t* data, size_t size, size_t* returned) override {
        if (!AtaCommandPasses(regs) || size < 512) return false;
        int fd = OpenDisk(index);
        if (fd < 0) return false;
        bool ok = false;
        if (regs.r[6] == 0xEC) {
            // The kernel writes the identity block straight into the caller's buffer, which is why
            // a size below 512 is refused above.
            ok = Ioctl(fd, HDIO_GET_IDENTITY, data) == 0;
        } else if (regs.r[6] == 0xB0) {
            // HDIO_DRIVE_CMD uses one buffer for both directions: the four command bytes come
            // first and the drive's data lands after them, hence the copy from args + 4.
            uint8_t args[4 + 512] = {};
            HdioDriveCmdArgs(regs, args);
            ok = Ioctl(fd, HDIO_DRIVE_CMD, args) == 0;
            if (ok) memcpy(data, args + 4, 512);
        }
        close(fd);
        if (ok) *returned = 512;
        return ok;
    }

    bool ScsiCommand(int index, const uint8_t* cdb, size_t cdbLength, bool dataIn, uint8_t* data, size_t size,
                     size_t* returned, uint8_t* status) override {
        AtaRegisters regs;
        // Accepts only a CDB that carries an ATA command, and that command must pass the same
        // filter as AtaCommand. The caller's CDB then goes out unchanged. Anything not marked as
        // data-in is refused, even with no data.
        if (AtaInCdb(cdb, cdbLength, &regs) == AtaCdb::None || !AtaCommandPasses(regs) || !dataIn) return false;
        uint8_t sense[32] = {};
        // The sense buffer stays local, so the caller learns of a CHECK CONDITION only through
        // *status.
        return SgIo(index, cdb, cdbLength, dataIn, data, size, returned, status, sense, sizeof sense);
    }

    // True means that the ioctl brought back a completion, not that the command succeeded; callers
    // must also look at *status.
    bool NvmeAdmin(int index, const uint32_t command[16], uint8_t* data, size_t size, uint32_t* status) override {
        if (!NvmeCommandPasses(command) || size == 0 || size > 0x10000) return false;
        int fd = OpenDisk(index);
        if (fd < 0) return false;
        alignas(8) uint8_t record[72];
        NvmeAdminRecord(command, reinterpret_cast<uintptr_t>(data), uint32_t(size), 10000, record);
        int r = Ioctl(fd, NVME_IOCTL_ADMIN_CMD, record);
        close(fd);
        // A negative result is a failure of the ioctl itself, while a positive one is the NVMe
        // status of a command that completed with an error.
        if (r < 0) return false;
        *status = uint32_t(r);  // the completion's status field, 0 on success
        return true;
    }

    bool ScsiPort(int, int*) override { return false; }
    bool PortExists(int) override { return false; }
    bool MiniportNvme(int, const uint32_t*, uint8_t*, size_t, uint32_t*) override { return false; }

    bool PowerState(int index, bool* working) override {
        const std::string* name = Name(index);
        if (!name) return false;
        // The kernel's runtime state is read first, from sysfs, so a suspended disk is reported
        // without opening its device node.
        if (ReadLine("/sys/block/" + *name + "/device/power/runtime_status") == "suspended") {
            *working = false;
            return true;
        }
        *working = true;
        // Working is the assumption from here on: a refused or failed command, or one that ends
        // with the error bit set, leaves it true.
        if (StartsWith(*name, "sd")) {
            // CHECK POWER MODE answers from the drive's state and never
            // spins it up; count 0 means standby.
            AtaRegisters regs;
            regs.r[5] = 0xA0;
            regs.r[6] = 0xE5;
            if (AtaCommand(index, &regs, nullptr, 0) && !(regs.r[6] & 0x01)) *working = regs.r[1] != 0x00;
        }
        return true;
    }

private:
    const std::string* Name(int index) const {
        return index >= 0 && size_t(index) < disks_.size() ? &disks_[size_t(index)] : nullptr;
    }

    // Returns a descriptor the caller must close, or -1 with errno set. O_NONBLOCK lets the open
    // go through without waiting on the device, and O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    int OpenDisk(int index) const {
        const std::string* name = Name(index);
        if (!name) {
            errno = ENOENT;
            return -1;
        }
        return open(("/dev/" + *name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }

    // Runs one CDB through SG_IO. True means it was carried to the device and answered; a SCSI
    // error status is still true and is left to the caller. On false, *status and *returned are
    // not written.
    bool SgIo(int index, const uint8_t* cdb, size_t cdbLength, bool dataIn, uint8_t* data, size_t size,
              size_t* returned, uint8_t* status, uint8_t* sense, size_t senseSize) const {
        int fd = OpenDisk(index);
        if (fd < 0) return false;
        sg_io_hdr_t io;
        memset(&io, 0, sizeof io);
        io.interface_id = 'S';
        io.cmd_len = uint8_t(cdbLength);
        io.cmdp = const_cast<uint8_t*>(cdb);
        // The direction must be NONE when there is no buffer, so size 0 overrides dataIn.
        io.dxfer_direction = size == 0 ? SG_DXFER_NONE : dataIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
        io.dxferp = data;
        io.dxfer_len = unsigned(size);
        io.sbp = sense;
        io.mx_sb_len = uint8_t(senseSize);
        // SG_IO counts its timeout in milliseconds, so this is ten seconds.
        io.timeout = 10000;
        int r = Ioctl(fd, SG_IO, &io);
        close(fd);
        // host_status reports trouble between the host and the device, in which case the SCSI
        // status carries no answer. Below, resid is what was not transferred: 512 bytes asked with
        // resid 112 returns 400, and a negative resid counts as 0.
        if (r < 0 || io.host_status != 0) return false;
        *status = io.status;
        *returned = size - size_t(std::max(0, io.resid));
        return true;
    }

    const HostVolume* Volume(char letter) const {
        for (const HostVolume& v : volumes_)
            if (v.letter == letter) return &v;
        return nullptr;
    }

    std::vector<std::string> disks_;
    std::vector<HostVolume> volumes_;
};

// Mount points escape space, tab, newline and backslash as \ooo.
std::string DecodeOctal(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // All three digits must be present, and the first is at most 3 so that the value fits a
        // byte; any other backslash is copied as it is.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
            s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            // \040 gives 0 << 6 | 4 << 3 | 0 = 32, a space. Decoded characters are not scanned
            // again, so \134040 becomes a backslash followed by the plain text 040.
            out.push_back(char((s[i + 1] - '0') << 6 | (s[i + 2] - '0') << 3 | (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace

bool IsWholeDisk(const std::string& name) {
    const std::string kind = Kind(name);
    const size_t n = name.size();
    if (kind == "sd" || kind == "hd" || kind == "vd" || kind == "xvd") return AllLetters(name, kind.size());
    if (kind == "nvme") {
        // nvme<ctrl>n<ns>; nvme<subsys>c<ctrl>n<ns> is a hidden multipath path.
        size_t at = name.find('n', 4);
        // "nvme0n1" has its 'n' at 5, with digits on both sides. "nvme0n1p1" fails on the 'p', and
        // "nvme0c0n1" fails because "0c0" is not all digits.
        return at != std::string::npos && AllDigits(name, 4, at) && AllDigits(name, at + 1, n);
    }
    if (kind == "mmcblk") return AllDigits(name, 6, n);  // not mmcblkNbootM, mmcblkNrpmb
    return false;
}

std::vector<std::string> OrderDisks(std::vector<std::string> names, size_t limit) {
    // The filter runs before the sort, so every name compared below has a kind. It also drops the
    // "." and ".." that readdir returns.
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& s) { return !IsWholeDisk(s); }),
                names.end());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string ka = Kind(a), kb = Kind(b);
        if (ka != kb) return ka < kb;
        // Comparing lengths first puts numbers in numeric order: nvme2n1 (7 characters) comes
        // before nvme10n1 (8), which plain text order would reverse.
        if (a.size() != b.size()) return a.size() < b.size();
        return a < b;
    });
    if (names.size() > limit) names.resize(limit);
    return names;
}

uint32_t BusTypeOfPath(const std::string& name, const std::string& devicePath) {
    // USB is tested first, so a disk whose path holds both "/usb" and a later pattern counts as
    // USB.
    if (devicePath.find("/usb") != std::string::npos) return 7;
    if (StartsWith(name, "nvme") || devicePath.find("/nvme/") != std::string::npos) return 17;
    if (devicePath.find("/ata") != std::string::npos) return 11;
    return 0;
}

// Only the low-order byte of each register pair is filled; the high-order bytes at 3, 5, 7, 9 and
// 11 stay 0, which suits 28-bit commands.
void SatCdb16(const AtaRegisters& regs, bool dataIn, uint8_t cdb[16]) {
    memset(cdb, 0, 16);
    cdb[0] = 0x85;
    if (dataIn) {
        cdb[1] = 4 << 1;  // protocol: PIO data-in
        cdb[2] = 0x0E;    // T_DIR from the device, BYT_BLOK, T_LENGTH in the count field
    } else {
        cdb[1] = 3 << 1;  // protocol: non-data
        cdb[2] = 0x20;    // CK_COND: return the registers
    }
    cdb[4] = regs.r[0];   // feature
    cdb[6] = regs.r[1];   // count
    cdb[8] = regs.r[2];   // LBA low
    cdb[10] = regs.r[3];  // LBA mid
    cdb[12] = regs.r[4];  // LBA high
    cdb[13] = regs.r[5];  // device
    cdb[14] = regs.r[6];  // command
}

bool SatSenseRegisters(const uint8_t* sense, size_t length, AtaRegisters* out) {
    if (length < 8 || (sense[0] & 0x7F) < 0x72) return false;
    // Byte 7 is the length of what follows the 8-byte header. It is capped by the buffer, so a
    // device claiming more than was supplied cannot push the walk past the end.
    size_t end = std::min(length, size_t(8) + sense[7]);
    // Each descriptor has a type byte, a length byte and that many more bytes. The step is at
    // least 2, so a zero length cannot stall the loop.
    for (size_t at = 8; at + 2 <= end; at += size_t(2) + sense[at + 1]) {
        // The wanted descriptor takes 14 bytes: with sense[7] = 14, end is 22 and a descriptor at
        // 8 just fits. A shorter one is passed over.
        if (sense[at] != 0x09 || at + 14 > end) continue;
        const uint8_t* d = sense + at;
        out->r[0] = d[3];   // error
        out->r[1] = d[5];   // count
        out->r[2] = d[7];   // LBA low
        out->r[3] = d[9];   // LBA mid
        out->r[4] = d[11];  // LBA high
        out->r[5] = d[12];  // device
        out->r[6] = d[13];  // status
        return true;
    }
    return false;
}

void HdioDriveCmdArgs(const AtaRegisters& regs, uint8_t args[4]) {
    args[0] = regs.r[6];  // command
    args[1] = regs.r[2];  // sector number
    args[2] = regs.r[0];  // feature
    args[3] = regs.r[1];  // sector count
}

// Entries 4 to 9 of the command, where NVMe keeps its metadata and data pointers, are not copied;
// the kernel builds its own from the address and length given here.
void NvmeAdminRecord(const uint32_t command[16], uint64_t dataAddress, uint32_t dataLength, uint32_t timeoutMs,
                     uint8_t out[72]) {
    memset(out, 0, 72);
    out[0] = uint8_t(command[0]);  // opcode; flags and command id stay 0
    PutLe32(out + 4, command[1]);  // namespace
    PutLe32(out + 8, command[2]);
    PutLe32(out + 12, command[3]);
    PutLe32(out + 24, uint32_t(dataAddress));
    PutLe32(out + 28, uint32_t(dataAddress >> 32));
    PutLe32(out + 36, dataLength);
    // Entries 10 to 15 land at offsets 40 to 60, just before the timeout at 64.
    for (int i = 0; i < 6; ++i) PutLe32(out + 40 + 4 * i, command[10 + i]);
    PutLe32(out + 64, timeoutMs);
}

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
    std::vector<MountEntry> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional fields] - type source super-options
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        // Optional fields vary in number, so the "-" is searched for, starting after the six fixed
        // fields. The min keeps the start within the list for short lines, which the next check
        // drops.
        auto dash = std::find(w.begin() + std::min<long>(6, long(w.size())), w.end(), "-");
        // At least three words must remain from the dash on, because dash[1] and dash[2] are read
        // below.
        if (w.size() < 6 || dash == w.end() || w.end() - dash < 3) continue;
        // Paths are decoded only after the split into words, since a decoded space would otherwise
        // break a field in two. In "36 25 8:1 / /my\040disk rw shared:1 - ext4 /dev/sda1 rw" the
        // device is 8:1 and the mount point "/my disk".
        out.push_back({w[2], DecodeOctal(w[3]), DecodeOctal(w[4]), dash[1], DecodeOctal(dash[2])});
    }
    return out;
}

std::vector<HostVolume> AssignVolumeLetters(const std::vector<MountEntry>& mounts, const BlockDeviceLookup& lookup) {
    std::vector<HostVolume> out;
    std::vector<std::string> devices;
    for (const MountEntry& m : mounts) {
        // 'y' - 'c' + 1 is 23 letters; mounts after that get none.
        if (out.size() == size_t('y' - 'c' + 1)) break;
        if (m.device.rfind("0:", 0) == 0) continue;  // major 0: no block device behind it
        if (std::find(devices.begin(), devices.end(), m.device) != devices.end()) continue;
        HostVolume v;
        if (!lookup(m.device, &v.disk, &v.partition)) continue;
        devices.push_back(m.device);
        // The letter follows from the volumes already accepted, so skipped mounts leave no gap:
        // devices 0:22, 8:2, 8:2, 8:1 give c to 8:2 and d to 8:1 if the lookup knows both.
        v.letter = char('c' + out.size());
        v.mountPoint = m.mountPoint;
        out.push_back(v);
    }
    return out;
}

VolumeSpace SpaceOfStatvfs(uint64_t fragmentSize, uint64_t blocks, uint64_t available) {
    VolumeSpace s;
    uint64_t sector = fragmentSize % 512 == 0 ? 512 : fragmentSize;
    uint64_t perCluster = fragmentSize / sector;
    // A 4096-byte fragment starts as 8 sectors of 512. With 2^33 blocks the loop runs twice,
    // giving 32 sectors per cluster and 2^31 clusters. Odd counts round down, and the bound on
    // perCluster keeps the doubled value within 32 bits.
    while ((blocks > 0xFFFFFFFFull || available > 0xFFFFFFFFull) && perCluster <= 0x7FFFFFFFull) {
        perCluster *= 2;
        blocks /= 2;
        available /= 2;
    }
    s.bytesPerSector = uint32_t(std::min<uint64_t>(sector, 0xFFFFFFFFull));
    s.sectorsPerCluster = uint32_t(perCluster);
    // The cap matters only if the loop stopped at its cluster bound with a count still too large.
    s.totalClusters = uint32_t(std::min<uint64_t>(blocks, 0xFFFFFFFFull));
    s.freeClusters = uint32_t(std::min<uint64_t>(available, 0xFFFFFFFFull));
    return s;
}

DriveGeometry GeometryOfSize(uint64_t bytes, uint32_t sectorSize, bool removable) {
    DriveGeometry g;
    g.tracksPerCylinder = 255;
    g.sectorsPerTrack = 63;
    g.bytesPerSector = sectorSize;
    // The remainder is dropped, so the fields multiplied together may fall short of the disk:
    // 500107862016 bytes / (255 * 63 * 512) gives 60801 cylinders. The 64-bit product keeps large
    // sector sizes from overflowing.
    g.cylinders = sectorSize ? int64_t(bytes / (uint64_t(255) * 63 * sectorSize)) : 0;
    g.mediaType = removable ? 11 : 12;
    return g;
}

namespace {

// The drive number and partition of a block device by /sys/dev/block: a
// partition's directory lies inside its disk's and holds "partition".
bool LookupBlockDevice(const std::vector<std::string>& disks, const std::string& device, uint32_t* disk,
                       uint32_t* partition) {
    char resolved[PATH_MAX];
    // /sys/dev/block/8:1 is a link; only its resolved path shows the directory nesting that the
    // steps below rely on.
    if (!realpath(("/sys/dev/block/" + device).c_str(), resolved)) return false;
    std::string path = resolved;
    std::string part = ReadLine(path + "/partition");
    *partition = 0;
    if (!part.empty()) {
        *partition = uint32_t(strtoul(part.c_str(), nullptr, 10));
        // Dropping the last component turns ".../sda/sda1" into ".../sda", so the name taken next
        // is the disk's.
        path = path.substr(0, path.rfind('/'));
    }
    std::string name = path.substr(path.rfind('/') + 1);
    auto it = std::find(disks.begin(), disks.end(), name);
    // Devices such as device-mapper volumes resolve to names that are not in the list and end
    // here, so they get no letter.
    if (it == disks.end()) return false;
    *disk = uint32_t(it - disks.begin());
    return true;
}

}  // namespace

std::unique_ptr<DriveFacility> MakeDrives() {
    std::vector<std::string> names;
    if (DIR* d = opendir("/sys/block")) {
        while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
        closedir(d);
    }
    // The limit of 56 gives drive numbers 0 to 55. If /sys/block cannot be opened the list is
    // empty, and no drive or volume is reported.
    std::vector<std::string> disks = OrderDisks(std::move(names), 56);
    const std::string text = ReadKernelFile("/proc/self/mountinfo", kProcTextBytes).value_or(std::string());
    std::vector<HostVolume> volumes = AssignVolumeLetters(
        ParseMountInfo(text), [&](const std::string& device, uint32_t* disk, uint32_t* partition) {
            return LookupBlockDevice(disks, device, disk, partition);
        });
    // disks may be moved only now, because the lookup above refers to it while letters are
    // assigned.
    return std::make_unique<HostDrives>(std::move(disks), std::move(volumes));
}

}  // namespace machine::host
