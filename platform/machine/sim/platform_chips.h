// Simulated platform controllers on the port space: the ACPI embedded
// controller behind 0x62/0x66, the embedded controller of small Asus
// notebooks behind its 16-bit index window, and the command mailbox of the
// NVIDIA chipsets' system-management function.
//
// machine.json "chips" entries (numbers as JSON numbers or "0x.." texts):
//   "kind": "acpi_ec"       the registers behind the ACPI EC protocol (see
//                           platform/machine/ec_ports.h) as a monitor
//                           register file (superio.h: "registers", the banks,
//                           "sequences", ...; eight banks by 0xFF are
//                           "bank_register": "0xFF", "bank_mask": "0x07");
//     "never_ready"         the input buffer never empties
//     "stuck_after_writes"  it never empties again after N bytes written
//   "kind": "eeepc_ec"      a 64 KiB register file: the address's high byte
//                           to "base" (default 0x381), its low byte to base
//                           + 1, the data at base + 2; "registers" as above
//   "kind": "nvidia_mcp"    the mailbox of 256 ports from "base": the
//                           command at base + 0x2F, written trigger at
//                           base + 0x2E starts it; "answers" {"command":
//                           "hex bytes"} fill the data area base + 0x80 ...
//                           0x9F and clear the status (0x2F); any other
//                           command leaves the status set and garbage
//                           (0xEE) over the data area; "registers" the
//                           block's other bytes
//   "kind": "uguru"         the abit uGuru behind 0xE0/0xE4 (uguru.h)
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/machine/sim/json.h"

#include "platform/machine/ec_ports.h"
#include "platform/machine/sim/chips.h"
#include "platform/machine/sim/superio.h"

namespace machine::sim {

class AcpiEcChip : public PortChip, private EcPorts::Backing {
public:
    // `path` names the chip in an error ("chips[0]").
    explicit AcpiEcChip(const sim::Json& cfg, const std::string& path = "chips");
    bool Claims(uint16_t port) const override { return EcPorts::Claims(port); }
    uint8_t ReadByte(uint16_t port) override { return ports_.Read(port); }
    void WriteByte(uint16_t port, uint8_t value) override { ports_.Write(port, value); }
    MonitorRegisters& Registers() { return file_; }
    EcPorts& Protocol() { return ports_; }
    // Every register written through the protocol, (index, value), in order.
    std::vector<std::pair<uint8_t, uint8_t>> written;

private:
    bool Read(uint8_t index, uint8_t* value) override;
    bool Write(uint8_t index, uint8_t value) override;

    MonitorRegisters file_;
    EcPorts ports_;
};

class EeePcEcChip : public PortChip {
public:
    explicit EeePcEcChip(const sim::Json& cfg, const std::string& path = "chips");
    bool Claims(uint16_t port) const override { return port >= base_ && port < base_ + 3; }
    uint8_t ReadByte(uint16_t port) override;
    void WriteByte(uint16_t port, uint8_t value) override;
    MonitorRegisters& Registers() { return file_; }
    std::vector<std::pair<uint16_t, uint8_t>> written;

private:
    uint16_t base_;
    uint16_t address_ = 0;
    MonitorRegisters file_;
};

class NvidiaMcpMailbox : public PortChip {
public:
    explicit NvidiaMcpMailbox(const sim::Json& cfg, const std::string& path = "chips");
    bool Claims(uint16_t port) const override { return port >= base_ && port - base_ < 0x100; }
    uint8_t ReadByte(uint16_t port) override { return file_.Read(port - base_); }
    void WriteByte(uint16_t port, uint8_t value) override;
    uint8_t Peek(int offset) const { return file_.Read(static_cast<uint32_t>(offset)); }
    int commands = 0;  // triggers seen

private:
    uint16_t base_;
    RegisterFile file_;
    std::map<uint8_t, std::vector<uint8_t>> answers_;
};

// The chip of a platform kind, or null for a kind of another room; `path`
// names it in an error ("chips[0]").
std::unique_ptr<PortChip> MakePlatformChip(const std::string& kind, const sim::Json& cfg, const std::string& path);

}  // namespace machine::sim
