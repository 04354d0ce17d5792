#include "platform/win32/processor.h"

#include "platform/machine/machine.h"
#include "platform/win32/threads.h"

namespace {

machine::CpuFacility* Facility() { return machine::Current().cpu.get(); }

int BoundProcessor() { return win32::CurrentLogicalProcessor(); }

}  // namespace

void CpuidEx(int regs[4], int leaf, int subleaf) {
    machine::CpuidRegs r;
    machine::CpuFacility* cpu = Facility();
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
