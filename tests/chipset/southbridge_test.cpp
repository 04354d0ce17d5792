// South-bridge naming: the vendor tables and their rules with the facts
// supplied directly (devices present, registers, board names, processor
// package, the power-management ports), the FCH port sequence as a port
// log, the VT8233 power-management base and the SB700 family on simulated
// machines, and every table id against the PCI id list.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/southbridge.h"
#include "sdk/core/root.h"
#include "tests/chipset/pci_ids.h"
#include "tests/foundation/machine_scope.h"
#include "tests/pci/fixture.h"
#include "tests/support/pci_machine.h"

namespace {

// Facts as a test states them. The index/data pair 0xCD6/0xCD7 is a small
// register file that logs every access.
struct Facts : SouthBridgeFacts {
    std::set<std::pair<int, int>> present;
    std::map<std::tuple<int, int, int>, uint32_t> config;  // device, function, register
    std::map<std::pair<int, int>, uint32_t> smbusRevision;  // (vendor, device) -> dword at 0x08
    std::string system, board, package;
    bool driver = false;
    int refuseWritesFrom = -1;  // the n-th write (0 first) and all later ones fail
    uint8_t index = 0x24;       // the index port as the firmware left it
    std::map<int, uint8_t> pm;  // power-management registers
    std::vector<std::string> log;
    int sequences = 0, open = 0, writes = 0;

    bool Present(int v, int d) override { return present.count({v, d}) != 0; }
    bool ReadConfig(int d, int f, int reg, uint32_t* value) override {
        auto it = config.find({d, f, reg});
        if (it == config.end()) return false;
        *value = it->second;
        return true;
    }
    bool ReadDeviceConfig(int v, int d, int reg, uint32_t* value) override {
        auto it = smbusRevision.find({v, d});
        if (it == smbusRevision.end() || reg != 0x08) return false;
        *value = it->second;
        return true;
    }
    const char* SystemProduct() override { return system.c_str(); }
    const char* BaseboardProduct() override { return board.c_str(); }
    const char* Processor0Package() override { return package.c_str(); }
    bool BeginPortSequence() override {
        if (!driver) return false;
        ++sequences, ++open;
        return true;
    }
    void EndPortSequence() override { --open; }
    bool WritePort(int port, uint8_t value) override {
        EXPECT_EQ(open, 1) << "port access outside the held sequence";
        char line[32];
        std::snprintf(line, sizeof line, "w %03X %02X", port, value);
        log.push_back(line);
        if (refuseWritesFrom >= 0 && writes++ >= refuseWritesFrom) return false;
        if (port == 0xCD6) index = value;
        if (port == 0xCD7) pm[index] = value;
        return true;
    }
    bool ReadPort(int port, uint8_t* value) override {
        EXPECT_EQ(open, 1) << "port access outside the held sequence";
        *value = port == 0xCD6 ? index : pm[index];
        char line[32];
        std::snprintf(line, sizeof line, "r %03X %02X", port, *value);
        log.push_back(line);
        return true;
    }
};

struct Bridge {
    Bridge(int vendor, int device, int revision) {
        pci.GetCommonHeader()->vendorID = static_cast<uint16_t>(vendor);
        pci.GetCommonHeader()->deviceID = static_cast<uint16_t>(device);
        pci.GetCommonHeader()->revision = static_cast<uint8_t>(revision);
        south = std::make_unique<CSouthBridge>(&pci);
    }
    CPCIDevice pci;
    std::unique_ptr<CSouthBridge> south;
};

struct Named {
    std::string vendor, model, revision;
};

Named Identify(int vendor, int device, int revision, Facts& facts) {
    Bridge b(vendor, device, revision);
    IdentifySouthBridgeWith(b.south.get(), &facts);
    return {b.south->vendor, b.south->model, b.south->revision};
}

constexpr int kATI = 0x1002, kAMD = 0x1022, kNV = 0x10DE, kIntel = 0x8086;

// ---------------------------------------------------------------- naming rules

TEST(SouthBridgeNaming, RulesWithTheirFacts) {
    struct Case {
        const char* what;
        int vendor, device, revision;
        std::vector<std::pair<int, int>> present;
        std::map<std::tuple<int, int, int>, uint32_t> config;
        const char* system;
        const char* board;
        const char* package;
        const char* vendorText;
        const char* model;
        const char* revisionText;
    };
    const std::tuple<int, int, int> kSata9C{0x14, 3, 0x9C};
    const Case cases[] = {
        // SB700 family, ATI form: the vendor becomes AMD.
        {"SB700 unlisted revision", kATI, 0x439D, 0x20, {}, {{kSata9C, 1}}, "", "", "", "AMD", "SB700", "20"},
        {"SB700", kATI, 0x439D, 0x3A, {}, {{kSata9C, 0}}, "", "", "", "AMD", "SB700", "3A"},
        {"SB750 by strap", kATI, 0x439D, 0x3A, {}, {{kSata9C, 1}}, "", "", "", "AMD", "SB750", "3A"},
        {"SB750 by RAID device", kATI, 0x439D, 0x30, {{kATI, 0x4393}}, {}, "", "", "", "AMD", "SB750", "30"},
        {"SB800", kATI, 0x439D, 0x40, {}, {}, "", "", "", "AMD", "SB800", "40"},
        {"SB850", kATI, 0x439D, 0x4F, {}, {{kSata9C, 0xFF}}, "", "", "", "AMD", "SB850", "4F"},
        {"A40/A50", kATI, 0x439D, 0x42, {{kATI, 0x9804}}, {}, "", "", "", "AMD", "A40/A50 Series FCH", "42"},
        {"SB910/950", kATI, 0x439D, 0x3A, {{kATI, 0x5A14}}, {{kSata9C, 1}}, "", "", "", "AMD", "SB910/950", "3A"},
        {"SB950 by board", kATI, 0x439D, 0x3A, {{kATI, 0x5A14}}, {{kSata9C, 1}}, "", "SABERTOOTH 990FX R2.0", "",
         "AMD", "SB950", "3A"},
        {"SP 5100 last", kATI, 0x439D, 0x3A, {{kATI, 0x5A14}, {kATI, 0x5A12}}, {{kSata9C, 1}}, "",
         "SABERTOOTH 990FX R2.0", "", "AMD", "SP 5100", "3A"},
        {"SB400", kATI, 0x4377, 0x00, {}, {}, "", "", "", "ATI", "SB400", "00"},
        {"ATI unlisted", kATI, 0x4380, 0x00, {}, {}, "", "", "", "ATI", "ID4380", "00"},
        // AMD form.
        {"SB710 by board", kAMD, 0x439D, 0x3A, {{kATI, 0x5A14}}, {{kSata9C, 1}}, "", "870A Fuzion (MS-7660)", "",
         "AMD", "SB710", "3A"},
        {"AMD SB850", kAMD, 0x439D, 0x40, {}, {{kSata9C, 1}}, "", "", "", "AMD", "SB850", "40"},
        {"AMD-8111", kAMD, 0x7468, 0x05, {}, {}, "", "", "", "AMD", "AMD-8111", "05"},
        // Family 17h FCH.
        {"Carrizo", kAMD, 0x790E, 0x51, {}, {}, "", "", "", "AMD", "Carrizo FCH", "51"},
        {"X370", kAMD, 0x790E, 0x51, {{kAMD, 0x43B0}}, {}, "", "", "", "AMD", "X370", "51"},
        {"X399 by package", kAMD, 0x790E, 0x51, {{kAMD, 0x43B0}}, {}, "", "", "Socket SP3r2 (4094)", "AMD", "X399",
         "51"},
        {"X399 first wins", kAMD, 0x790E, 0x51, {{kAMD, 0x43B1}, {kAMD, 0x43B2}}, {}, "", "", "", "AMD", "X399", "51"},
        {"B550 before X570", kAMD, 0x790E, 0x51, {{kAMD, 0x43EE}, {kAMD, 0x149C}}, {}, "", "", "", "AMD", "B550",
         "51"},
        {"X570", kAMD, 0x790E, 0x51, {{kAMD, 0x149C}}, {}, "", "", "", "AMD", "X570", "51"},
        {"TRX40", kAMD, 0x790E, 0x51, {{kAMD, 0x149C}, {kAMD, 0x148C}}, {}, "", "", "", "AMD", "TRX40", "51"},
        {"WRX80", kAMD, 0x790E, 0x51, {{kAMD, 0x149C}, {kAMD, 0x148C}}, {}, "", "Pro WS WRX80E-SAGE", "", "AMD",
         "WRX80", "51"},
        // NVIDIA: one companion set names SPP and MCP alike.
        {"nForce2 MCP-T", kNV, 0x0080, 0xA3, {}, {{{5, 0, 0}, 0x006B10DE}}, "", "", "", "NVIDIA", "nForce2 MCP-T",
         "A3"},
        {"nForce2 MCP", kNV, 0x0060, 0xA3, {}, {{{5, 0, 0}, 0x006710DE}}, "", "", "", "NVIDIA", "nForce2 MCP", "A3"},
        {"410/430", kNV, 0x0261, 0xA2, {}, {}, "", "", "", "NVIDIA", "nForce 410/430 MCP", "A2"},
        {"650i Ultra", kNV, 0x0262, 0xA2, {{kNV, 0x03A2}}, {}, "", "", "", "NVIDIA", "nForce 650i Ultra MCP", "A2"},
        {"750i", kNV, 0x0263, 0xA2, {{kNV, 0x03A3}, {kNV, 0x05BE}}, {}, "", "", "", "NVIDIA", "nForce 750i SLI MCP",
         "A2"},
        {"780i", kNV, 0x0360, 0xA2, {{kNV, 0x03A1}, {kNV, 0x05B0}}, {}, "", "", "", "NVIDIA", "nForce 780i SLI MCP",
         "A2"},
        {"680i", kNV, 0x0360, 0xA2, {{kNV, 0x03A1}, {kNV, 0x0800}}, {}, "", "", "", "NVIDIA", "nForce 680i SLI MCP",
         "A2"},
        {"790i Ultra", kNV, 0x0360, 0xA2, {{kNV, 0x0800}, {kNV, 0x0803}}, {}, "", "", "", "NVIDIA",
         "nForce 790i Ultra SLI MCP", "A2"},
        {"770i", kNV, 0x0360, 0xA2, {{kNV, 0x0803}}, {}, "", "", "", "NVIDIA", "nForce 770i SLI MCP", "A2"},
        {"570 SLI", kNV, 0x0360, 0xA2, {}, {}, "", "", "", "NVIDIA", "nForce 570 SLI", "A2"},
        {"590 by system", kNV, 0x0360, 0xA2, {{kNV, 0x03A1}}, {}, "XDXG061X", "", "", "NVIDIA", "nForce 590 SLI",
         "A2"},
        {"590 by board", kNV, 0x0360, 0xA2, {}, {}, "", "M2N32-SLI DELUXE", "", "NVIDIA", "nForce 590 SLI", "A2"},
        {"630a", kNV, 0x03E1, 0xA2, {{kNV, 0x03E2}}, {}, "", "", "", "NVIDIA", "nForce 630a", "A2"},
        {"560 by bit 0 clear", kNV, 0x0441, 0xA2, {}, {{{10, 0, 0x78}, 0xFE}}, "", "", "", "NVIDIA", "nForce 560",
         "A2"},
        {"520 without the read", kNV, 0x0441, 0xA2, {}, {}, "", "", "", "NVIDIA", "nForce 520", "A2"},
        {"0548 bit 27 first", kNV, 0x0548, 0xA2, {}, {{{9, 0, 0x78}, (1u << 27) | (1u << 30)}}, "", "", "", "NVIDIA",
         "nForce 630a", "A2"},
        {"0548 bit 30", kNV, 0x0548, 0xA2, {}, {{{9, 0, 0x78}, 1u << 30}}, "", "", "", "NVIDIA", "nForce 520", "A2"},
        {"980a by board", kNV, 0x075D, 0xA2, {{kNV, 0x05B1}}, {}, "", "M4N98TD EVO", "", "NVIDIA",
         "nForce 980a SLI MCP", "A2"},
        {"780a", kNV, 0x075D, 0xA2, {{kNV, 0x05B1}}, {}, "", "", "", "NVIDIA", "nForce 780a SLI MCP", "A2"},
        {"750a by board", kNV, 0x075D, 0xA2, {}, {}, "", "MS-7374 board", "", "NVIDIA", "nForce 750a SLI MCP", "A2"},
        {"740a", kNV, 0x075D, 0xA2, {}, {}, "", "", "", "NVIDIA", "nForce 740a SLI MCP", "A2"},
        {"620i first", kNV, 0x07D7, 0xA2, {{kNV, 0x07C3}, {kNV, 0x07C5}}, {}, "", "", "", "NVIDIA", "nForce 620i",
         "A2"},
        {"730i alone", kNV, 0x0AAC, 0xB1, {}, {}, "", "", "", "NVIDIA", "nForce 730i", "B1"},
        {"9400 first", kNV, 0x0AAE, 0xB1, {{kNV, 0x086A}, {kNV, 0x0871}}, {}, "", "", "", "NVIDIA", "GeForce 9400",
         "B1"},
        {"760i", kNV, 0x0AAC, 0xB1, {{kNV, 0x0868}, {kNV, 0x0860}}, {}, "", "", "", "NVIDIA", "nForce 760i SLI MCP",
         "B1"},
        {"ION", kNV, 0x0AAD, 0xB1, {{kNV, 0x087D}}, {}, "", "", "", "NVIDIA", "ION", "B1"},
        {"320M", kNV, 0x0D80, 0xA2, {{kNV, 0x08A4}}, {}, "", "", "", "NVIDIA", "GeForce 320M", "A2"},
        {"NVIDIA unlisted", kNV, 0x0030 + 1, 0xA2, {}, {}, "", "", "", "NVIDIA", "ID0031", "A2"},
        // Intel: steppings and the special rules.
        {"H67 B3", kIntel, 0x1C4A, 0x05, {}, {}, "", "", "", "Intel", "H67", "B3"},
        {"H67 unnamed stepping", kIntel, 0x1C4A, 0x02, {}, {}, "", "", "", "Intel", "H67", "02"},
        {"HM65 only B2", kIntel, 0x1C49, 0x05, {}, {}, "", "", "", "Intel", "HM65", "05"},
        {"HM65 B2", kIntel, 0x1C49, 0x04, {}, {}, "", "", "", "Intel", "HM65", "B2"},
        {"QM67 without steppings", kIntel, 0x1C4F, 0x05, {}, {}, "", "", "", "Intel", "QM67", "05"},
        {"ICH7 A1", kIntel, 0x27B8, 0x01, {}, {}, "", "", "", "Intel", "82801GB (ICH7/R)", "A1"},
        {"ICH8 B2", kIntel, 0x2810, 0x04, {}, {}, "", "", "", "Intel", "82801HB/HR (ICH8/R)", "B2"},
        {"8-series C2", kIntel, 0x9C43, 0x05, {}, {}, "", "", "", "Intel", "8 Series", "C2"},
        {"X79", kIntel, 0x1D41, 0x05, {}, {}, "", "", "", "Intel", "X79", "05"},
        {"C602", kIntel, 0x1D40, 0x05, {{kIntel, 0x1D6F}}, {}, "", "", "", "Intel", "C602", "05"},
        {"PIIX4", kIntel, 0x7110, 0x08, {}, {}, "", "", "", "Intel", "82371 (PIIX4)", "08"},
        {"PIIX4 AB", kIntel, 0x7110, 0x01, {}, {}, "", "", "", "Intel", "82371AB (PIIX4)", "01"},
        {"PIIX4E/M", kIntel, 0x7110, 0x02, {}, {}, "", "", "", "Intel", "82371EB/MB (PIIX4E/M)", "02"},
        {"X99 range", kIntel, 0x8D4F, 0x05, {}, {}, "", "", "", "Intel", "X99", "05"},
        {"C612 inside the X99 range", kIntel, 0x8D44, 0x05, {}, {}, "", "", "", "Intel", "C612", "05"},
        {"Intel unlisted", kIntel, 0x8D50, 0x05, {}, {}, "", "", "", "Intel", "ID8D50", "05"},
        // Small vendors.
        {"M1543C", 0x10B9, 0x1533, 0xC3, {}, {}, "", "", "", "ALI", "M1543C", "C3"},
        {"M1533", 0x1025, 0x1533, 0xBF, {}, {}, "", "", "", "ALI", "M1533", "BF"},
        {"SiS 968", 0x1039, 0x0968, 0x01, {}, {}, "", "", "", "SiS", "968", "01"},
        {"Triflex", 0x0E11, 0xA0F3, 0x01, {}, {}, "", "", "", "Compaq", "Triflex", "01"},
        {"UM8886A", 0x1060, 0x886A, 0x01, {}, {}, "", "", "", "UMC", "UM8886A", "01"},
        {"Cx5530", 0x1078, 0x0100, 0x01, {}, {}, "", "", "", "Cyrix", "Cx5530", "01"},
        {"CSB5", 0x1166, 0x0201, 0x93, {}, {}, "", "", "", "ServerWorks", "CSB5", "93"},
        {"R6035", 0x17F3, 0x6035, 0x01, {}, {}, "", "", "", "RDC", "R6035", "01"},
        {"Zhaoxin", 0x1D17, 0x1001, 0x01, {}, {}, "", "", "", "Zhaoxin", "", "01"},
        {"Hygon", 0x1D94, 0x790E, 0x51, {}, {}, "", "", "", "Chengdu Haiguang", "LPC Bridge", "51"},
        {"VIA VT8237", 0x1106, 0x3227, 0x00, {}, {}, "", "", "", "VIA", "VT8237", "00"},
        {"unknown vendor", 0x10AD, 0x0565, 0x10, {}, {}, "", "", "", "ID10AD", "ID0565", "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Facts f;
        for (const auto& p : c.present) f.present.insert(p);
        f.config = c.config;
        f.system = c.system, f.board = c.board, f.package = c.package;
        const Named n = Identify(c.vendor, c.device, c.revision, f);
        EXPECT_EQ(n.vendor, c.vendorText);
        EXPECT_EQ(n.model, c.model);
        EXPECT_EQ(n.revision, c.revisionText);
    }
}

TEST(SouthBridgeNaming, BridgeWithoutADeviceStaysEmpty) {
    CSouthBridge bridge(nullptr);
    Facts f;
    IdentifySouthBridgeWith(&bridge, &f);
    EXPECT_STREQ(bridge.vendor, "");
    EXPECT_STREQ(bridge.model, "");
}

// ---------------------------------------------------------------- FCH 0x780E

TEST(SouthBridgeFCH, CodeByteNamesTheModelAndEveryChangeIsUndone) {
    struct Case {
        int code;
        const char* model;
    };
    const Case cases[] = {
        {0x00, "Kabini FCH"}, {0x0A, "A55 FCH"},  {0x0B, "A75 FCH"},  {0x0C, "A85X FCH"},
        {0x12, "A68M FCH"},   {0x21, "A76M FCH"}, {0x22, "A78 FCH"},  {0x23, "A88X FCH"},
        {0x25, "A58 FCH"},    {0x26, "A77E FCH"}, {0x27, "A68H FCH"}, {0x30, "30 FCH"},
        {0xFF, "FF FCH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Facts f;
        f.driver = true;
        f.smbusRevision[{kAMD, 0x780B}] = 0x0C050016;  // revision 0x16: 2.6
        f.pm[0xC8] = 0x41, f.pm[0xD8] = 0x07, f.pm[0xD9] = static_cast<uint8_t>(c.code);
        // The block shows the code only once bit 5 of 0xC8 is set and 0xD8 selects it.
        const Named n = Identify(kAMD, 0x780E, 0x11, f);
        EXPECT_EQ(n.model, c.model);
        EXPECT_EQ(n.revision, "2.6");
        EXPECT_EQ(f.sequences, 1);
        EXPECT_EQ(f.open, 0);
        EXPECT_EQ(f.pm[0xC8], 0x41);
        EXPECT_EQ(f.pm[0xD8], 0x07);
        EXPECT_EQ(f.index, 0x24);
    }
}

TEST(SouthBridgeFCH, PortAccessesInOrder) {
    Facts f;
    f.driver = true;
    f.pm[0xC8] = 0x41, f.pm[0xD8] = 0x07, f.pm[0xD9] = 0x23;
    Identify(kAMD, 0x780E, 0x11, f);
    const std::vector<std::string> expected = {
        "r CD6 24", "w CD6 C8", "r CD7 41", "w CD7 61",               // open the block
        "w CD6 D8", "r CD7 07", "w CD7 1E", "w CD6 D9", "r CD7 23",  // select and read the code
        "w CD6 D8", "w CD7 07", "w CD6 C8", "w CD7 41", "w CD6 24",  // put everything back
    };
    EXPECT_EQ(f.log, expected);
}

TEST(SouthBridgeFCH, WithoutTheDriverOrWithWritesRefusedTheSMBusRevisionDecides) {
    for (int refuse : {-2, 0, 1, 2, 3}) {  // -2: no driver
        SCOPED_TRACE(refuse);
        for (uint32_t rev : {0x14u, 0x15u}) {
            Facts f;
            f.driver = refuse != -2;
            f.refuseWritesFrom = refuse;
            f.smbusRevision[{kAMD, 0x780B}] = rev;
            f.pm[0xD9] = 0x23;
            const Named n = Identify(kAMD, 0x780E, 0x11, f);
            EXPECT_EQ(n.model, rev > 0x14 ? "A58/A76/A77/A88X FCH" : "A55/A75/A85X FCH");
            EXPECT_EQ(n.revision, rev > 0x14 ? "2.5" : "2.4");
            EXPECT_EQ(f.open, 0);
        }
    }
    // Neither the SMBus function nor the ports: the generic name, the raw revision.
    Facts none;
    const Named n = Identify(kAMD, 0x780E, 0x11, none);
    EXPECT_EQ(n.model, "A5x/A6x/A7x/A8x FCH");
    EXPECT_EQ(n.revision, "11");
}

// ---------------------------------------------------------------- on a machine

// The south bridge the chipset interface names after a scan of the bus.
CSouthBridge* ScannedSouthBridge() {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    root->GetPCIInterface()->ScanBus();
    if (root->CreateChipsetInterface(0) != 1) return nullptr;
    return root->GetChipsetInterface()->GetSouthBridge();
}

TEST(SouthBridgeSystem, VT8233PowerManagementBaseAndTheSystemFacts) {
    // The VT8233 at 0:11.0 with its PM base 0xE401 (enabled) in register 0x88.
    auto m = pcitest::PciMachine::FromText(
        pcitest::DumpText({pcitest::FunctionSpace("00:11.0", 0x30741106, 0x06010000).Set(0x88, 0xE401)}));
    ASSERT_TRUE(m && m->Ready());
    CSouthBridge* south = ScannedSouthBridge();
    ASSERT_NE(south, nullptr);
    EXPECT_STREQ(south->vendor, "VIA");
    EXPECT_STREQ(south->model, "VT8233");
    EXPECT_EQ(south->ioBase, 0xE400);

    EXPECT_EQ(IsPCIDevicePresent(0x1106, 0x3074), 1);
    EXPECT_EQ(IsPCIDevicePresent(0x1106, 0x3075), 0);
    // No DMI interface: the board names are empty, so no board rule applies.
    EXPECT_STREQ(GetSystemProductName(), "");
    EXPECT_STREQ(GetBaseboardProductName(), "");
    SystemSouthBridgeFacts facts;
    uint32_t v = 0;
    EXPECT_TRUE(facts.ReadDeviceConfig(0x1106, 0x3074, 0x88, &v));
    EXPECT_EQ(v & 0xFFFF, 0xE401u);
    EXPECT_FALSE(facts.ReadDeviceConfig(0x1106, 0x3075, 0x88, &v));
    EXPECT_STREQ(facts.Processor0Package(), "");  // no processor interface
}

// The SB700 family through the system's own facts: the bridge is the LPC
// function 0:20.3 (1002:439D), its revision and bit 0 of its register 0x9C
// read through the PCI interface, and the RAID SATA controller 1002:4393
// found by the bus scan.
TEST(SouthBridgeSystem, SB700FamilyByTheLpcFunctionsRevisionAndRegister9C) {
    struct Case {
        const char* what;
        uint8_t revision;
        uint32_t register9C;
        bool raidSata;
        const char* model;
    };
    const Case kCases[] = {
        {"SB700", 0x3A, 0, false, "SB700"},
        {"bit 0 set", 0x3A, 1, false, "SB750"},
        {"only bit 0 counts", 0x3A, 0xFFFFFFFE, false, "SB700"},
        {"the RAID SATA controller", 0x3A, 0, true, "SB750"},
        {"a later revision", 0x40, 0, false, "SB800"},
        {"a later revision with bit 0", 0x40, 1, false, "SB850"},
        {"an unlisted revision keeps the family's name", 0x20, 1, true, "SB700"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<pcitest::FunctionSpace> functions = {
            pcitest::FunctionSpace("00:14.0", 0x43851002, 0x0C050000u | c.revision, 0x80),
            pcitest::FunctionSpace("00:14.3", 0x439D1002, 0x06010000u | c.revision, 0x80).Set(0x9C, c.register9C)};
        if (c.raidSata) functions.push_back(pcitest::FunctionSpace("00:11.0", 0x43931002, 0x01040000));
        auto m = pcitest::PciMachine::FromText(pcitest::DumpText(functions));
        ASSERT_TRUE(m && m->Ready()) << (m ? m->Error() : "");
        CSouthBridge* south = ScannedSouthBridge();
        ASSERT_NE(south, nullptr);
        EXPECT_STREQ(south->vendor, "AMD");
        EXPECT_STREQ(south->model, c.model);
        char revision[8];
        std::snprintf(revision, sizeof revision, "%02X", c.revision);
        EXPECT_STREQ(south->revision, revision);
    }
}

// ---------------------------------------------------------------- PCI id list

TEST(SouthBridgeTables, EveryIdIsInThePciIdList) {
    const auto ids = chipsettest::ReadPciIds();
    ASSERT_FALSE(ids.empty()) << chipsettest::kPciIds;
    // Newer or rarer parts the list does not carry.
    const std::map<int, std::set<int>> absent = {
        {0x8086, {0x068E, 0x0697, 0x2910, 0x2911, 0x2913, 0x2915, 0x4381, 0x4385, 0x4386, 0x4387, 0x4388, 0x4389,
                  0x7A82, 0x8CCA, 0x8CCC, 0x8CCE, 0x8CCF, 0x9D41, 0xA1C0, 0xA1C8, 0xA244, 0xA2C0, 0xA2CA, 0xA301,
                  0xA308, 0xA30A, 0xA3C1}},
        {0x1022, {0x439D, 0x43B2, 0x43B3, 0x43D0, 0x43EC}},
        {0x1106, {0x3402}},
        {0x10DE, {0x0030, 0x0800, 0x0802, 0x0803, 0x08A1}},
    };
    // The devices the rules look for, under the vendor they are looked for.
    const std::map<int, std::set<int>> companions = {
        {0x1002, {0x4393, 0x9802, 0x9803, 0x9804, 0x9805, 0x5A10, 0x5A12, 0x5A13, 0x5A14}},
        {0x1022, {0x780B, 0x43B0, 0x43B1, 0x43B2, 0x43B3, 0x43D0, 0x43D5, 0x43EC, 0x43EE, 0x149C, 0x148C}},
        {0x10DE, {0x03A1, 0x03A2, 0x03A3, 0x05B1, 0x0800, 0x0802, 0x0803, 0x084D, 0x07C3, 0x07C5, 0x03D6, 0x03E2,
                  0x086A, 0x086C, 0x087A, 0x0868, 0x0864, 0x0865, 0x086D, 0x0860, 0x0871, 0x087D, 0x08A0, 0x08A1,
                  0x08A3, 0x08A4}},
        {0x8086, {0x1D60}},
    };
    auto check = [&](int vendor, int device) {
        auto a = absent.find(vendor);
        const bool expectAbsent = a != absent.end() && a->second.count(device);
        auto v = ids.find(vendor);
        const bool listed = v != ids.end() && v->second.count(device);
        EXPECT_NE(listed, expectAbsent) << std::hex << vendor << ":" << device;
    };
    int count = 0;
    const SouthBridgeVendor* vendors = SouthBridgeVendors(&count);
    for (int i = 0; i < count; ++i) {
        if (vendors[i].vendorId == 0x1D17) continue;  // every Zhaoxin device
        EXPECT_TRUE(ids.count(vendors[i].vendorId)) << std::hex << vendors[i].vendorId;
        // ALi's older vendor id shares the table; the list keeps the devices under 0x10B9.
        const int listedUnder = vendors[i].vendorId == 0x1025 ? 0x10B9 : vendors[i].vendorId;
        for (const SouthBridgeRow* r = vendors[i].rows; r && r->first >= 0; ++r)
            for (int d = r->first; d <= r->last; ++d) check(listedUnder, d);
    }
    for (const auto& [vendor, devices] : companions)
        for (int d : devices) check(vendor, d);
}

// The Intel models against the list's names for the same ids. The table
// writes an ICH as its part number with its short name in brackets
// ("82801JIR (ICH10R)"), a PCH by its part ("Z77") or its generation
// ("Skylake PCH"), or as the list names it ("8 Series"); the list writes the
// part and what the function is ("82801JIR (ICH10R) LPC Interface
// Controller"), some PCHs by their own code name ("Sunrise Point-LP").
// Texts are compared without case and hyphens, as whole words, so that
// "ICH8M" does not pass for "ICH8M-E": a model agrees when one
// "/"-alternative of its part number is a word of the list's name (or the
// list names no part) and one of its bracketed name is a word or the whole
// bracket of the list's name (or the list names none of the family), or, for
// a model without a bracket, when every word of one of its alternatives is a
// word of the list's name or the list's name carries the generation of the
// model's code name. A code name is the processor generation's ("Skylake"),
// never a pattern of part numbers: "H8x/P8x" is no name the list could carry.
std::string Squeezed(const std::string& t) {
    std::string out;
    for (char c : t)
        if (c != ' ' && c != '-') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::set<std::string> ListWords(const std::string& name) {
    std::set<std::string> words;
    std::string word, bracket;
    int depth = 0;
    for (char c : name + " ") {
        if (c == '(') depth = 1, bracket.clear();
        else if (c == ')' && depth) depth = 0, words.insert(Squeezed(bracket));
        else if (depth) bracket += c;
        if (c == ' ' || c == '/' || c == '(' || c == ')' || c == '[' || c == ']' || c == ',') {
            if (!word.empty()) words.insert(Squeezed(word));
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

bool AnyAlternativeIn(const std::string& text, const std::set<std::string>& words) {
    size_t start = 0;
    for (size_t slash; (slash = text.find('/', start)) != std::string::npos; start = slash + 1)
        if (words.count(Squeezed(text.substr(start, slash - start)))) return true;
    return words.count(Squeezed(text.substr(start))) != 0;
}

// Whether every blank-separated word of one "/"-alternative of `text` is a
// word of the list's name ("8 Series Mobile Super SKU").
bool AllWordsOfAnAlternativeIn(const std::string& text, const std::set<std::string>& words) {
    size_t start = 0;
    for (size_t end; start <= text.size(); start = end + 1) {
        end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string alternative = text.substr(start, end - start);
        bool all = !alternative.empty();
        size_t from = 0;
        for (size_t blank; from <= alternative.size() && all; from = blank + 1) {
            blank = alternative.find(' ', from);
            if (blank == std::string::npos) blank = alternative.size();
            const std::string word = alternative.substr(from, blank - from);
            if (!word.empty() && !words.count(Squeezed(word))) all = false;
        }
        if (all) return true;
    }
    return false;
}

bool AnyWordStartsWith(const std::set<std::string>& words, const std::string& prefix, bool digit = false) {
    for (const std::string& w : words)
        if (digit ? (!w.empty() && std::isdigit(static_cast<unsigned char>(w[0]))) : w.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// Code names and how the list names the same generation.
const std::vector<std::pair<std::string, std::string>> kLpcGenerations = {
    {"Bay Trail", "Z36xxx/Z37xxx"}, {"Braswell", "x5-E8000"},       {"Apollo Lake", "Atom E3900"},
    {"Gemini Lake", "Pentium Silver"}, {"SCH", "Poulsbo"},          {"Comet Lake", "Comet Lake"},
    {"Ice Lake", "Ice Lake"},       {"Tiger Lake", "Tiger Lake"},   {"Broadwell", "Wildcat Point"},
    {"Skylake", "Sunrise Point"},   {"Kaby Lake", "Sunrise Point"}, {"Coffee Lake", "Cannon Point"},
};

bool LpcModelInListName(const std::string& model, const std::string& listName) {
    const std::set<std::string> words = ListWords(listName);
    const size_t open = model.find(" (");
    if (open != std::string::npos && model.back() == ')') {
        const std::string part = model.substr(0, open), name = model.substr(open + 2, model.size() - open - 3);
        const bool partAgrees = !AnyWordStartsWith(words, "", true) || AnyAlternativeIn(part, words);
        const bool family = AnyWordStartsWith(words, "ich") || AnyWordStartsWith(words, "piix");
        return partAgrees && (!family || AnyAlternativeIn(name, words));
    }
    if (AnyAlternativeIn(model, words) || AllWordsOfAnAlternativeIn(model, words)) return true;
    for (const auto& [code, generation] : kLpcGenerations)
        if (model.rfind(code, 0) == 0 && Squeezed(listName).find(Squeezed(generation)) != std::string::npos) return true;
    return false;
}

TEST(SouthBridgeTables, IntelModelsAgreeWithThePciIdListNames) {
    const auto names = chipsettest::ReadPciIdNames();
    ASSERT_TRUE(names.count(kIntel)) << "no " << chipsettest::kPciIds;
    const std::map<int, std::string>& intel = names.at(kIntel);
    // id: why the model is not in the list's name.
    const std::map<int, const char*> kDiffer = {
        {0x068D, "the list names the id by its generation (Comet Lake), the table by its part"},
        {0x1C53, "the list names only the 6 series"},
        {0x2670, "the list names the whole 631xESB/632xESB family"},
        {0x2815, "the list shortens the ICH8M's part number, 82801HBM, to 82801HM"},
        {0x3B00, "the list names only the 5 series"},
        {0x3B01, "the list names only the 5 series"},
        {0x3B04, "the list names only the 5 series"},
        {0x3B05, "the list names only the 5 series"},
        {0x3B0C, "the list names only the 5 series"},
        {0x7110, "the PIIX4's revision names its version (82371AB, EB/MB) in a step of its own"},
        {0x7198, "the list names the ISA function after the 440MX chipset, the table after its one chip"},
        {0x8D44, "the list names the whole C610/X99 series"},
        {0x9D46, "the list names no part"},
        {0x9D4E, "an 8th-generation U platform's Sunrise Point PCH, named after its processors"},
        {0xA143, "the list names the part (H110), the table its generation"},
        {0xA14E, "the list names the part (HM170), the table its generation"},
        {0xA309, "the list names the PCH design (Cannon Point-LP), the table the part"},
        {0xA30D, "the list's HM470 is a 400-series part; the A30x ids are the 300 series'"},
        {0xA30E, "the list names the generation (Cannon Lake), the table the part"},
    };
    int count = 0, compared = 0;
    const SouthBridgeVendor* vendors = SouthBridgeVendors(&count);
    std::set<int> inTable;
    for (int i = 0; i < count; ++i) {
        if (vendors[i].vendorId != kIntel) continue;
        for (const SouthBridgeRow* r = vendors[i].rows; r && r->first >= 0; ++r)
            for (int d = r->first; d <= r->last; ++d) {
                inTable.insert(d);
                const auto it = intel.find(d);
                if (!r->model || it == intel.end()) continue;
                char id[16];
                std::snprintf(id, sizeof id, "%04X", d);
                SCOPED_TRACE(std::string(id) + " " + r->model + " | " + it->second);
                EXPECT_NE(LpcModelInListName(r->model, it->second), kDiffer.count(d) == 1);
                ++compared;
            }
    }
    EXPECT_GT(compared, 160);
    for (const auto& [id, why] : kDiffer) EXPECT_EQ(inTable.count(id), 1u) << std::hex << id << ": " << why;
}

}  // namespace
