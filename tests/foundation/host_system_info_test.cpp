// GetSystemInfo and GetNativeSystemInfo on the host give the first
// processor's signature, which is read with the identification instruction
// on a thread pinned to that processor. The signature does not change while
// the program runs: it is read once, and later calls start no thread. The
// check counts the tasks made in a pid name space of its own, where nothing
// else takes ids: a fresh copy of this test program runs there as its first
// process.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/windows.h"
#include "tests/support/child_process.h"

extern char** environ;

namespace {

constexpr const char* kProbe = "KELO_SYSTEM_INFO_PROBE";
constexpr int kNoNamespace = 77;

// The id the next task made in this name space gets, less one.
pid_t LastTaskId() {
    pid_t id = 0;
    std::thread([&] { id = static_cast<pid_t>(syscall(SYS_gettid)); }).join();
    return id;
}

TEST(SystemInfo, HostSignatureIsReadOnceAndLaterCallsStartNoThread) {
    if (std::getenv(kProbe)) {
        // The copy, as the first process of its name space.
        ASSERT_EQ(getpid(), 1);
        machine::SetCurrent(machine::MakeHost());
        SYSTEM_INFO first{};
        GetSystemInfo(&first);
        const pid_t before = LastTaskId();
        for (int i = 0; i < 3; ++i) {
            SYSTEM_INFO info{}, native{};
            GetSystemInfo(&info);
            GetNativeSystemInfo(&native);
            EXPECT_EQ(info.wProcessorLevel, first.wProcessorLevel);
            EXPECT_EQ(info.wProcessorRevision, first.wProcessorRevision);
            EXPECT_EQ(native.wProcessorRevision, first.wProcessorRevision);
        }
        // Only the task that LastTaskId itself makes.
        const pid_t after = LastTaskId();
        EXPECT_EQ(after - before - 1, 0) << "threads started by six calls";
        EXPECT_GE(first.wProcessorLevel, 3);
        machine::SetCurrent(nullptr);
        return;
    }
    // The copy's arguments and environment are made here: the children only
    // make system calls before the copy is executed.
    const std::vector<std::string> environment =
        testsupport::ChildEnvironment({"KELO_MACHINE="}, {std::string(kProbe) + "=1"});
    testsupport::ExecVector argv(
        {"/proc/self/exe", "--gtest_filter=SystemInfo.HostSignatureIsReadOnceAndLaterCallsStartNoThread"});
    testsupport::ExecVector envp(environment);
    // The child makes the name space; the first process forked after that,
    // the copy, is its first. _Fork runs no handlers of this process.
    testsupport::Child child = testsupport::Child::ForkExec({"/bin/false"}, nullptr, [&] {
        if (unshare(CLONE_NEWPID) != 0) _exit(kNoNamespace);
        const pid_t copy = _Fork();
        if (copy < 0) _exit(126);
        if (copy == 0) {
            // Gone with its parent, should that be killed at its bound.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execve(argv.Get()[0], argv.Get(), envp.Get());
            _exit(127);
        }
        int status = 0;
        pid_t ended;
        while ((ended = waitpid(copy, &status, 0)) < 0 && errno == EINTR) {
        }
        _exit(ended == copy && WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    });
    ASSERT_TRUE(child.Started()) << child.Error();
    int code = -1;
    ASSERT_TRUE(child.Wait(testsupport::kChildBound, &code)) << child.Error();
    if (code == kNoNamespace) GTEST_SKIP() << "no pid name space can be made here (needs root)";
    EXPECT_EQ(code, 0) << "the copy in its own pid name space failed; its output is above";
}

}  // namespace
