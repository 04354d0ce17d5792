// Waiting on a child of the host's own with a bound: the programs and
// probes the host starts are reaped within their time, or killed and then
// reaped within a second bound, and a child that even SIGKILL does not end
// in time is left unreaped rather than waited on for ever.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace machine::host {

// Milliseconds of the monotonic clock.
int64_t MonotonicMs();

// A descriptor of the child `pid` (a pidfd), or -1 where the kernel has none
// (before 5.3).
int OpenPidfd(pid_t pid);

// Polls `fd` for `events` until `deadline` (monotonic ms): true when one
// came, false past the deadline or on an error.
bool PollUntil(int fd, short events, int64_t deadline);

// Reaps the child `pid` (its pidfd, or -1 where the kernel has none) once it
// has ended, waiting for its end until `deadline` (monotonic ms): true with
// its wait status, false past the deadline.
bool ReapUntil(pid_t pid, int pidfd, int64_t deadline, int* status);

// Kills the child `pid` with SIGKILL, which no mask or handler holds back
// (through its pidfd where there is one, so that no process that got its id
// meanwhile is hit); with `group`, every process of its process group too.
// The group is the child's own only while the child, which must lead it, is
// not reaped: its id is then no other process's.
void KillChild(pid_t pid, int pidfd, bool group = false);

// The child `pid` (its pidfd, or -1 where the kernel has none), waited for
// up to `waitMs`, then killed (through the pidfd where there is one, so that
// no process that got its id meanwhile is hit) and waited for up to
// `killedWaitMs`: true with its wait status once reaped, false when it was
// not reaped within both bounds. `killed` says whether it had to be killed.
bool ReapOrKill(pid_t pid, int pidfd, int waitMs, int killedWaitMs, int* status, bool* killed = nullptr);

}  // namespace machine::host
