// The memory controllers that AMD processors carry on the die, from K8 to
// the Zen system-on-chip. The bridge handed to a reader is the node's DRAM
// controller function (function 2) or, for Zen, the root complex; the
// registers of other functions and above 0xFF are read through the node's
// extended configuration space, the Zen controller through the system
// management network.
#include <cmath>

#include "sdk/bus/amd_node_access.h"
#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/special_regspaces.h"
#include "sdk/chipset/amd_mc_readers.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/core/codes.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cpu_class.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/msr.h"
#include "sdk/cpu/processor.h"
#include "sdk/display/display_adapter.h"
#include "sdk/display/display_interface.h"
#include "sdk/driver/kmdriver.h"

namespace {

CProcessor* Processor0() {
    CCPUInterface* cpu = ZARVOSDK::GetInstance()->GetCPUInterface();
    return cpu ? cpu->GetProcessor(0) : nullptr;
}

CCPUInterface* CPU() { return ZARVOSDK::GetInstance()->GetCPUInterface(); }

// The registers of the bridge's node. The bridge's own function is read
// through its configuration space; other functions and the registers above
// 0xFF only through the node's extended space, which Ext reports missing
// (false) when the node has none.
class NodeRegisters {
public:
    explicit NodeRegisters(CNorthBridge* bridge) : bridge_(bridge) {
        if (bridge->device) ecs_ = GetNodeExtendedSpace(bridge->device->GetBus(), bridge->device->GetDevice());
    }
    bool HasExtendedSpace() const { return ecs_ != nullptr; }
    // All ones when the read fails, as on the bus.
    bool Ext(int function, int reg, uint32_t* value) const {
        if (!ecs_) return false;
        if (!ecs_->ReadConfigDword(function, reg, value)) *value = 0xFFFFFFFFu;
        return true;
    }
    void ExtWrite(int function, int reg, uint32_t value) const {
        if (ecs_) ecs_->WriteConfigDword(function, reg, value);
    }
    // A register below 0x100 of the node's function 3, false without it.
    bool Misc(int reg, uint32_t* value) const {
        CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
        CPCIDevice* misc = pci && bridge_->device ? pci->FindDevice(bridge_->device->GetBus(), bridge_->device->GetDevice(), 3) : nullptr;
        return misc && misc->ReadConfigDword(reg, value);
    }
    bool HasMisc() const {
        CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
        return pci && bridge_->device && pci->FindDevice(bridge_->device->GetBus(), bridge_->device->GetDevice(), 3);
    }

private:
    CNorthBridge* bridge_;
    AMD_K10_ECS_RegisterSpace* ecs_ = nullptr;
};

// ---------------------------------------------------------------- K8

// A memory-clock code's core-clock divisor as num x m / den, m the core
// multiplier: the DRAM clock is the core clock divided by it.
struct K8Factor {
    int code;
    int num, den;
};

constexpr K8Factor kK8DDRFactors[] = {
    // code  num  den
    {0,  2, 1}, {1,  8, 5}, {2,  3, 2}, {3,  7, 5}, {4,  4, 3}, {5,  6, 5},
    {6, 12, 11}, {7,  1, 1}, {8, 12, 13}, {9,  6, 7}, {10, 4, 5}, {11, 3, 4},
};

// DDR2: the DRAM clock is 200 MHz x 3 / 3, 4, 5, 6 or 7 times the bus clock
// ratio, so the divisor is 3m over that.
constexpr K8Factor kK8DDR2Factors[] = {
    // code  num  den
    {8, 3, 3}, {9, 3, 4}, {10, 3, 5}, {11, 3, 6}, {12, 3, 7},
};

// The whole divisor of a code, 0 when the code has none or the multiplier
// is unusable. The product is formed before the division so that 4m/3 at
// m = 9 is exactly 12; single precision as the controller's tables give it.
template <int N>
int K8Divisor(const K8Factor (&table)[N], int code, float m) {
    if (!(m > 0.0f) || !std::isfinite(m) || m > 1000.0f) return 0;
    for (const K8Factor& f : table) {
        if (f.code != code) continue;
        const float factor = static_cast<float>(f.num * static_cast<double>(m) / f.den);
        const int d = static_cast<int>(std::ceil(factor));
        return d < 5 ? 5 : d;
    }
    return 0;
}

void SetK8Clock(CMemoryInfo* record, int d, float m) {
    record->coreClockDivisor = d;
    const float bus = CChipsetInterface::GetBusClock(CPU());
    if (bus > 0.0f) record->dramClock = bus * m / static_cast<float>(d);
    FormatString(record->ratioText, sizeof record->ratioText, "CPU/%d", d);
}

int Processor0RevisionClass() {
    CProcessor* p = Processor0();
    if (!p) return -1;
    const int classCode = p->GetClassCode();
    if (classCode == -1 || (static_cast<uint32_t>(classCode) & CPU_CLASS_K8) != CPU_CLASS_K8) return -1;
    return K8RevisionClass(p->GetFamily(), p->GetModel(), p->GetStepping());
}

// ---------------------------------------------------------------- K10 to K16

constexpr RatioRow kK10DDR3Ratios[] = {
    // code  ratio           text
    {2, 5.0f / 3.0f, "3:5"}, {3, 2.0f, "1:2"}, {4, 8.0f / 3.0f, "3:8"}, {5, 10.0f / 3.0f, "3:10"}, {6, 4.0f, "1:4"},
};
constexpr RatioRow kK10DDR2Ratios[] = {
    // code  ratio           text
    {0, 1.0f, "1:1"}, {1, 4.0f / 3.0f, "3:4"}, {2, 5.0f / 3.0f, "3:5"}, {3, 2.0f, "1:2"}, {4, 8.0f / 3.0f, "3:8"},
};
constexpr RatioRow kK14Ratios[] = {
    // code  ratio            text
    {6, 4.0f, "1:4"}, {10, 16.0f / 3.0f, "3:16"}, {14, 20.0f / 3.0f, "3:20"}, {18, 8.0f, "1:8"},
    {22, 28.0f / 3.0f, "3:28"},
};
// Family 15h models 00h-3Fh and 16h: the DRAM clock over the 200/3 MHz step.
constexpr RatioRow kK15RatiosA[] = {
    // code  ratio             text
    {4, 10.0f / 3.0f, "3:10"}, {6, 4.0f, "1:4"}, {10, 16.0f / 3.0f, "3:16"}, {14, 20.0f / 3.0f, "3:20"},
    {18, 8.0f, "1:8"}, {22, 28.0f / 3.0f, "3:28"}, {25, 10.5f, "2:21"}, {26, 32.0f / 3.0f, "3:32"},
    {31, 12.0f, "1:12"},
};
// Family 15h models 60h-7Fh count against the doubled reference.
constexpr RatioRow kK15RatiosB[] = {
    // code  ratio             text
    {4, 5.0f / 3.0f, "3:5"}, {6, 2.0f, "1:2"}, {10, 8.0f / 3.0f, "3:8"}, {14, 10.0f / 3.0f, "3:10"},
    {18, 4.0f, "1:4"}, {22, 14.0f / 3.0f, "3:14"}, {26, 16.0f / 3.0f, "3:16"}, {31, 6.0f, "1:6"},
};

void K15Ratio(int deviceId, uint32_t high, CMemoryInfo* record) {
    const int code = static_cast<int>(Bits(high, 4, 0));
    if (deviceId == 0x1602)
        ApplyRatio(kK15RatiosB, code, record);
    else
        ApplyRatio(kK15RatiosA, code, record);
}

// Controller disabled: bit 14 of DRAM configuration high (F2x94).
bool DctEnabled(uint32_t high) { return !Bits(high, 14, 14); }

// ---------------------------------------------------------------- Zen

constexpr RatioRow kZenRatios[] = {
    // MEMCLK  ratio             text
    {20, 20.0f / 3.0f, "3:20"}, {24, 8.0f, "1:8"}, {28, 28.0f / 3.0f, "3:28"}, {32, 32.0f / 3.0f, "3:32"},
    {36, 12.0f, "1:12"}, {40, 40.0f / 3.0f, "3:40"}, {44, 44.0f / 3.0f, "3:44"}, {48, 16.0f, "1:16"},
    {76, 25.5f, "2:51"}, {77, 26.0f, "1:26"}, {78, 26.5f, "2:53"}, {79, 27.0f, "1:27"}, {80, 27.5f, "2:55"},
    {81, 28.0f, "1:28"},
};

constexpr uint32_t kUmcBase = 0x50000;
constexpr uint32_t kUmcStride = 0x100000;
constexpr int kUmcChannels = 8;
constexpr int kPciLockMs = 100;

// One SMN read through a host bridge; false when the driver cannot do it.
bool ReadSmn(uint32_t bridgeAddress, uint32_t reg, uint32_t* value) {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    DWORD v = 0;
    if (!driver || !driver->ReadSMN(bridgeAddress, 0, reg, &v)) return false;
    *value = v;
    return true;
}

bool ReadValidSmn(uint32_t bridgeAddress, uint32_t reg, uint32_t* value) {
    return ReadSmn(bridgeAddress, reg, value) && *value != 0xFFFFFFFFu;
}

}  // namespace

int K8RevisionClass(int family, int model, int stepping) {
    if (family != 0xF || model < 0) return -1;
    switch ((model >> 4) & 7) {
        case 0:
            if ((model & 0xF) > 5) return 10;
            switch (stepping) {
                case 0: case 1: case 4: return 1;
                case 8: return 8;
                case 10: return 10;
                default: return -1;
            }
        case 1: return 16;
        case 2: case 3: return 32;
        case 4: case 5: return 64;
        default: return 96;
    }
}

void AMD_K8_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    const uint32_t t = bridge->ReadConfig(0x88);
    if (t == 0) return;  // the controller is not set up
    const int revision = Processor0RevisionClass();
    record->maxDRAMClock = 200.0f;
    record->memoryType = MEMORY_DDR;

    static constexpr float kCas[8] = {1.5f, 2.0f, 3.0f, -1.0f, 5.0f, 2.5f, 3.5f, -1.0f};
    if (kCas[Bits(t, 2, 0)] > 0) record->casLatency = kCas[Bits(t, 2, 0)];
    record->rc = static_cast<int>(Bits(t, 7, 4)) + 7;
    if (Bits(t, 14, 12) >= 2 && Bits(t, 14, 12) <= 6) record->rcd = static_cast<int>(Bits(t, 14, 12));
    record->ras = static_cast<int>(Bits(t, 23, 20));
    if (Bits(t, 26, 24) >= 2 && Bits(t, 26, 24) <= 6) record->rp = static_cast<int>(Bits(t, 26, 24));

    const uint32_t low = bridge->ReadConfig(0x90);
    if (revision >= 10) record->commandRate = Bits(low, 28, 28) ? 2 : 1;
    record->channels = Bits(low, 16, 16) ? 2 : 1;
    bridge->eccReported = 1;
    if (Bits(low, 17, 17)) {
        record->eccEnabled = 1;
        FormatString(record->eccText, sizeof record->eccText, "%s", "ECC");
    } else {
        record->eccEnabled = 0;
    }

    const uint32_t high = bridge->ReadConfig(0x94);
    // From revision E on the controller can round an odd divisor up.
    const bool oddDivisorUp = revision >= 32 && Bits(high, 31, 31);
    static constexpr int kIdle[8] = {0, 4, 8, 16, 32, 64, 128, 256};
    record->idleTimer = kIdle[Bits(high, 18, 16)];
    record->memClockCode = static_cast<int>(Bits(high, 23, 20));

    const float m = CChipsetInterface::GetCoreMultiplier(CPU());
    int d = K8Divisor(kK8DDRFactors, record->memClockCode, m);
    if (d == 0) return;
    if (oddDivisorUp && (d & 1)) ++d;
    SetK8Clock(record, d, m);
}

void AMD_K8_DDR2_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    const uint32_t t = bridge->ReadConfig(0x88);
    if (t == 0) return;
    record->maxDRAMClock = 400.0f;
    record->memoryType = MEMORY_DDR2;
    record->channels = Bits(bridge->ReadConfig(0x90), 11, 11) ? 2 : 1;

    static constexpr float kCas[8] = {2.0f, 2.5f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f};
    record->casLatency = kCas[Bits(t, 2, 0)];
    record->rcd = static_cast<int>(Bits(t, 5, 4)) + 3;
    record->rp = static_cast<int>(Bits(t, 9, 8)) + 3;
    record->ras = static_cast<int>(Bits(t, 15, 12)) + 3;
    record->rc = static_cast<int>(Bits(t, 19, 16)) + 11;

    const uint32_t high = bridge->ReadConfig(0x94);
    record->commandRate = Bits(high, 20, 20) ? 2 : 1;
    record->memClockCode = static_cast<int>(Bits(high, 3, 0));

    const float m = CChipsetInterface::GetCoreMultiplier(CPU());
    const int d = K8Divisor(kK8DDR2Factors, record->memClockCode, m);
    if (d == 0) return;
    SetK8Clock(record, d, m);
}

void AMD_K10_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    NodeRegisters node(bridge);
    const uint32_t high0 = bridge->ReadConfig(0x94);
    uint32_t high1 = 0xFFFFFFFFu;
    const bool dct0 = DctEnabled(high0);
    const bool dct1 = node.Ext(2, 0x194, &high1) && DctEnabled(high1);
    if (!dct0 && !dct1) return;
    record->channels = dct0 && dct1 ? 2 : 1;

    uint32_t h = high0, t, l;
    if (dct0) {
        t = bridge->ReadConfig(0x88);
        l = bridge->ReadConfig(0x90);
    } else {
        h = high1;
        node.Ext(2, 0x188, &t);
        node.Ext(2, 0x190, &l);
    }
    const bool ddr3 = Bits(h, 8, 8) != 0;
    record->memoryType = ddr3 ? MEMORY_DDR3 : MEMORY_DDR2;
    const bool fastDDR2 = !ddr3 && Bits(h, 2, 0) == 4;
    record->casLatency = static_cast<float>(Bits(t, 3, 0) + (ddr3 ? 4 : 1));
    if (ddr3 || fastDDR2) {
        record->rcd = static_cast<int>(Bits(t, 6, 4)) + 5;
        record->rp = static_cast<int>(Bits(t, 9, 7)) + 5;
        record->ras = static_cast<int>(Bits(t, 15, 12)) + 15;
        record->rc = static_cast<int>(Bits(t, 20, 16)) + 11;
    } else {
        record->rcd = static_cast<int>(Bits(t, 5, 4)) + 3;
        record->rp = static_cast<int>(Bits(t, 9, 8)) + 3;
        record->ras = static_cast<int>(Bits(t, 15, 12)) + 3;
        record->rc = static_cast<int>(Bits(t, 19, 16)) + 11;
    }

    uint32_t nbCaps;
    if (node.HasMisc()) {
        node.Misc(0xE8, &nbCaps);
        bridge->eccReported = static_cast<int>(Bits(nbCaps, 4, 4));
    }
    record->eccEnabled = static_cast<int>(Bits(l, 19, 19));
    record->commandRate = static_cast<int>(Bits(h, 20, 20)) + 1;
    if (ddr3)
        ApplyRatio(kK10DDR3Ratios, static_cast<int>(Bits(h, 2, 0)), record);
    else
        ApplyRatio(kK10DDR2Ratios, static_cast<int>(Bits(h, 2, 0)), record);

    // The north-bridge clock: F3xD4 gives its frequency id, the COFVID
    // status MSR its divisor.
    MSR_Register cofvid(static_cast<int>(0xC0010071u));
    const int divisorId = cofvid.Read() ? static_cast<int>(Bits(cofvid.low, 22, 22)) : -1;
    uint32_t clockControl;
    const int frequencyId = node.Misc(0xD4, &clockControl) ? static_cast<int>(Bits(clockControl, 4, 0)) : -1;
    if (divisorId != -1 && frequencyId != -1)
        record->uncoreMultiplier = static_cast<float>(frequencyId + 4) / static_cast<float>(1 << divisorId);

    uint32_t dctControl;
    if (node.Ext(2, 0x110, &dctControl)) record->channelMode = 0x2000000 + static_cast<int>(Bits(dctControl, 4, 4));
}

void AMD_K11_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    NodeRegisters node(bridge);  // made available for the node; the bridge has all it needs
    record->memoryType = MEMORY_DDR2;
    const uint32_t t = bridge->ReadConfig(0x88);
    record->casLatency = static_cast<float>(Bits(t, 3, 0) + 1);
    record->rcd = static_cast<int>(Bits(t, 6, 4)) + 3;
    record->rp = static_cast<int>(Bits(t, 9, 8)) + 3;
    record->ras = static_cast<int>(Bits(t, 15, 12)) + 3;
    record->rc = static_cast<int>(Bits(t, 19, 16)) + 11;
    const uint32_t h = bridge->ReadConfig(0x94);
    record->commandRate = static_cast<int>(Bits(h, 20, 20)) + 1;
    ApplyRatio(kK10DDR2Ratios, static_cast<int>(Bits(h, 2, 0)), record);
    uint32_t clockControl;
    if (node.Misc(0xD4, &clockControl))
        record->uncoreMultiplier = static_cast<float>(Bits(clockControl, 4, 0) + 4) * 0.5f;
}

void AMD_K14_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    NodeRegisters node(bridge);
    const bool dct0 = DctEnabled(bridge->ReadConfig(0x94));
    if (!dct0 && !node.HasExtendedSpace()) return;  // controller 1 is out of reach
    record->memoryType = MEMORY_DDR3;

    uint32_t t, u, h;
    if (dct0) {
        t = bridge->ReadConfig(0x88);
        // DRAM timing 0 behind the controller's own index/data pair.
        bridge->WriteConfig(0xF0, 0x40);
        u = bridge->ReadConfig(0xF4);
        h = bridge->ReadConfig(0x94);
    } else {
        node.Ext(2, 0x188, &t);
        node.ExtWrite(2, 0x1F0, 0x40);
        node.Ext(2, 0x1F4, &u);
        node.Ext(2, 0x194, &h);
    }
    record->casLatency = static_cast<float>(Bits(t, 3, 0) + 4);
    record->rcd = static_cast<int>(Bits(u, 3, 0)) + 5;
    record->rp = static_cast<int>(Bits(u, 11, 8)) + 5;
    record->ras = static_cast<int>(Bits(u, 20, 16)) + 15;
    record->rc = static_cast<int>(Bits(u, 29, 24)) + 16;
    ApplyRatio(kK14Ratios, static_cast<int>(Bits(h, 4, 0)), record);
}

void AMD_K15_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    NodeRegisters node(bridge);
    const int id = bridge->GetDeviceID();
    const bool ddr4Capable = id == 0x1572 || id == 0x15B2;
    uint32_t dramControl;
    if (ddr4Capable && node.Ext(2, 0x78, &dramControl))
        record->memoryType = Bits(dramControl, 10, 8) == 2 ? MEMORY_DDR4 : MEMORY_DDR3;
    else
        record->memoryType = MEMORY_DDR3;
    if (!node.HasExtendedSpace()) {
        // Only the bridge's own registers: whether controller 0 runs and
        // its clock ratio.
        const uint32_t h = bridge->ReadConfig(0x94);
        if (!DctEnabled(h)) return;
        record->channels = 1;
        K15Ratio(id, h, record);
        return;
    }

    // F1x10C selects the controller whose registers function 2 shows; the
    // selection found is put back whatever the reads in between gave. A
    // selection that cannot be read is not written: controller 0 alone.
    uint32_t select;
    node.Ext(1, 0x10C, &select);
    const bool selectable = select != 0xFFFFFFFFu;
    if (selectable) node.ExtWrite(1, 0x10C, select & ~7u);
    int active = 0;
    uint32_t h = bridge->ReadConfig(0x94), t0 = 0, t1 = 0;
    if (DctEnabled(h)) {
        ++active;
        node.Ext(2, 0x200, &t0);
        node.Ext(2, 0x204, &t1);
    }
    int second = -1;
    if (id == 0x1402 || id == 0x1572 || id == 0x1602) second = 1;
    if (id == 0x141C) second = 3;
    if (second != -1 && selectable) {
        uint32_t now;
        node.Ext(1, 0x10C, &now);
        node.ExtWrite(1, 0x10C, (now & ~7u) | static_cast<uint32_t>(second));
        uint32_t h2;
        node.Ext(2, 0x94, &h2);
        if (DctEnabled(h2)) {
            ++active;
            h = h2;
            node.Ext(2, 0x200, &t0);
            node.Ext(2, 0x204, &t1);
        }
    }
    if (selectable) node.ExtWrite(1, 0x10C, select);
    if (active == 0) return;
    record->channels = active;

    record->casLatency = static_cast<float>(Bits(t0, 4, 0));
    record->rcd = static_cast<int>(Bits(t0, 12, 8));
    record->rp = static_cast<int>(Bits(t0, 20, 16));
    record->ras = static_cast<int>(Bits(t0, 29, 24));
    record->rc = static_cast<int>(ddr4Capable ? Bits(t1, 6, 0) : Bits(t1, 5, 0));
    K15Ratio(id, h, record);

    // The north-bridge frequency id is one bit narrower on models 00h-0Fh.
    uint32_t nbPstate;
    if (node.Ext(5, 0x174, &nbPstate)) {
        IdentificationRegisters leaf1;
        QueryIdentificationLeaf(&leaf1, 1);
        const uint32_t fid = (leaf1.eax & 0xFFF00) == 0xF00 ? Bits(nbPstate, 7, 3) : Bits(nbPstate, 8, 3);
        record->uncoreMultiplier = static_cast<float>(fid + 4) / static_cast<float>(1u << Bits(nbPstate, 9, 9));
    }
}

void AMD_K16_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    NodeRegisters node(bridge);
    record->memoryType = MEMORY_DDR3;
    record->channels = 1;
    const uint32_t h = bridge->ReadConfig(0x94);
    uint32_t t0, t1, nbPstate;
    if (node.Ext(2, 0x200, &t0)) {
        record->casLatency = static_cast<float>(Bits(t0, 4, 0));
        record->rcd = static_cast<int>(Bits(t0, 12, 8));
        record->rp = static_cast<int>(Bits(t0, 20, 16));
        record->ras = static_cast<int>(Bits(t0, 29, 24));
    }
    if (node.Ext(2, 0x204, &t1)) record->rc = static_cast<int>(Bits(t1, 5, 0));
    ApplyRatio(kK15RatiosA, static_cast<int>(Bits(h, 4, 0)), record);
    if (node.Ext(5, 0x174, &nbPstate))
        record->uncoreMultiplier = static_cast<float>(Bits(nbPstate, 8, 3) + 4) / static_cast<float>(1u << Bits(nbPstate, 9, 9));
}

void AMD_K17_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    ReadZenMemoryControllers(bridge, record, 0x1022);
}

namespace {

// The Raven Ridge and Picasso APUs (processor classes 7 to 10 of the K17
// group) share their memory clock with the integrated graphics, whose
// current clocks the display interface has read: that clock is the
// memory's own, where the MEMCLK ratio of the controller is not trusted.
// An adapter whose memory clock no API could read (on Linux no display
// library answers it) leaves the controller's ratio in place.
constexpr int kApuClasses[] = {0x2100007, 0x2100008, 0x2100009, 0x210000A};
constexpr int kApuGraphics[] = {0x15DD, 0x15D8};  // first the Raven, then the Picasso die

bool ApuGraphicsMemoryClock(CMemoryInfo* record) {
    CDisplayInterface* display = ZARVOSDK::GetInstance()->GetDisplayInterface();
    CProcessor* p = Processor0();
    if (!display || !p) return false;
    bool apu = false;
    for (int c : kApuClasses) apu = apu || p->MatchClassCode(c);
    if (!apu) return false;
    CTList<CDisplayAdapter> found;
    for (int device : kApuGraphics)
        if (display->FindAdapters(0x1002, device, &found)) break;
    CTListIterator<CDisplayAdapter> it(&found);
    for (CDisplayAdapter* a = it.First(); a; a = it.Next()) {
        const CPerformanceLevel* current = a->GetCurrentClocksLevel();
        if (!current || !(current->clocks.memory > 0.0f)) continue;
        record->dramClock = current->clocks.memory;
        record->dramClockDirect = 1;
        record->ratioText[0] = '\0';
        record->dramBusRatio = -1.0f;
        return true;
    }
    return false;
}

}  // namespace

void ReadZenMemoryControllers(CNorthBridge* bridge, CMemoryInfo* record, int vendorId) {
    record->memoryType = MEMORY_DDR4;
    record->channels = 0;
    IdentificationRegisters topology;
    QueryIdentificationLeaf(&topology, static_cast<int>(0x8000001Eu));
    const int nodes = static_cast<int>(Bits(topology.ecx, 10, 8)) + 1;

    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!pci) return;
    uint32_t keptBridge = 0, keptBase = 0;
    if (pci->Lock(kPciLockMs)) {
        CTList<CDevice> bridges;
        pci->FindDevicesByID(vendorId, bridge->GetDeviceID(), &bridges);
        CTListIterator<CDevice> it(&bridges);
        int node = 0;
        for (CDevice* d = it.First(); d && node < nodes; d = it.Next(), ++node) {
            if (!d->HasType(DEVICE_PCI)) continue;
            const uint32_t address = SmnBridgeAddress(static_cast<CPCIDevice*>(d));
            for (int c = kUmcChannels - 1; c >= 0; --c) {
                const uint32_t base = kUmcBase + static_cast<uint32_t>(c) * kUmcStride;
                uint32_t status, config;
                // Bit 19 of the channel's status: the channel is fused off.
                if (!ReadSmn(address, base + 0xDF0, &status) || Bits(status, 19, 19)) continue;
                if (!ReadSmn(address, base + 0x200, &config) || Bits(config, 6, 0) == 0) continue;
                ++record->channels;
                keptBridge = address;
                keptBase = base;
            }
        }
        bridges.RemoveAll();
        pci->Unlock();
    }
    if (record->channels == 0) return;
    if (record->channels > kUmcChannels) record->channels = kUmcChannels;
    const bool graphicsClock = ApuGraphicsMemoryClock(record);

    if (!pci->Lock(kPciLockMs)) return;
    uint32_t v;
    if (ReadValidSmn(keptBridge, keptBase + 0x200, &v)) {
        const int memclk = static_cast<int>(Bits(v, 6, 0));
        if (!graphicsClock && !ApplyRatio(kZenRatios, memclk, record)) {
            if (memclk <= 75) {
                record->dramBusRatio = static_cast<float>(memclk / 3.0);
                FormatString(record->ratioText, sizeof record->ratioText, "3:%d", memclk);
            } else {
                record->dramBusRatio = static_cast<float>(memclk - 75) * 0.5f + 25.0f;
                FormatString(record->ratioText, sizeof record->ratioText, "2:%d", memclk - 25);
            }
        }
        record->commandRate = Bits(v, 10, 10) ? 2 : 1;
    }
    if (ReadValidSmn(keptBridge, keptBase + 0xD6C, &v) && record->dramBusRatio > 0.0f)
        record->uncoreMultiplier = Bits(v, 3, 3) ? record->dramBusRatio : record->dramBusRatio * 0.5f;
    if (ReadValidSmn(keptBridge, keptBase + 0x204, &v)) {
        record->casLatency = static_cast<float>(Bits(v, 5, 0));
        record->ras = static_cast<int>(Bits(v, 14, 8));
        record->rcd = static_cast<int>(Bits(v, 21, 16));
    }
    if (ReadValidSmn(keptBridge, keptBase + 0x208, &v)) {
        record->rc = static_cast<int>(Bits(v, 7, 0));
        record->rp = static_cast<int>(Bits(v, 21, 16));
    }
    pci->Unlock();
}
