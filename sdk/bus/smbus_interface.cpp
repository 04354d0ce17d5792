#include "sdk/bus/smbus_interface.h"

CSMBusInterface::CSMBusInterface(int boardHash, int boardSum) : CInterface(INTERFACE_SMBUS) {}
CSMBusInterface::~CSMBusInterface() {}
int CSMBusInterface::Init() { return 0; }
void CSMBusInterface::Close() {}
