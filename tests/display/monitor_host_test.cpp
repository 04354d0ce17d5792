// This PC's monitors: the connected DRM connectors of a fixture tree laid
// out as /sys/class/drm, and the real one compared with edid-decode (on a
// machine without displays, no record and no adapter).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "sdk/core/root.h"
#include "sdk/display/display_api.h"
#include "sdk/display/display_interface.h"
#include "sdk/display/edid_infos.h"
#include "tests/display/edid_decode.h"
#include "tests/support/profile_dir.h"
#include "tests/support/sim_machine.h"

namespace {

using namespace edidtest;

// An empty vector still creates the file, with no bytes in it, which is how the fixture shows a
// connector whose EDID could not be read.
void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Lays out one connector directory. A null status leaves the status file out, while the EDID file
// is always written, so that a rejected connector is rejected for its status and not for a missing
// file.
void Connector(const std::string& root, const std::string& name, const char* status, const std::vector<uint8_t>& edid) {
    const std::string dir = root + "/" + name;
    mkdir(dir.c_str(), 0755);
    // The newline matches what sysfs gives, so the reader has to recognise "connected" with a line
    // end behind it.
    if (status) std::ofstream(dir + "/status") << status << "\n";
    Write(dir + "/edid", edid);
}

TEST(MonitorHost, ConnectedConnectorsWithAnEdidInCardThenConnectorOrder) {
    const std::string root = testsupport::MakeProfileDir("kelo-drm");
    ASSERT_FALSE(root.empty());
    // Four different EDIDs let the comparisons below tell which connector a record came from.
    const auto aoc = FileBytes(simtest::TestData("edid/AOC1619-AD6B0C3A0050.bin"));
    const auto app = FileBytes(simtest::TestData("edid/APP9210-1A519ADA2C52.bin"));
    const auto hwp = FileBytes(simtest::TestData("edid/HWP0C02-383AD8703FA4.bin"));
    const auto del = FileBytes(simtest::TestData("edid/DELA07A-86B05E9B6F4A.bin"));
    mkdir((root + "/card0").c_str(), 0755);            // the card itself
    mkdir((root + "/renderD128").c_str(), 0755);
    // Made first but expected last, so the order of creation cannot pass for the sorted one. The
    // same holds for DP-2, which is made before DP-1.
    Connector(root, "card10-DP-1", "connected", hwp);  // card 10 after card 2
    Connector(root, "card0-HDMI-A-1", "disconnected", del);
    Connector(root, "card0-DP-2", "connected", app);
    Connector(root, "card0-DP-1", "connected", aoc);
    Connector(root, "card1-eDP-1", "connected", {});  // no EDID read
    Connector(root, "card2-VGA-1", "unknown", del);
    Connector(root, "card2-DVI-I-1", nullptr, del);    // no status file
    const std::vector<machine::Monitor> monitors = machine::MakeDrmMonitors(root)->Present();
    // Of the seven connectors, three are both connected and have EDID bytes. The assertion also
    // protects the indexing that follows.
    ASSERT_EQ(monitors.size(), 3u);
    EXPECT_EQ(monitors[0].edid, aoc);
    EXPECT_EQ(monitors[1].edid, app);
    EXPECT_EQ(monitors[2].edid, hwp);
    for (const machine::Monitor& m : monitors) EXPECT_TRUE(m.hasKey && m.hasEdid);
    testsupport::RemoveTree(root);
}

// The host has no display-adapter interfaces: the thunk API finds nothing,
// and every connected monitor gives one record, read as edid-decode reads
// its bytes.
TEST(MonitorHost, ThisPcsMonitorsReadAsEdidDecodeReadsThem) {
    const std::vector<machine::Monitor> monitors = machine::MakeDrmMonitors("/sys/class/drm")->Present();
    // A root left by another test would keep its own display interface, so it is deleted before
    // the monitors are read through a new one.
    ZARVOSDK::DeleteInstance();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    ASSERT_EQ(root->CreateDisplayInterface(1), 1);
    CDisplayInterface* display = root->GetDisplayInterface();
    ASSERT_NE(display, nullptr);
    CTListIterator<CDisplayAPI> apis(display->GetDisplayAPIs());
    for (CDisplayAPI* api = apis.First(); api; api = apis.Next()) EXPECT_NE(api->GetID(), DISPLAYAPI_D3D);
    std::vector<_EDID_INFOS*> records;
    CTListIterator<_EDID_INFOS> it(display->edids);
    for (_EDID_INFOS* r = it.First(); r; r = it.Next()) records.push_back(r);
    size_t whole = 0;
    // Counts EDIDs from one 128-byte block up to 256 blocks, 32768 bytes: the base block and at
    // most 255 extensions. Others are expected to give no record.
    for (const machine::Monitor& m : monitors) whole += m.edid.size() >= 128 && m.edid.size() <= 256 * 128;
    ASSERT_EQ(records.size(), whole);
    // Placed after the count check, so a machine without monitors still proves that there are no
    // records before the test is skipped.
    if (monitors.empty()) {
        ZARVOSDK::DeleteInstance();
        GTEST_SKIP() << "no connected monitor on this machine";
    }
    const std::string dir = testsupport::MakeProfileDir("kelo-edid");
    size_t n = 0;
    for (const machine::Monitor& m : monitors) {
        // The same limits as in the count above. A monitor without a record must not advance n, or
        // the later monitors would be compared with the wrong records.
        if (m.edid.size() < 128 || m.edid.size() > 256 * 128) continue;
        const std::string file = dir + "/monitor.bin";
        Write(file, m.edid);
        const ToolFacts tool = ParseTool(EdidDecode(file));
        // The index moves on before the check for a missing tool, which keeps records and monitors
        // in step.
        const _EDID_INFOS& r = *records[n++];
        if (tool.version.empty()) continue;  // edid-decode is not installed
        EXPECT_EQ(r.version, tool.version);
        EXPECT_EQ(std::string(r.monitorId).substr(0, 3), tool.maker);
        EXPECT_EQ(r.week, tool.week);
        EXPECT_EQ(r.year, tool.year);
        EXPECT_EQ(r.maxWidthCm, tool.widthCm);
        EXPECT_EQ(r.maxHeightCm, tool.heightCm);
        // Trailing spaces are cut before the comparison. For a name of spaces alone
        // find_last_not_of gives npos, and adding 1 wraps to 0, so the result is empty.
        EXPECT_EQ(std::string(r.monitorName).substr(0, std::string(r.monitorName).find_last_not_of(' ') + 1), tool.name);
    }
    testsupport::RemoveTree(dir);
    ZARVOSDK::DeleteInstance();
}

}  // namespace
