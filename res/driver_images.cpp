// The driver images 106 to 111: descriptors of the compiled-in driver, one
// per platform the program knows (platform/qerd/image.h gives the layout).
#include "platform/qerd/image.h"
#include "res/resources.h"

namespace res {
namespace {

// Bytes of one descriptor: magic, version, architecture, generation, name.
#define KELO_DWORD(v) uint8_t((v) & 0xFF), uint8_t(((v) >> 8) & 0xFF), uint8_t(((v) >> 16) & 0xFF), uint8_t(((v) >> 24) & 0xFF)
#define KELO_IMAGE(arch, gen, n0, n1, n2, n3, n4, n5, n6) \
    {'Q', 'E', 'R', 'D', 'I', 'M', 'G', 0, KELO_DWORD(336), KELO_DWORD(arch), KELO_DWORD(gen), \
     n0, n1, n2, n3, n4, n5, n6, 0, 0, 0, 0, 0}

//                                        arch  generation
constexpr uint8_t kVxd[] = KELO_IMAGE(    0,    1,  'q', 'e', 'r', 'd', 0, 0, 0);
constexpr uint8_t kX86Win8[] = KELO_IMAGE(0,    3,  'q', 'e', 'r', 'd', '1', '5', '0');
constexpr uint8_t kX64Win8[] = KELO_IMAGE(9,    3,  'q', 'e', 'r', 'd', '1', '5', '0');
constexpr uint8_t kIa64[] = KELO_IMAGE(   6,    2,  'q', 'e', 'r', 'd', '1', '5', '0');
constexpr uint8_t kX86[] = KELO_IMAGE(    0,    2,  'q', 'e', 'r', 'd', '1', '5', '0');
constexpr uint8_t kX64[] = KELO_IMAGE(    9,    2,  'q', 'e', 'r', 'd', '1', '5', '0');

#undef KELO_IMAGE
#undef KELO_DWORD

static_assert(sizeof kVxd == qerd::kImageSize && sizeof kX64 == qerd::kImageSize);

constexpr Entry kImages[] = {
    //  type         id   bytes     size
    {kTypeRcData, 106, kVxd, sizeof kVxd},          // Windows 9x virtual device
    {kTypeRcData, 107, kX86Win8, sizeof kX86Win8},  // x86, Windows 8 and later
    {kTypeRcData, 108, kX64Win8, sizeof kX64Win8},  // x64, Windows 8 and later
    {kTypeRcData, 109, kIa64, sizeof kIa64},        // IA-64
    {kTypeRcData, 110, kX86, sizeof kX86},          // x86, Windows 7 and earlier
    {kTypeRcData, 111, kX64, sizeof kX64},          // x64, Windows 7 and earlier
};

}  // namespace

Group DriverImages() { return {kImages, sizeof kImages / sizeof kImages[0]}; }

}  // namespace res
