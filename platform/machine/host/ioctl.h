// The one door of the host back ends' device requests: every ioctl they
// issue (i2c-dev, block, SG_IO, HDIO, NVMe) goes through Ioctl, so that the
// requests they build and the answers they read can be checked where no
// such device exists.
#pragma once

namespace machine::host {

using IoctlFunction = int (*)(int fd, unsigned long request, void* argument);

// ::ioctl, or the function a test put in its place.
int Ioctl(int fd, unsigned long request, void* argument);
// Puts `function` in ::ioctl's place (null puts ::ioctl back); returns the
// one it replaces (null for ::ioctl).
IoctlFunction ReplaceIoctl(IoctlFunction function);

}  // namespace machine::host
