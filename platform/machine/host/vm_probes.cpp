// The virtual-machine probes on the host. Each instruction faults on real
// hardware and on every monitor but the one it asks for, and a fault in
// this process would end it: so each probe runs in a child process of its
// own, which reports through its exit status. A refused instruction ends
// the child through a handler of its own, with an exit status that says so:
// the kernel logs a "traps:" line for every fatal signal left to its default
// action, which a user reading the kernel log would take for a crash.
//
// A monitor may also trap the instruction and never answer it, or answer
// so late that the job would wait on it: the parent waits on the child's
// answer and its end for a short bound only, then kills and reaps it (with a
// bound too), and a probe that did not answer in time counts as absent.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/machine/host/child_reap.h"
#include "platform/machine/host/host.h"

namespace machine::host {
namespace {

constexpr int kAnswered = 42;
constexpr int kRefused = 43;

// Only async-signal-safe calls: the child of a threaded process.
void Refused(int) { _exit(kRefused); }

// Runs `probe` in a child; true with the child's EBX when it answered within
// the bound and exited normally. A child past it is killed; one that even
// SIGKILL does not end within its bound is left unreaped.
template <class Probe>
bool InChild(Probe probe, uint32_t* ebx) {
    int pipeFds[2];
    // Close-on-exec: a program that another thread starts meanwhile holds
    // no end of it, so the parent sees the child's end as the pipe's.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (pid == 0) {
        close(pipeFds[0]);
        // An undefined opcode raises SIGILL, a port that user mode may not
        // use SIGSEGV (a general-protection fault). No core file should a
        // handler not take.
        struct rlimit none {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        struct sigaction refused {};
        refused.sa_handler = Refused;
        sigemptyset(&refused.sa_mask);
        for (int sig : {SIGILL, SIGSEGV, SIGBUS}) sigaction(sig, &refused, nullptr);
        uint32_t value = probe();
        ssize_t written = write(pipeFds[1], &value, sizeof value);
        _exit(written == sizeof value ? kAnswered : 1);
    }
    close(pipeFds[1]);
    const int pidfd = OpenPidfd(pid);
    const int64_t deadline = MonotonicMs() + kVmProbeBoundMs;
    uint32_t value = 0;
    ssize_t got = 0;
    if (PollUntil(pipeFds[0], POLLIN, deadline)) {
        for (;;) {
            got = read(pipeFds[0], &value, sizeof value);
            if (got >= 0 || errno != EINTR) break;
        }
    }
    close(pipeFds[0]);
    // A child that answered is on its way out; one that did not (it faulted,
    // or it is still held) has nothing more to say and is killed at once.
    const bool answered = got == sizeof value;
    int status = 0;
    const bool reaped =
        ReapOrKill(pid, pidfd, answered ? kVmProbeReapBoundMs : 0, kVmProbeReapBoundMs, &status);
    if (pidfd >= 0) close(pidfd);
    if (!reaped || !answered || !WIFEXITED(status) || WEXITSTATUS(status) != kAnswered) return false;
    *ebx = value;
    return true;
}

class HostVmProbes : public VmProbeFacility {
public:
    bool VirtualPcProbe(uint32_t* ebx) override {
#if defined(__x86_64__) || defined(__i386__)
        return InChild(
            [] {
                uint32_t a = 1, b = 0;
                asm volatile(".byte 0x0F, 0x3F, 0x07, 0x0B" : "+a"(a), "+b"(b) : : "memory");
                return b;
            },
            ebx);
#else
        (void)ebx;
        return false;
#endif
    }

    bool BackdoorProbe(uint32_t eax, uint32_t ebx, uint32_t ecx, uint16_t port, uint32_t* ebxOut) override {
#if defined(__x86_64__) || defined(__i386__)
        return InChild(
            [=] {
                uint32_t a = eax, b = ebx, c = ecx;
                uint16_t d = port;
                asm volatile("inl %%dx, %%eax" : "+a"(a), "+b"(b), "+c"(c), "+d"(d) : : "memory");
                return b;
            },
            ebxOut);
#else
        (void)eax, (void)ebx, (void)ecx, (void)port, (void)ebxOut;
        return false;
#endif
    }
};

}  // namespace

std::unique_ptr<VmProbeFacility> MakeVmProbes() { return std::make_unique<HostVmProbes>(); }

bool RunVmProbe(uint32_t (*probe)(), uint32_t* ebx) { return InChild(probe, ebx); }

}  // namespace machine::host
