// A simulated machine for one test: a temporary profile directory with an
// optional machine.json, made the current machine until the scope ends.
#pragma once

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine/machine.h"
#include "platform/win32/lock_folder.h"

namespace foundation {

class MachineScope {
public:
    // `json` empty: no machine.json at all. `files`: further profile files
    // by name and content.
    explicit MachineScope(const std::string& json = "", const std::map<std::string, std::string>& files = {}) {
        char pattern[] = "/tmp/kelo-foundation-XXXXXX";
        dir_ = mkdtemp(pattern);
        if (!json.empty()) std::ofstream(dir_ + "/machine.json") << json;
        for (const auto& [name, content] : files) std::ofstream(dir_ + "/" + name) << content;
        std::string error;
        auto m = machine::LoadProfile(dir_, &error);
        error_ = error;
        machine_ = m.get();
        if (m) machine::SetCurrent(std::move(m));
    }
    ~MachineScope() {
        machine::SetCurrent(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    MachineScope(const MachineScope&) = delete;
    MachineScope& operator=(const MachineScope&) = delete;

    machine::Machine* Get() const { return machine_; }
    const std::string& Error() const { return error_; }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
    std::string error_;
    machine::Machine* machine_ = nullptr;
};

// The folder of this account's named objects, made (as the layer makes it)
// when `make` is set, for a test that puts a file there itself.
inline std::string AccountObjectFolder(bool make = false) {
    const std::string folder = win32::LockFolderPath();
    if (make) mkdir(folder.c_str(), 0700);
    return folder;
}

// The shared-memory file behind the machine-wide mutex "Global\NAME" of the
// scope's machine.
inline std::string GlobalMutexFile(const MachineScope& m, const std::string& name) {
    std::string ns;
    for (char c : m.Get()->objectNamespace)
        if (isalnum(static_cast<unsigned char>(c))) ns += c;
    return AccountObjectFolder() + "/kelo" + ns + ".g." + name;
}

// A name no other test uses.
inline std::string UniqueName(const char* stem) {
    static int n = 0;
    return std::string(stem) + "_" + std::to_string(getpid()) + "_" + std::to_string(n++);
}

}  // namespace foundation
