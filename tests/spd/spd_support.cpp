/*
 * Reads SPD images from disk, puts them into module records without a bus, and checks decoded DDR5
 * records against a table of expected values. Load stores raw bytes only, so DecodeAll must run
 * before ExpectDdr5AsDescribed reads the record.
 */
#include "tests/spd/spd_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace spdtest {

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Load(CSPDInterface* spd, int n, const std::vector<uint8_t>& bytes) {
    CModuleInfo* m = &spd->modules[n];
    delete[] m->spdData;
    // An empty image still gets one zeroed byte, so spdData is non-null while spdLength is 0.
    m->spdData = new uint8_t[bytes.size() ? bytes.size() : 1]();
    if (!bytes.empty()) memcpy(m->spdData, bytes.data(), bytes.size());
    m->spdLength = static_cast<int>(bytes.size());
    m->index = n;
    // Loading record 2 first makes the count 3; filling record 0 afterwards leaves it at 3.
    if (spd->moduleCount <= n) spd->moduleCount = n + 1;
}

std::vector<float> Latencies(CModuleInfo* m) {
    std::vector<float> out;
    for (int i = 0; CAS_Table* row = m->GetCASEntry(i); ++i) out.push_back(row->casLatency);
    return out;
}

const Ddr5Expectation kDdr5[2] = {
    // file                                                                form     size    speed        maker                part                serial
    {"illumos_AQD-D5V16GR48-SB.bin", "RDIMM", 16384, "DDR5-4800", "A-Data Technology", "AQD-D5V16GR48-SB", 0x13576428,
     16.0f, 16.0f, 32.0f, 48.0f},
    {"ddr5-spd-recovery_teamgroup-t-create-expert-6000_ud5-6000_0104eef6.bin", "UDIMM", 16384, "DDR5-4800",
     "Team Group Inc.", "UD5-6000", 0x0104EEF6, 16.64f, 16.64f, 32.0f, 48.64f},
};

void ExpectDdr5AsDescribed(CModuleInfo* m, const Ddr5Expectation& e) {
    std::string part = m->partNumber;
    // For an all-space part number npos + 1 wraps to 0, and the whole string is erased.
    part.erase(part.find_last_not_of(' ') + 1);
    EXPECT_STREQ(m->typeText, "DDR5");
    EXPECT_STREQ(m->formText, e.form);
    EXPECT_EQ(m->sizeMB, e.sizeMB);
    EXPECT_STREQ(m->specText, e.spec);
    // Two transfers per clock: 2400 MHz goes with the 4800 rating below.
    EXPECT_EQ(m->maxFrequency, 2400u);
    EXPECT_EQ(m->pcRating, 4800u);
    EXPECT_STREQ(m->moduleMaker, e.maker);
    EXPECT_EQ(part, e.part);
    EXPECT_EQ(m->serialNumber, e.serial);
    EXPECT_FLOAT_EQ(m->voltage, 1.1f);
    EXPECT_NEAR(m->tRCD, e.tRCD, 0.0005f);
    EXPECT_NEAR(m->tRP, e.tRP, 0.0005f);
    EXPECT_NEAR(m->tRAS, e.tRAS, 0.0005f);
    EXPECT_NEAR(m->tRC, e.tRC, 0.0005f);
}

}  // namespace spdtest
