// The report text built from fixture query objects: every key in its order
// and format, the presence rules, and the bound of the report buffer.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/report.h"
#include "tests/report/fake_query.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Spells the pairs as the report does, with the closing "-amp-" after the last one too: {{"a",
// "1"}, {"b", ""}} gives "a-equal-1-amp-b-equal--amp-". Comparing whole texts built this way
// checks the order of the keys and also that no extra key is present.
std::string Join(const Pairs& pairs) {
    std::string text;
    for (const auto& [k, v] : pairs) text += k + "-equal-" + v + "-amp-";
    return text;
}

// The buffer starts as an empty C string, and the result is read back up to its first NUL, so
// anything behind the text goes unseen here.
std::string Build(CInfoParser& q) {
    std::vector<char> report(REPORT_BUFFER_SIZE, '\0');
    kelo::BuildReportText(q, report.data(), REPORT_BUFFER_SIZE);
    return report.data();
}

// First pair of each text that is compared whole. The value has to follow the version the report
// writes, or those tests fail together.
const Pairs kHeader = {{"KELOReporter_version", "1.0.5.1"}};

// Takes head by value, so kHeader itself stays as it is and can start the next expected text.
Pairs With(Pairs head, const Pairs& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(ReportText, SmallestMachines) {
    // The interface's own defaults: one processor that answers nothing.
    CInfoParser defaults;
    // An unknown value normally has no pair. The x64 flag and MemoryType are exceptions: they are
    // written as "no" and as an empty value.
    EXPECT_EQ(Build(defaults), Join(With(kHeader, {{"NbProcessors", "1"},
                                                   {"Processor0_Is_X64_Supported", "no"},
                                                   {"MemoryType", ""}})));
    // No processor at all: no processor keys, MemoryType still written.
    FakeQuery none;
    EXPECT_EQ(Build(none), Join(With(kHeader, {{"NbProcessors", "0"}, {"MemoryType", ""}})));
}

// The values here and the expected list of the desktop test belong together; a change to one needs
// the same change in the other.
void MakeDesktop(FakeQuery& q) {
    FakeProcessor p0;
    p0.name = "Intel Core i7 920";
    p0.codeName = "Bloomfield";
    p0.specification = "Intel(R) Core(TM) i7 CPU         920  @ 2.67GHz";
    p0.coreStepping = "D0";
    p0.package = "Socket 1366 LGA";
    p0.stockMHz = 2666;
    // The current clock is a float and is written with one decimal, "2793.6 MHz", while the stock
    // clock above is whole, "2666 MHz".
    p0.coreMHz = 2793.6f;
    p0.ratedBusMHz = 133.3f;
    p0.x64 = true;
    // Only the name and stock clock are set. The fields left at their defaults must yield no pair,
    // apart from the x64 flag, which comes out as "no".
    FakeProcessor p1;
    p1.name = "Intel Core i7 920";
    p1.stockMHz = 0;  // 0 is a value; only -1 is unknown
    q.processors = {p0, p1};
    q.busMHz = 133.4f;
    q.memoryType = 9;
    q.memoryMB = 6144;
    q.channels = 3;
    q.memoryMHz = 533.3f;
    q.cas = 7.0f;
    q.rcd = 7;
    q.rp = 7;
    q.ras = 20;
    q.commandRate = 1;
    // These are the names the query is asked by, and they differ from the report's keys in places:
    // "NorthBridgeVendor" here is written as "NorthbridgeVendor".
    q.texts = {{"NorthBridgeVendor", "Intel"},          {"NorthBridgeModel", "X58"},
               {"NorthBridgeRevision", "13"},           {"SouthBridgeVendor", "Intel"},
               {"SouthBridgeModel", "82801JR (ICH10R)"}, {"SouthBridgeRevision", "00"},
               {"MainboardVendor", "ASUSTeK Computer INC."}, {"MainboardModel", "P6T"},
               {"MainboardRevision", "Rev 1.xx"},       {"SystemManufacturer", "System manufacturer"},
               {"BIOSVendor", "American Megatrends Inc."}, {"BIOSVersion", "0813"},
               {"BIOSDate", "06/04/2009"},              {"ChassisType", "Desktop"},
               {"OperatingSystemVersion", "Debian GNU/Linux 12 (bookworm)"},
               {"OperatingSystemSubVersion", "6.1.0-18-amd64"}};
    q.slots = 6;
    q.used = 3;
    q.maxModuleMB = 4096;
    // Equals 6 slots x 4096 MB, so the rule that raises a too small capacity leaves it alone and
    // the report shows 24576.
    q.maxMemoryMB = 24576;
    FakeModule m0;
    m0.type = 9;
    m0.manufacturer = "Kingston";
    m0.partNumber = "KHX1600C8D3/2G";
    m0.serialNumber = "0A1B2C3D";
    m0.specification = "PC3-12800";
    m0.format = "DIMM";
    m0.maxMHz = 800;
    m0.sizeMB = 2048;
    m0.widthMM = 133.4f;
    m0.heightCode = 31;
    m0.volts = 1.5f;
    m0.ranks = 2;
    m0.correction = 0;
    // A sparse module: it still gets a Type pair with an empty value, then its size and correction
    // type, and no pair for the fields left unset.
    FakeModule m1;
    m1.sizeMB = 2048;
    m1.correction = 2;
    q.moduleCount = 2;
    q.modules = {m0, m1};
    q.driveCount = 2;
    // The second drive has no name. NbHDDs still counts it as 2, but no HDD1_Name pair is written.
    q.drives = {"WDC WD1002FAEX-00Z3A0", ""};
    q.batteryCount = 1;
    // Design capacity, full charge capacity and wear level. The capacities are written with one
    // decimal and the wear level as a bare number.
    q.batteries = {{48840.0f, 43200.5f, 11}};
}

TEST(ReportText, DesktopWithTwoProcessorsModulesDrivesAndBattery) {
    FakeQuery q;
    MakeDesktop(q);
    const Pairs expected = With(kHeader, {
        {"NbProcessors", "2"},
        {"Processor0_Name", "Intel Core i7 920"},
        {"Processor0_CodeName", "Bloomfield"},
        {"Processor0_Specification", "Intel(R) Core(TM) i7 CPU         920  @ 2.67GHz"},
        {"Processor0_CoreStepping", "D0"},
        {"Processor0_Package", "Socket 1366 LGA"},
        {"Processor0_StockCoreFrequency", "2666 MHz"},
        {"Processor0_CurrentCoreFrequency", "2793.6 MHz"},
        {"Processor0_RatedBusFrequency", "133.3 MHz"},
        {"Processor0_Is_X64_Supported", "yes"},
        {"Processor1_Name", "Intel Core i7 920"},
        {"Processor1_StockCoreFrequency", "0 MHz"},
        {"Processor1_Is_X64_Supported", "no"},
        {"BusFrequency", "133.4 MHz"},
        {"MemoryType", "DDR3"},
        {"MemorySize", "6144 MBytes"},
        {"MemoryChannels", "3"},
        {"MemoryFrequency", "533.3 MHz"},
        {"Memory_CL", "7.0 clocks"},
        {"Memory_tRCD", "7 clocks"},
        {"Memory_tRP", "7 clocks"},
        {"Memory_tRAS", "20 clocks"},
        {"Memory_CR", "1T"},
        {"NorthbridgeVendor", "Intel"},
        {"NorthbridgeModel", "X58"},
        {"NorthbridgeRevision", "13"},
        {"SouthbridgeVendor", "Intel"},
        {"SouthbridgeModel", "82801JR (ICH10R)"},
        {"SouthbridgeRevision", "00"},
        {"MainboardVendor", "ASUSTeK Computer INC."},
        {"MainboardModel", "P6T"},
        {"MainboardRevision", "Rev 1.xx"},
        {"SystemManufacturer", "System manufacturer"},
        {"BIOSVendor", "American Megatrends Inc."},
        {"BIOSVersion", "0813"},
        {"BIOSDate", "06/04/2009"},
        {"ChassisType", "Desktop"},
        {"NbMemorySlots", "6"},
        {"NbUsedMemorySlots", "3"},
        {"MaxMemoryModuleSize", "4096 MBytes"},
        {"MaxMemorySize", "24576 MBytes"},
        {"NbSPDModules", "2"},
        {"SPDModule0_Type", "DDR3"},
        {"SPDModule0_Manufacturer", "Kingston"},
        {"SPDModule0_PartNumber", "KHX1600C8D3/2G"},
        {"SPDModule0_SerialNumber", "0A1B2C3D"},
        {"SPDModule0_Specification", "PC3-12800"},
        {"SPDModule0_Format", "DIMM"},
        {"SPDModule0_MaxFrequency", "800 MHz"},
        {"SPDModule0_Size", "2048 MBytes"},
        {"SPDModule0_ModuleWidth", "133.4 mm"},
        {"SPDModule0_ModuleHeightEncoding", "31"},
        {"SPDModule0_NominalVoltage", "1.50 V"},
        {"SPDModule0_NumberOfRanks", "2"},
        {"SPDModule0_CorrectionType", "None"},
        {"SPDModule1_Type", ""},
        {"SPDModule1_Size", "2048 MBytes"},
        {"SPDModule1_CorrectionType", "ECC"},
        {"NbHDDs", "2"},
        {"HDD0_Name", "WDC WD1002FAEX-00Z3A0"},
        {"NbBatteries", "1"},
        {"Battery0_DesignCapacity", "48840.0 mWh"},
        {"Battery0_FullChargeCapacity", "43200.5 mWh"},
        {"Battery0_WearLevel", "11"},
        {"OperatingSystemVersion", "Debian GNU/Linux 12 (bookworm)"},
        {"OperatingSystemSubVersion", "6.1.0-18-amd64"},
    });
    EXPECT_EQ(Build(q), Join(expected));
}

TEST(ReportText, MemoryTypeTexts) {
    // Codes 2 to 11 have a text. Those on either side, -1, 0, 1 and 12, must give an empty value
    // and not drop the key.
    const std::pair<int, const char*> cases[] = {
        {-1, ""}, {0, ""}, {1, ""}, {2, "RDRAM"}, {3, "EDO"}, {4, "FPG"}, {5, "SDRAM"}, {6, "DDR"},
        {7, "DDR2"}, {8, "FB-DDR2"}, {9, "DDR3"}, {10, "DDR4"}, {11, "DDR5"}, {12, ""},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        FakeQuery q;
        q.memoryType = code;
        q.moduleCount = 1;
        q.modules = {FakeModule{}};
        q.modules[0].type = code;
        const std::string report = Build(q);
        // The "-amp-" on both sides pins the whole pair. Without the closing one, the "DDR"
        // expected for code 6 would also be found in "DDR2".
        EXPECT_NE(report.find("-amp-MemoryType-equal-" + std::string(text) + "-amp-"), std::string::npos);
        EXPECT_NE(report.find("-amp-SPDModule0_Type-equal-" + std::string(text) + "-amp-"), std::string::npos);
    }
}

// The size written is the larger of the reported capacity and slots x module size, the product
// counting only when both factors are known. With 4 slots of 2048 the product is 8192, so a
// capacity of 16384 stands.
TEST(ReportText, MaxMemorySizeRule) {
    struct Case {
        int slots, maxModule, maxMemory;
        const char* pair;  // null: no MaxMemorySize key
    };
    const Case cases[] = {
        // slots  module  capacity  pair
        {4, 8192, 16384, "MaxMemorySize-equal-32768 MBytes-amp-"},  // raised to 4 x 8192
        {4, 8192, -1, nullptr},                                     // no capacity: no key
        {4, 2048, 16384, "MaxMemorySize-equal-16384 MBytes-amp-"},  // capacity already larger
        {-1, 8192, 16384, "MaxMemorySize-equal-16384 MBytes-amp-"}, // slot count unknown
        {4, -1, 16384, "MaxMemorySize-equal-16384 MBytes-amp-"},    // module size unknown
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.slots) + " " + std::to_string(c.maxModule) + " " + std::to_string(c.maxMemory));
        FakeQuery q;
        q.slots = c.slots;
        q.maxModuleMB = c.maxModule;
        q.maxMemoryMB = c.maxMemory;
        const std::string report = Build(q);
        // The missing key is the point of this row: 4 x 8192 could be computed, but without a
        // reported capacity nothing is written.
        if (c.pair == nullptr) {
            EXPECT_EQ(report.find("MaxMemorySize-"), std::string::npos);
        } else {
            EXPECT_NE(report.find(c.pair), std::string::npos);
        }
    }
}

TEST(ReportText, NoModulesDrivesOrBatteriesNoBlocks) {
    FakeQuery q;
    q.moduleCount = 0;
    q.driveCount = 0;
    q.batteryCount = 0;
    const std::string report = Build(q);
    // With a count of zero the count key is left out as well, unlike NbProcessors, which is
    // written as "0". The bare "SPDModule" also catches any numbered module key.
    for (const char* key : {"NbSPDModules", "SPDModule", "NbHDDs", "HDD0", "NbBatteries", "Battery0"}) {
        EXPECT_EQ(report.find(key), std::string::npos) << key;
    }
}

// Values are written as they are: the pair syntax is not escaped, and a
// percent sign is not read as a format.
TEST(ReportText, ValuesAreWrittenUnchanged) {
    FakeQuery q;
    q.texts = {{"MainboardVendor", "A&B=C"}, {"MainboardModel", "x-equal-y-amp-z"}, {"BIOSVersion", "100%s%n%d"}};
    const std::string report = Build(q);
    EXPECT_NE(report.find("-amp-MainboardVendor-equal-A&B=C-amp-"), std::string::npos);
    EXPECT_NE(report.find("-amp-MainboardModel-equal-x-equal-y-amp-z-amp-"), std::string::npos);
    // This holds only while the value is passed as an argument and not as the format string
    // itself, where %s and %n would read arguments that are not there.
    EXPECT_NE(report.find("-amp-BIOSVersion-equal-100%s%n%d-amp-"), std::string::npos);
}

TEST(ReportText, PairThatDoesNotFitIsDroppedLaterOnesStillGoIn) {
    FakeQuery q;
    // "MainboardModel-equal-" + 480 + "-amp-" is 506 bytes: fits the pair
    // buffer; "MainboardVendor-..." with 490 is 517: does not.
    q.texts = {{"MainboardVendor", std::string(490, 'v')}, {"MainboardModel", std::string(480, 'm')},
               {"BIOSVendor", "AMI"}};
    const std::string report = Build(q);
    // Looks for the key alone, so a pair that was cut short instead of dropped would fail here
    // too.
    EXPECT_EQ(report.find("MainboardVendor"), std::string::npos);
    EXPECT_NE(report.find("MainboardModel-equal-" + std::string(480, 'm') + "-amp-"), std::string::npos);
    EXPECT_NE(report.find("BIOSVendor-equal-AMI-amp-"), std::string::npos);
}

TEST(ReportText, AppendReportFieldBounds) {
    struct Case {
        int used;      // characters already in the report
        int capacity;
        const char* value;
        bool appended;
    };
    // "K-equal-" + value + "-amp-" is 13 + |value| characters.
    const Case cases[] = {
        // used  capacity  value  appended
        {0, 14, "", true},      // 0 + 13 is below 14
        {0, 13, "", false},     // 13 is not below 13
        {8178, 8192, "", true}, // 8178 + 13 = 8191 < 8192
        {8179, 8192, "", false},
        {100, 8192, "x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.used) + " of " + std::to_string(c.capacity));
        // One byte more than the capacity passed in. If the bound were off by one, the closing NUL
        // would land in this spare byte and the checks below would report it, instead of the write
        // leaving the vector.
        std::vector<char> report(static_cast<size_t>(c.capacity) + 1, '\0');
        // The filler is followed by zeros, so its length is the text length. The call gets no
        // count of used characters and has to find the end itself.
        std::fill(report.begin(), report.begin() + c.used, 'r');
        CKeloReporterApp::AppendReportField("K", c.value, report.data(), c.capacity);
        const std::string after = report.data();
        const bool grew = after.size() > static_cast<size_t>(c.used);
        EXPECT_EQ(grew, c.appended);
        if (grew) {
            EXPECT_EQ(after.substr(static_cast<size_t>(c.used)), std::string("K-equal-") + c.value + "-amp-");
        }
        // Strictly below the capacity, since the closing NUL needs a place as well.
        EXPECT_LT(after.size(), static_cast<size_t>(c.capacity));
    }
}

TEST(ReportText, ReportNeverExceedsItsBuffer) {
    FakeQuery q;
    for (int i = 0; i < 40; ++i) {
        FakeProcessor p;
        // The repeated letter tells the processors apart: 't' is number 19, and the next one with
        // that letter would be 45, beyond the 40 made here.
        p.name = std::string(400, static_cast<char>('a' + i % 26));
        q.processors.push_back(p);
    }
    const std::string report = Build(q);
    EXPECT_LE(report.size(), 8191u);
    // The longest text, 8191 characters, pads to exactly 8192, so the padded report still fits the
    // buffer.
    EXPECT_LE(kelo::PaddedReportLength(report.size()), 8192u);
    // Once the long names stop fitting, the short pairs after them still go
    // in until the buffer is all but full.
    EXPECT_EQ(report.find(std::string(400, 't')), std::string::npos);
    EXPECT_NE(report.find("Processor19_Is_X64_Supported-equal-no-amp-"), std::string::npos);
    // A two-digit x64 pair such as "Processor20_Is_X64_Supported-equal-no-amp-" has 42 characters.
    // It is refused only when used + 42 reaches 8192, that is from 8150 used characters on, which
    // is above the 8146 tested here.
    EXPECT_GT(report.size(), 8191u - 45u);
}

// The result is the next multiple of 16 strictly above the text length, so at least one byte
// follows the text: 15 gives 16, but 16 gives 32.
TEST(ReportText, PaddedLength) {
    const std::pair<size_t, unsigned> cases[] = {
        {0, 16}, {1, 16}, {15, 16}, {16, 32}, {4095, 4096}, {4096, 4112}, {8190, 8192}, {8191, 8192},
    };
    for (const auto& [text, padded] : cases) EXPECT_EQ(kelo::PaddedReportLength(text), padded) << text;
}

}  // namespace
