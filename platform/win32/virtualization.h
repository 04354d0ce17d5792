// The instructions by which a guest asks a virtual-machine monitor whether
// it is there. On real hardware both fault; the layer executes them where
// a fault cannot end the program (the Machine decides how) and reports a
// fault as FALSE, the way a structured exception handler would catch it.
#pragma once

#include "platform/win32/types.h"

// The bytes 0F 3F 07 0B with EAX = 1, EBX = 0; TRUE with EBX afterwards
// when the instruction completed.
BOOL ExecuteVirtualPCProbe(PDWORD ebx);
// A 32-bit IN from port `port` with EAX, EBX, ECX set as given; TRUE with
// EBX afterwards when the instruction completed.
BOOL ExecuteBackdoorInput(DWORD eax, DWORD ebx, DWORD ecx, WORD port, PDWORD ebxOut);
