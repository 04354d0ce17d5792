// PCI configuration space of the host through the kernel's configuration
// files, /sys/bus/pci/devices/DDDD:BB:DD.F/config. The kernel serialises
// these accesses with its own, so no raw configuration cycle ever runs
// beside it. Without root the kernel lets the first 64 bytes be read only;
// reads beyond answer false. Writes happen only with raw writes allowed.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <mutex>

#include "platform/machine/host/host.h"
#include "platform/machine/kernel_files.h"

namespace machine::host {
namespace {

constexpr const char* kDevices = "/sys/bus/pci/devices";

class HostPci : public PciFacility {
public:
    explicit HostPci(bool rawWrites) : rawWrites_(rawWrites) {
        // The functions as the kernel found them at start; nothing is rescanned.
        DIR* dir = opendir(kDevices);
        if (!dir) return;
        while (dirent* e = readdir(dir)) {
            unsigned seg, bus, dev, fn;
            char tail;
            if (sscanf(e->d_name, "%x:%x:%x.%x%c", &seg, &bus, &dev, &fn, &tail) != 4) continue;
            if (seg > 0xFFFF || bus > 0xFF || dev > 0x1F || fn > 7) continue;
            PciAddress a;
            a.segment = uint16_t(seg);
            a.bus = uint8_t(bus);
            a.device = uint8_t(dev);
            a.function = uint8_t(fn);
            functions_.push_back(a);
            listed_.insert(Key(a, false));
        }
        closedir(dir);
    }
    ~HostPci() override {
        for (auto& [key, fd] : fds_)
            if (fd >= 0) close(fd);
    }

    bool Present() const { return !functions_.empty(); }

    std::vector<PciAddress> Functions() override { return functions_; }

    bool ReadConfig(const PciAddress& at, uint32_t offset, void* buffer, size_t length) override {
        if (offset >= 4096 || length > 4096 - offset) return false;
        std::lock_guard<std::mutex> guard(lock_);
        int fd = Open(at, false);
        return fd >= 0 && pread(fd, buffer, length, off_t(offset)) == ssize_t(length);
    }

    bool WriteConfig(const PciAddress& at, uint32_t offset, const void* buffer, size_t length) override {
        if (!rawWrites_ || offset >= 4096 || length > 4096 - offset) return false;
        if (MessageBusPort(at, offset, length)) return false;
        std::lock_guard<std::mutex> guard(lock_);
        int fd = Open(at, true);
        return fd >= 0 && pwrite(fd, buffer, length, off_t(offset)) == ssize_t(length);
    }

private:
    // The SoC message-bus pair of the host bridge (command at 0xD0, data at
    // 0xD4): the kernel drives the power unit through it under a lock of its
    // own that no user-space access honours, so a command written here could
    // land between the kernel's command and its read of the answer.
    static bool MessageBusPort(const PciAddress& at, uint32_t offset, size_t length) {
        constexpr uint32_t kFirst = 0xD0, kEnd = 0xD8;
        return at.segment == 0 && at.bus == 0 && at.device == 0 && at.function == 0 && offset < kEnd &&
               offset + length > kFirst;
    }

    static uint64_t Key(const PciAddress& at, bool write) {
        return uint64_t(at.segment) << 20 | uint64_t(at.bus) << 12 | uint64_t(at.device) << 4 |
               uint64_t(at.function) << 1 | (write ? 1 : 0);
    }

    // One descriptor per function (and per mode), opened on first use. A
    // scan probes every location of every bus; a function the kernel did
    // not list has no file to open, so it is absent without a system call.
    int Open(const PciAddress& at, bool write) {
        if (listed_.count(Key(at, false)) == 0) return -1;
        const uint64_t key = Key(at, write);
        auto it = fds_.find(key);
        if (it != fds_.end()) return it->second;
        char path[96];
        snprintf(path, sizeof path, "%s/%04x:%02x:%02x.%x/config", kDevices, at.segment, at.bus, at.device,
                 at.function);
        // A configuration file is a regular file; anything else there (a
        // pipe would hold the scan for ever) is no function's.
        int fd = OpenKernelFile(path, write);
        fds_[key] = fd;  // a function that cannot be opened stays absent
        return fd;
    }

    bool rawWrites_;
    std::vector<PciAddress> functions_;
    std::set<uint64_t> listed_;  // Key(function, false) of every listed function
    std::mutex lock_;
    std::map<uint64_t, int> fds_;
};

}  // namespace

std::unique_ptr<PciFacility> MakePci(bool rawWrites) {
    auto pci = std::make_unique<HostPci>(rawWrites);
    if (!pci->Present()) return nullptr;
    return pci;
}

}  // namespace machine::host
