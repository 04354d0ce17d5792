// The simulated machine: a profile directory (machine.json plus dump files)
// turned into facilities. Each facility is built by its own room.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/machine/machine.h"

namespace machine::sim {

struct Profile {
    std::string dir;        // the profile directory
    nlohmann::json json;    // machine.json, or an empty object
    std::string Path(const std::string& name) const { return dir + "/" + name; }
};

// Each builder reads its part of the profile and answers null when the
// profile describes nothing of its kind (the facility is then absent), or
// throws std::runtime_error for a file that exists but cannot be read.
std::unique_ptr<CpuFacility> MakeCpu(const Profile& profile, Clock& clock);          // sim/cpu.cpp
std::unique_ptr<PciFacility> MakePci(const Profile& profile);                        // sim/pci.cpp
std::unique_ptr<MemoryFacility> MakeMemory(const Profile& profile);                  // sim/memory.cpp
std::unique_ptr<FirmwareFacility> MakeFirmware(const Profile& profile);              // sim/firmware.cpp
std::unique_ptr<SmbusFacility> MakeSmbus(const Profile& profile);                    // sim/smbus.cpp
std::unique_ptr<DriveFacility> MakeDrives(const Profile& profile);                   // sim/drives.cpp
// The port space routes 0xCF8/0xCFC to the PCI facility (may be null) and
// the rest to the chip models of the profile.
std::unique_ptr<PortFacility> MakePorts(const Profile& profile, Clock& clock, PciFacility* pci);  // sim/ports.cpp

}  // namespace machine::sim
