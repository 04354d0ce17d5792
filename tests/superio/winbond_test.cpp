// The Winbond super-I/O monitors over the public banked dumps and over
// hand-made register files: what they create, convert and leave in the chip.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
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
#include "sdk/hwmon/monitor_factory.h"
#include "sdk/hwmon/superio.h"
#include "sdk/hwmon/winbond.h"
#include "tests/support/sim_machine.h"

namespace {

using machine::sim::SimPortSpace;

class WinbondMonitors : public ::testing::Test {
protected:
    // A Winbond super-I/O chip at 0x2E with id `chipId` whose monitor device
    // 0x0B decodes `monitor` (the keys of a monitor file) at 0x290, on a
    // board with `boardKey`; then the scan, the factory and Init.
    CHardwareMonitor* Start(const std::string& monitor, const std::map<std::string, std::string>& files = {},
                            uint32_t boardKey = 0x12345678, const std::string& chipId = "0xA5") {
        monitors_.reset();
        sim_.reset();
        sim_ = std::make_unique<simtest::SimMachine>(
            R"({"superio": [{"port": "0x2E", "key": "winbond", "globals": {"0x20": ")" + chipId +
                R"(", "0x21": "0x13"}, "devices": {"0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}},
                "monitors": [)" + monitor + "]}]}",
            files);
        EXPECT_TRUE(sim_->Loaded()) << sim_->Error();
        EXPECT_TRUE(sim_->StartDriver()) << sim_->Error();
        auto* board = new CMainboard("board");
        board->boardHash = boardKey;
        ZARVOSDK::GetInstance()->SetMainboard(board);
        ports_ = dynamic_cast<SimPortSpace*>(sim_->Machine().ports.get());
        monitors_ = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
        monitors_->ScanSuperIO();
        CTListIterator<CDevice> it(ZARVOSDK::GetInstance()->GetDevices());
        for (CDevice* d = it.First(); d; d = it.Next())
            if (d->GetType() == DEVICE_LPCIO) monitors_->ProbeSuperIOMonitors(static_cast<CLPCIO*>(d));
        if (!monitors_->monitors->GetHead()) return nullptr;
        CHardwareMonitor* m = monitors_->monitors->GetHead()->GetElement();
        initStartNs_ = sim_->Machine().clock->NowNs();
        EXPECT_EQ(m->Init(), 1);
        initNs_ = sim_->Machine().clock->NowNs() - initStartNs_;
        return m;
    }
    static std::string Dump() {
        return R"({"device": "0x0B", "dump": "dump.pb.txt",
                   "selectors": [{"index": "0x4F", "selector": "0x4E", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}]})";
    }
    static std::map<std::string, std::string> DumpFile(const char* file) {
        return {{"dump.pb.txt", simtest::FromFile(simtest::TestData(std::string("superio/") + file))}};
    }
    static CSensor* Named(CHardwareMonitor* m, const char* name) {
        CTListIterator<CSensor> it(m->sensors);
        for (CSensor* s = it.First(); s; s = it.Next())
            if (std::strcmp(s->GetName(), name) == 0) return s;
        return nullptr;
    }
    static int Count(CHardwareMonitor* m, uint32_t sensorClass) {
        CTList<CSensor>* list = m->GetSensorList(sensorClass);
        return list ? list->GetCount() : 0;
    }
    machine::sim::MonitorRegisters* File() {
        return dynamic_cast<machine::sim::SuperIoChip*>(ports_->ChipAt(0x2E))->Monitor(0x0B);
    }

    void TearDown() override {
        monitors_.reset();
        sim_.reset();
    }

    std::unique_ptr<simtest::SimMachine> sim_;
    SimPortSpace* ports_ = nullptr;
    std::unique_ptr<CHardwareMonitorInterface> monitors_;
    uint64_t initStartNs_ = 0, initNs_ = 0;
};

TEST_F(WinbondMonitors, W83667HGDumpsReadAndRangeTheStoppedFan) {
    for (const char* file : {"w83667hg_p5q.pb.txt", "w83667hg_p6t_se.pb.txt"}) {
        SCOPED_TRACE(file);
        const bool p6t = std::strcmp(file, "w83667hg_p6t_se.pb.txt") == 0;
        CHardwareMonitor* m = Start(Dump(), DumpFile(file));
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetName(), "Winbond W83667HG");
        // Fan 2 reads 0xFF: six doublings of 100 ms each, plus four bank selections.
        EXPECT_GE(initNs_, 640'000'000u);
        EXPECT_LT(initNs_, 700'000'000u);
        EXPECT_EQ(File()->Peek(0x4E) & 7, 0);
        EXPECT_EQ(Named(m, "AUXFANIN0"), nullptr);  // no sensor made in Init
        EXPECT_EQ(m->Update(1), 1);
        EXPECT_EQ(File()->Peek(0x4E) & 7, 0);

        // Input 5 reads 0xFF; VIN6's pin is AUXTIN's (bank 2 0x52 bit 0 clear).
        EXPECT_EQ(Count(m, SENSOR_VOLTAGE), 5);
        EXPECT_EQ(Named(m, "VIN5"), nullptr);
        EXPECT_EQ(Named(m, "VIN6"), nullptr);
        EXPECT_NE(Named(m, "AUXTIN"), nullptr);
        // Input 3 is the chip's 3VCC, halved inside: 0xCD and 0xCB x 16 mV.
        ASSERT_NE(Named(m, "+3.3V"), nullptr);
        EXPECT_NEAR(Named(m, "+3.3V")->GetValue(), p6t ? 3.248 : 3.280, 1e-4);
        EXPECT_EQ(Named(m, "+5V"), nullptr);
        if (!p6t) {
            EXPECT_NEAR(Named(m, "AVCC")->GetValue(), 3.312, 1e-4);
            EXPECT_NEAR(Named(m, "+12V")->GetValue(), 11.93, 0.01);
            EXPECT_FLOAT_EQ(Named(m, "SYSTIN")->GetValue(), 37.0f);
            EXPECT_FLOAT_EQ(Named(m, "CPUTIN")->GetValue(), 44.5f);
            EXPECT_FLOAT_EQ(Named(m, "AUXTIN")->GetValue(), 26.5f);
            ASSERT_NE(Named(m, "SYSFANIN"), nullptr);
            EXPECT_EQ(Named(m, "SYSFANIN")->raw, 150);
            EXPECT_EQ(static_cast<CFanSensor*>(Named(m, "SYSFANIN"))->divisor, 8);
            EXPECT_FLOAT_EQ(Named(m, "SYSFANIN")->GetValue(), 1125.0f);
            EXPECT_EQ(Named(m, "CPUFANIN0")->raw, 33);
            EXPECT_EQ(static_cast<CFanSensor*>(Named(m, "CPUFANIN0"))->divisor, 16);
            EXPECT_NEAR(Named(m, "CPUFANIN0")->GetValue(), 2556.8, 0.1);
            EXPECT_EQ(Named(m, "AUXFANIN1"), nullptr);
        } else {
            ASSERT_NE(Named(m, "AUXFANIN1"), nullptr);
            EXPECT_EQ(Named(m, "AUXFANIN1")->raw, 150);
        }
        // The ranging of fan 2 stays in the chip: exponent 7 = 0x4B bits 6-7 and 0x5D bit 7.
        EXPECT_EQ(File()->Peek(0x4B) >> 6, 3);
        EXPECT_EQ(File()->Peek(0x5D) >> 7, 1);
        EXPECT_EQ(Named(m, "AUXFANIN0"), nullptr);
    }
}

// The W83667HG's VIN6 shares its pin with AUXTIN: with bank 2 register
// 0x52 bit 0 set the pin is VIN6 (0x26 = 0xA1 on the dump, 1.288 V), with it
// clear it is not. The W83627DHG has VIN6 on a pin of its own.
TEST_F(WinbondMonitors, W83667HGVin6OnlyWhereThePinIsVin6) {
    std::ifstream in(simtest::TestData("superio/w83667hg_p5q.pb.txt"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t bank2 = text.find("hm_data {\n  key: 2\n");
    ASSERT_NE(bank2, std::string::npos);
    const size_t value = text.find("value: ", text.find("key: 82\n", bank2));
    ASSERT_NE(value, std::string::npos);
    ASSERT_EQ(text.compare(value, 9, "value: 0\n"), 0);
    const struct {
        const char* chipId;
        char bank2Reg52;
        bool vin6;
    } cases[] = {{"0xA5", '0', false}, {"0xA5", '1', true}, {"0xA5", '3', true}, {"0xA5", '2', false},
                 {"0xA0", '0', true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chipId) + " " + c.bank2Reg52);
        text[value + 7] = c.bank2Reg52;
        CHardwareMonitor* m = Start(Dump(), {{"dump.pb.txt", text}}, 0x12345678, c.chipId);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->Update(1), 1);
        CSensor* vin6 = Named(m, "VIN6");
        EXPECT_EQ(vin6 != nullptr, c.vin6);
        if (vin6) {
            EXPECT_NEAR(vin6->GetValue(), 1.288, 1e-4);
        }
        EXPECT_EQ(Count(m, SENSOR_VOLTAGE), c.vin6 ? 6 : 5);
    }
}

// A hand-made Winbond monitor file: bank register 0x4E (bits 0-2) over
// 0x50-0x5F, the vendor id behind 0x4F, and the given keys (the shared
// registers, the banks and any read attributes) inside the object.
std::string WinbondFile(const std::string& keys) {
    return R"({"device": "0x0B", "bank_register": "0x4E", "bank_mask": "0x07", "banked": [["0x50", "0x5F"]],
               "selectors": [{"index": "0x4F", "selector": "0x4E", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}],
               )" + keys + "}";
}

// A W83627DHG-layout file whose fan 0 counts only from exponent 3 on
// (0x47 bits 4-5, 0x5D bit 5) and fan 4 from exponent 2 on (bank-0 0x59
// bits 2-3 and 7).
std::string RangingFile() {
    return WinbondFile(R"(
               "registers": {"0x20": "0x70", "0x27": "0x30", "0x28": "0xFF", "0x29": "0x00", "0x2A": "0x90",
                             "0x3F": "0x00", "0x47": "0x50", "0x4B": "0x40", "0x4C": "0x00", "0x53": "0xFF"},
               "banks": {"0": {"0x58": "0xC1", "0x59": "0x45", "0x5D": "0x00"}, "1": {"0x50": "0x80", "0x51": "0x00"},
                         "2": {"0x50": "0x7F", "0x51": "0x00"},
                         "5": {"0x53": "0xFF", "0x59": "0x00"}},
               "tachometers": [{"count": "0x28", "divisor": [["0x47", 4, 2], ["0x5D", 5, 1]], "from": 3, "value": "0x90"},
                               {"count": "0x53", "divisor": [["0x59", 2, 2, 0], ["0x59", 7, 1, 0]], "from": 2,
                                "value": "0x40"}])");
}

TEST_F(WinbondMonitors, W83627DHGRangingAndBoards) {
    struct Case {
        uint32_t board;
        const char* chipId;
        const char* name;
        bool fan4;
    } cases[] = {
        {0x12345678, "0xA5", "Winbond W83667HG", false},
        {0x12345678, "0xA0", "Winbond W83627DHG", false},
        {0x00545B80, "0xA5", "Nuvoton W83677", false},  // the W83677 boards, whatever the chip says
        {0x183749F8, "0xA0", "Nuvoton W83677", false},
        {0x055C9C2E, "0xA0", "Winbond W83627DHG", true},  // a board wiring the fifth fan
        {0x005BE1A0, "0xA5", "Nuvoton W83677", true},    // on both lists
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        CHardwareMonitor* m = Start(RangingFile(), {}, c.board, c.chipId);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetName(), c.name);
        // Fan 0 at exponent 1 ranged twice: 0x47 bits 4-5 = 3, 0x5D bit 5 = 0.
        EXPECT_EQ(File()->Peek(0x4E) & 7, 0);
        EXPECT_EQ(File()->Peek(0x47), 0x70);
        EXPECT_EQ(File()->Peek(0x5D), 0x00);
        // Fan 4 (exponent 1 from 0x59 in bank 0) ranged once, written back to
        // bank 0's 0x59 keeping bits 0, 1 and 4-6.
        EXPECT_EQ(File()->Peek(0x59), c.fan4 ? 0x49 : 0x45);
        EXPECT_EQ(Named(m, "SYSFANIN"), nullptr);
        EXPECT_NE(Named(m, "AUXFANIN0"), nullptr);  // fan 2 valid at once
        EXPECT_EQ(Named(m, "CPUFANIN0"), nullptr);  // count 0: no fan
        EXPECT_EQ(Named(m, "AUXFANIN1"), nullptr);
        EXPECT_EQ(Named(m, "CPUTIN"), nullptr);  // 0x80 is an open input
        EXPECT_EQ(Named(m, "AUXTIN"), nullptr);  // and so is 0x7F
        EXPECT_EQ(m->SetControlValue(0, SENSOR_FAN_PWM, 50.0f), 0);  // nothing to control

        EXPECT_EQ(m->Update(1), 1);
        EXPECT_EQ(File()->Peek(0x4E) & 7, 0);
        CSensor* fan0 = Named(m, "SYSFANIN");
        ASSERT_NE(fan0, nullptr);  // found by the ranging, made by the pass
        EXPECT_EQ(fan0->raw, 0x90);
        EXPECT_EQ(static_cast<CFanSensor*>(fan0)->divisor, 8);
        CSensor* fan4 = Named(m, "AUXFANIN2");
        EXPECT_EQ(fan4 != nullptr, c.fan4);
        if (fan4) {
            EXPECT_EQ(fan4->raw, 0x40);
            EXPECT_EQ(static_cast<CFanSensor*>(fan4)->divisor, 4);
        }
        EXPECT_NEAR(Named(m, "CPU VCORE")->GetValue(), 0x70 * 0.008, 1e-5);
        EXPECT_FLOAT_EQ(Named(m, "SYSTIN")->GetValue(), 48.0f);
    }
}

// W83627HF: its counts 0x7F and 0xFE are no fan, its passes make the
// sensors (a fan that starts later included), and its two duties read and
// set in per cent; the bank switches take 20 ms each.
std::string W83627HFFile() {
    return WinbondFile(R"(
               "registers": {"0x20": "0x70", "0x21": "0x00", "0x22": "0xCF", "0x23": "0xBC", "0x24": "0xBF",
                             "0x25": "0x23", "0x26": "0xFF", "0x27": "0x28", "0x29": "0xFE", "0x47": "0x50",
                             "0x4B": "0x80"},
               "banks": {"0": {"0x58": "0x21", "0x59": "0x01", "0x5A": "0xFF", "0x5B": "0x80", "0x5D": "0x00"},
                         "1": {"0x50": "0x32", "0x51": "0x80"}, "2": {"0x50": "0x80", "0x51": "0x00"}},
               "sequences": {"0x28": ["0x7F", "0x90"], "0x2A": ["0x90", "0xFF"]})");
}

TEST_F(WinbondMonitors, W83627HFReadsFansAndDutiesAndSetsDuties) {
    for (uint32_t board : {0x12345678u, 0xBCF432E0u}) {
        SCOPED_TRACE(board);
        CHardwareMonitor* m = Start(W83627HFFile(), {}, board, "0x52");
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetName(), "Winbond W83627HF");
        EXPECT_EQ(uint32_t(m->monitorId), 0x5CA30021u);
        EXPECT_GE(initNs_, 100'000'000u);  // five bank selections of 20 ms
        EXPECT_LT(initNs_, 110'000'000u);
        // The one board gets its three diode-mode bits in bank 0's 0x59.
        EXPECT_EQ(File()->Peek(0x4E) & 7, 0);
        EXPECT_EQ(File()->Peek(0x59), board == 0xBCF432E0u ? 0x71 : 0x01);
        EXPECT_EQ(Named(m, "FANIN0"), nullptr);  // 0x7F at Init
        EXPECT_EQ(Named(m, "FANIN1"), nullptr);  // 0xFE
        ASSERT_NE(Named(m, "FANIN2"), nullptr);

        EXPECT_EQ(m->Update(1), 1);
        EXPECT_EQ(File()->Peek(0x4E) & 7, 0);
        EXPECT_EQ(Count(m, SENSOR_VOLTAGE), 5);
        EXPECT_NEAR(Named(m, "CPU VCore")->GetValue(), 1.792, 1e-4);
        EXPECT_NEAR(Named(m, "+3.3V")->GetValue(), 3.312, 1e-4);
        EXPECT_NEAR(Named(m, "+5V")->GetValue(), 3.008 * 84 / 50, 1e-4);
        EXPECT_NEAR(Named(m, "+12V")->GetValue(), 3.056 * 38 / 10, 1e-4);
        EXPECT_NEAR(Named(m, "-12V")->GetValue(), -12.03, 0.01);  // 0.56 V through 232k/56k from 3.6 V
        EXPECT_EQ(Named(m, "AUX"), nullptr);
        EXPECT_EQ(Named(m, "-5V"), nullptr);
        EXPECT_FLOAT_EQ(Named(m, "TMPIN0")->GetValue(), 40.0f);
        EXPECT_FLOAT_EQ(Named(m, "TMPIN1")->GetValue(), 50.5f);
        EXPECT_EQ(Named(m, "TMPIN2"), nullptr);  // bit 7: no diode
        ASSERT_NE(Named(m, "FANIN0"), nullptr);  // started after Init
        EXPECT_FLOAT_EQ(Named(m, "FANIN0")->GetValue(), 1350000.0f / (0x90 * 2));
        EXPECT_EQ(Named(m, "FANIN2")->raw, 0);  // stopped: 0xFF
        EXPECT_EQ(static_cast<CFanSensor*>(Named(m, "FANIN2"))->divisor, 4);
        EXPECT_FLOAT_EQ(Named(m, "PWM1")->GetValue(), 100.0f);
        EXPECT_NEAR(Named(m, "PWM2")->GetValue(), 50.2, 0.01);
        ASSERT_EQ(m->GetSensor(SENSOR_FAN_PWM, 0), Named(m, "PWM1"));

        struct Set {
            int index;
            uint32_t sensorClass;
            float percent;
            int answer, reg, duty;
        } sets[] = {
            {0, SENSOR_FAN_PWM, 50.0f, 1, 0x5A, 0x80},  {1, SENSOR_FAN_PWM, 100.0f, 1, 0x5B, 0xFF},
            {0, SENSOR_FAN_PWM, 250.0f, 1, 0x5A, 0xFF}, {1, SENSOR_FAN_PWM, -20.0f, 1, 0x5B, 0x00},
            {0, SENSOR_FAN, 50.0f, 0, 0, 0},             {2, SENSOR_FAN_PWM, 50.0f, 0, 0, 0},
        };
        for (const Set& c : sets) {
            SCOPED_TRACE(c.percent);
            File()->Write(0x5A, 0x11);
            File()->Write(0x5B, 0x22);
            EXPECT_EQ(m->SetControlValue(c.index, int(c.sensorClass), c.percent), c.answer);
            for (int reg : {0x5A, 0x5B}) {
                const int untouched = reg == 0x5A ? 0x11 : 0x22;
                EXPECT_EQ(File()->Peek(reg), c.answer && reg == c.reg ? c.duty : untouched) << reg;
            }
        }
    }
}

// W83627THF: input 0 in VRM 9 (strap bit 0 of 0x18) is 4.88 mV per count
// from 0.69 V, else 16 mV; a count must exceed 135 / divisor.
std::string W83627THFFile(const char* strap) {
    return WinbondFile(R"(
               "registers": {"0x18": ")" + std::string(strap) + R"(", "0x20": "0x64", "0x21": "0x00", "0x22": "0xCF",
                             "0x23": "0xBC", "0x24": "0xBF", "0x27": "0x28", "0x28": "0x43", "0x2A": "0x11",
                             "0x47": "0x50", "0x4B": "0xC0"},
               "banks": {"0": {"0x58": "0x90", "0x5D": "0x00"}, "1": {"0x50": "0xFF", "0x51": "0x80"},
                         "2": {"0x50": "0x2D", "0x51": "0x00"}},
               "sequences": {"0x29": ["0x44", "0x3C"]})");
}

TEST_F(WinbondMonitors, W83627THFVrmModeAndFanFloor) {
    struct Case {
        const char* strap;
        double vcore;
    } cases[] = {{"0x01", 1.178}, {"0xFE", 1.6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strap);
        CHardwareMonitor* m = Start(W83627THFFile(c.strap), {}, 0x12345678, "0x82");
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetName(), "Winbond W83627THF");
        EXPECT_EQ(Named(m, "FANIN0"), nullptr);  // 67 at exponent 1
        ASSERT_NE(Named(m, "FANIN1"), nullptr);  // 68
        ASSERT_NE(Named(m, "FANIN2"), nullptr);  // 17 at exponent 3
        EXPECT_EQ(Named(m, "CPUTIN"), nullptr);  // 9-bit 0x1FF
        EXPECT_EQ(m->Update(1), 1);
        EXPECT_EQ(File()->Peek(0x4E) & 7, 0);
        EXPECT_NEAR(Named(m, "CPU VCore")->input, c.vcore, 1e-5);
        EXPECT_NEAR(Named(m, "CPU VCore")->GetValue(), c.vcore, 1e-5);
        EXPECT_EQ(Named(m, "VIN1"), nullptr);
        EXPECT_NEAR(Named(m, "+5V")->GetValue(), 3.008 * 85 / 51, 1e-4);
        EXPECT_FLOAT_EQ(Named(m, "SYSTIN")->GetValue(), 40.0f);
        EXPECT_FLOAT_EQ(Named(m, "VTIN")->GetValue(), 45.0f);
        EXPECT_EQ(Named(m, "FANIN1")->raw, 0);  // 60 now: below the floor
        EXPECT_EQ(Named(m, "FANIN2")->raw, 17);
        EXPECT_EQ(static_cast<CFanSensor*>(Named(m, "FANIN2"))->divisor, 8);
        EXPECT_EQ(m->SetControlValue(0, SENSOR_FAN_PWM, 50.0f), 0);  // nothing to control
    }
}

// W83637HF and W83697HF over one file: their voltage registers differ
// (0x20-0x24 against 0x20, 0x22-0x25), the W83637HF has its bank
// temperatures whatever they read, the W83697HF only bank 1's, tested; a
// fan that stops reads 0 rpm on both.
TEST_F(WinbondMonitors, W83637HFAndW83697HF) {
    struct Case {
        const char* subId;
        const char* chipId;
        const char* name;
        int voltages;
        double aux;
        int temperatures, fans;
    } cases[] = {
        {"0x80", "0x70", "Winbond W83637HF", 5, 0x60 * 0.016, 3, 2},
        {"0x60", "0x60", "Winbond W83697HF", 4, 0xCF * 0.016, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHardwareMonitor* m = Start(WinbondFile(R"(
               "registers": {"0x20": "0x70", "0x21": "0x60", "0x22": "0xCF", "0x23": "0xBC", "0x24": "0xBF",
                             "0x25": "0x00", "0x27": "0x28", "0x29": "0x00", "0x2A": "0x90", "0x47": "0x50",
                             "0x4B": "0x40"},
               "banks": {"0": {"0x58": ")" + std::string(c.subId) + R"(", "0x5D": "0x00"},
                         "1": {"0x50": "0x7F", "0x51": "0x00"}},
               "sequences": {"0x28": ["0x90", "0xFF"]})"),
                                    {}, 0x12345678, c.chipId);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetName(), c.name);
        EXPECT_EQ(m->Update(1), 1);
        EXPECT_EQ(File()->Peek(0x4E) & 7, 0);
        EXPECT_EQ(Count(m, SENSOR_VOLTAGE), c.voltages);
        EXPECT_NEAR(Named(m, "AUX")->GetValue(), c.aux, 1e-4);
        EXPECT_EQ(Count(m, SENSOR_TEMPERATURE), c.temperatures);
        EXPECT_FLOAT_EQ(Named(m, "TMPIN0")->GetValue(), 40.0f);
        EXPECT_EQ(Count(m, SENSOR_FAN), c.fans);
        EXPECT_EQ(Named(m, "FANIN0")->raw, 0);
        EXPECT_FLOAT_EQ(Named(m, "FANIN0")->GetValue(), 0.0f);
        EXPECT_EQ(m->SetControlValue(0, SENSOR_FAN_PWM, 50.0f), 0);
    }
}

// W83627EHF: its three temperatures exist when every one of them reads
// nothing; bank 5 carries input 7 and fan 4, whose exponent is in bank 0.
TEST_F(WinbondMonitors, W83627EHFTemperaturesWithoutReadings) {
    CHardwareMonitor* m = Start(WinbondFile(R"(
               "registers": {"0x20": "0x70", "0x3F": "0x90", "0x4C": "0x80"},
               "banks": {"0": {"0x58": "0x88", "0x59": "0x88"}, "5": {"0x52": "0x80", "0x53": "0x90"}})"),
                                {}, 0x12345678, "0x88");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "Winbond W83627EHF");
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_EQ(File()->Peek(0x4E) & 7, 0);
    for (const char* name : {"SYSTIN", "CPUTIN", "AUXTIN"}) EXPECT_NE(Named(m, name), nullptr) << name;
    EXPECT_EQ(Count(m, SENSOR_VOLTAGE), 2);
    EXPECT_NEAR(Named(m, "CPU VCORE")->GetValue(), 0x70 * 0.008, 1e-5);
    EXPECT_NEAR(Named(m, "VIN4")->GetValue(), 0x80 * 0.008, 1e-5);
    EXPECT_EQ(Count(m, SENSOR_FAN), 2);
    EXPECT_EQ(static_cast<CFanSensor*>(Named(m, "CPUFANIN1"))->divisor, 16);
    EXPECT_EQ(static_cast<CFanSensor*>(Named(m, "AUXFANIN1"))->divisor, 64);
    EXPECT_EQ(Named(m, "AUXFANIN1")->raw, 0x90);
    EXPECT_EQ(m->SetControlValue(0, SENSOR_FAN_PWM, 50.0f), 0);
}

// A monitor register file (bank register ignored) where chosen registers
// fail to read, as when the port access times out; logs every write.
class FailingFile : public CRegisterSpace {
public:
    FailingFile() : CRegisterSpace(nullptr, REGSPACE_LPC, ACCESS_MUTEX_NONE, 0) {}
    int Process(CIORequest* r) override {
        const int reg = r->index & 0xFF;
        if (r->code == REQUEST_READ_BYTE) {
            if (failing.count(reg)) return 0;
            r->value = regs[reg];
            return 1;
        }
        if (r->code != REQUEST_WRITE_BYTE) return 0;
        regs[reg] = static_cast<uint8_t>(r->value);
        if (reg != 0x4E) written[reg] = regs[reg];
        return 1;
    }
    uint8_t regs[256] = {};
    std::set<int> failing;
    std::map<int, int> written;  // register -> last value, bank selections left out
};

// A value read from a failed register is no reading: it changes neither a
// divisor nor a temperature, and nothing derived from it is written back.
class WinbondFailedReads : public ::testing::Test {
protected:
    // On a simulated clock; the monitor reads `file`.
    CHardwareMonitor* Make(CHardwareMonitor* (*creator)(const MonitorArgs&), int chipCode = 0) {
        monitor_.reset();
        sim_.reset();  // one machine current at a time
        sim_ = std::make_unique<simtest::SimMachine>("{}");
        EXPECT_TRUE(sim_->Loaded()) << sim_->Error();
        monitor_.reset(creator(MonitorArgs{0x5CA3, chipCode, nullptr, nullptr, nullptr}));
        monitor_->space = &file;
        monitor_->request = new CLPCRequest();
        return monitor_.get();
    }
    uint64_t NowNs() const { return sim_->Machine().clock->NowNs(); }
    void TearDown() override {
        monitor_.reset();
        ZARVOSDK::DeleteInstance();
        sim_.reset();
    }

    FailingFile file;
    std::unique_ptr<simtest::SimMachine> sim_;
    std::unique_ptr<CHardwareMonitor> monitor_;
};

TEST_F(WinbondFailedReads, W83627DHGRangesNothingItCannotReadBack) {
    // Fan 0 reads 0xFF (the ranging case) and fan 1 turns; their exponents'
    // bit 2 (0x5D) and the bank temperatures' low registers do not read.
    file.regs[0x28] = 0xFF;
    file.regs[0x29] = 0x80;
    file.regs[0x47] = 0x50;  // exponent bits 0-1: 1 for fans 0 and 1
    file.regs[0x50] = 0x32;
    file.failing = {0x5D, 0x51};
    CHardwareMonitor* m = Make(NewWinbondW83627DHG, 0xC1);
    const uint64_t start = NowNs();
    EXPECT_EQ(m->Init(), 1);
    // No divisor write (0x5D would get the preset's ones in its diode-type
    // bits) and no 100 ms ranging steps.
    EXPECT_TRUE(file.written.empty()) << file.written.begin()->first;
    EXPECT_LT(NowNs() - start, 100'000'000u);
    auto* fan = static_cast<CFanSensor*>(m->FindSensor(SENSOR_FAN | 1));
    ASSERT_NE(fan, nullptr);
    EXPECT_EQ(fan->divisor, 2);  // as constructed, not 32 from an all-ones bit 2
    EXPECT_EQ(m->Update(1), 1);
    // 0x32 with the preset's half degree would be 50.5 degrees.
    EXPECT_EQ(m->FindSensor(SENSOR_TEMPERATURE | 1), nullptr);
    EXPECT_EQ(m->FindSensor(SENSOR_TEMPERATURE | 2), nullptr);

    // Once the register reads, the pass makes the temperature.
    file.failing.clear();
    EXPECT_EQ(m->Update(1), 1);
    ASSERT_NE(m->FindSensor(SENSOR_TEMPERATURE | 1), nullptr);
    EXPECT_FLOAT_EQ(m->FindSensor(SENSOR_TEMPERATURE | 1)->GetValue(), 50.0f);
}

TEST_F(WinbondFailedReads, BankTemperaturesNeedBothRegisters) {
    struct Case {
        const char* what;
        CHardwareMonitor* (*creator)(const MonitorArgs&);
    } cases[] = {{"W83627HF", NewWinbondW83627HF}, {"W83627THF", NewWinbondW83627THF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file.regs[0x50] = 0x32;
        file.failing = {0x51};
        CHardwareMonitor* m = Make(c.creator);
        EXPECT_EQ(m->Init(), 1);
        EXPECT_EQ(m->Update(1), 1);
        EXPECT_EQ(m->FindSensor(SENSOR_TEMPERATURE | 1), nullptr);
        EXPECT_EQ(m->FindSensor(SENSOR_TEMPERATURE | 2), nullptr);
        monitor_.reset();
        ZARVOSDK::DeleteInstance();
    }
}

}  // namespace
