#include "tests/support/bounded_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace testsupport {

BoundedRun RunBounded(const std::string& line, std::chrono::milliseconds bound) {
    BoundedRun run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return run.error = "pipe failed", run;
    const int out = fds[1];
    Child child = Child::ForkExec({"/bin/sh", "-c", line}, nullptr, [out] {
        const int input = open("/dev/null", O_RDONLY);
        if (input < 0 || dup2(input, 0) < 0 || dup2(out, 1) < 0) _exit(127);
    });
    close(fds[1]);
    if (!child.Started()) {
        close(fds[0]);
        run.error = child.Error();
        return run;
    }
    const auto started = std::chrono::steady_clock::now();
    ReadToEnd(fds[0], bound, &run.out);
    close(fds[0]);
    const auto left = std::max(std::chrono::milliseconds(0),
                               bound - std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started));
    int code = -1;
    if (!child.Wait(left, &code)) {
        run.error = "`" + line + "`: " + child.Error();
        return run;
    }
    run.status = code;
    return run;
}

bool AwaitOneThread(std::chrono::milliseconds bound, std::string* what) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (ThreadCount() != 1) {
        if (std::chrono::steady_clock::now() >= deadline) {
            if (what) *what = std::to_string(ThreadCount()) + " threads (" + ThreadNames() + ")";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testsupport
