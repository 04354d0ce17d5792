// Memory-controller readers of the Intel FB-DIMM server chipsets 5000, 5400
// and 7300.
// Not decoded yet: each reader leaves the record as it finds it.
#include "sdk/chipset/intel_mc_readers.h"

void ReadFBDIMMMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadFBDIMM7300MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
