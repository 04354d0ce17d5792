// The host's device requests where this machine has no such device: in a
// private mount namespace the kernel's files name an SMBus adapter, a SATA
// disk and an NVMe disk, their device nodes are plain files, and the ioctl
// seam answers each request the way the kernel's driver would, from public
// dumps (an SPD image, a drive's IDENTIFY and SMART pages). What the
// reporter's layers make of the answers is compared with the public
// decoders' reading of the same dumps.
#include <gtest/gtest.h>

#include <linux/fs.h>
#include <linux/hdreg.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/host/ioctl.h"
#include "platform/machine/host/smbus.h"
#include "platform/machine/machine.h"
#include "platform/machine/sim/drives.h"
#include "platform/win32/services.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"
#include "sdk/storage/storage_interface.h"
#include "tests/support/kernel_namespace.h"
#include "tests/support/profile_dir.h"

namespace {

using testsupport::Answers;
using testsupport::KernelTree;

// Runs the real host facilities against ioctl answers served from memory. A test lays sysfs and
// device files in a private namespace, fills a Devices, and installs Serve through ServedDevices
// before it builds the host. Serve finds the device from the descriptor's path, passes the request
// to the I2C, SCSI or NVMe handler, and logs it. The child writes its findings as strings into
// Answers, and the parent compares them after InKernelNamespace returns. The skip macro returns
// from the function that uses it, so it belongs directly in a test body.
#define SKIP_WITHOUT_NAMESPACE()                                           \
    do {                                                                   \
        const std::string why = testsupport::KernelNamespaceUnavailable(); \
        if (!why.empty()) GTEST_SKIP() << why;                             \
    } while (0)

// What the stand-in kernel drivers answer, and every request they were
// asked, one line each. Lives in the child alone.
struct Devices {
    std::vector<uint8_t> spd;            // slave 0x50 of /dev/i2c-0
    machine::sim::SkBlob disk;           // /dev/sda
    // Must hold 4096 bytes before an Identify is served, because ServeNvme copies that many
    // without looking at the size.
    std::vector<uint8_t> nvmeIdentify;   // /dev/nvme0n1, Identify Controller
    uint64_t diskBytes = 500107862016ull;
    // Kept by device path and not by descriptor, so an address stays set when the same node is
    // opened again.
    std::map<std::string, long> slave;   // i2c device -> address set
    std::vector<std::string> log;
    std::vector<std::string> faults;     // requests built wrongly
};
// The ioctl replacement is a plain function with no context argument, so it reaches its state
// through this pointer. ServedDevices sets and clears it.
Devices* g_devices = nullptr;

// Asks /proc which file the descriptor has open, so routing works for descriptors that the host
// code opened itself. Failure gives an empty string, which matches no device in Serve.
std::string DeviceOf(int fd) {
    char link[64], target[256];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink does not terminate its result, so one byte is held back for the zero written below.
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return "";
    target[n] = 0;
    return target;
}

// Pads to two digits but does not cut: 5 gives 05 and 0x100 gives 100. The expected log lines
// depend on this form.
std::string Hex(unsigned v) {
    char s[16];
    snprintf(s, sizeof s, "%02X", v);
    return s;
}

// Fails the way ioctl does, with -1 returned and the reason in errno.
int Fail(int error) {
    errno = error;
    return -1;
}

// Follows the kernel's two-step protocol: I2C_SLAVE stores the address, and later I2C_SMBUS
// requests on that device use it. Only slave 0x50 on /dev/i2c-0 answers.
int ServeI2c(const std::string& dev, unsigned long request, void* argument) {
    Devices& d = *g_devices;
    if (request == I2C_SLAVE) {
        // I2C_SLAVE carries the address in the argument itself; it is not a pointer to be
        // followed.
        d.slave[dev] = long(reinterpret_cast<uintptr_t>(argument));
        d.log.push_back(dev + " slave " + Hex(unsigned(d.slave[dev])));
        return 0;
    }
    if (request != I2C_SMBUS) return Fail(ENOTTY);
    auto* args = static_cast<i2c_smbus_ioctl_data*>(argument);
    // Without an earlier I2C_SLAVE the address is -1, which can never equal 0x50, so the transfer
    // ends as unacknowledged. Looking up with count first avoids creating an entry of 0.
    const long slave = d.slave.count(dev) ? d.slave[dev] : -1;
    // Logged before any check, so a refused transfer still leaves a trace. A byte read of register
    // 0 appears as "/dev/i2c-0 read 2 00", where 2 is I2C_SMBUS_BYTE_DATA.
    d.log.push_back(dev + (args->read_write == I2C_SMBUS_READ ? " read " : " write ") + std::to_string(args->size) +
                    " " + Hex(args->command));
    if (dev != "/dev/i2c-0" || slave != 0x50) return Fail(ENXIO);  // no acknowledge
    if (args->read_write != I2C_SMBUS_READ) return Fail(EIO);
    // A quick command transfers no data, so a data pointer here means the request was built
    // wrongly.
    if (args->size == I2C_SMBUS_QUICK) return args->data ? Fail(EINVAL) : 0;
    if (!args->data) return Fail(EINVAL);
    const size_t at = args->command;
    if (args->size == I2C_SMBUS_BYTE_DATA) {
        args->data->byte = at < d.spd.size() ? d.spd[at] : 0xFF;
        return 0;
    }
    if (args->size == I2C_SMBUS_WORD_DATA) {
        // The register at command is the low byte and the next one the high byte: 92 13 in the
        // image gives 0x1392. Bytes past the end of the image read as 0xFF.
        args->data->word = uint16_t((at < d.spd.size() ? d.spd[at] : 0xFF) |
                                    (at + 1 < d.spd.size() ? d.spd[at + 1] : 0xFF) << 8);
        return 0;
    }
    return Fail(EINVAL);
}

// ATA PASS-THROUGH(16), and the 12-byte form a USB bridge takes, as libata
// and the SAT layer translate them: data-in commands fill the buffer,
// non-data ones with CK_COND answer the registers in descriptor sense data.
int ServeSgIo(sg_io_hdr_t* io) {
    Devices& d = *g_devices;
    if (io->interface_id != 'S' || !io->cmdp) return Fail(EINVAL);
    const uint8_t* cdb = io->cmdp;
    // The opcode and the command length must agree: 0xA1 with 12 bytes, or 0x85 with 16.
    const bool twelve = io->cmd_len == 12 && cdb[0] == 0xA1;
    if (!twelve && (io->cmd_len != 16 || cdb[0] != 0x85)) return Fail(EINVAL);
    // The protocol sits in bits 1 to 4, so byte 0x08 means 4. The two forms place the registers
    // differently: feature and command are bytes 3 and 9 in the short one, 4 and 14 in the long
    // one.
    const uint8_t protocol = uint8_t(cdb[1] >> 1 & 0x0F), feature = twelve ? cdb[3] : cdb[4],
                  command = twelve ? cdb[9] : cdb[14];
    d.log.push_back(std::string(twelve ? "sda SG_IO ATA(12) " : "sda SG_IO ATA ") + Hex(command) + " feature " +
                    Hex(feature) + " protocol " + Hex(protocol));
    io->status = 0;
    io->host_status = 0;
    io->resid = 0;
    if (protocol == 4) {  // PIO data-in
        // 0x0E says the transfer comes from the device and its length is counted in blocks by the
        // sector count field. A mismatch is noted in faults and not refused, so the test reports
        // it by name.
        if (io->dxfer_direction != SG_DXFER_FROM_DEV || io->dxfer_len != 512 || cdb[2] != 0x0E)
            d.faults.push_back("data-in request " + Hex(command) + " built wrongly");
        // 0xEC is IDENTIFY DEVICE; 0xB0 is SMART, where feature 0xD0 asks for the data and 0xD1
        // for the thresholds. Other commands end as aborted.
        const std::vector<uint8_t>* page = command == 0xEC ? &d.disk.identify
                                           : command == 0xB0 && feature == 0xD0 ? &d.disk.smartData
                                           : command == 0xB0 && feature == 0xD1 ? &d.disk.smartThresholds
                                                                                 : nullptr;
        if (!page || page->size() < 512) {
            io->status = 0x02;  // CHECK CONDITION: aborted
            // The ioctl itself succeeds; the drive's refusal travels in io->status, so callers
            // have to look at both.
            return 0;
        }
        memcpy(io->dxferp, page->data(), 512);
        return 0;
    }
    // A non-data command must set CK_COND, bit 0x20. The register values it returns arrive only
    // through the sense data that this bit asks for.
    if (protocol != 3 || io->dxfer_direction != SG_DXFER_NONE || !(cdb[2] & 0x20)) {
        d.faults.push_back("non-data request " + Hex(command) + " built wrongly");
        return Fail(EINVAL);
    }
    // Descriptor-format sense (0x72) with key 1 and code 00/1D, meaning ATA pass-through
    // information is available. The 8-byte header announces 14 more bytes, 22 in all, and they
    // form the ATA status return descriptor 0x09.
    uint8_t sense[22] = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14, 0x09, 0x0C};
    // Within the descriptor, r[5] is the sector count, r[9] and r[11] are the middle and high LBA
    // bytes, and r[13] is the status.
    uint8_t* r = sense + 8;
    r[13] = 0x50;  // status: ready, seek complete
    if (command == 0xE5) r[5] = 0xFF;  // CHECK POWER MODE: active
    if (command == 0xB0 && feature == 0xDA) r[9] = 0x4F, r[11] = 0xC2;  // SMART RETURN STATUS: good
    // Cut to the caller's sense buffer, with sb_len_wr reporting how much of it was filled.
    memcpy(io->sbp, sense, std::min<size_t>(sizeof sense, io->mx_sb_len));
    io->sb_len_wr = uint8_t(std::min<size_t>(sizeof sense, io->mx_sb_len));
    // CHECK CONDITION goes with a successful command here, since that is how CK_COND hands the
    // registers back. The caller must read the sense data before calling it a failure.
    io->status = 0x02;
    return 0;
}

// The top byte is widened before the shift because 0x80 or more shifted by 24 would overflow a
// signed int. Bytes 00 10 00 00 give 4096.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

int ServeNvme(void* argument) {
    Devices& d = *g_devices;
    // The record is read at the fixed offsets of the kernel's admin command structure: opcode at
    // 0, data address at 24, data length at 36, dword 10 at 40 and the timeout at 64.
    const auto* record = static_cast<const uint8_t*>(argument);
    const uint32_t length = Le32(record + 36), cns = Le32(record + 40);
    const uint64_t address = Le32(record + 24) | uint64_t(Le32(record + 28)) << 32;
    d.log.push_back("nvme0n1 admin " + Hex(record[0]) + " cns " + Hex(cns) + " length " + std::to_string(length) +
                    " timeout " + std::to_string(Le32(record + 64)));
    // A positive result is the controller's own status, unlike -1 with errno for a failed ioctl.
    // 0x4000 is the do-not-retry bit and 2 the status code.
    if (record[0] != 0x06 || cns != 1 || length < 4096 || !address) return 0x4002;  // invalid field
    memcpy(reinterpret_cast<void*>(uintptr_t(address)), d.nvmeIdentify.data(), 4096);
    return 0;
}

// I2C paths are matched by prefix so that every adapter node reaches ServeI2c, which decides who
// answers. Disk nodes are matched by full name.
int Serve(int fd, unsigned long request, void* argument) {
    const std::string dev = DeviceOf(fd);
    if (dev.rfind("/dev/i2c-", 0) == 0) return ServeI2c(dev, request, argument);
    Devices& d = *g_devices;
    if (dev == "/dev/sda" || dev == "/dev/nvme0n1") {
        // The comma expression stores the answer and then returns 0. These two size queries are
        // not logged, so they do not show up in the expected logs.
        if (request == BLKGETSIZE64) return *static_cast<uint64_t*>(argument) = d.diskBytes, 0;
        if (request == BLKSSZGET) return *static_cast<int*>(argument) = 512, 0;
    }
    if (dev == "/dev/sda") {
        if (request == SG_IO) return ServeSgIo(static_cast<sg_io_hdr_t*>(argument));
        if (request == HDIO_GET_IDENTITY) {
            d.log.push_back("sda HDIO_GET_IDENTITY");
            memcpy(argument, d.disk.identify.data(), 512);
            return 0;
        }
        // The caller's buffer starts with four bytes, command at 0 and feature at 2, and the page
        // is returned behind them from byte 4. It therefore needs room for 516 bytes.
        if (request == HDIO_DRIVE_CMD) {
            auto* args = static_cast<uint8_t*>(argument);
            d.log.push_back("sda HDIO_DRIVE_CMD " + Hex(args[0]) + " feature " + Hex(args[2]));
            // Only SMART READ DATA is answered on this path, and it is logged above even when it
            // fails.
            if (args[0] != 0xB0 || args[2] != 0xD0 || d.disk.smartData.size() < 512) return Fail(EIO);
            memcpy(args + 4, d.disk.smartData.data(), 512);
            return 0;
        }
    }
    if (dev == "/dev/nvme0n1" && request == NVME_IOCTL_ADMIN_CMD) return ServeNvme(argument);
    // A request nobody expected is left in the log, where a test that compares the whole log will
    // see it.
    d.log.push_back(dev + " unknown request");
    return Fail(ENOTTY);
}

// Puts the stand-in drivers in ::ioctl's place for the child's life.
class ServedDevices {
public:
    // The Devices object must outlive this one, as only its address is kept. It is set before the
    // handler goes in, and the destructor removes the handler before clearing it, so Serve does
    // not meet a null pointer.
    explicit ServedDevices(Devices* d) {
        g_devices = d;
        machine::host::ReplaceIoctl(Serve);
    }
    ~ServedDevices() {
        machine::host::ReplaceIoctl(nullptr);
        g_devices = nullptr;
    }
};

// Every line ends in a newline and an empty list gives an empty string, which is what the tests
// compare against when nothing was logged.
std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The kernel's SMBus adapters by name: two SMBus controllers and a display
// bus that is none.
void LayAdapters(const KernelTree& tree) {
    // The hexadecimal number at the end of an SMBus adapter's name is its I/O base, and the test
    // expects controllers to be found by it. Device numbers skip 2, so the adapter at 0b00 is
    // i2c-3 but the second SMBus, bus 1.
    tree.Write("/sys/class/i2c-adapter/i2c-0/name", "SMBus I801 adapter at f040\n");
    tree.Write("/sys/class/i2c-adapter/i2c-1/name", "i915 gmbus dpc\n");
    tree.Write("/sys/class/i2c-adapter/i2c-3/name", "SMBus PIIX4 adapter port 0 at 0b00\n");
    for (const char* n : {"/dev/i2c-0", "/dev/i2c-1", "/dev/i2c-3"}) tree.Write(n, "");
}

// An SPD image at 0x50 of the I801 adapter: read byte by byte and word by
// word through the facility and through the driver's ICH read, which the
// controller's I/O base sends to that adapter.
TEST(HostSmbusRequests, SpdBytesThroughTheAdapterOfTheController) {
    SKIP_WITHOUT_NAMESPACE();
    const std::string spd = testsupport::TestDataBytes("spd/memtest86plus_DDR3-M378B5173DB0-CK0.bin");
    // A shorter image would shrink the 256-byte comparisons at the end, so it is rejected here.
    ASSERT_GE(spd.size(), 256u);
    Answers a;
    std::string error;
    ASSERT_TRUE(testsupport::InKernelNamespace(
        [&](const KernelTree& tree, Answers& out) {
            LayAdapters(tree);
            Devices devices;
            devices.spd = Bytes(spd);
            // Installed before the host is made, so that requests the host sends are answered from
            // the start.
            ServedDevices served(&devices);
            auto host = machine::MakeHost();
            host->env.isRoot = true;
            host->env.tempDir = tree.TempDir();
            machine::SmbusFacility& smbus = *host->smbus;
            out["buses"] = std::to_string(smbus.BusCount());
            // The lookup by I/O base is a separate interface on the same object, hence the cast.
            auto* map = dynamic_cast<machine::SmbusControllerMap*>(&smbus);
            out["f040"] = std::to_string(map->BusForController(0xF040));
            out["0b00"] = std::to_string(map->BusForController(0x0B00));
            out["1234"] = std::to_string(map->BusForController(0x1234));
            std::string bytes, words;
            for (uint32_t i = 0; i < 256; ++i) {
                uint32_t v = 0;
                // A failed transfer adds nothing, so a single miss shortens the string and the
                // comparison with the image fails.
                if (smbus.Transfer(0, 0x50, true, uint8_t(i), 1, &v)) bytes += char(v);
            }
            for (uint32_t i = 0; i < 256; i += 2) {
                uint32_t v = 0;
                // Splits the word low byte first, so the joined words must equal the image just as
                // the single bytes do.
                if (smbus.Transfer(0, 0x50, true, uint8_t(i), 2, &v)) words += char(v) + std::string(1, char(v >> 8));
            }
            out["bytes"] = bytes;
            out["words"] = words;
            uint32_t v = 0;
            out["quick"] = smbus.Transfer(0, 0x50, true, 0, 0, &v) ? "ack" : "none";
            out["absent"] = smbus.Transfer(0, 0x51, true, 0, 1, &v) ? "ack" : "none";
            // Bus 1 is i2c-3, where ServeI2c acknowledges no address.
            out["other bus"] = smbus.Transfer(1, 0x50, true, 0, 1, &v) ? "ack" : "none";
            // Cleared so that the write log covers the write attempt alone.
            devices.log.clear();
            v = 0x12;
            out["write"] = smbus.Transfer(0, 0x50, false, 0x10, 1, &v) ? "written" : "refused";
            out["write log"] = Join(devices.log);
            out["block"] = smbus.Transfer(0, 0x50, true, 0, 32, &v) ? "read" : "refused";

            // Ownership passes to the global machine, yet the smbus reference stays valid because
            // the object does not move. The driver started below works on this machine.
            machine::SetCurrent(std::move(host));
            win32::testing::ResetServices();
            std::string startError;
            CKMDriver* driver = testsupport::StartDriver(tree.TempDir() + "/", &startError);
            // The parent's assertions run on Answers, so a driver that does not start leaves the
            // child's body as an exception.
            if (!driver) throw std::runtime_error(startError);
            // Drops whatever starting the driver sent, so the ICH log begins with the eight reads.
            devices.log.clear();
            std::string ich;
            for (DWORD i = 0; i < 8; ++i) {
                BYTE b = 0;
                // A return of 1 means success; only then is the byte kept, so a failure shortens
                // the result.
                if (driver->SMBusICHReadByte(0xF040, 0x50, i, 0x1E, &b) == 1) ich += char(b);
            }
            BYTE b = 0;
            out["ich absent"] = std::to_string(driver->SMBusICHReadByte(0xF040, 0x52, 0, 0x1E, &b));
            out["ich"] = ich;
            out["ich log"] = Join(devices.log);
            // The driver is stopped while its machine is still current; the machine goes last.
            testsupport::StopDriver(driver);
            win32::testing::ResetServices();
            machine::SetCurrent(nullptr);
        },
        &a, &error))
        << error;
    EXPECT_EQ(a["buses"], "2") << "the display bus is no SMBus";
    EXPECT_EQ(a["f040"], "0");
    EXPECT_EQ(a["0b00"], "1");
    EXPECT_EQ(a["1234"], "-1");
    EXPECT_EQ(a["bytes"], spd.substr(0, 256));
    EXPECT_EQ(a["words"], spd.substr(0, 256));
    EXPECT_EQ(a["quick"], "ack");
    EXPECT_EQ(a["absent"], "none");
    EXPECT_EQ(a["other bus"], "none");
    // The refusal is checked only where the host forbids raw writes. An empty write log shows that
    // the request was stopped before ioctl, because ServeI2c logs a write even when it fails it.
    if (!machine::MakeHost()->rawWritesAllowed) {
        EXPECT_EQ(a["write"], "refused");
        EXPECT_EQ(a["write log"], "") << "a refused write reaches no device";
    }
    EXPECT_EQ(a["block"], "refused");
    EXPECT_EQ(a["ich"], spd.substr(0, 8));
    EXPECT_NE(a["ich absent"], "1");
    std::string expectedLog;
    // Each byte read must select the slave again and then send one byte request with the register
    // as the command: "slave 50", then "read 2 00" up to "read 2 07".
    for (int i = 0; i < 8; ++i) expectedLog += "/dev/i2c-0 slave 50\n/dev/i2c-0 read 2 0" + std::to_string(i) + "\n";
    // Only the beginning is compared because the read of absent slave 0x52 comes later in the same
    // log.
    EXPECT_EQ(a["ich log"].substr(0, expectedLog.size()), expectedLog);
}

// The kernel's files of a SATA disk behind libata and of an NVMe
// namespace, their nodes plain files.
void LayDisks(const KernelTree& tree, const std::string& model) {
    // The tree copies sysfs's shape, with the disk below its controller's PCI path and /sys/block
    // holding links into it.
    const std::string scsi = "/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
    tree.Write(scsi + "/vendor", "ATA     \n");
    // The SCSI product field has 16 characters, so a longer model is cut here as the kernel would
    // show it.
    tree.Write(scsi + "/model", model.substr(0, 16) + "\n");
    tree.Write(scsi + "/rev", "0001\n");
    tree.Write(scsi + "/block/sda/removable", "0\n");
    // Resolved from block/sda: three steps up is target0:0:0, and the last part comes back down to
    // the SCSI device holding vendor and model.
    tree.Link(scsi + "/block/sda/device", "../../../0:0:0:0");
    tree.Link("/sys/block/sda", "../devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda");
    const std::string nvme = "/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
    tree.Write(nvme + "/model", "KELO NVME DISK\n");
    tree.Write(nvme + "/firmware_rev", "1.0\n");
    tree.Write(nvme + "/nvme0n1/removable", "0\n");
    tree.Link(nvme + "/nvme0n1/device", "..");
    tree.Link("/sys/block/nvme0n1", "../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1");
    // A partition link and a loop device are decoys; the test expects neither to be numbered as a
    // drive.
    tree.Link("/sys/block/sda1", "../devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1");
    tree.Write("/sys/block/loop0/removable", "0\n");
    for (const char* n : {"/dev/sda", "/dev/nvme0n1"}) tree.Write(n, "");
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    // A string of nothing but blanks is already empty after the loop above, so the search finds
    // nothing and the result is empty.
    const size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b);
}

// "Model Number:", "Serial Number:" and "Firmware Revision:" as hdparm
// printed them for the same IDENTIFY page.
std::map<std::string, std::string> Hdparm(const std::string& relative) {
    std::map<std::string, std::string> out;
    std::istringstream lines(testsupport::TestDataBytes(relative));
    for (std::string line; std::getline(lines, line);)
        for (const char* key : {"Model Number:", "Serial Number:", "Firmware Revision:"}) {
            const size_t at = line.find(key);
            // The first line with a key wins, and the value is the trimmed rest of that line. A
            // missing key stays out of the map, which the test catches by its size.
            if (at != std::string::npos && !out.count(key)) out[key] = Trim(line.substr(at + strlen(key)));
        }
    return out;
}

std::vector<uint8_t> NvmeIdentify() {
    std::vector<uint8_t> page(4096, 0);
    // Identify strings have a fixed width, are padded with spaces and carry no terminator; text
    // longer than the field is cut.
    auto put = [&](size_t at, size_t width, const std::string& text) {
        memset(&page[at], ' ', width);
        memcpy(&page[at], text.data(), std::min(width, text.size()));
    };
    // Stored low byte first, so these two bytes read as 0x144D.
    page[0] = 0x4D, page[1] = 0x14;  // PCI vendor id
    put(4, 20, "S4EWNF0M123456");
    put(24, 40, "KELO NVME DISK");
    put(64, 8, "1.0");
    return page;
}

// A public drive's IDENTIFY and SMART pages behind SG_IO: the storage
// interface on the host machine finds the disk and reads its identity as
// hdparm decoded the same page; the NVMe namespace answers its admin
// command; every request is built as the kernel's interfaces define it.
TEST(HostDriveRequests, DisksIdentifyAsHdparmReadsTheirPages) {
    SKIP_WITHOUT_NAMESPACE();
    const std::string name = "SAMSUNG_HD501LJ--CR100-12";
    machine::sim::SkBlob disk;
    ASSERT_TRUE(machine::sim::ParseSkBlob(Bytes(testsupport::TestDataBytes("drives/" + name + ".skblob")), &disk));
    const auto hdparm = Hdparm("drives/" + name + ".hdparm.txt");
    // All three values are needed, since the lookups with at() below would throw on a missing one.
    ASSERT_EQ(hdparm.size(), 3u);
    Answers a;
    std::string error;
    ASSERT_TRUE(testsupport::InKernelNamespace(
        [&](const KernelTree& tree, Answers& out) {
            // The sysfs model comes from the same dump as the IDENTIFY page, so both sources name
            // the same drive.
            LayDisks(tree, hdparm.at("Model Number:"));
            Devices devices;
            devices.disk = disk;
            devices.nvmeIdentify = NvmeIdentify();
            ServedDevices served(&devices);
            auto host = machine::MakeHost();
            host->env.isRoot = true;
            host->env.tempDir = tree.TempDir();
            machine::DriveFacility& drives = *host->drives;
            machine::DriveDescription sata, nvme;
            // Drive numbers in name order: nvme0n1 0, sda 1.
            if (drives.Describe(1, &sata)) out["sata bus"] = std::to_string(sata.busType) + " " + sata.product;
            if (drives.Describe(0, &nvme)) out["nvme bus"] = std::to_string(nvme.busType) + " " + nvme.product;
            // nvme serves as scratch here; its first description was already copied into the
            // answers.
            out["third"] = drives.Describe(2, &nvme) ? "listed" : "none";
            machine::DriveGeometry g;
            if (drives.Geometry(1, &g)) out["cylinders"] = std::to_string(g.cylinders);
            std::vector<uint8_t> page(4096, 0);
            // Dword 0 holds opcode 0x06, Identify, and dword 10 holds 1, which selects the
            // controller page. They land at offsets 0 and 40 of the record that ServeNvme reads.
            uint32_t command[16] = {0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
            // Starts nonzero, so a status of 0 in the answer must have been written by the call.
            uint32_t status = 0xFFFF;
            if (drives.NvmeAdmin(0, command, page.data(), page.size(), &status))
                out["nvme identify"] = std::to_string(status) + " " + std::string(page.begin() + 24, page.begin() + 64);
            machine::AtaRegisters regs;
            // r[6] is the command register; 0xEC asks for IDENTIFY DEVICE.
            regs.r[6] = 0xEC;
            std::vector<uint8_t> identity(512, 0);
            size_t returned = 0;
            out["hdio identity"] = drives.SmartReceive(1, regs, identity.data(), identity.size(), &returned) &&
                                           identity == disk.identify
                                       ? "same"
                                       : "differs";
            // Starts as false, so "working" can only come from the 0xFF sector count that
            // ServeSgIo returns for CHECK POWER MODE.
            bool working = false;
            out["power"] = drives.PowerState(1, &working) ? (working ? "working" : "standby") : "failed";
            // Copied before the storage interface runs, so the log checks below concern the direct
            // facility calls alone.
            out["log"] = Join(devices.log);

            machine::SetCurrent(std::move(host));
            win32::testing::ResetServices();
            // Any earlier singleton is dropped so that the next GetInstance builds its state on
            // the machine just installed.
            ZARVOSDK::DeleteInstance();
            ZARVOSDK* root = ZARVOSDK::GetInstance();
            root->CreateStorageInterface(0, 0, 0);
            if (CStorageInterface* s = root->GetStorageInterface()) {
                out["count"] = std::to_string(s->GetDriveCount());
                // Drive 1 is sda; the count is checked first so a missing disk leaves the answers
                // empty and the comparisons fail cleanly.
                if (CDrive* d = s->GetDriveCount() > 1 ? s->GetDrive(1) : nullptr) {
                    out["Model Number:"] = d->model;
                    out["Serial Number:"] = Trim(d->serialNumber);
                    out["Firmware Revision:"] = Trim(d->firmware);
                    out["drive bus"] = std::to_string(d->busType);
                }
            }
            // Deleted while the machine it was built on is still current.
            ZARVOSDK::DeleteInstance();
            machine::SetCurrent(nullptr);
            // Gathered last, so it also covers requests that the storage interface sent.
            out["faults"] = Join(devices.faults);
        },
        &a, &error))
        << error;
    EXPECT_EQ(a["faults"], "");
    // 11 is the Windows bus type for SATA, and 17 below is the one for NVMe.
    EXPECT_EQ(a["sata bus"], "11 " + hdparm.at("Model Number:").substr(0, 16));
    EXPECT_EQ(a["nvme bus"], "17 KELO NVME DISK");
    EXPECT_EQ(a["third"], "none") << "partitions and loop devices are no drives";
    // The geometry is the customary 255 heads and 63 sectors of 512 bytes; the division rounds
    // down to 60801 whole cylinders.
    EXPECT_EQ(a["cylinders"], std::to_string(500107862016ull / (255 * 63 * 512)));
    // The model field is 40 characters wide: 14 of text and 26 of padding.
    EXPECT_EQ(a["nvme identify"], "0 " + std::string("KELO NVME DISK").append(26, ' '));
    EXPECT_EQ(a["hdio identity"], "same");
    EXPECT_EQ(a["power"], "working");
    // Protocol 03 is the non-data form, the one through which the power state comes back in sense
    // data.
    EXPECT_NE(a["log"].find("sda SG_IO ATA E5 feature 00 protocol 03"), std::string::npos) << a["log"];
    EXPECT_NE(a["log"].find("nvme0n1 admin 06 cns 01 length 4096 timeout 10000"), std::string::npos) << a["log"];
    EXPECT_EQ(a["count"], "2");
    for (const char* key : {"Model Number:", "Serial Number:", "Firmware Revision:"}) EXPECT_EQ(a[key], hdparm.at(key)) << key;
    EXPECT_EQ(a["drive bus"], "11");
}

// SMART READ DATA as the two host paths that carry it here send it: the
// drive command ioctl of an IDE-style disk, and the SCSI pass-through that a
// USB disk's bridge takes (ATA PASS-THROUGH(12)). Both give the public
// drive's SMART page byte for byte; what no drive command may send (a data-out
// transfer, a SMART command that writes) never reaches the device.
TEST(HostDriveRequests, SmartDataThroughTheDriveCommandAndTheScsiPassThrough) {
    SKIP_WITHOUT_NAMESPACE();
    const std::string name = "SAMSUNG_HD501LJ--CR100-12";
    machine::sim::SkBlob disk;
    ASSERT_TRUE(machine::sim::ParseSkBlob(Bytes(testsupport::TestDataBytes("drives/" + name + ".skblob")), &disk));
    // The page copied below takes 512 bytes from the front, so a shorter dump must stop the test
    // here.
    ASSERT_GE(disk.smartData.size(), 512u);
    Answers a;
    std::string error;
    ASSERT_TRUE(testsupport::InKernelNamespace(
        [&](const KernelTree& tree, Answers& out) {
            LayDisks(tree, "SAMSUNG HD501LJ");
            Devices devices;
            devices.disk = disk;
            ServedDevices served(&devices);
            auto host = machine::MakeHost();
            machine::DriveFacility& drives = *host->drives;
            const std::string page(disk.smartData.begin(), disk.smartData.begin() + 512);
            auto text = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };

            machine::AtaRegisters regs;
            // The registers in order: feature 0xD0, count, sector, the SMART signature 0x4F and
            // 0xC2 in the cylinder registers, and the device. The command follows in r[6].
            regs.r[0] = 0xD0, regs.r[1] = 1, regs.r[2] = 1, regs.r[3] = 0x4F, regs.r[4] = 0xC2, regs.r[5] = 0xA0;
            regs.r[6] = 0xB0;
            std::vector<uint8_t> data(512, 0);
            size_t returned = 0;
            const bool hdio = drives.SmartReceive(1, regs, data.data(), data.size(), &returned);
            out["hdio"] = hdio && returned == 512 ? (text(data) == page ? "same" : "differs") : "failed";
            // Only the feature changes, so a refusal can rest on nothing but the SMART subcommand.
            regs.r[0] = 0xD6;  // SMART WRITE LOG
            out["hdio write log"] = drives.SmartReceive(1, regs, data.data(), data.size(), &returned) ? "sent" : "refused";

            // SMART READ DATA in ATA PASS-THROUGH(12): PIO data-in, the
            // length in sectors of the count field, from the device.
            uint8_t cdb[12] = {0xA1, 4 << 1, 0x0E, 0xD0, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0, 0, 0};
            // Wiped so that the page left by the first read cannot pass for the result of the
            // second.
            std::fill(data.begin(), data.end(), 0);
            returned = 0;
            // Preset to a nonzero value, so the check for 0 proves that the call delivered a
            // status.
            uint8_t status = 0xFF;
            const bool scsi = drives.ScsiCommand(1, cdb, sizeof cdb, true, data.data(), data.size(), &returned, &status);
            out["scsi"] = scsi && returned == 512 && status == 0 ? (text(data) == page ? "same" : "differs") : "failed";
            // The same command block with only the direction turned round.
            out["scsi data-out"] = drives.ScsiCommand(1, cdb, sizeof cdb, false, data.data(), data.size(), &returned, &status)
                                       ? "sent"
                                       : "refused";
            // Byte 3 is the feature in the 12-byte form, so this is SMART WRITE LOG again, now
            // over SCSI.
            cdb[3] = 0xD6;
            out["scsi write log"] =
                drives.ScsiCommand(1, cdb, sizeof cdb, true, data.data(), data.size(), &returned, &status) ? "sent"
                                                                                                         : "refused";
            // INQUIRY only reads, but it is not an ATA pass-through command, and the test expects
            // it to be refused as well.
            const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
            out["scsi other"] =
                drives.ScsiCommand(1, inquiry, sizeof inquiry, true, data.data(), 36, &returned, &status) ? "sent"
                                                                                                        : "refused";
            out["log"] = Join(devices.log);
            out["faults"] = Join(devices.faults);
        },
        &a, &error))
        << error;
    EXPECT_EQ(a["hdio"], "same");
    EXPECT_EQ(a["scsi"], "same");
    for (const char* refused : {"hdio write log", "scsi data-out", "scsi write log", "scsi other"})
        EXPECT_EQ(a[refused], "refused") << refused;
    // The whole log is compared. ServeSgIo and Serve log a drive command before they reject it, so
    // one that got through would add a line even if it then failed.
    EXPECT_EQ(a["log"], "sda HDIO_DRIVE_CMD B0 feature D0\nsda SG_IO ATA(12) B0 feature D0 protocol 04\n")
        << "only the two reads reach the drive";
    EXPECT_EQ(a["faults"], "");
}

}  // namespace
