// What the drive facilities let through: the ATA command carried inside a
// pass-through CDB, and the few ATA and NVMe commands the program sends
// (identification, SMART data, the power mode). Anything else is refused,
// so no request of the program can write to a drive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/machine/machine.h"

namespace machine {

// The CDB kinds that carry an ATA command.
enum class AtaCdb {
    None = 0,
    Sat12 = 4,     // ATA PASS-THROUGH(12), A1h
    BridgeDF = 5,  // the DFh vendor command of some USB bridges
    Bridge24 = 6,  // the 24h vendor command of others
    Sat16 = 16,    // ATA PASS-THROUGH(16), 85h
};

// The kind of `cdb` and the ATA registers inside it.
AtaCdb AtaInCdb(const uint8_t* cdb, size_t length, AtaRegisters* regs);

// IDENTIFY DEVICE, SMART READ DATA, CHECK POWER MODE.
bool AtaCommandPasses(const AtaRegisters& regs);
// Identify (controller data) and Get Log Page of the SMART / health log.
bool NvmeCommandPasses(const uint32_t command[16]);

}  // namespace machine
