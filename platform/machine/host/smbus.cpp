#include "platform/machine/host/host.h"
namespace machine::host {
std::unique_ptr<SmbusFacility> MakeSmbus(bool) { return nullptr; }
}
