// The driver's processor operations: versions, model-specific registers,
// the overclocking mailbox, clock measurements and the IA-64 firmware calls.
#include <cpuid.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/kernel_files.h"
#include "platform/qerd/handlers.h"
#include "platform/win32/threads.h"

namespace qerd::detail {
namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFF;
constexpr double kPmTimerMhz = 3.579545;
// One measurement interval: 50 ms of real time on the host. On a simulated
// machine a second of its clock costs no real time and makes the PM timer's
// one-tick resolution (279 ns) a third of a millionth of the result.
uint64_t IntervalNs(const machine::Clock& clock) { return clock.IsVirtual() ? 1'000'000'000 : 50'000'000; }
uint64_t IntervalNs(const machine::Machine& m) { return IntervalNs(*m.clock); }

bool Counter(machine::Machine& m, uint32_t msr, uint64_t* value) { return ReadMsr(m, msr, value); }

// A measurement reads two clocks one after the other; on the host a thread
// preempted between the two reads skews the rate. Each reading is therefore
// taken a few times and the one whose bracketing reads lie closest together
// wins. (A simulated machine's clock stands still while the thread runs:
// every bracket there is two read steps wide, its midpoint the counter's
// own read.)
constexpr int kSampleTries = 8;
using CounterRead = std::function<bool(uint64_t*)>;

// One counter reading placed at the midpoint of two clock readings, with the
// width of that bracket.
bool TimedCounter(machine::Clock& clock, const CounterRead& read, uint64_t* value, double* atNs, double* widthNs) {
    double narrowest = -1;
    for (int i = 0; i < kSampleTries && narrowest != 0; ++i) {
        uint64_t before = clock.NowNs(), v;
        if (!read(&v)) return false;
        double width = double(clock.NowNs() - before);
        if (narrowest < 0 || width < narrowest) {
            narrowest = width;
            *value = v;
            *atNs = double(before) + width / 2.0;
        }
    }
    *widthNs = narrowest;
    return true;
}

// Counter rate in Hz over one interval of the machine's clock. On the host a
// measurement whose two brackets leave more than 0.02 % of doubt (the thread
// was preempted at every try) is taken again, a few times at most.
bool MeasureWith(machine::Clock& clock, const CounterRead& read, int64_t* hz) {
    constexpr double kDoubt = 2e-4;
    for (int attempt = 0;; ++attempt) {
        uint64_t c0, c1;
        double t0, t1, w0, w1;
        if (!TimedCounter(clock, read, &c0, &t0, &w0)) return false;
        clock.SleepNs(IntervalNs(clock));
        if (!TimedCounter(clock, read, &c1, &t1, &w1)) return false;
        if (t1 <= t0 || c1 < c0) return false;
        *hz = int64_t(double(c1 - c0) * 1e9 / (t1 - t0));
        if ((w0 + w1) / 2.0 <= kDoubt * (t1 - t0) || attempt == 3) return true;
    }
}

// ---------------------------------------------------------------- the host's time-stamp rates

// The time-stamp counter of a host processor mostly ticks at a rate that is
// stated somewhere, and then nothing is measured: the kernel's calibration
// (cpuN/tsc_freq_khz on kernels that publish it, and the delay-loop figure of
// /proc/cpuinfo, which the kernel derives from it as kHz / 500), the
// processor's own leaf 0x15 (crystal and ratio) or the hypervisor's timing
// leaf 0x40000010. Only a counter whose rate is stated nowhere is measured,
// from a thread pinned there, so that every reading is the instruction itself
// between two reads of the clock a few hundred nanoseconds apart. Each rate
// is kept for the process:
// - An invariant counter (leaf 0x80000007 EDX bit 8) ticks at one rate for
//   every processor of its package: one rate serves them all. The first
//   package's is settled when a client first opens the driver (its version
//   call), a measurement on a thread of its own, off the path of the
//   identification that asks for it next.
// - Otherwise every processor may tick at its own rate: they are measured all
//   at once, each on its own thread, in the time of one.
struct TscRates {
    std::mutex lock;
    std::condition_variable settled;
    std::map<int, int64_t> byCpu, byPackage;
    bool preparing = false;  // the first processor's rate is being settled on its own thread
    pid_t preparer = 0;      // by this process (a forked child has no such thread)
};
TscRates& Rates() {
    static auto* rates = new TscRates;  // a measurement may still run at exit
    return *rates;
}

bool InvariantTsc(machine::Machine& m, int cpu) {
    machine::CpuidRegs r;
    if (!m.cpu->Cpuid(cpu, 0x80000000u, 0, &r) || r.eax < 0x80000007u) return false;
    return m.cpu->Cpuid(cpu, 0x80000007u, 0, &r) && (r.edx >> 8 & 1);
}

bool ReadSmallFile(const char* path, std::string* text) {
    std::optional<std::string> all = machine::ReadKernelFile(path, machine::kProcTextBytes);
    if (!all) return false;
    *text = std::move(*all);
    return true;
}

int64_t CpuinfoTscRate() {
    static const int64_t rate = [] {
        std::string text;
        return ReadSmallFile("/proc/cpuinfo", &text) ? TscRateFromCpuinfo(text) : 0;
    }();
    return rate;
}

// One answer of the identification instruction on the processor concerned.
using CpuidRead = std::function<bool(uint32_t leaf, machine::CpuidRegs*)>;

// The rate of an invariant counter as the kernel, the processor or the
// hypervisor states it; `os` is the kernel's number of the processor.
bool StatedTscRate(int os, const CpuidRead& cpuid, int64_t* hz) {
    if (os >= 0) {
        std::string text;
        const std::string path = "/sys/devices/system/cpu/cpu" + std::to_string(os) + "/tsc_freq_khz";
        const long long khz = ReadSmallFile(path.c_str(), &text) ? std::atoll(text.c_str()) : 0;
        if (khz > 0) {
            *hz = khz * 1000;
            return true;
        }
    }
    machine::CpuidRegs r;
    if (cpuid(0, &r) && r.eax >= 0x15) {
        machine::CpuidRegs t;
        if (cpuid(0x15, &t) && t.eax && t.ebx && t.ecx) {
            *hz = int64_t(uint64_t(t.ecx) * t.ebx / t.eax);
            return true;
        }
    }
    if (cpuid(1, &r) && (r.ecx >> 31 & 1) && cpuid(0x40000000u, &r) && r.eax >= 0x40000010u &&
        r.eax < 0x40000100u && cpuid(0x40000010u, &r) && r.eax) {
        *hz = int64_t(r.eax) * 1000;
        return true;
    }
    *hz = CpuinfoTscRate();
    return *hz > 0;
}

// Measures the counter of logical processor `cpu` on a thread of its own
// pinned there.
void MeasureTscOn(machine::Machine& m, int cpu, int64_t* hz, bool* ok) {
    *ok = false;
    int os = win32::HostProcessorOf(cpu);
    if (os < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(os, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) return;
    sched_yield();  // now on the processor it was put on
    *ok = MeasureWith(*m.clock, [&](uint64_t* v) { return m.cpu->ReadTsc(cpu, v); }, hz);
}

}  // namespace

int64_t TscRateFromCpuinfo(const std::string& text) {
    // The first processor's block: its flags and its delay-loop figure.
    const std::string block = text.substr(0, text.find("\n\n"));
    std::istringstream lines(block);
    std::string line;
    bool constant = false;
    int64_t hundredths = -1;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(" \t") + 1);
        const std::string value = line.substr(colon + 1);
        if (key == "flags") {
            std::istringstream words(value);
            std::string w;
            bool tsc = false, invariant = false;
            while (words >> w) {
                tsc = tsc || w == "tsc";
                invariant = invariant || w == "constant_tsc";
            }
            constant = tsc && invariant;
        } else if (key == "bogomips") {
            // Digits, a point and two digits.
            const char* p = value.c_str();
            while (*p == ' ' || *p == '\t') ++p;
            int64_t whole = 0;
            int digits = 0;
            for (; *p >= '0' && *p <= '9' && digits < 9; ++p, ++digits) whole = whole * 10 + (*p - '0');
            if (digits > 0 && p[0] == '.' && p[1] >= '0' && p[1] <= '9' && p[2] >= '0' && p[2] <= '9')
                hundredths = whole * 100 + (p[1] - '0') * 10 + (p[2] - '0');
        }
    }
    // bogomips = kHz / 500, printed to two places: 5 kHz a hundredth.
    return constant && hundredths > 0 ? hundredths * 5000 : 0;
}

namespace {

// The first processor's rate, settled on a thread of its own pinned there
// when a client first opens the driver. The thread asks the processor itself
// and keeps the clock alive: it touches nothing the process may destroy
// before it ends.
void PrepareHostTscRate(machine::Machine& m) {
    static std::once_flag once;
    std::call_once(once, [&] {
#if defined(__x86_64__) || defined(__i386__)
        if (m.IsSimulated() || !m.cpu || m.cpu->LogicalCount() <= 0) return;
        const int os = win32::HostProcessorOf(0);
        if (os < 0) return;
        const int package = m.cpu->PackageOf(0);
        std::shared_ptr<machine::Clock> clock = m.clock;
        TscRates& rates = Rates();
        {
            std::lock_guard<std::mutex> guard(rates.lock);
            rates.preparing = true;
            rates.preparer = getpid();
        }
        auto settle = [clock, os, package] {
            int64_t rate = 0;
            bool ok = false;
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(os, &set);
            if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0) {
                sched_yield();  // now on the processor it was put on
                const CpuidRead cpuid = [](uint32_t leaf, machine::CpuidRegs* r) {
                    __cpuid_count(leaf, 0, r->eax, r->ebx, r->ecx, r->edx);
                    return true;
                };
                machine::CpuidRegs r;
                const bool invariant = cpuid(0x80000000u, &r) && r.eax >= 0x80000007u && cpuid(0x80000007u, &r) &&
                                       (r.edx >> 8 & 1);
                ok = invariant && StatedTscRate(os, cpuid, &rate);
                if (invariant && !ok)
                    ok = MeasureWith(*clock, [](uint64_t* v) {
                        uint32_t lo, hi;
                        __asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
                        *v = (uint64_t(hi) << 32) | lo;
                        return true;
                    }, &rate);
            }
            TscRates& r = Rates();
            std::lock_guard<std::mutex> guard(r.lock);
            if (ok) {
                r.byCpu[0] = rate;
                if (package >= 0) r.byPackage[package] = rate;
            }
            r.preparing = false;
            r.settled.notify_all();
        };
        try {
            std::thread(settle).detach();
        } catch (const std::exception&) {
            std::lock_guard<std::mutex> guard(rates.lock);
            rates.preparing = false;  // settled when asked for
        }
#else
        (void)m;
#endif
    });
}

bool HostTscRate(machine::Machine& m, int cpu, int64_t* hz) {
    TscRates& rates = Rates();
    std::unique_lock<std::mutex> guard(rates.lock);
    rates.settled.wait(guard, [&] { return !rates.preparing || rates.preparer != getpid(); });
    auto known = rates.byCpu.find(cpu);
    if (known != rates.byCpu.end()) {
        *hz = known->second;
        return true;
    }
    if (InvariantTsc(m, cpu)) {
        const int package = m.cpu->PackageOf(cpu);
        auto shared = rates.byPackage.find(package);
        if (package >= 0 && shared != rates.byPackage.end()) {
            *hz = rates.byCpu[cpu] = shared->second;
            return true;
        }
        const CpuidRead cpuid = [&](uint32_t leaf, machine::CpuidRegs* r) { return m.cpu->Cpuid(cpu, leaf, 0, r); };
        bool ok = StatedTscRate(win32::HostProcessorOf(cpu), cpuid, hz);
        if (!ok) std::thread([&] { MeasureTscOn(m, cpu, hz, &ok); }).join();
        if (!ok) return false;
        rates.byCpu[cpu] = *hz;
        if (package >= 0) rates.byPackage[package] = *hz;
        return true;
    }
    const int n = m.cpu->LogicalCount();
    std::vector<int64_t> measuredRates(size_t(n), 0);
    std::unique_ptr<bool[]> measured(new bool[size_t(n)]());
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        if (rates.byCpu.count(i)) continue;
        try {
            threads.emplace_back([&, i] { MeasureTscOn(m, i, &measuredRates[size_t(i)], &measured[size_t(i)]); });
        } catch (const std::exception&) {
            break;  // no more threads: the rest are measured when asked for
        }
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < n; ++i)
        if (measured[size_t(i)]) rates.byCpu[i] = measuredRates[size_t(i)];
    known = rates.byCpu.find(cpu);
    if (known == rates.byCpu.end()) return false;
    *hz = known->second;
    return true;
}

}  // namespace

void ForgetHostTscRates() {
    TscRates& rates = Rates();
    std::unique_lock<std::mutex> guard(rates.lock);
    rates.settled.wait(guard, [&] { return !rates.preparing || rates.preparer != getpid(); });
    rates.byCpu.clear();
    rates.byPackage.clear();
}

namespace {

// Counter rate in Hz over one interval of the machine's clock, on the
// calling thread's processor.
bool MeasureRate(machine::Machine& m, uint32_t msr, int64_t* hz) {
    if (msr == 0x10 && !m.IsSimulated() && m.cpu) return HostTscRate(m, CurrentCpu(), hz);
    return MeasureWith(*m.clock, [&](uint64_t* v) { return Counter(m, msr, v); }, hz);
}

bool PmTimer(machine::Machine& m, uint32_t port, uint32_t* ticks) {
    if (port == 0 || port > 0xFFFF) return false;
    return PortRead(m, uint16_t(port), 4, ticks);
}

// PM timer ticks between two readings of its 24-bit counter.
uint32_t PmDelta(uint32_t a, uint32_t b) { return (b - a) & 0xFFFFFF; }

}  // namespace

static_assert(machine::kBuiltInDriverVersion == uint32_t(kmd::kDriverVersion),
              "a machine's driver answers the protocol's version unless its profile says otherwise");

bool GetVersion(Call& c) {
    // Every client's first call: the time-stamp rate it asks for next is
    // settled meanwhile.
    PrepareHostTscRate(c.m);
    c.Out(0, c.m.driverVersion);
    return true;
}

bool GetOsVersion(Call& c) {
    c.Out(0, c.m.env.major);
    c.Out(1, c.m.env.kernelMinor ? c.m.env.kernelMinor : c.m.env.minor);
    c.Out(2, c.m.env.kernelBuild ? c.m.env.kernelBuild : c.m.env.build);
    return true;
}

// A register that cannot be read answers all ones, as the processor's
// general-protection fault would be caught and reported by a real driver.
bool ReadMsrCall(Call& c) {
    uint64_t v = ~0ull;
    if (!ReadMsr(c.m, c.In(0), &v)) v = ~0ull;
    c.Out(0, uint32_t(v));
    c.Out(1, uint32_t(v >> 32));
    return true;
}

bool WriteMsrCall(Call& c) {
    uint64_t v = uint64_t(c.In(1)) << 32 | c.In(2);
    c.Out(0, WriteMsr(c.m, c.In(0), v) ? 0 : kAllOnes);
    return true;
}

// MSR 0x150: command in bits 63:32 with the run bit 63, data in 31:0; the
// firmware clears the run bit when its reply is in place.
bool OcMailbox(Call& c) {
    constexpr uint32_t kMailbox = 0x150;
    c.Out(0, kAllOnes);
    c.Out(1, kAllOnes);
    uint64_t v = uint64_t(c.In(0)) << 32 | c.In(1);
    if (!WriteMsr(c.m, kMailbox, v)) return true;
    for (int i = 0; i < 1000; ++i) {
        if (!ReadMsr(c.m, kMailbox, &v)) return true;
        if (!(v >> 63)) {
            c.Out(0, uint32_t(v >> 32));
            c.Out(1, uint32_t(v));
            return true;
        }
    }
    return true;
}

bool MeasureClock(Call& c) {
    int64_t hz;
    if (!MeasureRate(c.m, c.In(0), &hz)) return c.Fail(kNotSupported);
    c.Out(0, uint32_t(uint64_t(hz) >> 32));
    c.Out(1, uint32_t(uint64_t(hz)));
    return true;
}

// The counter's rate in MHz as if the PM timer ran at its nominal rate.
// Each counter reading is bracketed by two timer readings and placed at
// their midpoint, so the time one reading takes cancels out.
bool MeasureClockPmTimer(Call& c) {
    struct Sample {
        double pm;
        uint64_t counter;
        uint32_t width;  // PM-timer ticks between the two timer readings
    };
    // The narrowest of a few brackets; none when a reading fails.
    auto sample = [&]() -> std::optional<Sample> {
        std::optional<Sample> best;
        for (int i = 0; i < kSampleTries && !(best && best->width == 0); ++i) {
            uint32_t a, b;
            uint64_t v;
            if (!PmTimer(c.m, c.In(0), &a) || !Counter(c.m, c.In(1), &v) || !PmTimer(c.m, c.In(0), &b))
                return std::nullopt;
            const uint32_t width = PmDelta(a, b);
            if (!best || width < best->width) best = Sample{double(a) + width / 2.0, v, width};
        }
        return best;
    };
    // The 24-bit timer wraps every 4.7 s: an interval that overran (the
    // thread was held up in its sleep) cannot be told from a short one by
    // the timer alone, so the machine's own clock guards it and the
    // measurement is taken again.
    const uint64_t interval = IntervalNs(c.m);
    for (int attempt = 0;; ++attempt) {
        const std::optional<Sample> first = sample();
        if (!first) return c.Fail(kNotSupported);
        uint64_t start = c.m.clock->NowNs();
        c.m.clock->SleepNs(interval);
        const std::optional<Sample> second = sample();
        if (!second) return c.Fail(kIoFailed);
        if (c.m.clock->NowNs() - start >= interval * 2 && attempt < kSampleTries) continue;
        double ticks = second->pm - first->pm;
        if (ticks < 0) ticks += double(1u << 24);
        if (ticks <= 0 || second->counter < first->counter) return c.Fail(kIoFailed);
        float r = float(double(second->counter - first->counter) / ticks * kPmTimerMhz);
        uint32_t bits;
        memcpy(&bits, &r, sizeof bits);
        c.Out(0, 1);
        c.Out(1, bits);
        return true;
    }
}

namespace {
// Runs the local APIC timer from all ones at divide-by-1 for one interval
// and answers its ticks per PM-timer tick, times 100. The timer is the
// operating system's: its vector entry, divide configuration and initial
// count are read first and written back after (the entry masked meanwhile,
// so the run of ours raises no interrupt of the system's), and a timer that
// counts to a time-stamp deadline, whose count registers do not run, is
// left alone.
template <class Write, class Read>
bool ApicRatio(Call& c, uint32_t pmPort, Write write, Read read) {
    constexpr uint32_t kVector = 0x320, kInitial = 0x380, kCurrent = 0x390, kDivide = 0x3E0;
    constexpr uint32_t kMasked = 1u << 16, kModeBits = 3u << 17, kDeadlineMode = 2u << 17;
    uint32_t vector, divide, initial;
    if (!read(kVector, &vector) || !read(kDivide, &divide) || !read(kInitial, &initial))
        return c.Fail(kNotSupported);
    if ((vector & kModeBits) == kDeadlineMode) return c.Fail(kNotSupported);
    auto restore = [&] {
        write(kVector, vector | kMasked);
        write(kDivide, divide);
        write(kInitial, initial);
        write(kVector, vector);
    };
    if (!write(kVector, (vector & ~kModeBits) | kMasked)) return c.Fail(kAccessDenied);
    uint32_t p0, p1, current;
    bool started = write(kDivide, 0xB) && write(kInitial, kAllOnes);
    if (!started) {
        restore();
        return c.Fail(kAccessDenied);
    }
    if (!PmTimer(c.m, pmPort, &p0)) {
        restore();
        return c.Fail(kNotSupported);
    }
    c.m.clock->SleepNs(IntervalNs(c.m) / 5);
    const bool counted = read(kCurrent, &current) && PmTimer(c.m, pmPort, &p1);
    restore();
    if (!counted) return c.Fail(kIoFailed);
    uint32_t ticks = PmDelta(p0, p1);
    if (ticks == 0) return c.Fail(kIoFailed);
    c.Out(0, uint32_t(std::lround(double(kAllOnes - current) / ticks * 100.0)));
    return true;
}
}  // namespace

// The APIC page is the calling processor's own: its accesses reach that
// processor's local APIC before memory.
bool MeasureApic(Call& c) {
    uint64_t base = c.In(1) & 0xFFFFF000u;
    if ((!c.m.memory && !c.m.cpu) || !base) return c.Fail(kNotSupported);
    auto write = [&](uint32_t reg, uint32_t v) {
        if (!c.m.rawWritesAllowed) return false;
        if (c.m.cpu && c.m.cpu->WriteApicPage(CurrentCpu(), base + reg, v)) return true;
        uint8_t b[4];
        kmd::PutDword(b, 0, v);
        return c.m.memory && c.m.memory->Write(base + reg, b, 4);
    };
    auto read = [&](uint32_t reg, uint32_t* v) {
        if (c.m.cpu && c.m.cpu->ReadApicPage(CurrentCpu(), base + reg, v)) return true;
        uint8_t b[4];
        if (!c.m.memory || !c.m.memory->Read(base + reg, b, 4)) return false;
        *v = kmd::GetDword(b, 0);
        return true;
    };
    return ApicRatio(c, c.In(0), write, read);
}

bool MeasureX2Apic(Call& c) {
    // x2APIC registers are MSRs 0x800 + (memory offset >> 4).
    auto write = [&](uint32_t reg, uint32_t v) { return WriteMsr(c.m, 0x800 + (reg >> 4), v); };
    auto read = [&](uint32_t reg, uint32_t* v) {
        uint64_t x;
        if (!ReadMsr(c.m, 0x800 + (reg >> 4), &x)) return false;
        *v = uint32_t(x);
        return true;
    };
    return ApicRatio(c, c.In(0), write, read);
}

// The caller's buffer gets the identification registers of the processor
// the calling thread is bound to, each low dword first.
bool Ia64ProcessorId(Call& c) {
    auto* buffer = static_cast<uint8_t*>(kmd::PointerFrom(c.In(0), c.In(1)));
    if (!buffer) return c.Fail(kBadParameter);
    uint64_t registers[kmd::kIa64IdRegisters] = {};
    if (!c.m.cpu || !c.m.cpu->ReadIa64Identification(CurrentCpu(), registers)) return c.Fail(kNotSupported);
    for (int i = 0; i < kmd::kIa64IdRegisters; ++i) {
        kmd::PutDword(buffer, 2 * i, uint32_t(registers[i]));
        kmd::PutDword(buffer, 2 * i + 1, uint32_t(registers[i] >> 32));
    }
    return true;
}

// The caller's record: four 64-bit arguments, then four results the driver
// fills in place, on the processor the calling thread is bound to.
bool Ia64Pal(Call& c) {
    auto* record = static_cast<uint8_t*>(kmd::PointerFrom(c.In(0), c.In(1)));
    if (!record) return c.Fail(kBadParameter);
    if (!c.m.cpu) return c.Fail(kNotSupported);
    uint64_t arguments[4], results[4];
    for (int i = 0; i < 4; ++i)
        arguments[i] = uint64_t(kmd::GetDword(record, 2 * i + 1)) << 32 | kmd::GetDword(record, 2 * i);
    if (!c.m.cpu->CallPal(CurrentCpu(), arguments, results)) return c.Fail(kNotSupported);
    for (int i = 0; i < 4; ++i) {
        kmd::PutDword(record, 8 + 2 * i, uint32_t(results[i]));
        kmd::PutDword(record, 9 + 2 * i, uint32_t(results[i] >> 32));
    }
    return true;
}

// ---------------------------------------------------------------- Windows 9x

bool VxdReadMsr(Call& c) {
    uint64_t v;
    if (!ReadMsr(c.m, c.In(0), &v)) v = ~0ull;
    c.Out(0, uint32_t(v));
    c.Out(1, uint32_t(v >> 32));
    return true;
}

bool VxdWriteMsr(Call& c) {
    uint64_t v = uint64_t(c.In(1)) << 32 | c.In(2);
    return WriteMsr(c.m, c.In(0), v) ? true : c.Fail(kAccessDenied);
}

// PIT ticks (1.1931816 MHz) that pass while the processor runs `period`
// thousand AAM instructions.
bool VxdMeasurePit(Call& c) {
    int64_t hz;
    if (!MeasureRate(c.m, 0x10, &hz) || hz <= 0) return c.Fail(kNotSupported);
    const double cycles = c.m.cpu ? c.m.cpu->AamCycles(CurrentCpu()) : 1.0;
    double seconds = double(c.In(0)) * 1000.0 * cycles / double(hz);
    c.Out(0, uint32_t(std::lround(seconds * 1193181.6)));
    return true;
}

// The probes time loads over a growing buffer and a misaligned bus cycle;
// a machine that cannot say answers all ones, as the probes do when their
// timing is lost.
bool VxdMeasureCache(Call& c) {
    const int kb = c.m.cpu ? c.m.cpu->ProbeCacheSize(CurrentCpu()) : -1;
    c.Out(0, kb < 0 ? kAllOnes : uint32_t(kb));
    return true;
}

bool VxdMeasureBusWidth(Call& c) {
    const int bits = c.m.cpu ? c.m.cpu->ProbeBusWidth(CurrentCpu()) : -1;
    c.Out(0, bits < 0 ? kAllOnes : uint32_t(bits));
    return true;
}

}  // namespace qerd::detail
