// The Fintek monitors over the public isadump grids of real chips (found by
// the super-I/O scan, built by the factory) and over hand-made register
// files: what each class creates and when, the conversions, the board
// rules and the PWM duty writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/superio.h"
#include "sdk/core/codes.h"
#include "sdk/core/device.h"
#include "sdk/core/regspace.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hardware_monitor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/superio.h"
#include "tests/superio/file_space.h"
#include "tests/support/monitor_sensors.h"
#include "tests/support/sim_machine.h"

namespace {

using machine::sim::PortAccess;
using machine::sim::SimPortSpace;

using monitortest::SensorCount;
using monitortest::SensorNamed;
// The channels of a class's sensors, in list order.
std::vector<int> Channels(CHardwareMonitor* m, uint32_t sensorClass) {
    std::vector<int> out;
    CTListIterator<CSensor> it(m->GetSensorList(static_cast<int>(sensorClass)));
    for (CSensor* s = it.First(); s; s = it.Next()) out.push_back(static_cast<int>(s->GetChannel()));
    return out;
}

class FintekDumps : public ::testing::Test {
protected:
    // A Fintek chip at `port` with the configuration grid `superio` and the
    // monitor grid `hwm` in logical device 4 (both dump files of the test
    // data), on a board with `boardKey`; the scan, the probes, the factory
    // and Init.
    CHardwareMonitor* Start(const char* port, const char* superio, const char* hwm, uint32_t boardKey) {
        monitors_.reset();
        sim_.reset();
        sim_ = std::make_unique<simtest::SimMachine>(
            std::string(R"({"superio": [{"port": ")") + port +
                R"(", "key": "fintek", "config_grid": "cfg.txt", "monitors": [{"device": "0x04", "grid": "hwm.txt"}]}]})",
            std::map<std::string, std::string>{{"cfg.txt", simtest::FromFile(simtest::TestData(std::string("hwmon/") + superio))},
                                               {"hwm.txt", simtest::FromFile(simtest::TestData(std::string("hwmon/") + hwm))}});
        EXPECT_TRUE(sim_->Loaded()) << sim_->Error();
        EXPECT_TRUE(sim_->StartDriver()) << sim_->Error();
        auto* board = new CMainboard("board");
        board->boardHash = static_cast<int32_t>(boardKey);
        ZARVOSDK::GetInstance()->SetMainboard(board);
        ports_ = dynamic_cast<SimPortSpace*>(sim_->Machine().ports.get());
        monitors_ = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
        EXPECT_EQ(monitors_->ScanSuperIO(), 1);
        CTListIterator<CDevice> it(ZARVOSDK::GetInstance()->GetDevices());
        for (CDevice* d = it.First(); d; d = it.Next())
            if (d->GetType() == DEVICE_LPCIO) monitors_->ProbeSuperIOMonitors(static_cast<CLPCIO*>(d));
        if (monitors_->monitors->GetCount() != 1) return nullptr;
        CHardwareMonitor* m = monitors_->monitors->GetHead()->GetElement();
        EXPECT_EQ(machine::sim::CheckSuperIo(*ports_), "");
        return m;
    }
    machine::sim::MonitorRegisters* File(uint16_t port) {
        return dynamic_cast<machine::sim::SuperIoChip*>(ports_->ChipAt(port))->Monitor(0x04);
    }
    void TearDown() override {
        monitors_.reset();
        sim_.reset();
    }

    std::unique_ptr<simtest::SimMachine> sim_;
    SimPortSpace* ports_ = nullptr;
    std::unique_ptr<CHardwareMonitorInterface> monitors_;
};

TEST_F(FintekDumps, F71882FGReadsItsDumpWithTheBoardsDiodeLabels) {
    CHardwareMonitor* m = Start("0x4E", "f71882fg-superio.dump", "f71882fg-hwm.dump", 0x047853E0);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "Fintek F71882F");
    EXPECT_EQ(uint32_t(m->monitorId), 0x19340541u);
    EXPECT_EQ(m->Init(), 1);
    EXPECT_EQ(m->Update(1), 1);

    // Nine inputs at 8 mV a count through their dividers.
    struct Volt {
        const char* name;
        double volts;
    } volts[] = {
        {"+3.3V", 0xD5 * 0.016}, {"CPU VCORE", 0xA1 * 0.008},  {"VIN2", 0x74 * 0.016},
        {"VIN3", 0x79 * 0.008 * 1.47}, {"+5V", 0x77 * 0.008 * 247 / 47}, {"+12V", 0x8A * 0.008 * 11},
        {"VIN6", 0xA2 * 0.016},   {"VSB3V", 0xD4 * 0.016},          {"VBAT", 0xCF * 0.016},
    };
    EXPECT_EQ(SensorCount(m, SENSOR_VOLTAGE), 9);
    for (const Volt& v : volts) {
        ASSERT_NE(SensorNamed(m, v.name), nullptr) << v.name;
        EXPECT_NEAR(SensorNamed(m, v.name)->GetValue(), v.volts, 1e-4) << v.name;
    }
    EXPECT_NEAR(SensorNamed(m, "+3.3V")->GetValue(), 3.408, 1e-4);
    EXPECT_NEAR(SensorNamed(m, "VBAT")->GetValue(), 3.312, 1e-4);

    // Register 0x0A reads 0: diode 0 is the north bridge's. Input 2 reads 0x7F, open.
    EXPECT_EQ(Channels(m, SENSOR_TEMPERATURE), (std::vector<int>{0, 1}));
    EXPECT_FLOAT_EQ(SensorNamed(m, "NB")->GetValue(), 34.0f);
    EXPECT_FLOAT_EQ(SensorNamed(m, "VREG")->GetValue(), 28.0f);
    EXPECT_EQ(SensorNamed(m, "VREG")->GetCode() >> SENSOR_ROLE_SHIFT & 0x3F, 2u);

    // Fans 0-2; fan 3 counts 0x0FFF, no fan.
    EXPECT_EQ(Channels(m, SENSOR_FAN), (std::vector<int>{0, 1, 2}));
    EXPECT_NEAR(SensorNamed(m, "FANIN0")->GetValue(), 1500000.0 / 0x04DD, 0.05);
    EXPECT_NEAR(SensorNamed(m, "FANIN0")->GetValue(), 1204.8, 0.05);
    EXPECT_NEAR(SensorNamed(m, "FANIN1")->GetValue(), 986.2, 0.05);
    EXPECT_NEAR(SensorNamed(m, "FANIN2")->GetValue(), 1051.2, 0.05);

    // Four duties on the F71882F.
    ASSERT_EQ(SensorCount(m, SENSOR_FAN_PWM), 4);
    const char* pwms[] = {"CPU", "System Fan 1", "System Fan 2", "System Fan 3"};
    const double duty[] = {0xA0 * 100.0 / 255, 100, 0xA0 * 100.0 / 255, 100};
    for (int i = 0; i < 4; ++i) {
        CSensor* s = m->GetSensor(SENSOR_FAN_PWM, i);
        EXPECT_STREQ(s->GetName(), pwms[i]);
        EXPECT_EQ(int(s->GetChannel()), i);
        EXPECT_NEAR(s->GetValue(), duty[i], 1e-3);
    }
    EXPECT_NEAR(m->GetSensor(SENSOR_FAN_PWM, 0)->GetValue(), 62.7, 0.05);
    EXPECT_EQ(File(0x4E)->Peek(0x96), 0x5D);  // not one of the boards that clear it
}

TEST_F(FintekDumps, F71882FBoardRules) {
    // The diode table follows bits 0-1 of register 0x0A on the listed boards.
    for (auto [value, first] : {std::pair{0x00, "NB"}, {0x01, "CPU"}, {0x02, "TMPIN0"}, {0x05, "CPU"}}) {
        SCOPED_TRACE(value);
        CHardwareMonitor* m = Start("0x4E", "f71882fg-superio.dump", "f71882fg-hwm.dump", 0xD17DCDF0);
        ASSERT_NE(m, nullptr);
        File(0x4E)->Write(0x0A, static_cast<uint8_t>(value));
        EXPECT_EQ(m->Init(), 1);
        EXPECT_NE(SensorNamed(m, first), nullptr);
    }
    // Three boards get register 0x96 read and set to 0xFF, and nothing else written.
    CHardwareMonitor* m = Start("0x4E", "f71882fg-superio.dump", "f71882fg-hwm.dump", 0x27F0AF90);
    ASSERT_NE(m, nullptr);
    ports_->SetLogging(true);
    EXPECT_EQ(m->Init(), 1);
    std::vector<PortAccess> log = ports_->TakeLog();
    ports_->SetLogging(false);
    std::vector<std::pair<bool, int>> at96;
    std::set<int> indicesWritten;
    int index = -1;
    for (const PortAccess& a : log) {
        if (a.port == 0x0A15 && a.write) index = static_cast<int>(a.value);
        if (a.port != 0x0A16) continue;
        if (a.write) indicesWritten.insert(index);
        if (index == 0x96) at96.emplace_back(a.write, static_cast<int>(a.value));
    }
    EXPECT_EQ(at96, (std::vector<std::pair<bool, int>>{{false, 0x5D}, {true, 0xFF}}));
    EXPECT_EQ(indicesWritten, std::set<int>{0x96});
    EXPECT_EQ(File(0x4E)->Peek(0x96), 0xFF);
    EXPECT_NE(SensorNamed(m, "TMPIN0"), nullptr);  // the default diode table stays
}

TEST_F(FintekDumps, F71872FAtTheUnalignedBaseCreatesInInitAndReadsInThePass) {
    // The base register says 0x0295: the monitor's index/data pair is at
    // 0x295/0x296, the block's base being 0x290.
    CHardwareMonitor* m = Start("0x2E", "f71872f-superio.dump", "f71872f-hwm.dump", 0x12345678);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->space->GetBase(), 0x290);
    EXPECT_STREQ(m->GetName(), "Fintek F71872F");
    EXPECT_EQ(m->Init(), 1);
    // Eleven inputs from 0x10; 0x14 and 0x18 read 0xFF.
    EXPECT_EQ(Channels(m, SENSOR_VOLTAGE), (std::vector<int>{0, 1, 2, 3, 5, 6, 7, 9, 10}));
    EXPECT_EQ(SensorNamed(m, "+12V")->raw, -1);  // created, not read
    EXPECT_EQ(m->Update(1), 1);
    // The inputs as the datasheet's reference wiring divides them: 3.3 V
    // halved inside the chip, 12 V through 200k/20k.
    const std::pair<const char*, double> volts[] = {
        {"+3.3V", 0xD2 * 0.016}, {"VIN1", 0x78 * 0.008},  {"VIN2", 0xAD * 0.016},      {"VIN3", 0x76 * 0.008 * 1.47},
        {"+12V", 0x8A * 0.088},  {"VIN6", 0xC1 * 0.008}, {"CPU VCORE", 0x93 * 0.008}, {"VSB3V", 0xD2 * 0.016},
        {"VBAT", 0xC0 * 0.016},
    };
    for (const auto& [name, value] : volts) {
        ASSERT_NE(SensorNamed(m, name), nullptr) << name;
        EXPECT_NEAR(SensorNamed(m, name)->GetValue(), value, 1e-4) << name;
    }
    EXPECT_NEAR(SensorNamed(m, "+12V")->GetValue(), 12.14, 0.005);
    EXPECT_EQ(SensorNamed(m, "-12V"), nullptr);
    EXPECT_EQ(SensorNamed(m, "-5V"), nullptr);
    EXPECT_FLOAT_EQ(SensorNamed(m, "TMPIN0")->GetValue(), 36.0f);
    EXPECT_FLOAT_EQ(SensorNamed(m, "TMPIN1")->GetValue(), 31.0f);  // 0x1C = 0x1F
    EXPECT_FLOAT_EQ(SensorNamed(m, "TMPIN2")->GetValue(), 83.0f);
    EXPECT_NEAR(SensorNamed(m, "FANIN0")->GetValue(), 1364.9, 0.05);
    // Fans 1 and 2 count 0x0FFF: the counter ran out, no fan (not 366 rpm).
    EXPECT_EQ(SensorNamed(m, "FANIN1"), nullptr);
    EXPECT_EQ(SensorNamed(m, "FANIN2"), nullptr);
    EXPECT_EQ(SensorCount(m, SENSOR_TEMPERATURE), 3);
    EXPECT_EQ(SensorCount(m, SENSOR_FAN), 1);
    EXPECT_EQ(SensorCount(m, SENSOR_FAN_PWM), 0);
}

TEST_F(FintekDumps, F8000CreatesItsSensorsInThePasses) {
    CHardwareMonitor* m = Start("0x2E", "f8000-superio.dump", "f8000-hwm.dump", 0x12345678);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "Fintek F8000");
    EXPECT_EQ(m->sensors, nullptr);  // nothing before the first pass
    EXPECT_EQ(m->Init(), 1);
    EXPECT_EQ(Channels(m, SENSOR_VOLTAGE), (std::vector<int>{0, 1, 2}));
    EXPECT_NEAR(SensorNamed(m, "VIN0")->GetValue(), 0xD2 * 0.008, 1e-5);
    EXPECT_NEAR(SensorNamed(m, "VIN1")->GetValue(), 0xD1 * 0.008, 1e-5);
    EXPECT_NEAR(SensorNamed(m, "VIN2")->GetValue(), 0xCD * 0.008, 1e-5);
    EXPECT_FLOAT_EQ(SensorNamed(m, "TMPIN0")->GetValue(), 46.0f);
    EXPECT_FLOAT_EQ(SensorNamed(m, "TMPIN1")->GetValue(), 43.0f);
    EXPECT_FLOAT_EQ(SensorNamed(m, "TMPIN2")->GetValue(), 42.0f);
    EXPECT_EQ(Channels(m, SENSOR_FAN), (std::vector<int>{0, 1}));
    EXPECT_NEAR(SensorNamed(m, "FANIN0")->GetValue(), 1500000.0 / 0x03EF, 0.05);
    EXPECT_NEAR(SensorNamed(m, "FANIN1")->GetValue(), 1500000.0 / 0x067F, 0.05);
    // Fan 2 spins up: the next pass makes its sensor.
    File(0x2E)->Write(0xC0, 0x05);
    File(0x2E)->Write(0xC1, 0xDC);
    EXPECT_EQ(m->Update(1), 1);
    ASSERT_NE(SensorNamed(m, "FANIN2"), nullptr);
    EXPECT_NEAR(SensorNamed(m, "FANIN2")->GetValue(), 1000.0, 1e-3);
}

// ------------------------------------------------------------------ hand-made register files

using superiotest::FileSpace;

class FintekFiles : public ::testing::Test {
protected:
    void SetUp() override { ZARVOSDK::DeleteInstance(); }
    void TearDown() override {
        monitors_.reset();
        ZARVOSDK::DeleteInstance();
    }
    CHardwareMonitor* Create(int chipCode) {
        return monitors_->CreateMonitor(nullptr, CHIP_VENDOR_FINTEK, chipCode, &space_, new CLPCRequest(), nullptr);
    }
    // Every input of the A0-series layout present: nine voltages, three
    // temperatures, four fans and duties.
    void FullFile() {
        for (int r = 0x20; r <= 0x29; ++r) space_.regs[r] = 0x80;
        for (int r : {0x70, 0x72, 0x74, 0x76}) space_.regs[r] = 40;
        for (int f = 0; f < 5; ++f) {
            space_.regs[0xA0 + 16 * f] = 0x03;
            space_.regs[0xA1 + 16 * f] = 0xE8;  // 1000 counts: 1500 rpm
            space_.regs[0xA3 + 16 * f] = 0x80;
        }
    }

    FileSpace space_;
    std::unique_ptr<CHardwareMonitorInterface> monitors_ = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
};

TEST_F(FintekFiles, ClassesByChipCode) {
    struct Case {
        int chipCode;
        const char* name;
        uint32_t id;
        int volts, temps, fans, pwms;
    } cases[] = {
        {0x0501, "Fintek F71862F", 0x19340541, 9, 3, 3, 3},
        {0x0541, "Fintek F71882F", 0x19340541, 9, 3, 4, 4},
        {0x0601, "Fintek F71862FG", 0x19340541, 9, 3, 3, 3},
        {0x0723, "Fintek F71889F", 0x19340541, 9, 3, 4, 4},
        {0x0909, "Fintek F71889ED", 0x19340541, 9, 3, 4, 4},
        {0x1007, "Fintek F71869A", 0x19340541, 9, 3, 3, 3},
        {0x1106, "Fintek F71868AD", 0x19340541, 9, 3, 3, 3},
        {0x0901, "Fintek F71808", 0x19340901, 9, 3, 4, 4},
        {0x1001, "Fintek F71808", 0x19340901, 6, 3, 4, 4},  // the F71808A: no inputs 4-6
        {0x0581, "Fintek F8000", 0x19340581, 3, 3, 3, 0},
        {0x0507, "Fintek F71858DG", 0x19340581, 3, 3, 3, 0},
        {0x0704, "Fintek F81865", 0x19340704, 6, 2, 3, 0},
        {0x1010, "Fintek F81866", 0x19340704, 6, 2, 3, 0},
        {0x1118, "Hardware monitor ID=0x19341118", 0x19341118, 10, 3, 5, 0},
    };
    FullFile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHardwareMonitor* m = Create(c.chipCode);
        EXPECT_STREQ(m->GetName(), c.name);
        EXPECT_EQ(uint32_t(m->monitorId), c.id);
        EXPECT_EQ(m->Init(), 1);
        EXPECT_EQ(m->Update(1), 1);
        EXPECT_EQ(SensorCount(m, SENSOR_VOLTAGE), c.volts);
        EXPECT_EQ(SensorCount(m, SENSOR_TEMPERATURE), c.temps);
        EXPECT_EQ(SensorCount(m, SENSOR_FAN), c.fans);
        EXPECT_EQ(SensorCount(m, SENSOR_FAN_PWM), c.pwms);
        CSensor* fan = m->GetSensor(SENSOR_FAN, 0);
        ASSERT_NE(fan, nullptr);
        EXPECT_FLOAT_EQ(fan->GetValue(), 1500.0f);
        EXPECT_EQ(static_cast<CFanSensor*>(fan)->divisor, 1);
    }
}

// The monitors' names against an independent list: the Fintek entries of
// sensors-detect (Debian package lm-sensors), by the chip code the factory
// is given. A name agrees when its model is one of the entry's models
// ("F71806FG/F71872FG"), or is one without its package letters.
TEST_F(FintekFiles, NamesAgreeWithTheSensorsDetectList) {
    std::ifstream in("/usr/sbin/sensors-detect");
    if (!in) GTEST_SKIP() << "sensors-detect is not installed (lm-sensors)";
    std::map<int, std::string> listed;  // devid: the models of the entry's name
    const std::regex name(R"re(name => "(?:Fintek|Asus) ([A-Z0-9/]+))re"), devid(R"re(devid => 0x([0-9a-fA-F]+))re");
    std::string line, model;
    std::smatch m;
    while (std::getline(in, line)) {
        if (line.find("name =>") != std::string::npos) model.clear();
        if (std::regex_search(line, m, name)) model = m[1];
        if (!model.empty() && std::regex_search(line, m, devid)) listed[std::stoi(m[1], nullptr, 16)] = model;
    }
    ASSERT_GE(listed.size(), 15u) << "the list did not parse";

    // Where the two differ, and why the name stays.
    const std::map<int, const char*> kKnownDifferences = {
        {0x0501, "not in the list"},
        {0x0903, "not in the list"},
        {0x1001, "the F71808A is read by the F71808E's class, and named by it"},
        {0x1106, "the list names the part F71868A, its datasheet F71868AD"},
        {0x1117, "the F71811's class keeps the base's name"},
        {0x1118, "the F71811's class keeps the base's name"},
    };
    const std::set<std::string> kPackageLetters = {"", "D", "E", "F", "G", "FG"};
    const int kCodes[] = {0x0341, 0x0406, 0x0501, 0x0507, 0x0541, 0x0581, 0x0601, 0x0704, 0x0723, 0x0814,
                          0x0901, 0x0903, 0x0909, 0x1001, 0x1005, 0x1007, 0x1010, 0x1106, 0x1117, 0x1118};
    for (int code : kCodes) {
        CHardwareMonitor* monitor = Create(code);
        ASSERT_NE(monitor, nullptr);
        const std::string ours = monitor->GetName(), prefix = "Fintek ";
        const std::string oursModel = ours.rfind(prefix, 0) == 0 ? ours.substr(prefix.size()) : ours;
        const auto it = listed.find(code);
        bool agrees = false;
        std::stringstream models(it != listed.end() ? it->second : "");
        for (std::string model; std::getline(models, model, '/');)
            agrees |= model.rfind(oursModel, 0) == 0 && kPackageLetters.count(model.substr(oursModel.size()));
        SCOPED_TRACE(testing::Message() << std::hex << code << ": " << ours << " | "
                                        << (it != listed.end() ? it->second : "-"));
        EXPECT_NE(agrees, kKnownDifferences.count(code) == 1);
    }
}

// The F71811's ten inputs at 8 mV per count, as a healthy board shows them:
// the chip's own 3.3 V, the standby 3.3 V and the battery are halved inside
// it, the standby 5 V is divided by three, the DRAM input by two; each rail
// reads its nominal volts within the 5 % the ATX rails are allowed.
TEST_F(FintekFiles, F71811RailsReadTheirNominalVolts) {
    struct Rail {
        const char* label;
        int reg, byte;
        double nominal;  // 0: an input without a rail of its own
        double volts;
    } rails[] = {
        {"+3.3V", 0x20, 0xCE, 3.3, 0xCE * 0.016},     {"CPU VCORE", 0x21, 0x8C, 0, 0x8C * 0.008},
        {"DRAM", 0x22, 0x5E, 1.5, 0x5E * 0.016},      {"VIN3", 0x23, 0x31, 0, 0x31 * 0.008},
        {"VIN4", 0x24, 0x32, 0, 0x32 * 0.008},        {"VIN5", 0x25, 0x33, 0, 0x33 * 0.008},
        {"VIN6", 0x26, 0x34, 0, 0x34 * 0.008},        {"VSB3V", 0x27, 0xCF, 3.3, 0xCF * 0.016},
        {"VBAT", 0x28, 0xBC, 3.0, 0xBC * 0.016},      {"5VSB", 0x29, 0xD0, 5.0, 0xD0 * 0.024},
    };
    FullFile();
    for (const Rail& r : rails) space_.regs[r.reg] = r.byte;
    CHardwareMonitor* m = Create(0x1118);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Init(), 1);
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_EQ(SensorCount(m, SENSOR_VOLTAGE), 10);
    for (const Rail& r : rails) {
        SCOPED_TRACE(r.label);
        CSensor* s = SensorNamed(m, r.label);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(static_cast<int>(s->GetChannel()), r.reg - 0x20);
        EXPECT_NEAR(s->GetValue(), r.volts, 1e-4);
        if (r.nominal > 0) {
            EXPECT_NEAR(s->GetValue(), r.nominal, r.nominal * 0.05);
        }
    }
}

TEST_F(FintekFiles, OpenInputMarksAndFailedReads) {
    // 0x80 is an open diode on the later chips, a reading on the F71805F;
    // 0x0FFF is a missing fan on all of them.
    space_.regs = {{0x1B, 0x80}, {0x20, 0x0F}, {0x21, 0xFF}, {0x22, 0x05}, {0x23, 0xDC},
                   {0x72, 0x80}, {0xA0, 0x0F}, {0xA1, 0xFF}};
    CHardwareMonitor* f71805 = Create(0x0406);
    EXPECT_EQ(f71805->Init(), 1);
    EXPECT_EQ(SensorCount(f71805, SENSOR_TEMPERATURE), 1);
    EXPECT_EQ(Channels(f71805, SENSOR_FAN), std::vector<int>{1});
    CHardwareMonitor* f71882 = Create(0x0541);
    EXPECT_EQ(f71882->Init(), 1);
    EXPECT_EQ(SensorCount(f71882, SENSOR_TEMPERATURE), 0);
    EXPECT_EQ(SensorCount(f71882, SENSOR_FAN), 0);

    // A failed read leaves a sensor as it was; a stopped fan reads 0 rpm.
    FullFile();
    CHardwareMonitor* m = Create(0x0541);
    EXPECT_EQ(m->Init(), 1);
    EXPECT_EQ(m->Update(1), 1);
    space_.failing = {0x20, 0x72, 0xA1};
    space_.regs[0x20] = space_.regs[0x72] = 0x11;
    space_.regs[0xB0] = 0xFF;
    space_.regs[0xB1] = 0xFF;
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_EQ(SensorNamed(m, "+3.3V")->raw, 0x80);
    EXPECT_EQ(SensorNamed(m, "TMPIN0")->raw, 40);
    EXPECT_EQ(SensorNamed(m, "FANIN0")->raw, 1000);
    EXPECT_EQ(SensorNamed(m, "FANIN1")->raw, 0);
    EXPECT_FLOAT_EQ(SensorNamed(m, "FANIN1")->GetValue(), 0.0f);

    // The classic chips store a pass's readings as read, but a fan whose
    // counter ran out (0x0FFF) is 0 rpm rather than the slowest count.
    space_.failing.clear();
    space_.regs[0x1B] = 0xFF;
    space_.regs[0x22] = 0x0F;
    space_.regs[0x23] = 0xFF;
    EXPECT_EQ(f71805->Update(1), 1);
    EXPECT_EQ(f71805->GetSensor(SENSOR_TEMPERATURE, 0)->raw, 0xFF);
    EXPECT_EQ(f71805->GetSensor(SENSOR_FAN, 0)->raw, 0);
    EXPECT_FLOAT_EQ(f71805->GetSensor(SENSOR_FAN, 0)->GetValue(), 0.0f);
}

TEST_F(FintekFiles, DutyWrites) {
    FullFile();
    CHardwareMonitor* m = Create(0x0501);  // three duties
    EXPECT_EQ(m->Init(), 1);
    space_.writes.clear();
    struct Case {
        int index, sensorClass;
        float percent;
        int written;  // -1: nothing
        int reg;
    } cases[] = {
        {0, SENSOR_FAN_PWM, 100.0f, 0xFF, 0xA3},
        {1, SENSOR_FAN_PWM, 50.0f, 0x80, 0xB3},  // 127.5 rounds up
        {2, SENSOR_FAN_PWM, 0.0f, 0x00, 0xC3},
        {2, SENSOR_FAN_PWM, 140.0f, 0xFF, 0xC3},
        {3, SENSOR_FAN_PWM, 50.0f, -1, 0},  // no fourth duty on this chip
        {0, SENSOR_FAN, 50.0f, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.percent);
        space_.writes.clear();
        EXPECT_EQ(m->SetControlValue(c.index, c.sensorClass, c.percent), c.written >= 0 ? 1 : 0);
        if (c.written < 0)
            EXPECT_TRUE(space_.writes.empty());
        else
            EXPECT_EQ(space_.writes, (std::vector<std::pair<int, int>>{{c.reg, c.written}}));
    }
    // The F81865F has no duty to set.
    CHardwareMonitor* f81865 = Create(0x0704);
    EXPECT_EQ(f81865->Init(), 1);
    EXPECT_EQ(f81865->SetControlValue(0, SENSOR_FAN_PWM, 50.0f), 0);
}

}  // namespace

namespace {

// This PC as it is: without KELO_RAW_HARDWARE the configuration keys cannot
// be written, so no Fintek or SMSC chip opens and no monitor is made.
TEST(FintekSMSCHost, NoKeyWritesFindNoMonitor) {
    if (const char* raw = std::getenv("KELO_RAW_HARDWARE"); raw && std::strcmp(raw, "1") == 0)
        GTEST_SKIP() << "raw port writes are allowed here";
    ZARVOSDK::DeleteInstance();
    {
        CHardwareMonitorInterface monitors(0, 0, 0);
        EXPECT_EQ(monitors.ScanSuperIO(), 0);
        EXPECT_EQ(monitors.monitors->GetCount(), 0);
        EXPECT_EQ(ZARVOSDK::GetInstance()->GetDevices()->GetCount(), 0);
    }
    ZARVOSDK::DeleteInstance();
}

}  // namespace
