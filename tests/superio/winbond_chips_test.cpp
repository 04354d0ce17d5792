// A stand-alone Winbond monitor chip at the ISA monitor ports 0x295/0x296:
// found by the ISA probe, read through the port pair, every pass ending on
// bank 0 (by the port log).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/superio.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hardware_monitor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/support/sim_machine.h"

namespace {

using machine::sim::PortAccess;

// The banks selected through the port pair, in order: each value written to
// the data port while the index port holds 0x4E.
std::string BankWrites(const std::vector<PortAccess>& log) {
    std::string banks;
    uint32_t index = 0;
    for (const PortAccess& a : log) {
        if (!a.write) continue;
        if (a.port == 0x295) index = a.value;
        if (a.port == 0x296 && index == 0x4E) banks += static_cast<char>('0' + (a.value & 7));
    }
    return banks;
}

CSensor* Named(CHardwareMonitor* m, const char* name) {
    CTListIterator<CSensor> it(m->sensors);
    for (CSensor* s = it.First(); s; s = it.Next())
        if (std::strcmp(s->GetName(), name) == 0) return s;
    return nullptr;
}

TEST(WinbondISAChips, W83782DAtTheISAPortsEndsEveryPassOnBankZero) {
    // The monitor file decoded at 0x290 (index 0x295, data 0x296); no
    // super-I/O scan runs, so only the ISA probe finds it.
    simtest::SimMachine sim(R"({"superio": [{"port": "0x2E", "key": "winbond",
        "devices": {"0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}},
        "monitors": [{"device": "0x0B", "bank_register": "0x4E", "bank_mask": "0x07", "banked": [["0x50", "0x5F"]],
            "registers": {"0x4E": "0x00", "0x20": "0x70", "0x22": "0xCF", "0x23": "0xBB", "0x24": "0xC4",
                          "0x27": "0x2B", "0x28": "0x87", "0x29": "0x00", "0x2A": "0xFF", "0x47": "0x60"},
            "banks": {"0": {"0x58": "0x30"}, "1": {"0x50": "0x31", "0x51": "0x80"},
                      "2": {"0x50": "0x28", "0x51": "0x00"}},
            "selectors": [{"index": "0x4F", "selector": "0x4E", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}]}]}]})");
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    auto* board = new CMainboard("board");
    board->boardHash = 0x12345678;
    ZARVOSDK::GetInstance()->SetMainboard(board);
    auto* ports = dynamic_cast<machine::sim::SimPortSpace*>(sim.Machine().ports.get());
    ASSERT_NE(ports, nullptr);

    CHardwareMonitorInterface monitors(0, 0, 0);
    ASSERT_EQ(monitors.ProbeISAMonitor(), 1);
    ASSERT_EQ(monitors.monitors->GetCount(), 1);
    CHardwareMonitor* m = monitors.monitors->GetHead()->GetElement();
    EXPECT_STREQ(m->GetName(), "Winbond W83781D");  // the W83782D's class
    EXPECT_EQ(uint32_t(m->monitorId), 0x5CA30010u);

    ports->SetLogging(true);
    EXPECT_EQ(m->Init(), 1);
    EXPECT_EQ(BankWrites(ports->TakeLog()), "0120");
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_EQ(BankWrites(ports->TakeLog()), "0120");
    ports->SetLogging(false);

    EXPECT_NEAR(Named(m, "CPU VCore")->GetValue(), 0x70 * 0.016, 1e-5);
    EXPECT_NEAR(Named(m, "+3.3V")->GetValue(), 0xCF * 0.016, 1e-5);
    EXPECT_NEAR(Named(m, "+5V")->GetValue(), 0xBB * 0.016 * 84 / 50, 1e-4);
    EXPECT_NEAR(Named(m, "+12V")->GetValue(), 0xC4 * 0.016 * 38 / 10, 1e-4);
    EXPECT_EQ(Named(m, "AUX"), nullptr);
    EXPECT_FLOAT_EQ(Named(m, "TMPIN0")->GetValue(), 43.0f);
    EXPECT_FLOAT_EQ(Named(m, "TMPIN1")->GetValue(), 49.5f);
    EXPECT_FLOAT_EQ(Named(m, "TMPIN2")->GetValue(), 40.0f);
    // Fan 0: 0x47 bits 4-5 = 2, divisor 4.
    auto* fan = static_cast<CFanSensor*>(Named(m, "FANIN0"));
    ASSERT_NE(fan, nullptr);
    EXPECT_EQ(fan->divisor, 4);
    EXPECT_NEAR(fan->GetValue(), 1350000.0 / (0x87 * 4), 0.05);
    EXPECT_EQ(Named(m, "FANIN1"), nullptr);
    EXPECT_EQ(Named(m, "FANIN2"), nullptr);
}

}  // namespace
