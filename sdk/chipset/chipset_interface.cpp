#include "sdk/chipset/chipset_interface.h"

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/processor.h"

namespace {

constexpr int kIntelVendorId = 0x8086;
// The processor class from which on an i440 board runs a newer processor
// than its chipset was made for: the NetBurst generation.
constexpr uint32_t kClassNetBurst = 0x1001000;

// The raw identity of a bridge, which is what the report shows for one that
// no vendor routine names.
template <class Bridge>
void FillRawTexts(Bridge* bridge) {
    if (!bridge->device || !bridge->device->GetCommonHeader()) return;
    const CPCICommonHeader* h = bridge->device->GetCommonHeader();
    FormatString(bridge->vendor, sizeof bridge->vendor, "ID%04X", h->vendorID);
    FormatString(bridge->model, sizeof bridge->model, "ID%04X", h->deviceID);
    FormatString(bridge->revision, sizeof bridge->revision, "%02X", h->revision);
}

const CPCICommonHeader* Header(const CPCIDevice* device) { return device ? device->GetCommonHeader() : nullptr; }

}  // namespace

// ---------------------------------------------------------------- bridges

CNorthBridge::CNorthBridge(CPCIDevice* device) : device(device) { FillRawTexts(this); }

int CNorthBridge::GetVendorID() const {
    const CPCICommonHeader* h = Header(device);
    return h ? h->vendorID : 0xFFFF;
}

int CNorthBridge::GetDeviceID() const {
    const CPCICommonHeader* h = Header(device);
    return h ? h->deviceID : 0xFFFF;
}

int CNorthBridge::GetRevisionID() const {
    const CPCICommonHeader* h = Header(device);
    return h ? h->revision : 0xFF;
}

uint32_t CNorthBridge::ReadConfig(int reg) const {
    uint32_t value = 0xFFFFFFFF;
    if (!device || !device->ReadConfigDword(reg, &value)) return 0xFFFFFFFF;
    return value;
}

int CNorthBridge::WriteConfig(int reg, uint32_t value) const { return device ? device->WriteConfigDword(reg, value) : 0; }

CSouthBridge::CSouthBridge(CPCIDevice* device) : device(device) { FillRawTexts(this); }

uint32_t CSouthBridge::ReadConfig(int reg) const {
    uint32_t value = 0xFFFFFFFF;
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!device || !pci ||
        !pci->ReadConfigDword(device->GetBus(), device->GetDevice(), device->GetFunction(), reg, &value))
        return 0xFFFFFFFF;
    return value;
}

// ---------------------------------------------------------------- DRAM clock

// First match wins. A core multiplier or divisor that is not positive gives
// no clock rather than a negative or infinite one.
float CMemoryInfo::ComputeDRAMClock(float busClock, float coreMultiplier) const {
    if (dramClockDirect) return dramClock;
    if (!(busClock > 0.0f)) return -1.0f;
    if (dramBusRatio > 0.0f) return busClock * dramBusRatio;
    if (dramBusOffset != -1.0f) return busClock + dramBusOffset;
    if (coreClockDivisor != -1) {
        if (coreClockDivisor <= 0 || !(coreMultiplier > 0.0f)) return -1.0f;
        return busClock * coreMultiplier / static_cast<float>(coreClockDivisor);
    }
    return -1.0f;
}

// ---------------------------------------------------------------- interface

CChipsetInterface::CChipsetInterface(int flags)
    : CInterface(INTERFACE_CHIPSET), flags(flags), northBridges(new CTList<CNorthBridge>), memoryInfo(new CMemoryInfo) {}

CChipsetInterface::~CChipsetInterface() {
    northBridges->DeleteAll();
    delete northBridges;
    delete externalCache;
    delete memoryInfo;
    delete southBridge;
}

void CChipsetInterface::SetExternalCache(CCacheDescriptor* cache) {
    if (cache == externalCache) return;
    delete externalCache;
    externalCache = cache;
}

float CChipsetInterface::GetBusClock(CCPUInterface* cpu) { return cpu ? cpu->GetBusClock(0) : -1.0f; }

float CChipsetInterface::GetCoreMultiplier(CCPUInterface* cpu) {
    CProcessor* p = cpu ? cpu->GetProcessor(0) : nullptr;
    return p ? p->GetCoreMultiplier(0) : -1.0f;
}

void CChipsetInterface::UpdateDRAMClock() {
    if (!memoryInfo) return;
    CCPUInterface* cpu = ZARVOSDK::GetInstance()->GetCPUInterface();
    memoryInfo->dramClock = memoryInfo->ComputeDRAMClock(GetBusClock(cpu), GetCoreMultiplier(cpu));
}

// The south bridge is named before any host bridge. All host bridges are
// identified into the one memory record, so a later bridge's reader
// overwrites what an earlier one decoded, field by field. The main bridge is
// the one at 0:0.0, else the first found; a system whose device 0:0.0 does
// not call itself a host bridge still gets that device as its main bridge.
int CChipsetInterface::Init() {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!pci) return 1;

    CTList<CDevice> found;
    pci->FindDevicesByClass(0x06, 0x01, &found);
    CTListIterator<CDevice> isa(&found);
    for (CDevice* d = isa.First(); d && !southBridge; d = isa.Next()) {
        if (!d->HasType(DEVICE_PCI)) continue;
        southBridge = new CSouthBridge(static_cast<CPCIDevice*>(d));
        IdentifySouthBridge(southBridge);
    }

    pci->FindDevicesByClass(0x06, 0x00, &found);
    CNorthBridge* first = nullptr;
    CTListIterator<CDevice> hosts(&found);
    for (CDevice* d = hosts.First(); d; d = hosts.Next()) {
        if (!d->HasType(DEVICE_PCI)) continue;
        auto* device = static_cast<CPCIDevice*>(d);
        auto* bridge = new CNorthBridge(device);
        IdentifyNorthBridge(bridge);
        if (!first) first = bridge;
        if (device->GetBus() == 0 && device->GetDevice() == 0 && device->GetFunction() == 0 && !mainNorthBridge)
            mainNorthBridge = bridge;
        northBridges->Add(bridge);
    }
    found.RemoveAll();
    if (!mainNorthBridge) mainNorthBridge = first;
    if (!first) {
        if (CPCIDevice* device = pci->FindDevice(0, 0, 0)) {
            auto* bridge = new CNorthBridge(device);
            IdentifyNorthBridge(bridge);
            mainNorthBridge = bridge;
            northBridges->Add(bridge);
        }
    }

    UpdateDRAMClock();
    return 1;
}

// The south bridge is not named again, no bridge is added or removed and
// the record is not reset: the readers overwrite what they decode.
int CChipsetInterface::Refresh() {
    if (!(flags & CHIPSET_FLAG_REFRESH)) return 1;
    CTListIterator<CNorthBridge> it(northBridges);
    for (CNorthBridge* b = it.First(); b; b = it.Next()) IdentifyNorthBridge(b);
    UpdateDRAMClock();
    return 1;
}

void CChipsetInterface::Close() {
    CTListIterator<CNorthBridge> it(northBridges);
    for (CNorthBridge* b = it.First(); b; b = it.Next()) CloseNorthBridge(b);
}

// A processor without an identification record answers class -1, which
// counts as no processor. Processors of other vendors carry a higher vendor
// byte and so pass as well.
int CChipsetInterface::IsI440HostWithNewerCPU(CCPUInterface* cpu) const {
    if (!cpu || !mainNorthBridge) return 0;
    if (mainNorthBridge->GetVendorID() != kIntelVendorId) return 0;
    switch (mainNorthBridge->GetDeviceID()) {
        case 0x7180:  // i440LX
        case 0x7190:  // i440BX
        case 0x7192:
        case 0x1237:  // i440FX
            break;
        default:
            return 0;
    }
    CProcessor* p = cpu->GetProcessor(0);
    if (!p) return 0;
    const int classCode = p->GetClassCode();
    if (classCode == -1) return 0;
    return (static_cast<uint32_t>(classCode) & 0xFFFFFF00u) >= kClassNetBurst ? 1 : 0;
}
