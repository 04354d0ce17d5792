// The SMBus monitor chips against sensors-detect (Debian package
// lm-sensors), an independent list of where each chip answers and by which
// id registers it is told: each chip, given the id bytes its detect
// function in sensors-detect checks, is put alone at each address the scan
// visits that sensors-detect lists for it; the scan must find it there under
// its class's name. (The probes go by id registers, not by address: a chip
// is also found at the scan's other addresses.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/hwmon/hardware_monitor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/smbus/bench.h"

namespace {

constexpr const char* kSensorsDetect = "/usr/sbin/sensors-detect";

// name => i2c_addrs of every chip entry: "[0x2c..0x2e]", "[0x2c, 0x2e,
// 0x2f]", "[0x18..0x1a, 0x29..0x2b, 0x4c..0x4e]".
std::map<std::string, std::set<int>> ListedAddresses() {
    std::map<std::string, std::set<int>> out;
    std::ifstream in(kSensorsDetect);
    const std::regex name(R"re(name => "([^"]+)")re"), addrs(R"(i2c_addrs => \[([^\]]*)\])");
    const std::regex item(R"((0x[0-9a-fA-F]+)(?:\.\.(0x[0-9a-fA-F]+))?)");
    std::string line, current;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, name)) current = m[1];
        if (current.empty() || !std::regex_search(line, m, addrs)) continue;
        const std::string list = m[1];
        for (std::sregex_iterator it(list.begin(), list.end(), item), end; it != end; ++it) {
            const int first = std::stoi((*it)[1], nullptr, 16);
            const int last = (*it)[2].matched ? std::stoi((*it)[2], nullptr, 16) : first;
            for (int a = first; a <= last; ++a) out[current].insert(a);
        }
    }
    return out;
}

// Each chip: its sensors-detect name, the registers its detect function
// reads and the values that function accepts (one of them where it takes a
// range), and the name our class gives it.
struct Chip {
    const char* listed;
    const char* registers;
    const char* ours;
};
const Chip kChips[] = {
    // lm85_detect(2): 0x3E = 0x41, 0x3F = 0x60, 0x3D = 0x27.
    {"Analog Devices ADM1027", R"("0x3E": "0x41", "0x3F": "0x60", "0x3D": "0x27")", "Analog Device ADM1027"},
    // adm1026_detect: 0x16 = 0x41, 0x17 & 0xF0 = 0x40.
    {"Analog Devices ADM1026", R"("0x16": "0x41", "0x17": "0x45")", "Analog Device ADM1026"},
    // adt7467_detect(0): 0x3E = 0x41, 0x3D = 0x68, 0x3F & 0xF0 = 0x70.
    {"Analog Devices ADT7467 or ADT7468", R"("0x3E": "0x41", "0x3D": "0x68", "0x3F": "0x71")", "Analog Device ADT7467"},
    // adt7473_detect(1): 0x3E = 0x41, 0x3D = 0x75 (the public dump's 0x3F, 0x69).
    {"Analog Devices ADT7475", R"("0x3E": "0x41", "0x3D": "0x75", "0x3F": "0x69")", "Analog Device ADT7475"},
    // adt7490_detect: 0x3E = 0x41, 0x3F & 0xFC = 0x6C (the public dump's 0x6F).
    {"Analog Devices ADT7490", R"("0x3E": "0x41", "0x3F": "0x6F", "0x3D": "0x6F")", "Analog Device ADT7490"},
    // andigilog_detect(2): 0x3E = 0x61, 0x3F = 0x6C or 0x6D.
    {"Andigilog aSC7621", R"("0x3E": "0x61", "0x3F": "0x6C")", "Andigilog aSC7621"},
    {"Andigilog aSC7621", R"("0x3E": "0x61", "0x3F": "0x6D")", "Andigilog aSC7621"},
    // lm87_detect(0): 0x3E = 0x02, 0x3F & 0xFC = 0x04, 0x40 bit 7 clear.
    {"National Semiconductor LM87", R"("0x3E": "0x02", "0x3F": "0x04", "0x40": "0x01")", "NS LM87"},
    // lm63_detect(1): 0xFE = 0x01, 0xFF = 0x41, 0x03 & 0x18 = 0.
    {"National Semiconductor LM63", R"("0xFE": "0x01", "0xFF": "0x41", "0x03": "0x00")", "NS LM63"},
    // lm90_detect(5): 0xFE = 0x41, 0xFF = 0x51, 0x03 & 0x1B = 0, 0x04 <= 0x0A.
    {"Analog Devices ADT7461", R"("0xFE": "0x41", "0xFF": "0x51", "0x03": "0x00", "0x04": "0x08")", "Analog Device ADT7461"},
    // lm90_detect(6): 0xFE = 0x4D, 0xFF = 0x59, 0x03 & 0x3F = 0, 0x04 <= 0x07.
    {"Maxim MAX6648/MAX6649/MAX6692", R"("0xFE": "0x4D", "0xFF": "0x59", "0x03": "0x00", "0x04": "0x07")", "Maxim MAX6648"},
    // lm85_detect(5) and (6): 0x3E = 0x5C, 0x3F = 0x65; 0x68 or 0x69.
    {"SMSC EMC6D102", R"("0x3E": "0x5C", "0x3F": "0x65")", "SMSC EMC6D10X"},
    {"SMSC EMC6D103", R"("0x3E": "0x5C", "0x3F": "0x68")", "SMSC EMC6D10X"},
    {"SMSC EMC6D103", R"("0x3E": "0x5C", "0x3F": "0x69")", "SMSC EMC6D10X"},
    // emc6w201_detect: 0x3E = 0x5C, 0x3F & 0xF0 = 0xB0, 0x40 & 0xF4 = 0x04.
    {"SMSC EMC6W201", R"("0x3E": "0x5C", "0x3F": "0xB1", "0x40": "0x05")", "SMSC EMC6W201"},
    // dme1737_detect(1): 0x3E = 0x5C, 0x3F & 0xF8 = 0x88, 0x73 & 0x0F = 9,
    // 0x8A & 0x7F = 0x4D (the public dump's 0x89); (2): 0x3F 0x69 to 0x6F
    // with 0xBA = 0x0F.
    {"SMSC DME1737", R"("0x3E": "0x5C", "0x3F": "0x89", "0x73": "0x09", "0x8A": "0x4D")", "SMSC DME1737"},
    {"SMSC SCH5027D-NW", R"("0x3E": "0x5C", "0x3F": "0x69", "0xBA": "0x0F")", "SMSC SCH5027"},
    // adm1031_detect(1): 0x3E = 0x41, 0x3D = 0x31.
    {"Analog Devices ADM1031", R"("0x3E": "0x41", "0x3D": "0x31")", "Analog Device ADM1031"},
    // adm1021_detect(0): 0xFE = 0x41, 0xFF & 0xF0 = 0.
    {"Analog Devices ADM1021", R"("0xFE": "0x41", "0xFF": "0x04")", "Analog Device ADM1021"},
    // nct7904_detect: 0x7A = 0x50, 0x7B = 0xC5, 0x7C & 0xF0 = 0x50, 0xFF & 0xF8 = 0.
    {"Nuvoton NCT7904D", R"("0x7A": "0x50", "0x7B": "0xC5", "0x7C": "0x50", "0xFF": "0x00")", "Nuvoton NCT7904"},
};

// Every address the scan visits on a board that no row limits.
const int kScanned[] = {0x18, 0x1A, 0x20, 0x28, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x4C, 0x4D, 0x70, 0x76};

// Where sensors-detect places a chip and the scan, visiting that address,
// does not find it, and why.
const std::map<std::pair<std::string, int>, const char*> kKnown = {
    {{"Andigilog aSC7621", 0x2C}, "the scan runs the Andigilog probe at 0x2E only"},
    {{"Andigilog aSC7621", 0x2D}, "the scan runs the Andigilog probe at 0x2E only"},
    {{"National Semiconductor LM87", 0x2D}, "the scan runs no National Semiconductor probe at 0x2D"},
    {{"Analog Devices ADT7461", 0x4D}, "the scan runs only the Maxim probe at 0x4D"},
    {{"Analog Devices ADM1021", 0x18}, "the scan runs only the Maxim probe at 0x18"},
    {{"Analog Devices ADM1021", 0x4D}, "the scan runs only the Maxim probe at 0x4D"},
};

// The name of the monitor the scan makes of the chip alone at `address`,
// "" for none.
std::string FoundAt(const Chip& chip, int address) {
    char head[64];
    std::snprintf(head, sizeof head, R"({"address": "0x%02X", "default": "0x00", "registers": {)", address);
    smbustest::Bench bench(std::map<int, std::string>{}, "",
                           std::string(R"({"smbus": {"slaves": [)") + head + chip.registers + "}}]}}");
    EXPECT_TRUE(bench.Ready()) << bench.Error();
    if (!bench.Ready()) return "";
    auto* board = new CMainboard("board");
    board->boardHash = 0x12345678;
    ZARVOSDK::GetInstance()->SetMainboard(board);
    CHardwareMonitorInterface monitors(0, 0, 0);
    monitors.ScanSMBusMonitors();
    std::string names;
    CTListIterator<CHardwareMonitor> it(monitors.monitors);
    for (CHardwareMonitor* m = it.First(); m; m = it.Next()) names += std::string(names.empty() ? "" : ", ") + m->GetName();
    return names;
}

TEST(SensorsDetectList, ChipsAreFoundWhereTheListPlacesThem) {
    std::ifstream probe(kSensorsDetect);
    if (!probe) GTEST_SKIP() << "sensors-detect is not installed (lm-sensors)";
    const auto listed = ListedAddresses();
    ASSERT_GT(listed.size(), 100u) << "the list did not parse";
    for (const Chip& chip : kChips) {
        SCOPED_TRACE(std::string(chip.listed) + " " + chip.registers);
        const auto entry = listed.find(chip.listed);
        ASSERT_NE(entry, listed.end());
        int tried = 0;
        for (int address : kScanned) {
            if (!entry->second.count(address)) continue;
            ++tried;
            const std::string names = FoundAt(chip, address);
            SCOPED_TRACE(testing::Message() << "at 0x" << std::hex << address << ": " << names);
            const bool known = kKnown.count({chip.listed, address}) == 1;
            EXPECT_NE(names == chip.ours, known);
        }
        EXPECT_GT(tried, 0) << "the scan visits none of the chip's addresses";
    }
}

}  // namespace
