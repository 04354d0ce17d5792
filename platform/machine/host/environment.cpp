#include <cstdio>
#include <sstream>
#include <string>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/machine/host/host.h"
#include "platform/machine/kernel_files.h"

namespace machine::host {

// The host as the program sees it: Windows NT 10.0 on x64 with this program
// as a 32-bit process under WOW64; memory, names and the operating system's
// own name and version from Linux. The temporary directory is left to the
// layer (a directory private to the user).
Environment ReadEnvironment() {
    Environment e;
    e.platform = Platform::NT;
    e.major = 10;
    e.minor = 0;
    e.arch = Arch::X64;
    e.wow64 = true;
    struct sysinfo si {};
    if (sysinfo(&si) == 0) {
        e.memoryBytes = static_cast<uint64_t>(si.totalram) * si.mem_unit;
        e.memoryAvailBytes = static_cast<uint64_t>(si.freeram + si.bufferram) * si.mem_unit;
    }
    // What the kernel estimates is available without swapping (page cache
    // included) is what Windows reports as available memory.
    std::istringstream meminfo(ReadKernelFile("/proc/meminfo", kProcTextBytes).value_or(std::string()));
    for (std::string line; std::getline(meminfo, line);) {
        unsigned long long kb = 0;
        if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kb) == 1 && kb * 1024 <= e.memoryBytes) {
            e.memoryAvailBytes = kb * 1024;
            break;
        }
    }
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) e.computerName = host;
    // A few lines, read the same careful way as the kernel's texts.
    std::istringstream osr(ReadKernelFile("/etc/os-release", kSysfsAttributeBytes).value_or(std::string()));
    std::string line;
    while (std::getline(osr, line)) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            std::string v = line.substr(12);
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            e.osName = v;
        }
    }
    struct utsname u {};
    if (uname(&u) == 0) {
        e.osVersion = u.release;
        if (e.osName.empty()) e.osName = u.sysname;
    }
    e.isRoot = geteuid() == 0;
    return e;
}

}  // namespace machine::host
