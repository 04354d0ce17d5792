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
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/machine/machine.h"
#include "platform/win32/windows.h"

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
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWPID) != 0) _exit(kNoNamespace);
        pid_t copy = fork();
        if (copy < 0) _exit(126);
        if (copy == 0) {
            setenv(kProbe, "1", 1);
            unsetenv("KELO_MACHINE");
            execl("/proc/self/exe", "probe", "--gtest_filter=SystemInfo.HostSignatureIsReadOnceAndLaterCallsStartNoThread",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        pid_t ended;
        while ((ended = waitpid(copy, &status, 0)) < 0 && errno == EINTR) {
        }
        _exit(ended == copy && WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no pid name space can be made here (needs root)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy in its own pid name space failed; its output is above";
}

}  // namespace
