// A whole scan of the reporter on a simulated machine, as the report tests
// need it: a profile folder the test fills, a machine.json on which the
// driver loads, the machine made current for the fixture's life, and the
// report's fields by name after the scan.
#pragma once

#include <map>
#include <string>

namespace testsupport {

class ReportMachine {
public:
    ReportMachine();
    // Leaves no library instance or current machine behind and removes the
    // profile and temporary folders.
    ~ReportMachine();
    ReportMachine(const ReportMachine&) = delete;
    ReportMachine& operator=(const ReportMachine&) = delete;

    // The profile folder: the test writes its dumps here before Load.
    const std::string& Dir() const { return dir_; }
    // Writes machine.json (root, 2048 MB, the driver the application
    // carries, a temporary folder) with `members` appended to its object
    // (JSON members without the leading comma, may be empty), loads the
    // profile and makes it the current machine; false when it does not load.
    bool Load(const std::string& members = "");

    // Init, Scan, the report text and its fields, then Close. `driveCount`,
    // when given, receives the query's drive count before Close.
    std::map<std::string, std::string> ScanReport(int* driveCount = nullptr);
    // The report text itself, for tests that look for an absent key.
    std::string ScanReportText();

private:
    std::string dir_, temp_;
};

// Copies a file of the test data (a path below tests/data/) into the profile.
void CopyTestData(const std::string& from, const std::string& to);

}  // namespace testsupport
