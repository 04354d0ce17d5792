// One node of the ACPI namespace as the driver reports it: the record its
// namespace walk hands out, which the ACPI interface and the firmware
// monitors keep.
#pragma once

#include <cstdint>

// Owned by the caller.
class CACPITreeNode {
public:
    CACPITreeNode() {}
    virtual ~CACPITreeNode() {}

    uint64_t handle = 0;
    // Parent, first child, next sibling, and the last child of this node's
    // child chain: a walk over the children stops after the child whose
    // handle equals links[3].
    uint64_t links[4] = {};
    uint32_t name = 0;  // packed name segment, first character in the low byte
};
