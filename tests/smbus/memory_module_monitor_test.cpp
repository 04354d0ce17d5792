// Memory-module temperatures: the AMBs of an FB-DIMM chipset in its window
// (a 5000-series memory controller at 0:16.0 behind a four- or two-channel
// host bridge), and the thermal sensor of a DDR4 RDIMM of the public SPD
// images found by the SPD scan.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/spd_interface.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/memory_module_monitor.h"
#include "tests/smbus/bench.h"
#include "tests/support/monitor_sensors.h"
#include "tests/support/sim_machine.h"

namespace {

constexpr uint32_t kAmbBase = 0xFE000000u;

// The 128-KiB AMB window: all ones where no AMB answers; an AMB is its id
// dword and its temperature byte at 0x385.
struct Amb {
    int channel, dimm;
    uint8_t halfDegrees;
};
std::string AmbWindow(const std::vector<Amb>& ambs) {
    std::string w(0x20000, '\xFF');
    for (const Amb& a : ambs) {
        const size_t at = size_t(a.channel) * 0x8000 + size_t(a.dimm) * 0x800;
        w[at] = 0x86, w[at + 1] = 0x80, w[at + 2] = 0x01, w[at + 3] = 0x00;
        w[at + 0x385] = static_cast<char>(a.halfDegrees);
    }
    return w;
}

class FBDIMMMonitors : public ::testing::Test {
protected:
    void Start(uint32_t hostBridge, const std::vector<Amb>& ambs, uint32_t enabled = 1) {
        monitors_.reset();
        sim_.reset();
        const std::string lspci = smbustest::Lspci({
            {"00:00.0", 0x8086 | hostBridge << 16, 0x06000000, {}},
            {"00:10.0", 0x8086 | 0x25F0u << 16, 0x06000000, {{0x48, kAmbBase | 0x1}, {0x4C, 0}, {0x50, enabled}}},
        });
        sim_ = std::make_unique<simtest::SimMachine>(
            R"({"memory": {"regions": [{"base": "0xFE000000", "file": "amb.bin"}]}})",
            std::map<std::string, std::string>{{"lspci.txt", lspci}, {"amb.bin", AmbWindow(ambs)}});
        ASSERT_TRUE(sim_->Loaded()) << sim_->Error();
        ASSERT_TRUE(sim_->StartDriver()) << sim_->Error();
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        ASSERT_TRUE(root->CreatePCIInterface());
        root->GetPCIInterface()->ScanBus();
        monitors_ = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
    }
    // A module device of the SPD scan with an FB-DDR2 record of that index.
    CMemoryModule* AddModule(int index) {
        auto* record = new CModuleInfo();
        record->index = index;
        record->memoryType = MEMORY_FB_DDR2;
        records_.emplace_back(record);
        auto* module = new CMemoryModule("FB-DIMM module");
        module->spdRecord = record;
        ZARVOSDK::GetInstance()->AddDevice(module);
        return module;
    }
    std::vector<CMemoryModuleHardwareMonitor*> Monitors() {
        std::vector<CMemoryModuleHardwareMonitor*> out;
        CTListIterator<CHardwareMonitor> it(monitors_->monitors);
        for (CHardwareMonitor* m = it.First(); m; m = it.Next()) {
            EXPECT_EQ(m->GetType(), MONITOR_MEMORY);
            out.push_back(static_cast<CMemoryModuleHardwareMonitor*>(m));
        }
        return out;
    }
    void TearDown() override {
        monitors_.reset();
        sim_.reset();
        records_.clear();
    }

    std::unique_ptr<simtest::SimMachine> sim_;
    std::unique_ptr<CHardwareMonitorInterface> monitors_;
    std::vector<std::unique_ptr<CModuleInfo>> records_;
};

// A 5000P (0x25D8, four channels): channel 1 DIMM 2 reads 0x5A half
// degrees at 0x9000 + 0x385; its sensor becomes the module's of record 1.
TEST_F(FBDIMMMonitors, AmbTemperaturesAndTheirModules) {
    Start(0x25D8, {{0, 0, 0x50}, {1, 2, 0x5A}, {3, 3, 0x60}});
    CMemoryModule* first = AddModule(0);
    CMemoryModule* second = AddModule(1);
    EXPECT_EQ(monitors_->CreateMemoryModuleMonitors(), 1);
    auto ms = Monitors();
    ASSERT_EQ(ms.size(), 3u);
    for (CMemoryModuleHardwareMonitor* m : ms) {
        EXPECT_STREQ(m->GetName(), "FB-DIMM");
        EXPECT_EQ(m->Init(), 1);
        EXPECT_EQ(m->Update(1), 1);
        EXPECT_EQ(m->Init(), 1) << "a second Init makes nothing";
        EXPECT_EQ(m->sensors->GetCount(), 1);
    }
    EXPECT_EQ(ms[1]->channel, 1);
    EXPECT_EQ(ms[1]->dimm, 2);
    ASSERT_NE(ms[1]->sensor, nullptr);
    EXPECT_STREQ(ms[1]->sensor->GetName(), "core");
    EXPECT_EQ(ms[1]->sensor->raw, 0x5A);
    EXPECT_FLOAT_EQ(ms[1]->sensor->GetValue(), 45.0f);
    EXPECT_FLOAT_EQ(ms[0]->sensor->GetValue(), 40.0f);
    EXPECT_EQ(first->temperatureSensor, ms[0]->sensor);
    EXPECT_EQ(second->temperatureSensor, ms[1]->sensor);
    // Channel 3 has no FB-DDR2 module of that index: the sensor stays the monitor's.
    EXPECT_FLOAT_EQ(ms[2]->sensor->GetValue(), 48.0f);
}

TEST_F(FBDIMMMonitors, TwoChannelBridgesAndDisabledWindows) {
    // A 5000V (0x25D0) has two channels: the AMB on channel 2 is not looked at.
    Start(0x25D0, {{0, 1, 0x50}, {2, 0, 0x5A}});
    EXPECT_EQ(monitors_->CreateMemoryModuleMonitors(), 1);
    ASSERT_EQ(Monitors().size(), 1u);
    EXPECT_EQ(Monitors()[0]->dimm, 1);
    // Register 0x50 clear: no window, no monitor.
    Start(0x25D8, {{0, 0, 0x50}}, 0);
    EXPECT_EQ(monitors_->CreateMemoryModuleMonitors(), 0);
}

// The AMB offsets stay inside the window: a monitor made for a position
// beyond it reads nothing.
TEST_F(FBDIMMMonitors, PositionsOutsideTheWindowReadNothing) {
    Start(0x25D8, {{0, 0, 0x50}});
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CIOSpace* window = root->FindIOSpace(0, static_cast<int>(kAmbBase), IOSPACE_MEMORY);
    if (!window) {
        monitors_->CreateMemoryModuleMonitors();
        window = root->FindIOSpace(0, static_cast<int>(kAmbBase), IOSPACE_MEMORY);
    }
    ASSERT_NE(window, nullptr);
    for (auto [channel, dimm] : {std::pair{4, 0}, std::pair{0, 16}, std::pair{-1, 0}}) {
        CMemoryModuleHardwareMonitor m("FB-DIMM", window, channel, dimm);
        EXPECT_EQ(m.Init(), 1);
        EXPECT_EQ(m.ReadSensors(), 1);
        EXPECT_LT(m.sensor->GetValue(), -1e30);
    }
    // The DIMM form reads nothing.
    CMemoryModuleHardwareMonitor dimm("DIMM", nullptr, 0, 0);
    EXPECT_EQ(dimm.ReadSensors(), 0);
}

// A DDR4 RDIMM that declares a thermal sensor: the scan's sensor, listed by
// one "DIMM" monitor, read by the scan.
TEST(DIMMMonitor, RdimmThermalSensor) {
    smbustest::Bench bench({{0x50, simtest::FromFile(simtest::TestData("spd/memtest86plus_DDR4-M393A1G40EB1-CPB.bin"))}}, "",
                           R"({"smbus": {"temperature": 41.25}})");
    ASSERT_TRUE(bench.Ready()) << bench.Error();
    CSPDInterface spd;
    ASSERT_EQ(spd.Scan(nullptr), 1);
    {
        CHardwareMonitorInterface monitors(0, 0, 0);
        EXPECT_EQ(monitors.CreateMemoryModuleMonitors(), 1);
        ASSERT_EQ(monitors.monitors->GetCount(), 1);
        CHardwareMonitor* m = monitors.monitors->GetHead()->GetElement();
        EXPECT_STREQ(m->GetName(), "DIMM");
        EXPECT_EQ(m->Init(), 1);
        EXPECT_EQ(m->sensors->GetCount(), 1);
        CSensor* s = monitortest::SensorNamed(m, "core");
        ASSERT_NE(s, nullptr);
        EXPECT_FLOAT_EQ(s->GetValue(), 41.25f);
        EXPECT_EQ(s, spd.moduleDevices->GetHead()->GetElement()->temperatureSensor);
    }
}

}  // namespace
