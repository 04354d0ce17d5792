// Named mutexes across processes (fork) and threads, on the layer alone.
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <vector>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/win32/windows.h"
#include "tests/foundation/machine_scope.h"

using foundation::MachineScope;
using foundation::UniqueName;

namespace {

// Runs `body` in a child process and answers its exit status (or -1).
template <class F>
int InChild(F body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A child process that owns the named mutex until Stop.
class Holder {
public:
    explicit Holder(const std::string& name) {
        if (pipe(ready_) != 0 || pipe(release_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
            char c = WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 'y' : 'n';
            (void)!write(ready_[1], &c, 1);
            (void)!read(release_[0], &c, 1);
            ReleaseMutex(h);
            _exit(0);
        }
        char c = 0;
        held_ = read(ready_[0], &c, 1) == 1 && c == 'y';
    }
    ~Holder() { Stop(); }
    bool Held() const { return held_; }
    void Stop() {
        if (pid_ <= 0) return;
        char c = 'x';
        (void)!write(release_[1], &c, 1);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) close(fd);
    }

private:
    pid_t pid_ = -1;
    int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
    bool held_ = false;
};

int64_t RealMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

TEST(NamedMutex, OwnerProcessDyingLeavesItAbandonedToTheNextWaiter) {
    MachineScope m;
    std::string name = "Global\\" + UniqueName("abandon");
    HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(h, nullptr);
    int child = InChild([&] {
        HANDLE c = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
        return c && WaitForSingleObject(c, 0) == WAIT_OBJECT_0 ? 0 : 1;  // exits owning it
    });
    ASSERT_EQ(child, 0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_ABANDONED);
    // The waiter owns it now, once.
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_FALSE(ReleaseMutex(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(h));
    CloseHandle(h);
}

TEST(NamedMutex, OwnerThreadEndingLeavesItAbandoned) {
    MachineScope m;
    HANDLE h = CreateMutexA(nullptr, FALSE, UniqueName("thread").c_str());
    std::thread([h] { EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(h));
    CloseHandle(h);
}

TEST(NamedMutex, TimeOutOnTheRealClock) {
    MachineScope m(R"({"time_scale": 1})");
    ASSERT_FALSE(m.Get()->clock->IsVirtual());
    std::string name = UniqueName("real");
    Holder holder(name);
    ASSERT_TRUE(holder.Held());
    HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(h, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(h, 150), WAIT_TIMEOUT);
    EXPECT_GE(RealMs(start), 145);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    holder.Stop();
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    ReleaseMutex(h);
    CloseHandle(h);
}

// The holder is another process: the wait runs at most 1000 times faster
// than real time, and 15 s take at least 15 ms.
TEST(NamedMutex, TimeOutOnTheVirtualClockTakesLittleRealTime) {
    MachineScope m;
    ASSERT_TRUE(m.Get()->clock->IsVirtual());
    std::string name = UniqueName("virtual");
    Holder holder(name);
    ASSERT_TRUE(holder.Held());
    HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    auto start = std::chrono::steady_clock::now();
    uint64_t before = m.Get()->clock->NowNs();
    EXPECT_EQ(WaitForSingleObject(h, 15000), WAIT_TIMEOUT);
    // The machine's clock saw the whole time-out, to the nanosecond.
    EXPECT_EQ(m.Get()->clock->NowNs() - before, 15000ull * 1000000 + machine::Clock::kReadStepNs);
    EXPECT_LT(RealMs(start), 5000);
    CloseHandle(h);
}

TEST(NamedMutex, RecursiveForTheOwnerAndReleasedOnlyByIt) {
    MachineScope m;
    std::string name = UniqueName("recursive");
    HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);

    auto otherProcessGetsIt = [&] {
        return InChild([&] {
            HANDLE c = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
            DWORD r = WaitForSingleObject(c, 0);
            if (r == WAIT_OBJECT_0) ReleaseMutex(c);
            return r == WAIT_OBJECT_0 ? 1 : 0;
        });
    };

    // Another thread may not release it, and that changes nothing.
    std::thread([h] {
        EXPECT_FALSE(ReleaseMutex(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    }).join();
    EXPECT_EQ(otherProcessGetsIt(), 0);

    // Three acquisitions need three releases.
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_EQ(otherProcessGetsIt(), 0);
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_FALSE(ReleaseMutex(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_EQ(otherProcessGetsIt(), 1);
    CloseHandle(h);
}

TEST(NamedMutex, NamesAndTheirNameSpaces) {
    MachineScope m;
    std::string base = UniqueName("names");
    // Opening what does not exist.
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, base.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HANDLE a = CreateMutexA(nullptr, FALSE, base.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE b = CreateMutexA(nullptr, TRUE, base.c_str());  // exists: not taken
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(ReleaseMutex(b));

    // A plain name is the session's ("Local\"); "Global\" is another object.
    HANDLE local = OpenMutexA(SYNCHRONIZE, FALSE, ("Local\\" + base).c_str());
    EXPECT_NE(local, nullptr);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, ("Global\\" + base).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // No further level below a name space.
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, ("Global\\x\\" + base).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    // The last handle closed, the name is gone.
    for (HANDLE x : {a, b, local}) EXPECT_TRUE(CloseHandle(x));
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, base.c_str()), nullptr);
    EXPECT_FALSE(CloseHandle(a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(NamedMutex, DescriptorDecidesWhoMayOpenIt) {
    MachineScope m;
    std::string ns;
    for (char c : m.Get()->objectNamespace)
        if (isalnum(static_cast<unsigned char>(c))) ns += c;
    auto modeOf = [&](const std::string& name) {
        struct stat st {};
        std::string path = "/dev/shm/kelo" + ns + ".g." + name;
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    };

    // Everyone (S-1-1-0) allowed every mutex right.
    PSID everyone = nullptr;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    alignas(8) BYTE aclBuffer[64] = {};
    auto* acl = reinterpret_cast<PACL>(aclBuffer);
    ASSERT_TRUE(InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, MUTEX_ALL_ACCESS, everyone));
    SECURITY_DESCRIPTOR sd{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    SECURITY_ATTRIBUTES sa{12, &sd, FALSE};

    std::string open = UniqueName("open");
    HANDLE h1 = CreateMutexA(&sa, FALSE, ("Global\\" + open).c_str());
    EXPECT_EQ(modeOf(open), 0666);
    std::string mine = UniqueName("mine");
    HANDLE h2 = CreateMutexA(nullptr, FALSE, ("Global\\" + mine).c_str());
    EXPECT_EQ(modeOf(mine), 0600);

    // Another account: only the open one answers it. (Needs the right to
    // change the user id; skipped without it.)
    if (geteuid() == 0) {
        int verdict = InChild([&] {
            if (setgid(65534) != 0 || setuid(65534) != 0) return 9;
            HANDLE a = OpenMutexA(SYNCHRONIZE, FALSE, ("Global\\" + open).c_str());
            HANDLE b = OpenMutexA(SYNCHRONIZE, FALSE, ("Global\\" + mine).c_str());
            DWORD why = GetLastError();
            return (a ? 0 : 1) | (b ? 2 : 0) | (why == ERROR_ACCESS_DENIED ? 0 : 4);
        });
        EXPECT_EQ(verdict, 0);
    }
    FreeSid(everyone);
    CloseHandle(h1);
    CloseHandle(h2);
}

TEST(NamedMutex, WaitForMultipleObjects) {
    MachineScope m;
    HANDLE a = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE b = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE ab[] = {a, b};
    HANDLE ba[] = {b, a};
    std::thread([a] { WaitForSingleObject(a, 0); }).join();  // leaves `a` abandoned
    EXPECT_EQ(WaitForMultipleObjects(2, ab, FALSE, 0), WAIT_ABANDONED_0 + 0);  // now ours
    std::thread([&] {
        EXPECT_EQ(WaitForMultipleObjects(2, ab, FALSE, 0), WAIT_OBJECT_0 + 1);
        EXPECT_TRUE(ReleaseMutex(b));
        // All or nothing: `a` stays busy, so `b` taken first is given back.
        EXPECT_EQ(WaitForMultipleObjects(2, ba, TRUE, 10), WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(b));
    }).join();
    EXPECT_EQ(WaitForMultipleObjects(2, ab, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(a));
    EXPECT_TRUE(ReleaseMutex(a));
    EXPECT_TRUE(ReleaseMutex(b));
    HANDLE bogus[] = {a, reinterpret_cast<HANDLE>(0x7)};
    EXPECT_EQ(WaitForMultipleObjects(2, bogus, FALSE, 0), WAIT_FAILED);
    CloseHandle(a);
    CloseHandle(b);
}

// A mutex that every account may open lives in a page every account may
// write. Whatever another process writes there (here: the address of a
// variable of ours, everywhere) must not make this process write anywhere:
// at worst the mutex is held or reads as abandoned.
TEST(NamedMutex, PageWrittenByAnotherProcessCannotSteerThisOne) {
    MachineScope m;
    const std::string stem = UniqueName("hostile");
    SECURITY_DESCRIPTOR sd{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));  // everyone, everything
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    HANDLE h = CreateMutexA(&sa, FALSE, ("Global\\" + stem).c_str());
    ASSERT_NE(h, nullptr);

    std::string page;
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d)) {
            if (std::string(e->d_name).find(stem) != std::string::npos) page = std::string("/dev/shm/") + e->d_name;
        }
        closedir(d);
    }
    ASSERT_FALSE(page.empty());
    struct stat st {};
    ASSERT_EQ(stat(page.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    volatile uint64_t canary = 0x1122334455667788ull;
    std::vector<uint64_t> hostile(st.st_size / sizeof(uint64_t), reinterpret_cast<uintptr_t>(&canary));
    int child = InChild([&] {
        int fd = open(page.c_str(), O_RDWR);
        if (fd < 0) return 1;
        bool ok = pwrite(fd, hostile.data(), hostile.size() * sizeof(uint64_t), 0) ==
                  static_cast<ssize_t>(hostile.size() * sizeof(uint64_t));
        close(fd);
        return ok ? 0 : 1;
    });
    ASSERT_EQ(child, 0);

    DWORD r = WaitForSingleObject(h, 50);
    EXPECT_TRUE(r == WAIT_OBJECT_0 || r == WAIT_ABANDONED || r == WAIT_TIMEOUT) << r;
    if (r != WAIT_TIMEOUT) {
        EXPECT_TRUE(ReleaseMutex(h));
    }
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(canary, 0x1122334455667788ull);
}
