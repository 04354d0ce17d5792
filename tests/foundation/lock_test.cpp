// The library lock, the access mutexes and their naming rule, on top of the
// layer's named mutexes.
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/win32/windows.h"
#include "sdk/core/mutex.h"
#include "sdk/core/regspace.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "tests/foundation/machine_scope.h"
#include "tests/support/child_process.h"

using foundation::MachineScope;
using foundation::UniqueName;

namespace {

// A child process opens `name`, takes it and ends without releasing it.
::testing::AssertionResult AbandonInChild(const std::string& name) {
    // The body's return value becomes the child's exit code: 0 when it took the mutex, 1 when
    // there was no handle or the mutex was not free at once. The wait of 0 ms means the name must
    // be unheld when this is called, or the assertion fails.
    testsupport::Child child = testsupport::Child::ForkBody([&] {
        HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
        return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 0 : 1;
    });
    int code = -1;
    // A child that cannot be waited for within the bound is told apart from one that ended but did
    // not get the mutex.
    if (!child.Wait(testsupport::kChildBound, &code)) return ::testing::AssertionFailure() << child.Error();
    if (code != 0) return ::testing::AssertionFailure() << "the child ended with " << code;
    return ::testing::AssertionSuccess();
}

// Thread body for CreateThread. A mutex belongs to the thread that took it, so the thread's end
// abandons the lock although the process lives on. The exit code is 0 when Lock answered nonzero,
// which lets the test check that the lock really was taken.
DWORD TakeAndEnd(LPVOID parameter) {
    int result = -1;
    return static_cast<ZARVOSDK*>(parameter)->Lock(&result, 0) ? 0 : 1;  // ends owning the lock
}

// Gives each test a machine of its own and a library instance on top of it. The machine must be
// there before GetInstance; as a member it is destroyed after TearDown, so the instance is deleted
// while its machine still stands.
class Locks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(machine_.Get(), nullptr) << machine_.Error();
        root = ZARVOSDK::GetInstance();
        ASSERT_NE(root->libraryLock, nullptr);
    }
    void TearDown() override {
        // Brings back modules and exports a test has hidden, so that none stays hidden for the
        // next test.
        win32::testing::ResetModules();
        ZARVOSDK::DeleteInstance();
    }
    MachineScope machine_;
    // Borrowed from GetInstance; DeleteInstance ends it, so it is not deleted here.
    ZARVOSDK* root = nullptr;
};

// A register space whose access does nothing but count. The counter shows whether Execute got as
// far as Process or gave up at the mutex; Process returns the new count, 1 on the first call.
struct CountingSpace : CRegisterSpace {
    explicit CountingSpace(int mutexId) : CRegisterSpace(nullptr, REGSPACE_SMBUS, mutexId, 2000) {}
    int Process(CIORequest*) override { return ++processed; }
    int processed = 0;
};

}  // namespace

TEST_F(Locks, LibraryLockExcludesOtherThreadsUntilUnlocked) {
    int result = -1;
    EXPECT_EQ(root->Lock(&result, 15000), 1);
    EXPECT_EQ(result, 0);
    // The second taker has to be another thread: a mutex lets its owner take it again, so Lock on
    // this thread would succeed. After 100 ms the wait ends with 0x102, WAIT_TIMEOUT, which Lock
    // hands out through its result.
    std::thread([&] {
        int r = -1;
        EXPECT_EQ(root->Lock(&r, 100), 0);
        EXPECT_EQ(r, 0x102);
    }).join();
    // Must run on the thread that took the lock, as a mutex is released by its owner.
    root->Unlock();
    std::thread([&] {
        int r = -1;
        EXPECT_EQ(root->Lock(&r, 100), 1);
        root->Unlock();
    }).join();
}

TEST_F(Locks, AbandonedLibraryLockFailsOnceAndIsReleased) {
    // Left by a thread of this process, then by another process.
    HANDLE thread = CreateThread(nullptr, 0, TakeAndEnd, root, 0, nullptr);
    // The lock counts as abandoned once its owner has ended, so the thread's end is awaited before
    // Lock is tried.
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    // Neither of the exit codes TakeAndEnd returns, so a failed GetExitCodeThread cannot pass for
    // success.
    DWORD code = 99;
    GetExitCodeThread(thread, &code);
    ASSERT_EQ(code, 0u);
    CloseHandle(thread);
    int result = -1;
    // The system hands an abandoned mutex to the waiter with 0x80, WAIT_ABANDONED. Lock reports
    // that as a failure, so the caller does not own the lock and must not call Unlock for it.
    EXPECT_EQ(root->Lock(&result, 100), 0);
    EXPECT_EQ(result, 0x80);
    EXPECT_EQ(root->Lock(&result, 100), 1);
    EXPECT_EQ(result, 0);
    root->Unlock();

    // Also proves that the failed Lock gave the mutex back: had it kept it, the one Unlock above
    // would leave it owned by this thread and the child could not take it.
    ASSERT_TRUE(AbandonInChild("Global\\_ZARVOSDK"));
    EXPECT_EQ(root->Lock(&result, 100), 0);
    EXPECT_EQ(result, 0x80);
    EXPECT_EQ(root->Lock(&result, 100), 1);
    root->Unlock();
}

// An empty file under the library lock's name (made by hand, say) is no
// mutex: the library makes its lock anew in its place and works.
TEST(LibraryLock, EmptyFileUnderItsNameIsReplaced) {
    // Done without the fixture, whose SetUp would create the library's lock before the empty file
    // could be put under its name.
    MachineScope m;
    std::string file = foundation::GlobalMutexFile(m, "_ZARVOSDK");
    foundation::AccountObjectFolder(true);
    // The braces make a temporary that creates the file and closes it at once; with parentheses
    // the line would declare a variable named file.
    std::ofstream{file};
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    ASSERT_EQ(st.st_size, 0);
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    ASSERT_NE(root->libraryLock, nullptr) << GetLastError();
    int result = -1;
    EXPECT_EQ(root->Lock(&result, 0), 1);
    EXPECT_EQ(result, 0);
    root->Unlock();
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 0);
    win32::testing::ResetModules();
    ZARVOSDK::DeleteInstance();
}

TEST_F(Locks, LibraryLockWithoutAHandleFailsWithTheSystemError) {
    // Kept and put back at the end, so that TearDown deletes an instance with its own handle. The
    // checks between are EXPECTs, which do not return early and skip that.
    HANDLE kept = root->libraryLock;
    root->libraryLock = nullptr;
    int result = -1;
    EXPECT_EQ(root->Lock(&result, 100), 0);
    EXPECT_EQ(result, ERROR_INVALID_HANDLE);
    root->libraryLock = kept;
}

TEST_F(Locks, AccessMutexIdsWithoutANameOpenNothing) {
    for (int id : {0, 9, 15, 30, -1, 1000}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(AccessMutexName(id), nullptr);
        EXPECT_EQ(root->OpenAccessMutex(id), nullptr);
        // A refused id leaves no empty record in the list either.
        EXPECT_EQ(root->GetAccessMutexes()->GetCount(), 0);
    }
    // The table holds bare names; whether "Global\" goes in front is decided on opening, by the
    // system.
    EXPECT_STREQ(AccessMutexName(1), "Access_ISABUS.HTP.Method");
    EXPECT_STREQ(AccessMutexName(18), "AC2005_MUTEX");
    EXPECT_STREQ(AccessMutexName(29), "CorsairLinkReadWriteGuardMutex");
}

TEST_F(Locks, EachOpenRecordsANewHandleAndFindAnswersTheFirst) {
    // Finding does not open: without an earlier OpenAccessMutex the answer is null.
    EXPECT_EQ(root->FindAccessMutex(2), nullptr);
    HANDLE first = root->OpenAccessMutex(2);
    HANDLE second = root->OpenAccessMutex(2);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(root->GetAccessMutexes()->GetCount(), 2);
    EXPECT_EQ(root->FindAccessMutex(2), first);
    EXPECT_EQ(root->FindAccessMutex(3), nullptr);
}

TEST_F(Locks, CreateOpenMutexOpensWhatAnotherToolCreated) {
    std::string name = "Global\\" + UniqueName("tool");
    HANDLE other = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(other, nullptr);
    HANDLE h = ZARVOSDK::CreateOpenMutex(FALSE, name.c_str());
    EXPECT_NE(h, nullptr);
    // As with CreateMutexA, the last error tells an opened mutex from a new one, so it is read
    // before any other system call can change it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    // A new one is made too; its descriptor grants every account access,
    // and still its page is the account's alone.
    std::string fresh = UniqueName("fresh");
    HANDLE mine = ZARVOSDK::CreateOpenMutex(FALSE, ("Global\\" + fresh).c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    struct stat st {};
    ASSERT_EQ(stat(foundation::GlobalMutexFile(machine_, fresh).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (HANDLE x : {other, h, mine}) CloseHandle(x);
}

TEST_F(Locks, CreateOpenMutexNeedsEverySecurityFunction) {
    const char* entries[] = {"AllocateAndInitializeSid", "FreeSid", "GetLengthSid", "InitializeAcl",
                             "InitializeSecurityDescriptor", "SetSecurityDescriptorDacl", "AddAce"};
    std::string name = "Global\\" + UniqueName("nosec");
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        win32::testing::HideExport("advapi32", entry);
        EXPECT_EQ(ZARVOSDK::CreateOpenMutex(FALSE, name.c_str()), nullptr);
        // Undone before the next round, so that exactly one function is missing at a time.
        win32::testing::ResetModules();
    }
    win32::testing::HideModule("advapi32.dll");
    EXPECT_EQ(ZARVOSDK::CreateOpenMutex(FALSE, name.c_str()), nullptr);
    win32::testing::ResetModules();
    // Nothing was created on the way.
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(AccessMutexNaming, FollowsTheSystem) {
    struct NamingCase {
        const char* system;
        const char* environment;
        const char* opened;   // the name the mutex now answers to
        const char* missing;  // a name it does not
    };
    const NamingCase cases[] = {
        // system              environment                                                   opened                missing
        {"Windows 98", R"({"platform": "9x", "major": 4, "minor": 10})", "Access_PCI", "Global\\Access_PCI"},
        {"NT 4", R"({"major": 4, "minor": 0, "arch": "x86"})", "Access_PCI", "Global\\Access_PCI"},
        {"NT 4 terminal server", R"({"major": 4, "minor": 0, "arch": "x86", "terminal_server": true})",
         "Global\\Access_PCI", "Access_PCI"},
        {"Windows 10", R"({"major": 10, "minor": 0})", "Global\\Access_PCI", "Access_PCI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        // The environment is wrapped into a whole description, for example {"environment":
        // {"major": 10, "minor": 0}}, and has to be in place before GetInstance.
        MachineScope m(std::string(R"({"environment": )") + c.environment + "}");
        ASSERT_NE(m.Get(), nullptr) << m.Error();
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        ASSERT_NE(root->OpenAccessMutex(ACCESS_MUTEX_PCI), nullptr);
        HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, c.opened);
        EXPECT_NE(h, nullptr);
        // Opening the other spelling must fail, which shows that the prefix was chosen and not
        // that both names lead to the mutex.
        EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, c.missing), nullptr);
        CloseHandle(h);
        // Ends the instance before its machine goes out of scope, so the next round starts a new
        // one under its own environment.
        ZARVOSDK::DeleteInstance();
    }
}

TEST_F(Locks, RegisterSpaceCountsAnAbandonedMutexAsAcquired) {
    // id 7 has no user in the library, so nothing else holds it here.
    CountingSpace space(ACCESS_MUTEX_I2C);
    ASSERT_NE(space.GetAccessMutex(), nullptr);
    ASSERT_TRUE(AbandonInChild("Global\\Access_I2C"));
    CLPCRequest request;
    // Unlike Lock, which fails on an abandoned mutex, Execute goes on to Process.
    EXPECT_EQ(space.Execute(&request), 1);
    EXPECT_EQ(space.processed, 1);
    // Released after the access: another thread gets it at once.
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(space.GetAccessMutex(), 0), WAIT_OBJECT_0);
        // Held by this thread while it runs: the space waits its 2000 ms and gives up.
        std::thread([&] { EXPECT_EQ(space.Execute(&request), 0); }).join();
        ReleaseMutex(space.GetAccessMutex());
    }).join();
    // Still 1: the Execute that timed out gave up before reaching Process.
    EXPECT_EQ(space.processed, 1);
}
