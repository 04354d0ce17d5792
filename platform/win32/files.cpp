// Files and directories over the Linux file system, with the Windows sharing
// rules kept within the process (files.h).
#include "platform/win32/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win32/devices.h"
#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/modules.h"
#include "platform/win32/sync.h"
#include "platform/win32/sysinfo.h"

namespace win32 {
namespace {

// Carries out Win32 file calls with Linux system calls, while a process-wide table keeps the
// sharing rules that Linux does not enforce. CreateFileA opens a descriptor, checks it against the
// table by device and inode, records the open and wraps it in a FileObject behind a handle.
// ReadFile and WriteFile resolve that handle, trying a transfer device first, and closing the
// object removes its record. DeleteFileA and the image holds work on the same table, under the
// same lock.
constexpr DWORD kReadAccess = GENERIC_READ | GENERIC_ALL | 0x0001u /* FILE_READ_DATA */;
constexpr DWORD kWriteAccess = GENERIC_WRITE | GENERIC_ALL | 0x0002u /* FILE_WRITE_DATA */ | 0x0004u /* APPEND */;

using FileKey = std::pair<dev_t, ino_t>;

// One open handle's claim on a file. The id tells apart records with equal access and share, so
// closing a handle removes its own record and not a twin's.
struct OpenRecord {
    uint64_t id;
    DWORD access;  // read / write / delete bits, normalised
    DWORD share;
};

enum : DWORD { kRead = 1, kWrite = 2, kDelete = 4 };

// Folds generic and specific rights into the three bits that sharing is judged by. GENERIC_READ
// with FILE_FLAG_DELETE_ON_CLOSE gives 1 | 4 = 5, because a deletion at close counts as a delete
// right from the moment of opening.
DWORD Normalise(DWORD access, DWORD flags) {
    DWORD a = 0;
    if (access & kReadAccess) a |= kRead;
    if (access & kWriteAccess) a |= kWrite;
    if ((access & DELETE) || (flags & FILE_FLAG_DELETE_ON_CLOSE)) a |= kDelete;
    return a;
}

// Who holds which file: open handles with their share modes, and images
// that running drivers keep (those refuse writing and deleting only).
struct ShareTable {
    std::mutex lock;
    std::map<FileKey, std::vector<OpenRecord>> opens;
    // Counts the holds on each image, so a file held twice stays protected until the second
    // release.
    std::map<FileKey, int> images;
    uint64_t nextId = 1;
};

ShareTable& Shares() {
    // The table is allocated once and never freed, so a FileObject destroyed late in process exit
    // can still reach it.
    static ShareTable* t = new ShareTable();
    return *t;
}

// Whether a new open (access, share) is compatible with the existing ones.
bool Compatible(const std::vector<OpenRecord>& opens, DWORD access, DWORD share) {
    for (const OpenRecord& o : opens) {
        // First direction: what the new open wants must be allowed by the share mode of each
        // earlier one. A second writer fails here if the first open shared only reading.
        if ((access & kRead) && !(o.share & FILE_SHARE_READ)) return false;
        if ((access & kWrite) && !(o.share & FILE_SHARE_WRITE)) return false;
        if ((access & kDelete) && !(o.share & FILE_SHARE_DELETE)) return false;
        // Second direction: what earlier opens hold must be allowed by the new share mode. An
        // existing reader makes a new open with share 0 fail, even if that reader shares
        // everything.
        if ((o.access & kRead) && !(share & FILE_SHARE_READ)) return false;
        if ((o.access & kWrite) && !(share & FILE_SHARE_WRITE)) return false;
        if ((o.access & kDelete) && !(share & FILE_SHARE_DELETE)) return false;
    }
    return true;
}

// Identifies a file by device and inode, so different spellings, hard links and symbolic links to
// one file give the same key. On failure the key is left untouched.
bool KeyOf(const std::string& path, FileKey* key) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    *key = {st.st_dev, st.st_ino};
    return true;
}

// Whether the parent directory of a path exists (to tell "file not found"
// from "path not found" as Windows does).
bool ParentExists(const std::string& path) {
    // Trailing slashes are dropped first, so "/a/b/" is checked for the parent "/a" and not for
    // "/a/b" itself.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    // A bare name lies in the current directory, which is taken to exist.
    if (slash == std::string::npos) return true;
    std::string parent = slash == 0 ? "/" : p.substr(0, slash);
    struct stat st;
    return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Maps an errno value to a Windows error code. The path matters for ENOENT alone, where a missing
// parent turns "file not found" into "path not found". The value arrives as a copy, so the stat in
// ParentExists may change errno without affecting the choice.
DWORD FromErrno(int e, const std::string& path) {
    switch (e) {
        case ENOENT:
            return ParentExists(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENAMETOOLONG:
            return ERROR_INVALID_NAME;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ENOSPC:  // no block, or no inode, left for a new file
            return 112;  // ERROR_DISK_FULL
        case EBUSY:
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// Owns a descriptor together with its record in the share table. Both OnClose and the destructor
// lead to Close, so the file is let go by whichever comes first and the other does nothing.
class FileObject : public KernelObject {
public:
    FileObject(int fd, std::string path, FileKey key, uint64_t id, DWORD access, bool deleteOnClose)
        : fd_(fd), path_(std::move(path)), key_(key), id_(id), access_(access), deleteOnClose_(deleteOnClose) {}
    ~FileObject() override { Close(); }
    void OnClose() override { Close(); }

    int fd() const { return fd_; }
    DWORD access() const { return access_; }

private:
    void Close() {
        // A descriptor of -1 marks the object as closed. Without this test a second call could
        // close a number that the system has since given to another file.
        if (fd_ < 0) return;
        ::close(fd_);
        fd_ = -1;
        ShareTable& t = Shares();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.opens.find(key_);
        if (it != t.opens.end()) {
            auto& v = it->second;
            for (size_t i = 0; i < v.size(); ++i) {
                if (v[i].id == id_) {
                    v.erase(v.begin() + long(i));
                    break;
                }
            }
            // An empty list must not stay behind: IsFileHeld tests only whether the key is
            // present.
            if (v.empty()) t.opens.erase(it);
        }
        if (deleteOnClose_) ::unlink(path_.c_str());
    }

    int fd_;
    std::string path_;
    // Taken from the open descriptor, so Close finds the right record even if the path has since
    // been renamed or replaced.
    FileKey key_;
    uint64_t id_;
    DWORD access_;
    bool deleteOnClose_;
};

// Each character is tested only if the one before matched, so a name shorter than the prefix is
// not read past its terminator.
bool IsDevicePath(const char* name) {
    // "\\.\NAME" and "\\?\PATH": device-interface paths come with the second.
    return name[0] == '\\' && name[1] == '\\' && (name[2] == '.' || name[2] == '?') && name[3] == '\\';
}

// The open file behind a handle for a synchronous transfer that needs the
// right `right` (kRead or kWrite); null with the error set otherwise.
std::shared_ptr<FileObject> FileForTransfer(HANDLE file, LPVOID overlapped, DWORD right) {
    auto object = LookupHandleAs<FileObject>(file);
    if (!object) {
        // A live handle of another kind gets ERROR_INVALID_FUNCTION; one that resolves to nothing
        // gets ERROR_INVALID_HANDLE.
        SetLastError(LookupHandle(file) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The object behind a handle keeps the access mask as the caller of CreateFileA passed it, so
    // it is normalised here before the right is tested.
    if (!(Normalise(object->access(), 0) & right)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return object;
}

// Returns the length without the terminator on success, or the size needed with it when the buffer
// is null or too small, in which case nothing is written. "/tmp" gives 4 for a buffer of 5 bytes
// and 5 for a buffer of 4.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
    if (!buffer || size < text.size() + 1) return DWORD(text.size() + 1);
    memcpy(buffer, text.c_str(), text.size() + 1);
    return DWORD(text.size());
}

}  // namespace

// A null path becomes an empty string, so a caller that must tell the two apart has to test the
// original pointer.
std::string ToLinuxPath(const char* path) {
    std::string p = path ? path : "";
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

// A path that cannot be resolved counts as not held.
bool IsFileHeld(const std::string& linuxPath) {
    FileKey key;
    if (!KeyOf(linuxPath, &key)) return false;
    ShareTable& t = Shares();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.images.count(key) || t.opens.count(key);
}

// The hold is counted against the file's inode, not its name. ReleaseFile looks the key up again,
// so the path must still lead to the same file when the hold is given back.
void HoldFile(const std::string& linuxPath) {
    FileKey key;
    if (!KeyOf(linuxPath, &key)) return;
    ShareTable& t = Shares();
    std::lock_guard<std::mutex> guard(t.lock);
    ++t.images[key];
}

void ReleaseFile(const std::string& linuxPath) {
    FileKey key;
    if (!KeyOf(linuxPath, &key)) return;
    ShareTable& t = Shares();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.images.find(key);
    // The entry goes when its count reaches zero, because lookups test for the key and not for a
    // positive count. A release without a hold changes nothing.
    if (it != t.images.end() && --it->second <= 0) t.images.erase(it);
}

}  // namespace win32

using win32::FromErrno;
using win32::ToLinuxPath;

// The order of steps matters: device names branch off first, the Linux open comes next, then the
// sharing check on the resulting descriptor, and truncation last, once the open can no longer be
// refused. Failure is INVALID_HANDLE_VALUE, not null.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes, DWORD disposition,
                   DWORD flags, HANDLE templateFile) {
    if (!name || !*name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (win32::IsDevicePath(name)) {
        win32::DeviceOpenRequest request;
        request.access = access;
        request.share = shareMode;
        request.disposition = disposition;
        request.flags = flags;
        // The four prefix characters are skipped, so "\\.\NAME" passes on "NAME".
        return win32::OpenDevice(name + 4, request);
    }
    // From here on the name is a file, whose transfers are synchronous, so an overlapped open is
    // refused now and not at the first read.
    if (flags & FILE_FLAG_OVERLAPPED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }

    std::string path = ToLinuxPath(name);
    DWORD normalised = win32::Normalise(access, flags);
    int oflags = O_CLOEXEC;
    // The Linux access modes are alternatives, not bits to combine, and O_RDONLY is 0. An open
    // that asks for neither right still needs a mode and gets O_RDONLY.
    if ((normalised & win32::kWrite) && (normalised & win32::kRead))
        oflags |= O_RDWR;
    else if (normalised & win32::kWrite)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;

    struct stat before;
    // Noted before the open, since afterwards a file just created looks like one that was there
    // already. The last error set on success depends on it.
    bool existed = stat(path.c_str(), &before) == 0;
    // Linux would let a directory be opened for reading, so it is refused explicitly.
    if (existed && S_ISDIR(before.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    bool truncate = false;
    switch (disposition) {
        case CREATE_NEW:
            // O_EXCL makes the existence check and the creation one step; an existing file ends in
            // ERROR_FILE_EXISTS.
            oflags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            oflags |= O_CREAT;
            // Truncation is only noted here. O_TRUNC would empty the file during the open, before
            // the sharing check had a chance to refuse it.
            truncate = true;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            oflags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            if (!(normalised & win32::kWrite)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            truncate = true;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    // ftruncate needs a writable descriptor, so CREATE_ALWAYS with GENERIC_READ alone is widened
    // to O_RDWR. The object still records the access asked for, so WriteFile on the handle is
    // refused.
    if (truncate && !(oflags & (O_WRONLY | O_RDWR))) oflags = (oflags & ~O_RDONLY) | O_RDWR;

    int fd = ::open(path.c_str(), oflags, 0666);
    if (fd < 0) {
        SetLastError(FromErrno(errno, path));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    // The key comes from the descriptor and not the path, so it names the file actually opened
    // even if the name has moved meanwhile.
    fstat(fd, &st);
    win32::FileKey key{st.st_dev, st.st_ino};

    win32::ShareTable& t = win32::Shares();
    uint64_t id;
    {
        // The check and the new record share one hold of the lock; otherwise two conflicting opens
        // could both pass.
        std::lock_guard<std::mutex> guard(t.lock);
        auto opens = t.opens.find(key);
        bool ok = opens == t.opens.end() || win32::Compatible(opens->second, normalised, shareMode);
        // A loaded driver image can be read, not changed or deleted.
        if (t.images.count(key) && ((normalised & (win32::kWrite | win32::kDelete)) || truncate)) ok = false;
        if (!ok) {
            ::close(fd);
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
        id = t.nextId++;
        t.opens[key].push_back({id, normalised, shareMode});
    }
    if (truncate && ftruncate(fd, 0) != 0) {
        // The error is translated before the cleanup, whose system calls may change errno.
        DWORD e = FromErrno(errno, path);
        // This object exists only so that Close drops the descriptor and the share record
        // together. Passing false for deleteOnClose leaves the file in place.
        auto object = std::make_shared<win32::FileObject>(fd, path, key, id, normalised, false);
        object->OnClose();
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_shared<win32::FileObject>(fd, path, key, id, access,
                                                      (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0);
    HANDLE h = win32::NewHandle(object);
    // Windows reports an existing file that CREATE_ALWAYS / OPEN_ALWAYS reused.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                          : ERROR_SUCCESS);
    return h;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPVOID overlapped) {
    // Zeroed before anything can fail, so the caller does not see a stale count.
    if (done) *done = 0;
    if (auto device = win32::LookupHandleAs<win32::TransferDevice>(file))
        return device->Transfer(true, buffer, size, done, static_cast<OVERLAPPED*>(overlapped));
    auto object = win32::FileForTransfer(file, overlapped, win32::kRead);
    if (!object) return FALSE;
    size_t total = 0;
    // One read may deliver less than asked, so the loop runs until the buffer is full or the file
    // ends. With size 100 and 60 bytes left it reads 60, then 0, and answers TRUE with 60. At the
    // end of the file the answer is TRUE with 0.
    while (total < size) {
        ssize_t n = ::read(object->fd(), static_cast<char*>(buffer) + total, size - total);
        // A signal interrupted the call before it moved data, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        if (n == 0) break;
        total += size_t(n);
    }
    if (done) *done = DWORD(total);
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPVOID overlapped) {
    if (done) *done = 0;
    if (auto device = win32::LookupHandleAs<win32::TransferDevice>(file))
        return device->Transfer(false, const_cast<void*>(buffer), size, done, static_cast<OVERLAPPED*>(overlapped));
    auto object = win32::FileForTransfer(file, overlapped, win32::kWrite);
    if (!object) return FALSE;
    size_t total = 0;
    // A short write is continued from where it stopped. A disk that fills up can show first as a
    // short write and then as ENOSPC on the next pass.
    while (total < size) {
        ssize_t n = ::write(object->fd(), static_cast<const char*>(buffer) + total, size - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetLastError(errno == ENOSPC ? 112 /* ERROR_DISK_FULL */ : ERROR_GEN_FAILURE);
            // The bytes already written are reported even though the call fails, since they stay
            // in the file.
            if (done) *done = DWORD(total);
            return FALSE;
        }
        total += size_t(n);
    }
    if (done) *done = DWORD(total);
    return TRUE;
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD done, BOOL wait) {
    if (done) *done = 0;
    if (!win32::LookupHandleAs<win32::TransferDevice>(file) || !overlapped) {
        SetLastError(win32::LookupHandle(file) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Waiting needs an event in the record. Without one the call does not block, and a transfer
    // still running is reported as ERROR_IO_INCOMPLETE below.
    if (overlapped->Internal == STATUS_PENDING && wait && overlapped->hEvent)
        WaitForSingleObject(overlapped->hEvent, INFINITE);
    if (overlapped->Internal == STATUS_PENDING) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    // The count is handed over before the status is judged, so a cancelled or failed transfer
    // still tells how much it moved.
    if (done) *done = DWORD(overlapped->InternalHigh);
    if (overlapped->Internal == STATUS_CANCELLED) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    if (overlapped->Internal != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

BOOL CancelIo(HANDLE file) {
    auto device = win32::LookupHandleAs<win32::TransferDevice>(file);
    if (!device) {
        // A file has no transfer that could still be pending.
        if (win32::LookupHandle(file)) return TRUE;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    device->CancelPending();
    return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD high) {
    auto object = win32::LookupHandleAs<win32::FileObject>(file);
    struct stat st;
    if (!object || fstat(object->fd(), &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    uint64_t size = uint64_t(st.st_size);
    // The size is split into two 32-bit halves: 5 GiB is 0x140000000, so high receives 1 and the
    // return value is 0x40000000.
    if (high) *high = DWORD(size >> 32);
    // A low half of 0xFFFFFFFF equals INVALID_FILE_SIZE; the cleared error tells the caller that
    // it is a real size.
    SetLastError(ERROR_SUCCESS);
    return DWORD(size);
}

BOOL DeleteFileA(LPCSTR name) {
    std::string path = ToLinuxPath(name);
    struct stat st;
    if (!name || stat(path.c_str(), &st) != 0) {
        // A failed stat is treated as a missing file whatever its cause, and FromErrno then
        // chooses between the file and path codes. A null name has become an empty path, which
        // gives ERROR_FILE_NOT_FOUND.
        SetLastError(FromErrno(ENOENT, path));
        return FALSE;
    }
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    {
        win32::ShareTable& t = win32::Shares();
        // The lock is held across the check and the unlink, so no new open can be recorded between
        // them.
        std::lock_guard<std::mutex> guard(t.lock);
        win32::FileKey key{st.st_dev, st.st_ino};
        if (t.images.count(key)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        auto opens = t.opens.find(key);
        // The deletion is judged as an open for delete that shares everything, so only an earlier
        // handle without FILE_SHARE_DELETE can refuse it.
        if (opens != t.opens.end() && !win32::Compatible(opens->second, win32::kDelete, FILE_SHARE_READ |
                                                                                           FILE_SHARE_WRITE |
                                                                                           FILE_SHARE_DELETE)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return FALSE;
        }
        if (::unlink(path.c_str()) != 0) {
            SetLastError(FromErrno(errno, path));
            return FALSE;
        }
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES attributes) {
    std::string path = ToLinuxPath(name);
    if (!name || path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (::mkdir(path.c_str(), 0777) != 0) {
        // EEXIST is caught here because FromErrno would answer ERROR_FILE_EXISTS, the code for
        // files.
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : FromErrno(errno, path));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR name) {
    std::string path = ToLinuxPath(name);
    if (!name || ::rmdir(path.c_str()) != 0) {
        // A null name never reaches rmdir, so errno says nothing about it and a fixed code is
        // used.
        SetLastError(name ? FromErrno(errno, path) : ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR name) {
    std::string path = ToLinuxPath(name);
    struct stat st;
    if (!name || stat(path.c_str(), &st) != 0) {
        SetLastError(FromErrno(errno, path));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD a = 0;
    if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    // Read-only follows the owner's write bit alone, whichever user runs the program.
    if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    std::string base = path;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The last path component decides whether the entry is hidden: "/a/.cache" is, while "." and
    // ".." are not. For "/" the comparison starts at the end of the string, which is allowed and
    // matches nothing.
    size_t slash = base.rfind('/');
    if (base.compare(slash == std::string::npos ? 0 : slash + 1, 1, ".") == 0 && base != "." && base != "..")
        a |= FILE_ATTRIBUTE_HIDDEN;
    // FILE_ATTRIBUTE_NORMAL stands alone: it is returned only when no other attribute applies.
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    return win32::CopyOut(cwd, buffer, size);
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    char temp[4096];
    DWORD n = GetTempPathA(sizeof temp, temp);
    // A result as large as the buffer means the path did not fit, so temp holds nothing usable.
    if (n == 0 || n >= sizeof temp) return 0;
    std::string dir = std::string(temp, n);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    dir += "/windows";
    // EEXIST is the usual case after the first call and counts as success. Mode 0700 keeps a newly
    // made directory private to the user.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastError(FromErrno(errno, dir));
        return 0;
    }
    return win32::CopyOut(dir, buffer, size);
}

namespace win32::exports {
// A function added to this file is entered in the table only if it gets a row here.
void Files(ExportTable& t) {
    //           module      name                     function
    t.push_back({"kernel32", "CreateFileA", KELO_PROC(CreateFileA)});
    t.push_back({"kernel32", "ReadFile", KELO_PROC(ReadFile)});
    t.push_back({"kernel32", "WriteFile", KELO_PROC(WriteFile)});
    t.push_back({"kernel32", "GetOverlappedResult", KELO_PROC(GetOverlappedResult)});
    t.push_back({"kernel32", "CancelIo", KELO_PROC(CancelIo)});
    t.push_back({"kernel32", "GetFileSize", KELO_PROC(GetFileSize)});
    t.push_back({"kernel32", "DeleteFileA", KELO_PROC(DeleteFileA)});
    t.push_back({"kernel32", "CreateDirectoryA", KELO_PROC(CreateDirectoryA)});
    t.push_back({"kernel32", "RemoveDirectoryA", KELO_PROC(RemoveDirectoryA)});
    t.push_back({"kernel32", "GetFileAttributesA", KELO_PROC(GetFileAttributesA)});
    t.push_back({"kernel32", "GetCurrentDirectoryA", KELO_PROC(GetCurrentDirectoryA)});
    t.push_back({"kernel32", "GetWindowsDirectoryA", KELO_PROC(GetWindowsDirectoryA)});
}
}  // namespace win32::exports
