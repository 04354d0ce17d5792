/*
 * Checks sensor classes by building them, feeding readings through SetValue and looking at the
 * fields that result. Two tables drive most of the work: one fixes what each listed constructor
 * sets up, the other which readings a class accepts as valid. Validity matters beyond IsValid
 * itself, since it decides whether a tracked reading may move minimum and maximum away from their
 * seeds. The remaining tests follow single sensors through scaling, untracked updates, Reset and
 * the parameters that belong to one class.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "sdk/core/sensor.h"

namespace {

// Compares raw bits, so a seed that merely prints alike would fail. The two patterns differ in the
// top bit alone, the sign of an IEEE float, so the seeds are the same magnitude with opposite
// signs.
TEST(Sensor, SeedsHaveTheirBitPatterns) {
    uint32_t minBits, noneBits;
    std::memcpy(&minBits, &SENSOR_MIN_SEED, 4);
    std::memcpy(&noneBits, &SENSOR_VALUE_NONE, 4);
    EXPECT_EQ(minBits, 0x799A130Cu);
    EXPECT_EQ(noneBits, 0xF99A130Cu);
}

// One row per sensor class. The factory takes the channel and returns a new object that the caller
// must own.
struct ClassCase {
    const char* name;
    std::function<CSensor*(int)> make;
    // Class codes are multiples of 0x1000, which leaves the low 12 bits for the channel; they go
    // past 0xF000, so a code doesn't fit 16 bits.
    uint32_t classValue;
    // The degree sign is the single byte B0. The table splits it from the C because a hex escape
    // takes in every hex digit after it, and C is one.
    const char* unit;
    // Voltage and temperature start at -1e35 rather than -1, because -1 V is a reading they must
    // be able to report.
    float initial;
};

const ClassCase kClasses[] = {
    // class              constructor                                           class    unit      initial
    {"voltage",     [](int c) { return new CVoltageSensor(c); },     0x1000,  "V",       -1e35f},
    {"temperature", [](int c) { return new CTemperatureSensor(c); }, 0x2000,  "\xB0" "C", -1e35f},
    {"fan",         [](int c) { return new CFanSensor(c); },         0x3000,  "RPM",     -1.0f},
    {"current",     [](int c) { return new CCurrentSensor(c); },     0x4000,  "A",       -1.0f},
    {"power",       [](int c) { return new CPowerSensor(c); },       0x5000,  "W",       -1.0f},
    {"fan pwm",     [](int c) { return new CFanPwmSensor(c); },      0x6000,  "",        -1.0f},
    {"pump pwm",    [](int c) { return new CPumpPwmSensor(c); },     0x7000,  "",        -1.0f},
    {"water level", [](int c) { return new CWaterLevelSensor(c); },  0x8000,  "",        -1.0f},
    {"position",    [](int c) { return new CPositionSensor(c); },    0x9000,  "",        -1.0f},
    {"capacity",    [](int c) { return new CCapacitySensor(c); },    0xA000,  "",        -1.0f},
    {"level",       [](int c) { return new CLevelSensor(c); },       0xC000,  "",        -1.0f},
    {"counter",     [](int c) { return new CCounterSensor(c); },     0xD000,  "",        -1.0f},
    {"utilization", [](int c) { return new CUtilizationSensor(c); }, 0xE000,  "",        -1.0f},
    {"clock",       [](int c) { return new CClockSpeedSensor(c); },  0xF000,  "",        -1.0f},
    {"performance", [](int c) { return new CPerformanceSensor(c); }, 0x11000, "",        -1.0f},
    {"noise",       [](int c) { return new CNoiseSensor(c); },       0x12000, "",        -1.0f},
    {"eff. clock",  [](int c) { return new CEffectiveClockSensor(c); }, 0x13000, "",     -1.0f},
};

TEST(Sensor, ClassesSetCodeUnitAndInitialValue) {
    for (const auto& c : kClasses) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CSensor> s(c.make(0x1005));  // the channel is masked to 12 bits
        // Channel 0x1005 keeps only its 5, so temperature gives 0x2005. Without the mask it would
        // become 0x3005, a code in the fan's range.
        EXPECT_EQ(s->code, c.classValue + 5);
        // Compares the text, and a null pointer would not equal "", so classes without a unit must
        // still point at an empty string.
        EXPECT_STREQ(s->unit, c.unit);
        EXPECT_EQ(s->value, c.initial);
        // The extremes start crossed, the minimum at the positive seed and the maximum at the
        // negative one, so that a first valid reading replaces both.
        EXPECT_EQ(s->minimum, SENSOR_MIN_SEED);
        EXPECT_EQ(s->maximum, SENSOR_VALUE_NONE);
        EXPECT_EQ(s->scale, 1.0f);
        EXPECT_EQ(s->index, -1);
        EXPECT_EQ(s->raw, -1);
        EXPECT_EQ(s->input, -1.0f);
        EXPECT_STREQ(s->name, "");
    }
}

// One reading for a fresh sensor and whether its class accepts it. The factory takes no channel,
// as all rows use channel 0.
struct ValidityCase {
    const char* name;
    std::function<CSensor*()> make;
    float reading;
    bool valid;
};

// Rows sit on both sides of each class's limits. Fan accepts -0.5 but not -0.6, utilization
// accepts 0 and 100 but not 100.5. Zero is a real reading for current, fan PWM, level and clock,
// yet counts as no reading for the base class, pump PWM, capacity and counter.
const ValidityCase kValidity[] = {
    // sensor                                                          reading  valid
    {"base 0",        [] { return new CSensor(0); },                    0.0f,    false},
    {"base 0.1",      [] { return new CSensor(0); },                    0.1f,    true},
    {"voltage -1",    [] { return new CVoltageSensor(0); },             -1.0f,   true},
    {"voltage none",  [] { return new CVoltageSensor(0); },             -1e35f,  false},
    {"temp -40",      [] { return new CTemperatureSensor(0); },         -40.0f,  true},
    {"fan -1",        [] { return new CFanSensor(0); },                 -1.0f,   false},
    {"fan -0.4",      [] { return new CFanSensor(0); },                 -0.4f,   true},
    {"fan -0.5",      [] { return new CFanSensor(0); },                 -0.5f,   true},
    {"fan -0.6",      [] { return new CFanSensor(0); },                 -0.6f,   false},
    {"fan -1e35",     [] { return new CFanSensor(0); },                 -1e35f,  false},
    {"fan 1e35",      [] { return new CFanSensor(0); },                 1e35f,   true},
    {"current 0",     [] { return new CCurrentSensor(0); },             0.0f,    true},
    {"power -1",      [] { return new CPowerSensor(0); },               -1.0f,   false},
    {"pwm 0",         [] { return new CFanPwmSensor(0); },              0.0f,    true},
    {"pump 0",        [] { return new CPumpPwmSensor(0); },             0.0f,    false},
    {"water 3",       [] { return new CWaterLevelSensor(0); },          3.0f,    true},
    {"position -1",   [] { return new CPositionSensor(0); },            -1.0f,   true},
    {"capacity 0",    [] { return new CCapacitySensor(0); },            0.0f,    false},
    {"level 0",       [] { return new CLevelSensor(0); },               0.0f,    true},
    {"level -0.1",    [] { return new CLevelSensor(0); },               -0.1f,   false},
    {"counter 0",     [] { return new CCounterSensor(0); },             0.0f,    false},
    {"util 0",        [] { return new CUtilizationSensor(0); },         0.0f,    true},
    {"util 100",      [] { return new CUtilizationSensor(0); },         100.0f,  true},
    {"util 100.5",    [] { return new CUtilizationSensor(0); },         100.5f,  false},
    {"util -0.1",     [] { return new CUtilizationSensor(0); },         -0.1f,   false},
    {"clock 0",       [] { return new CClockSpeedSensor(0); },          0.0f,    true},
    {"clock -1",      [] { return new CClockSpeedSensor(0); },          -1.0f,   false},
    {"perf -1e35",    [] { return new CPerformanceSensor(0); },         -1e35f,  true},
    {"noise -1",      [] { return new CNoiseSensor(0); },               -1.0f,   true},
    {"eff -1",        [] { return new CEffectiveClockSensor(0); },      -1.0f,   false},
};

TEST(Sensor, ValidityPerClassDecidesMinMaxTracking) {
    for (const auto& c : kValidity) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CSensor> s(c.make());
        // The second argument asks for tracking. The scale is still 1, so the stored value can be
        // compared exactly with the reading.
        s->SetValue(c.reading, 1);
        // An invalid reading is stored all the same: fan at -0.6 shows -0.6 as its value while
        // both extremes keep their seeds.
        EXPECT_EQ(s->value, c.reading);
        // IsValid returns an int, hence the comparison with 0 before it meets a bool.
        EXPECT_EQ(s->IsValid() != 0, c.valid);
        EXPECT_EQ(s->minimum, c.valid ? c.reading : SENSOR_MIN_SEED);
        EXPECT_EQ(s->maximum, c.valid ? c.reading : SENSOR_VALUE_NONE);
    }
}

TEST(Sensor, NewVoltageSensorIsInvalidUntilItsFirstReading) {
    CVoltageSensor v(3);
    EXPECT_EQ(v.code, 0x1003u);
    EXPECT_EQ(v.IsValid(), 0);
    v.SetValue(-1.0f, 1);
    EXPECT_EQ(v.IsValid(), 1);
    // A single reading is both the lowest and the highest so far.
    EXPECT_EQ(v.minimum, -1.0f);
    EXPECT_EQ(v.maximum, -1.0f);
}

TEST(Sensor, ScaleTrackingAndReset) {
    CVoltageSensor v(0);
    v.scale = 2.0f;
    // Scaling comes before tracking: 1.5 times 2 is stored as 3, and the extremes record 3, not
    // 1.5.
    v.SetValue(1.5f, 1);
    EXPECT_EQ(v.value, 3.0f);
    EXPECT_EQ(v.maximum, 3.0f);
    // Gives 0.5 times 2 = 1, which lowers the minimum and leaves the maximum at 3.
    v.SetValue(0.5f, 1);
    EXPECT_EQ(v.minimum, 1.0f);
    EXPECT_EQ(v.maximum, 3.0f);
    v.SetValue(10.0f, 0);  // untracked: value only
    EXPECT_EQ(v.value, 20.0f);
    EXPECT_EQ(v.maximum, 3.0f);

    // The 0x5 stands in for unrelated flag bits, to show that Reset clears the alarm bit and keeps
    // the others.
    v.flags = SENSOR_FLAG_ALARM | 0x5;
    v.Reset();
    EXPECT_EQ(v.flags, 0x5u);
    EXPECT_EQ(v.minimum, SENSOR_MIN_SEED);
    EXPECT_EQ(v.maximum, SENSOR_VALUE_NONE);
    // Reset forgets the history but not the present reading, so the 20 from the untracked update
    // is still there.
    EXPECT_EQ(v.value, 20.0f);
}

TEST(Sensor, ClassParametersStartAtTheirDefaults) {
    EXPECT_EQ(CFanSensor(0).divisor, 2);
    EXPECT_EQ(CTemperatureSensor(0).offset, 0.0f);
    EXPECT_EQ(CFanPwmSensor(0).parameter, 0);
    // A named object, unlike the temporaries above, because two fields are read from the same
    // sensor.
    CPowerSensor p(0);
    EXPECT_EQ(p.previousEnergy, -1.0);
    EXPECT_EQ(p.currentTime, -1.0);
}

}  // namespace
