/*
 * Reads a graphics adapter through one display API and publishes the answers as a monitor's
 * sensors. The table kDisplaySensors drives everything: ReadSensors walks its rows in order, and a
 * row's number is also its slot in `readings`. Reading() creates a sensor the first time its row
 * has something to show, and Store() fills it; voltages instead leave their input for
 * ConvertRawValues at the end of the pass. Limits and clocks are fetched once per pass and shared
 * by their rows. CreateDisplayAPIMonitors builds the monitors and keeps those whose Init finds a
 * reading.
 */
#include "sdk/hwmon/display_api_monitor.h"

#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/display/display_adapter.h"
#include "sdk/display/display_api.h"
#include "sdk/display/display_interface.h"
#include "sdk/hwmon/hwmon_interface.h"

namespace {

// Selects the API call that serves a row and so what its argument means.
enum class Source { Temperature, Voltage, Fan, FanLevel, Load, Limit, Power, Clock };

// One sensor per row. The channel in the code is the sensor's position in
// its class; the argument is the API's channel, rail, fan, load domain,
// limit bit, power index or clock.
struct DisplaySensorRow {
    // The argument and the channel are separate numberings: the hot spot is channel 9 to the API
    // but temperature sensor 2 here.
    Source source;
    int argument;
    uint32_t sensorClass;
    int channel;
    const char* name;
    uint32_t role = 0;
};
// Role numbers are combined into the sensor's code by Reading(); rows that name none keep role 0.
constexpr uint32_t kTempRoleGraphics = 5, kVoltRoleGraphics = 15, kFanRoleGraphicsCard = 6, kLoadRoleGraphics = 6;
// Clock arguments: the fields of the clock set, in the order of the sensors.
enum ClockField { CLOCK_GRAPHICS, CLOCK_MEMORY, CLOCK_PROCESSOR, CLOCK_VIDEO };
// The four clock rows must stay together with the graphics clock first: that row fetches the whole
// clock set, and ReadSensors creates the sensors of the three rows after it.
constexpr DisplaySensorRow kDisplaySensors[] = {
    // source             argument         class                 channel name                          role
    {Source::Temperature, 0,               SENSOR_TEMPERATURE,   0, "GPU",                        kTempRoleGraphics},
    {Source::Temperature, 1,               SENSOR_TEMPERATURE,   1, "Memory"},
    {Source::Temperature, 9,               SENSOR_TEMPERATURE,   2, "Hot Spot"},
    {Source::Temperature, 10,              SENSOR_TEMPERATURE,   3, "Liquid"},
    {Source::Temperature, 2,               SENSOR_TEMPERATURE,   4, "SOC VR"},
    {Source::Temperature, 3,               SENSOR_TEMPERATURE,   5, "VDDC VR"},
    {Source::Temperature, 4,               SENSOR_TEMPERATURE,   6, "MVDD VR"},
    {Source::Voltage,     0,               SENSOR_VOLTAGE,       0, "GPU",                        kVoltRoleGraphics},
    {Source::Voltage,     1,               SENSOR_VOLTAGE,       1, "Memory"},
    {Source::Voltage,     2,               SENSOR_VOLTAGE,       2, "SOC",                        kVoltRoleGraphics},
    {Source::Fan,         0,               SENSOR_FAN,           0, "GPU #0",                     kFanRoleGraphicsCard},
    {Source::Fan,         1,               SENSOR_FAN,           1, "GPU #1",                     kFanRoleGraphicsCard},
    {Source::FanLevel,    0,               SENSOR_FAN_PWM,       0, "FANPWMIN0"},
    {Source::Load,        0,               SENSOR_UTILIZATION,   0, "GPU",                        kLoadRoleGraphics},
    {Source::Load,        1,               SENSOR_UTILIZATION,   1, "Frame Buffer"},
    {Source::Load,        2,               SENSOR_UTILIZATION,   2, "Video Engine"},
    {Source::Load,        3,               SENSOR_UTILIZATION,   3, "Bus Interface"},
    {Source::Load,        7,               SENSOR_UTILIZATION,   4, "Memory"},
    {Source::Limit,       0,               SENSOR_PERFORMANCE,   0, "Power Limit"},
    {Source::Limit,       1,               SENSOR_PERFORMANCE,   1, "Temperature Limit"},
    {Source::Limit,       2,               SENSOR_PERFORMANCE,   2, "Reliable Voltage Limit"},
    {Source::Limit,       3,               SENSOR_PERFORMANCE,   3, "Operational Voltage Limit"},
    {Source::Limit,       4,               SENSOR_PERFORMANCE,   4, "Utilization Limit"},
    {Source::Limit,       5,               SENSOR_PERFORMANCE,   5, "SLI Synchronisation Limit"},
    {Source::Power,       0,               SENSOR_POWER,         0, "GPU"},
    {Source::Clock,       CLOCK_GRAPHICS,  SENSOR_CLOCK_SPEED,   0, "Graphics"},
    {Source::Clock,       CLOCK_MEMORY,    SENSOR_CLOCK_SPEED,   1, "Memory"},
    {Source::Clock,       CLOCK_PROCESSOR, SENSOR_CLOCK_SPEED,   2, "Processor"},
    {Source::Clock,       CLOCK_VIDEO,     SENSOR_CLOCK_SPEED,   3, "Video"},
};
// A row added or removed here without changing the declared count stops the build, which keeps row
// numbers and sensor slots in step.
static_assert(sizeof kDisplaySensors / sizeof kDisplaySensors[0] == kDisplaySensorCount);
constexpr int kRows = static_cast<int>(sizeof kDisplaySensors / sizeof kDisplaySensors[0]);

// The default branch makes a clock sensor, so a row with a new sensor class needs its own case
// here.
CSensor* NewSensor(uint32_t sensorClass, int channel) {
    switch (sensorClass) {
        case SENSOR_TEMPERATURE: return new CTemperatureSensor(channel);
        case SENSOR_VOLTAGE: return new CVoltageSensor(channel);
        case SENSOR_FAN: return new CFanSensor(channel);
        case SENSOR_FAN_PWM: return new CFanPwmSensor(channel);
        case SENSOR_UTILIZATION: return new CUtilizationSensor(channel);
        case SENSOR_PERFORMANCE: return new CPerformanceSensor(channel);
        case SENSOR_POWER: return new CPowerSensor(channel);
        default: return new CClockSpeedSensor(channel);
    }
}

// The readings that come as one float each: temperatures, fans and loads.
int AskFloat(CDisplayAPI* api, CDisplayAdapter* adapter, const DisplaySensorRow& r, float* v) {
    switch (r.source) {
        case Source::Temperature: return api->GetTemperature(adapter, r.argument, v);
        case Source::Fan: return api->GetFanSpeed(adapter, r.argument, v);
        case Source::Load: return api->GetLoad(adapter, r.argument, v);
        default: return 0;
    }
}

float ClockOf(const CClockSet& set, int field) {
    switch (field) {
        case CLOCK_GRAPHICS: return set.graphics;
        case CLOCK_MEMORY: return set.memory;
        case CLOCK_PROCESSOR: return set.processor;
        default: return set.video;
    }
}

}  // namespace

CDisplayAPIHardwareMonitor::CDisplayAPIHardwareMonitor(CDisplayAdapter* displayAdapter, CDisplayAPI* displayApi)
    : CHardwareMonitor(MONITOR_DISPLAY, displayApi ? displayApi->GetID() : 0), adapter(displayAdapter), api(displayApi) {
    const char* apiName = api ? api->GetName() : "";
    FormatString(name, sizeof name, "%s", apiName && *apiName ? apiName : "Display API");
    // Set here because ReadSensors refuses to work without this flag, and Init would then find
    // nothing.
    options = DISPLAY_FLAG_LIVE_SENSORS;
    if (adapter) SetOwner(adapter);
}

// Creates the row's sensor on first use, so call it only once the row is known to exist. The role
// goes into the code before the sensor is registered, and the label tables are applied again so
// that they reach the new sensor too.
CSensor* CDisplayAPIHardwareMonitor::Reading(int row) {
    if (!readings[row]) {
        const DisplaySensorRow& r = kDisplaySensors[row];
        CSensor* s = NewSensor(r.sensorClass, r.channel);
        s->code |= label::Role(r.role);
        FormatString(s->name, sizeof s->name, "%s", r.name);
        readings[row] = s;
        RegisterSensor(s);
        ApplyLabelTables();
    }
    return readings[row];
}

// Raw is the value cut to a whole number, so 61.7 is stored as 61. With keepRaw false the raw
// field is left alone, as for power.
void CDisplayAPIHardwareMonitor::Store(int row, float value, bool keepRaw) {
    CSensor* s = Reading(row);
    if (keepRaw) s->raw = static_cast<int>(value);
    s->SetValue(value, 1);
}

// Returns 1 if at least one API call succeeded in this pass. A row whose call fails is skipped:
// its sensor is not created, or keeps its last value.
int CDisplayAPIHardwareMonitor::ReadSensors() {
    if (!(options & DISPLAY_FLAG_LIVE_SENSORS) || !adapter || !api) return 0;
    int any = 0;
    // Shared by all limit rows of one pass; limitsAsked also remembers a failed call, so it is not
    // repeated for each row.
    int limitFlags = 0, limitMask = 0;
    bool limitsAsked = false, limits = false;
    CClockSet clocks;
    clocks.Reset();
    bool clocksRead = false;
    for (int row = 0; row < kRows; ++row) {
        const DisplaySensorRow& r = kDisplaySensors[row];
        float v = 0.0f;
        int n = 0;
        switch (r.source) {
            case Source::Temperature:
            case Source::Fan:
            case Source::Load:
                // This break leaves the switch, not the loop; the next row is still tried.
                if (!AskFloat(api, adapter, r, &v)) break;
                Store(row, v);
                any = 1;
                break;
            case Source::Voltage: {
                if (!api->GetVoltage(adapter, r.argument, &v)) break;
                CSensor* s = Reading(row);
                // An answer of 1.25 V is stored as raw 1250. SetValue is not called here: the
                // value follows from the input when ConvertRawValues runs after the loop.
                s->raw = static_cast<int>(v * 1000.0f);  // mV
                s->input = v;                              // converted below
                any = 1;
                break;
            }
            case Source::FanLevel:
                if (!api->GetFanLevel(adapter, &n)) break;
                Store(row, static_cast<float>(n));
                any = 1;
                break;
            case Source::Limit:
                // One answer for all six bits: only those the mask calls valid.
                if (!limitsAsked) limits = api->GetPerformanceLimits(adapter, &limitFlags, &limitMask) != 0;
                // Set after the call whatever its outcome, so the other five rows reuse the
                // answer.
                limitsAsked = true;
                if (!limits) break;
                any = 1;
                // The shifts bind tighter than the &. With mask 0x5 and flags 0x4, row 0 stores 0
                // and row 2 stores 1, while the other four are not touched.
                if (limitMask >> r.argument & 1) Store(row, static_cast<float>(limitFlags >> r.argument & 1));
                break;
            case Source::Power: {
                int unit = 0;
                if (!api->GetPower(adapter, r.argument, &v, &unit)) break;
                // The API tells the unit together with the value, so the text is set once, when
                // the sensor is created. The test must come before Reading(), which fills the
                // slot.
                if (!readings[row]) {
                    CSensor* s = Reading(row);
                    FormatString(s->unit, sizeof s->unit, unit == 1 ? "%%%%" : "W");
                }
                Store(row, v, false);
                any = 1;
                break;
            }
            case Source::Clock:
                // This row asks for all clocks; the three that follow rely on clocksRead and the
                // set it filled.
                if (r.argument == CLOCK_GRAPHICS) {
                    clocksRead = api->GetCurrentClocks(adapter, &clocks) != 0;
                    if (!clocksRead) break;
                    any = 1;
                    // All four exist once the API answers clocks at all.
                    for (int c = row; c < row + 4 && c < kRows; ++c) Reading(c);
                }
                // Ends the memory, processor and video rows too when the graphics row got no
                // answer.
                if (!clocksRead) break;
                v = ClockOf(clocks, r.argument);
                // An idle graphics engine reads 0 MHz; a memory, shader or
                // video clock of 0 is one the API does not know.
                if (r.argument == CLOCK_GRAPHICS ? v >= 0.0f : v > 0.0f) Store(row, v);
                break;
        }
    }
    // Must follow the loop, since it turns the voltage inputs stored above into values.
    ConvertRawValues();
    return any;
}

int CDisplayAPIHardwareMonitor::Init() {
    // The first reading decides for good: initState leaves -1 here, and later calls return the
    // same result without asking the API again.
    if (initState == -1) {
        initState = ReadSensors() ? 1 : 0;
        if (initState == 1) ApplyLabelTables();
    }
    return initState == 1 ? 1 : 0;
}

// After the common report, dumps the graphics, memory and processor clocks that exist; the video
// clock is left out.
void CDisplayAPIHardwareMonitor::ReportSensors(CDiagnosticWriter* writer) {
    CHardwareMonitor::ReportSensors(writer);
    for (int row = 0; row < kRows; ++row) {
        const DisplaySensorRow& r = kDisplaySensors[row];
        if (r.source == Source::Clock && r.argument != CLOCK_VIDEO && readings[row]) readings[row]->Dump(writer);
    }
}

// One monitor per adapter and serving API; a monitor whose first reading
// finds nothing is not kept.
int CHardwareMonitorInterface::CreateDisplayAPIMonitors() {
    CDisplayInterface* display = ZARVOSDK::GetInstance()->GetDisplayInterface();
    if (!display) return 0;
    int created = 0;
    CTListIterator<CDevice> adapters(display->adapters);
    for (CDevice* d = adapters.First(); d; d = adapters.Next()) {
        auto* adapter = static_cast<CDisplayAdapter*>(d);
        CTListIterator<_stAPIEntry> entries(adapter->apiEntries);
        for (_stAPIEntry* e = entries.First(); e; e = entries.Next()) {
            // An entry can lack an API object, and there is then nothing to read through.
            if (!e->api) continue;
            auto* monitor = new CDisplayAPIHardwareMonitor(adapter, e->api);
            if (!monitor->Init()) {
                // Not yet added to the monitors list at this point, so it has to be deleted here.
                delete monitor;
                continue;
            }
            // Replaces the flag set by the constructor only after Init has made its first reading.
            // From here on the interface's flags decide whether ReadSensors does anything.
            monitor->options = display->flags;
            monitor->SetOwner(adapter);
            monitors->Add(monitor);
            ++created;
        }
    }
    // Reports whether any monitor was made, not how many.
    return created ? 1 : 0;
}
