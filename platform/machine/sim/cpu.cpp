#include "platform/machine/sim/sim.h"
namespace machine::sim {
std::unique_ptr<CpuFacility> MakeCpu(const Profile&, Clock&) { return nullptr; }
}
