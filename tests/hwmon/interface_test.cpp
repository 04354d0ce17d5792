// The hardware-monitor interface: which systems and boards get which part
// of the detection, the refresh, the OEM voltage scale and the drive
// sensors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/storage/drive_machine.h"

namespace {

// Runs the monitor interface on a root object filled by hand. A test puts a mainboard, and where
// needed SMBIOS records, PCI devices or a drive, into the ZARVOSDK singleton, builds an interface,
// runs one of its entry points and compares the steps taken, the readings or the corrections
// written to the sensors. The fixture deletes the singleton around each test, and the tests that
// loop over cases delete it after each pass too, so nothing set up for one case reaches the next.
// One subclass logs the order of the detection steps, and a monitor without hardware counts the
// calls it gets.
constexpr uint32_t Role(uint32_t r) { return r << SENSOR_ROLE_SHIFT; }

// Texts whose board-name hashes are those of the excluded systems.
constexpr char kExcludedProduct1[] = "phwdPkBwXpsg0001";  // 0xCA9CD788
constexpr char kExcludedProduct2[] = "VNWTlvMPEPALM";     // 0xF3C54BCD
// The serial counts only when the system also has a product name: with "Some Product" this text
// makes Init return 0, while with an empty product the same text lets the full detection run.
constexpr char kExcludedSerial[] = "14GjCAQ";             // 0x004B6E71

// Watches the detection steps a board gets.
class Watched : public CHardwareMonitorInterface {
public:
    explicit Watched(int flags = 0) : CHardwareMonitorInterface(0, 0, flags) {}
    int ScanSuperIO() override {
        steps += "superio ";
        return CHardwareMonitorInterface::ScanSuperIO();
    }
    // The word is added after the base scan returns, unlike in the other watched steps, so a
    // watched step called from inside the scan would show up before "chips". The result is kept
    // because Init's own return value does not reveal it.
    int ScanMonitorChips() override {
        chipsResult = CHardwareMonitorInterface::ScanMonitorChips();
        steps += "chips ";
        return chipsResult;
    }
    int ScanDeviceMonitors() override {
        steps += "devices ";
        return CHardwareMonitorInterface::ScanDeviceMonitors();
    }
    // The word has no trailing space because it ends each expected string; a second call would
    // show as "oemoem".
    void ApplyOEMVoltageScale() override {
        steps += "oem";
        CHardwareMonitorInterface::ApplyOEMVoltageScale();
    }
    std::string steps;
    // Stays -1 if the scan was never reached, which tells that case from the results 0 and 1.
    int chipsResult = -1;
};

// Both calls report success, so the interface treats it like a working chip, and the counters show
// how often it was initialised and read.
class StubMonitor : public CHardwareMonitor {
public:
    explicit StubMonitor(int type) : CHardwareMonitor(type, -1) {}
    int Init() override {
        ++inits;
        return 1;
    }
    int ReadSensors() override {
        ++reads;
        return 1;
    }
    int inits = 0, reads = 0;
};

class MonitorInterface : public ::testing::Test {
protected:
    void SetUp() override { ZARVOSDK::DeleteInstance(); }
    void TearDown() override { ZARVOSDK::DeleteInstance(); }

    // Sets the hash directly instead of deriving it from the board's name, so a case can name the
    // exact value that selects a branch. The root takes the board; the test never deletes it.
    static void Board(uint32_t hash) {
        auto* board = new CMainboard("Board");
        board->boardHash = int(hash);
        ZARVOSDK::GetInstance()->SetMainboard(board);
    }
    // Built on first use and then reused, so several records added for one case land in the same
    // structure list. The interface has to be entered both in the root's pointer and in its
    // interface list.
    static CDMIInterface* Dmi() {
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        if (!root->dmiInterface) {
            root->dmiInterface = new CDMIInterface();
            root->GetInterfaces()->Add(root->dmiInterface);
        }
        return root->dmiInterface;
    }
    static void System(const char* product, const char* serial) {
        auto* s = new CDMI_System();
        std::strcpy(s->productName, product);
        std::strcpy(s->serialNumber, serial);
        Dmi()->structures->Add(s);
    }
    // Only the vendor and device ids of the configuration header are filled in. The device is
    // added to the root itself, not to the PCI interface, which is created here just so that it
    // exists.
    static void PciDevice(uint16_t vendor, uint16_t device) {
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        if (!root->pciInterface) {
            root->pciInterface = new CPCIInterface();
            root->GetInterfaces()->Add(root->pciInterface);
        }
        auto* d = new CPCIDevice();
        d->GetCommonHeader()->vendorID = vendor;
        d->GetCommonHeader()->deviceID = device;
        root->AddDevice(d);
    }
};

TEST_F(MonitorInterface, GatesBySystemAndBoard) {
    struct Case {
        const char* what;
        const char* product;  // null: no SMBIOS system record
        const char* serial;
        uint32_t board;
        bool hubA149;
        int result;
        const char* steps;
    };
    // Three outcomes besides the full run: an excluded system returns 0 before any step, some
    // boards skip the super-I/O and chip scans, and one board skips the device scan as well but
    // still gets the voltage scale. Board 0x0069ED20 moves from the short run to the full one when
    // PCI device 8086:A149 is present.
    const Case kCases[] = {
        // what                              product             serial           board        A149   result steps
        {"excluded product", kExcludedProduct1, "", 0x12345678, false, 0, ""},
        {"second excluded product", kExcludedProduct2, "", 0x12345678, false, 0, ""},
        {"excluded serial", "Some Product", kExcludedSerial, 0x12345678, false, 0, ""},
        {"empty product never excluded", "", kExcludedSerial, 0x12345678, false, 1, "superio chips devices oem"},
        {"no system record", nullptr, "", 0x12345678, false, 1, "superio chips devices oem"},
        {"devices only", "P", "", 0x00002248, false, 1, "devices oem"},
        {"devices only too", "P", "", 0x00539AA0, false, 1, "devices oem"},
        {"hub board without its hub", "P", "", 0x0069ED20, false, 1, "devices oem"},
        {"hub board with its hub", "P", "", 0x0069ED20, true, 1, "superio chips devices oem"},
        {"no scan, OEM scale still", "P", "", 0x79D5D720, false, 1, "oem"},
        {"any other board", "P", "", 0x00000001, false, 1, "superio chips devices oem"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Board(c.board);
        // A null product leaves SMBIOS without a system record, while an empty string adds a
        // record with an empty name. Both must lead to the full run, but they take different ways
        // there.
        if (c.product) System(c.product, c.serial);
        if (c.hubA149) PciDevice(0x8086, 0xA149);
        Watched w;
        EXPECT_EQ(w.Init(), c.result);
        EXPECT_EQ(w.steps, c.steps);
        ZARVOSDK::DeleteInstance();
    }
}

TEST_F(MonitorInterface, BoardWithoutPlatformSourcesStopsAfterTheChipScans) {
    Board(0x00825704);
    Watched w;
    EXPECT_EQ(w.Init(), 1);
    EXPECT_EQ(w.steps, "superio chips devices oem");
    EXPECT_EQ(w.chipsResult, 0);
    ZARVOSDK::DeleteInstance();
    // One above the special hash, to show that the whole value is compared: the chip scan now
    // returns 1 instead of 0, while Init succeeds for the first board as well.
    Board(0x00825705);
    Watched other;
    other.Init();
    EXPECT_EQ(other.chipsResult, 1);
}

TEST_F(MonitorInterface, SecondInitRepeatsNothing) {
    Board(1);
    Watched w;
    auto* m = new StubMonitor(MONITOR_BATTERY);
    w.monitors->Add(m);
    EXPECT_EQ(w.Init(), 1);
    EXPECT_EQ(m->inits, 1);
    EXPECT_EQ(m->reads, 1);  // the forced first reading
    // Cleared so that the empty string expected below speaks for the second Init alone.
    w.steps.clear();
    EXPECT_EQ(w.Init(), 1);
    EXPECT_EQ(w.steps, "");
    EXPECT_EQ(m->inits, 1);
    EXPECT_EQ(w.monitors->GetCount(), 1);
}

TEST_F(MonitorInterface, RefreshReadsMainboardChipsOnlyWhenAsked) {
    for (int flags : {0, int(MONITOR_FLAG_REFRESH_CHIPS)}) {
        SCOPED_TRACE(flags);
        Board(1);
        CHardwareMonitorInterface hw(0, 0, flags);
        auto* chip = new StubMonitor(MONITOR_MAINBOARD);
        auto* battery = new StubMonitor(MONITOR_BATTERY);
        hw.monitors->Add(chip);
        hw.monitors->Add(battery);
        // Init is not called here, so there is no forced first reading: six refreshes with a
        // reading at every third give exactly 2.
        for (int i = 0; i < 6; ++i) hw.Refresh();
        EXPECT_EQ(battery->reads, 2);  // every third refresh
        EXPECT_EQ(chip->reads, flags ? 2 : 0);
        CSensor* load = ZARVOSDK::GetInstance()->GetMainboard()->memoryLoadSensor;
        ASSERT_NE(load, nullptr);
        EXPECT_STREQ(load->GetName(), "System Memory");
        // The test does not set the memory load, so only the limits of a percentage can be
        // checked.
        EXPECT_GE(load->GetValue(), 0.0f);
        EXPECT_LE(load->GetValue(), 100.0f);
        EXPECT_EQ(ZARVOSDK::GetInstance()->GetSensors()->GetCount(), 1);  // created once
        ZARVOSDK::DeleteInstance();
    }
}

TEST_F(MonitorInterface, CloseReleasesAndFindMonitorsOnSpaceFilters) {
    struct Releasing : StubMonitor {
        explicit Releasing(int type, std::vector<int>* log) : StubMonitor(type), log(log) {}
        void Release() override { log->push_back(monitorType); }
        std::vector<int>* log;
    };
    std::vector<int> log;
    CHardwareMonitorInterface hw(0, 0, 0);
    CRegisterSpace* a = reinterpret_cast<CRegisterSpace*>(0x1000);  // only compared, never used
    auto* m1 = new Releasing(MONITOR_MAINBOARD, &log);
    auto* m2 = new Releasing(MONITOR_BATTERY, &log);
    auto* m3 = new Releasing(MONITOR_MAINBOARD, &log);
    m1->space = a;
    m3->space = a;
    for (auto* m : {m1, m2, m3}) hw.monitors->Add(m);
    CTList<CHardwareMonitor> out;
    out.Add(m2);
    // The output list starts with m2 in it and ends with m1 at its head and two entries, so the
    // call empties the list before filling it. The type -1 accepts any type; a null list, as
    // below, just counts.
    EXPECT_EQ(hw.FindMonitorsOnSpace(a, &out, -1), 2);
    EXPECT_EQ(out.GetCount(), 2);
    EXPECT_EQ(out.GetHead()->GetElement(), m1);
    EXPECT_EQ(hw.FindMonitorsOnSpace(a, nullptr, MONITOR_BATTERY), 0);
    EXPECT_EQ(hw.FindMonitorsOnSpace(nullptr, nullptr, MONITOR_BATTERY), 1);
    out.RemoveAll();
    hw.Close();
    EXPECT_EQ(log, (std::vector<int>{MONITOR_MAINBOARD, MONITOR_BATTERY, MONITOR_MAINBOARD}));
    // The monitors are still used after Close, which therefore releases but must not delete them.
    // The made-up address is taken out again before the interface is destroyed, so that its
    // teardown never meets it.
    m1->space = m3->space = nullptr;
}

// The processor-core scale that a maker states in the additional
// information record.
TEST_F(MonitorInterface, OEMCoreVoltageScale) {
    struct Case {
        const char* what;
        std::vector<const char*> strings;
        uint32_t board;
        float scale;
    };
    // The tag is matched in either case and must open the string. "MORDOR 1.5" gives 1.5, the bare
    // tag gives 2.0, and "Board Mordor 1.7" also gives 2.0 because its number is not taken. In the
    // list of three, 3 replaces 1.25, and the untagged "x" between them changes nothing.
    const Case kCases[] = {
        // what                              strings                               board        scale
        {"tag and number", {"MORDOR 1.5"}, 1, 1.5f},
        {"tag without number", {"Mordor"}, 1, 2.0f},
        {"tag after other text", {"Board Mordor 1.7"}, 1, 2.0f},
        {"last of several wins", {"Mordor 1.25", "x", "MORDOR 3"}, 1, 3.0f},
        {"no tag", {"Something else"}, 1, 1.0f},
        {"exempt board", {"Mordor 1.5"}, 0x533C421C, 1.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Board(c.board);
        auto* info = new CDMI_Additional_Information();
        info->count = int(c.strings.size());
        info->strings = new char*[c.strings.size()];
        for (size_t i = 0; i < c.strings.size(); ++i) {
            info->strings[i] = new char[64];
            std::strcpy(info->strings[i], c.strings[i]);
        }
        Dmi()->structures->Add(info);
        CHardwareMonitorInterface hw(0, 0, 0);
        auto* chip = new StubMonitor(MONITOR_MAINBOARD);
        auto* other = new StubMonitor(MONITOR_DISPLAY);
        hw.monitors->Add(chip);
        hw.monitors->Add(other);
        auto* core = new CVoltageSensor(0);
        core->code |= Role(1);
        auto* dram = new CVoltageSensor(1);
        dram->code |= Role(2);
        // Has the same role as the core sensor above but sits on a display monitor, so its scale
        // must stay 1.0: the correction is limited to mainboard monitors.
        auto* gpuCore = new CVoltageSensor(0);
        gpuCore->code |= Role(1);
        chip->RegisterSensor(core);
        chip->RegisterSensor(dram);
        other->RegisterSensor(gpuCore);
        hw.ApplyOEMVoltageScale();
        EXPECT_FLOAT_EQ(core->scale, c.scale);
        EXPECT_FLOAT_EQ(dram->scale, 1.0f);
        EXPECT_FLOAT_EQ(gpuCore->scale, 1.0f);
        ZARVOSDK::DeleteInstance();
    }
}

TEST_F(MonitorInterface, PackageOffsetCopiedToTheProcessorSensorOnOneBoard) {
    for (float package : {-60.0f, -20.0f}) {
        Board(0x429435FC);
        CHardwareMonitorInterface hw(0, 0, 0);
        auto* chip = new StubMonitor(MONITOR_MAINBOARD);
        hw.monitors->Add(chip);
        auto* cpu = new CTemperatureSensor(0);
        cpu->code |= Role(1);
        auto* pkg = new CTemperatureSensor(1);
        pkg->code |= Role(6);
        pkg->offset = package;
        chip->RegisterSensor(cpu);
        chip->RegisterSensor(pkg);
        hw.ApplyOEMVoltageScale();
        // Below -50 the copy is raised by 49, so -60 becomes -11; -20 is copied as it is.
        EXPECT_FLOAT_EQ(cpu->offset, package < -50 ? package + 49 : package);
        ZARVOSDK::DeleteInstance();
    }
}

TEST_F(MonitorInterface, DriveTemperaturesAttachedOnce) {
    drivetest::DriveMachine machine("[{\"index\": 0, \"bus\": \"sata\", \"blob\": \"d.skblob\"}]",
                                    {{"d.skblob", simtest::FromFile(drivetest::DrivesDir() + "/SAMSUNG_HD501LJ--CR100-12.skblob")}});
    ASSERT_TRUE(machine.Loaded()) << machine.Error();
    CStorageInterface* storage = machine.Scan();
    ASSERT_NE(storage, nullptr);
    ASSERT_EQ(storage->GetDriveCount(), 1);
    CDrive* drive = storage->GetDrive(0);
    ASSERT_NE(drive->assemblyTemperature, nullptr);
    // A drive without sensors may have no list at all, which counts as 0.
    const int before = drive->GetSensors() ? drive->GetSensors()->GetCount() : 0;
    Board(1);
    CHardwareMonitorInterface hw(0, 0, 0);
    hw.AttachDriveSensors();
    hw.Refresh();
    hw.AttachDriveSensors();
    ASSERT_NE(drive->FindSensor(drive->assemblyTemperature), nullptr);
    int attached = 0;
    CTListIterator<CSensor> it(drive->GetSensors());
    // Counts by pointer rather than by list length, since the drive may have other sensors. A
    // second attachment of the same temperature would make the count exceed the one or two
    // expected.
    for (CSensor* s = it.First(); s; s = it.Next())
        attached += s == drive->assemblyTemperature || (drive->airFlowTemperature && s == drive->airFlowTemperature);
    EXPECT_EQ(attached, 1 + (drive->airFlowTemperature ? 1 : 0));
    EXPECT_LE(drive->GetSensors()->GetCount(), before + 2);
}

}  // namespace
