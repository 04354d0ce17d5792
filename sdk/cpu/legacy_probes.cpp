/*
 * Answers what an x86 processor is and can do, in two separate ways. The free probe functions
 * infer the generation, the floating-point unit and some vendors from flag behaviour, register
 * stores and faults. Feature detection is table driven: CCPUThread::RunFeatureTests walks
 * kFeatureTests, lets RunFeatureTest read one bit per row, and stores the results in featureFlags.
 * IsInstructionSetSupported then maps a public id through kFeatureIds to one of those flags or to
 * a separate field, so the tests and the maximum leaves must be in place before it is asked.
 */
#include "sdk/cpu/legacy_probes.h"

#include "platform/win32/windows.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cpu_thread.h"

namespace {

constexpr DWORD kAlignmentCheck = 0x40000;  // EFLAGS bit 18
constexpr DWORD kIdFlag = 0x200000;         // EFLAGS bit 21
constexpr DWORD kCarryFlag = 0x1;
constexpr DWORD kZeroFlag = 0x40;

}  // namespace

int HasIdentificationInstruction() {
    int regs[4];
    // Only the return code matters: 0 means the instruction ran without a fault. The register
    // values are discarded.
    return TryCpuidEx(regs, 0, 0) == 0;
}

int ProbeProcessorGeneration() {
    // The probe flips one bit, reads the flags back and XORs with the original, so a nonzero
    // masked result means the bit can change. With original 0x246, a read-back of 0x40246 gives
    // 0x40000 and the probe goes on, while 0x246 gives 0 and the answer is 386.
    DWORD original = ReadFlagsRegister();
    DWORD toggled = WriteReadFlagsRegister(original ^ kAlignmentCheck);
    if (!((toggled ^ original) & kAlignmentCheck)) return 386;
    // Put the alignment-check bit back before the next test; left set, it could make misaligned
    // accesses fault. The 386 return needs no restore, because there the bit never changed.
    WriteReadFlagsRegister(original);
    toggled = WriteReadFlagsRegister(original ^ kIdFlag);
    WriteReadFlagsRegister(original);
    return (toggled ^ original) & kIdFlag ? 586 : 486;
}

int ProbeFPU() {
    // Without a unit the stores write nothing, so the presets stay.
    WORD status = 0x5A5A, control = 0x5A5A;
    // After initialisation a unit stores status 0 and control 0x037F. The first check then passes,
    // and 0x037F & 0x103F is 0x3F, so the second does too. Untouched presets fail at once, since
    // the low byte 0x5A is not zero.
    FpuInitStoreStatusControl(&status, &control);
    if (status & 0xFF) return 0;
    if ((control & 0x103F) != 0x3F) return 0;
    return StoreMachineStatusWord() & 0x4 ? 3 : 1;
}

int ProbeNexGenDivision() {
    // XOR EDX, EDX sets the zero flag and clears the carry before the DIV.
    DWORD before = (ReadFlagsRegister() | kZeroFlag) & ~kCarryFlag;
    // 0x5555 / 2 is 0x2AAA remainder 1, neither of them zero, so a zero flag still set afterwards
    // does not reflect a zero result.
    return DivideReadFlags(before, 0x5555, 2, 4) & kZeroFlag ? 1 : 0;
}

int ProbeCyrixDivision() {
    // SAHF with AH 0 clears sign, zero, auxiliary, parity and carry; LAHF
    // after the DIV reads them back with the always-set bit 1.
    DWORD before = ReadFlagsRegister() & ~0xFFu;
    return (DivideReadFlags(before, 5, 2, 1) & 0xFF) == 0x2 ? 1 : 0;
}

int ProbeIBMRegisters(int* count) {
    static const DWORD kRegisters[] = {0x1000, 0x1002, 0x1003};
    int faults = 0;
    for (int i = 0; i < 3; ++i) {
        DWORD high = 0, low = 0;
        DWORD exception = TryReadMsrUserMode(kRegisters[i], &high, &low);
        // One successful read settles the answer, and the later registers are not tried.
        if (exception == 0) {
            if (count) *count = faults;
            return 1;
        }
        // A processor without the instruction has no IBM registers either.
        if (i == 0 && exception == EXCEPTION_ILLEGAL_INSTRUCTION) break;
        // Records the position of the latest privileged fault: three in a row give 3, and a
        // success on the second read after one such fault reports 1. An illegal instruction on the
        // first read leaves 0.
        if (exception == EXCEPTION_PRIV_INSTRUCTION) faults = i + 1;
    }
    if (count) *count = faults;
    return 0;
}

// The flag column, not the row position, picks the slot in featureFlags, so the numbers must stay
// unique and run from 1 to the row count. kFeatureIds refers to the same numbers, so renumbering
// here means changing both tables.
const FeatureTestRow kFeatureTests[] = {
    // flag  feature            leaf         register     bit
    {  1,    "MMX",             0x00000001,  FEATURE_EDX, 23 },
    {  2,    "MMX extensions",  0x80000001,  FEATURE_EDX, 22 },
    {  3,    "3DNow!",          0x80000001,  FEATURE_EDX, 31 },
    {  4,    "3DNow! ext.",     0x80000001,  FEATURE_EDX, 30 },
    {  5,    "SSE",             0x00000001,  FEATURE_EDX, 25 },
    {  6,    "SSE2",            0x00000001,  FEATURE_EDX, 26 },
    {  7,    "SSE3",            0x00000001,  FEATURE_ECX, 0  },
    {  8,    "SSSE3",           0x00000001,  FEATURE_ECX, 9  },
    {  9,    "SSE4.1",          0x00000001,  FEATURE_ECX, 19 },
    {  10,   "SSE4.2",          0x00000001,  FEATURE_ECX, 20 },
    {  11,   "SSE4A",           0x80000001,  FEATURE_ECX, 6  },
    {  12,   "XOP",             0x80000001,  FEATURE_ECX, 11 },
    {  13,   "x86-64",          0x80000001,  FEATURE_EDX, 29 },
    {  14,   "POPCNT",          0x00000001,  FEATURE_ECX, 23 },
    {  15,   "AES",             0x00000001,  FEATURE_ECX, 25 },
    {  16,   "AVX",             0x00000001,  FEATURE_ECX, 28 },
    {  17,   "AVX2",            0x00000007,  FEATURE_EBX, 5  },
    {  18,   "AVX-512F",        0x00000007,  FEATURE_EBX, 16 },
    {  19,   "AVX-512DQ",       0x00000007,  FEATURE_EBX, 17 },
    {  20,   "AVX-512BW",       0x00000007,  FEATURE_EBX, 30 },
    {  21,   "AVX-512VL",       0x00000007,  FEATURE_EBX, 31 },
    {  22,   "FMA3",            0x00000001,  FEATURE_ECX, 12 },
    {  23,   "FMA4",            0x80000001,  FEATURE_ECX, 16 },
    {  24,   "RTM",             0x00000007,  FEATURE_EBX, 11 },
    {  25,   "HLE",             0x00000007,  FEATURE_EBX, 4  },
    {  26,   "SHA",             0x00000007,  FEATURE_EBX, 29 },
};
const int kFeatureTestCount = static_cast<int>(sizeof kFeatureTests / sizeof kFeatureTests[0]);
static_assert(sizeof kFeatureTests / sizeof kFeatureTests[0] == kFeatureFlagCount);

namespace {

// Ids and flags are numbered independently: CPU_FEATURE_AVX2 is id 21 but flag 17, while flag 21
// is AVX-512VL. Flag 14, POPCNT, has no id here.
const FeatureIdRow kFeatureIds[] = {
    // id                         source                  flag
    { CPU_FEATURE_MMX,            FEATURE_FLAG,           1  },
    { CPU_FEATURE_MMX_EXT,        FEATURE_FLAG,           2  },
    { CPU_FEATURE_3DNOW,          FEATURE_FLAG,           3  },
    { CPU_FEATURE_3DNOW_EXT,      FEATURE_FLAG,           4  },
    { CPU_FEATURE_SSE,            FEATURE_FLAG,           5  },
    { CPU_FEATURE_SSE2,           FEATURE_FLAG,           6  },
    { CPU_FEATURE_SSE3,           FEATURE_FLAG,           7  },
    { CPU_FEATURE_SSSE3,          FEATURE_FLAG,           8  },
    { CPU_FEATURE_SSE41,          FEATURE_FLAG,           9  },
    { CPU_FEATURE_SSE42,          FEATURE_FLAG,           10 },
    { CPU_FEATURE_SSE4A,          FEATURE_FLAG,           11 },
    { CPU_FEATURE_XOP,            FEATURE_FLAG,           12 },
    { CPU_FEATURE_X86_64,         FEATURE_FLAG,           13 },
    { CPU_FEATURE_NX,             FEATURE_NO_EXECUTE,     0  },
    { CPU_FEATURE_VIRTUALISATION, FEATURE_VIRTUALISATION, 0  },
    { CPU_FEATURE_AES,            FEATURE_FLAG,           15 },
    { CPU_FEATURE_AVX,            FEATURE_FLAG,           16 },
    { CPU_FEATURE_AVX2,           FEATURE_FLAG,           17 },
    { CPU_FEATURE_FMA3,           FEATURE_FLAG,           22 },
    { CPU_FEATURE_FMA4,           FEATURE_FLAG,           23 },
    { CPU_FEATURE_RTM,            FEATURE_FLAG,           24 },
    { CPU_FEATURE_HLE,            FEATURE_FLAG,           25 },
    { CPU_FEATURE_AVX512F,        FEATURE_FLAG,           18 },
    { CPU_FEATURE_SHA,            FEATURE_FLAG,           26 },
    { CPU_FEATURE_AVX512DQ,       FEATURE_FLAG,           19 },
    { CPU_FEATURE_AVX512BW,       FEATURE_FLAG,           20 },
    { CPU_FEATURE_AVX512VL,       FEATURE_FLAG,           21 },
};

}  // namespace

FeatureIdRow FeatureOfId(int id) {
    for (const FeatureIdRow& row : kFeatureIds)
        if (row.id == id) return row;
    // Flag 0 is no valid position, so callers must check the source before using it as an index.
    return FeatureIdRow{id, FEATURE_NONE, 0};
}

int RunFeatureTest(const FeatureTestRow& row, unsigned maxStandardLeaf, unsigned maxExtendedLeaf) {
    bool extended = row.leaf >= 0x80000000u;
    // A leaf above the reported maximum counts as unsupported and is not queried, because some
    // processors answer such a request with data from another leaf. With a standard maximum of 1,
    // the leaf 7 tests all give 0.
    if (extended ? maxExtendedLeaf < row.leaf : maxStandardLeaf < row.leaf) return 0;
    IdentificationRegisters r;
    QueryIdentificationSubleaf(&r, static_cast<int>(row.leaf), 0);
    // The order must match FeatureRegister, whose values index this array. For AVX2, words[1] is
    // EBX, and shifting it right by 5 leaves the wanted bit lowest.
    const uint32_t words[4] = {r.eax, r.ebx, r.ecx, r.edx};
    return (words[row.reg] >> row.bit) & 1;
}

void CCPUThread::RunFeatureTests() {
    for (const FeatureTestRow& row : kFeatureTests) {
        featureFlags[row.flag - 1] = RunFeatureTest(row, maxStandardLeaf, maxExtendedLeaf);
        // The AVX-512F test also keeps the whole word.
        if (row.flag == 18 && maxStandardLeaf >= 7) {
            IdentificationRegisters r;
            QueryIdentificationSubleaf(&r, 7, 0);
            leaf7Ebx = r.ebx;
        }
    }
}

// Gives 0 both for an unsupported feature and for an id without a row, such as 10, so callers
// cannot tell the two apart.
int CCPUThread::IsInstructionSetSupported(int feature) const {
    FeatureIdRow row = FeatureOfId(feature);
    switch (row.source) {
        case FEATURE_FLAG:
            return featureFlags[row.flag - 1];
        case FEATURE_NO_EXECUTE:
            // This field and virtualisation are not filled by RunFeatureTests.
            return noExecute;
        case FEATURE_VIRTUALISATION:
            return virtualisation;
        case FEATURE_NONE:
            break;
    }
    return 0;
}
