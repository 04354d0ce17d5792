// The display API's base Init over the system's display-device enumeration
// (the layer's EnumDisplayDevicesA over the machine's display devices).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/machine/machine.h"
#include "platform/win32/windows.h"
#include "tests/display/display_machine.h"
#include "tests/pci/fixture.h"

namespace {

using displaytest::Board;

std::string TwoAdapters() {
    // The second value packs the device id above the vendor id: 0x2A028086 is device 0x2A02 of
    // vendor 0x8086. The Intel function comes first on the bus, while Devices() lists the NVIDIA
    // one first.
    return pcitest::DumpText({pcitest::FunctionSpace("00:02.0", 0x2A028086, 0x03000003),
                              pcitest::FunctionSpace("06:00.0", 0x0A6510DE, 0x030000A2)});
}

// The display interface of the root without its own detection run, so that
// only the base Init makes adapters.
CDisplayInterface* EmptyInterface() {
    ZARVOSDK::initOverride = [](CInterface*) { return 1; };
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    // The result is kept until the override is cleared, so a failed creation cannot leave this
    // static hook set for later tests.
    const int made = root->CreateDisplayInterface(1);
    ZARVOSDK::initOverride = nullptr;
    return made ? root->GetDisplayInterface() : nullptr;
}

// Returns a bare JSON member without enclosing braces, so a caller can append further members.
// `more` lands inside the array after the third entry and must start with a comma unless it is
// empty.
std::string Devices(const std::string& more = "") {
    return R"("display_devices": [
        {"name": "\\\\.\\DISPLAY1", "string": "NVIDIA GeForce 210", "id": "PCI\\VEN_10DE&DEV_0A65&SUBSYS_13123842&REV_A2", "flags": 5},
        {"name": "\\\\.\\DISPLAY2", "string": "Mobile Intel(R) 965 Express Chipset Family", "id": "PCI\\VEN_8086&DEV_2A02&SUBSYS_13FE10CF", "flags": 0},
        {"name": "\\\\.\\DISPLAY3", "string": "a second head of the GeForce", "id": "PCI\\VEN_10DE&DEV_0A65&SUBSYS_13123842&REV_A2"})" +
           more + "]";
}

TEST(DisplayBaseInit, OneAdapterPerDisplayDeviceWithAFreePciFunction) {
    auto board = Board::FromText(TwoAdapters(), "", Devices());
    ASSERT_TRUE(board->Ready()) << board->Error();
    CDisplayInterface* display = EmptyInterface();
    ASSERT_NE(display, nullptr);
    CDisplayAPI base(DISPLAYAPI_WIN32);
    EXPECT_EQ(base.Init(), 1);

    // DISPLAY3 names the function DISPLAY1's adapter already has.
    ASSERT_EQ(display->GetAdapterCount(), 2);
    // Adapters follow the order of the display devices, not of the bus: the function at 06:00.0
    // comes before the one at 00:02.0.
    CDisplayAdapter* nvidia = display->GetAdapter(0);
    EXPECT_STREQ(nvidia->displayDeviceName, "\\\\.\\DISPLAY1");
    EXPECT_STREQ(nvidia->GetName(), "NVIDIA GeForce 210");
    EXPECT_EQ(nvidia->kind, 0x1000000);
    // An index of -1 does not mean the adapter lacks an entry for this API; the next line finds
    // one.
    EXPECT_EQ(nvidia->GetAPIIndex(&base), -1);
    ASSERT_NE(nvidia->FindAPIEntry(&base), nullptr);
    ASSERT_NE(nvidia->GetPCIDevice(), nullptr);
    EXPECT_EQ(nvidia->GetPCIDevice()->GetBus(), 6);
    CDisplayAdapter* intel = display->GetAdapter(1);
    EXPECT_STREQ(intel->GetName(), "Mobile Intel(R) 965 Express Chipset Family");
    EXPECT_EQ(intel->kind, 0x4000000);
    EXPECT_EQ(intel->index, 1);

    int vendor = -1, device = -1;
    EXPECT_EQ(base.GetDisplayDeviceIDs("\\\\.\\DISPLAY2", &vendor, &device), 1);
    EXPECT_EQ(vendor, 0x8086);
    EXPECT_EQ(device, 0x2A02);
    EXPECT_EQ(base.GetDisplayDeviceIDs("\\\\.\\DISPLAY9", &vendor, &device), 0);
    char text[256];
    // No device has these ids. The buffer starts uninitialised, so the call itself has to write
    // the terminator.
    base.GetDisplayDeviceString(0x1234, 0x5678, text);
    EXPECT_STREQ(text, "");
}

// Texts as a faulty system might leave them: longer than the record's
// fields, ids cut before their digits. Nothing is read past a field, and
// no adapter is made from ids that are not there.
TEST(DisplayBaseInit, OversizedAndTruncatedSystemTextsStayBounded) {
    // Escaped for C++ and again for JSON: the parsed name is 4 + 60 = 64 characters, for a field
    // of 32.
    const std::string longName = "\\\\\\\\.\\\\" + std::string(60, 'D');
    const std::string longString(300, 's');
    // With its terminator this fills the 128-byte id field, so digits looked for after the key
    // would lie in the next field.
    const std::string cutId = "PCI\\\\" + std::string(119, 'x') + "VEN_";  // 127 characters, ending in the key
    const std::string more = R"(, {"name": ")" + longName + R"(", "string": ")" + longString +
                             R"(", "id": "PCI\\VEN_8086&DEV_2A02"}, {"name": "\\\\.\\DISPLAY5", "id": ")" + cutId +
                             R"("}, {"name": "\\\\.\\DISPLAY6", "id": "PCI\\VEN_&DEV_"})";
    auto board = Board::FromText(TwoAdapters(), "", Devices(more));
    ASSERT_TRUE(board->Ready()) << board->Error();

    DISPLAY_DEVICEA record;
    // The filler holds no zero byte, so the lengths below come out right only if the call
    // terminates both texts itself.
    std::memset(&record, 0x55, sizeof record);
    record.cb = sizeof record;
    ASSERT_EQ(EnumDisplayDevicesA(nullptr, 3, &record, 0), TRUE);
    EXPECT_EQ(std::strlen(record.DeviceName), sizeof record.DeviceName - 1);
    EXPECT_EQ(std::strlen(record.DeviceString), sizeof record.DeviceString - 1);
    record.cb = 100;
    EXPECT_EQ(EnumDisplayDevicesA(nullptr, 0, &record, 0), FALSE);
    record.cb = sizeof record;
    // Three devices from Devices() and three from `more` take indexes 0 to 5; 6 is the first past
    // the end.
    EXPECT_EQ(EnumDisplayDevicesA(nullptr, 6, &record, 0), FALSE);
    EXPECT_EQ(EnumDisplayDevicesA("\\\\.\\DISPLAY1", 0, &record, 0), FALSE);

    CDisplayInterface* display = EmptyInterface();
    ASSERT_NE(display, nullptr);
    CDisplayAPI base(DISPLAYAPI_WIN32);
    EXPECT_EQ(base.Init(), 1);
    // The overlong fourth device names the Intel function that DISPLAY2's adapter already has, and
    // the last two give no digits, so none of them adds an adapter.
    EXPECT_EQ(display->GetAdapterCount(), 2);
    int vendor = -1, device = -1;
    // The result 1 says only that the device was found; the ids still have to be checked for -1.
    EXPECT_EQ(base.GetDisplayDeviceIDs("\\\\.\\DISPLAY5", &vendor, &device), 1);
    EXPECT_EQ(vendor, -1);
    EXPECT_EQ(device, -1);
}

TEST(DisplayBaseInit, NothingOnNt4) {
    auto board = Board::FromText(TwoAdapters(), "", Devices() + R"(, "environment": {"major": 4, "minor": 0, "build": 1381, "arch": "x86"})");
    ASSERT_TRUE(board->Ready()) << board->Error();
    CDisplayInterface* display = EmptyInterface();
    ASSERT_NE(display, nullptr);
    CDisplayAPI base(DISPLAYAPI_WIN32);
    // Init succeeds even when it makes no adapter, so its result says nothing about the count.
    EXPECT_EQ(base.Init(), 1);
    EXPECT_EQ(display->GetAdapterCount(), 0);
}

}  // namespace
