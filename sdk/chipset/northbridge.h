// The common shape of north-bridge identification: one routine per vendor
// that names a host bridge and runs the memory-controller reader of the
// chipset it recognises, and the readers themselves.
#pragma once

class CChipsetInterface;
class CNorthBridge;
class CMemoryInfo;
class CCacheDescriptor;

// A vendor's identification routine: writes the bridge's vendor text first,
// then its model (and, where the chipset has known steppings, its revision
// text), runs the reader of the recognised chipset on the interface's
// memory record and may keep a board-level cache in the interface. The
// result is the routine's own; the dispatch does not read it.
using NorthBridgeIdentifier = int (*)(CChipsetInterface* chipset, CNorthBridge* bridge);

// A memory-controller reader: decodes the controller of one chipset
// generation into the record, writing only the fields it decodes; it may
// name the bridge more exactly. `externalCache` is a fresh descriptor for
// chipsets that drive a board-level cache (the reader sets its size in KB
// when the board has one) and null for all others.
using NorthBridgeReader = void (*)(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);

// A vendor's close step: puts back what its routine changed on the bridge
// for the run, when the interface closes.
using NorthBridgeCloser = void (*)(CChipsetInterface* chipset, CNorthBridge* bridge);

// The vendor routines of the dispatch.
int IdentifyIntelNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge);
int IdentifyATINorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge);
int IdentifyAMDNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge);
int IdentifyNVIDIANorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge);
int IdentifyTransmetaNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge);
int IdentifyVIANorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge);
int IdentifySiSNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge);
int IdentifyALiNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge);
int IdentifyOPTiNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge);
int IdentifyUMCNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge);
int IdentifyCyrixNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge);
int IdentifyZhaoxinNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge);
int IdentifyHygonNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge);
void CloseIntelNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge);

// Writes a vendor text into the bridge; the routines begin with it.
void SetBridgeVendor(CNorthBridge* bridge, const char* vendor);

// Runs a reader (none: nothing) on the interface's record. With
// `withCache` it gets a fresh board-cache descriptor, which the interface
// keeps when the reader sized it and which is deleted otherwise.
void RunNorthBridgeReader(CChipsetInterface* chipset, CNorthBridge* bridge, NorthBridgeReader reader, bool withCache);

// One row of the dispatch: a PCI vendor id, the vendor text, and either the
// vendor's routine or the models of the few vendors whose host bridges are
// only named.
struct NorthBridgeModelRow {
    int device;  // -1 ends a list
    const char* model;
};
struct NorthBridgeVendorRow {
    int vendorId;
    NorthBridgeIdentifier routine;       // writes its own vendor text; null: named here
    const char* vendor;                  // named here: the vendor text
    const NorthBridgeModelRow* models;   // named here: the models; null: the vendor text only
    NorthBridgeCloser close = nullptr;   // the routine's close step; null: it changes nothing
};
// The dispatch table and its length.
const NorthBridgeVendorRow* NorthBridgeVendors(int* count);
