// The firmware's monitors: the ACPI thermal zones and embedded-controller
// objects on namespace trees (the zones of the public DSDTs as iasl shows
// them, hand trees for the rest), the host's thermal zones from a sysfs
// fixture, and the ESDT supply monitor on an index/data file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/machine/host/host.h"
#include "platform/qerd/qerd.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/firmware/acpi_interface.h"
#include "sdk/hwmon/firmware_monitors.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/support/bounded_command.h"
#include "tests/support/monitor_sensors.h"
#include "tests/support/profile_dir.h"
#include "tests/support/sim_machine.h"

namespace {

using monitortest::SensorCount;
using monitortest::SensorNamed;

// A machine with the profile's ACPI tables and namespace, the ACPI
// interface, a mainboard, and the firmware creator run.
class FirmwareMonitors : public ::testing::Test {
protected:
    bool Start(const std::string& json, const std::map<std::string, std::string>& files = {}) {
        monitors_.reset();
        sim_.reset();
        sim_ = std::make_unique<simtest::SimMachine>(json, files);
        if (!sim_->Loaded() || !sim_->StartDriver()) {
            ADD_FAILURE() << sim_->Error();
            return false;
        }
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        EXPECT_TRUE(root->CreateACPIInterface(0, 0, 0x7FFFFFFF));
        root->SetMainboard(new CMainboard("board"));
        monitors_ = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
        created_ = monitors_->CreateFirmwareMonitors();
        return true;
    }
    // The monitor of that type the creator kept, after one pass.
    CHardwareMonitor* Monitor(int type) {
        CTListIterator<CHardwareMonitor> it(monitors_->monitors);
        for (CHardwareMonitor* m = it.First(); m; m = it.Next())
            if (m->GetType() == type && (type != MONITOR_MAINBOARD || m->monitorId == 0x1458400A)) {
                EXPECT_EQ(m->Init(), 1);
                EXPECT_EQ(m->Update(1), 1);
                return m;
            }
        return nullptr;
    }
    void TearDown() override {
        qerd::SetAcpiNamespace(nullptr);
        monitors_.reset();
        sim_.reset();
    }

    std::unique_ptr<simtest::SimMachine> sim_;
    std::unique_ptr<CHardwareMonitorInterface> monitors_;
    int created_ = -1;
};

// A namespace node with an integer answer, and one with children.
std::string Value(const char* name, uint32_t v) {
    return std::string(R"({"name": ")") + name + R"(", "value": )" + std::to_string(v) + "}";
}
std::string Children(const std::vector<std::string>& children) {
    std::string out = R"("children": [)";
    for (size_t i = 0; i < children.size(); ++i) out += (i ? ", " : "") + children[i];
    return out + "]";
}
std::string Node(const std::string& name, const std::vector<std::string>& children) {
    return R"({"name": ")" + name + R"(", )" + Children(children) + "}";
}
// The machine's namespace: these nodes below the root.
std::string Tree(const std::vector<std::string>& children) {
    return R"({"acpi_namespace": {)" + Children(children) + "}}";
}

bool IaslAvailable() { return testsupport::RunBounded("iasl -v >/dev/null 2>&1").status == 0; }

// The thermal zones a DSDT declares, as `iasl -d` prints them.
std::vector<std::string> IaslThermalZones(const std::string& dsdt) {
    std::vector<std::string> zones;
    const std::string dir = testsupport::MakeProfileDir("kelo-iasl-tz");
    const std::string command = "cd '" + dir + "' && cp '" + dsdt + "' d.dat && iasl -d d.dat >/dev/null 2>&1";
    if (testsupport::RunBounded(command).status == 0) {
        std::ifstream in(dir + "/d.dsl");
        const std::regex zone(R"(^\s*ThermalZone \(([A-Z0-9_]{1,4})\))");
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, zone)) zones.push_back(m[1].str());
        }
    }
    testsupport::RemoveTree(dir);
    return zones;
}

// Every public DSDT's thermal zones, under \_TZ with a _TMP each (the
// kelvin reading 3012 + 10 n): one sensor per zone, named after it, in
// degrees Celsius. The T430's THM0 and the Q87M-D2H's TZ00 and TZ01 among them.
TEST_F(FirmwareMonitors, ThermalZonesOfThePublicDsdts) {
    if (!IaslAvailable()) GTEST_SKIP() << "iasl is not installed";
    int dumpsWithZones = 0;
    for (const std::string& dsdt : simtest::TestDataFiles("acpi", "dsdt.dat")) {
        SCOPED_TRACE(dsdt);
        const std::vector<std::string> zones = IaslThermalZones(dsdt);
        std::vector<std::string> nodes;
        for (size_t n = 0; n < zones.size(); ++n)
            nodes.push_back(Node(zones[n], {Value("_PSV", 3682), Value("_TMP", uint32_t(3012 + 10 * n))}));
        ASSERT_TRUE(Start(Tree({Node("_SB_", {}), Node("_TZ_", nodes)})));
        CHardwareMonitor* m = Monitor(MONITOR_ACPI);
        if (zones.empty()) {
            EXPECT_EQ(m, nullptr) << "no sensor: the monitor is deleted";
            continue;
        }
        ++dumpsWithZones;
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetName(), "ACPI");
        EXPECT_EQ(m->owner, ZARVOSDK::GetInstance()->GetMainboard());
        EXPECT_EQ(SensorCount(m, SENSOR_TEMPERATURE), int(zones.size()));
        for (size_t n = 0; n < zones.size(); ++n) {
            std::string name = zones[n];
            name.resize(4, '_');
            CSensor* s = SensorNamed(m, name.c_str());
            ASSERT_NE(s, nullptr) << name;
            EXPECT_NEAR(s->GetValue(), 28.0 + n, 1e-4);
            EXPECT_EQ(s->code & SENSOR_CHANNEL_MASK, n);
        }
    }
    EXPECT_GE(dumpsWithZones, 3);
}

// The embedded-controller objects and the ATK fan word share the channel
// after the zones; readings in tenths of a kelvin, in degrees, or neither.
TEST_F(FirmwareMonitors, EmbeddedControllerObjectsAndReadingRanges) {
    ASSERT_TRUE(Start(Tree({
        Node("_TZ_", {Node("TZ00", {Value("_TMP", 3012)}), Node("TZ01", {Value("_TMP", 45)}),
                      Node("TZ02", {Value("_CRT", 3732)}), Node("TZ03", {Value("_TMP", 500)}),
                      Node("TZ04", {R"({"name": "_TMP"})"})}),
        Node("_SB_", {Node("PCI0", {Node("LPCB", {Node("EC0_", {Value("CUTP", 3132), Value("PHTP", 60)})})}),
                      Node("ATKD", {Value("TMPR", 18u << 16 | 0x1234)})}),
    })));
    CHardwareMonitor* m = Monitor(MONITOR_ACPI);
    ASSERT_NE(m, nullptr);
    struct Expect {
        const char* name;
        unsigned channel;
        double value;  // NAN: no reading
    } expected[] = {
        {"TZ00", 0, 28.0}, {"TZ01", 1, 45.0}, {"TZ03", 2, NAN}, {"TZ04", 3, NAN},
        {"CPU", 4, 40.0},  {"PCH", 4, 60.0},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        CSensor* s = SensorNamed(m, e.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->code & SENSOR_CHANNEL_MASK, e.channel);
        if (std::isnan(e.value))
            EXPECT_LT(s->GetValue(), -1e30);
        else
            EXPECT_NEAR(s->GetValue(), e.value, 1e-4);
    }
    EXPECT_EQ(SensorNamed(m, "TZ02"), nullptr) << "a zone without _TMP";
    CSensor* fan = m->GetSensor(SENSOR_FAN, 0);
    ASSERT_NE(fan, nullptr);
    EXPECT_STREQ(fan->GetName(), "CPU");
    EXPECT_EQ(fan->code & SENSOR_CHANNEL_MASK, 4u);
    EXPECT_FLOAT_EQ(fan->GetValue(), 1800);
    // The ATK temperature is made but never set; a second Init makes nothing.
    EXPECT_EQ(SensorCount(m, SENSOR_TEMPERATURE), 7);
    EXPECT_EQ(m->Init(), 1);
    EXPECT_EQ(m->sensors->GetCount(), 8);
}

// The edges of the two readings a zone answers in: tenths of a kelvin above
// 0 °C (2732), whole degrees below 199; what lies between is left unread.
TEST_F(FirmwareMonitors, ReadingRangeEdges) {
    struct Case {
        uint32_t tmp;
        double value;  // NAN: no reading
    } cases[] = {{1, 1}, {198, 198}, {199, NAN}, {200, NAN}, {2731, NAN}, {2733, 0.1}, {3732, 100}};
    std::vector<std::string> zones;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        zones.push_back(Node("TZ0" + std::to_string(i), {Value("_TMP", cases[i].tmp)}));
    ASSERT_TRUE(Start(Tree({Node("_SB_", {}), Node("_TZ_", zones)})));
    CHardwareMonitor* m = Monitor(MONITOR_ACPI);
    ASSERT_NE(m, nullptr);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(cases[i].tmp);
        CSensor* s = SensorNamed(m, ("TZ0" + std::to_string(i)).c_str());
        ASSERT_NE(s, nullptr);
        if (std::isnan(cases[i].value))
            EXPECT_LT(s->GetValue(), -1e30);
        else
            EXPECT_NEAR(s->GetValue(), cases[i].value, 1e-4);
    }
}

TEST_F(FirmwareMonitors, NoObjectsNoMonitor) {
    ASSERT_TRUE(Start(Tree({Node("_SB_", {Node("PCI0", {})}), Node("_TZ_", {Node("TZ00", {})})})));
    EXPECT_EQ(created_, 0);
    EXPECT_EQ(monitors_->monitors->GetCount(), 0);
    // Without any namespace (the machine has none) the same.
    ASSERT_TRUE(Start("{}"));
    EXPECT_EQ(monitors_->monitors->GetCount(), 0);
}

// ------------------------------------------------------------------ the host's zones

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A sysfs fixture: two ACPI thermal zones (one linked from its ACPI device,
// one found by its zone's device link), a zone of another driver, and an
// ACPI thermal device without a zone.
struct SysfsFixture {
    SysfsFixture() {
        root = testsupport::MakeProfileDir("kelo-thermal");
        const std::string thermal = root + "/class/thermal", acpi = root + "/bus/acpi/devices";
        for (const std::string& d : {root + "/class", thermal, root + "/bus", root + "/bus/acpi", acpi,
                                     thermal + "/thermal_zone0", thermal + "/thermal_zone1", thermal + "/thermal_zone2",
                                     acpi + "/LNXTHERM:00", acpi + "/LNXTHERM:01", acpi + "/LNXTHERM:02"})
            mkdir(d.c_str(), 0755);
        WriteFile(acpi + "/LNXTHERM:00/path", "\\_TZ_.THM0\n");
        WriteFile(acpi + "/LNXTHERM:01/path", "\\_TZ_.TZ01\n");
        WriteFile(acpi + "/LNXTHERM:02/path", "\\_TZ_.TZ02\n");
        symlink("../../../../class/thermal/thermal_zone0", (acpi + "/LNXTHERM:00/thermal_zone").c_str());
        symlink("../../../bus/acpi/devices/LNXTHERM:01", (thermal + "/thermal_zone2/device").c_str());
        WriteFile(thermal + "/thermal_zone0/temp", "28000\n");
        WriteFile(thermal + "/thermal_zone1/temp", "55000\n");  // x86_pkg_temp: no ACPI device
        WriteFile(thermal + "/thermal_zone2/temp", "47500\n");
        thermalDir = thermal;
        acpiDir = acpi;
    }
    ~SysfsFixture() { testsupport::RemoveTree(root); }
    std::string root, thermalDir, acpiDir;
};

TEST_F(FirmwareMonitors, HostThermalZonesFromSysfs) {
    SysfsFixture fx;
    auto zones = machine::host::MakeAcpiThermalZones(fx.thermalDir, fx.acpiDir);
    ASSERT_NE(zones, nullptr);
    ASSERT_TRUE(Start("{}"));
    qerd::SetAcpiNamespace(zones);
    monitors_ = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
    EXPECT_EQ(monitors_->CreateFirmwareMonitors(), 1);
    CHardwareMonitor* m = Monitor(MONITOR_ACPI);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(SensorCount(m, SENSOR_TEMPERATURE), 2);
    CSensor* thm0 = SensorNamed(m, "THM0");
    CSensor* tz01 = SensorNamed(m, "TZ01");
    ASSERT_NE(thm0, nullptr);
    ASSERT_NE(tz01, nullptr);
    EXPECT_EQ(thm0->raw, 3012);
    EXPECT_NEAR(thm0->GetValue(), 28.0, 1e-4);
    EXPECT_NEAR(tz01->GetValue(), 47.5, 1e-4);
    // A zone whose file cannot be read keeps its last value; the other moves on.
    unlink((fx.thermalDir + "/thermal_zone0/temp").c_str());
    WriteFile(fx.thermalDir + "/thermal_zone2/temp", "51000\n");
    EXPECT_EQ(m->Update(1), 1);
    EXPECT_NEAR(thm0->GetValue(), 28.0, 1e-4);
    EXPECT_NEAR(tz01->GetValue(), 51.0, 1e-4);
}

TEST(HostThermalZones, NoneWithoutAcpiZones) {
    SysfsFixture fx;
    for (const char* d : {"LNXTHERM:00", "LNXTHERM:01", "LNXTHERM:02"})
        WriteFile(fx.acpiDir + "/" + d + "/path", "garbage\n");
    EXPECT_EQ(machine::host::MakeAcpiThermalZones(fx.thermalDir, fx.acpiDir), nullptr);
    EXPECT_EQ(machine::host::MakeAcpiThermalZones("/nonexistent", "/nonexistent"), nullptr);
}

// ------------------------------------------------------------------ the ESDT monitor

using Bytes = std::vector<uint8_t>;
void Put(Bytes& b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// An OEM table carrying the ESDT block at offset 40: index port 0x295 and
// data port 0x296 (window 0x290, offsets 5 and 6), voltage register 0x31 at
// `millivolts` per count, current register 0x30 at `current` / 100000 A.
std::string OemTable(uint32_t millivolts, uint32_t current) {
    Bytes t(96, 0);
    std::memcpy(t.data(), "TAMG", 4);
    Put(t, 4, uint32_t(t.size()), 4);
    const size_t e = 40;
    std::memcpy(&t[e], "ESDT", 4);
    Put(t, e + 26, 0x295, 2);
    Put(t, e + 28, 0x296, 2);
    Put(t, e + 30, 0x31, 1);
    Put(t, e + 32, millivolts, 2);
    Put(t, e + 34, 0x30, 1);
    Put(t, e + 36, current, 4);
    return std::string(t.begin(), t.end());
}

TEST_F(FirmwareMonitors, DesSupply) {
    struct Case {
        const char* what;
        uint32_t currentFactor;
        const char* currentByte;
        double amperes, volts, watts;  // NAN: no sensor
    } cases[] = {
        // 100 x 10000 = 1000000, inside (10000, 100000000): 10 A; 120 x 10 mV.
        {"current and voltage", 10000, "0x64", 10.0, 1.2, 12.0},
        // 100 x 50 = 5000 is no reading: a voltage without power.
        {"a factor too small", 50, "0x64", NAN, 1.2, NAN},
        {"a current register of all ones", 10000, "0xFF", NAN, 1.2, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string json = std::string(R"({"chips": [{"kind": "indexed", "index_port": "0x295",
            "registers": {"0x30": ")") + c.currentByte + R"(", "0x31": "0x78"}}]})";
        ASSERT_TRUE(Start(json, {{"acpi/tamg.dat", OemTable(10, c.currentFactor)}}));
        CHardwareMonitor* m = Monitor(MONITOR_MAINBOARD);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetName(), "Gigabyte DES");
        const struct {
            uint32_t sensorClass;
            double value;
        } readings[] = {{SENSOR_CURRENT, c.amperes}, {SENSOR_VOLTAGE, c.volts}, {SENSOR_POWER, c.watts}};
        for (const auto& r : readings) {
            CSensor* s = m->GetSensor(int(r.sensorClass), 0);
            if (std::isnan(r.value)) {
                EXPECT_EQ(s, nullptr) << std::hex << r.sensorClass;
                continue;
            }
            ASSERT_NE(s, nullptr) << std::hex << r.sensorClass;
            EXPECT_STREQ(s->GetName(), "CPU");
            EXPECT_NEAR(s->GetValue(), r.value, 1e-5);
        }
    }
}

}  // namespace
