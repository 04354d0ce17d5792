/*
 * Builds and keeps the list of graphics adapters and the display APIs that serve them. Init first
 * tries the D3D API; if that fails, it makes an adapter of each display-class PCI function. The
 * vendor table then gives known adapters their kind and, for some vendors, a name, and yields a
 * bit mask that decides which vendor APIs are created. Adapters are shared with the root, which
 * owns the current ones, while this class owns the APIs and whatever an earlier Init run left
 * behind. The remaining methods search the adapter list by ids, PCI device, bus location or
 * position.
 */
#include "sdk/display/display_interface.h"

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "sdk/display/display_adapter.h"
#include "sdk/display/display_api.h"
#include "sdk/display/edid_infos.h"

// When set, this is called in place of an API's own Init, and its result decides whether the API
// is kept.
std::function<int(CDisplayInterface*, CDisplayAPI*)> CDisplayInterface::apiInitOverride;

namespace {

// The vendors whose own display APIs exist, one bit each.
enum VendorBit : unsigned {
    VENDOR_BIT_NVIDIA = 1,
    VENDOR_BIT_AMD = 2,
    VENDOR_BIT_INTEL = 4,
    VENDOR_BIT_ASPEED = 8,
};

// A model name by PCI device id, within a range of revision bytes.
struct DisplayModelRow {
    int devices[2];  // one id, or two that share the name (0: unused)
    const char* name;
    // Both bounds are inclusive. The defaults span the whole revision byte, so a row without
    // bounds matches on the device id alone.
    int minRevision = 0;
    int maxRevision = 0xFF;
};

// The Matrox 0x525 die is one id for two chips: the G450 shrink starts at
// revision 0x80.
constexpr DisplayModelRow kCirrusModels[] = {
    // devices        name
    {{0xA0}, "CL-GD5430"},
    {{0xA2}, "CL-GD5432"},
    {{0xA4}, "CL-GD5434-4"},
    {{0xA8}, "CL-GD5434-8"},
    {{0xAC}, "CL-GD5436"},
    {{0xB0}, "CL-GD5440"},
    {{0xB8}, "CL-GD5446"},
    {{0xBC}, "CL-GD5480"},
    {{0xD0, 0xD2}, "CL-GD5462"},
    {{0xD4, 0xD5}, "CL-GD5464"},
    {{0xD6}, "CL-GD5465"},
};
constexpr DisplayModelRow kMatroxModels[] = {
    // devices  name                       revisions
    {{0x519}, "Matrox MGA-2064W PCI"},
    {{0x51A}, "Matrox MGA-1064SG PCI"},
    {{0x51B}, "Matrox MGA-2164W PCI"},
    {{0x51E}, "Matrox MGA-1064SG AGP"},
    {{0x51F}, "Matrox MGA-2164W AGP"},
    {{0x520}, "Matrox G200 PCI"},
    {{0x521}, "Matrox G200 AGP"},
    {{0x525}, "Matrox G400 AGP", 0x00, 0x7F},
    {{0x525}, "Matrox G450 AGP", 0x80, 0xFF},
    {{0x1000}, "Matrox G100 PCI"},
    {{0x1001}, "Matrox G100 AGP"},
    {{0x2527}, "Matrox G550 AGP"},
};
constexpr DisplayModelRow kIntergraphicsModels[] = {
    // devices   name
    {{0x2000}, "Intergraphics CyberPro 2000"},
    {{0x2010}, "Intergraphics CyberPro 2000A"},
    {{0x5000}, "Intergraphics CyberPro 5000"},
    {{0x5050}, "Intergraphics CyberPro 5050"},
    {{0x5202}, "Intergraphics CyberPro 5202"},
    {{0x5252}, "Intergraphics CyberPro 5252"},
};
constexpr DisplayModelRow k3dfxModels[] = {
    // devices  name
    {{1}, "3Dfx Voodoo"},
    {{2}, "3Dfx Voodoo 2"},
    {{3, 4}, "3Dfx Banshee"},
    {{5}, "3Dfx Voodoo 3"},
    {{9}, "3Dfx Voodoo 4/5"},
    {{0x57}, "3Dfx Voodoo 3000"},
};
constexpr DisplayModelRow kXgiModels[] = {
    // devices  name
    {{0x20}, "Volari Z7/Z9"},
    {{0x21}, "Volari Z9s/Z9m"},
    {{0x27}, "Volari Z11/Z11m"},
    {{0x40}, "Volari V3XT/V5/V8"},
    {{0x47}, "Volari 8300"},
};
constexpr DisplayModelRow kZhaoxinModels[] = {
    // devices   name
    {{0x3A02}, "Zhaoxin C-320"},
    {{0x3A03}, "Zhaoxin C-860"},
};
constexpr DisplayModelRow kS3Models[] = {
    // devices   name
    {{0x8811}, "S3 Trio 32/64/64V+"},
};

// Points into a row table without copying it, so the table must outlive the list; the tables above
// are static.
struct ModelList {
    const DisplayModelRow* rows = nullptr;
    size_t count = 0;
};
template <size_t N>
constexpr ModelList Models(const DisplayModelRow (&rows)[N]) {
    // N comes from the array's type, so a row added to a table needs no separate count.
    return {rows, N};
}

// One row per PCI vendor of graphics chips. The vendors without a name here
// are named by their display APIs.
struct DisplayVendorRow {
    int vendor;
    uint32_t kind;
    const char* name;               // null: left to the APIs
    ModelList models = {};          // replace the name when one matches
    unsigned apiBit = 0;            // the vendor's display APIs (kVendorAPIs)
    bool enumerationKind = true;    // the system's enumeration gives the kind too
};
// FindVendor returns the first match, so a vendor gets one row. A row with apiBit 0, such as
// Matrox, sets the kind and name but calls for no vendor API.
constexpr DisplayVendorRow kDisplayVendors[] = {
    // vendor kind                   name                     models                        APIs               enumeration
    {0x1002, ADAPTER_AMD,           nullptr,                 {},                           VENDOR_BIT_AMD},
    {0x1013, ADAPTER_CIRRUS,        "Cirrus Logic Adapter",  Models(kCirrusModels),        0,                 false},
    {0x102B, ADAPTER_MATROX,        "Matrox Adapter",        Models(kMatroxModels)},
    {0x10DE, ADAPTER_NVIDIA,        nullptr,                 {},                           VENDOR_BIT_NVIDIA},
    {0x10EA, ADAPTER_INTERGRAPHICS, "Intergraphics Adapter", Models(kIntergraphicsModels), 0,                 false},
    {0x121A, ADAPTER_3DFX,          "3Dfx Graphics Adapter", Models(k3dfxModels)},
    {0x18CA, ADAPTER_XGI,           "XGI Adapter",           Models(kXgiModels)},
    {0x1A03, ADAPTER_ASPEED,        nullptr,                 {},                           VENDOR_BIT_ASPEED},
    {0x1D17, ADAPTER_ZHAOXIN,       "Zhaoxin Adapter",       Models(kZhaoxinModels)},
    {0x5333, ADAPTER_S3,            "S3 Graphics Adapter",   Models(kS3Models)},
    {0x8086, ADAPTER_INTEL,         nullptr,                 {},                           VENDOR_BIT_INTEL},
};

// The vendor APIs in the order they are created; each at most once per
// run, whatever the number of adapters of its vendor.
struct VendorAPIRow {
    unsigned vendorBit;
    bool needsVendorLibraries;  // only with DISPLAY_FLAG_VENDOR_LIBRARIES
    CDisplayAPI* (*create)();
};
// CreateVendorAPIs walks this table from the top, so a vendor's direct-I/O API has had its Init
// before the library API of the same vendor is created.
constexpr VendorAPIRow kVendorAPIs[] = {
    // vendor            vendor libraries  creator
    {VENDOR_BIT_NVIDIA, false,            NewNVIDIADirectIODisplayAPI},
    {VENDOR_BIT_NVIDIA, true,             NewNVAPIDisplayAPI},
    {VENDOR_BIT_AMD,    false,            NewATIDirectIODisplayAPI},
    {VENDOR_BIT_AMD,    true,             NewADLDisplayAPI},
    {VENDOR_BIT_INTEL,  false,            NewIntelDirectIODisplayAPI},
    {VENDOR_BIT_ASPEED, false,            NewASpeedDirectIODisplayAPI},
};

const DisplayVendorRow* FindVendor(int vendor) {
    for (const DisplayVendorRow& row : kDisplayVendors)
        if (row.vendor == vendor) return &row;
    return nullptr;
}

const char* ModelName(const ModelList& models, int device, int revision) {
    for (size_t i = 0; i < models.count; ++i) {
        const DisplayModelRow& m = models.rows[i];
        // The second id is compared only when nonzero; otherwise device id 0 would match each row
        // with a single id. For device 0x525 at revision 0x85, the G400 row fails on its maximum
        // of 0x7F and the G450 row, 0x80 to 0xFF, matches.
        if ((m.devices[0] == device || (m.devices[1] && m.devices[1] == device)) && revision >= m.minRevision &&
            revision <= m.maxRevision)
            return m.name;
    }
    return nullptr;
}

}  // namespace

// Sets the adapter's kind and perhaps its name, and returns the vendor's API bit, 0 for an unknown
// vendor. The id getters can fall back on the PCI child, so the adapter needs its own ids or that
// child before this call.
unsigned ApplyDisplayVendorRule(CDisplayAdapter* adapter) {
    const DisplayVendorRow* row = FindVendor(adapter->GetVendorID());
    if (!row) return 0;
    // Kinds from 0x80000000 up, such as ADAPTER_S3, become negative here. Only -1 means an unset
    // kind, so a test for kind < 0 would be wrong.
    adapter->kind = static_cast<int>(row->kind);
    if (row->name) {
        // The revision comes from the adapter's own field, with no fallback to the PCI child, so
        // it must be filled beforehand. A device without a matching row gets the vendor's general
        // name.
        const char* model = ModelName(row->models, adapter->GetDeviceID(), adapter->revisionID);
        adapter->SetName(model ? model : row->name);
    }
    return row->apiBit;
}

uint32_t DisplayEnumerationKind(int vendor) {
    const DisplayVendorRow* row = FindVendor(vendor);
    // For the base enumeration in CDisplayAPI::Init, which leaves the kind alone on 0. Cirrus and
    // Intergraphics give 0 here although ApplyDisplayVendorRule does set their kinds.
    return row && row->enumerationKind ? row->kind : 0;
}

CDisplayInterface::CDisplayInterface(int options)
    : CInterface(INTERFACE_DISPLAY),
      adapters(new CTList<CDevice>),
      apis(new CTList<CDisplayAPI>),
      flags(options),
      edids(new CTList<_EDID_INFOS>),
      retiredApis(new CTList<CDisplayAPI>),
      retiredAdapters(new CTList<CDevice>) {}

CDisplayInterface::~CDisplayInterface() {
    // Only the list is deleted, since the root owns the current adapters. The retired ones were
    // taken from the root in Init and are therefore deleted here.
    delete adapters;
    // No Release is called here: Close does that for the current APIs, and Init has done it for
    // the retired ones.
    apis->DeleteAll();
    delete apis;
    retiredApis->DeleteAll();
    delete retiredApis;
    retiredAdapters->DeleteAll();
    delete retiredAdapters;
    edids->DeleteAllPlain();
    delete edids;
}

int CDisplayInterface::InitAPI(CDisplayAPI* api) { return apiInitOverride ? apiInitOverride(this, api) : api->Init(); }

int CDisplayInterface::Init() {
    // A second run starts from empty lists. What the first run made stays
    // alive until the interface goes: its hardware monitors may still refer
    // to those adapters and APIs.
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CTListIterator<CDevice> old(adapters);
    for (CDevice* a = old.First(); a; a = old.Next()) {
        // Leaving the root hands ownership to retiredAdapters; with two owners the adapter would
        // be deleted twice.
        root->RemoveDevice(a);
        retiredAdapters->Add(a);
    }
    // Emptied only after the walk, because the iterator runs over this same list. The next adapter
    // added gets index 0 again.
    adapters->RemoveAll();
    CTListIterator<CDisplayAPI> oldApis(apis);
    for (CDisplayAPI* api = oldApis.First(); api; api = oldApis.Next()) {
        api->Release();
        retiredApis->Add(api);
    }
    apis->RemoveAll();

    unsigned vendorsSeen = 0;
    CDisplayAPI* d3d = NewD3DDisplayAPI();
    // A null API and a failed Init both lead to the PCI search below.
    if (d3d && InitAPI(d3d)) {
        CTListIterator<CDevice> it(adapters);
        for (CDevice* d = it.First(); d; d = it.Next()) {
            auto* adapter = static_cast<CDisplayAdapter*>(d);
            adapter->AddAPI(d3d, adapter->d3dIndex);
            // Must come before the vendor rule, which may need the PCI child for the vendor and
            // device ids.
            adapter->AttachPCIDevices();
            vendorsSeen |= ApplyDisplayVendorRule(adapter);
            adapter->IdentifyCardVendor();
        }
        AddDisplayAPI(d3d);
    } else {
        // d3d may be null here, which delete accepts.
        delete d3d;
        vendorsSeen = DiscoverPCIAdapters();
    }
    // The order matters: the vendor APIs attach themselves to adapters found above, and
    // UpdateAdapters runs last because an adapter's Update asks the APIs attached by then.
    CreateVendorAPIs(vendorsSeen);
    ReadMonitorEDIDs();
    UpdateAdapters();
    return 1;
}

// Without the adapter thunks every display-class function is an adapter.
unsigned CDisplayInterface::DiscoverPCIAdapters() {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!pci) return 0;
    unsigned vendorsSeen = 0;
    CTList<CDevice> functions;
    // Class 3 is the PCI base class of display controllers; -1 leaves the subclass open. The local
    // list only refers to the functions.
    pci->FindDevicesByClass(3, -1, &functions);
    CTListIterator<CDevice> it(&functions);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* function = static_cast<CPCIDevice*>(d);
        auto* adapter = new CDisplayAdapter;
        adapter->AddDevice(function);
        adapter->bus = function->GetBus();
        adapter->device = function->GetDevice();
        adapter->function = function->GetFunction();
        adapter->vendorID = function->GetVendorID();
        adapter->deviceID = function->GetDeviceID();
        // The revision tells chips of one device id apart (the Matrox G400
        // and G450).
        adapter->revisionID = function->GetCommonHeader()->revision;
        // The mask keeps the 16 bits of a PCI id, so a value of -1 would be stored as 0xFFFF.
        adapter->subsystemVendorID = function->GetSubsystemVendorID() & 0xFFFF;
        adapter->subsystemID = function->GetSubsystemID() & 0xFFFF;
        // Runs after the ids and the revision are stored. A Matrox 0x525 of revision 0x82 is named
        // G450 here; with the field still at its default 0 it would be named G400.
        vendorsSeen |= ApplyDisplayVendorRule(adapter);
        adapter->IdentifyCardVendor();
        AddAdapter(adapter);
    }
    return vendorsSeen;
}

void CDisplayInterface::CreateVendorAPIs(unsigned vendorsSeen) {
    for (const VendorAPIRow& row : kVendorAPIs) {
        // Several adapters of one vendor set the same bit, so three AMD cards still lead to one
        // ATI I/O API and at most one ADL API.
        if (!(vendorsSeen & row.vendorBit)) continue;
        if (row.needsVendorLibraries && !(flags & DISPLAY_FLAG_VENDOR_LIBRARIES)) continue;
        CDisplayAPI* api = row.create();
        if (!api) continue;
        // An API joins the list only after its Init succeeds; until then this loop owns it and
        // must delete it on failure.
        if (InitAPI(api))
            AddDisplayAPI(api);
        else
            delete api;
    }
}

// The APIs are released but stay listed, since adapters still refer to them; the destructor
// deletes them.
void CDisplayInterface::Close() {
    CTListIterator<CDisplayAPI> it(apis);
    for (CDisplayAPI* api = it.First(); api; api = it.Next()) api->Release();
}

void CDisplayInterface::AddAdapter(CDisplayAdapter* adapter) {
    // The count is taken before the add, so the first adapter gets index 0 and the index equals
    // the position GetAdapter expects.
    adapter->index = adapters->GetCount();
    adapters->Add(adapter);
    ZARVOSDK::GetInstance()->AddDevice(adapter);
}

void CDisplayInterface::AddDisplayAPI(CDisplayAPI* api) { apis->Add(api); }

int CDisplayInterface::FindAdapters(int vendor, int device, CTList<CDisplayAdapter>* list) {
    // The list is optional: with null the matches are only counted. A given list is emptied first,
    // so old entries never mix with the result.
    if (list) list->RemoveAll();
    int count = 0;
    CTListIterator<CDevice> it(adapters);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* adapter = static_cast<CDisplayAdapter*>(d);
        // The wanted ids are cut to 16 bits, so an adapter whose id is unknown (-1) matches no
        // search, not even one for -1, which becomes 0xFFFF.
        if (adapter->GetVendorID() != (vendor & 0xFFFF) || adapter->GetDeviceID() != (device & 0xFFFF)) continue;
        ++count;
        if (list) list->Add(adapter);
    }
    return count;
}

// Compares pointers, not ids, so two identical cards stay distinct. CDisplayAPI::Init uses this to
// pass over functions that already have an adapter.
CDisplayAdapter* CDisplayInterface::FindAdapterByPCIDevice(CPCIDevice* pciDevice) {
    CTListIterator<CDevice> it(adapters);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        CTListIterator<CDevice> children(static_cast<CDisplayAdapter*>(d)->GetChildren());
        for (CDevice* c = children.First(); c; c = children.Next())
            if (c == pciDevice && c->HasType(DEVICE_PCI)) return static_cast<CDisplayAdapter*>(d);
    }
    return nullptr;
}

CDisplayAdapter* CDisplayInterface::FindAdapterByLocation(int bus, int device, int function) {
    CTListIterator<CDevice> it(adapters);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* adapter = static_cast<CDisplayAdapter*>(d);
        // An adapter that knows its bus is judged by its own location alone, and a mismatch skips
        // its children. Only an adapter with bus -1 is searched through its PCI children.
        if (adapter->bus != -1) {
            if (adapter->bus == bus && adapter->device == device && adapter->function == function) return adapter;
            continue;
        }
        CTListIterator<CDevice> children(adapter->GetChildren());
        for (CDevice* c = children.First(); c; c = children.Next()) {
            if (!c->HasType(DEVICE_PCI)) continue;
            auto* p = static_cast<CPCIDevice*>(c);
            if (p->GetBus() == bus && p->GetDevice() == device && p->GetFunction() == function) return adapter;
        }
    }
    return nullptr;
}

// Returns -1 for an empty list. An adapter's d3dIndex starts at 0, so one that never got a D3D
// index still counts as 0.
int CDisplayInterface::GetHighestD3DIndex() {
    int highest = -1;
    CTListIterator<CDevice> it(adapters);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        const int n = static_cast<CDisplayAdapter*>(d)->d3dIndex;
        if (n > highest) highest = n;
    }
    return highest;
}

void CDisplayInterface::UpdateAdapters() {
    CTListIterator<CDevice> it(adapters);
    for (CDevice* d = it.First(); d; d = it.Next()) static_cast<CDisplayAdapter*>(d)->Update();
}

// Walks the list from the start and gives null for a negative n or one at or past the count; with
// two adapters, 0 and 1 are valid.
CDisplayAdapter* CDisplayInterface::GetAdapter(int n) const {
    if (n < 0) return nullptr;
    CTListIterator<CDevice> it(adapters);
    int i = 0;
    for (CDevice* d = it.First(); d; d = it.Next(), ++i)
        if (i == n) return static_cast<CDisplayAdapter*>(d);
    return nullptr;
}
