// The index/data register spaces in configuration space, the AMD family 10h
// extended configuration access and its enabling command.
#include <gtest/gtest.h>

#include "sdk/bus/pci_commands.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/special_regspaces.h"
#include "sdk/core/iospace.h"
#include "sdk/core/root.h"
#include "tests/support/sim_machine.h"
#include "tests/pci/fixture.h"
#include "tests/support/pci_machine.h"

namespace {

using pcitest::DumpText;
using pcitest::FunctionSpace;
using pcitest::PciMachine;

uint32_t Config(PciMachine& m, int device, int function, uint32_t reg) {
    machine::PciAddress at;
    at.device = static_cast<uint8_t>(device);
    at.function = static_cast<uint8_t>(function);
    uint32_t v = 0;
    EXPECT_TRUE(m.Pci()->ReadConfig(at, reg, &v, 4));
    return v;
}

TEST(SpecialRegisterSpaces, SidebandAndRS600IndexThenData) {
    auto m = PciMachine::FromText(DumpText({FunctionSpace("00:00.0", 0x0F008086).Set(0xD4, 0xCAFEF00D).Set(0xEC, 0x600DBEEF)}));
    ASSERT_TRUE(m->Ready()) << m->Error();
    CPCIRegisterSpace* pci = m->Interface()->GetConfigSpace();
    ASSERT_NE(pci, nullptr);

    CSidebandRegisterSpace sideband(pci, new CPCIRequest(0, 0, 0), 0xD0, 0xD4);
    EXPECT_EQ(sideband.GetType(), REGSPACE_SIDEBAND);
    uint32_t v = 0;
    EXPECT_EQ(sideband.ReadRegister(0x10E00004, &v), 1);
    EXPECT_EQ(Config(*m, 0, 0, 0xD0), 0x10E00004u);
    EXPECT_EQ(v, 0xCAFEF00Du);

    ATI_RS600_MC_RegisterSpace mc(pci, new CPCIRequest(0, 0, 0));
    EXPECT_EQ(mc.GetType(), REGSPACE_ATI_RS600_MC);
    EXPECT_EQ(mc.ReadRegister(0x5F, &v), 1);
    EXPECT_EQ(Config(*m, 0, 0, 0xE8), 0x5Fu);
    EXPECT_EQ(v, 0x600DBEEFu);

    // Without the space that carries the requests, the index write fails
    // and the data register is not read.
    CSidebandRegisterSpace orphan(nullptr, new CPCIRequest(0, 0, 0), 0xD0, 0xD4);
    v = 7;
    EXPECT_EQ(orphan.ReadRegister(1, &v), 0);
    EXPECT_EQ(v, 7u);
}

TEST(SpecialRegisterSpaces, K10ExtendedConfigurationThroughThePorts) {
    auto m = PciMachine::FromText(DumpText({FunctionSpace("00:00.0", 0x96001022), FunctionSpace("00:18.3", 0x12031022).Set(0x1F0, 0x12345678)}));
    ASSERT_TRUE(m->Ready()) << m->Error();
    m->Interface()->ScanBus();
    CPCIDevice* nb = m->Interface()->FindDevice(0, 0x18, 3);
    ASSERT_NE(nb, nullptr);
    AMD_K10_ECS_Status command(nb);
    EXPECT_EQ(command.Save(), 1);
    EXPECT_EQ(command.saved, 0);

    AMD_K10_ECS_RegisterSpace ecs(0, 0x18, &command);
    uint32_t v = 0;
    m->Pci()->SetLogging(true);
    // No enhanced window: the ports, with register bits 8-11 in address bits 24-27.
    EXPECT_EQ(ecs.ReadConfigDword(3, 0x1F0, &v), 1);
    EXPECT_EQ(v, 0x12345678u);
    bool byPorts = false;
    for (const auto& a : m->Pci()->TakeLog())
        if (a.byPorts && !a.write && a.offset == 0x1F0 && a.at.device == 0x18 && a.at.function == 3) byPorts = true;
    EXPECT_TRUE(byPorts);
    // Applied before the access: bit 14 of 0x8C turns the extended access on.
    EXPECT_EQ(Config(*m, 0x18, 3, 0x8C) & (1u << 14), 1u << 14);
    // Applied again and again, restored once to what the first Save saw.
    ecs.ReadConfigDword(3, 0x1F4, &v);
    EXPECT_EQ(command.Restore(), 1);
    EXPECT_EQ(Config(*m, 0x18, 3, 0x8C) & (1u << 14), 0u);
    EXPECT_EQ(ecs.WriteConfigDword(3, 0x102, 0), 0);  // the port form needs an aligned register
}

TEST(SpecialRegisterSpaces, VIA686MonitorStartsMonitoringBeforeEachRead) {
    simtest::SimMachine m(R"({"chips": [{"kind": "block", "base": "0x6000", "size": 128, "registers": {"0x20": "0x55"}}]})");
    ASSERT_TRUE(m.Loaded()) << m.Error();
    ASSERT_TRUE(m.StartDriver()) << m.Error();
    CPortIOSpace window(0x6000, 0x80);
    VIA_686AB_HWM_RegisterSpace hwm(&window);
    int v = -1;
    EXPECT_EQ(hwm.ReadRegister(0x120, &v), 1);  // index & 0xFF
    EXPECT_EQ(v, 0x55);
    uint32_t start = 0;
    ASSERT_TRUE(m.Machine().ports->Read(0x6040, 1, &start));
    EXPECT_EQ(start, 1u);
}

}  // namespace
