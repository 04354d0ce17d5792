// The layer's handle table. Every kernel-style object (mutex, thread, file,
// device, service, registry key, internet handle ...) lives behind a HANDLE
// value taken from one counter, so a value is never reused within a process:
// a stale handle fails with ERROR_INVALID_HANDLE instead of reaching a newer
// object.
#pragma once

#include <memory>

#include "platform/win32/types.h"

namespace win32 {

class DeviceObject;

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Called by CloseHandle before the table drops its reference.
    virtual void OnClose() {}
    // The object as a device, null for any other kind: what every I/O
    // control asks of its handle, without a cast that walks the class tree.
    virtual DeviceObject* AsDevice() { return nullptr; }
};

// Registers an object and answers its new handle.
HANDLE NewHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null for a closed or unknown one.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Removes a handle from the table; false when it was not there.
bool ReleaseHandle(HANDLE handle);

}  // namespace win32
