// A simulated machine with memory modules on its SMBus: the profile's
// spd/ADDR.bin files, an optional lspci.txt, the driver started, the PCI bus
// scanned and the SMBus interface created.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/sim/smbus.h"
#include "sdk/bus/smbus_interface.h"
#include "sdk/bus/smbus_regspace.h"
#include "tests/support/sim_machine.h"

namespace smbustest {

// The SPD images of the public test data, by size class.
std::vector<std::string> SpdDumps();
std::vector<uint8_t> ReadFile(const std::string& path);

class Bench {
public:
    // `modules`: slave address -> "@path" or content; `lspci`: dump text, or empty
    // for a desktop Intel chipset (bench.cpp) when the SMBus carries anything.
    Bench(const std::map<int, std::string>& modules, const std::string& lspci = "", const std::string& json = "{}");
    ~Bench();

    bool Ready() const { return smbus_ != nullptr; }
    std::string Error() const { return error_; }
    CSMBusInterface* SMBus() const { return smbus_; }
    machine::Machine& Machine() const { return sim_->Machine(); }
    // The SMBus register spaces of the root, in list order.
    std::vector<CSMBusRegisterSpace*> Spaces() const;
    // The controller model at a port.
    machine::sim::SmbusHostChip* Host(uint16_t port) const;

private:
    std::unique_ptr<simtest::SimMachine> sim_;
    CSMBusInterface* smbus_ = nullptr;
    std::string error_;
};

// An lspci dump text of functions given as (location, id, class dword, {reg: dword}).
struct Function {
    std::string location;
    uint32_t id;
    uint32_t classRev;
    std::map<int, uint32_t> dwords;
    uint8_t header = 0;
};
std::string Lspci(const std::vector<Function>& functions);

}  // namespace smbustest
