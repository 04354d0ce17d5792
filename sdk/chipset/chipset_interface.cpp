#include "sdk/chipset/chipset_interface.h"

CNorthBridge::CNorthBridge(CPCIDevice* device) : device(device) {}

CSouthBridge::CSouthBridge(CPCIDevice* device) : device(device) {}

CChipsetInterface::CChipsetInterface(int flags)
    : CInterface(INTERFACE_CHIPSET), flags(flags), northBridges(new CTList<CNorthBridge>), memoryInfo(new CMemoryInfo) {}

CChipsetInterface::~CChipsetInterface() {
    northBridges->DeleteAll();
    delete northBridges;
    delete memoryInfo;
    delete southBridge;
}

// The bridge identification comes with the chipset detection; without it
// there is nothing to name, and the record stays all unknown.
int CChipsetInterface::Init() { return 1; }

int CChipsetInterface::Refresh() {
    if (!(flags & CHIPSET_FLAG_REFRESH)) return 1;
    return 1;
}

void CChipsetInterface::Close() {}
