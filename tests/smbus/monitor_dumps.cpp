/*
 * Rebuilds hardware-monitor chips as simulated devices from recorded register dumps and reads
 * their sensors through the SDK's own detection and update code. Dumps() returns a table that
 * pairs a dump with a rig and a machine description, and Read() turns one such entry into
 * readings. It starts the simulated machine, lets the SDK find the monitors, and collects the
 * values while machine and monitors still exist. The ZARVOSDK root is a process-wide singleton
 * shared by successive reads, so Read() deletes it before building a machine and again after a
 * successful read.
 */
#include "tests/smbus/monitor_dumps.h"

#include <fstream>
#include <iterator>
#include <memory>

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

namespace monitordumps {

namespace {

// A profile file that is a file of the test data.
std::string At(const std::string& file) {
    // The @ marks the value as a path: the same file map also carries literal contents, as the
    // lspci.txt entry of the VIA rig does.
    std::string entry = "@";
    entry += Data(file);
    return entry;
}

// The keys are spliced in as they are, so they must be JSON members without outer braces.
// Slave("0x2C", Grid("adm1031.dump")) gives an object with the members address and grid.
std::string Slave(const std::string& address, const std::string& keys) {
    return R"({"address": ")" + address + "\", " + keys + "}";
}
std::string Grid(const std::string& file) { return R"("grid": ")" + Data("hwmon/" + file) + "\""; }

// The names cfg.txt and hwm.txt must match the map keys of FintekFiles, which supplies their
// contents.
std::string Fintek(const char* port) {
    return std::string(R"({"superio": [{"port": ")") + port +
           R"(", "key": "fintek", "config_grid": "cfg.txt", "monitors": [{"device": "0x04", "grid": "hwm.txt"}]}]})";
}
// Both dump names derive from one stem: f8000 gives f8000-superio.dump for the configuration space
// and f8000-hwm.dump for the monitor block.
std::map<std::string, std::string> FintekFiles(const std::string& chip) {
    return {{"cfg.txt", At("hwmon/" + chip + "-superio.dump")},
            {"hwm.txt", At("hwmon/" + chip + "-hwm.dump")}};
}
// The chip id is split over two global registers: 0x86 at 0x20 is fixed and low goes to 0x21, so
// "0x65" yields 0x8665. Registers 0x60 and 0x61 of device 0x04 form the base address 0x0290. The
// monitor argument must again be bare JSON members.
std::string Ite(const char* low, const std::string& monitor) {
    return R"({"superio": [{"port": "0x2E", "key": "ite", "globals": {"0x20": "0x86", "0x21": ")" + std::string(low) +
           R"(", "0x22": "0x01"}, "devices": {"0x04": {"0x30": 1, "0x60": "0x02", "0x61": "0x90", "0xF3": "0x0E"}},
              "monitors": [{"device": "0x04", )" + monitor + "}]}]}";
}
// Index 0x4F cannot come from a flat dump because its value depends on another register: it reads
// 0x5C while bit 0x80 of 0x4E is set and 0xA3 while it is clear. The dump must be supplied under
// the name dump.pb.txt.
std::string Winbond(const char* chipId, const char* revision) {
    return R"({"superio": [{"port": "0x2E", "key": "winbond", "globals": {"0x20": ")" + std::string(chipId) +
           R"(", "0x21": ")" + revision + R"("}, "devices": {"0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}},
              "monitors": [{"device": "0x0B", "dump": "dump.pb.txt",
                            "selectors": [{"index": "0x4F", "selector": "0x4E", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}]}]}]})";
}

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
        // A monitor without sensors still gets an entry, with an empty list, so the result shows
        // which monitors were detected.
        out.emplace_back(m->GetName(), readings);
    }
    return out;
}

// The Apple SMC monitor of a Mac of that model whose SMC holds the dump's keys.
Found ReadMac(const RailDump& d, std::string* error) {
    std::ifstream in(Data(d.file), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. A file that cannot be opened gives empty keys here, not an error.
    const dmi_test::Bytes keys((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Found out;
    {
        // For this rig d.json is not JSON but the model name that goes into the SMBIOS data. The
        // enclosing block destroys the platform before the root is deleted.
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

}  // namespace

std::string Data(const std::string& file) { return simtest::TestData(file); }

std::vector<RailDump> Dumps() {
    const std::string nct7904 =
        R"("bank_register": "0xFF", "bank_mask": "0x07", "registers": {"0xFF": "0x01"}, "bank_dump": ")" +
        Data("hwmon/nct7904d.dump") + "\"";
    // The bank register doubles as the selector: bits 0x03 pick the bank and bit 0x80 picks the
    // value at 0xFD. Writing 0x81 thus selects bank 1 and makes 0xFD read 0x5C.
    const std::string w83795 = R"("bank_register": "0x00", "bank_mask": "0x03", "bank_dump": ")" +
                               Data("hwmon/w83795adg.dump") +
                               R"(", "selectors": [{"index": "0xFD", "selector": "0x00", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}])";
    // Just 0x50 to 0x5F are banked here; 0x4E holds both the bank number and the bit that switches
    // 0x4F between 0x06 and 0x94.
    const std::string asb100 =
        R"("bank_register": "0x4E", "bank_mask": "0x07", "banked": [["0x50", "0x5F"]], "bank_dump": ")" +
        Data("hwmon/asb100.dump") +
        R"(", "selectors": [{"index": "0x4F", "selector": "0x4E", "mask": "0x80", "set": "0x06", "clear": "0x94"}])";
    // The id dwords hold the device in the upper half and the vendor in the lower: 0x30571106 is
    // device 0x3057 of vendor 0x1106. Function 00:07.4 must match the one named in the via686_hwm
    // profile.
    const std::string via686 =
        smbustest::Lspci({{"00:07.0", 0x06861106, 0x06010040, {}, 0x80}, {"00:07.4", 0x30571106, 0x06800040, {{0x70, 0xE801}}}});
    // Read() opens the first field itself for Apple SMC entries alone; elsewhere the dump's path
    // is repeated in the description or the file map, so both places must change together.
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
         {{"rt.txt", At("hwmon/smsc47m1.dump")}}},
        {"hwmon/via686a-i2c-1.dump", Rig::VIA686,
         R"({"via686_hwm": [{"function": "00:07.4", "grid": ")" + Data("hwmon/via686a-i2c-1.dump") + R"("}]})",
         {{"lspci.txt", via686}}},
        {"superio/it8665e_ec_0x295.isadump.txt", Rig::SuperIO, Ite("0x65", R"("grid": "ite.txt")"),
         {{"ite.txt", At("superio/it8665e_ec_0x295.isadump.txt")}}},
        {"superio/it8655e_ec_0x295_bank4.isadump.txt", Rig::SuperIO,
         Ite("0x55", R"("bank_register": "0x06", "bank_mask": "0xE0", "banked": [["0x07", "0xFF"]],
                       "bank_grids": {"0x00": "ite.txt", "0x80": "ite.txt"})"),
         {{"ite.txt", At("superio/it8655e_ec_0x295_bank4.isadump.txt")}}},
        {"superio/nct6796d.pb.txt", Rig::SuperIO, Winbond("0xD4", "0x2B"),
         {{"dump.pb.txt", At("superio/nct6796d.pb.txt")}}},
        {"superio/nct6799d.pb.txt", Rig::SuperIO, Winbond("0xD8", "0x02"),
         {{"dump.pb.txt", At("superio/nct6799d.pb.txt")}}},
        {"superio/w83667hg_p5q.pb.txt", Rig::SuperIO, Winbond("0xA5", "0x13"),
         {{"dump.pb.txt", At("superio/w83667hg_p5q.pb.txt")}}},
        {"superio/w83667hg_p6t_se.pb.txt", Rig::SuperIO, Winbond("0xA5", "0x13"),
         {{"dump.pb.txt", At("superio/w83667hg_p6t_se.pb.txt")}}},
        // The SMC of a Mac of the dump's model.
        {"smc/MacBook7,1.txt", Rig::AppleSMC, "MacBook7,1"},
        {"smc/MacBookAir5,2.txt", Rig::AppleSMC, "MacBookAir5,2"},
        {"smc/MacBookPro5,1.txt", Rig::AppleSMC, "MacBookPro5,1"},
        {"smc/Macmini7,1.txt", Rig::AppleSMC, "Macmini7,1"},
    };
}

// The error string must be empty on entry, since its emptiness is the success test below. An empty
// result with no error means that no monitor was detected.
Found Read(const RailDump& d, std::string* error) {
    ZARVOSDK::DeleteInstance();
    if (d.rig == Rig::AppleSMC) return ReadMac(d, error);
    // Declared at function scope so that the simulated machine outlives both the monitors and the
    // deletion of the root at the end.
    std::unique_ptr<smbustest::Bench> bench;
    std::unique_ptr<simtest::SimMachine> sim;
    if (d.rig == Rig::SMBus) {
        // The entry describes a single slave, which is wrapped here into a full profile; the empty
        // map puts no SPD images on the bus.
        bench = std::make_unique<smbustest::Bench>(std::map<int, std::string>{}, "",
                                                   R"({"smbus": {"slaves": [)" + d.json + "]}}");
        if (!bench->Ready()) *error = bench->Error();
    } else {
        sim = std::make_unique<simtest::SimMachine>(d.json, d.files);
        if (!sim->Loaded() || !sim->StartDriver()) *error = sim->Error();
        // The VIA monitor is a PCI function, so the bus must be scanned before
        // CreateVIA686Monitor; a scan that finds nothing counts as failure.
        if (error->empty() && d.rig == Rig::VIA686) {
            ZARVOSDK* root = ZARVOSDK::GetInstance();
            if (!root->CreatePCIInterface() || root->GetPCIInterface()->ScanBus() <= 0) *error = "no PCI bus";
        }
    }
    Found out;
    if (!error->empty()) return out;
    // The mainboard is set before detection starts, and its fixed hash gives the dumps read here
    // the same board identity.
    auto* board = new CMainboard("board");
    board->boardHash = 0x12345678;
    ZARVOSDK::GetInstance()->SetMainboard(board);
    {
        // The block ends the monitors' lifetime before the root is deleted.
        CHardwareMonitorInterface monitors(0, 0, 0);
        if (d.rig == Rig::SMBus) {
            monitors.ScanSMBusMonitors();
        } else if (d.rig == Rig::VIA686) {
            monitors.CreateVIA686Monitor();
        } else {
            // The scan comes first because the loop takes its chips from the root's device list.
            // The type check is what makes the downcast to CLPCIO valid.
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

}  // namespace monitordumps
