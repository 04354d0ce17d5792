// Where the lock pages of root and of an ordinary account live, and what
// another account can do to them from /dev/shm: root's in /run/kelo when
// /run is a tmpfs only root may write, an account's in its own runtime
// folder, else in /dev/shm/kelo-UID; what is planted in /dev/shm reaches
// no lock in the first two (an account's job, which learns its place in
// /dev/shm, stops with a line), a folder's name in them that holds something
// else is refused with a line naming it and its owner, and the take-back in
// /dev/shm never puts two jobs on one lock. Each failure line of the folder
// and its pages is met through the fault that makes it.
//
// Each case runs in a child with a private mount name space whose /dev/shm
// and /run are file systems of its own; the planting is done by an
// unprivileged child in a name space of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <linux/magic.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/lock_folder.h"
#include "platform/win32/windows.h"
#include "tests/support/child_process.h"
#include "tests/support/intruder.h"
#include "tests/support/kernel_namespace.h"
#include "tests/foundation/lock_jobs.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Child;
using testsupport::InPrivateShm;
using testsupport::kNobody;
using namespace lockjobs;

// The kinds of entry another account puts under a folder's name.
struct Plant {
    const char* what;
    std::function<bool(const std::string& at)> make;
    mode_t kind;
};
const Plant kPlants[] = {
    {"a file open to all", [](const std::string& at) {
         const int fd = open(at.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
         return fd >= 0 && fchmod(fd, 0666) == 0 && close(fd) == 0;
     }, S_IFREG},
    {"a named pipe open to all", [](const std::string& at) { return mkfifo(at.c_str(), 0666) == 0; }, S_IFIFO},
    {"a folder open to all", [](const std::string& at) { return mkdir(at.c_str(), 0777) == 0 && chmod(at.c_str(), 0777) == 0; },
     S_IFDIR},
    {"a link to a folder open to all", [](const std::string& at) {
         const std::string theirs = at + "-theirs";
         return mkdir(theirs.c_str(), 0777) == 0 && chmod(theirs.c_str(), 0777) == 0 && symlink(theirs.c_str(), at.c_str()) == 0;
     }, S_IFLNK},
};

class LockFolders : public AsRootAndOthers {};

// Whatever another account plants under /dev/shm/kelo-0 and the account's
// /dev/shm/kelo-UID, root's job (with /run root's alone) makes and takes
// its locks in a folder of its own there; the account's (with a runtime
// folder of its own) learns where its other jobs hold theirs in
// /dev/shm/kelo-UID, so it stops with the line that names the entry, and
// makes nothing elsewhere. The planted entries stay as they were.
TEST_F(LockFolders, WhatIsPlantedInDevShmReachesNoLockOfRootOrOfAnAccount) {
    for (const Plant& p : kPlants) {
        SCOPED_TRACE(p.what);
        const auto o = InPrivateShm("", [&](std::string& said) {
            if (!testsupport::CoverRun(true) || !MakeRuntime()) return said = "no private /run", 1;
            said = AsNobody([&] { return p.make(kRootsShm) && p.make(kUsersShm); });
            if (!said.empty()) return 1;
            const std::string rootsBefore = KindAndOwner(kRootsShm), usersBefore = KindAndOwner(kUsersShm);
            if (MakeAndTake(said) != 0) return said = "root: " + said, 2;
            if (KindAndOwner("/run/kelo") != std::to_string(S_IFDIR) + "/0/448") return said = "root's folder is not /run/kelo, 0700", 3;
            if (KindAndOwner("/run/kelo/kelo.g.lock") != std::to_string(S_IFREG) + "/0/384")
                return said = "root's page is not in /run/kelo, 0600", 4;
            const Ran user = AsAccount(kUser, kRuntime, [](std::string& s) { return MakeAndTake(s); });
            if (user.status != 2 || user.said.find(kUsersShm + " is ") != 0 ||
                user.said.find(" of nobody that is not this program's, and it cannot be taken away") == std::string::npos)
                return said = "the account: " + user.said, 5;
            if (!KindAndOwner(kRuntime + "/kelo").empty()) return said = "the account made a folder elsewhere", 6;
            if (KindAndOwner(kRootsShm) != rootsBefore || KindAndOwner(kUsersShm) != usersBefore)
                return said = "a planted entry was changed", 7;
            return 0;
        });
        if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
        EXPECT_EQ(o.status, 0) << o.said;
    }
}

// Where the pages go: /run/kelo only where /run is a tmpfs of root's that
// nobody else may write; the runtime folder only where it is the account's
// own and 0700 (the check of the job's own folder); else /dev/shm.
TEST_F(LockFolders, RootsPagesGoToRunAndAnAccountsToItsRuntimeFolderOnlyWhereNoOtherAccountWrites) {
    struct Case {
        const char* what;
        std::function<bool()> setUp;  // as root, in the name space, /run covered root's alone
        uid_t uid;
        std::string runtime;
        std::string folder;
    };
    // A folder on a file system that lives on past a boot: the build tree's,
    // where that is no tmpfs.
    struct statfs build {};
    const bool diskAtHand = statfs(KELO_BINARY_DIR, &build) == 0 && build.f_type != TMPFS_MAGIC;
    const std::string disk = std::string(KELO_BINARY_DIR) + "/lock-folder-run";
    const Case cases[] = {
        {"root, /run root's alone", [] { return true; }, 0, "", "/run/kelo"},
        {"root, /run open to all", [] { return chmod("/run", 01777) == 0; }, 0, "", kRootsShm},
        {"root, /run open to its group", [] { return chmod("/run", 0775) == 0; }, 0, "", kRootsShm},
        {"root, /run another account's", [] { return chown("/run", kNobody, kNobody) == 0; }, 0, "", kRootsShm},
        {"root, /run on a disk", [&] {
             return diskAtHand && (mkdir(disk.c_str(), 0755) == 0 || errno == EEXIST) &&
                    mount(disk.c_str(), "/run", nullptr, MS_BIND, nullptr) == 0;
         }, 0, "", kRootsShm},
        {"an account with a runtime folder of its own", [] { return MakeRuntime(); }, kUser, kRuntime, kRuntime + "/kelo"},
        {"an account whose runtime folder others may enter", [] { return MakeRuntime(0755); }, kUser, kRuntime, kUsersShm},
        {"an account whose runtime folder is another's", [] { return MakeRuntime(0700, kNobody); }, kUser, kRuntime,
         kUsersShm},
        {"an account whose runtime folder is a link to its own", [] {
             return MakeRuntime() && symlink(kRuntime.c_str(), "/run/user/link") == 0;
         }, kUser, "/run/user/link", kUsersShm},
        {"an account without a runtime folder", [] { return true; }, kUser, "", kUsersShm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto o = InPrivateShm("", [&](std::string& said) {
            if (!testsupport::CoverRun(true)) return said = "no private /run", 1;
            if (!c.setUp()) return said = std::string("no set-up: ") + std::strerror(errno), 125;
            const Ran r = AsAccount(c.uid, c.runtime, [&](std::string& s) {
                const std::string folder = win32::LockFolderPath();
                if (MakeAndTake(s) != 0) return 2;
                s = folder;
                struct stat st {};
                return lstat((folder + "/kelo.g.lock").c_str(), &st) == 0 && st.st_uid == c.uid ? 0 : 3;
            });
            said = r.said;
            return r.status;
        });
        if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
        if (o.status == 125 && std::string(c.what) == "root, /run on a disk" && !diskAtHand) continue;
        EXPECT_EQ(o.status, 0) << o.said;
        EXPECT_EQ(o.said, c.folder);
    }
    std::error_code ec;
    fs::remove(disk, ec);
}

// Under the folder's name in root's /run or in the account's runtime folder
// only root or the account itself can have put anything: what is not a
// folder of the account's is refused with one line naming it and its owner,
// and left as it is; a folder of its own that others may use is replaced.
TEST_F(LockFolders, WhatStandsUnderTheFolderInAPlaceOfItsOwnIsNamedAndLeft) {
    struct Case {
        const char* what;
        uid_t uid;
        std::string folder;
        std::function<bool(const std::string&)> setUp;  // as root
        std::string says;                               // "made": the lock works
    };
    const Case cases[] = {
        {"a file of root's at /run/kelo", 0, "/run/kelo",
         [](const std::string& at) { return close(open(at.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)) == 0; },
         "/run/kelo is a file of root, not a folder of this account's; it is left as it is"},
        {"a link of root's at /run/kelo", 0, "/run/kelo", [](const std::string& at) { return symlink("/tmp", at.c_str()) == 0; },
         "/run/kelo is a symbolic link of root, not a folder of this account's; it is left as it is"},
        {"a folder of nobody's at /run/kelo", 0, "/run/kelo",
         [](const std::string& at) { return mkdir(at.c_str(), 0700) == 0 && chown(at.c_str(), kNobody, kNobody) == 0; },
         "/run/kelo is a directory of nobody, not a folder of this account's; it is left as it is"},
        {"a folder of root's open to all at /run/kelo", 0, "/run/kelo",
         [](const std::string& at) { return mkdir(at.c_str(), 0700) == 0 && chmod(at.c_str(), 0777) == 0; }, "made"},
        {"a folder of root's in the account's runtime folder", kUser, kRuntime + "/kelo",
         [](const std::string& at) { return mkdir(at.c_str(), 0700) == 0; },
         kRuntime + "/kelo is a directory of root, not a folder of this account's; it is left as it is"},
        {"a named pipe of the account's own in its runtime folder", kUser, kRuntime + "/kelo",
         [](const std::string& at) { return mkfifo(at.c_str(), 0600) == 0 && chown(at.c_str(), kUser, kUser) == 0; },
         kRuntime + "/kelo is a named pipe of " + kUserName + ", not a folder of this account's; it is left as it is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto o = InPrivateShm("", [&](std::string& said) {
            if (!testsupport::CoverRun(true) || !MakeRuntime()) return said = "no private /run", 1;
            if (!c.setUp(c.folder)) return said = "no set-up", 1;
            const std::string before = KindAndOwner(c.folder);
            const Ran r = AsAccount(c.uid, kRuntime, [](std::string& s) { return MakeAndTake(s); });
            said = r.said;
            if (c.says != "made" && KindAndOwner(c.folder) != before) return said += "; the entry was changed", 9;
            if (c.says == "made" && KindAndOwner(c.folder) != std::to_string(S_IFDIR) + "/0/448")
                return said += "; the folder is not 0700", 9;
            return r.status;
        });
        if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
        EXPECT_EQ(o.said, c.says);
        EXPECT_EQ(o.status, c.says == "made" ? 0 : 2) << o.said;
    }
}

// Each line that tells the user what stopped the folder or a page, met
// through the fault that makes it: the open fails, and the line names the
// file (and the owner where another one's entry is the fault).
TEST_F(LockFolders, EachFaultOfTheFolderOrAPageEndsTheOpenWithItsLine) {
    const std::string folder = kRuntime + "/kelo";
    auto readOnly = [](const std::string& at) {
        return mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    };
    auto fillInodes = [](const std::string& dir) {
        for (int i = 0;; ++i) {
            const int fd = open((dir + "/filler-" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0) return errno == ENOSPC;
            close(fd);
        }
    };
    struct Case {
        const char* what;
        uid_t uid;
        std::function<bool()> setUp;  // as root, /run covered root's alone, the runtime folder made
        bool create;
        std::string says;
    };
    const Case cases[] = {
        {"a runtime folder the account may not write", kUser, [] { return chmod(kRuntime.c_str(), 0500) == 0; }, true,
         folder + " cannot be made: Permission denied"},
        {"a runtime folder the account may not enter", kUser, [] { return chmod(kRuntime.c_str(), 0600) == 0; }, true,
         folder + " cannot be made: Permission denied"},
        {"the account's folder closed to itself", kUser,
         [&] { return mkdir(folder.c_str(), 0) == 0 && chown(folder.c_str(), kUser, kUser) == 0; }, true,
         folder + " cannot be opened: Permission denied"},
        {"the account's folder open to all on a read-only file system", kUser,
         [&] {
             return mount("kelo-ro", kRuntime.c_str(), "tmpfs", 0, "mode=0700,uid=54322,gid=54322") == 0 &&
                    mkdir(folder.c_str(), 0777) == 0 && chmod(folder.c_str(), 0777) == 0 &&
                    chown(folder.c_str(), kUser, kUser) == 0 && readOnly(kRuntime);
         },
         true,
         folder + " has mode 0777: other accounts may open it, and it cannot be replaced by a folder of this account's "
                  "alone: Read-only file system"},
        {"a named pipe where the account's jobs take turns to replace their folder", kUser,
         [&] {
             const std::string turn = folder + ".take-back";
             return mkdir(folder.c_str(), 0777) == 0 && chmod(folder.c_str(), 0777) == 0 &&
                    chown(folder.c_str(), kUser, kUser) == 0 && mkfifo(turn.c_str(), 0600) == 0 &&
                    chown(turn.c_str(), kUser, kUser) == 0;
         },
         true,
         folder + ".take-back is a named pipe of " + kUserName +
             " with mode 0600, not a file of this account's alone; it is left as it is"},
        {"no inode for the fresh folder once the account's folder open to all was moved aside", kUser,
         [&] {
             const std::string turn = folder + ".take-back";
             return mkdir(folder.c_str(), 0777) == 0 && chmod(folder.c_str(), 0777) == 0 &&
                    chown(folder.c_str(), kUser, kUser) == 0 &&
                    close(open(turn.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)) == 0 &&
                    chown(turn.c_str(), kUser, kUser) == 0 && fillInodes(kRuntime);
         },
         true, folder + " cannot be made: No space left on device"},
        {"a link under the page's name on a read-only file system", kUser,
         [&] {
             return mount("kelo-ro", kRuntime.c_str(), "tmpfs", 0, "mode=0700,uid=54322,gid=54322") == 0 &&
                    mkdir(folder.c_str(), 0700) == 0 && chown(folder.c_str(), kUser, kUser) == 0 &&
                    symlink("/tmp", (folder + "/kelo.g.lock").c_str()) == 0 &&
                    lchown((folder + "/kelo.g.lock").c_str(), kUser, kUser) == 0 && readOnly(kRuntime);
         },
         true,
         folder + "/kelo.g.lock is a symbolic link of " + kUserName +
             " that is not this program's, and it cannot be taken away: Read-only file system"},
        {"a full runtime folder", kUser,
         [&] {
             if (mount("kelo-full", kRuntime.c_str(), "tmpfs", 0, "mode=0700,uid=54322,gid=54322,size=4k") != 0) return false;
             const int fd = open((kRuntime + "/filler").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
             char block[512] = {};
             while (fd >= 0 && write(fd, block, sizeof block) > 0) {
             }
             return fd >= 0 && errno == ENOSPC && close(fd) == 0;
         },
         true, folder + " cannot hold a new lock page: No space left on device"},
        {"a /run without a free inode", 0,
         [&] { return mkdir("/run/kelo", 0700) == 0 && fillInodes("/run"); }, true,
         "/run/kelo cannot hold a new lock page: No space left on device"},
        {"a page of another account's under the name", 0,
         [] {
             if (mkdir("/run/kelo", 0700) != 0) return false;
             const int fd = open("/run/kelo/kelo.g.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
             return fd >= 0 && fchmod(fd, 0666) == 0 && ftruncate(fd, 4096) == 0 && fchown(fd, kNobody, kNobody) == 0 &&
                    close(fd) == 0;
         },
         false, "/run/kelo/kelo.g.lock belongs to nobody, not to this account"},
        // What fails is the fresh folder that would replace the plant, not
        // the plant's removal.
        {"a /dev/shm without a free inode for the take-back", 0,
         [&] {
             return chmod("/run", 01777) == 0 && AsNobody([] { return mkfifo(kRootsShm.c_str(), 0666) == 0; }).empty() &&
                    fillInodes("/dev/shm");
         },
         true, kRootsShm + " cannot be made in place of a named pipe of nobody: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto o = InPrivateShm("nr_inodes=64", [&](std::string& said) {
            if (!testsupport::CoverRun(true) || mount(nullptr, "/run", nullptr, MS_REMOUNT, "nr_inodes=64") != 0 ||
                !MakeRuntime())
                return said = "no private /run", 1;
            if (!c.setUp()) return said = std::string("no set-up: ") + std::strerror(errno), 1;
            const Ran r = AsAccount(c.uid, kRuntime, [&](std::string& s) { return MakeAndTake(s, c.create); });
            said = r.said;
            return r.status;
        });
        if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
        EXPECT_EQ(o.status, 2) << o.said;
        EXPECT_EQ(o.said, c.says);
    }
}

// Everything in /dev/shm and in root's folder there, by name.
std::vector<std::string> ShmEntries() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator("/dev/shm", ec)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Root's take-back of /dev/shm/kelo-0, held between its look and its
// exchange while another root job takes the name back and the lock; then
// held after the exchange while a third job opens the lock: the exchange
// took the second job's live folder, which goes back before any job uses
// the fresh one. The second job alone holds the lock, and nothing is left
// beside root's folder.
TEST_F(LockFolders, ATakeBackHeldAtEachStepPutsNoTwoRootJobsOnOneLock) {
    const auto o = InPrivateShm("", [&](std::string& said) {
        if (!testsupport::CoverRun(false)) return said = "no private /run", 1;
        said = AsNobody([] { return mkfifo(kRootsShm.c_str(), 0666) == 0; });
        if (!said.empty()) return 1;
        std::vector<std::string> heard;
        {
            LockJob first({"looked", "exchanged"});
            heard.push_back("first: " + first.Says());  // looked
            LockJob second({});
            heard.push_back("second: " + second.Says());  // holds
            first.Go();
            heard.push_back("first: " + first.Says());  // exchanged
            LockJob third({"waiting"});
            const std::string thirdSaid = third.Says();
            heard.push_back("third: " + thirdSaid);  // waiting
            first.Go();
            heard.push_back("first: " + first.Says());  // waits
            if (thirdSaid == "waiting") {
                third.Go();
                heard.push_back("third: " + third.Says());  // waits
            }
            const std::vector<std::string> entries = ShmEntries();
            for (const auto& e : entries) heard.push_back("in /dev/shm: " + e);
        }
        for (const auto& h : heard) said += h + "\n";
        const std::string expected =
            "first: looked\nsecond: holds\nfirst: exchanged\nthird: waiting\nfirst: waits\nthird: waits\n"
            "in /dev/shm: /dev/shm/kelo-0\nin /dev/shm: /dev/shm/kelo-0/kelo.g.lock\n";
        return said == expected ? 0 : 1;
    });
    if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
    EXPECT_EQ(o.status, 0) << o.said;
}

// A take-back that stops after its exchange (a job stopped there) holds
// the openers for a bounded time only: they give up with a line naming the
// folder, and once it has ended they open the lock.
TEST_F(LockFolders, AnOpenerGivesUpOnATakeBackThatDoesNotEndWithItsLine) {
    const auto o = InPrivateShm("", [&](std::string& said) {
        if (!testsupport::CoverRun(false)) return said = "no private /run", 1;
        said = AsNobody([] { return mkfifo(kRootsShm.c_str(), 0666) == 0; });
        if (!said.empty()) return 1;
        LockJob stopped({"exchanged"});
        said = "stopped: " + stopped.Says() + "\n";
        const Ran meanwhile = AsAccount(0, "", [](std::string& s) { return MakeAndTake(s); });
        said += "meanwhile: " + meanwhile.said + "\n";
        stopped.Go();
        said += "stopped: " + stopped.Says() + "\n";
        const Ran after = AsAccount(0, "", [](std::string& s) { return MakeAndTake(s, false); });
        said += "after: " + after.said + "\n";
        return said == "stopped: exchanged\nmeanwhile: " + kRootsShm +
                           " is being taken back by another job of this account that has not finished within 1 s\n"
                           "stopped: holds\nafter: the lock is not free\n"
                   ? 0
                   : 1;
    });
    if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
    EXPECT_EQ(o.status, 0) << o.said;
}

}  // namespace
