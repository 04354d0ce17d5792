// Host drives: the whole disks of /sys/block reached through SG_IO, the
// IDE ioctls and the NVMe admin ioctl. The translations between the
// facility's requests and the kernel's records are pure functions over
// bytes, laid out as the public T10 SAT and NVMe specifications define them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace machine::host {

// A /sys/block name that is a whole disk the program may list (sd, nvme
// namespaces, hd, vd, mmcblk, xvd); partitions, loop, ram, zram, dm, md,
// sr, nbd, NVMe multipath paths and eMMC boot areas are not.
bool IsWholeDisk(const std::string& name);
// Whole disks in name order, a shorter name before a longer one of the same
// kind (sdz before sdaa); at most `limit` of them.
std::vector<std::string> OrderDisks(std::vector<std::string> names, size_t limit);
// The storage stack's bus code by the device's sysfs path: USB 7, NVMe 17,
// ATA (libata) 11, anything else 0.
uint32_t BusTypeOfPath(const std::string& name, const std::string& devicePath);

// ATA PASS-THROUGH(16): PIO data-in with the transfer length in the count
// field and counted in blocks, or non-data with the registers asked back
// (CK_COND) for a command without data.
void SatCdb16(const AtaRegisters& regs, bool dataIn, uint8_t cdb[16]);
// The registers of the ATA Status Return descriptor (09h) of descriptor
// sense data (72h/73h); false when the sense holds none.
bool SatSenseRegisters(const uint8_t* sense, size_t length, AtaRegisters* out);
// The four bytes of HDIO_DRIVE_CMD: command, sector number, feature,
// sector count (the kernel supplies the SMART signature itself).
void HdioDriveCmdArgs(const AtaRegisters& regs, uint8_t args[4]);
// struct nvme_admin_cmd (72 bytes): opcode 0, flags 1, nsid 4, cdw2 8,
// cdw3 12, metadata 16, addr 24, metadata_len 32, data_len 36,
// cdw10-cdw15 40-60, timeout_ms 64, result 68.
void NvmeAdminRecord(const uint32_t command[16], uint64_t dataAddress, uint32_t dataLength, uint32_t timeoutMs,
                     uint8_t out[72]);

// One line of /proc/self/mountinfo (proc(5)): the device's "major:minor",
// the root within its file system, the mount point (octal escapes
// decoded), the file-system type and the source.
struct MountEntry {
    std::string device, root, mountPoint, fsType, source;
};
std::vector<MountEntry> ParseMountInfo(const std::string& text);

// A volume letter given to a mounted block device.
struct HostVolume {
    char letter = 0;
    std::string mountPoint;
    uint32_t disk = 0, partition = 0;  // the drive number and partition (0 the whole disk)
};
// Finds the disk (drive number) and partition of a "major:minor"; false
// when the device is none of the drives.
using BlockDeviceLookup = std::function<bool(const std::string& device, uint32_t* disk, uint32_t* partition)>;
// Letters c to y, one per block device that is a drive or a partition of
// one, in mount order; later mounts of the same device (bind mounts) keep
// the first one's letter and mount point.
std::vector<HostVolume> AssignVolumeLetters(const std::vector<MountEntry>& mounts, const BlockDeviceLookup& lookup);

// statvfs's fragment size, block count and blocks available to the user as
// clusters: 512-byte sectors when the fragment is a multiple of 512, and
// clusters doubled until both counts fit 32 bits.
VolumeSpace SpaceOfStatvfs(uint64_t fragmentSize, uint64_t blocks, uint64_t available);
// A disk of `bytes` in sectors of `sectorSize`, as 255 heads of 63 sectors.
DriveGeometry GeometryOfSize(uint64_t bytes, uint32_t sectorSize, bool removable);

}  // namespace machine::host
