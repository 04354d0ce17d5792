// The host's raw HID devices read from a fixture sysfs tree laid out as the
// kernel lays out /sys/class/hidraw (a USB UPS and a Bluetooth device),
// with the hidraw ioctls and transfers answered from a recording; and this
// machine, which has no hidraw node.
#include <gtest/gtest.h>

#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/hid.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/battery.h"
#include "sdk/hwmon/hid_monitors.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/support/profile_dir.h"
#include "tests/support/sim_machine.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 3) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The answers of two recorded nodes: the UPS's feature reports and the
// Bluetooth device's descriptor and raw name (its sysfs entry lacks both).
class RecordedIo : public machine::HidrawIo {
public:
    std::map<std::string, int> nodes;
    std::map<uint8_t, std::vector<uint8_t>> features;  // of fd 10
    std::vector<uint8_t> descriptor;                    // of fd 11
    std::string rawName;                                // of fd 11
    std::vector<unsigned long> requests;

    int Open(const std::string& path, int) override {
        auto it = nodes.find(path);
        if (it == nodes.end()) {
            errno = ENOENT;
            return -1;
        }
        return it->second;
    }
    int Close(int) override { return 0; }
    int Ioctl(int fd, unsigned long request, void* argument) override {
        requests.push_back(request);
        auto* b = static_cast<uint8_t*>(argument);
        if (fd == 10 && request == HIDIOCGFEATURE(_IOC_SIZE(request))) {
            auto it = features.find(b[0]);
            if (it == features.end()) return Fail(EPIPE);
            const size_t n = std::min<size_t>(it->second.size(), _IOC_SIZE(request));
            std::memcpy(b, it->second.data(), n);
            return int(n);
        }
        if (fd == 11 && request == HIDIOCGRDESCSIZE) {
            *static_cast<int*>(argument) = int(descriptor.size());
            return 0;
        }
        if (fd == 11 && request == HIDIOCGRDESC) {
            auto* rd = static_cast<hidraw_report_descriptor*>(argument);
            std::memcpy(rd->value, descriptor.data(), std::min<size_t>(rd->size, descriptor.size()));
            return 0;
        }
        if (fd == 11 && request == HIDIOCGRAWNAME(_IOC_SIZE(request))) {
            std::strncpy(static_cast<char*>(argument), rawName.c_str(), _IOC_SIZE(request));
            return int(rawName.size() + 1);
        }
        return Fail(EINVAL);
    }
    long Read(int, void*, size_t) override { return Fail(EAGAIN); }
    long Write(int, const void*, size_t size) override { return long(size); }
    int PollIn(int, int) override { return 0; }

private:
    static int Fail(int error) {
        errno = error;
        return -1;
    }
};

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void MakeDirs(const std::string& path) {
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at) mkdir(path.substr(0, at).c_str(), 0700);
    mkdir(path.c_str(), 0700);
}

// The UPS's power-device descriptor: voltage and temperature in feature 1.
const char kUpsDescriptor[] =
    "05 84 09 04 a1 01 09 24 a1 02 85 01 75 10 95 01 15 00 26 ff 7f 09 30 b1 02 09 36 b1 02 c0 c0";
// A Bluetooth keyboard's start: enough for the HID class to accept it.
const char kKeyboardDescriptor[] = "05 01 09 06 a1 01 85 01 05 07 19 e0 29 e7 15 00 25 01 75 01 95 08 81 02 c0";

class HidrawTree : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testsupport::MakeProfileDir("kelo-hidraw");
        ASSERT_FALSE(root_.empty());
        // A USB UPS: the device, its interface, the HID device under it.
        const std::string usb = root_ + "/devices/usb1/1-2";
        const std::string hidDevice = usb + "/1-2:1.0/0003:051D:0002.0001";
        MakeDirs(hidDevice);
        Write(usb + "/idVendor", "051d\n");
        Write(usb + "/manufacturer", "American Power Conversion\n");
        Write(usb + "/product", "Back-UPS ES 700 FW:811.z3.D USB FW:z3\n");
        Write(usb + "/serial", "3B0935X12345\n");
        Write(hidDevice + "/uevent",
              "DRIVER=hid-generic\nHID_ID=0003:0000051D:00000002\nHID_NAME=American Power Conversion Back-UPS\n");
        const std::vector<uint8_t> d = Bytes(kUpsDescriptor);
        Write(hidDevice + "/report_descriptor", std::string(d.begin(), d.end()));
        // A Bluetooth keyboard: no USB device above, no descriptor attribute.
        const std::string bt = root_ + "/devices/virtual/misc/uhid/0005:046D:B342.0002";
        MakeDirs(bt);
        Write(bt + "/uevent", "HID_ID=0005:0000046D:0000B342\nHID_NAME=Keyboard K380\n");
        // A node whose device says nothing of its identity.
        const std::string odd = root_ + "/devices/virtual/misc/uhid/odd";
        MakeDirs(odd);
        Write(odd + "/uevent", "HID_NAME=nameless\n");
        // The class entry links to the node below its HID device, whose
        // "device" links back up, as the kernel lays them out.
        MakeDirs(root_ + "/class/hidraw");
        MakeDirs(hidDevice + "/hidraw/hidraw0");
        ASSERT_EQ(symlink(hidDevice.c_str(), (hidDevice + "/hidraw/hidraw0/device").c_str()), 0);
        ASSERT_EQ(symlink((hidDevice + "/hidraw/hidraw0").c_str(), (root_ + "/class/hidraw/hidraw0").c_str()), 0);
        MakeDirs(root_ + "/class/hidraw/hidraw1");
        ASSERT_EQ(symlink(bt.c_str(), (root_ + "/class/hidraw/hidraw1/device").c_str()), 0);
        MakeDirs(root_ + "/class/hidraw/hidraw2");
        ASSERT_EQ(symlink(odd.c_str(), (root_ + "/class/hidraw/hidraw2/device").c_str()), 0);

        io_ = std::make_shared<RecordedIo>();
        io_->nodes = {{"/dev/hidraw0", 10}, {"/dev/hidraw1", 11}};
        io_->features[1] = Bytes("01 50 05 d7 0b");
        io_->descriptor = Bytes(kKeyboardDescriptor);
        io_->rawName = "Logitech Keyboard K380";
        hid_ = machine::MakeHidraw(root_ + "/class/hidraw", "/dev", io_);
    }
    void TearDown() override { testsupport::RemoveTree(root_); }

    std::string root_;
    std::shared_ptr<RecordedIo> io_;
    std::unique_ptr<machine::HidFacility> hid_;
};

TEST_F(HidrawTree, IdentityDescriptorAndStrings) {
    const std::vector<machine::HidDeviceInfo> devices = hid_->Devices();
    ASSERT_EQ(devices.size(), 2u);  // the nameless node is skipped
    const machine::HidDeviceInfo& ups = devices[0];
    EXPECT_EQ(ups.name, "hidraw0");
    EXPECT_EQ(ups.bus, 3u);
    EXPECT_EQ(ups.vendor, 0x051D);
    EXPECT_EQ(ups.product, 0x0002);
    EXPECT_EQ(ups.manufacturer, "American Power Conversion");
    EXPECT_EQ(ups.productString, "Back-UPS ES 700 FW:811.z3.D USB FW:z3");
    EXPECT_EQ(ups.serial, "3B0935X12345");
    EXPECT_EQ(ups.descriptor, Bytes(kUpsDescriptor));
    const machine::HidDeviceInfo& keyboard = devices[1];
    EXPECT_EQ(keyboard.bus, 5u);
    EXPECT_EQ(keyboard.vendor, 0x046D);
    EXPECT_EQ(keyboard.descriptor, Bytes(kKeyboardDescriptor));  // from HIDIOCGRDESC
    EXPECT_EQ(keyboard.productString, "Logitech Keyboard K380");  // from HIDIOCGRAWNAME
    EXPECT_TRUE(keyboard.manufacturer.empty());
    // Names that are not hidraw nodes never reach the device folder.
    bool denied = true;
    EXPECT_EQ(hid_->Open("../hidraw0", &denied), nullptr);
    EXPECT_FALSE(denied);
}

TEST_F(HidrawTree, AUpsReadThroughTheHidrawIoctls) {
    simtest::SimMachine sim("{}");
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    sim.Machine().hid = std::move(hid_);
    ZARVOSDK::GetInstance()->SetMainboard(new CMainboard("Board"));
    CHardwareMonitorInterface hw(0, 0, MONITOR_FLAG_REFRESH_CHIPS);
    hw.Init();
    APC_UPS_BatteryHardwareMonitor* ups = nullptr;
    CTListIterator<CHardwareMonitor> it(hw.monitors);
    for (CHardwareMonitor* m = it.First(); m; m = it.Next())
        if (auto* u = dynamic_cast<APC_UPS_BatteryHardwareMonitor*>(m)) ups = u;
    ASSERT_NE(ups, nullptr);
    EXPECT_STREQ(ups->GetName(), "Back-UPS ES 700 FW:811.z3.D USB FW:z3");
    ASSERT_NE(ups->batteryVoltage, nullptr);
    EXPECT_NEAR(ups->batteryVoltage->GetValue(), 13.6f, 1e-5);
    EXPECT_NEAR(ups->batteryTemperature->GetValue(), 29.95f, 1e-4);
    // The feature reports were asked with the report's own length (id and
    // four data bytes).
    bool asked = false;
    for (unsigned long r : io_->requests) asked |= r == HIDIOCGFEATURE(5);
    EXPECT_TRUE(asked);
}

// This machine has no hidraw node: no HID device, no HID monitor.
TEST(HidHost, ThisMachine) {
    machine::SetCurrent(machine::MakeHost());
    ZARVOSDK::DeleteInstance();
    const size_t listed = win32::HidInterfacePaths().size();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    root->SetMainboard(new CMainboard("Board"));
    ASSERT_TRUE(root->CreateHardwareMonitorInterface(-1, -1, 0));
    int hidMonitors = 0;
    CTListIterator<CHardwareMonitor> it(root->GetHardwareMonitorInterface()->monitors);
    for (CHardwareMonitor* m = it.First(); m; m = it.Next())
        hidMonitors += dynamic_cast<APC_UPS_BatteryHardwareMonitor*>(m) || dynamic_cast<NVIDIA_ESA_HardwareMonitor*>(m) ||
                       dynamic_cast<Gigabyte_ODIN_HardwareMonitor*>(m);
    EXPECT_LE(size_t(hidMonitors), listed);
    if (access("/sys/class/hidraw", F_OK) != 0) {
        EXPECT_EQ(listed, 0u);
    }
    ZARVOSDK::DeleteInstance();
    machine::SetCurrent(nullptr);
}

}  // namespace
