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
    FILE* p = popen(cmd.c_str(), "r");
    if (p) {
        char line[512];
        while (fgets(line, sizeof line, p)) {
            std::string s(line);
            if (!s.empty() && s.back() == '\n') s.pop_back();
            if (s.size() <= 49 || s[0] == '-' || s[0] == '#') continue;
            std::string key = Trim(s.substr(0, 49)), value = s.substr(49);
            if (!key.empty() && !out.count(key)) out[key] = value;
        }
        pclose(p);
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
    // The source stored year 0xAF, not a BCD number: the year stays unknown.
    CSPDInterface spd;
    spdtest::Load(&spd, 0, spdtest::ReadFile(SpdDir() + "/illumos_AQD-D5V16GR48-SB.bin"));
    spd.DecodeAll(nullptr);
    EXPECT_EQ(spd.modules[0].manufactureYear, 0);
    EXPECT_EQ(spd.modules[0].manufactureWeek, 82);
}

}  // namespace
