// The chipset interface on this PC: the main north bridge is the one lspci
// shows at 00:00.0 (or the first host bridge), named by its vendor, with the
// raw model id for a host bridge the identification does not know.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "platform/machine/machine.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/core/root.h"
#include "tests/chipset/expected_bridges.h"
#include "tests/support/bounded_command.h"
#include "tests/support/pci_machine.h"

namespace {

struct HostBridge {
    std::string location;
    int vendor = -1, device = -1, revision = 0;
};

// The host bridge at 00:00.0, else the first one lspci lists.
HostBridge LspciMainHostBridge() {
    HostBridge main;
    std::istringstream out(testsupport::RunBounded("lspci -n 2>/dev/null").out);
    for (std::string line; std::getline(out, line);) {
        // "bb:dd.f cccc: vvvv:dddd (rev rr)"
        char location[16] = {};
        unsigned classCode = 0, vendor = 0, device = 0, revision = 0;
        const int n = std::sscanf(line.c_str(), "%15s %x: %x:%x (rev %x)", location, &classCode, &vendor, &device, &revision);
        if (n < 4 || classCode != 0x0600) continue;
        if (main.location == "00:00.0") continue;
        if (!main.location.empty() && std::string(location) != "00:00.0") continue;
        main.location = location;
        main.vendor = static_cast<int>(vendor);
        main.device = static_cast<int>(device);
        main.revision = n == 5 ? static_cast<int>(revision) : 0;
    }
    return main;
}

// Whether lspci lists an ISA/LPC bridge (class 0601).
bool LspciHasIsaBridge() {
    std::istringstream out(testsupport::RunBounded("lspci -n 2>/dev/null").out);
    bool found = false;
    for (std::string line; std::getline(out, line);) {
        char location[16] = {};
        unsigned classCode = 0;
        if (std::sscanf(line.c_str(), "%15s %x:", location, &classCode) == 2 && classCode == 0x0601) found = true;
    }
    return found;
}

TEST(ChipsetHost, MainNorthBridgeOfThisPC) {
    const HostBridge expected = LspciMainHostBridge();
    if (expected.location.empty()) GTEST_SKIP() << "lspci shows no host bridge here";
    std::string vendor, model;
    if (!chipsettest::ExpectedBridgeTexts(expected.vendor, expected.device, &vendor, &model))
        GTEST_SKIP() << "no expected texts for host-bridge vendor " << std::hex << expected.vendor;

    pcitest::HostPciScan host;
    ASSERT_TRUE(host.Ready()) << host.Error();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    ASSERT_EQ(root->CreateChipsetInterface(CHIPSET_FLAG_REFRESH), 1);

    CNorthBridge* main = root->GetChipsetInterface()->GetMainNorthBridge();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->GetVendorID(), expected.vendor);
    EXPECT_EQ(main->GetDeviceID(), expected.device);
    EXPECT_EQ(std::string(main->vendor), vendor);
    EXPECT_EQ(std::string(main->model), model);
    EXPECT_EQ(std::string(main->revision), chipsettest::RevisionText(expected.revision));
    // A south bridge exactly when lspci shows an ISA/LPC bridge.
    EXPECT_EQ(root->GetChipsetInterface()->GetSouthBridge() != nullptr, LspciHasIsaBridge());

}

}  // namespace
