// The public identification dumps of tests/data/cpuid, read and edited as
// text: without their MSR lines, or with another brand string. The edits
// know the collections' three layouts ("CPUID 80000002: A-B-C-D", the
// tab-separated "CPUID 80000002\t..." and "ext_cpuid[2]=A B C D").
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cpu/made_dump.h"
#include "tests/support/sim_machine.h"

namespace cputest {

inline std::string ReadDump(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every dump of both collections.
inline std::vector<std::string> EveryDump() {
    std::vector<std::string> files = simtest::TestDataFiles("cpuid/instlatx64", ".txt");
    for (const std::string& f : simtest::TestDataFiles("cpuid/libcpuid", ".test")) files.push_back(f);
    return files;
}

// The dump without its MSR lines; `dropped` tells whether it had any.
inline std::string WithoutMsrLines(const std::string& text, bool* dropped = nullptr) {
    std::istringstream in(text);
    std::string line, out;
    bool any = false;
    while (std::getline(in, line)) {
        const bool msr = line.rfind("MSR ", 0) == 0;
        any |= msr;
        if (!msr) out += line + "\n";
    }
    if (dropped) *dropped = any;
    return out;
}

// The dump whose brand-string leaves (0x80000002 to 0x80000004) carry
// `brand` (at most 47 characters) in every processor's section; the dump's
// own layout stays.
inline std::string WithBrand(const std::string& text, const std::string& brand) {
    char bytes[48] = {};
    std::memcpy(bytes, brand.data(), brand.size() < 47 ? brand.size() : 47);
    uint32_t words[12];
    std::memcpy(words, bytes, sizeof words);
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        unsigned leaf = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "CPUID %8x%n", &leaf, &used) == 1 && used == 14 && leaf >= 0x80000002u &&
            leaf <= 0x80000004u) {
            const uint32_t* r = words + (leaf - 0x80000002u) * 4;
            line = CpuidLine(leaf, r[0], r[1], r[2], r[3]);
            line.pop_back();
        } else if (std::sscanf(line.c_str(), "ext_cpuid[%u]=%n", &leaf, &used) == 1 && used > 0 && leaf >= 2 &&
                   leaf <= 4) {
            const uint32_t* r = words + (leaf - 2) * 4;
            char regs[80];
            std::snprintf(regs, sizeof regs, "ext_cpuid[%u]=%08x %08x %08x %08x", leaf, r[0], r[1], r[2], r[3]);
            line = regs;
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace cputest
