// The platform monitors on simulated machines: the ACPI EC protocol and its
// failures, the Asus EC, eeePC and ROG monitors, the ThinkPad and the Dell
// notebooks, each with the board identity that selects it.
#include <gtest/gtest.h>

#include <cstdio>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine/sim/platform_chips.h"
#include "platform/machine/sim/superio.h"
#include "platform/win32/windows.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/firmware/acpi_interface.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/embedded_controller.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/platform_monitors.h"
#include "tests/support/foreign_holder.h"
#include "tests/support/sim_machine.h"

namespace {

using machine::sim::AcpiEcChip;
using machine::sim::EeePcEcChip;
using machine::sim::SimPortSpace;

// A simulated machine with the given machine.json, the driver started and a
// mainboard of that board hash and sum.
class Platform {
public:
    // The default hash belongs to none of the boards these monitors look for, so a test that needs
    // a certain board must pass its hash. The files are extra contents for the simulated machine,
    // such as ACPI tables.
    explicit Platform(const std::string& json, uint32_t boardHash = 0x12345678u, int boardSum = 0,
                      const std::map<std::string, std::string>& files = {})
        : sim(json, files) {
        // If the machine does not load or the driver does not start, the constructor stops here
        // and monitors stays null. Tests therefore check ready before they touch the interface.
        ready = sim.Loaded() && sim.StartDriver();
        if (!ready) return;
        auto* board = new CMainboard("board");
        board->boardHash = static_cast<int>(boardHash);
        board->boardSum = boardSum;
        ZARVOSDK::GetInstance()->SetMainboard(board);
        monitors = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
    }
    // The interface goes first, while the root and the simulated machine still exist. Left to the
    // members' own destruction it would go after this body, when the root is already deleted. The
    // machine is the first member and so is destroyed last.
    ~Platform() {
        monitors.reset();
        ZARVOSDK::DeleteInstance();
    }
    SimPortSpace* Ports() const { return dynamic_cast<SimPortSpace*>(sim.Machine().ports.get()); }
    template <class Chip>
    Chip* ChipAt(uint16_t port) const {
        // Null if the chip found at the port is of another kind, so tests check the result before
        // use. The simulation keeps ownership of the chip.
        return dynamic_cast<Chip*>(Ports()->ChipAt(port));
    }
    // Time on the simulated clock, cut to whole milliseconds. It moves with the waits of the code
    // under test and not with the speed of the host, so narrow limits can be checked.
    uint64_t NowMs() const { return sim.Machine().clock->NowNs() / 1000000; }
    // Null when the list is empty, which the tests use to show that no monitor was created.
    CHardwareMonitor* First() const {
        auto* head = monitors->monitors->GetHead();
        return head ? head->GetElement() : nullptr;
    }
    // The monitor's sensor of that name, or null.
    static CSensor* Named(CHardwareMonitor* m, const char* name) {
        CTListIterator<CSensor> it(m ? m->sensors : nullptr);
        // Returns the first match, so sensors that share a name, like the two called "BAT" on the
        // ThinkPad, have to be fetched by index instead.
        for (CSensor* s = it.First(); s; s = it.Next())
            if (std::strcmp(s->GetName(), name) == 0) return s;
        return nullptr;
    }
    // A monitor without a list for the class counts as having none of its sensors.
    static int Count(CHardwareMonitor* m, uint32_t sensorClass) {
        CTList<CSensor>* list = m->GetSensorList(static_cast<int>(sensorClass));
        return list ? list->GetCount() : 0;
    }

    simtest::SimMachine sim;
    bool ready = false;
    std::unique_ptr<CHardwareMonitorInterface> monitors;
};

// An ACPI embedded controller with these registers (JSON members).
std::string Ec(const std::string& registers, const std::string& more = "") {
    // The second text goes behind the closing brace of the registers and so must bring its own
    // leading comma: an empty first text with ', "never_ready": true' gives a controller with no
    // registers that is never ready.
    return R"({"chips": [{"kind": "acpi_ec", "registers": {)" + registers + "}" + more + "}]}";
}


// ------------------------------------------------------------------ the EC protocol

TEST(EmbeddedController, ReadsAndWritesThroughTheAcpiCommands) {
    Platform p(Ec(R"("0x10": "0x2A")"));
    ASSERT_TRUE(p.ready) << p.sim.Error();
    uint8_t b = 0;
    EXPECT_EQ(ECReadByte(0x10, &b), 1);
    EXPECT_EQ(b, 0x2A);
    EXPECT_EQ(ECWriteByte(0x11, 0x5A), 1);
    // The chip is looked up by 0x66, the command port of an ACPI embedded controller. Its log
    // holds pairs of register index and value, so it shows that the write reached the intended
    // register.
    AcpiEcChip* ec = p.ChipAt<AcpiEcChip>(0x66);
    ASSERT_NE(ec, nullptr);
    EXPECT_EQ(ec->written, (std::vector<std::pair<uint8_t, uint8_t>>{{0x11, 0x5A}}));
    EXPECT_EQ(ECReadByteStable(0x11, &b), 1);
    EXPECT_EQ(b, 0x5A);
}

TEST(EmbeddedController, FailuresTakeTheirTimeAndGiveNoByte) {
    struct Case {
        const char* what;
        std::string json;
        bool stable;            // ECReadByteStable, else ECReadByte
        uint64_t minMs, maxMs;  // virtual time the failed call takes
    } cases[] = {
        {"a status that never matches: ten polls 10 ms apart", Ec("", R"(, "never_ready": true)"), false, 100, 105},
        {"two reads that differ: a further 50 ms", Ec("", R"(, "sequences": {"0x84": ["0x10", "0x11"]})"), true, 60,
         65},
        {"the controller stops taking bytes after the command and index", Ec(R"("0x84": "0x10")", R"(, "stuck_after_writes": 2)"),
         false, 100, 105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Platform p(c.json);
        ASSERT_TRUE(p.ready) << p.sim.Error();
        // Starts with a value that is neither a register's content nor 0xFF, so the 0xFF found
        // after a failed read must have been stored by that read.
        uint8_t b = 0x33;
        const uint64_t start = p.NowMs();
        EXPECT_EQ(c.stable ? ECReadByteStable(0x84, &b) : ECReadByte(0x84, &b), 0);
        const uint64_t took = p.NowMs() - start;
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        if (!c.stable) {
            // A register may really hold 0xFF, so a caller cannot tell a failure from the byte;
            // the return value has to be checked.
            EXPECT_EQ(b, 0xFF);
        }
    }
}

TEST(EmbeddedController, EveryAccessFailsWithoutTheDriver) {
    Platform p(Ec(R"("0x10": "0x2A")"));
    ASSERT_TRUE(p.ready) << p.sim.Error();
    // The controller is still simulated and would answer. Only the driver is taken away after the
    // start, so the zeros below come from its absence.
    ZARVOSDK::GetInstance()->SetDriver(nullptr);
    uint8_t b;
    EXPECT_EQ(ECWaitStatus(3, 0), 0);
    EXPECT_EQ(ECReadByte(0x10, &b), 0);
    EXPECT_EQ(ECWriteByte(0x10, 1), 0);
    EXPECT_EQ(ECReadByteStable(0x10, &b), 0);
}

// ------------------------------------------------------------------ Asus EC

// The controller of an X79 board: bank register 0xFF showing 0x0A (bank 2
// with other bits set), the monitor registers in bank 0.
std::string AsusEc(const std::string& bank0, const std::string& more = "") {
    // 0x0A masked with 0x07 is 2, so bank 2 is selected at the start. Register 0xFF itself lies
    // outside the banked range and can be reached from any bank. A pass that forgot to select bank
    // 0 would find 0x11 at 0x90 instead of the value under test.
    return Ec(R"("0xFF": "0x0A")", R"(, "bank_register": "0xFF", "bank_mask": "0x07", "banked": [["0x00", "0xFE"]],
                 "banks": {"0": {)" + bank0 + R"(}, "2": {"0x90": "0x11"}})" + more);
}

// Bank 0 with every monitor register (0x90-0xBD) reading 0x40: each input
// of a layout reads a value.
std::string EveryMonitorRegister40() {
    std::string bank0;
    // With 0x40 in each register a voltage pair reads 0x40 << 2 | 0x40 >> 6 = 0x101, about 0.80 V,
    // and a fan pair reads 0x4040. Both count as readings, so the number of sensors depends only
    // on the board's layout.
    for (int r = 0x90; r <= 0xBD; ++r) {
        char reg[64];
        std::snprintf(reg, sizeof reg, "%s\"0x%02X\": \"0x40\"", bank0.empty() ? "" : ", ", r);
        bank0 += reg;
    }
    return bank0;
}

TEST(AsusEC, ReadsBankZeroAndPutsTheBankBack) {
    Platform p(AsusEc(R"("0x90": "0x80", "0x91": "0x40", "0x92": "0x00", "0x93": "0x00", "0xA0": "0xFF", "0xA1": "0xC0",
                         "0xB8": "0x05", "0xB9": "0xDC", "0xBA": "0x8F", "0xBB": "0x10", "0xBC": "0x00", "0xBD": "0x00")"),
               0x0002F310u, 337);
    ASSERT_TRUE(p.ready) << p.sim.Error();
    EXPECT_EQ(p.monitors->CreateAsusECMonitor(), 0);  // the creator answers 0 in every case
    CHardwareMonitor* m = p.First();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "Asus EC");
    EXPECT_EQ(uint32_t(m->monitorId), 0x12C300ECu);
    EXPECT_EQ(m->owner, ZARVOSDK::GetInstance()->GetMainboard());
    AcpiEcChip* ec = p.ChipAt<AcpiEcChip>(0x66);
    // Init's pass: bank 0 selected, bank 2 put back.
    EXPECT_EQ(ec->written, (std::vector<std::pair<uint8_t, uint8_t>>{{0xFF, 0}, {0xFF, 2}}));
    CSensor* pch = Platform::Named(m, "PCH 1.1V");
    ASSERT_NE(pch, nullptr);
    EXPECT_EQ(pch->raw, 0x201);  // 0x80 << 2 | 0x40 >> 6
    EXPECT_NEAR(pch->GetValue(), 1.603125, 1e-6);
    // 0xFF << 2 | 0xC0 >> 6 is 0x3FF, the largest ten-bit value, and at 3.125 mV a step gives
    // about 3.197 V. Full scale is accepted as a reading; only a zero, as on the next line,
    // creates no sensor.
    EXPECT_NEAR(Platform::Named(m, "PCH 1.5V")->GetValue(), 0x3FF * 0.003125, 1e-5);
    EXPECT_EQ(Platform::Named(m, "DRAM C/D"), nullptr);  // reads 0
    // The high byte comes first: 0xB8 and 0xB9 hold 0x05 and 0xDC, which makes 1500 rpm.
    EXPECT_FLOAT_EQ(Platform::Named(m, "Chassis #2")->GetValue(), 0x05DC);
    EXPECT_EQ(Platform::Named(m, "Chassis #3"), nullptr);  // high byte 0x8F: no fan
    EXPECT_EQ(Platform::Named(m, "Chassis #4"), nullptr);  // 0
}

TEST(AsusEC, BoardLayouts) {
    struct Case {
        uint32_t hash;
        int sum;
        int voltages, fans;
        const char* label;  // a sensor the layout names
    } cases[] = {
        {0x0C56EBF1u, 0, 6, 0, "PCH Core"},
        {0x5A8D1E50u, 0, 0, 1, "Water Pump"},
    };
    const std::string bank0 = EveryMonitorRegister40();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Platform p(AsusEc(bank0), c.hash, c.sum);
        ASSERT_TRUE(p.ready) << p.sim.Error();
        p.monitors->CreateAsusECMonitor();
        CHardwareMonitor* m = p.First();
        ASSERT_NE(m, nullptr);
        // The registers are the same for both boards, so a difference in these counts can come
        // only from the layout chosen by the hash.
        EXPECT_EQ(Platform::Count(m, SENSOR_VOLTAGE), c.voltages);
        EXPECT_EQ(Platform::Count(m, SENSOR_FAN), c.fans);
        EXPECT_NE(Platform::Named(m, c.label), nullptr);
    }
    // The first board needs its sum too.
    Platform other(AsusEc(bank0), 0x0002F310u, 338);
    ASSERT_TRUE(other.ready);
    other.monitors->CreateAsusECMonitor();
    EXPECT_EQ(other.First(), nullptr);
}

// Each layout's voltages with the roles that tell the report which rail a
// reading is: the first DRAM pair's (8), the processor's VTT (9), its
// system agent or PLL (12) and the PCH's (13); the other inputs none.
TEST(AsusEC, VoltageRolesOfEachLayout) {
    struct Voltage {
        const char* label;
        uint32_t role;
    };
    struct Case {
        uint32_t hash;
        int sum;
        std::vector<Voltage> voltages;
    } cases[] = {
        {0x0002F310u, 337,
         {{"PCH 1.1V", 13}, {"DRAM C/D", 8}, {"DRAM A/B", 0}, {"CPU VTT", 9}, {"CPU PLL", 12}, {"CPU VCCSA", 0},
          {"PCH 1.5V", 13}}},
        {0x0C56EBF1u, 0,
         {{"PCH I/O", 13}, {"DRAM C/D", 8}, {"DRAM A/B", 0}, {"CPU VTT", 9}, {"CPU VCCSA", 12}, {"PCH Core", 0}}},
    };
    const std::string bank0 = EveryMonitorRegister40();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hash);
        Platform p(AsusEc(bank0), c.hash, c.sum);
        ASSERT_TRUE(p.ready) << p.sim.Error();
        p.monitors->CreateAsusECMonitor();
        CHardwareMonitor* m = p.First();
        ASSERT_NE(m, nullptr);
        // The equal count shows that the layout has no voltage beyond those listed; the loop alone
        // would not notice an extra one.
        EXPECT_EQ(Platform::Count(m, SENSOR_VOLTAGE), static_cast<int>(c.voltages.size()));
        for (size_t i = 0; i < c.voltages.size(); ++i) {
            SCOPED_TRACE(c.voltages[i].label);
            CSensor* s = Platform::Named(m, c.voltages[i].label);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->GetChannel(), i);
            // The role is cut out of the code with its mask and shifted down. It belongs to the
            // layout and not to the label: "CPU VCCSA" has role 12 on the second board and none on
            // the first, where "CPU PLL" holds it.
            EXPECT_EQ((s->GetCode() & SENSOR_ROLE_MASK) >> SENSOR_ROLE_SHIFT, c.voltages[i].role);
        }
    }
}

TEST(AsusEC, NoReadingFromAControllerThatStopsMidway) {
    // The controller takes the bank read and the bank selection, then no
    // more: the pass must not take the failed reads' 0xFF for 3.197 V or
    // 65535 rpm.
    Platform p(AsusEc(R"("0x90": "0x80", "0x91": "0x40", "0xB8": "0x05", "0xB9": "0xDC")",
                      R"(, "stuck_after_writes": 5)"),
               0x0002F310u, 337);
    ASSERT_TRUE(p.ready) << p.sim.Error();
    // The five accepted writes are used up exactly by the start of the pass: reading the bank
    // takes the command and the index, and selecting bank 0 takes the command, the index and the
    // value. The first sensor read already fails.
    p.monitors->CreateAsusECMonitor();
    CHardwareMonitor* m = p.First();
    // The monitor itself still exists. A failed pass costs it the sensors, not its place in the
    // list.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Platform::Count(m, SENSOR_VOLTAGE), 0);
    EXPECT_EQ(Platform::Count(m, SENSOR_FAN), 0);
}

TEST(AsusEC, APassWaitsForTheEcMutexAndLeavesTheControllerAlone) {
    Platform p(AsusEc(R"("0x90": "0x80", "0x91": "0x40")"), 0x0002F310u, 337);
    ASSERT_TRUE(p.ready) << p.sim.Error();
    Asus_EC_HardwareMonitor m;
    // The monitor is built directly instead of by the creator, so the key that selects the layout
    // has to be set by hand.
    m.boardKey = static_cast<int32_t>(0x0002F310u);
    testsupport::ForeignHolder holder("Global\\Access_EC");
    ASSERT_TRUE(holder.holding);
    // Switched on only now, so that the log covers this one pass and not the start of the machine.
    p.Ports()->SetLogging(true);
    const uint64_t start = p.NowMs();
    EXPECT_EQ(m.ReadSensors(), 0);
    EXPECT_GE(p.NowMs() - start, 1000u);
    // The mutex comes before the first access. Even reading the bank register would disturb
    // whoever holds the controller, because it means writing a command and an index.
    EXPECT_TRUE(p.Ports()->TakeLog().empty());
}

// ------------------------------------------------------------------ eeePC

std::string EeePc(const std::string& registers) {
    return R"({"chips": [{"kind": "eeepc_ec", "registers": {)" + registers + "}}]}";
}

TEST(AsusEeePC, SensorsAndFanControl) {
    // The values to find again below: 0x32 is 50 degrees, 0x0C and 0x80 together make 0x0C80 or
    // 3200 rpm with the high byte first, 0x28 is a duty of 40 percent, and bit 1 of 0xF4D3 marks
    // manual fan control.
    Platform p(EeePc(R"("0xF451": "0x32", "0xF466": "0x0C", "0xF467": "0x80", "0xF463": "0x28", "0xF4D3": "0x02")"));
    ASSERT_TRUE(p.ready) << p.sim.Error();
    Asus_eeePC_HardwareMonitor m;
    ASSERT_EQ(m.Init(), 1);
    EXPECT_EQ(m.Init(), 1);  // a second Init creates nothing new
    ASSERT_EQ(m.ReadSensors(), 1);
    ASSERT_NE(m.temperature, nullptr);
    EXPECT_EQ(Platform::Count(&m, SENSOR_TEMPERATURE), 1);
    EXPECT_EQ(m.temperature->GetCode() & SENSOR_ROLE_MASK, 1u << SENSOR_ROLE_SHIFT);
    EXPECT_FLOAT_EQ(m.temperature->GetValue(), 50.0f);
    EXPECT_FLOAT_EQ(m.fan->GetValue(), 0x0C80);
    EXPECT_FLOAT_EQ(m.fanPwm->GetValue(), 40.0f);

    EeePcEcChip* ec = p.ChipAt<EeePcEcChip>(0x383);
    ASSERT_NE(ec, nullptr);
    struct Duty {
        float asked;
        uint8_t written;
    } duties[] = {{150, 100}, {300, 100}, {37.5f, 38}, {-20, 0}};
    // The duty is limited to 0-100 and rounded before it becomes a byte. 300 would otherwise be
    // cut to 44, 150 would be written as it is, and 37.5 has to become 38 rather than 37.
    for (const Duty& d : duties) {
        SCOPED_TRACE(d.asked);
        // The log is emptied for each duty, so the comparison also shows that one request causes
        // exactly one write.
        ec->written.clear();
        EXPECT_EQ(m.SetControlValue(0, SENSOR_FAN_PWM, d.asked), 1);
        EXPECT_EQ(ec->written, (std::vector<std::pair<uint16_t, uint8_t>>{{0xF463, d.written}}));
    }
    // Nothing to control: nothing written, and it says so.
    ec->written.clear();
    EXPECT_EQ(m.SetControlValue(1, SENSOR_FAN_PWM, 50), 0);
    EXPECT_EQ(m.SetControlValue(0, SENSOR_FAN, 50), 0);
    EXPECT_TRUE(ec->written.empty());

    int mode = 0;
    EXPECT_EQ(m.GetFanControlMode(0, SENSOR_FAN_PWM, &mode), 1);
    EXPECT_EQ(mode, FAN_CONTROL_MANUAL);
    EXPECT_EQ(m.SetFanControlMode(0, SENSOR_FAN_PWM, FAN_CONTROL_MANUAL), 1);
    EXPECT_TRUE(ec->written.empty()) << "bit 1 already set";
    // Automatic control clears bit 1, so 0x02 becomes 0x00. Asking for the mode that is already
    // set, as above, must not write at all.
    EXPECT_EQ(m.SetFanControlMode(0, SENSOR_FAN_PWM, FAN_CONTROL_AUTOMATIC), 1);
    EXPECT_EQ(ec->written, (std::vector<std::pair<uint16_t, uint8_t>>{{0xF4D3, 0x00}}));
}

TEST(AsusEeePC, FanControlGivesUpOnAHeldMutex) {
    Platform p(EeePc(R"("0xF463": "0x28")"));
    ASSERT_TRUE(p.ready) << p.sim.Error();
    Asus_eeePC_HardwareMonitor m;
    ASSERT_EQ(m.Init(), 1);
    // Taken only after Init, so that just the control call and the reading meet the held mutex.
    testsupport::ForeignHolder holder("Global\\Access_Asus_eeePC");
    ASSERT_TRUE(holder.holding);
    const uint64_t start = p.NowMs();
    EXPECT_EQ(m.SetControlValue(0, SENSOR_FAN_PWM, 50), 0);
    EXPECT_LE(p.NowMs() - start, 1100u) << "waits at most a second";
    EXPECT_EQ(m.ReadSensors(), 0);
}

// ------------------------------------------------------------------ ROG

// A Winbond-layout monitor decoded at the ISA monitor ports 0x295/0x296 by
// a super-I/O chip, whose vendor id reads 0x12C3 and whose chip id (0x58)
// is `subId`, with the ROG registers.
std::string RogChip(const char* subId, const std::string& registers) {
    // The base address 0x0290 in registers 0x60 and 0x61 puts the monitor's index and data ports
    // at 0x295 and 0x296. Register 0x4F shows one half of the vendor id at a time: 0x12 with bit 7
    // of 0x4E set, 0xC3 with it clear. The chip id lies in bank 0, so a probe has to select that
    // bank before reading it.
    return std::string(R"({"superio": [{"port": "0x2E", "key": "winbond",
        "devices": {"0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}},
        "monitors": [{"device": "0x0B", "bank_register": "0x4E", "bank_mask": "0x07", "banked": [["0x50", "0x5F"]],
            "registers": {"0x4E": "0x00")") +
           (registers.empty() ? "" : ", ") + registers + R"(}, "banks": {"0": {"0x58": ")" + subId +
           R"("}}, "selectors": [{"index": "0x4F", "selector": "0x4E", "mask": "0x80", "set": "0x12", "clear": "0xC3"}]}]}]})";
}

// The tests call only the ISA probe, not the interface's Init, which would otherwise initialise
// the monitors it holds. So that is done here, and the sensors exist when this returns. Null means
// that the probe found no chip.
CHardwareMonitor* ProbeRog(Platform& p) {
    if (!p.monitors->ProbeISAMonitor()) return nullptr;
    CHardwareMonitor* m = p.First();
    if (m) m->Init();
    return m;
}

TEST(AsusROG, Rog38VoltagesAndFansByBoard) {
    // Pairs with the low byte first: 0x90 and 0x91 make 0x04B0, or 1200 mV, and 0x94 and 0x95 make
    // 0x03E8, or 1000 mV, for input 2. The pair at 0x98 reads 0xFFFF and gives no voltage. Fan 0
    // reads 0x0510, or 1296 rpm, and the next fan's 0xFFFE gives no sensor.
    const std::string regs = R"("0x90": "0xB0", "0x91": "0x04", "0x94": "0xE8", "0x95": "0x03", "0x98": "0xFF",
                                "0x99": "0xFF", "0xA0": "0x10", "0xA1": "0x05", "0xA2": "0xFE", "0xA3": "0xFF")";
    struct Case {
        uint32_t board;
        const char* channel2;  // the label of input 2
        const char* fan0;
    } cases[] = {
        {0x12345678u, "ICH Core", "PSU"},       {0xF3837805u, "ICH Core", "CPU OPT"},
        {0x055C9C2Eu, "ICH Core", "CPU OPT"},   {0x187EC7E1u, "ICH Core (NB)", "PSU"},
        {0x1D6D92DAu, "ICH Core (NB)", "PSU"},  {0xB4E9B6A0u, "PCH", "PSU"},
        {0xF279AEE8u, "ICH Core", "PSU"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        Platform p(RogChip("0x38", regs), c.board);
        ASSERT_TRUE(p.ready) << p.sim.Error();
        CHardwareMonitor* m = ProbeRog(p);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetName(), "Asus IROG 01");
        EXPECT_EQ(uint32_t(m->monitorId), 0x12C30038u);
        EXPECT_NEAR(Platform::Named(m, "CPU")->GetValue(), 1.2, 1e-6);  // 0x04B0 mV
        EXPECT_NEAR(Platform::Named(m, c.channel2)->GetValue(), 1.0, 1e-6);
        EXPECT_EQ(Platform::Count(m, SENSOR_VOLTAGE), 2) << "0xFFFF is no reading";
        CSensor* fan0 = Platform::Named(m, c.fan0);
        ASSERT_NE(fan0, nullptr);
        EXPECT_FLOAT_EQ(fan0->GetValue(), 0x0510);
        EXPECT_EQ(Platform::Count(m, SENSOR_FAN), 1);
    }
    // A fan that reads 0xFFFE or 0 later keeps its sensor with raw 0.
    for (int stopped : {0xFFFE, 0}) {
        SCOPED_TRACE(stopped);
        Platform p(RogChip("0x38", regs), 0x12345678u);
        ASSERT_TRUE(p.ready);
        CHardwareMonitor* m = ProbeRog(p);
        ASSERT_NE(m, nullptr);
        auto* chip = p.ChipAt<machine::sim::SuperIoChip>(0x2E);
        ASSERT_NE(chip, nullptr);
        // Writes the low byte to 0xA0 and the high byte to 0xA1, the order in which the monitor
        // reads them.
        for (int i = 0; i < 2; ++i) chip->Monitor(0x0B)->Write(0xA0 + i, static_cast<uint8_t>(stopped >> (8 * i)));
        EXPECT_EQ(m->Update(1), 1);
        // The same values that keep a sensor from being created must not remove one that exists: a
        // fan that stops stays in the list and shows 0.
        EXPECT_EQ(Platform::Named(m, "PSU")->raw, 0);
    }
}

TEST(AsusROG, Rog40TemperaturesAndFans) {
    // Here the registers from 0x90 hold fans, not voltages as on the chip with id 0x38. The
    // temperatures are single bytes in degrees, so 0x2D is 45 and 0x31 is 49. The values 0x7F,
    // 0x90 and 0 are no readings and leave their sensors out.
    Platform p(RogChip("0x40", R"("0xC1": "0x2D", "0xC2": "0x7F", "0xC4": "0x90", "0xC5": "0x00", "0xC6": "0x31",
                                  "0x90": "0x20", "0x91": "0x03")"));
    ASSERT_TRUE(p.ready) << p.sim.Error();
    CHardwareMonitor* m = ProbeRog(p);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "Asus IROG 02");
    EXPECT_FLOAT_EQ(Platform::Named(m, "SB")->GetValue(), 45.0f);
    EXPECT_FLOAT_EQ(Platform::Named(m, "OPT1")->GetValue(), 49.0f);
    EXPECT_EQ(Platform::Named(m, "NB"), nullptr);    // 0x7F
    EXPECT_EQ(Platform::Named(m, "OPT3"), nullptr);  // 0x90
    EXPECT_EQ(Platform::Named(m, "OPT2"), nullptr);  // 0
    EXPECT_FLOAT_EQ(Platform::Named(m, "Fan #1")->GetValue(), 0x0320);
}

// Puts the lowest byte first, as ACPI tables store their numbers: 0x7FFE0000 becomes 00 00 FE 7F.
std::string Le(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

TEST(AsusROG, NoPassWhileTheFirmwareHoldsTheGlobalLock) {
    // Both tables carry their own size in the length field at offset 4, so the 116 and 64 here
    // must agree with the lengths written below. Offset 36 of the FADT holds the address of the
    // FACS, the table in which the global lock lies.
    std::string fadt(116, '\0'), facs(64, '\0');
    fadt.replace(0, 4, "FACP");
    fadt.replace(4, 4, Le(116));
    fadt[8] = 2;
    fadt.replace(36, 4, Le(0x7FFE0000));
    facs.replace(0, 4, "FACS");
    facs.replace(4, 4, Le(64));
    for (bool foreign : {false, true}) {
        SCOPED_TRACE(foreign);
        std::string json = RogChip("0x38", R"("0x90": "0xB0", "0x91": "0x04")");
        // Inserted just before the last closing brace, so "memory" becomes a member of the machine
        // itself, beside "superio".
        json.insert(json.size() - 1, std::string(R"(, "memory": {"acpi_facs": true, "acpi_global_lock_foreign": )") +
                                         (foreign ? "true" : "false") + "}");
        Platform p(json, 0x12345678u, 0, {{"acpi/facp.dat", fadt}, {"acpi/facs.dat", facs}});
        ASSERT_TRUE(p.ready) << p.sim.Error();
        ASSERT_TRUE(ZARVOSDK::GetInstance()->CreateACPIInterface(0, 0, 0x7FFFFFFF));
        ASSERT_TRUE(p.monitors->ProbeISAMonitor());
        CHardwareMonitor* m = p.First();
        // Starts after the probe, which has to use the same two ports to find the chip and would
        // otherwise spoil the check below.
        p.Ports()->SetLogging(true);
        EXPECT_EQ(m->ReadSensors(), foreign ? 0 : 1);
        bool chipRead = false;
        // Looks only for the two monitor ports, so accesses to other ports do not count. While the
        // lock is held elsewhere, neither of them may be touched.
        for (const auto& a : p.Ports()->TakeLog()) chipRead |= a.port == 0x295 || a.port == 0x296;
        EXPECT_EQ(chipRead, !foreign);
        EXPECT_EQ(Platform::Count(m, SENSOR_VOLTAGE), foreign ? 0 : 1);
        // Mutex 23 is free again, for another process too.
        testsupport::ForeignHolder other("Global\\Asus_ROG");
        EXPECT_TRUE(other.holding);
    }
}

// ------------------------------------------------------------------ ThinkPad

TEST(Thinkpad, ProbeStopsAtTheFirstBadRegisterAndRunsOnce) {
    Platform p(Ec(R"("0x78": "0x30", "0x79": "0xB5", "0x7A": "0x80", "0x7B": "0x30", "0x7C": "0x30", "0x7D": "0x30",
                     "0x7E": "0x30", "0x7F": "0x30", "0xC0": "0x29", "0xC1": "0x00", "0x84": "0x10", "0x85": "0x0E")"),
               0x00033190u);
    ASSERT_TRUE(p.ready) << p.sim.Error();
    EXPECT_EQ(p.monitors->CreateLaptopMonitors(), 1);
    CHardwareMonitor* m = p.First();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "Thinkpad Hardware Monitor");
    // Each of the two register runs ends at its first bad value. 0x7A reads 0x80, whose low seven
    // bits are empty, so 0x7B to 0x7F get no sensor although they hold 0x30. The second run starts
    // afresh at 0xC0 and ends at the 0 in 0xC1.
    EXPECT_EQ(Platform::Count(m, SENSOR_TEMPERATURE), 3);  // 0x78, 0x79 and 0xC0
    ASSERT_EQ(m->Update(1), 1);
    EXPECT_FLOAT_EQ(Platform::Named(m, "CPU")->GetValue(), 48.0f);
    EXPECT_FLOAT_EQ(Platform::Named(m, "APS")->GetValue(), 0x35);  // seven bits
    EXPECT_FLOAT_EQ(Platform::Named(m, "BUS")->GetValue(), 0x29);
    EXPECT_EQ(Platform::Named(m, "PCM"), nullptr);
    // The low byte comes first here: 0x84 holds 0x10 and 0x85 holds 0x0E, which makes 0x0E10 or
    // 3600 rpm.
    EXPECT_FLOAT_EQ(Platform::Named(m, "FANIN0")->GetValue(), 0x0E10);

    p.Ports()->SetLogging(true);
    EXPECT_EQ(m->Init(), 1);
    EXPECT_TRUE(p.Ports()->TakeLog().empty()) << "a second Init touches no port";
}

// A model that fills all twelve registers: the sensors in the order of the
// controller's map (0x78-0x7F, then 0xC0-0xC3), named after what each
// register measures; the registers the map leaves unused (0x7D, 0x7F,
// 0xC3) are named after themselves, the two batteries both "BAT".
TEST(Thinkpad, EveryRegisterOfTheMap) {
    const struct {
        int reg;
        const char* label;
    } kMap[] = {{0x78, "CPU"}, {0x79, "APS"}, {0x7A, "PCM"}, {0x7B, "GPU"}, {0x7C, "BAT"}, {0x7D, "X7D"},
                {0x7E, "BAT"}, {0x7F, "X7F"}, {0xC0, "BUS"}, {0xC1, "PCI"}, {0xC2, "PWR"}, {0xC3, "XC3"}};
    std::string regs = R"("0x84": "0x10", "0x85": "0x0E")";
    for (size_t i = 0; i < sizeof kMap / sizeof kMap[0]; ++i) {
        char r[48];
        // Each register gets its own value, from 0x20 for 0x78 up to 0x2B for 0xC3, so a sensor
        // that reads its neighbour's register is noticed. None is 0, which would end the probe
        // early.
        std::snprintf(r, sizeof r, R"(, "0x%02X": "0x%02X")", kMap[i].reg, static_cast<int>(0x20 + i));
        regs += r;
    }
    Platform p(Ec(regs), 0x00033190u);
    ASSERT_TRUE(p.ready) << p.sim.Error();
    EXPECT_EQ(p.monitors->CreateLaptopMonitors(), 1);
    CHardwareMonitor* m = p.First();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->Update(1), 1);
    ASSERT_EQ(Platform::Count(m, SENSOR_TEMPERATURE), 12);
    for (size_t i = 0; i < sizeof kMap / sizeof kMap[0]; ++i) {
        SCOPED_TRACE(kMap[i].reg);
        // Fetched by index and not by name, because two registers share the label "BAT".
        CSensor* s = m->GetSensor(SENSOR_TEMPERATURE, static_cast<int>(i));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetChannel(), i);
        EXPECT_STREQ(s->GetName(), kMap[i].label);
        EXPECT_FLOAT_EQ(s->GetValue(), static_cast<float>(0x20 + i));
        if (kMap[i].label[0] == 'X') {
            char own[8];
            std::snprintf(own, sizeof own, "X%02X", kMap[i].reg);
            EXPECT_STREQ(s->GetName(), own);
        }
    }
}

TEST(Thinkpad, AControllerThatDoesNotAnswerGivesNoMonitor) {
    Platform p(Ec(R"("0x78": "0x30")", R"(, "never_ready": true)"), 0x00033190u);
    ASSERT_TRUE(p.ready) << p.sim.Error();
    // A failed read leaves 0xFF, whose low seven bits would pass for 127 degrees, so the probe has
    // to go by the result of the read. No half-built monitor stays in the list.
    EXPECT_EQ(p.monitors->CreateLaptopMonitors(), 0);
    EXPECT_EQ(p.First(), nullptr);
    // This controller would answer; it is the board hash alone that prevents the probe.
    Platform other(Ec(R"("0x78": "0x30")"), 0x12345678u);  // not a listed ThinkPad
    ASSERT_TRUE(other.ready);
    EXPECT_EQ(other.monitors->CreateLaptopMonitors(), 0);
}

// ------------------------------------------------------------------ Dell

// The DMI records the laptop creator reads: a base board and a system.
void DellDmi(const char* maker, const char* product) {
    // Has to run after the Platform is built and before the laptop monitors are created, since the
    // creator takes the maker and the product from these records.
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    auto* dmi = new CDMIInterface();
    root->dmiInterface = dmi;
    root->GetInterfaces()->Add(dmi);
    auto* board = new CDMI_Baseboard();
    std::snprintf(board->manufacturer, sizeof board->manufacturer, "%s", maker);
    dmi->structures->Add(board);
    auto* system = new CDMI_System();
    std::snprintf(system->productName, sizeof system->productName, "%s", product);
    dmi->structures->Add(system);
}

std::string DellSmi(const std::string& signature, const std::string& more = "") {
    // As with the controller's helper, the second text must bring its own leading comma. A call
    // that has no entry in the list is not answered, and the tests rely on that to provoke
    // failures.
    return R"({"smi": {"answers": [)" + signature + more + "]}}";
}
// The two signature words stand in the first and the fourth value of the answer. The constant
// below has them swapped and answers a different call code, so a match there needs both the second
// call and the other order.
constexpr char kDellFirst[] = R"({"code": "0xFEA3", "answer": ["0x44454C4C", 0, 0, "0x44494147"]})";
constexpr char kDiagFirstOnFFA3[] = R"({"code": "0xFFA3", "answer": ["0x44494147", 0, 0, "0x44454C4C"]})";

TEST(Dell, SignatureInEitherOrderOnEitherCall) {
    struct Case {
        const char* what;
        std::string json;
        const char* maker;
        const char* product;
        uint32_t board;
        bool monitor;
    } cases[] = {
        {"DELL/DIAG on 0xFEA3", DellSmi(kDellFirst), "Dell Inc.", "", 0x0049FAA0u, true},
        {"DIAG/DELL only on 0xFFA3", DellSmi(kDiagFirstOnFFA3), "Dell Inc.", "", 0x0049FAA0u, true},
        {"a listed product", DellSmi(kDellFirst), "Dell Inc.", "XPS M1530", 0x12345678u, true},
        {"no signature", DellSmi(R"({"code": "0xFEA3", "answer": [1, 0, 0, 2]})"), "Dell Inc.", "", 0x0049FAA0u, false},
        {"another maker", DellSmi(kDellFirst), "Dellwood", "", 0x0049FAA0u, false},
        {"a board not known", DellSmi(kDellFirst), "Dell Inc.", "Latitude", 0x12345678u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Platform p(c.json, c.board);
        ASSERT_TRUE(p.ready) << p.sim.Error();
        DellDmi(c.maker, c.product);
        // Three things must come together: the maker, the signature, and either a known board hash
        // or a listed product. A known hash is enough with an empty product, and a listed product
        // is enough with an unknown hash. A maker's name that merely begins with the same letters
        // is refused.
        EXPECT_EQ(p.monitors->CreateLaptopMonitors(), c.monitor ? 1 : 0);
        CHardwareMonitor* m = p.First();
        EXPECT_EQ(m != nullptr, c.monitor);
        if (m) {
            EXPECT_STREQ(m->GetName(), "Dell Hardware Monitor");
        }
    }
}

TEST(Dell, ReadingsAndFanLevels) {
    Platform p(DellSmi(kDellFirst, R"(,
        {"code": "0x10A3", "argument": 0, "answer": ["0x0030002D", 0, 0, 0]},
        {"code": "0x00A3", "argument": 0, "answer": [2, 0, 0, 0]},
        {"code": "0x02A3", "argument": 0, "answer": [120, 0, 0, 0]},
        {"code": "0x00A3", "argument": 1, "answer": [1, 0, 0, 0]},
        {"code": "0x02A3", "argument": 1, "answer": [2400, 0, 0, 0]},
        {"code": "0x01A3", "argument": "0x100", "answer": [0, 1, 0, 0]},
        {"code": "0x01A3", "argument": "0x201", "answer": [0, 1, 0, 0]},
        {"code": "0x01A3", "argument": "0x000", "answer": [0, 1, 0, 0]})"));
    // The argument of a 0x01A3 call is the level in the high byte and the fan in the low one:
    // 0x100 sets fan 0 to level 1, and 0x201 sets fan 1 to level 2. Only three such pairs are
    // answered, so a wrong level or fan in a request shows up as a failed call.
    ASSERT_TRUE(p.ready) << p.sim.Error();
    Dell_SMI_HardwareMonitor m;
    ASSERT_EQ(m.Init(), 1);
    EXPECT_EQ(Platform::Count(&m, SENSOR_TEMPERATURE), 1);
    EXPECT_FLOAT_EQ(Platform::Named(&m, "CPU")->GetValue(), 45.0f);  // the low 16 bits
    ASSERT_NE(m.fan[0], nullptr);
    EXPECT_FLOAT_EQ(m.fan[0]->GetValue(), 3600.0f);  // 120 in units of 30 rpm
    EXPECT_FLOAT_EQ(m.fan[1]->GetValue(), 2400.0f);
    // The calls for a third fan are not answered, so it gets no sensor, and a control request for
    // it below returns 0.
    EXPECT_EQ(m.fan[2], nullptr);
    EXPECT_FLOAT_EQ(m.fanPwm[0]->GetValue(), 100.0f);  // level 2
    // A level is worth 50 percent: level 1 reads as 50 and level 2 as 100. In the other direction
    // 74 still gives level 1, 80 gives level 2, and a negative duty gives level 0.
    EXPECT_FLOAT_EQ(m.fanPwm[1]->GetValue(), 50.0f);
    // The calls answered are those of the expected level and fan.
    EXPECT_EQ(m.SetControlValue(0, SENSOR_FAN_PWM, 74.0f), 1);   // level 1, fan 0
    EXPECT_EQ(m.SetControlValue(1, SENSOR_FAN_PWM, 80.0f), 1);   // level 2, fan 1
    EXPECT_EQ(m.SetControlValue(0, SENSOR_FAN_PWM, -20.0f), 1);  // level 0, fan 0
    EXPECT_EQ(m.SetControlValue(1, SENSOR_FAN_PWM, 74.0f), 0);   // 0x101: not answered
    EXPECT_EQ(m.SetControlValue(2, SENSOR_FAN_PWM, 50.0f), 0);   // no such sensor
    EXPECT_EQ(m.SetControlValue(0, SENSOR_FAN, 50.0f), 0);
}

TEST(Dell, NoSmiHandlerNoReadings) {
    Platform p("{}");
    ASSERT_TRUE(p.ready) << p.sim.Error();
    Dell_SMI_HardwareMonitor m;
    EXPECT_EQ(m.Init(), 1);
    // Init succeeds although nothing answers, but no sensor was ever registered, so not even the
    // list exists.
    EXPECT_EQ(m.sensors, nullptr);
    // Without the driver the pass itself reports failure, unlike the Init above, which returned 1
    // while the driver was running and the calls went unanswered.
    ZARVOSDK::GetInstance()->SetDriver(nullptr);
    EXPECT_EQ(m.ReadSensors(), 0);
}

}  // namespace
