#include "sdk/chipset/spd_interface.h"

#include "sdk/chipset/spd_profiles.h"
#include "sdk/core/device.h"

CModuleInfo::~CModuleInfo() {
    delete[] spdData;
    if (eppProfiles) eppProfiles->DeleteAll();
    delete eppProfiles;
    if (xmpProfiles) xmpProfiles->DeleteAll();
    delete xmpProfiles;
    if (ampProfiles) ampProfiles->DeleteAll();
    delete ampProfiles;
    casTable->DeleteAll();
    delete casTable;
}

// Defined here, with the module record it reads, so that the device model
// needs no area.
const char* CMemoryModule::GetData() { return spdRecord ? spdRecord->typeText : nullptr; }

CSPDInterface::CSPDInterface() : modules(new CModuleInfo[kMaxModules]) {}

CSPDInterface::~CSPDInterface() {
    delete[] modules;
    delete moduleDevices;  // items only
}
