// Lines of a made-up identification dump, in the format of the public dump
// collections, for the processors that no dump holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace cputest {

inline std::string CpuidLine(uint32_t leaf, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    char text[80];
    std::snprintf(text, sizeof text, "CPUID %08X: %08X-%08X-%08X-%08X\n", leaf, a, b, c, d);
    return text;
}

// The highest extended leaf 0x80000004 and the brand string (at most 47
// characters) in leaves 0x80000002 to 0x80000004.
inline std::string BrandLines(const std::string& brand) {
    std::string out = CpuidLine(0x80000000u, 0x80000004u, 0, 0, 0);
    char bytes[48] = {};
    std::memcpy(bytes, brand.data(), brand.size() < 47 ? brand.size() : 47);
    for (int leaf = 0; leaf < 3; ++leaf) {
        uint32_t r[4];
        std::memcpy(r, bytes + leaf * 16, 16);
        out += CpuidLine(0x80000002u + static_cast<uint32_t>(leaf), r[0], r[1], r[2], r[3]);
    }
    return out;
}

}  // namespace cputest
