#include "platform/machine/host/host.h"
namespace machine::host {
std::unique_ptr<PciFacility> MakePci(bool) { return nullptr; }
}
