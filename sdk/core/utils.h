// Free helpers used throughout the library: bounded formatting into the
// fixed-size text fields of its records, rounding of readings, the tests for
// the unknown-value marker, the identification instruction, version facts.
#pragma once

#include <cstddef>
#include <cstdint>

// One formatted result holds at most this many characters (a 256-byte
// intermediate buffer, terminator included).
constexpr int FORMAT_STRING_LIMIT = 255;

// Formats into a 256-byte intermediate buffer and copies the result into
// `dest`, cut to fit `size` bytes including the terminator. The result is
// never read as a format again, so a '%' inside an argument (hardware and
// firmware texts, paths) arrives unchanged. Returns the length stored, or -1
// when nothing could be stored (null dest, size < 1, null format).
int FormatString(char* dest, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The same, appended to the text already in `dest` and cut to what is left of
// `size`. Returns the total length of the text in `dest`.
int AppendFormatString(char* dest, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// A UTF-16LE text of at most `bytes` bytes (a device's answer, read no
// further than that, whatever it holds) into an ANSI text, always
// terminated and cut to `outSize`; characters outside the Western code page
// become '?'. The text ends at its terminator or at the end of the bytes.
void WideToAnsi(const uint8_t* wide, size_t bytes, char* out, size_t outSize);

// floor(x + 0.5): halves round upwards (2.5 -> 3, -2.5 -> -2, -0.4 -> 0).
int RoundToNearest(float x);

// Nonzero unless v is -1, the library's marker of a missing integer.
int IsValidValue(int v);
int IsKnownValue(int v);
// Nonzero unless both 32-bit halves are all ones.
int IsValidValue64(uint32_t low, uint32_t high);
int IsValidValue64(uint64_t v);

// EAX, EBX, ECX, EDX as the identification instruction returns them.
struct IdentificationRegisters {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
};

// Executes the identification instruction on the calling thread's processor.
void QueryIdentificationSubleaf(IdentificationRegisters* out, int leaf, int subleaf);
// Subleaf 0; also returns EAX.
int QueryIdentificationLeaf(IdentificationRegisters* out, int leaf);

// The record ZARVOSDK::GetFileVersion fills.
struct CFileVersionInfo {
    int major = -1;
    int minor = -1;
    int build = -1;
    int revision = -1;
    char fileVersion[256] = {};
    char companyName[256] = {};
};

// Version facts are root operations, declared with the root (sdk/core/root.h)
// and defined in sdk/core/utils.cpp:
//   static int  ZARVOSDK::IsNT4OrOlder();
//   static void ZARVOSDK::GetFileVersion(const char* path, CFileVersionInfo* out);
