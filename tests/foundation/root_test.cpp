// The root object: instance, registration, factories, lookups, Close and the
// order in which it deletes what it owns. Counting fakes record each call.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/win32/windows.h"
#include "sdk/bus/smbus_interface.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/spd_interface.h"
#include "sdk/core/command.h"
#include "sdk/core/device.h"
#include "sdk/core/interface.h"
#include "sdk/core/iospace.h"
#include "sdk/core/mutex.h"
#include "sdk/core/regspace.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/display/display_interface.h"
#include "sdk/firmware/acpi_interface.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/storage/storage_interface.h"
#include "tests/foundation/machine_scope.h"

using foundation::MachineScope;

namespace {

// Shared by the fakes, which append to it from destructors too. It is global because the root
// deletes most of them in TearDown, when the locals of a test body are gone. Tests compare the
// whole vector, so both the order and the number of entries count.
std::vector<std::string> g_log;

// The tests put it straight into the interface list, so no factory runs its Init; what they watch
// is the order and number of the close and delete entries.
struct FakeInterface : CInterface {
    FakeInterface(int type, std::string tag) : CInterface(type), tag(std::move(tag)) {}
    ~FakeInterface() override { g_log.push_back("delete " + tag); }
    int Init() override { return 1; }
    void Close() override { g_log.push_back("close " + tag); }
    std::string tag;
};

// Restore and deletion log separate entries, so a command restored twice, or deleted before its
// restore, shows up in the comparison.
struct FakeCommand : CCommand {
    explicit FakeCommand(std::string tag) : tag(std::move(tag)) {}
    ~FakeCommand() override { g_log.push_back("delete " + tag); }
    int Restore() override {
        g_log.push_back("restore " + tag);
        return 1;
    }
    std::string tag;
};

struct FakeDevice : CDevice {
    explicit FakeDevice(std::string tag, uint32_t type = DEVICE_PCI) : CDevice(type), tag(std::move(tag)) {}
    ~FakeDevice() override { g_log.push_back("delete " + tag); }
    std::string tag;
};

// Its accesses answer 0 and touch no port or memory. Only the kind and the high and base address
// matter here, since the lookups match on them.
struct FakeIOSpace : CIOSpace {
    FakeIOSpace(std::string tag, int kind, uint32_t high, uint32_t base)
        : CIOSpace(kind, high, base, 16), tag(std::move(tag)) {}
    ~FakeIOSpace() override { g_log.push_back("delete " + tag); }
    int Read8(uint32_t, uint8_t*) override { return 0; }
    int Read16(uint32_t, uint16_t*) override { return 0; }
    int Read32(uint32_t, uint32_t*) override { return 0; }
    int Read64(uint32_t, uint32_t*, uint32_t*) override { return 0; }
    int Write8(uint32_t, uint8_t) override { return 0; }
    int Write16(uint32_t, uint16_t) override { return 0; }
    int Write32(uint32_t, uint32_t) override { return 0; }
    std::string tag;
};

// The parent may be null, as Lookups uses it; the address a search compares is then absent.
struct FakeRegisterSpace : CRegisterSpace {
    FakeRegisterSpace(std::string tag, CIOSpace* parent, int type, int mutexId = 0)
        : CRegisterSpace(parent, type, mutexId, 2000), tag(std::move(tag)) {}
    ~FakeRegisterSpace() override { g_log.push_back("delete " + tag); }
    int Process(CIORequest*) override {
        ++processed;
        return 1;
    }
    std::string tag;
    int processed = 0;
};

struct FakeTimer : CTimer {
    FakeTimer(std::string tag, int type) : CTimer(type), tag(std::move(tag)) {}
    ~FakeTimer() override { g_log.push_back("delete " + tag); }
    std::string tag;
};

struct FakeSensor : CSensor {
    explicit FakeSensor(std::string tag) : CSensor(SENSOR_VOLTAGE), tag(std::move(tag)) {}
    ~FakeSensor() override { g_log.push_back("delete " + tag); }
    std::string tag;
};

// A fresh root on a fresh simulated machine for each test.
class Root : public ::testing::Test {
protected:
    // The log and the static override outlive a test, so both are reset before the root is made.
    // The machine is checked before GetInstance; if it did not load, the assertion ends SetUp, the
    // test body is skipped and TearDown still runs.
    void SetUp() override {
        g_log.clear();
        ZARVOSDK::initOverride = nullptr;
        ASSERT_NE(machine_.Get(), nullptr) << machine_.Error();
        root = ZARVOSDK::GetInstance();
    }
    void TearDown() override {
        // The override goes first: a test's lambda captures locals of a body that has already
        // returned, and nothing run during the deletion may call it.
        ZARVOSDK::initOverride = nullptr;
        ZARVOSDK::DeleteInstance();
    }
    // As a member it is built before SetUp and destroyed after TearDown, so the simulated machine
    // stands for the root's whole life, deletion included.
    MachineScope machine_;
    // Borrowed, not owned. It dangles once a test calls DeleteInstance itself, which is why
    // TearDown goes through the static method and not through this pointer.
    ZARVOSDK* root = nullptr;
};

}  // namespace

// A new instance must start empty. The test compares contents and not addresses, because the
// allocator may hand the fresh root the old one's memory.
TEST_F(Root, OneInstanceUntilDeletedThenAFreshOne) {
    EXPECT_EQ(ZARVOSDK::GetInstance(), root);
    // The root owns the device from here on and deletes it with itself; the count of 0 further
    // down shows it did not carry over.
    root->AddDevice(new FakeDevice("d"));
    ZARVOSDK::DeleteInstance();
    ZARVOSDK::DeleteInstance();  // without an instance: nothing
    ZARVOSDK* fresh = ZARVOSDK::GetInstance();
    EXPECT_EQ(fresh->GetDevices()->GetCount(), 0);
    EXPECT_NE(fresh->libraryLock, nullptr);
    for (int count : {fresh->GetInterfaces()->GetCount(), fresh->GetSensors()->GetCount(),
                      fresh->GetAccessMutexes()->GetCount(), fresh->GetCommands()->GetCount()})
        EXPECT_EQ(count, 0);
    EXPECT_STREQ(fresh->GetEmptyText(), "");
}

// One object of each kind is registered, with the device added after the spaces and interfaces
// although it is deleted first. The expected log therefore shows that the order between kinds is
// the root's own, while within a kind the order of adding holds (pci before cpu, c1 before c2).
TEST_F(Root, CloseRestoresThenClosesAndDeletionFollowsItsOrder) {
    auto* port = new FakeIOSpace("io", IOSPACE_PORT, 0, 0x290);
    root->GetIOSpaces()->Add(port);
    // The register space points at port as its parent, yet the log expects "delete io" before
    // "delete space". A register space's destructor must therefore not touch its parent.
    root->GetRegisterSpaces()->Add(new FakeRegisterSpace("space", port, REGSPACE_LPC));
    root->GetInterfaces()->Add(new FakeInterface(INTERFACE_PCI, "pci"));
    root->GetInterfaces()->Add(new FakeInterface(INTERFACE_CPU, "cpu"));
    root->AddDevice(new FakeDevice("device"));
    root->GetTimers()->Add(new FakeTimer("timer", TIMER_ACPI_PM));
    root->AddSensor(new FakeSensor("sensor"));
    root->GetCommands()->Add(new FakeCommand("c1"));
    root->GetCommands()->Add(new FakeCommand("c2"));

    root->Close();
    // Commands are restored before an interface closes, in the order they were added.
    EXPECT_EQ(g_log, (std::vector<std::string>{"restore c1", "restore c2", "close pci", "close cpu"}));
    EXPECT_EQ(root->GetInterfaces()->GetCount(), 2);  // Close deletes nothing

    // Drops the entries of Close, so that a repeated restore or close during the deletion would
    // stand out in the next comparison.
    g_log.clear();
    ZARVOSDK::DeleteInstance();
    // Commands are deleted without a second restore, interfaces without a second close.
    EXPECT_EQ(g_log, (std::vector<std::string>{"delete device", "delete io", "delete space", "delete pci",
                                               "delete cpu", "delete timer", "delete sensor", "delete c1",
                                               "delete c2"}));
}

// Without a Close beforehand the deletion does that work itself: the same restore and close
// entries come first, once each, and only then the deletes.
TEST_F(Root, DeletingWithoutCloseClosesFirst) {
    root->GetInterfaces()->Add(new FakeInterface(INTERFACE_CPU, "cpu"));
    root->GetCommands()->Add(new FakeCommand("c"));
    ZARVOSDK::DeleteInstance();
    EXPECT_EQ(g_log, (std::vector<std::string>{"restore c", "close cpu", "delete cpu", "delete c"}));
}

// Runs each factory twice, with an override that answers for Init: first 0, then 1. A failure must
// leave the list and the root's pointers as they were; a success adds one interface and sets one
// pointer.
TEST_F(Root, FactoriesKeepWhatInitialisesAndDeleteWhatFails) {
    struct FactoryCase {
        const char* name;
        int (*create)(ZARVOSDK*);
        int type;
        // True where the root's own pointer already leads to the interface while it initialises,
        // so that code run by Init can reach it through the root.
        bool publishedEarly;
    };
    const FactoryCase cases[] = {
        // factory        create                                                         type                        early
        {"PCI", [](ZARVOSDK* r) { return r->CreatePCIInterface(); }, INTERFACE_PCI, false},
        {"ACPI", [](ZARVOSDK* r) { return r->CreateACPIInterface(1, 2, 3); }, INTERFACE_ACPI, false},
        {"chipset", [](ZARVOSDK* r) { return r->CreateChipsetInterface(0); }, INTERFACE_CHIPSET, true},
        {"DMI", [](ZARVOSDK* r) { return r->CreateDMIInterface(); }, INTERFACE_DMI, true},
        {"CPU", [](ZARVOSDK* r) { return r->CreateCPUInterface(0); }, INTERFACE_CPU, false},
        {"SMBus", [](ZARVOSDK* r) { return r->CreateSMBusInterface(5, 6); }, INTERFACE_SMBUS, false},
        {"software", [](ZARVOSDK* r) { return r->CreateSoftwareInterface(); }, INTERFACE_SOFTWARE, false},
        {"storage", [](ZARVOSDK* r) { return r->CreateStorageInterface(1, 2, 0); }, INTERFACE_STORAGE, false},
        {"display", [](ZARVOSDK* r) { return r->CreateDisplayInterface(1); }, INTERFACE_DISPLAY, true},
        {"monitor", [](ZARVOSDK* r) { return r->CreateHardwareMonitorInterface(1, 2, 0); },
         INTERFACE_HARDWARE_MONITOR, false},
    };
    // The pointer of a failed interface must be null again; the test deletes
    // the kept ones itself and forgets them.
    auto clearFields = [&] {
        root->pciInterface = nullptr;
        root->acpiInterface = nullptr;
        root->chipsetInterface = nullptr;
        root->dmiInterface = nullptr;
        root->cpuInterface = nullptr;
        root->smbusInterface = nullptr;
        root->softwareInterface = nullptr;
        root->storageInterface = nullptr;
        root->displayInterface = nullptr;
        root->hardwareMonitorInterface = nullptr;
    };
    // Counts the root's non-null interface pointers. With the fields cleared between runs it must
    // equal the init result: 0 after a failure, 1 after a success, which also shows that no other
    // factory's pointer was set.
    auto published = [&] {
        int n = 0;
        for (const void* p : {static_cast<const void*>(root->GetPCIInterface()), static_cast<const void*>(root->GetACPIInterface()),
                              static_cast<const void*>(root->GetChipsetInterface()), static_cast<const void*>(root->GetDMIInterface()),
                              static_cast<const void*>(root->GetCPUInterface()), static_cast<const void*>(root->GetSMBusInterface()),
                              static_cast<const void*>(root->GetSoftwareInterface()), static_cast<const void*>(root->GetStorageInterface()),
                              static_cast<const void*>(root->GetDisplayInterface()),
                              static_cast<const void*>(root->GetHardwareMonitorInterface())})
            n += p != nullptr;
        return n;
    };
    for (int initResult : {0, 1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (initResult ? " succeeding" : " failing"));
            int count = root->GetInterfaces()->GetCount();
            bool sawItself = false;
            // Runs inside the factory, in the middle of creation. FindInterface must still answer
            // null, since the interface joins the list only after Init succeeds; for the early
            // ones the pointer is set by then but the list is not. The lambda refers to locals of
            // this iteration and is replaced in the next.
            ZARVOSDK::initOverride = [&](CInterface* i) {
                sawItself = root->FindInterface(c.type) == nullptr && i->GetType() == c.type &&
                            ((root->GetChipsetInterface() == static_cast<void*>(i)) ||
                             (root->GetDMIInterface() == static_cast<void*>(i)) ||
                             (root->GetDisplayInterface() == static_cast<void*>(i)));
                return initResult;
            };
            EXPECT_EQ(c.create(root), initResult);
            EXPECT_EQ(sawItself, c.publishedEarly);
            // With 0 the count stays as it was; with 1 it grows by one. The list is emptied again
            // after each success, so count is 0 at each start.
            EXPECT_EQ(root->GetInterfaces()->GetCount(), count + initResult);
            EXPECT_EQ(published(), initResult);
            CInterface* found = root->FindInterface(c.type);
            EXPECT_EQ(found != nullptr, initResult == 1);
            if (found) {
                // Taken out of the list before the delete; otherwise the root would delete it a
                // second time in TearDown.
                root->GetInterfaces()->Remove(found);
                delete found;
            }
            clearFields();
        }
    }
}

// The override looks at the interface after its construction and before the factory deletes it,
// the one moment when its kept arguments can be read.
TEST_F(Root, FactoriesHandEachArgumentToItsPlaceInTheConstructor) {
    // Distinct values for every argument, so that two swapped ones show.
    constexpr int kHash = 0x1234567, kSum = 891, kFlags = 0x40;
    struct Seen {
        int hash = -1, sum = -1, flags = -1;
    } seen;
    ZARVOSDK::initOverride = [&](CInterface* i) {
        // The casts pick the branch by the real class of the interface. The branches that set only
        // flags leave hash and sum at -1, which is what the table expects for those rows.
        if (auto* a = dynamic_cast<CACPIInterface*>(i)) seen = {a->boardHash, a->boardSum, a->flags};
        if (auto* s = dynamic_cast<CStorageInterface*>(i)) seen = {s->boardHash, s->boardSum, s->flags};
        if (auto* c = dynamic_cast<CChipsetInterface*>(i)) seen.flags = c->flags;
        if (auto* c = dynamic_cast<CCPUInterface*>(i)) seen.flags = c->flags;
        if (auto* d = dynamic_cast<CDisplayInterface*>(i)) seen.flags = d->flags;
        if (auto* m = dynamic_cast<CHardwareMonitorInterface*>(i)) seen.flags = m->flags;
        return 0;  // not kept: each factory deletes its interface again
    };
    struct Case {
        const char* name;
        int (*create)(ZARVOSDK*);
        int hash, sum, flags;  // -1: not kept by the interface
    };
    const Case cases[] = {
        // factory  create                                                                          hash   sum   flags
        {"ACPI",    [](ZARVOSDK* r) { return r->CreateACPIInterface(kHash, kSum, kFlags); },             kHash, kSum, kFlags},
        {"storage", [](ZARVOSDK* r) { return r->CreateStorageInterface(kHash, kSum, kFlags); },          kHash, kSum, kFlags},
        {"chipset", [](ZARVOSDK* r) { return r->CreateChipsetInterface(kFlags); },                       -1,    -1,   kFlags},
        {"CPU",     [](ZARVOSDK* r) { return r->CreateCPUInterface(kFlags); },                           -1,    -1,   kFlags},
        {"display", [](ZARVOSDK* r) { return r->CreateDisplayInterface(kFlags); },                       -1,    -1,   kFlags},
        {"monitor", [](ZARVOSDK* r) { return r->CreateHardwareMonitorInterface(kHash, kSum, kFlags); },  -1,    -1,   kFlags},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to -1 before each factory, so that values of the row before cannot pass for this
        // one's, and an override that was not called shows as a flags mismatch.
        seen = Seen{};
        EXPECT_EQ(c.create(root), 0);
        EXPECT_EQ(seen.hash, c.hash);
        EXPECT_EQ(seen.sum, c.sum);
        EXPECT_EQ(seen.flags, c.flags);
    }
}

// No override is set here, so the interfaces' own Init runs against the simulated machine.
TEST_F(Root, InterfacesThatCannotDetectYetFailCleanly) {
    // SMBus waits for its detection; the others initialise, empty where the
    // machine has nothing for them.
    EXPECT_EQ(root->CreateSMBusInterface(0x1234, 5), 0);
    EXPECT_EQ(root->GetSMBusInterface(), nullptr);
    EXPECT_EQ(root->CreateChipsetInterface(CHIPSET_FLAG_REFRESH), 1);
    CMemoryInfo* info = root->GetChipsetInterface()->GetMemoryInfo();
    // -1 marks a value that was not found, for the type as for the clock; a reader of the memory
    // info has to test for it before using either.
    EXPECT_EQ(info->memoryType, -1);
    EXPECT_EQ(info->dramClock, -1.0f);
    EXPECT_EQ(root->GetChipsetInterface()->GetMainNorthBridge(), nullptr);
    EXPECT_EQ(root->CreateSoftwareInterface(), 1);
    EXPECT_EQ(root->CreateStorageInterface(0, 0, 0), 1);
    EXPECT_EQ(root->CreateDisplayInterface(1), 1);
    EXPECT_EQ(root->CreateACPIInterface(0, 0, 0x7FFFFFFF), 1);
    // Chipset, software, storage, display and ACPI make five; the failed SMBus interface is not in
    // the list.
    EXPECT_EQ(root->GetInterfaces()->GetCount(), 5);
}

// The check comes before the interface is created, so a listed board's bus is not touched even by
// an Init. The override counts inits to show it.
TEST_F(Root, SMBusFactoryRefusesListedBoards) {
    int inits = 0;
    ZARVOSDK::initOverride = [&](CInterface*) { return ++inits, 1; };
    const uint32_t refused[] = {0x000353C0u, 0x00A6D404u, 0x00BDA86Eu, 0xAF15B764u,
                                0xB88438E0u, 0xD78ADB60u, 0xD78E8234u};
    for (uint32_t hash : refused) {
        SCOPED_TRACE(hash);
        // Four of the seven hashes are above 0x7FFFFFFF and turn negative as int, 0xAF15B764 for
        // one. The factory has to match them by their bits, not by their signed size.
        EXPECT_EQ(root->CreateSMBusInterface(static_cast<int>(hash), 0), 0);
        EXPECT_EQ(root->GetSMBusInterface(), nullptr);
    }
    EXPECT_EQ(inits, 0);  // nothing was even created
    // One above the first refused hash, 0x000353C0: the match is on the exact value, not on a
    // range or on part of the bits.
    EXPECT_EQ(root->CreateSMBusInterface(0x000353C1, 0), 1);
    EXPECT_NE(root->GetSMBusInterface(), nullptr);
}

// Covers who owns what. A device that is added belongs to the root until RemoveDevice hands it
// back, and then the caller deletes it, as with a.
TEST_F(Root, Registration) {
    auto* a = new FakeDevice("a");
    root->AddDevice(a);
    // Lives on the stack, so it must not end up in the root's list. Removing a device that is not
    // listed answers 0 and changes nothing.
    FakeDevice outsider("outsider");
    EXPECT_EQ(root->RemoveDevice(&outsider), 0);
    EXPECT_EQ(root->GetDevices()->GetCount(), 1);
    EXPECT_EQ(root->RemoveDevice(a), 1);
    EXPECT_EQ(root->GetDevices()->GetCount(), 0);
    delete a;

    auto* first = new CMainboard("first");
    // A second mainboard is turned down and the first stays. Were second taken, the root would
    // later delete an object on the stack. The first one also counts as a device, hence the count
    // of 1.
    CMainboard second("second");
    root->SetMainboard(first);
    root->SetMainboard(&second);
    EXPECT_EQ(root->GetMainboard(), first);
    EXPECT_EQ(root->GetDevices()->GetCount(), 1);

    FakeSensor* sensors[3] = {new FakeSensor("s0"), new FakeSensor("s1"), new FakeSensor("s2")};
    for (auto* s : sensors) root->AddSensor(s);
    // AddSensor numbers the sensors by their place in the list, from 0.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sensors[i]->GetIndex(), i);
}

// Each search is given rivals that differ from the wanted entry in one respect, so that a key left
// out of the comparison would return the wrong one.
TEST_F(Root, Lookups) {
    root->GetInterfaces()->Add(new FakeInterface(INTERFACE_PCI, "pci"));
    root->GetInterfaces()->Add(new FakeInterface(INTERFACE_ACPI, "acpi"));
    EXPECT_NE(root->FindInterface(INTERFACE_ACPI), nullptr);
    EXPECT_EQ(root->FindInterface(INTERFACE_PCI | INTERFACE_ACPI), nullptr);  // exact type only

    auto* memory = new FakeIOSpace("mem", IOSPACE_MEMORY, 0, 0x290);
    auto* port = new FakeIOSpace("port", IOSPACE_PORT, 0, 0x290);
    // Both spaces share the address 0/0x290. The port is listed first, so a search with kind -1,
    // which takes either, answers the port.
    root->GetIOSpaces()->Add(port);
    root->GetIOSpaces()->Add(memory);
    EXPECT_EQ(root->FindIOSpace(0, 0x290, -1), port);
    EXPECT_EQ(root->FindIOSpace(0, 0x290, IOSPACE_MEMORY), memory);
    EXPECT_EQ(root->FindIOSpace(1, 0x290, -1), nullptr);

    auto* lpc1 = new FakeRegisterSpace("lpc1", port, REGSPACE_LPC);
    auto* pmio = new FakeRegisterSpace("pmio", port, REGSPACE_PMIO);
    // It has no parent and stands after lpc1 in the list. For the address, -1/-1 means no parent
    // and is not a wildcard: as one it would have returned lpc1. For the type, -1 does mean
    // whichever comes first.
    auto* lpc2 = new FakeRegisterSpace("lpc2", nullptr, REGSPACE_LPC);
    for (auto* s : {lpc1, pmio, lpc2}) root->GetRegisterSpaces()->Add(s);
    EXPECT_EQ(root->FindRegisterSpace(0, 0x290, REGSPACE_PMIO), pmio);
    EXPECT_EQ(root->FindRegisterSpace(0, 0x290, -1), lpc1);
    EXPECT_EQ(root->FindRegisterSpace(-1, -1, REGSPACE_LPC), lpc2);  // no parent
    // A null list is allowed and only counts the matches.
    EXPECT_EQ(root->CollectRegisterSpaces(REGSPACE_LPC, nullptr), 2);
    CTList<CRegisterSpace> out;
    // Put in beforehand to show that the list is emptied before it is filled: lpc1 must come first
    // afterwards. The root still owns pmio, so leaving this list must not delete it.
    out.Add(pmio);
    EXPECT_EQ(root->CollectRegisterSpaces(REGSPACE_LPC, &out), 2);
    CTListIterator<CRegisterSpace> it(&out);
    EXPECT_EQ(it.First(), lpc1);
    EXPECT_EQ(it.Next(), lpc2);
    EXPECT_EQ(it.Next(), nullptr);

    EXPECT_EQ(root->FindACPITimer(), nullptr);
    auto* pm = new FakeTimer("pm", TIMER_ACPI_PM);
    auto* qpc = new FakeTimer("qpc", TIMER_PERFORMANCE);
    // The timers go in with both wanted ones behind another, so the searches must go by type and
    // not by position.
    root->GetTimers()->Add(new FakeTimer("tsc", TIMER_TSC));
    root->GetTimers()->Add(qpc);
    root->GetTimers()->Add(pm);
    EXPECT_EQ(root->FindACPITimer(), pm);
    EXPECT_EQ(root->FindPerformanceTimer(), qpc);

    CModuleInfo records[2];
    records[0].index = 0;
    records[0].memoryType = MEMORY_DDR3;
    records[1].index = 1;
    records[1].memoryType = MEMORY_FB_DDR2;
    // Listed first and without an SPD record, so the searches for the other two must step over a
    // null spdRecord.
    auto* without = new CMemoryModule("no record");
    auto* ddr3 = new CMemoryModule("ddr3");
    ddr3->spdRecord = &records[0];
    auto* fb = new CMemoryModule("fb");
    fb->spdRecord = &records[1];
    for (auto* d : {without, ddr3, fb}) root->AddDevice(d);
    EXPECT_EQ(root->FindMemoryModule(1, MEMORY_FB_DDR2), fb);
    EXPECT_EQ(root->FindMemoryModule(0, MEMORY_DDR3), ddr3);
    // Index 0 and FB-DDR2 both occur, but in different modules; the two must match in the same
    // record.
    EXPECT_EQ(root->FindMemoryModule(0, MEMORY_FB_DDR2), nullptr);
    // The records are the test's: unlink the modules before the root goes.
    for (auto* d : {without, ddr3, fb}) {
        root->RemoveDevice(d);
        delete d;
    }
}

// Refreshing repeatedly must update the one sensor and not add another on each pass.
TEST_F(Root, MonitorRefreshKeepsOneMemoryLoadSensorOnTheMainboard) {
    ASSERT_EQ(root->CreateHardwareMonitorInterface(-1, -1, MONITOR_FLAG_REFRESH_CHIPS), 1);
    CHardwareMonitorInterface* monitor = root->GetHardwareMonitorInterface();
    monitor->Refresh();  // no mainboard yet: nothing to attach to
    EXPECT_EQ(root->GetSensors()->GetCount(), 0);
    auto* board = new CMainboard("Mainboard");
    root->SetMainboard(board);
    monitor->Refresh();
    // The second refresh finds the sensor the first one made, so the count below stays at 1.
    monitor->Refresh();
    ASSERT_NE(board->memoryLoadSensor, nullptr);
    EXPECT_EQ(root->GetSensors()->GetCount(), 1);
    EXPECT_STREQ(board->memoryLoadSensor->GetName(), "System Memory");
    EXPECT_EQ(board->memoryLoadSensor->GetClass(), SENSOR_UTILIZATION);
    // The sensor is registered twice over: in the root's list and in the mainboard's own.
    EXPECT_EQ(board->FindSensor(board->memoryLoadSensor), board->memoryLoadSensor);
    // The value is the share in use: (8 - 6) / 8 = 25 percent.
    EXPECT_FLOAT_EQ(board->memoryLoadSensor->GetValue(), 25.0f);  // 6 of the default 8 GiB free
}

// A monitoring thread made while the library lock is held starts when the
// holder lets the lock go at its outermost level, not before; one made
// without the lock starts at once, and one dropped before the release is
// started so that it can end.
TEST_F(Root, ThreadsStartedAfterUnlockRunOnceTheHolderLetsTheLockGo) {
    struct Start {
        // Stays 0 until the thread has run, so a thread that did not start fails the comparison
        // with released.
        ULONGLONG at = 0;
    };
    auto startsAt = [](Start* s) {
        // Created suspended, so the time it writes is that of its resumption, not of its creation.
        // It writes into a local of the test, which must therefore outlive the thread.
        return CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                static_cast<Start*>(p)->at = GetTickCount64();
                return 0;
            },
            s, CREATE_SUSPENDED, nullptr);
    };
    Start held, free, dropped;
    int result = 0;
    ASSERT_TRUE(root->Lock(&result, 0));
    // The lock is now held twice by this thread, so two Unlock calls are needed before the waiting
    // thread may start.
    ASSERT_TRUE(root->Lock(&result, 0));  // the scan's own nested pass
    HANDLE heldThread = startsAt(&held), droppedThread = startsAt(&dropped);
    root->StartAfterUnlock(heldThread);
    root->StartAfterUnlock(droppedThread);
    // Dropping a start resumes the thread at once although the lock is still held. Left suspended
    // it would not end, and whoever waits for its end would hang.
    root->ForgetStart(droppedThread);
    EXPECT_EQ(WaitForSingleObject(droppedThread, 1000), WAIT_OBJECT_0);
    // Gives a thread started too early a full second to run, which puts its recorded time well
    // before released.
    Sleep(1000);
    // Leaves the lock held once. The wait that follows must run out, since an inner release may
    // not start the thread.
    root->Unlock();
    EXPECT_EQ(WaitForSingleObject(heldThread, 1000), WAIT_TIMEOUT) << "still held once";
    // Read just before the outermost release, as the lower bound for the thread's start. If it
    // reads 5000, a start at 5000 or 5001 passes, while 4999 means too early and 5002 too late.
    const ULONGLONG released = GetTickCount64();
    root->Unlock();
    EXPECT_EQ(WaitForSingleObject(heldThread, INFINITE), WAIT_OBJECT_0);
    EXPECT_GE(held.at, released);
    EXPECT_LE(held.at, released + 1) << "started by the release itself";

    HANDLE freeThread = startsAt(&free);
    // The lock is free and no Unlock follows, so the thread can only be started by this call
    // itself.
    root->StartAfterUnlock(freeThread);
    EXPECT_EQ(WaitForSingleObject(freeThread, 1000), WAIT_OBJECT_0);
    // The handles stay the caller's after StartAfterUnlock and ForgetStart, so they are closed
    // here.
    for (HANDLE h : {heldThread, droppedThread, freeThread}) CloseHandle(h);
}
