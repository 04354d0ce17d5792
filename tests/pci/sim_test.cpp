// The simulated PCI facility's reading of dump text.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/sim/pci.h"
#include "tests/support/smbios_dumps.h"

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
    // A full sixteen-byte line with one bad digit or separator in its last byte.
    for (const char* last : {"0g", "+1", "-1"}) {
        std::istringstream badLast(std::string("00:00.0 Host bridge\n00: 86 80 30 3a 03 00 80 02 02 00 05 0c 00 00 00 ") +
                                   last + "\n");
        EXPECT_THROW(machine::sim::ParseLspciDump(badLast), std::runtime_error) << last;
    }
    std::istringstream badSeparator("00:00.0 Host bridge\n00: 86 80 30 3a 03 00 80 02 02 00 05 0c 00 00 00,00\n");
    EXPECT_THROW(machine::sim::ParseLspciDump(badSeparator), std::runtime_error);

    // Lines ended by CR LF, and a last line without its end.
    std::istringstream crlf("00:1f.3 SMBus\r\n"
                            "00: 86 80 30 3a 03 00 80 02 02 00 05 0c 00 00 00 00\r\n"
                            "30: 00 00 00 00 00 00 00 00 00 00 00 00 0a 03 00 00");
    functions = machine::sim::ParseLspciDump(crlf);
    ASSERT_EQ(functions.size(), 1u);
    EXPECT_EQ(functions[0].config[0x0B], 0x0c);
    EXPECT_EQ(functions[0].config[0x3D], 0x03);

    // A domain of more digits than any number holds names no function; it
    // must not wrap around into a small domain.
    std::string header = "00: 86 80 30 3a 03 00 80 02 02 00 05 0c 00 00 00 00\n";
    std::string rest = "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                       "20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                       "30: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
    std::istringstream longDomain("1000000000000abcd:00:1f.3 SMBus\n" + header + rest);
    EXPECT_TRUE(machine::sim::ParseLspciDump(longDomain).empty());

    // Titles as long as a line of sixteen bytes, of both offset widths, are
    // still titles; the hex lines may come last without their end.
    for (const size_t length : {51, 52}) {
        const std::string title = " SMBus" + std::string(length - 13, 'x');
        const std::string text = "00:1f.3" + title + "\n" + header + rest + "\n" + "03:00.0" + title + "\n" + header +
                                 rest.substr(0, rest.size() - 1);
        functions = machine::sim::ParseLspciDump(std::string_view(text));
        ASSERT_EQ(functions.size(), 2u) << length;
        EXPECT_EQ(functions[1].at.bus, 3);
        EXPECT_EQ(functions[1].config[0x0B], 0x0c);
    }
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

// A profile with "ecam_base" shows the enhanced window in physical memory:
// bus, device and function select 4 KiB of configuration space each, an
// absent function reads all ones, a write lands in the function's space, and
// the memory the profile describes outside the window stays as it is.
TEST(PciSimulation, ProfileEcamWindowIsPhysicalMemory) {
    const std::string dump =
        "00:00.0 X\n00: 86 80 34 12 00 00 00 00 00 00 00 06 00 00 00 00\n"
        "30: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
        "01:02.3 X\n00: 86 80 78 56 00 00 00 00 00 00 00 02 00 00 00 00\n"
        "100: 01 00 01 14 00 00 00 00 00 00 00 00 00 00 00 00\n";
    const std::string memory = R"("memory": {"regions": [{"base": "0xD0000000", "hex": "A5 5A"}]})";
    struct Case {
        const char* pci;
        bool window;
    };
    const Case cases[] = {
        {R"(, "pci": {"ecam_base": "0xE0000000"})", true},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pci);
        smbios_test::TempDir dir;
        dir.Write("lspci.txt", dump);
        dir.Write("machine.json", "{" + memory + c.pci + "}");
        std::string error;
        std::unique_ptr<machine::Machine> m = machine::LoadProfile(dir.Path(), &error);
        ASSERT_NE(m, nullptr) << error;
        ASSERT_NE(m->memory, nullptr);
        uint8_t outside[2] = {};
        ASSERT_TRUE(m->memory->Read(0xD0000000, outside, 2));
        EXPECT_EQ(outside[0], 0xA5);
        EXPECT_EQ(outside[1], 0x5A);
        uint32_t v = 0;
        EXPECT_EQ(m->memory->Read(0xE0000000, &v, 4), c.window);
        if (!c.window) continue;
        EXPECT_EQ(v, 0x12348086u);
        const uint64_t function = 0xE0000000ull + (1u << 20) + (2u << 15) + (3u << 12);
        ASSERT_TRUE(m->memory->Read(function + 0x100, &v, 4));
        EXPECT_EQ(v, 0x14010001u);  // the extended space
        ASSERT_TRUE(m->memory->Read(0xE0000000ull + (5u << 15), &v, 4));
        EXPECT_EQ(v, 0xFFFFFFFFu);
        const uint32_t written = 0xCAFE0000;
        ASSERT_TRUE(m->memory->Write(function + 0x40, &written, 4));
        uint8_t config[4] = {};
        ASSERT_TRUE(m->pci->ReadConfig(machine::PciAddress{0, 1, 2, 3}, 0x40, config, 4));
        EXPECT_EQ(config[3], 0xCA);
        EXPECT_EQ(config[2], 0xFE);
    }
}

}  // namespace
