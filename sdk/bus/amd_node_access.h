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

// The root complexes (host bridges) of the Zen generation, in the order they
// are searched: the first id that the bus has names every root complex.
struct ZenRootComplexRow {
    int vendor;
    int device;
};

constexpr ZenRootComplexRow kAmdRootComplexes[] = {
    // vendor  device
    {  0x1022, 0x1450 },  // Zeppelin, Raven Ridge
    {  0x1022, 0x1480 },  // Starship, Matisse, Vermeer
    {  0x1022, 0x15D0 },  // Raven Ridge, Picasso APUs
    {  0x1022, 0x1630 },  // Renoir, Cezanne APUs
};
constexpr ZenRootComplexRow kHygonRootComplexes[] = {
    // vendor  device
    {  0x1D94, 0x1450 },  // Dhyana
};

// One SMN register through the index/data pair at 0x60/0x64 of the host
// bridge 0:0.0, with the index register given back as it was found, whatever
// the data access gave. Only an AMD or Hygon root complex at 0:0.0 is used:
// on other host bridges 0x60 is a register of its own (commonly the
// enhanced-configuration base), which the index write would move. Nonzero
// on success; 0 without a PCI interface or such a root complex.
int ReadSmnThroughHostBridge(uint32_t address, uint32_t* value);
int WriteSmnThroughHostBridge(uint32_t address, uint32_t value);
