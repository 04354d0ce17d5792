// Sensors: one measured quantity each. The class fixes the unit, the initial
// value and which readings count as valid; SetValue applies the scale and
// keeps the minimum and maximum of the valid readings.
#pragma once

#include <cstdint>

#include "sdk/core/codes.h"

class CDiagnosticWriter;

// Seeds of the minimum and maximum (float bits 0x799A130C and 0xF99A130C);
// -1e35 is also the "no reading yet" value of voltage and temperature sensors,
// where -1 is a real reading.
constexpr float SENSOR_MIN_SEED = 1e35f;
constexpr float SENSOR_VALUE_NONE = -1e35f;

// Bits 30 and 31 of the flags together: the hardware reports the reading at its limit.
constexpr uint32_t SENSOR_FLAG_ALARM = 0xC0000000u;

class CSensor {
public:
    explicit CSensor(uint32_t code);
    virtual ~CSensor() {}
    // The validity test of the sensor's class, applied to the current value.
    virtual int IsValid();
    // Writes the sensor to a diagnostic report; sensors write nothing.
    virtual void Dump(CDiagnosticWriter* writer) { (void)writer; }

    // value = scale x reading; with `track` and a valid value, widens min/max.
    void SetValue(float reading, int track);
    float GetValue() const { return value; }
    // Clears the alarm bits and reseeds minimum and maximum; the value stays.
    void Reset();

    uint32_t GetCode() const { return code; }
    uint32_t GetClass() const { return code & SENSOR_CLASS_MASK; }
    uint32_t GetChannel() const { return code & SENSOR_CHANNEL_MASK; }
    int GetIndex() const { return index; }
    const char* GetName() const { return name; }
    const char* GetUnit() const { return unit; }

    char name[256];
    char unit[64];
    uint32_t code;
    int index = -1;
    int raw = -1;
    uint32_t flags = 0;
    float input = -1.0f;
    float value = -1.0f;
    float minimum = SENSOR_MIN_SEED;
    float maximum = SENSOR_VALUE_NONE;
    float scale = 1.0f;

protected:
    // Class value plus the channel's low 12 bits.
    static uint32_t MakeCode(uint32_t sensorClass, int channel) {
        return sensorClass + (static_cast<uint32_t>(channel) & SENSOR_CHANNEL_MASK);
    }
    void SetUnit(const char* text);
};

class CVoltageSensor : public CSensor {
public:
    explicit CVoltageSensor(int channel);
    int IsValid() override;
};

class CTemperatureSensor : public CSensor {
public:
    explicit CTemperatureSensor(int channel);
    int IsValid() override;
    float offset = 0.0f;  // reference a raw reading is subtracted from (e.g. TjMax)
};

class CFanSensor : public CSensor {
public:
    explicit CFanSensor(int channel);
    int IsValid() override;
    int divisor = 2;  // fan-count divisor of the monitor chip
};

class CCurrentSensor : public CSensor {
public:
    explicit CCurrentSensor(int channel);
    int IsValid() override;
};

class CPowerSensor : public CSensor {
public:
    explicit CPowerSensor(int channel);
    int IsValid() override;
    // Energy-counter and reference-timer samples of the last two readings.
    double previousEnergy = -1.0;
    double currentEnergy = -1.0;
    double previousTime = -1.0;
    double currentTime = -1.0;
};

class CFanPwmSensor : public CSensor {
public:
    explicit CFanPwmSensor(int channel);
    int IsValid() override;
    int parameter = 0;
};

class CPumpPwmSensor : public CSensor {
public:
    explicit CPumpPwmSensor(int channel);
};

class CWaterLevelSensor : public CSensor {
public:
    explicit CWaterLevelSensor(int channel);
};

class CPositionSensor : public CSensor {
public:
    explicit CPositionSensor(int channel);
    int IsValid() override;
};

class CCapacitySensor : public CSensor {
public:
    explicit CCapacitySensor(int channel);
};

class CLevelSensor : public CSensor {
public:
    explicit CLevelSensor(int channel);
    int IsValid() override;
};

class CCounterSensor : public CSensor {
public:
    explicit CCounterSensor(int channel);
};

class CUtilizationSensor : public CSensor {
public:
    explicit CUtilizationSensor(int channel);
    int IsValid() override;
};

class CClockSpeedSensor : public CSensor {
public:
    explicit CClockSpeedSensor(int channel);
    int IsValid() override;
};

class CPerformanceSensor : public CSensor {
public:
    explicit CPerformanceSensor(int channel);
    int IsValid() override;
};

class CNoiseSensor : public CSensor {
public:
    explicit CNoiseSensor(int channel);
    int IsValid() override;
};

class CEffectiveClockSensor : public CSensor {
public:
    explicit CEffectiveClockSensor(int channel);
    int IsValid() override;
};
