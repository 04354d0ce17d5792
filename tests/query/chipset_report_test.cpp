// The report's north-bridge fields after a whole scan on simulated machines
// made of public PCI dumps.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/report.h"
#include "platform/machine/machine.h"
#include "platform/upload/upload_service.h"
#include "sdk/core/root.h"
#include "tests/query/query_parser.h"
#include "tests/support/profile_dir.h"

namespace {

// A profile of one PCI dump (none: no PCI facility at all) on which the
// driver loads.
class DumpMachine {
public:
    explicit DumpMachine(const char* dump) {
        dir_ = testsupport::MakeProfileDir("kelo-chipset-report");
        temp_ = testsupport::MakeProfileDir("kelo-chipset-temp");
        std::ofstream(dir_ + "/machine.json")
            << "{\"temp_dir\": \"" << temp_ << "\", \"environment\": {\"root\": true, \"memory_mb\": 2048}, "
            << "\"driver\": {\"version\": " << CLocalInfoParser::kDriverVersion << "}}";
        if (dump) {
            std::ifstream in(std::string(KELO_TESTDATA_DIR) + "/pci/" + dump, std::ios::binary);
            std::ofstream(dir_ + "/lspci.txt", std::ios::binary) << in.rdbuf();
        }
        std::string error;
        auto m = machine::LoadProfile(dir_, &error);
        EXPECT_TRUE(m) << error;
        machine::SetCurrent(std::move(m));
        ZARVOSDK::DeleteInstance();
    }
    ~DumpMachine() {
        ZARVOSDK::DeleteInstance();
        machine::SetCurrent(nullptr);
        testsupport::RemoveTree(dir_);
        testsupport::RemoveTree(temp_);
    }
    DumpMachine(const DumpMachine&) = delete;
    DumpMachine& operator=(const DumpMachine&) = delete;

private:
    std::string dir_, temp_;
};

std::map<std::string, std::string> ScanAndReport() {
    QueryParser q;
    int error = 0;
    EXPECT_TRUE(q.Init(&error)) << error;
    EXPECT_EQ(q.Scan(&error), 1);
    std::vector<char> text(REPORT_BUFFER_SIZE, 0);
    kelo::BuildReportText(q, text.data(), REPORT_BUFFER_SIZE);
    q.Close();
    std::vector<kelo::upload::ReportField> fields;
    EXPECT_TRUE(kelo::upload::ParseReport(text.data(), fields)) << text.data();
    return {fields.begin(), fields.end()};
}

TEST(ChipsetReport, NorthbridgeFieldsOfSimulatedMachines) {
    struct Case {
        const char* dump;
        const char* vendor;
        const char* model;
        const char* revision;
    };
    const Case cases[] = {
        // dump                 vendor   model                 revision
        {"tree-fujitsu-p8010", "Intel", "GL960/GM965/PM965", "03"},
        {"tree-asus-p6t6",     "Intel", "X58",               "12"},
        {"cap-atomicops",      "Intel", "Broadwell-E",       "01"},
        {"cap-ht",             "ATI",   "ID5A13",            "02"},  // no ATI models yet: the raw id
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dump);
        DumpMachine machine(c.dump);
        auto report = ScanAndReport();
        EXPECT_EQ(report["NorthbridgeVendor"], c.vendor);
        EXPECT_EQ(report["NorthbridgeModel"], c.model);
        EXPECT_EQ(report["NorthbridgeRevision"], c.revision);
    }
}

TEST(ChipsetReport, NoNorthbridgeFieldsWithoutPCI) {
    DumpMachine machine(nullptr);
    auto report = ScanAndReport();
    EXPECT_EQ(report.count("NorthbridgeVendor"), 0u);
    EXPECT_EQ(report.count("NorthbridgeModel"), 0u);
    EXPECT_EQ(report.count("NorthbridgeRevision"), 0u);
    EXPECT_EQ(report.count("SouthbridgeVendor"), 0u);
}

}  // namespace
