// ASPEED server graphics from their PCI ids: kind and, for the AST1000 and
// AST2000 family, the name. The chips' registers are not read.
#pragma once

#include "sdk/display/display_api.h"

class ASpeed_DirectIO_DisplayAPI : public CDisplayAPI {
public:
    ASpeed_DirectIO_DisplayAPI();
    // Takes every ASPEED adapter; 1 when any was taken.
    int Init() override;
};
