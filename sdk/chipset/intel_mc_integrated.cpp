// Memory-controller readers of desktop and mobile Intel processors whose
// memory controller is part of the processor.
// Not decoded yet: each reader leaves the record as it finds it.
#include "sdk/chipset/intel_mc_readers.h"

void ReadClarkdaleMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void Read2C61UncoreMultiplier(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void Read2C1CMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadSandyBridgeMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadIvyBridgeMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadHaswellMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadSkylakeMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadIceLakeMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadTigerLakeMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadTigerLakeHMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadRocketLakeMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadAlderLakeMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
