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
    root->GetRegisterSpaces()->Add(space);
    return space;
}

uint32_t SmnBridgeAddress(const CPCIDevice* bridge) {
    return 0x80000000u | static_cast<uint32_t>(bridge->GetBus() & 0xFF) << 16 |
           static_cast<uint32_t>(bridge->GetDevice() & 0x1F) << 11 | static_cast<uint32_t>(bridge->GetFunction() & 7) << 8;
}
