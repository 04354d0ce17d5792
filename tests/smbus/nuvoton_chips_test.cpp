// Nuvoton monitor chips and voltage regulators as SMBus slaves: the public
// NCT7802Y, NCT7904D and W83795ADG register dumps found by the monitor scan
// at their addresses and read through SMBus requests, the MSI block window,
// and the PMBus word decoding of the regulators. Expected readings are
// worked out by hand from the dump bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/machine/sim/smbus_monitors.h"
#include "sdk/core/device.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hardware_monitor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/smbus_regulators.h"
#include "tests/smbus/bench.h"
#include "tests/support/monitor_sensors.h"
#include "tests/support/sim_machine.h"

namespace {

using monitortest::SensorCount;
using monitortest::SensorNamed;

class NuvotonChips : public ::testing::Test {
protected:
    bool Load(const std::string& slaves, uint32_t boardKey) {
        monitors_.reset();
        bench_.reset();
        bench_ = std::make_unique<smbustest::Bench>(std::map<int, std::string>{}, "",
                                                    R"({"smbus": {"slaves": [)" + slaves + "]}}");
        EXPECT_TRUE(bench_->Ready()) << bench_->Error();
        if (!bench_->Ready()) return false;
        auto* board = new CMainboard("board");
        board->boardHash = static_cast<int>(boardKey);
        ZARVOSDK::GetInstance()->SetMainboard(board);
        monitors_ = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
        return true;
    }
    // The slaves, the SMBus monitor scan, Init and one pass of the first
    // monitor found (null when none was).
    CHardwareMonitor* Scan(const std::string& slaves, uint32_t boardKey = 0x12345678u) {
        if (!Load(slaves, boardKey)) return nullptr;
        monitors_->ScanSMBusMonitors();
        return First();
    }
    // A chip no probe finds: the factory's monitor for (vendor, chip) on the
    // first SMBus space with a request for `address`.
    CHardwareMonitor* Create(const std::string& slaves, int vendor, int chip, uint8_t address) {
        if (!Load(slaves, 0x12345678u)) return nullptr;
        monitors_->CreateMonitor(nullptr, vendor, chip, bench_->Spaces().at(0), new CSMBusRequest(0xFF, address),
                                 nullptr);
        return First();
    }
    CHardwareMonitor* First() {
        if (!monitors_->monitors->GetHead()) return nullptr;
        CHardwareMonitor* m = monitors_->monitors->GetHead()->GetElement();
        for (auto& s : bench_->Host(0xF040)->Bus().Slaves())
            if (auto* r = dynamic_cast<machine::sim::RegisterSlave*>(s.get())) r->written.clear();
        EXPECT_EQ(m->Init(), 1);
        EXPECT_EQ(m->Update(1), 1);
        return m;
    }
    machine::sim::RegisterSlave* Slave(uint8_t address) {
        return bench_->Host(0xF040)->Bus().Find<machine::sim::RegisterSlave>(address);
    }
    static std::string Dump(const char* file) { return simtest::TestData(std::string("hwmon/") + file); }
    void TearDown() override {
        monitors_.reset();
        bench_.reset();
    }

    std::unique_ptr<smbustest::Bench> bench_;
    std::unique_ptr<CHardwareMonitorInterface> monitors_;
};

void ExpectValue(CHardwareMonitor* m, const char* name, double value) {
    CSensor* s = SensorNamed(m, name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_NEAR(s->GetValue(), value, std::fabs(value) * 1e-5 + 1e-4) << name;
}

// The NCT7802Y at 0x2E, after the SMSC, Winbond, Analog Devices and
// Andigilog probes found nothing: 0xFD/0xFE = 50 C3.
TEST_F(NuvotonChips, NCT7802YDump) {
    CHardwareMonitor* m = Scan(R"({"address": "0x2E", "grid": ")" + Dump("nct7802y.dump") + R"("})");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(uint32_t(m->monitorId), 0x5CA300C1u);
    EXPECT_STREQ(m->GetName(), "Nuvoton NCT7802");
    // 0x09 = 0xCE, 0x0A = 0xDB with 0x0F = 0x40: (byte << 2 | 1) x 2 mV,
    // VCC halved inside the chip: 3.30 V, not 1.65 V.
    ExpectValue(m, "VCC", 825 * 0.004);
    ExpectValue(m, "VCORE", 877 * 0.002);
    // Register 0x22 = 0x7D: RD1 is a diode, so VSEN1 (0x0C) is no input;
    // RD2 and RD3 are the voltage inputs VSEN2 and VSEN3.
    EXPECT_EQ(SensorNamed(m, "VIN2"), nullptr);
    ExpectValue(m, "VIN3", (0x94 << 2 | 1) * 0.002);
    ExpectValue(m, "VIN4", (0xD2 << 2 | 1) * 0.002);
    // 0x02 = 0x7F (open) and 0x03 = 0xF2 (fault code) make no sensor.
    ExpectValue(m, "TMPIN0", 84);
    ExpectValue(m, "Local", 0x45);  // the chip's own diode at 0x04
    EXPECT_EQ(SensorCount(m, SENSOR_VOLTAGE), 4);
    EXPECT_EQ(SensorCount(m, SENSOR_TEMPERATURE), 2);
    EXPECT_EQ(SensorCount(m, SENSOR_FAN), 0);
}

// The NCT7904D at 0x2E, found by 0x7A/0x7B (50 C5) with every other id
// register blank; banks 0-3 by register 0xFF, left on bank 1 by the dump's
// last command but one.
TEST_F(NuvotonChips, NCT7904DDumpPutsItsBankBack) {
    const std::string slave = R"({"address": "0x2E", "bank_register": "0xFF", "bank_mask": "0x07",
        "registers": {"0xFF": "0x01"}, "bank_dump": ")" + Dump("nct7904d.dump") + R"("})";
    CHardwareMonitor* m = Scan(slave);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(uint32_t(m->monitorId), 0x5CA300C5u);
    // Bank 0 enables VSEN7, 9, 11, 13, 3VDD, VBAT and 3VSB (0x20-0x22 = 40
    // D5 03, 0x2E = 0: every pair a voltage): VIN0's pair 0x40/0x41 (29 07)
    // is no input. 3VSB 0x60/0x61 = 46 01 behind a divider of 3.
    EXPECT_EQ(SensorNamed(m, "VIN0"), nullptr);
    ExpectValue(m, "3VSB", 561 * 0.002 * 3);
    ExpectValue(m, "CPU0", 44);
    // The other pairs are not enabled (and read 00 00). 3VDD and VBAT
    // (0x5C, 0x5E) read 46 00.
    EXPECT_EQ(SensorCount(m, SENSOR_VOLTAGE), 7);
    for (const char* open : {"VIN1", "VIN2", "VIN3", "VIN4", "VIN5", "VIN7", "VIN9", "VIN11", "VIN13"})
        EXPECT_EQ(SensorNamed(m, open), nullptr) << open;
    ExpectValue(m, "VIN6", (0x44 << 3 | 3) * 0.002);
    ExpectValue(m, "VIN8", (0x73 << 3 | 1) * 0.002);
    ExpectValue(m, "VIN10", (0x32 << 3 | 3) * 0.002);
    ExpectValue(m, "VIN12", (0x38 << 3 | 3) * 0.002);
    ExpectValue(m, "3VDD", 560 * 0.002 * 3);
    ExpectValue(m, "VBAT", 560 * 0.002 * 3);
    // Bank 2 polls every module (masks 0x07) but all read 0; no fans (0xFF).
    EXPECT_EQ(SensorCount(m, SENSOR_TEMPERATURE), 1);
    EXPECT_EQ(SensorCount(m, SENSOR_FAN), 0);
    // One pass: banks 0, 2, then the bank found.
    std::string banks;
    for (auto [reg, value] : Slave(0x2E)->written)
        if (reg == 0xFF) banks += static_cast<char>('0' + (value & 7));
    EXPECT_EQ(banks, "021021");  // Init's pass and the Update's
    EXPECT_EQ(Slave(0x2E)->Registers().Peek(0xFF), 0x01);
}

// The processor diodes of bank 0 (0xA0 + 2n): CPU0 and CPU1 are the two
// sockets' (the module sensors name their processors CPU0 and CPU1 the same
// way), so CPU1, and it alone, carries the second-processor flag; both are
// processor temperatures.
TEST_F(NuvotonChips, NCT7904SecondProcessorDiode) {
    const std::string slave = R"({"address": "0x2E", "bank_register": "0xFF", "bank_mask": "0x07",
        "registers": {"0xFF": "0x00", "0x7A": "0x50", "0x7B": "0xC5"},
        "banks": {"0": {"0x7A": "0x50", "0x7B": "0xC5", "0xA0": "0x2C", "0xA2": "0x30", "0xA4": "0x31"},
                  "2": {"0xD3": "0x01", "0xD0": "0x28", "0xE3": "0x01", "0xE0": "0x29"}},
        "default": "0x00"})";
    CHardwareMonitor* m = Scan(slave);
    ASSERT_NE(m, nullptr);
    struct Expect {
        const char* name;
        double value;
        bool second, processor;
    } expected[] = {
        {"CPU0", 0x2C, false, true},
        {"CPU1", 0x30, true, true},
        {"CPU2", 0x31, false, false},
        {"DIMM0 (CPU0/ch0)", 0x28, false, false},
        {"DIMM0 (CPU1/ch0)", 0x29, false, false},
    };
    EXPECT_EQ(SensorCount(m, SENSOR_TEMPERATURE), 5);
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        ExpectValue(m, e.name, e.value);
        CSensor* s = SensorNamed(m, e.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ((s->GetCode() & SENSOR_SECOND_CPU) != 0, e.second);
        EXPECT_EQ((s->GetCode() & SENSOR_ROLE_MASK) >> SENSOR_ROLE_SHIFT, e.processor ? 1u : 0u);
    }
}

// The module sensors of bank 2: a mask of 0x05 reads the first and third
// data registers of its group only; a voltage pair of FF/FF still makes an
// input (raw 0x7FF).
TEST_F(NuvotonChips, NCT7904ModuleMaskAndOpenInput) {
    const std::string slave = R"({"address": "0x2E", "bank_register": "0xFF", "bank_mask": "0x07",
        "registers": {"0xFF": "0x00", "0x7A": "0x50", "0x7B": "0xC5"},
        "banks": {"0": {"0x7A": "0x50", "0x7B": "0xC5", "0x20": "0x01", "0x40": "0xFF", "0x41": "0xFF"},
                  "2": {"0xD7": "0x05", "0xD4": "0x30", "0xD5": "0x31", "0xD6": "0x32"}},
        "default": "0x00"})";
    CHardwareMonitor* m = Scan(slave);
    ASSERT_NE(m, nullptr);
    CSensor* vin0 = SensorNamed(m, "VIN0");
    ASSERT_NE(vin0, nullptr);
    EXPECT_EQ(vin0->raw, 0x7FF);
    // Group 1 (0xD4-0xD6): channels 11 and 13, "DIMM0 (CPU0/ch1)" and
    // "DIMM2 (CPU0/ch1)"; the 7-bit reading.
    ExpectValue(m, "DIMM0 (CPU0/ch1)", 0x30);
    ExpectValue(m, "DIMM2 (CPU0/ch1)", 0x32);
    EXPECT_EQ(SensorNamed(m, "DIMM1 (CPU0/ch1)"), nullptr);
}

std::string Names(CHardwareMonitor* m, int sensorClass) {
    std::string out;
    CTListIterator<CSensor> it(m->sensors);
    for (CSensor* s = it.First(); s; s = it.Next())
        if ((s->GetClass() & 0xF000) == static_cast<uint32_t>(sensorClass)) out += std::string(out.empty() ? "" : " ") + s->GetName();
    return out;
}

// Each NCT7802 remote pin is a diode, a thermistor or a voltage input, as
// register 0x22 says: only that reading is taken. The dump's bytes with
// valid remote temperatures at 0x02 and 0x03.
TEST_F(NuvotonChips, NCT7802PinModes) {
    struct Case {
        const char* mode;  // register 0x22, "" unreadable
        const char* voltages;
        const char* temperatures;
    } cases[] = {
        // 0x22    voltages                      temperatures
        {"0x7D", "VCC VCORE VIN3 VIN4", "TMPIN0 Local"},  // the dump: RD1 diode, RD2 and RD3 voltages
        {"0x7F", "VCC VCORE VIN2 VIN3 VIN4", "Local"},
        {"0x66", "VCC VCORE", "TMPIN0 TMPIN1 TMPIN2 Local"},  // thermistor, diode, thermistor
        {"0x54", "VCC VCORE", "TMPIN1 Local"},                // RD1 off; RD3 takes no diode
        {"", "VCC VCORE", "Local"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string mode = *c.mode ? std::string(R"("0x22": ")") + c.mode + R"(", )" : "";
        const std::string unreadable = *c.mode ? "" : R"(, "unreadable": ["0x22"])";
        CHardwareMonitor* m = Scan(R"({"address": "0x2E", "grid": ")" + Dump("nct7802y.dump") + R"(", "registers": {)" +
                                   mode + R"("0x02": "0x30", "0x03": "0x31"})" + unreadable + "}");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(Names(m, SENSOR_VOLTAGE), c.voltages);
        EXPECT_EQ(Names(m, SENSOR_TEMPERATURE), c.temperatures);
    }
}

// The NCT7904 converts the inputs its enable registers (0x20-0x22) name,
// less those register 0x2E gives to a temperature pin pair. Every pair of
// the fixture reads 10 01.
TEST_F(NuvotonChips, NCT7904EnabledInputs) {
    struct Case {
        int enable[3];   // 0x20, 0x21, 0x22; -1 unreadable
        const char* md;  // 0x2E
        const char* off;  // the inputs not read
    } cases[] = {
        // enable            0x2E    not read
        {{0xFF, 0xFF, 0x01}, "0x00", ""},
        {{0xFE, 0xFF, 0x01}, "0x00", "VIN0"},  // the dump's case: VSEN1 not enabled
        {{0xFF, 0xFF, 0x00}, "0x00", "3VSB"},
        {{0xFF, 0xFF, 0x01}, "0x01", "VIN1 VIN2"},  // pair 1 a diode
        {{0xFF, 0xFF, 0x01}, "0x03", "VIN1"},       // a thermistor takes its first input
        {{0xFF, 0xFF, 0x01}, "0x08", "VIN3 VIN4"},  // the reserved mode
        {{0xFF, 0xFF, 0x01}, "0xC0", "VIN7"},       // pair 4 a thermistor
        {{-1, 0xFF, 0x01}, "0x00", "VIN0 VIN1 VIN2 VIN3 VIN4 VIN5 VIN6 VIN7"},
    };
    const char* labels[17] = {"VIN0", "VIN1", "VIN2", "VIN3",  "VIN4",  "VIN5",  "VIN6", "VIN7", "VIN8",
                              "VIN9", "VIN10", "VIN11", "VIN12", "VIN13", "3VDD", "VBAT", "3VSB"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.md) + " " + c.off);
        char bank0[1024];
        int at = std::snprintf(bank0, sizeof bank0, R"("0x7A": "0x50", "0x7B": "0xC5", "0x21": %d, "0x22": %d, "0x2E": "%s")",
                               c.enable[1], c.enable[2], c.md);
        if (c.enable[0] >= 0) at += std::snprintf(bank0 + at, sizeof bank0 - at, R"(, "0x20": %d)", c.enable[0]);
        for (int n = 0; n < 17; ++n)
            at += std::snprintf(bank0 + at, sizeof bank0 - at, R"(, "0x%02X": "0x10", "0x%02X": "0x01")", 0x40 + 2 * n,
                                0x41 + 2 * n);
        const std::string unreadable = c.enable[0] >= 0 ? "" : R"(, "unreadable": ["0x20"])";
        CHardwareMonitor* m = Scan(R"({"address": "0x2E", "bank_register": "0xFF", "bank_mask": "0x07",
            "registers": {"0xFF": "0x00", "0x7A": "0x50", "0x7B": "0xC5"}, "banks": {"0": {)" +
                                   std::string(bank0) + R"(}}, "default": "0x00")" + unreadable + "}");
        ASSERT_NE(m, nullptr);
        std::string expected;
        for (const char* label : labels)
            if (!std::strstr((std::string(" ") + c.off + " ").c_str(), (std::string(" ") + label + " ").c_str()))
                expected += std::string(expected.empty() ? "" : " ") + label;
        EXPECT_EQ(Names(m, SENSOR_VOLTAGE), expected);
        ExpectValue(m, "VBAT", (0x10 << 3 | 1) * 0.006);
    }
}

// The W83795ADG at 0x2F: banks by bits 0-1 of register 0, the vendor id
// byte of 0xFD by bit 7.
TEST_F(NuvotonChips, W83795ADGDump) {
    const std::string slave = R"({"address": "0x2F", "bank_register": "0x00", "bank_mask": "0x03",
        "bank_dump": ")" + Dump("w83795adg.dump") + R"(",
        "selectors": [{"index": "0xFD", "selector": "0x00", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}]})";
    CHardwareMonitor* m = Scan(slave);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(uint32_t(m->monitorId), 0x5CA30079u);
    EXPECT_STREQ(m->GetName(), "Nuvoton W83795G");
    // 0x10-0x1E: 0x14 and 0x18-0x1A read 0 (open); 8 mV per count.
    EXPECT_EQ(SensorCount(m, SENSOR_VOLTAGE), 11);
    ExpectValue(m, "CPU VCore", 0x7D * 0.008);
    ExpectValue(m, "VTT", 0x89 * 0.008);
    ExpectValue(m, "VBAT", 0x83 * 0.008 * 3);
    // The other inputs of 0x11-0x1D: 34 BF BE (00) CC C7 7E (00 00 00), and
    // the two 3.3 V rails behind their dividers of 3.
    ExpectValue(m, "VIN1", 0x34 * 0.008);
    ExpectValue(m, "VIN2", 0xBF * 0.008);
    ExpectValue(m, "VIN3", 0xBE * 0.008);
    ExpectValue(m, "VIN5", 0xCC * 0.008);
    ExpectValue(m, "VIN6", 0xC7 * 0.008);
    ExpectValue(m, "VIN7", 0x7E * 0.008);
    ExpectValue(m, "3VDD", 0x88 * 0.008 * 3);
    ExpectValue(m, "3VSB", 0x86 * 0.008 * 3);
    // Every analog temperature byte (0x21-0x24) has bit 7 set: none is
    // taken. Bit 5 of 0x04 (0x3F) turns the digital inputs on: 0x26 reads
    // 22 degrees, the other seven 0 (no processor there).
    EXPECT_EQ(SensorCount(m, SENSOR_TEMPERATURE), 1);
    ExpectValue(m, "DTS1", 0x16);
    // 0x2E = 0x0F and 0x32 = 0x12: counts of byte << 4.
    ExpectValue(m, "FANIN0", 1350000.0 / 0xF0);
    ExpectValue(m, "FANIN4", 1350000.0 / 0x120);
    EXPECT_EQ(SensorCount(m, SENSOR_FAN), 2);
    EXPECT_EQ(Slave(0x2F)->Registers().Peek(0x00) & 3, 0);
}

// The NCT7718 (0xFD/0xFE = 50 50) at 0x4C: whole degrees on both channels.
TEST_F(NuvotonChips, NCT7718KeepsWholeDegrees) {
    CHardwareMonitor* m =
        Scan(R"({"address": "0x4C", "registers": {"0x00": "0x28", "0x01": "0x31", "0xFD": "0x50", "0xFE": "0x50"}})");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "Nuvoton NCT7718");
    ExpectValue(m, "TMPIN0", 40);
    ExpectValue(m, "TMPIN1", 49);
}

// The MSI form at 0x29 on board 0x8BF0F090: the block behind 0xFE opens
// with 0xA0 in 0xF7; a short block changes nothing.
TEST_F(NuvotonChips, MSIBlockWindow) {
    struct Case {
        const char* bytes;
        int fans;
    } cases[] = {
        {R"(["0x0F", "0xF8", "0x20", "0x00", "0xFF", "0x00", "0x10", "0x08", "0x00"])", 3},
        {R"(["0x0F", "0xF8", "0x20", "0x00", "0xFF", "0x00", "0x10", "0x08"])", 0},
        {R"(["0x0F", "0xF8", "0x20", "0x00", "0x18", "0x00", "0x10", "0x08", "0x00"])", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        CHardwareMonitor* m = Scan(std::string(R"({"address": "0x29", "default": "0x00", "blocks": [{"command": "0xFE",
            "when": ["0xF7", "0xA0"], "bytes": )") + c.bytes + "}]}",
                                   0x8BF0F090u);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(uint32_t(m->monitorId), 0x005001C3u);
        EXPECT_EQ(m->sensors ? m->sensors->GetCount() : 0, c.fans);
        if (!c.fans) continue;
        if (c.fans == 4) {
            // Every header turning: the three the board labels, in order
            // (the fourth, unlabelled, is no fan of the board's).
            ExpectValue(m, "Sys Fan 5", 1350000.0 / 0x1FF);
            ExpectValue(m, "Sys Fan 6", 1350000.0 / 0x400);
            ExpectValue(m, "Sys Fan 7", 1350000.0 / 0x300);
            EXPECT_EQ(SensorCount(m, SENSOR_FAN), 3);
            continue;
        }
        // 0x0F/0xF8: (0x0F << 5) + (0xF8 >> 3) = 0x1FF; 0x20/0x00 = 0x400;
        // fan 2's high byte 0xFF is no fan; fan 3 has no label.
        ExpectValue(m, "Sys Fan 5", 1350000.0 / 0x1FF);
        ExpectValue(m, "Sys Fan 6", 1350000.0 / 0x400);
        EXPECT_EQ(SensorNamed(m, "Sys Fan 7"), nullptr);
        EXPECT_EQ(SensorCount(m, SENSOR_FAN), 2);
        EXPECT_EQ(Slave(0x29)->written.front(), std::make_pair(uint8_t(0xF7), uint8_t(0xA0)));
    }
}

// The latched low bits: a high byte whose low register cannot be read
// makes no reading (NCT7802 voltages and fans).
TEST_F(NuvotonChips, LowRegisterUnreadableMakesNoReading) {
    CHardwareMonitor* m = Scan(R"({"address": "0x2E", "grid": ")" + Dump("nct7802y.dump") +
                               R"(", "registers": {"0x10": "0x40"}, "unreadable": ["0x0F", "0x13"]})");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(SensorCount(m, SENSOR_VOLTAGE), 0);
    EXPECT_EQ(SensorCount(m, SENSOR_FAN), 0);
    ExpectValue(m, "TMPIN0", 84);
}

// ------------------------------------------------------------------ regulators

TEST(PmbusWords, Linear11) {
    struct Case {
        uint16_t word;
        int bits;
        double value;
    } cases[] = {
        {0xD300, 11, 12.0},      // exponent -6, mantissa 0x300
        {0x0123, 11, 0x123},     // exponent 0: the mantissa itself
        {0x0810, 11, 32.0},      // exponent 1
        {0xD700, 10, 12.0},      // bit 10 is not part of a ten-bit mantissa
        {0xD700, 11, 1792 / 64.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(DecodeLinear11(c.word, c.bits), c.value) << std::hex << c.word;
}

// The CHL8326 and the ASP0800 found by the scan: the CHIL id word 0x9A
// (0x0D01) at 0x70, the Analog Devices word behind 0x99 = 0x41 at 0x2B.
TEST_F(NuvotonChips, RegulatorsFoundByTheScan) {
    CHardwareMonitor* chl = Scan(R"({"address": "0x70", "registers": {"0x9A": "0x01", "0x9B": "0x0D"},
        "words": {"0x88": "0xD300", "0x8B": "0xD040"}})");
    ASSERT_NE(chl, nullptr);
    EXPECT_STREQ(chl->GetName(), "CHIL CHL8326");
    ExpectValue(chl, "12V ATX CPU", 12.0);
    ExpectValue(chl, "CPU VCORE", 1.0 / 1000);  // 0xD040: 64 / 64, then the table's 1/1000

    CHardwareMonitor* asp = Scan(R"({"address": "0x2B", "registers": {"0x99": "0x41", "0x9A": "0x98", "0x9B": "0x32"},
        "words": {"0x8C": "0xD700", "0x96": "0xE064"}})");
    ASSERT_NE(asp, nullptr);
    EXPECT_STREQ(asp->GetName(), "Analog Device ASP0800");
    ExpectValue(asp, "CPU", 12.0);  // the current, first in the list
    CSensor* power = asp->GetSensor(SENSOR_POWER, 0);
    ASSERT_NE(power, nullptr);
    EXPECT_EQ(power->raw, 0x64);
    EXPECT_NEAR(power->GetValue(), 100.0 / 16, 1e-6);
}

TEST_F(NuvotonChips, CHL8266ThroughTheFactory) {
    CHardwareMonitor* m = Create(R"({"address": "0x40", "words": {"0x88": "0xD300", "0x8B": "0xD050", "0x8C": "0xF0C8",
        "0x8D": "0x0030", "0x96": "0x0819"}})", 0xC001, 0x0201, 0x40);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(uint32_t(m->monitorId), 0xC0010201u);
    ExpectValue(m, "+12V GPU", 12.0);
    ExpectValue(m, "VGPU", 80 / 64.0);
    EXPECT_NEAR(m->GetSensor(SENSOR_CURRENT, 0)->GetValue(), 200 / 4.0, 1e-6);
    ExpectValue(m, "GPU VRM", 48);
    EXPECT_NEAR(m->GetSensor(SENSOR_POWER, 0)->GetValue(), 25 * 2.0, 1e-6);
}

// The VT1165: VID 0x20 is 1.4125 V; the current scale from registers 4
// and 5 and the gain 0x0E; the telemetry start written in Init.
TEST_F(NuvotonChips, VT1165ThroughTheFactory) {
    CHardwareMonitor* m = Create(R"({"address": "0x60", "default": "0x00", "registers": {"0x1C": "0x20", "0x0A": "0xB2",
        "0x04": "0x40", "0x05": "0x01", "0x0E": "0x02", "0x1E": "0x3E"}})", 0xC002, 0x0A, 0x60);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "Volterra VT1165");
    ExpectValue(m, "VID", 1.4125);
    ExpectValue(m, "TMPIN0", 0xB2 & 0x7F);
    // Index (1 << 2) | 1 = 5: 38 x gain 2; 0x3E counts of that / 124 A.
    ExpectValue(m, "CIN0", 62 * 76 / 124.0);
    EXPECT_EQ(m->updateDivider, 2);
}

// The VT1165's current scale by its sense setting: register 4 bits 6-7
// choose among four scales and register 5 bit 0 adds 2 A per count to
// each; registers 4 and 5 that do not answer leave their preset 0xFF (the
// largest index). 0x1E = 0x3E counts, gain 3.
TEST_F(NuvotonChips, VT1165CurrentScaleBySenseSetting) {
    int scales[2][4] = {};
    for (int r5 = 0; r5 < 2; ++r5)
        for (int r4 = 0; r4 < 4; ++r4) {
            char registers[160];
            std::snprintf(registers, sizeof registers,
                          R"("0x1C": "0x20", "0x0A": "0x40", "0x04": "0x%02X", "0x05": "0x%02X", "0x0E": "0x03", "0x1E": "0x3E")",
                          r4 << 6 | 0x15, r5 | 0x08);
            CHardwareMonitor* m = Create(std::string(R"({"address": "0x60", "default": "0x00", "registers": {)") +
                                             registers + "}}",
                                         0xC002, 0x0A, 0x60);
            ASSERT_NE(m, nullptr);
            SCOPED_TRACE(testing::Message() << "register 4 bits 6-7 " << r4 << ", register 5 bit 0 " << r5);
            // CIN0 = 62 x scale / 124 A: the scale is twice the reading.
            CSensor* cin = SensorNamed(m, "CIN0");
            ASSERT_NE(cin, nullptr);
            const int scale = static_cast<int>(std::lround(cin->GetValue() * 2));
            EXPECT_NEAR(cin->GetValue(), scale / 2.0, 1e-4);
            EXPECT_EQ(scale % 3, 0);
            scales[r5][r4] = scale / 3;
        }
    for (int r4 = 0; r4 < 4; ++r4) EXPECT_EQ(scales[1][r4] - scales[0][r4], 2) << r4;
    EXPECT_EQ(scales[1][1], 38);  // 0x40 in register 4, 0x01 in register 5

    CHardwareMonitor* m = Create(R"({"address": "0x60", "default": "0x00", "registers": {"0x0E": "0x03", "0x1E": "0x3E"},
        "unreadable": ["0x04", "0x05"]})", 0xC002, 0x0A, 0x60);
    ASSERT_NE(m, nullptr);
    ExpectValue(m, "CIN0", 62.0 * scales[1][3] * 3 / 124);
}

// The ADP3228 with both pairs readable: the current of 0x48/0x49 (low two
// bits, then the high byte above them) and the power word of 0x4C/0x4D
// (high x 256 + low) x (9/1024)^2 x 1000 / 18.
TEST_F(NuvotonChips, ADP3228CurrentAndPower) {
    CHardwareMonitor* m = Create(R"({"address": "0x2A", "registers": {"0x48": "0x02", "0x49": "0x11", "0x4C": "0x40",
        "0x4D": "0x01"}})", 0x41, 0x28, 0x2A);
    ASSERT_NE(m, nullptr);
    CSensor* current = m->GetSensor(SENSOR_CURRENT, 0);
    ASSERT_NE(current, nullptr);
    EXPECT_NEAR(current->GetValue(), (2 | 0x11 << 2) * 2.2 / 17, 1e-5);
    CSensor* power = m->GetSensor(SENSOR_POWER, 0);
    ASSERT_NE(power, nullptr);
    EXPECT_STREQ(power->GetName(), "CPU");
    EXPECT_EQ(power->raw, 0x0140);
    EXPECT_NEAR(power->GetValue(), 0x0140 * (9.0 / 1024) * (9.0 / 1024) * 1000 / 18, 1e-5);
    // The next pass follows the registers.
    Slave(0x2A)->Registers().Write(0x4C, 0x00);
    Slave(0x2A)->Registers().Write(0x4D, 0x02);
    for (int i = 0; i < 3; ++i) m->Update(1);
    EXPECT_EQ(power->raw, 0x0200);
}

// The ADP3228: both registers of a pair must read.
TEST_F(NuvotonChips, ADP3228Pairs) {
    CHardwareMonitor* m = Create(R"({"address": "0x2A", "registers": {"0x48": "0x02", "0x49": "0x11", "0x4C": "0x40",
        "0x4D": "0x01"}, "unreadable": ["0x4D"]})", 0x41, 0x28, 0x2A);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "Analog Device ADP3228");
    CSensor* current = m->GetSensor(SENSOR_CURRENT, 0);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->raw, 2 | 0x11 << 2);
    EXPECT_NEAR(current->GetValue(), (2 | 0x11 << 2) * 2.2 / 17, 1e-5);
    EXPECT_EQ(m->GetSensor(SENSOR_POWER, 0), nullptr);
}

}  // namespace
