// Simulated PCI machines for tests: a profile directory made of one lspci
// dump, the driver started through the normal client path, and the root with
// a PCI interface. Also a reader of what `lspci -F FILE -n -vvv` prints for
// the same dump, to compare the library's findings with.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/pci.h"

class CKMDriver;
class CPCIInterface;

namespace pcitest {

// The pci folder of the public test data (KELO_TESTDATA_DIR).
std::string DumpDir();
std::string DumpPath(const std::string& name);
// Every dump file of the folder (its README and licence, whose names have a
// dot, excluded), sorted.
std::vector<std::string> DumpNames();

// One function as lspci describes it.
struct LspciCapability {
    int offset = -1;
    bool extended = false;
    std::string text;                  // the title after "] "
    std::vector<std::string> details;  // the indented lines below it
};
struct LspciWindow {
    bool io = false;
    uint64_t base = 0;
};
struct LspciFunction {
    int segment = 0, bus = 0, device = 0, function = 0;
    int classCode = -1;  // base class << 8 | subclass
    int vendor = -1, deviceId = -1, revision = 0, progIf = 0;
    int subsystemVendor = -1, subsystemId = -1;  // the function's own "Subsystem:" line; -1 without one
    std::string classText;                       // the class name lspci prints (from pci.ids)
    int primaryBus = -1, secondaryBus = -1, subordinateBus = -1;
    bool bridgeWindows = false;   // "... behind bridge" lines: layout 1
    bool cardbusWindows = false;  // "Memory window N" lines: layout 2
    std::vector<LspciWindow> regions;  // "Region N:" lines with an address
    struct Range {
        uint64_t base, limit;
    };
    std::map<std::string, Range> bridgeRanges;  // "I/O", "Memory", "Prefetchable memory"
    std::vector<LspciCapability> caps;
    std::string Location() const;
};
// Runs lspci on the file (twice: with numbers for the facts, and with names
// for the class texts); empty when lspci is missing or fails.
std::vector<LspciFunction> RunLspci(const std::string& path);

// A simulated machine built from a dump; the machine becomes current and the
// root gets a started driver and a PCI interface (null when Init failed).
class PciMachine {
public:
    // machineJson: the "pci" object of machine.json (ports_only, hidden,
    // ecam_base), or empty.
    // cpuidPath: a processor dump (cpuid.txt of the profile) for the
    // simulated processors, or empty for the default one.
    // moreJson: further members of machine.json (`"cpu": {...}, "memory":
    // {...}`), or empty.
    explicit PciMachine(const std::string& dumpPath, const std::string& pciJson = "", const std::string& cpuidPath = "",
                        const std::string& moreJson = "");
    // From dump text instead of a file.
    static std::unique_ptr<PciMachine> FromText(const std::string& text, const std::string& pciJson = "",
                                                const std::string& cpuidPath = "", const std::string& moreJson = "");
    ~PciMachine();
    PciMachine(const PciMachine&) = delete;
    PciMachine& operator=(const PciMachine&) = delete;

    bool Ready() const { return pciInterface_ != nullptr; }
    std::string Error() const { return error_; }
    machine::sim::SimPci* Pci() const { return pci_; }
    CPCIInterface* Interface() const { return pciInterface_; }
    CKMDriver* Driver() const { return driver_; }

private:
    PciMachine() = default;
    void Start(const std::string& dumpPath, const std::string& pciJson, const std::string& cpuidPath,
               const std::string& moreJson);

    std::string dir_;
    std::string error_;
    machine::sim::SimPci* pci_ = nullptr;
    CKMDriver* driver_ = nullptr;
    CPCIInterface* pciInterface_ = nullptr;
};

// This PC as the current machine: a fresh root with the started driver and
// a PCI interface whose bus is scanned. Put back (root deleted, driver
// stopped, no current machine) when it goes.
class HostPciScan {
public:
    HostPciScan();
    ~HostPciScan();
    HostPciScan(const HostPciScan&) = delete;
    HostPciScan& operator=(const HostPciScan&) = delete;

    bool Ready() const { return ready_; }
    std::string Error() const { return error_; }

private:
    // The driver's files go to a folder of the test's own.
    std::string dir_;
    CKMDriver* driver_ = nullptr;
    bool ready_ = false;
    std::string error_;
};

// Starts the driver through the client on the current machine and lends it
// to the root; null (with the reason) when it does not start.
CKMDriver* StartDriver(std::string* error);
void StopDriver(CKMDriver* driver);

}  // namespace pcitest
