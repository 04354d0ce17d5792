// The Nuvoton super-I/O monitors over the two public banked dumps (an
// NCT6798D and an NCT6799D) and over hand-made register files, found by the
// real scan, probes and factory: what a pass creates and converts, the chip
// refinements by register and by revision, the bank register it puts back,
// the Zen diode offset and the power-management file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/bus/pci_interface.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/processor.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/nuvoton.h"
#include "sdk/hwmon/superio.h"
#include "tests/pci/fixture.h"
#include "tests/support/pci_machine.h"
#include "tests/support/sim_machine.h"

namespace {

// The Winbond vendor register 0x4F: its high byte with bit 7 of 0x4E set.
const char kVendorSelector[] =
    R"("selectors": [{"index": "0x4F", "selector": "0x4E", "mask": "0x80", "set": "0x5C", "clear": "0xA3"}])";

// A monitor file of a dump, with the vendor register.
std::string DumpMonitor(const char* file = "superio/nct6796d.pb.txt") {
    return R"({"device": "0x0B", "dump": ")" + simtest::TestData(file) + R"(", )" + kVendorSelector + "}";
}
// A hand-made banked file (bank register 0x4E, `mask` its bank field) with
// the sub-id 0xC1 in bank 0 and the given banks' registers.
std::string BankedMonitor(const std::string& banks, const char* mask = "0x0F") {
    return R"({"device": "0x0B", "bank_register": "0x4E", "bank_mask": ")" + std::string(mask) +
           R"(", "default": 0, "banks": {)" + banks + "}, " + kVendorSelector + "}";
}

struct Rig {
    const char* chipId = "0xD4";
    const char* revision = "0x2B";  // the dump's: an NCT6798D
    std::string monitor = DumpMonitor();
    uint32_t boardKey = 0x12345678;
    const char* product = "";
    std::string cpuid;               // a processor dump under the test data, or none
    bool intelLpc = false;           // a 200-series LPC controller at 00:1f.0
    bool pmio = false;  // the power-management block at 0xA00 instead of the monitor ports at 0x290
};

class NuvotonMonitors : public ::testing::Test {
protected:
    // The machine, the board records, the processors; then the scan and the
    // probes. The monitor is made but not yet initialised.
    CHardwareMonitor* Load(const Rig& s) {
        Reset();
        std::vector<pcitest::FunctionSpace> functions = {{"00:00.0", 0x59048086}};
        if (s.intelLpc) functions.push_back({"00:1f.0", 0xA2C58086, 0x06010000});
        const std::string superio = R"("superio": [{"port": "0x2E", "key": "winbond", "globals": {"0x20": ")" +
                                    std::string(s.chipId) + R"(", "0x21": ")" + s.revision + R"("},
            "devices": {"0x0B": {"0x30": 1, "0x60": ")" + (s.pmio ? "0x00" : "0x02") +
                                    R"(", "0x61": ")" + (s.pmio ? "0x00" : "0x90") + R"(", "0x64": ")" +
                                    (s.pmio ? "0x0A" : "0x00") + R"(", "0x65": "0x00"}},
            "monitors": [)" + s.monitor + "]}]";
        pci_ = pcitest::PciMachine::FromText(pcitest::DumpText(functions), "{}",
                                             s.cpuid.empty() ? "" : simtest::TestData(s.cpuid), superio);
        EXPECT_TRUE(pci_->Ready()) << pci_->Error();
        if (!pci_->Ready()) return nullptr;
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        root->GetPCIInterface()->ScanBus();
        auto* board = new CMainboard("board");
        board->boardHash = static_cast<int32_t>(s.boardKey);
        root->SetMainboard(board);
        root->dmiInterface = new CDMIInterface();
        root->GetInterfaces()->Add(root->dmiInterface);
        auto* baseboard = new CDMI_Baseboard();
        std::snprintf(baseboard->product, sizeof baseboard->product, "%s", s.product);
        root->dmiInterface->structures->Add(baseboard);
        if (!s.cpuid.empty()) {
            cpu_ = std::make_unique<CCPUInterface>(0);
            EXPECT_EQ(cpu_->Init(), 1);
            root->cpuInterface = cpu_.get();
        }
        monitors_ = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
        monitors_->ScanSuperIO();
        CTListIterator<CDevice> it(root->GetDevices());
        for (CDevice* d = it.First(); d; d = it.Next())
            if (d->GetType() == DEVICE_LPCIO) monitors_->ProbeSuperIOMonitors(static_cast<CLPCIO*>(d));
        EXPECT_EQ(monitors_->monitors->GetCount(), 1);
        return monitors_->monitors->GetHead() ? monitors_->monitors->GetHead()->GetElement() : nullptr;
    }
    CHardwareMonitor* Start(const Rig& s) {
        CHardwareMonitor* m = Load(s);
        if (m) {
            EXPECT_EQ(m->Init(), 1);
        }
        return m;
    }
    void Reset() {
        monitors_.reset();
        if (cpu_) ZARVOSDK::GetInstance()->cpuInterface = nullptr;
        cpu_.reset();
        pci_.reset();
    }
    void TearDown() override { Reset(); }

    // A banked register written through the monitor's own ports, the bank
    // register put back.
    static void Poke(CHardwareMonitor* m, int bank, int reg, int value) {
        uint8_t select = 0;
        ASSERT_TRUE(m->ReadByte(0x4E, &select));
        m->WriteByte(0x4E, (select & 0xF0) | bank);
        m->WriteByte(reg, value);
        m->WriteByte(0x4E, select);
    }
    static int Register(CHardwareMonitor* m, int reg) {
        uint8_t v = 0;
        return m->ReadByte(reg, &v) ? v : -1;
    }
    static CSensor* Named(CHardwareMonitor* m, const char* name) {
        CTListIterator<CSensor> it(m->sensors);
        for (CSensor* s = it.First(); s; s = it.Next())
            if (std::strcmp(s->GetName(), name) == 0) return s;
        return nullptr;
    }
    // A sensor's value; NaN when the sensor does not exist.
    static float Value(CHardwareMonitor* m, const char* name) {
        CSensor* s = Named(m, name);
        return s ? s->GetValue() : std::nanf("");
    }
    static std::vector<std::string> Labelled(CHardwareMonitor* m, int sensorClass) {
        std::vector<std::string> out;
        CTListIterator<CSensor> it(m->GetSensorList(sensorClass));
        for (CSensor* s = it.First(); s; s = it.Next()) out.push_back(s->GetName());
        return out;
    }

    std::unique_ptr<pcitest::PciMachine> pci_;
    std::unique_ptr<CCPUInterface> cpu_;
    std::unique_ptr<CHardwareMonitorInterface> monitors_;
};

// The two public dumps of the family, read through the scan, the probes
// and the factory. Chip id 0xD4 with revision 0x2B is an NCT6798D (the
// revision's upper five bits tell it from the NCT6796D and NCT6797D), 0xD8
// the NCT6799D. Every voltage is its pin's bank-4 register at 8 mV a count,
// doubled on the inputs the chip halves: the values below are that product
// of the dump's bytes. VBAT reads 0 in both (its monitoring is off) and the
// NCT6798 has no VIN9 to VIN10: no sensor. Fans read their speed; the
// stopped ones (count 0) make none.
struct Reading {
    const char* label;
    float value;
};
struct FamilyDump {
    const char* file;
    const char* chipId;
    const char* revision;
    const char* name;
    int chipCode;
    std::vector<Reading> voltages, temperatures, fans;
};
const FamilyDump kFamilyDumps[] = {
    {"superio/nct6796d.pb.txt", "0xD4", "0x2B", "Nuvoton NCT6798", 0x2D4,
     {{"CPU VCORE", 0.856f}, {"VIN1", 1.032f}, {"AVSB", 3.424f}, {"3VCC", 3.360f}, {"VIN0", 1.024f},
      {"VIN8", 0.904f}, {"VIN4", 0.760f}, {"3VSB", 3.424f}, {"VTT", 1.088f}, {"VIN5", 1.264f}, {"VIN6", 1.040f},
      {"VIN2", 1.064f}, {"VIN3", 0.576f}, {"VIN7", 0.912f}},
     {{"SYSTIN", 27.0f}, {"CPUTIN", 35.5f}, {"TMPIN3", 39.0f}, {"TMPIN5", 35.0f}, {"TMPIN6", 27.0f},
      {"TMPIN8", 31.0f}, {"AUXTIN0", 39.0f}, {"AUXTIN1", 12.0f}},
     {{"CPUFANIN", 711}, {"AUXFANIN0", 700}, {"AUXFANIN1", 843}, {"AUXFANIN2", 789}, {"AUXFANIN4", 544}}},
    {"superio/nct6799d.pb.txt", "0xD8", "0x02", "Nuvoton NCT6799", 0xD8,
     {{"CPU VCORE", 0.784f}, {"VIN1", 1.008f}, {"AVSB", 3.408f}, {"3VCC", 3.376f}, {"VIN0", 1.040f},
      {"VIN8", 1.048f}, {"VIN4", 0.224f}, {"3VSB", 3.408f}, {"VTT", 3.376f}, {"VIN5", 1.136f}, {"VIN6", 1.136f},
      {"VIN2", 1.048f}, {"VIN3", 1.016f}, {"VIN7", 1.008f}, {"VIN9", 1.136f}, {"VHIF", 1.856f}, {"VIN10", 1.056f}},
     {{"SYSTIN", 18.0f}, {"CPUTIN", 22.0f}, {"TMPIN3", 40.0f}, {"TMPIN5", 22.0f}, {"TMPIN6", 18.0f},
      {"TMPIN7", 27.0f}, {"TMPIN8", 18.0f}, {"AUXTIN0", 91.0f}, {"AUXTIN1", 18.0f}},
     {{"CPUFANIN", 505}}},
};

std::vector<std::string> Labels(const std::vector<Reading>& readings) {
    std::vector<std::string> out;
    for (const Reading& r : readings) out.push_back(r.label);
    return out;
}

TEST_F(NuvotonMonitors, FamilyDumpsReadEveryInputAsItsPin) {
    for (const FamilyDump& d : kFamilyDumps) {
        SCOPED_TRACE(d.file);
        Rig s;
        s.chipId = d.chipId;
        s.revision = d.revision;
        s.monitor = DumpMonitor(d.file);
        auto* m = dynamic_cast<Nuvoton_NCT6776_HardwareMonitor*>(Start(s));
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetName(), d.name);
        EXPECT_EQ(m->chipCode, d.chipCode);
        EXPECT_EQ(m->monitorId, 0x5CA300C1);
        const struct {
            int sensorClass;
            const std::vector<Reading>& readings;
            float tolerance;
        } kinds[] = {{SENSOR_VOLTAGE, d.voltages, 1e-5f}, {SENSOR_TEMPERATURE, d.temperatures, 0.0f},
                     {SENSOR_FAN, d.fans, 0.0f}};
        for (const auto& k : kinds) {
            EXPECT_EQ(Labelled(m, k.sensorClass), Labels(k.readings));
            for (const Reading& r : k.readings) EXPECT_NEAR(Value(m, r.label), r.value, k.tolerance) << r.label;
        }
        // Every sensor made has its label row, so a value.
        EXPECT_EQ(m->sensors->GetCount(),
                  static_cast<int>(d.voltages.size() + d.temperatures.size() + d.fans.size()));
        EXPECT_EQ(static_cast<CFanSensor*>(Named(m, "CPUFANIN"))->divisor, 1);
    }
}

TEST_F(NuvotonMonitors, NCT6798PassEndsOnTheBankItFound) {
    CHardwareMonitor* m = Start({});
    ASSERT_NE(m, nullptr);
    // A pass ends on the bank it found, the register's other bits kept; bank
    // 11 needs the fourth bit of the field, which every selection replaces.
    m->WriteByte(0x4E, 0x8B);
    Poke(m, 0, 0x27, 0x1C);
    Poke(m, 4, 0xC2, 0x03);
    Poke(m, 4, 0x83, 0xD0);
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_EQ(Register(m, 0x4E), 0x8B);
    EXPECT_FLOAT_EQ(Value(m, "SYSTIN"), 28.0f);
    EXPECT_FLOAT_EQ(Value(m, "CPUFANIN"), 0x03C7);
    EXPECT_NEAR(Value(m, "3VCC"), 0xD0 * 0.016, 1e-5);
    EXPECT_FLOAT_EQ(Value(m, "TMPIN3"), 39.0f);
}

// Readings a pass skips (the sensor keeps the dump's value) or takes.
// A bank register that reads all ones at the start of a pass gives no bank
// to put back: the pass still reads and ends on bank 0, not on bank 7.
TEST_F(NuvotonMonitors, NCT6776EndsOnBankZeroWhenTheBankFoundWasUnknown) {
    CHardwareMonitor* m = Start(Rig{});
    ASSERT_NE(m, nullptr);
    m->WriteByte(0x4E, 0xFF);
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_EQ(Register(m, 0x4E), 0xF0);
    EXPECT_FLOAT_EQ(Value(m, "SYSTIN"), 27.0f);  // bank 0 was read
}

TEST_F(NuvotonMonitors, NCT6776SkipsOpenDiodesAndStoppedFans) {
    struct Case {
        const char* what;
        int bank, high, highValue, low, lowValue;
        const char* sensor;
        float value;
    } cases[] = {
        {"0x75: bits 4-6 set", 0, 0x27, 0x75, -1, 0, "SYSTIN", 27.0f},
        {"0x27 valid", 0, 0x27, 0x2A, -1, 0, "SYSTIN", 42.0f},
        {"194", 1, 0x50, 0x61, 0x51, 0x00, "CPUTIN", 35.5f},
        {"193", 1, 0x50, 0x60, 0x51, 0x80, "CPUTIN", 35.5f},
        {"191", 1, 0x50, 0x5F, 0x51, 0x80, "CPUTIN", 95.5f},
        {"0x00A4", 4, 0xC2, 0x00, 0xC3, 0xA4, "CPUFANIN", 0.0f},
        {"0x0014", 4, 0xC2, 0x00, 0xC3, 0x14, "CPUFANIN", 0.0f},
        {"0x01FF", 4, 0xC2, 0x01, 0xC3, 0xFF, "CPUFANIN", 0.0f},
        {"0x0500", 4, 0xC2, 0x05, 0xC3, 0x00, "CPUFANIN", 1280.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CHardwareMonitor* m = Start({});
        ASSERT_NE(m, nullptr);
        Poke(m, c.bank, c.high, c.highValue);
        if (c.low >= 0) Poke(m, c.bank, c.low, c.lowValue);
        EXPECT_EQ(m->Update(1), 1);
        ASSERT_NE(Named(m, c.sensor), nullptr);
        EXPECT_FLOAT_EQ(Value(m, c.sensor), c.value);
    }
}

TEST_F(NuvotonMonitors, NCT6776ChipRefinementsName) {
    struct Case {
        const char* chipId;
        const char* revision;
        int f9, fb;
        const char* product;
        const char* name;
    } cases[] = {
        // chip   revision f9    fb    board product         name
        {"0xD4", "0x23", 0x00, 0x01, "", "Nuvoton NCT6796"},
        {"0xD4", "0x2B", 0x00, 0x01, "", "Nuvoton NCT6798"},
        {"0xD4", "0x28", 0x00, 0x00, "", "Nuvoton NCT6798"},
        {"0xD4", "0x2A", 0x00, 0x00, "", "Nuvoton NCT6798"},
        {"0xD4", "0x51", 0x00, 0x00, "", "Nuvoton NCT6797"},
        {"0xD4", "0x40", 0x00, 0x00, "", "Nuvoton NCT6796"},  // a revision of no known chip
        {"0xD4", "0x2B", 0x08, 0x00, "", "Nuvoton NCT5566/5567"},  // the chip's own registers win
        {"0xD4", "0x23", 0x08, 0x00, "", "Nuvoton NCT5566/5567"},
        {"0xD4", "0x23", 0x00, 0x80, "", "Nuvoton NCT5585"},
        {"0xD4", "0x23", 0x08, 0x80, "", "Nuvoton NCT5585"},
        {"0xD4", "0x23", 0x00, 0x00, "MS-7A74", "Nuvoton NCT6796"},
        {"0xD8", "0x02", 0x08, 0x80, "", "Nuvoton NCT6799"},
        {"0xD3", "0x2B", 0x08, 0x00, "", "Nuvoton NCT5565"},
        {"0xD3", "0x2B", 0x00, 0x80, "", "Nuvoton NCT6795"},
        {"0xD3", "0x2B", 0x00, 0x00, "MS-7A74 (MS-7A74)", "Nuvoton NCT5565"},
        {"0xC5", "0x2B", 0x08, 0x80, "", "Nuvoton NCT6779"},
        {"0xC3", "0x2B", 0x00, 0x00, "", "Nuvoton NCT6776"},
        {"0xB4", "0x2B", 0x00, 0x00, "", "Nuvoton NCT6771"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chipId) + " " + c.revision + " " + c.name);
        char bank0[128];
        std::snprintf(bank0, sizeof bank0, R"("0": {"0x58": "0xC1", "0xF9": %d, "0xFB": %d})",
                      c.f9, c.fb);
        Rig s;
        s.chipId = c.chipId;
        s.revision = c.revision;
        s.monitor = BankedMonitor(bank0);
        s.product = c.product;
        CHardwareMonitor* m = Load(s);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetName(), c.name);
    }
}

// An NCT6776 proper: a 3-bit bank field, fans in bank 6, no bank-4 inputs.
TEST_F(NuvotonMonitors, NCT6776OlderLayout) {
    Rig s;
    s.chipId = "0xC3";
    s.monitor = BankedMonitor(R"("0": {"0x20": "0x70", "0x27": "0x28", "0x58": "0xC1"},
                                 "4": {"0x8A": "0x40", "0x91": "0x30", "0xC2": "0x02"},
                                 "6": {"0x20": "0x50", "0x56": "0x01", "0x57": "0x00", "0x58": "0x00", "0x59": "0xA4"},
                                 "7": {"0x20": "0x21"})",
                              "0x07");
    auto* m = dynamic_cast<Nuvoton_NCT6776_HardwareMonitor*>(Start(s));
    ASSERT_NE(m, nullptr);
    EXPECT_NEAR(Value(m, "CPU VCORE"), 0x70 * 0.008, 1e-5);
    EXPECT_FLOAT_EQ(Value(m, "SYSTIN"), 40.0f);
    EXPECT_FLOAT_EQ(Value(m, "TMPIN3"), 33.0f);
    EXPECT_FLOAT_EQ(Value(m, "TMPIN4"), 40.0f);  // a half-degree row
    EXPECT_EQ(m->voltages[7], nullptr);
    EXPECT_EQ(m->temperatures[5], nullptr);
    EXPECT_EQ(Labelled(m, SENSOR_FAN), (std::vector<std::string>{"SYSFANIN"}));
    EXPECT_FLOAT_EQ(Value(m, "SYSFANIN"), 256.0f);
    // Bit 3 is not part of the field: kept while the banks change.
    m->WriteByte(0x4E, 0x0B);
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_EQ(Register(m, 0x4E), 0x0B);
}

// Temperature input 7 carries a Zen processor's diode on two boards.
TEST_F(NuvotonMonitors, NCT6776ZenDiodeOffsetFromTheBrand) {
    const char* k1950X = "cpuid/libcpuid/amd/zen/amd-ryzen-threadripper-1950x-16-core-processor.test";
    const char* k1920X = "cpuid/libcpuid/amd/zen/amd-ryzen-threadripper-1920x-12-core-processor.test";
    struct Case {
        const char* cpuid;
        uint32_t board;
        const char* brand;  // replaces the dump's brand string; null keeps it
        float offset;
    } cases[] = {
        {k1950X, 0x43F0E310, nullptr, -27.0f},
        {k1920X, 0x5E6E2890, nullptr, -27.0f},
        {k1950X, 0x5E6E2890, "AMD Ryzen Threadripper 1950 16-Core Processor", -10.0f},
        {k1920X, 0x43F0E310, "AMD Ryzen 7 1700 Eight-Core Processor", 0.0f},
        {k1950X, 0x12345678, nullptr, 0.0f},
        {"", 0x43F0E310, nullptr, 0.0f},  // no processor known
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cpuid) + " " + std::to_string(c.board));
        Rig s;
        s.cpuid = c.cpuid;
        s.boardKey = c.board;
        CHardwareMonitor* m = Load(s);
        ASSERT_NE(m, nullptr);
        if (c.brand) {
            CProcessor* p = cpu_->GetProcessor(0);
            ASSERT_NE(p, nullptr);
            std::snprintf(p->GetFirstThread()->brandString, sizeof p->GetFirstThread()->brandString, "%s", c.brand);
        }
        Poke(m, 4, 0x09, 0x40);
        ASSERT_EQ(m->Init(), 1);
        auto* t7 = static_cast<CTemperatureSensor*>(Named(m, "TMPIN7"));
        ASSERT_NE(t7, nullptr);
        EXPECT_FLOAT_EQ(t7->offset, c.offset);
        EXPECT_FLOAT_EQ(t7->GetValue(), 64.0f + c.offset);
    }
}

TEST_F(NuvotonMonitors, NCT6106) {
    Rig s;
    s.chipId = "0xC4";
    s.monitor = BankedMonitor(R"("0": {"0x00": "0x70", "0x01": "0x90", "0x04": "0x4B", "0x06": "0x55", "0x07": "0xFF",
                                       "0x10": "0x1F", "0x11": "0x2D", "0x12": "0xF0", "0x15": "0xAC",
                                       "0x30": "0x05", "0x31": "0xDC", "0x34": "0x00", "0x35": "0x00", "0x58": "0xC1"},
                                 "1": {"0x11": "0x50"})",
                              "0x07");
    CHardwareMonitor* m = Start(s);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "Nuvoton NCT6106");
    EXPECT_EQ(m->monitorId, 0x5CA300C1);
    EXPECT_EQ(Labelled(m, SENSOR_VOLTAGE), (std::vector<std::string>{"VCORE", "+1.5V", "+5V"}));
    EXPECT_NEAR(Value(m, "VCORE"), 0x70 * 0.008, 1e-5);
    EXPECT_NEAR(Value(m, "+1.5V"), 0x90 * 0.008 * 30 / 20, 1e-5);
    EXPECT_NEAR(Value(m, "+5V"), 0x4B * 0.008 * 5, 1e-5);
    EXPECT_EQ(Labelled(m, SENSOR_TEMPERATURE), (std::vector<std::string>{"CPU", "TMPIN5"}));
    EXPECT_FLOAT_EQ(Value(m, "CPU"), 45.0f);
    EXPECT_FLOAT_EQ(Value(m, "TMPIN5"), 44.0f);  // low 7 bits
    EXPECT_EQ(Labelled(m, SENSOR_FAN), (std::vector<std::string>{"System"}));
    EXPECT_FLOAT_EQ(Value(m, "System"), 1500.0f);

    // A stopped fan keeps its sensor at 0; a pass leaves bank 0 selected.
    m->WriteByte(0x30, 0);
    m->WriteByte(0x31, 0);
    m->WriteByte(0x4E, 0x01);
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_FLOAT_EQ(Value(m, "System"), 0.0f);
    EXPECT_FLOAT_EQ(Value(m, "CPU"), 45.0f);
    EXPECT_EQ(Register(m, 0x4E), 0x00);
}

// The NCT679x's power-management block, at the base of registers 0x64/0x65.
std::string PmioMonitor() {
    return R"({"device": "0x0B", "shape": "block", "base_registers": ["0x64", "0x65"], "size": 256,
               "needs_active": false, "default": 0,
               "registers": {"0x00": "0x8C", "0x01": "0x7D", "0x03": "0xCF", "0x04": "0x7D", "0x0E": "0xFF",
                             "0x0C": "0x50", "0x10": "0x7F", "0x11": "0x30", "0x12": "0xC5", "0x20": "0x28",
                             "0x52": "0x80", "0x56": "0x2A", "0x5F": "0xFF",
                             "0x3A": "0x03", "0x3B": "0x20", "0x3C": "0x00", "0x3D": "0xA5",
                             "0x46": "0x04", "0x47": "0xB0"}})";
}

TEST_F(NuvotonMonitors, NCT6791PowerManagementFile) {
    for (bool intel : {false, true}) {
        SCOPED_TRACE(intel);
        Rig s;
        s.monitor = PmioMonitor();
        s.pmio = true;
        s.intelLpc = intel;
        auto* m = dynamic_cast<Nuvoton_NCT6791_HardwareMonitor*>(Start(s));
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetName(), "Nuvoton NCT6791D");
        EXPECT_EQ(m->monitorId, 0x005001C8);
        EXPECT_EQ(m->chipCode, 0x1C8);
        EXPECT_EQ(m->intelChipset, intel ? 1 : 0);
        // The core input reads with bit 7 set where the chipset leaves it unwired.
        std::vector<std::string> volts = {"+5V", "+3.3V", "+12V", "VCORE", "VIN6"};
        if (intel) volts.erase(volts.begin() + 3);
        EXPECT_EQ(Labelled(m, SENSOR_VOLTAGE), volts);
        EXPECT_NEAR(Value(m, "+5V"), 0x7D * 0.008 * 5, 1e-5);
        EXPECT_NEAR(Value(m, "+3.3V"), 0xCF * 0.008 * 2, 1e-5);
        if (!intel) {
            EXPECT_NEAR(Value(m, "VCORE"), 0x8C * 0.008, 1e-5);
        }
        EXPECT_EQ(Labelled(m, SENSOR_TEMPERATURE), (std::vector<std::string>{"Mainboard", "TMPIN3", "TMPIN7"}));
        EXPECT_FLOAT_EQ(Value(m, "Mainboard"), 40.0f);
        EXPECT_FLOAT_EQ(Value(m, "TMPIN3"), 48.0f);
        EXPECT_FLOAT_EQ(Value(m, "TMPIN7"), 42.0f);
        EXPECT_EQ(Labelled(m, SENSOR_FAN), (std::vector<std::string>{"Chassis #1", "Chassis #6"}));
        EXPECT_FLOAT_EQ(Value(m, "Chassis #1"), 800.0f);
        EXPECT_FLOAT_EQ(Value(m, "Chassis #6"), 1200.0f);

        // A diode fault on inputs 2-6 zeroes the reading; 0xA5 stops a fan.
        m->WriteByte(0x11, 0x80);
        m->WriteByte(0x3A, 0x00);
        m->WriteByte(0x3B, 0xA5);
        m->WriteByte(0x20, 0xC0);
        EXPECT_EQ(m->Update(1), 1);
        EXPECT_FLOAT_EQ(Value(m, "TMPIN3"), 0.0f);
        EXPECT_FLOAT_EQ(Value(m, "Chassis #1"), 0.0f);
        EXPECT_FLOAT_EQ(Value(m, "Mainboard"), 40.0f);  // others keep their reading
    }
}

}  // namespace
