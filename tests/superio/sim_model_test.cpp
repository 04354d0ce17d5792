// The simulated super-I/O chips at the raw ports: keys and exits, the
// logical devices, the monitor files at the bases they name, the register
// attributes, the dump loaders and the checker.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/machine/sim/superio.h"
#include "tests/support/sim_machine.h"

namespace {

using machine::sim::SimPortSpace;
using machine::sim::SuperIoChip;

class SimSuperIo : public ::testing::Test {
protected:
    void Load(const std::string& json, const std::map<std::string, std::string>& files = {}) {
        sim_.reset();  // one current machine at a time
        sim_ = std::make_unique<simtest::SimMachine>(json, files);
        ASSERT_TRUE(sim_->Loaded()) << sim_->Error();
        ports_ = dynamic_cast<SimPortSpace*>(sim_->Machine().ports.get());
        ASSERT_NE(ports_, nullptr);
    }
    uint8_t In(uint16_t port) {
        uint32_t v = 0;
        EXPECT_TRUE(ports_->Read(port, 1, &v));
        return static_cast<uint8_t>(v);
    }
    void Out(uint16_t port, uint8_t v) { EXPECT_TRUE(ports_->Write(port, 1, v)); }
    void Keys(uint16_t port, std::initializer_list<uint8_t> key) {
        for (uint8_t b : key) Out(port, b);
    }
    uint8_t Config(uint16_t port, uint8_t index) {
        Out(port, index);
        return In(port + 1);
    }
    void SetConfig(uint16_t port, uint8_t index, uint8_t v) {
        Out(port, index);
        Out(port + 1, v);
    }
    SuperIoChip* Chip(uint16_t port) { return dynamic_cast<SuperIoChip*>(ports_->ChipAt(port)); }

    std::unique_ptr<simtest::SimMachine> sim_;
    SimPortSpace* ports_ = nullptr;
};

// One chip per vendor key: whether a key opens it, and how it is left.
struct KeyCase {
    const char* key;
    uint16_t port;
    std::initializer_list<uint8_t> opens;
    std::initializer_list<uint8_t> wrong;  // another vendor's key
    bool exitByAA;                         // else by bit 1 of register 2
};

TEST_F(SimSuperIo, EachKeyOpensItsChipAndAWrongKeyLeavesItLocked) {
    const KeyCase cases[] = {
        // key        port   opens                     wrong key                 exit by AA
        {"winbond", 0x2E, {0x87, 0x87}, {0x55}, true},
        {"ite", 0x2E, {0x87, 0x01, 0x55, 0x55}, {0x87, 0x01, 0x55, 0xAA}, false},
        {"ite", 0x4E, {0x87, 0x01, 0x55, 0xAA}, {0x87, 0x01, 0x55, 0x55}, false},
        {"smsc", 0x2E, {0x55}, {0x87, 0x87}, true},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " at " + std::to_string(c.port));
        Load(R"({"superio": [{"port": )" + std::to_string(c.port) + R"(, "key": ")" + c.key +
             R"(", "globals": {"0x20": "0xC8", "0x07": "0x00"}}]})");
        EXPECT_EQ(Config(c.port, 0x20), 0xFF);  // locked: everything reads all ones
        EXPECT_EQ(In(c.port), 0xFF);
        Keys(c.port, c.wrong);
        EXPECT_EQ(Config(c.port, 0x20), 0xFF);
        Keys(c.port, c.opens);
        EXPECT_EQ(Config(c.port, 0x20), 0xC8);
        if (c.exitByAA) {
            Out(c.port, 0xAA);
        } else {
            Out(c.port, 0xAA);  // ITE chips take 0xAA as an index
            EXPECT_EQ(In(c.port), 0xAA);
            SetConfig(c.port, 0x02, 0x02);
        }
        EXPECT_EQ(Config(c.port, 0x20), 0xFF);
        EXPECT_EQ(machine::sim::CheckSuperIo(*ports_), "");
    }
}

TEST_F(SimSuperIo, LockedWritesAreDroppedAndRegisterSevenChoosesTheDevice) {
    Load(R"({"superio": [{"port": "0x2E", "key": "winbond", "read_only": ["0x20"],
              "globals": {"0x20": "0xC8", "0x07": "0x01"},
              "devices": {"0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}, "0x01": {"0x30": 0}}}]})");
    SetConfig(0x2E, 0x07, 0x0B);  // locked: dropped
    Keys(0x2E, {0x87, 0x87});
    EXPECT_EQ(Config(0x2E, 0x07), 0x01);
    SetConfig(0x2E, 0x20, 0x11);  // read-only
    EXPECT_EQ(Config(0x2E, 0x20), 0xC8);
    SetConfig(0x2E, 0x07, 0x0B);
    EXPECT_EQ(Config(0x2E, 0x60), 0x02);
    EXPECT_EQ(Config(0x2E, 0x30), 0x01);
    SetConfig(0x2E, 0x07, 0x01);
    EXPECT_EQ(Config(0x2E, 0x60), 0x00);  // an unlisted register of the open chip
    EXPECT_EQ(Config(0x2E, 0x30), 0x00);
    SetConfig(0x2E, 0x07, 0x0B);
    SetConfig(0x2E, 0x30, 0x00);
    EXPECT_EQ(Chip(0x2E)->DeviceRegister(0x0B, 0x30), 0x00);
    Out(0x2E, 0xAA);
    // The session ended with another device selected than on entry.
    EXPECT_NE(machine::sim::CheckSuperIo(*ports_).find("logical device 0x0B selected, 0x01 on entry"), std::string::npos);
    EXPECT_EQ(machine::sim::CheckSuperIo(*ports_), "");  // reported once; the new state is the baseline
}

TEST_F(SimSuperIo, TheCheckerReportsAChipLeftOpen) {
    Load(R"({"superio": [{"port": "0x4E", "key": "ite", "globals": {"0x07": "0x04"}}]})");
    Keys(0x4E, {0x87, 0x01, 0x55, 0xAA});
    EXPECT_EQ(machine::sim::CheckSuperIo(*ports_), "0x4E: configuration mode not left\n");
    SetConfig(0x4E, 0x02, 0x02);
    EXPECT_EQ(machine::sim::CheckSuperIo(*ports_), "");
    EXPECT_EQ(Chip(0x4E)->Sessions(), 1);
}

// The monitor file follows the base and the activation of its device.
TEST_F(SimSuperIo, MonitorFilesAtTheBasesTheirDevicesName) {
    Load(R"({"superio": [{"port": "0x2E", "key": "winbond", "globals": {"0x07": "0x0B"},
              "devices": {"0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x95", "0x64": "0x0A", "0x65": "0x00"},
                          "0x09": {"0x30": 1, "0x60": "0x0C", "0x61": "0x00"}},
              "monitors": [
                {"device": "0x0B", "registers": {"0x58": "0xC1", "0x4E": "0x00"},
                 "selectors": [{"index": "0x4F", "selector": "0x4E", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}],
                 "sequences": {"0x10": [1, 2, 3]}, "read_only": ["0x58"]},
                {"device": "0x0B", "shape": "block", "base_registers": ["0x64", "0x65"], "needs_active": false,
                 "size": 32, "registers": {"0x01": "0x77"}},
                {"device": "0x09", "shape": "banked", "registers": {"0x09": "0xF0"},
                 "banks": {"0": {"0x0A": "0x10"}, "2": {"0x0A": "0x12"}}}]}]})");
    // 0x295 is masked to 0x290: index and data at 0x295/0x296, whether or
    // not the configuration mode is open.
    Out(0x295, 0x58);
    EXPECT_EQ(In(0x296), 0xC1);
    Out(0x296, 0x00);  // read-only
    EXPECT_EQ(In(0x296), 0xC1);
    Out(0x295, 0x4E);
    Out(0x296, 0x80);
    Out(0x295, 0x4F);
    EXPECT_EQ(In(0x296), 0x5C);
    Out(0x295, 0x4E);
    Out(0x296, 0x00);
    Out(0x295, 0x4F);
    EXPECT_EQ(In(0x296), 0xA3);
    Out(0x295, 0x10);
    EXPECT_EQ(In(0x296), 1);
    EXPECT_EQ(In(0x296), 2);
    EXPECT_EQ(In(0x296), 3);
    EXPECT_EQ(In(0x296), 3);
    EXPECT_EQ(In(0xA01), 0x77);  // the PMIO block
    // The banked block of device 9 at 0xC00: the bank is the low nibble of +9.
    EXPECT_EQ(In(0xC0A), 0x10);
    Out(0xC09, 0xF2);
    EXPECT_EQ(In(0xC0A), 0x12);
    // Deactivated, the monitor no longer decodes its ports.
    Keys(0x2E, {0x87, 0x87});
    SetConfig(0x2E, 0x30, 0x00);
    Out(0x2E, 0xAA);
    Out(0x295, 0x58);
    EXPECT_EQ(In(0x296), 0xFF);
    EXPECT_EQ(In(0xA01), 0x77);  // the PMIO block does not depend on it
}

// A tachometer counts only once its divisor field (pieces from the low bits
// up, one of them fixed to bank 0) reaches its value; in any other bank the
// field still comes from bank 0.
TEST_F(SimSuperIo, TachometerCountsFromItsDivisorOn) {
    const std::string chip = R"({"superio": [{"port": "0x2E", "key": "winbond",
              "devices": {"0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}},
              "monitors": [{"device": "0x0B", "bank_register": "0x4E", "banked": [["0x50", "0x5F"]],
                 "registers": {"0x47": "0x10"}, "banks": {"0": {"0x5D": "0x00"}, "1": {"0x5D": "0x20"}},
                 "tachometers": [{"count": "0x28", "divisor": )";
    Load(chip + R"([["0x47", 4, 2], ["0x5D", 5, 1, 0]], "from": 5, "value": "0x90"}]}]}]})");
    auto set = [&](uint8_t reg, uint8_t v) {
        Out(0x295, reg);
        Out(0x296, v);
    };
    auto count = [&] {
        Out(0x295, 0x28);
        return In(0x296);
    };
    EXPECT_EQ(count(), 0xFF);  // field 1
    set(0x4E, 1);              // bank 1's 0x5D bit 5 is not the field's
    EXPECT_EQ(count(), 0xFF);
    set(0x4E, 0);
    set(0x5D, 0x20);  // field 5
    EXPECT_EQ(count(), 0x90);
    set(0x4E, 1);
    EXPECT_EQ(count(), 0x90);

    for (const char* bad : {R"([["0x47", 6, 4]])", R"([["0x47", 0, 0]])", R"([["0x47"]])", R"(["0x47"])"}) {
        SCOPED_TRACE(bad);
        simtest::SimMachine m(chip + bad + R"(, "from": 1, "value": 1}]}]}]})", {});
        EXPECT_FALSE(m.Loaded());
    }
}

TEST_F(SimSuperIo, LoadersReadThePublicDumps) {
    Load(R"({"superio": [
              {"port": "0x2E", "key": "winbond", "globals": {"0x07": "0x00"},
               "devices": {"0x0B": {"0x60": "0x02", "0x61": "0x90"}},
               "monitors": [{"device": "0x0B", "dump": "nct6796d.pb.txt"}]},
              {"port": "0x4E", "key": "ite", "config_grid": "it8695.txt",
               "devices": {"0x04": {"0x30": 1, "0x60": "0x02", "0x61": "0xA0"}},
               "monitors": [{"device": "0x04", "grid": "it8665e.txt", "bank_register": "0x06", "bank_mask": "0xE0",
                             "banked": [["0x10", "0x1F"]], "bank_grids": {"0": "it8665e.txt", "0x80": "it8655e.txt"}}]}]})",
         {{"nct6796d.pb.txt", "@" + simtest::TestData("superio/nct6796d.pb.txt")},
          {"it8695.txt", "@" + simtest::TestData("superio/it8695_cfg_0x4e_ldn7.isadump.txt")},
          {"it8665e.txt", "@" + simtest::TestData("superio/it8665e_ec_0x295.isadump.txt")},
          {"it8655e.txt", "@" + simtest::TestData("superio/it8655e_ec_0x295_bank4.isadump.txt")}});
    SuperIoChip* nct = Chip(0x2E);
    ASSERT_NE(nct, nullptr);
    EXPECT_EQ(nct->Global(0x20), 0xD4);  // identity and activation from the dump
    EXPECT_EQ(nct->Global(0x21), 0x2B);
    EXPECT_EQ(nct->DeviceRegister(0x0B, 0x30), 0x01);
    EXPECT_EQ(nct->DeviceRegister(0x0B, 0x60), 0x02);  // the base is the profile's
    Out(0x295, 0x58);
    EXPECT_EQ(In(0x296), 0xC1);  // bank 0, register 0x58 of the dump
    Out(0x295, 0x4E);
    Out(0x296, 0x01);
    Out(0x295, 0x00);
    EXPECT_EQ(In(0x296), nct->Monitor(0x0B)->Peek(0x00));
    SuperIoChip* ite = Chip(0x4E);
    ASSERT_NE(ite, nullptr);
    EXPECT_EQ(ite->Global(0x20), 0x86);
    EXPECT_EQ(ite->Global(0x21), 0x95);
    EXPECT_EQ(ite->DeviceRegister(0x07, 0x73), 0x38);  // the grid's device 7
    Out(0x2A5, 0x58);
    EXPECT_EQ(In(0x2A6), 0x90);
    Out(0x2A5, 0x5B);
    EXPECT_EQ(In(0x2A6), 0x12);
    Out(0x2A5, 0x11);
    EXPECT_EQ(In(0x2A6), 0xF7);  // bank 0 (0x06 = 0): the IT8665E grid
    Out(0x2A5, 0x06);
    Out(0x2A6, 0x80);
    Out(0x2A5, 0x11);
    EXPECT_EQ(In(0x2A6), 0x47);  // bank 4: the IT8655E grid
}

TEST(SimSuperIoDumps, EveryBankedDumpHasSixteenBanksOfAllRegisters) {
    for (const char* name : {"nct6796d.pb.txt", "nct6799d.pb.txt", "w83667hg_p5q.pb.txt", "w83667hg_p6t_se.pb.txt"}) {
        SCOPED_TRACE(name);
        machine::sim::BankedDump d = machine::sim::LoadBankedDump(simtest::TestData(std::string("superio/") + name));
        EXPECT_EQ(d.banks.size(), 16u);
        for (auto& [bank, regs] : d.banks.items()) EXPECT_EQ(regs.size(), 256u) << bank;
        EXPECT_TRUE(d.registers.contains("0x20"));
    }
}

TEST(SimSuperIoDumps, MalformedDumpsAreRefused) {
    const char* bad[] = {
        "registers { key: 32 value: 256 }",            // not a byte
        "registers { key: 32 value: 1 ",               // not closed
        "hm_data { key: 0 }",                          // a bank without values
        "}",                                           // closes nothing
        "registers { key: 99999999999999 value: 1 }",  // too large
        "a{a{a{a{a{a{a{a{a{a{}}}}}}}}}}",              // nested too deeply
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(machine::sim::ParseBankedDump(text), std::runtime_error);
    }
    machine::sim::BankedDump ok = machine::sim::ParseBankedDump("# comment\nregisters { key: 32 value: 212 }\n");
    EXPECT_EQ(ok.registers["0x20"], 212);
}

}  // namespace

namespace {

// The quirks of the monitor-chip grids: a shell prompt or warning text
// before the grid, an ASCII column or none, and a grid that stops early,
// whose registers after its end are not in it (and so read as 0xFF).
TEST(SimSuperIoDumps, MonitorChipGridsWithTheirQuirks) {
    struct Case {
        const char* file;
        size_t registers;
        int reg, value;
    } cases[] = {
        {"f71882fg-hwm.dump", 256, 0x5D, 0x19},    // after "chl ~ # isadump ..."
        {"dme1737.dump", 256, 0x3F, 0x89},         // comments, then rows with an ASCII column
        {"smsc47m1.dump", 128, 0x5A, 0xBA},        // warning text; rows to 0x70 only
        {"f71872f-superio.dump", 256, 0x61, 0x95}, // a comment line and a blank one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        machine::sim::Json regs = machine::sim::LoadIsaDumpGrid(simtest::TestData(std::string("hwmon/") + c.file));
        EXPECT_EQ(regs.size(), c.registers);
        char key[8];
        std::snprintf(key, sizeof key, "0x%02X", c.reg);
        EXPECT_EQ(regs.value(key, machine::sim::Json(-1)), machine::sim::Json(c.value));
    }
    // A monitor file of the short grid reads 0xFF past its end.
    machine::sim::Json cfg = machine::sim::Json::object();
    cfg["registers"] = machine::sim::LoadIsaDumpGrid(simtest::TestData("hwmon/smsc47m1.dump"));
    machine::sim::MonitorRegisters file(cfg, "the monitor");
    EXPECT_EQ(file.Read(0x59), 0x55);
    EXPECT_EQ(file.Read(0x80), 0xFF);
}

}  // namespace
