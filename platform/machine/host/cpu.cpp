// The host's processors: the identification instruction and the time-stamp
// counter are executed by the processor itself, on a thread pinned to the
// logical processor asked for (or inline when the calling thread is already
// pinned there); model-specific registers go through the kernel's msr device
// (/dev/cpu/N/msr, pread at the register's index), writes only with raw
// hardware access allowed. Logical processor i is the i-th online processor
// that the program may run on.
#include <cpuid.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/host/host.h"
#include "platform/machine/kernel_files.h"

namespace machine::host {
namespace {

// "0-3,8-11" -> {0,1,2,3,8,9,10,11}
std::vector<int> ParseCpuList(const std::string& text) {
    std::vector<int> cpus;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find(',', i);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(i, end - i);
        int a = -1, b = -1;
        if (std::sscanf(part.c_str(), "%d-%d", &a, &b) == 2) {
            for (int c = a; c <= b && c >= 0; ++c) cpus.push_back(c);
        } else if (std::sscanf(part.c_str(), "%d", &a) == 1 && a >= 0) {
            cpus.push_back(a);
        }
        i = end + 1;
    }
    return cpus;
}

std::vector<int> ReadCpuList(const char* path) {
    const std::optional<std::string> text = ReadKernelFile(path, kSysfsAttributeBytes);
    if (!text) return {};
    return ParseCpuList(text->substr(0, text->find('\n')));
}

// The online processors that this program may run on (its affinity when
// the machine is first asked: a container's cpuset or a taskset leaves out
// processors that no thread can be pinned to), in the order that the
// layer's thread calls number them.
std::vector<int> UsableCpus() {
    std::vector<int> online = ReadCpuList("/sys/devices/system/cpu/online");
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set) && (online.empty() || std::find(online.begin(), online.end(), c) != online.end()))
                cpus.push_back(c);
    if (cpus.empty()) cpus = online;
    if (cpus.empty()) {
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        for (long c = 0; c < (n > 0 ? n : 1); ++c) cpus.push_back(static_cast<int>(c));
    }
    return cpus;
}

// The one processor the calling thread is pinned to, -1 when it may run on
// several. Asked of the kernel again only after the layer moved a thread.
int PinnedCpu() {
    thread_local uint64_t seenGeneration = ~0ull;
    thread_local int pinned = -1;
    const uint64_t generation = AffinityGeneration();
    if (generation != seenGeneration) {
        cpu_set_t set;
        CPU_ZERO(&set);
        pinned = -1;
        if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) == 0 && CPU_COUNT(&set) == 1)
            for (int c = 0; c < CPU_SETSIZE && pinned < 0; ++c)
                if (CPU_ISSET(c, &set)) pinned = c;
        seenGeneration = generation;
    }
    return pinned;
}

bool PinnedTo(int osCpu) { return PinnedCpu() == osCpu; }

// Runs `work` on processor `osCpu`: inline when this thread is pinned there,
// else on a short-lived thread pinned to it. False when it cannot be pinned.
bool RunOn(int osCpu, const std::function<void()>& work) {
    if (PinnedTo(osCpu)) {
        work();
        return true;
    }
    bool ok = false;
    std::thread t([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(osCpu, &set);
        if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) return;
        sched_yield();  // make sure we run where we were put
        if (sched_getcpu() != osCpu) return;
        work();
        ok = true;
    });
    t.join();
    return ok;
}

// Leaf 1 (signature, features, the processor's initial APIC id) stays as it
// is while the program runs, and the layer's system-information calls ask it
// of logical processor 0 from threads that may run anywhere, each of which
// would cost a thread pinned there: its answer is kept for the process, per
// processor, once read.
class LeafOneAnswers {
public:
    bool Find(int osCpu, CpuidRegs* out) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = byCpu_.find(osCpu);
        if (it == byCpu_.end()) return false;
        *out = it->second;
        return true;
    }
    void Keep(int osCpu, const CpuidRegs& regs) {
        std::lock_guard<std::mutex> guard(lock_);
        byCpu_.emplace(osCpu, regs);
    }

private:
    std::mutex lock_;
    std::map<int, CpuidRegs> byCpu_;
};

LeafOneAnswers& LeafOne() {
    static LeafOneAnswers answers;
    return answers;
}

class HostCpu : public CpuFacility {
public:
    explicit HostCpu(bool rawWrites) : rawWrites_(rawWrites), cpus_(UsableCpus()) {}

    int LogicalCount() const override { return static_cast<int>(cpus_.size()); }

    bool Cpuid(int cpu, uint32_t leaf, uint32_t subleaf, CpuidRegs* out) override {
        int os = OsCpu(cpu);
        if (os < 0 || !out) return false;
        if (leaf == 1 && LeafOne().Find(os, out)) return true;
        CpuidRegs r;
        if (!RunOn(os, [&] { __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx); })) return false;
        if (leaf == 1) LeafOne().Keep(os, r);
        *out = r;
        return true;
    }

    bool ReadTsc(int cpu, uint64_t* out) override {
        int os = OsCpu(cpu);
        if (os < 0 || !out) return false;
        uint64_t v = 0;
        if (!RunOn(os, [&] {
                uint32_t lo, hi;
                __asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
                v = (static_cast<uint64_t>(hi) << 32) | lo;
            }))
            return false;
        *out = v;
        return true;
    }

    bool Xgetbv(int cpu, uint32_t index, uint64_t* out) override {
        int os = OsCpu(cpu);
        if (os < 0 || !out) return false;
        bool supported = false;
        uint64_t v = 0;
        if (!RunOn(os, [&] {
                unsigned a, b, c, d;
                // Without OSXSAVE the instruction faults, and so it does for
                // any register but XCR0 and (where leaf 0xD subleaf 1 reports
                // it) XCR1.
                if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 27))) return;
                if (index == 1) {
                    __cpuid_count(0xD, 1, a, b, c, d);
                    if (!(a & 4)) return;
                } else if (index != 0) {
                    return;
                }
                uint32_t lo, hi;
                __asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
                v = (static_cast<uint64_t>(hi) << 32) | lo;
                supported = true;
            }))
            return false;
        if (!supported) return false;
        *out = v;
        return true;
    }

    ~HostCpu() override {
        for (int fd : msrFds_)
            if (fd >= 0) ::close(fd);
    }

    // A register the processor lacks fails its read with EIO; that says
    // nothing of the device, which stays open for the next register.
    bool ReadMsr(int cpu, uint32_t index, uint64_t* out) override {
        int fd = MsrDevice(cpu);
        if (fd < 0 || !out) return false;
        uint64_t v = 0;
        if (::pread(fd, &v, sizeof v, static_cast<off_t>(index)) != static_cast<ssize_t>(sizeof v)) return false;
        *out = v;
        return true;
    }

    bool WriteMsr(int cpu, uint32_t index, uint64_t value) override {
        if (!rawWrites_) return false;
        int fd = MsrDevice(cpu);
        if (fd < 0) return false;
        return ::pwrite(fd, &value, sizeof value, static_cast<off_t>(index)) == static_cast<ssize_t>(sizeof value);
    }

    int PackageOf(int cpu) override {
        int os = OsCpu(cpu);
        if (os < 0) return -1;
        const std::optional<std::string> text = ReadKernelFile(
            "/sys/devices/system/cpu/cpu" + std::to_string(os) + "/topology/physical_package_id", kSysfsAttributeBytes);
        int package = -1;
        return text && std::sscanf(text->c_str(), "%d", &package) == 1 ? package : -1;
    }

    // The legacy probes run as the instructions themselves where that is
    // harmless in a user process. SMSW is left to the default answer: with
    // user-mode instruction prevention it faults, and Linux never sets EM.
    // RDMSR at user privilege always faults as privileged on x86-64, so it
    // is not executed either.
    uint32_t WriteReadFlags(int cpu, uint32_t value) override {
        int os = OsCpu(cpu);
        uint32_t answer = 0;
        if (os < 0 || !RunOn(os, [&] { answer = FlagsRoundTrip(value); })) return CpuFacility::WriteReadFlags(cpu, value);
        return answer;
    }

    void FpuInitAndStore(int cpu, uint16_t* status, uint16_t* control) override {
        int os = OsCpu(cpu);
        if (os < 0) return;
        RunOn(os, [&] {
            uint16_t s = status ? *status : 0, c = control ? *control : 0;
            __asm__ __volatile__("fninit\n\tfnstsw %0\n\tfnstcw %1" : "+m"(s), "+m"(c));
            if (status) *status = s;
            if (control) *control = c;
        });
    }

    uint32_t DivideFlags(int cpu, uint32_t flagsBefore, uint32_t dividend, uint32_t divisor, int bytes) override {
        int os = OsCpu(cpu);
        if (os < 0 || divisor == 0 || (bytes == 1 && (divisor > 0xFF || dividend > 0xFFFF || dividend / divisor > 0xFF)))
            return CpuFacility::DivideFlags(cpu, flagsBefore, dividend, divisor, bytes);
        uint32_t answer = 0;
        RunOn(os, [&] { answer = DivideRoundTrip(flagsBefore, dividend, divisor, bytes); });
        return answer;
    }

private:
    // Only the alignment-check (18) and ID (21) bits of `value` are written;
    // the others come from the current flags, since a trap or direction bit
    // set here would disturb the program. The flags as they were are put back
    // at once: alignment checking left on faults the next unaligned access.
    static uint32_t FlagsRoundTrip(uint32_t value) {
        constexpr uint64_t kProbed = (1u << 18) | (1u << 21);
        uint64_t saved, readBack;
        __asm__ __volatile__(
            "pushfq\n\t"
            "popq %0\n\t"
            "movq %0, %%rax\n\t"
            "andq %3, %%rax\n\t"
            "orq %2, %%rax\n\t"
            "pushq %%rax\n\t"
            "popfq\n\t"
            "pushfq\n\t"
            "popq %1\n\t"
            "pushq %0\n\t"
            "popfq"
            : "=&r"(saved), "=&r"(readBack)
            : "r"(uint64_t(value) & kProbed), "r"(~kProbed)
            : "rax", "cc", "memory");
        return uint32_t(readBack);
    }

    // The arithmetic flags (carry, parity, auxiliary, zero, sign) are loaded
    // with SAHF and read back with LAHF around the division; overflow is
    // neither loaded nor reported.
    static uint32_t DivideRoundTrip(uint32_t flagsBefore, uint32_t dividend, uint32_t divisor, int bytes) {
        uint32_t ah = (flagsBefore & 0xD5) | 0x2;
        uint32_t flagsAfter = 0;
        if (bytes == 1) {
            __asm__ __volatile__(
                "movl %1, %%eax\n\t"
                "shll $8, %%eax\n\t"
                "sahf\n\t"
                "movl %2, %%eax\n\t"
                "divb %b3\n\t"
                "lahf\n\t"
                "movzbl %%ah, %0"
                : "=r"(flagsAfter)
                : "r"(ah), "r"(dividend), "q"(divisor)
                : "eax", "cc");
        } else {
            __asm__ __volatile__(
                "movl %1, %%eax\n\t"
                "shll $8, %%eax\n\t"
                "sahf\n\t"
                "movl %2, %%eax\n\t"
                "movl $0, %%edx\n\t"
                "divl %3\n\t"
                "lahf\n\t"
                "movzbl %%ah, %0"
                : "=r"(flagsAfter)
                : "r"(ah), "r"(dividend), "r"(divisor)
                : "eax", "edx", "cc");
        }
        return (flagsBefore & ~0xFFu) | flagsAfter;
    }

    int OsCpu(int cpu) const {
        if (cpu < 0 || cpu >= static_cast<int>(cpus_.size())) return -1;
        return cpus_[static_cast<size_t>(cpu)];
    }
    static std::string MsrPath(int os) { return "/dev/cpu/" + std::to_string(os) + "/msr"; }

    void CloseDevices() override {
        std::lock_guard<std::mutex> guard(msrLock_);
        for (int& fd : msrFds_) {
            if (fd >= 0) ::close(fd);
            fd = kNotOpened;
        }
    }

    // The processor's register device, opened on first use and kept for the
    // machine's life; one that cannot be opened (no msr module, no right to
    // it) is remembered as absent and never tried again. Opened for writing
    // too only where raw writes are allowed.
    int MsrDevice(int cpu) {
        int os = OsCpu(cpu);
        if (os < 0) return -1;
        std::lock_guard<std::mutex> guard(msrLock_);
        if (msrFds_.empty()) msrFds_.assign(cpus_.size(), kNotOpened);
        int& fd = msrFds_[static_cast<size_t>(cpu)];
        if (fd == kNotOpened) {
            fd = ::open(MsrPath(os).c_str(), (rawWrites_ ? O_RDWR : O_RDONLY) | O_CLOEXEC);
            if (fd < 0 && rawWrites_) fd = ::open(MsrPath(os).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) fd = kAbsent;
        }
        return fd;
    }
    static constexpr int kNotOpened = -1;
    static constexpr int kAbsent = -2;

    bool rawWrites_;
    std::vector<int> cpus_;
    std::mutex msrLock_;
    std::vector<int> msrFds_;
};

}  // namespace

std::unique_ptr<CpuFacility> MakeCpu(bool rawWrites) { return std::make_unique<HostCpu>(rawWrites); }

}  // namespace machine::host
