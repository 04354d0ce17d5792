// Physical memory of the host through /dev/mem. Reads only, unless raw
// writes are allowed; the kernel (STRICT_DEVMEM) refuses ordinary RAM, so
// what the program can read is firmware areas and device windows.
#include <fcntl.h>
#include <unistd.h>

#include "platform/machine/host/host.h"

namespace machine::host {
namespace {

class HostMemory : public MemoryFacility {
public:
    HostMemory(int readFd, bool rawWrites) : fd_(readFd), rawWrites_(rawWrites) {}
    ~HostMemory() override {
        close(fd_);
        if (writeFd_ >= 0) close(writeFd_);
    }

    bool Read(uint64_t address, void* buffer, size_t length) override {
        if (length == 0 || address > uint64_t(INT64_MAX) - length) return false;
        size_t done = 0;
        while (done < length) {
            ssize_t n = pread(fd_, static_cast<char*>(buffer) + done, length - done, off_t(address + done));
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

    bool Write(uint64_t address, const void* buffer, size_t length) override {
        if (!rawWrites_ || length == 0 || address > uint64_t(INT64_MAX) - length) return false;
        if (writeFd_ < 0) writeFd_ = open("/dev/mem", O_RDWR | O_CLOEXEC | O_SYNC);
        return writeFd_ >= 0 && pwrite(writeFd_, buffer, length, off_t(address)) == ssize_t(length);
    }

private:
    int fd_;
    int writeFd_ = -1;
    bool rawWrites_;
};

}  // namespace

std::unique_ptr<MemoryFacility> MakeMemory(bool rawWrites) {
    int fd = open("/dev/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<HostMemory>(fd, rawWrites);
}

}  // namespace machine::host
