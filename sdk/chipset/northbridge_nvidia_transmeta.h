// NVIDIA and Transmeta host bridges: the memory-controller readers their
// identification routines run (each follows the NorthBridgeReader frame of
// sdk/chipset/northbridge.h) and the device ids the NVIDIA table knows.
#pragma once

class CNorthBridge;
class CMemoryInfo;
class CCacheDescriptor;

void ReadTM5x00MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadTM8000MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadNForceMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadNForce2MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadNForce4IntelMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadNForce600MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadMCP73MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadNForce700MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadMCP79MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadMCP89MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);

// Writes up to `capacity` device ids of the NVIDIA host-bridge table to
// `out` (may be null) and answers how many the table has.
int NVIDIAHostBridgeIds(int* out, int capacity);
