// The default answers of a processor facility to the probes that sort
// processors without the identification instruction: those of a processor
// that has it, run by a protected-mode system that uses its floating-point
// unit. The host executes the harmless ones itself (host/cpu.cpp); a
// simulated profile can describe an older part (sim/cpu_legacy.cpp).
#include "platform/machine/machine.h"

namespace machine {

namespace {
constexpr uint32_t kReservedFlag = 0x2;  // bit 1 of the flags always reads 1
}

uint32_t CpuFacility::WriteReadFlags(int, uint32_t value) { return value | kReservedFlag; }

// After FNINIT the status word is 0 and the control word 0x37F (all
// exceptions masked, extended precision, round to nearest).
void CpuFacility::FpuInitAndStore(int, uint16_t* status, uint16_t* control) {
    if (status) *status = 0;
    if (control) *control = 0x37F;
}

// PE, MP, ET and NE: protected mode with a native floating-point unit.
uint16_t CpuFacility::MachineStatusWord(int) { return 0x0033; }

// What an Intel part leaves in the flags that the division leaves
// undefined: carry and overflow clear, auxiliary carry set, zero, sign and
// parity after the quotient.
uint32_t CpuFacility::DivideFlags(int, uint32_t flagsBefore, uint32_t dividend, uint32_t divisor, int bytes) {
    constexpr uint32_t kCarry = 0x1, kParity = 0x4, kAux = 0x10, kZero = 0x40, kSign = 0x80, kOverflow = 0x800;
    uint32_t flags = (flagsBefore & ~(kCarry | kParity | kAux | kZero | kSign | kOverflow)) | kReservedFlag | kAux;
    if (divisor == 0) return flags;  // the division faults; the caller never divides by 0
    uint32_t quotient = dividend / divisor;
    uint32_t signBit = bytes == 1 ? 0x80u : 0x80000000u;
    if (bytes == 1) quotient &= 0xFF;
    if (quotient == 0) flags |= kZero;
    if (quotient & signBit) flags |= kSign;
    if (!(__builtin_popcount(quotient & 0xFF) & 1)) flags |= kParity;
    return flags;
}

CpuFacility::UserMsr CpuFacility::ReadMsrUserMode(int, uint32_t, uint64_t*) { return UserMsr::Privileged; }

bool CpuFacility::CallPal(int, const uint64_t*, uint64_t*) { return false; }
bool CpuFacility::ReadIa64Identification(int, uint64_t*) { return false; }

}  // namespace machine
