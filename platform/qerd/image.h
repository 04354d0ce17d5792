// The driver image descriptor: what the program carries in its resources
// 106 to 111 and writes to the driver file. It names the driver, its
// version, the processor architecture and the Windows generation it is built
// for; the service manager checks it before it makes the device appear. It
// holds no code: the driver's inner side is compiled into the program.
//
//   offset  size  field
//   0       8     magic "QERDIMG\0"
//   8       4     version (336)
//   12      4     architecture (PROCESSOR_ARCHITECTURE_*: 0 x86, 6 IA-64, 9 x64)
//   16      4     generation (1 Windows 9x virtual device, 2 NT up to
//                 Windows 7, 3 Windows 8 and later)
//   20      12    device name, zero-padded ("qerd150", "qerd")
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace qerd {

enum class Generation : uint32_t { Vxd = 1, Nt = 2, Win8 = 3 };

constexpr size_t kImageSize = 32;
constexpr char kImageMagic[8] = {'Q', 'E', 'R', 'D', 'I', 'M', 'G', 0};

struct ImageDescriptor {
    uint32_t version = 0;
    uint32_t architecture = 0;
    Generation generation = Generation::Nt;
    std::string device;
};

// False when the bytes are not a descriptor of this driver.
inline bool ParseImage(const uint8_t* bytes, size_t size, ImageDescriptor* out) {
    if (size != kImageSize || memcmp(bytes, kImageMagic, sizeof kImageMagic) != 0) return false;
    auto dword = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    out->version = dword(8);
    out->architecture = dword(12);
    uint32_t g = dword(16);
    if (g < 1 || g > 3) return false;
    out->generation = Generation(g);
    const char* name = reinterpret_cast<const char*>(bytes + 20);
    out->device.assign(name, strnlen(name, 12));
    return !out->device.empty();
}

}  // namespace qerd
