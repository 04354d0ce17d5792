// The memory window on a graphics function's register BAR, shared through
// the root's I/O-space list: every API and reader that asks for the same
// base gets the same window.
#pragma once

class CPCIDevice;
class CMemoryIOSpace;

// The window on the memory BAR at configuration offset `reg` (0x10-0x24),
// found among the root's windows or opened (open-ended) and registered
// there. Null for a BAR that cannot be read, an I/O BAR or a BAR at base
// 0: a window there would send reads to the legacy ports' numbers or the
// bottom of RAM. A 64-bit BAR takes its high dword from the next register.
CMemoryIOSpace* OpenBarWindow(CPCIDevice* device, int reg);
