// Vendors whose information classes the library does not have yet: their
// processors are named by the vendor string alone. A vendor's room defines
// its creator and its line here goes.
#include "sdk/cpu/cpu_vendors.h"

CCPUInfos* NewIntelIA64CPUInfos() { return nullptr; }
