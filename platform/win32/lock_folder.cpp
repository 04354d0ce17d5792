// The folder of the account's lock pages: where it lives, its checks, and
// the take-back of its name in /dev/shm (platform/win32/lock_folder.h).
#include "platform/win32/lock_folder.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/win32/errors.h"
#include "platform/win32/sync.h"
#include "platform/win32/sysinfo.h"

namespace win32 {
namespace {

constexpr char kRunDir[] = "/run";
constexpr char kRunFolder[] = "/run/kelo";
constexpr char kShmDir[] = "/dev/shm";
constexpr int kLooks = 50;
// A take-back holds its fresh folder for a few system calls; one that holds
// it beyond this bound is stopped, and the open gives up.
constexpr auto kTakeBackBound = std::chrono::seconds(1);

uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

std::mutex g_problemLock;
std::string g_problem;

std::mutex g_hookLock;
std::function<void(const char*)> g_hook;

void Step(const char* step) {
    std::function<void(const char*)> hook;
    {
        std::lock_guard<std::mutex> guard(g_hookLock);
        hook = g_hook;
    }
    if (hook) hook(step);
}

std::mutex g_renameLock;
std::function<int(int, const char*, int, const char*, unsigned)> g_rename;

int RenameAt2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    std::function<int(int, const char*, int, const char*, unsigned)> rename;
    {
        std::lock_guard<std::mutex> guard(g_renameLock);
        rename = g_rename;
    }
    return rename ? rename(fromDir, from, toDir, to, flags) : renameat2(fromDir, from, toDir, to, flags);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// /run is a tmpfs that only root may write to: a real folder of root's,
// writable by nobody else, on a file system that lives until the next boot.
bool RunIsRootsAlone() {
    struct stat st {};
    struct statfs fs {};
    if (lstat(kRunDir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) return false;
    if (statfs(kRunDir, &fs) != 0) return false;
    return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

// Where the calling account's folder is: its name in the folder `dirFd`
// (the runtime folder as this process fixed it, else the name is a whole
// path), and whether that name is in the shared /dev/shm (where other
// accounts may put things first).
struct Place {
    int dirFd = AT_FDCWD;
    std::string name;
    std::string path;  // for lines
    bool shared = false;
    std::shared_ptr<const RuntimeFolder> runtime;  // holds `dirFd` open
};

// The account's /dev/shm folder, where every job of an ordinary account
// learns where the others hold their locks.
Place ShmPlace() {
    const std::string shm = std::string(kShmDir) + "/kelo-" + std::to_string(geteuid());
    return {AT_FDCWD, shm, shm, true, nullptr};
}

// The place in the account's runtime folder `runtime` (open).
Place RuntimePlace(std::shared_ptr<const RuntimeFolder> runtime) {
    const int fd = runtime->fd;
    return {fd, "kelo", ShownPath(runtime->path + "/kelo"), false, std::move(runtime)};
}

// An ordinary account's jobs meet in one place whatever their settings
// ($XDG_RUNTIME_DIR set, unset or naming another folder; a folder on the
// runtime folder's way opened to others, the runtime folder made anew
// between two jobs): its /dev/shm folder says which. There `.place` names
// the place in use: nothing for the /dev/shm folder itself, else the
// runtime folder ("DEV INO PATH") in whose `kelo` the pages are. Each job
// holds a shared lock on `.place` while it lives; only a job that finds no
// other job alive (it takes the exclusive lock, under `.gate`, which orders
// those that choose) chooses afresh: its runtime folder when it has a fit
// one, else the /dev/shm folder. A job that cannot reach the place named
// stops with a line that says so; it never goes elsewhere.
constexpr char kPlaceFile[] = ".place";
constexpr char kGateFile[] = ".gate";
// A job holds the gate for a few system calls and a walk of the runtime
// folder's way.
constexpr auto kGateBound = std::chrono::seconds(5);

struct Joined {
    pid_t pid = 0;
    uid_t uid = 0;
    Place place;
    int hold = -1;  // `.place`, with this process's shared lock on it, open while it lives
};
std::mutex g_joinedLock;
Joined g_joined;

DWORD OpenAt(const Place& place, bool create, std::shared_ptr<const LockFolder>* folder);

// Notes `problem` as it is: it names the place and why already.
void NoteWhole(std::string problem) {
    std::lock_guard<std::mutex> guard(g_problemLock);
    g_problem = std::move(problem);
}

// The place that `.place` (open, `text` its content) names, for a job that
// found other jobs alive: 0, or the error with the problem noted.
DWORD NamedPlace(const std::string& text, const std::string& shmPath, Place* place) {
    if (text.empty()) {
        *place = ShmPlace();
        return 0;
    }
    unsigned long long dev = 0, ino = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%llu %llu %n", &dev, &ino, &used) != 2 || used <= 0 ||
        static_cast<size_t>(used) >= text.size() || text[static_cast<size_t>(used)] != '/') {
        NoteWhole(ShownPath(shmPath + "/" + kPlaceFile) + " does not name the place of this account's locks");
        return ERROR_GEN_FAILURE;
    }
    const std::string named = text.substr(static_cast<size_t>(used));
    auto same = [&](const RuntimeFolder& r) {
        struct stat st {};
        return r.fd >= 0 && fstat(r.fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
    };
    std::shared_ptr<const RuntimeFolder> runtime = AccountRuntimeFolder();
    if (!same(*runtime)) runtime = RuntimeFolderAt(named);
    if (same(*runtime)) {
        *place = RuntimePlace(std::move(runtime));
        return 0;
    }
    const std::string theirs = ShownPath(named + "/kelo");
    NoteWhole(runtime->fd < 0 ? "this account's running jobs hold their locks in " + theirs +
                                    ", which this job cannot reach: " + runtime->problem
                              : ShownPath(named) + " was made anew since this account's running jobs began to hold " +
                                    "their locks in it; this job cannot reach theirs");
    return ERROR_GEN_FAILURE;
}

// Chooses the place for a job that found no other job alive, and writes it
// to `.place` (`hold`): 0, or the error with the problem noted.
DWORD ChoosePlace(int hold, const std::string& shmPath, Place* place) {
    std::shared_ptr<const RuntimeFolder> runtime = AccountRuntimeFolder();
    std::string text;
    struct stat st {};
    if (runtime->fd >= 0 && fstat(runtime->fd, &st) == 0)
        text = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + runtime->path;
    if (ftruncate(hold, 0) != 0 ||
        (!text.empty() && pwrite(hold, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))) {
        const int error = errno == 0 ? ENOSPC : errno;
        NoteObjectProblem(ShownPath(shmPath + "/" + kPlaceFile) + " cannot be written: " + std::strerror(error));
        return CreateError(error);
    }
    *place = text.empty() ? ShmPlace() : RuntimePlace(std::move(runtime));
    return 0;
}

// Takes the lock `operation` on `fd` within the bound: true, or false with
// errno.
bool LockWithin(int fd, int operation, std::chrono::steady_clock::duration bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return errno = ETIMEDOUT, false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The place of an ordinary account's locks, fixed once per process (see
// above): 0, or the error with the problem noted. Without `create` a
// missing /dev/shm folder means that no job has made a lock.
DWORD AccountPlace(bool create, Place* place) {
    std::lock_guard<std::mutex> guard(g_joinedLock);
    if (g_joined.pid == getpid() && g_joined.uid == geteuid()) {
        *place = g_joined.place;
        return 0;
    }
    const Place shm = ShmPlace();
    std::shared_ptr<const LockFolder> meeting;
    if (DWORD error = OpenAt(shm, create, &meeting)) return error;
    const std::string& shmPath = meeting->path;
    auto openFile = [&](const char* name) {
        const int fd = openat(meeting->fd, name, O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st {};
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)) {
            close(fd);
            errno = EPERM;
            return -1;
        }
        return fd;
    };
    auto fail = [&](const char* name, const std::string& what, int error) {
        NoteObjectProblem(ShownPath(shmPath + "/" + name) + what + std::strerror(error));
        return CreateError(error);
    };
    const int gate = openFile(kGateFile);
    if (gate < 0) return fail(kGateFile, " cannot be opened: ", errno);
    if (!LockWithin(gate, LOCK_EX, kGateBound)) {
        const int error = errno;
        close(gate);
        if (error != ETIMEDOUT) return fail(kGateFile, " cannot be locked: ", error);
        NoteObjectProblem(ShownPath(shmPath) + " is held by another job of this account that has not chosen the " +
                          "place of its locks within " + std::to_string(kGateBound.count()) + " s");
        return ERROR_TIMEOUT;
    }
    const int hold = openFile(kPlaceFile);
    DWORD result = 0;
    Place found;
    if (hold < 0) {
        result = fail(kPlaceFile, " cannot be opened: ", errno);
    } else if (flock(hold, LOCK_EX | LOCK_NB) == 0) {
        // No other job is alive: this one chooses, and then holds the place
        // as the others do. No other job can take the exclusive lock
        // meanwhile: each takes it only under the gate.
        result = ChoosePlace(hold, shmPath, &found);
        if (result == 0 && flock(hold, LOCK_SH) != 0) result = fail(kPlaceFile, " cannot be locked: ", errno);
    } else if (errno != EWOULDBLOCK) {
        result = fail(kPlaceFile, " cannot be locked: ", errno);
    } else if (flock(hold, LOCK_SH | LOCK_NB) != 0) {
        result = fail(kPlaceFile, " cannot be locked: ", errno);
    } else {
        char text[8192];
        const ssize_t n = pread(hold, text, sizeof text - 1, 0);
        result = n < 0 ? fail(kPlaceFile, " cannot be read: ", errno)
                       : NamedPlace(std::string(text, static_cast<size_t>(n)), shmPath, &found);
    }
    close(gate);
    if (result != 0) {
        if (hold >= 0) close(hold);
        return result;
    }
    g_joined = Joined{getpid(), geteuid(), found, hold};
    *place = found;
    return 0;
}

// Where the calling account's folder is: 0 with it in `*place`, else the
// error with the problem noted. Root's place depends on /run alone.
DWORD FolderPlace(bool create, Place* place) {
    if (geteuid() != 0) return AccountPlace(create, place);
    if (RunIsRootsAlone())
        *place = {AT_FDCWD, kRunFolder, kRunFolder, false, nullptr};
    else
        *place = ShmPlace();
    return 0;
}

// A take-back's mark: a file of the account's (0600) in its fresh folder,
// locked from before the folder stands under the name until the take-back
// knows what it took, and taken away before its lock is let go. No other
// account can open it (nobody else has ever opened the fresh folder), so a
// lock on it is always one of the account's own take-backs, whatever locks
// another account holds on anything else.
constexpr char kMark[] = ".take-back";

// A name for what a take-back moves aside, beside the folder's name.
std::string AsideName(const Place& place) {
    return place.name + ".aside-" + std::to_string(getpid()) + "-" + std::to_string(MonotonicNs());
}

// The file the account's jobs take turns on, beside the folder's name.
constexpr char kTurn[] = ".take-back";

// Where only the account (or root) writes, a folder of its own that others
// may open is moved aside and a fresh one made under its name: nobody else
// can put anything there meanwhile, and no exchange of two names is needed
// (network file systems under a runtime folder have none). The account's
// jobs take turns on a file of its own beside the name, so that none moves
// aside the fresh folder that another has just made; one that finds the
// name free or holding a folder closed to others leaves it and looks again.
// 0, or the error with the problem noted for the user.
DWORD MoveFolderAside(const Place& place, const struct stat& found) {
    const uid_t self = geteuid();
    const int dir = place.dirFd;
    const char* const name = place.name.c_str();
    mode_t mode = found.st_mode;  // as last looked at
    auto refuse = [&](int error) {
        NoteObjectProblem(place.path + " has mode " + ModeText(mode) +
                          ": other accounts may open it, and it cannot be replaced by a folder of this account's alone: " +
                          std::strerror(error));
        return CreateError(error);
    };
    const std::string turnName = place.name + kTurn;
    const int turn = openat(dir, turnName.c_str(), O_CREAT | O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (turn < 0) return refuse(errno);
    struct stat ts {};
    if (fstat(turn, &ts) != 0 || !S_ISREG(ts.st_mode) || ts.st_uid != self || (ts.st_mode & 077) != 0) {
        close(turn);
        NoteObjectProblem(place.path + kTurn + " is " + KindOf(ts.st_mode) + " of " + AccountName(ts.st_uid) +
                          " with mode " + ModeText(ts.st_mode) + ", not a file of this account's alone; it is left as it is");
        return ERROR_ACCESS_DENIED;
    }
    if (flock(turn, LOCK_EX | LOCK_NB) != 0) {
        Step("waiting");
        const auto deadline = std::chrono::steady_clock::now() + kTakeBackBound;
        while (flock(turn, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
                close(turn);
                NoteObjectProblem(place.path + " is being taken back by another job of this account that has not "
                                               "finished within " +
                                  std::to_string(kTakeBackBound.count()) + " s");
                return ERROR_TIMEOUT;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    DWORD result = 0;
    struct stat now {};
    if (fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(now.st_mode) && now.st_uid == self &&
        (now.st_mode & 077) != 0) {
        Step("looked");
        mode = now.st_mode;
        const std::string aside = AsideName(place);
        if (renameat(dir, name, dir, aside.c_str()) != 0 && errno != ENOENT) {
            result = refuse(errno);
        } else if (mkdirat(dir, name, 0700) != 0 && errno != EEXIST) {
            const int error = errno;
            NoteObjectProblem(place.path + " cannot be made: " + std::strerror(error));
            result = CreateError(error);
        }
    }
    close(turn);  // the turn goes with it
    return result;
}

// In /dev/shm a fresh, empty folder beside the folder's name replaces what
// stands under it, in one step: there is no moment in which the name is free
// to be planted again. What stood there is what another account (or
// anything but a folder of ours) put there, or a folder of ours that others
// may open: whoever opened that keeps what the open gave them (a lock on it,
// its names) however it is narrowed afterwards, so it is never narrowed in
// place. The fresh folder stays marked until the take-back knows what it
// took: a folder of ours that another of our jobs made after our look goes
// back under the name, and the fresh one, which no job used meanwhile, is
// removed; anything else is moved aside, and what is not a folder is removed
// once the mark is gone (a large file takes a while), a folder never
// emptied. Elsewhere the folder is moved aside (MoveFolderAside). 0, or the
// error with the problem noted for the user.
DWORD TakeFolderBack(const Place& place, const struct stat& found) {
    if (!place.shared) return MoveFolderAside(place, found);
    const uid_t self = geteuid();
    const int dir = place.dirFd;
    const bool open = S_ISDIR(found.st_mode) && found.st_uid == self;
    const std::string standing = std::string(KindOf(found.st_mode)) + " of " + AccountName(found.st_uid);
    const std::string openFolder = " has mode " + ModeText(found.st_mode) +
                                   ": other accounts may open it, and it cannot be replaced by a folder of this "
                                   "account's alone: ";
    auto refuse = [&](int error) {
        const char* why = error == EINVAL ? "the file system cannot exchange two names" : std::strerror(error);
        NoteObjectProblem(place.path + (open ? openFolder : " is " + standing +
                                                                " that is not this program's, and it cannot be taken away: ") +
                          why);
        return CreateError(error);
    };
    // The fresh folder (and its mark) not made: the line names that step.
    auto unmade = [&](int error) {
        NoteObjectProblem(place.path + (open ? openFolder : " cannot be made in place of " + standing + ": ") +
                          std::strerror(error));
        return CreateError(error);
    };
    const std::string fresh = MakeFreshFolder(dir, place.name + ".new-");
    if (fresh.empty()) return unmade(errno);
    const int held = openat(dir, fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int mark = held < 0 ? -1 : openat(held, kMark, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (mark < 0 || flock(mark, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (mark >= 0) {
            close(mark);
            unlinkat(held, kMark, 0);
        }
        if (held >= 0) close(held);
        unlinkat(dir, fresh.c_str(), AT_REMOVEDIR);
        return unmade(error);
    }
    // The mark goes before its lock: an opener that finds it unlocked knows
    // that its take-back is gone.
    auto done = [&](DWORD result, bool removeFresh) {
        unlinkat(held, kMark, 0);
        if (removeFresh) unlinkat(dir, fresh.c_str(), AT_REMOVEDIR);
        close(mark);
        close(held);
        return result;
    };
    Step("looked");
    // Gone meanwhile: the fresh folder takes the free name. A file system
    // without the flag answers EINVAL; the exchange then says whether it
    // has the other.
    if (RenameAt2(dir, fresh.c_str(), dir, place.name.c_str(), RENAME_NOREPLACE) == 0) return done(0, false);
    if ((errno != EEXIST && errno != EINVAL) ||
        RenameAt2(dir, fresh.c_str(), dir, place.name.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        return done(error == ENOENT ? 0 : refuse(error), true);  // ENOENT: gone meanwhile, look again
    }
    Step("exchanged");
    // `fresh` now names what stood under the folder's name.
    struct stat out {};
    if (fstatat(dir, fresh.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0) return done(0, false);
    if (S_ISDIR(out.st_mode) && out.st_uid == self && (out.st_mode & 077) == 0) {
        // Another job of ours made the folder after our look: it goes back.
        // Its jobs went on in it through their descriptors; those that
        // looked meanwhile wait for the mark and look again.
        const bool back = RenameAt2(dir, fresh.c_str(), dir, place.name.c_str(), RENAME_EXCHANGE) == 0;
        return done(0, back);
    }
    // One rename while the mark is held; the removal of a file, which takes
    // as long as the file is large, after it.
    const std::string aside = AsideName(place);
    const bool moved = renameat(dir, fresh.c_str(), dir, aside.c_str()) == 0;
    done(0, false);
    if (!S_ISDIR(out.st_mode)) {
        Step("removing");
        unlinkat(dir, moved ? aside.c_str() : fresh.c_str(), 0);
    }
    return 0;
}

// Waits until no take-back marks the folder `fd`: true, or false past the
// bound with the problem noted. Only a mark of the account's own counts.
bool NoTakeBackOn(int fd, const std::string& path) {
    const int mark = openat(fd, kMark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (mark < 0) return true;
    auto finish = [&](bool result) {
        close(mark);
        return result;
    };
    // A take-back's mark is a file of the account's that no one else may
    // open; anything else under its name (put there while the folder was
    // open to others) marks nothing.
    struct stat st {};
    if (fstat(mark, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return finish(true);
    if (flock(mark, LOCK_SH | LOCK_NB) == 0) {
        // Its take-back was killed before it took the mark away.
        struct stat now {};
        if (fstatat(fd, kMark, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, st)) unlinkat(fd, kMark, 0);
        return finish(true);
    }
    Step("waiting");
    const auto deadline = std::chrono::steady_clock::now() + kTakeBackBound;
    for (;;) {
        if (flock(mark, LOCK_SH | LOCK_NB) == 0) return finish(true);
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    NoteObjectProblem(path + " is being taken back by another job of this account that has not finished within " +
                      std::to_string(kTakeBackBound.count()) + " s");
    return finish(false);
}

// The folder at `place`, looked at afresh (see OpenLockFolder).
DWORD OpenAt(const Place& place, bool create, std::shared_ptr<const LockFolder>* folder) {
    const std::string& path = place.path;
    const char* const name = place.name.c_str();
    const uid_t self = geteuid();
    for (int look = 0; look < kLooks; ++look) {
        struct stat st {};
        if (fstatat(place.dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (error == ENOENT && !create) return ERROR_FILE_NOT_FOUND;
            if (error == ENOENT && (mkdirat(place.dirFd, name, 0700) == 0 || errno == EEXIST)) continue;  // look at it
            const int cause = error == ENOENT ? errno : error;
            NoteObjectProblem(path + " cannot be made: " + std::strerror(cause));
            return CreateError(cause);
        }
        const bool ours = S_ISDIR(st.st_mode) && st.st_uid == self;
        if (!ours || (st.st_mode & 077) != 0) {
            // Neither another's entry nor a folder that others may open holds
            // a name.
            if (!create) return ERROR_FILE_NOT_FOUND;
            if (!place.shared && !ours) {
                // Only root or the account itself writes where this name is.
                NoteObjectProblem(path + " is " + KindOf(st.st_mode) + " of " + AccountName(st.st_uid) +
                                  ", not a folder of this account's; it is left as it is");
                return ERROR_ACCESS_DENIED;
            }
            if (DWORD error = TakeFolderBack(place, st)) return error;
            continue;
        }
        const int fd = openat(place.dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)) continue;  // replaced meanwhile
        if (fd < 0) {
            const int error = errno;
            NoteObjectProblem(path + " cannot be opened: " + std::strerror(error));
            return CreateError(error);
        }
        struct stat opened {};
        if (fstat(fd, &opened) != 0 || !SameFile(opened, st) || (opened.st_mode & 077) != 0) {
            close(fd);
            continue;
        }
        if (!NoTakeBackOn(fd, path)) {
            close(fd);
            return ERROR_TIMEOUT;
        }
        // A take-back that marked it has put the folder it took back.
        struct stat now {};
        if (fstatat(place.dirFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, opened)) {
            close(fd);
            continue;
        }
        *folder = std::make_shared<const LockFolder>(fd, path, opened);
        return 0;
    }
    NoteObjectProblem(path + " was replaced by another process on every one of " + std::to_string(kLooks) + " tries" +
                      NowStanding(place.dirFd, place.name));
    return ERROR_GEN_FAILURE;
}

std::mutex g_folderLock;
std::shared_ptr<const LockFolder> g_folder;  // the folder opened last

}  // namespace

LockFolder::~LockFolder() { close(fd); }

DWORD OpenLockFolder(bool create, std::shared_ptr<const LockFolder>* folder) {
    Place place;
    if (DWORD error = FolderPlace(create, &place)) return error;
    std::lock_guard<std::mutex> guard(g_folderLock);
    // The folder opened before serves while its name still holds it, as it
    // was found.
    if (g_folder && g_folder->path == place.path && g_folder->st.st_uid == geteuid()) {
        struct stat now {};
        if (fstatat(place.dirFd, place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, g_folder->st) &&
            S_ISDIR(now.st_mode) &&
            now.st_uid == g_folder->st.st_uid && (now.st_mode & 077) == 0) {
            *folder = g_folder;
            return 0;
        }
    }
    std::shared_ptr<const LockFolder> found;
    if (DWORD error = OpenAt(place, create, &found)) return error;
    g_folder = found;
    *folder = std::move(found);
    return 0;
}

std::string LockFolderPath() {
    if (geteuid() == 0) {
        Place place;
        FolderPlace(false, &place);
        return place.path;
    }
    {
        std::lock_guard<std::mutex> guard(g_joinedLock);
        if (g_joined.pid == getpid() && g_joined.uid == geteuid()) return g_joined.place.path;
    }
    // Not fixed yet: where a job alone would put them.
    auto runtime = AccountRuntimeFolder();
    return runtime->fd >= 0 ? RuntimePlace(std::move(runtime)).path : ShmPlace().path;
}

void NoteObjectProblem(std::string problem) {
    // An account whose runtime folder was passed over learns why, or it
    // could not tell where its pages went.
    if (geteuid() != 0) problem += RuntimeFolderNote();
    std::lock_guard<std::mutex> guard(g_problemLock);
    g_problem = std::move(problem);
}

std::string LastNamedObjectProblem() {
    std::lock_guard<std::mutex> guard(g_problemLock);
    return g_problem;
}

std::string AccountName(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found) return pw.pw_name;
    return "uid " + std::to_string(uid);
}

const char* KindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device node";
    return "a file";
}

std::string MakeFreshFolder(int dirFd, const std::string& prefix) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char bytes[6];
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "";
        std::string name = prefix;
        for (unsigned char b : bytes) name += kLetters[b % (sizeof kLetters - 1)];
        if (mkdirat(dirFd, name.c_str(), 0700) == 0) return name;
        if (errno != EEXIST) return "";
    }
    errno = EEXIST;
    return "";
}

DWORD CreateError(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOSPC:
        case ENOMEM:
        case EMFILE:
        case ENFILE:
        case EDQUOT:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_GEN_FAILURE;
    }
}

std::string NowStanding(int dirFd, const std::string& name) {
    struct stat now {};
    if (fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return "";
    return std::string(" (now ") + KindOf(now.st_mode) + " of " + AccountName(now.st_uid) + ")";
}

void LockStep(const char* step) { Step(step); }

namespace testing {
void SetLockFolderHook(std::function<void(const char* step)> hook) {
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_hook = std::move(hook);
}

void SetRenameAt2(std::function<int(int fromDir, const char* from, int toDir, const char* to, unsigned flags)> rename) {
    std::lock_guard<std::mutex> guard(g_renameLock);
    g_rename = std::move(rename);
}
}  // namespace testing

}  // namespace win32
