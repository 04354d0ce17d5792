// The hardware-monitor block of a simulated VIA 686A/B south bridge: 128
// byte registers at consecutive ports from the I/O base that the bridge's
// power-management function holds in bits 7-15 of configuration dword
// 0x70. The block answers only while bit 0 of dword 0x74 is set and the
// base is not 0; it follows the configuration registers as the program
// writes them. A firmware that keeps the block off is a "fixed_bits" rule
// of "pci" on bit 0 of 0x74.
//
// machine.json "via686_hwm": [ ... ], each object one block:
//   "function"   the bridge function, "BB:DD.F" (default "00:07.4")
//   "grid"       an i2cdump / isadump grid of the block's registers (rows
//                past 0x7F, the block's mirror, are ignored)
//   and the keys of a monitor register file (superio.h: "registers",
//   "sequences", "default", ...), which win over the grid.
#pragma once

#include <memory>
#include <vector>

#include "platform/machine/sim/chips.h"
#include "platform/machine/sim/sim.h"

namespace machine::sim {

// The profile's blocks; throws std::runtime_error on a bad entry.
std::vector<std::unique_ptr<PortChip>> MakeVia686Monitors(const Profile& profile, PciFacility* pci);

}  // namespace machine::sim
