// Power supplies described by uevent texts in a folder per supply: the
// kernel's /sys/class/power_supply on the host, a profile's power_supply
// folder on a simulated machine. Both read the same text the same way.
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>

#include "platform/machine/kernel_files.h"
#include "platform/machine/machine.h"

namespace machine {
namespace {

// A uevent text is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxUeventBytes = kSysfsAttributeBytes;

// Nothing is cached: both calls go to the folder afresh, so a supply listed by Names may be gone
// by the time Read runs, which then returns false.
class FolderPowerSupplies : public PowerSupplyFacility {
public:
    FolderPowerSupplies(std::string dir, std::map<std::string, PowerSupplyKnobs> knobs)
        : dir_(std::move(dir)), knobs_(std::move(knobs)) {}

    std::vector<std::string> Names() override {
        std::vector<std::string> names;
        DIR* d = opendir(dir_.c_str());
        // A folder that can't be opened gives an empty list, just like one without supplies.
        if (!d) return names;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.empty() || name[0] == '.') continue;
            names.push_back(name);
        }
        closedir(d);
        // readdir promises no order; sorting keeps the result stable.
        std::sort(names.begin(), names.end());
        return names;
    }

    bool Read(const std::string& name, PowerSupply* out) override {
        // The name must stay a single path component below dir_, so slashes and a leading dot
        // (which covers "..") are refused. On failure *out is left untouched.
        if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return false;
        const std::optional<std::string> text = ReadKernelFile(dir_ + "/" + name + "/uevent", kMaxUeventBytes);
        if (!text) return false;
        out->name = name;
        out->attributes = ParseUevent(*text);
        auto k = knobs_.find(name);
        // Knobs are matched by folder name; a supply without an entry gets false for both flags,
        // replacing whatever a reused *out held.
        out->openRefused = k != knobs_.end() && k->second.openRefused;
        out->tagZero = k != knobs_.end() && k->second.tagZero;
        return true;
    }

private:
    std::string dir_;
    std::map<std::string, PowerSupplyKnobs> knobs_;
};

}  // namespace

std::map<std::string, std::string> ParseUevent(const std::string& text) {
    static const std::string kPrefix = "POWER_SUPPLY_";
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t eq = line.find('=');
        // The prefix holds no '=', so once it matches, eq can't fall inside it and the length
        // below can't wrap.
        if (line.compare(0, kPrefix.size(), kPrefix) != 0 || eq == std::string::npos || eq == kPrefix.size()) continue;
        std::string key = line.substr(kPrefix.size(), eq - kPrefix.size());
        for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
        // Only the first '=' splits: "POWER_SUPPLY_MODEL_NAME=A=B" stores "A=B" under
        // "model_name". An empty value is kept, and a repeated key keeps its last value.
        out[key] = line.substr(eq + 1);
    }
    return out;
}

std::unique_ptr<PowerSupplyFacility> MakePowerSupplies(const std::string& dir,
                                                       std::map<std::string, PowerSupplyKnobs> knobs) {
    return std::make_unique<FolderPowerSupplies>(dir, std::move(knobs));
}

}  // namespace machine
