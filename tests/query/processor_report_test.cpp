// The report's processor fields after a whole scan of a Haswell-E machine
// made of a public dump with its registers.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/report_machine.h"

namespace {

TEST(ProcessorReport, HaswellEFields) {
    testsupport::ReportMachine machine;
    testsupport::CopyTestData("cpuid/instlatx64/GenuineIntel/GenuineIntel00306F2_HaswellE2_CPUID.txt",
                              machine.Dir() + "/cpuid.txt");
    ASSERT_TRUE(machine.Load());
    auto report = machine.ScanReport();
    EXPECT_EQ(report["Processor0_Name"], "Intel Core i7 5820K");
    EXPECT_EQ(report["Processor0_CodeName"], "Haswell-E/EP");
    EXPECT_EQ(report["Processor0_CoreStepping"], "R2");
    EXPECT_EQ(report["Processor0_Package"], "Socket 2011 LGA");
    EXPECT_EQ(report["Processor0_StockCoreFrequency"], "3300 MHz");
}

}  // namespace
