#include "sdk/chipset/spd_interface.h"

CSPDInterface::CSPDInterface() : modules(new CModuleInfo[kMaxModules]) {}

CSPDInterface::~CSPDInterface() {
    delete[] modules;
    delete moduleDevices;  // items only
}

// The probe of the module slots comes with the SMBus controllers; without
// them no module is found.
int CSPDInterface::Scan(ProgressCallback) {
    moduleCount = 0;
    return 0;
}

void CSPDInterface::DecodeAll(ProgressCallback progress) {
    for (int i = 0; i < moduleCount; ++i)
        if (progress) progress(-1);
}
