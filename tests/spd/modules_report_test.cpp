// The report's memory-module fields after a whole scan of a simulated
// machine with four DDR3 modules on its SMBus.
#include <gtest/gtest.h>

#include <filesystem>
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
    const std::string dir = testsupport::MakeProfileDir("kelo-modules-report");
    const std::string temp = testsupport::MakeProfileDir("kelo-modules-temp");
    ASSERT_FALSE(dir.empty());
    {
        std::ofstream(dir + "/machine.json")
            << "{\"temp_dir\": \"" << temp << "\", \"environment\": {\"root\": true, \"memory_mb\": 2048}, "
            << "\"driver\": {\"version\": " << CLocalInfoParser::kDriverVersion << "}}";
        std::filesystem::create_directory(dir + "/spd");
        for (int j = 0; j < 4; ++j) {
            std::ifstream in(std::string(KELO_TESTDATA_DIR) + "/spd/" + kModules[j].dump, std::ios::binary);
            std::ofstream(dir + "/spd/5" + std::to_string(j) + ".bin", std::ios::binary) << in.rdbuf();
        }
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

    ZARVOSDK::DeleteInstance();
    machine::SetCurrent(nullptr);
    testsupport::RemoveTree(dir);
    testsupport::RemoveTree(temp);
}

}  // namespace
