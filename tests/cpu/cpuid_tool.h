// The public identification tool (`cpuid`, the Debian package) as the
// processor tests' independent check: a list of dumps in, the tool's
// synthesized names out, one per dump, for any vendor.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace cputest {

// Where the tool is installed (scripts/setup.sh installs it).
inline constexpr const char* kCpuidTool = "/usr/bin/cpuid";
bool CpuidToolInstalled();

// The leaves of the first processor of `cpu` in the tool's raw layout (as
// `cpuid -r` writes them): the basic leaves up to 0x40, the extended ones up
// to 0x80000028, eight subleaves of the leaves that have them.
std::string RawLeaves(machine::CpuFacility& cpu);

// The raw leaves of the first processor of a dump file (any form the
// simulated machine reads as "cpuid.txt"); empty when it does not load.
std::string RawLeavesOfDump(const std::string& path);

// What the tool synthesizes for one dump: the "(synth) = " line and the
// "(simple synth) = " line, each without its label ("Intel Core i*-8000U
// (Whiskey Lake-U W0) [Kaby Lake] {Skylake}, 14nm").
struct CpuidNames {
    std::string synth, simple;
};

// Runs `cpuid -f` once over the raw leaves of every dump (`raws`, one text
// of RawLeaves form each) and returns the tool's names in the same order.
// False, with `error` set, when the tool is missing, fails, or gives another
// count of names than of dumps.
bool RunCpuidTool(const std::vector<std::string>& raws, std::vector<CpuidNames>* names, std::string* error);

// The slash-separated alternatives of a stepping name ("H0/U0").
std::set<std::string> Alternatives(const std::string& text);

// Whether every alternative of `a` is one of `b`.
bool Within(const std::set<std::string>& a, const std::set<std::string>& b);

// Whether two stepping names agree: one's alternatives among the other's
// ("D0" within "D0/K0/K1", "H0/U0" within "H0/M0/U0").
bool SteppingsAgree(const std::string& ours, const std::string& theirs);

// The stepping of a synthesized name: the last word of its last round
// bracket when that word is one (a capital and a digit, slash-separated:
// "W0", "B0/B1"); empty when the tool names none ("(Alder Lake-P/H)").
std::string CpuidStepping(const std::string& synthesized);

}  // namespace cputest
