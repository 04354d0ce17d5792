// The SMSC sensor chips of the public i2cdump grids at SMBus address 0x2E:
// found by the monitor scan (the SMSC probe first there), built by the
// factory, and their readings worked out from the dump bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/smbus/bench.h"
#include "tests/support/monitor_sensors.h"

namespace {

struct Reading {
    const char* label;
    double value;
};

struct DumpCase {
    const char* file;
    const char* name;
    int voltages, temperatures, fans;
    std::vector<Reading> readings;
};

using monitortest::SensorCount;
using monitortest::SensorNamed;

TEST(SMSCSensorChips, PublicDumpsAtAddress2E) {
    const DumpCase cases[] = {
        {"dme1737.dump", "SMSC DME1737", 5, 3, 4,
         {{"+5VTR", 0x64 * 6.64 / 255}, {"CPU VCORE", 0x75 * 3 / 255.0}, {"ATX +3.3V", 0xC3 * 4.38 / 255},
          {"ATX +5V", 0xC4 * 6.64 / 255}, {"ATX +12V", 0xC0 * 16 / 255.0}, {"Diode 1", 46}, {"Internal", 23},
          {"Diode 2", 21}, {"FANIN0", 5400000.0 / 0x01E2}, {"FANIN3", 5400000.0 / 0x01D9}}},
        // Input 0 reads 0 and diode 1 0x80 (open); three tachometers read 0xFFFF.
        {"dmc1737-rev-8a.dump", "SMSC DME1737", 4, 2, 1,
         {{"CPU VCORE", 0x79 * 3 / 255.0}, {"Internal", 41}, {"Diode 2", 49}, {"FANIN0", 5400000.0 / 0x0B46}}},
        // An SCH5027 answers with the EMC6D103's version 0x69, but 0xBA
        // reads 0x0F: its own inputs, not "+1.5V" 2.29 V and "ATX +12V"
        // 12.86 V.
        {"sch5027.dump", "SMSC SCH5027", 5, 3, 1,
         {{"+5VTR", 0xB0 * 6.64 / 255}, {"CPU VCORE", 0x61 * 3 / 255.0}, {"ATX +3.3V", 0xC3 * 4.38 / 255},
          {"V2_IN", 0x3A * 1.5 / 255}, {"V1_IN", 0xCD * 1.5 / 255}, {"+1.5V", NAN}, {"ATX +5V", NAN},
          {"ATX +12V", NAN}, {"Diode 1", -59}, {"Internal", 36}, {"Diode 2", 30}, {"FANIN0", 5400000.0 / 0x187C}}},
        {"emc6d102.dump", "SMSC EMC6D10X", 5, 3, 3,
         {{"ATX +12V", 0xC2 * 16 / 255.0}, {"Diode 1", 27}, {"Internal", 25}, {"Diode 2", 28},
          {"FANIN0", 5400000.0 / 0x07A4}, {"FANIN2", 5400000.0 / 0x091B}}},
        {"emc6d103-0x2e.dump", "SMSC EMC6D10X", 5, 3, 2,
         {{"CPU VCORE", 0x5F * 3 / 255.0}, {"Diode 1", 24}, {"Internal", 39}, {"Diode 2", 28},
          {"FANIN1", 5400000.0 / 0x149A}}},
        // Inputs 4 and 5 are 1.5 V inputs: 0xC2 1.516 V, not "ATX +12V"
        // 12.17 V, and 0xAE 1.359 V, not 2.265 V at the 2.5 V input's scale.
        {"emc6w201.dump", "SMSC EMC6W201", 6, 6, 3,
         {{"AUX", 0x8A * 3.32 / 255}, {"CPU VCORE", 0xAF * 2 / 255.0}, {"VIN4", 0xC2 * 1.5 / 192},
          {"ATX +12V", NAN}, {"VIN5", 1.359},
          {"Remote Diode 1", 46}, {"Remote Diode 5", 44}, {"Ambient", 42}, {"FANIN0", 5400000.0 / 0x0E18},
          {"FANIN2", 5400000.0 / 0x0B1E}}},
    };
    for (const DumpCase& c : cases) {
        SCOPED_TRACE(c.file);
        ZARVOSDK::DeleteInstance();
        smbustest::Bench bench({}, "",
                               R"({"smbus": {"slaves": [{"address": "0x2E", "grid": ")" +
                                   simtest::TestData(std::string("hwmon/") + c.file) + R"("}]}})");
        ASSERT_TRUE(bench.Ready()) << bench.Error();
        auto* board = new CMainboard("board");
        board->boardHash = 0x12345678;
        ZARVOSDK::GetInstance()->SetMainboard(board);
        CHardwareMonitorInterface monitors(0, 0, 0);
        EXPECT_EQ(monitors.ScanSMBusMonitors(), 1);
        ASSERT_EQ(monitors.monitors->GetCount(), 1);
        CHardwareMonitor* m = monitors.monitors->GetHead()->GetElement();
        EXPECT_STREQ(m->GetName(), c.name);
        EXPECT_EQ(m->Init(), 1);
        EXPECT_EQ(m->Update(1), 1);
        EXPECT_EQ(SensorCount(m, SENSOR_VOLTAGE), c.voltages);
        EXPECT_EQ(SensorCount(m, SENSOR_TEMPERATURE), c.temperatures);
        EXPECT_EQ(SensorCount(m, SENSOR_FAN), c.fans);
        for (const Reading& r : c.readings) {
            CSensor* s = SensorNamed(m, r.label);
            if (std::isnan(r.value)) {
                EXPECT_EQ(s, nullptr) << r.label;
                continue;
            }
            ASSERT_NE(s, nullptr) << r.label;
            EXPECT_NEAR(s->GetValue(), r.value, 0.01) << r.label;
        }
    }
}

// What tells the SCH5027 from an EMC6D103 A1 (both version 0x69): its
// test register 0xBA, 0x0F; with any other value the grid is an EMC6D10x.
TEST(SMSCSensorChips, RegisterBATellsTheSCH5027FromTheEMC6D103) {
    const struct {
        const char* registers;
        const char* name;
    } cases[] = {
        {R"({})", "SMSC SCH5027"},
        {R"({"0xBA": "0x00"})", "SMSC EMC6D10X"},
        {R"({"0x3F": "0x68"})", "SMSC EMC6D10X"},  // the A0 has no such register
        {R"({"0x3F": "0x6F"})", "SMSC SCH5027"},
        {R"({"0x3F": "0x70"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.registers);
        ZARVOSDK::DeleteInstance();
        smbustest::Bench bench({}, "",
                               R"({"smbus": {"slaves": [{"address": "0x2E", "grid": ")" +
                                   simtest::TestData("hwmon/sch5027.dump") + R"(", "registers": )" + c.registers +
                                   "}]}}");
        ASSERT_TRUE(bench.Ready()) << bench.Error();
        auto* board = new CMainboard("board");
        board->boardHash = 0x12345678;
        ZARVOSDK::GetInstance()->SetMainboard(board);
        CHardwareMonitorInterface monitors(0, 0, 0);
        monitors.ScanSMBusMonitors();
        const CTListItem<CHardwareMonitor>* head = monitors.monitors->GetHead();
        EXPECT_STREQ(head ? head->GetElement()->GetName() : "", c.name);
    }
}

}  // namespace
