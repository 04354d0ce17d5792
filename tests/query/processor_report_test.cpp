// The report's processor fields after a whole scan of simulated machines
// made of public dumps: a Haswell-E with its registers, and the laptop,
// X3D and Thuban parts whose names the identification tool and the brand
// string give.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "tests/chipset/bridge_machine.h"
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

// machine.json's "cpu" member with platform id `id` in MSR 0x17 (bits
// 52:50): the libcpuid dumps carry no registers.
std::string PlatformId(int id) {
    char text[96];
    std::snprintf(text, sizeof text, R"("cpu": {"msr": {"0x17": "0x%016llX"}})",
                  static_cast<unsigned long long>(id) << 50);
    return text;
}

// The text of the dump at `dump` (below tests/data) with each text of
// `edits` replaced where it is first found.
std::string Edited(const std::string& dump, const std::map<std::string, std::string>& edits) {
    std::ifstream in(simtest::TestData(dump));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [from, to] : edits) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

// Name, code name and stepping as cpuid 20230120 names the same leaves
// ("Kaby Lake Y0", "Comet Lake-U V1") and as the brand string names the
// part; the stock clock as the brand or the nominal P-state gives it.
TEST(ProcessorReport, LaptopX3DAndThubanPartsAsTheirSourcesNameThem) {
    const char* const kSkylake = "cpuid/libcpuid/intel/x86-64/skylake/";
    const char* const kZen3 = "cpuid/libcpuid/amd/zen3/";
    struct Case {
        const char* what;
        std::string dump;  // below tests/data
        std::string text;  // the dump's text where it is edited; empty: the dump itself
        std::string json;
        const char* name;  // null: not compared
        const char* codeName;
        const char* stepping;
        const char* stock;  // null: not compared
    };
    // The test data holds no i5-8250U: the i5-8350U of the same die and
    // stepping (806EA) stands in for it with the 8250U's brand string
    // ("-825", " 1.6") and base clock (1600 MHz in leaf 0x16).
    const std::string k8350U = std::string(kSkylake) + "intel-core-i5-8350u-cpu.test";
    const std::string k8250U = Edited(k8350U, {{"basic_cpuid[22]=0000076c", "basic_cpuid[22]=00000640"},
                                               {"ext_cpuid[3]=35692029 3533382d", "ext_cpuid[3]=35692029 3532382d"},
                                               {"ext_cpuid[4]=372e3120", "ext_cpuid[4]=362e3120"}});
    const Case cases[] = {
        // what                   dump                                                   text     json            name                      code name          stepping  stock
        {"i5-8350U",              k8350U,                                                "",      PlatformId(7),  "Intel Core i5 8350U",    "Kaby Lake-R",     "D0/Y0",  nullptr},
        {"i5-8250U",              k8350U,                                                k8250U,  PlatformId(7),  "Intel Core i5 8250U",    "Kaby Lake-R",     "D0/Y0",  nullptr},
        {"i5-7200U",              std::string(kSkylake) + "intel-core-i5-7200u-cpu.test", "",     PlatformId(7),  "Intel Core i5 7200U",    "Kaby Lake-R",     "H0/J1",  nullptr},
        {"i7-8565U",              std::string(kSkylake) + "intel-core-i7-8565u-cpu.test", "",     PlatformId(7),  nullptr,                  "Whiskey Lake",    "W0",     nullptr},
        // Its leaf 0x16 says 2100 MHz, which no 10210U row holds: the
        // brand class alone.
        {"i5-10210U",             std::string(kSkylake) + "intel-core-i5-10210u-cpu.test", "",    PlatformId(2),  nullptr,                  "Comet Lake-U/Y",  "V0/V1",  nullptr},
        {"5800X3D",               std::string(kZen3) + "amd-ryzen-7-5800x3d-8-core-processor.test", "", "",      "AMD Ryzen 7 5800X3D",    "Vermeer",         nullptr,  nullptr},
        {"5700X3D",               std::string(kZen3) + "amd-ryzen-7-5700x3d-8-core-processor.test", "", "",      "AMD Ryzen 7 5700X3D",    "Vermeer",         nullptr,  nullptr},
        {"5600X3D",               std::string(kZen3) + "amd-ryzen-5-5600x3d-6-core-processor.test", "", "",      "AMD Ryzen 5 5600X3D",    "Vermeer",         nullptr,  nullptr},
        // No node function: F4x15C cannot be read.
        {"1055T without F4x15C",  "cpuid/instlatx64/AuthenticAMD/AuthenticAMD0100FA0_K10_Thuban_CPUID.txt", "", "", "AMD Phenom II X6 1055T", "Thuban",   "PH-E0",  "2800 MHz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ReportMachine machine;
        if (c.text.empty()) {
            testsupport::CopyTestData(c.dump, machine.Dir() + "/cpuid.txt");
        } else {
            std::ofstream(machine.Dir() + "/cpuid.txt") << c.text;
        }
        ASSERT_TRUE(machine.Load(c.json));
        auto report = machine.ScanReport();
        if (c.name) {
            EXPECT_EQ(report["Processor0_Name"], c.name);
        }
        EXPECT_EQ(report["Processor0_CodeName"], c.codeName);
        if (c.stepping) {
            EXPECT_EQ(report["Processor0_CoreStepping"], c.stepping);
        }
        if (c.stock) {
            EXPECT_EQ(report["Processor0_StockCoreFrequency"], c.stock);
        }
    }
}

}  // namespace
