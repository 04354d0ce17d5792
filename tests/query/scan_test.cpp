// The library scan behind the query object on simulated machines, in virtual
// time: the progress steps, the board identity, the version test of the
// driver, the library lock held by someone else, the installed memory size,
// the refresh and the release at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/windows.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/spd_interface.h"
#include "sdk/core/device.h"
#include "sdk/core/interface.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"
#include "sdk/firmware/acpi_interface.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/software/software_interface.h"
#include "sdk/storage/storage_interface.h"
#include "tests/query/query_parser.h"
#include "tests/support/smbios_dumps.h"

namespace {

using smbios_test::TempDir;

// ---------------------------------------------------------------- machines

// A structure table with one baseboard record (manufacturer, product; a null
// product gives the record no product string) and the end marker; null
// manufacturer: no baseboard record at all.
std::vector<uint8_t> BaseboardTable(const char* manufacturer, const char* product) {
    std::vector<uint8_t> t;
    if (manufacturer) {
        const uint8_t productIndex = product ? 2 : 0;
        t = {2, 8, 0x02, 0x00, 1, productIndex, 0, 0};
        for (const char* s : {manufacturer, product}) {
            if (!s) continue;
            t.insert(t.end(), s, s + strlen(s));
            t.push_back(0);
        }
        t.push_back(0);
    }
    const uint8_t end[] = {127, 4, 0x7F, 0x00, 0, 0};
    t.insert(t.end(), end, end + sizeof end);
    return t;
}

class SimMachine {
public:
    // memoryMB: what the system reports; administrator: whether the account
    // may load drivers; driverVersion: what the running driver answers.
    explicit SimMachine(const std::vector<uint8_t>& table, int memoryMB = 4096, bool administrator = true,
                        int driverVersion = CLocalInfoParser::kDriverVersion) {
        smbios_test::Dump d;
        d.name = "scan";
        d.major = 2;
        d.minor = 7;
        d.table = table;
        profile_.Write("smbios.bin", smbios_test::RawSmbiosBlob(d));
        std::string json = "{\"temp_dir\": \"" + temp_.Path() + "\", " +
                           "\"environment\": {\"root\": " + (administrator ? "true" : "false") +
                           ", \"memory_mb\": " + std::to_string(memoryMB) + "}, " +
                           "\"driver\": {\"version\": " + std::to_string(driverVersion) + "}, " +
                           "\"firmware\": {\"smbios_sources\": [\"firmware_table\"]}}";
        profile_.Write("machine.json", json);
        std::string error;
        auto m = machine::LoadProfile(profile_.Path(), &error);
        EXPECT_TRUE(m) << error;
        machine::SetCurrent(std::move(m));
        ZARVOSDK::DeleteInstance();
        QueryParser::Steps().clear();
    }
    ~SimMachine() {
        ZARVOSDK::initOverride = nullptr;
        ZARVOSDK::DeleteInstance();
        machine::SetCurrent(nullptr);
    }
    SimMachine(const SimMachine&) = delete;
    SimMachine& operator=(const SimMachine&) = delete;

private:
    TempDir profile_;
    TempDir temp_;
};

// Lets the SMBus factory succeed (a stand-in SMBus interface) while every
// other interface initialises as it does in the program.
void AcceptSMBus() {
    ZARVOSDK::initOverride = [](CInterface* i) {
        if (i->GetType() == INTERFACE_SMBUS) return 1;
        if (auto* dmi = dynamic_cast<CDMIInterface*>(i)) return dmi->Scan();
        if (auto* software = dynamic_cast<CSoftwareInterface*>(i)) return software->Scan();
        return i->Init();
    };
}

// The processors' monitoring threads take the library lock for each pass
// of theirs, so another tool asking for it may have to wait for one pass.
constexpr DWORD kOtherToolPatienceMs = 2000;

// Holds a named mutex on a thread of its own, as another program would. The
// thread sleeps until it is told to let go, so the machine's clock sees it
// waiting and the scan's time-outs run out.
class OtherHolder {
public:
    explicit OtherHolder(const char* name) {
        std::promise<int> held;
        std::future<int> heldResult = held.get_future();
        std::shared_future<void> release = release_.get_future().share();
        thread_ = std::thread([name, release, held = std::move(held)]() mutable {
            HANDLE m = ZARVOSDK::CreateNamedMutex(0, name);
            bool mine = m && WaitForSingleObject(m, kOtherToolPatienceMs) == 0;
            held.set_value(mine ? 1 : -1);
            release.wait();
            if (mine) ReleaseMutex(m);
            if (m) CloseHandle(m);
        });
        held_ = heldResult.get();
    }
    ~OtherHolder() {
        release_.set_value();
        thread_.join();
    }
    bool Held() const { return held_ == 1; }

private:
    std::thread thread_;
    int held_ = 0;
    std::promise<void> release_;
};

// 1 when another thread can take the named mutex at once (and gives it back).
bool FreeForOthers(const char* name) {
    bool free = false;
    std::thread([&] {
        HANDLE m = ZARVOSDK::CreateNamedMutex(0, name);
        if (!m) return;
        if (WaitForSingleObject(m, kOtherToolPatienceMs) == 0) {
            free = true;
            ReleaseMutex(m);
        }
        CloseHandle(m);
    }).join();
    return free;
}

const std::vector<std::string> kStepsWithoutSMBus = {
    "DMI", "PCI", "ACPI", "Processor(s)", "Chipset", "SMBus", "-", "Memory", "-", "End",
};

std::vector<std::string> StepsWithSMBus(int slots, int modules) {
    std::vector<std::string> s = {"DMI", "PCI", "ACPI", "Processor(s)", "Chipset", "SMBus", "SPD"};
    for (int i = 0; i < slots + 7 + modules; ++i) s.push_back("-");
    for (const char* t : {"-", "Memory", "-", "End"}) s.push_back(t);
    return s;
}

// ---------------------------------------------------------------- progress steps

TEST(QueryScan, StepsWithoutSMBus) {
    SimMachine machine(BaseboardTable("ASUSTeK", "P5B-MX"));
    QueryParser q;
    int error = -7;
    ASSERT_TRUE(q.Init(&error)) << error;
    const ULONGLONG start = GetTickCount64();
    ASSERT_EQ(q.Scan(&error), 1);
    // The scan waits one second of the machine's time before its refresh.
    EXPECT_GE(GetTickCount64() - start, 1000u);
    EXPECT_EQ(QueryParser::Steps(), kStepsWithoutSMBus);
    EXPECT_EQ(q.m_smbus, nullptr);
    EXPECT_EQ(q.slotCountSeen, -1);  // the reader was never asked
    q.Close();
}

TEST(QueryScan, StepsWithSMBusAndModules) {
    struct Case {
        int processorClass;
        int modules;
        int slots;
    };
    const Case cases[] = {
        // processor class  modules  slots probed
        {-1,                0,       8},
        {-1,                2,       8},
        {0x1000805,         1,       4},  // Pentium II Xeon boards have four slots
        {0x100080A,         3,       4},  // Pentium III Xeon
        {0x1000806,         1,       8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.processorClass) + " " + std::to_string(c.modules));
        SimMachine machine(BaseboardTable("Intel", "SE7501"));
        AcceptSMBus();
        QueryParser q;
        q.standInModules = c.modules;
        q.processorClass = c.processorClass;
        int error = 0;
        ASSERT_TRUE(q.Init(&error)) << error;
        ASSERT_EQ(q.Scan(&error), 1);
        EXPECT_NE(q.m_smbus, nullptr);
        EXPECT_EQ(QueryParser::Steps(), StepsWithSMBus(c.slots, c.modules));
        EXPECT_EQ(q.slotCountSeen, c.slots);
        EXPECT_EQ(q.boardKeySeen, ZARVOSDK::BoardNameHash("SE7501"));
        EXPECT_NE(q.callbackSeen, nullptr);
        q.Close();
    }
}

// ---------------------------------------------------------------- board identity

TEST(QueryScan, MainboardNameAndBoardKeys) {
    struct Case {
        const char* manufacturer;  // null: no baseboard record
        const char* product;       // null: no product string
        const char* name;
        bool keyed;
    };
    const Case cases[] = {
        {"ASUSTeK Computer INC.", "P5B-MX", "ASUSTeK Computer INC. P5B-MX", true},
        {"ASUSTeK Computer INC.", nullptr, "Mainboard", false},
        {nullptr, nullptr, "Mainboard", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimMachine machine(BaseboardTable(c.manufacturer, c.product));
        QueryParser q;
        int error = 0;
        ASSERT_TRUE(q.Init(&error));
        ASSERT_EQ(q.Scan(&error), 1);
        EXPECT_NE(q.m_dmi, nullptr);  // the table is kept either way
        CMainboard* board = ZARVOSDK::GetInstance()->GetMainboard();
        ASSERT_NE(board, nullptr);
        EXPECT_STREQ(board->GetName(), c.name);
        EXPECT_EQ(board->boardHash, c.keyed ? ZARVOSDK::BoardNameHash(c.product) : -1);
        EXPECT_EQ(board->boardSum, c.keyed ? ZARVOSDK::BoardNameSum(c.product) : -1);
        // The interfaces that keep the board keys got them from the scan, each in its place.
        CACPIInterface* acpi = ZARVOSDK::GetInstance()->GetACPIInterface();
        CStorageInterface* storage = ZARVOSDK::GetInstance()->GetStorageInterface();
        ASSERT_TRUE(acpi && storage);
        EXPECT_EQ(acpi->boardHash, board->boardHash);
        EXPECT_EQ(acpi->boardSum, board->boardSum);
        EXPECT_EQ(storage->boardHash, board->boardHash);
        EXPECT_EQ(storage->boardSum, board->boardSum);
        q.Close();
    }
}

// ---------------------------------------------------------------- installed memory

TEST(QueryMemorySize, RoundingAndModuleSum) {
    struct Case {
        double reportedMB;
        int spdMB;
        int size;
    };
    const Case cases[] = {
        // reported   modules   size
        {8191.6,      0,        8192},
        {3071.2,      3072,     3072},  // 2048 + 1024 MB modules, not larger
        {4094.1,      0,        4096},  // 4095 is odd
        {4094.0,      0,        4094},  // 4094.95 -> 4094, even
        {4094.06,     0,        4096},  // 4095.01 -> 4095, odd
        {3583.0,      4096,     4096},  // graphics memory taken off: the modules win
        {0.0,         0,        0},
        {16.0 * 1024 * 1024 * 1024, 0, 2147483646},  // 16 PB saturates
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reportedMB);
        EXPECT_EQ(CLocalInfoParser::InstalledMemorySize(c.reportedMB * 1048576.0, c.spdMB), c.size);
    }
}

TEST(QueryMemorySize, ScanWritesTheSizeToTheMemoryRecord) {
    SimMachine machine(BaseboardTable("Intel", "D975XBX"), 4095);
    AcceptSMBus();
    QueryParser q;
    q.standInModules = 2;
    q.moduleMB = 2048;
    int error = 0;
    ASSERT_TRUE(q.Init(&error));
    ASSERT_EQ(q.Scan(&error), 1);
    EXPECT_EQ(q.GetMemorySize(), 4096);  // 4095 MB reported, two 2048 MB modules
    ASSERT_NE(q.m_chipset, nullptr);
    EXPECT_EQ(q.m_chipset->GetMemoryInfo()->memorySize, 4096);
    q.Close();
}

// ---------------------------------------------------------------- locks and the driver

// The driver that answers is not the one this program was built for (here:
// none answers at all, since the account may not load it): nothing is
// created, no step is sent, the driver is stopped and removed and both locks
// are free again.
TEST(QueryScan, WrongDriverVersionGivesUp) {
    SimMachine machine(BaseboardTable("ASUSTeK", "P5B-MX"), 4096, false);
    QueryParser q;
    int error = 0;
    q.Init(&error);  // its outcome is not tested: the version test below decides
    char path[512] = {};
    q.m_driver->GetDriverPath(path, sizeof path);
    error = 0;
    EXPECT_EQ(q.Scan(&error), 0);
    EXPECT_EQ(error, 1);
    EXPECT_NE(q.m_driver->driverVersion, CLocalInfoParser::kDriverVersion);
    EXPECT_TRUE(QueryParser::Steps().empty());
    EXPECT_EQ(ZARVOSDK::GetInstance()->GetInterfaces()->GetCount(), 1);  // only the software inventory
    EXPECT_EQ(ZARVOSDK::GetInstance()->GetMainboard(), nullptr);
    EXPECT_EQ(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(FreeForOthers("_ZARVOSDK"));
    EXPECT_TRUE(FreeForOthers("qerd150"));
    q.Close();
}

// A driver of the same family but an older version is running: it opens and
// answers, and the scan still gives up, stopping and removing it.
TEST(QueryScan, OlderDriverIsStoppedAndRemoved) {
    SimMachine machine(BaseboardTable("ASUSTeK", "P5B-MX"), 4096, true, 335);
    QueryParser q;
    int error = -7;
    ASSERT_TRUE(q.Init(&error)) << error;  // installing does not look at the version
    char path[512] = {};
    q.m_driver->GetDriverPath(path, sizeof path);
    const std::string directory = q.m_driver->driverDirectory;
    ASSERT_NE(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);
    ASSERT_NE(GetFileAttributesA(directory.c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(win32::QueryService("qerd150").exists);
    error = 0;
    EXPECT_EQ(q.Scan(&error), 0);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(q.m_driver->driverVersion, 335);
    EXPECT_TRUE(QueryParser::Steps().empty());
    EXPECT_EQ(ZARVOSDK::GetInstance()->GetMainboard(), nullptr);
    EXPECT_FALSE(win32::QueryService("qerd150").exists);
    EXPECT_EQ(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA(directory.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(FreeForOthers("_ZARVOSDK"));
    EXPECT_TRUE(FreeForOthers("qerd150"));
    q.Close();
}

TEST(QueryScan, LibraryLockHeldElsewhere) {
    SimMachine machine(BaseboardTable("ASUSTeK", "P5B-MX"));
    QueryParser q;
    int error = 0;
    ASSERT_TRUE(q.Init(&error));
    {
        OtherHolder other("_ZARVOSDK");
        ASSERT_TRUE(other.Held());
        error = -5;
        EXPECT_EQ(q.Scan(&error), 0);
        EXPECT_EQ(error, -5);
        EXPECT_TRUE(QueryParser::Steps().empty());
        EXPECT_EQ(ZARVOSDK::GetInstance()->GetInterfaces()->GetCount(), 0);
        EXPECT_EQ(ZARVOSDK::GetInstance()->GetMainboard(), nullptr);
    }
    q.Close();
}

// A run killed inside its pass left the library lock and the driver lock
// abandoned: the scan gives each back once and takes it on the next attempt.
TEST(QueryScan, LocksAnEarlierRunAbandonedAreTakenAgain) {
    SimMachine machine(BaseboardTable("ASUSTeK", "P5B-MX"));
    QueryParser q;
    int error = 0;
    ASSERT_TRUE(q.Init(&error));
    HANDLE library = ZARVOSDK::CreateNamedMutex(0, "_ZARVOSDK");
    HANDLE driver = CreateMutexA(nullptr, FALSE, "Global\\qerd150");
    ASSERT_TRUE(library && driver);
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(library, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(driver, 0), WAIT_OBJECT_0);
    }).join();  // ends owning both
    EXPECT_EQ(q.Scan(&error), 1);
    EXPECT_EQ(QueryParser::Steps(), kStepsWithoutSMBus);
    EXPECT_TRUE(FreeForOthers("_ZARVOSDK"));
    q.Close();
    CloseHandle(library);
    CloseHandle(driver);
}

TEST(QueryScan, RefreshGivesUpWhenTheLockStaysTaken) {
    SimMachine machine(BaseboardTable("ASUSTeK", "P5B-MX"));
    QueryParser q;
    int error = 0;
    ASSERT_TRUE(q.Init(&error));
    ASSERT_EQ(q.Scan(&error), 1);
    // After the scan both locks are free for other tools.
    EXPECT_TRUE(FreeForOthers("_ZARVOSDK"));
    EXPECT_TRUE(FreeForOthers("qerd150"));
    EXPECT_EQ(q.Refresh(), 1);
    {
        OtherHolder other("_ZARVOSDK");
        ASSERT_TRUE(other.Held());
        EXPECT_EQ(q.Refresh(), 0);
        EXPECT_EQ(q.Lock(100), 0);
    }
    EXPECT_EQ(q.Lock(100), 1);
    EXPECT_FALSE(FreeForOthers("_ZARVOSDK"));
    q.Unlock();
    EXPECT_TRUE(FreeForOthers("_ZARVOSDK"));
    q.Close();
}

// A monitoring pass, as another thread of the process, takes the library
// lock the moment the scan lets it go and holds it past the refresh's
// 100 ms. The report is built from the scan's refresh: it comes late, never
// not at all. The pass is a thread of the layer's, so the machine's clock
// counts it from its creation and cannot jump past its wait.
class LatePassParser : public QueryParser {
public:
    ~LatePassParser() override {
        if (m_pass == nullptr) return;
        WaitForSingleObject(m_pass, INFINITE);
        CloseHandle(m_pass);
    }
    int Refresh() override {
        const int result = QueryParser::Refresh();
        refreshes.push_back(result);
        return result;
    }
    std::vector<int> refreshes;
    std::atomic<bool> passHeld{false};
    ULONGLONG endAt = 0;

protected:
    void ProgressStep(const char* text) override {
        QueryParser::ProgressStep(text);
        if (text == nullptr || std::strcmp(text, "End") != 0) return;
        endAt = GetTickCount64();
        m_pass = CreateThread(nullptr, 0, &LatePassParser::Pass, this, 0, nullptr);
    }

private:
    static DWORD WINAPI Pass(LPVOID self) {
        auto* parser = static_cast<LatePassParser*>(self);
        HANDLE m = ZARVOSDK::CreateNamedMutex(0, "_ZARVOSDK");
        const bool held = m && WaitForSingleObject(m, kOtherToolPatienceMs) == 0;
        parser->passHeld = held;
        Sleep(1500);
        if (held) ReleaseMutex(m);
        if (m) CloseHandle(m);
        return 0;
    }
    HANDLE m_pass = nullptr;
};

TEST(QueryScan, ReportRefreshWaitsOutALongPass) {
    SimMachine machine(BaseboardTable("ASUSTeK", "P5B-MX"));
    LatePassParser q;
    int error = 0;
    ASSERT_TRUE(q.Init(&error));
    ASSERT_EQ(q.Scan(&error), 1);
    const ULONGLONG took = GetTickCount64() - q.endAt;
    EXPECT_TRUE(q.passHeld);
    ASSERT_GE(q.refreshes.size(), 2u);
    EXPECT_EQ(q.refreshes.front(), 0);
    EXPECT_EQ(q.refreshes.back(), 1);
    // It got the lock right after the pass: no later than a retry past it.
    EXPECT_GE(took, 1500u);
    EXPECT_LT(took, 1500u + 200u) << took;
    q.Close();
}

// ---------------------------------------------------------------- the end

TEST(QueryClose, AfterAScanReleasesLibraryDriverAndFile) {
    SimMachine machine(BaseboardTable("ASUSTeK", "P5B-MX"));
    QueryParser q;
    int error = 0;
    ASSERT_TRUE(q.Init(&error));
    ASSERT_EQ(q.Scan(&error), 1);
    char path[512] = {};
    q.m_driver->GetDriverPath(path, sizeof path);
    EXPECT_NE(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);
    ZARVOSDK* root = q.m_root;
    ASSERT_NE(root, nullptr);
    q.Close();
    EXPECT_EQ(q.m_root, nullptr);
    EXPECT_EQ(q.m_driver, nullptr);
    EXPECT_EQ(q.m_spd, nullptr);
    EXPECT_EQ(q.m_dmi, nullptr);  // no alias into the deleted library is left
    EXPECT_EQ(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(FreeForOthers("_ZARVOSDK"));
    EXPECT_TRUE(FreeForOthers("qerd150"));
    // The answers after the end are the unknown values.
    char out[CInfoParser::kInfoTextSize] = "kept";
    EXPECT_EQ(q.GetMainboardModel(out), 0);
    EXPECT_EQ(q.GetBatteryCount(), 0);
    EXPECT_EQ(q.Refresh(), 0);
}

TEST(QueryClose, WithoutAScanReleasesReaderAndDriver) {
    SimMachine machine(BaseboardTable("ASUSTeK", "P5B-MX"));
    QueryParser q;
    int error = 0;
    ASSERT_TRUE(q.Init(&error));
    char path[512] = {};
    q.m_driver->GetDriverPath(path, sizeof path);
    q.Close();
    EXPECT_EQ(q.m_driver, nullptr);
    EXPECT_EQ(q.m_spd, nullptr);
    EXPECT_EQ(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(FreeForOthers("qerd150"));
}

}  // namespace
