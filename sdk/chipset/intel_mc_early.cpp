// Memory-controller readers of the Intel chipsets from the i430 generation to
// the i875.
// Not decoded yet: each reader leaves the record as it finds it.
#include "sdk/chipset/intel_mc_readers.h"

void ReadI430LXMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadI430FXMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadI430VXMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadI440FXMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadI440LXMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadI440BXMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadI810MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadI815MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadI840MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadI845MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadI845EMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadI845GMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadI850MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadE7500MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadE7205MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadI852GMMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadI855PMMemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
void ReadI865MemoryController(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*) {}
