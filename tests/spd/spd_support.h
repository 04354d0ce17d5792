// Loading SPD images into module records for the decoder tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/chipset/spd_interface.h"

namespace spdtest {

std::vector<uint8_t> ReadFile(const std::string& path);
// Fills record `n` of `spd` with the bytes (as the scan stores them) and
// raises moduleCount to cover it.
void Load(CSPDInterface* spd, int n, const std::vector<uint8_t>& bytes);
// The CAS latencies of a record's table, ascending.
std::vector<float> Latencies(CModuleInfo* m);

// What the test data's README says of its two DDR5 modules (decode-dimms has
// no DDR5 decoder).
struct Ddr5Expectation {
    const char* file;
    const char* form;
    uint32_t sizeMB;
    const char* spec;  // the JEDEC speed, not the overclocking profile
    const char* maker;
    const char* part;
    uint32_t serial;
    // JEDEC's tRAS of 32 ns; tRCD and tRP as the module's bin sets them
    // (DDR5-4800B: 40 clocks of 0.416 ns), tRC their sum with tRAS.
    float tRCD, tRP, tRAS, tRC;
};
extern const Ddr5Expectation kDdr5[2];
// The decoded record against its description (gtest expectations).
void ExpectDdr5AsDescribed(CModuleInfo* m, const Ddr5Expectation& e);

}  // namespace spdtest
