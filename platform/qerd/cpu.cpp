// The driver's processor operations: versions, model-specific registers,
// the overclocking mailbox, clock measurements and the IA-64 firmware calls.
#include <pthread.h>
#include <sched.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/qerd/handlers.h"
#include "platform/win32/threads.h"

namespace qerd::detail {
namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFF;
constexpr double kPmTimerMhz = 3.579545;
// One measurement interval: 50 ms of real time on the host. On a simulated
// machine a second of its clock costs no real time and makes the PM timer's
// one-tick resolution (279 ns) a third of a millionth of the result.
uint64_t IntervalNs(const machine::Machine& m) { return m.clock->IsVirtual() ? 1'000'000'000 : 50'000'000; }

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
bool TimedCounter(machine::Machine& m, const CounterRead& read, uint64_t* value, double* atNs, double* widthNs) {
    double narrowest = -1;
    for (int i = 0; i < kSampleTries && narrowest != 0; ++i) {
        uint64_t before = m.clock->NowNs(), v;
        if (!read(&v)) return false;
        double width = double(m.clock->NowNs() - before);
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
bool MeasureWith(machine::Machine& m, const CounterRead& read, int64_t* hz) {
    constexpr double kDoubt = 2e-4;
    for (int attempt = 0;; ++attempt) {
        uint64_t c0, c1;
        double t0, t1, w0, w1;
        if (!TimedCounter(m, read, &c0, &t0, &w0)) return false;
        m.clock->SleepNs(IntervalNs(m));
        if (!TimedCounter(m, read, &c1, &t1, &w1)) return false;
        if (t1 <= t0 || c1 < c0) return false;
        *hz = int64_t(double(c1 - c0) * 1e9 / (t1 - t0));
        if ((w0 + w1) / 2.0 <= kDoubt * (t1 - t0) || attempt == 3) return true;
    }
}

// ---------------------------------------------------------------- the host's time-stamp rates

// The time-stamp counter of a host processor is measured from a thread
// pinned there, so that every reading is the instruction itself between two
// reads of the clock a few hundred nanoseconds apart, and each rate is kept
// for the process: a measurement costs real time.
// - An invariant counter (leaf 0x80000007 EDX bit 8) ticks at one rate for
//   every processor of its package: one measurement serves them all.
// - Otherwise every processor may tick at its own rate: they are measured all
//   at once, each on its own thread, in the time of one.
std::mutex gTscLock;
std::map<int, int64_t> gTscByCpu;
std::map<int, int64_t> gTscByPackage;

bool InvariantTsc(machine::Machine& m, int cpu) {
    machine::CpuidRegs r;
    if (!m.cpu->Cpuid(cpu, 0x80000000u, 0, &r) || r.eax < 0x80000007u) return false;
    return m.cpu->Cpuid(cpu, 0x80000007u, 0, &r) && (r.edx >> 8 & 1);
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
    *ok = MeasureWith(m, [&](uint64_t* v) { return m.cpu->ReadTsc(cpu, v); }, hz);
}

bool HostTscRate(machine::Machine& m, int cpu, int64_t* hz) {
    std::lock_guard<std::mutex> guard(gTscLock);
    auto known = gTscByCpu.find(cpu);
    if (known != gTscByCpu.end()) {
        *hz = known->second;
        return true;
    }
    if (InvariantTsc(m, cpu)) {
        const int package = m.cpu->PackageOf(cpu);
        auto shared = gTscByPackage.find(package);
        if (package >= 0 && shared != gTscByPackage.end()) {
            *hz = gTscByCpu[cpu] = shared->second;
            return true;
        }
        bool ok = false;
        std::thread([&] { MeasureTscOn(m, cpu, hz, &ok); }).join();
        if (!ok) return false;
        gTscByCpu[cpu] = *hz;
        if (package >= 0) gTscByPackage[package] = *hz;
        return true;
    }
    const int n = m.cpu->LogicalCount();
    std::vector<int64_t> rates(size_t(n), 0);
    std::unique_ptr<bool[]> measured(new bool[size_t(n)]());
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        if (gTscByCpu.count(i)) continue;
        try {
            threads.emplace_back([&, i] { MeasureTscOn(m, i, &rates[size_t(i)], &measured[size_t(i)]); });
        } catch (const std::exception&) {
            break;  // no more threads: the rest are measured when asked for
        }
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < n; ++i)
        if (measured[size_t(i)]) gTscByCpu[i] = rates[size_t(i)];
    known = gTscByCpu.find(cpu);
    if (known == gTscByCpu.end()) return false;
    *hz = known->second;
    return true;
}

// Counter rate in Hz over one interval of the machine's clock, on the
// calling thread's processor.
bool MeasureRate(machine::Machine& m, uint32_t msr, int64_t* hz) {
    if (msr == 0x10 && !m.IsSimulated() && m.cpu) return HostTscRate(m, CurrentCpu(), hz);
    return MeasureWith(m, [&](uint64_t* v) { return Counter(m, msr, v); }, hz);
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
// and answers its ticks per PM-timer tick, times 100.
template <class Write, class Read>
bool ApicRatio(Call& c, uint32_t pmPort, Write write, Read read) {
    uint32_t p0, p1, current;
    if (!write(0x3E0, 0xB) || !write(0x380, kAllOnes)) return c.Fail(kAccessDenied);
    if (!PmTimer(c.m, pmPort, &p0)) return c.Fail(kNotSupported);
    c.m.clock->SleepNs(IntervalNs(c.m) / 5);
    if (!read(0x390, &current) || !PmTimer(c.m, pmPort, &p1)) return c.Fail(kIoFailed);
    uint32_t ticks = PmDelta(p0, p1);
    if (ticks == 0) return c.Fail(kIoFailed);
    c.Out(0, uint32_t(std::lround(double(kAllOnes - current) / ticks * 100.0)));
    return true;
}
}  // namespace

bool MeasureApic(Call& c) {
    uint64_t base = c.In(1) & 0xFFFFF000u;
    if (!c.m.memory || !base) return c.Fail(kNotSupported);
    auto write = [&](uint32_t reg, uint32_t v) {
        uint8_t b[4];
        kmd::PutDword(b, 0, v);
        return c.m.rawWritesAllowed && c.m.memory->Write(base + reg, b, 4);
    };
    auto read = [&](uint32_t reg, uint32_t* v) {
        uint8_t b[4];
        if (!c.m.memory->Read(base + reg, b, 4)) return false;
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
