#include "sdk/chipset/spd_interface.h"

CSPDInterface::CSPDInterface() : modules(new CModuleInfo[kMaxModules]) {}

CSPDInterface::~CSPDInterface() {
    delete[] modules;
    delete moduleDevices;  // items only
}

// The probe of the module slots comes with the SMBus controllers; without
// them no module is found.
int CSPDInterface::Scan(void (*progress)(int)) {
    moduleCount = 0;
    return 0;
}

void CSPDInterface::DecodeAll(void (*progress)(int)) {
    for (int i = 0; i < moduleCount; ++i)
        if (progress) progress(-1);
}
