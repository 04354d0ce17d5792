#include <fstream>
#include <string>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/machine/host/host.h"

namespace machine::host {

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
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) e.computerName = host;
    std::ifstream osr("/etc/os-release");
    std::string line;
    while (std::getline(osr, line)) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            std::string v = line.substr(12);
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            e.osName = v;
        }
    }
    struct utsname u {};
    if (uname(&u) == 0) e.osVersion = u.release;
    e.isRoot = geteuid() == 0;
    return e;
}

}  // namespace machine::host
