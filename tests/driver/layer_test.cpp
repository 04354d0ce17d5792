// The layer under the driver client: files with their sharing rules, the
// service manager and its image check, token privileges and resources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/win32/windows.h"
#include "res/resources.h"
#include "sdk/driver/ioctl.h"
#include "tests/driver/fake_machine.h"

namespace {

// Services, privileges and the current machine are state of the whole process, not of the fixture,
// so they are reset before and after each test. A test starts as an administrator on Windows 10
// x64 with no service and no privilege enabled, and calls Install again when it needs another
// system.
class Layer : public ::testing::Test {
protected:
    void SetUp() override {
        temp_ = drivertest::MakeTempDir();
        win32::testing::ResetServices();
        win32::testing::ResetPrivileges();
        Install(10, 0, machine::Arch::X64, true);
    }
    void TearDown() override {
        win32::testing::ResetServices();
        win32::testing::ResetPrivileges();
        machine::SetCurrent(nullptr);
        std::filesystem::remove_all(temp_);
    }
    // Replaces the current machine. The environment is filled in first because SetCurrent takes
    // ownership of the machine and `m` is empty afterwards. The folder stays the same, so files
    // written before the call are still there after it.
    void Install(uint32_t major, uint32_t minor, machine::Arch arch, bool root) {
        auto m = drivertest::MakeFakeMachine(temp_);
        m->env.major = major;
        m->env.minor = minor;
        m->env.arch = arch;
        m->env.isRoot = root;
        machine::SetCurrent(std::move(m));
    }
    std::string Write(const char* name, const std::vector<uint8_t>& bytes) {
        std::string path = temp_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        return path;
    }
    // Copies the bytes out of the embedded resource, so a test may alter its copy without touching
    // the image itself. The id must be one of the driver images, 106 to 111.
    static std::vector<uint8_t> Image(int id) {
        const res::Entry* e = res::Find(res::kTypeRcData, id);
        return std::vector<uint8_t>(e->data, e->data + e->size);
    }
    // Enables the privilege that starting a driver needs. AdjustTokenPrivileges also succeeds when
    // the token does not hold the privilege and tells so through the last error alone, so both are
    // checked. The error is fetched before CloseHandle, which may set its own.
    static bool EnableLoadDriver() {
        HANDLE token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
        TOKEN_PRIVILEGES p{};
        p.PrivilegeCount = 1;
        LookupPrivilegeValueA(nullptr, SE_LOAD_DRIVER_NAME, &p.Privileges[0].Luid);
        p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        BOOL ok = AdjustTokenPrivileges(token, FALSE, &p, sizeof p, nullptr, nullptr);
        DWORD e = GetLastError();
        CloseHandle(token);
        return ok && e == ERROR_SUCCESS;
    }
    // Registers a driver service on demand start; the image is not looked at until the start. The
    // service handle outlives the manager's handle closed here and is the caller's to close. A
    // null result leaves the reason in GetLastError, which StopWaitsForTheLastDeviceHandle reads
    // after this returns.
    SC_HANDLE Create(const char* name, const std::string& path) {
        SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE s = CreateServiceA(scm, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                                     SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        CloseServiceHandle(scm);
        return s;
    }
    std::string temp_;
};

// ---------------------------------------------------------------- files

TEST_F(Layer, SharingRulesBetweenOpens) {
    struct Case {
        const char* name;
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool secondOpens;
    };
    // An open passes when the rule holds both ways: the first's sharing covers the second's
    // access, and the second's sharing covers the first's access. In "second must share the
    // first's access" the first allows reading, but it writes itself and the second shares only
    // reads, so the second open fails.
    const Case cases[] = {
        //  name                               first access                 share                            second access  share             opens
        {"readers sharing reads", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {"exclusive reader", GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
        {"reader refusing writers", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
        {"second must share the first's access", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ,
         FILE_SHARE_READ, false},
        {"everything shared", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
         GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    };
    std::string path = Write("shared.bin", {1, 2, 3});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE a = CreateFileA(path.c_str(), c.firstAccess, c.firstShare, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(a, INVALID_HANDLE_VALUE);
        HANDLE b = CreateFileA(path.c_str(), c.secondAccess, c.secondShare, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.secondOpens);
        if (b != INVALID_HANDLE_VALUE)
            CloseHandle(b);
        else
            EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        // Closing the first handle ends its sharing limits; left open, it would decide the outcome
        // of the next case on the same file.
        CloseHandle(a);
    }
}

TEST_F(Layer, FilesDirectoriesAndTheirErrors) {
    std::string dir = temp_ + "\\sub\\";
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryA(dir.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    // A missing parent folder gives ERROR_PATH_NOT_FOUND, whereas a missing last part in an
    // existing folder gives ERROR_FILE_NOT_FOUND, as the second DeleteFileA below shows. Callers
    // can tell from the code whether they have to create the folder first.
    EXPECT_FALSE(CreateDirectoryA((temp_ + "\\no\\such").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));

    std::string file = dir + "a.sys";
    HANDLE h = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
    EXPECT_EQ(n, 3u);
    EXPECT_FALSE(DeleteFileA(file.c_str())) << "open without delete sharing";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    CloseHandle(h);
    // CREATE_NEW refuses a file that exists, and with another code than a folder does:
    // ERROR_FILE_EXISTS here, ERROR_ALREADY_EXISTS from CreateDirectoryA above.
    EXPECT_EQ(CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
    h = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    char buf[8] = {};
    // Asks for 8 bytes of a 3-byte file. A short read at the end of the file is a success, and `n`
    // is what tells how much of the buffer is valid.
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "abc");
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr)) << "opened for reading";
    CloseHandle(h);

    EXPECT_FALSE(RemoveDirectoryA(dir.c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
    ASSERT_TRUE(DeleteFileA(file.c_str()));
    EXPECT_FALSE(DeleteFileA(file.c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(CreateFileA((dir + "x\\y").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(RemoveDirectoryA(dir.c_str()));

    // A file opened to be deleted on close goes with its handle.
    std::string temp = temp_ + "/gone.tmp";
    h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesA(temp.c_str()), INVALID_FILE_ATTRIBUTES);
}

// ---------------------------------------------------------------- services

TEST_F(Layer, StartingADriverChecksItsImage) {
    struct Case {
        const char* name;
        uint32_t major, minor;
        machine::Arch arch;
        std::vector<uint8_t> image;  // empty: no file
        DWORD error;                 // 0: starts
    };
    const std::vector<uint8_t> foreign = {'M', 'Z', 0x90, 0x00, 0x03};
    // Changes a single byte behind the eight-byte signature, so the file is still recognised as
    // one of ours and the refusal has to come from its version.
    std::vector<uint8_t> otherVersion = Image(108);
    otherVersion[8] = 0x51;  // version 337
    // The same image can start or fail depending on the machine: 108 runs on Windows 10 x64 and is
    // refused on Windows 7 x64. An image for another Windows gives 577, while a wrong
    // architecture, version or format gives ERROR_BAD_EXE_FORMAT, so the two kinds of refusal stay
    // apart.
    const Case cases[] = {
        //  name                               version  arch               image           error
        {"ours for Windows 10 x64", 10, 0, machine::Arch::X64, Image(108), 0},
        {"ours for Windows 7 x86", 6, 1, machine::Arch::X86, Image(110), 0},
        {"no file", 10, 0, machine::Arch::X64, {}, ERROR_FILE_NOT_FOUND},
        {"a foreign file", 10, 0, machine::Arch::X64, foreign, ERROR_BAD_EXE_FORMAT},
        {"another version of ours", 10, 0, machine::Arch::X64, otherVersion, ERROR_BAD_EXE_FORMAT},
        {"x86 image on x64", 10, 0, machine::Arch::X64, Image(107), ERROR_BAD_EXE_FORMAT},
        {"Windows 7 image on Windows 10", 10, 0, machine::Arch::X64, Image(111), 577},
        {"Windows 8 image on Windows 7", 6, 1, machine::Arch::X64, Image(108), 577},
        {"virtual device on NT", 10, 0, machine::Arch::X64, Image(106), ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset, the service of the round before would still hold the name qerd150,
        // perhaps running, and Create would fail. The machine goes in before the privilege is
        // enabled, because whether the token holds the privilege depends on the machine's user.
        win32::testing::ResetServices();
        Install(c.major, c.minor, c.arch, true);
        ASSERT_TRUE(EnableLoadDriver());
        std::string path = temp_ + "/image.sys";
        // Takes away the image of the round before, so that the case with an empty image really
        // finds no file.
        std::filesystem::remove(path);
        if (!c.image.empty()) Write("image.sys", c.image);
        SC_HANDLE s = Create("qerd150", path);
        ASSERT_TRUE(s);
        BOOL started = StartServiceA(s, 0, nullptr);
        EXPECT_EQ(started != FALSE, c.error == 0);
        if (!started) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        // The device appears exactly when the start succeeded; a refused image must not leave one
        // behind.
        EXPECT_EQ(win32::DeviceExists("qerd150"), c.error == 0);
        CloseServiceHandle(s);
    }
}

TEST_F(Layer, StartNeedsTheLoadDriverPrivilege) {
    std::string path = Write("image.sys", Image(108));
    SC_HANDLE s = Create("qerd150", path);
    ASSERT_TRUE(s);
    // SetUp reset the privileges, so being an administrator is not enough: the privilege has to be
    // enabled as well. The failed start leaves the service usable, and the same handle starts it
    // once the privilege is on.
    EXPECT_FALSE(StartServiceA(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRIVILEGE_NOT_HELD));
    ASSERT_TRUE(EnableLoadDriver());
    EXPECT_TRUE(StartServiceA(s, 0, nullptr));
    EXPECT_FALSE(StartServiceA(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_ALREADY_RUNNING));
    CloseServiceHandle(s);
}

// An open device handle holds the driver: stop is pending until it closes;
// the image cannot be deleted while the driver runs.
TEST_F(Layer, StopWaitsForTheLastDeviceHandle) {
    ASSERT_TRUE(EnableLoadDriver());
    std::string path = Write("image.sys", Image(108));
    SC_HANDLE s = Create("qerd150", path);
    ASSERT_TRUE(StartServiceA(s, 0, nullptr));
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // The device is opened in capitals although the service is named in small letters, as device
    // names ignore case. This handle is what keeps the driver from stopping below.
    HANDLE device = CreateFileA("\\\\.\\QERD150", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);

    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_RUNNING));
    // The stop request itself succeeds, but the state becomes pending, not stopped. From then on
    // new opens find no device, while the handle already open goes on answering requests.
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_STOP_PENDING));
    EXPECT_EQ(CreateFileA("\\\\.\\qerd150", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    BYTE out[4];
    DWORD n;
    EXPECT_TRUE(DeviceIoControl(device, IOCTL_KMD_GET_VERSION, nullptr, 0, out, 4, &n, nullptr))
        << "an open handle keeps working";
    EXPECT_EQ(n, 4u);

    // Closing the last device handle completes the pending stop; no second stop request is needed,
    // and one sent now fails because the service is no longer active.
    CloseHandle(device);
    ASSERT_TRUE(QueryServiceStatus(s, &status));
    EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_STOPPED));
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_TRUE(DeleteFileA(path.c_str())) << "the stopped driver lets its image go";

    // Deletion waits for the last service handle.
    ASSERT_TRUE(DeleteService(s));
    EXPECT_FALSE(DeleteService(s));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_MARKED_FOR_DELETE));
    // The name stays taken while `s` is open, so a service cannot be deleted and created again
    // under the same name until each handle to it is closed.
    EXPECT_FALSE(Create("qerd150", path));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_MARKED_FOR_DELETE));
    CloseServiceHandle(s);
    EXPECT_FALSE(win32::QueryService("qerd150").exists);
}

TEST_F(Layer, ServiceManagerNeedsAnAdministratorForChanges) {
    Install(10, 0, machine::Arch::X64, false);
    // Connecting is open to an ordinary user; full access to the manager is not. Code that only
    // asks about services should therefore ask for SC_MANAGER_CONNECT.
    EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_TRUE(scm);
    // Asks for full access as an ordinary user and still gets "does not exist" rather than "access
    // denied": a missing service is reported before rights are weighed.
    EXPECT_EQ(OpenServiceA(scm, "qerd150", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
    CloseServiceHandle(scm);
    EXPECT_TRUE(OpenSCManagerA("SIMULATED", nullptr, SC_MANAGER_CONNECT)) << "this computer by name";
    EXPECT_EQ(OpenSCManagerA("\\\\OTHER", nullptr, SC_MANAGER_CONNECT), nullptr);
}

// A host name longer than 15 characters and with a domain: the manager
// answers to every name the layer gives this machine, and only to those.
TEST_F(Layer, ServiceManagerAnswersToEveryNameOfItsMachine) {
    Install(10, 0, machine::Arch::X64, true);
    // Set on the machine that is installed now, so it has to follow Install, which would put a
    // fresh environment in its place.
    machine::Current().env.computerName = "build-server-0042.example.org";
    // Room for 15 characters and the closing zero. The host part build-server-0042 has 17, so its
    // last two are cut and the rest is given in capitals: BUILD-SERVER-00.
    char shortName[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof shortName;
    ASSERT_TRUE(GetComputerNameA(shortName, &size));
    EXPECT_STREQ(shortName, "BUILD-SERVER-00");

    struct NameCase {
        const char* name;
        bool ours;
    };
    // Three forms count as this machine: the name cut to 15 characters, the host part and the full
    // name, each in any case and with or without leading backslashes. They must match as a whole:
    // build-server-004 has 16 characters, one more than the cut name and one fewer than the host
    // part, and is refused.
    const NameCase cases[] = {
        //  name                                   ours
        {"BUILD-SERVER-00",                        true},   // what GetComputerNameA gives
        {"\\\\BUILD-SERVER-00",                    true},
        {"build-server-0042",                      true},   // the host part
        {"build-server-0042.example.org",          true},   // the full host name
        {"\\\\Build-Server-0042.Example.ORG",      true},
        {"build-server-0042.example",              false},
        {"build-server-004",                       false},
        {"example.org",                            false},
        {"\\\\OTHER",                              false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        SC_HANDLE scm = OpenSCManagerA(c.name, nullptr, SC_MANAGER_ALL_ACCESS);
        EXPECT_EQ(scm != nullptr, c.ours);
        if (!c.ours) {
            EXPECT_EQ(GetLastError(), DWORD(1722));  // RPC_S_SERVER_UNAVAILABLE
        }
        if (scm) CloseServiceHandle(scm);
    }
}

// ---------------------------------------------------------------- privileges and resources

TEST_F(Layer, LoadDriverPrivilegeOnlyForAdministrators) {
    // The privileges are reset in each round, so that what one user enabled does not carry over to
    // the next. The user comes first, then root.
    for (bool root : {false, true}) {
        SCOPED_TRACE(root ? "root" : "user");
        win32::testing::ResetPrivileges();
        Install(10, 0, machine::Arch::X64, root);
        HANDLE token;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
        TOKEN_PRIVILEGES p{}, previous{};
        p.PrivilegeCount = 1;
        ASSERT_TRUE(LookupPrivilegeValueA(nullptr, SE_LOAD_DRIVER_NAME, &p.Privileges[0].Luid));
        EXPECT_EQ(p.Privileges[0].Luid.LowPart, 10u);
        p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        DWORD length = 0;
        // The call returns success for both users; the last error tells whether the privilege was
        // really given. `previous` receives just the privileges whose state changed, hence one
        // entry for root and none for the user.
        ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &p, sizeof previous, &previous, &length));
        EXPECT_EQ(GetLastError(), DWORD(root ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED));
        EXPECT_EQ(win32::IsPrivilegeEnabled(SE_LOAD_DRIVER_NAME), root);
        EXPECT_EQ(previous.PrivilegeCount, root ? 1u : 0u);
        CloseHandle(token);
    }
    LUID luid;
    EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &luid));
}

TEST_F(Layer, DriverImagesAreResources) {
    for (int id = 106; id <= 111; ++id) {
        SCOPED_TRACE(id);
        HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(WORD(id)), RT_RCDATA);
        ASSERT_TRUE(r);
        EXPECT_EQ(SizeofResource(nullptr, r), 32u);
        // Compares eight bytes, the seven letters and the closing zero of the literal, so a longer
        // word with the same beginning would not pass.
        EXPECT_EQ(memcmp(LockResource(LoadResource(nullptr, r)), "QERDIMG", 8), 0);
    }
    // "#108" is the text form of the integer id 108 and must find the same kind of entry as
    // MAKEINTRESOURCEA(108).
    EXPECT_TRUE(FindResourceA(nullptr, "#108", RT_RCDATA));
    EXPECT_FALSE(FindResourceA(nullptr, MAKEINTRESOURCEA(112), RT_RCDATA));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    // The type is part of the key: id 108 exists as raw data, but is not found when asked for as a
    // bitmap.
    EXPECT_FALSE(FindResourceA(nullptr, MAKEINTRESOURCEA(108), RT_BITMAP));
}

}  // namespace
