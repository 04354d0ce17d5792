// Vendors whose information classes the library does not have yet: their
// processors are named by the vendor string alone. A vendor's room defines
// its creator and its line here goes.
#include "sdk/cpu/cpu_vendors.h"

CCPUInfos* NewCyrixCPUInfos() { return nullptr; }
CCPUInfos* NewVIACPUInfos() { return nullptr; }
CCPUInfos* NewTransmetaCPUInfos() { return nullptr; }
CCPUInfos* NewUMCCPUInfos() { return nullptr; }
CCPUInfos* NewNexGenCPUInfos(int) { return nullptr; }
CCPUInfos* NewRiseCPUInfos() { return nullptr; }
CCPUInfos* NewDMPCPUInfos() { return nullptr; }
CCPUInfos* NewIBMCPUInfos(int, int) { return nullptr; }
CCPUInfos* NewLegacyFamilyInfos(int, int) { return nullptr; }
