#include "platform/machine/sim/sim.h"
namespace machine::sim {
std::unique_ptr<SmbusFacility> MakeSmbus(const Profile&) { return nullptr; }
}
