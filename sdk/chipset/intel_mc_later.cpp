// Memory-controller readers of the Intel chipsets from the i915 on, before the
// controller moved into the processor.
// Not decoded yet: each reader leaves the record as it finds it.
#include "sdk/chipset/intel_mc_readers.h"

void ReadI915MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadI945MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadI975XMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadP965MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadGM965MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadP35MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadE7520MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadE8500MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void Read5100MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
