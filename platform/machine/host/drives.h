// Host drives: the whole disks of /sys/block reached through SG_IO, the
// IDE ioctls and the NVMe admin ioctl. The translations between the
// facility's requests and the kernel's records are pure functions over
// bytes, laid out as the public T10 SAT and NVMe specifications define them.
#pragma once

#include <cstdint>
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

}  // namespace machine::host
