// The SPD scan's stage for the server memory controllers that read the
// module EEPROMs through an engine of their own (no south-bridge SMBus on
// the board): every module on the engine's bus is found at its slot and
// its image read back byte for byte; what is no SDRAM module (by its byte
// 2, the memory type) is passed over.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/spd_interface.h"
#include "sdk/core/root.h"
#include "tests/pci/fixture.h"
#include "tests/spd/spd_support.h"
#include "tests/support/sim_machine.h"

namespace {

std::string Image(const std::string& name) { return simtest::TestData("spd/" + name); }
const char* kDDR2 = "memtest86plus_DDR2-2G-UDIMM.bin";
const char* kDDR3 = "memtest86plus_DDR3-M392B1G73DB0-YH9.bin";
const char* kDDR = "memtest86plus_DDR-OCZ4001024ELPE.bin";

struct Controller {
    const char* name;
    uint16_t device;
    const char* kind;
    const char* registers;
    int slots;  // the slots the stage probes on each engine
};
// The memory controllers' engines as the model knows them (the registers
// from the controllers' datasheets, as the engine tests use them).
const Controller kControllers[] = {
    {"5000X", 0x25F5, "5000x", R"("status": "0x74", "command": "0x78")", 4},
    {"5000P", 0x25F6, "5000x", R"("status": "0x74", "command": "0x78")", 4},
    {"E8500", 0x2621, "e8500", R"("status": "0x80", "command": "0x84")", 8},
};

// A board with the controller's function at 00:10.0 and the modules
// {slot: image path} on its engine's bus; the SMBus interface created.
class EngineBoard {
public:
    // `files`: more files of the profile (name -> content), which `modules` may name.
    EngineBoard(const Controller& c, const std::vector<std::pair<int, std::string>>& modules,
                std::map<std::string, std::string> files = {}) {
        std::string list;
        for (const auto& [slot, path] : modules)
            list += std::string(list.empty() ? "" : ", ") + "\"0x" + std::to_string(50 + slot) + "\": \"" + path + "\"";
        const std::string json = std::string(R"({"pci": {"smbus_engines": [{"function": "00:10.0", "kind": ")") +
                                 c.kind + "\", " + c.registers + ", \"modules\": {" + list + "}}]}}";
        // The second channel's status reads all ones: one engine.
        pcitest::FunctionSpace f("00:10.0", 0x8086u | uint32_t(c.device) << 16, 0x08800000);
        f.Set(0x74, 0xFFFF0000).Set(0x84, 0);
        files["lspci.txt"] = pcitest::DumpText({f});
        sim_ = std::make_unique<simtest::SimMachine>(json, files);
        if (!sim_->Loaded() || !sim_->StartDriver()) return;
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        if (!root->CreatePCIInterface()) return;
        root->GetPCIInterface()->ScanBus();
        ready_ = root->CreateSMBusInterface(0, 0) != 0;
    }
    ~EngineBoard() { ZARVOSDK::DeleteInstance(); }
    bool Ready() const { return ready_; }
    std::string Error() const { return sim_ ? sim_->Error() : ""; }

private:
    std::unique_ptr<simtest::SimMachine> sim_;
    bool ready_ = false;
};

TEST(SPDServerEngineStage, ModulesFoundAtTheirSlotsAndReadWhole) {
    for (const Controller& c : kControllers) {
        SCOPED_TRACE(c.name);
        // The first slot, one in the middle and the last one the stage probes.
        const std::vector<std::pair<int, std::string>> modules = {
            {0, Image(kDDR2)}, {2, Image(kDDR3)}, {c.slots - 1, Image(kDDR)}};
        EngineBoard board(c, modules);
        ASSERT_TRUE(board.Ready()) << board.Error();
        CSPDInterface spd;
        ASSERT_EQ(spd.Scan(nullptr), 1);
        ASSERT_EQ(spd.moduleCount, 3);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(modules[size_t(i)].second);
            const std::vector<uint8_t> image = spdtest::ReadFile(modules[size_t(i)].second);
            ASSERT_EQ(image.size(), 256u);
            CModuleInfo* m = &spd.modules[i];
            EXPECT_EQ(m->index, i);
            EXPECT_EQ(m->address, modules[size_t(i)].first);
            ASSERT_EQ(m->spdLength, 256);
            EXPECT_EQ(std::memcmp(m->spdData, image.data(), 256), 0);
        }
    }
}

// Byte 2 of an SPD image is the memory type (JEDEC: 1 FPM, 2 EDO, 4 to 12
// SDRAM to DDR4). A device at a slot's address whose byte 2 is none of
// them is not a module; the modules beside it are still taken.
TEST(SPDServerEngineStage, WhatIsNoModuleIsPassedOver) {
    std::vector<uint8_t> other = spdtest::ReadFile(Image(kDDR3));
    other[2] = 0x03;  // a type the stage does not know
    EngineBoard board(kControllers[0], {{0, "other.bin"}, {1, Image(kDDR2)}},
                      {{"other.bin", std::string(other.begin(), other.end())}});
    ASSERT_TRUE(board.Ready()) << board.Error();
    CSPDInterface spd;
    ASSERT_EQ(spd.Scan(nullptr), 1);
    ASSERT_EQ(spd.moduleCount, 1);
    EXPECT_EQ(spd.modules[0].address, 1);
    EXPECT_EQ(spd.modules[0].spdData[2], 0x08);  // DDR2
}

}  // namespace
