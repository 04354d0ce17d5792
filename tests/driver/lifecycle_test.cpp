// The driver client's life cycle on emulated systems: image choice and
// extraction, service installation and start, the device, and the clean-up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <atomic>
#include <thread>

#include "platform/win32/windows.h"
#include "res/resources.h"
#include "sdk/driver/kmdriver.h"
#include "tests/driver/fake_machine.h"
#include "tests/support/child_process.h"
#include "tests/support/kernel_namespace.h"

namespace {

using drivertest::MakeFakeMachine;
using machine::Arch;
using machine::Platform;

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> Resource(int id) {
    const res::Entry* e = res::Find(res::kTypeRcData, id);
    return e ? std::vector<uint8_t>(e->data, e->data + e->size) : std::vector<uint8_t>();
}

void SetResources(CKMDriver& d) {
    for (int i = 0; i < DRIVER_IMAGE_COUNT; ++i) d.imageResources[i] = 106 + i;
}

std::string DriverPath(const CKMDriver& d) {
    char path[1024];
    d.GetDriverPath(path, sizeof path);
    return win32::ToLinuxPath(path);
}

class DriverLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        temp_ = drivertest::MakeTempDir();
        ASSERT_FALSE(temp_.empty());
        win32::testing::ResetServices();
        win32::testing::ResetPrivileges();
    }
    void TearDown() override {
        win32::testing::ResetServices();
        machine::SetCurrent(nullptr);
        std::filesystem::remove_all(temp_);
    }
    drivertest::FakeMachine* Install(Platform platform, uint32_t major, uint32_t minor, Arch arch, bool wow64,
                                     bool root = true) {
        auto m = MakeFakeMachine(temp_);
        m->env.platform = platform;
        m->env.major = major;
        m->env.minor = minor;
        m->env.arch = arch;
        m->env.wow64 = wow64;
        m->env.isRoot = root;
        auto* raw = m.get();
        machine::SetCurrent(std::move(m));
        return raw;
    }
    // The base directory the application passes: the temporary directory,
    // which ends in a separator.
    std::string Base() const { return temp_ + "\\"; }

    std::string temp_;
};

struct Environment {
    const char* name;
    Platform platform;
    uint32_t major, minor;
    Arch arch;
    bool wow64;
    const char* fileName;
    int resource;
};

constexpr Environment kEnvironments[] = {
    //  name                 platform         ver    arch       wow64  file               image
    {"Windows 10 x64",       Platform::NT,    10, 0, Arch::X64, true,  "qerd150_x64.sys", 108},
    {"Windows 8.1 x64",      Platform::NT,    6, 3,  Arch::X64, true,  "qerd150_x64.sys", 108},
    {"Windows 8 x86",        Platform::NT,    6, 2,  Arch::X86, false, "qerd150_x32.sys", 107},
    {"Windows 7 x86",        Platform::NT,    6, 1,  Arch::X86, false, "qerd150_x32.sys", 110},
    {"Windows 7 x64",        Platform::NT,    6, 1,  Arch::X64, true,  "qerd150_x64.sys", 111},
    {"Windows 98",           Platform::Win9x, 4, 10, Arch::X86, false, "qerd.vxd",        106},
};

TEST_F(DriverLifecycle, InstallsOpensAndRemovesOnEverySystem) {
    for (const Environment& e : kEnvironments) {
        SCOPED_TRACE(e.name);
        win32::testing::ResetServices();
        Install(e.platform, e.major, e.minor, e.arch, e.wow64);
        CKMDriver d;
        SetResources(d);
        int error = -1;
        ASSERT_TRUE(d.Init(Base().c_str(), &error, 1));
        EXPECT_EQ(error, 0);
        EXPECT_STREQ(d.driverFileName, e.fileName);
        std::string path = DriverPath(d);
        EXPECT_EQ(FileBytes(path), Resource(e.resource));

        bool nt = e.platform == Platform::NT;
        win32::ServiceInfo service = win32::QueryService("qerd150");
        EXPECT_EQ(service.exists, nt);
        if (nt) {
            // The doubled separator after the base directory is harmless.
            EXPECT_EQ(std::string(d.driverDirectory), Base() + "\\qerd150\\");
            EXPECT_EQ(service.state, DWORD(SERVICE_RUNNING));
            EXPECT_EQ(service.type, DWORD(SERVICE_KERNEL_DRIVER));
            EXPECT_EQ(service.startType, DWORD(SERVICE_DEMAND_START));
            EXPECT_EQ(win32::ToLinuxPath(service.binaryPath.c_str()), path);
            EXPECT_FALSE(d.IsOpen()) << "Init closes the device again";
        }

        ASSERT_TRUE(d.Lock(&error, 2000));
        EXPECT_TRUE(d.IsOpen());
        int version = 0;
        EXPECT_TRUE(d.GetDriverVersion(&version));
        EXPECT_EQ(version, 336);
        d.Unlock();
        EXPECT_FALSE(d.IsOpen());

        d.Shutdown(1, 1);
        EXPECT_FALSE(Exists(path));
        EXPECT_FALSE(win32::QueryService("qerd150").exists);
        if (nt) {
            EXPECT_FALSE(Exists(temp_ + "/qerd150"));
        }
        EXPECT_TRUE(Exists(temp_)) << "the base directory itself stays";
        EXPECT_EQ(d.Lock(&error, 0), 0);
        EXPECT_EQ(error, DRIVER_ERROR_NO_MUTEX);
    }
}

// The client names the manager by GetComputerNameA's short form, which is
// not the host name of a host named longer than 15 characters and with a
// domain: the clean-up still reaches the service.
TEST_F(DriverLifecycle, ShutdownOnAHostWithALongNameAndADomainRemovesEverything) {
    Install(Platform::NT, 10, 0, Arch::X64, true)->env.computerName = "build-server-0042.example.org";
    CKMDriver d;
    SetResources(d);
    int error = -1;
    ASSERT_TRUE(d.Init(Base().c_str(), &error, 1));
    EXPECT_STREQ(d.computerName, "BUILD-SERVER-00");
    std::string path = DriverPath(d);
    ASSERT_TRUE(Exists(path));
    ASSERT_TRUE(win32::QueryService("qerd150").exists);
    d.Shutdown(1, 1);
    EXPECT_FALSE(win32::QueryService("qerd150").exists);
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(Exists(temp_ + "/qerd150"));
}

// A started service whose device is there: the client opens it at once and
// writes no image.
TEST_F(DriverLifecycle, ServiceThatRunsAlreadyIsUsedWithoutWritingAnImage) {
    Install(Platform::NT, 10, 0, Arch::X64, true);
    std::string elsewhere = temp_ + "/earlier.sys";
    std::vector<uint8_t> image = Resource(108);
    std::ofstream(elsewhere, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), long(image.size()));
    {
        HANDLE token;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
        TOKEN_PRIVILEGES p{};
        p.PrivilegeCount = 1;
        LookupPrivilegeValueA(nullptr, SE_LOAD_DRIVER_NAME, &p.Privileges[0].Luid);
        p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &p, sizeof p, nullptr, nullptr));
        CloseHandle(token);
        SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE s = CreateServiceA(scm, "qerd150", "qerd150", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, elsewhere.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
        ASSERT_TRUE(s);
        ASSERT_TRUE(StartServiceA(s, 0, nullptr));
        CloseServiceHandle(s);
        CloseServiceHandle(scm);
    }

    CKMDriver d;
    SetResources(d);
    int error = -1;
    ASSERT_TRUE(d.Init(Base().c_str(), &error, 1));
    EXPECT_FALSE(Exists(DriverPath(d)));
    EXPECT_EQ(win32::QueryService("qerd150").binaryPath, elsewhere);
    ASSERT_TRUE(d.Lock(&error, 2000));
    int version = 0;
    EXPECT_TRUE(d.GetDriverVersion(&version));
    EXPECT_EQ(version, 336);
    d.Unlock();
    d.Shutdown(1, 1);
    EXPECT_FALSE(win32::QueryService("qerd150").exists);
}

// A registered but stopped service: creation counts as done and the start
// runs on its registered image.
TEST_F(DriverLifecycle, ExistingStoppedServiceIsStarted) {
    Install(Platform::NT, 10, 0, Arch::X64, true);
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    std::string registered = temp_ + "/qerd150/qerd150_x64.sys";
    SC_HANDLE s = CreateServiceA(scm, "qerd150", "qerd150", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, registered.c_str(), nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_TRUE(s);
    CloseServiceHandle(s);
    CloseServiceHandle(scm);

    CKMDriver d;
    SetResources(d);
    int error = -1;
    ASSERT_TRUE(d.Init(Base().c_str(), &error, 1)) << error;
    EXPECT_EQ(win32::QueryService("qerd150").state, DWORD(SERVICE_RUNNING));
    d.Shutdown(1, 1);
}

// A driver file of an earlier run that cannot be deleted is kept and used;
// it is never trusted as code, so a foreign file fails the start.
TEST_F(DriverLifecycle, HeldFileOfAnEarlierRunIsKeptButChecked) {
    struct Case {
        const char* name;
        bool ours;
    };
    for (Case c : {Case{"our image", true}, Case{"foreign file", false}}) {
        SCOPED_TRACE(c.name);
        win32::testing::ResetServices();
        Install(Platform::NT, 10, 0, Arch::X64, true);
        std::filesystem::create_directories(temp_ + "/qerd150");
        std::string path = temp_ + "/qerd150/qerd150_x64.sys";
        std::vector<uint8_t> bytes = c.ours ? Resource(108) : std::vector<uint8_t>{'M', 'Z', 0x90, 0, 3, 0};
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        struct stat before;
        stat(path.c_str(), &before);
        win32::HoldFile(path);

        CKMDriver d;
        SetResources(d);
        int error = -1;
        int ok = d.Init(Base().c_str(), &error, 1);
        win32::ReleaseFile(path);
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0) << "a held file survives";
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(FileBytes(path), bytes);
        if (c.ours) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(error, 0);
            EXPECT_TRUE(std::filesystem::equivalent(DriverPath(d), path));
            d.Shutdown(1, 1);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, ERROR_BAD_EXE_FORMAT);
            EXPECT_FALSE(win32::DeviceExists("qerd150"));
            EXPECT_FALSE(win32::QueryService("qerd150").exists) << "a failed start deletes the service again";
        }
        std::filesystem::remove_all(temp_ + "/qerd150");
    }
}

// The sub-directory cannot be made (its parent is missing): the file goes
// to the temporary directory, which is then not removed at the end.
TEST_F(DriverLifecycle, DirectoryThatCannotBeCreatedFallsBackAndIsNotRemoved) {
    Install(Platform::NT, 10, 0, Arch::X64, true);
    std::string base = temp_ + "\\missing\\base";
    CKMDriver d;
    SetResources(d);
    int error = -1;
    ASSERT_TRUE(d.Init(base.c_str(), &error, 1)) << error;
    char tempPath[512];
    GetTempPathA(sizeof tempPath, tempPath);
    EXPECT_STREQ(d.driverDirectory, tempPath);
    std::string path = DriverPath(d);
    EXPECT_EQ(FileBytes(path), Resource(108));
    d.Shutdown(1, 1);
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(Exists(temp_));
}

// Without administrator rights the manager cannot be opened: Init fails,
// shuts the client down, and every later Lock answers "no lock".
TEST_F(DriverLifecycle, WithoutRootInitFailsAndLocksAnswerNoMutex) {
    Install(Platform::NT, 10, 0, Arch::X64, true, /*root=*/false);
    CKMDriver d;
    SetResources(d);
    int error = -1;
    EXPECT_FALSE(d.Init(Base().c_str(), &error, 1));
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(win32::QueryService("qerd150").exists);
    EXPECT_FALSE(Exists(temp_ + "/qerd150/qerd150_x64.sys"));
    for (int i = 0; i < 2; ++i) {
        error = 0;
        EXPECT_EQ(d.Lock(&error, 100), 0);
        EXPECT_EQ(error, DRIVER_ERROR_NO_MUTEX);
    }
    int version = 7;
    EXPECT_EQ(d.GetDriverVersion(&version), 0);
    EXPECT_EQ(version, 7);
}

// Without extraction the file must already be in place.
TEST_F(DriverLifecycle, MissingImageWithoutExtractionFailsTheStart) {
    Install(Platform::NT, 10, 0, Arch::X64, true);
    CKMDriver d;
    SetResources(d);
    int error = -1;
    EXPECT_FALSE(d.Init(temp_.c_str(), &error, 0));
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(win32::QueryService("qerd150").exists);
}

// An image number of -1 cannot be extracted.
TEST_F(DriverLifecycle, UnsetImageNumberIsAResourceError) {
    Install(Platform::NT, 10, 0, Arch::X64, true);
    CKMDriver d;
    int error = -1;
    EXPECT_FALSE(d.Init(Base().c_str(), &error, 1));
    EXPECT_EQ(error, DRIVER_ERROR_RESOURCE);
}

// Another holder of the driver lock makes Lock time out; the time-out is
// reported and nothing stays held.
TEST_F(DriverLifecycle, LockTimesOutWhileAnotherThreadHoldsIt) {
    Install(Platform::NT, 10, 0, Arch::X64, true);
    CKMDriver d;
    SetResources(d);
    int error = -1;
    ASSERT_TRUE(d.Init(Base().c_str(), &error, 1));
    ASSERT_TRUE(d.Lock(&error, 2000));
    int otherError = 0;
    std::thread other([&] { EXPECT_EQ(d.Lock(&otherError, 50), 0); });
    other.join();
    EXPECT_EQ(otherError, int(WAIT_TIMEOUT));
    d.Unlock();
    d.Shutdown(1, 1);
}

}  // namespace

namespace {

// A thread that ended while holding the driver lock left it abandoned: the
// next Lock reports 0x80 and gives the mutex up, the one after succeeds.
TEST_F(DriverLifecycle, AbandonedLockFailsOnceThenWorks) {
    Install(Platform::NT, 10, 0, Arch::X64, true);
    CKMDriver d;
    SetResources(d);
    int error = -1;
    ASSERT_TRUE(d.Init(Base().c_str(), &error, 1));
    std::thread owner([&] { ASSERT_EQ(WaitForSingleObject(d.driverLock, 0), WAIT_OBJECT_0); });
    owner.join();
    EXPECT_EQ(d.Lock(&error, 100), 0);
    EXPECT_EQ(error, int(WAIT_ABANDONED));
    EXPECT_FALSE(d.IsOpen());
    std::thread other([&] {
        int e = -1;
        EXPECT_EQ(d.Lock(&e, 100), 1) << e;
        d.Unlock();
    });
    other.join();
    d.Shutdown(1, 1);
}

// A program killed inside its pass left the driver lock abandoned: Init's
// first attempt gives it back, the second takes it, and the driver starts.
TEST_F(DriverLifecycle, InitStartsAfterAnOwnerAbandonedTheLock) {
    Install(Platform::NT, 10, 0, Arch::X64, true);
    CKMDriver d;
    SetResources(d);
    HANDLE lock = CreateMutexA(nullptr, FALSE, "Global\\qerd150");
    ASSERT_TRUE(lock);
    std::thread owner([&] { ASSERT_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0); });
    owner.join();
    int error = -1;
    EXPECT_TRUE(d.Init(Base().c_str(), &error, 1));
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(d.Lock(&error, 100));
    d.Unlock();
    d.Shutdown(1, 1);
    CloseHandle(lock);
}

// A driver lock that the account may not make (here an entry of root's
// stands under the name of the account's lock folder, which the account
// cannot take away) is the caller's missing right, not a missing lock: Init
// fails with ERROR_ACCESS_DENIED, as it does when the manager refuses it.
// An administrator's run beside it keeps its lock, out of the other
// account's reach. In a private /dev/shm, which the planted folder leaves
// behind in no one else's.
TEST_F(DriverLifecycle, LockTheAccountMayNotMakeGivesAccessDenied) {
    if (geteuid() != 0) GTEST_SKIP() << "a lock another account cannot make needs root to plant";
    Install(Platform::NT, 10, 0, Arch::X64, true);
    const auto run = testsupport::InPrivateShm("", [&](std::string& said) {
        CKMDriver owner;
        SetResources(owner);
        int error = -1;
        if (!owner.Init(Base().c_str(), &error, 1)) return said = "the administrator's Init failed", 1;
        if (mkdir("/dev/shm/kelo-65534", 0700) != 0) return said = "no folder planted", 1;
        testsupport::Child other = testsupport::Child::ForkBody([&] {
            if (setuid(65534) != 0) return 2;
            CKMDriver d;
            SetResources(d);
            int e = -1;
            const int started = d.Init(Base().c_str(), &e, 1);
            return started == 0 && e == static_cast<int>(ERROR_ACCESS_DENIED) ? 0 : 3;
        });
        int code = -1;
        // Within half the bound of the child around it, so that it can say so.
        if (!other.Wait(testsupport::kChildBound / 2, &code)) return said = "the other account: " + other.Error(), 6;
        if (!owner.Lock(&error, 100)) return said = "the administrator lost its lock", 4;
        owner.Unlock();
        owner.Shutdown(1, 1);
        return code < 128 ? code : 5;
    });
    if (run.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
    EXPECT_EQ(run.status, 0) << run.said;
}

// While another tool holds the lock, Shutdown leaves the service and the
// file alone and only closes its lock.
TEST_F(DriverLifecycle, ShutdownWithoutTheLockOnlyClosesIt) {
    Install(Platform::NT, 10, 0, Arch::X64, true);
    CKMDriver d;
    SetResources(d);
    int error = -1;
    ASSERT_TRUE(d.Init(Base().c_str(), &error, 1));
    std::string path = DriverPath(d);
    std::atomic<bool> release{false}, held{false};
    std::thread other([&] {
        HANDLE lock = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, "Global\\qerd150");
        ASSERT_TRUE(lock);
        ASSERT_EQ(WaitForSingleObject(lock, 1000), WAIT_OBJECT_0);
        held = true;
        while (!release) Sleep(1);
        ReleaseMutex(lock);
        CloseHandle(lock);
    });
    while (!held) Sleep(1);
    d.Shutdown(1, 1);
    release = true;
    other.join();
    EXPECT_EQ(d.driverLock, nullptr);
    EXPECT_TRUE(win32::QueryService("qerd150").exists);
    EXPECT_TRUE(Exists(path));
}

}  // namespace
