// NVIDIA and Transmeta host bridges. Their model tables and memory-controller
// readers are not built yet: such a bridge shows the vendor with its raw
// model id.
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/northbridge.h"

int IdentifyNVIDIANorthBridge(CChipsetInterface*, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "NVIDIA");
    return 1;
}

int IdentifyTransmetaNorthBridge(CChipsetInterface*, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "Transmeta");
    return 1;
}
