// The report's north-bridge fields after a whole scan on simulated machines
// made of public PCI dumps.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "tests/chipset/bridge_machine.h"
#include "tests/support/report_machine.h"

namespace {

// A machine made of one PCI dump (none: no PCI facility at all), scanned
// whole.
std::map<std::string, std::string> ScanDump(const char* dump) {
    testsupport::ReportMachine machine;
    if (dump) testsupport::CopyTestData(std::string("pci/") + dump, machine.Dir() + "/lspci.txt");
    if (!machine.Load()) return {};
    return machine.ScanReport();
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
        {"tree-fujitsu-p8010", "Intel", "GM965",             "C0"},  // named by its reader
        {"tree-asus-p6t6",     "Intel", "X58",               "12"},
        {"cap-atomicops",      "Intel", "Broadwell-E",       "01"},
        {"cap-ht",             "AMD",   "SR5650",            "02"},  // an ATI id of the AMD era
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dump);
        auto report = ScanDump(c.dump);
        EXPECT_EQ(report["NorthbridgeVendor"], c.vendor);
        EXPECT_EQ(report["NorthbridgeModel"], c.model);
        EXPECT_EQ(report["NorthbridgeRevision"], c.revision);
    }
}

// The Core i7-900 board's memory controller, read from the uncore's PCI
// functions: the report carries what the reader found.
TEST(ChipsetReport, MemoryFieldsOfTheUncoreController) {
    auto report = ScanDump("tree-asus-p6t6");
    EXPECT_EQ(report["MemoryType"], "DDR3");
    EXPECT_EQ(report["MemoryChannels"], "3");
    EXPECT_EQ(report["Memory_CL"], "9.0 clocks");
    EXPECT_EQ(report["Memory_tRCD"], "9 clocks");
    EXPECT_EQ(report["Memory_tRP"], "9 clocks");
    EXPECT_EQ(report["Memory_tRAS"], "24 clocks");
    EXPECT_EQ(report["Memory_CR"], "2T");
    // The DRAM runs at 4 x the bus clock; without a measured bus clock the
    // frequency is unknown and left out.
    if (report.count("BusFrequency")) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%.1f MHz", 4.0 * std::stod(report["BusFrequency"]));
        EXPECT_EQ(report["MemoryFrequency"], expected);
    } else {
        EXPECT_EQ(report.count("MemoryFrequency"), 0u);
    }
}

TEST(ChipsetReport, SouthbridgeFieldsOfSimulatedMachines) {
    struct Case {
        const char* dump;
        const char* vendor;  // null: no ISA/LPC bridge, no fields
        const char* model;
        const char* revision;
    };
    const Case cases[] = {
        // dump                        vendor    model                   revision
        {"tree-fujitsu-p8010",        "Intel",  "82801HBM (ICH8M)",     "B1"},  // 2815, the ICH8M
        {"cap-vc-and-rcl",            "Intel",  "82801GBM (ICH7-M/U)",  "B0"},
        {"tree-asus-p6t6",            "Intel",  "82801JIR (ICH10R)",    "00"},
        {"PCI-X-bridges-and-domains", "ID10AD", "ID0565",               "10"},  // a vendor no table knows
        {"broken-ecaps",              nullptr,  nullptr,                nullptr},
        {"cap-ht",                    nullptr,  nullptr,                nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dump);
        auto report = ScanDump(c.dump);
        if (!c.vendor) {
            EXPECT_EQ(report.count("SouthbridgeVendor"), 0u);
            EXPECT_EQ(report.count("SouthbridgeModel"), 0u);
            EXPECT_EQ(report.count("SouthbridgeRevision"), 0u);
            continue;
        }
        EXPECT_EQ(report["SouthbridgeVendor"], c.vendor);
        EXPECT_EQ(report["SouthbridgeModel"], c.model);
        EXPECT_EQ(report["SouthbridgeRevision"], c.revision);
    }
}

// The test data holds no Lynx Point-LP board: a Haswell-U tree made of its
// functions' ids stands in (the ULT host bridge 0A04, the LP PCH's LPC
// bridge at 00:1f.0, its SMBus controller 9C22), with each 8-series mobile
// LPC id at a C1 or C2 revision. pci.ids names the bridges "8 Series LPC
// Controller" and "8 Series Chipset Family Mobile Super SKU LPC Controller".
TEST(ChipsetReport, LynxPointLpTreeIsTheEightSeries) {
    struct Case {
        int lpc, revision;
        const char* model;
        const char* stepping;
    };
    const Case cases[] = {
        {0x9C41, 0x04, "8 Series",                  "C1"},
        {0x9C43, 0x04, "8 Series",                  "C1"},
        {0x9C45, 0x05, "8 Series",                  "C2"},
        {0x8C41, 0x05, "8 Series Mobile Super SKU", "C2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpc);
        testsupport::ReportMachine machine;
        std::ofstream(machine.Dir() + "/lspci.txt") << bridgetest::Dump({
            {"00:00.0", 0x8086, 0x0A04, 0x09},
            {"00:1f.0", 0x8086, c.lpc, c.revision, {}, 6, 1},
            {"00:1f.3", 0x8086, 0x9C22, c.revision, {}, 0x0C, 0x05},
        });
        ASSERT_TRUE(machine.Load());
        auto report = machine.ScanReport();
        EXPECT_EQ(report["SouthbridgeVendor"], "Intel");
        EXPECT_EQ(report["SouthbridgeModel"], c.model);
        EXPECT_EQ(report["SouthbridgeRevision"], c.stepping);
    }
}

TEST(ChipsetReport, NoNorthbridgeFieldsWithoutPCI) {
    auto report = ScanDump(nullptr);
    EXPECT_EQ(report.count("NorthbridgeVendor"), 0u);
    EXPECT_EQ(report.count("NorthbridgeModel"), 0u);
    EXPECT_EQ(report.count("NorthbridgeRevision"), 0u);
    EXPECT_EQ(report.count("SouthbridgeVendor"), 0u);
}

}  // namespace
