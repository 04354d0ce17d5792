// lspci dump text (a simulated machine's lspci.txt) and the configuration
// reads the simulated bus answers from it: the driver's call, both port
// mechanisms and the enhanced window, at every edge of a function's space.
#include <sstream>
#include <stdexcept>

#include "platform/machine/sim/pci.h"
#include "tests/fuzz/fuzz_support.h"

using machine::PciAddress;
using machine::sim::SimPci;

namespace {

constexpr uint32_t kOffsets[] = {0, 1, 3, 0x34, 0x3F, 0xFC, 0xFD, 0xFF, 0x100, 0x101, 0xFFC, 0xFFF, 0x1000};
constexpr uint32_t kLengths[] = {1, 2, 4, 256};

void Probe(SimPci& pci, const PciAddress& at) {
    uint8_t buffer[256];
    for (uint32_t offset : kOffsets)
        for (uint32_t length : kLengths) {
            pci.ReadConfig(at, offset, buffer, length);
            pci.ReadConfig(at, 0xFFFFFFFFu - offset, buffer, length);
        }
    uint8_t same[4] = {};
    pci.ReadConfig(at, 0x40, same, 4);
    pci.WriteConfig(at, 0x40, same, 4);
    // Mechanism #1: CONFIG_ADDRESS with the enable bit, then the data ports.
    const uint32_t address = 0x80000000u | at.bus << 16 | at.device << 11 | at.function << 8;
    uint32_t value = 0;
    for (uint32_t reg : {0x00u, 0x3Cu, 0xFCu}) {
        pci.PortWrite(0xCF8, 4, address | reg);
        for (uint16_t port = 0xCFC; port <= 0xCFF; ++port) pci.PortRead(port, 1, &value);
        pci.PortRead(0xCFC, 2, &value);
        pci.PortRead(0xCFE, 2, &value);
        pci.PortRead(0xCFC, 4, &value);
    }
    // Mechanism #2: enable, forward the bus, read the device's window.
    pci.PortWrite(0xCF8, 1, 0xF0 | at.function << 1);
    pci.PortWrite(0xCFA, 1, at.bus);
    if (pci.Claims(0xC000, 4)) pci.PortRead(static_cast<uint16_t>(0xC000 | (at.device & 0x0F) << 8), 4, &value);
    pci.PortWrite(0xCF8, 1, 0);
    // The enhanced window: 1 MB per bus, 4 KB per function.
    const uint64_t ecam = pci.EcamBase() + (uint64_t{at.bus} << 20 | uint64_t{at.device} << 15 | uint64_t{at.function} << 12);
    pci.ReadEcam(ecam, buffer, 4);
    pci.ReadEcam(ecam + 0xFFC, buffer, 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<machine::sim::PciFunctionDump> functions;
    try {
        functions = machine::sim::ParseLspciDump(in);
    } catch (const std::runtime_error&) {
        return 0;  // malformed hex is refused, as designed
    }
    for (const auto& f : functions)
        if (f.config.size() != 256 && f.config.size() != 4096)
            fuzz::FuzzFail("a function's space has an impossible size");
    // A machine's own dump is read the same way, or refused whole.
    try {
        if (machine::sim::ParseLspciFile(std::string_view(reinterpret_cast<const char*>(data), size), "lspci.txt").size() !=
            functions.size())
            fuzz::FuzzFail("a machine's dump kept other functions than the dump");
    } catch (const std::runtime_error&) {
    }
    std::vector<PciAddress> present;
    for (const auto& f : functions) present.push_back(f.at);
    SimPci pci(std::move(functions));
    pci.SetEcamBase(0xE0000000);
    const std::vector<PciAddress> listed = pci.Functions();
    for (size_t i = 0; i < listed.size() && i < 16; ++i) Probe(pci, listed[i]);
    Probe(pci, PciAddress{0, 0xFF, 0x1F, 7});
    return 0;
}
