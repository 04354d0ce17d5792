// The texts the platform layer reads from the system and hands on: a power
// supply's uevent text (through the battery class calls to the library's
// battery monitors), the mount table (to volume letters) and a driver
// image file (to the descriptor the service manager checks). The first
// byte picks the text, the rest is it:
//   0  /sys/class/power_supply/BAT0/uevent of the simulated machine;
//   1  /proc/self/mountinfo;
//   2  the driver image file.
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "platform/machine/host/drives.h"
#include "platform/qerd/image.h"
#include "platform/win32/services.h"
#include "sdk/hwmon/battery.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// One battery whose uevent text is the input's, read as the folder of
// supplies reads a file: through the same parser, without the file.
class TextSupplies : public machine::PowerSupplyFacility {
public:
    std::string text;
    std::vector<std::string> Names() override { return {"BAT0"}; }
    bool Read(const std::string& name, machine::PowerSupply* out) override {
        if (name != "BAT0") return false;
        out->name = name;
        out->attributes = machine::ParseUevent(text);
        return true;
    }
};

TextSupplies* supplies = nullptr;

// The fuzz machine with the battery above, made once.
void Ready() {
    static bool ready = [] {
        machine::Machine& m = fuzz::DriverMachine();
        auto s = std::make_unique<TextSupplies>();
        supplies = s.get();
        m.powerSupplies = std::move(s);
        return true;
    }();
    (void)ready;
}

void Batteries(const std::string& uevent) {
    supplies->text = uevent;
    // The battery devices and sensors go with the input.
    fuzz::RootScope scope;
    CHardwareMonitorInterface hwmon(0, 0, 0);
    hwmon.CreateBatteryMonitors();
    CTListIterator<CHardwareMonitor> it(hwmon.monitors);
    for (CHardwareMonitor* monitor = it.First(); monitor; monitor = it.Next()) {
        monitor->Init();
        for (int pass = 0; pass < 2; ++pass) monitor->ReadSensors();
    }
    CTListIterator<CDevice> devices(ZARVOSDK::GetInstance()->GetDevices());
    for (CDevice* d = devices.First(); d; d = devices.Next())
        if (auto* b = dynamic_cast<CBattery*>(d)) {
            fuzz::CheckTerminated(b->name, "a battery text is not terminated");
            fuzz::CheckTerminated(b->serialNumber, "a battery text is not terminated");
            fuzz::CheckTerminated(b->manufacturer, "a battery text is not terminated");
            fuzz::CheckTerminated(b->uniqueId, "a battery text is not terminated");
            fuzz::CheckTerminated(b->chemistry, "a battery text is not terminated");
        }
}

void Mounts(const std::string& text) {
    const std::vector<machine::host::MountEntry> mounts = machine::host::ParseMountInfo(text);
    // Every device of major 8 is a drive: its minor's upper bits the disk,
    // the lower four the partition, as the SCSI disk numbering goes.
    auto lookup = [](const std::string& device, uint32_t* disk, uint32_t* partition) {
        unsigned major = 0, minor = 0;
        if (std::sscanf(device.c_str(), "%u:%u", &major, &minor) != 2 || major != 8) return false;
        *disk = minor >> 4;
        *partition = minor & 15;
        return true;
    };
    std::set<char> letters;
    for (const machine::host::HostVolume& v : machine::host::AssignVolumeLetters(mounts, lookup)) {
        if (v.letter < 'c' || v.letter > 'y') fuzz::FuzzFail("a volume letter out of c to y");
        if (!letters.insert(v.letter).second) fuzz::FuzzFail("a volume letter given twice");
    }
}

void DriverImage(const std::string& bytes) {
    static const std::string path = fuzz::ScratchDir() + "/driver-image.sys";
    qerd::ImageDescriptor image;
    if (qerd::ParseImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image) &&
        (image.device.empty() || image.device.size() > 12))
        fuzz::FuzzFail("a device name of no length or beyond its field");
    Write(path, bytes);
    std::string device;
    for (bool virtualDevice : {false, true})
        if (win32::CheckDriverImage(path, virtualDevice, &device) == 0 && device.empty())
            fuzz::FuzzFail("an image taken without a device name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    Ready();
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: Batteries(text); break;
        case 1: Mounts(text); break;
        default: DriverImage(text); break;
    }
    return 0;
}
