/*
 * Gives processor information objects their default answers and the measuring and cache-reading
 * steps that vendor and family objects can share. Clock and power figures come from the difference
 * between two counter samples: the clock routine takes both in one call, while the power routine
 * keeps the earlier one in its sensor and so needs a second call. Cache readers fill descriptors
 * held by the thread record, so a later reader adds to or overwrites what an earlier one found.
 * Identification queries describe the processor that executes them, so the caller must already run
 * on the one the record stands for.
 */
#include "sdk/cpu/cpu_infos.h"

#include <cmath>
#include <initializer_list>

#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid.h"
#include "sdk/cpu/msr.h"
#include "sdk/driver/kmdriver.h"

CCPUInfos::CCPUInfos(int level, CPU_CLASS classCode)
    : classCode(classCode), level(level), deviceList(nullptr), fidvidControl(nullptr), tdpLevels(nullptr) {}

// The object owns all three pointers, and the constructor's nulls make deleting an unused one
// harmless. The TDP list's elements have to go before the list, since nothing could reach them
// afterwards.
CCPUInfos::~CCPUInfos() {
    delete fidvidControl;
    delete deviceList;
    if (tdpLevels) tdpLevels->DeleteAllPlain();
    delete tdpLevels;
}

// These defaults stand for whatever a derived object does not supply: -1 is an unknown count or
// reading, 0 a command or update that did nothing.
int CCPUInfos::SetActiveCoreMask(int) { return 0; }
int CCPUInfos::ClearThermalLog() { return 0; }
int CCPUInfos::GetCoreCount() { return -1; }
int CCPUInfos::GetLogicalCount() { return -1; }
void CCPUInfos::ReadCaches(CCPUThread*) {}
void CCPUInfos::Initialize(CCPUThread*) {}
void CCPUInfos::Identify(CCPUThread*) {}
float CCPUInfos::GetMultiplier(CCPUThread*) { return -1.0f; }
float CCPUInfos::UpdateTemperatures(CCPUThread*) { return -1.0f; }
float CCPUInfos::UpdatePower(CCPUThread*) { return -1.0f; }
float CCPUInfos::MeasureCoreClock(CCPUThread*) { return -1.0f; }
float CCPUInfos::MeasureBusClock(CCPUThread*) { return -1.0f; }
int CCPUInfos::UpdateMisc(CCPUThread*) { return 0; }
void CCPUInfos::Release() {}
void CCPUInfos::Reserved15(CCPUThread*) {}
void CCPUInfos::DumpLeaves(CDiagnosticWriter*) {}
void CCPUInfos::Reserved17(CCPUThread*) {}

// ------------------------------------------------------------ shared bodies

void CCPUInfos::ReadCachesFromVendor(CCPUThread* thread) {
    CCPUInfos* vendor = thread ? thread->GetVendorInfos() : nullptr;
    // When this object is itself the vendor object, the call could lead straight back here without
    // end, so that case reads nothing.
    if (vendor && vendor != this) vendor->ReadCaches(thread);
}

// The state is read anew on each call, before the multiplier is derived from it; without a control
// or a successful read the answer is -1.
float CCPUInfos::GetMultiplierFromControl() {
    if (!fidvidControl || !fidvidControl->ReadState()) return -1.0f;
    return fidvidControl->GetCurrentMultiplier();
}

namespace {

constexpr int kAperf = 0xE8;
constexpr int kMperf = 0xE7;
constexpr int kTimeStampCounter = 0x10;
// The longest a timer wait may take in the layer's clock.
constexpr ULONGLONG kWaitLimitMs = 1000;

// Copies the count out, so a first sample stays intact when the same register is read again for
// the second.
bool ReadCounter(CCPUThread* thread, int index, uint64_t* value) {
    MSR_Register* r = thread->GetMSR(index);
    if (!r) return false;
    *value = r->Value();
    return true;
}

}  // namespace

// Polls until the timer has advanced by the given ticks from start. A negative start is a failed
// read and ends the wait at once, so a caller can pass the result of Read() unchecked. False means
// that no full interval passed, and samples taken around it must not be used.
bool CCPUInfos::WaitTimerTicks(CTimer* timer, int64_t start, int64_t ticks) {
    if (!timer || start < 0) return false;
    const int64_t mask = timer->counterMask;
    // Without a deadline, a timer that stands still would hold the loop forever.
    const ULONGLONG deadline = GetTickCount64() + kWaitLimitMs;
    // A look at the clock costs far less than the timer's own port read.
    for (;;) {
        int64_t t = timer->Read();
        if (t < 0) return false;
        // A reading below the start means the counter wrapped. One wrap can be recognised, so the
        // wait must stay shorter than the counter's period.
        if (t < start && mask > 0) t += mask;
        if (t - start >= ticks) return true;
        if (GetTickCount64() > deadline) return false;
    }
}

// Scales the reference clock by the ratio of the two count differences; the result has the unit of
// tsc. With 3,000,000 core counts, 2,000,000 reference counts and a tsc of 3000, the clock is
// 4500. A counter that stood still or went backwards gives -1 instead of a division by zero or a
// huge unsigned difference.
float CCPUInfos::ClockFromCounters(uint64_t core0, uint64_t ref0, uint64_t core1, uint64_t ref1, double tsc) {
    if (core1 <= core0 || ref1 <= ref0 || !(tsc > 0)) return -1.0f;
    double mhz = static_cast<double>(core1 - core0) * tsc / static_cast<double>(ref1 - ref0);
    // Written as a negated comparison, as with tsc above, so that NaN fails as well.
    if (!std::isfinite(mhz) || !(mhz > 0)) return -1.0f;
    return static_cast<float>(mhz);
}

// The window is counted in ticks of the ACPI timer. The time-stamp clock is measured first and
// serves as the rate of the reference counter, then both counters are sampled on either side of
// the wait.
float CCPUInfos::MeasureClockFromAPERF(CCPUThread* thread, int windowTicks) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CKMDriver* driver = root->GetDriver();
    auto* timer = static_cast<CACPITimer*>(root->FindACPITimer());
    if (!driver || !timer || !thread) return -1.0f;
    float reference = driver->MeasureClock(static_cast<double>(timer->GetFrequency()), timer->GetPort(), kTimeStampCounter);
    if (!(reference > 0)) return -1.0f;

    uint64_t aperf0, mperf0, aperf1, mperf1;
    // Both samples read the counters in the same order, so the delay between the two reads largely
    // cancels out of the differences.
    if (!ReadCounter(thread, kAperf, &aperf0) || !ReadCounter(thread, kMperf, &mperf0)) return -1.0f;
    if (!WaitTimerTicks(timer, timer->Read(), windowTicks)) return -1.0f;
    if (!ReadCounter(thread, kAperf, &aperf1) || !ReadCounter(thread, kMperf, &mperf1)) return -1.0f;
    return ClockFromCounters(aperf0, mperf0, aperf1, mperf1, reference);
}

// Needs the sensor that AddDigitalThermalSensor makes, because the cast relies on its type. With
// an offset of 100 and a readout of 35 the sensor shows 65.
float CCPUInfos::UpdateDigitalThermalSensor(CCPUThread* thread) {
    constexpr int kThermStatus = 0x19C;
    auto* sensor = thread ? static_cast<CTemperatureSensor*>(thread->coreTemperatureSensor) : nullptr;
    if (!sensor) return -1.0f;
    MSR_Register* r = thread->GetMSR(kThermStatus);
    if (!r) return -1.0f;
    // The readout counts degrees below the offset; bit 31 (reading valid)
    // was tested when the sensor was made.
    const int readout = RegisterField(r->low, 22, 16);
    sensor->raw = readout;
    sensor->SetValue(sensor->offset - static_cast<float>(readout), 1);
    return sensor->GetValue();
}

CSensor* CCPUInfos::AddDigitalThermalSensor(CCPUThread* thread, float tjMax) {
    constexpr int kThermStatus = 0x19C;
    constexpr uint32_t kRoleProcessorCore = 7;
    // A second call returns the sensor already there, so a thread never gets two from here.
    if (!thread || thread->coreTemperatureSensor) return thread ? thread->coreTemperatureSensor : nullptr;
    MSR_Register* r = thread->GetMSR(kThermStatus);
    if (!r || !(r->low & 0x80000000u)) return nullptr;
    auto* s = new CTemperatureSensor(0);
    s->code |= (kRoleProcessorCore << SENSOR_ROLE_SHIFT) & SENSOR_ROLE_MASK;
    // The update subtracts the readout from this offset, so an error in tjMax shifts every
    // temperature by the same amount.
    s->offset = tjMax;
    ZARVOSDK::GetInstance()->AddSensor(s);
    thread->coreTemperatureSensor = s;
    return s;
}

// Returns average power since the previous sample, or -1 when there is none to compare with. For
// example, 65536 counts of 1/65536 joule are 1 joule; over 5,000,000 ticks of a 10 MHz timer, half
// a second, that is 2 watts. The sensor must not be shared between registers, as it holds the
// previous count and time.
float CCPUInfos::SampleEnergyCounter(CPowerSensor* sensor, uint32_t msr, double energyUnit) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CKMDriver* driver = root->GetDriver();
    CTimer* timer = root->FindPerformanceTimer();
    if (!sensor || !driver || !timer || !(energyUnit > 0) || timer->GetFrequency() <= 0) return -1.0f;
    DWORD high, low;
    // A failed read answers all ones: taken as a count it would show a
    // spike of power, and the next good read a false wrap.
    if (!driver->ReadMSR(msr, &high, &low)) return -1.0f;
    int64_t now = timer->Read();
    if (now < 0) return -1.0f;

    double elapsed = -1.0, difference = -1.0;
    double current = static_cast<double>(now);
    // A negative previous time or energy marks a sensor not sampled yet; the first call only
    // stores the starting point.
    if (sensor->previousTime < 0) {
        sensor->previousTime = current;
    } else {
        if (sensor->previousTime > current && timer->counterMask > 0) current += static_cast<double>(timer->counterMask);
        elapsed = current - sensor->previousTime;
        // The raw reading is stored, not the one corrected for a wrap, or the next interval would
        // begin too late.
        sensor->previousTime = static_cast<double>(now);
        sensor->currentTime = static_cast<double>(now);
    }
    double energy = static_cast<double>(low);
    if (sensor->previousEnergy < 0) {
        sensor->previousEnergy = energy;
    } else {
        double value = energy;
        // From 4294967290 to 10 the difference is 16. Two wraps between samples look like one, so
        // sampling must be frequent enough.
        if (sensor->previousEnergy > value) value += 4294967296.0;  // the 32-bit counter wrapped
        difference = value - sensor->previousEnergy;
        sensor->previousEnergy = energy;
        sensor->currentEnergy = energy;
    }
    // A count that did not move gives -1 and leaves the sensor's last value in place.
    if (!(difference > 0) || !(elapsed > 0)) return -1.0f;
    float power = static_cast<float>(difference * (energyUnit * static_cast<double>(timer->GetFrequency())) / elapsed);
    if (power > 0) sensor->SetValue(power, 1);
    return power;
}

void CCPUInfos::ReadMicrocodeRevision(CCPUThread* thread) {
    constexpr int kUpdateSignature = 0x8B;
    if (!thread || !ZARVOSDK::GetInstance()->GetDriver() || thread->family < 6) return;
    // The processor loads the revision into the register's high dword when
    // the identification instruction runs after the register was cleared.
    MSR_Register signature(kUpdateSignature);
    if (!signature.Write(0, 0)) return;
    IdentificationRegisters r;
    // The answer is discarded; the query runs only for its effect on the register, so it must stay
    // between the write and the read and on the same processor.
    QueryIdentificationLeaf(&r, 1);
    if (!signature.Read()) return;
    thread->microcodeRevision = static_cast<int>(signature.high);
}

// ------------------------------------------------------------ cache readers

namespace {

// Leaf 4 and leaf 0x8000001D share one layout.
void WalkDeterministicCaches(CCPUThread* thread, int leaf) {
    // The fields hold their values minus one. Ways 11, partitions 0, line size 63 and sets 63 mean
    // 12 * 1 * 64 * 64 = 49152 bytes, or 48 KB. Type 0 ends the list, and the subleaf limit ends
    // it if no such entry comes.
    for (int subleaf = 0; subleaf < kMaxSubleaves; ++subleaf) {
        IdentificationRegisters r;
        QueryIdentificationSubleaf(&r, leaf, subleaf);
        int type = static_cast<int>(r.eax & 0x1F);
        if (type == 0) break;
        CCacheDescriptor* c = thread->FindOrAddCache(static_cast<int>((r.eax >> 5) & 0x7), type);
        int ways = static_cast<int>((r.ebx >> 22) & 0x3FF) + 1;
        c->sharingCount = static_cast<int>((r.eax >> 14) & 0xFFF) + 1;
        c->lineSize = static_cast<int>(r.ebx & 0xFFF) + 1;
        c->partitions = static_cast<int>((r.ebx >> 12) & 0x3FF) + 1;
        c->sets = static_cast<int>(r.ecx + 1 > 0x7FFFFFFFu ? 0x7FFFFFFFu : r.ecx + 1);
        c->ways = r.eax & 0x200 ? 255 : ways;
        // Even a fully associative cache reports its real way count, and
        // its size follows from that.
        uint64_t bytes = static_cast<uint64_t>(ways) * static_cast<uint64_t>(r.ecx + 1ull) *
                         static_cast<uint64_t>(c->partitions) * static_cast<uint64_t>(c->lineSize);
        c->size = static_cast<int>(bytes / 1024 > 0x7FFFFFFF ? 0x7FFFFFFF : bytes / 1024);
    }
}

}  // namespace

void CCPUInfos::ReadDeterministicCaches(CCPUThread* thread) {
    // Intel processors answer a leaf above their maximum with data of the highest basic leaf,
    // which would be decoded here as caches.
    if (!thread || thread->maxStandardLeaf < 4) return;
    WalkDeterministicCaches(thread, 4);
}

void CCPUInfos::ReadExtendedDeterministicCaches(CCPUThread* thread) {
    if (!thread || thread->maxExtendedLeaf < 0x8000001Du) return;
    WalkDeterministicCaches(thread, static_cast<int>(0x8000001Du));
}

// With keepExisting, a level-1 cache already described keeps all its fields; otherwise size, ways
// and line size are overwritten. The word 0x40020140 gives 64 KB, 2 ways and 64-byte lines.
void CCPUInfos::ReadExtendedL1Caches(CCPUThread* thread, bool keepExisting) {
    if (!thread || thread->maxExtendedLeaf < 0x80000005u) return;
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, 0x80000005);
    struct Word {
        uint32_t value;
        int type;
    };
    // EDX the instruction cache, ECX the data cache; a word without a size
    // byte describes nothing.
    for (Word w : {Word{r.edx, 2}, Word{r.ecx, 1}}) {
        if (w.value <= 0xFFFFFF || (keepExisting && thread->FindCache(1, w.type))) continue;
        CCacheDescriptor* c = thread->FindOrAddCache(1, w.type);
        c->size = static_cast<int>(w.value >> 24);
        int ways = static_cast<int>((w.value >> 16) & 0xFF);
        c->ways = ways;  // 0xFF is fully associative, shown as 255
        c->lineSize = static_cast<int>(w.value & 0xFF);
    }
}

// The caller supplies the table that turns the 4-bit associativity code into ways. ECX 0x02006140
// gives 512 KB, code 6 and 64-byte lines. A code without a row leaves ways as it was, and the last
// of several matching rows wins.
CCacheDescriptor* CCPUInfos::ReadExtendedL2Cache(CCPUThread* thread, const L2WaysRow* ways, int count) {
    if (!thread || thread->maxExtendedLeaf < 0x80000006u) return nullptr;
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, 0x80000006);
    int size = static_cast<int>(r.ecx >> 16);
    if (size == 0) return nullptr;
    CCacheDescriptor* c = thread->FindOrAddCache(2, 3);
    c->size = size;
    c->lineSize = static_cast<int>(r.ecx & 0xFF);
    int code = static_cast<int>((r.ecx >> 12) & 0xF);
    for (int i = 0; i < count; ++i)
        if (ways[i].code == code) c->ways = ways[i].ways;
    return c;
}

// ------------------------------------------------------------ shared vendor steps

void CCPUInfos::ReadBrandString(char (&out)[49]) {
    // Three leaves of 16 bytes fill 48 characters, low byte of each register first. The caller
    // must know that the processor has leaves up to 0x80000004, since nothing here tests it.
    for (int i = 0; i < 3; ++i) {
        IdentificationRegisters r;
        QueryIdentificationLeaf(&r, static_cast<int>(0x80000002u + static_cast<uint32_t>(i)));
        const uint32_t words[4] = {r.eax, r.ebx, r.ecx, r.edx};
        for (int w = 0; w < 4; ++w)
            for (int b = 0; b < 4; ++b) out[i * 16 + w * 4 + b] = static_cast<char>(words[w] >> (8 * b));
    }
    out[48] = 0;
}

void CCPUInfos::InstallFamily(CCPUThread* thread, CCPUInfos* (*create)()) {
    CCPUInfos* family = create ? create() : nullptr;
    // The thread takes ownership only when it accepts the object; a refused one is deleted here.
    if (family && !thread->InstallFamilyInfos(family)) delete family;
}

void CCPUInfos::DumpLeafRange(CDiagnosticWriter* writer, uint32_t base, uint32_t highest) {
    if (!writer || highest < base) return;
    // Caps the dump at kMaxSubleaves leaves, so a nonsensical maximum cannot make it run on. The
    // subtraction cannot wrap, because highest is at least base here.
    const uint32_t last = highest - base < static_cast<uint32_t>(kMaxSubleaves) ? highest : base + kMaxSubleaves - 1;
    for (uint32_t leaf = base; leaf <= last; ++leaf) {
        IdentificationRegisters r;
        QueryIdentificationLeaf(&r, static_cast<int>(leaf));
        char label[16];
        FormatString(label, sizeof label, "\t0x%08X", leaf);
        writer->Line(label, "\t\t", "0x%08X\t0x%08X\t0x%08X\t0x%08X", r.eax, r.ebx, r.ecx, r.edx);
    }
}
