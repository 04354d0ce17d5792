// The chipset interface on simulated machines: which bridges it finds and
// which is the main one, the north-bridge dispatch by vendor, the Intel rules
// that depend on a register, a device or the memory found, the board cache,
// the i865 memory-controller device, the DRAM clock rule, refresh and close.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <map>
#include <memory>
#include <string>

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/intel_mc_readers.h"
#include "sdk/chipset/northbridge.h"
#include "sdk/chipset/northbridge_intel.h"
#include "sdk/core/codes.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/processor.h"
#include "tests/chipset/pci_ids.h"
#include "tests/foundation/machine_scope.h"
#include "tests/support/pci_machine.h"

namespace {

// 256 bytes of configuration space in the layout of `lspci -xxx`: ids,
// revision and class at their offsets, plus any other bytes given.
std::string Function(const char* location, int vendor, int device, int revision, int base, int sub,
                     const std::map<int, uint8_t>& bytes = {}) {
    uint8_t c[256] = {};
    c[0] = vendor & 0xFF, c[1] = vendor >> 8, c[2] = device & 0xFF, c[3] = device >> 8;
    c[8] = static_cast<uint8_t>(revision), c[0xA] = static_cast<uint8_t>(sub), c[0xB] = static_cast<uint8_t>(base);
    for (const auto& [offset, value] : bytes) c[offset] = value;
    std::string out = std::string(location) + " Function: test\n";
    char line[64];
    for (int row = 0; row < 16; ++row) {
        std::snprintf(line, sizeof line, "%02x:", row * 16);
        out += line;
        for (int i = 0; i < 16; ++i) {
            std::snprintf(line, sizeof line, " %02x", c[row * 16 + i]);
            out += line;
        }
        out += "\n";
    }
    return out + "\n";
}

// A machine of those functions with the chipset interface created.
struct ChipsetMachine {
    explicit ChipsetMachine(const std::string& dump, const std::string& pciJson = "", int flags = CHIPSET_FLAG_REFRESH)
        : pci(pcitest::PciMachine::FromText(dump, pciJson)) {
        ready = pci && pci->Ready();
        if (!ready) return;
        root = ZARVOSDK::GetInstance();
        root->GetPCIInterface()->ScanBus();
        ready = root->CreateChipsetInterface(flags) == 1;
        chipset = root->GetChipsetInterface();
    }
    std::unique_ptr<pcitest::PciMachine> pci;
    ZARVOSDK* root = nullptr;
    CChipsetInterface* chipset = nullptr;
    bool ready = false;
};

// A host bridge with only its identity, whose register reads all fail.
struct BareBridge {
    BareBridge(int vendor, int device, int revision = 0) {
        pci.GetCommonHeader()->vendorID = static_cast<uint16_t>(vendor);
        pci.GetCommonHeader()->deviceID = static_cast<uint16_t>(device);
        pci.GetCommonHeader()->revision = static_cast<uint8_t>(revision);
        bridge = std::make_unique<CNorthBridge>(&pci);
    }
    CPCIDevice pci;
    std::unique_ptr<CNorthBridge> bridge;
};

// ---------------------------------------------------------------- bridges found

TEST(ChipsetInit, MainBridgeIsTheOneAt000AndEveryHostBridgeIsKept) {
    ChipsetMachine m(Function("00:00.0", 0x8086, 0x3405, 0x12, 6, 0) + Function("00:1f.0", 0x8086, 0x3A16, 0, 6, 1) +
                     Function("ff:00.0", 0x8086, 0x2C41, 4, 6, 0) + Function("ff:03.4", 0x8086, 0x2C1C, 4, 6, 0));
    ASSERT_TRUE(m.ready);
    CNorthBridge* main = m.chipset->GetMainNorthBridge();
    ASSERT_NE(main, nullptr);
    EXPECT_STREQ(main->vendor, "Intel");
    EXPECT_STREQ(main->model, "X58");
    EXPECT_STREQ(main->revision, "12");
    ASSERT_EQ(m.chipset->northBridges->GetCount(), 3);
    CTListIterator<CNorthBridge> it(m.chipset->northBridges);
    EXPECT_EQ(it.First(), main);
    // Both uncore bridges are identified too; neither has a model text.
    EXPECT_STREQ(it.Next()->model, "ID2C41");
    CNorthBridge* uncore = it.Next();
    EXPECT_STREQ(uncore->vendor, "Intel");
    EXPECT_STREQ(uncore->model, "ID2C1C");
    // The south bridge is named first, by its own table.
    ASSERT_NE(m.chipset->GetSouthBridge(), nullptr);
    EXPECT_STREQ(m.chipset->GetSouthBridge()->vendor, "Intel");
    EXPECT_STREQ(m.chipset->GetSouthBridge()->model, "82801JIR (ICH10R)");
    // X58 has no reader; the uncore's reader (2C1C) finds DDR3 and no more
    // in these empty registers.
    EXPECT_EQ(m.chipset->GetMemoryInfo()->memoryType, MEMORY_DDR3);
    EXPECT_EQ(m.chipset->GetMemoryInfo()->dramClock, -1.0f);
}

TEST(ChipsetInit, WithoutABridgeAt000TheFirstHostBridgeIsMain) {
    ChipsetMachine m(Function("00:00.0", 0x8086, 0x2448, 0, 6, 4) + Function("00:18.0", 0x1022, 0x1600, 0, 6, 0));
    ASSERT_TRUE(m.ready);
    ASSERT_EQ(m.chipset->northBridges->GetCount(), 1);
    ASSERT_NE(m.chipset->GetMainNorthBridge(), nullptr);
    EXPECT_STREQ(m.chipset->GetMainNorthBridge()->vendor, "AMD");
    EXPECT_EQ(m.chipset->GetSouthBridge(), nullptr);  // no ISA/LPC bridge
}

TEST(ChipsetInit, WithoutAnyHostBridgeTheDeviceAt000IsMain) {
    // An i865 whose host bridge calls itself a memory controller.
    ChipsetMachine m(Function("00:00.0", 0x8086, 0x2570, 0x02, 5, 0x80, {{0xF4, 0x02}}) +
                     Function("00:02.0", 0x8086, 0x2572, 0x02, 3, 0));
    ASSERT_TRUE(m.ready);
    ASSERT_EQ(m.chipset->northBridges->GetCount(), 1);
    CNorthBridge* main = m.chipset->GetMainNorthBridge();
    ASSERT_NE(main, nullptr);
    EXPECT_STREQ(main->model, "i865P/PE/G/i848P");
    EXPECT_STREQ(main->revision, "A2");
}

TEST(ChipsetInit, WithoutAPCIInterfaceItStillInitialises) {
    foundation::MachineScope m;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    ASSERT_EQ(root->CreateChipsetInterface(0), 1);
    EXPECT_EQ(root->GetChipsetInterface()->GetMainNorthBridge(), nullptr);
    EXPECT_EQ(root->GetChipsetInterface()->GetSouthBridge(), nullptr);
    EXPECT_EQ(root->GetChipsetInterface()->northBridges->GetCount(), 0);
    ZARVOSDK::DeleteInstance();
}

// ---------------------------------------------------------------- dispatch

TEST(NorthBridgeDispatch, VendorTextsAndInlineModels) {
    struct Case {
        int vendor, device;
        const char* vendorText;
        const char* model;
    };
    const Case cases[] = {
        // vendor  device  vendor text          model
        {0x0E11, 0x0007, "Compaq",           "Triflex Model 4000"},
        {0x1014, 0x0302, "IBM",              "PCI-X Host Bridge"},
        {0x1074, 0x4E78, "NexGen",           "82C500/1 NxPCI"},
        {0x1166, 0x0007, "ServerWorks",      "NB6635"},
        {0x1166, 0x0009, "ServerWorks",      "NB6536"},
        {0x1166, 0x0011, "ServerWorks",      "CMIC-HE"},
        {0x1166, 0x0012, "ServerWorks",      "NB7430 Grand Champion LE"},
        {0x1166, 0x0014, "ServerWorks",      "GC LE"},
        {0x1166, 0x0010, "ServerWorks",      "ID0010"},  // unlisted: the raw model stays
        {0x1179, 0x0601, "Toshiba",          "ID0601"},  // the vendor text only
        {0x17F3, 0x6020, "RDC",              "R6020"},
        {0x17F3, 0x6021, "RDC",              "R6021"},
        {0x17F3, 0x6022, "RDC",              "R6022"},
        // Vendors with a routine of their own; models stay raw for the ids
        // their tables do not list.
        {0x1002, 0x7912, "ATI",              "ID7912"},
        {0x1022, 0x1600, "AMD",              "ID1600"},
        {0x1025, 0x1543, "ALI",              "ID1543"},
        {0x10B9, 0x1543, "ALI",              "ID1543"},
        {0x1039, 0x0008, "SiS",              "ID0008"},
        {0x1045, 0xC700, "Opti",             "IDC700"},
        {0x1060, 0x8890, "UMC",              "ID8890"},
        {0x1078, 0x0002, "Cyrix",            "ID0002"},
        {0x10DE, 0x0999, "NVIDIA",           "ID0999"},
        {0x1106, 0x3190, "VIA",              "ID3190"},
        {0x1279, 0x0061, "Transmeta",        "ID0061"},
        {0x1D17, 0x1001, "Zhaoxin",          "ID1001"},
        {0x1D94, 0x1460, "Chengdu Haiguang", "ID1460"},
        {0x8086, 0x3405, "Intel",            "X58"},
        {0x8086, 0x0D57, "Intel",            "ID0D57"},  // an Intel host bridge the table does not know
        {0x1234, 0x5678, "ID1234",           "ID5678"},  // an unknown vendor keeps its raw identity
    };
    foundation::MachineScope scope;
    ZARVOSDK::DeleteInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        BareBridge b(c.vendor, c.device, 0x5A);
        CChipsetInterface chipset(0);
        chipset.IdentifyNorthBridge(b.bridge.get());
        EXPECT_STREQ(b.bridge->vendor, c.vendorText);
        EXPECT_STREQ(b.bridge->model, c.model);
        EXPECT_STREQ(b.bridge->revision, "5A");  // no revision of 0x5A is named anywhere
        EXPECT_EQ(chipset.GetMemoryInfo()->memoryType, -1);
    }
    ZARVOSDK::DeleteInstance();
}

TEST(NorthBridgeDispatch, BridgeWithoutADeviceStaysUnnamed) {
    CNorthBridge bridge(nullptr);
    CChipsetInterface chipset(0);
    EXPECT_EQ(bridge.GetVendorID(), 0xFFFF);
    EXPECT_EQ(bridge.GetDeviceID(), 0xFFFF);
    EXPECT_EQ(bridge.GetRevisionID(), 0xFF);
    EXPECT_EQ(bridge.ReadConfig(0), 0xFFFFFFFFu);
    EXPECT_EQ(bridge.WriteConfig(0x50, 0), 0);
    chipset.IdentifyNorthBridge(&bridge);
    EXPECT_STREQ(bridge.vendor, "");
    EXPECT_STREQ(bridge.model, "");
    EXPECT_STREQ(bridge.revision, "");
}

// Compaq's Triflex bridge predates the list's entries for the vendor.
TEST(NorthBridgeDispatch, VendorAndDeviceIdsAreInThePciIdList) {
    const auto ids = chipsettest::ReadPciIds();
    ASSERT_FALSE(ids.empty()) << "no " << chipsettest::kPciIds;
    const std::set<std::pair<int, int>> absent = {{0x0E11, 0x0007}};
    int count = 0;
    const NorthBridgeVendorRow* rows = NorthBridgeVendors(&count);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].vendorId);
        ASSERT_EQ(ids.count(rows[i].vendorId), 1u);
        for (const NorthBridgeModelRow* m = rows[i].models; m && m->device >= 0; ++m) {
            if (absent.count({rows[i].vendorId, m->device})) continue;
            EXPECT_EQ(ids.at(rows[i].vendorId).count(m->device), 1u) << m->model;
        }
    }
}

// ---------------------------------------------------------------- Intel rules

TEST(IntelHostBridgeRules, ServerModelFromRegisterE4) {
    for (const auto& [e5, model] : {std::pair<uint8_t, const char*>{0x08, "S3210"}, {0x00, "S3200"}}) {
        ChipsetMachine m(Function("00:00.0", 0x8086, 0x29F0, 1, 6, 0, {{0xE5, e5}}));
        ASSERT_TRUE(m.ready);
        EXPECT_STREQ(m.chipset->GetMainNorthBridge()->model, model);
    }
}

TEST(IntelHostBridgeRules, G45WhenItsGraphicsDeviceExists) {
    const std::string bridge = Function("00:00.0", 0x8086, 0x2E20, 3, 6, 0);
    {
        ChipsetMachine m(bridge + Function("00:02.0", 0x8086, 0x2E22, 3, 3, 0));
        ASSERT_TRUE(m.ready);
        EXPECT_STREQ(m.chipset->GetMainNorthBridge()->model, "G45/G43");
        EXPECT_STREQ(m.chipset->GetMainNorthBridge()->revision, "A3");
    }
    ChipsetMachine m(bridge);
    ASSERT_TRUE(m.ready);
    EXPECT_STREQ(m.chipset->GetMainNorthBridge()->model, "P45/P43/G45/G43");
}

TEST(IntelHostBridgeRules, I845NamedByStepAndMemory) {
    // Register 0x7C bits 1:0 tell the reader the memory: 0 SDRAM, 1 DDR, 2 neither.
    struct Case {
        int revision, memoryCode;
        const char* model;
        const char* stepping;
    };
    const Case cases[] = {
        // revision  memory code  model    stepping
        {0x03, 2, "i845", "A3"},
        {0x03, 1, "i845D", "A3"},
        {0x05, 1, "i845D", "05"},
        {0x05, 0, "i845", "05"},
        {0x11, 0, "i845E", "E0"},  // the i845E has its own reader and keeps its name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        ChipsetMachine m(Function("00:00.0", 0x8086, 0x1A30, c.revision, 6, 0, {{0x7C, static_cast<uint8_t>(c.memoryCode)}}));
        ASSERT_TRUE(m.ready);
        EXPECT_STREQ(m.chipset->GetMainNorthBridge()->model, c.model);
        EXPECT_STREQ(m.chipset->GetMainNorthBridge()->revision, c.stepping);
    }
    const IntelStepping* e = FindIntelHostBridge(0x1A30)->steppings;
    while (e->revision != 0x11) ++e;
    EXPECT_EQ(e->reader, ReadI845EMemoryController);
}

// What a stand-in reader saw, and a board cache it may report.
struct Seen {
    int calls = 0;
    std::string model, revision;
    bool gotCache = false;
};
Seen g_seen;
int g_cacheKB = -1;
void SpyReader(CNorthBridge* bridge, CMemoryInfo*, CCacheDescriptor* cache) {
    ++g_seen.calls;
    g_seen.model = bridge->model;
    g_seen.revision = bridge->revision;
    g_seen.gotCache = cache != nullptr;
    if (cache && g_cacheKB > 0) cache->size = g_cacheKB;
}

TEST(IntelHostBridgeRules, ReaderRunsAfterTheTextsAndKeepsOneBoardCache) {
    constexpr IntelStepping kSteps[] = {{0x11, "A1"}, {-1}};
    const IntelHostBridgeRow withCache{0x1250, "i430HX", kSteps, SpyReader, kReaderWithCache};
    const IntelHostBridgeRow plain{0x1237, "i440FX", nullptr, SpyReader};
    BareBridge b(0x8086, 0x1250, 0x11);
    CChipsetInterface chipset(CHIPSET_FLAG_REFRESH);

    g_seen = {};
    g_cacheKB = 256;
    ApplyIntelHostBridgeRow(&chipset, b.bridge.get(), withCache);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.model, "i430HX");
    EXPECT_EQ(g_seen.revision, "A1");
    EXPECT_TRUE(g_seen.gotCache);
    ASSERT_NE(chipset.GetExternalCache(), nullptr);
    EXPECT_EQ(chipset.GetExternalCache()->size, 256);

    // Each identification sizes a fresh descriptor; exactly one is kept.
    g_cacheKB = 512;
    ApplyIntelHostBridgeRow(&chipset, b.bridge.get(), withCache);
    ApplyIntelHostBridgeRow(&chipset, b.bridge.get(), withCache);
    ASSERT_NE(chipset.GetExternalCache(), nullptr);
    EXPECT_EQ(chipset.GetExternalCache()->size, 512);

    // A board without a cache: the fresh descriptor is dropped, the one
    // found before stays.
    g_cacheKB = -1;
    ApplyIntelHostBridgeRow(&chipset, b.bridge.get(), withCache);
    ASSERT_NE(chipset.GetExternalCache(), nullptr);
    EXPECT_EQ(chipset.GetExternalCache()->size, 512);

    g_seen = {};
    ApplyIntelHostBridgeRow(&chipset, b.bridge.get(), plain);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_FALSE(g_seen.gotCache);
}

// The i865's DRAM timings are in device 0:6.0, which firmware often hides
// (bit 1 of register 0xF4 clear).
TEST(IntelHostBridgeRules, I865MemoryDeviceShownForTheRunAndHiddenAgainOnClose) {
    const std::string hidden =
        R"({"hidden": [{"function": "00:06.0", "control": "00:00.0", "register": "0xF4", "mask": "0x02", "value": "0x00"}]})";
    ChipsetMachine m(Function("00:00.0", 0x8086, 0x2570, 0x02, 6, 0, {{0xF4, 0x00}}) +
                         Function("00:06.0", 0x8086, 0x2576, 0x02, 8, 0x80),
                     hidden);
    ASSERT_TRUE(m.ready);
    CPCIInterface* pci = m.root->GetPCIInterface();
    CNorthBridge* main = m.chipset->GetMainNorthBridge();
    ASSERT_NE(main, nullptr);
    EXPECT_STREQ(main->model, "i865P/PE/G/i848P");
    EXPECT_EQ(m.chipset->i865Device6State, 0);
    EXPECT_EQ(IsI865Device6Enabled(main), 1);
    EXPECT_NE(pci->FindDevice(0, 6, 0), nullptr);  // listed by the rescan

    EXPECT_EQ(m.chipset->Refresh(), 1);
    EXPECT_EQ(m.chipset->i865Device6State, 0);  // the state found first is kept

    m.chipset->Close();
    EXPECT_EQ(IsI865Device6Enabled(main), 0);
    EXPECT_EQ(main->ReadConfig(0xF4) & ~2u, 0u);  // only that bit was changed
    pci->ScanBus();
    EXPECT_EQ(pci->FindDevice(0, 6, 0), nullptr);
}

TEST(IntelHostBridgeRules, I865DeviceAlreadyShownIsLeftOn) {
    ChipsetMachine m(Function("00:00.0", 0x8086, 0x2578, 0x02, 6, 0, {{0xF4, 0x02}}));
    ASSERT_TRUE(m.ready);
    EXPECT_STREQ(m.chipset->GetMainNorthBridge()->model, "i875P");
    EXPECT_EQ(m.chipset->i865Device6State, 1);
    m.chipset->Close();
    EXPECT_EQ(IsI865Device6Enabled(m.chipset->GetMainNorthBridge()), 1);
}

// ---------------------------------------------------------------- DRAM clock

TEST(DRAMClock, FirstRuleThatApplies) {
    struct Case {
        const char* what;
        int direct;
        float stored, ratio, offset;
        int divisor;
        float bus, multiplier, expected;
    };
    const Case cases[] = {
        // what                          direct stored  ratio  offset   div  bus     mult   expected
        {"reader's own clock",           1,     266.0f, 2.0f,  -1.0f,   -1,  -1.0f,  -1.0f, 266.0f},
        {"ratio",                        0,     -1.0f,  1.5f,  -1.0f,   -1,  100.0f, -1.0f, 150.0f},
        {"ratio before offset",          0,     -1.0f,  2.0f,  33.34f,  -1,  100.0f, -1.0f, 200.0f},
        {"offset below the bus",         0,     -1.0f,  -1.0f, -33.34f, -1,  133.34f, -1.0f, 100.0f},
        {"offset above the bus",         0,     -1.0f,  -1.0f, 66.67f,  -1,  133.33f, -1.0f, 200.0f},
        {"core divisor",                 0,     -1.0f,  -1.0f, -1.0f,   8,   200.0f, 10.0f, 250.0f},
        {"no input",                     0,     -1.0f,  -1.0f, -1.0f,   -1,  200.0f, 10.0f, -1.0f},
        {"bus clock 0",                  0,     -1.0f,  1.5f,  -1.0f,   -1,  0.0f,   -1.0f, -1.0f},
        {"bus clock unknown",            0,     -1.0f,  1.5f,  -1.0f,   -1,  -1.0f,  -1.0f, -1.0f},
        {"bus clock not a number",       0,     -1.0f,  1.5f,  -1.0f,   -1,  std::nanf(""), -1.0f, -1.0f},
        // Mends: no negative or infinite clock from an unknown multiplier
        // or a zero divisor.
        {"core multiplier unknown",      0,     -1.0f,  -1.0f, -1.0f,   8,   200.0f, -1.0f, -1.0f},
        {"divisor 0",                    0,     -1.0f,  -1.0f, -1.0f,   0,   200.0f, 10.0f, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryInfo r;
        r.dramClockDirect = c.direct;
        r.dramClock = c.stored;
        r.dramBusRatio = c.ratio;
        r.dramBusOffset = c.offset;
        r.coreClockDivisor = c.divisor;
        EXPECT_FLOAT_EQ(r.ComputeDRAMClock(c.bus, c.multiplier), c.expected);
    }
}

// A processor interface with one package whose core multiplier is set.
class StandInProcessor : public CProcessor {
public:
    int GetClassCode() override { return classCode; }
    float GetCoreMultiplier(int core) override { return core == 0 ? multiplier : -1.0f; }
    int classCode = -1;
    float multiplier = -1.0f;
};
struct StandInCPU {
    StandInCPU() : cpu(0) {
        cpu.processorList->Add(&processor);
        cpu.packageCount = 1;
    }
    ~StandInCPU() { cpu.processorList->RemoveAll(); }
    CCPUInterface cpu;
    StandInProcessor processor;
};

TEST(DRAMClock, RefreshRecomputesItFromTheProcessorClocks) {
    ChipsetMachine m(Function("00:00.0", 0x8086, 0x2A00, 3, 6, 0));
    ASSERT_TRUE(m.ready);
    StandInCPU cpu;
    cpu.cpu.measuredBusClock = 200.0f;
    cpu.processor.multiplier = 12.0f;
    EXPECT_EQ(CChipsetInterface::GetBusClock(&cpu.cpu), 200.0f);
    EXPECT_EQ(CChipsetInterface::GetCoreMultiplier(&cpu.cpu), 12.0f);
    EXPECT_EQ(CChipsetInterface::GetBusClock(nullptr), -1.0f);
    EXPECT_EQ(CChipsetInterface::GetCoreMultiplier(nullptr), -1.0f);

    m.root->cpuInterface = &cpu.cpu;
    m.chipset->GetMemoryInfo()->coreClockDivisor = 6;
    EXPECT_EQ(m.chipset->Refresh(), 1);
    EXPECT_FLOAT_EQ(m.chipset->GetMemoryInfo()->dramClock, 400.0f);
    m.root->cpuInterface = nullptr;
}

// ---------------------------------------------------------------- refresh

TEST(ChipsetRefresh, OnlyWithTheFlagAndWithoutResettingTexts) {
    for (int flags : {0, static_cast<int>(CHIPSET_FLAG_REFRESH)}) {
        SCOPED_TRACE(flags);
        ChipsetMachine m(Function("00:00.0", 0x8086, 0x2A00, 3, 6, 0) + Function("00:1f.0", 0x8086, 0x2815, 3, 6, 1),
                         "", flags);
        ASSERT_TRUE(m.ready);
        CNorthBridge* main = m.chipset->GetMainNorthBridge();
        ASSERT_NE(main, nullptr);
        CSouthBridge* south = m.chipset->GetSouthBridge();
        ASSERT_NE(south, nullptr);
        EXPECT_STREQ(south->model, "82801HBM (ICH8M)");
        FormatString(south->model, sizeof south->model, "%s", "kept");
        // Texts that an earlier identification had changed, as readers do.
        FormatString(main->vendor, sizeof main->vendor, "%s", "changed");
        FormatString(main->revision, sizeof main->revision, "%s", "B9");
        m.chipset->GetMemoryInfo()->dramBusRatio = 2.0f;
        EXPECT_EQ(m.chipset->Refresh(), 1);
        EXPECT_STREQ(main->vendor, flags ? "Intel" : "changed");
        // The mobile 965's reader names revision 3 "C0" again.
        EXPECT_STREQ(main->revision, flags ? "C0" : "B9");
        EXPECT_STREQ(south->model, "kept");  // the south bridge is named once, by Init
        EXPECT_EQ(m.chipset->GetMemoryInfo()->dramClock, -1.0f);  // no bus clock without processors
        EXPECT_EQ(m.chipset->northBridges->GetCount(), 1);
    }
}

// ---------------------------------------------------------------- i440 boards

TEST(ChipsetI440, NewerProcessorOnAnOldChipset) {
    struct Case {
        int vendor, device, classCode, expected;
    };
    const Case cases[] = {
        // vendor  device  class        answer
        {0x8086, 0x7190, 0x1000805, 0},  // Pentium II Xeon on an i440BX
        {0x8086, 0x7190, 0x1001000, 1},  // NetBurst
        {0x8086, 0x7192, 0x1001003, 1},  // the brand byte does not count
        {0x8086, 0x7180, 0x2100000, 1},  // another vendor's processor
        {0x8086, 0x1237, 0x1001000, 1},  // i440FX
        {0x8086, 0x7190, -1, 0},         // no identification record
        {0x8086, 0x2A00, 0x1001000, 0},  // not an i440
        {0x1106, 0x7190, 0x1001000, 0},  // not Intel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classCode);
        ChipsetMachine m(Function("00:00.0", c.vendor, c.device, 3, 6, 0));
        ASSERT_TRUE(m.ready);
        StandInCPU cpu;
        cpu.processor.classCode = c.classCode;
        EXPECT_EQ(m.chipset->IsI440HostWithNewerCPU(&cpu.cpu), c.expected);
        EXPECT_EQ(m.chipset->IsI440HostWithNewerCPU(nullptr), 0);
    }
    CChipsetInterface empty(0);
    StandInCPU cpu;
    EXPECT_EQ(empty.IsI440HostWithNewerCPU(&cpu.cpu), 0);  // no main bridge
}

}  // namespace
