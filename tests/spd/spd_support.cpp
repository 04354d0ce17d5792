#include "tests/spd/spd_support.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace spdtest {

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Load(CSPDInterface* spd, int n, const std::vector<uint8_t>& bytes) {
    CModuleInfo* m = &spd->modules[n];
    delete[] m->spdData;
    m->spdData = new uint8_t[bytes.size() ? bytes.size() : 1]();
    if (!bytes.empty()) memcpy(m->spdData, bytes.data(), bytes.size());
    m->spdLength = static_cast<int>(bytes.size());
    m->index = n;
    if (spd->moduleCount <= n) spd->moduleCount = n + 1;
}

std::vector<float> Latencies(CModuleInfo* m) {
    std::vector<float> out;
    for (int i = 0; CAS_Table* row = m->GetCASEntry(i); ++i) out.push_back(row->casLatency);
    return out;
}

}  // namespace spdtest
