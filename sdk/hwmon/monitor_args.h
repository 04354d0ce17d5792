// What the factory hands a monitor chip class's constructor: the chip as it
// was identified and the access it was found through.
#pragma once

class CConfigMode;
class CIORequest;
class CRegisterSpace;

struct MonitorArgs {
    int vendorCode;
    int chipCode;
    CRegisterSpace* space;
    CIORequest* request;
    CConfigMode* configMode;
};
