// The north-bridge dispatch: a host bridge goes to its vendor's
// identification routine by PCI vendor id. A few vendors whose host bridges
// the library only names are named here; any other vendor keeps the raw
// identity the bridge was made with.
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/northbridge.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"

namespace {

constexpr NorthBridgeModelRow kCompaqBridges[] = {
    // device  model
    {0x0007, "Triflex Model 4000"},
    {-1, nullptr},
};

constexpr NorthBridgeModelRow kIBMBridges[] = {
    {0x0302, "PCI-X Host Bridge"},
    {-1, nullptr},
};

constexpr NorthBridgeModelRow kNexGenBridges[] = {
    {0x4E78, "82C500/1 NxPCI"},
    {-1, nullptr},
};

constexpr NorthBridgeModelRow kServerWorksBridges[] = {
    {0x0007, "NB6635"},
    {0x0009, "NB6536"},
    {0x0011, "CMIC-HE"},
    {0x0012, "NB7430 Grand Champion LE"},
    {0x0014, "GC LE"},
    {-1, nullptr},
};

constexpr NorthBridgeModelRow kRDCBridges[] = {
    {0x6020, "R6020"},
    {0x6021, "R6021"},
    {0x6022, "R6022"},
    {-1, nullptr},
};

// Delegated vendors write their own vendor text (given in the comment).
constexpr NorthBridgeVendorRow kVendors[] = {
    // vendor  routine                        vendor text     models  close step
    {0x0E11, nullptr,                       "Compaq",       kCompaqBridges},
    {0x1002, IdentifyATINorthBridge,        nullptr,        nullptr},  // "ATI"
    {0x1014, nullptr,                       "IBM",          kIBMBridges},
    {0x1022, IdentifyAMDNorthBridge,        nullptr,        nullptr},  // "AMD"
    {0x1025, IdentifyALiNorthBridge,        nullptr,        nullptr},  // "ALI"
    {0x1039, IdentifySiSNorthBridge,        nullptr,        nullptr},  // "SiS"
    {0x1045, IdentifyOPTiNorthBridge,       nullptr,        nullptr},  // "Opti"
    {0x1060, IdentifyUMCNorthBridge,        nullptr,        nullptr},  // "UMC"
    {0x1074, nullptr,                       "NexGen",       kNexGenBridges},
    {0x1078, IdentifyCyrixNorthBridge,      nullptr,        nullptr},  // "Cyrix"
    {0x10B9, IdentifyALiNorthBridge,        nullptr,        nullptr},  // "ALI"
    {0x10DE, IdentifyNVIDIANorthBridge,     nullptr,        nullptr},  // "NVIDIA"
    {0x1106, IdentifyVIANorthBridge,        nullptr,        nullptr},  // "VIA"
    {0x1166, nullptr,                       "ServerWorks",  kServerWorksBridges},
    {0x1179, nullptr,                       "Toshiba",      nullptr},
    {0x1279, IdentifyTransmetaNorthBridge,  nullptr,        nullptr},  // "Transmeta"
    {0x17F3, nullptr,                       "RDC",          kRDCBridges},
    {0x1D17, IdentifyZhaoxinNorthBridge,    nullptr,        nullptr},  // "Zhaoxin"
    {0x1D94, IdentifyHygonNorthBridge,      nullptr,        nullptr},  // "Chengdu Haiguang"
    {0x8086, IdentifyIntelNorthBridge,      nullptr,        nullptr, CloseIntelNorthBridge},  // "Intel"
};

}  // namespace

const NorthBridgeVendorRow* NorthBridgeVendors(int* count) {
    if (count) *count = static_cast<int>(sizeof kVendors / sizeof kVendors[0]);
    return kVendors;
}

void SetBridgeVendor(CNorthBridge* bridge, const char* vendor) {
    FormatString(bridge->vendor, sizeof bridge->vendor, "%s", vendor);
}

void RunNorthBridgeReader(CChipsetInterface* chipset, CNorthBridge* bridge, NorthBridgeReader reader, bool withCache) {
    CMemoryInfo* record = chipset ? chipset->GetMemoryInfo() : nullptr;
    if (!reader || !record) return;
    if (!withCache) {
        reader(bridge, record, nullptr);
        return;
    }
    auto* cache = new CCacheDescriptor;
    reader(bridge, record, cache);
    if (cache->size != -1)
        chipset->SetExternalCache(cache);
    else
        delete cache;
}

// The vendor text of a named-here vendor goes first, so an unlisted device
// of that vendor shows the vendor with the "ID%04X" model it was made with.
// Named-here vendors touch neither the revision text nor the memory record.
void CChipsetInterface::CloseNorthBridge(CNorthBridge* bridge) {
    if (!bridge) return;
    const int vendorId = bridge->GetVendorID();
    for (const NorthBridgeVendorRow& row : kVendors)
        if (row.vendorId == vendorId && row.close) row.close(this, bridge);
}

void CChipsetInterface::IdentifyNorthBridge(CNorthBridge* bridge) {
    if (!bridge) return;
    const int vendorId = bridge->GetVendorID();
    for (const NorthBridgeVendorRow& row : kVendors) {
        if (row.vendorId != vendorId) continue;
        if (row.routine) {
            row.routine(this, bridge);
            return;
        }
        SetBridgeVendor(bridge, row.vendor);
        const int deviceId = bridge->GetDeviceID();
        for (const NorthBridgeModelRow* m = row.models; m && m->device >= 0; ++m)
            if (m->device == deviceId) {
                FormatString(bridge->model, sizeof bridge->model, "%s", m->model);
                break;
            }
        return;
    }
}
