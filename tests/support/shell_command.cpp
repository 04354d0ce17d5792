#include "tests/support/shell_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/child_process.h"

CommandRun RunCommand(const std::string& line, std::chrono::seconds bound) {
    CommandRun run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return run;
    testsupport::Child shell = testsupport::Child::ForkExec({"/bin/sh", "-c", line}, nullptr, [&] {
        setpgid(0, 0);
        dup2(fds[1], 1);
    });
    close(fds[1]);
    if (!shell.Started()) {
        close(fds[0]);
        run.out = shell.Error();
        return run;
    }
    const pid_t group = shell.Pid();
    const bool ended = testsupport::ReadToEnd(fds[0], bound, &run.out);
    close(fds[0]);
    if (!ended) {
        run.out += "\n[the command ran past its " + std::to_string(bound.count()) +
                   " s and was killed; " + testsupport::DescribeProcess(group) + "]";
        kill(-group, SIGKILL);
    }
    int code = -1, status = 0;
    if (!shell.Wait(ended ? std::chrono::milliseconds(bound) : std::chrono::milliseconds(0), &code, &status))
        run.out += "\n[" + shell.Error() + "]";
    run.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
