/*
 * Reaches AMD node registers in two ways. One finds or creates an extended-space object for a
 * node, keeping it and its enabling command with the root. The other goes through an index/data
 * register pair of the host bridge: the read and write entry points pass their data access as a
 * callable to one shared routine, which checks the bridge, sets the index and restores it.
 */
#include "sdk/bus/amd_node_access.h"

#include "sdk/bus/pci_commands.h"
#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/special_regspaces.h"
#include "sdk/core/codes.h"
#include "sdk/core/root.h"

AMD_K10_ECS_RegisterSpace* GetNodeExtendedSpace(int bus, int device) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CTList<CRegisterSpace> spaces;
    root->CollectRegisterSpaces(REGSPACE_AMD_K10_ECS, &spaces);
    AMD_K10_ECS_RegisterSpace* found = nullptr;
    CTListIterator<CRegisterSpace> it(&spaces);
    for (CRegisterSpace* s = it.First(); s; s = it.Next()) {
        // The cast is unchecked; it relies on the list having been collected for
        // REGSPACE_AMD_K10_ECS alone.
        auto* ecs = static_cast<AMD_K10_ECS_RegisterSpace*>(s);
        if (ecs->bus == bus && ecs->device == device) found = ecs;
    }
    spaces.RemoveAll();
    if (found) return found;

    CPCIInterface* pci = root->GetPCIInterface();
    CPCIDevice* misc = pci ? pci->FindDevice(bus, device, 3) : nullptr;
    if (!misc) return nullptr;
    auto* command = new AMD_K10_ECS_Status(misc);
    root->GetCommands()->Add(command);
    command->Save();
    command->Apply();
    auto* space = new AMD_K10_ECS_RegisterSpace(misc->GetBus(), misc->GetDevice(), command);
    // Once listed under the root, the space can be found by the next call for this node, which
    // then needs no second command.
    root->GetRegisterSpaces()->Add(space);
    return space;
}

uint32_t SmnBridgeAddress(const CPCIDevice* bridge) {
    // The masks keep each field inside its own bits: bus 0, device 0x18, function 3 gives
    // 0x8000C300.
    return 0x80000000u | static_cast<uint32_t>(bridge->GetBus() & 0xFF) << 16 |
           static_cast<uint32_t>(bridge->GetDevice() & 0x1F) << 11 | static_cast<uint32_t>(bridge->GetFunction() & 7) << 8;
}

namespace {

constexpr int kSmnIndexRegister = 0x60;
constexpr int kSmnDataRegister = 0x64;

template <int N>
bool Listed(const ZenRootComplexRow (&rows)[N], uint32_t id) {
    // Register 0 holds the device id in its high half and the vendor id in its low half, so the
    // row 0x1022, 0x1450 matches 0x14501022.
    for (const ZenRootComplexRow& r : rows)
        if (id == (static_cast<uint32_t>(r.device) << 16 | static_cast<uint32_t>(r.vendor))) return true;
    return false;
}

// The PCI interface when 0:0.0 is a Zen root complex, else null.
CPCIInterface* SmnHostBridge() {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    uint32_t id = 0xFFFFFFFF;
    if (!pci || !pci->ReadConfigDword(0, 0, 0, 0, &id)) return nullptr;
    return Listed(kAmdRootComplexes, id) || Listed(kHygonRootComplexes, id) ? pci : nullptr;
}

// Index, data access, index back. The saved index must read first: without
// it nothing is written, so the bridge is never left pointing elsewhere.
template <typename Access>
int ThroughIndex(uint32_t address, Access access) {
    CPCIInterface* pci = SmnHostBridge();
    uint32_t saved = 0;
    if (!pci || !pci->ReadConfigDword(0, 0, 0, kSmnIndexRegister, &saved)) return 0;
    int result = 0;
    // A failed index write skips the data access and leaves the result 0, but the saved index is
    // still written back below.
    if (pci->WriteConfigDword(0, 0, 0, kSmnIndexRegister, address)) result = access(pci);
    pci->WriteConfigDword(0, 0, 0, kSmnIndexRegister, saved);
    return result;
}

}  // namespace

int ReadSmnThroughHostBridge(uint32_t address, uint32_t* value) {
    return ThroughIndex(address, [value](CPCIInterface* pci) {
        return pci->ReadConfigDword(0, 0, 0, kSmnDataRegister, value);
    });
}

int WriteSmnThroughHostBridge(uint32_t address, uint32_t value) {
    return ThroughIndex(address, [value](CPCIInterface* pci) {
        return pci->WriteConfigDword(0, 0, 0, kSmnDataRegister, value);
    });
}
