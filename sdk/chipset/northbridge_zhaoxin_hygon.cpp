// Zhaoxin and Hygon host bridges. Their models and DDR4 memory-controller
// readers are not built yet: such a bridge shows the vendor with its raw
// model id.
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/northbridge.h"

int IdentifyZhaoxinNorthBridge(CChipsetInterface*, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "Zhaoxin");
    return 1;
}

int IdentifyHygonNorthBridge(CChipsetInterface*, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "Chengdu Haiguang");
    return 1;
}
