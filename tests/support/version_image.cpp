/*
 * Builds, in memory, the bytes of a small PE image whose single section carries a version
 * resource. VersionBlock nests Node calls from the inside out, so each child is complete before
 * its parent copies it and records its own length. VersionImage then takes that finished block,
 * wraps it in resource directories and puts the headers in front. Multi-byte fields go through
 * Put16 and Put32, which store low byte first.
 */
#include "tests/support/version_image.h"

#include <cstring>

namespace testsupport {

void Put16(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
namespace {

// Aligns relative to the start of this buffer, which still holds after nesting because Node
// inserts each child at a multiple of 4.
void Pad4(Bytes& b) {
    while (b.size() % 4) b.push_back(0);
}
// Widens each char with a zero high byte, so only ASCII text converts reliably; the two final
// zeros are the terminator.
Bytes Utf16(const std::string& s) {
    Bytes b;
    for (char c : s) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

// One node of a version block: wLength, wValueLength, wType, key, value, children.
Bytes Node(const std::string& key, bool text, const Bytes& value, const std::vector<Bytes>& children) {
    Bytes b(6, 0);
    Bytes k = Utf16(key);
    b.insert(b.end(), k.begin(), k.end());
    Pad4(b);
    b.insert(b.end(), value.begin(), value.end());
    for (const Bytes& c : children) {
        Pad4(b);
        b.insert(b.end(), c.begin(), c.end());
    }
    // The header is filled in last, once the size is known. "Translation" gives 6 + 24 = 30,
    // padded to 32, plus a 4-byte value: 36.
    Put16(b, 0, static_cast<uint32_t>(b.size()));
    Put16(b, 2, static_cast<uint32_t>(text ? value.size() / 2 : value.size()));
    Put16(b, 4, text ? 1 : 0);
    return b;
}

}  // namespace

Bytes VersionBlock(const std::string& company, uint16_t a, uint16_t b, uint16_t c, uint16_t d,
                   const std::string& fileVersion) {
    Bytes fixed(52, 0);
    Put32(fixed, 0, 0xFEEF04BD);
    Put32(fixed, 4, 0x00010000);
    Put32(fixed, 8, uint32_t(a) << 16 | b);
    Put32(fixed, 12, uint32_t(c) << 16 | d);
    Bytes translation;
    // This language and code page pair must match the "040904b0" key below, since readers build
    // the string table's name from it.
    Put16(translation, 0, 0x0409);
    Put16(translation, 2, 0x04B0);
    return Node("VS_VERSION_INFO", false, fixed,
                {Node("StringFileInfo", true, {},
                      {Node("040904b0", true, {},
                            {Node("FileVersion", true, Utf16(fileVersion), {}),
                             Node("CompanyName", true, Utf16(company), {})})}),
                 Node("VarFileInfo", true, {}, {Node("Translation", false, translation, {})})});
}

// A minimal 32-bit image: headers, one ".rsrc" section at RVA 0x1000 with
// the type / name / language directories and the version block.
Bytes VersionImage(const Bytes& version) {
    // Three 0x18-byte directories, each a 16-byte header plus one entry, then a 16-byte data entry
    // at 0x48.
    Bytes rsrc(0x58, 0);
    Put16(rsrc, 0x0E, 1);                        // root: one id entry
    Put32(rsrc, 0x10, 16);                       // RT_VERSION
    // The high bit marks a subdirectory; the rest is an offset from the section start.
    Put32(rsrc, 0x14, 0x80000000u | 0x18);
    Put16(rsrc, 0x18 + 0x0E, 1);                 // name level
    Put32(rsrc, 0x28, 1);
    Put32(rsrc, 0x2C, 0x80000000u | 0x30);
    Put16(rsrc, 0x30 + 0x0E, 1);                 // language level
    Put32(rsrc, 0x40, 0x409);
    Put32(rsrc, 0x44, 0x48);
    // Unlike the directory offsets, this is an RVA, hence the added section base.
    Put32(rsrc, 0x48, 0x1000 + 0x58);            // data entry: RVA, size
    Put32(rsrc, 0x4C, static_cast<uint32_t>(version.size()));
    rsrc.insert(rsrc.end(), version.begin(), version.end());

    Bytes f(0x200, 0);
    f[0] = 'M';
    f[1] = 'Z';
    Put32(f, 0x3C, 0x40);
    Put32(f, 0x40, 0x00004550);                  // "PE\0\0"
    Put16(f, 0x44, 0x14C);                       // i386
    Put16(f, 0x46, 1);                           // one section
    Put16(f, 0x54, 224);                         // optional header size
    const size_t opt = 0x58;
    Put16(f, opt, 0x10B);
    Put32(f, opt + 92, 16);                      // data directories
    Put32(f, opt + 96 + 16, 0x1000);             // resources
    Put32(f, opt + 96 + 20, static_cast<uint32_t>(rsrc.size()));
    const size_t sec = opt + 224;
    std::memcpy(&f[sec], ".rsrc", 5);
    Put32(f, sec + 8, static_cast<uint32_t>(rsrc.size()));
    Put32(f, sec + 12, 0x1000);
    Put32(f, sec + 16, static_cast<uint32_t>(rsrc.size()));
    Put32(f, sec + 20, 0x200);
    // The headers fill exactly 0x200 bytes, so the section lands at its declared file offset and
    // the version block at 0x258.
    f.insert(f.end(), rsrc.begin(), rsrc.end());
    return f;
}

}  // namespace testsupport
