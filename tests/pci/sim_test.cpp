// The simulated PCI facility's reading of dump text.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "platform/machine/sim/pci.h"

namespace {

TEST(PciSimulation, DumpTextForms) {
    // A 64-byte dump, a decoded line between title and hex lines, a domain
    // prefix, and a function reaching into the extended space.
    std::istringstream in(
        "00:1f.3 SMBus: Some controller (rev 02)\n"
        "00: 86 80 30 3a 03 00 80 02 02 00 05 0c 00 00 00 00\n"
        "10: 04 00 00 fc 00 00 00 00 00 00 00 00 00 00 00 00\n"
        "20: 01 04 00 00 00 00 00 00 00 00 00 00 43 10 ad 82\n"
        "30: 00 00 00 00 00 00 00 00 00 00 00 00 0a 03 00 00\n"
        "\n"
        "0001:02:00.0 Ethernet controller: X\n"
        "\tSubsystem: something\n"
        "00: 86 80 d3 10 07 04 10 00 00 00 00 02 10 00 00 00\n"
        "30: 00 00 00 00 c8 00 00 00 00 00 00 00 0b 01 00 00\n"
        "100: 01 00 01 14 00 00 00 00 00 00 00 00 00 00 00 00\n");
    auto functions = machine::sim::ParseLspciDump(in);
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(functions[0].at.bus, 0);
    EXPECT_EQ(functions[0].at.device, 0x1f);
    EXPECT_EQ(functions[0].at.function, 3);
    EXPECT_EQ(functions[0].config.size(), 256u);
    EXPECT_EQ(functions[0].config[0x3C], 0x0a);
    EXPECT_EQ(functions[0].config[0x40], 0);
    EXPECT_EQ(functions[1].at.segment, 1);
    EXPECT_EQ(functions[1].config.size(), 4096u);
    EXPECT_EQ(functions[1].config[0x103], 0x14);

    std::istringstream bad("00:00.0 Host bridge\n00: 86 80 zz 3a\n");
    EXPECT_THROW(machine::sim::ParseLspciDump(bad), std::runtime_error);
}

TEST(PciSimulation, PortMechanisms) {
    std::istringstream in("00:03.2 X\n00: 86 80 34 12 00 00 00 00 00 00 00 06 00 00 00 00\n"
                          "30: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n");
    machine::sim::SimPci pci(machine::sim::ParseLspciDump(in));
    uint32_t v = 0;
    // Mechanism #1: address latch, data window; the latch reads back.
    ASSERT_TRUE(pci.PortWrite(0xCF8, 4, 0x80001A00));
    ASSERT_TRUE(pci.PortRead(0xCFE, 2, &v));
    EXPECT_EQ(v, 0x1234u);
    ASSERT_TRUE(pci.PortRead(0xCF8, 4, &v));
    EXPECT_EQ(v, 0x80001A00u);
    // An absent function reads all ones.
    ASSERT_TRUE(pci.PortWrite(0xCF8, 4, 0x80001B00));
    ASSERT_TRUE(pci.PortRead(0xCFC, 4, &v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    // Mechanism #2: the window exists only while enabled.
    EXPECT_FALSE(pci.Claims(0xC300, 4));
    ASSERT_TRUE(pci.PortWrite(0xCF8, 1, 0xF0 | 2 << 1));
    ASSERT_TRUE(pci.PortWrite(0xCFA, 1, 0));
    EXPECT_TRUE(pci.Claims(0xC300, 4));
    ASSERT_TRUE(pci.PortRead(0xC300, 4, &v));
    EXPECT_EQ(v, 0x12348086u);
}

}  // namespace
