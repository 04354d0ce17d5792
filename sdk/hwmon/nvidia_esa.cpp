// ESA devices (power supplies, chassis and coolers on USB HID): every input
// value of a known usage in the report descriptor is a sensor; nothing is
// fixed per model. A rail is a logical collection whose inputs name it by
// ordinal, so a rail's voltage and current share the ordinal that numbers
// its power; temperatures are calibrated by up to five feature values.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/hwmon/hid_monitors.h"

namespace {

// An input on this page carries only a number as its usage; what it measures is said by the usage
// of its collection, which EffectiveUsage looks up.
constexpr uint16_t kOrdinalPage = 0x0A;
constexpr uint16_t kVendorPage = 0xFFDE;
constexpr uint16_t kPowerPage = 0x84;
// The channel of the summed power sensor. Rail powers sit on the low byte of their ordinal, so the
// top value keeps the sum apart from low-numbered rails.
constexpr int kTotalChannel = 255;

// The input usages that are sensors. Entries of the first four kinds are
// taken only when they name one usage; the vendor-page kinds from any entry.
struct EsaKind {
    // Compared with the pair EffectiveUsage gives, not with the raw usage of the entry.
    uint16_t page, usage;
    uint32_t sensorClass;
    // Takes one integer, the data index of the input.
    const char* format;
    bool fromRanges;
};
// KindOf takes the first row that matches. A new sensor class here also needs a case in NewSensor,
// because MakeSensors uses the returned pointer unchecked.
constexpr EsaKind kKinds[] = {
    // page        usage  class                format          ranges too
    {kPowerPage, 0x30, SENSOR_VOLTAGE, "VIN%d", false},
    {kPowerPage, 0x31, SENSOR_CURRENT, "CIN%d", false},
    {kPowerPage, 0x36, SENSOR_TEMPERATURE, "TMPIN%d", false},
    {0x0C, 0x101, SENSOR_FAN, "FANIN%d", false},  // consumer page: fan speed
    {kVendorPage, 0x22, SENSOR_PUMP_PWM, "PUMP_PWM_%d", true},
    {kVendorPage, 0x42, SENSOR_FAN_PWM, "FAN_PWM_%d", true},
    {kVendorPage, 0x43, SENSOR_WATER_LEVEL, "WATER_LVL_%d", true},
};
// The output-only usage whose value is kept for the output report.
constexpr uint16_t kOutputStateUsage = 0x24;
// Feature usages of a temperature input's calibration: the reading at 0,
// 25, 50, 75 and 100 degrees.
constexpr uint16_t kCalibrationUsages[] = {0x4B, 0x4C, 0x4D, 0x4E, 0x4F};
// The feature of a fan input that divides its count (generic desktop page).
constexpr uint16_t kFanDivisorPage = 0x01, kFanDivisorUsage = 0x48;

struct Effective {
    uint16_t page, usage;
};
// For an input on the ordinal page the collection gives the meaning. Usage 2 of page 0x0A inside a
// collection 0x84/0x30 yields 0x84/0x30, a voltage, while c.Usage() still gives the rail number 2.
Effective EffectiveUsage(const hid::ValueCaps& c) {
    if (c.usagePage == kOrdinalPage) return {c.linkUsagePage, c.linkUsage};
    return {c.usagePage, c.Usage()};
}

// Null means the input makes no sensor. MakeSensors, ReadSensors and FindInputCaps all ask here,
// so they agree on which inputs count.
const EsaKind* KindOf(const hid::ValueCaps& c) {
    const Effective e = EffectiveUsage(c);
    for (const EsaKind& k : kKinds)
        if (k.page == e.page && k.usage == e.usage) return c.isRange && !k.fromRanges ? nullptr : &k;
    return nullptr;
}

// The caller takes the new object; MakeSensors hands it on to RegisterSensor.
CSensor* NewSensor(uint32_t sensorClass, int channel) {
    switch (sensorClass) {
        case SENSOR_VOLTAGE: return new CVoltageSensor(channel);
        case SENSOR_CURRENT: return new CCurrentSensor(channel);
        case SENSOR_TEMPERATURE: return new CTemperatureSensor(channel);
        case SENSOR_FAN: return new CFanSensor(channel);
        case SENSOR_PUMP_PWM: return new CPumpPwmSensor(channel);
        case SENSOR_FAN_PWM: return new CFanPwmSensor(channel);
        case SENSOR_WATER_LEVEL: return new CWaterLevelSensor(channel);
        default: return nullptr;
    }
}

// The entry's logical range mapped onto its physical one; false for an
// empty logical range, which maps nothing.
bool Physical(const hid::ValueCaps& c, uint32_t v, double* out) {
    // Without this test the division below would be by zero. With logical 0 to 1000 and physical 0
    // to 500, a value of 250 gives 125.
    if (c.logicalMax == c.logicalMin) return false;
    *out = c.physicalMin +
           (double(v) - c.logicalMin) * (double(c.physicalMax) - c.physicalMin) / (double(c.logicalMax) - c.logicalMin);
    return true;
}

// A HID device opened for one call, with its preparsed data.
class EsaDevice {
public:
    // Keeps a reference to the library table, which must outlive this object because the
    // destructor calls through it.
    EsaDevice(const HidApi& h, const char* path) : h_(h) {
        handle_ = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A failed call leaves data_ null, so the destructor frees nothing and Ready() is false
        // although the handle may be open.
        if (handle_ != INVALID_HANDLE_VALUE && !h_.GetPreparsedData(handle_, &data_)) data_ = nullptr;
    }
    ~EsaDevice() {
        if (data_) h_.FreePreparsedData(data_);
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    // A copy would free the preparsed data and close the handle a second time.
    EsaDevice(const EsaDevice&) = delete;
    EsaDevice& operator=(const EsaDevice&) = delete;
    bool Open() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Implies Open(), since the data is only fetched through a valid handle; ReadSensors therefore
    // tests this alone.
    bool Ready() const { return data_ != nullptr; }
    HANDLE Handle() const { return handle_; }
    PHIDP_PREPARSED_DATA Data() const { return data_; }

private:
    const HidApi& h_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    PHIDP_PREPARSED_DATA data_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------- temperatures

ESATemperatureSensor::~ESATemperatureSensor() {
    // DeleteAll frees the points, the delete after it the list itself. The sensor member is not
    // freed here: it is the object MakeSensors also registered with the monitor.
    if (points) points->DeleteAll();
    delete points;
}

// Turns a reading into degrees, by the calibration points if there are any and otherwise by the
// linear range. Where no conversion applies, the sensor keeps its earlier value, though raw may
// already be the new reading.
void ESATemperatureSensor::SetRaw(int a) {
    if (!sensor || a >= 768) return;
    sensor->raw = a;
    if (!points || points->GetCount() == 0) {
        // The linear case divides by this span.
        if (logicalMax == logicalMin) return;
        sensor->SetValue(physicalMin + (physicalMax - physicalMin) * (a - logicalMin) / (logicalMax - logicalMin), 1);
        return;
    }
    std::vector<const CTemperaturePoint*> p;
    CTListIterator<CTemperaturePoint> it(points);
    for (CTemperaturePoint* t = it.First(); t; t = it.Next()) p.push_back(t);
    // One point gives no slope. The first two points alone decide the direction for the whole
    // table, and equal ones decide none.
    if (p.size() < 2 || p[1]->raw == p[0]->raw) return;
    // Falling tables are handled too: with 300 at 0 degrees and 200 at 25, a reading of 250 lies
    // half way and gives 12.5.
    const bool rising = p[1]->raw > p[0]->raw;
    for (size_t i = 1; i < p.size(); ++i) {
        const CTemperaturePoint& q = *p[i - 1];
        const CTemperaturePoint& n = *p[i];
        // Stops at the first interval whose far end lies beyond the reading. A reading before the
        // first point is extrapolated from the first interval: with 100 at 0 degrees and 200 at
        // 25, a reading of 50 gives -12.5. One at or past the last point finds no interval and
        // sets nothing.
        if (rising ? !(a < n.raw) : !(n.raw < a)) continue;
        // Neighbours with equal readings span no interval.
        if (n.raw == q.raw) return;
        // The device's points can lie anywhere in int: the spans are taken in
        // double, where no difference of two of them overflows.
        const double share = rising ? (double(a) - q.raw) / (double(n.raw) - q.raw)
                                    : 1.0 - (double(a) - n.raw) / (double(q.raw) - n.raw);
        sensor->SetValue(float(q.value + share * (double(n.value) - q.value)), 1);
        return;
    }
}

// ---------------------------------------------------------------- the monitor

NVIDIA_ESA_HardwareMonitor::NVIDIA_ESA_HardwareMonitor(int type)
    : CHardwareMonitor(type, -1), esaTemperatureSensors(new CTList<ESATemperatureSensor>()) {
    // Stands until Init asks the device for its product name.
    FormatString(name, sizeof name, "%s", "ESA Hardware Monitor");
    updateDivider = 3;
}

NVIDIA_ESA_HardwareMonitor::~NVIDIA_ESA_HardwareMonitor() {
    // Frees the calibration wrappers together with their points, not the temperature sensors they
    // refer to.
    esaTemperatureSensors->DeleteAll();
    delete esaTemperatureSensors;
}

void NVIDIA_ESA_HardwareMonitor::Release() { hidLibrary.Release(); }

// SetOutputReport is left out on purpose of reading: sensors work without it, and SetControlValue
// tests for it separately.
bool NVIDIA_ESA_HardwareMonitor::HasEntryPoints() const {
    const HidApi& h = hidLibrary;
    return h.module && h.GetIndexedString && h.GetProductString && h.GetPreparsedData && h.GetCaps &&
           h.GetSpecificValueCaps && h.GetFeature && h.GetData && h.FreePreparsedData && h.GetInputReport &&
           h.GetUsageValue;
}

const hid::ValueCaps* NVIDIA_ESA_HardwareMonitor::FindFeatureCaps(uint16_t page, uint16_t linkUsage,
                                                                  uint16_t usage) const {
    // The result points into featureCaps, which Init fills again, so it must not be kept across an
    // Init.
    for (const hid::ValueCaps& c : featureCaps)
        if (c.usagePage == page && c.linkUsage == linkUsage && c.Usage() == usage) return &c;
    return nullptr;
}

const hid::ValueCaps* NVIDIA_ESA_HardwareMonitor::FindOutputCaps(const hid::ValueCaps& input) const {
    for (const hid::ValueCaps& c : outputCaps) {
        // On the ordinal page the number alone would match any collection, so the collection's
        // page and usage must agree as well.
        if (input.usagePage == kOrdinalPage) {
            if (c.linkUsagePage == input.linkUsagePage && c.linkUsage == input.linkUsage && c.Usage() == input.Usage())
                return &c;
        } else if (c.usagePage == input.usagePage && c.Usage() == input.Usage()) {
            return &c;
        }
    }
    return nullptr;
}

// The way back from a sensor code to its input, by class and the low byte of the data index. If
// two inputs of a class share that byte, the first is returned.
const hid::ValueCaps* NVIDIA_ESA_HardwareMonitor::FindInputCaps(uint32_t code) const {
    for (const hid::ValueCaps& c : inputCaps) {
        const EsaKind* k = KindOf(c);
        if (k && k->sensorClass == (code & SENSOR_CLASS_MASK) && (c.DataIndex() & 0xFF) == (code & SENSOR_CHANNEL_MASK))
            return &c;
    }
    return nullptr;
}

ESATemperatureSensor* NVIDIA_ESA_HardwareMonitor::FindTemperatureSensor(uint32_t code) const {
    CTListIterator<ESATemperatureSensor> it(esaTemperatureSensors);
    for (ESATemperatureSensor* t = it.First(); t; t = it.Next())
        if (t->sensor && t->sensor->code == code) return t;
    return nullptr;
}

bool NVIDIA_ESA_HardwareMonitor::ReadFeature(HANDLE device, PHIDP_PREPARSED_DATA data, const hid::ValueCaps& entry,
                                             uint32_t* out) const {
    return hidLibrary.FeatureValue(device, data, caps, entry, entry.usagePage, entry.linkCollection, entry.Usage(), out);
}

// Returns 1 on failure as well; a device that could not be opened or described simply ends up
// without sensors.
int NVIDIA_ESA_HardwareMonitor::Init() {
    if (!hidLibrary.module && !hidLibrary.Load()) return 1;
    if (!HasEntryPoints()) return 1;
    EsaDevice device(hidLibrary, devicePath);
    if (!device.Open()) return 1;
    hidLibrary.Product(device.Handle(), name, sizeof name);
    if (!device.Ready() || !hidLibrary.Caps(device.Data(), &caps)) return 1;
    // The results for features and outputs are not tested, as a device may be readable without
    // them; only the input list is required. Both lists must be filled before MakeSensors, which
    // looks up calibration and divisors in featureCaps.
    hidLibrary.ValueCaps(device.Data(), HidP_Feature, caps, &featureCaps);
    hidLibrary.ValueCaps(device.Data(), HidP_Output, caps, &outputCaps);
    // One byte per output data index, zero until ReadSensors stores the device's present values.
    outputData.assign(caps.numberOutputDataIndices, 0);
    if (!hidLibrary.ValueCaps(device.Data(), HidP_Input, caps, &inputCaps)) return 1;
    // Sensors are made once; a second Init only refreshes the capabilities.
    if (!sensors) MakeSensors(device.Handle(), device.Data());
    return 1;
}

// Walks the inputs in descriptor order, which matters for fans: they may refer to the duty-cycle
// input that came before them.
void NVIDIA_ESA_HardwareMonitor::MakeSensors(HANDLE device, PHIDP_PREPARSED_DATA data) {
    uint16_t lastDuty = 0;  // the usage of the duty-cycle input made last
    for (const hid::ValueCaps& c : inputCaps) {
        const EsaKind* k = KindOf(c);
        if (!k) continue;
        CSensor* s = NewSensor(k->sensorClass, c.DataIndex());
        FormatString(s->name, sizeof s->name, k->format, c.DataIndex());
        RegisterSensor(s);
        switch (k->sensorClass) {
            case SENSOR_CURRENT: {
                // The channel is the ordinal and the name uses the data index: a current of
                // ordinal 2 at data index 7 makes POWIN7 on channel 2. ReadSensors finds it from
                // the rail's voltage and current alike, as both carry that ordinal.
                CSensor* power = new CPowerSensor(c.Usage());
                FormatString(power->name, sizeof power->name, "POWIN%d", c.DataIndex());
                RegisterSensor(power);
                break;
            }
            case SENSOR_TEMPERATURE: {
                auto* t = new ESATemperatureSensor();
                t->sensor = static_cast<CTemperatureSensor*>(s);
                auto* points = new CTList<CTemperaturePoint>();
                for (size_t i = 0; i < std::size(kCalibrationUsages); ++i) {
                    // The calibration features of an input sit in a collection whose usage equals
                    // the input's own usage.
                    const hid::ValueCaps* f = FindFeatureCaps(kVendorPage, c.Usage(), kCalibrationUsages[i]);
                    uint32_t v = 0;
                    if (!f || !ReadFeature(device, data, *f, &v)) continue;
                    auto* p = new CTemperaturePoint();
                    p->raw = int(v);
                    // The degrees follow from the position in the usage table, not from the number
                    // of points found, so a skipped feature does not shift the later ones: index 2
                    // is 50 degrees even if index 1 failed.
                    p->value = 25.0f * float(i);
                    points->Add(p);
                }
                if (points->GetCount()) {
                    t->points = points;
                } else {
                    // An empty list is dropped and points stays null, which sends SetRaw to the
                    // linear range stored here.
                    delete points;
                    t->logicalMin = float(c.logicalMin);
                    t->logicalMax = float(c.logicalMax);
                    t->physicalMin = float(c.physicalMin);
                    t->physicalMax = float(c.physicalMax);
                }
                esaTemperatureSensors->Add(t);
                break;
            }
            case SENSOR_FAN: {
                auto* fan = static_cast<CFanSensor*>(s);
                fan->divisor = 1;
                // A fan without a collection usage looks for its divisor under the usage of the
                // latest duty-cycle input.
                const uint16_t link = c.linkUsage ? c.linkUsage : lastDuty;
                const hid::ValueCaps* f = FindFeatureCaps(kFanDivisorPage, link, kFanDivisorUsage);
                uint32_t v = 0;
                // A divisor of 0 would make every count infinite: keep 1.
                if (f && ReadFeature(device, data, *f, &v) && v > 0 && v <= 0x7FFFFFFF) fan->divisor = int(v);
                break;
            }
            case SENSOR_FAN_PWM:
            case SENSOR_PUMP_PWM: lastDuty = k->usage; break;
            default: break;
        }
    }
}

int NVIDIA_ESA_HardwareMonitor::ReadSensors() {
    CTListIterator<CSensor> powers(GetSensorList(SENSOR_POWER));
    // -1 marks a power as unknown. The reset comes before the device is opened, so a failed pass
    // shows no old power, and the products below start afresh instead of growing from pass to
    // pass.
    for (CSensor* p = powers.First(); p; p = powers.Next()) p->SetValue(-1.0f, 1);
    if (!HasEntryPoints()) return 1;
    {
        // The inner block closes the device before the totals are formed.
        EsaDevice device(hidLibrary, devicePath);
        if (!device.Ready()) return 1;
        for (const hid::ValueCaps& c : inputCaps) {
            uint32_t v = 0;
            if (!hidLibrary.InputValue(device.Handle(), device.Data(), caps, c, &v)) continue;
            const Effective e = EffectiveUsage(c);
            // Not a sensor: the value is only kept so that the next output report sends it back
            // unchanged.
            if (e.page == kVendorPage && e.usage == kOutputStateUsage) {
                const hid::ValueCaps* out = FindOutputCaps(c);
                if (out && out->DataIndex() < outputData.size()) outputData[out->DataIndex()] = uint8_t(v);
                continue;
            }
            const EsaKind* k = KindOf(c);
            if (!k) continue;
            const uint32_t channel = c.DataIndex() & 0xFF;
            if (k->sensorClass == SENSOR_TEMPERATURE) {
                if (ESATemperatureSensor* t = FindTemperatureSensor(SENSOR_TEMPERATURE | channel)) t->SetRaw(int(v));
                continue;
            }
            CSensor* s = FindSensor(k->sensorClass | channel);
            if (!s) continue;
            double x = 0.0;
            switch (k->sensorClass) {
                case SENSOR_VOLTAGE:
                case SENSOR_CURRENT: {
                    if (!Physical(c, v, &x)) break;
                    // A physical value of 121 becomes 12.1 for a voltage and 1.21 for a current.
                    x /= k->sensorClass == SENSOR_VOLTAGE ? 10.0 : 100.0;
                    s->raw = int(v);
                    s->SetValue(float(x), 1);
                    // The rail's power: voltage times current once both were read.
                    // A device that repeats a rail's inputs multiplies past what
                    // float holds: that power stays unknown.
                    if (CSensor* p = FindSensor(SENSOR_POWER | (c.Usage() & 0xFF))) {
                        // The first of the two inputs finds -1 and stores its own value, the
                        // second multiplies: 12 V and then 5 A give 12 and then 60. The order of
                        // the two does not matter.
                        const double w = p->GetValue() > 0.0f ? p->GetValue() * x : x;
                        p->SetValue(std::fabs(w) <= FLT_MAX ? float(w) : -1.0f, 1);
                    }
                    break;
                }
                case SENSOR_FAN: {
                    const int divisor = static_cast<CFanSensor*>(s)->divisor;
                    s->raw = int(v);
                    // A count of 3000 with a divisor of 2 shows 1500.
                    s->SetValue(float(v) / float(divisor > 0 ? divisor : 1), 1);
                    break;
                }
                default: {  // duty cycles and the water level, in percent of the logical range
                    if (c.logicalMax == c.logicalMin) break;
                    s->raw = int(v);
                    const hid::ValueCaps* out = FindOutputCaps(c);
                    // Keeps the device's own count, not the percentage, so that setting one
                    // channel later repeats the present state of the others.
                    if (out && out->DataIndex() < outputData.size()) outputData[out->DataIndex()] = uint8_t(v);
                    // With a logical range of 0 to 255, a value of 128 is 50.2 percent and shows
                    // as 50.
                    s->SetValue(float(RoundToNearest(
                                    float((double(v) - c.logicalMin) * 100.0 / (double(c.logicalMax) - c.logicalMin)))),
                                1);
                    break;
                }
            }
        }
    }
    double total = 0.0;
    // Looked up before the sum so that the total is not added to itself.
    CSensor* totalSensor = FindSensor(SENSOR_POWER | kTotalChannel);
    for (CSensor* p = powers.First(); p; p = powers.Next())
        if (p != totalSensor && p->GetValue() > 0.0f) total += p->GetValue();
    // The total sensor is made in the first pass with a positive power. In a pass without one, an
    // existing total stays at the -1 set at the start.
    if (total > 0.0) {
        if (!totalSensor) {
            totalSensor = new CPowerSensor(kTotalChannel);
            FormatString(totalSensor->name, sizeof totalSensor->name, "%s", "Total");
            RegisterSensor(totalSensor);
        }
        totalSensor->SetValue(float(total), 1);
    }
    return 1;
}

// Goes from the sensor to its input and on to the matching output entry, then sends a whole report
// with that one byte changed. Returns 1 only when the device took the report.
int NVIDIA_ESA_HardwareMonitor::SetControlValue(int index, int sensorClass, float percent) {
    if (sensorClass != SENSOR_FAN_PWM && sensorClass != SENSOR_PUMP_PWM) return 0;
    // Written as a negated range test so that NaN is refused too.
    if (!(percent >= 0.0f && percent <= 100.0f) || !HasEntryPoints() || !hidLibrary.SetOutputReport) return 0;
    CSensor* s = GetSensor(sensorClass, index);
    if (!s) return 0;
    const hid::ValueCaps* in = FindInputCaps(s->code);
    const hid::ValueCaps* out = in ? FindOutputCaps(*in) : nullptr;
    if (!out) return 0;
    // The output report of the device's own length: its id, then the
    // current value of every output data index, one byte each.
    std::vector<uint8_t> report = HidReportBuffer(caps.outputReportByteLength);
    // Byte 0 is the report id, so data index 3 lies in byte 4.
    const size_t at = size_t(out->DataIndex()) + 1;
    if (report.empty() || at >= report.size()) return 0;
    report[0] = out->reportId;
    // The report carries all channels at once, so the others must be sent with their last known
    // values. Until a ReadSensors pass has stored them, these are the zeros from Init.
    for (size_t i = 0; i < outputData.size() && i + 1 < report.size(); ++i) report[i + 1] = outputData[i];
    // Scaled by the input's logical range and cut to a whole number: 50 percent of 0 to 255 is
    // 127.5 and sends 127.
    const uint8_t byte = uint8_t(int(in->logicalMin + (double(in->logicalMax) - in->logicalMin) * percent / 100.0));
    // Must follow the copy loop, which would otherwise put the old value back.
    report[at] = byte;
    EsaDevice device(hidLibrary, devicePath);
    if (!device.Open() || !hidLibrary.SetOutputReport(device.Handle(), report.data(), ULONG(report.size()))) return 0;
    // Stored only after a successful send, so a refused value does not slip into the next report.
    if (out->DataIndex() < outputData.size()) outputData[out->DataIndex()] = byte;
    return 1;
}
