// Memory-controller readers of Intel server processors and Atom
// systems-on-chip.
// Not decoded yet: each reader leaves the record as it finds it.
#include "sdk/chipset/intel_mc_readers.h"

void ReadSandyBridgeEMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadIvyBridgeEMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadHaswellEMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadSkylakeXMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadAtom08C0MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadAtom0BF2MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadBayTrailMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadBraswellMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadUS15WMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadApolloLakeMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadGeminiLakeMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
