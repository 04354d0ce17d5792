// The report's drive fields after a whole scan of a simulated machine.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/report_machine.h"

namespace {

TEST(DrivesReport, CountAndNamesOfTheDrivesFound) {
    testsupport::ReportMachine machine;
    const std::string& dir = machine.Dir();
    testsupport::CopyTestData("drives/SAMSUNG_HD501LJ--CR100-12.skblob", dir + "/sata.skblob");
    std::string page(4096, '\0');
    // Identify texts are fixed-width and space-padded: serial number at bytes 4-23, model at
    // 24-63, firmware revision at 64-71. Each replacement is as long as the span it overwrites, so
    // the page stays 4096 bytes.
    page.replace(4, 20, "NV0001              ");
    page.replace(24, 40, "Example NVMe SSD                        ");
    page.replace(64, 8, "1.0     ");
    // The temporary stream closes at the end of this statement, so the page is written out before
    // Load runs.
    std::ofstream(dir + "/nvme.bin", std::ios::binary) << page;
    ASSERT_TRUE(machine.Load("\"drives\": ["
                             "{\"index\": 0, \"bus\": \"sata\", \"blob\": \"sata.skblob\"},"
                             "{\"index\": 1, \"bus\": \"sata\", \"blob\": \"sata.skblob\", \"paths\": {\"open\": \"denied\"}},"
                             "{\"index\": 2, \"bus\": \"nvme\", \"nvme_identify\": \"nvme.bin\"}]"));

    auto report = machine.ScanReport();
    // Three drives are configured, but the one whose open is denied is not counted, and the
    // numbering closes up: index 2 becomes HDD1.
    EXPECT_EQ(report["NbHDDs"], "2");
    EXPECT_EQ(report["HDD0_Name"], "SAMSUNG HD501LJ");
    EXPECT_EQ(report["HDD1_Name"], "Example NVMe SSD");
    EXPECT_EQ(report.count("HDD2_Name"), 0u);
}

TEST(DrivesReport, NoDrivesNoDriveFields) {
    testsupport::ReportMachine machine;
    // A drive that answers no identify on any path.
    ASSERT_TRUE(machine.Load("\"drives\": [{\"index\": 0, \"bus\": 0}]"));
    // Starts at 0, so the -1 below must come from the scan.
    int driveCount = 0;
    auto report = machine.ScanReport(&driveCount);
    EXPECT_EQ(driveCount, -1);  // no drive list at all
    EXPECT_EQ(report.count("NbHDDs"), 0u);
}

}  // namespace
