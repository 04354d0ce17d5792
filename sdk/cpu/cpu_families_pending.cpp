// Generations whose family classes the library does not have yet: their
// processors keep what the vendor object found. A family's room defines its
// creator and its line here goes.
#include "sdk/cpu/cpu_families.h"

CCPUInfos* NewIntelP4Infos() { return nullptr; }
CCPUInfos* NewIntelP5Infos() { return nullptr; }
CCPUInfos* NewIntelP6Infos() { return nullptr; }
CCPUInfos* NewIntelNetburstInfos() { return nullptr; }
CCPUInfos* NewAMDAM486Infos() { return nullptr; }
CCPUInfos* NewAMDK5Infos() { return nullptr; }
CCPUInfos* NewAMDK6Infos() { return nullptr; }
CCPUInfos* NewAMDK7Infos() { return nullptr; }
CCPUInfos* NewAMDK8Infos() { return nullptr; }
