// Which paths the enumeration tries per bus, in which order, with which
// bytes, and what it does when a path fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/files.h"
#include "platform/win32/handles.h"
#include "platform/machine/sim/sim.h"
#include "tests/storage/drive_machine.h"
#include "sdk/bus/pci_interface.h"
#include "tests/pci/fixture.h"
#include "tests/support/pci_machine.h"

namespace {

using drivetest::CallsOf;
using drivetest::DriveMachine;
using storage::Get32;

// The name has no suffix because its users differ: BlobFile adds directory and suffix, while the
// controller test puts only the suffix after it and sets the directory in the profile.
const std::string kBlob = "SAMSUNG_HD501LJ--CR100-12";
std::string BlobFile() { return simtest::FromFile(drivetest::DrivesDir() + "/" + kBlob + ".skblob"); }
// The model differs from the fallback name "NVMe Drive 2", so a test can tell from the model
// whether the identify data was really read.
std::string NvmeFile() { return drivetest::NvmeIdentify("NVSERIAL", "NVMe Model", "FW000001"); }

// Narrows each int to a byte, so that an expected command block can be compared with a slice of a
// logged input as one vector.
std::vector<uint8_t> Bytes(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }

TEST(DrivePaths, AtaPassThroughFirstWithItsTaskFile) {
    DriveMachine m(R"([{"index": 1, "blob": "d.skblob"}])", {{"d.skblob", BlobFile()}});
    CStorageInterface* s = m.Scan();
    ASSERT_EQ(s->GetDriveCount(), 1);
    EXPECT_EQ(s->GetDrive(0)->index, 1);
    auto log = m.IdentifyLog();
    ASSERT_FALSE(log.empty());
    // The descriptor query has to be the first logged call: the bus type it returns decides which
    // identify paths follow.
    EXPECT_EQ(log[0].device, "PhysicalDrive1");
    EXPECT_EQ(log[0].code, IOCTL_STORAGE_QUERY_PROPERTY);
    EXPECT_EQ(Get32(&log[0].input[0]), 0u);  // StorageDeviceProperty
    EXPECT_EQ(Get32(&log[0].input[4]), 0u);  // PropertyStandardQuery
    auto ata = CallsOf(log, IOCTL_ATA_PASS_THROUGH);
    ASSERT_EQ(ata.size(), 1u);
    const std::vector<uint8_t>& in = ata[0].input;
    // A 40-byte header, 4 bytes of gap and the 512-byte sector buffer at offset 44, which is the
    // DataBufferOffset checked below.
    ASSERT_EQ(in.size(), 44u + 512u);
    EXPECT_EQ(storage::Get16(&in[0]), 40);         // Length
    EXPECT_EQ(storage::Get16(&in[2]), 2);          // data in
    EXPECT_EQ(Get32(&in[8]), 512u);                // DataTransferLength
    EXPECT_EQ(Get32(&in[12]), 2u);                 // TimeOutValue
    EXPECT_EQ(Get32(&in[20]), 44u);                // DataBufferOffset
    // Two task files of eight registers each: the previous one at bytes 24 to 31, all zero, and
    // the current one at 32 to 39. In the current one, register 5 is the device and register 6 the
    // command, here 0xEC, IDENTIFY DEVICE.
    EXPECT_EQ(std::vector<uint8_t>(in.begin() + 24, in.begin() + 40),
              Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xB0, 0xEC, 0}));  // odd drive: device 0xB0
    // The pass-through succeeded, so the fallback must not be sent as well.
    EXPECT_TRUE(CallsOf(log, SMART_RCV_DRIVE_DATA).empty());
}

TEST(DrivePaths, SmartReceiveWhenPassThroughFailsCountsOnlyTheFullAnswer) {
    struct Case {
        const char* smartRcv;
        bool listed;
    };
    // A short answer gives no drive even though the call itself works. The "zero" row is listed
    // all the same, so the model is compared only for "ok".
    const Case cases[] = {{"ok", true}, {"short", false}, {"fail", false}, {"zero", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.smartRcv);
        DriveMachine m(std::string(R"([{"blob": "d.skblob", "paths": {"ata": "fail", "smart_rcv": ")") + c.smartRcv +
                           R"("}}])",
                       {{"d.skblob", BlobFile()}});
        CStorageInterface* s = m.Scan();
        EXPECT_EQ(s->GetDriveCount(), c.listed ? 1 : 0);
        auto rcv = CallsOf(m.IdentifyLog(), SMART_RCV_DRIVE_DATA);
        // One call in each case: a failed or short answer isn't tried again.
        ASSERT_EQ(rcv.size(), 1u);
        const std::vector<uint8_t>& in = rcv[0].input;
        ASSERT_EQ(in.size(), 32u);
        EXPECT_EQ(Get32(&in[0]), 512u);
        // Bytes 4 to 11 are the IDE registers, from feature to command plus a reserved byte, and
        // byte 12 is the drive number. Drive 0 is even, so the device register is 0xA0 and not
        // 0xB0.
        EXPECT_EQ(std::vector<uint8_t>(in.begin() + 4, in.begin() + 13),
                  Bytes({0, 1, 1, 0x4F, 0xC2, 0xA0, 0xEC, 0, 0}));
        if (c.listed && std::string(c.smartRcv) == "ok") {
            EXPECT_STREQ(s->GetDrive(0)->model, "SAMSUNG HD501LJ");
        }
        ZARVOSDK::DeleteInstance();
    }
}

TEST(DrivePaths, AbortedIdentifyGivesNoDrive) {
    // The drive ends IDENTIFY with the error bit on both paths.
    DriveMachine m(R"([{"blob": "d.skblob", "paths": {"ata": "status", "smart_rcv": "status"}}])",
                   {{"d.skblob", BlobFile()}});
    // Both paths must report the error here: SMART receive is tried after a failed pass-through,
    // and a good answer from it would list the drive.
    EXPECT_EQ(m.Scan()->GetDriveCount(), 0);
}

TEST(DrivePaths, WithoutAtaPassThroughOnlySmartReceive) {
    // NT 5.1 has no ATA pass-through; NT 5.2 has.
    for (int minor : {1, 2}) {
        SCOPED_TRACE(minor);
        DriveMachine m(R"([{"blob": "d.skblob"}])", {{"d.skblob", BlobFile()}},
                       "{\"major\": 5, \"minor\": " + std::to_string(minor) + "}");
        CStorageInterface* s = m.Scan();
        // The flag follows the system version, and the log below confirms that it picks exactly
        // one path: 5.2 sends one pass-through and no SMART receive, 5.1 the reverse.
        EXPECT_EQ(s->ataPassThrough, minor == 2);
        EXPECT_EQ(s->GetDriveCount(), 1);
        auto log = m.IdentifyLog();
        EXPECT_EQ(CallsOf(log, IOCTL_ATA_PASS_THROUGH).size(), minor == 2 ? 1u : 0u);
        EXPECT_EQ(CallsOf(log, SMART_RCV_DRIVE_DATA).size(), minor == 2 ? 0u : 1u);
        ZARVOSDK::DeleteInstance();
    }
}

TEST(DrivePaths, DrivesZeroTo55OnlyAndUnopenableSkipped) {
    // Drives 55 and 56 sit on either side of the limit. Drive 0 can't be opened and drive 3 only
    // loses its descriptor, which separates a drive that is skipped from one that is listed with
    // less known about it.
    DriveMachine m(R"([{"index": 0, "blob": "d.skblob", "paths": {"open": "denied"}},
                       {"index": 3, "blob": "d.skblob", "paths": {"descriptor": "fail"}},
                       {"index": 55, "blob": "d.skblob"},
                       {"index": 56, "blob": "d.skblob"}])",
                   {{"d.skblob", BlobFile()}});
    CStorageInterface* s = m.Scan();
    ASSERT_EQ(s->GetDriveCount(), 2);
    // GetDrive takes a position in the list, not a drive number. With drive 0 skipped, position 0
    // holds PhysicalDrive3.
    EXPECT_EQ(s->GetDrive(0)->index, 3);
    EXPECT_EQ(s->GetDrive(0)->busType, 0);  // descriptor failed
    EXPECT_EQ(s->GetDrive(1)->index, 55);
    EXPECT_EQ(s->GetDrive(1)->busType, 11);
    // The count alone would not show whether drive 56 had been asked and then dropped; the log
    // must hold no call to it at all.
    for (const auto& c : m.TakeLog()) EXPECT_NE(c.device, "PhysicalDrive56");
}

TEST(DrivePaths, NVMeSourcesInOrderWithTheirBytes) {
    struct Case {
        const char* paths;
        int method;
        const char* model;
    };
    // The rows switch off the sources one after another: the protocol query, then the security
    // commands, then the miniport call. An all-zero security answer counts as no answer and leads
    // on to the miniport, just as a failure does. With no source left the drive is still listed,
    // under a name made from its index, 2.
    const Case cases[] = {
        // paths                                                            method  model
        {R"({})",                                                            1, "NVMe Model"},
        {R"({"protocol": "fail"})",                                          2, "NVMe Model"},
        {R"({"protocol": "fail", "security": "zero"})",                      3, "NVMe Model"},
        {R"({"protocol": "fail", "security": "fail"})",                      3, "NVMe Model"},
        {R"({"protocol": "fail", "security": "fail", "miniport": "status"})", 0, "NVMe Drive 2"},
        {R"({"protocol": "fail", "security": "fail", "address": "fail"})",   0, "NVMe Drive 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths);
        DriveMachine m(std::string(R"([{"index": 2, "bus": "nvme", "port": 4, "nvme_identify": "id.bin", "paths": )") +
                           c.paths + "}]",
                       {{"id.bin", NvmeFile()}});
        CStorageInterface* s = m.Scan();
        ASSERT_EQ(s->GetDriveCount(), 1);
        CDrive* d = s->GetDrive(0);
        EXPECT_EQ(d->identifyMethod, c.method);
        EXPECT_STREQ(d->model, c.model);
        EXPECT_EQ(d->flags & DRIVE_FLAG_SSD, DRIVE_FLAG_SSD);
        auto log = m.IdentifyLog();
        EXPECT_TRUE(CallsOf(log, IOCTL_ATA_PASS_THROUGH).empty());
        auto queries = CallsOf(log, IOCTL_STORAGE_QUERY_PROPERTY);
        ASSERT_GE(queries.size(), 2u);
        // Query 0 is the device descriptor, so the first protocol query is query 1.
        const std::vector<uint8_t>& q = queries[1].input;
        // Eight bytes of property id and query type, 40 bytes of protocol data header and a
        // 4096-byte buffer make 4144. The offset 40 in the expected values counts from the
        // protocol header at byte 8, so the buffer starts at byte 48.
        ASSERT_EQ(q.size(), 4144u);
        const uint32_t expected[] = {49, 0, 3, 1, 1, 0, 40, 4096};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(Get32(&q[4 * i]), expected[i]) << "dword " << i;
        // The protocol query is repeated once with the sub-value all ones.
        EXPECT_EQ(queries.size(), c.method == 1 ? 2u : 3u);
        if (queries.size() == 3) {
            EXPECT_EQ(Get32(&queries[2].input[20]), 0xFFFFFFFFu);
        }
        auto scsi = CallsOf(log, IOCTL_SCSI_PASS_THROUGH);
        if (c.method != 1) {
            // The first command sends the request and the second fetches the answer. If sending
            // fails there is nothing to fetch, so only one call is logged.
            ASSERT_EQ(scsi.size(), std::string(c.paths).find("\"security\": \"fail\"") != std::string::npos ? 1u : 2u);
            const std::vector<uint8_t>& out = scsi[0].input;
            // A 44-byte header, 24 bytes of sense data from offset 44 and the 512-byte buffer from
            // offset 68: 68 + 512 = 580.
            ASSERT_EQ(out.size(), 580u);
            EXPECT_EQ(out[8], 0);  // data out
            EXPECT_EQ(Get32(&out[12]), 512u);
            EXPECT_EQ(Get32(&out[20]), 68u);
            EXPECT_EQ(Get32(&out[24]), 44u);
            // SECURITY PROTOCOL OUT, with its length big-endian in bytes 6 to 9 of the block:
            // 0x40, or 64. The matching IN command below has 1 in byte 8 and so asks for 256. The
            // header's transfer length is a separate field and stays 512.
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + 28, out.begin() + 44),
                      Bytes({0xB5, 0xFE, 0, 5, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0}));
            EXPECT_EQ(out[68], 1);
            if (scsi.size() == 2) {
                EXPECT_EQ(scsi[1].input[8], 1);
                EXPECT_EQ(std::vector<uint8_t>(scsi[1].input.begin() + 28, scsi[1].input.begin() + 44),
                          Bytes({0xA2, 0xFE, 0, 5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
            }
        }
        auto mini = CallsOf(log, IOCTL_SCSI_MINIPORT);
        // The address query supplies the port number for the miniport's device name. When it
        // fails, as in the last row, there is no port to open and no miniport call may appear.
        if (c.method == 3 || std::string(c.paths).find("miniport") != std::string::npos) {
            ASSERT_EQ(mini.size(), 1u);
            // Sent to the adapter, by its port number 4, and not to PhysicalDrive2.
            EXPECT_EQ(mini[0].device, "SCSI4:");
            const std::vector<uint8_t>& in = mini[0].input;
            // The data buffer starts at byte 152 and holds 8192 bytes, which gives 8344. The
            // length of 124 at byte 24 leaves out the 28-byte header in front: 28 + 124 = 152.
            ASSERT_EQ(in.size(), 8344u);
            EXPECT_EQ(Get32(&in[0]), 28u);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&in[4]), 8), "NvmeMini");
            EXPECT_EQ(Get32(&in[12]), 40u);
            EXPECT_EQ(Get32(&in[16]), 0xE0002000u);
            EXPECT_EQ(Get32(&in[24]), 124u);
            // The 16 dwords of the NVMe command start at byte 52. Opcode 6 is Identify, and the 1
            // in dword 10 asks for the controller's data; the rest must be zero.
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(Get32(&in[52 + 4 * i]), i == 0 ? 6u : i == 10 ? 1u : 0u) << "command dword " << i;
            // These fields start at byte 132, because the command ends at 116 and 16 bytes for the
            // completion entry follow it.
            const uint32_t tail[] = {2, 0, 8192, 0, 8344};
            for (int i = 0; i < 5; ++i) EXPECT_EQ(Get32(&in[132 + 4 * i]), tail[i]);
        } else {
            EXPECT_TRUE(mini.empty());
        }
        ZARVOSDK::DeleteInstance();
    }
}

TEST(DrivePaths, NVMeProtocolRetriesWithTheOtherSubValue) {
    // 4294967295 is 0xFFFFFFFF. The simulated drive takes only this sub-value, so the first query,
    // with 0, must fail and the second succeed.
    DriveMachine m(R"([{"bus": "nvme", "nvme_identify": "id.bin", "protocol_sub_values": [4294967295]}])",
                   {{"id.bin", NvmeFile()}});
    CStorageInterface* s = m.Scan();
    ASSERT_EQ(s->GetDriveCount(), 1);
    // The repeat belongs to the same source, so the method is the same as after a first query that
    // works.
    EXPECT_EQ(s->GetDrive(0)->identifyMethod, IDENTIFY_NVME_PROTOCOL);
    EXPECT_STREQ(s->GetDrive(0)->model, "NVMe Model");
    auto queries = CallsOf(m.IdentifyLog(), IOCTL_STORAGE_QUERY_PROPERTY);
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(Get32(&queries[1].input[20]), 0u);
    EXPECT_EQ(Get32(&queries[2].input[20]), 0xFFFFFFFFu);
}

TEST(DrivePaths, USBDrivesOnlyWithTheFlagThroughBridgeTypesInOrder) {
    // Left open after "bridges": each use appends its own list and the closing brackets.
    const std::string drive =
        R"([{"index": 0, "bus": "usb", "vendor": "Generic ", "product": "Flash Disk  ", "blob": "d.skblob", "bridges": )";
    {
        // This drive would answer bridge type 6, so an empty list can only come from the missing
        // flag and not from a bridge that stays silent.
        DriveMachine m(drive + "[6]}]", {{"d.skblob", BlobFile()}});
        EXPECT_EQ(m.Scan(0)->GetDriveCount(), 0);
        auto log = m.IdentifyLog();
        EXPECT_TRUE(CallsOf(log, IOCTL_SCSI_PASS_THROUGH).empty());
        EXPECT_TRUE(CallsOf(log, IOCTL_ATA_PASS_THROUGH).empty());
    }
    ZARVOSDK::DeleteInstance();
    struct Case {
        const char* bridges;
        int method;
        const char* model;
        size_t calls;
    };
    // Types 4, 5 and 6 are tried in that order until one answers, so a drive that knows only type
    // 6 takes three calls. If none answers, all three have been sent and the name comes from the
    // descriptor: vendor and product, each without its padding, joined by one space.
    const Case cases[] = {
        {"[4]", IDENTIFY_SAT_12, "SAMSUNG HD501LJ", 1},
        {"[5]", IDENTIFY_BRIDGE_DF, "SAMSUNG HD501LJ", 2},
        {"[6]", IDENTIFY_BRIDGE_24, "SAMSUNG HD501LJ", 3},
        {"[]", IDENTIFY_ATA, "Generic Flash Disk", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bridges);
        DriveMachine m(drive + c.bridges + "}]", {{"d.skblob", BlobFile()}});
        CStorageInterface* s = m.Scan(STORAGE_FLAG_USB_BRIDGES);
        ASSERT_EQ(s->GetDriveCount(), 1);
        EXPECT_EQ(s->GetDrive(0)->identifyMethod, c.method);
        EXPECT_STREQ(s->GetDrive(0)->model, c.model);
        EXPECT_EQ(s->GetDrive(0)->busType, 7);
        auto scsi = CallsOf(m.IdentifyLog(), IOCTL_SCSI_PASS_THROUGH);
        ASSERT_EQ(scsi.size(), c.calls);
        // The first command byte of types 4, 5 and 6, so call i must carry entry i.
        const uint8_t firstBytes[] = {0xA1, 0xDF, 0x24};
        for (size_t i = 0; i < scsi.size(); ++i) {
            EXPECT_EQ(scsi[i].input.size(), 44u);  // the header alone goes in
            EXPECT_EQ(scsi[i].input[28], firstBytes[i]);
        }
        ZARVOSDK::DeleteInstance();
    }
}

TEST(DrivePaths, BridgeCommandBlocksForIdentifyAndSmart) {
    DriveMachine m(R"([{"index": 1, "bus": "usb", "blob": "d.skblob", "bridges": [4, 5, 6]}])", {{"d.skblob", BlobFile()}});
    // Scans without the USB flag, just to get the interface. The log is then emptied so that each
    // case below finds only its own call.
    CStorageInterface* s = m.Scan(0);
    m.TakeLog();
    HANDLE h = CreateFileA("\\\\.\\PhysicalDrive1", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct Case {
        int type, command, feature;
        std::vector<uint8_t> cdb;
    };
    // Drive 1 is odd, so its device register is 0xB0, the same value as the SMART command: in the
    // SMART rows the first 0xB0 is the device and the second the command. Types 4 and 5 send count
    // 1 and sector 1 with SMART, whereas type 6 leaves both at 0 and keeps only the feature and
    // the 0x4F/0xC2 signature.
    const Case cases[] = {
        {4, 0xEC, 0, Bytes({0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0xB0, 0xEC, 0, 0})},
        {4, 0xB0, 0xD0, Bytes({0xA1, 0x08, 0x0E, 0xD0, 1, 1, 0x4F, 0xC2, 0xB0, 0xB0, 0, 0})},
        {5, 0xEC, 0, Bytes({0xDF, 0x10, 0, 0x02, 0, 0, 1, 0, 0, 0, 0xB0, 0xEC})},
        {5, 0xB0, 0xD0, Bytes({0xDF, 0x10, 0, 0x02, 0, 0xD0, 1, 1, 0x4F, 0xC2, 0xB0, 0xB0})},
        {6, 0xEC, 0, Bytes({0x24, 0x24, 0, 0xBE, 0x01, 0, 0, 1, 0, 0, 0, 0xB0, 0xEC, 0, 0, 0})},
        {6, 0xB0, 0xD0, Bytes({0x24, 0x24, 0, 0xBE, 0x01, 0, 0xD0, 0, 0, 0x4F, 0xC2, 0xB0, 0xB0, 0, 0, 0})},
        {4, 0xE5, 0, Bytes({0xA1, 0x08, 0x0E, 0, 0, 0, 0, 0, 0xB0, 0xE5, 0, 0})},  // other commands: registers 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " command " << c.command);
        BYTE data[512] = {};
        int ok = s->SATPassThrough(h, 1, c.type, c.command, c.feature, data, sizeof data);
        auto scsi = CallsOf(m.TakeLog(), IOCTL_SCSI_PASS_THROUGH);
        ASSERT_EQ(scsi.size(), 1u);
        const std::vector<uint8_t>& in = scsi[0].input;
        // The length of the command block, 12 for types 4 and 5 and 16 for type 6. The slice
        // compared below is cut to the same length.
        EXPECT_EQ(in[6], c.cdb.size());
        EXPECT_EQ(in[7], 24);
        EXPECT_EQ(in[8], 1);
        EXPECT_EQ(Get32(&in[12]), 512u);
        EXPECT_EQ(Get32(&in[16]), 6u);
        // The sense area starts at 48 and is 24 bytes long, so it ends at 72, ahead of the data at
        // 80.
        EXPECT_EQ(Get32(&in[20]), 80u);
        EXPECT_EQ(Get32(&in[24]), 48u);
        EXPECT_EQ(std::vector<uint8_t>(in.begin() + 28, in.begin() + 28 + long(c.cdb.size())), c.cdb);
        if (c.command == 0xB0) {
            EXPECT_EQ(ok, 1);
            // The page is little-endian: byte 0 is the low half of the word, so 0x10 followed by
            // 0x00 reads as 0x0010.
            EXPECT_EQ(data[0] | data[1] << 8, 0x0010);  // the SMART data page's revision word
        }
    }
    BYTE data[512];
    EXPECT_EQ(s->SATPassThrough(h, 1, 0, 0xEC, 0, data, sizeof data), 0);  // type 0: nothing sent
    EXPECT_TRUE(m.TakeLog().empty());
    CloseHandle(h);
}

TEST(DrivePaths, DescriptorTextsBoundedByTheAnswer) {
    // A USB drive without a bridge takes its name from the descriptor.
    struct Case {
        const char* vendor;
        const char* product;
        const char* model;
    };
    // An empty vendor and one of eight spaces must give the same name, with no separating space
    // left in front of the product. With both texts empty, the name is made from the drive's
    // index.
    const Case cases[] = {
        {"Generic ", "", "Generic"},
        {"", "Flash Disk ", "Flash Disk"},
        {"        ", "Flash Disk", "Flash Disk"},
        {"", "", "USB Drive 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        DriveMachine m(std::string(R"([{"bus": "usb", "bridges": [], "vendor": ")") + c.vendor + R"(", "product": ")" +
                       c.product + R"("}])");
        CStorageInterface* s = m.Scan(STORAGE_FLAG_USB_BRIDGES);
        ASSERT_EQ(s->GetDriveCount(), 1);
        EXPECT_STREQ(s->GetDrive(0)->model, c.model);
        ZARVOSDK::DeleteInstance();
    }
}

TEST(DrivePaths, PowerStateFromTheDevice) {
    // Drive 2 is in standby too, but its power query fails. That shows the state comes from the
    // answer, and that a missing answer counts as 1, working.
    DriveMachine m(R"([{"index": 0, "blob": "d.skblob", "power": "standby"},
                       {"index": 1, "blob": "d.skblob"},
                       {"index": 2, "blob": "d.skblob", "power": "standby", "paths": {"power": "fail"}}])",
                   {{"d.skblob", BlobFile()}});
    CStorageInterface* s = m.Scan();
    ASSERT_EQ(s->GetDriveCount(), 3);
    EXPECT_EQ(s->GetDrive(0)->powerState, 0);
    EXPECT_EQ(s->GetDrive(1)->powerState, 1);
    EXPECT_EQ(s->GetDrive(2)->powerState, 1);  // unknown stays working
}

TEST(DrivePaths, ControllerExceptionsDropTheSmartFlag) {
    struct Case {
        int vendor, device;
        uint32_t boardHash;
        bool smart;
    };
    // The two rows for 0x1106:0x3249 differ only in the board hash: this one board keeps SMART
    // although its controller is on the exception list. The last row is a controller with no
    // exception.
    const Case cases[] = {
        // vendor device   board hash    SMART kept
        {0x1095, 0x0680, 0,           false},
        {0x1283, 0x8211, 0,           false},
        {0x1106, 0x3249, 0,           false},
        {0x1106, 0x3249, 0xCCE9B6A0u, true},
        {0x8086, 0x2922, 0,           true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.device);
        // The first dword of configuration space holds the device in its upper half and the vendor
        // in its lower half: 0x0680 and 0x1095 give 0x06801095.
        pcitest::FunctionSpace controller("00:0f.0", uint32_t(c.device) << 16 | uint32_t(c.vendor), 0x01040000);
        auto pci = pcitest::PciMachine::FromText(pcitest::DumpText({controller}));
        ASSERT_TRUE(pci->Ready()) << pci->Error();
        pci->Interface()->ScanBus();
        // Makes sure that the controller is found on the bus; otherwise a row that expects SMART
        // to be kept could pass without testing anything.
        ASSERT_EQ(pci->Interface()->FindDevicesByID(c.vendor, c.device, nullptr), 1);
        machine::sim::Profile profile;
        profile.dir = drivetest::DrivesDir();
        profile.json = machine::sim::Json::parse(R"({"drives": [{"blob": ")" + kBlob + R"(.skblob"}]})");
        // The drives are added to the machine that already holds the PCI bus, because the
        // exception check needs both. This must happen before the storage interface is created, or
        // it would not find them.
        machine::Current().drives = machine::sim::MakeDrives(profile);
        // 0xCCE9B6A0 is too large for a positive int, so it is passed as a negative number with
        // the same 32 bits.
        ZARVOSDK::GetInstance()->CreateStorageInterface(int(c.boardHash), 0, 0);
        CStorageInterface* s = ZARVOSDK::GetInstance()->GetStorageInterface();
        ASSERT_EQ(s->GetDriveCount(), 1);
        EXPECT_EQ((s->GetDrive(0)->flags & DRIVE_FLAG_SMART) != 0, c.smart);
    }
}

}  // namespace
