#include "sdk/display/display_interface.h"

CDisplayInterface::CDisplayInterface(int flags)
    : CInterface(INTERFACE_DISPLAY), adapters(new CTList<CDevice>), flags(flags) {}

CDisplayInterface::~CDisplayInterface() { delete adapters; }

int CDisplayInterface::Init() { return 1; }

CDevice* CDisplayInterface::GetAdapter(int n) const {
    if (n < 0) return nullptr;
    CTListIterator<CDevice> it(adapters);
    int i = 0;
    for (CDevice* d = it.First(); d; d = it.Next(), ++i)
        if (i == n) return d;
    return nullptr;
}
