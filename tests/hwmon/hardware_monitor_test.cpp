// The monitor base: label tables, the shared conversions, the update pace,
// the register helpers and the sensor lists.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sdk/core/device.h"
#include "sdk/core/regspace.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hardware_monitor.h"

namespace {

// Tests the monitor base class against a stub chip. A test puts raw counts, and at times a
// pre-scaled input, straight into sensors, points the monitor at label tables, runs
// ApplyLabelTables or ConvertRawValues, and checks the resulting lists and values. Other tests
// drive Update to see which calls reach the chip, and the register helpers through a fake register
// space held in an array. Registered sensors also land in the process-wide root object, so the
// fixture deletes the root around every test, and the table-driven loops delete it between rows.
constexpr uint32_t Role(uint32_t r) { return r << SENSOR_ROLE_SHIFT; }

// Deletes the root on both sides of a test: before, so that nothing left behind is counted, and
// after, so that nothing is handed on. The check for exactly four sensors in the root depends on
// this.
class MonitorBase : public ::testing::Test {
protected:
    void SetUp() override { ZARVOSDK::DeleteInstance(); }
    void TearDown() override { ZARVOSDK::DeleteInstance(); }
};

// A monitor whose "chip" is what the test put into its sensors; counts reads.
class StubMonitor : public CHardwareMonitor {
public:
    // The default type matters to the pace test: a mainboard monitor gets an update divider of 3.
    explicit StubMonitor(int type = MONITOR_MAINBOARD) : CHardwareMonitor(type, 0x1234) {}
    int ReadSensors() override {
        ++reads;
        return 1;
    }
    // An input of -1 stands for "no pre-scaled reading", which makes voltage conversion fall back
    // to the raw count. The returned pointer is for inspection; tests do not delete sensors added
    // this way.
    template <class T>
    T* Add(int channel, int raw, float input = -1.0f) {
        auto* s = new T(channel);
        s->raw = raw;
        s->input = input;
        RegisterSensor(s);
        return s;
    }
    int reads = 0;
};

// Flattens a list into pointers, keeping order and duplicates, so one comparison checks
// membership, order and repeated entries together.
std::vector<CSensor*> Items(CTList<CSensor>* list) {
    std::vector<CSensor*> out;
    CTListIterator<CSensor> it(list);
    for (CSensor* s = it.First(); s; s = it.Next()) out.push_back(s);
    return out;
}

TEST_F(MonitorBase, WithoutTablesEveryVoltageIsItsReading) {
    StubMonitor m;
    CSensor* a = m.Add<CVoltageSensor>(0, 100, 1.25f);
    CSensor* b = m.Add<CVoltageSensor>(1, 200);          // no pre-scaled reading: the raw count
    // An input of 0 counts as no reading, just as -1 does, so raw is used: -2 as an unsigned
    // 32-bit number is 4294967294.
    CSensor* c = m.Add<CVoltageSensor>(2, -2, 0.0f);      // raw taken unsigned
    m.Add<CTemperatureSensor>(0, 40);
    m.ConvertRawValues();
    EXPECT_EQ(Items(m.GetSensorList(SENSOR_VOLTAGE)), (std::vector<CSensor*>{a, b, c}));
    EXPECT_FLOAT_EQ(a->GetValue(), 1.25f);
    EXPECT_FLOAT_EQ(b->GetValue(), 200.0f);
    EXPECT_FLOAT_EQ(c->GetValue(), 4294967294.0f);
    // Temperatures without a table are the chip class's business.
    EXPECT_FLOAT_EQ(m.GetSensor(SENSOR_TEMPERATURE, 0)->GetValue(), SENSOR_VALUE_NONE);
    // The three voltages and the temperature: registering a sensor with the monitor also enters it
    // in the root's list.
    EXPECT_EQ(ZARVOSDK::GetInstance()->GetSensors()->GetCount(), 4);
}

TEST_F(MonitorBase, VoltageTableExposesItsChannelsInTableOrder) {
    // Each code packs class, channel and role. The table order differs from the channel order on
    // purpose, channel 9 has no sensor, and SENSOR_CODE_END stops the walk.
    static const VoltageLabelEntry kTable[] = {
        {"+12V", SENSOR_VOLTAGE | 4 | Role(4), VOLTAGE_MODE_RESISTORS, 30, 10},
        {"CPU VCORE", SENSOR_VOLTAGE | 0 | Role(1), VOLTAGE_MODE_LINEAR, 1, 0.08f},
        {"+3.3V", SENSOR_VOLTAGE | 2 | Role(2), -1, 0, 0},
        {"absent", SENSOR_VOLTAGE | 9, VOLTAGE_MODE_DIVIDER, 1, 1},
        {nullptr, SENSOR_CODE_END, 0, 0, 0},
    };
    StubMonitor m;
    std::vector<CSensor*> pins;
    // Channel n reads 1.0 + n volts, so each pin can be told apart. Channel 4 gives 5.0, and 5.0 x
    // (30 + 10) / 10 is the 20.0 expected below.
    for (int ch = 0; ch < 7; ++ch) pins.push_back(m.Add<CVoltageSensor>(ch, 0, 1.0f + ch));
    m.voltageLabels = kTable;
    m.ApplyLabelTables();
    m.ConvertRawValues();
    // Channels 1, 3, 5 and 6 have no table entry and drop out of the visible list; the entry for
    // the missing channel 9 adds nothing.
    EXPECT_EQ(Items(m.GetSensorList(SENSOR_VOLTAGE)), (std::vector<CSensor*>{pins[4], pins[0], pins[2]}));
    EXPECT_STREQ(pins[4]->GetName(), "+12V");
    EXPECT_EQ(pins[4]->GetCode(), SENSOR_VOLTAGE | 4 | Role(4));
    EXPECT_FLOAT_EQ(pins[4]->GetValue(), 20.0f);  // four times the pin
    EXPECT_FLOAT_EQ(pins[0]->GetValue(), 1.08f);
    EXPECT_FLOAT_EQ(pins[2]->GetValue(), SENSOR_VALUE_NONE);  // unknown mode: left alone
    // The hidden channels are still the monitor's.
    EXPECT_EQ(m.voltageSensors->GetCount(), 7);
    EXPECT_EQ(m.sensors->GetCount(), 7);
}

TEST_F(MonitorBase, SameChannelTwiceEndsWithTheLaterEntry) {
    // Both entries name channel 1. Each one adds the sensor to the list and overwrites its name
    // and code, so the list shows it twice while the sensor carries the second label.
    static const SensorLabelEntry kTable[] = {
        {"CPU", SENSOR_TEMPERATURE | 1 | Role(1), -1},
        {"System", SENSOR_TEMPERATURE | 1 | Role(2), -1},
        {nullptr, SENSOR_CODE_END, -1},
    };
    StubMonitor m;
    CSensor* t = m.Add<CTemperatureSensor>(1, 40);
    m.temperatureLabels = kTable;
    m.ApplyLabelTables();
    EXPECT_EQ(Items(m.GetSensorList(SENSOR_TEMPERATURE)), (std::vector<CSensor*>{t, t}));
    EXPECT_STREQ(t->GetName(), "System");
    EXPECT_EQ(t->GetCode(), SENSOR_TEMPERATURE | 1 | Role(2));
}

TEST_F(MonitorBase, ATableWithoutItsSensorsHidesTheClass) {
    static const SensorLabelEntry kTable[] = {{"Fan", SENSOR_FAN | 5, FAN_MODE_RPM}, {nullptr, SENSOR_CODE_END, -1}};
    StubMonitor m;
    m.Add<CFanSensor>(0, 900);
    m.fanLabels = kTable;
    m.ApplyLabelTables();
    // A table that matches nothing leaves an empty list, not a null one. Null is the answer for a
    // class whose list was never created.
    ASSERT_NE(m.GetSensorList(SENSOR_FAN), nullptr);
    EXPECT_EQ(m.GetSensorList(SENSOR_FAN)->GetCount(), 0);
    m.fanLabels = nullptr;
    // Dropping the table brings the fan back, which works only because the first run hid the
    // sensor from the visible list without removing it from the monitor.
    m.ApplyLabelTables();  // each run starts afresh
    EXPECT_EQ(m.GetSensorList(SENSOR_FAN)->GetCount(), 1);
}

TEST_F(MonitorBase, VoltageModes) {
    struct Case {
        const char* what;
        int mode;
        float p1, p2, x, expected;
    };
    // The negative-rail rows follow the resistor network of the classic
    // monitor-chip datasheets: -12 V through 232k and 56k against 3.6 V is
    // 5.1429 x - 14.914.
    const Case kCases[] = {
        // what                    mode p1     p2   x      expected
        {"resistors 68k/100k", 2, 68, 100, 3.0f, 5.04f},
        {"+12V four times", 2, 30, 10, 3.0f, 12.0f},
        {"-12V minus four times", 1, -240, 60, 3.0f, -12.0f},
        {"negative rail at 0 V", 3, 232, 56, 0.0f, -14.914f},
        {"negative rail at 0.7 V", 3, 232, 56, 0.7f, 5.1429f * 0.7f - 14.914f},
        {"negative rail at 3.6 V", 3, 232, 56, 3.6f, 5.1429f * 3.6f - 14.914f},
        {"core plus 0.08 V", 4, 1, 0.08f, 1.2f, 1.28f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Declared before the monitor, and so destroyed after it: the monitor keeps only a pointer
        // to the table.
        const VoltageLabelEntry table[] = {{"V", SENSOR_VOLTAGE | 3, c.mode, c.p1, c.p2},
                                           {nullptr, SENSOR_CODE_END, 0, 0, 0}};
        StubMonitor m;
        CSensor* s = m.Add<CVoltageSensor>(3, 0, c.x);
        if (c.x == 0.0f) s->raw = 0;  // a zero pre-scaled reading falls back to the raw count
        m.voltageLabels = table;
        // Conversion looks up the mode in the table itself; ApplyLabelTables has not run here.
        // Mode 1 scales by p1 / p2, mode 2 by (p1 + p2) / p2, mode 4 gives x p1 + p2. Mode 3 uses
        // the reference of 3.6 V: with 232 / 56 = 4.1429, a pin at 0 V gives -3.6 x 4.1429 =
        // -14.914.
        m.ConvertRawValues();
        // The tolerance covers the rounded constants 5.1429 and 14.914 in the expected values.
        EXPECT_NEAR(s->GetValue(), c.expected, 2e-3);
        // Gives the next row an empty root. The sensor is not read after this point.
        ZARVOSDK::DeleteInstance();
    }
}

TEST_F(MonitorBase, TemperatureModes) {
    struct Case {
        int mode, raw;
        float offset, expected;
    };
    // Mode 1 is a signed byte, except that 128 stays positive: 200 gives 200 - 256 = -56, and 255
    // with offset 5 gives -1 + 5 = 4. Mode 2 is a signed 9-bit count of half degrees: 0x1FF is -1,
    // so -0.5. Modes 3 and 4 keep the low seven bits, 0xC5 & 0x7F = 69; mode 3 adds the offset and
    // mode 4 ignores it.
    const Case kCases[] = {
        // mode raw    offset expected
        {1, 200, 0, -56},
        {1, 128, 0, 128},
        {1, 127, 0, 127},
        {1, 255, 5, 4},
        {2, 0x0FF, 0, 127.5f},
        {2, 0x1FF, 0, -0.5f},
        {2, 0x100, 0, -128},
        {3, 0xC5, 0, 69},
        {3, 0xC5, 10, 79},
        {4, 0xC5, 10, 69},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " raw " << c.raw << " offset " << c.offset);
        const SensorLabelEntry table[] = {{"T", SENSOR_TEMPERATURE | 0, c.mode}, {nullptr, SENSOR_CODE_END, -1}};
        StubMonitor m;
        auto* t = m.Add<CTemperatureSensor>(0, c.raw);
        t->offset = c.offset;
        m.temperatureLabels = table;
        m.ConvertRawValues();
        EXPECT_FLOAT_EQ(t->GetValue(), c.expected);
        ZARVOSDK::DeleteInstance();
    }
}

TEST_F(MonitorBase, UnreadTemperatureKeepsItsValue) {
    static const SensorLabelEntry kTable[] = {{"T", SENSOR_TEMPERATURE | 0, 1}, {nullptr, SENSOR_CODE_END, -1}};
    StubMonitor m;
    auto* t = m.Add<CTemperatureSensor>(0, 45);
    m.temperatureLabels = kTable;
    m.ConvertRawValues();
    // A raw value of -1 marks a sensor that was not read in this pass. Conversion skips it, so the
    // last good temperature stays.
    t->raw = -1;
    m.ConvertRawValues();
    EXPECT_FLOAT_EQ(t->GetValue(), 45.0f);
}

TEST_F(MonitorBase, FanModes) {
    static const SensorLabelEntry kTable[] = {
        {"F0", SENSOR_FAN | 0, FAN_MODE_COUNT},
        {"F1", SENSOR_FAN | 1, FAN_MODE_COUNT},
        {"F2", SENSOR_FAN | 2, FAN_MODE_RPM},
        {nullptr, SENSOR_CODE_END, -1},
    };
    StubMonitor m;
    CSensor* stopped = m.Add<CFanSensor>(0, 0);
    CSensor* counted = m.Add<CFanSensor>(1, 675);
    CSensor* rpm = m.Add<CFanSensor>(2, 2400);
    m.fanLabels = kTable;
    // In count mode the speed falls as the product of count and divisor grows: 675 x 2 = 1350
    // gives 1350000 / 1350 = 1000. A count of 0 must give 0 instead of dividing by zero, and RPM
    // mode passes the raw number through.
    m.ConvertRawValues();
    EXPECT_FLOAT_EQ(stopped->GetValue(), 0.0f);
    EXPECT_FLOAT_EQ(counted->GetValue(), 1000.0f);  // divisor 2
    EXPECT_FLOAT_EQ(rpm->GetValue(), 2400.0f);
    // A count whose product with the divisor wraps to 0 reads as stopped,
    // not as an infinite speed.
    EXPECT_FLOAT_EQ(m.FanRpm(0x40000000, 4), 0.0f);
}

TEST_F(MonitorBase, UpdatePace) {
    StubMonitor m;
    // The call numbers expected below hold only for a divider of 3.
    ASSERT_EQ(m.updateDivider, 3);
    std::vector<int> readAt;
    for (int call = 1; call <= 9; ++call) {
        // Taken before the unforced call and compared right after it, so the forced read further
        // down is not logged in readAt.
        const int before = m.reads;
        m.Update(0);
        if (m.reads != before) readAt.push_back(call);
        if (call == 4) {
            const int r = m.reads;
            EXPECT_EQ(m.Update(1), 1);  // forced: reads now, the count goes on
            EXPECT_EQ(m.reads, r + 1);
        }
    }
    // The forced read at call 4 leaves the count alone. Had it restarted the count, the next
    // reading would have come at call 7 instead of 6.
    EXPECT_EQ(readAt, (std::vector<int>{3, 6, 9}));
    // A divider of zero or below switches unforced readings off altogether, and Update then
    // answers 0.
    for (int divider : {0, -1}) {
        StubMonitor never;
        never.updateDivider = divider;
        for (int i = 0; i < 10; ++i) EXPECT_EQ(never.Update(0), 0);
        EXPECT_EQ(never.reads, 0);
    }
}

TEST_F(MonitorBase, DividerAndNameByMonitorType) {
    struct Case {
        int type, divider;
    };
    // These are the base class's defaults by type. Derived monitors may replace them: the UPS
    // monitor in hid_monitors_test.cpp uses 2 and the ESA monitor 3.
    const Case kCases[] = {
        {MONITOR_MAINBOARD, 3}, {MONITOR_BATTERY, 3}, {MONITOR_HID_DEVICE, 5}, {MONITOR_ESA_11, 5},
        {MONITOR_DISPLAY, 1},   {MONITOR_ACPI, 2},    {MONITOR_ESA_10, 2},     {MONITOR_MEMORY, 2},
    };
    for (const Case& c : kCases) {
        CHardwareMonitor m(c.type, 0x5CA300C1);
        EXPECT_EQ(m.updateDivider, c.divider) << "type " << c.type;
        EXPECT_STREQ(m.GetName(), "Hardware monitor ID=0x5CA300C1");
        EXPECT_EQ(m.boardKey, -1);
        EXPECT_FLOAT_EQ(m.negativeRailReference, 3.6f);
    }
}

TEST_F(MonitorBase, OwnerOnlyWhenComposite) {
    CDevice plain(DEVICE_PCI);
    CMainboard board("Board");
    StubMonitor m;
    // A device that is not composite has no place for sensors, so it is ignored and the owner
    // stays null.
    m.SetOwner(&plain);
    EXPECT_EQ(m.owner, nullptr);
    CSensor* first = m.Add<CVoltageSensor>(0, 1);
    m.SetOwner(&board);
    EXPECT_EQ(m.owner, &board);
    CSensor* second = m.Add<CVoltageSensor>(1, 1);
    // Setting an owner does not hand over sensors that were registered earlier. A monitor has to
    // get its owner before its sensors if the owner is to hold them all.
    EXPECT_EQ(Items(board.GetSensors()), (std::vector<CSensor*>{second}));
    EXPECT_EQ(first->GetIndex(), 0);
    EXPECT_EQ(second->GetIndex(), 1);
}

TEST_F(MonitorBase, ClassesWithoutAListAreOnlyAmongAllSensors) {
    StubMonitor m;
    CSensor* load = m.Add<CUtilizationSensor>(0, 10);
    CSensor* level = m.Add<CLevelSensor>(0, 10);
    // Utilization has no list of its own, so the answer is null although such a sensor exists. The
    // class -1 asks for all sensors, in the order they were added.
    EXPECT_EQ(m.GetSensorList(SENSOR_UTILIZATION), nullptr);
    EXPECT_EQ(m.GetSensorList(SENSOR_CURRENT), nullptr);  // never created
    EXPECT_EQ(Items(m.GetSensorList(-1)), (std::vector<CSensor*>{load, level}));
    EXPECT_EQ(m.GetSensor(SENSOR_LEVEL, 0), level);
    EXPECT_EQ(m.GetSensor(SENSOR_LEVEL, 1), nullptr);
    EXPECT_EQ(m.FindSensor(SENSOR_LEVEL | Role(3)), level);  // roles do not take part
}

// A register file of 256 bytes that can be made to fail; records how each
// request arrived.
class FakeSpace : public CRegisterSpace {
public:
    // Without an access mutex, Lock depends only on a space being set.
    FakeSpace() : CRegisterSpace(nullptr, REGSPACE_LPC, ACCESS_MUTEX_NONE, 0) {}
    int Process(CIORequest* r) override {
        calls.push_back(r->index);
        if (fail) return 0;
        // Words are little-endian, with the high byte taken from the next register: 0x5A at 0x40
        // and 0xA5 at 0x41 read as 0xA55A.
        if (r->code == REQUEST_READ_BYTE) r->value = regs[r->index & 0xFF];
        else if (r->code == REQUEST_READ_WORD) r->value = regs[r->index & 0xFF] | regs[(r->index + 1) & 0xFF] << 8;
        else if (r->code == REQUEST_WRITE_BYTE) regs[r->index & 0xFF] = uint8_t(r->value);
        else return 0;
        return 1;
    }
    uint8_t regs[256] = {};
    bool fail = false;
    std::vector<int> calls;
};

TEST_F(MonitorBase, RegisterHelpers) {
    StubMonitor m;
    uint8_t b = 0x12;
    uint16_t w = 0x1234;
    EXPECT_EQ(m.ReadByte(0x40, &b), 0);  // no space: output untouched
    EXPECT_EQ(b, 0x12);
    EXPECT_EQ(m.Lock(), 0);

    FakeSpace space;
    m.space = &space;
    EXPECT_EQ(m.ReadByte(0x40, &b), 0);  // no request either
    // The helpers need both a space and a request object. With either one missing they answer 0
    // and leave the output alone.
    m.request = new CLPCRequest();
    space.regs[0x40] = 0x5A;
    space.regs[0x41] = 0xA5;
    EXPECT_EQ(m.ReadByte(0x140, &b), 1);  // register number modulo 256
    EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(m.ReadWord(0x40, &w), 1);
    EXPECT_EQ(w, 0xA55A);
    EXPECT_EQ(m.WriteByte(0x41, 0x77), 1);
    EXPECT_EQ(space.regs[0x41], 0x77);
    // The unlocked helpers belong between Lock and Unlock, so that several accesses share one
    // hold.
    ASSERT_EQ(m.Lock(), 1);
    EXPECT_EQ(m.WriteByteUnlocked(0x42, 0x99), 1);
    EXPECT_EQ(m.ReadByteUnlocked(0x42, &b), 1);
    m.Unlock();
    EXPECT_EQ(b, 0x99);

    space.fail = true;
    EXPECT_EQ(m.ReadByte(0x40, &b), 0);
    EXPECT_EQ(b, 0xFF);  // a failed read reads as all ones
    EXPECT_EQ(m.ReadWord(0x40, &w), 0);
    EXPECT_EQ(w, 0xFFFF);
    EXPECT_EQ(m.ReadByteUnlocked(0x40, &b), 0);
    EXPECT_EQ(b, 0xFF);
    // The space is declared after the monitor and so is destroyed first; without this the monitor
    // would outlive the space it points to.
    m.space = nullptr;  // the root owns spaces; this one is the test's
}

// Reporting walks the lists in a fixed order; a sensor that records its
// turn shows it.
class TurnSensor : public CLevelSensor {
public:
    TurnSensor(int channel, uint32_t cls, std::vector<uint32_t>* log) : CLevelSensor(channel), log(log) {
        // Set after the base constructor has run, so that one sensor type can pose as any class.
        // Dump logs this code and ignores the writer, which is why the report can run with a null
        // one.
        code = cls | uint32_t(channel);
    }
    void Dump(CDiagnosticWriter*) override { log->push_back(code); }
    std::vector<uint32_t>* log;
};

TEST_F(MonitorBase, ReportSensorsOrder) {
    std::vector<uint32_t> log;
    StubMonitor m;
    // The order here differs from the expected one, so a walk in order of adding would fail. Nine
    // classes go in and eight come out: utilization is not reported.
    const uint32_t added[] = {SENSOR_NOISE, SENSOR_FAN, SENSOR_LEVEL, SENSOR_VOLTAGE, SENSOR_UTILIZATION,
                              SENSOR_TEMPERATURE, SENSOR_POWER, SENSOR_CAPACITY, SENSOR_CURRENT};
    for (uint32_t cls : added) m.AddSensor(new TurnSensor(0, cls, &log));
    m.ReportSensors(nullptr);
    EXPECT_EQ(log, (std::vector<uint32_t>{SENSOR_VOLTAGE, SENSOR_CURRENT, SENSOR_CAPACITY, SENSOR_POWER,
                                          SENSOR_TEMPERATURE, SENSOR_FAN, SENSOR_LEVEL, SENSOR_NOISE}));
    CTListIterator<CSensor> it(m.sensors);
    // These sensors came in through AddSensor, and the test frees them itself.
    for (CSensor* s = it.First(); s; s = it.Next()) delete s;
}

}  // namespace
