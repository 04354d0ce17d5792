#include "platform/machine/host/host.h"
namespace machine::host {
std::unique_ptr<MemoryFacility> MakeMemory(bool) { return nullptr; }
}
