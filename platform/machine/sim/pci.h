// The PCI facility of a simulated machine: the functions of an `lspci -x`,
// `-xxx` or `-xxxx` dump, each with its own writable configuration space.
//
// Besides the driver's configuration call (PciFacility) it decodes the
// configuration cycles that run on the processor's ports: mechanism #1
// (address 0xCF8, data 0xCFC-0xCFF) and mechanism #2 (enable 0xCF8 byte,
// forward 0xCFA, data 0xC000-0xCFFF), so that the port space can hand those
// ports to it, and it can present the enhanced configuration window as
// physical memory.
//
// machine.json may add, under "pci":
//   "ports_only": ["00:1f.3", ...]   functions the driver's call does not
//                                     report but the port mechanisms reach;
//   "hidden": [{"function": "00:1f.3", "control": "00:1f.0",
//               "register": "0xF2", "mask": "0x08", "value": "0x08"}]
//                                     a function that answers nowhere while
//                                     (byte at register of control & mask)
//                                     equals value, as a chipset hides one;
//   "fixed_bits": [{"function": "00:00.0", "register": "0x48", "mask": "0x01"}]
//                                     bits of a configuration byte that
//                                     ignore writes;
//   "mchbar": [...]                   register windows in memory: a
//                                     memory controller's, the file behind a
//                                     function's BAR (sim/chips_mchbar.h);
//   "ecam_base": "0xE0000000"         where the enhanced window lies.
// and the keys of the chip models in configuration space (the index/data
// pairs, banks and windows of host bridges: sim/chips_amd_bridges.cpp).
#pragma once

#include <cstdint>
#include <istream>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/machine/sim/json.h"

#include "platform/machine/machine.h"

namespace machine::sim {

struct PciFunctionDump {
    PciAddress at;
    std::vector<uint8_t> config;  // 256 or 4096 bytes
};

// Parses dump text. Lines between the title and the hex lines (decoded
// `-vvv` output) are skipped. Throws std::runtime_error on malformed hex.
std::vector<PciFunctionDump> ParseLspciDump(std::string_view text);
std::vector<PciFunctionDump> ParseLspciDump(std::istream& in);
// The same for a machine's own dump, which holds nothing else: text with no
// function header (the output of `lspci -nn`, an empty file) or a function
// without a hex line throws naming `file`.
std::vector<PciFunctionDump> ParseLspciFile(std::string_view text, const std::string& file);

struct PciAccess {
    PciAddress at;
    uint32_t offset;
    uint32_t length;
    bool write;
    bool byPorts;
    uint32_t value = 0;  // a write's first four bytes, little-endian
};

class SimPci;

// How a configuration access reached the machine.
enum class PciRoute { Driver, Ports, Ecam };

// A chip model behind configuration space: it may take an access to a
// function itself (an index/data pair, a banked register, a window that a
// bit opens) or leave it to the function's plain bytes.
class ConfigModel {
public:
    enum class Result { Pass, Done, Fail };
    virtual ~ConfigModel() = default;
    virtual Result Access(SimPci& pci, const PciAddress& at, uint32_t offset, uint8_t* buffer, size_t length,
                          bool write, PciRoute route) = 0;
};

class SimPci : public PciFacility {
public:
    explicit SimPci(std::vector<PciFunctionDump> functions);

    // The driver's configuration call: hidden and ports-only functions are absent.
    std::vector<PciAddress> Functions() override;
    bool ReadConfig(const PciAddress& at, uint32_t offset, void* buffer, size_t length) override;
    bool WriteConfig(const PciAddress& at, uint32_t offset, const void* buffer, size_t length) override;

    // Configuration cycles on ports. Claims says whether a port access
    // belongs to the PCI configuration mechanisms in the present state.
    bool Claims(uint16_t port, int size) const;
    bool PortRead(uint16_t port, int size, uint32_t* value);
    bool PortWrite(uint16_t port, int size, uint32_t value);

    // The enhanced configuration window (segment 0): 1 MB per bus.
    void SetEcamBase(uint64_t base) { ecamBase_ = base; }
    uint64_t EcamBase() const { return ecamBase_; }
    // Physical memory reads inside the window; false outside it. A function
    // that is not there reads all ones.
    bool ReadEcam(uint64_t address, void* buffer, size_t length);
    bool WriteEcam(uint64_t address, const void* buffer, size_t length);
    bool InEcam(uint64_t address, size_t length) const;

    void SetPortsOnly(const PciAddress& at, bool portsOnly);
    struct HiddenRule {
        PciAddress function, control;
        uint32_t reg = 0;
        uint8_t mask = 0, value = 0;
    };
    void AddHiddenRule(const HiddenRule& rule);
    // Bits of one configuration byte that keep their value whatever is
    // written (a lock or a strap the firmware has fixed).
    void AddFixedBits(const PciAddress& at, uint32_t reg, uint8_t mask);
    // A read that bypasses the log and the hidden rules: what a chip model
    // behind the function sees of its own registers.
    bool Peek(const PciAddress& at, uint32_t offset, void* buffer, size_t length);
    // The functions of one class (base class and subclass, 0x0C05 for an
    // SMBus host) as the dump gave them, hidden ones too, in dump order:
    // what the chips built beside the tree are made from.
    std::vector<PciFunctionDump> DumpsOfClass(uint16_t baseAndSubclass);

    // Chip models, asked in order before the plain bytes of a present function.
    void AddModel(std::unique_ptr<ConfigModel> model);
    // The write twin of Peek, past the models and the log; it widens a
    // 256-byte space to 4096 bytes for an extended register.
    bool Poke(const PciAddress& at, uint32_t offset, const void* buffer, size_t length);

    // Access log for tests: every configuration access, in order.
    void SetLogging(bool on);
    std::vector<PciAccess> TakeLog();

private:
    struct Function {
        PciAddress at;
        std::vector<uint8_t> config;
        bool portsOnly = false;
    };
    Function* Find(const PciAddress& at);
    bool Hidden(const Function& f) const;
    bool Access(const PciAddress& at, uint32_t offset, void* buffer, size_t length, bool write,
                bool byPorts, bool allOnesWhenAbsent);

    mutable std::recursive_mutex mutex_;
    std::vector<Function> functions_;
    std::unordered_map<uint64_t, size_t> index_;  // location -> functions_
    std::vector<HiddenRule> hidden_;
    struct FixedBits {
        PciAddress at;
        uint32_t reg;
        uint8_t mask;
    };
    std::vector<FixedBits> fixed_;
    uint32_t address_ = 0;   // mechanism #1 CONFIG_ADDRESS
    uint8_t cse_ = 0;        // mechanism #2 configuration space enable
    uint8_t forward_ = 0;    // mechanism #2 forward (bus) register
    uint64_t ecamBase_ = 0;
    bool logging_ = false;
    bool inEcam_ = false;
    std::vector<PciAccess> log_;
    std::vector<std::unique_ptr<ConfigModel>> models_;
};

// The chip models that machine.json's "pci" object names (sim/chips_amd_bridges.cpp);
// throws std::runtime_error on a bad entry.
void AddBridgeModels(SimPci* pci, const sim::Json& pciJson);
// A function's location in a profile ("00:1f.3"); throws std::runtime_error
// for anything else.
PciAddress ProfileLocation(const sim::Json& v, const std::string& key);

// A memory facility that answers the enhanced configuration window of `pci`
// and passes every other address to `inner` (may be null).
std::unique_ptr<MemoryFacility> WithEcamWindow(std::unique_ptr<MemoryFacility> inner, SimPci* pci);

}  // namespace machine::sim
