// Every controller of the tables, on its simulated model, reads the SPD
// dumps of the public test data byte for byte, through the configuration
// registers and bases its table row names.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <set>

#include "sdk/bus/smbus_engines.h"
#include "tests/smbus/bench.h"

namespace {

using smbustest::Bench;
using smbustest::Function;

struct Chipset {
    const char* name;
    std::vector<Function> functions;  // empty: the bench's desktop Intel chipset (bench.cpp)
    bool pagesBytes;                  // the engine reads the upper SPD page with byte reads
    const char* json = "{}";
    bool wordsAndWrites = true;  // false: the engine has a byte read only
};

Function Smbus(const char* at, uint32_t id, std::map<int, uint32_t> dwords) {
    return {at, id, 0x0C050000, std::move(dwords)};
}

// The multi-function bridge at function 0 of the controller's device.
Function Bridge(const char* at, uint32_t id) { return {at, id, 0x06010000, {}, 0x80}; }

void PrintTo(const Chipset& c, std::ostream* os) { *os << c.name; }

std::vector<Chipset> Chipsets() {
    return {
        {"Intel 200-series (default)", {}, true},
        {"Intel ICH5", {Bridge("00:1f.0", 0x24D08086), Smbus("00:1f.3", 0x24D38086, {{0x04, 1}, {0x20, 0x0401}, {0x40, 1}})}, false},
        // Bit 4 of the base register set: the base is the register less its
        // low four bits, 0x0410.
        {"Intel ICH5 at a 16-byte step", {Bridge("00:1f.0", 0x24D08086), Smbus("00:1f.3", 0x24D38086, {{0x04, 1}, {0x20, 0x0411}, {0x40, 1}})}, false},
        {"Intel ICH2", {Bridge("00:1f.0", 0x24408086), Smbus("00:1f.3", 0x24438086, {{0x04, 1}, {0x20, 0x0501}, {0x40, 1}})}, false},
        {"Intel PIIX4", {Bridge("00:07.0", 0x71108086), Smbus("00:07.3", 0x71138086, {{0x04, 1}, {0x90, 0x0601}, {0xD0, 0x00010000}})}, false},
        {"ServerWorks", {Smbus("00:0f.0", 0x02011166, {{0x90, 0x0701}})}, false},
        {"VIA VT8237", {Smbus("00:11.0", 0x32271106, {{0xD0, 0x00010801}})}, false},
        {"VIA VT8231", {Smbus("00:11.0", 0x83241106, {{0xD0, 0x00010801}})}, false},
        {"VIA VT82C686B at 0x90", {Bridge("00:07.0", 0x06861106), Smbus("00:07.4", 0x30571106, {{0x90, 0x0901}, {0xD0, 0x00010000}})}, false},
        {"VIA VT82C686B at 0x80", {Bridge("00:07.0", 0x06861106), Smbus("00:07.4", 0x30571106, {{0x80, 0x0A01}, {0x84, 0}})}, false},
        {"VIA VT82C586B on bus 1", {Bridge("01:07.0", 0x05861106), Smbus("01:07.3", 0x30401106, {{0x48, 0x00005001}})}, false},
        {"Zhaoxin KX", {Smbus("00:11.0", 0x10011D17, {{0xD0, 0x00010801}})}, true},
        {"ATI SB400", {Smbus("00:14.0", 0x43851002, {{0x04, 1}, {0x90, 0x0B01}})}, false},
        {"AMD SB700 by its host bridge",
         {{"00:00.0", 0x14101022, 0x06000000, {}}, Smbus("00:14.0", 0x780B1022, {})}, false},
        {"AMD FCH by its host bridge",
         {{"00:00.0", 0x14501022, 0x06000000, {}}, Smbus("00:14.0", 0x790B1022, {})}, true},
        {"Hygon FCH", {Smbus("00:14.0", 0x790B1D94, {})}, true},
        {"NVIDIA MCP", {Bridge("00:01.0", 0x026010DE), Smbus("00:01.1", 0x026410DE, {{0x04, 1}, {0x20, 0x4C01}, {0x24, 0x4C41}})}, false},
        {"AMD-768", {Bridge("00:07.0", 0x74401022), Smbus("00:07.3", 0x74431022, {{0x40, 0x00008000}, {0x58, 0x00005001}})},
         false, "{}", false},
        {"AMD-756 with its I/O space off", {Bridge("00:07.0", 0x74081022), Smbus("00:07.3", 0x740B1022, {{0x58, 0x00005001}})},
         false, "{}", false},
        {"Intel SCH", {Bridge("00:1f.0", 0x81188086), Smbus("00:1f.3", 0x81198086, {{0x40, 0x00000541}})}, false, "{}",
         false},
        {"ALi M1563", {Smbus("00:03.0", 0x156310B9, {{0x04, 1}, {0x80, 0x00000E01}})}, false},
        {"ALi M7101", {Smbus("00:03.0", 0x710110B9, {{0x14, 0x00000E41}, {0xE0, 1}})}, false, "{}", false},
        {"SiS 962 with its SMBus function", {Bridge("00:02.0", 0x09621039), Smbus("00:02.1", 0x00161039, {{0x04, 1}, {0x20, 0x0C01}})}, false},
        {"SiS 968", {Smbus("00:02.0", 0x09681039, {{0x98, 0x0D000000}})}, false},
        {"NVIDIA MCP without the driver's transactions",
         {Bridge("00:01.0", 0x026010DE), Smbus("00:01.1", 0x026410DE, {{0x04, 1}, {0x20, 0x4C01}, {0x24, 0x4C41}})},
         false, R"({"driver": {"smbus": false}})"},
        {"AMD FCH without the driver's transactions",
         {{"00:00.0", 0x14501022, 0x06000000, {}}, Smbus("00:14.0", 0x790B1022, {})}, true,
         R"({"driver": {"smbus": false}})"},
        {"Intel ICH5 without the driver's transactions", {Bridge("00:1f.0", 0x24D08086), Smbus("00:1f.3", 0x24D38086, {{0x04, 1}, {0x20, 0x0401}, {0x40, 1}})}, false,
         R"({"driver": {"smbus": false}})"},
        {"Intel 200-series without the driver's transactions", {}, true,
         R"({"driver": {"smbus": false}})"},
    };
}

// The dumps grouped so that one bus carries modules of one kind only, at
// most eight at a time, as a board does.
std::vector<std::vector<std::string>> Groups() {
    std::map<size_t, std::vector<std::string>> bySize;
    for (const std::string& path : smbustest::SpdDumps()) {
        size_t size = smbustest::ReadFile(path).size();
        bySize[size <= 256 ? 256 : size].push_back(path);
    }
    std::vector<std::vector<std::string>> out;
    for (auto& [size, paths] : bySize)
        for (size_t i = 0; i < paths.size(); i += 8)
            out.emplace_back(paths.begin() + long(i), paths.begin() + long(std::min(i + 8, paths.size())));
    return out;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& image, size_t from, size_t count) {
    std::vector<uint8_t> out(count, 0xFF);
    for (size_t i = 0; i < count && from + i < image.size(); ++i) out[i] = image[from + i];
    return out;
}

void ExpectReads(CSMBusRegisterSpace* space, uint8_t slave, const std::vector<uint8_t>& image, bool pagesBytes,
                 bool wordsAndWrites) {
    std::vector<uint8_t> buf(256, 0);
    if (image.size() == 1024 && !wordsAndWrites) {
        // The hub's first page, as it shows after power-up.
        ASSERT_EQ(space->ReadBytes(slave, 0x80, buf.data(), 128), 128);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 128), Slice(image, 0, 128));
        return;
    }
    if (image.size() == 1024 && pagesBytes) {
        // The engines that page know the hub: its memory reads from offset 0
        // as any SPD device's, the engine setting the hub's page register.
        std::vector<uint8_t> all(1024, 0);
        ASSERT_EQ(space->ReadBytes(slave, 0, all.data(), 1024), 1024);
        EXPECT_EQ(all, image);
        uint8_t b = 0;
        EXPECT_EQ(space->ReadByte(slave, 0x3FF, &b), 1);
        EXPECT_EQ(b, image[0x3FF]);
        EXPECT_EQ(space->ReadByte(slave, 0x400, &b), 0);  // beyond the memory
        return;
    }
    if (image.size() == 1024) {
        // The hub's memory, 128 bytes at a time through its page register.
        for (int page = 0; page < 8; ++page) {
            ASSERT_EQ(space->WriteByte(slave, 11, static_cast<uint8_t>(page)), 1);
            ASSERT_EQ(space->ReadBytes(slave, 0x80, buf.data(), 128), 128) << "page " << page;
            EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 128), Slice(image, size_t(page) * 128, 128))
                << "page " << page;
        }
        uint8_t type = 0;
        EXPECT_EQ(space->ReadByte(slave, 0, &type), 1);
        EXPECT_EQ(type, 0x51);
        return;
    }
    ASSERT_EQ(space->ReadBytes(slave, 0, buf.data(), 256), 256);
    EXPECT_EQ(buf, Slice(image, 0, 256));
    uint8_t low = 0, high = 0;
    if (wordsAndWrites) {
        ASSERT_EQ(space->ReadWord(slave, 0x7E, &low, &high), 1);
        EXPECT_EQ(low, image[0x7E]);
        EXPECT_EQ(high, image[0x7F]);
    }
    if (image.size() != 512) return;
    uint8_t b = 0;
    if (!pagesBytes) {
        EXPECT_EQ(space->ReadByte(slave, 0x100, &b), 0);
        return;
    }
    ASSERT_EQ(space->ReadBytes(slave, 0x100, buf.data(), 256), 256);
    EXPECT_EQ(buf, Slice(image, 256, 256));
    // Back on the lower page in the next request.
    ASSERT_EQ(space->ReadByte(slave, 0x02, &b), 1);
    EXPECT_EQ(b, image[2]);
}

class SMBusControllers : public ::testing::TestWithParam<Chipset> {};

TEST_P(SMBusControllers, ModelReadsEveryDump) {
    const Chipset& chipset = GetParam();
    auto groups = Groups();
    ASSERT_FALSE(groups.empty()) << "no SPD dumps in the test data";
    {
        for (const auto& group : groups) {
            std::map<int, std::string> modules;
            for (size_t i = 0; i < group.size(); ++i) modules[0x50 + int(i)] = "@" + group[i];
            Bench bench(modules, chipset.functions.empty() ? "" : smbustest::Lspci(chipset.functions), chipset.json);
            ASSERT_TRUE(bench.Ready()) << bench.Error();
            auto spaces = bench.Spaces();
            ASSERT_FALSE(spaces.empty());
            for (size_t i = 0; i < group.size(); ++i) {
                SCOPED_TRACE(group[i]);
                ExpectReads(spaces[0], static_cast<uint8_t>(0x50 + i), smbustest::ReadFile(group[i]),
                            chipset.pagesBytes, chipset.wordsAndWrites);
            }
            // Nothing was written to a module, and no write-protect command reached one.
            auto* host = bench.Host(static_cast<uint16_t>(spaces[0]->GetBase()));
            ASSERT_NE(host, nullptr);
            for (const auto& slave : host->Bus().Slaves()) {
                if (auto* e = dynamic_cast<machine::sim::SpdEeprom*>(slave.get())) {
                    EXPECT_EQ(e->DataWrites(), 0);
                    EXPECT_FALSE(e->PermanentlyProtected());
                    EXPECT_FALSE(e->SoftwareProtected());
                }
                if (auto* h = dynamic_cast<machine::sim::SpdHub*>(slave.get())) {
                    EXPECT_EQ(h->DataWrites(), 0);
                }
            }
            // Every transfer ended with the semaphore released and no error left.
            EXPECT_TRUE(host->Clean()) << std::hex << int(host->Status());
            // A slave that does not answer fails the read, and leaves nothing behind.
            uint8_t b = 0x77;
            EXPECT_EQ(spaces[0]->ReadByte(0x2F, 0, &b), 0);
            EXPECT_EQ(b, 0x77);
            EXPECT_TRUE(host->Clean()) << std::hex << int(host->Status());
        }
    }
}

// The NVIDIA MCP's two channels each get a register space at the base its
// own register names (0x20 and 0x24 on the MCP51 and later).
TEST(SMBusControllerBases, NvidiaMcpOpensBothChannels) {
    Bench bench({{0x50, "@" + Groups().front().front()}},
                smbustest::Lspci({Bridge("00:01.0", 0x026010DE),
                                  Smbus("00:01.1", 0x026410DE, {{0x04, 1}, {0x20, 0x4C01}, {0x24, 0x4E41}})}),
                "{}");
    ASSERT_TRUE(bench.Ready()) << bench.Error();
    std::set<int> bases;
    for (CSMBusRegisterSpace* s : bench.Spaces()) bases.insert(s->GetBase());
    EXPECT_EQ(bases, (std::set<int>{0x4C00, 0x4E40}));
}

std::string Name(const ::testing::TestParamInfo<Chipset>& info) {
    std::string out;
    for (const char* c = info.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) out += *c;
    return out;
}

INSTANTIATE_TEST_SUITE_P(Chipsets, SMBusControllers, ::testing::ValuesIn(Chipsets()), Name);

}  // namespace
