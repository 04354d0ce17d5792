// The host's ACPI thermal zones as a namespace: the kernel owns the
// firmware's namespace and evaluates no object for user space, but its ACPI
// thermal driver publishes each zone's path (/sys/bus/acpi/devices/
// LNXTHERM:NN/path, "\_TZ_.THM0") and temperature (the zone's thermal
// device, "temp" in milli-degrees Celsius). Each zone becomes a node of its
// path whose _TMP answers that temperature the way the firmware's _TMP
// does, in tenths of a kelvin. No other object exists.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/acpi_tree.h"
#include "platform/machine/host/host.h"
#include "platform/machine/kernel_files.h"

namespace machine::host {
namespace {

std::vector<std::string> Entries(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0) out.push_back(name);
    }
    closedir(d);
    return out;
}

bool ReadLine(const std::string& path, std::string* line) {
    const std::optional<std::string> text = ReadKernelFile(path, kSysfsAttributeBytes);
    if (!text || text->empty()) return false;
    *line = text->substr(0, text->find('\n'));
    return true;
}

// The zone of the ACPI device: its "thermal_zone" link, else the zone
// whose "device" link leads to it.
std::string ZoneOf(const std::string& device, const std::string& acpiDir, const std::string& thermalDir) {
    const std::string direct = acpiDir + "/" + device + "/thermal_zone";
    std::string probe;
    if (ReadLine(direct + "/temp", &probe)) return direct;
    for (const std::string& zone : Entries(thermalDir, "thermal_zone")) {
        char target[4096];
        const std::string link = thermalDir + "/" + zone + "/device";
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        std::string t = target;
        if (t.substr(t.rfind('/') + 1) == device) return thermalDir + "/" + zone;
    }
    return "";
}

// "\_TZ_.THM0" → {"_TZ_", "THM0"}; false for anything else.
bool Segments(std::string path, std::vector<uint32_t>* names) {
    if (path.empty() || path[0] != '\\') return false;
    std::stringstream in(path.substr(1));
    for (std::string part; std::getline(in, part, '.');) {
        uint32_t name;
        if (!AcpiTree::PackName(part, &name)) return false;
        names->push_back(name);
    }
    return !names->empty();
}

// The zone's temperature as the firmware's _TMP answers it: tenths of a
// kelvin.
bool ReadTemperature(const std::string& file, std::vector<uint32_t>* values) {
    std::string line;
    if (!ReadLine(file, &line)) return false;
    errno = 0;
    char* end = nullptr;
    const long long milli = std::strtoll(line.c_str(), &end, 10);
    if (errno || end == line.c_str()) return false;
    const long long tenthsKelvin = milli / 100 + 2732;
    if (tenthsKelvin < 0 || tenthsKelvin > 0xFFFFFFFFll) return false;
    values->assign(1, static_cast<uint32_t>(tenthsKelvin));
    return true;
}

}  // namespace

std::shared_ptr<AcpiNamespaceFacility> MakeAcpiThermalZones(const std::string& thermalDir, const std::string& acpiDir) {
    auto tree = std::make_shared<AcpiTree>();
    uint32_t tmp;
    AcpiTree::PackName("_TMP", &tmp);
    for (const std::string& device : Entries(acpiDir, "LNXTHERM:")) {
        std::string path;
        std::vector<uint32_t> names;
        if (!ReadLine(acpiDir + "/" + device + "/path", &path) || !Segments(path, &names)) continue;
        const std::string zone = ZoneOf(device, acpiDir, thermalDir);
        if (zone.empty()) continue;
        int node = 0;
        for (uint32_t name : names) {
            const int child = tree->Child(node, name);
            node = child >= 0 ? child : tree->Add(node, name);
        }
        if (tree->Child(node, tmp) >= 0) continue;
        const std::string file = zone + "/temp";
        tree->Add(node, tmp, [file](std::vector<uint32_t>* values) { return ReadTemperature(file, values); });
    }
    if (tree->Empty()) return nullptr;
    return tree;
}

}  // namespace machine::host
