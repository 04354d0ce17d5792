// Processor class codes. Vendor in bits 31:24, family-group bits in 23:8,
// brand variant in 7:0. A processor is of class X when every bit of X is set
// in its code, so code that needs the family group compares the code with
// its low byte cleared. Code 0 means not identified.
//
// The vendor bytes 0x81 to 0x84 share bits with 0x01, 0x02, 0x04 and 0x80:
// a bit test with a vendor byte alone also matches them.
#pragma once

#include <cstdint>

using CPU_CLASS = uint32_t;

// One row per class: its code, its constant's name, what it covers. The
// constants below are the codes of these rows.
struct CPUClassRow {
    CPU_CLASS code;
    const char* name;
    const char* what;
};

#define KELO_CPU_CLASSES(X)                                                                                \
    /* constant                    code         what */                                                   \
    X(CPU_CLASS_GENERIC_386,       0x00000200u, "386-class processor without the identification instruction") \
    X(CPU_CLASS_GENERIC_486,       0x00000400u, "486-class processor without the identification instruction") \
    X(CPU_CLASS_INTEL,             0x01000000u, "Intel, vendor level")                                    \
    X(CPU_CLASS_I386,              0x01000100u, "Intel i386")                                             \
    X(CPU_CLASS_I486,              0x01000200u, "Intel i486")                                             \
    X(CPU_CLASS_P5,                0x01000400u, "Pentium, Pentium MMX")                                   \
    X(CPU_CLASS_P6,                0x01000800u, "Pentium Pro, II, III, Celeron, Xeon of that generation") \
    X(CPU_CLASS_NETBURST,          0x01001000u, "Pentium 4, Pentium D, Celeron, Xeon of family 15")       \
    X(CPU_CLASS_PENTIUM_M,         0x01002000u, "Pentium M, Celeron M")                                   \
    X(CPU_CLASS_CORE,              0x01004000u, "Core Solo, Core Duo")                                    \
    X(CPU_CLASS_CORE_2,            0x01008000u, "Core 2 generation")                                      \
    X(CPU_CLASS_BONNELL,           0x01010000u, "first Atom cores")                                       \
    X(CPU_CLASS_BONNELL_32NM,      0x01010100u, "32 nm Atom variants")                                    \
    X(CPU_CLASS_SILVERMONT,        0x01010200u, "Silvermont, Braswell")                                   \
    X(CPU_CLASS_GOLDMONT,          0x01010400u, "Goldmont, Denverton, Gemini Lake")                       \
    X(CPU_CLASS_NEHALEM,           0x01020000u, "Nehalem, Westmere")                                      \
    X(CPU_CLASS_SANDY_BRIDGE,      0x01020100u, "Sandy Bridge, Ivy Bridge")                               \
    X(CPU_CLASS_HASWELL,           0x01020200u, "Haswell, Broadwell")                                     \
    X(CPU_CLASS_SKYLAKE,           0x01040000u, "Skylake and later cores")                                \
    X(CPU_CLASS_ITANIUM,           0x01100000u, "Itanium")                                                \
    X(CPU_CLASS_ITANIUM_2,         0x01100100u, "Itanium 2")                                              \
    X(CPU_CLASS_KNL,               0x01300000u, "Knights Landing")                                        \
    X(CPU_CLASS_AMD,               0x02000000u, "AMD, vendor level")                                      \
    X(CPU_CLASS_AM386,             0x02000100u, "AMD 386")                                                \
    X(CPU_CLASS_AM486,             0x02000200u, "AMD 486")                                                \
    X(CPU_CLASS_K5,                0x02000400u, "K5")                                                     \
    X(CPU_CLASS_K6,                0x02000800u, "K6")                                                     \
    X(CPU_CLASS_K7,                0x02001000u, "K7")                                                     \
    X(CPU_CLASS_K8,                0x02002000u, "K8")                                                     \
    X(CPU_CLASS_K10,               0x02004000u, "family 10h")                                             \
    X(CPU_CLASS_K12,               0x02010000u, "family 12h")                                             \
    X(CPU_CLASS_K14,               0x02020000u, "family 14h")                                             \
    X(CPU_CLASS_K15,               0x02040000u, "family 15h")                                             \
    X(CPU_CLASS_K16,               0x02080000u, "family 16h")                                             \
    X(CPU_CLASS_ZEN,               0x02100000u, "family 17h and later")                                   \
    X(CPU_CLASS_CYRIX,             0x04000000u, "Cyrix, National Semiconductor, Texas Instruments, vendor level") \
    X(CPU_CLASS_CX486,             0x04000400u, "Cx486 and Ti486 processors")                             \
    X(CPU_CLASS_CX5X86,            0x04000500u, "Cyrix 5x86")                                             \
    X(CPU_CLASS_CX6X86,            0x04000600u, "Cyrix 6x86 and MediaGX")                                 \
    X(CPU_CLASS_CENTAUR,           0x08000000u, "Centaur, IDT, VIA, vendor level")                        \
    X(CPU_CLASS_WINCHIP,           0x08000400u, "IDT WinChip")                                            \
    X(CPU_CLASS_C3,                0x08000800u, "VIA C3, VIA Cyrix III")                                  \
    X(CPU_CLASS_C7,                0x08001000u, "VIA C7")                                                 \
    X(CPU_CLASS_NANO,              0x08002000u, "VIA Nano and its successors")                            \
    X(CPU_CLASS_CHA,               0x08004000u, "Centaur CHA")                                            \
    X(CPU_CLASS_ZHAOXIN_KX,        0x08042000u, "Zhaoxin family 7")                                       \
    X(CPU_CLASS_TRANSMETA,         0x10000000u, "Transmeta")                                              \
    X(CPU_CLASS_DMP,               0x20000000u, "DM&P Vortex86")                                          \
    X(CPU_CLASS_UMC,               0x40000000u, "UMC")                                                    \
    X(CPU_CLASS_RISE,              0x80000000u, "Rise")                                                   \
    X(CPU_CLASS_NEXGEN,            0x81000000u, "NexGen")                                                 \
    X(CPU_CLASS_IBM,               0x82000000u, "IBM 386 and 486")                                        \
    X(CPU_CLASS_ARM,               0x83000000u, "ARM processors")                                         \
    X(CPU_CLASS_HYGON,             0x84000000u, "Hygon, vendor level")                                    \
    X(CPU_CLASS_HYGON_C86,         0x84000100u, "Hygon family 18h")

#define KELO_CPU_CLASS_CONSTANT(name, code, what) constexpr CPU_CLASS name = code;
KELO_CPU_CLASSES(KELO_CPU_CLASS_CONSTANT)
#undef KELO_CPU_CLASS_CONSTANT

// The rows in the order above.
extern const CPUClassRow kCPUClasses[];
extern const int kCPUClassCount;

// The row whose code equals `code`, or null (brand variants have no row).
const CPUClassRow* FindCPUClass(CPU_CLASS code);

// The family group of a code: the code with the brand variant cleared.
constexpr CPU_CLASS CPUClassGroup(CPU_CLASS code) { return code & 0xFFFFFF00u; }
// 1 when every bit of `mask` is set in `code`.
constexpr int CPUClassMatches(CPU_CLASS code, CPU_CLASS mask) { return (code & mask) == mask; }
