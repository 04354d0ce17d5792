#include "platform/machine/host/host.h"
namespace machine::host {
std::unique_ptr<CpuFacility> MakeCpu(bool) { return nullptr; }
}
