// The hardware-access driver's inner side. The service manager makes the
// device "\\.\qerd150" appear when the driver service starts (on Windows 9x
// the virtual device "\\.\qerd.vxd" appears when it is opened); every
// DeviceIoControl on it lands here: the input record is decoded, the
// operation acts on the current Machine, and the output record is encoded
// (sdk/driver/ioctl.h gives the protocol).
//
// What the Machine lacks fails cleanly: the call fails, or the answer carries
// the failure value the protocol defines (all ones for an MSR, "no device"
// for a PCI read). Writes to hardware happen only when the Machine allows raw
// writes; the 0xCF8 configuration address latch is exempt, because on every
// machine the layer emulates it and it reaches no hardware by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/devices.h"

namespace qerd {

enum class Flavor { NT, Vxd };

// One open handle of the driver's device.
std::shared_ptr<win32::DeviceObject> NewDeviceHandle(Flavor flavor, std::function<void()> onClose = {});

// Handles one control; answers false with a Windows error on failure.
bool Dispatch(Flavor flavor, uint32_t code, const void* in, size_t inSize, void* out, size_t outSize,
              uint32_t* returned, uint32_t* error);

// The ACPI namespace as the driver reaches it: the machine's own, unless a
// test installs another with SetAcpiNamespace (null returns to the machine's).
using AcpiNamespace = machine::AcpiNamespaceFacility;
void SetAcpiNamespace(std::shared_ptr<AcpiNamespace> ns);

}  // namespace qerd
