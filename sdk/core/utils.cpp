/*
 * Formats and cuts text, rounds readings, tests for the -1 marker, runs the identification
 * instruction and reads version resources. Formatting goes in two steps: the arguments are
 * expanded into a fixed local buffer, then CopyCut moves what fits into the caller's field and
 * terminates it. GetFileVersion builds its resource keys with the same formatter. No state is kept
 * here between calls.
 */
#include "sdk/core/utils.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win32/windows.h"
#include "sdk/core/root.h"

namespace {

// Formats into the 256-byte intermediate buffer; an encoding error gives "".
int FormatIntermediate(char (&buffer)[FORMAT_STRING_LIMIT + 1], const char* format, va_list args) {
    // vsnprintf returns the length the full text would have had, so 300 wanted characters give n =
    // 300 with 255 stored. The cap below keeps CopyCut from reading past the buffer.
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return n > FORMAT_STRING_LIMIT ? FORMAT_STRING_LIMIT : n;
}

// Copies `length` bytes of `text` to dest + at, cut so that the terminator
// still fits in `size`; returns the new length of dest.
int CopyCut(char* dest, int size, int at, const char* text, int length) {
    // With size 10 and at 7 there is room for 2 characters, which leaves dest[9] for the
    // terminator.
    int room = size - 1 - at;
    if (room < 0) room = 0;
    if (length > room) length = room;
    std::memcpy(dest + at, text, static_cast<size_t>(length));
    dest[at + length] = '\0';
    return at + length;
}

}  // namespace

int FormatString(char* dest, int size, const char* format, ...) {
    if (!dest || size < 1) return -1;
    if (!format) {
        dest[0] = '\0';
        return -1;
    }
    char buffer[FORMAT_STRING_LIMIT + 1];
    va_list args;
    va_start(args, format);
    int n = FormatIntermediate(buffer, format, args);
    va_end(args);
    // A plain copy: the formatted text is never handed to a format again.
    return CopyCut(dest, size, 0, buffer, n);
}

int AppendFormatString(char* dest, int size, const char* format, ...) {
    if (!dest || size < 1) return -1;
    // A destination without a terminator inside `size` is cut at the limit.
    int at = static_cast<int>(strnlen(dest, static_cast<size_t>(size)));
    // An 8-byte field filled with 8 characters loses its last one here and has no room left for
    // the addition.
    if (at >= size) {
        at = size - 1;
        dest[at] = '\0';
    }
    if (!format) return at;
    char buffer[FORMAT_STRING_LIMIT + 1];
    va_list args;
    va_start(args, format);
    int n = FormatIntermediate(buffer, format, args);
    va_end(args);
    return CopyCut(dest, size, at, buffer, n);
}

int RoundToNearest(float x) {
    // (2x + 0.5 rounded to nearest, ties to even) >> 1, which equals
    // floor(x + 0.5). Readings far outside the int range (the -1e35 marker of
    // a sensor without a reading) saturate instead of overflowing.
    double twice = std::nearbyint(2.0 * static_cast<double>(x) + 0.5);
    // NaN fails both comparisons below, so without this test it would reach the integer cast,
    // which is undefined for it.
    if (std::isnan(twice)) return INT32_MIN;
    if (twice >= 4294967294.0) return INT32_MAX;
    if (twice <= -4294967296.0) return INT32_MIN;
    // 2.5 becomes 5.5, rounds to 6 and shifts to 3. The shift rounds down for negatives: -0.7
    // becomes -0.9, then -1, and stays -1, where a division by 2 would give 0.
    return static_cast<int>(static_cast<int64_t>(twice) >> 1);
}

int IsValidValue(int v) { return v != -1 ? 1 : 0; }
int IsKnownValue(int v) { return v != -1 ? 1 : 0; }
int IsValidValue64(uint32_t low, uint32_t high) { return (low == 0xFFFFFFFFu && high == 0xFFFFFFFFu) ? 0 : 1; }
int IsValidValue64(uint64_t v) { return v != ~0ull ? 1 : 0; }

void QueryIdentificationSubleaf(IdentificationRegisters* out, int leaf, int subleaf) {
    if (!out) return;
    int regs[4] = {0, 0, 0, 0};
    CpuidEx(regs, leaf, subleaf);
    out->eax = static_cast<uint32_t>(regs[0]);
    out->ebx = static_cast<uint32_t>(regs[1]);
    out->ecx = static_cast<uint32_t>(regs[2]);
    out->edx = static_cast<uint32_t>(regs[3]);
}

int QueryIdentificationLeaf(IdentificationRegisters* out, int leaf) {
    IdentificationRegisters r;
    QueryIdentificationSubleaf(&r, leaf, 0);
    if (out) *out = r;
    // EAX comes back as a signed int, so a value with bit 31 set is negative until the caller
    // casts it to unsigned.
    return static_cast<int>(r.eax);
}

// ---------------------------------------------------------------- version facts

int ZARVOSDK::IsNT4OrOlder() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;  // the basic 148-byte record
    if (!GetVersionExA(&info)) return 0;
    // The platform test keeps out Windows 95 and 98, whose major version is 4 as well.
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion <= 4 ? 1 : 0;
}

namespace {

void CopyText(char (&dest)[256], const void* text, UINT length) {
    const char* s = static_cast<const char*>(text);
    size_t n = 0;
    while (n < sizeof dest - 1 && n < length && s[n]) ++n;
    std::memcpy(dest, s, n);
    dest[n] = '\0';
}

}  // namespace

void ZARVOSDK::GetFileVersion(const char* path, CFileVersionInfo* out) {
    if (!path || !out) return;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) return;
    std::vector<unsigned char> block(size);
    void* fixedPtr = nullptr;
    UINT fixedLength = 0;
    // The pointers VerQueryValueA hands out lie inside block, so block has to outlive them.
    // Without the fixed information nothing in out is changed.
    if (!GetFileVersionInfoA(path, 0, size, block.data()) ||
        !VerQueryValueA(block.data(), "\\", &fixedPtr, &fixedLength) || !fixedPtr ||
        fixedLength < sizeof(VS_FIXEDFILEINFO))
        return;
    void* translation = nullptr;
    UINT translationLength = 0;
    if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &translation, &translationLength) &&
        translation && translationLength >= 4) {
        const unsigned char* t = static_cast<const unsigned char*>(translation);
        // The first translation entry is two little-endian words: bytes 09 04 B0 04 give language
        // 0x0409 and code page 0x04B0, hence the key part 040904b0.
        unsigned language = t[0] | (t[1] << 8), codePage = t[2] | (t[3] << 8);
        char key[64];
        void* text = nullptr;
        UINT textLength = 0;
        FormatString(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileVersion", language, codePage);
        if (VerQueryValueA(block.data(), key, &text, &textLength) && text) CopyText(out->fileVersion, text, textLength);
        FormatString(key, sizeof key, "\\StringFileInfo\\%04x%04x\\CompanyName", language, codePage);
        if (VerQueryValueA(block.data(), key, &text, &textLength) && text) CopyText(out->companyName, text, textLength);
    }
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, fixedPtr, sizeof fixed);
    // A dwFileVersionMS of 0x000A0002 means major 10, minor 2.
    out->major = HIWORD(fixed.dwFileVersionMS);
    out->minor = LOWORD(fixed.dwFileVersionMS);
    out->build = HIWORD(fixed.dwFileVersionLS);
    out->revision = LOWORD(fixed.dwFileVersionLS);
}

void WideToAnsi(const uint8_t* wide, size_t bytes, char* out, size_t outSize) {
    if (!out || outSize == 0) return;
    size_t n = 0;
    // An odd last byte is ignored, and one place in out is kept for the terminator. A null wide
    // ends the loop at once and yields an empty text.
    for (size_t i = 0; wide && i + 1 < bytes && n + 1 < outSize; i += 2) {
        const unsigned unit = wide[i] | wide[i + 1] << 8;
        if (unit == 0) break;
        out[n++] = unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF) ? char(unit) : '?';
    }
    out[n] = '\0';
}
