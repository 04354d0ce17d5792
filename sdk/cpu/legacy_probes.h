// Probes for processors without the identification instruction, and the
// instruction-set feature tests of those that have it. Every probe runs in
// user mode on the calling thread's (bound) processor and disturbs nothing
// but the flags register.
#pragma once

// 1 when the identification instruction runs, 0 when it faults.
int HasIdentificationInstruction();
// 386 (the alignment-check flag cannot be changed), 486 (the ID flag cannot
// be changed) or 586.
int ProbeProcessorGeneration();
// 0 no floating-point unit, 1 present, 3 present with CR0.EM set.
int ProbeFPU();
// 1 when a division leaves the zero flag set (NexGen parts).
int ProbeNexGenDivision();
// 1 when a division leaves the flags as they were (Cyrix parts).
int ProbeCyrixDivision();
// 1 when one of the IBM registers 0x1000, 0x1002, 0x1003 can be read in
// user mode. *count: how many of the reads faulted as privileged, up to 3
// (a processor that knows the instruction answers 0 with count 3).
int ProbeIBMRegisters(int* count);

// CPU_FEATURE ids, as the processor getters answer them.
enum CPU_FEATURE {
    CPU_FEATURE_MMX = 1,
    CPU_FEATURE_MMX_EXT = 2,
    CPU_FEATURE_3DNOW = 3,
    CPU_FEATURE_3DNOW_EXT = 4,
    CPU_FEATURE_SSE = 5,
    CPU_FEATURE_SSE2 = 6,
    CPU_FEATURE_SSE3 = 7,
    CPU_FEATURE_SSSE3 = 8,
    CPU_FEATURE_SSE41 = 9,
    CPU_FEATURE_SSE42 = 12,
    CPU_FEATURE_SSE4A = 13,
    CPU_FEATURE_XOP = 14,
    CPU_FEATURE_X86_64 = 16,
    CPU_FEATURE_NX = 17,
    CPU_FEATURE_VIRTUALISATION = 18,
    CPU_FEATURE_AES = 19,
    CPU_FEATURE_AVX = 20,
    CPU_FEATURE_AVX2 = 21,
    CPU_FEATURE_FMA3 = 22,
    CPU_FEATURE_FMA4 = 23,
    CPU_FEATURE_RTM = 24,
    CPU_FEATURE_HLE = 25,
    CPU_FEATURE_AVX512F = 26,
    CPU_FEATURE_SHA = 27,
    CPU_FEATURE_AVX512DQ = 28,
    CPU_FEATURE_AVX512BW = 29,
    CPU_FEATURE_AVX512VL = 30,
};

// One feature test: the leaf word and bit it reads.
enum FeatureRegister { FEATURE_EAX, FEATURE_EBX, FEATURE_ECX, FEATURE_EDX };
struct FeatureTestRow {
    int flag;  // position in the record's feature flags, 1 first
    const char* feature;
    unsigned leaf;
    FeatureRegister reg;
    int bit;
};
extern const FeatureTestRow kFeatureTests[];
extern const int kFeatureTestCount;

// Where a CPU_FEATURE id's answer comes from.
enum FeatureSource { FEATURE_NONE, FEATURE_FLAG, FEATURE_NO_EXECUTE, FEATURE_VIRTUALISATION };
struct FeatureIdRow {
    int id;
    FeatureSource source;
    int flag;  // for FEATURE_FLAG
};
// The row of an id; a row of FEATURE_NONE for ids without a source.
FeatureIdRow FeatureOfId(int id);

// 0 or 1: the test `row` on the calling thread's processor, given the
// maximum standard and extended leaves.
int RunFeatureTest(const FeatureTestRow& row, unsigned maxStandardLeaf, unsigned maxExtendedLeaf);
