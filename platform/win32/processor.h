// The processor's own instructions as layer calls: the identification
// instruction (with subleaf), the time-stamp counter and xgetbv. Each is
// answered by the current Machine for the logical processor that the calling
// thread is bound to (win32::CurrentLogicalProcessor), the way the instruction
// itself would answer on that processor.
#pragma once

#include "platform/win32/types.h"

// regs[0..3] = EAX, EBX, ECX, EDX for leaf / subleaf. A machine without a
// processor facility answers zeros.
void CpuidEx(int regs[4], int leaf, int subleaf);
inline void Cpuid(int regs[4], int leaf) { CpuidEx(regs, leaf, 0); }

// The time-stamp counter; 0 when the machine cannot read it.
DWORD64 ReadTimeStampCounter();

// Extended control register `index` (XCR0 for 0); 0 when unavailable.
DWORD64 ReadExtendedControlRegister(DWORD index);

// ------------------------------------------------------------- legacy probes
// The instructions that sort processors without the identification
// instruction, each answered for the bound processor. A structured
// exception handler around an instruction becomes the exception code the
// call answers.
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_PRIV_INSTRUCTION 0xC0000096u

// The identification instruction under a handler: 0 when it ran (regs
// filled), else the exception it raised (regs zero).
DWORD TryCpuidEx(int regs[4], int leaf, int subleaf);

// PUSHFD: the flags register as it stands.
DWORD ReadFlagsRegister();
// POPFD of `value`, then PUSHFD: the flags as the processor kept them.
DWORD WriteReadFlagsRegister(DWORD value);

// FNINIT, then FNSTSW into *status and FNSTCW into *control. Without a
// floating-point unit nothing is stored: the caller's presets stay.
void FpuInitStoreStatusControl(WORD* status, WORD* control);
// SMSW: the machine status word (the low word of CR0).
WORD StoreMachineStatusWord();

// DIV with the flags register `flags` loaded first (SAHF for the arithmetic
// flags), of `dividend` by `divisor` with an 8-bit (bytes 1: AX / r8) or
// 32-bit (bytes 4: EDX:EAX / r32, EDX 0) operand; answers the flags after it.
DWORD DivideReadFlags(DWORD flags, DWORD dividend, DWORD divisor, int bytes);

// RDMSR at user privilege under a handler: 0 when it ran (high and low
// filled), else the exception code.
DWORD TryReadMsrUserMode(DWORD index, DWORD* high, DWORD* low);
