// ATI and AMD host bridges. Their model tables and memory-controller readers
// are not built yet: such a bridge shows the vendor with its raw model id.
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/northbridge.h"

// 1 for a known ATI device id, 0 otherwise; no ATI device is known yet.
int IdentifyATINorthBridge(CChipsetInterface*, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "ATI");
    return 0;
}

int IdentifyAMDNorthBridge(CChipsetInterface*, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "AMD");
    return 1;
}
