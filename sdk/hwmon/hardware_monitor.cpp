/*
 * Carries the work common to the monitor classes: filing sensors by class, register transactions,
 * paced updates and the conversion of raw counts into values. A derived class's Init makes sensors
 * and passes them to RegisterSensor, then ApplyLabelTables can build the labelled lists from the
 * board's tables. After that Update calls the derived ReadSensors, which leaves raw counts or
 * pre-scaled inputs in the sensors and can finish with ConvertRawValues. FindSensor ties the table
 * rows to the sensors, so sensors have to be registered before the tables are applied. The
 * register helpers share the single `request`, whose fields each transaction overwrites.
 */
#include "sdk/hwmon/hardware_monitor.h"

#include <cstring>

#include "sdk/core/device.h"
#include "sdk/core/regspace.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"

namespace {

using SensorListField = CTList<CSensor>* CHardwareMonitor::*;

// The sensor classes that have a list of their own. Utilisation, clock
// speed, performance and effective clock sensors are only in `sensors`.
struct ClassListRow {
    uint32_t sensorClass;
    SensorListField list;
};
// The destructor, ClassList and GetSensorList all walk this table, so one row is enough for a
// class's list to be filled, found and deleted. A list field without a row would get none of the
// three.
constexpr ClassListRow kClassLists[] = {
    // class               list
    {SENSOR_VOLTAGE, &CHardwareMonitor::voltageSensors},
    {SENSOR_CURRENT, &CHardwareMonitor::currentSensors},
    {SENSOR_CAPACITY, &CHardwareMonitor::capacitySensors},
    {SENSOR_TEMPERATURE, &CHardwareMonitor::temperatureSensors},
    {SENSOR_FAN, &CHardwareMonitor::fanSensors},
    {SENSOR_FAN_PWM, &CHardwareMonitor::fanPwmSensors},
    {SENSOR_PUMP_PWM, &CHardwareMonitor::pumpPwmSensors},
    {SENSOR_POWER, &CHardwareMonitor::powerSensors},
    {SENSOR_WATER_LEVEL, &CHardwareMonitor::waterLevelSensors},
    {SENSOR_POSITION, &CHardwareMonitor::positionSensors},
    {SENSOR_CONTROL, &CHardwareMonitor::controlSensors},
    {SENSOR_LEVEL, &CHardwareMonitor::levelSensors},
    {SENSOR_COUNTER, &CHardwareMonitor::counterSensors},
    {SENSOR_NOISE, &CHardwareMonitor::noiseSensors},
};

// The order of the diagnostic report; voltages, temperatures and fans go
// through GetSensorList so a labelled list replaces the class list.
constexpr uint32_t kReportOrder[] = {
    SENSOR_VOLTAGE,     SENSOR_CURRENT,   SENSOR_CAPACITY, SENSOR_POWER,   SENSOR_TEMPERATURE,
    SENSOR_FAN,         SENSOR_WATER_LEVEL, SENSOR_FAN_PWM, SENSOR_PUMP_PWM, SENSOR_POSITION,
    SENSOR_CONTROL,     SENSOR_LEVEL,     SENSOR_NOISE,
};

// Bits 0-21 of a sensor code: class and channel, without role and
// second-processor bits.
constexpr uint32_t kClassAndChannel = SENSOR_CLASS_MASK | SENSOR_CHANNEL_MASK;

// The update divider by monitor type: mainboard chips and batteries are
// slow to read, HID devices slower still, a display API is cheap.
struct DividerRow {
    int monitorType;
    int divider;
};
constexpr DividerRow kDividers[] = {
    // type               divider
    {MONITOR_MAINBOARD, 3},
    {MONITOR_BATTERY, 3},
    {MONITOR_HID_DEVICE, 5},
    {MONITOR_ESA_11, 5},
    {MONITOR_DISPLAY, 1},
};
constexpr int kDefaultDivider = 2;

void ReplaceList(CTList<CSensor>*& list, bool create) {
    delete list;
    list = create ? new CTList<CSensor>() : nullptr;
}

// The reading a voltage conversion starts from: the pre-scaled reading when
// the class gave one, else the raw count as an unsigned number.
float VoltageInput(const CSensor* s) {
    return s->input > 0.0f ? s->input : static_cast<float>(static_cast<uint32_t>(s->raw));
}

}  // namespace

CHardwareMonitor::CHardwareMonitor(int monitorType, int monitorId)
    : monitorType(monitorType), monitorId(monitorId), updateDivider(kDefaultDivider) {
    FormatString(name, sizeof name, "Hardware monitor ID=0x%X", static_cast<unsigned>(monitorId));
    // Runs in the base constructor, so a derived constructor can still set its own divider
    // afterwards, as the Gigabyte DES monitor does with 2 in place of the mainboard's 3.
    for (const DividerRow& row : kDividers)
        if (row.monitorType == monitorType) updateDivider = row.divider;
}

CHardwareMonitor::~CHardwareMonitor() {
    delete request;
    delete sensors;
    for (const ClassListRow& row : kClassLists) delete (this->*row.list);
    delete labelledVoltages;
    delete labelledTemperatures;
    delete labelledFans;
}

void CHardwareMonitor::Dump(CDiagnosticWriter*) {}

void CHardwareMonitor::ReportSensors(CDiagnosticWriter* writer) {
    for (uint32_t sensorClass : kReportOrder) {
        // GetSensorList gives null for a class that has no sensors yet, and the result goes in
        // unchecked, so the iterator has to accept a null list.
        CTListIterator<CSensor> it(GetSensorList(static_cast<int>(sensorClass)));
        for (CSensor* s = it.First(); s; s = it.Next()) s->Dump(writer);
    }
}

int CHardwareMonitor::SetControlValue(int, int, float) { return 0; }
int CHardwareMonitor::GetFanControlMode(int, int, int*) { return 0; }
int CHardwareMonitor::SetFanControlMode(int, int, int) { return 0; }

void CHardwareMonitor::SetOwner(CDevice* device) {
    // The type bit is tested before the downcast because static_cast checks nothing itself. Null
    // or any other device leaves an earlier owner in place. RegisterSensor reads `owner` at the
    // time of its call, so sensors registered before this do not reach the device.
    if (device && (device->GetType() & DEVICE_COMPOSITE)) owner = static_cast<CCompositeDevice*>(device);
}

// Returns the address of the field, not the list, so that AddSensor can create the list in place
// on first use.
CTList<CSensor>** CHardwareMonitor::ClassList(uint32_t sensorClass) {
    for (const ClassListRow& row : kClassLists)
        if (row.sensorClass == sensorClass) return &(this->*row.list);
    return nullptr;
}

CTList<CSensor>* CHardwareMonitor::GetSensorList(int sensorClass) const {
    if (sensorClass == -1) return sensors;
    const uint32_t c = static_cast<uint32_t>(sensorClass);
    // A labelled list wins as soon as it exists, even when no row of its table found a sensor and
    // it is empty.
    if (c == SENSOR_VOLTAGE && labelledVoltages) return labelledVoltages;
    if (c == SENSOR_TEMPERATURE && labelledTemperatures) return labelledTemperatures;
    if (c == SENSOR_FAN && labelledFans) return labelledFans;
    for (const ClassListRow& row : kClassLists)
        if (row.sensorClass == c) return this->*row.list;
    return nullptr;
}

// `n` counts from 0 within the list GetSensorList picks, so for a labelled class it is a position
// among the table's matched rows, not a channel number. A negative `n` or one past the end gives
// null.
CSensor* CHardwareMonitor::GetSensor(int sensorClass, int n) const {
    CTListIterator<CSensor> it(GetSensorList(sensorClass));
    int i = 0;
    for (CSensor* s = it.First(); s; s = it.Next())
        if (i++ == n) return s;
    return nullptr;
}

CSensor* CHardwareMonitor::FindSensor(uint32_t code) const {
    CTListIterator<CSensor> it(sensors);
    // Role bits are masked off on both sides, so a row coded label::Temp(2, 1) finds the channel 2
    // temperature sensor whatever role it has now. That keeps lookups working after
    // ApplyLabelTables has rewritten the sensor's code.
    for (CSensor* s = it.First(); s; s = it.Next())
        if ((s->GetCode() & kClassAndChannel) == (code & kClassAndChannel)) return s;
    return nullptr;
}

// Nothing here looks for duplicates: a sensor added twice is listed twice. Callers guard against a
// second Init themselves, by creating a sensor only while its slot is null.
void CHardwareMonitor::AddSensor(CSensor* sensor) {
    if (!sensors) sensors = new CTList<CSensor>();
    sensors->Add(sensor);
    if (CTList<CSensor>** list = ClassList(sensor->GetClass())) {
        if (!*list) *list = new CTList<CSensor>();
        (*list)->Add(sensor);
    }
}

void CHardwareMonitor::RegisterSensor(CSensor* sensor) {
    AddSensor(sensor);
    ZARVOSDK::GetInstance()->AddSensor(sensor);
    if (owner) owner->AddSensor(sensor);
}

// ---------------------------------------------------------------- register helpers

int CHardwareMonitor::Transfer(int code, int reg, int value, bool locked, int* out) {
    if (!space || !request) return 0;
    request->code = code;
    // Keeps the low eight bits, so register 0x1A5 is sent as 0xA5.
    request->index = reg & 0xFF;
    request->value = value;
    // Execute is the path that takes the access mutex; Process leaves it to a caller already
    // inside Lock and Unlock.
    const int ok = locked ? space->Execute(request) : space->Process(request);
    if (ok && out) *out = request->value;
    return ok ? 1 : 0;
}

int CHardwareMonitor::ReadByte(int reg, uint8_t* out) {
    // Transfer makes the same test, but only after the preset below would have changed the output;
    // testing here first keeps it untouched.
    if (!space || !request) return 0;
    *out = 0xFF;
    int v = 0;
    if (!Transfer(REQUEST_READ_BYTE, reg, 0, true, &v)) return 0;
    *out = static_cast<uint8_t>(v);
    return 1;
}

int CHardwareMonitor::WriteByte(int reg, int value) { return Transfer(REQUEST_WRITE_BYTE, reg, value, true, nullptr); }

int CHardwareMonitor::ReadWord(int reg, uint16_t* out) {
    if (!space || !request) return 0;
    *out = 0xFFFF;
    int v = 0;
    if (!Transfer(REQUEST_READ_WORD, reg, 0, true, &v)) return 0;
    *out = static_cast<uint16_t>(v);
    return 1;
}

int CHardwareMonitor::ReadByteUnlocked(int reg, uint8_t* out) {
    if (!space || !request) return 0;
    *out = 0xFF;
    int v = 0;
    if (!Transfer(REQUEST_READ_BYTE, reg, 0, false, &v)) return 0;
    *out = static_cast<uint8_t>(v);
    return 1;
}

int CHardwareMonitor::WriteByteUnlocked(int reg, int value) {
    return Transfer(REQUEST_WRITE_BYTE, reg, value, false, nullptr);
}

// Also 0 without a space, so check the result before using the unlocked helpers.
int CHardwareMonitor::Lock() { return space ? space->Lock() : 0; }

void CHardwareMonitor::Unlock() {
    if (space) space->Unlock();
}

// ---------------------------------------------------------------- update and conversion

int CHardwareMonitor::Update(int force) {
    if (force) return ReadSensors();
    if (updateDivider < 1) return 0;
    // With a divider of 3, two calls return 0 and the third reads. The count must hit the divider
    // exactly, so set the divider before counting starts. A 0 result can mean either "not due" or
    // a failed read.
    if (++updateCount != updateDivider) return 0;
    const int result = ReadSensors();
    // Cleared whatever the result, so a failed read waits a full cycle before the next try.
    updateCount = 0;
    return result;
}

void CHardwareMonitor::ApplyLabelTables() {
    // The two row types differ in size, so `entries` is untyped and `voltage` selects the cast
    // that indexes it. `labelled` refers to the member itself, which lets the loop replace the
    // list.
    struct Table {
        CTList<CSensor>*& labelled;
        const void* entries;
        bool voltage;
    };
    Table tables[] = {
        {labelledVoltages, voltageLabels, true},
        {labelledTemperatures, temperatureLabels, false},
        {labelledFans, fanLabels, false},
    };
    for (Table& t : tables) {
        // Starting from a new list keeps a second run from doubling the entries. Without a table
        // the list becomes null and GetSensorList falls back to the class list.
        ReplaceList(t.labelled, t.entries != nullptr);
        if (!t.entries) continue;
        for (int i = 0;; ++i) {
            const char* label;
            uint32_t code;
            if (t.voltage) {
                const VoltageLabelEntry& e = static_cast<const VoltageLabelEntry*>(t.entries)[i];
                label = e.label;
                code = e.code;
            } else {
                const SensorLabelEntry& e = static_cast<const SensorLabelEntry*>(t.entries)[i];
                label = e.label;
                code = e.code;
            }
            if (code == SENSOR_CODE_END) break;
            CSensor* s = FindSensor(code);
            if (!s) continue;
            // Takes over the row's role bits; class and channel already match. If two rows name
            // the same channel, the sensor is listed twice and keeps the later row's code and
            // name.
            s->code = code;
            FormatString(s->name, sizeof s->name, "%s", label ? label : "");
            t.labelled->Add(s);
        }
    }
}

float CHardwareMonitor::NegativeRailVolts(float x, float p1, float p2) const {
    // The input sits between rail and reference: x = reference * d + rail * (1 - d), solved here
    // for the rail. With p1 = 3, p2 = 1 and a reference of 3.6, d is 0.75 and x = 1.0 gives (1.0 -
    // 2.7) / 0.25 = -6.8 V. p2 must not be 0, as d would then be 1 and the divisor 0.
    const float d = p1 / (p1 + p2);
    return (x - negativeRailReference * d) / (1.0f - d);
}

float CHardwareMonitor::TempSigned8(int raw, float offset) {
    // 128 stays +128: the chips that use this encoding never report -128.
    return static_cast<float>(raw > 128 ? raw - 256 : raw) + offset;
}

float CHardwareMonitor::TempHalfDegree9(int raw, float offset) {
    // Bit 8 is the sign of a nine-bit count of half degrees: 50 gives 25.0 and 0x1FF gives -0.5,
    // before the offset.
    return static_cast<float>(raw & 0x100 ? raw - 512 : raw) * 0.5f + offset;
}

// Drops bit 7, so 0xAD reads as 45 before the offset.
float CHardwareMonitor::Temp7Bit(int raw, float offset) { return static_cast<float>(raw & 0x7F) + offset; }

float CHardwareMonitor::FanRpm(int count, int divisor) const {
    if (count == 0) return 0.0f;
    // The chips' period counter times the divisor, as the 32-bit product the
    // conversion has always used.
    const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(count) * static_cast<uint32_t>(divisor));
    // A nonzero count can still end here, through a divisor of 0 or a product that wraps to 0 in
    // 32 bits. Otherwise, with the default numerator, count 225 and divisor 2 give 1350000 / 450 =
    // 3000 RPM.
    if (product == 0) return 0.0f;
    return fanNumerator / static_cast<float>(product);
}

void CHardwareMonitor::ConvertRawValues() {
    // With a table, only the voltages it lists are converted, each by its row's mode; without one,
    // every voltage takes its input unscaled. Temperatures and fans have no such fallback and keep
    // their values when their table is missing.
    if (voltageLabels) {
        for (const VoltageLabelEntry* e = voltageLabels; e->code != SENSOR_CODE_END; ++e) {
            CSensor* s = FindSensor(e->code);
            if (!s) continue;
            const float x = VoltageInput(s);
            switch (e->mode) {
                case VOLTAGE_MODE_DIVIDER: s->SetValue(x * e->p1 / e->p2, 1); break;
                case VOLTAGE_MODE_RESISTORS: s->SetValue(x * (e->p1 + e->p2) / e->p2, 1); break;
                case VOLTAGE_MODE_NEGATIVE_RAIL: s->SetValue(NegativeRailVolts(x, e->p1, e->p2), 1); break;
                case VOLTAGE_MODE_LINEAR: s->SetValue(x * e->p1 + e->p2, 1); break;
                default: break;
            }
        }
    } else {
        CTListIterator<CSensor> it(GetSensorList(SENSOR_VOLTAGE));
        for (CSensor* s = it.First(); s; s = it.Next()) s->SetValue(VoltageInput(s), 1);
    }

    if (temperatureLabels) {
        for (const SensorLabelEntry* e = temperatureLabels; e->code != SENSOR_CODE_END; ++e) {
            CSensor* s = FindSensor(e->code);
            // A raw value of -1 is skipped, so the sensor's value stays as it was instead of
            // becoming a false temperature.
            if (!s || s->raw == -1) continue;
            auto* t = dynamic_cast<CTemperatureSensor*>(s);
            const float offset = t ? t->offset : 0.0f;
            switch (e->mode) {
                case TEMPERATURE_MODE_SIGNED8: s->SetValue(TempSigned8(s->raw, offset), 1); break;
                case TEMPERATURE_MODE_HALF_DEGREE9: s->SetValue(TempHalfDegree9(s->raw, offset), 1); break;
                case TEMPERATURE_MODE_7BIT: s->SetValue(Temp7Bit(s->raw, offset), 1); break;
                case TEMPERATURE_MODE_7BIT_NO_OFFSET: s->SetValue(Temp7Bit(s->raw, 0.0f), 1); break;
                default: break;
            }
        }
    }

    if (fanLabels) {
        for (const SensorLabelEntry* e = fanLabels; e->code != SENSOR_CODE_END; ++e) {
            CSensor* s = FindSensor(e->code);
            if (!s) continue;
            // Only CFanSensor carries a divisor; a sensor of another type under this code counts
            // with 1.
            auto* f = dynamic_cast<CFanSensor*>(s);
            const int divisor = f ? f->divisor : 1;
            switch (e->mode) {
                case FAN_MODE_COUNT: s->SetValue(FanRpm(s->raw, divisor), 1); break;
                case FAN_MODE_RPM: s->SetValue(static_cast<float>(s->raw), 1); break;
                default: break;
            }
        }
    }
}
