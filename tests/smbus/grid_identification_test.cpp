// The chip-identification probes of the SMBus monitor scan over the public
// register grids of real chips: each grid answers at every address its
// chip's datasheet lets it take, and the scan must name the chip the grid
// was taken from, or (where the scan does not look, or the chip has no
// class) nothing at all, and never another chip. A probe that names
// nothing leaves every register as it found it. The Analog Devices id table
// of the same collection is run the same way, one chip's id registers at a
// time.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/sim/smbus_monitors.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/smbus/bench.h"
#include "tests/support/sim_machine.h"

namespace {

// What one scan of a bus with one slave found.
struct Found {
    int monitors = 0;
    std::string name;     // of the first monitor, "" for a chip without class
    std::string changed;  // registers the scan left changed, "" when none
};

using simtest::ProfileHex;

// One slave (its JSON members without the address) at `address`, a board
// that limits no scan step, the SMBus monitor scan.
Found Scan(const std::string& slave, int address) {
    ZARVOSDK::DeleteInstance();
    smbustest::Bench bench({}, "",
                           R"({"smbus": {"slaves": [{"address": ")" + ProfileHex(address) + "\", " + slave + "}]}}");
    EXPECT_TRUE(bench.Ready()) << bench.Error();
    Found out;
    if (!bench.Ready()) return out;
    auto* board = new CMainboard("board");
    board->boardHash = 0x12345678;
    ZARVOSDK::GetInstance()->SetMainboard(board);
    auto* chip = bench.Host(0xF040)->Bus().Find<machine::sim::RegisterSlave>(static_cast<uint8_t>(address));
    EXPECT_NE(chip, nullptr);
    if (!chip) return out;
    uint8_t before[256];
    for (int r = 0; r < 256; ++r) before[r] = chip->Registers().Peek(r);
    {
        CHardwareMonitorInterface monitors(0, 0, 0);
        monitors.ScanSMBusMonitors();
        out.monitors = monitors.monitors->GetCount();
        if (monitors.monitors->GetHead()) out.name = monitors.monitors->GetHead()->GetElement()->GetName();
    }
    for (int r = 0; r < 256; ++r)
        if (chip->Registers().Peek(r) != before[r]) out.changed += ProfileHex(r) + " ";
    return out;
}

std::string Dump(const char* file) { return simtest::TestData(std::string("hwmon/") + file); }

// ------------------------------------------------------------------ the grids

struct GridCase {
    const char* file;
    std::string slave;           // the slave's keys: the grid and its bank machinery
    const char* name;            // of the class that reads the chip; "": the chip has no class
    std::vector<int> addresses;  // every address the chip's address pins allow
    int home;                    // where the dump was taken: the scan must find it there (0: nowhere)
};

std::string Grid(const char* file) { return std::string(R"("grid": ")") + Dump(file) + "\""; }

const std::vector<int> kFanControllers = {0x2C, 0x2D, 0x2E};
const std::vector<int> kMax1617 = {0x18, 0x19, 0x1A, 0x29, 0x2A, 0x2B, 0x4C, 0x4D, 0x4E};

std::vector<GridCase> GridCases() {
    return {
        // file          slave                 class name               addresses        home
        {"adm1031.dump", Grid("adm1031.dump"), "Analog Device ADM1031", kFanControllers, 0x2C},
        {"adt7461.dump", Grid("adt7461.dump"), "Analog Device ADT7461", {0x4C, 0x4D}, 0x4C},
        {"adt7475.dump", Grid("adt7475.dump"), "Analog Device ADT7475", {0x2E}, 0x2E},
        {"adt7490.dump", Grid("adt7490.dump"), "Analog Device ADT7490", kFanControllers, 0x2E},
        {"asc7621a.dump", Grid("asc7621a.dump"), "Andigilog aSC7621", kFanControllers, 0x2E},
        {"dme1737.dump", Grid("dme1737.dump"), "SMSC DME1737", kFanControllers, 0x2E},
        {"dmc1737-rev-8a.dump", Grid("dmc1737-rev-8a.dump"), "SMSC DME1737", kFanControllers, 0x2E},
        {"sch5027.dump", Grid("sch5027.dump"), "SMSC SCH5027", kFanControllers, 0x2E},
        {"emc6d102.dump", Grid("emc6d102.dump"), "SMSC EMC6D10X", kFanControllers, 0x2E},
        {"emc6d103-0x2e.dump", Grid("emc6d103-0x2e.dump"), "SMSC EMC6D10X", kFanControllers, 0x2E},
        {"emc6w201.dump", Grid("emc6w201.dump"), "SMSC EMC6W201", {0x2C, 0x2E}, 0x2E},
        {"lm63.dump", Grid("lm63.dump"), "NS LM63", {0x4C}, 0x4C},
        {"lm87.dump", Grid("lm87.dump"), "NS LM87", kFanControllers, 0x2E},
        {"max6648.dump", Grid("max6648.dump"), "Maxim MAX6648", {0x4C}, 0x4C},
        {"max1617a.dump", Grid("max1617a.dump"), "", kMax1617, 0x4D},
        // No identification register, and limits its firmware set: nothing
        // tells this MAX1617 from an empty address.
        {"max1617-0x18.dump", Grid("max1617-0x18.dump"), "", kMax1617, 0},
        {"nct7802y.dump", Grid("nct7802y.dump"), "Nuvoton NCT7802", {0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F},
         0x2E},
        {"nct7904d.dump",
         R"("bank_register": "0xFF", "bank_mask": "0x07", "registers": {"0xFF": "0x01"}, "bank_dump": ")" +
             Dump("nct7904d.dump") + "\"",
         "Nuvoton NCT7904", {0x2D, 0x2E}, 0x2E},
        {"w83795adg.dump",
         R"("bank_register": "0x00", "bank_mask": "0x03", "bank_dump": ")" + Dump("w83795adg.dump") +
             R"(", "selectors": [{"index": "0xFD", "selector": "0x00", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}])",
         "Nuvoton W83795G", {0x2C, 0x2D, 0x2E, 0x2F}, 0x2F},
        // The ASB100 has no class of its own; the AS99127F's reads its
        // W83781D-style banks under the ASB100's name.
        {"asb100.dump",
         R"("bank_register": "0x4E", "bank_mask": "0x07", "banked": [["0x50", "0x5F"]], "bank_dump": ")" +
             Dump("asb100.dump") +
             R"(", "selectors": [{"index": "0x4F", "selector": "0x4E", "mask": "0x80", "set": "0x06", "clear": "0x94"}])",
         "Asus ASB100", {0x2D}, 0x2D},
    };
}

// The grids of the collection that are not SMBus slaves, and the tests
// that run their own identification (the super-I/O scan, the VIA
// function's creator) over them.
const std::set<std::string> kElsewhere = {
    "f71872f-hwm.dump",  "f71872f-superio.dump", "f71882fg-hwm.dump", "f71882fg-superio.dump",
    "f8000-hwm.dump",    "f8000-superio.dump",   // tests/superio/fintek_test.cpp, monitor_probes_test.cpp
    "smsc47m1.dump",                             // tests/superio/smsc_test.cpp
    "via686a-i2c-1.dump",                        // tests/smbus/via686_monitor_test.cpp
    "analog-chip-ids.txt",                       // below
};

TEST(GridIdentification, EveryGridOfTheCollectionIsRun) {
    std::set<std::string> listed(kElsewhere);
    for (const GridCase& c : GridCases()) listed.insert(c.file);
    int grids = 0;
    for (const auto& entry : std::filesystem::directory_iterator(simtest::TestData("hwmon"))) {
        const std::string name = entry.path().filename().string();
        if (name == "README.md" || name.rfind("LICENSE", 0) == 0) continue;
        ++grids;
        EXPECT_TRUE(listed.count(name)) << name << " is run by no identification test";
    }
    EXPECT_EQ(grids, 29);
}

TEST(GridIdentification, EachGridIsItsChipOrNothingAtEveryAddress) {
    for (const GridCase& c : GridCases()) {
        for (int address : c.addresses) {
            SCOPED_TRACE(std::string(c.file) + " at " + ProfileHex(address));
            const Found f = Scan(c.slave, address);
            EXPECT_LE(f.monitors, 1);
            if (address == c.home) {
                EXPECT_EQ(f.monitors, 1);
            }
            // A chip taken is its monitor's to bank-switch from then on.
            if (f.monitors == 0) {
                EXPECT_EQ(f.changed, "");
                continue;
            }
            EXPECT_EQ(f.name, c.name);
        }
    }
}

// ------------------------------------------------------------------ the id table

// One row of analog-chip-ids.txt: the chip, then its registers 0x3D, 0x3E,
// 0x3F, 0xFE and 0xFF ("-": not implemented, "?": not known, "3x": a
// revision nibble); a row without a name is another revision of the chip
// above it.
struct IdRow {
    std::string chip;
    std::vector<std::pair<int, int>> registers;  // the values known exactly
};

std::vector<IdRow> IdRows() {
    std::ifstream in(Dump("analog-chip-ids.txt"));
    std::vector<IdRow> rows;
    std::string line;
    constexpr int kRegisters[] = {0x3D, 0x3E, 0x3F, 0xFE, 0xFF};
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        std::vector<std::string> fields;
        std::string field;
        std::istringstream cells(line);
        while (std::getline(cells, field, '\t')) fields.push_back(field);
        IdRow row{fields[0].empty() && !rows.empty() ? rows.back().chip : fields[0], {}};
        // The columns after the name, empty cells being the tabs that align them.
        std::vector<std::string> values;
        for (size_t i = 1; i < fields.size(); ++i)
            if (!fields[i].empty()) values.push_back(fields[i]);
        for (size_t i = 0; i < values.size() && i < 5; ++i) {
            const std::string& v = values[i];
            if (v.size() == 2 && std::isxdigit(static_cast<unsigned char>(v[0])) &&
                std::isxdigit(static_cast<unsigned char>(v[1])))
                row.registers.push_back({kRegisters[i], std::stoi(v, nullptr, 16)});
        }
        rows.push_back(row);
    }
    return rows;
}

// The class that reads each chip of the table, by the chip's own
// datasheet family: the ADT7473 and ADT7476 are register-compatible
// members of the ADT7475's family, the ADM1023 and ADM1032 of the
// ADM1021's, the ADT7461A, NCT72 and NCT214 of the ADT7461's. A chip not
// listed has no class: the scan may take its address as a plain chip,
// never name it.
struct ChipClass {
    const char* chip;
    const char* name;  // of the class
    bool named;        // its id registers alone must give it the class
};
const ChipClass kChipClasses[] = {
    // chip       class name               named
    {"adm1021", "Analog Device ADM1021", false},
    {"adm1021a", "Analog Device ADM1021", false},
    {"adm1023", "Analog Device ADM1021", false},
    {"adm1032", "Analog Device ADM1021", true},
    {"adm1026", "Analog Device ADM1026", false},
    {"adm1031", "Analog Device ADM1031", true},
    {"adt7461", "Analog Device ADT7461", true},
    {"adt7461a", "Analog Device ADT7461", false},
    {"nct72", "Analog Device ADT7461", false},
    {"nct214", "Analog Device ADT7461", false},
    {"adt7473", "Analog Device ADT7475", true},
    {"adt7475", "Analog Device ADT7475", true},
    {"adt7476", "Analog Device ADT7475", true},
    {"adt7490", "Analog Device ADT7490", true},
};

TEST(GridIdentification, AnalogDevicesIdTableNamesNoWrongChip) {
    const std::vector<IdRow> rows = IdRows();
    ASSERT_GE(rows.size(), 30u);
    for (const IdRow& row : rows) {
        std::string own;
        bool named = false;
        for (const ChipClass& c : kChipClasses)
            if (row.chip == c.chip) own = c.name, named = c.named;
        std::string registers;
        for (auto [reg, value] : row.registers)
            registers += (registers.empty() ? "\"" : ", \"") + ProfileHex(reg) + "\": \"" + ProfileHex(value) + "\"";
        // Unimplemented registers read 0 here, never an id byte.
        const std::string slave = R"("default": "0x00", "registers": {)" + registers + "}";
        // The temperature sensors sit at 0x4C, the fan controllers at 0x2E.
        for (int address : {0x2E, 0x4C}) {
            SCOPED_TRACE(row.chip + " at " + ProfileHex(address) + ": {" + registers + "}");
            const Found f = Scan(slave, address);
            EXPECT_LE(f.monitors, 1);
            if (!f.name.empty() || named) {
                EXPECT_EQ(f.name, own);
            }
        }
    }
}

}  // namespace
