// The hardware monitor of the VIA 686A/B south bridge, behind the bridge's
// power-management function (1106:3057; the later 1106:3086 alike): the
// block's base from dword 0x70, the enable bit of 0x74 switched on with its
// wait, the public register dump of an MSI K7T Turbo read through the block,
// and the thermistor table's edges.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/sim/chips.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/special_regspaces.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/ns_via.h"
#include "tests/smbus/bench.h"
#include "tests/support/pci_machine.h"
#include "tests/support/monitor_sensors.h"
#include "tests/support/sim_machine.h"

namespace {

using machine::sim::SimPortSpace;

constexpr uint16_t kBase = 0xE800;

struct Bridge {
    uint32_t id = 0x30571106;
    uint32_t dword70 = kBase | 1;  // bit 0: the I/O space indicator
    uint32_t dword74 = 0;
    bool keepOff = false;  // the firmware keeps the enable bit clear
    uint32_t boardHash = 0x12345678u;
    std::string registers = "";  // block registers over the dump's, JSON members
};

class VIA686 : public ::testing::Test {
protected:
    // The bridge at 00:07.4 with the dump's block behind it, then the creator.
    int Create(const Bridge& b) {
        monitors_.reset();
        machine_.reset();
        // The south bridge's ISA function 0 (multi-function), the monitor's function 4.
        const std::string lspci = smbustest::Lspci({{"00:07.0", 0x06861106, 0x06010040, {}, 0x80},
                                                    {"00:07.4", b.id, 0x06800040, {{0x70, b.dword70}, {0x74, b.dword74}}}});
        const std::string pci =
            b.keepOff ? R"(, "pci": {"fixed_bits": [{"function": "00:07.4", "register": "0x74", "mask": "0x01"}]})" : "";
        machine_ = std::make_unique<simtest::SimMachine>(
            R"({"via686_hwm": [{"function": "00:07.4", "grid": ")" + simtest::TestData("hwmon/via686a-i2c-1.dump") +
                R"(", "registers": {)" + b.registers + "}}]" + pci + "}",
            std::map<std::string, std::string>{{"lspci.txt", lspci}});
        EXPECT_TRUE(machine_->Loaded()) << machine_->Error();
        if (!machine_->Loaded() || !machine_->StartDriver()) return -1;
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        EXPECT_NE(root->CreatePCIInterface(), 0);
        EXPECT_GT(root->GetPCIInterface()->ScanBus(), 0);
        auto* board = new CMainboard("board");
        board->boardHash = static_cast<int>(b.boardHash);
        ZARVOSDK::GetInstance()->SetMainboard(board);
        ports_ = dynamic_cast<SimPortSpace*>(machine_->Machine().ports.get());
        monitors_ = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
        start_ = machine::Current().clock->NowNs();
        return monitors_->CreateVIA686Monitor();
    }
    uint32_t Dword74() {
        uint32_t v = 0;
        machine_->Machine().pci->ReadConfig(machine::PciAddress{0, 0, 7, 4}, 0x74, &v, sizeof v);
        return v;
    }
    CHardwareMonitor* Monitor() {
        return monitors_->monitors->GetHead() ? monitors_->monitors->GetHead()->GetElement() : nullptr;
    }
    static CSensor* Named(CHardwareMonitor* m, const char* name) { return monitortest::SensorNamed(m, name); }
    void TearDown() override {
        monitors_.reset();
        machine_.reset();
    }

    std::unique_ptr<simtest::SimMachine> machine_;
    std::unique_ptr<CHardwareMonitorInterface> monitors_;
    SimPortSpace* ports_ = nullptr;
    uint64_t start_ = 0;
};

TEST_F(VIA686, DumpReadThroughTheSwitchedOnBlock) {
    ASSERT_EQ(Create({}), 1);
    // Switched on, after the block's 20 ms.
    EXPECT_EQ(Dword74() & 1, 1u);
    EXPECT_GE(machine::Current().clock->NowNs() - start_, 20'000'000u);
    CHardwareMonitor* m = Monitor();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "VIA 686A/B");
    EXPECT_EQ(uint32_t(m->monitorId), 0x11060686u);
    ASSERT_NE(m->space, nullptr);
    EXPECT_EQ(m->space->GetType(), REGSPACE_VIA_686AB_HWM);
    EXPECT_EQ(m->space->GetBase(), kBase);
    EXPECT_EQ(m->request, nullptr);
    EXPECT_EQ(m->owner, ZARVOSDK::GetInstance()->GetMainboard());

    ports_->SetLogging(true);
    EXPECT_EQ(m->Init(), 1);
    EXPECT_EQ(m->Update(1), 1);
    // Every register read is preceded by the start-monitoring write of 1 to 0x40.
    bool started = false;
    int reads = 0;
    for (const auto& a : ports_->TakeLog()) {
        if (a.port < kBase || a.port >= kBase + 0x80) continue;
        if (a.write) {
            EXPECT_EQ(a.port, kBase + 0x40);
            EXPECT_EQ(a.value, 1u);
            started = true;
        } else if (a.port != kBase + 0x40) {
            EXPECT_TRUE(started) << std::hex << a.port;
            started = false;
            ++reads;
        }
    }
    EXPECT_GT(reads, 0);

    // 0x20 = 0xD8 (low bits 0): table entry 216; 0x21 = 0x96 with 3 from
    // 0x49 = 0x35: three quarters between entries 150 and 151; 0x1F = 0x81.
    EXPECT_NEAR(Named(m, "TMPIN0")->GetValue(), 74.9, 1e-4);
    EXPECT_NEAR(Named(m, "TMPIN1")->GetValue(), 33.775, 1e-4);
    EXPECT_NEAR(Named(m, "TMPIN2")->GetValue(), 24.1, 1e-4);
    // The chip's transfer, (25 x byte + 133) mV over the input's factor
    // (2.1024, 2.1024, 1.5737, 1.0108, 0.41714): 0x91 = 145 gives 3758 /
    // 2102.4 = 1.7875 V, 0x14 633 / 2102.4, 0xCE 5283 / 1573.7, 0xC2 4983 /
    // 1010.8 and 0xC6 5083 / 417.14.
    const struct {
        const char* name;
        double volts;
    } inputs[] = {{"CPU VCore", 1.7875}, {"AUX", 0.3011}, {"+3.3V", 3.3571}, {"+5V", 4.9298}, {"+12V", 12.1854}};
    for (const auto& in : inputs) {
        CSensor* s = Named(m, in.name);
        ASSERT_NE(s, nullptr) << in.name;
        EXPECT_NEAR(s->GetValue(), in.volts, 1e-4) << in.name;
    }
    // 0x47 = 0x50: divisor 2 on both fans; fan 0 counts 0x9E, fan 1 0.
    EXPECT_NEAR(Named(m, "FANIN0")->GetValue(), 1350000.0 / (0x9E * 2), 0.05);
    EXPECT_FLOAT_EQ(Named(m, "FANIN1")->GetValue(), 0.0f);
    EXPECT_EQ(static_cast<CFanSensor*>(Named(m, "FANIN1"))->divisor, 2);
}

TEST_F(VIA686, BridgesThatGiveNoMonitor) {
    struct Case {
        const char* what;
        Bridge bridge;
        uint32_t dword74;  // afterwards
    } cases[] = {
        {"686A/B without a base: not switched on", {0x30571106, 1, 0}, 0},
        {"the enable bit stays clear", {0x30571106, kBase | 1, 0, true}, 0},
        {"a board whose firmware drives the block", {0x30571106, kBase | 1, 0, false, 0x00B8D4C2u}, 0},
        {"the later bridge without a base: switched on, then skipped", {0x30861106, 1, 0}, 1},
        {"another VIA function", {0x30581106, kBase | 1, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Create(c.bridge), 0);
        EXPECT_EQ(monitors_->monitors->GetCount(), 0);
        EXPECT_EQ(Dword74() & 1, c.dword74);
    }
    // Already switched on: nothing is written, the later bridge works too.
    Bridge on;
    on.id = 0x30861106;
    on.dword74 = 1;
    EXPECT_EQ(Create(on), 1);
    ASSERT_NE(Monitor(), nullptr);
    EXPECT_EQ(Monitor()->Init(), 1);
    EXPECT_EQ(Monitor()->Update(1), 1);
    EXPECT_NEAR(Named(Monitor(), "TMPIN0")->GetValue(), 74.9, 1e-4);
}

// A block that stops answering (its port reads fail) leaves the readings.
TEST_F(VIA686, FailedPortReadsLeaveTheSensors) {
    ASSERT_EQ(Create({}), 1);
    CHardwareMonitor* m = Monitor();
    ASSERT_EQ(m->Init(), 1);
    ASSERT_EQ(m->Update(1), 1);
    CIOSpace* window = m->space->GetParent();
    ASSERT_NE(window, nullptr);
    // Without its port window every read of the block fails.
    m->space->parent = nullptr;
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_NEAR(Named(m, "TMPIN0")->GetValue(), 74.9, 1e-4);
    EXPECT_NEAR(Named(m, "FANIN0")->GetValue(), 1350000.0 / (0x9E * 2), 0.05);
    m->space->parent = window;
}

// A divisor field of 0 is divisor 1 (bits 4-5 for fan 0, 6-7 for fan 1).
TEST_F(VIA686, DivisorFields) {
    Bridge b;
    b.registers = R"("0x47": "0xC0")";
    ASSERT_EQ(Create(b), 1);
    CHardwareMonitor* m = Monitor();
    ASSERT_EQ(m->Init(), 1);
    ASSERT_EQ(m->Update(1), 1);
    EXPECT_EQ(static_cast<CFanSensor*>(Named(m, "FANIN0"))->divisor, 1);
    EXPECT_EQ(static_cast<CFanSensor*>(Named(m, "FANIN1"))->divisor, 8);
    EXPECT_NEAR(Named(m, "FANIN0")->GetValue(), 1350000.0 / 0x9E, 0.05);
}

// On this PC: a 686A/B is read when there is one; without one nothing is
// created.
TEST(VIA686Host, ThisPC) {
    pcitest::HostPciScan host;
    if (!host.Ready()) GTEST_SKIP() << host.Error();
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    ASSERT_NE(pci, nullptr);
    const bool bridge = pci->FindDevicesByID(0x1106, 0x3057, nullptr) + pci->FindDevicesByID(0x1106, 0x3086, nullptr) > 0;
    CHardwareMonitorInterface monitors(0, 0, 0);
    const int created = monitors.CreateVIA686Monitor();
    if (!bridge) {
        EXPECT_EQ(created, 0);
        EXPECT_EQ(monitors.monitors->GetCount(), 0);
    }
    CTListIterator<CHardwareMonitor> it(monitors.monitors);
    for (CHardwareMonitor* m = it.First(); m; m = it.Next()) {
        EXPECT_EQ(m->Init(), 1);
        EXPECT_EQ(m->Update(1), 1);
    }
}

TEST(VIA686Table, TemperatureFromRawEdges) {
    struct Case {
        int raw10;
        int milli;
    } cases[] = {
        {0x000, -70900},                     // first entry
        {0x3FC, 146200},                     // last entry
        {0x3FF, 146200},                     // n = 255 takes the last entry, not interpolated
        {0x001, (3 * -709 + 1 * -688) * 25},  // a quarter towards the next entry
        {0x25B, (1 * 334 + 3 * 339) * 25},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VIA_686AB_HardwareMonitor::TemperatureFromRaw(c.raw10), c.milli) << std::hex << c.raw10;
}

}  // namespace
