// A UPS on USB HID (HID Power Device class): its feature reports, read with
// the HID library, into a battery device's sensors.
#include <cmath>

#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/hwmon/battery.h"

namespace {

// Usage pages of the HID Power Device class.
constexpr uint16_t kPowerDevice = 0x84;
constexpr uint16_t kBatterySystem = 0x85;

// The usages a pass reads, in order; those marked unused are read as the
// device expects them asked but give no sensor.
enum class Reading { Voltage, Temperature, Unused, NominalPower, Load, RemainingCapacity };
struct UsageRow {
    uint16_t page, usage;
    Reading reading;
};
// Init walks these rows from top to bottom with one feature read each, while ReadSensors asks only
// for the four usages that have sensors.
constexpr UsageRow kUsages[] = {
    // page           usage  reading
    {kPowerDevice, 0x30, Reading::Voltage},             // battery voltage, 10 mV
    {kPowerDevice, 0x36, Reading::Temperature},         // temperature, 0.1 K
    {kPowerDevice, 0x40, Reading::Unused},              // config voltage
    {kPowerDevice, 0x44, Reading::NominalPower},        // config active power
    {kPowerDevice, 0x35, Reading::Load},                // percent load
    {kPowerDevice, 0x32, Reading::Unused},              // frequency
    {kBatterySystem, 0x66, Reading::RemainingCapacity},  // remaining capacity, percent
    {kBatterySystem, 0x67, Reading::Unused},            // full charge capacity
    {kBatterySystem, 0x68, Reading::Unused},            // run time to empty
};

// Creates and registers a sensor the first time and returns the existing one afterwards. The field
// is taken by reference, so the monitor's own pointer is filled and a repeated Init adds no second
// sensor.
template <class T>
T* Make(CHardwareMonitor* m, T*& field, const char* name) {
    if (!field) {
        field = new T(0);
        FormatString(field->name, sizeof field->name, "%s", name);
        m->RegisterSensor(field);
    }
    return field;
}

void Set(CSensor* s, uint32_t raw, float value) {
    s->raw = int(raw);
    s->SetValue(value, 1);
}

}  // namespace

APC_UPS_BatteryHardwareMonitor::APC_UPS_BatteryHardwareMonitor(const char* text) : CBatteryHardwareMonitor(text) {
    updateDivider = 2;
}

// The exponent is a signed four-bit number: 0 to 7 stand for themselves and 8 to 15 for n - 16. So
// 2 gives 100, and 14 becomes -2 and gives 0.01. Anything above 15 gives 1 and leaves the value
// unscaled.
float APC_UPS_BatteryHardwareMonitor::UnitExponentFactor(uint32_t n) {
    if (n <= 7) return std::pow(10.0f, float(n));
    if (n <= 15) return std::pow(10.0f, float(int(n) - 16));
    return 1.0f;
}

// The first matching entry wins, and both ends of a range belong to it. The result points into
// valueCaps, which WithDevice fills again on each pass, so it must not be kept beyond the
// callback.
const hid::ValueCaps* APC_UPS_BatteryHardwareMonitor::FindValueCaps(uint16_t usagePage, uint16_t usage) const {
    for (const hid::ValueCaps& c : valueCaps) {
        if (c.usagePage != usagePage) continue;
        if (c.isRange ? usage >= c.usageMin && usage <= c.usageMax : c.Usage() == usage) return &c;
    }
    return nullptr;
}

// Must run inside WithDevice, which supplies the open handle, the preparsed data and the current
// caps. A usage the device does not declare, or a failed read, gives 0 and leaves the factor as it
// was.
int APC_UPS_BatteryHardwareMonitor::ReadUsage(HANDLE device, PHIDP_PREPARSED_DATA data, uint16_t usagePage,
                                              uint16_t usage, uint32_t* value, float* factor) {
    const hid::ValueCaps* entry = FindValueCaps(usagePage, usage);
    if (!entry || !hidLibrary.FeatureValue(device, data, caps, *entry, usagePage, 0, usage, value)) return 0;
    *factor = UnitExponentFactor(entry->unitsExp);
    return 1;
}

// Opens the device for one pass, fills caps and valueCaps, runs the callback and then gives
// everything back in reverse order. No handle is held between passes. If a step fails, the
// callback does not run and no sensor is touched.
template <class F>
bool APC_UPS_BatteryHardwareMonitor::WithDevice(F read) {
    const HidApi& h = hidLibrary;
    // Checked before the device is opened, so this early return has nothing to release.
    if (!h.module || !h.GetPreparsedData || !h.GetCaps || !h.FreePreparsedData || !h.GetFeature || !h.GetValueCaps ||
        !h.GetUsageValue)
        return false;
    HANDLE device = CreateFileA(devicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) return false;
    PHIDP_PREPARSED_DATA data = nullptr;
    bool ok = false;
    if (h.GetPreparsedData(device, &data)) {
        ok = h.Caps(data, &caps) && h.ValueCaps(data, HidP_Feature, caps, &valueCaps, true);
        // The callback needs both capability queries to have succeeded; the preparsed data is
        // freed in either case.
        if (ok) read(device, data);
        h.FreePreparsedData(data);
    }
    CloseHandle(device);
    return ok;
}

int APC_UPS_BatteryHardwareMonitor::Init() {
    // A library that does not load still gives 1, only without any sensors.
    if (!hidLibrary.module && !hidLibrary.Load()) return 1;
    WithDevice([this](HANDLE device, PHIDP_PREPARSED_DATA data) {
        for (const UsageRow& row : kUsages) {
            uint32_t v = 0;
            float factor = 1.0f;
            // A usage that does not answer is skipped, so its sensor pointer stays null and
            // ReadSensors will not ask for it.
            if (!ReadUsage(device, data, row.page, row.usage, &v, &factor)) continue;
            switch (row.reading) {
                // Counts of 10 mV: a raw 1365 is shown as 13.65 V.
                case Reading::Voltage: Set(Make(this, batteryVoltage, "Battery"), v, float(v) / 100.0f); break;
                case Reading::Temperature:
                    // Tenths of a kelvin to Celsius: a raw 2982 is 298.2 K, or 25.05 degrees.
                    Set(Make(this, batteryTemperature, "Battery"), v, float(v) / 10.0f - 273.15f);
                    break;
                // Kept as a plain number without a sensor and read only here, since ReadSensors
                // does not ask for it again.
                case Reading::NominalPower: nominalPower = int(v); break;
                // The load uses the exponent the device declares, whereas voltage and temperature
                // rely on fixed divisors.
                case Reading::Load: Set(Make(this, powerLoad, "Power Load"), v, float(v) * factor); break;
                case Reading::RemainingCapacity: Set(Make(this, remainingCapacity, "Battery"), v, float(v)); break;
                case Reading::Unused: break;
            }
        }
    });
    return 1;
}

// Refreshes only the sensors Init created, with the same conversions, which must stay in step with
// Init. A failed read leaves that sensor unchanged, and the result is 1 even when the device did
// not open.
int APC_UPS_BatteryHardwareMonitor::ReadSensors() {
    WithDevice([this](HANDLE device, PHIDP_PREPARSED_DATA data) {
        uint32_t v = 0;
        float factor = 1.0f;
        if (batteryVoltage && ReadUsage(device, data, kPowerDevice, 0x30, &v, &factor))
            Set(batteryVoltage, v, float(v) / 100.0f);
        if (batteryTemperature && ReadUsage(device, data, kPowerDevice, 0x36, &v, &factor))
            Set(batteryTemperature, v, float(v) / 10.0f - 273.15f);
        if (powerLoad && ReadUsage(device, data, kPowerDevice, 0x35, &v, &factor))
            Set(powerLoad, v, float(v) * factor);
        if (remainingCapacity && ReadUsage(device, data, kBatterySystem, 0x66, &v, &factor))
            Set(remainingCapacity, v, float(v));
    });
    return 1;
}

void APC_UPS_BatteryHardwareMonitor::Release() { hidLibrary.Release(); }
