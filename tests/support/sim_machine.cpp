/*
 * Builds a throwaway profile directory, loads it as the current machine and, on request, connects
 * a driver to the root. The constructor writes the files before it loads them, and StartDriver
 * needs a load that succeeded. The destructor takes down the root, the driver, the current machine
 * and the directory, in that order. Root and current machine are shared by the whole process, so
 * two live SimMachine objects would disturb each other.
 */
#include "tests/support/sim_machine.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sdk/core/root.h"
#include "tests/support/profile_dir.h"

namespace simtest {

std::string FromFile(const std::string& path) { return "@" + path; }

std::string TestData(const std::string& relative) { return std::string(KELO_TESTDATA_DIR) + "/" + relative; }

// A folder that cannot be opened gives an empty list, because the error code ends the loop.
// Directory iteration has no defined order, hence the sort.
std::vector<std::string> TestDataFiles(const std::string& relative, const std::string& suffix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(TestData(relative), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        if (it->is_regular_file() && path.ends_with(suffix)) out.push_back(path);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string LinkTestData(const std::string& dir, const std::string& json) {
    const std::string prefix = "\"" + std::string(KELO_TESTDATA_DIR) + "/";
    std::string out;
    size_t at = 0;
    for (size_t found; (found = json.find(prefix, at)) != std::string::npos;) {
        const size_t end = json.find('"', found + prefix.size());
        // An unterminated string ends the rewriting; the rest is copied unchanged below.
        if (end == std::string::npos) break;
        const std::string relative = json.substr(found + prefix.size(), end - found - prefix.size());
        const std::string name = "testdata/" + relative;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path(), ec);
        std::filesystem::create_symlink(TestData(relative), dir + "/" + name, ec);
        out += json.substr(at, found - at) + "\"" + name;
        // Resumes at the closing quote, which the next copy then emits.
        at = end;
    }
    return out + json.substr(at);
}

std::string ProfileHex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

SimMachine::SimMachine(const std::string& machineJson, const std::map<std::string, std::string>& files) {
    dir_ = testsupport::MakeProfileDir("kelo-core");
    if (dir_.empty()) {
        error_ = "mkdtemp failed";
        return;
    }
    std::ofstream(dir_ + "/machine.json") << LinkTestData(dir_, machineJson);
    for (const auto& [name, content] : files) {
        // Every folder on the way (power_supply/BAT0/uevent).
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            mkdir((dir_ + "/" + name.substr(0, slash)).c_str(), 0700);
        std::ofstream out(dir_ + "/" + name, std::ios::binary);
        // Content that begins with '@' is taken as a path, so literal text cannot start with that
        // character.
        if (!content.empty() && content[0] == '@') {
            std::ifstream in(content.substr(1), std::ios::binary);
            out << in.rdbuf();
        } else {
            out << content;
        }
    }
    ZARVOSDK::DeleteInstance();
    auto m = machine::LoadProfile(dir_, &error_);
    if (!m) return;
    // The pointer is taken first because the move leaves m empty.
    machine_ = m.get();
    machine::SetCurrent(std::move(m));
}

SimMachine::~SimMachine() {
    ZARVOSDK::DeleteInstance();
    testsupport::StopDriver(driver_);
    if (machine_) machine::SetCurrent(nullptr);
    if (!dir_.empty()) testsupport::RemoveTree(dir_);
}

bool SimMachine::StartDriver() {
    if (!machine_) return false;
    // Without a temporary directory of its own, the machine's driver uses the profile directory.
    std::string base = machine_->env.tempDir.empty() ? dir_ : machine_->env.tempDir;
    CKMDriver* driver = testsupport::StartDriver(base, &error_);
    if (!driver) return false;
    driver_ = driver;
    ZARVOSDK::GetInstance()->SetDriver(driver_);
    return true;
}

}  // namespace simtest
