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

#include "platform/win32/devices.h"

namespace qerd {

enum class Flavor { NT, Vxd };

// One open handle of the driver's device.
std::shared_ptr<win32::DeviceObject> NewDeviceHandle(Flavor flavor, std::function<void()> onClose = {});

// Handles one control; answers false with a Windows error on failure.
bool Dispatch(Flavor flavor, uint32_t code, const void* in, size_t inSize, void* out, size_t outSize,
              uint32_t* returned, uint32_t* error);

// The ACPI namespace as the driver reaches it. Machines have none by
// default (the host's namespace is the kernel's own); tests install one.
class AcpiNamespace {
public:
    virtual ~AcpiNamespace() = default;
    struct Node {
        uint64_t handle = 0;
        uint64_t links[4] = {};   // parent, first child, next sibling, end of the child chain
        uint32_t name = 0;        // packed four-character name segment
    };
    // The root, with the 64-bit context every later request carries.
    virtual bool Root(const char* deviceName, uint64_t* context, Node* root) = 0;
    // The node related to `handle` (1 parent, 2 first child, 3 next sibling).
    virtual bool Related(uint64_t handle, uint32_t relation, Node* out) = 0;
    // Evaluates the object at `handle` into an evaluation output buffer.
    virtual bool Evaluate(uint64_t context, uint64_t handle, std::vector<uint8_t>* outputBuffer) = 0;
};
void SetAcpiNamespace(std::shared_ptr<AcpiNamespace> ns);

}  // namespace qerd
