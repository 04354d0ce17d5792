// The Nuvoton NCT6683 / NCT6687 embedded-controller monitors over a simulated
// paged front-end, found by the real super-I/O scan, probe and factory: the
// page protocol (claim, read, release), the readings of each chip, and a
// page register the firmware holds for a while or for ever.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/superio.h"
#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/nuvoton_nct668x.h"
#include "sdk/hwmon/superio.h"
#include "tests/support/sim_machine.h"

namespace {

using machine::sim::PortAccess;
using machine::sim::SimPortSpace;
using machine::sim::SuperIoChip;

constexpr uint16_t kBase = 0xA20;  // page register; index at 0xA21, data at 0xA22

// The list of all sensors exists from the first one on.
int SensorCount(const CHardwareMonitor& m) { return m.sensors ? m.sensors->GetCount() : 0; }

// A Nuvoton chip at 0x2E (super-I/O id `chip`) whose controller, logical
// device 0x0B, decodes the paged front-end at 0xA20 with the given keys.
std::string PagedChip(const std::string& chip, const std::string& monitor) {
    return R"([{"port": "0x2E", "key": "winbond", "globals": {"0x20": ")" + chip + R"(", "0x21": "0x01"},
               "devices": {"0x0B": {"0x30": 1, "0x60": "0x0A", "0x61": "0x20"}},
               "monitors": [{"device": "0x0B", "shape": "paged", )" + monitor + "}]}]";
}

class PagedMonitor : public ::testing::Test {
protected:
    // Loads the machine (with an Intel host bridge when asked), scans, builds
    // the monitor through the probes and the factory, and runs its Init.
    void Load(const std::string& superio, bool intelHost = false) {
        sim_ = std::make_unique<simtest::SimMachine>(R"({"superio": )" + superio + "}");
        ASSERT_TRUE(sim_->Loaded()) << sim_->Error();
        ASSERT_TRUE(sim_->StartDriver()) << sim_->Error();
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        if (intelHost) {
            root->pciInterface = new CPCIInterface();
            root->GetInterfaces()->Add(root->pciInterface);
            auto* host = new CPCIDevice();
            host->GetCommonHeader()->vendorID = 0x8086;
            host->GetCommonHeader()->deviceID = 0x3E30;
            root->AddDevice(host);
        }
        ports_ = dynamic_cast<SimPortSpace*>(sim_->Machine().ports.get());
        ASSERT_NE(ports_, nullptr);
        monitors_ = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
        monitors_->ScanSuperIO();
        CTListIterator<CDevice> it(root->GetDevices());
        for (CDevice* d = it.First(); d; d = it.Next())
            if (d->GetType() == DEVICE_LPCIO) monitors_->ProbeSuperIOMonitors(d);
        ASSERT_EQ(monitors_->monitors->GetCount(), 1);
        monitor_ = dynamic_cast<CNuvotonPagedMonitor*>(monitors_->monitors->GetHead()->GetElement());
        ASSERT_NE(monitor_, nullptr);
        const uint64_t before = NowNs();
        ASSERT_EQ(monitor_->Init(), 1);
        initMs_ = (NowNs() - before) / 1000000;
    }
    void TearDown() override {
        monitors_.reset();
        sim_.reset();
    }
    template <class T>
    T* As() {
        return dynamic_cast<T*>(monitor_);
    }
    std::vector<std::string> Names(int sensorClass) {
        std::vector<std::string> out;
        CTListIterator<CSensor> it(monitor_->GetSensorList(sensorClass));
        for (CSensor* s = it.First(); s; s = it.Next()) out.push_back(s->GetName());
        return out;
    }
    // The controller's register (page, index), as the test changes it.
    void Poke(int page, int index, uint8_t value) {
        auto* chip = dynamic_cast<SuperIoChip*>(ports_->ChipAt(0x2E));
        ASSERT_NE(chip, nullptr);
        chip->Monitor(0x0B)->Write(static_cast<uint32_t>(page << 8 | index), value);
    }
    // Every page-register access of one Update: (write, value) in order.
    std::vector<PortAccess> PagePass() {
        ports_->SetLogging(true);
        EXPECT_EQ(monitor_->Update(1), 1);
        std::vector<PortAccess> out;
        for (const PortAccess& a : ports_->TakeLog())
            if (a.port == kBase) out.push_back(a);
        ports_->SetLogging(false);
        return out;
    }
    uint64_t NowNs() { return sim_->Machine().clock->NowNs(); }

    std::unique_ptr<simtest::SimMachine> sim_;
    SimPortSpace* ports_ = nullptr;
    std::unique_ptr<CHardwareMonitorInterface> monitors_;
    CNuvotonPagedMonitor* monitor_ = nullptr;
    uint64_t initMs_ = 0;  // virtual time of the first pass
};

// Page 1 of an NCT6683: voltages at 0x20-0x30, temperatures at 0x00-0x08,
// fans at 0x40-0x45. Voltage 10 (0x30) reads 0 and is kept; temperatures 1
// (0) and 3 (0x7F) are open inputs; fan 1 reads 0xA5, fan 2 zero.
const char* const kNCT6683Page1 = R"("pages": {"1": {
    "0x20": 62, "0x22": 78, "0x24": 206, "0x26": 205, "0x28": 62, "0x2A": 64, "0x2C": 75, "0x2D": 50,
    "0x2E": 51, "0x2F": 52, "0x30": 0,
    "0x00": 45, "0x02": 0, "0x04": 38, "0x06": "0x7F", "0x08": "0xB2",
    "0x40": "0x05", "0x41": "0x00", "0x42": "0x00", "0x43": "0xA5", "0x44": 0, "0x45": 0}})";

TEST_F(PagedMonitor, NCT6683ReadsPageOneAndReleasesEveryPage) {
    Load(PagedChip("0xC7", kNCT6683Page1));
    auto* m = As<Nuvoton_NCT6683_HardwareMonitor>();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "Nuvoton NCT6683");
    EXPECT_EQ(m->monitorId, 0x005000C7);
    ASSERT_NE(m->pageSpace, nullptr);
    EXPECT_EQ(m->pageSpace->basePort, kBase);
    EXPECT_EQ(m->pageSpace->GetIndexPort(), kBase + 1);
    EXPECT_EQ(m->pageSpace->GetDataPort(), kBase + 2);

    // 16 mV a count, every input that reads (0 included); no Intel host: VIN0-VIN10 at 1/1.
    const int raw[11] = {62, 78, 206, 205, 62, 64, 75, 50, 51, 52, 0};
    ASSERT_EQ(Names(SENSOR_VOLTAGE).size(), 11u);
    for (int n = 0; n < 11; ++n) {
        ASSERT_NE(m->voltages[n], nullptr) << n;
        EXPECT_EQ(m->voltages[n]->raw, raw[n]);
        EXPECT_FLOAT_EQ(m->voltages[n]->GetValue(), static_cast<float>(raw[n] * double(0.016f))) << n;
    }
    EXPECT_STREQ(m->voltages[10]->GetName(), "VIN10");
    // Low seven bits: 0xB2 shows 50 degrees.
    EXPECT_EQ(Names(SENSOR_TEMPERATURE), (std::vector<std::string>{"TMPIN0", "TMPIN2", "TMPIN4"}));
    EXPECT_FLOAT_EQ(m->temperatures[0]->GetValue(), 45);
    EXPECT_FLOAT_EQ(m->temperatures[2]->GetValue(), 38);
    EXPECT_FLOAT_EQ(m->temperatures[4]->GetValue(), 50);
    // The chip counts revolutions a minute itself: 0x0500 is 1280 rpm.
    EXPECT_EQ(Names(SENSOR_FAN), (std::vector<std::string>{"CPU"}));
    EXPECT_FLOAT_EQ(m->fans[0]->GetValue(), 1280);
    EXPECT_EQ(static_cast<CFanSensor*>(m->fans[0])->divisor, 1);
    EXPECT_EQ(m->fans[1], nullptr);
    EXPECT_EQ(m->fans[2], nullptr);

    // One pass: every read polls the free page register, claims page 1 and
    // gives it back (0xFF) before the next.
    const std::vector<PortAccess> log = PagePass();
    std::vector<std::pair<bool, int>> expected;
    for (int read = 0; read < 11 + 5 + 6; ++read)
        expected.insert(expected.end(), {{false, 0xFF}, {true, 1}, {true, 0xFF}, {false, 0xFF}});
    std::vector<std::pair<bool, int>> seen;
    for (const PortAccess& a : log) seen.push_back({a.write, int(a.value)});
    EXPECT_EQ(seen, expected);

    // A fan that stops shows 0; a second Init creates no second page space.
    Poke(1, 0x40, 0x00);
    Poke(1, 0x41, 0xA5);
    const int spaces = ZARVOSDK::GetInstance()->GetRegisterSpaces()->GetCount();
    CLPCRegisterSpace* pageSpace = m->pageSpace;
    m->Init();
    EXPECT_EQ(m->pageSpace, pageSpace);
    EXPECT_EQ(ZARVOSDK::GetInstance()->GetRegisterSpaces()->GetCount(), spaces);
    EXPECT_FLOAT_EQ(m->fans[0]->GetValue(), 0);
    EXPECT_EQ(machine::sim::CheckSuperIo(*ports_), "");
}

TEST_F(PagedMonitor, NCT6683LabelsByTheHostBridge) {
    struct Case {
        bool intel;
        std::vector<std::string> voltages, temperatures;
        float volts0;  // byte 62 on input 0
    };
    const Case cases[] = {
        {false,
         {"VIN0", "VIN1", "VIN2", "VIN3", "VIN4", "VIN5", "VIN6", "VIN7", "VIN8", "VIN9", "VIN10"},
         {"TMPIN0", "TMPIN2", "TMPIN4"},
         62 * 0.016f},
        {true,
         {"+12V", "+5V", "+3.3V", "3VSB", "VCCIN", "PCH", "DRAM", "VIN7", "VIN8", "VIN9", "VIN10"},
         {"CPU", "eSIO", "VR"},
         62 * 0.016f * 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intel ? "Intel host bridge" : "other host");
        Load(PagedChip("0xC7", kNCT6683Page1), c.intel);
        EXPECT_EQ(Names(SENSOR_VOLTAGE), c.voltages);
        EXPECT_EQ(Names(SENSOR_TEMPERATURE), c.temperatures);
        EXPECT_EQ(Names(SENSOR_FAN), (std::vector<std::string>{"CPU"}));
        EXPECT_NEAR(As<Nuvoton_NCT6683_HardwareMonitor>()->voltages[0]->GetValue(), c.volts0, 1e-4);
        TearDown();
    }
}

TEST_F(PagedMonitor, NCT6687ReadsWordsFromPagesOneAndEight) {
    // Page 1: voltages as 16-bit words (0x2E/0xE0 = 12000 counts), ten
    // temperatures with input 3 open, fans 0-9; page 8: voltages 7 and 8 as
    // ten-bit readings. Page 8 also holds bytes at the fan indexes, so a
    // read of the wrong page shows.
    Load(PagedChip("0xD5", R"("pages": {
        "1": {"0x20": "0x2E", "0x21": "0xE0", "0x22": "0x13", "0x23": "0x88", "0x24": "0x34", "0x25": "0xBC",
              "0x26": "0x00", "0x27": "0x00", "0x28": "0x4E", "0x29": "0x20", "0x2A": "0x1F", "0x2B": "0x40",
              "0x2C": "0x27", "0x2D": "0x10", "0x30": "0x3A", "0x31": "0x98",
              "0x00": 41, "0x02": 35, "0x04": 33, "0x06": 0, "0x08": 30, "0x0A": 29, "0x0C": 28, "0x0E": 27,
              "0x10": 26, "0x12": 25,
              "0x40": "0x03", "0x41": "0x84", "0x42": "0x00", "0x43": "0x00", "0x44": "0x00", "0x45": "0xA5",
              "0x46": "0x02", "0x47": "0x00"},
        "8": {"0x40": "0x96", "0x41": "0x40", "0x44": "0xFF", "0x45": "0xC0", "0x46": "0x01", "0x47": "0x01"}})"));
    auto* m = As<Nuvoton_NCT6687_HardwareMonitor>();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "Nuvoton NCT6687");
    EXPECT_EQ(m->monitorId, 0x005000D5);

    struct Volt {
        int channel, raw;
        float volts;
    };
    const Volt volts[] = {
        // channel raw     volts
        {0, 12000, 0.75f},        {1, 0x1388, 0.3125f},    {2, 0x34BC, 13500 / 16000.0f},
        {3, 0x4E20, 1.25f},       {4, 0x1F40, 0.5f},       {5, 0x2710, 0.625f},
        {6, 0x3A98, 0.9375f},     {7, 601, 1.202f},        {8, 1023, 2.046f},
        {9, 0, 0.0f},
    };
    ASSERT_EQ(Names(SENSOR_VOLTAGE).size(), 10u);
    for (const Volt& v : volts) {
        ASSERT_NE(m->voltages[v.channel], nullptr) << v.channel;
        EXPECT_EQ(m->voltages[v.channel]->raw, v.raw) << v.channel;
        EXPECT_FLOAT_EQ(m->voltages[v.channel]->GetValue(), v.volts) << v.channel;
    }
    EXPECT_EQ(Names(SENSOR_TEMPERATURE), (std::vector<std::string>{"TMPIN0", "TMPIN1", "TMPIN2", "TMPIN4", "TMPIN5",
                                                                   "TMPIN6", "TMPIN7", "TMPIN8", "TMPIN9"}));
    EXPECT_FLOAT_EQ(m->temperatures[0]->GetValue(), 41);
    EXPECT_FLOAT_EQ(m->temperatures[9]->GetValue(), 25);
    // Fans 0 (900 rpm) and 3 (512 rpm); 1 (0) and 2 (0xA5) not connected.
    ASSERT_NE(m->fans[0], nullptr);
    EXPECT_FLOAT_EQ(m->fans[0]->GetValue(), 900);
    EXPECT_STREQ(m->fans[0]->GetName(), "CPU");
    EXPECT_EQ(m->fans[1], nullptr);
    EXPECT_EQ(m->fans[2], nullptr);
    ASSERT_NE(m->fans[3], nullptr);
    EXPECT_FLOAT_EQ(m->fans[3]->GetValue(), 512);
    EXPECT_STREQ(m->fans[3]->GetName(), "FANIN3");
}

TEST_F(PagedMonitor, BusyPageRegisterWaitsThenGivesUpThatOneRead) {
    struct Case {
        const char* what;
        const char* busy;
        bool vin0, vin1;            // the first two reads
        uint64_t minMs, maxMs;      // virtual time of the pass in Init
    };
    const Case cases[] = {
        // what                          page_busy  VIN0   VIN1   min ms  max ms
        // 3 busy polls: 15 ms more, nothing lost (22 reads, 5 ms release wait each).
        {"held for three polls", "3", true, true, 22 * 5 + 15, 22 * 5 + 15 + 20},
        // 150: the first read gives up after 100 polls (500 ms), the second
        // waits out the remaining 49.
        {"held for 150 polls", "150", false, true, 500 + 49 * 5 + 21 * 5, 500 + 49 * 5 + 21 * 5 + 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load(PagedChip("0xC7", std::string(kNCT6683Page1) + R"(, "page_busy": )" + c.busy));
        const uint64_t ms = initMs_;
        auto* m = As<Nuvoton_NCT6683_HardwareMonitor>();
        EXPECT_EQ(m->voltages[0] != nullptr, c.vin0);
        EXPECT_EQ(m->voltages[1] != nullptr, c.vin1);
        EXPECT_EQ(Names(SENSOR_VOLTAGE).size(), c.vin0 ? 11u : 10u);
        EXPECT_EQ(Names(SENSOR_FAN).size(), 1u);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
        TearDown();
    }
}

TEST_F(PagedMonitor, StuckPageRegisterCostsHalfASecondAReadAndThePassGoesOn) {
    Load(PagedChip("0xC7", std::string(kNCT6683Page1) + R"(, "page_busy": "stuck", "page_holder": "0x00")"));
    auto* m = As<Nuvoton_NCT6683_HardwareMonitor>();
    EXPECT_EQ(SensorCount(*m), 0);

    const uint64_t before = NowNs();
    const std::vector<PortAccess> log = PagePass();
    const uint64_t ms = (NowNs() - before) / 1000000;
    // Every register is tried: 11 voltages, 5 temperatures and the first
    // byte of 3 fans, each a first read and 100 polls 5 ms apart; no page
    // is ever claimed, so nothing is written to the page register.
    constexpr int kReads = 11 + 5 + 3;
    EXPECT_EQ(log.size(), size_t(kReads * 101));
    for (const PortAccess& a : log) EXPECT_FALSE(a.write);
    EXPECT_GE(ms, uint64_t(kReads * 500));
    EXPECT_LT(ms, uint64_t(kReads * 510));
    EXPECT_EQ(SensorCount(*m), 0);
}

TEST(PagedMonitorAlone, WithoutAnLpcSpaceNothingIsRead) {
    Nuvoton_NCT6687_HardwareMonitor m(nullptr);
    EXPECT_EQ(m.Init(), 1);
    EXPECT_EQ(m.pageSpace, nullptr);
    EXPECT_EQ(m.Update(1), 1);
    EXPECT_EQ(SensorCount(m), 0);
}

}  // namespace
