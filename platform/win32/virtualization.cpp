/*
 * Both functions hand their probe to the current machine and return FALSE, with the output
 * unwritten, if the pointer is null, no probes exist or the probe fails.
 */
#include "platform/win32/virtualization.h"

#include "platform/machine/machine.h"

BOOL ExecuteVirtualPCProbe(PDWORD ebx) {
    auto& probes = machine::Current().vmProbes;
    uint32_t value = 0;
    if (!ebx || !probes || !probes->VirtualPcProbe(&value)) return FALSE;
    *ebx = value;
    return TRUE;
}

BOOL ExecuteBackdoorInput(DWORD eax, DWORD ebx, DWORD ecx, WORD port, PDWORD ebxOut) {
    auto& probes = machine::Current().vmProbes;
    uint32_t value = 0;
    if (!ebxOut || !probes || !probes->BackdoorProbe(eax, ebx, ecx, port, &value)) return FALSE;
    *ebxOut = value;
    return TRUE;
}
