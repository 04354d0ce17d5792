// The version block of a Windows image as the file-version calls read it.
// Byte 0 bit 0 picks the form of the rest:
//   0  the whole file: MZ header, PE header, sections, resource directory
//   1  the RT_VERSION resource's bytes alone, which the target places in a
//      small PE32 image of one section (so that the input's time goes to
//      the block's nodes rather than to finding the headers)
// The file goes to the scratch directory; then the size query, the copy
// into a buffer of exactly that size and the value queries a caller makes
// (the fixed part, the translations, texts under each translation) and the
// library's own reader of the file. Whatever the bytes, a size is answered with a
// block that copies into it, every value handed out lies inside the
// caller's buffer and every text copy there is terminated at its length.
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/version.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A PE32 image with one section ".rsrc" at RVA 0x1000, file offset 0x200,
// holding a resource directory type 16 / name 1 / language 0x409 and then
// `block`.
std::vector<uint8_t> ImageAround(const std::vector<uint8_t>& block) {
    constexpr uint32_t kPe = 0x80, kOptional = kPe + 24, kOptionalSize = 224, kSections = kOptional + kOptionalSize;
    constexpr uint32_t kRaw = 0x200, kRva = 0x1000, kData = 0x48;  // block offset in the section
    std::vector<uint8_t> f(kRaw + kData + block.size(), 0);
    f[0] = 'M';
    f[1] = 'Z';
    Put32(f, 0x3C, kPe);
    Put32(f, kPe, 0x00004550);
    Put16(f, kPe + 4, 0x14C);          // i386
    Put16(f, kPe + 6, 1);              // one section
    Put16(f, kPe + 20, kOptionalSize);
    Put16(f, kOptional, 0x10B);        // PE32
    Put32(f, kOptional + 92, 16);      // data directories
    const uint32_t sectionSize = uint32_t(kData + block.size());
    Put32(f, kOptional + 96 + 16, kRva);  // the resource directory
    Put32(f, kOptional + 96 + 20, sectionSize);
    std::memcpy(&f[kSections], ".rsrc", 5);
    Put32(f, kSections + 8, sectionSize);
    Put32(f, kSections + 12, kRva);
    Put32(f, kSections + 16, sectionSize);
    Put32(f, kSections + 20, kRaw);
    // Three directories of one id entry each (16 bytes + 8), then the data entry.
    const uint32_t dirs[3][2] = {{16, 0x80000018u}, {1, 0x80000030u}, {0x409, 0x48 - 16}};
    for (int level = 0; level < 3; ++level) {
        const uint32_t at = kRaw + 0x18 * level;
        Put16(f, at + 14, 1);
        Put32(f, at + 16, dirs[level][0]);
        Put32(f, at + 20, dirs[level][1]);
    }
    Put32(f, kRaw + 0x48 - 16, kRva + kData);
    Put32(f, kRaw + 0x48 - 12, uint32_t(block.size()));
    if (!block.empty()) std::memcpy(&f[kRaw + kData], block.data(), block.size());
    return f;
}

// A value lies inside the caller's buffer; one in the room past the block
// (an ANSI copy of a text) is terminated at its length.
void CheckInside(const uint8_t* buffer, size_t size, const void* value, UINT length) {
    const auto* v = static_cast<const uint8_t*>(value);
    if (v < buffer || v > buffer + size || length > size_t(buffer + size - v))
        fuzz::FuzzFail("a value lies outside the caller's buffer");
    const size_t room = ((buffer[0] | buffer[1] << 8) + 3u) & ~3u;
    if (v >= buffer + room && (length == 0 || strnlen(reinterpret_cast<const char*>(v), length) != length - 1))
        fuzz::FuzzFail("a text value is not terminated at its length");
}

// Queries `path`; a found value must lie inside the buffer.
void Query(std::vector<uint8_t>& buffer, const std::string& path) {
    LPVOID value = nullptr;
    UINT length = 0;
    if (VerQueryValueA(buffer.data(), path.c_str(), &value, &length)) {
        if (!value) fuzz::FuzzFail("a value found without its address");
        CheckInside(buffer.data(), buffer.size(), value, length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Bytes in(data, size);
    const uint8_t form = in.Byte();
    std::vector<uint8_t> bytes = in.Rest();
    if (form & 1) bytes = ImageAround(bytes);
    const std::string path = fuzz::ScratchDir() + "/image.exe";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    DWORD handle = 1;
    const DWORD total = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (handle != 0) fuzz::FuzzFail("the size query left its handle");
    if (total == 0) {
        if (GetLastError() != ERROR_RESOURCE_TYPE_NOT_FOUND) fuzz::FuzzFail("no block without its reason");
        return 0;
    }
    if (total > 0x20000) fuzz::FuzzFail("a size beyond any version block");
    // Exactly the size answered: the sanitizer sees every write past it.
    std::vector<uint8_t> buffer(total);
    if (GetFileVersionInfoA(path.c_str(), 0, total - 1, buffer.data())) fuzz::FuzzFail("a short buffer was filled");
    if (!GetFileVersionInfoA(path.c_str(), 0, total, buffer.data())) fuzz::FuzzFail("a sized block did not copy");

    LPVOID value = nullptr;
    UINT length = 0;
    if (VerQueryValueA(buffer.data(), "\\", &value, &length)) CheckInside(buffer.data(), total, value, length);
    std::vector<std::string> translations = {"040904B0", "040904E4"};
    if (VerQueryValueA(buffer.data(), "\\VarFileInfo\\Translation", &value, &length)) {
        CheckInside(buffer.data(), total, value, length);
        const auto* t = static_cast<const uint8_t*>(value);
        for (UINT i = 0; i + 4 <= length && i < 16; i += 4) {
            char name[9];
            std::snprintf(name, sizeof name, "%04X%04X", t[i] | t[i + 1] << 8, t[i + 2] | t[i + 3] << 8);
            translations.push_back(name);
        }
    }
    for (const std::string& t : translations)
        for (const char* key : {"FileDescription", "FileVersion", "ProductName", "ProductVersion", "CompanyName"})
            Query(buffer, "\\StringFileInfo\\" + t + "\\" + key);
    Query(buffer, "\\StringFileInfo");
    Query(buffer, "\\\\StringFileInfo\\\\");

    // The library's reader of the same file keeps its texts terminated.
    CFileVersionInfo info;
    ZARVOSDK::GetFileVersion(path.c_str(), &info);
    fuzz::CheckTerminated(info.fileVersion, "a version text is not terminated");
    fuzz::CheckTerminated(info.companyName, "a version text is not terminated");
    return 0;
}
