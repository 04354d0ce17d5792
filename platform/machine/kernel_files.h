// Files that the kernel serves (procfs, sysfs attributes, the firmware's
// tables, a function's configuration space), read the one way that cannot
// hang or mislead: opened without blocking (a named pipe at the path would
// wait for a writer for ever), judged by what was opened (procfs and sysfs
// serve regular files), and read up to what a file of its kind can hold.
// Anything else at the path (a pipe, a folder, a device, a socket) and a
// file longer than its kind allows is absent, as a missing file is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace machine {

// What a file of each kind can hold.
constexpr size_t kSysfsAttributeBytes = 64 << 10;  // one page; 64 KiB on the largest pages
constexpr size_t kProcTextBytes = 16 << 20;        // /proc/cpuinfo of 8192 processors, a mount table
constexpr size_t kFirmwareTableBytes = 16 << 20;   // an ACPI table, an SMBIOS 3 structure table

// The whole file, at most `most` bytes; nullopt when it is absent in the
// sense above.
std::optional<std::string> ReadKernelFile(const std::string& path, size_t most);

// The file opened for reading (and writing, with `write`) when it is a
// regular file, else -1; for reads at offsets (a configuration space).
int OpenKernelFile(const std::string& path, bool write = false);

}  // namespace machine
