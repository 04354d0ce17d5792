#include "platform/machine/sim/sim.h"
namespace machine::sim {
std::unique_ptr<PciFacility> MakePci(const Profile&) { return nullptr; }
}
