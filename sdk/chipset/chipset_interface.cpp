#include "sdk/chipset/chipset_interface.h"

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"

namespace {

// The raw identity of a bridge, which is what the report shows for one that
// no vendor routine names.
template <class Bridge>
void FillRawTexts(Bridge* bridge) {
    if (!bridge->device || !bridge->device->GetCommonHeader()) return;
    const CPCICommonHeader* h = bridge->device->GetCommonHeader();
    FormatString(bridge->vendor, sizeof bridge->vendor, "ID%04X", h->vendorID);
    FormatString(bridge->model, sizeof bridge->model, "ID%04X", h->deviceID);
    FormatString(bridge->revision, sizeof bridge->revision, "%02X", h->revision);
}

}  // namespace

CNorthBridge::CNorthBridge(CPCIDevice* device) : device(device) { FillRawTexts(this); }

CSouthBridge::CSouthBridge(CPCIDevice* device) : device(device) { FillRawTexts(this); }

CChipsetInterface::CChipsetInterface(int flags)
    : CInterface(INTERFACE_CHIPSET), flags(flags), northBridges(new CTList<CNorthBridge>), memoryInfo(new CMemoryInfo) {}

CChipsetInterface::~CChipsetInterface() {
    northBridges->DeleteAll();
    delete northBridges;
    delete externalCache;
    delete memoryInfo;
    delete southBridge;
}

// Finds the host bridges (class 06, subclass 00; the first is the main one)
// and the first ISA/LPC bridge (06, 01) with their raw identities. Naming
// them and reading the memory controller comes with the chipset detection.
int CChipsetInterface::Init() {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!pci) return 1;
    CTList<CDevice> found;
    pci->FindDevicesByClass(0x06, 0x00, &found);
    CTListIterator<CDevice> hosts(&found);
    for (CDevice* d = hosts.First(); d; d = hosts.Next()) {
        auto* bridge = new CNorthBridge(static_cast<CPCIDevice*>(d));
        northBridges->Add(bridge);
        if (!mainNorthBridge) mainNorthBridge = bridge;
    }
    if (pci->FindDevicesByClass(0x06, 0x01, &found) > 0 && !southBridge) {
        CTListIterator<CDevice> isa(&found);
        southBridge = new CSouthBridge(static_cast<CPCIDevice*>(isa.First()));
    }
    return 1;
}

// With CHIPSET_FLAG_REFRESH the north bridges are identified again; without
// vendor routines there is nothing to re-read yet.
int CChipsetInterface::Refresh() { return 1; }

void CChipsetInterface::Close() {}
