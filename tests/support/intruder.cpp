/*
 * Forks a child that runs a caller's function, by default as an unprivileged account with mounts
 * of its own, and gathers what it writes. Two pipes join the sides: the body's bytes collect in
 * said_, while the other pipe carries no data and asks for a stop by being closed. Stop closes
 * that pipe, drains the rest through WaitFor and then waits for the child. WaitFor sets out_ to -1
 * when the body's pipe ends, which is how Stop tells a finished body from a late one.
 */
#include "tests/support/intruder.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "tests/support/child_process.h"
#include "tests/support/kernel_namespace.h"

namespace testsupport {

std::string IntruderUnavailable() { return KernelNamespaceUnavailable(); }

bool StopAsked(int stop) {
    pollfd p{stop, POLLIN, 0};
    // Nothing is written to this pipe: closing its far end raises POLLHUP, so poll returns 1. A
    // poll error counts as a stop too.
    return poll(&p, 1, 0) != 0;
}

bool Tell(int out, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(out, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

namespace {

// Inside the child: its own mount namespace and /tmp, then the account.
bool BecomeNobody() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        return false;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // Groups go first, since after setuid the process may no longer change them; the last
    // setuid(0) has to fail, which proves root cannot be regained.
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0 && setuid(0) != 0;
}

}  // namespace

Intruder::Intruder(const Body& body, bool otherAccount) {
    int out[2];
    int stop[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(stop, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    Child child = Child::ForkBody([&] {
        close(out[0]);
        // A copy of this end kept in the child would hold the stop pipe open after the parent
        // closes its own.
        close(stop[1]);
        signal(SIGPIPE, SIG_IGN);
        return !otherAccount || BecomeNobody() ? (body(out[1], stop[0]), 0) : 125;
    });
    close(out[1]);
    close(stop[0]);
    out_ = out[0];
    stop_ = stop[1];
    if (!child.Started()) {
        said_ = child.Error();
        close(out_);
        close(stop_);
        out_ = stop_ = -1;
        return;
    }
    child_ = std::move(child);
}

Intruder::~Intruder() {
    child_.Kill();
    if (out_ >= 0) close(out_);
    if (stop_ >= 0) close(stop_);
}

const std::string& Intruder::WaitFor(size_t bytes, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The count covers the whole of said_: with 10 bytes held, WaitFor(12) waits for 2 more.
    while (out_ >= 0 && said_.size() < bytes) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[65536];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(out_);
            out_ = -1;
            break;
        }
        said_.append(buffer, static_cast<size_t>(n));
    }
    return said_;
}

int Intruder::Stop(std::chrono::milliseconds limit) {
    if (status_ >= 0) return status_;
    if (!child_.Started()) return -1;
    if (stop_ >= 0) {
        close(stop_);
        stop_ = -1;
    }
    const auto started = std::chrono::steady_clock::now();
    WaitFor(static_cast<size_t>(-1), limit);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // A body that did not end within the limit is killed, what it was doing
    // said after what it told.
    int code = -1;
    // An open out_ means the limit ran out, so no more time is given. Otherwise the child gets at
    // least a second to exit: 60 s less 59.8 s spent still gives 1 s.
    if (!child_.Wait(out_ >= 0 ? std::chrono::milliseconds(0) : std::max(limit - spent, std::chrono::milliseconds(1000)),
                     &code))
        said_ += "\n[" + child_.Error() + "]";
    status_ = code >= 0 ? code : 128 + SIGKILL;
    return status_;
}

}  // namespace testsupport
