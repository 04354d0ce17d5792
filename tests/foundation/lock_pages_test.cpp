// A lock page that others may open is never made anew under a job that has
// it open, and the take-back of the lock folder: its moves on a file system
// that cannot exchange two names, the turns the account's jobs take where
// only the account writes, a plant removed once the mark is gone, and a file
// of another account's where a take-back's mark goes.
//
// Each case runs in a child with a private mount name space whose /dev/shm
// and /run are file systems of its own; the other account is nobody, in a
// name space of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/win32/lock_folder.h"
#include "platform/win32/windows.h"
#include "tests/foundation/lock_jobs.h"
#include "tests/support/child_process.h"
#include "tests/support/intruder.h"
#include "tests/support/kernel_namespace.h"

namespace {

namespace fs = std::filesystem;
using namespace lockjobs;
using testsupport::InPrivateShm;

class LockPages : public AsRootAndOthers {};

const std::string kRootsPage = "/run/kelo/kelo.g.lock";

ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A line with the process it names as "process N".
std::string WithoutPid(const std::string& line) { return std::regex_replace(line, std::regex("process [0-9]+"), "process N"); }

// Everything below `dir`, by name.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A root job in a child that makes and takes the lock "Global\lock" and
// says "holds"; at Close() it closes its handle (the mutex goes with it)
// and says "closed". It ends once the test closes its input.
class Holder {
public:
    Holder() {
        if (pipe2(out_, O_CLOEXEC) != 0 || pipe2(in_, O_CLOEXEC) != 0) return;
        child_ = testsupport::Child::ForkBody([&] {
            close(out_[0]);
            close(in_[1]);
            HANDLE h = CreateMutexA(nullptr, FALSE, "Global\\lock");
            const bool holds = h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
            testsupport::Tell(out_[1], holds ? "holds\n" : "failed: " + win32::LastNamedObjectProblem() + "\n");
            char go = 0;
            if (read(in_[0], &go, 1) == 1) {
                ReleaseMutex(h);
                CloseHandle(h);
                testsupport::Tell(out_[1], "closed\n");
            }
            while (read(in_[0], &go, 1) > 0) {
            }
            return 0;
        });
        close(out_[1]);
        close(in_[0]);
    }
    ~Holder() {
        close(in_[1]);
        int code = -1;
        child_.Wait(testsupport::kChildBound, &code);
        close(out_[0]);
    }
    std::string Says() { return child_.Started() ? ReadLine(out_[0]) : child_.Error(); }
    void Close() { (void)!write(in_[1], "c", 1); }
    // Kills it where it is (SIGKILL), holding the lock.
    void Kill() { child_.Kill(); }

private:
    testsupport::Child child_;
    int out_[2] = {-1, -1};
    int in_[2] = {-1, -1};
};

// Child A holds the lock, its page is opened to others as root would do by
// hand, and child B opens the lock: it must not own the name while A does.
// It waits for A within its bound and then stops with a line naming the
// page, which stays as it was. A group that may read or write the page
// opens it as much as all accounts do.
TEST_F(LockPages, APageOpenedToOthersUnderItsHolderIsNotMadeAnew) {
    struct Case {
        const char* what;
        uid_t uid;
        std::string runtime;
        std::string page;
        mode_t mode;
    };
    const Case cases[] = {
        {"root's page made 0666", 0, "", kRootsPage, 0666},
        {"root's page made 0660", 0, "", kRootsPage, 0660},
        {"root's page made 0640", 0, "", kRootsPage, 0640},
        {"an account's page made 0606", kUser, kRuntime, kRuntime + "/kelo/kelo.g.lock", 0606},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto o = InPrivateShm("", [&](std::string& said) {
            if (!testsupport::CoverRun(true) || !MakeRuntime()) return said = "no private /run", 1;
            LockJob a({}, c.uid, c.runtime);
            const std::string aSaid = a.Says();
            if (aSaid != "holds") return said = "A: " + aSaid, 1;
            if (chmod(c.page.c_str(), c.mode) != 0) return said = "not opened to others", 1;
            const ino_t before = InodeOf(c.page);
            const Ran b = AsAccount(c.uid, c.runtime, [](std::string& s) { return MakeAndTake(s); });
            said = "B: " + WithoutPid(b.said);
            if (InodeOf(c.page) != before || ModeOf(c.page) != c.mode) said += "; the page was replaced";
            return b.status;
        });
        if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
        EXPECT_EQ(o.said, "B: " + c.page + " has mode " + mode +
                              ": other accounts may open it, and it is not made anew while process N has it open "
                              "(waited 1 s)");
        EXPECT_EQ(o.status, 2);
    }
}

// Once nobody has the page open any more, the next job makes it anew (0600)
// and takes the lock: a holder killed holding it, before the job looks or
// while it waits, or one that closes it while the job waits.
TEST_F(LockPages, APageOpenToOthersIsMadeAnewOnceItsOpenersAreGone) {
    enum class End { KilledFirst, KilledMeanwhile, ClosedMeanwhile };
    struct Case {
        const char* what;
        mode_t mode;
        End end;
    };
    const Case cases[] = {
        {"0640, its holder killed", 0640, End::KilledFirst},
        {"0666, its holder killed", 0666, End::KilledFirst},
        {"0660, its holder killed while the job waits", 0660, End::KilledMeanwhile},
        {"0666, its holder closes it while the job waits", 0666, End::ClosedMeanwhile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto o = InPrivateShm("", [&](std::string& said) {
            if (!testsupport::CoverRun(true)) return said = "no private /run", 1;
            Holder a;
            said = "A: " + a.Says() + "\n";
            if (chmod(kRootsPage.c_str(), c.mode) != 0) return said += "not opened to others", 1;
            const ino_t before = InodeOf(kRootsPage);
            if (c.end == End::KilledFirst) a.Kill();
            LockJob b({"page waiting"});
            std::string bSaid = b.Says();
            if (c.end != End::KilledFirst) {
                said += "B: " + bSaid + "\n";
                if (c.end == End::KilledMeanwhile) {
                    a.Kill();
                } else {
                    a.Close();
                    said += "A: " + a.Says() + "\n";
                }
                b.Go();
                bSaid = b.Says();
            }
            said += "B: " + bSaid + "\n";
            if (InodeOf(kRootsPage) == before) said += "the page open to others was kept\n";
            if (ModeOf(kRootsPage) != 0600) said += "the page is not 0600\n";
            return 0;
        });
        if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
        EXPECT_EQ(o.status, 0) << o.said;
        EXPECT_EQ(o.said, c.end == End::KilledFirst       ? "A: holds\nB: holds\n"
                          : c.end == End::KilledMeanwhile ? "A: holds\nB: page waiting\nB: holds\n"
                                                          : "A: holds\nB: page waiting\nA: closed\nB: holds\n");
    }
}

// A job that has found the page closed to others and mapped it when the
// page is opened to others, before it counts itself among its openers: the
// job that comes next finds nobody on it and makes it anew, so the first
// counts itself, sees the page open, and starts over on the fresh page,
// whose lock the second holds.
TEST_F(LockPages, AnOpenThatCountsItselfOnAPageOpenedMeanwhileStartsOver) {
    const auto o = InPrivateShm("", [&](std::string& said) {
        if (!testsupport::CoverRun(true)) return said = "no private /run", 1;
        const Ran maker = LeaveAPage();
        if (maker.status != 0) return said = "no page: " + maker.said, 1;
        LockJob first({"page looked"});
        said = "first: " + first.Says() + "\n";  // page looked
        if (chmod(kRootsPage.c_str(), 0666) != 0) return said += "not opened to others", 1;
        Holder second;
        said += "second: " + second.Says() + "\n";  // holds
        first.Go();
        std::string firstSaid = first.Says();
        said += "first: " + firstSaid + "\n";  // page looked, on the fresh page
        if (firstSaid == "page looked") {
            first.Go();
            said += "first: " + first.Says() + "\n";  // waits
        }
        return 0;
    });
    if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
    EXPECT_EQ(o.status, 0) << o.said;
    EXPECT_EQ(o.said, "first: page looked\nsecond: holds\nfirst: page looked\nfirst: waits\n");
}

// renameat2 of a file system that lacks its flags (a network or FUSE file
// system), for a job: EINVAL for any flag.
int NoRenameFlags(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (flags != 0) return errno = EINVAL, -1;
    return renameat(fromDir, from, toDir, to);
}

// On a file system that cannot exchange two names, a folder of the
// account's that others may open is moved aside and made anew where only
// the account writes; in the shared /dev/shm, where the name would be free
// to plant between the two steps, the job stops with a line saying so.
TEST_F(LockPages, WithoutAnExchangeOfNamesOnlyAPlaceOfTheAccountsOwnReplacesItsFolder) {
    struct Case {
        const char* what;
        bool runRootsAlone;
        uid_t uid;
        std::string folder;
        std::function<bool()> setUp;  // as root
        std::string says;             // "made": the lock works in a fresh folder 0700
    };
    const std::string accounts = kRuntime + "/kelo";
    const Case cases[] = {
        {"root's /run/kelo open to all", true, 0, "/run/kelo",
         [] { return mkdir("/run/kelo", 0700) == 0 && chmod("/run/kelo", 0777) == 0; }, "made"},
        {"the account's folder in its runtime folder open to all", true, kUser, accounts,
         [&] {
             return MakeRuntime() && mkdir(accounts.c_str(), 0700) == 0 && chmod(accounts.c_str(), 0777) == 0 &&
                    chown(accounts.c_str(), kUser, kUser) == 0;
         },
         "made"},
        {"root's /dev/shm/kelo-0 open to all", false, 0, kRootsShm,
         [] { return mkdir(kRootsShm.c_str(), 0700) == 0 && chmod(kRootsShm.c_str(), 0777) == 0; },
         kRootsShm + " has mode 0777: other accounts may open it, and it cannot be replaced by a folder of this account's "
                     "alone: the file system cannot exchange two names"},
        {"a named pipe of nobody's at /dev/shm/kelo-0", false, 0, kRootsShm,
         [] { return AsNobody([] { return mkfifo(kRootsShm.c_str(), 0666) == 0; }).empty(); },
         kRootsShm + " is a named pipe of nobody that is not this program's, and it cannot be taken away: the file system "
                     "cannot exchange two names"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto o = InPrivateShm("", [&](std::string& said) {
            if (!testsupport::CoverRun(c.runRootsAlone)) return said = "no private /run", 1;
            if (!c.setUp()) return said = std::string("no set-up: ") + std::strerror(errno), 1;
            const ino_t before = InodeOf(c.folder);
            const Ran r = AsAccount(c.uid, kRuntime, [](std::string& s) {
                win32::testing::SetRenameAt2(NoRenameFlags);
                return MakeAndTake(s);
            });
            said = r.said;
            if (c.says == "made" && (InodeOf(c.folder) == before || ModeOf(c.folder) != 0700))
                said += "; the folder is not a fresh one, 0700";
            return r.status;
        });
        if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
        EXPECT_EQ(o.said, c.says);
        EXPECT_EQ(o.status, c.says == "made" ? 0 : 2);
    }
}

// Two root jobs find /run/kelo open to all: the first moves it aside in its
// turn while the second waits for that turn, finds a fresh folder closed to
// others and meets the first on its lock.
TEST_F(LockPages, JobsTakeTurnsMovingTheirFolderAside) {
    const auto o = InPrivateShm("", [&](std::string& said) {
        if (!testsupport::CoverRun(true)) return said = "no private /run", 1;
        if (mkdir("/run/kelo", 0700) != 0 || chmod("/run/kelo", 0777) != 0) return said = "no folder", 1;
        {
            LockJob first({"looked"});
            said += "first: " + first.Says() + "\n";  // looked
            LockJob second({"waiting"});
            said += "second: " + second.Says() + "\n";  // waiting
            first.Go();
            said += "first: " + first.Says() + "\n";  // holds
            second.Go();
            said += "second: " + second.Says() + "\n";  // waits
        }
        int folders = 0;
        for (const auto& e : Entries("/run"))
            if (fs::is_directory(fs::symlink_status(e))) ++folders;
        if (ModeOf("/run/kelo") != 0700) said += "/run/kelo is not 0700\n";
        if (folders != 2) said += std::to_string(folders) + " folders in /run, not /run/kelo and the one moved aside\n";
        return 0;
    });
    if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
    EXPECT_EQ(o.status, 0) << o.said;
    EXPECT_EQ(o.said, "first: looked\nsecond: waiting\nfirst: holds\nsecond: waits\n");
}

// Root's take-back of /dev/shm/kelo-0 from a file of nobody's removes that
// file only once its fresh folder is no longer marked (the removal of a
// large file takes long): a job that comes meanwhile takes the lock without
// waiting, and nothing is left once the take-back has ended.
TEST_F(LockPages, ATakeBackRemovesThePlantAfterItsMark) {
    const auto o = InPrivateShm("", [&](std::string& said) {
        if (!testsupport::CoverRun(false)) return said = "no private /run", 1;
        said = AsNobody([] {
            const int fd = open(kRootsShm.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
            return fd >= 0 && ftruncate(fd, 1 << 20) == 0 && close(fd) == 0;
        });
        if (!said.empty()) return 1;
        {
            LockJob first({"removing"});
            said += "first: " + first.Says() + "\n";  // removing
            int plants = 0;
            for (const auto& e : Entries("/dev/shm"))
                if (fs::is_regular_file(fs::symlink_status(e)) && e.find("/kelo-0.aside-") != std::string::npos) ++plants;
            said += std::to_string(plants) + " plant aside\n";
            const Ran meanwhile = AsAccount(0, "", [](std::string& s) { return MakeAndTake(s); });
            said += "meanwhile: " + meanwhile.said + "\n";
            first.Go();
            said += "first: " + first.Says() + "\n";  // holds: the other job has gone
        }
        for (const auto& e : Entries("/dev/shm")) said += "in /dev/shm: " + e + "\n";
        return 0;
    });
    if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
    EXPECT_EQ(o.status, 0) << o.said;
    EXPECT_EQ(o.said,
              "first: removing\n1 plant aside\nmeanwhile: made\nfirst: holds\n"
              "in /dev/shm: /dev/shm/kelo-0\nin /dev/shm: /dev/shm/kelo-0/kelo.g.lock\n");
}

// A file of nobody's where a take-back's mark goes, closed to others as a
// mark is (0600) and locked, put in root's folder while it was open to all
// and left when root narrowed the folder by hand: it is no take-back of
// root's, and root's job takes the lock at once.
TEST_F(LockPages, AnotherAccountsMarkClosedAsAMarkIsHoldsNoJob) {
    const auto o = InPrivateShm("", [&](std::string& said) {
        if (!testsupport::CoverRun(true)) return said = "no private /run", 1;
        if (mkdir("/run/kelo", 0700) != 0 || chmod("/run/kelo", 0777) != 0) return said = "no folder", 1;
        testsupport::Intruder other([&](int out, int stop) {
            const int mark = open("/run/kelo/.take-back", O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
            const bool locked = mark >= 0 && fchmod(mark, 0600) == 0 && flock(mark, LOCK_EX | LOCK_NB) == 0;
            testsupport::Tell(out, locked ? std::string("locked\n") : std::string("not locked: ") + std::strerror(errno) + "\n");
            pollfd p{stop, POLLIN, 0};
            poll(&p, 1, 60000);
        });
        said = other.WaitFor(7, std::chrono::seconds(30));
        if (said != "locked\n") return 1;
        if (chmod("/run/kelo", 0700) != 0) return said = "not narrowed", 1;
        const Ran job = AsAccount(0, "", [](std::string& s) { return MakeAndTake(s); });
        said = job.said;
        other.Stop();
        return job.status;
    });
    if (o.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
    EXPECT_EQ(o.status, 0) << o.said;
    EXPECT_EQ(o.said, "made");
}

}  // namespace
