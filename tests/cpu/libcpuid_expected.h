// The expected values that come with each dump of the libcpuid collection:
// the lines after the first line of exactly 80 dashes (the "Logical CPU"
// headers also start with dashes). Line 3 to 9 hold family, model,
// stepping, extended family, extended model, cores and logical processors;
// lines 10 to 24 the size (KB), associativity and line size of L1d, L1i,
// L2, L3 and L4. A hybrid's second core type is not read. -1 is "not known".
#pragma once

#include <string>
#include <vector>

#include "tests/support/processor_dumps.h"

namespace cputest {

struct LibcpuidExpected {
    int family = -1, model = -1, stepping = -1, extFamily = -1, extModel = -1;
    int cores = -1, logical = -1;
    int size[5] = {}, ways[5] = {}, line[5] = {};  // L1d, L1i, L2, L3, L4
    bool ok = false;
};

inline LibcpuidExpected ReadLibcpuidExpected(const std::string& path) {
    const std::vector<std::string> lines = ExpectedBlock(path);
    LibcpuidExpected e;
    if (lines.size() < 30) return e;
    e.family = std::stoi(lines[3]);
    e.model = std::stoi(lines[4]);
    e.stepping = std::stoi(lines[5]);
    e.extFamily = std::stoi(lines[6]);
    e.extModel = std::stoi(lines[7]);
    e.cores = std::stoi(lines[8]);
    e.logical = std::stoi(lines[9]);
    for (int i = 0; i < 5; ++i) {
        e.size[i] = std::stoi(lines[10 + i]);
        e.ways[i] = std::stoi(lines[15 + i]);
        e.line[i] = std::stoi(lines[20 + i]);
    }
    e.ok = true;
    return e;
}

// The code-name line (line 32 of the block), "Core 2 Quad (Kentsfield)":
// the brand before the parentheses and the code name inside them.
struct LibcpuidName {
    std::string brand, codeName;
};

inline LibcpuidName ReadLibcpuidName(const std::string& path) {
    const std::vector<std::string> block = ExpectedBlock(path);
    if (block.size() < 33) return {};
    const std::string& line = block[31];
    const size_t open = line.find(" (");
    if (open == std::string::npos || line.back() != ')') return {line, ""};
    return {line.substr(0, open), line.substr(open + 2, line.size() - open - 3)};
}

}  // namespace cputest
