// The folder of the account's lock pages: where it lives, its checks, and
// the take-back of its name in /dev/shm (platform/win32/lock_folder.h).
#include "platform/win32/lock_folder.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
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

// Where the calling account's folder is, and whether its name is in the
// shared /dev/shm (where other accounts may put things first).
struct Place {
    std::string path;
    bool shared = false;
};

Place FolderPlace() {
    const uid_t self = geteuid();
    if (self == 0) {
        if (RunIsRootsAlone()) return {kRunFolder, false};
    } else if (const std::string runtime = PrivateRuntimeFolder(); !runtime.empty()) {
        return {runtime + "/kelo", false};
    }
    return {std::string(kShmDir) + "/kelo-" + std::to_string(self), true};
}

// A fresh, empty folder beside `folder` replaces what another account (or
// anything but a folder of ours) put under the folder's name, in one step:
// there is no moment in which the name is free to be planted again. The
// fresh folder stays locked until the take-back knows what it took: what
// another account put there is taken away; a folder of ours that another of
// our jobs made after our look goes back under the name, and the fresh one,
// which no job used meanwhile, is removed. 0, or the error with the problem
// noted for the user.
DWORD TakeFolderBack(const std::string& folder, const struct stat& found) {
    const uid_t self = geteuid();
    auto refuse = [&](int error) {
        NoteObjectProblem(folder + " is " + KindOf(found.st_mode) + " of " + AccountName(found.st_uid) +
                          " that is not this program's, and it cannot be taken away: " + std::strerror(error));
        return CreateError(error);
    };
    std::string fresh = folder + ".new-XXXXXX";
    if (!mkdtemp(fresh.data())) return refuse(errno);
    const int held = open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0 || flock(held, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (held >= 0) close(held);
        rmdir(fresh.c_str());
        return refuse(error);
    }
    auto done = [&](DWORD result) {
        close(held);  // and with it the lock
        return result;
    };
    Step("looked");
    if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) == 0) return done(0);  // gone meanwhile
    if (errno != EEXIST || renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        rmdir(fresh.c_str());
        return done(error == ENOENT ? 0 : refuse(error));  // ENOENT: gone meanwhile, look again
    }
    Step("exchanged");
    // `fresh` now names what stood under the folder's name.
    struct stat out {};
    if (lstat(fresh.c_str(), &out) != 0) return done(0);
    if (S_ISDIR(out.st_mode) && out.st_uid == self) {
        // Another job of ours made the folder after our look: it goes back.
        // Its jobs went on in it through their descriptors; those that
        // looked meanwhile wait for the lock and look again.
        if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0) rmdir(fresh.c_str());
        return done(0);
    }
    // A directory is moved aside, never emptied.
    if (!S_ISDIR(out.st_mode)) {
        unlink(fresh.c_str());
    } else {
        const std::string aside = folder + ".planted-" + std::to_string(getpid()) + "-" + std::to_string(MonotonicNs());
        rename(fresh.c_str(), aside.c_str());
    }
    return done(0);
}

// Waits until no take-back holds the folder `fd`: true, or false past the
// bound with the problem noted.
bool NoTakeBackOn(int fd, const std::string& path) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) return flock(fd, LOCK_UN), true;
    Step("waiting");
    const auto deadline = std::chrono::steady_clock::now() + kTakeBackBound;
    for (;;) {
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) return flock(fd, LOCK_UN), true;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    NoteObjectProblem(path + " is being taken back by another job of this account that has not finished within " +
                      std::to_string(kTakeBackBound.count()) + " s");
    return false;
}

// The folder at `place`, looked at afresh (see OpenLockFolder).
DWORD OpenAt(const Place& place, bool create, std::shared_ptr<const LockFolder>* folder) {
    const std::string& path = place.path;
    const uid_t self = geteuid();
    for (int look = 0; look < kLooks; ++look) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            const int error = errno;
            if (error == ENOENT && !create) return ERROR_FILE_NOT_FOUND;
            if (error == ENOENT && (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)) continue;  // look at it
            const int cause = error == ENOENT ? errno : error;
            NoteObjectProblem(path + " cannot be made: " + std::strerror(cause));
            return CreateError(cause);
        }
        if (!S_ISDIR(st.st_mode) || st.st_uid != self) {
            if (!create) return ERROR_FILE_NOT_FOUND;
            if (!place.shared) {
                // Only root or the account itself writes where this name is.
                NoteObjectProblem(path + " is " + KindOf(st.st_mode) + " of " + AccountName(st.st_uid) +
                                  ", not a folder of this account's; it is left as it is");
                return ERROR_ACCESS_DENIED;
            }
            if (DWORD error = TakeFolderBack(path, st)) return error;
            continue;
        }
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)) continue;  // replaced meanwhile
        if (fd < 0) {
            const int error = errno;
            NoteObjectProblem(path + " cannot be opened: " + std::strerror(error));
            return CreateError(error);
        }
        struct stat opened {};
        if (fstat(fd, &opened) != 0 || !SameFile(opened, st)) {
            close(fd);
            continue;
        }
        if (place.shared) {
            if (!NoTakeBackOn(fd, path)) {
                close(fd);
                return ERROR_TIMEOUT;
            }
            // A take-back that held it has put the folder it took back.
            struct stat now {};
            if (lstat(path.c_str(), &now) != 0 || !SameFile(now, opened)) {
                close(fd);
                continue;
            }
        }
        // Ours, but open to others (made by hand): closed again. What others
        // put in it meanwhile is judged name by name.
        if ((opened.st_mode & 077) != 0) {
            if (fchmod(fd, 0700) != 0) {
                const int error = errno;
                NoteObjectProblem(path + " is open to other accounts and cannot be closed: " + std::strerror(error));
                close(fd);
                return ERROR_ACCESS_DENIED;
            }
            opened.st_mode = (opened.st_mode & ~07777) | 0700;
        }
        *folder = std::make_shared<const LockFolder>(fd, path, opened);
        return 0;
    }
    NoteObjectProblem(path + " was replaced by another process on every one of " + std::to_string(kLooks) + " tries" +
                      NowStanding(AT_FDCWD, path));
    return ERROR_GEN_FAILURE;
}

std::mutex g_folderLock;
std::shared_ptr<const LockFolder> g_folder;  // the folder opened last

}  // namespace

LockFolder::~LockFolder() { close(fd); }

DWORD OpenLockFolder(bool create, std::shared_ptr<const LockFolder>* folder) {
    const Place place = FolderPlace();
    std::lock_guard<std::mutex> guard(g_folderLock);
    // The folder opened before serves while its name still holds it, as it
    // was found.
    if (g_folder && g_folder->path == place.path && g_folder->st.st_uid == geteuid()) {
        struct stat now {};
        if (lstat(place.path.c_str(), &now) == 0 && SameFile(now, g_folder->st) && S_ISDIR(now.st_mode) &&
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

std::string LockFolderPath() { return FolderPlace().path; }

void NoteObjectProblem(std::string problem) {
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

namespace testing {
void SetLockFolderHook(std::function<void(const char* step)> hook) {
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_hook = std::move(hook);
}
}  // namespace testing

}  // namespace win32
