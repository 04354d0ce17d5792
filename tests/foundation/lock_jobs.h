// The accounts' jobs that the lock folder tests run: children that switch
// to an account (this process has one thread), take a named lock and say
// what they met; a child of the account nobody that plants or holds things
// in a name space of its own.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/lock_folder.h"
#include "platform/win32/windows.h"
#include "tests/support/child_process.h"
#include "tests/support/intruder.h"

namespace lockjobs {

using testsupport::Child;
using testsupport::kNobody;

constexpr uid_t kUser = 54322;  // an account of no one's, without a name
inline const std::string kUserName = "uid 54322";
inline const std::string kRuntime = "/run/user/54322";
inline const std::string kRootsShm = "/dev/shm/kelo-0";
inline const std::string kUsersShm = "/dev/shm/kelo-54322";

// The lock tests' fixture: they run as root, whose job the names are, and
// switch children to other accounts.
class AsRootAndOthers : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, whose job the names are, and other accounts";
        const std::string why = testsupport::IntruderUnavailable();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

// What a child said and how it ended.
struct Ran {
    int status = -1;
    std::string said;
};

// Runs `body` in a child as `uid` (root: as it is), with `runtime` as its
// XDG_RUNTIME_DIR (none when empty). This process has one thread.
inline Ran AsAccount(uid_t uid, const std::string& runtime, const std::function<int(std::string& said)>& body) {
    Ran r;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return r.said = "no pipe", r;
    Child child = Child::ForkBody([&] {
        close(fds[0]);
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) return 100;
        if (runtime.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        std::string said;
        const int status = body(said);
        testsupport::Tell(fds[1], said);
        return status;
    });
    close(fds[1]);
    if (!child.Started()) {
        close(fds[0]);
        return r.said = child.Error(), r;
    }
    testsupport::ReadToEnd(fds[0], testsupport::kChildBound, &r.said);
    close(fds[0]);
    if (!child.Wait(testsupport::kChildBound, &r.status)) r.said += "\n" + child.Error();
    return r;
}

// Makes `plant` happen as the account nobody, in a name space of its own:
// empty when it did, else what went wrong.
inline std::string AsNobody(const std::function<bool()>& plant) {
    testsupport::Intruder intruder([&](int out, int) {
        testsupport::Tell(out, plant() ? std::string("planted") : std::string("not planted: ") + std::strerror(errno));
    });
    const int status = intruder.Stop();
    return status == 0 && intruder.Said() == "planted" ? std::string()
                                                       : intruder.Said() + " (status " + std::to_string(status) + ")";
}

// The kind and owner of `path` without following a link, "" when absent.
inline std::string KindAndOwner(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "";
    return std::to_string(st.st_mode & S_IFMT) + "/" + std::to_string(st.st_uid) + "/" +
           std::to_string(st.st_mode & 07777);
}

// A mutex made (or opened) and taken: "made", else the layer's line.
inline int MakeAndTake(std::string& said, bool create = true) {
    HANDLE h = create ? CreateMutexA(nullptr, FALSE, "Global\\lock") : OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Global\\lock");
    if (!h) return said = win32::LastNamedObjectProblem(), 2;
    if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return said = "the lock is not free", 3;
    ReleaseMutex(h);
    said = "made";
    return 0;
}

// A root job that makes the page and ends without closing it, which leaves
// the page under its name.
inline Ran LeaveAPage() {
    return AsAccount(0, "", [](std::string& s) {
        if (!CreateMutexA(nullptr, FALSE, "Global\\lock")) return s = win32::LastNamedObjectProblem(), 1;
        return 0;
    });
}

// The account's runtime folder in the covered /run, its own and 0700.
inline bool MakeRuntime(mode_t mode = 0700, uid_t owner = kUser) {
    return mkdir("/run/user", 0755) == 0 && mkdir(kRuntime.c_str(), mode) == 0 && chmod(kRuntime.c_str(), mode) == 0 &&
           chown(kRuntime.c_str(), owner, owner) == 0;
}

// A line from a child, or what it was when the bound passed.
inline std::string ReadLine(int fd, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char c = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (read(fd, &c, 1) != 1) return line + "[the child is gone]";
        if (c == '\n') return line;
        line += c;
    }
    return line + "[no line within the bound]";
}

// A job in a child, as `uid` (root: as it is) with `runtime` as its
// XDG_RUNTIME_DIR (none when empty): it takes the lock "Global\lock" (made or opened),
// says whether it holds it ("holds", "waits", else the layer's line), and
// keeps it until the test closes its input. `steps` are the take-back's
// steps it stops at: at each it says the step and waits for a byte.
class LockJob {
public:
    explicit LockJob(std::vector<std::string> steps, uid_t uid = 0, const std::string& runtime = "") {
        if (pipe2(out_, O_CLOEXEC) != 0 || pipe2(in_, O_CLOEXEC) != 0) return;
        child_ = Child::ForkBody([&] {
            close(out_[0]);
            close(in_[1]);
            const int out = out_[1], in = in_[0];
            if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) return 100;
            if (runtime.empty())
                unsetenv("XDG_RUNTIME_DIR");
            else
                setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            win32::testing::SetLockFolderHook([&, steps](const char* step) {
                for (const std::string& s : steps) {
                    if (s != step) continue;
                    testsupport::Tell(out, s + "\n");
                    char go = 0;
                    (void)!read(in, &go, 1);
                }
            });
            HANDLE h = CreateMutexA(nullptr, FALSE, "Global\\lock");
            const DWORD r = h ? WaitForSingleObject(h, 0) : WAIT_FAILED;
            testsupport::Tell(out, (r == WAIT_OBJECT_0 ? std::string("holds")
                                    : r == WAIT_TIMEOUT ? std::string("waits")
                                                        : "failed: " + win32::LastNamedObjectProblem()) +
                                       "\n");
            char go = 0;
            while (read(in, &go, 1) > 0) {
            }
            return 0;
        });
        close(out_[1]);
        close(in_[0]);
    }
    ~LockJob() {
        close(in_[1]);
        int code = -1;
        child_.Wait(testsupport::kChildBound, &code);
        close(out_[0]);
    }
    std::string Says() { return child_.Started() ? ReadLine(out_[0]) : child_.Error(); }
    void Go() { (void)!write(in_[1], "g", 1); }
    // Kills it where it is (SIGKILL), as a job killed mid-way.
    void Kill() { child_.Kill(); }

private:
    Child child_;
    int out_[2] = {-1, -1};
    int in_[2] = {-1, -1};
};

}  // namespace lockjobs
