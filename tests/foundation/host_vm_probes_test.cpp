// The host's virtual-machine probes run instructions that a processor
// refuses everywhere but under the monitor they ask for. The refusal ends a
// child process of the probe's own; the kernel logs a "traps:" line (which
// reads as a crash of the program in dmesg) for every fatal signal that has
// no handler, so the child must end in some other way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <fstream>
#include <string>
#include <vector>

#include "app/end_signals.h"
#include "platform/machine/host/host.h"
#include "tests/support/child_process.h"

namespace {

// The kernel log's records written since `fd` was put at its end, one line
// each (the text after the record's header).
std::vector<std::string> NewKernelLines(int fd) {
    std::vector<std::string> lines;
    char record[8192];
    for (;;) {
        const ssize_t n = read(fd, record, sizeof record - 1);
        if (n < 0 && errno == EPIPE) continue;  // records were overwritten meanwhile
        if (n <= 0) break;
        const std::string text(record, static_cast<size_t>(n));
        const size_t body = text.find(';');
        lines.push_back(body == std::string::npos ? text : text.substr(body + 1));
    }
    return lines;
}

TEST(HostVmProbes, ARefusedProbeLeavesNoTrapInTheKernelLog) {
#if !defined(__x86_64__) && !defined(__i386__)
    GTEST_SKIP() << "the probes are x86 instructions";
#endif
    std::ifstream trace("/proc/sys/debug/exception-trace");
    int logged = 0;
    if (!(trace >> logged) || logged == 0) GTEST_SKIP() << "this kernel logs no unhandled traps";
    const int kmsg = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (kmsg < 0) GTEST_SKIP() << "the kernel log cannot be read here";
    lseek(kmsg, 0, SEEK_END);

    auto probes = machine::host::MakeVmProbes();
    uint32_t ebx = 0xFFFFFFFF;
    const bool virtualPc = probes->VirtualPcProbe(&ebx);
    const bool backdoor = probes->BackdoorProbe(0x564D5868, 0, 10, 0x5658, &ebx);

    // A line names the faulting thread (its name, which the library may
    // have changed) and the file its instruction lies in: this program.
    // Another program's trap is none of this test's business.
    const std::string here = std::string(" in ") + program_invocation_short_name + "[";
    for (const std::string& line : NewKernelLines(kmsg))
        EXPECT_FALSE(line.find("traps: ") != std::string::npos && line.find(here) != std::string::npos) << line;
    close(kmsg);
    // Under neither monitor both are refused; under one, its probe answers.
    EXPECT_FALSE(virtualPc && backdoor);
}

// The write end of the pipe through which a held probe tells its pid.
int g_heldPidPipe = -1;

// A probe whose instruction a monitor trapped and never answers: it says
// who it is and waits for ever (async-signal-safe calls only).
uint32_t HeldProbe() {
    const pid_t self = getpid();
    if (write(g_heldPidPipe, &self, sizeof self) != sizeof self) _exit(2);
    for (;;) pause();
}

// A probe that never answers counts as absent, and its child is gone once
// the probe has returned: killed, and reaped by the probe itself. The probe
// runs as in the job, whose threads block the end signals from the start, so
// its child inherits that mask: only a kill that no mask holds back ends it.
TEST(HostVmProbes, AProbeThatNeverAnswersIsAbsentAndItsChildGone) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    g_heldPidPipe = fds[1];
    uint32_t ebx = 0x12345678;
    // The probe runs on a thread of the test, which a probe that waits for
    // ever past the test's own bound lets go by killing the child.
    auto probing = std::async(std::launch::async, [&] {
        kelo::BlockEndSignals();
        return machine::host::RunVmProbe(&HeldProbe, &ebx);
    });
    pid_t child = 0;
    std::string said;
    const bool returned = probing.wait_for(testsupport::kChildBound) == std::future_status::ready;
    if (!returned && testsupport::ReadToEnd(fds[0], std::chrono::seconds(1), &said, sizeof child) &&
        said.size() == sizeof child) {
        std::memcpy(&child, said.data(), sizeof child);
        kill(child, SIGKILL);
    }
    EXPECT_TRUE(returned) << "the probe waited on its child past " << testsupport::kChildBound.count() << " s";
    EXPECT_FALSE(probing.get());
    EXPECT_EQ(ebx, 0x12345678u);
    close(fds[1]);
    if (returned) {
        // The child said who it is before it waited; the pipe's end of file
        // comes once it has ended, as it held the write end.
        ASSERT_TRUE(testsupport::ReadToEnd(fds[0], testsupport::kChildBound, &said, sizeof child));
        ASSERT_EQ(said.size(), sizeof child) << "the probe's child never ran";
        std::memcpy(&child, said.data(), sizeof child);
    }
    // No longer a child of this process: reaped, no zombie left. One the
    // probe left behind is ended here, so that it outlives no test.
    int status = 0;
    const pid_t left = waitpid(child, &status, WNOHANG);
    const int error = errno;
    EXPECT_EQ(left, -1) << "the probe's child still runs (or was never reaped)";
    EXPECT_EQ(error, ECHILD);
    if (left >= 0) {
        kill(child, SIGKILL);
        std::string what;
        testsupport::WaitChild(child, testsupport::kChildBound, &status, &what);
    }
    close(fds[0]);
}

// A probe that answers at once is answered, as on the monitor it asks for.
TEST(HostVmProbes, AProbeThatAnswersGivesItsAnswer) {
    uint32_t ebx = 0;
    EXPECT_TRUE(machine::host::RunVmProbe([]() -> uint32_t { return 0x564D5868; }, &ebx));
    EXPECT_EQ(ebx, 0x564D5868u);
}

}  // namespace
