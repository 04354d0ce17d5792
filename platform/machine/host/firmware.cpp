#include "platform/machine/host/host.h"
namespace machine::host {
std::unique_ptr<FirmwareFacility> MakeFirmware() { return nullptr; }
}
