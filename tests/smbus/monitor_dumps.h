// Every hardware-monitor dump of the test data on a simulated machine of
// its own, found the way the library finds its chip (the SMBus scan, the
// super-I/O scan and probes, the VIA bridge's creator, the Apple SMC's
// creator), and what its monitors read after Init and two passes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace monitordumps {

std::string Data(const std::string& file);

// How the dump is put on a simulated machine.
enum class Rig { SMBus, SuperIO, VIA686, AppleSMC };

struct RailDump {
    std::string file;  // under the test data
    Rig rig;
    std::string json;  // SMBus: the slave's members; otherwise the machine
    std::map<std::string, std::string> files = {};
};

// Every monitor dump of the test data, with its machine.
std::vector<RailDump> Dumps();

struct Reading {
    std::string label;
    uint32_t sensorClass;
    double value;
    int raw;
};

// Each monitor's name and readings.
using Found = std::vector<std::pair<std::string, std::vector<Reading>>>;

// The monitors a dump's machine gives, after Init and two passes; `error`
// says why there is no machine.
Found Read(const RailDump& d, std::string* error);

}  // namespace monitordumps
