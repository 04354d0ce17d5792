#include "sdk/cpu/intel_sandy_bridge.h"

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/list.h"
#include "sdk/core/root.h"
#include "sdk/cpu/cpu_families.h"
#include "sdk/cpu/cpu_thread.h"

namespace {

constexpr int kIntel = 0x8086;

// The brand string's clocks, in the order tested (2.90 GHz is not among
// them: such a part takes its clock from the ratio).
const int kBrandClocks[] = {3600, 3500, 3400, 3300, 3200, 3100, 3000, 2800, 2700, 2600, 2500,
                            2400, 2300, 2200, 2100, 2000, 1900, 1800, 1700, 1600, 1500, 1400};

// Technology, code name and revision by model. Ivy Bridge-E/EP steppings
// 2 to 4 are told apart by the uncore (kServerRevisions) instead; stepping 7
// is the Ivy Bridge-EX die alone.
struct ModelRow {
    int model;
    float technology;  // micrometres
    const char* codeName;
    const char* revisions[10];  // by stepping 0 to 9; null: unchanged
};
const ModelRow kModels[] = {
    // model technology code name            stepping 0  1        2        3        4        5        6        7           8         9
    {0x2A,   0.032f,    "Sandy Bridge",      {"A1",      nullptr, "B2",    "C0",    nullptr, "D0",    "D1",    "D2/G1/Q0", nullptr,  nullptr}},
    {0x2D,   0.032f,    "Sandy Bridge-E/EP", {nullptr,   "A1",    "B0",    nullptr, nullptr, "C0",    "C1/M0", "C2/M1",    nullptr,  nullptr}},
    {0x3A,   0.022f,    "Ivy Bridge",        {"A0",      "A1",    "B0",    nullptr, "C0",    "M0/K0", "D0",    "E0",       "E0/L0",  "E1/L1"}},
    {0x3E,   0.022f,    "Ivy Bridge-E/EP",   {nullptr,   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "D1",       nullptr,  nullptr}},
};

// Signatures of several dies. Sandy Bridge 206A7: D2 the 4-core die
// (8 MB), G1 and Q0 the 2-core dies (4 MB), which only their graphics tell
// apart. Sandy Bridge-E/EP 206D6 and 206D7: C the 8-core die (20 MB), M the
// 4-core die (10 MB). Ivy Bridge 306A9 (E1 and N0 of four cores, L1 and P0
// of two, each pair told apart by its graphics): the naming rows name the
// parts they know by model number; the other two-core Celeron and Pentium
// parts are of the P0 die, with the smaller graphics.
const IntelDieRow kDies[] = {
    // model  stepping  cores  l3 KB       revision  brand
    {0x2A,    7,        2,     4096,       "G1/Q0"},
    {0x2A,    7,        4,     8192,       "D2"},
    {0x2D,    6,        4,     10240,      "M0"},
    {0x2D,    6,        8,     20480,      "C1"},
    {0x2D,    7,        4,     10240,      "M1"},
    {0x2D,    7,        8,     20480,      "C2"},
    {0x3A,    9,        2,     kNamingAny, "P0",     "Celeron/Pentium"},
};

// Ivy Bridge-E/EP revisions by stepping and cores per package: the die
// (6, 10 or 12 cores) gives a pair of revisions, and the uncore's die
// stepping field (bits 24:19 of PCU function 3 register 0x94) picks one.
// The field is six bits wide: its values run up to 56, bit 4 telling the
// minor revision and bit 5 the major one apart.
struct ServerRevisionRow {
    int stepping;
    int minCores, maxCores;
    const char* both;  // without the uncore's answer
    int fieldA;
    const char* revisionA;
    int fieldB;
    const char* revisionB;
};
const ServerRevisionRow kServerRevisions[] = {
    // stepping cores    both     field revision field revision
    {2,         1,  6,   "R0/R1", 6,    "R0",    22,   "R1"},
    {2,         7,  10,  "L1/L2", 4,    "L1",    20,   "L2"},
    {2,         12, 12,  "B1/B2", 8,    "B1",    12,   "B2"},
    {3,         12, 12,  "B3",    -1,   nullptr, -1,   nullptr},
    {4,         1,  6,   "S0/S1", 34,   "S0",    50,   "S1"},
    {4,         7,  10,  "M0/M1", 32,   "M0",    48,   "M1"},
    {4,         12, 12,  "C0/C1", 8,    "C0",    56,   "C1"},
};

// Package by model and platform id. The mobile socket parts share platform
// id 4 with the soldered ones; the host bridge tells them apart (below).
const IntelPackageRow kPackages[] = {
    // model  platform ids          package                      mobile
    {0x2A,    Platforms(1),         0x1002D, /* 1155 LGA */      0},
    {0x3A,    Platforms(1),         0x1002D, /* 1155 LGA */      0},
    {0x2A,    Platforms(4),         0x10035, /* 988B rPGA */     1},
    {0x3A,    Platforms(4),         0x10035, /* 988B rPGA */     1},
    {0x2D,    Platforms(0, 1, 2),   0x1002E, /* 2011 LGA */      0},
    {0x2D,    Platforms(6),         0x1002E, /* 2011 LGA */      0},
    {0x3E,    Platforms(0, 1, 2),   0x1002E, /* 2011 LGA */      0},
    {0x3E,    Platforms(6),         0x1002E, /* 2011 LGA */      0},
    {0x2D,    Platforms(3),         0x10044, /* 1356 LGA */      0},
    {0x3E,    Platforms(3),         0x10044, /* 1356 LGA */      0},
};
constexpr int kPackageRPGA988B = 0x10035;
constexpr int kPackageBGA1023 = 0x1004E;

// The host bridge's vendor-specific capability (id 9) at 0xE0 carries the
// fuse word at 0xE8 whose bit 19 marks the ball-grid package.
constexpr int kHostCapability = 0xE0;
constexpr int kVendorSpecificCapability = 9;
constexpr int kHostCapabilityFuses = 0xE8;
constexpr uint32_t kFuseBallGrid = 1u << 19;

// The QPI link agents of the server parts and their rate registers: link 0
// is asked, link 1 only when there is no link 0.
struct QpiAgentRow {
    int link0, link1;
    int reg;
    int (*multiplier)(uint32_t value);
};
const QpiAgentRow kQpiAgents[] = {
    // link 0  link 1  register  bus multiplier
    {0x3C80,   0x3C90, 0xD4,     [](uint32_t v) { return static_cast<int>(v & 0x7) * 4 + 20; }},  // Sandy Bridge-EP
    {0x0E80,   0x0E90, 0x80,     [](uint32_t v) { return static_cast<int>(v & 0x7F); }},          // Ivy Bridge-EP
};

// Ivy Bridge-E/EP's power-control unit, function 3, on the last bus.
constexpr int kUncoreBus = 255, kPcuDevice = 10, kPcuFunction = 3, kPcuDieStepping = 0x94;

const ModelRow* FindModel(int model) {
    for (const ModelRow& m : kModels)
        if (m.model == model) return &m;
    return nullptr;
}

// The uncore's die-stepping field; -1 without a PCI interface or a reading.
int ReadDieStepping() {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    uint32_t v;
    if (!pci || !pci->ReadConfigDword(kUncoreBus, kPcuDevice, kPcuFunction, kPcuDieStepping, &v)) return -1;
    return static_cast<int>((v >> 19) & 0x3F);
}

void SetServerRevision(CCPUThread* thread) {
    const int cores = thread->GetCoreCount();
    for (const ServerRevisionRow& r : kServerRevisions) {
        if (r.stepping != thread->stepping || cores < r.minCores || cores > r.maxCores) continue;
        thread->SetRevision(r.both);
        if (r.fieldA < 0) return;
        const int field = ReadDieStepping();
        if (field == r.fieldA) thread->SetRevision(r.revisionA);
        if (field == r.fieldB) thread->SetRevision(r.revisionB);
        return;
    }
}

}  // namespace

Intel_Sandy_Bridge_Infos::Intel_Sandy_Bridge_Infos()
    : CIntelCoreInfos(CPU_CLASS_SANDY_BRIDGE, kIntelSandyBridgePower) {}

void Intel_Sandy_Bridge_Infos::Initialize(CCPUThread* thread) {
    power.InitializeControl(this, thread);
    ReadPackageCode(thread);
    ReadStockClock(thread);
    power.InitializeRegisters(this, thread);
    ReadServerBusMultiplier(thread);
}

void Intel_Sandy_Bridge_Infos::ReadPackageCode(CCPUThread* thread) {
    ReadIntelPackageCode(thread, kPackages);
    if (thread->packageCode != kPackageRPGA988B) return;
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    uint32_t capability, fuses;
    if (!pci || !pci->ReadConfigDword(0, 0, 0, kHostCapability, &capability) ||
        (capability & 0xFF) != kVendorSpecificCapability)
        return;
    // A failed read answers all ones, which would claim the ball-grid
    // package: only a word that was read decides.
    if (pci->ReadConfigDword(0, 0, 0, kHostCapabilityFuses, &fuses) && (fuses & kFuseBallGrid))
        thread->packageCode = kPackageBGA1023;
}

void Intel_Sandy_Bridge_Infos::ReadStockClock(CCPUThread* thread) {
    ReadIntelStockClock(thread, kBrandClocks, static_cast<int>(sizeof kBrandClocks / sizeof kBrandClocks[0]));
}

void Intel_Sandy_Bridge_Infos::ReadServerBusMultiplier(CCPUThread* thread) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!pci) return;
    for (const QpiAgentRow& agent : kQpiAgents) {
        CTList<CDevice> devices;
        if (!pci->FindDevicesByID(kIntel, agent.link0, &devices)) pci->FindDevicesByID(kIntel, agent.link1, &devices);
        CTListIterator<CDevice> it(&devices);
        for (CDevice* d = it.First(); d; d = it.Next()) {
            auto* device = dynamic_cast<CPCIDevice*>(d);
            uint32_t v;
            if (device && device->ReadConfigDword(agent.reg, &v)) thread->busMultiplier = agent.multiplier(v);
        }
    }
}

void Intel_Sandy_Bridge_Infos::Identify(CCPUThread* thread) {
    thread->SetName("Intel Core");
    thread->SetCodeName("Sandy Bridge");
    thread->classCode = CPU_CLASS_SANDY_BRIDGE;
    const ModelRow* model = FindModel(thread->model);
    if (!model) return;

    thread->technology = model->technology;
    thread->SetCodeName(model->codeName);
    if (thread->stepping >= 0 && thread->stepping < 10 && model->revisions[thread->stepping])
        thread->SetRevision(model->revisions[thread->stepping]);

    // The die first: a naming row that knows its part's die stands over it.
    const IntelNamingFacts facts = IntelNamingFactsOf(thread, power);
    ApplyIntelDieRevision(kDies, facts, thread);
    ApplyIntelNaming(kSandyBridgeNames, kSandyBridgeNameCount, facts, thread);

    if (thread->model == 0x3E) SetServerRevision(thread);
}

CCPUInfos* NewIntelSandyBridgeInfos() { return new Intel_Sandy_Bridge_Infos(); }
