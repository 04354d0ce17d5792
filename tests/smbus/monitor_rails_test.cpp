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
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "sdk/bus/pci_interface.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hardware_monitor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/superio.h"
#include "tests/hwmon/dmi_platform.h"
#include "tests/smbus/bench.h"
#include "tests/support/sim_machine.h"

namespace {

std::string Data(const std::string& file) { return simtest::TestData(file); }

// How the dump is put on a simulated machine.
enum class Rig { SMBus, SuperIO, VIA686, AppleSMC };

struct RailDump {
    std::string file;  // under the test data
    Rig rig;
    std::string json;  // SMBus: the slave's members; otherwise the machine
    std::map<std::string, std::string> files = {};
};

std::string Slave(const std::string& address, const std::string& keys) {
    return R"({"address": ")" + address + "\", " + keys + "}";
}
std::string Grid(const std::string& file) { return R"("grid": ")" + Data("hwmon/" + file) + "\""; }

std::string Fintek(const char* port) {
    return std::string(R"({"superio": [{"port": ")") + port +
           R"(", "key": "fintek", "config_grid": "cfg.txt", "monitors": [{"device": "0x04", "grid": "hwm.txt"}]}]})";
}
std::map<std::string, std::string> FintekFiles(const std::string& chip) {
    return {{"cfg.txt", "@" + Data("hwmon/" + chip + "-superio.dump")},
            {"hwm.txt", "@" + Data("hwmon/" + chip + "-hwm.dump")}};
}
std::string Ite(const char* low, const std::string& monitor) {
    return R"({"superio": [{"port": "0x2E", "key": "ite", "globals": {"0x20": "0x86", "0x21": ")" + std::string(low) +
           R"(", "0x22": "0x01"}, "devices": {"0x04": {"0x30": 1, "0x60": "0x02", "0x61": "0x90", "0xF3": "0x0E"}},
              "monitors": [{"device": "0x04", )" + monitor + "}]}]}";
}
std::string Winbond(const char* chipId, const char* revision) {
    return R"({"superio": [{"port": "0x2E", "key": "winbond", "globals": {"0x20": ")" + std::string(chipId) +
           R"(", "0x21": ")" + revision + R"("}, "devices": {"0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}},
              "monitors": [{"device": "0x0B", "dump": "dump.pb.txt",
                            "selectors": [{"index": "0x4F", "selector": "0x4E", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}]}]}]})";
}

std::vector<RailDump> Dumps() {
    const std::string nct7904 =
        R"("bank_register": "0xFF", "bank_mask": "0x07", "registers": {"0xFF": "0x01"}, "bank_dump": ")" +
        Data("hwmon/nct7904d.dump") + "\"";
    const std::string w83795 = R"("bank_register": "0x00", "bank_mask": "0x03", "bank_dump": ")" +
                               Data("hwmon/w83795adg.dump") +
                               R"(", "selectors": [{"index": "0xFD", "selector": "0x00", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}])";
    const std::string asb100 =
        R"("bank_register": "0x4E", "bank_mask": "0x07", "banked": [["0x50", "0x5F"]], "bank_dump": ")" +
        Data("hwmon/asb100.dump") +
        R"(", "selectors": [{"index": "0x4F", "selector": "0x4E", "mask": "0x80", "set": "0x06", "clear": "0x94"}])";
    const std::string via686 =
        smbustest::Lspci({{"00:07.0", 0x06861106, 0x06010040, {}, 0x80}, {"00:07.4", 0x30571106, 0x06800040, {{0x70, 0xE801}}}});
    return {
        // file                           rig           machine
        {"hwmon/adm1031.dump", Rig::SMBus, Slave("0x2C", Grid("adm1031.dump"))},
        {"hwmon/adt7461.dump", Rig::SMBus, Slave("0x4C", Grid("adt7461.dump"))},
        {"hwmon/adt7475.dump", Rig::SMBus, Slave("0x2E", Grid("adt7475.dump"))},
        {"hwmon/adt7490.dump", Rig::SMBus, Slave("0x2E", Grid("adt7490.dump"))},
        {"hwmon/asb100.dump", Rig::SMBus, Slave("0x2D", asb100)},
        {"hwmon/asc7621a.dump", Rig::SMBus, Slave("0x2E", Grid("asc7621a.dump"))},
        {"hwmon/dmc1737-rev-8a.dump", Rig::SMBus, Slave("0x2E", Grid("dmc1737-rev-8a.dump"))},
        {"hwmon/dme1737.dump", Rig::SMBus, Slave("0x2E", Grid("dme1737.dump"))},
        {"hwmon/emc6d102.dump", Rig::SMBus, Slave("0x2E", Grid("emc6d102.dump"))},
        {"hwmon/emc6d103-0x2e.dump", Rig::SMBus, Slave("0x2E", Grid("emc6d103-0x2e.dump"))},
        {"hwmon/emc6w201.dump", Rig::SMBus, Slave("0x2E", Grid("emc6w201.dump"))},
        {"hwmon/lm63.dump", Rig::SMBus, Slave("0x4C", Grid("lm63.dump"))},
        {"hwmon/lm87.dump", Rig::SMBus, Slave("0x2E", Grid("lm87.dump"))},
        {"hwmon/max1617-0x18.dump", Rig::SMBus, Slave("0x18", Grid("max1617-0x18.dump"))},
        {"hwmon/max1617a.dump", Rig::SMBus, Slave("0x4D", Grid("max1617a.dump"))},
        {"hwmon/max6648.dump", Rig::SMBus, Slave("0x4C", Grid("max6648.dump"))},
        {"hwmon/nct7802y.dump", Rig::SMBus, Slave("0x2E", Grid("nct7802y.dump"))},
        {"hwmon/nct7904d.dump", Rig::SMBus, Slave("0x2E", nct7904)},
        {"hwmon/sch5027.dump", Rig::SMBus, Slave("0x2E", Grid("sch5027.dump"))},
        {"hwmon/w83795adg.dump", Rig::SMBus, Slave("0x2F", w83795)},
        {"hwmon/f71872f-hwm.dump", Rig::SuperIO, Fintek("0x2E"), FintekFiles("f71872f")},
        {"hwmon/f71882fg-hwm.dump", Rig::SuperIO, Fintek("0x4E"), FintekFiles("f71882fg")},
        {"hwmon/f8000-hwm.dump", Rig::SuperIO, Fintek("0x2E"), FintekFiles("f8000")},
        // The LPC47M10x's monitor block (logical device 8) at 0x0800.
        {"hwmon/smsc47m1.dump", Rig::SuperIO,
         R"({"superio": [{"port": "0x2E", "key": "smsc", "globals": {"0x20": "0x59"},
             "devices": {"0x08": {"0x30": 1, "0x60": "0x08", "0x61": "0x00"}},
             "monitors": [{"device": "0x08", "grid": "rt.txt"}]}]})",
         {{"rt.txt", "@" + Data("hwmon/smsc47m1.dump")}}},
        {"hwmon/via686a-i2c-1.dump", Rig::VIA686,
         R"({"via686_hwm": [{"function": "00:07.4", "grid": ")" + Data("hwmon/via686a-i2c-1.dump") + R"("}]})",
         {{"lspci.txt", via686}}},
        {"superio/it8665e_ec_0x295.isadump.txt", Rig::SuperIO, Ite("0x65", R"("grid": "ite.txt")"),
         {{"ite.txt", "@" + Data("superio/it8665e_ec_0x295.isadump.txt")}}},
        {"superio/it8655e_ec_0x295_bank4.isadump.txt", Rig::SuperIO,
         Ite("0x55", R"("bank_register": "0x06", "bank_mask": "0xE0", "banked": [["0x07", "0xFF"]],
                       "bank_grids": {"0x00": "ite.txt", "0x80": "ite.txt"})"),
         {{"ite.txt", "@" + Data("superio/it8655e_ec_0x295_bank4.isadump.txt")}}},
        {"superio/nct6796d.pb.txt", Rig::SuperIO, Winbond("0xD4", "0x2B"),
         {{"dump.pb.txt", "@" + Data("superio/nct6796d.pb.txt")}}},
        {"superio/nct6799d.pb.txt", Rig::SuperIO, Winbond("0xD8", "0x02"),
         {{"dump.pb.txt", "@" + Data("superio/nct6799d.pb.txt")}}},
        {"superio/w83667hg_p5q.pb.txt", Rig::SuperIO, Winbond("0xA5", "0x13"),
         {{"dump.pb.txt", "@" + Data("superio/w83667hg_p5q.pb.txt")}}},
        {"superio/w83667hg_p6t_se.pb.txt", Rig::SuperIO, Winbond("0xA5", "0x13"),
         {{"dump.pb.txt", "@" + Data("superio/w83667hg_p6t_se.pb.txt")}}},
        // The SMC of a Mac of the dump's model.
        {"smc/MacBook7,1.txt", Rig::AppleSMC, "MacBook7,1"},
        {"smc/MacBookAir5,2.txt", Rig::AppleSMC, "MacBookAir5,2"},
        {"smc/MacBookPro5,1.txt", Rig::AppleSMC, "MacBookPro5,1"},
        {"smc/Macmini7,1.txt", Rig::AppleSMC, "Macmini7,1"},
    };
}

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

struct Reading {
    std::string label;
    uint32_t sensorClass;
    double value;
    int raw;
};

using Found = std::vector<std::pair<std::string, std::vector<Reading>>>;

// Init and two passes of every monitor of the list.
Found ReadAll(CTList<CHardwareMonitor>* list) {
    Found out;
    CTListIterator<CHardwareMonitor> mit(list);
    for (CHardwareMonitor* m = mit.First(); m; m = mit.Next()) {
        m->Init();
        m->Update(1);
        m->Update(1);
        std::vector<Reading> readings;
        CTListIterator<CSensor> sit(m->sensors);
        for (CSensor* s = sit.First(); s; s = sit.Next())
            readings.push_back({s->GetName(), s->GetClass(), s->GetValue(), s->raw});
        out.emplace_back(m->GetName(), readings);
    }
    return out;
}

// The Apple SMC monitor of a Mac of that model whose SMC holds the dump's keys.
Found ReadMac(const RailDump& d, std::string* error) {
    std::ifstream in(Data(d.file), std::ios::binary);
    const dmi_test::Bytes keys((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Found out;
    {
        hwmontest::DmiPlatform mac(R"({"cpu": {"logical_processors": 1}, "apple_smc": {"keys": "smc.txt"}})",
                                   hwmontest::SmbiosOf("Apple Inc.", d.json.c_str(), "Apple Inc."),
                                   {{"smc.txt", keys}});
        if (!mac.ready || !mac.monitors->CreateAppleSMCMonitor()) {
            *error = "no SMC monitor";
        } else {
            out = ReadAll(mac.monitors->monitors);
        }
    }
    ZARVOSDK::DeleteInstance();
    return out;
}

// The monitors a rig's scan finds, after Init and two passes.
Found Read(const RailDump& d, std::string* error) {
    ZARVOSDK::DeleteInstance();
    if (d.rig == Rig::AppleSMC) return ReadMac(d, error);
    std::unique_ptr<smbustest::Bench> bench;
    std::unique_ptr<simtest::SimMachine> sim;
    if (d.rig == Rig::SMBus) {
        bench = std::make_unique<smbustest::Bench>(std::map<int, std::string>{}, "",
                                                   R"({"smbus": {"slaves": [)" + d.json + "]}}");
        if (!bench->Ready()) *error = bench->Error();
    } else {
        sim = std::make_unique<simtest::SimMachine>(d.json, d.files);
        if (!sim->Loaded() || !sim->StartDriver()) *error = sim->Error();
        if (error->empty() && d.rig == Rig::VIA686) {
            ZARVOSDK* root = ZARVOSDK::GetInstance();
            if (!root->CreatePCIInterface() || root->GetPCIInterface()->ScanBus() <= 0) *error = "no PCI bus";
        }
    }
    Found out;
    if (!error->empty()) return out;
    auto* board = new CMainboard("board");
    board->boardHash = 0x12345678;
    ZARVOSDK::GetInstance()->SetMainboard(board);
    {
        CHardwareMonitorInterface monitors(0, 0, 0);
        if (d.rig == Rig::SMBus) {
            monitors.ScanSMBusMonitors();
        } else if (d.rig == Rig::VIA686) {
            monitors.CreateVIA686Monitor();
        } else {
            monitors.ScanSuperIO();
            CTListIterator<CDevice> it(ZARVOSDK::GetInstance()->GetDevices());
            for (CDevice* dev = it.First(); dev; dev = it.Next())
                if (dev->GetType() == DEVICE_LPCIO) monitors.ProbeSuperIOMonitors(static_cast<CLPCIO*>(dev));
        }
        out = ReadAll(monitors.monitors);
    }
    ZARVOSDK::DeleteInstance();
    return out;
}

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
    {{"hwmon/lm87.dump", "+2.5V"}, "1.67 V (0x80): another rail on the chip's 2.5 V input"},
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
    const std::vector<RailDump> dumps = Dumps();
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
        const auto found = Read(d, &error);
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
