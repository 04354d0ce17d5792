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
