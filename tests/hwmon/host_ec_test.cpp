// The host's embedded-controller ports: 0x62/0x66 emulated over the kernel EC
// driver's register file, here a fixture file in its place. Reads need
// nothing; the write command only with raw writes and a writable file;
// without the file every access fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/host/host.h"
#include "platform/machine/machine.h"
#include "sdk/core/root.h"
#include "sdk/hwmon/embedded_controller.h"
#include "tests/support/pci_machine.h"
#include "tests/support/profile_dir.h"

namespace {

class HostEc : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::MakeProfileDir("kelo-ec");
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/io";
        std::vector<char> bytes(256, 0);
        bytes[0x10] = 0x2A;
        std::ofstream(path_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void TearDown() override { testsupport::RemoveTree(dir_); }
    int FileByte(int index) const {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(index);
        return in.get();
    }
    static uint8_t In(machine::PortFacility& p, uint16_t port) {
        uint32_t v = 0xFF;
        EXPECT_TRUE(p.Read(port, 1, &v));
        return static_cast<uint8_t>(v);
    }
    // The ACPI read command by hand: command, index, the answer.
    static int ReadRegister(machine::PortFacility& p, uint8_t index) {
        if (In(p, 0x66) & 3) return -1;
        p.Write(0x66, 1, 0x80);
        if (In(p, 0x66) & 2) return -1;
        p.Write(0x62, 1, index);
        if (In(p, 0x66) & 2) return -1;
        return In(p, 0x62);
    }

    std::string dir_, path_;
};

TEST_F(HostEc, ReadsThroughTheKernelsRegisterFile) {
    auto ports = machine::host::MakePorts(false, nullptr, path_);
    ASSERT_NE(ports, nullptr);
    EXPECT_EQ(ReadRegister(*ports, 0x10), 0x2A);
    EXPECT_EQ(ReadRegister(*ports, 0x11), 0x00);
    uint32_t v;
    EXPECT_FALSE(ports->Read(0x66, 2, &v)) << "one byte at a time";
}

TEST_F(HostEc, WritesOnlyWithRawWritesAndAWritableFile) {
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw);
        auto ports = machine::host::MakePorts(raw, nullptr, path_);
        ASSERT_NE(ports, nullptr);
        ports->Write(0x66, 1, 0x81);
        if (!raw) {
            // Busy for one whole poll loop, then idle again; nothing written.
            int busy = 0;
            while (busy < 20 && (In(*ports, 0x66) & 2)) ++busy;
            EXPECT_EQ(busy, 10);
            EXPECT_EQ(ReadRegister(*ports, 0x10), 0x2A);
            continue;
        }
        EXPECT_EQ(In(*ports, 0x66) & 2, 0);
        ports->Write(0x62, 1, 0x20);
        ports->Write(0x62, 1, 0x5A);
        EXPECT_EQ(FileByte(0x20), 0x5A);
    }
    chmod(path_.c_str(), 0444);
    if (geteuid() != 0) {  // root writes any file
        auto ports = machine::host::MakePorts(true, nullptr, path_);
        ports->Write(0x66, 1, 0x81);
        EXPECT_NE(In(*ports, 0x66) & 2, 0) << "a file the kernel does not let us write";
    }
}

TEST_F(HostEc, NoFileNoAccess) {
    auto ports = machine::host::MakePorts(false, nullptr, dir_ + "/missing");
    uint32_t v = 0;
    if (ports) {
        EXPECT_FALSE(ports->Read(0x66, 1, &v));
        EXPECT_FALSE(ports->Write(0x66, 1, 0x80));
        EXPECT_FALSE(ports->Read(0x62, 1, &v));
    }
}

// The library's EC protocol on this PC's driver with the fixture in place
// of the kernel's file.
TEST_F(HostEc, TheProtocolOnTheHostDriver) {
    auto host = machine::MakeHost();
    host->ports = machine::host::MakePorts(host->rawWritesAllowed, host->pci.get(), path_);
    machine::SetCurrent(std::move(host));
    ZARVOSDK::DeleteInstance();
    std::string error;
    CKMDriver* driver = pcitest::StartDriver(&error);
    if (!driver) {
        machine::SetCurrent(nullptr);
        GTEST_SKIP() << "no driver here: " << error;
    }
    ZARVOSDK::GetInstance()->SetDriver(driver);
    uint8_t b = 0;
    EXPECT_EQ(ECReadByte(0x10, &b), 1);
    EXPECT_EQ(b, 0x2A);
    EXPECT_EQ(ECReadByteStable(0x10, &b), 1);
    if (!machine::Current().rawWritesAllowed) {
        EXPECT_EQ(ECWriteByte(0x20, 1), 0);
        EXPECT_EQ(FileByte(0x20), 0);
        EXPECT_EQ(ECReadByte(0x10, &b), 1) << "usable again after the refused write";
    }
    ZARVOSDK::DeleteInstance();
    pcitest::StopDriver(driver);
    machine::SetCurrent(nullptr);
}

}  // namespace
