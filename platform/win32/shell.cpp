// Shell calls: programs are started from an argument vector with fork and
// execve, never through a command interpreter.
#include "platform/win32/shell.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/win32/console.h"
#include "platform/win32/errors.h"
#include "platform/win32/modules.h"

extern char** environ;

namespace win32::desktop {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> out;
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ':')) {
        if (!item.empty() && item.front() == '/') out.push_back(item);
    }
    return out;
}

// The account behind uid from the password database, with its groups; false
// when uid is root or names no account.
bool AccountOf(unsigned long uid, const std::string& expectedName, User& user) {
    if (uid == 0 || uid > 0xFFFFFFFEul) return false;
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(static_cast<uid_t>(uid), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    if (pw.pw_uid == 0 || (!expectedName.empty() && expectedName != pw.pw_name)) return false;
    user.switchUser = true;
    user.uid = static_cast<unsigned>(pw.pw_uid);
    user.gid = static_cast<unsigned>(pw.pw_gid);
    user.name = pw.pw_name;
    user.home = pw.pw_dir;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) count = 0;
    }
    for (int i = 0; i < count && i < static_cast<int>(groups.size()); ++i) {
        user.groups.push_back(static_cast<unsigned>(groups[static_cast<size_t>(i)]));
    }
    if (user.groups.empty()) user.groups.push_back(user.gid);
    return true;
}

// A decimal uid from the environment; false when absent or malformed.
bool UidFromEnv(const char* name, unsigned long& uid) {
    const std::string text = Env(name);
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    uid = std::strtoul(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

User CurrentDesktopUser() {
    User user;
    user.uid = static_cast<unsigned>(getuid());
    user.gid = static_cast<unsigned>(getgid());
    user.home = Env("HOME");
    if (geteuid() != 0) return user;
    // Root started by a user: sudo names the user and its uid, pkexec only
    // the uid. A browser started as root would run a whole web engine with
    // every right on the machine, so without a valid invoking user nothing
    // is started for the desktop at all.
    unsigned long uid = 0;
    if (UidFromEnv("SUDO_UID", uid) && !Env("SUDO_USER").empty() && AccountOf(uid, Env("SUDO_USER"), user)) {
        return user;
    }
    if (UidFromEnv("PKEXEC_UID", uid) && AccountOf(uid, "", user)) return user;
    user.noDesktopUser = true;
    return user;
}

bool HasGraphicalSession() { return !Env("DISPLAY").empty() || !Env("WAYLAND_DISPLAY").empty(); }

std::vector<std::string> ConfigDirs(const User& user) {
    std::vector<std::string> dirs;
    const std::string own = Env("XDG_CONFIG_HOME");
    if (!user.switchUser && !own.empty() && own.front() == '/') dirs.push_back(own);
    else if (!user.home.empty()) dirs.push_back(user.home + "/.config");
    const std::string system = Env("XDG_CONFIG_DIRS");
    for (const auto& d : SplitList(system.empty() ? "/etc/xdg" : system)) dirs.push_back(d);
    return dirs;
}

std::vector<std::string> DataDirs(const User& user) {
    std::vector<std::string> dirs;
    const std::string own = Env("XDG_DATA_HOME");
    if (!user.switchUser && !own.empty() && own.front() == '/') dirs.push_back(own);
    else if (!user.home.empty()) dirs.push_back(user.home + "/.local/share");
    const std::string system = Env("XDG_DATA_DIRS");
    for (const auto& d : SplitList(system.empty() ? "/usr/local/share:/usr/share" : system)) dirs.push_back(d);
    return dirs;
}

}  // namespace win32::desktop

namespace win32 {
namespace {

std::mutex g_hookLock;
ShellLaunchHook g_hook;

bool CallHook(const ShellLaunch& launch, int& result) {
    ShellLaunchHook hook;
    {
        std::lock_guard<std::mutex> lock(g_hookLock);
        hook = g_hook;
    }
    if (!hook) return false;
    result = hook(launch);
    return true;
}

// The program file for argv[0]: a name with a slash as it stands, otherwise
// the first executable of that name along PATH.
std::string ResolveProgram(const std::string& name) {
    if (name.empty()) return "";
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    std::stringstream ss(path != nullptr && path[0] != '\0' ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty() || dir.front() != '/') continue;  // never the current directory
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

std::vector<std::string> ChildEnvironment(const desktop::User& user) {
    std::vector<std::string> env;
    auto overridden = [&user](const char* entry) {
        if (!user.switchUser) return false;
        static const char* const kNames[] = {"HOME=", "USER=", "LOGNAME=", "XDG_RUNTIME_DIR=", "MAIL="};
        for (const char* n : kNames) {
            if (std::strncmp(entry, n, std::strlen(n)) == 0) return true;
        }
        return false;
    };
    // The program's own settings (the report key among them) stay with it:
    // an opener and the browser it starts have no use for them.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::strncmp(*e, "KELO_", 5) == 0 || overridden(*e)) continue;
        env.emplace_back(*e);
    }
    if (user.switchUser) {
        env.push_back("HOME=" + user.home);
        env.push_back("USER=" + user.name);
        env.push_back("LOGNAME=" + user.name);
        const std::string runtime = "/run/user/" + std::to_string(user.uid);
        if (access(runtime.c_str(), F_OK) == 0) {
            env.push_back("XDG_RUNTIME_DIR=" + runtime);
            if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr && access((runtime + "/bus").c_str(), F_OK) == 0) {
                env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
            }
        }
    }
    return env;
}

// Starts program with argv as the desktop user. Everything the child needs
// is prepared before fork, so that the child of this multi-threaded process
// only makes system calls. Answers the child's pid, or -1 with errno.
pid_t Spawn(const std::string& program, const std::vector<std::string>& argv) {
    const desktop::User user = desktop::CurrentDesktopUser();
    if (user.noDesktopUser) {
        errno = EPERM;
        return -1;
    }
    std::vector<std::string> envStrings = ChildEnvironment(user);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<gid_t> groups(user.groups.begin(), user.groups.end());

    // The child reports a failed exec through this pipe; a successful exec
    // closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) {
        const int saved = errno;
        close(report[0]);
        close(report[1]);
        errno = saved;
        return -1;
    }
    if (pid == 0) {
        int failure = 0;
        if (user.switchUser) {
            if (setgroups(groups.size(), groups.data()) != 0 || setgid(static_cast<gid_t>(user.gid)) != 0 ||
                setuid(static_cast<uid_t>(user.uid)) != 0 || getuid() != static_cast<uid_t>(user.uid) ||
                setuid(0) == 0) {
                failure = EPERM;
            }
        }
        if (failure == 0) {
            // The program may block signals for a thread of its own to take:
            // the opened program gets the ordinary mask.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const int devnull = open("/dev/null", O_RDONLY);
            if (devnull >= 0) {
                dup2(devnull, 0);
                if (devnull > 2) close(devnull);
            }
            execve(program.c_str(), args.data(), envp.data());
            failure = errno;
        }
        ssize_t ignored = write(report[1], &failure, sizeof(failure));
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int childError = 0;
    ssize_t n;
    do {
        n = read(report[0], &childError, sizeof(childError));
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof(childError))) {
        waitpid(pid, nullptr, 0);
        errno = childError;
        return -1;
    }
    return pid;
}

// Collects a started program's exit in the background, so no zombie is left.
void ReapLater(pid_t pid) {
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

int ResultForErrno(int error) {
    switch (error) {
    case ENOENT: return SE_ERR_FNF;
    case ENOTDIR: return SE_ERR_PNF;
    case EACCES:
    case EPERM: return SE_ERR_ACCESSDENIED;
    case ENOMEM: return SE_ERR_OOM;
    default: return 0;
    }
}

HINSTANCE AsInstance(int result) { return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(result)); }

// xdg-open exits once the handler has the address; a browser it runs in the
// foreground keeps it running, which is success as well.
constexpr auto kOpenerVerdictTime = std::chrono::seconds(3);

}  // namespace

void SetShellLaunchHook(ShellLaunchHook hook) {
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_hook = std::move(hook);
}

std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= n) break;
        std::string word;
        bool quoted = false;
        while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    word.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        word.push_back('"');
                        ++i;
                    }
                } else {
                    word.append(slashes, '\\');
                }
            } else if (line[i] == '"') {
                quoted = !quoted;
                ++i;
            } else {
                word.push_back(line[i++]);
            }
        }
        words.push_back(word);
    }
    return words;
}

// ---------------------------------------------------------------- web pages

// A web address can carry a secret (the results page's scan id), and a
// program's command line is there for every account to read in /proc. The
// browser is given a page of the user's own instead, readable by that
// account alone, that forwards to the address.
namespace {

constexpr char kPagePrefix[] = "kelo-page-";
constexpr char kPageName[] = "results.html";
// A page is read when its browser starts; one this old was read long ago.
constexpr time_t kPageKeepSeconds = 600;

bool IsWebAddress(const std::string& s) {
    std::string head = s.substr(0, 8);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

std::string HtmlAttribute(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Removes the account's pages in `base` that are older than a browser needs.
void RemoveOldPages(const std::string& base, uid_t uid) {
    DIR* dir = opendir(base.c_str());
    if (!dir) return;
    std::vector<std::string> old;
    const time_t now = time(nullptr);
    while (const dirent* e = readdir(dir)) {
        struct stat st {};
        if (std::strncmp(e->d_name, kPagePrefix, sizeof kPagePrefix - 1) == 0 &&
            fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
            st.st_mtime + kPageKeepSeconds < now)
            old.push_back(base + "/" + e->d_name);
    }
    closedir(dir);
    for (const auto& d : old) {
        const int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        unlinkat(fd, kPageName, 0);
        close(fd);
        rmdir(d.c_str());
    }
}

// The file address of a new page for `user` that forwards to `address`, in a
// folder of that account's own (mode 0700, the page 0600): in its runtime
// folder where it has a private one, else in /tmp. Empty when it cannot be
// made.
std::string PrivatePageFor(const desktop::User& user, const std::string& address) {
    const uid_t uid = user.switchUser ? static_cast<uid_t>(user.uid) : geteuid();
    const gid_t gid = user.switchUser ? static_cast<gid_t>(user.gid) : getegid();
    std::string base = "/run/user/" + std::to_string(uid);
    struct stat st {};
    if (lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0)
        base = "/tmp";
    RemoveOldPages(base, uid);
    std::string dir = base + "/" + kPagePrefix + "XXXXXX";
    if (!mkdtemp(dir.data())) return "";
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        rmdir(dir.c_str());
        return "";
    }
    const std::string target = HtmlAttribute(address);
    const std::string page = "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
                             "<meta http-equiv=\"refresh\" content=\"0;url=" + target + "\">\n"
                             "<title>Results</title>\n<a href=\"" + target + "\">" + target + "</a>\n";
    const int fd = openat(dirFd, kPageName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (size_t done = 0; ok && done < page.size();) {
        const ssize_t n = write(fd, page.data() + done, page.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else ok = false;
    }
    if (ok) ok = fchown(fd, uid, gid) == 0;
    if (fd >= 0) ok = close(fd) == 0 && ok;
    if (ok) ok = fchown(dirFd, uid, gid) == 0;
    if (!ok) unlinkat(dirFd, kPageName, 0);
    close(dirFd);
    if (!ok) {
        rmdir(dir.c_str());
        return "";
    }
    return "file://" + dir + "/" + kPageName;
}

// `argv` with each web address in it replaced by a private page; false when
// a page cannot be made.
bool HideWebAddresses(const desktop::User& user, std::vector<std::string>& argv) {
    for (size_t i = 1; i < argv.size(); ++i) {
        if (!IsWebAddress(argv[i])) continue;
        argv[i] = PrivatePageFor(user, argv[i]);
        if (argv[i].empty()) return false;
    }
    return true;
}

}  // namespace

}  // namespace win32

using namespace win32;

HINSTANCE ShellExecuteA(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show) {
    const std::string theVerb = verb != nullptr && verb[0] != '\0' ? verb : "open";
    if (file == nullptr || file[0] == '\0') return AsInstance(SE_ERR_FNF);
    int hooked = 0;
    if (CallHook({"ShellExecute", {theVerb, file}}, hooked)) return AsInstance(hooked);
    if (theVerb != "open") return AsInstance(SE_ERR_NOASSOC);

    if (!desktop::HasGraphicalSession() || desktop::CurrentDesktopUser().noDesktopUser) {
        // No desktop to show a page on, or only root's: hand the address to
        // the user.
        WriteConsoleLine(stdout, std::string("Open this address in a web browser: ") + file);
        return AsInstance(33);
    }
    const std::string opener = ResolveProgram("xdg-open");
    if (opener.empty()) return AsInstance(SE_ERR_NOASSOC);
    std::vector<std::string> argv = {"xdg-open", file};
    if (!HideWebAddresses(desktop::CurrentDesktopUser(), argv)) {
        // No page of the user's own: the address goes to the user alone.
        WriteConsoleLine(stdout, std::string("Open this address in a web browser: ") + file);
        return AsInstance(33);
    }
    const pid_t pid = Spawn(opener, argv);
    if (pid < 0) return AsInstance(ResultForErrno(errno) != 0 ? ResultForErrno(errno) : SE_ERR_NOASSOC);

    const auto deadline = std::chrono::steady_clock::now() + kOpenerVerdictTime;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return AsInstance(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 42 : SE_ERR_NOASSOC);
        }
        if (done < 0) return AsInstance(42);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ReapLater(pid);
    return AsInstance(42);
}

UINT WinExec(LPCSTR commandLine, UINT show) {
    if (commandLine == nullptr) return 0;
    std::vector<std::string> argv = SplitCommandLine(commandLine);
    int hooked = 0;
    if (CallHook({"WinExec", argv}, hooked)) return static_cast<UINT>(hooked);
    if (argv.empty()) return ERROR_FILE_NOT_FOUND;
    const std::string program = ResolveProgram(argv[0]);
    if (program.empty()) return ERROR_FILE_NOT_FOUND;
    const desktop::User user = desktop::CurrentDesktopUser();
    if (user.noDesktopUser) return ERROR_ACCESS_DENIED;
    if (!HideWebAddresses(user, argv)) return ERROR_ACCESS_DENIED;
    const pid_t pid = Spawn(program, argv);
    if (pid < 0) {
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : errno == ENOEXEC ? ERROR_BAD_FORMAT : ERROR_ACCESS_DENIED;
    }
    ReapLater(pid);
    return 33;
}

void win32::exports::Shell(ExportTable& table) {
    //               module     name             function                 since
    table.push_back({"shell32", "ShellExecuteA", KELO_PROC(ShellExecuteA), kAnyVersion});
    table.push_back({"kernel32", "WinExec", KELO_PROC(WinExec), kAnyVersion});
}
