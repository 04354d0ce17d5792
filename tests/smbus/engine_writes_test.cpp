// The write transfers of the south bridges' SMBus engines, and what each
// engine does when a slave holds the bus: its time-out must end the
// transfer (the controller's kill) so that the next one goes through.
// Expected bytes on the wire are the SMBus protocol's own: a byte write is
// command then data, a word write command then the low and the high byte,
// a block write command, count, then the bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine/sim/smbus_monitors.h"
#include "tests/smbus/bench.h"

namespace {

using smbustest::Bench;
using smbustest::Function;

Function Smbus(const char* at, uint32_t id, std::map<int, uint32_t> dwords) {
    return {at, id, 0x0C050000, std::move(dwords)};
}
Function Bridge(const char* at, uint32_t id) { return {at, id, 0x06010000, {}, 0x80}; }

struct EngineCase {
    const char* name;
    std::vector<Function> functions;  // empty: the profile's default Intel chipset
    bool words;                       // the engine writes words
    bool blocks;                      // the engine writes blocks
    bool kills = true;                // a transfer that times out is ended so that the next one runs
};

std::vector<EngineCase> Engines() {
    return {
        {"Z170 (default chipset)", {}, true, true},
        {"ICH5", {Bridge("00:1f.0", 0x24D08086), Smbus("00:1f.3", 0x24D38086, {{0x04, 1}, {0x20, 0x0401}, {0x40, 1}})},
         true, true},
        {"PIIX4 (ICH1 engine)",
         {Bridge("00:07.0", 0x71108086), Smbus("00:07.3", 0x71138086, {{0x04, 1}, {0x90, 0x0601}, {0xD0, 0x00010000}})},
         true, true},
        {"VIA VT8237", {Smbus("00:11.0", 0x32271106, {{0xD0, 0x00010801}})}, true, true},
        {"ATI SB400", {Smbus("00:14.0", 0x43851002, {{0x04, 1}, {0x90, 0x0B01}})}, true, true},
        {"AMD FCH", {{"00:00.0", 0x14501022, 0x06000000, {}}, Smbus("00:14.0", 0x790B1022, {})}, true, true},
        {"NVIDIA MCP",
         {Bridge("00:01.0", 0x026010DE), Smbus("00:01.1", 0x026410DE, {{0x04, 1}, {0x20, 0x4C01}, {0x24, 0x4C41}})}, true,
         false},
        {"ALi M1563", {Smbus("00:03.0", 0x156310B9, {{0x04, 1}, {0x80, 0x00000E01}})}, true, true},
        // The model knows no way to end a transfer the slave holds.
        {"ALi M7101", {Smbus("00:03.0", 0x710110B9, {{0x14, 0x00000E41}, {0xE0, 1}})}, false, false, false},
        {"SiS 962", {Bridge("00:02.0", 0x09621039), Smbus("00:02.1", 0x00161039, {{0x04, 1}, {0x20, 0x0C01}})}, true, true},
        {"SiS 968", {Smbus("00:02.0", 0x09681039, {{0x98, 0x0D000000}})}, true, true},
    };
}

const char* kSlaves = R"("smbus": {"slaves": [{"address": "0x2D", "registers": {"0x10": "0x00"}},
                                              {"address": "0x4C", "registers": {"0x05": "0x3C"}}]})";

struct Path {
    const char* name;
    const char* driver;
};
const Path kPaths[] = {{"driver first", ""}, {"engine's own", R"("driver": {"smbus": false},)"}};

// A word write request: the low byte in bits 0-7 of the value.
int WriteWord(CSMBusRegisterSpace* space, uint8_t slave, uint32_t command, uint8_t low, uint8_t high) {
    CSMBusRequest r(0xFF, slave);
    r.code = REQUEST_WRITE_WORD;
    r.index = command;
    r.value = high << 8 | low;
    return space->Execute(&r);
}

// A block write request of `count` bytes from `data`; *sent is the count
// the engine reports sent.
int WriteBlock(CSMBusRegisterSpace* space, uint8_t slave, uint32_t command, uint8_t* data, int count, int* sent) {
    CSMBusRequest r(0xFF, slave);
    r.code = REQUEST_WRITE_BLOCK;
    r.index = command;
    r.value = count;
    r.data = data;
    const int result = space->Execute(&r);
    *sent = r.value;
    return result;
}

// An engine's bench: its first controller, the controller's model and the
// register slave at 0x2D.
struct Rig {
    Rig(const EngineCase& c, const Path& path)
        : bench({}, c.functions.empty() ? "" : smbustest::Lspci(c.functions),
                std::string("{") + path.driver + kSlaves + "}") {
        if (!bench.Ready() || bench.Spaces().empty()) return;
        space = bench.Spaces()[0];
        host = bench.Host(static_cast<uint16_t>(space->GetBase()));
        if (host) slave = host->Bus().Find<machine::sim::RegisterSlave>(0x2D);
    }
    // Every part is there.
    bool Ready() const { return slave != nullptr; }

    Bench bench;
    CSMBusRegisterSpace* space = nullptr;
    machine::sim::SmbusHostChip* host = nullptr;
    machine::sim::RegisterSlave* slave = nullptr;
};

std::vector<uint8_t> Peek(machine::sim::RegisterSlave* s, int from, int count) {
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i) out.push_back(s->Registers().Peek(static_cast<uint8_t>(from + i)));
    return out;
}

TEST(SMBusEngineWrites, ByteWordAndBlockWritesReachTheSlave) {
    for (const EngineCase& c : Engines()) {
        for (const Path& path : kPaths) {
            SCOPED_TRACE(std::string(c.name) + ", " + path.name);
            Rig rig(c, path);
            ASSERT_TRUE(rig.Ready()) << rig.bench.Error();
            CSMBusRegisterSpace* space = rig.space;
            auto* host = rig.host;
            auto* slave = rig.slave;

            EXPECT_EQ(space->WriteByte(0x2D, 0x10, 0xA5), 1);
            EXPECT_EQ(slave->Registers().Peek(0x10), 0xA5);
            EXPECT_TRUE(host->Clean()) << std::hex << int(host->Status());
            // No acknowledge: the write fails and the controller is left clean.
            EXPECT_EQ(space->WriteByte(0x2E, 0x10, 0xA5), 0);
            EXPECT_TRUE(host->Clean()) << std::hex << int(host->Status());

            if (c.words) {
                EXPECT_EQ(WriteWord(space, 0x2D, 0x20, 0x34, 0x12), 1);
                EXPECT_EQ(Peek(slave, 0x20, 2), (std::vector<uint8_t>{0x34, 0x12}));
                EXPECT_TRUE(host->Clean()) << std::hex << int(host->Status());
            }
            if (c.blocks) {
                uint8_t out[5] = {0xDE, 0xAD, 0xBE, 0xEF, 0x42};
                int sent = 0;
                EXPECT_EQ(WriteBlock(space, 0x2D, 0x40, out, 5, &sent), 1);
                EXPECT_EQ(sent, 5);
                EXPECT_EQ(Peek(slave, 0x40, 6), (std::vector<uint8_t>{5, 0xDE, 0xAD, 0xBE, 0xEF, 0x42}));
                EXPECT_TRUE(host->Clean()) << std::hex << int(host->Status());
                // One byte: no byte after the first starts the transfer.
                uint8_t one[1] = {0x99};
                EXPECT_EQ(WriteBlock(space, 0x2D, 0x50, one, 1, &sent), 1);
                EXPECT_EQ(sent, 1);
                EXPECT_EQ(Peek(slave, 0x50, 2), (std::vector<uint8_t>{1, 0x99}));
                EXPECT_TRUE(host->Clean()) << std::hex << int(host->Status());
            }
        }
    }
}

TEST(SMBusEngineWrites, TimeOutKillsTheTransferAndTheNextOneRuns) {
    for (const EngineCase& c : Engines()) {
        for (const Path& path : kPaths) {
            SCOPED_TRACE(std::string(c.name) + ", " + path.name);
            Rig rig(c, path);
            ASSERT_TRUE(rig.Ready()) << rig.bench.Error();
            CSMBusRegisterSpace* space = rig.space;
            auto* host = rig.host;
            auto* slave = rig.slave;
            host->Bus().Hang(0x4C);

            uint8_t b = 0x77;
            EXPECT_EQ(space->ReadByte(0x4C, 0x05, &b), 0);
            EXPECT_EQ(b, 0x77);
            EXPECT_TRUE(host->Clean()) << std::hex << int(host->Status());
            if (!c.kills) continue;
            // The controller is free again: the next transfer reaches its slave.
            EXPECT_EQ(space->WriteByte(0x2D, 0x10, 0x5A), 1);
            EXPECT_EQ(slave->Registers().Peek(0x10), 0x5A);

            EXPECT_EQ(space->WriteByte(0x4C, 0x05, 0x11), 0);
            EXPECT_TRUE(host->Clean()) << std::hex << int(host->Status());
            if (c.words) {
                EXPECT_EQ(WriteWord(space, 0x4C, 0x05, 0x11, 0x22), 0);
                EXPECT_TRUE(host->Clean()) << std::hex << int(host->Status());
            }
            if (c.blocks) {
                uint8_t out[3] = {1, 2, 3};
                int sent = 3;
                EXPECT_EQ(WriteBlock(space, 0x4C, 0x05, out, 3, &sent), 1);
                // Not reported sent whole (engines that hand the bytes over
                // one by one may count those the controller took).
                EXPECT_LT(sent, 3);
                EXPECT_TRUE(host->Clean()) << std::hex << int(host->Status());
            }
            EXPECT_EQ(space->ReadByte(0x2D, 0x10, &b), 1);
            EXPECT_EQ(b, 0x5A);
        }
    }
}

}  // namespace
