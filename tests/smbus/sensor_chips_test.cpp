// The temperature sensors and fan controllers of Analog Devices, Maxim,
// Andigilog and National Semiconductor as SMBus slaves loaded from the
// public register dumps: each found by its own probe at its scan address
// after the earlier probes failed, then read through SMBus requests. The
// expected readings are worked out by hand from the dump bytes and the
// datasheets' formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/sim/smbus_monitors.h"
#include "sdk/core/device.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hardware_monitor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/smbus/bench.h"
#include "tests/support/monitor_sensors.h"
#include "tests/support/sim_machine.h"

namespace {

class SensorChips : public ::testing::Test {
protected:
    // The slaves on the bus and the SMBus monitor scan; Init and one pass
    // of the first monitor found (null when none was).
    CHardwareMonitor* Start(const std::string& slaves) {
        monitors_.reset();
        bench_.reset();
        bench_ = std::make_unique<smbustest::Bench>(std::map<int, std::string>{}, "",
                                                    R"({"smbus": {"slaves": [)" + slaves + "]}}");
        EXPECT_TRUE(bench_->Ready()) << bench_->Error();
        if (!bench_->Ready()) return nullptr;
        auto* board = new CMainboard("board");
        board->boardHash = 0x12345678;
        ZARVOSDK::GetInstance()->SetMainboard(board);
        monitors_ = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
        monitors_->ScanSMBusMonitors();
        if (!monitors_->monitors->GetHead()) return nullptr;
        CHardwareMonitor* m = monitors_->monitors->GetHead()->GetElement();
        initResult_ = m->Init();
        passResult_ = m->Update(1);
        return m;
    }
    CHardwareMonitor* StartDump(const char* file, const char* address, const std::string& more = "") {
        return Start(std::string(R"({"address": ")") + address + R"(", "grid": ")" +
                     simtest::TestData(std::string("hwmon/") + file) + "\"" + more + "}");
    }
    machine::sim::RegisterSlave* Slave(uint8_t address) {
        return bench_->Host(0xF040)->Bus().Find<machine::sim::RegisterSlave>(address);
    }
    static CSensor* Named(CHardwareMonitor* m, const char* name) { return monitortest::SensorNamed(m, name); }
    static int Count(CHardwareMonitor* m, int sensorClass) {
        int n = 0;
        CTListIterator<CSensor> it(m->GetSensorList(sensorClass));
        for (CSensor* s = it.First(); s; s = it.Next()) ++n;
        return n;
    }
    void TearDown() override {
        monitors_.reset();
        bench_.reset();
    }

    std::unique_ptr<smbustest::Bench> bench_;
    std::unique_ptr<CHardwareMonitorInterface> monitors_;
    int initResult_ = -1, passResult_ = -1;
};

struct Reading {
    const char* name;
    double value;  // NAN: no such sensor
};
struct DumpCase {
    const char* file;
    const char* address;
    const char* name;
    uint32_t monitorId;
    int voltages, temperatures, fans;
    std::vector<Reading> readings;
};

// Fans: numerator / (count x divisor); voltages: byte x nominal / full scale.
const DumpCase kDumps[] = {
    {"adt7475.dump", "0x2E", "Analog Device ADT7475", 0x410075, 1, 1, 0,
     // 0x22 = 0xBC: 188 << 2 counts of 4.3 mV; 0x26 = 0x61 offset binary (0x7C bit 0 clear).
     {{"+3.3V", 752 * 0.0043}, {"Local", 33}, {"CPU VCORE", NAN}, {"Remote 1", NAN}, {"PWM1", 100}, {"PWM2", 0},
      {"PWM3", 0}}},
    {"adt7490.dump", "0x2E", "Analog Device ADT7490", 0x41006E, 5, 2, 4,
     // 0x7C = 0x01: two's complement; 0x7B = 0x55: divisor 2 for every fan.
     {{"+2.5V", 0x75 * 3.32 / 255},
      {"CPU VCORE", 0x51 * 3.0 / 255},
      {"ATX +3.3V", 0xC0 * 4.38 / 255},
      {"ATX +5V", 0xC3 * 6.64 / 255},
      {"ATX +12V", 0xC3 * 16.0 / 255},
      {"Remote 1", NAN},
      {"Local", 40},
      {"Remote 2", 45},
      {"FANIN0", 10800000.0 / (0x0FBD * 2)},
      {"FANIN1", 10800000.0 / (0x0FDE * 2)},
      {"FANIN2", 10800000.0 / (0x1D3B * 2)},
      {"FANIN3", 10800000.0 / (0x16A9 * 2)}}},
    // Both counts are pegged at 0xFF (divisor 2, characteristics 0x5D): the
    // fans stand under automatic control (0x00 = 0x91) below their start of
    // 48 degrees (0x25 = 0x26 = 0x61), 0 rpm and not 675000 / 510.
    {"adm1031.dump", "0x2C", "Analog Device ADM1031", 0x410031, 0, 3, 2,
     {{"Local", 25}, {"Remote 1", 28}, {"Remote 2", 25}, {"FANIN0", 0}, {"FANIN1", 0}}},
    // Configuration 0x04: the extended range, offset binary on both channels.
    {"adt7461.dump", "0x4C", "Analog Device ADT7461", 0x410051, 0, 2, 0, {{"Local", 0x67 - 64}, {"External", 0x75 - 64}}},
    {"asc7621a.dump", "0x2E", "Andigilog aSC7621", 0x61006C, 5, 4, 3,
     // 0x20-0x24 = 55 5E BE C1 C1: byte x nominal / 192, the nominal at 3/4 of the scale.
     {{"+2.5V", 0x55 * 2.5 / 192},
      {"CPU VCORE", 0x5E * 2.25 / 192},
      {"ATX +3.3V", 0xBE * 3.3 / 192},
      {"ATX +5V", 0xC1 * 5.0 / 192},
      {"ATX +12V", 0xC1 * 12.0 / 192},
      {"Zone 1", -38},
      {"Zone 2", 39},
      {"Zone 3", 33},
      {"Zone 4", 30},
      {"FANIN0", 5400000.0 / 0x1AA0},
      {"FANIN1", 5400000.0 / 0x11F3},
      {"FANIN2", 5400000.0 / 0x13A3},
      {"FANIN3", NAN}}},
    {"max6648.dump", "0x4C", "Maxim MAX6648", 0x4D0059, 0, 2, 0, {{"Local", 21}, {"Remote", 29}}},
    // The tachometer reads 0: no fan.
    {"lm63.dump", "0x4C", "NS LM63", 0xFF020041, 0, 2, 0, {{"Local", 28}, {"Remote", 51}, {"FANIN0", NAN}}},
    // The channel register (0x16 = 0x04) gives the +2.5V and VCCP2 pins to
    // a second diode, open here (0x20 = 0x80); both fans read 0xFF.
    {"lm87.dump", "0x2E", "NS LM87", 0xFF020087, 4, 2, 0,
     {{"+2.5V", NAN},
      {"CPU VCORE", 0x79 * 2.7 / 192},
      {"ATX +3.3V", 0xBF * 3.3 / 192},
      {"ATX +5V", 0xC3 * 5.0 / 192},
      {"ATX +12V", 0xC4 * 12.0 / 192},
      {"VCCP2", NAN},
      {"External", 27},
      {"Internal", 27},
      {"External 2", NAN}}},
};

TEST_F(SensorChips, PublicDumpsReadAtTheirScanAddresses) {
    for (const DumpCase& c : kDumps) {
        SCOPED_TRACE(c.file);
        CHardwareMonitor* m = StartDump(c.file, c.address);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetName(), c.name);
        EXPECT_EQ(initResult_, 1);
        EXPECT_EQ(passResult_, 1);
        EXPECT_EQ(uint32_t(m->monitorId), c.monitorId);
        ASSERT_NE(m->request, nullptr);
        EXPECT_EQ(m->request->GetKind(), REQUEST_KIND_SMBUS);
        EXPECT_EQ(Count(m, SENSOR_VOLTAGE), c.voltages);
        EXPECT_EQ(Count(m, SENSOR_TEMPERATURE), c.temperatures);
        EXPECT_EQ(Count(m, SENSOR_FAN), c.fans);
        for (const Reading& r : c.readings) {
            SCOPED_TRACE(r.name);
            CSensor* s = Named(m, r.name);
            if (std::isnan(r.value)) {
                EXPECT_EQ(s, nullptr);
                continue;
            }
            ASSERT_NE(s, nullptr);
            EXPECT_NEAR(s->GetValue(), r.value, std::fabs(r.value) * 1e-5 + 1e-4);
        }
        // A second pass reads the same.
        EXPECT_EQ(m->Update(1), 1);
        for (const Reading& r : c.readings) {
            if (CSensor* s = Named(m, r.name)) {
                EXPECT_NEAR(s->GetValue(), r.value, std::fabs(r.value) * 1e-5 + 1e-4) << r.name;
            }
        }
    }
}

// The LM87 whose channel register does not answer: the pins of two uses
// stay unread rather than guessed (the diode read as a voltage, the Vcc
// input scaled by the wrong supply), until a pass reads the register. A
// fan that then stops reads 0 rpm, not its last speed.
TEST_F(SensorChips, LM87ChannelRegisterUnreadable) {
    CHardwareMonitor* m = StartDump("lm87.dump", "0x2E",
                                    R"(, "registers": {"0x16": "0x00", "0x25": "0xB4", "0x28": "0x96"},
                                       "unreadable": ["0x16"])");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Count(m, SENSOR_VOLTAGE), 3);
    EXPECT_EQ(Count(m, SENSOR_TEMPERATURE), 2);
    EXPECT_EQ(Count(m, SENSOR_FAN), 0);
    for (const char* name : {"+2.5V", "ATX +3.3V", "VCC +5V", "VCCP2", "FANIN0", "External 2"})
        EXPECT_EQ(Named(m, name), nullptr) << name;

    Slave(0x2E)->unreadable.clear();
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_EQ(Count(m, SENSOR_VOLTAGE), 6);
    ASSERT_NE(Named(m, "VCCP2"), nullptr);
    EXPECT_NEAR(Named(m, "VCCP2")->GetValue(), 0xB4 * 2.7 / 192, 1e-4);
    ASSERT_NE(Named(m, "FANIN0"), nullptr);
    EXPECT_NEAR(Named(m, "FANIN0")->GetValue(), 1350000.0 / (0x96 * 2), 0.1);

    Slave(0x2E)->Registers().Write(0x28, 0xFF);
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_EQ(Named(m, "FANIN0")->GetValue(), 0.0f);
}

TEST_F(SensorChips, ChipsWithoutAClassOrWithoutAnswer) {
    // A MAX1617A answers the Maxim id (0x4D 0x01) with a device id that has
    // no class: a plain monitor without sensors.
    CHardwareMonitor* m = StartDump("max1617a.dump", "0x4D");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(uint32_t(m->monitorId), 0x004D0001u);
    EXPECT_EQ(m->sensors, nullptr);
    // A MAX1617 whose limits the firmware moved has nothing that tells it:
    // nothing is created and the request is not kept.
    EXPECT_EQ(StartDump("max1617-0x18.dump", "0x18"), nullptr);
    EXPECT_EQ(monitors_->monitors->GetCount(), 0);
}

// The ADT7475's duty cycles and control modes, on the public dump: PWM1
// manual (0x5C = 0xE2), PWM2 and PWM3 automatic (0x82, 0x82).
TEST_F(SensorChips, ADT7475FanControl) {
    CHardwareMonitor* m = StartDump("adt7475.dump", "0x2E");
    ASSERT_NE(m, nullptr);
    machine::sim::RegisterSlave* slave = Slave(0x2E);
    int mode = 0;
    EXPECT_EQ(m->GetFanControlMode(0, SENSOR_FAN_PWM, &mode), 1);
    EXPECT_EQ(mode, FAN_CONTROL_MANUAL);
    EXPECT_EQ(m->GetFanControlMode(1, SENSOR_FAN_PWM, &mode), 1);
    EXPECT_EQ(mode, FAN_CONTROL_AUTOMATIC);

    struct Duty {
        float percent;
        int byte;
    } duties[] = {{100, 255}, {50, 128}, {150, 255}, {-5, 0}, {37.5f, 96}};
    for (const Duty& d : duties) {
        SCOPED_TRACE(d.percent);
        slave->written.clear();
        EXPECT_EQ(m->SetControlValue(1, SENSOR_FAN_PWM, d.percent), 1);
        ASSERT_EQ(slave->written.size(), 1u);
        EXPECT_EQ(slave->written[0].first, 0x31);
        EXPECT_EQ(slave->written[0].second, d.byte);
    }

    // Manual sets bits 5-7; automatic gives the output to zone 1 (001) and
    // keeps the low bits.
    slave->written.clear();
    EXPECT_EQ(m->SetFanControlMode(1, SENSOR_FAN_PWM, FAN_CONTROL_MANUAL), 1);
    EXPECT_EQ(slave->Registers().Peek(0x5D), 0xE2);
    EXPECT_EQ(m->SetFanControlMode(0, SENSOR_FAN_PWM, FAN_CONTROL_AUTOMATIC), 1);
    EXPECT_EQ(slave->Registers().Peek(0x5C), 0x22);
    EXPECT_EQ(slave->written.size(), 2u);

    // Nothing written, nothing claimed: an unknown mode, another class, a
    // PWM output the chip does not have.
    slave->written.clear();
    EXPECT_EQ(m->SetFanControlMode(2, SENSOR_FAN_PWM, 3), 0);
    EXPECT_EQ(m->SetControlValue(0, SENSOR_FAN, 50), 0);
    EXPECT_EQ(m->SetControlValue(3, SENSOR_FAN_PWM, 50), 0);
    EXPECT_EQ(m->GetFanControlMode(3, SENSOR_FAN_PWM, &mode), 0);
    EXPECT_TRUE(slave->written.empty());
}

// The ADM1026's -12 V input away from its nominal: the chip's offset
// transfer (16 V below 13.875 V per 192 counts) reads less negative as the
// count rises, where a plain slope through 0 would read more negative.
TEST_F(SensorChips, ADM1026NegativeRailAwayFromItsNominal) {
    // count 69, 55, 41
    const std::pair<const char*, double> kCounts[] = {{"0x45", -11.0}, {"0x37", -12.0}, {"0x29", -13.0}};
    for (const auto& [count, volts] : kCounts) {
        SCOPED_TRACE(count);
        CHardwareMonitor* m = Start(R"({"address": "0x2E", "default": "0x00", "registers": {"0x16": "0x41",
            "0x17": "0x45", "0x2F": ")" + std::string(count) + "\"}}");
        ASSERT_NE(m, nullptr);
        ASSERT_NE(Named(m, "ATX -12V"), nullptr);
        EXPECT_NEAR(Named(m, "ATX -12V")->GetValue(), volts, 0.05);
    }
}

// The ADT7490's four steppings (0x3F = 0x6C-0x6F) are all the ADT7490.
TEST_F(SensorChips, ADT7490Steppings) {
    for (const char* stepping : {"0x6C", "0x6D", "0x6E", "0x6F"}) {
        SCOPED_TRACE(stepping);
        CHardwareMonitor* m =
            StartDump("adt7490.dump", "0x2E", std::string(R"(, "registers": {"0x3F": ")") + stepping + "\"}");
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetName(), "Analog Device ADT7490");
        EXPECT_EQ(Count(m, SENSOR_FAN), 4);
    }
}

// The fan controllers without a public dump, on register files that hold
// what a healthy board shows: each rail's byte where the datasheets put the
// nominal (3/4 of the scale, 0xC0; the ADM1026's -12 V input is offset by
// 16 V over 13.875 V per 192 counts, so -12 V is byte 55), each reading
// within 2.5 % of its rail; a fan count of 0 or all ones is no fan.
TEST_F(SensorChips, FanControllersWithoutADump) {
    struct Expect {
        const char* name;
        double value;    // NAN: no such sensor
        double nominal;  // 0: the value alone
    };
    struct Case {
        const char* chip;
        const char* registers;
        int voltages, temperatures, fans;
        std::vector<Expect> readings;
    } cases[] = {
        {"ADM1026",
         R"("0x16": "0x41", "0x17": "0x45", "0x2A": "0xC0", "0x2B": "0xC0", "0x2C": "0xC0", "0x2D": "0xC0",
            "0x2E": "0xC0", "0x2F": "0x37", "0x1F": "0x28", "0x28": "0x80", "0x29": "0x1E", "0x38": "0x80",
            "0x39": "0xFF")",
         6, 2, 1,
         {{"+3.3V STDBY", 0xC0 * 4.38 / 255, 3.3},
          {"+3.3V", 0xC0 * 4.38 / 255, 3.3},
          {"ATX +5V", 0xC0 * 6.63 / 255, 5.0},
          {"CPU VCORE", 0xC0 * 3.0 / 255, 2.25},
          {"ATX +12V", 0xC0 * 16.0 / 255, 12.0},
          {"ATX -12V", 0x37 * 13.875 / 192 - 16, -12.0},
          {"CPU", 40, 0},
          {"AUX", NAN, 0},  // 0x80: the diode is open
          {"System", 30, 0},
          {"FANIN0", 1350000.0 / (0x80 * 2), 0},
          {"FANIN1", NAN, 0}}},
        {"ADM1027",
         R"("0x3E": "0x41", "0x3F": "0x60", "0x3D": "0x27", "0x20": "0x74", "0x21": "0xC0", "0x22": "0xC0",
            "0x23": "0xC0", "0x24": "0xC0", "0x25": "0x2D", "0x26": "0x80", "0x27": "0x1F",
            "0x28": "0x00", "0x29": "0x10", "0x2A": "0xFF", "0x2B": "0xFF", "0x2C": "0x00", "0x2D": "0x00")",
         5, 2, 1,
         {{"+1.5V", 0x74 * 3.32 / 255, 0},
          {"CPU VCORE", 0xC0 * 3.0 / 255, 2.25},
          {"ATX +3.3V", 0xC0 * 4.38 / 255, 3.3},
          {"ATX +5V", 0xC0 * 6.63 / 255, 5.0},
          {"ATX +12V", 0xC0 * 16.0 / 255, 12.0},
          {"CPU", 45, 0},
          {"AUX", NAN, 0},
          {"System", 31, 0},
          {"FANIN0", 5400000.0 / 0x1000, 0},
          {"FANIN1", NAN, 0},  // 0xFFFF: stopped or missing
          {"FANIN2", NAN, 0}}},  // 0: not connected
        // Ten-bit inputs (byte << 2): 3 mV and 4.3 mV per count. 0x7B =
        // 0x55: divisor 2 on every fan.
        {"ADT7467",
         R"("0x3E": "0x41", "0x3F": "0x62", "0x3D": "0x68", "0x21": "0xC0", "0x22": "0xC0", "0x25": "0x61",
            "0x26": "0x5E", "0x27": "0x80", "0x7B": "0x55", "0x28": "0x00", "0x29": "0x10", "0x2A": "0xFF",
            "0x2B": "0xFF", "0x2C": "0xFF", "0x2D": "0xFF", "0x2E": "0xFF", "0x2F": "0xFF")",
         2, 2, 1,
         {{"CPU VCORE", 768 * 0.003, 2.25},
          {"+3.3V", 768 * 0.0043, 3.3},
          {"Remote 1", 0x61 - 64, 0},
          {"Local", 0x5E - 64, 0},
          {"Remote 2", NAN, 0},
          {"FANIN0", 5400000.0 / (0x1000 * 2), 0},
          {"FANIN1", NAN, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        CHardwareMonitor* m =
            Start(std::string(R"({"address": "0x2E", "default": "0x00", "registers": {)") + c.registers + "}}");
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetName(), (std::string("Analog Device ") + c.chip).c_str());
        EXPECT_EQ(Count(m, SENSOR_VOLTAGE), c.voltages);
        EXPECT_EQ(Count(m, SENSOR_TEMPERATURE), c.temperatures);
        EXPECT_EQ(Count(m, SENSOR_FAN), c.fans);
        for (const Expect& e : c.readings) {
            SCOPED_TRACE(e.name);
            CSensor* s = Named(m, e.name);
            if (std::isnan(e.value)) {
                EXPECT_EQ(s, nullptr);
                continue;
            }
            ASSERT_NE(s, nullptr);
            EXPECT_NEAR(s->GetValue(), e.value, std::fabs(e.value) * 1e-5 + 1e-4);
            if (e.nominal != 0) {
                EXPECT_NEAR(s->GetValue(), e.nominal, std::fabs(e.nominal) * 0.025);
            }
        }
    }
}

// The edges of the temperature encodings, on small register files.
TEST_F(SensorChips, TemperatureEncodings) {
    struct Case {
        const char* what;
        const char* slave;
        const char* sensor;
        double value;  // NAN: no sensor
    } cases[] = {
        {"ADT7475 offset binary: 0x60 is 32", R"("0x3D": "0x75", "0x3E": "0x41", "0x3F": "0x69", "0x26": "0x60", "0x7C": "0x00")",
         "Local", 32},
        {"ADT7475 two's complement: 0xF0 is -16", R"("0x3D": "0x75", "0x3E": "0x41", "0x3F": "0x69", "0x26": "0xF0", "0x7C": "0x01")",
         "Local", -16},
        {"ADT7467: 0x60 is 32 whatever 0x7C says", R"("0x3D": "0x68", "0x3E": "0x41", "0x3F": "0x62", "0x26": "0x60", "0x7C": "0x01")",
         "Local", 32},
        {"aSC7621 0xF0 is a fault code", R"("0x3E": "0x61", "0x3F": "0x6C", "0x25": "0xF0", "0x26": "0x20")", "Zone 1", NAN},
        {"aSC7621 0xFF is a fault code", R"("0x3E": "0x61", "0x3F": "0x6C", "0x25": "0xFF", "0x26": "0x20")", "Zone 1", NAN},
        {"aSC7621 0xEF is -17", R"("0x3E": "0x61", "0x3F": "0x6C", "0x25": "0xEF")", "Zone 1", -17},
        {"ADT7461 standard range: a signed byte", R"("0xFE": "0x41", "0xFF": "0x51", "0x03": "0x00", "0x00": "0x30", "0x01": "0x35")",
         "External", 0x35},
        {"ADM1033 remote high byte 0x43, offset binary", R"("0x3D": "0x33", "0x3E": "0x41", "0x3F": "0x02", "0x41": "0x5A", "0x42": "0x11", "0x43": "0x60")",
         "Remote", 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const char* address = std::strstr(c.what, "ADT7461") ? "0x4C" : "0x2E";
        CHardwareMonitor* m =
            Start(std::string(R"({"address": ")") + address + R"(", "default": "0x00", "registers": {)" + c.slave + "}}");
        ASSERT_NE(m, nullptr);
        CSensor* s = Named(m, c.sensor);
        if (std::isnan(c.value)) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_FLOAT_EQ(s->GetValue(), static_cast<float>(c.value));
    }
}

// An ADM1031 fan that turns reads 675000 / (count x divisor); pegged again
// at 0xFF, or at 0, it reads as stopped.
TEST_F(SensorChips, ADM1031FanCountsAndTheStoppedFan) {
    CHardwareMonitor* m = StartDump("adm1031.dump", "0x2C", R"(, "registers": {"0x08": "0x40"})");
    ASSERT_NE(m, nullptr);
    CSensor* fan = Named(m, "FANIN0");
    ASSERT_NE(fan, nullptr);
    EXPECT_NEAR(fan->GetValue(), 675000.0 / (0x40 * 2), 1e-3);
    EXPECT_FLOAT_EQ(Named(m, "FANIN1")->GetValue(), 0.0f);
    for (uint8_t count : {0xFF, 0x00}) {
        SCOPED_TRACE(count);
        Slave(0x2C)->Registers().Write(0x08, count);
        EXPECT_EQ(m->Update(1), 1);
        EXPECT_FLOAT_EQ(fan->GetValue(), 0.0f);
    }
    Slave(0x2C)->Registers().Write(0x08, 0xFE);
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_NEAR(fan->GetValue(), 675000.0 / (0xFE * 2), 1e-3);
}

// A failed or half-read reading leaves the sensor as it was: the MAX6648's
// zero byte, and a 16-bit fan count whose high byte does not arrive.
TEST_F(SensorChips, UnreadValuesLeaveTheSensor) {
    CHardwareMonitor* m = StartDump("max6648.dump", "0x4C", R"(, "sequences": {"0x01": ["0x1D", "0x1D", "0x00"]})");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Named(m, "Remote")->raw, 0x1D);
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_EQ(Named(m, "Remote")->raw, 0x1D);
    EXPECT_FLOAT_EQ(Named(m, "Remote")->GetValue(), 29.0f);

    // The aSC7621's second count has no high byte: no fan 1 (its low byte
    // alone would read as a count of 0xFFF3).
    m = StartDump("asc7621a.dump", "0x2E", R"(, "unreadable": ["0x2B"])");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Named(m, "FANIN1"), nullptr);
    CSensor* fan = Named(m, "FANIN0");
    ASSERT_NE(fan, nullptr);
    EXPECT_EQ(fan->raw, 0x1AA0);
    // Then the first count's high byte stops answering: the fan keeps its reading.
    Slave(0x2E)->unreadable.insert(0x29);
    Slave(0x2E)->Registers().Write(0x28, 0x10);
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_EQ(fan->raw, 0x1AA0);
    EXPECT_NEAR(fan->GetValue(), 5400000.0 / 0x1AA0, 0.01);
}

}  // namespace
