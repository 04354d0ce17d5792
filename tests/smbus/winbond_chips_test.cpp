// The stand-alone Winbond monitor chips as SMBus slaves: found by the
// monitor scan, read through SMBus requests, every pass leaving the chip on
// bank 0; the temperature pairs, the W83792D's ten-bit core inputs, the
// W83793's 16-bit fans and the negative rails of the default tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/machine/sim/smbus_monitors.h"
#include "sdk/core/device.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hardware_monitor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/smbus/bench.h"

namespace {

// A Winbond-layout file at `address`: bank register 0x4E (bits 0-2) over
// 0x50-0x5F, the vendor id behind 0x4F, `chipId` at bank 0's 0x58, plus
// the given registers and banks (JSON members without the braces).
std::string WinbondSlave(const char* address, const char* chipId, const std::string& registers,
                         const std::string& banks = R"("1": {}, "2": {})", const std::string& more = "") {
    return std::string(R"({"address": ")") + address +
           R"(", "bank_register": "0x4E", "bank_mask": "0x07", "banked": [["0x50", "0x5F"]],
               "registers": {"0x4E": "0x00")" + (registers.empty() ? "" : ", ") + registers + R"(},
               "banks": {"0": {"0x58": ")" + chipId + R"("}, )" + banks + R"(},
               "selectors": [{"index": "0x4F", "selector": "0x4E", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}])" +
           more + "}";
}

class WinbondChips : public ::testing::Test {
protected:
    // The slaves on the bus, a board with `boardKey`, the SMBus monitor scan;
    // then Init of the first monitor found.
    CHardwareMonitor* Start(const std::string& slaves, uint32_t boardKey = 0x12345678u) {
        monitors_.reset();
        bench_.reset();
        bench_ = std::make_unique<smbustest::Bench>(std::map<int, std::string>{}, "",
                                                    R"({"smbus": {"slaves": [)" + slaves + "]}}");
        EXPECT_TRUE(bench_->Ready()) << bench_->Error();
        if (!bench_->Ready()) return nullptr;
        auto* board = new CMainboard("board");
        board->boardHash = static_cast<int>(boardKey);
        ZARVOSDK::GetInstance()->SetMainboard(board);
        monitors_ = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
        monitors_->ScanSMBusMonitors();
        if (!monitors_->monitors->GetHead()) return nullptr;
        CHardwareMonitor* m = monitors_->monitors->GetHead()->GetElement();
        // The slaves' write logs start with Init (the probes' writes are gone).
        for (auto& s : bench_->Host(0xF040)->Bus().Slaves())
            if (auto* r = dynamic_cast<machine::sim::RegisterSlave*>(s.get())) r->written.clear();
        EXPECT_EQ(m->Init(), 1);
        return m;
    }
    machine::sim::RegisterSlave* Slave(uint8_t address) {
        return bench_->Host(0xF040)->Bus().Find<machine::sim::RegisterSlave>(address);
    }
    static CSensor* Named(CHardwareMonitor* m, const char* name) {
        CTListIterator<CSensor> it(m->sensors);
        for (CSensor* s = it.First(); s; s = it.Next())
            if (std::strcmp(s->GetName(), name) == 0) return s;
        return nullptr;
    }
    // The bank selections (writes to 0x4E) since the last call, as digits.
    static std::string TakeBanks(machine::sim::RegisterSlave* slave) {
        std::string banks;
        for (auto [reg, value] : slave->written)
            if (reg == 0x4E) banks += static_cast<char>('0' + (value & 7));
        slave->written.clear();
        return banks;
    }
    void TearDown() override {
        monitors_.reset();
        bench_.reset();
    }

    std::unique_ptr<smbustest::Bench> bench_;
    std::unique_ptr<CHardwareMonitorInterface> monitors_;
};

// A W83792D at 0x2D: core inputs with their ten-bit low bits in 0x3E,
// fan 4 stopped at Init and turning by the first pass, the diode pairs.
std::string W83792DSlave() {
    return WinbondSlave("0x2D", "0x7A",
                        R"("0x20": "0x60", "0x21": "0x70", "0x22": "0xA0", "0x26": "0xC0", "0x27": "0x28",
                           "0x28": "0x96", "0x29": "0x00", "0x2A": "0xFF", "0x3E": "0x06", "0x47": "0x32",
                           "0x9E": "0x05", "0xB8": "0x40", "0xB9": "0xFF", "0xBE": "0x50",
                           "0xC0": "0x32", "0xC1": "0x80", "0xC8": "0x20", "0xC9": "0x01")",
                        R"("0": {"0x58": "0x7A", "0x5B": "0x03", "0x5C": "0x04"}, "1": {"0x50": "0x11"})",
                        R"(, "sequences": {"0xB9": ["0xFF", "0x60"]})");
}

TEST_F(WinbondChips, W83792DFoundAt0x2DAndReadOverTheBus) {
    // A board that sets the core inputs to ten bits, and one that does not.
    for (uint32_t board : {0x9A3830F6u, 0x12345678u}) {
        SCOPED_TRACE(board);
        const bool tenBit = board == 0x9A3830F6u;
        CHardwareMonitor* m = Start(W83792DSlave(), board);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetName(), "Winbond W83792D");
        EXPECT_EQ(uint32_t(m->monitorId), 0x5CA3007Au);
        ASSERT_NE(m->request, nullptr);
        EXPECT_EQ(m->request->GetKind(), REQUEST_KIND_SMBUS);
        machine::sim::RegisterSlave* slave = Slave(0x2D);
        ASSERT_NE(slave, nullptr);
        // Init selects bank 0 at its start and at its end.
        EXPECT_EQ(TakeBanks(slave), "00");
        EXPECT_EQ(slave->Registers().Peek(0x4E) & 7, 0);

        // Another program leaves bank 1 selected; the pass selects bank 0
        // before it reads and again at its end.
        slave->Registers().Write(0x4E, 0x01);
        EXPECT_EQ(m->Update(1), 1);
        EXPECT_EQ(TakeBanks(slave), "00");
        EXPECT_EQ(slave->Registers().Peek(0x4E) & 7, 0);

        CSensor* core = Named(m, "CPU VCore");
        CSensor* aux = Named(m, "AUX");
        ASSERT_NE(core, nullptr);
        ASSERT_NE(aux, nullptr);
        // 0x3E = 0x06: input 0 takes bits 0-1 (2), input 1 bits 2-3 (1), 2 mV per count.
        EXPECT_EQ(core->raw, tenBit ? 0x60 * 4 + 2 : 0x60);
        EXPECT_EQ(aux->raw, tenBit ? 0x70 * 4 + 1 : 0x70);
        EXPECT_NEAR(core->GetValue(), tenBit ? (0x60 * 4 + 2) * 0.002 : 0x60 * 0.016, 1e-5);
        EXPECT_NEAR(aux->GetValue(), tenBit ? (0x70 * 4 + 1) * 0.002 : 0x70 * 0.016, 1e-5);
        EXPECT_NEAR(Named(m, "VIN2")->GetValue(), 0xA0 * 0.016, 1e-5);
        EXPECT_NEAR(Named(m, "+5VCC")->GetValue(), 0xC0 * 0.016 * 84 / 50, 1e-4);
        EXPECT_EQ(Named(m, "VIN3"), nullptr);  // reads 0xFF

        EXPECT_FLOAT_EQ(Named(m, "TMPIN0")->GetValue(), 40.0f);
        EXPECT_FLOAT_EQ(Named(m, "TMPIN1")->GetValue(), 50.0f);  // 0x32/0x80: bit 0 of the low byte is 0
        EXPECT_FLOAT_EQ(Named(m, "TMPIN2")->GetValue(), 32.5f);  // 0x20/0x01

        // Exponents: 0x47 = 0x32 (fan 0: 2, fan 1: 3), 0x5B = 0x03 (fan 2: 3,
        // fan 3: 0), 0x5C = 0x04 (fan 4: 4), 0x9E = 0x05 (fan 6: 5).
        struct Fan {
            const char* name;
            int raw, divisor;
        } fans[] = {{"FANIN0", 0x96, 4}, {"FANIN3", 0x40, 1}, {"FANIN4", 0x60, 16}, {"FANIN6", 0x50, 32}};
        for (const Fan& f : fans) {
            SCOPED_TRACE(f.name);
            auto* s = static_cast<CFanSensor*>(Named(m, f.name));
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->raw, f.raw);
            EXPECT_EQ(s->divisor, f.divisor);
            EXPECT_NEAR(s->GetValue(), 1350000.0 / (f.raw * f.divisor), 0.05);
        }
        EXPECT_EQ(Named(m, "FANIN1"), nullptr);  // count 0
        EXPECT_EQ(Named(m, "FANIN2"), nullptr);  // 0xFF
        EXPECT_EQ(Named(m, "FANIN5"), nullptr);
        EXPECT_EQ(m->SetControlValue(0, SENSOR_FAN_PWM, 50.0f), 0);  // nothing to control
    }
}

TEST_F(WinbondChips, TemperaturePairsOfTheW83781DLayout) {
    struct Case {
        const char* what;
        const char* chipId;
        const char* registers;
        const char* banks;
        const char* name;
        float tmpin1, tmpin2;  // NAN: no sensor
    } cases[] = {
        {"W83781D: bank-1 pair 0xFF/0x80 is open, bank-2 pair 0x32/0x80 is 50.5", "0x10", "",
         R"("1": {"0x50": "0xFF", "0x51": "0x80"}, "2": {"0x50": "0x32", "0x51": "0x80"})", "Winbond W83781D", NAN,
         50.5f},
        {"W83782D: the W83781D class", "0x30", "",
         R"("1": {"0x50": "0x32", "0x51": "0x00"}, "2": {"0x50": "0xFF", "0x51": "0x80"})", "Winbond W83781D", 50.0f,
         NAN},
        {"AS99127F: the W83781D reading", "0x31", "",
         R"("1": {"0x50": "0x2A", "0x51": "0x80"}, "2": {"0x50": "0x30", "0x51": "0x00"})", "Asus AS99127F", 42.5f,
         48.0f},
        {"W83791D: 0x32/0x80 is 50.0, a high byte with bit 6 is open", "0x71",
         R"("0xC0": "0x32", "0xC1": "0x80", "0xC8": "0x45", "0xC9": "0x00")", R"("1": {}, "2": {})",
         "Winbond W83791D", 50.0f, NAN},
        {"W83791D: bit 0 of the low register is the half degree", "0x72",
         R"("0xC0": "0x1E", "0xC1": "0x01", "0xC8": "0x3F", "0xC9": "0x00")", R"("1": {}, "2": {})",
         "Winbond W83791D", 30.5f, 63.0f},
        {"W83783S: the first temperature only", "0x40", "",
         R"("1": {"0x50": "0x32", "0x51": "0x80"}, "2": {"0x50": "0x32", "0x51": "0x80"})", "Winbond W83783S", NAN,
         NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string regs = R"("0x20": "0x70", "0x27": "0x2D", "0x28": "0x80", "0x47": "0x50", "0x4B": "0xC0")";
        if (*c.registers) regs += std::string(", ") + c.registers;
        CHardwareMonitor* m = Start(WinbondSlave("0x2C", c.chipId, regs, c.banks));
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetName(), c.name);
        EXPECT_EQ(m->Update(1), 1);
        EXPECT_EQ(Slave(0x2C)->Registers().Peek(0x4E) & 7, 0);
        EXPECT_FLOAT_EQ(Named(m, "TMPIN0")->GetValue(), 45.0f);
        const float expected[] = {c.tmpin1, c.tmpin2};
        const char* names[] = {"TMPIN1", "TMPIN2"};
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(names[i]);
            CSensor* s = Named(m, names[i]);
            if (std::isnan(expected[i])) {
                EXPECT_EQ(s, nullptr);
            } else {
                ASSERT_NE(s, nullptr);
                EXPECT_FLOAT_EQ(s->GetValue(), expected[i]);
            }
        }
        // Fan 0: count 0x80 at exponent 1 (0x47 bits 4-5); fans 1 and 2 read 0xFF.
        auto* fan = static_cast<CFanSensor*>(Named(m, "FANIN0"));
        ASSERT_NE(fan, nullptr);
        EXPECT_EQ(fan->divisor, 2);
        EXPECT_EQ(Named(m, "FANIN1"), nullptr);
        EXPECT_NEAR(Named(m, "CPU VCore")->GetValue(), 0x70 * 0.016, 1e-5);
    }
}

TEST_F(WinbondChips, W83781DBankTwoPairReadsItsRawNineBits) {
    CHardwareMonitor* m = Start(WinbondSlave("0x2D", "0x10", R"("0x27": "0x2D")",
                                             R"("1": {"0x50": "0xFF", "0x51": "0x80"}, "2": {"0x50": "0x32", "0x51": "0x80"})"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Update(1), 1);
    ASSERT_NE(Named(m, "TMPIN2"), nullptr);
    EXPECT_EQ(Named(m, "TMPIN2")->raw, 0x65);
    machine::sim::RegisterSlave* slave = Slave(0x2D);
    slave->written.clear();
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_EQ(TakeBanks(slave), "0120");  // each bank pair after its selection, bank 0 at the end
}

// A fan that stops after Init shows 0 rpm on every chip: not the slowest
// speed its counter could show (0xFF at divisor 2 would be 2647 rpm, the
// W83793's overflow 0x0FFF 330 rpm), nor the last speed it turned at.
TEST_F(WinbondChips, AFanThatStopsShowsZero) {
    struct Case {
        const char* what;
        std::string slave;
        uint8_t address, high, low;  // the count register(s) of FANIN0
        int stoppedHigh, stoppedLow;  // what they read once the fan stops (high -1: one byte)
    } cases[] = {
        {"W83781D, 0xFF", WinbondSlave("0x2C", "0x10", R"("0x28": "0x80", "0x47": "0x50")"), 0x2C, 0x28, 0x28, -1,
         0xFF},
        {"W83781D, 0", WinbondSlave("0x2C", "0x10", R"("0x28": "0x80", "0x47": "0x50")"), 0x2C, 0x28, 0x28, -1, 0x00},
        {"W83791D, 0xFF", WinbondSlave("0x2C", "0x71", R"("0x28": "0x80", "0x47": "0x50")"), 0x2C, 0x28, 0x28, -1,
         0xFF},
        {"W83792D, 0xFF", WinbondSlave("0x2D", "0x7A", R"("0x28": "0x80", "0x47": "0x01")"), 0x2D, 0x28, 0x28, -1,
         0xFF},
        {"W83793, 0x0FFF",
         R"({"address": "0x2F", "default": "0x00", "registers": {"0x00": "0x00", "0xFE": "0x7B", "0x23": "0x02", "0x24": "0x58"},
             "selectors": [{"index": "0xFD", "selector": "0x00", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}]})",
         0x2F, 0x23, 0x24, 0x0F, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CHardwareMonitor* m = Start(c.slave);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->Update(1), 1);
        CSensor* fan = Named(m, "FANIN0");
        ASSERT_NE(fan, nullptr);
        EXPECT_GT(fan->GetValue(), 0.0f);
        machine::sim::RegisterSlave* slave = Slave(c.address);
        if (c.stoppedHigh >= 0) slave->Registers().Write(c.high, static_cast<uint8_t>(c.stoppedHigh));
        slave->Registers().Write(c.low, static_cast<uint8_t>(c.stoppedLow));
        EXPECT_EQ(m->Update(1), 1);
        EXPECT_EQ(fan->raw, 0);
        EXPECT_FLOAT_EQ(fan->GetValue(), 0.0f);
    }
}

// The default tables' negative rails against the datasheets' formulas:
// the W83781D's inverting pairs (-12 V: 210k/60.4k, -5 V: 90.9k/60.4k) and
// the W83782D's divider over the 3.6 V reference (-12 V: 5.14 x V - 14.91,
// -5 V: 3.14 x V - 7.71), which the W83791D shares.
TEST_F(WinbondChips, NegativeRailsMatchTheDatasheetDividers) {
    struct Case {
        const char* chipId;
        const char* label;
        int reg;
        int byte;
        double (*datasheet)(double volts);
    } cases[] = {
        {"0x10", "-12V", 0x25, 0xD8, [](double v) { return -(210 / 60.4) * v; }},
        {"0x10", "-5V", 0x26, 0xD0, [](double v) { return -(90.9 / 60.4) * v; }},
        {"0x71", "-12V", 0x25, 0x23, [](double v) { return 5.14 * v - 14.91; }},
        {"0x71", "-5V", 0x26, 0x36, [](double v) { return 3.14 * v - 7.71; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chipId) + " " + c.label);
        char reg[64];
        std::snprintf(reg, sizeof reg, R"("0x%02X": "%d")", c.reg, c.byte);
        CHardwareMonitor* m = Start(WinbondSlave("0x2C", c.chipId, reg));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->Update(1), 1);
        CSensor* s = Named(m, c.label);
        ASSERT_NE(s, nullptr);
        // The published coefficients are rounded to two places.
        EXPECT_NEAR(s->GetValue(), c.datasheet(c.byte * 0.016), 0.012);
        EXPECT_LT(s->GetValue(), 0.0f);
    }
}

TEST_F(WinbondChips, W83793SixteenBitFansAndNoBankSelection) {
    // Found by the Nuvoton-style id at 0xFD (byte select in bit 7 of 0x00),
    // chip id 0xFE; the counters' unused high bits read 0.
    const std::string slave = R"({"address": "0x2F", "default": "0x00",
        "registers": {"0x00": "0x00", "0xFE": "0x7B", "0x10": "0x4B", "0x14": "0x23", "0x17": "0xBC", "0x1A": "0xC8",
                      "0x1C": "0x2E", "0x1D": "0x7F", "0x1E": "0x85", "0x1F": "0x00", "0x20": "0x19",
                      "0x23": "0x0F", "0x24": "0xFF", "0x25": "0x02", "0x26": "0x58", "0x27": "0x00", "0x28": "0x00",
                      "0x29": "0x01", "0x2A": "0x2C"},
        "selectors": [{"index": "0xFD", "selector": "0x00", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}],
        "sequences": {"0x24": ["0xFF", "0x40"]}})";
    CHardwareMonitor* m = Start(slave);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "Winbond W83793");
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_EQ(Slave(0x2F)->Registers().Peek(0x00), 0x00);  // the probe put the byte select back
    EXPECT_TRUE(Slave(0x2F)->written.empty());  // no bank selection: nothing written

    EXPECT_NEAR(Named(m, "CPU VCore")->GetValue(), 0x4B * 0.016 / 2, 1e-5);
    EXPECT_NEAR(Named(m, "-12V")->GetValue(), (0x23 * 0.016 - 3.6 * 232 / 288) * 288 / 56, 1e-3);
    EXPECT_NEAR(Named(m, "+12V")->GetValue(), 0xBC * 0.016 * 38 / 10, 1e-4);
    EXPECT_NEAR(Named(m, "VBAT")->GetValue(), 0xC8 * 0.016, 1e-5);
    EXPECT_EQ(Named(m, "AUX"), nullptr);
    EXPECT_FLOAT_EQ(Named(m, "TMPIN0")->GetValue(), 46.0f);
    EXPECT_FLOAT_EQ(Named(m, "TMPIN4")->GetValue(), 25.0f);
    for (const char* open : {"TMPIN1", "TMPIN2", "TMPIN3"}) EXPECT_EQ(Named(m, open), nullptr) << open;

    // Fan 0 read 0x0FFF at Init and is never created, though it turns later.
    EXPECT_EQ(Named(m, "FANIN0"), nullptr);
    ASSERT_NE(Named(m, "FANIN1"), nullptr);
    EXPECT_EQ(Named(m, "FANIN1")->raw, 600);
    EXPECT_FLOAT_EQ(Named(m, "FANIN1")->GetValue(), 2250.0f);
    EXPECT_EQ(static_cast<CFanSensor*>(Named(m, "FANIN1"))->divisor, 1);
    EXPECT_EQ(Named(m, "FANIN2"), nullptr);  // count 0
    EXPECT_EQ(Named(m, "FANIN3")->raw, 300);
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_EQ(Named(m, "FANIN0"), nullptr);
}

}  // namespace

namespace {

// A real ASB100 at 0x2D, read as the AS99127F is: its four banks by 0x4E
// from the public dump, the vendor register 0x4F giving 0x06 with bit 7 of
// 0x4E set and 0x94 without, chip id 0x31 in bank 0's 0x58. It is named by
// its own vendor id, not as the AS99127F (vendor 0x12C3).
TEST_F(WinbondChips, Asb100DumpReadsAsTheAS99127FUnderItsOwnName) {
    const std::string slave = R"({"address": "0x2D", "bank_dump": ")" + simtest::TestData("hwmon/asb100.dump") +
                              R"(", "bank_register": "0x4E", "bank_mask": "0x07", "banked": [["0x50", "0x5F"]],
        "selectors": [{"index": "0x4F", "selector": "0x4E", "mask": "0x80", "set": "0x06", "clear": "0x94"}]})";
    CHardwareMonitor* m = Start(slave);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "Asus ASB100");
    EXPECT_EQ(uint32_t(m->monitorId), 0x12C30031u);
    EXPECT_EQ(m->Update(1), 1);
    struct Reading {
        const char* name;
        double value, tolerance;
    } readings[] = {
        // 0x20-0x26: 5E 5F D0 BB B8 B8 B8, 16 mV per count, the default dividers
        {"CPU VCore", 1.504, 1e-4},  {"AUX", 1.520, 1e-4},     {"+3.3V", 3.328, 1e-4},   {"+5V", 5.027, 1e-3},
        {"+12V", 11.187, 1e-3},      {"-12V", -11.776, 1e-3},  {"-5V", -4.431, 1e-3},
        {"TMPIN0", 27.0, 1e-6},      {"TMPIN1", 28.5, 1e-6},
        // counts 0x7E, 0x92, 0x94 at divisors 4, 2, 2 (0x47 = 0x6E, 0x4B = 0x40)
        {"FANIN0", 2678.6, 0.05},    {"FANIN1", 4623.3, 0.05}, {"FANIN2", 4560.8, 0.05},
    };
    for (const Reading& r : readings) {
        SCOPED_TRACE(r.name);
        CSensor* s = Named(m, r.name);
        ASSERT_NE(s, nullptr);
        EXPECT_NEAR(s->GetValue(), r.value, r.tolerance);
    }
    EXPECT_EQ(Named(m, "TMPIN2"), nullptr);  // bank 2's pair reads 0xFF/0x80: open
    const std::string banks = TakeBanks(Slave(0x2D));
    ASSERT_FALSE(banks.empty());
    EXPECT_EQ(banks.back(), '0');
}

}  // namespace
