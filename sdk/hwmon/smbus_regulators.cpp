// Voltage regulators and power controllers on the SMBus: the CHIL CHL8266
// (a graphics-card regulator) and CHL8326, the Volterra VT1165, the Analog
// Devices ADP3228 and ASP0800. They report the supply they regulate:
// voltage, current, power and the regulator's temperature.
#include "sdk/hwmon/smbus_regulators.h"

#include <cmath>

#include "sdk/core/codes.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/hwmon/hardware_monitor.h"
#include "sdk/hwmon/monitor_args.h"
#include "sdk/hwmon/platform_monitors.h"

// Turns raw bus readings of five regulator chips into sensors, with one monitor class per chip
// over a common base and one creator function each at the end. Init probes the chip and makes
// sensors for what answers; ReadSensors refreshes them and ends in ConvertRawValues. A reading
// goes out either directly through SetValue or as raw and input, for the label tables and the
// conversion to finish. Init has to come first: the ADP3228 and ASP0800 make sensors nowhere else,
// and the VT1165 reports no current until Init has set its scale.
double DecodeLinear11(uint16_t word, int mantissaBits) {
    const int exponent = word >> 11;
    // The mantissa is taken as unsigned, so the result is never negative. Callers pass 11 bits, or
    // 10 to leave bit 10 out.
    const double mantissa = word & ((1 << mantissaBits) - 1);
    if (!(word & 0x8000)) return std::ldexp(mantissa, exponent);
    // With bit 15 set the five-bit exponent is a negative two's complement number. For 0xD300 the
    // field is 26, so the exponent is -6, and the mantissa 768 gives 768 / 64 = 12.0.
    return std::ldexp(mantissa, -(32 - exponent));
}

namespace {

using label::kSensorEnd;
using label::kVoltageEnd;
using label::Temp;
using label::Volt;

// A regulator monitor: sensors made on the first reading of their channel,
// named, registered and relabelled at once.
class CRegulatorMonitor : public CHardwareMonitor {
public:
    CRegulatorMonitor(int monitorId, const char* chipName) : CHardwareMonitor(MONITOR_MAINBOARD, monitorId) {
        FormatString(name, sizeof name, "%s", chipName);
    }

protected:
    template <class T>
    CSensor* Ensure(CSensor*& slot, int channel, const char* sensorName) {
        // The slot is taken by reference and filled once, so later passes get the same sensor back
        // instead of registering a second one. The label tables are applied only on creation.
        if (!slot) {
            slot = AddPlatformSensor(this, new T(channel), sensorName ? sensorName : "");
            ApplyLabelTables();
        }
        return slot;
    }
    // The output is preset so that callers which ignore the result still hold a defined byte.
    bool Byte(int reg, uint8_t* out) {
        *out = 0xFF;
        return ReadByte(reg, out) != 0;
    }
    bool Word(int command, uint16_t* out) {
        *out = 0xFFFF;
        return ReadWord(command, out) != 0;
    }
};

// ------------------------------------------------------------------ CHL8266

// One PMBus word command per reading.
struct PmbusReading {
    uint8_t command;
    uint32_t sensorClass;
    // Only voltages use this; the other classes have a single sensor each. It must stay below the
    // size of voltage_.
    int slot;  // index into the class's slots
    const char* name;
};
constexpr PmbusReading kCHL8266Readings[] = {
    // command  class               slot name
    {0x88, SENSOR_VOLTAGE, 0, "+12V GPU"},  // READ_VIN
    {0x8B, SENSOR_VOLTAGE, 1, "VGPU"},      // READ_VOUT
    {0x8C, SENSOR_CURRENT, 0, "GPU"},       // READ_IOUT
    {0x8D, SENSOR_TEMPERATURE, 0, "GPU VRM"},
    {0x96, SENSOR_POWER, 0, "GPU"},  // READ_POUT
};

class CHIL_CHL8266_HardwareMonitor : public CRegulatorMonitor {
public:
    CHIL_CHL8266_HardwareMonitor() : CRegulatorMonitor(static_cast<int>(0xC0010201u), "CHIL CHL8266") {}

    int Init() override {
        for (const PmbusReading& r : kCHL8266Readings) {
            uint16_t w;
            // The word itself is dropped here: an answer only proves that the reading exists. A
            // command that fails now can still get its sensor in a later ReadSensors pass.
            if (Word(r.command, &w)) SensorOf(r);
        }
        ApplyLabelTables();
        return 1;
    }

    int ReadSensors() override {
        for (const PmbusReading& r : kCHL8266Readings) {
            uint16_t w;
            // A failed read leaves the sensor's last value in place and does not stop the other
            // readings.
            if (!Word(r.command, &w)) continue;
            CSensor* s = SensorOf(r);
            const float v = static_cast<float>(DecodeLinear11(w, 11));
            s->raw = w;
            s->SetValue(v, 1);
            // Kept as the pre-scaled reading too, which the conversion
            // (no voltage table) turns into the value.
            if (r.sensorClass == SENSOR_VOLTAGE) s->input = v;
        }
        ConvertRawValues();
        return 1;
    }

private:
    CSensor* SensorOf(const PmbusReading& r) {
        switch (r.sensorClass) {
            // The slot doubles as the channel number, so the input supply is channel 0 and the GPU
            // voltage channel 1.
            case SENSOR_VOLTAGE: return Ensure<CVoltageSensor>(voltage_[r.slot], r.slot, r.name);
            case SENSOR_CURRENT: return Ensure<CCurrentSensor>(current_, 0, r.name);
            case SENSOR_TEMPERATURE: return Ensure<CTemperatureSensor>(temperature_, 0, r.name);
            // Power is the fallback, so a new sensor class in the table needs its own case here.
            default: return Ensure<CPowerSensor>(power_, 0, r.name);
        }
    }
    CSensor* voltage_[2] = {};
    CSensor* temperature_ = nullptr;
    CSensor* current_ = nullptr;
    CSensor* power_ = nullptr;
};

// ------------------------------------------------------------------ CHL8326

constexpr VoltageLabelEntry kCHL8326Voltages[] = {
    // label          code        mode p1 p2
    {"12V ATX CPU", Volt(0, 4), 1, 1, 1},
    {"CPU VCORE", Volt(1, 1), 1, 1, 1000},
    kVoltageEnd,
};

class CHIL_CHL8326_HardwareMonitor : public CRegulatorMonitor {
public:
    CHIL_CHL8326_HardwareMonitor() : CRegulatorMonitor(static_cast<int>(0xC0010701u), "CHIL CHL8326") {
        // Set before any sensor exists, because Ensure applies the label tables as soon as it
        // makes one.
        voltageLabels = kCHL8326Voltages;
    }

    // The common Init: one pass, then the labels.
    int Init() override {
        ReadSensors();
        ApplyLabelTables();
        return 1;
    }

    int ReadSensors() override {
        constexpr uint8_t kCommands[] = {0x88, 0x8B};  // READ_VIN, READ_VOUT
        for (int n = 0; n < 2; ++n) {
            uint16_t w;
            if (!Word(kCommands[n], &w)) continue;
            // No name is passed, so the sensor starts with an empty one and relies on the voltage
            // table for its label.
            CSensor* s = Ensure<CVoltageSensor>(voltage_[n], n, nullptr);
            s->raw = w;
            // Only raw and input are stored; there is no SetValue, so the value depends on the
            // ConvertRawValues call below.
            s->input = static_cast<float>(DecodeLinear11(w, 11));
        }
        ConvertRawValues();
        return 1;
    }

private:
    CSensor* voltage_[2] = {};
};

// ------------------------------------------------------------------ VT1165

constexpr VoltageLabelEntry kVT1165Voltages[] = {
    // label code     mode p1 p2
    {"VID", Volt(0), 1, 1, 1},
    kVoltageEnd,
};
constexpr SensorLabelEntry kVT1165Temperatures[] = {
    // label    code     mode
    {"TMPIN0", Temp(0), 4},
    kSensorEnd,
};
// Amperes per count by the current-sense setting (register 5 bit 0, then
// register 4 bits 6-7), before the gain of register 0x0E.
constexpr int kVT1165SenseScale[8] = {24, 36, 32, 28, 26, 38, 34, 30};

class Volterra_VT1165_HardwareMonitor : public CRegulatorMonitor {
public:
    Volterra_VT1165_HardwareMonitor() : CRegulatorMonitor(static_cast<int>(0xC002000Au), "Volterra VT1165") {
        voltageLabels = kVT1165Voltages;
        temperatureLabels = kVT1165Temperatures;
        updateDivider = 2;
    }

    int Init() override {
        ReadVid();
        // Starts the telemetry the temperature and current registers show.
        WriteByte(8, 0);
        WriteByte(7, 0xA7);
        // Register 8 is zeroed before register 7 is written and gets its final value last; keep
        // the three writes in this order.
        WriteByte(8, 0x81);
        uint8_t t;
        if (Byte(0x0A, &t)) {
            CSensor* s = Ensure<CTemperatureSensor>(temperature_, 0, "TMPIN0");
            s->raw = t;
            // Init does not run ConvertRawValues, so the first temperature is set directly. Later
            // passes store only raw and leave the rest to the conversion.
            s->SetValue(t, 1);
        }
        uint8_t r4, r5, gain;
        Byte(4, &r4);
        Byte(5, &r5);
        Byte(0x0E, &gain);
        // The index is always 0-7. With register 5 bit 0 set and register 4 at 0x40 it is 4 | 1 =
        // 5, which picks 38; a gain of 10 then makes the scale 380. This must precede ReadCurrent,
        // which does nothing while the scale is -1.
        currentScale = kVT1165SenseScale[(r5 & 1) << 2 | r4 >> 6] * gain;
        ReadCurrent();
        ApplyLabelTables();
        return 1;
    }

    int ReadSensors() override {
        ReadVid();
        uint8_t t;
        if (Byte(0x0A, &t)) Ensure<CTemperatureSensor>(temperature_, 0, "TMPIN0")->raw = t;
        ReadCurrent();
        ConvertRawValues();
        return 1;
    }

    int currentScale = -1;

private:
    // The VID code: 6.25 mV steps down from 1.6125 V.
    void ReadVid() {
        uint8_t b;
        if (!Byte(0x1C, &b)) return;
        CSensor* s = Ensure<CVoltageSensor>(voltage_, 0, "VID");
        // Only the low six bits are the code, so the voltage runs from 1.6125 V at 0 down to
        // 1.21875 V at 63.
        s->raw = b & 0x3F;
        s->input = static_cast<float>(1.6125 - s->raw * 0.00625);
    }
    void ReadCurrent() {
        uint8_t b;
        if (currentScale == -1 || !Byte(0x1E, &b)) return;
        CSensor* s = Ensure<CCurrentSensor>(current_, 0, "CIN0");
        s->raw = b & 0x7F;
        // At a scale of 380, a count of 62 gives 62 * 380 / 124 = 190 A.
        s->SetValue(static_cast<float>(s->raw * currentScale) / 124.0f, 1);
    }
    CSensor* voltage_ = nullptr;
    CSensor* temperature_ = nullptr;
    CSensor* current_ = nullptr;
};

// ------------------------------------------------------------------ ADP3228

class AnalogDevice_ADP3228_HardwareMonitor : public CRegulatorMonitor {
public:
    AnalogDevice_ADP3228_HardwareMonitor() : CRegulatorMonitor(0x410028, "Analog Device ADP3228") {}

    int Init() override {
        Read(true);
        ApplyLabelTables();
        return 1;
    }
    int ReadSensors() override {
        Read(false);
        ConvertRawValues();
        return 1;
    }

private:
    // Each reading is a (low, high) pair; it counts only when both
    // registers were read.
    bool Pair(int low, uint8_t* lo, uint8_t* hi) { return Byte(low, lo) && Byte(low + 1, hi); }
    // With create set, any pair that answers gets a sensor. Without it, a reading that had no
    // sensor after Init is skipped before the bus is touched.
    void Read(bool create) {
        uint8_t lo, hi;
        // If the low register fails, the high one is not read and hi stays unset, so both bytes
        // are usable only inside the branch.
        if ((create || current_) && Pair(0x48, &lo, &hi)) {
            CSensor* s = Ensure<CCurrentSensor>(current_, 0, "CPU");
            // Ten bits: the high register holds the upper eight, the low one the last two. High
            // 0x55 and low 0 make 340, which is 340 * 2.2 / 17 = 44 A.
            s->raw = (lo & 3) | hi << 2;
            s->SetValue(static_cast<float>(s->raw * 2.2 / 17), 1);
        }
        if ((create || power_) && Pair(0x4C, &lo, &hi)) {
            CSensor* s = Ensure<CPowerSensor>(power_, 0, "CPU");
            s->raw = hi * 256 + lo;
            // The factor 0.0087890625 is 9/1024 and enters twice. A raw 0x4000 gives 16384 *
            // (9/1024)^2 * 1000 / 18 = 70.3125 W.
            s->SetValue(static_cast<float>(s->raw * 0.0087890625 * 0.0087890625 * 1000 / 18), 1);
        }
    }
    CSensor* current_ = nullptr;
    CSensor* power_ = nullptr;
};

// ------------------------------------------------------------------ ASP0800

class AnalogDevice_ASP0800_HardwareMonitor : public CRegulatorMonitor {
public:
    AnalogDevice_ASP0800_HardwareMonitor() : CRegulatorMonitor(0x413298, "Analog Device ASP0800") {}

    int Init() override {
        uint16_t w;
        // The word is only a probe. A command that does not answer here leaves its pointer null,
        // and Store then skips it for good.
        if (Word(0x8C, &w)) Ensure<CCurrentSensor>(current_, 0, "CPU");
        if (Word(0x96, &w)) Ensure<CPowerSensor>(power_, 0, "CPU");
        ApplyLabelTables();
        return 1;
    }
    // A ten-bit mantissa: bit 10 of these words is not part of the reading.
    int ReadSensors() override {
        Store(current_, 0x8C);
        Store(power_, 0x96);
        ConvertRawValues();
        return 1;
    }

private:
    void Store(CSensor* s, int command) {
        uint16_t w;
        if (!s || !Word(command, &w)) return;
        s->raw = w & 0x3FF;
        // Ten bits match the mask on raw. For 0xF4C8 the exponent is -2 and the mantissa 200,
        // giving 50; counting bit 10 as well would give 306.
        s->SetValue(static_cast<float>(DecodeLinear11(w, 10)), 1);
    }
    CSensor* current_ = nullptr;
    CSensor* power_ = nullptr;
};

}  // namespace

// The creators ignore their arguments and return a new monitor on which Init has not yet been
// called.
CHardwareMonitor* NewAnalogDeviceADP3228(const MonitorArgs&) { return new AnalogDevice_ADP3228_HardwareMonitor(); }
CHardwareMonitor* NewAnalogDeviceASP0800(const MonitorArgs&) { return new AnalogDevice_ASP0800_HardwareMonitor(); }
CHardwareMonitor* NewCHILCHL8266(const MonitorArgs&) { return new CHIL_CHL8266_HardwareMonitor(); }
CHardwareMonitor* NewCHILCHL8326(const MonitorArgs&) { return new CHIL_CHL8326_HardwareMonitor(); }
CHardwareMonitor* NewVolterraVT1165(const MonitorArgs&) { return new Volterra_VT1165_HardwareMonitor(); }
