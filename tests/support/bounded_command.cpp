/*
 * Runs a shell line in a child whose standard output is a pipe, and spends one time bound on two
 * waits in turn: first for the pipe's end of file, then for the shell's exit. Each way to fail
 * fills the error, leaves the status at -1 and fails the test.
 */
#include "tests/support/bounded_command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace testsupport {

BoundedRun RunBounded(const std::string& line, std::chrono::milliseconds bound) {
    BoundedRun run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        run.error = "`" + line + "`: no pipe";
        ADD_FAILURE() << run.error;
        return run;
    }
    const int out = fds[1];
    // A process group of its own, so that a hung pipeline goes as a whole.
    Child child = Child::ForkExec({"/bin/sh", "-c", line}, nullptr, [out] {
        const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // The copies dup2 makes lack the close-on-exec flag, so they stay open in the shell.
        if (setpgid(0, 0) != 0 || input < 0 || dup2(input, 0) < 0 || dup2(out, 1) < 0) _exit(127);
    });
    // While this process held a write end, the read below could not see end of file.
    close(fds[1]);
    if (!child.Started()) {
        close(fds[0]);
        run.error = "`" + line + "`: " + child.Error();
        ADD_FAILURE() << run.error;
        return run;
    }
    const auto started = std::chrono::steady_clock::now();
    const bool ended = ReadToEnd(fds[0], bound, &run.out);
    close(fds[0]);
    int code = -1;
    if (!ended) {
        // The shell is not reaped yet, so its group is still its own.
        run.error = "`" + line + "`: its output did not end within " + std::to_string(bound.count()) +
                    " ms, and it was killed; " + DescribeProcess(child.Pid());
        kill(-child.Pid(), SIGKILL);
        child.Wait(kChildBound, &code);
        ADD_FAILURE() << run.error;
        return run;
    }
    // With a bound of 60000 ms and 59000 spent reading, the exit gets 1000.
    const auto left = std::max(std::chrono::milliseconds(0),
                               bound - std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started));
    if (!child.Wait(left, &code)) {
        run.error = "`" + line + "`: " + child.Error();
        ADD_FAILURE() << run.error;
        return run;
    }
    run.status = code;
    return run;
}

}  // namespace testsupport
