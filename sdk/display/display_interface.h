// The display interface: finds the graphics adapters (through the system's
// adapter thunks, else the PCI display-class functions), names them by
// vendor, attaches the display APIs that serve each vendor and asks them for
// levels, clocks and memory facts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "sdk/core/device.h"
#include "sdk/core/interface.h"
#include "sdk/core/list.h"

class CDisplayAdapter;
class CDisplayAPI;
class CPCIDevice;
struct _EDID_INFOS;

class CDisplayInterface : public CInterface {
public:
    explicit CDisplayInterface(int flags);
    // Frees the adapter list (not the adapters), every display API (also
    // those a second Init set aside) and the EDID records.
    ~CDisplayInterface() override;
    // Always 1: an interface without adapters is kept.
    int Init() override;
    // Releases every API's vendor library; the API objects stay.
    void Close() override;

    // The adapter's index becomes the adapter count; the root owns it.
    void AddAdapter(CDisplayAdapter* adapter);
    // The interface owns the API.
    void AddDisplayAPI(CDisplayAPI* api);
    // Adapters with these ids (low 16 bits each); `list`, when given, is
    // emptied first and receives every match.
    int FindAdapters(int vendor, int device, CTList<CDisplayAdapter>* list);
    CDisplayAdapter* FindAdapterByPCIDevice(CPCIDevice* pciDevice);
    // By own location, or for an adapter whose own bus is unknown by the
    // location of any of its PCI devices.
    CDisplayAdapter* FindAdapterByLocation(int bus, int device, int function);
    // The largest D3D index, -1 without adapters.
    int GetHighestD3DIndex();
    void UpdateAdapters();
    // Appends one record per present monitor's EDID block (the monitor
    // room, sdk/display/monitor_edid.cpp).
    void ReadMonitorEDIDs();
    // Fills `record` from an EDID base block of `size` bytes: 0 (record
    // untouched) when it is shorter than the 128-byte block.
    static int DecodeEDID(const uint8_t* block, size_t size, _EDID_INFOS* record);

    // The n-th adapter (from 0), or null.
    CDisplayAdapter* GetAdapter(int n) const;
    int GetAdapterCount() const { return adapters->GetCount(); }
    CTList<CDisplayAPI>* GetDisplayAPIs() const { return apis; }

    CTList<CDevice>* adapters;      // references; the root owns the adapters
    CTList<CDisplayAPI>* apis;      // owned
    int flags;                      // DISPLAY_FLAG_*
    CTList<_EDID_INFOS>* edids;     // owned plain records

    // Test seam: when set, Init calls it in place of each API's own Init
    // (the adapter-thunk API included). Null in the program.
    static std::function<int(CDisplayInterface*, CDisplayAPI*)> apiInitOverride;

private:
    int InitAPI(CDisplayAPI* api);
    unsigned DiscoverPCIAdapters();  // the vendor bits seen
    void CreateVendorAPIs(unsigned vendorsSeen);

    // APIs of an earlier Init: hardware monitors of that run may still point
    // at them, so they are freed with the interface, not by the next Init.
    CTList<CDisplayAPI>* retiredApis;
    CTList<CDevice>* retiredAdapters;
};

// The vendor rule of both discovery paths: the kind code and, for the
// vendors that have them, the adapter and model names. Answers the bit of
// the vendor in the vendor-API table (0 for the others).
unsigned ApplyDisplayVendorRule(CDisplayAdapter* adapter);
// The kind code that the system's display-device enumeration gives an
// adapter of this PCI vendor (the vendor rule's, but none for Cirrus Logic
// and Intergraphics); 0 for none.
uint32_t DisplayEnumerationKind(int vendor);
