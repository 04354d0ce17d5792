// The host's virtual-machine probes run instructions that a processor
// refuses everywhere but under the monitor they ask for. The refusal ends a
// child process of the probe's own; the kernel logs a "traps:" line (which
// reads as a crash of the program in dmesg) for every fatal signal that has
// no handler, so the child must end in some other way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/host/host.h"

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

}  // namespace
