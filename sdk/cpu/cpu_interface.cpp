#include "sdk/cpu/cpu_interface.h"

CCPUInterface::CCPUInterface(int flags) : CInterface(INTERFACE_CPU), flags(flags) {}
CCPUInterface::~CCPUInterface() {}
int CCPUInterface::Init() { return 0; }
void CCPUInterface::Close() {}
