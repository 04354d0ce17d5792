// The ACPI interface: the firmware's ACPI tables and namespace. Until the
// table reader is built it initialises with nothing read.
#pragma once

#include <cstdint>

#include "sdk/core/interface.h"

class CACPIInterface : public CInterface {
public:
    CACPIInterface(int boardHash, int boardSum, int flags);
    ~CACPIInterface() override;
    int Init() override;  // 1 in every case
    void Close() override;

    int boardHash;
    int boardSum;
    int flags;  // ACPI_FLAG_*
};

// One node of the ACPI namespace as the driver reports it: a pair of handle
// dwords, then the node's data dwords. Owned by the caller.
class CACPITreeNode {
public:
    CACPITreeNode() {}
    virtual ~CACPITreeNode() {}

    uint32_t handle[2] = {0, 0};
    uint32_t data[64] = {};
    int dataCount = 0;  // dwords of `data` filled
};
