#include "sdk/cpu/cpu_interface.h"

#include "sdk/core/device.h"
#include "sdk/cpu/processor.h"

std::atomic<int> CCPUInterface::stopFlag{0};

CCPUInterface::CCPUInterface(int flags)
    : CInterface(INTERFACE_CPU), flags(flags), processorList(new CTList<CDevice>) {
    stopFlag = 0;
}

CCPUInterface::~CCPUInterface() { delete processorList; }

int CCPUInterface::Init() { return 0; }

void CCPUInterface::Close() { stopFlag = 1; }

CProcessor* CCPUInterface::GetProcessor(int index) {
    CTListIterator<CDevice> it(processorList);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* p = dynamic_cast<CProcessor*>(d);
        if (p && p->processorIndex == index) return p;
    }
    return nullptr;
}

float CCPUInterface::GetBusClock(int which) const {
    if (which == 0) return measuredBusClock;
    if (which == 1) return busClock;
    return -1.0f;
}

void CCPUInterface::UpdateProcessors() {
    CTListIterator<CDevice> it(processorList);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* p = dynamic_cast<CProcessor*>(d);
        if (!p) continue;
        p->measuredBusClock = measuredBusClock;
        p->busClock = busClock;
        p->Update(flags);
    }
}
