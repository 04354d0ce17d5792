// Replays the kept inputs of one fuzz target (tests/fuzz/regressions/NAME/)
// through the target's entry point, without the fuzzer: every input a target
// ever failed on stays a case of the ordinary test run, in both compilers'
// trees. Under the sanitizers a fault ends the process, which fails the test.
//
// A file "held_back.txt" in the folder names inputs that are kept but not yet
// replayed, one per line with the reason after '#': a fault found in code that
// is still being changed elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

fs::path Folder() { return fs::path(KELO_SOURCE_DIR) / "tests/fuzz/regressions" / KELO_FUZZ_TARGET; }

std::set<std::string> HeldBack() {
    std::set<std::string> names;
    std::ifstream in(Folder() / "held_back.txt");
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        line.erase(line.find_last_not_of(" \t") + 1);
        if (!line.empty()) names.insert(line);
    }
    return names;
}

TEST(FuzzRegressions, EveryKeptInputRunsCleanly) {
    const std::set<std::string> held = HeldBack();
    std::vector<fs::path> inputs;
    if (fs::is_directory(Folder()))
        for (const auto& e : fs::directory_iterator(Folder()))
            if (e.is_regular_file() && e.path().filename() != "held_back.txt") inputs.push_back(e.path());
    std::sort(inputs.begin(), inputs.end());
    for (const auto& path : inputs) {
        const std::string name = path.filename().string();
        if (held.count(name)) continue;
        SCOPED_TRACE(name);
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << "cannot read " << path;
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}

}  // namespace
