// What another local account can do to the named objects of root's job on
// the host: they live in root's own folder /dev/shm/kelo-0 (0700), so the
// only name it can reach is that folder's. Whatever it puts there first (a
// named pipe, a link, a folder of its own with pages in it, a hard link) is
// taken away and root's folder made in its place; inside, it can plant,
// link or open nothing. An account that cannot take such an entry away is
// told which file it is and whose. A /dev/shm without room fails the open
// with that line instead of a signal.
//
// Each case runs in a child of the test with a private mount name space,
// whose /dev/shm is a fresh file system of its own, and the planting is done
// by an unprivileged child of that one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/windows.h"
#include "tests/foundation/machine_scope.h"
#include "tests/support/child_process.h"
#include "tests/support/kernel_namespace.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kPlanter = 54321;  // an account of no one's, neither root nor the user
constexpr uid_t kUser = kPlanter + 1;

// Runs `body` as `uid` in a child process and answers its exit status; -1
// when it could not start, was killed by a signal, or hung and was killed at
// its bound (what it was doing goes to the standard error, beside the
// test's failure).
int AsAccount(uid_t uid, const std::function<int()>& body) {
    testsupport::Child child = testsupport::Child::ForkBody([&] {
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) return 100;
        return body();
    });
    // A third of the bound of the name-space child around it, which runs up
    // to three of these: a hung one is told of here, before that bound.
    int code = -1;
    if (!child.Wait(testsupport::kChildBound / 3, &code)) {
        std::fprintf(stderr, "the child of account %u: %s\n", unsigned(uid), child.Error().c_str());
        return -1;
    }
    return code < 128 ? code : -1;
}

using testsupport::InPrivateShm;
using Outcome = testsupport::PrivateShmRun;

const char kFolder[] = "/dev/shm/kelo-0";
const std::string kLockName = "Global\\_ZARVOSDK";
const std::string kLockPage = std::string(kFolder) + "/kelo.g._ZARVOSDK";

class PlantedNames : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, whose job the names are, and a second account";
        char pattern[] = "/tmp/kelo-planted-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work_ = pattern;
        chmod(work_.c_str(), 0755);
    }
    void TearDown() override {
        if (!work_.empty()) fs::remove_all(work_);
    }
    // Skips the test where no private mount name space can be made.
    bool Ran(const Outcome& o) {
        if (o.status != testsupport::kNoPrivateShm) return true;
        skipped_ = true;
        return false;
    }

    std::string work_;
    bool skipped_ = false;
};

// What the other account can do once root's folder stands: nothing. It
// cannot list the folder, make or link a name in it, open a page of it, or
// take the folder's name away; "" when so, else what it could do.
std::string WhatThePlanterCanDo(const std::vector<std::string>& pages) {
    std::string could;
    const std::string inside = std::string(kFolder) + "/kelo.g.planted";
    const int r = AsAccount(kPlanter, [&] {
        int found = 0;
        if (access(kFolder, R_OK) == 0 || access(kFolder, X_OK) == 0) found |= 1;
        if (mkfifo(inside.c_str(), 0666) == 0 || symlink("/etc/passwd", inside.c_str()) == 0) found |= 2;
        for (const std::string& page : pages) {
            if (open(page.c_str(), O_RDONLY) >= 0 || open(page.c_str(), O_RDWR) >= 0) found |= 4;
            if (link(page.c_str(), "/dev/shm/kelo.g.linked") == 0) found |= 8;
        }
        if (rename(kFolder, "/dev/shm/kelo-0.moved") == 0 || rmdir(kFolder) == 0) found |= 16;
        return found;
    });
    if (r & 1) could += " list the folder;";
    if (r & 2) could += " plant a name in it;";
    if (r & 4) could += " open a page;";
    if (r & 8) could += " link a page;";
    if (r & 16) could += " move the folder;";
    if (r < 0 || r >= 32) could += " (the planter did not run)";
    return could;
}

// Whether `path` is a folder of root's that no other account may use.
bool RootsPrivateFolder(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 0777) == 0700;
}

// Each kind of entry, planted by the other account under the name of root's
// folder before root's job makes it: the job gets a mutex of its own that
// works, in a folder and a page of root's; the planted thing is not used (a
// link's target gets nothing, a file linked in is not changed), and the
// lock's name is free again once the job closes it.
TEST_F(PlantedNames, RootTakesItsFolderBackFromWhateverStandsUnderItsName) {
    const std::string secret = work_ + "/secret";
    ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
    std::ofstream(secret + "/file") << "untouched";
    const std::string theirs = work_ + "/theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0777), 0);
    chmod(theirs.c_str(), 0777);
    // A file of root's that all may write, on the file system of /dev/shm
    // (a hard link stays on its own).
    const std::string shared = "/dev/shm/roots-file";
    struct Case {
        const char* what;
        std::function<int()> plant;  // run as the planter, in the name space
    };
    const Case cases[] = {
        {"a named pipe open to all", [] { return mkfifo(kFolder, 0666); }},
        {"a symbolic link to a folder of root's", [&] { return symlink(secret.c_str(), kFolder); }},
        {"a symbolic link to a folder of its own open to all", [&] { return symlink(theirs.c_str(), kFolder); }},
        {"a folder of its own open to all, with the lock's page and a link in it",
         [] {
             if (mkdir(kFolder, 0777) != 0 || chmod(kFolder, 0777) != 0) return 1;
             const int fd = open(kLockPage.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
             if (fd < 0 || fchmod(fd, 0666) != 0 || ftruncate(fd, 4096) != 0) return 1;
             close(fd);
             return symlink("/etc/shadow", (std::string(kFolder) + "/kelo.g.qerd150").c_str());
         }},
        {"a file open to all", [] {
             const int fd = open(kFolder, O_RDWR | O_CREAT | O_EXCL, 0666);
             return fd >= 0 && fchmod(fd, 0666) == 0 && close(fd) == 0 ? 0 : 1;
         }},
        {"a hard link to a file of root's that all may write", [&] { return link(shared.c_str(), kFolder); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = InPrivateShm("", [&](std::string& said) {
            // /run no place for root's pages: they stay in /dev/shm.
            if (!testsupport::CoverRun(false)) return said = "no private /run", 1;
            std::ofstream(shared) << "untouched";
            chmod(shared.c_str(), 0666);
            if (AsAccount(kPlanter, c.plant) != 0) return said = "the planter could not plant", 1;
            HANDLE h = CreateMutexA(nullptr, FALSE, kLockName.c_str());
            if (!h) return said = "no mutex: " + win32::LastNamedObjectProblem(), 2;
            if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0 || !ReleaseMutex(h)) return said = "the mutex is not free", 3;
            if (!RootsPrivateFolder(kFolder)) return said = "the folder is not root's and private", 4;
            struct stat st {};
            if (lstat(kLockPage.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 0777) != 0600)
                return said = "the page is not root's alone", 5;
            said = WhatThePlanterCanDo({kLockPage});
            if (!said.empty()) return 6;
            CloseHandle(h);
            if (lstat(kLockPage.c_str(), &st) == 0) return said = "the page outlived its last handle", 7;
            std::ifstream in(shared);
            std::string content;
            std::getline(in, content);
            if (content != "untouched") return said = "root's file was changed", 8;
            return 0;
        });
        if (!Ran(o)) GTEST_SKIP() << "no private mount name space here";
        ASSERT_NE(o.status, -1) << "the case's child hung; the others are not run: " << o.said;
        EXPECT_EQ(o.status, 0) << o.said;
        std::vector<std::string> inTheirs;
        for (const auto& e : fs::directory_iterator(theirs)) inTheirs.push_back(e.path().string());
        EXPECT_TRUE(inTheirs.empty());
        std::vector<std::string> inSecret;
        for (const auto& e : fs::directory_iterator(secret)) inSecret.push_back(e.path().filename().string());
        EXPECT_EQ(inSecret, std::vector<std::string>{"file"});
        std::ifstream in(secret + "/file");
        std::string content;
        std::getline(in, content);
        EXPECT_EQ(content, "untouched");
    }
}

// Root's pages, the host's and a simulated machine's, made with a
// descriptor that grants every account everything: the other account can
// open, link or plant none of them (a page it could link under the host's
// lock name would let it own root's lock), and root's lock stays free.
TEST_F(PlantedNames, NoOtherAccountReachesRootsPagesWhatTheDescriptorSays) {
    const Outcome o = InPrivateShm("", [&](std::string& said) {
        // /run no place for root's pages: they stay in /dev/shm.
        if (!testsupport::CoverRun(false)) return said = "no private /run", 1;
        SECURITY_DESCRIPTOR sd{};
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);  // everyone, everything
        SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
        HANDLE host = CreateMutexA(&sa, FALSE, kLockName.c_str());
        foundation::MachineScope simulated;
        HANDLE machine = CreateMutexA(&sa, FALSE, kLockName.c_str());
        const std::string machinePage = foundation::GlobalMutexFile(simulated, "_ZARVOSDK");
        if (!host || !machine) return said = "no mutex: " + win32::LastNamedObjectProblem(), 1;
        for (const std::string& page : {kLockPage, machinePage}) {
            struct stat st {};
            if (stat(page.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600) return said = page + " is not 0600", 2;
        }
        said = WhatThePlanterCanDo({kLockPage, machinePage});
        if (!said.empty()) return 3;
        if (WaitForSingleObject(host, 0) != WAIT_OBJECT_0 || WaitForSingleObject(machine, 0) != WAIT_OBJECT_0)
            return said = "a lock is taken", 4;
        return 0;
    });
    if (!Ran(o)) GTEST_SKIP() << "no private mount name space here";
    EXPECT_EQ(o.status, 0) << o.said;
}

// An ordinary account cannot take away what another account put under the
// name of its folder: the open fails, and its line says which file stands
// there and whose it is (here an account whose id is below the user's). A
// folder of the user's own that others may use is closed (0700) and serves.
TEST_F(PlantedNames, AnAccountWhoseFolderAnotherTookFirstIsToldWhose) {
    const std::string folder = "/dev/shm/kelo-" + std::to_string(kUser);
    struct Case {
        const char* what;
        uid_t by;  // who makes the entry
        std::function<int()> plant;
        const char* says;  // nullptr: the user's mutex works
    };
    const Case cases[] = {
        {"another account's named pipe", kPlanter, [&] { return mkfifo(folder.c_str(), 0666); },
         " is a named pipe of uid 54321 that is not this program's, and it cannot be taken away"},
        {"another account's folder open to all", kPlanter,
         [&] { return mkdir(folder.c_str(), 0777) == 0 && chmod(folder.c_str(), 0777) == 0 ? 0 : 1; },
         " is a directory of uid 54321 that is not this program's, and it cannot be taken away"},
        {"another account's symbolic link to a folder of the user's", kPlanter,
         [&] { return symlink("/dev/shm/mine", folder.c_str()); },
         " is a symbolic link of uid 54321 that is not this program's, and it cannot be taken away"},
        {"the user's own folder, open to others but the group", kUser,
         [&] { return mkdir(folder.c_str(), 0700) == 0 && chmod(folder.c_str(), 0707) == 0 ? 0 : 1; }, nullptr},
        {"the user's own folder, open to the group", kUser,
         [&] { return mkdir(folder.c_str(), 0700) == 0 && chmod(folder.c_str(), 0770) == 0 ? 0 : 1; }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = InPrivateShm("", [&](std::string& said) {
            // /run no place for root's pages: they stay in /dev/shm.
            if (!testsupport::CoverRun(false)) return said = "no private /run", 1;
            if (AsAccount(kUser, [] { return mkdir("/dev/shm/mine", 0700); }) != 0) return said = "no folder", 1;
            if (AsAccount(c.by, c.plant) != 0) return said = "could not plant", 1;
            int told[2];
            if (pipe2(told, O_CLOEXEC) != 0) return 1;
            const int r = AsAccount(kUser, [&] {
                HANDLE h = CreateMutexA(nullptr, FALSE, "Global\\user-lock");
                const std::string problem = h ? std::string("made") : win32::LastNamedObjectProblem();
                (void)!write(told[1], problem.data(), problem.size());
                return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 0 : 2;
            });
            close(told[1]);
            // The child has ended: what it said is all in the pipe.
            if (!testsupport::ReadToEnd(told[0], testsupport::kChildBound, &said)) said += " (the pipe stayed open)";
            close(told[0]);
            struct stat st {};
            if (r == 0 && (lstat(folder.c_str(), &st) != 0 || st.st_uid != kUser || (st.st_mode & 0777) != 0700))
                said += "; the folder is not the user's and private";
            return r;
        });
        if (!Ran(o)) GTEST_SKIP() << "no private mount name space here";
        ASSERT_NE(o.status, -1) << "the case's child hung; the others are not run: " << o.said;
        if (c.says) {
            EXPECT_EQ(o.status, 2) << o.said;
            EXPECT_EQ(o.said, folder + c.says + ": Operation not permitted");
        } else {
            EXPECT_EQ(o.status, 0) << o.said;
            EXPECT_EQ(o.said, "made");
        }
    }
}

// A /dev/shm without room for a page (any account can fill it) fails the
// create with ERROR_NOT_ENOUGH_MEMORY and a line naming the folder and the
// fault, never a signal; pages made before still work, and with room again
// the create succeeds.
TEST_F(PlantedNames, AFullDevShmFailsTheCreateWithOneLine) {
    const Outcome o = InPrivateShm("size=16k", [&](std::string& said) {
        // /run no place for root's pages: they stay in /dev/shm.
        if (!testsupport::CoverRun(false)) return said = "no private /run", 1;
        HANDLE before = CreateMutexA(nullptr, FALSE, "Global\\before");
        if (!before) return said = "no mutex with room", 1;
        // The planter fills what is left.
        const int filled = AsAccount(kPlanter, [] {
            const int fd = open("/dev/shm/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            char block[512] = {};
            while (fd >= 0 && write(fd, block, sizeof block) > 0) {
            }
            return fd >= 0 && errno == ENOSPC ? 0 : 1;
        });
        if (filled != 0) return said = "could not fill /dev/shm", 1;
        if (CreateMutexA(nullptr, FALSE, kLockName.c_str()) != nullptr) return said = "a mutex without room", 2;
        if (GetLastError() != ERROR_NOT_ENOUGH_MEMORY) return said = "error " + std::to_string(GetLastError()), 3;
        said = win32::LastNamedObjectProblem();
        if (WaitForSingleObject(before, 0) != WAIT_OBJECT_0 || !ReleaseMutex(before)) return 4;
        unlink("/dev/shm/filler");
        HANDLE after = CreateMutexA(nullptr, FALSE, kLockName.c_str());
        return after && WaitForSingleObject(after, 0) == WAIT_OBJECT_0 ? 0 : 5;
    });
    if (!Ran(o)) GTEST_SKIP() << "no private mount name space here";
    EXPECT_EQ(o.status, 0) << o.said;
    EXPECT_EQ(o.said, std::string(kFolder) + " cannot hold a new lock page: No space left on device");
}

}  // namespace
