// What a simulated processor profile says beyond its dumps: the behaviour
// that sorts processors without the identification instruction, the
// register behaviours a profile can give beyond a plain value, and the
// firmware procedures of an Itanium. All are read from the profile's "cpu"
// object; sim/cpu.cpp consults them.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "platform/machine/sim/json.h"

#include "platform/machine/machine.h"

namespace machine::sim {

// "cpu" keys (all optional):
//   "identification_instruction"  false: the instruction faults (default true)
//   "generation"   386, 486 or 586: which flags bits stick (default 586 with
//                  the instruction, 486 without)
//   "fpu"          "present" (default), "none", or "emulated" (CR0.EM set)
//   "division"     "keeps-flags" (Cyrix, NexGen) or "sets-flags" (default)
//   "user_msr"     "privileged" (default with the instruction), "illegal"
//                  (default without), "runs", or an object of such texts by
//                  register ("0x1000": "runs") with an optional "default"
//   "bus_width"    16 or 32: the data bus the 9x driver's probe finds
//                  (default -1, not found)
//   "cache_kb"     the on-chip cache the 9x driver's probe sizes (default -1)
//   "aam_cycles"   clock cycles of one AAM instruction (default 1): the 9x
//                  driver's interval-timer probe times a loop of them at the
//                  "tsc_mhz" clock
class LegacyModel {
public:
    LegacyModel() = default;
    explicit LegacyModel(const sim::Json& cpu);

    bool HasCpuid() const { return cpuid_; }
    uint32_t WriteReadFlags(uint32_t value) const;
    void FpuInitAndStore(uint16_t* status, uint16_t* control) const;
    uint16_t MachineStatusWord() const;
    bool KeepsFlagsOnDivide() const { return keepsFlags_; }
    CpuFacility::UserMsr UserMsrOf(uint32_t index) const;
    int BusWidth() const { return busWidth_; }
    int CacheSize() const { return cacheKb_; }
    double AamCycles() const { return aamCycles_; }

private:
    enum class Fpu { Present, None, Emulated };
    bool cpuid_ = true;
    int generation_ = 586;
    Fpu fpu_ = Fpu::Present;
    bool keepsFlags_ = false;
    int busWidth_ = -1;
    int cacheKb_ = -1;
    double aamCycles_ = 1.0;
    CpuFacility::UserMsr userDefault_ = CpuFacility::UserMsr::Privileged;
    std::map<uint32_t, CpuFacility::UserMsr> userMsr_;
};

// A register's behaviour beyond its value, as the "msr" and "msr_per_cpu"
// objects give it:
//   "fails"                                the read and the write fault
//   {"value": V, "write": "fails"}         reads V; a write faults (locked)
//   {"value": V, "write": "ignored"}       reads V; a write is taken and dropped
//   {"microcode": R, "value": V}           the update-signature register: a
//       write stores its value, and leaf 1 of the identification instruction
//       run after a write puts revision R in the high dword, the way a
//       processor reports its microcode revision ("write": "fails" refuses
//       the write, so no revision is loaded)
// A plain number is a value and no behaviour.
class MsrBehaviours {
public:
    // Takes the entry when it is a behaviour; *value gets the value the
    // register starts with. False for a plain number. Throws
    // std::runtime_error for an entry it cannot read.
    bool Take(uint32_t index, const sim::Json& entry, const std::string& key, uint64_t* value);
    bool Has(uint32_t index) const { return rules_.count(index) != 0; }
    void Forget(uint32_t index) { rules_.erase(index); }
    // False when the access faults. The register's stored value is
    // `*stored`, which a write may change.
    bool Read(uint32_t index) const;
    bool Write(uint32_t index, uint64_t value, uint64_t* stored);
    // Runs after the identification instruction answered `leaf`.
    void AfterCpuid(uint32_t leaf, std::map<uint32_t, uint64_t>* values);

private:
    enum class Kind { Fails, Locked, Ignored, Microcode };
    struct Rule {
        Kind kind;
        uint32_t revision = 0;
        bool written = false;
    };
    std::map<uint32_t, Rule> rules_;
};

// IA32_MISC_ENABLE (0x1A0) bit 22, which firmware sets for old operating
// systems: while it is set, leaf 0 of a GenuineIntel processor reports at
// most leaf 3, and the basic leaves above 3 answer as leaves beyond the
// maximum do, with leaf 3's registers. The program clears the bit for a
// reading and sets it back, as on the hardware.
class LeafLimit {
public:
    static constexpr uint32_t kRegister = 0x1A0;
    static constexpr uint32_t kMaxLeaf = 3;
    // Whether the processor's registers set the limit.
    static bool Active(const std::map<uint32_t, uint64_t>& msr);
    // The basic leaf whose registers answer `leaf` while the limit is active.
    static uint32_t Answering(uint32_t leaf) { return leaf > kMaxLeaf && leaf < 0x40000000u ? kMaxLeaf : leaf; }
    // Leaf 0's maximum under the limit.
    static uint32_t MaxLeaf(uint32_t reported) { return reported < kMaxLeaf ? reported : kMaxLeaf; }
};

// The firmware of a simulated Itanium, from the "cpu" keys
//   "pal": {"0x6": [status, r1, r2, r3], ...}  results by procedure index;
//          a key "0x2/1/2" answers only that index with those first two
//          arguments (a cache level and type), before the index alone
//   "ia64_id": [r0, r1, r2, r3, r4]  the identification registers
// A procedure the profile does not list answers status -1 (unimplemented).
class PalTable {
public:
    PalTable() = default;
    explicit PalTable(const sim::Json& cpu);
    // False without a "pal" key: the machine has no such firmware.
    bool Call(const uint64_t arguments[4], uint64_t results[4]) const;
    // False without an "ia64_id" key.
    bool Identification(uint64_t registers[5]) const;

private:
    using Key = std::array<uint64_t, 3>;  // index, and the arguments or all ones for any
    bool present_ = false;
    std::map<Key, std::array<uint64_t, 4>> results_;
    bool identified_ = false;
    std::array<uint64_t, 5> identification_{};
};

// A number of the profile: a JSON number, or a text in "0x..." hex or decimal.
uint64_t JsonNumber(const sim::Json& v);

}  // namespace machine::sim
