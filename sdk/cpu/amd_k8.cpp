// The K8 plan: leaves, revision group, the FID/VID control, the stock
// clock, the node's HyperTransport link clock and its thermal sensor, the
// multiplier and the core clock. Register meanings follow AMD's public BIOS
// and kernel developer's guide of family 0Fh.
#include "sdk/cpu/amd_k8.h"

#include "sdk/bus/pci_device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/amd_legacy.h"
#include "sdk/cpu/amd_nodes.h"
#include "sdk/cpu/cpu_families.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid_amd.h"
#include "sdk/cpu/msr.h"

namespace {

constexpr int Bits(uint32_t word, int high, int low) { return RegisterField(word, high, low); }

constexpr int kHardwareConfiguration = static_cast<int>(0xC0010015u);  // bits 29:24: the start FID
constexpr int kCoreRevisionMsr = static_cast<int>(0xC001001Eu);

constexpr int kNodeFunction0 = 0x1100, kMiscellaneousControl = 0x1103;
constexpr int kLinkControl = 0x88;  // F0x88 bits 11:8: HyperTransport link frequency
// F3xE4, thermal trip status: bits 23:16 (23:14 from revision G on) the
// temperature of the core and sensor that bits 2 (core select) and 6
// (sensor select) choose. Bit 31 is write-sensitive on some revisions (it
// enables the software thermal trip in the diode-offset variants), so it is
// always written as 0.
constexpr int kThermalTrip = 0xE4;
constexpr uint32_t kCoreSelect = 1u << 2, kSensorSelect = 1u << 6, kThermalTripBit31 = 1u << 31;
constexpr float kThermalOffset = -49.0f;
// Socket AM2 parts of revision G read 21 degrees low through the same
// field.
constexpr float kAM2RevisionGCorrection = 21.0f;
constexpr int kSocketAM2 = 0x1000A;
constexpr int kRevisionG = 96, kRevisionF = 64;
constexpr int kBlackEditionMaxFid = 42;  // 25x: the multiplier is open
constexpr int kRatedBusClock = 200;

constexpr AmdNodeSearch kK8Nodes[] = {
    // vendor function 0       stride                        address map, DRAM, miscellaneous
    {  0x1022, kNodeFunction0, NodeStride::CoresPerPackage, {0x1101, 0x1102, kMiscellaneousControl}},
};

// The revision group by the model's bits 6:4.
struct RevisionGroupRow {
    int modelBits;  // combined model AND 0x70
    int group;
};
constexpr RevisionGroupRow kRevisionGroups[] = {
    // model bits group
    {  0x10,      16 },
    {  0x20,      32 },
    {  0x30,      32 },
    {  0x40,      64 },
    {  0x50,      64 },
    {  0x60,      96 },
    {  0x70,      96 },
};
// Models 0x00 to 0x0F: revisions B, C and CG by stepping (models with the
// low bits above 5 are all CG).
struct SteppingGroupRow {
    int stepping;
    int group;
};
constexpr SteppingGroupRow kFirstModelGroups[] = {
    // stepping group
    {  0,       1  },
    {  1,       1  },
    {  4,       1  },
    {  8,       8  },
    {  10,      10 },
};

int TemperatureField(int group, uint32_t v) { return group == kRevisionG ? Bits(v, 23, 14) : Bits(v, 23, 16); }

// Reads F3xE4 with the selects set: the register as found, the selects
// written into it (bit 31 cleared), and the register read again. Nothing is
// written when the first read fails.
bool ReadSelectedThermal(CPCIDevice* f3, uint32_t selects, uint32_t* v) {
    uint32_t found = 0;
    if (!f3->ReadConfigDword(kThermalTrip, &found)) return false;
    f3->WriteConfigDword(kThermalTrip, (found & ~(kThermalTripBit31 | kSensorSelect | kCoreSelect)) | selects);
    return f3->ReadConfigDword(kThermalTrip, v) != 0;
}

// Steps of Initialize.
void ReadLeaves(AMD_K8_Infos* k, CCPUThread* thread) {
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, 1);
    thread->apicId = Bits(r.ebx, 31, 24);
    thread->hyperThreading = Bits(r.edx, 28, 28);
    if (thread->hyperThreading) thread->logicalPerPackage = Bits(r.ebx, 23, 16);
    if (thread->maxExtendedLeaf >= 0x80000007u) {
        QueryIdentificationLeaf(&r, static_cast<int>(0x80000007u));
        k->fidControl = Bits(r.edx, 1, 1);
        k->vidControl = Bits(r.edx, 2, 2);
    }
    if (thread->maxExtendedLeaf >= 0x80000008u) {
        QueryIdentificationLeaf(&r, static_cast<int>(0x80000008u));
        thread->coresPerPackage = Bits(r.ecx, 7, 0) + 1;
        if (thread->logicalPerPackage > thread->coresPerPackage) thread->logicalPerPackage = thread->coresPerPackage;
    }
}

void CreateControl(AMD_K8_Infos* k) {
    if (!k->fidControl && !k->vidControl) return;
    delete k->fidvidControl;
    // From revision F on the VID fields are six bits wide.
    if (k->revisionGroup >= kRevisionF) k->fidvidControl = new K8_AM2_FIDVID_Control;
    else k->fidvidControl = new K8_FIDVID_Control;
    if (k->fidvidControl->ReadState() && k->fidvidControl->maxCode == kBlackEditionMaxFid) k->blackEdition = 1;
}

void ReadStockClock(AMD_K8_Infos* k, CCPUThread* thread) {
    thread->ratedBusClock = kRatedBusClock;
    if (!k->fidvidControl) return;
    const float top = k->fidvidControl->GetMaxMultiplier();
    const float bus = thread->GetExactRatedBusClock();
    if (top > 0 && bus > 0) thread->stockClock = static_cast<int>(bus * top);
}

void ReadLinkClock(CTList<CDevice>* nodes, CCPUThread* thread) {
    CTListIterator<CDevice> it(nodes);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* p = static_cast<CPCIDevice*>(d);
        uint32_t link = 0;
        if (p->GetDeviceID() != kNodeFunction0 || !p->ReadConfigDword(kLinkControl, &link)) continue;
        const int m = HyperTransportMultiplier(Bits(link, 11, 8));
        if (m > 0) thread->busMultiplier = m;
    }
}

// Revisions B and C have no usable diode; from CG on a sensor whose field
// reads is created once.
void CreateThermalSensor(AMD_K8_Infos* k, CTList<CDevice>* nodes, CCPUThread* thread) {
    if (k->revisionGroup <= 7) return;
    CTListIterator<CDevice> it(nodes);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* p = static_cast<CPCIDevice*>(d);
        uint32_t v = 0;
        if (p->GetDeviceID() != kMiscellaneousControl || !ReadSelectedThermal(p, 0, &v)) continue;
        if (!TemperatureField(k->revisionGroup, v) || thread->coreTemperatureSensor) continue;
        auto* sensor = new CTemperatureSensor(0);
        sensor->offset = kThermalOffset;
        ZARVOSDK::GetInstance()->AddSensor(sensor);
        thread->coreTemperatureSensor = sensor;
    }
}

CPCIDevice* FirstMiscellaneousControl(CTList<CDevice>* nodes) {
    if (!nodes) return nullptr;
    CTListIterator<CDevice> it(nodes);
    for (CDevice* d = it.First(); d; d = it.Next())
        if (static_cast<CPCIDevice*>(d)->GetDeviceID() == kMiscellaneousControl) return static_cast<CPCIDevice*>(d);
    return nullptr;
}

}  // namespace

CCPUInfos* NewAMDK8Infos() { return new AMD_K8_Infos; }

AMD_K8_Infos::AMD_K8_Infos() : CCPUInfos(LEVEL_FAMILY, CPU_CLASS_K8) {}
AMD_K8_Infos::~AMD_K8_Infos() {}

void AMD_K8_Infos::SetRevisionGroup(CCPUThread* thread) {
    if (thread->family != 15) return;
    const int bits = thread->model & 0x70;
    if (bits == 0) {
        if ((thread->model & 0xF) > 5) {
            revisionGroup = 10;
            return;
        }
        for (const SteppingGroupRow& row : kFirstModelGroups)
            if (row.stepping == thread->stepping) revisionGroup = row.group;
        return;
    }
    for (const RevisionGroupRow& row : kRevisionGroups)
        if (row.modelBits == bits) revisionGroup = row.group;
}

CTList<CDevice>* AMD_K8_Infos::GetNodeDevices(CCPUThread* thread) {
    return FindAmdNodeDevices(&deviceList, thread, kK8Nodes);
}

void AMD_K8_Infos::Initialize(CCPUThread* thread) {
    ReadLeaves(this, thread);
    SetRevisionGroup(thread);
    CreateControl(this);
    thread->GetMSR(kCoreRevisionMsr);
    ReadStockClock(this, thread);
    if (CTList<CDevice>* nodes = GetNodeDevices(thread)) {
        ReadLinkClock(nodes, thread);
        CreateThermalSensor(this, nodes, thread);
    }
    thread->GetMSR(kHardwareConfiguration);
}

float AMD_K8_Infos::GetMultiplier(CCPUThread* thread) {
    if (fidvidControl) return GetMultiplierFromControl();
    MSR_Register* hwcr = thread->GetMSR(kHardwareConfiguration);
    if (!hwcr) return -1.0f;
    K8_FIDVID_Control decoder;
    return decoder.GetMultiplier(Bits(hwcr->low, 29, 24));
}

float AMD_K8_Infos::UpdateTemperatures(CCPUThread* thread) {
    CPCIDevice* f3 = FirstMiscellaneousControl(deviceList);
    auto* sensor = static_cast<CTemperatureSensor*>(thread->coreTemperatureSensor);
    if (!f3 || !sensor) return -1.0f;
    // The register is the node's: each core selects itself before it reads.
    uint32_t v = 0;
    if (!ReadSelectedThermal(f3, (thread->coreId & 1) ? kCoreSelect : 0, &v)) return -1.0f;
    float value;
    if (revisionGroup == kRevisionG) {
        sensor->raw = Bits(v, 23, 14);
        value = static_cast<float>(sensor->raw >> 2) + static_cast<float>(sensor->raw & 3) * 0.25f + sensor->offset;
        if (thread->packageCode == kSocketAM2) value += kAM2RevisionGCorrection;
    } else {
        sensor->raw = Bits(v, 23, 16);
        value = static_cast<float>(sensor->raw) + sensor->offset;
    }
    sensor->SetValue(value, 1);
    return sensor->GetValue();
}

float AMD_K8_Infos::MeasureCoreClock(CCPUThread* thread) { return AMD_K7_Infos::MeasureEventClock(thread); }

void AMD_K8_Infos::Identify(CCPUThread* thread) {
    if (thread->family != 15) return;
    if (revisionGroup >= kRevisionF) IdentifyRevisionsFToG(thread);
    else IdentifyRevisionsBToE(thread);
}
