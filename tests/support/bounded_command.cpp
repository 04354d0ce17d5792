#include "tests/support/bounded_command.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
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
        if (setpgid(0, 0) != 0 || input < 0 || dup2(input, 0) < 0 || dup2(out, 1) < 0) _exit(127);
    });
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

namespace {

// Whether another thread than the caller is alive and not on its way out:
// the kernel marks a thread that is ending (PF_EXITING in its flags) from
// before a join sees it end until it leaves the list.
bool AnotherThreadLives() {
    const long self = syscall(SYS_gettid);
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    bool lives = false;
    while (const dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.' || std::atol(e->d_name) == self) continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;  // gone meanwhile
        std::istringstream fields(stat.substr(close + 1));
        std::string state, ppid, group, session, tty, terminalGroup;
        unsigned long flags = 0;
        fields >> state >> ppid >> group >> session >> tty >> terminalGroup >> flags;
        constexpr unsigned long kExiting = 0x4;
        if (fields && state != "Z" && state != "X" && !(flags & kExiting)) lives = true;
    }
    closedir(tasks);
    return lives;
}

}  // namespace

bool AwaitOneThread(std::chrono::milliseconds bound, std::string* what) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (ThreadCount() != 1) {
        // A live thread will not go by itself: no waiting for it.
        if (AnotherThreadLives() || std::chrono::steady_clock::now() >= deadline) {
            if (what) *what = std::to_string(ThreadCount()) + " threads (" + ThreadNames() + ")";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testsupport
