// The folder of the calling account's lock pages (platform/win32/sync.cpp),
// and the lines that tell the user what stopped a named object.
//
// Where the pages live decides who can reach their names:
// - root's in /run/kelo, when /run is a tmpfs that only root may write to
//   (a real folder of root's, not writable by group or others): no other
//   account can put anything under the folder's name or in it;
// - an ordinary account's in `kelo` of its runtime folder, when
//   $XDG_RUNTIME_DIR is the account's own and 0700 and no other account may
//   rearrange the folders on its way (AccountRuntimeFolder): no other account
//   can enter that folder or move it away. The name is looked up in the
//   runtime folder as the process fixed it, by its descriptor;
// - else in /dev/shm/kelo-UID (0700). /dev/shm is open to all (sticky), so
//   another account may have put something under that name first: root
//   takes the name back in one step (an account cannot: only root may take
//   another account's entry away, and the open is refused with a line
//   naming the entry and its owner).
// An ordinary account's jobs meet in one of the last two whatever their
// settings: /dev/shm/kelo-UID, which every job of the account reaches,
// names the place its running jobs use (each holds a lock on that word
// while it lives), and only a job that finds no other alive chooses the
// place afresh. A job that cannot reach the place named (its runtime folder
// made anew, or on a way opened to others since) stops with a line; so a
// plant under /dev/shm/kelo-UID stops an account's jobs whatever its
// runtime folder.
// In the first two a folder's name that holds something else than a folder
// of the account's own was put there by the account itself or by root: it is
// refused with such a line and left as it is.
//
// A folder of the account's that others may open (made so by hand) is never
// narrowed in place: whoever opened it keeps the descriptor, with which a
// lock can be taken and the names read however the folder is narrowed
// later. It is moved aside for a fresh folder that nobody else has opened:
// in /dev/shm in one step, as a take-back replaces an entry; where only the
// account writes, by a move aside and a make, the account's jobs taking
// turns on a file of its own beside the name (which needs no exchange of two
// names, missing on some network file systems).
//
// The folder is used through a descriptor, opened once its name was found to
// be a folder of the account's own: the page operations act on that folder
// whatever its name comes to hold meanwhile. A take-back marks its fresh
// folder (a locked file of the account's in it, which no other account can
// open) from the moment it puts it under the name until it knows what it
// took: the folder of another of the account's jobs (made after its look)
// goes back under the name, and no job uses the fresh one before. Openers
// that find the name's folder so marked wait for the take-back, bounded,
// and look again. A lock that anyone holds on the folder itself means
// nothing.
//
// The problems noted for an account whose $XDG_RUNTIME_DIR is set but
// passed over end with why it was (RuntimeFolderNote).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/win32/types.h"

namespace win32 {

// The account's folder, open.
struct LockFolder {
    LockFolder(int fd, std::string path, const struct stat& st) : fd(fd), path(std::move(path)), st(st) {}
    ~LockFolder();
    LockFolder(const LockFolder&) = delete;
    LockFolder& operator=(const LockFolder&) = delete;

    const int fd;
    const std::string path;
    const struct stat st;  // as found when it was opened
};

// The calling account's folder: 0 with it in `*folder`, else the error with
// the problem noted. With `create` it is made (0700) when missing, and in
// /dev/shm taken back where the account may take away what stands under its
// name; without, a folder that is missing or not the account's holds no name
// (ERROR_FILE_NOT_FOUND).
DWORD OpenLockFolder(bool create, std::shared_ptr<const LockFolder>* folder);

// Where the calling account's folder is (whether it exists or not).
std::string LockFolderPath();

// Notes what stopped an open of a named object, for the user
// (LastNamedObjectProblem).
void NoteObjectProblem(std::string problem);

// An account's name, "uid N" when it has none.
std::string AccountName(uid_t uid);
// "a named pipe", "a directory", ... for a line.
const char* KindOf(mode_t mode);
// The layer's error for a failed make or link: ERROR_ACCESS_DENIED,
// ERROR_NOT_ENOUGH_MEMORY (no room), else ERROR_GEN_FAILURE.
DWORD CreateError(int error);

// A fresh folder (0700) named `prefix` and six random letters in `dirFd`:
// its name, or empty with errno set. No other process has opened it.
std::string MakeFreshFolder(int dirFd, const std::string& prefix);

// What stands under `name` of the folder `dirFd` now and whose it is, for a
// line: " (now a named pipe of alice)", or empty when nothing does.
std::string NowStanding(int dirFd, const std::string& name);

// Tells the test's hook (testing::SetLockFolderHook) that an open reached
// `step`.
void LockStep(const char* step);

namespace testing {
// Called at the steps of a take-back of the folder, with the step. In
// /dev/shm: "looked" (something not the account's folder, or a folder of its
// own that others may open, stood under the name; the exchange comes next),
// "exchanged" (the fresh folder stands under the name; what it replaced is
// looked at next), "removing" (what it replaced, not a folder, is about to be
// removed: the fresh folder is no longer marked), and at an opener's
// "waiting" (it found the name's folder marked by a take-back). Where only
// the account writes: "looked" (its turn taken, a folder of its own that
// others may open under the name; the move aside comes next) and "waiting"
// (another job has the turn). At a page closed to others, mapped:
// "page looked" (the open counts itself among its openers next). At a page
// that others may open and a living process has open: "page waiting" (the
// bounded wait for it comes next). Empty: none.
void SetLockFolderHook(std::function<void(const char* step)> hook);

// Stands in for renameat2 in the take-back (a file system without one of its
// flags answers EINVAL). Empty: the kernel's.
void SetRenameAt2(std::function<int(int fromDir, const char* from, int toDir, const char* to, unsigned flags)> rename);
}  // namespace testing

}  // namespace win32
