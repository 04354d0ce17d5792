#include "sdk/chipset/spd_interface.h"

#include "sdk/chipset/spd_profiles.h"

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

CSPDInterface::CSPDInterface() : modules(new CModuleInfo[kMaxModules]) {}

CSPDInterface::~CSPDInterface() {
    delete[] modules;
    delete moduleDevices;  // items only
}
