// Device number, volumes with their space sensors, and capacity of the
// drives; the host's volume table from a mountinfo fixture and from this
// machine's own mounts against df.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/host/drives.h"
#include "sdk/core/sensor.h"
#include "tests/storage/drive_machine.h"
#include "tests/support/bounded_command.h"

namespace {

using drivetest::CallsOf;
using drivetest::DriveMachine;

std::string BlobFile() { return simtest::FromFile(drivetest::DrivesDir() + "/SAMSUNG_HD501LJ--CR100-12.skblob"); }

std::vector<std::string> Letters(const CDrive* d) {
    std::vector<std::string> out;
    CTListIterator<CVolume> it(d->volumes);
    for (CVolume* v = it.First(); v; v = it.Next()) out.push_back(std::string(1, char(v->letter)));
    return out;
}

CVolume* VolumeOf(const CDrive* d, char letter) {
    CTListIterator<CVolume> it(d->volumes);
    for (CVolume* v = it.First(); v; v = it.Next())
        if (v->letter == letter) return v;
    return nullptr;
}

TEST(DriveVolumes, VolumesOfTheDriveWithTheirSpace) {
    // 500 GiB with 125 GiB free in 4096-byte clusters.
    const char* kDrives = R"([{"index": 0, "device_number": 3, "blob": "d.skblob", "volumes": [
        {"letter": "d", "space": {"sectors_per_cluster": 8, "bytes_per_sector": 512,
                                  "free_clusters": 32768000, "total_clusters": 131072000}},
        {"letter": "c", "space": {"sectors_per_cluster": 8, "bytes_per_sector": 512,
                                  "free_clusters": 0, "total_clusters": 0}},
        {"letter": "e", "device_number": 4, "space": {"total_clusters": 10}},
        {"letter": "f", "mounted": false, "space": {"total_clusters": 10}},
        {"letter": "g", "space": "fail"},
        {"letter": "h", "device_type": 2, "space": {"total_clusters": 10}},
        {"letter": "i", "open": "denied", "space": {"total_clusters": 10}},
        {"letter": "z", "space": {"total_clusters": 10, "free_clusters": 5}}]}])";
    DriveMachine m(kDrives, {{"d.skblob", BlobFile()}});
    ASSERT_TRUE(m.Loaded()) << m.Error();
    CDrive* d = m.Scan()->GetDrive(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->deviceNumber, 3);
    // c to y in order; another disk's, an unmounted, a non-disk and an
    // unopenable volume are not the drive's; z is never tried.
    EXPECT_EQ(Letters(d), (std::vector<std::string>{"c", "d", "g"}));

    CVolume* vd = VolumeOf(d, 'd');
    ASSERT_NE(vd->spaceSensor, nullptr);
    EXPECT_DOUBLE_EQ(vd->totalBytes, 500.0 * 1024 * 1024 * 1024);
    EXPECT_DOUBLE_EQ(vd->freeBytes, 125.0 * 1024 * 1024 * 1024);
    EXPECT_STREQ(vd->spaceSensor->GetName(), "Space (d:)");
    EXPECT_FLOAT_EQ(vd->spaceSensor->GetValue(), 75.0f);
    EXPECT_FLOAT_EQ(vd->spaceSensor->minimum, 75.0f);
    EXPECT_FLOAT_EQ(vd->spaceSensor->maximum, 75.0f);
    EXPECT_EQ(vd->spaceSensor->GetChannel(), 1u);  // the second space sensor of the drive

    // An empty file system gets its sensor, but no value from a division by zero.
    CVolume* vc = VolumeOf(d, 'c');
    ASSERT_NE(vc->spaceSensor, nullptr);
    EXPECT_EQ(vc->spaceSensor->GetChannel(), 0u);
    EXPECT_DOUBLE_EQ(vc->totalBytes, 0.0);
    EXPECT_FLOAT_EQ(vc->spaceSensor->GetValue(), -1.0f);
    EXPECT_FLOAT_EQ(vc->spaceSensor->maximum, SENSOR_VALUE_NONE);

    // Without the free space the volume stays listed with unknown sizes.
    CVolume* vg = VolumeOf(d, 'g');
    EXPECT_EQ(vg->spaceSensor, nullptr);
    EXPECT_DOUBLE_EQ(vg->totalBytes, -1.0);

    // The space sensors are the root's and the drive's.
    EXPECT_NE(d->FindSensor(vd->spaceSensor), nullptr);
    EXPECT_NE(d->FindSensor(vc->spaceSensor), nullptr);
    int rootSpace = 0;
    CTListIterator<CSensor> it(ZARVOSDK::GetInstance()->GetSensors());
    for (CSensor* s = it.First(); s; s = it.Next()) rootSpace += strncmp(s->GetName(), "Space (", 7) == 0;
    EXPECT_EQ(rootSpace, 2);

    auto log = m.TakeLog();
    for (const auto& c : log) EXPECT_NE(c.device, "z:");
    auto mounted = CallsOf(log, FSCTL_IS_VOLUME_MOUNTED);
    EXPECT_EQ(mounted.size(), 4u);  // c, d, f and g: e and h fail the number test first
    ZARVOSDK::DeleteInstance();
}

TEST(DriveVolumes, NoDeviceNumberNoVolumes) {
    DriveMachine m(R"([{"blob": "d.skblob", "paths": {"device_number": "fail"},
                        "geometry": {"cylinders": 1000}, "volumes": [{"letter": "c", "space": {"total_clusters": 9}}]}])",
                   {{"d.skblob", BlobFile()}});
    ASSERT_TRUE(m.Loaded()) << m.Error();
    CDrive* d = m.Scan()->GetDrive(0);
    EXPECT_EQ(d->deviceNumber, -1);
    EXPECT_EQ(d->volumes, nullptr);
    EXPECT_EQ(d->GetSensors() ? d->GetSensors()->GetCount() : 0, 0);
    EXPECT_EQ(d->sizeMB, 1000LL * 255 * 63 * 512 / 1024 / 1024);  // the geometry still counts
}

TEST(DriveVolumes, CapacityAndMediaFromTheGeometry) {
    struct Case {
        const char* geometry;
        int sizeMB, removable, flags;
    };
    const Case cases[] = {
        // geometry                                                 sizeMB   removable flags
        {R"({"cylinders": 60801})",                                 476937,  0,  0},
        {R"({"cylinders": 3, "tracks": 16, "sectors": 32, "bytes": 4096, "media": "removable"})", 6, 1, DRIVE_FLAG_REMOVABLE_MEDIA},
        {R"({"cylinders": 100, "media": 0})",                       784,     -1, 0},
        {R"({"cylinders": 1099511627776})",                         0,       0,  0},  // beyond 32 bits
        // A negative cylinder count is refused by the machine itself
        // (machine.json's counts are from 0), so no row here can give one.
        {nullptr,                                                   0,       -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.geometry ? c.geometry : "no geometry");
        std::string drive = std::string(R"([{"blob": "d.skblob")") +
                            (c.geometry ? std::string(R"(, "geometry": )") + c.geometry : "") + "}]";
        DriveMachine m(drive, {{"d.skblob", BlobFile()}});
        ASSERT_TRUE(m.Loaded()) << m.Error();
        CDrive* d = m.Scan()->GetDrive(0);
        EXPECT_EQ(d->sizeMB, c.sizeMB);
        EXPECT_EQ(d->removable, c.removable);
        EXPECT_EQ(d->flags & DRIVE_FLAG_REMOVABLE_MEDIA, c.flags);
        ZARVOSDK::DeleteInstance();
    }
}

// proc(5) format: a whole disk, partitions of two disks, a bind mount of
// one of them, pseudo file systems, a loop device, and a mount point with
// an escaped space and optional fields.
const char kMountInfo[] =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "29 28 0:26 / /run rw,nosuid - tmpfs tmpfs rw,size=4k\n"
    "30 28 8:1 / /boot/efi rw,relatime shared:7 master:2 - vfat /dev/sda1 rw\n"
    "31 28 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
    "32 28 259:1 / /mnt/my\\040data rw - xfs /dev/nvme0n1p1 rw\n"
    "33 28 8:2 /srv /srv rw - ext4 /dev/sda2 rw\n"
    "34 28 252:0 / /var/lib/vm rw - ext4 /dev/vda rw\n"
    "35 28 0:40 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
    "bad line\n";

TEST(HostVolumes, MountInfoFixture) {
    auto mounts = machine::host::ParseMountInfo(kMountInfo);
    ASSERT_EQ(mounts.size(), 9u);
    EXPECT_EQ(mounts[1].device, "8:2");
    EXPECT_EQ(mounts[1].fsType, "ext4");
    EXPECT_EQ(mounts[3].mountPoint, "/boot/efi");
    EXPECT_EQ(mounts[3].source, "/dev/sda1");
    EXPECT_EQ(mounts[5].mountPoint, "/mnt/my data");
    EXPECT_EQ(mounts[6].root, "/srv");

    // Drives: sda 0, nvme0n1 1, vda 2; the loop device is none.
    auto lookup = [](const std::string& device, uint32_t* disk, uint32_t* partition) {
        struct Known {
            const char* device;
            uint32_t disk, partition;
        };
        const Known known[] = {{"8:1", 0, 1}, {"8:2", 0, 2}, {"259:1", 1, 1}, {"252:0", 2, 0}};
        for (const Known& k : known)
            if (device == k.device) {
                *disk = k.disk;
                *partition = k.partition;
                return true;
            }
        return false;
    };
    auto volumes = machine::host::AssignVolumeLetters(mounts, lookup);
    ASSERT_EQ(volumes.size(), 4u);
    struct Expect {
        char letter;
        const char* mountPoint;
        uint32_t disk, partition;
    };
    const Expect expect[] = {{'c', "/", 0, 2}, {'d', "/boot/efi", 0, 1}, {'e', "/mnt/my data", 1, 1}, {'f', "/var/lib/vm", 2, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(volumes[i].letter, expect[i].letter);
        EXPECT_EQ(volumes[i].mountPoint, expect[i].mountPoint);
        EXPECT_EQ(volumes[i].disk, expect[i].disk);
        EXPECT_EQ(volumes[i].partition, expect[i].partition);
    }

    // No more than the 23 letters c to y.
    std::string many;
    for (int i = 0; i < 30; ++i) many += "1 1 8:" + std::to_string(i) + " / /m" + std::to_string(i) + " rw - ext4 x rw\n";
    auto all = [](const std::string&, uint32_t* disk, uint32_t* partition) {
        *disk = 0;
        *partition = 1;
        return true;
    };
    auto lettered = machine::host::AssignVolumeLetters(machine::host::ParseMountInfo(many), all);
    ASSERT_EQ(lettered.size(), 23u);
    EXPECT_EQ(lettered.back().letter, 'y');
}

TEST(HostVolumes, ClustersWithin32BitsAndGeometry) {
    struct Case {
        uint64_t fragment, blocks, available;
        uint32_t perCluster, perSector, total, free;
    };
    const Case cases[] = {
        // fragment blocks           available         spc  bps   total        free
        {4096,      66053021,        16950059,         8,   512,  66053021,    16950059},
        {1024,      1000,            10,               2,   512,  1000,        10},
        {4096,      0x300000000ull,  0x100000001ull,   32,  512,  0xC0000000u, 0x40000000u},
        {2000,      5,               1,                1,   2000, 5,           1},
    };
    for (const Case& c : cases) {
        auto s = machine::host::SpaceOfStatvfs(c.fragment, c.blocks, c.available);
        EXPECT_EQ(s.sectorsPerCluster, c.perCluster);
        EXPECT_EQ(s.bytesPerSector, c.perSector);
        EXPECT_EQ(s.totalClusters, c.total);
        EXPECT_EQ(s.freeClusters, c.free);
    }
    auto g = machine::host::GeometryOfSize(500107862016ull, 512, false);
    EXPECT_EQ(g.cylinders, 60801);
    EXPECT_EQ(g.tracksPerCylinder, 255u);
    EXPECT_EQ(g.sectorsPerTrack, 63u);
    EXPECT_EQ(g.mediaType, 12u);
    EXPECT_EQ(machine::host::GeometryOfSize(8000000000ull, 4096, true).mediaType, 11u);
}

// The total and available bytes df prints for "/".
bool DfRoot(double* total, double* available) {
    std::istringstream out(testsupport::RunBounded("df -B1 --output=size,avail / 2>/dev/null").out);
    std::string line;
    return std::getline(out, line) && std::getline(out, line) &&
           sscanf(line.c_str(), "%lf %lf", total, available) == 2;
}

TEST(HostVolumes, ThisMachinesRootIsC) {
    machine::SetCurrent(machine::MakeHost());
    DWORD perCluster = 0, perSector = 0, freeClusters = 0, totalClusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("c:\\", &perCluster, &perSector, &freeClusters, &totalClusters))
        << "no volume c: on this machine";
    double total = 0, available = 0;
    ASSERT_TRUE(DfRoot(&total, &available));
    const double cluster = double(perCluster) * perSector;
    EXPECT_DOUBLE_EQ(cluster * totalClusters, total);
    // Other builds write to the disk meanwhile: the free bytes move a little.
    EXPECT_NEAR(cluster * freeClusters, available, 256.0 * 1024 * 1024);

    // A volume reaches only a drive the scan found (none here: the virtual
    // disk answers no IDENTIFY), and only by a letter c to y.
    ZARVOSDK::DeleteInstance();
    ZARVOSDK::GetInstance()->CreateStorageInterface(0, 0, 0);
    CStorageInterface* s = ZARVOSDK::GetInstance()->GetStorageInterface();
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < s->GetDriveCount(); ++i) {
        CTListIterator<CVolume> it(s->GetDrive(i)->volumes);
        for (CVolume* v = it.First(); v; v = it.Next()) {
            EXPECT_GE(v->letter, 'c');
            EXPECT_LE(v->letter, 'y');
        }
    }
    ZARVOSDK::DeleteInstance();
    machine::SetCurrent(nullptr);
}

}  // namespace
