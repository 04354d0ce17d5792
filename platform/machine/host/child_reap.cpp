/*
 * Waits for a child process against a deadline and kills it when the time runs out. ReapOrKill
 * turns each of its two waits into an absolute deadline for ReapUntil. That tries waitpid without
 * blocking, then sleeps in PollUntil on the pidfd, or briefly without one, and tries again.
 */
#include "platform/machine/host/child_reap.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace machine::host {

int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int OpenPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool PollUntil(int fd, short events, int64_t deadline) {
    for (;;) {
        // Worked out afresh each round, so a signal that interrupts poll() does not lengthen the
        // wait.
        const int64_t left = deadline - MonotonicMs();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

bool ReapUntil(pid_t pid, int pidfd, int64_t deadline, int* status) {
    for (;;) {
        // Tried before the deadline is looked at, so a child that has already ended is reaped even
        // when no time is left.
        const pid_t got = waitpid(pid, status, WNOHANG);
        if (got == pid) return true;
        if (got < 0 && errno != EINTR) return false;
        if (got == 0) {
            if (pidfd >= 0) {
                if (!PollUntil(pidfd, POLLIN, deadline)) return false;
            } else {
                // No pidfd (a kernel before 5.3): looked at every millisecond.
                if (MonotonicMs() >= deadline) return false;
                const timespec ms{0, 1000000};
                nanosleep(&ms, nullptr);
            }
        }
    }
}

void KillChild(pid_t pid, int pidfd, bool group) {
    if (pidfd >= 0)
        syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    else
        kill(pid, SIGKILL);
    if (group) kill(-pid, SIGKILL);
}

bool ReapOrKill(pid_t pid, int pidfd, int waitMs, int killedWaitMs, int* status, bool* killed) {
    if (killed) *killed = false;
    if (waitMs > 0 && ReapUntil(pid, pidfd, MonotonicMs() + waitMs, status)) return true;
    // Set before the second wait, so it stays true even if the child is not reaped.
    if (killed) *killed = true;
    KillChild(pid, pidfd);
    return ReapUntil(pid, pidfd, MonotonicMs() + killedWaitMs, status);
}

}  // namespace machine::host
