// The board SMBus multiplexers on simulated boards whose memory-module bus
// is split into segments behind a GPIO level or a super-I/O register: the
// modules of both segments are found and read, the board is left on the
// channel it was found on, a switch that cannot be had is given up in
// bounded time, and the boards without a switch get only their GPIO window.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/machine/sim/chips.h"
#include "platform/machine/sim/superio.h"
#include "sdk/bus/smbus_multiplexers.h"
#include "sdk/core/iospace.h"
#include "sdk/core/root.h"
#include "tests/support/pci_machine.h"
#include "tests/smbus/bench.h"
#include "tests/support/foreign_holder.h"

namespace {

using smbustest::Bench;
using smbustest::Function;

const std::string kDDR2 = simtest::TestData("spd/memtest86plus_DDR2-2G-UDIMM.bin");
const std::string kDDR3 = simtest::TestData("spd/memtest86plus_DDR3-M378B5173DB0-CK0.bin");

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// An ICH LPC bridge `device` with subsystem `subsystem` (vendor in the low
// half) and GPIO base register `gpio`, and an ICH SMBus controller at 0x400.
std::string Chipset(uint16_t device, uint32_t subsystem, uint32_t gpio, bool gpioEnabled = true) {
    return smbustest::Lspci({
        {"00:1f.0", 0x8086u | uint32_t(device) << 16, 0x06010000,
         {{0x2C, subsystem}, {0x48, gpio}, {0x4C, gpioEnabled ? 0x10u : 0u}}, 0x80},
        {"00:1f.3", 0x27DA8086, 0x0C050000, {{0x04, 1}, {0x20, 0x401}, {0x40, 1}}},
    });
}

// The GPIO window at `base` as a block of byte registers, with these bytes.
std::string GpioChip(uint32_t base, const std::string& registers) {
    return R"({"kind": "block", "base": ")" + Hex(base) + R"(", "size": 64, "default": 0, "registers": {)" + registers +
           "}}";
}

std::string Segment(const std::string& selector, const char* address, const std::string& image) {
    return "{" + selector + R"(, "modules": {")" + address + R"(": ")" + image + R"("}})";
}

// Two segments behind a GPIO level bit: 0x50 on the one of channel 0 (the
// bit clear, or set with `channelZeroSet`), 0x52 on the other.
std::string GpioSegments(uint32_t port, uint32_t mask, bool channelZeroSet = false) {
    auto gpio = [&](bool set) {
        return R"("gpio": {"port": ")" + Hex(port) + R"(", "mask": ")" + Hex(mask) + R"(", "value": ")" +
               Hex(set ? mask : 0) + "\"}";
    };
    return Segment(gpio(channelZeroSet), "0x50", kDDR2) + ", " + Segment(gpio(!channelZeroSet), "0x52", kDDR3);
}

std::string Profile(const std::string& chips, const std::string& segments, const std::string& more = "") {
    return R"({"chips": [)" + chips + R"(], "smbus": {"segments": [)" + segments + "]}" + more + "}";
}

machine::sim::SimPortSpace* Ports(const Bench& bench) {
    return dynamic_cast<machine::sim::SimPortSpace*>(bench.Machine().ports.get());
}

uint8_t PortByte(const Bench& bench, uint16_t port) {
    uint32_t v = 0;
    bench.Machine().ports->Read(port, 1, &v);
    return static_cast<uint8_t>(v);
}

// Probes both modules (first hit, as the memory-module reader does) and
// reads each through its node.
void FindBothSegments(CSMBusInterface* smbus) {
    struct Module {
        uint8_t address;
        const std::string& image;
        uint8_t channel;
    };
    for (const Module& m : {Module{0x50, kDDR2, 0}, Module{0x52, kDDR3, 1}}) {
        SCOPED_TRACE(Hex(m.address));
        CTList<CDevice> found;
        ASSERT_EQ(smbus->ProbeAddress(m.address, &found, 0, 0, 0), 1);
        auto* node = static_cast<CSMBusDevice*>(found.GetHead()->GetElement());
        EXPECT_EQ(node->channel, m.channel);
        EXPECT_NE(node->multiplexer, nullptr);
        std::vector<uint8_t> read(256, 0);
        EXPECT_EQ(node->ReadBytes(0, read.data(), 256), 256);
        EXPECT_EQ(read, smbustest::ReadFile(m.image));
    }
}

// ------------------------------------------------------------ GPIO switches

TEST(SMBusMultiplexers, P5WFindsModulesOnBothSegmentsAndGoesBackToItsChannel) {
    // The board was left on channel 1 (GPIO 32 high).
    Bench bench({}, Chipset(0x27B8, 0x81791043, 0x481),
                Profile(GpioChip(0x480, R"("0x38": "0x01")"), GpioSegments(0x4B8, 0x01)));
    ASSERT_TRUE(bench.Ready()) << bench.Error();
    CSMBusInterface* smbus = bench.SMBus();
    ASSERT_EQ(smbus->GetMultiplexers()->GetCount(), 1);
    auto* mux = dynamic_cast<Asus_P5W_SMBusMultiplexer*>(smbus->GetMultiplexers()->GetHead()->GetElement());
    ASSERT_NE(mux, nullptr);
    EXPECT_EQ(mux->id, 0x10438179u);
    EXPECT_EQ(mux->GetSavedChannel(), 1);
    EXPECT_EQ(mux->gpio->GetBase(), 0x480u);
    EXPECT_EQ(mux->gpio->GetSize(), 0x3Cu);

    Ports(bench)->SetLogging(true);
    FindBothSegments(smbus);
    std::vector<uint8_t> levels;
    for (const auto& a : Ports(bench)->TakeLog())
        if (a.write && a.port == 0x4B8) levels.push_back(static_cast<uint8_t>(a.value));
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.back(), 0x01);
    EXPECT_EQ(PortByte(bench, 0x4B8), 0x01);
}

TEST(SMBusMultiplexers, OtherGpioSwitchesSelectTheirPins) {
    struct Case {
        const char* what;
        uint16_t bridge;
        uint32_t subsystem;
        uint32_t port;   // the level byte that holds the switch
        uint32_t mask;   // its segment bit
        uint8_t initial; // that byte as the firmware left it
        uint8_t channel; // saved
    };
    const Case kCases[] = {
        {"P5M2: GPIO 34", 0x27B8, 0x81901043, 0x4B8, 0x04, 0x04, 1},
        {"S5500BC: GPIO 52 high is channel 1", 0x3A16, 0x34DA8086, 0x4BA, 0x10, 0x02, 0},
        {"S5500BC, its other subsystem", 0x3A16, 0x34DC8086, 0x4BA, 0x10, 0x10, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string offset = Hex(c.port - 0x480), initial = Hex(c.initial);
        Bench bench({}, Chipset(c.bridge, c.subsystem, 0x481),
                    Profile(GpioChip(0x480, "\"" + offset + "\": \"" + initial + "\""),
                            GpioSegments(c.port, c.mask)));
        ASSERT_TRUE(bench.Ready()) << bench.Error();
        ASSERT_EQ(bench.SMBus()->GetMultiplexers()->GetCount(), 1);
        CMultiplexer* mux = bench.SMBus()->GetMultiplexers()->GetHead()->GetElement();
        EXPECT_EQ(mux->GetSavedChannel(), c.channel);
        FindBothSegments(bench.SMBus());
        EXPECT_EQ(PortByte(bench, static_cast<uint16_t>(c.port)), c.initial);
        // A channel beyond the last is the last.
        EXPECT_EQ(mux->SelectChannel(5), 1);
        uint8_t now = 0;
        EXPECT_EQ(mux->ReadChannel(&now), 1);
        EXPECT_EQ(now, 1);
    }
}

TEST(SMBusMultiplexers, EvgaPinsBecomeOutputsUntilTheLibraryIsReleased) {
    // Pins 52/53 read 0b01: no channel. GPIO_USE_SEL2 has them native,
    // GP_IO_SEL2 as inputs.
    Bench bench({}, Chipset(0x3A16, 0x101A3842, 0x481),
                Profile(GpioChip(0x480, R"("0x32": "0x00", "0x36": "0x30", "0x3A": "0x10")"),
                        GpioSegments(0x4BA, 0x10, true)));
    ASSERT_TRUE(bench.Ready()) << bench.Error();
    ASSERT_EQ(bench.SMBus()->GetMultiplexers()->GetCount(), 1);
    CMultiplexer* mux = bench.SMBus()->GetMultiplexers()->GetHead()->GetElement();
    EXPECT_NE(dynamic_cast<EVGA_ICH10R_SMBusMultiplexer*>(mux), nullptr);
    // Forced to channel 0: both pins high.
    EXPECT_EQ(mux->GetSavedChannel(), 0);
    EXPECT_EQ(PortByte(bench, 0x4BA) & 0x30, 0x30);
    EXPECT_EQ(PortByte(bench, 0x4B2) & 0x30, 0x30);
    EXPECT_EQ(PortByte(bench, 0x4B6) & 0x30, 0x00);
    // Channel 1 is pin 53 alone: the segment of 0x52.
    FindBothSegments(bench.SMBus());
    EXPECT_EQ(PortByte(bench, 0x4BA) & 0x30, 0x30);
    ZARVOSDK::GetInstance()->Close();
    EXPECT_EQ(PortByte(bench, 0x4B2) & 0x30, 0x00);
    EXPECT_EQ(PortByte(bench, 0x4B6) & 0x30, 0x30);
}

// ------------------------------------------------------------ the super-I/O switch

TEST(SMBusMultiplexers, Asb100SwitchesThroughTheSuperIo) {
    const std::string lspci = smbustest::Lspci({
        {"00:1f.0", 0x24408086, 0x06010000, {}, 0x80},
        {"00:1f.3", 0x24438086, 0x0C050000, {{0x04, 1}, {0x20, 0x401}, {0x40, 1}}},
        {"00:00.0", 0x11308086, 0x06000000, {{0x2C, 0x80271043}}},
    });
    const std::string superio =
        R"("superio": [{"port": "0x2E", "key": "winbond", "globals": {"0x20": "0x52", "0x07": "0x0B"},)"
        R"( "devices": {"8": {"0xF1": "0x18"}}}])";
    auto bit4 = [](const char* value) {
        return std::string(R"("superio": {"port": "0x2E", "device": 8, "register": "0xF1", "mask": "0x10", "value": ")") +
               value + "\"}";
    };
    const std::string segment = Segment(bit4("0x00"), "0x50", kDDR2) + ", " + Segment(bit4("0x10"), "0x52", kDDR3);
    Bench bench({}, lspci, R"({"smbus": {"segments": [)" + segment + "]}, " + superio + "}");
    ASSERT_TRUE(bench.Ready()) << bench.Error();
    ASSERT_EQ(bench.SMBus()->GetMultiplexers()->GetCount(), 1);
    CMultiplexer* mux = bench.SMBus()->GetMultiplexers()->GetHead()->GetElement();
    EXPECT_EQ(mux->id, 0x12C35902u);
    EXPECT_EQ(mux->GetSavedChannel(), 1);
    // The configuration ports are the root's.
    EXPECT_NE(ZARVOSDK::GetInstance()->FindRegisterSpace(0, 0x2E, REGSPACE_LPC), nullptr);
    FindBothSegments(bench.SMBus());
    auto* chip = dynamic_cast<machine::sim::SuperIoChip*>(Ports(bench)->ChipAt(0x2E));
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->DeviceRegister(8, 0xF1), 0x10);  // back on channel 1 (bit 3 goes with the switch)
    EXPECT_EQ(chip->Global(0x07), 0x0B);             // the logical device selected before
    EXPECT_TRUE(chip->TakeProblems().empty());
}

// ------------------------------------------------------------ a switch another program holds

TEST(SMBusMultiplexers, AHeldSwitchIsGivenUpAndTheScanGoesOn) {
    Bench bench({}, Chipset(0x27B8, 0x81791043, 0x481),
                Profile(GpioChip(0x480, R"("0x38": "0x01")"), GpioSegments(0x4B8, 0x01)));
    ASSERT_TRUE(bench.Ready()) << bench.Error();
    CSMBusInterface* smbus = bench.SMBus();
    ASSERT_EQ(smbus->GetMultiplexers()->GetCount(), 1);
    testsupport::ForeignHolder holder("Global\\Access_MUX");
    ASSERT_TRUE(holder.holding);
    const DWORD start = GetTickCount();
    CTList<CDevice> found;
    // The saved channel (1) is still read: the board stays on it.
    EXPECT_EQ(smbus->ProbeAddress(0x52, &found, 0, 0, 0), 1);
    // Channel 0 cannot be switched to, so its module is not looked for.
    EXPECT_EQ(smbus->ProbeAddress(0x50, &found, 0, 0, 0), 0);
    EXPECT_LT(GetTickCount() - start, 20000u);
    EXPECT_EQ(PortByte(bench, 0x4B8), 0x01);
    // A multiplexer whose channel cannot be read is not kept.
    smbus->CreateMultiplexers();
    EXPECT_EQ(smbus->GetMultiplexers()->GetCount(), 1);
}

// ------------------------------------------------------------ boards without a switch

TEST(SMBusMultiplexers, WindowsWithoutASwitch) {
    struct Case {
        const char* what;
        uint16_t bridge;
        uint32_t subsystem, gpio;
        bool enabled;
        uint32_t window;  // its base, 0 none
        uint32_t size;
    };
    const Case kCases[] = {
        {"P5W with the GPIO window off", 0x27B8, 0x81791043, 0x481, false, 0, 0},
        {"P5W with GPIO base 0", 0x27B8, 0x81791043, 0x001, true, 0, 0},
        {"ICH9 0x2810: a window, no switch", 0x2810, 0x82771043, 0x501, true, 0x500, 0x40},
        {"ICH7 of another board", 0x27B8, 0x81801043, 0x481, true, 0x480, 0x3C},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Bench bench({}, Chipset(c.bridge, c.subsystem, c.gpio, c.enabled));
        ASSERT_TRUE(bench.Ready()) << bench.Error();
        EXPECT_EQ(bench.SMBus()->GetMultiplexers()->GetCount(), 0);
        CIOSpace* window = ZARVOSDK::GetInstance()->FindIOSpace(0, static_cast<int>(c.gpio & 0xFFC0), IOSPACE_PORT);
        if (c.window) {
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(window->GetSize(), c.size);
        } else {
            EXPECT_EQ(window, nullptr);
        }
    }
}

// The ICH10R of a public board dump: a window on its GPIO base, no switch.
TEST(SMBusMultiplexers, AsusP6T6GetsAGpioWindowAndNoMultiplexer) {
    const std::vector<uint8_t> dump = smbustest::ReadFile(pcitest::DumpPath("tree-asus-p6t6"));
    Bench bench({}, std::string(dump.begin(), dump.end()));
    ASSERT_TRUE(bench.Ready()) << bench.Error();
    EXPECT_EQ(bench.SMBus()->GetMultiplexers()->GetCount(), 0);
    CIOSpace* window = ZARVOSDK::GetInstance()->FindIOSpace(0, 0x500, IOSPACE_PORT);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetSize(), 0x40u);
}

}  // namespace
