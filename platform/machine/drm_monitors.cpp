// The monitors the kernel's display drivers see: one connector folder per
// output under /sys/class/drm ("card0-DP-1", "card1-HDMI-A-2"), with its
// link state in "status" and the EDID the monitor sent in "edid".
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <tuple>

#include "platform/machine/kernel_files.h"
#include "platform/machine/machine.h"

namespace machine {
namespace {

// The kernel keeps at most the 256 blocks an EDID can have; read one byte
// more to see a file that is larger than that.
constexpr size_t kMaxEdidFileBytes = 256 * 128 + 1;

// A connector's card number and name, or false for the card folders
// themselves ("card0") and everything else in the class folder.
bool ConnectorName(const std::string& entry, unsigned long* card, std::string* connector) {
    if (entry.compare(0, 4, "card") != 0) return false;
    size_t i = 4;
    unsigned long n = 0;
    while (i < entry.size() && std::isdigit(static_cast<unsigned char>(entry[i])) && n < 100000)
        n = n * 10 + static_cast<unsigned long>(entry[i++] - '0');
    if (i == 4 || i + 1 >= entry.size() || entry[i] != '-') return false;
    *card = n;
    *connector = entry.substr(i + 1);
    return true;
}

class DrmMonitors : public MonitorFacility {
public:
    explicit DrmMonitors(std::string dir) : dir_(std::move(dir)) {}

    std::vector<Monitor> Present() override {
        std::vector<std::tuple<unsigned long, std::string, std::string>> connectors;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d)) {
                unsigned long card = 0;
                std::string connector;
                if (ConnectorName(e->d_name, &card, &connector)) connectors.emplace_back(card, connector, e->d_name);
            }
            closedir(d);
        }
        std::sort(connectors.begin(), connectors.end());
        std::vector<Monitor> monitors;
        for (const auto& [card, connector, entry] : connectors) {
            const std::string folder = dir_ + "/" + entry;
            const std::optional<std::string> status = ReadKernelFile(folder + "/status", kSysfsAttributeBytes);
            if (!status || status->substr(0, status->find('\n')) != "connected") continue;
            const std::optional<std::string> edid = ReadKernelFile(folder + "/edid", kMaxEdidFileBytes);
            if (!edid || edid->empty()) continue;
            Monitor m;
            m.edid.assign(edid->begin(), edid->end());
            monitors.push_back(std::move(m));
        }
        return monitors;
    }

private:
    std::string dir_;
};

}  // namespace

std::unique_ptr<MonitorFacility> MakeDrmMonitors(const std::string& drmDir) {
    return std::make_unique<DrmMonitors>(drmDir);
}

}  // namespace machine
