// The SMBus interface. Until the SMBus controllers are built, its
// initialisation fails cleanly (0), so the factory deletes it and the
// memory-module scan is skipped.
#pragma once

#include "sdk/core/interface.h"

class CSMBusInterface : public CInterface {
public:
    // The board keys are accepted and not used.
    CSMBusInterface(int boardHash, int boardSum);
    ~CSMBusInterface() override;
    int Init() override;  // 0: no SMBus controllers yet
    void Close() override;
};
