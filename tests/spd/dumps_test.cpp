// The SPD decoders over the real module images of the test data, compared
// with what decode-dimms prints for the same bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "sdk/chipset/spd_interface.h"
#include "tests/spd/spd_support.h"
#include "tests/support/bounded_command.h"

namespace {

namespace fs = std::filesystem;

std::string SpdDir() { return std::string(KELO_TESTDATA_DIR) + "/spd"; }

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// decode-dimms prints "Label<spaces>value"; the label column is 49 wide.
std::map<std::string, std::string> DecodeDimms(const std::vector<uint8_t>& bytes) {
    char path[] = "/tmp/kelo-spd-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    std::ostringstream hex;
    for (size_t o = 0; o < bytes.size(); o += 16) {
        char line[32];
        snprintf(line, sizeof line, "%08zx:", o);
        hex << line;
        for (size_t i = o; i < o + 16 && i < bytes.size(); ++i) {
            snprintf(line, sizeof line, " %02x", bytes[i]);
            hex << line;
        }
        hex << '\n';
    }
    std::string text = hex.str();
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    std::map<std::string, std::string> out;
    std::string cmd = std::string("decode-dimms -x ") + path + " 2>/dev/null";
    std::istringstream decoded(testsupport::RunBounded(cmd).out);
    for (std::string s; std::getline(decoded, s);) {
        if (s.size() <= 49 || s[0] == '-' || s[0] == '#') continue;
        std::string key = Trim(s.substr(0, 49)), value = s.substr(49);
        if (!key.empty() && !out.count(key)) out[key] = value;
    }
    unlink(path);
    return out;
}

const std::string* Field(const std::map<std::string, std::string>& dd, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
        auto it = dd.find(k);
        if (it != dd.end()) return &it->second;
    }
    return nullptr;
}

// Where this library's wording of a maker differs from decode-dimms'.
const std::map<std::string, std::string> kMakerWording = {
    {"SK Hynix (former Hyundai Electronics)", "SK Hynix"},
    {"Golden Empire", "GEIL"},
};

// The decoded types: DDR, DDR2, DDR3, DDR4. LPDDR4 (0x10) shares the DDR4
// decoder but decode-dimms misreads its speed and timings, so only its
// identity fields are compared; LPDDR3 (0x0F) is accepted and not decoded.
bool FullyDecoded(uint8_t type) { return type == 7 || type == 8 || type == 11 || type == 12; }

void CompareNs(const std::string* theirs, float ours, const char* what, bool wholeNs = false) {
    if (!theirs) return;
    SCOPED_TRACE(what);
    double t = std::stod(*theirs);
    if (wholeNs) t = std::floor(t);
    EXPECT_NEAR(ours, t, 0.0015);
}

TEST(SPDDumps, DecodersAgreeWithDecodeDimms) {
    int compared = 0;
    for (const auto& e : fs::directory_iterator(SpdDir())) {
        if (e.path().extension() != ".bin") continue;
        SCOPED_TRACE(e.path().filename().string());
        std::vector<uint8_t> bytes = spdtest::ReadFile(e.path());
        ASSERT_GE(bytes.size(), 256u);
        auto dd = DecodeDimms(bytes);
        const uint8_t type = bytes[2];
        CSPDInterface spd;
        spdtest::Load(&spd, 0, bytes);
        spd.DecodeAll(nullptr);
        CModuleInfo* m = &spd.modules[0];
        if (type != 7 && type != 8 && type != 11 && type != 12 && type != 16) continue;
        ASSERT_TRUE(Field(dd, {"Fundamental Memory type"})) << "decode-dimms did not decode the image";
        ++compared;

        // Identity.
        if (const std::string* maker = Field(dd, {"Module Manufacturer", "Manufacturer"})) {
            std::string t = *maker;
            if (kMakerWording.count(t)) t = kMakerWording.at(t);
            if (t.find("Unknown") == std::string::npos && t.find('?') == std::string::npos) {
                EXPECT_EQ(m->moduleMaker, t);
            }
        }
        // DDR3 records keep no DRAM maker.
        const std::string* dram = Field(dd, {"DRAM Manufacturer"});
        if (dram && type != 11 && dram->find("Unknown") == std::string::npos && dram->find('?') == std::string::npos) {
            EXPECT_EQ(m->dramMaker, *dram);
        }
        if (const std::string* part = Field(dd, {"Part Number"})) {
            EXPECT_EQ(Trim(m->partNumber), Trim(*part));
        }
        if (const std::string* serial = Field(dd, {"Assembly Serial Number"})) {
            EXPECT_EQ(m->serialNumber, std::stoul(*serial, nullptr, 16));
        }
        if (const std::string* date = Field(dd, {"Manufacturing Date"})) {
            // decode-dimms falls back to binary when a byte is not BCD; these
            // layouts store BCD, so only valid BCD dates are compared.
            int at = type == 12 || type == 16 ? 323 : type == 11 ? 120 : 93;
            auto bcd = [](uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; };
            int year, week;
            if ((type == 7 || (bcd(bytes[at]) && bcd(bytes[at + 1]))) &&
                sscanf(date->c_str(), "%d-W%d", &year, &week) == 2) {
                EXPECT_EQ(m->manufactureYear, year % 100);
                EXPECT_EQ(m->manufactureWeek, week);
            }
        }
        // decode-dimms' transfer rate is the clock's double, truncated or
        // rounded; LPDDR4 keeps DDR4's clock bytes.
        if (const std::string* speed = Field(dd, {"Maximum module speed"})) {
            EXPECT_NEAR(2.0 * m->maxFrequency, std::stod(*speed), 2.0) << *speed;
        }
        if (!FullyDecoded(type)) continue;

        // Size and organisation.
        if (const std::string* size = Field(dd, {"Size"})) {
            EXPECT_EQ(m->sizeMB, std::stoul(*size));
        }
        if (const std::string* ranks = Field(dd, {"Ranks"})) {
            int expected = std::stoi(*ranks);
            if (type == 7) {
                // SDRAM and DDR keep byte 5, the physical banks, as banks.
                EXPECT_EQ(static_cast<int>(m->banks), expected);
            } else {
                // Stacked DDR4 counts every die as a rank.
                if (const std::string* pkg = Field(dd, {"Package Type"}); pkg && pkg->find("3DS") != std::string::npos)
                    expected *= std::stoi(pkg->substr(pkg->find('(') + 1));
                EXPECT_EQ(m->ranks, expected);
            }
        }
        if (const std::string* geometry = Field(dd, {"Banks x Rows x Columns x Bits"}); geometry && (type == 8 || type == 11)) {
            EXPECT_EQ(static_cast<int>(m->banks), std::stoi(*geometry));
        }

        // Module form and voltage.
        if (const std::string* form = Field(dd, {"Module Type"})) {
            std::string word = form->substr(0, form->find(' '));
            EXPECT_NE(std::string(m->formText).find(word), std::string::npos) << m->formText << " vs " << *form;
        }
        if (const std::string* v = Field(dd, {"Voltage Interface Level"})) {
            EXPECT_NEAR(m->voltage, std::stod(v->substr(v->find_first_of("0123456789"))), 0.001);
        } else if (const std::string* v = Field(dd, {"Module Nominal Voltage"})) {
            EXPECT_NEAR(m->voltage, std::stod(*v), 0.001);
        } else if (const std::string* v = Field(dd, {"Operable voltages"})) {
            // DDR3 lists every level it runs at; the record keeps the lowest.
            double lowest = 99;
            std::stringstream ss(*v);
            std::string level;
            while (std::getline(ss, level, ',')) lowest = std::min(lowest, std::stod(Trim(level)));
            EXPECT_NEAR(m->voltage, lowest, 0.001);
        }

        // CAS latencies.
        if (const std::string* cas = Field(dd, {"Supported CAS Latencies (tCL)", "Supported CAS Latencies"})) {
            std::set<float> theirs;
            std::stringstream ss(*cas);
            std::string item;
            while (std::getline(ss, item, ',')) theirs.insert(std::stof(Trim(item)));
            auto ours = spdtest::Latencies(m);
            EXPECT_EQ(std::set<float>(ours.begin(), ours.end()), theirs) << *cas;
            EXPECT_EQ(m->casLatency, *theirs.rbegin());
        }

        // Timings. DDR keeps whole nanoseconds of tRP and tRCD and no tRC.
        bool ddr = type == 7;
        CompareNs(Field(dd, {"Minimum RAS# to CAS# Delay (tRCD)", "Minimum RAS to CAS Delay (tRCD)"}), m->tRCD, "tRCD", ddr);
        CompareNs(Field(dd, {"Minimum Row Precharge Delay (tRP)"}), m->tRP, "tRP", ddr);
        CompareNs(Field(dd, {"Minimum RAS# Pulse Width (tRAS)", "Minimum Active to Precharge Delay (tRAS)"}), m->tRAS,
                  "tRAS");
        if (!ddr)
            CompareNs(Field(dd, {"Minimum Active to Auto-Refresh Delay (tRC)", "Minimum Active to Auto-refresh Delay (tRC)"}),
                      m->tRC, "tRC");
    }
    EXPECT_GE(compared, 15);
}

// The JEDEC CRC of the SPD layouts (polynomial 0x1021, initial 0).
uint16_t Crc16(const uint8_t* data, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return crc;
}

// The fine corrections of a DDR3 module's tAA, tRCD, tRP and tRC (bytes 35
// to 38; the public dumps leave them 0) as decode-dimms applies them.
TEST(SPDDumps, DDR3FineCorrectionsAgreeWithDecodeDimms) {
    std::vector<uint8_t> bytes = spdtest::ReadFile(SpdDir() + "/illumos_M393B4G70BM0-CMA09.bin");
    ASSERT_EQ(bytes.size(), 256u);
    const uint8_t fine[4] = {0xF6, 0xEC, 0x1E, 0xD8};  // -10, -20, +30, -40 ps
    for (int i = 0; i < 4; ++i) bytes[35 + i] = fine[i];
    const size_t covered = bytes[0] & 0x80 ? 117 : 126;
    const uint16_t crc = Crc16(bytes.data(), covered);
    bytes[126] = static_cast<uint8_t>(crc);
    bytes[127] = static_cast<uint8_t>(crc >> 8);
    auto dd = DecodeDimms(bytes);
    ASSERT_TRUE(Field(dd, {"Fundamental Memory type"})) << "decode-dimms did not decode the image";
    CSPDInterface spd;
    spdtest::Load(&spd, 0, bytes);
    spd.DecodeAll(nullptr);
    const CModuleInfo& m = spd.modules[0];
    CompareNs(Field(dd, {"Minimum RAS# to CAS# Delay (tRCD)"}), m.tRCD, "tRCD");
    CompareNs(Field(dd, {"Minimum Row Precharge Delay (tRP)"}), m.tRP, "tRP");
    CompareNs(Field(dd, {"Minimum Active to Auto-Refresh Delay (tRC)"}), m.tRC, "tRC");
    EXPECT_NEAR(m.tRCD, 13.105f, 0.0005f);
    EXPECT_STREQ(m.specText, "PC3-14900");
}

// Every fraction that byte 40 can add to a DDR2 module's tRC (the public
// dumps use only the half).
TEST(SPDDumps, DDR2TrcFractionsAgreeWithDecodeDimms) {
    const std::vector<uint8_t> original = spdtest::ReadFile(SpdDir() + "/memtest86plus_DDR2-2G-UDIMM.bin");
    ASSERT_EQ(original.size(), 256u);
    for (uint8_t code = 0; code < 6; ++code) {
        SCOPED_TRACE(int(code));
        std::vector<uint8_t> bytes = original;
        bytes[40] = static_cast<uint8_t>((bytes[40] & 0x8F) | code << 4);
        uint8_t sum = 0;
        for (int i = 0; i < 63; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
        bytes[63] = sum;
        auto dd = DecodeDimms(bytes);
        ASSERT_TRUE(Field(dd, {"Fundamental Memory type"})) << "decode-dimms did not decode the image";
        CSPDInterface spd;
        spdtest::Load(&spd, 0, bytes);
        spd.DecodeAll(nullptr);
        // decode-dimms prints two decimals (57.66 for two thirds).
        const std::string* theirs = Field(dd, {"Minimum Active to Auto-refresh Delay (tRC)"});
        ASSERT_TRUE(theirs);
        EXPECT_NEAR(spd.modules[0].tRC, std::stod(*theirs), 0.006) << *theirs;
    }
}

// The low-power images: what the layouts share (the clock bytes, the
// manufacturer block) is read, and what they lay out apart from DDR4 and
// DDR5 stays unknown rather than read through the wrong layout. LPDDR3 and
// LPDDR5X are not decoded at all.
TEST(SPDDumps, LowPowerModulesShowOnlyWhatTheirLayoutSays) {
    struct Case {
        const char* file;
        const char* type;
        const char* spec;
        uint32_t maxFrequency;
        const char* part;
        uint32_t serial;
    } cases[] = {
        // decode-dimms: 4273 MT/s; tCK 4 x 0.125 ns - 32 ps
        {"illumos_MT53D1024M32D4.bin", "LPDDR4", "LPDDR4-4273", 2137, "MT53D1024M32D4", 0x10010220},
        // an LPDDR5-8533 part: tCK 8 x 0.125 ns - 62 ps, eight transfers a clock
        {"illumos_MT62F4G32D8DV-023.bin", "LPDDR5", "LPDDR5-8528", 1066, "MT62F4G32D8DV-023", 0xA0B1C2D3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CSPDInterface spd;
        spdtest::Load(&spd, 0, spdtest::ReadFile(SpdDir() + "/" + c.file));
        spd.DecodeAll(nullptr);
        CModuleInfo* m = &spd.modules[0];
        EXPECT_STREQ(m->typeText, c.type);
        EXPECT_STREQ(m->specText, c.spec);
        EXPECT_EQ(m->maxFrequency, c.maxFrequency);
        EXPECT_STREQ(m->moduleMaker, "Micron Technology");
        EXPECT_EQ(Trim(m->partNumber), c.part);
        EXPECT_EQ(m->serialNumber, c.serial);
        EXPECT_EQ(m->memoryType, -1);
        EXPECT_EQ(m->sizeMB, 0u);
        EXPECT_EQ(m->ranks, -1);
        EXPECT_EQ(m->pcRating, 0u);
        EXPECT_FLOAT_EQ(m->voltage, -1.0f);
        EXPECT_TRUE(spdtest::Latencies(m).empty());
        for (float t : {m->tRCD, m->tRP, m->tRAS, m->tRC}) EXPECT_FLOAT_EQ(t, -1.0f);
    }
    for (const char* file : {"illumos_NT6CL256T32CQ.bin", "illumos_CAMM2.bin"}) {
        SCOPED_TRACE(file);
        CSPDInterface spd;
        spdtest::Load(&spd, 0, spdtest::ReadFile(SpdDir() + "/" + file));
        spd.DecodeAll(nullptr);
        EXPECT_STREQ(spd.modules[0].typeText, "");
        EXPECT_EQ(spd.modules[0].sizeMB, 0u);
    }
}

}  // namespace

namespace {

// decode-dimms has no DDR5 decoder; the expected values are those the test
// data's README gives for the two DDR5 images.
TEST(SPDDumps, DDR5AgreesWithTheDumpsDescription) {
    for (const auto& e : spdtest::kDdr5) {
        SCOPED_TRACE(e.file);
        CSPDInterface spd;
        spdtest::Load(&spd, 0, spdtest::ReadFile(SpdDir() + "/" + e.file));
        spd.DecodeAll(nullptr);
        spdtest::ExpectDdr5AsDescribed(&spd.modules[0], e);
    }
    // A part number that fills all 30 characters of bytes 521 to 550.
    {
        std::vector<uint8_t> bytes = spdtest::ReadFile(SpdDir() + "/illumos_AQD-D5V16GR48-SB.bin");
        ASSERT_EQ(bytes.size(), 1024u);
        const std::string part = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
        std::copy(part.begin(), part.end(), bytes.begin() + 521);
        CSPDInterface spd;
        spdtest::Load(&spd, 0, bytes);
        spd.DecodeAll(nullptr);
        EXPECT_EQ(std::string(spd.modules[0].partNumber), part);
    }
    // The source stored year 0xAF, not a BCD number: the year stays unknown.
    CSPDInterface spd;
    spdtest::Load(&spd, 0, spdtest::ReadFile(SpdDir() + "/illumos_AQD-D5V16GR48-SB.bin"));
    spd.DecodeAll(nullptr);
    EXPECT_EQ(spd.modules[0].manufactureYear, 0);
    EXPECT_EQ(spd.modules[0].manufactureWeek, 82);
}

}  // namespace
