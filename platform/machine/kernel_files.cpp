#include "platform/machine/kernel_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace machine {

int OpenKernelFile(const std::string& path, bool write) {
    const int fd = open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::string> ReadKernelFile(const std::string& path, size_t most) {
    const int fd = OpenKernelFile(path);
    if (fd < 0) return std::nullopt;
    // procfs and sysfs state no size: read until the end, one byte past the
    // bound at most, to tell a file that is too long.
    std::string out;
    char buffer[8192];
    bool failed = false;
    while (out.size() <= most) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (failed || out.size() > most) return std::nullopt;
    return out;
}

}  // namespace machine
