// The report's drive fields after a whole scan of a simulated machine.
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

TEST(DrivesReport, CountAndNamesOfTheDrivesFound) {
    const std::string dir = testsupport::MakeProfileDir("kelo-drives-report");
    const std::string temp = testsupport::MakeProfileDir("kelo-drives-temp");
    ASSERT_FALSE(dir.empty());
    {
        std::ifstream blob(std::string(KELO_TESTDATA_DIR) + "/drives/SAMSUNG_HD501LJ--CR100-12.skblob", std::ios::binary);
        std::ofstream(dir + "/sata.skblob", std::ios::binary) << blob.rdbuf();
        std::string page(4096, '\0');
        page.replace(4, 20, "NV0001              ");
        page.replace(24, 40, "Example NVMe SSD                        ");
        page.replace(64, 8, "1.0     ");
        std::ofstream(dir + "/nvme.bin", std::ios::binary) << page;
        std::ofstream(dir + "/machine.json")
            << "{\"temp_dir\": \"" << temp << "\", \"environment\": {\"root\": true, \"memory_mb\": 2048}, "
            << "\"driver\": {\"version\": " << CLocalInfoParser::kDriverVersion << "}, \"drives\": ["
            << "{\"index\": 0, \"bus\": \"sata\", \"blob\": \"sata.skblob\"},"
            << "{\"index\": 1, \"bus\": \"sata\", \"blob\": \"sata.skblob\", \"paths\": {\"open\": \"denied\"}},"
            << "{\"index\": 2, \"bus\": \"nvme\", \"nvme_identify\": \"nvme.bin\"}]}";
    }
    std::string error;
    auto m = machine::LoadProfile(dir, &error);
    ASSERT_TRUE(m) << error;
    machine::SetCurrent(std::move(m));
    ZARVOSDK::DeleteInstance();

    QueryParser q;
    int code = 0;
    EXPECT_TRUE(q.Init(&code)) << code;
    EXPECT_EQ(q.Scan(&code), 1);
    std::vector<char> text(REPORT_BUFFER_SIZE, 0);
    kelo::BuildReportText(q, text.data(), REPORT_BUFFER_SIZE);
    q.Close();
    std::vector<kelo::upload::ReportField> fields;
    EXPECT_TRUE(kelo::upload::ParseReport(text.data(), fields)) << text.data();
    std::map<std::string, std::string> report(fields.begin(), fields.end());
    EXPECT_EQ(report["NbHDDs"], "2");
    EXPECT_EQ(report["HDD0_Name"], "SAMSUNG HD501LJ");
    EXPECT_EQ(report["HDD1_Name"], "Example NVMe SSD");
    EXPECT_EQ(report.count("HDD2_Name"), 0u);

    ZARVOSDK::DeleteInstance();
    machine::SetCurrent(nullptr);
    testsupport::RemoveTree(dir);
    testsupport::RemoveTree(temp);
}

TEST(DrivesReport, NoDrivesNoDriveFields) {
    const std::string dir = testsupport::MakeProfileDir("kelo-drives-report");
    const std::string temp = testsupport::MakeProfileDir("kelo-drives-temp");
    // A drive that answers no identify on any path.
    std::ofstream(dir + "/machine.json")
        << "{\"temp_dir\": \"" << temp << "\", \"environment\": {\"root\": true}, "
        << "\"driver\": {\"version\": " << CLocalInfoParser::kDriverVersion << "}, \"drives\": ["
        << "{\"index\": 0, \"bus\": 0}]}";
    std::string error;
    auto m = machine::LoadProfile(dir, &error);
    ASSERT_TRUE(m) << error;
    machine::SetCurrent(std::move(m));
    ZARVOSDK::DeleteInstance();
    QueryParser q;
    int code = 0;
    EXPECT_TRUE(q.Init(&code)) << code;
    EXPECT_EQ(q.Scan(&code), 1);
    EXPECT_EQ(q.GetDriveCount(), -1);  // no drive list at all
    std::vector<char> text(REPORT_BUFFER_SIZE, 0);
    kelo::BuildReportText(q, text.data(), REPORT_BUFFER_SIZE);
    q.Close();
    EXPECT_EQ(std::string(text.data()).find("NbHDDs"), std::string::npos);
    ZARVOSDK::DeleteInstance();
    machine::SetCurrent(nullptr);
    testsupport::RemoveTree(dir);
    testsupport::RemoveTree(temp);
}

}  // namespace
