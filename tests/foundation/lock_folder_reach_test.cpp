// What another account can still reach of an account's lock folder: a
// folder of the account's that was ever open to others (its descriptor
// keeps what the open gave, a lock on the folder among it), a page open to
// others, and the way to the runtime folder (a folder on it that another
// account may write, a link of another account's on it). None of them
// stops a job or puts two jobs on one lock; a runtime folder passed over is
// said in the line; the folder a process opened before serves only while
// its name still holds it, closed to others.
//
// Each case runs in a child with a private mount name space whose /dev/shm
// and /run are file systems of its own; the other account is nobody, in a
// name space of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "platform/win32/lock_folder.h"
#include "platform/win32/windows.h"
#include "tests/foundation/lock_jobs.h"
#include "tests/support/child_process.h"
#include "tests/support/intruder.h"
#include "tests/support/kernel_namespace.h"

namespace {

using namespace lockjobs;
using testsupport::InPrivateShm;

class LockFolderReach : public AsRootAndOthers {};

// A folder or file's identity and mode, for telling a fresh one from the
// one that stood there.
struct Seen {
    ino_t ino = 0;
    mode_t mode = 0;
    uid_t uid = 0;
};
Seen Look(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return {};
    return {st.st_ino, st.st_mode, st.st_uid};
}

bool MakeFolder(const std::string& path, mode_t mode, uid_t owner) {
    return mkdir(path.c_str(), mode) == 0 && chmod(path.c_str(), mode) == 0 && chown(path.c_str(), owner, owner) == 0;
}

// Another account opens an account's /dev/shm folder while it is open to
// all (as a user who made it by hand leaves it) and takes a lock on it: at
// once, or later through the descriptor it opened before the folder was
// narrowed by hand (with a file of its own where a take-back's mark goes,
// locked too). Every job of the account, root's included, still makes
// and takes its locks, and two jobs meet on one lock; a folder found open
// is replaced by a fresh one of the account's alone.
TEST_F(LockFolderReach, AnotherAccountsLockOnAFolderOnceOpenToItStopsNoJob) {
    struct Case {
        const char* what;
        uid_t uid;
        bool narrowedFirst;  // the account narrows it by hand before the other account locks it
    };
    const Case cases[] = {
        {"root's folder, locked while open to all", 0, false},
        {"an account's folder, locked while open to all", kUser, false},
        {"root's folder, locked after it was narrowed", 0, true},
        {"an account's folder, locked after it was narrowed", kUser, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = c.uid == 0 ? kRootsShm : kUsersShm;
        const auto o = InPrivateShm("", [&](std::string& said) {
            if (!testsupport::CoverRun(false)) return said = "no private /run", 1;
            if (!MakeFolder(folder, 0777, c.uid)) return said = std::string("no folder: ") + std::strerror(errno), 1;
            const Seen before = Look(folder);
            testsupport::Intruder other([&](int out, int stop) {
                const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd < 0) return (void)testsupport::Tell(out, std::string("not opened: ") + std::strerror(errno) + "\n");
                // While it may, it also puts a file of its own where a
                // take-back's mark goes.
                const int mark = openat(fd, ".take-back", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
                testsupport::Tell(out, "opened\n");
                // Until the account has narrowed it, when it does so first.
                for (struct stat st {}; c.narrowedFirst && fstat(fd, &st) == 0 && (st.st_mode & 077) != 0;) {
                    pollfd p{stop, POLLIN, 0};
                    if (poll(&p, 1, 1) != 0) return;
                }
                const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0 && mark >= 0 && flock(mark, LOCK_EX | LOCK_NB) == 0;
                testsupport::Tell(out, locked ? std::string("locked\n")
                                              : std::string("not locked: ") + std::strerror(errno) + "\n");
                pollfd p{stop, POLLIN, 0};
                poll(&p, 1, 60000);
            });
            said = other.WaitFor(7, std::chrono::seconds(30));
            if (said.compare(0, 7, "opened\n") != 0) return 1;
            if (c.narrowedFirst && chmod(folder.c_str(), 0700) != 0) return said = "not narrowed", 1;
            said = other.WaitFor(14, std::chrono::seconds(30));
            if (said != "opened\nlocked\n") return 1;
            {
                // The jobs end before the other account is asked to stop:
                // they hold its stop pipe too.
                LockJob first({}, c.uid);
                const std::string firstSaid = first.Says();
                const Ran second = AsAccount(c.uid, "", [](std::string& s) { return MakeAndTake(s, false); });
                said = "first: " + firstSaid + "\nsecond: " + second.said + "\n";
            }
            const Seen now = Look(folder);
            if (!S_ISDIR(now.mode) || now.uid != c.uid || (now.mode & 07777) != 0700) said += "the folder is not 0700\n";
            if (!c.narrowedFirst && now.ino == before.ino) said += "the folder open to all was kept\n";
            other.Stop();
            return said == "first: holds\nsecond: the lock is not free\n" ? 0 : 1;
        });
        if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
        EXPECT_EQ(o.status, 0) << o.said;
    }
}

// A page of the account's that others may open (left so by hand) is not
// narrowed in place, where whoever opened it would keep its lock: the next
// job makes a fresh page under the name.
TEST_F(LockFolderReach, APageOpenToOthersIsMadeAnewNeverNarrowed) {
    const std::string page = "/run/kelo/kelo.g.lock";
    const auto o = InPrivateShm("", [&](std::string& said) {
        if (!testsupport::CoverRun(true)) return said = "no private /run", 1;
        const Ran maker = LeaveAPage();
        if (maker.status != 0) return said = "no page: " + maker.said, 1;
        if (chmod(page.c_str(), 0666) != 0) return said = "not opened to all", 1;
        const Seen before = Look(page);
        const Ran next = AsAccount(0, "", [](std::string& s) { return MakeAndTake(s); });
        said = next.said;
        const Seen now = Look(page);
        if (now.ino == before.ino) said += "; the page open to all was kept";
        if ((now.mode & 07777) != 0600) said += "; the page is not 0600";
        return said == "made" ? 0 : 1;
    });
    if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
    EXPECT_EQ(o.status, 0) << o.said;
}

// The account's runtime folder is its own and 0700, but another account can
// move it away while a job holds a lock in it: through a folder on its way
// that others may write without the sticky bit, or a link of that account's
// on its way. The jobs before and after the move never both hold the lock.
TEST_F(LockFolderReach, AMoveOnTheWayToTheRuntimeFolderPutsNoTwoJobsOnOneLock) {
    struct Case {
        const char* what;
        std::function<bool()> setUp;  // as root, /run root's alone
        std::function<bool()> move;   // as nobody
        std::string runtime;
    };
    const Case cases[] = {
        {"a folder on the way that others may write",
         [] { return MakeFolder("/run/open", 0777, 0) && MakeFolder("/run/open/rt", 0700, kUser); },
         [] { return rename("/run/open/rt", "/run/open/moved") == 0; }, "/run/open/rt"},
        {"another account's link on the way",
         [] {
             return MakeRuntime() && MakeFolder("/run/sticky", 01777, 0) &&
                    AsNobody([] { return symlink("/run/user", "/run/sticky/way") == 0; }).empty();
         },
         [] { return unlink("/run/sticky/way") == 0 && symlink("/run/elsewhere", "/run/sticky/way") == 0; },
         "/run/sticky/way/54322"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto o = InPrivateShm("", [&](std::string& said) {
            if (!testsupport::CoverRun(true)) return said = "no private /run", 1;
            if (!c.setUp()) return said = std::string("no set-up: ") + std::strerror(errno), 1;
            LockJob first({}, kUser, c.runtime);
            said = "first: " + first.Says() + "\n";
            const std::string moved = AsNobody(c.move);
            if (!moved.empty()) return said += "not moved: " + moved, 1;
            const Ran second = AsAccount(kUser, c.runtime, [](std::string& s) { return MakeAndTake(s); });
            said += "second: " + second.said + "\n";
            return said == "first: holds\nsecond: the lock is not free\n" ? 0 : 1;
        });
        if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
        EXPECT_EQ(o.status, 0) << o.said;
    }
}

// A process fixes its runtime folder once: when the account renames a
// folder on its way, the process goes on with the pages it has there and
// finds its lock again, not a fresh one elsewhere.
TEST_F(LockFolderReach, AProcessKeepsItsRuntimeFolderWhenAFolderOnItsWayIsRenamed) {
    const auto o = InPrivateShm("", [&](std::string& said) {
        if (!testsupport::CoverRun(true)) return said = "no private /run", 1;
        if (!MakeFolder("/run/home", 0755, kUser) || !MakeFolder("/run/home/run", 0755, kUser) ||
            !MakeFolder("/run/home/run/rt", 0700, kUser))
            return said = "no set-up", 1;
        const Ran r = AsAccount(kUser, "/run/home/run/rt", [](std::string& s) {
            HANDLE first = CreateMutexA(nullptr, FALSE, "Global\\lock");
            if (!first) return s = "first: " + win32::LastNamedObjectProblem(), 1;
            if (rename("/run/home/run", "/run/home/moved") != 0) return s = "not renamed", 1;
            HANDLE again = CreateMutexA(nullptr, FALSE, "Global\\lock");
            if (!again) return s = "again: " + win32::LastNamedObjectProblem(), 1;
            s = GetLastError() == ERROR_ALREADY_EXISTS ? "found again" : "made afresh in " + win32::LockFolderPath();
            struct stat st {};
            if (lstat("/run/home/moved/rt/kelo/kelo.g.lock", &st) != 0) s += "; not in the renamed folder";
            return 0;
        });
        said = r.said;
        return r.status;
    });
    if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
    EXPECT_EQ(o.status, 0) << o.said;
    EXPECT_EQ(o.said, "found again");
}

// A set $XDG_RUNTIME_DIR that is unfit is passed over for /dev/shm, and the
// line that stops the job says why, for the lock folder and for the job's
// own folder alike; a link of root's on the way is no fault.
TEST_F(LockFolderReach, ASetButUnfitRuntimeFolderIsPassedOverAndSaidInTheLine) {
    struct Case {
        const char* what;
        std::function<bool()> setUp;  // as root, /run root's alone
        std::string runtime;
        std::string cwd;  // the job's working folder
        std::string why;  // empty: the runtime folder serves
    };
    const Case cases[] = {
        {"a relative path", [] { return MakeRuntime(); }, "54322", "/run/user", "it is a relative path"},
        {"a folder that others may enter", [] { return MakeRuntime(0755); }, kRuntime, "/",
         kRuntime + " has mode 0755: others may use it (it must be 0700)"},
        {"a folder that is not there", [] { return mkdir("/run/user", 0755) == 0; }, kRuntime, "/",
         kRuntime + " cannot be read: No such file or directory"},
        {"a folder on the way that others may write",
         [] { return MakeFolder("/run/open", 0777, 0) && MakeFolder("/run/open/rt", 0700, kUser); }, "/run/open/rt", "/",
         "/run/open has mode 0777: others may replace what is in it (it must be the account's own, or sticky)"},
        {"a folder on the way of another account's",
         [] { return MakeFolder("/run/theirs", 0755, kNobody) && MakeFolder("/run/theirs/rt", 0700, kUser); },
         "/run/theirs/rt", "/", "/run/theirs is owned by uid 65534, neither by this account (uid 54322) nor by root"},
        {"another account's link on the way",
         [] {
             return MakeRuntime() && MakeFolder("/run/sticky", 01777, 0) &&
                    AsNobody([] { return symlink("/run/user", "/run/sticky/way") == 0; }).empty();
         },
         "/run/sticky/way/54322", "/", "/run/sticky/way is a symbolic link of uid 65534, neither of this account nor of root"},
        {"root's link on the way", [] { return MakeRuntime() && symlink("/run/user", "/run/way") == 0; }, "/run/way/54322",
         "/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto o = InPrivateShm("", [&](std::string& said) {
            if (!testsupport::CoverRun(true) || !MakeFolder("/run/tmp", 0777, 0)) return said = "no private /run", 1;
            if (!c.setUp()) return said = std::string("no set-up: ") + std::strerror(errno), 1;
            // Where the runtime folder is passed over, what stands in
            // /dev/shm stops the job, with the line that says why.
            if (!c.why.empty()) said = AsNobody([] { return mkfifo(kUsersShm.c_str(), 0666) == 0; });
            if (!said.empty()) return 1;
            const Ran r = AsAccount(kUser, c.runtime, [&](std::string& s) {
                if (chdir(c.cwd.c_str()) != 0) return s = "no working folder", 1;
                setenv("TMPDIR", "/run/tmp", 1);
                const int status = MakeAndTake(s);
                s = win32::LockFolderPath() + "\n" + s + "\n";
                char temp[MAX_PATH] = {};
                s += GetTempPathA(sizeof temp, temp) == 0 ? win32::TempDirectoryProblem() : std::string(temp);
                return status;
            });
            said = r.said;
            return r.status;
        });
        if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
        if (c.why.empty()) {
            EXPECT_EQ(o.status, 0) << o.said;
            EXPECT_EQ(o.said.substr(0, o.said.find('\n')), c.runtime + "/kelo") << o.said;
            continue;
        }
        const std::string note = "; $XDG_RUNTIME_DIR (" + c.runtime + ") was not used: " + c.why;
        EXPECT_EQ(o.said, kUsersShm + "\n" + kUsersShm + " is a named pipe of nobody that is not this program's, and it " +
                              "cannot be taken away: Operation not permitted" + note + "\n" +
                              "/run/tmp has mode 0777: others may replace what is in it (it must be the account's own, " +
                              "or sticky)" + note);
    }
}

// A take-back killed while its fresh folder stands marked under the name
// leaves the mark unlocked: the next job takes it away and holds the lock,
// without waiting for a take-back that is gone.
TEST_F(LockFolderReach, AMarkThatAKilledTakeBackLeftHoldsNoJob) {
    const auto o = InPrivateShm("", [&](std::string& said) {
        if (!testsupport::CoverRun(false)) return said = "no private /run", 1;
        said = AsNobody([] { return mkfifo(kRootsShm.c_str(), 0666) == 0; });
        if (!said.empty()) return 1;
        {
            LockJob killed({"exchanged"});
            said = "killed: " + killed.Says() + "\n";
            killed.Kill();
        }
        struct stat st {};
        if (lstat((kRootsShm + "/.take-back").c_str(), &st) != 0) said += "no mark was left\n";
        const Ran next = AsAccount(0, "", [](std::string& s) { return MakeAndTake(s); });
        said += "next: " + next.said + "\n";
        if (lstat((kRootsShm + "/.take-back").c_str(), &st) == 0) said += "the mark is still there\n";
        return said == "killed: exchanged\nnext: made\n" ? 0 : 1;
    });
    if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
    EXPECT_EQ(o.status, 0) << o.said;
}

// The folder a process opened before serves its next open only while the
// folder's name still holds it, closed to others: once another folder
// stands there, or it was opened to others, the open looks afresh.
TEST_F(LockFolderReach, TheFolderOpenedBeforeServesOnlyWhileItsNameHoldsItClosed) {
    struct Case {
        const char* what;
        std::function<bool()> change;  // as root, between the process's two opens
    };
    const Case cases[] = {
        {"another folder under the name",
         [] { return rename("/run/kelo", "/run/kelo.old") == 0 && mkdir("/run/kelo", 0700) == 0; }},
        {"the folder opened to others", [] { return chmod("/run/kelo", 0777) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto o = InPrivateShm("", [&](std::string& said) {
            if (!testsupport::CoverRun(true)) return said = "no private /run", 1;
            const Ran r = AsAccount(0, "", [&](std::string& s) {
                if (!CreateMutexA(nullptr, FALSE, "Global\\first")) return s = win32::LastNamedObjectProblem(), 1;
                const Seen before = Look("/run/kelo");
                if (!c.change()) return s = "not changed", 1;
                const Seen changed = Look("/run/kelo");
                if (!CreateMutexA(nullptr, FALSE, "Global\\second")) return s = win32::LastNamedObjectProblem(), 1;
                const Seen now = Look("/run/kelo");
                struct stat st {};
                const bool there = lstat("/run/kelo/kelo.g.second", &st) == 0;
                s = there ? "" : "the page is not under the folder's name";
                if (now.ino == before.ino) s += "; the folder opened before was used";
                if (changed.ino != before.ino && now.ino != changed.ino) s += "; the folder under the name was replaced";
                if ((now.mode & 07777) != 0700) s += "; the folder is not 0700";
                return s.empty() ? 0 : 1;
            });
            said = r.said;
            return r.status;
        });
        if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
        EXPECT_EQ(o.status, 0) << o.said;
    }
}

}  // namespace
