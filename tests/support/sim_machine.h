// Simulated machines for the core tests: a temporary profile directory
// (machine.json plus files), made current for the process, with the driver
// started through the normal client path and lent to a fresh root.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

class CKMDriver;

namespace simtest {

// The entry of a profile's `files` (below) that copies the file at path:
// "@PATH".
std::string FromFile(const std::string& path);

class SimMachine {
public:
    // `files` maps a file name in the profile to its content, or to "@PATH"
    // for a copy of an existing file.
    explicit SimMachine(const std::string& machineJson, const std::map<std::string, std::string>& files = {});
    ~SimMachine();
    SimMachine(const SimMachine&) = delete;
    SimMachine& operator=(const SimMachine&) = delete;

    bool Loaded() const { return machine_ != nullptr; }
    std::string Error() const { return error_; }
    machine::Machine& Machine() const { return *machine_; }
    const std::string& Dir() const { return dir_; }

    // Starts the driver and lends it to the root; false (see Error) when it
    // does not start.
    bool StartDriver();
    CKMDriver* Driver() const { return driver_; }

private:
    std::string dir_;
    std::string error_;
    machine::Machine* machine_ = nullptr;
    CKMDriver* driver_ = nullptr;
};

// A path inside the public test data folder (KELO_TESTDATA_DIR).
std::string TestData(const std::string& relative);
// A machine names only files inside its folder: each public dump that the
// machine.json text `json` names by its path ("/.../testdata/hwmon/x.dump")
// is linked into the profile `dir` as "testdata/hwmon/x.dump" and named so.
// The text is changed only there, so a malformed machine.json keeps its bytes.
std::string LinkTestData(const std::string& dir, const std::string& json);

// The files under a folder of the test data (all levels) whose names end
// with `suffix`, in name order.
std::vector<std::string> TestDataFiles(const std::string& relative, const std::string& suffix);

// A number in the "0x%02X" form of the profile keys ("0x2E", "0x8688").
std::string ProfileHex(int value);

}  // namespace simtest
