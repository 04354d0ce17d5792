// Minimal 32-bit Windows images with a version resource, for tests of code
// that reads file versions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Little-endian stores that grow the buffer as needed.
void Put16(Bytes& b, size_t at, uint32_t v);
void Put32(Bytes& b, size_t at, uint32_t v);

// A version block (VS_VERSION_INFO) with the fixed file version a.b.c.d,
// a FileVersion text and a CompanyName text.
Bytes VersionBlock(const std::string& company, uint16_t a = 1, uint16_t b = 2, uint16_t c = 3, uint16_t d = 4,
                   const std::string& fileVersion = "1.2.3.4 (build)");
// An image whose only section holds the resource directory with `version`.
Bytes VersionImage(const Bytes& version);

}  // namespace testsupport
