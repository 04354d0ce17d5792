// The SPD scan over the simulated SMBus: every dump read back through an
// ICH-class controller, the slot rules, the type gate, the thermal sensors.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "sdk/bus/pci_interface.h"
#include "sdk/bus/smbus_engines.h"
#include "sdk/bus/smbus_interface.h"
#include "sdk/chipset/spd_interface.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "tests/spd/spd_support.h"
#include "platform/machine/sim/json.h"
#include "tests/support/sim_machine.h"

namespace {

std::string Dump(const std::string& name) { return simtest::FromFile(simtest::TestData("spd/" + name)); }

// A machine whose modules are spd/ADDR.bin on the SMBus controller it names
// (an Intel 200-series PCH, its only PCI function); its SMBus interface is
// created.
class SpdMachine {
public:
    explicit SpdMachine(const std::map<int, std::string>& modules, const std::string& json = "{}") {
        machine::sim::Json j = machine::sim::Json::parse(json);
        if (!j.contains("smbus")) j["smbus"] = machine::sim::Json::object();
        j["smbus"]["controller"] = "8086:a2a3";
        std::map<std::string, std::string> files;
        for (const auto& [address, content] : modules) {
            char name[16];
            snprintf(name, sizeof name, "spd/%02x.bin", address);
            files[name] = content;
        }
        sim_ = std::make_unique<simtest::SimMachine>(j.dump(), files);
        if (!sim_->Loaded() || !sim_->StartDriver()) return;
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        if (!root->CreatePCIInterface()) return;
        root->GetPCIInterface()->ScanBus();
        ready_ = root->CreateSMBusInterface(0, 0) != 0;
    }
    bool Ready() const { return ready_; }

private:
    std::unique_ptr<simtest::SimMachine> sim_;
    bool ready_ = false;
};

int g_steps;
int CountStep(int step) {
    g_steps += step == -1;
    return 0;
}

TEST(SPDScan, EveryDumpReadsBackWhole) {
    for (const auto& e : std::filesystem::directory_iterator(simtest::TestData("spd"))) {
        if (e.path().extension() != ".bin") continue;
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        auto image = spdtest::ReadFile(e.path().string());
        // DDR5 and LPDDR5 images sit behind an SPD hub, whose memory the
        // engine pages through the hub's register 11.
        SpdMachine machine({{0x50, Dump(name)}});
        ASSERT_TRUE(machine.Ready());
        CSPDInterface spd;
        if (image[2] == 0xFF || image[2] == 0x15) {
            // The EDID at an SPD address is no module; nor is LPDDR5X
            // (type 21), which the type gate does not accept.
            EXPECT_EQ(spd.Scan(nullptr), 0);
            continue;
        }
        ASSERT_EQ(spd.Scan(nullptr), 1);
        ASSERT_EQ(spd.moduleCount, 1);
        CModuleInfo* m = &spd.modules[0];
        EXPECT_EQ(m->address, 0x50);
        EXPECT_TRUE(m->smbusDevice);
        // LPDDR3 keeps its first 256 bytes only: nothing decodes the rest.
        const size_t expected = image[2] == 15 ? 256 : image.size();
        ASSERT_EQ(m->spdLength, static_cast<int>(expected));
        EXPECT_EQ(memcmp(m->spdData, image.data(), expected), 0);
        // Decoded through the bus as from the file (which the dump test
        // compares with decode-dimms).
        CSPDInterface direct;
        spdtest::Load(&direct, 0, image);
        direct.DecodeAll(nullptr);
        spd.DecodeAll(nullptr);
        EXPECT_EQ(m->sizeMB, direct.modules[0].sizeMB);
        EXPECT_STREQ(m->partNumber, direct.modules[0].partNumber);
        EXPECT_STREQ(m->moduleMaker, direct.modules[0].moduleMaker);
        EXPECT_EQ(m->serialNumber, direct.modules[0].serialNumber);
        EXPECT_STREQ(m->specText, direct.modules[0].specText);
        EXPECT_EQ(m->xmpCount, direct.modules[0].xmpCount);
        for (const auto& d : spdtest::kDdr5)
            if (name == d.file) spdtest::ExpectDdr5AsDescribed(m, d);
        ASSERT_TRUE(spd.moduleDevices);
        CMemoryModule* device = spd.moduleDevices->GetHead()->GetElement();
        EXPECT_EQ(device->spdRecord, m);
        EXPECT_EQ(device->GetChildren()->GetHead()->GetElement(), reinterpret_cast<CDevice*>(m->smbusDevice));
    }
}

TEST(SPDScan, SlotsTypesAndProgress) {
    const std::string ddr3 = Dump("memtest86plus_DDR3-M378B5173DB0-CK0.bin");
    const std::string ddr4 = Dump("memtest86plus_DDR4-M393A1G40EB1-CPB.bin");
    const std::string edid = Dump("rigred_misc_dump-unknown-dd.bin");
    std::string blank(256, '\xFF');
    SpdMachine machine({{0x50, ddr3}, {0x51, ddr4}, {0x52, edid}, {0x53, blank}, {0x54, ddr3}});
    ASSERT_TRUE(machine.Ready());
    {
        // The first module fixes the type: the DDR4 one, the EDID and the
        // blank EEPROM are passed over.
        CSPDInterface spd;
        g_steps = 0;
        EXPECT_EQ(spd.Scan(&CountStep), 1);
        EXPECT_EQ(g_steps, 8 + 7);
        ASSERT_EQ(spd.moduleCount, 2);
        EXPECT_EQ(spd.modules[0].address, 0x50);
        EXPECT_EQ(spd.modules[1].address, 0x54);
    }
    {
        // That board never probes 0x50 and 0x51.
        CSPDInterface spd;
        spd.boardKey = 0xAECC64;
        EXPECT_EQ(spd.Scan(nullptr), 1);
        ASSERT_EQ(spd.moduleCount, 1);
        EXPECT_EQ(spd.modules[0].address, 0x54);
    }
    {
        // Four slots whatever the client asked.
        CSPDInterface spd;
        spd.boardKey = 0x20D8;
        g_steps = 0;
        spd.Scan(&CountStep);
        EXPECT_EQ(spd.slotCount, 4);
        EXPECT_EQ(g_steps, 4 + 7);
        EXPECT_EQ(spd.moduleCount, 1);
    }
}

TEST(SPDScan, ModuleThermalSensor) {
    // The DDR4 RDIMM declares a thermal sensor; the machine puts one at 0x18.
    SpdMachine machine({{0x50, Dump("memtest86plus_DDR4-M393A1G40EB1-CPB.bin")}},
                       "{\"smbus\": {\"temperature\": 37.5}}");
    ASSERT_TRUE(machine.Ready());
    CSPDInterface spd;
    ASSERT_EQ(spd.Scan(nullptr), 1);
    CMemoryModule* device = spd.moduleDevices->GetHead()->GetElement();
    ASSERT_TRUE(device->temperatureSensor);
    EXPECT_STREQ(device->temperatureSensor->GetName(), "core");
    EXPECT_FLOAT_EQ(device->temperatureSensor->GetValue(), 37.5f);
    EXPECT_TRUE(device->thermalDevice);
}

TEST(SPDScan, RecordsEndAtSixtyFour) {
    // Eight DDR3 modules on the bus, and one at 0x00 where a server memory
    // controller's SPD engine addresses slot 0. Eight more controllers on
    // the same wires (one of them that engine) make 9 x 8 answers at the SPD
    // addresses: the records stop at 64, nothing past them is touched (the
    // sanitizer tree sees any write beyond the array), and the progress
    // steps still come once per slot and group.
    std::map<int, std::string> modules;
    const std::string ddr3 = Dump("memtest86plus_DDR3-M378B5173DB0-CK0.bin");
    for (int a = 0x50; a <= 0x57; ++a) modules[a] = ddr3;
    modules[0x00] = ddr3;
    SpdMachine machine(modules);
    ASSERT_TRUE(machine.Ready());
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CTList<CRegisterSpace> spaces;
    ASSERT_EQ(root->CollectRegisterSpaces(REGSPACE_SMBUS, &spaces), 1);
    CIOSpace* window = spaces.GetHead()->GetElement()->GetParent();
    for (int i = 0; i < 8; ++i) {
        auto* extra = new Intel_ICH4_SMBusRegisterSpace(window);
        if (i == 7) extra->SetControllerId(0x80862621);
        root->GetRegisterSpaces()->Add(extra);
    }
    CSPDInterface spd;
    g_steps = 0;
    EXPECT_EQ(spd.Scan(&CountStep), 1);
    EXPECT_EQ(g_steps, 8 + 7);
    ASSERT_EQ(spd.moduleCount, CSPDInterface::kMaxModules);
    ASSERT_TRUE(spd.moduleDevices);
    EXPECT_EQ(spd.moduleDevices->GetCount(), CSPDInterface::kMaxModules);
    // Slot by slot, each of the nine spaces in turn: the 64th record is the
    // first space's answer at 0x57, the engine's slot 0 never got one.
    EXPECT_EQ(spd.modules[0].address, 0x50);
    EXPECT_EQ(spd.modules[63].address, 0x57);
    for (int i = 0; i < CSPDInterface::kMaxModules; ++i) {
        EXPECT_EQ(spd.modules[i].index, i);
        EXPECT_EQ(spd.modules[i].spdLength, 256);
    }
    spd.DecodeAll(nullptr);
    EXPECT_EQ(spd.modules[63].sizeMB, 4096u);
    EXPECT_EQ(spd.GetModule(64), nullptr);
}

TEST(SPDScan, NoModulesNoRecords) {
    SpdMachine machine({{0x57, std::string(256, '\0')}});
    ASSERT_TRUE(machine.Ready());
    CSPDInterface spd;
    g_steps = 0;
    EXPECT_EQ(spd.Scan(&CountStep), 0);
    EXPECT_EQ(spd.moduleCount, 0);
    EXPECT_EQ(g_steps, 15);
}

}  // namespace
