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

}  // namespace spdtest
