// The simulated machine: a profile directory (machine.json plus dump files)
// turned into facilities. Each facility is built by its own room.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/sim/json.h"

#include "platform/machine/machine.h"

namespace machine::sim {

struct Profile {
    std::string dir;        // the profile directory
    sim::Json json;    // machine.json, or an empty object
    std::string Path(const std::string& name) const { return dir + "/" + name; }
};

// A machine's files are regular files of bounded size inside its directory:
// the name is relative and never climbs out (no ".." part), and the file it
// names (a link's target, so a dump may be linked in) is a regular file of
// at most kMaxProfileFileBytes. Anything else (a device such as /dev/zero, a
// pipe, a folder, a file larger than any dump) throws std::runtime_error
// naming the file before a byte is read.
constexpr uint64_t kMaxProfileFileBytes = 64ull << 20;  // a whole flash image fits with room
std::string ReadProfileFile(const Profile& profile, const std::string& name);
// The same, or nullopt when nothing is at the name.
std::optional<std::string> ReadProfileFileIfPresent(const Profile& profile, const std::string& name);
std::vector<uint8_t> ReadProfileBytes(const Profile& profile, const std::string& name);
// A file of the same rules mapped, not copied: for a dump that runs to
// megabytes. The text stays valid while the map lives. A file that shrinks
// while it is mapped is a fault of whoever changes a machine under a run.
class ProfileFileMap {
public:
    ProfileFileMap() = default;
    ProfileFileMap(ProfileFileMap&& other) noexcept;
    ProfileFileMap& operator=(ProfileFileMap&&) = delete;
    ~ProfileFileMap();
    std::string_view Text() const { return {static_cast<const char*>(at_), size_}; }

private:
    friend std::optional<ProfileFileMap> MapProfileFileIfPresent(const Profile&, const std::string&);
    void* at_ = nullptr;
    size_t size_ = 0;
};
std::optional<ProfileFileMap> MapProfileFileIfPresent(const Profile& profile, const std::string& name);
// A file name given in machine.json at key; throws std::runtime_error naming
// the key when it is no text.
std::string ProfileName(const sim::Json& name, const std::string& key);
// The text of a file named in machine.json (ReadProfileFile's rules).
std::string ProfileFile(const Profile& profile, const sim::Json& name, const std::string& key);

// A text of the profile at key (named in the error, e.g. "drives[0].vendor");
// anything else throws std::runtime_error naming the key.
const std::string& ProfileText(const Json& v, const std::string& key);
// A flag of the profile at key: true or false, nothing else (no 0, 1 or
// "yes"); anything else throws naming the key.
bool ProfileFlag(const Json& v, const std::string& key);

// A list of the profile at key; anything else throws naming the key.
const Json& ProfileList(const Json& v, const std::string& key);

// A whole number of the profile at key (named in the error, e.g.
// "cpu.xcr0"): a JSON integer, a whole JSON number written with a fraction
// or exponent, or a text in decimal or 0x hex, from 0 to max. Anything else,
// a value out of that range above all, throws std::runtime_error naming
// the key: a profile value is never converted into a type it does not fit.
uint64_t ProfileNumber(const sim::Json& v, const std::string& key, uint64_t max = UINT64_MAX);

// A whole number from min to max, negative ones too, under ProfileNumber's
// rules; throws naming the key.
int64_t ProfileInteger(const Json& v, const std::string& key, int64_t min, int64_t max);
// A count, a port or a size that the profile gives as a signed type: a
// whole number from 0 to max; throws naming the key and that range.
inline int64_t ProfileCount(const Json& v, const std::string& key, int64_t max) {
    return ProfileInteger(v, key, 0, max);
}
// A number that may have a fraction (a clock in MHz, watts, a scale): a JSON
// number or a decimal text ("133.33"), above `low` (from `low` when
// `lowIncluded`) and below `high`. Anything else throws naming the key and
// that range.
double ProfileReal(const Json& v, const std::string& key, double low, double high, bool lowIncluded = false);
// The member `name` of the object j as a T, checked against T's range before
// it is converted, or fallback when j has no such member; `path` names j in
// the error ("drives[0]"); a flag or a text under ProfileFlag's or
// ProfileText's rules.
template <class T>
T ProfileField(const Json& j, const char* name, const std::string& path, T fallback) {
    if (!j.contains(name)) return fallback;
    const std::string key = path.empty() ? std::string(name) : path + "." + name;
    if constexpr (std::is_same_v<T, bool>)
        return ProfileFlag(j[name], key);
    else if constexpr (std::is_same_v<T, std::string>)
        return ProfileText(j[name], key);
    else if constexpr (std::is_signed_v<T>)
        return static_cast<T>(ProfileInteger(j[name], key, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    else
        return static_cast<T>(ProfileNumber(j[name], key, std::numeric_limits<T>::max()));
}

inline std::string ProfileField(const Json& j, const char* name, const std::string& path, const char* fallback) {
    return ProfileField(j, name, path, std::string(fallback));
}

// The bytes of a hex text of the profile at key ("05 84 09 04", spaces,
// commas and colons between bytes allowed); throws naming the key.
std::vector<uint8_t> ProfileBytes(const sim::Json& v, const std::string& key);

// Each builder reads its part of the profile and answers null when the
// profile describes nothing of its kind (the facility is then absent), or
// throws std::runtime_error for a file that exists but cannot be read.
std::unique_ptr<CpuFacility> MakeCpu(const Profile& profile, Clock& clock);          // sim/cpu.cpp
std::unique_ptr<PciFacility> MakePci(const Profile& profile);                        // sim/pci.cpp
std::unique_ptr<MemoryFacility> MakeMemory(const Profile& profile);                  // sim/memory.cpp
std::unique_ptr<FirmwareFacility> MakeFirmware(const Profile& profile);              // sim/firmware.cpp
std::unique_ptr<SmbusFacility> MakeSmbus(const Profile& profile);                    // sim/smbus.cpp
std::unique_ptr<VmProbeFacility> MakeVmProbes(const Profile& profile);              // sim/vm_probes.cpp
std::shared_ptr<AcpiNamespaceFacility> MakeAcpiNamespace(const Profile& profile);    // sim/acpi_namespace.cpp
// The ACPI tables of the profile's acpi folder (firmware.acpi), in file-name
// order; empty without one.
std::vector<std::vector<uint8_t>> AcpiTables(const Profile& profile);              // sim/firmware.cpp
// The machine's SMBIOS table in the firmware-table call's layout (an 8-byte
// header, then the table), read from the file `named` in machine.json or
// else smbios.bin, in either layout sim/firmware.cpp lists, or else from the
// kernel's pair smbios_entry_point + DMI; nullopt when the machine has none.
// Throws naming the file when a length disagrees with the bytes.
std::optional<std::vector<uint8_t>> LoadSmbiosTable(const Profile& profile, const std::optional<std::string>& named);
std::unique_ptr<DriveFacility> MakeDrives(const Profile& profile);                   // sim/drives.cpp
// The supplies of the profile's power_supply folder (NAME/uevent each) with
// the knobs of "power_supply" in machine.json: {"NAME": {"open_refused":
// true, "tag_zero": true}}.
std::unique_ptr<PowerSupplyFacility> MakePowerSupplies(const Profile& profile);      // sim/power_supplies.cpp
// The system-management handler of "smi": {"answers": [{"code", "argument",
// "answer": [four dwords]}]}: a call whose first two registers are code and
// argument gets the answer's four registers; null without "smi".
std::unique_ptr<SmiFacility> MakeSmi(const Profile& profile);                        // sim/smi.cpp
// The display-adapter interfaces of "display_adapters" and the monitors of
// "monitors" (sim/displays.cpp lists the keys); none and null without them.
std::vector<DisplayAdapterInterface> MakeDisplayAdapters(const Profile& profile);  // sim/displays.cpp
std::unique_ptr<MonitorFacility> MakeMonitors(const Profile& profile);                // sim/displays.cpp
// The HID devices of "hid" (sim/hid_devices.cpp lists the keys); null
// without them.
std::unique_ptr<HidFacility> MakeHidDevices(const Profile& profile, Clock& clock);  // sim/hid_devices.cpp
// The vendors' display libraries of "display_libraries" (the keys are listed
// in sim/display_libraries.cpp); null without it.
std::shared_ptr<DisplayLibraries> MakeDisplayLibraries(const Profile& profile);  // sim/display_libraries.cpp
// The port space routes 0xCF8/0xCFC to the PCI facility (may be null) and
// the rest to the chip models of the profile.
std::unique_ptr<PortFacility> MakePorts(const Profile& profile, Clock& clock, PciFacility* pci);  // sim/ports.cpp

}  // namespace machine::sim
