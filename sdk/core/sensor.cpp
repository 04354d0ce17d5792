/*
 * Gives each sensor class its unit, starting value and validity test on top of shared scaling and
 * range tracking. A constructor passes the class code merged with the channel to the base, then
 * sets what differs. SetValue stores the scaled reading first and then asks the virtual IsValid,
 * so the subclass decides whether it may move the minimum and maximum. An invalid reading still
 * replaces the value.
 */
#include "sdk/core/sensor.h"

#include <cstring>

#include "sdk/core/utils.h"

CSensor::CSensor(uint32_t code) : code(code) {
    name[0] = '\0';
    unit[0] = '\0';
    Reset();
}

void CSensor::SetUnit(const char* text) {
    // strncpy adds no terminator when the text has 63 or more characters, hence the explicit one;
    // longer units are cut to 63.
    std::strncpy(unit, text, sizeof unit - 1);
    unit[sizeof unit - 1] = '\0';
}

// Zero and the initial -1 both fail. Classes without their own test, such as the pump PWM sensor,
// keep this rule.
int CSensor::IsValid() { return value > 0.0f; }

void CSensor::SetValue(float reading, int track) {
    value = scale * reading;
    if (!track || !IsValid()) return;
    // Two independent tests, because the first valid reading must replace both seeds: 40 becomes
    // maximum and minimum at once.
    if (value > maximum) maximum = value;
    if (value < minimum) minimum = value;
}

void CSensor::Reset() {
    flags &= ~SENSOR_FLAG_ALARM;
    minimum = SENSOR_MIN_SEED;
    maximum = SENSOR_VALUE_NONE;
}

// Degree sign and "C" in the Windows ANSI code page.
static const char kCelsius[] = "\xB0" "C";

CVoltageSensor::CVoltageSensor(int channel) : CSensor(MakeCode(SENSOR_VOLTAGE, channel)) {
    SetUnit("V");
    value = SENSOR_VALUE_NONE;
}
// Strict, so the starting value fails while -12 V passes.
int CVoltageSensor::IsValid() { return value > SENSOR_VALUE_NONE; }

CTemperatureSensor::CTemperatureSensor(int channel) : CSensor(MakeCode(SENSOR_TEMPERATURE, channel)) {
    SetUnit(kCelsius);
    value = SENSOR_VALUE_NONE;
}
int CTemperatureSensor::IsValid() { return value > SENSOR_VALUE_NONE; }

CFanSensor::CFanSensor(int channel) : CSensor(MakeCode(SENSOR_FAN, channel)) { SetUnit("RPM"); }
// Unlike the base rule, zero counts, so a stopped fan is a valid reading.
int CFanSensor::IsValid() { return RoundToNearest(value) >= 0; }

CCurrentSensor::CCurrentSensor(int channel) : CSensor(MakeCode(SENSOR_CURRENT, channel)) { SetUnit("A"); }
int CCurrentSensor::IsValid() { return RoundToNearest(value) >= 0; }

CPowerSensor::CPowerSensor(int channel) : CSensor(MakeCode(SENSOR_POWER, channel)) { SetUnit("W"); }
int CPowerSensor::IsValid() { return RoundToNearest(value) >= 0; }

CFanPwmSensor::CFanPwmSensor(int channel) : CSensor(MakeCode(SENSOR_FAN_PWM, channel)) {}
int CFanPwmSensor::IsValid() { return RoundToNearest(value) >= 0; }

CPumpPwmSensor::CPumpPwmSensor(int channel) : CSensor(MakeCode(SENSOR_PUMP_PWM, channel)) {}

CWaterLevelSensor::CWaterLevelSensor(int channel) : CSensor(MakeCode(SENSOR_WATER_LEVEL, channel)) {}

CPositionSensor::CPositionSensor(int channel) : CSensor(MakeCode(SENSOR_POSITION, channel)) {}
int CPositionSensor::IsValid() { return value > SENSOR_VALUE_NONE; }

CCapacitySensor::CCapacitySensor(int channel) : CSensor(MakeCode(SENSOR_CAPACITY, channel)) {}

CLevelSensor::CLevelSensor(int channel) : CSensor(MakeCode(SENSOR_LEVEL, channel)) {}
// Compared without rounding, so even -0.3 is rejected.
int CLevelSensor::IsValid() { return value >= 0.0f; }

CCounterSensor::CCounterSensor(int channel) : CSensor(MakeCode(SENSOR_COUNTER, channel)) {}

CUtilizationSensor::CUtilizationSensor(int channel) : CSensor(MakeCode(SENSOR_UTILIZATION, channel)) {}
// Both ends are included; a scaled 100.5 is stored but leaves the maximum alone.
int CUtilizationSensor::IsValid() { return value >= 0.0f && value <= 100.0f; }

CClockSpeedSensor::CClockSpeedSensor(int channel) : CSensor(MakeCode(SENSOR_CLOCK_SPEED, channel)) {}
int CClockSpeedSensor::IsValid() { return value >= 0.0f; }

CPerformanceSensor::CPerformanceSensor(int channel) : CSensor(MakeCode(SENSOR_PERFORMANCE, channel)) {}
// Every tracked reading may widen the range, negative ones too.
int CPerformanceSensor::IsValid() { return 1; }

CNoiseSensor::CNoiseSensor(int channel) : CSensor(MakeCode(SENSOR_NOISE, channel)) {}
int CNoiseSensor::IsValid() { return 1; }

CEffectiveClockSensor::CEffectiveClockSensor(int channel) : CSensor(MakeCode(SENSOR_EFFECTIVE_CLOCK, channel)) {}
int CEffectiveClockSensor::IsValid() { return value >= 0.0f; }
