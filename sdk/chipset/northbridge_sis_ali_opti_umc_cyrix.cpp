// SiS, ALi, OPTi, UMC and Cyrix host bridges, most of them 486 and
// Pentium-era parts. Their model tables and memory-controller readers are not
// built yet: such a bridge shows the vendor with its raw model id.
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/northbridge.h"

// 0 for an unlisted device id; none is listed yet.
int IdentifySiSNorthBridge(CChipsetInterface*, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "SiS");
    return 0;
}

// Both ALi vendor ids (0x1025 and 0x10B9) come here.
int IdentifyALiNorthBridge(CChipsetInterface*, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "ALI");
    return 1;
}

int IdentifyOPTiNorthBridge(CChipsetInterface*, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "Opti");
    return 1;
}

int IdentifyUMCNorthBridge(CChipsetInterface*, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "UMC");
    return 1;
}

int IdentifyCyrixNorthBridge(CChipsetInterface*, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "Cyrix");
    return 1;
}
