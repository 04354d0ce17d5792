// Boards for the memory-controller reader tests: configuration functions
// built from register values, MCHBAR windows that name their registers, a
// scan through the chipset interface with the configuration accesses
// logged, and the record and bridge put as "field=value" texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/sim/pci.h"
#include "tests/support/pci_machine.h"

class CChipsetInterface;
class CNorthBridge;
class CMemoryInfo;
class CCacheDescriptor;

namespace mctest {

// A register of a configuration space or a window: offset, value, and its
// width in bytes (0: as many as the value needs, at least one).
struct Reg {
    uint32_t offset;
    uint64_t value;
    int width = 0;
};

// 256 bytes of configuration space in `lspci -xxx` form, or 4096 in
// `lspci -xxxx` form when a register lies above 0xFF.
std::string Function(const char* location, int vendor, int device, int revision, int baseClass, int subClass,
                     const std::vector<Reg>& regs = {});
inline std::string HostBridge(int device, int revision, const std::vector<Reg>& regs = {}) {
    return Function("00:00.0", 0x8086, device, revision, 6, 0, regs);
}

// A named register of a window.
struct WindowReg {
    uint32_t offset;
    const char* name;
    uint64_t value;
    int width = 4;
};
// One window: where its base and enable bit are, and its registers.
struct Window {
    const char* function = "00:00.0";
    uint32_t barRegister = 0x48;
    uint32_t mask = 0xFFFFC000u;
    uint32_t enableRegister = 0x48;
    int enableBit = 0;
    uint32_t size = 0x20000;
    std::vector<WindowReg> regs;
};
// The "pci" object of machine.json: the windows and the configuration bits
// that ignore writes ("00:00.0", register, mask).
struct FixedBits {
    const char* function;
    uint32_t reg;
    uint8_t mask;
};
std::string PciJson(const std::vector<Window>& windows, const std::vector<FixedBits>& fixed = {});

// A simulated board: the PCI dump, the driver and the root's PCI interface.
class Board {
public:
    // moreJson: further members of machine.json (`"cpu": {...}`).
    explicit Board(const std::string& dump, const std::string& pciJson = "", const std::string& moreJson = "");
    ~Board();
    bool Ready() const { return pci_ && pci_->Ready(); }
    machine::sim::SimPci* Pci() const { return pci_->Pci(); }
    // Creates the chipset interface (which identifies every bridge) with
    // the PCI log on; null when it fails.
    CChipsetInterface* Scan();
    CChipsetInterface* Chipset() const { return chipset_; }
    CNorthBridge* Main() const;
    CMemoryInfo* Record() const;
    // The configuration writes the scan made, as "bb:dd.f@reg" texts.
    const std::vector<std::string>& Writes() const { return writes_; }
    // The byte of a configuration register as it is now.
    uint32_t Config(const char* location, uint32_t reg, int width = 4) const;
    void SetConfig(const char* location, uint32_t reg, uint32_t value, int width = 4) const;

private:
    std::unique_ptr<pcitest::PciMachine> pci_;
    CChipsetInterface* chipset_ = nullptr;
    std::vector<std::string> writes_;
};

// The fields named in `expected` ("type=7 cl=5 ratio=3:5 r=1.6666666 ..."),
// read from the record, the bridge and the board cache, in the same form;
// a float within rounding of the expected number shows as expected. Keys:
// type cl rcd rp ras rc rfc idle cr rb wb ratio r max ch mode ecc ecce eccr
// model step cache timing delay host uncore cmul cap.
std::string Fields(const std::string& expected, const CMemoryInfo& record, const CNorthBridge& bridge,
                   const CCacheDescriptor* cache);

}  // namespace mctest
