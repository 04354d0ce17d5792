// System batteries on simulated machines: the kernel's uevent texts of
// power_supply/NAME, through the battery class device interfaces and I/O
// controls, into CBattery devices and their sensors.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/battery.h"
#include "platform/win32/storage.h"
#include "platform/win32/windows.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/support/sim_machine.h"

namespace {

// What public reports show of laptop batteries, one gauge each.
const char kEnergyGauge[] =
    "POWER_SUPPLY_NAME=BAT0\n"
    "POWER_SUPPLY_TYPE=Battery\n"
    "POWER_SUPPLY_STATUS=Discharging\n"
    "POWER_SUPPLY_PRESENT=1\n"
    "POWER_SUPPLY_TECHNOLOGY=Li-ion\n"
    "POWER_SUPPLY_CYCLE_COUNT=312\n"
    "POWER_SUPPLY_VOLTAGE_MIN_DESIGN=11400000\n"
    "POWER_SUPPLY_VOLTAGE_NOW=12450000\n"
    "POWER_SUPPLY_POWER_NOW=9870000\n"
    "POWER_SUPPLY_ENERGY_FULL_DESIGN=50000000\n"
    "POWER_SUPPLY_ENERGY_FULL=42000000\n"
    "POWER_SUPPLY_ENERGY_NOW=21000000\n"
    "POWER_SUPPLY_CAPACITY=50\n"
    "POWER_SUPPLY_CAPACITY_LEVEL=Normal\n"
    "POWER_SUPPLY_MODEL_NAME=45N1001\n"
    "POWER_SUPPLY_MANUFACTURER=SANYO\n"
    "POWER_SUPPLY_SERIAL_NUMBER=12345\n";

// Counts charge in µAh where kEnergyGauge counts energy in µWh, so its capacities need a voltage
// to become mWh. The readings test expects VOLTAGE_MIN_DESIGN (11.1 V) to be used for that and not
// VOLTAGE_NOW (12.3 V). The cycle count of 0 and the Li-poly technology are there to give no cycle
// sensor and an empty chemistry.
const char kChargeGauge[] =
    "POWER_SUPPLY_NAME=BAT1\n"
    "POWER_SUPPLY_TYPE=Battery\n"
    "POWER_SUPPLY_STATUS=Charging\n"
    "POWER_SUPPLY_PRESENT=1\n"
    "POWER_SUPPLY_TECHNOLOGY=Li-poly\n"
    "POWER_SUPPLY_CYCLE_COUNT=0\n"
    "POWER_SUPPLY_VOLTAGE_MIN_DESIGN=11100000\n"
    "POWER_SUPPLY_VOLTAGE_NOW=12300000\n"
    "POWER_SUPPLY_CURRENT_NOW=1500000\n"
    "POWER_SUPPLY_CHARGE_FULL_DESIGN=4400000\n"
    "POWER_SUPPLY_CHARGE_FULL=3900000\n"
    "POWER_SUPPLY_CHARGE_NOW=1950000\n"
    "POWER_SUPPLY_CAPACITY=50\n"
    "POWER_SUPPLY_MODEL_NAME=DELL 7FHRR\n"
    "POWER_SUPPLY_MANUFACTURER=SMP\n";

// The gauge of some tablets and phones: a percentage and nothing else.
const char kPercentOnly[] =
    "POWER_SUPPLY_NAME=battery\n"
    "POWER_SUPPLY_TYPE=Battery\n"
    "POWER_SUPPLY_STATUS=Discharging\n"
    "POWER_SUPPLY_PRESENT=1\n"
    "POWER_SUPPLY_CAPACITY=77\n";

// A firmware that forgot its design capacity.
const char kDesignZero[] =
    "POWER_SUPPLY_NAME=BAT0\n"
    "POWER_SUPPLY_TYPE=Battery\n"
    "POWER_SUPPLY_STATUS=Full\n"
    "POWER_SUPPLY_PRESENT=1\n"
    "POWER_SUPPLY_TECHNOLOGY=NiMH\n"
    "POWER_SUPPLY_VOLTAGE_NOW=7200000\n"
    "POWER_SUPPLY_ENERGY_FULL_DESIGN=0\n"
    "POWER_SUPPLY_ENERGY_FULL=0\n"
    "POWER_SUPPLY_ENERGY_NOW=0\n";

// A wireless mouse's battery, scoped to its device.
const char kDeviceScoped[] =
    "POWER_SUPPLY_NAME=hidpp_battery_0\n"
    "POWER_SUPPLY_TYPE=Battery\n"
    "POWER_SUPPLY_SCOPE=Device\n"
    "POWER_SUPPLY_PRESENT=1\n"
    "POWER_SUPPLY_ENERGY_FULL_DESIGN=1000000\n"
    "POWER_SUPPLY_ENERGY_FULL=1000000\n"
    "POWER_SUPPLY_CAPACITY=60\n";

// Has no battery type, so it serves as the supply that must never turn up among the batteries,
// alone or beside a real one.
const char kMains[] = "POWER_SUPPLY_NAME=AC\nPOWER_SUPPLY_TYPE=Mains\nPOWER_SUPPLY_ONLINE=1\n";

// Builds a minimal battery text from capacities in mWh, written out in the kernel's µWh. A
// negative argument leaves its line out, which is how a case says that the gauge doesn't report
// the value; 0 is still written. The LL factor does the multiplication in 64 bits, since an int
// product would overflow above 2147483 mWh. Status, voltage and technology are left out too, so no
// sensor can come from them.
std::string Energy(int designMWh, int fullMWh) {
    std::string t = "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_PRESENT=1\n";
    if (designMWh >= 0) t += "POWER_SUPPLY_ENERGY_FULL_DESIGN=" + std::to_string(designMWh * 1000LL) + "\n";
    if (fullMWh >= 0) t += "POWER_SUPPLY_ENERGY_FULL=" + std::to_string(fullMWh * 1000LL) + "\n";
    return t;
}

using Supplies = std::map<std::string, std::string>;

// A profile of power supplies by name, with machine.json's "power_supply"
// knobs; the hardware-monitor interface scanned on it.
class BatteryMachine {
public:
    // The simulated machine is built in the initializer list because the scan in the body reads
    // its files. If it fails to load, the body stops early and hw_ stays null, so a test must
    // assert Loaded() before it calls Monitors().
    explicit BatteryMachine(const std::map<std::string, std::string>& supplies, const std::string& knobs = "{}",
                            int boardHash = 1)
        : sim_("{\"power_supply\": " + knobs + "}", Files(supplies)) {
        if (!sim_.Loaded()) return;
        auto* board = new CMainboard("Board");
        board->boardHash = boardHash;
        // The board has to be in place before Init(), because its boardHash can decide whether
        // batteries are scanned at all; NoneOnTheBoardWithoutPlatformSources depends on this
        // order.
        ZARVOSDK::GetInstance()->SetMainboard(board);
        hw_ = new CHardwareMonitorInterface(0, 0, MONITOR_FLAG_REFRESH_CHIPS);
        hw_->Init();
    }
    // The destructor body runs before the members are destroyed, so the monitors go while sim_
    // still exists. Deleting a null hw_ after a failed load does nothing.
    ~BatteryMachine() { delete hw_; }

    bool Loaded() const { return sim_.Loaded(); }
    std::string Error() const { return sim_.Error(); }
    CHardwareMonitorInterface& Monitors() { return *hw_; }
    // Must name the same file that Files() lays out, since tests rewrite the gauge through this
    // path while the machine is running.
    std::string Path(const std::string& name) const { return sim_.Dir() + "/power_supply/" + name + "/uevent"; }

    // Picks the batteries out of the root's device list by their type bit, in list order. The
    // pointers still refer to the devices in that list, so they must not be deleted or kept beyond
    // it.
    std::vector<CBattery*> Batteries() const {
        std::vector<CBattery*> out;
        CTListIterator<CDevice> it(ZARVOSDK::GetInstance()->GetDevices());
        for (CDevice* d = it.First(); d; d = it.Next())
            if (d->GetType() & DEVICE_BATTERY) out.push_back(dynamic_cast<CBattery*>(d));
        return out;
    }

private:
    // Turns supply names into the file layout of the profile, for example BAT0 into
    // power_supply/BAT0/uevent. It is static because it runs in the initializer list, before any
    // member exists.
    static std::map<std::string, std::string> Files(const std::map<std::string, std::string>& supplies) {
        std::map<std::string, std::string> files;
        for (const auto& [name, text] : supplies) files["power_supply/" + name + "/uevent"] = text;
        return files;
    }
    simtest::SimMachine sim_;
    CHardwareMonitorInterface* hw_ = nullptr;
};

// Turns a missing sensor into -1, so that one table column can expect either a reading or the
// absence of its sensor.
float ValueOf(const CSensor* s) { return s ? s->GetValue() : -1.0f; }
int RawOf(const CSensor* s) { return s ? s->raw : -2; }

TEST(Batteries, ReadingsFromTheKernelGauges) {
    struct Case {
        const char* what;
        std::string uevent;
        float design, full, wear, current, charge, volts, cycles;  // -1: no sensor
        const char* chemistry;
    };
    // The charge gauge gives 4400 mAh * 11.1 V = 48840 mWh by design and 3900 * 11.1 = 43290 when
    // full. Their ratio is 88.6 %, cut to 88, hence a wear of 12. A design or full capacity of 0
    // still gets its sensor, but no wear or charge level is derived from it. In the last row
    // 9000000000 mWh doesn't fit 32 bits and is held at 4294967294, one below the value that the
    // battery class reserves for an unknown capacity.
    const Case kCases[] = {
        // what                        uevent         design   full     wear  current  charge  volts   cycles chemistry
        {"energy gauge", kEnergyGauge, 50000, 42000, 16, 21000, 50.0f, 12.45f, 312, "Lithium Ion"},
        {"charge gauge", kChargeGauge, 48840, 43290, 12, 21645, 50.0f, 12.3f, -1, ""},
        {"design capacity 0", kDesignZero, 0, 0, -1, 0, -1, 7.2f, -1, "Nickel Metal Hydride"},
        {"more than its design", Energy(50000, 50100), 50000, 50100, 0, -1, -1, -1, -1, ""},
        {"full charge unknown", Energy(50000, -1), 50000, -1, -1, -1, -1, -1, -1, ""},
        {"gauge far above its full charge", Energy(-1, 1) + "POWER_SUPPLY_ENERGY_NOW=9000000000000\n", -1, 1, -1,
         4294967294.0f, 4294967294.0f * 100.0f, -1, -1, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The map key names the supply's folder, so every row appears as BAT0, even the charge
        // gauge whose text says BAT1.
        BatteryMachine m(Supplies{{"BAT0", c.uevent}});
        ASSERT_TRUE(m.Loaded()) << m.Error();
        std::vector<CBattery*> b = m.Batteries();
        ASSERT_EQ(b.size(), 1u);
        EXPECT_FLOAT_EQ(ValueOf(b[0]->designCapacity), c.design);
        EXPECT_FLOAT_EQ(ValueOf(b[0]->fullChargeCapacity), c.full);
        EXPECT_FLOAT_EQ(ValueOf(b[0]->wearLevel), c.wear);
        EXPECT_FLOAT_EQ(ValueOf(b[0]->currentCapacity), c.current);
        EXPECT_FLOAT_EQ(ValueOf(b[0]->chargeLevel), c.charge);
        // The voltage comes from whole millivolts, so the tolerance of 0.1 mV allows for float
        // rounding yet still catches an error of one step.
        EXPECT_NEAR(ValueOf(b[0]->voltage), c.volts, 1e-4);
        EXPECT_FLOAT_EQ(ValueOf(b[0]->cycleCount), c.cycles);
        EXPECT_STREQ(b[0]->chemistry, c.chemistry);
    }
}

TEST(Batteries, RawReadingsAndNames) {
    BatteryMachine m(Supplies{{"BAT0", kEnergyGauge}});
    ASSERT_TRUE(m.Loaded()) << m.Error();
    CBattery* b = m.Batteries().at(0);
    EXPECT_STREQ(b->name, "45N1001");
    EXPECT_STREQ(b->manufacturer, "SANYO");
    EXPECT_STREQ(b->serialNumber, "12345");
    // The id is manufacturer, model and serial number joined without separators.
    EXPECT_STREQ(b->uniqueId, "SANYO45N100112345");
    // The raw wear value is the health that remains, 42000 * 100 / 50000 = 84, while the sensor's
    // value is the loss, 100 - 84 = 16.
    EXPECT_EQ(RawOf(b->wearLevel), 84);
    EXPECT_EQ(RawOf(b->voltage), 12450);
    EXPECT_EQ(RawOf(b->chargeLevel), 50);
    EXPECT_STREQ(b->designCapacity->GetName(), "Designed Capacity");
    EXPECT_STREQ(b->wearLevel->GetName(), "Wear Level");
    EXPECT_STREQ(b->cycleCount->GetName(), "Cycles Count");
    // Every sensor is the battery's and the root's, once.
    EXPECT_EQ(b->GetSensors()->GetCount(), 7);
    // The same seven as on the battery, so the scan added no sensors from elsewhere. The gauge's
    // POWER_NOW gets no sensor.
    EXPECT_EQ(ZARVOSDK::GetInstance()->GetSensors()->GetCount(), 7);
    CHardwareMonitor* monitor = m.Monitors().monitors->GetHead()->GetElement();
    EXPECT_STREQ(monitor->GetName(), "Battery");
    EXPECT_EQ(monitor->monitorType, MONITOR_BATTERY);
    EXPECT_EQ(monitor->monitorId, -1);
    // A divider of 2 means that the gauge is read on every second Refresh(), which the refresh
    // test relies on.
    EXPECT_EQ(monitor->updateDivider, 2);
    // A second Init of the monitor creates nothing new.
    monitor->Init();
    EXPECT_EQ(ZARVOSDK::GetInstance()->GetSensors()->GetCount(), 7);
    EXPECT_EQ(b->GetSensors()->GetCount(), 7);
}

TEST(Batteries, WhatIsNotASystemBattery) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> supplies;
        std::string knobs;
    };
    // Each row fails for a different reason. The empty slot appends PRESENT=0 to a text that
    // already says PRESENT=1, so it needs the later line to win. The last two rows keep a good
    // gauge and let the knobs, keyed by supply name, refuse the open or answer tag 0.
    const Case kCases[] = {
        {"relative capacity", {{"battery", kPercentOnly}}, "{}"},
        {"scoped to a device", {{"hidpp_battery_0", kDeviceScoped}}, "{}"},
        {"mains", {{"AC", kMains}}, "{}"},
        {"empty slot", {{"BAT0", std::string(kEnergyGauge) + "POWER_SUPPLY_PRESENT=0\n"}}, "{}"},
        {"open refused", {{"BAT0", kEnergyGauge}}, "{\"BAT0\": {\"open_refused\": true}}"},
        {"tag 0", {{"BAT0", kEnergyGauge}}, "{\"BAT0\": {\"tag_zero\": true}}"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        BatteryMachine m(c.supplies, c.knobs);
        ASSERT_TRUE(m.Loaded()) << m.Error();
        EXPECT_TRUE(m.Batteries().empty());
        // A rejected supply must not leave an empty monitor behind either.
        EXPECT_EQ(m.Monitors().monitors->GetCount(), 0);
    }
}

TEST(Batteries, NoneOnTheBoardWithoutPlatformSources) {
    // The gauge is the one that yields a battery elsewhere, so the board hash alone makes the
    // difference.
    BatteryMachine m(Supplies{{"BAT0", kEnergyGauge}}, "{}", 0x00825704);
    ASSERT_TRUE(m.Loaded()) << m.Error();
    EXPECT_TRUE(m.Batteries().empty());
}

TEST(Batteries, RefreshFollowsTheGaugeAndKeepsReadingsOfAVanishedBattery) {
    BatteryMachine m(Supplies{{"BAT0", kEnergyGauge}, {"AC", kMains}});
    ASSERT_TRUE(m.Loaded()) << m.Error();
    CBattery* b = m.Batteries().at(0);
    std::string text = kEnergyGauge;
    // 19 is the length of the text being replaced. The new energy is half the old one: 10500 of
    // 42000 mWh is 25 %.
    text.replace(text.find("ENERGY_NOW=21000000"), 19, "ENERGY_NOW=10500000");
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before the next refresh reads it.
    std::ofstream(m.Path("BAT0")) << text;
    m.Monitors().Refresh();
    EXPECT_FLOAT_EQ(b->chargeLevel->GetValue(), 50.0f);  // every second refresh
    m.Monitors().Refresh();
    EXPECT_FLOAT_EQ(b->chargeLevel->GetValue(), 25.0f);
    EXPECT_FLOAT_EQ(b->currentCapacity->minimum, 10500.0f);
    EXPECT_FLOAT_EQ(b->currentCapacity->maximum, 21000.0f);
    // Taken out: the slot answers no tag, the readings stay.
    std::ofstream(m.Path("BAT0")) << text << "POWER_SUPPLY_PRESENT=0\n";
    // Two refreshes are needed again, as one of them is skipped by the divider and a single call
    // might never query the empty slot.
    m.Monitors().Refresh();
    m.Monitors().Refresh();
    EXPECT_FLOAT_EQ(b->chargeLevel->GetValue(), 25.0f);
    EXPECT_FLOAT_EQ(b->designCapacity->GetValue(), 50000.0f);
}

// The layer's side of the battery class, as any program would call it.
TEST(Batteries, LayerAnswersTheBatteryClassRecords) {
    simtest::SimMachine sim("{}", {{"power_supply/BAT0/uevent", kEnergyGauge}, {"power_supply/AC/uevent", kMains}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_BATTERY, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    // The first byte is the low byte of the structure's size field, which the caller must fill in
    // before the call; the rest starts as zero.
    uint8_t iface[kDeviceInterfaceDataSize32] = {kDeviceInterfaceDataSize32};
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVCLASS_BATTERY, 0, iface));
    uint8_t again[kDeviceInterfaceDataSize32] = {kDeviceInterfaceDataSize32};
    // Index 1 must already be past the end, because the mains supply has no battery interface.
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVCLASS_BATTERY, 1, again));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
    DWORD required = 0;
    // The usual size query: with no buffer the call fails, but reports the number of bytes to
    // allocate.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, iface, nullptr, 0, &required, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    std::vector<uint8_t> detail(required);
    // This field takes the fixed size of the detail structure, not the length of the allocated
    // buffer.
    detail[0] = kDeviceInterfaceDetailSize32;
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, iface, detail.data(), required, nullptr, nullptr));
    const std::string path(reinterpret_cast<const char*>(&detail[kDeviceInterfaceDetailPathOffset]));
    EXPECT_EQ(path, "\\\\?\\power_supply#BAT0#{72631e54-78a4-11d0-bcf7-00aa00b7b32a}");
    SetupDiDestroyDeviceInfoList(set);

    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A zero wait asks for the tag at once instead of blocking until a battery is inserted.
    uint8_t wait[4] = {}, tagBytes[4] = {};
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_BATTERY_QUERY_TAG, wait, 4, tagBytes, 4, &n, nullptr));
    const uint32_t tag = storage::Get32(tagBytes);
    // Tag 0 means that no battery is present. Later requests must carry the tag returned here.
    EXPECT_NE(tag, 0u);

    battery::QueryInformation q;
    q.tag = tag;
    uint8_t in[battery::QueryInformation::kSize], out[64] = {};
    q.Encode(in);
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_BATTERY_QUERY_INFORMATION, in, sizeof in, out, sizeof out, &n, nullptr));
    EXPECT_EQ(n, 36u);
    battery::Information info;
    ASSERT_TRUE(battery::Information::Decode(out, n, &info));
    EXPECT_EQ(info.capabilities, BATTERY_SYSTEM_BATTERY);
    // The chemistry is four characters with no terminator, so its length has to be given.
    EXPECT_EQ(std::string(info.chemistry, 4), "LION");
    EXPECT_EQ(info.designedCapacity, 50000u);
    EXPECT_EQ(info.fullChargedCapacity, 42000u);
    EXPECT_EQ(info.cycleCount, 312u);

    q.level = BatteryDeviceName;
    q.Encode(in);
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_BATTERY_QUERY_INFORMATION, in, sizeof in, out, sizeof out, &n, nullptr));
    EXPECT_EQ(n, 16u);  // "45N1001" and its terminator in UTF-16LE
    EXPECT_EQ(out[0], '4');
    EXPECT_EQ(out[1], 0);
    q.tag = tag + 1;  // a stale tag
    q.Encode(in);
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_BATTERY_QUERY_INFORMATION, in, sizeof in, out, sizeof out, &n, nullptr));

    battery::WaitStatus w;
    w.tag = tag;
    uint8_t win[battery::WaitStatus::kSize];
    w.Encode(win);
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_BATTERY_QUERY_STATUS, win, sizeof win, out, 16, &n, nullptr));
    battery::Status st;
    ASSERT_TRUE(battery::Status::Decode(out, n, &st));
    EXPECT_EQ(st.powerState, BATTERY_DISCHARGING);
    EXPECT_EQ(st.capacity, 21000u);
    EXPECT_EQ(st.voltage, 12450u);
    // In mW, and negative because the battery is discharging; the gauge itself reports a positive
    // 9870000 µW.
    EXPECT_EQ(st.rate, -9870);
    CloseHandle(h);
}

// Some battery drivers sign current_now and power_now (negative while
// discharging): the rate keeps its size and takes its sign from the status.
TEST(Batteries, SignedDriverRatesKeepTheirSize) {
    // A current becomes a power through VOLTAGE_NOW, which the common text below supplies: 1500 mA
    // * 12.45 V = 18675 mW. A value that is not a number must give the unknown rate, not 0.
    struct Case {
        const char* status;
        const char* line;
        int32_t rate;  // mW
    } cases[] = {
        {"Discharging", "POWER_SUPPLY_POWER_NOW=-9870000\n", -9870},
        {"Discharging", "POWER_SUPPLY_POWER_NOW=9870000\n", -9870},
        {"Discharging", "POWER_SUPPLY_CURRENT_NOW=-1500000\n", -18675},  // 1.5 A at 12.45 V
        {"Charging", "POWER_SUPPLY_CURRENT_NOW=1500000\n", 18675},
        {"Discharging", "POWER_SUPPLY_POWER_NOW=-\n", int32_t(BATTERY_UNKNOWN_RATE)},
        {"Discharging", "POWER_SUPPLY_POWER_NOW=--5\n", int32_t(BATTERY_UNKNOWN_RATE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + c.line);
        const std::string uevent = std::string("POWER_SUPPLY_NAME=BAT0\nPOWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_STATUS=") +
                                   c.status + "\nPOWER_SUPPLY_PRESENT=1\nPOWER_SUPPLY_VOLTAGE_NOW=12450000\n" + c.line;
        simtest::SimMachine sim("{}", {{"power_supply/BAT0/uevent", uevent}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        HANDLE h = CreateFileA("\\\\?\\power_supply#BAT0#{72631e54-78a4-11d0-bcf7-00aa00b7b32a}",
                               GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        uint8_t wait[4] = {}, tagBytes[4] = {}, out[16] = {};
        DWORD n = 0;
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_BATTERY_QUERY_TAG, wait, 4, tagBytes, 4, &n, nullptr));
        battery::WaitStatus w;
        w.tag = storage::Get32(tagBytes);
        uint8_t win[battery::WaitStatus::kSize];
        w.Encode(win);
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_BATTERY_QUERY_STATUS, win, sizeof win, out, sizeof out, &n, nullptr));
        battery::Status st;
        ASSERT_TRUE(battery::Status::Decode(out, n, &st));
        EXPECT_EQ(st.rate, c.rate);
        CloseHandle(h);
    }
}

// This machine's own supplies: whatever the host has, the scan lists its
// system batteries and nothing else, and an empty folder lists none.
TEST(Batteries, HostSupplies) {
    // Without a current simulated machine the layer reads the host. Deleting the root then drops
    // devices and sensors left by earlier tests, so the scan starts empty.
    machine::SetCurrent(nullptr);
    ZARVOSDK::DeleteInstance();
    const size_t interfaces = win32::BatteryInterfacePaths().size();
    {
        auto* board = new CMainboard("Board");
        ZARVOSDK::GetInstance()->SetMainboard(board);
        CHardwareMonitorInterface hw(0, 0, 0);
        hw.CreateBatteryMonitors();
        // An upper bound rather than an equality, since an interface may refuse to open, have an
        // empty slot or not be a system battery.
        EXPECT_LE(size_t(hw.monitors->GetCount()), interfaces);
        CTListIterator<CHardwareMonitor> it(hw.monitors);
        // Host readings can't be predicted, so this loop and the refresh after it check that the
        // calls complete and expect no values.
        for (CHardwareMonitor* mon = it.First(); mon; mon = it.Next()) {
            mon->Init();
            mon->Update(1);
        }
        hw.Refresh();
    }
    // Comes after the inner block so that hw is destroyed while the root it was scanned into still
    // exists.
    ZARVOSDK::DeleteInstance();
}

}  // namespace
