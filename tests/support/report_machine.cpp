/*
 * Turns a few machine.json members into a simulated machine, scans it with the application's own
 * parser and returns the report as text or as named fields. Load has to succeed first, since it
 * makes the machine current and drops the old root. Both scan methods share one helper that uses a
 * fresh parser each time. Failures are recorded as test expectations.
 */
#include "tests/support/report_machine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "app/local_info_parser.h"
#include "app/report.h"
#include "platform/machine/machine.h"
#include "platform/upload/upload_service.h"
#include "sdk/core/root.h"
#include "tests/support/profile_dir.h"
#include "tests/support/sim_machine.h"

namespace testsupport {

ReportMachine::ReportMachine()
    : dir_(MakeProfileDir("kelo-report-machine")), temp_(MakeProfileDir("kelo-report-temp")) {
    EXPECT_FALSE(dir_.empty());
    EXPECT_FALSE(temp_.empty());
}

ReportMachine::~ReportMachine() {
    ZARVOSDK::DeleteInstance();
    machine::SetCurrent(nullptr);
    RemoveTree(dir_);
    RemoveTree(temp_);
}

bool ReportMachine::Load(const std::string& members) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // LoadProfile reads it.
    std::ofstream(dir_ + "/machine.json")
        << "{\"temp_dir\": \"" << temp_ << "\", \"environment\": {\"root\": true, \"memory_mb\": 2048}, "
        << "\"driver\": {\"version\": " << CLocalInfoParser::kDriverVersion << "}"
        << (members.empty() ? "" : ", ") << simtest::LinkTestData(dir_, members) << "}";
    std::string error;
    auto m = machine::LoadProfile(dir_, &error);
    EXPECT_TRUE(m) << error;
    if (!m) return false;
    machine::SetCurrent(std::move(m));
    ZARVOSDK::DeleteInstance();
    return true;
}

namespace {

std::string Scan(int* driveCount) {
    CLocalInfoParser q;
    int code = 0;
    EXPECT_TRUE(q.Init(&code)) << code;
    EXPECT_EQ(q.Scan(&code), 1);
    if (driveCount) *driveCount = q.GetDriveCount();
    // Zero filling makes the buffer a valid empty string before the report is written.
    std::vector<char> text(REPORT_BUFFER_SIZE, 0);
    kelo::BuildReportText(q, text.data(), REPORT_BUFFER_SIZE);
    q.Close();
    return text.data();
}

}  // namespace

std::string ReportMachine::ScanReportText() { return Scan(nullptr); }

std::map<std::string, std::string> ReportMachine::ScanReport(int* driveCount) {
    const std::string text = Scan(driveCount);
    std::vector<kelo::upload::ReportField> fields;
    EXPECT_TRUE(kelo::upload::ParseReport(text.c_str(), fields)) << text;
    // The map sorts fields by name and keeps just one value for a repeated name.
    return {fields.begin(), fields.end()};
}

void CopyTestData(const std::string& from, const std::string& to) {
    std::ifstream in(std::string(KELO_TESTDATA_DIR) + "/" + from, std::ios::binary);
    EXPECT_TRUE(in) << from;
    std::ofstream(to, std::ios::binary) << in.rdbuf();
}

}  // namespace testsupport
