// The plan of the AMD family objects 10h to 16h: identification leaves, the
// P-state control, the node's north bridge (HyperTransport clock, boost
// states, cores, TDP), the stock clock, temperatures, power and the core
// clock. Register meanings follow AMD's public BIOS and kernel developer's
// guides of these families.
#include "sdk/cpu/amd_k10.h"

#include <cstdio>
#include <cstring>

#include "sdk/bus/amd_node_access.h"
#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/special_regspaces.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/amd_legacy.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_families.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid.h"
#include "sdk/cpu/fidvid_amd.h"
#include "sdk/cpu/msr.h"
#include "sdk/driver/kmdriver.h"

namespace {

constexpr int Bits(uint32_t word, int high, int low) { return RegisterField(word, high, low); }

// ------------------------------------------------------------- registers
constexpr int kPStateLimit = 0xC0010061, kPStateControl = 0xC0010062, kPStateStatus = 0xC0010063;
// The definitions are consecutive registers: Initialize asks for five of them, 0xC0010064 to
// 0xC0010068.
constexpr int kPStateDefinition0 = 0xC0010064;
constexpr int kHardwareConfiguration = 0xC0010015, kNorthBridgeConfiguration = 0xC001001F;
constexpr int kCofVidStatus = 0xC0010071;
constexpr int kEventSelect0 = 0xC0010000, kEventCounter0 = 0xC0010004;
constexpr uint32_t kCpuClocksNotHalted = 0x420076;  // event 0x76, user and kernel mode, enabled
constexpr int kAperf = 0xE8, kMperf = 0xE7, kTimeStampCounter = 0x10;

constexpr int kLinkControl = 0x88;             // F0x88 bits 11:8: HyperTransport link frequency
constexpr int kThermalControl = 0xA4;          // F3xA4 bits 31:21: current temperature, 1/8 degree
constexpr int kClockPowerControl = 0xD8;       // F3xD8 bits 14:8: the TDP's VID (K10, K12)
constexpr int kCapabilities = 0xE8;            // F3xE8: cores per processor (K10)
constexpr int kBoostControl = 0x15C;           // F4x15C bits 4:2 boost states, bit 7 APM enabled
constexpr int kBoostStates = 0x1E0;            // F4x1E0-F4x1F0: boost state definitions (K10)
constexpr int kTdpRunningAverage = 0x1C0;      // F4x1C0 bits 9:0 (K15 group 0)
constexpr int kTdpLimit = 0x1B8;               // F4x1B8: bits 15:0 base TDP, 31:16 TDP limit
constexpr int kComputeUnitStatus = 0x80;       // F5x80: bit 16 + n set when unit n is enabled alone
constexpr int kTdpScale = 0xE8;                // F5xE8: bits 9:0 integer, 15:10 fraction of the scale
constexpr int kSviTelemetryControl = 0x12C;    // F5x12C bit 6
constexpr int kSviCoreTelemetry = 0x158, kSviUncoreTelemetry = 0x15C;
constexpr int kSviTelemetryEnable = 0x188;     // F5x188 bit 6
constexpr int kTemperatureSelect = 0x1E8, kTemperatureData = 0x1EC;  // F3x1E8 selects what F3x1EC shows

constexpr int kHostIndex = 0xB8, kHostData = 0xBC;
constexpr uint32_t kK15SmuStatus = 0x1F428, kK15CurrentLimits = 0x1F840;
constexpr uint32_t kK16SmuStatus = 0x3F9D8, kK16CurrentLimits = 0x3F994;
constexpr uint32_t kK15SmuTemperature = 0xD8200CA4;  // groups 0x60, 0x70: F3xA4 on the SMU's bus
// Tested in the SMU status word of K15 group 0x10 and of K16. It decides the argument of their
// FIDVID controls and whether UpdatePower goes on to the SVI telemetry.
constexpr uint32_t kSviEnabled = 1u << 29;

// Package sensor slots and roles.
constexpr int kPackageTemperatureSlot = 1, kCoresTemperatureSlot = 2, kPackagePowerSlot = 5;
constexpr int kRoleProcessorPackage = 6, kRoleProcessorVID = 14, kRolePackagePower = 1;

template <int N>
bool Listed(const int (&ids)[N], int id) {
    // The id lists in the plan rules are padded with zeros, so the first zero ends the search. A
    // full list without a zero is scanned to its end.
    for (int x : ids) {
        if (!x) break;
        if (x == id) return true;
    }
    return false;
}

// ------------------------------------------------------------- class tables
constexpr int kFr4 = 0x1000C, kAM2p = 0x10022, kAM3 = 0x10024, kS1 = 0x1000B, kG34 = 0x10023, kASB2 = 0x10031;
constexpr int kC32 = 0x10030, kAM3p = 0x10036, kFP2 = 0x10043, kFM2 = 0x10042, kFP3 = 0x1004C, kFM2p = 0x1004B;
constexpr int kFP4 = 0x10051, kAM4 = 0x10056, kFT4 = 0x10057, kFT1 = 0x10034, kFT3 = 0x10045, kAM1 = 0x10046;

// ReadLeaves takes the first row that fits, so narrow rows must stand before wide ones. Family
// 0x10, type 1 shows it: model 2 stops at the second row with kAM2p, while model 4 falls through
// to the 0x00-0xFF row and gets kAM3.
constexpr K10PackageRow kPackages[] = {
    // family models        type package
    {  0x10,  0x00, 0x00,   1,   kAM2p },
    {  0x10,  0x02, 0x02,   1,   kAM2p },
    {  0x10,  0x00, 0xFF,   0,   kFr4 },
    {  0x10,  0x00, 0xFF,   1,   kAM3 },
    {  0x10,  0x00, 0xFF,   2,   kS1 },
    {  0x10,  0x00, 0xFF,   3,   kG34 },
    {  0x10,  0x00, 0xFF,   4,   kASB2 },
    {  0x10,  0x00, 0xFF,   5,   kC32 },
    {  0x11,  0x00, 0xFF,   0,   kFr4 },
    {  0x11,  0x00, 0xFF,   1,   kAM3 },
    {  0x11,  0x00, 0xFF,   2,   kS1 },
    {  0x14,  0x00, 0xFF,   0,   kFT1 },
    {  0x15,  0x00, 0x0F,   1,   kAM3p },
    {  0x15,  0x20, 0x2F,   1,   kAM3p },
    {  0x15,  0x00, 0x0F,   3,   kG34 },
    {  0x15,  0x20, 0x2F,   3,   kG34 },
    {  0x15,  0x00, 0x0F,   5,   kC32 },
    {  0x15,  0x20, 0x2F,   5,   kC32 },
    {  0x15,  0x10, 0x1F,   0,   kFP2 },
    {  0x15,  0x10, 0x1F,   1,   kFP2 },
    {  0x15,  0x10, 0x1F,   2,   kFM2 },
    {  0x15,  0x30, 0x3F,   0,   kFP3 },
    {  0x15,  0x30, 0x3F,   1,   kFM2p },
    {  0x15,  0x60, 0x7F,   0,   kFP4 },
    {  0x15,  0x60, 0x7F,   2,   kAM4 },
    {  0x15,  0x60, 0x7F,   3,   kFM2p },
    {  0x15,  0x60, 0x7F,   4,   kFT4 },
    {  0x16,  0x00, 0x0F,   0,   kFT3 },
    {  0x16,  0x30, 0x3F,   0,   kFT3 },
    {  0x16,  0x00, 0x0F,   1,   kAM1 },
    {  0x16,  0x30, 0x3F,   1,   kAM1 },
    {  0x16,  0x00, 0x0F,   3,   kFP4 },
    {  0x16,  0x30, 0x3F,   3,   kFP4 },
};
constexpr int kPackageCount = static_cast<int>(sizeof kPackages / sizeof *kPackages);

constexpr AmdNodeSearch kK10Nodes[] = {
    // vendor function 0  stride                        functions 1 to 4
    {  0x1022, 0x1200,    NodeStride::CoreIdSpan,      {0x1201, 0x1202, 0x1203, 0x1204}},
    {  0x1022, 0x1300,    NodeStride::CoresPerPackage, {0x1301, 0x1302, 0x1303, 0x1304}},
};
constexpr AmdNodeSearch kK12Nodes[] = {
    // vendor function 0  stride                        functions 1 to 4
    {  0x1022, 0x1700,    NodeStride::CoresPerPackage, {0x1701, 0x1702, 0x1703, 0x1704}},
};
constexpr AmdNodeSearch kK14Nodes[] = {
    // vendor function 0  stride                      functions 1 to 4, 6, 7 and the root complex's
    {  0x1022, 0x1700,    NodeStride::FirstNodeOnly, {0x1701, 0x1702, 0x1703, 0x1704, 0x1716, 0x1718, 0x1719}},
};
constexpr AmdNodeSearch kK15Nodes[] = {
    // vendor function 0  stride                        functions 1 to 5
    {  0x1022, 0x1600,    NodeStride::CoresPerPackage, {0x1601, 0x1602, 0x1603, 0x1604, 0x1605}},  // Orochi
    {  0x1022, 0x1400,    NodeStride::CoresPerPackage, {0x1401, 0x1402, 0x1403, 0x1404, 0x1405}},  // Trinity
    {  0x1022, 0x141A,    NodeStride::CoresPerPackage, {0x141B, 0x141C, 0x141D, 0x141E, 0x141F}},  // Kaveri
    {  0x1022, 0x1570,    NodeStride::CoresPerPackage, {0x1571, 0x1572, 0x1573, 0x1574, 0x1575}},  // Carrizo
};
constexpr AmdNodeSearch kK16Nodes[] = {
    // vendor function 0  stride                        functions 1 to 5
    {  0x1022, 0x1530,    NodeStride::CoresPerPackage, {0x1531, 0x1532, 0x1533, 0x1534, 0x1535}},  // Kabini
    {  0x1022, 0x1580,    NodeStride::CoresPerPackage, {0x1581, 0x1582, 0x1583, 0x1584, 0x1585}},  // Mullins
};

template <int N>
constexpr int Count(const AmdNodeSearch (&)[N]) { return N; }

// After the node search come the function 0 ids whose F0x88 gives the HyperTransport clock, then
// the function 3 ids that mark the north bridge. An empty first list, as for K12, K14 and K16,
// makes Initialize leave busMultiplier alone.
const K10PlanRules kK10Rules = {kK10Nodes, Count(kK10Nodes), {0x1200, 0x1300}, {0x1203, 0x1303},
                                kPackages, kPackageCount, false, false, 200};
const K10PlanRules kK12Rules = {kK12Nodes, Count(kK12Nodes), {}, {0x1703}, kPackages, kPackageCount, false, true, 100};
const K10PlanRules kK14Rules = {kK14Nodes, Count(kK14Nodes), {}, {0x1703}, kPackages, kPackageCount, false, true, 100};
const K10PlanRules kK15Rules = {kK15Nodes, Count(kK15Nodes), {0x1600},
                                {0x1403, 0x141D, 0x1573, 0x15B3, 0x1603},
                                kPackages, kPackageCount, true, true, 200};
const K10PlanRules kK16Rules = {kK16Nodes, Count(kK16Nodes), {}, {0x1533, 0x1583}, kPackages, kPackageCount, true, true,
                                100};

// CoreTemperature passes the lengths of this list and the next as plain numbers, 2 and 1, so
// adding an id here means changing the count there as well.
constexpr int kK10Temperature[] = {0x1203, 0x1303};
constexpr int kK12Temperature[] = {0x1703};
// Groups 0x60 and 0x70 have no ids here because UpdateTemperatures reads them through the SMU
// index instead of a node device.
constexpr int kK15Temperature[] = {0x1603, 0x1403, 0x141D};
constexpr int kK16Temperature[] = {0x1533, 0x1583};

// The AMD host bridge at 0:0.0, whose 0xB8/0xBC pair reaches the SMU.
CPCIInterface* AmdHostBridge() {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    uint32_t id = 0xFFFFFFFF;
    // The low half of the first dword is the vendor id. ReadIndexedNB writes register 0xB8 of this
    // bridge, so a bridge of another vendor must be turned away before that.
    if (!pci || !pci->ReadConfigDword(0, 0, 0, 0, &id) || (id & 0xFFFF) != 0x1022) return nullptr;
    return pci;
}

}  // namespace

CCPUInfos* NewAMDK10Infos() { return new AMD_K10_Infos; }
CCPUInfos* NewAMDK12Infos() { return new AMD_K12_Infos; }
CCPUInfos* NewAMDK14Infos() { return new AMD_K14_Infos; }
CCPUInfos* NewAMDK15Infos() { return new AMD_K15_Infos; }
CCPUInfos* NewAMDK16Infos() { return new AMD_K16_Infos; }

bool IsK15ApuGroup(int model) {
    // The low digit of the model is masked off, so models 0x10 to 0x1F form one group: 0x13 gives
    // 0x10 and counts, 0x02 gives 0x00 and does not.
    const int group = model & 0xF0;
    return group == 0x10 || group == 0x30 || group == 0x60 || group == 0x70;
}

// ------------------------------------------------------------- the plan

CK10Infos::CK10Infos(CPU_CLASS code, const K10PlanRules& rules) : CCPUInfos(LEVEL_FAMILY, code), rules_(rules) {}
CK10Infos::~CK10Infos() {}

CTList<CDevice>* CK10Infos::GetNodeDevices(CCPUThread* thread) {
    // coreIdSpan goes into the search, which is why Initialize reads leaf 0x80000008 before it
    // first asks for the nodes.
    return FindAmdNodeDevices(&deviceList, thread, rules_.nodes, rules_.nodeCount, coreIdSpan);
}

int CK10Infos::ReadNB(int function, int reg, uint32_t* value) {
    // Without a north bridge this returns 0 like a failed read, so callers need no test of their
    // own and must not use *value after a 0.
    return northBridge ? northBridge->ReadConfigDword(function, reg, value) : 0;
}

int CK10Infos::WriteNB(int function, int reg, uint32_t value) {
    return northBridge ? northBridge->WriteConfigDword(function, reg, value) : 0;
}

int CK10Infos::ReadIndexedNB(uint32_t index, uint32_t* value) {
    // Writes the index to 0xB8, reads the answer from 0xBC and then puts the old index back, also
    // when the access in between failed. *value is touched on success alone. It goes through the
    // host bridge and not through northBridge, so CreateControl can use it before Initialize has
    // found the nodes.
    CPCIInterface* pci = AmdHostBridge();
    uint32_t saved = 0;
    if (!pci || !pci->ReadConfigDword(0, 0, 0, kHostIndex, &saved)) return 0;
    int result = 0;
    uint32_t read = 0;
    if (pci->WriteConfigDword(0, 0, 0, kHostIndex, index)) result = pci->ReadConfigDword(0, 0, 0, kHostData, &read);
    pci->WriteConfigDword(0, 0, 0, kHostIndex, saved);
    if (result) *value = read;
    return result;
}

void CK10Infos::ReadLeaves(CCPUThread* thread) {
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, 1);
    thread->apicId = Bits(r.ebx, 31, 24);
    thread->hyperThreading = Bits(r.edx, 28, 28);
    // The logical processor count in EBX is meaningful only with the flag of EDX bit 28 set;
    // otherwise logicalPerPackage keeps its value.
    if (thread->hyperThreading) thread->logicalPerPackage = Bits(r.ebx, 23, 16);

    if (thread->maxExtendedLeaf > 0x80000000u) {
        QueryIdentificationLeaf(&r, static_cast<int>(0x80000001u));
        // This four-bit code is compared with the type column of the package table. The same code
        // means different sockets in different families, so the table needs family and model too.
        packageType = Bits(r.ebx, 31, 28);
        brandNumber = Bits(r.ebx, 10, 4);
        brandString1 = Bits(r.ebx, 14, 11);
        brandString2 = Bits(r.ebx, 3, 0);
        brandPage = Bits(r.ebx, 15, 15);
        thread->brandId = Bits(r.ebx, 13, 9);
        // Two ways to spot a sample: the text "Eng Sample" in the brand string, or a brand number
        // of zero. The rules choose one. The first needs the brand string that the vendor object
        // stored earlier.
        if (rules_.sampleByBrand ? std::strstr(thread->brandString, "Eng Sample") != nullptr : brandNumber == 0)
            thread->engineeringSample = 1;
        // When no row fits, packageCode is left as it was.
        for (int i = 0; i < rules_.packageCount; ++i) {
            const K10PackageRow& p = rules_.packages[i];
            if (p.family == thread->family && thread->model >= p.firstModel && thread->model <= p.lastModel &&
                p.packageType == packageType) {
                thread->packageCode = p.packageCode;
                break;
            }
        }
    }
}

// The order of the steps matters. The FIDVID control and the core count come first, then the
// extended configuration space, then the nodes that yield northBridge. Boost states are read
// through northBridge, the stock clock needs the boost count and the control, and the TDP needs
// all of these. The first sensor readings come last. A new step belongs after whatever it reads.
void CK10Infos::Initialize(CCPUThread* thread) {
    ReadLeaves(thread);

    IdentificationRegisters r;
    if (thread->maxExtendedLeaf >= 0x80000007u) {
        QueryIdentificationLeaf(&r, static_cast<int>(0x80000007u));
        // Without hardware P-states fidvidControl is not created here; the methods that need it
        // test for null and give -1 or return early.
        if (Bits(r.edx, 7, 7)) {  // hardware P-states
            for (int msr : {kPStateLimit, kPStateControl, kPStateStatus}) thread->GetMSR(msr);
            for (int i = 0; i < 5; ++i) thread->GetMSR(kPStateDefinition0 + i);
            // Drops the control of an earlier run, so that calling Initialize again does not leak
            // it. Deleting null does nothing.
            delete fidvidControl;
            fidvidControl = CreateControl(thread);
            fidvidControl->ReadState();
        }
    }

    if (thread->maxExtendedLeaf >= 0x80000008u) {
        QueryIdentificationLeaf(&r, static_cast<int>(0x80000008u));
        // The field holds the number of cores less one: 5 means six cores.
        nc = Bits(r.ecx, 7, 0);
        // The field is a number of APIC id bits, so 3 gives a span of 8 ids per package. Zero
        // means the processor does not state it, and coreIdSpan keeps its earlier value.
        if (Bits(r.ecx, 15, 12)) coreIdSpan = 1 << Bits(r.ecx, 15, 12);
        thread->coresPerPackage = nc + 1;
        // Until F3xE8 says otherwise, the cores of the package are NC + 1.
        cores = nc + 1;
        // The level-3 cache is taken as shared by all cores of the package.
        if (CCacheDescriptor* l3 = thread->FindCache(3, 3)) l3->sharingCount = nc + 1;
    }

    // Has to come before the node registers are used: offsets from 0x100 up, such as F4x15C, lie
    // outside the 256 bytes of ordinary PCI configuration space.
    AttachAmdExpressConfigSpace(thread);

    if (CTList<CDevice>* nodes = GetNodeDevices(thread)) {
        CTListIterator<CDevice> it(nodes);
        for (CDevice* d = it.First(); d; d = it.Next()) {
            // The cast is unchecked, so the node list must hold nothing but PCI devices.
            auto* p = static_cast<CPCIDevice*>(d);
            uint32_t link = 0;
            // A frequency code that has no multiplier is ignored, and the multiplier found before
            // it stays.
            if (Listed(rules_.busFunctions, p->GetDeviceID()) && p->ReadConfigDword(kLinkControl, &link) &&
                HyperTransportMultiplier(Bits(link, 11, 8)) > 0)
                thread->busMultiplier = HyperTransportMultiplier(Bits(link, 11, 8));
            // The function 3 id merely identifies the node. The space is looked up by bus and
            // device, so ReadNB can then reach every function of that node. If several devices
            // match, the last one with a space is kept.
            if (Listed(rules_.nbFunctions, p->GetDeviceID()))
                if (AMD_K10_ECS_RegisterSpace* space = GetNodeExtendedSpace(p->GetBus(), p->GetDevice()))
                    northBridge = space;
        }
    }

    ReadBoostStates(thread);
    ReadStockClock(thread);
    thread->GetMSR(kHardwareConfiguration);
    thread->GetMSR(kNorthBridgeConfiguration);
    ReadTdp(thread);
    // The first readings need the control and northBridge, so they cannot move further up.
    if (PrimesSensors()) {
        UpdateTemperatures(thread);
        UpdatePower(thread);
    }
}

void CK10Infos::ReadBoostStates(CCPUThread*) {
    uint32_t v = 0;
    // If the register cannot be read, the count stays as it is. The K10 and K16 overrides look for
    // -1 afterwards to fall back on the boost flag.
    if (ReadNB(4, kBoostControl, &v)) boostStateCount = Bits(v, 4, 2);
}

float CK10Infos::PStateMultiplier(CCPUThread* thread, int index) {
    int code = -1, vid = -1, extra = -1;
    // Gives -1 for a missing control, a negative index, an unreadable state or a ratio code
    // without a positive multiplier, so callers need to test for a positive result and nothing
    // else.
    if (!fidvidControl || index < 0 || !fidvidControl->GetPState(index, &code, &vid, &extra)) return -1.0f;
    const float m = fidvidControl->GetMultiplier(code);
    return m > 0 ? m * MultiplierScale(thread) : -1.0f;
}

void CK10Infos::ReadStockClock(CCPUThread* thread) {
    const int bus = BusClock(thread);
    // Stored before the control is looked at, so the rated bus clock is known even on a processor
    // without P-state control.
    thread->ratedBusClock = bus;
    if (!fidvidControl) return;
    // Written as a negated comparison so that the -1 marker, zero and NaN all count as not yet
    // known. A value set earlier is kept.
    if (!(topMultiplier > 0)) {
        // State 0 is the fastest, boost included, so its ratio is the highest turbo ratio.
        const float top = PStateMultiplier(thread, 0);
        if (top > 0) {
            topMultiplier = top;
            thread->maxTurboRatio = top;
        }
    }
    // The first state after the boost states is the nominal one.
    auto nominal = [&](int index) {
        // Leaves everything alone when the state has no ratio, so that the fallback to state 0
        // further down still gets its turn.
        const float m = PStateMultiplier(thread, index);
        if (!(m > 0)) return;
        nominalMultiplier = m;
        // For the 1055T with one boost state this is state 1: a ratio of 14 on a 200 MHz bus gives
        // 2800 MHz. State 0 with 16.5 would give the boost clock of 3300. A stock clock found
        // earlier, as in the K10 override, is not replaced.
        if (thread->stockClock == -1) thread->stockClock = static_cast<int>(static_cast<float>(bus) * m);
    };
    if (!(nominalMultiplier > 0) && boostStateCount != -1 && boostStateCount < fidvidControl->pstateCount)
        nominal(boostStateCount);
    // Reached when the boost count is unknown or beyond the listed states, or when that state
    // could not be read.
    if (!(nominalMultiplier > 0)) nominal(0);

    if (rules_.sameRatioNoNominal) {
        // Firmware that leaves three states on one ratio has no nominal state.
        int codes[3] = {0, 0, 1};
        // The third code starts at 1, unlike the other two, so that three failed reads do not pass
        // for three equal ratios.
        for (int i = 0; i < 3; ++i) {
            int code = -1, vid = -1, extra = -1;
            if (fidvidControl->GetPState(i, &code, &vid, &extra)) codes[i] = code;
        }
        // Withdraws just the multiplier; a stock clock computed above stays.
        if (codes[0] == codes[1] && codes[1] == codes[2]) nominalMultiplier = -1.0f;
    }
}

float CK10Infos::GetMultiplier(CCPUThread* thread) {
    const float m = GetMultiplierFromControl();
    // Only a positive multiplier is scaled. Scaling the marker too would turn -1 into -2 on the
    // K15 groups with scale 2.
    return m > 0 ? m * MultiplierScale(thread) : m;
}

float CK10Infos::MeasureCoreClock(CCPUThread* thread) { return MeasureClockFromAPERF(thread); }

CDevice* CK10Infos::ReadNodeFunction(CCPUThread* thread, const int* ids, int count, int reg, uint32_t* value) {
    // Returns the first device in list order that has a wanted id and also answers the read. A
    // matching device that fails to answer does not end the search.
    CTList<CDevice>* nodes = GetNodeDevices(thread);
    if (!nodes) return nullptr;
    CTListIterator<CDevice> it(nodes);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* p = static_cast<CPCIDevice*>(d);
        for (int i = 0; i < count; ++i)
            if (p->GetDeviceID() == ids[i] && p->ReadConfigDword(reg, value)) return d;
    }
    return nullptr;
}

template <class Sensor>
CSensor* CK10Infos::SetPackageSensor(CCPUThread* thread, int slot, int channel, int role, const char* name, float value,
                                     int raw) {
    // A reference to the thread's own slot pointer, so the sensor created below is stored there
    // and found again by the next call. Channel, role and name are applied on creation only; a
    // later call with another name changes just the value.
    CSensor*& s = thread->PackageSensor(slot);
    if (!s) {
        s = new Sensor(channel);
        // The role is merged into the code that the constructor set, and role 0 leaves it
        // unchanged.
        s->code |= static_cast<uint32_t>(role) << SENSOR_ROLE_SHIFT;
        std::snprintf(s->name, sizeof s->name, "%s", name);
        ZARVOSDK::GetInstance()->AddSensor(s);
    }
    // -1 stands for no raw value and keeps the previous one; the voltage, current and power
    // callers rely on that default.
    if (raw != -1) s->raw = raw;
    s->SetValue(value, 1);
    return s;
}

float CK10Infos::CoreTemperature(CCPUThread* thread) {
    // K10 has two possible function 3 ids, the other class served here has one. The count must
    // match the chosen list, since the search does not stop at a zero.
    const int* ids = classCode == CPU_CLASS_K10 ? kK10Temperature : kK12Temperature;
    const int count = classCode == CPU_CLASS_K10 ? 2 : 1;
    uint32_t v = 0;
    if (!ReadNodeFunction(thread, ids, count, kThermalControl, &v)) return -1.0f;
    auto* sensor = static_cast<CTemperatureSensor*>(thread->coreTemperatureSensor);
    // Created on the first good reading and kept in the thread, apart from the package slots. A
    // processor whose register cannot be read thus never shows an empty sensor.
    if (!sensor) {
        sensor = new CTemperatureSensor(0);
        ZARVOSDK::GetInstance()->AddSensor(sensor);
        thread->coreTemperatureSensor = sensor;
    }
    sensor->raw = static_cast<int>(v >> 21);
    // The raw field counts eighths of a degree: 0x32000000 shifted by 21 is 400, which gives 50.0
    // degrees before the offset is added.
    sensor->SetValue(static_cast<float>(sensor->raw) * 0.125f + sensor->offset, 1);
    return sensor->GetValue();
}

float CK10Infos::PStatePower(CCPUThread* thread) {
    if (!fidvidControl) return -1.0f;
    int number = 0;
    // The current state number. If the status register is not available, state 0 is assumed, so
    // the result is then the power of the fastest state.
    if (MSR_Register* status = thread->GetMSR(kPStateStatus)) number = Bits(status->low, 2, 0);
    int code = -1, vid = -1, current = -1;
    if (!fidvidControl->GetPState(number, &code, &vid, &current)) return -1.0f;
    // An estimate from the state's definition, not a measurement: 6 cores with a current of 15
    // each at 1.3 V give 117 W.
    const float watts = static_cast<float>(thread->coresPerPackage * current) * fidvidControl->GetVoltage(vid);
    // A state without a current or a voltage (a VID code beyond the table)
    // gives no power, and none is stored.
    if (watts > 0) SetPackageSensor<CPowerSensor>(thread, kPackagePowerSlot, 0, kRolePackagePower, "Package", watts);
    return watts > 0 ? watts : -1.0f;
}

void CK10Infos::ReadApmTdp(CCPUThread* thread) {
    uint32_t c = 0, d = 0;
    if (!ReadNB(4, kTdpLimit, &c) || !ReadNB(5, kTdpScale, &d)) return;
    // The scale is a fixed-point number kept in 64ths: an integer part of 5 and no fraction make
    // 320. A base TDP field of 25600 then gives 25600 * 320 / 65536 = 125 W.
    const double scale = static_cast<double>(Bits(d, 9, 0) * 64 + Bits(d, 15, 10));
    thread->tdp = static_cast<float>(Bits(c, 15, 0) * scale / 65536.0);
    // Cut to whole watts. UpdatePower of K15 group 0 uses this value, so it has to be read before
    // the first power reading.
    tdpLimit = static_cast<int>(Bits(c, 31, 16) * scale / 65536.0);
    // A compute unit with one core enabled does not share its caches.
    uint32_t units = 0;
    const int unit = thread->reportedCoreId;
    // Unit 2 looks at bit 18. An unreadable register, a unit outside 0 to 15 or a set bit leaves
    // the cache counts alone. The range test also keeps the shift below 32, the width of the word.
    if (!ReadNB(5, kComputeUnitStatus, &units) || unit < 0 || unit > 15 || (units >> (16 + unit)) & 1) return;
    CTListIterator<CCacheDescriptor> it(thread->cacheList);
    // A count of nc + 1 belongs to a cache of the whole package and is left out; a count of 2
    // becomes 1. The stored counts are changed in place, so a second pass would halve those still
    // above 1 again.
    for (CCacheDescriptor* cache = it.First(); cache; cache = it.Next())
        if (cache->sharingCount > 1 && cache->sharingCount < nc + 1) cache->sharingCount /= 2;
}

float CK10Infos::ReadSviTelemetry(CCPUThread* thread, uint32_t limits) {
    struct Rail {
        int reg;
        int channel;
        const char* name;
        int voltageSlot, currentSlot, powerSlot;
        float limit;
    };
    // The low half of limits scales the cores' current, the high half the uncore's. Power slots 5
    // and 6 hold the two rails, which is why the package sum goes to slot 7 here, while the other
    // power paths publish "Package" in slot 5.
    const Rail rails[] = {
        {kSviCoreTelemetry, 0, "Cores", 10, 15, 5, static_cast<float>(limits & 0xFFFF)},
        {kSviUncoreTelemetry, 1, "Uncore", 11, 16, 6, static_cast<float>(limits >> 16)},
    };
    float power[2] = {-1.0f, -1.0f};
    for (int i = 0; i < 2; ++i) {
        const Rail& rail = rails[i];
        uint32_t t = 0;
        // A rail that cannot be read keeps its power of -1 and is left out of the sum.
        if (!ReadNB(5, rail.reg, &t)) continue;
        // The voltage code counts down from 1.55 V in steps of 6.25 mV: 40 gives 1.30 V. From code
        // 248 on the result is no longer positive beyond rounding, and the tests below then store
        // neither voltage nor power.
        const float volts = 1.55f - 0.00625f * static_cast<float>(Bits(t, 23, 16));
        // The current is a fraction of the limit, which is in hundredths of an ampere: code 51 of
        // 255 with a limit of 10000 gives 20 A, and at 1.30 V that is 26 W.
        const float amperes = static_cast<float>(Bits(t, 7, 0)) / 255.0f * rail.limit / 100.0f;
        power[i] = volts * amperes;
        if (volts > 0) SetPackageSensor<CVoltageSensor>(thread, rail.voltageSlot, rail.channel, 0, rail.name, volts);
        if (amperes > 0) SetPackageSensor<CCurrentSensor>(thread, rail.currentSlot, rail.channel, 0, rail.name, amperes);
        if (power[i] > 0) SetPackageSensor<CPowerSensor>(thread, rail.powerSlot, rail.channel, 0, rail.name, power[i]);
    }
    // With one usable rail its power is returned as it is and no package sensor is set, since a
    // partial sum would be shown as the whole.
    if (!(power[0] > 0) || !(power[1] > 0)) return power[1] > 0 ? power[1] : power[0] > 0 ? power[0] : -1.0f;
    const float package = power[0] + power[1];
    SetPackageSensor<CPowerSensor>(thread, 7, 2, kRolePackagePower, "Package", package);
    return package;
}

// ------------------------------------------------------------- K10

AMD_K10_Infos::AMD_K10_Infos() : CK10Infos(CPU_CLASS_K10, kK10Rules) {}
AMD_K10_Infos::~AMD_K10_Infos() {}

int AMD_K10_Infos::SetActiveCoreMask(int) { return 0; }

FIDVID_Control* AMD_K10_Infos::CreateControl(CCPUThread* thread) {
    // Family 0x11 is dispatched to this class as well but needs its own control, so the family is
    // tested again here.
    if (thread->family == 0x11) return new K11_FIDVID_Control;
    return new K10_FIDVID_Control;
}

void AMD_K10_Infos::ReadLeaves(CCPUThread* thread) {
    CK10Infos::ReadLeaves(thread);
    if (thread->maxStandardLeaf > 5) {
        IdentificationRegisters r;
        QueryIdentificationLeaf(&r, 6);
        // Selects the way MeasureCoreClock works: the APERF and MPERF pair when set, a performance
        // event counter otherwise.
        aperfAvailable = Bits(r.ecx, 0, 0);
    }
}

// A family-10h part that reports core performance boost (leaf 0x80000007
// EDX bit 9: the Phenom II X6 and X4 "T" parts) has one boost state, Pb0,
// first; where the node's boost control (F4x15C) cannot be read that still
// holds: the 1055T's 3300 MHz state is its boost, 2800 MHz its stock clock.
void AMD_K10_Infos::ReadBoostStates(CCPUThread* thread) {
    ReadNodeBoostStates(thread);
    // The flag is consulted only if the register gave no count. Family 0x11 leaves here with the
    // count at -1, and the stock clock then comes from state 0.
    if (boostStateCount != -1 || thread->family != 0x10 || thread->maxExtendedLeaf < 0x80000007u) return;
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, static_cast<int>(0x80000007u));
    if (Bits(r.edx, 9, 9)) boostStateCount = 1;
}

void AMD_K10_Infos::ReadNodeBoostStates(CCPUThread* thread) {
    // Returning before CK10Infos::ReadBoostStates leaves the count at its old value, which the
    // caller takes as the sign to try the flag.
    if (!northBridge) return;
    boostEntries = 0;
    for (int i = 0; i < 5; ++i) {
        // Entries are packed to the front, so boostEntries is never above i and clearing slot i
        // cannot wipe an entry already stored.
        boostTable[i] = BoostState();
        uint32_t v = 0;
        // Reads five registers, F4x1E0 to F4x1F0 in steps of 4, and takes only those with bit 27
        // set.
        if (!ReadNB(4, kBoostStates + 4 * i, &v) || !v || !Bits(v, 27, 27)) continue;
        BoostState& b = boostTable[boostEntries++];
        // Moves the upper three bits to the next byte, the form that GetMultiplier is given below:
        // field value 0x52 has 1 in the upper part and 18 in the lower, which makes 274.
        b.ratioCode = Bits(v, 8, 6) * 256 + Bits(v, 5, 0);
        b.vidCode = Bits(v, 15, 9);
    }
    // Highest multiplier first.
    for (bool swapped = fidvidControl && boostEntries >= 2; swapped;) {
        // A bubble sort that ends after a pass without a swap. The comparison is strict, so
        // entries with equal multipliers are not swapped forever. Without a control there is
        // nothing to compare by, and the entries stay in register order.
        swapped = false;
        for (int i = 0; i + 1 < boostEntries; ++i)
            if (fidvidControl->GetMultiplier(boostTable[i].ratioCode) <
                fidvidControl->GetMultiplier(boostTable[i + 1].ratioCode)) {
                const BoostState t = boostTable[i];
                boostTable[i] = boostTable[i + 1];
                boostTable[i + 1] = t;
                swapped = true;
            }
    }
    CK10Infos::ReadBoostStates(thread);
}

void AMD_K10_Infos::ReadStockClock(CCPUThread* thread) {
    IdentificationRegisters r;
    if (thread->maxExtendedLeaf >= 0x80000007u) {
        QueryIdentificationLeaf(&r, static_cast<int>(0x80000007u));
        // Must be known before the status register below is evaluated, because it decides whether
        // that register may set the stock clock.
        boostSupported = Bits(r.edx, 9, 9);
    }
    if (MSR_Register* cofvid = thread->GetMSR(kCofVidStatus)) {
        // Bits 22:17 of the high half are bits 54:49 of the whole register. Zero there means no
        // upper limit, recorded as unlocked.
        const int n = Bits(cofvid->high, 22, 17);
        if (n == 0) {
            unlocked = 1;
        } else {
            // The value counts steps of 100 MHz: 32 on family 0x10 gives 3200 MHz, while family
            // 0x11 adds 8 first.
            maximumCOF = thread->family == 0x11 ? n + 8 : n;
            // With core performance boost the field is the boost ceiling; the
            // stock clock is the nominal state's.
            if (!boostSupported) thread->stockClock = maximumCOF * 100;
        }
    }
    // Runs after the block above because it fills in the stock clock only where none has been set.
    CK10Infos::ReadStockClock(thread);
    eventClock = AMD_K7_Infos::MeasureEventClock(thread);
}

void AMD_K10_Infos::ReadTdp(CCPUThread* thread) {
    uint32_t c = 0;
    if (!northBridge || !ReadNB(3, kCapabilities, &c)) return;
    // Replaces the count from leaf 0x80000008. The two-bit field alone covers one to four cores.
    int n = Bits(c, 13, 12) + 1;
    if (thread->model > 7) {
        // Bit 15 extends the field: 1 in bits 13:12 with bit 15 set means six cores, and bit 29
        // doubles that to twelve. Both bits are consulted for models above 7 only.
        if (Bits(c, 15, 15)) n = Bits(c, 13, 12) + 5;
        if (Bits(c, 29, 29)) n *= 2;
    }
    cores = n;
    thread->coresPerPackage = n;
    uint32_t d = 0;
    int code = -1, vid = -1, current = -1;
    if (!fidvidControl || !ReadNB(3, kClockPowerControl, &d) || !fidvidControl->GetPState(0, &code, &vid, &current))
        return;
    // The voltage comes from the VID in F3xD8 and the current from state 0. The TDP is their
    // product over all cores, and a VID without a voltage leaves the earlier TDP in place.
    const float v = fidvidControl->GetVoltage(Bits(d, 14, 8));
    tdpCurrentTerm = n * current;
    if (v > 0) thread->tdp = static_cast<float>(tdpCurrentTerm) * v;
}

float AMD_K10_Infos::UpdateTemperatures(CCPUThread* thread) { return CoreTemperature(thread); }
float AMD_K10_Infos::UpdatePower(CCPUThread* thread) { return PStatePower(thread); }

float AMD_K10_Infos::MeasureCoreClock(CCPUThread* thread) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CKMDriver* driver = root->GetDriver();
    if (!driver) return -1.0f;
    if (aperfAvailable) {
        CTimer* timer = root->FindPerformanceTimer();
        if (!timer || timer->GetFrequency() <= 0) return -1.0f;
        const float tsc = driver->GetClockFrequency(kTimeStampCounter);
        MSR_Register* a = thread->GetMSR(kAperf);
        // The first values are copied out before the wait, so the later GetMSR calls for the same
        // registers cannot change them.
        const uint64_t aperf0 = a ? a->Value() : 0;
        MSR_Register* m = thread->GetMSR(kMperf);
        const uint64_t mperf0 = m ? m->Value() : 0;
        // The wait is 5 ms in timer ticks: a timer of 10,000,000 Hz gives 50,000. The frequency
        // test above matters here, since an unknown frequency of -1 would make the length
        // meaningless.
        if (!a || !m || !WaitTimerTicks(timer, timer->Read(), timer->GetFrequency() * 5 / 1000)) return -1.0f;
        a = thread->GetMSR(kAperf);
        const uint64_t aperf1 = a ? a->Value() : 0;
        m = thread->GetMSR(kMperf);
        if (!a || !m) return -1.0f;
        return ClockFromCounters(aperf0, mperf0, aperf1, m->Value(), tsc);
    }
    MSR_Register select(kEventSelect0);
    if (!select.Read()) return -1.0f;
    float mhz = -1.0f;
    // Event counter 0 is set to count clocks while not halted, and its rate is then the core
    // clock. If the select register cannot be written, mhz stays -1.
    if (select.Write(0, kCpuClocksNotHalted)) mhz = driver->GetClockFrequency(kEventCounter0);
    select.Write(select.high, select.low);
    return mhz > 0 ? mhz : -1.0f;
}

// ------------------------------------------------------------- K12, K14

AMD_K12_Infos::AMD_K12_Infos() : CK10Infos(CPU_CLASS_K12, kK12Rules) {}
AMD_K12_Infos::~AMD_K12_Infos() {}
FIDVID_Control* AMD_K12_Infos::CreateControl(CCPUThread*) { return new K12_FIDVID_Control; }
float AMD_K12_Infos::UpdateTemperatures(CCPUThread* thread) { return CoreTemperature(thread); }
float AMD_K12_Infos::UpdatePower(CCPUThread* thread) { return PStatePower(thread); }

void AMD_K12_Infos::ReadTdp(CCPUThread* thread) {
    uint32_t d = 0;
    if (!fidvidControl || !ReadNB(3, kClockPowerControl, &d)) return;
    const float v = fidvidControl->GetVoltage(Bits(d, 14, 8));
    // The TDP belongs to the nominal state, so the boost states in front are skipped: with one
    // boost state, state 1 is used. An unknown count or one beyond the listed states falls back to
    // state 0.
    int index = boostStateCount;
    if (index == -1 || index >= fidvidControl->pstateCount) index = 0;
    int code = -1, vid = -1, current = -1;
    if (!fidvidControl->GetPState(index, &code, &vid, &current)) return;
    tdpCurrentTerm = thread->coresPerPackage * current;
    if (v > 0) thread->tdp = static_cast<float>(tdpCurrentTerm) * v;
}

AMD_K14_Infos::AMD_K14_Infos() : CK10Infos(CPU_CLASS_K14, kK14Rules) {}
AMD_K14_Infos::~AMD_K14_Infos() {}
FIDVID_Control* AMD_K14_Infos::CreateControl(CCPUThread*) { return new K14_FIDVID_Control; }

// ------------------------------------------------------------- K15

AMD_K15_Infos::AMD_K15_Infos() : CK10Infos(CPU_CLASS_K15, kK15Rules) {}
AMD_K15_Infos::~AMD_K15_Infos() {}

// Goes together with BusClock: the APU groups count ratios on 100 MHz, so a control multiplier of
// 19 becomes 38, and 38 * 100 is the same 3800 MHz as 19 * 200. Changing one without the other
// would double or halve the clocks.
float AMD_K15_Infos::MultiplierScale(const CCPUThread* thread) const { return IsK15ApuGroup(thread->model) ? 2.0f : 1.0f; }
int AMD_K15_Infos::BusClock(const CCPUThread* thread) const { return IsK15ApuGroup(thread->model) ? 100 : 200; }

FIDVID_Control* AMD_K15_Infos::CreateControl(CCPUThread* thread) {
    const int group = thread->model & 0xF0;
    int boost = 0;
    uint32_t status = 0;
    // Group 0x10 has to ask the SMU; an unreadable status counts as 0. This runs before
    // northBridge is set, which works because the indexed read uses the host bridge.
    if (group == 0x10) boost = ReadIndexedNB(kK15SmuStatus, &status) && (status & kSviEnabled);
    if (group == 0x30 || group == 0x60 || group == 0x70) boost = 1;
    return new K15_FIDVID_Control(boost);
}

void AMD_K15_Infos::ReadStockClock(CCPUThread* thread) {
    // The base method fills the bus clock, turbo ratio and nominal state; the two range limits are
    // added here, scaled like the other ratios.
    CK10Infos::ReadStockClock(thread);
    if (!fidvidControl) return;
    const float scale = MultiplierScale(thread);
    const float maxm = fidvidControl->GetMaxMultiplier(), minm = fidvidControl->GetMinMultiplier();
    if (maxm > 0) thread->maxNonTurboRatio = maxm * scale;
    if (minm > 0) thread->minRatio = minm * scale;
}

float AMD_K15_Infos::GetMultiplier(CCPUThread* thread) {
    // The state is read anew on each call, since the current multiplier and voltage below come
    // from what the control last stored.
    if (!fidvidControl || !fidvidControl->ReadState()) return -1.0f;
    const float m = fidvidControl->GetCurrentMultiplier();
    const int group = thread->model & 0xF0;
    if (group == 0x60 || group == 0x70) {
        const float v = fidvidControl->GetCurrentVoltage();
        // Slot 10 is also the cores' voltage slot of ReadSviTelemetry, but that path serves group
        // 0x10 and this one groups 0x60 and 0x70, so the two do not meet in one thread.
        if (v > 0) SetPackageSensor<CVoltageSensor>(thread, 10, 0, kRoleProcessorVID, "VID", v);
    }
    return m > 0 ? m * MultiplierScale(thread) : m;
}

float AMD_K15_Infos::UpdateTemperatures(CCPUThread* thread) {
    const int group = thread->model & 0xF0;
    uint32_t v = 0;
    if (group == 0x60 || group == 0x70) {
        // These groups keep the temperature register on the SMU's bus, with the same layout: the
        // value is in bits 31:21, in eighths of a degree.
        if (!ReadIndexedNB(kK15SmuTemperature, &v)) return -1.0f;
        const int raw = static_cast<int>(v >> 21);
        return SetPackageSensor<CTemperatureSensor>(thread, kPackageTemperatureSlot, 1, kRoleProcessorPackage, "Package",
                                                    static_cast<float>(raw) * 0.125f, raw)
            ->GetValue();
    }
    if (group != 0x00 && group != 0x10 && group != 0x30) return -1.0f;
    CTList<CDevice>* nodes = GetNodeDevices(thread);
    CPCIDevice* device = nullptr;
    if (nodes) {
        CTListIterator<CDevice> it(nodes);
        // Stops at the first node device with a listed id; further nodes are not looked at.
        for (CDevice* d = it.First(); d && !device; d = it.Next())
            for (int id : kK15Temperature)
                if (static_cast<CPCIDevice*>(d)->GetDeviceID() == id) device = static_cast<CPCIDevice*>(d);
    }
    if (!device) return -1.0f;

    float result = -1.0f;
    uint32_t saved = 0;
    if (ReadNB(3, kTemperatureSelect, &saved)) {
        // F3x1E8 selects what F3x1EC shows: 0x31 the fraction, 0x30 the
        // integer degrees of the cores' temperature. The selection is put
        // back as found.
        uint32_t s = 0, t = 0, f = 0;
        // Each step depends on the one before through ok, so after the first failure nothing more
        // is selected or read, and control goes straight to the restoring write.
        bool ok = ReadNB(3, kTemperatureSelect, &s) && WriteNB(3, kTemperatureSelect, s & ~0x7FFu);
        // The two masks together cover the whole low byte, so it ends as exactly 0x31 whatever it
        // held, and the bits above it are kept. The next selection does the same for 0x30.
        ok = ok && ReadNB(3, kTemperatureSelect, &s) && WriteNB(3, kTemperatureSelect, (s & ~0xCEu) | 0x31u);
        ok = ok && ReadNB(3, kTemperatureData, &f);
        ok = ok && ReadNB(3, kTemperatureSelect, &s) && WriteNB(3, kTemperatureSelect, (s & ~0xCFu) | 0x30u);
        ok = ok && ReadNB(3, kTemperatureData, &t);
        // Not tied to ok: the selection may already have been changed when a later step failed.
        WriteNB(3, kTemperatureSelect, saved);
        if (ok) {
            // An integer reading of 45 and a fraction field of 4 give 45.5 degrees; the raw value
            // stored with it is 45.
            const float degrees = static_cast<float>(Bits(t, 7, 0)) + static_cast<float>(Bits(f, 12, 5)) * 0.125f;
            result = SetPackageSensor<CTemperatureSensor>(thread, kCoresTemperatureSlot, 2, 0, "Cores", degrees,
                                                          static_cast<int>(degrees))
                         ->GetValue();
        }
    }
    // Read last, so the package temperature is what the method returns if both work. If this read
    // fails, the cores' temperature remains the result.
    if (device->ReadConfigDword(kThermalControl, &v)) {
        const int raw = static_cast<int>(v >> 21);
        result = SetPackageSensor<CTemperatureSensor>(thread, kPackageTemperatureSlot, 1, kRoleProcessorPackage,
                                                      "Package", static_cast<float>(raw) * 0.125f, raw)
                     ->GetValue();
    }
    return result;
}

float AMD_K15_Infos::UpdatePower(CCPUThread* thread) {
    if (!northBridge) return -1.0f;
    const int group = thread->model & 0xF0;
    if (group == 0x00) {
        uint32_t control = 0, average = 0;
        // Bit 7 tells whether power management keeps the running average at all; without it the
        // register is not used and no sensor is set.
        if (!ReadNB(4, kBoostControl, &control) || !Bits(control, 7, 7) || !ReadNB(4, kTdpRunningAverage, &average))
            return -1.0f;
        const float watts = static_cast<float>(Bits(average, 9, 0)) / 10.0f + static_cast<float>(tdpLimit);
        if (!(watts > 0)) return -1.0f;
        SetPackageSensor<CPowerSensor>(thread, kPackagePowerSlot, 0, kRolePackagePower, "Package", watts);
        return watts;
    }
    if (group != 0x10) return -1.0f;
    uint32_t status = 0, limits = 0;
    // The status is tested before the limits are fetched, and both must be in hand before any
    // telemetry register is changed, so these early returns leave nothing to restore.
    if (!ReadIndexedNB(kK15SmuStatus, &status) || !(status & kSviEnabled) || !ReadIndexedNB(kK15CurrentLimits, &limits))
        return -1.0f;
    // The telemetry registers show the rails only while F5x188 bit 6 is set
    // and F5x12C bit 6 is clear; both are put back afterwards. A register
    // that does not read is not written.
    uint32_t control = 0, enable = 0;
    const bool haveControl = ReadNB(5, kSviTelemetryControl, &control);
    // Written only if bit 6 is set, and the same condition guards the restoring write, so a
    // register that was already right is never touched.
    if (haveControl && (control & 0x40)) WriteNB(5, kSviTelemetryControl, control & ~0x40u);
    const bool haveEnable = ReadNB(5, kSviTelemetryEnable, &enable);
    if (haveEnable) WriteNB(5, kSviTelemetryEnable, enable | 0x40u);
    const float result = ReadSviTelemetry(thread, limits);
    // Undoes the two changes in reverse order with the values saved above. ReadSviTelemetry
    // reports failure by its return value, so this point is reached in that case too.
    if (haveEnable) WriteNB(5, kSviTelemetryEnable, enable);
    if (haveControl && (control & 0x40)) WriteNB(5, kSviTelemetryControl, control);
    return result;
}

// ------------------------------------------------------------- K16

AMD_K16_Infos::AMD_K16_Infos() : CK10Infos(CPU_CLASS_K16, kK16Rules) {}
AMD_K16_Infos::~AMD_K16_Infos() {}

// When the node's boost control (F4x15C, in the extended configuration
// space) cannot be read, a family-16h part that reports core performance
// boost (leaf 0x80000007 EDX bit 9) still has its one boost state, Pb0,
// first: the GX-212JC's 1400 MHz state is its boost, 1200 MHz its stock clock.
void AMD_K16_Infos::ReadBoostStates(CCPUThread* thread) {
    // The register has precedence; the flag is tried only if the count is still -1 after this
    // call.
    CK10Infos::ReadBoostStates(thread);
    if (boostStateCount != -1 || thread->maxExtendedLeaf < 0x80000007u) return;
    IdentificationRegisters r;
    QueryIdentificationLeaf(&r, static_cast<int>(0x80000007u));
    // ReadStockClock then takes state 1 as nominal, which for the GX-212JC means a ratio of 12 on
    // a 100 MHz bus, or 1200 MHz.
    if (Bits(r.edx, 9, 9)) boostStateCount = 1;
}

FIDVID_Control* AMD_K16_Infos::CreateControl(CCPUThread*) {
    uint32_t status = 0;
    // A failed read counts as SVI not enabled and gives 0. As with K15, this goes through the host
    // bridge because the nodes have not been found yet.
    return new K16_FIDVID_Control(ReadIndexedNB(kK16SmuStatus, &status) && (status & kSviEnabled) ? 1 : 0);
}

float AMD_K16_Infos::UpdateTemperatures(CCPUThread* thread) {
    CTList<CDevice>* nodes = GetNodeDevices(thread);
    if (!nodes) return -1.0f;
    float result = -1.0f;
    CTListIterator<CDevice> it(nodes);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* p = static_cast<CPCIDevice*>(d);
        uint32_t v = 0;
        // Other functions of the node and devices that do not answer are passed over. All matching
        // devices share one package sensor, so with several of them the last reading stands.
        if (!Listed(kK16Temperature, p->GetDeviceID()) || !p->ReadConfigDword(kThermalControl, &v)) continue;
        const int raw = static_cast<int>(v >> 21);
        result = SetPackageSensor<CTemperatureSensor>(thread, kPackageTemperatureSlot, 1, kRoleProcessorPackage,
                                                      "Package", static_cast<float>(raw) * 0.125f, raw)
                     ->GetValue();
    }
    return result;
}

float AMD_K16_Infos::UpdatePower(CCPUThread* thread) {
    uint32_t status = 0, limits = 0;
    // ReadSviTelemetry reads the rails through northBridge, so without it there is no point in
    // asking the SMU. Unlike K15 group 0x10, the telemetry is read without switching any enable
    // bits.
    if (!northBridge || !ReadIndexedNB(kK16SmuStatus, &status) || !(status & kSviEnabled) ||
        !ReadIndexedNB(kK16CurrentLimits, &limits))
        return -1.0f;
    return ReadSviTelemetry(thread, limits);
}
