// A simulated machine that holds an SMBIOS table behind one source, made
// current for the lifetime of the object. For the entry-point sources the
// root object gets an open driver client, since the table is then read from
// physical memory through it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/smbios_dumps.h"

class CKMDriver;

namespace smbios_test {

class SimulatedDmi {
public:
    SimulatedDmi(const std::vector<uint8_t>& rsmbBlob, Source source);
    // A profile of the given files (machine.json and the files it names).
    SimulatedDmi(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files, bool openDriver);
    ~SimulatedDmi();
    SimulatedDmi(const SimulatedDmi&) = delete;
    SimulatedDmi& operator=(const SimulatedDmi&) = delete;

    const TempDir& dir() const { return dir_; }
    bool driverOpen() const { return driver_ != nullptr; }

private:
    void Start(bool openDriver);
    TempDir dir_;
    TempDir driverDir_;
    CKMDriver* driver_ = nullptr;
};

}  // namespace smbios_test
