// VIA host bridges: the memory-controller readers their identification
// runs, each in the NorthBridgeReader frame of sdk/chipset/northbridge.h.
// The early chipsets keep their DRAM settings in the host bridge itself;
// from the PT880 on they sit in functions 2 (host clock) and 3 (DRAM) of
// device 0:0.
#pragma once

class CNorthBridge;
class CMemoryInfo;
class CCacheDescriptor;

void VIA_VP3_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_ApolloPro_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_Pro266_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_KT266_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_CLE266_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_KT400_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_KT600_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_PT800_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_KT133_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_VT82C505_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);

void VIA_PT880_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_PT880Pro_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_P4M800_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_P4M800Pro_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_P4M890_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_P4M900_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_CX700_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_VX11_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_VX800_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_VX900_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void VIA_VN1000_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);

// Writes up to `capacity` device ids of the VIA host-bridge table to `out`
// (may be null) and answers how many the table has.
int VIAHostBridgeIds(int* out, int capacity);
