// The NCT6797's own SMBus master: the scan's last step on the two boards
// that wire monitor chips behind it (base from logical device 0x0B's
// CR62/CR63 of the super-I/O found at 0x2E), the monitors read through the
// master, and the polls of a master that is not ready, does not finish or
// gets no answer.
#include <gtest/gtest.h>

#include <string>

#include "platform/machine/sim/smbus_monitors.h"
#include "platform/machine/sim/superio.h"
#include "sdk/bus/smbus_engines.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/smbus/bench.h"
#include "tests/support/monitor_sensors.h"

namespace {

constexpr uint32_t kBothSlavesBoard = 0xDDF0F110u, kOneSlaveBoard = 0x8D226229u;

// An NCT6796D at 0x2E with logical device 5 selected, its master at 0x0A40
// in front of two NCT6797 monitor faces at 0x50 and 0x54; the main SMBus
// carries one unrelated slave.
std::string Machine(const std::string& master = "") {
    return R"({"smbus": {"slaves": [{"address": "0x77"}]},
        "superio": [{"port": "0x2E", "key": "winbond", "globals": {"0x07": "0x05", "0x20": "0xD4", "0x21": "0x2B"},
          "devices": {"0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x90", "0x62": "0x0A", "0x63": "0x40"}},
          "monitors": [{"device": "0x0B", "shape": "smbus_master", "base_registers": ["0x62", "0x63"],
                        "base_mask": "0xFFFF", )" +
           master + R"("slaves": [
            {"address": "0x50", "registers": {"0x01": "0x2D", "0x02": "0x7F", "0x03": "0x30", "0x10": "0x20", "0x13": "0x40"}},
            {"address": "0x54", "registers": {"0x01": "0x28"}}]}]}]})";
}

class NCT6797Master : public ::testing::Test {
protected:
    void Start(uint32_t boardKey, const std::string& master = "") {
        monitors_.reset();
        bench_.reset();
        bench_ = std::make_unique<smbustest::Bench>(std::map<int, std::string>{}, "", Machine(master));
        ASSERT_TRUE(bench_->Ready()) << bench_->Error();
        auto* board = new CMainboard("board");
        board->boardHash = static_cast<int>(boardKey);
        ZARVOSDK::GetInstance()->SetMainboard(board);
        monitors_ = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
        monitors_->ScanSuperIO();
        SuperIo()->TakeProblems();
        found_ = monitors_->ScanSMBusMonitors();
    }
    machine::sim::SuperIoChip* SuperIo() {
        auto* ports = dynamic_cast<machine::sim::SimPortSpace*>(bench_->Machine().ports.get());
        return dynamic_cast<machine::sim::SuperIoChip*>(ports->ChipAt(0x2E));
    }
    machine::sim::Nct6797SmbusMaster* Master() {
        return dynamic_cast<machine::sim::Nct6797SmbusMaster*>(SuperIo()->Model(0x0B));
    }
    Nuvoton_6797_SMBusRegisterSpace* Space() {
        CTListIterator<CRegisterSpace> it(ZARVOSDK::GetInstance()->GetRegisterSpaces());
        for (CRegisterSpace* s = it.First(); s; s = it.Next())
            if (auto* n = dynamic_cast<Nuvoton_6797_SMBusRegisterSpace*>(s)) return n;
        return nullptr;
    }
    void TearDown() override {
        monitors_.reset();
        bench_.reset();
    }

    std::unique_ptr<smbustest::Bench> bench_;
    std::unique_ptr<CHardwareMonitorInterface> monitors_;
    int found_ = -1;
};

TEST_F(NCT6797Master, MonitorsBehindTheMaster) {
    Start(kBothSlavesBoard);
    EXPECT_EQ(found_, 2);
    ASSERT_EQ(monitors_->monitors->GetCount(), 2);
    // Register 7 put back, the configuration mode left.
    EXPECT_TRUE(SuperIo()->TakeProblems().empty());
    EXPECT_EQ(SuperIo()->Global(0x07), 0x05);
    ASSERT_NE(Space(), nullptr);
    EXPECT_EQ(Space()->GetControllerId(), 0x5CA300D4u);
    EXPECT_EQ(Space()->GetBase(), 0x0A40);

    CHardwareMonitor* first = monitors_->monitors->GetHead()->GetElement();
    CHardwareMonitor* second = monitors_->monitors->GetHead()->GetNext()->GetElement();
    EXPECT_EQ(uint32_t(first->monitorId), 0x5CA300C1u);
    EXPECT_STREQ(first->GetName(), "Hardware monitor ID=0x5CA300C1");
    EXPECT_EQ(first->space, Space());
    for (CHardwareMonitor* m : {first, second}) {
        EXPECT_EQ(m->Init(), 1);
        EXPECT_EQ(m->Update(1), 1);
    }
    // 0x50: temperatures 0x2D and 0x30 (0x02 = 0x7F is open), one fan whose
    // count (0x20 << 5 | 0x40 >> 3) is the speed.
    EXPECT_FLOAT_EQ(monitortest::SensorNamed(first, "TMPIN0")->GetValue(), 45);
    EXPECT_EQ(monitortest::SensorNamed(first, "TMPIN1"), nullptr);
    EXPECT_FLOAT_EQ(monitortest::SensorNamed(first, "TMPIN2")->GetValue(), 48);
    EXPECT_FLOAT_EQ(monitortest::SensorNamed(first, "FANIN0")->GetValue(), 0x408);
    EXPECT_EQ(monitortest::SensorCount(first, SENSOR_FAN), 1);
    EXPECT_FLOAT_EQ(monitortest::SensorNamed(second, "TMPIN0")->GetValue(), 40);

    // The other board has the chip at 0x54 only.
    Start(kOneSlaveBoard);
    EXPECT_EQ(found_, 1);
    ASSERT_EQ(monitors_->monitors->GetCount(), 1);
    EXPECT_NE(monitors_->monitors->GetHead()->GetElement()->request, nullptr);
    // Any other board leaves the master alone.
    Start(0x12345678u);
    EXPECT_EQ(found_, 0);
    EXPECT_EQ(Space(), nullptr);
    EXPECT_EQ(Master()->stateReads, 0);
}

TEST_F(NCT6797Master, PollsOfTheMaster) {
    struct Case {
        const char* what;
        const char* master;
        uint8_t slave;
        bool ok;
        int stateReads, statusReads;
    } cases[] = {
        {"ready at once", "", 0x50, true, 1, 1},
        {"ready after three busy reads", R"("master_ready": 3, "master_done": 2, )", 0x50, true, 4, 3},
        {"never ready: 500 polls after the first read", R"("master_ready": "never", )", 0x50, false, 501, 0},
        {"never done", R"("master_done": "never", )", 0x50, false, 1, 501},
        {"no slave answers", "", 0x51, false, 1, 501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(kOneSlaveBoard, c.master);
        ASSERT_NE(Space(), nullptr);
        machine::sim::Nct6797SmbusMaster* master = Master();
        ASSERT_NE(master, nullptr);
        master->stateReads = master->statusReads = 0;
        uint8_t b = 0x11;
        EXPECT_EQ(Space()->ReadByte(c.slave, 0x01, &b), c.ok ? 1 : 0);
        EXPECT_EQ(b, c.ok ? 0x2D : 0x11);
        EXPECT_EQ(master->stateReads, c.stateReads);
        EXPECT_EQ(master->statusReads, c.statusReads);
    }
}

TEST_F(NCT6797Master, OnlyByteReads) {
    Start(kOneSlaveBoard);
    ASSERT_NE(Space(), nullptr);
    uint8_t lo = 0, hi = 0, block[32] = {};
    EXPECT_EQ(Space()->ReadWord(0x50, 0x01, &lo, &hi), 0);
    EXPECT_EQ(Space()->WriteByte(0x50, 0x01, 0x12), 0);
    EXPECT_EQ(Space()->ReadBlock(0x50, 0x01, block), -1);
    EXPECT_EQ(Master()->transactions, 0);
}

}  // namespace
