#include "platform/machine/sim/sim.h"
namespace machine::sim {
std::unique_ptr<FirmwareFacility> MakeFirmware(const Profile&) { return nullptr; }
}
