// The driver's processor operations: versions, model-specific registers,
// the overclocking mailbox, clock measurements and the IA-64 firmware calls.
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/qerd/handlers.h"

namespace qerd::detail {
namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFF;
constexpr double kPmTimerMhz = 3.579545;
// One measurement interval: 50 ms of real time on the host. On a simulated
// machine a second of its clock costs no real time and makes the PM timer's
// one-tick resolution (279 ns) a third of a millionth of the result.
uint64_t IntervalNs(const machine::Machine& m) { return m.clock->IsVirtual() ? 1'000'000'000 : 50'000'000; }

// The time-stamp rate of each host processor, measured once: it is
// invariant on every processor this program runs on under Linux, and a
// measurement costs real time.
std::mutex gTscLock;
std::map<int, int64_t> gHostTscHz;

bool Counter(machine::Machine& m, uint32_t msr, uint64_t* value) { return ReadMsr(m, msr, value); }

// A measurement reads two clocks one after the other; on the host a thread
// preempted between the two reads skews the rate. Each reading is therefore
// taken a few times and the one whose bracketing reads lie closest together
// wins. (A simulated machine's clock stands still while the thread runs:
// every bracket there is two read steps wide, its midpoint the counter's
// own read.)
constexpr int kSampleTries = 8;

// One counter reading placed at the midpoint of two clock readings.
bool TimedCounter(machine::Machine& m, uint32_t msr, uint64_t* value, double* atNs) {
    double narrowest = -1;
    for (int i = 0; i < kSampleTries && narrowest != 0; ++i) {
        uint64_t before = m.clock->NowNs(), v;
        if (!Counter(m, msr, &v)) return false;
        double width = double(m.clock->NowNs() - before);
        if (narrowest < 0 || width < narrowest) {
            narrowest = width;
            *value = v;
            *atNs = double(before) + width / 2.0;
        }
    }
    return true;
}

// Counter rate in Hz over one interval of the machine's clock.
bool MeasureRate(machine::Machine& m, uint32_t msr, int64_t* hz) {
    bool cacheable = msr == 0x10 && !m.IsSimulated();
    int cpu = CurrentCpu();
    if (cacheable) {
        std::lock_guard<std::mutex> guard(gTscLock);
        auto it = gHostTscHz.find(cpu);
        if (it != gHostTscHz.end()) {
            *hz = it->second;
            return true;
        }
    }
    uint64_t c0, c1;
    double t0, t1;
    if (!TimedCounter(m, msr, &c0, &t0)) return false;
    m.clock->SleepNs(IntervalNs(m));
    if (!TimedCounter(m, msr, &c1, &t1)) return false;
    if (t1 <= t0 || c1 < c0) return false;
    *hz = int64_t(double(c1 - c0) * 1e9 / (t1 - t0));
    if (cacheable) {
        std::lock_guard<std::mutex> guard(gTscLock);
        gHostTscHz[cpu] = *hz;
    }
    return true;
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
    auto sample = [&](double* pm, uint64_t* counter) {
        uint32_t narrowest = UINT32_MAX;
        for (int i = 0; i < kSampleTries && narrowest != 0; ++i) {
            uint32_t a, b;
            uint64_t v;
            if (!PmTimer(c.m, c.In(0), &a) || !Counter(c.m, c.In(1), &v) || !PmTimer(c.m, c.In(0), &b))
                return false;
            if (PmDelta(a, b) < narrowest) {
                narrowest = PmDelta(a, b);
                *counter = v;
                *pm = double(a) + narrowest / 2.0;
            }
        }
        return true;
    };
    // The 24-bit timer wraps every 4.7 s: an interval that overran (the
    // thread was held up in its sleep) cannot be told from a short one by
    // the timer alone, so the machine's own clock guards it and the
    // measurement is taken again.
    double p0, p1;
    uint64_t c0, c1;
    const uint64_t interval = IntervalNs(c.m);
    for (int attempt = 0;; ++attempt) {
        if (!sample(&p0, &c0)) return c.Fail(kNotSupported);
        uint64_t start = c.m.clock->NowNs();
        c.m.clock->SleepNs(interval);
        if (!sample(&p1, &c1)) return c.Fail(kIoFailed);
        if (c.m.clock->NowNs() - start < interval * 2 || attempt == kSampleTries) break;
    }
    double ticks = p1 - p0;
    if (ticks < 0) ticks += double(1u << 24);
    if (ticks <= 0 || c1 < c0) return c.Fail(kIoFailed);
    float r = float(double(c1 - c0) / ticks * kPmTimerMhz);
    uint32_t bits;
    memcpy(&bits, &r, sizeof bits);
    c.Out(0, 1);
    c.Out(1, bits);
    return true;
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

// No machine of this layer models an Itanium's identification registers.
bool Ia64ProcessorId(Call& c) { return c.Fail(kNotSupported); }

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
// thousand cycles.
bool VxdMeasurePit(Call& c) {
    int64_t hz;
    if (!MeasureRate(c.m, 0x10, &hz) || hz <= 0) return c.Fail(kNotSupported);
    double seconds = double(c.In(0)) * 1000.0 / double(hz);
    c.Out(0, uint32_t(std::lround(seconds * 1193181.6)));
    return true;
}

bool VxdMeasureCache(Call& c) {
    c.Out(0, kAllOnes);
    return true;
}

bool VxdMeasureBusWidth(Call& c) {
    c.Out(0, kAllOnes);
    return true;
}

}  // namespace qerd::detail
