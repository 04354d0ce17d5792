#include "platform/machine/host/host.h"
namespace machine::host {
std::unique_ptr<PortFacility> MakePorts(bool, PciFacility*) { return nullptr; }
}
