// The drive facility of a simulated machine (sim/drives.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine/machine.h"

namespace machine::sim {

class SimDrives : public DriveFacility {
public:
    // Every I/O control the drive devices received since the last call, in order.
    virtual std::vector<DriveCall> TakeLog() = 0;
};

// The records of a `skdump --save` file: a 4-byte tag, a big-endian 32-bit
// length, then the data.
struct SkBlob {
    std::vector<uint8_t> identify, smartData, smartThresholds, smartStatus;
};
// False when the records do not add up to the file or IDFY is not 512 bytes.
bool ParseSkBlob(const std::vector<uint8_t>& blob, SkBlob* out);

}  // namespace machine::sim
