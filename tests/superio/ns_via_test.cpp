// The super-I/O monitors of National Semiconductor and VIA: the PC87366's
// fan, voltage and temperature blocks (logical devices 9, 0x0D and 0x0E,
// each banked by its register at +9) laid out as the datasheet gives them,
// and the VT1211, which is recognised and read as having no sensors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "platform/machine/sim/superio.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/superio.h"
#include "tests/support/monitor_sensors.h"
#include "tests/support/sim_machine.h"

namespace {

class NSVIAMonitors : public ::testing::Test {
protected:
    // The chips, the super-I/O scan and the probes behind every record; the
    // first monitor after Init and one pass.
    CHardwareMonitor* Start(const std::string& superio) {
        monitors_.reset();
        sim_.reset();
        sim_ = std::make_unique<simtest::SimMachine>(R"({"superio": )" + superio + "}");
        EXPECT_TRUE(sim_->Loaded()) << sim_->Error();
        if (!sim_->Loaded() || !sim_->StartDriver()) return nullptr;
        auto* board = new CMainboard("board");
        board->boardHash = 0x12345678;
        ZARVOSDK::GetInstance()->SetMainboard(board);
        monitors_ = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
        monitors_->ScanSuperIO();
        CTListIterator<CDevice> it(ZARVOSDK::GetInstance()->GetDevices());
        for (CDevice* d = it.First(); d; d = it.Next())
            if (d->GetType() == DEVICE_LPCIO) monitors_->ProbeSuperIOMonitors(d);
        if (!monitors_->monitors->GetHead()) return nullptr;
        CHardwareMonitor* m = monitors_->monitors->GetHead()->GetElement();
        EXPECT_EQ(m->Init(), 1);
        EXPECT_EQ(m->Update(1), 1);
        return m;
    }
    machine::sim::SuperIoChip* Chip() {
        auto* ports = dynamic_cast<machine::sim::SimPortSpace*>(sim_->Machine().ports.get());
        return ports ? dynamic_cast<machine::sim::SuperIoChip*>(ports->ChipAt(0x2E)) : nullptr;
    }
    static CSensor* Named(CHardwareMonitor* m, const char* name) { return monitortest::SensorNamed(m, name); }
    void TearDown() override {
        monitors_.reset();
        sim_.reset();
    }

    std::unique_ptr<simtest::SimMachine> sim_;
    std::unique_ptr<CHardwareMonitorInterface> monitors_;
};

// Fan block at 0xE00, not banked (count at 7 + 3k, control with the divisor
// exponent in bits 5-6 at 8 + 3k), voltage block at 0xE10 and temperature block at
// 0xE20, one bank per channel with its reading at 0x0B.
constexpr char kPC87366[] = R"([{"port": "0x2E", "key": "none",
    "globals": {"0x20": "0xE9", "0x27": "0x09", "0x07": "0x03"},
    "devices": {"0x09": {"0x30": 1, "0x60": "0x0E", "0x61": "0x00"},
                "0x0D": {"0x30": 1, "0x60": "0x0E", "0x61": "0x10"},
                "0x0E": {"0x30": 1, "0x60": "0x0E", "0x61": "0x20"}},
    "monitors": [
      {"device": "0x09", "shape": "block", "default": "0x00",
       "registers": {"0x07": "0x60", "0x08": "0x20", "0x0A": "0x30", "0x0B": "0x40", "0x0D": "0xFF", "0x0E": "0x00"}},
      {"device": "0x0D", "shape": "banked", "default": "0x00",
       "banks": {"0": {"0x0B": "0x80"}, "1": {"0x0B": "0x90"}, "2": {"0x0B": "0xA0"}, "3": {"0x0B": "0xD0"},
                 "4": {"0x0B": "0x7F"}, "5": {"0x0B": "0xFF"}, "6": {"0x0B": "0x50"}, "7": {"0x0B": "0xA4"},
                 "8": {"0x0B": "0x8C"}, "9": {"0x0B": "0xFE"}, "10": {"0x0B": "0x44"}}},
      {"device": "0x0E", "shape": "banked", "default": "0x00",
       "banks": {"0": {"0x0B": "0x2A"}, "1": {"0x0B": "0x7F"}, "2": {"0x0B": "0xE0"}}}]}])";

TEST_F(NSVIAMonitors, PC87366ReadsItsThreeBlocks) {
    CHardwareMonitor* m = Start(kPC87366);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "NS PC87366");
    EXPECT_EQ(uint32_t(m->monitorId), 0xFF0200E9u);
    EXPECT_EQ(m->request, nullptr);

    // Volts at the pin: byte x 3.0257502 / 256, then the table's scaling.
    const double v = 3.025750160217285 / 256;
    struct Reading {
        const char* name;
        double value;  // NAN: no sensor
    } readings[] = {
        {"VIN0", 0x80 * v},
        {"-12V", 0x90 * v * 16 - 52.5},
        {"+12V", 0xA0 * v * 6},
        {"+5V", 0xD0 * v * 2},
        {"+1.5V", NAN},  // 0x7F
        {"+1.8V", NAN},  // 0xFF
        {"CPU VID", 0x50 * v},
        {"3VSB", 0xA4 * v * 2},  // channel 7: the standby supply, halved
        {"+3.3V", 0x8C * v * 2},
        {"VBAT", 0xFE * v},  // channel 9: a 3.0 V cell, at the pin (not 6.0 V)
        {"VIN10", 0x44 * v * 2},
        {"Remote 1", 42},
        {"Remote 2", NAN},  // 0x7F: an open diode
        {"Local", -32},
        // 480000 / (count x divisor): divisors 2 (0x20), 4 (0x40), 1 (0x00).
        {"FANIN0", 480000.0 / (0x60 * 2)},
        {"FANIN1", 480000.0 / (0x30 * 4)},
        {"FANIN2", 480000.0 / (0xFF * 1)},
    };
    for (const Reading& r : readings) {
        SCOPED_TRACE(r.name);
        CSensor* s = Named(m, r.name);
        if (std::isnan(r.value)) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_NEAR(s->GetValue(), r.value, 1e-4);
    }

    // Bank 10 stays selected after the pass: its input then reads 0x7F, an
    // unconnected input, and keeps its reading.
    ASSERT_NE(Chip(), nullptr);
    machine::sim::MonitorRegisters* volts = Chip()->Monitor(0x0D);
    ASSERT_NE(volts, nullptr);
    volts->Write(0x0B, 0x7F);
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_NEAR(Named(m, "VIN10")->GetValue(), 0x44 * v * 2, 1e-4);
    EXPECT_EQ(Named(m, "VIN10")->raw, 0x44);
}

TEST_F(NSVIAMonitors, PC87366WithoutItsVoltageBlock) {
    std::string chip = kPC87366;
    const std::string on = R"("0x0D": {"0x30": 1,)";
    chip.replace(chip.find(on), on.size(), R"("0x0D": {"0x30": 0,)");
    CHardwareMonitor* m = Start(chip);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->voltageSensors, nullptr);
    EXPECT_NE(Named(m, "Local"), nullptr);
    EXPECT_NE(Named(m, "FANIN0"), nullptr);
}

TEST_F(NSVIAMonitors, VT1211IsNamedWithoutSensors) {
    CHardwareMonitor* m = Start(R"([{"port": "0x2E", "key": "winbond",
        "globals": {"0x20": "0x3C", "0x21": "0x01", "0x07": "0x03"},
        "devices": {"0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}},
        "monitors": [{"device": "0x0B", "registers": {"0x3E": "0x4D", "0x20": "0x80", "0x21": "0x90"}}]}])");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "VIA VT1211");
    EXPECT_EQ(uint32_t(m->monitorId), 0x11061211u);
    EXPECT_EQ(m->sensors, nullptr);
}

}  // namespace
