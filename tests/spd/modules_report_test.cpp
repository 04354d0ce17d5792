// The report's memory-module fields after a whole scan of a simulated
// machine with four DDR3 modules on its SMBus.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/report_machine.h"

namespace {

struct ModuleFields {
    const char* dump;
    const char* maker;
    const char* part;
    const char* serial;
    const char* spec;
    const char* format;
    const char* frequency;
    const char* size;
    const char* width;
    const char* height;
    const char* voltage;
};

// The values decode-dimms prints for the dumps, in the report's units. Two
// are the library's own: the rating rounds 1000 / 1.5 ns x 16 to the nearest
// hundred (PC3-10700, JEDEC's name is PC3-10600), and the voltage is the
// lowest level the module runs at.
const ModuleFields kModules[] = {
    {"memtest86plus_DDR3-M378B5173DB0-CK0.bin", "Samsung", "M378B5173DB0-CK0", "15EBF5E9", "PC3-12800", "UDIMM",
     "800 MHz", "4096 MBytes", "133.4 mm", "15", "1.50 V"},
    {"memtest86plus_DDR3-M392B1G73DB0-YH9.bin", "Samsung", "M392B1G73DB0-YH9", "383B1789", "PC3-10700", "RDIMM",
     "667 MHz", "8192 MBytes", "133.4 mm", "4", "1.35 V"},
    {"rigred_KINGSTON-KVR16LS11S6-2-001-A00LF.bin", "Kingston", "9905594-001.A00LF", "6216C9B3", "PC3-12800",
     "SO-DIMM", "800 MHz", "2048 MBytes", "67.6 mm", "15", "1.35 V"},
    {"rigred_misc_dump-dd.bin", "Corsair", "CMSO4GX3M1C1333C9", "00000000", "PC3-10700", "SO-DIMM", "667 MHz",
     "4096 MBytes", "67.6 mm", "15", "1.35 V"},
};

std::string Trim(const std::string& s) {
    size_t b = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(0, b + 1);
}

TEST(ModulesReport, FourModulesOnTheSMBus) {
    testsupport::ReportMachine machine;
    std::filesystem::create_directory(machine.Dir() + "/spd");
    for (int j = 0; j < 4; ++j)
        testsupport::CopyTestData(std::string("spd/") + kModules[j].dump,
                                  machine.Dir() + "/spd/5" + std::to_string(j) + ".bin");
    // No tree of functions: the modules' controller is named.
    ASSERT_TRUE(machine.Load(R"("smbus": {"controller": "8086:a2a3"})"));
    auto report = machine.ScanReport();

    EXPECT_EQ(report["NbSPDModules"], "4");
    for (int j = 0; j < 4; ++j) {
        const ModuleFields& e = kModules[j];
        SCOPED_TRACE(e.dump);
        auto field = [&](const char* name) { return report["SPDModule" + std::to_string(j) + "_" + name]; };
        EXPECT_EQ(field("Type"), "DDR3");
        EXPECT_EQ(field("Manufacturer"), e.maker);
        EXPECT_EQ(Trim(field("PartNumber")), e.part);
        EXPECT_EQ(field("SerialNumber"), e.serial);
        EXPECT_EQ(field("Specification"), e.spec);
        EXPECT_EQ(field("Format"), e.format);
        EXPECT_EQ(field("MaxFrequency"), e.frequency);
        EXPECT_EQ(field("Size"), e.size);
        EXPECT_EQ(field("ModuleWidth"), e.width);
        EXPECT_EQ(field("ModuleHeightEncoding"), e.height);
        EXPECT_EQ(field("NominalVoltage"), e.voltage);
        // The rank field carries the bank count: DDR3 dies have 8 banks.
        EXPECT_EQ(field("NumberOfRanks"), "8");
        EXPECT_EQ(field("CorrectionType"), "");
    }
    EXPECT_EQ(report.count("SPDModule4_Type"), 0u);
}

}  // namespace
