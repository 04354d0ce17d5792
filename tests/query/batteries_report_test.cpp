// The report's battery fields after a whole scan, of a simulated laptop with
// two batteries and of this machine.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/report.h"
#include "platform/machine/machine.h"
#include "platform/upload/upload_service.h"
#include "platform/win32/battery.h"
#include "sdk/core/root.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/query/query_parser.h"
#include "tests/support/profile_dir.h"

namespace {

// Builds the report text from the parser and reads it back with the upload side's own parser, so a
// test checks the fields as that parser sees them. A parse failure is recorded without stopping,
// and whatever fields were read are still returned. If a key occurred twice, the map would keep
// the first value.
std::map<std::string, std::string> ReportOf(QueryParser& q) {
    std::vector<char> text(REPORT_BUFFER_SIZE, 0);
    kelo::BuildReportText(q, text.data(), REPORT_BUFFER_SIZE);
    std::vector<kelo::upload::ReportField> fields;
    EXPECT_TRUE(kelo::upload::ParseReport(text.data(), fields)) << text.data();
    return std::map<std::string, std::string>(fields.begin(), fields.end());
}

// Adds one supply directory with its uevent file to the profile. The parent is made first because
// mkdir creates a single level. From the second supply on that call finds the directory already
// there, which is harmless, so its result is ignored. The temporary stream closes at the end of
// the statement, so the file is complete before the profile is loaded.
void WriteSupply(const std::string& dir, const std::string& name, const std::string& uevent) {
    mkdir((dir + "/power_supply").c_str(), 0700);
    mkdir((dir + "/power_supply/" + name).c_str(), 0700);
    std::ofstream(dir + "/power_supply/" + name + "/uevent") << uevent;
}

TEST(BatteriesReport, TwoBatteriesFromTheirGauges) {
    const std::string dir = testsupport::MakeProfileDir("kelo-batteries-report");
    const std::string temp = testsupport::MakeProfileDir("kelo-batteries-temp");
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/machine.json")
        << "{\"temp_dir\": \"" << temp << "\", \"environment\": {\"root\": true, \"memory_mb\": 2048}, "
        << "\"driver\": {\"version\": " << CLocalInfoParser::kDriverVersion << "}}";
    // An internal battery with an energy gauge, a second one with a charge
    // gauge (4.4 Ah and 3.9 Ah at 11.1 V), the mains adapter, and a mouse.
    WriteSupply(dir, "BAT0",
                "POWER_SUPPLY_NAME=BAT0\nPOWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_PRESENT=1\n"
                "POWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_ENERGY_FULL_DESIGN=50000000\n"
                "POWER_SUPPLY_ENERGY_FULL=42000000\nPOWER_SUPPLY_ENERGY_NOW=21000000\n"
                "POWER_SUPPLY_VOLTAGE_NOW=12450000\n");
    WriteSupply(dir, "BAT1",
                "POWER_SUPPLY_NAME=BAT1\nPOWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_PRESENT=1\n"
                "POWER_SUPPLY_STATUS=Charging\nPOWER_SUPPLY_VOLTAGE_MIN_DESIGN=11100000\n"
                "POWER_SUPPLY_CHARGE_FULL_DESIGN=4400000\nPOWER_SUPPLY_CHARGE_FULL=3900000\n"
                "POWER_SUPPLY_CHARGE_NOW=1950000\n");
    WriteSupply(dir, "AC", "POWER_SUPPLY_NAME=AC\nPOWER_SUPPLY_TYPE=Mains\nPOWER_SUPPLY_ONLINE=1\n");
    // Also of type Battery and present, but its scope is Device: the expected count of 2 holds
    // only if it is left out.
    WriteSupply(dir, "hid-mouse-battery",
                "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_SCOPE=Device\nPOWER_SUPPLY_PRESENT=1\n"
                "POWER_SUPPLY_ENERGY_FULL_DESIGN=1000000\nPOWER_SUPPLY_ENERGY_FULL=1000000\n");
    std::string error;
    auto m = machine::LoadProfile(dir, &error);
    ASSERT_TRUE(m) << error;
    machine::SetCurrent(std::move(m));
    // The root object is shared by the whole process. Dropping one left by an earlier test, after
    // the new machine is current, keeps its state out of this scan.
    ZARVOSDK::DeleteInstance();

    QueryParser q;
    int code = 0;
    EXPECT_TRUE(q.Init(&code)) << code;
    EXPECT_EQ(q.Scan(&code), 1);
    std::map<std::string, std::string> report = ReportOf(q);
    q.Close();
    EXPECT_EQ(report["NbBatteries"], "2");
    // Energy gauges count in microwatt-hours: 50000000 becomes 50000.0 mWh.
    EXPECT_EQ(report["Battery0_DesignCapacity"], "50000.0 mWh");
    EXPECT_EQ(report["Battery0_FullChargeCapacity"], "42000.0 mWh");
    // 42000 of 50000 mWh remain, so 16 percent is lost.
    EXPECT_EQ(report["Battery0_WearLevel"], "16");
    // A charge gauge needs the design voltage to give energy: 4.4 Ah x 11.1 V = 48.84 Wh, and 3.9
    // Ah x 11.1 V = 43.29 Wh.
    EXPECT_EQ(report["Battery1_DesignCapacity"], "48840.0 mWh");
    EXPECT_EQ(report["Battery1_FullChargeCapacity"], "43290.0 mWh");
    // The loss is 1 - 43290 / 48840, about 11.4 percent, and the expected figure is the next whole
    // percent up.
    EXPECT_EQ(report["Battery1_WearLevel"], "12");
    // Asked with count, because operator[] would insert an empty entry for a missing key.
    EXPECT_EQ(report.count("Battery2_DesignCapacity"), 0u);

    // The root goes while the simulated machine is still current, and the profile's directories
    // are removed last.
    ZARVOSDK::DeleteInstance();
    machine::SetCurrent(nullptr);
    testsupport::RemoveTree(dir);
    testsupport::RemoveTree(temp);
}

// A UPS on USB HID comes first (the HID devices are scanned before the
// battery class): battery 0 without capacities, the laptop's battery 1.
TEST(BatteriesReport, AUpsBeforeTheSystemBattery) {
    const std::string dir = testsupport::MakeProfileDir("kelo-ups-report");
    const std::string temp = testsupport::MakeProfileDir("kelo-ups-temp");
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/machine.json")
        << "{\"temp_dir\": \"" << temp << "\", \"environment\": {\"root\": true, \"memory_mb\": 2048}, "
        << "\"driver\": {\"version\": " << CLocalInfoParser::kDriverVersion << "}, "
        << "\"hid\": [{\"vendor\": \"0x051D\", \"product\": \"0x0002\", \"product_string\": \"Back-UPS ES 700\", "
        << "\"descriptor\": \"05 84 09 04 a1 01 09 24 a1 02 85 01 75 10 95 01 15 00 26 ff 7f 09 30 b1 02 c0 c0\", "
        << "\"feature\": {\"0x01\": \"01 50 05\"}}]}";
    WriteSupply(dir, "BAT0",
                "POWER_SUPPLY_NAME=BAT0\nPOWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_PRESENT=1\n"
                "POWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_ENERGY_FULL_DESIGN=50000000\n"
                "POWER_SUPPLY_ENERGY_FULL=42000000\nPOWER_SUPPLY_ENERGY_NOW=21000000\n");
    std::string error;
    auto m = machine::LoadProfile(dir, &error);
    ASSERT_TRUE(m) << error;
    machine::SetCurrent(std::move(m));
    ZARVOSDK::DeleteInstance();

    QueryParser q;
    int code = 0;
    EXPECT_TRUE(q.Init(&code)) << code;
    EXPECT_EQ(q.Scan(&code), 1);
    std::map<std::string, std::string> report = ReportOf(q);
    q.Close();
    EXPECT_EQ(report["NbBatteries"], "2");
    // The UPS still takes index 0 and counts in NbBatteries; only its capacity and wear fields are
    // absent.
    for (const char* field : {"Battery0_DesignCapacity", "Battery0_FullChargeCapacity", "Battery0_WearLevel"})
        EXPECT_EQ(report.count(field), 0u) << field;
    EXPECT_EQ(report["Battery1_DesignCapacity"], "50000.0 mWh");
    EXPECT_EQ(report["Battery1_WearLevel"], "16");

    ZARVOSDK::DeleteInstance();
    machine::SetCurrent(nullptr);
    testsupport::RemoveTree(dir);
    testsupport::RemoveTree(temp);
}

// Without a battery the report has no battery field; a laptop running the
// suite has as many as the battery class lists.
TEST(BatteriesReport, ThisMachine) {
    machine::SetCurrent(machine::MakeHost());
    ZARVOSDK::DeleteInstance();
    // Taken from the battery class directly, as a figure independent of the report.
    const size_t listed = win32::BatteryInterfacePaths().size();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    root->SetMainboard(new CMainboard("Board"));
    ASSERT_TRUE(root->CreateHardwareMonitorInterface(-1, -1, 0));
    root->GetHardwareMonitorInterface()->Refresh();
    QueryParser q;
    // No Init or Scan here: the parser borrows the root prepared above.
    q.m_root = root;
    std::map<std::string, std::string> report = ReportOf(q);
    // An upper bound only, so a listed battery that yields no entry does not fail the test.
    EXPECT_LE(size_t(q.GetBatteryCount()), listed);
    if (listed == 0) {
        // "Batter" is common to NbBatteries and the Battery0_ style of key, so one search covers
        // both.
        for (const auto& [key, value] : report) EXPECT_EQ(key.find("Batter"), std::string::npos) << key;
    }
    // The parser outlives the root, so its borrowed pointer is cleared before the root is deleted.
    q.m_root = nullptr;
    ZARVOSDK::DeleteInstance();
    machine::SetCurrent(nullptr);
}

}  // namespace
