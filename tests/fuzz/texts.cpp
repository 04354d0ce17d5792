// The texts the platform layer reads from the system and hands on: a power
// supply's uevent text (through the battery class calls to the library's
// battery monitors), the mount table (to volume letters), a driver image
// file (to the descriptor the service manager checks), the ACPI thermal
// zones (to a namespace) and the display connectors (to their monitors'
// EDID). The first byte picks the text, the rest is it:
//   0  /sys/class/power_supply/BAT0/uevent of the simulated machine;
//   1  /proc/self/mountinfo;
//   2  the driver image file;
//   3  the ACPI thermal zones' paths and temperatures under /sys;
//   4  a display connector's folder under /sys/class/drm.
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "platform/machine/host/drives.h"
#include "platform/machine/host/host.h"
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

// The parts of a text separated by NUL bytes, at most `most` of them.
std::vector<std::string> Parts(const std::string& text, size_t most) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (parts.size() < most) {
        const size_t end = text.find('\0', at);
        parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return parts;
}

void Mkdirs(const std::string& dir) {
    for (size_t slash = dir.find('/', 1); ; slash = dir.find('/', slash + 1)) {
        mkdir(dir.substr(0, slash).c_str(), 0700);
        if (slash == std::string::npos) break;
    }
}

// The kernel's ACPI thermal zones: up to four devices, each a path
// ("\_TZ_.THM0") and the zone's temperature text, as the parts of the
// input. The zones become a namespace, which is walked and every node
// evaluated as the driver's requests do.
void ThermalZones(const std::string& text) {
    static const std::string dir = fuzz::ScratchDir() + "/thermal";
    const std::vector<std::string> parts = Parts(text, 8);
    for (size_t zone = 0; zone < 4; ++zone) {
        const std::string device = dir + "/acpi/LNXTHERM:0" + std::to_string(zone);
        Mkdirs(device + "/thermal_zone");
        if (2 * zone < parts.size()) {
            Write(device + "/path", parts[2 * zone]);
            Write(device + "/thermal_zone/temp", 2 * zone + 1 < parts.size() ? parts[2 * zone + 1] : "");
        } else {
            unlink((device + "/path").c_str());
        }
    }
    Mkdirs(dir + "/thermal");
    std::shared_ptr<machine::AcpiNamespaceFacility> ns = machine::host::MakeAcpiThermalZones(dir + "/thermal", dir + "/acpi");
    if (!ns) return;
    machine::AcpiNamespaceFacility::Node node;
    uint64_t context = 0;
    if (!ns->Root("ACPI", &context, &node)) fuzz::FuzzFail("a namespace without a root");
    // Depth first over first children and next siblings, bounded: a zone
    // makes a node per segment of its path and one for its _TMP, and every
    // segment takes at least two bytes of the input.
    const size_t bound = 1 + 4 * 2 + text.size();
    std::vector<uint64_t> pending{node.handle};
    for (size_t visited = 0; !pending.empty(); ++visited) {
        if (visited > bound) fuzz::FuzzFail("a thermal namespace without end");
        const uint64_t handle = pending.back();
        pending.pop_back();
        std::vector<uint8_t> out;
        if (ns->Evaluate(context, handle, &out) && out.size() < 12) fuzz::FuzzFail("an evaluation without its header");
        for (uint32_t relation : {2u, 3u})
            if (ns->Related(handle, relation, &node) && node.handle != handle) pending.push_back(node.handle);
    }
}

// A display connector of the kernel's DRM class: its folder name, its
// status and its EDID as the parts of the input (the name kept to the
// characters a folder name of the class has).
void DrmConnector(const std::string& text) {
    static const std::string dir = fuzz::ScratchDir() + "/drm";
    static std::string last;
    const std::vector<std::string> parts = Parts(text, 3);
    std::string name;
    for (char c : parts[0].substr(0, 64))
        if (isalnum(static_cast<unsigned char>(c)) || c == '-') name += c;
    if (!last.empty()) testsupport::RemoveTree(dir + "/" + last);
    last = name;
    if (!name.empty()) {
        Mkdirs(dir + "/" + name);
        Write(dir + "/" + name + "/status", parts.size() > 1 ? parts[1] : "");
        if (parts.size() > 2) Write(dir + "/" + name + "/edid", parts[2]);
    }
    Mkdirs(dir);
    for (const machine::Monitor& m : machine::MakeDrmMonitors(dir)->Present())
        if (m.edid.empty() || m.edid.size() > 256 * 128 + 1) fuzz::FuzzFail("an EDID of no size or beyond the kernel's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    Ready();
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0: Batteries(text); break;
        case 1: Mounts(text); break;
        case 2: DriverImage(text); break;
        case 3: ThermalZones(text); break;
        default: DrmConnector(text); break;
    }
    return 0;
}
