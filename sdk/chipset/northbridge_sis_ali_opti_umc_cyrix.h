// SiS, ALi, OPTi, UMC and Cyrix host bridges: the memory-controller (and
// cache) readers their identification routines run, each in the
// NorthBridgeReader frame of sdk/chipset/northbridge.h, and the device ids
// each vendor's table knows.
#pragma once

class CNorthBridge;
class CMemoryInfo;
class CCacheDescriptor;

void SiS_85C501_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void SiS_85C496_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void SiS_5511_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void SiS_645_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void SiS_735_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void SiS_648_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void SiS_649_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void SiS_662_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void SiS_671_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ALi_M1531_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ALi_M1541_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ALi_M1647_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ALi_M1489_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void OPTi_82C822_CacheReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void OPTi_82C822_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void UMC_8881_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void MediaGXm_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);

// Writes up to `capacity` device ids of the host-bridge table of a PCI
// vendor id (0x1039, 0x1025/0x10B9, 0x1045, 0x1060, 0x1078) to `out` (may
// be null) and answers how many the table has; 0 for another vendor.
int LegacyHostBridgeIds(int vendor, int* out, int capacity);
