#include "platform/machine/sim/sim.h"
namespace machine::sim {
std::unique_ptr<PortFacility> MakePorts(const Profile&, Clock&, PciFacility*) { return nullptr; }
}
