/*
 * Turns the profile's "cpu" object into lookups that a simulated processor can consult.
 * LegacyModel and PalTable do all their parsing in the constructor, throw std::runtime_error on a
 * bad setting, and afterwards only answer const queries. MsrBehaviours is filled one register at a
 * time through Take and carries state between calls: a write to a microcode register arms its
 * rule, and the next leaf 1 passed to AfterCpuid publishes the revision. Register values stay with
 * the caller, who hands them in by pointer or map.
 */
#include "platform/machine/sim/cpu_legacy.h"
#include "platform/machine/sim/sim.h"

#include <stdexcept>
#include <string>

namespace machine::sim {

using json = sim::Json;

// Profile numbers are checked as everywhere else in a profile: a value out of
// range is an error naming the processor section, never a silent conversion.
// A negative whole number stands for its two's complement, as firmware status
// words (-2: invalid argument) are written.
uint64_t JsonNumber(const json& v) {
    // Only a number not held as unsigned is converted here, so -2 becomes 0xFFFFFFFFFFFFFFFE.
    // Unsigned numbers and texts go on to ProfileNumber.
    if (!v.is_number_unsigned())
        if (const auto* n = v.get_ptr<const json::number_integer_t*>()) return static_cast<uint64_t>(*n);
    return ProfileNumber(v, "cpu");
}

namespace {

CpuFacility::UserMsr UserMsrFrom(const json& v) {
    const auto* text = v.get_ptr<const std::string*>();
    // A value that is not text matches none of the three names and so reaches the throw, which
    // quotes it.
    const std::string s = text ? *text : "";
    if (s == "runs") return CpuFacility::UserMsr::Runs;
    if (s == "illegal") return CpuFacility::UserMsr::Illegal;
    if (s == "privileged") return CpuFacility::UserMsr::Privileged;
    throw std::runtime_error("cpu.user_msr: unknown behaviour " + v.dump());
}

// Bits of EFLAGS. Programs tell the generations apart by toggling them: AC sticks from the 486 on,
// ID where the identification instruction exists.
constexpr uint32_t kAlignmentCheck = 1u << 18;
constexpr uint32_t kIdFlag = 1u << 21;

}  // namespace

LegacyModel::LegacyModel(const json& cpu) {
    cpuid_ = ProfileField(cpu, "identification_instruction", "cpu", true);
    // The default depends on cpuid_, which therefore has to be read first.
    generation_ = ProfileField(cpu, "generation", "cpu", cpuid_ ? 586 : 486);
    if (generation_ != 386 && generation_ != 486 && generation_ != 586)
        throw std::runtime_error("cpu.generation must be 386, 486 or 586");
    const std::string fpu = ProfileField(cpu, "fpu", "cpu", "present");
    if (fpu == "present") fpu_ = Fpu::Present;
    else if (fpu == "none") fpu_ = Fpu::None;
    else if (fpu == "emulated") fpu_ = Fpu::Emulated;
    else throw std::runtime_error("cpu.fpu: unknown kind " + fpu);
    const std::string division = ProfileField(cpu, "division", "cpu", "sets-flags");
    if (division != "keeps-flags" && division != "sets-flags")
        throw std::runtime_error("cpu.division: unknown behaviour " + division);
    keepsFlags_ = division == "keeps-flags";
    busWidth_ = ProfileField(cpu, "bus_width", "cpu", -1);
    if (busWidth_ != -1 && busWidth_ != 16 && busWidth_ != 32) throw std::runtime_error("cpu.bus_width must be 16 or 32");
    cacheKb_ = static_cast<int>(ProfileInteger(cpu.contains("cache_kb") ? cpu["cache_kb"] : json(-1), "cpu.cache_kb", -1, 1 << 24));
    aamCycles_ = cpu.contains("aam_cycles") ? ProfileReal(cpu["aam_cycles"], "cpu.aam_cycles", 0.0, 1000.0) : 1.0;
    // A processor old enough to lack the identification instruction mostly
    // lacks RDMSR too.
    userDefault_ = cpuid_ ? CpuFacility::UserMsr::Privileged : CpuFacility::UserMsr::Illegal;
    if (cpu.contains("user_msr")) {
        const json& u = cpu["user_msr"];
        if (u.is_object()) {
            // Keys are compared as numbers, so "0x10" and "16" name the same register. "default"
            // may stand anywhere in the object, because UserMsrOf falls back to it only at lookup;
            // without it the default chosen above stays.
            for (auto& [k, v] : Entries(u)) {
                if (k == "default") userDefault_ = UserMsrFrom(v);
                else userMsr_[static_cast<uint32_t>(JsonNumber(json(k)))] = UserMsrFrom(v);
            }
        } else {
            userDefault_ = UserMsrFrom(u);
        }
    }
}

// Returns the flags as they read back after writing value. Writing 0x240000 (ID and AC) gives
// 0x240002 on a 586, 0x40002 on a 486 and 0x2 on a 386; bit 1 always reads as one.
uint32_t LegacyModel::WriteReadFlags(uint32_t value) const {
    uint32_t fixed = 0;
    if (generation_ <= 486) fixed |= kIdFlag;
    if (generation_ == 386) fixed |= kAlignmentCheck;
    return (value & ~fixed) | 0x2;
}

// Without a unit both words keep what the caller put there, so a probe that fills them first can
// see that nothing was stored. An emulated unit answers like a present one. 0x37F is the control
// word FNINIT leaves, and either pointer may be null.
void LegacyModel::FpuInitAndStore(uint16_t* status, uint16_t* control) const {
    if (fpu_ == Fpu::None) return;  // no coprocessor answers the stores
    if (status) *status = 0;
    if (control) *control = 0x37F;
}

// With PE 1, MP 2, EM 4, ET 0x10 and NE 0x20, a present unit gives 0x33, an emulated one 0x15 and
// none 0x05.
uint16_t LegacyModel::MachineStatusWord() const {
    // PE; ET, MP and NE with a unit the system uses; EM where the system
    // emulates floating point (always without a unit).
    return fpu_ == Fpu::Emulated ? 0x0015 : fpu_ == Fpu::None ? 0x0005 : 0x0033;
}

CpuFacility::UserMsr LegacyModel::UserMsrOf(uint32_t index) const {
    auto it = userMsr_.find(index);
    return it != userMsr_.end() ? it->second : userDefault_;
}

// On false neither *value nor an earlier rule for the register is touched; Forget removes such a
// rule. An object must name a behaviour: one with only "value" throws.
bool MsrBehaviours::Take(uint32_t index, const json& entry, const std::string& key, uint64_t* value) {
    if (entry == "fails") {
        rules_[index] = Rule{Kind::Fails};
        *value = 0;
        return true;
    }
    if (!entry.is_object()) return false;
    *value = entry.contains("value") ? JsonNumber(entry["value"]) : 0;
    const std::string write = ProfileField(entry, "write", key, "");
    const bool microcode = entry.contains("microcode");
    // Parsed before the refusal below is looked at, so a bad revision is an error even for a
    // locked register.
    const uint32_t revision = microcode ? static_cast<uint32_t>(ProfileNumber(entry["microcode"], "cpu.msr.microcode", UINT32_MAX)) : 0;
    if (write == "fails") {
        // A refused write also keeps a microcode revision from being loaded.
        rules_[index] = Rule{Kind::Locked};
        return true;
    }
    if (microcode) {
        Rule r{Kind::Microcode};
        r.revision = revision;
        rules_[index] = r;
        return true;
    }
    if (write == "ignored") rules_[index] = Rule{Kind::Ignored};
    else throw std::runtime_error("cpu.msr: unknown register behaviour " + entry.dump());
    return true;
}

bool MsrBehaviours::Read(uint32_t index) const {
    auto it = rules_.find(index);
    return it == rules_.end() || it->second.kind != Kind::Fails;
}

// Returning true means only that the write did not fault. An ignored write leaves *stored alone,
// so later reads still show the old value.
bool MsrBehaviours::Write(uint32_t index, uint64_t value, uint64_t* stored) {
    auto it = rules_.find(index);
    if (it == rules_.end()) {
        *stored = value;
        return true;
    }
    switch (it->second.kind) {
        case Kind::Fails:
        case Kind::Locked:
            return false;
        case Kind::Ignored:
            return true;
        case Kind::Microcode:
            *stored = value;
            // Arms AfterCpuid; until leaf 1 runs, the register holds the value just written.
            it->second.written = true;
            return true;
    }
    return false;
}

// Revision 0x1F makes the register read 0x1F00000000, replacing what was written. Clearing the
// mark means a further leaf 1 changes nothing until the next write, and a register never written
// keeps its starting value.
void MsrBehaviours::AfterCpuid(uint32_t leaf, std::map<uint32_t, uint64_t>* values) {
    if (leaf != 1) return;
    for (auto& [index, rule] : rules_) {
        if (rule.kind != Kind::Microcode || !rule.written) continue;
        (*values)[index] = static_cast<uint64_t>(rule.revision) << 32;
        rule.written = false;
    }
}

// A register absent from the map counts as no limit. The bit is looked up on every call, so
// clearing it takes effect at once.
bool LeafLimit::Active(const std::map<uint32_t, uint64_t>& msr) {
    auto it = msr.find(kRegister);
    return it != msr.end() && (it->second & (1ull << 22));
}

PalTable::PalTable(const json& cpu) {
    // Handled before the "pal" check returns, so a profile can give identification registers
    // without any firmware procedures.
    if (cpu.contains("ia64_id")) {
        const json& id = cpu["ia64_id"];
        if (!id.is_array() || id.size() != 5) throw std::runtime_error("cpu.ia64_id: five registers");
        for (size_t i = 0; i < 5; ++i) identification_[i] = JsonNumber(id[i]);
        identified_ = true;
    }
    if (!cpu.contains("pal")) return;
    const json& pal = cpu["pal"];
    if (!pal.is_object()) throw std::runtime_error("cpu.pal must be an object");
    // An empty "pal" object still counts as firmware: every call then answers -1.
    present_ = true;
    for (auto& [k, v] : Entries(pal)) {
        if (!v.is_array() || v.size() != 4) throw std::runtime_error("cpu.pal: four results per procedure");
        std::array<uint64_t, 4> r{};
        for (size_t i = 0; i < 4; ++i) r[i] = JsonNumber(v[i]);
        Key key{0, ~0ull, ~0ull};
        // "0x2/1/2" has slashes at 3 and 5 and gives the key {2, 1, 2}; "0x6" has none and gives
        // {6, all ones, all ones}.
        const size_t first = k.find('/'), second = first == std::string::npos ? first : k.find('/', first + 1);
        if (first == std::string::npos) {
            key[0] = JsonNumber(json(k));
        } else {
            if (second == std::string::npos) throw std::runtime_error("cpu.pal: a key is INDEX or INDEX/A1/A2");
            key = {JsonNumber(json(k.substr(0, first))), JsonNumber(json(k.substr(first + 1, second - first - 1))),
                   JsonNumber(json(k.substr(second + 1)))};
        }
        results_[key] = r;
    }
}

bool PalTable::Identification(uint64_t registers[5]) const {
    if (!identified_) return false;
    for (size_t i = 0; i < 5; ++i) registers[i] = identification_[i];
    return true;
}

// The exact key is tried before the index alone, so "0x2/1/2" wins over "0x2" for arguments 1 and
// 2. The fourth argument plays no part in the choice. On false the results are left untouched.
bool PalTable::Call(const uint64_t arguments[4], uint64_t results[4]) const {
    if (!present_) return false;
    auto it = results_.find(Key{arguments[0], arguments[1], arguments[2]});
    if (it == results_.end()) it = results_.find(Key{arguments[0], ~0ull, ~0ull});
    if (it == results_.end()) {
        results[0] = ~0ull;  // -1: unimplemented procedure
        results[1] = results[2] = results[3] = 0;
        return true;
    }
    for (int i = 0; i < 4; ++i) results[i] = it->second[static_cast<size_t>(i)];
    return true;
}

}  // namespace machine::sim
