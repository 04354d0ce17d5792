// The simulated machine's power supplies: the kernel's uevent texts under
// the profile's power_supply folder, so a text copied from a real machine
// drops in unchanged, and the knobs of machine.json for what a faulty
// battery does.
#include <stdexcept>

#include "platform/machine/sim/sim.h"

namespace machine::sim {

std::unique_ptr<PowerSupplyFacility> MakePowerSupplies(const Profile& profile) {
    std::map<std::string, PowerSupplyKnobs> knobs;
    if (profile.json.contains("power_supply")) {
        const auto& list = profile.json["power_supply"];
        if (!list.is_object()) throw std::runtime_error("machine.json: \"power_supply\" is not an object");
        for (const auto& [name, v] : Entries(list)) {
            if (!v.is_object()) throw std::runtime_error("machine.json: \"power_supply\": " + name + " is not an object");
            PowerSupplyKnobs k;
            for (const auto& [key, flag] : Entries(v)) {
                const bool on = ProfileFlag(flag, "power_supply." + name + "." + key);
                if (key == "open_refused")
                    k.openRefused = on;
                else if (key == "tag_zero")
                    k.tagZero = on;
                else
                    throw std::runtime_error("machine.json: \"power_supply\": " + name + ": unknown knob " + key);
            }
            knobs[name] = k;
        }
    }
    return MakePowerSupplies(profile.Path("power_supply"), std::move(knobs));
}

}  // namespace machine::sim
