// USB HID monitors on simulated machines: a UPS power device as a battery,
// ESA devices described by their report descriptors, and the Gigabyte ODIN
// supply answering commands on its interrupt pipe; all through the HID
// class's interfaces, the HID library and overlapped transfers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/hid.h"
#include "platform/win32/windows.h"
#include "sdk/bus/hid_regspace.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/battery.h"
#include "sdk/hwmon/hid_monitors.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/support/foreign_holder.h"
#include "tests/support/monitor_sensors.h"
#include "tests/support/sim_machine.h"

namespace {

using monitortest::SensorNamed;

// A power device (HID Power Device class): UPS, a Power Summary collection
// with voltage, temperature and load in feature 1 and the battery-system
// range 0x66-0x68 in feature 2. `exponent` is the load's unit exponent.
std::string UpsDescriptor(const char* exponent) {
    // The first literal is made a std::string so that + can join the plain pointer. The exponent
    // must be two hex digits, the data byte of the "55" item. Being a global item, it applies from
    // the load onwards; voltage and temperature come before it. Feature 1 is thus two 16-bit
    // fields and one 8-bit field, six bytes with its id.
    return std::string(
               "05 84 09 04 a1 01 09 24 a1 02"
               " 85 01 75 10 95 01 15 00 26 ff 7f 09 30 b1 02 09 36 b1 02"
               " 75 08 26 ff 00 55 ") +
           exponent +
           " 09 35 b1 02"
           " 05 85 85 02 19 66 29 68 95 03 25 64 b1 02"
           " c0 c0";
}

// An ESA device: input report 1 holds two rails (a voltage and a current
// collection per ordinal), two temperatures, a fan duty and a fan speed;
// feature 2 the calibration of temperature ordinal 1; output 1 the duty.
const char kEsaDescriptor[] =
    "06 de ff 09 01 a1 01 85 01"
    " 05 84 09 30 a1 02 05 0a 09 01 75 10 95 01 15 00 26 ff 0f 35 00 46 ff 0f 81 02 c0"  // VIN0
    " 05 84 09 31 a1 02 05 0a 09 01 81 02 c0"                                          // CIN1
    " 05 84 09 30 a1 02 05 0a 09 02 81 02 c0"                                          // VIN2
    " 05 84 09 31 a1 02 05 0a 09 02 81 02 c0"                                          // CIN3
    " 05 84 09 36 a1 02 05 0a 09 01 81 02"                                             // TMPIN4 (calibrated)
    "  09 02 26 e8 03 46 64 00 81 02 c0"                                               // TMPIN5 (0-1000 -> 0-100)
    " 06 de ff 09 42 75 08 26 ff 00 35 00 45 00 81 02"                                 // FAN_PWM_6
    " 05 0c 0a 01 01 75 10 26 ff 7f 81 02"                                             // FANIN7
    " 06 de ff 09 42 75 08 26 ff 00 91 02"                                             // the duty's output
    " 85 02 09 4b 09 4c 09 4d 09 4e 09 4f 75 10 95 05 26 ff 0f b1 02"                 // calibration
    "c0";

// The ODIN's vendor collection: 64-byte reports without report ids.
const char kOdinDescriptor[] = "06 00 ff 09 01 a1 01 15 00 26 ff 00 75 08 95 40 09 01 81 02 09 01 91 02 c0";

// An interrupt answer of the ODIN: its data bytes, padded to the report.
std::string Odin(const std::string& data) {
    std::string hex = data;
    // Expects two digits per byte with single blanks between, so n bytes take 3n - 1 characters:
    // "28" is (2 + 1) / 3 = 1 byte and gets 63 zero bytes after it.
    const size_t bytes = (data.size() + 1) / 3;
    for (size_t i = bytes; i < 64; ++i) hex += " 00";
    return hex;
}

// The answers are keyed by the command byte that asks for them. There are seven commands, which is
// the count that the tests on sent reports rely on.
std::string OdinAnswers() {
    return "{\"0x01\": \"" + Odin("c2 80 80 ba 80 80 80 80") + "\", \"0x12\": \"" + Odin("ff ff ff ff ff ff") +
           "\", \"0x13\": \"" + Odin("ff ff ff ff ff ff") + "\", \"0x02\": \"" + Odin("19 19 19 19 19 19") +
           "\", \"0x05\": \"" + Odin("28") + "\", \"0x04\": \"" + Odin("1e 00 00 00 23 00 00") +
           "\", \"0x03\": \"" + Odin("0a 00 00 00") + "\"}";
}

std::string Device(const std::string& fields) { return "{" + fields + "}"; }

// A machine with the given HID devices (machine.json "hid" entries),
// scanned by the hardware-monitor interface.
class HidMachine {
public:
    // With scan false, or when the machine did not load, no interface is created. The test can
    // then build its own register space and monitor and time them from the start.
    explicit HidMachine(const std::vector<std::string>& devices, const std::string& extra = "", bool scan = true)
        : sim_(Json(devices, extra)) {
        // A failed load only returns here; each test asserts Loaded() and prints Error() itself.
        if (!sim_.Loaded() || !scan) return;
        // The mainboard goes into the root before the interface scans; the test that scans by hand
        // keeps the same order.
        ZARVOSDK::GetInstance()->SetMainboard(new CMainboard("Board"));
        hw_ = new CHardwareMonitorInterface(0, 0, MONITOR_FLAG_REFRESH_CHIPS);
        hw_->Init();
    }
    ~HidMachine() {
        // The destructor body runs before sim_ is destroyed, so the monitors go while the
        // simulated machine still exists. Without a scan hw_ is null and the delete does nothing.
        delete hw_;
        win32::testing::ResetModules();
    }
    bool Loaded() const { return sim_.Loaded(); }
    std::string Error() const { return sim_.Error(); }
    machine::Machine& Machine() { return sim_.Machine(); }

    // Collects the monitors that are a T or derived from it, in scan order. The pointers belong to
    // the interface and end with this object.
    template <class T>
    std::vector<T*> Monitors() const {
        std::vector<T*> out;
        CTListIterator<CHardwareMonitor> it(hw_ ? hw_->monitors : nullptr);
        for (CHardwareMonitor* m = it.First(); m; m = it.Next())
            if (auto* t = dynamic_cast<T*>(m)) out.push_back(t);
        return out;
    }
    // The type is a bit mask, and T has to match it: a device that has the bit but is no T would
    // be stored as a null pointer.
    template <class T>
    std::vector<T*> Devices(int type) const {
        std::vector<T*> out;
        CTListIterator<CDevice> it(ZARVOSDK::GetInstance()->GetDevices());
        for (CDevice* d = it.First(); d; d = it.Next())
            if (d->GetType() & type) out.push_back(dynamic_cast<T*>(d));
        return out;
    }

private:
    // Static, because the constructor's initializer calls it before any member exists. The extra
    // text is put right behind the array, so it must begin with a comma.
    static std::string Json(const std::vector<std::string>& devices, const std::string& extra) {
        std::string list;
        for (const std::string& d : devices) list += (list.empty() ? "" : ", ") + d;
        return "{\"hid\": [" + list + "]" + extra + "}";
    }
    simtest::SimMachine sim_;
    CHardwareMonitorInterface* hw_ = nullptr;
};

// Fields are little-endian behind the report id: 50 05 is 1360, d7 0b is 3031 and 1b is 27.
// Feature 2 starts with 5a, which is 90. With answersFeature2 false the descriptor still declares
// that report, but the device does not deliver it.
std::string Ups(const char* exponent, bool answersFeature2 = true) {
    return Device("\"vendor\": \"0x051D\", \"product\": \"0x0002\", \"product_string\": \"Back-UPS ES 700\", "
                  "\"descriptor\": \"" +
                  UpsDescriptor(exponent) + "\", \"feature\": {\"0x01\": \"01 50 05 d7 0b 1b\"" +
                  (answersFeature2 ? ", \"0x02\": \"02 5a 10 20\"" : "") + "}");
}

// Gives -1 for a sensor that was never made, so a table row can expect its absence like any other
// value.
float ValueOf(const CSensor* s) { return s ? s->GetValue() : -1.0f; }

// ---------------------------------------------------------------- UPS

TEST(HidUps, ReadingsOfAPowerDevice) {
    struct Case {
        const char* what;
        const char* exponent;
        bool feature2;
        float load, remaining;
    };
    // The exponent byte 0e means 10 to the power -2, so the same load of 27 reads as 0.27. In that
    // row feature 2 stays unanswered, and the remaining-capacity sensor must not exist.
    const Case kCases[] = {
        // what                     exponent feature 2  load   remaining (-1: no sensor)
        {"load exponent 0", "00", true, 27.0f, 90.0f},
        {"load exponent -2", "0e", false, 0.27f, -1.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        HidMachine m({Ups(c.exponent, c.feature2)});
        ASSERT_TRUE(m.Loaded()) << m.Error();
        auto ups = m.Monitors<APC_UPS_BatteryHardwareMonitor>();
        ASSERT_EQ(ups.size(), 1u);
        APC_UPS_BatteryHardwareMonitor* u = ups[0];
        EXPECT_STREQ(u->GetName(), "Back-UPS ES 700");
        EXPECT_EQ(u->monitorType, MONITOR_BATTERY);
        // The UPS monitor sets its own pace; the base class would give a battery monitor 3.
        EXPECT_EQ(u->updateDivider, 2);
        // The raw voltage counts hundredths: 1360 is 13.6 V. The temperature below is in tenths of
        // a kelvin: 3031 / 10 - 273.15 = 29.95.
        EXPECT_NEAR(ValueOf(u->batteryVoltage), 13.6f, 1e-5);
        EXPECT_EQ(u->batteryVoltage->raw, 1360);
        EXPECT_NEAR(ValueOf(u->batteryTemperature), 29.95f, 1e-4);
        EXPECT_NEAR(ValueOf(u->powerLoad), c.load, 1e-6);
        EXPECT_FLOAT_EQ(ValueOf(u->remainingCapacity), c.remaining);
        if (u->remainingCapacity) {
            EXPECT_STREQ(u->remainingCapacity->GetName(), "Battery");
        }
        // The range entry 0x66-0x68 is the one found for 0x67.
        const hid::ValueCaps* range = u->FindValueCaps(0x85, 0x67);
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(range->isRange, 1);
        EXPECT_EQ(range->usageMin, 0x66);
        // The battery device owns the sensors and has no capacity fields.
        auto batteries = m.Devices<CBattery>(DEVICE_BATTERY);
        ASSERT_EQ(batteries.size(), 1u);
        EXPECT_STREQ(batteries[0]->name, "Back-UPS ES 700");
        EXPECT_EQ(batteries[0]->designCapacity, nullptr);
        EXPECT_EQ(batteries[0]->GetSensors()->GetCount(), u->sensors->GetCount());
        // A second Init makes nothing new.
        const int count = ZARVOSDK::GetInstance()->GetSensors()->GetCount();
        // Init has to be repeatable: sensors that already exist are kept, and none is registered a
        // second time.
        u->Init();
        EXPECT_EQ(ZARVOSDK::GetInstance()->GetSensors()->GetCount(), count);
    }
}

TEST(HidUps, UnitExponentFactors) {
    const struct {
        uint32_t n;
        float factor;
    } kRows[] = {{0, 1.0f}, {3, 1e3f}, {7, 1e7f}, {8, 1e-8f}, {14, 0.01f}, {15, 0.1f}, {16, 1.0f}, {0xFFFFFFFF, 1.0f}};
    // The exponent is a signed four-bit number, as in HID unit exponents: 0 to 7 stand for
    // themselves, and 8 to 15 mean n - 16. So 8 is 10^-8 and 14 is 10^-2. Values that do not fit
    // in four bits give a factor of 1.
    for (const auto& r : kRows) EXPECT_FLOAT_EQ(APC_UPS_BatteryHardwareMonitor::UnitExponentFactor(r.n), r.factor) << r.n;
}

TEST(HidUps, WithoutAnEntryPointTheMonitorHasNoSensors) {
    // Must come before the machine is built, because its constructor already runs the scan that
    // needs this function.
    win32::testing::HideExport("hid", "HidP_GetValueCaps");
    HidMachine m({Ups("00")});
    ASSERT_TRUE(m.Loaded()) << m.Error();
    auto ups = m.Monitors<APC_UPS_BatteryHardwareMonitor>();
    ASSERT_EQ(ups.size(), 1u);
    // The monitor is still created, but its sensor list is never made, so the pointer is null and
    // not an empty list.
    EXPECT_EQ(ups[0]->sensors, nullptr);
}

TEST(HidUps, OtherVendorsAndCollectionsAreNoUps) {
    const std::string otherVendor = Device("\"vendor\": \"0x0463\", \"product\": \"0xFFFF\", \"descriptor\": \"" +
                                           UpsDescriptor("00") + "\"");
    // Right vendor, but the top collection is a keyboard (page 1, usage 6). The other two devices
    // fail on one point each: the first has a proper UPS descriptor under another vendor, the last
    // has the right vendor and usage but never closes its collection.
    const std::string notUps =
        Device("\"vendor\": \"0x051D\", \"product\": \"0x0003\", \"descriptor\": \"05 01 09 06 a1 01 c0\"");
    const std::string brokenDescriptor =
        Device("\"vendor\": \"0x051D\", \"product\": \"0x0002\", \"descriptor\": \"05 84 09 04 a1 01\"");
    HidMachine m({otherVendor, notUps, brokenDescriptor});
    ASSERT_TRUE(m.Loaded()) << m.Error();
    EXPECT_TRUE(m.Monitors<APC_UPS_BatteryHardwareMonitor>().empty());
    EXPECT_TRUE(m.Devices<CBattery>(DEVICE_BATTERY).empty());
    // The refused descriptor's device is no interface of the HID class.
    EXPECT_EQ(win32::HidInterfacePaths().size(), 2u);
}

// ---------------------------------------------------------------- ESA

std::string Esa(int product, const std::string& more = "") {
    // The five calibration words of feature 2 are little-endian: 84 03 is 900, followed by 700,
    // 520, 380 and 260. As in the other helpers, the additional fields must begin with a comma.
    return Device("\"vendor\": \"0x0955\", \"product\": " + std::to_string(product) +
                  ", \"product_string\": \"ESA PSU\", \"descriptor\": \"" + kEsaDescriptor +
                  "\", \"feature\": {\"0x02\": \"02 84 03 bc 02 08 02 7c 01 04 01\"}" + more);
}

// Input report 1: VIN0 121, CIN1 1050, VIN2 120, CIN3 500, TMPIN4 610,
// TMPIN5 455, duty 128, fan 1200.
const char kEsaInput[] = ", \"input\": {\"0x01\": \"01 79 00 1a 04 78 00 f4 01 62 02 c7 01 80 b0 04\"}";

TEST(HidEsa, SensorsFromTheDescriptor) {
    HidMachine m({Esa(10, kEsaInput)});
    ASSERT_TRUE(m.Loaded()) << m.Error();
    auto esa = m.Monitors<NVIDIA_ESA_HardwareMonitor>();
    ASSERT_EQ(esa.size(), 1u);
    NVIDIA_ESA_HardwareMonitor* e = esa[0];
    EXPECT_STREQ(e->GetName(), "ESA PSU");
    struct Row {
        const char* name;
        float value;
    };
    // Voltages count tenths and currents hundredths: 121 is 12.1 V and 1050 is 10.5 A, together
    // 127.05 W. Total adds the two powers, 127.05 + 60. TMPIN4 goes through the calibration: 610
    // lies halfway between 700 (25 degrees) and 520 (50 degrees), so 37.5. TMPIN5 maps 0-1000 onto
    // 0-100, so 455 is 45.5.
    const Row kRows[] = {
        // sensor   value
        {"VIN0", 12.1f},   {"CIN1", 10.5f},    {"VIN2", 12.0f},  {"CIN3", 5.0f},    {"POWIN1", 127.05f},
        {"POWIN3", 60.0f}, {"TMPIN4", 37.5f}, {"TMPIN5", 45.5f}, {"FAN_PWM_6", 50.0f}, {"FANIN7", 1200.0f},
        {"Total", 187.05f},
    };
    for (const Row& r : kRows) {
        CSensor* s = SensorNamed(e, r.name);
        ASSERT_NE(s, nullptr) << r.name;
        EXPECT_NEAR(s->GetValue(), r.value, 1e-3) << r.name;
    }
    // The total takes channel 255, well apart from the rails' own ordinals.
    EXPECT_EQ(SensorNamed(e, "Total")->code & SENSOR_CHANNEL_MASK, 255u);
    EXPECT_EQ(SensorNamed(e, "POWIN3")->code & SENSOR_CHANNEL_MASK, 2u);  // the rail's ordinal
    // Setting 75 percent sends the output report with 191 for the duty.
    EXPECT_EQ(e->SetControlValue(0, SENSOR_FAN_PWM, 75.0f), 1);
    // A copy of the reports sent so far. The refused calls below are checked against its size, so
    // they must not add to it.
    const auto sent = m.Machine().hid->Sent("hidraw0");
    ASSERT_FALSE(sent.empty());
    // The id byte and the one output field: 75 percent of 255 is 191.25, sent as 191.
    EXPECT_EQ(sent.back(), (std::vector<uint8_t>{0x01, 191}));
    EXPECT_EQ(e->outputData.at(0), 191);
    // Nothing to set: answered 0, nothing sent.
    EXPECT_EQ(e->SetControlValue(3, SENSOR_FAN_PWM, 75.0f), 0);
    EXPECT_EQ(e->SetControlValue(0, SENSOR_PUMP_PWM, 75.0f), 0);
    EXPECT_EQ(e->SetControlValue(0, SENSOR_FAN_PWM, 150.0f), 0);
    EXPECT_EQ(m.Machine().hid->Sent("hidraw0").size(), sent.size());
}

TEST(HidEsa, ProductsGiveTheirTypes) {
    HidMachine m({Esa(9), Esa(10), Esa(11), Esa(12)});
    ASSERT_TRUE(m.Loaded()) << m.Error();
    auto esa = m.Monitors<NVIDIA_ESA_HardwareMonitor>();
    // Product 12 gets no monitor, so four devices give three. The loop below indexes up to 2 and
    // needs this assertion first.
    ASSERT_EQ(esa.size(), 3u);
    const int kTypes[] = {MONITOR_HID_DEVICE, MONITOR_ESA_10, MONITOR_ESA_11};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(esa[i]->monitorType, kTypes[i]);
        // The pace is 3 whatever the type, although the base class alone would give these three
        // types 5, 2 and 5.
        EXPECT_EQ(esa[i]->updateDivider, 3);
        EXPECT_EQ(esa[i]->monitorId, -1);
    }
}

TEST(HidEsa, TemperatureCalibration) {
    ESATemperatureSensor t;
    CTemperatureSensor sensor(4);
    // The sensor is a local variable here, so the calibration object only borrows it.
    t.sensor = &sensor;
    t.points = new CTList<CTemperaturePoint>();
    // Raw values fall as the temperature rises, in steps of 25 degrees: 900 is 0 and 260 is 100.
    const int kRaw[] = {900, 700, 520, 380, 260};
    for (int i = 0; i < 5; ++i) {
        auto* p = new CTemperaturePoint();
        p->raw = kRaw[i];
        p->value = 25.0f * float(i);
        t.points->Add(p);
    }
    // The steps build on each other, since a refused reading leaves the value of the step before.
    // 750 gives (900 - 750) / 200 x 25 = 18.75. 250 lies beyond the last point, so 18.75 stays.
    // 768 would interpolate to 16.5, but it too leaves the value alone. 300 gives 75 + (380 - 300)
    // / 120 x 25 = 91.67.
    const struct {
        int a;
        float value;  // what the sensor shows afterwards
    } kSteps[] = {{610, 37.5f}, {750, 18.75f}, {250, 18.75f}, {768, 18.75f}, {300, 91.666664f}};
    for (const auto& s : kSteps) {
        t.SetRaw(s.a);
        EXPECT_NEAR(sensor.GetValue(), s.value, 1e-4) << s.a;
    }
    // Equal first readings give no direction; equal neighbours no interval.
    ESATemperatureSensor flat;
    CTemperatureSensor flatSensor(5);
    flat.sensor = &flatSensor;
    flat.points = new CTList<CTemperaturePoint>();
    // The first two points decide whether raw values rise or fall. As they are equal here, even
    // 400, which lies between 500 and 300, changes nothing.
    for (int raw : {500, 500, 300}) {
        auto* p = new CTemperaturePoint();
        p->raw = raw;
        flat.points->Add(p);
    }
    const float before = flatSensor.GetValue();
    flat.SetRaw(400);
    EXPECT_EQ(flatSensor.GetValue(), before);
    // Points at the far ends of int span more than int holds.
    ESATemperatureSensor wide;
    CTemperatureSensor wideSensor(7);
    wide.sensor = &wideSensor;
    wide.points = new CTList<CTemperaturePoint>();
    // The points are 4000000000 apart, more than a 32-bit int can hold, so the difference has to
    // be formed in a wider type. Zero is the midpoint and must give 50.
    const int kWide[] = {2000000000, -2000000000};
    for (int i = 0; i < 2; ++i) {
        auto* p = new CTemperaturePoint();
        p->raw = kWide[i];
        p->value = 100.0f * float(i);
        wide.points->Add(p);
    }
    wide.SetRaw(0);
    EXPECT_NEAR(wideSensor.GetValue(), 50.0f, 1e-4);
    // Without points: the ranges; an empty logical range maps nothing.
    ESATemperatureSensor ranged;
    CTemperatureSensor rangedSensor(6);
    ranged.sensor = &rangedSensor;
    // Without points the logical range is mapped linearly onto the physical one: 455 / 1000 x 100
    // = 45.5.
    ranged.logicalMin = 0, ranged.logicalMax = 1000, ranged.physicalMin = 0, ranged.physicalMax = 100;
    ranged.SetRaw(455);
    EXPECT_NEAR(rangedSensor.GetValue(), 45.5f, 1e-5);
    // Makes the logical range empty, so mapping would divide by zero. The reading is dropped and
    // the value of the step before stays.
    ranged.logicalMax = 0;
    ranged.SetRaw(700);
    EXPECT_NEAR(rangedSensor.GetValue(), 45.5f, 1e-5);
}

// ---------------------------------------------------------------- ODIN

std::string OdinDevice(const std::string& more = "") {
    // The additional fields follow the interrupt answers and must begin with a comma. The tests
    // use them to name a device or to make it fail.
    return Device("\"vendor\": \"0x1044\", \"product\": \"0x4001\", \"product_string\": \"ODIN GT 800W\", "
                  "\"descriptor\": \"" +
                  std::string(kOdinDescriptor) + "\", \"interrupt\": " + OdinAnswers() + more);
}

TEST(HidOdin, ReadingsOfTheSupply) {
    HidMachine m({OdinDevice()});
    ASSERT_TRUE(m.Loaded()) << m.Error();
    auto odin = m.Monitors<Gigabyte_ODIN_HardwareMonitor>();
    ASSERT_EQ(odin.size(), 1u);
    Gigabyte_ODIN_HardwareMonitor* o = odin[0];
    // The high half is 0x1458, not the USB vendor 0x1044 that the device reports; the low half is
    // the product number.
    EXPECT_EQ(o->monitorId, 0x14584001);
    EXPECT_EQ(o->updateDivider, 3);
    ASSERT_NE(o->space, nullptr);
    EXPECT_EQ(o->space->GetType(), REGSPACE_WIN32_HID);
    const struct {
        const char* name;
        uint32_t sensorClass;
        // Voltages scale with the answer byte: c2 is 194, and 194 / 128 x 3.3 is 5.0015625; ba is
        // 186, and 186 / 128 x 8.25 is 11.98828125. The current byte 19 is 25, and 25 / 6.25 is 4
        // A with the slope checked below. A rail's power is its current times its voltage.
        double value;
    } kRows[] = {
        // name     class               value
        {"+5V", SENSOR_VOLTAGE, 5.0015625},     {"+12V1", SENSOR_VOLTAGE, 11.98828125},
        {"-12V", SENSOR_VOLTAGE, -14.85},       {"+5VA", SENSOR_CURRENT, 4.0},
        {"+5VA", SENSOR_POWER, 4.0 * 5.0015625}, {"TS1", SENSOR_TEMPERATURE, 30.0},
        {"TS3", SENSOR_TEMPERATURE, 35.0},      {"PSU", SENSOR_FAN, 549.0},
    };
    // The lookup goes through the list of the class, because a name alone is ambiguous: "+5VA" is
    // both a current and a power.
    for (const auto& r : kRows) {
        CSensor* found = nullptr;
        CTListIterator<CSensor> it(o->GetSensorList(int(r.sensorClass)));
        for (CSensor* s = it.First(); s; s = it.Next())
            if (std::string(s->GetName()) == r.name) found = s;
        ASSERT_NE(found, nullptr) << r.name;
        EXPECT_NEAR(found->GetValue(), r.value, 1e-4) << r.name;
    }
    EXPECT_FLOAT_EQ(o->currentZero[0], 0.0f);
    EXPECT_FLOAT_EQ(o->currentSlope[5], 6.25f);
    // Absent probes and the System fan whose answer was 0 at Init.
    EXPECT_EQ(o->temperatures[2], nullptr);
    EXPECT_EQ(o->temperatures[4], nullptr);
    EXPECT_EQ(o->fans[1], nullptr);
    // The six rail powers are summed here by hand, as the seventh entry must be their total.
    double total = 0;
    for (int i = 0; i < 6; ++i) total += o->powers[i]->GetValue();
    EXPECT_NEAR(o->powers[6]->GetValue(), total, 1e-3);
    // The command reports: id 0, the command, four bytes of 1.
    const auto sent = m.Machine().hid->Sent("hidraw0");
    ASSERT_GE(sent.size(), 7u);
    // The report id and the 64 data bytes. The id is sent as 0 because this device's reports are
    // not numbered.
    EXPECT_EQ(sent[0].size(), 65u);
    EXPECT_EQ(std::vector<uint8_t>(sent[0].begin(), sent[0].begin() + 7),
              (std::vector<uint8_t>{0, 1, 1, 1, 1, 1, 0}));
    // The supply device owns every sensor.
    auto psus = m.Devices<CCompositeDevice>(DEVICE_POWER_SUPPLY);
    ASSERT_EQ(psus.size(), 1u);
    EXPECT_STREQ(psus[0]->GetName(), "Gigabyte ODIN");
    EXPECT_EQ(psus[0]->GetSensors()->GetCount(), o->sensors->GetCount());
}

TEST(HidOdin, ASilentSupplyCostsOneTimeOut) {
    // Built without a scan, so that the clock can be read right before Init and the test can look
    // at the register space itself.
    HidMachine m({OdinDevice(", \"no_answer\": true")}, "", false);
    ASSERT_TRUE(m.Loaded()) << m.Error();
    const std::vector<std::string> paths = win32::HidInterfacePaths();
    ASSERT_EQ(paths.size(), 1u);
    // Both lengths are 65: 64 data bytes and the id. The space goes to the root on the next line,
    // and the test does not delete it.
    auto* space = new WIN32_HID_RegisterSpace(paths[0].c_str(), 65, 65);
    ZARVOSDK::GetInstance()->GetRegisterSpaces()->Add(space);
    Gigabyte_ODIN_HardwareMonitor odin;
    odin.space = space;
    // Time is taken from the simulated machine's clock, so the bounds below do not depend on the
    // speed of the computer running the test.
    const uint64_t start = m.Machine().clock->NowNs();
    // The pass as a whole still answers 1 although no command got through. Only later passes,
    // which find the space already marked silent, answer 0.
    EXPECT_EQ(odin.Init(), 1);
    // The first command's write never ends and is cancelled; the supply is
    // then silent, and the other six commands are not tried.
    EXPECT_NEAR(double(m.Machine().clock->NowNs() - start) / 1e6, 2000.0, 5.0);
    EXPECT_TRUE(space->silent);
    EXPECT_EQ(odin.voltages[0], nullptr);
    EXPECT_EQ(odin.currents[0], nullptr);
    EXPECT_EQ(odin.fans[0], nullptr);
    EXPECT_NE(odin.powers[6], nullptr);  // "Total" is always made
    // Still the starting value, since the calibration commands were not sent; a supply that
    // answers gets 6.25 in this test file.
    EXPECT_FLOAT_EQ(odin.currentSlope[0], -1.0f);
    // The write was cancelled before the device took it, so it does not count as sent.
    EXPECT_TRUE(m.Machine().hid->Sent("hidraw0").empty());
    // Later passes cost nothing.
    const uint64_t later = m.Machine().clock->NowNs();
    // The silent mark belongs to the register space and outlasts the pass that set it, so these
    // calls return before any transfer is tried.
    EXPECT_EQ(odin.ReadSensors(), 0);
    EXPECT_EQ(odin.Init(), 0);
    EXPECT_LT(double(m.Machine().clock->NowNs() - later) / 1e6, 5.0);
}

// Two supplies, one that never takes a command and one whose answers were
// garbled into keys of commands nobody sends (every read runs out its
// time-out), beside an answering one: the scan and a run's worth of
// refreshes cost one time-out per silent supply, and the answering one
// keeps its readings.
TEST(HidOdin, SilentSuppliesCostOneTimeOutEachForTheWholeRun) {
    // None of the seven commands matches the keys 0x41 and 0x07. Writes therefore succeed and it
    // is the read that runs out, the other way for a supply to be silent.
    const std::string garbled = Device(
        "\"name\": \"hidraw1\", \"vendor\": \"0x1044\", \"product\": \"0x4001\", \"descriptor\": \"" +
        std::string(kOdinDescriptor) + "\", \"interrupt\": {\"0x41\": \"" + Odin("c2") + "\", \"0x07\": \"" +
        Odin("ff") + "\"}");
    HidMachine m({OdinDevice(", \"no_answer\": true, \"name\": \"hidraw0\""), garbled,
                  OdinDevice(", \"name\": \"hidraw2\"")},
                 "", false);
    ASSERT_TRUE(m.Loaded()) << m.Error();
    ZARVOSDK::GetInstance()->SetMainboard(new CMainboard("Board"));
    const uint64_t start = m.Machine().clock->NowNs();
    // The machine was built without a scan, so the test makes the interface itself, after reading
    // the clock, and also deletes it.
    auto* hw = new CHardwareMonitorInterface(0, 0, MONITOR_FLAG_REFRESH_CHIPS);
    hw->Init();
    // Thirty passes are ten times the update divider of 3, so the loop is long enough for unforced
    // updates to come round to reading.
    for (int pass = 0; pass < 30; ++pass) hw->Refresh();
    const double ms = double(m.Machine().clock->NowNs() - start) / 1e6;
    // Two silent supplies at 2000 ms each make the lower bound. The extra 100 ms has to cover
    // everything else, so even one more time-out would break the upper bound.
    EXPECT_GE(ms, 2 * 2000.0);
    EXPECT_LT(ms, 2 * 2000.0 + 100.0);
    std::vector<Gigabyte_ODIN_HardwareMonitor*> odin;
    CTListIterator<CHardwareMonitor> it(hw->monitors);
    for (CHardwareMonitor* mon = it.First(); mon; mon = it.Next())
        if (auto* o = dynamic_cast<Gigabyte_ODIN_HardwareMonitor*>(mon)) odin.push_back(o);
    ASSERT_EQ(odin.size(), 3u);
    int answering = 0;
    // Silent supplies keep their monitors but have no voltage sensors, so the first voltage
    // pointer tells them apart.
    for (Gigabyte_ODIN_HardwareMonitor* o : odin)
        if (o->voltages[0]) {
            ++answering;
            EXPECT_NEAR(o->voltages[0]->GetValue(), 5.0015625, 1e-4);
        }
    EXPECT_EQ(answering, 1);
    // The garbled supply was sent its first command only.
    EXPECT_EQ(m.Machine().hid->Sent("hidraw1").size(), 1u);
    delete hw;
}

TEST(HidOdin, ShortAnswersAreNoAnswers) {
    HidMachine m({OdinDevice(", \"short_answer\": true")});
    ASSERT_TRUE(m.Loaded()) << m.Error();
    auto odin = m.Monitors<Gigabyte_ODIN_HardwareMonitor>();
    // The device is still recognised, as that depends on its descriptor and ids; only the sensors,
    // which need complete answers, are not made.
    ASSERT_EQ(odin.size(), 1u);
    EXPECT_EQ(odin[0]->voltages[0], nullptr);
    EXPECT_EQ(odin[0]->temperatures[0], nullptr);
}

TEST(HidOdin, AHeldMutexEndsThePass) {
    HidMachine m({OdinDevice()}, "", false);
    ASSERT_TRUE(m.Loaded()) << m.Error();
    auto* space = new WIN32_HID_RegisterSpace(win32::HidInterfacePaths().at(0).c_str(), 65, 65);
    ZARVOSDK::GetInstance()->GetRegisterSpaces()->Add(space);
    Gigabyte_ODIN_HardwareMonitor odin;
    odin.space = space;
    // A Windows mutex can be taken again by the thread that owns it, so something other than this
    // thread has to hold it to keep Init out.
    testsupport::ThreadHolder hold("Global\\Access_Gigabyte_ODIN");
    ASSERT_TRUE(hold.holding);
    // Init gives up before anything is sent, so no sensor is made.
    EXPECT_EQ(odin.Init(), 0);
    EXPECT_EQ(odin.voltages[0], nullptr);
    EXPECT_TRUE(m.Machine().hid->Sent("hidraw0").empty());
    ASSERT_TRUE(hold.Release());
    // A held mutex is not remembered the way silence is: once it is free, the same monitor on the
    // same space starts up in full.
    EXPECT_EQ(odin.Init(), 1);
    EXPECT_NE(odin.voltages[0], nullptr);
    // Without a space nothing is tried.
    Gigabyte_ODIN_HardwareMonitor bare;
    EXPECT_EQ(bare.Init(), 0);
    EXPECT_EQ(bare.ReadSensors(), 0);
}

TEST(HidLayer, OverlappedTransfersOfASilentAndAnAnsweringDevice) {
    HidMachine m({OdinDevice(), OdinDevice(", \"no_answer\": true, \"name\": \"hidraw1\"")}, "", false);
    ASSERT_TRUE(m.Loaded()) << m.Error();
    const std::vector<std::string> paths = win32::HidInterfacePaths();
    ASSERT_EQ(paths.size(), 2u);
    // A manual-reset event, not signalled at first. Both devices' transfers share it, which works
    // because they run one after the other.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The report id 0, the command and four bytes of 1; the initializer leaves the rest zero.
    uint8_t command[65] = {0, ODIN_PSU_TEMPERATURE, 1, 1, 1, 1};
    uint8_t answer[65] = {};
    DWORD done = 0;

    HANDLE answering = CreateFileA(paths[0].c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(answering, INVALID_HANDLE_VALUE);
    OVERLAPPED ov;
    ov.hEvent = event;
    // This device answers at once, so both calls finish directly and return TRUE instead of
    // leaving the transfer pending.
    EXPECT_TRUE(WriteFile(answering, command, sizeof command, &done, &ov));
    EXPECT_TRUE(ReadFile(answering, answer, sizeof answer, &done, &ov));
    EXPECT_EQ(done, 65u);
    EXPECT_EQ(answer[0], 0);     // the id the kernel leaves out of an unnumbered report
    EXPECT_EQ(answer[1], 0x28);  // d1 of command 5
    // A buffer shorter than the report is refused.
    EXPECT_FALSE(ReadFile(answering, answer, 64, &done, &ov));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
    CloseHandle(answering);

    HANDLE silent = CreateFileA(paths[1].c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(silent, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteFile(silent, command, sizeof command, &done, &ov));  // opened for reading only
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // A pending transfer is reported as a failure with ERROR_IO_PENDING. From here until it ends,
    // the buffer, the OVERLAPPED and the event are in use and must stay alive.
    EXPECT_FALSE(ReadFile(silent, answer, sizeof answer, &done, &ov));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    // With the last argument FALSE the call does not wait, so it only reports that the read is
    // still running.
    EXPECT_FALSE(GetOverlappedResult(silent, &ov, &done, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
    const uint64_t start = m.Machine().clock->NowNs();
    // Runs out because nothing arrives. The wait advances the simulated clock by its full 500 ms.
    EXPECT_EQ(WaitForSingleObject(event, 500), DWORD(WAIT_TIMEOUT));
    EXPECT_NEAR(double(m.Machine().clock->NowNs() - start) / 1e6, 500.0, 1.0);
    // Cancelling ends the read and signals its event, so a wait of 0 ms succeeds. The result is
    // then ERROR_OPERATION_ABORTED, which tells a cancelled transfer from a finished one.
    EXPECT_TRUE(CancelIo(silent));
    EXPECT_EQ(WaitForSingleObject(event, 0), DWORD(WAIT_OBJECT_0));
    EXPECT_FALSE(GetOverlappedResult(silent, &ov, &done, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
    CloseHandle(silent);
    CloseHandle(event);
}

TEST(HidLayer, StringsAndShortFeatureAnswers) {
    // Two devices with the same descriptor: the first answers in full, the second cuts its answers
    // short.
    HidMachine m({Ups("00"), Device("\"vendor\": \"0x051D\", \"product\": \"0x0002\", \"short_answer\": true, "
                                    "\"descriptor\": \"" + UpsDescriptor("00") +
                                    "\", \"feature\": {\"0x01\": \"01 50 05 d7 0b 1b\"}")},
                 "", false);
    ASSERT_TRUE(m.Loaded()) << m.Error();
    const std::vector<std::string> paths = win32::HidInterfacePaths();
    ASSERT_EQ(paths.size(), 2u);
    // Opened with no access rights, which is enough for the string and feature queries below.
    HANDLE ups = CreateFileA(paths[0].c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(ups, INVALID_HANDLE_VALUE);
    // "Back-UPS ES 700" is 15 characters: a 30-byte buffer holds them
    // without the terminator, a 10-byte one the first five.
    uint8_t wide[32];
    // The fill value shows how far a call wrote: the byte right behind the given length must still
    // be 0xEE.
    std::memset(wide, 0xEE, sizeof wide);
    ASSERT_TRUE(HidD_GetProductString(ups, wide, 30));
    // Characters take two bytes each, so the fifteenth and last one starts at byte 28.
    EXPECT_EQ(wide[28], '0');
    EXPECT_EQ(wide[30], 0xEE);
    std::memset(wide, 0xEE, sizeof wide);
    ASSERT_TRUE(HidD_GetProductString(ups, wide, 10));
    // The fifth character, the hyphen of "Back-", starts at byte 8 and is the last one that fits
    // into 10 bytes.
    EXPECT_EQ(wide[8], '-');
    EXPECT_EQ(wide[10], 0xEE);
    EXPECT_FALSE(HidD_GetManufacturerString(ups, wide, sizeof wide));  // the profile gives none
    // The first byte names the wanted report on the way in. Six bytes are the id and the five data
    // bytes of feature 1; 0x50 is the low byte of the voltage.
    uint8_t report[6] = {1};
    EXPECT_TRUE(HidD_GetFeature(ups, report, sizeof report));
    EXPECT_EQ(report[1], 0x50);
    report[0] = 9;  // no such report
    EXPECT_FALSE(HidD_GetFeature(ups, report, sizeof report));
    CloseHandle(ups);
    HANDLE cut = CreateFileA(paths[1].c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // Sets the id again, because the failed request above left 9 in the buffer's first byte.
    report[0] = 1;
    EXPECT_FALSE(HidD_GetFeature(cut, report, sizeof report));  // three of six bytes: no answer
    CloseHandle(cut);
}

TEST(HidRegisterSpace, ClosingTwiceClosesOnce) {
    HidMachine m({OdinDevice()}, "", false);
    ASSERT_TRUE(m.Loaded()) << m.Error();
    // A local object that is not handed to the root's list, since the test destroys it itself.
    WIN32_HID_RegisterSpace space(win32::HidInterfacePaths().at(0).c_str(), 65, 65);
    EXPECT_EQ(space.Open(), 1);
    EXPECT_NE(space.readHandle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(space.Close(), 1);
    // Close puts the handle back to the invalid value. The second Close sees that, has nothing to
    // close and still answers 1.
    EXPECT_EQ(space.readHandle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(space.Close(), 1);
    uint8_t report[65] = {};
    EXPECT_EQ(space.ReadReport(report), 0);
    // A path that names no device leaves both handles closed.
    WIN32_HID_RegisterSpace gone("\\\\?\\hid#vid_1044&pid_4001#hidraw9#{4d1e55b2-f16f-11cf-88cb-001111000030}", 65, 65);
    // Open answers 1 even though no device was found, so its result does not prove that the
    // handles are usable. The failure shows at the first transfer, which returns 0.
    EXPECT_EQ(gone.Open(), 1);
    EXPECT_EQ(gone.WriteReport(report), 0);
}

}  // namespace
