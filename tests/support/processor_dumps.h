// The public identification dumps as the processor tests read them: the
// files of a folder tree, the summary of an instlatx64 dump, the expected
// block that follows a libcpuid dump (34 lines per processor type after a
// line of 80 dashes), and the one check of a part named from its dump.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/cpu/cpu_thread.h"
#include "tests/support/sim_machine.h"

namespace cputest {

// A dump under the test data's cpuid/ folder: a path with a folder as it
// stands, a bare file name from instlatx64/AuthenticAMD.
inline std::string AmdDumpPath(const std::string& file) {
    return simtest::TestData(file.find('/') != std::string::npos ? "cpuid/" + file
                                                                 : "cpuid/instlatx64/AuthenticAMD/" + file);
}

inline void ListFiles(const std::string& dir, const std::string& suffix, std::vector<std::string>* out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        if (e->d_type == DT_DIR)
            ListFiles(path, suffix, out);
        else if (name.ends_with(suffix))
            out->push_back(path);
    }
    closedir(d);
}

// The "CPU Type" line of an instlatx64 dump ("DualCore Intel Atom 330,
// 1600 MHz (12 x 133)"): the dump's own name and clock of the part; empty
// when the dump has none.
inline std::string InstlatCpuType(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("CPU Type", 0) == 0) return line;
    return {};
}

// The value after "Label : " in an instlatx64 dump's summary ("CPU Alias",
// "CPU Stepping"); empty when the dump has none.
inline std::string InstlatSummary(const std::string& path, const std::string& label) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(label, 0) == 0 && line.find(':') != std::string::npos) {
            std::string v = line.substr(line.find(':') + 2);
            while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
            return v;
        }
    return {};
}

inline std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The lines of the first expected block; `hybrid` tells whether a second
// block (another core type) follows.
inline std::vector<std::string> ExpectedBlock(const std::string& path, bool* hybrid = nullptr) {
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> lines;
    bool after = false;
    if (hybrid) *hybrid = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        bool dashes = line.size() == 80 && line.find_first_not_of('-') == std::string::npos;
        if (dashes) {
            if (after) {
                if (hybrid) *hybrid = true;
                break;
            }
            after = true;
            continue;
        }
        if (after) lines.push_back(line);
    }
    return lines;
}

// What a generation's table of public dumps says of each part, and which
// lines of the dump's own summary must agree with it.
struct Part {
    const char* name;
    CPU_CLASS classCode;
    const char* codeName;
    const char* revision;
    int packageCode;
    int stockClock;     // MHz; -1 none
    int ratedBusClock;  // MHz; -1 none
};
enum SummaryCheck : unsigned {
    kTypeNamesThePart = 1,       // "CPU Type" holds the name without its maker's word
    kTypeGivesTheClock = 2,      // "CPU Type" holds ", <stock> MHz" of a part with a stock clock
    kAliasAndStepping = 4,       // "CPU Alias" is the code name, "CPU Stepping" the revision
};

// The record's names, codes and clocks against the part, and against the
// summary lines of the dump at `dump` that it has.
inline void ExpectPart(const CCPUThread& r, const Part& want, const std::string& dump, unsigned checks) {
    EXPECT_STREQ(r.name, want.name);
    EXPECT_EQ(r.classCode, want.classCode);
    EXPECT_STREQ(r.codeName, want.codeName);
    EXPECT_STREQ(r.revision, want.revision);
    EXPECT_EQ(r.packageCode, want.packageCode);
    EXPECT_EQ(r.stockClock, want.stockClock);
    EXPECT_EQ(r.ratedBusClock, want.ratedBusClock);
    const std::string type = InstlatCpuType(dump);
    if (!type.empty() && (checks & kTypeNamesThePart)) {
        const std::string name = want.name, maker = "Intel ";
        const std::string model = name.rfind(maker, 0) == 0 ? name.substr(maker.size()) : name;
        EXPECT_NE(type.find(model), std::string::npos) << type;
    }
    if (!type.empty() && (checks & kTypeGivesTheClock) && want.stockClock > 0) {
        EXPECT_NE(type.find(", " + std::to_string(want.stockClock) + " MHz"), std::string::npos) << type;
    }
    if (checks & kAliasAndStepping) {
        const std::string alias = InstlatSummary(dump, "CPU Alias"), stepping = InstlatSummary(dump, "CPU Stepping");
        if (!alias.empty()) {
            EXPECT_EQ(Lower(alias), Lower(want.codeName));
        }
        if (!stepping.empty()) {
            EXPECT_EQ(stepping, want.revision);
        }
    }
}

}  // namespace cputest
