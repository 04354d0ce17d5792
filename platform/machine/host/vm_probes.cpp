// The virtual-machine probes on the host. Each instruction faults on real
// hardware and on every monitor but the one it asks for, and a fault in
// this process would end it: so each probe runs in a child process of its
// own, which reports through its exit status. A refused instruction ends
// the child through a handler of its own, with an exit status that says so:
// the kernel logs a "traps:" line for every fatal signal left to its default
// action, which a user reading the kernel log would take for a crash.
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/machine/host/host.h"

namespace machine::host {
namespace {

constexpr int kAnswered = 42;
constexpr int kRefused = 43;

// Only async-signal-safe calls: the child of a threaded process.
void Refused(int) { _exit(kRefused); }

// Runs `probe` in a child; true with the child's EBX when it exited normally.
template <class Probe>
bool InChild(Probe probe, uint32_t* ebx) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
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
    uint32_t value = 0;
    ssize_t got = 0;
    for (;;) {
        got = read(pipeFds[0], &value, sizeof value);
        if (got >= 0 || errno != EINTR) break;
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != sizeof value || !WIFEXITED(status) || WEXITSTATUS(status) != kAnswered) return false;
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

}  // namespace machine::host
