// Every hardware-monitor dump of the test data, found the way the library
// finds its chip (the SMBus scan, the super-I/O scan and probes, the VIA
// bridge's creator, the Apple SMC's creator) and read for two passes: each reading must lie near
// its rail. A voltage whose label names a rail ("+12V", "-5V", "3VSB") is
// within 10 % of it, a temperature is 10-100 degrees C, a fan 0
// or 300-10,000 rpm. The readings that stay outside are listed below, each
// with what the dump shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "sdk/core/sensor.h"
#include "tests/smbus/monitor_dumps.h"

namespace {

using monitordumps::Data;
using monitordumps::RailDump;
using monitordumps::Reading;

// The dumps of the collections that hold no monitor's readings.
const std::set<std::string> kNoReadings = {
    "hwmon/analog-chip-ids.txt",        // identification registers of many chips
    "hwmon/f71872f-superio.dump",       // the configuration registers beside the monitor dumps
    "hwmon/f71882fg-superio.dump",
    "hwmon/f8000-superio.dump",
    "superio/it8695_cfg_0x4e_ldn7.isadump.txt",  // configuration registers of the GPIO device
};

// The chips the library has no class for: their dumps give no reading.
const std::set<std::string> kNoClass = {
    "hwmon/max1617-0x18.dump",  // no identification register: nothing tells it from an empty address
    "hwmon/max1617a.dump",      // a plain monitor of its id, without sensors
};

// The rail a voltage label names, 0 for none: "+12V", "ATX +3.3V", "-5V",
// "5VSB", "+5VTR", "VSB3V" and "3VDD" (the 3 V rails are 3.3 V). "VBAT",
// "VCC" and "CPU VCORE" name none.
double Nominal(const std::string& label) {
    static const std::regex rail(R"((^|[^0-9.])([+-]?)(\d+(?:\.\d+)?)V)");
    std::smatch m;
    if (!std::regex_search(label, m, rail)) return 0.0;
    double v = std::stod(m[3]);
    if (v == 3.0) v = 3.3;
    return m[2] == "-" ? -v : v;
}

// What is wrong with a reading, "" when nothing.
std::string Fault(const Reading& r) {
    char text[96] = "";
    switch (r.sensorClass & 0xF000) {
        case SENSOR_VOLTAGE: {
            const double nominal = Nominal(r.label);
            if (nominal != 0.0 && std::fabs(r.value - nominal) > 0.1 * std::fabs(nominal))
                std::snprintf(text, sizeof text, "%.3f V, rail %.2f V", r.value, nominal);
            break;
        }
        case SENSOR_TEMPERATURE:
            if (r.value < 10.0 || r.value > 100.0) std::snprintf(text, sizeof text, "%.1f degrees C", r.value);
            break;
        case SENSOR_FAN:
            if (r.value != 0.0 && (r.value < 300.0 || r.value > 10000.0))
                std::snprintf(text, sizeof text, "%.0f rpm", r.value);
            break;
        default:
            break;
    }
    return text;
}

// The readings that stay off their rails, by dump and label, and why.
const std::map<std::pair<std::string, std::string>, const char*> kExceptions = {
    // Inputs named for a rail that the board feeds with another one.
    {{"hwmon/adt7490.dump", "+2.5V"}, "1.52 V (0x75): the board's 1.5 V rail on the chip's 2.5 V input"},
    {{"hwmon/asc7621a.dump", "+2.5V"}, "1.11 V (0x55): another rail on the chip's 2.5 V input"},
    {{"hwmon/emc6d103-0x2e.dump", "+1.5V"}, "1.76 V (0x87): the board's 1.8 V memory rail on the 1.5 V input"},
    {{"hwmon/dme1737.dump", "+5VTR"}, "2.60 V (0x64): the Tyan S2865 wires no 5 V standby rail there"},
    {{"hwmon/asb100.dump", "-5V"}, "-4.43 V (0xB8), 11 % short of the rail through the inverting divider"},
    // Remote diodes that are not connected.
    {{"hwmon/asc7621a.dump", "Zone 1"}, "0xDA, -38 degrees C: no diode on zone 1"},
    {{"hwmon/sch5027.dump", "Diode 1"}, "0xC5, -59 degrees C: no diode on remote 1"},
    // Fans.
    {{"hwmon/dme1737.dump", "FANIN0"}, "count 0x01E2: 11,203 rpm, the server board's small fans at one pulse a turn"},
    {{"hwmon/dme1737.dump", "FANIN1"}, "count 0x01E6: 11,111 rpm, as FANIN0"},
    {{"hwmon/dme1737.dump", "FANIN2"}, "count 0x01ED: 10,953 rpm, as FANIN0"},
    {{"hwmon/dme1737.dump", "FANIN3"}, "count 0x01D9: 11,416 rpm, as FANIN0"},
    {{"superio/it8665e_ec_0x295.isadump.txt", "FANIN4"}, "count 0x0A6B: 253 rpm, a fan turning slowly"},
};

TEST(MonitorRails, EveryMonitorDumpReadsNearItsRails) {
    std::set<std::string> listed(kNoReadings);
    const std::vector<RailDump> dumps = monitordumps::Dumps();
    for (const RailDump& d : dumps) listed.insert(d.file);
    for (const char* folder : {"hwmon", "superio", "smc"})
        for (const auto& entry : std::filesystem::directory_iterator(Data(folder))) {
            const std::string name = entry.path().filename().string();
            if (name == "README.md" || name.rfind("LICENSE", 0) == 0) continue;
            EXPECT_TRUE(listed.count(std::string(folder) + "/" + name)) << name << " is read by no rail case";
        }

    std::set<std::pair<std::string, std::string>> met;
    int monitors = 0, readings = 0;
    for (const RailDump& d : dumps) {
        SCOPED_TRACE(d.file);
        std::string error;
        const auto found = monitordumps::Read(d, &error);
        ASSERT_EQ(error, "");
        size_t count = 0;
        for (const auto& monitor : found) count += monitor.second.size();
        EXPECT_EQ(count == 0, kNoClass.count(d.file) == 1);
        for (const auto& [name, list] : found) {
            ++monitors;
            for (const Reading& r : list) {
                ++readings;
                const std::string fault = Fault(r);
                if (!fault.empty())
                    std::printf("%s: %s %s: %s (raw 0x%X)\n", d.file.c_str(), name.c_str(), r.label.c_str(), fault.c_str(),
                                r.raw);
                const auto key = std::make_pair(d.file, r.label);
                if (kExceptions.count(key)) {
                    met.insert(key);
                    continue;
                }
                EXPECT_EQ(fault, "") << name << " " << r.label;
            }
        }
    }
    for (const auto& [key, why] : kExceptions)
        EXPECT_TRUE(met.count(key)) << key.first << " " << key.second << " is no longer read: " << why;
    std::printf("%zu dumps, %d monitors, %d readings\n", dumps.size(), monitors, readings);
}

}  // namespace
