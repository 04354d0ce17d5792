// Access to the registers of an AMD processor node that the plain
// configuration space does not reach: the extended configuration space
// (registers 0x100-0xFFF and the other functions of the node) and the
// system management network behind a host bridge. Memory-controller
// readers and processor family code share them.
#pragma once

#include <cstdint>

class AMD_K10_ECS_RegisterSpace;
class CPCIDevice;

// The extended space of the node whose function-3 device sits at (bus,
// device): the last one in the root's register-space list for that node, or
// a new one when the node has a function 3. A new space comes with its
// AMD_K10_ECS_Status command, saved and applied at once and kept in the
// root's command list, so that the root's Close puts the enable bit back.
// Null without a root, a PCI interface or a function-3 device.
AMD_K10_ECS_RegisterSpace* GetNodeExtendedSpace(int bus, int device);

// The configuration address of a host bridge that names it to the driver's
// SMN read: 0x80000000 | bus << 16 | device << 11 | function << 8.
uint32_t SmnBridgeAddress(const CPCIDevice* bridge);
