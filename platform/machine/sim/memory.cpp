#include "platform/machine/sim/sim.h"
namespace machine::sim {
std::unique_ptr<MemoryFacility> MakeMemory(const Profile&) { return nullptr; }
}
