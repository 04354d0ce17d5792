// The AMD family objects 10h to 16h against their north bridge: simulated
// nodes (functions at 00:18.x and 00:19.x) and host bridges whose registers
// carry the meanings of AMD's public BIOS and kernel developer's guides:
// F3xA4 bits 31:21 the temperature in 1/8 degree, F3x1E8 selecting what
// F3x1EC shows, F4x1B8 and F5xE8 the TDP and its scale, F5x158/F5x15C the
// rails' SVI telemetry (voltage code in bits 23:16, current in 7:0),
// D0F0xB8/D0F0xBC the SMU's index/data pair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/cpu.h"
#include "platform/machine/sim/pci.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/special_regspaces.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/amd_k10.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid_amd.h"
#include "sdk/cpu/msr.h"
#include "tests/cpu/amd_node_machine.h"
#include "tests/cpu/bound.h"
#include "tests/support/pci_machine.h"
#include "tests/support/sim_machine.h"

namespace {

using amdnodetest::Dwords;
using amdnodetest::Layout;
using amdnodetest::Node;
using amdnodetest::NodeMachine;

std::string Dump(const char* file) { return simtest::TestData(std::string("cpuid/instlatx64/AuthenticAMD/") + file); }

const char* const kDeneb = "AuthenticAMD0100F42_K10_Deneb_CPUID.txt";
const char* const kPiledriver = "AuthenticAMD0610F01_K15_Piledriver_CPUID2.txt";
const char* const kBulldozer = "AuthenticAMD0600F12_K15_Interlagos_CPUID2.txt";
const char* const kThuban = "AuthenticAMD0100FA0_K10_Thuban_CPUID.txt";
const char* const kKabini = "AuthenticAMD0700F01_K16_Kabini2_CPUID.txt";
const char* const kBobcat = "AuthenticAMD0500F10_K14_Bobcat_CPUID.txt";

uint32_t Peek(const NodeMachine& m, int device, int function, uint32_t reg) {
    uint32_t v = 0xDEADBEEF;
    m.Pci()->Peek(machine::PciAddress{0, 0, static_cast<uint8_t>(device), static_cast<uint8_t>(function)}, reg, &v, 4);
    return v;
}

// Two nodes of a family 10h machine; the thread with APIC id 5 (span 4, four
// logical processors per package) is on the second: its north bridge and
// its temperature are 00:19's.
TEST(K10NorthBridge, APICId5IsOnTheSecondNodeAndItsTemperatureIsRead) {
    Layout l;
    l.cpuid = Dump(kDeneb);
    l.cpuJson = "\"apic_ids\": [5, 1, 2, 3]";
    l.nodes = {Node{0, 0x1200, 5, {{0, {{0x60, 0}}}, {3, {{0xA4, 0x1A000000}, {0xE8, 0x3000}}}}},
               Node{1, 0x1200, 5, {{0, {{0x60, 1}, {0x88, 0x00000B00}}}, {3, {{0xA4, 0x2D000000}, {0xE8, 0x3000}}}}}};
    NodeMachine m(l);
    ASSERT_TRUE(m.ready);
    cputest::OnFirstFamily<AMD_K10_Infos>([&](CCPUThread& r, AMD_K10_Infos& k) {
        ASSERT_NE(k.northBridge, nullptr);
        EXPECT_EQ(k.northBridge->device, 0x19);
        EXPECT_EQ(r.busMultiplier, 10) << "HyperTransport link code 11 of 00:19.0";
        EXPECT_FLOAT_EQ(k.UpdateTemperatures(&r), 45.0f);
        ASSERT_NE(r.coreTemperatureSensor, nullptr);
        EXPECT_EQ(r.coreTemperatureSensor->raw, 0x168);
        EXPECT_EQ(k.cores, 4);
    });
}

// F3xE8 core counts of family 10h (models above 7 count bit 15 and double
// with bit 29); without F3xE8 the cores are NC + 1.
TEST(K10NorthBridge, CoresFromF3xE8OrNCPlusOne) {
    struct Case {
        const char* what;
        bool node;
        uint32_t e8;
        int cores;
    };
    const Case cases[] = {
        {"two cores", true, 0x1000, 2},
        {"model 4 ignores bit 15", true, 0x9000, 2},
        {"no node: NC + 1", false, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout l;
        l.cpuid = Dump(kDeneb);
        if (c.node) l.nodes = {Node{0, 0x1200, 5, {{3, {{0xE8, c.e8}}}}}};
        NodeMachine m(l);
        ASSERT_TRUE(m.ready);
        cputest::OnFirstFamily<AMD_K10_Infos>([&](CCPUThread& r, AMD_K10_Infos& k) {
            EXPECT_EQ(k.cores, c.cores);
            EXPECT_EQ(r.coresPerPackage, c.cores);
            EXPECT_EQ(k.northBridge != nullptr, c.node);
            if (!c.node) {
                // What needs the north bridge stays unknown.
                EXPECT_EQ(k.boostStateCount, -1);
                EXPECT_EQ(k.tdpCurrentTerm, -1);
                EXPECT_EQ(r.tdp, -1.0f);
                EXPECT_EQ(k.UpdateTemperatures(&r), -1.0f);
                EXPECT_EQ(r.coreTemperatureSensor, nullptr);
            }
        });
    }
}

// The boost states of F4x1E0-F4x1F0, highest multiplier first, whatever
// order the firmware wrote them in; an entry without bit 27 is no state.
TEST(K10NorthBridge, BoostTableHighestFirst) {
    Layout l;
    l.cpuid = Dump(kDeneb);
    // FID 10 (13x), FID 14 (15x), FID 12 without its valid bit.
    l.nodes = {Node{0, 0x1200, 5, {{4, {{0x1E0, 0x0800000A}, {0x1E4, 0x0800000E}, {0x1E8, 0x0000000C}, {0x15C, 0x8}}}}}};
    NodeMachine m(l);
    ASSERT_TRUE(m.ready);
    cputest::OnFirstFamily<AMD_K10_Infos>([&](CCPUThread&, AMD_K10_Infos& k) {
        ASSERT_EQ(k.boostEntries, 2);
        EXPECT_EQ(k.boostTable[0].ratioCode, 0x0E);
        EXPECT_EQ(k.boostTable[1].ratioCode, 0x0A);
        EXPECT_EQ(k.boostStateCount, 2);
    });
}

// The TDP of the APM parts: F4x1B8 bits 15:0 times the F5xE8 scale / 65536.
TEST(K10NorthBridge, K15TdpFromF4x1B8AndF5xE8) {
    Layout l;
    l.cpuid = Dump(kPiledriver);
    l.nodes = {Node{0, 0x1400, 6, {{4, {{0x1B8, 0x00C81900}, {0x15C, 0x8}}}, {5, {{0xE8, 0x10}}}}}};
    NodeMachine m(l);
    ASSERT_TRUE(m.ready);
    cputest::OnFirstFamily<AMD_K15_Infos>([&](CCPUThread& r, AMD_K15_Infos& k) {
        EXPECT_FLOAT_EQ(r.tdp, 100.0f);  // 6400 x 1024 / 65536
        EXPECT_EQ(k.tdpLimit, 3);        // 200 x 1024 / 65536
    });
}

// Group 0x10: the cores' and the north bridge's rails from F5x158/F5x15C
// while the SMU reports telemetry (bit 29 of 0x1F428), with the current
// limits of 0x1F840. F5x12C and F5x188 are changed for the reading and put
// back; D0F0xB8 points where it pointed before.
TEST(K10NorthBridge, K15SviTelemetryAndEverythingPutBack) {
    Layout l;
    l.cpuid = Dump(kPiledriver);
    l.hostVendor = 0x1022;
    l.hostDevice = 0x1410;
    l.hostIndexed = {{0x1F428, 1u << 29}, {0x1F840, 2000u << 16 | 5000u}, {0x1234, 0}};
    l.nodes = {Node{0, 0x1400, 6, {{5, {{0x158, 56u << 16 | 255u}, {0x15C, 56u << 16 | 51u}, {0x12C, 0x40}, {0x188, 0}}}}}};
    NodeMachine m(l);
    ASSERT_TRUE(m.ready);
    const uint32_t index = 0x1234;
    ASSERT_TRUE(m.Pci()->WriteConfig(machine::PciAddress{}, 0xB8, &index, 4));
    cputest::OnFirstFamily<AMD_K15_Infos>([&](CCPUThread& r, AMD_K15_Infos& k) {
        EXPECT_NEAR(k.UpdatePower(&r), 64.8f, 1e-3);
        ASSERT_NE(r.PackageSensor(10), nullptr);
        EXPECT_STREQ(r.PackageSensor(10)->GetName(), "Cores");
        EXPECT_FLOAT_EQ(r.PackageSensor(10)->GetValue(), 1.20f);
        EXPECT_FLOAT_EQ(r.PackageSensor(15)->GetValue(), 50.0f);
        EXPECT_FLOAT_EQ(r.PackageSensor(16)->GetValue(), 4.0f);
        ASSERT_NE(r.PackageSensor(7), nullptr);
        EXPECT_NEAR(r.PackageSensor(7)->GetValue(), 64.8f, 1e-3);
        auto* control = dynamic_cast<K15_FIDVID_Control*>(k.fidvidControl);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->mode, 1) << "the SMU's telemetry bit selects the fine VID steps";
    });
    EXPECT_EQ(Peek(m, 0x18, 5, 0x12C), 0x40u);
    EXPECT_EQ(Peek(m, 0x18, 5, 0x188), 0u);
    EXPECT_EQ(Peek(m, 0, 0, 0xB8), index);
}

// Groups 0x00 and 0x10: the cores' temperature through F3x1E8/F3x1EC
// (selection 0x31 the eighths in bits 12:5, 0x30 the degrees in 7:0), the
// package's from F3xA4; F3x1E8 is left as found.
TEST(K10NorthBridge, K15CoresTemperatureLeavesTheSelectionAsFound) {
    Layout l;
    l.cpuid = Dump(kPiledriver);
    l.nodes = {Node{0, 0x1400, 6, {{3, {{0xA4, 0x2D000000}, {0x1E8, 0x00012300}}}}}};
    l.pciJson = R"("banked": [{"function": "00:18.3", "select": "00:18.3", "register": "0x1E8", "mask": "0xFF",
                    "banks": {"0x31": {"0x1EC": "0x80"}, "0x30": {"0x1EC": "0x2A"}}}])";
    NodeMachine m(l);
    ASSERT_TRUE(m.ready);
    cputest::OnFirstFamily<AMD_K15_Infos>([&](CCPUThread& r, AMD_K15_Infos& k) {
        EXPECT_FLOAT_EQ(k.UpdateTemperatures(&r), 45.0f);
        ASSERT_NE(r.PackageSensor(2), nullptr);
        EXPECT_STREQ(r.PackageSensor(2)->GetName(), "Cores");
        EXPECT_FLOAT_EQ(r.PackageSensor(2)->GetValue(), 42.5f);  // 42 + 4 eighths
        ASSERT_NE(r.PackageSensor(1), nullptr);
        EXPECT_FLOAT_EQ(r.PackageSensor(1)->GetValue(), 45.0f);
    });
    EXPECT_EQ(Peek(m, 0x18, 3, 0x1E8), 0x00012300u);
}

// The "Cores" temperature belongs to groups 0x00, 0x10 and 0x30: a
// Carrizo (group 0x60) reads its package temperature through the SMU only.
TEST(K10NorthBridge, K15CoresTemperatureOnlyInItsGroups) {
    Layout l;
    l.cpuid = Dump("AuthenticAMD0660F01_K15_Carrizo_CPUID2.txt");
    l.hostVendor = 0x1022;
    l.hostDevice = 0x1576;
    l.hostIndexed = {{0xD8200CA4, 0x2D000000}};
    l.nodes = {Node{0, 0x1570, 6, {{3, {{0xA4, 0x1A000000}, {0x1E8, 0}}}}}};
    l.pciJson = R"("banked": [{"function": "00:18.3", "select": "00:18.3", "register": "0x1E8", "mask": "0xFF",
                    "banks": {"0x31": {"0x1EC": "0x80"}, "0x30": {"0x1EC": "0x2A"}}}])";
    NodeMachine m(l);
    ASSERT_TRUE(m.ready);
    cputest::OnFirstFamily<AMD_K15_Infos>([&](CCPUThread& r, AMD_K15_Infos& k) {
        ASSERT_NE(k.northBridge, nullptr);
        EXPECT_FLOAT_EQ(k.UpdateTemperatures(&r), 45.0f) << "0xD8200CA4 behind D0F0xB8, not F3xA4";
        EXPECT_EQ(r.PackageSensor(2), nullptr);
    });
}

// Without the north bridge F3xA4 of the node's function 3 still gives the
// package's temperature; there is no APM power.
TEST(K10NorthBridge, K15WithoutTheNorthBridgeOnlyThePackageTemperature) {
    Layout l;
    l.cpuid = Dump(kBulldozer);
    l.nodes = {Node{0, 0x1600, 6, {{3, {{0xA4, 0x1A000000}}}}}};
    NodeMachine m(l);
    ASSERT_TRUE(m.ready);
    cputest::OnFirstFamily<AMD_K15_Infos>([&](CCPUThread& r, AMD_K15_Infos& k) {
        k.northBridge = nullptr;
        EXPECT_FLOAT_EQ(k.UpdateTemperatures(&r), 26.0f);
        EXPECT_EQ(k.UpdatePower(&r), -1.0f);
    });
}

// Family 16h: the package temperature of every 1533 function that reads.
TEST(K10NorthBridge, K16PackageTemperature) {
    Layout l;
    l.cpuid = Dump(kKabini);
    l.nodes = {Node{0, 0x1530, 6, {{3, {{0xA4, 0x2D000000}}}}}};
    NodeMachine m(l);
    ASSERT_TRUE(m.ready);
    cputest::OnFirstFamily<AMD_K16_Infos>([&](CCPUThread& r, AMD_K16_Infos& k) {
        EXPECT_FLOAT_EQ(k.UpdateTemperatures(&r), 45.0f);
        ASSERT_NE(r.PackageSensor(1), nullptr);
        EXPECT_STREQ(r.PackageSensor(1)->GetName(), "Package");
        EXPECT_EQ(k.UpdatePower(&r), -1.0f) << "no SMU pair without an AMD host bridge";
    });
}

// The index/data pair of the host bridge is used only on an AMD host
// bridge: elsewhere 0xB8 is a register of the bridge's own, which nothing
// may move. A read that fails gives the index back too.
TEST(K10NorthBridge, HostBridgeIndexOnlyOnAnAMDBridgeAndAlwaysPutBack) {
    struct Case {
        const char* what;
        int vendor, device;
        uint32_t index;
        int result;
    };
    const Case cases[] = {
        {"AMD, a listed index", 0x1022, 0x1410, 0x1F428, 1},
        {"AMD, an index without a value", 0x1022, 0x1410, 0x5555, 0},
        {"Intel: never touched", 0x8086, 0x0D57, 0x1F428, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout l;
        l.hostVendor = c.vendor;
        l.hostDevice = c.device;
        l.hostIndexed = {{0x1F428, 0x20000000}};
        NodeMachine m(l);
        ASSERT_TRUE(m.ready);
        const uint32_t before = 0x77;
        ASSERT_TRUE(m.Pci()->WriteConfig(machine::PciAddress{}, 0xB8, &before, 4));
        m.Pci()->SetLogging(true);
        uint32_t v = 0xABCD;
        EXPECT_EQ(CK10Infos::ReadIndexedNB(c.index, &v), c.result);
        EXPECT_EQ(v, c.result ? 0x20000000u : 0xABCDu);
        int writes = 0;
        for (const auto& a : m.Pci()->TakeLog())
            if (a.write) ++writes;
        EXPECT_EQ(writes, c.vendor == 0x1022 ? 2 : 0);
        EXPECT_EQ(Peek(m, 0, 0, 0xB8), before);
    }
}

// K14: a single node; a thread whose APIC id has bits above its package's
// gets no node and so no north bridge.
TEST(K10NorthBridge, K14NodeOnlyForTheFirstPackage) {
    struct Case {
        const char* what;
        const char* apicIds;
        bool node;
    };
    const Case cases[] = {
        {"APIC id 0", "[0, 1]", true},
        {"APIC id 2 of a two-thread package", "[2, 3]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout l;
        l.cpuid = Dump(kBobcat);
        l.cpuJson = std::string("\"apic_ids\": ") + c.apicIds;
        l.nodes = {Node{0, 0x1700, 5, {{4, {{0x15C, 0x4}}}}}};
        NodeMachine m(l);
        ASSERT_TRUE(m.ready);
        cputest::OnFirstFamily<AMD_K14_Infos>([&](CCPUThread&, AMD_K14_Infos& k) {
            EXPECT_EQ(k.northBridge != nullptr, c.node);
            EXPECT_EQ(k.boostStateCount, c.node ? 1 : -1);
        });
    }
}

// SetActiveCoreMask would take cores off line: it answers 0 and writes
// nothing.
TEST(K10NorthBridge, SetActiveCoreMaskWritesNothing) {
    Layout l;
    l.cpuid = Dump(kDeneb);
    l.nodes = {Node{0, 0x1200, 5, {{3, {{0x190, 0}}}}}};
    NodeMachine m(l);
    ASSERT_TRUE(m.ready);
    cputest::OnFirstFamily<AMD_K10_Infos>([&](CCPUThread&, AMD_K10_Infos& k) {
        ASSERT_NE(k.northBridge, nullptr);
        m.Pci()->SetLogging(true);
        EXPECT_EQ(k.SetActiveCoreMask(0x3), 0);
        EXPECT_TRUE(m.Pci()->TakeLog().empty());
    });
}

// Power of families 10h and 12h: cores x current x voltage of the current
// P-state. A VID beyond the table gives no voltage and no power is stored.
TEST(K10Power, PStatePowerStoredOnlyAboveZero) {
    struct Case {
        const char* what;
        const char* msr;
        float power;
    };
    const Case cases[] = {
        // P0 of the Deneb: VID 0x10 (1.35 V), 0x1A = 26 A; four cores.
        {"P0 of the dump", "", 4 * 26 * 1.35f},
        {"a VID code that switches the rail off", "\"0xC0010064\": \"0x8000001A0000F80E\"", -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout l;
        l.cpuid = Dump(kDeneb);
        if (*c.msr) l.cpuJson = std::string("\"msr\": {") + c.msr + "}";
        NodeMachine m(l);
        ASSERT_TRUE(m.ready);
        cputest::OnFirstFamily<AMD_K10_Infos>([&](CCPUThread& r, AMD_K10_Infos& k) {
            EXPECT_NEAR(k.UpdatePower(&r), c.power, 1e-3);
            EXPECT_EQ(r.PackageSensor(5) != nullptr, c.power > 0);
        });
    }
}

// The family 10h core clock by performance counter 0 counting core clocks
// (event 0x76); the event select is put back whatever the measurement gave.
TEST(K10Clock, EventClockPutsTheEventSelectBack) {
    Layout l;
    l.cpuid = Dump(kDeneb);
    l.cpuJson = R"("core_mhz": 3000, "counters": {"0xC0010004": "core"}, "msr": {"0xC0010000": "0x12345"})";
    NodeMachine m(l);
    ASSERT_TRUE(m.ready);
    cputest::OnFirstFamily<AMD_K10_Infos>([&](CCPUThread& r, AMD_K10_Infos& k) {
        ASSERT_EQ(k.aperfAvailable, 0);
        const float mhz = k.MeasureCoreClock(&r);
        EXPECT_NEAR(mhz, 3000.0f, 30.0f);
        MSR_Register select(0xC0010000);
        ASSERT_TRUE(select.Read());
        EXPECT_EQ(select.low, 0x12345u);
        EXPECT_EQ(select.high, 0u);
    });
}

// Where leaf 6 says APERF and MPERF count (the Thuban's dump), the family
// 10h core clock is the time-stamp rate times their ratio over 5 ms: the
// clock the core ran at, below the time-stamp rate when it saves power.
TEST(K10Clock, EffectiveClockFromAperfAndMperf) {
    struct Case {
        double core, tsc;
    };
    const Case cases[] = {{800, 3200}, {2400, 3200}, {3200, 3200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.core);
        Layout l;
        l.cpuid = Dump(kThuban);
        l.cpuJson = "\"core_mhz\": " + std::to_string(c.core) + ", \"tsc_mhz\": " + std::to_string(c.tsc);
        NodeMachine m(l);
        ASSERT_TRUE(m.ready);
        cputest::OnFirstFamily<AMD_K10_Infos>([&](CCPUThread& r, AMD_K10_Infos& k) {
            ASSERT_EQ(k.aperfAvailable, 1);
            ZARVOSDK::GetInstance()->GetTimers()->Add(new CWin32PerformanceTimer);  // as the interface's start adds it
            EXPECT_NEAR(k.MeasureCoreClock(&r), c.core, c.core * 0.002);
        });
    }
}

// This PC: unless it is one of these families, none of their objects is
// made, and the host bridge's 0xB8 is not used when 0:0.0 is no AMD bridge.
TEST(K10Host, ThisMachine) {
    pcitest::HostPciScan host;
    if (!host.Ready()) GTEST_SKIP() << host.Error();
    int family = -1;
    bool k1x = false;
    ASSERT_TRUE(cputest::OnIdentified(0, [&](CCPUThread& r) {
        family = r.family;
        k1x = dynamic_cast<CK10Infos*>(r.GetFamilyInfos()) != nullptr;
    }));
    if (family < 0x10 || family > 0x16) {
        EXPECT_FALSE(k1x) << "family " << family;
    }
    uint32_t id = 0;
    ASSERT_TRUE(ZARVOSDK::GetInstance()->GetPCIInterface());
    if (ZARVOSDK::GetInstance()->GetPCIInterface()->ReadConfigDword(0, 0, 0, 0, &id) && (id & 0xFFFF) != 0x1022) {
        uint32_t v = 0x1234;
        EXPECT_EQ(CK10Infos::ReadIndexedNB(0x1F428, &v), 0);
        EXPECT_EQ(v, 0x1234u);
    }
}

}  // namespace
