// The SMSC monitors of the super-I/O chips: the LPC47M192's runtime block
// (the public LPC47M1xx dump), the LPC47M10x named by its record, the
// SCH5636 mailbox on a simulated controller and its shared mutex; and the
// register tests of the SMBus chip classes over hand-made register files.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/superio.h"
#include "platform/win32/windows.h"
#include "sdk/core/codes.h"
#include "sdk/core/device.h"
#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hardware_monitor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/smsc.h"
#include "sdk/hwmon/superio.h"
#include "tests/superio/file_space.h"
#include "tests/support/foreign_holder.h"
#include "tests/support/monitor_sensors.h"
#include "tests/support/sim_machine.h"

namespace {

using machine::sim::PortAccess;
using machine::sim::SimPortSpace;
using superiotest::FileSpace;

using monitortest::SensorCount;
using monitortest::SensorNamed;

class SMSCChips : public ::testing::Test {
protected:
    // An SMSC chip at 0x2E (id `chipId`, logical devices `devices`, monitor
    // files `monitors`), the smsc47m1 dump as "rt.txt".
    void Load(const std::string& chipId, const std::string& devices, const std::string& monitors) {
        monitors_.reset();
        sim_.reset();
        sim_ = std::make_unique<simtest::SimMachine>(
            R"({"superio": [{"port": "0x2E", "key": "smsc", "globals": {"0x20": ")" + chipId + R"("},
                "devices": )" + devices + R"(, "monitors": )" + monitors + "}]}",
            std::map<std::string, std::string>{{"rt.txt", simtest::FromFile(simtest::TestData("hwmon/smsc47m1.dump"))}});
        ASSERT_TRUE(sim_->Loaded()) << sim_->Error();
        ASSERT_TRUE(sim_->StartDriver()) << sim_->Error();
        auto* board = new CMainboard("board");
        board->boardHash = 0x12345678;
        ZARVOSDK::GetInstance()->SetMainboard(board);
        ports_ = dynamic_cast<SimPortSpace*>(sim_->Machine().ports.get());
        monitors_ = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
    }
    // The scan and the probes; the one monitor found, or null.
    CHardwareMonitor* Scan() {
        monitors_->ScanSuperIO();
        CTListIterator<CDevice> it(ZARVOSDK::GetInstance()->GetDevices());
        for (CDevice* d = it.First(); d; d = it.Next())
            if (d->GetType() == DEVICE_LPCIO) monitors_->ProbeSuperIOMonitors(static_cast<CLPCIO*>(d));
        EXPECT_EQ(machine::sim::CheckSuperIo(*ports_), "");
        return monitors_->monitors->GetCount() == 1 ? monitors_->monitors->GetHead()->GetElement() : nullptr;
    }
    void TearDown() override {
        monitors_.reset();
        sim_.reset();
    }

    std::unique_ptr<simtest::SimMachine> sim_;
    SimPortSpace* ports_ = nullptr;
    std::unique_ptr<CHardwareMonitorInterface> monitors_;
};

// ------------------------------------------------------------------ LPC47M192 and LPC47M10x

// The runtime block of logical device 0x0A at 0x0800 holds the LPC47M1xx dump.
constexpr char kRuntimeBlock[] =
    R"([{"device": "0x0A", "shape": "block", "size": 128, "base_mask": "0xFF80", "needs_active": false, "grid": "rt.txt"}])";

TEST_F(SMSCChips, LPC47M192ReadsItsFansFromTheRuntimeBlock) {
    struct Case {
        const char* what;
        const char* device0A;
        bool configSpace;
        bool found;
    } cases[] = {
        {"active block", R"({"0x30": 1, "0x60": "0x08", "0x61": "0x00"})", true, true},
        {"base above 0x7F, low bits dropped", R"({"0x30": 1, "0x60": "0x08", "0x61": "0x05"})", true, true},
        {"no configuration space at 0x2E", R"({"0x30": 1, "0x60": "0x08", "0x61": "0x00"})", false, false},
        {"device inactive", R"({"0x30": 0, "0x60": "0x08", "0x61": "0x00"})", true, false},
        {"base 0x7F", R"({"0x30": 1, "0x60": "0x00", "0x61": "0x7F"})", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load("0x60", std::string(R"({"0x0A": )") + c.device0A + "}", kRuntimeBlock);
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        if (c.configSpace) {
            auto* ports = new CPortIOSpace(0x2E, 2);
            root->GetIOSpaces()->Add(ports);
            root->GetRegisterSpaces()->Add(new CLPCRegisterSpace(ports, 0, 1));
        }
        // The monitor itself on the SMBus: a hand-made file.
        FileSpace bus;
        bus.regs = {{0x20, 0x70}, {0x21, 0x00}, {0x22, 0xC0}, {0x50, 0xFF}, {0x51, 0x80},
                    {0x26, 0x2A}, {0x27, 0x80}, {0x52, 0x1F}};
        CHardwareMonitor* m = monitors_->CreateMonitor(nullptr, CHIP_VENDOR_SMSC, 0x25, &bus, new CLPCRequest(), nullptr);
        EXPECT_STREQ(m->GetName(), "SMSC LPC47M192");
        EXPECT_EQ(uint32_t(m->monitorId), 0x550020u);
        EXPECT_EQ(machine::sim::CheckSuperIo(*ports_), "");  // mode left, device 7 put back
        EXPECT_EQ(m->Init(), 1);
        EXPECT_EQ(m->Update(1), 1);
        // Inputs 0, 2 and 7; 1 reads 0, 6 (0x50) 0xFF, and so do the unlisted 3-5.
        EXPECT_EQ(SensorCount(m, SENSOR_VOLTAGE), 3);
        EXPECT_NEAR(SensorNamed(m, "+2.5V")->GetValue(), 0x70 * 3.32 / 255, 1e-4);
        EXPECT_NEAR(SensorNamed(m, "ATX +3.3V")->GetValue(), 0xC0 * 4.38 / 255, 1e-4);
        EXPECT_NEAR(SensorNamed(m, "+1.8V")->GetValue(), 0x80 * 2.41 / 255, 1e-4);
        EXPECT_FLOAT_EQ(SensorNamed(m, "Diode 1")->GetValue(), 42.0f);
        EXPECT_EQ(SensorNamed(m, "Ambient"), nullptr);
        EXPECT_FLOAT_EQ(SensorNamed(m, "Diode 2")->GetValue(), 31.0f);
        if (!c.found) {
            EXPECT_EQ(SensorCount(m, SENSOR_FAN), 0);
            continue;
        }
        // 0x58 = 0x60: fan 0 divisor 4, fan 1 divisor 2; counts 0x55 and 0xBA
        // from the preloads 0x5B = 0 and 0x5C = 0x45.
        ASSERT_EQ(SensorCount(m, SENSOR_FAN), 2);
        auto* fan0 = static_cast<CFanSensor*>(SensorNamed(m, "FANIN0"));
        auto* fan1 = static_cast<CFanSensor*>(SensorNamed(m, "FANIN1"));
        EXPECT_EQ(fan0->divisor, 4);
        EXPECT_EQ(fan1->divisor, 2);
        EXPECT_NEAR(fan0->GetValue(), 2891.2, 0.05);
        EXPECT_NEAR(fan1->GetValue(), 983010.0 / ((0xBA - 0x45) * 2), 0.05);
    }
}

TEST_F(SMSCChips, LPC47M10xNamedByItsRecord) {
    // Chip 0x59 with its monitor (logical device 8) at 0x0800, index/data at
    // +5/+6, over the same dump: fans at 0x59 and 0x5A, 0x6B reads 0.
    Load("0x59", R"({"0x08": {"0x30": 1, "0x60": "0x08", "0x61": "0x00"}})",
         R"([{"device": "0x08", "grid": "rt.txt"}])");
    CHardwareMonitor* m = Scan();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "SMSC LPC47M10x");
    EXPECT_EQ(m->Init(), 1);
    ASSERT_EQ(SensorCount(m, SENSOR_FAN), 2);
    EXPECT_EQ(SensorNamed(m, "FANIN0")->raw, 85);
    EXPECT_EQ(SensorNamed(m, "FANIN1")->raw, 0xBA - 0x45);  // counted from the preload 0x5C
    EXPECT_EQ(SensorNamed(m, "FANIN2"), nullptr);
    EXPECT_EQ(m->Update(1), 1);
    // The divisors of 0x58 = 0x60 (4 and 2), as the LPC47M192 reads the
    // same bytes: not 5,400,000 / 85 = 63,529 rpm; FANIN1 counts from its
    // preload 0x45: 4,201 rpm, not the 2,643 of the whole count.
    EXPECT_EQ(static_cast<CFanSensor*>(SensorNamed(m, "FANIN0"))->divisor, 4);
    EXPECT_EQ(static_cast<CFanSensor*>(SensorNamed(m, "FANIN1"))->divisor, 2);
    EXPECT_NEAR(SensorNamed(m, "FANIN0")->GetValue(), 2891.2, 0.05);
    EXPECT_NEAR(SensorNamed(m, "FANIN1")->GetValue(), 4200.9, 0.05);

    // Fan 3 counts through the divisor of 0x6A bits 4-5 from the preload
    // 0x6C; a count that falls to its preload is a stopped fan.
    auto* chip = dynamic_cast<machine::sim::SuperIoChip*>(ports_->ChipAt(0x2E));
    chip->Monitor(0x08)->Write(0x6A, 0x20);
    chip->Monitor(0x08)->Write(0x6B, 0x50);
    chip->Monitor(0x08)->Write(0x6C, 0x10);
    chip->Monitor(0x08)->Write(0x5A, 0x45);
    EXPECT_EQ(m->Init(), 1);
    EXPECT_EQ(m->Update(1), 1);
    auto* fan2 = static_cast<CFanSensor*>(SensorNamed(m, "FANIN2"));
    ASSERT_NE(fan2, nullptr);
    EXPECT_EQ(fan2->divisor, 4);
    EXPECT_NEAR(fan2->GetValue(), 983010.0 / ((0x50 - 0x10) * 4), 0.05);
    EXPECT_FLOAT_EQ(SensorNamed(m, "FANIN1")->GetValue(), 0.0f);
}

// ------------------------------------------------------------------ SCH5636

// An SCH5636 (id 0xC7) whose monitor is in the runtime block of logical
// device 0x0C at 0x0A00; the controller's memory holds one voltage, one
// temperature and one fan with their status bytes.
std::string Controller(const std::string& extra = "") {
    return R"([{"device": "0x0C", "shape": "mailbox", "base_registers": ["0x67", "0x66"],
                "registers": {"0x22": "0xBF", "0x790": "0x00", "0x2B": "0x50", "0x880": "0x00",
                              "0x2C": "0x10", "0x2D": "0x0E", "0x881": "0x00", "0x2E": "0xFF", "0x2F": "0xFF")" +
           std::string("}") + extra + "}]";
}
constexpr char kSCH5636Devices[] = R"({"0x08": {"0x30": 0}, "0x0C": {"0x30": 1, "0x66": "0x00", "0x67": "0x0A"}})";

TEST_F(SMSCChips, SCH5636ReadsTheControllerThroughItsMailbox) {
    Load("0xC7", kSCH5636Devices, Controller(R"(, "mailbox_polls": 3)"));
    CHardwareMonitor* m = Scan();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "SMSC SCH5636");
    EXPECT_EQ(uint32_t(m->monitorId), 0xA7u);
    EXPECT_EQ(m->request, nullptr);
    EXPECT_EQ(m->space->GetType(), REGSPACE_PMIO);
    EXPECT_EQ(m->Init(), 1);

    EXPECT_EQ(SensorCount(m, SENSOR_VOLTAGE), 1);
    EXPECT_NEAR(SensorNamed(m, "+3.3V")->GetValue(), 3.296, 1e-3);  // 0xBF x 4.4 / 255
    EXPECT_EQ(SensorNamed(m, "PECI")->raw, 16);                    // 0x50 - 64
    EXPECT_FLOAT_EQ(SensorNamed(m, "PECI")->GetValue(), 16.0f);
    EXPECT_EQ(SensorCount(m, SENSOR_TEMPERATURE), 1);  // the others' status reads 0xFF: not fitted
    ASSERT_NE(SensorNamed(m, "CPU"), nullptr);
    EXPECT_FLOAT_EQ(SensorNamed(m, "CPU")->GetValue(), 1500.0f);  // 5400000 / 0x0E10
    EXPECT_EQ(SensorCount(m, SENSOR_FAN), 1);                   // fan 1 counts 0xFFFF

    // One read: the status cleared, the request, the start, three polls of
    // the completion (the last one written back), the status, the byte.
    auto* pmio = static_cast<SMSC_SCH5636_HardwareMonitor*>(m);
    ports_->SetLogging(true);
    uint8_t b = 0;
    EXPECT_EQ(pmio->ReadMailbox(0x22, &b), 1);
    EXPECT_EQ(b, 0xBF);
    std::vector<PortAccess> log = ports_->TakeLog();
    ports_->SetLogging(false);
    std::vector<std::tuple<bool, int, int>> seen, expected = {
        {false, 1, 0x01}, {true, 1, 0x01}, {true, 2, 0x00}, {true, 3, 0x80}, {true, 4, 0x02}, {true, 5, 0x01},
        {true, 2, 0x04},  {true, 6, 0x22}, {true, 7, 0x00}, {true, 0, 0x01}, {false, 8, 0x00}, {false, 8, 0x00},
        {false, 8, 0x01}, {true, 8, 0x01}, {false, 1, 0x01}, {false, 4, 0xBF},
    };
    for (const PortAccess& a : log) seen.emplace_back(a.write, a.port - 0x0A00, static_cast<int>(a.value));
    EXPECT_EQ(seen, expected);

    // A fan whose status says it is not fitted keeps its last reading.
    auto* chip = dynamic_cast<machine::sim::SuperIoChip*>(ports_->ChipAt(0x2E));
    chip->Monitor(0x0C)->Write(0x880, 0x80);
    SensorNamed(m, "CPU")->raw = 1234;
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_EQ(SensorNamed(m, "CPU")->raw, 1234);
}

// The five voltages of the controller's memory, each its byte x full scale /
// 255 with the full scales the chip's documentation gives (4.4 V for both
// 3.3 V rails, 1.5 V for the reference, 4 V for the battery, 16 V for the
// 12 V rail); bytes of a healthy board read the rails' nominal volts.
TEST_F(SMSCChips, SCH5636VoltagesByTheirFullScales) {
    Load("0xC7", kSCH5636Devices,
         R"([{"device": "0x0C", "shape": "mailbox", "base_registers": ["0x67", "0x66"],
              "registers": {"0x22": "0xBF", "0x23": "0xAA", "0x24": "0xC0", "0x25": "0xBE", "0x189": "0xC0"}}])");
    CHardwareMonitor* m = Scan();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Init(), 1);
    EXPECT_EQ(m->Update(1), 1);
    struct Rail {
        const char* label;
        int channel, byte;
        double fullScale, nominal;
    } rails[] = {
        {"+3.3V", 0, 0xBF, 4.4, 3.3}, {"VREF", 1, 0xAA, 1.5, 1.0},  {"VBAT", 2, 0xC0, 4.0, 3.0},
        {"+3.3V AUX", 3, 0xBE, 4.4, 3.3}, {"+12V", 4, 0xC0, 16.0, 12.0},
    };
    EXPECT_EQ(SensorCount(m, SENSOR_VOLTAGE), 5);
    for (const Rail& r : rails) {
        SCOPED_TRACE(r.label);
        CSensor* s = SensorNamed(m, r.label);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(static_cast<int>(s->GetChannel()), r.channel);
        EXPECT_NEAR(s->GetValue(), r.byte * r.fullScale / 255, 1e-4);
        EXPECT_NEAR(s->GetValue(), r.nominal, r.nominal * 0.05);
    }
}

TEST_F(SMSCChips, SCH5636MailboxFaultsFailThePass) {
    for (const char* fault : {"never", "stuck"}) {
        SCOPED_TRACE(fault);
        Load("0xC7", kSCH5636Devices, Controller(std::string(R"(, "mailbox_fault": ")") + fault + "\""));
        CHardwareMonitor* m = Scan();
        ASSERT_NE(m, nullptr);
        auto* sch = static_cast<SMSC_SCH5636_HardwareMonitor*>(m);
        ports_->SetLogging(true);
        uint8_t b = 0x42;
        EXPECT_EQ(sch->ReadMailbox(0x22, &b), 0);
        EXPECT_EQ(b, 0x42);
        int completionPolls = 0, statusPolls = 0;
        for (const PortAccess& a : ports_->TakeLog()) {
            if (a.write) continue;
            completionPolls += a.port == 0x0A08;
            statusPolls += a.port == 0x0A01;
        }
        ports_->SetLogging(false);
        const bool never = std::strcmp(fault, "never") == 0;
        EXPECT_EQ(completionPolls, never ? 96 : 1);
        EXPECT_EQ(statusPolls, never ? 1 : 65);  // the first read clears the old status
        EXPECT_EQ(m->Init(), 1);  // the wake-up reads' results are not used
        EXPECT_EQ(m->sensors, nullptr);
        EXPECT_EQ(m->Update(1), 0);
        EXPECT_EQ(m->sensors, nullptr);
    }
}

TEST_F(SMSCChips, SCH5636WaitsForTheSharedMutex) {
    Load("0xC7", kSCH5636Devices, Controller());
    CHardwareMonitor* m = Scan();
    ASSERT_NE(m, nullptr);
    testsupport::ThreadHolder hold("Global\\Access_Fujitsu_EC");
    ASSERT_TRUE(hold.holding);
    const uint64_t start = sim_->Machine().clock->NowNs();
    EXPECT_EQ(m->Init(), 0);
    EXPECT_GE(sim_->Machine().clock->NowNs() - start, 1000ull * 1000 * 1000);
    EXPECT_EQ(m->sensors, nullptr);
    EXPECT_EQ(m->Update(1), 0);  // still held: 100 ms is not enough
    ASSERT_TRUE(hold.Release());
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_EQ(SensorCount(m, SENSOR_VOLTAGE), 1);
}

TEST_F(SMSCChips, SCH5627HasNoSensors) {
    Load("0xC6", R"({"0x08": {"0x30": 0}, "0x0C": {"0x30": 1, "0x66": "0x00", "0x67": "0x0A"}})", Controller());
    CHardwareMonitor* m = Scan();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "SMSC SCH5627");
    EXPECT_EQ(uint32_t(m->monitorId), 0xA5u);
    EXPECT_EQ(m->Init(), 1);
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_EQ(m->sensors, nullptr);
}

// ------------------------------------------------------------------ hand-made register files

class SMSCFiles : public ::testing::Test {
protected:
    void SetUp() override { ZARVOSDK::DeleteInstance(); }
    void TearDown() override {
        monitors_.reset();
        ZARVOSDK::DeleteInstance();
    }
    CHardwareMonitor* Create(int chipCode) {
        CHardwareMonitor* m =
            monitors_->CreateMonitor(nullptr, CHIP_VENDOR_SMSC, chipCode, &space_, new CLPCRequest(), nullptr);
        EXPECT_EQ(m->Init(), 1);
        return m;
    }

    FileSpace space_;
    std::unique_ptr<CHardwareMonitorInterface> monitors_ = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
};

TEST_F(SMSCFiles, PresenceTestsOfTheRegisterChips) {
    // Voltages reading 0, a diode reading 0x80, fans: one counting, one 0xFFFF.
    space_.regs = {{0x20, 0}, {0x21, 0}, {0x22, 0}, {0x23, 0}, {0x24, 0}, {0x25, 0x80}, {0x26, 0x00}, {0x27, 0x30},
                   {0x28, 0x00}, {0x29, 0x10}, {0x2A, 0xFF}, {0x2B, 0xFF}, {0x2C, 0x00}, {0x2D, 0x00}};
    CHardwareMonitor* emc = Create(0x68);
    EXPECT_STREQ(emc->GetName(), "SMSC EMC6D10X");
    EXPECT_EQ(SensorCount(emc, SENSOR_VOLTAGE), 5);      // always all five
    EXPECT_EQ(SensorCount(emc, SENSOR_TEMPERATURE), 2);  // 0 is a reading here
    EXPECT_EQ(SensorCount(emc, SENSOR_FAN), 2);          // a count of 0 is a fan, 0xFFFF none
    CHardwareMonitor* dme = Create(0x89);
    EXPECT_STREQ(dme->GetName(), "SMSC DME1737");
    EXPECT_EQ(SensorCount(dme, SENSOR_VOLTAGE), 0);
    EXPECT_EQ(SensorCount(dme, SENSOR_TEMPERATURE), 1);
    EXPECT_EQ(SensorCount(dme, SENSOR_FAN), 1);  // neither 0 nor 0xFFFF
    EXPECT_EQ(dme->fanNumerator, 5400000.0f);

    // The LPC47B397 keeps a diode's last reading over a byte of 0x80.
    space_.regs[0x80] = 0x2A;
    CHardwareMonitor* lpc = Create(2);
    EXPECT_STREQ(lpc->GetName(), "SMSC LPC47B397");
    EXPECT_EQ(SensorCount(lpc, SENSOR_TEMPERATURE), 3);
    EXPECT_EQ(lpc->Update(1), 1);
    EXPECT_FLOAT_EQ(SensorNamed(lpc, "TMPIN3")->GetValue(), 42.0f);
    space_.regs[0x80] = 0x80;
    EXPECT_EQ(lpc->Update(1), 1);
    EXPECT_EQ(SensorNamed(lpc, "TMPIN3")->raw, 0x2A);

    // A count is taken only when both of its bytes were read.
    EXPECT_EQ(SensorNamed(lpc, "FANIN0")->raw, 0x1000);
    space_.failing = {0x29};
    space_.regs[0x28] = 0x20;
    EXPECT_EQ(lpc->Update(1), 1);
    EXPECT_EQ(SensorNamed(lpc, "FANIN0")->raw, 0x1000);
    EXPECT_EQ(emc->Update(1), 1);
    EXPECT_EQ(SensorNamed(emc, "FANIN0")->raw, -1);
}

TEST_F(SMSCFiles, EMCT03PairsAndLPC47M10xStoppedFans) {
    // Channel 0 from 0x00/0x23, 1 from 0x01/0x10 (high 0: absent), 2 from
    // 0xF8/0xF9 (low 0: absent).
    space_.regs = {{0x00, 0x01}, {0x23, 0x28}, {0x01, 0x00}, {0x10, 0x30}, {0xF8, 0x01}, {0xF9, 0x00}};
    CHardwareMonitor* emct = Create(1);
    EXPECT_STREQ(emct->GetName(), "SMSC EMCT03");
    EXPECT_EQ(SensorCount(emct, SENSOR_TEMPERATURE), 1);
    EXPECT_EQ(SensorNamed(emct, "TMPIN0")->raw, 0x0128);
    EXPECT_FLOAT_EQ(SensorNamed(emct, "TMPIN0")->GetValue(), 40.0f);
    space_.regs[0x01] = 0x01;
    EXPECT_EQ(emct->Update(1), 1);
    EXPECT_FLOAT_EQ(SensorNamed(emct, "TMPIN0")->GetValue(), 40.0f);
    ASSERT_NE(SensorNamed(emct, "TMPIN1"), nullptr);  // made by the pass
    EXPECT_FLOAT_EQ(SensorNamed(emct, "TMPIN1")->GetValue(), 48.0f);

    // Divisors: 0x58 = 0x90 gives fan 0 2 and fan 1 4, 0x6A = 0x30 fan 2 8;
    // the preloads 0x5B, 0x5C and 0x6C are 0.
    space_.regs = {{0x58, 0x90}, {0x59, 0x40}, {0x5A, 0x00}, {0x6B, 0x20}, {0x6A, 0x30},
                   {0x5B, 0x00}, {0x5C, 0x00}, {0x6C, 0x00}};
    CHardwareMonitor* lpc = Create(3);
    EXPECT_EQ(SensorCount(lpc, SENSOR_FAN), 2);
    EXPECT_EQ(SensorNamed(lpc, "FANIN0")->raw, 0x40);  // set by Init
    space_.regs[0x59] = 0xFF;
    space_.regs[0x5A] = 0x50;
    EXPECT_EQ(lpc->Update(1), 1);
    EXPECT_EQ(SensorNamed(lpc, "FANIN0")->raw, 0);
    EXPECT_FLOAT_EQ(SensorNamed(lpc, "FANIN0")->GetValue(), 0.0f);
    EXPECT_EQ(SensorNamed(lpc, "FANIN1")->raw, 0x50);
    EXPECT_EQ(SensorCount(lpc, SENSOR_FAN), 3);
    EXPECT_NEAR(SensorNamed(lpc, "FANIN1")->GetValue(), 983010.0 / (0x50 * 4), 0.05);  // made by the pass
    EXPECT_NEAR(SensorNamed(lpc, "FANIN2")->GetValue(), 983010.0 / (0x20 * 8), 0.05);
}

}  // namespace
