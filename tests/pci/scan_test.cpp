// The bus scan's rules, the rescan, the lookups, the enhanced-window rules of
// the host bridges and the configuration spaces, on small simulated machines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <thread>
#include <set>

#include "sdk/bus/pci_interface.h"
#include "sdk/core/iospace.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"
#include "tests/pci/fixture.h"
#include "tests/support/pci_machine.h"

namespace {

using pcitest::DumpText;
using pcitest::FunctionSpace;
using pcitest::PciMachine;

std::set<int> FunctionsRead(const std::vector<machine::sim::PciAccess>& log, int bus, int device, bool byPorts) {
    std::set<int> out;
    for (const auto& a : log)
        if (a.at.bus == bus && a.at.device == device && a.byPorts == byPorts && !a.write) out.insert(a.at.function);
    return out;
}

TEST(PciScan, MultiFunctionStopRules) {
    auto m = PciMachine::FromText(DumpText({
        FunctionSpace("00:00.0", 0x12348086, 0x06000000, 0x00),  // single-function
        FunctionSpace("00:00.1", 0x12358086),                    // never looked at
        FunctionSpace("00:01.2", 0x12368086),                    // function 0 absent
        FunctionSpace("00:02.0", 0x12378086, 0x06000000, 0x80),  // multi-function
        FunctionSpace("00:02.5", 0x12388086),
    }));
    ASSERT_TRUE(m->Ready()) << m->Error();
    m->Pci()->SetLogging(true);
    m->Interface()->ScanBus();
    auto log = m->Pci()->TakeLog();

    CPCIInterface* pci = m->Interface();
    EXPECT_TRUE(pci->FindDevice(0, 0, 0));
    EXPECT_FALSE(pci->FindDevice(0, 0, 1));
    EXPECT_FALSE(pci->FindDevice(0, 1, 2));
    EXPECT_TRUE(pci->FindDevice(0, 2, 0));
    EXPECT_TRUE(pci->FindDevice(0, 2, 5));
    EXPECT_EQ(ZARVOSDK::GetInstance()->GetDevices()->GetCount(), 3);

    // Functions 1-7 of a single-function device and of a device without
    // function 0 are not read by the main pass; all eight of a multi-function one are.
    EXPECT_EQ(FunctionsRead(log, 0, 0, false), std::set<int>{0});
    EXPECT_EQ(FunctionsRead(log, 0, 1, false), std::set<int>{0});
    EXPECT_EQ(FunctionsRead(log, 0, 2, false), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(PciScan, PortPassFindsWhatTheDriverCallDoesNotReport) {
    // 00:18.3 and 3f:05.1 answer on the ports only and have no function 0;
    // 01:00.0 answers on the ports only but lies outside the port pass.
    auto m = PciMachine::FromText(DumpText({
        FunctionSpace("00:00.0", 0x29a08086),
        FunctionSpace("00:18.3", 0x11031022, 0x06000000, 0x80),
        FunctionSpace("3f:05.1", 0x2c118086),
        FunctionSpace("01:00.0", 0x10de10de),
    }), R"({"ports_only": ["00:18.3", "3f:05.1", "01:00.0"],
           "hidden": [{"function": "3f:05.1", "control": "00:00.0", "register": "0x50", "mask": 1, "value": 1}]})");
    ASSERT_TRUE(m->Ready()) << m->Error();
    CPCIInterface* pci = m->Interface();
    m->Pci()->SetLogging(true);
    pci->ScanBus();
    auto log = m->Pci()->TakeLog();

    CPCIDevice* nb = pci->FindDevice(0, 0x18, 3);
    CPCIDevice* uncore = pci->FindDevice(0x3f, 5, 1);
    ASSERT_TRUE(nb);
    ASSERT_TRUE(uncore);
    EXPECT_EQ(nb->GetRegisterSpace(), pci->GetSecondarySpace());
    EXPECT_EQ(nb->GetVendorID(), 0x1022);
    EXPECT_EQ(uncore->GetDeviceID(), 0x2c11);
    EXPECT_FALSE(pci->FindDevice(1, 0, 0));
    // An absent function 0 does not end a device in the port pass.
    EXPECT_EQ(FunctionsRead(log, 0x3f, 5, true), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // The port pass covers bus 0 devices 24-27 and buses 63, 127 and 255 only.
    std::set<int> portBuses;
    for (const auto& a : log)
        if (a.byPorts) portBuses.insert(a.at.bus);
    EXPECT_EQ(portBuses, (std::set<int>{0, 63, 127, 255}));

    // A rescan keeps the nodes: the main pass does not remove what the port
    // pass found, and the port pass does not create it again.
    pci->ScanBus();
    EXPECT_EQ(pci->FindDevice(0, 0x18, 3), nb);
    EXPECT_EQ(pci->FindDevice(0x3f, 5, 1), uncore);
    EXPECT_EQ(ZARVOSDK::GetInstance()->GetDevices()->GetCount(), 3);

    // What the ports no longer reach goes; the rest stays as it was.
    ASSERT_EQ(pci->WriteConfigDword(0, 0, 0, 0x50, 1), 1);
    pci->ScanBus();
    EXPECT_FALSE(pci->FindDevice(0x3f, 5, 1));
    EXPECT_EQ(pci->FindDevice(0, 0x18, 3), nb);
    EXPECT_EQ(ZARVOSDK::GetInstance()->GetDevices()->GetCount(), 2);
}

TEST(PciScan, RescanFollowsAChipsetHidingBit) {
    // The SMBus function 00:1f.3 is hidden while bit 3 of 00:1f.0 register
    // 0xF2 is set, as a chipset's function-disable register does.
    auto m = PciMachine::FromText(DumpText({
        FunctionSpace("00:00.0", 0x29a08086),
        FunctionSpace("00:1f.0", 0x28108086, 0x06010000, 0x80).Set(0xF0, 0x00080000),
        FunctionSpace("00:1f.3", 0x283e8086, 0x0c050000),
        FunctionSpace("00:1e.0", 0x24488086, 0x06040000, 0x81),
        FunctionSpace("00:1e.2", 0x284b8086, 0x04030000),
    }), R"({"hidden": [{"function": "00:1f.3", "control": "00:1f.0", "register": "0xF2", "mask": 8, "value": 8},
                      {"function": "00:1e.0", "control": "00:1f.0", "register": "0xF2", "mask": 16, "value": 16}]})");
    ASSERT_TRUE(m->Ready()) << m->Error();
    CPCIInterface* pci = m->Interface();
    pci->ScanBus();
    CPCIDevice* host = pci->FindDevice(0, 0, 0);
    CPCIDevice* lpc = pci->FindDevice(0, 0x1f, 0);
    ASSERT_TRUE(host && lpc);
    EXPECT_FALSE(pci->FindDevice(0, 0x1f, 3));
    ASSERT_TRUE(pci->FindDevice(0, 0x1e, 2));

    // Unhide the SMBus, hide the bridge at 00:1e.0 (its function 2 goes with it).
    uint32_t v = 0;
    ASSERT_EQ(lpc->ReadConfigDword(0xF0, &v), 1);
    ASSERT_EQ(lpc->WriteConfigDword(0xF0, (v & ~0x00080000u) | 0x00100000u), 1);
    pci->ScanBus();
    CPCIDevice* smbus = pci->FindDevice(0, 0x1f, 3);
    ASSERT_TRUE(smbus);
    EXPECT_STREQ(smbus->GetDescription(), "SMBus Controller");
    EXPECT_FALSE(pci->FindDevice(0, 0x1e, 0));
    EXPECT_FALSE(pci->FindDevice(0, 0x1e, 2));
    // The functions that stayed keep their nodes.
    EXPECT_EQ(pci->FindDevice(0, 0, 0), host);
    EXPECT_EQ(pci->FindDevice(0, 0x1f, 0), lpc);
    EXPECT_EQ(ZARVOSDK::GetInstance()->GetDevices()->GetCount(), 3);
}

TEST(PciScan, Lookups) {
    PciMachine m(pcitest::DumpPath("tree-fujitsu-p8010"));
    ASSERT_TRUE(m.Ready()) << m.Error();
    CPCIInterface* pci = m.Interface();
    pci->ScanBus();
    CTList<CDevice> list;
    list.Add(nullptr);  // a stale item is dropped first
    // Bridges: host, ISA, three PCI-to-PCI (00:1c.0, 00:1c.4, 00:1e.0), CardBus.
    int bridges = pci->FindDevicesByClass(6, -1, &list);
    EXPECT_EQ(bridges, list.GetCount());
    EXPECT_EQ(pci->FindDevicesByClass(6, 0, nullptr), 1);
    EXPECT_EQ(pci->FindDevicesByClass(6, 0, nullptr) + pci->FindDevicesByClass(6, 1, nullptr) +
                  pci->FindDevicesByClass(6, 4, nullptr) + pci->FindDevicesByClass(6, 7, nullptr),
              bridges);
    EXPECT_EQ(pci->FindDevicesByID(0x8086, 0x2a00, &list), 1);
    EXPECT_EQ(list.GetHead()->GetElement(), pci->FindDevice(0, 0, 0));
    EXPECT_EQ(pci->FindDevicesOnBusByID(0, 0x1217, 0x7136, nullptr), 0);
    EXPECT_EQ(pci->FindDevicesOnBusByID(0x1c, 0x1217, 0x7136, nullptr), 1);
    list.RemoveAll();
}

TEST(PciScan, ExtendedRegistersNeedTheEnhancedWindow) {
    auto m = PciMachine::FromText(DumpText({FunctionSpace("00:00.0", 0x12348086).Set(0x100, 0x12345678)}));
    ASSERT_TRUE(m->Ready()) << m->Error();
    CPCIInterface* pci = m->Interface();
    uint32_t v = 0;
    EXPECT_EQ(pci->ReadConfigDword(0, 0, 0, 0x100, &v), 0);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(pci->ReadConfigDword(0, 0, 0, 0, &v), 1);
    EXPECT_EQ(v, 0x12348086u);
    // Unaligned: the 32 bits from the byte offset on.
    EXPECT_EQ(pci->ReadConfigDword(0, 0, 0, 2, &v), 1);
    EXPECT_EQ(v & 0xFFFF, 0x1234u);
}

TEST(PciScan, NoDriverNoInterface) {
    ZARVOSDK::DeleteInstance();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    EXPECT_EQ(root->CreatePCIInterface(), 0);
    EXPECT_EQ(root->GetPCIInterface(), nullptr);
    ZARVOSDK::DeleteInstance();
}

// ---------------------------------------------------------------- enhanced window rules

// Every rule kind, each with register values that separate it from the
// neighbouring kinds (another mask, shift, field width or condition would
// give another outcome). An Intel 965 host bridge at 00:00.0 names a window
// at kEarlierBase first; the bridge under test sits at 00:01.0, later in list
// order. So a rule that gives no base leaves kEarlierBase, and a rule whose
// base is unusable (0, beyond 32 bits, or in the first megabyte) leaves no
// window at all.
constexpr uint32_t kEarlierBase = 0xC0000000;
constexpr uint32_t kNoWindow = 0xFFFFFFFF;

struct EcamCase {
    const char* what;
    uint32_t id;          // device << 16 | vendor of the bridge under test at 00:01.0
    const char* at;       // the function holding the register the rule reads
    int reg;              // its dword (a byte or word rule reads inside it)
    uint32_t value;
    uint32_t expected;    // the window's base, kEarlierBase or kNoWindow
};

constexpr EcamCase kEcamCases[] = {
    // what                                     id          at         reg   value       expected
    {"965 size code 0: 256 MB aligned",         0x29a08086, "00:01.0", 0x60, 0xEC000001, 0xE0000000},
    {"965 size code 1: 128 MB aligned",         0x29a08086, "00:01.0", 0x60, 0xEC000003, 0xE8000000},
    {"965 size code 2: 64 MB aligned",          0x29a08086, "00:01.0", 0x60, 0xEC000005, 0xEC000000},
    {"965 size code 3: no base",                0x29a08086, "00:01.0", 0x60, 0xEC000007, kEarlierBase},
    {"965 disabled",                            0x29a08086, "00:01.0", 0x60, 0xEC000006, kEarlierBase},
    {"965 enabled over a zero base",            0x29a08086, "00:01.0", 0x60, 0x00000001, kNoWindow},
    {"945 reads register 0x48",                 0x27708086, "00:01.0", 0x48, 0xEC000003, 0xE8000000},
    {"5520 reads 0:5.0 register 0x84",          0x0e008086, "00:05.0", 0x84, 0xDE000001, 0xDC000000},
    {"5520 all ones at 0:5.0: no base",         0x0e008086, "00:05.0", 0x84, 0xFFFFFFFF, kEarlierBase},
    {"5520 zero at 0:5.0: no base",             0x0e008086, "00:05.0", 0x84, 0x00000000, kEarlierBase},
    {"5520 bits below the mask: base 0",        0x0e008086, "00:05.0", 0x84, 0x00000001, kNoWindow},
    {"Haswell-E reads 0:5.0 register 0x90",     0x2f008086, "00:05.0", 0x90, 0xD6000000, 0xD4000000},
    {"E7520 word at 0xCE",                      0x35908086, "00:01.0", 0xCC, 0xE1230000, 0xE1230000},
    {"E7520 zero word: no base",                0x35908086, "00:01.0", 0xCC, 0x0000FFFF, kEarlierBase},
    {"E7520 word in the first megabyte",        0x35908086, "00:01.0", 0xCC, 0x000F0000, kNoWindow},
    {"7300 bit 0 set",                          0x360c8086, "00:01.0", 0x64, 0x0000E001, 0xE0000000},
    {"7300 bit 0 clear: no base",               0x360c8086, "00:01.0", 0x64, 0x0000E000, kEarlierBase},
    {"5000 needs no bit 0",                     0x25f08086, "00:01.0", 0x64, 0x0000E000, 0xE0000000},
    {"5000 field beyond 32 bits",               0x25f08086, "00:01.0", 0x64, 0x00010000, kNoWindow},
    {"Atom SoC message-bus answer",             0x0f008086, "00:00.0", 0xD4, 0xE8000001, 0xE0000000},
    {"Atom SoC answer bit 0 clear: no base",    0x0f008086, "00:00.0", 0xD4, 0xE8000000, kEarlierBase},
    {"RS480 256 MB aligned",                    0x59501002, "00:01.0", 0x1C, 0xE0300000, 0xE0000000},
    {"RS480 nothing above the mask: no base",   0x59501002, "00:01.0", 0x1C, 0x0FFFFFFF, kEarlierBase},
    {"RS780 2 MB aligned",                      0x59571002, "00:01.0", 0x1C, 0xE0300000, 0xE0200000},
    {"RS780 nothing above the mask: no base",   0x59571002, "00:01.0", 0x1C, 0x001FFFFF, kEarlierBase},
    {"SiS low nibble only",                     0x06561039, "00:01.0", 0xE0, 0x0000001E, 0xE0000000},
    {"SiS zero nibble: no base",                0x06561039, "00:01.0", 0xE0, 0x000000F0, kEarlierBase},
    {"VIA nibble at 0x41",                      0x324b1106, "00:01.0", 0x40, 0x0000FE00, 0xE0000000},
    {"VIA nibble at 0x61",                      0x53641106, "00:01.0", 0x60, 0x0000FD00, 0xD0000000},
    {"nForce4 ten bits",                        0x005e10de, "00:01.0", 0x90, 0x0000040E, 0xE0000000},
    {"nForce4 bit 9 beyond 32 bits",            0x005e10de, "00:01.0", 0x90, 0x00000201, kNoWindow},
    {"nForce4 wraps to 0",                      0x005e10de, "00:01.0", 0x90, 0x00000010, kNoWindow},
    {"nForce4 zero field: no base",             0x005e10de, "00:01.0", 0x90, 0x00000400, kEarlierBase},
    {"MCP04 byte, bit 8 ignored",               0x007010de, "00:01.0", 0x88, 0x0000010E, 0xE0000000},
    {"MCP04 byte beyond 32 bits",               0x007010de, "00:01.0", 0x88, 0x0000001E, kNoWindow},
    {"MCP04 zero byte: no base",                0x007010de, "00:01.0", 0x88, 0x00000100, kEarlierBase},
    {"MCP55 fifteen bits at 0x90",              0x036910de, "00:01.0", 0x90, 0x00008071, 0xE2000000},
    {"MCP55 field beyond 32 bits",              0x036910de, "00:01.0", 0x90, 0x00000170, kNoWindow},
    {"MCP55 zero field: no base",               0x036910de, "00:01.0", 0x90, 0x00008000, kEarlierBase},
    {"MCP61 fifteen bits at 0x88",              0x03a110de, "00:01.0", 0x88, 0x00000071, 0xE2000000},
    {"MCP79 code 0",                            0x0a8210de, "00:01.0", 0x88, 0x00000074, 0xE0000000},
    {"MCP79 code 0 beyond 32 bits",             0x0a8210de, "00:01.0", 0x88, 0x00000100, kNoWindow},
    {"MCP79 code 1",                            0x0a8210de, "00:01.0", 0x88, 0x00000075, 0xE8000000},
    {"MCP79 code 1, bit 9 in its field",        0x0a8210de, "00:01.0", 0x88, 0x00000275, kNoWindow},
    {"MCP79 code 2",                            0x0a8210de, "00:01.0", 0x88, 0x00000072, 0xE4000000},
    {"MCP79 code 2, bit 8 in its field",        0x0a8210de, "00:01.0", 0x88, 0x00000172, kNoWindow},
    {"MCP79 code 3",                            0x0a8210de, "00:01.0", 0x88, 0x00000073, 0xE6000000},
    {"MCP79 code 3, bit 8 ignored",             0x0a8210de, "00:01.0", 0x88, 0x00000173, 0xE6000000},
    {"MCP79 zero: no base",                     0x0a8210de, "00:01.0", 0x88, 0x00000000, kEarlierBase},
    {"MCP89 byte, bit 8 ignored",               0x0d6010de, "00:01.0", 0x64, 0x00000170, 0xE0000000},
    {"MCP89 zero byte: base 0",                 0x0d6010de, "00:01.0", 0x64, 0x00000100, kNoWindow},
    {"Zhaoxin field from bit 4",                0x31b11d17, "00:01.0", 0x40, 0x0000038F, 0xE0000000},
    {"Zhaoxin field beyond 32 bits",            0x31b11d17, "00:01.0", 0x40, 0x00000400, kNoWindow},
    {"Zhaoxin zero field: no base",             0x31b11d17, "00:01.0", 0x40, 0x0000000F, kEarlierBase},
};

TEST(PciScan, EnhancedWindowBaseRulesOfHostBridges) {
    for (const auto& c : kEcamCases) {
        SCOPED_TRACE(c.what);
        std::vector<FunctionSpace> functions = {
            FunctionSpace("00:00.0", 0x29a08086).Set(0x60, kEarlierBase | 1),
            FunctionSpace("00:01.0", c.id),
        };
        if (std::string(c.at) == "00:05.0") functions.push_back(FunctionSpace("00:05.0", 0x0e288086, 0x08800000));
        for (auto& f : functions)
            if (f.location == c.at) f.Set(c.reg, c.value);
        auto m = PciMachine::FromText(DumpText(functions));
        ASSERT_TRUE(m->Ready()) << m->Error();
        m->Interface()->ScanBus();
        CPCIExpressRegisterSpace* e = m->Interface()->GetExpressConfigSpace();
        if (c.expected == kNoWindow) {
            EXPECT_FALSE(e) << std::hex << e->GetBase();
        } else {
            ASSERT_TRUE(e);
            EXPECT_EQ(static_cast<uint32_t>(e->GetBase()), c.expected) << std::hex << e->GetBase();
            EXPECT_EQ(e->GetAddressHigh(), 0);
        }
    }
}

TEST(PciScan, EnhancedWindowRulesOnOtherFunctions) {
    // Intel 5520 reads the window from 0:5.0; of two matching bridges the
    // later one in list order sets the base.
    auto m = PciMachine::FromText(DumpText({
        FunctionSpace("00:00.0", 0x0e008086),
        FunctionSpace("00:05.0", 0x0e288086, 0x08800000).Set(0x84, 0xD0000001),
        FunctionSpace("00:06.0", 0x29a08086).Set(0x60, 0xC0000001),
    }));
    ASSERT_TRUE(m->Ready()) << m->Error();
    m->Interface()->ScanBus();
    ASSERT_TRUE(m->Interface()->GetExpressConfigSpace());
    EXPECT_EQ(static_cast<uint32_t>(m->Interface()->GetExpressConfigSpace()->GetBase()), 0xC0000000u);
    // Found once: a later scan does not look again.
    m->Interface()->ScanBus();
    EXPECT_EQ(ZARVOSDK::GetInstance()->CollectRegisterSpaces(REGSPACE_PCIE, nullptr), 1);
}

TEST(PciScan, SidebandRuleGivesTheIndexBack) {
    auto m = PciMachine::FromText(DumpText({FunctionSpace("00:00.0", 0x0f008086).Set(0xD0, 0x00001234).Set(0xD4, 0xE0000001)}));
    ASSERT_TRUE(m->Ready()) << m->Error();
    m->Interface()->ScanBus();
    ASSERT_TRUE(m->Interface()->GetExpressConfigSpace());
    EXPECT_EQ(static_cast<uint32_t>(m->Interface()->GetExpressConfigSpace()->GetBase()), 0xE0000000u);
    uint32_t v = 0;
    m->Interface()->ReadConfigDword(0, 0, 0, 0xD0, &v);
    EXPECT_EQ(v, 0x00001234u);
}

// ---------------------------------------------------------------- configuration spaces

TEST(PciSpaces, PortMechanismGivesTheAddressPortBack) {
    auto m = PciMachine::FromText(DumpText({FunctionSpace("00:00.0", 0x29a08086, 0x06000000, 0x80).Set(0x40, 0x44332211)}));
    ASSERT_TRUE(m->Ready()) << m->Error();
    CKMDriver* driver = m->Driver();
    CPCIRegisterSpace* ports = m->Interface()->GetSecondarySpace();
    ASSERT_TRUE(ports);
    // Another user of the ports left an address in 0xCF8.
    ASSERT_TRUE(driver->WritePortDword(0xCF8, 0x8000F840));
    uint32_t v = 0;
    ASSERT_EQ(ports->ReadConfigDword(0, 0, 0, 0x0E, &v), 1);
    EXPECT_EQ(v & 0xFF, 0x80u);  // the header type byte
    DWORD address = 0;
    ASSERT_TRUE(driver->ReadPortDword(0xCF8, &address));
    EXPECT_EQ(address, 0x8000F840u);

    ASSERT_EQ(ports->WriteConfigDword(0, 0, 0, 0x40, 0xCAFEF00D), 1);
    ASSERT_TRUE(driver->ReadPortDword(0xCF8, &address));
    EXPECT_EQ(address, 0x8000F840u);
    ASSERT_EQ(m->Interface()->ReadConfigDword(0, 0, 0, 0x40, &v), 1);
    EXPECT_EQ(v, 0xCAFEF00Du);

    // An unaligned port write would change neighbouring registers: refused, no port touched.
    m->Pci()->SetLogging(true);
    EXPECT_EQ(ports->WriteConfigDword(0, 0, 0, 0x41, 1), 0);
    EXPECT_TRUE(m->Pci()->TakeLog().empty());
}

TEST(PciSpaces, Requests) {
    FunctionSpace f("00:00.0", 0x29a08086, 0x06000003, 0x80);
    for (int r = 0x10; r < 0x40; r += 4) f.Set(r, 0x01020304u * uint32_t(r));
    auto m = PciMachine::FromText(DumpText({f}));
    ASSERT_TRUE(m->Ready()) << m->Error();
    CPCIRegisterSpace* ports = m->Interface()->GetSecondarySpace();
    CPCIRegisterSpace* call = m->Interface()->GetPrimarySpace();
    CPCIRegisterSpace_3 mech2(nullptr);

    uint8_t expected[64];
    ASSERT_TRUE(m->Pci()->ReadConfig(machine::PciAddress{}, 0, expected, 64));
    for (CPCIRegisterSpace* space : {call, ports}) {
        uint8_t data[64] = {};
        CPCIRequest r(0, 0, 0);
        r.code = REQUEST_READ_BLOCK;
        r.index = 0;
        r.value = 64;
        r.data = data;
        EXPECT_EQ(space->Execute(&r), 1);
        EXPECT_EQ(0, memcmp(data, expected, 64));

        CPCIRequest d(0, 0, 0);
        d.code = REQUEST_READ_DWORD;
        d.index = 8;
        EXPECT_EQ(space->Execute(&d), 1);
        EXPECT_EQ(static_cast<uint32_t>(d.value), 0x06000003u);
    }
    // Mechanism #2 reaches the same registers through its port window.
    uint32_t v = 0;
    ASSERT_EQ(mech2.ReadConfigDword(0, 0, 0, 8, &v), 1);
    EXPECT_EQ(v, 0x06000003u);
    // It handles no dword write and no block write.
    CPCIRequest w(0, 0, 0);
    w.code = REQUEST_WRITE_DWORD;
    w.index = 0x40;
    EXPECT_EQ(mech2.Execute(&w), 0);
    // The port space handles no block write; a request of another kind is refused.
    w.code = REQUEST_WRITE_BLOCK;
    EXPECT_EQ(ports->Execute(&w), 0);
    CLPCRequest lpc;
    lpc.code = REQUEST_READ_DWORD;
    EXPECT_EQ(call->Execute(&lpc), 0);
}

TEST(PciSpaces, EnhancedWindowAddressing) {
    // Both constructors reach the same physical address; a function the
    // driver's call does not find is never read through the window.
    auto m = PciMachine::FromText(DumpText({
        FunctionSpace("00:00.0", 0x12348086),
        FunctionSpace("02:03.1", 0x56788086).Set(0x100, 0x00010001).Set(0x104, 0xA1B2C3D4),
    }), R"({"ecam_base": "0xE0000000"})");
    ASSERT_TRUE(m->Ready()) << m->Error();
    CMemoryIOSpace window(0, 0xE0000000, 0x10000000);
    CPCIExpressRegisterSpace onWindow(&window);
    CPCIExpressRegisterSpace atBase(0xE0000000, 0);
    EXPECT_EQ(onWindow.GetBase(), static_cast<int>(0xE0000000));
    EXPECT_EQ(onWindow.AddressOf(2, 3, 1, 0x104), 0xE0000000u + 2 * 0x100000 + 25 * 0x1000 + 0x104);
    EXPECT_EQ(atBase.AddressOf(2, 3, 1, 0x104), onWindow.AddressOf(2, 3, 1, 0x104));
    uint32_t v = 0;
    EXPECT_EQ(atBase.ReadConfigDword(2, 3, 1, 0x104, &v), 1);
    EXPECT_EQ(v, 0xA1B2C3D4u);
    EXPECT_EQ(onWindow.ReadConfigDword(2, 3, 1, 0x106, &v), 1);
    EXPECT_EQ(v & 0xFFFF, 0xA1B2u);
    EXPECT_EQ(atBase.ReadConfigDword(2, 3, 2, 0x100, &v), 0);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(atBase.WriteConfigDword(2, 3, 1, 0x102, 0), 0);

    uint8_t block[4096];
    CPCIRequest r(2, 3, 1);
    r.code = REQUEST_READ_BLOCK;
    r.value = 4096;
    r.data = block;
    ASSERT_EQ(atBase.Execute(&r), 1);
    EXPECT_EQ(block[0x104], 0xD4);
    EXPECT_EQ(block[0], 0x86);
}

}  // namespace

namespace {

TEST(PciScan, AccessLockCountsAnAbandonedOwnerAsAcquired) {
    auto m = PciMachine::FromText(DumpText({FunctionSpace("00:00.0", 0x12348086)}));
    ASSERT_TRUE(m->Ready()) << m->Error();
    CPCIInterface* pci = m->Interface();
    // Another thread holds "Access_PCI": the wait times out.
    std::promise<void> held, release;
    std::thread owner([&] {
        EXPECT_EQ(pci->Lock(1000), 1);
        held.set_value();
        release.get_future().wait();
        pci->Unlock();
    });
    held.get_future().wait();
    EXPECT_EQ(pci->Lock(50), 0);
    release.set_value();
    owner.join();
    EXPECT_EQ(pci->Lock(50), 1);
    pci->Unlock();

    // A thread that ends while holding it leaves it abandoned: acquired.
    std::thread quitter([&] { EXPECT_EQ(pci->Lock(1000), 1); });
    quitter.join();
    EXPECT_EQ(pci->Lock(50), 1);
    pci->Unlock();
}

}  // namespace
