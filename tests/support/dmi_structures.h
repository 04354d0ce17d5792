// Builders of small SMBIOS tables for tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace dmi_test {

using Bytes = std::vector<uint8_t>;

// One structure: type, the formatted bytes after the 4-byte header, the
// strings. The formatted length is the header plus `body` unless given.
inline Bytes Structure(uint8_t type, Bytes body, std::initializer_list<const char*> strings = {}, int length = -1) {
    Bytes s = {type, uint8_t(length >= 0 ? length : 4 + body.size()), 0x34, 0x12};
    // Byte by byte: g++ 12 warns falsely about range inserts into a small vector.
    for (uint8_t b : body) s.push_back(b);
    for (const char* t : strings)
        for (size_t i = 0, n = strlen(t); i <= n; ++i) s.push_back(uint8_t(t[i]));
    if (strings.size() == 0) s.push_back(0);
    s.push_back(0);
    return s;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Zeros(size_t n) { return Bytes(n, 0); }

// A baseboard structure naming its maker.
inline Bytes Baseboard(const char* maker) { return Structure(2, {1, 0, 0, 0}, {maker}); }

// The table in the firmware-table layout (8-byte header, version major.minor).
inline Bytes RawBlob(const Bytes& table, uint8_t major = 3, uint8_t minor = 2) {
    Bytes b = {0, major, minor, 0};
    uint32_t n = static_cast<uint32_t>(table.size());
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(n >> (8 * i)));
    b.insert(b.end(), table.begin(), table.end());
    return b;
}

}  // namespace dmi_test
