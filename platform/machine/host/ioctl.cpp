/*
 * Sends requests through an atomically swapped function pointer, or to ::ioctl while it is null.
 */
#include "platform/machine/host/ioctl.h"

#include <sys/ioctl.h>

#include <atomic>

namespace machine::host {
namespace {
std::atomic<IoctlFunction> g_replacement{nullptr};
}

int Ioctl(int fd, unsigned long request, void* argument) {
    // Loaded once, so a concurrent swap to null cannot fall between test and call.
    if (IoctlFunction f = g_replacement.load(std::memory_order_acquire)) return f(fd, request, argument);
    return ::ioctl(fd, request, argument);
}

IoctlFunction ReplaceIoctl(IoctlFunction function) { return g_replacement.exchange(function, std::memory_order_acq_rel); }

}  // namespace machine::host
