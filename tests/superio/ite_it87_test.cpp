// The ITE environment-controller monitor over simulated chips and the
// public isadump grids: the sensors a pass creates and their readings, the
// register bank and the ASUS configuration step it puts back, the fan
// divisor ranging, the noise table and the fan-control writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/superio.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/ite_it87.h"
#include "sdk/hwmon/superio.h"
#include "tests/support/monitor_sensors.h"
#include "tests/support/sim_machine.h"

namespace {

using machine::sim::PortAccess;
using machine::sim::SimPortSpace;

std::vector<CLPCIO*> Records() {
    std::vector<CLPCIO*> out;
    CTListIterator<CDevice> it(ZARVOSDK::GetInstance()->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next())
        if (d->GetType() == DEVICE_LPCIO) out.push_back(static_cast<CLPCIO*>(d));
    return out;
}

// An ITE chip at 0x2E whose environment controller (logical device 4) is at
// 0x290 with the given monitor-file keys.
std::string IteChip(const std::string& chipHigh, const std::string& chipLow, const std::string& monitor) {
    return R"([{"port": "0x2E", "key": "ite", "globals": {"0x20": ")" + chipHigh + R"(", "0x21": ")" + chipLow +
           R"(", "0x22": "0x01"}, "devices": {"0x04": {"0x30": 1, "0x60": "0x02", "0x61": "0x90", "0xF3": "0x0E"}},
              "monitors": [{"device": "0x04", )" + monitor + "}]}]";
}

class IteMonitor : public ::testing::Test {
protected:
    // Loads the machine, names the baseboard maker, scans and builds the
    // monitor through the probes and the factory, and runs its Init.
    void Load(const std::string& superio, const std::map<std::string, std::string>& files, const char* maker = "",
              uint32_t boardHash = 0x12345678) {
        sim_ = std::make_unique<simtest::SimMachine>(R"({"superio": )" + superio + "}", files);
        ASSERT_TRUE(sim_->Loaded()) << sim_->Error();
        ASSERT_TRUE(sim_->StartDriver()) << sim_->Error();
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        auto* board = new CMainboard("board");
        board->boardHash = static_cast<int32_t>(boardHash);
        root->SetMainboard(board);
        root->dmiInterface = new CDMIInterface();
        root->GetInterfaces()->Add(root->dmiInterface);
        auto* baseboard = new CDMI_Baseboard();
        std::snprintf(baseboard->manufacturer, sizeof baseboard->manufacturer, "%s", maker);
        root->dmiInterface->structures->Add(baseboard);
        ports_ = dynamic_cast<SimPortSpace*>(sim_->Machine().ports.get());
        ASSERT_NE(ports_, nullptr);
        monitors_ = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
        monitors_->ScanSuperIO();
        for (CLPCIO* r : Records()) monitors_->ProbeSuperIOMonitors(r);
        ASSERT_EQ(monitors_->monitors->GetCount(), 1);
        ite_ = dynamic_cast<ITE_IT87_HardwareMonitor*>(monitors_->monitors->GetHead()->GetElement());
        ASSERT_NE(ite_, nullptr);
        ASSERT_EQ(ite_->Init(), 1);
    }
    void TearDown() override {
        monitors_.reset();
        sim_.reset();
    }
    // A monitor register as the chip holds it now (bank as selected).
    int Register(int reg) {
        uint8_t v = 0xFF;
        return ite_->ReadByte(reg, &v) ? v : -1;
    }
    std::vector<std::string> Names(int sensorClass) {
        std::vector<std::string> out;
        CTListIterator<CSensor> it(ite_->GetSensorList(sensorClass));
        for (CSensor* s = it.First(); s; s = it.Next()) out.push_back(s->GetName());
        return out;
    }
    uint64_t NowNs() { return sim_->Machine().clock->NowNs(); }

    std::unique_ptr<simtest::SimMachine> sim_;
    SimPortSpace* ports_ = nullptr;
    std::unique_ptr<CHardwareMonitorInterface> monitors_;
    ITE_IT87_HardwareMonitor* ite_ = nullptr;
};

TEST_F(IteMonitor, IT8665OnAnAsusBoardFromItsGrid) {
    Load(IteChip("0x86", "0x65", R"("grid": "it8665e.txt")"),
         {{"it8665e.txt", simtest::FromFile(simtest::TestData("superio/it8665e_ec_0x295.isadump.txt"))}},
         "ASUSTeK COMPUTER INC.");
    EXPECT_STREQ(ite_->GetName(), "ITE IT8665");
    EXPECT_EQ(ite_->monitorId, 0x00900012);
    EXPECT_EQ(ite_->asusFlag, 1);

    ports_->SetLogging(true);
    ASSERT_EQ(ite_->Update(1), 1);
    const std::vector<PortAccess> log = ports_->TakeLog();
    EXPECT_EQ(machine::sim::CheckSuperIo(*ports_), "");

    // Bytes 0x20-0x28 x 0.0109, the 3-count inputs included.
    const int raw[9] = {0x75, 0xE5, 0xB5, 0xB6, 0x03, 0x03, 0x03, 0x98, 0x91};
    EXPECT_EQ(Names(SENSOR_VOLTAGE),
              (std::vector<std::string>{"CPU VCORE", "VIN1", "VIN2", "VIN3", "VIN4", "VIN5", "VIN6", "VIN7", "VIN8"}));
    for (int n = 0; n < 9; ++n) {
        ASSERT_NE(ite_->voltages[n], nullptr) << n;
        EXPECT_EQ(ite_->voltages[n]->raw, raw[n]);
        EXPECT_FLOAT_EQ(ite_->voltages[n]->GetValue(), 0.0109f * raw[n]) << n;
    }
    EXPECT_STREQ(ite_->voltages[8]->name, "VIN8");  // the generic table names VBAT's channel
    EXPECT_EQ(Names(SENSOR_TEMPERATURE), (std::vector<std::string>{"TMPIN0", "TMPIN1", "TMPIN2"}));
    EXPECT_FLOAT_EQ(ite_->temperatures[0]->GetValue(), 57);
    EXPECT_FLOAT_EQ(ite_->temperatures[1]->GetValue(), 31);
    EXPECT_FLOAT_EQ(ite_->temperatures[2]->GetValue(), 30);

    // Fan 0 count 888 at divisor 2; 1 and 2 read 0xFFFF; 3 is not enabled.
    ASSERT_NE(ite_->fans[0], nullptr);
    EXPECT_EQ(ite_->fans[0]->raw, 888);
    EXPECT_NEAR(ite_->fans[0]->GetValue(), 1350000.0 / (888 * 2), 0.5);
    EXPECT_EQ(ite_->fans[1], nullptr);
    EXPECT_EQ(ite_->fans[2], nullptr);
    EXPECT_EQ(ite_->fans[3], nullptr);
    ASSERT_NE(ite_->fans[4], nullptr);
    EXPECT_EQ(ite_->fans[4]->raw, 2667);
    EXPECT_NEAR(ite_->fans[4]->GetValue(), 253, 0.5);

    // Three PWM channels, all automatic: 0 %.
    ASSERT_EQ(Names(SENSOR_FAN_PWM).size(), 3u);
    for (int n = 0; n < 3; ++n) {
        EXPECT_FLOAT_EQ(ite_->pwms[n]->GetValue(), 0.0f);
        int mode = 0;
        EXPECT_EQ(ite_->GetFanControlMode(n, SENSOR_FAN_PWM, &mode), 1);
        EXPECT_EQ(mode, FAN_CONTROL_AUTOMATIC);
    }

    // The configuration step on logical device 4: register 0xF3 with bit 2
    // cleared before the monitor reads, its first value back after them.
    std::vector<std::pair<int, int>> f3Writes;  // (position in the log, value)
    int firstMonitor = -1, lastMonitor = -1;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].port == 0x295 || log[i].port == 0x296) {
            if (firstMonitor < 0) firstMonitor = int(i);
            lastMonitor = int(i);
        }
        if (i > 0 && log[i].port == 0x2F && log[i].write && log[i - 1].port == 0x2E && log[i - 1].write &&
            log[i - 1].value == 0xF3)
            f3Writes.push_back({int(i), int(log[i].value)});
    }
    ASSERT_EQ(f3Writes.size(), 2u);
    EXPECT_EQ(f3Writes[0].second, 0x0A);
    EXPECT_EQ(f3Writes[1].second, 0x0E);
    EXPECT_LT(f3Writes[0].first, firstMonitor);
    EXPECT_GT(f3Writes[1].first, lastMonitor);
}

TEST_F(IteMonitor, IT8655InBankFourReadsBankZeroAndPutsBankFourBack) {
    Load(IteChip("0x86", "0x55", R"("bank_register": "0x06", "bank_mask": "0xE0",
                                    "banked": [["0x07", "0xFF"]], "bank_grids": {"0x80": "it8655e.txt"},
                                    "banks": {"0x00": {"0x58": "0x90", "0x5B": "0x12"}})"),
         {{"it8655e.txt", simtest::FromFile(simtest::TestData("superio/it8655e_ec_0x295_bank4.isadump.txt"))}});
    EXPECT_STREQ(ite_->GetName(), "ITE IT8655");
    EXPECT_EQ(ite_->asusFlag, 0);
    ASSERT_EQ(ite_->WriteByte(0x06, 0x80), 1);  // bank 4 selected
    ports_->SetLogging(true);
    ite_->Update(1);
    std::vector<int> bankWrites;
    const std::vector<PortAccess> log = ports_->TakeLog();
    for (size_t i = 1; i < log.size(); ++i)
        if (log[i].port == 0x296 && log[i].write && log[i - 1].port == 0x295 && log[i - 1].value == 0x06)
            bankWrites.push_back(int(log[i].value));
    EXPECT_EQ(bankWrites, (std::vector<int>{0x00, 0x80}));
    EXPECT_EQ(Register(0x06), 0x80);
    // Bank 0 of this machine reads 0xFF: no voltage, temperature or fan from
    // the bank-4 bytes; only the PWM registers (0xFF is automatic mode) give sensors.
    EXPECT_EQ(ite_->sensors->GetCount(), 3);
    EXPECT_EQ(Names(SENSOR_FAN_PWM).size(), 3u);
}

TEST_F(IteMonitor, DivisorRangingOfTheOldChipsWaitsOnTheClock) {
    // Fan 0's count reads 0xFF until divisor bit 2 is set (d = 4); fan 1 reads a count at once.
    Load(IteChip("0x87", "0x05", R"("registers": {"0x58": "0x90", "0x5B": "0x12", "0x0B": "0x09", "0x0E": "0x40"},
                                    "selectors": [{"index": "0x0D", "selector": "0x0B", "mask": "0x04",
                                                   "set": "0x60", "clear": "0xFF"}])"),
         {});
    EXPECT_EQ(ite_->fanDivisor[0], 16);
    EXPECT_EQ(ite_->fanDivisor[1], 2);
    EXPECT_EQ(ite_->fanDivisor[2], 2);
    EXPECT_EQ(Register(0x0B), 0x0C);  // the ranging write stays in the chip
}

TEST_F(IteMonitor, DivisorRangingTakesHundredMillisecondsAStep) {
    Load(IteChip("0x87", "0x12", R"("registers": {"0x58": "0x90", "0x5B": "0x12", "0x0B": "0x07", "0x0E": "0x40"})"), {});
    ASSERT_EQ(ite_->WriteByte(0x0B, 0x00), 1);
    const uint64_t before = NowNs();
    ite_->Init();
    // Fan 0's count stays 0xFF: seven steps of 100 ms to divisor 128; fan 1 reads at once.
    EXPECT_GE(NowNs() - before, 700000000u);
    EXPECT_LT(NowNs() - before, 800000000u);
    EXPECT_EQ(ite_->fanDivisor[0], 128);
    EXPECT_EQ(ite_->fanDivisor[1], 1);
    EXPECT_EQ(Register(0x0B), 0x07);
}

// The IT8716F and an ITE chip of no row of the table read fans 0 and 1's
// divisors from the divisor register's two 3-bit fields (1 << field) and
// fan 2's from bit 6, without ranging: 0x5A is fields 2 and 3, bit 6 set;
// 0x05 is fields 5 and 0, bit 6 clear.
TEST_F(IteMonitor, TheIT8716FAndUnknownChipsReadTheirDivisorsFromTheRegister) {
    struct Case {
        const char* low;
        const char* divisors;
        int fan0, fan1, fan2;
    };
    const Case cases[] = {{"0x16", "0x5A", 4, 8, 8}, {"0x16", "0x05", 32, 1, 2},
                          {"0x99", "0x5A", 4, 8, 8}, {"0x99", "0x05", 32, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("chip 0x87") + (c.low + 2) + ", divisors " + c.divisors);
        Load(IteChip("0x87", c.low,
                     std::string(R"("registers": {"0x58": "0x90", "0x5B": "0x12", "0x0B": ")") + c.divisors + R"("})"),
             {});
        ASSERT_NE(ite_, nullptr);
        EXPECT_EQ(ite_->fanDivisor[0], c.fan0);
        EXPECT_EQ(ite_->fanDivisor[1], c.fan1);
        EXPECT_EQ(ite_->fanDivisor[2], c.fan2);
        EXPECT_EQ(Register(0x0B), std::strtol(c.divisors, nullptr, 16)) << "no ranging write";
        TearDown();
    }
}

TEST_F(IteMonitor, ChipRulesAndFanControl) {
    // IT8721 answering 0xFA at 0x50 is an IT8758; PWM 0 manual at 0x20, PWM 1 automatic on input 1.
    Load(IteChip("0x87", "0x21", R"("registers": {"0x58": "0x90", "0x5B": "0x12", "0x50": "0xFA", "0x20": "0x80", "0x21": "0x01", "0x22": "0x00",
                                                   "0x23": "0x40", "0x29": "0x7F", "0x2A": "0x85", "0x2B": "0x20",
                                                   "0x15": "0x20", "0x16": "0x81", "0x17": "0x80",
                                                   "0x0C": "0x10", "0x80": "0x00", "0x81": "0x00"})"),
         {});
    EXPECT_STREQ(ite_->GetName(), "ITE IT8758");
    ite_->Update(1);
    // Inputs 1 and 2 read 1 and 0: no sensor; input 0 is created but has no label.
    ASSERT_NE(ite_->voltages[0], nullptr);
    EXPECT_EQ(ite_->voltages[1], nullptr);
    EXPECT_EQ(ite_->voltages[2], nullptr);
    EXPECT_EQ(Names(SENSOR_VOLTAGE), (std::vector<std::string>{"VIN3"}));
    // Temperatures 0x7F and with bit 7 set create none.
    EXPECT_EQ(Names(SENSOR_TEMPERATURE), (std::vector<std::string>{"TMPIN2"}));
    // Fan 3 with count 0 is created and shows 0 rpm.
    ASSERT_NE(ite_->fans[3], nullptr);
    EXPECT_FLOAT_EQ(ite_->fans[3]->GetValue(), 0.0f);

    EXPECT_NEAR(ite_->pwms[0]->GetValue(), 0x20 * 100.0 / 128, 1e-4);
    EXPECT_EQ(ite_->pwms[1]->parameter, 1);
    struct Write {
        const char* what;
        int index;
        float percent;
        int reg, value;
    } writes[] = {{"100 %", 0, 100.0f, 0x15, 0x7F}, {"50 %", 1, 50.0f, 0x16, 0x40}, {"below 0", 2, -10.0f, 0x17, 0x00}};
    for (const Write& w : writes) {
        EXPECT_EQ(ite_->SetControlValue(w.index, SENSOR_FAN_PWM, w.percent), 1) << w.what;
        EXPECT_EQ(Register(w.reg), w.value) << w.what;
    }
    // Automatic again: PWM 0 was manual when created (input 0), PWM 1 goes back to its input 1.
    EXPECT_EQ(ite_->SetFanControlMode(0, SENSOR_FAN_PWM, FAN_CONTROL_AUTOMATIC), 1);
    EXPECT_EQ(Register(0x15), 0x80);
    EXPECT_EQ(ite_->SetFanControlMode(1, SENSOR_FAN_PWM, FAN_CONTROL_AUTOMATIC), 1);
    EXPECT_EQ(Register(0x16), 0x81);
    EXPECT_EQ(ite_->SetFanControlMode(1, SENSOR_FAN_PWM, FAN_CONTROL_MANUAL), 1);
    EXPECT_EQ(Register(0x16), 0x7F);
    // Nothing is written for another class, a missing sensor or an unknown mode: 0.
    EXPECT_EQ(ite_->SetControlValue(0, SENSOR_FAN, 50.0f), 0);
    EXPECT_EQ(ite_->SetControlValue(3, SENSOR_FAN_PWM, 50.0f), 0);
    EXPECT_EQ(ite_->SetFanControlMode(0, SENSOR_FAN_PWM, 3), 0);
    EXPECT_EQ(Register(0x15), 0x80);
    int mode = 0;
    EXPECT_EQ(ite_->GetFanControlMode(0, SENSOR_TEMPERATURE, &mode), 0);
}

TEST_F(IteMonitor, ChipsWithoutPwmAndTheirTemperatures) {
    for (const char* low : {"0x89", "0x95"}) {
        SCOPED_TRACE(low);
        Load(IteChip("0x86", low, R"("registers": {"0x58": "0x90", "0x5B": "0x12", "0x15": "0x20", "0x29": "0x20", "0x2C": "0x21", "0x2D": "0x22"})"),
             {});
        ite_->Update(1);
        EXPECT_EQ(ite_->pwms[0], nullptr);
        // The IT8689 reads six temperatures, the IT8695 three.
        EXPECT_EQ(ite_->temperatures[3] != nullptr, std::string(low) == "0x89");
        TearDown();
    }
}

// The resolution of each chip's 8-bit ADC as its maker's datasheet gives
// it, written by chip, not by the monitor's rows: 16 mV on the IT8705F
// generation (4.096 V full scale), 12 mV from the IT8721F on (3.06 V),
// 10.9 mV on the IT8732F, IT8637E, IT8655E and IT8665E, 11 mV on the IT8613E,
// IT8625E and IT8695E.
struct AdcCase {
    int chip;
    const char* name;
    double voltsPerCount;
    std::vector<int> unscaled;  // inputs the chip's default table shows as the pin reads them
};
const std::vector<int> kAllInputs = {0, 1, 2, 3, 4, 5, 6, 7, 8};
const std::vector<int> kClassicPins = {0, 1, 2, 8};          // VCORE, VIN1, +3.3V, VBAT
// The later chips under the classic table: only the inputs that name no
// rail, since their VBAT and standby inputs sit behind internal dividers
// that table does not undo.
const std::vector<int> kClassicRawPins = {0, 1};
const std::vector<int> kIT8721Pins = {2, 3, 4, 6, 7, 8};      // the rest sit behind board dividers
const AdcCase kAdcCases[] = {
    // chip   name            V/count  unscaled inputs
    {0x8603, "ITE IT8603", 0.012, kAllInputs},
    {0x8606, "ITE IT8606", 0.012, kAllInputs},
    {0x8607, "ITE IT8606", 0.012, kAllInputs},
    {0x8613, "ITE IT8625", 0.011, kAllInputs},
    {0x8625, "ITE IT8625", 0.011, kAllInputs},
    {0x8620, "ITE IT8620", 0.012, kAllInputs},
    {0x8623, "ITE IT8620", 0.012, kAllInputs},
    {0x8628, "ITE IT8620", 0.012, kAllInputs},
    {0x8637, "ITE IT8637", 0.0109, kAllInputs},
    {0x8638, "ITE IT8637", 0.0109, kAllInputs},
    {0x8655, "ITE IT8655", 0.0109, kAllInputs},
    {0x8665, "ITE IT8665", 0.0109, kAllInputs},
    {0x8686, "ITE IT8686", 0.012, kAllInputs},
    {0x8688, "ITE IT8688", 0.012, kAllInputs},
    {0x8689, "ITE IT8688", 0.012, kAllInputs},
    {0x8695, "ITE IT8695", 0.011, kAllInputs},
    {0x8721, "ITE IT8721", 0.012, kIT8721Pins},
    {0x8728, "ITE IT8728", 0.012, kAllInputs},
    {0x8732, "ITE IT8732", 0.0109, kClassicRawPins},
    {0x8733, "ITE IT8732", 0.0109, kClassicRawPins},
    {0x8738, "ITE IT8732", 0.0109, kClassicRawPins},
    {0x8739, "ITE IT8732", 0.0109, kClassicRawPins},
    {0x8771, "ITE IT8772", 0.012, kClassicRawPins},
    {0x8772, "ITE IT8772", 0.012, kClassicRawPins},
    {0x8712, "ITE IT87", 0.016, kClassicPins},
    {0x8705, "ITE IT87", 0.016, kClassicPins},
};

// Inputs 0-7 and VBAT (0x20-0x28) at counts a board could show.
constexpr int kCounts[9] = {0x64, 0x7D, 0x96, 0xAF, 0xC8, 0x4B, 0x32, 0x8A, 0x7E};
using simtest::ProfileHex;
std::string CountRegisters() {
    std::string out = R"("0x58": "0x90", "0x5B": "0x12")";
    for (int n = 0; n < 9; ++n) out += ", \"" + ProfileHex(0x20 + n) + "\": \"" + ProfileHex(kCounts[n]) + "\"";
    return out;
}

TEST_F(IteMonitor, EveryChipRowReadsItsDatasheetResolution) {
    for (const AdcCase& c : kAdcCases) {
        SCOPED_TRACE(ProfileHex(c.chip));
        Load(IteChip(ProfileHex(c.chip >> 8), ProfileHex(c.chip & 0xFF), R"("registers": {)" + CountRegisters() + "}"), {});
        EXPECT_STREQ(ite_->GetName(), c.name);
        ite_->Update(1);
        for (int n : c.unscaled) {
            ASSERT_NE(ite_->voltages[n], nullptr) << n;
            EXPECT_NEAR(ite_->voltages[n]->GetValue(), kCounts[n] * c.voltsPerCount, 1e-4) << "input " << n;
        }
        TearDown();
    }
}

// The IT8688E measures 3VSB on input 7 and the battery on input 8 through
// internal dividers of two; the board table that names those rails
// (board 0x3D6F72A0) must double them back.
TEST_F(IteMonitor, BoardTableUndoesTheInternalDividers) {
    Load(IteChip("0x86", "0x88", R"("registers": {)" + CountRegisters() + "}"), {}, "", 0x3D6F72A0u);
    ite_->Update(1);
    CSensor* standby = monitortest::SensorNamed(ite_, "+3.3V");
    CSensor* battery = monitortest::SensorNamed(ite_, "VBAT");
    ASSERT_NE(standby, nullptr);
    ASSERT_NE(battery, nullptr);
    EXPECT_NEAR(standby->GetValue(), kCounts[7] * 0.012 * 2, 1e-4);  // 3.31 V
    EXPECT_NEAR(battery->GetValue(), kCounts[8] * 0.012 * 2, 1e-4);  // 3.02 V
    EXPECT_NEAR(monitortest::SensorNamed(ite_, "CPU VCORE")->GetValue(), kCounts[0] * 0.012, 1e-4);
}

TEST(IteNoise, LevelsByVoltage) {
    struct Case {
        float x;
        int level;
    } cases[] = {{0.0f, 0}, {0.099f, 0}, {0.1f, 30}, {0.28f, 33}, {0.5f, 62}, {1.72f, 89}, {1.73f, 90}, {3.0f, 90}};
    for (const Case& c : cases) EXPECT_EQ(ITE_IT87_HardwareMonitor::NoiseLevel(c.x), c.level) << c.x;
}

}  // namespace
