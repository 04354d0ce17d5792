#include "platform/win32/sysinfo.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/errors.h"
#include "platform/win32/lock_folder.h"
#include "platform/win32/modules.h"
#include "platform/win32/threads.h"

namespace {

machine::Environment& Env() { return machine::Current().env; }

int ServicePackNumber(const std::string& text) {
    size_t i = text.find_first_of("0123456789");
    return i == std::string::npos ? 0 : std::atoi(text.c_str() + i);
}

struct ArchRow {
    machine::Arch arch;
    WORD architecture;
    DWORD processorType;
    USHORT imageMachine;
};
constexpr ArchRow kArchs[] = {
    //  arch                 architecture                    processor type          image machine
    {machine::Arch::X86, PROCESSOR_ARCHITECTURE_INTEL, PROCESSOR_INTEL_PENTIUM, IMAGE_FILE_MACHINE_I386},
    {machine::Arch::X64, PROCESSOR_ARCHITECTURE_AMD64, PROCESSOR_AMD_X8664, IMAGE_FILE_MACHINE_AMD64},
    {machine::Arch::IA64, PROCESSOR_ARCHITECTURE_IA64, PROCESSOR_INTEL_IA64, IMAGE_FILE_MACHINE_IA64},
    {machine::Arch::ARM64, PROCESSOR_ARCHITECTURE_ARM64, 0, IMAGE_FILE_MACHINE_ARM64},
};

const ArchRow& RowOf(machine::Arch arch) {
    for (const auto& r : kArchs)
        if (r.arch == arch) return r;
    return kArchs[0];
}

void FillSystemInfo(LPSYSTEM_INFO info, bool native) {
    std::memset(info, 0, sizeof *info);
    const machine::Environment& e = Env();
    // A 32-bit process under WOW64 sees an x86 processor and at most 32 of them.
    bool asX86 = !native && e.wow64;
    const ArchRow& row = RowOf(asX86 ? machine::Arch::X86 : e.arch);
    info->u.s.wProcessorArchitecture = row.architecture;
    info->dwPageSize = e.arch == machine::Arch::IA64 && !asX86 ? 8192 : 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(asX86 || e.arch == machine::Arch::X86 ? 0x7FFEFFFFull : 0x7FFFFFFEFFFFull);
    int n = win32::LogicalProcessorCount();
    if (asX86 || e.arch == machine::Arch::X86) n = std::min(n, 32);
    n = std::min(n, 64);
    info->dwNumberOfProcessors = static_cast<DWORD>(n);
    info->dwActiveProcessorMask = n >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << n) - 1;
    info->dwProcessorType = row.processorType;
    info->dwAllocationGranularity = 65536;
    machine::Machine& m = machine::Current();
    machine::CpuidRegs r;
    if (m.cpu && m.cpu->Cpuid(0, 1, 0, &r)) {
        unsigned family = (r.eax >> 8) & 0xF, model = (r.eax >> 4) & 0xF, stepping = r.eax & 0xF;
        if (family == 0xF) family += (r.eax >> 20) & 0xFF;
        if (family >= 6) model |= ((r.eax >> 16) & 0xF) << 4;
        info->wProcessorLevel = static_cast<WORD>(family);
        info->wProcessorRevision = static_cast<WORD>((model << 8) | stepping);
        if (row.architecture == PROCESSOR_ARCHITECTURE_INTEL)
            info->dwProcessorType = family == 3 ? PROCESSOR_INTEL_386 : family == 4 ? PROCESSOR_INTEL_486 : PROCESSOR_INTEL_PENTIUM;
    }
}

std::mutex g_tempLock;
std::string g_tempProblem;  // why the last look found no folder
std::string g_tempMade;     // the simulated machine's folder, when this process made it

// The job's own folder under the temporary folder: made fresh for the
// process (as mkdtemp makes one), so no other account can have taken its
// name first. Its maker holds a lock on it while it lives, which tells the
// jobs after it whether the folder's job is gone.
struct JobFolder {
    std::string root;  // the temporary folder it is in
    std::string name;  // its name there
    std::string path;  // what GetTempPathA answers
    int rootFd = -1;   // the temporary folder (O_PATH), as the job fixed it
    uid_t uid = 0;
    pid_t maker = 0;
    int lock = -1;
};
JobFolder g_job;

using win32::ModeText;

// Why `dir` (as lstat found it) is not a folder of this account that nobody
// else may enter; empty when it is.
std::string PrivateProblem(const std::string& dir, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return dir + " is a symbolic link, not a folder";
    if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
    if (st.st_uid != geteuid())
        return dir + " is owned by uid " + std::to_string(st.st_uid) + ", not by this account (uid " +
               std::to_string(geteuid()) + ")";
    if ((st.st_mode & 077) != 0) return dir + " has mode " + ModeText(st.st_mode) + ": others may use it (it must be 0700)";
    return "";
}

// Why `dir` (as stat found it, links followed) is no place for the job's
// folder: one that another account owns, or that others may write without
// the sticky bit, lets them rename or replace what is in it. Empty when it
// is fit.
std::string SharedRootProblem(const std::string& dir, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return dir + " is owned by uid " + std::to_string(st.st_uid) + ", neither by this account (uid " +
               std::to_string(geteuid()) + ") nor by root";
    if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)
        return dir + " has mode " + ModeText(st.st_mode) +
               ": others may replace what is in it (it must be the account's own, or sticky)";
    return "";
}

// The account's runtime folder as this process fixed it (AccountRuntimeFolder).
struct RuntimeKey {
    pid_t pid = 0;
    uid_t uid = 0;
    std::string named;
};
std::mutex g_runtimeLock;
std::shared_ptr<const win32::RuntimeFolder> g_runtime;
RuntimeKey g_runtimeKey;

// Opens the folder `named` (an absolute path) one entry at a time from "/":
// each folder on the way must be fit to hold what follows it (root's or the
// account's own, writable by no one else unless sticky: SharedRootProblem),
// a link on the way root's or the account's own (it is followed, at most 40
// of them), and the last entry a private folder of the account's (no link:
// PrivateProblem). Whoever else could rename or replace anything on the way
// could move the folder away between two jobs. Its descriptor (O_PATH), or
// -1 with `problem` saying why not.
int OpenRuntimeFolder(const std::string& named, std::string* problem) {
    if (named[0] != '/') {
        *problem = "it is a relative path";
        return -1;
    }
    // The entries still to walk, the next one last.
    std::vector<std::string> todo;
    auto push = [&](const std::string& path) {
        std::vector<std::string> parts;
        for (size_t at = 0; at < path.size();) {
            const size_t end = std::min(path.find('/', at), path.size());
            if (end > at && path.compare(at, end - at, ".") != 0) parts.push_back(path.substr(at, end - at));
            at = end + 1;
        }
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
    };
    push(named);
    int dir = -1;
    std::string shown;  // the path walked so far, as it was walked
    auto fail = [&](const std::string& why) {
        if (dir >= 0) close(dir);
        *problem = why;
        return -1;
    };
    auto restart = [&] {
        if (dir >= 0) close(dir);
        dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        shown.assign(1, '/');  // one character: g++ 12 takes the assignment of a literal here for an overlapping copy
        return dir >= 0;
    };
    if (!restart()) return fail("/ cannot be opened: " + std::string(std::strerror(errno)));
    int links = 0;
    while (!todo.empty()) {
        const std::string name = todo.back();
        todo.pop_back();
        struct stat st {};
        // The folder the entry is in holds it only when no one else may
        // rename or replace it there.
        if (fstat(dir, &st) != 0) return fail(win32::ShownPath(shown) + " cannot be read: " + std::strerror(errno));
        if (std::string why = SharedRootProblem(win32::ShownPath(shown), st); !why.empty()) return fail(why);
        const std::string path = (shown == "/" ? shown : shown + "/") + name;
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(win32::ShownPath(path) + " cannot be read: " + std::strerror(errno));
        if (S_ISLNK(st.st_mode)) {
            if (todo.empty()) return fail(PrivateProblem(win32::ShownPath(path), st));
            if (st.st_uid != geteuid() && st.st_uid != 0)
                return fail(win32::ShownPath(path) + " is a symbolic link of uid " + std::to_string(st.st_uid) +
                            ", neither of this account nor of root");
            char target[PATH_MAX];
            const ssize_t n = readlinkat(dir, name.c_str(), target, sizeof target - 1);
            if (n <= 0) return fail(win32::ShownPath(path) + " cannot be read: " + std::strerror(n < 0 ? errno : ENOENT));
            if (++links > 40) return fail(win32::ShownPath(path) + " cannot be read: " + std::strerror(ELOOP));
            target[n] = 0;
            push(target);
            if (target[0] == '/' && !restart()) return fail("/ cannot be opened: " + std::string(std::strerror(errno)));
            continue;
        }
        const int next = openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened {};
        if (next < 0 || fstat(next, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            const int error = next < 0 ? errno : EAGAIN;
            if (next >= 0) close(next);
            return fail(S_ISDIR(st.st_mode) ? win32::ShownPath(path) + " cannot be opened: " + std::strerror(error)
                                            : PrivateProblem(win32::ShownPath(path), st));
        }
        close(dir);
        dir = next;
        shown = path;
    }
    struct stat st {};
    if (fstat(dir, &st) != 0) return fail(win32::ShownPath(shown) + " cannot be read: " + std::strerror(errno));
    if (std::string why = PrivateProblem(win32::ShownPath(shown), st); !why.empty()) return fail(why);
    return dir;
}

// True when `dir` is a directory of this account that nobody else may write
// or read; creates it (0700) when missing and `create` is set. Otherwise
// `problem` says why not.
bool PrivateDirectory(const std::string& dir, bool create, std::string* problem = nullptr) {
    auto fail = [&](const std::string& why) {
        if (problem) *problem = why;
        return false;
    };
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        if (!create || errno != ENOENT) return fail(win32::ShownPath(dir) + " cannot be read: " + std::strerror(errno));
        // Another job may make it at the same moment: then it is judged as
        // found, and is not this process's to remove.
        const bool made = mkdir(dir.c_str(), 0700) == 0;
        if (!made && errno != EEXIST) return fail(win32::ShownPath(dir) + " cannot be made: " + std::strerror(errno));
        if (lstat(dir.c_str(), &st) != 0) return fail(win32::ShownPath(dir) + " cannot be read: " + std::strerror(errno));
        if (made) {
            std::lock_guard<std::mutex> guard(g_tempLock);
            g_tempMade = dir;
        }
    }
    const std::string why = PrivateProblem(win32::ShownPath(dir), st);
    return why.empty() || fail(why);
}

// The folder under which the job's folder is made: TMPDIR when it names an
// absolute path, else /tmp.
std::string TempRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string root = tmp && tmp[0] == '/' ? tmp : "/tmp";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::string JobFolderPrefix() { return "kelo-" + std::to_string(geteuid()) + "-"; }

// Removes the entry `name` of the folder `dir` with what is in it, through
// descriptors alone (however deep the folder lies): links are removed, never
// followed. False when something stays.
bool RemoveTreeAt(int dir, const std::string& name, int depth = 0) {
    if (unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    if ((errno != EISDIR && errno != EPERM) || depth > 64) return false;
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* entries = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!entries) {
        if (fd >= 0) close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(entries))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    for (const std::string& inner : names) RemoveTreeAt(dirfd(entries), inner, depth + 1);
    closedir(entries);
    return unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Removes the folders of this account's jobs in the temporary folder
// `rootFd` that are gone (killed before they could remove their own): a
// folder is a job's when it is this account's, a real folder (never a link)
// named as a job names its own, and the job is gone when nobody holds the
// folder's lock.
void SweepDeadJobFolders(int rootFd) {
    const int listFd = openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) close(listFd);
        return;
    }
    const std::string prefix = JobFolderPrefix();
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        struct stat st {};
        if (fstatat(rootFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        const int fd = openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {};
        // Held by nobody: its job is gone. The lock stays taken until the
        // folder is removed, so a job that has just made it and not yet
        // locked it finds it removed and makes another.
        if (fstat(fd, &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino &&
            flock(fd, LOCK_EX | LOCK_NB) == 0)
            RemoveTreeAt(rootFd, name);
        close(fd);
    }
    closedir(dir);
}

// The longest path of the job's folder that GetTempPathA answers as it is:
// its callers put the driver's folder and file below it in buffers of 512
// bytes. A folder deeper than that is answered through its descriptor.
constexpr size_t kAnsweredPathMax = 256;

// Makes the job's folder in the temporary folder `rootFd` (named `root`,
// for lines) and locks it: the path GetTempPathA answers, or empty with
// `problem` set. `rootFd` is the job's from then on.
std::string MakeJobFolder(int rootFd, const std::string& root, std::string* problem) {
    const std::string pattern = win32::ShownPath(root + "/" + JobFolderPrefix() + "XXXXXX");
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string name = win32::MakeFreshFolder(rootFd, JobFolderPrefix());
        if (name.empty()) {
            *problem = pattern + " cannot be made: " + std::strerror(errno);
            close(rootFd);
            return "";
        }
        const int fd = openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        // Another job's sweep may have taken it in the moment before the lock.
        if (fd >= 0 && flock(fd, LOCK_EX) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0) {
            std::string path = root + "/" + name;
            if (path.size() > kAnsweredPathMax) path = "/proc/self/fd/" + std::to_string(fd);
            g_job = JobFolder{root, name, path, rootFd, geteuid(), getpid(), fd};
            return path;
        }
        if (fd >= 0) close(fd);
    }
    *problem = pattern + " was removed by another process on every one of 8 tries";
    close(rootFd);
    return "";
}

// Forgets the job's folder; removes it when this process made it.
void DropJobFolder() {
    if (g_job.name.empty()) return;
    if (g_job.maker == getpid()) RemoveTreeAt(g_job.rootFd, g_job.name);
    if (g_job.lock >= 0) close(g_job.lock);
    if (g_job.rootFd >= 0) close(g_job.rootFd);
    g_job = JobFolder{};
}

// The job's folder in the temporary folder (`$XDG_RUNTIME_DIR` when it is
// the account's own and private, else TempRoot()), made, swept and removed
// through the folder's descriptor: the one made before when it is still
// there, else a new one. Empty with `problem` set when there is none.
std::string JobDirectory(std::string* problem) {
    const auto runtime = win32::AccountRuntimeFolder();
    std::string root = runtime->path;
    int rootFd = runtime->fd >= 0 ? fcntl(runtime->fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (runtime->fd >= 0 && rootFd < 0) {
        *problem = win32::ShownPath(root) + " cannot be opened: " + std::strerror(errno);
        return "";
    }
    if (root.empty()) {
        const std::string named = TempRoot();
        char resolved[PATH_MAX];
        struct stat st {};
        // Links are resolved once: what the folder's path names can then not
        // be moved elsewhere by whoever owns a link on the way.
        if (!realpath(named.c_str(), resolved) || stat(resolved, &st) != 0 ||
            (rootFd = open(resolved, O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0) {
            *problem = win32::ShownPath(named + "/" + JobFolderPrefix() + "XXXXXX") + " cannot be made: " +
                       std::strerror(errno) + win32::RuntimeFolderNote();
            return "";
        }
        root = resolved;
        struct stat opened {};
        *problem = fstat(rootFd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino
                       ? SharedRootProblem(win32::ShownPath(root), st)
                       : win32::ShownPath(root) + " was replaced while it was opened";
        if (!problem->empty()) {
            *problem += win32::RuntimeFolderNote();
            close(rootFd);
            return "";
        }
    }
    std::lock_guard<std::mutex> guard(g_tempLock);
    if (!g_job.name.empty()) {
        struct stat st {};
        if (g_job.uid == geteuid() && g_job.root == root &&
            fstatat(g_job.rootFd, g_job.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            PrivateProblem(g_job.path, st).empty()) {
            close(rootFd);
            return g_job.path;
        }
        DropJobFolder();
    }
    SweepDeadJobFolders(rootFd);
    std::string made = MakeJobFolder(rootFd, root, problem);
    if (made.empty()) *problem += win32::RuntimeFolderNote();
    return made;
}

// A simulated machine's temporary folder, with forward slashes and no
// trailing one; empty on this PC.
std::string SimulatedTempDir() {
    std::string d = Env().tempDir;
    std::replace(d.begin(), d.end(), '\\', '/');
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

std::string TempDirectory() {
    const machine::Environment& e = Env();
    std::string problem;
    std::string found;
    if (!e.tempDir.empty()) {
        const std::string d = SimulatedTempDir();
        if (PrivateDirectory(d, true, &problem)) found = d;
    } else {
        found = JobDirectory(&problem);
    }
    std::lock_guard<std::mutex> guard(g_tempLock);
    g_tempProblem = found.empty() ? problem : std::string();
    return found;
}

}  // namespace

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const machine::Environment& e = Env();
    bool nt = e.platform == machine::Platform::NT;
    bool extended = info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA);
    // The extended record came with Windows 2000 and NT 4 Service Pack 6.
    if (extended && (!nt || (e.major < 5 && !(e.major == 4 && ServicePackNumber(e.servicePack) >= 6)))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD size = info->dwOSVersionInfoSize;
    std::memset(reinterpret_cast<BYTE*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
    info->dwMajorVersion = e.major;
    info->dwMinorVersion = e.minor;
    // Windows 9x keeps major and minor in the high word of the build number.
    info->dwBuildNumber = nt ? e.build : ((e.major & 0xFF) << 24) | ((e.minor & 0xFF) << 16) | (e.build & 0xFFFF);
    info->dwPlatformId = nt ? VER_PLATFORM_WIN32_NT : VER_PLATFORM_WIN32_WINDOWS;
    std::strncpy(info->szCSDVersion, e.servicePack.c_str(), sizeof info->szCSDVersion - 1);
    if (extended) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(info);
        ex->wServicePackMajor = static_cast<WORD>(ServicePackNumber(e.servicePack));
        ex->wProductType = e.productType;
        ex->wSuiteMask = e.suiteMask;
    }
    return TRUE;
}

BOOL GetProductInfo(DWORD osMajor, DWORD osMinor, DWORD spMajor, DWORD spMinor, PDWORD productType) {
    (void)osMajor, (void)osMinor, (void)spMajor, (void)spMinor;
    if (!productType) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *productType = Env().edition;
    if (Env().edition == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return TRUE;
}

int GetSystemMetrics(int index) {
    if (index == SM_MEDIACENTER) return Env().mediaCenter ? 1 : 0;
    if (index == SM_TABLETPC) return Env().tabletPc ? 1 : 0;
    return 0;
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    const std::string& dir = Env().systemDir;
    if (dir.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    if (!buffer || size < dir.size() + 1) return UINT(dir.size() + 1);
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return UINT(dir.size());
}

BOOL GetHostOperatingSystemA(LPSTR name, DWORD nameSize, LPSTR release, DWORD releaseSize) {
    const machine::Environment& e = Env();
    if (!name || !release || nameSize == 0 || releaseSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (e.osName.empty()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // Cut to the buffers, always terminated.
    std::snprintf(name, nameSize, "%s", e.osName.c_str());
    std::snprintf(release, releaseSize, "%s", e.osVersion.c_str());
    return TRUE;
}

void GetSystemInfo(LPSYSTEM_INFO info) {
    if (info) FillSystemInfo(info, false);
}

void GetNativeSystemInfo(LPSYSTEM_INFO info) {
    if (info) FillSystemInfo(info, true);
}

BOOL IsWow64Process(HANDLE process, PBOOL wow64) {
    if (!wow64) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *wow64 = Env().wow64 ? TRUE : FALSE;
    return TRUE;
}

BOOL IsWow64Process2(HANDLE process, USHORT* processMachine, USHORT* nativeMachine) {
    if (!processMachine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const machine::Environment& e = Env();
    *processMachine = e.wow64 ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_UNKNOWN;
    if (nativeMachine) *nativeMachine = RowOf(e.arch).imageMachine;
    return TRUE;
}

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
    if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const machine::Environment& e = Env();
    uint64_t total = e.memoryBytes, avail = std::min(e.memoryAvailBytes, e.memoryBytes);
    status->dwMemoryLoad = total ? static_cast<DWORD>((total - avail) * 100 / total) : 0;
    status->ullTotalPhys = total;
    status->ullAvailPhys = avail;
    status->ullTotalPageFile = total + total / 2;
    status->ullAvailPageFile = avail + total / 2;
    // A 32-bit process that is large-address aware gets 4 GiB under WOW64.
    status->ullTotalVirtual = e.wow64 ? 0xFFFE0000ull : 0x7FFE0000ull;
    status->ullAvailVirtual = status->ullTotalVirtual - 0x10000000ull;
    status->ullAvailExtendedVirtual = 0;
    return TRUE;
}

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
    if (!status) return;
    MEMORYSTATUSEX ex{};
    ex.dwLength = sizeof ex;
    GlobalMemoryStatusEx(&ex);
    auto cap = [](uint64_t v) { return static_cast<SIZE_T>(std::min<uint64_t>(v, 0xFFFFFFFFull)); };
    status->dwLength = sizeof *status;
    status->dwMemoryLoad = ex.dwMemoryLoad;
    status->dwTotalPhys = cap(ex.ullTotalPhys);
    status->dwAvailPhys = cap(ex.ullAvailPhys);
    status->dwTotalPageFile = cap(ex.ullTotalPageFile);
    status->dwAvailPageFile = cap(ex.ullAvailPageFile);
    status->dwTotalVirtual = cap(ex.ullTotalVirtual);
    status->dwAvailVirtual = cap(ex.ullAvailVirtual);
}

namespace {

// The host part of the machine's name (a full host name carries a domain).
std::string HostPart() {
    std::string name = Env().computerName;
    if (size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    return name;
}

// The name GetComputerNameA gives: the host part, cut to 15 characters, in
// upper case.
std::string ShortComputerName() {
    std::string name = HostPart();
    if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace

bool win32::IsThisComputer(const char* name) {
    if (!name) return false;
    if (name[0] == '\\' && name[1] == '\\') name += 2;
    for (const std::string& own : {Env().computerName, HostPart(), ShortComputerName()})
        if (!own.empty() && strcasecmp(name, own.c_str()) == 0) return true;
    return false;
}

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name = ShortComputerName();
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return TRUE;
}

DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) {
    std::string dir = TempDirectory();
    if (dir.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    dir += '/';
    if (!buffer || bufferLength < dir.size() + 1) return static_cast<DWORD>(dir.size() + 1);
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return static_cast<DWORD>(dir.size());
}

namespace {

void Put16(std::vector<BYTE>& v, size_t at, uint32_t x) {
    v[at] = static_cast<BYTE>(x);
    v[at + 1] = static_cast<BYTE>(x >> 8);
}
void Put32(std::vector<BYTE>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<BYTE>(x >> (8 * i));
}

// The active processors of one group as a 32-bit mask.
uint32_t GroupMask32(int group) {
    int n = std::min(32, win32::LogicalProcessorCount() - 64 * group);
    return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
}

}  // namespace

BOOL GetLogicalProcessorInformationEx(LOGICAL_PROCESSOR_RELATIONSHIP relationship, PVOID buffer, PDWORD length) {
    if (!length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int processors = win32::LogicalProcessorCount();
    int groups = (processors + 63) / 64;
    std::vector<BYTE> out;
    if (relationship == RelationNumaNode || relationship == RelationAll) {
        for (int g = 0; g < groups; ++g) {
            size_t at = out.size();
            out.resize(at + 44);
            Put32(out, at, RelationNumaNode);
            Put32(out, at + 4, 44);
            Put32(out, at + 8, static_cast<uint32_t>(g));  // node number
            Put16(out, at + 30, 1);                         // group count
            Put32(out, at + 32, GroupMask32(g));
            Put16(out, at + 36, static_cast<uint32_t>(g));
        }
    }
    if (relationship == RelationGroup || relationship == RelationAll) {
        size_t at = out.size();
        uint32_t size = 8 + 24 + 44 * static_cast<uint32_t>(groups);
        out.resize(at + size);
        Put32(out, at, RelationGroup);
        Put32(out, at + 4, size);
        Put16(out, at + 8, static_cast<uint32_t>(groups));
        Put16(out, at + 10, static_cast<uint32_t>(groups));
        for (int g = 0; g < groups; ++g) {
            size_t info = at + 32 + 44 * static_cast<size_t>(g);
            int active = std::min(32, processors - 64 * g);
            out[info] = static_cast<BYTE>(active);
            out[info + 1] = static_cast<BYTE>(active);
            Put32(out, info + 40, GroupMask32(g));
        }
    }
    if (!buffer || *length < out.size()) {
        *length = static_cast<DWORD>(out.size());
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (!out.empty()) std::memcpy(buffer, out.data(), out.size());
    *length = static_cast<DWORD>(out.size());
    return TRUE;
}

NTSTATUS NtQuerySystemInformation(int informationClass, PVOID buffer, ULONG length, PULONG returnLength) {
    if (informationClass != SystemProcessorPerformanceInformation) return STATUS_INVALID_INFO_CLASS;
    constexpr ULONG kRecord = 48;
    // The records are those of the calling thread's processor group (64
    // processors a group), as a program that is not group-aware sees them.
    const int first = win32::CurrentLogicalProcessor() / 64 * 64;
    const int processors = std::max(0, std::min(64, win32::LogicalProcessorCount() - first));
    ULONG needed = kRecord * static_cast<ULONG>(processors);
    if (returnLength) *returnLength = needed;
    if (!buffer || length < needed) return STATUS_INFO_LENGTH_MISMATCH;
    std::vector<BYTE> out(needed);
    auto put64 = [&](size_t at, uint64_t x) {
        for (int i = 0; i < 8; ++i) out[at + i] = static_cast<BYTE>(x >> (8 * i));
    };
    machine::Machine& m = machine::Current();
    uint64_t elapsed = m.clock->NowNs() / 100;
    for (int cpu = 0; cpu < processors; ++cpu) {
        size_t at = kRecord * static_cast<size_t>(cpu);
        put64(at, elapsed);       // idle
        put64(at + 8, elapsed);   // kernel, idle included
    }
    if (!m.IsSimulated()) {
        // /proc/stat counts in clock ticks: cpuN user nice system idle iowait irq softirq.
        // Its lines are by the kernel's processor number; logical processor i
        // is the i-th processor this process may use (a cpuset or taskset
        // leaves some out, an offline one has no line).
        std::ifstream stat("/proc/stat");
        long hz = sysconf(_SC_CLK_TCK);
        uint64_t unit = hz > 0 ? 10000000ull / static_cast<uint64_t>(hz) : 100000ull;
        std::map<int, size_t> recordOf;
        for (int cpu = 0; cpu < processors; ++cpu)
            if (int id = win32::HostProcessorOf(first + cpu); id >= 0)
                recordOf.emplace(id, kRecord * static_cast<size_t>(cpu));
        for (std::string line; std::getline(stat, line);) {
            unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
            int id = -1;
            if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || !std::isdigit(static_cast<unsigned char>(line[3])))
                continue;  // the summary line "cpu " and everything after the processors
            if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu %llu %llu", &id, &user, &nice, &system, &idle,
                            &iowait, &irq, &softirq) < 5)
                continue;
            auto record = recordOf.find(id);
            if (record == recordOf.end()) continue;
            size_t at = record->second;
            put64(at, (idle + iowait) * unit);
            put64(at + 8, (idle + iowait + system) * unit);
            put64(at + 16, (user + nice) * unit);
            put64(at + 24, softirq * unit);
            put64(at + 32, irq * unit);
        }
    }
    std::memcpy(buffer, out.data(), needed);
    return STATUS_SUCCESS;
}

namespace win32::exports {
void SysInfo(ExportTable& t) {
    //           module      name                    function                         since      on 9x
    t.push_back({"kernel32", "GetVersionExA", KELO_PROC(GetVersionExA)});
    t.push_back({"kernel32", "GetProductInfo", KELO_PROC(GetProductInfo), {6, 0}, false});
    t.push_back({"kernel32", "GetHostOperatingSystemA", KELO_PROC(GetHostOperatingSystemA)});
    t.push_back({"kernel32", "GetSystemDirectoryA", KELO_PROC(GetSystemDirectoryA)});
    t.push_back({"user32", "GetSystemMetrics", KELO_PROC(GetSystemMetrics)});
    t.push_back({"kernel32", "GetSystemInfo", KELO_PROC(GetSystemInfo)});
    t.push_back({"kernel32", "GetNativeSystemInfo", KELO_PROC(GetNativeSystemInfo), {5, 1}, false});
    t.push_back({"kernel32", "IsWow64Process", KELO_PROC(IsWow64Process), {5, 1}, false});
    t.push_back({"kernel32", "IsWow64Process2", KELO_PROC(IsWow64Process2), {10, 0}, false});
    t.push_back({"kernel32", "GlobalMemoryStatusEx", KELO_PROC(GlobalMemoryStatusEx), {5, 0}, false});
    t.push_back({"kernel32", "GlobalMemoryStatus", KELO_PROC(GlobalMemoryStatus)});
    t.push_back({"kernel32", "GetComputerNameA", KELO_PROC(GetComputerNameA)});
    t.push_back({"kernel32", "GetTempPathA", KELO_PROC(GetTempPathA)});
    t.push_back({"ntdll", "NtQuerySystemInformation", KELO_PROC(NtQuerySystemInformation), kAnyVersion, false});
    t.push_back({"kernel32", "GetLogicalProcessorInformationEx", KELO_PROC(GetLogicalProcessorInformationEx), {6, 1}, false});
}
}  // namespace win32::exports

std::string win32::ModeText(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

std::string win32::ShownPath(const std::string& path) {
    // Room for the start of the way and the last folders and name, which
    // tell the user most.
    constexpr size_t kHead = 30, kTail = 50;
    if (path.size() <= kHead + 3 + kTail) return path;
    return path.substr(0, kHead) + "..." + path.substr(path.size() - kTail);
}

win32::RuntimeFolder::~RuntimeFolder() {
    if (fd >= 0) ::close(fd);
}

std::shared_ptr<const win32::RuntimeFolder> win32::RuntimeFolderAt(const std::string& named) {
    auto found = std::make_shared<RuntimeFolder>();
    found->named = named;
    if (!named.empty()) found->fd = OpenRuntimeFolder(named, &found->problem);
    if (found->fd >= 0) found->path = named;
    return found;
}

std::shared_ptr<const win32::RuntimeFolder> win32::AccountRuntimeFolder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    const std::string named = xdg ? xdg : "";
    std::lock_guard<std::mutex> guard(g_runtimeLock);
    // Fixed once per process: a child forked from it, or a process that
    // became another account or was given another setting, looks afresh.
    if (!g_runtime || g_runtimeKey.pid != getpid() || g_runtimeKey.uid != geteuid() || g_runtimeKey.named != named) {
        g_runtime = RuntimeFolderAt(named);
        g_runtimeKey = {getpid(), geteuid(), named};
    }
    return g_runtime;
}

std::string win32::PrivateRuntimeFolder() { return AccountRuntimeFolder()->path; }

std::string win32::RuntimeFolderNote() {
    const auto runtime = AccountRuntimeFolder();
    if (runtime->problem.empty()) return "";
    return "; $XDG_RUNTIME_DIR (" + ShownPath(runtime->named) + ") was not used: " + runtime->problem;
}

std::string win32::TempDirectoryProblem() {
    std::lock_guard<std::mutex> guard(g_tempLock);
    return g_tempProblem;
}

std::string win32::TempDirectoryRoom() {
    std::lock_guard<std::mutex> guard(g_tempLock);
    return g_job.path.empty() ? SimulatedTempDir() : win32::ShownPath(g_job.root);
}

void win32::RemoveOwnTempDirectory() {
    std::lock_guard<std::mutex> guard(g_tempLock);
    DropJobFolder();
    if (g_tempMade.empty()) return;
    // rmdir takes only an empty folder: what another user of it left stays.
    if (::rmdir(g_tempMade.c_str()) == 0 || errno == ENOENT) g_tempMade.clear();
}

bool win32::OpenMachine(std::string& reason) {
    try {
        machine::Current();
        return true;
    } catch (const std::exception& e) {
        reason = e.what();
        return false;
    }
}
