// The chipset interface over every public PCI dump: the host bridges and
// the ISA/LPC bridge that lspci lists for the same file, which of them is
// the main north bridge, and how it is named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/core/root.h"
#include "tests/chipset/expected_bridges.h"
#include "tests/support/pci_machine.h"

namespace {

constexpr int kHostBridge = 0x0600;
constexpr int kIsaBridge = 0x0601;

bool At000(const pcitest::LspciFunction& f) { return f.bus == 0 && f.device == 0 && f.function == 0; }

TEST(ChipsetDumps, BridgesAsLspciListsThem) {
    const std::vector<std::string> names = pcitest::DumpNames();
    ASSERT_FALSE(names.empty());
    int named = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = pcitest::DumpPath(name);
        std::vector<pcitest::LspciFunction> functions;
        for (const auto& f : pcitest::RunLspci(path))
            if (f.segment == 0) functions.push_back(f);  // the machine is the first segment

        // The main bridge: the host bridge at 0:0.0, else the first host
        // bridge, else whatever sits at 0:0.0.
        std::vector<const pcitest::LspciFunction*> hosts;
        const pcitest::LspciFunction* main = nullptr;
        const pcitest::LspciFunction* isa = nullptr;
        const pcitest::LspciFunction* at000 = nullptr;
        for (const auto& f : functions) {
            if (f.classCode == kHostBridge) {
                hosts.push_back(&f);
                if (At000(f)) main = &f;
            }
            if (f.classCode == kIsaBridge && !isa) isa = &f;
            if (At000(f)) at000 = &f;
        }
        if (!main && !hosts.empty()) main = hosts.front();
        if (!main) main = at000;

        pcitest::PciMachine m(path);
        ASSERT_TRUE(m.Ready()) << m.Error();
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        root->GetPCIInterface()->ScanBus();
        ASSERT_EQ(root->CreateChipsetInterface(CHIPSET_FLAG_REFRESH), 1);
        CChipsetInterface* chipset = root->GetChipsetInterface();

        EXPECT_EQ(chipset->northBridges->GetCount(), hosts.empty() ? (main ? 1 : 0) : static_cast<int>(hosts.size()));
        if (!isa) {
            EXPECT_EQ(chipset->GetSouthBridge(), nullptr);
        } else {
            ASSERT_NE(chipset->GetSouthBridge(), nullptr);
            EXPECT_EQ(chipset->GetSouthBridge()->device->GetBus(), isa->bus);
            EXPECT_EQ(chipset->GetSouthBridge()->device->GetDevice(), isa->device);
            EXPECT_EQ(chipset->GetSouthBridge()->device->GetFunction(), isa->function);
        }
        if (!main) {
            EXPECT_EQ(chipset->GetMainNorthBridge(), nullptr);
            continue;
        }
        CNorthBridge* bridge = chipset->GetMainNorthBridge();
        ASSERT_NE(bridge, nullptr);
        EXPECT_EQ(bridge->device->GetBus(), main->bus);
        EXPECT_EQ(bridge->device->GetDevice(), main->device);
        EXPECT_EQ(bridge->device->GetFunction(), main->function);
        EXPECT_EQ(bridge->GetVendorID(), main->vendor);
        EXPECT_EQ(bridge->GetDeviceID(), main->deviceId);
        EXPECT_EQ(bridge->GetRevisionID(), main->revision);

        // Every host bridge is named; only the mobile 965's reader names a
        // stepping, every other bridge keeps its revision id.
        CTListIterator<CNorthBridge> it(chipset->northBridges);
        for (CNorthBridge* b = it.First(); b; b = it.Next()) {
            std::string vendor, model;
            ASSERT_TRUE(chipsettest::ExpectedBridgeTexts(b->GetVendorID(), b->GetDeviceID(), &vendor, &model))
                << "a host bridge of vendor " << std::hex << b->GetVendorID() << " needs its expected texts";
            EXPECT_EQ(std::string(b->vendor), vendor);
            EXPECT_EQ(std::string(b->model), model);
            EXPECT_EQ(std::string(b->revision),
                      chipsettest::ExpectedRevisionText(b->GetVendorID(), b->GetDeviceID(), b->GetRevisionID()));
        }
        ++named;
    }
    EXPECT_GE(named, 5);  // the dumps that carry a host bridge
}

}  // namespace
