// The memory-controller SMBus engines on simulated Intel server memory
// controllers: every public SPD image of the engine's generation is read
// byte for byte through the engine's configuration registers (both pages of
// the DDR4 images), the engines' failures leave their registers as they
// found them, the slave table and page selects reach the right devices, and
// the interface builds the engines its rows name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/machine/sim/pci.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/pci_regspace.h"
#include "sdk/bus/smbus_engines.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"
#include "tests/smbus/bench.h"

namespace {

using smbustest::Bench;
using smbustest::Function;

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// One memory-controller function and its engine model.
struct Engine {
    const char* kind;    // the model's
    uint16_t device;     // the function's PCI device id
    const char* at;
    std::string registers;  // the model's register keys
    uint32_t configRegister;  // the register the engine must put back, 0 none
};
const Engine k5000X{"5000x", 0x25F5, "00:10.0", R"("status": "0x74", "command": "0x78")", 0};
const Engine kE8500{"e8500", 0x2621, "00:10.0", R"("status": "0x80", "command": "0x84")", 0};
const Engine k5100{"5000x", 0x2B02, "00:10.0", R"("status": "0x84", "command": "0x80")", 0};
const Engine kSNBE{"snbe", 0x3CA8, "ff:0f.0", R"("block": "0x180")", 0x188};
const Engine kHSWE{"snbe", 0x2F68, "ff:13.0", R"("block": "0x180")", 0x188};
const Engine kSKLX{"sklx", 0x2085, "00:1e.0", R"("status": "0xA8", "command": "0x9C", "data": "0xB4")", 0x9C};

// A board whose first engine channel is the model of `e`, with modules
// {address: image path} on it and the knobs given (`, "error": true`). The
// second channel of the 5000-series rows reads all ones, so those boards have
// one engine; the configuration register the engine puts back holds a
// firmware value.
struct EngineBoard {
    EngineBoard(const Engine& e, const std::vector<std::pair<int, std::string>>& modules,
                const std::string& knobs = "") {
        std::string list;
        for (const auto& [address, path] : modules)
            list += std::string(list.empty() ? "" : ", ") + "\"" + Hex(address) + "\": \"" + path + "\"";
        const std::string json = std::string(R"({"pci": {"smbus_engines": [{"function": ")") + e.at +
                                 R"(", "kind": ")" + e.kind + "\", " + e.registers + ", \"modules\": {" + list + "}" +
                                 knobs + "}]}}";
        Function f{e.at, 0x8086u | uint32_t(e.device) << 16, 0x08800000, {{0x74, 0xFFFF0000}, {0x84, 0}}};
        if (e.device == 0x2B02) f.dwords = {{0x84, 0}};
        bench = std::make_unique<Bench>(std::map<int, std::string>{}, smbustest::Lspci({f}), json);
        if (!bench->Ready()) return;
        for (CSMBusRegisterSpace* s : bench->Spaces())
            if (!engine && s->GetControllerId() == (0x80860000u | e.device)) engine = s;
        pci = dynamic_cast<machine::sim::SimPci*>(bench->Machine().pci.get());
        location.bus = static_cast<uint8_t>(std::stoi(std::string(e.at).substr(0, 2), nullptr, 16));
        location.device = static_cast<uint8_t>(std::stoi(std::string(e.at).substr(3, 2), nullptr, 16));
        location.function = static_cast<uint8_t>(e.at[6] - '0');
        if (e.configRegister) {
            const uint32_t firmware = 0x1000000Au;
            pci->Poke(location, e.configRegister, &firmware, 4);
        }
    }
    uint32_t Register(uint32_t reg) const {
        uint32_t v = 0;
        pci->Peek(location, reg, &v, 4);
        return v;
    }
    // The configuration accesses of `run`.
    template <class Run>
    std::vector<machine::sim::PciAccess> Accesses(Run run) {
        pci->SetLogging(true);
        run();
        std::vector<machine::sim::PciAccess> log = pci->TakeLog();
        pci->SetLogging(false);
        return log;
    }

    std::unique_ptr<Bench> bench;
    CSMBusRegisterSpace* engine = nullptr;
    machine::sim::SimPci* pci = nullptr;
    machine::PciAddress location;
};

// The public images of the memory types an engine generation serves.
std::vector<std::string> Images(int type, size_t size) {
    std::vector<std::string> out;
    for (const std::string& path : smbustest::SpdDumps()) {
        std::vector<uint8_t> image = smbustest::ReadFile(path);
        if (image.size() == size && (type < 0 || image[2] == type)) out.push_back(path);
    }
    return out;
}

// ------------------------------------------------------------ every image, byte for byte

TEST(MemoryControllerEngines, ReadEveryImageOfTheirGenerationExactly) {
    struct Case {
        const Engine* engine;
        std::vector<std::string> images;
        int slave;  // the engine's name for the module in slot 2
        int bytes;
    };
    const Case kCases[] = {
        {&k5000X, Images(-1, 256), 2, 256},
        {&kE8500, Images(-1, 256), 2, 256},
        {&k5100, Images(0x07, 256), 2, 256},
        {&kSNBE, Images(0x0B, 256), 0x52, 256},
        {&kHSWE, Images(0x0C, 512), 0x52, 512},
        {&kSKLX, Images(0x0C, 512), 0x52, 512},
    };
    for (const Case& c : kCases) {
        ASSERT_FALSE(c.images.empty());
        for (const std::string& path : c.images) {
            SCOPED_TRACE(std::string(c.engine->kind) + " " + Hex(c.engine->device) + " " + path);
            EngineBoard board(*c.engine, {{0x52, path}});
            ASSERT_TRUE(board.bench->Ready()) << board.bench->Error();
            ASSERT_NE(board.engine, nullptr);
            const std::vector<uint8_t> image = smbustest::ReadFile(path);
            std::vector<uint8_t> read(static_cast<size_t>(c.bytes), 0);
            for (int first = 0; first < c.bytes; first += 256)
                EXPECT_EQ(board.engine->ReadBytes(static_cast<uint8_t>(c.slave), static_cast<uint32_t>(first),
                                                  read.data() + first, 256),
                          256);
            EXPECT_EQ(read, image);
            if (c.engine->configRegister) {
                EXPECT_EQ(board.Register(c.engine->configRegister), 0x1000000Au);
            }
        }
    }
}

// ------------------------------------------------------------ failures

TEST(MemoryControllerEngines, FailuresLeaveTheRegistersAsFound) {
    const std::string ddr3 = simtest::TestData("spd/memtest86plus_DDR3-M392B1G73DB0-YH9.bin");
    struct Case {
        const char* what;
        const Engine* engine;
        const char* knobs;
        bool ok;
    };
    const Case kCases[] = {
        {"5000X busy for ever", &k5000X, R"(, "busy_sticks": true)", false},
        {"5000X error", &k5000X, R"(, "error": true)", false},
        {"5000X start never taken", &k5000X, R"(, "start_ignored": true)", false},
        {"E8500 busy for ever", &kE8500, R"(, "busy_sticks": true)", false},
        {"E8500 error", &kE8500, R"(, "error": true)", false},
        {"SNBE busy for ever", &kSNBE, R"(, "busy_sticks": true)", false},
        {"SNBE error, and the recovery's run too", &kSNBE, R"(, "error": true)", false},
        {"SNBE start never taken", &kSNBE, R"(, "start_ignored": true)", false},
        {"SNBE error once: the recovery's second poll reads", &kSNBE, R"(, "fail_first": 1)", true},
        {"SKLX busy for ever", &kSKLX, R"(, "busy_sticks": true)", false},
        {"SKLX error, and the recovery's run too", &kSKLX, R"(, "error": true)", false},
        {"SKLX start never taken", &kSKLX, R"(, "start_ignored": true)", false},
        {"SKLX error once: the recovery reads", &kSKLX, R"(, "fail_first": 1)", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EngineBoard board(*c.engine, {{0x50, ddr3}}, c.knobs);
        ASSERT_TRUE(board.bench->Ready()) << board.bench->Error();
        ASSERT_NE(board.engine, nullptr);
        const uint8_t slave = c.engine->configRegister ? 0x50 : 0;
        uint8_t b = 0xEE;
        EXPECT_EQ(board.engine->ReadByte(slave, 2, &b), c.ok ? 1 : 0);
        EXPECT_EQ(b, c.ok ? 0x0B : 0xEE);
        if (c.engine->configRegister) {
            EXPECT_EQ(board.Register(c.engine->configRegister), 0x1000000Au);
        }
        // A start that was not taken is taken back.
        if (c.engine == &k5000X && std::string(c.knobs).find("start_ignored") != std::string::npos) {
            EXPECT_EQ(board.Register(0x78) & (1u << 27), 0u);
        }
    }
}

// A configuration space that reaches the machine through a driver held
// apart from the root: the root has no driver client, the engine's
// registers still answer.
class HeldDriverSpace : public CPCIRegisterSpace {
public:
    explicit HeldDriverSpace(CKMDriver* driver) : held(driver) {}
    int ReadConfigDword(int bus, int device, int function, int reg, uint32_t* out) override {
        uint8_t b[4];
        *out = 0xFFFFFFFFu;
        if (!held->ReadPCIConfig(bus, device, function, reg, 4, b)) return 0;
        *out = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
        return 1;
    }
    int WriteConfigDword(int bus, int device, int function, int reg, uint32_t value) override {
        uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        return held->WritePCIConfig(bus, device, function, reg, 4, b) ? 1 : 0;
    }
    CKMDriver* held;
};

// Runs `run` on the engine of `board` with its registers reached through
// `space` and the root without a driver client: byte reads, which go to the
// driver first, fail at once; word reads run the engine's own form.
template <class Run>
void WithoutDriverClient(EngineBoard& board, HeldDriverSpace& space, Run run) {
    auto* engine = static_cast<CIntelMCSMBusRegisterSpace*>(board.engine);
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    engine->configSpace = &space;
    root->SetDriver(nullptr);
    run(engine);
    root->SetDriver(space.held);
}

TEST(MemoryControllerEngines, WithoutADriverClientByteReadsFailAndWordReadsRun) {
    const std::string ddr4 = simtest::TestData("spd/memtest86plus_DDR4-M393A1G40EB1-CPB.bin");
    const std::vector<uint8_t> image = smbustest::ReadFile(ddr4);
    for (const Engine* e : {&kSNBE, &kSKLX}) {
        SCOPED_TRACE(e->kind);
        EngineBoard board(*e, {{0x50, ddr4}});
        ASSERT_TRUE(board.bench->Ready()) << board.bench->Error();
        ASSERT_NE(board.engine, nullptr);
        HeldDriverSpace space(ZARVOSDK::GetInstance()->GetDriver());
        WithoutDriverClient(board, space, [&](CIntelMCSMBusRegisterSpace* engine) {
            uint8_t b = 0xEE, lo = 0xEE, hi = 0xEE;
            EXPECT_EQ(engine->HostReadByte(0x50, 2, &b), 0);
            EXPECT_EQ(engine->HostReadWord(0x50, 2, &lo, &hi), 1);
            EXPECT_EQ(lo, image[2]);
            EXPECT_EQ(hi, image[3]);
        });
    }
}

// A status register whose reads fail: every bus operation ends at its first
// failed read, without polling on, and the engine's register is put back.
// Skylake-SP runs two operations for one access here: the read of the
// module's first bytes that picks its SPD page convention, then the access.
class RefusedStatusSpace : public HeldDriverSpace {
public:
    RefusedStatusSpace(CKMDriver* driver, int status) : HeldDriverSpace(driver), status(status) {}
    int ReadConfigDword(int bus, int device, int function, int reg, uint32_t* out) override {
        if (reg != status) return HeldDriverSpace::ReadConfigDword(bus, device, function, reg, out);
        ++statusReads;
        *out = 0xFFFFFFFFu;
        return 0;
    }
    int status;
    int statusReads = 0;
};

TEST(MemoryControllerEngines, AFailedStatusReadEndsTheTransfer) {
    const std::string ddr4 = simtest::TestData("spd/memtest86plus_DDR4-M393A1G40EB1-CPB.bin");
    struct Case {
        const Engine* engine;
        int status;      // the status register
        int operations;  // bus operations for one access
    };
    for (const Case& c : {Case{&kSNBE, 0x180, 1}, Case{&kSKLX, 0xA8, 2}}) {
        const Engine* e = c.engine;
        SCOPED_TRACE(e->kind);
        EngineBoard board(*e, {{0x50, ddr4}});
        ASSERT_TRUE(board.bench->Ready()) << board.bench->Error();
        ASSERT_NE(board.engine, nullptr);
        RefusedStatusSpace space(ZARVOSDK::GetInstance()->GetDriver(), c.status);
        WithoutDriverClient(board, space, [&](CIntelMCSMBusRegisterSpace* engine) {
            uint8_t lo = 0xEE, hi = 0xEE;
            EXPECT_EQ(engine->HostReadWord(0x50, 2, &lo, &hi), 0);
            EXPECT_EQ(space.statusReads, c.operations);
            EXPECT_EQ(board.Register(e->configRegister), 0x1000000Au);
            space.statusReads = 0;
            EXPECT_EQ(engine->HostWriteByte(0x50, 2, 0), 0);
            EXPECT_EQ(space.statusReads, c.operations);
        });
    }
}

// A Skylake-SP write keeps bit 20 of what the firmware left in the command
// register and adds no other of its bits; the register is put back after.
TEST(MemoryControllerEngines, SkylakeSPWriteKeepsTheFirmwaresBit20) {
    const std::string ddr4 = simtest::TestData("spd/memtest86plus_DDR4-M393A1G40EB1-CPB.bin");
    for (uint32_t firmware : {0x1010000Au, 0x1000000Au}) {
        SCOPED_TRACE(Hex(firmware));
        EngineBoard board(kSKLX, {{0x50, ddr4}});
        ASSERT_TRUE(board.bench->Ready()) << board.bench->Error();
        ASSERT_NE(board.engine, nullptr);
        board.pci->Poke(board.location, 0x9C, &firmware, 4);
        const auto log = board.Accesses([&] { board.engine->HostWriteByte(0x18, 1, 0x20); });
        std::vector<uint32_t> writes;
        for (const auto& a : log)
            if (a.write && a.offset == 0x9C && (a.value & (1u << 15))) writes.push_back(a.value);
        ASSERT_EQ(writes.size(), 1u);
        // Clock override, start, write, slave 0x18, command 1; and the kept bit.
        EXPECT_EQ(writes[0], (1u << 29) | (1u << 19) | (1u << 15) | 0x18u << 8 | 1u | (firmware & (1u << 20)));
        EXPECT_EQ(board.Register(0x9C), firmware);
    }
}

// ------------------------------------------------------------ slaves, pages, bad input

TEST(MemoryControllerEngines, SlaveTableAndCommandRange) {
    const std::string ddr3 = simtest::TestData("spd/memtest86plus_DDR3-M392B1G73DB0-YH9.bin");  // thermal sensor
    struct Case {
        const char* what;
        const Engine* engine;
        uint8_t slave;
        uint32_t command;
        bool word;
    };
    const Case kRefused[] = {
        {"5000X module 8", &k5000X, 8, 0, false},
        {"5000X command beyond 8 bits", &k5000X, 0, 0x100, false},
        {"SNBE slave 0x2E is of type 5", &kSNBE, 0x2E, 0, false},
        {"SNBE page-select slave 0x36 from outside", &kSNBE, 0x36, 0, false},
        {"SNBE has no pages", &kSNBE, 0x50, 0x102, false},
        {"SNBE word beyond 8 bits", &kSNBE, 0x1A, 0x105, true},
        {"HSWE upper page of a thermal sensor", &kHSWE, 0x1A, 0x105, true},
        {"SKLX beyond every page", &kSKLX, 0x50, 0x400, false},
    };
    for (const Case& c : kRefused) {
        SCOPED_TRACE(c.what);
        EngineBoard board(*c.engine, {{0x52, ddr3}});
        ASSERT_TRUE(board.bench->Ready()) << board.bench->Error();
        ASSERT_NE(board.engine, nullptr);
        uint8_t a = 0, b = 0;
        const auto log = board.Accesses([&] {
            EXPECT_EQ(c.word ? board.engine->ReadWord(c.slave, c.command, &a, &b)
                             : board.engine->ReadByte(c.slave, c.command, &a),
                      0);
        });
        EXPECT_TRUE(log.empty()) << log.size() << " configuration accesses";
    }

    // The device types the engines with typed slaves serve, by the JEDEC
    // codes of bits 6-3: 0x3 thermal sensor, 0xA SPD EEPROM, 0xB registering
    // clock driver; a module answering at a type 0xB address is read, and its
    // type reaches the engine.
    for (const Engine* e : {&kSNBE, &kSKLX}) {
        SCOPED_TRACE(std::string(e->kind) + " type 0xB");
        EngineBoard typed(*e, {{0x5A, ddr3}});
        ASSERT_TRUE(typed.bench->Ready()) << typed.bench->Error();
        ASSERT_NE(typed.engine, nullptr);
        uint8_t b = 0xEE;
        EXPECT_EQ(typed.engine->ReadByte(0x5A, 2, &b), 1);
        EXPECT_EQ(b, smbustest::ReadFile(ddr3)[2]);
    }

    // Slave 0x1A: the thermal sensor of the module in slot 2, type 3 device 2.
    EngineBoard board(kSNBE, {{0x52, ddr3}});
    ASSERT_TRUE(board.bench->Ready()) << board.bench->Error();
    ASSERT_NE(board.engine, nullptr);
    uint8_t lo = 0, hi = 0;
    const auto log = board.Accesses([&] { EXPECT_EQ(board.engine->ReadWord(0x1A, 5, &lo, &hi), 1); });
    EXPECT_EQ(lo & 0x1F, 0x02);  // 40 °C: 0x0280, high byte first
    EXPECT_EQ(hi, 0x80);
    bool typed = false, numbered = false;
    for (const auto& a : log) {
        if (!a.write) continue;
        typed = typed || (a.offset == 0x188 && (a.value >> 28) == 0x3);
        numbered = numbered || (a.offset == 0x184 && a.value == 0xA2050000u);
    }
    EXPECT_TRUE(typed);
    EXPECT_TRUE(numbered);
}

TEST(MemoryControllerEngines, PagesAreSelectedThroughTheEnginesOwnWrites) {
    const std::string ddr4 = simtest::TestData("spd/memtest86plus_DDR4-M393A1G40EB1-CPB.bin");
    const std::vector<uint8_t> image = smbustest::ReadFile(ddr4);
    {
        SCOPED_TRACE("HSWE word 0x106 at 0x50");
        EngineBoard board(kHSWE, {{0x50, ddr4}});
        ASSERT_TRUE(board.bench->Ready()) << board.bench->Error();
        ASSERT_NE(board.engine, nullptr);
        uint8_t lo = 0, hi = 0;
        const auto log = board.Accesses([&] { EXPECT_EQ(board.engine->ReadWord(0x50, 0x106, &lo, &hi), 1); });
        EXPECT_EQ(lo, image[0x106]);
        EXPECT_EQ(hi, image[0x107]);
        // Page 1: a write to 0x37 (type 6, device 7), then the word at command 6.
        std::vector<uint32_t> commands;
        for (const auto& a : log)
            if (a.write && a.offset == 0x184) commands.push_back(a.value);
        ASSERT_GE(commands.size(), 2u);
        EXPECT_EQ(commands[commands.size() - 2], 0x8F000000u);
        EXPECT_EQ(commands.back(), 0xA0060000u);
    }
    {
        SCOPED_TRACE("SKLX page select that hangs once");
        EngineBoard board(kSKLX, {{0x50, ddr4}}, R"(, "hang": {"0x37": 1})");
        ASSERT_TRUE(board.bench->Ready()) << board.bench->Error();
        ASSERT_NE(board.engine, nullptr);
        uint8_t b = 0xEE;
        EXPECT_EQ(board.engine->ReadByte(0x50, 0x100, &b), 0);
        EXPECT_EQ(b, 0xEE);
        EXPECT_EQ(board.Register(0x9C), 0x1000000Au);
        // The page stayed unknown: the next read selects it again.
        EXPECT_EQ(board.engine->ReadByte(0x50, 0x100, &b), 1);
        EXPECT_EQ(b, image[0x100]);
        EXPECT_EQ(board.engine->ReadByte(0x50, 0x02, &b), 1);
        EXPECT_EQ(b, image[0x02]);
    }
}

// ------------------------------------------------------------ the interface's rows

TEST(MemoryControllerEngines, TheInterfaceBuildsTheEnginesOfItsRows) {
    struct Case {
        const char* what;
        Function function;
        int engines;
        uint32_t id;
    };
    const Case kCases[] = {
        {"5000X with both channels", {"00:10.0", 0x25F58086, 0x06000000, {{0x74, 0x00000000}}}, 2, 0x808625F5},
        {"5000X whose second channel reads all ones", {"00:10.0", 0x25F68086, 0x06000000, {{0x74, 0xFFFF0000}}}, 1,
         0x808625F6},
        {"5000X on function 1: none", {"00:10.1", 0x25F58086, 0x06000000, {}}, 0, 0x808625F5},
        {"E8500", {"00:00.0", 0x26218086, 0x06000000, {{0x80, 0}}}, 1, 0x80862621},
        {"E8500 whose status reads all ones", {"00:00.0", 0x26218086, 0x06000000, {{0x80, 0xFFFF}}}, 0, 0x80862621},
        {"5100", {"00:10.0", 0x2B028086, 0x06000000, {{0x84, 0}}}, 1, 0x80862B02},
        {"Sandy Bridge-EP", {"ff:0f.0", 0x3CA88086, 0x08800000, {}}, 2, 0x80863CA8},
        {"Haswell-EP", {"ff:13.0", 0x2F688086, 0x08800000, {}}, 2, 0x80862F68},
        {"Broadwell-EP", {"ff:13.0", 0x6FA88086, 0x08800000, {}}, 2, 0x80866FA8},
        {"Skylake-SP", {"00:1e.0", 0x20858086, 0x08800000, {}}, 3, 0x80862085},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Bench bench({}, smbustest::Lspci({c.function}));
        ASSERT_TRUE(bench.Ready()) << bench.Error();
        CTList<CRegisterSpace> found;
        EXPECT_EQ(bench.SMBus()->CollectControllerSpaces(c.id, &found), c.engines);
        CTListIterator<CRegisterSpace> it(&found);
        int n = 0;
        for (CRegisterSpace* s = it.First(); s; s = it.Next(), ++n) {
            auto* e = dynamic_cast<CIntelMCSMBusRegisterSpace*>(s);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->configSpace, ZARVOSDK::GetInstance()->GetPCIInterface()->GetConfigSpace());
            EXPECT_EQ(e->functionAddress & 0xFFFFFF00u,
                      0x80000000u | uint32_t(std::stoi(std::string(c.function.location).substr(0, 2), nullptr, 16)) << 16 |
                          uint32_t(std::stoi(std::string(c.function.location).substr(3, 2), nullptr, 16)) << 11 |
                          uint32_t(c.function.location[6] - '0') << 8);
            if (c.id == 0x80862085) {
                auto* sklx = dynamic_cast<Intel_SKLX_SMBusRegisterSpace*>(s);
                ASSERT_NE(sklx, nullptr);
                const int status[] = {0xA8, 0xAC, 0xB0}, command[] = {0x9C, 0xA0, 0xA4}, data[] = {0xB4, 0xB8, 0xBC};
                EXPECT_EQ(sklx->statusRegister, status[n]);
                EXPECT_EQ(sklx->commandRegister, command[n]);
                EXPECT_EQ(sklx->dataRegister, data[n]);
            }
            if (c.id == 0x80862F68 || c.id == 0x80866FA8) {
                EXPECT_NE(dynamic_cast<Intel_HSWE_SMBusRegisterSpace*>(s), nullptr);
            }
            if (c.id == 0x80863CA8) {
                EXPECT_EQ(dynamic_cast<Intel_HSWE_SMBusRegisterSpace*>(s), nullptr);
            }
        }
    }
}

// ------------------------------------------------------------ byte writes

// A byte write reaches the module (it reads back changed), with the command
// word laid out as the engine's register map gives it; an engine that stays
// busy fails the write and leaves its registers as it found them.
TEST(MemoryControllerEngines, ByteWritesReachTheModuleAndATimeOutFailsThem) {
    const std::string ddr3 = simtest::TestData("spd/memtest86plus_DDR3-M392B1G73DB0-YH9.bin");
    const std::string ddr4 = simtest::TestData("spd/memtest86plus_DDR4-M393A1G40EB1-CPB.bin");
    struct Case {
        const Engine* engine;
        const std::string* image;
        uint8_t slave;     // the engine's name for the module at 0x52 (5000X) or 0x50
        uint32_t command;  // the command register
        uint32_t mask;     // the bits of the last command word that are checked
        uint32_t word;     // ... and their value
    };
    const Case kCases[] = {
        // 5000X: 31:28 type 0xA, 26:24 module, 23:16 command, 15:8 data, bit 0 write (bit 27 the start)
        {&k5000X, &ddr3, 2, 0x78, ~(1u << 27), 0xA2905A01u},
        // Haswell-EP: 31 start, 27 write, 26:24 device, 23:16 command, 7:0 data
        {&kHSWE, &ddr4, 0x50, 0x184, 0xFFFFFFFFu, 0x8890005Au},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.engine->kind + std::string(" ") + Hex(c.engine->device));
        const int address = c.engine == &k5000X ? 0x52 : 0x50;
        {
            EngineBoard board(*c.engine, {{address, *c.image}});
            ASSERT_TRUE(board.bench->Ready()) << board.bench->Error();
            ASSERT_NE(board.engine, nullptr);
            uint8_t b = 0;
            ASSERT_EQ(board.engine->ReadByte(c.slave, 0x90, &b), 1);
            EXPECT_EQ(b, smbustest::ReadFile(*c.image)[0x90]);
            std::vector<uint32_t> commands;
            const auto log = board.Accesses([&] { EXPECT_EQ(board.engine->WriteByte(c.slave, 0x90, 0x5A), 1); });
            for (const auto& a : log)
                if (a.write && a.offset == c.command) commands.push_back(a.value);
            ASSERT_FALSE(commands.empty());
            EXPECT_EQ(commands.back() & c.mask, c.word) << std::hex << commands.back();
            ASSERT_EQ(board.engine->ReadByte(c.slave, 0x90, &b), 1);
            EXPECT_EQ(b, 0x5A);
            if (c.engine->configRegister) {
                EXPECT_EQ(board.Register(c.engine->configRegister), 0x1000000Au);
            }
        }
        {
            EngineBoard board(*c.engine, {{address, *c.image}}, R"(, "busy_sticks": true)");
            ASSERT_TRUE(board.bench->Ready()) << board.bench->Error();
            ASSERT_NE(board.engine, nullptr);
            EXPECT_EQ(board.engine->WriteByte(c.slave, 0x90, 0x5A), 0);
            if (c.engine->configRegister) {
                EXPECT_EQ(board.Register(c.engine->configRegister), 0x1000000Au);
            }
        }
    }
}

}  // namespace
