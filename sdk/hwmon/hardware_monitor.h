// The base of every source of live readings: a monitor chip, an embedded
// controller, a battery, a display API. A monitor holds the register space
// its chip is reached through and one reusable request, refers to the
// sensors it created (the root owns them) from one list per sensor class,
// and may carry up to three per-board label tables that name, order and
// convert the chip's raw channels.
#pragma once

#include <cstdint>

#include "sdk/core/codes.h"
#include "sdk/core/diagnostic_writer.h"
#include "sdk/core/list.h"

class CSensor;
class CDevice;
class CCompositeDevice;
class CRegisterSpace;
class CIORequest;

// Conversion rules of a label-table entry.
enum VOLTAGE_MODE : int {
    VOLTAGE_MODE_DIVIDER = 1,        // x * p1 / p2
    VOLTAGE_MODE_RESISTORS = 2,      // x * (p1 + p2) / p2
    VOLTAGE_MODE_NEGATIVE_RAIL = 3,  // negative input referred to the chip's reference
    VOLTAGE_MODE_LINEAR = 4,         // x * p1 + p2
};
enum TEMPERATURE_MODE : int {
    TEMPERATURE_MODE_SIGNED8 = 1,
    TEMPERATURE_MODE_HALF_DEGREE9 = 2,
    TEMPERATURE_MODE_7BIT = 3,
    TEMPERATURE_MODE_7BIT_NO_OFFSET = 4,
};
enum FAN_MODE : int {
    FAN_MODE_COUNT = 1,  // a tachometer count, converted with the divisor
    FAN_MODE_RPM = 2,    // the chip reports RPM itself
};
enum FAN_CONTROL_MODE : int {
    FAN_CONTROL_AUTOMATIC = 1,
    FAN_CONTROL_MANUAL = 2,
};

// Tables end with an entry whose code is -1 (SENSOR_CODE_END).
constexpr uint32_t SENSOR_CODE_END = 0xFFFFFFFFu;

struct VoltageLabelEntry {
    const char* label;
    uint32_t code;  // class, channel, role (and SENSOR_SECOND_CPU)
    int32_t mode;   // VOLTAGE_MODE; anything else leaves the value to the chip class
    float p1;
    float p2;
};

struct SensorLabelEntry {
    const char* label;
    uint32_t code;
    int32_t mode;  // TEMPERATURE_MODE or FAN_MODE; -1 leaves the value to the chip class
};

// The codes of label-table entries (class, channel and role) and the end
// rows, for the tables of the chip classes.
namespace label {
constexpr uint32_t Role(uint32_t role) { return role << SENSOR_ROLE_SHIFT; }
constexpr uint32_t Volt(int channel, uint32_t role = 0) { return SENSOR_VOLTAGE + channel + Role(role); }
constexpr uint32_t Temp(int channel, uint32_t role = 0) { return SENSOR_TEMPERATURE + channel + Role(role); }
constexpr uint32_t Fan(int channel, uint32_t role = 0) { return SENSOR_FAN + channel + Role(role); }
constexpr VoltageLabelEntry kVoltageEnd = {nullptr, SENSOR_CODE_END, 0, 0, 0};
constexpr SensorLabelEntry kSensorEnd = {nullptr, SENSOR_CODE_END, 0};
}  // namespace label

class CHardwareMonitor {
public:
    CHardwareMonitor(int monitorType, int monitorId);
    CHardwareMonitor(const CHardwareMonitor&) = delete;
    CHardwareMonitor& operator=(const CHardwareMonitor&) = delete;

    // Virtual operations in the order of the table the monitor families
    // share; the hooks have no behaviour and nothing calls them.
    virtual void Dump(CDiagnosticWriter* writer);
    virtual void Hook1(int) {}
    virtual void ReportSensors(CDiagnosticWriter* writer);
    virtual void Hook2(int) {}
    // Reads the chip into the sensors; nonzero on success. Called through Update.
    virtual int ReadSensors() { return 0; }
    // Deletes the request and the lists, never the sensors or the space.
    virtual ~CHardwareMonitor();
    virtual void Hook3(int) {}
    virtual void Hook4(int) {}
    virtual void Hook5(int) {}
    // Creates and registers the sensors. May run twice; the second run
    // creates nothing new.
    virtual int Init() { return 0; }
    // Gives back what Init acquired.
    virtual void Release() {}
    virtual int SetControlValue(int index, int sensorClass, float value);
    virtual int GetFanControlMode(int index, int sensorClass, int* mode);
    virtual int SetFanControlMode(int index, int sensorClass, int mode);

    // Stores the device as owner only when it is a composite device.
    void SetOwner(CDevice* device);
    // The labelled list of voltages, temperatures and fans when there is
    // one, else the class list; -1 gives every sensor; a class without a
    // list gives null.
    CTList<CSensor>* GetSensorList(int sensorClass) const;
    CSensor* GetSensor(int sensorClass, int n) const;
    // The first sensor whose class and channel (bits 0-21) equal the code's.
    CSensor* FindSensor(uint32_t code) const;
    void AddSensor(CSensor* sensor);
    // AddSensor, then the root (which owns and numbers it), then the owner.
    void RegisterSensor(CSensor* sensor);

    // One transaction each on `space` with `request`; the register number is
    // taken modulo 256. 0 without a space or request (the output untouched)
    // and when the space fails (the output keeps its all-ones preset).
    int ReadByte(int reg, uint8_t* out);
    int WriteByte(int reg, int value);
    int ReadWord(int reg, uint16_t* out);
    // The same without the access mutex, inside Lock / Unlock.
    int ReadByteUnlocked(int reg, uint8_t* out);
    int WriteByteUnlocked(int reg, int value);
    int Lock();
    void Unlock();

    // force: read now, leaving the counter; else every updateDivider-th call.
    int Update(int force);
    // Rebuilds the labelled lists from the tables, naming the sensors.
    void ApplyLabelTables();
    // Turns raw and pre-scaled readings into values by the tables' modes.
    void ConvertRawValues();

    float NegativeRailVolts(float x, float p1, float p2) const;
    static float TempSigned8(int raw, float offset);
    static float TempHalfDegree9(int raw, float offset);
    static float Temp7Bit(int raw, float offset);
    float FanRpm(int count, int divisor) const;

    int GetType() const { return monitorType; }
    const char* GetName() const { return name; }

    char name[256];
    int32_t monitorType;  // MONITOR_TYPE
    int32_t monitorId;
    int32_t boardKey = -1;
    int32_t options = 0;
    CTList<CSensor>* sensors = nullptr;
    CTList<CSensor>* voltageSensors = nullptr;
    CTList<CSensor>* currentSensors = nullptr;
    CTList<CSensor>* capacitySensors = nullptr;
    CTList<CSensor>* temperatureSensors = nullptr;
    CTList<CSensor>* fanSensors = nullptr;
    CTList<CSensor>* fanPwmSensors = nullptr;
    CTList<CSensor>* pumpPwmSensors = nullptr;
    CTList<CSensor>* powerSensors = nullptr;
    CTList<CSensor>* waterLevelSensors = nullptr;
    CTList<CSensor>* positionSensors = nullptr;
    CTList<CSensor>* controlSensors = nullptr;
    CTList<CSensor>* levelSensors = nullptr;
    CTList<CSensor>* counterSensors = nullptr;
    CTList<CSensor>* noiseSensors = nullptr;
    CTList<CSensor>* labelledVoltages = nullptr;
    CTList<CSensor>* labelledTemperatures = nullptr;
    CTList<CSensor>* labelledFans = nullptr;
    float negativeRailReference = 3.6f;  // volts
    float fanNumerator = 1350000.0f;
    CRegisterSpace* space = nullptr;  // owned by the root
    CIORequest* request = nullptr;    // owned by the monitor
    CCompositeDevice* owner = nullptr;
    int32_t updateDivider;
    int32_t updateCount = 0;
    const VoltageLabelEntry* voltageLabels = nullptr;
    const SensorLabelEntry* temperatureLabels = nullptr;
    const SensorLabelEntry* fanLabels = nullptr;

private:
    // The class list field of a sensor class, null for classes without one.
    CTList<CSensor>** ClassList(uint32_t sensorClass);
    int Transfer(int code, int reg, int value, bool locked, int* out);
};
