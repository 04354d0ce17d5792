// VIA host bridges. The model table and the memory-controller readers are not
// built yet: a VIA bridge shows the vendor with its raw model id.
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/northbridge.h"

// 1 for a listed device id, 0 otherwise; none is listed yet.
int IdentifyVIANorthBridge(CChipsetInterface*, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "VIA");
    return 0;
}
