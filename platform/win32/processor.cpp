/*
 * Answers processor instructions by handing each call to the current machine's CpuFacility,
 * together with the logical processor the calling thread is bound to. Both are looked up anew for
 * each call, and no register state is kept here between calls. The identification, time-stamp and
 * xgetbv calls answer zeros when the facility is absent or refuses. The legacy probes take theirs
 * from FacilityOrDefault, which supplies a plain processor when the machine has none, and report a
 * raised exception as a return code.
 */
#include "platform/win32/processor.h"

#include "platform/machine/machine.h"
#include "platform/win32/threads.h"

namespace {

// Null when the machine has no processor facility. The machine keeps ownership, so callers use the
// pointer only within one call.
machine::CpuFacility* Facility() { return machine::Current().cpu.get(); }

int BoundProcessor() { return win32::CurrentLogicalProcessor(); }

}  // namespace

void CpuidEx(int regs[4], int leaf, int subleaf) {
    machine::CpuidRegs r;
    machine::CpuFacility* cpu = Facility();
    // The casts keep the bit pattern: an extended leaf such as 0x80000000 arrives as a negative
    // int and is passed on as 0x80000000. After a refusal r is cleared again, so nothing partly
    // written reaches regs.
    if (!cpu || !cpu->Cpuid(BoundProcessor(), static_cast<uint32_t>(leaf), static_cast<uint32_t>(subleaf), &r))
        r = machine::CpuidRegs{};
    regs[0] = static_cast<int>(r.eax);
    regs[1] = static_cast<int>(r.ebx);
    regs[2] = static_cast<int>(r.ecx);
    regs[3] = static_cast<int>(r.edx);
}

DWORD64 ReadTimeStampCounter() {
    uint64_t v = 0;
    machine::CpuFacility* cpu = Facility();
    if (!cpu || !cpu->ReadTsc(BoundProcessor(), &v)) return 0;
    return v;
}

DWORD64 ReadExtendedControlRegister(DWORD index) {
    uint64_t v = 0;
    machine::CpuFacility* cpu = Facility();
    if (!cpu || !cpu->Xgetbv(BoundProcessor(), index, &v)) return 0;
    return v;
}

DWORD TryCpuidEx(int regs[4], int leaf, int subleaf) {
    machine::CpuFacility* cpu = Facility();
    // Only a facility that denies having the instruction raises the exception. With no facility at
    // all the call counts as run and CpuidEx fills in zeros.
    if (cpu && !cpu->HasCpuid(BoundProcessor())) {
        for (int i = 0; i < 4; ++i) regs[i] = 0;
        return EXCEPTION_ILLEGAL_INSTRUCTION;
    }
    CpuidEx(regs, leaf, subleaf);
    return 0;
}

namespace {
// What the flags register holds outside the probes: interrupts enabled and
// the reserved bit 1.
constexpr DWORD kResidentFlags = 0x202;

// Without a processor facility the probes see a processor that has the
// identification instruction.
machine::CpuFacility& FacilityOrDefault() {
    // Refuses the calls it overrides. The probes below use none of those; they get the answers
    // that CpuFacility itself defines.
    struct Plain : machine::CpuFacility {
        int LogicalCount() const override { return 1; }
        bool Cpuid(int, uint32_t, uint32_t, machine::CpuidRegs*) override { return false; }
        bool ReadTsc(int, uint64_t*) override { return false; }
        bool Xgetbv(int, uint32_t, uint64_t*) override { return false; }
        bool ReadMsr(int, uint32_t, uint64_t*) override { return false; }
        bool WriteMsr(int, uint32_t, uint64_t) override { return false; }
    };
    static Plain plain;
    machine::CpuFacility* cpu = Facility();
    return cpu ? *cpu : plain;
}
}  // namespace

// Sends the fixed value through the same write and read as WriteReadFlagsRegister, so bits the
// processor forces show up here too.
DWORD ReadFlagsRegister() { return FacilityOrDefault().WriteReadFlags(BoundProcessor(), kResidentFlags); }

DWORD WriteReadFlagsRegister(DWORD value) { return FacilityOrDefault().WriteReadFlags(BoundProcessor(), value); }

void FpuInitStoreStatusControl(WORD* status, WORD* control) {
    FacilityOrDefault().FpuInitAndStore(BoundProcessor(), status, control);
}

WORD StoreMachineStatusWord() { return FacilityOrDefault().MachineStatusWord(BoundProcessor()); }

DWORD DivideReadFlags(DWORD flags, DWORD dividend, DWORD divisor, int bytes) {
    // Any width other than 1 is treated as the 32-bit form.
    return FacilityOrDefault().DivideFlags(BoundProcessor(), flags, dividend, divisor, bytes == 1 ? 1 : 4);
}

DWORD TryReadMsrUserMode(DWORD index, DWORD* high, DWORD* low) {
    uint64_t v = 0;
    switch (FacilityOrDefault().ReadMsrUserMode(BoundProcessor(), index, &v)) {
        case machine::CpuFacility::UserMsr::Runs:
            // For v = 0x0000000123456789 high gets 1 and low gets 0x23456789. Either pointer may
            // be null, and both targets stay untouched when an exception code is answered.
            if (high) *high = static_cast<DWORD>(v >> 32);
            if (low) *low = static_cast<DWORD>(v);
            return 0;
        case machine::CpuFacility::UserMsr::Illegal:
            return EXCEPTION_ILLEGAL_INSTRUCTION;
        case machine::CpuFacility::UserMsr::Privileged:
            break;
    }
    return EXCEPTION_PRIV_INSTRUCTION;
}
