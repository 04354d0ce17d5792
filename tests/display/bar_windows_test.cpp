// Register files behind graphics BARs on a simulated machine, read through
// the driver client as the display APIs read them (the adapter's register
// window), and the model's own rules: sequences, read-only registers,
// windows that follow their BAR, and the access log.
#include <gtest/gtest.h>

#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/sim/chips_mchbar.h"
#include "sdk/core/iospace.h"
#include "sdk/driver/kmdriver.h"
#include "tests/display/display_machine.h"
#include "tests/pci/fixture.h"
#include "tests/support/profile_dir.h"

namespace {

using displaytest::Board;

// An NVIDIA function with memory decoding on: BAR0 32-bit at 0xF6000000,
// BAR1 64-bit prefetchable at 0x1_E0000000 (registers 0x14 and 0x18), and
// an I/O BAR at 0x24.
std::string NvidiaDump(uint32_t command = 0x00100007) {
    return pcitest::DumpText({pcitest::FunctionSpace("01:00.0", 0x0A6510DE, 0x030000A2)
                                  .Set(0x04, command)
                                  .Set(0x10, 0xF6000000)
                                  .Set(0x14, 0xE000000C)
                                  .Set(0x18, 0x00000001)
                                  .Set(0x24, 0x0000DC01)
                                  .Set(0x2C, 0x13123842)});
}

const char* kWindows = R"({"mchbar": [
    {"function": "01:00.0", "bar": 0, "size": "0x1000000", "default": "0xFFFFFFFF", "dwords": [
        {"offset": "0x0", "name": "BOOT0", "value": "0x0A2000A1", "read_only": true},
        {"offset": "0x4", "name": "NEXT", "value": "0x55667788"},
        {"offset": "0x20400", "name": "THERM", "values": ["0x41", "0x42"]}]},
    {"function": "01:00.0", "bar": 1, "size": "0x1000", "dwords": [
        {"offset": "0x8", "name": "HIGH", "value": "0x11223344"}]},
    {"function": "01:00.0", "bar": 5, "size": "0x1000"},
    {"base": "0xFED40000", "size": "0x1000", "dwords": [
        {"offset": "0x10", "name": "FIXED", "value": "0xCAFE0001"}]}]})";

machine::sim::SimMchbarMemory* Windows() {
    return dynamic_cast<machine::sim::SimMchbarMemory*>(machine::Current().memory.get());
}

// The adapter with a register window on its first BAR, as a direct-I/O
// API sets it up (the root owns the window).
CDisplayAdapter* AdapterWithWindow(CDisplayInterface* display, uint32_t high, uint32_t base, uint32_t size) {
    CDisplayAdapter* a = display->GetAdapter(0);
    if (!a) return nullptr;
    a->registerWindow = new CMemoryIOSpace(high, base, size);
    ZARVOSDK::GetInstance()->GetIOSpaces()->Add(a->registerWindow);
    return a;
}

TEST(DisplayBarWindows, ReadMMIO32ReadsTheRegisterFileThroughTheDriver) {
    auto board = Board::FromText(NvidiaDump(), kWindows);
    ASSERT_TRUE(board->Ready()) << board->Error();
    CDisplayInterface* display = board->Create(1);
    ASSERT_NE(display, nullptr);
    CDisplayAdapter* a = AdapterWithWindow(display, 0, 0xF6000000, 0x1000000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(Windows(), nullptr);
    Windows()->TakeAccesses();

    uint32_t v = 0;
    EXPECT_EQ(a->ReadMMIO32(0x0, &v), 1);
    EXPECT_EQ(v, 0x0A2000A1u);
    EXPECT_EQ(a->ReadMMIO32(0x1234, &v), 1);
    EXPECT_EQ(v, 0xFFFFFFFFu);  // the file's default
    // A read sequence steps once per read and then stays on its last value.
    for (uint32_t expected : {0x41u, 0x42u, 0x42u}) {
        EXPECT_EQ(a->ReadMMIO32(0x20400, &v), 1);
        EXPECT_EQ(v, expected);
    }
    // Eight bytes, little-endian across two registers.
    uint32_t high = 0, low = 0;
    EXPECT_EQ(a->registerWindow->Read64(0x0, &high, &low), 1);
    EXPECT_EQ(low, 0x0A2000A1u);
    EXPECT_EQ(high, 0x55667788u);
    uint8_t b = 0;
    EXPECT_EQ(a->registerWindow->Read8(0x2, &b), 1);
    EXPECT_EQ(b, 0x20);
    // Past the end of the file nothing answers, and the output stays.
    v = 0x12345678;
    EXPECT_EQ(a->ReadMMIO32(0x1000000, &v), 0);
    EXPECT_EQ(v, 0x12345678u);

    // The readers only read: the log holds no write.
    const auto log = Windows()->TakeAccesses();
    EXPECT_EQ(log.size(), 7u);  // the failed read past the end reached no window
    for (const auto& access : log) {
        EXPECT_FALSE(access.write);
        EXPECT_EQ(access.window, 0u);
    }
    EXPECT_EQ(log[0].address, 0xF6000000u);
    EXPECT_EQ(log[0].value, 0x0A2000A1u);
}

TEST(DisplayBarWindows, TheFileFollowsItsBarAndAnswersOnlyWhileDecoded) {
    auto board = Board::FromText(NvidiaDump(), kWindows);
    ASSERT_TRUE(board->Ready()) << board->Error();
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    DWORD v = 0;
    ASSERT_EQ(driver->ReadPhysicalDword(0, 0xF6000000, 0, &v), 1);
    EXPECT_EQ(v, 0x0A2000A1u);

    // The firmware moves BAR0: the registers go with it.
    const machine::PciAddress at{0, 1, 0, 0};
    const uint32_t moved = 0xE5000000;
    ASSERT_TRUE(board->Pci()->Poke(at, 0x10, &moved, 4));
    EXPECT_EQ(driver->ReadPhysicalDword(0, 0xF6000000, 0, &v), 0);
    ASSERT_EQ(driver->ReadPhysicalDword(0, 0xE5000000, 0, &v), 1);
    EXPECT_EQ(v, 0x0A2000A1u);

    // The 64-bit BAR lies above 4 GiB.
    ASSERT_EQ(driver->ReadPhysicalDword(1, 0xE0000008, 0, &v), 1);
    EXPECT_EQ(v, 0x11223344u);
    // An I/O BAR has no memory window; a fixed window needs no BAR.
    EXPECT_EQ(driver->ReadPhysicalDword(0, 0xDC00, 0, &v), 0);
    ASSERT_EQ(driver->ReadPhysicalDword(0, 0xFED40010, 0, &v), 1);
    EXPECT_EQ(v, 0xCAFE0001u);

    // Memory decoding switched off: no BAR window answers.
    const uint32_t off = 0x00100005;
    ASSERT_TRUE(board->Pci()->Poke(at, 0x04, &off, 4));
    EXPECT_EQ(driver->ReadPhysicalDword(0, 0xE5000000, 0, &v), 0);
    EXPECT_EQ(driver->ReadPhysicalDword(1, 0xE0000008, 0, &v), 0);
    EXPECT_EQ(driver->ReadPhysicalDword(0, 0xFED40010, 0, &v), 1);
}

TEST(DisplayBarWindows, WritesKeepReadOnlyRegistersAndEndSequences) {
    auto board = Board::FromText(NvidiaDump(), kWindows);
    ASSERT_TRUE(board->Ready()) << board->Error();
    machine::MemoryFacility* memory = machine::Current().memory.get();
    const uint32_t value = 0x99;
    ASSERT_TRUE(memory->Write(0xF6000000, &value, 4));
    ASSERT_TRUE(memory->Write(0xF6020400, &value, 1));
    uint32_t read = 0;
    ASSERT_TRUE(memory->Read(0xF6000000, &read, 4));
    EXPECT_EQ(read, 0x0A2000A1u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(memory->Read(0xF6020400, &read, 4));
        EXPECT_EQ(read, 0x99u);
    }
    const auto log = Windows()->TakeAccesses();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_TRUE(log[0].write);
    EXPECT_EQ(log[1].length, 1u);
}

TEST(DisplayBarWindows, BadWindowEntriesAreRefused) {
    const char* bad[] = {
        R"({"mchbar": [{"function": "01:00.0", "bar": 6}]})",
        R"({"mchbar": [{"base": "0xFED40000", "bar": 0}]})",
        R"({"mchbar": [{"base": "0xFED40000", "dwords": [{"offset": 1, "name": "X", "values": [1]}]}]})",
        R"({"mchbar": [{"base": "0xFED40000", "dwords": [{"offset": 0, "name": "X", "width": 1, "values": [1]}]}]})",
        R"({"mchbar": [{"base": "0xFED40000", "size": "0x20000000"}]})",
    };
    for (const char* json : bad) {
        SCOPED_TRACE(json);
        const std::string dir = testsupport::MakeProfileDir("kelo-display-bad");
        ASSERT_FALSE(dir.empty());
        {
            std::FILE* f = std::fopen((dir + "/lspci.txt").c_str(), "w");
            std::fputs(NvidiaDump().c_str(), f);
            std::fclose(f);
            f = std::fopen((dir + "/machine.json").c_str(), "w");
            std::fprintf(f, "{\"pci\": %s}", json);
            std::fclose(f);
        }
        std::string error;
        EXPECT_EQ(machine::LoadProfile(dir, &error), nullptr);
        EXPECT_NE(error.find("mchbar"), std::string::npos) << error;
        testsupport::RemoveTree(dir);
    }
}

}  // namespace
