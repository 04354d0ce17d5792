// Register-file slaves on the simulated SMBus (monitor chips and sensors),
// read through the library's SMBus nodes on a machine without memory modules.
#include <gtest/gtest.h>

#include "platform/machine/sim/smbus_monitors.h"
#include "tests/smbus/bench.h"

namespace {

TEST(SMBusRegisterSlaves, ByteAndWordReadsWritesAndAttributes) {
    smbustest::Bench bench({}, "", R"({"smbus": {"slaves": [
        {"address": "0x2D", "registers": {"0x4E": "0x00", "0x58": "0xC1", "0x9A": "0x01", "0x9B": "0x0D"},
         "selectors": [{"index": "0x4F", "selector": "0x4E", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}],
         "sequences": {"0x20": [5, 6]}, "read_only": ["0x58"]},
        {"address": "0x4C", "registers": {"0xFE": "0x4D", "0xFF": "0x01"}}]}})");
    ASSERT_TRUE(bench.Ready()) << bench.Error();
    CTList<CDevice> found;
    ASSERT_EQ(bench.SMBus()->ProbeAddress(0x2D, &found, 0, 0, 1), 1);
    auto* chip = static_cast<CSMBusDevice*>(found.GetHead()->GetElement());
    uint8_t b = 0, low = 0, high = 0;
    EXPECT_EQ(chip->ReadByte(0x58, &b), 1);
    EXPECT_EQ(b, 0xC1);
    EXPECT_EQ(chip->ReadByte(0x4F, &b), 1);
    EXPECT_EQ(b, 0xA3);
    EXPECT_EQ(chip->ReadWord(0x9A, &low, &high), 1);  // the register and the next, low first
    EXPECT_EQ(high << 8 | low, 0x0D01);
    EXPECT_EQ(chip->ReadByte(0x20, &b), 1);
    EXPECT_EQ(b, 5);
    EXPECT_EQ(chip->ReadByte(0x20, &b), 1);
    EXPECT_EQ(b, 6);
    EXPECT_EQ(chip->ReadByte(0x20, &b), 1);
    EXPECT_EQ(b, 6);
    // Writes land in the file (the bank register), read-only ones do not.
    auto* slave = bench.Host(0xF040)->Bus().Find<machine::sim::RegisterSlave>(0x2D);
    ASSERT_NE(slave, nullptr);
    EXPECT_NE(chip->registerSpace->WriteByte(chip->slaveAddress, 0x4E, 0x80), 0);
    EXPECT_EQ(slave->Registers().Peek(0x4E), 0x80);
    EXPECT_EQ(chip->ReadByte(0x4F, &b), 1);
    EXPECT_EQ(b, 0x5C);
    chip->registerSpace->WriteByte(chip->slaveAddress, 0x58, 0x00);
    EXPECT_EQ(slave->Registers().Peek(0x58), 0xC1);
    ASSERT_EQ(bench.SMBus()->ProbeAddress(0x4C, &found, 0, 0, 1), 1);
    EXPECT_EQ(bench.SMBus()->ProbeAddress(0x2E, &found, 0, 0, 1), 0);
}

}  // namespace
