// The simulated machine's processors, from an identification-instruction dump
// in the text layout of the public dump collections:
//   ------[ CPUID Registers / Logical CPU #N ]------   (or "Logical CPU #N",
//   "CPUID Registers (CPU #N):", "CPU#NNN AffMask: ...")
//   CPUID 00000004: 1C004121-01C0003F-0000003F-00000000 [SL 00]
//   MSR 000000CE: 0000-0000-0000-0000
// Each header starts the next logical processor (in file order); lines before
// any header belong to processor 0. A leaf listed with "[SL nn]" tags answers
// only those subleaves (zeros for the others); a leaf repeated without tags
// takes its subleaves from the order of the lines; a single untagged line
// answers every subleaf, as the instruction ignores ECX for such leaves. A
// line of 80 dashes ends the dump (the expected values that follow it in one
// collection are not registers). MSR lines under "MSR Registers / Logical CPU
// #N" belong to that processor, under a plain "MSR Registers" to all;
// "< FAILED >" marks a register whose read faults.
//
// The collection's native single-processor form is read too:
//   basic_cpuid[n]=eax ebx ecx edx, ext_cpuid[n]=... (leaf 0x80000000 + n),
//   intel_fn4[n], intel_fn11[n], intel_fn12h[n], intel_fn14h[n],
//   amd_fn8000001dh[n] (subleaf n of leaves 4, 0xB, 0x12, 0x14, 0x8000001D),
// optionally in "____ Logical CPU #N ____" sections. Its basic and extended
// arrays have a fixed length padded with zeros, so only entries up to the
// maximum leaf count; leaves that have subleaves answer only subleaf 0 there.
//
// Leaves the dump does not list: inside a range (up to the maximum that the
// range's first leaf reports) they answer zeros; beyond the maximum the
// vendor's rule applies: processors with the "GenuineIntel" vendor answer the
// highest basic leaf, all others zeros.
//
// machine.json keys read here (all optional), in the "cpu" object:
//   "cpuid"              dump file in the profile directory (default "cpuid.txt")
//   "logical_processors" count; a dump with fewer processors is cloned from
//                        its first processor with the APIC id patched
//   "apic_ids"           [ids] APIC id of every processor (default: the
//                        dump's own, i for clones); patched into leaf 1 EBX
//                        31:24, leaves 0xB/0x1F EDX and leaf 0x8000001E
//   "tsc_mhz"            time-stamp counter rate (default 1000)
//   "apic_timer_mhz"     the clock the local APIC timer counts at (the bus
//                        clock of most parts; no dump says it); without it
//                        the timer's registers are not there
//   "core_mhz"           actual core clock: APERF rate (default tsc_mhz)
//   "mperf_mhz"          MPERF rate (default tsc_mhz)
//   "xcr0"               value of extended control register 0 (default: the
//                        features leaf 0xD subleaf 0 reports, with OSXSAVE)
//   "pal", "ia64_id"     firmware procedures and identification registers of
//                        an Itanium (sim/cpu_legacy.h)
//   "msr"                {"0x1A0": value, ...} for every processor; a value
//                        may also be a register behaviour (sim/cpu_legacy.h)
//   "msr_per_cpu"        [{...}, ...] per processor, over "msr"
//   "counters"           {"0x30A": "core" | "tsc" | "mperf", ...} further MSRs
//                        that count with the clock
//   "energy_watts"       {"0x611": watts, ...} the RAPL energy counters count
//                        at these watts, wrapping at 32 bits; read-only: 0x611,
//                        0x639, 0x641 and 0x619 in the units of MSR 0x606
//                        (2^-n J; 2^n uJ on the Silvermont-class Atoms),
//                        0xC001029A and 0xC001029B in those of 0xC0010299
//   "mailbox"            {"0x10": "0x50", "0x1C": "failed", ...} replies of
//                        the overclocking mailbox (MSR 0x150) by command word,
//                        over the dump's "OC MailBox" lines ("C cc / P1 pp /
//                        P2 00: DDDDDDDD"); a command without a reply never
//                        completes (GenuineIntel processors, or with this key)
// GenuineIntel processors also count core clocks in 0x30A and reference
// clocks in 0x30B, and limit leaf 0 while bit 22 of 0x1A0 is set
// (LeafLimit, sim/cpu_legacy.h).
// Values are numbers or strings ("0x..." hex or decimal). Counters advance
// with the machine's virtual clock: TSC, MPERF (0xE7, 0xC00000E7) and APERF
// (0xE8, 0xC00000E8) by default; a write sets the counter's current value.
//
// Processors of family 6 and later that report a local APIC answer
// IA32_APIC_BASE (0x1B) as after reset when neither the dump nor "msr" gives
// it: enabled at 0xFEE00000, the first processor the bootstrap one. With
// "apic_timer_mhz" each has its APIC timer (timer vector 0x320, initial
// count 0x380, current count 0x390, divide configuration 0x3E0), counting
// down on the machine's clock, one-shot or periodic as the timer vector
// says: in the 4 KiB page at the APIC base while the APIC is enabled in
// xAPIC mode, as MSRs 0x832, 0x838, 0x839 and 0x83E in x2APIC mode.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/machine/sim/cpu.h"
#include "platform/machine/sim/cpu_legacy.h"
#include "platform/machine/sim/sim.h"

namespace machine::sim {
namespace {

using json = sim::Json;

struct Leaf {
    bool subleafed = false;       // answers only the listed subleaves
    int untagged = 0;             // lines without a tag seen so far
    std::map<uint32_t, CpuidRegs> subs;
};

struct CpuBlock {
    std::map<uint32_t, Leaf> leaves;
    std::map<uint32_t, std::map<uint32_t, CpuidRegs>> native;  // native form: array base -> index -> regs
    std::map<uint32_t, uint64_t> msr;
    std::map<uint32_t, bool> msrFailed;
    std::map<uint32_t, std::deque<uint64_t>> queuedReads;  // values the next reads take, in order
};

// The energy counters a profile can run, and the register whose bits 12:8
// give their unit (2^-n J; 2^-16 J when the profile has no such register;
// see CountsMicrojoules for the Atoms that count otherwise).
struct EnergyCounterRow {
    uint32_t counter;
    uint32_t unitRegister;
};
constexpr EnergyCounterRow kEnergyCounters[] = {
    // counter    unit register
    {0x611,       0x606},       // package
    {0x639,       0x606},       // cores
    {0x641,       0x606},       // graphics
    {0x619,       0x606},       // memory
    {0xC001029A,  0xC0010299},  // cores, per core
    {0xC001029B,  0xC0010299},  // package
};

// The Silvermont and Airmont Atoms count their energy in 2^n microjoules
// (bits 12:8 of MSR 0x606 give n) instead of 2^-n joules: the family 6
// models of those cores.
constexpr uint32_t kMicrojouleEnergyModels[] = {0x37, 0x4A, 0x4C, 0x4D, 0x5A, 0x5D};

bool CountsMicrojoules(uint32_t signature) {
    const uint32_t family = (signature >> 8) & 0xF;
    const uint32_t model = ((signature >> 12) & 0xF0) | ((signature >> 4) & 0xF);
    if (family != 6) return false;
    for (uint32_t m : kMicrojouleEnergyModels)
        if (m == model) return true;
    return false;
}

uint32_t EnergyUnitRegister(uint32_t counter) {
    for (const EnergyCounterRow& row : kEnergyCounters)
        if (row.counter == counter) return row.unitRegister;
    return 0;
}

struct MsrSet {
    std::map<uint32_t, uint64_t> values;
    std::map<uint32_t, bool> failed;
};

// One reply of the overclocking mailbox: the data, or a nonzero status.
struct MailboxReply {
    bool failed = false;
    uint32_t data = 0;
};

struct Dump {
    std::vector<CpuBlock> cpus;
    std::map<uint32_t, MailboxReply> mailbox;  // by command word, run bit set
    std::vector<MsrSet> msrPerCpu;  // MSR sections in order, one per processor
    std::map<uint32_t, uint64_t> sharedMsr;
    std::map<uint32_t, bool> sharedMsrFailed;
};

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Native arrays and the leaf their index counts from; subleaf arrays use
// the index as subleaf.
struct NativeArray {
    const char* name;
    uint32_t leaf;
    bool subleaves;
};
constexpr NativeArray kNativeArrays[] = {
    // name               leaf         index is
    {"basic_cpuid",       0x00000000,  false},
    {"ext_cpuid",         0x80000000,  false},
    {"intel_fn4",         0x00000004,  true},
    {"intel_fn11",        0x0000000B,  true},
    {"intel_fn12h",       0x00000012,  true},
    {"intel_fn14h",       0x00000014,  true},
    {"amd_fn8000001dh",   0x8000001D,  true},
};

// Leaves whose answer depends on the subleaf.
bool HasSubleaves(uint32_t leaf) {
    static const uint32_t kLeaves[] = {0x4, 0x7, 0xB, 0xD, 0xF, 0x10, 0x12, 0x14, 0x17, 0x18, 0x1A, 0x1B,
                                       0x1D, 0x1E, 0x1F, 0x20, 0x23, 0x24, 0x8000001D, 0x80000020,
                                       0x80000026};
    for (uint32_t l : kLeaves)
        if (l == leaf) return true;
    return false;
}

// "basic_cpuid[3]=00000000 00000000 00000000 00000000"
bool ParseNativeLine(const std::string& line, const NativeArray** array, uint32_t* index, CpuidRegs* r) {
    size_t open = line.find('[');
    if (open == std::string::npos) return false;
    std::string name = line.substr(0, open);
    for (const NativeArray& a : kNativeArrays) {
        if (name != a.name) continue;
        unsigned i, e, b, c, d;
        if (std::sscanf(line.c_str() + open, "[%u]=%8x %8x %8x %8x", &i, &e, &b, &c, &d) != 5) return false;
        *array = &a;
        *index = i;
        *r = CpuidRegs{e, b, c, d};
        return true;
    }
    return false;
}

void ConvertNative(CpuBlock& block) {
    auto arrayOf = [&](uint32_t leaf, bool subleaves) -> const std::map<uint32_t, CpuidRegs>* {
        for (const NativeArray& a : kNativeArrays)
            if (a.leaf == leaf && a.subleaves == subleaves) {
                auto it = block.native.find(static_cast<uint32_t>(&a - kNativeArrays));
                return it != block.native.end() ? &it->second : nullptr;
            }
        return nullptr;
    };
    for (uint32_t base : {0x00000000u, 0x80000000u}) {
        const auto* entries = arrayOf(base, false);
        if (!entries || !entries->count(0)) continue;
        uint32_t max = entries->at(0).eax;
        for (const auto& [n, regs] : *entries) {
            uint32_t leaf = base + n;
            if (leaf > max || block.leaves.count(leaf)) continue;
            Leaf& l = block.leaves[leaf];
            const auto* subs = arrayOf(leaf, true);
            if (subs) {
                l.subleafed = true;
                l.subs = *subs;
            } else {
                l.subleafed = HasSubleaves(leaf);
                l.subs[0] = regs;
            }
        }
    }
    block.native.clear();
}

bool IsDumpEnd(const std::string& line) {
    std::string t = line;
    while (!t.empty() && (t.back() == '\r' || t.back() == ' ')) t.pop_back();
    return t.size() == 80 && t.find_first_not_of('-') == std::string::npos;
}

// "CPUID 00000004: 1C004121-01C0003F-0000003F-00000000 [SL 00]", also
// without the colon and with tabs.
bool ParseCpuidLine(const std::string& line, uint32_t* leaf, CpuidRegs* r, bool* tagged, uint32_t* sub) {
    const char* p = line.c_str() + 5;
    char* end = nullptr;
    unsigned long l = std::strtoul(p, &end, 16);
    if (end == p) return false;
    p = end;
    if (*p == ':') ++p;
    unsigned a, b, c, d;
    int used = 0;
    if (std::sscanf(p, " %8x-%8x-%8x-%8x%n", &a, &b, &c, &d, &used) != 4) return false;
    *leaf = static_cast<uint32_t>(l);
    *r = CpuidRegs{a, b, c, d};
    *tagged = false;
    const char* tag = std::strstr(p + used, "[SL ");
    if (tag) {
        unsigned s;
        if (std::sscanf(tag + 4, "%x", &s) == 1) {
            *tagged = true;
            *sub = s;
        }
    }
    return true;
}

// "MSR 0000019A: 0000-0000-0000-0002" (high word first) or "< FAILED >".
bool ParseMsrLine(const std::string& line, uint32_t* index, uint64_t* value, bool* failed) {
    unsigned i;
    int used = 0;
    if (std::sscanf(line.c_str(), "MSR %8x:%n", &i, &used) != 1 || used == 0) return false;
    *index = i;
    const char* p = line.c_str() + used;
    if (std::strstr(p, "FAILED")) {
        *failed = true;
        return true;
    }
    unsigned w[4];
    if (std::sscanf(p, " %4x-%4x-%4x-%4x", &w[0], &w[1], &w[2], &w[3]) != 4) return false;
    *failed = false;
    *value = (static_cast<uint64_t>(w[0]) << 48) | (static_cast<uint64_t>(w[1]) << 32) |
             (static_cast<uint64_t>(w[2]) << 16) | w[3];
    return true;
}

Dump ParseDump(std::istream& in) {
    Dump dump;
    enum class Section { None, Cpuid, Msr, SharedMsr, Mailbox } section = Section::None;
    int current = -1;     // block of the current CPUID section
    int msrCurrent = -1;  // block of the current MSR section
    int msrSections = 0;
    std::string line;
    auto newBlock = [&] {
        dump.cpus.emplace_back();
        return static_cast<int>(dump.cpus.size()) - 1;
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (IsDumpEnd(line)) break;
        if (StartsWith(line, "____") && line.find("Logical CPU") != std::string::npos) {
            section = Section::Cpuid;
            current = newBlock();
            continue;
        }
        if (StartsWith(line, "------[") || StartsWith(line, "CPUID Registers (CPU") || StartsWith(line, "CPU#")) {
            bool msrHeader = line.find("MSR Registers") != std::string::npos;
            bool cpuHeader = line.find("Logical CPU") != std::string::npos || StartsWith(line, "CPUID Registers (CPU") ||
                             StartsWith(line, "CPU#");
            if (msrHeader && cpuHeader) {
                section = Section::Msr;
                msrCurrent = msrSections++;
            } else if (msrHeader) {
                section = Section::SharedMsr;
            } else if (cpuHeader) {
                section = Section::Cpuid;
                current = newBlock();
            } else if (line.find("OC MailBox") != std::string::npos) {
                section = Section::Mailbox;
            } else {
                section = Section::None;
            }
            continue;
        }
        if (StartsWith(line, "CPUID ")) {
            uint32_t leaf, sub = 0;
            CpuidRegs r;
            bool tagged;
            if (!ParseCpuidLine(line, &leaf, &r, &tagged, &sub)) continue;
            if (section != Section::Cpuid) {
                // Registers before any header: a single-processor dump.
                if (!dump.cpus.empty() && section != Section::None) continue;
                if (dump.cpus.empty()) current = newBlock();
                section = Section::Cpuid;
            }
            Leaf& l = dump.cpus[static_cast<size_t>(current)].leaves[leaf];
            if (tagged) {
                l.subleafed = true;
                l.subs[sub] = r;
            } else {
                if (l.untagged > 0) l.subleafed = true;
                l.subs[static_cast<uint32_t>(l.untagged++)] = r;
            }
            continue;
        }
        {
            const NativeArray* array;
            uint32_t index;
            CpuidRegs r;
            if (ParseNativeLine(line, &array, &index, &r)) {
                if (section != Section::Cpuid) {
                    if (dump.cpus.empty()) current = newBlock();
                    section = Section::Cpuid;
                }
                dump.cpus[static_cast<size_t>(current)].native[static_cast<uint32_t>(array - kNativeArrays)][index] = r;
                continue;
            }
        }
        if (section == Section::Mailbox) {
            // "C 10 / P1 02 / P2 00: 0CC00050" or "...: < FAILED >"; only the
            // second parameter 0 is a command word of the one-parameter form.
            unsigned command, p1, p2, data;
            int used = 0;
            if (std::sscanf(line.c_str(), "C %2x / P1 %2x / P2 %2x:%n", &command, &p1, &p2, &used) == 3 && used > 0 &&
                p2 == 0) {
                MailboxReply reply;
                const char* rest = line.c_str() + used;
                if (std::strstr(rest, "FAILED")) reply.failed = true;
                else if (std::sscanf(rest, " %8x", &data) == 1) reply.data = data;
                else continue;
                dump.mailbox[0x80000000u | (p1 & 0xFF) << 8 | (command & 0xFF)] = reply;
            }
            continue;
        }
        if (StartsWith(line, "MSR ")) {
            uint32_t index;
            uint64_t value = 0;
            bool failed = false;
            if (!ParseMsrLine(line, &index, &value, &failed)) continue;
            if (section == Section::Msr && msrCurrent >= 0) {
                if (static_cast<int>(dump.msrPerCpu.size()) <= msrCurrent)
                    dump.msrPerCpu.resize(static_cast<size_t>(msrCurrent) + 1);
                MsrSet& m = dump.msrPerCpu[static_cast<size_t>(msrCurrent)];
                if (failed) m.failed[index] = true; else m.values[index] = value;
            } else {
                if (failed) dump.sharedMsrFailed[index] = true; else dump.sharedMsr[index] = value;
            }
        }
    }
    for (CpuBlock& b : dump.cpus) ConvertNative(b);
    for (size_t i = 0; i < dump.msrPerCpu.size() && i < dump.cpus.size(); ++i) {
        dump.cpus[i].msr = dump.msrPerCpu[i].values;
        dump.cpus[i].msrFailed = dump.msrPerCpu[i].failed;
    }
    return dump;
}

uint64_t JsonNumber(const json& v, const std::string& key, uint64_t max = UINT64_MAX) {
    return ProfileNumber(v, "cpu." + key, max);
}

// A clock rate in MHz: above 0, below a million (a terahertz).
double JsonMhz(const json& j, const char* key, double fallback) {
    if (!j.contains(key)) return fallback;
    return ProfileReal(j[key], std::string("cpu.") + key, 0.0, 1e6);
}

enum class Rate { Tsc, Core, Mperf };

class SimCpu : public SimCpuFacility {
public:
    SimCpu(Dump dump, const json& cfg, Clock& clock) : clock_(clock), legacy_(cfg), pal_(cfg) {
        if (dump.cpus.empty()) dump.cpus.emplace_back();
        int count = static_cast<int>(dump.cpus.size());
        if (cfg.contains("logical_processors")) {
            const auto n = JsonNumber(cfg["logical_processors"], "logical_processors", 4096);
            if (n < 1) throw std::runtime_error("machine.json: cpu.logical_processors must be from 1 to 4096");
            count = static_cast<int>(n);
        }
        const size_t dumped = dump.cpus.size();
        for (int i = 0; i < count; ++i) {
            bool clone = static_cast<size_t>(i) >= dumped;
            cpus_.push_back(clone ? dump.cpus[0] : dump.cpus[static_cast<size_t>(i)]);
            if (clone) PatchApicId(cpus_.back(), static_cast<uint32_t>(i));
        }
        if (cfg.contains("apic_ids")) {
            const json& ids = cfg["apic_ids"];
            for (size_t i = 0; i < ids.size() && i < cpus_.size(); ++i)
                PatchApicId(cpus_[i], static_cast<uint32_t>(JsonNumber(ids[i], "apic_ids", UINT32_MAX)));
        }
        behaviours_.resize(cpus_.size());
        for (CpuBlock& b : cpus_) {
            for (auto& [k, v] : dump.sharedMsr) b.msr.emplace(k, v);
            for (auto& [k, v] : dump.sharedMsrFailed) b.msrFailed.emplace(k, v);
        }
        if (cfg.contains("msr"))
            for (size_t i = 0; i < cpus_.size(); ++i) ApplyMsr(i, cfg["msr"], "msr");
        if (cfg.contains("msr_per_cpu")) {
            const json& per = cfg["msr_per_cpu"];
            for (size_t i = 0; i < per.size() && i < cpus_.size(); ++i)
                ApplyMsr(i, per[i], "msr_per_cpu[" + std::to_string(i) + "]");
        }
        tscHz_ = JsonMhz(cfg, "tsc_mhz", 1000.0) * 1e6;
        coreHz_ = JsonMhz(cfg, "core_mhz", tscHz_ / 1e6) * 1e6;
        mperfHz_ = JsonMhz(cfg, "mperf_mhz", tscHz_ / 1e6) * 1e6;
        counters_ = {{0x10, Rate::Tsc}, {0xE7, Rate::Mperf}, {0xE8, Rate::Core},
                     {0xC00000E7, Rate::Mperf}, {0xC00000E8, Rate::Core}};
        if (cfg.contains("counters")) {
            for (auto& [k, v] : Entries(cfg["counters"])) {
                const std::string& rate = ProfileText(v, "cpu.counters." + k);
                Rate r = rate == "core" ? Rate::Core : rate == "mperf" ? Rate::Mperf : Rate::Tsc;
                if (rate != "core" && rate != "mperf" && rate != "tsc")
                    throw std::runtime_error("cpu.counters: unknown rate " + rate);
                counters_[static_cast<uint32_t>(JsonNumber(json(k), "counters", UINT32_MAX))] = r;
            }
        }
        const bool intel = IsIntel(cpus_[0]);
        if (intel) {
            // The fixed counters: core clocks and reference (time-stamp rate) clocks.
            counters_.emplace(0x30A, Rate::Core);
            counters_.emplace(0x30B, Rate::Tsc);
            mailbox_ = dump.mailbox;
            hasMailbox_ = true;
        }
        if (cfg.contains("mailbox")) {
            for (auto& [k, v] : Entries(cfg["mailbox"])) {
                uint32_t command = static_cast<uint32_t>(JsonNumber(json(k), "mailbox", UINT32_MAX)) | 0x80000000u;
                MailboxReply reply;
                if (v == "failed") reply.failed = true;
                else reply.data = static_cast<uint32_t>(JsonNumber(v, "mailbox." + k, UINT32_MAX));
                mailbox_[command] = reply;
            }
            hasMailbox_ = true;
        }
        if (cfg.contains("energy_watts")) {
            for (auto& [k, v] : Entries(cfg["energy_watts"])) {
                uint32_t index = static_cast<uint32_t>(JsonNumber(json(k), "energy_watts", UINT32_MAX));
                if (!EnergyUnitRegister(index))
                    throw std::runtime_error("cpu.energy_watts: " + k + " is no energy counter");
                energyWatts_[index] = ProfileReal(v, "cpu.energy_watts." + k, 0.0, 1e6, true);
            }
        }
        if (cfg.contains("apic_timer_mhz")) apicTimerHz_ = JsonMhz(cfg, "apic_timer_mhz", 0.0) * 1e6;
        for (size_t i = 0; i < cpus_.size(); ++i) {
            CpuBlock& b = cpus_[i];
            if (HasLocalApic(b) && !b.msr.count(kApicBase) && !b.msrFailed.count(kApicBase))
                b.msr[kApicBase] = kApicBaseAfterReset | (i == 0 ? kApicBootstrap : 0);
        }
        apicTimers_.resize(cpus_.size());
        hasXcr0_ = cfg.contains("xcr0");
        if (hasXcr0_) xcr0_ = JsonNumber(cfg["xcr0"], "xcr0");
        offsets_.assign(cpus_.size(), {});
    }

    int LogicalCount() const override { return static_cast<int>(cpus_.size()); }
    uint64_t IdentificationCount() const override {
        std::lock_guard<std::mutex> guard(lock_);
        return identifications_;
    }

    bool Cpuid(int cpu, uint32_t leaf, uint32_t subleaf, CpuidRegs* out) override {
        if (!Valid(cpu) || !out || !legacy_.HasCpuid()) return false;
        std::lock_guard<std::mutex> guard(lock_);  // the leaf limit is a register the program writes
        ++identifications_;
        *out = LimitedAnswer(cpus_[static_cast<size_t>(cpu)], leaf, subleaf);
        behaviours_[static_cast<size_t>(cpu)].AfterCpuid(leaf, &cpus_[static_cast<size_t>(cpu)].msr);
        return true;
    }

    bool HasCpuid(int cpu) override { return Valid(cpu) && legacy_.HasCpuid(); }
    uint32_t WriteReadFlags(int, uint32_t value) override { return legacy_.WriteReadFlags(value); }
    void FpuInitAndStore(int, uint16_t* status, uint16_t* control) override {
        legacy_.FpuInitAndStore(status, control);
    }
    uint16_t MachineStatusWord(int) override { return legacy_.MachineStatusWord(); }
    uint32_t DivideFlags(int cpu, uint32_t flagsBefore, uint32_t dividend, uint32_t divisor, int bytes) override {
        if (legacy_.KeepsFlagsOnDivide()) return flagsBefore | 0x2;
        return CpuFacility::DivideFlags(cpu, flagsBefore, dividend, divisor, bytes);
    }
    bool CallPal(int cpu, const uint64_t arguments[4], uint64_t results[4]) override {
        return Valid(cpu) && pal_.Call(arguments, results);
    }
    bool ReadIa64Identification(int cpu, uint64_t registers[5]) override {
        return Valid(cpu) && pal_.Identification(registers);
    }
    UserMsr ReadMsrUserMode(int cpu, uint32_t index, uint64_t* value) override {
        UserMsr u = legacy_.UserMsrOf(index);
        if (u == UserMsr::Runs && !ReadMsr(cpu, index, value)) *value = 0;
        return u;
    }

    bool ReadTsc(int cpu, uint64_t* out) override { return ReadMsr(cpu, 0x10, out); }
    int ProbeBusWidth(int cpu) override { return Valid(cpu) ? legacy_.BusWidth() : -1; }
    int ProbeCacheSize(int cpu) override { return Valid(cpu) ? legacy_.CacheSize() : -1; }
    double AamCycles(int) override { return legacy_.AamCycles(); }

    bool Xgetbv(int cpu, uint32_t index, uint64_t* out) override {
        if (!Valid(cpu) || !out) return false;
        const CpuBlock& b = cpus_[static_cast<size_t>(cpu)];
        CpuidRegs l1 = Answer(b, 1, 0);
        if (!(l1.ecx & (1u << 27))) return false;  // no OSXSAVE: the instruction faults
        if (index != 0) return false;
        if (hasXcr0_) {
            *out = xcr0_;
        } else {
            CpuidRegs d = Answer(b, 0xD, 0);
            *out = (static_cast<uint64_t>(d.edx) << 32) | d.eax;
        }
        return true;
    }

    bool ReadMsr(int cpu, uint32_t index, uint64_t* out) override {
        if (!Valid(cpu) || !out) return false;
        std::lock_guard<std::mutex> guard(lock_);
        CpuBlock& b = cpus_[static_cast<size_t>(cpu)];
        if (IsX2ApicTimerRegister(b, index)) {
            uint32_t v = 0;
            if (!ReadApicTimer(static_cast<size_t>(cpu), X2ApicOffset(index), &v)) return false;
            *out = v;
            return true;
        }
        auto c = counters_.find(index);
        auto queued = b.queuedReads.find(index);
        if (queued != b.queuedReads.end() && !queued->second.empty()) {
            *out = queued->second.front();
            queued->second.pop_front();
            if (c == counters_.end()) b.msr[index] = *out;
            return true;
        }
        if (c != counters_.end()) {
            *out = CounterNow(c->second) + offsets_[static_cast<size_t>(cpu)][index];
            return true;
        }
        if (!behaviours_[static_cast<size_t>(cpu)].Read(index)) return false;
        auto v = b.msr.find(index);
        if (v != b.msr.end()) {
            *out = v->second;
            auto e = energyWatts_.find(index);
            if (e != energyWatts_.end()) *out = EnergyNow(b, index, v->second, e->second);
            return true;
        }
        return false;  // not implemented on this processor: the read faults
    }

    void SetLogging(bool on) override {
        std::lock_guard<std::mutex> guard(lock_);
        logging_ = on;
        log_.clear();
    }

    std::vector<MsrWrite> TakeLog() override {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<MsrWrite> out;
        out.swap(log_);
        return out;
    }

    void SetMsr(int cpu, uint32_t index, uint64_t value) override {
        std::lock_guard<std::mutex> guard(lock_);
        for (size_t i = 0; i < cpus_.size(); ++i) {
            if (cpu != -1 && static_cast<size_t>(cpu) != i) continue;
            if (counters_.count(index)) {
                offsets_[i][index] = value - CounterNow(counters_[index]);
            } else {
                cpus_[i].msr[index] = value;
                cpus_[i].msrFailed.erase(index);
                behaviours_[i].Forget(index);
            }
        }
    }

    void QueueMsrReads(int cpu, uint32_t index, const std::vector<uint64_t>& values) override {
        std::lock_guard<std::mutex> guard(lock_);
        for (size_t i = 0; i < cpus_.size(); ++i) {
            if (cpu != -1 && static_cast<size_t>(cpu) != i) continue;
            cpus_[i].msrFailed.erase(index);
            std::deque<uint64_t>& queue = cpus_[i].queuedReads[index];
            queue.insert(queue.end(), values.begin(), values.end());
        }
    }

    bool WriteMsr(int cpu, uint32_t index, uint64_t value) override {
        if (!Valid(cpu)) return false;
        std::lock_guard<std::mutex> guard(lock_);
        if (logging_) log_.push_back({cpu, index, value});
        if (IsX2ApicTimerRegister(cpus_[static_cast<size_t>(cpu)], index))
            return value >> 32 == 0 && WriteApicTimer(static_cast<size_t>(cpu), X2ApicOffset(index), uint32_t(value));
        auto c = counters_.find(index);
        if (c != counters_.end()) {
            offsets_[static_cast<size_t>(cpu)][index] = value - CounterNow(c->second);
            return true;
        }
        CpuBlock& b = cpus_[static_cast<size_t>(cpu)];
        if (b.msrFailed.count(index)) return false;
        if (energyWatts_.count(index)) return false;  // the energy counters are read-only
        if (index == kMailbox && hasMailbox_) {
            b.msr[index] = MailboxAnswer(value);
            return true;
        }
        return behaviours_[static_cast<size_t>(cpu)].Write(index, value, &b.msr[index]);
    }

    bool ReadApicPage(int cpu, uint64_t address, uint32_t* value) override {
        if (!Valid(cpu) || !value) return false;
        std::lock_guard<std::mutex> guard(lock_);
        uint32_t offset = 0;
        return XApicOffset(cpus_[static_cast<size_t>(cpu)], address, &offset) &&
               ReadApicTimer(static_cast<size_t>(cpu), offset, value);
    }

    bool WriteApicPage(int cpu, uint64_t address, uint32_t value) override {
        if (!Valid(cpu)) return false;
        std::lock_guard<std::mutex> guard(lock_);
        uint32_t offset = 0;
        return XApicOffset(cpus_[static_cast<size_t>(cpu)], address, &offset) &&
               WriteApicTimer(static_cast<size_t>(cpu), offset, value);
    }

    // The answer under the leaf limit of a GenuineIntel processor's
    // IA32_MISC_ENABLE.
    static CpuidRegs LimitedAnswer(const CpuBlock& b, uint32_t leaf, uint32_t subleaf) {
        if (!IsIntel(b) || !LeafLimit::Active(b.msr)) return Answer(b, leaf, subleaf);
        CpuidRegs r = Answer(b, LeafLimit::Answering(leaf), subleaf);
        if (leaf == 0) r.eax = LeafLimit::MaxLeaf(r.eax);
        return r;
    }

    // The answer of one processor's dump, with the vendor's rule for leaves
    // beyond the maximum.
    static CpuidRegs Answer(const CpuBlock& b, uint32_t leaf, uint32_t subleaf) {
        CpuidRegs r;
        if (Lookup(b, leaf, subleaf, &r)) return r;
        const uint32_t base = leaf & 0xFFFF0000u;
        CpuidRegs head;
        bool inRange = Lookup(b, base, 0, &head) && head.eax >= base && head.eax - base <= 0xFFFF && leaf <= head.eax;
        if (inRange) return CpuidRegs{};
        CpuidRegs zero;
        if (!Lookup(b, 0, 0, &zero)) return CpuidRegs{};
        bool intel = zero.ebx == 0x756E6547 && zero.edx == 0x49656E69 && zero.ecx == 0x6C65746E;
        if (!intel) return CpuidRegs{};
        CpuidRegs top;
        return Lookup(b, zero.eax, subleaf, &top) ? top : CpuidRegs{};
    }

private:
    static bool Lookup(const CpuBlock& b, uint32_t leaf, uint32_t subleaf, CpuidRegs* out) {
        auto l = b.leaves.find(leaf);
        if (l == b.leaves.end()) return false;
        const Leaf& e = l->second;
        if (!e.subleafed) {
            *out = e.subs.begin()->second;
            return true;
        }
        auto s = e.subs.find(subleaf);
        *out = s != e.subs.end() ? s->second : CpuidRegs{};
        return true;
    }

    static void PatchApicId(CpuBlock& b, uint32_t apic) {
        auto each = [&](uint32_t leaf, auto fn) {
            auto l = b.leaves.find(leaf);
            if (l == b.leaves.end()) return;
            for (auto& [sub, r] : l->second.subs) fn(r);
        };
        each(0x1, [&](CpuidRegs& r) { r.ebx = (r.ebx & 0x00FFFFFFu) | ((apic & 0xFF) << 24); });
        each(0xB, [&](CpuidRegs& r) { r.edx = apic; });
        each(0x1F, [&](CpuidRegs& r) { r.edx = apic; });
        each(0x8000001E, [&](CpuidRegs& r) {
            // Extended APIC id; the core (compute-unit) id drops the thread bits.
            uint32_t threads = ((r.ebx >> 8) & 0xFF) + 1;
            uint32_t shift = 0;
            while ((1u << shift) < threads) ++shift;
            r.eax = apic;
            r.ebx = (r.ebx & ~0xFFu) | ((apic >> shift) & 0xFF);
        });
    }

    void ApplyMsr(size_t cpu, const json& values, const std::string& where) {
        CpuBlock& b = cpus_[cpu];
        for (auto& [k, v] : Entries(values)) {
            uint32_t index = static_cast<uint32_t>(JsonNumber(json(k), where, UINT32_MAX));
            uint64_t value = 0;
            if (behaviours_[cpu].Take(index, v, "cpu." + where + "." + k, &value)) {
                b.msr[index] = value;
            } else {
                b.msr[index] = JsonNumber(v, where + "." + k);
                behaviours_[cpu].Forget(index);
            }
            b.msrFailed.erase(index);
        }
    }

    static bool IsIntel(const CpuBlock& b) {
        CpuidRegs zero;
        return Lookup(b, 0, 0, &zero) && zero.ebx == 0x756E6547 && zero.edx == 0x49656E69 && zero.ecx == 0x6C65746E;
    }

    // The firmware's answer to a write of the mailbox: the reply of the
    // command word with the run bit cleared and status 0, a nonzero status
    // for a failing command, or (a command it does not answer) the run bit
    // left set for good.
    uint64_t MailboxAnswer(uint64_t written) const {
        if (!(written >> 63)) return written;
        const uint32_t command = static_cast<uint32_t>(written >> 32);
        auto r = mailbox_.find(command);
        if (r == mailbox_.end()) return written;
        const uint64_t head = (command & 0x7FFFFF00u) | (r->second.failed ? 1u : 0u);
        return head << 32 | (r->second.failed ? 0u : r->second.data);
    }

    // An energy counter: its stored value plus the energy drawn at the
    // profile's watts since the machine started, in the units of its unit
    // register; only the low 32 bits count, and they wrap.
    uint64_t EnergyNow(const CpuBlock& b, uint32_t index, uint64_t stored, double watts) const {
        auto u = b.msr.find(EnergyUnitRegister(index));
        const unsigned shift = u != b.msr.end() ? static_cast<unsigned>((u->second >> 8) & 0x1F) : 16u;
        const double seconds = static_cast<double>(clock_.NowNs()) / 1e9;
        const double joulesPerCount = CountsMicrojoules(Answer(b, 1, 0).eax) && index < 0xC0000000u
                                          ? static_cast<double>(1ull << shift) / 1e6
                                          : 1.0 / static_cast<double>(1ull << shift);
        const uint64_t counts = static_cast<uint64_t>(watts * seconds / joulesPerCount);
        return (stored & ~0xFFFFFFFFull) | ((stored + counts) & 0xFFFFFFFFull);
    }

    // ------------------------------------------------------------ local APIC

    static constexpr uint32_t kApicBase = 0x1B;
    static constexpr uint64_t kApicBaseAfterReset = 0xFEE00800;  // enabled (bit 11), xAPIC mode
    static constexpr uint64_t kApicBootstrap = 0x100;
    static constexpr uint64_t kApicEnabled = 1u << 11, kX2ApicMode = 1u << 10;
    static constexpr uint32_t kTimerVector = 0x320, kInitialCount = 0x380, kCurrentCount = 0x390,
                              kDivideConfiguration = 0x3E0;

    struct ApicTimer {
        uint32_t vector = 0x10000;  // masked, one-shot: as after reset
        uint32_t divide = 0;        // divide by 2
        uint32_t initial = 0;
        uint64_t startNs = 0;       // when the initial count was written
    };

    static bool HasLocalApic(const CpuBlock& b) {
        const CpuidRegs l1 = Answer(b, 1, 0);
        const uint32_t family = (l1.eax >> 8) & 0xF;
        return family >= 6 && (l1.edx & (1u << 9));
    }

    uint64_t ApicBase(const CpuBlock& b) const {
        auto v = b.msr.find(kApicBase);
        return v != b.msr.end() && !b.msrFailed.count(kApicBase) ? v->second : 0;
    }

    // The timer's registers are there only with a clock to count at.
    bool IsX2ApicTimerRegister(const CpuBlock& b, uint32_t index) const {
        if (!(apicTimerHz_ > 0) || (index != 0x832 && index != 0x838 && index != 0x839 && index != 0x83E)) return false;
        const uint64_t base = ApicBase(b);
        return (base & kApicEnabled) && (base & kX2ApicMode);
    }

    static uint32_t X2ApicOffset(uint32_t index) { return (index - 0x800) << 4; }

    bool XApicOffset(const CpuBlock& b, uint64_t address, uint32_t* offset) const {
        const uint64_t base = ApicBase(b);
        if (!(apicTimerHz_ > 0) || !(base & kApicEnabled) || (base & kX2ApicMode)) return false;
        const uint64_t page = base & 0xFFFFFF000ull;
        if (address < page || address >= page + 0x1000 || (address & 3)) return false;
        *offset = static_cast<uint32_t>(address - page);
        return true;
    }

    // Divide configuration bits 3, 1 and 0: 111 divides by 1, n by 2^(n+1).
    static uint64_t TimerDivisor(uint32_t divide) {
        const uint32_t code = ((divide >> 1) & 4) | (divide & 3);
        return code == 7 ? 1 : 2ull << code;
    }

    uint32_t CurrentCount(const ApicTimer& t) const {
        const uint32_t mode = (t.vector >> 17) & 3;
        if (t.initial == 0 || mode == 2) return 0;  // stopped, or counting to a TSC deadline instead
        const unsigned __int128 ns = clock_.NowNs() - t.startNs;
        const uint64_t ticks = static_cast<uint64_t>(ns * static_cast<uint64_t>(apicTimerHz_) / 1000000000u /
                                                     TimerDivisor(t.divide));
        if (mode == 1) return t.initial - static_cast<uint32_t>(ticks % t.initial);
        return ticks >= t.initial ? 0 : t.initial - static_cast<uint32_t>(ticks);
    }

    bool ReadApicTimer(size_t cpu, uint32_t offset, uint32_t* v) const {
        const ApicTimer& t = apicTimers_[cpu];
        switch (offset) {
            case kTimerVector: *v = t.vector; return true;
            case kInitialCount: *v = t.initial; return true;
            case kCurrentCount: *v = CurrentCount(t); return true;
            case kDivideConfiguration: *v = t.divide; return true;
            default: return false;
        }
    }

    bool WriteApicTimer(size_t cpu, uint32_t offset, uint32_t v) {
        ApicTimer& t = apicTimers_[cpu];
        switch (offset) {
            case kTimerVector: t.vector = v & 0x710FF; return true;
            case kInitialCount:
                t.initial = v;
                t.startNs = clock_.NowNs();
                return true;
            case kDivideConfiguration: t.divide = v & 0xB; return true;
            default: return false;  // the current count is read-only
        }
    }

    uint64_t CounterNow(Rate rate) const {
        double hz = rate == Rate::Tsc ? tscHz_ : rate == Rate::Core ? coreHz_ : mperfHz_;
        unsigned __int128 ns = clock_.NowNs();
        return static_cast<uint64_t>(ns * static_cast<uint64_t>(hz) / 1000000000u);
    }

    bool Valid(int cpu) const { return cpu >= 0 && cpu < static_cast<int>(cpus_.size()); }

    Clock& clock_;
    LegacyModel legacy_;
    PalTable pal_;
    std::vector<MsrBehaviours> behaviours_;  // one per processor
    std::vector<CpuBlock> cpus_;
    std::map<uint32_t, Rate> counters_;
    std::vector<std::map<uint32_t, uint64_t>> offsets_;
    double tscHz_ = 1e9, coreHz_ = 1e9, mperfHz_ = 1e9;
    double apicTimerHz_ = 0;  // no APIC timer
    std::vector<ApicTimer> apicTimers_;  // one per processor
    bool hasXcr0_ = false;
    uint64_t xcr0_ = 0;
    static constexpr uint32_t kMailbox = 0x150;
    std::map<uint32_t, MailboxReply> mailbox_;
    bool hasMailbox_ = false;
    std::map<uint32_t, double> energyWatts_;
    bool logging_ = false;
    std::vector<MsrWrite> log_;
    mutable std::mutex lock_;
    uint64_t identifications_ = 0;
};

}  // namespace

std::unique_ptr<SimCpuFacility> MakeCpuFromText(const std::string& dumpText, const sim::Json& cpuConfig,
                                                Clock& clock) {
    if (!cpuConfig.is_object()) throw std::runtime_error("machine.json: cpu is not an object");
    std::istringstream in(dumpText);
    return std::make_unique<SimCpu>(ParseDump(in), cpuConfig, clock);
}

std::unique_ptr<CpuFacility> MakeCpu(const Profile& profile, Clock& clock) {
    json cfg = profile.json.contains("cpu") ? profile.json["cpu"] : json::object();
    if (!cfg.is_object()) throw std::runtime_error("machine.json: cpu is not an object");
    const std::string file = ProfileField(cfg, "cpuid", "cpu", "cpuid.txt");
    const std::optional<std::string> text =
        cfg.contains("cpuid") ? ReadProfileFile(profile, file) : ReadProfileFileIfPresent(profile, file);
    if (!text) {
        if (cfg.empty()) return nullptr;  // no processor described
        return std::make_unique<SimCpu>(Dump{}, cfg, clock);
    }
    std::istringstream in(*text);
    Dump dump = ParseDump(in);
    // A processor block is made by a header or a leaf line: a file of
    // headers alone, or of no dump at all, describes no processor.
    const bool anyLeaf = std::any_of(dump.cpus.begin(), dump.cpus.end(), [](const CpuBlock& b) {
        return !b.leaves.empty() || std::any_of(b.native.begin(), b.native.end(), [](const auto& n) { return !n.second.empty(); });
    });
    if (!anyLeaf) throw std::runtime_error(file + ": no leaf line (CPUID LEAF: eax-ebx-ecx-edx)");
    return std::make_unique<SimCpu>(std::move(dump), cfg, clock);
}

}  // namespace machine::sim
