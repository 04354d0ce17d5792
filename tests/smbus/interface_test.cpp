// The request protocol, the engines' failure paths and the SPD page
// convention on the simulated controllers, the interface's probe
// bookkeeping, and the close that puts back every change.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/machine/sim/chips.h"
#include "platform/win32/sync.h"
#include "platform/win32/time.h"
#include "sdk/bus/pci_commands.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/smbus_engines.h"
#include "sdk/core/root.h"
#include "tests/smbus/bench.h"

namespace {

using smbustest::Bench;
using smbustest::Function;

std::string Dump(const char* name) { return simtest::FromFile(simtest::TestData(std::string("spd/") + name)); }
const char* kDDR3 = "memtest86plus_DDR3-M378B5173DB0-CK0.bin";
const char* kDDR4 = "memtest86plus_DDR4-M393A1G40EB1-CPB.bin";

// ---------------------------------------------------------------- request protocol

// An engine whose device answers the first `answered` commands of byte reads.
class CountingEngine : public CSMBusRegisterSpace {
public:
    CountingEngine() : CSMBusRegisterSpace(nullptr) {}
    int HostReadByte(uint8_t, uint32_t command, uint8_t* out) override {
        ++reads;
        if (command >= static_cast<uint32_t>(answered)) return 0;
        *out = static_cast<uint8_t>(0xA0 + command);
        return 1;
    }
    int HostReadWord(uint8_t, uint32_t, uint8_t* low, uint8_t* high) override {
        *low = 0x34;
        *high = 0x12;
        return 1;
    }
    void Prepare() override { ++prepares; }
    int answered = 8, reads = 0, prepares = 0;
};

TEST(SMBusRequests, ByteRunsWordPackingAndBaseBehaviour) {
    ZARVOSDK::DeleteInstance();
    CountingEngine engine;
    std::vector<uint8_t> buf(16, 0x55);
    CSMBusRequest run(0xFF, 0x50);
    run.code = REQUEST_READ_BYTES;
    run.index = 0;
    run.value = 16;
    run.data = buf.data();
    EXPECT_EQ(engine.Execute(&run), 1);
    EXPECT_EQ(run.value, 8);  // the later bytes failed, the run went on
    EXPECT_EQ(engine.reads, 16);
    EXPECT_EQ(engine.prepares, 1);  // once per request, not per byte
    EXPECT_EQ(buf[7], 0xA7);
    EXPECT_EQ(buf[8], 0x55);  // as the engine left it

    uint8_t lo = 0, hi = 0;
    EXPECT_EQ(engine.ReadWord(0x50, 0, &lo, &hi), 1);
    EXPECT_EQ(lo, 0x34);
    EXPECT_EQ(hi, 0x12);
    CSMBusRequest word(0xFF, 0x50);
    word.code = REQUEST_READ_WORD;
    word.index = 0;
    engine.Execute(&word);
    EXPECT_EQ(word.value, 0x1234);  // the first byte received in bits 0-7

    // A failed wrapper leaves the output alone; no block reads: -1.
    uint8_t b = 0x77;
    EXPECT_EQ(engine.ReadByte(0x50, 9, &b), 0);
    EXPECT_EQ(b, 0x77);
    EXPECT_EQ(engine.ReadBlock(0x50, 0, buf.data()), -1);
    CSMBusRequest unknown(0xFF, 0x50);
    unknown.code = 0x13;
    EXPECT_EQ(engine.Execute(&unknown), 0);
    ZARVOSDK::DeleteInstance();
}

// ---------------------------------------------------------------- failures on the models

struct Path {
    const char* name;
    const char* json;
};
const Path kPaths[] = {{"driver first", "{}"}, {"engine's own", R"({"driver": {"smbus": false}})"}};

TEST(SMBusEngines, MissingSlaveBusyControllerAndTimeOut) {
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        Bench bench({{0x50, Dump(kDDR3)}}, "", path.json);
        ASSERT_TRUE(bench.Ready()) << bench.Error();
        CSMBusRegisterSpace* space = bench.Spaces().at(0);
        auto* host = bench.Host(0xF040);
        ASSERT_NE(host, nullptr);
        uint8_t b = 0x77;

        // No acknowledge: the device-error bit ends the read, and is cleared.
        EXPECT_EQ(space->ReadByte(0x53, 0, &b), 0);
        EXPECT_EQ(b, 0x77);
        EXPECT_EQ(host->Status() & 0x5C, 0);

        // Another agent holds the in-use semaphore (its status read took it):
        // nothing is transferred and its semaphore stays with it.
        uint32_t v = 0;
        ASSERT_TRUE(bench.Machine().ports->Read(0xF040, 1, &v));
        host->Bus().addressed.clear();
        EXPECT_EQ(space->ReadByte(0x50, 0, &b), 0);
        EXPECT_TRUE(host->Bus().addressed.empty());
        EXPECT_EQ(host->Status() & 0x40, 0x40);
        ASSERT_TRUE(bench.Machine().ports->Write(0xF040, 1, 0x40));
        EXPECT_EQ(space->ReadByte(0x50, 2, &b), 1);
        EXPECT_EQ(b, 0x0B);

        // A slave that holds the bus: the read times out, and the semaphore
        // and the error bits are given back.
        host->Bus().Hang(0x50);
        EXPECT_EQ(space->ReadByte(0x50, 0, &b), 0);
        EXPECT_EQ(host->Status() & 0x5C, 0);
    }
}

std::vector<uint8_t> BlockImage() {
    std::vector<uint8_t> image(256);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
    image[0x20] = 40;  // a count beyond the SMBus limit
    image[0x40] = 5;
    return image;
}

TEST(SMBusEngines, BlockTransfers) {
    char path[] = "/tmp/kelo-smbus-block-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    auto image = BlockImage();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), long(image.size()));
    struct Case {
        const char* name;
        std::vector<Function> functions;
        int base;
    };
    std::vector<Case> cases = {
        {"Z170 engine, 32-byte buffer", {}, 0xF040},
        {"ICH4 engine, byte by byte",
         {{"00:1f.0", 0x24D08086, 0x06010000, {}, 0x80}, {"00:1f.3", 0x24D38086, 0x0C050000, {{0x04, 1}, {0x20, 0x0401}, {0x40, 1}}}},
         0x400},
        {"VIA engine, the ICH protocol", {{"00:11.0", 0x32271106, 0x0C050000, {{0xD0, 0x00010801}}}}, 0x800},
        {"SiS engine, chunks of eight",
         {{"00:02.0", 0x09621039, 0x06010000, {}, 0x80}, {"00:02.1", 0x00161039, 0x0C050000, {{0x04, 1}, {0x20, 0x0C01}}}},
         0xC00},
        {"ALi M1563 engine, a start per byte", {{"00:03.0", 0x156310B9, 0x0C050000, {{0x04, 1}, {0x80, 0x00000E01}}}}, 0xE00},
        {"SiS968 engine, the whole block", {{"00:02.0", 0x09681039, 0x0C050000, {{0x98, 0x0D000000}}}}, 0xD00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench({{0x50, std::string("@") + path}}, c.functions.empty() ? "" : smbustest::Lspci(c.functions));
        ASSERT_TRUE(bench.Ready()) << bench.Error();
        CSMBusRegisterSpace* space = bench.Spaces().at(0);
        uint8_t buf[64] = {};
        EXPECT_EQ(space->ReadBlock(0x50, 0x20, buf), 32);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + 32), std::vector<uint8_t>(image.begin() + 0x21, image.begin() + 0x41));
        EXPECT_EQ(space->ReadBlock(0x50, 0x40, buf), 5);
        EXPECT_EQ(buf[4], 0x45);
        EXPECT_EQ(space->ReadBlock(0x53, 0x40, buf), 0);

        // A block write puts the count and the bytes on the wire after the command.
        uint8_t out[4] = {0xDE, 0xAD, 0xBE, 0xEF};
        CSMBusRequest write(0xFF, 0x50);
        write.code = REQUEST_WRITE_BLOCK;
        write.index = 0x90;
        write.value = 4;
        write.data = out;
        EXPECT_EQ(space->Execute(&write), 1);
        EXPECT_EQ(write.value, 4);
        auto* eeprom = bench.Host(static_cast<uint16_t>(c.base))->Bus().Find<machine::sim::SpdEeprom>(0x50);
        ASSERT_NE(eeprom, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(eeprom->Image().begin() + 0x90, eeprom->Image().begin() + 0x95),
                  (std::vector<uint8_t>{4, 0xDE, 0xAD, 0xBE, 0xEF}));
        EXPECT_TRUE(bench.Host(static_cast<uint16_t>(c.base))->Clean());
    }
    unlink(path);
}

// ---------------------------------------------------------------- SPD pages

TEST(SMBusPages, SelectsOnlyWhereTheEEPROMsPage) {
    Bench bench({{0x52, Dump(kDDR4)}});
    ASSERT_TRUE(bench.Ready()) << bench.Error();
    CSMBusRegisterSpace* space = bench.Spaces().at(0);
    auto& bus = bench.Host(0xF040)->Bus();
    auto image = smbustest::ReadFile(simtest::TestData(std::string("spd/") + kDDR4));
    uint8_t b = 0;
    bus.addressed.clear();
    EXPECT_EQ(space->ReadByte(0x52, 0x145, &b), 1);
    EXPECT_EQ(b, image[0x145]);
    // The first access reads the slave's first two bytes: no DDR5 hub.
    EXPECT_EQ(bus.addressed, (std::vector<uint8_t>{0x52, 0x37, 0x52}));
    bus.addressed.clear();
    EXPECT_EQ(space->ReadByte(0x52, 0x010, &b), 1);
    EXPECT_EQ(b, image[0x010]);
    EXPECT_EQ(bus.addressed, (std::vector<uint8_t>{0x36, 0x52}));
    bus.addressed.clear();
    uint8_t two[2];
    EXPECT_EQ(space->ReadBytes(0x52, 0x146, two, 2), 2);
    EXPECT_EQ(bus.addressed, (std::vector<uint8_t>{0x37, 0x52, 0x52}));  // one select per request
    bus.addressed.clear();
    EXPECT_EQ(space->ReadByte(0x2E, 0x145, &b), 0);  // no SPD slave: no upper page, no transfer
    EXPECT_TRUE(bus.addressed.empty());

    // On a bus of 256-byte EEPROMs the page addresses are write-protect
    // commands (0x36 protects the module in slot 6 for good): never sent.
    Bench older({{0x56, Dump(kDDR3)}});
    ASSERT_TRUE(older.Ready()) << older.Error();
    auto& olderBus = older.Host(0xF040)->Bus();
    uint8_t buf[256];
    EXPECT_EQ(older.Spaces().at(0)->ReadBytes(0x56, 0, buf, 256), 256);
    EXPECT_EQ(older.Spaces().at(0)->ReadBytes(0x56, 0, buf, 256), 256);
    for (uint8_t a : olderBus.addressed) EXPECT_EQ(a, 0x56);
    EXPECT_FALSE(olderBus.Find<machine::sim::SpdEeprom>(0x56)->PermanentlyProtected());
}

TEST(SMBusPages, HubMemoryThroughItsPageRegister) {
    // A DDR5 hub at 0x51 beside a 256-byte EEPROM (no board mixes them; the
    // EEPROM shows that only the hub gets page writes).
    const char* ddr5 = "illumos_AQD-D5V16GR48-SB.bin";
    Bench bench({{0x51, Dump(ddr5)}, {0x53, Dump(kDDR3)}});
    ASSERT_TRUE(bench.Ready()) << bench.Error();
    CSMBusRegisterSpace* space = bench.Spaces().at(0);
    auto& bus = bench.Host(0xF040)->Bus();
    auto image = smbustest::ReadFile(simtest::TestData(std::string("spd/") + ddr5));
    auto* hub = bus.Find<machine::sim::SpdHub>(0x51);
    ASSERT_NE(hub, nullptr);
    uint8_t b = 0;
    bus.addressed.clear();
    EXPECT_EQ(space->ReadByte(0x51, 0x182, &b), 1);
    EXPECT_EQ(b, image[0x182]);
    // Identity, the page into register 11, the byte.
    EXPECT_EQ(bus.addressed, (std::vector<uint8_t>{0x51, 0x51, 0x51}));
    EXPECT_EQ(hub->Register(11), 3);
    // Each request sets the page again: another agent may have moved it.
    bus.addressed.clear();
    EXPECT_EQ(space->ReadByte(0x51, 0x183, &b), 1);
    EXPECT_EQ(b, image[0x183]);
    EXPECT_EQ(bus.addressed, (std::vector<uint8_t>{0x51, 0x51}));
    // A word stays within a page; the memory ends at 0x3FF.
    uint8_t low = 0, high = 0;
    EXPECT_EQ(space->ReadWord(0x51, 0x17E, &low, &high), 1);
    EXPECT_EQ(low, image[0x17E]);
    EXPECT_EQ(high, image[0x17F]);
    EXPECT_EQ(space->ReadWord(0x51, 0x17F, &low, &high), 0);
    EXPECT_EQ(space->ReadByte(0x51, 0x400, &b), 0);
    EXPECT_EQ(hub->DataWrites(), 0);
    // The EEPROM reads as ever and is never written.
    uint8_t buf[256];
    EXPECT_EQ(space->ReadBytes(0x53, 0, buf, 256), 256);
    EXPECT_EQ(memcmp(buf, smbustest::ReadFile(simtest::TestData(std::string("spd/") + kDDR3)).data(), 256), 0);
    EXPECT_EQ(space->ReadByte(0x53, 0x200, &b), 0);
    EXPECT_EQ(bus.Find<machine::sim::SpdEeprom>(0x53)->DataWrites(), 0);
}

TEST(SMBusPages, RememberedAcrossRequestsOnlyWithoutPreparation) {
    struct Case {
        const char* name;
        std::vector<Function> functions;
        int selectsInSecondRequest;
    };
    std::vector<Case> cases = {
        {"AMD FCH", {{"00:00.0", 0x14501022, 0x06000000, {}}, {"00:14.0", 0x790B1022, 0x0C050000, {}}}, 1},
        {"Zhaoxin KX", {{"00:11.0", 0x10011D17, 0x0C050000, {{0xD0, 0x00010801}}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench({{0x50, Dump(kDDR4)}}, smbustest::Lspci(c.functions));
        ASSERT_TRUE(bench.Ready()) << bench.Error();
        CSMBusRegisterSpace* space = bench.Spaces().at(0);
        auto* host = bench.Host(static_cast<uint16_t>(space->GetBase()));
        ASSERT_NE(host, nullptr);
        uint8_t b = 0;
        EXPECT_EQ(space->ReadByte(0x50, 0x140, &b), 1);
        host->Bus().addressed.clear();
        EXPECT_EQ(space->ReadByte(0x50, 0x141, &b), 1);
        int selects = 0;
        for (uint8_t a : host->Bus().addressed) selects += a == 0x37;
        EXPECT_EQ(selects, c.selectsInSecondRequest);
    }
}

// ---------------------------------------------------------------- interface

TEST(SMBusInterface, ProbesKeepOneNodePerDeviceAndMarkMisses) {
    Bench bench({{0x50, Dump(kDDR3)}, {0x51, Dump(kDDR3)}});
    ASSERT_TRUE(bench.Ready()) << bench.Error();
    CSMBusInterface* smbus = bench.SMBus();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CTList<CDevice> found;
    EXPECT_EQ(smbus->ProbeAddress(0x51, &found, 0, 0, 0), 1);
    ASSERT_EQ(found.GetCount(), 1);
    auto* node = static_cast<CSMBusDevice*>(found.GetHead()->GetElement());
    EXPECT_EQ(node->slaveAddress, 0x51);
    EXPECT_EQ(node->registerSpace, bench.Spaces().at(0));
    int devices = root->GetDevices()->GetCount();
    EXPECT_EQ(smbus->ProbeAddress(0x51, &found, 0, 0, 0), 1);
    EXPECT_EQ(found.GetHead()->GetElement(), node);
    EXPECT_EQ(root->GetDevices()->GetCount(), devices);
    uint8_t b = 0;
    EXPECT_EQ(node->ReadByte(2, &b), 1);
    EXPECT_EQ(b, 0x0B);
    EXPECT_EQ(smbus->ProbeAddress(0x57, &found, 0, 0, 1), 0);
    EXPECT_EQ(found.GetCount(), 0);

    // The module stops answering: the node stays where its holders have
    // it, marked absent, and is found again when the module answers.
    bench.Host(0xF040)->Bus().Silence(0x51);
    EXPECT_EQ(smbus->ProbeAddress(0x51, &found, 0, 0, 0), 0);
    EXPECT_EQ(root->GetDevices()->GetCount(), devices);
    EXPECT_EQ(node->present, 0);
    bench.Host(0xF040)->Bus().Unsilence(0x51);
    EXPECT_EQ(smbus->ProbeAddress(0x51, &found, 0, 0, 0), 1);
    EXPECT_EQ(found.GetHead()->GetElement(), node);
    EXPECT_EQ(node->present, 1);

    // Another program holds the SMBus access mutex past the time-out: a miss,
    // with the node kept.
    HANDLE smbusMutex = root->FindAccessMutex(ACCESS_MUTEX_SMBUS);
    ASSERT_NE(smbusMutex, nullptr);
    HANDLE gate = CreateMutexA(nullptr, TRUE, nullptr);
    std::thread holder([&] {
        WaitForSingleObject(smbusMutex, INFINITE);
        WaitForSingleObject(gate, INFINITE);
        ReleaseMutex(gate);
        ReleaseMutex(smbusMutex);
    });
    while (WaitForSingleObject(smbusMutex, 0) == WAIT_OBJECT_0) {
        ReleaseMutex(smbusMutex);
        Sleep(1);
    }
    EXPECT_EQ(smbus->ProbeAddress(0x51, &found, 0, 0, 0), 0);
    EXPECT_EQ(node->present, 0);
    EXPECT_EQ(root->GetDevices()->GetCount(), devices);
    ReleaseMutex(gate);
    holder.join();
    CloseHandle(gate);

    // Nodes without a slave read nothing and leave the buffer alone.
    CSMBusDevice empty;
    uint8_t buf[4] = {1, 2, 3, 4};
    EXPECT_EQ(empty.ReadBytes(0, buf, 4), 0);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(empty.ReadByte(0, &b), 0);
    EXPECT_EQ(b, 0xFF);
}

TEST(SMBusInterface, HiddenControllerIsShownAndHiddenAgainAtClose) {
    // An ICH5 whose SMBus function is hidden (bit 3 of 0xF2 of the LPC
    // bridge), with its I/O decoding and host interface off.
    std::string lspci = smbustest::Lspci({
        {"00:1f.0", 0x24D08086, 0x06010000, {{0xF0, 0x00080000}}, 0x80},
        {"00:1f.3", 0x24D38086, 0x0C050000, {{0x04, 0}, {0x20, 0x0401}, {0x40, 0}}},
    });
    Bench bench({{0x50, Dump(kDDR3)}}, lspci,
                R"({"pci": {"hidden": [{"function": "00:1f.3", "control": "00:1f.0", "register": "0xF2", "mask": "0x08", "value": "0x08"}]}})");
    ASSERT_TRUE(bench.Ready()) << bench.Error();
    auto config = [&](int device, int function, int reg) {
        machine::PciAddress at;
        at.device = static_cast<uint8_t>(device);
        at.function = static_cast<uint8_t>(function);
        uint32_t v = 0;
        EXPECT_TRUE(bench.Machine().pci->ReadConfig(at, static_cast<uint32_t>(reg), &v, 4));
        return v;
    };
    CSMBusInterface* smbus = bench.SMBus();
    EXPECT_EQ(smbus->CollectControllerSpaces(0x808624D3u, nullptr), 1);
    CTList<CDevice> found;
    EXPECT_EQ(smbus->ProbeAddress(0x50, &found, 0, 0, 0), 1);
    EXPECT_EQ(config(0x1F, 0, 0xF0) & (1u << 19), 0u);
    EXPECT_EQ(config(0x1F, 3, 0x04) & 1u, 1u);
    EXPECT_EQ(config(0x1F, 3, 0x40) & 1u, 1u);

    smbus->Close();
    EXPECT_EQ(config(0x1F, 0, 0xF0), 0x00080000u);
    machine::PciAddress smbusFunction;
    smbusFunction.device = 0x1F;
    smbusFunction.function = 3;
    uint32_t v = 0;
    EXPECT_FALSE(bench.Machine().pci->ReadConfig(smbusFunction, 0, &v, 4));  // hidden again
    // Its own settings were put back before it disappeared.
    ZARVOSDK::GetInstance()->GetPCIInterface()->WriteConfigDword(0, 0x1F, 0, 0xF0, 0);
    EXPECT_EQ(config(0x1F, 3, 0x04) & 1u, 0u);
    EXPECT_EQ(config(0x1F, 3, 0x40), 0u);
    ZARVOSDK::GetInstance()->GetPCIInterface()->WriteConfigDword(0, 0x1F, 0, 0xF0, 0x00080000);
    // The root's close runs it again: nothing changes twice.
    ZARVOSDK::GetInstance()->Close();
    EXPECT_EQ(config(0x1F, 0, 0xF0), 0x00080000u);
}

TEST(SMBusInterface, MachineWithoutControllers) {
    // Only a host bridge: the interface stands, with nothing to probe.
    Bench bench({{0x50, Dump(kDDR3)}}, smbustest::Lspci({{"00:00.0", 0x29C08086, 0x06000000, {}}}));
    ASSERT_TRUE(bench.Ready()) << bench.Error();
    EXPECT_TRUE(bench.Spaces().empty());
    CTList<CDevice> found;
    EXPECT_EQ(bench.SMBus()->ProbeAddress(0x50, &found, 0, 0, 0), 0);
    EXPECT_EQ(found.GetCount(), 0);

    // Without the PCI interface there is no interface at all.
    ZARVOSDK::DeleteInstance();
    EXPECT_EQ(ZARVOSDK::GetInstance()->CreateSMBusInterface(0, 0), 0);
}

}  // namespace

namespace {

TEST(SMBusCommands, ChipsetConfigurationDisableBitThroughTheDriver) {
    // An ICH7 LPC bridge with its chipset configuration block at 0xFED1C000;
    // the function-disable register (offset 0x3418) hides the SMBus (bit 3).
    std::string lspci = smbustest::Lspci({{"00:1f.0", 0x27B88086, 0x06010000, {{0xF0, 0xFED1C001}}, 0x80}});
    Bench bench({{0x50, Dump(kDDR3)}}, lspci, R"({"memory": {"regions": [{"base": "0xFED1F418", "hex": "09 00 00 01"}]}})");
    ASSERT_TRUE(bench.Ready()) << bench.Error();
    CPCIDevice* lpc = ZARVOSDK::GetInstance()->GetPCIInterface()->FindDevice(0, 0x1F, 0);
    ASSERT_NE(lpc, nullptr);
    auto disable = [&] {
        uint32_t v = 0;
        EXPECT_TRUE(bench.Machine().memory->Read(0xFED1F418, &v, 4));
        return v;
    };
    // EnableControllers made one for this bridge already and applied it.
    EXPECT_EQ(bench.SMBus()->GetControllerCommands()->GetCount(), 1);
    EXPECT_EQ(disable(), 0x01000001u);
    bench.SMBus()->Close();
    EXPECT_EQ(disable(), 0x01000009u);

    // The thermal-sensor disable (bit 24) on its own.
    Intel_LPC_ThermalControllerStatus thermal(lpc);
    EXPECT_EQ(thermal.Save(), 1);
    EXPECT_EQ(thermal.saved, 1);
    EXPECT_EQ(thermal.Apply(), 1);
    EXPECT_EQ(disable(), 0x00000009u);
    EXPECT_EQ(thermal.Restore(), 1);
    EXPECT_EQ(disable(), 0x01000009u);

    // Without a driver nothing changes and every step answers 0.
    ZARVOSDK::GetInstance()->SetDriver(nullptr);
    Intel_LPC_ThermalControllerStatus driverless(lpc);
    EXPECT_EQ(driverless.Save(), 0);
    EXPECT_EQ(driverless.Apply(), 0);
    EXPECT_EQ(disable(), 0x01000009u);
}

// A bridge whose configuration block was off: the commands switch it on to
// reach the disable register, and leave it off again.
TEST(SMBusCommands, ChipsetConfigurationWindowEndsAsFound) {
    std::string lspci = smbustest::Lspci({{"00:1f.0", 0x27B88086, 0x06010000, {{0xF0, 0xFED1C000}}, 0x80}});
    Bench bench({{0x50, Dump(kDDR3)}}, lspci, R"({"memory": {"regions": [{"base": "0xFED1F418", "hex": "09 00 00 01"}]}})");
    ASSERT_TRUE(bench.Ready()) << bench.Error();
    auto config = [&](uint32_t reg) {
        machine::PciAddress at;
        at.device = 0x1F;
        uint32_t v = 0;
        EXPECT_TRUE(bench.Machine().pci->ReadConfig(at, reg, &v, 4));
        return v;
    };
    uint32_t disable = 0;
    EXPECT_EQ(config(0xF0), 0xFED1C001u) << "switched on while the controllers are open";
    ASSERT_TRUE(bench.Machine().memory->Read(0xFED1F418, &disable, 4));
    EXPECT_EQ(disable, 0x01000001u);
    bench.SMBus()->Close();
    EXPECT_EQ(config(0xF0), 0xFED1C000u);
    ASSERT_TRUE(bench.Machine().memory->Read(0xFED1F418, &disable, 4));
    EXPECT_EQ(disable, 0x01000009u);
}

TEST(SMBusCommands, ConfigurationBitsSavedAppliedRestored) {
    std::string lspci = smbustest::Lspci({
        {"00:01.0", 0x15331025, 0x06010000, {{0x5C, 0x04004000}}, 0},   // ALi M1533, both bits set
        {"00:02.0", 0x09621039, 0x06010000, {{0x74, 0x00000000}}, 0},   // SiS 962, already enabled
    });
    Bench bench({{0x50, Dump(kDDR3)}}, lspci);
    ASSERT_TRUE(bench.Ready()) << bench.Error();
    auto config = [&](int device, uint32_t reg) {
        machine::PciAddress at;
        at.device = static_cast<uint8_t>(device);
        uint32_t v = 0;
        EXPECT_TRUE(bench.Machine().pci->ReadConfig(at, reg, &v, 4));
        return v;
    };
    EXPECT_EQ(config(1, 0x5C), 0u);  // cleared by the applied command
    EXPECT_EQ(config(2, 0x74), 0u);  // nothing to change
    bench.SMBus()->Close();
    EXPECT_EQ(config(1, 0x5C), 0x04004000u);
    EXPECT_EQ(config(2, 0x74), 0u);
}

}  // namespace

namespace {

TEST(SMBusTransmeta, SPDWindowInConfigurationSpace) {
    auto image = smbustest::ReadFile(simtest::TestData(std::string("spd/") + kDDR3));
    std::map<int, uint32_t> window;
    for (int i = 0; i < 64; i += 4)
        window[0x50 + i] = image[size_t(i)] | image[size_t(i + 1)] << 8 | image[size_t(i + 2)] << 16 |
                           static_cast<uint32_t>(image[size_t(i + 3)]) << 24;
    std::string lspci = smbustest::Lspci({
        {"00:00.0", 0x00601279, 0x06000000, {}, 0x80},
        {"00:00.1", 0x00611279, 0x05000000, window},
    });
    Bench bench({}, lspci);
    ASSERT_TRUE(bench.Ready()) << bench.Error();
    auto spaces = bench.Spaces();
    ASSERT_EQ(spaces.size(), 1u);
    CTList<CDevice> found;
    EXPECT_EQ(bench.SMBus()->ProbeAddress(0x50, &found, 0, 0, 0), 1);
    uint8_t buf[64] = {};
    EXPECT_EQ(spaces[0]->ReadBytes(0x50, 0, buf, 64), 64);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 64), std::vector<uint8_t>(image.begin(), image.begin() + 64));
    uint8_t b = 0;
    EXPECT_EQ(spaces[0]->ReadByte(0x50, 0x40, &b), 0);
    EXPECT_EQ(spaces[0]->ReadByte(0x54, 0, &b), 0);
}

}  // namespace

namespace {

// The status-clear value each ICH-protocol engine writes before a transfer,
// on its own and through the driver.
TEST(SMBusEngines, StatusClearValues) {
    struct Case {
        const char* name;
        Function smbus;
        uint16_t base;
        uint8_t clear;
    };
    const Case cases[] = {
        {"VIA VT8231", {"00:11.0", 0x83241106, 0x0C050000, {{0xD0, 0x00010801}}}, 0x800, 0xBF},
        {"VIA VT8237", {"00:11.0", 0x32271106, 0x0C050000, {{0xD0, 0x00010801}}}, 0x800, 0x9F},
        {"ATI SB400", {"00:14.0", 0x43851002, 0x0C050000, {{0x04, 1}, {0x90, 0x0B01}}}, 0xB00, 0x1E},
    };
    for (const Case& c : cases) {
        for (const Path& path : kPaths) {
            SCOPED_TRACE(std::string(c.name) + ", " + path.name);
            Bench bench({{0x50, Dump(kDDR3)}}, smbustest::Lspci({c.smbus}), path.json);
            ASSERT_TRUE(bench.Ready()) << bench.Error();
            auto* ports = dynamic_cast<machine::sim::SimPortSpace*>(bench.Machine().ports.get());
            ASSERT_NE(ports, nullptr);
            ports->SetLogging(true);
            uint8_t b = 0;
            EXPECT_EQ(bench.Spaces().at(0)->ReadByte(0x50, 2, &b), 1);
            EXPECT_EQ(b, 0x0B);
            std::vector<uint32_t> statusWrites;
            for (const auto& a : ports->TakeLog())
                if (a.write && a.port == c.base) statusWrites.push_back(a.value);
            ASSERT_FALSE(statusWrites.empty());
            EXPECT_EQ(statusWrites.front(), c.clear);
        }
    }
}

// A board multiplexer in front of the bus: every channel is probed, a hit
// ends the search on the space unless all hits are asked for, and the
// multiplexer is left on its saved channel.
class FakeMultiplexer : public CMultiplexer {
public:
    explicit FakeMultiplexer(int channels) : CMultiplexer(0) { channelCount = static_cast<uint8_t>(channels); }
    int Select(uint8_t channel) override {
        selected.push_back(channel);
        current = channel;
        return 1;
    }
    int Read(uint8_t* channel) override {
        *channel = static_cast<uint8_t>(current);
        return 1;
    }
    int current = 1;
    std::vector<int> selected;  // every switch, the restores too
};

TEST(SMBusInterface, ProbesThroughMultiplexers) {
    Bench bench({{0x50, Dump(kDDR3)}});
    ASSERT_TRUE(bench.Ready()) << bench.Error();
    CSMBusInterface* smbus = bench.SMBus();
    auto* first = new FakeMultiplexer(3);
    auto* second = new FakeMultiplexer(2);
    for (FakeMultiplexer* mux : {first, second}) {
        ASSERT_EQ(mux->SaveChannel(), 1);
        smbus->GetMultiplexers()->Add(mux);
    }

    // The fake switches nothing: the module answers on every channel.
    CTList<CDevice> found;
    EXPECT_EQ(smbus->ProbeAddress(0x50, &found, 0, 0, 0), 1);
    EXPECT_EQ(first->selected, (std::vector<int>{0, 1}));
    EXPECT_TRUE(second->selected.empty());
    EXPECT_EQ(first->current, 1);
    auto* node = static_cast<CSMBusDevice*>(found.GetHead()->GetElement());
    EXPECT_EQ(node->multiplexer, first);
    EXPECT_EQ(node->channel, 0);

    first->selected.clear();
    EXPECT_EQ(smbus->ProbeAddress(0x50, &found, 0, 0, 1), 5);  // one node per channel
    EXPECT_EQ(found.GetCount(), 5);
    EXPECT_EQ(first->selected, (std::vector<int>{0, 1, 2, 1}));
    EXPECT_EQ(second->selected, (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(first->current, 1);
    EXPECT_EQ(second->current, 1);

    // Reading a node selects its channel around the transfer.
    second->selected.clear();
    auto* last = static_cast<CSMBusDevice*>(found.GetHead()->GetNext()->GetNext()->GetNext()->GetNext()->GetElement());
    uint8_t b = 0;
    EXPECT_EQ(last->ReadByte(2, &b), 1);
    EXPECT_EQ(second->selected, (std::vector<int>{1, 1}));
    EXPECT_EQ(second->current, 1);

    EXPECT_EQ(smbus->ProbeAllChannels(bench.Spaces().at(0), 0x50, &found), 5);
    EXPECT_EQ(smbus->FindSMBusDevice(bench.Spaces().at(0), second, 1, 0x50), last);
}

}  // namespace
