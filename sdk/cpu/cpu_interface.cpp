#include "sdk/cpu/cpu_interface.h"

std::atomic<int> CCPUInterface::stopFlag{0};

CCPUInterface::CCPUInterface(int flags) : CInterface(INTERFACE_CPU), flags(flags) { stopFlag = 0; }
CCPUInterface::~CCPUInterface() {}
int CCPUInterface::Init() { return 0; }
void CCPUInterface::Close() { stopFlag = 1; }
