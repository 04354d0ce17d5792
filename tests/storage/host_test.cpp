// The host drives' translations, byte by byte against the public SAT and
// NVMe layouts, and a scan of this machine's own drives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/drive_commands.h"
#include "platform/machine/host/drives.h"
#include "tests/storage/drive_machine.h"

namespace {

using machine::AtaRegisters;

AtaRegisters Regs(std::initializer_list<uint8_t> r) {
    AtaRegisters a;
    std::copy(r.begin(), r.end(), a.r);
    return a;
}

TEST(HostDrives, WholeDisksInNameOrder) {
    std::vector<std::string> names = {"sdb", "sda1", "sdaa", "sda", "nvme0n1", "nvme0c0n1", "nvme1n1p2", "loop0",
                                      "ram0", "zram0", "dm-0", "md127", "sr0", "nbd3", "mmcblk0", "mmcblk0boot0",
                                      "mmcblk0rpmb", "mmcblk0p1", "vda", "hdc", "xvda", "sdz", ".", ".."};
    EXPECT_EQ(machine::host::OrderDisks(names, 56),
              (std::vector<std::string>{"hdc", "mmcblk0", "nvme0n1", "sda", "sdb", "sdz", "sdaa", "vda", "xvda"}));
    EXPECT_EQ(machine::host::OrderDisks(names, 2), (std::vector<std::string>{"hdc", "mmcblk0"}));
}

TEST(HostDrives, BusTypeByDevicePath) {
    struct Case {
        const char* name;
        const char* path;
        uint32_t bus;
    };
    const Case cases[] = {
        {"sda", "../devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", 11},
        {"sdb", "../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", 7},
        {"nvme0n1", "../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", 17},
        {"vda", "../devices/pci0000:00/0000:00:02.0/virtio1/block/vda", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(machine::host::BusTypeOfPath(c.name, c.path), c.bus) << c.name;
}

TEST(HostDrives, AtaPassThrough16CommandBlocks) {
    uint8_t cdb[16];
    // IDENTIFY DEVICE: PIO data-in, one block counted in the count field.
    machine::host::SatCdb16(Regs({0, 1, 0, 0, 0, 0xA0, 0xEC}), true, cdb);
    const uint8_t identify[16] = {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC, 0};
    EXPECT_EQ(memcmp(cdb, identify, 16), 0);
    // SMART READ DATA: feature D0h and the signature 4Fh/C2h in LBA mid/high.
    machine::host::SatCdb16(Regs({0xD0, 1, 1, 0x4F, 0xC2, 0xB0, 0xB0}), true, cdb);
    const uint8_t smart[16] = {0x85, 0x08, 0x0E, 0, 0xD0, 0, 1, 0, 1, 0, 0x4F, 0, 0xC2, 0xB0, 0xB0, 0};
    EXPECT_EQ(memcmp(cdb, smart, 16), 0);
    // CHECK POWER MODE: non-data, registers asked back.
    machine::host::SatCdb16(Regs({0, 0, 0, 0, 0, 0xA0, 0xE5}), false, cdb);
    const uint8_t power[16] = {0x85, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0xE5, 0};
    EXPECT_EQ(memcmp(cdb, power, 16), 0);
}

TEST(HostDrives, RegistersFromDescriptorSense) {
    // Descriptor sense, RECOVERED ERROR / ATA PASS THROUGH INFORMATION
    // AVAILABLE, then the ATA Status Return descriptor: count 00h (standby).
    const uint8_t sense[22] = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14,
                               0x09, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x00, 0x22, 0x00, 0x33, 0xA0, 0x50};
    AtaRegisters r;
    ASSERT_TRUE(machine::host::SatSenseRegisters(sense, sizeof sense, &r));
    EXPECT_EQ(r.r[1], 0x00);
    EXPECT_EQ(r.r[2], 0x11);
    EXPECT_EQ(r.r[3], 0x22);
    EXPECT_EQ(r.r[4], 0x33);
    EXPECT_EQ(r.r[5], 0xA0);
    EXPECT_EQ(r.r[6], 0x50);
    // Fixed-format sense, or a descriptor cut short, holds no registers.
    const uint8_t fixed[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10};
    EXPECT_FALSE(machine::host::SatSenseRegisters(fixed, sizeof fixed, &r));
    EXPECT_FALSE(machine::host::SatSenseRegisters(sense, 16, &r));
}

TEST(HostDrives, IdeDriveCommandAndNvmeAdminRecords) {
    uint8_t args[4];
    machine::host::HdioDriveCmdArgs(Regs({0xD0, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0}), args);
    EXPECT_EQ(std::vector<uint8_t>(args, args + 4), (std::vector<uint8_t>{0xB0, 1, 0xD0, 1}));

    // Get Log Page, SMART / health information, 512 bytes: NUMD 127, LID 2.
    uint32_t command[16] = {0x02, 0xFFFFFFFFu};
    command[10] = 2 | 127u << 16;
    uint8_t r[72];
    machine::host::NvmeAdminRecord(command, 0x1122334455667788ull, 512, 10000, r);
    EXPECT_EQ(r[0], 0x02);
    EXPECT_EQ(storage::Get32(r + 4), 0xFFFFFFFFu);
    EXPECT_EQ(storage::Get32(r + 24), 0x55667788u);
    EXPECT_EQ(storage::Get32(r + 28), 0x11223344u);
    EXPECT_EQ(storage::Get32(r + 36), 512u);
    EXPECT_EQ(storage::Get32(r + 40), 0x007F0002u);
    EXPECT_EQ(storage::Get32(r + 64), 10000u);
    EXPECT_EQ(storage::Get32(r + 68), 0u);
}

TEST(HostDrives, OnlyReadingCommandsPass) {
    EXPECT_TRUE(machine::AtaCommandPasses(Regs({0, 1, 0, 0, 0, 0xA0, 0xEC})));
    EXPECT_TRUE(machine::AtaCommandPasses(Regs({0xD0, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0})));
    EXPECT_TRUE(machine::AtaCommandPasses(Regs({0, 0, 0, 0, 0, 0xA0, 0xE5})));
    EXPECT_FALSE(machine::AtaCommandPasses(Regs({0xD6, 1, 1, 0x4F, 0xC2, 0xA0, 0xB0})));  // SMART WRITE LOG
    EXPECT_FALSE(machine::AtaCommandPasses(Regs({0, 1, 0, 0, 0, 0xE0, 0xCA})));           // WRITE DMA
    EXPECT_FALSE(machine::AtaCommandPasses(Regs({0, 0, 0, 0, 0, 0xA0, 0xF4})));           // SECURITY ERASE UNIT
    uint32_t identify[16] = {0x06};
    identify[10] = 1;
    EXPECT_TRUE(machine::NvmeCommandPasses(identify));
    uint32_t format[16] = {0x80};
    EXPECT_FALSE(machine::NvmeCommandPasses(format));
    uint32_t otherLog[16] = {0x02};
    otherLog[10] = 3;  // firmware slot log
    EXPECT_FALSE(machine::NvmeCommandPasses(otherLog));
}

TEST(HostDrives, ScanOfThisMachine) {
    // Whatever the host has (here a virtual disk that answers no IDENTIFY),
    // the scan ends and every drive it lists has a name.
    machine::SetCurrent(machine::MakeHost());
    ZARVOSDK::DeleteInstance();
    ZARVOSDK::GetInstance()->CreateStorageInterface(0, 0, 0);
    CStorageInterface* s = ZARVOSDK::GetInstance()->GetStorageInterface();
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < s->GetDriveCount(); ++i) EXPECT_STRNE(s->GetDrive(i)->model, "");
    ZARVOSDK::DeleteInstance();
    machine::SetCurrent(nullptr);
}

}  // namespace
