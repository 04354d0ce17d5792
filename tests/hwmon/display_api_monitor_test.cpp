// The display-API monitor with scripted display APIs: which answers become
// sensors, how they are named and valued, how two monitors share an
// adapter, and that a refresh reads again only with live sensors.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/display/display_adapter.h"
#include "sdk/display/display_api.h"
#include "sdk/display/display_interface.h"
#include "sdk/hwmon/display_api_monitor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/display/display_machine.h"

namespace {

// An API that answers what the test put in; everything else fails.
class ScriptedAPI : public CDisplayAPI {
public:
    // Copies at most sizeof name - 1 characters, so the copy itself never touches the last byte of
    // name; a longer API name is cut short.
    ScriptedAPI(int id, const char* apiName) : CDisplayAPI(id) { std::strncpy(name, apiName, sizeof name - 1); }
    // The keys are the channel, rail, fan or domain numbers that the monitor asks for. A key that
    // is absent counts as a failed read, so a test fills in just the answers it wants.
    std::map<int, float> temperatures, voltages, fans, loads;
    // While one of these is false, its getter returns 0 and leaves the caller's outputs untouched,
    // whatever the values below hold.
    bool hasFanLevel = false, hasLimits = false, hasPower = false, hasClocks = false;
    int fanLevel = 0, limitFlags = 0, limitMask = 0, powerUnit = 0;
    float power = 0;
    CClockSet clocks;
    // Goes up on failed queries too, so an unchanged count proves that the API was not asked at
    // all.
    int calls = 0;

    // Writes *out on a hit only; on a miss the caller's variable keeps what it held.
    static int From(const std::map<int, float>& m, int key, float* out) {
        auto it = m.find(key);
        if (it == m.end()) return 0;
        *out = it->second;
        return 1;
    }
    // The comma operator counts the call first and then returns the lookup's result, here and in
    // the three getters below.
    int GetTemperature(CDisplayAdapter*, int channel, float* v) override { return ++calls, From(temperatures, channel, v); }
    int GetVoltage(CDisplayAdapter*, int rail, float* v) override { return ++calls, From(voltages, rail, v); }
    int GetFanSpeed(CDisplayAdapter*, int fan, float* v) override { return ++calls, From(fans, fan, v); }
    int GetLoad(CDisplayAdapter*, int domain, float* v) override { return ++calls, From(loads, domain, v); }
    int GetFanLevel(CDisplayAdapter*, int* percent) override {
        ++calls;
        if (hasFanLevel) *percent = fanLevel;
        return hasFanLevel;
    }
    int GetPerformanceLimits(CDisplayAdapter*, int* flags, int* mask) override {
        ++calls;
        if (hasLimits) *flags = limitFlags, *mask = limitMask;
        return hasLimits;
    }
    int GetPower(CDisplayAdapter*, int index, float* value, int* unit) override {
        ++calls;
        // Only index 0 has a power reading, so a monitor that tries further indexes still ends up
        // with one power sensor.
        if (!hasPower || index != 0) return 0;
        *value = power;
        *unit = powerUnit;
        return 1;
    }
    int GetCurrentClocks(CDisplayAdapter*, CClockSet* set) override {
        ++calls;
        if (hasClocks) *set = clocks;
        return hasClocks;
    }
};

// Keeps the list's order, which the tests below rely on when they compare by index. The -1 stands
// for all sensor classes. Call it after a successful Init: a monitor whose Init failed has a null
// list.
std::vector<CSensor*> All(CHardwareMonitor& m) {
    std::vector<CSensor*> out;
    CTListIterator<CSensor> it(m.GetSensorList(-1));
    for (CSensor* s = it.First(); s; s = it.Next()) out.push_back(s);
    return out;
}

// Shifts the role bits down to a small number, so that tests can compare with 5 or 15 instead of a
// masked code.
uint32_t RoleOf(const CSensor* s) { return (s->GetCode() & SENSOR_ROLE_MASK) >> SENSOR_ROLE_SHIFT; }

class DisplayMonitor : public ::testing::Test {
protected:
    // The root is a process-wide singleton; deleting it before and after each test keeps one
    // test's state out of the next.
    void SetUp() override { ZARVOSDK::DeleteInstance(); }
    void TearDown() override { ZARVOSDK::DeleteInstance(); }
    // A fixture member outlives the locals of the test body, so the monitors built on this adapter
    // are destroyed before it.
    CDisplayAdapter adapter;
};

TEST_F(DisplayMonitor, OnlyTheGraphicsTemperatureGivesOneSensor) {
    ScriptedAPI api(DISPLAYAPI_ATI_IO, "ATI I/O");
    api.temperatures[0] = 61.7f;
    CDisplayAPIHardwareMonitor m(&adapter, &api);
    ASSERT_EQ(m.Init(), 1);
    std::vector<CSensor*> sensors = All(m);
    ASSERT_EQ(sensors.size(), 1u);
    EXPECT_STREQ(sensors[0]->GetName(), "GPU");
    EXPECT_EQ(sensors[0]->GetClass(), uint32_t(SENSOR_TEMPERATURE));
    EXPECT_EQ(sensors[0]->GetChannel(), 0u);
    EXPECT_EQ(RoleOf(sensors[0]), 5u);
    // The raw reading is cut to a whole number, not rounded: 61.7 gives 61, while the value keeps
    // its fraction.
    EXPECT_EQ(sensors[0]->raw, 61);
    EXPECT_FLOAT_EQ(sensors[0]->GetValue(), 61.7f);
    EXPECT_EQ(m.monitorType, MONITOR_DISPLAY);
    EXPECT_EQ(m.monitorId, DISPLAYAPI_ATI_IO);
    EXPECT_STREQ(m.GetName(), "ATI I/O");
    // The adapter hands back the monitor's own sensor object, not a copy, so a later update shows
    // through both.
    EXPECT_EQ(adapter.GetSensorByClass(0, SENSOR_TEMPERATURE), sensors[0]);
    // A second Init reads nothing more.
    const int calls = api.calls;
    EXPECT_EQ(m.Init(), 1);
    EXPECT_EQ(api.calls, calls);
}

TEST_F(DisplayMonitor, EveryAnswerBecomesItsSensor) {
    ScriptedAPI api(DISPLAYAPI_NVAPI, "");
    // The API's channel numbers are not the sensors' channels: 1 stays 1, but 9 becomes 2, 10
    // becomes 3, and 2, 3 and 4 become 4, 5 and 6.
    api.temperatures = {{1, 70}, {9, 80}, {10, 30}, {2, 40}, {3, 50}, {4, 55}};
    api.voltages = {{0, 1.05f}, {2, 0.9f}};
    api.fans = {{0, 1500}, {1, 1400}};
    // Load domain 7 ends up as sensor channel 4, while domain 0 keeps its number.
    api.loads = {{0, 33}, {7, 75}};
    api.hasFanLevel = true;
    api.fanLevel = 44;
    CDisplayAPIHardwareMonitor m(&adapter, &api);
    ASSERT_EQ(m.Init(), 1);
    EXPECT_STREQ(m.GetName(), "Display API");  // the API has no name
    struct Expected {
        uint32_t sensorClass;
        int channel;
        const char* name;
        uint32_t role;
        float value;
    };
    // The rows stand in the order in which the monitor lists its sensors, not in the order of the
    // keys above; a change in creation order fails the loop below.
    const Expected expected[] = {
        // class               channel name           role  value
        {SENSOR_TEMPERATURE,   1,      "Memory",      0,    70},
        {SENSOR_TEMPERATURE,   2,      "Hot Spot",    0,    80},
        {SENSOR_TEMPERATURE,   3,      "Liquid",      0,    30},
        {SENSOR_TEMPERATURE,   4,      "SOC VR",      0,    40},
        {SENSOR_TEMPERATURE,   5,      "VDDC VR",     0,    50},
        {SENSOR_TEMPERATURE,   6,      "MVDD VR",     0,    55},
        {SENSOR_VOLTAGE,       0,      "GPU",         15,   1.05f},
        {SENSOR_VOLTAGE,       2,      "SOC",         15,   0.9f},
        {SENSOR_FAN,           0,      "GPU #0",      6,    1500},
        {SENSOR_FAN,           1,      "GPU #1",      6,    1400},
        {SENSOR_FAN_PWM,       0,      "FANPWMIN0",   0,    44},
        {SENSOR_UTILIZATION,   0,      "GPU",         6,    33},
        {SENSOR_UTILIZATION,   4,      "Memory",      0,    75},
    };
    std::vector<CSensor*> sensors = All(m);
    // Has to stop the test on a mismatch, because the loop indexes the table by sensor position.
    ASSERT_EQ(sensors.size(), std::size(expected));
    for (size_t i = 0; i < sensors.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(sensors[i]->GetClass(), expected[i].sensorClass);
        EXPECT_EQ(int(sensors[i]->GetChannel()), expected[i].channel);
        EXPECT_STREQ(sensors[i]->GetName(), expected[i].name);
        EXPECT_EQ(RoleOf(sensors[i]), expected[i].role);
        EXPECT_NEAR(sensors[i]->GetValue(), expected[i].value, 1e-5);
    }
    // Index 6 is the first voltage, after the six temperatures: 1.05 V x 1000 = 1050.
    EXPECT_EQ(sensors[6]->raw, 1050);  // voltages keep millivolts as their raw reading
}

TEST_F(DisplayMonitor, AnIdleGraphicsClockIsStoredAnUnknownMemoryClockIsNot) {
    ScriptedAPI api(DISPLAYAPI_ADL, "AMD ADL");
    api.hasClocks = true;
    // Reset comes first because video is never assigned here; its sensor must then end up without
    // a reading.
    api.clocks.Reset();
    api.clocks.graphics = 0;
    api.clocks.memory = 0;
    api.clocks.processor = 1200;
    CDisplayAPIHardwareMonitor m(&adapter, &api);
    ASSERT_EQ(m.Init(), 1);
    std::vector<CSensor*> sensors = All(m);
    // One successful clock answer creates all four sensors, including those whose clock has no
    // usable value.
    ASSERT_EQ(sensors.size(), 4u);
    const char* names[] = {"Graphics", "Memory", "Processor", "Video"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(sensors[i]->GetName(), names[i]);
        EXPECT_EQ(sensors[i]->GetClass(), uint32_t(SENSOR_CLOCK_SPEED));
    }
    // Zero is a real reading for the graphics clock, so raw is 0; the same zero for memory counts
    // as unknown and leaves raw at -1.
    EXPECT_EQ(sensors[0]->raw, 0);
    EXPECT_FLOAT_EQ(sensors[0]->GetValue(), 0.0f);
    EXPECT_EQ(sensors[1]->raw, -1);  // never stored
    EXPECT_FLOAT_EQ(sensors[2]->GetValue(), 1200.0f);
    EXPECT_EQ(sensors[3]->raw, -1);
}

TEST_F(DisplayMonitor, AFullLimitMaskGivesAllSixLimitSensors) {
    ScriptedAPI api(DISPLAYAPI_NVAPI, "NVIDIA NVAPI");
    api.hasLimits = true;
    api.limitMask = 0x3F;
    // 0x25 is binary 100101, so bits 0, 2 and 5 are set.
    api.limitFlags = 0x25;  // power, reliable voltage, SLI
    CDisplayAPIHardwareMonitor m(&adapter, &api);
    ASSERT_EQ(m.Init(), 1);
    std::vector<CSensor*> sensors = All(m);
    ASSERT_EQ(sensors.size(), 6u);
    const char* names[] = {"Power Limit", "Temperature Limit", "Reliable Voltage Limit", "Operational Voltage Limit",
                           "Utilization Limit", "SLI Synchronisation Limit"};
    for (int bit = 0; bit < 6; ++bit) {
        EXPECT_STREQ(sensors[bit]->GetName(), names[bit]);
        EXPECT_EQ(sensors[bit]->GetClass(), uint32_t(SENSOR_PERFORMANCE));
        // The shift binds tighter than the mask: for bit 2, 0x25 >> 2 is 9, and 9 & 1 gives 1; for
        // bit 1, 18 & 1 gives 0.
        EXPECT_FLOAT_EQ(sensors[bit]->GetValue(), float(0x25 >> bit & 1));
    }
}

TEST_F(DisplayMonitor, APartialLimitMaskGivesOnlyItsSensors) {
    ScriptedAPI api(DISPLAYAPI_NVAPI, "NVIDIA NVAPI");
    api.hasLimits = true;
    // 0x12 has bits 1 and 4 set, which pick the second and fifth names of the full list.
    api.limitMask = 0x12;
    // Every flag is raised on purpose: the mask alone decides which sensors exist, and a flag
    // outside it creates none.
    api.limitFlags = 0x3F;
    CDisplayAPIHardwareMonitor m(&adapter, &api);
    ASSERT_EQ(m.Init(), 1);
    std::vector<CSensor*> sensors = All(m);
    ASSERT_EQ(sensors.size(), 2u);
    EXPECT_STREQ(sensors[0]->GetName(), "Temperature Limit");
    EXPECT_STREQ(sensors[1]->GetName(), "Utilization Limit");
}

TEST_F(DisplayMonitor, ThePowerUnitFollowsTheFirstAnswer) {
    struct Case {
        int unit;
        const char* text;
    };
    // The percent unit is two literal percent characters, and the string comparison below expects
    // both.
    for (Case c : {Case{0, "W"}, Case{1, "%%"}}) {
        ScriptedAPI api(DISPLAYAPI_ADL, "AMD ADL");
        api.hasPower = true;
        api.power = 150.5f;
        api.powerUnit = c.unit;
        // A new adapter for each case, because an adapter lists only the first sensor of a code
        // and the first case's would still be there.
        CDisplayAdapter board;
        CDisplayAPIHardwareMonitor m(&board, &api);
        ASSERT_EQ(m.Init(), 1);
        std::vector<CSensor*> sensors = All(m);
        ASSERT_EQ(sensors.size(), 1u);
        EXPECT_STREQ(sensors[0]->GetName(), "GPU");
        EXPECT_STREQ(sensors[0]->GetUnit(), c.text);
        EXPECT_FLOAT_EQ(sensors[0]->GetValue(), 150.5f);
        EXPECT_EQ(sensors[0]->raw, -1);  // power keeps no raw reading
    }
}

TEST_F(DisplayMonitor, TwoAPIsOnOneAdapterEachKeepTheirOwnSensor) {
    ScriptedAPI io(DISPLAYAPI_ATI_IO, "ATI I/O"), adl(DISPLAYAPI_ADL, "AMD ADL");
    io.temperatures[0] = 55;
    adl.temperatures[0] = 56;
    CDisplayAPIHardwareMonitor first(&adapter, &io), second(&adapter, &adl);
    ASSERT_EQ(first.Init(), 1);
    // The order of the two Init calls matters: whichever runs first gets its sensor listed by the
    // adapter.
    ASSERT_EQ(second.Init(), 1);
    CSensor* a = first.GetDisplaySensor(0);
    CSensor* b = second.GetDisplaySensor(0);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    // Equal codes do not merge the sensors; each monitor keeps its own object with its own value.
    EXPECT_EQ(a->GetCode(), b->GetCode());
    EXPECT_STREQ(b->GetName(), "GPU");
    EXPECT_FLOAT_EQ(b->GetValue(), 56.0f);
    // The adapter lists the first sensor of that code only.
    EXPECT_EQ(adapter.GetSensorByClass(0, SENSOR_TEMPERATURE), a);
    // The second sensor is not moved to a free channel of the adapter either; it can be reached
    // through its monitor only.
    EXPECT_EQ(adapter.GetSensorByClass(1, SENSOR_TEMPERATURE), nullptr);
}

TEST_F(DisplayMonitor, WithoutLiveSensorsARefreshLeavesTheFirstReading) {
    ScriptedAPI api(DISPLAYAPI_NVAPI, "NVIDIA NVAPI");
    api.temperatures[0] = 40;
    CDisplayAPIHardwareMonitor m(&adapter, &api);
    ASSERT_EQ(m.Init(), 1);
    // Changed after Init, so any further read would show up as 90.
    api.temperatures[0] = 90;
    m.options = 1;  // the option word the application gives the display interface
    // Returns 0 for both arguments, as nothing is read without the live flag, even though the
    // option word already holds a divider.
    EXPECT_EQ(m.Update(0), 0);
    EXPECT_EQ(m.Update(1), 0);
    EXPECT_FLOAT_EQ(m.GetDisplaySensor(0)->GetValue(), 40.0f);
    m.options = 1 | DISPLAY_FLAG_LIVE_SENSORS;
    EXPECT_EQ(m.Update(0), 1);  // divider 1: every refresh
    EXPECT_FLOAT_EQ(m.GetDisplaySensor(0)->GetValue(), 90.0f);
    EXPECT_FLOAT_EQ(m.GetDisplaySensor(0)->maximum, 90.0f);
    // The reading taken in Init counts towards the extremes, so the minimum stays at 40 after the
    // refresh to 90.
    EXPECT_FLOAT_EQ(m.GetDisplaySensor(0)->minimum, 40.0f);
}

TEST_F(DisplayMonitor, AnAPIThatAnswersNothingFailsInit) {
    ScriptedAPI api(DISPLAYAPI_D3D, "D3D");
    CDisplayAPIHardwareMonitor m(&adapter, &api);
    EXPECT_EQ(m.Init(), 0);
    // The list is null rather than empty, so a caller must check it before iterating.
    EXPECT_EQ(m.GetSensorList(-1), nullptr);
}

// The creator on a display interface: one monitor per adapter and serving
// API that answers, with the interface's options.
TEST_F(DisplayMonitor, TheCreatorKeepsOneMonitorPerAnsweringAPI) {
    auto board = displaytest::Board::FromText("");
    ASSERT_TRUE(board->Ready()) << board->Error();
    CDisplayInterface* display = board->Create(1);
    ASSERT_NE(display, nullptr);
    auto* io = new ScriptedAPI(DISPLAYAPI_ATI_IO, "ATI I/O");
    auto* adl = new ScriptedAPI(DISPLAYAPI_ADL, "AMD ADL");
    // Has no answers set, so a monitor on it fails Init and must not be kept.
    auto* silent = new ScriptedAPI(DISPLAYAPI_D3D, "D3D");
    io->temperatures[0] = 50;
    adl->temperatures[0] = 51;
    adl->loads[0] = 12;
    // The casts give the braced list a single element type; with mixed pointer types the loop
    // would not compile.
    for (CDisplayAPI* api : {static_cast<CDisplayAPI*>(io), static_cast<CDisplayAPI*>(adl), static_cast<CDisplayAPI*>(silent)})
        display->AddDisplayAPI(api);
    auto* a = new CDisplayAdapter;
    display->AddAdapter(a);
    // The silent API goes first, so the creator has to carry on after a failed monitor. The two
    // that answer keep their order, ATI before ADL.
    a->AddAPI(silent, 0);
    a->AddAPI(io, -1);
    a->AddAPI(adl, 3);
    CHardwareMonitorInterface hwmon(0, 0, 0);
    // The result reports success, not a count: it is 1 although two monitors are kept.
    EXPECT_EQ(hwmon.CreateDisplayAPIMonitors(), 1);
    ASSERT_EQ(hwmon.monitors->GetCount(), 2);
    CTListIterator<CHardwareMonitor> it(hwmon.monitors);
    CHardwareMonitor* first = it.First();
    CHardwareMonitor* second = it.Next();
    EXPECT_EQ(first->monitorId, DISPLAYAPI_ATI_IO);
    EXPECT_EQ(second->monitorId, DISPLAYAPI_ADL);
    for (CHardwareMonitor* m : {first, second}) {
        EXPECT_EQ(m->options, 1);
        EXPECT_EQ(m->owner, a);
    }
    // The adapter holds the ATI temperature and the ADL load.
    EXPECT_EQ(a->GetSensorByClass(0, SENSOR_TEMPERATURE)->GetValue(), 50.0f);
    // Both APIs report temperature 0, and the first monitor's 50 holds the place against ADL's 51.
    // Only ADL answers the load, so its sensor is listed although its monitor came second.
    EXPECT_EQ(a->GetSensorByClass(0, SENSOR_UTILIZATION)->GetValue(), 12.0f);
}

}  // namespace
