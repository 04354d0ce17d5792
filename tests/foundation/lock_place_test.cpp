// One place for the locks of every job of an account, whatever changes
// between two jobs: the setting of $XDG_RUNTIME_DIR, a folder on the
// runtime folder's way opened to others, the runtime folder removed or made
// anew. A job that cannot reach the place the running jobs use says so and
// goes nowhere else. The runtime folder's walk keeps its bound on links and
// is looked up afresh for another setting; a runtime folder far deeper than
// a path may be long serves the locks and the job's own folder, through its
// descriptor, with lines that stay short.
//
// Each case runs in a child with a private mount name space whose /dev/shm
// and /run are file systems of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/lock_folder.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/windows.h"
#include "tests/foundation/lock_jobs.h"
#include "tests/support/kernel_namespace.h"

namespace {

using namespace lockjobs;
using testsupport::InPrivateShm;

class LockPlace : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, who lays out the accounts' folders, and other accounts";
    }
};

bool MakeFolder(const std::string& path, mode_t mode, uid_t owner) {
    return mkdir(path.c_str(), mode) == 0 && chmod(path.c_str(), mode) == 0 && chown(path.c_str(), owner, owner) == 0;
}

// `path` and what is in it.
bool RemoveTree(const std::string& path) {
    std::error_code ec;
    return std::filesystem::remove_all(path, ec) > 0 && !ec;
}

// Job A of the account holds "Global\lock"; the change is made; job B must
// not own the name while A does: it meets A's lock, or it stops with the
// line that names the place A uses. Once A has ended, the next job (with
// B's setting) takes the lock.
TEST_F(LockPlace, NoTwoJobsOfAnAccountHoldOneNameWhateverChangesBetweenThem) {
    const std::string meets = "the lock is not free";
    const std::string own = "/run/home/rt";
    struct Case {
        const char* what;
        uid_t uid;
        std::function<bool()> setUp;   // as root, /run root's alone
        std::string a, b;              // the jobs' $XDG_RUNTIME_DIR, none when empty
        std::function<bool()> change;  // between the two jobs, as root
        std::string says;
    };
    auto none = [] { return true; };
    auto homeRuntime = [own] {
        return MakeFolder("/run/home", 0755, kUser) && MakeFolder(own, 0700, kUser);
    };
    const Case cases[] = {
        {"A with the variable, B without it", kUser, [] { return MakeRuntime(); }, kRuntime, "", none, meets},
        {"A without the variable, B with it", kUser, [] { return MakeRuntime(); }, "", kRuntime, none, meets},
        {"B's variable names another fit folder", kUser,
         [&] { return MakeRuntime() && homeRuntime(); }, kRuntime, own, none, meets},
        {"a parent of the runtime folder made 0777", kUser, homeRuntime, own, own,
         [] { return chmod("/run/home", 0777) == 0; },
         "this account's running jobs hold their locks in " + own + "/kelo, which this job cannot reach: /run/home has " +
             "mode 0777: others may replace what is in it (it must be the account's own, or sticky)"},
        {"the runtime folder made anew", kUser, [] { return MakeRuntime(); }, kRuntime, kRuntime,
         [] { return RemoveTree(kRuntime) && MakeFolder(kRuntime, 0700, kUser); },
         kRuntime + " was made anew since this account's running jobs began to hold their locks in it; this job " +
             "cannot reach theirs"},
        {"the runtime folder removed", kUser, [] { return MakeRuntime(); }, kRuntime, "",
         [] { return RemoveTree(kRuntime); },
         "this account's running jobs hold their locks in " + kRuntime + "/kelo, which this job cannot reach: " +
             kRuntime + " cannot be read: No such file or directory"},
        {"root, A without the variable, B with it", 0, [] { return MakeFolder("/run/user", 0755, 0) &&
                                                                   MakeFolder("/run/user/0", 0700, 0); },
         "", "/run/user/0", none, meets},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto o = InPrivateShm("", [&](std::string& said) {
            if (!testsupport::CoverRun(true)) return said = "no private /run", 1;
            if (!c.setUp()) return said = std::string("no set-up: ") + std::strerror(errno), 1;
            {
                LockJob a({}, c.uid, c.a);
                said = "A: " + a.Says() + "\n";
                if (!c.change()) return said += std::string("not changed: ") + std::strerror(errno), 1;
                const Ran b = AsAccount(c.uid, c.b, [](std::string& s) { return MakeAndTake(s); });
                said += "B: " + b.said + "\n";
            }
            const Ran next = AsAccount(c.uid, c.b, [](std::string& s) {
                // A's lock, left abandoned by its end, or a fresh one.
                HANDLE h = CreateMutexA(nullptr, FALSE, "Global\\lock");
                const DWORD r = h ? WaitForSingleObject(h, 0) : WAIT_FAILED;
                s = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED ? "takes it" : "not taken: " + win32::LastNamedObjectProblem();
                return 0;
            });
            said += "next: " + next.said + "\n";
            return 0;
        });
        if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
        EXPECT_EQ(o.status, 0) << o.said;
        EXPECT_EQ(o.said, "A: holds\nB: " + c.says + "\nnext: takes it\n");
    }
}

// The walk to the runtime folder follows at most 40 links, as the kernel
// does: a chain of 40 root's links on the way serves, one of 41 is passed
// over with the reason.
TEST_F(LockPlace, TheWalkToTheRuntimeFolderFollowsAtMost40Links) {
    struct Case {
        int links;
        std::string problem;
    };
    const Case cases[] = {
        {40, ""},
        {41, "/run/l41 cannot be read: Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.links) + " links");
        const auto o = InPrivateShm("", [&](std::string& said) {
            if (!testsupport::CoverRun(true) || !MakeRuntime()) return said = "no private /run", 1;
            // /run/l1 -> /run/l2 -> ... -> /run/lN -> /run/user
            for (int i = 1; i <= c.links; ++i) {
                const std::string to = i == c.links ? "/run/user" : "/run/l" + std::to_string(i + 1);
                if (symlink(to.c_str(), ("/run/l" + std::to_string(i)).c_str()) != 0) return said = "no link", 1;
            }
            const Ran r = AsAccount(kUser, "/run/l1/54322", [](std::string& s) {
                const auto runtime = win32::AccountRuntimeFolder();
                s = runtime->fd >= 0 ? "" : runtime->problem;
                return 0;
            });
            said = r.said;
            return r.status;
        });
        if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
        EXPECT_EQ(o.status, 0) << o.said;
        EXPECT_EQ(o.said, c.problem);
    }
}

// A process given another $XDG_RUNTIME_DIR looks its runtime folder up
// afresh: its next job's folder goes there. Its locks stay where it holds
// them, where the account's other jobs meet it.
TEST_F(LockPlace, AnotherSettingMovesTheJobsFolderButNotItsLocks) {
    const auto o = InPrivateShm("", [&](std::string& said) {
        if (!testsupport::CoverRun(true) || !MakeRuntime() || !MakeFolder("/run/home", 0755, kUser) ||
            !MakeFolder("/run/home/rt", 0700, kUser))
            return said = "no private /run", 1;
        const Ran r = AsAccount(kUser, kRuntime, [](std::string& s) {
            auto tempFolder = [] {
                char temp[MAX_PATH] = {};
                const DWORD n = GetTempPathA(sizeof temp, temp);
                return n == 0 ? win32::TempDirectoryProblem() : std::string(temp, n);
            };
            if (!CreateMutexA(nullptr, FALSE, "Global\\first")) return s = win32::LastNamedObjectProblem(), 1;
            const std::string before = tempFolder();
            setenv("XDG_RUNTIME_DIR", "/run/home/rt", 1);
            const std::string after = tempFolder();
            if (!CreateMutexA(nullptr, FALSE, "Global\\second")) return s = win32::LastNamedObjectProblem(), 1;
            struct stat st {};
            s = before.substr(0, kRuntime.size() + 1) + "\n" + after.substr(0, 13) + "\n" + win32::LockFolderPath() +
                (lstat((kRuntime + "/kelo/kelo.g.second").c_str(), &st) == 0 ? "" : "; the second page is elsewhere");
            win32::RemoveOwnTempDirectory();
            return 0;
        });
        said = r.said;
        return r.status;
    });
    if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
    EXPECT_EQ(o.status, 0) << o.said;
    EXPECT_EQ(o.said, kRuntime + "/\n/run/home/rt/\n" + kRuntime + "/kelo");
}

// A runtime folder 200 folders deep (a path of some 6,300 characters, past
// what a path may be) serves the locks and the job's own folder: it is
// made, swept when its job was killed, and removed, through descriptors,
// and answered through its descriptor. A line that names such a folder
// shows its first and last parts.
TEST_F(LockPlace, ARuntimeFolderDeeperThanAPathMayBeServesWithShortLines) {
    const std::string level = "a-folder-of-a-deep-runtime-way";
    std::string deep = "/run/deep";
    for (int i = 0; i < 200; ++i) deep += "/" + level;
    ASSERT_GT(deep.size(), static_cast<size_t>(PATH_MAX));
    // Lays out the folders, root's and 0755 on the way, the last the
    // account's with `mode`: the last one's descriptor, or -1.
    auto layOut = [&](mode_t mode) {
        if (mkdir("/run/deep", 0755) != 0) return -1;
        int dir = open("/run/deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < 200 && dir >= 0; ++i) {
            if (mkdirat(dir, level.c_str(), 0755) != 0) return close(dir), -1;
            const int next = openat(dir, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(dir);
            dir = next;
        }
        if (dir >= 0 && (fchown(dir, kUser, kUser) != 0 || fchmod(dir, mode) != 0)) return close(dir), -1;
        return dir;
    };
    // The names in the folder `dir`, sorted, a job's folder's as its
    // prefix "kelo-54322-".
    auto names = [](int dir) {
        std::vector<std::string> found;
        const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* entries = fd >= 0 ? fdopendir(fd) : nullptr;
        while (dirent* e = entries ? readdir(entries) : nullptr) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") found.push_back(name.rfind("kelo-54322-", 0) == 0 ? "kelo-54322-" : name);
        }
        if (entries) closedir(entries);
        std::sort(found.begin(), found.end());
        std::string out;
        for (const std::string& name : found) out += name + " ";
        return out;
    };
    const auto o = InPrivateShm("", [&](std::string& said) {
        if (!testsupport::CoverRun(true)) return said = "no private /run", 1;
        const int last = layOut(0700);
        if (last < 0) return said = std::string("not laid out: ") + std::strerror(errno), 1;
        // A job killed before its end leaves its folder.
        const Ran killed = AsAccount(kUser, deep, [](std::string& s) {
            char temp[MAX_PATH] = {};
            s = GetTempPathA(sizeof temp, temp) == 0 ? win32::TempDirectoryProblem() : "";
            return 0;
        });
        said = "killed: " + killed.said + names(last) + "\n";
        const Ran r = AsAccount(kUser, deep, [](std::string& s) {
            const int status = MakeAndTake(s);
            char temp[MAX_PATH] = {};
            const DWORD n = GetTempPathA(sizeof temp, temp);
            if (n == 0 || n >= sizeof temp) return s += "; no folder: " + win32::TempDirectoryProblem(), 1;
            const std::string driver = std::string(temp) + "driver.sys";
            const int fd = open(driver.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0 || write(fd, "x", 1) != 1 || close(fd) != 0) return s += "; not written: " + driver, 1;
            return status;
        });
        said += "job: " + r.said + " " + names(last) + "\n";
        const Ran ended = AsAccount(kUser, deep, [](std::string& s) {
            char temp[MAX_PATH] = {};
            if (GetTempPathA(sizeof temp, temp) == 0) s = win32::TempDirectoryProblem();
            win32::RemoveOwnTempDirectory();
            return 0;
        });
        said += "ended: " + ended.said + names(last) + "\n";
        // The last folder open to others: passed over, and said in a line
        // that keeps to a terminal's width or so.
        if (fchmod(last, 0755) != 0) return said += "not opened", 1;
        const Ran unfit = AsAccount(kUser, deep, [](std::string& s) {
            s = win32::RuntimeFolderNote();
            return 0;
        });
        close(last);
        said += "unfit: " + std::to_string(unfit.said.size() <= 300) + " " + unfit.said;
        return 0;
    });
    if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
    EXPECT_EQ(o.status, 0) << o.said;
    const std::string head = deep.substr(0, 30), tail = deep.substr(deep.size() - 50);
    EXPECT_EQ(o.said, "killed: kelo-54322- \n"
                      "job: made kelo kelo-54322- \n"
                      "ended: kelo \n"
                      "unfit: 1 ; $XDG_RUNTIME_DIR (" + head + "..." + tail + ") was not used: " + head + "..." + tail +
                          " has mode 0755: others may use it (it must be 0700)");
}

}  // namespace
